// Polar interpolation: arcs collected as chords, the angles of a point, the
// repositioning at the rotary limits, the refinement of the spiral the machine
// traces, the path through the centre, and whole operations checked by turning
// every written machine point back onto the part.
#include "engine/kmv_coor.h"
#include "engine/kmv_polar.h"
#include "machine_support.h"
#include "post_support.h"
#include "run_support.h"

#include <cmath>
#include <numbers>

namespace {

constexpr double PI = std::numbers::pi;

class PolarTest : public RunFixture {
protected:
    void SetUp() override
    {
        RunFixture::SetUp();
        polar_reset();
        g.chord_dev = 0.01;
        g.maxopdeldybde = 7;
    }

    // A/C table-table (C on top, about Z) with a rotate range and the polar direction +X.
    void machine(double lo = -200, double hi = 200)
    {
        Machine m = ac_head_table();
        m.tilt = {true, false, {1, 0, 0}, {}, -30, 110};
        m.rotate = {true, false, {0, 0, 1}, {}, lo, hi};
        build(m);
        setups[0].polar = 1;
        setups[0].polar_dir = Vec3{1, 0, 0};
        current_setup = setups[0];
    }

    static std::vector<PolarMove> collect(const std::vector<std::pair<int, std::wstring>>& lines)
    {
        std::vector<PolarMove> moves;
        for (const auto& [code, data] : lines)
            collect_polar_moves(code, data, moves);
        return moves;
    }

    // Converts the moves as one operation on a top plane; the written records.
    std::vector<Record> convert_moves(std::vector<PolarMove> moves, int flags = 16)
    {
        NciBlock block;
        matrix_identity(block.plane_matrix);
        matrix_identity(block.op_matrix);
        block.path = PATH_CAXIS | PATH_POLAR;
        const std::string text = written([&](NciOut& out) { make_polar_limit(out, 1001, block, 0, flags, moves); });
        return records_of(text);
    }
};

// The part point a record 11 stands for: the machine point turned back by its
// rotate angle about the C axis (Z), with the axis at minus the work offset.
Vec3 part_point(const std::vector<double>& v)
{
    const Vec3 a{g.xoffset, g.yoffset, g.zoffset};
    const Vec3 p = turned(Vec3{v[0] + a.x, v[1] + a.y, v[2] + a.z}, Vec3{0, 0, 1}, v[4]);
    return Vec3{p.x - a.x, p.y - a.y, p.z - a.z};
}

// Plane distance of (x, y) from the polyline through `path`.
double path_distance(const std::vector<Vec3>& path, double x, double y)
{
    double best = 1e300;
    for (size_t i = 1; i < path.size(); ++i) {
        const Vec3& a = path[i - 1];
        const Vec3& b = path[i];
        const double dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
        double t = l2 > 0 ? ((x - a.x) * dx + (y - a.y) * dy) / l2 : 0;
        t = std::clamp(t, 0.0, 1.0);
        best = std::min(best, std::hypot(x - (a.x + t * dx), y - (a.y + t * dy)));
    }
    return best;
}

std::wstring line_data(double x, double y, double z, double feed) { return format_wstring(L"0 %g %g %g %g 0", x, y, z, feed); }

} // namespace

// A full circle of radius 10 at chord deviation 0.01: trunc(2 pi sqrt(10 / 0.08) + 1)
// = 71 chords, each on the circle and none leaving it by more than the deviation.
TEST_F(PolarTest, FullCircleIsCutIntoChordsWithinTheDeviation)
{
    const auto moves = collect({{1, line_data(10, 0, -1, 500)}, {3, L"0 0 10 0 0 0 -1 500 0 1"}});
    ASSERT_EQ(moves.size(), 72u);
    EXPECT_EQ(static_cast<int>(std::trunc(2 * PI * std::sqrt(10 / (8 * 0.01)) + 1)), 71);
    for (size_t i = 1; i < moves.size(); ++i) {
        const PolarMove& a = moves[i - 1];
        const PolarMove& b = moves[i];
        EXPECT_NEAR(std::hypot(b.x, b.y), 10, 1e-9);
        // Sagitta: how far the arc bulges past the chord.
        const double sagitta = 10 - std::hypot((a.x + b.x) / 2, (a.y + b.y) / 2);
        EXPECT_LE(sagitta, 0.01) << i;
        // Counter-clockwise: each chord turns the same way.
        EXPECT_GT(a.x * b.y - a.y * b.x, 0) << i;
    }
    EXPECT_NEAR(moves.back().x, 10, 1e-9);
    EXPECT_NEAR(moves.back().y, 0, 1e-9);
}

