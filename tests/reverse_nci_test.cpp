// The simulation NCI file written from a converted file: tool changes with
// their home moves, subdivided code-11 moves, arcs, drill cycles, the setup and
// misc records, the STL files beside the post.
#include "dialogs/CprgssDialog/CprgssDialog.h"
#include "command_support.h"
#include "engine/kmv_reverse_nci.h"
#include "machine_support.h"
#include "motion_support.h"
#include "stl_support.h"

#include <cmath>
#include <numbers>

namespace {

constexpr double PI = std::numbers::pi;

// Operation 7 (toolpath type 1), identity plane, no tip, tool 5 of diameter 10.
const std::string header =
    "1016\n7 10 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
    "1014\n1 0 0 0 1 0 0 0 1\n"
    "1013\n0 10 0 1 0 0 0 0\n"
    "20004\n5 10 0 0 10 0 0 118\n"
    "20007\n0 3 50 30 10 10 20\n";
// Tool number 5 in the first and fourth fields; position 50 in z.
const std::string tool_change = "1001\n5 1 1 5 0 0 0 0 0 0 0 0 50 0 0 0 0 0\n";

class ReverseNciTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        set_prm_defaults();
        g.round = 10000;
        g.machsim = 1;
        g.n_sets = 1;
        build(Machine{"no rotary axes", {}, {}, {0, 0, 1}, {1, 0, 0}});
        setups[0] = current_setup;
    }

    void home(int entry, double x, double y, double z, double t, double r)
    {
        const double h[5] = {x, y, z, t, r};
        std::copy(h, h + 5, g.machsim_home[entry]);
        g.machsim_home_set[entry] = 0x1F;
    }

    std::vector<NciRecord> reverse(const std::string& converted, CprgssDialog* progress = nullptr)
    {
        write_file("KMV_OUT.NCI", converted);
        EXPECT_TRUE(reverse_nci(path("kmv_rev.nci"), path("post.pst"), path("KMV_OUT.NCI"), 0, progress));
        return parse_records(read_file("kmv_rev.nci"));
    }

    static std::vector<int> codes(const std::vector<NciRecord>& recs)
    {
        std::vector<int> c;
        for (const auto& r : recs)
            c.push_back(r.code);
        return c;
    }

    static std::vector<NciRecord> of_code(const std::vector<NciRecord>& recs, int code)
    {
        std::vector<NciRecord> out;
        for (const auto& r : recs)
            if (r.code == code)
                out.push_back(r);
        return out;
    }
};

// A tool change then a rapid: 30123 at the tool change, then at the line the
// home moves, the tool record with the line's end as its position and the
// line's code-11 record; a second rapid writes its code-11 record alone.
TEST_F(ReverseNciTest, ToolChangeThenRapid)
{
    home(0, 100, 200, 300, 0, 0);
    const auto recs = reverse(header + tool_change + "0\n0 10 20 30 -2 0\n0\n0 10 20 40 -2 0\n");
    const std::vector<int> expected = {1016,  1014,  1013,  20004, 20007, 30123, 31100,
                                       31101, 31102, 31103, 31104, 31105, 1001,  11, 11};
    EXPECT_EQ(codes(recs), expected);
    EXPECT_EQ(recs[5].data, "0 0 0");   // no .red file
    const NciRecord& tool = recs[12];
    ASSERT_EQ(tool.v.size(), 18u);
    EXPECT_EQ(tool.data, "5 1 1 5 0 0 0 0 0 0 10 20 30 0 0 0 0 0");
    EXPECT_EQ(recs[13].data, "10 20 30 0 0 0 -2 00 0 0 0 1");
    EXPECT_EQ(recs[14].data, "10 20 40 0 0 0 -2 00 0 0 0 1");
    // Home Z less the tool length: 20007's seventh and third values (the tip counts not).
    EXPECT_NEAR(recs[7].v.at(3), 300 - 70, 1e-9);
}

