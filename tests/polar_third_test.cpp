// Polar operations on machines with a third rotary axis, through a post run: a
// tilt head over a rotate table (the polar C axis) with a third axis of each
// kind off the origin. Every written position, carried back to the part by the
// test's own chain of turns (machine_model.h) at the written angles, lies on the
// programmed contour or at the programmed hole; the angles point the tool along
// the plane's tool axis; the third axis holds one angle within its travel for
// the operation, and neither it nor the tilt turns with the tool in the part.
// A third axis that cannot lay the tool along the C axis refuses the operation
// with the limit error.
#include "machine_model.h"
#include "post_support.h"
#include "run_support.h"
#include "simul_support.h"
#include "test_support.h"

#include <cmath>
#include <functional>
#include <numbers>
#include <string>

namespace {

using model::ChainMachine;
using model::ThirdKind;

constexpr double PI = std::numbers::pi;
const Vec3 X{1, 0, 0}, Y{0, 1, 0}, Z{0, 0, 1};
// The rotate table's line runs through the part origin (the polar centre); the
// tilt head and the third axis sit off it.
const Vec3 P0{3, -7, 45}, P2{-4, 9, 16};

struct Third {
    const char* name;
    const char* header;
    ThirdKind kind;
    Vec3 dir;
    double lo, hi;
    bool refused;   // no angle of the travel lays the tool along the C axis
};

const Third thirds[] = {
    // About the C axis's own direction: any angle keeps the tool along C, and
    // the travel keeps it off 0.
    {"table third along C", "THIRD TABLE", ThirdKind::table, Z, 10, 90, false},
    {"second table form along C", "THIRD2 TABLE", ThirdKind::table2, Z, 10, 90, false},
    {"head third along C", "THIRD HEAD", ThirdKind::head, Z, 10, 90, false},
    // Across C: only the third at 0 keeps the part's C axis along the tool.
    {"table third across C, 0 in travel", "THIRD TABLE", ThirdKind::table, Y, -90, 90, false},
    {"table third across C, 0 out of travel", "THIRD TABLE", ThirdKind::table, Y, 10, 90, true},
    {"second head third across C, 0 out of travel", "THIRD2 HEAD", ThirdKind::head2, Y, 10, 90, true},
};

std::string vec_text(const Vec3& v) { return fmt::format("{} {} {}", v.x, v.y, v.z); }

std::string machine_text(const Third& t)
{
    return "TILTING HEAD\nAXIS 1 0 0 0\nPOINT " + vec_text(P0) + "\nLIMIT -110 110 0.001 0 0 0\n" +
           "ROTATE TABLE\nAXIS 0 0 1 0\nPOINT 0 0 0\nLIMIT -99999 99999 0.001 0 0 0\nPOLAR 1 0 0 0\n" + t.header +
           "\nAXIS " + vec_text(t.dir) + " 0\nPOINT " + vec_text(P2) + "\n" +
           fmt::format("LIMIT {} {} 0.001 0 0 0\n", t.lo, t.hi) + "OUTPUT\nANGLES 30001\n";
}

ChainMachine chain_of(const Third& t)
{
    ChainMachine c;
    c.m.tilt = AxisDef{true, true, X, P0};
    c.m.rotate = AxisDef{true, false, Z, Vec3{}};
    c.third = t.kind;
    c.third_dir = t.dir;
    c.third_point = P2;
    return c;
}

// One operation on the top plane; type: toolpath type, field 17 of 1001: 11 (C axis).
// `before`: operations ahead of it.
std::string operation(int type, const std::string& body, const std::string& before = "")
{
    return "1050\n21 0 2024 1 2 3 4 5 c.nci\n" + before +
           "1011\n0 0 0 0 0 0 0 0 0 0\n1012\n0 0 0 0 0 0 0 0 0 0\n"
           "1013\n0 10 0 0 9 0 0 0 1 TOP\n1014\n1 0 0 0 1 0 0 0 1\n1016\n1 1 " +
           std::to_string(type) + " 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
                                  "1001\n1 2 1 1 0 0 0 0 0 0 0 0 50 0 0 0 11 0\n" +
           body + "999\n2 0 1\n1003\n0 0\n";
}

// A 3+2 operation on a plane leaning 30 degrees about Y, which the machine
// reaches with its third axis (the operation a polar one follows).
const std::string leaning_operation =
    "1011\n0 0 0 0 0 0 0 0 0 0\n1012\n0 0 0 0 0 0 0 0 0 0\n1013\n0 10 0 0 9 0 0 0 1 PLANE\n"
    "1014\n0.866025403784 0 -0.5 0 1 0 0.5 0 0.866025403784\n1016\n1 1 3 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
    "1001\n1 1 1 1 0 0 0 0 0 0 0 0 50 0 0 0 0 0\n0\n0 10 20 50 -2 0\n1\n0 10 20 -1.5 250 0\n"
    "1\n0 10 20 50 250 0\n999\n1 0 1\n";

// Plane distance of (x, y) from the polyline through `path`.
double path_distance(const std::vector<Vec3>& path, double x, double y)
{
    double best = 1e300;
    for (size_t i = 1; i < path.size(); ++i) {
        const Vec3& a = path[i - 1];
        const Vec3& b = path[i];
        const double dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
        const double t = std::clamp(l2 > 0 ? ((x - a.x) * dx + (y - a.y) * dy) / l2 : 0.0, 0.0, 1.0);
        best = std::min(best, std::hypot(x - (a.x + t * dx), y - (a.y + t * dy)));
    }
    return best;
}

std::string text_of(const Vec3& v) { return fmt::format("({:.6g}, {:.6g}, {:.6g})", v.x, v.y, v.z); }

// The two holes of the drill operations below, 8 deep, and their tops at 25.
const Vec3 hole_points[] = {{10, 5, -8}, {-20, 5, -8}};
const Vec3 top_points[] = {{10, 5, 25}, {-20, 5, 25}};

class PolarThirdTest : public EngineTest {
protected:
    // A post run as `kmv post c.nci c.pst c.nc --chord-dev 0.01` makes it.
    PostOutcome post(const std::string& kmv, const std::string& nci)
    {
        write_file("c.pst", "# post\n");
        write_file("c.kmv", kmv);
        write_file("c.nci", nci);
        std::filesystem::remove(dir_ / "c.nc");
        return post_in_process(dir_ / "c.nci", dir_ / "c.pst", dir_ / "c.nc", dir_,
                               [](host::DefaultHost& h) { h.set(L"chord_dev", L"0.01"); });
    }

