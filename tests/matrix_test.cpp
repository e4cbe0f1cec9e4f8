// Vectors and matrices: rotations checked against independent constructions.
#include "engine/kmv_log.h"
#include "engine/kmv_matrix.h"

#include "geometry_support.h"
#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// Draws x, y and z in that order, each from [-scale, scale). The generator is taken by reference,
// so each call moves it on; with the fixed seeds below, every run tests the same vectors.
Vec3 random_vec(std::mt19937& rng, double scale = 1.0)
{
    std::uniform_real_distribution<double> d(-scale, scale);
    return {d(rng), d(rng), d(rng)};
}

} // namespace

TEST(Vectors, UnitAndNormalizeLeaveZeroAlone)
{
    // Starts at 5 so that a function which merely returned on zero input, without writing its
    // output, would fail.
    Vec3 out{5, 5, 5};
    unit_vec3(Vec3{}, out);
    expect_vec(out, 0, 0, 0);
    // Parallel inputs have a zero cross product, so there is no direction to scale and the result
    // must be zero, not NaN.
    unit_cross_vec3(Vec3{1, 0, 0}, Vec3{2, 0, 0}, out);
    expect_vec(out, 0, 0, 0);
    // A length of 1e-10 counts as zero here: the vector comes back as it was instead of being
    // scaled to length 1.
    Vec3 tiny{1e-10, 0, 0};
    normalize_vec3(tiny);
    expect_vec(tiny, 1e-10, 0, 0, 0);
    Vec3 v{3, 0, 4};
    normalize_vec3(v);
    expect_vec(v, 0.6, 0, 0.8);
    // The two-component form also has to overwrite its output with zeros.
    double u2[2] = {7, 7};
    unit_vec2(0, 0, u2);
    EXPECT_EQ(u2[0], 0);
    EXPECT_EQ(u2[1], 0);
}

TEST(Vectors, RotateAboutAxis)
{
    Vec3 out;
    // Fixes the sense of rotation as right-handed: +90 degrees about Z carries X to Y.
    rotate_about_axis(out, Vec3{1, 0, 0}, Vec3{0, 0, 1}, 90);
    expect_vec(out, 0, 1, 0);
    // At most 0.0001 degrees is no turn at all.
    rotate_about_axis(out, Vec3{1, 2, 3}, Vec3{0, 0, 1}, 0.0001);
    expect_vec(out, 1, 2, 3, 0);
    // Output may be the input itself.
    Vec3 v{1, 0, 0};
    rotate_about_axis(v, v, Vec3{0, 0, 1}, 90);
    expect_vec(v, 0, 1, 0);
    // The matrix form takes an axis of any length.
    Vec3 w{1, 0, 0};
    // The last argument true means the angle is in radians; the calls that pass false give
    // degrees.
    rotate_about_axis_in_place(w, Vec3{0, 0, 7}, M_PI / 2, true);
    expect_vec(w, 0, 1, 0);
    // Output may be the axis too.
    Vec3 ax{0, 0, 1};
    // Every component of the axis must be read before the output is written, or the later
    // components would be computed with a half-overwritten axis.
    rotate_about_axis(ax, Vec3{0, 1, 0}, ax, -90);
    expect_vec(ax, 1, 0, 0);
    // A zero axis turns nothing rather than dividing by zero.
    Vec3 z{1, 2, 3};
    rotate_about_axis_in_place(z, Vec3{}, 45, false);
    expect_vec(z, 1, 2, 3, 0);
}

