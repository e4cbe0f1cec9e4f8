// kmv_cutcomp.cpp - cutter-radius compensation of 2-D contours (see kmv_cutcomp.h).
//
// Three layers: cutcomp_block reads and writes the block's text; compensate_lines
// assigns the compensation states and converts between records and segments;
// compensate_contour offsets the segments and joins them at their corners. Arc
// records carry their points in the coordinates of their plane; segments hold
// everything in machine axes, so a move and an arc of another plane meet at the
// same point. Only XY arcs are offset radially; arcs of other planes move with
// the normal of their chord, centre included.
#include "engine/kmv_cutcomp.h"

#include "engine/kmv_conv.h"
#include "engine/kmv_log.h"
#include "engine/kmv_vecmat.h"
#include "engine/kmv_scan.h"

#include <cmath>
#include <locale>

namespace {

// Chords, radials and discriminants below this are zero.
constexpr double GEO_EPS = 1e-9;
// Sweeps closer than this (degrees) are equal.
constexpr double SWEEP_EPS = 1e-6;
// Corners turning less than this (degrees) are tangent.
constexpr double CORNER_EPS = 0.001;
// Gaps below this are closed already.
constexpr double GAP_EPS = 0.0001;

const wchar_t* const MSG_NO_SEGMENTS = L"No contour segments";
const wchar_t* const MSG_INNER_ARC = L"Inner arc is smaller than cutter radius";
const wchar_t* const MSG_NEXT_SEGMENT = L"Cutter radius too large, intersection with next segment";
const wchar_t* const MSG_INNER_CORNER = L"Cutter radius too large, couldn't compensate to inner corner";

void log_cutcomp(const char* function, const std::wstring& text) { log_write("kmv_cutcomp", function, text); }

double dist_xy(const Vec3& a, const Vec3& b) { return std::hypot(a.x - b.x, a.y - b.y); }

Vec3 plus_scaled(const Vec3& p, double s, const Vec3& v) { return {p.x + s * v.x, p.y + s * v.y, p.z + s * v.z}; }

bool is_zero_xy(const Vec3& v) { return v.x == 0 && v.y == 0; }

void snap_tiny(Vec3& v)
{
    for (double* c : {&v.x, &v.y, &v.z})
        if (std::fabs(*c) < GEO_EPS)
            *c = 0;
}

// Internal arc plane of an NCI plane code: XY, YZ, or (any other code) XZ.
uint32_t arc_plane_of(int nci_plane) { return nci_plane == 0 ? 0 : nci_plane == 1 ? 2 : 1; }

// NCI arc coordinates are those of the arc's plane; segments work in machine axes.
Vec3 plane_to_machine(const Vec3& p, int nci_plane)
{
    Vec3 out = p;
    permute_axes_vec3(p, nci_plane, out);
    return out;
}

Vec3 machine_to_plane(const Vec3& p, int nci_plane)
{
    Vec3 out = p;
    permute_axes_vec3(p, -nci_plane, out);
    return out;
}

// Unit vector from the centre to p in the arc's plane; zero when p is at the centre.
Vec3 arc_radial(const Vec3& centre, const Vec3& p, uint32_t plane)
{
    Vec3 d{p.x - centre.x, p.y - centre.y, p.z - centre.z};
    if (plane == 0)
        d.z = 0;
    else if (plane == 1)
        d.y = 0;
    else
        d.x = 0;
    const double len = length_vec3(d);
    if (len < GEO_EPS)
        return {};
    return {d.x / len, d.y / len, d.z / len};
}

double radial_angle(const Vec3& u, uint32_t plane)
{
    double a = 0;
    if (plane == 0)
        a = std::atan2(u.y, u.x);
    else if (plane == 1)
        a = std::atan2(u.x, u.z);
    else
        a = std::atan2(u.z, u.y);
    return a * RAD_TO_DEG;
}

double arc_sweep_of(const ContourArc& arc)
{
    if (arc.plane > 2)
        return 360;
    return contour_sweep(radial_angle(arc.u_start, arc.plane), radial_angle(arc.u_end, arc.plane), arc.clockwise);
}

void set_arc(ContourArc& arc, const Vec3& start, const Vec3& end, const Vec3& centre)
{
    arc.start = start;
    arc.end = end;
    arc.centre = centre;
    arc.radius = distance_vec3(centre, end);
    arc.u_start = arc_radial(centre, start, arc.plane);
    arc.u_end = arc_radial(centre, end, arc.plane);
    arc.sweep = arc_sweep_of(arc);
}

Vec3 chord_direction(const Vec3& start, const Vec3& end)
{
    const double dx = end.x - start.x, dy = end.y - start.y;
    const double len = std::hypot(dx, dy);
    if (len < GEO_EPS)
        return {};
    return {dx / len, dy / len, 0};
}

bool is_xy_arc(const ContourSegment& s) { return s.kind == 2 && s.arc.plane == 0; }

// Sweep from the arc's start to p's angle about its centre; 0 for p at the start.
double sweep_to(const ContourArc& arc, const Vec3& p)
{
    const double start = std::atan2(arc.u_start.y, arc.u_start.x) * RAD_TO_DEG;
    const double at = std::atan2(p.y - arc.centre.y, p.x - arc.centre.x) * RAD_TO_DEG;
    double s = contour_sweep(start, at, arc.clockwise);
    if (std::fabs(s - 360) <= SWEEP_EPS)
        s = 0;
    return s;
}

// Start and end normals of a segment for a side (2 left, 4 right).
void segment_normals(const ContourSegment& s, int side, Vec3& n_start, Vec3& n_end)
{
    n_start = n_end = {};
    if (side != COMP_ON_LEFT && side != COMP_ON_RIGHT)
        return;
    if (is_xy_arc(s)) {
        // Outward on the side the arc turns away from, inward on the other.
        const bool outward = (side == COMP_ON_LEFT && s.arc.direction == 2) ||
                             (side == COMP_ON_RIGHT && s.arc.direction == 3);
        const double k = outward ? 1 : -1;
        n_start = {k * s.arc.u_start.x, k * s.arc.u_start.y, 0};
        n_end = {k * s.arc.u_end.x, k * s.arc.u_end.y, 0};
        return;
    }
    const Vec3& d = s.direction;
    n_start = side == COMP_ON_LEFT ? Vec3{-d.y, d.x, 0} : Vec3{d.y, -d.x, 0};
    n_end = n_start;
}

ContourSegment error_segment(const std::wstring& message)
{
    ContourSegment e;
    e.kind = 4;
    e.text = message;
    return e;
}

// A straight move of the offset path (kind 0 or 1).
ContourSegment link_move(uint32_t kind, const Vec3& from, const Vec3& to, const ContourSegment& like)
{
    ContourSegment m;
    m.kind = kind;
    m.start = m.off_start = from;
    m.end = m.off_end = to;
    m.feed = like.feed;
    m.flag = like.flag;
    m.direction = chord_direction(from, to);
    return m;
}

// The arc of radius R about the programmed corner that takes the tool round it.
ContourSegment corner_arc(const Vec3& from, const Vec3& to, const Vec3& corner, bool clockwise,
                          const ContourSegment& like)
{
    ContourSegment a;
    a.kind = 2;
    a.feed = like.feed;
    a.flag = like.flag;
    a.start = a.off_start = from;
    a.end = a.off_end = to;
    a.off_centre = {corner.x, corner.y, to.z};
    a.arc.plane = 0;
    a.arc.direction = clockwise ? 2 : 3;
    a.arc.clockwise = clockwise;
    set_arc(a.arc, from, to, a.off_centre);
    a.off_radius = a.arc.radius;
    a.direction = chord_direction(from, to);
    return a;
}

int last_motion(const std::vector<ContourSegment>& list)
{
    for (size_t k = list.size(); k-- > 0;)
        if (list[k].kind < 3)
            return static_cast<int>(k);
    return -1;
}

int next_motion(const std::vector<ContourSegment>& list, size_t i)
{
    for (size_t k = i + 1; k < list.size(); ++k)
        if (list[k].kind < 3)
            return static_cast<int>(k);
    return -1;
}

// The offset arc of an XY arc segment, for intersection tests.
ContourArc offset_arc(const ContourSegment& s)
{
    ContourArc a = s.arc;
    a.centre = s.off_centre;
    a.radius = s.off_radius;
    return a;
}

// The tool, standing at the start of the previous segment, would already cut the
// current one: the previous segment is too short for the cutter.
bool cutter_hits_next(const ContourSegment& prev, const ContourSegment& cur, double R)
{
    Vec3 pts[2];
    if (is_xy_arc(cur)) {
        if (intersect_circle_circle(prev.off_start, R, cur.arc.centre, cur.arc.radius, pts) != 2)
            return false;
        return point_on_arc(cur.arc, pts[0]) || point_on_arc(cur.arc, pts[1]);
    }
    if (intersect_circle_line(prev.off_start, R, cur.end, cur.start, pts) != 2)
        return false;
    const double reach = dist_xy(cur.off_start, cur.off_end);
    return dist_xy(pts[0], cur.off_end) < reach || dist_xy(pts[1], cur.off_end) < reach;
}

// Inner corner with an XY arc: both offset elements end at their intersection
// nearest the corner. False when they do not meet on the arc(s).
bool trim_arc_corner(ContourSegment& prev, ContourSegment& cur)
{
    const bool prev_arc = is_xy_arc(prev), cur_arc = is_xy_arc(cur);
    Vec3 pts[2];
    int n = 0;
    if (prev_arc && cur_arc)
        n = intersect_circle_circle(prev.off_centre, prev.off_radius, cur.off_centre, cur.off_radius, pts);
    else if (prev_arc)
        n = intersect_circle_line(prev.off_centre, prev.off_radius, cur.off_start, cur.off_end, pts);
    else
        n = intersect_circle_line(cur.off_centre, cur.off_radius, prev.off_start, prev.off_end, pts);
    int best = -1;
    double best_d = 0;
    for (int k = 0; k < n; ++k) {
        if (prev_arc && !point_on_arc(offset_arc(prev), pts[k]))
            continue;
        if (cur_arc && !point_on_arc(offset_arc(cur), pts[k]))
            continue;
        const double d = dist_xy(pts[k], cur.off_start);
        if (best < 0 || d < best_d) {
            best = k;
            best_d = d;
        }
    }
    if (best < 0)
        return false;
    prev.off_end.x = cur.off_start.x = pts[best].x;
    prev.off_end.y = cur.off_start.y = pts[best].y;
    return true;
}

// The offset line of a segment at the corner's side: its own line, or the
// tangent of an XY arc at that end.
void corner_line(const ContourSegment& s, bool at_end, Vec3& a, Vec3& b)
{
    if (is_xy_arc(s)) {
        const Vec3 p = at_end ? s.off_end : s.off_start;
        const Vec3& u = at_end ? s.arc.u_end : s.arc.u_start;
        a = p;
        b = {p.x - u.y, p.y + u.x, p.z};
        return;
    }
    a = s.off_start;
    b = s.off_end;
}

// Joins the previous offset end to the current offset start through the
// crossing X of their offset lines (prev_i indexes out).
void join_by_extension(std::vector<ContourSegment>& out, int prev_i, ContourSegment& cur)
{
    ContourSegment& prev = out[prev_i];
    if (distance_vec3(prev.off_end, cur.off_start) < GAP_EPS)
        return;
    Vec3 a0, a1, b0, b1;
    corner_line(prev, true, a0, a1);
    corner_line(cur, false, b0, b1);
    const LineHit hit = intersect_line_line(a0, a1, b0, b1);
    if (!hit.found) {
        // Parallel offset lines: a straight move bridges the gap.
        out.push_back(link_move(1, prev.off_end, cur.off_start, cur));
        return;
    }
    Vec3 x = hit.point;
    x.z = prev.off_end.z;
    snap_tiny(x);
    if (is_xy_arc(prev) && point_at_arc_end(offset_arc(prev), x))
        prev.off_end = x;
    if (is_xy_arc(cur)) {
        ContourArc reversed = offset_arc(cur);
        reversed.u_end = reversed.u_start;   // the test at the arc's start
        reversed.sweep = 0;
        if (point_at_arc_end(reversed, x))
            cur.off_start = x;
    }
    const Vec3 from = prev.off_end;
    if (distance_vec3(from, x) >= GAP_EPS)
        out.push_back(link_move(1, from, x, cur));
    if (distance_vec3(x, cur.off_start) >= GAP_EPS)
        out.push_back(link_move(1, x, cur.off_start, cur));
}

// Record to segment: end point and centre into machine axes, start from the
// previous move.
ContourSegment segment_of(const ContourLine& line, const Vec3& start)
{
    ContourSegment s;
    s.kind = line.kind;
    s.feed = line.feed;
    s.comp = line.comp;
    s.flag = line.flag;
    s.text = line.text;
    if (line.kind >= 3)
        return s;
    s.nci_plane = line.nci_plane;
    s.start = start;
    s.end = line.end;
    if (line.kind == 2) {
        s.end = plane_to_machine(line.end, line.nci_plane);
        s.arc.plane = line.plane;
        s.arc.direction = line.direction;
        s.arc.clockwise = line.direction == 2;
        set_arc(s.arc, start, s.end, plane_to_machine(line.centre, line.nci_plane));
    }
    s.direction = chord_direction(s.start, s.end);
    return s;
}

// Segment to record: the offset end point and centre back into the arc's plane.
ContourLine line_of(const ContourSegment& s)
{
    ContourLine l;
    l.kind = s.kind;
    l.feed = s.feed;
    l.comp = s.comp;
    l.flag = s.flag;
    l.text = s.text;
    if (s.kind >= 3)
        return l;
    l.end = s.off_end;
    if (s.kind == 2) {
        ContourArc arc = s.arc;
        set_arc(arc, s.off_start, s.off_end, s.off_centre);
        l.plane = arc.plane;
        l.nci_plane = s.nci_plane;
        l.direction = arc.direction;
        l.full_circle = std::fabs(arc.sweep - 360) <= SWEEP_EPS;
        l.end = machine_to_plane(s.off_end, s.nci_plane);
        l.centre = machine_to_plane(s.off_centre, s.nci_plane);
    }
    return l;
}

} // namespace

