// kmv_simul_6x.cpp - six-axis strategies and the writer of runs converted in parts.
//
// With a third rotary axis a tool vector has a solution at every third-axis
// angle H: the working setup turned to H (current_setup_angles) gives the tilt
// and rotate that go with it. When the setup's third-axis count is negative the
// driver hands a batch to one of the strategies here, by the setup's OptiMode:
//   opti_run_angle        OPTIMIZE DIRECTION / POSITION, per move;
//   run_6x_near_prev_all  each move nearest the previous one (weighted);
//   run_6x_near_prev_1    a start angle for the first move, then a walk;
//   run_6x_near_prev_try  trial angles logged only;
//   run_6x_axissubst      one angle for a batch at a constant angle to the
//                         rotate axis (axis substitution).
// Searches go coarse to fine: a sweep of trial angles, then a finer sweep around
// the best one. Distances to the previous position are
//
//     cost = w_tilt |tilt - tilt_prev| + w_rotate |rotate - rotate_prev| + w_third |H - H_prev|
//
// (the rotate term dropped for a singular solution; near_prev_1 unweighted).
// Trial angles outside the third axis's travel are never chosen. A strategy that
// needs the axis step refuses a step of 0 or less (it would divide by it or
// never end its sweeps) with a message naming the setup.
//
// write_run writes the batches the driver's index search could convert only in
// parts: each third-axis position covers the stretch of the batch it reaches.
#include "engine/kmv_simul.h"

#include "engine/kmv_angles.h"
#include "engine/kmv_coor.h"
#include "engine/kmv_sets.h"
#include "engine/kmv_simul_util.h"
#include "engine/kmv_third.h"
#include "engine/kmv_vecmat.h"
#include "host/host.h"

#include <algorithm>
#include <cmath>
#include <string>

using namespace simul;

