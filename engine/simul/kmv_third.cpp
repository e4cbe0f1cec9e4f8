// kmv_third.cpp - third-axis positioning.
//
// A third rotary axis H turns part of the machine (the tool, the tilt or rotate
// axis, the table) about its direction x3. For a chosen H the machine is the
// setup turned about x3 by H (current_setup_angles): solve_angles on that
// turned setup gives the tilt and rotate that go with H. The searches here try
// angles H and keep the one whose solution lies nearest the previous position,
// weighted per axis:
//
//     cost = w_tilt |tilt - tilt_prev| + w_rotate |rotate - rotate_prev| + w_third |H - H_prev|
//
// (the rotate term left out where the tool lies along the rotate axis and any
// rotate fits). A window search tries every 10 degrees of the third axis's range,
// then the 21 angles around the best one at a tenth of the step, and so on.
//
// The turned working setup is a copy marked with id -1; every search puts the
// working setup back as it found it, except the polar search, which leaves it
// turned to its angle (the run restores it at the end of the operation); a
// search that finds the working setup so turned starts from it turned back.
#include "engine/kmv_third.h"

#include "engine/kmv_angles.h"
#include "engine/kmv_coor.h"
#include "engine/kmv_log.h"
#include "engine/kmv_matrix.h"
#include "engine/kmv_sets.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

constexpr char SOURCE[] = "kmv_third";
// A tool vector within 0.001 degree of the rotate axis lies along it.
const double ALONG_AXIS_COS = std::cos(1.7453292519943296e-5);
constexpr double NO_OPTI = -9999.0;              // an angle without a usable solution
constexpr double UNUSABLE_DEVIATION = 999999.999;
constexpr double UNUSABLE_OPTI = -999999.99;
constexpr double SETUP_SCORE_LIMIT = 3600.0;     // a setup scoring more is never chosen
constexpr double INDEX_SCORE_LIMIT = 360000.0;
constexpr int MAX_INDICES = 511;
// Angles of one window pass: the widest third axis (a span of 512 degrees) needs
// 55; a range read from a misc value could ask for any number.
constexpr int MAX_WINDOW_ANGLES = 36000;

void log_third(const char* function, const std::wstring& text) { log_write(SOURCE, function, text); }

void log_vec(const char* function, const wchar_t* name, const Vec3& v)
{
    log_third(function, format_wstring(L"%s(%.9g,%.9g,%.9g)", name, v.x, v.y, v.z));
}

int index_in_use() { return std::clamp(g.index, 0, MAX_SETUPS - 1); }

// The parts of the machine the third axis carries, by its kind (odd: on the
// head) and where the tilt and rotate axes sit.
unsigned turn_parts(const SetupRecord& s)
{
    const int kind = s.head[2];
    if (kind % 2 != 0) {
        if (!s.head[0])
            return 3;
        return kind == 1 ? 7 : 3;
    }
    if (s.head[0])
        return kind >= 2 ? 8 : 14;
    return s.head[1] ? 12 : 14;
}

// The working setup as the operation made it (its mode rules and misc points)
// is what every search turns and returns to; a copy a polar search left turned
// is first turned back.
SetupRecord working_entry()
{
    SetupRecord entry;
    unturned_working_setup(entry);
    return entry;
}

// A search's warnings, each once: the report adds both limit counters.
void count_limits(uint32_t n) { g.limits += static_cast<int>(n); }

// analyse_angles on the working setup as it stands, its warnings counted.
int analyse_counted(AxisAngles& out, AngleSolution& sol, const Vec3& tool, uint32_t axis_class)
{
    uint32_t warnings = 0;
    const int r = analyse_angles(out, sol, tool, static_cast<int>(axis_class), warnings, 0);
    note_angle_limits(0, warnings);
    count_limits(warnings);
    return r;
}

bool unusable(uint32_t error_state, int analysed)
{
    // A fatal analysis (non-finite angles) is no solution either.
    return (error_state & 0x3000) == 0x3000 || (analysed & (ANALYSE_LIMIT | ANALYSE_FATAL)) != 0;
}

// Cost of a solution against the previous position.
double cost_from(const SetupRecord& s, double tilt, double rotate, double third, bool rotate_free,
                 const AxisAngles& prev)
{
    double c = s.weight[0] * std::fabs(tilt - prev.tilt) + s.weight[2] * std::fabs(third - prev.third);
    if (!rotate_free)
        c += s.weight[1] * std::fabs(rotate - prev.rotate);
    return c;
}

// The padded window of the third axis's range, on whole tens of degrees.
void window(const SetupRecord& s, double& from, double& to)
{
    from = std::trunc((s.limit_min[2] - 10 + s.resolution[2]) / 10) * 10;
    to = std::trunc((s.limit_max[2] + 10 - s.resolution[2]) / 10) * 10;
}

