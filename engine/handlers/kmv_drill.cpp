// kmv_drill.cpp - drill cycles (see kmv_drill.h).
//
// A hole comes as its point and a second point on its drill axis (the top), in
// the operation's plane coordinates. The axis, taken into the world, gives the
// tool vector to solve; a hole whose axis leaves the operation's tool axis makes
// the block a five-axis drill block (drl5x). The points go out in machine terms
// the way the operation's moves do (transform_block_point), so a canned cycle and
// the moves around it agree. A cycle outside the setup's DRILLRAPIDFEED range is
// written as motion (drl_expand) unless the setup keeps it canned (NOTINTOP,
// check_keep_canned).
//
// A hole whose angles differ from those in force is written after a positioning
// record (the header group under -1000 with its angle record, then the rapid to
// its top point). The run holds back the rapid between two holes so that it goes
// out after that positioning, at the next hole's angles.
//
// Module-wide state: the frame of the last 100 record read (its own cycle frame,
// written back with the cycle) and the rapid the run holds back.
#include "engine/kmv_drill.h"

#include "engine/kmv_angles.h"
#include "engine/kmv_coor.h"
#include "engine/kmv_g0123.h"
#include "engine/kmv_log.h"
#include "engine/kmv_matrix.h"
#include "engine/kmv_polar.h"
#include "engine/kmv_scan.h"
#include "engine/kmv_third.h"

#include <algorithm>
#include <cmath>

