// kmv_simul_records.cpp - make_11, the writer of a solved simultaneous run.
//
// Each move of the run becomes a record 11 with the companion records the
// OUTPUT section asked for. On the way make_11 drops moves shorter than
// MINSTEPLENGTH and moves a limit pass marked droppable, inserts steps (position
// 27) where an angle or length step is too large, writes entry and exit moves
// along the tool vector around a repositioning (positions 40 and 50), repeats the
// header group before an entry (1000) and after a rotate jump (-1000), marks fly
// stretches, and keeps the extents, distances and times of the operation. It is
// on the per-move path: it logs only a limit warning and, with SIMLOG, one line
// per run.
#include "engine/kmv_simul.h"

#include "engine/kmv_angles.h"
#include "engine/kmv_coor.h"
#include "engine/kmv_matrix.h"
#include "engine/kmv_run_notes.h"
#include "engine/kmv_simul_util.h"
#include "engine/kmv_trans.h"
#include "host/host.h"

#include <algorithm>
#include <charconv>
#include <cmath>

using namespace simul;

namespace {

// Components of written vectors below this are written as 0.
constexpr double VECTOR_EPS = 1e-7;
// Inserted steps between two moves: a count computed from the settings is capped here.
constexpr int MAX_STEPS = 100000;

void snap_vec(Vec3& v)
{
    for (double* c : {&v.x, &v.y, &v.z})
        if (std::fabs(*c) < VECTOR_EPS)
            *c = 0;
}

void put_vector_record(NciOut& out, int code, Vec3 v)
{
    snap_vec(v);
    out.code_line(code);
    out.put_g(v.x, 9);
    out.blank();
    out.put_g(v.y, 9);
    out.blank();
    out.put_g(v.z, 9);
    out.line_end();
    out.end_record();
}

// "%.3f" in the "C" locale.
void put_fixed3(NciOut& out, double v)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
    out.put_bytes(buf, static_cast<size_t>(r.ptr - buf));
}

// The block's feed values for entry and exit moves: the three rates of the
// operation's 1016 record.
double block_feed(const NciBlock& block, int k) { return block.rec1016.r4[k]; }

Vec3 machine_point(const Vec3& p, const double angles[3])
{
    Vec3 out, in = p;
    mchn_to_glbl(out, in, angles, 0);
    return out;
}

// Distance of p from the line through the origin along unit direction d.
double distance_from_axis(const Vec3& p, const Vec3& d) { return length(cross(p, d)); }

// One call's running state.
struct Writer {
    NciOut& out;
    NciBlock& block;
    int path;
    int write_flags = 0;
    bool third_axis = false;
    // the previous written move
    bool have_prev = false;
    Vec3 prev_point, prev_machine;
    double prev_tilt = 0, prev_rotate = 0, prev_third = 0;
    Vec3 prev_extra;
    // where move lengths are measured from: the previous written move, or a move
    // after it that was dropped for flag 0x02
    Vec3 from_point;
    double from_rotate = 0;
    Vec3 last_written;               // part point of the last record 11 (steps and added moves too)

    Writer(NciOut& o, NciBlock& b, int p) : out(o), block(b), path(p) {}

    // One record 11: the machine position, or the part point where the setup asks
    // for it (NEVERCALC). third: the third angle, or without a third axis the rounded length.
    void record(Vec3 point, Vec3 machine, double tilt, double rotate, double third, double feed, int position,
                int contour, Vec3 vector)
    {
        Vec3 angles{tilt, rotate, third};
        write_nci_11(out, machine, point, angles, feed, position, contour, vector, write_flags, block.op_matrix);
    }

    // An added move along the tool vector (entry 40, exit 50).
    void added(const Vec3& p, const double ang[3], double feed, int position, const Vec3& vector)
    {
        const Vec3 mp = machine_point(p, ang);
        const double third = third_axis ? ang[2] : round_output(distance_vec3(last_written, p));
        record(p, mp, ang[0], ang[1], third, feed, position, 0, vector);
        last_written = p;
    }

