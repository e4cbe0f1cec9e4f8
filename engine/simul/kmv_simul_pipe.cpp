// kmv_simul_pipe.cpp - the five-axis pipeline run_5x and its passes.
//
// Every pass works on the run's moves in place, inserting moves where the machine would otherwise move badly: at sharp
// corners, where the tool vector passes the singular direction (the rotate
// axis), where a rotate step reaches 60.1 degrees, where a rotary angle crosses
// a limit, and where a step exceeds the setup's maximum step. Inserted moves are
// interpolated between their neighbours (on a spline for NURBS paths) and solved
// on their own. The recursive splitters stop at g.split_depth. A pass keeps the
// moves it inserts aside and merges them in once it ends: the run is never
// copied whole, and a run without insertions is not moved at all.
#include "engine/kmv_simul.h"

#include "engine/kmv_angles.h"
#include "engine/kmv_coor.h"
#include "engine/kmv_matrix.h"
#include "engine/kmv_sets.h"
#include "engine/kmv_simul_util.h"
#include "platform/platform.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

using namespace simul;

PipelineCounters simul_counters;

namespace {

// Rotates are rounded to their resolution: a step of 60.1 may come out a hair below it.
constexpr double SPLIT_STEP = ROTATE_STEP_MAX - 1e-9;
// Solve mode of inserted moves.
constexpr uint32_t SOLVE_INSERTED = 54;
// A pair flips through the singular direction when both rotate steps exceed this ...
constexpr double FLIP_ROTATE_STEP = 135;
// ... while all four tilts sum below this.
constexpr double FLIP_TILT_SUM = 5.0;

int split_limit() { return std::max(1, g.split_depth); }

bool is_singular(const Move5x& m) { return (m.angles.error_state & ANGLE_SINGULAR) != 0; }

bool exit_position(const Move5x& m) { return m.position >= 50 && m.position <= 59; }

// With strategy-chosen third angles the working setup follows each move's own.
void turn_to_third(const Move5x& b)
{
    if (current_setup.present[2] && (setups[g.index].opti & 0x1000)) {
        current_setup_angles(b.angles.third);
        make_setup(-1);
    }
}

// An inserted move between a and b at s in [-1, 1]: b's fields without its text.
Move5x between(const Move5x& a, const Move5x& b, double s, int path)
{
    Move5x m;
    m.feed = b.feed;
    m.position = b.position;
    m.contourflag = b.contourflag;
    m.angles = b.angles;
    m.corner = b.corner;
    m.move_number = b.move_number;
    m.nci_line = -std::abs(b.nci_line);   // inserted on the way to b's line
    m.path_length = a.path_length + 0.5 * (1 + s) * (b.path_length - a.path_length);
    if (path & PATH_NURBS)
        interpolate_move_spline(s, m, a, b);
    else
        interpolate_move(s, m, a, b);
    // Its record carries i j k: the blend of two unit vectors is shorter than 1.
    m.extra = unit(m.extra);
    // So is the blend of the two tool axes: a midpoint's own midpoints would lean
    // towards its other neighbour.
    const double reach = 0.5 * (1 - s) * distance_vec3(a.axis_point, a.point) +
                         0.5 * (1 + s) * distance_vec3(b.axis_point, b.point);
    m.axis_point = m.point + reach * m.angles.tool_vector;
    return m;
}

// A midpoint is a move of its own: none of b's entry, exit, corner or drop marks.
void mark_midpoint(Move5x& m)
{
    m.angles.flag = static_cast<uint8_t>((m.angles.flag & MOVE_ON_ARC) | MOVE_MIDPOINT);
}

void solve(Move5x& m)
{
    if (!current_setup.present[2] || !(setups[g.index].opti & 0x1000)) {
        m.angles.error_state = tool_vector_angles(m.angles, m.angles.tool_vector, g.side_vector, SOLVE_INSERTED);
        return;
    }
    // A strategy's move carries its own third angle (interpolated for an
    // inserted one): its tilt and rotate are those of the machine turned there.
    const SetupRecord turned = current_setup;
    current_setup_angles(m.angles.third);
    make_setup(-1);
    m.angles.error_state = tool_vector_angles(m.angles, m.angles.tool_vector, g.side_vector, SOLVE_INSERTED);
    current_setup = turned;
    make_setup(-1);
}

void swap_pair(AngleSolution& a)
{
    std::swap(a.tilt[0], a.tilt[1]);
    std::swap(a.rotate[0], a.rotate[1]);
    std::swap(a.deviation[0], a.deviation[1]);
    a.error_state = swap_solution_bits(a.error_state) ^ 0x2u;
}

double straight_tilt_cost(const AngleSolution& m, const AngleSolution& a)
{
    return std::fabs(m.tilt[0] - a.tilt[0]) + std::fabs(m.tilt[1] - a.tilt[1]);
}
double crossed_tilt_cost(const AngleSolution& m, const AngleSolution& a)
{
    return std::fabs(m.tilt[1] - a.tilt[0]) + std::fabs(m.tilt[0] - a.tilt[1]);
}

void near_rotates(AngleSolution& m, const AngleSolution& ref)
{
    m.rotate[0] = angle_near(ref.rotate[0], m.rotate[0]);
    m.rotate[1] = angle_near(ref.rotate[1], m.rotate[1]);
}

// |rotate step| of solution k from a to b, within 180 degrees.
double rotate_step(double a, double b) { return std::fabs(angle_near(a, b) - a); }

// The smaller rotate step of the two solutions; b's values stand in for a singular b by a's.
double min_rotate_step(const Move5x& a, const Move5x& b)
{
    const AngleSolution& B = is_singular(b) ? a.angles : b.angles;
    return std::min(rotate_step(a.angles.rotate[0], B.rotate[0]), rotate_step(a.angles.rotate[1], B.rotate[1]));
}

double tilt_sum(const Move5x& a, const Move5x& b)
{
    return std::fabs(a.angles.tilt[0]) + std::fabs(a.angles.tilt[1]) + std::fabs(b.angles.tilt[0]) +
           std::fabs(b.angles.tilt[1]);
}

void inserted(int& counter)
{
    ++counter;
    ++g.nci_line_count;
}

int inserted_position(const Move5x& b, int units, int tens3, int tens1)
{
    const int t = tens(b.position);
    if (t == 3)
        return tens3;
    if (t == 1)
        return tens1;
    return t * 10 + units;
}

bool empty_input(const std::vector<Move5x>& moves_in, const char* function)
{
    if (!moves_in.empty())
        return false;
    log_simul(function, L"moves_in is empty");
    return true;
}

void log_depth(const char* function, int path)
{
    const PipelineCounters& c = simul_counters;
    if (c.deepest >= split_limit())
        log_simul(function, format_wstring(L"    %d > %d    split depth:%d=%d  %x", c.deepest, split_limit() - 1,
                                           c.deepest, split_limit(), path));
}

// ---------------------------------------------------------------------------
// Singular crossings
// ---------------------------------------------------------------------------

// mode 0: a crossing; 1: the entry after an exit at the same place; 2: after a marked singular move.
void insert_singular_move(std::vector<Move5x>& out, const Move5x& a, Move5x& b, double s, const Vec3& tool, int mode,
                          int path)
{
    Move5x m = between(a, b, s, path);
    m.angles.tool_vector = tool;
    solve(m);
    m.position = inserted_position(b, 8, 28, 48);
    m.angles.index = static_cast<uint32_t>(-1);
    m.angles.flag |= MOVE_INSERTED;
    if (mode == 1 || mode == 2)
        m.angles.flag |= MOVE_ENTRY;
    if (mode == 2)
        m.angles.error_state = 5;
    if (mode == 0 && !is_rapid(b.feed))
        b.feed = -1;
    out.push_back(std::move(m));
    inserted(simul_counters.tops);
}

// ---------------------------------------------------------------------------
// 60-degree steps
// ---------------------------------------------------------------------------

void split_60deg(std::vector<Move5x>& out, const Move5x& a, const Move5x& b, int path, int depth)
{
    const SetupRecord& s = current_setup;
    const Vec3& axis = s.direction[1];
    Move5x m = between(a, b, 0, path);
    const bool flip = rotate_step(a.angles.rotate[0], b.angles.rotate[0]) > FLIP_ROTATE_STEP &&
                      rotate_step(a.angles.rotate[1], b.angles.rotate[1]) > FLIP_ROTATE_STEP &&
                      tilt_sum(a, b) < FLIP_TILT_SUM;
    if (flip) {
        // c is a cosine: the midpoint's angle from the singular direction decides
        // whether the pair swings round beside the axis or passes through it.
        const double c = dot(m.angles.tool_vector, axis);
        if (acos_deg(std::fabs(c)) >= 5 * s.singularity) {
            const double ang[3] = {0.5 * (a.angles.tilt[0] + b.angles.tilt[0]),
                                   0.5 * (a.angles.rotate[0] + angle_near(a.angles.rotate[0], b.angles.rotate[0])),
                                   m.angles.third};
            tool_vector_from_angles(m.angles.tool_vector, ang);
        } else if (c > 0.5) {
            m.angles.tool_vector = axis;
        } else if (c < -0.5) {
            m.angles.tool_vector = -axis;
        }
    }
    solve(m);
    if (flip && is_singular(m)) {
        for (int k = 0; k < 2; ++k)
            m.angles.rotate[k] = 0.5 * (a.angles.rotate[k] + angle_near(a.angles.rotate[k], b.angles.rotate[k]));
    }
    const uint32_t ea = a.angles.error_state, eb = b.angles.error_state;
    if ((ea & 0x2) && (eb & 0x2)) {
        swap_pair(m.angles);
    } else if ((ea & 0x3) || (eb & 0x3)) {
        if (crossed_tilt_cost(m.angles, a.angles) + 0.1 < straight_tilt_cost(m.angles, a.angles))
            swap_pair(m.angles);
    }
    near_rotates(m.angles, out.back().angles);

    PipelineCounters& c = simul_counters;
    c.deepest = std::max(c.deepest, depth + 1);
    if (depth + 1 >= split_limit())
        return;
    if (min_rotate_step(a, m) >= SPLIT_STEP)
        split_60deg(out, a, m, path, depth + 1);
    m.feed = is_rapid(a.feed) ? -2 : -1;
    mark_midpoint(m);
    out.push_back(m);
    inserted(c.rot60);
    if (min_rotate_step(m, b) >= SPLIT_STEP)
        split_60deg(out, m, b, path, depth + 1);
}

// ---------------------------------------------------------------------------
// Limit crossings (rotation and tilt passes)
// ---------------------------------------------------------------------------

struct Crossing {
    double t;                        // 0 at a, 1 at b
    int solution;
    double value;
    bool tilt;
};

void insert_crossings(std::vector<Move5x>& out, const Move5x& a, Move5x& b, std::vector<Crossing>& cr, int path,
                      int axis_class, int& counter)
{
    std::stable_sort(cr.begin(), cr.end(), [](const Crossing& x, const Crossing& y) { return x.t < y.t; });
    const uint8_t flag = static_cast<uint8_t>((((axis_class >> 10) << 8) | ((axis_class >> 2) & 4)) + 2);
    for (const Crossing& c : cr) {
        Move5x m = between(a, b, 2 * c.t - 1, path);
        solve(m);
        // Where the solvers' sides change between a and b (the tool passing the
        // rotate axis: a singular a, or a and b paired differently), a's pairing
        // says nothing of m's: m takes the pairing whose rotates follow b's.
        const uint32_t ea = a.angles.error_state, eb = b.angles.error_state;
        if (is_singular(a) || ((ea ^ eb) & 0x2)) {
            const AngleSolution &n = b.angles, &o = m.angles;
            const double straight = rotate_step(n.rotate[0], o.rotate[0]) + rotate_step(n.rotate[1], o.rotate[1]);
            const double crossed = rotate_step(n.rotate[0], o.rotate[1]) + rotate_step(n.rotate[1], o.rotate[0]);
            if (crossed < straight)
                swap_pair(m.angles);
        } else if (ea & 0x2) {
            swap_pair(m.angles);
        }
        near_rotates(m.angles, out.back().angles);
        if (c.tilt)
            m.angles.tilt[c.solution] = c.value;
        else
            m.angles.rotate[c.solution] = angle_near(m.angles.rotate[c.solution], c.value);
        m.position = inserted_position(b, 6, 26, 46);
        m.angles.flag = flag;
        out.push_back(std::move(m));
        inserted(counter);
    }
    if (!cr.empty() && !is_rapid(b.feed))
        b.feed = -1;
}

// A value strictly between va and vb gives its parameter.
bool crossing_at(double va, double vb, double value, double& t)
{
    if (!((va < value && value < vb) || (vb < value && value < va)))
        return false;
    t = (value - va) / (vb - va);
    return true;
}

// ---------------------------------------------------------------------------
// Tolerance splitter
// ---------------------------------------------------------------------------

bool needs_split(const Move5x& a, const Move5x& b, double tolerance)
{
    double ra[2] = {a.angles.rotate[0], a.angles.rotate[1]};
    double rb[2] = {b.angles.rotate[0], b.angles.rotate[1]};
    if (is_singular(a) && is_singular(b)) {
        ra[0] = ra[1] = rb[0] = rb[1] = 0;
    } else if (is_singular(a)) {
        ra[0] = rb[0], ra[1] = rb[1];
    } else if (is_singular(b)) {
        rb[0] = ra[0], rb[1] = ra[1];
    }
    double rstep = 1e300;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            rstep = std::min(rstep, rotate_step(ra[i], rb[j]));
    const double tstep = std::min(std::fabs(a.angles.tilt[0] - b.angles.tilt[0]), std::fabs(a.angles.tilt[0] - b.angles.tilt[1]));
    return rstep + tstep >= tolerance;
}

void split_to_tolerance(std::vector<Move5x>& out, const Move5x& a, const Move5x& b, int path, double tolerance)
{
    Move5x m = between(a, b, 0, path);
    solve(m);
    if (a.angles.error_state & 0x2)
        swap_pair(m.angles);
    if (crossed_tilt_cost(m.angles, a.angles) < straight_tilt_cost(m.angles, a.angles))
        swap_pair(m.angles);
    near_rotates(m.angles, a.angles);
    PipelineCounters& c = simul_counters;
    ++c.depth;
    c.deepest = std::max(c.deepest, c.depth);
    if (c.depth < split_limit()) {
        if (needs_split(a, m, tolerance))
            split_to_tolerance(out, a, m, path, tolerance);
        m.feed = is_rapid(a.feed) ? -2 : -1;
        mark_midpoint(m);
        out.push_back(m);
        inserted(c.points);
        if (needs_split(m, b, tolerance))
            split_to_tolerance(out, m, b, path, tolerance);
    }
    --c.depth;
}

// The moves a pass inserts, kept aside until the pass ends. The splitters add to
// a list whose back() is the move before the insertion, as in the run.
class Insertions {
public:
    // The list to insert after `before` into (before is only read through back()).
    std::vector<Move5x>& after(const Move5x& before)
    {
        scratch_.clear();
        scratch_.push_back(before);
        return scratch_;
    }
    // What was added to that list goes in before the run's move k.
    void keep_before(size_t k)
    {
        for (size_t i = 1; i < scratch_.size(); ++i)
            added_.emplace_back(k, std::move(scratch_[i]));
        scratch_.clear();
    }
    // Merges every kept move in, moving each move of the run once.
    void merge_into(std::vector<Move5x>& moves)
    {
        if (added_.empty())
            return;
        const size_t n = moves.size();
        moves.reserve(n + added_.size());
        moves.resize(n + added_.size());
        size_t w = moves.size(), r = n;
        for (size_t a = added_.size(); a-- > 0;) {
            while (r > added_[a].first)
                moves[--w] = std::move(moves[--r]);
            moves[--w] = std::move(added_[a].second);
        }
        added_.clear();
    }
    void add_before(size_t k, Move5x m) { added_.emplace_back(k, std::move(m)); }

private:
    std::vector<Move5x> scratch_;
    std::vector<std::pair<size_t, Move5x>> added_;
};

} // namespace