namespace {

Mat3 cycle_frame = identity_matrix;
HeldRapid held_rapid;

// A hole's axis this far (radians) from the operation's tool axis is a five-axis hole.
constexpr double FIVE_AXIS_ANGLE = MATRIX_EPS;
// Points closer than this to the polar centre have no direction of their own.
constexpr double POLAR_CENTRE_EPS = 1e-4;

void log_drill(const char* function, const std::wstring& message) { log_write("kmv_drill", function, message); }

Vec3 row_of(const Mat3& m, int i) { return Vec3{m[3 * i], m[3 * i + 1], m[3 * i + 2]}; }

// The toolpath type of the block's operation: the kinds the drill rules test (28, 64, above 10).
int block_kind(const NciBlock& b) { return b.rec1016.toolpath_type; }

bool outside_range(int cycle)
{
    const SetupRecord& s = current_setup;
    return cycle < s.drillrapidfeed_low || cycle >= s.drillrapidfeed_high;
}

// The operation's tool axis in the world.
Vec3 plane_axis(const NciBlock& b)
{
    Vec3 z;
    unit_vec3(row_of(b.plane_matrix, 2), z);
    return z;
}

// The hole's axis, hole to top, in the world (zero for a hole without length).
Vec3 world_axis(const NciBlock& b)
{
    Vec3 d, w, u;
    sub_vec3(b.drl_top, b.drl_point, d);
    mat3t_mul_vec3(d, b.plane_matrix, w);
    unit_vec3(w, u);
    return u;
}

// Marks the block five-axis when the hole's axis leaves the operation's tool
// axis; a hole without length keeps the operation's axis (with a log line).
Vec3 hole_axis(NciBlock& b, const char* function)
{
    Vec3 axis = world_axis(b);
    const Vec3 z = plane_axis(b);
    if (length_vec3(axis) < 0.5) {
        log_drill(function, format_wstring(L"hole (%g,%g,%g): top and point coincide, the tool axis of the plane is taken",
                                           b.drl_point.x, b.drl_point.y, b.drl_point.z));
        axis = z;
    }
    b.drl5x = dot_vec3(axis, z) < std::cos(FIVE_AXIS_ANGLE) ? 1 : 0;
    return axis;
}

// The AXIS_* bits analyse_angles reads, as make_setup derives them.
int axis_class()
{
    const SetupRecord& s = current_setup;
    int cls = 0;
    if (s.present[1] && (s.limit_min[1] < s.limit_max[1] || s.limit_misc[1] != 0)) {
        const double span = std::max(0.0, s.limit_max[1] - s.limit_min[1]);
        cls |= AXIS_RESTRICT;
        if (span < 360)
            cls |= AXIS_TIGHT;
    }
    return cls;
}

// The run's bits of an analysis result (third_axis reports as analyse_angles):
// a fatal analysis is a machine error, a stop at a limit a limit error.
int analysed_bits(int r)
{
    if (r & ANALYSE_FATAL)
        return RESULT_MACHINE;
    if (r & ANALYSE_LIMIT)
        return RESULT_LIMIT;
    return 0;
}

// Solves the block's angles for tool (world). solver: set when the plain
// solver was used (flags then hold its warning mask). Returns the run's bits.
int solve_hole(NciBlock& b, Vec3& tool, int path, int solve_class, uint32_t& flags, bool& solver)
{
    flags = 0;
    solver = false;
    uint32_t cls = static_cast<uint32_t>(axis_class());
    if (g.set_mode & 0x10000)
        return static_cast<int>(third_as_setup(b, tool, b.angles, cls) & 0x3000);
    if (current_setup.third_indices != 0)
        return analysed_bits(third_axis(b, tool, b.angles, static_cast<uint32_t>(path), cls, b.drl_point));
    AngleSolution sol;
    sol.third = b.angles.third;
    const Vec3 none;
    sol.error_state = solve_angles(sol, tool, none, static_cast<uint32_t>(solve_class));
    flags = sol.error_state;
    solver = true;
    uint32_t warnings = 0;
    const int r = analyse_angles(b.angles, sol, tool, static_cast<int>(cls), warnings, 0);
    note_angle_limits(r, warnings);
    // One warning is one limit: the report adds both counters.
    g.limits += static_cast<int>(warnings);
    return analysed_bits(r);
}

int motion_class(const NciBlock& b) { return rotary_motion_mask(b.angles.tilt, b.angles.rotate, b.angles.third); }

// Counts one hole off; the block's more-holes byte (lathe output counts first).
void count_hole(NciBlock& b, int& holes, bool strictly_positive)
{
    if (g.lathe_output)
        --holes;
    b.more_headers = (strictly_positive ? holes > 0 : holes >= 1) ? 1 : 0;
    if (!g.lathe_output)
        --holes;
}

void write_80(NciOut& out)
{
    out.put_bytes("80\r\n\r\n", 6);
    out.end_record();
    g.cycle_closed = 1;
}

// The header group before a hole, at the hole's machine point; its angles are
// then in force.
void write_header(NciOut& out, int code, NciBlock& b, int path, const Vec3& machine, const Vec3& part,
                  const Vec3& tool)
{
    Vec3 point = machine, alt = part, dir, side, surf, t = tool;
    write_output_records(out, code, b, point, alt, path, 0, dir, side, t, surf, 0);
    angles_in_force(b);
}

// The header group (code 0: none) and the rapid held before a hole: the header
// at the rapid's point when one is held, else at `machine`.
void position_hole(NciOut& out, int code, NciBlock& b, int path, const Vec3& machine, const Vec3& part,
                   const Vec3& tool)
{
    if (write_held_rapid(code)) {
        if (code != 0)
            angles_in_force(b);
        return;
    }
    if (code != 0)
        write_header(out, code, b, path, machine, part, tool);
}

void write_angles(NciOut& out, NciBlock& b, int path)
{
    double a[5] = {b.angles.tilt, b.angles.rotate, b.angles.third, b.angles.deviation, b.angles.axis_angle};
    write_angles_record(out, a, path & 0xFF, b.rotation, 0, b.angle_ints[0], b.angle_ints[1]);
}

// The hole and top point in machine terms (part: their plane-frame points), as
// the operation's moves go out.
void output_points(const NciBlock& b, int path, Vec3& hole, Vec3& top, Vec3& hole_part, Vec3& top_part)
{
    if (path & PATH_AXISUB) {
        // Wrapped about the rotary axis of the substitution.
        const int code = b.tool_change.axis_type;
        const double diameter = b.tool_change.r17;
        Vec3 n;
        double r = 0;
        Vec3 hw, tw;
        mat3t_mul_vec3(b.drl_point, b.plane_matrix, hw);
        mat3t_mul_vec3(b.drl_top, b.plane_matrix, tw);
        wrap_point(hw, code, diameter, hole_part, n, r);
        wrap_point(tw, code, diameter, top_part, n, r);
        Vec3 in = hole_part;
        mchn_to_glbl(hole, in, b.angles.tilt, b.angles.rotate, b.angles.third, 0);
        in = top_part;
        mchn_to_glbl(top, in, b.angles.tilt, b.angles.rotate, b.angles.third, 0);
        return;
    }
    transform_block_point(b.drl_point, b, path, hole_part, hole);
    transform_block_point(b.drl_top, b, path, top_part, top);
    if ((path & PATH_PLANE) && b.mirrored && !(b.flag_word & 0xF)) {
        hole.x = -hole.x;
        top.x = -top.x;
    }
}

// Plane output: a five-axis hole goes out in a frame of its own axis (the
// plane's own when the axes agree), the block matrices rebuilt for its angles;
// the next hole along the plane's axis gets the plane's matrices back.
void hole_plane_frame(NciBlock& b, const Vec3& tool, int path)
{
    if (!(path & PATH_PLANE) || (b.flag_word & 0xF))
        return;
    if (!b.drl5x && !b.drl_frame_own)
        return;
    Mat3 m = b.plane_matrix;
    if (b.drl5x && dot_vec3(tool, plane_axis(b)) < std::cos(FIVE_AXIS_ANGLE)) {
        Vec3 axis = tool;
        drl_matrix(m, axis);
    }
    calc_matrices(b, m, static_cast<uint32_t>(path), (current_setup.mode & MODE_TOPREPOS) ? 1 : 0, 1);
    b.drl_frame_own = b.drl5x;
}

// The cycle as canned records (DRILLPOINTS, then 81) or as motion along the axis.
void write_cycle(NciOut& out, NciBlock& b, const Vec3& hole, const Vec3& top, double length, bool canned)
{
    if (canned) {
        write_drillpoints(out, b, hole, top, length);
        Vec3 h = hole, t = top;
        write_nci_81(out, b, h, t);
        g.cycle_closed = 0;
        return;
    }
    if (!g.cycle_closed)
        write_80(out);
    Vec3 axis, d;
    sub_vec3(hole, top, d);
    unit_vec3(d, axis);
    const Vec3 angles{b.angles.tilt, b.angles.rotate, b.angles.third};
    write_drill_move(out, b, top, hole, length, b, b.drl5x, axis, angles);
}

// Reads an 81 line into the block; returns the number of fields read.
int read_81(NciBlock& b, const std::wstring& data, int items)
{
    int16_t cycle = 0, f0 = 0, f1 = 0;
    Vec3 p, t;
    double prm[10];
    std::copy(b.drl_param, b.drl_param + 10, prm);
    double last = b.drl_last;
    NciScan s(data);
    s.h(cycle).d(p.x).d(p.y).d(p.z).ds(prm, 10).d(t.x).d(t.y).d(t.z).h(f0).h(f1);
    if (items > DRILL_81_SHORT_ITEMS)
        s.d(last);
    const int n = s.count();
    if (n < items)
        return n;
    b.drl_cycle = cycle;
    b.drl_point = p;
    b.drl_top = t;
    std::copy(prm, prm + 10, b.drl_param);
    b.drl_flags[0] = f0;
    b.drl_flags[1] = f1;
    b.drl_last = last;
    return n;
}

// Reads a 100 line into `into` (the frame into cycle_frame); feed_to_block: the
// feed field goes to the cycle's feed only when it is not 0.
int read_100(NciBlock& into, const std::wstring& data, int items, bool feed_only_when_set)
{
    int32_t lead = 0;
    int16_t f0 = 0, f1 = 0;
    Vec3 p, t;
    double p6 = 0, p7 = 0, p0 = 0, feed = 0, p8 = 0, last = into.drl_last;
    Mat3 frame;
    NciScan s(data);
    s.i(lead).d(p.x).d(p.y).d(p.z).d(p6).d(p7).d(p0).d(feed).d(t.x).d(t.y).d(t.z).h(f0).h(f1).d(p8).ds(frame.m, 9);
    if (items > DRILL_100_SHORT_ITEMS)
        s.d(last);
    const int n = s.count();
    if (n < items)
        return n;
    into.drl_point = p;
    into.drl_top = t;
    // Only what the record gives: nothing of an earlier cycle stays behind.
    const double kept_feed = into.drl_param[1];
    std::fill(into.drl_param, into.drl_param + 10, 0.0);
    into.drl_param[6] = p6;
    into.drl_param[7] = p7;
    into.drl_param[0] = p0;
    into.drl_param[1] = !feed_only_when_set || feed != 0 ? feed : kept_feed;
    into.drl_param[8] = p8;
    into.drl_flags[0] = f0;
    into.drl_flags[1] = f1;
    into.drl_last = last;
    normalize_matrix_rows(frame);
    cycle_frame = frame;
    return n;
}

// Hole and top of a polar drill path in output terms: the polar plane (radius,
// 0, z) on a plane-mapped operation, else machine coordinates.
void polar_points(const NciBlock& b, int path, Vec3& hole, Vec3& top)
{
    const SetupRecord& s = current_setup;
    if (path & PATH_PLANE) {
        if (s.polardrilladjust == 0) {
            mat3_mul_vec3(b.drl_point, s.base_matrix, hole);
            mat3_mul_vec3(b.drl_top, s.base_matrix, top);
            return;
        }
        Vec3 dir, centre;
        get_polar_dir_cntr(b, dir, centre);
        const double sign = s.polardrilladjust < 0 ? -1 : 1;
        hole = Vec3{sign * std::hypot(b.drl_point.x - centre.x, b.drl_point.y - centre.y), 0, b.drl_point.z};
        top = Vec3{sign * std::hypot(b.drl_top.x - centre.x, b.drl_top.y - centre.y), 0, b.drl_top.z};
        return;
    }
    Vec3 hw, tw;
    block_local_to_world(b.drl_point, b, hw);
    block_local_to_world(b.drl_top, b, tw);
    if ((s.trans_flags & 0x1000) && (s.trans_flags & 0x20000)) {
        hole = hw;
        top = tw;
        return;
    }
    // On the machine's own setup at the third angle, not on the turned copy.
    SetupRecord unturned;
    unturned_working_setup(unturned);
    polar_machine_position(hole, hw, b.angles.tilt, b.angles.rotate, b.angles.third, &unturned);
    polar_machine_position(top, tw, b.angles.tilt, b.angles.rotate, b.angles.third, &unturned);
}

// The header group when one is due, else the angle record.
void header_or_angles(NciOut& out, int code, NciBlock& b, int path, const Vec3& machine, const Vec3& part)
{
    if (code != 0)
        write_header(out, code, b, path, machine, part, plane_axis(b));
    else
        write_angles(out, b, path);
}

} // namespace