TEST(Vectors, RotationFormsAgreeForRandomAxes)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 500; ++i) {
        Vec3 axis = random_vec(rng, 3.0);
        Vec3 unit;
        unit_vec3(axis, unit);
        Vec3 v = random_vec(rng, 10.0);
        double angle = std::uniform_real_distribution<double>(-720, 720)(rng);
        Vec3 a, b = v;
        // This form is given the unit axis, the in-place one below the raw axis of whatever
        // length, so agreement also shows that the latter normalises for itself.
        rotate_about_axis(a, v, unit, angle);
        rotate_about_axis_in_place(b, axis, angle, false);
        EXPECT_NEAR(distance_vec3(a, b), 0, 1e-9);
        // A rotation keeps length and the component along the axis.
        EXPECT_NEAR(length_vec3(a), length_vec3(v), 1e-9);
        EXPECT_NEAR(dot_vec3(a, unit), dot_vec3(v, unit), 1e-9);
        Mat3 r;
        axis_rotation_matrix(axis, angle, false, r);
        expect_rotation(r, 1e-9);
    }
}

TEST(Vectors, PermuteAxesByPlaneCode)
{
    // With v = (x, y, z), code 1 gives (z, x, y) and code 2 gives (x, -z, y). Undoing code 2: (1,
    // -3, 2) under -2, which gives (x, z, -y), is (1, 2, 3) again.
    const Vec3 v{1, 2, 3};
    struct Case { int code; Vec3 expected; } cases[] = {
        {0, {1, 2, 3}}, {1, {3, 1, 2}}, {-1, {2, 3, 1}}, {2, {1, -3, 2}}, {-2, {1, 3, -2}},
    };
    for (const auto& c : cases) {
        Vec3 out;
        permute_axes_vec3(v, c.code, out);
        expect_vec(out, c.expected.x, c.expected.y, c.expected.z, 0);
        // The negated code undoes the permutation.
        Vec3 back;
        permute_axes_vec3(out, -c.code, back);
        expect_vec(back, 1, 2, 3, 0);
    }
    // An unknown code writes nothing, so a caller keeps whatever its output held before.
    Vec3 untouched{9, 9, 9};
    permute_axes_vec3(v, 3, untouched);
    expect_vec(untouched, 9, 9, 9, 0);
}

TEST(Vectors, CoordByAxisAndSnap)
{
    Vec3 v{1, 2, 3};
    EXPECT_EQ(coord_by_axis(v, 0), 1);
    EXPECT_EQ(coord_by_axis(v, 1), 2);
    EXPECT_EQ(coord_by_axis(v, 2), 3);
    // An index that names no axis falls back to x.
    EXPECT_EQ(coord_by_axis(v, 7), 1);
    // The limit is 1e-7 in magnitude and is itself kept: 9.9e-8 becomes 0, -1e-7 stays.
    Vec3 s{9.9e-8, -1e-7, 0.5};
    snap_small_vec3(s);
    expect_vec(s, 0, -1e-7, 0.5, 0);
    EXPECT_EQ(vec3_to_text(Vec3{1, -0.5, 2}), L"1.000000 -0.500000 2.000000");
}

TEST(Matrices, ElementaryQuarterTurnsAreExact)
{
    Mat3 out;
    // In doubles the cosine of M_PI / 2 is about 6e-17, not 0, so the exact comparisons below hold
    // only if such residues are removed. The return value is the determinant.
    double det = rotate_matrix_z(M_PI / 2, identity_matrix, out);
    const double expected[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(out[i], expected[i]) << i;
    EXPECT_EQ(det, 1.0);
    // Turning in place works and four quarter turns give the identity exactly.
    Mat3 m = identity_matrix;
    for (int i = 0; i < 4; ++i) {
        rotate_matrix_x(M_PI / 2, m, m);
        rotate_matrix_y(-M_PI / 2, m, m);
    }
    Mat3 back = identity_matrix;
    for (int i = 0; i < 4; ++i)
        rotate_matrix_y(M_PI / 2, back, back);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(back[i], identity_matrix[i]);
}

TEST(Matrices, ElementaryRotationsMatchAxisRotation)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> ang(-M_PI, M_PI);
    const Vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < 200; ++i) {
        double a = ang(rng);
        Mat3 e[3];
        rotate_matrix_x(a, identity_matrix, e[0]);
        rotate_matrix_y(a, identity_matrix, e[1]);
        rotate_matrix_z(a, identity_matrix, e[2]);
        for (int k = 0; k < 3; ++k) {
            Mat3 r;
            axis_rotation_matrix(axes[k], a, true, r);
            // The tolerance lies just above the 1.745e-5 under which clean_matrix zeroes an entry,
            // so an entry cleaned that way still matches.
            EXPECT_EQ(matrix_differs(e[k], r, 2e-5), 0);
            expect_rotation(e[k], 1e-4);
        }
    }
}

