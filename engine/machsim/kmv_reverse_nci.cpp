// kmv_reverse_nci.cpp - the machine-simulation output.
//
// The host's machine simulation reads straight moves only, each short enough to
// be simulated as one step. The move writers here cut lines and arcs into such
// code-11 records and write the machine's moves to its home positions before a
// tool change: per active home entry, per move-order string, one record per axis
// letter, each carrying the identifier of the axes that have arrived so far.
#include "engine/kmv_reverse_nci.h"

#include "engine/kmv_arcs.h"
#include "engine/kmv_conv.h"
#include "engine/kmv_coor.h"
#include "engine/kmv_log.h"
#include "engine/kmv_run_notes.h"
#include "engine/kmv_matrix.h"
#include "engine/kmv_ops.h"
#include "engine/kmv_prm.h"
#include "engine/kmv_prm_misc.h"
#include "engine/kmv_run_context.h"
#include "engine/kmv_scan.h"
#include "engine/kmv_stl_tools.h"
#include "platform/platform.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <initializer_list>

namespace {

// Pieces of one line: more would only slow the simulation down.
constexpr double MAX_LINE_PIECES = 100000;

void put_values(NciOut& out, std::initializer_list<double> values, int precision)
{
    bool first = true;
    for (double v : values) {
        if (!first)
            out.blank();
        first = false;
        out.put_g(v, precision);
    }
}

// "11\n%.9g %.9g %.9g %.9g %.9g %.9g %g 0%d %d %g %g %g\n"
void put_rev_point(NciOut& out, const Vec3& p, const double angles[3], double feed, int motion, int flag,
                   const Vec3& axis)
{
    out.code_line(11);
    put_values(out, {p.x, p.y, p.z, angles[0], angles[1], angles[2]}, 9);
    out.blank();
    out.put_g(feed, 6);
    out.blank();
    out.put_char('0');
    out.put_int(motion);
    out.blank();
    out.put_int(flag);
    out.blank();
    put_values(out, {axis.x, axis.y, axis.z}, 6);
    out.line_end();
    out.end_record();
}

// A point of the converted file where the simulation sees it: through the
// tool-plane matrix when the points are in the tool plane, then, for an
// aggregate head, out to the head's tool tip.
Vec3 place_point(const Vec3& q, const NciBlock& block, int transform, const double angles[3],
                 const double tool_lengths[7])
{
    Vec3 p = q;
    if (transform)
        mat3t_mul_vec3(q, block.plane_matrix, p);
    if (block.aggr_number != 0 && current_setup.aggr_on) {
        g.tool_offset = Vec3{0, 0, -(tool_lengths[6] + tool_lengths[2] + 25.0)};
        calc_tool_vector(angles, p);
    }
    return p;
}

// The tool-change record with the position replaced by the first simulated point.
void write_rev_tool_record(NciOut& out, int code, const NciBlock& block, const Vec3& p)
{
    const ToolChangeRecord& t = block.tool_change;
    out.code_line(code);
    for (int32_t n : t.n) {
        out.put_int(n);
        out.blank();
    }
    out.put_int(t.s6);
    out.blank();
    out.put_int(t.n7);
    out.blank();
    out.put_g(t.r8, 9);
    out.blank();
    out.put_int(t.s9);
    out.blank();
    put_values(out, {p.x, p.y, p.z, t.pos[3], t.pos[4], t.pos[5]}, 9);
    out.blank();
    out.put_int(t.axis_type);
    out.blank();
    out.put_g(t.r17, 9);
    out.line_end();
    out.end_record();
}

} // namespace

