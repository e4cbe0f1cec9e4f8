// Simultaneous operations at a fixed tool orientation and on a straight surface,
// end to end through a post run: KMV_OUT.NCI read back with the test's own
// reader, every point carried back through the operation's plane onto the input.
#include "geometry_support.h"
#include "machine_model.h"
#include "post_support.h"
#include "run_support.h"
#include "simul_support.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Output points are rounded to 4 decimals; the input to 6.
constexpr double ROUNDED = 1.5e-4;

const char* const MACHINE = "TILTING TABLE\nAXIS 1 0 0 0\nPOINT 0 0 0\nLIMIT -30 110 0.001 0 0 0\n"
                            "ROTATE TABLE\nAXIS 0 0 1 0\nPOINT 0 0 0\nLIMIT -99999 99999 0.001 0 0 0\n";

// One operation: its plane (rows of record 1014), compensation and toolpath type.
std::string nci_text(const Mat3& plane, int comp, int toolpath_type, const std::vector<InMove>& moves)
{
    char buf[400];
    std::string s = "1050\n21 0 2024 1 2 3 4 5 fixed.nci\n1011\n0 0 0 0 0 0 0 0 0 0\n1012\n0 0 0 0 0 0 0 0 0 0\n";
    std::snprintf(buf, sizeof buf, "1013\n%d 6 0 0 9 0 0 0 1 PLANE\n", comp);
    s += buf;
    std::snprintf(buf, sizeof buf, "1014\n%.12f %.12f %.12f %.12f %.12f %.12f %.12f %.12f %.12f\n", plane[0], plane[1],
                  plane[2], plane[3], plane[4], plane[5], plane[6], plane[7], plane[8]);
    s += buf;
    std::snprintf(buf, sizeof buf, "1016\n3 1 %d 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n", toolpath_type);
    s += buf;
    s += "1001\n1 1 1 1 0 0 0 0 0 0 0 0 50 0 0 0 0 0\n";
    return s + moves_and_end(moves);
}

// The input points as the file holds them.
std::vector<Vec3> written_points(const std::vector<InMove>& moves)
{
    std::vector<Vec3> out;
    for (const InMove& m : moves)
        out.push_back({std::round(m.p.x * 1e6) / 1e6, std::round(m.p.y * 1e6) / 1e6, std::round(m.p.z * 1e6) / 1e6});
    return out;
}

class Like3PostTest : public EngineTest {
protected:
    // Posts the NCI text on the machine with the PLANETRANS line; KMV_OUT.NCI's records.
    std::vector<Record> post(const std::string& nci, const std::string& planetrans)
    {
        write_file("fixed.nci", nci);
        write_file("m.pst", "# post\n");
        write_file("m.kmv", std::string(MACHINE) + planetrans + "\nOUTPUT\nANGLES 30001\n");
        const PostOutcome o = post_in_process(dir_ / "fixed.nci", dir_ / "m.pst", dir_ / "fixed.nc", dir_);
        EXPECT_EQ(o.status, 0) << o.said();
        return records_of(read_file("KMV_OUT.NCI"));
    }
};

