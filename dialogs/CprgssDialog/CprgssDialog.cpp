// CprgssDialog.cpp - the progress window. It has no loop of its own: the run
// sets the bars while it works, and OK and Cancel leave a WM_KMV_END in the
// thread's queue for whichever loop reads it, without ending the window.
#include "dialogs/CprgssDialog/CprgssDialog.h"

#include <string>

CprgssDialog::CprgssDialog() : ui::Dialog("CprgssDialog", IDD, L"KMV Progress", 186, 97)
{
    close_box = false;
    add_label(L"read", {7, 7, 23, 8});
    add(read, {7, 15, 170, 14});
    add_label(L"write", {7, 28, 17, 8});
    add(write, {7, 36, 170, 14});
    add_label(L"reverse", {7, 49, 26, 8});
    add(reverse, {7, 57, 170, 14});
    add(ok, {7, 76, 50, 14});
    add(cancel, {127, 76, 50, 14});
    ok.text = L"OK";
    cancel.text = L"Cancel";
}

CprgssDialog::~CprgssDialog() { DestroyWindow(); }

void CprgssDialog::OnOK()
{
    if (GetFocus() != &ok) {
        NextDlgCtrl();
        return;
    }
    ui::post_thread_message(ui::WM_KMV_END, 1, 0);
}

void CprgssDialog::OnCancel() { ui::post_thread_message(ui::WM_KMV_END, 2, 0); }

// The bars, "read/write/reverse".
std::wstring CprgssDialog::describe() const
{
    return std::to_wstring(read.position) + L"/" + std::to_wstring(write.position) + L"/" +
           std::to_wstring(reverse.position);
}