void write_machsim_moves(NciOut& out, int variant, const Vec3& point, const double angles[3], const double red[10],
                         double tool_len)
{
    Vec3 in = point, c;
    mchn_to_glbl(c, in, angles, 1);
    for (int e = 0; e < 4; ++e) {
        const int record = 31100 + 100 * e;
        if (g.machsim_home_set[e] == 0)
            continue;
        const double* home = g.machsim_home[e];   // X, Y, Z, T, R
        int ident = 100000 + 100000 * e;
        out.code_line(record);
        out.put_int(ident);
        out.blank();
        put_values(out, {home[0], home[1], home[2], home[3], home[4]}, 9);
        out.line_end();
        out.end_record();

        const double x = home[0] - red[0], y = home[1] - red[1], z = home[2] - red[2] - tool_len;
        for (int s = 0; s < 4; ++s) {
            const std::wstring& order = g.machsim_move_order[s];
            if (order.empty())
                break;
            Vec3 p = c;
            double t = angles[0], r = angles[1];
            const int first_code = 31101 + 10 * variant + 20 * s + 100 * e;
            const size_t letters = std::min<size_t>(order.size(), 5);
            for (size_t j = 0; j < letters; ++j) {
                const wchar_t letter = order[j];
                switch (letter) {
                case L'Z': p.z = z; ident += 100; break;
                case L'Y': p.y = y; ident += 1000; break;
                case L'X': p.x = x; ident += 10000; break;
                case L'R': r = home[4]; ident += 1; break;
                case L'T': t = home[3]; ident += 10; break;
                default: break;
                }
                const double at[3] = {t, r, angles[2]};   // the third axis stays where it stands
                Vec3 q;
                glbl_to_mchn(q, p, at);
                out.code_line(first_code + static_cast<int>(j));
                out.put_int(ident);
                out.blank();
                put_values(out, {q.x, q.y, q.z, t, r}, 9);
                out.put_bytes("  ", 2);
                out.put_text(std::wstring(1, letter));
                out.line_end();
                out.end_record();
            }
        }
    }
}

void write_rev_move(NciOut& out, int tool_code, const NciBlock& block, const RevMove& move, Vec3& out_point,
                    const double angles[3], const Vec3& axis, int transform, const double red[10], double tool_len,
                    const double tool_lengths[7])
{
    const int units = move.flag % 10;
    const int tens = ((move.flag / 10) % 10) * 10;
    const double first_feed = move.motion != 0 ? move.feed : -2.0;

    if (move.kind == 2) {
        const Vec3 p = place_point(move.end, block, transform, angles, tool_lengths);
        const Vec3 s = place_point(move.start, block, transform, angles, tool_lengths);
        const double later_feed = std::min(-1.0, first_feed);
        bool split = false;
        if (tool_code != 0) {
            write_machsim_moves(out, 0, p, angles, red, tool_len);
            write_rev_tool_record(out, tool_code, block, p);
        } else if (g.machsim_maxdrap != 0) {
            const double d = distance_vec3(p, s);
            if (d > g.machsim_maxdrap) {
                const double pieces = std::trunc(d / g.machsim_maxdrap + 1.0);
                const int n = pieces >= 1 ? static_cast<int>(std::min(pieces, MAX_LINE_PIECES)) : 1;
                for (int i = 1; i < n; ++i) {
                    const Vec3 q{(i * p.x + (n - i) * s.x) / n, (i * p.y + (n - i) * s.y) / n,
                                 (i * p.z + (n - i) * s.z) / n};
                    put_rev_point(out, q, angles, i == 1 ? first_feed : later_feed, move.motion, i == 1 ? tens : 0,
                                  axis);
                    split = true;
                }
            }
        }
        put_rev_point(out, p, angles, split ? later_feed : first_feed, move.motion, split ? units : tens + units,
                      axis);
        out_point = p;
        return;
    }
    if (move.kind != 4)
        return;

    const int plane = move.plane;
    const bool known_plane = plane == 0 || plane == 1 || plane == 2 || plane == -1 || plane == -2;
    // An arc in a plane of no known code cannot be turned: its end point stands for it.
    const int n = known_plane ? arc_piece_count(std::fabs(move.sweep), move.radius, false) : 1;
    const double cx = move.centre[0], cy = move.centre[1];
    const double ex = move.end.x - cx, ey = move.end.y - cy;
    // Turned back from the end: where the start's radius differs from the end's,
    // the radius goes evenly from one to the other, as the input draws the arc.
    const double r0 = std::hypot(move.start.x - cx, move.start.y - cy), r1 = std::hypot(ex, ey);
    const bool carried = known_plane && r1 != r0 && r1 > 0 && move.sweep != 0;
    for (int i = 1; i <= n; ++i) {
        const double x = known_plane ? (n - i) * move.sweep / n : 0.0;
        const double k = carried ? (i * r1 + (n - i) * r0) / n / r1 : 1.0;
        const double c = k * std::cos(x), s = k * std::sin(x);
        const Vec3 uvw{cx + c * ex + s * ey, cy + c * ey - s * ex, (i * move.end.z + (n - i) * move.start.z) / n};
        Vec3 q = known_plane ? Vec3{} : move.end;
        if (known_plane)
            permute_axes_vec3(uvw, plane, q);
        const Vec3 p = place_point(q, block, transform, angles, tool_lengths);
        put_rev_point(out, p, angles, i == 1 ? first_feed : -1.0, move.motion, i == 1 ? tens : 0, axis);
        out_point = p;
    }
}

