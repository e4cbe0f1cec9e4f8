// Five-axis records through a post run: the positions they carry (the machine
// position of the tip, or the tip itself under NEVERCALC) on the writers the run
// and the driver use, and the header group a later batch still gets after DEBUG
// IGNORE let the run drop a refused one. KMV_OUT.NCI is read back with the
// test's own reader; positions are checked against the test's own machine model.
#include "machine_model.h"
#include "post_support.h"
#include "run_support.h"
#include "simul_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Output points are rounded to 4 decimals; the input to 6.
constexpr double ROUNDED = 1.5e-4;

// One operation on the tool plane whose rows are `plane` (record 1014).
std::string nci_text(const std::vector<InMove>& moves, const std::string& plane = "1 0 0 0 1 0 0 0 1")
{
    return five_axis_nci("five.nci", moves, plane);
}

class MachinePointsTest : public EngineTest {
protected:
    std::string output;   // what the last post run said

    // Posts `moves` on the machine `kmv`; the records of KMV_OUT.NCI.
    std::vector<Record> post(const std::string& kmv, const std::vector<InMove>& moves,
                             const std::string& plane = "1 0 0 0 1 0 0 0 1", int want_rc = 0)
    {
        write_file("m.kmv", kmv);
        write_file("m.pst", "# post\n");
        write_file("five.nci", nci_text(moves, plane));
        const PostOutcome o = post_in_process(dir_ / "five.nci", dir_ / "m.pst", dir_ / "five.nc", dir_);
        output = o.said();
        EXPECT_EQ(o.status, want_rc) << output;
        return records_of(read_file("KMV_OUT.NCI"));
    }
};

const char* const AC_TABLE_TABLE = "TILTING TABLE\nAXIS 1 0 0 0\nPOINT 0 0 0\nLIMIT -30 110 0.001 0 0 0\n"
                                   "ROTATE TABLE\nAXIS 0 0 1 0\nPOINT 0 0 0\nLIMIT -99999 99999 0.001 0 0 0\n";

// The tool vector that tilt t and rotate 0 give on the A/C table-table: the part
// turned by -t about X sees the tool along Rx(t) Z.
Vec3 ac_tool(double tilt) { return turned({0, 0, 1}, {1, 0, 0}, tilt); }

} // namespace

// The example of the machine-position rule: an A/C table-table through the
// origin, tip (50, -3, 12) at tilt 25 and rotate 0. Record 11 and the header
// group's tool-change record carry (50, 2.3525, 12.1435); with NEVERCALC the tip.
TEST_F(MachinePointsTest, TableTableExample)
{
    Machine m{"A/C table-table", {}, {}, {0, 0, 1}, {1, 0, 0}};
    m.tilt = {true, false, {1, 0, 0}, {}};
    m.rotate = {true, false, {0, 0, 1}, {}};
    const Vec3 tip{50, -3, 12};
    const Vec3 want = model_machine_position(m, tip, 25, 0);
    ASSERT_LT(dist3(want, {50, 2.3525, 12.1435}), 1e-4);
    const std::vector<InMove> in = {{tip, ac_tool(25), -2}, {{52, -3, 12}, ac_tool(25), 100}};
    for (const bool nevercalc : {false, true}) {
        SCOPED_TRACE(nevercalc ? "NEVERCALC" : "default");
        const std::vector<Record> r = post(std::string(AC_TABLE_TABLE) + (nevercalc ? "NEVERCALC\n" : ""), in);
        const std::vector<std::string> m11 = data_of(r, 11), tc = data_of(r, 1001);
        ASSERT_EQ(m11.size(), 2u);
        ASSERT_EQ(tc.size(), 1u);
        EXPECT_EQ(m11[0].rfind(nevercalc ? "50 -3 12 25 0 " : "50 2.3525 12.1435 25 0 ", 0), 0u) << m11[0];
        const std::vector<double> h = numbers_of(tc[0]);
        ASSERT_EQ(h.size(), 18u);
        EXPECT_LT(dist3({h[10], h[11], h[12]}, nevercalc ? tip : want), ROUNDED) << tc[0];
    }
}

