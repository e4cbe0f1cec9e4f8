// Simulation move records: lines cut by MAXDRAP, arcs cut by the chord
// deviation, and the home moves before a tool record.
#include "engine/kmv_reverse_nci.h"
#include "machine_support.h"
#include "motion_support.h"

#include <cmath>
#include <numbers>

namespace {

constexpr double PI = std::numbers::pi;

class RevMovesTest : public MotionTest {
protected:
    const double angles[3] = {0, 0, 0};
    const Vec3 axis{0, 0, 1};
    double red[10] = {};
    double tool_lengths[7] = {};
    Vec3 last;

    void SetUp() override
    {
        MotionTest::SetUp();
        build(Machine{"no rotary axes", {}, {}, {0, 0, 1}, {1, 0, 0}});
        g.machsim_move_order[0] = L"ZXYRT";
    }

    std::vector<NciRecord> move(const RevMove& m, int tool_code = 0, double tool_len = 0)
    {
        return records([&](NciOut& out) {
            write_rev_move(out, tool_code, block, m, last, angles, axis, 0, red, tool_len, tool_lengths);
        });
    }

    static RevMove line(Vec3 from, Vec3 to, int motion, double feed, int flag)
    {
        RevMove m;
        m.kind = 2;
        m.motion = static_cast<uint8_t>(motion);
        m.feed = feed;
        m.flag = static_cast<uint8_t>(flag);
        m.start = from;
        m.end = to;
        return m;
    }
};

// Fields of a code-11 record: point, angles, feed, motion, flag, axis.
struct Eleven {
    Vec3 p;
    double feed;
    std::string motion;
    int flag;
};

Eleven eleven(const NciRecord& r)
{
    EXPECT_EQ(r.code, 11);
    EXPECT_EQ(r.v.size(), 12u) << r.data;
    std::istringstream in(r.data);
    std::string field;
    for (int i = 0; i < 8; ++i)
        in >> field;
    return {r.point(0), r.v.at(6), field, static_cast<int>(r.v.at(8))};
}

TEST_F(RevMovesTest, LinesAreCutByMaxdrap)
{
    struct Case {
        double maxdrap;
        int motion;
        double feed;
        std::vector<double> at;       // fractions of the written points
        std::vector<double> feeds;
        std::vector<int> flags;
    };
    // Flag 23 (2300 / 100): tens 20 on the first written point, units 3 on the end.
    const Case cases[] = {
        {10, 1, 500, {1.0 / 3, 2.0 / 3, 1}, {500, -1, -1}, {20, 0, 3}},
        {10, 0, 500, {1.0 / 3, 2.0 / 3, 1}, {-2, -2, -2}, {20, 0, 3}},
        {0, 1, 500, {1}, {500}, {23}},
        {25, 1, 500, {1}, {500}, {23}},
        {12.4, 1, 500, {1.0 / 3, 2.0 / 3, 1}, {500, -1, -1}, {20, 0, 3}},
    };
    const Vec3 from{1, 2, 3}, to{1, 2 + 15, 3 + 20};   // length 25
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxdrap);
        g.machsim_maxdrap = c.maxdrap;
        const auto recs = move(line(from, to, c.motion, c.feed, 23));
        ASSERT_EQ(recs.size(), c.at.size());
        for (size_t i = 0; i < recs.size(); ++i) {
            const Eleven e = eleven(recs[i]);
            EXPECT_NEAR(e.p.y, 2 + 15 * c.at[i], 1e-6);
            EXPECT_NEAR(e.p.z, 3 + 20 * c.at[i], 1e-6);
            EXPECT_EQ(e.feed, c.feeds[i]);
            EXPECT_EQ(e.motion, c.motion ? "01" : "00");
            EXPECT_EQ(e.flag, c.flags[i]);
        }
        EXPECT_NEAR(last.z, 23, 1e-9);
    }
}

// A tiny MAXDRAP cannot make a line explode into millions of records.
TEST_F(RevMovesTest, PieceCountOfALineIsCapped)
{
    g.machsim_maxdrap = 1e-9;
    const std::string text = written([&](NciOut& out) {
        write_rev_move(out, 0, block, line({0, 0, 0}, {1000, 0, 0}, 1, 100, 0), last, angles, axis, 0, red, 0,
                       tool_lengths);
    });
    const auto recs = parse_records(text);
    EXPECT_LE(recs.size(), 100000u);
    EXPECT_NEAR(recs.back().v.at(0), 1000, 1e-9);
}