// ---------------------------------------------------------------------------
// The simulation file
// ---------------------------------------------------------------------------

namespace {

using namespace run_detail;

// A positive MAXD / MAXDRAP below this is raised to it: a finer step would only
// multiply the records (the STL tolerance has the same floor).
constexpr double MIN_MACHSIM_STEP = 0.001;
constexpr double MIN_STL_TOLERANCE = 0.001;
// Pieces of one code-11 move at most.
constexpr double MAX_MOVE_PIECES = 100000;

void log_rev(const std::wstring& message) { log_write("kmv_reverse_nci", "reverse_nci", message); }

// What one pass over the converted file keeps between records.
struct RevState {
    NciOut out;
    NciBlock block;
    StlTool tool;                    // records 20004 and 20007
    double red[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Vec3 prev_point;                 // the last motion's point as read
    Vec3 last_written;               // ... as written
    double angles[3] = {0, 0, 0};    // A4..A6 of the last code-11 (or ANGLES) record
    Vec3 axis;                       // V10..V12
    int pending = 0;                 // tool-change code whose tool record is still to come
    double tool_len = 0;
    int16_t holder_count = 0;
    std::vector<host::HolderSegment> holder;
    long long prev_op = -1;
    int prev_setup = -9;
    int side = 0;                    // compensation side 0, 1 left, 2 right
    int last_flag = 0;               // flag of the last motion record
    long long moves = 0;
    int transform = 0;               // points are in the tool plane
    Vec3 side_vector;
    double misc_prev[2] = {0, 0};    // MISC-given start tilt and rotate for the next tool change
    std::wstring folder;
    std::vector<std::wstring> solids;   // the STL files this pass wrote
    int line = 0;                    // line of the data line in hand
    std::wstring error;              // why the pass stops; empty while it goes on
};

void add_solid(RevState& s, const std::wstring& path)
{
    if (std::find(s.solids.begin(), s.solids.end(), path) == s.solids.end())
        s.solids.push_back(path);
}

void copy_record(RevState& s, int code, const std::wstring& data)
{
    s.out.code_line(code);
    s.out.put_text_line(data);
    s.out.end_record();
}

bool aggregate(const RevState& s) { return s.block.aggr_number != 0 && current_setup.aggr_on; }

// The head's tool tip: the head offset turned by the angles onto the point.
void add_head_offset(RevState& s, Vec3& p)
{
    const double* L = s.tool.lengths;
    g.tool_offset = Vec3{0, 0, -(L[6] + L[2] + 25.0)};
    calc_tool_vector(s.angles, p);
}

void write_home_and_tool(RevState& s, const Vec3& p)
{
    write_machsim_moves(s.out, 0, p, s.angles, s.red, s.tool_len);
    write_rev_tool_record(s.out, s.pending, s.block, p);
    s.pending = 0;
}

void set_side(RevState& s, int cc)
{
    if (cc == 41)
        s.side = 1;
    else if (cc == 42)
        s.side = 2;
    else if (cc == 40 || cc == 140)
        s.side = 0;
}

// A record of ours that does not scan goes on as it stands, with a log line.
bool scanned(RevState& s, int code, const std::wstring& data, int count, int wanted)
{
    if (count >= wanted)
        return true;
    log_rev(format_wstring(L"NCI line %d: record %d cannot be read: %s", s.line, code, platform::line_excerpt(data)));
    copy_record(s, code, data);
    return false;
}

void tool_change(RevState& s, int code, const std::wstring& data)
{
    read_tool_change(s.block, data);
    s.pending = code;
    g.tilt_preference = s.block.type154 ? 0 : g.prefertilt;
    const double* L = s.tool.lengths;
    const long long op = s.block.op_id;
    if (op != s.prev_op) {
        double holder_length = 0;
        if (get_ops(s.block.op_id, s.block, 0) != 0) {
            // A tool without a holder has none: it does not keep the one before.
            s.holder.clear();
            s.holder_count = 0;
            // The holder of the operation's tool: the tool-change record may
            // number the tool otherwise.
            std::vector<host::Tool> tools;
            int tool = 0;
            if (operation_tool(s.block.op_id, tool))
                holder_length = get_holder_length(tool, s.holder, s.holder_count, tools);
        }
        s.tool_len = (s.holder_count > 0 ? holder_length : L[6]) + L[2];
        if (s.block.rec1013.tip_flag == 0)
            s.tool_len -= s.block.rec1013.tip_radius;
    }
    if (!is_lathe_op_type(s.block.rec1016.toolpath_type) && (code == 1001 || code == 1002) && g.makestltools > 0) {
        const std::wstring path = s.folder + format_wstring(L"tool%d.stl", s.block.tool_change.n[3]);
        std::wstring why;
        if (write_stl_tool(s.tool, g.makestltools, g.shrink, s.holder_count, s.holder, path, &why) != 0)
            s.error = why;
        else
            add_solid(s, path);
    }
    // The MISC-given start angles of the axes the setup has.
    SetupRecord& cs = current_setup;
    if (cs.present[1] && (cs.prevangle > MATRIX_EPS || s.misc_prev[1] > MATRIX_EPS))
        cs.prevangle = s.misc_prev[1];
    if (cs.present[0] && (cs.prevtilt > 1e-6 || s.misc_prev[0] > 1e-6))
        cs.prevtilt = s.misc_prev[0];
    s.axis = Vec3{s.block.plane_matrix[6], s.block.plane_matrix[7], s.block.plane_matrix[8]};
    s.out.code_line(30123);
    put_values(s.out, {s.red[0], s.red[1], s.red[2]}, 9);
    s.out.line_end();
    s.out.end_record();
    s.prev_op = op;
}

void line_record(RevState& s, int code, const std::wstring& data)
{
    int32_t cc = 0, flag = 0;
    Vec3 p;
    double feed = 0;
    if (!scanned(s, code, data, NciScan(data).i(cc).d(p.x).d(p.y).d(p.z).d(feed).i(flag).count(), 6))
        return;
    set_side(s, cc);
    RevMove m;
    m.kind = 2;
    m.motion = static_cast<uint8_t>(code);
    m.side = s.side;
    m.feed = feed;
    m.flag = static_cast<uint8_t>(flag / 100);
    m.start = s.prev_point;
    m.end = p;
    write_rev_move(s.out, s.pending, s.block, m, s.last_written, s.angles, s.axis, s.transform, s.red, s.tool_len,
                   s.tool.lengths);
    s.pending = 0;
    s.prev_point = p;
    s.last_flag = flag;
    ++s.moves;
}

void arc_record(RevState& s, int code, const std::wstring& data)
{
    int16_t plane = 0, full = 0;
    int32_t cc = 0, flag = 0;
    double x = 0, y = 0, cx = 0, cy = 0, z = 0, feed = 0;
    const int n = NciScan(data).h(plane).i(cc).d(x).d(y).d(cx).d(cy).d(z).d(feed).i(flag).h(full).count();
    if (!scanned(s, code, data, n, 10))
        return;
    set_side(s, cc);
    RevMove m;
    m.kind = 4;
    m.plane = plane;
    m.motion = static_cast<uint8_t>(code);
    m.side = s.side;
    m.feed = feed;
    m.flag = static_cast<uint8_t>(flag / 100);
    m.start = s.prev_point;
    permute_axes_vec3(s.prev_point, -plane, m.start);
    m.end = Vec3{x, y, z};
    m.centre[0] = cx, m.centre[1] = cy;
    m.radius = std::hypot(m.start.x - cx, m.start.y - cy);
    // Plane 2 is seen from +Y: its clockwise code turns counter-clockwise in (u, v).
    const bool cw = (code == 2) != (plane == 2);
    constexpr double TWO_PI = 2 * std::numbers::pi;
    if (plane == 0 || !g.machsim_nothoriarcs) {
        double sweep = std::atan2(y - cy, x - cx) - std::atan2(m.start.y - cy, m.start.x - cx);
        if (cw && sweep > 0)
            sweep -= TWO_PI;
        else if (!cw && sweep < 0)
            sweep += TWO_PI;
        if (full)
            sweep = cw ? -TWO_PI : TWO_PI;
        m.sweep = sweep;
    }
    // A tool change before an arc is not lost: its home moves and tool record
    // stand at the arc's start.
    if (s.pending)
        write_home_and_tool(s, place_point(s.prev_point, s.block, s.transform, s.angles, s.tool.lengths));
    write_rev_move(s.out, 0, s.block, m, s.last_written, s.angles, s.axis, s.transform, s.red, s.tool_len,
                   s.tool.lengths);
    Vec3 end = m.end;
    permute_axes_vec3(m.end, plane, end);
    s.prev_point = end;
    s.last_flag = flag;
    ++s.moves;
}

// "11\n%.9g %.9g %.9g %.9g %.9g %.9g %g %2d %d %g %g %g\n"
void put_sim_move(NciOut& out, const Vec3& p, const double a[3], double feed, int motion, int flag, const Vec3& v)
{
    out.code_line(11);
    put_values(out, {p.x, p.y, p.z, a[0], a[1], a[2]}, 9);
    out.blank();
    out.put_g(feed, 6);
    out.blank();
    if (motion >= 0 && motion < 10)
        out.blank();
    out.put_int(motion);
    out.blank();
    out.put_int(flag);
    out.blank();
    put_values(out, {v.x, v.y, v.z}, 6);
    out.line_end();
    out.end_record();
}

void simultaneous_record(RevState& s, const std::wstring& data)
{
    if (s.block.rec1016.toolpath_type == 28)   // "Drill 5 Axis": its drill cycles give the moves
        return;
    double v[7] = {0, 0, 0, 0, 0, 0, 0};
    int32_t motion = 0, flag = 0;
    Vec3 axis;
    if (!scanned(s, 11, data, NciScan(data).ds(v, 7).i(motion).i(flag).d(axis.x).d(axis.y).d(axis.z).count(), 12))
        return;
    const double prev[3] = {s.angles[0], s.angles[1], s.angles[2]};
    const double a[3] = {v[3], v[4], v[5]};
    const double feed = v[6];
    std::copy(a, a + 3, s.angles);
    s.axis = axis;

    Vec3 p{v[0], v[1], v[2]};
    const ToolPlaneRecord& t = s.block.rec1013;
    if (g.sidevector && t.comp) {
        const double k = t.diameter * (t.comp == 41 ? 0.5 : -0.5);
        p = Vec3{p.x + k * s.side_vector.x, p.y + k * s.side_vector.y, p.z + k * s.side_vector.z};
    }
    if (t.tip_flag == 0)
        p = Vec3{p.x - axis.x * t.tip_radius, p.y - axis.y * t.tip_radius, p.z - axis.z * t.tip_radius};
    if (aggregate(s))
        add_head_offset(s, p);

    if (s.pending) {
        write_home_and_tool(s, p);
    } else {
        const Vec3& from = s.last_written;
        const double d = distance_vec3(from, p);
        double turn = 0;
        for (int i = 0; i < 3; ++i)
            if (current_setup.present[i])
                turn += std::fabs(a[i] - prev[i]);
        const bool rapid = feed < -1.0;
        const double ma = rapid ? g.machsim_maxarap : g.machsim_maxa;
        const double md = rapid ? g.machsim_maxdrap : g.machsim_maxd;
        if ((ma != 0 && turn > ma) || (md != 0 && d > md)) {
            const double by_turn = ma != 0 ? std::trunc(turn / ma + 1.0) : 0;
            const double by_length = md != 0 ? std::trunc(d / md + 1.0) : 0;
            const double pieces = std::max(by_turn, by_length);
            const int n = pieces >= 1 ? static_cast<int>(std::min(pieces, MAX_MOVE_PIECES)) : 1;
            for (int i = 1; i < n; ++i) {
                const double f = static_cast<double>(i) / n, r = static_cast<double>(n - i) / n;
                const Vec3 q{f * p.x + r * from.x, f * p.y + r * from.y, f * p.z + r * from.z};
                const double qa[3] = {f * a[0] + r * prev[0], f * a[1] + r * prev[1], f * a[2] + r * prev[2]};
                put_sim_move(s.out, q, qa, feed, motion, 0, axis);
            }
        }
    }
    put_sim_move(s.out, p, a, feed, motion, flag, axis);
    s.prev_point = Vec3{v[0], v[1], v[2]};
    s.last_written = p;
    s.last_flag = flag;
    ++s.moves;
}

// A drill cycle as three moves: down from the clearance point to the hole and back.
void drill_record(RevState& s, int code, const std::wstring& data)
{
    Vec3 hole, clear;
    double feed = 0;
    if (code == 81) {
        int16_t first = 0, tail[2] = {0, 0};
        double r[16] = {};
        const int n = NciScan(data).h(first).ds(r, 16).h(tail[0]).h(tail[1]).count();
        if (!scanned(s, code, data, n, 19))
            return;
        hole = Vec3{r[0], r[1], r[2]}, clear = Vec3{r[13], r[14], r[15]}, feed = r[4];
    } else {
        int32_t first = 0;
        int16_t mid[2] = {0, 0};
        double r[10] = {}, r2[10] = {};
        const int n = NciScan(data).i(first).ds(r, 10).h(mid[0]).h(mid[1]).ds(r2, 10).count();
        if (!scanned(s, code, data, n, 23))
            return;
        hole = Vec3{r[0], r[1], r[2]}, clear = Vec3{r[7], r[8], r[9]}, feed = r[6];
    }
    const Vec3 h = place_point(hole, s.block, s.transform, s.angles, s.tool.lengths);
    const Vec3 c = place_point(clear, s.block, s.transform, s.angles, s.tool.lengths);
    if (s.pending)
        write_home_and_tool(s, c);
    const int down_flag = (s.last_flag / 1000) % 10 ? 1000 : 0;
    const int up_flag = (s.last_flag / 100) % 10 ? 100 : 0;
    put_rev_point(s.out, c, s.angles, -2, 0, down_flag, s.axis);
    put_rev_point(s.out, h, s.angles, feed, 0, 0, s.axis);
    put_rev_point(s.out, c, s.angles, -2, 0, up_flag, s.axis);
    s.prev_point = clear;
    s.last_written = c;
    ++s.moves;
}

// "201\n%g %g %g %g %g %g %g %g %g %g %d %g\n" with the eleventh value 0; no move.
void thread_record(RevState& s, const std::wstring& data)
{
    double r[10] = {};
    int16_t n = 0;
    double last = 0;
    if (!scanned(s, 201, data, NciScan(data).ds(r, 10).h(n).d(last).count(), 12))
        return;
    s.out.code_line(201);
    put_values(s.out, {r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9]}, 6);
    s.out.put_bytes(" 0 ", 3);
    s.out.put_g(last, 6);
    s.out.line_end();
    s.out.end_record();
}

void misc_record(RevState& s, int code, const std::wstring& data)
{
    if (code == 1011) {
        if (s.prev_op > 0)
            write_machsim_moves(s.out, 1, s.last_written, s.angles, s.red, s.tool_len);
        NciScan(data).ds(s.block.misc_real, 10);
        apply_misc_reals(s.block.misc_real, g.tool_offset);
        s.misc_prev[0] = s.misc_prev[1] = 0;
        get_axis_value(MISC_PREVTILT, s.block.misc_real, s.misc_prev[0]);
        get_axis_value(MISC_PREVANGLE, s.block.misc_real, s.misc_prev[1]);
        get_axis_value(MISC_PREVROT, s.block.misc_real, s.misc_prev[1]);
    } else {
        NciScan sc(data);
        for (int32_t& v : s.block.misc_int)
            sc.i(v);
        apply_misc_ints(s.block);
        get_axis_int_value(MISC_PREVTILT, s.block.misc_int, s.misc_prev[0]);
        get_axis_int_value(MISC_PREVANGLE, s.block.misc_int, s.misc_prev[1]);
        get_axis_int_value(MISC_PREVROT, s.block.misc_int, s.misc_prev[1]);
    }
    copy_record(s, code, data);
}

// Record 20008 of an aggregate head: the head point (30124) and frame (30125).
void head_record(RevState& s, const std::wstring& data)
{
    read_20008(s.block, data);
    if (aggregate(s)) {
        const double* L = s.tool.lengths;
        const double* hv = s.block.rec1028.vector;
        const double* base = s.block.rec1029.v + 6;
        const double along = s.block.rec20008.r8 + L[2];
        const Vec3 q{along * hv[0] - base[0], along * hv[1] - base[1], along * hv[2] - base[2] + L[6] + L[2] + 25.0};
        s.out.code_line(30124);
        put_values(s.out, {q.x, q.y, q.z}, 9);
        s.out.line_end();
        s.out.end_record();

        g.ref_direction = Vec3{hv[0], hv[1], hv[2]};
        current_setup.aggr_dir = g.ref_direction;
        Mat3 m;
        matrix_identity(m);
        tool_frame_matrix(Vec3{0, 0, 1}, m);
        s.out.code_line(30125);
        put_values(s.out, {m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]}, 9);
        s.out.line_end();
        s.out.end_record();
    }
    copy_record(s, 20008, data);
}

