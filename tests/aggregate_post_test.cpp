// Aggregate-head operations end to end through a post run: the start angles of
// the operation (record 30001) must turn the head so that the tool it carries
// points along the operation's tool axis. The head frame is rebuilt here from the
// written angles with this file's own turns; the tool sits in that frame against
// the aggregate vector of record 1028.
#include "post_support.h"
#include "run_support.h"
#include "simul_support.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const Vec3 X{1, 0, 0}, Y{0, 1, 0}, Z{0, 0, 1};

struct MachineText {
    const char* name;
    std::string kmv;
    double tilt_min, tilt_max;
};

std::vector<MachineText> machines()
{
    const std::string tail = "TOOL_AT_ZERO_AGGR\nOUTPUT\nANGLES 30001\n";
    return {
        {"A/C table-table",
         "TILTING TABLE\nAXIS 1 0 0 0\nPOINT 0 0 0\nLIMIT -30 110 0.001 0 0 0\n"
         "ROTATE TABLE\nAXIS 0 0 1 0\nPOINT 0 0 0\nLIMIT -99999 99999 0.001 0 0 0\n" + tail,
         -30, 110},
        {"A/C head-head",
         "TILTING HEAD\nAXIS 1 0 0 0\nPOINT 0 0 150\nLIMIT -110 110 0.001 0 0 0\n"
         "ROTATE HEAD\nAXIS 0 0 1 0\nPOINT 0 0 150\nLIMIT -99999 99999 0.001 0 0 0\n" + tail,
         -110, 110},
    };
}

// One aggregate operation of three 3-axis moves in the tool plane `plane` (rows).
std::string nci_of(const Mat3& plane, const Vec3& head)
{
    char buf[200];
    std::string s = "1050\n21 0 2024 1 2 3 4 5 part.nci\n1011\n0 0 0 0 0 0 0 0 0 0\n1012\n0 0 0 0 0 0 0 0 0 0\n"
                    "1013\n0 10 0 0 9 0 0 0 1 OP\n1014\n";
    std::snprintf(buf, sizeof buf, "%.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g\n", plane[0], plane[1], plane[2],
                  plane[3], plane[4], plane[5], plane[6], plane[7], plane[8]);
    s += buf;
    s += "1016\n3 1 3 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n1028\n";
    std::snprintf(buf, sizeof buf, "1 0 0 0 1 %g %g %g 0 0 0 0\n", head.x, head.y, head.z);
    s += buf;
    return s + "1001\n1 5 5 5 0 0 0 0 0 0 10 20 50 0 0 0 0 0\n0\n0 10 20 50 -2 0\n1\n0 10 20 -1.5 250 0\n"
               "1\n0 30 20 -1.5 250 0\n999\n1 0 3\n1003\n0 0\n";
}

// The tool of the head at tilt a (about X) and rotate c (about Z): the head frame
// is the machine's base frame turned by the tilt, then the rotate; the aggregate
// vector names the direction from the tool back to the head in that frame.
Vec3 tool_of_head(double a, double c, const Vec3& head)
{
    const Vec3 zs = turned(turned(Z, X, a), Z, c), xs = turned(turned(X, X, a), Z, c);
    const Vec3 ys = cross3(zs, xs);
    return {-(head.x * xs.x + head.y * ys.x + head.z * zs.x), -(head.x * xs.y + head.y * ys.y + head.z * zs.y),
            -(head.x * xs.z + head.y * ys.z + head.z * zs.z)};
}

class AggregatePostTest : public EngineTest {
protected:
    int rc = -1;
    std::string output;
    std::vector<Record> records;

    void post(const std::string& kmv, const std::string& nci)
    {
        write_file("m.kmv", kmv);
        write_file("m.pst", "# post\n");
        write_file("part.nci", nci);
        std::filesystem::remove(dir_ / "part.nc");
        std::filesystem::remove(dir_ / "KMV_OUT.NCI");
        const PostOutcome o = post_in_process(dir_ / "part.nci", dir_ / "m.pst", dir_ / "part.nc", dir_);
        rc = o.status;
        output = o.said();
        records = records_of(read_file("KMV_OUT.NCI"));
    }
};

} // namespace

// 3-axis operations (top plane) and 3+2 ones (the plane tilted 30 degrees about
// X) with a straight head and an angle head: each converts, and its start angles
// carry the head's tool along the plane's tool axis.
TEST_F(AggregatePostTest, ThreeAxisAndIndexedOperationsPointTheHeadsTool)
{
    const double c30 = std::cos(30 * 3.14159265358979323846 / 180), s30 = 0.5;
    const Mat3 top = rows(X, Y, Z), tilted = rows(X, Vec3{0, c30, s30}, Vec3{0, -s30, c30});
    struct Case {
        const char* what;
        Mat3 plane;
        Vec3 head;
    };
    const Case cases[] = {
        {"top, straight head", top, {0, 0, -1}},
        {"top, angle head", top, {0, -1, 0}},
        {"tilted, straight head", tilted, {0, 0, -1}},
        {"tilted, angle head", tilted, {0, -1, 0}},
    };
    for (const MachineText& m : machines()) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(m.name) + ", " + k.what);
            post(m.kmv, nci_of(k.plane, k.head));
            ASSERT_EQ(rc, 0) << output;
            const std::vector<std::string> angles = data_of(records, 30001);
            ASSERT_EQ(angles.size(), 1u);
            const std::vector<double> v = numbers_of(angles[0]);
            ASSERT_GE(v.size(), 2u);
            EXPECT_GE(v[0], m.tilt_min - 1e-5);
            EXPECT_LE(v[0], m.tilt_max + 1e-5);
            EXPECT_LT(angle_between(tool_of_head(v[0], v[1], k.head), row(k.plane, 2)), 0.01) << angles[0];
            EXPECT_EQ(data_of(records, 1).size(), 2u);
        }
    }
}

