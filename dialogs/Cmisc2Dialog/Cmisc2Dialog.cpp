// Cmisc2Dialog.cpp - the misc value editor: rows of labelled values, the
// operation tree, the two save buttons and OK with its question.
#include "dialogs/Cmisc2Dialog/Cmisc2Dialog.h"

#include "engine/kmv_log.h"
#include "host/host.h"

namespace {

const char* const source = "Cmisc2Dialog";
const wchar_t* const caption_text = L"KMV Misc value editor";

// Rows are 18 apart and 12 high: row 0 starts at 6 and row 9 at 168, so the last one ends at 180,
// above the buttons at 192.
int row_y(int j) { return 6 + 18 * j; }

} // namespace

Cmisc2Dialog::Cmisc2Dialog() : ui::Dialog("Cmisc2Dialog", IDD, caption_text, 681, 216)
{
    question = L"the misc-value editor";
    add(tree, {6, 6, 162, 204});
    // Each control's id is the base of its block plus the row, and OnCommand and OnEditSetFocus
    // rely on that to get the row back: the integer edit of row 3 has id 6067 + 3 = 6070.
    for (int j = 0; j < 10; ++j) {
        int_labels_.push_back(std::make_unique<ui::Label>(IDC_INT_LABEL + j));
        int_edits_.push_back(std::make_unique<KmvMCInt>(IDC_INT_EDIT + j));
        int_checks_.push_back(std::make_unique<ui::CheckBox>(IDC_INT_CHECK + j));
        real_labels_.push_back(std::make_unique<ui::Label>(IDC_REAL_LABEL + j));
        real_edits_.push_back(std::make_unique<KmvMCReal>(IDC_REAL_EDIT + j));
        real_checks_.push_back(std::make_unique<ui::CheckBox>(IDC_REAL_CHECK + j));
    }
    for (int j = 0; j < 10; ++j) {
        add(int_label(j), {180, row_y(j), 182, 12});
        add(int_edit(j), {366, row_y(j), 42, 12});
        add(int_check(j), {414, row_y(j), 8, 12});
        int_label(j).text = real_label(j).text = L"Static";
        int_check(j).text = real_check(j).text = L"Check1";
    }
    for (int j = 0; j < 10; ++j) {
        // The real labels of rows 2 to 7 are lower.
        add(real_label(j), {432, row_y(j), 182, j >= 1 && j <= 6 ? 8 : 12});
        add(real_edit(j), {618, row_y(j), 42, 12});
        add(real_check(j), {666, row_y(j), 8, 12});
    }
    add(save_nci_, {177, 192, 74, 18});
    add(save_operations_, {255, 192, 74, 18});
    add(ok_, {570, 192, 50, 18});
    add(cancel_, {624, 192, 50, 18});
    save_nci_.text = L"Save to NCI";
    save_operations_.text = L"Save to operations";
    ok_.text = L"OK";
    cancel_.text = L"Cancel";
}

// FillTree shows just the operations listed in shown_ids and sets current_index to the first one
// it inserts. So the list is taken from the table's keys before the fill, and current_id is read
// after it.
bool Cmisc2Dialog::OnInitDialog()
{
    tree.shown_ids.clear();
    for (const auto& [id, entry] : table)
        tree.shown_ids.push_back(id);
    tree.FillTree();
    current_id = tree.index_to_id[tree.current_index];
    ShowOperationValues(current_id);
    UpdateData(false);
    return false;
}

void Cmisc2Dialog::DoDataExchange(bool save)
{
    for (int j = 0; j < 10; ++j)
        ui::DDX_ProcessEditInt(save, int_edit(j));
    for (int j = 0; j < 10; ++j)
        ui::DDX_ProcessEditReal(save, real_edit(j));
}

