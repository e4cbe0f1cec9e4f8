// kmv_angles.cpp - tool-vector angle solution and the choice between its two solutions.
//
// The machine of `current_setup`: a tilt axis a (direction[0]) and a rotate axis r
// (direction[1]) turn the base tool vector b (tool0) into the tool vector
//
//     t = R(r, rotate) R(a, tilt) b                   (tool_vector_from_angles)
//
// Turning about r keeps t . r, so the tilt follows from t . r alone:
//
//     t . r = alfa cos(tilt) - beta sin(tilt) + minus
//           = gamma cos(tilt - delta)        + minus
//
// with the setup's derived products minus = (a.b)(a.r), alfa = r.b - minus,
// beta = (a x r).b, gamma = |(alfa, beta)|, delta = -atan2(beta, alfa). Hence
//
//     tilt = delta +- acos((t . r - minus) / gamma)
//
// and the rotate is the signed angle about r that turns R(a, tilt) b onto t.
// The two signs give the two solutions; analyse_angles chooses between them.
//
// An axis whose LIMIT line is missing (limit_min == limit_max, as make_setup
// reads it too) has no range: it sets no limit bits and is never clamped or
// turned into a range.
#include "engine/kmv_angles.h"

#include "engine/kmv_coor.h"
#include "engine/kmv_log.h"
#include "engine/kmv_run_notes.h"
#include "engine/kmv_vecmat.h"

#include <algorithm>
#include <cmath>