double contour_sweep(double a0, double a1, bool clockwise)
{
    double s = std::fmod(clockwise ? a0 - a1 : a1 - a0, 360.0);
    if (s < 0)
        s += 360;
    if (std::fabs(s) <= SWEEP_EPS)
        return 360;
    return s;
}

LineHit intersect_line_line(const Vec3& p0, const Vec3& p1, const Vec3& q0, const Vec3& q1)
{
    LineHit hit;
    const double den = (q1.y - q0.y) * (p1.x - p0.x) - (q1.x - q0.x) * (p1.y - p0.y);
    if (std::fabs(den) < GEO_EPS)
        return hit;
    double t = ((q1.y - q0.y) * (q0.x - p0.x) - (q1.x - q0.x) * (q0.y - p0.y)) / den;
    double u = ((p1.y - p0.y) * (q0.x - p0.x) - (p1.x - p0.x) * (q0.y - p0.y)) / den;
    if (std::fabs(t) < GEO_EPS)
        t = 0;
    if (std::fabs(u) < GEO_EPS)
        u = 0;
    hit.found = true;
    hit.point = {p0.x + t * (p1.x - p0.x), p0.y + t * (p1.y - p0.y), p0.z + t * (p1.z - p0.z)};
    hit.within = t >= 0 && t <= 1 && u >= 0 && u <= 1;
    return hit;
}

