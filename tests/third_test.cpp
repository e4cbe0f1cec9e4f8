// Third-axis positioning: the choice among setups, every branch of the third
// angle within a setup, the window searches, and 3-axis and 3+2 operations on a
// machine with a third axis through a post run.
//
// Each chosen position is checked by rebuilding the tool vector from its angles
// with the test's own chain of turns for the machine read from its parameter
// file, not with the engine's solver.
#include "post_support.h"
#include "run_support.h"
#include "simul_support.h"

#include "engine/kmv_prm.h"
#include "engine/kmv_third.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

namespace {

constexpr double PI = 3.14159265358979323846;

// Tilt head about X, rotate table about Z, tool along Z. THIRD2 HEAD about Y turns
// the tool before the tilt (kind 3); THIRD HEAD about Y sits between the tilt and
// the rotate axis (kind 1).
std::string machine_text(bool third2, const std::string& third_limit, const std::string& extra = "")
{
    return "TILTING HEAD\nAXIS 1 0 0 0\nPOINT 0 0 0\nLIMIT -110 110 0.001 0 0 0\n"
           "ROTATE TABLE\nAXIS 0 0 1 0\nPOINT 0 0 0\nLIMIT -99999 99999 0.001 0 0 0\n" +
           std::string(third2 ? "THIRD2 HEAD\n" : "THIRD HEAD\n") + "AXIS 0 1 0 0\nPOINT 0 0 0\n" + third_limit +
           "\n" + extra;
}

// The THIRD2 machine (third axis within +-90) with the weights the refinement
// gives its tilt, rotate and third axes.
std::string weighted_machine(const std::string& tilt, const std::string& rotate, const std::string& third)
{
    std::string text = machine_text(true, "LIMIT -90 90 0.001 0 0 0");
    text.replace(text.find("TILTING HEAD"), 12, "TILTING HEAD " + tilt);
    text.replace(text.find("ROTATE TABLE"), 12, "ROTATE TABLE " + rotate);
    text.replace(text.find("THIRD2 HEAD"), 11, "THIRD2 HEAD " + third);
    return text;
}

// The tool vector of the machines above for tilt, rotate and third.
Vec3 chain(bool third2, double tilt, double rotate, double third)
{
    const Vec3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
    Vec3 v = z;
    if (third2)
        v = turned(turned(v, y, third), x, tilt);
    else
        v = turned(turned(v, x, tilt), y, third);
    return turned(v, z, rotate);
}

class ThirdTest : public EngineTest {
protected:
    // Reads a parameter file and makes its first setup the one in use.
    void read_machine_text(const std::string& text)
    {
        use_machine_text(text);
        g.prev_angle = AxisAngles{};
    }

    std::string log_text() const { return read_path(platform::to_utf8(log_path())); }
};

} // namespace

// ---------------------------------------------------------------------------
// third_axis
// ---------------------------------------------------------------------------

// Every branch returns angles that rebuild the tool vector, on both head kinds.
TEST_F(ThirdTest, EveryBranchRebuildsTheToolVector)
{
    struct Case {
        const char* name;
        std::string limit, extra;
        double index_step;           // the third angle is a multiple of it; 0 any
        bool misc;                   // the third angle is misc integer 3
    };
    const Case cases[] = {
        {"refinement", "LIMIT -90 90 0.001 0 0 0", "", 0, false},
        {"indexed, res3 exactly 1", "LIMIT -90 90 1 0 0 0", "", 1, false},
        {"indexed DIRECTION", "LIMIT -90 90 5 0 0 0", "OPTIMIZE DIRECTION 1 0 0\n", 5, false},
        {"indexed POSITION", "LIMIT -90 90 5 0 0 0", "OPTIMIZE POSITION 0 0 1\n", 5, false},
        {"DIRECTION", "LIMIT -90 90 0.001 0 0 0", "OPTIMIZE DIRECTION 1 0 0\n", 0, false},
        {"POSITION", "LIMIT -90 90 0.001 0 0 0", "OPTIMIZE POSITION 0 1 0\n", 0, false},
        {"misc integer 3", "LIMITMI 3 0 0", "", 0, true},
    };
    // The misc angle 25 reaches tools that lean 25 degrees or more.
    const Vec3 tools[] = {cone(30, 40), cone(60, -120), cone(35, 200), cone(85, 90), cone(10, 200)};
    for (bool third2 : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(third2 ? "THIRD2 " : "THIRD ") + c.name);
            read_machine_text(machine_text(third2, c.limit, c.extra));
            for (const Vec3& t : tools) {
                if (c.misc && t.z > std::cos(25 * PI / 180))
                    continue;
                NciBlock b;
                b.misc_int[2] = 25;
                g.prev_angle = AxisAngles{};
                uint32_t cls = make_setup(-1);
                AxisAngles out;
                const int r = third_axis(b, t, out, 0, cls, Vec3{10, 20, 30});
                ASSERT_EQ(r, 0);
                EXPECT_LT(angle_between(chain(third2, out.tilt, out.rotate, out.third), t), 0.01)
                    << out.tilt << " " << out.rotate << " " << out.third;
                if (c.misc) {
                    EXPECT_DOUBLE_EQ(out.third, 25);
                }
                if (c.index_step > 0) {
                    EXPECT_NEAR(std::remainder(out.third, c.index_step), 0, 1e-9);
                }
                // The working setup is back as it was (no polar search here).
                EXPECT_EQ(current_setup.id, setups[0].id);
                EXPECT_EQ(current_setup.direction[0].x, setups[0].direction[0].x);
                EXPECT_EQ(current_setup.tool0.x, setups[0].tool0.x);
            }
        }
    }
}

