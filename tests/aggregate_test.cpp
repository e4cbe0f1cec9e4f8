// Aggregate heads: head alignment, tool frames and axis tests.
#include "engine/kmv_matrix.h"

#include "test_support.h"

#include <cmath>
#include <random>

namespace {

Vec3 row(const Mat3& m, int r) { return {m[3 * r], m[3 * r + 1], m[3 * r + 2]}; }

void expect_rotation(const Mat3& m, double eps = 1e-9)
{
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(length_vec3(row(m, i)), 1.0, eps);
        for (int j = i + 1; j < 3; ++j)
            EXPECT_NEAR(dot_vec3(row(m, i), row(m, j)), 0.0, eps);
    }
    EXPECT_NEAR(matrix_det(m), 1.0, eps);
}

Vec3 random_unit(std::mt19937& rng)
{
    std::normal_distribution<double> d;
    Vec3 v{d(rng), d(rng), d(rng)};
    normalize_vec3(v);
    return v;
}

// Rows of a Z turn, turned again about Y and X: a rotation.
Mat3 random_rotation(std::mt19937& rng)
{
    std::uniform_real_distribution<double> d(-180, 180);
    Mat3 a, b, m;
    axis_rotation_matrix({0, 0, 1}, d(rng), false, a);
    rotate_matrix_about_axis(b, a, Vec3{0, 1, 0}, d(rng));
    rotate_matrix_about_axis(m, b, Vec3{1, 0, 0}, d(rng));
    return m;
}

using AggregateTest = EngineTest;

} // namespace

TEST_F(AggregateTest, AlignedFrameCarriesTheHeadDirection)
{
    // The aligned frame maps the frame's own -Z onto the head direction:
    // F (-row 2 of m) = v, for any starting frame m.
    std::mt19937 rng(7);
    for (int i = 0; i < 100; ++i) {
        const Mat3 m = random_rotation(rng);
        const Vec3 v = random_unit(rng);
        Mat3 f = m;
        align_matrix_to_vector(v, f);
        expect_rotation(f);
        Vec3 down = row(m, 2), image;
        scale_vec3(-1, down, down);
        mat3_mul_vec3(down, f, image);
        EXPECT_NEAR(image.x, v.x, 1e-9);
        EXPECT_NEAR(image.y, v.y, 1e-9);
        EXPECT_NEAR(image.z, v.z, 1e-9);
    }
}

TEST_F(AggregateTest, ToolFrameIsARotationEvenAlongTheReference)
{
    current_setup.aggr_dir = {0, 0, -1};   // a head along the spindle turns nothing
    g.ref_direction = {0, 0, 1};
    std::mt19937 rng(11);
    std::vector<Vec3> tools = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}};
    for (int i = 0; i < 50; ++i)
        tools.push_back(random_unit(rng));
    for (const Vec3& v : tools) {
        Mat3 f;
        tool_frame_matrix(v, f);
        expect_rotation(f, 1e-4);
        EXPECT_NEAR(f[6], std::fabs(v.x) < MATRIX_EPS ? 0 : v.x, 1e-12);
        EXPECT_NEAR(f[8], std::fabs(v.z) < MATRIX_EPS ? 0 : v.z, 1e-12);
    }
}

TEST(AxisAligned, Modes)
{
    struct Case {
        int mode;
        Vec3 dir, v;
        int result;
    } cases[] = {
        {1, {}, {0, 0, 1}, 1},          {1, {}, {0, -1, 0}, 1},          {1, {}, {0.6, 0.8, 0}, 0},
        {1, {}, {0.99999995, 0, 0}, 1}, {0, {0, 0, 1}, {0, 0, -1}, 1},    {0, {0, 0, 1}, {1, 0, 0}, 1},
        {0, {0, 0, 1}, {0.6, 0, 0.8}, 0}, {0, {0, 0, 1}, {1, 0, 5e-7}, 1}, {0, {0, 0, 1}, {1, 0, 2e-6}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_axis_aligned(c.mode, c.dir, c.v), c.result) << c.mode << " " << c.v.x << " " << c.v.z;
}

TEST_F(AggregateTest, SecondSolutionRules)
{
    // r, r', t, t' pairs: P (r <= 0, r' > 0), Q (r >= 0, r' < 0), T (t <= 0, t' > 0), U (t >= 0, t' < 0).
    struct Case {
        double k;
        int preference;
        double block_tilt;
        double r, r2, t, t2;
        bool second;
    } cases[] = {
        {-2, 0, 0, 1, 1, 0.5, -0.5, true},   {-2, 0, 0, 1, 1, -0.5, 0.5, false},
        {-1, 0, 0, 0.5, -0.5, 1, 1, true},   {1, 0, 0, -0.5, 0.5, 1, 1, true},
        {1, 0, 0, 0.5, -0.5, 1, 1, false},   {2, 0, 0, 1, 1, -0.5, 0.5, true},
        {10, 0, 5, -0.5, 0.5, 1, 1, true},   {21, 0, -5, 0.5, -0.5, 1, 1, true},
        {23, 0, 0, -0.5, 0.5, 1, 1, false},  {11, 1, 0, -0.5, 0.5, 1, 1, true},
        {11, -1, 0, 0.5, -0.5, 1, 1, true},  {11, 0, 0, -0.5, 0.5, 1, 1, false},
        {12, 1, 0, 1, 1, -0.5, 0.5, true},   {12, -1, 0, 1, 1, 0.5, -0.5, true},
        {22, 0, 3, 1, 1, -0.5, 0.5, true},   {22, 0, -3, 1, 1, 0.5, -0.5, true},
        {3, 0, 0, -0.5, 0.5, -0.5, 0.5, false}, {24, 0, 1, -0.5, 0.5, -0.5, 0.5, false},
        {1.9, 0, 0, -0.5, 0.5, 1, 1, true},  {1e300, 0, 0, -0.5, 0.5, 1, 1, false},
        {std::nan(""), 0, 0, -0.5, 0.5, 1, 1, false},
    };
    for (const Case& c : cases) {
        current_setup.planetrans_value = c.k;
        g.force_solution = c.preference;
        EXPECT_EQ(use_second_solution(c.r, c.r2, c.t, c.t2, c.block_tilt), c.second) << "k=" << c.k;
    }
}
