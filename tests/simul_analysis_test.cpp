// Move analysis of simultaneous runs and the record writer make_11.
#include "machine_model.h"
#include "simul_support.h"

#include <algorithm>
#include <string>

namespace {

// Solves and normalises a run of tool vectors on the installed machine.
std::vector<Move5x> solved(const std::vector<Vec3>& tools, int cls)
{
    std::vector<Move5x> moves;
    for (size_t i = 0; i < tools.size(); ++i)
        moves.push_back(move_at({double(i), 0, 0}, tools[i]));
    EXPECT_EQ(pre_run_5x(moves, PATH_5AXIS), static_cast<int>(moves.size()));
    normalise_run_angles(moves, cls);
    return moves;
}

} // namespace

// Both solutions of every move rebuild its tool vector, and from move to move
// each solution's rotate moves by at most 180 degrees, over several turns.
TEST_F(SimulTest, NormalisedRotatesAreContinuousAndRebuildTheToolVector)
{
    for (const Machine& m : {ac_head_table(), bc_table_table(), head_head_horizontal()}) {
        const int cls = machine(m);
        std::vector<Vec3> tools;
        for (int i = 0; i <= 120; ++i)
            tools.push_back(cone(35 + 10 * std::sin(i * 0.2), i * 9.0));   // three turns about Z
        if (m.name == "head-head horizontal")
            for (Vec3& t : tools)
                t = {t.x, -t.z, t.y};   // the same sweep about its rotate axis Y
        const std::vector<Move5x> moves = solved(tools, cls);
        for (size_t i = 0; i < moves.size(); ++i) {
            const AngleSolution& a = moves[i].angles;
            for (int k = 0; k < 2; ++k) {
                Vec3 v;
                tool_vector_from_angles(v, a.tilt[k], a.rotate[k], 0);
                EXPECT_LT(angle_between(v, tools[i]), 0.01) << m.name << " move " << i << " solution " << k;
                if (i > 0) {
                    EXPECT_LE(std::fabs(a.rotate[k] - moves[i - 1].angles.rotate[k]), 180) << m.name << " " << i;
                }
            }
        }
        // Three turns about the rotate axis come out as about 1080 degrees of rotate.
        EXPECT_NEAR(std::fabs(moves.back().angles.rotate[0] - moves.front().angles.rotate[0]), 1080, 1) << m.name;
    }
}

// A singular move between two regular moves whose rotates lie more than 90
// apart is marked; between rotates closer than that it takes the interpolated
// rotate; singular moves at the start take the first regular move's rotates.
TEST_F(SimulTest, SingularMovesTakeTheirRotatesFromTheNeighbours)
{
    const int cls = machine(ac_head_table());
    // Tilts of 30: going round by 100 stays cheaper than changing solution.
    std::vector<Move5x> jump = solved({cone(30, 0), {0, 0, 1}, cone(30, 100)}, cls);
    ASSERT_TRUE(jump[1].angles.error_state & ANGLE_SINGULAR);
    EXPECT_TRUE(jump[1].angles.error_state & MOVE_SINGULAR_JUMP);

    std::vector<Move5x> smooth = solved({cone(20, 0), {0, 0, 1}, {0, 0, 1}, cone(20, 60)}, cls);
    const double r0 = smooth[0].angles.rotate[0], r3 = smooth[3].angles.rotate[0];
    EXPECT_NEAR(smooth[1].angles.rotate[0], r0 + (r3 - r0) / 3, 0.001);
    EXPECT_NEAR(smooth[2].angles.rotate[0], r0 + 2 * (r3 - r0) / 3, 0.001);
    EXPECT_EQ(smooth[1].angles.error_state, ANGLE_SINGULAR);

    std::vector<Move5x> start = solved({{0, 0, 1}, cone(20, 45), cone(20, 50)}, cls);
    EXPECT_EQ(start[0].angles.rotate[0], start[1].angles.rotate[0]);
    EXPECT_TRUE(start[0].angles.error_state & ANGLE_SINGULAR);

    // Every move singular: no regular move to take from, the previous rotate stays.
    g.prev_angle.rotate = 33;
    std::vector<Move5x> all = solved({{0, 0, 1}, {0, 0, 1}}, cls);
    EXPECT_EQ(all[0].angles.rotate[0], 33);
    EXPECT_EQ(all[1].angles.rotate[1], 33);
}

