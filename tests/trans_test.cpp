// Axis-order search: decompositions checked by rebuilding the matrix from the
// reported angles with independent rotations; ranges, tie rules and failures.
#include "engine/kmv_matrix.h"
#include "engine/kmv_trans.h"

#include "geometry_support.h"
#include "test_support.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

// Rotation of `deg` degrees about a main axis ('X', 'Y', 'Z'), built independently.
Mat3 axis_turn(char axis, double deg)
{
    Vec3 a{axis == 'X' ? 1.0 : 0.0, axis == 'Y' ? 1.0 : 0.0, axis == 'Z' ? 1.0 : 0.0};
    Mat3 r;
    axis_rotation_matrix(a, deg, false, r);
    return r;
}

double max_identity_error(const Mat3& m)
{
    double e = 0;
    for (int i = 0; i < 9; ++i)
        e = std::max(e, std::fabs(m[i] - (i % 4 == 0 ? 1.0 : 0.0)));
    return e;
}

// The product of the turns the angles name, applied to m: the identity when they rebuild m.
// Mixed orders: angle 1 turns about X, 2 about Y, 3 about Z; ZYZ / ZXZ: angle 1 is the
// turn of the first letter, 3 of the last. The turn of the last letter acts first.
Mat3 undo(const std::string& order, const double angles[3], const Mat3& m)
{
    if (order == "S")   // spatial: each row turned about the fixed axes
        return mul(m, mul(axis_turn('Z', angles[2]), mul(axis_turn('Y', angles[1]), axis_turn('X', angles[0]))));
    const bool repeated = order[0] == order[2];
    auto angle_of = [&](int pos) { return repeated ? angles[pos] : angles[order[pos] - 'X']; };
    return mul(axis_turn(order[0], angle_of(0)),
               mul(axis_turn(order[1], angle_of(1)), mul(axis_turn(order[2], angle_of(2)), m)));
}

class FindTrans : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        current_setup.trans_flags = 0x1000;
        current_setup.base_matrix = identity_matrix;
        current_setup.plane = identity_matrix;
    }

    int run(const std::wstring& text, const Mat3& in, double angles[3], int k = 0)
    {
        Mat3 m = in;
        return find_trans(angles, m, text, k);
    }
};

} // namespace

TEST_F(FindTrans, FixedKindsLeaveTheMatrixAlone)
{
    struct Case {
        uint32_t flags;
        int result;
        double a2, a3;   // angles 2 and 3 after the call (in: 7, 8)
    } cases[] = {
        {0x8, 4, 7, 8},         {0x8 | 0x40, 4, 0, 8}, {0x1, 2, 7, 8},          {0x2, 3, 7, 8},
        {0x4, 6, 7, 8},         {0x10, 5, 7, 8},       {0x0, 999, 7, 8},        {0x20, 999, 7, 8},
        {0x8000000 | 0x2, 3, 7, 0}, {0x100, 999, 7, 8},
    };
    const Mat3 in = axis_turn('X', 33);
    for (const Case& c : cases) {
        current_setup.trans_flags = c.flags;
        double angles[3] = {6, 7, 8};
        Mat3 m = in;
        EXPECT_EQ(find_trans(angles, m, L"XYZ", 0), c.result) << std::hex << c.flags;
        EXPECT_EQ(angles[0], 6);
        EXPECT_EQ(angles[1], c.a2) << std::hex << c.flags;
        EXPECT_EQ(angles[2], c.a3) << std::hex << c.flags;
        EXPECT_EQ(matrix_differs(m, in, 0), 0);
    }
}

TEST_F(FindTrans, VectorAndPointModesAfterRemapping)
{
    std::mt19937 rng(5);
    for (auto [text, result] : {std::pair{L"VECTORS", 8}, std::pair{L"POINTS", 9}}) {
        double angles[3] = {1, 2, 3};
        EXPECT_EQ(run(text, random_rotation(rng), angles), result);
        EXPECT_EQ(angles[0], 1);
    }
}