namespace {

// |u| up to this still reaches the tool vector (rounding of the products).
constexpr double REACH_LIMIT = 1.000000000001;
// Two tool vectors with a dot product below this point different ways: the
// singular tilt that does not give the tool vector, or a limit met at angles
// that give another one.
constexpr double SAME_TOOL_DOT = 0.9;

Vec3 row_of(const Mat3& m, int i) { return {m[3 * i], m[3 * i + 1], m[3 * i + 2]}; }

bool is_finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The axis has a travel range: a LIMIT line with min < max, or a misc value that
// pins it (LIMITMR, LIMITMI: min and max are that value, the working range
// around it).
bool has_range(int axis)
{
    return current_setup.limit_min[axis] < current_setup.limit_max[axis] || current_setup.limit_misc[axis] != 0;
}

// A rounding change counts against a zone tolerance only when the LIMIT line gave
// one: with no zone every rounding to the axis step would be an error.
bool above_tolerance(double change, double tolerance) { return tolerance > 0 && change > tolerance; }

// v divided by its length when that is at least 1e-9.
Vec3 unit_if_long(const Vec3& v)
{
    const double len = length_vec3(v);
    return len >= 1e-9 ? Vec3{v.x / len, v.y / len, v.z / len} : v;
}

// Signed angle about the unit axis x that turns `from` onto `to` (both at one
// angle to x); the cross products are made unit when not too short.
double angle_about(const Vec3& x, const Vec3& from, const Vec3& to)
{
    Vec3 c;
    cross_vec3(to, x, c);
    const Vec3 p = unit_if_long(c);
    cross_vec3(from, x, c);
    const Vec3 q = unit_if_long(c);
    Vec3 pq;
    cross_vec3(p, q, pq);
    return std::atan2(-dot_vec3(x, pq), dot_vec3(p, q)) * RAD_TO_DEG;
}

// t and b lie on one cone about x: a turn about x can carry b onto t.
bool on_same_cone(const Vec3& t, const Vec3& b, const Vec3& x, bool check_dots)
{
    Vec3 c;
    cross_vec3(t, x, c);
    const double lt = length_vec3(c);
    cross_vec3(b, x, c);
    const double lb = length_vec3(c);
    if (lt < 1e-6 || lb < 1e-6 || std::fabs(lt - lb) > 1e-6)
        return false;
    return !check_dots || std::fabs(dot_vec3(t, x) - dot_vec3(b, x)) <= 1e-6;
}

// t and b both lie along x and point the same way (the cone of b about x is a single line).
bool on_rotate_axis(const Vec3& t, const Vec3& b, const Vec3& x)
{
    Vec3 c;
    cross_vec3(t, x, c);
    const double lt = length_vec3(c);
    cross_vec3(b, x, c);
    const double lb = length_vec3(c);
    return lt < 1e-6 && lb < 1e-6 && dot_vec3(t, x) * dot_vec3(b, x) > 0;
}

// Working, soft and fatal bits of one tilt; `out` is the solution's working bit.
uint32_t zone_bits(double tilt, double work_min, double work_max, double soft_min, double soft_max,
                   double fatal_min, double fatal_max, uint32_t out)
{
    uint32_t bits = 0;
    if (tilt > work_max) {
        bits = out;
        if (tilt > soft_max) bits |= out << 4;
        if (tilt > fatal_max) bits |= out << 8;
    } else if (tilt < work_min) {
        bits = out;
        if (tilt < soft_min) bits |= out << 4;
        if (tilt < fatal_min) bits |= out << 8;
    }
    return bits;
}

// A forced solution marks the other one as out of range and unusable.
uint32_t force_bits(uint32_t mask)
{
    if (g.force_solution > 0 && !(mask & ANGLE_OUT1))
        mask |= 0x2020;
    else if (g.force_solution < 0 && !(mask & ANGLE_OUT2))
        mask |= 0x1010;
    return mask;
}

// Steps 11 and 12 of every path: whole-turn bits and the side-vector check.
uint32_t finish_mask(AngleSolution& angles, const Vec3& side, uint32_t mask)
{
    const SetupRecord& s = current_setup;
    if (s.mode & MODE_ANGLE_BIG) {
        for (int k = 0; k < 2; ++k) {
            const uint32_t up = k == 0 ? 0x10000 : 0x40000;
            if (s.limit_max[0] > angles.tilt[k] + 360) mask |= up;
            if (angles.tilt[k] - 360 > s.limit_min[0]) mask |= up << 1;
        }
    }
    // A rotate outside its working range must turn to reach it: the analysis of a
    // simultaneous run unwinds or changes side there.
    if (s.present[1] && s.limit_min[1] < s.limit_max[1]) {
        for (int k = 0; k < 2; ++k)
            if (angles.rotate[k] < s.work_min[1] || angles.rotate[k] > s.work_max[1])
                mask |= k == 0 ? ANGLE_TURN1 : ANGLE_TURN2;
    }
    double distance = 0;
    if (g.side_check && !match_side_vector(angles, side, distance))
        mask |= ANGLE_NO_SIDE;
    return mask;
}

// Angle (degrees) by which t misses the cone of reachable tool vectors,
// t . r in [minus - gamma, minus + gamma].
double reach_error(double d)
{
    const SetupRecord& s = current_setup;
    const double bound = d > s.minus ? s.minus + s.gamma : s.minus - s.gamma;
    return std::fabs(acos_deg(d) - acos_deg(bound));
}

// The tilt of a singular position: the equal singular angles, or for each
// solution the singular angle nearer to its own tilt.
uint32_t singular_tilts(AngleSolution& angles, const Vec3& t)
{
    const SetupRecord& s = current_setup;
    const double s0 = s.singular_angles[0], s1 = s.singular_angles[1];
    uint32_t mask = 0;
    if (s0 == s1) {
        angles.tilt[0] = angles.tilt[1] = s0;
        if (!s.present[2] && !s.third_angle_from) {
            Vec3 check;
            tool_vector_from_angles(check, s0, g.prev_angle.rotate, 0);
            if (dot_vec3(check, t) < SAME_TOOL_DOT)
                mask |= 0x3300;
        }
    } else {
        const double t1 = angles.tilt[0], t2 = angles.tilt[1];
        angles.tilt[0] = angle_distance(t1, s0) <= angle_distance(t1, s1) ? s0 : s1;
        angles.tilt[1] = angle_distance(t2, s1) <= angle_distance(t2, s0) ? s1 : s0;
    }
    return mask;
}

// At a singular position every rotate gives the tool vector: keep the previous
// one, or when no whole turn of it lies in the rotate travel, the end of the
// travel nearest to it (a held axis: its angle).
double kept_rotate()
{
    const SetupRecord& s = current_setup;
    const double prev = g.prev_angle.rotate;
    if (!s.present[1] || !has_range(1) || !std::isfinite(prev))
        return prev;
    const double lo = s.limit_min[1], hi = s.limit_max[1];
    double x = angle_near(lo, prev);
    if (x < s.work_min[1])
        x += 360;
    if (x <= s.work_max[1])
        return prev;
    return angle_distance(prev, lo) <= angle_distance(prev, hi) ? lo : hi;
}

// A rotate axis held at a misc value (LIMITMR, LIMITMI): a solution whose
// rotate turns the tool less than this far (degrees) from where the held angle
// puts it takes the held angle. The NCI file's tool vectors carry rounding that
// a turn near the rotate axis magnifies; the tool moves no more than the
// deviations the choice of solutions ignores.
constexpr double HELD_TOOL_TOL = 0.0001;

void snap_to_held_rotate(double rotate[2], double off_axis)
{
    const SetupRecord& s = current_setup;
    if (s.limit_misc[1] == 0 || s.limit_min[1] != s.limit_max[1])
        return;
    const double held = s.limit_min[1];
    const double reach = std::sin(off_axis * DEG_TO_RAD);   // tool turn per rotate turn
    for (int k = 0; k < 2; ++k)
        if (angle_distance(rotate[k], held) * reach <= HELD_TOOL_TOL)
            rotate[k] = held;
}

// At a singular position with a side vector: the rotate that turns the X row of
// the singular base (the one whose tool row lies nearer t) onto the side vector.
double singular_rotate(const Vec3& t, const Vec3& side)
{
    const SetupRecord& s = current_setup;
    const Vec3& r = s.direction[1];
    const double d1 = dot_vec3(t, row_of(s.sing_base1, 2));
    const double d2 = dot_vec3(t, row_of(s.sing_base2, 2));
    const bool first = s.alternate ? d1 < d2 : d1 > d2;
    const Mat3& base = first ? s.sing_base1 : s.sing_base2;
    Vec3 p, q, pq;
    unit_cross_vec3(row_of(base, 0), r, p);
    unit_cross_vec3(side, r, q);
    cross_vec3(p, q, pq);
    return std::atan2(dot_vec3(r, pq), dot_vec3(p, q)) * RAD_TO_DEG;
}

void log_line(const std::wstring& text) { log_write("kmv_angles", "analyse_angles", text); }

void log_vector_lines(const Vec3& tool)
{
    log_line(format_wstring(L"  vector: %s", vec3_to_text(tool)));
    log_line(format_wstring(L"  acos(vz)=%g", acos_deg(tool.z)));
}

void log_tilt_limit(uint32_t mask, const AngleSolution& a, const Vec3& tool)
{
    const SetupRecord& s = current_setup;
    log_line(format_wstring(L"  b=%x  %g,%g   %g,%g", mask, a.tilt[0], a.rotate[0], a.tilt[1], a.rotate[1]));
    log_line(format_wstring(L"  LimitTilt   [%.16g:%.16g]", s.work_min[0], s.work_max[0]));
    log_vector_lines(tool);
}

} // namespace

