// CsetDialog.h - the choice list of the run: pick one of several named entries
// (machine setups, or the quoted choices of a misc integer).
#pragma once

#include <string>
#include <vector>

class CsetDialog {
public:
    int index = 0;                          // in: line to preselect; out: the chosen line
    int chosen = 0;                         // 1 when the user accepted a line, 0 when closed otherwise
    std::vector<std::wstring> names;        // one line each
    std::vector<std::wstring> descriptions; // parallel to names; may be shorter

    // Runs the dialog modally; 0 when it could not be shown.
    int DoModal();
};
