// kmv_vecmat.cpp - the vector and 3x3 matrix kernel (see kmv_vecmat.h). It depends
// on nothing else of the engine, so every layer above can use it.
#include "engine/kmv_vecmat.h"

#include <algorithm>
#include <cmath>

// Does the arithmetic on 3-vectors and 3x3 matrices: component operations, normalising, turning
// about a free or a coordinate axis, and building a frame from a drill axis. Free-axis turns take
// two routes: axis_turn with turn_by needs a unit axis, while axis_rotation_matrix divides the
// length out. The coordinate-axis turns share one helper that multiplies, snaps tiny elements and
// returns the determinant. identity_matrix also serves as the result where an axis has no
// direction.
const Mat3 identity_matrix = {{1, 0, 0, 0, 1, 0, 0, 0, 1}};

// ---------------------------------------------------------------------------
// Vectors
// ---------------------------------------------------------------------------

double& coord_by_axis(Vec3& v, int axis)
{
    // Every number other than 1 and 2 gives x, so an index out of range touches x instead of
    // failing.
    if (axis == 1) return v.y;
    if (axis == 2) return v.z;
    return v.x;
}

double coord_by_axis(const Vec3& v, int axis)
{
    if (axis == 1) return v.y;
    if (axis == 2) return v.z;
    return v.x;
}

void copy_vec3(Vec3& dst, const Vec3& src) { dst = src; }

Vec3& assign_vec3(Vec3& dst, const Vec3& src)
{
    dst = src;
    return dst;
}

void scale_vec3(double s, const Vec3& v, Vec3& out)
{
    out.x = s * v.x;
    out.y = s * v.y;
    out.z = s * v.z;
}

void add_vec3(const Vec3& a, const Vec3& b, Vec3& out)
{
    out.x = a.x + b.x;
    out.y = a.y + b.y;
    out.z = a.z + b.z;
}

void sub_vec3(const Vec3& a, const Vec3& b, Vec3& out)
{
    out.x = a.x - b.x;
    out.y = a.y - b.y;
    out.z = a.z - b.z;
}

void add_to_vec3(Vec3& a, const Vec3& b)
{
    a.x += b.x;
    a.y += b.y;
    a.z += b.z;
}

void subtract_vec3_in_place(Vec3& a, const Vec3& b)
{
    a.x -= b.x;
    a.y -= b.y;
    a.z -= b.z;
}