int intersect_circle_circle(const Vec3& c1, double r1, const Vec3& c2, double r2, Vec3 points[2])
{
    const double dx = c2.x - c1.x, dy = c2.y - c1.y;
    const double d = std::hypot(dx, dy);
    // Concentric circles meet nowhere or everywhere: no single point to join at.
    if (d < GEO_EPS || d > r1 + r2 || std::fabs(r1 - r2) > d)
        return 0;
    const double a = (r1 * r1 - r2 * r2 + d * d) / (2 * d);
    const double px = c1.x + a * dx / d, py = c1.y + a * dy / d;
    // Touching circles may leave a tiny negative under the root.
    const double h = std::sqrt(std::max(0.0, r1 * r1 - a * a)) / d;
    points[0] = {px - h * dy, py + h * dx, c1.z};
    points[1] = {px + h * dy, py - h * dx, c1.z};
    return 2;
}

int intersect_circle_line(const Vec3& c, double r, const Vec3& p0, const Vec3& p1, Vec3 points[2])
{
    points[0] = points[1] = {};
    const double dx = p1.x - p0.x, dy = p1.y - p0.y;
    const double fx = p0.x - c.x, fy = p0.y - c.y;
    const double A = dx * dx + dy * dy;
    const double B = 2 * (fx * dx + fy * dy);
    const double C = fx * fx + fy * fy - r * r;
    const double disc = B * B - 4 * A * C;
    if (std::fabs(A) < GEO_EPS || disc <= -GEO_EPS)
        return 0;
    if (std::fabs(disc) < GEO_EPS) {
        const double t = -B / (2 * A);
        points[0] = {p0.x + t * dx, p0.y + t * dy, p0.z};
        return 1;
    }
    const double root = std::sqrt(disc);
    const double t0 = (-B + root) / (2 * A), t1 = (-B - root) / (2 * A);
    points[0] = {p0.x + t0 * dx, p0.y + t0 * dy, p0.z};
    points[1] = {p0.x + t1 * dx, p0.y + t1 * dy, p0.z};
    return 2;
}