// ---------------------------------------------------------------------------
// Support
// ---------------------------------------------------------------------------

double acos_deg(double x)
{
    if (x >= 1) return 0;
    if (x <= -1) return 180;
    return std::acos(x) * RAD_TO_DEG;
}

double asin_deg(double x)
{
    if (x >= 1) return 90;
    if (x <= -1) return -90;
    return std::asin(x) * RAD_TO_DEG;
}

// fmod, not a loop of turns: any finite angle takes one step.
double angle_near(double ref, double a)
{
    if (!std::isfinite(a) || !std::isfinite(ref))
        return a;
    const double gap = a - ref;
    // Within half a turn the angle stands as it is (the general way gives a back
    // exactly too); the rotates of a run are nearly always there.
    if (gap > -180 && gap <= 180)
        return a;
    double d = std::fmod(gap, 360.0);
    if (d > 180)
        d -= 360;
    else if (d <= -180)
        d += 360;
    return a - std::round((gap - d) / 360.0) * 360.0;
}

double angle_distance(double a, double b) { return std::fabs(a - angle_near(a, b)); }

double round_to_step(double v, double step)
{
    step = std::fabs(step);
    if (step != 0 && std::isfinite(step) && std::isfinite(v)) {
        const double n = v / step;
        v = (n >= 0 ? std::floor(n + 0.5) : std::ceil(n - 0.5)) * step;
    }
    return std::fabs(v) < 1e-7 ? 0.0 : v;
}

double round_step_in_place(double& v, double step)
{
    const double old = v;
    v = round_to_step(v, step);
    const double change = std::fabs(v - old);
    return change < 1e-7 ? 0.0 : change;
}

