// Drill cycles: totals, the expansion range, DRILLPOINTS, the canned-cycle rule,
// the handler the run picks, and holes on a rotary machine checked by carrying
// each hole through the machine's turns written out here.
#include "engine/kmv_drill.h"
#include "machine_support.h"
#include "post_support.h"
#include "run_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace {

constexpr double PI = std::numbers::pi;

// printf into a narrow string (NCI text of the fixtures).
template <class... Args>
std::string format_string(const char* format, Args... args)
{
    char buf[512];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

class DrillTest : public RunFixture {
protected:
    void SetUp() override
    {
        RunFixture::SetUp();
        current_setup.drillrapidfeed_low = -1;
        current_setup.drillrapidfeed_high = 9999;
        current_setup.drillrapidfeed = -1;
        setups[0] = current_setup;
    }
};

// One drill operation on a plane given by its 1014 rows, toolpath type 81.
std::string drill_op(const std::string& rows, const std::string& body, int id = 7)
{
    return "1011\n0 0 0 0 0 0 0 0 0 0\n1012\n0 0 0 0 0 0 0 0 0 0\n1013\n0 10 0 0 9 0 0 0 1 PLANE\n1014\n" + rows +
           "\n1016\n" + std::to_string(id) + " 1 81 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n" +
           "1001\n1 1 1 1 0 0 0 0 0 0 0 0 50 0 0 0 0 0\n" + body + "80\n\n999\n1 0 " + std::to_string(id) + "\n";
}

const std::string top_rows = "1 0 0 0 1 0 0 0 1";

// Degrees between two vectors.
double angle_between(const Vec3& a, const Vec3& b)
{
    const double d = dot3(unit(a), unit(b));
    return std::acos(std::clamp(d, -1.0, 1.0)) * 180 / PI;
}

// Distance of p from the line through a and b.
double off_segment_line(const Vec3& p, const Vec3& a, const Vec3& b)
{
    const Vec3 u = unit(Vec3{b.x - a.x, b.y - a.y, b.z - a.z});
    const Vec3 ap{p.x - a.x, p.y - a.y, p.z - a.z};
    const Vec3 c = cross3(ap, u);
    return std::sqrt(dot3(c, c));
}

std::string hole_81(int cycle, double x, double y, double z, double top_z)
{
    return format_string("81\n%d %g %g %g 0 100 3 0 0 0 5 0 2 0 %g %g %g 0 0 0\n", cycle, x, y, z, x, y, top_z);
}

} // namespace

// Totals: a peck cycle over 10 with pecks of 3 counts 4 pecks (10/3 + 0.99);
// cycle 0 none; a feed of 0 or a rapid rate of 0 gives no time, not a division by zero.
TEST_F(DrillTest, CycleTotals)
{
    struct Case {
        int cycle;
        double feed, peck, rate;
        double feed_length, feed_time, rapid_length, rapid_time;
    };
    // p6 - p8 = 2: fed over 10 - 2 = 8 of a 10 long axis.
    const Case cases[] = {
        {1, 100, 3, 1000, 8, 0.08, 3 * 3 + 2 + 10, 21.0 / 1000},
        {1, 100, 2, 1000, 8, 0.08, 4 * 2 + 2 + 10, 20.0 / 1000},
        {0, 100, 3, 1000, 8, 0.08, 12, 12.0 / 1000},
        {2, 0, 3, 0, 8, 0, 21, 0},
    };
    for (const Case& k : cases) {
        g.drill_feed_length = g.drill_feed_time = g.drill_rapid_length = g.drill_rapid_time = 0;
        current_setup.rapid_feed = k.rate;
        NciBlock b;
        b.drl_cycle = k.cycle;
        b.drl_param[1] = k.feed;
        b.drl_param[2] = k.peck;
        b.drl_param[6] = 5;
        b.drl_param[8] = 3;
        add_cycle_totals(b, 10);
        EXPECT_DOUBLE_EQ(g.drill_feed_length, k.feed_length) << k.cycle << " " << k.peck;
        EXPECT_DOUBLE_EQ(g.drill_feed_time, k.feed_time) << k.cycle;
        EXPECT_DOUBLE_EQ(g.drill_rapid_length, k.rapid_length) << k.cycle << " " << k.peck;
        EXPECT_DOUBLE_EQ(g.drill_rapid_time, k.rapid_time) << k.cycle;
    }
    EXPECT_EQ(static_cast<int>(10.0 / 3 + 0.99), 4);
}

// DRILLPOINTS and DRILLPOINTSALL as golden text: c = 2 - (-1) = 3, b = 0.5 - (-1) = 1.5
// along the axis from the top (0 0 0) down to the hole (0 0 -10).
TEST_F(DrillTest, DrillPointsRecords)
{
    NciBlock b;
    b.drl_param[6] = 2;
    b.drl_param[7] = 0.5;
    b.drl_param[8] = -1;
    g.drillpoints = 30050;
    EXPECT_EQ(written([&](NciOut& out) { write_drillpoints(out, b, Vec3{0, 0, -10}, Vec3{0, 0, 0}, 10); }),
              "30050\r\n0 0 -3   0 0 -1.5   0 0 0   7 1.5 3\r\n");
    g.drillpoints = -30050;
    EXPECT_EQ(written([&](NciOut& out) { write_drillpoints(out, b, Vec3{0, 0, -10}, Vec3{0, 0, 0}, 10); }),
              "30050\r\n0 0 -10   0 0 -3   0 0 -1.5   0 0 0\r\n");
    g.drillpoints = 0;
    EXPECT_EQ(written([&](NciOut& out) { write_drillpoints(out, b, Vec3{0, 0, -10}, Vec3{0, 0, 0}, 10); }), "");
}

