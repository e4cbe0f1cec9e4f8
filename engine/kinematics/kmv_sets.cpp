// kmv_sets.cpp - the setup table.
//
// A SETUP line creates or restarts a setup with init_setup; the section's keyword
// lines then fill it, and post_init_setup completes it. Of the tilt axis a, the
// rotate axis r and the base tool vector b it derives the products the solver
// works with:
//
//     t_d_r = a . r        t_d_0 = a . b        r_d_0 = r . b
//     minus = t_d_0 t_d_r  alfa  = r_d_0 - minus beta  = (a x r) . b
//     gamma = |(alfa, beta)|                     delta = -atan2(beta, alfa)
//
// so that a tool vector t is reached at t . r = gamma cos(tilt - delta) + minus.
// gamma near 0 means every tilt gives the same t . r: two such axes cannot
// reach the base tool vector, a fatal machine definition.
//
// The run chooses each operation's setup with get_index and copies it into the
// working record current_setup with make_setup, which also classifies the
// setup's tilt and rotate ranges into the AXIS_* word.
#include "engine/kmv_sets.h"

#include "engine/kmv_angles.h"
#include "engine/kmv_log.h"
#include "engine/kmv_vecmat.h"
#include "host/host.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr char SOURCE[] = "kmv_sets";
// Dot products of a setup's axes smaller than this are 0 (1e-6 degree in radians).
constexpr double AXIS_DOT_EPS = 1.7453292519943295e-8;
// Rows 0 and 2 of a base frame are perpendicular when their dot product is below
// this: normalised input that is not axis-aligned never gives an exact 0.
constexpr double FRAME_DOT_EPS = 1e-9;

void log_to(const char* function, const std::wstring& text, bool line_end = true)
{
    log_write(SOURCE, function, text, line_end);
}

void log_vec(const char* function, const wchar_t* name, const Vec3& v)
{
    log_to(function, format_wstring(L"%s(%.9g,%.9g,%.9g)", name, v.x, v.y, v.z));
}

// A matrix one line per column: line k holds [0][k], [1][k], [2][k].
void log_columns(const char* function, const Mat3& m)
{
    for (int c = 0; c < 3; ++c)
        log_to(function, format_wstring(L"    (%12.9f,%12.9f,%12.9f)", m[c], m[3 + c], m[6 + c]));
}

Vec3 row_of(const Mat3& m, int r) { return {m[3 * r], m[3 * r + 1], m[3 * r + 2]}; }

void set_row(Mat3& m, int r, const Vec3& v)
{
    m[3 * r] = v.x;
    m[3 * r + 1] = v.y;
    m[3 * r + 2] = v.z;
}

Vec3 unit(const Vec3& v)
{
    Vec3 out;
    unit_vec3(v, out);
    return out;
}

double snap_dot(double d) { return std::fabs(d) < AXIS_DOT_EPS ? 0.0 : d; }

// Step 3 of the completion, also run on a setup turned about its third axis.
void derive_axis_products(SetupRecord& s)
{
    const Vec3& a = s.direction[0];
    const Vec3& r = s.direction[1];
    const Vec3& b = s.tool0;
    s.t_d_r = snap_dot(dot_vec3(a, r));
    s.t_d_0 = snap_dot(dot_vec3(a, b));
    s.r_d_0 = snap_dot(dot_vec3(r, b));
    s.max = s.t_d_r == 0 ? 180.0 : acos_deg(2 * s.t_d_r * s.t_d_r - 1);
    cross_vec3(a, r, s.t_x_r);
    cross_vec3(a, b, s.t_x_0);
    cross_vec3(r, b, s.r_x_0);
    s.minus = s.t_d_0 * s.t_d_r;
    s.alfa = s.r_d_0 - s.minus;
    s.beta = dot_vec3(s.t_x_r, b);
    s.gamma = std::sqrt(s.alfa * s.alfa + s.beta * s.beta);
    s.delta = -std::atan2(s.beta, s.alfa) * RAD_TO_DEG;
}

