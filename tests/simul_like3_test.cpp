// Simultaneous runs written without the five-axis pipeline: a fixed tool
// orientation as a 3-axis path (run_like3axis, through simultan's choice of the
// variant) and a straight surface move by move (write_interpolated_moves).
#include "geometry_support.h"
#include "machine_model.h"
#include "simul_support.h"

#include <cmath>
#include <string>

namespace {

constexpr double PI = 3.14159265358979323846;
// Output points are rounded to 4 decimals.
constexpr double ROUNDED = 1.5e-4;

Vec3 minus(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(const Vec3& a, const Vec3& b) { return minus(a, b); }

bool is_motion(int code) { return code >= 0 && code <= 3; }

class Like3Test : public SimulTest {
protected:
    int cls = 0;

    void SetUp() override
    {
        SimulTest::SetUp();
        cls = machine(bc_table_table());
    }

    // The setup's option bits, in the table and the working copy.
    void options(uint32_t bits)
    {
        setups[g.index].trans_flags |= bits;
        current_setup = setups[g.index];
        cls = static_cast<int>(make_setup(-1));
    }

    std::vector<NciRecord> drive(std::vector<Move5x>& moves, uint32_t& result, int header = 0)
    {
        return records([&](NciOut& out) { result = simultan(out, header, block, PATH_5AXIS, cls, moves, Move5x{}); });
    }

    // Moves at the frame's local points, the tool along the frame's Z row.
    static std::vector<Move5x> in_frame(const Mat3& f, const std::vector<Vec3>& local, const std::vector<double>& feeds)
    {
        std::vector<Move5x> moves;
        for (size_t i = 0; i < local.size(); ++i)
            moves.push_back(move_at(back(f, local[i]), row(f, 2), feeds[i]));
        return moves;
    }
};

// A fixed tool vector comes out as lines and rapids in a frame whose Z is the
// tool: variant 1 in the operation's plane, variant 2 in the machine's frame of
// the solved angles. No arc, no compensation, no 1004 marker, whatever the
// input's contour flags and the block's compensation code; the compensated run
// is counted. A rapid rate of 0 leaves the rapid time alone.
TEST_F(Like3Test, FixedOrientationWritesLinesAndRapidsOnly)
{
    struct Case {
        const char* name;
        uint32_t bits;
        bool plane_is_tool;
    };
    for (const Case& k : {Case{"variant 1: plane frame", 0x80000, true}, Case{"variant 2: frame of the angles", 0x40000000, false}}) {
        SCOPED_TRACE(k.name);
        SetUp();
        options(k.bits);
        const Vec3 t = cone(35, 40);
        const Mat3 f = frame_of(t);
        block.plane_matrix = k.plane_is_tool ? f : identity_matrix;
        block.tool_vector = row(block.plane_matrix, 2);
        block.rec1013.comp = 41;
        block.rec1013.diameter = 6;
        const std::vector<Vec3> local = {{0, 0, 40}, {10, 5, 2}, {10, 5, -1}, {20, 5, -1}, {20, 15, -1.5},
                                         {5, 15, -1.5}, {5, 15, 30}, {-10, 0, 30}, {-10, 0, -2}, {0, 0, -2}};
        const std::vector<double> feeds = {-2, -2, 300, 500, 500, 500, -2, -2, 300, 500};
        std::vector<Move5x> moves = in_frame(f, local, feeds);
        for (Move5x& m : moves) {
            m.contourflag = 3001;   // marks of the input mean nothing here
            m.position = 21;
        }
        std::vector<Vec3> want;
        for (const Move5x& m : moves)
            want.push_back(m.point);
        setups[g.index].rapid_feed = current_setup.rapid_feed = 0;
        uint32_t result = 1;
        const std::string text = written([&](NciOut& out) {
            result = simultan(out, 0, block, PATH_5AXIS, cls, moves, Move5x{});
        });
        const std::vector<NciRecord> r = parse_records(text);
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(g.simultan5to3axis_warnings, 1);
        ASSERT_EQ(r.size(), want.size());
        for (size_t i = 0; i < r.size(); ++i) {
            const bool rapid = feeds[i] < -1;
            EXPECT_EQ(r[i].code, rapid ? 0 : 1) << i;
            ASSERT_EQ(r[i].v.size(), 6u) << r[i].data;
            EXPECT_EQ(r[i].v[0], 0) << "compensation of record " << i;
            EXPECT_EQ(r[i].v[4], feeds[i]) << i;
            if (rapid) {
                EXPECT_EQ(r[i].data.substr(0, 2), "0 ") << r[i].data;
                EXPECT_EQ(r[i].data.substr(r[i].data.size() - 5), " -2 0") << r[i].data;
            }
        }
        EXPECT_EQ(text.find("1004"), std::string::npos);
        if (k.plane_is_tool) {
            // Carried back through the plane, every point is the input's.
            for (size_t i = 0; i < r.size(); ++i)
                EXPECT_LT(dist3(back(f, r[i].point()), want[i]), ROUNDED) << i;
        } else {
            // Some frame whose Z row is the tool: depths along the tool and all
            // distances are the input's.
            for (size_t i = 1; i < r.size(); ++i) {
                const Vec3 dq = minus(r[i].point(), r[0].point()), dp = minus(want[i], want[0]);
                EXPECT_NEAR(dq.z, dot3(dp, t), 2 * ROUNDED) << i;
                EXPECT_NEAR(dist3(r[i].point(), r[i - 1].point()), dist3(want[i], want[i - 1]), 2 * ROUNDED) << i;
            }
        }
        // Rapids: their lengths, and no time at a rapid rate of 0.
        double rapid_length = 0;
        for (size_t i = 1; i < r.size(); ++i)
            if (feeds[i] < -1)
                rapid_length += dist3(want[i], want[i - 1]);
        EXPECT_NEAR(g.drill_rapid_length, rapid_length, 1e-3);
        EXPECT_EQ(g.drill_rapid_time, 0);
        EXPECT_TRUE(std::isfinite(g.drill_feed_time));
        EXPECT_GT(g.drill_feed_length, 0);
    }
}

// A point closer than the tolerance (0.0005 metric, 0.00005 inch) to the one
// before is not written; its positive feed goes to the next move.
TEST_F(Like3Test, ClosePointsMergeAndPassTheirFeedOn)
{
    for (const bool metric : {true, false}) {
        SCOPED_TRACE(metric ? "metric" : "inch");
        SetUp();
        host_.settings.metric = metric;
        options(0x80000);
        const Mat3 f = frame_of(cone(20, 10));
        block.plane_matrix = f;
        block.tool_vector = row(f, 2);
        const std::vector<Vec3> local = {{0, 0, 5}, {10, 0, 0}, {10.0003, 0, 0}, {20, 0, 0}, {20, 10, 0}};
        const std::vector<double> feeds = {-2, 100, 700, 100, 100};
        std::vector<Move5x> moves = in_frame(f, local, feeds);
        uint32_t result = 1;
        const std::vector<NciRecord> r = drive(moves, result);
        if (metric) {
            ASSERT_EQ(r.size(), 4u);
            EXPECT_LT(dist3(back(f, r[2].point()), back(f, local[3])), ROUNDED);
            EXPECT_EQ(r[2].v[4], 700);
            EXPECT_EQ(r[3].v[4], 100);
        } else {
            ASSERT_EQ(r.size(), 5u);
            EXPECT_EQ(r[2].v[4], 700);
            EXPECT_EQ(r[3].v[4], 100);
        }
    }
}

// A circle contour (CIRCLE5TO3AXIS, operation 113, variant 9): plunge at the
// centre, a lead-in line onto the circle of radius 5 with compensation on, 40
// points round it, perhaps an overlap past the full turn, back to the centre
// with compensation off. The circle comes out as a full-turn arc (and the
// overlap as an arc end) about the centre; compensation goes off on the line
// after the arc, followed by "1004" and an empty line. Every output point,
// carried back through the plane, lies on the input path; the arc ends lie on
// the circle; every input point is written or covered by an arc.
TEST_F(Like3Test, CircleContourWritesArcsOnTheCircle)
{
    struct Case {
        const char* name;
        int turn;                    // +1 counter-clockwise, -1 clockwise
        double start;                // angle of the lead-in point, degrees
        int overlap;                 // points past the full turn
        int arc_code;
        int turns = 1;               // full turns before the overlap
    };
    const Case cases[] = {{"counter-clockwise", 1, 0, 0, 3},
                          {"clockwise", -1, 0, 0, 2},
                          {"start at 180 degrees", 1, 180, 0, 3},
                          {"overlap of a quarter turn", 1, 30, 10, 3},
                          {"two turns", 1, 30, 0, 3, 2},
                          {"two turns and an overlap, clockwise", -1, 30, 10, 2, 2}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        host_.settings.metric = true;
        options(0x80080000);
        const Mat3 f = circle_mill_block(block);
        CircleMill mill;
        mill.lead_in();
        auto on_circle = [&](double deg) {
            const double a = deg * PI / 180;
            return Vec3{5 * std::cos(a), 5 * std::sin(a), -1};
        };
        // At 180 degrees the start lies just above the X axis and the full turn just
        // below it: the polar angles read 180 and -180.
        const double across = k.start == 180 ? 1e-7 : 0;
        mill.add(on_circle(k.start) + Vec3{0, across, 0}, 300);
        for (int j = 1; j <= 40 * k.turns + k.overlap; ++j)
            mill.add(on_circle(k.start + k.turn * 9.0 * j) - Vec3{0, j == 40 ? across : 0, 0}, 300);
        mill.lead_out(-1);
        std::vector<Move5x> moves = in_frame(f, mill.local, mill.feeds);
        for (size_t i = 0; i < moves.size(); ++i)
            moves[i].position = mill.pos[i];
        std::vector<Vec3> path;
        for (const Move5x& m : moves)
            path.push_back(m.point);

        uint32_t result = 1;
        const std::vector<NciRecord> r = drive(moves, result);
        EXPECT_EQ(result, 0u);
        int full = 0, ends = 0, on = 0, off = 0;
        size_t last_arc = 0, off_at = 0;
        std::vector<Vec3> out_points;
        for (size_t i = 0; i < r.size(); ++i) {
            const NciRecord& x = r[i];
            if (x.code == 2 || x.code == 3) {
                ASSERT_EQ(x.v.size(), 10u) << x.data;
                EXPECT_EQ(x.code, k.arc_code);
                EXPECT_EQ(x.v[0], 0);
                EXPECT_EQ(x.v[1], 0);
                // End and centre carried back: on the circle, about its centre.
                const Vec3 end{x.v[2], x.v[3], x.v[6]};
                EXPECT_NEAR(std::hypot(x.v[2] - x.v[4], x.v[3] - x.v[5]), 5, ROUNDED);
                EXPECT_LT(dist3(back(f, Vec3{x.v[4], x.v[5], -1}), back(f, Vec3{0, 0, -1})), ROUNDED);
                out_points.push_back(back(f, end));
                (x.v[9] == 1 ? full : ends) += 1;
                last_arc = i;
            } else if (x.code == 0 || x.code == 1) {
                out_points.push_back(back(f, x.point()));
                if (x.v[0] == 41)
                    ++on;
                if (x.v[0] == 140) {
                    ++off;
                    off_at = i;
                }
            }
        }
        EXPECT_EQ(full, k.turns);
        EXPECT_EQ(ends, k.overlap > 0 ? 1 : 0);
        EXPECT_EQ(on, 1);
        ASSERT_EQ(off, 1);
        // Off where the tool leaves the circle: the line right after the last arc,
        // back to the centre at the cutting depth, not after the retract.
        EXPECT_EQ(off_at, last_arc + 1);
        EXPECT_LT(dist3(back(f, r[off_at].point()), back(f, Vec3{0, 0, -1})) , 1e-3);
        ASSERT_LT(off_at + 1, r.size());
        EXPECT_EQ(r[off_at + 1].code, 1004);
        EXPECT_EQ(r[off_at + 1].data, "");
        for (const Vec3& p : out_points)
            EXPECT_LT(off_path(p, path), ROUNDED);
        // Nothing lost: each input point is written, or lies on the circle an arc covers.
        for (size_t i = 0; i < path.size(); ++i) {
            bool written = false;
            for (const Vec3& p : out_points)
                written = written || dist3(p, path[i]) < ROUNDED;
            const Vec3 l = mill.local[i];
            const bool on_arc = std::fabs(std::hypot(l.x, l.y) - 5) < 1e-6 && full == k.turns;
            EXPECT_TRUE(written || on_arc) << "input move " << i;
        }
        // The arc end closes at the overlap's last point.
        if (k.overlap > 0) {
            const NciRecord& x = r[last_arc];
            EXPECT_EQ(x.v[9], 0);
            EXPECT_LT(dist3(back(f, Vec3{x.v[2], x.v[3], x.v[6]}), path[7 + 40 * k.turns + k.overlap]), ROUNDED);
        }
    }
}

// A circle the run leaves before its full turn, or that the run ends on, ends
// as an arc at the last point of the circle instead of losing its points; and
// compensation switched on never stays on past the run.
TEST_F(Like3Test, UnclosedCircleEndsItsArcAndCompensation)
{
    for (const bool leaves : {true, false}) {
        SCOPED_TRACE(leaves ? "leaves the circle" : "run ends on the circle");
        SetUp();
        host_.settings.metric = true;
        options(0x80080000);
        block.rec1016.toolpath_type = 113;
        const Mat3 f = frame_of(cone(15, 100));
        block.plane_matrix = f;
        block.tool_vector = row(f, 2);
        block.rec1013.comp = 42;
        block.rec1013.diameter = 4;
        std::vector<Vec3> local = {{0, 0, 30}, {0, 0, 20}, {0, 0, 10}, {0, 0, 5}, {0, 0, 2}, {0, 0, 0}, {0, 0, -1}};
        std::vector<double> feeds = {-2, -2, -2, 200, 200, 200, 200};
        for (int j = 0; j <= 20; ++j)   // half a turn, clockwise
            local.push_back({5 * std::cos(-j * 9 * PI / 180), 5 * std::sin(-j * 9 * PI / 180), -1}), feeds.push_back(300);
        if (leaves)
            for (const Vec3& p : {Vec3{-2, 0, -1}, Vec3{0, 0, -1}, Vec3{0, 0, 10}, Vec3{0, 0, 20}, Vec3{0, 0, 30},
                                  Vec3{5, 5, 30}, Vec3{9, 9, 30}})
                local.push_back(p), feeds.push_back(300);
        std::vector<Move5x> moves = in_frame(f, local, feeds);
        moves[5].position = 40;
        moves[6].position = 10;
        std::vector<Vec3> path;
        for (const Move5x& m : moves)
            path.push_back(m.point);
        uint32_t result = 1;
        const std::vector<NciRecord> r = drive(moves, result);
        int on = 0, off = 0, arcs = 0;
        size_t last_motion = 0;
        for (size_t i = 0; i < r.size(); ++i) {
            const NciRecord& x = r[i];
            if (is_motion(x.code))
                last_motion = i;
            if (x.code == 2 || x.code == 3) {
                ++arcs;
                EXPECT_EQ(x.code, 2);
                EXPECT_EQ(x.v[9], 0);   // not a full turn
                EXPECT_NEAR(std::hypot(x.v[2] - x.v[4], x.v[3] - x.v[5]), 5, ROUNDED);
                EXPECT_LT(off_path(back(f, Vec3{x.v[2], x.v[3], x.v[6]}), path), ROUNDED);
            } else if (x.code == 1) {
                EXPECT_LT(off_path(back(f, x.point()), path), ROUNDED);
                on += x.v[0] == 42;
                off += x.v[0] == 140;
            }
        }
        EXPECT_EQ(arcs, 1);
        EXPECT_EQ(on, 1);
        EXPECT_EQ(off, 1);
        if (!leaves) {
            // The switch off comes last, where the tool stands.
            ASSERT_EQ(r[last_motion].code, 1);
            EXPECT_EQ(r[last_motion].v[0], 140);
            EXPECT_LT(dist3(back(f, r[last_motion].point()), path.back()), ROUNDED);
        }
    }
}

// A straight surface (a constant angle to the table's rotate axis) is written
// one record 11 per move, in order, at the machine position of its tip (the
// test's own machine model), each with its own angles: the tool vector
// rebuilt from them is the move's, the rotate stays continuous through a full
// turn, the third field carries the move's length, i j k the tool vector.
TEST_F(Like3Test, StraightSurfaceWritesOneRecord11PerMove)
{
    setups[g.index].straightsrf = current_setup.straightsrf = 1;
    std::vector<Move5x> moves;
    for (int i = 0; i < 30; ++i)
        moves.push_back(move_at({20 * std::cos(i * 0.3), 20 * std::sin(i * 0.3), 0.1 * i}, cone(30, 15.0 * i),
                                i == 0 ? -2 : 400, i == 0 ? 0 : 20));
    std::vector<Move5x> in = moves;
    uint32_t result = 1;
    const std::vector<NciRecord> all = drive(moves, result, 1001);
    EXPECT_EQ(result, 0u);
    const std::vector<NciRecord> r = only(all, 11);
    ASSERT_EQ(r.size(), in.size());
    ASSERT_FALSE(all.empty());
    EXPECT_NE(all.front().code, 11);   // the header group comes first
    for (size_t i = 0; i < r.size(); ++i) {
        const std::vector<double>& v = r[i].v;
        ASSERT_EQ(v.size(), 12u) << r[i].data;
        const Vec3 want = model_machine_position(bc_table_table(), in[i].point, v[3], v[4]);
        EXPECT_LT(dist3(r[i].point(0), want), ROUNDED) << i;
        Vec3 t;
        tool_vector_from_angles(t, v[3], v[4], 0);
        EXPECT_LT(angle_between(t, in[i].angles.tool_vector), 0.01) << i;
        EXPECT_LT(angle_between(Vec3{v[9], v[10], v[11]}, in[i].angles.tool_vector), 1e-5) << i;
        EXPECT_EQ(v[6], in[i].feed);
        EXPECT_EQ(v[7], in[i].position);
        if (i > 0) {
            EXPECT_LT(std::fabs(v[4] - r[i - 1].v[4]), 180) << i;
            EXPECT_NEAR(v[5], dist3(in[i].point, in[i - 1].point), ROUNDED) << i;
        } else {
            EXPECT_EQ(v[5], 0);
        }
    }
    EXPECT_GT(std::fabs(r.back().v[4] - r.front().v[4]), 360);
}

// The side a straight-surface run takes, by the tilt preference: 360 or more
// solution 1, -360 or less solution 2, 0 solution 1, a positive one the larger
// tilt, a negative one the smaller. The tool vector leans 30 degrees: the two
// solutions tilt +30 and -30.
TEST_F(Like3Test, SideByTheTiltPreference)
{
    setups[g.index].straightsrf = current_setup.straightsrf = 1;
    AngleSolution probe;
    Vec3 t = cone(30, 40);
    probe.tool_vector = t;
    tool_vector_angles(probe, t, g.side_vector, 7);
    ASSERT_NEAR(std::fabs(probe.tilt[0]), 30, 1e-6);
    ASSERT_NEAR(probe.tilt[0], -probe.tilt[1], 1e-6);
    const double larger = std::max(probe.tilt[0], probe.tilt[1]), smaller = std::min(probe.tilt[0], probe.tilt[1]);
    struct Case {
        int preference;
        double want;
    };
    const Case cases[] = {{1, larger}, {0, probe.tilt[0]}, {-1, smaller}, {360, probe.tilt[0]}, {-360, probe.tilt[1]}};
    for (const Case c : cases) {
        SCOPED_TRACE(c.preference);
        g.tilt_preference = c.preference;
        std::vector<Move5x> moves = {move_at({0, 0, 0}, cone(30, 40), -2), move_at({1, 0, 0}, cone(30, 50), 100)};
        uint32_t result = 1;
        const std::vector<NciRecord> r = only(drive(moves, result), 11);
        EXPECT_EQ(result, 0u);
        ASSERT_EQ(r.size(), 2u);
        EXPECT_NEAR(r[0].v[3], c.want, 1e-6);
        Vec3 rebuilt;
        tool_vector_from_angles(rebuilt, r[0].v[3], r[0].v[4], 0);
        EXPECT_LT(angle_between(rebuilt, cone(30, 40)), 0.01);
    }
}

} // namespace
