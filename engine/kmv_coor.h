// kmv_coor.h - coordinate transforms, extents, output rounding and wrapping.
#pragma once

#include "engine/kmv_state.h"

// The value rounded to the output decimals (g.round = 10^decimals), half away
// from zero; a zero result is +0.
double round_output(double value);
// The same on each component, in place.
void round_output_vec3(Vec3& v);

// The position the linear axes take for part point `in` with the rotary axes at
// angles (tilt, rotate, third, degrees); keep 0 is the full transform. `in` may be
// overwritten (MODE_MAP under MODE_NOCALCUL).
void mchn_to_glbl(Vec3& out, Vec3& in, const double angles[3], int keep);
