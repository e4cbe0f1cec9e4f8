// CprgssDialog.h - the progress window of a long post run: three bars, "read",
// "write" and "reverse", that the run driver, the toolpath run and the
// simulation writer move.
#pragma once

#include "ui/ui.h"

class CprgssDialog {
public:
    ui::ProgressBar read, write, reverse;

    // Creates the window modelessly from its dialog resource; false on failure.
    bool Create(int resource_id);
    bool created() const { return created_; }
    void ShowWindow(bool show);
    void DestroyWindow();
    ~CprgssDialog();

private:
    bool created_ = false;
};