// Arcs in the XY and XZ planes: pieces on the circle of the plane's own
// coordinates, depth carried to the plane's third axis, compensation and feed on
// the first piece only, the flag digits of the ninth field.
TEST_F(PolarTest, ArcPiecesByPlaneWithFeedCompensationAndFlags)
{
    struct Case {
        int plane;
        Vec3 start;                  // block coordinates
        // (u, v, w) of a block point, written out from the plane code's definition
        Vec3 (*uvw)(const Vec3&);
    };
    const Case cases[] = {
        {0, {10, 0, 0}, [](const Vec3& p) { return Vec3{p.x, p.y, p.z}; }},
        {2, {10, 0, 0}, [](const Vec3& p) { return Vec3{p.x, p.z, -p.y}; }},
        {1, {0, 10, 0}, [](const Vec3& p) { return Vec3{p.y, p.z, p.x}; }},
    };
    for (const Case& k : cases) {
        polar_reset();
        std::vector<PolarMove> moves;
        collect_polar_moves(1, line_data(k.start.x, k.start.y, k.start.z, 300), moves);
        // A quarter arc to (0, 10) about (0, 0) down to depth -4, compensation 41, flag 1200.
        collect_polar_moves(2, format_wstring(L"%d 41 0 10 0 0 -4 500 1200 0", k.plane), moves);
        ASSERT_GT(moves.size(), 3u) << k.plane;
        const size_t n = moves.size() - 1;
        for (size_t i = 1; i <= n; ++i) {
            const PolarMove& m = moves[i];
            const Vec3 q = k.uvw(Vec3{m.x, m.y, m.z});
            EXPECT_NEAR(std::hypot(q.x, q.y), 10, 1e-9) << k.plane << " " << i;
            EXPECT_NEAR(q.z, -4.0 * i / n, 1e-9) << k.plane << " " << i;
            EXPECT_EQ(m.comp, i == 1 ? 41 : 0);
            EXPECT_EQ(m.feed, i == 1 ? 500 : -1);
            EXPECT_EQ(m.flag, i == n ? 1200 : 1000);
            EXPECT_EQ(m.code, 2);
        }
        const Vec3 end = k.uvw(Vec3{moves.back().x, moves.back().y, moves.back().z});
        EXPECT_NEAR(end.x, 0, 1e-9) << k.plane;
        EXPECT_NEAR(end.y, 10, 1e-9) << k.plane;
        // Code 2 is clockwise in planes 0 and 1 (the long way round to (0, 10)),
        // counter-clockwise in plane 2 (the short way).
        const Vec3 first = k.uvw(Vec3{moves[1].x, moves[1].y, moves[1].z});
        if (k.plane == 2)
            EXPECT_GT(first.y, 0) << k.plane;
        else
            EXPECT_LT(first.y, 0) << k.plane;
    }
}

// An arc whose end lies in the start's direction, without the full-circle flag,
// has sweep 0: one piece at the start's plane position and the arc's depth. A
// line that does not hold its numbers appends nothing.
TEST_F(PolarTest, ZeroSweepArcAndUnreadableLines)
{
    auto moves = collect({{1, line_data(10, 0, 0, 300)}, {3, L"0 0 20 0 0 0 -3 500 0 0"}});
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_DOUBLE_EQ(moves[1].x, 10);
    EXPECT_DOUBLE_EQ(moves[1].y, 0);
    EXPECT_DOUBLE_EQ(moves[1].z, -3);

    for (const auto& [code, data] : std::vector<std::pair<int, std::wstring>>{
             {1, L"0 1 2 x 4 0"}, {0, L""}, {2, L"0 0 1 1 0 0 -3 500 0"}, {3, L"0 0 1 nan"}}) {
        std::vector<PolarMove> none;
        EXPECT_EQ(collect_polar_moves(code, data, none), 0) << code;
        EXPECT_TRUE(none.empty());
    }
}