// The .red offsets go into 30123 and are taken off the home positions.
TEST_F(ReverseNciTest, RedFileOffsets)
{
    home(0, 100, 200, 300, 0, 0);
    write_file("post.red", "1.5\n2\n3\n4\n");
    const auto recs = reverse(header + tool_change + "0\n0 10 20 30 -2 0\n");
    const auto r30123 = of_code(recs, 30123);
    ASSERT_EQ(r30123.size(), 1u);
    EXPECT_EQ(r30123[0].data, "1.5 2 3");
    const auto x = of_code(recs, 31102);
    ASSERT_EQ(x.size(), 1u);
    EXPECT_NEAR(x[0].v.at(1), 98.5, 1e-9);
    EXPECT_NEAR(x[0].v.at(3), 300 - 3 - 70, 1e-9);
    EXPECT_NE(log_text().find("red:1.5 2 3 4 0 0 0 0 0 0"), std::string::npos);
}

class ReverseNciRotaryTest : public ReverseNciTest {
protected:
    void SetUp() override
    {
        ReverseNciTest::SetUp();
        build(bc_table_table());
        setups[0] = current_setup;
    }
};

// A code-11 move turning 100 degrees with MAXA 30: n = 4, three moves between,
// angles and points interpolated; a rapid follows MAXARAP and MAXDRAP instead.
TEST_F(ReverseNciRotaryTest, SimultaneousMovesSplitByMaxa)
{
    g.machsim_maxa = 30;
    g.machsim_maxd = 999;
    const std::string moves = "11\n0 0 0 0 0 0 100 1 0 0 0 1\n"
                              "11\n40 0 0 0 100 0 100 1 5 0 0 1\n"
                              "11\n40 0 0 50 190 0 -2 0 0 0 0 1\n";
    const auto recs = of_code(reverse(header + tool_change + moves), 11);
    ASSERT_EQ(recs.size(), 1u + 4u + 1u);
    for (int i = 1; i <= 4; ++i) {
        const NciRecord& r = recs[i];
        EXPECT_NEAR(r.v.at(0), 40.0 * i / 4, 1e-9);
        EXPECT_EQ(r.v.at(3), 0);
        EXPECT_NEAR(r.v.at(4), 100.0 * i / 4, 1e-9);
        EXPECT_EQ(r.v.at(8), i == 4 ? 5 : 0);
        EXPECT_NE(r.data.find(" 100  1 "), std::string::npos) << r.data;   // "%g %2d"
    }
    EXPECT_NEAR(recs[5].v.at(4), 190, 1e-9);
}

// A tiny MAXD is raised to the floor (with a log line), so the pieces stay countable.
TEST_F(ReverseNciTest, TinyMaxdIsRaised)
{
    g.machsim_maxd = 1e-9;
    // 1.0005 long: trunc(1000.5 + 1) pieces
    const std::string moves = "11\n0 0 0 0 0 0 100 1 0 0 0 1\n11\n1.0005 0 0 0 0 0 100 1 0 0 0 1\n";
    const auto recs = of_code(reverse(header + tool_change + moves), 11);
    EXPECT_EQ(recs.size(), 1u + 1001u);
    EXPECT_NE(log_text().find("simulation step 1e-09 raised to 0.001"), std::string::npos);
}

// Arcs: every point on the radius, in the arc's sense; a full circle turns once.
TEST_F(ReverseNciTest, ArcsKeepToTheirRadius)
{
    g.chord_dev = 0.01;
    struct Case {
        const char* record;
        double sweep;   // expected, radians
    };
    // From (20, 10, 5) about a centre 20 away: (0, 10) in XY, (0, 5) in XZ.
    const Case cases[] = {
        {"3\n0 0 0 30 0 10 5 500 0 0\n", PI / 2},       // counter-clockwise to (0, 30)
        {"2\n0 0 0 30 0 10 5 500 0 0\n", -3 * PI / 2},  // clockwise the long way
        {"2\n0 0 20 10 0 10 5 500 0 1\n", -2 * PI},     // full circle
        {"3\n2 0 0 25 0 5 -10 500 0 0\n", -3 * PI / 2}, // XZ, seen from +Y: code 3 turns clockwise in (x, z)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        const auto recs = of_code(reverse(header + tool_change + "0\n0 20 10 5 -2 0\n" + c.record), 11);
        ASSERT_GT(recs.size(), 2u);
        const bool xz = c.record[2] == '2';
        double turned = 0, prev = 0;
        for (size_t i = 1; i < recs.size(); ++i) {
            const Vec3 p = recs[i].point(0);
            const double u = p.x, v = xz ? p.z - 5 : p.y - 10;
            EXPECT_NEAR(std::hypot(u, v), 20, 1e-6);
            EXPECT_NEAR(xz ? p.y : p.z, xz ? 10 : 5, 1e-9);
            const double a = std::atan2(v, u);
            turned += std::remainder(a - prev, 2 * PI);
            prev = a;
        }
        EXPECT_NEAR(turned, c.sweep, 1e-6);
    }
}

