// kmv_g0123.cpp - the motion-line rewriters and the drill cycle as motion.
//
// Each rewriter reads one data line, keeps the feed in force and the
// compensation side, takes the end point into machine axes (transform_block_point),
// widens the two extents boxes, writes the record and adds the move to the time
// and length totals. A long linear move is split into pieces no longer than the
// MISC line step; arcs go to kmv_arcs. Nothing here logs on the ordinary path:
// the rewriters run once per move.
#include "engine/kmv_g0123.h"

#include "engine/kmv_arcs.h"
#include "engine/kmv_conv.h"
#include "engine/kmv_coor.h"
#include "engine/kmv_log.h"
#include "engine/kmv_scan.h"
#include "engine/kmv_vecmat.h"
#include "host/host.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double TWO_PI = 2 * std::numbers::pi;
// More pieces than any sensible step asks for; a tiny step must not write without end.
constexpr int MAX_SPLIT_PIECES = 100000;
// Depth and distance below which a drill move is not worth a record.
constexpr double DRILL_EPS = 0.0001;

void log_g0123(const char* function, const std::wstring& text) { log_write("kmv_g0123", function, text); }

bool is_lathe(const NciBlock& block) { return (block.flag_word & 0xF) != 0; }

int swap_comp(int comp) { return comp == 41 ? 42 : comp == 42 ? 41 : comp; }

Vec3 lerp(const Vec3& a, const Vec3& b, double t)
{
    return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
}

Vec3 from_plane(const Vec3& uvw, int plane)
{
    Vec3 out = uvw;
    permute_axes_vec3(uvw, plane, out);
    return out;
}

Vec3 to_plane(const Vec3& p, int plane)
{
    Vec3 out = p;
    permute_axes_vec3(p, -plane, out);
    return out;
}

// A milling block takes a feed of 0 or more (a negative one keeps the last);
// a lathe block takes every feed.
void take_feed_and_side(const NciBlock& block, NciLine& line)
{
    if (is_lathe(block) || line.feed_read >= 0)
        line.feed = line.feed_read;
    if (line.cc == 41)
        line.side = -1;
    else if (line.cc == 42)
        line.side = 1;
}

void finish_line(const NciBlock& block, NciLine& line)
{
    add_move_time(block, line);
    line.prev_point = line.point;
    line.prev_out_first = line.out_first;
    line.prev_out_second = line.out_second;
    if (line.cc == 40 || line.cc == 140)
        line.side = 0;
    ++line.line_no;
}

// Takes a block point into machine axes and widens the two extents boxes.
void transform_end(const Vec3& p, const NciBlock& block, int path, NciLine& line)
{
    transform_block_point(p, block, path, line.out_first, line.out_second);
    extend_minmax_first_point(line.out_first);
    extend_minmax_second_point(line.out_second);
}

// Marks a split point in the part: a line to it in the background colour, then
// one in colour 11.
void draw_split_point(const Vec3& p, const Vec3& origin)
{
    host::Host& h = host::current();
    const double x = p.x + origin.x, y = p.y + origin.y, z = p.z + origin.z;
    h.draw_to_3d_pt(x, y, z, host::DRAW_LINE, h.settings.gr_back_color);
    h.draw_to_3d_pt(x, y, z, host::DRAW_LINE, 11);
}

