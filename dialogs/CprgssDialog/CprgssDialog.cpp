// CprgssDialog.cpp - stand-in for the progress window until the dialog itself is
// built: no window, the bars are plain values and every change of the window is
// noted with the host.
#include "dialogs/CprgssDialog/CprgssDialog.h"

#include "host/host.h"

#include <string>

namespace {
std::wstring bars(const CprgssDialog& d)
{
    return std::to_wstring(d.read.position) + L"/" + std::to_wstring(d.write.position) + L"/" +
           std::to_wstring(d.reverse.position);
}
} // namespace

bool CprgssDialog::Create(int resource_id)
{
    created_ = true;
    host::current().note("CprgssDialog.Create", std::to_wstring(resource_id));
    return true;
}

void CprgssDialog::ShowWindow(bool show)
{
    if (created_)
        host::current().note(show ? "CprgssDialog.Show" : "CprgssDialog.Hide", bars(*this));
}

void CprgssDialog::DestroyWindow()
{
    if (!created_)
        return;
    created_ = false;
    host::current().note("CprgssDialog.Destroy", bars(*this));
}

CprgssDialog::~CprgssDialog() { DestroyWindow(); }