// The OUTPUT records of the run that the simulation follows. False for any other code.
bool user_record(RevState& s, int code, const std::wstring& data)
{
    if (code <= 20800)
        return false;
    if (code == g.angles) {
        int32_t m = 0;
        NciScan(data).ds(s.angles, 3).i(m);
        tool_vector_from_angles(s.axis, s.angles);
        round_output_vec3(s.axis);
        s.transform = (m / 10) % 10 != 0 || is_lathe_op_type(s.block.rec1016.toolpath_type);
    } else if (code == g.toolorigin) {
        NciScan(data).d(s.block.origin.x).d(s.block.origin.y).d(s.block.origin.z);
    } else if (code == g.sidevector) {
        NciScan(data).d(s.side_vector.x).d(s.side_vector.y).d(s.side_vector.z);
    } else if (code == g.setup) {
        int32_t id = 0, index = -1;
        NciScan(data).i(id).i(index);
        // An index from the file selects a setup only when the table has it.
        if (index < 0 || index >= MAX_SETUPS || index >= std::max(g.n_sets, 1)) {
            log_rev(format_wstring(L"NCI line %d: setup index %d not in the table: setup kept", s.line, index));
        } else {
            current_setup = setups[index];
            if (index != s.prev_setup)
                log_rev(format_wstring(L"   id=%d  indexd=%d", id, index));
            s.prev_setup = index;
        }
    } else {
        return false;
    }
    copy_record(s, code, data);
    return true;
}