// ---------------------------------------------------------------------------
// Limit flags
// ---------------------------------------------------------------------------

uint32_t angle_limit_flags(double tilt1, double tilt2, uint32_t mask)
{
    const SetupRecord& s = current_setup;
    if (has_range(0)) {
        mask |= zone_bits(tilt1, s.work_min[0], s.work_max[0], s.soft_min[0], s.soft_max[0], s.fatal_min[0],
                          s.fatal_max[0], ANGLE_OUT1);
        mask |= zone_bits(tilt2, s.work_min[0], s.work_max[0], s.soft_min[0], s.soft_max[0], s.fatal_min[0],
                          s.fatal_max[0], ANGLE_OUT2);
    }
    return force_bits(mask);
}

uint32_t ex_limit_flags(int entry, double tilt1, double tilt2, double rotate1, double rotate2, uint32_t mask)
{
    const SetupRecord& s = current_setup;
    if (entry < 0 || entry >= MAX_EXLIMITS)
        return mask;
    const int e = entry;
    if (rotate1 > s.exlimit_rot_min[e] && rotate1 < s.exlimit_rot_max[e])
        mask |= zone_bits(tilt1, s.exlimit_work_min[e], s.exlimit_work_max[e], s.exlimit_soft_min[e],
                          s.exlimit_soft_max[e], s.exlimit_fatal_min[e], s.exlimit_fatal_max[e], ANGLE_OUT1);
    if (rotate2 > s.exlimit_rot_min[e] && rotate2 < s.exlimit_rot_max[e])
        mask |= zone_bits(tilt2, s.exlimit_work_min[e], s.exlimit_work_max[e], s.exlimit_soft_min[e],
                          s.exlimit_soft_max[e], s.exlimit_fatal_min[e], s.exlimit_fatal_max[e], ANGLE_OUT2);
    return force_bits(mask);
}

void clamp_tilt_pair(double& tilt1, double& tilt2)
{
    const SetupRecord& s = current_setup;
    if (!has_range(0))
        return;   // a forced solution sets the working bits of an unlimited axis too
    // Onto the travel itself: the working range's 1e-6 margin is a tolerance
    // of the test, and a clamped 110.000001 would leave a 110 travel.
    tilt1 = std::clamp(tilt1, s.limit_min[0], s.limit_max[0]);
    tilt2 = std::clamp(tilt2, s.limit_min[0], s.limit_max[0]);
}

bool match_side_vector(AngleSolution& angles, const Vec3& side, double& distance)
{
    const SetupRecord& s = current_setup;
    Vec3 back[2] = {side, side};
    for (int k = 0; k < 2; ++k) {
        if (s.present[1])
            rotate_about_axis_in_place(back[k], s.direction[1], -angles.rotate[k], false);
        if (s.present[0])
            rotate_about_axis_in_place(back[k], s.direction[0], -angles.tilt[k], false);
    }
    const Vec3 x0 = row_of(s.base_matrix, 0);
    const double e1 = distance_vec3(back[0], x0);
    const double e2 = distance_vec3(back[1], x0);
    if (e1 < 1e-8) {
        angles.tilt[1] = angles.tilt[0];
        angles.rotate[1] = angles.rotate[0];
        angles.deviation[1] = angles.deviation[0];
        distance = e1;
        return true;
    }
    if (e2 < 1e-8) {
        angles.tilt[0] = angles.tilt[1];
        angles.rotate[0] = angles.rotate[1];
        angles.deviation[0] = angles.deviation[1];
        distance = e2;
        return true;
    }
    distance = std::min(e1, e2);
    return false;
}

int rotary_motion_mask(double tilt, double rotate, double third)
{
    const double tol = g.angle_tol;
    const double* t = current_setup.drill5axismax;
    const double d0 = std::fabs(g.prev_angle.tilt - tilt);
    const double d1 = std::fabs(g.prev_angle.rotate - rotate);
    const double d2 = std::fabs(g.prev_angle.third - third);
    int bits = 0;
    if (t[0] > tol) {
        if (d0 > tol) bits |= 1;
        if (d0 > t[0]) bits |= 16;
    } else if (d0 > tol) {
        bits |= 16;
    }
    if ((t[1] > tol || t[1] < 0) && d1 > tol) bits |= 2;
    if (t[1] >= 0 && d1 > std::max(t[1], tol)) bits |= 32;
    if (t[2] > tol && d2 > tol) bits |= 4;
    if (d2 > std::max(t[2], tol)) bits |= 64;
    return bits;
}

