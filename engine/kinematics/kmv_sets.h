// kmv_sets.h - the setup table's services: defaults before a setup is read, its
// completion after reading, the choice of an operation's setup, the working copy
// with its axis class word, and the two diagnostics (setup log, limit sweep).
//
// The SETUP reader calls init_setup when a setup is created or restarted,
// post_init_setup on every setup at the end of the section and log_setup on each
// setup it reports. The run chooses a setup with get_index and makes it the
// working setup `current_setup` with make_setup; every kinematics routine then
// reads `current_setup` only.
#pragma once

#include "engine/kmv_state.h"

#include <cstdint>

// Gives setups[index] its defaults: unit weights, identity plane, holder and tool
// matrices, base frame X (1, 0, 0) and tool (0, 0, 1), drill rapid feed -1 with
// its cycle range -1..9999; every other field 0 or empty, the base matrix
// included. An index outside the table changes nothing.
void init_setup(int index);

// Completes setups[index] after reading: unit frames, the base matrix, the axis
// products, the singular angles, the third axis's index count and the axis
// count. Returns 0 for a usable setup, else why the machine definition is fatal.
enum SetupFault {
    SETUP_USABLE = 0,
    SETUP_NO_SUCH = 1,        // index outside the table
    SETUP_AXES_DEGENERATE = 2,  // tilt and rotate axes cannot reach the base tool vector
    SETUP_FRAME_SKEW = 3,     // the base frame (X direction, tool at zero) is not orthonormal
};
int post_init_setup(int index);

// The setup for an operation by the selection rule of g.set_mode, from the
// block's values; `n_sets` setups are searched; `extra` (an operation number, 0
// for a drill point) counts only with the group flag 0x40000. Index 0 when no
// setup has the key. With the third-axis flag 0x10000 every setup's index count
// becomes n_sets.
int get_index(NciBlock block, int n_sets, unsigned extra);

// Copies setups[index] into current_setup when the index was read (0..n_sets-1)
// and returns the AXIS_* class word of the working setup. -1 (any negative
// index) classifies the working setup as it stands, without log lines; an index
// beyond the table is logged and keeps the working setup.
uint32_t make_setup(int index);

// Sets the setup's two singular tilts (the tool along the rotate axis); leaves a
// copy of the setup as the working setup, which the solver needs.
void pick_setup_solution(SetupRecord& setup);

// out = in with the parts chosen by `parts` turned by `angle` degrees about in's
// third-axis direction (8 rotate axis, 4 tilt axis, 2 tool0, 1 base0 and the
// third axis's point), its axis products and singular angles derived anew.
void setup_angles_with_third(SetupRecord& out, SetupRecord in, double angle, unsigned parts);

// Writes setups[index] to the log.
void log_setup(int index);

// Logs, for every rotate degree of setups[index], the first tilt at which the
// machine meets a limit; at a DEBUG test level draws those tool vectors into
// the host's part. setups[index] becomes the working setup.
void test_limits(int index);
// 0 when the working setup reaches the tool vector; else the fatal bits of the
// solution (0x1000, 0x2000) with bit 1. `axis_class`: make_setup's word.
int test_limits_point(Vec3 tool, uint32_t axis_class);