// A drill cycle: down from the clearance point, the hole at the cycle's feed,
// back; the flags carry the last motion's thousands and hundreds digits.
TEST_F(ReverseNciTest, DrillCycleRecords)
{
    const std::string drill81 = "81\n1 10 20 -5 0 150 0 0 0 0 0 0 0 0 10 20 5 0 0\n";
    const std::string drill100 = "100\n1 30 40 -6 0 0 0 160 30 40 7 0 0 0 0 0 0 0 0 0 0 0 0\n";
    const auto recs = reverse(header + tool_change + "0\n0 10 20 50 -2 1100\n" + drill81 + drill100);
    const auto e = of_code(recs, 11);
    ASSERT_EQ(e.size(), 7u);
    EXPECT_EQ(e[1].data, "10 20 5 0 0 0 -2 00 1000 0 0 1");
    EXPECT_EQ(e[2].data, "10 20 -5 0 0 0 150 00 0 0 0 1");
    EXPECT_EQ(e[3].data, "10 20 5 0 0 0 -2 00 100 0 0 1");
    EXPECT_EQ(e[4].data, "30 40 7 0 0 0 -2 00 1000 0 0 1");
    EXPECT_EQ(e[5].data, "30 40 -6 0 0 0 160 00 0 0 0 1");
    EXPECT_EQ(e[6].data, "30 40 7 0 0 0 -2 00 100 0 0 1");
}

// Record 201 is rewritten with its eleventh value 0 and makes no move; a tool
// change pending before an arc writes its home moves and tool record at the
// arc's start.
TEST_F(ReverseNciTest, ThreadRecordAndToolChangeBeforeAnArc)
{
    home(0, 100, 200, 300, 0, 0);
    const std::string text = header + "0\n0 20 10 5 -2 0\n" + "201\n1 2 3 4 5 6 7 8 9 10 5 11\n" + tool_change +
                             "3\n0 0 0 30 0 10 5 500 0 0\n";
    const auto recs = reverse(text);
    const auto r201 = of_code(recs, 201);
    ASSERT_EQ(r201.size(), 1u);
    EXPECT_EQ(r201[0].data, "1 2 3 4 5 6 7 8 9 10 0 11");
    const auto tool = of_code(recs, 1001);
    ASSERT_EQ(tool.size(), 1u);
    EXPECT_EQ(tool[0].point(10).x, 20);
    EXPECT_EQ(tool[0].point(10).y, 10);
    EXPECT_EQ(tool[0].point(10).z, 5);
    EXPECT_EQ(of_code(recs, 31105).size(), 1u);
    // the rapid before and the arc's pieces; nothing for the 201 record
    const auto e = of_code(recs, 11);
    EXPECT_EQ(e[0].data.substr(0, 6), "20 10 ");
    EXPECT_NE(e[1].data.find(" 03 "), std::string::npos);
}

// The tool solid goes beside the post for a milling tool change, named by the
// tool-change record's fourth value; a lathe operation gets none.
TEST_F(ReverseNciTest, ToolSolidsBesideThePost)
{
    g.makestltools = 0.0001;   // raised to 0.001
    const auto recs = reverse(header + tool_change + "0\n0 10 20 30 -2 0\n");
    const StlMesh m = read_stl(dir_ / "tool5.stl");
    expect_closed_solid(m, "ToolMill", "tool5");
    // 158 steps at 0.001: the bottom, three wall pieces of two facets a step, the cap
    EXPECT_EQ(m.count, 8u * 158u);

    std::filesystem::remove(dir_ / "tool5.stl");
    const std::string lathe = "1016\n8 10 60 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
    reverse(lathe + tool_change + "0\n0 10 20 30 -2 0\n");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "tool5.stl"));
}