// A pocket at a fixed tilted tool vector, the operation's plane along the tool
// (SIMULTAN5TO3AXIS): rapids and lines only, each point carried back through
// the plane the input's.
TEST_F(Like3PostTest, FixedOrientationBecomesLinesInThePlane)
{
    const Vec3 t = cone(30, 50);
    const Mat3 plane = frame_of(t);
    const std::vector<Vec3> local = {{0, 0, 50}, {0, 0, 5}, {0, 0, -2}, {20, 0, -2}, {20, 10, -2},
                                     {0, 10, -2}, {0, 0, -2}, {0, 0, 50}};
    std::vector<InMove> in;
    for (size_t i = 0; i < local.size(); ++i)
        in.push_back({back(plane, local[i]), t, (i < 2 || i + 1 == local.size()) ? -2.0 : 400.0});
    const std::vector<Record> records = post(nci_text(plane, 0, 3, in), "PLANETRANS NONE SIMULTAN5TO3AXIS");
    const std::vector<Vec3> want = written_points(in);
    std::vector<std::vector<double>> moves;
    for (const Record& r : records) {
        EXPECT_NE(r.code, 11) << r.data;
        EXPECT_NE(r.code, 2);
        EXPECT_NE(r.code, 3);
        if (r.code == 0 || r.code == 1)
            moves.push_back(numbers_of(r.data));
    }
    ASSERT_EQ(moves.size(), in.size());
    for (size_t i = 0; i < moves.size(); ++i) {
        ASSERT_EQ(moves[i].size(), 6u);
        EXPECT_EQ(moves[i][4], in[i].feed);
        EXPECT_LT(dist3(back(plane, Vec3{moves[i][1], moves[i][2], moves[i][3]}), want[i]), ROUNDED) << i;
    }
    // The header group carries the solved angles: they rebuild the tool vector.
    const std::vector<std::string> angles = data_of(records, 30001);
    ASSERT_FALSE(angles.empty());
    const std::vector<double> a = numbers_of(angles.front());
    const Vec3 rebuilt = turned(turned(Vec3{0, 0, 1}, Vec3{1, 0, 0}, a[0]), Vec3{0, 0, 1}, a[1]);
    EXPECT_LT(angle_between(rebuilt, t), 0.01);
}

// A circle mill (CIRCLE5TO3AXIS, toolpath type 113) with compensation: the
// circle of radius 5 becomes one full-turn arc per turn about its centre (an
// overlap past the last turn an arc end), compensation goes on at the lead-in
// and off, with "1004", on the line that leaves the circle right after the last
// arc, at the cutting depth, also where the overlap runs on into the run's last
// five moves. Every point carried back through the plane lies on the input path.
TEST_F(Like3PostTest, CircleMillBecomesAnArcWithCompensation)
{
    struct Case {
        const char* name;
        int turns, overlap;          // full turns, then points past the last one
        size_t after;                // moves after the circle: down, up, then along
    };
    const Case cases[] = {{"one turn", 1, 0, 5},
                          {"two turns and an overlap", 2, 10, 5},
                          {"an overlap into the last five moves", 2, 10, 4}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Vec3 t = cone(20, -30);
        const Mat3 plane = frame_of(t);
        std::vector<Vec3> local = {{0, 0, 50}, {0, 0, 20}, {0, 0, 10}, {0, 0, 5}, {0, 0, 2}, {0, 0, 0}, {0, 0, -3}};
        std::vector<int> positions = {0, 0, 0, 0, 0, 40, 10};
        for (int j = 0; j <= 40 * k.turns + k.overlap; ++j) {
            const double a = j * 9.0 * TEST_PI / 180;
            local.push_back({5 * std::cos(a), 5 * std::sin(a), -3});
            positions.push_back(0);
        }
        const Vec3 after[] = {{0, 0, -3}, {0, 0, 5}, {0, 0, 50}, {30, 0, 50}, {60, 0, 50}};
        for (size_t j = 0; j < k.after; ++j)
            local.push_back(after[j]), positions.push_back(0);
        std::vector<InMove> in;
        for (size_t i = 0; i < local.size(); ++i)
            in.push_back({back(plane, local[i]), t, (i < 3 || i + 3 >= local.size()) ? -2.0 : 250.0, positions[i]});
        const std::vector<Record> records = post(nci_text(plane, 41, 113, in), "PLANETRANS NONE CIRCLE5TO3AXIS");
        const std::vector<Vec3> path = written_points(in);
        int full = 0, ends = 0, on = 0, off = 0;
        size_t last_arc = 0, off_at = 0;
        bool marker_after_off = false;
        for (size_t i = 0; i < records.size(); ++i) {
            const Record& r = records[i];
            EXPECT_NE(r.code, 11) << r.data;
            const std::vector<double> v = numbers_of(r.data);
            if (r.code == 2 || r.code == 3) {
                ASSERT_EQ(v.size(), 10u) << r.data;
                EXPECT_EQ(r.code, 3);   // counter-clockwise in the plane
                (v[9] == 1 ? full : ends) += 1;
                last_arc = i;
                EXPECT_NEAR(std::hypot(v[2] - v[4], v[3] - v[5]), 5, ROUNDED);
                EXPECT_LT(std::hypot(v[4], v[5]), ROUNDED);   // about the centre
                EXPECT_LT(off_path(back(plane, Vec3{v[2], v[3], v[6]}), path), ROUNDED);
            } else if (r.code == 0 || r.code == 1) {
                ASSERT_EQ(v.size(), 6u) << r.data;
                EXPECT_LT(off_path(back(plane, Vec3{v[1], v[2], v[3]}), path), ROUNDED) << r.data;
                on += v[0] == 41;
                if (v[0] == 140) {
                    ++off;
                    off_at = i;
                    marker_after_off =
                        i + 1 < records.size() && records[i + 1].code == 1004 && records[i + 1].data.empty();
                    // The tool is still at the cutting depth where compensation goes off.
                    EXPECT_NEAR(v[3], -3, ROUNDED) << r.data;
                }
            }
        }
        EXPECT_EQ(full, k.turns);
        EXPECT_EQ(ends, k.overlap > 0 ? 1 : 0);
        EXPECT_EQ(on, 1);
        EXPECT_EQ(off, 1);
        EXPECT_EQ(off_at, last_arc + 1);
        EXPECT_TRUE(marker_after_off);
    }
}