void log_gamma_fatal(int index, const SetupRecord& s)
{
    const char* fn = "post_init_setup";
    log_to(fn, format_wstring(L"dots  t_d_r:%g  t_d_0:%g  r_d_0:%g", s.t_d_r, s.t_d_0, s.r_d_0));
    log_vec(fn, L"t_x_r:", s.t_x_r);
    log_vec(fn, L"t_x_0:", s.t_x_0);
    log_vec(fn, L"r_x_0:", s.r_x_0);
    log_to(fn, format_wstring(L"alfa:%g  beta:%g", s.alfa, s.beta));
    log_to(fn, format_wstring(L"gamma:%g  delta:%g", s.gamma, s.delta));
    log_to(fn, format_wstring(L"minus:%g  max:%g", s.minus, s.max));
    log_to(fn, format_wstring(L"gamma[index=%d]=%g", index, s.gamma));
}

// Index positions of the third axis from its range and step.
void count_third_indices(SetupRecord& s)
{
    const char* fn = "post_init_setup";
    double span = s.limit_max[2] - s.limit_min[2];
    double step = s.resolution[2];
    log_to(fn, format_wstring(L"step=%g,  span=%g", step, span));
    if (span > 512) {
        span = 360;
        s.limit_max[2] = s.limit_min[2] + 360;
    }
    log_to(fn, format_wstring(L"step=%g,  span=%g", step, span));
    if (step <= 0.001) {
        s.third_indices = -1;
        step = 0.001;
    } else if (span <= 1e-6) {
        s.third_indices = 1;
    } else {
        const double n = span / step;   // at most 512000 here; NaN from a NaN limit
        s.third_indices = std::isfinite(n) ? static_cast<int>(n) + 1 : -1;
    }
    s.present[2] = s.third_indices;   // present[2] doubles as the index count
    s.n_axes = 3;
    log_to(fn, format_wstring(L"step=%g,  span=%g", step, span));
}

// Moves mid (with lo and hi) by half turns into [-90, 90], as steps of 180 would.
void centre_on_vertical(double& mid, double& lo, double& hi)
{
    if (!std::isfinite(mid))
        return;
    double turns = 0;
    if (mid < -90)
        turns = std::ceil((-90 - mid) / 180);
    else if (mid > 90)
        turns = -std::ceil((mid - 90) / 180);
    mid += turns * 180;
    lo += turns * 180;
    hi += turns * 180;
}

// ---------------------------------------------------------------------------
// Selection keys
// ---------------------------------------------------------------------------

const wchar_t* const MODE_NAMES[26] = {
    nullptr,
    L"SET_MODE_MI1", L"SET_MODE_MI2", L"SET_MODE_MI3", L"SET_MODE_MI4", L"SET_MODE_MI5",
    L"SET_MODE_MI6", L"SET_MODE_MI7", L"SET_MODE_MI8", L"SET_MODE_MI9", L"SET_MODE_MI10",
    L"SET_MODE_ASK", L"SET_MODE_TOOL", L"SET_MODE_MET_TOOL", L"SET_MODE_TOOL_TYPE", L"SET_MODE_SPINDLE",
    L"SET_MODE_REVOLVER", L"SET_MODE_HEAD", L"SET_MODE_COOL", L"SET_MODE_AGGR", L"SET_MODE_DOFF",
    L"SET_MODE_LOFF", L"SET_MODE_TOP", L"SET_MODE_BACK", L"SET_MODE_LATHE", L"SET_MODE_PRODUCT",
};

// The host's machine type 1, 2 or 3; 0 for any other.
int machine_type()
{
    host::Host& h = host::current();
    for (int type = 1; type <= 3; ++type)
        if (h.cur_machine_is_of_type(type))
            return type;
    return 0;
}

// The block's tool-change values, as the run reads the record: tool number,
// length offset, diameter offset, spindle, head.
int length_offset(const NciBlock& b) { return b.tool_change.n[1]; }
int diameter_offset(const NciBlock& b) { return b.tool_change.n[2]; }
int16_t spindle(const NciBlock& b) { return static_cast<int16_t>(b.tool_change.n[3]); }
int head_number(const NciBlock& b) { return b.tool_change.n[4]; }

