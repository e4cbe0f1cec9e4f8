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

class CprgssDialog;

// Converts the input NCI file (`in`, read from `in_path`) into `out`, record by
// record. `set_count` above 1 lets each operation choose its setup; the driver
// passes it negated after the user chose one. The four out-values follow the
// operation the run is in. Result: -1 a failed run, else the OR of 0x1000
// (limit), 0x2000 (machine error) and 0x4000 (allocation failure).
int run(NciOut& out, std::FILE* in, const std::wstring& in_path, std::wstring post_path, int set_count, int reserved,
        CprgssDialog* progress, int& tool, int& operation_id, int16_t& toolpath_type, int16_t& drill_cycle);