// check_keep_canned by lathe output, NOTINTOP, the solver's singular bit, the
// tool vector's x and the solved angles.
TEST_F(DrillTest, KeepCannedMatrix)
{
    build(ac_head_table());
    struct Case {
        int lathe, notintop;
        uint32_t flags;
        double tool_x, tilt, rotate;
        uint8_t before, keep;
        int bits;   // of the flag word
    };
    const Case cases[] = {
        {1, 1, 1, 0.5, 0, 0, 0, 1, 0x10},
        {1, 1, 0, 0, 0, 0, 0, 1, 0x40},
        {1, 1, 0, 0.5, 0, 0, 1, 0, 0},
        {1, 0, 1, 0, 0, 0, 1, 0, 0},
        {0, 1, 0, 0, 0, 0, 0, 1, 0},
        {0, 1, 0, 0, 20, 0, 1, 0, 0},
        {0, 1, 0, 0, 0, -15, 1, 0, 0},
        {0, 0, 0, 0, 20, 0, 1, 1, 0},   // without NOTINTOP the value stays
        {0, 0, 0, 0, 20, 0, 0, 0, 0},
    };
    for (const Case& k : cases) {
        g.lathe_output = k.lathe;
        current_setup.drillrapidfeed_notintop = static_cast<uint8_t>(k.notintop);
        NciBlock b;
        b.flag_word = k.keep ? 0 : 0x50;   // set bits come on, a refusal clears both
        b.drl_keep_canned = k.before;
        b.angles.tilt = k.tilt;
        b.angles.rotate = k.rotate;
        check_keep_canned(b, k.flags, Vec3{k.tool_x, 0, 1});
        EXPECT_EQ(b.drl_keep_canned, k.keep) << k.lathe << k.notintop << " " << k.tilt << " " << k.rotate;
        if (k.lathe) {
            EXPECT_EQ(b.flag_word & 0x50, k.bits) << k.lathe << k.notintop;
        }
    }
}

// A cycle equal to the range's high end (9999) is written as motion, one equal to
// its low end stays canned; the motion closes the canned cycle before it.
TEST_F(DrillTest, ExpansionRange)
{
    current_setup.drillrapidfeed_low = 2;
    setups[0] = current_setup;
    const std::string nci = "1050\n21 0 2024 1 2 3 4 5 part.nci\n" +
                            drill_op(top_rows, "0\n0 10 0 50 -2 0\n82\n0 0 0 0 0 0 0 0 0 0\n" + hole_81(2, 10, 0, -10, 0) +
                                                   hole_81(9999, 20, 0, -10, 0) + hole_81(1, 30, 0, -10, 0)) +
                            "1003\n0 0\n";
    std::string out;
    ASSERT_EQ(convert(nci, out), 0) << out;
    const auto r = records_of(out);
    const auto canned = data_of(r, 81);
    ASSERT_EQ(canned.size(), 1u) << out;
    EXPECT_EQ(numbers_of(canned[0])[0], 2);
    // After the canned hole: 80, then the motion of the two others down to z -10.
    size_t at = 0;
    while (r[at].code != 81)
        ++at;
    EXPECT_EQ(r[at + 1].code, 80);
    int down = 0;
    for (const Record& x : r)
        if (x.code == 1 && numbers_of(x.data)[3] == -10)
            ++down;
    EXPECT_EQ(down, 2);
    EXPECT_EQ(data_of(r, 80).size(), 1u);
}

// The handler by record and block: a lathe block's drill-output mode writes the
// hole as read; a milling block's goes through the machine. Unreadable drill
// records fail the run with their line.
TEST_F(DrillTest, DispatchAndUnreadableRecords)
{
    build(ac_head_table());
    setups[0].drillrapidfeed_high = 9999;
    setups[0].drillrapidfeed_low = -1;
    current_setup = setups[0];
    std::string out;
    const std::string head = "1050\n21 0 2024 1 2 3 4 5 part.nci\n";
    ASSERT_EQ(convert(head + drill_op(top_rows, hole_81(0, 10, 5, -10, 0)) + "1003\n0 0\n", out), 0) << out;
    auto holes = data_of(records_of(out), 81);
    EXPECT_EQ(cycle, 0);   // the run's out-value follows the operation's cycle
    ASSERT_EQ(holes.size(), 1u);
    EXPECT_EQ(holes[0], "0 10 5 -10 0 100 3 0 0 0 5 0 2 0 10 5 0 0 0 0");

    // The 100 form: the cycle keeps its own frame.
    const std::string g100 = "100\n0 10 5 -10 5 2 0 100 10 5 0 0 0 -1 1 0 0 0 1 0 0 0 1 0\n";
    ASSERT_EQ(convert(head + drill_op(top_rows, g100) + "1003\n0 0\n", out), 0) << out;
    const auto hundred = data_of(records_of(out), 100);
    ASSERT_EQ(hundred.size(), 1u) << out;
    EXPECT_EQ(hundred[0], "0 10 5 -10 5 2 0 100 10 5 0 0 0 -1 1 0 0 0 1 0 0 0 1 0");

    for (const std::string& bad : {std::string("81\n1 10 5 x -10 0 100 0 0 0 0 5 0 2 0 10 5 0 0 0 0\n"),
                                   std::string("100\n0 10 5 -10 5 2 0 100 10 5 0\n")}) {
        host_.calls.clear();
        EXPECT_EQ(convert(head + drill_op(top_rows, bad) + "1003\n0 0\n", out), -1) << bad;
        bool named = false;
        for (const auto& call : host_.calls)
            named = named || call.text.find(L"NCI line 16: record") != std::wstring::npos;
        EXPECT_TRUE(named) << bad;
    }
}

// A hole whose top equals its point takes the plane's tool axis (logged), never NaN.
TEST_F(DrillTest, HoleWithoutLengthTakesThePlaneAxis)
{
    build(ac_head_table());
    setups[0].drillrapidfeed_low = -1;
    setups[0].drillrapidfeed_high = 9999;
    current_setup = setups[0];
    std::string out;
    const std::string nci = "1050\n21 0 2024 1 2 3 4 5 part.nci\n" +
                            drill_op(top_rows, hole_81(0, 10, 5, -10, -10)) + "1003\n0 0\n";
    ASSERT_EQ(convert(nci, out), 0) << out;
    EXPECT_EQ(out.find("nan"), std::string::npos) << out;
    EXPECT_NE(log_text().find("top and point coincide"), std::string::npos);
    ASSERT_EQ(data_of(records_of(out), 81).size(), 1u);
}