// ---------------------------------------------------------------------------
// Shared steps
// ---------------------------------------------------------------------------

void write_82(NciOut& out, const NciBlock& b)
{
    out.put_bytes("82\r\n", 4);
    for (int i = 0; i < 10; ++i) {
        if (i)
            out.blank();
        out.put_g(b.drl_82[i], 9);
    }
    out.line_end();
    out.end_record();
}

void hold_drill_rapid(HeldRapid write) { held_rapid = std::move(write); }

bool write_held_rapid(int out_code)
{
    if (!held_rapid)
        return false;
    HeldRapid write = std::move(held_rapid);
    held_rapid = nullptr;
    write(out_code);
    return true;
}

void angles_in_force(const NciBlock& b)
{
    g.prev_angle.tilt = b.angles.tilt;
    g.prev_angle.rotate = b.angles.rotate;
    if (current_setup.present[2])
        g.prev_angle.third = b.angles.third;
}

void check_keep_canned(NciBlock& b, uint32_t solver_flags, const Vec3& tool)
{
    const SetupRecord& s = current_setup;
    if (g.lathe_output) {
        if (s.drillrapidfeed_notintop && (solver_flags & 1)) {
            b.drl_keep_canned = 1;
            b.flag_word |= 0x10;
        } else if (s.drillrapidfeed_notintop && std::fabs(tool.x) < 1e-6) {
            b.drl_keep_canned = 1;
            b.flag_word |= 0x40;
        } else {
            b.drl_keep_canned = 0;
            b.flag_word &= ~0x50;
        }
        return;
    }
    if (!s.drillrapidfeed_notintop)
        return;
    const bool tilted = length_vec3(s.direction[0]) > 1e-4 && std::fabs(b.angles.tilt) > 1e-4;
    const bool turned = length_vec3(s.direction[1]) > 1e-4 && std::fabs(b.angles.rotate) > 1e-4;
    b.drl_keep_canned = tilted || turned ? 0 : 1;
}