TEST_F(FindTrans, EveryOrderRebuildsRandomRotationsFromBothSolutions)
{
    std::mt19937 rng(42);
    const char* orders[] = {"XYZ", "XZY", "YXZ", "ZYX", "ZXY", "ZYZ", "ZXZ", "S"};
    for (const char* order : orders) {
        const std::string o(order);
        if (o == "S")
            current_setup.plane_opts = 0x10;
        const std::wstring text(o.begin(), o.end());
        std::vector<Mat3> inputs = {identity_matrix, axis_turn('X', 90), axis_turn('Y', -90), axis_turn('Z', 180),
                                    mul(axis_turn('Y', 90), axis_turn('Z', 30))};
        for (int i = 0; i < 200; ++i)
            inputs.push_back(random_rotation(rng));
        for (const Mat3& m : inputs) {
            // The engine snaps elements below MATRIX_EPS in its turns, hence the tolerance.
            // The size rule picks the solution with the smaller angles for k = 0 and the
            // other one for k = -5, so both solutions are seen.
            double first[3] = {0, 0, 0}, second[3] = {0, 0, 0};
            ASSERT_EQ(run(text, m, first, 0), 0) << order;
            ASSERT_EQ(run(text, m, second, -5), 0) << order;
            EXPECT_LT(max_identity_error(undo(o, first, m)), MATRIX_EPS) << order;
            EXPECT_LT(max_identity_error(undo(o, second, m)), MATRIX_EPS) << order;
        }
    }
    EXPECT_EQ(g.matrix_problems, 0);
}

TEST_F(FindTrans, IdentityGivesZeroAngles)
{
    double angles[3] = {5, 6, 7};
    EXPECT_EQ(run(L"XYZ", identity_matrix, angles), 0);
    EXPECT_EQ(angles[0], 0);
    EXPECT_EQ(angles[1], 0);
    EXPECT_EQ(angles[2], 0);
}

TEST_F(FindTrans, RangeDecidesBeforeTheTieRule)
{
    // XZY: angle 2 is the first turn, 170 degrees in solution 1 and -10 in solution 2;
    // in [-30, 30] the first becomes -190 and is out of range.
    current_setup.planetranslimits_min[1] = -30;
    current_setup.planetranslimits_max[1] = 30;
    const Mat3 m = axis_turn('Y', -170);
    for (int k : {0, -5, -10, 1, -2, 12}) {
        double angles[3] = {0, 0, 0};
        ASSERT_EQ(run(L"XZY", m, angles, k), 0);
        EXPECT_NEAR(angles[1], -10, 1e-9) << k;
        EXPECT_LT(max_identity_error(undo("XZY", angles, m)), 1e-9);
    }
    EXPECT_EQ(g.plane_limits, 0);
    const std::string log = log_text();
    EXPECT_NE(log.find("[-30:30]"), std::string::npos);
    EXPECT_NE(log.find("b1=170,b2=-10"), std::string::npos);
    EXPECT_NE(log.find("b1=-190,b2=-10"), std::string::npos);
}

TEST_F(FindTrans, BothOutOfRangeCountsAPlaneLimit)
{
    current_setup.planetranslimits_min[0] = 50;
    current_setup.planetranslimits_max[0] = 60;
    double angles[3] = {0, 0, 0};
    EXPECT_EQ(run(L"XYZ", axis_turn('X', 20), angles), 0);
    EXPECT_EQ(g.plane_limits, 1);
}

TEST_F(FindTrans, HugeAndInfiniteRangesEnd)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double ranges[][2] = {{1e300, 1e301}, {inf, inf}, {-inf, -1e300}, {-inf, inf}, {-1e300, 1e300}};
    for (const auto& r : ranges) {
        current_setup.planetranslimits_min[1] = r[0];
        current_setup.planetranslimits_max[1] = r[1];
        double angles[3] = {0, 0, 0};
        EXPECT_EQ(run(L"ZYX", axis_turn('Y', 40), angles), 0);
    }
}

TEST_F(FindTrans, TieRules)
{
    // m = Rx(20): solution 1 is (-20, 0, 0), solution 2 (160, 180, 180).
    const Mat3 m = axis_turn('X', 20);
    struct Case {
        int k, preference;
        double e;         // angle 1 on entry
        double rotate_z;  // rotate axis along Z (1) or X (0)
        double angle1;    // angle 1 chosen
    } cases[] = {
        {0, 0, 0, 1, -20},     {-5, 0, 0, 1, 160},  {-10, 0, 0, 1, -20},  {1, 0, 0, 1, 160},
        {-1, 0, 0, 1, -20},    {11, 1, 0, 1, 160},  {11, -1, 0, 1, -20},  {11, 0, 0, 1, -20},
        {12, 1, 0, 1, -20},    {21, 0, 5, 1, 160},  {21, 0, -5, 1, -20},  {31, 0, 160, 1, 160},
        {31, 0, 0, 1, -20},    {31, 0, 180.05, 1, 160}, {31, 0, 180.05, 0, 160}, {5, 0, 0, 1, -20},
    };
    for (const Case& c : cases) {
        g.tilt_preference = c.preference;
        current_setup.direction[1] = c.rotate_z ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
        double angles[3] = {c.e, 0, 0};
        ASSERT_EQ(run(L"XYZ", m, angles, c.k), 0);
        EXPECT_NEAR(angles[0], c.angle1, 1e-9) << "k=" << c.k << " e=" << c.e;
    }
}

