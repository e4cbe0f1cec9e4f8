// kmv_coor.h - coordinate transforms, extents, output rounding and wrapping.
#pragma once

#include "engine/kmv_state.h"

// The value rounded to the output decimals (g.round = 10^decimals), half away
// from zero; a zero result is +0.
double round_output(double value);
// The same on each component, in place.
void round_output_vec3(Vec3& v);