// ---------------------------------------------------------------------------
// Interpolation and the singular test
// ---------------------------------------------------------------------------

void interpolate_move(double s, Move5x& out, const Move5x& a, const Move5x& b)
{
    const double wa = 0.5 * (1 - s), wb = 0.5 * (1 + s);
    out.point = wa * a.point + wb * b.point;
    out.axis_point = wa * a.axis_point + wb * b.axis_point;
    out.angles.third = wa * a.angles.third + wb * b.angles.third;
    out.extra = wa * a.extra + wb * b.extra;
    out.angles.tool_vector = unit(out.axis_point - out.point);
    out.direction = unit(b.point - a.point);
    out.side_vector = cross(out.direction, out.angles.tool_vector);
}

int singularity_crossing(const Vec3& a, const Vec3& b, double& s)
{
    const Vec3& axis = current_setup.direction[1];
    const double sine = std::sin(current_setup.singularity * DEG_TO_RAD);
    Vec3 n = cross(a, b);
    if (length(n) < sine)
        return 0;
    n = unit(n);
    if (std::fabs(dot(n, axis)) >= sine)
        return 0;
    const double xa = dot(cross(a, axis), n), xb = dot(cross(b, axis), n);
    if (xa * xb >= 0)
        return 0;
    const double sa = std::asin(std::clamp(xa, -1.0, 1.0)), sb = std::asin(std::clamp(xb, -1.0, 1.0));
    s = (sb + sa) / (sa - sb);
    return 2;
}