// analyse_run: the constant tool vector is the box centre; a constant angle to a
// table rotate axis along Z is seen, never on a head-mounted rotate axis.
TEST_F(SimulTest, AnalyseRunMeasuresTheBatch)
{
    machine(bc_table_table());
    std::vector<Move5x> same;
    for (int i = 0; i < 5; ++i)
        same.push_back(move_at({double(i), 2, 0}, {0.00001 * (i % 2), 0, 1}));
    Vec3 tool;
    analyse_run(same, tool);
    EXPECT_NEAR(tool.x, 0.000005, 1e-12);
    EXPECT_NEAR(tool.z, 1, 1e-9);
    EXPECT_NEAR(same[4].path_length, 4, 1e-12);
    EXPECT_EQ(same[3].angles.index, 3u);

    std::vector<Move5x> around;
    for (int i = 0; i < 12; ++i)
        around.push_back(move_at({0, 0, 0}, cone(30, i * 30.0)));
    EXPECT_TRUE(analyse_run(around, tool));
    EXPECT_EQ(tool.x, 0);   // the vectors differ: no constant vector
    around.push_back(move_at({0, 0, 0}, cone(31, 0)));
    EXPECT_FALSE(analyse_run(around, tool));

    machine(ac_head_table());   // rotate on a table: the angle counts
    around.pop_back();
    EXPECT_TRUE(analyse_run(around, tool));
    Machine head = head_head_horizontal();
    head.rotate.dir = {0, 0, 1};
    head.tilt.dir = {1, 0, 0};
    machine(head);
    EXPECT_FALSE(analyse_run(around, tool));
}

// The turn bits: a rotate outside the working rotate range carries 0x40 (solution
// 1) or 0x80 (solution 2); a machine without a rotate range never sets them.
TEST_F(SimulTest, SolverMarksRotatesOutsideTheirRange)
{
    Machine m = ac_head_table();
    m.rotate.min = -90, m.rotate.max = 90;
    machine(m);
    for (const double az : {10.0, 60.0, 135.0, -150.0}) {
        AngleSolution a;
        Vec3 t = cone(30, az);
        const uint32_t bits = solve_angles(a, t, Vec3{}, 7);
        for (int k = 0; k < 2; ++k) {
            const bool outside = a.rotate[k] < -90 || a.rotate[k] > 90;
            EXPECT_EQ((bits & (k == 0 ? ANGLE_TURN1 : ANGLE_TURN2)) != 0, outside) << az << " " << k;
        }
    }
    machine(ac_head_table());
    AngleSolution a;
    Vec3 t = cone(30, 135);
    EXPECT_EQ(solve_angles(a, t, Vec3{}, 7) & (ANGLE_TURN1 | ANGLE_TURN2), 0u);
}

