// kmv_simul_like3.cpp - simultaneous runs written without the five-axis pipeline.
//
// run_like3axis writes a run whose tool vector stays fixed as an ordinary 3-axis
// path in the frame of one tilt/rotate solution: rapids (record 0) and lines
// (record 1), and, for a circle contour (CIRCLE5TO3AXIS), arcs (records 2 and 3)
// around the contour's centre with cutter compensation switched on at the
// lead-in and off after the circle, each switch off followed by "1004" and an
// empty line. write_interpolated_moves writes a run on a straight surface move
// by move as records 11, with the OUTPUT companions but nothing inserted or
// dropped. simultan (kmv_simul.cpp) chooses between them and make_11.
#include "engine/kmv_simul.h"

#include "engine/kmv_angles.h"
#include "engine/kmv_arcs.h"
#include "engine/kmv_coor.h"
#include "engine/kmv_matrix.h"
#include "engine/kmv_simul_util.h"
#include "engine/kmv_vecmat.h"
#include "host/host.h"

#include <cmath>
#include <limits>
#include <vector>

using namespace simul;

namespace {

// Two tool vectors are the same when they are less than a thousandth of a degree apart.
const double SAME_VECTOR_COS = std::cos(1.7453292519943296e-05);
// Angles (solutions, polar angles about the contour centre) are equal within this, in degrees.
constexpr double ANGLE_EQUAL = 0.0005;
// Compensation code of the line that switches cutter compensation off.
constexpr int COMP_OFF = 140;
// A contour is looked for only in runs longer than this, and not within this
// many moves of either end (the state machine reads three moves on each side).
constexpr size_t CONTOUR_MIN_MOVES = 10;
constexpr size_t CONTOUR_MARGIN_START = 6;
constexpr size_t CONTOUR_MARGIN_END = 5;
constexpr size_t NONE = std::numeric_limits<size_t>::max();

void log_like3(const std::wstring& text) { log_simul("run_like3axis", text); }

int units(int v) { return std::abs(v) % 10; }
int hundreds(int v) { return std::abs(v) / 100 % 10; }
int thousands(int v) { return std::abs(v) / 1000 % 10; }

// Which of the two solutions a fixed-vector run takes: the one whose tilt the
// other's limit bit does not exclude, else the tilt preference.
int choose_side(const AngleSolution& a)
{
    if (a.error_state & ANGLE_OUT2)
        return 0;
    if (a.error_state & ANGLE_OUT1)
        return 1;
    const int p = g.tilt_preference;
    if (p >= 360)
        return 0;
    if (p <= -360)
        return 1;
    if (p > 0)
        return a.tilt[0] < a.tilt[1] ? 1 : 0;
    if (p == 0)
        return 0;
    return a.tilt[1] < a.tilt[0] ? 1 : 0;
}

uint32_t solve(AngleSolution& a) { return a.error_state = tool_vector_angles(a, a.tool_vector, g.side_vector, 7); }

// The first move solved; the block takes the chosen solution (third 0). Returns the side.
int solve_run(std::vector<Move5x>& moves, NciBlock& block)
{
    AngleSolution& a = moves.front().angles;
    solve(a);
    const int side = choose_side(a);
    block.angles.tilt = a.tilt[side];
    block.angles.rotate = a.rotate[side];
    block.angles.third = 0;
    return side;
}

// The writer of one like-3-axis run.
struct Like3 {
    NciOut& out;
    NciBlock& block;
    int path;                        // the operation's word without PATH_5AXIS, with PATH_PLANE
    int variant;
    Mat3 frame;

    // The frame of the block's angles: the operation's plane when the tool
    // vector is its Z row, else the machine's frame for the angles.
    void build_frame(const Vec3& tool, uint32_t warnings)
    {
        const SetupRecord& s = current_setup;
        const Mat3& plane = block.plane_matrix;
        const Vec3 z{plane[6], plane[7], plane[8]};
        if (variant == 1 || dot(unit(tool), z) >= SAME_VECTOR_COS)
            copy_matrix(frame, plane);
        else if (s.head[2] % 2 != 0 && s.head[0] != 0)
            block_matrix_third(block, frame);
        else
            block_matrix(block, frame);
        calc_matrices(block, frame, static_cast<uint32_t>(path), static_cast<int>(warnings & ANGLE_SINGULAR), 0);
    }

