// OPTIMIZE SHAFT machines without an aggregate head, end to end through
// a post run: the start angles of an operation (record 30001) and the angles of
// its drill points must point the tool along the operation's tool axis (or the
// hole's) with every axis within its travel, or the run is refused with the
// limit error. The tool is rebuilt here from the written angles with this
// file's own turns: the third head axis (THIRD2 HEAD, about Y) turns the tool
// first, then the tilt head about X, then the rotate table about Z.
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

struct Travel {
    double tilt_min, tilt_max, third_min, third_max;
};

std::string shaft_machine(const Travel& t)
{
    char buf[600];
    std::snprintf(buf, sizeof buf,
                  "TILTING HEAD\nAXIS 1 0 0 0\nPOINT 0 0 0\nLIMIT %g %g 0.001 0 0 0\n"
                  "ROTATE TABLE\nAXIS 0 0 1 0\nPOINT 0 0 0\nLIMIT -99999 99999 0.001 0 0 0\n"
                  "THIRD2 HEAD\nAXIS 0 1 0 0\nPOINT 0 0 0\nLIMIT %g %g 0.001 0 0 0\nOPTIMIZE SHAFT\n"
                  "OUTPUT\nANGLES 30001\n",
                  t.tilt_min, t.tilt_max, t.third_min, t.third_max);
    return buf;
}

const Travel WIDE{-110, 110, -180, 180};
const Travel NARROW{-5, 5, -10, 10};   // the tool leans at most about 15 degrees

// The tool at tilt a, rotate c and third h.
Vec3 tool_at(double a, double c, double h) { return turned(turned(turned(Z, Y, h), X, a), Z, c); }

// The rows x, y, z of a tool plane whose tool axis is t (TOP for a vertical one).
Mat3 plane_of(const Vec3& t) { return dot3(unit(t), Z) > 1 - 1e-12 ? rows(X, Y, Z) : frame_of(t); }

std::string plane_rows(const Vec3& t)
{
    const Mat3 f = plane_of(t);
    char buf[300];
    std::snprintf(buf, sizeof buf, "%.12g %.12g %.12g %.12g %.12g %.12g %.12g %.12g %.12g", f[0], f[1], f[2], f[3],
                  f[4], f[5], f[6], f[7], f[8]);
    return buf;
}

// A plane point carried into the world by the plane's rows.
Vec3 world_of(const Vec3& t, const Vec3& p) { return back(plane_of(t), p); }

std::string op_head(const Vec3& t, int type, int id)
{
    return "1011\n0 0 0 0 0 0 0 0 0 0\n1012\n0 0 0 0 0 0 0 0 0 0\n1013\n0 10 0 0 9 0 0 0 1 PLANE\n1014\n" +
           plane_rows(t) + "\n1016\n" + std::to_string(id) + " 1 " + std::to_string(type) +
           " 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n1001\n1 1 1 1 0 0 0 0 0 0 0 0 50 0 0 0 0 0\n";
}

// A milling operation of three moves in the plane of tool axis t.
std::string mill_nci(const Vec3& t)
{
    return "1050\n21 0 2024 1 2 3 4 5 s.nci\n" + op_head(t, 3, 3) +
           "0\n0 10 20 50 -2 0\n1\n0 10 20 -1.5 250 0\n1\n0 30 20 -1.5 250 0\n999\n1 0 3\n1003\n0 0\n";
}

struct Hole {
    Vec3 point, top;   // in the plane
};

// A drill operation in the plane of tool axis t.
std::string drill_nci(const Vec3& t, const std::vector<Hole>& holes)
{
    std::string s = "1050\n21 0 2024 1 2 3 4 5 s.nci\n" + op_head(t, 81, 7) + "0\n0 10 0 50 -2 0\n";
    char buf[300];
    for (const Hole& h : holes) {
        std::snprintf(buf, sizeof buf, "81\n0 %.9g %.9g %.9g 0 100 3 0 0 0 5 0 2 0 %.9g %.9g %.9g 0 0 0\n", h.point.x,
                      h.point.y, h.point.z, h.top.x, h.top.y, h.top.z);
        s += buf;
    }
    return s + "80\n\n999\n1 0 7\n1003\n0 0\n";
}