    void header(int code, const Vec3& p, const Vec3& machine, const Move5x& m, const Vec3& tool, double angle_change)
    {
        if (g.transangles != 0 && g.transangles_5axis)
            rebuild_transforms(block);
        Vec3 mp = machine, pt = p, dir = m.direction, side = m.side_vector, tv = tool, surf = m.extra;
        write_output_records(out, code, block, mp, pt, path, angle_change, dir, side, tv, surf, 0);
    }
};

} // namespace

namespace simul {

void put_pair_record(NciOut& out, int code, double a, double b)
{
    out.code_line(code);
    out.put_g(a, 9);
    out.blank();
    out.put_g(b, 9);
    out.line_end();
    out.end_record();
}

void write_companion_records(NciOut& out, const NciBlock& block, const Move5x& m, const Vec3& tool, const Vec3& machine)
{
    const SetupRecord& s = current_setup;
    if (g.disttorotateaxis != 0) {
        const Vec3 q = cross(m.point, s.direction[1]);
        out.code_line(g.disttorotateaxis);
        out.put_bytes("  ", 2);
        put_fixed3(out, dot(tool, q));
        out.put_bytes("   ", 3);
        put_fixed3(out, length(cross(tool, q)));
        out.line_end();
        out.end_record();
    }
    if (g.dirvector != 0)
        put_vector_record(out, g.dirvector, m.direction);
    if (g.sidevector != 0) {
        const bool always = (g.sidevector_flags & 0x10) != 0;
        const int comp = block.rec1013.comp;
        if (always || comp == 41)
            put_vector_record(out, g.sidevector, -m.side_vector);
        else if (comp == 42)
            put_vector_record(out, g.sidevector, m.side_vector);
    }
    if (g.toolvector != 0)
        put_vector_record(out, g.toolvector, tool);
    if (g.surfvector != 0 && g.surfvector_allways != 0)
        put_vector_record(out, g.surfvector, m.extra);
    if (g.millplusb40c40 != 0) {
        const Vec3 d = machine - Vec3{g.xoffset, g.yoffset, g.zoffset};
        put_pair_record(out, g.millplusb40c40, distance_from_axis(d, s.direction[0]),
                        distance_from_axis(d, s.direction[1]));
    }
}

} // namespace simul

double move_length(const Vec3& p, double a1, const Vec3& q, double a2, int flags)
{
    if ((flags & MOVE_ON_ARC) && std::fabs(a1 - a2) > 0.0001) {
        const Vec3& d = current_setup.direction[1];
        const double r = 0.5 * (distance_from_axis(p, d) + distance_from_axis(q, d));
        const double h = dot(q - p, d);
        const double arc = r * (a2 - a1) * DEG_TO_RAD;
        return std::sqrt(arc * arc + h * h);
    }
    return distance_vec3(p, q);
}

void rebuild_transforms(NciBlock& block)
{
    const SetupRecord& s = current_setup;
    block.trans_angles[0] = block.angles.tilt;
    block.trans_angles[1] = block.angles.rotate;
    block.trans_angles[2] = block.angles.third;
    if (s.present[2] && s.head[2] % 2 != 0)
        block_matrix_third(block, block.rot_matrix);
    else
        block_matrix(block, block.rot_matrix);
    Mat3 m = block.rot_matrix;
    block.trans_kind = find_trans(block.trans_angles, m, s.plane_mode_text, static_cast<int>(s.planetrans_value));
    switch (block.trans_kind) {
    case 3: trans_kind3(block); break;
    case 4: trans_kind4(block); break;
    case 5: trans_kind5(block); break;
    case 6: trans_kind6(block); break;
    default: break;
    }
}

void draw_simul_move(const Vec3& point, const Vec3& direction, double length, int flags, const Vec3& offset)
{
    if (g.no_draw)
        return;
    int color = 11;
    if (flags & 0x8)
        color = 12;
    else if (flags & 0x1)
        color = 122;
    else if (flags & 0x40)
        color = 13;
    else if (flags & 0x2)
        color = (flags & 0x4) ? 8 : 1;
    const double l = (flags & 0x8) ? length * 1.2 : length;
    const Vec3 p = point + offset, q = p + l * direction;
    host::Host& h = host::current();
    h.draw_to_3d_pt(p.x, p.y, p.z, host::DRAW_LINE, color);
    h.draw_to_3d_pt(q.x, q.y, q.z, host::DRAW_LINE, color);
}

