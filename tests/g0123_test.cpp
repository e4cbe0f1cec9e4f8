// The motion-line rewriters: feed in force, compensation side, plane codes, long
// lines cut by the line step, the header group, lathe flags, move times; and a
// drill cycle written as motion (pecks, tapping, boring, shift circle).
#include "engine/kmv_g0123.h"
#include "engine/kmv_log.h"
#include "engine/kmv_matrix.h"
#include "motion_support.h"

#include <cmath>
#include <numbers>

namespace {

constexpr double PI = std::numbers::pi;

class G0123Test : public MotionTest {
protected:
    std::string line_move(int code, const std::wstring& data, int out_code = 0, int path = 0)
    {
        return written([&](NciOut& out) {
            if (code == 0)
                EXPECT_TRUE(rewrite_rapid_move(out, out_code, block, line, data, path));
            else
                EXPECT_TRUE(rewrite_line_move(out, out_code, block, line, data, path));
        });
    }
};

} // namespace

TEST_F(G0123Test, FeedInForceAndCompensationSide)
{
    EXPECT_EQ(line_move(1, L"41 1 2 3 100 7"), "1\r\n41 1 2 3 100 7\r\n");
    EXPECT_EQ(line.feed, 100);
    EXPECT_EQ(line.side, -1);
    EXPECT_EQ(line.line_no, 1);
    EXPECT_EQ(g.nci_move_count, 1);

    // A negative feed keeps the one in force and is printed as read.
    EXPECT_EQ(line_move(0, L"0 5 5 5 -1 0"), "0\r\n0 5 5 5 -1 0\r\n");
    EXPECT_EQ(line.feed, 100);
    EXPECT_EQ(line.side, -1);
    EXPECT_EQ(line.prev_point.x, 5);

    line_move(1, L"40 6 6 6 50 0");
    EXPECT_EQ(line.feed, 50);
    EXPECT_EQ(line.side, 0);
    line_move(1, L"42 6 7 6 -1 0");
    EXPECT_EQ(line.side, 1);
    line_move(1, L"140 6 8 6 0 0");
    EXPECT_EQ(line.side, 0);
    EXPECT_EQ(line.feed, 0);

    // A lathe block takes every feed.
    block.flag_word = 1;
    line_move(1, L"0 6 9 6 -0.2 0");
    EXPECT_EQ(line.feed, -0.2);
    EXPECT_EQ(line.line_no, 6);
}

TEST_F(G0123Test, ArcPlaneCodesMapThePlaneOntoXyz)
{
    struct Case {
        int plane;
        Vec3 end;   // the end (u, v, w) = (1, 2, 3) in block coordinates
    };
    // 3-D to plane: 0 (x, y, z), 1 (y, z, x), -1 (z, x, y), 2 (x, z, -y), -2 (x, -z, y).
    const Case cases[] = {{0, {1, 2, 3}}, {1, {3, 1, 2}}, {-1, {2, 3, 1}}, {2, {1, -3, 2}}, {-2, {1, 3, -2}}};
    for (const Case& c : cases) {
        line = NciLine{};
        line.prev_point = {4, 5, 6};
        written([&](NciOut& out) {
            EXPECT_TRUE(rewrite_arc_line(out, 3, block, line, format_wstring(L"%d 0 1 2 0 0 3 10 0 0", c.plane), 0));
        });
        EXPECT_EQ(line.point.x, c.end.x) << c.plane;
        EXPECT_EQ(line.point.y, c.end.y) << c.plane;
        EXPECT_EQ(line.point.z, c.end.z) << c.plane;
        EXPECT_EQ(line.prev_point.x, c.end.x) << c.plane;
        EXPECT_EQ(line.plane, c.plane);
    }
    // The start comes from the previous point: plane 2 of (4, 5, 6) is (4, 6, -5).
    line = NciLine{};
    line.prev_point = {4, 5, 6};
    written([&](NciOut& out) { rewrite_arc_line(out, 2, block, line, L"2 0 0 0 0 0 0 10 0 0", 0); });
    EXPECT_EQ(line.arc_start.x, 4);
    EXPECT_EQ(line.arc_start.y, 6);
    EXPECT_EQ(line.arc_start.z, -5);
}

