// CsetDialog.cpp - the choice list: a list of names, a read-only pane with the
// description of the selected one, and OK. Enter in the list first moves the
// focus on to OK, so a stray Enter does not accept; a second Enter, a click on
// OK or a double click on a line accepts. Escape and the close box cancel.
#include "dialogs/CsetDialog/CsetDialog.h"

#include <algorithm>

CsetDialog::CsetDialog() : ui::Dialog("CsetDialog", IDD, L"Setup", 360, 116)
{
    add(list, {6, 6, 140, 84});
    add(pane, {152, 6, 202, 84});
    add(ok, {153, 94, 54, 16});
    ok.text = L"OK";
    pane.read_only = true;
    pane.multi_line = true;
    // The pane only shows text: the focus goes from the list straight to OK.
    pane.tab_stop = false;
}

bool CsetDialog::OnInitDialog()
{
    list.ResetContent();
    for (const std::wstring& n : names)
        list.AddString(n);
    // The caller may preselect among more entries than the list shows.
    const int count = list.GetCount();
    index = count == 0 ? -1 : std::clamp(index, 0, count - 1);
    list.SetCurSel(index);
    ShowDescription();

    list_font = {L"Calibri (Body)", -ui::mul_div(8, ui::pixels_per_inch, 72), 470, ui::DEFAULT_CHARSET, 0x30};
    list.SetFont(list_font);
    pane.SetFont(list_font);
    return true;
}

void CsetDialog::ShowDescription()
{
    const bool has = index >= 0 && index < static_cast<int>(descriptions.size());
    pane.SetWindowText(has ? descriptions[static_cast<size_t>(index)] : std::wstring());
}

void CsetDialog::OnCommand(int id, int code)
{
    if (id == IDC_LIST && code == ui::LBN_SELCHANGE)
        OnSelChange();
    else if (id == IDC_LIST && code == ui::LBN_DBLCLK)
        OnDblClk();
    else
        ui::Dialog::OnCommand(id, code);
}

void CsetDialog::OnSelChange()
{
    index = list.GetCurSel();
    ShowDescription();
}

void CsetDialog::OnDblClk()
{
    index = list.GetCurSel();
    chosen = 1;
    ui::Dialog::OnOK();
}

void CsetDialog::OnOK()
{
    if (GetFocus() != &ok) {
        NextDlgCtrl();
        return;
    }
    if (index < 0)
        index = 0;
    chosen = 1;
    ui::Dialog::OnOK();
}

std::wstring CsetDialog::describe() const
{
    std::wstring shown;
    for (const std::wstring& n : names)
        shown += n + L";";
    return shown + L" initial=" + std::to_wstring(index);
}