// Angle k of a window pass, kept within the third axis's travel: the padded
// first window reaches past both ends, and an angle there is one the axis
// cannot take (its ends are tried in its place).
double window_angle(const SetupRecord& s, double from, int k, double step)
{
    const double a = from + k * step;
    if (!(s.limit_min[2] <= s.limit_max[2]))
        return a;
    return std::clamp(a, s.limit_min[2], s.limit_max[2]);
}

// Number of angles from, from + step, ... not above to; 0 when there are none
// (or the numbers are not finite), capped.
int angle_count(double from, double to, double step)
{
    if (!(to >= from) || !(step > 0) || !std::isfinite(to - from))
        return 0;
    const double n = std::floor((to - from) / step + 1e-9) + 1;
    return n > MAX_WINDOW_ANGLES ? MAX_WINDOW_ANGLES : static_cast<int>(n);
}

// ---------------------------------------------------------------------------
// OPTIMIZE DIRECTION / POSITION
// ---------------------------------------------------------------------------

// The opti value of a position: the opti vector dotted with the head's tool
// vector (DIRECTION, bit 1) or with the machine position of `point` (POSITION,
// bit 2).
double opti_value(const SetupRecord& s, const Vec3& point, double tilt, double rotate, double third, bool log)
{
    const double angles[3] = {tilt, rotate, third};
    Vec3 p;
    if (s.opti & 2) {
        Vec3 in = point;
        mchn_to_glbl(p, in, angles, 1);
        if (log)
            log_third("opti_from_to", format_wstring(L"%s(%.9g,%.9g,%.9g)->(%.9g,%.9g,%.9g)", L"  pos  ", point.x,
                                                     point.y, point.z, p.x, p.y, p.z));
    } else if (s.opti & 1) {
        head_tool_vector_from_angles(p, angles);
        if (log)
            log_vec("opti_from_to", L"  pin  ", p);
    }
    return dot_vec3(s.opti_vec, p);
}

// The window search of opti_angle; false when no angle gave a usable solution.
bool opti_search(const Vec3& point, const Vec3& tool, AngleSolution& out)
{
    const char* fn = "opti_angle";
    const SetupRecord& s = setups[index_in_use()];
    const double res3 = s.resolution[2];
    double from, to;
    window(s, from, to);
    double step = 10.0, centre = 0, best = NO_OPTI;
    bool found = false;
    out = AngleSolution{};
    log_third(fn, format_wstring(L"from to [%g:%g] %g", from, to, 10.0));
    std::vector<ThirdAxisCandidate> table;
    for (int passes = 5; passes > 0 && step > res3; --passes) {
        const int n = opti_from_to(point, tool, from, to, step, table);
        for (int k = 0; k < n; ++k) {
            const double value = table[k].solution.opti;
            log_third(fn, format_wstring(L"b.opti=%g  ,c[%d].a.opti=%g", best, k, value));
            if (value > best) {
                best = value;
                out = table[k].solution;
                centre = out.third;
                found = true;
            }
        }
        log_third(fn, format_wstring(L"%d      %g      %g", passes - 1, best, centre));
        from = std::max(s.limit_min[2], centre - step);
        to = std::min(s.limit_max[2], centre + step);
        step /= 10;
        log_third(fn, format_wstring(L" from to [%g:%g] %g<%g", from, to, step, to - from));
    }
    return found;
}

// ---------------------------------------------------------------------------
// The branches of third_axis
// ---------------------------------------------------------------------------

// SHAFT: tilt and rotate follow the aggregate's spindle row; the third angle
// turns the tool (a saw blade, say) about it. The rule's tilt, rotate and third
// into `out`; its limit warnings into `warnings`.
int shaft_rule(NciBlock& block, Vec3 tool, AxisAngles& out, uint32_t axis_class, const SetupRecord& entry,
               uint32_t& warnings)
{
    const Mat3& m = block.aggr_matrix;
    const Vec3 third_row{m[6], m[7], m[8]};
    Vec3 spindle = block.aggr_select ? third_row : Vec3{m[0], m[1], m[2]};
    current_setup = setups[0];
    normalize_vec3(tool);
    AngleSolution sol;
    sol.third = out.third;
    sol.error_state = solve_angles(sol, spindle, third_row, 1);
    const int result = analyse_angles(out, sol, spindle, static_cast<int>(axis_class), warnings, 0);
    const double rotate = sol.error_state != 0 ? g.prev_angle.rotate : out.rotate;
    const SetupRecord turn = current_setup;
    current_setup = entry;
    out.rotate = rotate;
    out.third = shaft_third_angle(tool, out.tilt, rotate, turn, entry);
    return result;
}