void handle_record(RevState& s, int code, const std::wstring& data)
{
    if (user_record(s, code, data))
        return;
    switch (code) {
    case 80: case 82: case 83:
    case 1004: case 1005: case 1006: case 1007: case 1008:
        break;
    case 1000: case 1001: case 1002:
        tool_change(s, code, data);
        break;
    case 0: case 1:
        line_record(s, code, data);
        break;
    case 2: case 3:
        arc_record(s, code, data);
        break;
    case 11:
        simultaneous_record(s, data);
        break;
    case 81: case 100:
        drill_record(s, code, data);
        break;
    case 201:
        thread_record(s, data);
        break;
    case 1011: case 1012:
        misc_record(s, code, data);
        break;
    case 1003:
        write_machsim_moves(s.out, 1, s.last_written, s.angles, s.red, s.tool_len);
        copy_record(s, code, data);
        break;
    case 1013: read_1013(s.block, data); copy_record(s, code, data); break;
    case 1014: read_matrix(s.block.plane_matrix, data); copy_record(s, code, data); break;
    case 1016: read_1016(s.block, data); copy_record(s, code, data); break;
    case 1028: read_1028(s.block, data); copy_record(s, code, data); break;
    case 1029: read_1029(s.block, data); copy_record(s, code, data); break;
    case 20004: {
        StlTool& t = s.tool;
        NciScan(data).i(t.number).h(t.type).h(t.int2).h(t.int3).d(t.diameter).d(t.corner_radius).d(t.real6)
            .d(t.tip_angle);
        copy_record(s, code, data);
        break;
    }
    case 20007: NciScan(data).ds(s.tool.lengths, 7); copy_record(s, code, data); break;
    case 20008: head_record(s, data); break;
    default: copy_record(s, code, data); break;
    }
}