class ShaftPostTest : public EngineTest {
protected:
    std::string output;

    // Posts `nci` on the machine `kmv`; the records of KMV_OUT.NCI.
    std::vector<Record> post(const std::string& kmv, const std::string& nci, int want_rc)
    {
        write_file("s.kmv", kmv);
        write_file("s.pst", "# post\n");
        write_file("s.nci", nci);
        std::filesystem::remove(dir_ / "KMV_OUT.NCI");
        std::filesystem::remove(dir_ / "s.nc");
        const PostOutcome o = post_in_process(dir_ / "s.nci", dir_ / "s.pst", dir_ / "s.nc", dir_);
        output = o.said();
        EXPECT_EQ(o.status, want_rc) << output;
        return records_of(read_file("KMV_OUT.NCI"));
    }

    // The angles of a 30001 record point the tool along `want`, each within its travel.
    static void expect_points_along(const std::vector<double>& a, const Vec3& want, const Travel& t,
                                    const std::string& what)
    {
        ASSERT_GE(a.size(), 3u) << what;
        EXPECT_LT(angle_between(tool_at(a[0], a[1], a[2]), want), 0.01) << what;
        EXPECT_GE(a[0], t.tilt_min - 1e-3) << what;
        EXPECT_LE(a[0], t.tilt_max + 1e-3) << what;
        EXPECT_GE(a[2], t.third_min - 1e-3) << what;
        EXPECT_LE(a[2], t.third_max + 1e-3) << what;
    }

    // A limit error, no NC file, and none of these records written.
    void expect_refused(const std::vector<Record>& r, const std::vector<int>& codes)
    {
        EXPECT_NE(output.find("limit error"), std::string::npos) << output;
        EXPECT_FALSE(std::filesystem::exists(dir_ / "s.nc"));
        for (const int code : codes)
            EXPECT_TRUE(data_of(r, code).empty()) << "record " << code << " written";
    }
};

} // namespace