// A straight surface (STRAIGHTSRF4AX: the tool keeps 30 degrees to the table's
// rotate axis) comes out as one record 11 per move, in order, at its tip's
// machine position (the test's own model of MACHINE), with angles that rebuild
// its tool vector.
TEST_F(Like3PostTest, StraightSurfaceBecomesOneRecord11PerMove)
{
    std::vector<InMove> in;
    for (int i = 0; i <= 36; ++i)
        in.push_back({{30 * std::cos(i * 0.2), 30 * std::sin(i * 0.2), 2 + 0.05 * i}, cone(30, 90 + i * 0.2 * 180 / TEST_PI),
                      i == 0 ? -2.0 : 600.0});
    const std::vector<Record> records = post(nci_text(identity_matrix, 0, 3, in), "STRAIGHTSRF4AX");
    const std::vector<Vec3> want = written_points(in);
    const std::vector<std::string> m11 = data_of(records, 11);
    ASSERT_EQ(m11.size(), in.size());
    Machine machine{"MACHINE", {}, {}, {0, 0, 1}, {1, 0, 0}};
    machine.tilt = {true, false, {1, 0, 0}, {}};
    machine.rotate = {true, false, {0, 0, 1}, {}};
    double prev_rotate = 0;
    for (size_t i = 0; i < m11.size(); ++i) {
        const std::vector<double> v = numbers_of(m11[i]);
        ASSERT_EQ(v.size(), 12u);
        EXPECT_LT(dist3(Vec3{v[0], v[1], v[2]}, model_machine_position(machine, want[i], v[3], v[4])), ROUNDED) << i;
        const Vec3 rebuilt = turned(turned(Vec3{0, 0, 1}, Vec3{1, 0, 0}, v[3]), Vec3{0, 0, 1}, v[4]);
        EXPECT_LT(angle_between(rebuilt, in[i].t), 0.01) << i;
        if (i > 0) {
            EXPECT_LT(std::fabs(v[4] - prev_rotate), 180) << i;
        }
        prev_rotate = v[4];
    }
    // The header group stands where the first move does: at its machine position, not at the tip.
    const std::vector<std::string> tc = data_of(records, 1001);
    ASSERT_EQ(tc.size(), 1u);
    const std::vector<double> h = numbers_of(tc[0]), first = numbers_of(m11[0]);
    ASSERT_EQ(h.size(), 18u) << tc[0];
    EXPECT_LT(dist3({h[10], h[11], h[12]}, {first[0], first[1], first[2]}), 1e-9) << tc[0];
}

} // namespace