// A later tool without a holder does not keep the holder of the tool before.
TEST_F(ReverseNciTest, HolderBelongsToItsOwnTool)
{
    g.makestltools = 0.01;
    home(0, 100, 200, 300, 0, 0);
    host_.operations = {host::Operation{}, host::Operation{}};
    host_.operations[0].id = 7, host_.operations[0].tool_number = 5;
    host_.operations[1].id = 8, host_.operations[1].tool_number = 6;
    host::Tool with;
    with.number = 5;
    with.has_holder = true;
    with.holder = {{40, 30, 20}};
    host::Tool without;
    without.number = 6;
    host_.tools = {with, without};
    const std::string second = "1016\n8 10 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
                               "1001\n6 1 1 6 0 0 0 0 0 0 0 0 50 0 0 0 0 0\n0\n0 1 2 3 -2 0\n";
    const auto recs = of_code(reverse(header + tool_change + "0\n0 10 20 30 -2 0\n" + second), 31101);
    // Home Z less the tool length: the holder's 20 + 50, then the tool's own 20 + 50.
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_NEAR(recs[0].v.at(3), 230, 1e-9);
    EXPECT_NEAR(recs[1].v.at(3), 230, 1e-9);
    const StlMesh with_holder = read_stl(dir_ / "tool5.stl");
    const StlMesh plain = read_stl(dir_ / "tool6.stl");
    expect_closed_solid(with_holder, "ToolMill", "tool5");
    expect_closed_solid(plain, "ToolMill", "tool6");
    auto z_min = [](const StlMesh& m) {
        float z = 0;
        for (const auto& f : m.facets)
            for (const auto& p : f.v)
                z = std::min(z, p[2]);
        return z;
    };
    EXPECT_FLOAT_EQ(z_min(with_holder), -70);   // shank to 50, holder 20
    EXPECT_FLOAT_EQ(z_min(plain), -70);         // shank to 50, the rest of the length 20
    float r_max = 0;
    for (const auto& f : plain.facets)
        for (const auto& p : f.v)
            r_max = std::max(r_max, std::hypot(p[0], p[1]));
    EXPECT_LE(r_max, 5.0001f);
}

// The chuck of the part goes beside the post with MAKESTLCHUCK.
TEST_F(ReverseNciTest, ChuckSolid)
{
    g.makestlchuck = 1;
    host::Association chuck;
    chuck.type = 107;
    chuck.count = 0;
    const double d[6] = {30, 40, 10, 15, 0, 20};
    std::copy(d, d + 6, chuck.frame);
    host_.associations = {chuck};
    reverse(header);
    expect_closed_solid(read_stl(dir_ / "chuck.stl"), "Chuck", "chuck");
}

// A SETUP record makes the table's setup the working one; an index the table
// does not have keeps the working setup.
TEST_F(ReverseNciTest, SetupRecordSwitchesTheSetup)
{
    g.setup = 30500;
    g.n_sets = 2;
    setups[1] = build(bc_table_table());
    build(Machine{"no rotary axes", {}, {}, {0, 0, 1}, {1, 0, 0}});
    reverse(header + "30500\n4 1\n");
    EXPECT_TRUE(current_setup.present[0]);
    EXPECT_NE(log_text().find("   id=4  indexd=1"), std::string::npos);

    current_setup = setups[0];
    const auto recs = reverse(header + "30500\n4 2\n30500\n4 -1\n30500\n4 100000\n");
    EXPECT_FALSE(current_setup.present[0]);
    EXPECT_EQ(of_code(recs, 30500).size(), 3u);
    EXPECT_NE(log_text().find("setup index 100000 not in the table"), std::string::npos);
}

// Misc values: home moves once an operation was seen, and at the end of the
// program; the records themselves are copied, 80 and 1004-1008 dropped.
TEST_F(ReverseNciTest, MiscEndAndDroppedRecords)
{
    home(1, 1, 2, 3, 0, 0);
    const std::string text = "1011\n0 0 0 0 0 0 0 0 0 0\n80\nx\n" + header + tool_change +
                             "0\n0 10 20 30 -2 0\n1005\ny\n1011\n0 0 0 0 0 0 0 0 0 0\n1003\n0 0\n";
    const auto recs = reverse(text);
    const std::vector<int> c = codes(recs);
    EXPECT_EQ(std::count(c.begin(), c.end(), 1011), 2);
    EXPECT_EQ(std::count(c.begin(), c.end(), 31200), 3);   // tool change, second 1011, 1003
    EXPECT_EQ(std::count(c.begin(), c.end(), 31211), 2);   // variant 1
    EXPECT_EQ(std::count(c.begin(), c.end(), 80), 0);
    EXPECT_EQ(std::count(c.begin(), c.end(), 1005), 0);
    EXPECT_EQ(c.back(), 1003);
}