    void expect_refused(const PostOutcome& o)
    {
        EXPECT_EQ(o.status, 1) << o.said();
        EXPECT_TRUE(o.says("limit error")) << o.said();
        EXPECT_FALSE(std::filesystem::exists(dir_ / "c.nc"));
    }

    // Walks the written holes of the two-hole operations below: each angle
    // record lays the tool along the part's Z (`on_angles` sees it, with whether
    // a move came before it); each rapid, hole and top point, carried back
    // through `c` at the angles of the angle record before it, stands over a
    // hole at the clearance (over hole i for the i-th rapid when `rapids_in_order`)
    // or is the programmed hole and top (`on_hole` sees each hole's code and
    // number). Counts the rapids and holes into `rapids` and `holes`.
    void walk_holes(const ChainMachine& c, bool rapids_in_order,
                    const std::function<void(const std::vector<double>&, bool)>& on_angles,
                    const std::function<void(int, int)>& on_hole, int& rapids, int& holes)
    {
        rapids = holes = 0;
        std::vector<double> angles;
        bool moves_started = false;
        for (const Record& r : records_of(read_file("c.nc"))) {
            const auto v = numbers_of(r.data);
            if (r.code == 30001) {
                ASSERT_GE(v.size(), 3u);
                on_angles(v, moves_started && !angles.empty());
                angles = v;
                EXPECT_LT(angle_between(model::chain_tool_in_part(c, v[0], v[1], v[2]), Z), 0.01)
                    << "angles " << r.data;
                continue;
            }
            if (r.code != 0 && r.code != 81 && r.code != 100)
                continue;
            ASSERT_GE(angles.size(), 3u) << "a move before any angle record";
            moves_started = true;
            auto back = [&](double x, double y, double z) {
                return model::chain_part_point(c, Vec3{x, y, z}, angles[0], angles[1], angles[2]);
            };
            if (r.code == 0) {
                ASSERT_GE(v.size(), 4u);
                const Vec3 p = back(v[1], v[2], v[3]);
                int at = std::fabs(p.x - 10) < std::fabs(p.x + 20) ? 0 : 1;
                if (rapids_in_order) {
                    ASSERT_LT(rapids, 2);
                    at = rapids;
                }
                EXPECT_LT(distance_vec3(p, Vec3{hole_points[at].x, hole_points[at].y, 50}), 2e-3)
                    << "rapid " << rapids << " " << text_of(p);
                ++rapids;
            } else {
                on_hole(r.code, holes);
                const size_t top_at = r.code == 81 ? 14 : 8;
                ASSERT_GE(v.size(), top_at + 3) << r.data;
                ASSERT_LT(holes, 2);
                const Vec3 h = back(v[1], v[2], v[3]), top = back(v[top_at], v[top_at + 1], v[top_at + 2]);
                EXPECT_LT(distance_vec3(h, hole_points[holes]), 2e-3) << "hole " << holes << " " << text_of(h);
                EXPECT_LT(distance_vec3(top, top_points[holes]), 2e-3) << "top " << holes << " " << text_of(top);
                ++holes;
            }
        }
    }
};

} // namespace