// Key of the first selection mode; false for a mode outside 1..25.
bool primary_key(const NciBlock& b, unsigned mode, int64_t& key)
{
    if (mode >= 1 && mode <= 10) {
        key = b.misc_int[mode - 1];
        return true;
    }
    switch (mode) {
    case 11: key = g.set_ask_key; break;
    case 12: key = b.tool; break;
    case 13: key = b.met_tool; break;
    case 14: key = b.rec1016.tool_type; break;
    case 15: key = spindle(b) + 1; break;
    case 16: key = b.revolver; break;
    case 17: key = head_number(b); break;
    case 18: key = b.coolant; break;
    case 19: key = b.aggr_number + 1; break;
    case 20: key = diameter_offset(b); break;
    case 21: key = length_offset(b); break;
    case 22: key = b.top == 1.0 ? 1 : 2; break;
    case 23: key = b.back == 1.0 ? 1 : 2; break;
    case 24: key = b.lathe; break;
    case 25: {
        const int type = machine_type();
        key = type == 0 ? 1 : type;
        break;
    }
    default: return false;
    }
    return true;
}

// Term of the second selection mode; false for a mode that has none.
bool second_term(const NciBlock& b, unsigned mode, int64_t factor, int64_t& term)
{
    int64_t v = 0;
    switch (mode) {
    case 12: v = b.tool; break;
    case 13: v = b.met_tool; break;
    case 14: v = b.rec1016.tool_type; break;
    case 15: v = spindle(b) + 1; break;
    case 16: v = b.revolver_value + 1; break;
    case 17: v = head_number(b); break;
    case 18: v = b.coolant; break;
    case 19: v = b.aggr_number + 1; break;
    case 20: v = diameter_offset(b); break;
    case 21: v = length_offset(b); break;
    case 24: v = b.lathe; break;
    case 25: {
        const int type = machine_type();
        v = type == 0 ? 4 : type;
        break;
    }
    default: return false;
    }
    term = v * factor;
    return true;
}

// ---------------------------------------------------------------------------
// Limit sweep
// ---------------------------------------------------------------------------

// Tool vector at rotate a and tilt t (degrees) in the working setup's base frame.
Vec3 sweep_vector(double a, double t)
{
    const double ar = a * DEG_TO_RAD, tr = t * DEG_TO_RAD;
    const Vec3 local{std::cos(ar) * std::sin(tr), std::sin(ar) * std::sin(tr), std::cos(tr)};
    Vec3 w;
    mat3t_mul_vec3(local, current_setup.base_matrix, w);
    return w;
}

} // namespace

// ---------------------------------------------------------------------------
// Defaults and completion
// ---------------------------------------------------------------------------

void init_setup(int index)
{
    if (index < 0 || index >= MAX_SETUPS)
        return;
    SetupRecord& s = setups[index];
    s = SetupRecord{};
    // Only these differ from zero; post_init_setup builds the base matrix and
    // the singular bases from what the section gives.
    s.base_matrix = Mat3{};
    s.sing_base1 = Mat3{};
    s.sing_base2 = Mat3{};
    s.plane = identity_matrix;
    s.holder_matrix = identity_matrix;
    s.tool_matrix = identity_matrix;
    s.weight[0] = s.weight[1] = s.weight[2] = 1.0;
    s.base0 = {1, 0, 0};
    s.tool0 = {0, 0, 1};
    s.drillrapidfeed = -1.0;
    s.drillrapidfeed_low = -1;
    s.drillrapidfeed_high = 9999;
}

