// The simultaneous-motion driver simultan: its branches, the continuation of a
// run, and the index search over a third axis's positions.
#include "command_support.h"
#include "machine_model.h"
#include "simul_support.h"

#include "engine/kmv_prm.h"
#include "engine/kmv_sets.h"

#include <string>

namespace {

class SimulDriverTest : public SimulTest {
protected:
    std::vector<NciRecord> drive(std::vector<Move5x>& moves, uint32_t& result, const Move5x& last = Move5x{},
                                 int header = 0, int cls = 0)
    {
        return records([&](NciOut& out) { result = simultan(out, header, block, PATH_5AXIS, cls, moves, last); });
    }
};

std::vector<Move5x> arc_run(int n, int first_position = 0)
{
    std::vector<Move5x> moves;
    for (int i = 0; i < n; ++i)
        moves.push_back(move_at({double(i), 0, 0}, cone(20, i * 5.0), i == 0 ? -2 : 100, i == 0 ? first_position : 0));
    return moves;
}

} // namespace

// A third axis of 100 positions of 3.6 degrees: divisor 5 keeps 20 angles, so
// divisor 10 is used. More than 16 even at divisor 90: that set, at most 64.
TEST_F(SimulDriverTest, CandidateThinning)
{
    SetupRecord s;
    s.third_indices = 100;
    s.limit_min[2] = 0;
    s.limit_max[2] = 356.4;
    s.resolution[2] = 3.6;
    const std::vector<double> want = {0, 39.6, 50.4, 90, 129.6, 140.4, 180, 219.6, 230.4, 270, 309.6, 320.4};
    const std::vector<double> got = third_axis_candidates(s);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-9) << i;

    s.third_indices = 10;   // fewer than 65: every position, from the maximum down when the sign says so
    s.limit_dir[2] = -1;
    const std::vector<double> down = third_axis_candidates(s);
    ASSERT_EQ(down.size(), 10u);
    EXPECT_NEAR(down[1], 356.4 - 3.6, 1e-9);

    s.limit_dir[2] = 1;
    s.third_indices = 3000;   // 3000 one-degree positions: divisor 90 still leaves 34
    s.resolution[2] = 1;
    const std::vector<double> wide = third_axis_candidates(s);
    EXPECT_EQ(wide.size(), 34u);
    for (const double a : wide)
        EXPECT_EQ(static_cast<long>(a + 0.5) % 90, 0);
}

// A batch whose first move repeats the last move of the previous run (exit 5x
// then entry 4x, both rapids, same points) starts at its second move.
TEST_F(SimulDriverTest, DuplicateFirstMoveIsSkipped)
{
    const int cls = machine(ac_head_table());
    std::vector<Move5x> moves = arc_run(5, 40);
    Move5x last = moves[0];
    last.position = 50;
    last.move_number = 7;
    uint32_t result = 1;
    std::vector<NciRecord> m11 = only(drive(moves, result, last, 0, cls), 11);
    EXPECT_EQ(result, 0u);
    ASSERT_EQ(m11.size(), 4u);
    // The first record is the second move's: its tip (1, 0, 0) carried back from the machine position.
    EXPECT_LT(dist3(model_tip(ac_head_table(), m11[0].point(0), m11[0].v[3], m11[0].v[4]), {1, 0, 0}), 1.5e-4);

    // Not the same point: the whole batch.
    moves = arc_run(5, 40);
    last.point.x = 0.5;
    EXPECT_EQ(only(drive(moves, result, last, 0, cls), 11).size(), 5u);
    // No previous run (move number 0): the whole batch.
    moves = arc_run(5, 40);
    last = moves[0];
    last.position = 50;
    last.move_number = 0;
    EXPECT_EQ(only(drive(moves, result, last, 0, cls), 11).size(), 5u);
    // A one-move batch that repeats the last move writes nothing and reads nothing beyond it.
    moves = arc_run(1, 40);
    last = moves[0];
    last.position = 50;
    last.move_number = 3;
    EXPECT_TRUE(only(drive(moves, result, last, 0, cls), 11).empty());
}