// A head the machine cannot turn onto the plane (the angle head on the other
// side of a table that tilts only to -30, or one across the spindle's fixed
// orientation): the operation is refused with the limit error, not written with
// angles held at a limit.
TEST_F(AggregatePostTest, AHeadTheMachineCannotPresentIsRefused)
{
    const Mat3 top = rows(X, Y, Z);
    const std::vector<MachineText> m = machines();
    struct Case {
        const MachineText& machine;
        Vec3 head;
    };
    const Case cases[] = {{m[0], {0, 1, 0}}, {m[0], {1, 0, 0}}, {m[1], {1, 0, 0}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.machine.name) + " " + std::to_string(k.head.x) + " " + std::to_string(k.head.y));
        post(k.machine.kmv, nci_of(top, k.head));
        EXPECT_EQ(rc, 1) << output;
        EXPECT_FALSE(std::filesystem::exists(dir_ / "part.nc"));
    }
}

// Five-axis operations on an aggregate head: the tool leans from 10 to 40
// degrees while it turns a quarter round. Every record 11 turns the head so that
// its tool points as one of the input moves says, in order, and no tilt leaves
// its LIMIT range. A straight head on both machines; an angle head on each side
// the machine can present it.
TEST_F(AggregatePostTest, FiveAxisOperationsPointTheHeadsTool)
{
    struct Lean {
        double tilt, azimuth;
    };
    // The operation's moves (the first a rapid) and their tool vectors as written.
    auto operation = [](const Vec3& head, const std::vector<Lean>& leans, std::vector<Vec3>& tools) {
        char buf[200];
        std::snprintf(buf, sizeof buf, "1 0 0 0 1 %g %g %g 0 0 0 0\n", head.x, head.y, head.z);
        std::string s = "1050\n21 0 2024 1 2 3 4 5 five.nci\n1011\n0 0 0 0 0 0 0 0 0 0\n1012\n0 0 0 0 0 0 0 0 0 0\n"
                        "1013\n0 10 0 0 9 0 0 0 1 TOP\n1014\n1 0 0 0 1 0 0 0 1\n"
                        "1016\n3 1 3 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n1028\n" +
                        std::string(buf) + "1001\n1 1 1 1 0 0 0 0 0 0 0 0 50 0 0 0 0 0\n";
        tools.clear();
        for (size_t i = 0; i < leans.size(); ++i) {
            const Vec3 t = cone(leans[i].tilt, leans[i].azimuth);
            const Vec3 p{10 + double(i), 5 * double(i) / double(leans.size()), 5};
            std::snprintf(buf, sizeof buf, "11\n%.6f %.6f %.6f %.6f %.6f %.6f %g 00 0 %.9f %.9f %.9f 0 0 0\n", p.x, p.y,
                          p.z, p.x + 10 * t.x, p.y + 10 * t.y, p.z + 10 * t.z, i == 0 ? -2.0 : 800.0, t.x, t.y, t.z);
            s += buf;
            tools.push_back(unit(Vec3{std::round(t.x * 1e9) / 1e9, std::round(t.y * 1e9) / 1e9,
                                      std::round(t.z * 1e9) / 1e9}));
        }
        return s + "999\n3 0 3\n1003\n0 0\n";
    };
    // The tool leans from 10 to 40 degrees while it turns a quarter round.
    std::vector<Lean> sweep;
    for (int i = 0; i <= 20; ++i)
        sweep.push_back({10 + 30 * i / 20.0, 90 * i / 20.0});
    // Horizontal tools: the angle head's spindle stands on the rotate axis.
    const std::vector<Lean> level = {{80, 30}, {85, 30}, {90, 30}, {90, 40}, {85, 40}};

    const std::vector<MachineText> m = machines();
    struct Case {
        const MachineText& machine;
        Vec3 head;
        const std::vector<Lean>& leans;
    };
    const Case cases[] = {{m[0], {0, 0, -1}, sweep}, {m[0], {0, -1, 0}, sweep}, {m[0], {0, -1, 0}, level},
                          {m[1], {0, 0, -1}, sweep}, {m[1], {0, 1, 0}, sweep}};
    std::vector<Vec3> tools;
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.machine.name) + " head " + std::to_string(k.head.y) + " " +
                     std::to_string(k.head.z) + ", " + std::to_string(k.leans.size()) + " moves");
        post(k.machine.kmv, operation(k.head, k.leans, tools));
        ASSERT_EQ(rc, 0) << output;
        std::vector<std::vector<double>> m11;
        for (const Record& r : records)
            if (r.code == 11)
                m11.push_back(numbers_of(r.data));
        ASSERT_GE(m11.size(), tools.size() - 1);
        size_t next = 0;
        for (size_t i = 0; i < m11.size(); ++i) {
            const std::vector<double>& v = m11[i];
            ASSERT_GE(v.size(), 5u);
            EXPECT_GE(v[3], k.machine.tilt_min - 1e-5) << i;
            EXPECT_LE(v[3], k.machine.tilt_max + 1e-5) << i;
            const Vec3 tool = tool_of_head(v[3], v[4], k.head);
            // The input move it stands for: the next one that it points along.
            while (next < tools.size() && angle_between(tool, tools[next]) > 0.01)
                ++next;
            ASSERT_LT(next, tools.size()) << "record " << i << " (" << v[3] << ", " << v[4] << ") points elsewhere";
            ++next;
        }
    }

    // The angle head facing the other way on the head-head machine needs tilts
    // of 100 to 130 on a head that stops at 110: refused, not written.
    post(m[1].kmv, operation({0, -1, 0}, sweep, tools));
    EXPECT_EQ(rc, 1) << output;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "part.nc"));
}