void add_cycle_totals(NciBlock b, double axis_length)
{
    const double* p = b.drl_param;
    const double d = p[6] - p[8];
    double feed_length = axis_length - d;
    const double peck = p[2], feed = p[1];
    int pecks = 0;
    if ((b.drl_cycle == 1 || b.drl_cycle == 2) && peck > 0) {
        const double n = feed_length / peck + 0.99;
        pecks = n > 0 && n < 1e9 ? static_cast<int>(n) : 0;
    }
    double rapid_length = pecks * peck + d + axis_length;
    double time = feed > 0 ? feed_length / feed : 0;
    if (block_kind(b) == 64) {
        feed_length += p[7];
        rapid_length -= p[7];
        const double s = b.spindle_speed, s2 = b.max_speed;
        if (s >= 0 && feed < 0)
            time = s * feed != 0 ? -(feed_length / (s * feed)) : 0;
        else if (s < 0 && feed != 0)
            time = s2 * feed != 0 ? -(feed_length / (s2 * feed)) : 0;
    }
    const double rate = current_setup.rapid_feed;
    g.drill_feed_length += feed_length;
    g.drill_feed_time += time;
    g.drill_rapid_length += rapid_length;
    g.drill_rapid_time += rate > 0 ? rapid_length / rate : 0;
}

