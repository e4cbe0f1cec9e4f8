// kmv_trans.cpp - the axis-order search: a plane matrix as machine angles.
//
// A setup names how its plane orientation reaches the machine: one of the fixed
// kinds (built by the block-matrix code in kmv_matrix), or a decomposition of the
// plane matrix into three elementary turns in a named order. A decomposition has
// two solutions (the first turn by p or by p + pi); both are brought into the
// setup's angle ranges, one is chosen by the setup's tie rule k, written back in
// degrees and checked: its three turns applied to the input must give the identity.
//
// Peeling of one order, with R1 R2 R3 the turns in the order of the text:
//   A = R1(p) m,  C = R2(q) A,  E = R3(r) C,  E = identity for an exact solution;
// each angle is chosen to zero one element, so E is the identity for any rotation.
#include "engine/kmv_trans.h"

#include "engine/kmv_log.h"
#include "engine/kmv_run_notes.h"
#include "engine/kmv_vecmat.h"

#include <cmath>

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double TWO_PI = 2 * PI;
// Largest check error of an accepted solution (mean diagonal deviation).
constexpr double CHECK_TOL = 1e-5;
// A candidate below this (just under -pi) is taken a turn up when its angle has no range.
constexpr double BELOW_MINUS_PI = -3.1415926361365005;

// Three angles (radians; angle 1 about X, 2 about Y, 3 about Z for the mixed
// orders) and the check matrix of one solution.
struct TransSolution {
    double a[3] = {0, 0, 0};
    Mat3 check;
};

void log_line(const std::wstring& text) { log_write("kmv_trans", "find_trans", text); }

// Character i of the plane-mode text; 0 past its end, so short texts are safe.
wchar_t text_at(const std::wstring& text, size_t i) { return i < text.size() ? text[i] : L'\0'; }

double element(const Mat3& m, int row, int col) { return m[3 * row + col]; }

void log_columns(const Mat3& m) { log_matrix_columns("kmv_trans", "find_trans", m); }

// Every row of m taken through `t`: by its rows (t row), or by its columns (transpose(t) row).
void rows_through(Mat3& m, const Mat3& t, bool transpose)
{
    Mat3 out;
    for (int r = 0; r < 3; ++r) {
        const Vec3 row{m[3 * r], m[3 * r + 1], m[3 * r + 2]};
        Vec3 v;
        if (transpose)
            mat3t_mul_vec3(row, t, v);
        else
            mat3_mul_vec3(row, t, v);
        out[3 * r] = v.x;
        out[3 * r + 1] = v.y;
        out[3 * r + 2] = v.z;
    }
    m = out;
}

// Turns m about Z by the smaller of the two angles that take its X row into the XZ plane.
void force_x_into_xz(Mat3& m)
{
    clean_matrix(m);
    double phi = std::atan2(element(m, 0, 1), element(m, 1, 1));
    if (element(m, 0, 1) == 0 && element(m, 1, 1) == 0)
        phi = -std::atan2(element(m, 1, 0), element(m, 0, 0));
    double alt = phi + PI;
    if (alt >= PI)
        alt -= TWO_PI;
    const double turn = std::fabs(alt) < std::fabs(phi) ? alt : phi;
    Mat3 out;
    rotate_matrix_z(turn, m, out);
    m = out;
}

// The second solution's first turn: p + pi, brought back into (-pi, pi].
double opposite_turn(double p)
{
    double q = p + PI;
    if (q > PI)
        q -= TWO_PI;
    return q;
}

using Turn = double (*)(double, const Mat3&, Mat3&);

// One decomposition order: the axis of each turn and the rules for its angle.
struct Order {
    const char* name;
    Turn first, second, third;
    double (*first_angle)(const Mat3& m);
    double (*second_angle)(const Mat3& a);
    double (*third_angle)(const Mat3& c);
    int slot[3];                // which of p, q, r (0, 1, 2) is angle 1, 2, 3
};

