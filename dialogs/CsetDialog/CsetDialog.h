// CsetDialog.h - the choice list of the run: pick one of several named entries
// (machine setups, or the quoted choices of a misc integer), with a pane that
// shows the description of the entry under the cursor.
//
// The caller fills names and descriptions (index for index; descriptions may be
// fewer), may set `index` to the line to preselect, runs DoModal and reads
// `chosen`: 1 when the user accepted the line in `index`, 0 when the dialog was
// closed otherwise (`index` then keeps the last selection).
#pragma once

#include "ui/ui.h"

#include <string>
#include <vector>

class CsetDialog : public ui::Dialog {
public:
    enum { IDD = 102, IDC_LIST = 1002, IDC_DESCRIPTION = 1011 };

    ui::ListBox list{IDC_LIST};
    int index = 0;                          // in: line to preselect; out: the chosen line
    int chosen = 0;                         // 1 when the user accepted a line
    ui::Button ok{ui::IDOK, true};
    std::vector<std::wstring> names;        // one line each
    std::vector<std::wstring> descriptions; // parallel to names; may be shorter
    ui::Font list_font;
    ui::Edit pane{IDC_DESCRIPTION, L"RichEdit20W"};

    CsetDialog();
    // The description of the chosen index into the pane; none gives an empty pane.
    void ShowDescription();

    std::wstring describe() const override;

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCommand(int id, int code) override;

private:
    void OnSelChange();
    void OnDblClk();
};