// Holes on an A/C table-table (A about X under C about Z): a hole on the top
// plane whose axis leans 30 degrees toward -Y, one on a plane tilted 30 degrees,
// and one straight down. Each hole's solved angles, as written in the angle
// record, turn the part so that its axis stands along the spindle; its machine
// points are the part points turned by minus C about Z, then minus A about X
// (the table chain, written out here).
TEST_F(DrillTest, HolesOnATableTableMachine)
{
    Machine m = ac_head_table();
    m.tilt = {true, false, {1, 0, 0}, {}, -30, 110};
    m.rotate = {true, false, {0, 0, 1}, {}};
    build(m);
    setups[0].drillrapidfeed_low = -1;
    setups[0].drillrapidfeed_high = 9999;
    current_setup = setups[0];
    g.angles = 30001;
    const double s = std::sin(PI / 6), c = std::cos(PI / 6);
    const std::string lean = format_string("81\n0 10 5 -10 0 100 0 0 0 0 5 0 2 0 10 %.12g %.12g 0 0 0\n", 5 - 10 * s,
                                           -10 + 10 * c);
    const std::string tilted = format_string("1 0 0 0 %.12g %.12g 0 %.12g %.12g", c, s, -s, c);
    const std::string nci = "1050\n21 0 2024 1 2 3 4 5 part.nci\n" + drill_op(top_rows, lean, 7) +
                            drill_op(tilted, hole_81(0, 10, 5, -10, 0), 8) +
                            drill_op(top_rows, hole_81(0, -4, 6, -3, 2), 9) + "1003\n0 0\n";
    std::string out;
    ASSERT_EQ(convert(nci, out), 0) << out;
    const auto r = records_of(out);

    struct Expect {
        Vec3 hole, top;   // world
    };
    auto world = [&](const Vec3& p, double t) {   // plane tilted by t degrees about X
        const double ct = std::cos(t * PI / 180), st = std::sin(t * PI / 180);
        return Vec3{p.x, ct * p.y - st * p.z, st * p.y + ct * p.z};
    };
    const Expect want[] = {
        {{10, 5, -10}, {10, 5 - 10 * s, -10 + 10 * c}},
        {world({10, 5, -10}, 30), world({10, 5, 0}, 30)},
        {{-4, 6, -3}, {-4, 6, 2}},
    };
    std::vector<double> angles;
    int hole = 0;
    for (const Record& x : r) {
        if (x.code == 30001)
            angles = numbers_of(x.data);
        if (x.code != 81)
            continue;
        ASSERT_LT(hole, 3);
        ASSERT_GE(angles.size(), 2u);
        const auto v = numbers_of(x.data);
        const Vec3 h{v[1], v[2], v[3]}, t{v[14], v[15], v[16]};
        auto machine = [&](const Vec3& p) {
            return turned(turned(p, Vec3{0, 0, 1}, -angles[1]), Vec3{1, 0, 0}, -angles[0]);
        };
        const Vec3 mh = machine(want[hole].hole), mt = machine(want[hole].top);
        EXPECT_NEAR(h.x, mh.x, 1e-4) << hole;
        EXPECT_NEAR(h.y, mh.y, 1e-4) << hole;
        EXPECT_NEAR(h.z, mh.z, 1e-4) << hole;
        EXPECT_NEAR(t.x, mt.x, 1e-4) << hole;
        EXPECT_NEAR(t.y, mt.y, 1e-4) << hole;
        EXPECT_NEAR(t.z, mt.z, 1e-4) << hole;
        // The axis stands along the spindle.
        const Vec3 axis = unit(Vec3{t.x - h.x, t.y - h.y, t.z - h.z});
        EXPECT_NEAR(axis.z, 1, 1e-6) << hole;
        ++hole;
    }
    EXPECT_EQ(hole, 3);
}

// End to end: holes in three tool planes through a post run, canned, then with
// DRILLRAPIDFEED ALL written as motion; every hole's machine points keep their
// distance from the table's centre (the machine only turns the part).
TEST_F(DrillTest, KmvPostDrillsInThreePlanes)
{
    write_file("d.pst", "# post\n");
    const std::string machine = "TILTING TABLE\nAXIS 1 0 0 0\nPOINT 0 0 0\nLIMIT -30 110 0.001 0 0 0\n"
                                "ROTATE TABLE\nAXIS 0 0 1 0\nPOINT 0 0 0\nLIMIT -99999 99999 0.001 0 0 0\n";
    const double s = std::sin(PI / 6), c = std::cos(PI / 6);
    const std::string nci =
        "1050\n21 0 2024 1 2 3 4 5 d.nci\n" +
        drill_op(top_rows, "0\n0 10 0 50 -2 0\n" + hole_81(0, 10, 0, -10, 0) + hole_81(1, 20, 0, -10, 0), 1) +
        drill_op(format_string("1 0 0 0 %.12g %.12g 0 %.12g %.12g", c, s, -s, c), hole_81(0, 10, 0, -10, 0), 2) +
        drill_op("0 1 0 0 0 1 1 0 0", hole_81(0, 5, 5, -8, 0), 3) + "1003\n0 0\n";
    write_file("d.nci", nci);
    for (int expanded = 0; expanded < 2; ++expanded) {
        write_file("d.kmv", machine + (expanded ? "DRILLRAPIDFEED 5000 ALL\n" : "") + "OUTPUT\nANGLES 30001\n");
        const PostOutcome o = post_in_process(dir_ / "d.nci", dir_ / "d.pst", dir_ / "d.nc", dir_);
        ASSERT_EQ(o.status, 0) << o.said();
        const auto r = records_of(read_file("d.nc"));
        const auto holes = data_of(r, 81);
        if (!expanded) {
            ASSERT_EQ(holes.size(), 4u);
            const double radius[4] = {std::hypot(10.0, 10.0), std::hypot(20.0, 10.0), std::hypot(10.0, 10.0),
                                      std::sqrt(25 + 25 + 64.0)};
            for (size_t i = 0; i < holes.size(); ++i) {
                const auto v = numbers_of(holes[i]);
                EXPECT_NEAR(std::sqrt(v[1] * v[1] + v[2] * v[2] + v[3] * v[3]), radius[i], 1e-3) << holes[i];
                EXPECT_NEAR(v[14] - v[1], 0, 1e-4);
                EXPECT_NEAR(v[15] - v[2], 0, 1e-4);
                EXPECT_GT(v[16], v[3]);
            }
        } else {
            EXPECT_TRUE(holes.empty());
            int feeds = 0;
            for (const Record& x : r)
                feeds += x.code == 1;
            EXPECT_GE(feeds, 4);
        }
    }
}