void write_drillpoints(NciOut& out, NciBlock b, Vec3 hole, Vec3 top, double axis_length)
{
    if (g.drillpoints == 0)
        return;
    const double c = b.drl_param[6] - b.drl_param[8];
    const double bb = b.drl_param[7] - b.drl_param[8];
    Vec3 d, u;
    sub_vec3(hole, top, d);
    unit_vec3(d, u);
    Vec3 q1{top.x + c * u.x, top.y + c * u.y, top.z + c * u.z};
    Vec3 q2{top.x + (c - bb) * u.x, top.y + (c - bb) * u.y, top.z + (c - bb) * u.z};
    round_output_vec3(hole);
    round_output_vec3(top);
    round_output_vec3(q1);
    round_output_vec3(q2);
    const bool all = g.drillpoints < 0;
    out.code_line(all ? -g.drillpoints : g.drillpoints);
    auto put = [&](const Vec3& v, bool first) {
        if (!first)
            out.put_bytes("   ", 3);
        out.put_g(v.x, 9);
        out.blank();
        out.put_g(v.y, 9);
        out.blank();
        out.put_g(v.z, 9);
    };
    if (all) {
        put(hole, true);
        put(q1, false);
        put(q2, false);
        put(top, false);
    } else {
        put(q1, true);
        put(q2, false);
        put(top, false);
        double v[3] = {axis_length - c, bb, c};
        for (double& x : v)
            if (std::fabs(x) < 1e-7)
                x = 0;
        put(Vec3{v[0], v[1], v[2]}, false);
    }
    out.line_end();
    out.end_record();
}

void polar_drill_dir(NciBlock& b, const Vec3& hole)
{
    Vec3 dir, centre;
    get_polar_dir_cntr(b, dir, centre);
    double rotate = g.prev_angle.rotate;
    if (std::hypot(hole.x - centre.x, hole.y - centre.y) > POLAR_CENTRE_EPS) {
        Vec3 world;
        block_local_to_world(hole, b, world);
        AxisAngles a;
        if (polar_point_angles(world, plane_axis(b), a) == 0)
            rotate = a.rotate;
        g.prev_angle.rotate = rotate;
    }
    b.angles.rotate = rotate;
}

void make_g81(NciOut& out, int code, int kind, NciBlock& b, Vec3 tool, int path, int angle_class)
{
    const double length = distance_vec3(b.drl_top, b.drl_point);
    if (kind != 0)
        add_cycle_totals(b, length);
    if (!current_setup.tool_at_zero) {
        const double a[3] = {b.angles.tilt, b.angles.rotate, b.angles.third};
        tool_vector_from_angles(tool, a);
    }
    // A cycle written as motion ends the canned cycle still open before it.
    if (kind == 100 || (b.drl_expand && b.drl_prev_keep && !b.drl_keep_canned) ||
        (kind != 0 && b.drl_expand && !b.drl_keep_canned && !g.cycle_closed))
        write_80(out);
    if (b.drl_expand && !b.drl_keep_canned)
        g.cycle_closed = 1;

    hole_plane_frame(b, tool, path);
    Vec3 hole, top, hole_part, top_part;
    output_points(b, path, hole, top, hole_part, top_part);
    extend_minmax_second(hole, top);
    // Any axis that turns from the angles in force turns with the tool out of the part.
    const bool repositioned = angle_class != 0;

    auto rapid_to = [&](Vec3 p) {
        if (block_kind(b) == 28) {
            Vec3 alt = p, angles{b.angles.tilt, b.angles.rotate, b.angles.third}, t = tool;
            write_nci_11(out, p, alt, angles, -2, 0, 0, t, 0, b.op_matrix);
        } else {
            write_nci_rapid_retract(out, p);
        }
    };
    if (kind == 0) {
        const int header = code != 0 ? code : (!(path & PATH_PLANE) && angle_class != 0 ? -1000 : 0);
        position_hole(out, header, b, path, hole, hole_part, tool);
        rapid_to(hole);
        return;
    }
    position_hole(out, code != 0 ? code : (repositioned ? -1000 : 0), b, path, top, top_part, tool);
    if (kind == 100 || repositioned)
        rapid_to(top);
    write_82(out, b);
    write_cycle(out, b, hole, top, length, !b.drl_expand || b.drl_keep_canned);
}

void make_g100(NciOut& out, NciBlock& b, Vec3 tool, int path)
{
    const double length = distance_vec3(b.drl_top, b.drl_point);
    add_cycle_totals(b, length);
    if (!current_setup.tool_at_zero) {
        const double a[3] = {b.angles.tilt, b.angles.rotate, b.angles.third};
        tool_vector_from_angles(tool, a);
    }
    hole_plane_frame(b, tool, path);
    write_held_rapid(0);
    Vec3 hole, top, hole_part, top_part;
    output_points(b, path, hole, top, hole_part, top_part);
    extend_minmax_second(hole, top);
    if (!b.drl_expand || b.drl_keep_canned) {
        write_drillpoints(out, b, hole, top, length);
        Mat3 frame = cycle_frame;
        write_nci_100(out, b, hole, top, frame);
        g.cycle_closed = 0;
        return;
    }
    write_cycle(out, b, hole, top, length, false);
}

