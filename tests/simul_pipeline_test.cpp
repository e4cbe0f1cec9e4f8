// The five-axis pipeline run_5x and its passes.
#include "simul_support.h"

#include <string>

namespace {

class SimulPipelineTest : public SimulTest {
protected:
    // Solved and normalised moves of the given tool vectors along x.
    std::vector<Move5x> solved(const std::vector<Vec3>& tools, int cls, double feed = 100)
    {
        std::vector<Move5x> moves;
        for (size_t i = 0; i < tools.size(); ++i)
            moves.push_back(move_at({double(i), 0, 0}, tools[i], feed));
        pre_run_5x(moves, PATH_5AXIS);
        normalise_run_angles(moves, cls);
        return moves;
    }
};

double great_circle_gap(const Vec3& v, const Vec3& a, const Vec3& b)
{
    // Distance (degrees) of v from the great circle through a and b, and whether it lies between them.
    const Vec3 n = unit(cross3(a, b));
    return std::fabs(std::asin(std::fabs(dot3(n, v)) > 1 ? 1 : std::fabs(dot3(n, v)))) * 180 / 3.14159265358979323846;
}

} // namespace

// A rotate step of 60.1 degrees is split, 60.09 is not.
TEST_F(SimulPipelineTest, SixtyDegreeSplitter)
{
    Machine m = ac_head_table();
    m.rotate.step = 0.01;
    const int cls = machine(m);
    for (const double step : {60.1, 60.09}) {
        std::vector<Move5x> moves = solved({cone(40, 0), cone(40, step)}, cls);
        ASSERT_NEAR(std::fabs(moves[1].angles.rotate[0] - moves[0].angles.rotate[0]), step, 1e-9);
        find_extra_points_60deg(moves, PATH_5AXIS, cls);
        EXPECT_EQ(moves.size(), step >= 60.1 ? 3u : 2u) << step;
    }
    // The inserted move lies halfway on the chord and on the great circle between its neighbours.
    // Tilts of 80: swinging the rotate round stays cheaper than changing solution.
    std::vector<Move5x> moves = solved({cone(80, 0), cone(80, 125)}, cls);
    find_extra_points_60deg(moves, PATH_5AXIS, cls);
    ASSERT_EQ(moves.size(), 5u);
    for (size_t i = 1; i + 1 < moves.size(); ++i) {
        EXPECT_LT(great_circle_gap(moves[i].angles.tool_vector, moves.front().angles.tool_vector,
                                   moves.back().angles.tool_vector),
                  1e-9);
        EXPECT_EQ(moves[i].feed, -1);
        EXPECT_LT(std::fabs(moves[i].angles.rotate[0] - moves[i - 1].angles.rotate[0]), 60.1);
        Vec3 v;
        tool_vector_from_angles(v, moves[i].angles.tilt[0], moves[i].angles.rotate[0], 0);
        EXPECT_LT(angle_between(v, moves[i].angles.tool_vector), 0.01) << i;
    }
}

// A pair whose rotates flip by more than 135 while the tilts stay small passes
// the singular direction: its midpoint is set onto the rotate axis.
TEST_F(SimulPipelineTest, FlipMidpointLiesOnTheSingularAxis)
{
    const int cls = machine(ac_head_table());
    current_setup.singularity = 0.05;   // the midpoint passes within 5 x 0.05 degrees of the axis
    sync_setup();
    g.tilt_preference = 360;   // no change of solution: the rotate must swing round
    std::vector<Move5x> moves = solved({cone(1, 0), cone(1.2, 170)}, cls);
    find_extra_points_60deg(moves, PATH_5AXIS, cls);
    int on_axis = 0;
    for (size_t i = 1; i < moves.size(); ++i) {
        // The rotate may turn freely on the axis: steps to and from it do not count.
        const bool singular = (moves[i].angles.error_state | moves[i - 1].angles.error_state) & ANGLE_SINGULAR;
        if (!singular) {
            EXPECT_LT(std::fabs(moves[i].angles.rotate[0] - moves[i - 1].angles.rotate[0]), 60.1) << i;
        }
        if (angle_between(moves[i].angles.tool_vector, {0, 0, 1}) < 1e-9) {
            ++on_axis;
            EXPECT_TRUE(moves[i].angles.error_state & ANGLE_SINGULAR);
        }
    }
    EXPECT_EQ(on_axis, 1);
}