bool point_at_arc_end(const ContourArc& arc, const Vec3& p) { return std::fabs(sweep_to(arc, p) - arc.sweep) <= SWEEP_EPS; }

bool point_on_arc(const ContourArc& arc, const Vec3& p) { return sweep_to(arc, p) <= arc.sweep + SWEEP_EPS; }

bool compensate_contour(Compensator& c, std::vector<std::wstring>& messages)
{
    if (c.segments.empty()) {
        messages.push_back(MSG_NO_SEGMENTS);
        return false;
    }
    const double R = c.radius;
    std::vector<ContourSegment> out;
    out.reserve(c.segments.size() * 2);
    bool stopped = false;
    auto problem = [&](const wchar_t* message) {
        messages.push_back(message);
        if (c.stop_on_error)
            stopped = true;
        else
            out.push_back(error_segment(message));
    };

    int side = COMP_OFF;
    for (size_t i = 0; i < c.segments.size() && !stopped; ++i) {
        const ContourSegment& in = c.segments[i];
        if (in.kind >= 3) {
            out.push_back(in);
            continue;
        }
        ContourSegment cur = in;
        cur.off_centre = in.arc.centre;
        cur.off_radius = in.arc.radius;
        int state = c.states[i];
        const int prev_i = last_motion(out);
        // A switch-off while compensation is off moves nothing.
        if (state == COMP_SWITCH_OFF && side == COMP_OFF)
            state = COMP_OFF;

        Vec3 ns, ne;
        if (state == COMP_ON_LEFT || state == COMP_ON_RIGHT) {
            // Lead-in: from the programmed point onto the next segment's offset start.
            side = state;
            const int next = next_motion(c.segments, i);
            if (next >= 0) {
                Vec3 unused;
                segment_normals(c.segments[next], side, ne, unused);
            }
        } else if (state == COMP_SWITCH_OFF) {
            // Lead-out: from where the offset path left off back to the programmed end.
            if (prev_i >= 0)
                ns = out[prev_i].n_end;
        } else if (state == COMP_LEFT || state == COMP_RIGHT) {
            segment_normals(in, side, ns, ne);
        }

        if (state != COMP_OFF && is_xy_arc(in)) {
            const bool outward = (side == COMP_ON_LEFT && in.arc.direction == 2) ||
                                 (side == COMP_ON_RIGHT && in.arc.direction == 3);
            const double r = outward ? in.arc.radius + R : in.arc.radius - R;
            segment_normals(in, side, ns, ne);
            if (r < GEO_EPS) {
                // The cutter cannot follow the arc: its centre goes to the arc's centre.
                problem(MSG_INNER_ARC);
                if (stopped)
                    break;
                cur.kind = 1;
                cur.off_start = {in.arc.centre.x, in.arc.centre.y, in.start.z};
                cur.off_end = {in.arc.centre.x, in.arc.centre.y, in.end.z};
                ns = ne = {};
            } else {
                cur.off_radius = r;
                cur.off_start = plus_scaled(in.arc.centre, r, in.arc.u_start);
                cur.off_start.z = in.start.z;
                cur.off_end = plus_scaled(in.arc.centre, r, in.arc.u_end);
                cur.off_end.z = in.end.z;
            }
        } else if (in.kind == 2) {
            // An arc of another plane moves as a whole with its chord's normal.
            const Vec3 shift = state == COMP_SWITCH_OFF ? ns : ne;
            cur.off_start = plus_scaled(in.start, R, shift);
            cur.off_end = plus_scaled(in.end, R, shift);
            cur.off_centre = plus_scaled(in.arc.centre, R, shift);
        } else {
            cur.off_start = plus_scaled(in.start, R, ns);
            cur.off_end = plus_scaled(in.end, R, ne);
            // A lead-out leaves from wherever the offset path ended.
            if (state == COMP_SWITCH_OFF && prev_i >= 0)
                cur.off_start = out[prev_i].off_end;
        }
        cur.n_start = ns;
        cur.n_end = ne;

        const bool continuing = state == COMP_LEFT || state == COMP_RIGHT;
        if (continuing && prev_i >= 0 && !is_zero_xy(out[prev_i].n_end) && !is_zero_xy(ns)) {
            if (cutter_hits_next(out[prev_i], cur, R)) {
                problem(MSG_NEXT_SEGMENT);
                if (stopped)
                    break;
            }
            const Vec3& pn = out[prev_i].n_end;
            double angle = (std::atan2(pn.y, pn.x) - std::atan2(ns.y, ns.x)) * RAD_TO_DEG;
            if (angle > 180)
                angle -= 360;
            else if (angle <= -180)
                angle += 360;
            if (std::fabs(angle) < CORNER_EPS)
                angle = 0;
            if (angle != 0) {
                // A reversal is outer on either side; otherwise the turn's sign against the side tells.
                const bool reversal = std::fabs(angle) > 180 - CORNER_EPS;
                const bool outer = reversal || (angle > 0 && side == COMP_ON_LEFT) ||
                                   (angle < 0 && side == COMP_ON_RIGHT);
                bool joined = false;
                if (!is_xy_arc(out[prev_i]) && !is_xy_arc(cur)) {
                    ContourSegment& prev = out[prev_i];
                    if (!outer) {
                        const LineHit p = intersect_line_line(prev.off_start, prev.off_end, cur.off_start, cur.off_end);
                        if (p.found && (dist_xy(p.point, cur.off_start) > dist_xy(cur.off_end, cur.off_start) ||
                                        dist_xy(p.point, prev.off_end) > dist_xy(prev.off_start, prev.off_end))) {
                            problem(MSG_INNER_CORNER);
                            if (stopped)
                                break;
                        }
                    }
                    ContourSegment& p2 = out[prev_i];
                    const LineHit x = intersect_line_line(p2.off_start, p2.off_end, cur.off_start, cur.off_end);
                    if (x.found && x.within) {
                        p2.off_end.x = cur.off_start.x = x.point.x;
                        p2.off_end.y = cur.off_start.y = x.point.y;
                        joined = true;
                    }
                } else if (!outer) {
                    joined = trim_arc_corner(out[prev_i], cur);
                }
                if (!joined) {
                    if (outer && (!c.sharp_corners || reversal)) {
                        const bool clockwise = side == COMP_ON_LEFT;
                        out.push_back(corner_arc(out[prev_i].off_end, cur.off_start, in.start, clockwise, cur));
                    } else {
                        join_by_extension(out, prev_i, cur);
                    }
                }
            }
        }

        // Whatever is left open (a collapsed arc, an offset arc after a straight
        // stretch, parallel lines) is bridged straight, so the path never jumps.
        const int last = last_motion(out);
        if (last >= 0 && distance_vec3(out[last].off_end, cur.off_start) >= GAP_EPS)
            out.push_back(link_move(cur.kind == 0 ? 0 : 1, out[last].off_end, cur.off_start, cur));

        snap_tiny(cur.off_start);
        snap_tiny(cur.off_end);
        snap_tiny(cur.off_centre);
        if (state == COMP_SWITCH_OFF)
            side = COMP_OFF;
        out.push_back(std::move(cur));
    }
    if (stopped)
        return false;
    for (ContourSegment& s : out) {
        snap_tiny(s.off_start);
        snap_tiny(s.off_end);
        snap_tiny(s.off_centre);
    }
    c.segments = std::move(out);
    return true;
}