// OUTPUTGCODE tags each move with its record code in the tens.
TEST_F(PolarTest, OutputGcodeTagsMoves)
{
    g.polar_output = 1;
    const auto moves = collect({{0, line_data(10, 0, 5, -2)}, {1, line_data(5, 0, 5, 300)}});
    EXPECT_EQ(moves[0].pos, 0);
    EXPECT_EQ(moves[1].pos, 10);
}

// The rotate angle lays the point on the polar direction: turning the point back
// by it (independent rotation) gives a vector along the direction. On the axis:
// result 8 and the previous angles. The axis stands where the machine transform
// turns the part, at minus the work offset.
TEST_F(PolarTest, PointAnglesLayThePointOnThePolarDirection)
{
    machine();
    current_setup.polar_dir = Vec3{0, 1, 0};
    g.prev_angle = AxisAngles{3, 700, 0};
    AxisAngles a;
    EXPECT_EQ(polar_point_angles(Vec3{0, 0, 7}, Vec3{0, 0, 1}, a), 8);
    EXPECT_EQ(a.rotate, 700);
    EXPECT_EQ(a.tilt, 3);

    g.prev_angle = AxisAngles{};
    g.xoffset = 5;
    g.yoffset = -2;
    for (const Vec3& p : {Vec3{1, 0, 0}, Vec3{-8, 5, -1}, Vec3{-5, -10, 2}, Vec3{3, 4, 0}}) {
        ASSERT_EQ(polar_point_angles(p, Vec3{0, 0, 1}, a), 0);
        EXPECT_NEAR(a.tilt, 0, 1e-9);
        EXPECT_LE(std::fabs(a.rotate), 180);
        const Vec3 rel{p.x + 5, p.y - 2, 0};
        const Vec3 back = turned(rel, Vec3{0, 0, 1}, -a.rotate);
        EXPECT_NEAR(back.x, 0, 1e-9);
        EXPECT_GT(back.y, 0);
        // The machine point lies on the polar direction through the axis.
        Vec3 machine_pt, in = p;
        mchn_to_glbl(machine_pt, in, 0, a.rotate, 0, 0);
        EXPECT_NEAR(machine_pt.x + 5, 0, 1e-9);
    }
}

// Tilt of a polar operation: the tool along C needs tilt 0; the tool 30 degrees
// off C needs the tilt that brings the tool there, within the tilt range.
TEST_F(PolarTest, TiltAngleRebuildsTheToolAxisAngle)
{
    machine();
    EXPECT_NEAR(polar_tilt_angle(Vec3{0, 0, 1}), 0, 1e-9);
    const Vec3 v = unit(Vec3{0, std::sin(PI / 6), std::cos(PI / 6)});
    const double t = polar_tilt_angle(v);
    EXPECT_NEAR(std::fabs(t), 30, 1e-9);
    EXPECT_GE(t, -30);
    EXPECT_LE(t, 110);
}

// The three centre cases: through it, close by (the foot), and clear of it.
TEST_F(PolarTest, CentreCrossingCases)
{
    auto mv = [](double x, double y) {
        PolarMove m;
        m.x = x;
        m.y = y;
        return m;
    };
    struct Case {
        PolarMove a, b;
        int result;
        Vec3 cross;
    };
    const Case cases[] = {
        {mv(-10, 0), mv(10, 0), 2, {0, 0, 0}},
        {mv(0, 0.00005), mv(10, 3), 2, {0, 0, 0}},
        {mv(-10, 1), mv(10, 1), 1, {0, 1, 0}},
        {mv(-10, 15), mv(10, 15), 0, {0, 15, 0}},  // the foot lies too far out
        {mv(5, 5), mv(10, 5), 0, {}},             // the foot lies before the segment
    };
    for (const Case& k : cases) {
        Vec3 cross{99, 99, 99};
        const double length = std::hypot(k.b.x - k.a.x, k.b.y - k.a.y);
        EXPECT_EQ(polar_centre_crossing(k.a, k.b, length, Vec3{}, cross), k.result) << k.a.x << " " << k.a.y;
        if (k.result > 0) {
            EXPECT_NEAR(cross.x, k.cross.x, 1e-9);
            EXPECT_NEAR(cross.y, k.cross.y, 1e-9);
        }
    }
}

