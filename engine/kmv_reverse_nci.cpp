// kmv_reverse_nci.cpp - the machine-simulation output.
//
// The host's machine simulation reads straight moves only, each short enough to
// be simulated as one step. The move writers here cut lines and arcs into such
// code-11 records and write the machine's moves to its home positions before a
// tool change: per active home entry, per move-order string, one record per axis
// letter, each carrying the identifier of the axes that have arrived so far.
#include "engine/kmv_reverse_nci.h"

#include "engine/kmv_arcs.h"
#include "engine/kmv_coor.h"
#include "engine/kmv_vecmat.h"

#include <algorithm>
#include <cmath>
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
                const double at[3] = {t, r, 0};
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
    for (int i = 1; i <= n; ++i) {
        const double x = known_plane ? (n - i) * move.sweep / n : 0.0;
        const double c = std::cos(x), s = std::sin(x);
        const Vec3 uvw{cx + c * ex + s * ey, cy + c * ey - s * ex, (i * move.end.z + (n - i) * move.start.z) / n};
        Vec3 q = known_plane ? Vec3{} : move.end;
        if (known_plane)
            permute_axes_vec3(uvw, plane, q);
        const Vec3 p = place_point(q, block, transform, angles, tool_lengths);
        put_rev_point(out, p, angles, i == 1 ? first_feed : -1.0, move.motion, i == 1 ? tens : 0, axis);
        out_point = p;
    }
}
