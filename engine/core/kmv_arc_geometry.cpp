// kmv_arc_geometry.cpp - an NCI arc's sweep, radius and extent in its plane
// (see kmv_arc_geometry.h).
#include "engine/kmv_arc_geometry.h"

#include <cmath>
#include <numbers>

namespace {

constexpr double PI = std::numbers::pi;
constexpr double TWO_PI = 2 * std::numbers::pi;

// Turning sense of the arc's pieces in (u, v).
bool turns_ccw(int code, int plane) { return (code == 3 && plane < 2) || (code == 2 && plane == 2); }

// 2-D cross product with the sign of arc_sweep: positive when b lies clockwise of a.
double cross_cw(double au, double av, double bu, double bv) { return av * bu - au * bv; }

} // namespace

double arc_sweep(double& radius, ArcBox& box, int code, int plane, const Vec3& start, const Vec3& end,
                 const Vec3& centre, int full_circle)
{
    const double su = start.x - centre.x, sv = start.y - centre.y;
    const double eu = end.x - centre.x, ev = end.y - centre.y;
    const double rs = std::hypot(su, sv), re = std::hypot(eu, ev);
    box = {end.x, end.y, end.x, end.y};
    radius = 0;
    const double rr = rs * re;
    if (!(rr > 0) || !std::isfinite(rr))
        return 0;

    radius = std::sqrt(rr);
    const double a = std::atan2(sv, su);
    const double cosine = (su * eu + sv * ev) / rr;
    const double s = cross_cw(su, sv, eu, ev) / rr;
    // The box follows the sense the arc really turns in (plane 2 reverses it).
    const int sense_code = turns_ccw(code, plane) ? 3 : 2;

    if (full_circle) {
        box = {centre.x - radius, centre.y - radius, centre.x + radius, centre.y + radius};
        return TWO_PI;
    }
    if (cosine <= -1) {
        arc_quadrant_points(box, sense_code, centre, radius, a, PI);
        return PI;
    }
    if (cosine >= 1)
        return 0;

    double sweep = 0;
    const double short_way = std::acos(cosine);
    if (plane == 0 || plane == 1)
        sweep = ((s < 0 && code == 2) || (s > 0 && code == 3)) ? TWO_PI - short_way : short_way;
    else if (plane == 2)
        sweep = ((s > 0 && code == 2) || (s < 0 && code == 3)) ? TWO_PI - short_way : short_way;
    else
        return 0;
    arc_quadrant_points(box, sense_code, centre, radius, a, sweep);
    return sweep;
}

// Every multiple of 90 degrees inside the span counts, also the ones beyond a
// full turn (a long arc from 100 degrees passes 450 = 90 again).
void arc_quadrant_points(ArcBox& box, int code, const Vec3& centre, double radius, double start_angle,
                         double sweep)
{
    if (!std::isfinite(start_angle) || !std::isfinite(sweep) || !std::isfinite(radius))
        return;
    const double lo = code == 3 ? start_angle : start_angle - sweep;
    const double hi = code == 3 ? start_angle + sweep : start_angle;
    const double quarter = PI / 2;
    const int k_lo = static_cast<int>(std::floor(lo / quarter)) - 1;
    const int k_hi = static_cast<int>(std::ceil(hi / quarter)) + 1;
    for (int k = k_lo; k <= k_hi; ++k) {
        const double angle = k * quarter;
        if (angle < lo || angle > hi)
            continue;
        switch (((k % 4) + 4) % 4) {
        case 0: box.x_hi = centre.x + radius; break;
        case 1: box.y_hi = centre.y + radius; break;
        case 2: box.x_lo = centre.x - radius; break;
        default: box.y_lo = centre.y - radius; break;
        }
    }
}

void arc_extent(NciLine& arc, Vec3& low, Vec3& high)
{
    const Vec3 centre{arc.arc_values[0], arc.arc_values[1], 0};
    ArcBox box;
    double radius = 0;
    arc.sweep = arc_sweep(radius, box, arc.code, arc.plane, arc.arc_start, arc.arc_end, centre, arc.flag2);
    arc.radius = radius;
    const double rise = arc.arc_end.z - arc.arc_start.z;
    const double along = arc.sweep * radius;
    arc.length = std::sqrt(rise * rise + along * along);
    low = {box.x_lo, box.y_lo, arc.arc_end.z};
    high = {box.x_hi, box.y_hi, arc.arc_end.z};
}