// The refinement stays near the previous position: with a heavy third axis the
// chosen angle is the reachable one nearest the previous third angle.
TEST_F(ThirdTest, RefinementKeepsNearThePreviousPosition)
{
    read_machine_text(weighted_machine("0.001", "0.001", "100"));
    // A tool leaning 50 degrees is reached with any third angle within +-50.
    const Vec3 t = cone(50, 30);
    for (double prev : {-40.0, 0.0, 35.0, 70.0}) {
        NciBlock b;
        g.prev_angle = AxisAngles{0, 0, prev, 0, 0};
        uint32_t cls = make_setup(-1);
        AxisAngles out = g.prev_angle;
        ASSERT_EQ(third_axis(b, t, out, 0, cls, Vec3{}), 0);
        EXPECT_NEAR(out.third, std::min(prev, 50.0), 0.02);
        EXPECT_LT(angle_between(chain(true, out.tilt, out.rotate, out.third), t), 0.01);
    }
}

// Nothing of the third axis's range reaches the tool: 0x1000, and the refinement
// keeps the previous third angle; 512 index positions are refused at once.
TEST_F(ThirdTest, LimitResults)
{
    const Vec3 down{0, 0, -1};   // needs a tilt of 180 with the third at 0
    struct Case {
        const char* limit;
        int want;
    } cases[] = {
        {"LIMIT -90 90 0.001 0 0 0", 0x1000},
        {"LIMIT -90 90 1 0 0 0", 0x1000},
        {"LIMIT 0 511 1 0 0 0", 0x1000},   // 512 positions
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        read_machine_text(machine_text(true, c.limit));
        NciBlock b;
        g.prev_angle = AxisAngles{1, 2, 7, 0, 0};
        uint32_t cls = make_setup(-1);
        AxisAngles out = g.prev_angle;
        EXPECT_EQ(third_axis(b, down, out, 0, cls, Vec3{}), c.want);
        EXPECT_DOUBLE_EQ(out.third, 7);
    }
    // 511 positions are searched.
    read_machine_text(machine_text(true, "LIMIT -255 255 1 0 0 0"));
    EXPECT_EQ(setups[0].third_indices, 511);
    NciBlock b;
    uint32_t cls = make_setup(-1);
    AxisAngles out;
    EXPECT_EQ(third_axis(b, cone(20, 30), out, 0, cls, Vec3{}), 0);
    EXPECT_LT(angle_between(chain(true, out.tilt, out.rotate, out.third), cone(20, 30)), 0.01);
}

// Polar path: a previous position already along the rotate axis stands; else
// the search finds the third angle that lays the tool along it and leaves the
// working setup turned to it.
TEST_F(ThirdTest, PolarPath)
{
    read_machine_text(machine_text(true, "LIMIT -90 90 0.001 0 0 0"));
    NciBlock b;
    uint32_t cls = make_setup(-1);
    g.prev_angle = AxisAngles{20, 15, -20, 0, 0};   // third -20 then tilt 20: along Z? no, tilt about X
    AxisAngles out;
    {
        // third 0, tilt 0: the tool along the rotate axis already.
        g.prev_angle = AxisAngles{0, 15, 0, 0, 0};
        EXPECT_EQ(third_axis(b, Vec3{0, 0, 1}, out, PATH_POLAR, cls, Vec3{}), 0);
        EXPECT_DOUBLE_EQ(out.tilt, 0);
        EXPECT_DOUBLE_EQ(out.rotate, 15);
        EXPECT_DOUBLE_EQ(out.third, 0);
        EXPECT_NE(log_text().find(std::string(108, '-')), std::string::npos);
        EXPECT_EQ(current_setup.id, setups[0].id);
    }
    log_reset();
    g.prev_angle = AxisAngles{30, 15, 40, 0, 0};
    EXPECT_EQ(third_axis(b, Vec3{0, 0, 1}, out, PATH_POLAR, cls, Vec3{}), 0);
    EXPECT_LT(angle_between(chain(true, out.tilt, out.rotate, out.third), Vec3{0, 0, 1}), 0.01);
    EXPECT_NE(log_text().find("vs_ang:"), std::string::npos);
    EXPECT_EQ(current_setup.id, -1);
    EXPECT_NEAR(current_setup.third_angle, out.third, 1e-12);
    // A later search starts from the machine as it was, not from the turned copy.
    g.prev_angle = AxisAngles{};
    AxisAngles again;
    ASSERT_EQ(third_axis(b, cone(30, 40), again, 0, cls, Vec3{}), 0);
    EXPECT_LT(angle_between(chain(true, again.tilt, again.rotate, again.third), cone(30, 40)), 0.01);
    EXPECT_NEAR(current_setup.tool0.x, setups[0].tool0.x, 1e-9);
    EXPECT_NEAR(current_setup.tool0.z, setups[0].tool0.z, 1e-9);
}

