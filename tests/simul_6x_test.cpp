// Six-axis runs: the writer of batches converted in parts by several third-axis
// positions (write_run), and the strategies that choose a third angle per move.
#include "machine_model.h"
#include "post_support.h"
#include "run_support.h"
#include "simul_support.h"

#include "engine/kmv_angles.h"
#include "engine/kmv_prm.h"
#include "engine/kmv_sets.h"
#include "engine/kmv_third.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A move of a candidate's run standing for batch move `index` (-1: inserted).
Move5x run_move(int index, double x, double tilt, double rotate, uint32_t bits = 0)
{
    Move5x m = move_at({x, 0, 0}, cone(tilt, rotate));
    m.angles.index = static_cast<uint32_t>(index);
    m.angles.tilt[0] = tilt;
    m.angles.rotate[0] = rotate;
    m.angles.error_state = bits;
    return m;
}

// A candidate's run over batch moves [from, to), each at x = its index; moves in
// `out` carry both fatal bits (no solution of this candidate reaches them).
std::vector<Move5x> run_over(int from, int to, double tilt, std::vector<int> out = {})
{
    std::vector<Move5x> r;
    for (int i = from; i < to; ++i) {
        const bool bad = std::find(out.begin(), out.end(), i) != out.end();
        r.push_back(run_move(i, i, tilt, 10.0 * i, bad ? 0x3030u : 0u));
    }
    return r;
}

// SixAxisTest's machine for the test's own model: the A/C head-table with a
// third table axis about Z on its rotate table.
const AxisDef THIRD_TABLE_Z{true, false, {0, 0, 1}, {}};

// The part x that a record 11 of SixAxisTest stands for (its points lie on the X axis).
double tip_x(const NciRecord& r)
{
    const Vec3 tip = model_tip(ac_head_table(), r.point(0), r.v[3], r.v[4], &THIRD_TABLE_Z, r.v[5]);
    EXPECT_LT(std::hypot(tip.y, tip.z), 1e-4) << r.data;
    return std::round(tip.x * 1e4) / 1e4;
}

class SixAxisTest : public SimulTest {
protected:
    void SetUp() override
    {
        SimulTest::SetUp();
        machine(ac_head_table());
        // A third table axis about Z solved by a strategy: record 11 carries the third angle.
        setups[0].present[2] = setups[0].third_indices = -1;
        setups[0].direction[2] = {0, 0, 1};
        current_setup = setups[0];
    }

    int result = -1;
    std::vector<NciRecord> write(int n, const std::vector<int>& counts, std::vector<std::vector<Move5x>>& runs,
                                 const std::vector<double>& angles, int header = 0)
    {
        return records([&](NciOut& out) { result = write_run(out, header, block, PATH_5AXIS, n, counts, runs, angles); });
    }
};

} // namespace

// Each position covers what it reaches; at a move one position cannot reach the
// next one that reaches it takes over. The switch is marked (exit on the last
// move before it, entry on the first after it), each segment carries its own
// third angle and candidate number, and an exit move is backed off along the
// tool vector (EEREWIND).
TEST_F(SixAxisTest, PositionsTakeOverWhereOthersCannotReach)
{
    g.rewind_max[0] = 5;
    std::vector<std::vector<Move5x>> runs = {run_over(0, 6, 20, {3, 4}), run_over(0, 6, 30, {0, 1}),
                                             run_over(0, 6, 40)};
    // 0 cannot reach 3 and 4, 1 cannot reach 0 and 1: 0 writes 0..2, 1 the rest; 2 is not needed.
    const std::vector<NciRecord> r = write(6, {6, 6, 6}, runs, {0, 90, 180});
    EXPECT_EQ(result, 6);
    const std::vector<NciRecord> m11 = only(r, 11);
    // Moves 0..2 at 0 degrees, an exit record along the tool, moves 3..5 at 90 degrees.
    ASSERT_EQ(m11.size(), 7u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(tip_x(m11[i]), i);
        EXPECT_EQ(m11[i].v[5], 0);
    }
    EXPECT_EQ(m11[3].v[7], 50);   // the exit move 5 along the tool vector from move 2
    EXPECT_NEAR(dist3(m11[3].point(0), m11[2].point(0)), 5, 1e-4);
    for (int i = 4; i < 7; ++i) {
        EXPECT_EQ(tip_x(m11[i]), i - 1);
        EXPECT_EQ(m11[i].v[5], 90);
        EXPECT_EQ(m11[i].v[3], 30);   // candidate 1's own tilt
    }
    EXPECT_EQ(block.candidate, 1);
    EXPECT_EQ(block.angles.third, 90);
}