// A contour of lines and a half circle about an off-centre point, cut at depth
// -1 from a clearance of 50.
TEST_F(PolarThirdTest, ContourPositionsCarriedBackLieOnTheContour)
{
    const std::string moves = "0\n0 10 0 50 -2 0\n1\n0 10 0 -1 200 0\n1\n0 10 10 -1 500 0\n1\n0 -10 10 -1 500 0\n"
                              "3\n0 0 -10 -10 -10 0 -1 500 0 0\n1\n0 10 -10 -1 500 0\n1\n0 10 -10 50 200 0\n";
    std::vector<Vec3> contour{{10, 0, 0}, {10, 10, 0}, {-10, 10, 0}};
    for (int i = 1; i <= 360; ++i) {
        const double a = PI / 2 + i * PI / 360;   // counter-clockwise through (-20, 0)
        contour.push_back(Vec3{-10 + 10 * std::cos(a), 10 * std::sin(a), 0});
    }
    contour.push_back(Vec3{10, -10, 0});
    for (const Third& t : thirds)
    for (bool after_leaning : {false, true}) {
        SCOPED_TRACE(fmt::format("{}{}", t.name, after_leaning ? ", after a leaning operation" : ""));
        const PostOutcome o = post(machine_text(t), operation(3, moves, after_leaning ? leaning_operation : ""));
        if (t.refused) {
            expect_refused(o);
            continue;
        }
        ASSERT_EQ(o.status, 0) << o.said();
        const ChainMachine c = chain_of(t);
        const auto records = records_of(read_file("c.nc"));
        const auto header = data_of(records, 30001);
        ASSERT_FALSE(header.empty());
        const double third = numbers_of(header.back()).at(2);
        EXPECT_GE(third, t.lo - 1e-6);
        EXPECT_LE(third, t.hi + 1e-6);
        std::vector<std::vector<double>> points;
        for (const std::string& d : data_of(records, 11)) {
            // The polar operation's records; the leaning operation goes out in records 0 and 1.
            points.push_back(numbers_of(d));
            ASSERT_EQ(points.back().size(), 12u) << d;
        }
        ASSERT_GT(points.size(), 20u);
        int cutting = 0;
        double prev_z = 0;
        for (size_t i = 0; i < points.size(); ++i) {
            const auto& v = points[i];
            const double T = v[3], R = v[4], H = v[5];
            SCOPED_TRACE(fmt::format("record 11 #{}: T {} R {} H {}", i, T, R, H));
            // One third angle for the operation, the header's.
            EXPECT_NEAR(H, third, 1e-6);
            EXPECT_LT(angle_between(model::chain_tool_in_part(c, T, R, H), Z), 0.01);
            const Vec3 p = model::chain_part_point(c, Vec3{v[0], v[1], v[2]}, T, R, H);
            EXPECT_LE(path_distance(contour, p.x, p.y), 0.01 + 2e-3) << text_of(p);
            EXPECT_GE(p.z, -1 - 2e-3) << text_of(p);
            cutting += std::fabs(p.z + 1) < 2e-3;
            // The linear axis across the polar direction stands still: the C
            // axis alone carries the contour round.
            EXPECT_NEAR(v[1], points[0][1], 2e-3);
            if (i > 0 && (p.z < 0 || prev_z < 0)) {
                // With the tool in the part only C turns.
                EXPECT_NEAR(T, points[i - 1][3], 1e-6);
                EXPECT_NEAR(H, points[i - 1][5], 1e-6);
            }
            prev_z = p.z;
        }
        EXPECT_GT(cutting, 20);
    }
}