// End to end on machines with a third rotary axis in the head (THIRD2 HEAD turns
// the tool before the tilt, THIRD HEAD between tilt and rotate): holes in three
// tool planes, canned and written as motion. Each hole's angles rebuild its axis
// unit(top - point), and its machine points are its world points turned back by
// the rotate table (the head's pivots sit at the origin).
TEST_F(DrillTest, KmvPostDrillsOnThirdAxisMachines)
{
    write_file("d.pst", "# post\n");
    const double s = std::sin(PI / 6), c = std::cos(PI / 6);
    const std::string tilted = format_string("1 0 0 0 %.12g %.12g 0 %.12g %.12g", c, s, -s, c);
    const std::string side = format_string("0 1 0 %.12g 0 %.12g %.12g 0 %.12g", -c, s, s, c);
    const std::string nci =
        "1050\n21 0 2024 1 2 3 4 5 d.nci\n" +
        drill_op(top_rows, "0\n0 10 0 50 -2 0\n" + hole_81(0, 10, 0, -10, 0) + hole_81(1, 20, 0, -10, 0), 1) +
        drill_op(tilted, hole_81(0, 10, 0, -10, 0), 2) + drill_op(side, hole_81(0, 5, 5, -8, 0), 3) + "1003\n0 0\n";
    write_file("d.nci", nci);
    // The rows of the three planes, and the holes (plane point, top z) in order.
    const double planes[3][9] = {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 0, 0, 0, c, s, 0, -s, c}, {0, 1, 0, -c, 0, s, s, 0, c}};
    struct Hole {
        int plane;
        Vec3 point, top;
    } const holes[] = {{0, {10, 0, -10}, {10, 0, 0}}, {0, {20, 0, -10}, {20, 0, 0}}, {1, {10, 0, -10}, {10, 0, 0}},
                       {2, {5, 5, -8}, {5, 5, 0}}};
    auto world = [&](int plane, const Vec3& p) {
        const double* m = planes[plane];
        return Vec3{p.x * m[0] + p.y * m[3] + p.z * m[6], p.x * m[1] + p.y * m[4] + p.z * m[7],
                    p.x * m[2] + p.y * m[5] + p.z * m[8]};
    };
    for (bool third2 : {true, false}) {
        for (int expanded = 0; expanded < 2; ++expanded) {
            SCOPED_TRACE(std::string(third2 ? "THIRD2 HEAD" : "THIRD HEAD") + (expanded ? ", as motion" : ", canned"));
            write_file("d.kmv", "TILTING HEAD\nAXIS 1 0 0 0\nPOINT 0 0 0\nLIMIT -110 110 0.001 0 0 0\n"
                                "ROTATE TABLE\nAXIS 0 0 1 0\nPOINT 0 0 0\nLIMIT -99999 99999 0.001 0 0 0\n" +
                                    std::string(third2 ? "THIRD2 HEAD\n" : "THIRD HEAD\n") +
                                    "AXIS 0 1 0 0\nPOINT 0 0 0\nLIMIT -90 90 0.001 0 0 0\n" +
                                    (expanded ? "DRILLRAPIDFEED 5000 ALL\n" : "") + "OUTPUT\nANGLES 30001\n");
            const PostOutcome o = post_in_process(dir_ / "d.nci", dir_ / "d.pst", dir_ / "d.nc", dir_);
            ASSERT_EQ(o.status, 0) << o.said();
            const auto r = records_of(read_file("d.nc"));
            std::vector<double> angles;
            size_t hole = 0;
            int feeds = 0;
            for (const Record& x : r) {
                if (x.code == 30001) {
                    angles = numbers_of(x.data);
                    continue;
                }
                if (x.code != 81 && x.code != 1)
                    continue;
                ASSERT_GE(angles.size(), 3u);
                const Vec3 x_axis{1, 0, 0}, y_axis{0, 1, 0}, z_axis{0, 0, 1};
                // The tool vector of the angles, by the machine's own turns.
                Vec3 t = z_axis;
                t = third2 ? turned(turned(t, y_axis, angles[2]), x_axis, angles[0])
                           : turned(turned(t, x_axis, angles[0]), y_axis, angles[2]);
                t = turned(t, z_axis, angles[1]);
                auto machine = [&](const Vec3& p) { return turned(p, z_axis, -angles[1]); };
                const auto v = numbers_of(x.data);
                if (x.code == 81) {
                    ASSERT_LT(hole, 4u);
                    const Hole& h = holes[hole];
                    const Vec3 wp = world(h.plane, h.point), wt = world(h.plane, h.top);
                    EXPECT_LT(angle_between(t, Vec3{wt.x - wp.x, wt.y - wp.y, wt.z - wp.z}), 0.002) << hole;
                    const Vec3 mp = machine(wp), mt = machine(wt);
                    EXPECT_NEAR(v[1], mp.x, 1e-3) << hole;
                    EXPECT_NEAR(v[2], mp.y, 1e-3) << hole;
                    EXPECT_NEAR(v[3], mp.z, 1e-3) << hole;
                    EXPECT_NEAR(v[14], mt.x, 1e-3) << hole;
                    EXPECT_NEAR(v[15], mt.y, 1e-3) << hole;
                    EXPECT_NEAR(v[16], mt.z, 1e-3) << hole;
                    ++hole;
                } else if (expanded) {
                    // A feed move of an expanded cycle lies on one hole's axis.
                    const Vec3 q{v[1], v[2], v[3]};
                    double best = 1e9;
                    for (const Hole& h : holes) {
                        const Vec3 mp = machine(world(h.plane, h.point)), mt = machine(world(h.plane, h.top));
                        best = std::min(best, off_segment_line(q, mp, mt));
                    }
                    EXPECT_LT(best, 1e-3) << x.data;
                    ++feeds;
                }
            }
            if (expanded) {
                EXPECT_EQ(hole, 0u);
                EXPECT_GE(feeds, 4);
            } else {
                EXPECT_EQ(hole, 4u);
            }
        }
    }
}