// ---------------------------------------------------------------------------
// solve_angles
// ---------------------------------------------------------------------------

uint32_t solve_angles(AngleSolution& angles, Vec3& tool, const Vec3& side, uint32_t solve_mode)
{
    const SetupRecord& s = current_setup;
    normalize_vec3(tool);
    const Vec3& t = tool;
    const Vec3& a = s.direction[0];
    const Vec3& r = s.direction[1];
    const Vec3& b = s.tool0;
    double* tilt = angles.tilt;
    double* rotate = angles.rotate;
    double* dev = angles.deviation;
    tilt[0] = tilt[1] = 0;
    dev[0] = dev[1] = 0;
    if (!is_finite(t))
        return ANGLE_NO_SOLUTION;
    angles.axis_angle = acos_deg(dot_vec3(t, r));
    uint32_t mask = 0;

    // Space angles: each axis on its own turns b onto t.
    if (s.mode & MODE_SPACE) {
        tilt[0] = tilt[1] = angle_about(a, b, t);
        rotate[0] = rotate[1] = angle_about(r, b, t);
        double distance = 0;
        return g.side_check && !match_side_vector(angles, side, distance) ? uint32_t{ANGLE_NO_SIDE} : 0u;
    }

    // No rotate axis: a tilt alone reaches only the cone of b about a.
    if (!s.present[1]) {
        rotate[0] = rotate[1] = 0;
        if (!s.present[0])
            return ANGLE_SINGULAR;
        if (!on_same_cone(t, b, a, true))
            return ANGLE_NO_SOLUTION;
        tilt[0] = angle_about(a, b, t);
        const double change = round_step_in_place(tilt[0], s.resolution[0]);
        if (above_tolerance(change, s.soft[0])) mask |= 0x300;
        if (above_tolerance(change, s.fatal[0])) mask |= 0x7000;
        dev[0] = dev[1] = change;
        tilt[1] = tilt[0];
        if (has_range(0)) {
            if (tilt[0] > s.work_max[0] && tilt[0] - 360 >= s.work_min[0]) tilt[0] -= 360;
            if (tilt[1] < s.work_min[0] && tilt[1] + 360 <= s.work_max[0]) tilt[1] += 360;
        }
        mask = angle_limit_flags(tilt[0], tilt[1], mask);
        return finish_mask(angles, side, mask);
    }

    // A rotate axis without a usable tilt: the cone of b about r.
    if (!s.present[0] || std::fabs(s.gamma) <= 1e-6) {
        if (on_rotate_axis(t, b, r)) {
            // b and t both along r, same way: every rotate gives t, so the rotate stays where it was
            // (within the travel).
            double rot = kept_rotate();
            const double change = round_step_in_place(rot, s.resolution[1]);
            dev[0] = dev[1] = change;
            rotate[0] = rotate[1] = rot;
            tilt[0] = tilt[1] = g.fixed_tilt;
            return finish_mask(angles, side, ANGLE_SINGULAR);
        }
        if (!on_same_cone(t, b, r, false))
            return ANGLE_NO_SOLUTION;
        // t . r must be b's own: a cone of the opposite side passes the length test.
        if (std::fabs(dot_vec3(t, r) - dot_vec3(b, r)) > 0.0001)
            mask = 0x30;
        double rot = angle_about(r, b, t);
        const double change = round_step_in_place(rot, s.resolution[1]);
        if (above_tolerance(change, s.soft[1])) mask |= 0x300;
        if (above_tolerance(change, s.fatal[1])) mask |= 0x7000;
        dev[0] = dev[1] = change;
        rotate[0] = rotate[1] = rot;
        tilt[0] = tilt[1] = g.fixed_tilt;
        return finish_mask(angles, side, mask);
    }

    // Both axes: the tilts from t . r, each near a quarter point of the working range.
    const double d = dot_vec3(t, r);
    const double u = (d - s.minus) / s.gamma;
    Vec3 txr;
    cross_vec3(t, r, txr);
    const double off_axis = asin_deg(length_vec3(txr));
    const double w = acos_deg(u);
    tilt[0] = angle_near((3 * s.work_max[0] + s.work_min[0]) / 4, s.delta + w);
    tilt[1] = angle_near((3 * s.work_min[0] + s.work_max[0]) / 4, s.delta - w);
    if (!std::isfinite(tilt[0]) || !std::isfinite(tilt[1]))
        return ANGLE_NO_SOLUTION;

    double e = 0;   // how far t lies outside the reachable cone, degrees
    if (std::fabs(u) > REACH_LIMIT) {
        if (s.present[2] >= 2)
            return ANGLE_NO_SOLUTION;
        e = reach_error(d);
        if (e < MATRIX_EPS)
            e = 0;
    }

    if (solve_mode & SOLVE_TILT_ONLY) {
        rotate[0] = rotate[1] = (s.mode & MODE_TOPREPOS) ? g.prev_angle.rotate : 0;
        mask = angle_limit_flags(tilt[0], tilt[1], 0);
        if (e != 0)
            mask |= 0x30;
        tilt[0] = round_to_step(tilt[0], s.resolution[0]);
        tilt[1] = round_to_step(tilt[1], s.resolution[0]);
        double distance = 0;
        if (g.side_check && !match_side_vector(angles, side, distance))
            mask |= ANGLE_NO_SIDE;
        return mask;
    }

    const bool exempt = s.simultannostep && (solve_mode & SOLVE_NO_TILT_STEP);
    if (s.resolution[0] != 0 && !exempt) {
        const double c1 = round_step_in_place(tilt[0], s.resolution[0]);
        const double c2 = round_step_in_place(tilt[1], s.resolution[0]);
        dev[0] += c1;
        dev[1] += c2;
        if (above_tolerance(c1, s.soft[0]) && above_tolerance(c2, s.soft[0])) mask |= 0x300;
        if (above_tolerance(c1, s.fatal[0]) && above_tolerance(c2, s.fatal[0])) mask |= 0x7000;
    }

    if (e == 0 && off_axis <= s.singularity) {
        // Along the rotate axis any rotate fits: keep the previous one (within the travel).
        mask |= singular_tilts(angles, t) | ANGLE_SINGULAR;
        rotate[0] = rotate[1] = kept_rotate();
        if (!(solve_mode & SOLVE_KEEP_ROTATE) && (s.mode & MODE_TOPREPOS) &&
            (side.x != 0 || side.y != 0 || side.z != 0))
            rotate[0] = rotate[1] = singular_rotate(t, side);
    } else {
        Vec3 n;
        unit_cross_vec3(t, r, n);
        for (int k = 0; k < 2; ++k) {
            Vec3 v, m, nm;
            rotate_about_axis(v, b, a, tilt[k]);
            unit_cross_vec3(v, r, m);
            cross_vec3(n, m, nm);
            rotate[k] = std::atan2(-dot_vec3(r, nm), dot_vec3(n, m)) * RAD_TO_DEG;
        }
        snap_to_held_rotate(rotate, off_axis);
    }
    if (e != 0) {
        mask |= 0x30;
        if (e > s.soft[0]) mask |= 0x300;
        if (e > s.fatal[0]) mask |= 0x3000;
    }
    if (!std::isfinite(rotate[0]) || !std::isfinite(rotate[1]))
        return ANGLE_NO_SOLUTION;

    // A tilt beyond one end of the range may fit a whole turn away.
    if (has_range(0)) {
        if (tilt[0] > s.work_max[0] && tilt[0] - 360 >= s.work_min[0]) tilt[0] -= 360;
        if (tilt[1] < s.work_min[0] && tilt[1] + 360 <= s.work_max[0]) tilt[1] += 360;
    }

    mask = angle_limit_flags(tilt[0], tilt[1], mask);
    const int n_ex = std::min(s.n_exlimit, static_cast<int>(MAX_EXLIMITS));
    for (int i = 0; i < n_ex; ++i)
        mask = ex_limit_flags(i, tilt[0], tilt[1], rotate[0], rotate[1], mask);
    if (s.resolution[1] != 0) {
        const double c1 = round_step_in_place(rotate[0], s.resolution[1]);
        const double c2 = round_step_in_place(rotate[1], s.resolution[1]);
        dev[0] += c1;
        dev[1] += c2;
        if (above_tolerance(c1, s.soft[1])) mask |= 0x100;
        if (above_tolerance(c1, s.fatal[1])) mask |= 0x1000;
        if (above_tolerance(c2, s.soft[1])) mask |= 0x200;
        if (above_tolerance(c2, s.fatal[1])) mask |= 0x2000;
        if (above_tolerance(c1, s.fatal[1]) && above_tolerance(c2, s.fatal[1])) mask |= 0x4000;
    }
    return finish_mask(angles, side, mask);
}