// A value without a label is not meant to be edited: its row is disabled.
void Cmisc2Dialog::ShowOperationValues(int32_t id)
{
    const MiscNames& entry = table[id];
    for (int j = 0; j < 10; ++j) {
        const bool on = !entry.int_labels[j].empty();
        int_edit(j).EnableWindow(on);
        int_check(j).EnableWindow(on);
        // Loading values drops the ticks of whatever was shown before. Both save methods end by
        // calling this method, which is why OnOK asks nothing right after a save.
        int_check(j).SetCheck(0);
        int_label(j).SetWindowText(entry.int_labels[j]);
        int_edit(j).SetValue(entry.ints[j]);
    }
    for (int j = 0; j < 10; ++j) {
        const bool on = !entry.real_labels[j].empty();
        real_edit(j).EnableWindow(on);
        real_check(j).EnableWindow(on);
        real_check(j).SetCheck(0);
        real_label(j).SetWindowText(entry.real_labels[j]);
        real_edit(j).SetValue(entry.reals[j]);
    }
    UpdateData(false);
}

// A tick stands for a value not yet saved: OnOK asks before giving one up, and SaveToOperations
// leaves the host's operations alone when there is none.
bool Cmisc2Dialog::any_checked()
{
    for (int j = 0; j < 10; ++j)
        if (int_check(j).GetCheck() || real_check(j).GetCheck())
            return true;
    return false;
}

void Cmisc2Dialog::OnCommand(int id, int code)
{
    // The ranges are 6067 to 6076 and 6087 to 6096. The ids between them belong to the real labels
    // and must not match.
    const bool is_edit = (id >= IDC_INT_EDIT && id < IDC_INT_EDIT + 10) || (id >= IDC_REAL_EDIT && id < IDC_REAL_EDIT + 10);
    if (is_edit && code == ui::EN_SETFOCUS)
        OnEditSetFocus(id);
    else if (is_edit && code == ui::EN_KILLFOCUS)
        UpdateData(true);
    else if (id == IDC_SAVE_NCI && code == ui::BN_CLICKED)
        SaveToNci();
    else if (id == IDC_SAVE_OPERATIONS && code == ui::BN_CLICKED)
        SaveToOperations();
    else
        ui::Dialog::OnCommand(id, code);
}

// Touching a value marks it for saving.
void Cmisc2Dialog::OnEditSetFocus(int id)
{
    // OnCommand has already checked that the id lies in one of the two edit ranges, so what is not
    // an integer edit is a real one: 6090 gives row 3.
    if (id >= IDC_INT_EDIT && id < IDC_INT_EDIT + 10)
        int_check(id - IDC_INT_EDIT).SetCheck(1);
    else
        real_check(id - IDC_REAL_EDIT).SetCheck(1);
}

void Cmisc2Dialog::OnNotify(int id, int code)
{
    if (id != IDC_TREE)
        return;
    if (code == ui::NM_CLICK)
        OnTreeClick();
    else if (code == ui::TVN_SELCHANGED)
        OnTreeSelChanged();
}

void Cmisc2Dialog::OnTreeClick()
{
    unsigned flags = 0;
    ui::HTREEITEM item = tree.HitTest(&flags);
    // A click elsewhere on the item must not change its mark, so the hit has to be on the state
    // image itself.
    if (item && (flags & ui::TVHT_ONITEMSTATEICON))
        tree.SetCheck(item);
    // Zero lets the control go on with its own handling of the click, which includes the image
    // step that SetCheck counts on.
    tree.notify_result = 0;
}

void Cmisc2Dialog::OnTreeSelChanged()
{
    // This is a copy because SelectOperation may select the old item again, and a nested selection
    // change could overwrite tree.nm while it is in use.
    const ui::NMTREEVIEW nm = tree.nm;
    // For a group this returns the operation that was current before, so the rows are loaded again
    // with that operation's values.
    current_id = tree.SelectOperation(nm.old_item, nm.new_item);
    ShowOperationValues(current_id);
    tree.notify_result = 0;
}