int post_init_setup(int index)
{
    if (index < 0 || index >= MAX_SETUPS)
        return SETUP_NO_SUCH;
    const char* fn = "post_init_setup";
    SetupRecord& s = setups[index];
    s.id = g.setup_id[index];
    if (s.error_tolerance < 0.0001)
        s.error_tolerance = 0.0001;

    s.base0 = unit(s.base0);
    s.tool0 = unit(s.tool0);
    set_row(s.plane, 0, unit(row_of(s.plane, 0)));
    set_row(s.plane, 2, unit(row_of(s.plane, 2)));

    derive_axis_products(s);

    // present[2] and third_indices are one value: a third axis beside fewer
    // than two main axes is one index position, so the run still positions it.
    s.third_indices = s.present[2];
    if ((s.present[0] != 0) != (s.present[1] != 0)) {
        s.n_axes = 1;
    } else if (s.present[0] && s.present[1]) {
        pick_setup_solution(s);
        s.n_axes = 2;
        if (!s.present[2]) {
            if (std::fabs(s.gamma) < 0.001) {
                log_gamma_fatal(index, s);
                return SETUP_AXES_DEGENERATE;
            }
        } else if (s.third_angle_from == 0) {
            count_third_indices(s);
        } else {
            log_to(fn, format_wstring(L"Third Angle From %d", s.third_angle_from));
            s.third_indices = 1;
            s.present[2] = 1;
            s.n_axes = 3;
        }
    }

    Vec3 y;
    unit_cross_vec3(s.tool0, s.base0, y);
    set_row(s.base_matrix, 0, s.base0);
    set_row(s.base_matrix, 1, y);
    set_row(s.base_matrix, 2, s.tool0);
    unit_cross_vec3(row_of(s.plane, 2), row_of(s.plane, 0), y);
    set_row(s.plane, 1, y);
    log_vec(fn, L"setups[index].base_matrix[0]", row_of(s.base_matrix, 0));
    log_vec(fn, L"setups[index].base_matrix[1]", row_of(s.base_matrix, 1));
    log_vec(fn, L"setups[index].base_matrix[2]", row_of(s.base_matrix, 2));

    if (s.mode & MODE_TOPREPOS) {
        rotate_matrix_about_axis(s.sing_base1, s.base_matrix, s.direction[0], s.singular_angles[0]);
        rotate_matrix_about_axis(s.sing_base2, s.base_matrix, s.direction[0], s.singular_angles[1]);
    }

    const double det = matrix_det(s.base_matrix);
    const double dot = dot_vec3(row_of(s.base_matrix, 0), row_of(s.base_matrix, 2));
    if (length_vec3(row_of(s.base_matrix, 1)) >= 0.9999 && std::fabs(dot) < FRAME_DOT_EPS && det >= 0.9999)
        return SETUP_USABLE;
    log_to(fn, format_wstring(L"Det=%g", det));
    log_columns(fn, s.base_matrix);
    log_to(fn, format_wstring(L"Dot=%g", dot));
    return SETUP_FRAME_SKEW;
}

// ---------------------------------------------------------------------------
// Selection
// ---------------------------------------------------------------------------

int get_index(NciBlock block, int n_sets, unsigned extra)
{
    const char* fn = "get_index";
    const uint32_t mode = g.set_mode;
    const int64_t factor = g.set_factor;
    const unsigned first = factor == 0 ? (mode & 0xFFFF) : (mode & 0xFF);
    const unsigned second = factor == 0 ? 0 : (mode >> 8) & 0xFF;

    // Keys are summed in 64 bits: a large factor times a tool number overflows an int.
    int64_t key = 0;
    if (primary_key(block, first, key))
        log_to(fn, format_wstring(std::wstring(MODE_NAMES[first]) + L" %d", key));
    else
        key = 0;
    int64_t term = 0;
    if (factor != 0 && second_term(block, second, factor, term)) {
        log_to(fn, format_wstring(std::wstring(MODE_NAMES[second]) + L" %d", term));
        key += term;
    }
    if (mode & 0x40000)
        key += 10 * static_cast<int64_t>(extra);

    n_sets = std::clamp(n_sets, 0, MAX_SETUPS);
    int index = 0;
    if (key > 0) {
        if (!(mode & 0x80000)) {
            for (int i = 0; i < n_sets; ++i)
                if (g.setup_id[i] == key) {
                    index = i;
                    break;
                }
        } else {
            int64_t best = -1;
            for (int i = 0; i < n_sets; ++i) {
                const int64_t d = std::llabs(g.setup_id[i] - key);
                if (best < 0 || d < best) {
                    best = d;
                    index = i;
                }
            }
        }
    }

    if ((mode & 0x10000) && n_sets >= 1)
        for (int i = 0; i < n_sets; ++i)
            setups[i].third_indices = setups[i].present[2] = n_sets;
    return index;
}

