// The moves a five-axis run inserts, through a post run: no limit crossing where
// the rotate travel is many turns wide, midpoints at large rotate steps written
// as steps of their own with a unit i j k, and field 6 the length in the part.
#include "machine_model.h"
#include "post_support.h"
#include "run_support.h"
#include "simul_support.h"

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Kind {
    Machine machine;
    std::string kmv;                 // the same machine as a parameter file
};

Kind table_table(double rmin, double rmax)
{
    Machine m{"A/C table-table", {}, {}, {0, 0, 1}, {1, 0, 0}};
    m.tilt = {true, false, {1, 0, 0}, {}, -30, 110, 0.001};
    m.rotate = {true, false, {0, 0, 1}, {}, rmin, rmax, 0.001};
    char limit[80];
    std::snprintf(limit, sizeof limit, "LIMIT %g %g 0.001 0 0 0\n", rmin, rmax);
    m.name += std::string(", C ") + limit;
    return {m, "TILTING TABLE\nAXIS 1 0 0 0\nPOINT 0 0 0\nLIMIT -30 110 0.001 0 0 0\n"
               "ROTATE TABLE\nAXIS 0 0 1 0\nPOINT 0 0 0\n" + std::string(limit)};
}

Kind ac_head_head()
{
    Machine m{"A/C head-head", {}, {}, {0, 0, 1}, {1, 0, 0}};
    m.tilt = {true, true, {1, 0, 0}, {0, 0, 150}, -110, 110, 0.001};
    m.rotate = {true, true, {0, 0, 1}, {0, 0, 150}, -99999, 99999, 0.001};
    return {m, "TILTING HEAD\nAXIS 1 0 0 0\nPOINT 0 0 150\nLIMIT -110 110 0.001 0 0 0\n"
               "ROTATE HEAD\nAXIS 0 0 1 0\nPOINT 0 0 150\nLIMIT -99999 99999 0.001 0 0 0\n"};
}

Kind bc_head_head()
{
    Machine m{"B/C head-head", {}, {}, {0, 0, 1}, {1, 0, 0}};
    m.tilt = {true, true, {0, 1, 0}, {0, 0, 150}, -110, 110, 0.001};
    m.rotate = {true, true, {0, 0, 1}, {0, 0, 150}, -99999, 99999, 0.001};
    return {m, "TILTING HEAD\nAXIS 0 1 0 0\nPOINT 0 0 150\nLIMIT -110 110 0.001 0 0 0\n"
               "ROTATE HEAD\nAXIS 0 0 1 0\nPOINT 0 0 150\nLIMIT -99999 99999 0.001 0 0 0\n"};
}

// A written record 11: its numbers.
struct Out11 {
    std::vector<double> v;
    Vec3 point() const { return {v[0], v[1], v[2]}; }
    Vec3 ijk() const { return {v[9], v[10], v[11]}; }
    int position() const { return static_cast<int>(v[7]); }
};

// The input's points as the file writes them (six decimals).
Vec3 as_written(const Vec3& p)
{
    return {std::round(p.x * 1e6) / 1e6, std::round(p.y * 1e6) / 1e6, std::round(p.z * 1e6) / 1e6};
}

double rounded4(double v) { return std::round(v * 1e4) / 1e4; }

class SimulInsertedMovesTest : public EngineTest {
protected:
    // Posts the moves on the machine (with MOVEDIST 30027); the records 11 and the
    // part lengths of the MOVEDIST records, in file order.
    void post(const Kind& k, const std::vector<InMove>& in, std::vector<Out11>& m11, std::vector<double>& part)
    {
        write_file("five.nci", five_axis_nci("five.nci", in));
        write_file("m.pst", "# post\n");
        write_file("m.kmv", k.kmv + "OUTPUT\nMOVEDIST 30027\nDEBUG\nSIMLOG\n");
        const PostOutcome o = post_in_process(dir_ / "five.nci", dir_ / "m.pst", dir_ / "five.nc", dir_);
        ASSERT_EQ(o.status, 0) << o.said();
        for (const Record& r : records_of(read_file("KMV_OUT.NCI"))) {
            if (r.code == 11)
                m11.push_back({numbers_of(r.data)});
            else if (r.code == 30027)
                part.push_back(numbers_of(r.data).at(1));
        }
        for (const Out11& m : m11)
            ASSERT_EQ(m.v.size(), 12u);
    }
};

} // namespace

// The example's circle: the tool leans 10 degrees and turns round the vertical in
// 15-degree steps, past 81 and 279 degrees (where -99999 and 99999 fall, taken round
// by whole turns). A travel of many turns is crossed nowhere: one record 11 per input
// move, each with the input's code and field 6 (and MOVEDIST's part length) the tip's
// distance from the move before, as with no rotate limit at all, and the run log
// (SIMLOG) counts no crossing.
TEST_F(SimulInsertedMovesTest, WideRotateTravelAddsNoCrossing)
{
    std::vector<InMove> in;
    for (int i = 0; i <= 30; ++i) {
        const double az = 15.0 * i;
        const double a = az * 3.14159265358979323846 / 180;
        in.push_back({{20 * std::cos(a), 20 * std::sin(a), 5 - 0.1 * i}, cone(10, az), i == 0 ? -2.0 : 500.0});
    }
    for (const Kind& k : {table_table(-99999, 99999), table_table(0, 0), table_table(-1000, 1000), ac_head_head()}) {
        SCOPED_TRACE(k.machine.name);
        std::vector<Out11> m11;
        std::vector<double> part;
        post(k, in, m11, part);
        ASSERT_EQ(m11.size(), in.size());
        ASSERT_EQ(part.size(), in.size() - 1);
        EXPECT_EQ(m11[0].v[5], 0);
        for (size_t i = 1; i < in.size(); ++i) {
            const double length = rounded4(dist3(as_written(in[i].p), as_written(in[i - 1].p)));
            EXPECT_EQ(m11[i].position(), 0) << i;
            EXPECT_NEAR(m11[i].v[5], length, 1e-9) << "move " << i;
            EXPECT_NEAR(part[i - 1], length, 1e-9) << "move " << i;
        }
        // Nor is a move inserted and dropped on the way.
        const std::string log = log_text();
        EXPECT_NE(log.find("rots:0"), std::string::npos);
        for (size_t at = log.find("rots:"); at != std::string::npos; at = log.find("rots:", at + 1))
            EXPECT_EQ(log.compare(at, 6, "rots:0"), 0) << log.substr(at, 12);
    }
}

