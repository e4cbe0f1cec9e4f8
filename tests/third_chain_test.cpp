// Machine positions and their way back for every mounting of tilt and rotate
// axis, every third-axis kind and every pivot mode, with POINT offsets on all
// three axes and a tool offset: the engine's transform against the test's own
// chain of turns about the axis lines (machine_model.h), and mchn_to_glbl and
// glbl_to_mchn against each other.
#include "command_support.h"
#include "machine_model.h"
#include "motion_support.h"
#include "post_support.h"
#include "run_support.h"
#include "simul_support.h"
#include "test_support.h"

#include "engine/kmv_coor.h"
#include "engine/kmv_nci.h"
#include "engine/kmv_prm.h"
#include "engine/kmv_reverse_nci.h"
#include "engine/kmv_third.h"

#include <cmath>
#include <string>

namespace {

using model::ChainMachine;
using model::ThirdKind;

const Vec3 X{1, 0, 0}, Y{0, 1, 0}, Z{0, 0, 1};
const Vec3 P0{3, -7, 45}, P1{12, 5, -20}, P2{-4, 9, 16};

struct Mounting {
    const char* name;
    bool tilt, tilt_head, rotate, rotate_head;
};

const Mounting mountings[] = {
    {"tilt head", true, true, false, false},     {"tilt table", true, false, false, false},
    {"rotate table", false, false, true, false}, {"rotate head", false, false, true, true},
    {"head-table", true, true, true, false},     {"table-table", true, false, true, false},
    {"head-head", true, true, true, true},
};

struct ThirdName {
    ThirdKind kind;
    const char* header;
};

const ThirdName thirds[] = {{ThirdKind::none, ""},
                            {ThirdKind::table, "THIRD TABLE"},
                            {ThirdKind::table2, "THIRD2 TABLE"},
                            {ThirdKind::head, "THIRD HEAD"},
                            {ThirdKind::head2, "THIRD2 HEAD"}};

std::string point_line(const Vec3& p) { return fmt::format("POINT {} {} {}\n", p.x, p.y, p.z); }

std::string machine_text(const Mounting& m, const ThirdName& t)
{
    std::string text;
    if (m.tilt)
        text += std::string(m.tilt_head ? "TILTING HEAD\n" : "TILTING TABLE\n") + "AXIS 1 0 0 0\n" + point_line(P0) +
                "LIMIT -110 110 0.001 0 0 0\n";
    if (m.rotate)
        text += std::string(m.rotate_head ? "ROTATE HEAD\n" : "ROTATE TABLE\n") + "AXIS 0 0 1 0\n" +
                point_line(P1) + "LIMIT -99999 99999 0.001 0 0 0\n";
    if (t.kind != ThirdKind::none)
        text += std::string(t.header) + "\nAXIS 0 1 0 0\n" + point_line(P2) + "LIMIT -90 90 0.001 0 0 0\n";
    return text;
}

ChainMachine chain_of(const Mounting& m, ThirdKind kind, const Vec3& offset, int pivot)
{
    ChainMachine c;
    c.m.tilt = AxisDef{m.tilt, m.tilt_head, X, m.tilt ? P0 : Vec3{}};
    c.m.rotate = AxisDef{m.rotate, m.rotate_head, Z, m.rotate ? P1 : Vec3{}};
    c.third = kind;
    c.third_dir = Y;
    c.third_point = P2;
    c.tool_offset = offset;
    c.pivot = pivot;
    return c;
}

std::string text_of(const Vec3& v) { return fmt::format("({:.9g}, {:.9g}, {:.9g})", v.x, v.y, v.z); }

class ThirdChainTest : public EngineTest {};

const double angle_sets[][3] = {{30, 40, 25}, {-65, 200, -50}, {90, -135, 10}, {0, 0, 0}};
const Vec3 parts[] = {Vec3{1, 2, 3}, Vec3{-40, 15, -7}, Vec3{0, 0, 0}};

} // namespace