// ---------------------------------------------------------------------------
// Record 81
// ---------------------------------------------------------------------------

int make_drl_81(NciOut& out, int code, NciBlock& b, const std::wstring& data, int path, int& holes)
{
    if (read_81(b, data, DRILL_81_ITEMS) < DRILL_81_ITEMS)
        return RESULT_MACHINE;
    Vec3 axis = hole_axis(b, "make_drl_81");
    Vec3 hw, tw;
    block_local_to_world(b.drl_point, b, hw);
    block_local_to_world(b.drl_top, b, tw);
    extend_minmax_first(hw, tw);
    if (outside_range(b.drl_cycle) || (current_setup.drillrapidfeed_5axis && b.drl5x))
        b.drl_expand = 1;
    else
        b.drl_expand = 0;
    if (path & PATH_AXISUB) {
        Vec3 hp, tp, n;
        double r = 0;
        wrap_point(hw, b.tool_change.axis_type, b.tool_change.r17, hp, n, r);
        wrap_point(tw, b.tool_change.axis_type, b.tool_change.r17, tp, n, r);
        Vec3 d;
        sub_vec3(tp, hp, d);
        unit_vec3(d, axis);
    } else if (!(b.drl5x || b.drl_expand)) {
        axis = plane_axis(b);
    }
    Mat3 frame;
    Vec3 along = axis;
    drl_matrix(frame, along);
    log_drill("make_drl_81", L"drl_matrix(drill_axis)");
    for (int i = 0; i < 3; ++i)
        log_drill("make_drl_81", format_wstring(L"    (%12.9f,%12.9f,%12.9f)", frame[3 * i], frame[3 * i + 1],
                                                frame[3 * i + 2]));
    uint32_t flags = 0;
    bool solver = false;
    Vec3 tool = axis;
    const int r = solve_hole(b, tool, path, b.drl5x ? 3 : 1, flags, solver);
    if (r & 0x3000)
        return r & 0x3000;
    if (solver) {
        b.drl_prev_keep = b.drl_keep_canned;
        check_keep_canned(b, flags, tool);
    }
    const int cls = motion_class(b);
    count_hole(b, holes, true);
    make_g81(out, code, 81, b, tool, path, cls);
    return 0;
}

int make_drl_direct_81(NciOut& out, NciBlock& b, const std::wstring& data, int& holes)
{
    (void)holes;
    if (read_81(b, data, DRILL_81_SHORT_ITEMS) < DRILL_81_SHORT_ITEMS)
        return RESULT_MACHINE;
    write_82(out, b);
    b.drl_expand = outside_range(b.drl_cycle) ? 1 : 0;
    const double length = distance_vec3(b.drl_top, b.drl_point);
    add_cycle_totals(b, length);
    Vec3 hole, top, hole_part, top_part;
    transform_block_point(b.drl_point, b, 0, hole_part, hole);
    transform_block_point(b.drl_top, b, 0, top_part, top);
    write_cycle(out, b, hole, top, length, !b.drl_expand || current_setup.drillrapidfeed_notintop);
    return 0;
}

int make_drl_polar_81(NciOut& out, int code, NciBlock& b, const std::wstring& data, int path, int& holes)
{
    if (read_81(b, data, DRILL_81_SHORT_ITEMS) < DRILL_81_SHORT_ITEMS)
        return RESULT_MACHINE;
    hole_axis(b, "make_drl_polar_81");
    if (const int r = polar_tool_off_axis(plane_axis(b), "make_drl_polar_81"))
        return r;
    Vec3 hw, tw;
    block_local_to_world(b.drl_point, b, hw);
    block_local_to_world(b.drl_top, b, tw);
    extend_minmax_first(hw, tw);
    polar_drill_dir(b, b.drl_point);
    Vec3 hole, top;
    polar_points(b, path, hole, top);
    extend_minmax_second(hole, top);
    count_hole(b, holes, true);
    header_or_angles(out, code, b, path, top, tw);
    write_82(out, b);
    b.drl_expand = outside_range(b.drl_cycle) ? 1 : 0;
    const double length = distance_vec3(b.drl_top, b.drl_point);
    add_cycle_totals(b, length);
    const bool canned = !b.drl_expand || current_setup.drillrapidfeed_notintop;
    b.drl_keep_canned = canned ? 1 : 0;
    write_cycle(out, b, hole, top, length, canned);
    return 0;
}