// The crossing parameter runs from -1 at a to 1 at b: the share of the great
// circle from a to the axis, as 2t - 1.
TEST_F(SimulPipelineTest, SingularCrossing)
{
    machine(ac_head_table());
    struct Case { double ta, tb; };
    for (const Case c : {Case{10, 10}, Case{5, 15}, Case{30, 2}}) {
        double s = 99;
        ASSERT_EQ(singularity_crossing(cone(c.ta, 0), cone(c.tb, 180), s), 2);
        EXPECT_NEAR(s, 2 * c.ta / (c.ta + c.tb) - 1, 1e-9);
        Move5x mid;
        interpolate_move(s, mid, move_at({0, 0, 0}, cone(c.ta, 0)), move_at({0, 0, 0}, cone(c.tb, 180)));
    }
    double s = 0;
    EXPECT_EQ(singularity_crossing(cone(10, 0), cone(10, 90), s), 0);   // passes beside the axis
    EXPECT_EQ(singularity_crossing(cone(10, 0), cone(20, 0), s), 0);    // stays on one side
    // The pass inserts one move along the axis there and feeds the next move at -1.
    const int cls = machine(ac_head_table());
    std::vector<Move5x> moves = solved({cone(10, 0), cone(20, 180)}, cls);
    find_extra_singularies(moves, PATH_5AXIS, 0, cls);
    ASSERT_EQ(moves.size(), 3u);
    EXPECT_LT(angle_between(moves[1].angles.tool_vector, {0, 0, 1}), 1e-9);
    EXPECT_EQ(moves[1].position, 8);
    EXPECT_EQ(moves[2].feed, -1);
    EXPECT_NEAR(moves[1].point.x, 1.0 / 3, 1e-9);
}

// A 90 degree corner with a sharp-corner angle of 60: two copies of the corner
// move, the copy with units digit 9 and the contour flag's hundreds digit, the
// move itself with the thousands digit.
TEST_F(SimulPipelineTest, SharpCornerSplit)
{
    const int cls = machine(head_head_horizontal());
    g.sharp_corner_angle = 60;
    std::vector<Move5x> in = {move_at({0, 0, 0}, {0, 0, 1}), move_at({10, 0, 0}, {0, 0, 1}, 100, 23),
                              move_at({10, 10, 0}, {0, 0, 1})};
    in[1].contourflag = 4321;
    in[1].text = L"20001\nkept\n";
    pre_run_5x(in, PATH_5AXIS);
    std::vector<Move5x> out;
    ASSERT_TRUE(find_sharp_corners(in, 0, PATH_5AXIS, out));
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[1].position, 29);
    EXPECT_EQ(out[1].contourflag, 300);
    EXPECT_TRUE(out[1].text.empty());
    EXPECT_EQ(out[2].position, 23);
    EXPECT_EQ(out[2].contourflag, 4000);
    EXPECT_EQ(out[2].text, L"20001\nkept\n");
    for (int k : {1, 2})
        EXPECT_TRUE(out[k].angles.flag & MOVE_CORNER);
    EXPECT_NEAR(out[1].direction.x, 1, 1e-12);
    EXPECT_NEAR(out[2].direction.y, 1, 1e-12);
    g.sharp_corner_angle = 0;
    ASSERT_TRUE(find_sharp_corners(in, 0, PATH_5AXIS, out));
    EXPECT_EQ(out.size(), 3u);

    // One move is not doubled; starting beyond it gives nothing.
    std::vector<Move5x> one = {move_at({0, 0, 0}, {0, 0, 1})};
    ASSERT_TRUE(find_sharp_corners(one, 0, PATH_5AXIS, out));
    EXPECT_EQ(out.size(), 1u);
    EXPECT_FALSE(find_sharp_corners(one, 1, PATH_5AXIS, out));
    EXPECT_TRUE(out.empty());
    int retracts = 0;
    EXPECT_EQ(run_5x(one, PATH_5AXIS, cls, out, retracts, 1), 0u);
    EXPECT_TRUE(out.empty());
}