// Every arc point lies on the radius in the arc's plane, no chord leaves the arc
// by more than the chord deviation, and the pieces end at the end point. An arc
// whose end radius is 0.5 beyond its start's carries its radius evenly.
TEST_F(RevMovesTest, ArcsAreCutByTheChordDeviation)
{
    for (const double grow : {0.0, 0.5}) {
        SCOPED_TRACE(grow);
        g.chord_dev = 0.01;
        // machine axes of plane point (u, v, w) per plane code, as the record's plane gives them
        auto machine = [](int plane, double u, double v, double w) -> Vec3 {
            switch (plane) {
            case 1: return {w, u, v};
            case 2: return {u, -w, v};
            case -2: return {u, w, -v};
            case -1: return {v, w, u};
            default: return {u, v, w};
            }
        };
        for (int plane : {0, 1, 2, -1, -2}) {
            SCOPED_TRACE(plane);
            RevMove m;
            m.kind = 4;
            m.plane = static_cast<int16_t>(plane);
            m.motion = 3;
            m.feed = 200;
            m.flag = 45;
            m.centre[0] = 1, m.centre[1] = 2;
            m.start = {11, 2, 5};
            m.end = {1, 12 + grow, 7};
            m.radius = 10;
            m.sweep = PI / 2;
            const auto recs = move(m);
            // trunc(sqrt(10 / 0.01 / 8) pi / 2 + 1)
            ASSERT_EQ(recs.size(), 18u);
            Vec3 prev = machine(plane, 11, 2, 5);
            for (size_t i = 0; i < recs.size(); ++i) {
                const Eleven e = eleven(recs[i]);
                const Vec3 c = machine(plane, 1, 2, 0);
                const Vec3 n = machine(plane, 0, 0, 1);
                // distance from the arc's axis, and the height along it
                const Vec3 d{e.p.x - c.x, e.p.y - c.y, e.p.z - c.z};
                const double h = d.x * n.x + d.y * n.y + d.z * n.z;
                const Vec3 radial{d.x - h * n.x, d.y - h * n.y, d.z - h * n.z};
                EXPECT_NEAR(std::sqrt(radial.x * radial.x + radial.y * radial.y + radial.z * radial.z),
                            10 + grow * (i + 1) / 18, 1e-6);
                EXPECT_NEAR(h, 5 + 2.0 * (i + 1) / 18, 1e-6);
                // sagitta of the chord from the previous point, in the plane
                const Vec3 mid{(e.p.x + prev.x) / 2 - c.x, (e.p.y + prev.y) / 2 - c.y, (e.p.z + prev.z) / 2 - c.z};
                const double mh = mid.x * n.x + mid.y * n.y + mid.z * n.z;
                const double mr = std::sqrt(mid.x * mid.x + mid.y * mid.y + mid.z * mid.z - mh * mh);
                EXPECT_LE(10 + grow * (i + 0.5) / 18 - mr, 0.01);
                EXPECT_EQ(e.feed, i == 0 ? 200 : -1);
                EXPECT_EQ(e.motion, "03");
                EXPECT_EQ(e.flag, i == 0 ? 40 : 0);
                prev = e.p;
            }
            const Vec3 end = machine(plane, 1, 12 + grow, 7);
            EXPECT_NEAR(last.x, end.x, 1e-9);
            EXPECT_NEAR(last.y, end.y, 1e-9);
            EXPECT_NEAR(last.z, end.z, 1e-9);
        }
    }
}

// Counter-clockwise from angle 0 for a positive sweep, one piece and a log line
// for a chord deviation of 0, the end point alone for a plane code of no meaning.
TEST_F(RevMovesTest, ArcDirectionChordZeroAndUnknownPlane)
{
    RevMove m;
    m.kind = 4;
    m.motion = 3;
    m.feed = 100;
    m.start = {10, 0, 0};
    m.end = {-10, 0, 0};
    m.radius = 10;
    m.sweep = PI;
    g.chord_dev = 0.5;
    auto recs = move(m);
    ASSERT_GT(recs.size(), 2u);
    for (size_t i = 0; i + 1 < recs.size(); ++i)
        EXPECT_GT(eleven(recs[i]).p.y, 0) << i;   // through +Y
    m.sweep = -PI;
    recs = move(m);
    for (size_t i = 0; i + 1 < recs.size(); ++i)
        EXPECT_LT(eleven(recs[i]).p.y, 0) << i;

    g.chord_dev = 0;
    recs = move(m);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_NEAR(eleven(recs[0]).p.x, -10, 1e-9);
    EXPECT_NE(log_text().find("chord deviation 0"), std::string::npos);

    g.chord_dev = 0.01;
    m.plane = 5;
    m.end = {3, 4, 5};
    recs = move(m);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_NEAR(eleven(recs[0]).p.x, 3, 1e-9);
    EXPECT_NEAR(eleven(recs[0]).p.y, 4, 1e-9);
    EXPECT_NEAR(eleven(recs[0]).p.z, 5, 1e-9);

    m.kind = 3;   // neither a line nor an arc
    EXPECT_TRUE(move(m).empty());
}

