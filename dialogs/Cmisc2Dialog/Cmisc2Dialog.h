// Cmisc2Dialog.h - the misc value editor: the ten misc integers and ten misc
// reals of the NCI file's operations, each under its label from the post.
//
// The caller fills `table` (operation id -> values and labels), runs DoModal and
// reads `table` and `accepted` (set only by OK). The tree picks the operation
// shown; focusing a value ticks it; "Save to NCI" copies the ticked values into
// the table entries of the operations marked in the tree, "Save to operations"
// also into the host's operations (after asking once whether they may be marked
// dirty). Values reach the NCI file only when the dialog ends with OK.
#pragma once

#include "dialogs/Cmisc2Dialog/KmvMCEdit.h"
#include "dialogs/Cmisc2Dialog/OpManagerTreeCtrl.h"
#include "dialogs/Cmisc2Dialog/misc_edit.h"
#include "ui/ui.h"

#include <memory>
#include <vector>

class Cmisc2Dialog : public ui::Dialog {
public:
    enum {
        IDD = 18005,
        IDC_TREE = 1009,
        IDC_INT_CHECK = 1010,    // row j (0..9): + j
        IDC_REAL_CHECK = 1020,
        IDC_INT_LABEL = 6057,
        IDC_INT_EDIT = 6067,
        IDC_REAL_LABEL = 6077,
        IDC_REAL_EDIT = 6087,
        IDC_SAVE_NCI = 3,
        IDC_SAVE_OPERATIONS = 4,
    };

    bool accepted = false;
    OpManagerTreeCtrl tree{IDC_TREE};
    int32_t current_id = 0;
    MiscTable table;

    Cmisc2Dialog();

    ui::CheckBox& int_check(int j) { return *int_checks_[static_cast<size_t>(j)]; }
    ui::Label& int_label(int j) { return *int_labels_[static_cast<size_t>(j)]; }
    KmvMCInt& int_edit(int j) { return *int_edits_[static_cast<size_t>(j)]; }
    ui::CheckBox& real_check(int j) { return *real_checks_[static_cast<size_t>(j)]; }
    ui::Label& real_label(int j) { return *real_labels_[static_cast<size_t>(j)]; }
    KmvMCReal& real_edit(int j) { return *real_edits_[static_cast<size_t>(j)]; }

    // The values and labels of an operation into the rows; clears every tick.
    void ShowOperationValues(int32_t id);
    void SaveToNci();
    void SaveToOperations();

    // An answer n >= 0 confirms the values as shown (OK), -1 cancels; a user
    // with no answer confirms.
    void choice_actions(int n, std::vector<ui::Action>& out) override;
    void default_actions(std::vector<ui::Action>& out) override;
    std::wstring describe() const override;

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCommand(int id, int code) override;
    void OnNotify(int id, int code) override;
    void DoDataExchange(bool save) override;
    void OnContextMenu(ui::Window* w, int x, int y) override;

private:
    void OnEditSetFocus(int id);
    void OnTreeClick();
    void OnTreeSelChanged();
    bool any_checked();

    std::vector<std::unique_ptr<ui::CheckBox>> int_checks_, real_checks_;
    std::vector<std::unique_ptr<ui::Label>> int_labels_, real_labels_;
    std::vector<std::unique_ptr<KmvMCInt>> int_edits_;
    std::vector<std::unique_ptr<KmvMCReal>> real_edits_;
    ui::Button save_nci_{IDC_SAVE_NCI}, save_operations_{IDC_SAVE_OPERATIONS};
    ui::Button ok_{ui::IDOK, true}, cancel_{ui::IDCANCEL};
};