// Records 0 and 1.
bool rewrite_straight(NciOut& out, int code, int out_code, const NciBlock& block, NciLine& line,
                      const std::wstring& data, const MoveNumbers& numbers, int path, const char* function)
{
    const double* v = numbers.v;
    if (numbers.count < 5) {
        log_g0123(function, format_wstring(L"move line not readable: %s", data));
        return false;
    }
    line.prev_code = line.code;
    line.code = code;
    line.cc = static_cast<int>(v[0]);
    line.point = {v[1], v[2], v[3]};
    line.feed_read = v[4];
    line.flag = static_cast<int>(v[5]);
    take_feed_and_side(block, line);
    if (block.shift)
        add_to_vec3(line.point, block.rec1013.origin);
    line.length = distance_vec3(line.prev_point, line.point);

    const bool milling = !is_lathe(block);
    const bool mirror = milling && block.mirrored;
    Vec3 p = line.point;
    int comp = line.cc;
    if (mirror) {
        p.x = -p.x;
        comp = swap_comp(comp);
    }
    transform_end(p, block, path, line);

    if (out_code != 0) {
        NciBlock copy = block;
        Vec3 point = line.out_second, alt = line.out_second;
        Vec3 dir, side, surf;
        Vec3 tool = block.tool_vector;
        write_output_records(out, out_code, copy, point, alt, path, 0.0, dir, side, tool, surf, 0);
    }
    if (!milling && g.outrough)
        line.flag = transform_move_code(line.flag);

    // A long line is cut into pieces no longer than the step, each on the line
    // in machine axes (the same transform as its end).
    if (code == 1 && milling && out_code == 0 && g.line_step > 0 && line.length > g.line_step) {
        const double count = std::trunc(line.length / g.line_step);
        const int n = count < MAX_SPLIT_PIECES ? static_cast<int>(count) : MAX_SPLIT_PIECES;
        for (int i = 1; i <= n; ++i) {
            Vec3 q = lerp(line.prev_point, line.point, static_cast<double>(i) / (n + 1));
            if (mirror)
                q.x = -q.x;
            Vec3 first, machine;
            transform_block_point(q, block, path, first, machine);
            if (!g.no_draw)
                draw_split_point(first, block.origin);
            write_nci_line(out, 1, comp, machine, line.feed_read, 0);
        }
    }

    // A lathe block with flag 4 and a header group holds back its feed lines
    // only; its rapids are written.
    line.printed = line.out_second;
    if (code == 0 || milling || out_code == 0 || !(block.flag_word & 4))
        write_nci_line(out, code, comp, line.printed, line.feed_read, line.flag);
    finish_line(block, line);
    return true;
}

// Time of a lathe move at constant surface speed (S < 0) with a feed per
// revolution f (> 0): the spindle turns at K S / (2 pi r), r the radius, up to
// its limit Smax below the radius R0. The radius changes linearly along the
// move, so the time above R0 is the length there times the mean radius there.
double css_time(const NciBlock& block, const NciLine& line, double feed)
{
    const double L = line.length;
    const double f = -feed;
    const double ks = (block.metric ? -1000.0 : -12.0) * block.spindle_speed;   // > 0
    const double smax = block.max_speed;
    const double r1 = std::fabs(line.prev_point.x), r2 = std::fabs(line.point.x);
    const double r0 = smax > 0 ? ks / (smax * TWO_PI) : 0;
    if (smax > 0 && r0 >= r1 && r0 >= r2)
        return L / (smax * f);
    if (std::fabs(r1 - r2) < 0.001) {
        const double mean = (r1 + r2) / 2;
        const double n = mean > 0 ? ks / (mean * TWO_PI) : smax;
        return n > 0 ? L / (n * f) : -1;
    }
    const double ra = std::min(r1, r2), rb = std::max(r1, r2);
    double below = 0;   // length turned at the speed limit
    if (smax > 0 && r0 > ra)
        below = L * (r0 - ra) / (rb - ra);
    const double from = std::max(ra, r0);
    const double t_below = below > 0 ? below / (smax * f) : 0;
    return t_below + (L - below) * TWO_PI * ((from + rb) / 2) / (ks * f);
}

// Record "4": spindle speed and direction.
void put_spindle(NciOut& out, long long speed)
{
    out.code_line(4);
    out.put_bytes("0 ", 2);
    out.put_int(speed);
    out.blank();
    out.put_int(speed >= 0 ? 1 : -1);
    out.line_end();
    out.end_record();
}

// Retract feed of tapping and boring: a positive factor times the feed, else a
// positive fixed feed; a factor of -7..-10 takes parameter 2..5 times the feed,
// a fixed feed of -7..-10 that parameter itself; otherwise the feed.
double retract_feed(double factor, double fixed, const double param[10], double feed)
{
    if (factor > 0)
        return factor * feed;
    if (fixed > 0)
        return fixed;
    for (int code = 7; code <= 10; ++code) {
        if (factor == -code)
            return param[code - 5] * feed;
    }
    for (int code = 7; code <= 10; ++code) {
        if (fixed == -code)
            return param[code - 5];
    }
    return feed;
}

// The moves of one cycle: five-axis records or records 0 / 1.
struct DrillMoves {
    NciOut& out;
    bool five_axis;
    Vec3 axis;
    Vec3 angles;
    double rapid_feed;   // -2, or the setup's rapid feed of drill moves