// ---------------------------------------------------------------------------
// analyse_angles
// ---------------------------------------------------------------------------

namespace {

// The axis and angle of analyse_angles' last limit stop or warning.
struct AngleLimit {
    int axis = -1;
    double value = 0;
};
AngleLimit last_limit;
// The tool vector of analyse_angles' last call: the one its limit notes ask for.
Vec3 last_tool;

// Of two tilts beyond the travel, the one nearer to it: the least a user must change.
double nearer_tilt(const SetupRecord& s, const double t[2])
{
    auto beyond = [&s](double a) { return std::max({s.limit_min[0] - a, a - s.limit_max[0], 0.0}); };
    return beyond(t[1]) < beyond(t[0]) ? t[1] : t[0];
}

// Of the whole turns of angle a, the one nearest the travel of axis i.
double nearest_turn(const SetupRecord& s, int i, double a)
{
    const double lo = s.limit_min[i], hi = s.limit_max[i];
    auto beyond = [lo, hi](double x) { return std::max({lo - x, x - hi, 0.0}); };
    const double near = angle_near(0.5 * (lo + hi), a);
    double best = a;
    for (const double x : {near - 360, near, near + 360})
        if (beyond(x) < beyond(best))
            best = x;
    return best;
}

} // namespace

bool angles_give_tool(double tilt, double rotate, const Vec3& tool)
{
    Vec3 gives;
    tool_vector_from_angles(gives, tilt, rotate, 0);
    return dot_vec3(gives, tool) >= SAME_TOOL_DOT;
}