namespace {

// Cost of "no trial yet".
constexpr double NO_COST = 1e38;
// A trial angle this near the end of its sweep's range still belongs to it.
constexpr double SWEEP_EPS = 1e-9;
// Most trial angles one sweep makes; the ranges here give at most about 81.
constexpr int MAX_TRIALS = 1000;
// A tool vector this near perpendicular to the rotate axis can be wrapped about it.
constexpr double PERPENDICULAR = 1e-6;

// The bits that make solution 1 / 2 unusable.
constexpr uint32_t FATAL[2] = {ANGLE_FATAL1, ANGLE_FATAL2};

std::wstring vec_text(const Vec3& v) { return format_wstring(L"(%.9g,%.9g,%.9g)", v.x, v.y, v.z); }

// The working setup turned to third angle a; its class word.
uint32_t apply_third(double a)
{
    current_setup_angles(a);
    return make_setup(-1);
}

// Both solutions of move m on the working setup as it stands, third = a.
AngleSolution solve_at(const Move5x& m, double a, uint32_t mode)
{
    AngleSolution sol = m.angles;
    Vec3 t = m.angles.tool_vector;
    sol.error_state = tool_vector_angles(sol, t, g.side_vector, mode);
    sol.tool_vector = t;
    sol.third = a;
    return sol;
}

// Whether a lies within the third axis's travel.
bool in_travel(const SetupRecord& s, double a)
{
    return a >= s.limit_min[2] - SWEEP_EPS && a <= s.limit_max[2] + SWEEP_EPS;
}

// The trial angles from, from + step, ... not above to.
int trial_count(double from, double to, double step)
{
    if (!(step > 0) || !(to >= from))
        return 0;
    const double n = std::floor((to - from) / step + SWEEP_EPS) + 1;
    return n > MAX_TRIALS ? MAX_TRIALS : static_cast<int>(n);
}

// The padded window of the coarse sweeps: the travel widened to whole tens.
void padded_window(const SetupRecord& s, double& from, double& to)
{
    const double step = s.resolution[2];
    from = std::trunc((s.limit_min[2] - 10 + step) / 10) * 10;
    to = std::trunc((s.limit_max[2] + 10 - step) / 10) * 10;
}

// Weighted distance of a solution from the previous angles.
double weighted_cost(const SetupRecord& s, double tilt, double rotate, double third, bool singular,
                     const AxisAngles& prev)
{
    return std::fabs(tilt - prev.tilt) * s.weight[0] + (singular ? 0.0 : std::fabs(rotate - prev.rotate) * s.weight[1]) +
           std::fabs(third - prev.third) * s.weight[2];
}

// The fields every strategy leaves on its moves for the writer and the pipeline.
void strategy_tail(std::vector<Move5x>& moves, int path)
{
    for (size_t i = 0; i < moves.size(); ++i) {
        Move5x& m = moves[i];
        m.angles.flag = (path & PATH_AXISUB) ? (tens(m.position) == 1 ? 6 : 4) : 0;
        m.direction = Vec3{};
        m.side_vector = Vec3{};
        m.angles.index = static_cast<uint32_t>(i);
        m.corner = 0;
    }
}

// A third-axis step the sweeps can use; else the refusal, shown once per run.
bool step_usable(const SetupRecord& s, const char* function)
{
    const double step = s.resolution[2];
    if (step > 0 && std::isfinite(step) && std::isfinite(s.limit_min[2]) && std::isfinite(s.limit_max[2]))
        return true;
    const std::wstring name = s.name.empty() ? std::wstring() : L" \"" + s.name + L"\"";
    const std::wstring text = format_wstring(
        L"Setup %d%s: the third axis has a step of %g in [%g;%g]; the six-axis strategy needs a positive step "
        L"(LIMIT line of the THIRD axis).\nIts simultaneous moves were not converted.",
        g.index, name, step, s.limit_min[2], s.limit_max[2]);
    log_simul(function, text);
    if (!g.third_step_refused) {
        g.third_step_refused = 1;
        host::current().message_box(text, L"KMV for Mastercam", host::MB_OK | host::MB_ICONERROR);
    }
    return false;
}

// Puts the working setup back as the strategy found it.
struct WorkingSetupKeeper {
    SetupRecord entry = current_setup;
    ~WorkingSetupKeeper()
    {
        current_setup = entry;
        make_setup(-1);
    }
};

// --- near_prev_1's walk ---

// Where a walk stands: the angles chosen for the last move and its cost so far.
struct Walk {
    AxisAngles prev;
    double cost = 0;
    bool failed = false;
};

// A trial of the walk counts when solution 1 is usable and inside the tilt range.
bool walk_usable(uint32_t bits) { return !(bits & (ANGLE_ROTATE_FATAL | ANGLE_FATAL1 | ANGLE_OUT1)); }

// Advances every walk over moves 1.. of the batch: at each move the trial
// angles of the padded window are solved once and every walk takes its cheapest
// (unweighted distance to its previous move; the first in angle order on ties).
// With `record` (one walk) the moves take the chosen angle, solution and cost.
void walk_moves(std::vector<Move5x>& moves, std::vector<Walk>& walks, bool record)
{
    const SetupRecord& s = setups[g.index];
    double from, to;
    padded_window(s, from, to);
    const int n_trials = trial_count(from, to, 10);
    std::vector<AngleSolution> trial(static_cast<size_t>(n_trials));
    std::vector<char> usable(static_cast<size_t>(n_trials));
    for (size_t i = 1; i < moves.size(); ++i) {
        for (int k = 0; k < n_trials; ++k) {
            const double a = from + k * 10.0;
            usable[k] = 0;
            if (!in_travel(s, a))
                continue;
            apply_third(a);
            trial[k] = solve_at(moves[i], a, 8);
            usable[k] = walk_usable(trial[k].error_state);
        }
        for (Walk& w : walks) {
            if (w.failed)
                continue;
            double best = NO_COST;
            int chosen = -1;
            for (int k = 0; k < n_trials; ++k) {
                if (!usable[k])
                    continue;
                const AngleSolution& t = trial[k];
                const double cost = std::fabs(t.tilt[0] - w.prev.tilt) + std::fabs(t.rotate[0] - w.prev.rotate) +
                                    std::fabs(t.third - w.prev.third);
                if (cost < best) {
                    best = cost;
                    chosen = k;
                }
            }
            if (chosen < 0) {
                w.failed = true;
                continue;
            }
            const AngleSolution& t = trial[chosen];
            w.prev = AxisAngles{t.tilt[0], t.rotate[0], t.third, 0, 0};
            w.cost += best;
            if (record) {
                const uint32_t index = moves[i].angles.index;
                const uint8_t flag = moves[i].angles.flag;
                moves[i].angles = t;
                moves[i].angles.opti = best;
                moves[i].angles.index = index;
                moves[i].angles.flag = flag;
            }
        }
    }
}

// The first move's solution at trial angle a, when a walk may start from it:
// the walk follows solution 1, so only its bits count (on a one-sided tilt
// solution 2 is always fatal).
bool start_usable(uint32_t bits) { return walk_usable(bits); }

void log_start(const Move5x& m, const AngleSolution& sol, double a)
{
    const char* f = "run_6x_near_prev_1";
    log_simul(f, format_wstring(L"Start a:%g  b:%x   Tilt:%g,%g   Rot:%g,%g", a, sol.error_state, sol.tilt[0],
                                sol.tilt[1], sol.rotate[0], sol.rotate[1]));
    if (!start_usable(sol.error_state))
        return;
    // The machine position of the unturned machine at the start angles.
    const SetupRecord turned = current_setup;
    current_setup = setups[g.index];
    Vec3 p = m.point, machine;
    mchn_to_glbl(machine, p, sol.tilt[0], sol.rotate[0], a, 1);
    current_setup = turned;
    log_simul(f, L"Start p:" + vec_text(machine));
}

} // namespace

