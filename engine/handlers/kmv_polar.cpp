// kmv_polar.cpp - polar interpolation (see kmv_polar.h).
//
// Frames: moves are collected in the operation's plane coordinates; the plane's
// Z is the tool axis, which lies along (or against) the rotary axis. A point's
// rotary angle is the signed angle, about the rotary axis, from the polar
// direction to the point as seen from the centre; the machine turns the part by
// minus that angle, which lays the point on the polar direction at its radius.
// Seen in the plane, an angle turns about the plane's Z, negated when the tool
// axis points against the rotary axis ("reverse").
//
// Module-wide state: the arc record of the collector (its last point is the
// start of the next arc) and the depth counter of the refinement. polar_reset
// clears both at the start of a run.
#include "engine/kmv_polar.h"

#include "engine/kmv_angles.h"
#include "engine/kmv_arcs.h"
#include "engine/kmv_coor.h"
#include "engine/kmv_log.h"
#include "engine/kmv_third.h"
#include "engine/kmv_vecmat.h"
#include "engine/kmv_scan.h"

#include <algorithm>
#include <cmath>
#include <utility>

PolarArcRecord polar_arc = [] {
    PolarArcRecord r;
    op_record_init(r);
    return r;
}();

namespace {

// Below this distance a point is at the centre, or two points are one.
constexpr double POLAR_EPS = 0.0001;
// Moves closer than this in x and y are plunges or retracts.
constexpr double PLUNGE_EPS = 1e-5;
// The highest cutting z before any cutting move.
constexpr double NO_HEIGHT = -1e38;

int opdel_depth = 0;
// The plane mapping the collector last used, for plane codes it does not know.
int last_plane = 0;

void log_polar(const char* function, const std::wstring& message) { log_write("kmv_polar", function, message); }

Vec3 row_of(const Mat3& m, int i) { return Vec3{m[3 * i], m[3 * i + 1], m[3 * i + 2]}; }

double plane_distance(double x, double y, const Vec3& c) { return std::hypot(x - c.x, y - c.y); }

// (x, y, z) in the plane coordinates (u, v, w) of an arc's plane code.
Vec3 to_arc_plane(const Vec3& p, int plane)
{
    switch (plane) {
    case 1: return Vec3{p.y, p.z, p.x};
    case 2: return Vec3{p.x, p.z, -p.y};
    case -1: return Vec3{p.z, p.x, p.y};
    case -2: return Vec3{p.x, -p.z, p.y};
    default: return p;
    }
}

Vec3 from_arc_plane(const Vec3& q, int plane)
{
    switch (plane) {
    case 1: return Vec3{q.z, q.x, q.y};
    case 2: return Vec3{q.x, -q.z, q.y};
    case -1: return Vec3{q.y, q.z, q.x};
    case -2: return Vec3{q.x, q.z, -q.y};
    default: return q;
    }
}

bool known_plane(int plane) { return plane >= -2 && plane <= 2; }

int tag_of(int code) { return (g.polar_output & 1) ? code * 10 : 0; }

// Tag of a point inserted into the segment that ends at b.
int inserted_pos(const PolarMove& b) { return (b.pos / 10 % 10) * 10 + 8; }

// Tag of the point where a segment meets the centre: b's own with OUTPUTHITCODE.
int hit_pos(const PolarMove& b) { return (g.polar_output & 2) ? b.pos : inserted_pos(b); }

int hundreds_only(int flag) { return flag / 100 % 10 * 100; }

// Turns (x, y) about the plane's Z by deg degrees.
Vec3 turn_in_plane(const Vec3& v, double deg)
{
    Vec3 out;
    rotate_about_axis(out, v, Vec3{0, 0, 1}, deg);
    return out;
}

// The plane angle of a rotary angle.
double plane_angle(const PolarRun& run, double angle) { return run.reverse ? -angle : angle; }

// Keeps the refinement depth balanced on every way out.
struct DepthGuard {
    DepthGuard() { ++opdel_depth; }
    ~DepthGuard() { --opdel_depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

// Whether a-b is a piece of an XY arc (b carries the arc's centre), with the
// radii of its ends about that centre.
bool arc_piece(const PolarMove& a, const PolarMove& b, double& ra, double& rb)
{
    ra = std::hypot(a.x - b.arc_cx, a.y - b.arc_cy);
    rb = std::hypot(b.x - b.arc_cx, b.y - b.arc_cy);
    const double half = std::hypot((a.x + b.x) / 2 - b.arc_cx, (a.y + b.y) / 2 - b.arc_cy);
    return b.on_arc && ra > 0 && half > 0.5 * ra &&
           std::fabs(ra - rb) <= 1e-6 * ra + POLAR_EPS + std::fabs(b.arc_grow);
}

// World point and machine point of a plane point at a rotary angle.
void machine_point(PolarRun& run, const Vec3& p, double angle, Vec3& world, Vec3& machine)
{
    block_local_to_world(p, *run.block, world);
    polar_machine_position(machine, world, run.tilt, angle, 0, &run.machine);
}

// A tool axis within 0.001 degree of the rotary axis lies along it.
const double ALONG_AXIS_COS = std::cos(1.7453292519943296e-5);

// The polar direction as the part sees it: a table third axis that carries the
// part turns it with the part (the working setup is turned to its angle).
Vec3 polar_direction()
{
    const SetupRecord& s = current_setup;
    const bool carries_part = s.present[2] && s.head[2] % 2 == 0 && !(s.head[2] >= 2 && s.head[0]);
    if (s.id >= 0 || !carries_part)
        return s.polar_dir;
    Vec3 d;
    rotate_about_axis(d, s.polar_dir, s.direction[2], s.third_angle);
    return d;
}

// How far the rotary axis line has moved as the part sees it: a table third
// axis off that line carries it about its own line (the turned setup's rotary
// POINT against the one at third 0).
Vec3 polar_axis_shift()
{
    const SetupRecord& s = current_setup;
    if (s.id >= 0 || !s.present[2] || s.head[2] % 2 != 0 || s.head[1])
        return Vec3{};
    Vec3 v, back;
    sub_vec3(s.point[1], s.point[2], v);
    rotate_about_axis(back, v, s.direction[2], -s.third_angle);
    Vec3 shift;
    sub_vec3(v, back, shift);
    return shift;
}

void widen_angles(double tilt, double rotate)
{
    const double a[2] = {tilt, rotate};
    for (int i = 0; i < 2; ++i) {
        if (!current_setup.present[i])
            continue;
        g.min_angles[i] = std::min(g.min_angles[i], a[i]);
        g.max_angles[i] = std::max(g.max_angles[i], a[i]);
    }
}

// One record 11: the plane point p at the rotary angle, then the move's text.
void write_polar_point(NciOut& out, PolarRun& run, const Vec3& p, double angle, double feed, int pos, int flag,
                       const std::wstring& text = std::wstring())
{
    Vec3 world, machine;
    machine_point(run, p, angle, world, machine);
    extend_minmax_first_point(world);
    extend_minmax_second_point(machine);
    widen_angles(run.tilt, angle);
    Vec3 angles{run.tilt, angle, run.third};
    Vec3 tool = run.tool_axis;
    write_nci_11(out, machine, world, angles, feed, pos, flag, tool, 0, run.block->op_matrix);
    if (!text.empty())
        out.put_text(text);
    run.block->position = p;
    run.block->last_position = machine;
}

// The header group before the point p at the rotary angle (code 1000 for a repositioning).
void write_polar_header(NciOut& out, PolarRun& run, int code, const Vec3& p, double angle, double angle_change)
{
    NciBlock& b = *run.block;
    b.angles.tilt = run.tilt;
    b.angles.rotate = angle;
    b.angles.third = run.third;
    Vec3 world, machine;
    machine_point(run, p, angle, world, machine);
    Vec3 dir, side, surf, tool = run.tool_axis;
    write_output_records(out, code, b, machine, world, run.path, angle_change, dir, side, tool, surf, run.options);
}

Vec3 point_of(const PolarMove& m) { return Vec3{m.x, m.y, m.z}; }

// The height the rotary axis turns at: above every z of the operation (its
// rapids and clearance too), and at least one depth step over the cut.
double safe_height(const PolarRun& run, double z)
{
    const double cut = (run.high_z > NO_HEIGHT / 10 ? std::max(run.high_z, z) : z) + run.depth_step;
    return std::max(cut, run.top_z);
}

// The angle brought into [lo, hi] by whole turns; false when no turn of it lies
// there (a range narrower than a turn).
bool into_range(double& angle, double lo, double hi)
{
    if (angle >= lo && angle <= hi)
        return true;
    const double turned = angle + 360.0 * std::ceil((lo - angle) / 360.0);
    if (!(turned >= lo && turned <= hi))
        return false;
    angle = turned;
    return true;
}

// The point where segment prev-cur meets the rotary limit: where the ray from
// the centre at the limit angle crosses the segment. Where it does not (a
// segment along the ray), the radius is interpolated in angle between the two
// ends (`unturned`: cur's angle before adjust_rot turned it).
void limit_point(const PolarRun& run, const PolarMove& prev, const PolarMove& cur, double unturned, double limit,
                 PolarMove& at)
{
    const Vec3& c = run.centre;
    const Vec3 ray = turn_in_plane(run.dir, plane_angle(run, limit));
    const double ax = prev.x - c.x, ay = prev.y - c.y;
    const double sx = cur.x - prev.x, sy = cur.y - prev.y;
    const double across = ray.x * sy - ray.y * sx;
    if (std::fabs(across) > 1e-12) {
        const double t = -(ray.x * ay - ray.y * ax) / across;
        const double r = ray.x * (ax + t * sx) + ray.y * (ay + t * sy);
        if (t >= -1e-9 && t <= 1 + 1e-9 && r > 0) {
            at.x = c.x + r * ray.x;
            at.y = c.y + r * ray.y;
            at.z = prev.z + std::clamp(t, 0.0, 1.0) * (cur.z - prev.z);
            return;
        }
    }
    const double span = unturned - prev.angle;
    const double r_prev = plane_distance(prev.x, prev.y, c), r_cur = plane_distance(cur.x, cur.y, c);
    const double r = std::fabs(span) > 1e-12 ? (r_prev * (unturned - limit) + r_cur * (limit - prev.angle)) / span
                                             : r_cur;
    at.x = c.x + r * ray.x;
    at.y = c.y + r * ray.y;
    at.z = cur.z;
}

} // namespace

void polar_machine_position(Vec3& out, const Vec3& world, double tilt, double rotate, double third,
                            SetupRecord* unturned)
{
    Vec3 in = world;
    if (current_setup.id >= 0) {
        mchn_to_glbl(out, in, tilt, rotate, third, 0);
        return;
    }
    SetupRecord own;
    if (!unturned) {
        unturned_working_setup(own);
        unturned = &own;
    }
    const double at = current_setup.third_angle;
    std::swap(current_setup, *unturned);
    mchn_to_glbl(out, in, tilt, rotate, at, 0);
    std::swap(current_setup, *unturned);
}

int polar_tool_off_axis(const Vec3& tool_axis, const char* function)
{
    const SetupRecord& s = current_setup;
    if (std::fabs(dot_vec3(tool_axis, s.direction[1])) >= ALONG_AXIS_COS)
        return 0;
    log_polar(function, format_wstring(L"tool axis (%g,%g,%g) not along the rotary axis at third %g", tool_axis.x,
                                       tool_axis.y, tool_axis.z, s.id < 0 ? s.third_angle : 0.0));
    ++g.rotate_limits;
    return RESULT_LIMIT;
}

// ---------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------

void op_record_init(PolarArcRecord& r)
{
    r = PolarArcRecord{};
    r.code = r.plane = r.comp = -1;
    r.id = -1;
    r.source_id = -2;
}

void polar_reset()
{
    op_record_init(polar_arc);
    opdel_depth = 0;
    last_plane = 0;
}

// ---------------------------------------------------------------------------
// Collecting
// ---------------------------------------------------------------------------

int collect_polar_moves(int code, const std::wstring& data, std::vector<PolarMove>& moves)
{
    PolarArcRecord& r = polar_arc;
    if (code == 0 || code == 1) {
        int32_t comp = 0, flag = 0;
        double v[4] = {0, 0, 0, 0};
        if (NciScan(data).i(comp).ds(v, 4).i(flag).count() < 6)
            return 0;
        PolarMove m;
        m.code = code;
        m.comp = comp;
        m.x = v[0];
        m.y = v[1];
        m.z = v[2];
        m.feed = v[3];
        m.pos = tag_of(code);
        m.flag = flag;
        moves.push_back(std::move(m));
        r.last = Vec3{v[0], v[1], v[2]};
        return 1;
    }
    if (code != 2 && code != 3)
        return 0;

    int32_t plane = 0, comp = 0, flag = 0, full = 0;
    double v[6] = {0, 0, 0, 0, 0, 0};
    if (NciScan(data).i(plane).i(comp).ds(v, 6).i(flag).i(full).count() < 10)
        return 0;
    r.code = code;
    r.plane = plane;
    r.comp = comp;
    r.end = Vec3{v[0], v[1], 0};
    r.centre = Vec3{v[2], v[3], 0};
    r.depth = v[4];
    r.feed = v[5];
    r.flag = flag;
    r.full_circle = full;
    // A plane code the collector does not know keeps the mapping it used last.
    if (known_plane(plane))
        last_plane = plane;
    const Vec3 start = to_arc_plane(r.last, last_plane);

    ArcBox box;
    double radius = 0;
    const double sweep = arc_sweep(radius, box, code, plane, start, r.end, r.centre, full);
    r.radius = radius;
    r.sweep = sweep;
    r.length = std::sqrt((r.depth - start.z) * (r.depth - start.z) + (radius * sweep) * (radius * sweep));

    const int n = arc_piece_count(sweep, radius, false);
    if (n >= 100000)
        log_polar("collect_polar_moves", format_wstring(L"arc of radius %g: pieces capped at %d", radius, n));
    const bool ccw = (code == 3 && plane < 2) || (code == 2 && plane == 2);
    const double su = start.x - r.centre.x, sv = start.y - r.centre.y;
    // Where the start and end radii differ, the pieces carry the radius evenly
    // from one to the other, so the last ends at the arc's end (an arc of no
    // sweep stays one piece at the start's position).
    const double r0 = std::hypot(su, sv), r1 = std::hypot(r.end.x - r.centre.x, r.end.y - r.centre.y);
    const int thousands = flag / 1000 % 10 * 1000;
    const int hundreds = flag / 100 % 10 * 100;
    for (int i = 1; i <= n; ++i) {
        const double a = i * sweep / n;
        double c = std::cos(a), s = ccw ? std::sin(a) : -std::sin(a);
        if (r1 != r0 && r0 > 0 && sweep > 0) {
            const double k = ((n - i) * r0 + i * r1) / n / r0;
            c *= k;
            s *= k;
        }
        const Vec3 q{r.centre.x + c * su - s * sv, r.centre.y + c * sv + s * su,
                     ((n - i) * start.z + i * r.depth) / n};
        const Vec3 p = from_arc_plane(q, last_plane);
        PolarMove m;
        m.code = code;
        m.comp = i == 1 ? comp : 0;
        m.x = p.x;
        m.y = p.y;
        m.z = p.z;
        m.feed = i == 1 ? r.feed : -1;
        m.pos = tag_of(code);
        m.flag = thousands + (i == n ? hundreds : 0);
        m.on_arc = last_plane == 0;
        m.arc_cx = r.centre.x;
        m.arc_cy = r.centre.y;
        m.arc_grow = r1 != r0 && r0 > 0 && sweep > 0 ? (r1 - r0) / n : 0.0;
        moves.push_back(std::move(m));
    }
    r.last = from_arc_plane(Vec3{r.end.x, r.end.y, r.depth}, last_plane);
    return n;
}

// ---------------------------------------------------------------------------
// Angles of a point
// ---------------------------------------------------------------------------

void get_polar_dir_cntr(NciBlock block, Vec3& dir, Vec3& centre)
{
    const Vec3 pd = polar_direction();
    log_polar("get_polar_dir_cntr", format_wstring(L"current_setup.polar_dir (%g,%g)", pd.x, pd.y));
    const Vec3 r0 = row_of(block.plane_matrix, 0), r1 = row_of(block.plane_matrix, 1);
    const double u = dot_vec3(r0, pd), v = dot_vec3(r1, pd);
    log_polar("get_polar_dir_cntr", format_wstring(L"glbl_to_plane (%g,%g)", u, v));
    double d[2] = {0, 0};
    unit_vec2(u, v, d);
    if (d[0] == 0 && d[1] == 0) {
        // The classification refuses such a direction; a stray call measures from X.
        d[0] = 1;
    }
    dir = Vec3{d[0], d[1], 0};
    const Vec3 shift = polar_axis_shift();
    const Vec3 offset{g.xoffset + shift.x, g.yoffset + shift.y, g.zoffset + shift.z};
    centre = Vec3{-block.origin.x - dot_vec3(r0, offset), -block.origin.y - dot_vec3(r1, offset), 0};
}

double polar_tilt_angle(const Vec3& v)
{
    const SetupRecord& s = current_setup;
    double t = 0;
    if (std::fabs(s.gamma) > 1e-12) {
        const double x = (dot_vec3(v, s.direction[1]) - s.minus) / s.gamma;
        t = x >= 1 ? 0 : x <= -1 ? 180 : std::acos(x) * RAD_TO_DEG;
    }
    const double wmin = s.work_min[0], wmax = s.work_max[0];
    const double a1 = angle_near((wmin + 3 * wmax) / 4, s.delta + t);
    const double a2 = angle_near((3 * wmin + wmax) / 4, s.delta - t);
    return (angle_limit_flags(a1, a2, 0) & 0x30) == 0x10 ? a2 : a1;
}

int polar_point_angles(const Vec3& point, const Vec3& tool_axis, AxisAngles& out)
{
    const SetupRecord& s = current_setup;
    const Vec3& k = s.direction[1];
    // Relative to the rotary axis, which the machine transform places at minus
    // the work offset.
    const Vec3 shift = polar_axis_shift();
    const Vec3 p{point.x + g.xoffset + shift.x, point.y + g.yoffset + shift.y, point.z + g.zoffset + shift.z};
    Vec3 c;
    cross_vec3(p, k, c);
    if (length_vec3(c) <= POLAR_EPS) {
        out = g.prev_angle;
        return 8;
    }
    // The polar direction across the axis.
    Vec3 d = polar_direction(), along;
    scale_vec3(dot_vec3(d, k), k, along);
    subtract_vec3_in_place(d, along);
    Vec3 dxp;
    cross_vec3(d, p, dxp);
    const double rotate = std::atan2(dot_vec3(k, dxp), dot_vec3(d, p)) * RAD_TO_DEG;
    out.rotate = angle_near(g.prev_angle.rotate, rotate);
    out.tilt = s.present[0] ? polar_tilt_angle(tool_axis) : 0;
    out.third = 0;
    return 0;
}

int polar_centre_crossing(const PolarMove& a, const PolarMove& b, double length, const Vec3& centre, Vec3& cross)
{
    const double ra = plane_distance(a.x, a.y, centre), rb = plane_distance(b.x, b.y, centre);
    if (ra < POLAR_EPS || rb < POLAR_EPS) {
        cross = Vec3{centre.x, centre.y, ra < POLAR_EPS ? a.z : b.z};
        return 2;
    }
    if (!(length > 0))
        return 0;
    const double ux = (b.x - a.x) / length, uy = (b.y - a.y) / length;
    const double t = -((a.x - centre.x) * ux + (a.y - centre.y) * uy);
    if (!(t > -POLAR_EPS && t < length + POLAR_EPS))
        return 0;
    const double z = a.z + (b.z - a.z) * std::clamp(t / length, 0.0, 1.0);
    const double fx = a.x + t * ux, fy = a.y + t * uy;
    const double dist = std::hypot(fx - centre.x, fy - centre.y);
    if (dist < POLAR_EPS) {
        cross = Vec3{centre.x, centre.y, z};
        return 2;
    }
    cross = Vec3{fx, fy, z};
    return dist <= 0.4 * (ra + rb) ? 1 : 0;
}

bool first_offcentre_move(const NciBlock& block, size_t start, const Vec3& centre,
                          const std::vector<PolarMove>& moves, double& angle, size_t& index)
{
    const Vec3 tool = row_of(block.plane_matrix, 2);
    for (size_t j = start; j < moves.size(); ++j) {
        const PolarMove& m = moves[j];
        if (plane_distance(m.x, m.y, centre) < POLAR_EPS)
            continue;
        Vec3 world;
        block_local_to_world(point_of(m), block, world);
        AxisAngles a;
        if (polar_point_angles(world, tool, a) != 0)
            continue;
        angle = a.rotate;
        index = j;
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Keeping the angles in range
// ---------------------------------------------------------------------------

int adjust_rot(std::vector<PolarMove>& moves)
{
    log_polar("adjust_rot", format_wstring(L"AdjustRot %d    %s", static_cast<int>(moves.size()),
                                           g.use_init ? L"UseInit" : L"Fit"));
    const double lo = current_setup.work_min[1], hi = current_setup.work_max[1];
    const double prev = current_setup.prevangle;
    int count = 0;
    if (hi - lo < 360) {
        // Narrower than a turn: a repositioning would turn the part across the
        // angles the axis cannot reach, so the whole contour must lie at one
        // whole-turn offset within the range.
        double first = moves.empty() ? 0 : moves.front().angle;
        if (!moves.empty() && !into_range(first, lo, hi))
            return -1;
        const double shift = moves.empty() ? 0 : first - moves.front().angle;
        for (const PolarMove& m : moves)
            if (!(m.angle + shift >= lo && m.angle + shift <= hi))
                return -1;
        for (PolarMove& m : moves)
            m.angle += shift;
        return 0;
    }
    if (g.use_init) {
        double shift = 0;
        for (size_t j = 0; j < moves.size(); ++j) {
            PolarMove& m = moves[j];
            m.angle += shift;
            if (m.angle >= lo && m.angle <= hi)
                continue;
            double d = std::round(angle_near(prev, m.angle) - m.angle);
            // Near the initial angle, and within the range (a turn fits it).
            double placed = m.angle + d;
            if (into_range(placed, lo, hi))
                d = placed - m.angle;
            shift += d;
            m.angle += d;
            if (j > 0) {
                m.pos = 9;
                ++count;
            }
        }
        return count;
    }

    double offset = 0, lowest = 0, highest = 0;
    size_t s = 0;
    for (size_t j = 0; j < moves.size(); ++j) {
        PolarMove& m = moves[j];
        m.angle += offset;
        lowest = j == 0 ? m.angle : std::min(lowest, m.angle);
        highest = j == 0 ? m.angle : std::max(highest, m.angle);
        if (m.angle >= lo && m.angle <= hi)
            continue;
        // The whole turns that bring it into the range (one, for a move just past a limit).
        double placed = m.angle;
        into_range(placed, lo, hi);
        const double step = placed - m.angle;
        // The whole stretch fits one turn further on: it moves there.
        const bool stretch_fits = step > 0 ? hi >= highest + step : lowest + step >= lo;
        if (stretch_fits) {
            for (size_t i = s; i <= j; ++i)
                moves[i].angle += step;
            lowest += step;
            highest += step;
            offset += step;
        } else if (j > 0) {
            m.pos = 9;
            m.angle += step;
            lowest = highest = m.angle;
            offset += step;
            ++count;
            s = j;
        }
    }
    return count;
}

// ---------------------------------------------------------------------------
// Refining and writing
// ---------------------------------------------------------------------------

void polar_opdel(const PolarRun& run, std::vector<PolarMove>& out, const PolarMove& a, const PolarMove& b,
                 double max_dev)
{
    if (g.polar_output & 4)
        return;
    DepthGuard depth;
    const Vec3& c = run.centre;
    const double r = (plane_distance(a.x, a.y, c) + plane_distance(b.x, b.y, c)) / 2;
    // Half way the machine stands at the mean radius and the mean angle.
    const double m = (a.angle + angle_near(a.angle, b.angle)) / 2;
    Vec3 along;
    scale_vec3(r, run.dir, along);
    const Vec3 q = turn_in_plane(along, plane_angle(run, m));
    const double ax = a.x - c.x, ay = a.y - c.y;
    const double cx = b.x - a.x, cy = b.y - a.y;
    const double chord = std::hypot(cx, cy);
    if (!(chord > 0))
        return;
    double deviation = ((q.x - ax) * cy - (q.y - ay) * cx) / chord;
    // An arc piece: its chord already leaves the arc, and the spiral may bulge
    // the other way; the spiral is measured against the arc itself and split
    // on it, at the piece's middle angle.
    const double hx = (a.x + b.x) / 2 - b.arc_cx, hy = (a.y + b.y) / 2 - b.arc_cy, half = std::hypot(hx, hy);
    double ra = 0, rb = 0;
    const bool arc = arc_piece(a, b, ra, rb);
    if (arc)
        deviation = std::hypot(c.x + q.x - b.arc_cx, c.y + q.y - b.arc_cy) - (ra + rb) / 2;
    if (max_dev > 1e-6 && std::fabs(deviation) > max_dev) {
        log_polar("polar_opdel", format_wstring(L"deviation=%g | distance=%g", max_dev, deviation));
        log_polar("polar_opdel", L" ---------------------------------------------------------------------------------"
                                 L"Bigger Polar Error");
        return;
    }
    if (opdel_depth > g.maxopdeldybde || !(std::fabs(deviation) > g.chord_dev))
        return;
    PolarMove mid;
    mid.code = b.code;
    mid.x = (a.x + b.x) / 2;
    mid.y = (a.y + b.y) / 2;
    mid.z = (a.z + b.z) / 2;
    if (arc) {
        const double k = (ra + rb) / 2 / half;
        mid.x = b.arc_cx + k * hx;
        mid.y = b.arc_cy + k * hy;
        mid.on_arc = true;
        mid.arc_cx = b.arc_cx;
        mid.arc_cy = b.arc_cy;
        mid.arc_grow = b.arc_grow;
    }
    // The midpoint at its own angle: on the polar direction, as every written point is.
    mid.angle = m;
    Vec3 world;
    block_local_to_world(point_of(mid), *run.block, world);
    AxisAngles angles;
    if (polar_point_angles(world, run.tool_axis, angles) == 0)
        mid.angle = angle_near(m, angles.rotate);
    mid.feed = b.feed > -2 ? b.feed : -1;
    mid.pos = inserted_pos(b);
    polar_opdel(run, out, a, mid, max_dev);
    out.push_back(mid);
    polar_opdel(run, out, mid, b, max_dev);
}

void write_polar_run_opdel(NciOut& out, PolarRun& run, const PolarMove& a, PolarMove& b)
{
    if (distance_vec3(point_of(a), point_of(b)) < POLAR_EPS || std::fabs(a.angle - b.angle) < POLAR_EPS)
        return;
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    Vec3 cross;
    int kind = polar_centre_crossing(a, b, length, run.centre, cross);
    // On an arc piece the point nearest the centre goes onto the arc (out from
    // its centre), so both halves are still judged against the arc and not its
    // chord; an arc that meets the centre there runs through it.
    double ra = 0, rb = 0;
    const double ux = cross.x - b.arc_cx, uy = cross.y - b.arc_cy, u = std::hypot(ux, uy);
    const bool on_arc = kind == 1 && arc_piece(a, b, ra, rb) && u > 0;
    if (on_arc) {
        const double k = (ra + rb) / 2 / u;
        cross.x = b.arc_cx + k * ux;
        cross.y = b.arc_cy + k * uy;
        if (plane_distance(cross.x, cross.y, run.centre) < POLAR_EPS) {
            cross.x = run.centre.x;
            cross.y = run.centre.y;
            kind = 2;
        }
    }

    if (kind == 2) {
        // Through the centre: the rotary axis turns there with the tool lifted.
        write_polar_point(out, run, cross, a.angle, b.feed, hit_pos(b), 0);
        Vec3 raised = cross;
        // One depth step up; after an entry without a plunge (no depth step
        // known) up to the height the repositionings turn at.
        raised.z = run.depth_step > 0 ? cross.z + run.depth_step : safe_height(run, cross.z);
        const int pos = inserted_pos(b);
        write_polar_point(out, run, raised, a.angle, -2, pos, 0);
        const double change = b.angle - a.angle;
        if (std::fabs(change) > 0.001)
            write_polar_header(out, run, 1000, raised, b.angle, change);
        write_polar_point(out, run, raised, b.angle, -2, pos, 0);
        write_polar_point(out, run, cross, b.angle, run.plunge_feed, pos, 100);
        if (run.cut_feed > 0)
            b.feed = run.cut_feed;
        b.flag = hundreds_only(b.flag);
        return;
    }

    // OUTPUTNOT: no point is inserted, not even the one nearest the centre.
    if (g.polar_output & 4)
        return;
    std::vector<PolarMove> points;
    if (kind == 1) {
        PolarMove at;
        at.code = b.code;
        at.x = cross.x;
        at.y = cross.y;
        at.z = cross.z;
        if (on_arc) {
            at.on_arc = true;
            at.arc_cx = b.arc_cx;
            at.arc_cy = b.arc_cy;
        }
        Vec3 world;
        block_local_to_world(cross, *run.block, world);
        AxisAngles angles;
        polar_point_angles(world, run.tool_axis, angles);
        at.angle = angle_near(a.angle, angles.rotate);
        at.feed = b.feed;
        at.pos = hit_pos(b);
        polar_opdel(run, points, a, at, 0);
        points.push_back(at);
        polar_opdel(run, points, at, b, 0);
    } else {
        polar_opdel(run, points, a, b, 0);
    }
    if (points.empty())
        return;
    // The first point written carries the feed; the others keep it.
    bool first = true;
    for (const PolarMove& p : points) {
        const double feed = first || !(p.feed > -2) ? p.feed : -1;
        write_polar_point(out, run, point_of(p), p.angle, feed, p.pos, p.flag);
        first = false;
    }
    if (b.feed > -2)
        b.feed = -1;
    b.flag = hundreds_only(b.flag);
}

void write_polar_run(NciOut& out, PolarRun& run, const PolarMove& at_limit, double limit_angle, double new_angle)
{
    const Vec3 p = point_of(at_limit);
    write_polar_point(out, run, p, limit_angle, at_limit.feed, at_limit.pos, at_limit.flag);
    const double safe = safe_height(run, p.z);
    const Vec3 raised{p.x, p.y, safe};
    write_polar_point(out, run, raised, limit_angle, run.retract_feed, at_limit.pos, 0);
    write_polar_header(out, run, 1000, raised, new_angle, new_angle - limit_angle);
    write_polar_point(out, run, raised, new_angle, -2, at_limit.pos, 0);
    // From high above: rapid to one depth step over the cut, then feed in.
    if (run.depth_step > 0 && safe - p.z > 1.5 * run.depth_step)
        write_polar_point(out, run, Vec3{p.x, p.y, p.z + run.depth_step}, new_angle, -2, at_limit.pos, 0);
    write_polar_point(out, run, p, new_angle, run.plunge_feed, at_limit.pos, 0);
}

int make_polar_limit(NciOut& out, int code, NciBlock& block, int options, int flags, std::vector<PolarMove>& moves)
{
    if (moves.empty())
        return 0;
    const SetupRecord& s = current_setup;
    PolarRun run;
    run.block = &block;
    run.path = block.path | PATH_POLAR;
    run.options = options;
    unit_vec3(row_of(block.plane_matrix, 2), run.tool_axis);
    run.reverse = dot_vec3(run.tool_axis, s.direction[1]) < 0;
    log_polar("make_polar_limit", format_wstring(L"reverse %d", run.reverse ? 1 : 0));
    run.tilt = s.present[0] ? polar_tilt_angle(run.tool_axis) : 0;
    get_polar_dir_cntr(block, run.dir, run.centre);
    run.third = s.id < 0 ? s.third_angle : 0;
    unturned_working_setup(run.machine);
    // Turning the rotary axis off the tool axis would carry the contour out of
    // the tool's plane.
    if (const int r = polar_tool_off_axis(run.tool_axis, "make_polar_limit"))
        return r;

    // Angles, and the heights and feeds of the cut.
    size_t next_search = 0;
    bool searching = true;
    double found = g.prev_angle.rotate;   // every move at the centre: the previous angle
    for (size_t i = 0; i < moves.size(); ++i) {
        PolarMove& m = moves[i];
        if (searching && i >= next_search) {
            size_t index = 0;
            double angle = 0;
            if (first_offcentre_move(block, i, run.centre, moves, angle, index)) {
                found = angle;
                next_search = index;
            } else {
                if (i == 0)
                    log_polar("make_polar_limit", L"All moves are in center!");
                searching = false;
            }
        }
        m.angle = angle_near(i == 0 ? g.prev_angle.rotate : moves[i - 1].angle, found);
        run.top_z = std::max(run.top_z, m.z);
        if (m.code == 0)
            continue;
        const PolarMove* prev = i > 0 ? &moves[i - 1] : nullptr;
        if (prev && std::fabs(m.x - prev->x) < PLUNGE_EPS && std::fabs(m.y - prev->y) < PLUNGE_EPS) {
            if (m.z < prev->z) {
                run.depth_step = prev->z - m.z;
                if (m.feed > -2)
                    run.plunge_feed = m.feed;
            } else if (m.z > prev->z) {
                run.retract_feed = m.feed;
            }
        } else {
            run.high_z = std::max(run.high_z, m.z);
            if (m.feed > 0)
                run.cut_feed = m.feed;
        }
    }
    if (!(run.plunge_feed > 0) && run.cut_feed > 0)
        run.plunge_feed = run.cut_feed;

    if (flags & 16) {
        const int marks = adjust_rot(moves);
        bool refused = marks < 0;
        if (refused) {
            log_polar("make_polar_limit", format_wstring(L"contour needs a rotate angle outside [%g:%g]",
                                                         s.work_min[1], s.work_max[1]));
        } else if (marks > 0 && !(safe_height(run, run.high_z) > run.high_z)) {
            // Nothing of the operation lies above its cut: no height to turn at.
            log_polar("make_polar_limit", L"no height above the cut to reposition at");
            refused = true;
        }
        if (refused) {
            ++g.rotate_limits;   // once: the report adds both counters
            return RESULT_LIMIT;
        }
    }

    const double lo = s.work_min[1], hi = s.work_max[1];
    for (size_t i = 0; i < moves.size(); ++i) {
        PolarMove& m = moves[i];
        if (i == 0) {
            if (code != 0)
                write_polar_header(out, run, code, point_of(m), m.angle, 0);
            write_polar_point(out, run, point_of(m), m.angle, m.feed, m.pos, m.flag, m.text);
            continue;
        }
        const PolarMove& prev = moves[i - 1];
        if (m.pos % 10 == 9) {
            log_polar("make_polar_limit", L"((cur_move.pos%10) == 9)");
            const double limit = prev.angle > m.angle ? hi : lo;
            const double unturned = angle_near(limit, m.angle);
            PolarMove at_limit;
            at_limit.code = m.code;
            at_limit.angle = limit;
            at_limit.feed = m.feed;
            at_limit.pos = m.pos;
            limit_point(run, prev, m, unturned, limit, at_limit);
            write_polar_run_opdel(out, run, prev, at_limit);
            at_limit.pos = 90;
            const double turned = limit + (m.angle - unturned);
            write_polar_run(out, run, at_limit, limit, turned);
            // Back at the cut: on to the move at its turned angle, with the cutting feed.
            if (run.cut_feed > 0)
                m.feed = run.cut_feed;
            PolarMove from = at_limit;
            from.angle = turned;
            write_polar_run_opdel(out, run, from, m);
            m.pos = 90;
        } else if (m.feed != -2) {
            write_polar_run_opdel(out, run, prev, m);
        }
        write_polar_point(out, run, point_of(m), m.angle, m.feed, m.pos, m.flag, m.text);
    }
    block.angles.tilt = run.tilt;
    block.angles.rotate = moves.back().angle;
    block.angles.third = run.third;
    return 0;
}