void note_angle_limits(int result, uint32_t warnings)
{
    if (result & ANALYSE_LIMIT)
        note_limit(LimitKind::refused, last_limit.axis, last_limit.value, 0, &last_tool);
    if (warnings > 0)
        note_limit(LimitKind::counted, last_limit.axis, last_limit.value, 0, &last_tool);
}

int analyse_angles(AxisAngles& prev, AngleSolution& angles, const Vec3& tool, int flags, uint32_t& warn_count,
                   int quiet)
{
    const SetupRecord& s = current_setup;
    last_tool = tool;
    const uint32_t mask = angles.error_state;
    double* tilt = angles.tilt;
    double* rotate = angles.rotate;
    const double tilt_in[2] = {tilt[0], tilt[1]};   // before any clamp: what the position needs

    // NaN fails every comparison: a non-finite angle is as fatal as a huge one.
    if (!(std::fabs(prev.rotate) <= 1e99) || !(std::fabs(rotate[0]) <= 1e99) || !(std::fabs(rotate[1]) <= 1e99) ||
        !std::isfinite(tilt[0]) || !std::isfinite(tilt[1])) {
        log_line(format_wstring(L"Fatal       rotate:%g,%g   near prev:%g", rotate[0], rotate[1], prev.rotate));
        return ANALYSE_FATAL;
    }

    for (int k = 0; k < 2; ++k) {
        rotate[k] = angle_near(prev.rotate, rotate[k]);
        if (prev.rotate - rotate[k] > 180.00001)
            rotate[k] += 360;
        else if (rotate[k] - prev.rotate > 180.00001)
            rotate[k] -= 360;
    }

    if (!g.ignore && (mask & 0x30))
        clamp_tilt_pair(tilt[0], tilt[1]);
    prev.third = angles.third;
    prev.axis_angle = angles.axis_angle;

    if (quiet && (mask & 0x30) == 0x30) {
        last_limit = {0, nearer_tilt(s, tilt_in)};
        if (!g.ignore)
            return ANALYSE_LIMIT;
    } else if ((mask & 0x3000) == 0x3000 && s.present[0] && (!s.present[2] || s.third_angle_from)) {
        log_tilt_limit(mask, angles, tool);
        last_limit = {0, nearer_tilt(s, tilt_in)};
        // A tilt that points the tool elsewhere (the singular angle of the other
        // side, a vector beyond the reachable cone) is not what the position needs.
        const int k = last_limit.value == tilt_in[0] ? 0 : 1;
        if (!angles_give_tool(tilt_in[k], rotate[k], tool))
            last_limit = {-1, 0};
        if (!g.ignore)
            return ANALYSE_LIMIT;
    }

    // Rotate range: one turn after angle_near always suffices (the gap is at most 180).
    int marks = 0;
    if (has_range(1)) {
        const double lo = s.work_min[1], hi = s.work_max[1];
        if ((flags & AXIS_RESTRICT) || s.rotate_limits_on) {
            for (int k = 0; k < 2; ++k) {
                if (rotate[k] < lo) {
                    rotate[k] = angle_near(lo, rotate[k]);
                    if (rotate[k] < lo) rotate[k] += 360;
                }
            }
            for (int k = 0; k < 2; ++k) {
                if (rotate[k] > hi) {
                    rotate[k] = angle_near(hi, rotate[k]);
                    if (rotate[k] > hi) rotate[k] -= 360;
                }
            }
        }
        if ((flags & AXIS_TIGHT) || s.rotate_limits_on) {
            if (rotate[0] < lo || rotate[0] > hi) marks |= 1;
            if (rotate[1] < lo || rotate[1] > hi) marks |= 2;
        }
    }

    // Choice: limits first, then rounding, rotate range, distance or preference.
    int k;
    if ((mask & 0x3000) == 0x3000) k = 1;
    else if ((mask & 0x30) == 0x10) k = 1;
    else if ((mask & 0x30) == 0x20) k = 0;
    else if ((mask & 0x300) == 0x100) k = 1;
    else if ((mask & 0x300) == 0x200) k = 0;
    else if ((mask & 0x3000) == 0x1000) k = 1;
    else if ((mask & 0x3000) == 0x2000) k = 0;
    else if (std::fabs(angles.deviation[0] - angles.deviation[1]) > 0.0001)
        k = angles.deviation[0] < angles.deviation[1] ? 0 : 1;
    else if (marks & 2) k = 0;
    else if (marks & 1) k = 1;
    else if (g.tilt_preference == 0 || (mask & ANGLE_SINGULAR)) {
        double cost[2];
        for (int i = 0; i < 2; ++i)
            cost[i] = std::fabs(tilt[i] - g.prev_angle.tilt) * s.weight[0] +
                      angle_distance(rotate[i], g.prev_angle.rotate) * s.weight[1];
        k = std::fabs(cost[0] - cost[1]) >= 0.0001 && cost[0] < cost[1] ? 0 : 1;
    } else {
        const bool equal = std::fabs(tilt[0] - tilt[1]) <= 0.0001;
        if (g.tilt_preference > 0)
            k = equal || tilt[0] > tilt[1] ? 0 : 1;
        else
            k = !equal && tilt[0] < tilt[1] ? 0 : 1;
    }

    const bool loud = !quiet && !(s.present[2] && !s.third_angle_from);
    if (marks & (1 << k)) {
        if (loud) {
            log_line(format_wstring(L"  %g,%g   %g,%g", tilt[0], rotate[0], tilt[1], rotate[1]));
            log_line(format_wstring(L"  LimitRot   [%.16g:%.16g]", s.work_min[1], s.work_max[1]));
            log_vector_lines(tool);
        }
        last_limit = {1, nearest_turn(s, 1, rotate[k])};
        if (!g.ignore)
            return ANALYSE_LIMIT;
    }
    const uint32_t soft_bit = k == 0 ? ANGLE_POS_WARN : ANGLE_NEG_WARN;
    const uint32_t fatal_bit = k == 0 ? ANGLE_FATAL1 : ANGLE_FATAL2;
    if ((mask & soft_bit) && loud) {
        log_line(k == 0 ? L"angles.error_state&ANGLE_POS_WARN" : L"angles.error_state&ANGLE_NEG_WARN");
        ++warn_count;
        last_limit = {0, tilt_in[k]};
        if (mask & fatal_bit) {
            log_tilt_limit(mask, angles, tool);
            if (!g.ignore)
                return ANALYSE_LIMIT;
        }
    }

    prev.tilt = tilt[k];
    prev.rotate = rotate[k];
    const double deviation = angles.deviation[k];
    prev.deviation = deviation < 0.0001 || deviation < s.error_tolerance ? 0.0 : deviation;
    return 0;
}