TEST(Matrices, ProductsAreTransposesOfEachOther)
{
    std::mt19937 rng(3);
    for (int i = 0; i < 100; ++i) {
        Mat3 r;
        axis_rotation_matrix(random_vec(rng), 123.0 * i, false, r);
        Vec3 p = random_vec(rng, 100), q, back;
        // The second product uses the transpose, which undoes the first only because the rows of a
        // rotation are orthonormal.
        mat3_mul_vec3(p, r, q);
        mat3t_mul_vec3(q, r, back);
        EXPECT_NEAR(distance_vec3(p, back), 0, 1e-9);
    }
}

TEST(Matrices, RowsAreTheFrameAxes)
{
    // M p gives frame coordinates: each row of M is its own frame's unit axis.
    std::mt19937 rng(9);
    for (int i = 0; i < 50; ++i) {
        Mat3 r;
        axis_rotation_matrix(random_vec(rng), 37.0 * i + 5, false, r);
        for (int k = 0; k < 3; ++k) {
            Vec3 f;
            mat3_mul_vec3(row(r, k), r, f);
            expect_vec(f, k == 0, k == 1, k == 2, 1e-12);
            Vec3 e{double(k == 0), double(k == 1), double(k == 2)}, back;
            mat3t_mul_vec3(e, r, back);
            EXPECT_NEAR(distance_vec3(back, row(r, k)), 0, 1e-12);
        }
    }
}

TEST(Matrices, TurningTheRowsOfAMatrix)
{
    // Turning each row of the identity by R gives R's transpose; out may be the input.
    std::mt19937 rng(13);
    for (int i = 0; i < 50; ++i) {
        Vec3 axis;
        unit_vec3(random_vec(rng), axis);
        const double angle = 7.0 * i - 170;
        Mat3 r, turned = identity_matrix;
        axis_rotation_matrix(axis, angle, false, r);
        rotate_matrix_about_axis(turned, turned, axis, angle);
        // Row a starts as unit axis a, and turning it gives column a of R. Hence element (a, b)
        // here equals element (b, a) of r.
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                EXPECT_NEAR(turned[3 * a + b], r[3 * b + a], 1e-12);
    }
}

TEST(Matrices, BoundedAccessors)
{
    Mat3 m;
    for (int i = 0; i < 9; ++i)
        m[i] = i + 1;
    // Valid indices are 0 to 8; outside them the accessor returns the address of the first
    // element, never one beyond the array.
    EXPECT_EQ(*matrix_element(m, 4), 5);
    EXPECT_EQ(matrix_element(m, 9), &m.m[0]);
    EXPECT_EQ(matrix_element(m, -1), &m.m[0]);
    int32_t ints[10] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    double reals[10] = {0.5, 1, 2, 3, 4, 5, 6, 7, 8, 9.5};
    EXPECT_EQ(*misc_int_at(ints, 9), 19);
    EXPECT_EQ(misc_int_at(ints, 10), &ints[0]);
    EXPECT_EQ(misc_int_at(ints, -1), &ints[0]);
    EXPECT_EQ(*misc_real_at(reals, 9), 9.5);
    EXPECT_EQ(misc_real_at(reals, 10), &reals[0]);
    EXPECT_EQ(misc_real_at(reals, -1), &reals[0]);
}

