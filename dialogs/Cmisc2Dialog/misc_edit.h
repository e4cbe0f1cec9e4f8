// misc_edit.h - the misc-value editor of a post run: rewrites the misc integers
// and reals of the operations in the input NCI file.
#pragma once

#include <string>

// 0 when the edit failed or was abandoned (the run then ends), nonzero otherwise.
int misc_edit(const std::wstring& nci_path, const std::wstring& post_path, const std::wstring& post_exe_file);
