// kmv_prm_output.h - the OUTPUT section of the parameter file and its MACHSIM line.
// read_output itself is declared with the other section readers in kmv_prm.h.
#pragma once

#include "engine/kmv_state.h"

#include <string>

// Parses one MACHSIM line (already without a post file's '#') into the machine
// simulation options of g. Bits and flags accumulate over several lines.
void command_machsim(const std::wstring& line);
// The values of one AXISSUBST line into the AXISSUBST fields of `s`, and the
// line's shared options into g. The SETUP section gives them to its current
// setup, the OUTPUT section to every setup without settings of its own.
void read_axissubst_values(const std::wstring& line, SetupRecord& s);
// The option words of a POLAR line that both sections share: polar kind, polar
// output and NOTUSELIMITS into g, NONEVERCALC into `nonevercalc`.
void read_polar_words(const std::wstring& line, uint8_t& nonevercalc);