// The index search with the setups as candidates: ties in distance to the
// previous third angle go to the first candidate; the working setup is the
// table's again afterwards; no usable candidate gives 4096 and no record.
TEST_F(SimulDriverTest, IndexSearchOverSetups)
{
    Machine m = ac_head_table();
    machine(m);
    for (int i = 0; i < 3; ++i) {
        setups[i] = setups[0];
        setups[i].name = L"candidate " + std::to_wstring(i);
    }
    g.set_mode = 0x10000;
    g.n_sets = 3;
    setups[0].third_indices = 3;
    setups[0].limit_min[2] = 0;
    setups[0].resolution[2] = 10;   // candidates 0, 10, 20
    g.index = 0;
    current_setup = setups[0];
    g.prev_angle.third = 15;   // 10 and 20 equally near
    std::vector<Move5x> moves = arc_run(4);
    uint32_t result = 1;
    const std::vector<NciRecord> r = drive(moves, result, Move5x{}, 0, static_cast<int>(make_setup(-1)));
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(block.candidate, 1);
    EXPECT_EQ(only(r, 11).size(), 4u);
    EXPECT_EQ(current_setup.name, setups[g.index].name);

    // Tool vectors no candidate reaches, with limits stopping the run.
    for (int i = 0; i < 3; ++i) {
        setups[i].work_min[0] = setups[i].fatal_min[0] = setups[i].soft_min[0] = -5;
        setups[i].work_max[0] = setups[i].fatal_max[0] = setups[i].soft_max[0] = 5;
        setups[i].limit_min[0] = -5;
        setups[i].limit_max[0] = 5;
    }
    current_setup = setups[0];
    g.ignore = 0;
    moves.clear();
    for (int i = 0; i < 3; ++i)
        moves.push_back(move_at({double(i), 0, 0}, cone(60, i * 10.0)));
    const std::vector<NciRecord> none = drive(moves, result, Move5x{}, 1001, static_cast<int>(make_setup(-1)));
    EXPECT_EQ(result, 4096u);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(current_setup.name, setups[g.index].name);
}

// The deviation filter of the index search follows the limit type, the last
// number of the LIMIT line, not the step: candidate 0 (the nearer third angle)
// rounds its tilts to a step of 5 degrees and so deviates; candidate 1 solves
// exactly. With type 0 the nearer candidate wins; with type 1 the exact one.
TEST_F(SimulDriverTest, DeviationFilterFollowsTheLimitType)
{
    struct Case {
        const char* tilt_limit;
        int want_candidate;
    };
    for (const Case c : {Case{"LIMIT -110 110 5 0 0 0", 0}, Case{"LIMIT -110 110 5 0 0 1", 1}}) {
        SCOPED_TRACE(c.tilt_limit);
        machine(ac_head_table());
        for (int i = 0; i < 2; ++i) {
            setups[i] = setups[0];
            setups[i].name = L"candidate " + std::to_wstring(i);
        }
        read_limit_line(setups[0], 0, platform::from_utf8(c.tilt_limit));
        post_init_setup(0);
        g.set_mode = 0x10000;
        g.n_sets = 2;
        setups[0].third_indices = 2;
        setups[0].limit_min[2] = 0;
        setups[0].resolution[2] = 10;   // candidates 0 and 10
        g.index = 0;
        current_setup = setups[0];
        g.prev_angle.third = 0;
        std::vector<Move5x> moves;
        for (int i = 0; i < 4; ++i)
            moves.push_back(move_at({double(i), 0, 0}, cone(21 + 3 * i, i * 5.0), i == 0 ? -2 : 100));
        uint32_t result = 1;
        const std::vector<NciRecord> m11 =
            only(drive(moves, result, Move5x{}, 0, static_cast<int>(make_setup(-1))), 11);
        EXPECT_EQ(result, 0u);
        ASSERT_EQ(m11.size(), 4u);
        // The winner's own tilts: steps of 5 from candidate 0, the exact cone from candidate 1.
        for (size_t i = 0; i < m11.size(); ++i) {
            const double tilt = std::fabs(m11[i].v[3]);
            if (c.want_candidate == 0)
                EXPECT_NEAR(std::remainder(tilt, 5), 0, 1e-9) << i;
            else
                EXPECT_NEAR(tilt, 21 + 3 * double(i), 1e-6) << i;
        }
    }
}