// An angle of the axis within its travel, to the axis's step (an axis without a
// range takes any angle).
bool in_travel(const SetupRecord& s, int axis, double a)
{
    if (!std::isfinite(a))
        return false;
    if (!s.present[axis] || !(s.limit_min[axis] < s.limit_max[axis]))
        return true;
    const double slack = std::fabs(s.resolution[axis]);
    return a >= s.limit_min[axis] - slack && a <= s.limit_max[axis] + slack;
}

// The rotate moved by whole turns near `ref`, then into the rotate axis's travel
// where a turn brings it there.
double rotate_in_travel(const SetupRecord& s, double ref, double r)
{
    r = angle_near(ref, r);
    if (s.present[1] && s.limit_min[1] < s.limit_max[1]) {
        if (r < s.limit_min[1] && r + 360 <= s.limit_max[1])
            r += 360;
        else if (r > s.limit_max[1] && r - 360 >= s.limit_min[1])
            r -= 360;
    }
    return r;
}

// One SHAFT position that points the tool right, and its cost against the previous position.
struct ShaftChoice {
    AxisAngles angles;
    bool rotate_free = false;
    double cost = 0;
    bool found = false;
};

// Tilt and rotate solved for v on the machine turned to third angle h; a
// solution whose tool, rebuilt from the three angles, lies along v within every
// axis's travel replaces `best` when it costs less.
void shaft_try(const SetupRecord& entry, const Vec3& v, const Vec3& side, double h, const AxisAngles& prev,
               ShaftChoice& best)
{
    if (!std::isfinite(h))
        return;
    const SetupRecord& s = setups[index_in_use()];
    turn_setup_to_third(entry, h);
    AngleSolution sol;
    sol.third = h;
    Vec3 t = v;
    sol.error_state = solve_angles(sol, t, side, 1);
    current_setup = entry;
    if (sol.error_state & ANGLE_ROTATE_FATAL)
        return;
    const bool free = sol.error_state & ANGLE_SINGULAR;
    for (int k = 0; k < 2; ++k) {
        if (sol.error_state & (k == 0 ? ANGLE_FATAL1 : ANGLE_FATAL2))
            continue;
        const double tilt = sol.tilt[k], rotate = rotate_in_travel(s, prev.rotate, sol.rotate[k]);
        if (!shaft_points_along(v, tilt, rotate, h))
            continue;
        const double cost = cost_from(s, tilt, rotate, h, free, prev);
        if (best.found && !(cost < best.cost))
            continue;
        const double deviation = sol.deviation[k];
        best.angles = AxisAngles{tilt, rotate, h,
                                 deviation < 0.0001 || deviation < s.error_tolerance ? 0.0 : deviation,
                                 sol.axis_angle};
        best.rotate_free = free;
        best.cost = cost;
        best.found = true;
    }
}

// Where the SHAFT rule does not point the tool along v within the travel: the
// previous third angle, the rule's angle in either sense and a whole turn either
// way, and failing those a window search over the third axis's travel, each
// angle with the tilt and rotate of the machine turned to it; the position
// nearest the previous one.
bool shaft_search(const SetupRecord& entry, const Vec3& v, const Vec3& side, double rule, ShaftChoice& best)
{
    const AxisAngles prev = g.prev_angle;
    const SetupRecord& s = setups[index_in_use()];
    best = ShaftChoice{};
    // The previous third angle: with no axis moving by more than its step (the
    // holes of one plane) nothing lies nearer; else it competes with the others.
    ShaftChoice here;
    shaft_try(entry, v, side, prev.third, prev, here);
    const double steps = s.weight[0] * std::fabs(s.resolution[0]) + s.weight[1] * std::fabs(s.resolution[1]) +
                         s.weight[2] * std::fabs(s.resolution[2]);
    if (here.found && here.cost <= steps) {
        best = here;
        return true;
    }
    auto nearest = [&here, &best]() {
        if (here.found && (!best.found || here.cost < best.cost))
            best = here;
        return best.found;
    };
    for (const double a : {rule, -rule})
        for (const double h : {a, a - 360, a + 360})
            shaft_try(entry, v, side, h, prev, best);
    if (best.found)
        return nearest();
    const bool ranged = s.limit_min[2] < s.limit_max[2];
    double from = -180, to = 180;
    if (ranged) {
        // A travel of more than a turn repeats itself: the turn around the previous angle.
        const double centre = std::isfinite(prev.third) ? prev.third : 0;
        from = std::clamp(centre - 180, s.limit_min[2], std::max(s.limit_min[2], s.limit_max[2] - 360));
        to = std::min(s.limit_max[2], from + 360);
    }
    // Whole degrees first: where tilt and third share the reach, the span of
    // third angles that reaches the tool can be a few degrees narrow.
    double step = 1;
    for (int passes = 4; passes > 0 && step > s.resolution[2]; --passes) {
        ShaftChoice pass;
        const int n = angle_count(from, to, step);
        for (int k = 0; k < n; ++k)
            shaft_try(entry, v, side, from + k * step, prev, pass);
        // A pass without a position has nothing to refine around.
        if (!pass.found)
            break;
        if (!best.found || pass.cost < best.cost)
            best = pass;
        from = pass.angles.third - step;
        to = pass.angles.third + step;
        if (ranged) {
            from = std::max(s.limit_min[2], from);
            to = std::min(s.limit_max[2], to);
        }
        step /= 10;
    }
    return nearest();
}