uint32_t make_setup(int index)
{
    const char* fn = "make_setup";
    const bool loud = index >= 0;
    // Setup 0 always exists (a file without SETUP lines has just that one).
    const int filled = std::clamp(g.n_sets, 1, MAX_SETUPS);
    if (index >= 0 && index < filled)
        current_setup = setups[index];
    else if (index >= filled)
        log_to(fn, format_wstring(L"make_setup(%d): only %d setups, the working setup stays", index, filled));

    SetupRecord& s = current_setup;
    uint32_t cls = 0;
    if (!s.present[0]) {
        cls |= AXIS_NOSIDE;
        if (loud)
            log_to(fn, L"AXIS_NO_TILT");
    } else {
        const double t = s.singularity;
        double lo = s.limit_min[0] + s.delta, hi = s.limit_max[0] + s.delta;
        const double span = hi - lo;
        double mid = (lo + hi) / 2;
        centre_on_vertical(mid, lo, hi);
        if (std::fabs(span) < t)
            cls |= AXIS_NOSIDE;
        if (std::fabs(span) - t < 180 && ((lo < t && hi < t) || (lo > -t && hi > -t)))
            cls |= AXIS_ONESIDE;
        if ((lo != 0 && hi > -lo) || (hi != 0 && hi < -lo))
            cls |= AXIS_ASYMETRIC;
        if (std::fabs(s.work_max[0]) > std::fabs(s.work_min[0])) {
            g.tilt_span_end = s.limit_max[0];
            g.tilt_span_start = s.limit_min[0];
        } else {
            g.tilt_span_end = s.limit_min[0];
            g.tilt_span_start = s.limit_max[0];
        }
        // The pair runs toward the larger bound, so either way round counts.
        if (std::fabs(g.tilt_span_end - g.tilt_span_start) >= 360) {
            cls |= AXIS_ALLSIDE;
            s.mode |= MODE_ANGLE_BIG;
        }
        if (loud) {
            if (cls & AXIS_NOSIDE) log_to(fn, L"AXIS_NOSIDE");
            if (cls & AXIS_ONESIDE) log_to(fn, L"AXIS_ONESIDE");
            if (cls & AXIS_ASYMETRIC) log_to(fn, L"AXIS_ASYMETRIC");
            if (cls & AXIS_ALLSIDE) log_to(fn, L"AXIS_ALLSIDE");
        }
    }

    if (s.present[1]) {
        // An axis held at a misc value (LIMITMR, LIMITMI) has the travel [a, a]:
        // the tightest class, so every path keeps it there. Equal LIMIT values
        // still mean no limit.
        if (s.limit_min[1] < s.limit_max[1] || s.limit_misc[1] != 0) {
            const double span = std::max(0.0, s.limit_max[1] - s.limit_min[1]);
            cls |= AXIS_RESTRICT;
            if (span <= 450) {
                if (span < 360) cls |= AXIS_TIGHT;
                if (span < 180) cls |= AXIS_VERY_TIGHT;
            } else if (span >= 540 && span < 720) {
                cls |= AXIS_NARROW;
            }
        }
        if (g.notuselimits == 0)
            s.rotate_limits_on = 1;
        if (loud) {
            if (cls & AXIS_VERY_TIGHT) log_to(fn, L"AXIS_VERY_TIGHT");
            else if (cls & AXIS_TIGHT) log_to(fn, L"AXIS_TIGHT");
            else if (cls & AXIS_NARROW) log_to(fn, L"AXIS_NARROW");
            else if (cls & AXIS_RESTRICT) log_to(fn, L"AXIS_RESTRICT");
        }
    }
    return cls;
}