// Plane output (PLANETRANS ANGLES): a hole whose axis leaves the plane's axis
// goes out in a frame of its own axis, the top straight above the hole at the
// axis length, and the next hole along the plane's axis gets the plane's frame
// back, turned by the angles written before it (a vertical hole keeps the
// rotate angle in force). The table-table machine only turns the part about the
// origin, so each hole keeps its distance from it.
TEST_F(DrillTest, FiveAxisHolesOnAPlaneMappedOperation)
{
    write_file("d.pst", "# post\n");
    write_file("d.kmv", "TILTING TABLE\nAXIS 1 0 0 0\nPOINT 0 0 0\nLIMIT -30 110 0.001 0 0 0\n"
                        "ROTATE TABLE\nAXIS 0 0 1 0\nPOINT 0 0 0\nLIMIT -99999 99999 0.001 0 0 0\n"
                        "PLANETRANS ANGLES\nOUTPUT\nANGLES 30001\n");
    const double s = std::sin(PI / 6), c = std::cos(PI / 6);
    auto hole = [](const Vec3& p, const Vec3& t) {
        return format_string("81\n0 %g %g %g 0 100 3 0 0 0 5 0 2 0 %.9g %.9g %.9g 0 0 0\n", p.x, p.y, p.z, t.x, t.y,
                             t.z);
    };
    struct Hole {
        Vec3 p, t;
    } const holes[] = {{{10, 0, -10}, {10, 0, 0}},
                       {{10, 0, -10}, {10, -10 * s, -10 + 10 * c}},
                       {{20, 5, -10}, {20, 5, 0}},
                       {{-5, 8, -4}, {-5 + 6 * s, 8, -4 + 6 * c}},
                       {{-5, 8, -4}, {-5, 8, 6}}};
    std::string body = "0\n0 10 0 50 -2 0\n";
    for (const Hole& h : holes)
        body += hole(h.p, h.t);
    write_file("d.nci", "1050\n21 0 2024 1 2 3 4 5 d.nci\n" + drill_op(top_rows, body, 1) + "1003\n0 0\n");
    const PostOutcome o = post_in_process(dir_ / "d.nci", dir_ / "d.pst", dir_ / "d.nc", dir_);
    ASSERT_EQ(o.status, 0) << o.said();
    std::vector<std::string> written;
    std::vector<std::vector<double>> angles_before;
    std::vector<double> angles{0, 0};
    for (const Record& x : records_of(read_file("d.nc"))) {
        if (x.code == 30001)
            angles = numbers_of(x.data);
        if (x.code == 81) {
            written.push_back(x.data);
            angles_before.push_back(angles);
        }
    }
    ASSERT_EQ(written.size(), 5u);
    for (size_t i = 0; i < written.size(); ++i) {
        const auto v = numbers_of(written[i]);
        const Vec3 p{v[1], v[2], v[3]}, t{v[14], v[15], v[16]};
        const Hole& h = holes[i];
        const double length = std::sqrt(dot3(Vec3{h.t.x - h.p.x, h.t.y - h.p.y, h.t.z - h.p.z},
                                             Vec3{h.t.x - h.p.x, h.t.y - h.p.y, h.t.z - h.p.z}));
        EXPECT_NEAR(t.x - p.x, 0, 1e-3) << i;
        EXPECT_NEAR(t.y - p.y, 0, 1e-3) << i;
        EXPECT_NEAR(t.z - p.z, length, 1e-3) << i;
        EXPECT_NEAR(std::sqrt(dot3(p, p)), std::sqrt(dot3(h.p, h.p)), 1e-3) << i;
        if (i == 2 || i == 4) {
            // Along the plane's axis again: the plane's own frame (the top plane)
            // as the table stands: the point turned by minus C about Z, then minus A about X.
            const auto& a = angles_before[i];
            ASSERT_GE(a.size(), 2u);
            EXPECT_NEAR(a[0], 0, 1e-6) << i;
            const Vec3 m = turned(turned(h.p, Vec3{0, 0, 1}, -a[1]), Vec3{1, 0, 0}, -a[0]);
            EXPECT_NEAR(p.x, m.x, 1e-4) << i;
            EXPECT_NEAR(p.y, m.y, 1e-4) << i;
            EXPECT_NEAR(p.z, m.z, 1e-4) << i;
        }
    }
}

