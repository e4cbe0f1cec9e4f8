// CsetDialog.cpp - stand-in for the choice list until the dialog itself is built.
//
// It shows nothing: the answer comes from the host's queued choices (a test's
// script or the command line's --choose). With none given it accepts the
// preselected line, as a user pressing Enter twice would. A position outside the
// list keeps the preselected line.
#include "dialogs/CsetDialog/CsetDialog.h"

#include "host/host.h"

int CsetDialog::DoModal()
{
    host::Host& h = host::current();
    std::wstring shown;
    for (const std::wstring& n : names)
        shown += n + L";";
    h.note("CsetDialog", shown + L" initial=" + std::to_wstring(index));

    int answer = 0;
    if (!h.next_choice(L"CsetDialog", answer)) {
        chosen = 1;
        return 1;
    }
    if (answer == -2)
        return 0;
    if (answer < 0) {
        chosen = 0;
        return 2;
    }
    if (answer < static_cast<int>(names.size()))
        index = answer;
    chosen = 1;
    return 1;
}
