// kmv_arcs.cpp - arc output.
//
// The arc-line rewriter (kmv_g0123) hands an arc here with its plane values
// filled in. `arc_sweep` and `arc_extent` (kmv_arc_geometry) give its geometry; `do_arcs` and
// `do_plane_arcs` take it into machine axes and decide how to write it:
//   - as one arc record when it lies in a machine plane (and the ARCTYPE option
//     allows that plane), the code and compensation side read off the machine
//     geometry;
//   - as via points (record 20302 and four lines) when VIAPOINT is asked for and
//     the arc is flat;
//   - otherwise as lines whose chords stay within the chord deviation.
// Every point goes through transform_block_point, so an arc and the lines around
// it take the same road into machine axes.
#include "engine/kmv_arcs.h"

#include "engine/kmv_coor.h"
#include "engine/kmv_log.h"
#include "engine/kmv_vecmat.h"

#include <algorithm>
#include <cmath>

namespace {

// Far more pieces than any chord deviation of a real part needs; keeps a tiny
// or broken deviation from writing without end.
constexpr int MAX_ARC_PIECES = 100000;
// A coordinate that differs by less than this is the same (the machine plane's
// constant coordinate, the alignment of an arc's normal).
constexpr double PLANE_EPS = 1e-9;

// Plane coordinates (u, v, w) of a block point by plane code; an unknown code
// keeps the point as it is.
Vec3 to_plane(const Vec3& p, int plane)
{
    Vec3 out = p;
    permute_axes_vec3(p, -plane, out);
    return out;
}

Vec3 from_plane(const Vec3& uvw, int plane)
{
    Vec3 out = uvw;
    permute_axes_vec3(uvw, plane, out);
    return out;
}

// Turning sense of the arc's pieces in (u, v).
bool turns_ccw(int code, int plane) { return (code == 3 && plane < 2) || (code == 2 && plane == 2); }

// The code of an arc that turns clockwise (cw) in the (u, v) of a machine plane.
int code_for_sense(bool cw, int plane)
{
    const bool two = plane == 2 ? !cw : cw;
    return two ? 2 : 3;
}

// 2-D cross product with the sign of arc_sweep: positive when b lies clockwise of a.
double cross_cw(double au, double av, double bu, double bv) { return av * bu - au * bv; }

// The arc's start turned about its centre by `angle` (radians, in the arc's
// sense), at `depth`; plane coordinates.
Vec3 arc_point(const NciLine& arc, double angle, double depth)
{
    const double cu = arc.arc_values[0], cv = arc.arc_values[1];
    const double du = arc.arc_start.x - cu, dv = arc.arc_start.y - cv;
    const double c = std::cos(angle);
    const double s = turns_ccw(arc.code, arc.plane) ? std::sin(angle) : -std::sin(angle);
    return {cu + c * du - s * dv, cv + c * dv + s * du, depth};
}

// Depth of the point at fraction f of the arc.
double arc_depth(const NciLine& arc, double f) { return arc.arc_start.z + f * (arc.arc_end.z - arc.arc_start.z); }

// A plane point of the arc in machine axes; mirror: x negated in block coordinates.
Vec3 to_machine(const Vec3& uvw, const NciLine& arc, const NciBlock& block, int path, bool mirror)
{
    Vec3 p = from_plane(uvw, arc.plane);
    if (mirror)
        p.x = -p.x;
    Vec3 first, machine;
    transform_block_point(p, block, path, first, machine);
    return machine;
}

Vec3 diff(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

int swap_comp(int comp) { return comp == 41 ? 42 : comp == 42 ? 41 : comp; }

// The five test points in machine axes: the centre (at the start depth), the
// start, the points at one and two thirds of the sweep, and the end. Thirds keep
// every turn between consecutive chords at sweep / 3, so the chord test of the
// direction stays clear of 0 for any sweep above 2.1 radians.
void arc_test_points(const NciLine& arc, const NciBlock& block, int path, bool mirror, Vec3 tp[5])
{
    const Vec3 centre{arc.arc_values[0], arc.arc_values[1], arc.arc_start.z};
    tp[0] = to_machine(centre, arc, block, path, mirror);
    tp[1] = to_machine(arc.arc_start, arc, block, path, mirror);
    tp[2] = to_machine(arc_point(arc, arc.sweep / 3, arc_depth(arc, 1.0 / 3)), arc, block, path, mirror);
    tp[3] = to_machine(arc_point(arc, arc.sweep * 2 / 3, arc_depth(arc, 2.0 / 3)), arc, block, path, mirror);
    tp[4] = to_machine(arc.arc_end, arc, block, path, mirror);
}

// NCI plane code of the machine plane normal to axis k (0 x, 1 y, 2 z).
int plane_of_axis(int k) { return k == 2 ? 0 : k == 0 ? 1 : 2; }

// Spread of each machine axis over the test points: the mean distance of the
// four arc points from the centre's coordinate. The axis normal to the arc's
// plane has none (a helix: half its rise). Returns the axis of the smallest
// spread (z, then y, then x on a tie).
int smallest_spread(const Vec3 tp[5], double spread[3])
{
    for (int k = 0; k < 3; ++k) {
        double sum = 0;
        for (int i = 1; i < 5; ++i)
            sum += std::fabs(coord_by_axis(tp[i], k) - coord_by_axis(tp[0], k));
        spread[k] = sum / 4;
    }
    int k = 2;
    if (spread[1] < spread[k])
        k = 1;
    if (spread[0] < spread[k])
        k = 0;
    return k;
}

// The ARCTYPE bit that keeps arcs of an NCI plane: 16 XY, 32 YZ, 64 XZ.
int plane_bit(int plane) { return plane == 0 ? 0x10 : plane == 1 ? 0x20 : 0x40; }

// Breaks the arc into lines through its pieces; the last piece ends exactly at
// the arc's end, so the next move starts where this one stopped.
void break_arc(NciOut& out, const NciBlock& block, const NciLine& arc, int path, bool mirror, int comp,
               bool use_line_step)
{
    const int n = arc_piece_count(arc.sweep, arc.radius, use_line_step);
    const int thousands = (arc.flag / 1000) % 10;
    const int hundreds = (arc.flag / 100) % 10;
    for (int i = 1; i <= n; ++i) {
        const Vec3 uvw = i == n ? arc.arc_end
                                : arc_point(arc, i * arc.sweep / n,
                                            ((n - i) * arc.arc_start.z + i * arc.arc_end.z) / n);
        Vec3 p = to_machine(uvw, arc, block, path, mirror);
        int flag = 0;
        if (i == 1)
            flag += thousands * 1000;
        if (i == n)
            flag += hundreds * 100;
        write_nci_line(out, 1, comp, p, arc.feed_read, flag);
    }
}

// Record 20302 describes the arc for a post that draws arcs through points: the
// plane kind (0 XY, 1 YZ, 2 XZ), the centre in machine axes, the full-circle
// flag and the sweep in degrees; four lines follow through the start, the two
// thirds and the end, marked by their flags.
void write_via_points(NciOut& out, const NciLine& arc, int kind, const Vec3 tp[5], int comp)
{
    Vec3 c = tp[0];
    round_output_vec3(c);
    out.code_line(20302);
    out.put_int(0);
    out.blank();
    out.put_int(kind);
    out.blank();
    out.put_g(c.x, 9);
    out.blank();
    out.put_g(c.y, 9);
    out.blank();
    out.put_g(c.z, 9);
    out.blank();
    out.put_int(arc.flag2);
    out.blank();
    out.put_g(arc.sweep * RAD_TO_DEG, 9);
    out.line_end();
    out.end_record();
    static const int marks[4] = {54, 44, 34, 24};
    for (int i = 0; i < 4; ++i) {
        Vec3 p = tp[i + 1];
        write_nci_line(out, 1, comp, p, arc.feed_read, arc.flag + marks[i]);
    }
}

// Writes a kept arc: end and centre in the plane coordinates of machine plane P.
void write_machine_arc(NciOut& out, const NciLine& arc, int code, int plane, int comp, const Vec3& end,
                       const Vec3& centre)
{
    Vec3 e = to_plane(end, plane);
    Vec3 c = to_plane(centre, plane);
    write_nci_arc(out, code, plane, comp, e, c, arc.feed_read, arc.flag, arc.flag2);
}

void log_arcs(const char* function, const std::wstring& text) { log_write("kmv_arcs", function, text); }

} // namespace

// n = trunc(sweep sqrt(r / (8 chord deviation)) + 1): a chord over the angle
// sweep / n leaves the arc by r (1 - cos(sweep / 2n)) <= chord deviation.
int arc_piece_count(double sweep, double radius, bool use_line_step)
{
    double n = 1;
    if (g.chord_dev > 0)
        n = std::trunc(sweep * std::sqrt(radius / g.chord_dev * 0.125) + 1.0);
    else if (sweep > 0 && radius > 0)
        log_arcs("arc_piece_count", format_wstring(L"chord deviation %g: arc written as one piece", g.chord_dev));
    if (!(n >= 1))
        n = 1;
    if (use_line_step && g.line_step > 0 && radius * sweep / n > g.line_step)
        n = std::trunc(radius * sweep / g.line_step + 1);
    if (!(n >= 1))
        return 1;
    return n < MAX_ARC_PIECES ? static_cast<int>(n) : MAX_ARC_PIECES;
}

// ---------------------------------------------------------------------------
// Output
// ---------------------------------------------------------------------------

void do_arcs(NciOut& out, const NciBlock& block, NciLine& arc, int& result)
{
    Vec3 low, high;
    arc_extent(arc, low, high);
    const bool mirror = block.mirrored && !(block.flag_word & 0xF);
    // The offset is part of the transform (mchn_to_glbl under MODE_NOCALCUL), so
    // every point of the arc carries it once.
    if (g.tool_vector_output && (current_setup.mode & MODE_NOCALCUL))
        log_arcs("do_arcs", L"apply_aggr_offset");

    Vec3 tp[5];
    arc_test_points(arc, block, 0, mirror, tp);

    double spread[3];
    const int k = smallest_spread(tp, spread);
    const bool smallest = spread[k] < spread[(k + 1) % 3] && spread[k] < spread[(k + 2) % 3];
    const bool flat = arc.sweep > 0 && arc.radius > 0 && smallest && spread[k] < g.arc_tol &&
                      spread[k] / arc.radius / arc.sweep < 0.034;
    const int plane = plane_of_axis(k);
    const bool keep = flat && (g.arc_output == 0 || (g.arc_output & plane_bit(plane)));

    if (keep) {
        const Vec3 a = to_plane(diff(tp[1], tp[0]), plane), b = to_plane(diff(tp[4], tp[0]), plane);
        bool cw = cross_cw(a.x, a.y, b.x, b.y) > 0;
        if (arc.sweep > 2.1) {
            Vec3 c1 = to_plane(diff(tp[2], tp[1]), plane), c2 = to_plane(diff(tp[3], tp[2]), plane),
                 c3 = to_plane(diff(tp[4], tp[3]), plane);
            c1.z = c2.z = c3.z = 0;
            normalize_vec3(c1);
            normalize_vec3(c2);
            normalize_vec3(c3);
            const double t1 = cross_cw(c1.x, c1.y, c2.x, c2.y), t2 = cross_cw(c2.x, c2.y, c3.x, c3.y);
            if (t1 > 0.17 && t2 > 0.17)
                cw = true;
            else if (t1 < -0.17 && t2 < -0.17)
                cw = false;
        }
        const int code = code_for_sense(cw, plane);
        int comp = arc.cc;
        // Seen from the other side, left and right change places with the sense.
        if ((arc.code == 2 || arc.code == 3) && code != arc.code && (comp == 41 || comp == 42)) {
            log_arcs("do_arcs", L"Mirror cutter_comp - Local scope");
            comp = swap_comp(comp);
        }
        write_machine_arc(out, arc, code, plane, comp, tp[4], tp[0]);
        result = ARC_WRITTEN_ARC;
        return;
    }

    const int comp = mirror ? swap_comp(arc.cc) : arc.cc;
    // A flat arc stays a circle in any plane; only the helix's rise keeps it off one.
    if ((g.arc_output & 2) && arc.sweep > 0 && arc.radius > 0 &&
        std::fabs(arc.arc_end.z - arc.arc_start.z) < g.arc_tol) {
        write_via_points(out, arc, plane, tp, comp);
        result = ARC_WRITTEN_VIA;
        return;
    }
    break_arc(out, block, arc, 0, mirror, comp, true);
    result = ARC_WRITTEN_LINES;
}

// The machine plane is read off the arc's normal in machine axes: the arc stays
// an arc when that normal lies within the angle tolerance of a machine axis (for
// a rotary table, the rotate angle within that tolerance of 0, 90, 180 or -90).
// Its code and compensation side follow from the machine geometry, so every
// turn and mirror of the plane is covered alike.
void do_plane_arcs(NciOut& out, const NciBlock& block, NciLine& arc, int& result, int path)
{
    Vec3 low, high;
    arc_extent(arc, low, high);
    const bool mirror = block.mirrored && !(block.flag_word & 0xF);
    if (mirror)
        log_arcs("do_plane_arcs", L"Mirror plane_pos, plane_cntr and plane_prv X-Axis");

    const Vec3 centre{arc.arc_values[0], arc.arc_values[1], arc.arc_start.z};
    Vec3 s = to_machine(arc.arc_start, arc, block, path, mirror);
    Vec3 e = to_machine(arc.arc_end, arc, block, path, mirror);
    Vec3 c = to_machine(centre, arc, block, path, mirror);
    Vec3 q = to_machine(arc_point(arc, 0.33 * arc.sweep, arc_depth(arc, 0.33)), arc, block, path, mirror);
    for (int k = 0; k < 3; ++k) {
        const double sk = coord_by_axis(s, k);
        const double d = std::max({std::fabs(coord_by_axis(e, k) - sk), std::fabs(coord_by_axis(c, k) - sk),
                                   std::fabs(coord_by_axis(q, k) - sk)});
        if (d < PLANE_EPS)
            coord_by_axis(e, k) = coord_by_axis(c, k) = coord_by_axis(q, k) = sk;
    }

    bool kept = false;
    int plane = 0, code = arc.code, comp = arc.cc;
    Vec3 normal;
    cross_vec3(diff(s, c), diff(q, c), normal);
    const double len = length_vec3(normal);
    if (arc.sweep > 0 && arc.radius > 0 && len > 0) {
        int k = 0;
        for (int i = 1; i < 3; ++i)
            if (std::fabs(coord_by_axis(normal, i)) > std::fabs(coord_by_axis(normal, k)))
                k = i;
        const double along = coord_by_axis(normal, k);
        const double off = std::sqrt(std::max(0.0, len * len - along * along)) / len;
        const double allowed = std::max(std::sin(std::max(g.angle_tol, 0.0) * DEG_TO_RAD), PLANE_EPS);
        if (off <= allowed) {
            kept = true;
            plane = plane_of_axis(k);
            const Vec3 a = to_plane(diff(s, c), plane), b = to_plane(diff(q, c), plane);
            code = code_for_sense(cross_cw(a.x, a.y, b.x, b.y) > 0, plane);
            if ((arc.code == 2 || arc.code == 3) && code != arc.code) {
                log_arcs("do_plane_arcs", L"Mirror code");
                if (comp == 41 || comp == 42) {
                    log_arcs("do_plane_arcs", L"Mirror cutter_comp");
                    comp = swap_comp(comp);
                }
            }
        }
    }

    const bool via = (g.arc_output & 2) != 0;
    if (kept && (!via || (g.arc_output & plane_bit(plane)))) {
        log_arcs("do_plane_arcs", format_wstring(L"p(%7.3f,%7.3f,%7.3f)", e.x, e.y, e.z));
        const Vec3 su = to_plane(s, plane), eu = to_plane(e, plane);
        log_arcs("do_plane_arcs", format_wstring(L"dist_2d:%g", std::hypot(eu.x - su.x, eu.y - su.y)));
        write_machine_arc(out, arc, code, plane, comp, e, c);
        result = ARC_WRITTEN_ARC;
        return;
    }
    const int line_comp = mirror ? swap_comp(arc.cc) : arc.cc;
    if (via && arc.sweep > 0 && arc.radius > 0 && std::fabs(arc.arc_end.z - arc.arc_start.z) < g.arc_tol) {
        Vec3 tp[5];
        arc_test_points(arc, block, path, mirror, tp);
        double spread[3];
        write_via_points(out, arc, kept ? plane : plane_of_axis(smallest_spread(tp, spread)), tp, line_comp);
        result = ARC_WRITTEN_VIA;
        return;
    }
    break_arc(out, block, arc, path, mirror, line_comp, false);
    result = ARC_WRITTEN_LINES;
}