TEST_F(G0123Test, LongLinesAreCutByTheLineStep)
{
    g.line_step = 1;
    line.prev_point = {0, 0, 0};
    EXPECT_EQ(line_move(1, L"0 2.5 0 0 100 3"),
              "1\r\n0 0.8333 0 0 100 0\r\n1\r\n0 1.6667 0 0 100 0\r\n1\r\n0 2.5 0 0 100 3\r\n");
    EXPECT_EQ(g.nci_move_count, 3);
    EXPECT_DOUBLE_EQ(line.length, 2.5);
    // Each split point is marked in the part, at the block origin.
    ASSERT_EQ(host_.drawn.size(), 4u);
    EXPECT_NEAR(host_.drawn[0].x, 0.8333333, 1e-6);
    EXPECT_EQ(host_.drawn[0].mode, host::DRAW_LINE);
    EXPECT_EQ(host_.drawn[1].color, 11);
    EXPECT_NEAR(host_.drawn[3].x, 1.6666667, 1e-6);
    g.no_draw = 1;

    // No step, a step longer than the move, or a rapid: one record.
    for (double step : {0.0, -1.0, 3.0}) {
        g.line_step = step;
        line.prev_point = {0, 0, 0};
        EXPECT_EQ(line_move(1, L"0 2.5 0 0 100 3"), "1\r\n0 2.5 0 0 100 3\r\n") << step;
    }
    g.line_step = 1;
    line.prev_point = {0, 0, 0};
    EXPECT_EQ(line_move(0, L"0 2.5 0 0 100 3"), "0\r\n0 2.5 0 0 100 3\r\n");

    // A mirrored block cuts the mirrored line, with the sides exchanged.
    block.mirrored = 1;
    line.prev_point = {1.5, 0, 0};
    EXPECT_EQ(line_move(1, L"41 3 0 0 100 0"), "1\r\n42 -2.25 0 0 100 0\r\n1\r\n42 -3 0 0 100 0\r\n");
    EXPECT_EQ(line.point.x, 3);
    EXPECT_EQ(host_.drawn.size(), 4u);

    // A plane-mapped operation turns its end by the block's matrix: the split
    // points take the same turn, so they stay on the line the machine moves.
    block.mirrored = 0;
    block.rot_matrix = Mat3{{0, -1, 0, 1, 0, 0, 0, 0, 1}};   // (x, y, z) -> (-y, x, z)
    line.prev_point = {0, 0, 0};
    EXPECT_EQ(line_move(1, L"0 2.5 0 1 100 3", 0, PATH_PLANE),
              "1\r\n0 0 0.8333 0.3333 100 0\r\n1\r\n0 0 1.6667 0.6667 100 0\r\n1\r\n0 0 2.5 1 100 3\r\n");

    // A step far below the move's length writes a capped number of pieces.
    g.line_step = 1e-9;
    line.prev_point = {0, 0, 0};
    const auto recs = parse_records(line_move(1, L"0 1 0 0 100 3", 0, PATH_PLANE));
    ASSERT_EQ(recs.size(), 100001u);
    EXPECT_EQ(recs.back().data, "0 0 1 0 100 3");
}

TEST_F(G0123Test, HeaderGroupShiftAndExtents)
{
    for (int i = 0; i < 2; ++i) {
        g.min_box[i] = {1e38, 1e38, 1e38};
        g.max_box[i] = {-1e38, -1e38, -1e38};
    }
    block.tool_change.n[0] = 12;
    block.shift = 1;
    block.rec1013.origin = {100, 0, 0};
    block.plane_matrix = Mat3{{0, 1, 0, -1, 0, 0, 0, 0, 1}};   // a quarter turn about Z
    const auto recs = parse_records(line_move(0, L"0 1 2 3 -1 0", 1001));
    ASSERT_EQ(recs.size(), 2u);
    // The header record carries the machine point; the move follows.
    EXPECT_EQ(recs[0].code, 1001);
    EXPECT_EQ(recs[0].v[0], 12);
    EXPECT_EQ(recs[0].v[10], -2);
    EXPECT_EQ(recs[0].v[11], 101);
    EXPECT_EQ(recs[0].v[12], 3);
    EXPECT_EQ(recs[1].data, "0 -2 101 3 -1 0");
    EXPECT_EQ(line.point.x, 101);
    EXPECT_EQ(g.min_box[1].x, -2);
    EXPECT_EQ(g.max_box[1].y, 101);
    EXPECT_EQ(g.min_box[0].z, 3);
}