// Each written position is where the model of the machine puts the part point,
// and glbl_to_mchn carries it back to the part point, for every mounting, third
// kind, pivot mode (0, PIVOTCOORDINATES, HALFPIVOTCOORDINATES) and tool offset.
TEST_F(ThirdChainTest, PositionsAndTheWayBackFollowTheMachine)
{
    for (const Mounting& m : mountings)
        for (const ThirdName& t : thirds) {
            if (t.kind != ThirdKind::none && !(m.tilt && m.rotate))
                continue;
            SCOPED_TRACE(std::string(m.name) + ", " + (*t.header ? t.header : "no third"));
            use_machine_text(machine_text(m, t));
            ASSERT_EQ(current_setup.present[2] != 0, t.kind != ThirdKind::none);
            for (int pivot : {0, 1, 2})
                for (const Vec3& offset : {Vec3{}, Vec3{2, -1, 30}}) {
                    SCOPED_TRACE(fmt::format("pivot mode {}, tool offset {}", pivot, text_of(offset)));
                    g.pivotcoordinates = pivot;
                    g.tool_offset = offset;
                    g.round = 0;
                    const ChainMachine c = chain_of(m, t.kind, offset, pivot);
                    for (const auto& a : angle_sets) {
                        SCOPED_TRACE(fmt::format("T {} R {} H {}", a[0], a[1], a[2]));
                        Vec3 tool;
                        tool_vector_from_angles(tool, a);
                        EXPECT_LT(angle_between(tool, model::chain_tool_in_part(c, a[0], a[1], a[2])), 1e-6);
                        for (const Vec3& p : parts) {
                            Vec3 in = p, machine, back, from_model;
                            mchn_to_glbl(machine, in, a, 1);
                            const Vec3 want = model::chain_machine_position(c, p, a[0], a[1], a[2]);
                            // A rotate head alone writes the part point as it is (its
                            // convention); only the way back is checked for it.
                            const bool modelled = m.tilt || !m.rotate_head;
                            if (modelled) {
                                EXPECT_LT(distance_vec3(machine, want), 1e-9)
                                    << "part " << text_of(p) << " written " << text_of(machine) << " model "
                                    << text_of(want);
                            }
                            // the model's own way back
                            EXPECT_LT(distance_vec3(model::chain_part_point(c, want, a[0], a[1], a[2]), p), 1e-9);
                            glbl_to_mchn(from_model, want, a);
                            if (modelled) {
                                EXPECT_LT(distance_vec3(from_model, p), 1e-9)
                                    << "back from the model's position " << text_of(from_model);
                            }
                            glbl_to_mchn(back, machine, a);
                            EXPECT_LT(distance_vec3(back, p), 1e-9) << "back " << text_of(back);
                        }
                    }
                }
        }
}

// The way back also undoes the output map (a base frame other than the
// identity), the turn of the output about Z and the output rounding.
TEST_F(ThirdChainTest, TheWayBackUndoesTheMapAndTheOutputTurn)
{
    const Mounting& m = mountings[4];   // head-table
    for (const ThirdName& t : thirds) {
        SCOPED_TRACE(*t.header ? t.header : "no third");
        use_machine_text(machine_text(m, t) + "X_DIRECTION 0 1 0\n");
        const ChainMachine c = chain_of(m, t.kind, Vec3{1, 2, 25}, 1);
        g.pivotcoordinates = 1;
        g.tool_offset = c.tool_offset;
        for (int xy : {0, 1, 2}) {
            g.xyonrotate = xy;
            for (const auto& a : angle_sets) {
                SCOPED_TRACE(fmt::format("XY turn {}  T {} R {} H {}", xy, a[0], a[1], a[2]));
                for (const Vec3& p : parts) {
                    Vec3 in = p, machine, back;
                    mchn_to_glbl(machine, in, a, 1);
                    // model: the position turned about Z, then written in the base frame's rows
                    Vec3 w = model::chain_machine_position(c, p, a[0], a[1], a[2]);
                    if (xy > 0)
                        w = turned(w, Z, a[xy]);
                    const Mat3 base = rows(Vec3{0, 1, 0}, Vec3{-1, 0, 0}, Vec3{0, 0, 1});
                    const Vec3 want{dot3(row(base, 0), w), dot3(row(base, 1), w), dot3(row(base, 2), w)};
                    EXPECT_LT(distance_vec3(machine, want), 1e-9) << text_of(machine) << " " << text_of(want);
                    g.round = 0;
                    glbl_to_mchn(back, machine, a);
                    EXPECT_LT(distance_vec3(back, p), 1e-9) << text_of(back);
                    g.round = 10000;
                    glbl_to_mchn(back, machine, a);
                    EXPECT_LT(distance_vec3(back, p), 0.5e-4 * std::sqrt(3.0) + 1e-12) << text_of(back);
                }
            }
        }
    }
}