// Two polar drill holes: each rapid, hole and top point, carried back at the
// angles of the angle record before it, is the programmed point.
TEST_F(PolarThirdTest, DrillPointsCarriedBackAreTheHoles)
{
    const std::string body = "0\n0 10 5 50 -2 0\n82\n0.5 0 0 0 0 0 0 0 0 1\n"
                             "81\n0 10 5 -8 0.25 250 0 0 0 0 25 5 0 0 10 5 25 0 0 0\n"
                             "0\n0 -20 5 50 -2 0\n81\n0 -20 5 -8 0.25 250 0 0 0 0 25 5 0 0 -20 5 25 0 0 0\n80\n\n";
    for (const Third& t : thirds) {
        SCOPED_TRACE(t.name);
        const PostOutcome o = post(machine_text(t), operation(81, body));
        if (t.refused) {
            expect_refused(o);
            continue;
        }
        ASSERT_EQ(o.status, 0) << o.said();
        int rapid = 0, hole = 0;
        double held = 0;
        walk_holes(
            chain_of(t), true,
            [&](const std::vector<double>& v, bool between_holes) {
                // The third axis holds its angle between the holes.
                if (between_holes) {
                    EXPECT_NEAR(v[2], held, 1e-6);
                }
                held = v[2];
                EXPECT_GE(v[2], t.lo - 1e-6);
                EXPECT_LE(v[2], t.hi + 1e-6);
            },
            [](int code, int) { EXPECT_EQ(code, 81); }, rapid, hole);
        EXPECT_EQ(rapid, 2);
        EXPECT_EQ(hole, 2);
    }
}

// Polar drill holes where the third axis is not searched for the polar
// condition: an indexed third (its angle the cheapest index position) and one
// pinned at a misc value. Where the chosen third leaves the C axis, as the part
// sees it, off the tool, turning C would carry the tool off the hole axis: the
// operation is refused with the limit error, by a hole of record 81 or one of
// record 100 alike. Where it lays the tool along C,
// the holes go out and, carried back at the written angles, are the programmed
// ones.
TEST_F(PolarThirdTest, DrillWithIndexedOrMiscThird)
{
    struct Case {
        const char* name;
        std::string section;   // the third axis's lines after its AXIS and POINT
        std::string misc_ints;
        bool refused;
    };
    const std::string zeros = "0 0 0 0 0 0 0 0 0 0";
    const Case cases[] = {
        // Index positions 10, 50, 90: none keeps C along the tool.
        {"indexed, 0 not an index position", "LIMIT 10 90 40 0 0 0\n", zeros, true},
        // Index positions -90 .. 90 by 45: the tool stays along C at 0.
        {"indexed, 0 an index position", "LIMIT -90 90 45 0 0 0\n", zeros, false},
        {"misc value 20", "LIMITMI 1 0 0\n", "20 0 0 0 0 0 0 0 0 0", true},
        {"misc value 0", "LIMITMI 1 0 0\n", zeros, false},
    };
    // Holes at (10, 5) and (-20, 5), 8 deep, their top at 25.
    const std::string rapid1 = "0\n0 10 5 50 -2 0\n", rapid2 = "0\n0 -20 5 50 -2 0\n";
    const std::string g81a = "81\n0 10 5 -8 0.25 250 0 0 0 0 25 5 0 0 10 5 25 0 0 0\n";
    const std::string g81b = "81\n0 -20 5 -8 0.25 250 0 0 0 0 25 5 0 0 -20 5 25 0 0 0\n";
    const std::string g100a = "100\n0 10 5 -8 25 5 0 250 10 5 25 0 0 0 1 0 0 0 1 0 0 0 1\n";
    const std::string g100b = "100\n0 -20 5 -8 25 5 0 250 -20 5 25 0 0 0 1 0 0 0 1 0 0 0 1\n";
    const std::string cycle = "82\n0.5 0 0 0 0 0 0 0 0 1\n";
    // Each kind of record alone too: each must refuse on its own.
    struct Body {
        const char* name;
        std::string text;
        int rapids, holes, hole_code;
    };
    const Body bodies[] = {
        {"rapids and record 81", rapid1 + cycle + g81a + rapid2 + g81b + "80\n\n", 2, 2, 81},
        {"record 81 alone", cycle + g81a + g81b + "80\n\n", 0, 2, 81},
        {"record 100 alone", cycle + g100a + g100b + "80\n\n", 0, 2, 100},
    };
    const Third across{"table third across C", "THIRD TABLE", ThirdKind::table, Y, -90, 90, false};
    for (const Case& k : cases)
    for (const Body& body : bodies) {
        SCOPED_TRACE(fmt::format("{}, {}", k.name, body.name));
        const std::string kmv = "TILTING HEAD\nAXIS 1 0 0 0\nPOINT " + vec_text(P0) +
                                "\nLIMIT -110 110 0.001 0 0 0\nROTATE TABLE\nAXIS 0 0 1 0\nPOINT 0 0 0\n"
                                "LIMIT -99999 99999 0.001 0 0 0\nPOLAR 1 0 0 0\nTHIRD TABLE\nAXIS 0 1 0 0\nPOINT " +
                                vec_text(P2) + "\n" + k.section + "OUTPUT\nANGLES 30001\n";
        std::string nci = operation(81, body.text);
        const std::string plain_ints = "1012\n" + zeros + "\n";
        nci.replace(nci.find(plain_ints), plain_ints.size(), "1012\n" + k.misc_ints + "\n");
        const PostOutcome o = post(kmv, nci);
        if (k.refused) {
            expect_refused(o);
            continue;
        }
        ASSERT_EQ(o.status, 0) << o.said();
        int rapid = 0, hole = 0;
        walk_holes(
            chain_of(across), false, [](const std::vector<double>& v, bool) { EXPECT_NEAR(v[2], 0, 1e-6); },
            [&](int code, int) { EXPECT_EQ(code, body.hole_code); }, rapid, hole);
        EXPECT_GE(rapid, body.rapids);
        EXPECT_EQ(hole, body.holes);
    }
}