TEST_F(G0123Test, LatheFlagsAndSuppressedLine)
{
    block.flag_word = 1;
    g.outrough = 30001;
    EXPECT_EQ(line_move(1, L"0 1 0 2 0.1 123456"), "1\r\n0 1 0 2 0.1 103456\r\n");
    EXPECT_EQ(line.flag, 103456);

    // With an output code and flag bit 4 only the header group is written.
    block.flag_word = 1 | 4;
    g.outrough = 0;
    const auto recs = parse_records(line_move(1, L"0 2 0 2 0.1 5", 1000));
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].code, 1000);
    EXPECT_EQ(line.point.x, 2);
    // A rapid of that block is written after its header group.
    const auto rapid = parse_records(line_move(0, L"0 3 0 4 -1 6", 1000));
    ASSERT_EQ(rapid.size(), 2u);
    EXPECT_EQ(rapid[0].code, 1000);
    EXPECT_EQ(rapid[1].code, 0);
    EXPECT_EQ(rapid[1].data, "0 3 0 4 -1 6");
}

TEST_F(G0123Test, TransformMoveCode)
{
    const int cases[][2] = {{123456, 103456}, {173456, 173456}, {5, 5},          {65432, 5432},
                            {70000, 70000},   {99999, 99999},   {12345, 2345},   {1000000, 1000000},
                            {1060000, 1000000}};
    for (const auto& c : cases)
        EXPECT_EQ(transform_move_code(c[0]), c[1]) << c[0];
}