double atan2_or_zero(double y, double x) { return (y == 0 && x == 0) ? 0.0 : std::atan2(y, x); }

const Order ORDERS[] = {
    {"XYZ", rotate_matrix_z, rotate_matrix_y, rotate_matrix_x,
     [](const Mat3& m) {
         if (element(m, 1, 0) == 0 && element(m, 0, 0) == 0)
             return std::atan2(element(m, 0, 1), element(m, 1, 1));
         return -std::atan2(element(m, 1, 0), element(m, 0, 0));
     },
     [](const Mat3& a) { return std::atan2(element(a, 2, 0), element(a, 0, 0)); },
     [](const Mat3& c) { return std::atan2(element(c, 1, 2), element(c, 2, 2)); },
     {2, 1, 0}},
    {"XZY", rotate_matrix_y, rotate_matrix_z, rotate_matrix_x,
     [](const Mat3& m) { return atan2_or_zero(element(m, 2, 0), element(m, 0, 0)); },
     [](const Mat3& a) { return -std::atan2(element(a, 1, 0), element(a, 0, 0)); },
     [](const Mat3& c) { return std::atan2(element(c, 1, 2), element(c, 2, 2)); },
     {2, 0, 1}},
    {"YXZ", rotate_matrix_z, rotate_matrix_x, rotate_matrix_y,
     [](const Mat3& m) {
         if (element(m, 0, 1) == 0 && element(m, 1, 1) == 0)
             return -std::atan2(element(m, 1, 0), element(m, 0, 0));
         return std::atan2(element(m, 0, 1), element(m, 1, 1));
     },
     [](const Mat3& a) { return std::atan2(-element(a, 2, 1), element(a, 1, 1)); },
     [](const Mat3& c) { return std::atan2(-element(c, 0, 2), element(c, 2, 2)); },
     {1, 2, 0}},
    {"ZYX", rotate_matrix_x, rotate_matrix_y, rotate_matrix_z,
     [](const Mat3& m) { return atan2_or_zero(element(m, 1, 2), element(m, 2, 2)); },
     [](const Mat3& a) { return -std::atan2(element(a, 0, 2), element(a, 2, 2)); },
     [](const Mat3& c) { return std::atan2(-element(c, 1, 0), element(c, 0, 0)); },
     {0, 1, 2}},
    {"ZXY", rotate_matrix_y, rotate_matrix_x, rotate_matrix_z,
     [](const Mat3& m) {
         return (element(m, 0, 2) == 0 && element(m, 2, 2) == 0) ? 0.0
                                                                  : -std::atan2(element(m, 0, 2), element(m, 2, 2));
     },
     [](const Mat3& a) { return std::atan2(element(a, 1, 2), element(a, 2, 2)); },
     [](const Mat3& c) { return std::atan2(-element(c, 1, 0), element(c, 0, 0)); },
     {1, 0, 2}},
    {"ZYZ", rotate_matrix_z, rotate_matrix_y, rotate_matrix_z,
     [](const Mat3& m) { return atan2_or_zero(-element(m, 1, 2), element(m, 0, 2)); },
     [](const Mat3& a) { return -std::atan2(element(a, 0, 2), element(a, 2, 2)); },
     [](const Mat3& c) { return std::atan2(-element(c, 1, 0), element(c, 0, 0)); },
     {2, 1, 0}},
    {"ZXZ", rotate_matrix_z, rotate_matrix_x, rotate_matrix_z,
     [](const Mat3& m) { return atan2_or_zero(element(m, 0, 2), element(m, 1, 2)); },
     [](const Mat3& a) { return std::atan2(element(a, 1, 2), element(a, 2, 2)); },
     [](const Mat3& c) { return std::atan2(-element(c, 1, 0), element(c, 0, 0)); },
     {2, 1, 0}},
};