// No SHAFT position points the tool along v: the limit error.
int shaft_refused(const Vec3& v)
{
    count_limits(1);
    log_third("third_axis", format_wstring(L"SHAFT: no third angle within the travel points the tool along (%g,%g,%g)",
                                           v.x, v.y, v.z));
    return ANALYSE_LIMIT;
}

// The position as it stands, or with its third angle a whole turn away (the
// same pose), where it points the tool along v within every axis's travel.
bool shaft_keeps(const Vec3& v, AxisAngles& a)
{
    for (const double turn : {0.0, -360.0, 360.0})
        if (shaft_points_along(v, a.tilt, a.rotate, a.third + turn)) {
            a.third += turn;
            return true;
        }
    return false;
}

// The SHAFT rule's angles where they point the tool along the vector, else the
// search's; a drill point takes them as they are.
int shaft_branch(NciBlock& block, Vec3 tool, AxisAngles& out, uint32_t axis_class, const SetupRecord& entry)
{
    normalize_vec3(tool);
    AxisAngles rule = out;
    uint32_t warnings = 0;
    const int result = shaft_rule(block, tool, rule, axis_class, entry, warnings);
    if (result == 0 && shaft_keeps(tool, rule)) {
        count_limits(warnings);
        out = rule;
        return 0;
    }
    ShaftChoice best;
    if (!shaft_search(entry, tool, g.side_vector, rule.third, best)) {
        out = rule;
        return shaft_refused(tool);
    }
    out = best.angles;
    block.rotate_free = best.rotate_free;
    return 0;
}

// The third angle from a misc value of the operation.
int misc_branch(const NciBlock& block, const Vec3& tool, AxisAngles& out, uint32_t& axis_class,
                const SetupRecord& entry, int source)
{
    const double h = source <= 10 ? static_cast<double>(block.misc_int[source - 1]) : block.misc_real[source - 11];
    turn_setup_to_third(entry, h);
    AngleSolution sol;
    sol.third = h;
    Vec3 t = tool;
    sol.error_state = solve_angles(sol, t, g.side_vector, 8);
    out.tilt = sol.tilt[0];
    out.rotate = sol.rotate[0];
    out.third = h;
    current_setup = entry;
    axis_class = make_setup(-1);
    return analyse_counted(out, sol, t, axis_class);
}

// Orders the first n candidates by `before`, equal ones keeping their order.
template <typename Before>
void sort_candidates(std::vector<ThirdAxisCandidate>& c, size_t n, Before before)
{
    std::stable_sort(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(n), before);
}

// The opti value of an indexed candidate; a rotate-free one scans its rotate
// over one turn from the rotate axis's minimum and keeps the best.
void index_opti(ThirdAxisCandidate& c, const Vec3& point, uint32_t axis_class)
{
    const SetupRecord& s = current_setup;
    Vec3 p = point;
    if (s.opti & 2 && s.head[2] % 2 == 0) {
        // An even (table) third axis carries the part: the point turns with it.
        Vec3 q = point;
        add_to_vec3(q, s.point[2]);
        rotate_about_axis(p, q, s.direction[2], c.angles.third);
        subtract_vec3_in_place(p, s.point[2]);
    }
    if (!(c.solution.error_state & ANGLE_SINGULAR)) {
        c.solution.opti = opti_value(s, p, c.angles.tilt, c.angles.rotate, c.angles.third, false);
        return;
    }
    const double r0 = s.limit_min[1];
    const int turns = (axis_class & AXIS_TIGHT) ? 0 : 360;
    double best = -1e300, best_r = r0;
    for (int k = 0; k <= turns; ++k) {
        const double r = r0 + k;
        const double v = opti_value(s, p, c.angles.tilt, r, c.angles.third, false);
        if (v > best) {
            best = v;
            best_r = r;
        }
    }
    c.solution.opti = best;
    c.angles.rotate = best_r;
}