// The forms the model does not describe go back to where they came from as
// well: the tool-vector output (the tool offset kept in the position) on every
// mounting and third kind, and the second-head form of a tilt head.
TEST_F(ThirdChainTest, TheWayBackOfToolVectorOutputAndTheSecondHead)
{
    auto round_trip = [&](const char* what, double tilt_below) {
        for (const auto& a : angle_sets)
            for (const Vec3& p : parts) {
                if (std::fabs(a[0]) >= tilt_below)
                    continue;
                Vec3 in = p, machine, back;
                mchn_to_glbl(machine, in, a, 1);
                glbl_to_mchn(back, machine, a);
                EXPECT_LT(distance_vec3(back, p), 1e-9)
                    << what << fmt::format(" T {} R {} H {} ", a[0], a[1], a[2]) << text_of(back);
            }
    };
    for (const Mounting& m : mountings)
        for (const ThirdName& t : thirds) {
            if (t.kind != ThirdKind::none && !(m.tilt && m.rotate))
                continue;
            SCOPED_TRACE(std::string(m.name) + ", " + (*t.header ? t.header : "no third"));
            use_machine_text(machine_text(m, t));
            g.round = 0;
            g.tool_offset = Vec3{2, -1, 30};
            g.tool_vector_output = 1;
            for (int pivot : {0, 1, 2}) {
                g.pivotcoordinates = pivot;
                round_trip("tool-vector output", 360);
            }
            g.tool_vector_output = 0;
        }
    use_machine_text("TILTING HEAD2\nAXIS 0 1 0 0\n" + point_line(P0) + "POINT2 100 0 50\n"
                     "LIMIT -80 80 0.001 0 0 0\nROTATE TABLE\nAXIS 0 0 1 0\n" + point_line(P1) +
                     "LIMIT -99999 99999 0.001 0 0 0\n");
    ASSERT_EQ(current_setup.head[0], 2);
    g.round = 0;
    round_trip("second head", 90);   // the form has no position at a tilt of 90 (LIMIT -80 80)
}

// The angle solver's machine turned to a third angle (the second table form
// swings the rotate axis line about the third's own line) places the part
// points as the machine at that third angle does.
TEST_F(ThirdChainTest, SolverMachineTurnedToTheThirdAngleSwingsAboutTheThirdLine)
{
    for (const Mounting& m : {mountings[4], mountings[6]}) {
        SCOPED_TRACE(m.name);
        use_machine_text(machine_text(m, thirds[2]));
        const ChainMachine c = chain_of(m, ThirdKind::table2, Vec3{}, 0);
        g.round = 0;
        for (const auto& a : angle_sets) {
            SCOPED_TRACE(fmt::format("T {} R {} H {}", a[0], a[1], a[2]));
            const SetupRecord base = current_setup;
            turn_setup_to_third(base, a[2]);
            const double at_zero[3] = {a[0], a[1], 0};
            for (const Vec3& p : parts) {
                Vec3 in = p, machine;
                mchn_to_glbl(machine, in, at_zero, 1);
                EXPECT_LT(distance_vec3(machine, model::chain_machine_position(c, p, a[0], a[1], a[2])), 1e-9)
                    << text_of(machine);
            }
            current_setup = base;
        }
    }
}