// adjust_rot keeps every angle in the rotate range, changes angles by whole
// turns only, marks the moves where the axis turns back and never the first.
TEST_F(PolarTest, AdjustRotKeepsAnglesInRange)
{
    machine(-200, 200);
    struct Case {
        const char* name;
        std::vector<double> angles;
        int use_init;
        double prevangle;
        int marks;
    };
    std::vector<double> spiral, from_below;
    for (int a = 0; a <= 1080; a += 20)
        spiral.push_back(a);
    for (int a = -250; a <= 300; a += 25)
        from_below.push_back(a);
    const Case cases[] = {
        {"three turns up", spiral, 0, 0, 3},
        {"starts below the range", from_below, 0, 0, 2},
        {"down from the top", {190, 150, 100, 0, -100, -190, -210, -300}, 0, 0, 1},
        {"initial angle", {-210, -190, 0, 150, 210}, 1, 0, 2},
    };
    for (const Case& k : cases) {
        g.use_init = static_cast<uint8_t>(k.use_init);
        current_setup.prevangle = k.prevangle;
        std::vector<PolarMove> moves(k.angles.size());
        for (size_t i = 0; i < moves.size(); ++i)
            moves[i].angle = k.angles[i];
        const int count = adjust_rot(moves);
        EXPECT_EQ(count, k.marks) << k.name;
        int marked = 0;
        for (size_t i = 0; i < moves.size(); ++i) {
            EXPECT_GE(moves[i].angle, -200) << k.name << " " << i;
            EXPECT_LE(moves[i].angle, 200) << k.name << " " << i;
            const double turns = (moves[i].angle - k.angles[i]) / 360;
            EXPECT_NEAR(turns, std::round(turns), 1e-9) << k.name << " " << i;
            if (moves[i].pos % 10 == 9)
                ++marked;
        }
        EXPECT_EQ(marked, count) << k.name;
        EXPECT_NE(moves[0].pos % 10, 9) << k.name;
    }
    EXPECT_NE(log_text().find("AdjustRot 5    UseInit"), std::string::npos);
    EXPECT_NE(log_text().find("Fit"), std::string::npos);
}

// Refinement: midpoints until the spiral keeps to the chord deviation, at most
// MAXOPDELDYBDE levels (the depth count comes back after each call); OUTPUTNOT
// inserts nothing; a deviation above the maximum given inserts nothing and logs.
TEST_F(PolarTest, RefinementIsBoundedAndSwitchable)
{
    machine();
    PolarRun run;
    NciBlock block;
    matrix_identity(block.plane_matrix);
    run.block = &block;
    run.dir = Vec3{1, 0, 0};
    run.tool_axis = Vec3{0, 0, 1};
    PolarMove a, b;
    a.x = 10;
    a.angle = 0;
    b.x = 10;
    b.y = 10;
    b.angle = 45;
    b.feed = 400;
    b.pos = 10;

    std::vector<PolarMove> out;
    polar_opdel(run, out, a, b, 0);
    const size_t refined = out.size();
    EXPECT_GT(refined, 3u);
    EXPECT_LT(refined, 127u);
    for (const PolarMove& m : out) {
        EXPECT_NEAR(m.x, 10, 1e-9);   // midpoints of the chord
        EXPECT_EQ(m.pos, 18);
        EXPECT_EQ(m.feed, 400);
        EXPECT_NEAR(m.angle, std::atan2(m.y, m.x) * 180 / PI, 1e-9);
    }
    for (size_t i = 1; i < out.size(); ++i)
        EXPECT_GT(out[i].y, out[i - 1].y);

    g.chord_dev = 0;   // never close enough: the depth limit ends it, each time alike
    for (int pass = 0; pass < 2; ++pass) {
        out.clear();
        polar_opdel(run, out, a, b, 0);
        EXPECT_EQ(out.size(), 127u) << pass;
    }
    g.maxopdeldybde = 2;
    out.clear();
    polar_opdel(run, out, a, b, 0);
    EXPECT_EQ(out.size(), 3u);

    out.clear();
    polar_opdel(run, out, a, b, 0.001);
    EXPECT_TRUE(out.empty());
    EXPECT_NE(log_text().find("Bigger Polar Error"), std::string::npos);

    g.chord_dev = 0.01;
    g.polar_output = 4;
    polar_opdel(run, out, a, b, 0);
    EXPECT_TRUE(out.empty());
}