    void move(const Vec3& point, bool rapid, double feed, int number)
    {
        Vec3 p = point;
        const double f = rapid ? rapid_feed : feed;
        if (!five_axis) {
            write_nci_line(out, rapid && rapid_feed < 0 ? 0 : 1, 0, p, f, number);
            return;
        }
        round_output_vec3(p);
        out.code_line(11);
        const double values[6] = {p.x, p.y, p.z, angles.x, angles.y, angles.z};
        for (int i = 0; i < 6; ++i) {
            out.put_g(values[i], 9);
            out.blank();
        }
        out.put_g(f, 8);
        out.put_bytes(" 00 ", 4);
        out.put_int(number);
        const double vec[3] = {axis.x, axis.y, axis.z};
        for (double c : vec) {
            out.blank();
            out.put_g(std::fabs(c) < 1e-7 ? 0.0 : c, 8);
        }
        out.line_end();
        out.end_record();
        ++g.nci_move_count;
    }
};

// The shift circle at the hole bottom: n + 1 positions on the circle of radius
// |s| about the drill axis (the first and last coincide; a negative s starts on
// the other side), then back onto the axis.
void shift_circle(DrillMoves& moves, const Vec3& bottom, double s, double feed, int number)
{
    double n = 1;
    if (g.chord_dev > 0)
        n = std::trunc(TWO_PI * std::sqrt(std::fabs(s) / g.chord_dev * 0.125) + 1);
    else
        log_g0123("write_drill_move", format_wstring(L"chord deviation %g: shift written as one piece", g.chord_dev));
    const int steps = !(n >= 1) ? 1 : n < MAX_SPLIT_PIECES ? static_cast<int>(n) : MAX_SPLIT_PIECES;
    Vec3 axis = moves.axis;
    Mat3 frame;
    drl_matrix(frame, axis);
    const Vec3 e1{frame[0], frame[1], frame[2]}, e2{frame[3], frame[4], frame[5]};
    for (int k = 0; k <= steps; ++k) {
        const double a = TWO_PI * k / steps;
        const double c = s * std::cos(a), d = s * std::sin(a);
        const Vec3 p{bottom.x + c * e1.x + d * e2.x, bottom.y + c * e1.y + d * e2.y, bottom.z + c * e1.z + d * e2.z};
        moves.move(p, false, feed, number);
    }
    moves.move(bottom, false, feed, number);
}

} // namespace

// ---------------------------------------------------------------------------
// Rewriters
// ---------------------------------------------------------------------------

// The items read as swscanf reads "%d %lf %lf %lf %lf %d" (records 0 and 1) or
// "%d %d" six "%lf" "%d %d" (2 and 3) in the "C" locale: an item that does not
// read stops the scan and leaves every later one.
MoveNumbers scan_move_numbers(int code, const std::wstring& data)
{
    MoveNumbers m;
    NciScan scan(data);
    auto whole = [&](double& out) {
        int32_t v = 0;
        if (scan.i(v).ok())
            out = v;
    };
    whole(m.v[0]);
    if (code <= 1) {
        scan.ds(m.v + 1, 4);
        whole(m.v[5]);
    } else {
        whole(m.v[1]);
        scan.ds(m.v + 2, 6);
        whole(m.v[8]);
        whole(m.v[9]);
    }
    m.count = scan.count();
    return m;
}

bool rewrite_rapid_move(NciOut& out, int out_code, const NciBlock& block, NciLine& line, const std::wstring& data,
                        int path)
{
    return rewrite_rapid_move(out, out_code, block, line, data, scan_move_numbers(0, data), path);
}

bool rewrite_rapid_move(NciOut& out, int out_code, const NciBlock& block, NciLine& line, const std::wstring& data,
                        const MoveNumbers& numbers, int path)
{
    return rewrite_straight(out, 0, out_code, block, line, data, numbers, path, "rewrite_rapid_move");
}

bool rewrite_line_move(NciOut& out, int out_code, const NciBlock& block, NciLine& line, const std::wstring& data,
                       int path)
{
    return rewrite_line_move(out, out_code, block, line, data, scan_move_numbers(1, data), path);
}

bool rewrite_line_move(NciOut& out, int out_code, const NciBlock& block, NciLine& line, const std::wstring& data,
                       const MoveNumbers& numbers, int path)
{
    return rewrite_straight(out, 1, out_code, block, line, data, numbers, path, "rewrite_line_move");
}

bool rewrite_arc_line(NciOut& out, int code, const NciBlock& block, NciLine& line, const std::wstring& data,
                      int path)
{
    return rewrite_arc_line(out, code, block, line, data, scan_move_numbers(code, data), path);
}