    // A part point in the frame, as a plane-bound operation's point comes out.
    Vec3 frame_point(const Vec3& p) const
    {
        Vec3 local, first, second;
        mat3_mul_vec3(p, block.plane_matrix, local);
        transform_block_point(local, block, path, first, second);
        return second;
    }

    // The header group at a move, positioned at its frame point.
    void header(int code, const Vec3& point, const Move5x& m)
    {
        Vec3 pt = point, alt = point, dir, side, tool = m.angles.tool_vector, surf = m.extra;
        block.tool_vector = tool;
        write_output_records(out, code, block, pt, alt, path, 0.0, dir, side, tool, surf, 0);
    }

    void marker()
    {
        out.put_bytes("1004\r\n\r\n", 8);
        out.end_record();
    }

    // A line that only switches compensation off, where the tool stands.
    void comp_off_at(const Vec3& p, double feed)
    {
        Vec3 q = p;
        write_nci_line(out, 1, COMP_OFF, q, feed, 0);
        log_like3(L"cc==140");
        marker();
    }
};

// Per move of a contour run: r, the polar angle about the centre and that angle
// made continuous, kept in side_vector (these runs do not write it).
double radius_of(const Move5x& m) { return m.side_vector.x; }
double raw_angle_of(const Move5x& m) { return m.side_vector.y; }
double angle_of(const Move5x& m) { return m.side_vector.z; }

// The contour marks of a run longer than CONTOUR_MIN_MOVES: where compensation
// may go on (2000, 3001), the circle's start (1001, 3001), inside it (2, no
// record), its full turn (104 or 4), the end of an overlap (3), and where
// compensation goes off (+200, or 200). c: the tolerance of radii and points;
// fp: the frame points; arc_dirs: the direction of each arc mark.
void mark_contour(std::vector<Move5x>& moves, NciBlock& block, double c, const std::vector<Vec3>& fp,
                  std::vector<uint8_t>& arc_dirs)
{
    const size_t n = moves.size();
    auto r = [&](size_t k) { return radius_of(moves[k]); };
    auto mark = [&](size_t k, int v) { moves[k].contourflag = (moves[k].contourflag / 10 % 10) * 10 + v; };
    auto forward_equal = [&](size_t k) { return std::fabs(r(k) - r(k + 2)) < c && std::fabs(r(k) - r(k + 3)) < c; };
    // Against the arc direction as the contour's end test reads it: falling with
    // the byte 0, rising with it set.
    auto against = [&](size_t k) {
        const double d = angle_of(moves[k]) - angle_of(moves[k - 1]);
        return block.arc_dir ? d > ANGLE_EQUAL : d < -ANGLE_EQUAL;
    };
    // Turning back along the circle.
    auto reversed = [&](size_t k, uint8_t dir) {
        const double d = angle_of(moves[k]) - angle_of(moves[k - 1]);
        return dir ? d < -ANGLE_EQUAL : d > ANGLE_EQUAL;
    };
    int state = 0;
    size_t prev = NONE;              // the move analysed before this one
    size_t inside = NONE;            // the last move marked inside the current arc
    double start_angle = 0, start_cont = 0, start_r = 0;
    uint8_t dir = 0;

    // A circle starts at move k: its angle, radius and turning direction.
    auto start_circle = [&](size_t k) {
        start_angle = raw_angle_of(moves[k]);
        start_cont = angle_of(moves[k]);
        start_r = r(k);
        dir = angle_of(moves[k + 2]) > angle_of(moves[k]) ? 1 : 0;
        block.arc_dir = dir;
        inside = NONE;
        state = 2;
    };
    // The circle ends at the last move inside it: that move becomes the arc's end.
    auto end_arc = [&]() {
        if (inside != NONE) {
            mark(inside, 3);
            arc_dirs[inside] = dir;
        }
        inside = NONE;
    };
    auto full_turn = [&](size_t k) { return angle_distance(raw_angle_of(moves[k]), start_angle) < ANGLE_EQUAL; };
    // The tool leaves the circle after its full turn (and an overlap): the arc
    // ends at the last move on it, and compensation goes off there, as it does
    // after a single turn.
    auto leave_circle = [&](size_t at) {
        const size_t last_on = inside != NONE ? inside : at;
        end_arc();
        if (last_on != NONE && hundreds(moves[last_on].contourflag) < 2)
            moves[last_on].contourflag += 200;
        state = 0;
    };

    const size_t last = n - CONTOUR_MARGIN_END;
    for (size_t k = CONTOUR_MARGIN_START; k <= last; ++k) {
        if (units(moves[k].position) != 0)
            continue;
        const double rk = r(k);
        switch (state) {
        case 0:
            if (rk > block.rec1013.diameter / 2 && block.rec1013.diameter / 2 > r(k - 1)) {
                if (forward_equal(k)) {
                    mark(k, 3001);
                    start_circle(k);
                } else {
                    mark(k, 2000);
                    state = 1;
                }
            }
            break;
        case 1:
            if (forward_equal(k)) {
                mark(k, 1001);
                start_circle(k);
            }
            break;
        case 2:
            // Leaving the circle, or turning back, before the full turn ends the
            // arc at the last move on it; the marks inside would otherwise lose
            // their moves.
            if (std::fabs(rk - start_r) > c || reversed(k, dir)) {
                end_arc();
                mark(k, 0);
                state = 5;
                break;
            }
            if (full_turn(k) && std::fabs(angle_of(moves[k]) - start_cont) > 180) {
                // What the path keeps to the circle past the full turn.
                double overlap = 0;
                for (size_t j = k + 1; j <= last && std::fabs(r(j) - rk) < c && !reversed(j, dir); ++j)
                    overlap += distance_vec3(fp[j], fp[j - 1]);
                block.contour_limit = overlap;
                arc_dirs[k] = dir;
                inside = NONE;
                start_cont = angle_of(moves[k]);
                if (block.contour_limit < c) {
                    mark(k, 104);
                    state = 4;
                } else {
                    mark(k, 4);
                    state = 3;
                }
            } else {
                mark(k, 2);
                inside = k;
            }
            break;
        case 3:
            if (std::fabs(rk - r(k - 1)) < c && std::fabs(rk - r(k - 3)) < c && !reversed(k, dir)) {
                if (full_turn(k) && std::fabs(angle_of(moves[k]) - start_cont) > 180) {
                    // A further full turn in the overlap.
                    mark(k, 4);
                    arc_dirs[k] = dir;
                    inside = NONE;
                    start_cont = angle_of(moves[k]);
                } else {
                    mark(k, 2);
                    inside = k;
                }
            } else {
                // The overlap ends at the last move on the circle.
                mark(k, 0);
                leave_circle(prev);
            }
            break;
        case 4: {
            mark(k, 0);
            const Move5x& p = moves[prev];
            log_like3(format_wstring(L"4:  Z%g->Z%g   %d:A%g->A%g", fp[k].z, fp[k + 1].z, static_cast<int>(k),
                                     angle_of(p), angle_of(moves[k])));
            if (rk < c || fp[k + 1].z < fp[k].z - c || against(k)) {
                Move5x& q = moves[prev];
                log_like3(format_wstring(L"m5x[i-1].position=%d  contourflag=%d", q.position, q.contourflag));
                q.contourflag += 200;
                log_like3(format_wstring(L"m5x[i-1].position=%d  contourflag=%d", q.position, q.contourflag));
                log_like3(format_wstring(L"rdp1=%g,rdp2=%g,rdp3=%g", rk, r(k + 2), r(k + 3)));
                if (forward_equal(k) && rk > c) {
                    mark(k, 3001);
                    start_circle(k);
                } else {
                    state = 0;
                }
            } else {
                state = 5;
            }
            break;
        }
        case 5:
            mark(k, 0);
            if (fp[k].z < fp[k - 2].z - c || against(k)) {
                mark(prev, 200);
                state = 0;
            }
            break;
        default:
            break;
        }
        prev = k;
    }
    // A circle still open at the end of the analysed moves ends where it stands;
    // past its full turn, compensation goes off there too.
    if (state == 3)
        leave_circle(prev);
    else if (state == 2)
        end_arc();
}

// The contour's marks follow radius and turn only: an arc drawn from its start
// to its end rises evenly along its sweep, so a depth that does not (a ramp
// that levels out within the turn) leaves the moves it replaces. Marks such an
// arc and the moves it covers to be written as the lines they are; an arc keeps
// every covered point within the follow tolerance of its helix.
std::vector<uint8_t> arcs_off_depth(const std::vector<Move5x>& moves, const std::vector<Vec3>& fp)
{
    const size_t n = moves.size();
    std::vector<uint8_t> as_lines(n, 0);
    const double tol = arc_follow_tolerance();
    size_t start = NONE;
    std::vector<size_t> covered;
    for (size_t i = 0; i < n; ++i) {
        if (units(moves[i].position) != 0)
            continue;
        const int u = units(moves[i].contourflag);
        if (u == 2) {
            covered.push_back(i);
            continue;
        }
        if ((u == 3 || u == 4) && start != NONE) {
            const double a0 = angle_of(moves[start]), turn = angle_of(moves[i]) - a0;
            const double r0 = radius_of(moves[start]), z0 = fp[start].z;
            bool off = !(std::fabs(turn) > ANGLE_EQUAL) && !covered.empty();
            for (size_t k = 0; k < covered.size() && !off; ++k) {
                const size_t j = covered[k];
                const double f = (angle_of(moves[j]) - a0) / turn;
                const double dr = radius_of(moves[j]) - (r0 + f * (radius_of(moves[i]) - r0));
                const double dz = fp[j].z - (z0 + f * (fp[i].z - z0));
                off = !(std::hypot(dr, dz) <= tol);
            }
            if (off) {
                as_lines[i] = 1;
                for (const size_t j : covered)
                    as_lines[j] = 1;
            }
        }
        covered.clear();
        start = i;
    }
    return as_lines;
}

} // namespace

