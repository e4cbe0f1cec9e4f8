// Tool-vector angle solution: every solution is checked by rebuilding the tool
// vector from its angles; limits, singular positions and the choice between the
// two solutions by tables of cases.
#include "engine/kmv_angles.h"
#include "engine/kmv_coor.h"

#include "machine_support.h"
#include "test_support.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

// Counts every allocation of the test program, so a test can show that a code
// path allocates nothing.
namespace {
std::atomic<long> g_allocations{0};
}

// The replacements pair malloc with free; the compiler cannot see that they match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n)
{
    ++g_allocations;
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
// The nothrow form too (std::stable_sort's buffer), or a sanitizer's own would meet our free.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    ++g_allocations;
    return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

constexpr double REBUILD_TOL = 1e-9;

double distance(const Vec3& a, const Vec3& b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

Vec3 rebuild(double tilt, double rotate)
{
    Vec3 v;
    tool_vector_from_angles(v, tilt, rotate, 0);
    return v;
}

// Evenly spread unit vectors (Fibonacci sphere).
std::vector<Vec3> sphere(int n)
{
    std::vector<Vec3> out;
    const double golden = 3.14159265358979323846 * (3 - std::sqrt(5.0));
    for (int i = 0; i < n; ++i) {
        const double z = 1 - 2 * (i + 0.5) / n, r = std::sqrt(1 - z * z);
        out.push_back({r * std::cos(golden * i), r * std::sin(golden * i), z});
    }
    return out;
}

// Range of t . r over every tilt, sampled: a vector is reachable when its dot
// with the rotate axis lies inside.
void reach_range(const SetupRecord& s, double& lo, double& hi)
{
    lo = 2, hi = -2;
    for (int i = 0; i < 36000; ++i) {
        const double d = dot3(turned(s.tool0, s.direction[0], i * 0.01), s.direction[1]);
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
}

bool same_angle(double a, double b) { return std::fabs(std::remainder(a - b, 360.0)) < 1e-7; }

class Angles : public EngineTest {};

} // namespace

// ---------------------------------------------------------------------------
// Support functions
// ---------------------------------------------------------------------------

TEST_F(Angles, AngleNearTakesOneStepForAnyFiniteAngle)
{
    struct Case { double ref, a, want; } cases[] = {
        {0, 719, -1},    {0, -181, 179},  {0, 180, 180},   {0, -180, 180}, {90, -250, 110},
        {10, 10, 10},    {0, 1e12 + 30, std::remainder(1e12 + 30, 360.0)}, {-720, 45, -675},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(angle_near(c.ref, c.a), c.want, 1e-6) << c.ref << " " << c.a;
    // Within half a turn of the reference an angle comes back bit for bit.
    for (const auto& [ref, a] : {std::pair{0.0, -179.99999999999997}, std::pair{0.0, 180.0}, std::pair{0.0, -0.0},
                                 std::pair{359.9, 200.00000000000003}, std::pair{-1e-300, 0.1}}) {
        const double got = angle_near(ref, a);
        EXPECT_EQ(std::memcmp(&got, &a, sizeof a), 0) << ref << " " << a << " " << got;
    }
    EXPECT_TRUE(std::isnan(angle_near(0, NAN)));
    EXPECT_TRUE(std::isinf(angle_near(0, INFINITY)));
    EXPECT_DOUBLE_EQ(angle_distance(350, 10), 20);
}

TEST_F(Angles, ClampedArcFunctionsNeverGiveNaN)
{
    EXPECT_EQ(acos_deg(1 + 1e-12), 0);
    EXPECT_EQ(acos_deg(-1 - 1e-12), 180);
    EXPECT_EQ(asin_deg(1 + 1e-12), 90);
    EXPECT_EQ(asin_deg(-1 - 1e-12), -90);
    EXPECT_NEAR(acos_deg(0.5), 60, 1e-12);
    EXPECT_NEAR(asin_deg(0.5), 30, 1e-12);
}

TEST_F(Angles, RoundingToTheAxisStep)
{
    double v = 12.3456;
    EXPECT_NEAR(round_step_in_place(v, 0.001), 0.0004, 1e-12);
    EXPECT_NEAR(v, 12.346, 1e-12);
    v = -2.5;
    round_step_in_place(v, 1);
    EXPECT_EQ(v, -3);   // halves away from zero
    v = 5e-8;
    EXPECT_EQ(round_step_in_place(v, 0), 0);   // no step: only the snap to 0
    EXPECT_EQ(v, 0);
    v = 7.25;
    EXPECT_EQ(round_step_in_place(v, 0), 0);
    EXPECT_EQ(v, 7.25);
    EXPECT_EQ(round_to_step(44.6, 5), 45);
}

// ---------------------------------------------------------------------------
// Rebuilding the tool vector from every solution
// ---------------------------------------------------------------------------

// Vectors spread over the sphere: each reachable one gives two solutions that
// both rebuild it; each unreachable one is flagged.
TEST_F(Angles, BothSolutionsRebuildEveryReachableVector)
{
    for (Machine m : {ac_head_table(), bc_table_table(), head_head_horizontal(), nutating_45(), oblique()}) {
        m.tilt.min = m.tilt.max = 0;   // no limit: only reachability decides
        const SetupRecord& s = build(m);
        double lo = 0, hi = 0;
        reach_range(s, lo, hi);
        int reachable = 0, unreachable = 0;
        for (Vec3 t : sphere(2000)) {
            const Vec3 in = t;
            AngleSolution sol;
            const uint32_t mask = solve_angles(sol, t, Vec3{}, 0);
            const double d = dot3(in, s.direction[1]);
            if (d > lo + 1e-4 && d < hi - 1e-4) {
                ++reachable;
                ASSERT_EQ(mask & 0x3330, 0u) << m.name << " " << vec3_to_text(in).c_str();
                if (mask & ANGLE_SINGULAR)
                    continue;
                for (int k = 0; k < 2; ++k)
                    ASSERT_LT(distance(rebuild(sol.tilt[k], sol.rotate[k]), in), REBUILD_TOL)
                        << m.name << " solution " << k + 1;
            } else if (d < lo - 1e-4 || d > hi + 1e-4) {
                ++unreachable;
                EXPECT_TRUE(mask == ANGLE_NO_SOLUTION || (mask & 0x30) == 0x30) << m.name;
            }
        }
        EXPECT_GT(reachable, 500) << m.name;
        if (m.name == "45 degree nutating head") {
            EXPECT_GT(unreachable, 500);   // the lower hemisphere
        }
    }
}

// Positions within the limits: the solver gives back the angles that made the vector.
TEST_F(Angles, TheAnglesThatMadeAVectorAreOneOfItsSolutions)
{
    std::mt19937 rng(7);
    for (const Machine& m : {ac_head_table(), bc_table_table(), oblique()}) {
        build(m);
        const double lo = m.tilt.min < m.tilt.max ? m.tilt.min : -179, hi = m.tilt.min < m.tilt.max ? m.tilt.max : 179;
        std::uniform_real_distribution<double> tilt(lo, hi), rot(-180, 180);
        for (int i = 0; i < 500; ++i) {
            const double t0 = tilt(rng), r0 = rot(rng);
            if (std::fabs(t0) < 0.5)
                continue;   // near the singular tilt the rotate is free
            Vec3 t = rebuild(t0, r0);
            AngleSolution sol;
            const uint32_t mask = solve_angles(sol, t, Vec3{}, 0);
            ASSERT_EQ(mask & 0x3330, 0u) << m.name;
            const bool first = same_angle(sol.tilt[0], t0) && same_angle(sol.rotate[0], r0);
            const bool second = same_angle(sol.tilt[1], t0) && same_angle(sol.rotate[1], r0);
            ASSERT_TRUE(first || second) << m.name << " " << t0 << "," << r0 << " -> " << sol.tilt[0] << ","
                                         << sol.rotate[0] << " / " << sol.tilt[1] << "," << sol.rotate[1];
        }
    }
}

TEST_F(Angles, TiltOnlyReachesItsCircleAndNothingElse)
{
    build(tilt_only());
    for (double t0 = -100; t0 <= 100; t0 += 7.5) {
        Vec3 t = rebuild(t0, 0);
        const Vec3 in = t;
        AngleSolution sol;
        EXPECT_EQ(solve_angles(sol, t, Vec3{}, 0), 0u) << t0;
        EXPECT_NEAR(sol.tilt[0], t0, 1e-9);
        EXPECT_EQ(sol.tilt[1], sol.tilt[0]);
        EXPECT_EQ(sol.rotate[0], 0);
        EXPECT_LT(distance(rebuild(sol.tilt[0], 0), in), REBUILD_TOL);
    }
    Vec3 off = unit(vec(0.1, 0.5, 0.8));
    AngleSolution sol;
    EXPECT_EQ(solve_angles(sol, off, Vec3{}, 0), ANGLE_NO_SOLUTION);
    Vec3 beyond = rebuild(150, 0);   // on the circle, outside the range
    EXPECT_EQ(solve_angles(sol, beyond, Vec3{}, 0) & 0x30, 0x30u);
}

TEST_F(Angles, RotateOnlyReachesItsCircle)
{
    build(rotate_only());
    g.fixed_tilt = 12;
    for (double r0 = -180; r0 < 180; r0 += 15) {
        Vec3 t = rebuild(0, r0);
        const Vec3 in = t;
        AngleSolution sol;
        EXPECT_EQ(solve_angles(sol, t, Vec3{}, 0), 0u) << r0;
        EXPECT_TRUE(same_angle(sol.rotate[0], r0)) << r0 << " " << sol.rotate[0];
        EXPECT_EQ(sol.tilt[0], 12);
        EXPECT_EQ(sol.tilt[1], 12);
        EXPECT_LT(distance(rebuild(0, sol.rotate[1]), in), REBUILD_TOL);
    }
    AngleSolution sol;
    Vec3 slightly_off = unit(vec(5e-4, 0.6, 0.8));   // passes the cone test, not the dot test
    EXPECT_EQ(solve_angles(sol, slightly_off, Vec3{}, 0), 0x30u);
    Vec3 far_off = unit(vec(0.3, 0.6, 0.8));
    EXPECT_EQ(solve_angles(sol, far_off, Vec3{}, 0), ANGLE_NO_SOLUTION);
    Vec3 along = vec(1, 0, 0);
    EXPECT_EQ(solve_angles(sol, along, Vec3{}, 0), ANGLE_NO_SOLUTION);
}

// A rotate axis at an angle to the tool: the vectors of its own cone are reached
// without a range warning; the mirror cone is not.
TEST_F(Angles, RotateOnlyAtAnAngleToTheTool)
{
    Machine m = rotate_only();
    m.rotate.dir = {0, 1, 1};
    build(m);
    for (double r0 = -170; r0 < 180; r0 += 20) {
        Vec3 t = rebuild(0, r0);
        AngleSolution sol;
        EXPECT_EQ(solve_angles(sol, t, Vec3{}, 0), 0u) << r0;
        EXPECT_TRUE(same_angle(sol.rotate[0], r0));
    }
    Vec3 mirror = vec(0, -1, 0);   // t . r = -(b . r), same distance from the axis
    AngleSolution sol;
    EXPECT_EQ(solve_angles(sol, mirror, Vec3{}, 0), 0x30u);
}

// A rotary table alone, the tool along its axis: every C gives the tool, so C
// stays where an earlier move left it (no turn of the part for nothing), in
// both solutions, and the written angles still give the tool.
TEST_F(Angles, RotaryTableAloneKeepsItsAngleForTheToolAlongIt)
{
    Machine m{"C table alone", {}, {}, {0, 0, 1}, {1, 0, 0}};
    m.rotate = {true, false, {0, 0, 1}, {}};
    m.rotate.step = 0.001;
    build(m);
    for (double before : {0.0, 37.5, -123.25, 400.0}) {
        g.prev_angle.rotate = before;
        Vec3 t = vec(0, 0, 1);
        AngleSolution sol;
        const uint32_t mask = solve_angles(sol, t, Vec3{}, 0);
        ASSERT_EQ(mask & (ANGLE_NO_SOLUTION | 0x3330), 0u) << before;
        for (int k = 0; k < 2; ++k) {
            EXPECT_DOUBLE_EQ(sol.rotate[k], before) << before << " solution " << k + 1;
            EXPECT_LT(distance(rebuild(sol.tilt[k], sol.rotate[k]), vec(0, 0, 1)), REBUILD_TOL) << before;
        }
    }
}

TEST_F(Angles, NoRotaryAxisIsSingular)
{
    build(Machine{});
    Vec3 t = vec(0, 0, 1);
    AngleSolution sol;
    sol.tilt[0] = sol.rotate[1] = 5;
    EXPECT_EQ(solve_angles(sol, t, Vec3{}, 0), ANGLE_SINGULAR);
    EXPECT_EQ(sol.tilt[0], 0);
    EXPECT_EQ(sol.rotate[1], 0);
}

TEST_F(Angles, ToolVectorIsNormalisedAndNonFiniteHasNoSolution)
{
    build(ac_head_table());
    Vec3 t = vec(0, -3, 3);
    AngleSolution sol;
    EXPECT_EQ(solve_angles(sol, t, Vec3{}, 0), 0u);
    EXPECT_NEAR(t.y, -std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(std::fabs(sol.tilt[0]), 45, 1e-9);
    Vec3 bad = vec(NAN, 0, 1);
    EXPECT_EQ(solve_angles(sol, bad, Vec3{}, 0), ANGLE_NO_SOLUTION);
    Vec3 inf = vec(INFINITY, 0, 1);
    EXPECT_EQ(solve_angles(sol, inf, Vec3{}, 0), ANGLE_NO_SOLUTION);
}

TEST_F(Angles, BaseToolVectorGivesZeroAngles)
{
    build(bc_table_table());
    Vec3 t = current_setup.tool0;
    g.prev_angle.rotate = 0;
    AngleSolution sol;
    EXPECT_EQ(solve_angles(sol, t, Vec3{}, 0), ANGLE_SINGULAR);   // along the rotate axis too
    EXPECT_EQ(sol.tilt[0], 0);
    EXPECT_EQ(sol.rotate[0], 0);
}

// ---------------------------------------------------------------------------
// Reach limit
// ---------------------------------------------------------------------------

TEST_F(Angles, ReachLimitOfTheTiltEquation)
{
    build(ac_head_table());
    current_setup.limit_min[0] = current_setup.limit_max[0] = 0;
    Vec3 t = vec(0, -std::sqrt(0.5), std::sqrt(0.5));   // t . r = 0.7071...
    const double d = t.z;
    AngleSolution sol;
    current_setup.gamma = d / 1.0000000000005;   // |u| = 1.0000000000005: reached
    EXPECT_EQ(solve_angles(sol, t, Vec3{}, 0) & 0x30, 0u);
    current_setup.gamma = d / 1.000000000002;
    current_setup.present[2] = 2;                // two third-axis positions: no solution
    t = vec(0, -std::sqrt(0.5), std::sqrt(0.5));
    EXPECT_EQ(solve_angles(sol, t, Vec3{}, 0), ANGLE_NO_SOLUTION);
}

// Below the nutating head's reach: the error is the angle beyond the cone.
TEST_F(Angles, UnreachableVectorCarriesItsAngularError)
{
    Machine m = nutating_45();
    build(m);
    struct Case { double below; double soft, fatal; uint32_t want; } cases[] = {
        {0.5, 1, 2, 0x30},
        {1.5, 1, 2, 0x330},
        {3.0, 1, 2, 0x3330},
        {1e-6, 0, 0, 0},   // within the 1.7e-5 degree snap
    };
    for (const auto& c : cases) {
        current_setup.soft[0] = c.soft;
        current_setup.fatal[0] = c.fatal;
        const double a = (90 + c.below) * 3.14159265358979323846 / 180;
        Vec3 t = vec(std::sin(a), 0, std::cos(a));
        AngleSolution sol;
        EXPECT_EQ(solve_angles(sol, t, Vec3{}, 0) & 0x3330, c.want) << c.below;
    }
}

// Perpendicular tilt and rotate axes with the tool leaning along the tilt axis:
// the cone of 26.57 degrees about the rotate axis is out of reach although the
// axes are at right angles; a vector 10 degrees off the axis misses it by 16.57.
TEST_F(Angles, PerpendicularAxesStillMissTheConeOfALeaningTool)
{
    Machine m = ac_head_table();
    m.tilt.min = m.tilt.max = 0;
    m.tool0 = {0.5, 0, 1};
    m.base0 = {1, 0, -0.5};
    const SetupRecord& s = build(m);
    ASSERT_EQ(s.t_d_r, 0);
    struct Case { double off; double soft, fatal; uint32_t want; } cases[] = {
        {10, 5, 20, 0x330},
        {10, 20, 30, 0x30},
        {0, 5, 20, 0x3330},   // along the axis: 26.57 off, not singular
        {40, 5, 20, 0},       // outside the cone: reached
    };
    for (const auto& c : cases) {
        current_setup.soft[0] = c.soft;
        current_setup.fatal[0] = c.fatal;
        const double a = c.off * 3.14159265358979323846 / 180;
        Vec3 t = vec(std::sin(a), 0, std::cos(a));
        const Vec3 in = t;
        AngleSolution sol;
        const uint32_t mask = solve_angles(sol, t, Vec3{}, 0);
        EXPECT_EQ(mask & 0x3331, c.want) << c.off;
        if (c.want == 0) {
            EXPECT_LT(distance(rebuild(sol.tilt[0], sol.rotate[0]), in), REBUILD_TOL);
        }
    }
}

// ---------------------------------------------------------------------------
// Singular positions
// ---------------------------------------------------------------------------

TEST_F(Angles, SingularVectorKeepsThePreviousRotate)
{
    for (const Machine& m : {ac_head_table(), bc_table_table(), head_head_horizontal(), nutating_45()}) {
        const SetupRecord& s = build(m);
        g.prev_angle.rotate = 37;
        Vec3 t = s.direction[1];
        AngleSolution sol;
        const uint32_t mask = solve_angles(sol, t, Vec3{}, 0);
        EXPECT_EQ(mask, ANGLE_SINGULAR) << m.name;
        EXPECT_EQ(sol.rotate[0], 37);
        EXPECT_EQ(sol.rotate[1], 37);
        EXPECT_NEAR(sol.tilt[0], s.singular_angles[0], 1e-9);
        EXPECT_LT(distance(rebuild(sol.tilt[0], 37), s.direction[1]), 1e-9) << m.name;
    }
}

// A vector against the rotate axis is singular too; with equal singular angles it
// cannot be reached by them, and both solutions are marked unusable.
TEST_F(Angles, AntiparallelVectorWithEqualSingularAngles)
{
    build(ac_head_table());
    current_setup.limit_min[0] = current_setup.limit_max[0] = 0;
    sync_setup();
    Vec3 t = vec(0, 0, -1);
    AngleSolution sol;
    EXPECT_EQ(solve_angles(sol, t, Vec3{}, 0), 0x3300u | ANGLE_SINGULAR);
}

// Two different singular angles: each solution takes the nearer one.
TEST_F(Angles, DifferentSingularAnglesGoToTheNearerSolution)
{
    build(head_head_horizontal());
    current_setup.singular_angles[0] = -90;
    current_setup.singular_angles[1] = 90;
    sync_setup();
    g.prev_angle.rotate = 10;
    Vec3 t = vec(0, -1, 0);
    AngleSolution sol;
    EXPECT_EQ(solve_angles(sol, t, Vec3{}, 0), ANGLE_SINGULAR);
    EXPECT_EQ(sol.tilt[0], 90);
    EXPECT_EQ(sol.tilt[1], 90);
    EXPECT_LT(distance(rebuild(90, 10), vec(0, -1, 0)), 1e-12);
}

// With MODE_TOPREPOS and a side vector the rotate lines the singular base up with it.
TEST_F(Angles, SingularRotateFollowsTheSideVector)
{
    build(ac_head_table());
    current_setup.mode |= MODE_TOPREPOS;
    current_setup.sing_base1 = current_setup.sing_base2 = current_setup.base_matrix;
    sync_setup();
    g.prev_angle.rotate = 5;
    const Vec3 side = vec(std::cos(0.5236), std::sin(0.5236), 0);
    AngleSolution sol;
    Vec3 t = vec(0, 0, 1);
    EXPECT_EQ(solve_angles(sol, t, side, 0), ANGLE_SINGULAR);
    EXPECT_NEAR(sol.rotate[0], 30, 1e-3);
    EXPECT_EQ(sol.rotate[1], sol.rotate[0]);
    t = vec(0, 0, 1);
    solve_angles(sol, t, side, SOLVE_KEEP_ROTATE);
    EXPECT_EQ(sol.rotate[0], 5);
    t = vec(0, 0, 1);
    solve_angles(sol, t, Vec3{}, 0);   // no side vector
    EXPECT_EQ(sol.rotate[0], 5);
}

// ---------------------------------------------------------------------------
// Limits, zones and rounding
// ---------------------------------------------------------------------------

TEST_F(Angles, TiltLimitFlagsByZone)
{
    build(ac_head_table());
    struct Case { int dir; double t1, t2; int force; uint32_t want; } cases[] = {
        // LIMIT -30 110 0 5 10 dir
        {0, 0, 100, 0, 0},
        {0, 112, 0, 0, 0x10},
        {0, 117, 0, 0, 0x110},
        {0, 125, 0, 0, 0x1110},
        {0, 0, -37, 0, 0x220},
        {0, 0, -45, 0, 0x2220},
        {0, 125, -45, 0, 0x3330},
        {-1, 112, 0, 0, 0x1110},   // zones below the range only
        {-1, 0, -32, 0, 0x20},
        {1, 0, -31, 0, 0x2220},    // zones above only
        {1, 112, 0, 0, 0x10},
        {0, 0, 0, 1, 0x2020},      // forced solution 1
        {0, 125, 0, 1, 0x1110},    // forcing a solution that is out: nothing added
        {0, 0, 0, -1, 0x1010},
    };
    for (const auto& c : cases) {
        set_limit(current_setup, 0, -30, 110, 0, 5, 10, c.dir);
        g.force_solution = c.force;
        EXPECT_EQ(angle_limit_flags(c.t1, c.t2, 0), c.want) << c.dir << " " << c.t1 << " " << c.t2;
    }
}

// An axis without LIMIT line has no range: no bits, no clamp.
TEST_F(Angles, AxisWithoutLimitLineIsUnlimited)
{
    Machine m = ac_head_table();
    m.tilt.min = m.tilt.max = 0;
    build(m);
    EXPECT_EQ(angle_limit_flags(170, -170, 0), 0u);
    double t1 = 170, t2 = -170;
    clamp_tilt_pair(t1, t2);
    EXPECT_EQ(t1, 170);
    EXPECT_EQ(t2, -170);
    Vec3 t = rebuild(150, 20);
    AngleSolution sol;
    EXPECT_EQ(solve_angles(sol, t, Vec3{}, 0), 0u);
}

TEST_F(Angles, ExtraLimitAppliesInsideItsRotateInterval)
{
    build(ac_head_table());
    SetupRecord& s = current_setup;
    // EXTRALIMIT 10 50 90 180 with the tilt axis's dir 0, soft 5, fatal 10
    s.exlimit_tilt_min[0] = 10, s.exlimit_tilt_max[0] = 50;
    s.exlimit_work_min[0] = 10 - 1e-6, s.exlimit_work_max[0] = 50 + 1e-6;
    s.exlimit_rot_min[0] = 90 + 1e-6, s.exlimit_rot_max[0] = 180 - 1e-6;
    s.exlimit_soft_min[0] = 5 - 1e-6, s.exlimit_soft_max[0] = 55 + 1e-6;
    s.exlimit_fatal_min[0] = 0 - 1e-6, s.exlimit_fatal_max[0] = 60 + 1e-6;
    EXPECT_EQ(ex_limit_flags(0, 70, 70, 100, 0, 0), 0x1110u);   // only solution 1 inside the interval
    EXPECT_EQ(ex_limit_flags(0, 52, 30, 100, 100, 0), 0x10u);
    EXPECT_EQ(ex_limit_flags(0, 70, 70, 90, 180, 0), 0u);       // bounds excluded
    EXPECT_EQ(ex_limit_flags(8, 70, 70, 100, 100, 0), 0u);      // no such entry
    // through the solver: tilt 70 at rotate 100 is inside the main range, not the extra one
    s.n_exlimit = 1;
    sync_setup();
    Vec3 t = rebuild(70, 100);
    AngleSolution sol;
    const uint32_t mask = solve_angles(sol, t, Vec3{}, 0);
    const int k = same_angle(sol.rotate[0], 100) ? 0 : 1;
    EXPECT_EQ(mask & (0x1110u << k), 0x1110u << k);
}

TEST_F(Angles, TiltRoundingAndItsTolerances)
{
    struct Case { double soft, fatal; uint32_t want; } cases[] = {
        {0, 0, 0},                 // no zone: rounding to the step is no error
        {0.0001, 0, 0x300},
        {0.0001, 0.0003, 0x7300},
        {0.001, 0.002, 0},
    };
    for (const auto& c : cases) {
        Machine m = ac_head_table();
        m.tilt.step = 0.001;
        build(m);
        current_setup.soft[0] = c.soft;
        current_setup.fatal[0] = c.fatal;
        Vec3 t = rebuild(12.3456, 20);
        AngleSolution sol;
        EXPECT_EQ(solve_angles(sol, t, Vec3{}, 0), c.want) << c.soft << " " << c.fatal;
        const int k = sol.tilt[0] > 0 ? 0 : 1;
        EXPECT_NEAR(sol.tilt[k], 12.346, 1e-9);
        EXPECT_NEAR(sol.deviation[k], 0.0004, 1e-6);
    }
}

TEST_F(Angles, SimultaneousMovesMayBeExemptFromTiltRounding)
{
    Machine m = ac_head_table();
    m.tilt.step = 0.001;
    build(m);
    current_setup.simultannostep = 1;
    Vec3 t = rebuild(12.3456, 20);
    AngleSolution sol;
    solve_angles(sol, t, Vec3{}, SOLVE_NO_TILT_STEP);
    EXPECT_NEAR(std::max(sol.tilt[0], sol.tilt[1]), 12.3456, 1e-9);
    t = rebuild(12.3456, 20);
    solve_angles(sol, t, Vec3{}, 0);
    EXPECT_NEAR(std::max(sol.tilt[0], sol.tilt[1]), 12.346, 1e-9);
}

TEST_F(Angles, RotateRoundingBits)
{
    struct Case { double rotate; uint32_t want; } cases[] = {
        {20.0, 0}, {20.3, 0x300}, {20.45, 0x7300},
    };
    for (const auto& c : cases) {
        Machine m = ac_head_table();
        m.rotate.step = 1;
        m.rotate.soft = 0.2;
        m.rotate.fatal = 0.4;
        build(m);
        current_setup.limit_min[1] = current_setup.limit_max[1] = 0;
        Vec3 t = rebuild(30, c.rotate);
        AngleSolution sol;
        EXPECT_EQ(solve_angles(sol, t, Vec3{}, 0), c.want) << c.rotate;
        EXPECT_EQ(sol.rotate[0], std::round(sol.rotate[0]));
    }
}

TEST_F(Angles, TiltBeyondTheRangeTriesAWholeTurn)
{
    Machine m = ac_head_table();
    m.tilt.min = -200, m.tilt.max = 200;
    build(m);
    current_setup.mode |= MODE_ANGLE_BIG;
    Vec3 t = rebuild(170, 0);
    AngleSolution sol;
    const uint32_t mask = solve_angles(sol, t, Vec3{}, 0);
    // candidates near the quarter points 100 and -100: 170 and -170
    EXPECT_NEAR(sol.tilt[0], 170, 1e-9);
    EXPECT_NEAR(sol.tilt[1], -170, 1e-9);
    // 170 - 360 = -190 still above -200: solution 1 fits a turn lower; -170 + 360 = 190 < 200
    EXPECT_EQ(mask, 0x20000u | 0x40000u);
}

TEST_F(Angles, QuickTiltSolve)
{
    Machine m = ac_head_table();
    m.tilt.step = 0.5;
    build(m);
    current_setup.mode |= MODE_TOPREPOS;
    g.prev_angle.tilt = 11, g.prev_angle.rotate = 22;
    Vec3 t = rebuild(30.2, 40);
    AngleSolution sol;
    EXPECT_EQ(solve_angles(sol, t, Vec3{}, SOLVE_TILT_ONLY), 0u);
    EXPECT_EQ(sol.tilt[0], 30);
    EXPECT_EQ(sol.tilt[1], -30);
    EXPECT_EQ(sol.rotate[0], 22);
    EXPECT_EQ(sol.rotate[1], 22);
    EXPECT_EQ(sol.deviation[0], 0);
}

TEST_F(Angles, SpaceAnglesTurnEachAxisOnItsOwn)
{
    build(ac_head_table());
    current_setup.mode |= MODE_SPACE;
    Vec3 t = rebuild(25, 0);
    AngleSolution sol;
    EXPECT_EQ(solve_angles(sol, t, Vec3{}, 0), 0u);
    EXPECT_NEAR(sol.tilt[0], 25, 1e-9);
    EXPECT_NEAR(sol.rotate[1], 0, 1e-9);
    // generic vector: the tilt turns b's plane about a onto t's
    const Vec3 in = unit(vec(0.3, -0.5, 0.8));
    t = in;
    solve_angles(sol, t, Vec3{}, 0);
    const Vec3 a = current_setup.direction[0];
    const Vec3 moved = unit(cross3(turned(current_setup.tool0, a, sol.tilt[0]), a));
    EXPECT_LT(distance(moved, unit(cross3(in, a))), 1e-12);
}

TEST_F(Angles, SideVectorCheck)
{
    build(ac_head_table());
    g.side_check = 1;
    // the side vector of solution (40, 30): base X turned like the tool
    const double tilt = 40, rot = 30;
    Vec3 t = rebuild(tilt, rot);
    const Vec3 side = turned(turned(vec(1, 0, 0), vec(1, 0, 0), tilt), vec(0, 0, 1), rot);
    AngleSolution sol;
    EXPECT_EQ(solve_angles(sol, t, side, 0), 0u);
    EXPECT_NEAR(sol.tilt[0], tilt, 1e-9);
    EXPECT_NEAR(sol.tilt[1], tilt, 1e-9);   // the matching solution in both places
    EXPECT_NEAR(sol.rotate[1], rot, 1e-9);
    t = rebuild(tilt, rot);
    EXPECT_EQ(solve_angles(sol, t, vec(0, 0, 1), 0), ANGLE_NO_SIDE);
    double dist = 0;
    EXPECT_FALSE(match_side_vector(sol, vec(0, 0, 1), dist));
    EXPECT_GT(dist, 0.1);
}

TEST_F(Angles, RotaryMotionMask)
{
    g.angle_tol = 0.25;
    g.prev_angle = {10, 20, 30, 0, 0};
    struct Case { double t0, t1, t2; double tilt, rot, third; int want; } cases[] = {
        {0, 0, 0, 10, 20, 30, 0},
        {0, 0, 0, 11, 21, 31, 16 | 32 | 64},
        {5, 5, 5, 11, 21, 31, 1 | 2 | 4},
        {5, 5, 5, 16, 26, 36, 1 | 2 | 4 | 16 | 32 | 64},
        {0, -1, 0, 10, 21, 30, 2},          // negative rotate threshold: motion bit only
        {0, 0, 0, 10.1, 20.1, 30.1, 0},     // below the angle tolerance
    };
    for (const auto& c : cases) {
        current_setup.drill5axismax[0] = c.t0;
        current_setup.drill5axismax[1] = c.t1;
        current_setup.drill5axismax[2] = c.t2;
        EXPECT_EQ(rotary_motion_mask(c.tilt, c.rot, c.third), c.want) << c.t0 << " " << c.tilt;
    }
}

// ---------------------------------------------------------------------------
// analyse_angles
// ---------------------------------------------------------------------------

namespace {

AngleSolution pair(double t1, double r1, double t2, double r2, uint32_t mask = 0, double d1 = 0, double d2 = 0)
{
    AngleSolution a;
    a.tilt[0] = t1, a.rotate[0] = r1, a.tilt[1] = t2, a.rotate[1] = r2;
    a.error_state = mask;
    a.deviation[0] = d1, a.deviation[1] = d2;
    return a;
}

} // namespace

TEST_F(Angles, ChoiceBetweenTheTwoSolutions)
{
    build(ac_head_table());
    struct Case {
        const char* what;
        AngleSolution sol;
        double prev_tilt, prev_rot;
        int preference;
        double want_tilt;
        int ignore = 0;
    } cases[] = {
        {"both fatal: 2 (passed by IGNORE)", pair(10, 0, -10, 180, 0x3330), 0, 0, 0, -10, 1},
        {"1 out of range: 2", pair(10, 0, -10, 180, 0x10), 0, 0, 0, -10},
        {"2 out of range: 1", pair(10, 0, -10, 180, 0x20), 0, 0, 0, 10},
        {"1 soft: 2", pair(10, 0, -10, 180, 0x100), 0, 0, 0, -10},
        {"2 soft: 1", pair(10, 0, -10, 180, 0x200), 0, 0, 0, 10},
        {"1 rounding fatal: 2", pair(10, 0, -10, 180, 0x1000), 0, 0, 0, -10},
        {"smaller deviation", pair(10, 0, -10, 180, 0, 0.3, 0.1), 0, 0, 0, -10},
        {"deviations within 0.0001: distance", pair(10, 0, -10, 180, 0, 0.3, 0.30005), 9, 0, 0, 10},
        {"equal costs: 2", pair(10, 90, -10, -90, 0), 0, 0, 0, -10},
        {"nearer the previous rotate", pair(10, 170, -10, -10, 0), 0, 150, 0, 10},
        {"preference for the larger tilt", pair(-10, 0, 10, 180, 0), -10, 0, 1, 10},
        {"preference for the smaller tilt", pair(-10, 0, 10, 180, 0), 10, 0, -1, -10},
        {"preference, equal tilts: 1", pair(10, 0, 10, 180, 0), 0, 180, 1, 10},
        {"singular ignores the preference", pair(5, 0, -5, 0, 0x1), -4, 0, 1, -5},
    };
    for (auto& c : cases) {
        g.ignore = c.ignore;
        g.prev_angle = {c.prev_tilt, c.prev_rot, 0, 0, 0};
        g.tilt_preference = c.preference;
        AxisAngles prev{c.prev_tilt, c.prev_rot, 0, 0, 0};
        uint32_t warnings = 0;
        AngleSolution sol = c.sol;
        EXPECT_EQ(analyse_angles(prev, sol, vec(0, 0, 1), 0, warnings, 1), 0) << c.what;
        EXPECT_EQ(prev.tilt, c.want_tilt) << c.what;
    }
}

TEST_F(Angles, WeightsSteerTheDistance)
{
    build(ac_head_table());
    g.prev_angle = {0, 0, 0, 0, 0};
    // solution 1 moves the tilt 30, solution 2 the rotate 20
    for (double w0 : {1.0, 0.1}) {
        current_setup.weight[0] = w0;
        AxisAngles prev{};
        uint32_t warnings = 0;
        AngleSolution sol = pair(30, 0, 0, 20);
        analyse_angles(prev, sol, vec(0, 0, 1), 0, warnings, 1);
        EXPECT_EQ(prev.tilt, w0 == 1.0 ? 0 : 30);
    }
}

TEST_F(Angles, RotateIsBroughtNearThePreviousOne)
{
    build(ac_head_table());
    AxisAngles prev{0, 0, 0, 0, 0};
    uint32_t warnings = 0;
    AngleSolution sol = pair(10, 719, 10, 719);
    EXPECT_EQ(analyse_angles(prev, sol, vec(0, 0, 1), 0, warnings, 0), 0);
    EXPECT_EQ(prev.rotate, -1);
    prev.rotate = 1000;
    sol = pair(10, -5, 10, -5);
    analyse_angles(prev, sol, vec(0, 0, 1), 0, warnings, 0);
    EXPECT_EQ(prev.rotate, 1075);
}

TEST_F(Angles, ChosenPositionCarriesThirdAxisAngleAndDeviation)
{
    build(ac_head_table());
    current_setup.error_tolerance = 0.01;
    struct Case { double dev, want; } cases[] = {{0.00005, 0}, {0.005, 0}, {0.02, 0.02}};
    for (const auto& c : cases) {
        AxisAngles prev{};
        uint32_t warnings = 0;
        AngleSolution sol = pair(10, 0, 10, 0, 0, c.dev, c.dev);
        sol.third = 45;
        sol.axis_angle = 10;
        analyse_angles(prev, sol, vec(0, 0, 1), 0, warnings, 0);
        EXPECT_EQ(prev.deviation, c.want);
        EXPECT_EQ(prev.third, 45);
        EXPECT_EQ(prev.axis_angle, 10);
    }
}

TEST_F(Angles, RotateRangeBringsAndMarks)
{
    Machine m = ac_head_table();
    m.rotate.min = 0, m.rotate.max = 90;
    build(m);
    uint32_t warnings = 0;
    // range steps: -10 is brought into [0, 360] ... here [0, 90]: 45 stays, 225 is outside
    AxisAngles prev{};
    AngleSolution sol = pair(10, 45, -10, 225);
    EXPECT_EQ(analyse_angles(prev, sol, vec(0, 0, 1), AXIS_RESTRICT | AXIS_TIGHT, warnings, 0), 0);
    EXPECT_EQ(prev.rotate, 45);
    // both outside: the chosen one stops the run, with the rotate limit lines
    prev = {};
    sol = pair(10, 135, -10, 225);
    EXPECT_EQ(analyse_angles(prev, sol, vec(0, 0, 1), AXIS_TIGHT, warnings, 0), ANALYSE_LIMIT);
    EXPECT_NE(log_text().find("  LimitRot   [-1e-06:90.000001]"), std::string::npos);
    g.ignore = 1;
    prev = {};
    sol = pair(10, 135, -10, 225);
    EXPECT_EQ(analyse_angles(prev, sol, vec(0, 0, 1), AXIS_TIGHT, warnings, 0), 0);
    // the range flag of the setup does the same without the class bits
    g.ignore = 0;
    current_setup.rotate_limits_on = 1;
    prev = {};
    sol = pair(10, 135, -10, 225);
    EXPECT_EQ(analyse_angles(prev, sol, vec(0, 0, 1), 0, warnings, 1), ANALYSE_LIMIT);
}

TEST_F(Angles, RotateRangeTurnsIntoTheRange)
{
    Machine m = ac_head_table();
    m.rotate.min = 0, m.rotate.max = 360;
    build(m);
    uint32_t warnings = 0;
    AxisAngles prev{0, -20, 0, 0, 0};
    AngleSolution sol = pair(10, -10, -10, 170);
    EXPECT_EQ(analyse_angles(prev, sol, vec(0, 0, 1), AXIS_RESTRICT, warnings, 0), 0);
    EXPECT_EQ(prev.rotate, 350);
    // without a rotate LIMIT line nothing is turned or marked
    current_setup.limit_min[1] = current_setup.limit_max[1] = 0;
    prev = {0, -20, 0, 0, 0};
    sol = pair(10, -10, -10, 170);
    EXPECT_EQ(analyse_angles(prev, sol, vec(0, 0, 1), AXIS_RESTRICT | AXIS_TIGHT, warnings, 0), 0);
    EXPECT_EQ(prev.rotate, -10);
}

TEST_F(Angles, LimitStopsAndWarnings)
{
    build(ac_head_table());
    uint32_t warnings = 0;
    AxisAngles prev{};
    // quiet, both out of the working range: stop without a log line; tilts clamped
    AngleSolution sol = pair(130, 0, -130, 180, 0x30);
    EXPECT_EQ(analyse_angles(prev, sol, vec(0, 0, 1), 0, warnings, 1), ANALYSE_LIMIT);
    EXPECT_NEAR(sol.tilt[0], 110, 1e-5);
    EXPECT_NEAR(sol.tilt[1], -110, 1e-5);
    EXPECT_EQ(log_text(), "");
    // both fatal: the tilt limit lines
    sol = pair(130, 0, -130, 180, 0x3330);
    EXPECT_EQ(analyse_angles(prev, sol, vec(0, 0, 1), 0, warnings, 0), ANALYSE_LIMIT);
    const std::string log = log_text();
    EXPECT_NE(log.find("  b=3330  "), std::string::npos);
    EXPECT_NE(log.find("  LimitTilt   [-110.000001:110.000001]"), std::string::npos);
    EXPECT_NE(log.find("  vector: 0.000000 0.000000 1.000000"), std::string::npos);
    EXPECT_NE(log.find("  acos(vz)=0"), std::string::npos);
    // soft warning on the chosen solution: counted and logged
    g.prev_angle = {};
    sol = pair(10, 0, -10, 180, 0x300, 0, 1);   // rounding chooses solution 1
    EXPECT_EQ(analyse_angles(prev, sol, vec(0, 0, 1), 0, warnings, 0), 0);
    EXPECT_EQ(warnings, 1u);
    EXPECT_NE(log_text().find("angles.error_state&ANGLE_POS_WARN"), std::string::npos);
    EXPECT_EQ(log_text().find("ANGLE_NEG_WARN"), std::string::npos);
    // soft and fatal on the chosen one (solution 2 is out of its range)
    sol = pair(10, 0, -10, 180, 0x1120);
    EXPECT_EQ(analyse_angles(prev, sol, vec(0, 0, 1), 0, warnings, 0), ANALYSE_LIMIT);
    EXPECT_EQ(warnings, 2u);
    // IGNORE passes every stop; solution 2 of two fatal ones warns
    g.ignore = 1;
    sol = pair(130, 0, -130, 180, 0x3330);
    EXPECT_EQ(analyse_angles(prev, sol, vec(0, 0, 1), 0, warnings, 0), 0);
    EXPECT_EQ(prev.tilt, -130);
    EXPECT_NE(log_text().find("angles.error_state&ANGLE_NEG_WARN"), std::string::npos);
}

TEST_F(Angles, HugeOrNonFiniteRotateIsFatal)
{
    build(ac_head_table());
    uint32_t warnings = 0;
    AxisAngles prev{};
    AngleSolution sol = pair(10, 1e100, 10, 0);
    EXPECT_EQ(analyse_angles(prev, sol, vec(0, 0, 1), 0, warnings, 0), ANALYSE_FATAL);
    EXPECT_NE(log_text().find("Fatal       rotate:1e+100,0   near prev:0"), std::string::npos);
    sol = pair(10, NAN, 10, 0);
    EXPECT_EQ(analyse_angles(prev, sol, vec(0, 0, 1), 0, warnings, 0), ANALYSE_FATAL);
    sol = pair(10, 0, 10, 0);
    prev.rotate = INFINITY;
    EXPECT_EQ(analyse_angles(prev, sol, vec(0, 0, 1), 0, warnings, 0), ANALYSE_FATAL);
}

// The per-move path: solving and choosing allocate nothing and log nothing.
TEST_F(Angles, NormalPathAllocatesAndLogsNothing)
{
    Machine m = ac_head_table();
    m.tilt.step = 0.001;
    m.rotate.step = 0.001;
    m.rotate.min = -360, m.rotate.max = 360;
    build(m);
    current_setup.rotate_limits_on = 1;
    sync_setup();
    const std::vector<Vec3> vectors = sphere(500);
    AxisAngles prev{};
    uint32_t warnings = 0;
    int solved = 0;
    const long before = g_allocations.load();
    for (Vec3 t : vectors) {
        if (t.z < 0)
            continue;
        AngleSolution sol;
        sol.error_state = solve_angles(sol, t, Vec3{}, 0);
        solved += analyse_angles(prev, sol, t, AXIS_RESTRICT, warnings, 0) == 0;
        g.prev_angle = prev;
    }
    EXPECT_EQ(g_allocations.load(), before);
    EXPECT_GT(solved, 200);
    EXPECT_EQ(warnings, 0u);
    EXPECT_EQ(log_text(), "");
}
