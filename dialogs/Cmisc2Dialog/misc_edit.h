// misc_edit.h - the misc-value editor of a post run: rewrites the misc integers
// (record 1012) and reals (record 1011) of the operations in the input NCI file,
// with the values the user chose or the host's operations hold, within the limits
// of the machine definition.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

// The misc values of one operation with their labels (an empty label: the value
// is not meant to be edited).
struct MiscNames {
    std::wstring int_labels[10];
    int32_t ints[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::wstring real_labels[10];
    double reals[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
};

// Misc values by operation id, in ascending id order.
using MiscTable = std::map<int32_t, MiscNames>;

// The editor the user sees: given the table, it lets the user change the values
// in place and returns the modal result (0: it could not run); `accepted` is set
// only when the user confirmed with OK.
using MiscEditor = std::function<int(MiscTable& table, bool& accepted)>;
// Installs the editor (tests); an empty one restores the default.
void set_misc_editor(MiscEditor editor);

// 0 when the edit failed or was abandoned (the run then ends), nonzero otherwise.
// On a 0 result the NCI file is as it was.
int misc_edit(const std::wstring& nci_path, const std::wstring& post_path, const std::wstring& post_exe_file);