int near_prev_walk(const AngleSolution& start, std::vector<Move5x>& moves)
{
    if (moves.empty())
        return 0;
    std::vector<Walk> walk(1);
    walk[0].prev = AxisAngles{start.tilt[0], start.rotate[0], start.third, 0, 0};
    walk_moves(moves, walk, true);
    return walk[0].failed ? 0 : static_cast<int>(moves.size());
}

uint32_t opti_run_angle(std::vector<Move5x>& moves, int path)
{
    const int mode = setups[g.index].opti;
    for (Move5x& m : moves) {
        AngleSolution sol;
        opti_angle(mode, m.point, m.angles.tool_vector, sol);
        const bool empty = sol.error_state == 0 && sol.third == 0 && sol.opti == 0 && sol.tilt[0] == 0 &&
                           sol.tilt[1] == 0 && sol.rotate[0] == 0 && sol.rotate[1] == 0;
        const SetupRecord& s = setups[g.index];
        if (empty || !in_travel(s, sol.third)) {
            // No angle was usable (or the usable one is all zero), or the search's
            // padded window gave one beyond the travel: the solution at the
            // nearest angle of the travel says whether the move is reached, so an
            // unreachable move is not passed on as solved.
            const double a = s.limit_min[2] <= s.limit_max[2] ? std::clamp(sol.third, s.limit_min[2], s.limit_max[2])
                                                              : sol.third;
            apply_third(a);
            sol = solve_at(m, a, 7);
        }
        AngleSolution& a = m.angles;
        Vec3 tool = a.tool_vector;
        normalize_vec3(tool);
        const uint32_t index = a.index;
        a = sol;
        a.tool_vector = tool;
        a.index = index;
    }
    strategy_tail(moves, path);
    return 0;
}