// analyse: a move reachable on neither side stays, clamped, with the limit
// message after it (and before its own attached records); a move the next one
// cannot follow on its side gets a repositioning pair.
TEST_F(SimulTest, AnalyseMarksUnreachableMovesAndRepositions)
{
    Machine m = ac_head_table();
    m.tilt.min = -30, m.tilt.max = 100;
    const int cls = machine(m);
    ASSERT_TRUE(cls & AXIS_ASYMETRIC);

    std::vector<Move5x> moves = solved({cone(20, 0), cone(20, 10), cone(20, 20)}, cls);
    moves[1].angles.error_state |= 0x3030;
    moves[1].angles.tilt[0] = 150;
    moves[1].text = L"1234\nattached\n";
    const int limits = g.limits;
    int retracts = -1;
    EXPECT_EQ(analyse(moves, cls, retracts), 0u);
    ASSERT_EQ(moves.size(), 3u);
    EXPECT_EQ(retracts, 0);
    EXPECT_EQ(moves[1].text, L"1005\nOut of limit!\n1234\nattached\n");
    EXPECT_LE(moves[1].angles.tilt[0], 100 + 1e-6);
    EXPECT_EQ(g.limits, limits + 1);

    // Clamped onto the LIMIT line's own ends, not the test's 1e-6 margin: a
    // written 100.000001 would leave a travel of 100.
    for (const double tilt : {150.0, -80.0}) {
        SCOPED_TRACE(tilt);
        moves = solved({cone(20, 0), cone(20, 10), cone(20, 20)}, cls);
        moves[1].angles.error_state |= 0x3030;
        moves[1].angles.tilt[0] = tilt;
        EXPECT_EQ(analyse(moves, cls, retracts), 0u);
        ASSERT_EQ(moves.size(), 3u);
        EXPECT_EQ(moves[1].angles.tilt[0], tilt > 0 ? 100.0 : -30.0);
    }

    // The first move is reachable on solution 1 only, the third on solution 2 only:
    // the run starts on solution 1 and changes side before the third move.
    moves = solved({cone(20, 0), cone(20, 10), cone(20, 20)}, cls);
    const double first_tilt = moves[0].angles.tilt[0];
    moves[0].angles.error_state |= 0x20;
    moves[2].angles.error_state |= 0x10;
    EXPECT_EQ(analyse(moves, cls, retracts), 0u);
    ASSERT_EQ(moves.size(), 4u);
    EXPECT_EQ(retracts, 1);
    EXPECT_EQ(moves[1].angles.flag & MOVE_EXIT, MOVE_EXIT);
    EXPECT_EQ(moves[2].angles.flag & MOVE_ENTRY, MOVE_ENTRY);
    EXPECT_EQ(moves[0].angles.tilt[0], first_tilt);
    EXPECT_EQ(moves[1].point.x, moves[2].point.x);
    // The entry move stands on the other solution, which still rebuilds the move's vector.
    Vec3 v1, v2;
    tool_vector_from_angles(v1, moves[1].angles.tilt[0], moves[1].angles.rotate[0], 0);
    tool_vector_from_angles(v2, moves[2].angles.tilt[0], moves[2].angles.rotate[0], 0);
    EXPECT_NE(moves[1].angles.tilt[0], moves[2].angles.tilt[0]);
    EXPECT_LT(angle_between(v1, v2), 0.01);

    // The same change of side where the move itself cannot stand on the other
    // solution: refused, and the run stays as it came (an out-of-limit move
    // before it gets no message, no move changes side, no pair goes in).
    moves = solved({cone(20, 0), cone(20, 10), cone(20, 20), cone(20, 30)}, cls);
    moves[0].angles.error_state |= 0x20;
    moves[1].angles.error_state |= 0x3030;
    moves[1].text = L"1234\nattached\n";
    moves[2].angles.error_state |= 0x20;
    moves[3].angles.error_state |= 0x10;
    const std::vector<Move5x> before = moves;
    EXPECT_EQ(analyse(moves, cls, retracts), ANALYSE_LIMIT);
    ASSERT_EQ(moves.size(), before.size());
    for (size_t i = 0; i < moves.size(); ++i) {
        EXPECT_EQ(moves[i].angles.tilt[0], before[i].angles.tilt[0]) << i;
        EXPECT_EQ(moves[i].angles.rotate[0], before[i].angles.rotate[0]) << i;
        EXPECT_EQ(moves[i].angles.flag, before[i].angles.flag) << i;
        EXPECT_EQ(moves[i].text, before[i].text) << i;
    }
}

// ---------------------------------------------------------------------------
// make_11
// ---------------------------------------------------------------------------

namespace {

// A run on the installed machine, solved and chosen as the pipeline leaves it.
std::vector<Move5x> ready(std::vector<Move5x> moves, int cls)
{
    pre_run_5x(moves, PATH_5AXIS);
    normalise_run_angles(moves, cls);
    int retracts = 0;
    analyse(moves, cls, retracts);
    return moves;
}

} // namespace