// ---------------------------------------------------------------------------
// Record 100
// ---------------------------------------------------------------------------

int drill_g100(NciOut& out, int code, NciBlock& b, const std::wstring& data, int path, int& holes)
{
    if (read_100(b, data, DRILL_100_ITEMS, true) < DRILL_100_ITEMS)
        return RESULT_MACHINE;
    Vec3 axis = hole_axis(b, "drill_g100");
    Vec3 hw, tw;
    block_local_to_world(b.drl_point, b, hw);
    block_local_to_world(b.drl_top, b, tw);
    extend_minmax_first(hw, tw);
    b.drl_expand = outside_range(b.drl_cycle) || (current_setup.drillrapidfeed_5axis && b.drl5x) ? 1 : 0;
    if (!(b.drl5x || b.drl_expand))
        axis = plane_axis(b);
    uint32_t flags = 0;
    bool solver = false;
    Vec3 tool = axis;
    const int r = solve_hole(b, tool, path, b.drl5x ? 3 : 1, flags, solver);
    if (r & 0x3000)
        return r & 0x3000;
    if (solver) {
        b.drl_prev_keep = b.drl_keep_canned;
        check_keep_canned(b, flags, tool);
    }
    b.tool_vector = tool;
    const int cls = motion_class(b);
    count_hole(b, holes, false);
    // A header group still due goes before the hole, at its top point.
    if (code != 0 && !(cls >= 16 && !(path & PATH_AXISUB))) {
        Vec3 hole, top, hole_part, top_part;
        output_points(b, path, hole, top, hole_part, top_part);
        position_hole(out, code, b, path, top, top_part, tool);
        code = 0;
    }
    if (block_kind(b) > 10 && (path & PATH_CAXIS) && (current_setup.trans_flags & 0x8000)) {
        write_angles(out, b, path);
        make_g100(out, b, tool, path);
    } else if (cls == 0) {
        make_g100(out, b, tool, path);
    } else if (cls >= 16 && !(path & PATH_AXISUB)) {
        make_g81(out, code, 100, b, tool, path, cls);
    } else {
        write_angles(out, b, path);
        make_g100(out, b, tool, path);
    }
    if (!b.drl5x)
        b.more_headers = 0;
    return 0;
}

int drill_polar_g100(NciOut& out, int code, NciBlock& b, const std::wstring& data, int path, int& holes)
{
    if (read_100(b, data, DRILL_100_SHORT_ITEMS, false) < DRILL_100_SHORT_ITEMS)
        return RESULT_MACHINE;
    hole_axis(b, "drill_polar_g100");
    if (const int r = polar_tool_off_axis(plane_axis(b), "drill_polar_g100"))
        return r;
    Vec3 hw, tw;
    block_local_to_world(b.drl_point, b, hw);
    block_local_to_world(b.drl_top, b, tw);
    extend_minmax_first(hw, tw);
    polar_drill_dir(b, b.drl_point);
    Vec3 hole, top;
    polar_points(b, path, hole, top);
    extend_minmax_second(hole, top);
    const double length = distance_vec3(b.drl_top, b.drl_point);
    add_cycle_totals(b, length);
    b.drl_expand = outside_range(b.drl_cycle) ? 1 : 0;
    const bool canned = !b.drl_expand || current_setup.drillrapidfeed_notintop;
    b.drl_keep_canned = canned ? 1 : 0;
    const int cls = motion_class(b);
    if (cls < 16) {
        header_or_angles(out, code, b, path, top, tw);
        if (canned) {
            write_drillpoints(out, b, hole, top, length);
            Mat3 frame = cycle_frame;
            Vec3 h = hole, t = top;
            write_nci_100(out, b, h, t, frame);
            g.cycle_closed = 0;
        } else {
            write_cycle(out, b, hole, top, length, false);
        }
        return 0;
    }
    count_hole(b, holes, false);
    write_80(out);
    write_header(out, code != 0 ? code : -1000, b, path, top, tw, plane_axis(b));
    write_cycle(out, b, hole, top, length, canned);
    return 0;
}