bool compensate_lines(std::vector<ContourLine>& lines, double radius, bool sharp_corners,
                      std::vector<std::wstring>* messages)
{
    Compensator c;
    c.radius = radius;
    c.sharp_corners = sharp_corners;
    c.stop_on_error = false;
    int pending = COMP_OFF;
    bool have_start = false;
    Vec3 start;
    for (const ContourLine& line : lines) {
        if (line.comp == 41)
            pending = COMP_ON_LEFT;
        else if (line.comp == 42)
            pending = COMP_ON_RIGHT;
        else if (line.comp == 40 || line.comp == 140)
            pending = COMP_SWITCH_OFF;
        // A move starts where the previous move ended; text lines do not move.
        const Vec3 from = have_start ? start : (line.kind == 2 ? plane_to_machine(line.end, line.nci_plane) : line.end);
        ContourSegment s = segment_of(line, from);
        if (s.kind < 3) {
            start = s.end;
            have_start = true;
        }
        c.segments.push_back(std::move(s));
        c.states.push_back(pending);
        if (pending == COMP_ON_LEFT)
            pending = COMP_LEFT;
        else if (pending == COMP_ON_RIGHT)
            pending = COMP_RIGHT;
        else if (pending == COMP_SWITCH_OFF)
            pending = COMP_OFF;
    }
    lines.clear();
    std::vector<std::wstring> local;
    compensate_contour(c, messages ? *messages : local);
    for (const ContourSegment& s : c.segments)
        lines.push_back(line_of(s));
    return true;
}