// One move: a header group (when asked) and one record 11 in its exact form, at
// the tip's machine position (the C table turned by -180: the test's own
// machine model); no distance record and no steps. Attached text is written as
// it stands.
TEST_F(SimulTest, OneMoveRun)
{
    const int cls = machine(ac_head_table());
    g.movedist = 30100;
    std::vector<Move5x> moves = ready({move_at({1, 2, 3}, cone(30, 90), 250, 7)}, cls);
    moves[0].text = L"20001\n%s %d %n\n";
    const std::string text = written([&](NciOut& out) { make_11(out, 1001, block, PATH_5AXIS, moves, 0, false); });
    const std::vector<NciRecord> r = parse_records(text);
    EXPECT_EQ(only(r, 11).size(), 1u);
    EXPECT_TRUE(only(r, 30100).empty());
    EXPECT_EQ(only(r, 1001).size(), 1u);
    const Vec3 mp = model_machine_position(ac_head_table(), {1, 2, 3}, 30, 180);
    ASSERT_LT(dist3(mp, {-1, -2, 3}), 1e-9);
    EXPECT_NE(text.find("11\r\n-1 -2 3 30 180 0 250 07 0 0 0.5 0.8660254\r\n20001\r\n%s %d %n\r\n"), std::string::npos)
        << text;
}

// Without a third axis the third field is the rounded length of the move;
// the totals are the sums of the written distances.
TEST_F(SimulTest, ThirdFieldCarriesTheLengthAndTotalsAddUp)
{
    const int cls = machine(head_head_horizontal());   // no offsets: the machine point is the tip
    g.movedist = 30100;
    std::vector<Move5x> in;
    const Vec3 pts[] = {{0, 0, 0}, {3, 4, 0}, {3, 4, 12}, {3.00004, 4, 12}, {10, 4, 12}};
    for (int i = 0; i < 5; ++i)
        in.push_back(move_at(pts[i], {0, -0.1 * i, 1}, i == 0 ? -2 : 200));
    std::vector<Move5x> moves = ready(in, cls);
    const std::vector<NciRecord> r = make(moves);
    const std::vector<NciRecord> m11 = only(r, 11), md = only(r, 30100);
    ASSERT_EQ(m11.size(), 5u);
    ASSERT_EQ(md.size(), 4u);
    double sum = 0;
    for (int i = 1; i < 5; ++i) {
        const double length = std::round(dist3(pts[i], pts[i - 1]) * 10000) / 10000;
        EXPECT_DOUBLE_EQ(m11[i].v[5], length) << i;
        EXPECT_DOUBLE_EQ(md[i - 1].v[1], length) << i;
        sum += length;
    }
    EXPECT_NEAR(g.drill_feed_length, sum, 1e-9);
    EXPECT_NEAR(g.drill_feed_time, sum / 200, 1e-9);
}

// MINSTEPLENGTH: only the first and the last move are written; the last one's
// part distance is its length plus the dropped moves' lengths, each from the first.
TEST_F(SimulTest, ShortMovesAreDroppedAndTheirLengthCarried)
{
    const int cls = machine(head_head_horizontal());
    g.movedist = 30100;
    g.minsteplength = 5;
    std::vector<Move5x> in;
    const Vec3 pts[] = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {3, 3, 0}};
    for (const Vec3& p : pts)
        in.push_back(move_at(p, {0, 0, 1}));
    std::vector<Move5x> moves = ready(in, cls);
    const std::vector<NciRecord> r = make(moves);
    const std::vector<NciRecord> m11 = only(r, 11);
    ASSERT_EQ(m11.size(), 2u);
    EXPECT_EQ(m11[1].point(0).x, 3);
    const double expected = dist3(pts[3], pts[0]) + dist3(pts[1], pts[0]) + dist3(pts[2], pts[0]);
    ASSERT_EQ(only(r, 30100).size(), 1u);
    EXPECT_NEAR(only(r, 30100)[0].v[1], expected, 1e-4);
}