// The run's own writer of single code-11 moves (DOUBLEDYNAMICMEM) on a B/C
// head-table whose tilt axis lies 200 above the tip: each record 11 and the
// header group's tool-change record carry the machine position of its tip by
// the test's own model; with NEVERCALC the tips.
TEST_F(MachinePointsTest, SingleMovesOnAHeadTable)
{
    Machine m{"B/C head-table", {}, {}, {0, 0, 1}, {1, 0, 0}};
    m.tilt = {true, true, {0, 1, 0}, {0, 0, 200}};
    m.rotate = {true, false, {0, 0, 1}, {}};
    const std::string kmv = "TILTING HEAD\nAXIS 0 1 0 0\nPOINT 0 0 200\nLIMIT -100 100 0.001 0 0 0\n"
                            "ROTATE TABLE\nAXIS 0 0 1 0\nPOINT 0 0 0\nLIMIT -99999 99999 0.001 0 0 0\n"
                            "DOUBLEDYNAMICMEM\n";
    std::vector<InMove> in;
    for (int i = 0; i < 5; ++i)
        in.push_back({{10.0 + 3 * i, -4.0 + i, 2.0 + 0.5 * i}, cone(15 + 5 * i, 30 + 20 * i), i == 0 ? -2.0 : 300.0});
    for (const bool nevercalc : {false, true}) {
        SCOPED_TRACE(nevercalc ? "NEVERCALC" : "default");
        const std::vector<Record> r = post(kmv + (nevercalc ? "NEVERCALC\n" : ""), in);
        const std::vector<std::string> m11 = data_of(r, 11), tc = data_of(r, 1001);
        ASSERT_EQ(m11.size(), in.size());
        ASSERT_EQ(tc.size(), 1u);
        Vec3 first;
        for (size_t i = 0; i < m11.size(); ++i) {
            const std::vector<double> v = numbers_of(m11[i]);
            ASSERT_EQ(v.size(), 12u);
            const Vec3 written{v[0], v[1], v[2]};
            const Vec3 want = nevercalc ? in[i].p : model_machine_position(m, in[i].p, v[3], v[4]);
            EXPECT_LT(dist3(written, want), ROUNDED) << m11[i];
            // The angles are the tool's: the head turns the tool, the table the part.
            const Vec3 tool = turned(turned({0, 0, 1}, {0, 1, 0}, v[3]), {0, 0, 1}, v[4]);
            EXPECT_LT(angle_between(tool, in[i].t), 0.01) << m11[i];
            if (i == 0)
                first = written;
        }
        const std::vector<double> h = numbers_of(tc[0]);
        ASSERT_EQ(h.size(), 18u);
        EXPECT_LT(dist3({h[10], h[11], h[12]}, first), 1e-9) << tc[0];
    }
}