// The reverse bar moves by the share of moves done; no move count, no division.
TEST_F(ReverseNciTest, ProgressBar)
{
    CprgssDialog progress;
    ASSERT_TRUE(progress.Create(103));
    progress.reverse.SetRange(0, 100);
    g.progress = 1;
    g.nci_move_count = 0;
    reverse(header + tool_change + "0\n0 10 20 30 -2 0\n", &progress);
    EXPECT_EQ(progress.reverse.position, 0);
    g.nci_move_count = 2;
    reverse(header + tool_change + "0\n0 10 20 30 -2 0\n0\n0 1 1 1 -2 0\n1003\n0 0\n", &progress);
    EXPECT_EQ(progress.reverse.position, 100);
}

// An aggregate head's 20008 record gives the head point (30124: along the head
// direction by the station's length and the tool's, less the head base, lifted by
// the tool lengths and 25) and a head frame (30125) that is a rotation.
TEST_F(ReverseNciTest, AggregateHeadPointAndFrame)
{
    const std::string head = "1028\n1 0 0 0 1 1 0 0 0 0 0 0\n1029\n0 0 0 0 0 0 1 2 3 0 0\n20008\n0 0 0 0 0 0 0 0 10\n";
    EXPECT_TRUE(of_code(reverse(header + head), 30124).empty());   // the setup has no aggregate

    current_setup.aggr_on = 1;
    const auto recs = reverse(header + head);
    const auto q = of_code(recs, 30124);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].data, "59 -2 92");   // 60 (1, 0, 0) - (1, 2, 3) + (0, 0, 20 + 50 + 25)
    const auto f = of_code(recs, 30125);
    ASSERT_EQ(f.size(), 1u);
    ASSERT_EQ(f[0].v.size(), 9u);
    const std::vector<double>& m = f[0].v;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const double d = m[3 * i] * m[3 * j] + m[3 * i + 1] * m[3 * j + 1] + m[3 * i + 2] * m[3 * j + 2];
            EXPECT_NEAR(d, i == j ? 1 : 0, 1e-6) << i << j;
        }
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    EXPECT_NEAR(det, 1, 1e-6);
    EXPECT_EQ(of_code(recs, 20008).size(), 1u);
}

// Files that cannot be opened make the call fail, with a log line.
TEST_F(ReverseNciTest, FilesThatCannotBeOpened)
{
    EXPECT_FALSE(reverse_nci(path("none/kmv_rev.nci"), path("post.pst"), path("KMV_OUT.NCI"), 0, nullptr));
    EXPECT_FALSE(reverse_nci(path("kmv_rev.nci"), path("post.pst"), path("missing.NCI"), 0, nullptr));
    EXPECT_NE(log_text().find("cannot read"), std::string::npos);
}

} // namespace