bool rewrite_arc_line(NciOut& out, int code, const NciBlock& block, NciLine& line, const std::wstring& data,
                      const MoveNumbers& numbers, int path)
{
    const double* v = numbers.v;
    if (numbers.count < 8) {
        log_g0123("rewrite_arc_line", format_wstring(L"arc line not readable: %s", data));
        return false;
    }
    line.prev_code = line.code;
    line.code = code;
    line.plane = static_cast<int>(v[0]);
    line.cc = static_cast<int>(v[1]);
    line.feed_read = v[7];
    line.flag = static_cast<int>(v[8]);
    line.flag2 = static_cast<int>(v[9]);
    take_feed_and_side(block, line);

    // The plane values: the start from the previous point, end and centre from the line.
    line.arc_start = to_plane(line.prev_point, line.plane);
    line.arc_end = {v[2], v[3], v[6]};
    line.arc_values[0] = v[4];
    line.arc_values[1] = v[5];
    line.point = from_plane(line.arc_end, line.plane);
    line.centre = from_plane({v[4], v[5], line.arc_start.z}, line.plane);
    if (block.shift) {
        add_to_vec3(line.point, block.rec1013.origin);
        add_to_vec3(line.centre, block.rec1013.origin);
        line.arc_end = to_plane(line.point, line.plane);
        const Vec3 c = to_plane(line.centre, line.plane);
        line.arc_values[0] = c.x;
        line.arc_values[1] = c.y;
    }
    Vec3 low, high;
    arc_extent(line, low, high);

    const bool milling = !is_lathe(block);
    Vec3 p = line.point;
    if (milling && block.mirrored)
        p.x = -p.x;
    transform_end(p, block, path, line);
    if (!milling && g.outrough)
        line.flag = transform_move_code(line.flag);

    const uint32_t tf = current_setup.trans_flags;
    int result = 0;
    if (milling && !(path & PATH_PLANE)) {
        do_arcs(out, block, line, result);
    } else if (milling && (!(tf & 0x3000) || (tf & 0x40) || (tf & 0x8000000) || block.mirrored ||
                           (block.aggr_number != 0 && current_setup.aggr_on))) {
        do_plane_arcs(out, block, line, result, path);
    } else {
        // The control turns the plane itself: the arc stays in plane coordinates,
        // moved in space as its end point was (ADDPIVOTDIST lifts z, a lathe
        // block stays), so it meets the lines around it in every plane.
        Vec3 shift;
        sub_vec3(line.out_second, line.point, shift);
        Vec3 end = line.point, centre = line.centre;
        add_to_vec3(end, shift);
        add_to_vec3(centre, shift);
        end = to_plane(end, line.plane);
        centre = to_plane(centre, line.plane);
        write_nci_arc(out, code, line.plane, line.cc, end, centre, line.feed_read, line.flag, line.flag2);
    }
    line.printed = line.out_second;
    finish_line(block, line);
    return true;
}

// ---------------------------------------------------------------------------
// Move time
// ---------------------------------------------------------------------------

void add_move_time(const NciBlock& block, const NciLine& line)
{
    if (line.feed == 0)
        return;
    const bool rapid = line.code == 0;
    const double feed = rapid ? current_setup.rapid_feed : line.feed;
    const double length = line.length;
    if (feed == 0 || !std::isfinite(feed) || !std::isfinite(length))
        return;

    double t = -1;
    const double speed = block.spindle_speed;
    if (is_lathe(block) && speed < 0 && feed < 0)
        t = css_time(block, line, feed);
    else if (feed < 0 && speed != 0)
        t = length / std::fabs(speed * feed);
    else if (feed < 0)
        log_g0123("add_move_time", L"feed per revolution without spindle speed: no time added");
    else
        t = length / feed;

    double& total_time = rapid ? g.drill_rapid_time : g.drill_feed_time;
    double& total_length = rapid ? g.drill_rapid_length : g.drill_feed_length;
    if (t >= 0 && std::isfinite(t))
        total_time += t;
    total_length += length;
}

int transform_move_code(int v)
{
    const int d = (v / 10000) % 10;
    return d >= 7 ? v : v - d * 10000;
}

// ---------------------------------------------------------------------------
// Drill cycle as motion
// ---------------------------------------------------------------------------