// Contour limit: what a circle contour keeps to its circle past the full turn,
// measured along the path at that turn (the run's own overlap). Below the
// tolerance the full turn is one arc and the contour ends at the next move;
// above it the arc runs on to the overlap's end.
void run_like3axis(NciOut& out, int header_code, NciBlock& block, std::vector<Move5x>& moves, int path, int variant)
{
    const size_t n = moves.size();
    if (n == 0)
        return;
    const SetupRecord& s = current_setup;
    Like3 w{out, block, (path & ~PATH_5AXIS) | PATH_PLANE, variant, Mat3{}};
    const double c = host::current().is_metric() ? 0.0005 : 0.00005;
    const int comp_code = block.rec1013.comp;
    const bool contour = variant >= 8;

    const int side = solve_run(moves, block);
    if (variant < 3 && comp_code != 0)
        ++g.simultan5to3axis_warnings;
    w.build_frame(moves.front().angles.tool_vector, moves.front().angles.error_state);

    // First pass: merged points, fresh solutions and frames, frame points, the
    // contour centre and each move's radius and angle about it.
    std::vector<Vec3> fp(n), centre(n);
    std::vector<uint8_t> arc_dirs(n, 0);
    Vec3 centre_part;                // the contour centre as a part point (the origin until one is met)
    Vec3 centre_frame = w.frame_point(centre_part);
    bool have_centre = false;
    std::vector<uint8_t> centred(n, 0);
    double prev_tilt = block.angles.tilt, prev_rotate = block.angles.rotate;
    for (size_t i = 0; i < n; ++i) {
        Move5x& m = moves[i];
        m.position -= m.position % 10;
        m.contourflag = 0;
        if (i > 0 && distance_vec3(m.point, moves[i - 1].point) < c) {
            if (i + 1 < n) {
                if (m.feed > 0)
                    moves[i + 1].feed = m.feed;
                if (m.position > 100)
                    moves[i + 1].position += 400;
            }
            m.position += 9;
        }
        if (contour) {
            if (i > 0)
                solve(m.angles);
            const double t = m.angles.tilt[side], r = m.angles.rotate[side];
            if (std::fabs(t - prev_tilt) > ANGLE_EQUAL || std::fabs(r - prev_rotate) > ANGLE_EQUAL) {
                block.angles.tilt = t;
                block.angles.rotate = r;
                block.angles.third = 0;
                w.build_frame(m.angles.tool_vector, m.angles.error_state);
                m.contourflag = 10;
                centre_frame = w.frame_point(centre_part);
            }
            prev_tilt = t;
            prev_rotate = r;
        }
        fp[i] = w.frame_point(m.point);
        extend_minmax_first_point(m.point);
        extend_minmax_second_point(fp[i]);
        if (contour) {
            if (i > 0 && tens(m.position) == 1 && tens(moves[i - 1].position) == 4) {
                centre_part = m.point;
                centre_frame = fp[i];
                have_centre = true;
            }
            centre[i] = centre_frame;
            centred[i] = have_centre ? 1 : 0;
            const double dx = fp[i].x - centre_frame.x, dy = fp[i].y - centre_frame.y;
            const double raw = std::atan2(dy, dx) * RAD_TO_DEG;
            const double cont = i == 0 ? raw : angle_near(angle_of(moves[i - 1]), raw);
            m.side_vector = Vec3{std::hypot(dx, dy), raw, cont};
        }
    }
    if (contour && n > CONTOUR_MIN_MOVES)
        mark_contour(moves, block, c, fp, arc_dirs);
    const std::vector<uint8_t> as_lines =
        contour ? arcs_off_depth(moves, fp) : std::vector<uint8_t>(n, 0);

    // Output pass.
    const double rapid_rate = s.rapid_feed;
    const bool rate_ok = rapid_rate > 0 && std::isfinite(rapid_rate);
    bool comp_on = false;
    bool off_due = false;            // switched off at an arc: the next line carries the switch
    bool first = true;
    size_t prev = NONE;
    Vec3 last_written;
    double last_feed = 0;
    if (contour) {
        block.angles.tilt = moves.front().angles.tilt[side];
        block.angles.rotate = moves.front().angles.rotate[side];
        block.angles.third = 0;
        w.build_frame(moves.front().angles.tool_vector, moves.front().angles.error_state);
    }
    for (size_t i = 0; i < n; ++i) {
        Move5x& m = moves[i];
        if (units(m.position) != 0)
            continue;
        const int cf = m.contourflag;
        const Vec3& p = fp[i];
        if (contour && tens(cf) == 1) {
            block.angles.tilt = m.angles.tilt[side];
            block.angles.rotate = m.angles.rotate[side];
            block.angles.third = 0;
            w.build_frame(m.angles.tool_vector, m.angles.error_state);
            if (!first)
                w.header(-1000, p, m);
        }
        if (first && header_code != 0)
            w.header(header_code, p, m);

        // Totals: rapids by the machine's rapid rate, feed moves along the path.
        if (prev != NONE) {
            const double d = round_output(distance_vec3(fp[prev], p));
            if (is_rapid(m.feed)) {
                g.drill_rapid_length += d;
                if (rate_ok)
                    g.drill_rapid_time += d / rapid_rate;
            } else {
                if (m.feed > 0)
                    last_feed = m.feed;
                g.drill_feed_length += d;
                if (last_feed > 0)
                    g.drill_feed_time += d / last_feed;
            }
        } else if (m.feed > 0) {
            last_feed = m.feed;
        }

        // Compensation.
        const double r_prev = i > 0 ? radius_of(moves[i - 1]) : 0, r_this = radius_of(m);
        bool switched_off = false, switched_on = false;
        if (comp_on && hundreds(cf) >= 2) {
            comp_on = false;
            switched_off = true;
            log_like3(format_wstring(L" Off  Z=%g  pos:%d  cf:%d    R=%.4f=%.4f", p.z, m.position, cf, r_prev, r_this));
        } else if (!comp_on && thousands(cf) > 1 && comp_code != 0 && !first && r_prev < c && r_this > c) {
            comp_on = true;
            switched_on = true;
            log_like3(format_wstring(L" On   Z=%g  pos:%d  cf:%d    R=%.4f=%.4f", p.z, m.position, cf, r_prev, r_this));
        }

        const int u = contour ? units(cf) : 0;
        if (is_rapid(m.feed)) {
            // Compensation never stays on into a rapid that was meant to end it.
            if (off_due || switched_off) {
                w.comp_off_at(last_written, last_feed);
                off_due = false;
            }
            Vec3 q = p;
            write_nci_rapid_retract(out, q);
            last_written = p;
        } else if (u == 4 || u == 3 || (u == 2 && as_lines[i])) {
            // Compensation is not switched on an arc: the next line does it.
            if (switched_off)
                off_due = true;
            Vec3 end = p, ctr = centre[i];
            if (as_lines[i])
                write_nci_line(out, 1, 0, end, m.feed, 0);
            else
                write_nci_arc(out, arc_dirs[i] ? 3 : 2, 0, 0, end, ctr, m.feed, 0, u == 4 ? 1 : 0);
            last_written = p;
        } else if (u == 2) {
            if (switched_off)
                off_due = true;
        } else if (i > 0 && hundreds(moves[i - 1].position) == 4 && i + 8 < n && centred[i]) {
            // A new start within the contour: off to the centre, then back on at the move.
            log_like3(L"prv_g40");
            Vec3 q{centre[i].x, centre[i].y, (p.z + fp[i + 1].z) / 2};
            write_nci_line(out, 1, COMP_OFF, q, m.feed, 0);
            w.marker();
            Vec3 e = p;
            write_nci_line(out, 1, comp_code, e, m.feed, 0);
            comp_on = comp_code != 0;
            off_due = false;
            last_written = p;
        } else {
            if (off_due && switched_on) {
                w.comp_off_at(last_written, m.feed);
                off_due = false;
            }
            const int cc = (switched_off || off_due) ? COMP_OFF : (switched_on ? comp_code : 0);
            Vec3 q = p;
            write_nci_line(out, 1, cc, q, m.feed, 0);
            last_written = p;
            if (cc == COMP_OFF) {
                log_like3(L"cc==140");
                w.marker();
                off_due = false;
            }
        }
        prev = i;
        first = false;
    }
    // A run never ends with compensation still on.
    if (comp_on || off_due)
        w.comp_off_at(last_written, last_feed);
}

