// Aggregate heads: head alignment, tool frames and axis tests.
#include "engine/kmv_angles.h"
#include "engine/kmv_matrix.h"

#include "geometry_support.h"
#include "machine_support.h"
#include "test_support.h"

#include <cmath>
#include <random>

namespace {

Vec3 random_unit(std::mt19937& rng)
{
    std::normal_distribution<double> d;
    Vec3 v{d(rng), d(rng), d(rng)};
    normalize_vec3(v);
    return v;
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

namespace {

// A/C head-table with the head along the spindle (no alignment turn).
class AggregateHead : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        build(ac_head_table());   // tilt about X in [-110, 110], rotate about Z
        current_setup.aggr_dir = {0, 0, -1};
        sync_setup();
    }

    // The working-range bits of a frame's tool row (tool row 2, side row 0).
    static uint32_t out_bits(const Mat3& f)
    {
        AngleSolution a;
        Vec3 tool = row(f, 2);
        return solve_angles(a, tool, row(f, 0), 1) & 0x30;
    }
};

} // namespace

TEST_F(AggregateHead, ReachablePlaneNeedsNoSearch)
{
    // A horizontal head (along X): the tool row of the aligned plane is Y, tilt -90.
    current_setup.aggr_dir = {1, 0, 0};
    NciBlock b;
    b.plane_matrix = identity_matrix;
    b.aggr_axis = {1, 0, 0};
    g.side_check = 0;
    calc_aggr_matrix(b);
    Mat3 aligned = identity_matrix;
    align_matrix_to_vector(current_setup.aggr_dir, aligned);
    clean_matrix(aligned);
    expect_mat(b.aggr_matrix, aligned, 0);
    EXPECT_EQ(row(b.aggr_matrix, 2).y, 1);
    EXPECT_EQ(g.side_check, 0);   // the check is on only while the head is aligned
    EXPECT_EQ(log_text(), "");
}

TEST_F(AggregateHead, OutOfRangePlaneTurnsAboutTheAggregateAxis)
{
    // The plane needs a tilt of 150 degrees (out of range); the frame about X is
    // reached where its side row matches the machine's X row: at 90 degrees first.
    NciBlock b;
    b.plane_matrix = rows({1, 0, 0}, {0, -std::sqrt(0.75), 0.5}, {0, -0.5, -std::sqrt(0.75)});
    ASSERT_EQ(out_bits(b.plane_matrix), 0x30u);
    b.aggr_axis = {1, 0, 0};
    g.force_solution = 1;
    calc_aggr_matrix(b);
    expect_mat(b.aggr_matrix, rows({0, 1, 0}, {0, 0, 1}, {1, 0, 0}), 1e-12);
    EXPECT_EQ(g.side_check, 0);
    EXPECT_EQ(g.force_solution, 1);
    g.force_solution = 0;
    EXPECT_EQ(out_bits(b.aggr_matrix), 0u);
    EXPECT_TRUE(host_.calls.empty());
}

TEST_F(AggregateHead, MatchBetweenWholeDegreesIsFoundInTenths)
{
    // The machine's X row turned 0.5 degree about the spindle moves the side match
    // from 90 to 90.5 degrees; closing in on it at 90, the search tries the tenths.
    Machine m = ac_head_table();
    const double half = 0.5 * 3.14159265358979323846 / 180;
    m.base0 = {std::cos(half), std::sin(half), 0};
    build(m);
    current_setup.aggr_dir = {0, 0, -1};
    sync_setup();
    NciBlock b;
    b.plane_matrix = rows({1, 0, 0}, {0, -std::sqrt(0.75), 0.5}, {0, -0.5, -std::sqrt(0.75)});
    b.aggr_axis = {1, 0, 0};
    calc_aggr_matrix(b);
    const double a = 90.5 * 3.14159265358979323846 / 180;
    expect_mat(b.aggr_matrix, rows({0, std::sin(a), -std::cos(a)}, {0, std::cos(a), std::sin(a)}, {1, 0, 0}),
               1e-12);
    EXPECT_TRUE(host_.calls.empty());
}

TEST_F(AggregateHead, NoReachableTurnLeavesTheStartFrameAndSaysSo)
{
    set_limit(current_setup, 0, -10, 10, 0, 0, 0, 0);
    sync_setup();
    NciBlock b;
    b.plane_matrix = rows({1, 0, 0}, {0, -std::sqrt(0.75), 0.5}, {0, -0.5, -std::sqrt(0.75)});
    b.aggr_axis = {2, 0, 0};   // any length
    host_.box_answers.push_back(host::IDOK);
    calc_aggr_matrix(b);
    // Start frame: Z along the axis, reached from Z by the shortest turn (about Y).
    expect_mat(b.aggr_matrix, rows({0, 0, -1}, {0, 1, 0}, {1, 0, 0}), 1e-12);
    EXPECT_NE(log_text().find("Aggr_Angle_Not_Possible 2 0 0"), std::string::npos);
    ASSERT_EQ(host_.count("message_box"), 1);
    EXPECT_NE(host_.calls.back().text.find(L"Not possible to align aggregate head"), std::wstring::npos);
    EXPECT_TRUE(host_.unexpected.empty());
}