double dot_vec3(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

void cross_vec3(const Vec3& a, const Vec3& b, Vec3& out)
{
    // out must be a separate vector: a.x and b.x are still read for y and z after out.x is
    // written.
    out.x = a.y * b.z - a.z * b.y;
    out.y = a.z * b.x - a.x * b.z;
    out.z = a.x * b.y - a.y * b.x;
}

void unit_cross_vec3(const Vec3& a, const Vec3& b, Vec3& out)
{
    Vec3 c;
    cross_vec3(a, b, c);
    unit_vec3(c, out);
}

void unit_vec2(double x, double y, double out[2])
{
    double len = std::sqrt(x * x + y * y);
    if (len == 0) {
        out[0] = out[1] = 0;
        return;
    }
    out[0] = x / len;
    out[1] = y / len;
}

void unit_vec3(const Vec3& v, Vec3& out)
{
    double len = length_vec3(v);
    if (len == 0) {
        out = Vec3{};
        return;
    }
    out.x = v.x / len;
    out.y = v.y / len;
    out.z = v.z / len;
}

void normalize_vec3(Vec3& v)
{
    double len = length_vec3(v);
    // A vector this short keeps its value, so the result is not sure to have length 1; drl_matrix
    // checks the length afterwards. unit_vec3 differs: it returns zero, and only for length 0.
    if (len < 1e-9)
        return;
    v.x /= len;
    v.y /= len;
    v.z /= len;
}


void snap_small_vec3(Vec3& v)
{
    if (std::fabs(v.x) < COORD_EPS) v.x = 0;
    if (std::fabs(v.y) < COORD_EPS) v.y = 0;
    if (std::fabs(v.z) < COORD_EPS) v.z = 0;
}

void permute_axes_vec3(const Vec3& v, int plane_code, Vec3& out)
{
    // Codes 1 and -1 shift the axes cyclically and undo each other; 2 and -2 are opposite quarter
    // turns about x. With code 2, (1, 2, 3) becomes (1, -3, 2), and -2 brings it back. Any other
    // code leaves out untouched.
    switch (plane_code) {
    case 0:  out = {v.x, v.y, v.z}; break;
    case 1:  out = {v.z, v.x, v.y}; break;
    case -1: out = {v.y, v.z, v.x}; break;
    case 2:  out = {v.x, -v.z, v.y}; break;
    case -2: out = {v.x, v.z, -v.y}; break;
    default: break;
    }
}

// Rodrigues: out = v cos a + (axis x v) sin a + axis (axis . v)(1 - cos a).
AxisTurn axis_turn(const Vec3& axis, double angle_deg)
{
    AxisTurn t;
    // Kept as given, not normalised: turn_by's formula needs unit length. With axis (0, 0, 2) and
    // 90 degrees, (1, 0, 0) would become (0, 2, 0).
    t.axis = axis;
    if (std::fabs(angle_deg) <= 0.0001)
        return t;
    const double a = angle_deg * DEG_TO_RAD;
    t.c = std::cos(a);
    t.s = std::sin(a);
    t.none = false;
    return t;
}

void rotate_about_axis(Vec3& out, const Vec3& v, const Vec3& axis, double angle_deg)
{
    turn_by(out, v, axis_turn(axis, angle_deg));
}

void rotate_about_axis_in_place(Vec3& v, const Vec3& axis, double angle, bool radians)
{
    Mat3 r;
    axis_rotation_matrix(axis, angle, radians, r);
    Vec3 out;
    mat3_mul_vec3(v, r, out);
    v = out;
}

// ---------------------------------------------------------------------------
// Matrices
// ---------------------------------------------------------------------------

Mat3& matrix_identity(Mat3& m)
{
    m = identity_matrix;
    return m;
}

void copy_matrix(Mat3& dst, const Mat3& src) { dst = src; }

double* matrix_element(Mat3& m, int index)
{
    if (index < 0 || index > 8)
        return &m.m[0];
    return &m.m[index];
}

void clean_matrix(Mat3& m)
{
    for (double& e : m.m)
        if (std::fabs(e) < MATRIX_EPS)
            e = 0;
}

// A zero row is left as it is rather than divided by zero.
void normalize_matrix_rows(Mat3& m)
{
    // Snapping first lets a row of mere residue become exactly zero and be skipped below, instead
    // of being blown up to unit length.
    clean_matrix(m);
    for (int r = 0; r < 3; ++r) {
        double* row = &m.m[3 * r];
        double len = std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
        if (len == 0)
            continue;
        row[0] /= len;
        row[1] /= len;
        row[2] /= len;
    }
}

int matrix_differs(const Mat3& a, const Mat3& b, double tolerance)
{
    for (int i = 0; i < 9; ++i)
        if (std::fabs(a.m[i] - b.m[i]) > tolerance)
            return 1;
    return 0;
}

void rotate_matrix_about_axis(Mat3& out, const Mat3& m, const Vec3& unit_axis, double angle_deg)
{
    for (int r = 0; r < 3; ++r) {
        // The rows are frame axes, so turning each one turns the frame. A row is copied before it
        // is written, so out may be m.
        Vec3 row{m[3 * r], m[3 * r + 1], m[3 * r + 2]};
        Vec3 turned;
        rotate_about_axis(turned, row, unit_axis, angle_deg);
        out[3 * r] = turned.x;
        out[3 * r + 1] = turned.y;
        out[3 * r + 2] = turned.z;
    }
}

// R for an axis (a, b, c) of any non-zero length L; a zero axis gives the identity.
void axis_rotation_matrix(const Vec3& axis, double angle, bool radians, Mat3& out)
{
    const double a = axis.x, b = axis.y, c = axis.z;
    const double l2 = a * a + b * b + c * c;
    if (l2 == 0) {
        out = identity_matrix;
        return;
    }
    const double l = std::sqrt(l2);
    const double t = radians ? angle : angle * DEG_TO_RAD;
    const double co = std::cos(t), s = std::sin(t);
    // The sine terms carry l so that dividing by l2 leaves a unit axis. For (0, 0, 2) at 90
    // degrees, l2 is 4 and out[1] is -(2 * 2 * 1) / 4 = -1, as for (0, 0, 1).
    out[0] = (a * a + (b * b + c * c) * co)     / l2;
    out[1] = (a * b * (1 - co) - l * c * s)     / l2;
    out[2] = (a * c * (1 - co) + l * b * s)     / l2;
    out[3] = (a * b * (1 - co) + l * c * s)     / l2;
    out[4] = (b * b + (a * a + c * c) * co)     / l2;
    out[5] = (b * c * (1 - co) - l * a * s)     / l2;
    out[6] = (a * c * (1 - co) - l * b * s)     / l2;
    out[7] = (b * c * (1 - co) + l * a * s)     / l2;
    out[8] = (c * c + (a * a + b * b) * co)     / l2;
}

namespace {
// out = R in for an elementary rotation R; snaps cos/sin so quarter turns are exact.
double rotate_elementary(const double r[9], const Mat3& in, Mat3& out)
{
    // Built apart from out, so that in and out may be the same matrix.
    Mat3 res;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            res[3 * i + j] = r[3 * i] * in[j] + r[3 * i + 1] * in[3 + j] + r[3 * i + 2] * in[6 + j];
    clean_matrix(res);
    out = res;
    // A rotation keeps the determinant, so an orthonormal right-handed input returns about 1 and a
    // mirrored one about -1.
    return matrix_det(out);
}

void snapped_cos_sin(double angle, double& c, double& s)
{
    c = std::cos(angle);
    s = std::sin(angle);
    if (std::fabs(c) < MATRIX_EPS) c = 0;
    if (std::fabs(s) < MATRIX_EPS) s = 0;
}
} // namespace

double rotate_matrix_x(double angle_rad, const Mat3& in, Mat3& out)
{
    double c, s;
    snapped_cos_sin(angle_rad, c, s);
    const double r[9] = {1, 0, 0,
                         0, c, -s,
                         0, s, c};
    return rotate_elementary(r, in, out);
}

double rotate_matrix_y(double angle_rad, const Mat3& in, Mat3& out)
{
    double c, s;
    snapped_cos_sin(angle_rad, c, s);
    const double r[9] = {c, 0, s,
                         0, 1, 0,
                         -s, 0, c};
    return rotate_elementary(r, in, out);
}

double rotate_matrix_z(double angle_rad, const Mat3& in, Mat3& out)
{
    double c, s;
    snapped_cos_sin(angle_rad, c, s);
    const double r[9] = {c, -s, 0,
                         s, c, 0,
                         0, 0, 1};
    return rotate_elementary(r, in, out);
}

double matrix_identity_error(const Mat3& m)
{
    // Reads the diagonal only. For a rotation by t this is (2 - 2 cos t) / 3, so 90 degrees gives
    // about 0.667 whatever the axis.
    return (std::fabs(m[0] - 1) + std::fabs(m[4] - 1) + std::fabs(m[8] - 1)) / 3.0;
}

double matrix_det(const Mat3& m)
{
    return m[0] * (m[4] * m[8] - m[5] * m[7])
         - m[1] * (m[3] * m[8] - m[5] * m[6])
         + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// Frame of a drill axis: row 2 is the axis. An axis too short to normalise has
// no direction and gives the identity rather than a frame of non-unit rows.
void drl_matrix(Mat3& out, Vec3& axis)
{
    out = Mat3{};
    // Changes the caller's vector, which is used as row 2 below.
    normalize_vec3(axis);
    if (!(length_vec3(axis) >= 0.5)) {   // also a NaN axis
        out = identity_matrix;
        return;
    }
    Vec3 row0;
    if (axis.x != 0 || axis.y != 0) {
        double phi = std::atan2(axis.y, axis.x);
        // With this half turn row0 stays perpendicular to the axis and points upward for either
        // sign of axis.z.
        if (axis.z > 0)
            phi += M_PI;
        // Rounding can leave |z| just above 1, where acos would return NaN.
        const double theta = std::acos(std::min(1.0, std::fabs(axis.z)));
        row0 = {std::cos(phi) * std::cos(theta), std::sin(phi) * std::cos(theta), std::sin(theta)};
        normalize_vec3(row0);
        // Swaps the upward perpendicular for a horizontal one; row1 then becomes the upward one.
        // Axis (1, 0, 0) starts with row0 (0, 0, 1) and ends, up to rounding, with rows (0, 1, 0),
        // (0, 0, 1), (1, 0, 0).
        if (row0.z != 0)
            rotate_about_axis_in_place(row0, axis, -90.0, false);
    } else {
        // The sign keeps row1 at (0, 1, 0), up to rounding, whether the axis points up or down.
        row0 = {axis.z > 0 ? 1.0 : -1.0, 0, 0};
    }
    Vec3 row1 = row0;
    rotate_about_axis_in_place(row1, axis, 90.0, false);
    if (row1.z < 0) {
        // Both rows flip together, a half turn about the axis; flipping one alone would mirror the
        // frame.
        scale_vec3(-1, row0, row0);
        scale_vec3(-1, row1, row1);
    }
    out[0] = row0.x; out[1] = row0.y; out[2] = row0.z;
    out[3] = row1.x; out[4] = row1.y; out[5] = row1.z;
    out[6] = axis.x; out[7] = axis.y; out[8] = axis.z;
}