// ---------------------------------------------------------------------------
// Passes
// ---------------------------------------------------------------------------

bool find_sharp_corners(const std::vector<Move5x>& moves, size_t first_index, int path, std::vector<Move5x>& result)
{
    result.clear();
    if (first_index >= moves.size())
        return false;
    reserve_run(result, moves.size() - first_index);
    result.assign(moves.begin() + static_cast<std::ptrdiff_t>(first_index), moves.end());
    return find_sharp_corners(result, 0, path);
}

bool find_sharp_corners(std::vector<Move5x>& moves, size_t first_index, int path)
{
    if (first_index >= moves.size()) {
        moves.clear();
        return false;
    }
    const double cos_limit = g.sharp_corner_angle > 0 ? std::cos(g.sharp_corner_angle * DEG_TO_RAD) : -1;
    const int sv = g.sidevector_flags;

    // The results take slots 0..w of the list as its moves are read (never ahead
    // of them); a corner's extra move is merged in at the end. p is the move
    // before the one read, as it came.
    Insertions corners;
    size_t floor = 0;   // results from here on follow the last corner's extra move
    Vec3 p_point = moves[first_index].point;
    int p_position = moves[first_index].position;
    if (first_index != 0)
        moves[0] = std::move(moves[first_index]);
    moves[0].corner = 1;
    size_t w = 1;
    const size_t n = moves.size();
    for (size_t k = first_index + 1; k + 1 < n; ++k) {
        const Move5x& nx = moves[k + 1];
        Move5x& last = moves[w - 1];
        {
            const Move5x& mk = moves[k];
            if (distance_vec3(mk.point, last.point) < POINT_EPS && mk.angles.tilt[0] == last.angles.tilt[0] &&
                mk.angles.rotate[0] == last.angles.rotate[0] && last.feed <= -1) {
                if (tens(mk.position) == 1 || tens(mk.position) == 3)
                    last.position = mk.position;
                if (mk.contourflag != 0)
                    last.contourflag = mk.contourflag;
                last.text += mk.text;
                p_point = mk.point;
                p_position = mk.position;
                continue;
            }
        }
        Move5x& m = moves[k];   // changed where it stands, then moved down to its slot
        const Vec3 mk_point = m.point;
        const int mk_position = m.position, mk_contourflag = m.contourflag;
        const Vec3 B = m.angles.tool_vector;
        const Vec3 u = mk_point - p_point, t = nx.point - mk_point;
        const Vec3 u_perp = u - dot(u, B) * B, t_perp = t - dot(t, B) * B;
        const Vec3 uu = unit(u), tu = unit(t);
        const double lu = length(u_perp), lt = length(t_perp);
        m.corner = 0;
        bool corner_copy = false;
        if (lu > g.tolerance && lt > g.tolerance) {
            Vec3 dir;
            if (tens(mk_position) == 3 && tens(nx.position) == 1)
                dir = uu;
            else if (tens(mk_position) == 1 && tens(p_position) == 3)
                dir = tu;
            else if (sv & 1)
                dir = uu;
            else if (sv & 2)
                dir = tu;
            else
                dir = (1.0 / (length(u) + length(t))) * (length(u) * t + length(t) * u);
            m.direction = unit(dir);
            m.side_vector = cross(m.direction, B);
            if (g.sharp_corner_angle > 0 && dot(uu, tu) < cos_limit && !(path & PATH_AXISUB)) {
                Move5x copy = m;
                copy.text.clear();
                copy.corner = 0;
                copy.direction = uu;
                copy.side_vector = cross(uu, B);
                copy.position = (mk_position / 10) * 10 + 9;
                copy.contourflag = ((mk_contourflag / 100) % 10) * 100;
                copy.angles.flag |= MOVE_CORNER | MOVE_INSERTED;
                corners.add_before(w, std::move(copy));
                corner_copy = true;
                floor = w;
                ++g.nci_line_count;
                m.direction = tu;
                m.side_vector = cross(tu, B);
                m.contourflag = ((mk_contourflag / 1000) % 10) * 1000;
                m.angles.flag |= MOVE_CORNER;
            }
        } else if (lu > g.tolerance) {
            m.direction = uu;
            m.side_vector = cross(uu, B);
        } else if (lt > g.tolerance) {
            m.direction = tu;
            m.side_vector = cross(tu, B);
        } else {
            const double d = dot(B, uu), e = dot(B, tu);
            if (d < 0 && e < 0)
                m.corner = 1;
            else if (d > 0 && e > 0)
                m.corner = 4;
            else if (d + e < 0)
                m.corner = 2;
            else if (d + e > 0)
                m.corner = 8;
            else
                m.corner = 16;
            if (m.corner == 4 || m.corner == 8) {
                m.direction = last.direction;
                m.side_vector = last.side_vector;
            }
        }
        // The moves on an edge before it take its direction (a corner's extra move ends the walk).
        if (m.corner == 0 && !corner_copy) {
            for (size_t j = w; j-- > floor;) {
                if (!(moves[j].corner & 3))
                    break;
                moves[j].direction = m.direction;
                moves[j].side_vector = m.side_vector;
            }
        }
        p_point = mk_point;
        p_position = mk_position;
        if (w != k)
            moves[w] = std::move(m);
        ++w;
    }
    if (n - first_index > 1) {
        Move5x& m = moves[n - 1];
        m.corner = 4;
        m.direction = moves[w - 1].direction;
        m.side_vector = moves[w - 1].side_vector;
        if (w != n - 1)
            moves[w] = std::move(m);
        ++w;
    }
    moves.resize(w);
    corners.merge_into(moves);
    return true;
}