// A rotate head over a tilting table has no angle solution of the solver's
// form (tilt inside the rotate): the machine definition is refused, with or
// without a third axis, and says why.
TEST_F(ThirdChainTest, RotateHeadOverTiltingTableIsRefused)
{
    const Mounting rotate_head_tilt_table{"rotate head over tilt table", true, false, true, true};
    for (const ThirdName& t : {thirds[0], thirds[1], thirds[3]}) {
        SCOPED_TRACE(*t.header ? t.header : "no third");
        write_file("m.kmv", machine_text(rotate_head_tilt_table, t));
        uint32_t axes = 0, axis_flags = 0, output_flags = 0;
        int sets = 0;
        EXPECT_EQ(read_prm(path("m.kmv"), false, axes, sets, axis_flags, output_flags), 8192);
        EXPECT_NE(prm_fatal_reason.find(L"ROTATE HEAD over a TILTING TABLE"), std::wstring::npos);
    }
    // the other mountings of the same axes are read
    for (const Mounting& m : {mountings[4], mountings[5], mountings[6]}) {
        write_file("m.kmv", machine_text(m, thirds[0]));
        uint32_t axes = 0, axis_flags = 0, output_flags = 0;
        int sets = 0;
        EXPECT_EQ(read_prm(path("m.kmv"), false, axes, sets, axis_flags, output_flags), 1) << m.name;
    }
}

// The simulation's home moves (records 31101..) name the part point that each
// machine position stands for; with a third axis the third stays at its angle
// while the linear axes, then the tilt and rotate, go home. Each record's point,
// placed by the model at the record's angles and the third angle, is the
// machine position of that step.
TEST_F(ThirdChainTest, SimulationHomeMovesKeepTheThirdAngle)
{
    const Mounting& m = mountings[4];   // head-table
    for (const ThirdName& t : {thirds[1], thirds[2], thirds[3]}) {
        SCOPED_TRACE(t.header);
        use_machine_text(machine_text(m, t));
        g.round = 10000;
        g.tool_offset = Vec3{};
        g.pivotcoordinates = 0;
        const double home[5] = {100, 200, 300, 10, 20};
        std::copy(home, home + 5, g.machsim_home[0]);
        g.machsim_home_set[0] = 0x1F;
        g.machsim_move_order[0] = L"ZXYRT";
        for (int i = 1; i < 4; ++i)
            g.machsim_move_order[i].clear();
        const double angles[3] = {30, 40, 25};
        const double red[10] = {};
        const Vec3 part{-40, 15, -7};
        {
            NciOut out;
            ASSERT_TRUE(out.open(path("ms.nci")));
            write_machsim_moves(out, 0, part, angles, red, 0);
            ASSERT_TRUE(out.close());
        }
        const ChainMachine c = chain_of(m, t.kind, Vec3{}, 0);
        const Vec3 start = model::chain_machine_position(c, part, angles[0], angles[1], angles[2]);
        // the machine position after each step of ZXYRT
        const Vec3 steps[5] = {{start.x, start.y, 300}, {100, start.y, 300}, {100, 200, 300}, {100, 200, 300},
                               {100, 200, 300}};
        int n = 0;
        for (const NciRecord& r : parse_records(read_file("ms.nci"))) {
            if (r.code < 31101 || r.code > 31105)
                continue;
            ASSERT_GE(r.v.size(), 6u) << r.data;
            const Vec3 q = r.point(1);
            const double tilt = r.v[4], rotate = r.v[5];
            const Vec3 at = model::chain_machine_position(c, q, tilt, rotate, angles[2]);
            EXPECT_LT(distance_vec3(at, steps[n]), 1e-3)
                << r.code << ": " << text_of(at) << " want " << text_of(steps[n]);
            ++n;
        }
        EXPECT_EQ(n, 5);
    }
}

