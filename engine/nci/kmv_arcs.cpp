// kmv_arcs.cpp - arc output.
//
// The arc-line rewriter (kmv_g0123) hands an arc here with its plane values and
// its geometry (`arc_extent`, kmv_arc_geometry) filled in; `do_arcs` and
// `do_plane_arcs` take it into machine axes and decide how to write it:
//   - as one arc record when it lies in a machine plane (and the ARCTYPE option
//     allows that plane), the code and compensation side read off the machine
//     geometry;
//   - as via points (record 20302 and four lines) when VIAPOINT is asked for and
//     the arc is flat;
//   either only when every point of the input arc (its radius carried evenly
//   from the start's to the end's), carried into machine axes, stays within the
//   follow tolerance of the path the post draws from the record as printed;
//   - otherwise as lines whose chords stay within the chord deviation, on the
//     input arc with its radius carried evenly.
// Every point goes through transform_block_point, so an arc and the lines around
// it take the same road into machine axes.
#include "engine/kmv_arcs.h"

#include "engine/kmv_coor.h"
#include "engine/kmv_log.h"
#include "engine/kmv_vecmat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

namespace {

// Far more pieces than any chord deviation of a real part needs; keeps a tiny
// or broken deviation from writing without end.
constexpr int MAX_ARC_PIECES = 100000;
// A coordinate that differs by less than this is the same (the machine plane's
// constant coordinate, the alignment of an arc's normal).
constexpr double PLANE_EPS = 1e-9;
constexpr double PI = std::numbers::pi;
// Relative slack for the rounding of a bound computed in a few dozen steps.
constexpr double UNIT_SLACK = 1 + 1e-9;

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

// The arc's start and end radius in its plane.
double start_radius(const NciLine& arc)
{
    return std::hypot(arc.arc_start.x - arc.arc_values[0], arc.arc_start.y - arc.arc_values[1]);
}
double end_radius(const NciLine& arc)
{
    return std::hypot(arc.arc_end.x - arc.arc_values[0], arc.arc_end.y - arc.arc_values[1]);
}

// The point at fraction f of the arc as the input draws it: its radius carried
// evenly from the start's to the end's (the input's rounding sets them apart).
Vec3 drawn_point(const NciLine& arc, double f)
{
    const double cu = arc.arc_values[0], cv = arc.arc_values[1];
    const double r0 = start_radius(arc), r1 = end_radius(arc);
    const Vec3 p = arc_point(arc, f * arc.sweep, arc_depth(arc, f));
    if (!(r0 > 0))
        return p;
    const double k = (r0 + f * (r1 - r0)) / r0;
    return {cu + k * (p.x - cu), cv + k * (p.y - cv), p.z};
}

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
// start, the points at one and two thirds of the sweep (on the arc as the input
// draws it, so that the via points lie on it), and the end. Thirds keep
// every turn between consecutive chords at sweep / 3, so the chord test of the
// direction stays clear of 0 for any sweep above 2.1 radians.
void arc_test_points(const NciLine& arc, const NciBlock& block, int path, bool mirror, Vec3 tp[5])
{
    const Vec3 centre{arc.arc_values[0], arc.arc_values[1], arc.arc_start.z};
    tp[0] = to_machine(centre, arc, block, path, mirror);
    tp[1] = to_machine(arc.arc_start, arc, block, path, mirror);
    tp[2] = to_machine(drawn_point(arc, 1.0 / 3), arc, block, path, mirror);
    tp[3] = to_machine(drawn_point(arc, 2.0 / 3), arc, block, path, mirror);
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
// the arc's end, so the next move starts where this one stopped. The pieces lie
// on the arc as the input draws it, the path its check follows: where the start
// and end radii differ, the radius goes evenly from one to the other (held at
// the start's, the last piece alone would make up the difference).
void break_arc(NciOut& out, const NciBlock& block, const NciLine& arc, int path, bool mirror, int comp,
               bool use_line_step)
{
    const int n = arc_piece_count(arc.sweep, arc.radius, use_line_step);
    const int thousands = (arc.flag / 1000) % 10;
    const int hundreds = (arc.flag / 100) % 10;
    const double cu = arc.arc_values[0], cv = arc.arc_values[1];
    const double r0 = start_radius(arc), r1 = end_radius(arc);
    for (int i = 1; i <= n; ++i) {
        Vec3 uvw = i == n ? arc.arc_end
                          : arc_point(arc, i * arc.sweep / n, ((n - i) * arc.arc_start.z + i * arc.arc_end.z) / n);
        if (i < n && r1 != r0 && r0 > 0) {
            const double k = ((n - i) * r0 + i * r1) / n / r0;
            uvw.x = cu + k * (uvw.x - cu);
            uvw.y = cv + k * (uvw.y - cv);
        }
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

// ---------------------------------------------------------------------------
// Does what is written follow the input?
//
// A kept arc (or a via-point group) is written only when every point of the
// input arc, carried into machine axes, lies within the follow tolerance of the
// path the post draws from the written record, rounded as it is printed: the
// arc's flatness and spread tests alone let an arc tilted a few degrees pass
// and be written flat, and the rounding of a small arc's points can draw
// another circle.
// ---------------------------------------------------------------------------

Vec3 sum3(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 scaled(double s, const Vec3& v) { return {s * v.x, s * v.y, s * v.z}; }

// Widest gap allowed between the input and the written path: the bound the
// break into lines keeps, never below one unit of the output rounding (the
// rounding of every written point is not a deviation of the arc).
double follow_tolerance() { return std::max({g.chord_dev, g.dist_tol, g.round > 0 ? 1.0 / g.round : 0.0}); }

// Angle from a to b turned in the given sense, in [0, 2 pi).
double sense_angle(double au, double av, double bu, double bv, bool ccw)
{
    const double a = std::atan2(au * bv - av * bu, au * bu + av * bv);
    double t = ccw ? a : -a;
    if (t < 0)
        t += 2 * PI;
    return t >= 2 * PI ? 0 : t;
}

// Vec3 input_point below; declared here for the check of the map.
Vec3 input_point(const ArcInMachine& m, double f, double c, double s);

// The input arc in machine axes (ArcInMachine). The block's transform is a
// rigid motion (turns, a mirror, offsets), so the arc's plane coordinates map
// affinely: the centre at the start depth plus the images of the plane's
// directions, taken through the block's own transform. Each direction is taken
// as a step of the arc's own size from its centre (the start itself for the
// first), so the map is as exact far from the origin as near it: a unit step
// taken there loses the digits of the position and multiplies them by the
// radius. Points along the arc then cost a few products each.
// start, end: the arc's start and end as the block's transform itself takes them;
// the map has to meet both, or the arc is not followed (lines are written).
ArcInMachine arc_in_machine(const NciLine& arc, const NciBlock& block, int path, bool mirror, const Vec3& centre,
                            const Vec3& start, const Vec3& end)
{
    ArcInMachine m;
    const double cu = arc.arc_values[0], cv = arc.arc_values[1], w0 = arc.arc_start.z;
    const double su = arc.arc_start.x - cu, sv = arc.arc_start.y - cv;
    const double eu = arc.arc_end.x - cu, ev = arc.arc_end.y - cv;
    m.r0 = std::hypot(su, sv);
    m.r1 = std::hypot(eu, ev);
    if (!(m.r0 > 0) || !(m.r1 > 0))
        return m;
    const bool ccw = turns_ccw(arc.code, arc.plane);
    const double to_end = sense_angle(su, sv, eu, ev, ccw);
    m.sweep = arc.flag2 ? 2 * PI : to_end;
    m.rise = arc.arc_end.z - w0;
    m.centre = centre;
    const double r = m.r0, au = su / r, av = sv / r;
    const double bu = ccw ? -av : av, bv = ccw ? au : -au;
    m.along = scaled(1 / r, diff(start, centre));
    m.across = scaled(1 / r, diff(to_machine({cu + r * bu, cv + r * bv, w0}, arc, block, path, mirror), centre));
    m.depth = scaled(1 / r, diff(to_machine({cu, cv, w0 + r}, arc, block, path, mirror), centre));
    m.ok = std::isfinite(m.sweep) && std::isfinite(length_vec3(m.along) + length_vec3(m.across) + length_vec3(m.depth));
    // Far below any tolerance and far above the rounding of a double, at the
    // size of the arc's coordinates as well (a double holds about 16 digits).
    const double size = length_vec3(centre) + m.r0 + m.r1 + std::fabs(m.rise);
    const double exact = std::max(follow_tolerance() * 1e-3, size * 1e-13);
    m.ok = m.ok && distance_vec3(input_point(m, 0, 1, 0), start) <= exact &&
           distance_vec3(input_point(m, 1, std::cos(to_end), std::sin(to_end)), end) <= exact;
    return m;
}

// The input point at fraction f, given cos and sin of f * sweep.
Vec3 input_point(const ArcInMachine& m, double f, double c, double s)
{
    const double r = m.r0 + f * (m.r1 - m.r0);
    return sum3(sum3(m.centre, scaled(r * c, m.along)), sum3(scaled(r * s, m.across), scaled(f * m.rise, m.depth)));
}

// Samples every 5 degrees (at least 8): the gap between two circles, or a
// circle and the ellipse a tilt makes of it, turns at most twice per turn, so
// its largest value is missed by well under a percent.
int follow_samples(double sweep)
{
    const double n = std::ceil(sweep / (5 * DEG_TO_RAD));
    return n < 8 ? 8 : n > 72 ? 72 : static_cast<int>(n);
}

// An upper bound, over every fraction f, of the distance between the input point
// and the written point at f, taken with any cos and sin of the two sample
// angles whose pairs stay within 1e-9 of the unit circle's: at f the distance is
//   |dC + c1 (ri Ai - rw Aw) + s1 (ri Xi - rw Xw) + rw ((c1 - c2) Aw + (s1 - s2) Xw) + f (hi Di - hw Nw)|,
// r linear in f (so each term is largest at f = 0 or 1) and |c1 - c2|, |s1 - s2|
// at most the difference of the two angles, f times that of the sweeps. Also
// the largest size of a point of each path, for the rounding of its sum.
double distance_bound(const ArcInMachine& in, const WrittenArc& w, double& size_in, double& size_w)
{
    const auto length = [](const Vec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); };
    const auto gap = [&](double ri, const Vec3& a, double rw, const Vec3& b) {
        return length(diff(scaled(ri, a), scaled(rw, b)));
    };
    constexpr double UNIT = 1 + 1e-9;
    const double ri = std::max(std::fabs(in.r0), std::fabs(in.r1)), rw = std::max(std::fabs(w.r0), std::fabs(w.r1));
    const double turn_gap = std::fabs(in.sweep - w.sweep) * UNIT + 1e-9;
    size_in = length(in.centre) + ri * UNIT * (length(in.along) + length(in.across)) +
              std::fabs(in.rise) * length(in.depth);
    size_w = length(w.centre) + rw * UNIT * (length(w.along) + length(w.across)) + std::fabs(w.rise) * length(w.normal);
    return length(diff(in.centre, w.centre)) +
           UNIT * (std::max(gap(in.r0, in.along, w.r0, w.along), gap(in.r1, in.along, w.r1, w.along)) +
                   std::max(gap(in.r0, in.across, w.r0, w.across), gap(in.r1, in.across, w.r1, w.across))) +
           rw * (length(w.along) + length(w.across)) * turn_gap + gap(in.rise, in.depth, w.rise, w.normal);
}

} // namespace

double arc_follow_tolerance() { return follow_tolerance(); }

bool arc_follows_by_samples(const ArcInMachine& in, const WrittenArc& w)
{
    if (!in.ok || !(w.r0 > 0) || !(w.r1 > 0) || !std::isfinite(w.sweep))
        return false;
    const double tol = follow_tolerance();
    const int n = follow_samples(std::max(in.sweep, w.sweep));
    // Both angles advance by a fixed turn per sample; cos and sin follow by one rotation each.
    const double ci = std::cos(in.sweep / n), si = std::sin(in.sweep / n);
    const double cw = std::cos(w.sweep / n), sw = std::sin(w.sweep / n);
    double c1 = 1, s1 = 0, c2 = 1, s2 = 0;
    for (int i = 0; i <= n; ++i) {
        const double f = static_cast<double>(i) / n;
        const Vec3 p = input_point(in, f, c1, s1);
        const double r = w.r0 + f * (w.r1 - w.r0);
        const Vec3 q = sum3(sum3(w.centre, scaled(r * c2, w.along)),
                            sum3(scaled(r * s2, w.across), scaled(f * w.rise, w.normal)));
        const Vec3 d = diff(p, q);
        if (!(dot_vec3(d, d) <= tol * tol))
            return false;
        const double c1n = c1 * ci - s1 * si, c2n = c2 * cw - s2 * sw;
        s1 = s1 * ci + c1 * si;
        s2 = s2 * cw + c2 * sw;
        c1 = c1n;
        c2 = c2n;
    }
    return true;
}

bool arc_follows(const ArcInMachine& in, const WrittenArc& w)
{
    if (!in.ok || !(w.r0 > 0) || !(w.r1 > 0) || !std::isfinite(w.sweep))
        return false;
    // Where the bound leaves a clear margin, every sample passes: the rounding of
    // a sample's sums stays far below 1e-12 of the paths' sizes, the bound's own
    // below UNIT_SLACK, and the margin keeps the squared distance under tol * tol
    // as the samples compute both. Limits on the sizes and the tolerance keep the
    // squares clear of overflow and underflow.
    const double tol = follow_tolerance();
    double size_in = 0, size_w = 0;
    const double bound = distance_bound(in, w, size_in, size_w);
    if (tol >= 1e-100 && size_in + size_w < 1e150 && bound * UNIT_SLACK + 1e-12 * (size_in + size_w) <= 0.99 * tol)
        return true;
    return arc_follows_by_samples(in, w);
}

namespace {

// A coordinate as the record prints it: rounded to the output decimals, then
// to the nine significant digits of "%.9g" (far from the origin these drop
// decimals: 202102.2474 is printed 202102.247).
double as_printed(double v)
{
    const RoundedOutput r = round_output_units(v);
    // Fewer than 10^9 whole units of a power-of-ten rounding print exactly.
    if (r.counted && std::fabs(r.units) < 1e9) {
        for (double ten = 1; ten <= 1e9; ten *= 10)
            if (g.round == ten)
                return r.value;
    }
    if (!std::isfinite(r.value))
        return r.value;
    char text[40];
    const auto end = std::to_chars(text, text + sizeof text, r.value, std::chars_format::general, 9).ptr;
    double printed = r.value;
    std::from_chars(text, end, printed);
    return printed;
}

// A point as the record writes it.
Vec3 as_written(const Vec3& p) { return {as_printed(p.x), as_printed(p.y), as_printed(p.z)}; }

// One unit of a coordinate as printed: one output unit, or the ninth
// significant digit where "%.9g" keeps fewer decimals.
double printed_unit(double v)
{
    const double unit = g.round > 0 ? 1.0 / g.round : 0.0;
    const double a = std::fabs(v);
    if (!std::isfinite(a) || !(a >= 1e9 * unit))
        return unit;
    return std::max(unit, std::pow(10.0, std::floor(std::log10(a)) - 8));
}

// One unit of the coarsest coordinate of a point and the centre it turns about.
double printed_unit(const Vec3& p, const Vec3& c)
{
    return std::max({printed_unit(p.x), printed_unit(p.y), printed_unit(p.z), printed_unit(c.x), printed_unit(c.y),
                     printed_unit(c.z)});
}

// The arc written in machine plane `plane` with `code`: from the machine start
// s to the end e about the centre c, its depth along the plane's normal
// interpolated from start to end; full: the record's full-circle flag. Judged
// as the post reads the record: every point as printed (the start is the
// position written before it). A start and end whose written radii differ by
// more than the tolerance draw no one circle: the arc is not followed, unless
// the input's own radii differ as much, with one unit of the printing for each
// end on top: the rounding of the two ends may take them further apart.
bool follows_machine_arc(const ArcInMachine& in, int plane, int code, bool full, const Vec3& s, const Vec3& e,
                         const Vec3& c)
{
    const Vec3 cr = as_written(c);
    const Vec3 su = to_plane(diff(as_written(s), cr), plane), eu = to_plane(diff(as_written(e), cr), plane);
    WrittenArc w;
    w.r0 = std::hypot(su.x, su.y);
    w.r1 = std::hypot(eu.x, eu.y);
    if (!(w.r0 > 0) || !(w.r1 > 0))
        return false;
    const double rounding = printed_unit(s, c) + printed_unit(e, c);
    // Differences of radii this size carry errors about 1e-15 of them; far below any unit.
    const double slack = 1e-12 * (w.r0 + w.r1 + in.r0 + in.r1);
    if (!(std::fabs(w.r1 - w.r0) <= std::max(follow_tolerance(), std::fabs(in.r1 - in.r0) + rounding + slack)))
        return false;
    const bool ccw = turns_ccw(code, plane);
    w.sweep = full ? 2 * PI : sense_angle(su.x, su.y, eu.x, eu.y, ccw);
    w.rise = eu.z - su.z;
    // The plane's own axes in machine coordinates; the arc's positive turn about the normal.
    const Vec3 pu = from_plane({1, 0, 0}, plane), pv = from_plane({0, 1, 0}, plane);
    const Vec3 pw = from_plane({0, 0, 1}, plane);
    const double au = su.x / w.r0, av = su.y / w.r0;
    const double bu = ccw ? -av : av, bv = ccw ? au : -au;
    w.along = sum3(scaled(au, pu), scaled(av, pv));
    w.across = sum3(scaled(bu, pu), scaled(bv, pv));
    w.normal = pw;
    w.centre = sum3(cr, scaled(su.z, pw));   // at the start's depth
    return arc_follows(in, w);
}

// The circle through three points met in this order, from the first to where
// it passes `last` (the end), or a whole turn (full); false when they lie on a
// line. The sweep is the circle's own: a circle through points of an arc whose
// radius changes has another centre, and turns another angle to the end.
bool circle_through(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& last, bool full, WrittenArc& w)
{
    const Vec3 ab = diff(b, a), ac = diff(c, a);
    Vec3 n;
    cross_vec3(ab, ac, n);
    const double nn = dot_vec3(n, n);
    if (!(nn > 0))
        return false;
    // Circumcentre: a + (|ac|^2 (n x ab) + |ab|^2 (ac x n)) / (2 |n|^2).
    Vec3 t1, t2;
    cross_vec3(n, ab, t1);
    cross_vec3(ac, n, t2);
    const Vec3 o = sum3(a, scaled(0.5 / nn, sum3(scaled(dot_vec3(ac, ac), t1), scaled(dot_vec3(ab, ab), t2))));
    w.centre = o;
    w.r0 = w.r1 = distance_vec3(a, o);
    if (!(w.r0 > 0) || !std::isfinite(w.r0))
        return false;
    // Points met in order along a circle turn positively about ab x ac.
    w.normal = scaled(1 / std::sqrt(nn), n);
    w.along = scaled(1 / w.r0, diff(a, o));
    cross_vec3(w.normal, w.along, w.across);
    const Vec3 oe = diff(last, o);
    double sweep = std::atan2(dot_vec3(oe, w.across), dot_vec3(oe, w.along));
    if (sweep <= 0)
        sweep += 2 * PI;
    w.sweep = full ? 2 * PI : sweep;
    w.rise = 0;
    return true;
}

// Via points give a post a circle through points in space: through the start,
// one of the two inner points and the end, or through the three first points
// (alone for a full circle), as printed. Every
// such circle has to follow the input; rounded points on one line define none.
bool follows_via_points(const ArcInMachine& in, const NciLine& arc, const Vec3 tp[5])
{
    const int triples[3][3] = {{1, 2, 4}, {1, 3, 4}, {1, 2, 3}};
    Vec3 p[5];
    for (int i = 1; i < 5; ++i)
        p[i] = as_written(tp[i]);
    int checked = 0;
    for (int t = arc.flag2 ? 2 : 0; t < 3; ++t) {
        WrittenArc w;
        if (!circle_through(p[triples[t][0]], p[triples[t][1]], p[triples[t][2]], p[4], arc.flag2 != 0, w))
            return false;
        if (!arc_follows(in, w))
            return false;
        ++checked;
    }
    return checked > 0;
}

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
    const ArcInMachine in = arc_in_machine(arc, block, 0, mirror, tp[0], tp[1], tp[4]);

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
        if (follows_machine_arc(in, plane, code, arc.flag2 != 0, tp[1], tp[4], tp[0])) {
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
    }

    const int comp = mirror ? swap_comp(arc.cc) : arc.cc;
    // A flat arc stays a circle in any plane; only the helix's rise keeps it off one.
    if ((g.arc_output & 2) && arc.sweep > 0 && arc.radius > 0 &&
        std::fabs(arc.arc_end.z - arc.arc_start.z) < g.arc_tol && follows_via_points(in, arc, tp)) {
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

    const ArcInMachine in = arc_in_machine(arc, block, path, mirror, c, s, e);
    // The normal's test alone lets an arc of a large radius tilt far off its plane.
    if (kept && !follows_machine_arc(in, plane, code, arc.flag2 != 0, s, e, c))
        kept = false;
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
        if (follows_via_points(in, arc, tp)) {
            double spread[3];
            write_via_points(out, arc, kept ? plane : plane_of_axis(smallest_spread(tp, spread)), tp, line_comp);
            result = ARC_WRITTEN_VIA;
            return;
        }
    }
    break_arc(out, block, arc, path, mirror, line_comp, false);
    result = ARC_WRITTEN_LINES;
}
