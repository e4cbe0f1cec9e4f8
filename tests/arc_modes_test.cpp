// Arcs written outside the ordinary arc writer: every written record, read back
// and drawn as a post draws it, stays within the chord deviation (or one output
// unit) of the path the input programs.
#include "engine/kmv_polar.h"
#include "geometry_support.h"
#include "machine_model.h"
#include "run_support.h"
#include "simul_support.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr double PI = 3.14159265358979323846;

// The path a post draws from written records 0-3 (arcs in the XY plane of the
// output, the depth rising evenly along the sweep), sampled every degree or
// so: each sample carried by `to_part` and measured against the polyline
// `path`. Returns the widest distance; arcs counts the arc records.
template <class ToPart>
double widest_gap(const std::vector<NciRecord>& r, const std::vector<Vec3>& path, ToPart to_part, int& arcs)
{
    double widest = 0;
    bool have = false;
    Vec3 at;
    arcs = 0;
    auto measure = [&](const Vec3& q) { widest = std::max(widest, off_path(to_part(q), path)); };
    for (const NciRecord& x : r) {
        if (x.code == 0 || x.code == 1) {
            const Vec3 e = x.point();
            if (have)
                for (int i = 1; i <= 20; ++i) {
                    const double f = i / 20.0;
                    measure({at.x + f * (e.x - at.x), at.y + f * (e.y - at.y), at.z + f * (e.z - at.z)});
                }
            at = e;
            have = true;
        } else if (x.code == 2 || x.code == 3) {
            ++arcs;
            EXPECT_TRUE(have) << "an arc with no start";
            EXPECT_EQ(x.v.at(0), 0) << x.data;   // the XY plane of the output
            const Vec3 e{x.v.at(2), x.v.at(3), x.v.at(6)};
            const double cx = x.v.at(4), cy = x.v.at(5);
            const double a0 = std::atan2(at.y - cy, at.x - cx), a1 = std::atan2(e.y - cy, e.x - cx);
            const double r0 = std::hypot(at.x - cx, at.y - cy), r1 = std::hypot(e.x - cx, e.y - cy);
            const bool ccw = x.code == 3;
            double sweep = ccw ? a1 - a0 : a0 - a1;
            while (sweep < 0)
                sweep += 2 * PI;
            while (sweep >= 2 * PI)
                sweep -= 2 * PI;
            if (x.v.at(9) == 1 && sweep < 1e-6)
                sweep = 2 * PI;
            const int n = std::max(8, static_cast<int>(std::ceil(sweep * 180 / PI)));
            for (int i = 0; i <= n; ++i) {
                const double f = static_cast<double>(i) / n;
                const double a = ccw ? a0 + f * sweep : a0 - f * sweep, rr = r0 + f * (r1 - r0);
                measure({cx + rr * std::cos(a), cy + rr * std::sin(a), at.z + f * (e.z - at.z)});
            }
            at = e;
        }
    }
    return widest;
}

class ArcModesTest : public SimulTest {
protected:
    int cls = 0;

    void SetUp() override
    {
        SimulTest::SetUp();
        cls = machine(bc_table_table());
    }
};

// A circle contour (CIRCLE5TO3AXIS, operation 113) whose depth does not rise
// evenly along the circle: a ramp down over part of a turn, then level. The
// contour's arcs take the radius and the turn of the moves they replace, and
// their depth has to follow too: each written arc, drawn as a helix from its
// start depth to its end depth, stays within the chord deviation of the input
// moves. An even helix (and a level circle) keeps its arcs.
TEST_F(ArcModesTest, CircleContourArcsFollowTheDepth)
{
    struct Case {
        const char* name;
        int steps;          // points a degree apart round the circle: chords within the deviation
        int ramp;           // points over which the depth falls from -1 to -3
        bool keeps_arcs;    // every depth lies on the written helix
    };
    const Case cases[] = {{"level circle", 360, 0, true},
                          {"even helix over two turns", 720, 720, true},
                          {"ramp over half a turn, then level", 450, 180, false},
                          {"ramp over a turn and a half, then level", 900, 540, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        host_.settings.metric = true;
        setups[g.index].trans_flags |= 0x80080000;
        current_setup = setups[g.index];
        cls = static_cast<int>(make_setup(-1));
        const Mat3 f = circle_mill_block(block);
        CircleMill mill;
        mill.lead_in();
        auto depth = [&](int j) { return k.ramp == 0 ? -1.0 : -1 - 2.0 * std::min(j, k.ramp) / k.ramp; };
        for (int j = 0; j <= k.steps; ++j) {
            const double a = j * PI / 180;
            mill.add({5 * std::cos(a), 5 * std::sin(a), depth(j)}, 300);
        }
        mill.lead_out(depth(k.steps));
        std::vector<Move5x> moves;
        for (size_t i = 0; i < mill.local.size(); ++i)
            moves.push_back(move_at(back(f, mill.local[i]), row(f, 2), mill.feeds[i], mill.pos[i]));
        std::vector<Vec3> path;
        for (const Move5x& m : moves)
            path.push_back(m.point);

        uint32_t result = 1;
        const std::vector<NciRecord> r =
            records([&](NciOut& out) { result = simultan(out, 0, block, PATH_5AXIS, cls, moves, Move5x{}); });
        int arcs = 0;
        const double gap = widest_gap(r, path, [&](const Vec3& q) { return back(f, q); }, arcs);
        EXPECT_LE(gap, g.chord_dev + 2e-4);
        if (k.keeps_arcs) {
            EXPECT_GT(arcs, 0);
        }
        // Lines in place of an arc switch compensation no differently.
        int on = 0, off = 0;
        for (const NciRecord& x : r)
            if (x.code == 1) {
                on += x.v.at(0) == 41;
                off += x.v.at(0) == 140;
            }
        EXPECT_EQ(on, 1);
        EXPECT_EQ(off, 1);
    }
}

} // namespace