uint32_t run_6x_near_prev_all(std::vector<Move5x>& moves, int path)
{
    const SetupRecord& s = setups[g.index];
    if (!step_usable(s, "run_6x_near_prev_all"))
        return ANALYSE_LIMIT;
    const double step = s.resolution[2];
    // About 40 trials over [lo, hi], a whole multiple of the axis step; a range
    // shorter than that takes the axis step itself.
    auto search_step = [&](double lo, double hi, bool& fallback) {
        const double k = std::trunc((hi - lo + step) / 40 / step);
        fallback = !(k >= 1);
        return fallback ? step : step * k;
    };
    AxisAngles prev = g.prev_angle;
    for (Move5x& m : moves) {
        double lo = s.limit_min[2], hi = s.limit_max[2];
        bool fallback = false;
        double search = search_step(lo, hi, fallback);
        double best = NO_COST, best_angle = prev.third;
        AngleSolution chosen;
        int side = -1;
        for (int sweep = 0; sweep < 5 && (search > step || fallback); ++sweep) {
            const int n = trial_count(lo, hi, search);
            for (int k = 0; k < n; ++k) {
                const double a = std::min(lo + k * search, hi);
                apply_third(a);
                const AngleSolution sol = solve_at(m, a, 8);
                if (sol.error_state & ANGLE_ROTATE_FATAL)
                    continue;
                const bool singular = sol.error_state & ANGLE_SINGULAR;
                for (int j = 0; j < 2; ++j) {
                    if (sol.error_state & FATAL[j])
                        continue;
                    const double cost = weighted_cost(s, sol.tilt[j], sol.rotate[j], a, singular, prev);
                    if (cost < best) {
                        best = cost;
                        best_angle = a;
                        chosen = sol;
                        side = j;
                    }
                }
            }
            if (fallback || side < 0)
                break;
            lo = std::max(s.limit_min[2], best_angle - search);
            hi = std::min(s.limit_max[2], best_angle + search);
            search = search_step(lo, hi, fallback);
        }
        const uint32_t index = m.angles.index;
        if (side < 0) {
            // No angle reaches the move: it keeps the previous third angle with
            // the solution there, whose bits tell the pipeline so.
            apply_third(prev.third);
            m.angles = solve_at(m, prev.third, 8);
        } else {
            m.angles = chosen;
            m.angles.opti = best;
            prev = AxisAngles{chosen.tilt[side], chosen.rotate[side], best_angle, 0, 0};
        }
        m.angles.index = index;
    }
    strategy_tail(moves, path);
    return 0;
}

uint32_t run_6x_near_prev_1(std::vector<Move5x>& moves)
{
    const char* f = "run_6x_near_prev_1";
    const SetupRecord& s = setups[g.index];
    if (moves.empty())
        return 0;
    if (!step_usable(s, f))
        return ANALYSE_LIMIT;
    WorkingSetupKeeper keep;
    const double step = s.resolution[2];
    double from, to;
    padded_window(s, from, to);
    // Start trials, coarse to fine; every usable start is walked and the walk of
    // least cost stands (the first on ties).
    bool found = false;
    double best_cost = NO_COST, best_angle = 0;
    AngleSolution best_start;
    for (double search = 10; search > step; search /= 10) {
        const int n = trial_count(from, to, search);
        std::vector<Walk> walks;
        std::vector<double> starts;
        std::vector<AngleSolution> start_sols;
        for (int k = 0; k < n; ++k) {
            const double a = from + k * search;
            if (!in_travel(s, a))
                continue;
            apply_third(a);
            const AngleSolution sol = solve_at(moves[0], a, 8);
            log_start(moves[0], sol, a);
            if (!start_usable(sol.error_state))
                continue;
            Walk w;
            w.prev = AxisAngles{sol.tilt[0], sol.rotate[0], a, 0, 0};
            walks.push_back(w);
            starts.push_back(a);
            start_sols.push_back(sol);
        }
        walk_moves(moves, walks, false);
        bool found_here = false;
        for (size_t k = 0; k < walks.size(); ++k) {
            if (!walks[k].failed && walks[k].cost < best_cost) {
                best_cost = walks[k].cost;
                best_angle = starts[k];
                best_start = start_sols[k];
                found = found_here = true;
            }
        }
        if (!found_here && !found)
            break;
        from = std::max(s.limit_min[2], best_angle - search);
        to = std::min(s.limit_max[2], best_angle + search);
        log_simul(f, format_wstring(L" from to [%g:%g] %g<%g", from, to, search / 10, to - from));
    }
    if (found) {
        moves[0].angles.third = best_angle;
        near_prev_walk(best_start, moves);
    }
    // Every move solved at its third angle: the walk's, or the one it came with.
    for (size_t i = 0; i < moves.size(); ++i) {
        Move5x& m = moves[i];
        const double a = m.angles.third, cost = m.angles.opti;
        apply_third(a);
        const uint32_t index = m.angles.index;
        m.angles = solve_at(m, a, 8);
        m.angles.index = index;
        m.angles.opti = i == 0 ? 0 : cost;
        const AngleSolution& r = m.angles;
        log_simul(f, format_wstring(L"%s b:%-4x   Tilt:%g,%g   Rot:%g,%g     third:%g      Angel:%g       "
                                    L"Error:%g:%g     opti:%g",
                                    format_wstring(L"%4d", static_cast<int>(i)), r.error_state, r.tilt[0], r.tilt[1],
                                    r.rotate[0], r.rotate[1], r.third, r.axis_angle, r.deviation[0], r.deviation[1],
                                    r.opti));
    }
    strategy_tail(moves, 0);
    log_simul(f, L"End: run_6x_near_prev_1");
    return 0;
}