// ---------------------------------------------------------------------------
// Singular angles and turned setups
// ---------------------------------------------------------------------------

void pick_setup_solution(SetupRecord& setup)
{
    current_setup = setup;
    const Vec3 r = setup.direction[1];
    AngleSolution along, against;
    Vec3 t = r;
    const uint32_t w = solve_angles(along, t, g.side_vector, SOLVE_TILT_ONLY);
    t = Vec3{-r.x, -r.y, -r.z};
    const uint32_t v = solve_angles(against, t, g.side_vector, SOLVE_TILT_ONLY);
    const double p1 = along.tilt[0], p2 = along.tilt[1];
    const double m1 = against.tilt[0], m2 = against.tilt[1];

    // First solution limited (A), second limited (B), the same against the axis (C, D).
    const uint32_t a = w & 0x1110, b = w & 0x2220, c = v & 0x1110, d = v & 0x2220;
    double s0 = 0, s1 = 0;
    if (!setup.present[2]) {
        if (a && b) {
            if ((v & 0x3330) == 0) s0 = m1, s1 = m2;
            else if (c == 0)       s0 = m1, s1 = m1;
            else                   s0 = m2, s1 = m2;
        } else if (c && d) {
            if ((w & 0x3330) == 0) s0 = p1, s1 = p2;
            else if (a == 0)       s0 = p1, s1 = p1;
            else                   s0 = p2, s1 = p2;
        } else {
            s0 = a == 0 && b == 0 ? std::min(p1, p2) : a == 0 ? p1 : p2;
            s1 = c != 0 ? m2 : d != 0 ? m1 : std::min(m1, m2);
        }
    } else {
        if (a && b) {
            if ((v & 0x3330) == 0) s0 = m1, s1 = p1;
            else if (c == 0)       s0 = p1, s1 = m1;
            else                   s0 = p2, s1 = m2;
        } else if (c && d) {
            if ((w & 0x3330) != 0) {
                if (a == 0)        s0 = m1, s1 = p1;
                else               s0 = m2, s1 = p2;
            } else {
                s0 = p1, s1 = m1;
            }
        } else if (a == 0 && b != 0) {
            s0 = p1, s1 = m2;
        } else if (a == 0) {
            if (p1 > p2) s0 = p2, s1 = m1;
            else         s0 = p1, s1 = m2;
        } else {
            s0 = p2, s1 = m1;
        }
    }
    setup.singular_angles[0] = s0;
    setup.singular_angles[1] = s1;
}

void setup_angles_with_third(SetupRecord& out, SetupRecord in, double angle, unsigned parts)
{
    out = in;
    const Vec3& axis = in.direction[2];
    auto turn = [&](Vec3& v, bool direction) {
        rotate_about_axis(v, v, axis, angle);
        if (direction) {
            if (std::fabs(v.x) < MATRIX_EPS) v.x = 0;
            if (std::fabs(v.y) < MATRIX_EPS) v.y = 0;
            if (std::fabs(v.z) < MATRIX_EPS) v.z = 0;
        }
    };
    if (parts & 8) {
        turn(out.direction[1], true);
        // A rotate table's POINT places its line in the part's frame: the line
        // turns about the third axis's own line (through -point[2]), as does
        // the line the second table form swings. A head's POINT is an offset
        // along its chain and only turns.
        const bool swing = in.present[2] && in.head[2] % 2 == 0 && in.head[2] >= 2 && in.head[0];
        if (!in.head[1] || swing) {
            Vec3 v;
            sub_vec3(out.point[1], in.point[2], v);
            turn(v, false);
            add_vec3(v, in.point[2], out.point[1]);
        } else {
            turn(out.point[1], false);
        }
    }
    if (parts & 4) {
        turn(out.direction[0], true);
        turn(out.point[0], false);
    }
    if (parts & 2)
        turn(out.tool0, true);
    if (parts & 1) {
        turn(out.base0, true);
        turn(out.point[2], false);
    }
    derive_axis_products(out);
    if (out.present[0] && out.present[1])
        pick_setup_solution(out);
}