// A square around the centre and a line back through it, on a C axis of -200..200:
// every written point turned back onto the part lies on the contour; between two
// cutting points the machine's spiral (mean radius at the mean angle) stays within
// the chord deviation of it; every angle lies in range; the axis turns back once
// (a repositioning header with the angle change) with the tool lifted.
TEST_F(PolarTest, OperationConvertsOntoTheContour)
{
    machine(-200, 200);
    const std::vector<Vec3> path{{10, 0, -1}, {10, 10, -1}, {-10, 10, -1}, {-10, -10, -1}, {10, -10, -1}, {-10, 0, -1}};
    std::vector<std::pair<int, std::wstring>> lines{{0, line_data(10, 0, 50, -2)}, {1, line_data(10, 0, -1, 200)}};
    for (size_t i = 1; i < path.size(); ++i)
        lines.push_back({1, line_data(path[i].x, path[i].y, path[i].z, 500)});
    lines.push_back({1, line_data(-10, 0, 50, 200)});
    const auto records = convert_moves(collect(lines));

    const double tol = 0.01 + 2e-4;   // chord deviation and output rounding
    std::vector<std::vector<double>> moves;
    int headers = 0;
    for (const Record& r : records) {
        if (r.code == 1000)
            ++headers;
        if (r.code == 11)
            moves.push_back(numbers_of(r.data));
    }
    EXPECT_EQ(headers, 1);
    ASSERT_GT(moves.size(), path.size());
    bool lifted = false;
    for (size_t i = 0; i < moves.size(); ++i) {
        const auto& v = moves[i];
        ASSERT_EQ(v.size(), 12u);
        EXPECT_GE(v[4], -200.00001);
        EXPECT_LE(v[4], 200.00001);
        const Vec3 p = part_point(v);
        EXPECT_LE(path_distance(path, p.x, p.y), 2e-4) << i;
        lifted = lifted || (v[2] == 50 && i > 0 && i + 1 < moves.size());
        if (i == 0 || v[2] != -1 || moves[i - 1][2] != -1)
            continue;
        // The spiral half way between two cutting points.
        const auto& u = moves[i - 1];
        const double r = (std::hypot(u[0], u[1]) + std::hypot(v[0], v[1])) / 2;
        const Vec3 mid = turned(Vec3{r, 0, 0}, Vec3{0, 0, 1}, (u[4] + v[4]) / 2);
        EXPECT_LE(path_distance(path, mid.x, mid.y), tol) << i;
    }
    EXPECT_TRUE(lifted);
    // Around the header the axis turns by a whole turn at the lifted point.
    for (size_t i = 2; i + 1 < records.size(); ++i)
        if (records[i].code == 1000) {
            size_t before = i;
            while (records[before].code != 11)
                --before;
            const auto up = numbers_of(records[before].data);
            const auto turned_up = numbers_of(records[i + 1].data);
            EXPECT_EQ(up[2], 50);
            EXPECT_EQ(turned_up[2], 50);
            EXPECT_NEAR(std::fabs(turned_up[4] - up[4]), 360, 1e-6);
        }
}

// Through the centre: the point at the centre at the old angle, lifted by the
// depth step, the header with the angle change, lifted at the new angle, back
// down at the new angle with the plunge feed and flag 100.
TEST_F(PolarTest, PathThroughTheCentreTurnsWithTheToolLifted)
{
    machine(-99999, 99999);
    const auto moves = collect({{0, line_data(10, 0, 5, -2)},
                                {1, line_data(10, 0, -2, 150)},
                                {1, line_data(10, 5, -2, 500)},
                                {1, line_data(-10, -5, -2, 500)}});
    const auto records = convert_moves(moves, 0);
    std::vector<size_t> at_centre;
    for (size_t i = 0; i < records.size(); ++i)
        if (records[i].code == 11) {
            const auto v = numbers_of(records[i].data);
            if (std::hypot(v[0], v[1]) < 1e-4)
                at_centre.push_back(i);
        }
    ASSERT_EQ(at_centre.size(), 4u);
    const auto down_old = numbers_of(records[at_centre[0]].data);
    const auto up_old = numbers_of(records[at_centre[1]].data);
    const auto up_new = numbers_of(records[at_centre[2]].data);
    const auto down_new = numbers_of(records[at_centre[3]].data);
    EXPECT_EQ(down_old[2], -2);
    EXPECT_EQ(up_old[2], 5);      // one depth step (5 to -2) up
    EXPECT_EQ(up_old[6], -2);
    EXPECT_EQ(up_new[2], 5);
    EXPECT_EQ(down_new[2], -2);
    EXPECT_EQ(down_new[6], 150);  // the plunge feed
    EXPECT_EQ(down_new[8], 100);
    EXPECT_NEAR(up_old[4], std::atan2(5.0, 10.0) * 180 / PI, 1e-9);
    EXPECT_NEAR(up_new[4] - up_old[4], 180, 1e-9);
    EXPECT_EQ(records[at_centre[2] - 1].code, 1000);
    // The last move continues with the cutting feed.
    const auto last = numbers_of(records.back().data);
    EXPECT_EQ(last[6], 500);
}