// Indexed third axis: every index position is a candidate.
int indexed_branch(NciBlock& block, const Vec3& tool, AxisAngles& out, uint32_t& axis_class, const SetupRecord& entry,
                   const Vec3& point)
{
    const SetupRecord& s = setups[index_in_use()];
    const int count = s.third_indices;
    if (count > MAX_INDICES)
        return ANALYSE_LIMIT;
    if (count <= 0)
        return ANALYSE_LIMIT;
    double start = s.limit_min[2], step = s.resolution[2];
    if (s.limit_dir[2] < 0) {
        start = s.limit_max[2];
        step = -step;
    }
    std::vector<ThirdAxisCandidate> c(static_cast<size_t>(count));
    const AxisAngles prev = g.prev_angle;
    for (int k = 0; k < count; ++k) {
        ThirdAxisCandidate& e = c[k];
        const double angle = start + k * step;
        turn_setup_to_third(entry, angle);
        const uint32_t cls = make_setup(-1);
        e.solution.third = angle;
        Vec3 t = tool;
        e.solution.error_state = solve_angles(e.solution, t, g.side_vector, 8);
        e.angles = prev;
        const int r = analyse_angles(e.angles, e.solution, t, static_cast<int>(cls), e.limits, 0);
        if (unusable(e.solution.error_state, r)) {
            e.score = -1;
            e.angles.deviation = UNUSABLE_DEVIATION;
            e.solution.opti = UNUSABLE_OPTI;
        } else {
            e.score = cost_from(s, e.angles.tilt, e.angles.rotate, angle, e.solution.error_state & ANGLE_SINGULAR,
                                prev);
            e.solution.opti = 0;
        }
    }
    current_setup = entry;
    axis_class = make_setup(-1);

    size_t n = c.size();
    if ((s.limit_class[0] & 1) || (s.limit_class[1] & 1)) {
        // Indexed tilt or rotate: the least rounding first, the list cut where it
        // grows by more than a tenth.
        sort_candidates(c, n, [](const ThirdAxisCandidate& a, const ThirdAxisCandidate& b) {
            return a.angles.deviation < b.angles.deviation;
        });
        const double d0 = c[0].angles.deviation;
        for (size_t k = 0; k < n; ++k) {
            const double d = c[k].angles.deviation;
            if (c[k].score < 0 || (d - d0 > 0.0001 && d != 0 && (d - d0) / d > 0.1)) {
                n = k;
                break;
            }
        }
    }
    int chosen = -1;
    if (s.opti == 1 || s.opti == 2) {
        for (size_t k = 0; k < n; ++k)
            if (c[k].score >= 0)
                index_opti(c[k], point, axis_class);
        sort_candidates(c, n, [](const ThirdAxisCandidate& a, const ThirdAxisCandidate& b) {
            return a.solution.opti > b.solution.opti;
        });
        if (n > 0 && c[0].score >= 0)
            chosen = 0;
    } else {
        double best = INDEX_SCORE_LIMIT;
        for (size_t k = 0; k < n; ++k)
            if (c[k].score >= 0 && c[k].score < best) {
                best = c[k].score;
                chosen = static_cast<int>(k);
            }
    }
    if (chosen < 0)
        return ANALYSE_LIMIT;   // no index position reaches the tool vector
    const ThirdAxisCandidate& e = c[chosen];
    count_limits(e.limits);
    out = e.angles;
    block.rotate_free = e.solution.error_state & ANGLE_SINGULAR;
    return 0;
}