bool find_extra_singularies(std::vector<Move5x>& moves_in, int path, int, int axis_class)
{
    if (empty_input(moves_in, "find_extra_singularies"))
        return false;
    const Vec3& axis = current_setup.direction[1];
    Insertions ins;
    for (size_t k = 1; k < moves_in.size(); ++k) {
        Move5x& a = moves_in[k - 1];
        Move5x& b = moves_in[k];
        turn_to_third(b);
        if (is_singular(a) || is_singular(b)) {
            if (a.angles.error_state & MOVE_SINGULAR_JUMP) {
                a.angles.flag |= MOVE_EXIT;
                insert_singular_move(ins.after(a), a, b, -1, a.angles.tool_vector, 2, path);
                ins.keep_before(k);
            }
        } else {
            double s = 0;
            if (singularity_crossing(a.angles.tool_vector, b.angles.tool_vector, s) == 2) {
                const Vec3 tool = dot(axis, b.angles.tool_vector) < 0 ? -axis : axis;
                std::vector<Move5x>& out = ins.after(a);
                insert_singular_move(out, a, b, s, tool, 0, path);
                if (((axis_class & AXIS_ONESIDE) || std::abs(g.tilt_preference) >= 360) &&
                    rotate_step(a.angles.rotate[0], b.angles.rotate[0]) > 90) {
                    out.back().angles.flag |= MOVE_EXIT;
                    insert_singular_move(out, a, b, s, tool, 1, path);
                }
                ins.keep_before(k);
            }
        }
    }
    ins.merge_into(moves_in);
    return true;
}