// The ten numbers of the post's .red file, one per line; zeros where it has none.
// A number that is not finite is refused: it would reach every home move.
void read_red(RevState& s, const std::wstring& path)
{
    std::FILE* f = platform::open_file(path, "rb");
    if (!f)
        return;
    PrmStream lines(f);
    std::wstring line;
    for (int i = 0; i < 10 && lines.get_line(line); ++i) {
        s.red[i] = wstring_to_double(line);
        if (!std::isfinite(s.red[i])) {
            s.error = format_wstring(L"%s line %d: not a finite number: %s", path, lines.line_number(), visible_text(line));
            s.red[i] = 0;
            break;
        }
    }
    std::fclose(f);
}

// Limits and home entries as the pass uses them.
void prepare_settings()
{
    if (g.machsim_maxa < 1e-7)
        g.machsim_maxa = 360.0;
    if (g.machsim_maxarap < 1e-7)
        g.machsim_maxarap = 360.0;
    for (double* step : {&g.machsim_maxd, &g.machsim_maxdrap}) {
        if (*step > 0 && *step < MIN_MACHSIM_STEP) {
            log_rev(format_wstring(L"simulation step %g raised to %g", *step, MIN_MACHSIM_STEP));
            *step = MIN_MACHSIM_STEP;
        }
    }
    // Entries 2 to 4 take every axis they do not name from entry 1.
    for (int e = 1; e < 4; ++e)
        for (int k = 0; k < 5; ++k)
            if (!(g.machsim_home_set[e] & (1u << k)))
                g.machsim_home[e][k] = g.machsim_home[0][k];
}

} // namespace