namespace {

// One record of the block as read.
struct BlockRecord {
    std::wstring code_text, data;
};

// Reads a move or arc record; false for a malformed one.
bool read_motion(int code, const std::wstring& data, ContourLine& line)
{
    NciScan s(data);
    double feed = 0;
    if (code <= 1) {
        line.kind = static_cast<uint32_t>(code);
        s.h(line.comp).d(line.end.x).d(line.end.y).d(line.end.z).d(feed).h(line.flag);
        line.feed = feed;
        return s.count() == 6;
    }
    int16_t plane = 0;
    line.kind = 2;
    line.direction = static_cast<uint32_t>(code);
    s.h(plane).h(line.comp).d(line.end.x).d(line.end.y).d(line.centre.x).d(line.centre.y).d(line.end.z).d(feed).h(
        line.flag);
    line.feed = feed;
    line.nci_plane = plane;
    line.plane = arc_plane_of(plane);
    line.centre.z = line.end.z;
    return s.count() == 9;
}

void write_line(std::wostream& os, const ContourLine& l, uint32_t error_code)
{
    switch (l.kind) {
    case 0:
    case 1:
        os << l.kind << std::endl;
        os << 0 << L' ' << l.end.x << L' ' << l.end.y << L' ' << l.end.z << L' ' << l.feed << L' ' << l.flag
           << std::endl;
        break;
    case 2:
        os << (l.direction == 2 ? 2 : 3) << std::endl;
        os << l.nci_plane << L' ' << 0 << L' ' << l.end.x << L' ' << l.end.y << L' ' << l.centre.x << L' '
           << l.centre.y << L' ' << l.end.z << L' ' << l.feed << L' ' << l.flag << L' ' << (l.full_circle ? 1 : 0)
           << std::endl;
        break;
    case 3:
        os << l.text << std::endl;
        break;
    default:
        // Without an error code the problems stay in the log: a code of 0 would read as a move.
        if (error_code != 0)
            os << static_cast<long>(error_code) << std::endl << l.text << std::endl;
        break;
    }
}

} // namespace