// Polar path: the third angle that lays the tool along the rotate axis, nearest
// the previous position.
int polar_branch(NciBlock& block, const Vec3& tool, AxisAngles& out, uint32_t path, const SetupRecord& entry)
{
    const char* fn = "third_axis";
    const SetupRecord& s = setups[index_in_use()];
    const Vec3& axis = s.direction[1];
    out.tilt = g.prev_angle.tilt;
    out.rotate = g.prev_angle.rotate;
    out.third = g.prev_angle.third;
    Vec3 nn;
    tool_vector_from_angles(nn, out.tilt, out.rotate, out.third);
    const double dot = dot_vec3(nn, axis);
    log_third(fn, format_wstring(L"Third  4 axis path:%x   index=%d", path, g.index));
    log_vec(fn, L"   prev_angle:", Vec3{out.tilt, out.rotate, out.third});
    log_vec(fn, L"  axis:", axis);
    log_vec(fn, L"  nn:", nn);
    log_third(fn, format_wstring(L"   dot:%g", dot));
    bool found = false;
    // A previous third angle outside the travel (the start of a run, or another
    // setup's) does not stand: the search looks within the travel.
    const bool prev_in_travel = out.third >= s.limit_min[2] && out.third <= s.limit_max[2];
    // The tool must lie along the rotate axis as the part sees it: a table third
    // axis turns that axis with the part, so it is the turned machine's.
    SetupRecord at_prev;
    {
        const SetupRecord keep = current_setup;   // the turn makes its result the working setup
        setup_angles_with_third(at_prev, entry, out.third, turn_parts(entry));
        current_setup = keep;
    }
    // The previous position stands when it points the tool along that axis and
    // the operation's tool lies along it too.
    Vec3 want;
    unit_vec3(tool, want);
    const bool prev_along = std::fabs(dot_vec3(nn, at_prev.direction[1])) >= ALONG_AXIS_COS &&
                            std::fabs(dot_vec3(want, at_prev.direction[1])) >= ALONG_AXIS_COS;
    if (!prev_along || !prev_in_travel) {
        const double res3 = s.resolution[2];
        double from, to;
        window(s, from, to);
        double step = 10, best = 1e38, a_best = 0;
        AngleSolution chosen;
        int side = 0;
        const AxisAngles start = out;
        log_third(fn, format_wstring(L"From To [%g:%g] %g", s.limit_min[2], s.limit_max[2], res3));
        for (int passes = 3; passes > 0 && step > res3; --passes) {
            log_third(fn, format_wstring(L" from to (%d) [%g:%g] %g<%g", passes, from, to, step, to - from));
            const int n = angle_count(from, to, step);
            for (int k = 0; k < n; ++k) {
                const double a = window_angle(s, from, k, step);
                turn_setup_to_third(entry, a);
                AngleSolution sol;
                sol.third = a;
                Vec3 t = tool;
                sol.error_state = solve_angles(sol, t, g.side_vector, 8);
                if (sol.error_state & 0x7000)
                    continue;
                tool_vector_from_angles(nn, sol.tilt[0], sol.rotate[0], a);
                if (!(std::fabs(dot_vec3(nn, current_setup.direction[1])) > ALONG_AXIS_COS))
                    continue;
                const bool free = sol.error_state & ANGLE_SINGULAR;
                for (int k2 = 0; k2 < 2; ++k2) {
                    if (sol.error_state & (k2 == 0 ? ANGLE_FATAL1 : ANGLE_FATAL2))
                        continue;
                    const double cost = cost_from(s, sol.tilt[k2], sol.rotate[k2], a, free, start);
                    if (cost < best) {
                        best = cost;
                        chosen = sol;
                        side = k2;
                        a_best = a;
                        found = true;
                    }
                }
            }
            from = std::max(s.limit_min[2], a_best - step);
            to = std::min(s.limit_max[2], a_best + step);
            step /= 10;
        }
        if (found) {
            out.tilt = chosen.tilt[side];
            out.rotate = chosen.rotate[side];
            out.third = a_best;
            block.rotate_free = chosen.error_state & ANGLE_SINGULAR;
            turn_setup_to_third(entry, a_best);
            log_vec(fn, L"   vs_ang:", Vec3{out.tilt, out.rotate, out.third});
            return 0;
        }
        current_setup = entry;
    }
    log_third(fn, std::wstring(108, L'-'));
    if (!prev_in_travel || !prev_along) {
        // Nothing within the travel lays the tool along the rotate axis: the
        // rotate axis cannot carry the contour.
        count_limits(1);
        return ANALYSE_LIMIT;
    }
    return 0;
}

// OPTIMIZE DIRECTION or POSITION.
int opti_branch(const Vec3& tool, AxisAngles& out, uint32_t& axis_class, const SetupRecord& entry, const Vec3& point)
{
    AngleSolution sol;
    const bool found = opti_search(point, tool, sol);
    current_setup = entry;
    axis_class = make_setup(-1);
    if (!found)
        return ANALYSE_LIMIT;   // no angle of the range reaches the tool vector
    Vec3 t = tool;
    return analyse_counted(out, sol, t, axis_class);
}

// Any other OPTIMIZE rule: the angle nearest the previous position.
int refine_branch(NciBlock& block, const Vec3& tool, AxisAngles& out, uint32_t& axis_class, const SetupRecord& entry)
{
    const SetupRecord& s = setups[index_in_use()];
    const AxisAngles prev = g.prev_angle;
    double from, to;
    window(s, from, to);
    double step = 10, a_best = 0;
    AngleSolution recorded;
    bool found = false;
    for (int passes = 5; passes > 0 && step > s.resolution[2]; --passes) {
        double best = INDEX_SCORE_LIMIT;
        bool found_here = false;
        const int n = angle_count(from, to, step);
        for (int k = 0; k < n; ++k) {
            const double a = window_angle(s, from, k, step);
            turn_setup_to_third(entry, a);
            AngleSolution sol;
            sol.third = a;
            Vec3 t = tool;
            sol.error_state = solve_angles(sol, t, g.side_vector, 8);
            if (sol.error_state & ANGLE_ROTATE_FATAL)
                continue;
            const bool free = sol.error_state & ANGLE_SINGULAR;
            for (int k2 = 0; k2 < 2; ++k2) {
                if (sol.error_state & (k2 == 0 ? ANGLE_FATAL1 : ANGLE_FATAL2))
                    continue;
                const double cost = cost_from(s, sol.tilt[k2], sol.rotate[k2], a, free, prev);
                if (cost < best) {
                    best = cost;
                    recorded = sol;
                    a_best = a;
                    found_here = true;
                }
            }
        }
        // A pass without a usable angle has nothing to refine around.
        if (!found_here)
            break;
        found = true;
        from = a_best - step;
        to = a_best + step;
        step /= 10;
    }
    current_setup = entry;
    axis_class = make_setup(-1);
    if (!found) {
        // Nothing of the range reaches the tool vector: the third axis stays.
        out.third = prev.third;
        return ANALYSE_LIMIT;
    }
    recorded.third = a_best;
    Vec3 t = tool;
    const int r = analyse_counted(out, recorded, t, axis_class);
    block.rotate_free = recorded.error_state & ANGLE_SINGULAR;
    return r;
}

} // namespace

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------