bool find_extra_points_60deg(std::vector<Move5x>& moves_in, int path, int)
{
    if (empty_input(moves_in, "find_extra_points_60deg"))
        return false;
    auto needs = [&](const Move5x& a, const Move5x& b) {
        const bool skip = (b.feed <= -2 && !exit_position(b)) || (path & PATH_AXISUB);
        return !skip && min_rotate_step(a, b) >= SPLIT_STEP;
    };
    Insertions ins;
    for (size_t k = 1; k < moves_in.size(); ++k) {
        const Move5x& a = moves_in[k - 1];
        const Move5x& b = moves_in[k];
        turn_to_third(b);
        if (needs(a, b)) {
            split_60deg(ins.after(a), a, b, path, 0);
            ins.keep_before(k);
        }
    }
    ins.merge_into(moves_in);
    log_depth("find_extra_points_60deg", path);
    return true;
}

bool find_extra_rotation(std::vector<Move5x>& moves_in, int path, int axis_class)
{
    const SetupRecord& s = current_setup;
    if (!(axis_class & AXIS_RESTRICT) || s.work_min[1] == 0 || s.work_max[1] == 0)
        return true;
    if (empty_input(moves_in, "find_extra_rotation"))
        return false;
    Insertions ins;
    std::vector<Crossing> cr;
    for (size_t k = 1; k < moves_in.size(); ++k) {
        const Move5x& a = moves_in[k - 1];
        Move5x& b = moves_in[k];
        cr.clear();
        if (!is_singular(a) && !is_singular(b) && (!is_rapid(b.feed) || exit_position(b))) {
            // The rotates as the run turns them: taken round to a limit by whole
            // turns they would cross a -99999 limit wherever they pass 81 degrees.
            for (const double limit : {s.work_min[1], s.work_max[1]}) {
                for (int i = 0; i < 2; ++i) {
                    const double va = a.angles.rotate[i], vb = b.angles.rotate[i];
                    double t = 0;
                    if (std::fabs(vb - va) < 90 && crossing_at(va, vb, limit, t))
                        cr.push_back(Crossing{t, i, limit, false});
                }
            }
            if (!cr.empty()) {
                insert_crossings(ins.after(a), a, b, cr, path, axis_class, simul_counters.rots);
                ins.keep_before(k);
            }
        }
    }
    ins.merge_into(moves_in);
    return true;
}