// Through a post run: a 3+2 operation whose tool leans 30 degrees about Y, on a
// tilt head over a rotate table with a table third axis off the origin (both
// table forms), with tip and with pivot coordinates. Each written position,
// placed back through the model at the written angles, is the input point, and
// the angles point the tool along the plane's tool axis.
TEST_F(ThirdChainTest, WrittenPositionsOfTableThirdsOffTheOrigin)
{
    const double a = 30 * 3.14159265358979323846 / 180;
    const Mat3 side = rows({std::cos(a), 0, -std::sin(a)}, {0, 1, 0}, {std::sin(a), 0, std::cos(a)});
    const std::string moves = "0\n0 10 20 50 -2 0\n1\n0 10 20 -1.5 250 0\n1\n0 -30 5 -1.5 500 0\n";
    const std::string plane = fmt::format("1014\n{:.12g} {:.12g} {:.12g} {:.12g} {:.12g} {:.12g} {:.12g} {:.12g} {:.12g}\n",
                                          side[0], side[1], side[2], side[3], side[4], side[5], side[6], side[7],
                                          side[8]);
    write_file("t.nci", "1050\n21 0 2024 1 2 3 4 5 t.nci\n1011\n0 0 0 0 0 0 0 0 0 0\n1012\n0 0 0 0 0 0 0 0 0 0\n"
                        "1013\n0 10 0 0 9 0 0 0 1 PLANE\n" +
                            plane +
                            "1016\n1 1 3 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
                            "1001\n1 1 1 1 0 0 0 0 0 0 0 0 50 0 0 0 0 0\n" +
                            moves + "999\n1 0 1\n1003\n0 0\n");
    write_file("t.pst", "# post\n");
    const double in[3][3] = {{10, 20, 50}, {10, 20, -1.5}, {-30, 5, -1.5}};
    const Mounting& m = mountings[4];   // head-table
    for (const ThirdName& t : {thirds[1], thirds[2]})
        for (int pivot : {0, 1, 2}) {
            SCOPED_TRACE(fmt::format("{}, pivot mode {}", t.header, pivot));
            std::string text = machine_text(m, t);
            text.replace(text.find("ROTATE TABLE"), 12, "ROTATE TABLE 100");
            write_file("t.kmv", text + "OUTPUT\nANGLES 30001\n" +
                                    (pivot == 1 ? "PIVOTCOORDINATES\n" : pivot == 2 ? "HALFPIVOTCOORDINATES\n" : ""));
            const PostOutcome o = post_in_process(dir_ / "t.nci", dir_ / "t.pst", dir_ / "t.nc", dir_);
            ASSERT_EQ(o.status, 0) << o.said();
            const auto [angles, points] = written_positions(read_file("t.nc"));
            ASSERT_GE(angles.size(), 3u) << read_file("t.nc");
            ASSERT_EQ(points.size(), 3u);
            EXPECT_GT(std::fabs(angles[2]), 1.0);   // the third axis takes part
            const ChainMachine c = chain_of(m, t.kind, Vec3{}, pivot);
            for (int i = 0; i < 3; ++i) {
                const Vec3 want{in[i][0] * side[0] + in[i][1] * side[3] + in[i][2] * side[6],
                                in[i][0] * side[1] + in[i][1] * side[4] + in[i][2] * side[7],
                                in[i][0] * side[2] + in[i][1] * side[5] + in[i][2] * side[8]};
                const Vec3 part = model::chain_part_point(c, points[i], angles[0], angles[1], angles[2]);
                // written to 4 decimals, the angles too: 1e-3 over the offsets' lever
                EXPECT_LT(distance_vec3(part, want), 2e-3) << i << " " << text_of(part) << " want " << text_of(want);
            }
            EXPECT_LT(angle_between(model::chain_tool_in_part(c, angles[0], angles[1], angles[2]), row(side, 2)),
                      0.01);
        }
}