TEST_F(FindTrans, SignRuleOnEqualCounts)
{
    double angles[3] = {0, 0, 0};
    ASSERT_EQ(run(L"XYZ", axis_turn('X', -20), angles, 1), 0);
    EXPECT_NEAR(angles[0], 20, 1e-9);
    ASSERT_EQ(run(L"XYZ", axis_turn('X', 20), angles, 1), 0);
    EXPECT_NEAR(angles[0], 160, 1e-9);
}

TEST_F(FindTrans, UnavailableAndShortTextsAreNotDecomposed)
{
    struct Case {
        const wchar_t* text;
        const char* note;   // second log line, or none
    } cases[] = {{L"YZX", "Not Av.   YZX"}, {L"YXA", "Not Av.   YXNot"}, {L"Y", "Not Av.   YZX"},
                 {L"", nullptr},         {L"XY", nullptr},             {L"ABC", nullptr}};
    for (const Case& c : cases) {
        log_reset();
        std::filesystem::remove_all(dir_ / "KMV");
        double angles[3] = {1, 2, 3};
        EXPECT_EQ(run(c.text, axis_turn('Z', 40), angles), 0);
        EXPECT_EQ(angles[0], 0);
        EXPECT_EQ(angles[1], 0);
        const std::string log = log_text();
        if (c.note) {
            EXPECT_NE(log.find("-----------------------------  Y"), std::string::npos);
            EXPECT_NE(log.find(c.note), std::string::npos);
        }
    }
}

TEST_F(FindTrans, FailedCheckIsLoggedAndCounted)
{
    // A scaled rotation cannot be rebuilt: the chosen solution's check fails.
    Mat3 m = axis_turn('X', -20);
    for (double& e : m.m)
        e *= 2;
    double angles[3] = {0, 0, 0};
    EXPECT_EQ(run(L"XYZ", m, angles, 0), -1);
    EXPECT_NEAR(angles[0], 20, 1e-9);
    EXPECT_EQ(g.matrix_problems, 1);
    const std::string log = log_text();
    EXPECT_NE(log.find("XYZ  1. (0,20,0) Determinant:"), std::string::npos);
    EXPECT_NE(log.find("BaseMatrix"), std::string::npos);
    EXPECT_NE(log.find("    ( 2.000000000, 0.000000000, 0.000000000)"), std::string::npos);
}

TEST_F(FindTrans, ForcedXRowAndPlaneMapping)
{
    // 0x80: the X row is turned into the XZ plane before the search.
    current_setup.trans_flags = 0x80;
    Mat3 m = mul(axis_turn('Z', 30), axis_turn('X', 15));
    double angles[3] = {0, 0, 0};
    EXPECT_EQ(find_trans(angles, m, L"XYZ", 0), 0);
    EXPECT_EQ(m[1], 0);
    EXPECT_NEAR(angles[2], 0, 1e-9);
    EXPECT_NE(log_text().find("Input matrix modified"), std::string::npos);

    // Bit 29 takes every row through the plane (m' = m transpose(plane)): the plane itself maps to the identity.
    current_setup.trans_flags = 0x1000 | 0x20000000;
    current_setup.plane = axis_turn('Y', 25);
    m = current_setup.plane;
    EXPECT_EQ(find_trans(angles, m, L"XYZ", 0), 0);
    for (double a : angles)
        EXPECT_NEAR(a, 0, 1e-9);
}

TEST_F(FindTrans, SpatialFormAboutTheBaseAxes)
{
    // Bit 26: the turns are about the base matrix's columns. Turning m's rows back
    // by the reported angles (Z first) leaves rows that are those axes.
    std::mt19937 rng(17);
    current_setup.plane_opts = 0x10;
    current_setup.trans_flags = 0x1000 | 0x4000000;
    for (int i = 0; i < 5; ++i) {
        const Mat3 base = random_rotation(rng);
        current_setup.base_matrix = base;
        const Vec3 axis[3] = {{base[0], base[3], base[6]}, {base[1], base[4], base[7]}, {base[2], base[5], base[8]}};
        for (int j = 0; j < 40; ++j) {
            const Mat3 m = random_rotation(rng);
            for (int k : {0, -5}) {   // both solutions
                double angles[3] = {0, 0, 0};
                ASSERT_EQ(run(L"S", m, angles, k), 0);
                // Rows turned about an axis: each row r becomes R r, that is m transpose(R).
                Mat3 back = m;
                for (int a = 2; a >= 0; --a) {
                    Mat3 r, t;
                    axis_rotation_matrix(axis[a], -angles[a], false, r);
                    for (int x = 0; x < 3; ++x)
                        for (int y = 0; y < 3; ++y)
                            t[3 * x + y] = r[3 * y] * back[3 * x] + r[3 * y + 1] * back[3 * x + 1] +
                                           r[3 * y + 2] * back[3 * x + 2];
                    back = t;
                }
                for (int a = 0; a < 3; ++a) {
                    EXPECT_NEAR(back[3 * a], axis[a].x, 1e-5);
                    EXPECT_NEAR(back[3 * a + 1], axis[a].y, 1e-5);
                    EXPECT_NEAR(back[3 * a + 2], axis[a].z, 1e-5);
                }
            }
        }
    }
    EXPECT_EQ(g.matrix_problems, 0);
}