// A straight-surface run: every move solved on the run's side (its rotate kept
// continuous) and written as it stands.
void write_interpolated_moves(NciOut& out, int header_code, NciBlock& block, std::vector<Move5x>& moves, int path)
{
    if (moves.empty())
        return;
    const SetupRecord& s = current_setup;
    const int side = solve_run(moves, block);
    const uint32_t run_bits = moves.front().angles.error_state;
    int flags = 0;
    if ((path & PATH_AXISUB) && s.axissubst_nonevercalc)
        flags |= 1;
    if (s.trans_flags & 0x40000) {
        flags |= 2;
        path |= PATH_PLANE;
        calc_matrices(block, block.plane_matrix, static_cast<uint32_t>(path), 0, 0);
    }
    const bool third_axis = s.present[2] != 0;
    const double rapid_rate = s.rapid_feed;
    const bool rate_ok = rapid_rate > 0 && std::isfinite(rapid_rate);
    double last_feed = 0;
    double prev_rotate = block.angles.rotate;
    Vec3 prev_point;
    for (size_t i = 0; i < moves.size(); ++i) {
        Move5x& m = moves[i];
        if (m.feed > 0)
            last_feed = m.feed;
        // The run's first solution holds for its side; each move has its own angles.
        if (i > 0)
            solve(m.angles);
        m.angles.error_state = run_bits;
        const double tilt = m.angles.tilt[side];
        const double rotate = i == 0 ? m.angles.rotate[side] : angle_near(prev_rotate, m.angles.rotate[side]);
        block.angles.tilt = tilt;
        block.angles.rotate = rotate;
        block.angles.third = 0;
        const double ang[3] = {tilt, rotate, 0};
        Vec3 part = m.point, machine;
        mchn_to_glbl(machine, part, ang, 0);
        const Vec3 tool = m.angles.tool_vector;
        if (i == 0 && header_code != 0) {
            Vec3 mp = machine, pt = m.point, dir = m.direction, sv = m.side_vector, tv = tool, surf = m.extra;
            block.tool_vector = tool;
            write_output_records(out, header_code, block, mp, pt, path, 0.0, dir, sv, tv, surf, 0);
        }
        extend_minmax_first_point(m.point);
        extend_minmax_second_point(machine);
        double third = 0;
        if (i > 0) {
            const double d = round_output(distance_vec3(prev_point, m.point));
            if (!third_axis)
                third = d;   // in record 11 only, as in make_11
            if (g.movedist > 0)
                put_pair_record(out, g.movedist, d, d);
            if (m.feed >= -1) {
                g.drill_feed_length += d;
                if (last_feed > 0)
                    g.drill_feed_time += d / last_feed;
            } else {
                g.drill_rapid_length += d;
                if (rate_ok)
                    g.drill_rapid_time += d / rapid_rate;
            }
        }
        write_companion_records(out, block, m, tool, machine);
        Vec3 mp = machine, pt = m.point, angles{tilt, rotate, third}, tv = tool;
        write_nci_11(out, mp, pt, angles, m.feed, m.position, m.contourflag, tv, flags, block.op_matrix);
        if (!m.text.empty()) {
            out.put_text(m.text);
            out.end_record();
        }
        prev_point = m.point;
        prev_rotate = rotate;
    }
}