// ---------------------------------------------------------------------------
// Setup log
// ---------------------------------------------------------------------------

namespace {

void log_s(const std::wstring& text) { log_to("log_setup", text); }

void log_axis_common(const SetupRecord& s, int i, bool head)
{
    log_s(head ? L"Head " : L"Table");
    log_s(format_wstring(L"  %g (%.3g,%.3g,%.3g)", s.weight[i], s.direction[i].x, s.direction[i].y,
                         s.direction[i].z));
    const Vec3& p = s.point[i];
    if (p.x != 0 || p.y != 0 || p.z != 0)
        log_vec("log_setup", L"Point  ", p);
}

} // namespace

void log_setup(int index)
{
    if (index < 0 || index >= MAX_SETUPS)
        return;
    const SetupRecord& s = setups[index];
    log_to("log_setup",
           format_wstring(L"setup[%d] '%s'  ", index, s.trans_flags == 0 ? std::wstring(L"no plane mode")
                                                                          : s.plane_mode_text),
           false);
    if (s.tool0.z >= 1) {
        log_s(L"Identity Base");
    } else {
        log_s(L"Base");
        log_columns("log_setup", s.base_matrix);
        if (s.mode & MODE_TOPREPOS) {
            log_s(L"Sing. Base 1");
            log_columns("log_setup", s.sing_base1);
            log_s(L"Sing. Base 2");
            log_columns("log_setup", s.sing_base2);
        }
    }
    if (s.plane[8] < 1) {
        log_s(L"Plane");
        log_columns("log_setup", s.plane);
    }
    if (s.drill_aggr_cycle != 0)
        log_s(format_wstring(L"DrillAggrCycle:%d   %s", s.drill_aggr_number, L""));
    if (s.saw_aggr_cycle != 0)
        log_s(format_wstring(L"SawAggrCycle:%d", s.saw_aggr_cycle));
    log_s(format_wstring(L"alfa:%g  beta:%g", s.alfa, s.beta));
    log_s(format_wstring(L"gamma:%g  delta:%g", s.gamma, s.delta));
    log_s(format_wstring(L"minus:%g  max:%g", s.minus, s.max));

    if (s.present[0]) {
        log_s(L"Tilting  ");
        log_axis_common(s, 0, s.head[0] != 0);
        log_s(format_wstring(L"Singular Angles:%g %g", s.singular_angles[0], s.singular_angles[1]));
        log_s(format_wstring(L"Limits  [%g;%g]  \u00e0 %g  type=%d", s.limit_min[0], s.limit_max[0], s.resolution[0],
                             0));
        if (s.soft[0] != 0)
            log_s(format_wstring(L"        [%g;%g] soft", s.soft_min[0], s.soft_max[0]));
        if (s.fatal[0] != 0)
            log_s(format_wstring(L"        [%g;%g] fatal", s.fatal_min[0], s.fatal_max[0]));
        for (int j = 0; j < std::min(s.n_exlimit, MAX_EXLIMITS); ++j)
            log_s(format_wstring(L"  ExLimit[%d]  [%g;%g] [%g;%g]", j, s.exlimit_tilt_min[j], s.exlimit_tilt_max[j],
                                 s.exlimit_rot_min[j], s.exlimit_rot_max[j]));
    }
    if (s.present[1]) {
        if (s.present[1] < 0) {
            log_s(format_wstring(L"Robot %d", s.head[1]));
            log_s(format_wstring(L"  %g (%.3g,%.3g,%.3g)", s.weight[1], s.direction[1].x, s.direction[1].y,
                                 s.direction[1].z));
            if (s.point[1].x != 0 || s.point[1].y != 0 || s.point[1].z != 0)
                log_vec("log_setup", L"Point  ", s.point[1]);
        } else {
            log_s(L"Rotating ");
            log_axis_common(s, 1, s.head[1] != 0);
        }
        log_s(format_wstring(L"Limits  [%g;%g]  \u00e0 %g", s.limit_min[1], s.limit_max[1], s.resolution[1]));
    }
    if (s.present[2]) {
        log_s(L"Third    ");
        // Third-axis heads are odd (1 HEAD, 3 THIRD2 HEAD), tables even.
        log_axis_common(s, 2, (s.head[2] & 1) != 0);
        log_s(format_wstring(L"Limits  [%g;%g]  \u00e0 %g", s.limit_min[2], s.limit_max[2], s.resolution[2]));
        log_s(format_wstring(L"Third Axis Indices:%d", s.third_indices));
        log_s(format_wstring(L"Error Tolerance=%g", s.error_tolerance));
    }
    log_s(format_wstring(L"max step:%g  singularity:%g", s.max_step, s.singularity));
    if (s.ram_strategy != 0)
        log_s(format_wstring(L"RamStrategy %d", s.ram_strategy));
    if (s.opti != 0)
        log_s(format_wstring(L"OptiMode %d", s.opti));
    log_s(L"");
}