TEST_F(G0123Test, UnreadableLineWritesNothing)
{
    line.prev_point = {1, 1, 1};
    const std::string out = written([&](NciOut& o) {
        EXPECT_FALSE(rewrite_line_move(o, 0, block, line, L"41 1 x 3 100 0", 0));
        EXPECT_FALSE(rewrite_arc_line(o, 2, block, line, L"0 41 1 2", 0));
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(line.prev_point.x, 1);
    EXPECT_EQ(line.line_no, 0);
    EXPECT_NE(log_text().find("move line not readable: 41 1 x 3 100 0"), std::string::npos);
    EXPECT_NE(log_text().find("arc line not readable: 0 41 1 2"), std::string::npos);
}

TEST_F(G0123Test, MoveTimes)
{
    struct Case {
        const char* name;
        int code;
        double feed_in_force, rapid_rate, spindle, length;
        double time, add_length;
        bool rapid;
    };
    const Case cases[] = {
        {"feed", 1, 5, 0, 0, 10, 2, 10, false},
        {"rapid at the rapid rate", 0, 5, 1000, 0, 10, 0.01, 10, true},
        {"rapid with feed 0 in force", 0, 0, 1000, 0, 10, 0, 0, true},
        {"rapid without a rapid rate", 0, 5, 0, 0, 10, 0, 0, true},
        {"feed 0", 1, 0, 0, 0, 10, 0, 0, false},
        {"per revolution", 1, -0.1, 0, 1000, 10, 0.1, 10, false},
        {"per revolution, no spindle", 1, -0.1, 0, 0, 10, 0, 10, false},
    };
    for (const Case& c : cases) {
        g.drill_feed_time = g.drill_feed_length = g.drill_rapid_time = g.drill_rapid_length = 0;
        current_setup.rapid_feed = c.rapid_rate;
        block.spindle_speed = static_cast<int32_t>(c.spindle);
        line.code = c.code;
        line.feed = c.feed_in_force;
        line.length = c.length;
        add_move_time(block, line);
        EXPECT_DOUBLE_EQ(c.rapid ? g.drill_rapid_time : g.drill_feed_time, c.time) << c.name;
        EXPECT_DOUBLE_EQ(c.rapid ? g.drill_rapid_length : g.drill_feed_length, c.add_length) << c.name;
        EXPECT_EQ(c.rapid ? g.drill_feed_length : g.drill_rapid_length, 0) << c.name;
    }
    EXPECT_NE(log_text().find("feed per revolution without spindle speed"), std::string::npos);

    // The rewriter adds its move: 5 long at feed 50.
    g.drill_feed_time = g.drill_feed_length = 0;
    line = NciLine{};
    line_move(1, L"0 3 4 0 50 0");
    EXPECT_DOUBLE_EQ(g.drill_feed_length, 5);
    EXPECT_DOUBLE_EQ(g.drill_feed_time, 0.1);
}

// Constant surface speed: the time against a numeric integral of
// dl / (n(r) f) with n = min(limit, K S / (2 pi r)).
TEST_F(G0123Test, ConstantSurfaceSpeedTime)
{
    struct Case {
        double r1, r2, z1, z2;
        int metric;
    };
    const Case cases[] = {
        {50, 50, 0, -10, 1},   // one radius
        {5, 10, 0, -3, 1},     // below the limit radius: at the speed limit
        {10, 30, 0, -4, 1},    // across it
        {30, 40, 0, 0, 1},     // above it
        {2, 1, 0, -1, 0},      // inch, across
    };
    const double S = -200, limit = 2000, f = 0.2;
    block.flag_word = 1;
    block.spindle_speed = static_cast<int32_t>(S);
    block.max_speed = limit;
    for (const Case& c : cases) {
        block.metric = static_cast<uint8_t>(c.metric);
        const double ks = (c.metric ? -1000.0 : -12.0) * S;
        line = NciLine{};
        line.code = 1;
        line.prev_point = {c.r1, 0, c.z1};
        line.point = {c.r2, 0, c.z2};
        line.length = std::hypot(c.r2 - c.r1, c.z2 - c.z1);
        line.feed = -f;
        g.drill_feed_time = 0;
        add_move_time(block, line);
        double expected = 0;
        const int steps = 200000;
        for (int i = 0; i < steps; ++i) {
            const double r = c.r1 + (c.r2 - c.r1) * (i + 0.5) / steps;
            const double n = std::min(limit, ks / (2 * PI * r));
            expected += line.length / steps / (n * f);
        }
        EXPECT_NEAR(g.drill_feed_time, expected, 1e-6 * expected) << c.r1 << " " << c.r2;
    }
}

namespace {

class DrillMoveTest : public MotionTest {
protected:
    NciBlock drill;
    Vec3 top{0, 0, 10}, hole{0, 0, -5}, axis{0, 0, -1}, angles{0, 0, 0};

    void SetUp() override
    {
        MotionTest::SetUp();
        drill.drl_param[1] = 100;   // feed
        drill.drl_param[6] = 10;    // top height
        drill.drl_param[8] = 2;     // feeding starts 8 below the top
        block.spindle_speed = 1000;
        current_setup.drillrapidfeed = -1;
    }

    std::string cycle(int number, uint8_t five_axis = 0)
    {
        drill.drl_cycle = number;
        return written([&](NciOut& out) { write_drill_move(out, drill, top, hole, 15, block, five_axis, axis, angles); });
    }
};

} // namespace

TEST_F(DrillMoveTest, TappingReversesTheSpindleAtTheBottom)
{
    drill.drl_param[0] = 0.5;   // dwell
    g.tapoutfeedfactor = 2;
    EXPECT_EQ(cycle(3), "4\r\n0 1000 1\r\n"
                        "0\r\n0 0 0 10 -2 1000\r\n"
                        "0\r\n0 0 0 2 -2 0\r\n"
                        "1\r\n0 0 0 -5 100 0\r\n"
                        "4\r\n0.5 0 0\r\n"
                        "4\r\n0 -2000 -1\r\n"
                        "1\r\n0 0 0 2 200 0\r\n"
                        "4\r\n0 1000 1\r\n"
                        "0\r\n0 0 0 10 -2 0\r\n");
    EXPECT_EQ(g.nci_move_count, 5);

    // A left-hand spindle, numbered moves, a rapid feed, no dwell, no factor.
    block.spindle_speed = -500;
    drill.drl_param[0] = 0;
    g.tapoutfeedfactor = 0;
    current_setup.drillrapidfeed_outcycle = 1;
    current_setup.drillrapidfeed = 5000;
    EXPECT_EQ(cycle(3), "4\r\n0 -500 -1\r\n"
                        "1\r\n0 0 0 10 5000 1003\r\n"
                        "1\r\n0 0 0 2 5000 3\r\n"
                        "1\r\n0 0 0 -5 100 3\r\n"
                        "4\r\n0 500 1\r\n"
                        "1\r\n0 0 0 2 100 3\r\n"
                        "4\r\n0 -500 -1\r\n"
                        "1\r\n0 0 0 10 5000 3\r\n");
}

TEST_F(DrillMoveTest, RetractFeedRules)
{
    struct Case {
        double factor, fixed, retract;
    };
    // feed 100, parameters 2..5 = 1.5, 2.5, 3.5, 4.5
    const Case cases[] = {
        {2, 50, 200},  {0, 50, 50},   {-7, 0, 150},  {-8, 0, 250},  {-9, 50, 50},
        {-10, 0, 450}, {0, -7, 1.5},  {0, -10, 4.5}, {-3, -3, 100}, {0, 0, 100},
    };
    drill.drl_param[2] = 1.5;
    drill.drl_param[3] = 2.5;
    drill.drl_param[4] = 3.5;
    drill.drl_param[5] = 4.5;
    drill.drl_param[0] = 0.25;
    for (const Case& c : cases) {
        g.boroutfeedfactor = c.factor;
        g.boroutfeed = c.fixed;
        const auto recs = parse_records(cycle(4));
        ASSERT_EQ(recs.size(), 6u);
        EXPECT_EQ(recs[3].code, 4);
        EXPECT_EQ(recs[3].data, "0.25 1000 1");
        EXPECT_EQ(recs[4].code, 1);
        EXPECT_EQ(recs[4].v[3], 2);
        EXPECT_EQ(recs[4].v[4], c.retract) << c.factor << " " << c.fixed;
    }
}

TEST_F(DrillMoveTest, PecksAndTheirCap)
{
    // Chip break (2): pecks of 3 down the 15 - 8 = 7 deep feed, backing off 0.5.
    drill.drl_param[2] = 3;
    drill.drl_param[3] = 3;
    drill.drl_param[5] = 0.5;
    auto recs = parse_records(cycle(2));
    std::vector<double> z;
    for (const NciRecord& r : recs)
        z.push_back(r.v[3]);
    EXPECT_EQ(z, (std::vector<double>{10, 2, -1, -0.5, -4, -3.5, -5, 10}));

    // Peck drill (1): back to the start height, then rapidly to 1 above the depth reached.
    drill.drl_param[4] = 1;
    recs = parse_records(cycle(1));
    z.clear();
    for (const NciRecord& r : recs)
        z.push_back(r.v[3]);
    EXPECT_EQ(z, (std::vector<double>{10, 2, -1, 2, 0, -4, 2, -3, -5, 10}));

    // 100 pecks of 0.001 cannot reach 999: the peck becomes 999 / 100.
    hole = {0, 0, -990};
    drill.drl_param[2] = 1;
    drill.drl_param[3] = 0.001;
    recs = parse_records(written([&](NciOut& out) {
        drill.drl_cycle = 2;
        write_drill_move(out, drill, top, hole, 1000, block, 0, axis, angles);
    }));
    int feeds = 0;
    double deepest = 1e9;
    for (const NciRecord& r : recs) {
        if (r.v[4] != 100)
            continue;
        ++feeds;
        EXPECT_LT(r.v[3], deepest);
        deepest = r.v[3];
    }
    EXPECT_EQ(feeds, 101);
    EXPECT_EQ(deepest, -990);
    EXPECT_EQ(g.drill_problems, 1);
}

TEST_F(DrillMoveTest, ShiftCircleAndFiveAxisForm)
{
    drill.drl_param[9] = 0.5;
    // Without its option bit the shift is not made.
    EXPECT_EQ(parse_records(cycle(6)).size(), 4u);

    current_setup.drill_cycle_opts = 4;
    const auto recs = parse_records(cycle(6));
    // n = int(2 pi sqrt(0.5 / 0.001 / 8) + 1) = 50: 51 positions on the circle, back, up.
    ASSERT_EQ(recs.size(), 3u + 51 + 1 + 1);
    for (size_t i = 3; i < 3 + 51; ++i) {
        EXPECT_NEAR(std::hypot(recs[i].v[1], recs[i].v[2]), 0.5, 1e-4);
        EXPECT_EQ(recs[i].v[3], -5);
    }
    EXPECT_EQ(recs[3].data, recs[53].data);
    EXPECT_EQ(recs[54].data, "0 0 0 -5 100 0");
    EXPECT_EQ(recs[55].data, "0 0 0 10 -2 0");

    // Five-axis moves carry the cycle angles and the axis.
    current_setup.drill_cycle_opts = 0;
    angles = {30, 90.5, 0.00001};
    EXPECT_EQ(cycle(0, 1), "11\r\n0 0 10 30 90.5 0 -2 00 1000 0 0 -1\r\n"
                           "11\r\n0 0 2 30 90.5 0 -2 00 0 0 0 -1\r\n"
                           "11\r\n0 0 -5 30 90.5 0 100 00 0 0 0 -1\r\n"
                           "11\r\n0 0 10 30 90.5 0 -2 00 0 0 0 -1\r\n");
}