// DIRECTION maximises the opti vector's share of the head's tool vector: with
// (1, 0, 0) and a tilt head over a rotate table, the head leans about Y as far as
// the tool's height allows (third = acos(tool z), tilt 0). The range is wider
// than 390 degrees, beyond a fixed table of 40 angles.
TEST_F(ThirdTest, OptiAngleOverAWideRange)
{
    read_machine_text(machine_text(true, "LIMIT -250 250 0.001 0 0 0", "OPTIMIZE DIRECTION 1 0 0\n"));
    for (double lean : {20.0, 40.0, 65.0}) {
        const Vec3 t = cone(lean, 75);
        AngleSolution sol;
        opti_angle(1, Vec3{}, t, sol);
        EXPECT_NEAR(sol.third, lean, 0.01) << lean;
        EXPECT_NEAR(sol.opti, std::sin(lean * PI / 180), 1e-6);
        EXPECT_LT(angle_between(chain(true, sol.tilt[0], sol.rotate[0], sol.third), t), 0.01);
    }
    std::vector<ThirdAxisCandidate> table(3);
    EXPECT_EQ(opti_from_to(Vec3{}, cone(20, 0), 10, 0, 1, table), 0);
    EXPECT_EQ(opti_from_to(Vec3{}, cone(20, 0), -30, 30, 10, table), 7);
    EXPECT_EQ(table.size(), 7u);
}

// SHAFT: the third angle measured about the tilt axis; exactly 0 and 180 at the
// ends, never 360.
TEST_F(ThirdTest, ShaftThirdAngle)
{
    read_machine_text(machine_text(true, "LIMIT -180 180 0.001 0 0 0", "OPTIMIZE SHAFT\n"));
    const SetupRecord& s = setups[0];
    const Vec3 z = s.tool0;
    EXPECT_EQ(shaft_third_angle(z, 0, 0, s, s), 0.0);
    EXPECT_EQ(shaft_third_angle(Vec3{0, 0, 1.0000001}, 0, 0, s, s), 0.0);
    EXPECT_EQ(shaft_third_angle(Vec3{0, 0, -1}, 0, 0, s, s), 180.0);
    EXPECT_EQ(shaft_third_angle(Vec3{0, 0, -1.0000001}, 0, 0, s, s), 180.0);
    // v = tool turned by -third about the tilt axis, then by tilt and rotate.
    for (double third : {10.0, 100.0, 200.0, 350.0})
        for (double tilt : {-30.0, 0.0, 45.0})
            for (double rotate : {0.0, 120.0}) {
                const Vec3 v = turned(turned(turned(z, s.direction[0], -third), s.direction[0], tilt),
                                      s.direction[1], rotate);
                EXPECT_NEAR(shaft_third_angle(v, tilt, rotate, s, s), third, 1e-9) << third;
            }
}

// ---------------------------------------------------------------------------
// third_as_setup
// ---------------------------------------------------------------------------

namespace {

// Setups 0..n-1 of an A/C head-table, each with its own tilt range and third
// weight; setup keys 10 + i.
void setup_table(const std::vector<std::pair<double, double>>& tilt_max, const std::vector<double>& third_weight)
{
    for (size_t i = 0; i < tilt_max.size(); ++i) {
        Machine m = ac_head_table();
        m.tilt.min = -tilt_max[i].first;
        m.tilt.max = tilt_max[i].second;
        m.tilt.step = 0.001;
        setups[i] = read_machine(m);
        setups[i].weight[2] = third_weight[i];
        g.setup_id[i] = static_cast<int>(10 + i);
        post_init_setup(static_cast<int>(i));
    }
    g.n_sets = static_cast<int>(tilt_max.size());
    g.index = 0;
    make_setup(0);
    g.set_mode = 0x10000;
}

} // namespace

