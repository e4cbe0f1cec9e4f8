// ui.h - headless model of the dialog and control classes.
//
// A dialog is plain code over these models: ids, text, enabled and visible
// states, focus order, selections, check states and values, so that a test can
// open a dialog, act as a user would and read the result.
#pragma once

namespace ui {

// A progress bar: its range and position (PBM_SETRANGE, PBM_SETPOS).
struct ProgressBar {
    int low = 0, high = 100, position = 0;
    void set_range(int l, int h)
    {
        low = l;
        high = h;
    }
    void set_pos(int p) { position = p; }
};

} // namespace ui
