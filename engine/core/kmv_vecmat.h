// kmv_vecmat.h - vectors and 3x3 matrices: the kernel every kinematics file
// builds on. It depends on nothing of the engine but its record types.
//
// Conventions every kinematics file relies on:
//  - a Mat3 is row-major and its rows are a frame's X, Y, Z axes in the reference
//    frame, so M p turns reference coordinates into frame coordinates and
//    transpose(M) p turns them back;
//  - angles are degrees, except rotate_matrix_x/y/z (radians) and the two axis
//    rotations, which take a flag;
//  - outputs written component by component must not alias an input.
// Nothing here keeps state or allocates.
#pragma once

#include "engine/kmv_state.h"

#include <cmath>
#include <cstdint>

inline constexpr double DEG_TO_RAD = 0.01745329251994329;
inline constexpr double RAD_TO_DEG = 57.29577951308233;
// One thousandth of a degree in radians: smaller matrix elements are snapped to 0.
inline constexpr double MATRIX_EPS = 1.7453292519943296e-5;
// Smaller coordinates are snapped to 0.
inline constexpr double COORD_EPS = 1e-7;

extern const Mat3 identity_matrix;

// --- vectors ---
double& coord_by_axis(Vec3& v, int axis);
double coord_by_axis(const Vec3& v, int axis);
void copy_vec3(Vec3& dst, const Vec3& src);
Vec3& assign_vec3(Vec3& dst, const Vec3& src);
void scale_vec3(double s, const Vec3& v, Vec3& out);
void add_vec3(const Vec3& a, const Vec3& b, Vec3& out);
void sub_vec3(const Vec3& a, const Vec3& b, Vec3& out);
void add_to_vec3(Vec3& a, const Vec3& b);
void subtract_vec3_in_place(Vec3& a, const Vec3& b);
double dot_vec3(const Vec3& a, const Vec3& b);
void cross_vec3(const Vec3& a, const Vec3& b, Vec3& out);
void unit_cross_vec3(const Vec3& a, const Vec3& b, Vec3& out);
void unit_vec2(double x, double y, double out[2]);
void unit_vec3(const Vec3& v, Vec3& out);
void normalize_vec3(Vec3& v);
inline double length_vec3(const Vec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
inline double distance_vec3(const Vec3& a, const Vec3& b)
{
    return length_vec3(Vec3{b.x - a.x, b.y - a.y, b.z - a.z});
}
void snap_small_vec3(Vec3& v);
void permute_axes_vec3(const Vec3& v, int plane_code, Vec3& out);
void rotate_about_axis(Vec3& out, const Vec3& v, const Vec3& axis, double angle_deg);
// rotate_about_axis at one angle with its cosine and sine worked out once, for
// turning many points by the same angle: turn_by gives the very same doubles.
struct AxisTurn {
    Vec3 axis;
    double c = 1, s = 0;
    bool none = true;   // the angle is too small to turn
};
AxisTurn axis_turn(const Vec3& axis, double angle_deg);
inline void turn_by(Vec3& out, const Vec3& v, const AxisTurn& t)
{
    if (t.none) {
        out = v;
        return;
    }
    const Vec3 in = v, ax = t.axis;   // out may be v itself
    const Vec3 axv{ax.y * in.z - ax.z * in.y, ax.z * in.x - ax.x * in.z, ax.x * in.y - ax.y * in.x};
    const double d = (ax.x * in.x + ax.y * in.y + ax.z * in.z) * (1 - t.c);
    out.x = in.x * t.c + axv.x * t.s + ax.x * d;
    out.y = in.y * t.c + axv.y * t.s + ax.y * d;
    out.z = in.z * t.c + axv.z * t.s + ax.z * d;
}
void rotate_about_axis_in_place(Vec3& v, const Vec3& axis, double angle, bool radians);

// --- matrices ---
Mat3& matrix_identity(Mat3& m);
void copy_matrix(Mat3& dst, const Mat3& src);
double* matrix_element(Mat3& m, int index);
void clean_matrix(Mat3& m);
void normalize_matrix_rows(Mat3& m);
int matrix_differs(const Mat3& a, const Mat3& b, double tolerance);
// M p and transpose(M) p; every point of a move goes through them.
inline void mat3_mul_vec3(const Vec3& p, const Mat3& m, Vec3& out)
{
    out.x = m[0] * p.x + m[1] * p.y + m[2] * p.z;
    out.y = m[3] * p.x + m[4] * p.y + m[5] * p.z;
    out.z = m[6] * p.x + m[7] * p.y + m[8] * p.z;
}
inline void mat3t_mul_vec3(const Vec3& p, const Mat3& m, Vec3& out)
{
    out.x = m[0] * p.x + m[3] * p.y + m[6] * p.z;
    out.y = m[1] * p.x + m[4] * p.y + m[7] * p.z;
    out.z = m[2] * p.x + m[5] * p.y + m[8] * p.z;
}
void rotate_matrix_about_axis(Mat3& out, const Mat3& m, const Vec3& unit_axis, double angle_deg);
void axis_rotation_matrix(const Vec3& axis, double angle, bool radians, Mat3& out);
double rotate_matrix_x(double angle_rad, const Mat3& in, Mat3& out);
double rotate_matrix_y(double angle_rad, const Mat3& in, Mat3& out);
double rotate_matrix_z(double angle_rad, const Mat3& in, Mat3& out);
double matrix_identity_error(const Mat3& m);
double matrix_det(const Mat3& m);
void drl_matrix(Mat3& out, Vec3& axis);