// A rotate change of 3.5 maximum steps between two feed moves: three steps at
// position 27, collinear and evenly spaced, the first at the move's feed, the
// others and the move itself at -1. A rapid after a feed move gets none.
TEST_F(SimulTest, LargeAngleStepsInsertSteps)
{
    Machine mc = ac_head_table();
    const int cls = machine(mc);
    current_setup.max_step = 10;
    sync_setup();
    std::vector<Move5x> moves = ready({move_at({0, 0, 0}, cone(30, 0), 300), move_at({8, 4, 0}, cone(30, 35), 400)}, cls);
    ASSERT_NEAR(std::fabs(moves[1].angles.rotate[0] - moves[0].angles.rotate[0]), 35, 1e-6);
    const std::vector<NciRecord> m11 = only(make(moves), 11);
    ASSERT_EQ(m11.size(), 5u);
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(m11[k].v[7], 27) << k;
        EXPECT_EQ(m11[k].v[6], k == 1 ? 400 : -1) << k;
        const Vec3 p = model_tip(mc, m11[k].point(0), m11[k].v[3], m11[k].v[4]);   // back to the part
        EXPECT_NEAR(p.x, 8.0 * k / 4, 1e-4);
        EXPECT_NEAR(p.y, 4.0 * k / 4, 1e-4);
        EXPECT_NEAR(m11[k].v[4] - m11[0].v[4], (m11[4].v[4] - m11[0].v[4]) * k / 4, 1e-6);
    }
    EXPECT_EQ(m11[4].v[6], -1);
    EXPECT_EQ(m11[4].v[7], 0);

    moves = ready({move_at({0, 0, 0}, cone(30, 0), 300), move_at({8, 4, 0}, cone(30, 35), -2)}, cls);
    EXPECT_EQ(only(make(moves), 11).size(), 2u);
}

// MAXSTEPLENGTH after a move dropped for flag 0x02: the steps run from the last
// written move, so no written segment is longer than the step length, and each
// step's MOVEDIST is the segment it writes. The move's own part distance still
// counts the way through the dropped move. (No offsets: the machine point is the tip.)
TEST_F(SimulTest, StepsAfterADroppedMoveStartAtTheLastWrittenMove)
{
    const int cls = machine(head_head_horizontal());
    g.movedist = 30100;
    g.line_step = 2;
    const Vec3 pts[] = {{0, 0, 0}, {10, 0, 0}, {10, 1, 0}, {11, 1, 0}};
    std::vector<Move5x> in;
    for (const Vec3& p : pts)
        in.push_back(move_at(p, {0, 0, 1}, 300));
    std::vector<Move5x> moves = ready(in, cls);
    moves[1].angles.flag |= MOVE_DROPPABLE;
    const std::vector<NciRecord> r = make(moves);
    std::vector<Vec3> written;
    std::vector<double> movedist;   // part distance before each record 11 (-1: none)
    double pending = -1;
    for (const NciRecord& x : r) {
        if (x.code == 30100)
            pending = x.v[1];
        if (x.code == 11) {
            written.push_back(x.point(0));
            movedist.push_back(pending);
            pending = -1;
        }
    }
    ASSERT_GE(written.size(), 3u);
    EXPECT_LT(dist3(written.front(), pts[0]), 1e-9);
    EXPECT_LT(dist3(written.back(), pts[3]), 1e-9);
    for (const Vec3& p : written)
        EXPECT_GT(dist3(p, pts[1]), 1e-3) << "the dropped move is not written";
    // A to B is 10.05 long: six pieces, five steps before B.
    EXPECT_EQ(written.size(), 1u + 5u + 1u + 1u);
    for (size_t i = 1; i < written.size(); ++i) {
        const double d = dist3(written[i], written[i - 1]);
        EXPECT_LE(d, 2 + 1e-4) << i;
        if (i < written.size() - 2) {   // the steps
            EXPECT_NEAR(movedist[i], d, 1e-4) << i;
            EXPECT_LT(off_segment(written[i], pts[0], pts[2]), 1e-4) << i;
        }
    }
    EXPECT_NEAR(movedist[written.size() - 2], dist3(pts[0], pts[1]) + dist3(pts[1], pts[2]), 1e-4);
}