// One solution of an order, its first turn by p.
TransSolution peel(const Order& o, const Mat3& m, double p)
{
    TransSolution s;
    Mat3 a, c;
    o.first(p, m, a);
    const double q = o.second_angle(a);
    o.second(q, a, c);
    const double r = o.third_angle(c);
    o.third(r, c, s.check);
    const double turns[3] = {p, q, r};
    for (int i = 0; i < 3; ++i)
        s.a[i] = turns[o.slot[i]];
    return s;
}

// Spatial form: each row of the frame turned about X, Y and Z in turn.
TransSolution peel_spatial(const Mat3& m, double p)
{
    static const Vec3 X{1, 0, 0}, Y{0, 1, 0}, Z{0, 0, 1};
    TransSolution s;
    Mat3 a, c;
    rotate_matrix_about_axis(a, m, Z, p * -RAD_TO_DEG);
    const double q = -std::atan2(element(a, 0, 2), element(a, 0, 0));
    rotate_matrix_about_axis(c, a, Y, q * -RAD_TO_DEG);
    const double r = -std::atan2(element(c, 2, 1), element(c, 2, 2));
    rotate_matrix_about_axis(s.check, c, X, r * -RAD_TO_DEG);
    s.a[0] = r;
    s.a[1] = q;
    s.a[2] = p;
    return s;
}

// Brings an angle (radians) into [lo, hi] degrees by whole turns: up while below lo,
// then down while above hi. The turn counts are computed, so huge or infinite
// limits cannot hang the search. Returns true when it is still below lo.
bool turn_into_range(double& a, double lo, double hi)
{
    constexpr int ROUNDING_STEPS = 4;
    if (a * RAD_TO_DEG < lo) {
        const double n = std::floor((lo - a * RAD_TO_DEG) / 360.0) - 1;
        if (!std::isfinite(n) || n > 1e9)
            return true;
        if (n > 0)
            a += n * TWO_PI;
        for (int i = 0; i < ROUNDING_STEPS && a * RAD_TO_DEG < lo; ++i)
            a += TWO_PI;
    }
    if (a * RAD_TO_DEG > hi) {
        const double n = std::floor((a * RAD_TO_DEG - hi) / 360.0) - 1;
        if (!std::isfinite(n) || n > 1e9)
            return a * RAD_TO_DEG < lo;
        if (n > 0)
            a -= n * TWO_PI;
        for (int i = 0; i < ROUNDING_STEPS && a * RAD_TO_DEG > hi; ++i)
            a -= TWO_PI;
    }
    return a * RAD_TO_DEG < lo;
}

// Tie rule by sign: 1 when only a1 is positive, 2 when only a2 is (negated for `negative`).
int sign_rule(double a1, double a2, bool negative)
{
    if (!negative) {
        if (a1 > 0 && a2 <= 0) return 1;
        if (a2 > 0 && a1 <= 0) return 2;
    } else {
        if (a1 < 0 && a2 >= 0) return 1;
        if (a2 < 0 && a1 >= 0) return 2;
    }
    return 0;
}

// The choice among two solutions with equal range counts; 0 when rule k says nothing.
int tie_rule(int k, const TransSolution s[2], double e)
{
    if (k >= 1 && k <= 3)
        return sign_rule(s[0].a[k - 1], s[1].a[k - 1], false);
    if (k >= -3 && k <= -1)
        return sign_rule(s[0].a[-k - 1], s[1].a[-k - 1], true);
    if (k >= 11 && k <= 13) {
        const double a1 = s[0].a[k - 11], a2 = s[1].a[k - 11];
        int choice = 0;
        if (g.tilt_preference > 0)
            choice = a1 > a2 ? 1 : 2;
        else if (g.tilt_preference < 0)
            choice = a1 < a2 ? 1 : 2;
        if (a1 == 0) choice = 1;
        if (a2 == 0) choice = 2;
        return choice;
    }
    if (k >= 21 && k <= 23) {
        const double a1 = s[0].a[k - 21], a2 = s[1].a[k - 21];
        int choice = 0;
        if (e > 0)
            choice = sign_rule(a1, a2, false);
        else if (e < 0)
            choice = sign_rule(a1, a2, true);
        if (a1 == 0) choice = 1;
        if (a2 == 0) choice = 2;
        return choice;
    }
    if (k > 29) {
        // The candidates to compare with e depend on the rotate axis direction.
        const Vec3& d = current_setup.direction[1];
        int angle_a, angle_b;
        if (d.x == 0 && d.y == 0 && d.z != 0) {
            angle_a = 1; angle_b = 0;
        } else if (d.x == 0 && d.y != 0 && d.z == 0) {
            angle_a = 0; angle_b = 2;
        } else if (d.x != 0 && d.y == 0 && d.z == 0) {
            angle_a = 1; angle_b = 2;
        } else {
            return 0;
        }
        const int angle_of[4] = {angle_a, angle_a, angle_b, angle_b};
        for (int c = 0; c < 4; ++c) {
            const int sol = c % 2;
            if (std::fabs(s[sol].a[angle_of[c]] * RAD_TO_DEG - e) < 0.1)
                return sol + 1;
        }
    }
    return 0;
}