void draw_simul_vectors(const Vec3& p, const Vec3& q, int level)
{
    host::Host& h = host::current();
    host::Entity line;
    line.kind = host::ENTITY_LINE;
    const double a[3] = {p.x, p.y, p.z}, b[3] = {q.x, q.y, q.z};
    for (int i = 0; i < 3; ++i) {
        line.p1[i] = a[i];
        line.p2[i] = b[i];
    }
    // The level follows the limit mode, so each debug level's lines can be shown apart.
    const host::Attributes attributes = h.main_attrib;
    h.store_ent(line, g.ignore + level, attributes);
}

void make_11(NciOut& out, int header_code, NciBlock& block, int path, std::vector<Move5x>& moves, int headers,
             bool rotate_check)
{
    if (moves.empty())
        return;
    const SetupRecord& s = current_setup;
    Writer w(out, block, path);
    w.third_axis = s.present[2] != 0;
    if ((path & PATH_AXISUB) && s.axissubst_nonevercalc)
        w.write_flags |= 1;
    if (s.trans_flags & 0x40000) {
        w.write_flags |= 2;
        w.path |= PATH_PLANE;
        calc_matrices(block, block.plane_matrix, static_cast<uint32_t>(w.path), 0, 0);
    }
    path = w.path;
    const bool no_steps = (path & (PATH_AXISUB | PATH_POLAR)) != 0;
    if (no_steps)
        rotate_check = false;
    const double rapid_rate = s.rapid_feed;
    const bool rate_ok = rapid_rate > 0 && std::isfinite(rapid_rate);
    const double ee = g.rewind_max[0], entry_rewind = g.rewind_max[1], eev = g.eevertical;

    if (g.minmaxangles != 0) {
        for (int k = 0; k < 3; ++k) {
            g.min_angles[k] = 1e38;
            g.max_angles[k] = -1e38;
        }
        for (const Move5x& m : moves) {
            const double a[3] = {m.angles.tilt[0], m.angles.rotate[0], m.angles.third};
            for (int k = 0; k < 3; ++k) {
                g.min_angles[k] = std::min(g.min_angles[k], a[k]);
                g.max_angles[k] = std::max(g.max_angles[k], a[k]);
            }
        }
    }

    double last_feed = 0;            // last positive feed
    double kept_feed = 0;            // positive feed of a move dropped for flag 0x02
    int carried_digit = 0;           // thousands digit of a dropped move's contour flag
    double carried = 0;              // length of moves dropped for being short
    double through = 0;              // part length from the last input move written, via midpoints written since
    std::wstring carried_text;       // records attached to dropped moves
    bool fly_open = false;
    int extra_rots = 0;
    const size_t n = moves.size();

    for (size_t i = 0; i < n; ++i) {
        Move5x& m = moves[i];
        const AngleSolution& a = m.angles;
        const int flag = a.flag;
        // A singular crossing stands at the direction its angles were solved for,
        // not at the blend of its neighbours' vectors the run carried along.
        if ((flag & MOVE_INSERTED) && m.position % 10 == 8)
            m.extra = unit(a.tool_vector);
        const bool midpoint = (flag & MOVE_MIDPOINT) != 0;
        const bool on_the_way = (flag & (MOVE_MIDPOINT | MOVE_INSERTED)) != 0;   // not an input move
        // Lengths are in the part: on the rotate arc only where the path is wrapped
        // round the axis, not for a limit crossing inserted on a straight move.
        const int measured = (path & PATH_AXISUB) ? flag : (flag & ~MOVE_ON_ARC);
        const double L = w.have_prev ? move_length(w.from_point, w.from_rotate, m.point, a.rotate[0], measured) : 0;
        if ((a.error_state & (ANGLE_POS_WARN | ANGLE_NEG_WARN)) == (ANGLE_POS_WARN | ANGLE_NEG_WARN)) {
            ++g.limits;   // once: the report adds both counters
            note_limit(LimitKind::counted, 0, a.tilt[0], m.nci_line, &a.tool_vector);
            log_simul("make_11", format_wstring(L"simul  g.limits:%d", g.limits));
        }

        // Dropped moves (never the first or the last).
        if (i != 0 && i + 1 != n) {
            if (L < g.minsteplength) {
                if (!(flag & MOVE_ON_ARC))
                    draw_simul_move(m.point, a.tool_vector, g.tvlength, 0x40, Vec3{});
                carried += L;
                carried_text += m.text;
                continue;
            }
            if ((flag & MOVE_DROPPABLE) && !(flag & (MOVE_ENTRY | MOVE_EXIT))) {
                draw_simul_move(m.point, a.tool_vector, g.tvlength, flag, Vec3{});
                if (m.feed > 0)
                    kept_feed = m.feed;
                if (carried_digit == 0)
                    carried_digit = (m.contourflag / 1000) % 10;
                // Its length still counts: the next move is measured from it. Steps
                // are still laid from the last written move.
                carried += L;
                carried_text += m.text;
                w.from_point = m.point;
                w.from_rotate = a.rotate[0];
                continue;
            }
        }

        // Feed and contour flag.
        double feed = m.feed;
        if (feed > 0)
            last_feed = feed;
        else if (kept_feed > 0)
            feed = kept_feed;
        kept_feed = 0;
        // A midpoint is written as a step: position 27, contour flag 0.
        int contour = midpoint ? 0 : m.contourflag;
        if (!midpoint && carried_digit != 0 && (contour / 1000) % 10 == 0) {
            contour += carried_digit * 1000;
            carried_digit = 0;
        }

        // The block takes the move's angles.
        block.angles.tilt = a.tilt[0];
        block.angles.rotate = a.rotate[0];
        if (w.third_axis)
            block.angles.third = a.third;
        block.angles.deviation = a.deviation[0];
        block.angles.axis_angle = a.axis_angle;
        const double ang[3] = {a.tilt[0], a.rotate[0], w.third_axis ? a.third : 0};
        Vec3 tool;
        tool_vector_from_angles(tool, ang);
        extend_minmax_first_point(m.point);
        const Vec3 machine = machine_point(m.point, ang);

        if (i == 0 && header_code != 0) {
            block.more_headers = headers != 0 ? 1 : 0;
            --headers;
            block.tool_vector = tool;
            w.header(header_code, m.point, machine, m, tool, 0);
        }

        const bool entry = (flag & MOVE_ENTRY) && i != 0;
        const bool exit = (flag & MOVE_EXIT) != 0;
        if (entry) {
            if (ee != 0) {
                const Vec3 ep = m.point + ee * tool;
                block.more_headers = headers >= 1 ? 1 : 0;
                --headers;
                const double entry_feed = g.feed_rewind[0] ? block_feed(block, 0) : -2;
                const Vec3 first = eev != 0 ? ep + Vec3{0, 0, eev} : ep;
                const Vec3 first_machine = machine_point(first, ang);
                block.position = first;
                block.last_position = first_machine;
                extend_minmax_first_point(first);
                extend_minmax_second_point(first_machine);
                block.tool_vector = tool;
                w.header(1000, first, first_machine, m, tool, a.rotate[0] - w.from_rotate);
                if (eev != 0) {
                    w.added(first, ang, g.feed_rewind[1] ? m.feed : -2, 40, m.extra);
                    w.added(ep, ang, entry_feed, 40, m.extra);
                } else {
                    w.added(ep, ang, entry_feed, 40, m.extra);
                }
                if (g.feed_rewind[0])
                    feed = last_feed;
                if (entry_rewind != 0 && entry_rewind < ee) {
                    w.added(m.point + entry_rewind * tool, ang, g.feed_rewind[2] ? block_feed(block, 1) : -2, 40,
                            m.extra);
                    if (g.feed_rewind[2])
                        feed = last_feed;
                }
            } else if (g.angles != 0) {
                double a5[5] = {block.angles.tilt, block.angles.rotate, block.angles.third, block.angles.deviation,
                                block.angles.axis_angle};
                write_angles_record(out, a5, path & 0xFF, block.rotation, a.rotate[0] - w.from_rotate,
                                    block.angle_ints[0], block.angle_ints[1]);
            }
        } else if (!exit) {
            // a. A rotate jump at the first rapid move repeats the header group.
            if (rotate_check && is_rapid(m.feed) && !(s.mode & MODE_NOTREPOS5TO4)) {
                const double before = g.prev_angle.rotate;
                if (std::fabs(before - a.rotate[0]) > s.max_step) {
                    log_simul("make_11", format_wstring(L"write -1000    Rotate: %g -> %g  = %g", before, a.rotate[0],
                                                        before - a.rotate[0]));
                    block.position = m.point;
                    block.last_position = machine;
                    block.tool_vector = tool;
                    w.header(-1000, m.point, machine, m, tool, a.rotate[0] - before);
                }
                rotate_check = false;
            }
            // b. Steps where the angle or the length step is too large, from the
            //    last written move (a dropped move in between is not on the machine's way).
            if (w.have_prev && !no_steps && m.feed > -2) {
                const double S = std::fabs(a.rotate[0] - w.prev_rotate) + std::fabs(a.tilt[0] - w.prev_tilt);
                const double Lw = move_length(w.prev_point, w.prev_rotate, m.point, a.rotate[0], measured);
                long by_angle = 0, by_length = 0;
                if (s.max_step > 0 && s.max_step < S)
                    by_angle = static_cast<long>(std::min(std::floor(S / s.max_step) + 1, double(MAX_STEPS)));
                if (g.line_step > 0 && g.line_step < Lw)
                    by_length = static_cast<long>(std::min(std::floor(Lw / g.line_step) + 1, double(MAX_STEPS)));
                const long steps = std::max(by_angle, by_length);
                if (steps > 1) {
                    ++extra_rots;
                    Vec3 step_prev = w.prev_point, step_machine_prev = w.prev_machine;
                    const Vec3 prev_extra = w.prev_extra;
                    for (long k = 1; k < steps; ++k) {
                        const double f = static_cast<double>(k) / static_cast<double>(steps);
                        const Vec3 p = (1 - f) * w.prev_point + f * m.point;
                        const double sa[3] = {(1 - f) * w.prev_tilt + f * a.tilt[0],
                                              (1 - f) * w.prev_rotate + f * a.rotate[0],
                                              // a strategy's third angle changes from move to move
                                              w.third_axis ? (1 - f) * w.prev_third + f * a.third : 0};
                        Vec3 st;
                        tool_vector_from_angles(st, sa);
                        Vec3 ex = unit((1 - f) * prev_extra + f * m.extra);
                        snap_vec(ex);
                        const Vec3 sm = machine_point(p, sa);
                        const double md = round_output(distance_vec3(step_machine_prev, sm));
                        const double pd = round_output(distance_vec3(step_prev, p));
                        const double third = w.third_axis ? sa[2] : ((s.mode & MODE_NOCALC) ? md : pd);
                        if (g.movedist > 0)
                            put_pair_record(out, g.movedist, md, pd);
                        if (g.toolvector != 0)
                            put_vector_record(out, g.toolvector, st);
                        w.record(p, sm, sa[0], sa[1], third, k == 1 ? feed : -1, 27, 0, ex);
                        w.last_written = p;
                        step_prev = p;
                        step_machine_prev = sm;
                    }
                    feed = -1;
                }
            }
            // c. A fly stretch opens at a feed move.
            if (g.nextfly != 0 && !fly_open && m.feed > -2) {
                int count = 0;
                size_t j = i + 1;
                bool closed = false;
                for (; j < n; ++j) {
                    fly_open = true;
                    if (moves[j].angles.flag & MOVE_CORNER) {
                        ++count;
                        closed = true;
                        break;
                    }
                    if (is_rapid(moves[j].feed)) {
                        closed = true;
                        break;
                    }
                    ++count;
                }
                if (closed && count > 2) {
                    out.code_line(g.nextfly);
                    out.put_int(count);
                    out.blank();
                    out.put_int(static_cast<long long>(i));
                    out.blank();
                    out.put_int(static_cast<long long>(j));
                    out.line_end();
                    out.end_record();
                }
            }
        }

        // 9. Distances, totals and the machine extents.
        if (!(flag & MOVE_ON_ARC))
            draw_simul_move(m.point, tool, g.tvlength, flag, Vec3{});
        extend_minmax_second_point(machine);
        double third = w.third_axis ? a.third : 0;
        if (w.have_prev) {
            const double md = round_output(distance_vec3(w.prev_machine, machine));
            // An inserted move's length is from the record before it, as a step's;
            // an input move's from the last input move written, through those.
            const double part = L + carried;
            const double pd = round_output(on_the_way ? part : part + through);
            through = on_the_way ? through + part : 0;

            // The length rides in record 11 only: kept in the block it would come
            // out as the third angle of a later header group (ANGLES, TRANSANGLES).
            if (!w.third_axis)
                third = (s.mode & MODE_NOCALC) ? md : pd;
            // MOVEDIST 0 W sets -1: no record of its own, never a code -1 in the file.
            if (g.movedist > 0)
                put_pair_record(out, g.movedist, md, pd);
            const double timed = md > 0.001 ? md : pd;
            if (is_rapid(m.feed)) {
                g.drill_rapid_length += md;
                if (rate_ok)
                    g.drill_rapid_time += timed / rapid_rate;
            } else if (last_feed > 0) {
                g.drill_feed_length += md;
                g.drill_feed_time += timed / last_feed;
            }
        }
        carried = 0;

        // 10. Companion records, then the move.
        write_companion_records(out, block, m, tool, machine);
        w.record(m.point, machine, a.tilt[0], a.rotate[0], third, feed, midpoint ? 27 : m.position, contour, m.extra);
        w.last_written = m.point;
        // Attached records come out after the move, never read as a format.
        if (!carried_text.empty()) {
            out.put_text(carried_text);
            out.end_record();
            carried_text.clear();
        }
        if (!m.text.empty()) {
            out.put_text(m.text);
            out.end_record();
        }

        // 11. Exit along the tool vector.
        if (exit && ee != 0) {
            Vec3 xp = m.point + ee * tool;
            if ((s.mode & MODE_NOCALCUL) && g.tool_vector_output)
                log_simul("make_11", L"apply_aggr_offset");
            const double exit_feed = g.feed_rewind[0] ? std::max(block_feed(block, 0), block_feed(block, 2)) : m.feed;
            w.added(xp, ang, exit_feed, 50, m.extra);
            host::Host& h = host::current();
            if (!(flag & MOVE_ON_ARC) && !g.no_draw)
                h.draw_to_3d_pt(xp.x, xp.y, xp.z, host::DRAW_LINE, 14);
            if (eev != 0) {
                const Vec3 top = xp + Vec3{0, 0, eev};
                w.added(top, ang, g.feed_rewind[1] ? exit_feed : -2, 50, m.extra);
                if (!(flag & MOVE_ON_ARC) && !g.no_draw)
                    h.draw_to_3d_pt(top.x, top.y, top.z, host::DRAW_LINE, 14);
            }
        }

        // 12. The move becomes the previous one.
        w.have_prev = true;
        w.prev_point = m.point;
        w.prev_machine = machine;
        w.prev_tilt = a.tilt[0];
        w.prev_rotate = a.rotate[0];
        w.prev_third = a.third;
        w.prev_extra = m.extra;
        w.from_point = m.point;
        w.from_rotate = a.rotate[0];
        block.position = m.point;
        block.last_position = machine;
        block.tool_vector = tool;
        if (fly_open && ((flag & MOVE_CORNER) || is_rapid(m.feed))) {
            out.code_line(g.nextfly);
            out.put_bytes("0\r\n", 3);
            out.end_record();
            fly_open = false;
        }
    }
    if (!carried_text.empty()) {
        out.put_text(carried_text);
        out.end_record();
    }
    if (g.simlog)
        log_simul("make_11", format_wstring(L"ExtraLastRots:%d", extra_rots));
}