namespace {

// Polar interpolation takes an arc as chords within the chord deviation, and
// the machine's spiral between two points (radius and rotary angle moving
// evenly) bulges away from the polar centre. An arc that curves towards the
// centre bulges the other way: the two add up. Every written point of the
// cutting move and the spiral between two of them (the test's own reading of
// a record 11: the machine point turned back by its C angle) stays within the
// chord deviation of the input arc, also where the arc passes close by the C
// axis and C swings far between two points, or through it (where the tool
// lifts for the turn). An arc whose end radius differs from its start's is
// measured against its radius carried evenly from one to the other.
class PolarArcTest : public RunFixture {};

TEST_F(PolarArcTest, SpiralStaysOnTheArc)
{
    struct Case {
        const char* name;
        double cx, cy, radius, from, to;   // degrees about the arc's centre
        int code;
        double px = 0, py = 0;             // the C axis in the plane
        double grow = 0;                   // end radius less start radius: carried evenly along the arc
    };
    const Case cases[] = {{"curving towards the polar centre", 25, 0, 15, 140, 220, 3},
                          {"the same clockwise", 25, 0, 15, 220, 140, 2},
                          {"curving away from it", -5, 0, 15, -60, 60, 3},
                          {"about the polar centre", 0, 0, 10, 10, 100, 3},
                          {"small, off the centre", 12, 6, 4, 0, 270, 3},
                          {"C axis off the plane's origin", 0, 0, 15, -60, 60, 3, 15, 25},
                          {"C axis off the plane's origin, about it", 7, -4, 10, 30, 150, 3, 7, -4},
                          {"passing 0.8 from the C axis", 0, 0, 15, -60, 60, 3, 15, 5},
                          {"passing 0.8 from the C axis, clockwise", 0, 0, 15, 60, -60, 2, 15, -5},
                          {"passing 0.03 from the C axis", 0, 0, 15, -60, 60, 3, 15, 1},
                          {"passing 0.003 from the C axis", 0, 0, 15, -60, 60, 3, 15.003, 0},
                          {"large, passing 0.01 from the C axis", 0, 0, 100, -30, 30, 3, 100.01, 0.3},
                          {"through the C axis", 0, 0, 15, -60, 60, 3, 15, 0},
                          {"through the C axis at 4 degrees", 0, 0, 15, -60, 60, 3, 14.963461, 1.046347},
                          {"passing 5e-5 from the C axis", 0, 0, 15, -60, 60, 3, 15.00005, 0},
                          {"radius growing by 0.5, about the polar centre", 0, 0, 10, 10, 100, 3, 0, 0, 0.5},
                          {"radius shrinking by 0.3, curving towards the polar centre", 25, 0, 15, 140, 220, 3, 0, 0,
                           -0.3},
                          {"the same clockwise", 25, 0, 15, 220, 140, 2, 0, 0, -0.3}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RunFixture::SetUp();
        polar_reset();
        g.chord_dev = 0.01;
        g.maxopdeldybde = 7;
        // The axis offsets place the C axis: the polar centre is minus them.
        g.xoffset = -k.px;
        g.yoffset = -k.py;
        Machine m = ac_head_table();
        m.tilt = {true, false, {1, 0, 0}, {}, -30, 110};
        m.rotate = {true, false, {0, 0, 1}, {}, -99999, 99999};
        build(m);
        setups[0].polar = 1;
        setups[0].polar_dir = Vec3{1, 0, 0};
        current_setup = setups[0];
        auto on_arc = [&](double deg, double radius) {
            return Vec3{k.cx + radius * std::cos(deg * PI / 180), k.cy + radius * std::sin(deg * PI / 180), -1};
        };
        const Vec3 s = on_arc(k.from, k.radius), e = on_arc(k.to, k.radius + k.grow);
        // The input's radius at a point's angle about the centre: carried evenly from start to end.
        auto radius_at = [&](const Vec3& p) {
            const double t = std::atan2(p.y - k.cy, p.x - k.cx) * 180 / PI;
            const double span = std::fabs(k.to - k.from);
            double turned = k.to > k.from ? std::fmod(t - k.from + 720, 360.0) : std::fmod(k.from - t + 720, 360.0);
            if (turned > (span + 360) / 2)   // just short of the start
                turned -= 360;
            return k.radius + k.grow * std::clamp(turned / span, 0.0, 1.0);
        };
        std::vector<PolarMove> moves;
        collect_polar_moves(0, format_wstring(L"0 %.9g %.9g 50 -2 0", s.x, s.y), moves);
        collect_polar_moves(1, format_wstring(L"0 %.9g %.9g -1 200 0", s.x, s.y), moves);
        collect_polar_moves(k.code, format_wstring(L"0 0 %.9g %.9g %.9g %.9g -1 500 0 0", e.x, e.y, k.cx, k.cy),
                            moves);
        NciBlock block;
        matrix_identity(block.plane_matrix);
        matrix_identity(block.op_matrix);
        block.path = PATH_CAXIS | PATH_POLAR;
        const std::string text = written([&](NciOut& out) { make_polar_limit(out, 1001, block, 0, 16, moves); });
        std::vector<std::vector<double>> pts;
        for (const Record& r : records_of(text))
            if (r.code == 11)
                pts.push_back(numbers_of(r.data));
        // Machine x y z and the C angle (field 5) back onto the part.
        auto part = [&](const double* v) {
            const Vec3 a{g.xoffset, g.yoffset, g.zoffset};
            const Vec3 p = turned(Vec3{v[0] + a.x, v[1] + a.y, v[2] + a.z}, Vec3{0, 0, 1}, v[4]);
            return Vec3{p.x - a.x, p.y - a.y, p.z - a.z};
        };
        double widest = 0;
        int cutting = 0;
        for (size_t i = 1; i < pts.size(); ++i) {
            if (pts[i][2] != -1 || pts[i - 1][2] != -1)
                continue;
            ++cutting;
            // Near the C axis one step may turn C a long way: a sample every tenth of a degree.
            const int n = std::clamp(static_cast<int>(std::fabs(pts[i][4] - pts[i - 1][4]) * 10), 20, 100000);
            for (int j = 0; j <= n; ++j) {
                const double f = static_cast<double>(j) / n;
                double v[5];
                for (int c = 0; c < 5; ++c)
                    v[c] = pts[i - 1][c] + f * (pts[i][c] - pts[i - 1][c]);
                const Vec3 p = part(v);
                widest = std::max(widest, std::fabs(std::hypot(p.x - k.cx, p.y - k.cy) - radius_at(p)));
            }
        }
        EXPECT_GT(cutting, 3);
        EXPECT_LT(cutting, 200);   // a few splits near the axis, not a flood of them
        EXPECT_LE(widest, g.chord_dev + 2e-4);
    }
}

// Refining an arc piece splits it on the arc itself, at every level: with two
// levels (and a deviation that never ends it earlier) the three points put
// between two points of an arc, about a C axis off the plane's origin, lie on
// the arc in order.
TEST_F(PolarArcTest, EveryLevelOfSplittingStaysOnTheArc)
{
    polar_reset();
    Machine m = ac_head_table();
    m.tilt = {true, false, {1, 0, 0}, {}, -30, 110};
    m.rotate = {true, false, {0, 0, 1}, {}, -99999, 99999};
    build(m);
    setups[0].polar = 1;
    setups[0].polar_dir = Vec3{1, 0, 0};
    current_setup = setups[0];
    g.xoffset = -15;
    g.yoffset = 25;
    g.chord_dev = 0;
    g.maxopdeldybde = 2;
    NciBlock block;
    matrix_identity(block.plane_matrix);
    matrix_identity(block.op_matrix);
    PolarRun run;
    run.block = &block;
    run.dir = Vec3{1, 0, 0};
    run.centre = Vec3{15, -25, 0};
    run.tool_axis = Vec3{0, 0, 1};
    const double r = 15;
    auto on_arc = [&](double deg) {
        PolarMove p;
        p.code = 3;
        p.x = r * std::cos(deg * PI / 180);
        p.y = r * std::sin(deg * PI / 180);
        p.z = -1;
        p.angle = std::atan2(p.y - run.centre.y, p.x - run.centre.x) * 180 / PI;
        p.on_arc = true;
        return p;
    };
    const PolarMove a = on_arc(-30), b = on_arc(30);
    std::vector<PolarMove> out;
    polar_opdel(run, out, a, b, 0);
    ASSERT_EQ(out.size(), 3u);
    double last = -30;
    for (const PolarMove& p : out) {
        EXPECT_NEAR(std::hypot(p.x, p.y), r, 1e-6);
        const double deg = std::atan2(p.y, p.x) * 180 / PI;
        EXPECT_GT(deg, last);
        last = deg;
    }
    EXPECT_LT(last, 30);
}

} // namespace