bool find_extra_tilt(std::vector<Move5x>& moves_in, int path, int axis_class)
{
    if (empty_input(moves_in, "find_extra_tilt"))
        return false;
    const SetupRecord& s = current_setup;
    if (!s.present[0] || (s.limit_min[0] == 0 && s.limit_max[0] == 0))
        return true;
    const bool max_larger = std::fabs(s.work_max[0]) > std::fabs(s.work_min[0]);
    const double L1 = max_larger ? s.limit_min[0] : s.limit_max[0];
    const double L2 = max_larger ? s.limit_max[0] : s.limit_min[0];
    auto singular_angle = [&](double v) {
        return std::fabs(v - s.singular_angles[0]) < ANGLE_BAND || std::fabs(v - s.singular_angles[1]) < ANGLE_BAND;
    };
    // +-L1 and +-L2, each unless it is a singular angle (L2 also unless it equals L1).
    double values[4];
    int nv = 0;
    for (const double v : {L1, -L1, L2, -L2})
        if (!singular_angle(v) && std::find(values, values + nv, v) == values + nv)
            values[nv++] = v;
    Insertions ins;
    std::vector<Crossing> cr;
    for (size_t k = 1; k < moves_in.size(); ++k) {
        const Move5x& a = moves_in[k - 1];
        Move5x& b = moves_in[k];
        turn_to_third(b);
        cr.clear();
        const uint32_t ea = a.angles.error_state, eb = b.angles.error_state;
        const bool skip = is_rapid(b.feed) ||
                          (std::fabs(a.angles.tilt[0] - b.angles.tilt[0]) > 90 && !(ea & 0x30000)) ||
                          (rotate_step(a.angles.rotate[0], b.angles.rotate[0]) > 90 && !(eb & 0xC0000));
        if (!skip) {
            for (int i = 0; i < nv; ++i) {
                for (int sol = 0; sol < 2; ++sol) {
                    double va = a.angles.tilt[sol], vb = b.angles.tilt[sol];
                    if (s.mode & MODE_ANGLE_BIG) {
                        if (ea & (0x10000u << (2 * sol)))
                            va += 360;
                        if (eb & (0x10000u << (2 * sol)))
                            vb += 360;
                    }
                    double t = 0;
                    if (crossing_at(va, vb, values[i], t))
                        cr.push_back(Crossing{t, sol, values[i], true});
                }
            }
            if (!cr.empty()) {
                insert_crossings(ins.after(a), a, b, cr, path, axis_class, simul_counters.tilts);
                ins.keep_before(k);
            }
        }
    }
    ins.merge_into(moves_in);
    return true;
}