int make_drl_direct_100(NciOut& out, NciBlock& b, const std::wstring& data)
{
    NciBlock work = b;
    if (read_100(work, data, DRILL_100_SHORT_ITEMS, false) < DRILL_100_SHORT_ITEMS)
        return RESULT_MACHINE;
    const double length = distance_vec3(work.drl_top, work.drl_point);
    add_cycle_totals(work, length);
    Vec3 hole, top, hole_part, top_part;
    transform_block_point(work.drl_point, work, 0, hole_part, hole);
    transform_block_point(work.drl_top, work, 0, top_part, top);
    if (!b.drl_expand || current_setup.drillrapidfeed_notintop) {
        extend_minmax_second(hole, top);
        write_drillpoints(out, work, hole, top, length);
        Mat3 frame = cycle_frame;
        write_nci_100(out, work, hole, top, frame);
        g.cycle_closed = 0;
        return 0;
    }
    write_cycle(out, work, hole, top, length, false);
    return 0;
}

// ---------------------------------------------------------------------------
// Drill points given as moves
// ---------------------------------------------------------------------------

int drill_g11(NciOut& out, int code, NciBlock& b, const std::wstring& data, int path, int& holes)
{
    int32_t c = 0, n = 0;
    Vec3 p;
    double feed = 0;
    if (NciScan(data).i(c).d(p.x).d(p.y).d(p.z).d(feed).i(n).count() < 6)
        return RESULT_MACHINE;
    b.drl_point = p;
    Vec3 z = row_of(b.plane_matrix, 2);
    // A point without a top of its own: the top lies one unit up the tool axis.
    Vec3 local_z;
    mat3_mul_vec3(z, b.plane_matrix, local_z);
    add_vec3(p, local_z, b.drl_top);
    Vec3 tool = plane_axis(b);
    b.drl5x = 0;
    uint32_t flags = 0;
    bool solver = false;
    const int r = solve_hole(b, tool, path, 1, flags, solver);
    if (r & 0x3000)
        return r & 0x3000;
    const int cls = motion_class(b);
    count_hole(b, holes, true);
    make_g81(out, code, 0, b, tool, path, cls);
    return 0;
}

int drl_11(NciOut& out, int code, NciBlock& b, const std::wstring& data, int path, int& holes)
{
    double v[7];
    if (NciScan(data).ds(v, 7).count() < 7)
        return RESULT_MACHINE;
    log_drill("drl_11", L"CALL drl 11");
    b.drl_point = Vec3{v[0], v[1], v[2]};
    b.drl_top = Vec3{v[3], v[4], v[5]};
    Vec3 tool = hole_axis(b, "drl_11");
    uint32_t flags = 0;
    bool solver = false;
    const int r = solve_hole(b, tool, path, 3, flags, solver);
    if (r & 0x3000)
        return r & 0x3000;
    const int cls = motion_class(b);
    count_hole(b, holes, true);
    make_g81(out, code, 0, b, tool, path, cls);
    return 0;
}

int drl_sz(NciOut& out, NciBlock& b, const std::wstring& data, int path, int& holes, int kind)
{
    double v[7];
    int32_t i1 = 0, i2 = 0;
    if (NciScan(data).ds(v, 7).i(i1).i(i2).count() < 9)
        return RESULT_MACHINE;
    log_drill("drl_sz", L"CALL drl SZ");
    b.drl_point = Vec3{v[0], v[1], v[2]};
    b.drl_top = Vec3{v[3], v[4], v[5]};
    Vec3 tool = hole_axis(b, "drl_sz");
    uint32_t flags = 0;
    bool solver = false;
    const int r = solve_hole(b, tool, path, 3, flags, solver);
    if (r & 0x3000)
        return r & 0x3000;
    Vec3 hole, top, hole_part, top_part;
    output_points(b, path, hole, top, hole_part, top_part);
    if (kind > 11) {
        if (!b.drl_expand)
            write_80(out);
        g.cycle_closed = 1;
        count_hole(b, holes, false);
        write_header(out, -1000, b, path & ~3, hole, hole_part, tool);
    }
    Vec3 angles{b.angles.tilt, b.angles.rotate, b.angles.third};
    write_nci_11(out, hole, hole_part, angles, v[6], i1, i2, tool, 0, b.op_matrix);
    return 0;
}

int drill_g11_rapid(NciOut& out, int code, NciBlock& b, const std::wstring& data, int path, int& holes)
{
    int32_t c = 0, n = 0;
    int16_t s = 0;
    Vec3 p;
    if (NciScan(data).i(c).d(p.x).d(p.y).d(p.z).h(s).i(n).count() < 6)
        return RESULT_MACHINE;
    Vec3 world;
    block_local_to_world(p, b, world);
    extend_minmax_first_point(world);
    b.position = p;
    polar_drill_dir(b, p);
    b.drl_point = p;
    b.drl_top = p;
    Vec3 hole, top;
    polar_points(b, path, hole, top);
    b.more_headers = holes > 0 ? 1 : 0;
    header_or_angles(out, code, b, path, hole, world);
    write_nci_rapid_retract(out, hole);
    return 0;
}
