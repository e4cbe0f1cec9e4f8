// kmv_trans.h - how a plane orientation becomes machine angles for the working setup.
#pragma once

#include "engine/kmv_state.h"

#include <string>

// Results of find_trans besides 0 (decomposed and checked) and -1 (check failed).
enum : int {
    TRANS_KIND_ANGLES = 2,      // trans flag 0x1
    TRANS_KIND_CA = 3,          // 0x2
    TRANS_KIND_BA = 4,          // 0x8
    TRANS_KIND_AB = 5,          // 0x10
    TRANS_KIND_CB = 6,          // 0x4
    TRANS_KIND_VECTORS = 8,     // plane-mode text 'V...'
    TRANS_KIND_POINTS = 9,      // plane-mode text 'P...'
    TRANS_KIND_NONE = 999,      // none of the five kind flags
};

// Expresses the plane matrix `m` as machine angles of `current_setup`: either one
// of the fixed kinds the trans flags name, or three elementary turns in the order
// `text` names (XYZ, XZY, YXZ, ZYX, ZXY, ZYZ, ZXZ, or S for the spatial form).
// angles (degrees, in and out): on entry angle 1 is the reference of the choice
// rules k = 21..23 and k > 29; a decomposition writes all three. `m` may be
// remapped in place by the setup's map flags. `k` breaks ties between the two
// solutions. Returns the kind, 0 for a checked decomposition, -1 when the chosen
// solution does not rebuild the matrix (counted in g.matrix_problems).
int find_trans(double angles[3], Mat3& m, const std::wstring& text, int k);