void cutcomp_block(std::wstringstream& block, double radius, bool sharp_corners, uint32_t error_code)
{
    if (!(radius > 0) || !std::isfinite(radius)) {
        log_cutcomp("cutcomp_block", format_wstring(L"Cutter radius %g: contour left as programmed", radius));
        return;
    }
    block.seekg(0);
    std::vector<BlockRecord> records;
    std::vector<ContourLine> lines;
    std::wstring code_text, data;
    int malformed = -1;
    while (std::getline(block, code_text)) {
        if (!std::getline(block, data))
            break;
        const int code = wstring_to_int(code_text);
        records.push_back({code_text, data});
        if (code >= 0 && code <= 3) {
            ContourLine line;
            if (!read_motion(code, data, line) && malformed < 0)
                malformed = static_cast<int>(records.size() - 1);
            lines.push_back(std::move(line));
        } else {
            ContourLine text;
            text.kind = 3;
            text.text = std::to_wstring(code);
            lines.push_back(text);
            text.text = data;
            lines.push_back(std::move(text));
        }
    }
    block.str(std::wstring());
    block.clear();
    block.imbue(std::locale::classic());
    // Offsets must survive the trip through text: more digits than the default 6.
    if (block.precision() < 15)
        block.precision(15);

    if (malformed >= 0) {
        // Half a contour offset is worse than none: the block stays as programmed.
        const std::wstring message = format_wstring(L"Contour not compensated, move not readable: %s %s",
                                                    records[malformed].code_text, records[malformed].data);
        log_cutcomp("cutcomp_block", message);
        for (size_t k = 0; k < records.size(); ++k) {
            if (static_cast<int>(k) == malformed && error_code != 0)
                block << static_cast<long>(error_code) << std::endl << message << std::endl;
            block << records[k].code_text << std::endl << records[k].data << std::endl;
        }
        return;
    }

    std::vector<std::wstring> messages;
    compensate_lines(lines, radius, sharp_corners, &messages);
    for (const std::wstring& m : messages)
        log_cutcomp("cutcomp_block", m);
    for (const ContourLine& l : lines)
        write_line(block, l, error_code);
    block.seekg(0);
}