// The setup's maximum angle step after a move dropped for flag 0x02: the steps
// are counted from the last written move's angles, so no written record turns
// the rotate axis by more than the step.
TEST_F(SimulTest, AngleStepsAfterADroppedMoveStartAtTheLastWrittenMove)
{
    Machine mc = ac_head_table();
    const int cls = machine(mc);
    current_setup.max_step = 10;
    sync_setup();
    std::vector<Move5x> moves = ready({move_at({0, 0, 0}, cone(30, 0), 300), move_at({1, 0, 0}, cone(30, 20), 300),
                                       move_at({2, 0, 0}, cone(30, 25), 300)},
                                      cls);
    moves[1].angles.flag |= MOVE_DROPPABLE;
    const std::vector<NciRecord> m11 = only(make(moves), 11);
    ASSERT_GE(m11.size(), 3u);
    for (size_t i = 1; i < m11.size(); ++i)
        EXPECT_LE(std::fabs(m11[i].v[4] - m11[i - 1].v[4]) + std::fabs(m11[i].v[3] - m11[i - 1].v[3]), 10 + 1e-6)
            << i;
    EXPECT_NEAR(std::fabs(m11.back().v[4] - m11.front().v[4]), 25, 1e-4);
}

// Entry and exit moves along the tool vector, with and without EEVERTICAL.
TEST_F(SimulTest, EntryAndExitAlongTheToolVector)
{
    struct Case { double vertical; int entries, exits; };
    for (const Case c : {Case{0, 1, 1}, Case{20, 2, 2}}) {
        const int cls = machine(head_head_horizontal());
        g.rewind_max[0] = 5;
        g.eevertical = c.vertical;
        std::vector<Move5x> moves = ready({move_at({0, 0, 0}, {0, 0, 1}), move_at({1, 0, 0}, {0, 0, 1}),
                                           move_at({2, 0, 0}, {0, 0, 1}), move_at({3, 0, 0}, {0, 0, 1})},
                                          cls);
        moves[1].angles.flag |= MOVE_EXIT;
        moves[2].angles.flag |= MOVE_ENTRY;
        const std::vector<NciRecord> r = make(moves);
        std::vector<int> codes;
        for (const NciRecord& x : r)
            codes.push_back(x.code == 11 ? 11 : x.code);
        const std::vector<NciRecord> m11 = only(r, 11);
        ASSERT_EQ(m11.size(), 4u + c.entries + c.exits) << c.vertical;
        // exit: the move, then 5 up the tool vector (and 20 more in z)
        EXPECT_EQ(m11[2].point(0).x, 1);
        EXPECT_EQ(m11[2].point(0).z, 5);
        EXPECT_EQ(m11[2].v[7], 50);
        if (c.vertical != 0) {
            EXPECT_EQ(m11[3].point(0).z, 25);
            EXPECT_EQ(m11[3].v[7], 50);
        }
        // entry: a header group 1000, then down to the move
        const size_t e = 2 + c.exits;
        EXPECT_EQ(m11[e].v[7], 40);
        EXPECT_EQ(m11[e].point(0).z, c.vertical != 0 ? 25 : 5);
        EXPECT_EQ(m11[e].point(0).x, 2);
        EXPECT_EQ(m11[e + c.entries].point(0).z, 0);
        EXPECT_EQ(std::count(codes.begin(), codes.end(), 1000), 1);
        EXPECT_EQ(m11[e].v[6], -2);
    }
}

// SIDEVECTOR: negated for compensation 41 and with ALLWAYS, as stored for 42,
// not written without a compensation code (and without ALLWAYS).
TEST_F(SimulTest, SideVectorFollowsTheCompensation)
{
    struct Case {
        int comp;
        bool always;
        int sign;   // 0: no record
    };
    const Case cases[] = {{0, false, 0}, {41, false, -1}, {42, false, 1}, {0, true, -1}, {42, true, -1}};
    const Vec3 side{0.6, 0.8, 0};
    for (const Case c : cases) {
        SCOPED_TRACE(std::to_string(c.comp) + (c.always ? " ALLWAYS" : ""));
        const int cls = machine(head_head_horizontal());
        g.sidevector = 30200;
        g.sidevector_flags = c.always ? 0x10 : 0;
        block.rec1013.comp = static_cast<int16_t>(c.comp);
        std::vector<Move5x> moves = ready({move_at({0, 0, 0}, {0, 0, 1}), move_at({3, 0, 0}, {0, 0, 1})}, cls);
        for (Move5x& m : moves)
            m.side_vector = side;
        const std::vector<NciRecord> sv = only(make(moves), 30200);
        if (c.sign == 0) {
            EXPECT_TRUE(sv.empty());
            continue;
        }
        ASSERT_EQ(sv.size(), 2u);
        for (const NciRecord& x : sv) {
            ASSERT_EQ(x.v.size(), 3u);
            EXPECT_EQ(x.v[0], c.sign * 0.6);
            EXPECT_EQ(x.v[1], c.sign * 0.8);
            EXPECT_EQ(x.v[2], 0);
        }
    }
}