// The start angles of a milling operation: a vertical tool, tools leaning
// about Y either way (the third axis's own plane) and one leaning towards X and
// Y at once. The rule's measured angle put the tool along -X or beyond the third
// axis's travel on these. From the machine's home (all angles 0) a tool in the
// third axis's own plane is nearest reached by the third axis alone.
TEST_F(ShaftPostTest, OperationStartPointsTheToolAlongThePlane)
{
    const struct {
        const char* name;
        Vec3 tool;
        bool third_alone;
        double lean;   // about Y, where the third axis alone reaches the tool
    } cases[] = {
        {"vertical", Z, true, 0},
        {"leaning +20 about Y", turned(Z, Y, 20), true, 20},
        {"leaning -30 about Y", turned(Z, Y, -30), true, -30},
        {"leaning 35 towards 60 degrees", cone(35, 60), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Record> r = post(shaft_machine(WIDE), mill_nci(c.tool), 0);
        const std::vector<std::string> a = data_of(r, 30001);
        ASSERT_EQ(a.size(), 1u);
        const std::vector<double> v = numbers_of(a[0]);
        expect_points_along(v, c.tool, WIDE, a[0]);
        EXPECT_EQ(data_of(r, 1).size(), 2u);
        if (c.third_alone) {
            EXPECT_NEAR(v[0], 0, 1e-3) << a[0];
            EXPECT_NEAR(v[1], 0, 1e-3) << a[0];
            EXPECT_NEAR(v[2], c.lean, 1e-3) << a[0];
        }
    }
}

// Drill points: canned holes along the plane's tool axis, and holes whose own
// axis (point to top) leans off a TOP plane. Each hole's angles (the 30001
// record before it) rebuild the hole's axis, and its machine points are its
// world points turned back by the rotate table (the head turns about the tip).
TEST_F(ShaftPostTest, DrillPointsPointTheToolAlongTheHole)
{
    const double s20 = std::sin(20 * TEST_PI / 180), c20 = std::cos(20 * TEST_PI / 180);
    const struct {
        const char* name;
        Vec3 tool;
        std::vector<Hole> holes;
    } cases[] = {
        {"plane leaning +20 about Y", turned(Z, Y, 20), {{{10, 0, -10}, {10, 0, 0}}, {{20, 0, -10}, {20, 0, 0}}}},
        {"plane leaning 35 towards 60 degrees", cone(35, 60), {{{5, 5, -8}, {5, 5, 0}}}},
        {"holes leaning off TOP", Z, {{{10, 0, -10}, {10 + 10 * s20, 0, -10 + 10 * c20}}, {{0, 10, -10}, {-5, 10, -5}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Record> r = post(shaft_machine(WIDE), drill_nci(c.tool, c.holes), 0);
        std::vector<double> angles;
        size_t hole = 0;
        for (const Record& x : r) {
            if (x.code == 30001) {
                angles = numbers_of(x.data);
                continue;
            }
            if (x.code != 81)
                continue;
            ASSERT_LT(hole, c.holes.size());
            const Vec3 wp = world_of(c.tool, c.holes[hole].point), wt = world_of(c.tool, c.holes[hole].top);
            const Vec3 axis{wt.x - wp.x, wt.y - wp.y, wt.z - wp.z};
            expect_points_along(angles, axis, WIDE, x.data);
            const std::vector<double> v = numbers_of(x.data);
            ASSERT_GE(v.size(), 17u) << x.data;
            const Vec3 mp = turned(wp, Z, -angles[1]), mt = turned(wt, Z, -angles[1]);
            EXPECT_LT(dist3({v[1], v[2], v[3]}, mp), 1e-3) << x.data;
            EXPECT_LT(dist3({v[14], v[15], v[16]}, mt), 1e-3) << x.data;
            ++hole;
        }
        EXPECT_EQ(hole, c.holes.size());
    }
}

// No third angle within the travel reaches the tool: the operation start is
// refused with the limit error, no NC file, nothing of the operation written; a
// drill point likewise, the hole not written (the start on its TOP plane, which
// the machine reaches, may be).
TEST_F(ShaftPostTest, UnreachableToolIsRefused)
{
    const double s60 = std::sin(60 * TEST_PI / 180), c60 = std::cos(60 * TEST_PI / 180);
    {
        SCOPED_TRACE("operation start");
        expect_refused(post(shaft_machine(NARROW), mill_nci(turned(Z, Y, 60)), 1), {30001, 0, 1});
    }
    {
        SCOPED_TRACE("drill point");
        const std::vector<Record> r =
            post(shaft_machine(NARROW), drill_nci(Z, {{{10, 0, -10}, {10 + 10 * s60, 0, -10 + 10 * c60}}}), 1);
        expect_refused(r, {81, 100, 11});
        for (const std::string& a : data_of(r, 30001))
            expect_points_along(numbers_of(a), Z, NARROW, a);
    }
    // Within reach on the same machine, both post.
    const std::vector<Record> r = post(shaft_machine(NARROW), mill_nci(turned(Z, Y, 8)), 0);
    ASSERT_EQ(data_of(r, 30001).size(), 1u);
    expect_points_along(numbers_of(data_of(r, 30001)[0]), turned(Z, Y, 8), NARROW, data_of(r, 30001)[0]);
}

namespace {

// A SHAFT head-head with an aggregate head; its third head axis turns about `third`.
std::string aggregate_machine(const char* third)
{
    return std::string("TILTING HEAD\nAXIS 1 0 0 0\nPOINT 0 0 150\nLIMIT -110 110 0.001 0 0 0\n"
                       "ROTATE HEAD\nAXIS 0 0 1 0\nPOINT 0 0 150\nLIMIT -99999 99999 0.001 0 0 0\n"
                       "THIRD2 HEAD\nAXIS ") +
           third + " 0\nPOINT 0 0 0\nLIMIT -180 180 0.001 0 0 0\nOPTIMIZE SHAFT\nTOOL_AT_ZERO_AGGR\nOUTPUT\nANGLES 30001\n";
}

// A milling operation on the tool plane `plane` (rows) with the aggregate head
// whose vector (from its tool back to the head, in the head's frame) is `head`.
std::string aggregate_nci(const Mat3& plane, const Vec3& head)
{
    char buf[300];
    std::snprintf(buf, sizeof buf, "%.12g %.12g %.12g %.12g %.12g %.12g %.12g %.12g %.12g\n", plane[0], plane[1],
                  plane[2], plane[3], plane[4], plane[5], plane[6], plane[7], plane[8]);
    std::string s = "1050\n21 0 2024 1 2 3 4 5 s.nci\n1011\n0 0 0 0 0 0 0 0 0 0\n1012\n0 0 0 0 0 0 0 0 0 0\n"
                    "1013\n0 10 0 0 9 0 0 0 1 OP\n1014\n" + std::string(buf) +
                    "1016\n3 1 3 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n1028\n";
    std::snprintf(buf, sizeof buf, "1 0 0 0 1 %g %g %g 0 0 0 0\n", head.x, head.y, head.z);
    return s + buf +
           "1001\n1 5 5 5 0 0 0 0 0 0 10 20 50 0 0 0 0 0\n0\n0 10 20 50 -2 0\n1\n0 10 20 -1.5 250 0\n"
           "1\n0 30 20 -1.5 250 0\n999\n1 0 3\n1003\n0 0\n";
}

// The head's tool at tilt a (about X), rotate c (about Z) and third h (about
// `third`, turning the head first): the head frame is the base frame so turned.
Vec3 head_tool(double a, double c, double h, const Vec3& third, const Vec3& head)
{
    auto frame = [&](const Vec3& v) { return turned(turned(turned(v, third, h), X, a), Z, c); };
    const Vec3 zs = frame(Z), xs = frame(X), ys = cross3(zs, xs);
    return {-(head.x * xs.x + head.y * ys.x + head.z * zs.x), -(head.x * xs.y + head.y * ys.y + head.z * zs.y),
            -(head.x * xs.z + head.y * ys.z + head.z * zs.z)};
}

} // namespace

// With an aggregate head the start angles turn the head so that the tool it
// carries (straight down the spindle, or an angle head's across it) points
// along the plane's tool axis, the third within its travel. The rule's start
// held the third a turn beyond its travel (270), or the head turned the wrong
// way about its spindle, or the tilt stopped at its limit. Where the rule's own
// pose is right but for that turn (third about X, top, straight head: 90 0 270),
// the same pose stands with the turn taken off, not another found by a search.
TEST_F(ShaftPostTest, AggregateHeadStartCarriesTheHeadsTool)
{
    const double c30 = std::cos(30 * TEST_PI / 180), s30 = 0.5;
    const Mat3 top = rows(X, Y, Z), tilted = rows(X, Vec3{0, c30, s30}, Vec3{0, -s30, c30});
    const struct {
        const char* third_text;
        Vec3 third;
    } thirds[] = {{"1 0 0", X}, {"0 1 0", Y}};
    const struct {
        const char* what;
        Mat3 plane;
        Vec3 head;
        std::vector<double> rule_about_x;   // the rule's pose kept, third about X (empty: not checked)
    } cases[] = {
        {"top, straight head", top, {0, 0, -1}, {90, 0, -90}},
        {"top, angle head", top, {0, -1, 0}, {}},
        {"tilted, straight head", tilted, {0, 0, -1}, {}},
        {"tilted, angle head", tilted, {0, -1, 0}, {}},
    };
    for (const auto& t : thirds)
        for (const auto& k : cases) {
            SCOPED_TRACE(std::string("third about ") + t.third_text + ", " + k.what);
            const std::vector<Record> r = post(aggregate_machine(t.third_text), aggregate_nci(k.plane, k.head), 0);
            const std::vector<std::string> a = data_of(r, 30001);
            ASSERT_EQ(a.size(), 1u);
            const std::vector<double> v = numbers_of(a[0]);
            ASSERT_GE(v.size(), 3u);
            EXPECT_LT(angle_between(head_tool(v[0], v[1], v[2], t.third, k.head), row(k.plane, 2)), 0.01) << a[0];
            EXPECT_GE(v[0], -110 - 1e-3) << a[0];
            EXPECT_LE(v[0], 110 + 1e-3) << a[0];
            EXPECT_GE(v[2], -180 - 1e-3) << a[0];
            EXPECT_LE(v[2], 180 + 1e-3) << a[0];
            if (t.third.x == 1 && !k.rule_about_x.empty()) {
                EXPECT_EQ(std::vector<double>(v.begin(), v.begin() + 3), k.rule_about_x) << a[0];
            }
        }
}