// A staircase of right-angle corners, converted in its own list: every corner
// point comes twice, first along the edge that arrives, then along the one that
// leaves; the list starts at the first move taken (the second when one is
// skipped) and ends at the last.
TEST_F(SimulPipelineTest, SharpCornersInPlaceAlongAStaircase)
{
    machine(head_head_horizontal());
    g.sharp_corner_angle = 60;
    const std::vector<Vec3> pts = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {20, 10, 0}, {20, 20, 0}, {30, 20, 0}, {30, 30, 0}};
    for (const size_t skip : {size_t{0}, size_t{1}}) {
        std::vector<Move5x> moves;
        for (const Vec3& p : pts)
            moves.push_back(move_at(p, {0, 0, 1}));
        pre_run_5x(moves, PATH_5AXIS);
        ASSERT_TRUE(find_sharp_corners(moves, skip, PATH_5AXIS));
        // The expected points: the first taken, each interior point twice, the last.
        std::vector<Vec3> want = {pts[skip]};
        for (size_t i = skip + 1; i + 1 < pts.size(); ++i)
            want.insert(want.end(), {pts[i], pts[i]});
        want.push_back(pts.back());
        ASSERT_EQ(moves.size(), want.size()) << skip;
        auto same = [](const Vec3& a, const Vec3& b) {
            return std::fabs(a.x - b.x) < 1e-12 && std::fabs(a.y - b.y) < 1e-12 && std::fabs(a.z - b.z) < 1e-12;
        };
        auto along = [](const Vec3& a, const Vec3& b) {   // the unit step from a to b
            const double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z, l = std::sqrt(dx * dx + dy * dy + dz * dz);
            return Vec3{dx / l, dy / l, dz / l};
        };
        for (size_t k = 0; k < want.size(); ++k)
            EXPECT_TRUE(same(moves[k].point, want[k])) << skip << " " << k;
        for (size_t k = 1; k + 1 < want.size(); k += 2) {
            EXPECT_TRUE(same(moves[k].direction, along(want[k - 1], want[k]))) << skip << " " << k;
            EXPECT_TRUE(same(moves[k + 1].direction, along(want[k + 1], want[k + 2]))) << skip << " " << k;
            EXPECT_EQ(moves[k].position % 10, 9) << k;
            EXPECT_TRUE(moves[k].angles.flag & MOVE_CORNER);
        }
    }
    g.sharp_corner_angle = 0;
}

// After the whole pipeline no two neighbours' rotates differ by 60.1 or more,
// and the angles of every move rebuild its tool vector (inserted moves: their
// own, which lies between the neighbours').
TEST_F(SimulPipelineTest, PipelineKeepsRotateStepsAndVectors)
{
    for (const Machine& mc : {ac_head_table(), bc_table_table()}) {
        const int cls = machine(mc);
        std::vector<Move5x> in;
        for (int i = 0; i < 40; ++i) {
            const double tilt = 3 + 50 * std::fabs(std::sin(i * 0.3));
            in.push_back(move_at({std::cos(i * 0.5) * 20, std::sin(i * 0.5) * 20, 0}, cone(tilt, i * 37.0)));
        }
        pre_run_5x(in, PATH_5AXIS);
        std::vector<Move5x> out;
        int retracts = 0;
        EXPECT_EQ(run_5x(in, PATH_5AXIS, cls, out, retracts, 0) & 0xF000, 0u) << mc.name;
        ASSERT_GE(out.size(), in.size());
        for (size_t i = 0; i < out.size(); ++i) {
            const AngleSolution& a = out[i].angles;
            Vec3 v;
            tool_vector_from_angles(v, a.tilt[0], a.rotate[0], 0);
            const double tol = (a.error_state & ANGLE_SINGULAR) ? mc.tilt.max + 1 : 0.01;
            EXPECT_LT(angle_between(v, a.tool_vector), (a.error_state & ANGLE_SINGULAR) ? 0.01 : tol)
                << mc.name << " " << i;
            if (i > 0 && !((a.error_state | out[i - 1].angles.error_state) & ANGLE_SINGULAR)) {
                EXPECT_LT(std::fabs(a.rotate[0] - out[i - 1].angles.rotate[0]), 60.1) << mc.name << " " << i;
            }
        }
        // No input move is lost: each input point is met in order.
        size_t k = 0;
        for (const Move5x& m : out)
            if (k < in.size() && dist3(m.point, in[k].point) < 1e-12)
                ++k;
        EXPECT_EQ(k, in.size()) << mc.name;
    }
}

// The tolerance splitter stops at the split depth and says so; with depth 1
// the splitters insert nothing at all.
TEST_F(SimulPipelineTest, SplitDepthIsCapped)
{
    const int cls = machine(ac_head_table());
    g.split_depth = 1;
    std::vector<Move5x> moves = solved({cone(80, 0), cone(80, 125)}, cls);
    find_extra_points_60deg(moves, PATH_5AXIS, cls);
    EXPECT_EQ(moves.size(), 2u);
    find_extra_points(moves, PATH_5AXIS, 1.0, cls);
    EXPECT_EQ(moves.size(), 2u);
    EXPECT_NE(log_text().find("split depth:1=1"), std::string::npos) << log_text();

    g.split_depth = 4;
    moves = solved({cone(80, 0), cone(80, 125)}, cls);
    find_extra_points(moves, PATH_5AXIS, 0.001, cls);
    EXPECT_EQ(moves.size(), 2u + 7u);   // three levels of midpoints below the cap of 4
    for (size_t i = 1; i < moves.size(); ++i)
        EXPECT_NEAR(moves[i].point.x - moves[i - 1].point.x, 1.0 / 8, 1e-9);
}