namespace {

// A failed pass: the reason to the log and the caller, and no simulation file
// or solid of this pass left to be posted or mistaken for a finished run's.
bool rev_failed(RevState& s, const std::wstring& rev_path, std::wstring* why)
{
    s.out.close();
    platform::remove_file(rev_path);
    for (const std::wstring& solid : s.solids)
        if (!platform::remove_file(solid))
            log_rev(format_wstring(L"%s cannot be removed: %s", solid, platform::error_text()));
    log_rev(s.error);
    if (why)
        *why = s.error;
    return false;
}

} // namespace

bool reverse_nci(const std::wstring& rev_path, const std::wstring& post_path, const std::wstring& out_path, int,
                 CprgssDialog* progress, std::wstring* why, std::vector<std::wstring>* solids)
{
    RevState s;
    std::wstring name, ext;
    split_file_name(post_path, s.folder, name, ext);
    prepare_settings();
    log_rev(format_wstring(L"<%s", out_path));
    log_rev(format_wstring(L"<%s", post_path));
    log_rev(format_wstring(L">%s::%x", rev_path, g.machsim));
    if (!s.out.create(rev_path)) {
        s.error = format_wstring(L"cannot create %s: %s", rev_path, platform::error_text());
        log_rev(s.error);
        if (why)
            *why = s.error;
        return false;
    }
    if (g.makestltools > 0 && g.makestltools < MIN_STL_TOLERANCE)
        g.makestltools = MIN_STL_TOLERANCE;
    if (g.makestlchuck) {
        double frame[6] = {0, 0, 0, 0, 0, 0}, extra[2] = {0, 0};
        int value = 0;
        const int kind = get_chuck_assoc(frame, value, extra);
        if (kind != 0) {
            if (write_stl_chuck(frame, kind, 0, s.folder + L"chuck.stl", &s.error) != 0)
                return rev_failed(s, rev_path, why);
            add_solid(s, s.folder + L"chuck.stl");
        }
    }
    if (g.machsim) {
        read_red(s, s.folder + name + L".red");
        if (!s.error.empty())
            return rev_failed(s, rev_path, why);
        const double* r = s.red;
        log_rev(format_wstring(L"red:%g %g %g %g %g %g %g %g %g %g", r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7],
                               r[8], r[9]));
        log_rev(format_wstring(L"machsim_maxa=%g,machsim_maxd=%g,machsim_maxarap=%g,g.machsim_maxdrap=%g",
                               g.machsim_maxa, g.machsim_maxd, g.machsim_maxarap, g.machsim_maxdrap));
        log_rev(format_wstring(L"machsim_par:%3x", g.machsim));
        for (int e = 0; e < 4; ++e) {
            const double* h = g.machsim_home[e];
            if (g.machsim_home_set[e])
                log_rev(format_wstring(L"%d.Home X=%g Y=%g Z=%g t=%g r=%g", e + 1, h[0], h[1], h[2], h[3], h[4]));
        }
        if (g.machsim_homegt != 0)
            log_rev(format_wstring(L"%g", g.machsim_homegt));
    }

    std::FILE* in = platform::open_file(out_path, "rb");
    if (!in) {
        s.error = format_wstring(L"cannot read %s", out_path);
        return rev_failed(s, rev_path, why);
    }
    PrmStream lines(in);
    std::wstring code_line, data;
    const bool show = g.progress > 0 && progress && g.nci_move_count > 0;
    bool more = lines.get_line(code_line);
    while (more) {
        const int code = wstring_to_int(code_line);
        if (!lines.get_line(data))
            break;
        s.line = lines.line_number();
        if (show)
            note_progress(*progress, RunBar::reverse,
                          static_cast<int>(std::clamp(s.moves * 100 / g.nci_move_count, 0LL, 100LL)));
        handle_record(s, code, data);
        // A number that is not finite would pass on to the post's .CL file.
        if (s.out.non_finite() > 0 && s.error.empty())
            s.error = format_wstring(L"%s line %d: record %d gives a number that is not finite in %s", out_path,
                                     s.line, code, rev_path);
        if (!s.error.empty()) {
            std::fclose(in);
            return rev_failed(s, rev_path, why);
        }
        more = lines.get_line(code_line);
    }
    std::fclose(in);
    if (!s.out.close()) {
        s.error = format_wstring(L"cannot write %s", rev_path);
        return rev_failed(s, rev_path, why);
    }
    if (solids)
        *solids = s.solids;
    return true;
}