void turn_setup_to_third(const SetupRecord& base, double angle)
{
    setup_angles_with_third(current_setup, base, angle, turn_parts(base));
    current_setup.third_angle = angle;
    current_setup.id = -1;
}

void current_setup_angles(double angle) { turn_setup_to_third(setups[index_in_use()], angle); }

void unturned_working_setup(SetupRecord& out)
{
    if (current_setup.id >= 0) {
        out = current_setup;
        return;
    }
    const SetupRecord keep = current_setup;   // the turn makes its result the working setup
    setup_angles_with_third(out, keep, -keep.third_angle, turn_parts(keep));
    current_setup = keep;
    out.id = setups[index_in_use()].id;
    out.third_angle = 0;
}

double shaft_third_angle(const Vec3& v, double tilt, double rotate, const SetupRecord& turn,
                         const SetupRecord& measure)
{
    Vec3 t1, t2;
    rotate_about_axis(t1, v, turn.direction[1], -rotate);
    rotate_about_axis(t2, t1, turn.direction[0], -tilt);
    const double d = dot_vec3(t2, measure.tool0);
    if (d <= -1)
        return 180;
    if (d >= 1)
        return 0;
    Vec3 c;
    cross_vec3(measure.tool0, t2, c);
    const double a = std::acos(d) * RAD_TO_DEG;
    if (dot_vec3(measure.direction[0], c) < 0)
        return a;
    const double third = 360 - a;
    return third >= 360 ? third - 360 : third;
}

bool shaft_points_along(Vec3 v, double tilt, double rotate, double third)
{
    const SetupRecord& s = setups[index_in_use()];
    if (!in_travel(s, 0, tilt) || !in_travel(s, 1, rotate) || !in_travel(s, 2, third))
        return false;
    normalize_vec3(v);
    // The angles are rounded to the axes' steps; a thousandth of a degree more for the solver.
    const double tol =
        (std::fabs(s.resolution[0]) + std::fabs(s.resolution[1]) + std::fabs(s.resolution[2]) + 0.001) * DEG_TO_RAD;
    Vec3 t;
    tool_vector_from_angles(t, tilt, rotate, third);
    return dot_vec3(t, v) >= std::cos(tol);
}

int shaft_start_angles(NciBlock& block, Vec3 tool, Vec3 spindle, const Vec3& side, AxisAngles& out, int axis_class)
{
    const SetupRecord entry = working_entry();
    normalize_vec3(tool);
    AxisAngles rule = out;
    uint32_t rule_warnings = 0;
    shaft_rule(block, tool, rule, static_cast<uint32_t>(axis_class), entry, rule_warnings);
    // The rule's start: tilt and rotate solved for the spindle on the machine
    // turned to the rule's third angle.
    turn_setup_to_third(entry, rule.third);
    AngleSolution sol;
    sol.third = rule.third;
    sol.error_state = solve_angles(sol, spindle, side, 1);
    AxisAngles start = rule;
    uint32_t warnings = 0;
    const int r = analyse_angles(start, sol, spindle, axis_class, warnings, 0);
    current_setup = entry;
    // With an aggregate head the head's side row must match too: a spindle
    // turned the wrong way about itself carries the head's tool elsewhere.
    const bool side_met = !g.side_check || (sol.error_state & ANGLE_NO_SIDE) != ANGLE_NO_SIDE;
    if (r == 0 && side_met && shaft_keeps(spindle, start)) {
        count_limits(rule_warnings + warnings);
        out = start;
        return 0;
    }
    ShaftChoice best;
    if (!shaft_search(entry, spindle, side, rule.third, best)) {
        out = start;
        return shaft_refused(spindle);
    }
    out = best.angles;
    block.rotate_free = best.rotate_free;
    return 0;
}