// OUTPUTNOT: one record per move, nothing inserted. Every move at the centre:
// the log says so and the previous rotate angle is kept.
TEST_F(PolarTest, OutputNotAndAllMovesAtTheCentre)
{
    machine();
    g.polar_output = 4;
    const auto moves = collect({{0, line_data(10, 0, 5, -2)}, {1, line_data(10, 0, -1, 200)},
                                {1, line_data(0, 10, -1, 500)}, {1, line_data(-10, 0, -1, 500)}});
    const auto records = convert_moves(moves);
    EXPECT_EQ(data_of(records, 11).size(), moves.size());

    g.polar_output = 0;
    g.prev_angle.rotate = 33;
    const auto centre = convert_moves(collect({{0, line_data(0, 0, 5, -2)}, {1, line_data(0, 0, -1, 200)}}));
    EXPECT_NE(log_text().find("All moves are in center!"), std::string::npos);
    for (const std::string& d : data_of(centre, 11))
        EXPECT_EQ(numbers_of(d)[4], 33);
}

// End to end: a C-axis contour that crosses the centre, through a post run on an
// A/C table-table with POLAR. Every record 11 turned back lies on the contour; a
// polar move that cannot be read fails the run and names its line.
TEST_F(PolarTest, KmvPostConvertsACAxisContour)
{
    write_file("c.pst", "# post\n");
    write_file("c.kmv", "TILTING TABLE\nAXIS 1 0 0 0\nPOINT 0 0 0\nLIMIT -30 110 0.001 0 0 0\n"
                        "ROTATE TABLE\nAXIS 0 0 1 0\nPOINT 0 0 0\nLIMIT -200 200 0.001 0 0 0\nPOLAR 1 0 0 0\n"
                        "OUTPUT\nANGLES 30001\n");
    const std::string head = "1050\n21 0 2024 1 2 3 4 5 c.nci\n1011\n0 0 0 0 0 0 0 0 0 0\n1012\n0 0 0 0 0 0 0 0 0 0\n"
                             "1013\n0 10 0 0 9 0 0 0 1 TOP\n1014\n1 0 0 0 1 0 0 0 1\n"
                             "1016\n1 1 3 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
                             "1001\n1 1 1 1 0 0 0 0 0 0 0 0 50 0 0 0 11 0\n";
    const std::string moves = "0\n0 10 0 50 -2 0\n1\n0 10 0 -1 200 0\n1\n0 10 10 -1 500 0\n1\n0 -10 10 -1 500 0\n"
                              "3\n0 0 -10 -10 -10 0 -1 500 0 0\n1\n0 10 -10 -1 500 0\n1\n0 -10 0 -1 500 0\n"
                              "1\n0 -10 0 50 200 0\n";
    write_file("c.nci", head + moves + "999\n1 0 1\n1003\n0 0\n");
    auto post = [&] {
        return post_in_process(dir_ / "c.nci", dir_ / "c.pst", dir_ / "c.nc", dir_,
                               [](host::DefaultHost& h) { h.set(L"chord_dev", L"0.01"); });
    };
    PostOutcome o = post();
    ASSERT_EQ(o.status, 0) << o.said();
    const auto records = records_of(read_file("c.nc"));
    // The contour: the arc from (-10, 10) about (-10, 0) to (-10, -10), as points on it.
    std::vector<Vec3> path{{10, 0, 0}, {10, 10, 0}, {-10, 10, 0}};
    for (int i = 1; i <= 360; ++i) {
        const double a = PI / 2 + i * PI / 360;   // counter-clockwise through (-20, 0)
        path.push_back(Vec3{-10 + 10 * std::cos(a), 10 * std::sin(a), 0});
    }
    path.push_back(Vec3{10, -10, 0});
    path.push_back(Vec3{-10, 0, 0});
    int cutting = 0;
    for (const std::string& d : data_of(records, 11)) {
        const auto v = numbers_of(d);
        ASSERT_EQ(v.size(), 12u) << d;
        const Vec3 p = part_point(v);
        EXPECT_LE(path_distance(path, p.x, p.y), 0.01 + 2e-4) << d;
        EXPECT_GE(v[4], -200.00001);
        EXPECT_LE(v[4], 200.00001);
        cutting += v[2] == -1;
    }
    EXPECT_GT(cutting, 20);
    EXPECT_EQ(data_of(records, 1).size(), 0u);   // every move went out as record 11

    write_file("c.nci", head + "0\n0 10 0 50 -2 0\n1\n0 10 0 -1 2x0 0\n999\n1 0 1\n1003\n0 0\n");
    o = post();
    EXPECT_EQ(o.status, 1) << o.said();
    bool named = false;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_ / "KMV"))
        named = named || read_path(e.path()).find("NCI line 18: record 1 cannot be read") != std::string::npos;
    EXPECT_TRUE(named);
}