// Two consecutive 100 records whose holes turn the rotary axes: each hole is a
// repositioning (80, the header group with its tool-change record, the rapid to
// the top) before its own cycle.
TEST_F(DrillTest, ConsecutiveTurningHundredRecordsEachCloseTheCycleFirst)
{
    Machine m = ac_head_table();
    m.tilt = {true, false, {1, 0, 0}, {}, -30, 110};
    m.rotate = {true, false, {0, 0, 1}, {}};
    build(m);
    setups[0].drillrapidfeed_low = -1;
    setups[0].drillrapidfeed_high = 9999;
    current_setup = setups[0];
    const std::string a = "100\n0 10 5 -10 5 2 0 100 10 0 -1.33974596 0 0 -1 1 0 0 0 1 0 0 0 1 0\n";
    const std::string b = "100\n0 -10 5 -10 5 2 0 100 -10 10 -1.33974596 0 0 -1 1 0 0 0 1 0 0 0 1 0\n";
    std::string out;
    ASSERT_EQ(convert("1050\n21 0 2024 1 2 3 4 5 part.nci\n" + drill_op(top_rows, a + b) + "1003\n0 0\n", out), 0)
        << out;
    const auto r = records_of(out);
    int cycles = 0;
    bool closed = false;
    for (const Record& x : r) {
        if (x.code == 80)
            closed = true;
        if (x.code == 81 || x.code == 100) {
            EXPECT_TRUE(closed) << out;
            closed = false;
            ++cycles;
        }
    }
    EXPECT_EQ(cycles, 2);
    // The operation's own tool change before the first, a repositioning before the second.
    EXPECT_EQ(data_of(r, 1001).size(), 1u) << out;
    EXPECT_EQ(data_of(r, 1000).size(), 1u) << out;
}