// Where the rotate axis turns 60 degrees or more between two moves kmv inserts
// midpoints: each is written with code 27, its tip on the input segment (the
// test's machine model carries its machine position back into the part), i j k
// of length 1 and along the tool vector that its angles give; field 6 of a
// midpoint is its length from the record before it, that of the input move
// after it its length from the input move before.
TEST_F(SimulInsertedMovesTest, MidpointsAreStepsWithAUnitVector)
{
    const double s10 = std::sin(10 * 3.14159265358979323846 / 180), c10 = std::cos(10 * 3.14159265358979323846 / 180);
    struct Case {
        Kind kind;
        std::vector<InMove> in;
        size_t records;              // halving 90 degrees once, 125 degrees on two levels
    };
    const std::vector<InMove> quarter = {{{20, 0, 5}, {s10, 0, c10}, 500}, {{0, 20, 5}, {0, s10, c10}, 500}};
    // 125 degrees round a tool leaning 80 (cheaper than changing solution): two levels of midpoints.
    const std::vector<InMove> wide = {{{10, 0, 0}, cone(80, 0), 300}, {{-10, 0, 2}, cone(80, 125), 300}};
    const std::vector<Case> cases = {{table_table(-99999, 99999), quarter, 3}, {bc_head_head(), quarter, 3},
                                     {ac_head_head(), quarter, 3}, {bc_head_head(), wide, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind.machine.name);
        std::vector<Out11> m11;
        std::vector<double> part;
        post(c.kind, c.in, m11, part);
        ASSERT_EQ(m11.size(), c.records);
        ASSERT_EQ(part.size(), m11.size() - 1);
        build(c.kind.machine);   // the test's own copy of the machine, for tool_vector_from_angles
        const Vec3 a = as_written(c.in[0].p), b = as_written(c.in[1].p);
        EXPECT_EQ(m11.front().position(), 0);
        EXPECT_EQ(m11.back().position(), 0);
        EXPECT_LT(dist3(model_tip(c.kind.machine, m11.back().point(), m11.back().v[3], m11.back().v[4]), b), 2e-4);
        Vec3 before = a;
        for (size_t i = 1; i + 1 < m11.size(); ++i) {
            const Out11& m = m11[i];
            EXPECT_EQ(m.position(), 27) << i;
            EXPECT_EQ(m.v[6], -1) << i;
            EXPECT_NEAR(std::sqrt(dot3(m.ijk(), m.ijk())), 1, 2e-8) << i;
            Vec3 t;
            tool_vector_from_angles(t, m.v[3], m.v[4], 0);
            EXPECT_LT(angle_between(t, m.ijk()), 0.002) << i;
            const Vec3 tip = model_tip(c.kind.machine, m.point(), m.v[3], m.v[4]);
            EXPECT_LT(off_segment(tip, a, b), 1e-3) << i;
            EXPECT_NEAR(m.v[5], rounded4(dist3(tip, before)), 2e-4) << i;
            EXPECT_NEAR(part[i - 1], m.v[5], 1e-9) << i;
            before = tip;
        }
        const double length = rounded4(dist3(a, b));
        EXPECT_NEAR(m11.back().v[5], length, 1e-9);
        EXPECT_NEAR(part.back(), length, 1e-9);
    }
}

namespace {
class InsertedMovesRecordsTest : public SimulTest {};
} // namespace

// A limit crossing that a pass inserted and make_11 drops still counts on the way
// to the next move, with its straight length in the part: field 6 of that move is
// its distance from the move before, whatever rotate the crossing carries.
TEST_F(InsertedMovesRecordsTest, DroppedCrossingCountsItsLengthInThePart)
{
    const int cls = machine(ac_head_table());
    const Vec3 pts[] = {{20, 0, 0}, {20, 5, 1}, {20, 10, 2}};
    std::vector<Move5x> moves;
    for (int i = 0; i < 3; ++i)
        moves.push_back(move_at(pts[i], cone(30, 10 + 15 * i), 200));
    pre_run_5x(moves, PATH_5AXIS);
    normalise_run_angles(moves, cls);
    int retracts = 0;
    analyse(moves, cls, retracts);
    ASSERT_EQ(moves.size(), 3u);
    moves[1].angles.flag = MOVE_DROPPABLE | MOVE_ON_ARC;   // as the rotation pass marks it
    moves[1].angles.rotate[0] += 5;                          // set onto a limit value
    const std::vector<NciRecord> m11 = only(make(moves), 11);
    ASSERT_EQ(m11.size(), 2u);
    EXPECT_DOUBLE_EQ(m11[1].v[5], rounded4(dist3(pts[2], pts[0])));
}