// A negative third-axis count without a strategy to run gives 4096, writes
// nothing and says so in the log; the user is told once per run which line
// the setup lacks.
TEST_F(SimulDriverTest, NoStrategyForTheOptimisationMode)
{
    const int cls = machine(bc_table_table());
    setups[0].third_indices = -1;
    for (const int opti : {32, 0}) {   // NEARPREVFIX alone; no OPTIMIZE line
        SCOPED_TRACE(opti);
        setups[0].opti = opti;
        std::vector<Move5x> moves;
        uint32_t result = 1;
        for (int i = 0; i < 4; ++i)
            moves.push_back(move_at({double(i), 0, 0}, cone(20 + 5 * i, i * 10.0)));
        const std::vector<NciRecord> r = drive(moves, result, Move5x{}, 0, cls);
        EXPECT_EQ(result, 4096u);
        EXPECT_TRUE(r.empty());
        EXPECT_NE(log_text().find("no strategy for OptiMode " + std::to_string(opti) + " of setup 0"),
                  std::string::npos)
            << log_text();
    }
    ASSERT_EQ(host_.count("message_box"), 1);
    for (const host::Call& call : host_.calls)
        if (call.name == "message_box") {
            EXPECT_NE(call.text.find(L"Setup 0"), std::wstring::npos) << platform::to_utf8(call.text);
            EXPECT_NE(call.text.find(L"OPTIMIZE line must name"), std::wstring::npos);
            EXPECT_NE(call.text.find(L"OptiMode is 32"), std::wstring::npos);
        }
}

// Through `kmv post`: a head with a free third axis and no OPTIMIZE line fails
// the run and says which line is missing; the line it names lets the run post.
TEST_F(SimulDriverTest, FreeThirdAxisWithoutOptimizeLineFailsNamingIt)
{
    const std::filesystem::path ex = KMV_EXAMPLES;
    std::filesystem::copy_file(ex / "table_table.nci", dir_ / "j.nci");
    std::filesystem::copy_file(ex / "table_table.pst", dir_ / "m.pst");
    const std::string command = std::string(KMV_CLI_PATH) + " post " + (dir_ / "j.nci").string() + " " +
                                (dir_ / "m.pst").string() + " " + (dir_ / "j.nc").string();
    for (const char* optimize : {"", "OPTIMIZE NEARPREV1\n"}) {
        SCOPED_TRACE(optimize);
        std::filesystem::remove(dir_ / "j.nc");
        write_file("m.kmv", "TILTING HEAD\nAXIS 1 0 0 0\nPOINT 0 0 0\nLIMIT -110 110 0.001 0 0 0\n"
                            "ROTATE TABLE\nAXIS 0 0 1 0\nPOINT 0 0 0\nLIMIT -99999 99999 0.001 0 0 0\n"
                            "THIRD HEAD\n" + std::string(optimize) +
                                "AXIS 0 1 0 0\nPOINT 0 0 0\nLIMIT -90 90 0.001 0 0 0\nOUTPUT\nANGLES 30001\n");
        std::string out;
        const int status = run_command(command, dir_, out);
        if (*optimize) {
            EXPECT_EQ(status, 0) << out;
            EXPECT_TRUE(std::filesystem::exists(dir_ / "j.nc"));
            continue;
        }
        EXPECT_EQ(status, 1) << out;
        EXPECT_FALSE(std::filesystem::exists(dir_ / "j.nc"));
        EXPECT_NE(out.find("kmv: the run failed: Setup 0: the third axis turns freely"), std::string::npos) << out;
        EXPECT_NE(out.find("OPTIMIZE line must name"), std::string::npos) << out;
    }
}