// The heights along the axis from the top point: feeding starts at the reference
// point, parameter 6 - parameter 8 below the top (the split the drill totals use);
// the hole bottom is the hole point. Pecks retract to the reference point; the
// cycle ends back at the top.
void write_drill_move(NciOut& out, const NciBlock& drill, const Vec3& top, const Vec3& hole, double axis_length,
                      const NciBlock& block, uint8_t five_axis, const Vec3& axis, const Vec3& angles)
{
    const double* prm = drill.drl_param;
    const int cycle = drill.drl_cycle;
    const double feed = prm[1];
    const int number = current_setup.drillrapidfeed_outcycle ? cycle : 0;
    DrillMoves moves{out, five_axis != 0, axis, angles, current_setup.drillrapidfeed > 0 ? current_setup.drillrapidfeed : -2.0};
    for (double* a : {&moves.angles.x, &moves.angles.y, &moves.angles.z})
        if (std::fabs(*a) < 0.0001)
            *a = 0;

    const double length = std::isfinite(axis_length) ? std::max(axis_length, 0.0) : 0.0;
    const double start = std::clamp(prm[6] - prm[8], 0.0, length);
    const double depth = length - start;   // fed from the reference point down
    auto along = [&](double d) {
        return Vec3{top.x + d * axis.x, top.y + d * axis.y, top.z + d * axis.z};
    };
    const Vec3 reference = along(start);

    // Cycles 0-7 and the five-axis drill (30) are the host's own; any other
    // number (a post's custom cycle) loses what it means here: the driver says so.
    if (!((cycle >= 0 && cycle <= 7) || cycle == 30) && g.unknown_cycle_holes++ == 0)
        g.unknown_cycle = cycle;

    const int32_t speed = block.spindle_speed;
    if (cycle == 3)
        put_spindle(out, speed);
    moves.move(top, true, feed, number + 1000);
    if (start > DRILL_EPS)
        moves.move(reference, true, feed, number);

    // Down to the bottom, peck by peck in the peck cycles.
    const double first_peck = prm[2];
    if ((cycle == 1 || cycle == 2) && first_peck > 0 && depth > DRILL_EPS) {
        double peck = std::min(prm[2], prm[3]);
        if (peck < 0.0001)
            peck = prm[2];
        const double rest = depth - first_peck;
        if (rest > 0 && 100 * peck < rest) {
            peck = rest / 100;
            if (g.drill_problems < 1)
                g.drill_problems = 1;
        }
        double reached = 0;
        bool first = true;
        while (depth - reached > DRILL_EPS) {
            reached = std::min(reached + (first ? first_peck : peck), depth);
            if (depth - reached <= DRILL_EPS)
                reached = depth;   // the last peck ends at the hole itself
            first = false;
            moves.move(reached >= depth ? hole : along(start + reached), false, feed, number);
            if (depth - reached <= DRILL_EPS)
                break;
            if (cycle == 2) {
                moves.move(along(start + std::max(reached - std::max(prm[5], 0.0), 0.0)), true, feed, number);
            } else {
                moves.move(reference, true, feed, number);
                moves.move(along(start + std::max(reached - std::max(prm[4], 0.0), 0.0)), true, feed, number);
            }
        }
    } else {
        moves.move(hole, false, feed, number);
    }

    // The shift applies to cycle 4 with option bit 1, to 5, 6 and 7 with 2, 4 and 8.
    const double shift = prm[9];
    const int shift_bit = cycle >= 4 && cycle <= 7 ? 1 << (cycle - 4) : 0;
    const bool shifted = shift != 0 && (current_setup.drill_cycle_opts & shift_bit);

    if (cycle == 3) {
        const double back = retract_feed(g.tapoutfeedfactor, g.tapoutfeed, prm, feed);
        if (prm[0] > 0) {
            out.code_line(4);
            out.put_g(prm[0], 6);
            out.put_bytes(" 0 0", 4);
            out.line_end();
            out.end_record();
        }
        const double reversed = feed != 0 ? -(speed * back / feed) : -static_cast<double>(speed);
        put_spindle(out, static_cast<long long>(std::clamp(reversed, -2147483648.0, 2147483647.0)));
        moves.move(reference, false, back, number);
        put_spindle(out, speed);
        if (start > DRILL_EPS)
            moves.move(top, true, feed, number);
    } else if (cycle == 4) {
        const double back = retract_feed(g.boroutfeedfactor, g.boroutfeed, prm, feed);
        if (prm[0] > 0) {
            out.code_line(4);
            out.put_g(prm[0], 6);
            out.blank();
            out.put_int(speed);
            out.blank();
            out.put_int(speed >= 0 ? 1 : -1);
            out.line_end();
            out.end_record();
        }
        if (shifted)
            shift_circle(moves, hole, shift, feed, number);
        moves.move(reference, false, back, number);
        if (start > DRILL_EPS)
            moves.move(top, true, feed, number);
    } else {
        if (shifted)
            shift_circle(moves, hole, shift, feed, number);
        moves.move(top, true, feed, number);
    }
}