// Through `kmv post`: the refused mounting fails the run with its reason and
// leaves no NC file.
TEST_F(ThirdChainTest, PostRefusesRotateHeadOverTiltingTable)
{
    write_file("t.nci", "1050\n21 0 2024 1 2 3 4 5 t.nci\n1003\n0 0\n");
    write_file("t.pst", "# post\n");
    const Mounting rotate_head_tilt_table{"rotate head over tilt table", true, false, true, true};
    write_file("t.kmv", "SETUP[3]\n" + machine_text(rotate_head_tilt_table, thirds[0]));
    std::string out;
    EXPECT_NE(run_command(std::string(KMV_CLI_PATH) + " post " + (dir_ / "t.nci").string() + " " +
                              (dir_ / "t.pst").string() + " " + (dir_ / "t.nc").string() + " --work " +
                              dir_.string() + " --host /dev/null",
                          dir_, out),
              0);
    EXPECT_NE(out.find("SETUP[3] has a ROTATE HEAD over a TILTING TABLE"), std::string::npos) << out;
    // Named with the file and the line of the later of the two headers.
    EXPECT_NE(out.find("fatal machine definition: " + (dir_ / "t.kmv").string() + " line "), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "t.nc"));
}

// Through a post run with MACHSIM: the simulation file's home moves on a tilt
// head over a rotate table with a table third axis off the origin. Once X and Y
// have gone home (record 31103 of the order ZXYRT), the record's part point,
// placed by the model at the record's tilt and rotate and the operation's third
// angle, stands at the home X and Y.
TEST_F(ThirdChainTest, PostSimulationHomeMovesWithAThirdTable)
{
    const double a = 30 * 3.14159265358979323846 / 180;
    const Mat3 side = rows({std::cos(a), 0, -std::sin(a)}, {0, 1, 0}, {std::sin(a), 0, std::cos(a)});
    const std::string plane = fmt::format("1014\n{:.12g} {:.12g} {:.12g} {:.12g} {:.12g} {:.12g} {:.12g} {:.12g} {:.12g}\n",
                                          side[0], side[1], side[2], side[3], side[4], side[5], side[6], side[7],
                                          side[8]);
    write_file("t.nci", "1050\n21 0 2024 1 2 3 4 5 t.nci\n1011\n0 0 0 0 0 0 0 0 0 0\n1012\n0 0 0 0 0 0 0 0 0 0\n"
                        "1013\n0 10 0 0 9 0 0 0 1 PLANE\n" +
                            plane +
                            "1016\n1 1 3 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
                            "1001\n1 1 1 1 0 0 0 0 0 0 0 0 50 0 0 0 0 0\n"
                            "0\n0 10 20 50 -2 0\n1\n0 10 20 -1.5 250 0\n999\n1 0 1\n1003\n0 0\n");
    write_file("t.pst", "# post\n");
    write_file("t.host", "operation = 1 3 tool=1\ntool = 1 holder 40,40,10 40,30,22.5\n");
    const Mounting& m = mountings[4];   // head-table
    for (const ThirdName& t : {thirds[1], thirds[2]}) {
        SCOPED_TRACE(t.header);
        std::string text = machine_text(m, t);
        text.replace(text.find("ROTATE TABLE"), 12, "ROTATE TABLE 100");
        write_file("t.kmv", text + "OUTPUT\nANGLES 30001\nMACHSIM= X=100 Y=200 Z=300\n");
        const PostOutcome o = post_in_process(dir_ / "t.nci", dir_ / "t.pst", dir_ / "t.nc", dir_);
        ASSERT_EQ(o.status, 0) << o.said();
        std::vector<double> angles;
        for (const Record& r : records_of(read_file("KMV_OUT.NCI")))
            if (r.code == 30001)
                angles = numbers_of(r.data);
        ASSERT_GE(angles.size(), 3u);
        ASSERT_GT(std::fabs(angles[2]), 1.0);
        const ChainMachine c = chain_of(m, t.kind, Vec3{}, 0);
        int seen = 0;
        for (const NciRecord& r : parse_records(read_file("kmv_rev.nci"))) {
            if (r.code != 31103)
                continue;
            ASSERT_GE(r.v.size(), 6u) << r.data;
            const Vec3 at = model::chain_machine_position(c, r.point(1), r.v[4], r.v[5], angles[2]);
            EXPECT_NEAR(at.x, 100, 1e-3) << r.data << " " << text_of(at);
            EXPECT_NEAR(at.y, 200, 1e-3) << r.data << " " << text_of(at);
            ++seen;
        }
        EXPECT_GE(seen, 1);
    }
}
