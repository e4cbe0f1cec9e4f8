// kmv_coor.cpp - coordinate transforms, extents, output rounding and wrapping.
#include "engine/kmv_coor.h"

#include <cmath>

// Without a positive rounding factor the value is passed through undivided.
double round_output(double value)
{
    if (g.round <= 0 || !std::isfinite(value))
        return value;
    const double r = g.round;
    double v = value >= 0 ? std::floor(value * r + 0.5) / r : std::ceil(value * r - 0.5) / r;
    return v == 0 ? 0.0 : v;
}

void round_output_vec3(Vec3& v)
{
    v.x = round_output(v.x);
    v.y = round_output(v.y);
    v.z = round_output(v.z);
}