// The same machines under OPTIMIZE SHAFT: SHAFT picks its third angle on its
// own terms, but polar holes must come out with the tool along the part's Z at
// the programmed points, or be refused where no third of the travel allows it.
TEST_F(PolarThirdTest, ShaftDrillKeepsToolAlongZOrRefuses)
{
    struct Travel {
        const char* name;
        Vec3 dir;
        double lo, hi;
        bool converted;   // a third of the travel keeps C along the tool: the holes must go out
    };
    const Travel travels[] = {{"across C, 0 in travel", Y, -90, 90, true},
                              {"across C, 0 out of travel", Y, 10, 90, false},
                              {"along C", Z, 10, 90, true}};
    const std::string cycle = "82\n0.5 0 0 0 0 0 0 0 0 1\n";
    const std::string rapid1 = "0\n0 10 5 50 -2 0\n", rapid2 = "0\n0 -20 5 50 -2 0\n";
    const std::string g81a = "81\n0 10 5 -8 0.25 250 0 0 0 0 25 5 0 0 10 5 25 0 0 0\n";
    const std::string g81b = "81\n0 -20 5 -8 0.25 250 0 0 0 0 25 5 0 0 -20 5 25 0 0 0\n";
    const std::string g100a = "100\n0 10 5 -8 25 5 0 250 10 5 25 0 0 0 1 0 0 0 1 0 0 0 1\n";
    const std::string g100b = "100\n0 -20 5 -8 25 5 0 250 -20 5 25 0 0 0 1 0 0 0 1 0 0 0 1\n";
    struct Body {
        const char* name;
        std::string text;
        int hole_code;
    };
    const Body bodies[] = {
        {"rapids and record 81", rapid1 + cycle + g81a + rapid2 + g81b + "80\n\n", 81},
        {"record 100 alone", cycle + g100a + g100b + "80\n\n", 100},
    };
    for (const Travel& t : travels)
    for (const Body& body : bodies) {
        SCOPED_TRACE(fmt::format("{}, {}", t.name, body.name));
        const Third across{t.name, "THIRD TABLE", ThirdKind::table, t.dir, t.lo, t.hi, false};
        std::string kmv = machine_text(across);
        kmv.insert(kmv.find("OUTPUT"), "OPTIMIZE SHAFT\n");
        const PostOutcome o = post(kmv, operation(81, body.text));
        if (!t.converted) {
            expect_refused(o);
            continue;
        }
        ASSERT_EQ(o.status, 0) << o.said();
        ASSERT_TRUE(std::filesystem::exists(dir_ / "c.nc")) << o.said();
        int rapid = 0, hole = 0;
        walk_holes(
            chain_of(across), false,
            [&](const std::vector<double>& v, bool) {
                EXPECT_GE(v[2], t.lo - 1e-6);
                EXPECT_LE(v[2], t.hi + 1e-6);
            },
            [&](int code, int n) {
                // A hole whose third or tilt moves goes out with its own header,
                // as record 81 (the first one where the third leaves 0); between
                // the holes only C turns, so the second keeps its record.
                if (n > 0 || t.lo <= 0) {
                    EXPECT_EQ(code, body.hole_code);
                }
            },
            rapid, hole);
        EXPECT_EQ(hole, 2);
    }
}

