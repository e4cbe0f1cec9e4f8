// Five-axis operations end to end through a post run on several machine kinds.
#include "machine_model.h"
#include "post_support.h"
#include "run_support.h"
#include "simul_support.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

struct Kind {
    Machine machine;
    std::string kmv;                 // the same machine as a parameter file
};

std::vector<Kind> kinds()
{
    std::vector<Kind> k;
    {
        Machine m{"A/C table-table", {}, {}, {0, 0, 1}, {1, 0, 0}};
        m.tilt = {true, false, {1, 0, 0}, {}, -30, 110, 0.001};
        m.rotate = {true, false, {0, 0, 1}, {}, -99999, 99999, 0.001};
        k.push_back({m, "TILTING TABLE\nAXIS 1 0 0 0\nPOINT 0 0 0\nLIMIT -30 110 0.001 0 0 0\n"
                        "ROTATE TABLE\nAXIS 0 0 1 0\nPOINT 0 0 0\nLIMIT -99999 99999 0.001 0 0 0\n"});
    }
    {
        Machine m{"B/C head-table", {}, {}, {0, 0, 1}, {1, 0, 0}};
        m.tilt = {true, true, {0, 1, 0}, {0, 0, 200}, -100, 100, 0.001};
        m.rotate = {true, false, {0, 0, 1}, {}, -99999, 99999, 0.001};
        k.push_back({m, "TILTING HEAD\nAXIS 0 1 0 0\nPOINT 0 0 200\nLIMIT -100 100 0.001 0 0 0\n"
                        "ROTATE TABLE\nAXIS 0 0 1 0\nPOINT 0 0 0\nLIMIT -99999 99999 0.001 0 0 0\n"});
    }
    {
        Machine m{"A/C head-head", {}, {}, {0, 0, 1}, {1, 0, 0}};
        m.tilt = {true, true, {1, 0, 0}, {0, 0, 150}, -110, 110, 0.001};
        m.rotate = {true, true, {0, 0, 1}, {0, 0, 150}, -99999, 99999, 0.001};
        k.push_back({m, "TILTING HEAD\nAXIS 1 0 0 0\nPOINT 0 0 150\nLIMIT -110 110 0.001 0 0 0\n"
                        "ROTATE HEAD\nAXIS 0 0 1 0\nPOINT 0 0 150\nLIMIT -99999 99999 0.001 0 0 0\n"});
    }
    {
        Machine m{"A/C table-table, offset pivots, negative directions", {}, {}, {0, 0, 1}, {1, 0, 0}};
        m.tilt = {true, false, {-1, 0, 0}, {0, 5, -50}, -110, 30, 0.001};
        m.rotate = {true, false, {0, 0, -1}, {10, 20, 0}, -99999, 99999, 0.001};
        k.push_back({m, "TILTING TABLE\nAXIS -1 0 0 0\nPOINT 0 5 -50\nLIMIT -110 30 0.001 0 0 0\n"
                        "ROTATE TABLE\nAXIS 0 0 -1 0\nPOINT 10 20 0\nLIMIT -99999 99999 0.001 0 0 0\n"});
    }
    return k;
}

// A five-axis path: the tool leans up to 55 degrees and circles the vertical
// twice, passes the vertical once, and comes back with a rapid.
std::vector<InMove> path_moves()
{
    std::vector<InMove> v;
    const int n = 160;
    for (int i = 0; i <= n; ++i) {
        const double u = double(i) / n;
        const double tilt = 55 * std::fabs(std::cos(u * 3.14159265358979323846 * 1.5));
        const double az = 720 * u + 20;
        v.push_back({{40 * std::cos(u * 6.0) + 5 * u, 30 * std::sin(u * 6.0), 5 + 10 * u}, cone(tilt, az),
                     i == 0 ? -2.0 : 800.0});
    }
    v.push_back({{v.back().p.x, v.back().p.y, 60}, v.back().t, -2});
    return v;
}