uint32_t run_6x_near_prev_try(std::vector<Move5x>& moves)
{
    const char* f = "run_6x_near_prev_try";
    const SetupRecord& s = setups[g.index];
    if (moves.empty())
        return 0;
    WorkingSetupKeeper keep;
    if (s.resolution[2] < 10) {
        double from, to;
        padded_window(s, from, to);
        const int n = trial_count(from, to, 10);
        for (int k = 0; k < n; ++k) {
            const double a = from + k * 10.0;
            apply_third(a);
            const SetupRecord& w = current_setup;
            log_simul(f, format_wstring(L"alfa:%g  beta:%g", w.alfa, w.beta));
            log_simul(f, format_wstring(L"gamma:%g  delta:%g", w.gamma, w.delta));
            log_simul(f, format_wstring(L"minus:%g  max:%g", w.minus, w.max));
            const AngleSolution sol = solve_at(moves[0], a, 8);
            log_simul(f, format_wstring(L"Start: a:%g  b:%x   Tilt:%g,%g   Rot:%g,%g", a, sol.error_state, sol.tilt[0],
                                        sol.tilt[1], sol.rotate[0], sol.rotate[1]));
        }
    }
    // The trials choose nothing: each move is solved at the third angle it came
    // with, so its records carry angles that reach its tool vector.
    for (Move5x& m : moves) {
        const double a = m.angles.third;
        apply_third(a);
        const uint32_t index = m.angles.index;
        m.angles = solve_at(m, a, 8);
        m.angles.index = index;
    }
    strategy_tail(moves, 0);
    log_simul(f, L"End: run_6x_near_prev_try");
    return 0;
}