// A polar contour under OPTIMIZE SHAFT: every position, carried back at the
// angles written before it, lies on the contour with the tool along the part's
// Z, or the operation is refused.
TEST_F(PolarThirdTest, ShaftContourKeepsToolAlongZOrRefuses)
{
    const std::string moves = "0\n0 10 0 50 -2 0\n1\n0 10 0 -1 200 0\n1\n0 10 10 -1 500 0\n1\n0 -10 10 -1 500 0\n"
                              "3\n0 0 -10 -10 -10 0 -1 500 0 0\n1\n0 10 -10 -1 500 0\n1\n0 10 -10 50 200 0\n";
    std::vector<Vec3> contour{{10, 0, 0}, {10, 10, 0}, {-10, 10, 0}};
    for (int i = 1; i <= 360; ++i) {
        const double a = PI / 2 + i * PI / 360;
        contour.push_back(Vec3{-10 + 10 * std::cos(a), 10 * std::sin(a), 0});
    }
    contour.push_back(Vec3{10, -10, 0});
    for (double lo : {-90.0, 10.0}) {
        SCOPED_TRACE(fmt::format("third across C from {} to 90", lo));
        const Third across{"table third across C", "THIRD TABLE", ThirdKind::table, Y, lo, 90, false};
        std::string kmv = machine_text(across);
        kmv.insert(kmv.find("OUTPUT"), "OPTIMIZE SHAFT\n");
        const PostOutcome o = post(kmv, operation(3, moves));
        // Only the third at 0 keeps C along the tool.
        if (lo > 0) {
            expect_refused(o);
            continue;
        }
        ASSERT_EQ(o.status, 0) << o.said();
        const ChainMachine c = chain_of(across);
        std::vector<double> angles;
        int moved = 0;
        for (const Record& r : records_of(read_file("c.nc"))) {
            const auto v = numbers_of(r.data);
            if (r.code == 30001) {
                ASSERT_GE(v.size(), 3u);
                angles = v;
                continue;
            }
            if (r.code != 0 && r.code != 1 && r.code != 11)
                continue;
            ASSERT_GE(v.size(), 4u) << r.data;
            double T = 0, R = 0, H = 0;
            if (r.code == 11) {
                ASSERT_EQ(v.size(), 12u) << r.data;
                T = v[3], R = v[4], H = v[5];
            } else {
                ASSERT_GE(angles.size(), 3u) << "a move before any angle record";
                T = angles[0], R = angles[1], H = angles[2];
            }
            EXPECT_GE(H, lo - 1e-6) << r.data;
            EXPECT_LE(H, 90 + 1e-6) << r.data;
            EXPECT_LT(angle_between(model::chain_tool_in_part(c, T, R, H), Z), 0.01) << r.data;
            const Vec3 p = model::chain_part_point(c, Vec3{v[0 + (r.code != 11)], v[1 + (r.code != 11)],
                                                           v[2 + (r.code != 11)]}, T, R, H);
            EXPECT_LE(path_distance(contour, p.x, p.y), 0.01 + 2e-3) << text_of(p);
            EXPECT_GE(p.z, -1 - 2e-3) << text_of(p);
            ++moved;
        }
        EXPECT_GT(moved, 2);
    }
}