// Fallback choice by the size of the angles (degrees).
int size_rule(int k, const TransSolution s[2])
{
    double sum[2] = {0, 0}, sum12[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 3; ++j)
            sum[i] += std::fabs(s[i].a[j] * RAD_TO_DEG);
        sum12[i] = std::fabs(s[i].a[0] * RAD_TO_DEG) + std::fabs(s[i].a[1] * RAD_TO_DEG);
    }
    if (k >= -3)
        return sum[1] > sum[0] ? 1 : 2;
    if (k >= -9)
        return sum[1] > sum[0] ? 2 : 1;
    return sum12[1] > sum12[0] ? 1 : 2;
}

} // namespace

// Chooses and checks the decomposition of a block's plane matrix (see header).
int find_trans(double angles[3], Mat3& m, const std::wstring& text, int k)
{
    const SetupRecord& s = current_setup;
    const uint32_t tf = s.trans_flags;
    const double e = angles[0];

    // Fixed kinds need no search.
    if (!(tf & 0x1000) && !(tf & 0x80)) {
        if (tf & 0x8000000) angles[2] = 0;
        if (tf & 0x40) angles[1] = 0;
        if (tf & 0x1) return TRANS_KIND_ANGLES;
        if (tf & 0x2) return TRANS_KIND_CA;
        if (tf & 0x4) return TRANS_KIND_CB;
        if (tf & 0x8) return TRANS_KIND_BA;
        if (tf & 0x10) return TRANS_KIND_AB;
        return TRANS_KIND_NONE;
    }

    const wchar_t c0 = text_at(text, 0), c1 = text_at(text, 1), c2 = text_at(text, 2);

    if (tf & 0x1000000)
        rows_through(m, s.base_matrix, c0 == L'S');
    if (tf & 0x10000000) {
        rows_through(m, s.plane, true);
        log_line(L"Input matrix modified");
    } else if (tf & 0x20000000) {
        rows_through(m, s.plane, false);
        log_line(L"Input matrix modified");
    }
    if (tf & 0x80) {
        force_x_into_xz(m);
        log_line(L"Input matrix modified");
    }
    if (tf & 0x100) {
        force_x_into_xz(m);
        log_line(L"Input matrix modified");
    }

    clean_matrix(m);
    if (c0 == L'V')
        return TRANS_KIND_VECTORS;
    if (c0 == L'P')
        return TRANS_KIND_POINTS;

    // Pick the decomposition; without one both solutions are exact by definition.
    TransSolution sol[2];
    sol[0].check = identity_matrix;
    sol[1].check = identity_matrix;
    sol[1].a[0] = PI;
    sol[1].a[1] = PI;
    bool decomposed = false;
    if (s.plane_opts & 0x10) {
        if (c0 == L'S') {
            // Bit 26 turns about the base matrix's columns. A turn of the rows about
            // such an axis is a turn about X, Y or Z of the rows written in those
            // axes, so the angles are peeled from that matrix (the elements of m
            // alone name the main axes only); its check is the identity likewise.
            Mat3 in_axes = m;
            if (tf & 0x4000000)
                rows_through(in_axes, s.base_matrix, true);
            const double p = atan2_or_zero(element(in_axes, 0, 1), element(in_axes, 0, 0));
            sol[0] = peel_spatial(in_axes, p);
            sol[1] = peel_spatial(in_axes, opposite_turn(p));
            decomposed = true;
        }
    } else {
        if (c0 == L'Y') {
            log_line(L"-----------------------------  Y");
            if (c1 == L'X' && c2 != L'Z')
                log_line(L"Not Av.   YXNot");
            else if (c1 != L'X')
                log_line(L"Not Av.   YZX");
        }
        for (const Order& o : ORDERS) {
            if (c0 == wchar_t(o.name[0]) && c1 == wchar_t(o.name[1]) && c2 == wchar_t(o.name[2])) {
                const double p = o.first_angle(m);
                sol[0] = peel(o, m, p);
                sol[1] = peel(o, m, opposite_turn(p));
                decomposed = true;
                break;
            }
        }
    }

    // Clean the candidates and bring them into the setup's ranges.
    for (TransSolution& x : sol)
        for (double& a : x.a)
            if (std::fabs(a) < MATRIX_EPS)
                a = 0;
    int out_of_range[2] = {0, 0};
    int first_out[2] = {-1, -1};     // the first angle of each solution out of its range
    double first_value[2] = {0, 0};  // its value before the turns, degrees
    for (int i = 0; i < 3; ++i) {
        const double lo = s.planetranslimits_min[i], hi = s.planetranslimits_max[i];
        if (lo == 0 && hi == 0) {
            for (TransSolution& x : sol)
                if (x.a[i] < BELOW_MINUS_PI)
                    x.a[i] += TWO_PI;
            continue;
        }
        if (i == 1) {
            log_line(format_wstring(L"[%g:%g]", lo, hi));
            log_line(format_wstring(L"b1=%g,b2=%g", sol[0].a[1] * RAD_TO_DEG, sol[1].a[1] * RAD_TO_DEG));
        }
        for (int j = 0; j < 2; ++j) {
            const double before = sol[j].a[i] * RAD_TO_DEG;
            if (turn_into_range(sol[j].a[i], lo, hi)) {
                ++out_of_range[j];
                if (first_out[j] < 0) {
                    first_out[j] = i;
                    first_value[j] = before;
                }
            }
        }
        if (i == 1)
            log_line(format_wstring(L"b1=%g,b2=%g", sol[0].a[1] * RAD_TO_DEG, sol[1].a[1] * RAD_TO_DEG));
    }

    // Choose: fewer angles out of range, then the tie rule, then the smaller angles.
    if (out_of_range[0] && out_of_range[1]) {
        ++g.plane_limits;
        note_plane_limit(first_out[0], first_value[0]);
    }
    int choice;
    if (out_of_range[0] != out_of_range[1]) {
        choice = out_of_range[0] < out_of_range[1] ? 1 : 2;
    } else {
        choice = tie_rule(k, sol, e);
        if (choice == 0)
            choice = size_rule(k, sol);
    }

    const TransSolution& chosen = sol[choice - 1];
    for (int i = 0; i < 3; ++i)
        angles[i] = chosen.a[i] * RAD_TO_DEG;
    if (matrix_identity_error(chosen.check) <= CHECK_TOL)
        return 0;

    const double det2 = decomposed ? matrix_det(sol[1].check) : 0.0;
    log_line(format_wstring(choice == 1 ? L"%s  1. (%g,%g,%g) Determinant:%g" : L"%s  2. (%g,%g,%g) Determinant:%g",
                            text, angles[1], angles[0], angles[2], det2));
    log_columns(chosen.check);
    log_line(L"BaseMatrix");
    log_columns(s.base_matrix);
    ++g.matrix_problems;
    return -1;
}