uint32_t run_6x_axissubst(std::vector<Move5x>& moves, int path)
{
    const char* f = "run_6x_axissubst";
    const SetupRecord& s = setups[g.index];
    if (moves.empty())
        return 0;
    if (!step_usable(s, f))
        return ANALYSE_LIMIT;
    WorkingSetupKeeper keep;
    const double step = s.resolution[2];
    const Vec3& axis = keep.entry.direction[1];
    const Vec3 n0 = unit(moves[0].angles.tool_vector);
    log_simul(f, format_wstring(L"Simultan   4 axis nin:%d    path:%x   index=%d", static_cast<int>(moves.size()), path,
                                g.index));
    log_simul(f, L"  g.prev_angle:" + vec_text(Vec3{g.prev_angle.tilt, g.prev_angle.rotate, g.prev_angle.third}));
    log_simul(f, L"  axis:" + vec_text(axis));
    log_simul(f, L"  n:" + vec_text(n0));
    log_simul(f, format_wstring(L"   dot:%g", dot(n0, axis)));

    double from = s.limit_min[2] - 10 + step, to = s.limit_max[2] + 10 - step;
    log_simul(f, format_wstring(L"From To [%g:%g] %g", s.limit_min[2], s.limit_max[2], step));
    const AxisAngles& prev = g.prev_angle;
    double best = NO_COST, best_angle = 0;
    bool found = false;
    int pass = 0;
    for (double search = 10; search > step; search /= 10, ++pass) {
        log_simul(f, format_wstring(L"from to (%d) [%g:%g] %g<%g", pass, from, to, search, to - from));
        const int n = trial_count(from, to, search);
        bool found_here = false;
        for (int k = 0; k < n; ++k) {
            const double a = from + k * search;
            if (!in_travel(s, a))
                continue;
            apply_third(a);
            const AngleSolution sol = solve_at(moves[0], a, 8);
            const uint32_t bits = sol.error_state;
            if ((bits & ANGLE_ROTATE_FATAL) || (bits & ANGLE_NO_SIDE) == ANGLE_NO_SIDE)
                continue;
            // Axis substitution wraps about the rotate axis: the tool must stand across it.
            if (!(std::fabs(dot(sol.tool_vector, current_setup.direction[1])) < PERPENDICULAR))
                continue;
            const bool singular = bits & ANGLE_SINGULAR;
            for (int j = 0; j < 2; ++j) {
                if (bits & FATAL[j])
                    continue;
                const double cost = weighted_cost(s, sol.tilt[j], sol.rotate[j], a, singular, prev);
                if (cost < best) {
                    best = cost;
                    best_angle = a;
                    found = found_here = true;
                }
            }
        }
        if (!found_here)
            break;
        from = best_angle - search;
        to = best_angle + search;
    }
    if (!found) {
        // Nothing to choose by: the third axis stays where it is.
        best_angle = std::clamp(prev.third, s.limit_min[2], s.limit_max[2]);
        log_simul(f, format_wstring(L"no third angle lays the tool across the rotate axis: %g kept", best_angle));
    }
    apply_third(best_angle);
    for (Move5x& m : moves) {
        const uint32_t index = m.angles.index;
        m.angles = solve_at(m, best_angle, 7);
        m.angles.index = index;
    }
    log_simul(f, L"  prev_angle:" + vec_text(Vec3{prev.tilt, prev.rotate, prev.third}));
    log_simul(f, std::wstring(108, L'-'));
    strategy_tail(moves, path);
    log_simul(f, L"End: run_6x_");
    return 0;
}

// ---------------------------------------------------------------------------
// write_run
// ---------------------------------------------------------------------------

namespace {

// A move no solution of its candidate reaches (analyse left it clamped).
bool unreachable(const Move5x& m)
{
    const uint32_t bits = m.angles.error_state;
    return (bits & ANGLE_ROTATE_FATAL) || (bits & ANGLE_NO_SIDE) == ANGLE_NO_SIDE;
}

int32_t batch_index(const Move5x& m) { return static_cast<int32_t>(m.angles.index); }

// One stretch of the batch: moves [from, to) of candidate c's list.
struct Segment {
    size_t c = 0, from = 0, to = 0;
};

struct Cover {
    const std::vector<int>& counts;
    const std::vector<std::vector<Move5x>>& results;
    size_t n_cand = 0;

