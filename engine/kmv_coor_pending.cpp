// kmv_coor_pending.cpp - stand-in machine transform, until the coordinate
// transforms land in kmv_coor.cpp (which then removes this file).
//
// It covers a setup without rotary axes, axis offsets, tool offset or output turn:
// only the final map of the point by the base matrix, as the full transform ends.
#include "engine/kmv_coor.h"

#include "engine/kmv_matrix.h"

void mchn_to_glbl(Vec3& out, Vec3& in, const double /*angles*/[3], int /*keep*/)
{
    const Vec3 p = in;
    if (!(current_setup.mode & MODE_DOMAP) && (current_setup.mode & MODE_NOMAP))
        out = p;
    else if (!(current_setup.mode & MODE_DOMAP) && g.lathe_output == 1)
        out = Vec3{p.y, p.z, p.x};
    else
        mat3_mul_vec3(p, current_setup.base_matrix, out);
}