// The switch marks, read on the segments as written: the exit flag on the last
// move of each segment but the last, the entry flag on the first of each but
// the first; a candidate may take over again later (0 -> 1 -> 0).
TEST_F(SixAxisTest, SwitchesAreMarked)
{
    std::vector<std::vector<Move5x>> runs = {run_over(0, 8, 20, {3}), run_over(0, 8, 30, {6})};
    write(8, {8, 8}, runs, {0, 90});
    EXPECT_EQ(result, 8);
    const uint8_t x = MOVE_EXIT, e = MOVE_ENTRY;
    // Candidate 0: 0..2 (exit at 2); candidate 1: 3..5 (entry at 3, exit at 5); candidate 0: 6..7 (entry at 6).
    const uint8_t want0[8] = {0, 0, x, 0, 0, 0, e, 0};
    const uint8_t want1[8] = {0, 0, 0, e, 0, x, 0, 0};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(runs[0][i].angles.flag, want0[i]) << i;
        EXPECT_EQ(runs[1][i].angles.flag, want1[i]) << i;
    }
    EXPECT_EQ(block.candidate, 0);
}

// Table of cover cases: which candidate lists cover the batch, and what is written.
TEST_F(SixAxisTest, CoverCases)
{
    struct Case {
        const char* what;
        int n;
        std::vector<int> counts;
        std::vector<std::vector<Move5x>> runs;
        int want_result;
        std::vector<double> want_x;   // x of each record 11 (exit records excluded: no EEREWIND)
        std::vector<double> want_third;
    };
    std::vector<Move5x> with_inserted = run_over(0, 4, 20);
    with_inserted.insert(with_inserted.begin() + 2, run_move(-1, 1.5, 20, 15));
    std::vector<Move5x> with_stop = run_over(0, 4, 20);
    with_stop[2].angles.index = static_cast<uint32_t>(-2);
    const Case cases[] = {
        {"no other position reaches move 2: the first keeps it (clamped by the analysis)", 4, {4, 4},
         {run_over(0, 4, 20, {2}), run_over(0, 4, 30, {2})}, 4, {0, 1, 2, 3}, {0, 0, 0, 0}},
        {"the first position cannot reach the first move: the second starts", 3, {3, 3},
         {run_over(0, 3, 20, {0}), run_over(0, 3, 30)}, 3, {0, 1, 2}, {90, 90, 90}},
        {"a list that ends early with nobody to continue: nothing written", 5, {5, 5},
         {run_over(0, 3, 20), run_over(0, 2, 30)}, 0, {}, {}},
        {"a list that ends early, continued by the next position", 5, {5, 5},
         {run_over(0, 3, 20), run_over(0, 5, 30)}, 5, {0, 1, 2, 3, 4}, {0, 0, 0, 90, 90}},
        {"a dropped candidate (count -1) is never used", 3, {-1, 3},
         {run_over(0, 3, 20), run_over(0, 3, 30, {1})}, 3, {0, 1, 2}, {90, 90, 90}},
        {"indices at or beyond the count end the candidate", 4, {2, 4},
         {run_over(0, 4, 20), run_over(0, 4, 30)}, 4, {0, 1, 2, 3}, {0, 0, 90, 90}},
        {"an inserted move (index -1) rides with its segment", 4, {4, 4},
         {with_inserted, run_over(0, 4, 30)}, 4, {0, 1, 1.5, 2, 3}, {0, 0, 0, 0, 0}},
        {"index -2 ends the segment; the next position continues", 4, {4, 4},
         {with_stop, run_over(0, 4, 30)}, 4, {0, 1, 2, 3}, {0, 0, 90, 90}},
        {"a batch whose repeated first move was skipped starts at move 1", 4, {4, 4},
         {run_over(1, 4, 20), run_over(1, 4, 30)}, 3, {1, 2, 3}, {0, 0, 0}},
        {"no list at all", 3, {-1, -1}, {{}, {}}, 0, {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<Move5x>> runs = c.runs;
        const std::vector<NciRecord> m11 = only(write(c.n, c.counts, runs, {0, 90}, 1001), 11);
        EXPECT_EQ(result, c.want_result) << c.what;
        ASSERT_EQ(m11.size(), c.want_x.size()) << c.what;
        for (size_t i = 0; i < m11.size(); ++i) {
            EXPECT_EQ(tip_x(m11[i]), c.want_x[i]) << c.what << " " << i;
            EXPECT_EQ(m11[i].v[5], c.want_third[i]) << c.what << " " << i;
        }
    }
}

// Through the driver: two setups as third-axis positions, each reaching only
// part of the batch (setup 0 the shallow tilts, setup 1 the steep ones). The
// index search hands both to write_run, which writes each stretch on the setup
// that reaches it; every tilt written is inside its setup's limits and rebuilds
// the input tool vector.
TEST_F(SixAxisTest, DriverWritesABatchNoSinglePositionReaches)
{
    Machine m = ac_head_table();
    m.tilt.min = -30;
    m.tilt.max = 30;
    machine(m);
    setups[1] = setups[0];
    set_limit(setups[1], 0, 25, 80, 0, 0, 0, 0);
    g.set_mode = 0x10000;
    g.n_sets = 2;
    for (int i = 0; i < 2; ++i) {
        setups[i].present[2] = setups[i].third_indices = 2;   // one value in a read setup
        setups[i].direction[2] = {0, 0, 1};
        setups[i].limit_min[2] = 0;
        setups[i].resolution[2] = 10;
    }
    g.index = 0;
    current_setup = setups[0];
    g.rewind_max[0] = 5;
    std::vector<Move5x> moves;
    const double tilts[4] = {10, 20, 40, 50};
    for (int i = 0; i < 4; ++i)
        moves.push_back(move_at({double(i), 0, 0}, cone(tilts[i], 30)));
    uint32_t r = 1;
    const std::vector<NciRecord> m11 = only(records([&](NciOut& out) {
        r = simultan(out, 0, block, PATH_5AXIS, static_cast<int>(make_setup(-1)), moves, Move5x{});
    }), 11);
    EXPECT_EQ(r, 0u) << log_text();
    // Setup 0 cuts up to its limit crossing before move 2 and backs off along the
    // tool (record 50); setup 1 takes over at move 2.
    ASSERT_GE(m11.size(), 5u);
    size_t exit_at = 0;
    while (exit_at < m11.size() && m11[exit_at].v[7] != 50)
        ++exit_at;
    ASSERT_LT(exit_at, m11.size() - 2);
    EXPECT_EQ(m11.size() - exit_at, 3u);
    EXPECT_NEAR(m11[exit_at - 1].v[3], 30, 1e-5);   // at setup 0's tilt limit
    for (size_t i = 0; i < m11.size(); ++i) {
        if (i == exit_at)
            continue;
        const bool second = i > exit_at;
        const double tilt = m11[i].v[3], rot = m11[i].v[4];
        EXPECT_EQ(m11[i].v[5], second ? 10 : 0) << "third angle of the setup that reached record " << i;
        if (second)
            EXPECT_TRUE(tilt >= 25 - 1e-5 && tilt <= 80 + 1e-5) << i << " " << tilt;
        else
            EXPECT_LE(std::fabs(tilt), 30 + 1e-5) << i;
        const double x = m11[i].v[0];
        if (x != std::floor(x))
            continue;   // a move the limit pass inserted
        // The batch's own moves: the head tilts about X, the table turns about Z.
        const int k = static_cast<int>(x);
        EXPECT_EQ(k < 2, !second) << i;
        expect_vec(turned(turned(vec(0, 0, 1), vec(1, 0, 0), tilt), vec(0, 0, 1), rot), cone(tilts[k], 30), 1e-6,
                   std::to_string(k));
    }
    EXPECT_EQ(block.candidate, 1);
    EXPECT_EQ(current_setup.name, setups[g.index].name);
}

// A third-axis step of 0 or less (or a range that is not a number) would divide
// the search by zero or never end its sweeps: the strategies that search by the
// step refuse it with a message naming the setup, shown once per run, and the
// driver writes nothing for the batch.
TEST_F(SixAxisTest, StrategiesRefuseAStepOfZeroOrLess)
{
    setups[0].name = L"six axes";
    struct Case {
        const char* what;
        int opti;          // 0: axis substitution (tool at a constant angle to the rotate axis)
        double step, min;
    } cases[] = {
        {"NEARPREVALL, step 0", 64, 0, 0},
        {"NEARPREVALL, negative step", 64, -1, 0},
        {"NEARPREV1, step 0", 16, 0, 0},
        {"NEARPREVALL, range not a number", 64, 1, std::nan("")},
    };
    host_.box_answers.push_back(host::IDOK);
    for (const Case& c : cases) {
        setups[0].opti = c.opti;
        setups[0].resolution[2] = c.step;
        setups[0].limit_min[2] = c.min;
        setups[0].limit_max[2] = 360;
        current_setup = setups[0];
        std::vector<Move5x> moves;
        for (int i = 0; i < 3; ++i)
            moves.push_back(move_at({double(i), 0, 0}, cone(20 + 10 * i, 15.0 * i)));
        uint32_t r = 0;
        const std::vector<NciRecord> written = records([&](NciOut& out) {
            r = simultan(out, 1001, block, PATH_5AXIS, static_cast<int>(make_setup(-1)), moves, Move5x{});
        });
        EXPECT_EQ(r, 4096u) << c.what;
        EXPECT_TRUE(written.empty()) << c.what;
    }
    EXPECT_EQ(host_.count("message_box"), 1);
    EXPECT_TRUE(host_.unexpected.empty());
    EXPECT_NE(log_text().find("Setup 0 \"six axes\": the third axis has a step of 0"), std::string::npos) << log_text();
    EXPECT_NE(log_text().find("Setup 0 \"six axes\": the third axis has a step of -1"), std::string::npos);

    // Axis substitution refuses it the same way.
    std::vector<Move5x> moves;
    for (int i = 0; i < 3; ++i)
        moves.push_back(move_at({double(i), 0, 0}, cone(90, 30.0 * i)));
    setups[0].resolution[2] = 0;
    setups[0].limit_min[2] = 0;
    EXPECT_EQ(run_6x_axissubst(moves, PATH_5AXIS), 4096u);
    EXPECT_EQ(host_.count("message_box"), 1);
}

// ---------------------------------------------------------------------------
// Strategies, on machines read from a parameter file
// ---------------------------------------------------------------------------

namespace {

// Tilt head about X, rotate table about Z, tool along Z; a THIRD2 HEAD about Y
// turns the tool before the tilt. Weights after HEAD/TABLE.
std::string six_axis_text(const std::string& third_limit, const std::string& weights = "1 1 1",
                          const std::string& extra = "")
{
    std::istringstream w(weights);
    std::string wt, wr, wh;
    w >> wt >> wr >> wh;
    return "TILTING HEAD " + wt + "\nAXIS 1 0 0 0\nPOINT 0 0 0\nLIMIT -110 110 0.001 0 0 0\n" + "ROTATE TABLE " + wr +
           "\nAXIS 0 0 1 0\nPOINT 0 0 0\nLIMIT -99999 99999 0.001 0 0 0\n" + "THIRD2 HEAD " + wh +
           "\nAXIS 0 1 0 0\nPOINT 0 0 0\n" + third_limit + "\n" + extra;
}

// That machine for the test's own model (its head axes turn about the tip).
Machine six_axis_machine()
{
    Machine m{"six-axis", {}, {}, {0, 0, 1}, {1, 0, 0}};
    m.tilt = {true, true, {1, 0, 0}, {}};
    m.rotate = {true, false, {0, 0, 1}, {}};
    return m;
}

// The tip that a record 11 of that machine stands for.
Vec3 six_axis_tip(const std::vector<double>& v) { return model_tip(six_axis_machine(), {v[0], v[1], v[2]}, v[3], v[4]); }

// The tool vector of that machine, turned here: third about Y, tilt about X, rotate about Z.
Vec3 six_axis_tool(double tilt, double rotate, double third)
{
    return turned(turned(turned(vec(0, 0, 1), vec(0, 1, 0), third), vec(1, 0, 0), tilt), vec(0, 0, 1), rotate);
}

class SixAxisStrategyTest : public SimulTest {
protected:
    void read_machine_text(const std::string& text)
    {
        use_machine_text(text);
        g.prev_angle = AxisAngles{};
        g.ignore = 1;
        g.tolerance = 0.001;
        g.dist_tol = 0.0001;
        g.round = 10000;
    }

    // Starts the log afresh, as the machine builder does.
    void clear_log()
    {
        if (!log_path().empty()) {
            std::error_code ec;
            std::filesystem::remove(platform::to_utf8(log_path()), ec);
            log_reset();
        }
    }

    static std::vector<Move5x> batch(const std::vector<Vec3>& tools)
    {
        std::vector<Move5x> moves;
        for (size_t i = 0; i < tools.size(); ++i)
            moves.push_back(move_at({double(i), 0, 0}, tools[i], i == 0 ? -2 : 100));
        return moves;
    }

    // Every usable solution of every move, at the move's third angle, rebuilds its tool vector.
    static void expect_rebuilt(const std::vector<Move5x>& moves, const std::vector<Vec3>& tools,
                               const std::string& what)
    {
        ASSERT_EQ(moves.size(), tools.size());
        for (size_t i = 0; i < moves.size(); ++i) {
            const AngleSolution& a = moves[i].angles;
            ASSERT_FALSE(a.error_state & ANGLE_ROTATE_FATAL) << what << " move " << i;
            for (int j = 0; j < 2; ++j) {
                if (a.error_state & (j == 0 ? ANGLE_FATAL1 : ANGLE_FATAL2))
                    continue;
                EXPECT_LT(angle_between(six_axis_tool(a.tilt[j], a.rotate[j], a.third), tools[i]), 0.002)
                    << what << " move " << i << " solution " << j << " third " << a.third;
            }
            EXPECT_EQ(a.index, i);
        }
    }
};

} // namespace

// NEARPREVALL over 0..360 with step 1: the first sweep steps 9 degrees (trunc of
// 361 / 40), the second sweeps the best angle +-9 at the axis step, so the
// working setup is left at the last trial, best + 9. With a heavy third axis
// the move takes the reachable angle nearest the previous third angle.
TEST_F(SixAxisStrategyTest, NearPrevAllSearchesFromANineDegreeStep)
{
    read_machine_text(six_axis_text("LIMIT 0 360 1 0 0 0", "1 1 100", "OPTIMIZE NEARPREVALL\n"));
    ASSERT_EQ(setups[0].third_indices, 361);
    setups[0].third_indices = -1;   // the count of a strategy setup; the step stays 1
    current_setup = setups[0];
    const std::vector<Vec3> tools = {cone(50, 30)};
    std::vector<Move5x> moves = batch(tools);
    g.prev_angle.third = 37;
    EXPECT_EQ(run_6x_near_prev_all(moves, PATH_5AXIS), 0u);
    EXPECT_EQ(moves[0].angles.third, 37);
    EXPECT_EQ(current_setup.third_angle, 45);   // best of the first sweep 36, then 27..45 by 1
    expect_rebuilt(moves, tools, "near prev all");
}

// Weights 1 1 1 from (0, 0, 0): a tool vector that the third axis reaches alone
// at 10 degrees (turned 10 about Y) is solved as tilt 0, rotate 0, third 10.
TEST_F(SixAxisStrategyTest, NearPrevAllTakesTheThirdAloneWhenItReaches)
{
    read_machine_text(six_axis_text("LIMIT -90 90 1 0 0 0", "1 1 1", "OPTIMIZE NEARPREVALL\n"));
    setups[0].third_indices = -1;
    current_setup = setups[0];
    const std::vector<Vec3> tools = {six_axis_tool(0, 0, 10)};
    std::vector<Move5x> moves = batch(tools);
    g.prev_angle = AxisAngles{};
    EXPECT_EQ(run_6x_near_prev_all(moves, PATH_5AXIS), 0u);
    const AngleSolution& a = moves[0].angles;
    EXPECT_NEAR(a.tilt[0], 0, 1e-6);
    EXPECT_NEAR(std::remainder(a.rotate[0], 360), 0, 1e-6);
    EXPECT_NEAR(a.third, 10, 1e-6);
}

// A third-axis range shorter than 39 steps still gets trials at the axis step;
// two trials of equal cost: the first in angle order wins.
TEST_F(SixAxisStrategyTest, NearPrevAllShortRangeAndEqualCosts)
{
    read_machine_text(six_axis_text("LIMIT 0 30 1 0 0 0", "0 0 1", "OPTIMIZE NEARPREVALL\n"));
    setups[0].third_indices = -1;
    current_setup = setups[0];
    std::vector<Vec3> tools = {cone(50, 30), cone(50, 60)};
    std::vector<Move5x> moves = batch(tools);
    g.prev_angle.third = 17;
    EXPECT_EQ(run_6x_near_prev_all(moves, PATH_5AXIS), 0u);
    EXPECT_EQ(moves[0].angles.third, 17);   // by the axis step: a 9-degree step could not reach it
    EXPECT_EQ(moves[1].angles.third, 17);   // the previous move's angle is the next one's previous
    expect_rebuilt(moves, tools, "short range");

    // Only the third axis weighs, the previous third lies halfway between two
    // trials 10 apart (axis step 10: a search step of 10).
    read_machine_text(six_axis_text("LIMIT 0 360 10 0 0 0", "0 0 1", "OPTIMIZE NEARPREVALL\n"));
    setups[0].third_indices = -1;
    current_setup = setups[0];
    tools = {cone(50, 30)};
    moves = batch(tools);
    g.prev_angle.third = 45;
    EXPECT_EQ(run_6x_near_prev_all(moves, PATH_5AXIS), 0u);
    EXPECT_EQ(moves[0].angles.third, 40);
    expect_rebuilt(moves, tools, "equal costs");
}

// NEARPREV1 keeps the start whose walk costs least, not the last usable one:
// for a one-move batch every walk costs 0, so the first usable start stands
// (the tool leans 55 degrees: the third axis reaches it within +-55).
TEST_F(SixAxisStrategyTest, NearPrev1KeepsTheCheapestWalk)
{
    read_machine_text(six_axis_text("LIMIT -90 90 0.001 0 0 0", "1 1 1", "OPTIMIZE NEARPREV1\n"));
    ASSERT_EQ(setups[0].third_indices, -1);
    std::vector<Vec3> tools = {cone(55, 30)};
    std::vector<Move5x> moves = batch(tools);
    const SetupRecord before = current_setup;
    EXPECT_EQ(run_6x_near_prev_1(moves), 0u);
    EXPECT_EQ(moves[0].angles.third, -50);
    expect_rebuilt(moves, tools, "one move");
    // The working setup is the one the strategy found (records are written with it).
    EXPECT_EQ(current_setup.id, before.id);
    EXPECT_EQ(current_setup.tool0.x, before.tool0.x);

    // A longer batch: the walk chosen costs no more than the walk from any
    // other start of the first sweep; every move rebuilds its tool vector.
    tools = {cone(55, 30), cone(40, 50), cone(20, 80), cone(35, 120), cone(50, 150)};
    moves = batch(tools);
    EXPECT_EQ(run_6x_near_prev_1(moves), 0u);
    expect_rebuilt(moves, tools, "walk");
    auto walk_cost = [](const std::vector<Move5x>& m) {
        double c = 0;
        for (size_t i = 1; i < m.size(); ++i) {
            const AngleSolution &a = m[i - 1].angles, &b = m[i].angles;
            c += std::fabs(b.tilt[0] - a.tilt[0]) + std::fabs(b.rotate[0] - a.rotate[0]) +
                 std::fabs(b.third - a.third);
        }
        return c;
    };
    const double chosen = walk_cost(moves);
    int walks = 0;
    for (int a = -90; a <= 90; a += 10) {
        current_setup_angles(a);
        make_setup(-1);
        std::vector<Move5x> other = batch(tools);
        AngleSolution start = other[0].angles;
        Vec3 t = start.tool_vector;
        start.error_state = tool_vector_angles(start, t, g.side_vector, 8);
        start.third = a;
        if (start.error_state & 0x7030)
            continue;
        other[0].angles = start;
        if (near_prev_walk(start, other) == 0)
            continue;
        ++walks;
        EXPECT_LE(chosen, walk_cost(other) + 1e-9) << "start " << a;
    }
    EXPECT_GT(walks, 3);
}

// A third axis whose step is 10 or more: NEARPREV1 makes no start trials and TRY
// no trials; the moves are solved at the third angles they came with.
TEST_F(SixAxisStrategyTest, CoarseStepMakesNoTrials)
{
    for (const char* mode : {"NEARPREV1", "TRY"}) {
        SCOPED_TRACE(mode);
        read_machine_text(six_axis_text("LIMIT -90 90 10 0 0 0", "1 1 1", std::string("OPTIMIZE ") + mode + "\n"));
        setups[0].third_indices = -1;
        current_setup = setups[0];
        const std::vector<Vec3> tools = {cone(30, 30), cone(35, 60), cone(40, 90)};
        std::vector<Move5x> moves = batch(tools);
        for (Move5x& m : moves)
            m.angles.third = 20;
        clear_log();
        EXPECT_EQ(std::string(mode) == "TRY" ? run_6x_near_prev_try(moves) : run_6x_near_prev_1(moves), 0u);
        for (const Move5x& m : moves)
            EXPECT_EQ(m.angles.third, 20);
        expect_rebuilt(moves, tools, mode);
        const std::string log = log_text();
        EXPECT_EQ(log.find("Start"), std::string::npos) << log;
        EXPECT_EQ(log.find("alfa:"), std::string::npos);
        EXPECT_NE(log.find(std::string("End: run_6x_near_prev_") + (std::string(mode) == "TRY" ? "try" : "1")),
                  std::string::npos);
    }
    // A finer step: TRY logs its trials on the first move and still solves every move.
    read_machine_text(six_axis_text("LIMIT -90 90 0.001 0 0 0", "1 1 1", "OPTIMIZE TRY\n"));
    const std::vector<Vec3> tools = {cone(30, 30), cone(35, 60)};
    std::vector<Move5x> moves = batch(tools);
    clear_log();
    EXPECT_EQ(run_6x_near_prev_try(moves), 0u);
    expect_rebuilt(moves, tools, "try");
    EXPECT_NE(log_text().find("Start: a:-90"), std::string::npos) << log_text();
    EXPECT_NE(log_text().find("alfa:"), std::string::npos);
}

// OPTIMIZE DIRECTION through the driver: each move gets opti_angle's third angle
// and solutions, the pipeline runs, and every record 11 rebuilds its input tool
// vector with its three angles. The driver marks the setup (0x1000).
TEST_F(SixAxisStrategyTest, OptiRunAngleThroughTheDriver)
{
    read_machine_text(six_axis_text("LIMIT -90 90 0.001 0 0 0", "1 1 1", "OPTIMIZE DIRECTION 1 0 0\n"));
    const std::vector<Vec3> tools = {cone(30, 30), cone(32, 40), cone(34, 50), cone(36, 60)};
    std::vector<Move5x> moves = batch(tools);
    uint32_t r = 1;
    const std::vector<NciRecord> m11 = only(records([&](NciOut& out) {
        r = simultan(out, 0, block, PATH_5AXIS, static_cast<int>(make_setup(-1)), moves, Move5x{});
    }), 11);
    EXPECT_EQ(r, 0u) << log_text();
    EXPECT_TRUE(setups[0].opti & 0x1000);
    ASSERT_GE(m11.size(), tools.size());
    size_t next = 0;
    for (const NciRecord& rec : m11) {
        if (next < tools.size() && dist3(six_axis_tip(rec.v), {double(next), 0, 0}) < 1e-4) {
            EXPECT_LT(angle_between(six_axis_tool(rec.v[3], rec.v[4], rec.v[5]), tools[next]), 0.002) << next;
            EXPECT_GT(std::fabs(rec.v[5]), 1) << "the third axis takes part";
            ++next;
        }
    }
    EXPECT_EQ(next, tools.size());
}

// OPTIMIZE with a move no third angle of the travel reaches (the tool leans 60
// degrees, the third axis turns 70..90 and the tilt 10 at most; the search's
// padded window reaches it at 60, beyond the travel): the move keeps a third
// angle inside the travel and bits that say it is unreachable, so the analysis
// clamps it and counts a limit instead of writing it as solved.
TEST_F(SixAxisStrategyTest, OptiRunAngleMarksAMoveNoAngleReaches)
{
    std::string text = six_axis_text("LIMIT 70 90 0.001 0 0 0", "1 1 1", "OPTIMIZE DIRECTION 1 0 0\n");
    text.replace(text.find("LIMIT -110 110"), 14, "LIMIT -10 10");
    read_machine_text(text);
    std::vector<Move5x> moves = batch({cone(60, 30)});
    EXPECT_EQ(opti_run_angle(moves, PATH_5AXIS), 0u);
    const AngleSolution& a = moves[0].angles;
    EXPECT_GE(a.third, 70);
    EXPECT_LE(a.third, 90);
    EXPECT_TRUE((a.error_state & ANGLE_ROTATE_FATAL) || (a.error_state & ANGLE_NO_SIDE) == ANGLE_NO_SIDE)
        << std::hex << a.error_state;
}

// Axis substitution: a batch whose tools lie across the rotate axis gets one
// third angle for all its moves, each rebuilding its tool vector. A batch at a
// constant angle that is not across the axis keeps the previous third angle.
TEST_F(SixAxisStrategyTest, AxisSubstitutionTakesOneThirdAngle)
{
    read_machine_text(six_axis_text("LIMIT -90 90 0.001 0 0 0"));
    std::vector<Vec3> tools = {cone(90, 10), cone(90, 40), cone(90, 70)};
    std::vector<Move5x> moves = batch(tools);
    EXPECT_EQ(run_6x_axissubst(moves, PATH_5AXIS), 0u);
    for (const Move5x& m : moves) {
        EXPECT_EQ(m.angles.third, moves[0].angles.third);
        EXPECT_GE(m.angles.third, -90);
        EXPECT_LE(m.angles.third, 90);
    }
    expect_rebuilt(moves, tools, "across");
    EXPECT_NE(log_text().find("End: run_6x_"), std::string::npos);

    tools = {cone(30, 10), cone(30, 40), cone(30, 70)};
    moves = batch(tools);
    g.prev_angle.third = 12;
    EXPECT_EQ(run_6x_axissubst(moves, PATH_5AXIS), 0u);
    for (const Move5x& m : moves)
        EXPECT_EQ(m.angles.third, 12);
    expect_rebuilt(moves, tools, "not across");
}

// The first strategy batch of a run: moves the pipeline inserts between two
// moves are solved on the machine turned to their own third angle, and the
// record writer's steps (position 27) turn the third axis with the tilt and
// rotate, so each inserted record rebuilds a tool vector that lies between its
// neighbours'.
TEST_F(SixAxisStrategyTest, InsertedMovesOfTheFirstBatchFollowTheirThirdAngle)
{
    for (const char* mode : {"OPTIMIZE DIRECTION 0.3 0.3 1\n", "OPTIMIZE NEARPREVALL\n"}) {
        SCOPED_TRACE(mode);
        read_machine_text(six_axis_text("LIMIT -90 90 0.001 0 0 0", "1 1 1", mode));
        setups[0].max_step = 2;   // with PATH_SPLTON: a move every 2 degrees of rotary travel
        current_setup = setups[0];
        const std::vector<Vec3> tools = {cone(50, 0), cone(45, 20), cone(40, 40), cone(45, 60)};
        std::vector<Move5x> moves = batch(tools);
        uint32_t r = 1;
        const std::vector<NciRecord> m11 = only(records([&](NciOut& out) {
            r = simultan(out, 0, block, PATH_5AXIS | PATH_SPLTON, static_cast<int>(make_setup(-1)), moves,
                         Move5x{});
        }), 11);
        EXPECT_EQ(r, 0u);
        size_t next = 0, inserted = 0;
        for (const NciRecord& rec : m11) {
            const Vec3 t = six_axis_tool(rec.v[3], rec.v[4], rec.v[5]);
            if (next < tools.size() && dist3(six_axis_tip(rec.v), {double(next), 0, 0}) < 1e-4) {
                EXPECT_LT(angle_between(t, tools[next]), 0.002) << next;
                ++next;
                continue;
            }
            ASSERT_GT(next, 0u);
            ASSERT_LT(next, tools.size());
            ++inserted;
            const Vec3 a = tools[next - 1], b = tools[next];
            EXPECT_LT(angle_between(t, a) + angle_between(t, b), angle_between(a, b) + 0.5)
                << "inserted before move " << next << ": tilt " << rec.v[3] << " rotate " << rec.v[4] << " third "
                << rec.v[5];
        }
        EXPECT_EQ(next, tools.size());
        EXPECT_GT(inserted, 0u);
    }
}

// ---------------------------------------------------------------------------
// End to end
// ---------------------------------------------------------------------------

// A five-axis operation on a six-axis machine through a post run, with the third
// axis indexed (19 positions, the index search) and solved by a strategy
// (NEARPREVALL, OPTIMIZE DIRECTION, NEARPREV1): every record 11 that stands for an input
// move carries its tip's machine position (carried back by the test's own
// model), and its tilt, rotate and third angle rebuild its tool vector through
// the machine's turns; no input move is lost.
TEST_F(SixAxisStrategyTest, FiveAxisOperationOnASixAxisMachineThroughPost)
{
    struct In {
        Vec3 p, t;
        double feed;
    };
    std::vector<In> in;
    for (int i = 0; i <= 40; ++i) {
        const double u = i / 40.0;
        in.push_back({{30 * std::cos(u * 4), 20 * std::sin(u * 4), 5 + 10 * u}, cone(20 + 25 * u, 270 * u + 10),
                      i == 0 ? -2.0 : 500.0});
    }
    std::string nci = "1050\n21 0 2024 1 2 3 4 5 six.nci\n1011\n0 0 0 0 0 0 0 0 0 0\n1012\n0 0 0 0 0 0 0 0 0 0\n"
                      "1013\n0 10 0 0 9 0 0 0 1 TOP\n1014\n1 0 0 0 1 0 0 0 1\n"
                      "1016\n3 1 3 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
                      "1001\n1 1 1 1 0 0 0 0 0 0 0 0 50 0 0 0 0 0\n";
    char buf[400];
    for (const In& m : in) {
        std::snprintf(buf, sizeof buf, "11\n%.6f %.6f %.6f %.6f %.6f %.6f %g 00 0 %.9f %.9f %.9f 0 0 0\n", m.p.x, m.p.y,
                      m.p.z, m.p.x + 10 * m.t.x, m.p.y + 10 * m.t.y, m.p.z + 10 * m.t.z, m.feed, m.t.x, m.t.y, m.t.z);
        nci += buf;
    }
    nci += "999\n3 0 3\n1003\n0 0\n";
    write_file("six.nci", nci);
    write_file("six.pst", "# post\n");
    struct Case {
        const char* what;
        std::string limit, extra;
        double index_step;   // the third angle is a multiple of it; 0 any
        bool moves_third;    // the third axis moves along the path
    } cases[] = {
        {"indexed", "LIMIT -90 90 10 0 0 0", "", 10, false},
        {"NEARPREVALL", "LIMIT -90 90 0.001 0 0 0", "OPTIMIZE NEARPREVALL\n", 0, true},
        {"DIRECTION", "LIMIT -90 90 0.001 0 0 0", "OPTIMIZE DIRECTION 0.3 0.3 1\n", 0, true},
        {"NEARPREV1 (its walk stays at the nearest ten)", "LIMIT -90 90 0.001 0 0 0", "OPTIMIZE NEARPREV1\n", 0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file("six.kmv", six_axis_text(c.limit, "1 1 1", c.extra));
        const PostOutcome o = post_in_process(dir_ / "six.nci", dir_ / "six.pst", dir_ / "six.nc", dir_);
        ASSERT_EQ(o.status, 0) << o.said();
        std::vector<std::vector<double>> m11;
        for (const Record& r : records_of(read_file("six.nc")))
            if (r.code == 11)
                m11.push_back(numbers_of(r.data));
        ASSERT_GE(m11.size(), in.size()) << read_file("six.nc");
        size_t next = 0;
        std::vector<double> thirds;
        for (const std::vector<double>& v : m11) {
            ASSERT_EQ(v.size(), 12u);
            if (next < in.size() && dist3(six_axis_tip(v), in[next].p) < 1e-4) {
                EXPECT_LT(angle_between(six_axis_tool(v[3], v[4], v[5]), in[next].t), 0.002)
                    << "input move " << next << ": " << v[3] << " " << v[4] << " " << v[5];
                ++next;
            }
            EXPECT_GE(v[5], -90 - 1e-6);
            EXPECT_LE(v[5], 90 + 1e-6);
            if (c.index_step > 0) {
                EXPECT_NEAR(std::remainder(v[5], c.index_step), 0, 1e-9) << v[5];
            }
            thirds.push_back(v[5]);
        }
        EXPECT_EQ(next, in.size());
        if (c.moves_third) {
            EXPECT_GT(*std::max_element(thirds.begin(), thirds.end()) - *std::min_element(thirds.begin(), thirds.end()),
                      1.0);
        }
    }
}