TEST_F(ThirdTest, ChoiceAmongSetups)
{
    const Vec3 t = cone(50, 30);   // A/C head-table: tilt 50 (or -50)
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> tilt;
        std::vector<double> weight;
        uint32_t mode;
        int tool, family;
        uint32_t want;
        int chosen;
    } cases[] = {
        {"the cheapest usable one", {{10, 10}, {60, 60}, {60, 60}}, {1, 5, 1}, 0, 0, 0, 0, 2},
        {"none usable", {{10, 10}, {20, 20}}, {1, 1}, 0, 0, 0, 0x2000, -1},
        {"a score of 3600 is never chosen", {{60, 60}}, {3600, 0}, 0, 0, 0, 0x2000, -1},
        {"one below 3600 beside one at 3600", {{60, 60}, {60, 60}}, {3600, 3000}, 0, 0, 0, 0, 1},
        {"TOOL forces its key", {{60, 60}, {60, 60}, {60, 60}}, {1, 1, 1}, 12, 11, 0, 0, 1},
        {"TOOL forces an unusable setup", {{60, 60}, {10, 10}}, {1, 1}, 12, 11, 0, 0x1000, 1},
        {"TOOL without its key", {{60, 60}}, {1}, 12, 99, 0, 0x2000, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setup_table(c.tilt, c.weight);
        g.set_mode |= c.mode;
        g.prev_angle = AxisAngles{};
        g.limits = 0;
        NciBlock b;
        b.tool = c.tool;
        AxisAngles out;
        uint32_t cls = 0;
        EXPECT_EQ(third_as_setup(b, t, out, cls), c.want);
        if (c.chosen >= 0) {
            EXPECT_EQ(g.index, c.chosen);
            EXPECT_EQ(current_setup.limit_max[0], setups[c.chosen].limit_max[0]);
            if (c.want == 0) {
                Vec3 v;
                tool_vector_from_angles(v, out.tilt, out.rotate, 0);
                EXPECT_LT(angle_between(v, t), 0.01);
                EXPECT_LT(angle_between(turned(turned(Vec3{0, 0, 1}, {1, 0, 0}, out.tilt), {0, 0, 1}, out.rotate), t),
                          0.01);
            } else {
                EXPECT_EQ(g.limits, 1);
            }
        } else {
            EXPECT_EQ(g.index, 0);
        }
    }
}

// Family flag: only the setups whose key / 10 is the block's family take part.
TEST_F(ThirdTest, FamilyOfSetups)
{
    setup_table({{60, 60}, {60, 60}, {60, 60}, {60, 60}}, {1, 9, 5, 1});
    g.setup_id[0] = 11;
    g.setup_id[1] = 21;
    g.setup_id[2] = 22;
    g.setup_id[3] = 31;
    g.set_mode = 0x10000 | 0x40000;
    NciBlock b;
    b.family = 2;
    AxisAngles out;
    uint32_t cls = 0;
    EXPECT_EQ(third_as_setup(b, cone(40, 0), out, cls), 0u);
    EXPECT_EQ(g.index, 2);
    b.family = 5;
    EXPECT_EQ(third_as_setup(b, cone(40, 0), out, cls), 0x2000u);
}

// More than 256 setups: nothing is tried and nothing changes.
TEST_F(ThirdTest, MoreThan256Setups)
{
    setup_table({{60, 60}, {60, 60}}, {1, 1});
    g.n_sets = 257;
    g.index = 1;
    current_setup.limit_max[0] = 12.5;
    AxisAngles out{1, 2, 3, 4, 5};
    uint32_t cls = 77;
    NciBlock b;
    EXPECT_EQ(third_as_setup(b, cone(40, 0), out, cls), 0u);
    EXPECT_EQ(g.index, 1);
    EXPECT_EQ(current_setup.limit_max[0], 12.5);
    EXPECT_EQ(out.tilt, 1);
    EXPECT_EQ(out.third, 3);
    EXPECT_EQ(cls, 77u);
}

// ---------------------------------------------------------------------------
// End to end
// ---------------------------------------------------------------------------

