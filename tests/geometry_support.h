// geometry_support.h - vectors and rotations for the tests, written out here and
// not through the engine's kernel, so that a test can check the kernel with them.
#pragma once

#include "engine/kmv_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

constexpr double TEST_PI = 3.14159265358979323846;

inline double dot3(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

inline Vec3 cross3(const Vec3& a, const Vec3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

inline Vec3 unit(Vec3 v)
{
    const double l = std::sqrt(dot3(v, v));
    return {v.x / l, v.y / l, v.z / l};
}

// v turned about the unit axis k by deg degrees (Rodrigues), written out here.
inline Vec3 turned(const Vec3& v, const Vec3& k, double deg)
{
    const double t = deg * TEST_PI / 180, c = std::cos(t), s = std::sin(t);
    const Vec3 kv = cross3(k, v);
    const double kd = dot3(k, v) * (1 - c);
    return {v.x * c + kv.x * s + k.x * kd, v.y * c + kv.y * s + k.y * kd, v.z * c + kv.z * s + k.z * kd};
}

inline Vec3 row(const Mat3& m, int r) { return {m[3 * r], m[3 * r + 1], m[3 * r + 2]}; }

inline Mat3 rows(const Vec3& a, const Vec3& b, const Vec3& c)
{
    return Mat3{{a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z}};
}

inline Mat3 mul(const Mat3& a, const Mat3& b)
{
    Mat3 out;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                out[3 * i + j] += a[3 * i + k] * b[3 * k + j];
    return out;
}

// Elementary turns (radians), R p turning p counter-clockwise.
inline Mat3 rx(double a) { return Mat3{{1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)}}; }
inline Mat3 ry(double a) { return Mat3{{std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)}}; }
inline Mat3 rz(double a) { return Mat3{{std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1}}; }

// Turns about Z, Y and X by angles drawn from -180..180 degrees.
inline Mat3 random_rotation(std::mt19937& rng)
{
    std::uniform_real_distribution<double> d(-TEST_PI, TEST_PI);
    return mul(rz(d(rng)), mul(ry(d(rng)), rx(d(rng))));
}

inline void expect_vec(const Vec3& v, const Vec3& w, double eps = 1e-12, const std::string& what = "")
{
    EXPECT_NEAR(v.x, w.x, eps) << what;
    EXPECT_NEAR(v.y, w.y, eps) << what;
    EXPECT_NEAR(v.z, w.z, eps) << what;
}

inline void expect_vec(const Vec3& v, double x, double y, double z, double eps = 1e-12)
{
    expect_vec(v, Vec3{x, y, z}, eps);
}

inline void expect_mat(const Mat3& a, const Mat3& b, double eps, const std::string& what = "")
{
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(a[i], b[i], eps) << what << " element " << i;
}

// Rows of unit length, pairwise perpendicular, right-handed (the triple product of the rows).
inline void expect_rotation(const Mat3& m, double eps = 1e-12, const std::string& what = "")
{
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(std::sqrt(dot3(row(m, i), row(m, i))), 1.0, eps) << what;
        for (int j = i + 1; j < 3; ++j)
            EXPECT_NEAR(dot3(row(m, i), row(m, j)), 0.0, eps) << what;
    }
    EXPECT_NEAR(dot3(cross3(row(m, 0), row(m, 1)), row(m, 2)), 1.0, eps) << what;
}