std::string nci_text(const std::vector<InMove>& moves) { return five_axis_nci("five.nci", moves); }

class SimulPostTest : public EngineTest {};

} // namespace

// Every output record 11 that stands for an input move rebuilds its tool vector
// and carries its tip's machine position (the test's own machine model carries
// the position back to the tip), or with NEVERCALC the tip itself; inserted
// moves lie on the input segment they split; no move is lost; no tilt leaves
// its LIMIT range.
TEST_F(SimulPostTest, FiveAxisOperationOnEveryMachineKind)
{
    const std::vector<InMove> in = path_moves();
    // The input file rounds the points to 6 decimals: compare with the numbers as written.
    std::vector<InMove> written_in = in;
    for (InMove& m : written_in)
        for (double* c : {&m.p.x, &m.p.y, &m.p.z})
            *c = std::round(*c * 1e6) / 1e6;
    write_file("five.nci", nci_text(in));
    write_file("m.pst", "# post\n");
    std::vector<std::pair<Kind, bool>> cases;   // each machine, then with NEVERCALC
    for (const Kind& k : kinds())
        for (const bool nevercalc : {false, true})
            cases.push_back({k, nevercalc});
    for (const auto& [k, nevercalc] : cases) {
        SCOPED_TRACE(k.machine.name + (nevercalc ? " NEVERCALC" : ""));
        write_file("m.kmv", k.kmv + (nevercalc ? "NEVERCALC\n" : ""));
        const PostOutcome o = post_in_process(dir_ / "five.nci", dir_ / "m.pst", dir_ / "five.nc", dir_);
        ASSERT_EQ(o.status, 0) << o.said();
        const std::vector<Record> records = records_of(read_file("KMV_OUT.NCI"));
        std::vector<std::vector<double>> m11;
        for (const Record& r : records)
            if (r.code == 11)
                m11.push_back(numbers_of(r.data));
        ASSERT_GE(m11.size(), in.size());

        build(k.machine);   // the test's own copy of the machine, for tool_vector_from_angles
        size_t next = 0;
        for (size_t i = 0; i < m11.size(); ++i) {
            const std::vector<double>& v = m11[i];
            ASSERT_EQ(v.size(), 12u);
            const Vec3 written{v[0], v[1], v[2]};
            const Vec3 p = nevercalc ? written : model_tip(k.machine, written, v[3], v[4]);
            EXPECT_GE(v[3], k.machine.tilt.min - 1e-6) << i;
            EXPECT_LE(v[3], k.machine.tilt.max + 1e-6) << i;
            Vec3 t;
            tool_vector_from_angles(t, v[3], v[4], 0);
            if (next < in.size() && dist3(p, written_in[next].p) < 1e-4) {
                const Vec3 want = written_in[next].t;
                const bool singular = angle_between(want, k.machine.rotate.dir) < 0.01 ||
                                      angle_between(want, k.machine.rotate.dir) > 179.99;
                EXPECT_LT(angle_between(t, want), singular ? 0.01 : 0.002) << "input move " << next;
                if (!nevercalc) {   // the tip carried forward lands on the written position too
                    const Vec3 forward = model_machine_position(k.machine, written_in[next].p, v[3], v[4]);
                    EXPECT_LT(dist3(forward, written), 2e-4) << "input move " << next;
                }
                ++next;
            } else {
                ASSERT_GT(next, 0u) << "record " << i << " before the first input move";
                ASSERT_LT(next, in.size()) << "record " << i << " after the last input move";
                EXPECT_LT(off_segment(p, written_in[next - 1].p, written_in[next].p), 1e-3) << "record " << i;
                // Its tool vector lies between the neighbours'.
                const Vec3 a = written_in[next - 1].t, b = written_in[next].t;
                EXPECT_LT(angle_between(t, a) + angle_between(t, b), angle_between(a, b) + 0.5) << "record " << i;
            }
        }
        EXPECT_EQ(next, in.size());
    }
}
