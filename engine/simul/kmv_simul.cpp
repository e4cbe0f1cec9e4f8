// kmv_simul.cpp - the simultaneous-motion driver `simultan` and the move
// analysis around the five-axis pipeline.
//
// analyse_run measures a batch so the driver can choose a treatment;
// pre_run_5x solves both rotary solutions of every move; normalise_run_angles
// makes the solutions continuous from move to move; analyse, last, chooses one
// solution per move and inserts a repositioning pair wherever the machine must
// change side or unwind its rotate axis. The passes between them are in
// kmv_simul_pipe.cpp, the record writer in kmv_simul_records.cpp. Nothing here
// logs per move unless SIMLOG asks for it or a move leaves the machine's limits.
#include "engine/kmv_simul.h"

#include "engine/kmv_angles.h"
#include "engine/kmv_coor.h"
#include "engine/kmv_matrix.h"
#include "engine/kmv_run_notes.h"
#include "engine/kmv_sets.h"
#include "engine/kmv_simul_util.h"
#include "host/host.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

using namespace simul;

namespace {

// A limit of `axis` (0 tilt, 1 rotate) met at move m by the solution tilt,
// rotate, for the run's report: counted when g.limits rose for it, refused when
// the batch is refused for it. Angles that point the tool elsewhere (the
// singular tilt of the other side, a tool the axes cannot lean) are not what the
// position needs: no setting gives its tool vector, and the note says the vector.
// An aggregate head or a third axis turns the tool the angles give: not checked.
void note_move_limit(const Move5x& m, int axis, double tilt, double rotate, bool counted, bool refused)
{
    const Vec3& tool = m.angles.tool_vector;
    const double value = axis == 0 ? tilt : rotate;
    if (!g.aggr_active && !setups[g.index].present[2] && !angles_give_tool(tilt, rotate, tool))
        axis = -1;
    if (counted)
        note_limit(LimitKind::counted, axis, value, m.nci_line, &tool);
    if (refused)
        note_limit(LimitKind::refused, axis, value, m.nci_line, &tool);
}

// Tolerance of the constant angle to the rotate axis when no SIMULTAN5TO3AXIS= value was given.
constexpr double CONSTANT_ANGLE_TOL = 1.7453292519943296e-05;
// A tool vector whose cross product with the reference exceeds this starts a new direction.
constexpr double DIRECTION_CHANGE = 0.5;

bool rotate_is_table_axis()
{
    const SetupRecord& s = current_setup;
    if (!s.present[1] || s.head[1])
        return false;
    const Vec3& r = s.direction[1];
    const int zeros = (r.x == 0) + (r.y == 0) + (r.z == 0);
    return zeros == 2;
}

void swap_solutions(AngleSolution& a)
{
    std::swap(a.tilt[0], a.tilt[1]);
    std::swap(a.rotate[0], a.rotate[1]);
    std::swap(a.deviation[0], a.deviation[1]);
    a.error_state = swap_solution_bits(a.error_state) ^ 0x2u;
}

double clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

bool has_rotate_range()
{
    const SetupRecord& s = current_setup;
    return s.limit_min[1] < s.limit_max[1];
}

bool rotate_in_work_range(double r)
{
    const SetupRecord& s = current_setup;
    return !has_rotate_range() || (r >= s.work_min[1] && r <= s.work_max[1]);
}

int tilt_limit_bit(int side) { return side == 0 ? 0x10 : 0x20; }

// The move on side d: its solution d moved into slot 0.
Move5x on_side(const Move5x& m, int d)
{
    Move5x c = m;
    if (d == 1) {
        c.angles.tilt[0] = m.angles.tilt[1];
        c.angles.rotate[0] = m.angles.rotate[1];
        c.angles.deviation[0] = m.angles.deviation[1];
    }
    return c;
}

void log_move_line(const char* function, int i, const Move5x& m)
{
    const AngleSolution& a = m.angles;
    log_simul(function, format_wstring(L"i:%-4d:%4d   %4x %s  %4x   %8.3f %8.3f %8.3f %8.3f  %2d  F%g", i,
                                       static_cast<int>(a.index), a.error_state,
                                       (a.error_state & 1) ? L"SING" : L"    ", a.flag, a.tilt[0], a.tilt[1],
                                       a.rotate[0], a.rotate[1], m.position, m.feed));
}

// The starting side of analyse by the setup's class; -1 while undecided.
int starting_side(const std::vector<Move5x>& moves, int cls)
{
    const int pref = g.tilt_preference;
    const Move5x& first = moves.front();
    const bool continued = first.move_number != 0 && first.feed != -2;
    auto by_limit_bits = [](uint32_t bits) {
        if ((bits & 0x30) == 0x20)
            return 0;
        if ((bits & 0x30) == 0x10)
            return 1;
        return -1;
    };
    if (cls & AXIS_ONESIDE) {
        for (const Move5x& m : moves) {
            const int d = by_limit_bits(m.angles.error_state);
            if (d >= 0)
                return d;
        }
    }
    if ((cls & AXIS_ASYMETRIC) && std::abs(pref) > 359 && !continued) {
        const int d = by_limit_bits(first.angles.error_state);
        if (d >= 0)
            return d;
        for (const Move5x& m : moves) {
            const double t0 = m.angles.tilt[0], t1 = m.angles.tilt[1];
            if (std::fabs(t0 - t1) > 1.7453292519943296e-5) {
                const int smaller = t0 < t1 ? 0 : 1;
                return pref <= 0 ? smaller : 1 - smaller;
            }
        }
    } else if (cls & AXIS_ASYMETRIC) {
        int changes[2] = {0, 0};
        for (int start = 0; start < 2; ++start) {
            int d = start;
            for (const Move5x& m : moves) {
                const uint32_t b = m.angles.error_state;
                if ((b & tilt_limit_bit(d)) && !(b & tilt_limit_bit(1 - d))) {
                    d = 1 - d;
                    ++changes[start];
                }
            }
        }
        if (changes[0] != changes[1])
            return changes[0] < changes[1] ? 0 : 1;
        if (pref == 0) {
            const int n = nearer_prev_rotate(first.angles.rotate);
            if (n >= 0)
                return n;
        } else if (continued) {
            return pref < 1 ? 0 : 1;
        } else {
            double sum[2] = {0, 0};
            for (const Move5x& m : moves) {
                sum[0] += std::fabs(m.angles.tilt[0]);
                sum[1] += std::fabs(m.angles.tilt[1]);
            }
            if (sum[0] != sum[1]) {
                const int smaller = sum[0] < sum[1] ? 0 : 1;
                return pref < 1 ? smaller : 1 - smaller;
            }
        }
    }
    if (cls & AXIS_TIGHT) {
        for (const Move5x& m : moves) {
            if (m.angles.error_state & ANGLE_TURN2)
                return 0;
            if (m.angles.error_state & ANGLE_TURN1)
                return 1;
        }
    }
    if (cls & AXIS_RESTRICT) {
        const int w0 = count_rotate_wraps(0, moves), w1 = count_rotate_wraps(1, moves);
        if (w0 != w1)
            return w0 < w1 ? 0 : 1;
        const int n = nearer_prev_rotate(first.angles.rotate);
        if (n >= 0)
            return n;
    }
    return -1;
}

// The very-tight case: one side for the whole run, rotates held in the range.
uint32_t analyse_very_tight(std::vector<Move5x>& moves)
{
    const SetupRecord& s = current_setup;
    int side = -1;
    for (const Move5x& m : moves) {
        for (int k = 0; k < 2 && side < 0; ++k)
            if (m.angles.rotate[k] >= s.work_min[1] - 1e-6 && m.angles.rotate[k] <= s.work_max[1] + 1e-6)
                side = k;
        if (side >= 0)
            break;
    }
    if (side < 0) {
        ++g.limits;
        note_move_limit(moves.front(), 1, moves.front().angles.tilt[0], moves.front().angles.rotate[0], true, true);
        log_simul("analyse", format_wstring(L"   Bad Very Tight    use:%d  not good", -1));
        for (size_t i = 0; i < moves.size(); ++i)
            log_move_line("analyse", static_cast<int>(i), moves[i]);
        return ANALYSE_LIMIT;
    }
    std::vector<Move5x> out;
    out.reserve(moves.size());
    for (size_t i = 0; i < moves.size(); ++i) {
        Move5x c = on_side(moves[i], side);
        double& r = c.angles.rotate[0];
        bool counted = false;
        for (int upper = 1; upper >= 0; --upper) {
            const bool beyond = upper ? (r > s.work_max[1] && r > s.fatal_max[1]) : (r < s.work_min[1] && r < s.fatal_min[1]);
            if (beyond) {
                ++g.limits;
                counted = true;
                note_move_limit(moves[i], 1, c.angles.tilt[0], r, true, g.ignore == 0);
                log_simul("analyse", format_wstring(upper ? L"   Bad i=%d  rot[%d]=%g   max=%g" : L"   Bad i=%d  rot[%d]=%g   min=%g",
                                                    static_cast<int>(i), side, r, upper ? s.work_max[1] : s.work_min[1]));
                const Vec3& t = c.angles.tool_vector;
                log_simul("analyse", format_wstring(L"    tool vector:(%.9g,%.9g,%.9g)", t.x, t.y, t.z));
                log_simul("analyse", format_wstring(L"  acos(vz)=%g", acos_deg(t.z)));
                log_move_line("analyse", static_cast<int>(i), moves[i]);
                if (g.ignore == 0) {
                    moves.clear();
                    return ANALYSE_LIMIT;
                }
                if (g.ignore > 100)
                    draw_simul_move(c.point, c.angles.tool_vector, g.tvlength, 0x1, Vec3{});
            }
        }
        // Past the soft zone, inside the fatal one: the rotate goes to the end of
        // its travel (not the working range's tolerance margin: a held axis is
        // written at its angle) and the tool leans off the one asked for, by at
        // most the fatal width. Tolerated as the zone allows, and counted as a
        // limit, as a tilt there is.
        const double needed = r;
        if (r > s.soft_max[1] && s.soft_max[1] != 0)
            r = s.limit_max[1];
        else if (r < s.soft_min[1] && s.soft_min[1] != 0)
            r = s.limit_min[1];
        if (r != needed && !counted) {
            ++g.limits;
            note_move_limit(moves[i], 1, c.angles.tilt[0], needed, true, false);
            log_simul("analyse", format_wstring(L"   clamped i=%d  rot[%d]=%g   to %g", static_cast<int>(i), side,
                                                needed, r));
        }
        if (g.ignore == 0)
            clamp_tilt_pair(c.angles.tilt[0], c.angles.tilt[1]);
        out.push_back(std::move(c));
    }
    moves.swap(out);
    g.last_side = side + 1;
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Solving and small tests
// ---------------------------------------------------------------------------

namespace {

// A spindle this near the rotate axis leaves the rotate free for the head's tool.
constexpr double AGGR_ON_AXIS = 1e-9;

// v turned by solution k's tilt, then its rotate (the machine's own turn order).
Vec3 turned_by_solution(const Vec3& v, const AngleSolution& a, int k)
{
    const SetupRecord& s = current_setup;
    Vec3 w = v;
    if (s.present[0])
        rotate_about_axis_in_place(w, s.direction[0], a.tilt[k], false);
    if (s.present[1])
        rotate_about_axis_in_place(w, s.direction[1], a.rotate[k], false);
    return w;
}

// Signed angle (degrees) about unit axis r from the projection of u to that of v.
double angle_about_axis(const Vec3& r, const Vec3& u, const Vec3& v)
{
    const Vec3 pu = u - dot(u, r) * r, pv = v - dot(v, r) * r;
    return std::atan2(dot(r, cross(pu, pv)), dot(pu, pv)) * 180 / 3.14159265358979323846;
}

// The bits of solution k, moved to the places of solution 1 (0x10, 0x40, 0x100,
// 0x1000, 0x30000), and back to the places of slot j.
uint32_t bits_of_solution(uint32_t bits, int k)
{
    uint32_t out = bits & ~0xF33F0u;
    for (const uint32_t lo : {0x10u, 0x40u, 0x100u, 0x1000u})
        if (bits & (k == 0 ? lo : lo << 1))
            out |= lo;
    out |= k == 0 ? (bits & 0x30000u) : ((bits & 0xC0000u) >> 2);
    return out;
}
uint32_t bits_in_slot(uint32_t b, int j)
{
    if (j == 0)
        return b & (0x10u | 0x40u | 0x100u | 0x1000u | 0x30000u);
    return ((b & (0x10u | 0x40u | 0x100u | 0x1000u)) << 1) | ((b & 0x30000u) << 2);
}

// An aggregate head: the machine must turn the head so that the tool it carries
// (g.aggr_tool0 at zero) points along t. The tilts that give the tool's share
// along the rotate axis are found in closed form, the rotate then brings it
// round onto t; each of the two spindle rows this gives is solved by the
// setup's solver (rounding, limits), and its matching solution is kept in slot
// 1 and 2 respectively. The aggregate turn gives the start for a machine
// without both axes.
uint32_t aggregate_angles(AngleSolution& angles, const Vec3& tool_vector, uint32_t mode)
{
    const SetupRecord& st = current_setup;
    const Vec3 t = unit(tool_vector);
    const uint8_t check = g.side_check;
    g.side_check = 0;   // the tool itself tells the solutions apart
    if (!st.present[0] || !st.present[1]) {
        Vec3 s;
        mat3_mul_vec3(t, g.aggr_turn, s);
        const uint32_t bits = solve_angles(angles, s, Vec3{}, mode);
        g.side_check = check;
        return bits;
    }
    const Vec3 a = unit(st.direction[0]), r = unit(st.direction[1]), d = g.aggr_tool0;
    // Share of the tool along r after the tilt A: P + K cos A + L sin A.
    const double P = dot(a, d) * dot(a, r), K = dot(d, r) - P, L = dot(cross(a, d), r);
    const double R = std::sqrt(K * K + L * L), want = dot(t, r) - P;
    const AngleSolution start = angles;
    uint32_t bits = 0;
    if (R < 1e-12 || std::fabs(want) > R * (1 + 1e-12)) {
        g.side_check = check;
        angles.error_state = ANGLE_NO_SOLUTION;
        return ANGLE_NO_SOLUTION;
    }
    const double base = std::atan2(L, K) * 180 / 3.14159265358979323846;
    const double spread = acos_deg(std::clamp(want / R, -1.0, 1.0));
    AngleSolution out = start;
    for (int j = 0; j < 2; ++j) {
        AngleSolution pair = start;
        pair.tilt[0] = pair.tilt[1] = base + (j == 0 ? spread : -spread);
        pair.rotate[0] = pair.rotate[1] = 0;
        pair.rotate[0] = pair.rotate[1] = angle_about_axis(r, turned_by_solution(d, pair, 0), t);
        Vec3 spindle = turned_by_solution(st.tool0, pair, 0);
        const bool on_axis = std::fabs(dot(unit(spindle), r)) > 1 - AGGR_ON_AXIS;
        AngleSolution sol = start;
        uint32_t b = solve_angles(sol, spindle, Vec3{}, on_axis ? 1 : mode);
        if (on_axis) {
            // The rotate turns the head's tool about the axis onto t.
            b &= ~static_cast<uint32_t>(ANGLE_SINGULAR);
            for (int k = 0; k < 2; ++k) {
                const double turn = angle_about_axis(r, turned_by_solution(d, sol, k), t);
                sol.rotate[k] = round_to_step(angle_near(sol.rotate[k], sol.rotate[k] + turn), st.resolution[1]);
            }
        }
        // The solution of this spindle row that stands for the pair (the nearer
        // angles; a head along the spindle gives both pairs one row).
        double e[2], near[2];
        for (int k = 0; k < 2; ++k) {
            e[k] = acos_deg(std::clamp(dot(unit(turned_by_solution(d, sol, k)), t), -1.0, 1.0));
            near[k] = angle_distance(sol.tilt[k], pair.tilt[0]) + angle_distance(sol.rotate[k], pair.rotate[0]);
        }
        const int k = near[1] < near[0] ? 1 : 0;
        out.tilt[j] = sol.tilt[k];
        out.rotate[j] = sol.rotate[k];
        out.deviation[j] = sol.deviation[k];
        if (j == 0) {
            out.axis_angle = sol.axis_angle;
            bits |= b & ~0xF33F0u;
        }
        bits |= bits_in_slot(bits_of_solution(b, k), j);
        // A solution whose tool misses t by more than the axes' steps is not one.
        const double allowed = 2 * std::max({st.resolution[0], st.resolution[1], 0.0005}) + 1e-6;
        if (e[k] > allowed)
            bits |= j == 0 ? (ANGLE_FATAL1 | ANGLE_OUT1) : (ANGLE_FATAL2 | ANGLE_OUT2);
    }
    g.side_check = check;
    angles = out;
    angles.error_state = bits;
    return bits;
}

} // namespace

uint32_t tool_vector_angles(AngleSolution& angles, Vec3& tool_vector, const Vec3& reference, uint32_t mode)
{
    if (g.aggr_active)
        return aggregate_angles(angles, tool_vector, mode);
    return solve_angles(angles, tool_vector, reference, mode);
}

int nearer_prev_rotate(const double rotate[2])
{
    const double d0 = angle_distance(rotate[0], g.prev_angle.rotate);
    const double d1 = angle_distance(rotate[1], g.prev_angle.rotate);
    if (d0 + ANGLE_BAND < d1)
        return 0;
    if (d1 + ANGLE_BAND < d0)
        return 1;
    return -1;
}

uint32_t swap_solution_bits(uint32_t w)
{
    for (const uint32_t pair : {0x30u, 0x300u, 0x3000u, 0xC0u}) {
        const uint32_t bits = w & pair;
        if (bits != 0 && bits != pair)
            w ^= pair;
    }
    // The whole-turn bits of the two solutions change places.
    const uint32_t turn1 = w & 0x30000, turn2 = w & 0xC0000;
    w = (w & ~0xF0000u) | (turn1 << 2) | (turn2 >> 2);
    return w;
}

bool angle_in_rotate_limits(double a)
{
    const SetupRecord& s = current_setup;
    const double lo = s.fatal_min[1], hi = s.fatal_max[1];
    if (lo == 0 && hi == 0)
        return true;
    if (a < lo)
        a += std::ceil((lo - a) / 360.0) * 360.0;
    else if (a > hi)
        a -= std::ceil((a - hi) / 360.0) * 360.0;
    return a >= lo && a <= hi;
}

namespace {

// a moved by whole turns into the rotate's working range where that puts it there.
double rotate_into_travel(double a)
{
    const SetupRecord& s = current_setup;
    const double lo = s.work_min[1], hi = s.work_max[1];
    if (!(lo < hi) || (a >= lo && a <= hi))
        return a;
    const double turned = a < lo ? a + std::ceil((lo - a) / 360.0) * 360.0 : a - std::ceil((a - hi) / 360.0) * 360.0;
    return turned >= lo && turned <= hi ? turned : a;
}

} // namespace

int count_rotate_wraps(int side, const std::vector<Move5x>& moves)
{
    int n = 0;
    for (const Move5x& m : moves)
        if (!(m.angles.error_state & ANGLE_SINGULAR) && !rotate_in_work_range(m.angles.rotate[side]))
            ++n;
    return n;
}

// ---------------------------------------------------------------------------
// analyse_run
// ---------------------------------------------------------------------------

bool analyse_run(std::vector<Move5x>& moves, Vec3& tool_vector)
{
    tool_vector = Vec3{};
    if (moves.empty())
        return false;
    const SetupRecord& s = current_setup;
    const Vec3& axis = s.direction[1];
    const double tol = g.simultan5to3axis > 0 ? g.simultan5to3axis : CONSTANT_ANGLE_TOL;

    bool constant = rotate_is_table_axis();
    const Vec3 t0 = moves[0].angles.tool_vector;
    const double cross0 = length(cross(axis, t0)), dot0 = dot(axis, t0);
    Vec3 reference = t0;
    int changes = 0;
    Vec3 box_min = t0, box_max = t0;
    Vec3 ecc_sum, ecc_min{1e38, 1e38, 1e38}, ecc_max{-1e38, -1e38, -1e38};
    double min_dot = 1, min_dot_sweep = 1;
    Vec3 change_min{1e38, 1e38, 1e38}, change_max{-1e38, -1e38, -1e38};

    for (size_t i = 0; i < moves.size(); ++i) {
        Move5x& m = moves[i];
        m.angles.index = static_cast<uint32_t>(i);
        m.angles.flag = 0;
        m.corner = 0;
        m.direction = Vec3{};
        m.side_vector = Vec3{};
        const Vec3& t = m.angles.tool_vector;
        const Vec3 ecc = cross(m.point, t);
        ecc_sum = ecc_sum + ecc;
        ecc_min = {std::min(ecc_min.x, ecc.x), std::min(ecc_min.y, ecc.y), std::min(ecc_min.z, ecc.z)};
        ecc_max = {std::max(ecc_max.x, ecc.x), std::max(ecc_max.y, ecc.y), std::max(ecc_max.z, ecc.z)};
        box_min = {std::min(box_min.x, t.x), std::min(box_min.y, t.y), std::min(box_min.z, t.z)};
        box_max = {std::max(box_max.x, t.x), std::max(box_max.y, t.y), std::max(box_max.z, t.z)};
        if (i == 0) {
            m.path_length = 0;
            continue;
        }
        const Move5x& p = moves[i - 1];
        const Vec3 c = cross(reference, t);
        if (length(c) > DIRECTION_CHANGE) {
            reference = t;
            ++changes;
            const Vec3 u = unit(c);
            change_min = {std::min(change_min.x, u.x), std::min(change_min.y, u.y), std::min(change_min.z, u.z)};
            change_max = {std::max(change_max.x, u.x), std::max(change_max.y, u.y), std::max(change_max.z, u.z)};
        }
        if (constant && (std::fabs(length(cross(axis, t)) - cross0) > tol || std::fabs(dot(axis, t) - dot0) > tol))
            constant = false;
        m.path_length = p.path_length + distance_vec3(p.point, m.point);
        const double d = dot(p.angles.tool_vector, t);
        min_dot = std::min(min_dot, d);
        if (m.position >= 20 && m.position <= 39)
            min_dot_sweep = std::min(min_dot_sweep, d);
    }

    const double dt = g.dist_tol;
    if (box_max.x - box_min.x < dt && box_max.y - box_min.y < dt && box_max.z - box_min.z < dt)
        tool_vector = 0.5 * (box_min + box_max);

    const double n = static_cast<double>(moves.size());
    g.min_vector[0] = box_min.x, g.min_vector[1] = box_min.y, g.min_vector[2] = box_min.z;
    g.max_vector[0] = box_max.x, g.max_vector[1] = box_max.y, g.max_vector[2] = box_max.z;
    g.excentric[0] = ecc_sum.x / n, g.excentric[1] = ecc_sum.y / n, g.excentric[2] = ecc_sum.z / n;
    g.excentric[3] = ecc_max.x - ecc_min.x, g.excentric[4] = ecc_max.y - ecc_min.y;
    g.excentric[5] = ecc_max.z - ecc_min.z;

    if (g.simlog) {
        const char* f = "analyse_run";
        log_simul(f, format_wstring(L"dXv=%.9g dYv=%.9g dZv=%.9g tol=%.9g c=%d r=%d", box_max.x - box_min.x,
                                    box_max.y - box_min.y, box_max.z - box_min.z, dt, constant ? 1 : 0, changes));
        log_simul(f, format_wstring(L"       [%.9f:%.9f]  [%.9f:%.9f]  [%.9f:%.9f]", box_min.x, box_max.x, box_min.y,
                                    box_max.y, box_min.z, box_max.z));
        log_simul(f, format_wstring(L"       [%.3f:%.3f]  [%.3f:%.3f]  [%.3f:%.3f]", acos_deg(box_min.x),
                                    acos_deg(box_max.x), acos_deg(box_min.y), acos_deg(box_max.y),
                                    acos_deg(box_min.z), acos_deg(box_max.z)));
        log_simul(f, format_wstring(L"       [%.3f:%.3f]  [%.3f:%.3f]  [%.3f:%.3f]", asin_deg(box_min.x),
                                    asin_deg(box_max.x), asin_deg(box_min.y), asin_deg(box_max.y),
                                    asin_deg(box_min.z), asin_deg(box_max.z)));
        if (changes > 0)
            log_simul(f, format_wstring(L"  %3d [%.3f:%.3f]  [%.3f:%.3f]  [%.3f:%.3f]", changes, change_min.x,
                                        change_max.x, change_min.y, change_max.y, change_min.z, change_max.z));
        log_simul(f, format_wstring(L"ToolVec:(%.16g,%.16g,%.16g)", tool_vector.x, tool_vector.y, tool_vector.z));
        log_simul(f, format_wstring(L"MinExentri:(%.16g,%.16g,%.16g)", ecc_min.x, ecc_min.y, ecc_min.z));
        log_simul(f, format_wstring(L"MaxExentri:(%.16g,%.16g,%.16g)", ecc_max.x, ecc_max.y, ecc_max.z));
        log_simul(f, format_wstring(L"Exentri:   (%.16g,%.16g,%.16g)", g.excentric[0], g.excentric[1], g.excentric[2]));
        log_simul(f, format_wstring(L"ExentriDev:(%.16g,%.16g,%.16g)", g.excentric[3], g.excentric[4], g.excentric[5]));
        log_simul(f, format_wstring(L"MaxAngleSweep=%.9g", acos_deg(min_dot)));
        log_simul(f, format_wstring(L"MaxAngleSweep=%.9g", acos_deg(min_dot_sweep)));
    }
    return constant;
}

// ---------------------------------------------------------------------------
// pre_run_5x
// ---------------------------------------------------------------------------

int pre_run_5x(std::vector<Move5x>& moves, int path)
{
    if (moves.empty())
        return 0;
    const bool third = current_setup.present[2] != 0;
    int usable = 0;
    for (size_t i = 0; i < moves.size(); ++i) {
        Move5x& m = moves[i];
        AngleSolution& a = m.angles;
        a.error_state = tool_vector_angles(a, a.tool_vector, g.side_vector, 7);
        const uint32_t bits = a.error_state;
        if (third) {
            if (bits & ANGLE_ROTATE_FATAL)
                return 0;
            if ((bits & 0x3000) != 0x3000)
                ++usable;
        } else if ((bits & ANGLE_ROTATE_FATAL) || (bits & 0x3000) == 0x3000) {
            const char* f = "pre_run_5x";
            const SetupRecord& s = current_setup;
            log_simul(f, format_wstring(L"  Limit   [%.16g:%.16g]  i=%d", s.work_min[0], s.work_max[0], static_cast<int>(i)));
            log_simul(f, format_wstring(L"%d %x  %g %g   %g %g", static_cast<int>(i), bits, a.tilt[0], a.tilt[1],
                                        a.rotate[0], a.rotate[1]));
            log_simul(f, format_wstring(L"    vector:(%.9g,%.9g,%.9g)", a.tool_vector.x, a.tool_vector.y, a.tool_vector.z));
            log_simul(f, format_wstring(L"  acos(vz)=%g", acos_deg(a.tool_vector.z)));
            if (g.ignore == 0) {
                // Of the two tilts beyond the travel, the nearer one is the least to change.
                auto beyond = [&](double t) { return std::max({s.limit_min[0] - t, t - s.limit_max[0], 0.0}); };
                const int k = beyond(a.tilt[1]) < beyond(a.tilt[0]) ? 1 : 0;
                if ((bits & 0x3000) == 0x3000)
                    note_move_limit(m, 0, a.tilt[k], a.rotate[k], false, true);
                else
                    note_move_limit(m, 1, a.tilt[0], a.rotate[0], false, true);
                return 0;
            }
            if (g.ignore > 100) {
                draw_simul_move(m.point, a.tool_vector, g.tvlength, 0x1, Vec3{});
                draw_simul_move(m.axis_point, a.tool_vector, g.tvlength, 0x1, Vec3{});
            }
            ++usable;
        } else {
            ++usable;
        }
    }
    for (size_t i = 0; i < moves.size(); ++i) {
        Move5x& m = moves[i];
        m.angles.flag = (path & PATH_AXISUB) ? (tens(m.position) == 1 ? 6 : 4) : 0;
        m.angles.third = 0;
        m.direction = Vec3{};
        m.side_vector = Vec3{};
        m.angles.index = static_cast<uint32_t>(i);
        m.corner = 0;
    }
    return usable;
}

// ---------------------------------------------------------------------------
// normalise_run_angles
// ---------------------------------------------------------------------------

void normalise_run_angles(std::vector<Move5x>& moves, int axis_class)
{
    const SetupRecord& s = current_setup;
    bool exchanged = false;
    long prev = -1;
    const bool may_exchange = !(axis_class & AXIS_ONESIDE) && std::abs(g.tilt_preference) < 360;
    for (size_t i = 0; i < moves.size(); ++i) {
        AngleSolution& a = moves[i].angles;
        if (exchanged)
            swap_solutions(a);
        if (a.error_state & ANGLE_SINGULAR) {
            if (prev >= 0)
                for (int k = 0; k < 2; ++k)
                    a.rotate[k] = angle_near(moves[prev].angles.rotate[k], a.rotate[k]);
            continue;
        }
        if (prev >= 0) {
            const AngleSolution& p = moves[prev].angles;
            for (int k = 0; k < 2; ++k)
                a.rotate[k] = angle_near(p.rotate[k], a.rotate[k]);
            // A rotate with less than a turn of travel keeps one side for the
            // whole run, so its solutions stay paired (by the travel, else by the
            // smaller rotate change) even where one solution's tilt is out: a
            // tilt passing through zero with the rotate kept changes the solvers'
            // side, not the machine's rotate.
            const bool tilt_out = (a.error_state & 0x30) != 0;
            if (may_exchange && (!tilt_out || (axis_class & AXIS_TIGHT))) {
                bool swap = false;
                const bool p1 = angle_in_rotate_limits(p.rotate[0]), p2 = angle_in_rotate_limits(p.rotate[1]);
                const bool c1 = angle_in_rotate_limits(a.rotate[0]), c2 = angle_in_rotate_limits(a.rotate[1]);
                if ((axis_class & AXIS_TIGHT) && p1 != p2 && c1 == p2 && c2 == p1) {
                    swap = true;
                } else {
                    const double straight = std::fabs(p.rotate[0] - a.rotate[0]) + std::fabs(p.rotate[1] - a.rotate[1]);
                    const double crossed = std::fabs(p.rotate[0] - angle_near(p.rotate[0], a.rotate[1])) +
                                           std::fabs(p.rotate[1] - angle_near(p.rotate[1], a.rotate[0]));
                    const double tilts = 0.5 * (std::fabs(a.tilt[0]) + std::fabs(a.tilt[1]) + std::fabs(p.tilt[0]) +
                                                std::fabs(p.tilt[1]));
                    swap = straight > crossed + tilts;
                }
                if (swap) {
                    swap_solutions(a);
                    exchanged = !exchanged;
                    for (int k = 0; k < 2; ++k)
                        a.rotate[k] = angle_near(p.rotate[k], a.rotate[k]);
                }
            }
        }
        prev = static_cast<long>(i);
    }

    // Singular moves take their rotates from the regular moves around them.
    const double res = s.resolution[1];
    size_t i = 0;
    while (i < moves.size()) {
        if (!(moves[i].angles.error_state & ANGLE_SINGULAR)) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < moves.size() && (moves[j].angles.error_state & ANGLE_SINGULAR))
            ++j;
        // moves[i..j) singular; i - 1 and j regular when they exist.
        if (i > 0 && j < moves.size()) {
            const AngleSolution& L = moves[i - 1].angles;
            const AngleSolution& R = moves[j].angles;
            if (j - (i - 1) == 2 && std::fabs(R.rotate[0] - L.rotate[0]) > 90) {
                AngleSolution& a = moves[i].angles;
                const AngleSolution& side = g.tilt_preference < 0 ? R : L;
                a.rotate[0] = side.rotate[0];
                a.rotate[1] = side.rotate[1];
                a.error_state |= MOVE_SINGULAR_JUMP;
            } else {
                const double span = static_cast<double>(j - (i - 1));
                for (size_t k = i; k < j; ++k) {
                    AngleSolution& a = moves[k].angles;
                    const double f = static_cast<double>(k - (i - 1)) / span;
                    for (int q = 0; q < 2; ++q) {
                        double r = L.rotate[q] + f * (R.rotate[q] - L.rotate[q]);
                        round_step_in_place(r, res);
                        if (std::fabs(r) < POINT_EPS)
                            r = 0;
                        a.rotate[q] = r;
                    }
                    a.error_state = ANGLE_SINGULAR;
                }
            }
        } else if (i == 0 && j < moves.size()) {
            for (size_t k = 0; k < j; ++k) {
                moves[k].angles.rotate[0] = moves[j].angles.rotate[0];
                moves[k].angles.rotate[1] = moves[j].angles.rotate[1];
            }
        }
        // A batch of singular moves only keeps the previous rotate the solver gave them.
        i = j;
    }
}

// ---------------------------------------------------------------------------
// analyse
// ---------------------------------------------------------------------------

uint32_t analyse(std::vector<Move5x>& moves, int axis_class, int& retracts)
{
    retracts = 0;
    if (moves.empty())
        return 0;
    if (axis_class & AXIS_VERY_TIGHT)
        return analyse_very_tight(moves);

    const SetupRecord& s = current_setup;
    const int pref = g.tilt_preference;
    int d = starting_side(moves, axis_class);
    if (d < 0)
        d = g.last_side > 0 ? g.last_side - 1 : (pref < 0 ? 1 : 0);
    if (axis_class & AXIS_RESTRICT) {
        // The solvers' rotates may start a whole turn outside the travel (-180
        // on a table of 0 to 360): the run on its side is taken round into it.
        const double turn = rotate_into_travel(moves[0].angles.rotate[d]) - moves[0].angles.rotate[d];
        if (turn != 0)
            for (Move5x& m : moves)
                m.angles.rotate[d] += turn;
    }

    // The run is decided first and rewritten in place only once it converts: a
    // refused run stays as it came. Per move its side and whether it is out of
    // limit; per repositioning pair its new side and unwinding.
    constexpr uint8_t OUT_OF_LIMIT = 0x80;
    std::vector<uint8_t> sides(moves.size());
    struct Pair {
        size_t i;
        int new_side;
        bool unwind;
        double unwind_to;
    };
    std::vector<Pair> pairs;
    const bool restrict_rotate = (axis_class & AXIS_RESTRICT) != 0;

    // The rotate of side `side` must lie in the working range under AXIS_RESTRICT.
    auto restrict_fails = [&](size_t i, double r, const wchar_t* tail) {
        if (!restrict_rotate || rotate_in_work_range(r))
            return false;
        const bool above = r > s.work_max[1];
        log_simul("analyse", format_wstring(std::wstring(above ? L"   restrict:%d:%d %g>%g" : L"   restrict:%d:%d %g<%g") + tail,
                                            static_cast<int>(i), static_cast<int>(moves[i].angles.index), r,
                                            above ? s.work_max[1] : s.work_min[1]));
        note_limit(LimitKind::refused, 1, r, moves[i].nci_line, &moves[i].angles.tool_vector);
        return true;
    };

    for (size_t i = 0; i < moves.size(); ++i) {
        const Move5x& m = moves[i];
        const uint32_t bits = m.angles.error_state;
        const bool last = i + 1 == moves.size();

        if ((bits & 0x30) == 0x30 && (bits & 0x3000) == 0x3000) {
            // An angle moved to its limit would point the tool elsewhere: the run
            // is refused instead (DEBUG IGNORE writes it).
            const double tilt = m.angles.tilt[d], rotate = m.angles.rotate[d];
            const bool clamped = clamp(tilt, s.work_min[0], s.work_max[0]) != tilt ||
                                 (has_rotate_range() && clamp(rotate, s.work_min[1], s.work_max[1]) != rotate);
            if (g.ignore == 0 && clamped) {
                ++g.limits;
                const bool tilt_beyond = clamp(tilt, s.work_min[0], s.work_max[0]) != tilt;
                note_move_limit(m, tilt_beyond ? 0 : 1, tilt, rotate, true, true);
                log_simul("analyse", format_wstring(L"out of limit: move %d  tilt:%g  rotate:%g   batch not written",
                                                    static_cast<int>(i), tilt, rotate));
                return ANALYSE_LIMIT;
            }
            sides[i] = static_cast<uint8_t>(d | OUT_OF_LIMIT);
            ++g.limits;
            note_move_limit(m, 0, tilt, rotate, true, false);
            continue;
        }
        sides[i] = static_cast<uint8_t>(d);
        if (restrict_fails(i, m.angles.rotate[d], L""))
            return ANALYSE_LIMIT;

        int new_side = d;
        bool unwind = false;
        double unwind_to = 0;
        if ((axis_class & AXIS_ASYMETRIC) && !last) {
            const uint32_t nb = moves[i + 1].angles.error_state;
            if ((nb & tilt_limit_bit(d)) && !(nb & tilt_limit_bit(1 - d)))
                new_side = 1 - d;
        }
        const uint32_t turn_d = d == 0 ? ANGLE_TURN1 : ANGLE_TURN2;
        if (new_side == d && restrict_rotate && !last &&
            ((bits & turn_d) || ((bits & (ANGLE_TURN1 | ANGLE_TURN2)) && std::abs(pref) > 359))) {
            const double here = m.angles.rotate[d];
            const double G = angle_near(here, moves[i + 1].angles.rotate[d]);
            if (std::fabs(G - here) > 90) {
                if (axis_class & AXIS_TIGHT) {
                    new_side = 1 - d;
                } else {
                    unwind = true;
                    unwind_to = has_rotate_range() ? clamp(G, s.work_min[1], s.work_max[1]) : G;
                }
            }
        }
        if (new_side == d && !unwind)
            continue;

        // A repositioning pair: the move on the old values, then on the new ones.
        ++retracts;
        if (new_side != d && (bits & tilt_limit_bit(new_side))) {
            log_simul("analyse", format_wstring(new_side == 0 ? L"   limit:%d:%x POS" : L"   limit:%d:%x NEG",
                                                static_cast<int>(i), bits));
            note_move_limit(m, 0, m.angles.tilt[new_side], m.angles.rotate[new_side], false, true);
            return ANALYSE_LIMIT;
        }
        if (restrict_fails(i, unwind ? unwind_to : m.angles.rotate[new_side], L" .."))
            return ANALYSE_LIMIT;
        pairs.push_back(Pair{i, new_side, unwind, unwind_to});
        d = new_side;
    }
    g.last_side = d + 1;

    // Each move onto its side, from the last so that a pair's entry can take a slot.
    const size_t n = moves.size();
    moves.reserve(n + pairs.size());
    moves.resize(n + pairs.size());
    size_t w = moves.size();
    size_t p = pairs.size();
    for (size_t i = n; i-- > 0;) {
        Move5x& m = moves[i];
        const int side = sides[i] & 1;
        if (p > 0 && pairs[p - 1].i == i) {
            const Pair& q = pairs[--p];
            Move5x entry = on_side(m, q.new_side);
            entry.angles.flag |= MOVE_ENTRY;
            if (q.unwind)
                entry.angles.rotate[0] = q.unwind_to;
            Move5x exit = on_side(m, side);
            exit.angles.flag |= MOVE_EXIT;
            exit.text.clear();
            moves[--w] = std::move(entry);
            moves[--w] = std::move(exit);
            continue;
        }
        --w;
        if (w != i)
            moves[w] = std::move(m);
        Move5x& c = moves[w];
        if (side == 1) {
            c.angles.tilt[0] = c.angles.tilt[1];
            c.angles.rotate[0] = c.angles.rotate[1];
            c.angles.deviation[0] = c.angles.deviation[1];
        }
        if (sides[i] & OUT_OF_LIMIT) {
            // Onto the travel, not the working range's tolerance margin.
            c.angles.tilt[0] = clamp(c.angles.tilt[0], s.limit_min[0], s.limit_max[0]);
            if (has_rotate_range())
                c.angles.rotate[0] = clamp(c.angles.rotate[0], s.limit_min[1], s.limit_max[1]);
            if (g.ignore == 0)
                clamp_tilt_pair(c.angles.tilt[0], c.angles.tilt[1]);
            // The message record follows the move, before the records attached to it.
            c.text = L"1005\nOut of limit!\n" + c.text.str();
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// simultan
// ---------------------------------------------------------------------------

namespace {

// Restores the working setup from the table however the branch ends.
struct SetupGuard {
    ~SetupGuard()
    {
        current_setup = setups[g.index];
        make_setup(-1);
    }
};

void log_driver(const std::wstring& text) { log_simul("simultan", text); }

// Whether a lies outside the fatal range of axis i of setup s (an axis without a range has none).
bool beyond_fatal(const SetupRecord& s, int i, double a)
{
    return s.limit_min[i] < s.limit_max[i] && (a < s.fatal_min[i] || a > s.fatal_max[i]);
}

// The pipeline's result must put no axis beyond its fatal range (a solution
// the analysis kept on a side that ran out of travel): the batch is refused.
// DEBUG IGNORE keeps such angles on purpose.
uint32_t refuse_beyond_travel(const std::vector<Move5x>& moves)
{
    if (g.ignore != 0)
        return 0;
    const SetupRecord& s = setups[g.index];
    for (size_t i = 0; i < moves.size(); ++i) {
        const AngleSolution& a = moves[i].angles;
        if (!beyond_fatal(s, 0, a.tilt[0]) && !beyond_fatal(s, 1, a.rotate[0]))
            continue;
        ++g.limits;
        const bool tilt_beyond = beyond_fatal(s, 0, a.tilt[0]);
        note_move_limit(moves[i], tilt_beyond ? 0 : 1, a.tilt[0], a.rotate[0], true, true);
        log_driver(format_wstring(L"fatal limit: move %d  tilt:%g  rotate:%g   batch not written", static_cast<int>(i),
                                  a.tilt[0], a.rotate[0]));
        return ANALYSE_LIMIT;
    }
    return 0;
}

// A strategy that writes its moves directly must leave none beyond a fatal
// limit: the first such move refuses the batch (limit error) instead.
uint32_t refuse_fatal_moves(const std::vector<Move5x>& moves)
{
    const SetupRecord& s = setups[g.index];
    for (size_t i = 0; i < moves.size(); ++i) {
        const AngleSolution& a = moves[i].angles;
        if (!(a.error_state & (ANGLE_FATAL1 | ANGLE_ROTATE_FATAL)) && !beyond_fatal(s, 0, a.tilt[0]) &&
            !beyond_fatal(s, 1, a.rotate[0]))
            continue;
        ++g.limits;
        const bool rotate_beyond = beyond_fatal(s, 1, a.rotate[0]);
        note_move_limit(moves[i], rotate_beyond ? 1 : 0, a.tilt[0], a.rotate[0], true, true);
        log_driver(format_wstring(L"fatal limit: move %d  b:%x  tilt:%g  rotate:%g  third:%g   batch not written",
                                  static_cast<int>(i), a.error_state, a.tilt[0], a.rotate[0], a.third));
        return ANALYSE_LIMIT;
    }
    return 0;
}

} // namespace

std::vector<double> third_axis_candidates(const SetupRecord& s)
{
    const int n = s.third_indices;
    double start = s.limit_min[2], step = s.resolution[2];
    if (s.limit_dir[2] < 0) {
        start = s.limit_max[2];
        step = -step;
    }
    std::vector<double> all;
    all.reserve(static_cast<size_t>(std::min(n, 4096)));
    for (int j = 0; j < n && j < 4096; ++j)
        all.push_back(start + j * step);
    if (n < 65)
        return all;
    std::vector<double> kept;
    for (const int divisor : {5, 10, 30, 45, 60, 90}) {
        kept.clear();
        for (const double a : all) {
            const long whole = static_cast<long>(std::fabs(a) + 0.5);
            if (whole % divisor == 0 && kept.size() < 64)
                kept.push_back(a);
        }
        if (kept.size() <= 16)
            break;
    }
    return kept;
}

namespace {

struct Candidate {
    double angle = 0;
    int ok = 0;
    int count = -1;
    uint32_t result = 0;
    double deviation = 0;
    double mean_axis_angle = 0;
    std::vector<Move5x> moves;
    int retracts = 0;
    int limits = 0;              // limit problems its run counted
};

// Makes the working setup candidate i's.
uint32_t candidate_setup(const std::vector<Candidate>& c, size_t i)
{
    if (g.set_mode & 0x10000)
        current_setup = setups[std::min(i, static_cast<size_t>(MAX_SETUPS - 1))];
    else
        current_setup_angles(c[i].angle);
    return make_setup(-1);
}

// The index search over the third axis's positions.
uint32_t index_search(NciOut& out, int header_code, NciBlock& block, int path, std::vector<Move5x>& moves,
                      int skip_first)
{
    const SetupRecord& s = setups[g.index];
    const std::vector<double> angles = third_axis_candidates(s);
    std::vector<Candidate> c(angles.size());
    const int n = static_cast<int>(moves.size());
    bool any_full = false, any_partial = false;
    const int limits_before = g.limits;
    {
        SetupGuard guard;
        for (size_t i = 0; i < c.size(); ++i) {
            c[i].angle = angles[i];
            const int cls = static_cast<int>(candidate_setup(c, i));
            c[i].ok = pre_run_5x(moves, path);
            if (c[i].ok == n) {
                const int limits = g.limits;
                c[i].result = run_5x(moves, path, cls, c[i].moves, c[i].retracts, skip_first);
                c[i].limits = g.limits - limits;
                if (c[i].moves.empty())
                    c[i].result |= RESULT_EMPTY;
                // Only a run that converted counts: a failed one must not win by nearness.
                c[i].count = (c[i].result & 0xF000) ? 0 : static_cast<int>(c[i].moves.size());
                any_full = true;
            } else if (c[i].ok != 0 && !any_full) {
                c[i].count = n;
                any_partial = true;
            } else {
                c[i].count = -1;
                c[i].deviation = 99999.999;
                c[i].result |= 0xF000;
            }
        }
        if (!any_full) {
            if (!any_partial)
                return ANALYSE_LIMIT;
            for (size_t i = 0; i < c.size(); ++i) {
                if (c[i].ok > 0 && c[i].ok < n) {
                    const int cls = static_cast<int>(candidate_setup(c, i));
                    pre_run_5x(moves, path);
                    c[i].result = run_5x(moves, path, cls, c[i].moves, c[i].retracts, skip_first);
                    c[i].count = n;
                    if (c[i].count == 0)
                        c[i].result |= RESULT_LIMIT;
                }
            }
        }
    }
    if (!any_full) {
        std::vector<int> counts;
        std::vector<std::vector<Move5x>> results;
        for (Candidate& k : c) {
            counts.push_back(k.count);
            results.push_back(std::move(k.moves));
        }
        return write_run(out, header_code, block, path, n, counts, results, angles) == 0 ? ANALYSE_LIMIT : 0;
    }

    for (Candidate& k : c)
        if (k.ok < n)
            k.count = -1;
    const SetupRecord& w = current_setup;
    if (w.limit_type[0] != 0 || w.limit_type[1] != 0) {
        double best = 99999.99;
        for (Candidate& k : c) {
            if (k.count <= 0)
                continue;
            double dmax = 0, sum = 0;
            for (const Move5x& m : k.moves) {
                dmax = std::max(dmax, m.angles.deviation[0]);
                sum += m.angles.axis_angle;
            }
            k.deviation = dmax < 1e-4 ? 0 : dmax;
            k.mean_axis_angle = k.moves.empty() ? 0 : sum / static_cast<double>(k.moves.size());
            best = std::min(best, k.deviation);
        }
        for (Candidate& k : c)
            if (k.count > 0 && k.deviation != 0 && k.deviation - best > 1e-4 && k.deviation - best > 0.1 * k.deviation)
                k.count = -1;
    }
    int remaining = 0;
    size_t chosen = c.size();
    for (size_t i = 0; i < c.size(); ++i)
        if (c[i].count > 0) {
            ++remaining;
            chosen = i;
        }
    if (remaining > 1) {
        const int mode = w.opti;
        if (mode == 1 || mode == 2) {
            double top = -99999.99;
            std::vector<double> score(c.size(), -1e300);
            for (size_t i = 0; i < c.size(); ++i) {
                if (c[i].count <= 0)
                    continue;
                const AngleSolution& a = c[i].moves.front().angles;
                const double ang[3] = {a.tilt[0], a.rotate[0], c[i].angle};
                Vec3 v;
                if (mode == 1) {
                    head_tool_vector_from_angles(v, ang);
                } else {
                    Vec3 zero;
                    mchn_to_glbl(v, zero, ang, 0);
                }
                score[i] = dot(v, w.opti_vec);
                top = std::max(top, score[i]);
            }
            for (size_t i = 0; i < c.size(); ++i)
                if (c[i].count > 0 && score[i] < top - 1.0)
                    c[i].count = -1;
        }
        double nearest = 3600;
        chosen = c.size();
        for (size_t i = 0; i < c.size(); ++i) {
            if (c[i].count <= 0)
                continue;
            const double dist = std::fabs(c[i].angle - g.prev_angle.third);
            if (dist < nearest) {
                nearest = dist;
                chosen = i;
            }
        }
        if (chosen < c.size())
            block.candidate = static_cast<int>(chosen);
    }
    if (chosen >= c.size())
        return ANALYSE_LIMIT;
    Candidate& k = c[chosen];
    if (k.result & 0xF000)
        return k.result;
    // Only the written candidate's limit problems are the run's; the others were trials.
    g.limits = limits_before + k.limits;
    for (Move5x& m : k.moves)
        m.angles.third = k.angle;
    block.angles.third = k.angle;
    block.angles.deviation = k.deviation;
    block.angles.axis_angle = k.mean_axis_angle;
    make_11(out, header_code, block, path, k.moves, k.retracts, false);
    return 0;
}

} // namespace

uint32_t simultan(NciOut& out, int header_code, NciBlock& block, int path, int axis_class, std::vector<Move5x>& moves,
                  const Move5x& last)
{
    if (moves.empty())
        return 0;
    // 1. A batch that starts where the previous one ended continues it.
    bool continues = false;
    int skip_first = 0;
    const Move5x& first = moves.front();
    if (header_code == 0 && last.move_number != 0 && tens(last.position) == 5 && tens(first.position) == 4 &&
        is_rapid(first.feed) && is_rapid(last.feed)) {
        continues = true;
        if (distance_vec3(first.point, last.point) < POINT_EPS &&
            distance_vec3(first.axis_point, last.axis_point) < POINT_EPS)
            skip_first = 1;
    }

    // 2. The treatment.
    const SetupRecord& table = setups[g.index];
    int variant = 0;
    bool straight = false;
    bool constant_angle = false;
    if (path & PATH_DRILL) {
        straight = true;
    } else if ((table.trans_flags & 0x80000000u) && block.rec1016.toolpath_type == 113) {
        variant = 9;
    } else {
        Vec3 tool;
        constant_angle = analyse_run(moves, tool);
        if (constant_angle)
            straight = table.straightsrf == 1;
        if ((tool.x != 0 || tool.y != 0 || tool.z != 0) && !(path & PATH_AXISUB)) {
            const Vec3& b = block.tool_vector;
            const double dt = g.dist_tol;
            if ((table.trans_flags & 0x80000) && std::fabs(tool.x - b.x) < dt && std::fabs(tool.y - b.y) < dt &&
                std::fabs(tool.z - b.z) < dt)
                variant = 1;
            else if (table.trans_flags & 0x40000000)
                variant = 2;
        }
    }

    // 3. By the third axis.
    const int third = table.third_indices;
    if (third == 0) {
        if (variant != 0) {
            run_like3axis(out, header_code, block, moves, path, variant);
            return 0;
        }
        if (straight) {
            log_driver(format_wstring(L"straight %x   n5x:%d  path:%x", 0, static_cast<int>(moves.size()), path));
            write_interpolated_moves(out, header_code, block, moves, path);
            return 0;
        }
        if (pre_run_5x(moves, path) == 0)
            return ANALYSE_LIMIT;
        // The run is converted in its own list; the caller goes on from its last move.
        Move5x collected_last = moves.back();
        std::vector<Move5x>& result = moves;
        int retracts = 0;
        uint32_t r = run_5x_in_place(result, path, axis_class, retracts, skip_first);
        if (!(r & 0xF000)) {
            if (const uint32_t refused = refuse_beyond_travel(result))
                r = refused;
            else
                make_11(out, header_code, block, path, result, retracts, continues);
        }
        moves.clear();
        moves.push_back(std::move(collected_last));
        return r;
    }
    if (third > 0)
        return index_search(out, header_code, block, path, moves, skip_first);
    if (constant_angle) {
        const uint32_t r = run_6x_axissubst(moves, path);
        if (r != 0)
            return r;   // no third angle for the batch: nothing written
        if (const uint32_t refused = refuse_fatal_moves(moves))
            return refused;
        make_11(out, header_code, block, path, moves, 0, false);
        return 0;
    }
    const int mode = table.opti;
    if (mode & 0x43) {
        uint32_t r = 0;
        std::vector<Move5x> result;
        int retracts = 0;
        {
            SetupGuard guard;
            uint32_t refused = 0;
            if (mode & 0x3) {
                opti_run_angle(moves, path);
                // The passes follow each move's own third angle (marked for
                // good only when the run converts, below).
                setups[g.index].opti |= 0x1000;
            } else {
                setups[g.index].opti |= 0x1000;
                refused = run_6x_near_prev_all(moves, path);
            }
            if (refused != 0)
                return refused;
            r = run_5x(moves, path, axis_class, result, retracts, skip_first);
        }
        if (mode & 0x3) {
            if (r & 0xF000)
                setups[g.index].opti = mode;
        } else {
            log_driver(format_wstring(L"her %x   n5x:%d  path:%x mout:%d  retracts:%d", r,
                                      static_cast<int>(moves.size()), path, static_cast<int>(result.size()), retracts));
        }
        if (r & 0xF000)
            return r;
        if (const uint32_t refused = refuse_beyond_travel(result)) {
            if (mode & 0x3)
                setups[g.index].opti = mode;   // not converted: no mark, as for a failed run
            return refused;
        }
        make_11(out, header_code, block, path, result, retracts, false);
        return r;
    }
    if (mode & 0x110) {
        const uint32_t r = (mode & 0x10) ? run_6x_near_prev_1(moves) : run_6x_near_prev_try(moves);
        if (r & 0xF000)
            return r;   // the strategy refused the setup: nothing written
        for (size_t i = 0; i < moves.size(); ++i) {
            const AngleSolution& a = moves[i].angles;
            log_driver(format_wstring(L"i:%-4d %4x (%g,%g)  (%g,%g)  (%g)  %g", static_cast<int>(i), a.flag, a.tilt[0],
                                      a.tilt[1], a.rotate[0], a.rotate[1], a.third, moves[i].path_length));
        }
        if (const uint32_t refused = refuse_fatal_moves(moves))
            return refused;
        make_11(out, header_code, block, path, moves, 0, false);
        return r;
    }
    // No strategy answers this setup's optimisation mode: the batch cannot be
    // converted. Holding the third axis at some angle would point the tool
    // elsewhere than the input says, so the moves are refused and the user
    // told which line is missing.
    log_driver(format_wstring(L"no strategy for OptiMode %d of setup %d: %d moves not converted", mode, g.index,
                              static_cast<int>(moves.size())));
    const SetupRecord& s = setups[g.index];
    const std::wstring name = s.name.empty() ? std::wstring() : L" \"" + s.name + L"\"";
    const std::wstring text = format_wstring(
        L"Setup %d%s: the third axis turns freely (its LIMIT line gives no step of more than 0.001), so the "
        L"setup's OPTIMIZE line must name how the third angle of simultaneous moves is chosen: DIRECTION, "
        L"POSITION, NEARPREV1, NEARPREVALL or TRY (OptiMode is %d).\nIts simultaneous moves were not converted.",
        g.index, name, mode & ~0x1000);
    log_driver(text);
    note_run_failure(text);
    if (!g.opti_mode_refused) {
        g.opti_mode_refused = 1;
        host::current().message_box(text, L"KMV for Mastercam", host::MB_OK | host::MB_ICONERROR);
    }
    return ANALYSE_LIMIT;
}
