// kmv_run_pending.h - handlers the toolpath run calls whose own source files are
// not built yet: parts of the simultaneous motion.
//
// Each stand-in in kmv_run_pending.cpp refuses the work visibly: it shows a
// message naming the record and the operation, and the run then ends as a failed
// machine conversion (nothing is posted), rather than writing moves that were not
// converted. Each declaration moves to its own header (kmv_drill.h, kmv_polar.h,
// kmv_simul.h, kmv_third.h) when the routine lands,
// and its stand-in leaves kmv_run_pending.cpp.
#pragma once

#include "engine/kmv_nci.h"
#include "engine/kmv_state.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

// --- simultaneous motion: like-3-axis runs, six-axis strategies and the third
// axis's turn are declared in kmv_simul.h; their stand-ins are here. ---

// Set by a stand-in that refused its work; the run ends at once when it is set.
extern bool run_pending_refused;
// The operation id the run is in (first number of its 1016 record), for the message.
extern int run_operation_id;
