// Six-axis runs: the writer of batches converted in parts by several third-axis
// positions (write_run), and the strategies that choose a third angle per move.
#include "simul_support.h"

#include "engine/kmv_angles.h"
#include "engine/kmv_sets.h"

#include <algorithm>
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
        EXPECT_EQ(m11[i].v[0], i);
        EXPECT_EQ(m11[i].v[5], 0);
    }
    EXPECT_EQ(m11[3].v[7], 50);   // the exit move 5 along the tool vector from move 2
    EXPECT_NEAR(dist3(m11[3].point(0), m11[2].point(0)), 5, 1e-4);
    for (int i = 4; i < 7; ++i) {
        EXPECT_EQ(m11[i].v[0], i - 1);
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
            EXPECT_EQ(m11[i].v[0], c.want_x[i]) << c.what << " " << i;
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