namespace {

std::string plane_op(int id, const Mat3& m, const std::string& moves)
{
    char plane[200];
    std::snprintf(plane, sizeof plane, "1014\n%.12g %.12g %.12g %.12g %.12g %.12g %.12g %.12g %.12g\n", m[0], m[1],
                  m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
    return "1011\n0 0 0 0 0 0 0 0 0 0\n1012\n0 0 0 0 0 0 0 0 0 0\n1013\n0 10 0 0 9 0 0 0 1 PLANE\n" +
           std::string(plane) + "1016\n" + std::to_string(id) + " 1 3 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n" +
           "1001\n1 1 1 1 0 0 0 0 0 0 0 0 50 0 0 0 0 0\n" + moves + "999\n1 0 " + std::to_string(id) + "\n";
}

} // namespace

// A 3-axis and two 3+2 operations on a machine with a THIRD2 HEAD: each
// operation's angles rebuild its plane's tool axis, and each machine point is the
// part point turned by the rotate table (its height and its distance from the
// table centre kept).
TEST_F(ThirdTest, ThreeAxisAndThreePlusTwoThroughPost)
{
    const double a = 30 * PI / 180;
    const Mat3 top = rows({1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    const Mat3 tilted = rows({1, 0, 0}, {0, std::cos(a), std::sin(a)}, {0, -std::sin(a), std::cos(a)});
    const Mat3 side = rows({0, 1, 0}, {-std::cos(a), 0, std::sin(a)}, {std::sin(a), 0, std::cos(a)});
    const std::string moves = "0\n0 10 20 50 -2 0\n1\n0 10 20 -1.5 250 0\n1\n0 -30 5 -1.5 500 0\n";
    const std::string nci = "1050\n21 0 2024 1 2 3 4 5 t.nci\n" + plane_op(1, top, moves) +
                            plane_op(2, tilted, moves) + plane_op(3, side, moves) + "1003\n0 0\n";
    write_file("t.nci", nci);
    write_file("t.pst", "# post\n");
    for (bool third2 : {true, false}) {
        SCOPED_TRACE(third2 ? "THIRD2 HEAD" : "THIRD HEAD");
        write_file("t.kmv", machine_text(third2, "LIMIT -90 90 0.001 0 0 0") + "OUTPUT\nANGLES 30001\n");
        const PostOutcome o = post_in_process(dir_ / "t.nci", dir_ / "t.pst", dir_ / "t.nc", dir_);
        ASSERT_EQ(o.status, 0) << o.said();
        const auto records = records_of(read_file("t.nc"));
        std::vector<std::vector<double>> angles;
        std::vector<std::vector<std::vector<double>>> lines;
        for (const Record& r : records) {
            if (r.code == 30001) {
                angles.push_back(numbers_of(r.data));
                lines.emplace_back();
            }
            if ((r.code == 0 || r.code == 1) && !lines.empty())
                lines.back().push_back(numbers_of(r.data));
        }
        ASSERT_EQ(angles.size(), 3u) << read_file("t.nc");
        const Mat3* planes[3] = {&top, &tilted, &side};
        const double in[3][3] = {{10, 20, 50}, {10, 20, -1.5}, {-30, 5, -1.5}};
        for (int op = 0; op < 3; ++op) {
            SCOPED_TRACE(op);
            ASSERT_GE(angles[op].size(), 3u);
            const Vec3 want = row(*planes[op], 2);
            EXPECT_LT(angle_between(chain(third2, angles[op][0], angles[op][1], angles[op][2]), want), 0.002);
            ASSERT_EQ(lines[op].size(), 3u);
            for (int i = 0; i < 3; ++i) {
                // The part point: the plane's axes are the rows of its matrix.
                const Mat3& m = *planes[op];
                const Vec3 p{in[i][0] * m[0] + in[i][1] * m[3] + in[i][2] * m[6],
                             in[i][0] * m[1] + in[i][1] * m[4] + in[i][2] * m[7],
                             in[i][0] * m[2] + in[i][1] * m[5] + in[i][2] * m[8]};
                const Vec3 q{lines[op][i][1], lines[op][i][2], lines[op][i][3]};
                EXPECT_NEAR(q.z, p.z, 1e-3);
                EXPECT_NEAR(std::hypot(q.x, q.y), std::hypot(p.x, p.y), 1e-3);
            }
        }
    }
}

// A table third axis under a tilt head (THIRD TABLE): the angles the search
// returns rebuild the tool vector through tool_vector_from_angles, and the
// machine's point transform agrees: a part segment along the tool comes out along
// the tilted head.
TEST_F(ThirdTest, TableThirdAxisUnderATiltHead)
{
    read_machine_text("TILTING HEAD\nAXIS 1 0 0 0\nPOINT 0 0 0\nLIMIT -110 110 0.001 0 0 0\n"
                      "ROTATE TABLE\nAXIS 0 0 1 0\nPOINT 0 0 0\nLIMIT -99999 99999 0.001 0 0 0\n"
                      "THIRD TABLE\nAXIS 0 1 0 0\nPOINT 0 0 0\nLIMIT -90 90 0.001 0 0 0\n");
    for (const Vec3& t : {cone(30, 40), cone(60, -120), cone(15, 100)}) {
        NciBlock b;
        uint32_t cls = make_setup(-1);
        AxisAngles out;
        g.prev_angle = AxisAngles{0, 0, 30, 0, 0};
        ASSERT_EQ(third_axis(b, t, out, 0, cls, Vec3{}), 0);
        EXPECT_GT(std::fabs(out.third), 1.0);   // the third axis takes part
        Vec3 v;
        tool_vector_from_angles(v, out.tilt, out.rotate, out.third);
        EXPECT_LT(angle_between(v, t), 0.01);
        Vec3 p{1, 2, 3}, q{1 + 10 * t.x, 2 + 10 * t.y, 3 + 10 * t.z}, mp, mq;
        mchn_to_glbl(mp, p, out.tilt, out.rotate, out.third, 1);
        mchn_to_glbl(mq, q, out.tilt, out.rotate, out.third, 1);
        const Vec3 head = turned(Vec3{0, 0, 1}, Vec3{1, 0, 0}, out.tilt);
        EXPECT_LT(angle_between(Vec3{mq.x - mp.x, mq.y - mp.y, mq.z - mp.z}, head), 0.01);
    }
}

namespace {

// The machines of the table below: a tilt axis about X, a rotate axis about Z and
// a third axis about Y, every pivot at the origin, each axis on the head or on
// the table, the third in each of its four kinds.
struct ThirdMachine {
    const char* name;
    bool tilt_head, rotate_head;
    const char* third;   // "THIRD TABLE", "THIRD2 TABLE", "THIRD HEAD", "THIRD2 HEAD"
};

std::string third_machine_text(const ThirdMachine& m)
{
    return std::string(m.tilt_head ? "TILTING HEAD\n" : "TILTING TABLE\n") +
           "AXIS 1 0 0 0\nPOINT 0 0 0\nLIMIT -110 110 0.001 0 0 0\n" +
           (m.rotate_head ? "ROTATE HEAD\n" : "ROTATE TABLE\n") +
           "AXIS 0 0 1 0\nPOINT 0 0 0\nLIMIT -99999 99999 0.001 0 0 0\n" + m.third +
           "\nAXIS 0 1 0 0\nPOINT 0 0 0\nLIMIT -90 90 0.001 0 0 0\n";
}

// The test's own model of such a machine for the angles (T, R, H): the head's
// tool direction in machine axes, and the machine position of a part point. A
// table axis turns the part by minus its angle, the upper table first; a head
// axis turns the tool by plus its angle, the axis nearest the tool first.
//   THIRD TABLE   the part sits on the third table, on top of the other tables;
//   THIRD2 TABLE  under a tilt head the third swings the rotate axis (the part
//                 stays where it is at rotate 0); otherwise as THIRD TABLE;
//   THIRD HEAD    the third carries the tilt head (tool -> tilt -> third);
//   THIRD2 HEAD   the tilt head carries the third (tool -> third -> tilt).
struct ModelPosition {
    Vec3 head;                               // tool direction in machine axes
    std::function<Vec3(const Vec3&)> place;  // part point -> machine point
};

ModelPosition third_model(const ThirdMachine& m, double T, double R, double H)
{
    const Vec3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
    const std::string third = m.third;
    const bool third_table = third.find("TABLE") != std::string::npos;
    const bool second = third.find("THIRD2") != std::string::npos;
    const bool swings = third_table && second && m.tilt_head;
    const Vec3 r = swings ? turned(z, y, H) : z;
    // Head chain, nearest the tool first.
    Vec3 d = z;
    if (!third_table && second)
        d = turned(d, y, H);
    if (m.tilt_head)
        d = turned(d, x, T);
    if (!third_table && !second)
        d = turned(d, y, H);
    if (m.rotate_head)
        d = turned(d, r, R);
    ModelPosition out;
    out.head = d;
    out.place = [=](const Vec3& p) {
        Vec3 q = p;
        if (third_table && !swings)
            q = turned(q, y, -H);
        if (!m.rotate_head)
            q = turned(q, r, -R);
        if (!m.tilt_head)
            q = turned(q, x, -T);
        return q;
    };
    return out;
}

} // namespace

// For every third-axis kind and mounting, the solver's angles and the machine
// transform describe one machine: the test's model of it rebuilds the tool
// vector from the angles, mchn_to_glbl places part points where the model does,
// and a plunge along the tool comes out along the head.
TEST_F(ThirdTest, SolverAndMachineTransformAgreeForEveryKind)
{
    const ThirdMachine machines[] = {
        {"tilt head, rotate table, THIRD TABLE", true, false, "THIRD TABLE"},
        {"tilt head, rotate table, THIRD2 TABLE", true, false, "THIRD2 TABLE"},
        {"tilt head, rotate table, THIRD HEAD", true, false, "THIRD HEAD"},
        {"tilt head, rotate table, THIRD2 HEAD", true, false, "THIRD2 HEAD"},
        {"both heads, THIRD TABLE", true, true, "THIRD TABLE"},
        {"both heads, THIRD2 TABLE", true, true, "THIRD2 TABLE"},
        {"both heads, THIRD HEAD", true, true, "THIRD HEAD"},
        {"both heads, THIRD2 HEAD", true, true, "THIRD2 HEAD"},
        {"both tables, THIRD TABLE", false, false, "THIRD TABLE"},
        {"both tables, THIRD2 TABLE", false, false, "THIRD2 TABLE"},
        {"both tables, THIRD HEAD", false, false, "THIRD HEAD"},
        {"both tables, THIRD2 HEAD", false, false, "THIRD2 HEAD"},
    };
    const Vec3 tools[] = {Vec3{std::sin(PI / 6), 0, std::cos(PI / 6)}, cone(30, 40), cone(60, -120), cone(15, 100)};
    for (const ThirdMachine& m : machines) {
        SCOPED_TRACE(m.name);
        read_machine_text(third_machine_text(m));
        for (const Vec3& t : tools) {
            NciBlock b;
            uint32_t cls = make_setup(-1);
            AxisAngles out;
            g.prev_angle = AxisAngles{0, 0, 30, 0, 0};
            ASSERT_EQ(third_axis(b, t, out, 0, cls, Vec3{}), 0);
            EXPECT_GT(std::fabs(out.third), 1.0);   // the third axis takes part
            const ModelPosition model = third_model(m, out.tilt, out.rotate, out.third);
            // The tool in part axes: the head's direction carried back through the tables.
            const Vec3 o = model.place(Vec3{}), h = model.place(t);
            EXPECT_LT(angle_between(Vec3{h.x - o.x, h.y - o.y, h.z - o.z}, model.head), 0.01)
                << out.tilt << " " << out.rotate << " " << out.third;
            for (const Vec3& p : {Vec3{1, 2, 3}, Vec3{-40, 15, -7}}) {
                Vec3 in = p, machine;
                mchn_to_glbl(machine, in, out.tilt, out.rotate, out.third, 1);
                const Vec3 want = model.place(p);
                EXPECT_LT(distance_vec3(machine, want), 1e-6)
                    << "(" << machine.x << "," << machine.y << "," << machine.z << ") want (" << want.x << ","
                    << want.y << "," << want.z << ")";
                Vec3 q{p.x + 10 * t.x, p.y + 10 * t.y, p.z + 10 * t.z}, mq;
                mchn_to_glbl(mq, q, out.tilt, out.rotate, out.third, 1);
                EXPECT_LT(angle_between(Vec3{mq.x - machine.x, mq.y - machine.y, mq.z - machine.z}, model.head),
                          0.01);
            }
        }
    }
}

// Through a post run: a 3+2 operation whose tool leans 30 degrees about Y on a
// tilt head over a rotate table with a table third axis. The machine points are
// where the test's model of the machine puts the part points for the written
// ANGLES, and the plunge along the tool comes out along the tilted head.
TEST_F(ThirdTest, TableThirdAxisPlungeFollowsTheHeadThroughPost)
{
    const double a = 30 * PI / 180;
    const Mat3 side = rows({std::cos(a), 0, -std::sin(a)}, {0, 1, 0}, {std::sin(a), 0, std::cos(a)});
    const std::string moves = "0\n0 10 20 50 -2 0\n1\n0 10 20 -1.5 250 0\n1\n0 -30 5 -1.5 500 0\n";
    write_file("t.nci", "1050\n21 0 2024 1 2 3 4 5 t.nci\n" + plane_op(1, side, moves) + "1003\n0 0\n");
    write_file("t.pst", "# post\n");
    for (const char* third : {"THIRD TABLE", "THIRD2 TABLE"}) {
        SCOPED_TRACE(third);
        const ThirdMachine m{third, true, false, third};
        std::string text = third_machine_text(m);
        text.replace(text.find("ROTATE TABLE"), 12, "ROTATE TABLE 100");
        write_file("t.kmv", text + "OUTPUT\nANGLES 30001\n");
        const PostOutcome o = post_in_process(dir_ / "t.nci", dir_ / "t.pst", dir_ / "t.nc", dir_);
        ASSERT_EQ(o.status, 0) << o.said();
        const auto [angles, points] = written_positions(read_file("t.nc"));
        ASSERT_GE(angles.size(), 3u) << read_file("t.nc");
        ASSERT_EQ(points.size(), 3u);
        const ModelPosition model = third_model(m, angles[0], angles[1], angles[2]);
        const double in[3][3] = {{10, 20, 50}, {10, 20, -1.5}, {-30, 5, -1.5}};
        for (int i = 0; i < 3; ++i) {
            const Vec3 p{in[i][0] * side[0] + in[i][1] * side[3] + in[i][2] * side[6],
                         in[i][0] * side[1] + in[i][1] * side[4] + in[i][2] * side[7],
                         in[i][0] * side[2] + in[i][1] * side[5] + in[i][2] * side[8]};
            EXPECT_LT(distance_vec3(points[i], model.place(p)), 2e-3) << i;
        }
        const Vec3 plunge{points[1].x - points[0].x, points[1].y - points[0].y, points[1].z - points[0].z};
        EXPECT_LT(angle_between(plunge, Vec3{-model.head.x, -model.head.y, -model.head.z}), 0.01);
    }
}

// No third angle outside the third axis's travel: the padded first window of the
// searches reaches 10 degrees past both ends (to +-10 for a travel of +-5), and
// the polar search does not keep a previous third angle outside the travel.
TEST_F(ThirdTest, ThirdAngleStaysWithinItsTravel)
{
    struct Case {
        const char* name;
        const char* limit;
        const char* extra;
        uint32_t path;
        Vec3 tool;
        double lo, hi;
    };
    const Case cases[] = {
        {"DIRECTION, travel +-5", "LIMIT -5 5 0.001 0 0 0", "OPTIMIZE DIRECTION 1 0 0\n", 0, cone(40, 75), -5, 5},
        {"DIRECTION, travel 2..8", "LIMIT 2 8 0.001 0 0 0", "OPTIMIZE DIRECTION 1 0 0\n", 0, cone(40, 75), 2, 8},
        {"POSITION, travel +-5", "LIMIT -5 5 0.001 0 0 0", "OPTIMIZE POSITION 0 1 0\n", 0, cone(30, 10), -5, 5},
        {"refinement, travel 2..8", "LIMIT 2 8 0.001 0 0 0", "", 0, cone(40, 75), 2, 8},
        {"refinement, travel +-25", "LIMIT -25 25 0.001 0 0 0", "", 0, cone(60, 0), -25, 25},
    };
    for (bool third2 : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(third2 ? "THIRD2 " : "THIRD ") + c.name);
            read_machine_text(machine_text(third2, c.limit, c.extra));
            NciBlock b;
            g.prev_angle = AxisAngles{0, 0, 50, 0, 0};
            uint32_t cls = make_setup(-1);
            AxisAngles out;
            ASSERT_EQ(third_axis(b, c.tool, out, c.path, cls, Vec3{10, 20, 30}), 0);
            EXPECT_GE(out.third, c.lo);
            EXPECT_LE(out.third, c.hi);
            EXPECT_LT(angle_between(chain(third2, out.tilt, out.rotate, out.third), c.tool), 0.01);
            AngleSolution sol;
            g.prev_angle = AxisAngles{};
            opti_angle(1, Vec3{10, 20, 30}, c.tool, sol);
            if (std::strstr(c.extra, "OPTIMIZE")) {
                EXPECT_GE(sol.third, c.lo);
                EXPECT_LE(sol.third, c.hi);
            }
        }
    }
    // Polar: only a third angle of 0 lays this tool along the rotate axis; a
    // travel of 2..8 has none, and the previous third of 0 lies outside it.
    read_machine_text(machine_text(true, "LIMIT 2 8 0.001 0 0 0"));
    NciBlock b;
    g.prev_angle = AxisAngles{};
    uint32_t cls = make_setup(-1);
    AxisAngles out;
    const int limits = g.limits;
    EXPECT_EQ(third_axis(b, Vec3{0, 0, 1}, out, PATH_POLAR, cls, Vec3{}), 0x1000);
    EXPECT_EQ(g.limits, limits + 1);
    // With the travel around 0 the previous position stands.
    read_machine_text(machine_text(true, "LIMIT -8 8 0.001 0 0 0"));
    cls = make_setup(-1);
    EXPECT_EQ(third_axis(b, Vec3{0, 0, 1}, out, PATH_POLAR, cls, Vec3{}), 0);
    EXPECT_DOUBLE_EQ(out.third, 0);
}

// The refinement with weights 5 (tilt), 1 (rotate), 1 (third) and a tool leaning
// 30 degrees about X: turning the third axis and the rotate table (cost 120) is
// cheaper than tilting (150): (0, 90, -30), the first of the two equal choices.
TEST_F(ThirdTest, RefinementWeighsTheAxes)
{
    read_machine_text(weighted_machine("5", "1", "1"));
    const Vec3 t = turned(Vec3{0, 0, 1}, Vec3{1, 0, 0}, 30);
    NciBlock b;
    g.prev_angle = AxisAngles{};
    uint32_t cls = make_setup(-1);
    AxisAngles out;
    ASSERT_EQ(third_axis(b, t, out, 0, cls, Vec3{}), 0);
    EXPECT_NEAR(out.tilt, 0, 0.01);
    EXPECT_NEAR(out.rotate, 90, 0.01);
    EXPECT_NEAR(out.third, -30, 0.01);
    EXPECT_LT(angle_between(chain(true, out.tilt, out.rotate, out.third), t), 0.01);
}