    bool in_run(size_t c, const Move5x& m) const
    {
        const int32_t k = batch_index(m);
        return k > -2 && k < counts[c];
    }
    // Position of batch move k itself in candidate c's list; npos when c does
    // not continue from k (reachable there, unless any will do). Moves the
    // passes inserted before k carry k's index too: k is the last of them.
    size_t continues(size_t c, int32_t k, bool reachable_only) const
    {
        if (counts[c] <= 0)
            return std::string::npos;
        const std::vector<Move5x>& list = results[c];
        size_t at = std::string::npos;
        for (size_t j = 0; j < list.size(); ++j) {
            const int32_t i = batch_index(list[j]);
            if (i == k && in_run(c, list[j]))
                at = j;
            else if (i > k)
                break;
        }
        if (at != std::string::npos && reachable_only && unreachable(list[at]))
            return std::string::npos;
        return at;
    }
    // The next candidate after c (in order, wrapping) that continues from k.
    bool next(size_t c, int32_t k, bool reachable_only, size_t& to_c, size_t& at) const
    {
        for (size_t d = 1; d <= n_cand; ++d) {
            const size_t e = (c + d) % n_cand;
            at = continues(e, k, reachable_only);
            if (at != std::string::npos) {
                to_c = e;
                return true;
            }
        }
        return false;
    }
};

} // namespace

int write_run(NciOut& out, int header_code, NciBlock& block, int path, int n, const std::vector<int>& counts,
              std::vector<std::vector<Move5x>>& results, const std::vector<double>& angles)
{
    Cover cover{counts, results, std::min({counts.size(), results.size(), angles.size()})};
    if (cover.n_cand == 0 || n <= 0)
        return 0;
    // The batch starts at the lowest first index of the lists (1 when the driver
    // skipped a repeated first move).
    int32_t k = n;
    for (size_t c = 0; c < cover.n_cand; ++c)
        if (counts[c] > 0 && !results[c].empty() && cover.in_run(c, results[c].front()))
            k = std::min(k, std::max<int32_t>(0, batch_index(results[c].front())));
    const int32_t first = k;
    size_t c = 0, at = 0;
    // The first candidate that reaches the first move, else the first that has it.
    if (!cover.next(cover.n_cand - 1, k, true, c, at) && !cover.next(cover.n_cand - 1, k, false, c, at))
        return 0;

    // Plan the segments first: a batch that cannot be covered writes nothing.
    std::vector<Segment> plan;
    bool covered = false;
    for (;;) {
        const std::vector<Move5x>& list = results[c];
        Segment seg{c, at, at};
        int32_t last = -1, stop = -1;
        size_t j = at;
        for (; j < list.size(); ++j) {
            const Move5x& m = list[j];
            if (!cover.in_run(c, m))
                break;
            const int32_t idx = batch_index(m);
            // A move this position cannot reach goes to another that reaches it.
            size_t e, e_at;
            if (j > at && idx >= 0 && unreachable(m) && cover.next(c, idx, true, e, e_at)) {
                stop = idx;
                break;
            }
            if (idx >= 0)
                last = idx;
        }
        seg.to = j;
        plan.push_back(seg);
        if (stop < 0 && last == n - 1) {
            covered = true;
            break;
        }
        const int32_t next_k = stop >= 0 ? stop : last + 1;
        if (last < k || next_k <= k)
            break;   // nothing advanced: no cover
        k = next_k;
        if (!cover.next(c, k, true, c, at) && !cover.next(c, k, false, c, at))
            break;
    }
    if (!covered) {
        log_simul("write_run", format_wstring(L"batch of %d moves not covered from move %d on", n, k));
        return 0;
    }

    for (size_t i = 0; i < plan.size(); ++i) {
        const Segment& sg = plan[i];
        std::vector<Move5x>& list = results[sg.c];
        if (i > 0)
            list[sg.from].angles.flag |= MOVE_ENTRY;
        if (i + 1 < plan.size())
            list[sg.to - 1].angles.flag |= MOVE_EXIT;
        std::vector<Move5x> seg(list.begin() + static_cast<std::ptrdiff_t>(sg.from),
                                list.begin() + static_cast<std::ptrdiff_t>(sg.to));
        for (Move5x& m : seg)
            m.angles.third = angles[sg.c];
        block.angles.third = angles[sg.c];
        block.candidate = static_cast<int>(sg.c);
        make_11(out, header_code, block, path, seg, 0, false);
    }
    return n - first;
}