TEST_F(AggregateHead, SearchTakesTheTurnLeastAlongTheReference)
{
    // Without the side check every reachable turn is a candidate; the chosen
    // frame's tool row has the smallest component along the reference of all
    // whole-degree turns of the start frame.
    current_setup.aggr_dir = unit({1, 0, -1});
    g.side_check = 0;
    std::mt19937 rng(13);
    for (int i = 0; i < 5; ++i) {
        const Vec3 axis = random_unit(rng);
        g.ref_direction = random_unit(rng);
        Mat3 start;
        find_aggr_transformation(axis, start);   // every turn reachable: the best one
        expect_rotation(start, 1e-9);
        Mat3 f;
        double best = 2;
        // The chosen frame turned back and forth about the axis covers every whole degree.
        for (int k = 0; k < 360; ++k) {
            rotate_matrix_about_axis(f, start, axis, k);
            best = std::min(best, dot_vec3(row(f, 2), g.ref_direction));
        }
        EXPECT_NEAR(dot_vec3(row(start, 2), g.ref_direction), best, 1e-9);
    }
}

TEST_F(AggregateHead, EqualKeysKeepTheSmallestTurn)
{
    // A zero reference makes every key 0: the first reachable turn, 0, wins.
    g.side_check = 0;
    g.ref_direction = {};
    current_setup.aggr_dir = unit({1, 0, -1});
    Mat3 f;
    find_aggr_transformation({0, 0, 1}, f);
    Mat3 start = identity_matrix;
    align_matrix_to_vector(current_setup.aggr_dir, start);
    clean_matrix(start);
    expect_mat(f, start, 0);
}

TEST_F(AggregateHead, AxisOppositeTheBaseZStillGivesAFrame)
{
    g.side_check = 0;
    g.ref_direction = {0, 0, 1};
    for (const Vec3& axis : {Vec3{0, 0, -1}, Vec3{1e-12, 0, -1}}) {
        Mat3 f;
        find_aggr_transformation(axis, f);
        expect_rotation(f, 1e-9);
    }
}

TEST_F(AggregateHead, SideMatchDecidesWhichSolutionTheHeadTakes)
{
    // Tool (0, -0.5, 0.866) is tilt 30 at rotate 0 or tilt -30 at rotate 180; with
    // the tilt in [-10, 110] only the first is in range.
    set_limit(current_setup, 0, -10, 110, 0, 0, 0, 0);
    sync_setup();
    const double c = std::sqrt(0.75);

    // The plane's X row is the machine's X at (30, 0): that pose is reachable, so
    // the aligned plane stands without a search.
    NciBlock b;
    b.plane_matrix = rows({1, 0, 0}, {0, c, 0.5}, {0, -0.5, c});
    b.aggr_axis = {1, 0, 0};
    calc_aggr_matrix(b);
    expect_mat(b.aggr_matrix, b.plane_matrix, 1e-12);

    // Here the X row is the machine's X only at tilt -30 (out of range) for every
    // turn about the rotate axis: no turn is reachable with that side.
    current_setup.aggr_dir = {0, 0.5, -c};
    sync_setup();
    g.side_check = 1;
    host_.box_answers.push_back(host::IDOK);
    Mat3 f;
    find_aggr_transformation({0, 0, 1}, f);
    expect_mat(f, rows({1, 0, 0}, {0, c, -0.5}, {0, 0.5, c}), 1e-12);
    EXPECT_NE(log_text().find("Aggr_Angle_Not_Possible 0 0 1"), std::string::npos);
    EXPECT_EQ(host_.count("message_box"), 1);
}

TEST_F(AggregateHead, WithoutTheSideCheckTheSearchKeepsToWholeDegrees)
{
    // The tenths close in on a side match; with no side measured the reachable
    // turn least along the reference is a whole degree from the start frame.
    const Vec3 axis = unit({0, 1, 1});
    current_setup.aggr_dir = unit({1, 0, -1});
    g.side_check = 0;
    g.ref_direction = {};
    sync_setup();
    Mat3 start;
    find_aggr_transformation(axis, start);   // every turn reachable, every key 0: the start frame

    set_limit(current_setup, 0, -40, 40, 0, 0, 0, 0);
    sync_setup();
    g.ref_direction = {0, 0, 1};
    Mat3 f;
    find_aggr_transformation(axis, f);
    int whole = -1;
    for (int k = 0; k < 360 && whole < 0; ++k) {
        Mat3 t;
        rotate_matrix_about_axis(t, start, axis, k);
        if (!matrix_differs(t, f, 1e-9))
            whole = k;
    }
    EXPECT_GT(whole, 0);
    EXPECT_EQ(g.side_check, 0);
}