int opti_from_to(Vec3 point, Vec3 tool_vector, double from, double to, double step,
                 std::vector<ThirdAxisCandidate>& table)
{
    const int n = angle_count(from, to, step);
    table.assign(static_cast<size_t>(n), ThirdAxisCandidate{});
    const SetupRecord& s = setups[index_in_use()];
    for (int k = 0; k < n; ++k) {
        const double a = window_angle(s, from, k, step);
        ThirdAxisCandidate& c = table[k];
        current_setup_angles(a);
        c.solution.third = a;
        Vec3 t = tool_vector;
        c.solution.error_state = solve_angles(c.solution, t, g.side_vector, 7);
        c.angles.third = a;
        if (c.solution.error_state & 0x7000) {
            c.solution.opti = NO_OPTI;
            continue;
        }
        c.angles.tilt = c.solution.tilt[0];
        c.angles.rotate = c.solution.rotate[0];
        c.solution.opti = opti_value(s, point, c.angles.tilt, c.angles.rotate, a, true);
        log_third("opti_from_to", format_wstring(L"   %g  opti=%.9g", a, c.solution.opti));
    }
    return n;
}

void opti_angle(int /*mode*/, Vec3 point, Vec3 tool_vector, AngleSolution& out)
{
    opti_search(point, tool_vector, out);
}

uint32_t third_as_setup(NciBlock& block, Vec3 tool_vector, AxisAngles& out, uint32_t& axis_class)
{
    const int n = g.n_sets < 1 ? 1 : g.n_sets;
    if (n > MAX_SETUPS)
        return 0;
    const uint32_t mode = g.set_mode & 0xFFFF;
    const bool family = (g.set_mode & 0x40000) != 0;
    const Vec3 side{block.aggr_matrix[0], block.aggr_matrix[1], block.aggr_matrix[2]};
    std::vector<ThirdAxisCandidate> c(static_cast<size_t>(n));
    int forced = -1;
    for (int i = 0; i < n; ++i) {
        ThirdAxisCandidate& e = c[i];
        int key = g.setup_id[i];
        if (family) {
            if (key / 10 == block.family || (block.family == 6 && key / 100 == 6)) {
                key %= 10;
            } else {
                e.score = -1;
                continue;
            }
        }
        e.solution.third = g.prev_angle.third;
        current_setup = setups[i];
        if (mode != 0) {
            if ((mode == 12 && key != block.tool) || (mode == 17 && key != block.tool_change.n[4])) {
                e.score = -1;
                continue;
            }
            forced = i;
        }
        const uint32_t cls = make_setup(-1);
        log_third("third_as_setup", L"calc_angles");
        Vec3 t = tool_vector;
        e.solution.error_state = solve_angles(e.solution, t, side, 8);
        e.angles = g.prev_angle;
        const int r = analyse_angles(e.angles, e.solution, t, static_cast<int>(cls), e.limits, 0);
        if (unusable(e.solution.error_state, r))
            e.score = -1;
        else
            e.score = setups[i].weight[0] * std::fabs(e.angles.tilt - g.prev_angle.tilt) +
                      setups[i].weight[1] * std::fabs(e.angles.rotate - g.prev_angle.rotate) + setups[i].weight[2];
    }

    uint32_t result = 0;
    int chosen = -1;
    if ((g.set_mode & 0xFFF) == 0) {
        double best = SETUP_SCORE_LIMIT;
        for (int i = 0; i < n; ++i)
            if (c[i].score >= 0 && c[i].score < best) {
                best = c[i].score;
                chosen = i;
            }
        if (chosen < 0)
            chosen = forced;
    } else {
        chosen = forced;
        if (chosen >= 0 && c[chosen].score < 0) {
            c[chosen].limits = 1;
            result = RESULT_LIMIT;
        }
    }
    if (chosen < 0) {
        // The working setup goes back to the one g.index names.
        current_setup = setups[index_in_use()];
        make_setup(-1);
        return RESULT_MACHINE;
    }
    const ThirdAxisCandidate& e = c[chosen];
    count_limits(e.limits);
    out = e.angles;
    block.rotate_free = e.solution.error_state & ANGLE_SINGULAR;
    current_setup = setups[chosen];
    axis_class = make_setup(-1);
    g.index = chosen;
    return result;
}

int third_axis(NciBlock& block, Vec3 tool_vector, AxisAngles& out, uint32_t path, uint32_t& axis_class, Vec3 point)
{
    const SetupRecord& s = setups[index_in_use()];
    const SetupRecord entry = working_entry();
    // A polar operation takes the polar search, SHAFT or not: SHAFT does not
    // look for the third that lays the tool along the rotate axis.
    if (s.opti == 4 && !(path & PATH_POLAR))
        return shaft_branch(block, tool_vector, out, axis_class, entry);
    const int source = s.limit_misc[2];
    if (source >= 1 && source <= 20)
        return misc_branch(block, tool_vector, out, axis_class, entry, source);
    if (s.resolution[2] >= 1.0)
        return indexed_branch(block, tool_vector, out, axis_class, entry, point);
    if (path & PATH_POLAR)
        return polar_branch(block, tool_vector, out, path, entry);
    if (s.opti == 1 || s.opti == 2)
        return opti_branch(tool_vector, out, axis_class, entry, point);
    return refine_branch(block, tool_vector, out, axis_class, entry);
}