// The exit move along the tool vector with the FEED byte: the larger of the
// block's first and third feeds, whichever of the two is larger; without the
// byte the move's own feed.
TEST_F(SimulTest, ExitFeedIsTheLargerOfTheFirstAndThirdFeeds)
{
    struct Case {
        double feeds[3];
        bool feed_byte;
        double want;
    };
    const Case cases[] = {{{100, 200, 300}, true, 300}, {{300, 200, 100}, true, 300}, {{300, 200, 100}, false, 250}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.feeds[0]) + (c.feed_byte ? " FEED" : ""));
        const int cls = machine(head_head_horizontal());
        g.rewind_max[0] = 5;
        g.feed_rewind[0] = c.feed_byte ? 1 : 0;
        for (int k = 0; k < 3; ++k)
            block.rec1016.r4[k] = c.feeds[k];
        std::vector<Move5x> moves = ready({move_at({0, 0, 0}, {0, 0, 1}, 250), move_at({1, 0, 0}, {0, 0, 1}, 250),
                                           move_at({2, 0, 0}, {0, 0, 1}, 250)},
                                          cls);
        moves[1].angles.flag |= MOVE_EXIT;
        const std::vector<NciRecord> m11 = only(make(moves), 11);
        ASSERT_EQ(m11.size(), 4u);
        EXPECT_EQ(m11[2].v[7], 50);
        EXPECT_EQ(m11[2].v[6], c.want);
    }
}

// NEXTFLY: a count record when more than two moves follow up to a corner move;
// the stretch is closed at that move either way.
TEST_F(SimulTest, FlyStretches)
{
    struct Case { int feeds; bool counted; };
    for (const Case c : {Case{2, true}, Case{1, false}}) {
        const int cls = machine(head_head_horizontal());
        g.nextfly = 30200;
        std::vector<Move5x> in;
        for (int i = 0; i <= c.feeds + 2; ++i)
            in.push_back(move_at({double(i), 0, 0}, {0, 0, 1}));
        std::vector<Move5x> moves = ready(in, cls);
        moves[c.feeds + 1].angles.flag |= MOVE_CORNER;
        const std::vector<NciRecord> r = make(moves);
        const std::vector<NciRecord> fly = only(r, 30200);
        ASSERT_EQ(fly.size(), c.counted ? 2u : 1u) << c.feeds;
        if (c.counted) {
            EXPECT_EQ(fly[0].data, "3 0 3");
        }
        EXPECT_EQ(fly.back().data, "0");
        // the close comes right after the corner move's record 11
        size_t k = 0, seen = 0;
        for (; k < r.size(); ++k)
            if (r[k].code == 11 && seen++ == static_cast<size_t>(c.feeds + 1))
                break;
        ASSERT_LT(k + 1, r.size());
        EXPECT_EQ(r[k + 1].code, 30200);
    }
}

// A rotate jump at the first rapid repeats the header group under -1000; the
// check looks at that rapid only, and not at all when switched off.
TEST_F(SimulTest, RotateJumpRepeatsTheHeader)
{
    const int cls = machine(ac_head_table());
    current_setup.max_step = 20;
    sync_setup();
    for (const bool check : {true, false}) {
        std::vector<Move5x> moves =
            ready({move_at({0, 0, 0}, cone(30, 0), -2), move_at({1, 0, 0}, cone(30, 80), -2)}, cls);
        g.prev_angle.rotate = moves[0].angles.rotate[0] + 80;   // where the last run left the rotate
        const std::vector<NciRecord> r = make(moves, 0, 0, check);
        EXPECT_EQ(only(r, 1000).size(), check ? 1u : 0u);
        EXPECT_EQ(only(r, 11).size(), 2u);
    }
}