// With a tool change pending, a line writes the home moves, the tool record
// (the line's end as its position) and the end point, uncut.
TEST_F(RevMovesTest, PendingToolWritesHomeMovesAndToolRecord)
{
    g.machsim_maxdrap = 1;
    g.machsim_home_set[0] = 0x1F;
    const double home[5] = {100, 200, 300, 0, 0};
    std::copy(home, home + 5, g.machsim_home[0]);
    block.tool_change.n[0] = 7;
    block.tool_change.pos[3] = 1.5;
    block.tool_change.axis_type = 0;
    block.tool_change.r17 = 2.5;
    const auto recs = move(line({0, 0, 0}, {10, 20, 30}, 0, -2, 0), 1001, 0);
    std::vector<int> codes;
    for (const auto& r : recs)
        codes.push_back(r.code);
    EXPECT_EQ(codes, (std::vector<int>{31100, 31101, 31102, 31103, 31104, 31105, 1001, 11}));
    const NciRecord& tool = recs[6];
    ASSERT_EQ(tool.v.size(), 18u);
    EXPECT_EQ(tool.v[0], 7);
    EXPECT_EQ(tool.point(10).x, 10);
    EXPECT_EQ(tool.point(10).y, 20);
    EXPECT_EQ(tool.point(10).z, 30);
    EXPECT_EQ(tool.v[13], 1.5);
    EXPECT_EQ(tool.v[17], 2.5);
}

// Home moves: the identifiers in the default order Z, X, Y, R, T, each axis
// arriving at its home (less the .red offset, Z also less the tool length) in
// turn; inactive entries write nothing and active ones keep their codes.
TEST_F(RevMovesTest, HomeMovesInTheDefaultOrder)
{
    const double home[5] = {100, 200, 300, 45, 90};
    std::copy(home, home + 5, g.machsim_home[2]);
    g.machsim_home_set[2] = 0x4;
    red[0] = 1, red[1] = 2, red[2] = 3;
    const double at[3] = {10, 20, 0};
    const auto recs = records([&](NciOut& out) { write_machsim_moves(out, 1, Vec3{5, 6, 7}, at, red, 50); });
    ASSERT_EQ(recs.size(), 6u);
    EXPECT_EQ(recs[0].code, 31300);
    EXPECT_EQ(recs[0].data, "300000 100 200 300 45 90");
    struct Step {
        int code;
        const char* ident;
        Vec3 p;
        double t, r;
        char letter;
    };
    const Step steps[] = {
        {31311, "300100", {5, 6, 247}, 10, 20, 'Z'},     {31312, "310100", {99, 6, 247}, 10, 20, 'X'},
        {31313, "311100", {99, 198, 247}, 10, 20, 'Y'}, {31314, "311101", {99, 198, 247}, 10, 90, 'R'},
        {31315, "311111", {99, 198, 247}, 45, 90, 'T'},
    };
    for (size_t i = 0; i < 5; ++i) {
        const Step& s = steps[i];
        const NciRecord& r = recs[i + 1];
        SCOPED_TRACE(s.letter);
        EXPECT_EQ(r.code, s.code);
        EXPECT_EQ(r.data.substr(0, 6), s.ident);
        EXPECT_EQ(r.data.substr(r.data.size() - 3), std::string("  ") + s.letter);
        EXPECT_NEAR(r.v.at(1), s.p.x, 1e-9);
        EXPECT_NEAR(r.v.at(2), s.p.y, 1e-9);
        EXPECT_NEAR(r.v.at(3), s.p.z, 1e-9);
        EXPECT_EQ(r.v.at(4), s.t);
        EXPECT_EQ(r.v.at(5), s.r);
    }
}

// A second order string follows under codes 20 higher and keeps the identifier
// counting; letters beyond the fifth are ignored.
TEST_F(RevMovesTest, SeveralOrderStringsAndExtraLetters)
{
    g.machsim_home_set[0] = 1;
    g.machsim_move_order[0] = L"XYZRTX";
    g.machsim_move_order[1] = L"Q";
    const double at[3] = {0, 0, 0};
    const auto recs = records([&](NciOut& out) { write_machsim_moves(out, 0, Vec3{}, at, red, 0); });
    std::vector<int> codes;
    for (const auto& r : recs)
        codes.push_back(r.code);
    EXPECT_EQ(codes, (std::vector<int>{31100, 31101, 31102, 31103, 31104, 31105, 31121}));
    EXPECT_EQ(recs.back().data.substr(0, 6), "111111");
    EXPECT_EQ(recs.back().data.substr(recs.back().data.size() - 3), "  Q");
}

} // namespace