// The run's SHAFT writer (a third head axis under OPTIMIZE SHAFT) on a tool
// plane that turns the C table: each record 11 carries the machine position of
// the point that the same file under NEVERCALC writes, at the same angles (the
// test's own model; the head axes turn about the tip), and its angles point the
// tool along the move's vector (third about Y, then tilt about X, then rotate
// about Z). The moves' vector is the plane's tool axis, which the operation
// start points the tool along; the third axis weighs more than the others, so
// the start tilts the head and turns the C table rather than the third axis.
// The header group's tool-change record stands where the first record 11 does.
TEST_F(MachinePointsTest, ShaftMovesOnATurnedPlane)
{
    Machine m{"A/C head-table", {}, {}, {0, 0, 1}, {1, 0, 0}};
    m.tilt = {true, true, {1, 0, 0}, {}};
    m.rotate = {true, false, {0, 0, 1}, {}};
    const std::string kmv = "TILTING HEAD\nAXIS 1 0 0 0\nPOINT 0 0 0\nLIMIT -110 110 0.001 0 0 0\n"
                            "ROTATE TABLE\nAXIS 0 0 1 0\nPOINT 0 0 0\nLIMIT -99999 99999 0.001 0 0 0\n"
                            "THIRD2 HEAD 10\nAXIS 0 1 0 0\nPOINT 0 0 0\nLIMIT -180 180 0.001 0 0 0\nOPTIMIZE SHAFT\n";
    const Vec3 axis = cone(30, 40);
    const Mat3 f = frame_of(axis);
    std::string plane;
    for (int k = 0; k < 9; ++k)
        plane += (k ? " " : "") + std::to_string(f[k]);
    const std::vector<InMove> in = {{{10, 5, 2}, axis, -2}, {{12, 6, 2}, axis, 100}, {{14, 4, 3}, axis, 100}};
    std::vector<std::vector<double>> runs[2], headers[2];
    for (const bool nevercalc : {false, true}) {
        const std::vector<Record> r = post(kmv + (nevercalc ? "NEVERCALC\n" : ""), in, plane);
        for (const std::string& d : data_of(r, 11))
            runs[nevercalc].push_back(numbers_of(d));
        for (const std::string& d : data_of(r, 1001))
            headers[nevercalc].push_back(numbers_of(d));
    }
    ASSERT_EQ(runs[0].size(), in.size());
    ASSERT_EQ(runs[1].size(), in.size());
    for (const bool nevercalc : {false, true}) {
        SCOPED_TRACE(nevercalc ? "NEVERCALC" : "default");
        ASSERT_EQ(headers[nevercalc].size(), 1u);
        const std::vector<double>&h = headers[nevercalc][0], &first = runs[nevercalc][0];
        ASSERT_EQ(h.size(), 18u);
        ASSERT_EQ(first.size(), 12u);
        EXPECT_LT(dist3({h[10], h[11], h[12]}, {first[0], first[1], first[2]}), 1e-9);
    }
    for (size_t i = 0; i < in.size(); ++i) {
        const std::vector<double>&a = runs[0][i], &b = runs[1][i];
        ASSERT_EQ(a.size(), 12u);
        ASSERT_EQ(b.size(), 12u);
        for (int k = 3; k < 6; ++k)
            EXPECT_EQ(a[k], b[k]) << "angle " << k << " of record " << i;
        const Vec3 tool = turned(turned(turned({0, 0, 1}, {0, 1, 0}, a[5]), {1, 0, 0}, a[3]), {0, 0, 1}, a[4]);
        EXPECT_LT(angle_between(tool, in[i].t), 0.01) << i;
        EXPECT_LE(std::fabs(a[5]), 180 + 1e-9) << i;
        const Vec3 part{b[0], b[1], b[2]};
        const Vec3 want = model_machine_position(m, part, a[3], a[4]);
        EXPECT_LT(dist3({a[0], a[1], a[2]}, want), ROUNDED) << i;
        EXPECT_GT(dist3(want, part), 1) << "the table turns the point " << i;
    }
}

// DEBUG IGNORE: a batch the driver refuses (its rotates lie outside a C table of
// -20..20) is dropped, and the next batch of the operation, which converts,
// still comes with the operation's header group (1011 to 1017 and 1001) before
// its first record 11.
TEST_F(MachinePointsTest, BatchAfterARefusedOneGetsTheHeaderGroup)
{
    const std::string kmv = "TILTING TABLE\nAXIS 1 0 0 0\nPOINT 0 0 0\nLIMIT -30 110 0.001 0 0 0\n"
                            "ROTATE TABLE\nAXIS 0 0 1 0\nPOINT 0 0 0\nLIMIT -20 20 0.001 0 0 0\n"
                            "DEBUG\nIGNORE\n";
    // The first batch needs rotates of about 90; the second (after a 50 and a 40 rapid) about 0.
    const std::vector<InMove> in = {{{0, 0, 5}, cone(20, 0), -2},        {{1, 0, 5}, cone(22, 5), 100},
                                    {{2, 0, 5}, cone(24, 10), -2, 50},   {{3, 0, 5}, cone(20, -90), -2, 40},
                                    {{4, 0, 5}, cone(22, -85), 100},     {{5, 0, 5}, cone(24, -80), 100}};
    const std::vector<Record> r = post(kmv, in);
    std::vector<int> codes;
    for (const Record& x : r)
        codes.push_back(x.code);
    const auto first11 = std::find(codes.begin(), codes.end(), 11);
    ASSERT_NE(first11, codes.end());
    for (const int code : {1011, 1012, 1013, 1014, 1016, 1017, 1001})
        EXPECT_NE(std::find(codes.begin(), first11, code), first11) << code << " before the first record 11";
    const std::vector<std::string> m11 = data_of(r, 11);
    ASSERT_EQ(m11.size(), 3u);
    Machine m{"A/C table-table", {}, {}, {0, 0, 1}, {1, 0, 0}};
    m.tilt = {true, false, {1, 0, 0}, {}};
    m.rotate = {true, false, {0, 0, 1}, {}};
    Vec3 first;
    for (size_t i = 0; i < 3; ++i) {
        const std::vector<double> v = numbers_of(m11[i]);
        ASSERT_EQ(v.size(), 12u);
        EXPECT_LT(dist3(model_tip(m, {v[0], v[1], v[2]}, v[3], v[4]), in[3 + i].p), ROUNDED) << m11[i];
        EXPECT_LE(std::fabs(v[4]), 20 + 1e-6) << m11[i];
        if (i == 0)
            first = {v[0], v[1], v[2]};
    }
    const std::vector<double> h = numbers_of(data_of(r, 1001).at(0));
    ASSERT_EQ(h.size(), 18u);
    EXPECT_LT(dist3({h[10], h[11], h[12]}, first), 1e-9);
}