namespace {

// A plane turned about Z and tilted: its X, Y, Z rows.
const char* const turned_operation =
    "999\n1 0 2\n"
    "1011\n0 0 0 0 0 0 0 0 0 0\n1012\n0 0 0 0 0 0 0 0 0 0\n"
    "1013\n0 10 0 0 9 0 0 0 3 CUSTOM\n"
    "1014\n0.707106781 0.707106781 0 -0.5 0.5 0.707106781 0.5 -0.5 0.707106781\n"
    "1016\n3 1 3 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
    "1001\n1 1 1 1 0 0 0 0 0 0 0 0 50 0 0 0 0 0\n"
    "0\n0 0 0 50 -2 0\n1\n0 0 0 5 500 0\n1\n0 40 0 5 500 0\n1\n0 40 30 5 500 0\n0\n0 40 30 50 -2 0\n";

// p turned by `deg` about the unit axis k (right hand).
Vec3 turn(const Vec3& p, const Vec3& k, double deg) { return turned(p, k, deg); }

// `kmv post` with MACHSIM on the example machine (A table about X carrying a C
// table about Z), with a third operation on a turned and tilted plane.
TEST(ReverseNciEndToEnd, KmvPostWithMachsimOnTheExample)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("kmv_test_ReverseNciEndToEnd_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::filesystem::path ex = KMV_EXAMPLES;
    auto read = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
    };
    std::string nci = read(ex / "table_table.nci");
    const size_t end = nci.find("1003\n");
    ASSERT_NE(end, std::string::npos);
    nci.insert(end, turned_operation);
    write("job.nci", nci);
    write("job.pst", read(ex / "table_table.pst"));
    write("job.kmv", read(ex / "table_table.kmv") + "MACHSIM= X=100 Y=200 Z=300\nMAKESTLTOOLS 0.01\nMAKESTLCHUCK\n");
    write("job.host", read(ex / "table_table.host") + "operation = 3 3 tool=1\nchuck = 0 30 40 10 15 0 20 0 0\n");

    std::string out;
    const int rc = run_command(std::string(KMV_CLI_PATH) + " post " + (dir / "job.nci").string() + " " +
                                   (dir / "job.pst").string() + " " + (dir / "job.nc").string() + " --work " +
                                   dir.string(),
                               dir, out);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("job.CL"), std::string::npos) << out;
    const std::string rev = read(dir / "kmv_rev.nci");
    ASSERT_FALSE(rev.empty());
    EXPECT_EQ(read(dir / "job.CL"), rev);   // the post stand-in copies what it is given
    EXPECT_FALSE(std::filesystem::exists(dir / "job.nc"));
    expect_closed_solid(read_stl(dir / "tool1.stl"), "ToolMill", "tool1");
    expect_closed_solid(read_stl(dir / "chuck.stl"), "Chuck", "chuck");

    // Part points of the input's lines: the point along the plane's rows.
    std::vector<Vec3> part, tool_axes;
    Mat3 plane;
    for (const NciRecord& r : parse_records([&] {
             std::string crlf;
             for (char c : nci)
                 crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return crlf;
         }())) {
        if (r.code == 1014)
            std::copy(r.v.begin(), r.v.begin() + 9, plane.m);
        if (r.code == 0 || r.code == 1) {
            const Vec3 l = r.point(1);
            part.push_back({plane[0] * l.x + plane[3] * l.y + plane[6] * l.z,
                            plane[1] * l.x + plane[4] * l.y + plane[7] * l.z,
                            plane[2] * l.x + plane[5] * l.y + plane[8] * l.z});
            tool_axes.push_back({plane[6], plane[7], plane[8]});
        }
    }
    // Each simulated line, carried back through the tables (C on A): the machine
    // point turned by A about X, then by C about Z, is the part point; the
    // machine's tool axis so turned is the plane's tool axis.
    size_t k = 0;
    for (const NciRecord& r : parse_records(rev)) {
        if (r.code != 11 || (r.data.find(" 00 ") == std::string::npos && r.data.find(" 01 ") == std::string::npos))
            continue;
        ASSERT_LT(k, part.size());
        const Vec3 m = r.point(0);
        const double a = r.v.at(3), c = r.v.at(4);
        const Vec3 p = turn(turn(m, {1, 0, 0}, a), {0, 0, 1}, c);
        const Vec3 v = turn(turn(Vec3{r.v.at(9), r.v.at(10), r.v.at(11)}, {1, 0, 0}, a), {0, 0, 1}, c);
        SCOPED_TRACE(r.data);
        EXPECT_NEAR(p.x, part[k].x, 2e-4);
        EXPECT_NEAR(p.y, part[k].y, 2e-4);
        EXPECT_NEAR(p.z, part[k].z, 2e-4);
        EXPECT_NEAR(v.x, tool_axes[k].x, 1e-4);
        EXPECT_NEAR(v.y, tool_axes[k].y, 1e-4);
        EXPECT_NEAR(v.z, tool_axes[k].z, 1e-4);
        ++k;
    }
    EXPECT_EQ(k, part.size());
    std::filesystem::remove_all(dir);
}

} // namespace