void Cmisc2Dialog::OnContextMenu(ui::Window* w, int x, int y) { tree.ShowFilterMenu(w, x, y, *this); }

void Cmisc2Dialog::SaveToNci()
{
    UpdateData(true);
    for (const int32_t id : tree.GetCheckedOpIds()) {
        // Starting from the operation's own entry keeps its unticked values. With only integer row
        // 2 ticked and operations 5 and 8 marked, both get the shown ints[2] and keep their other
        // 19 values.
        MiscNames copy = table[id];
        for (int j = 0; j < 10; ++j) {
            if (int_check(j).GetCheck())
                copy.ints[j] = int_edit(j).GetValue();
            if (real_check(j).GetCheck())
                copy.reals[j] = real_edit(j).GetValue();
        }
        table[id] = copy;
    }
    ShowOperationValues(current_id);
}

// The table always takes the values; the host's operation only once the user
// agreed to mark operations dirty, asked until the first Yes.
void Cmisc2Dialog::SaveToOperations()
{
    UpdateData(true);
    host::Host& h = host::current();
    const bool ticked = any_checked();
    bool confirmed = false;
    for (const int32_t id : tree.GetCheckedOpIds()) {
        MiscNames copy = table[id];
        host::Operation op;
        const bool found = h.database_retrieve(id, op);
        for (int j = 0; j < 10; ++j) {
            if (int_check(j).GetCheck())
                copy.ints[j] = op.misc_ints[j] = int_edit(j).GetValue();
            if (real_check(j).GetCheck())
                copy.reals[j] = op.misc_reals[j] = real_edit(j).GetValue();
        }
        // The entry is stored ahead of the checks below, so it keeps the new values even if the
        // host lacks the operation or the user answers No.
        table[id] = copy;
        if (!ticked)
            continue;
        // Writing back an operation the host could not give would store a blank one.
        if (!found) {
            log_write(source, "Cmisc2Dialog::SaveToOperations",
                      format_wstring(L"op_idn=%d: the host has no such operation, not written", id));
            continue;
        }
        // A No skips this operation only, and the next one asks again. With three operations and
        // the answers No and Yes, the first is not written, while the second and third are, the
        // third without a question.
        if (!confirmed)
            confirmed = h.message_box(L"Modified operations will be marked dirty, continue?", caption_text,
                                      host::MB_YESNO | host::MB_ICONWARNING | host::MB_TOPMOST) == host::IDYES;
        if (!confirmed)
            continue;
        // The flag is set before the two calls so that the operation handed to both already
        // carries it.
        op.dirty = 1;
        h.rewrite_ent_assoc(op);
        h.update_list_and_db(op);
    }
    ShowOperationValues(current_id);
}

// OK takes effect only from the OK button; Enter in a value moves on.
void Cmisc2Dialog::OnOK()
{
    if (GetFocus() != &ok_) {
        NextDlgCtrl();
        return;
    }
    // Focus alone ticks a value, so the question also comes when the user entered a box without
    // changing it.
    if (any_checked() &&
        host::current().message_box(L"Modified misc values have not been saved, continue?", caption_text,
                                    host::MB_YESNO | host::MB_ICONWARNING | host::MB_TOPMOST) != host::IDYES)
        return;
    // Set after both early returns, so a refused OK leaves it as it was.
    accepted = true;
    ui::Dialog::OnOK();
}

void Cmisc2Dialog::choice_actions(int n, std::vector<ui::Action>& out)
{
    out.push_back(n < 0 ? ui::press(ui::Key::Escape) : ui::click(ui::IDOK));
}

void Cmisc2Dialog::default_actions(std::vector<ui::Action>& out) { out.push_back(ui::click(ui::IDOK)); }

std::wstring Cmisc2Dialog::describe() const
{
    std::wstring ids;
    for (const auto& [id, entry] : table)
        ids += (ids.empty() ? L"" : L",") + std::to_wstring(id);
    return L"operations " + ids;
}