// A run whose analysis meets a move reachable on neither side (the pipeline's
// step between tools leaning 100 degrees to +Y and to -Y points the tool nearly
// straight down, beyond the A table's -30..110) is refused with the limit error:
// no NC file, exit 1, no record 11. Every input tool itself is reachable (tilt
// 20 or 100). DEBUG IGNORE still writes what it can, the clamped moves marked
// "Out of limit!".
TEST_F(MachinePointsTest, MoveReachableOnNeitherSideIsRefused)
{
    const std::vector<InMove> in = {{{10, 0, 5}, cone(20, 0), -2},
                                    {{12, 0, 5}, cone(100, 90), 100},
                                    {{14, 0, 5}, cone(100, 270), 100},
                                    {{16, 0, 5}, cone(20, 270), 100}};
    const std::vector<Record> r = post(AC_TABLE_TABLE, in, "1 0 0 0 1 0 0 0 1", 1);
    EXPECT_NE(output.find("limit error"), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "five.nc"));
    EXPECT_TRUE(data_of(r, 11).empty());

    const std::vector<Record> kept = post(std::string(AC_TABLE_TABLE) + "DEBUG\nIGNORE\n", in);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "five.nc"));
    EXPECT_GE(data_of(kept, 11).size(), in.size());
    EXPECT_FALSE(data_of(kept, 1005).empty());
}

// The run's SHAFT writer on the TOP plane of an A/C head-table whose third head
// axis turns about Y: the tilt and rotate stay at the block's 0 and 0, and the
// third angle of each record turns the tool along the move's vector (rebuilt
// here: third about Y, then tilt about X, then rotate about Z) within the third
// axis's -180..180 travel, on either side of the vertical. A vector the third
// axis cannot reach (leaning towards Y) refuses the run with the limit error.
TEST_F(MachinePointsTest, ShaftThirdAnglePointsTheToolAlongTheVector)
{
    const std::string kmv = "TILTING HEAD\nAXIS 1 0 0 0\nPOINT 0 0 0\nLIMIT -110 110 0.001 0 0 0\n"
                            "ROTATE TABLE\nAXIS 0 0 1 0\nPOINT 0 0 0\nLIMIT -99999 99999 0.001 0 0 0\n"
                            "THIRD2 HEAD\nAXIS 0 1 0 0\nPOINT 0 0 0\nLIMIT -180 180 0.001 0 0 0\nOPTIMIZE SHAFT\n";
    std::vector<InMove> in;
    for (const double lean : {0.0, 20.0, -30.0, -60.0, 100.0, -150.0})
        in.push_back({{10.0 + static_cast<double>(in.size()), 0, 2}, turned({0, 0, 1}, {0, 1, 0}, lean), in.empty() ? -2.0 : 100.0});
    const std::vector<std::string> m11 = data_of(post(kmv, in), 11);
    ASSERT_EQ(m11.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const std::vector<double> v = numbers_of(m11[i]);
        ASSERT_EQ(v.size(), 12u);
        const Vec3 tool = turned(turned(turned({0, 0, 1}, {0, 1, 0}, v[5]), {1, 0, 0}, v[3]), {0, 0, 1}, v[4]);
        EXPECT_LT(angle_between(tool, in[i].t), 1e-4) << m11[i];
        EXPECT_GE(v[5], -180 - 1e-9) << m11[i];
        EXPECT_LE(v[5], 180 + 1e-9) << m11[i];
    }

    in.push_back({{20, 0, 2}, cone(20, 90), 100});
    post(kmv, in, "1 0 0 0 1 0 0 0 1", 1);
    EXPECT_NE(output.find("limit error"), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "five.nc"));
}
