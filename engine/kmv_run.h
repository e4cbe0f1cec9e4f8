// kmv_run.h - the toolpath run and its support routines.
#pragma once

#include "engine/kmv_nci.h"
#include "engine/kmv_state.h"

#include <string>

// Keeps a parameter line in the block's list (written with the header records)
// and empties `line`.
void store_prm_line(NciBlock& block, int code, std::wstring& line);
// Adds the operation totals to the program totals and writes the six DISTANCETIME
// records (codes base-1 .. base+4); nothing while that code is 0.
void write_distance_time(NciOut& out, int op, double a, double b, double c, double d);