TEST(Matrices, CleanNormalizeAndCompare)
{
    // Row 0 has length 2, so 1e-6 would scale to 5e-7; the exact 0 expected shows that tiny
    // entries are cleared as well.
    Mat3 m = {{2, 1e-6, 0, 0, 3, 0, 0, 0, 0}};
    normalize_matrix_rows(m);   // the zero row stays zero instead of becoming NaN
    const double expected[9] = {1, 0, 0, 0, 1, 0, 0, 0, 0};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(m[i], expected[i]);
    Mat3 a = identity_matrix, b = identity_matrix;
    b[4] += 0.01;
    EXPECT_EQ(matrix_differs(a, b, 0.02), 0);
    EXPECT_EQ(matrix_differs(a, b, 0.005), 1);
    // The limit is 0.001 * pi / 180 = 1.7453e-5, taken on the magnitude: 1.7e-5 is cleared,
    // -1.75e-5 survives.
    Mat3 c = {{1.7e-5, -1.75e-5, 1, 0, 1, 0, 0, 0, 1}};
    clean_matrix(c);   // below one thousandth of a degree in radians
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[1], -1.75e-5);
    Mat3 zero_axis;
    axis_rotation_matrix(Vec3{}, 30, false, zero_axis);
    EXPECT_EQ(matrix_differs(zero_axis, identity_matrix, 0), 0);
    Mat3 e = identity_matrix;
    // The diagonal is off by -0.3, 0 and +0.3. The signs do not cancel: 0.6 / 3 = 0.2.
    e[0] = 0.7;
    e[8] = 1.3;
    EXPECT_NEAR(matrix_identity_error(e), 0.2, 1e-12);
}

TEST(Matrices, DrillFrameOfVerticalAxes)
{
    Vec3 up{0, 0, 1};
    Mat3 m;
    drl_matrix(m, up);
    const double a[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(m[i], a[i], 1e-12);
    // Row 2 follows the axis and row 1 stays on Y, so row 0 must flip to -X to keep the frame
    // right-handed.
    Vec3 down{0, 0, -5};
    drl_matrix(m, down);
    const double b[9] = {-1, 0, 0, 0, 1, 0, 0, 0, -1};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(m[i], b[i], 1e-12);
    expect_vec(down, 0, 0, -1);   // normalised in place
    // No direction to build a frame on: the identity, never a NaN or a short row.
    for (Vec3 none : {Vec3{}, Vec3{1e-12, 0, 0}, Vec3{0, -3e-10, 1e-10}, Vec3{NAN, 0, 1}}) {
        drl_matrix(m, none);
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(m[i], identity_matrix[i]);
    }
}

TEST(Matrices, DrillFrameOfRandomAxes)
{
    std::mt19937 rng(5);
    // Horizontal, vertical and nearly vertical axes first, where the construction
    // takes its other branches.
    const Vec3 fixed[] = {{1, 0, 0}, {0, -1, 0}, {-1, 1, 0}, {0, 0, 2}, {0, 0, -1},
                          {1e-9, 0, 1}, {0, -1e-9, -1}, {0.3, -0.4, 1e-13}};
    for (int i = 0; i < 2000; ++i) {
        Vec3 axis = i < 8 ? fixed[i] : random_vec(rng, 4.0);
        // A random axis may come out too short to be a fair direction; drl_matrix answers
        // near-zero axes with the identity, which would fail the row 2 check.
        if (length_vec3(axis) < 1e-3)
            continue;
        Vec3 unit;
        unit_vec3(axis, unit);
        Mat3 m;
        drl_matrix(m, axis);
        expect_rotation(m, 1e-9);
        EXPECT_NEAR(distance_vec3(row(m, 2), unit), 0, 1e-12);
        // Element 5 is the z component of row 1. It is 0 for a vertical axis, hence the small
        // allowance below zero.
        EXPECT_GE(m[5], -1e-12);   // row 1 points upward
    }
}

TEST(Matrices, FromHostRows)
{
    // Nine different values make a transposed copy show: element 1 must be 2, not 4.
    host::Matrix33 hm;
    hm.row[0] = {1, 2, 3};
    hm.row[1] = {4, 5, 6};
    hm.row[2] = {7, 8, 9};
    Mat3 m;
    matrix_from_host(m, hm);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(m[i], i + 1);
}