// The sign rules at their boundaries: a candidate of exactly 0 counts as not
// positive (k > 0) and as not negative (k < 0). ZYZ of Rz(180) Ry(45) gives the
// solutions (0, -45, 180) and (180, 45, 0), whose equal sums would choose the
// second; XYZ of Rx(20) gives (-20, 0, 0) and (160, 180, 180), whose sums would
// choose the first. A range of [-360, 0] turns a candidate of 180 into -180.
TEST_F(FindTrans, SignRulesTakeZeroAsNeitherSign)
{
    const Mat3 zyz = mul(axis_turn('Z', 180), axis_turn('Y', 45)), xyz = axis_turn('X', 20);
    struct Case {
        const char* order;
        int k, ranged;   // the angle (0-2) that gets the range [-360, 0], -1 none
        double want[3];
    } cases[] = {
        {"ZYZ", 3, -1, {0, -45, 180}},     // 180 > 0 and 0 <= 0: the first
        {"ZYZ", -3, -1, {180, 45, 0}},     // no rule: the equal sums take the second
        {"ZYZ", -3, 2, {0, -45, -180}},    // -180 < 0 and 0 >= 0: the first
        {"ZYZ", 3, 2, {180, 45, 0}},       // 0 <= 0 but -180 is not > 0: no rule, the second
        {"XYZ", 2, -1, {160, 180, 180}},   // 180 > 0 and 0 <= 0: the second
        {"XYZ", -2, 1, {160, -180, 180}},  // -180 < 0 and 0 >= 0: the second
        {"XYZ", -2, -1, {-20, 0, 0}},      // no rule: the smaller sum, the first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.order << " k=" << c.k << " range on angle " << c.ranged + 1);
        for (int i = 0; i < 3; ++i) {
            current_setup.planetranslimits_min[i] = i == c.ranged ? -360 : 0;
            current_setup.planetranslimits_max[i] = 0;
        }
        const Mat3& m = c.order[0] == 'Z' ? zyz : xyz;
        double angles[3] = {0, 0, 0};
        ASSERT_EQ(run(std::wstring(c.order, c.order + 3), m, angles, c.k), 0);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(angles[i], c.want[i], 1e-9) << i;
        EXPECT_LT(max_identity_error(undo(c.order, angles, m)), 1e-9);
    }
}

// A range two turns away from a candidate takes it there: whole turns, as many as
// it needs, in both directions; neither solution counts as out of range.
TEST_F(FindTrans, RangesTurnsAwayTakeTheCandidatesThere)
{
    const Mat3 m = mul(axis_turn('Z', 180), axis_turn('Y', 45));   // angle 2: -45 or 45
    struct Case {
        double lo, hi;
        double first, second;   // angle 2 of each solution, brought into range
        double chosen;          // k = -5: the second when its sum of sizes is larger
    } cases[] = {
        {700, 1080, 1035, 765, 1035},
        {-1080, -700, -765, -1035, -1035},
        {1000, 1400, 1035, 1125, 1125},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "[" << c.lo << ", " << c.hi << "]");
        current_setup.planetranslimits_min[1] = c.lo;
        current_setup.planetranslimits_max[1] = c.hi;
        g.plane_limits = 0;
        const size_t before = log_text().size();
        double angles[3] = {0, 0, 0};
        ASSERT_EQ(run(L"ZYZ", m, angles, -5), 0);
        EXPECT_NEAR(angles[1], c.chosen, 1e-9);
        EXPECT_EQ(g.plane_limits, 0);
        EXPECT_NE(log_text().find(fmt::format("b1={:g},b2={:g}", c.first, c.second), before), std::string::npos)
            << log_text().substr(before);
        EXPECT_LT(max_identity_error(undo("ZYZ", angles, m)), 1e-9);
    }
}