namespace {

// A post run on d.nci with d.kmv beside the post; the records of the NC file
// (empty when the run failed) and the command's exit status for it.
std::vector<Record> post_drill(const std::filesystem::path& dir, const std::string& kmv, const std::string& nci,
                               int& status, std::string& output)
{
    auto put = [&](const char* name, const std::string& text) {
        std::FILE* f = std::fopen((dir / name).string().c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    };
    put("d.pst", "# post\n");
    put("d.kmv", kmv);
    put("d.nci", nci);
    std::filesystem::remove(dir / "d.nc");
    const PostOutcome o = post_in_process(dir / "d.nci", dir / "d.pst", dir / "d.nc", dir);
    status = o.status;
    output = o.said();
    std::string text;
    if (std::FILE* f = std::fopen((dir / "d.nc").string().c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        std::fclose(f);
    }
    return records_of(text);
}

const std::string table_table_kmv = "TILTING TABLE\nAXIS 1 0 0 0\nPOINT 0 0 0\nLIMIT -30 110 0.001 0 0 0\n"
                                    "ROTATE TABLE\nAXIS 0 0 1 0\nPOINT 0 0 0\nLIMIT -99999 99999 0.001 0 0 0\n";

// One operation of toolpath type `type` on the top plane; `axis_type`: field 17 of its tool change.
std::string typed_op(int type, int axis_type, const std::string& body)
{
    return "1011\n0 0 0 0 0 0 0 0 0 0\n1012\n0 0 0 0 0 0 0 0 0 0\n1013\n0 10 0 0 9 0 0 0 1 TOP\n1014\n" + top_rows +
           "\n1016\n1 1 " + std::to_string(type) + " 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n" +
           "1001\n1 1 1 1 0 0 0 0 0 0 0 0 50 0 0 0 " + std::to_string(axis_type) + " 0\n" + body +
           "80\n\n999\n1 0 1\n";
}

} // namespace

// Every 82 record written carries the ten values of the last input 82 record as
// they were read, and every 81 its own fields 5-14, on each road a hole takes:
// the canned cycle, the lathe's direct mode, the polar cycle, and a 100 record
// whose turn makes it an 81. Two holes, each after its own 82.
TEST_F(DrillTest, KmvPostWritesTheInputs82ValuesBack)
{
    const std::string first82 = "0.5 -1.25 3 0 0 7 0 0 0 1.125", second82 = "2 4 6 8 10 12 14 16 18 20";
    const std::string a81 = "0 10 5 -8 0.25 250 0 0 0 0 25 5 0 0 10 5 25 0 0 0";
    const std::string b81 = "1 20 5 -8 0.75 125 2 1 0 3 15 4 1 9 20 5 15 0 0 0";
    const std::string body =
        "0\n0 10 5 50 -2 0\n82\n" + first82 + "\n81\n" + a81 + "\n0\n0 20 5 50 -2 0\n82\n" + second82 + "\n81\n" + b81 + "\n";
    // A hole leaning 30 degrees in its own 100 record (frame rows of the top plane).
    const double s = std::sin(PI / 6), c = std::cos(PI / 6);
    const std::string lean100 = format_string("100\n0 10 0 -10 25 5 0.25 250 10 %.9g %.9g 0 0 3 1 0 0 0 1 0 0 0 1 0\n",
                                              -10 * s, -10 + 10 * c);
    struct Case {
        const char* road;
        std::string kmv, nci;
        std::vector<std::string> values82;   // in order
        std::vector<std::vector<double>> params;   // fields 5-14 of each written 81
    };
    const std::string head = "1050\n21 0 2024 1 2 3 4 5 d.nci\n";
    const auto fields = [](const std::string& line) {
        const auto v = numbers_of(line);
        return std::vector<double>(v.begin() + 4, v.begin() + 14);
    };
    const std::vector<Case> cases = {
        {"canned", table_table_kmv, head + typed_op(81, 0, body) + "1003\n0 0\n", {first82, second82},
         {fields(a81), fields(b81)}},
        {"direct (lathe)", table_table_kmv, head + typed_op(210, 0, body) + "1003\n0 0\n", {first82, second82},
         {fields(a81), fields(b81)}},
        {"polar", table_table_kmv + "POLAR 1 0 0 0\n", head + typed_op(81, 11, body) + "1003\n0 0\n",
         {first82, second82}, {fields(a81), fields(b81)}},
        // Only what the 100 record gives: 0.25 (field 5), the feed 250, heights 25, 5, 3.
        {"100 as 81", table_table_kmv, head + typed_op(81, 0, "82\n" + first82 + "\n" + lean100) + "1003\n0 0\n",
         {first82}, {{0.25, 250, 0, 0, 0, 0, 25, 5, 3, 0}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.road);
        int status = 0;
        std::string output;
        const auto r = post_drill(dir_, k.kmv, k.nci, status, output);
        ASSERT_EQ(status, 0) << output;
        const auto written82 = data_of(r, 82);
        const auto written81 = data_of(r, 81);
        ASSERT_EQ(written82.size(), k.values82.size());
        ASSERT_EQ(written81.size(), k.params.size());
        for (size_t i = 0; i < written82.size(); ++i) {
            EXPECT_EQ(numbers_of(written82[i]), numbers_of(k.values82[i])) << written82[i];
            const auto v = numbers_of(written81[i]);
            ASSERT_GE(v.size(), 14u);
            EXPECT_EQ(std::vector<double>(v.begin() + 4, v.begin() + 14), k.params[i]) << written81[i];
        }
    }
}

// One operation, three holes: straight down at (10,0,-10), leaning 30 degrees
// toward -Y (top (10,-5,-1.34)), straight down at (20,0,-10), each after a rapid
// at clearance above it. On a table-table and a head-head machine, with and
// without DRILL5AXISMAX: every written point, carried back to the part by the
// machine's own turns at the angles written last before it, is the input's hole,
// top or rapid point, and those angles point the tool along the hole's axis. The
// NEXTINFO record of each positioning says whether another hole follows.
TEST_F(DrillTest, KmvPostTurnsTheMachineBeforeEveryHoleThatNeedsIt)
{
    const double s = std::sin(PI / 6), c = std::cos(PI / 6);
    struct Hole {
        Vec3 p, t;
    } const holes[] = {{{10, 0, -10}, {10, 0, 0}}, {{10, 0, -10}, {10, -10 * s, -10 + 10 * c}}, {{20, 0, -10}, {20, 0, 0}}};
    const Vec3 rapids[] = {{10, 0, 50}, {10, 0, 50}, {20, 0, 50}};
    std::string body;
    for (int i = 0; i < 3; ++i) {
        body += format_string("0\n0 %g %g %g -2 0\n", rapids[i].x, rapids[i].y, rapids[i].z);
        body += format_string("81\n0 %g %g %g 0.25 250 0 0 0 0 25 5 0 0 %.9g %.9g %.9g 0 0 0\n", holes[i].p.x,
                              holes[i].p.y, holes[i].p.z, holes[i].t.x, holes[i].t.y, holes[i].t.z);
    }
    const std::string nci = "1050\n21 0 2024 1 2 3 4 5 d.nci\n" + typed_op(81, 0, "82\n0.5 0 0 0 0 0 0 0 0 1\n" + body) +
                            "1003\n0 0\n";
    const Vec3 x_axis{1, 0, 0}, z_axis{0, 0, 1};
    const std::string head_head = "TILTING HEAD\nAXIS 1 0 0 0\nPOINT 0 0 0\nLIMIT -110 110 0.001 0 0 0\n"
                                  "ROTATE HEAD\nAXIS 0 0 1 0\nPOINT 0 0 0\nLIMIT -99999 99999 0.001 0 0 0\n";
    for (bool table : {true, false}) {
        for (bool max90 : {false, true}) {
            SCOPED_TRACE(std::string(table ? "table-table" : "head-head") + (max90 ? ", DRILL5AXISMAX 90" : ""));
            const std::string kmv = (table ? table_table_kmv : head_head) + (max90 ? "DRILL5AXISMAX 90 90 90\n" : "") +
                                    "OUTPUT\nANGLES 30001\nNEXTINFO 30002\n";
            int status = 0;
            std::string output;
            const auto r = post_drill(dir_, kmv, nci, status, output);
            ASSERT_EQ(status, 0) << output;
            // The machine's turns: a table turns the part by minus the angles, a
            // head the tool by the angles.
            auto to_part = [&](const Vec3& m, double a, double cc) {
                return table ? turned(turned(m, x_axis, a), z_axis, cc) : m;
            };
            auto tool = [&](double a, double cc) {
                return table ? z_axis : turned(turned(z_axis, x_axis, a), z_axis, cc);
            };
            auto near = [](const Vec3& a, const Vec3& b) {
                return std::fabs(a.x - b.x) < 1e-3 && std::fabs(a.y - b.y) < 1e-3 && std::fabs(a.z - b.z) < 1e-3;
            };
            std::vector<double> angles;
            std::vector<long> more;   // first NEXTINFO value before each hole
            long last_more = -1;
            size_t hole = 0;
            for (const Record& x : r) {
                const auto v = numbers_of(x.data);
                if (x.code == 30001) {
                    angles = v;
                    continue;
                }
                if (x.code == 30002) {
                    last_more = std::lround(v.at(0));
                    continue;
                }
                if (x.code != 0 && x.code != 81)
                    continue;
                ASSERT_GE(angles.size(), 2u) << "no angles before " << x.data;
                const double a = angles[0], cc = angles[1];
                if (x.code == 0) {
                    // A rapid: above one of the holes at clearance, or at a hole's top.
                    const Vec3 p = to_part(Vec3{v[1], v[2], v[3]}, a, cc);
                    bool known = false;
                    for (int i = 0; i < 3; ++i)
                        known = known || near(p, rapids[i]) || near(p, holes[i].t);
                    EXPECT_TRUE(known) << x.data << " at " << a << " " << cc;
                    continue;
                }
                ASSERT_LT(hole, 3u);
                const Hole& h = holes[hole];
                const Vec3 p = to_part(Vec3{v[1], v[2], v[3]}, a, cc), t = to_part(Vec3{v[14], v[15], v[16]}, a, cc);
                EXPECT_TRUE(near(p, h.p)) << hole << ": " << x.data << " at " << a << " " << cc;
                EXPECT_TRUE(near(t, h.t)) << hole << ": " << x.data << " at " << a << " " << cc;
                // The angles point the tool along the hole's axis (in the part).
                const Vec3 along = to_part(tool(a, cc), a, cc);
                EXPECT_LT(angle_between(along, Vec3{h.t.x - h.p.x, h.t.y - h.p.y, h.t.z - h.p.z}), 0.002) << hole;
                more.push_back(last_more);
                last_more = -1;
                ++hole;
            }
            EXPECT_EQ(hole, 3u);
            EXPECT_EQ(more, (std::vector<long>{1000, 1000, 0}));
        }
    }
}

// A hole whose axis leans 120 degrees (past the tilt's 110 on both solutions):
// passed by IGNORE, its soft-limit warning counts once among the limits (the
// report adds both counters); stopped at the limit, it is a limit error of the
// run and no peck problem (that counter drives the "Max 100 pecks" box).
TEST_F(DrillTest, LimitWarningsAndAngleErrorsAreCountedOnceWhereTheyBelong)
{
    Machine m = ac_head_table();
    m.tilt = {true, false, {1, 0, 0}, {}, -30, 110};
    m.rotate = {true, false, {0, 0, 1}, {}};
    const double s = std::sin(2 * PI / 3), c = std::cos(2 * PI / 3);
    const std::string nci = "1050\n21 0 2024 1 2 3 4 5 part.nci\n" +
                            drill_op(top_rows, format_string("81\n0 10 5 -10 0 100 0 0 0 0 5 0 2 0 10 %.12g %.12g 0 0 0\n",
                                                             5 - 10 * s, -10 + 10 * c)) +
                            "1003\n0 0\n";
    for (int ignore : {1, 0}) {
        SCOPED_TRACE(ignore ? "IGNORE" : "stopped");
        build(m);
        setups[0].drillrapidfeed_low = -1;
        setups[0].drillrapidfeed_high = 9999;
        current_setup = setups[0];
        g.ignore = ignore;
        g.limits = g.rotate_limits = g.drill_problems = 0;
        std::string out;
        const int result = convert(nci, out);
        EXPECT_EQ(g.drill_problems, 0);
        if (ignore) {
            EXPECT_EQ(result, 0) << out;
            EXPECT_EQ(g.limits + g.rotate_limits, 1);
        } else {
            EXPECT_EQ(result & 0x1000, 0x1000) << out;
            EXPECT_TRUE(data_of(records_of(out), 81).empty()) << out;
        }
    }
}

// Drill points given as record 11 count among the operation's holes: an 81 hole,
// then two record-11 points, the middle one leaning 30 degrees. The NEXTINFO
// record of the header group before each hole says whether another follows.
TEST_F(DrillTest, KmvPostCountsRecord11DrillPointsAmongTheHoles)
{
    const double s = std::sin(PI / 6), c = std::cos(PI / 6);
    auto point11 = [](const Vec3& p, const Vec3& t) {
        return format_string("11\n%g %g %g %.9f %.9f %.9f 250 0 0 0 0 1 0 0 0\n", p.x, p.y, p.z, t.x, t.y, t.z);
    };
    const std::string body = "0\n0 10 0 50 -2 0\n" + hole_81(0, 10, 0, -10, 0) + "0\n0 10 0 50 -2 0\n" +
                             point11({10, 0, -10}, {10, -10 * s, -10 + 10 * c}) + "0\n0 20 0 50 -2 0\n" +
                             point11({20, 0, -10}, {20, 0, 0});
    const std::string nci = "1050\n21 0 2024 1 2 3 4 5 d.nci\n" + typed_op(81, 0, body) + "1003\n0 0\n";
    int status = 0;
    std::string output;
    const auto r = post_drill(dir_, table_table_kmv + "OUTPUT\nANGLES 30001\nNEXTINFO 30002\n", nci, status, output);
    ASSERT_EQ(status, 0) << output;
    // Each hole comes with a header group (the operation's, then a repositioning
    // for each turn of the table), each group with its NEXTINFO record.
    std::vector<long> more;
    for (const Record& x : r)
        if (x.code == 30002)
            more.push_back(std::lround(numbers_of(x.data).at(0)));
    EXPECT_EQ(data_of(r, 1001).size() + data_of(r, 1000).size(), 3u);
    EXPECT_EQ(more, (std::vector<long>{1000, 1000, 0}));
}

// A held rapid written with the header group puts that group's angles in force:
// on a machine without an ANGLES line, the second of two drill operations (the
// first on a plane tilted 30 degrees about X, the second on TOP) has its first
// rapid released by a message, and its first hole, at the angles of that header
// group, gets no repositioning group of its own.
TEST_F(DrillTest, KmvPostHeldRapidReleasedByAMessagePutsItsAnglesInForce)
{
    const double s = std::sin(PI / 6), c = std::cos(PI / 6);
    const std::string tilted = format_string("1 0 0 0 %.12f %.12f 0 %.12f %.12f", c, s, -s, c);
    const std::string nci = "1050\n21 0 2024 1 2 3 4 5 d.nci\n" +
                            drill_op(tilted, "0\n0 10 0 50 -2 0\n" + hole_81(0, 10, 0, -10, 0), 7) +
                            drill_op(top_rows, "0\n0 20 0 50 -2 0\n1005\nnext hole\n" + hole_81(0, 20, 0, -10, 0), 8) +
                            "1003\n0 0\n";
    int status = 0;
    std::string output;
    const auto r = post_drill(dir_, table_table_kmv, nci, status, output);
    ASSERT_EQ(status, 0) << output;
    // The second operation: its header group with the held rapid, the message, the hole.
    size_t start = 0;
    for (size_t i = 0; i < r.size(); ++i)
        if (r[i].code == 1016 && numbers_of(r[i].data).at(0) == 8) {
            start = i;
            break;
        }
    ASSERT_GT(start, 0u);
    std::vector<int> codes;
    for (size_t i = start + 1; i < r.size() && codes.size() < 6; ++i)
        codes.push_back(r[i].code);
    EXPECT_EQ(codes, (std::vector<int>{1017, 1001, 0, 1005, 82, 81}));
    EXPECT_TRUE(data_of(r, 1000).empty());
}