bool find_extra_points(std::vector<Move5x>& moves_in, int path, double tolerance, int)
{
    if (empty_input(moves_in, "find_extra_points"))
        return false;
    if (tolerance <= 0)
        return true;
    Insertions ins;
    for (size_t k = 1; k < moves_in.size(); ++k) {
        const Move5x& a = moves_in[k - 1];
        const Move5x& b = moves_in[k];
        const bool rapid_pair = is_rapid(a.feed) || is_rapid(b.feed);
        if ((!rapid_pair || exit_position(a) || exit_position(b)) && needs_split(a, b, tolerance)) {
            split_to_tolerance(ins.after(a), a, b, path, tolerance);
            ins.keep_before(k);
        }
    }
    ins.merge_into(moves_in);
    log_depth("find_extra_points", path);
    return true;
}

// ---------------------------------------------------------------------------
// run_5x
// ---------------------------------------------------------------------------

namespace {

// The passes after the corners, on the run in place.
uint32_t run_passes(std::vector<Move5x>& result, int path, int axis_class, int& retracts, bool corners_found)
{
    const char* f = "run_5x";
    const double tolerance = (path & PATH_SPLTON) ? current_setup.max_step : 0;
    if (!corners_found)
        log_simul(f, L"find_sharp_corners failed!");
    if (!find_extra_singularies(result, path, 0, axis_class))
        log_simul(f, L"find_extra_singularies failed!");
    normalise_run_angles(result, axis_class);
    if (!find_extra_points_60deg(result, path, axis_class))
        log_simul(f, L"find_extra_points_60deg failed!");
    if (!find_extra_rotation(result, path, axis_class))
        log_simul(f, L"find_extra_rotation failed!");
    if (!find_extra_tilt(result, path, axis_class))
        log_simul(f, L"find_extra_tilt failed!");
    if (!find_extra_points(result, path, tolerance, axis_class))
        log_simul(f, L"find_extra_points failed!");
    const uint32_t r = analyse(result, axis_class, retracts);
    if (r & 0xF000) {
        log_simul(f, format_wstring(L"   Bad   %x", r));
        if (g.ignore == 0)
            result.clear();
    }
    if (g.simlog) {
        const PipelineCounters& c = simul_counters;
        log_simul(f, L"ExtraPoints");
        log_simul(f, format_wstring(L"tops:%d", c.tops));
        log_simul(f, format_wstring(L"tilts:%d", c.tilts));
        log_simul(f, format_wstring(L"rots:%d", c.rots));
        log_simul(f, format_wstring(L"rot60:%d", c.rot60));
        log_simul(f, format_wstring(L"points:%d", c.points));
    }
    return r;
}

} // namespace

size_t run_capacity(size_t moves) { return moves + moves / 32 + 64; }

void reserve_run(std::vector<Move5x>& list, size_t moves)
{
    const size_t n = run_capacity(moves);
    if (n <= list.capacity())
        return;
    list.reserve(n);
    platform::advise_large_pages(list.data(), list.capacity() * sizeof(Move5x));
}

uint32_t run_5x(const std::vector<Move5x>& moves, int path, int axis_class, std::vector<Move5x>& result, int& retracts,
                int skip_first)
{
    simul_counters = PipelineCounters{};
    retracts = 0;
    const bool found = find_sharp_corners(moves, static_cast<size_t>(skip_first), path, result);
    return run_passes(result, path, axis_class, retracts, found);
}

uint32_t run_5x_in_place(std::vector<Move5x>& moves, int path, int axis_class, int& retracts, int skip_first)
{
    simul_counters = PipelineCounters{};
    retracts = 0;
    const bool found = find_sharp_corners(moves, static_cast<size_t>(skip_first), path);
    return run_passes(moves, path, axis_class, retracts, found);
}
