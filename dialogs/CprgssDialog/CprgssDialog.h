// CprgssDialog.h - the progress window of a long post run: three bars, "read",
// "write" and "reverse", that the run driver, the toolpath run and the
// simulation writer move directly. Modeless; it cannot stop a run: OK and
// Cancel only post WM_KMV_END to the thread's queue.
#pragma once

#include "ui/ui.h"

class CprgssDialog : public ui::Dialog {
public:
    enum { IDD = 103, IDC_READ = 1005, IDC_WRITE = 1006, IDC_REVERSE = 1007 };

    ui::ProgressBar read{IDC_READ}, write{IDC_WRITE}, reverse{IDC_REVERSE};
    ui::Button ok{ui::IDOK, true}, cancel{ui::IDCANCEL};

    CprgssDialog();
    ~CprgssDialog() override;

    std::wstring describe() const override;

protected:
    void OnOK() override;
    void OnCancel() override;
};