// ---------------------------------------------------------------------------
// Limit sweep
// ---------------------------------------------------------------------------

int test_limits_point(Vec3 tool, uint32_t axis_class)
{
    AngleSolution angles;
    angles.error_state = solve_angles(angles, tool, g.side_vector, 1);
    AxisAngles prev;
    uint32_t warnings = 0;
    const int result = analyse_angles(prev, angles, tool, static_cast<int>(axis_class), warnings, 1);
    if (!(result & 0x1000))
        return 0;
    return static_cast<int>(angles.error_state & 0x3000) | 1;
}

void test_limits(int index)
{
    const char* fn = "test_limits";
    const uint32_t cls = make_setup(index);
    const SetupRecord& s = current_setup;
    double start = 0, end = 360;
    if (s.limit_max[1] > s.limit_min[1]) {
        start = s.limit_min[1];
        end = s.limit_max[1] - s.limit_min[1] < 360 ? s.limit_max[1] : start + 360.1;
    }
    // A count of whole degrees (at most 361): non-finite limits sweep nothing.
    const double span = end - start;
    if (!(span >= 0))
        return;
    const int steps = static_cast<int>(std::floor(span));
    for (int k = 0; k <= steps; ++k) {
        const double a = start + k;
        double lower = 0, upper = 180, t = 90;
        int code = -1;
        bool converged = false;
        for (int halving = 0; halving < 99; ++halving) {
            const int r = test_limits_point(sweep_vector(a, t), cls);
            if (r > 15) {
                upper = t;
                code = r & ~0xF;
            } else {
                lower = t;
            }
            if (lower + 0.001 > upper) {
                converged = true;
                break;
            }
            t = (lower + upper) / 2;
        }
        if (!converged) {
            log_to(fn, format_wstring(L"%g   %.3f  b=", a, lower));
            continue;
        }
        if (code == -1) {
            log_to(fn, format_wstring(L"%g   %.3f", a, lower));
            continue;
        }
        const Vec3 w = sweep_vector(a, lower);
        if (g.test > 0 && g.tvlength != 0) {
            host::Host& h = host::current();
            host::Entity line;
            line.kind = host::ENTITY_LINE;
            const double p[3] = {g.tvlength * w.x, g.tvlength * w.y, g.tvlength * w.z};
            for (int i = 0; i < 3; ++i) {
                line.p1[i] = p[i];
                line.p2[i] = 2 * p[i];
            }
            const host::Attributes attributes = h.main_attrib;
            h.store_ent(line, code < 0x3000 ? g.test + 1 : g.test, attributes);
        }
        log_to(fn, format_wstring(code < 0x3000 ? L"%g   %.3f  Rotate  (%f.6,%f.6,%f.6)"
                                                : L"%g   %.3f  Tilt    (%f.6,%f.6,%f.6)",
                                  a, lower, w.x, w.y, w.z));
    }
}