// Through a post run on an A/C table-table with POLAR and C limited: the
// contour is cut with every C angle within its LIMIT and every cutting point on
// the programmed contour; the C axis turns for a repositioning only with the tool
// at the operation's clearance height (a ramp entry has no plunge to measure a
// depth step by); a contour that needs C angles a range narrower than a turn
// does not hold is refused with the limit error.
TEST_F(PolarTest, KmvPostKeepsCWithinItsRangeAndTurnsItClearOfThePart)
{
    write_file("c.pst", "# post\n");
    const std::string head = "1050\n21 0 2024 1 2 3 4 5 c.nci\n1011\n0 0 0 0 0 0 0 0 0 0\n1012\n0 0 0 0 0 0 0 0 0 0\n"
                             "1013\n0 10 0 0 9 0 0 0 1 TOP\n1014\n1 0 0 0 1 0 0 0 1\n"
                             "1016\n1 1 3 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
                             "1001\n1 1 1 1 0 0 0 0 0 0 0 0 50 0 0 0 11 0\n";
    // Two full circles of radius 10 about the centre, at z -1 and -2.
    const std::string two_circles = "0\n0 10 0 50 -2 0\n1\n0 10 0 -1 200 0\n3\n0 0 10 0 0 0 -1 500 0 1\n"
                                    "1\n0 10 0 -2 200 0\n3\n0 0 10 0 0 0 -2 500 0 1\n1\n0 10 0 50 200 0\n";
    // A ramp from (0, -10, 2) down onto the circle at (10, 0, -1), three full turns.
    const std::string ramp = "0\n0 0 -10 50 -2 0\n0\n0 0 -10 2 -2 0\n1\n0 10 0 -1 300 0\n"
                             "3\n0 0 10 0 0 0 -1 500 0 1\n3\n0 0 10 0 0 0 -1 500 0 1\n3\n0 0 10 0 0 0 -1 500 0 1\n"
                             "0\n0 10 0 50 -2 0\n";
    // The same ramp, then a line through the centre.
    const std::string ramp_across = "0\n0 0 -10 50 -2 0\n0\n0 0 -10 2 -2 0\n1\n0 10 0 -1 300 0\n"
                                     "1\n0 -10 0 -1 500 0\n0\n0 -10 0 50 -2 0\n";
    // Half a circle from -90 to 90 degrees through +X.
    const std::string half = "0\n0 0 -10 50 -2 0\n1\n0 0 -10 -1 200 0\n3\n0 0 0 10 0 0 -1 500 0 0\n"
                             "1\n0 0 10 50 200 0\n";
    struct Case {
        const char* name;
        double lo, hi;
        const std::string* moves;
        bool refused;
        int turns;                   // repositionings of the C axis
    };
    const Case cases[] = {
        {"two circles, C +-100", -100, 100, &two_circles, true, 0},
        {"two circles, C +-170", -170, 170, &two_circles, true, 0},
        {"half circle, C +-100", -100, 100, &half, false, 0},
        {"two circles, C +-200", -200, 200, &two_circles, false, 2},
        {"ramp and three circles, C +-200", -200, 200, &ramp, false, 3},
        {"ramp and a line through the centre", -200, 200, &ramp_across, false, 1},
    };
    // The programmed contour in the plane: the ramp line and the circle.
    std::vector<Vec3> ramp_line{{0, -10, 0}, {10, 0, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        write_file("c.kmv", "TILTING TABLE\nAXIS 1 0 0 0\nPOINT 0 0 0\nLIMIT -30 110 0.001 0 0 0\n"
                            "ROTATE TABLE\nAXIS 0 0 1 0\nPOINT 0 0 0\nLIMIT " +
                                std::to_string(static_cast<int>(k.lo)) + " " + std::to_string(static_cast<int>(k.hi)) +
                                " 0.001 0 0 0\nPOLAR 1 0 0 0\nOUTPUT\nANGLES 30001\n");
        write_file("c.nci", head + *k.moves + "999\n1 0 1\n1003\n0 0\n");
        std::filesystem::remove(dir_ / "c.nc");
        const PostOutcome o = post_in_process(dir_ / "c.nci", dir_ / "c.pst", dir_ / "c.nc", dir_,
                                              [](host::DefaultHost& h) { h.set(L"chord_dev", L"0.01"); });
        if (k.refused) {
            EXPECT_NE(o.status, 0) << o.said();
            EXPECT_TRUE(o.says("limit error")) << o.said();
            EXPECT_FALSE(std::filesystem::exists(dir_ / "c.nc"));
            continue;
        }
        ASSERT_EQ(o.status, 0) << o.said();
        const auto records = records_of(read_file("c.nc"));
        std::vector<std::vector<double>> points;
        for (const std::string& d : data_of(records, 11)) {
            points.push_back(numbers_of(d));
            ASSERT_EQ(points.back().size(), 12u) << d;
        }
        ASSERT_GT(points.size(), 20u);
        int turns = 0;
        for (size_t i = 0; i < points.size(); ++i) {
            const auto& v = points[i];
            EXPECT_GE(v[4], k.lo - 1e-5);
            EXPECT_LE(v[4], k.hi + 1e-5);
            const Vec3 p = part_point(v);
            if (v[6] != -2 && p.z < 2 - 1e-3) {
                // A cutting point: on the circle, or on the ramp above it.
                const double off = p.z > -1 + 1e-3 ? path_distance(ramp_line, p.x, p.y)
                                   : k.moves == &ramp_across ? std::fabs(p.y)
                                                             : std::fabs(std::hypot(p.x, p.y) - 10);
                EXPECT_LE(off, 0.01 + 2e-4) << "point " << i << " (" << p.x << "," << p.y << "," << p.z << ")";
            }
            if (i > 0 && std::fabs(v[4] - points[i - 1][4]) > 30) {
                // The C axis turns: with the tool at the clearance height, above every z of the operation.
                ++turns;
                EXPECT_GE(points[i - 1][2], 50 - 1e-3) << "turn at point " << i;
                EXPECT_GE(v[2], 50 - 1e-3) << "turn at point " << i;
            }
        }
        EXPECT_EQ(turns, k.turns);
    }
}

// A C range narrower than a turn: a contour is placed whole within it by whole
// turns, or refused (-1, angles unchanged) when any of its angles falls outside;
// a repositioning there would turn the part across angles the axis cannot reach.
TEST_F(PolarTest, AdjustRotInARangeNarrowerThanATurn)
{
    machine(-100, 100);
    struct Case {
        const char* name;
        std::vector<double> angles;
        int use_init;
        int want;
        double shift;
    };
    const Case cases[] = {
        {"within", {-90, 0, 90}, 0, 0, 0},
        {"a turn up", {300, 350, 420}, 0, 0, -360},
        {"a turn up, initial angle", {300, 350, 420}, 1, 0, -360},
        {"past the top", {0, 90, 150}, 0, -1, 0},
        {"past the top, initial angle", {0, 90, 150}, 1, -1, 0},
        {"starts in the gap", {200, 250, 280}, 0, -1, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        g.use_init = static_cast<uint8_t>(k.use_init);
        std::vector<PolarMove> moves(k.angles.size());
        for (size_t i = 0; i < moves.size(); ++i)
            moves[i].angle = k.angles[i];
        EXPECT_EQ(adjust_rot(moves), k.want);
        for (size_t i = 0; i < moves.size(); ++i) {
            EXPECT_DOUBLE_EQ(moves[i].angle, k.angles[i] + k.shift);
            EXPECT_NE(moves[i].pos % 10, 9);
        }
    }
}
