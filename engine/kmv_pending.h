// kmv_pending.h - engine routines the run driver calls whose own source files
// are not built yet. Each declaration moves to its own header (kmv_reverse_nci.h)
// when the routine lands, and its stand-in leaves kmv_pending.cpp.
#pragma once

#include <string>

class CprgssDialog;

// Writes the simulation NCI file `rev_path` from the converted file `out_path`.
void reverse_nci(const std::wstring& rev_path, const std::wstring& post_path, const std::wstring& out_path,
                 int zero, CprgssDialog* progress);
