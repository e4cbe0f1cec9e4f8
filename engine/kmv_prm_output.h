// kmv_prm_output.h - the OUTPUT section of the parameter file and its MACHSIM line.
// read_output itself is declared with the other section readers in kmv_prm.h.
#pragma once

#include <string>

// Parses one MACHSIM line (already without a post file's '#') into the machine
// simulation options of g. Bits and flags accumulate over several lines.
void command_machsim(const std::wstring& line);
