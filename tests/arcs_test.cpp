// Arc geometry and arc output: sweeps and extents by code and plane, arcs broken
// into lines checked against the circle itself, arcs kept in the machine plane
// they lie in (code and compensation side read off the machine geometry), via
// points, and the plane-mapped writer.
#include "engine/kmv_arcs.h"
#include "engine/kmv_g0123.h"
#include "engine/kmv_log.h"
#include "engine/kmv_matrix.h"
#include "motion_support.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

namespace {

constexpr double PI = std::numbers::pi;

std::wstring arc_data(int plane, int comp, double eu, double ev, double cu, double cv, double depth, double feed,
                      int flag, int flag2)
{
    return format_wstring(L"%d %d %.12g %.12g %.12g %.12g %.12g %.8g %d %d", plane, comp, eu, ev, cu, cv, depth,
                          feed, flag, flag2);
}

// Rows: the frame's X, Y and Z axes. Turned by `deg` about X.
Mat3 turned_about_x(double deg)
{
    const double a = deg * PI / 180, c = std::cos(a), s = std::sin(a);
    return Mat3{{1, 0, 0, 0, c, s, 0, -s, c}};
}

Mat3 turned_about_z(double deg)
{
    const double a = deg * PI / 180, c = std::cos(a), s = std::sin(a);
    return Mat3{{c, -s, 0, s, c, 0, 0, 0, 1}};
}

// A coordinate as the line writer prints it with 8 decimals: the data line's
// 12 digits, rounded, then "%.9g".
double as_printed(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.12g", v);
    const double rounded = std::round(std::strtod(buf, nullptr) * 1e8) / 1e8;
    std::snprintf(buf, sizeof buf, "%.9g", rounded);
    return std::strtod(buf, nullptr);
}

class ArcsTest : public MotionTest {
protected:
    // Writes one arc from `start` (plane coordinates) through the arc rewriter.
    std::vector<NciRecord> arc(int code, int plane, const Vec3& start, const std::wstring& data, int path = 0)
    {
        line.prev_point = plane_to_xyz(start, plane);
        return records([&](NciOut& out) { EXPECT_TRUE(rewrite_arc_line(out, code, block, line, data, path)); });
    }
};

} // namespace

TEST_F(ArcsTest, SweepByCodeAndPlane)
{
    struct Case {
        int code, plane;
        Vec3 start, end;
        int full;
        double sweep;
    };
    const Vec3 e0{1, 0, 0}, e90{0, 1, 0}, e180{-1, 0, 0};
    const Case cases[] = {
        // a quarter: counter-clockwise is the short way for code 3 in planes 0 and 1
        {3, 0, e0, e90, 0, PI / 2}, {2, 0, e0, e90, 0, 3 * PI / 2},
        {3, 1, e0, e90, 0, PI / 2}, {2, 1, e0, e90, 0, 3 * PI / 2},
        // plane 2 is seen from the other side: code 2 turns counter-clockwise in (u, v)
        {2, 2, e0, e90, 0, PI / 2}, {3, 2, e0, e90, 0, 3 * PI / 2},
        // the same from the other end
        {3, 0, e90, e0, 0, 3 * PI / 2}, {2, 0, e90, e0, 0, PI / 2},
        {2, 2, e90, e0, 0, 3 * PI / 2}, {3, 2, e90, e0, 0, PI / 2},
        // a half circle whatever the code and plane
        {2, 0, e0, e180, 0, PI}, {3, 0, e0, e180, 0, PI}, {2, 1, e0, e180, 0, PI},
        {3, 1, e0, e180, 0, PI}, {2, 2, e0, e180, 0, PI}, {3, 2, e0, e180, 0, PI},
        // full circle flag
        {2, 0, e0, e0, 1, 2 * PI}, {3, 2, e90, e90, 1, 2 * PI},
        // start and end in one direction without the flag; an unknown plane code
        {3, 0, e0, e0, 0, 0}, {3, 5, e0, e90, 0, 0}, {2, -1, e0, e90, 0, 0},
    };
    for (const Case& c : cases) {
        double radius = -1;
        ArcBox box;
        const double sweep = arc_sweep(radius, box, c.code, c.plane, c.start, c.end, Vec3{}, c.full);
        EXPECT_NEAR(sweep, c.sweep, 1e-12) << "code " << c.code << " plane " << c.plane << " full " << c.full;
        EXPECT_DOUBLE_EQ(radius, 1);
    }

    // The radius is the geometric mean of both ends; a zero radius has no sweep.
    double radius = 0;
    ArcBox box;
    EXPECT_NEAR(arc_sweep(radius, box, 3, 0, Vec3{2, 0, 0}, Vec3{0, 8, 0}, Vec3{}, 0), PI / 2, 1e-12);
    EXPECT_DOUBLE_EQ(radius, 4);
    EXPECT_EQ(arc_sweep(radius, box, 3, 0, Vec3{1, 1, 0}, Vec3{0, 1, 0}, Vec3{1, 1, 0}, 0), 0);
    EXPECT_EQ(radius, 0);
    EXPECT_EQ(box.x_lo, 0);
    EXPECT_EQ(box.x_hi, 0);
    EXPECT_EQ(box.y_hi, 1);
}

TEST_F(ArcsTest, ExtentFollowsTheSenseTheArcTurns)
{
    struct Case {
        int code, plane;
        double x_lo, y_lo, x_hi, y_hi;
    };
    // From (1, 0) to (0, 1) about the origin.
    const Case cases[] = {
        {3, 0, 0, 1, 1, 1},     // a quarter, counter-clockwise (the start is the last move's end)
        {2, 0, -1, -1, 1, 1},   // three quarters, clockwise through 270 and 180
        {2, 2, 0, 1, 1, 1},     // plane 2: code 2 is the quarter
        {3, 2, -1, -1, 1, 1},
    };
    for (const Case& c : cases) {
        double radius = 0;
        ArcBox box;
        arc_sweep(radius, box, c.code, c.plane, Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{}, 0);
        EXPECT_NEAR(box.x_lo, c.x_lo, 1e-12) << c.code << " " << c.plane;
        EXPECT_NEAR(box.y_lo, c.y_lo, 1e-12) << c.code << " " << c.plane;
        EXPECT_NEAR(box.x_hi, c.x_hi, 1e-12) << c.code << " " << c.plane;
        EXPECT_NEAR(box.y_hi, c.y_hi, 1e-12) << c.code << " " << c.plane;
    }

    // A full circle spans the whole circle; arc_extent adds the helical length.
    line.code = 2;
    line.plane = 0;
    line.arc_start = {3, 2, 0};
    line.arc_end = {3, 2, -4};
    line.arc_values[0] = 1;
    line.arc_values[1] = 2;
    line.flag2 = 1;
    Vec3 low, high;
    arc_extent(line, low, high);
    EXPECT_DOUBLE_EQ(line.sweep, 2 * PI);
    EXPECT_DOUBLE_EQ(line.radius, 2);
    EXPECT_NEAR(line.length, std::hypot(4.0, 4 * PI), 1e-12);
    EXPECT_DOUBLE_EQ(low.x, -1);
    EXPECT_DOUBLE_EQ(low.y, 0);
    EXPECT_DOUBLE_EQ(low.z, -4);
    EXPECT_DOUBLE_EQ(high.x, 3);
    EXPECT_DOUBLE_EQ(high.y, 4);
}

TEST_F(ArcsTest, QuadrantPointsInBothSenses)
{
    struct Case {
        int code;
        double start, sweep;
        double x_lo, y_lo, x_hi, y_hi;   // expected; the box starts at the origin
    };
    const Case cases[] = {
        {3, 0, PI / 2, 0, 0, 1, 1},                // both ends on quadrant points
        {2, 0, PI / 2, 0, -1, 1, 0},
        {3, PI / 4, PI, -1, 0, 0, 1},              // 45..225 passes 90 and 180
        {2, PI / 4, PI, 0, -1, 1, 0},              // -135..45 passes -90 and 0
        {3, 0.6 * PI, 1.95 * PI, -1, -1, 1, 1},    // 108..459: 180, 270, 360, 450
        {2, -0.6 * PI, 1.95 * PI, -1, -1, 1, 1},   // -459..-108: -450 is 270 again
        {3, 0.1, 0.2, 0, 0, 0, 0},                 // passes none
    };
    for (const Case& c : cases) {
        ArcBox box;
        arc_quadrant_points(box, c.code, Vec3{}, 1, c.start, c.sweep);
        EXPECT_EQ(box.x_lo, c.x_lo) << c.code << " " << c.start;
        EXPECT_EQ(box.y_lo, c.y_lo) << c.code << " " << c.start;
        EXPECT_EQ(box.x_hi, c.x_hi) << c.code << " " << c.start;
        EXPECT_EQ(box.y_hi, c.y_hi) << c.code << " " << c.start;
    }
}

// Every piece of a broken arc, read back from the file, against the circle:
// each point on it, each chord within the chord deviation of the arc it cuts
// (and no longer than the line step), the pieces turning one way through the
// whole sweep with the depth rising evenly, and the last piece exactly at the end.
TEST_F(ArcsTest, BrokenArcsStayWithinTheChordDeviation)
{
    struct Case {
        const char* name;
        int code, plane;
        Vec3 start;        // plane coordinates
        double eu, ev, cu, cv, depth;
        int full;
        double sweep, radius, chord_dev, line_step;
    };
    const double s3 = std::sqrt(3.0);
    const Case cases[] = {
        {"quarter", 3, 0, {10, 0, 0}, 0, 10, 0, 0, 0, 0, PI / 2, 10, 0.001, 0},
        {"three quarters cw", 2, 0, {6, 1, 2}, 1, 6, 1, 1, 2, 0, 1.5 * PI, 5, 0.001, 0},
        {"helical half yz", 3, 1, {3, 0, 0}, -3, 0, 0, 0, 2, 0, PI, 3, 0.001, 0},
        {"xz 120", 2, 2, {7, 0, 1}, -3.5, 3.5 * s3, 0, 0, 1, 0, 2 * PI / 3, 7, 0.001, 0},
        {"xz full circle", 3, 2, {2, 0, 0}, 2, 0, 0, 0, -1, 1, 2 * PI, 2, 0.001, 0},
        {"coarse deviation", 3, 0, {50, 0, 0}, -50, 0, 0, 0, 0, 0, PI, 50, 0.1, 0},
        {"line step", 2, 0, {0, 4, 0}, 4, 0, 0, 0, 0, 0, PI / 2, 4, 0.01, 0.5},
    };
    g.round = 100000000;
    g.arc_output = 1;   // LINES: no plane keeps its arcs
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g.chord_dev = c.chord_dev;
        g.line_step = c.line_step;
        line = NciLine{};
        const auto recs = arc(c.code, c.plane, c.start, arc_data(c.plane, 41, c.eu, c.ev, c.cu, c.cv, c.depth, 12, 1234, c.full));
        ASSERT_GE(recs.size(), 2u);

        const bool ccw = (c.code == 3 && c.plane < 2) || (c.code == 2 && c.plane == 2);
        Vec3 prev = c.start;
        double turned = 0;
        for (size_t i = 0; i < recs.size(); ++i) {
            const NciRecord& r = recs[i];
            ASSERT_EQ(r.code, 1);
            EXPECT_EQ(r.v[0], 41);
            EXPECT_EQ(r.v[4], 12);
            EXPECT_EQ(r.v[5], i == 0 ? 1000 : i + 1 == recs.size() ? 200 : 0);
            const Vec3 p = xyz_to_plane(r.point(), c.plane);
            const double du = p.x - c.cu, dv = p.y - c.cv, pu = prev.x - c.cu, pv = prev.y - c.cv;
            EXPECT_NEAR(std::hypot(du, dv), c.radius, 1e-7);
            const double step = std::atan2(pu * dv - pv * du, pu * du + pv * dv);
            EXPECT_GT(ccw ? step : -step, 0) << "piece " << i;
            turned += std::fabs(step);
            const double mid = std::hypot((p.x + prev.x) / 2 - c.cu, (p.y + prev.y) / 2 - c.cv);
            EXPECT_LE(c.radius - mid, c.chord_dev + 1e-7) << "piece " << i;
            if (c.line_step > 0) {
                EXPECT_LE(std::hypot(p.x - prev.x, p.y - prev.y, p.z - prev.z), c.line_step + 1e-7);
            }
            EXPECT_NEAR(p.z, c.start.z + (c.depth - c.start.z) * turned / c.sweep, 1e-7);
            prev = p;
        }
        EXPECT_NEAR(turned, c.sweep, 1e-7);
        const Vec3 end = plane_to_xyz({c.eu, c.ev, c.depth}, c.plane);
        EXPECT_EQ(recs.back().point().x, as_printed(end.x));
        EXPECT_EQ(recs.back().point().y, as_printed(end.y));
        EXPECT_EQ(recs.back().point().z, as_printed(end.z));
        // not wastefully fine either: at most two pieces more than the fewest that keep the deviation
        if (c.line_step == 0) {
            const double fewest = std::ceil(c.sweep / (2 * std::acos(1 - c.chord_dev / c.radius)));
            EXPECT_LE(static_cast<double>(recs.size()), fewest + 2);
        }
    }
}

TEST_F(ArcsTest, PieceCountGuards)
{
    g.chord_dev = 0.001;
    EXPECT_EQ(arc_piece_count(0, 10, true), 1);
    EXPECT_EQ(arc_piece_count(PI, 0, true), 1);
    EXPECT_EQ(arc_piece_count(std::nan(""), 10, true), 1);
    // No line step: only the deviation counts; a step longer than the pieces changes nothing.
    g.line_step = 0;
    const int by_deviation = arc_piece_count(PI / 2, 10, true);
    g.line_step = 100;
    EXPECT_EQ(arc_piece_count(PI / 2, 10, true), by_deviation);
    g.line_step = -1;
    EXPECT_EQ(arc_piece_count(PI / 2, 10, true), by_deviation);
    // A zero or broken deviation never divides: one piece, and the log says why.
    g.line_step = 0;
    g.chord_dev = 0;
    EXPECT_EQ(arc_piece_count(PI / 2, 10, true), 1);
    EXPECT_NE(log_text().find("chord deviation 0: arc written as one piece"), std::string::npos);
    g.chord_dev = 1e-300;
    EXPECT_EQ(arc_piece_count(PI / 2, 10, true), 100000);
    // The step still cuts an arc of a zero deviation.
    g.chord_dev = 0;
    g.line_step = 1;
    EXPECT_EQ(arc_piece_count(PI / 2, 10, true), static_cast<int>(10 * PI / 2 + 1));
    EXPECT_EQ(arc_piece_count(PI / 2, 10, false), 1);
}

TEST_F(ArcsTest, ArcInAMachinePlaneStaysAnArc)
{
    // Plane XY of the operation is the machine's XY.
    auto recs = arc(3, 0, {10, 0, -1}, arc_data(0, 41, 0, 10, 0, 0, -1, 250, 3000, 0));
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].code, 3);
    EXPECT_EQ(recs[0].data, "0 41 0 10 0 0 -1 250 3000 0");

    // Turned so that the operation's XY lies in the machine's XZ, its Z along -Y:
    // seen from +Y (the XZ convention) the arc turns the other way, and left and
    // right change places with it.
    block.plane_matrix = turned_about_x(90);
    line = NciLine{};
    recs = arc(3, 0, {10, 0, 0}, arc_data(0, 41, 0, 10, 0, 0, 0, 250, 0, 0));
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].code, 2);
    EXPECT_EQ(recs[0].data, "2 42 0 10 0 0 0 250 0 0");
    EXPECT_NE(log_text().find("Mirror cutter_comp - Local scope"), std::string::npos);

    // A plane turned 30 degrees lies in no machine plane: lines.
    block.plane_matrix = turned_about_x(30);
    line = NciLine{};
    recs = arc(3, 0, {10, 0, 0}, arc_data(0, 41, 0, 10, 0, 0, 0, 250, 0, 0));
    ASSERT_GT(recs.size(), 1u);
    for (const NciRecord& r : recs)
        EXPECT_EQ(r.code, 1);

    // A helix within the tolerances is an arc with its depth; a steep one is not.
    block.plane_matrix = identity_matrix;
    line = NciLine{};
    recs = arc(3, 0, {10, 0, 0}, arc_data(0, 0, 0, 10, 0, 0, -0.005, 250, 0, 0));
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].data, "0 0 0 10 0 0 -0.005 250 0 0");
    line = NciLine{};
    recs = arc(3, 0, {10, 0, 0}, arc_data(0, 0, 0, 10, 0, 0, -2, 250, 0, 0));
    EXPECT_GT(recs.size(), 1u);
}

TEST_F(ArcsTest, LongArcsAndFullCirclesKeepTheirSense)
{
    struct Case {
        int code, plane;
        double eu, ev;
        int full;
    };
    // From (5, 0) about the origin: three quarters, a half, a full circle.
    const Case cases[] = {
        {2, 0, 0, 5, 0}, {3, 0, 0, -5, 0}, {2, 0, -5, 0, 0}, {3, 0, -5, 0, 0},
        {2, 0, 5, 0, 1}, {3, 0, 5, 0, 1}, {2, 1, 0, 5, 0}, {3, 1, -5, 0, 0},
        {3, 2, 0, 5, 0}, {2, 2, 5, 0, 1},
    };
    for (const Case& c : cases) {
        line = NciLine{};
        const auto recs = arc(c.code, c.plane, {5, 0, 0}, arc_data(c.plane, 0, c.eu, c.ev, 0, 0, 0, 100, 0, c.full));
        ASSERT_EQ(recs.size(), 1u) << c.code << " " << c.plane << " " << c.eu;
        EXPECT_EQ(recs[0].code, c.code) << c.code << " " << c.plane << " " << c.eu;
        EXPECT_EQ(recs[0].v[0], c.plane);
        EXPECT_EQ(recs[0].v[9], c.full);
    }
}

TEST_F(ArcsTest, ArcTypeKeepsOnlyTheNamedPlanes)
{
    g.arc_output = 0x11;   // LINES NOTG17
    auto recs = arc(3, 0, {10, 0, 0}, arc_data(0, 0, 0, 10, 0, 0, 0, 100, 0, 0));
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].code, 3);
    line = NciLine{};
    recs = arc(3, 2, {10, 0, 0}, arc_data(2, 0, 0, 10, 0, 0, 0, 100, 0, 0));
    ASSERT_GT(recs.size(), 1u);
    EXPECT_EQ(recs[0].code, 1);

    g.arc_output = 0x41;   // NOTG18: XZ stays, XY breaks
    line = NciLine{};
    recs = arc(3, 2, {10, 0, 0}, arc_data(2, 0, 0, 10, 0, 0, 0, 100, 0, 0));
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].code, 3);
    EXPECT_EQ(recs[0].v[0], 2);
    line = NciLine{};
    recs = arc(3, 0, {10, 0, 0}, arc_data(0, 0, 0, 10, 0, 0, 0, 100, 0, 0));
    EXPECT_GT(recs.size(), 1u);
}

TEST_F(ArcsTest, ViaPointsForAFlatArcOffTheMachinePlanes)
{
    g.arc_output = 2;   // VIAPOINT
    block.plane_matrix = turned_about_x(30);
    const auto recs = arc(3, 0, {10, 0, 0}, arc_data(0, 41, -10, 0, 0, 0, 0, 300, 7, 0));
    ASSERT_EQ(recs.size(), 5u);
    EXPECT_EQ(recs[0].code, 20302);
    EXPECT_EQ(recs[0].data, "0 0 0 0 0 0 180");
    // Through the start, the two thirds and the end, on the turned circle.
    const double a[4] = {0, PI / 3, 2 * PI / 3, PI};
    const int marks[4] = {54, 44, 34, 24};
    const double c30 = std::cos(PI / 6), s30 = std::sin(PI / 6);
    for (int i = 0; i < 4; ++i) {
        const NciRecord& r = recs[i + 1];
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.v[0], 41);
        EXPECT_EQ(r.v[4], 300);
        EXPECT_EQ(r.v[5], 7 + marks[i]);
        const double x = 10 * std::cos(a[i]), y = 10 * std::sin(a[i]);
        EXPECT_NEAR(r.v[1], x, 1e-4);
        EXPECT_NEAR(r.v[2], y * c30, 1e-4);
        EXPECT_NEAR(r.v[3], y * s30, 1e-4);
    }

    // A helix off the machine planes is not flat: lines.
    line = NciLine{};
    const auto helix = arc(3, 0, {10, 0, 0}, arc_data(0, 41, -10, 0, 0, 0, -1, 300, 7, 0));
    ASSERT_GT(helix.size(), 5u);
    for (const NciRecord& r : helix)
        EXPECT_EQ(r.code, 1);
}

TEST_F(ArcsTest, MirroredBlockTurnsTheArcAndItsSide)
{
    block.mirrored = 1;
    const auto recs = arc(3, 0, {10, 0, 0}, arc_data(0, 41, 0, 10, 0, 0, 0, 100, 0, 0));
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].code, 2);
    EXPECT_EQ(recs[0].data, "0 42 0 10 0 0 0 100 0 0");
    EXPECT_EQ(line.point.x, 0);
    EXPECT_EQ(line.point.y, 10);
}

// A mirrored arc's machine end is the end of the arc as written (x negated), so
// the next move and both extents boxes continue from where the tool is.
TEST_F(ArcsTest, MirroredArcEndsWhereItIsWritten)
{
    block.mirrored = 1;
    for (int i = 0; i < 2; ++i) {
        g.min_box[i] = Vec3{1e38, 1e38, 1e38};
        g.max_box[i] = Vec3{-1e38, -1e38, -1e38};
    }
    const auto recs = arc(3, 0, {10, 0, 0}, arc_data(0, 0, 6, 8, 0, 0, 0, 100, 0, 0), PATH_PLANE);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].code, 2);
    EXPECT_EQ(recs[0].v.at(2), -6);   // the written end
    EXPECT_EQ(recs[0].v.at(3), 8);
    EXPECT_EQ(line.point.x, 6);       // the block keeps the input's end
    EXPECT_EQ(line.out_second.x, -6);
    EXPECT_EQ(line.out_second.y, 8);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(g.min_box[i].x, -6);
        EXPECT_EQ(g.max_box[i].x, -6);
    }
}

// Plane-mapped operations: the block's matrices turn the plane onto the machine.
// An XZ arc of the operation stays an arc while a quarter turn about Z keeps it
// in a machine plane, with the code and side of that plane's convention.
TEST_F(ArcsTest, PlaneMappedArcsFollowTheTurnOfThePlane)
{
    struct Case {
        double turn;
        int code, plane, comp;   // expected record; 0 code: lines
        const char* log;
    };
    const Case cases[] = {
        {0, 2, 2, 41, nullptr},
        {180, 3, 2, 42, "Mirror code"},
        {90, 3, 1, 42, "Mirror cutter_comp"},
        {-90, 2, 1, 41, nullptr},
        {30, 0, 0, 0, nullptr},
        // Within the angle tolerance, and the far end of the arc within the
        // chord deviation of the plane; a larger turn lifts it off: lines.
        {0.005, 2, 2, 41, nullptr},
        {0.1, 0, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.turn);
        block.rot_matrix = turned_about_z(c.turn);
        line = NciLine{};
        const auto recs = arc(2, 2, {10, 0, 0}, arc_data(2, 41, 0, 10, 0, 0, 0, 100, 0, 0), PATH_PLANE);
        if (c.code == 0) {
            ASSERT_GT(recs.size(), 1u);
            EXPECT_EQ(recs[0].code, 1);
            continue;
        }
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].code, c.code);
        EXPECT_EQ(recs[0].v[0], c.plane);
        EXPECT_EQ(recs[0].v[1], c.comp);
        // the end (0, 0, 10) turned about Z lies on the machine's Z axis
        EXPECT_NEAR(recs[0].v[3], 10, 1e-9);
        if (c.log) {
            EXPECT_NE(log_text().find(c.log), std::string::npos);
        }
    }
    EXPECT_NE(log_text().find("p(  0.000,  0.000, 10.000)"), std::string::npos);
    EXPECT_NE(log_text().find("dist_2d:14.1421"), std::string::npos);

    // The control turns the plane itself (0x1000): the arc stays in plane
    // coordinates; ADDPIVOTDIST lifts it in z by the pivot and tool offset, as it
    // lifts the lines: in XZ that is the arc's v (end and centre), in XY its depth.
    current_setup.trans_flags = 0x1000 | 0x800000;
    current_setup.point[0].z = 100;
    g.tool_offset.z = 5;
    block.rot_matrix = turned_about_z(90);
    line = NciLine{};
    const auto raw = arc(2, 2, {10, 0, 0}, arc_data(2, 41, 0, 10, 0, 0, 0, 100, 3, 0), PATH_PLANE);
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw[0].code, 2);
    EXPECT_EQ(raw[0].data, "2 41 0 115 0 105 0 100 3 0");
    // A line to the arc's end (block point (0, 0, 10)) lands where the arc ended.
    const auto next =
        records([&](NciOut& out) { rewrite_line_move(out, 0, block, line, L"41 0 0 10 100 0", PATH_PLANE); });
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].data, "41 0 0 115 100 0");
    line = NciLine{};
    const auto flat = arc(3, 0, {10, 0, -1}, arc_data(0, 41, 0, 10, 0, 0, -1, 100, 3, 0), PATH_PLANE);
    ASSERT_EQ(flat.size(), 1u);
    EXPECT_EQ(flat[0].data, "0 41 0 10 0 0 104 100 3 0");
    // A lathe block's points take no machine step: its arc is not lifted either.
    block.flag_word = 1;
    line = NciLine{};
    const auto lathe = arc(3, 0, {10, 0, -1}, arc_data(0, 41, 0, 10, 0, 0, -1, 0.2, 3, 0), PATH_PLANE);
    ASSERT_EQ(lathe.size(), 1u);
    EXPECT_EQ(lathe[0].data, "0 41 0 10 0 0 -1 0.2 3 0");
}

TEST_F(ArcsTest, PlaneMappedMirrorAndViaPoints)
{
    block.mirrored = 1;
    auto recs = arc(3, 0, {10, 0, 0}, arc_data(0, 42, 0, 10, 0, 0, 0, 100, 0, 0), PATH_PLANE);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].code, 2);
    EXPECT_EQ(recs[0].data, "0 41 0 10 0 0 0 100 0 0");
    EXPECT_NE(log_text().find("Mirror plane_pos, plane_cntr and plane_prv X-Axis"), std::string::npos);

    // VIAPOINT: a kept arc in a plane without its bit becomes via points when flat.
    block.mirrored = 0;
    g.arc_output = 2;
    line = NciLine{};
    recs = arc(3, 0, {10, 0, 0}, arc_data(0, 0, 0, 10, 0, 0, 0, 100, 0, 0), PATH_PLANE);
    ASSERT_EQ(recs.size(), 5u);
    EXPECT_EQ(recs[0].code, 20302);
    EXPECT_EQ(recs[0].data, "0 0 0 0 0 0 90");
    g.arc_output = 2 | 0x10;
    line = NciLine{};
    recs = arc(3, 0, {10, 0, 0}, arc_data(0, 0, 0, 10, 0, 0, 0, 100, 0, 0), PATH_PLANE);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].code, 3);
}

// On a table-table machine (A about X, C about Z) the block's angles turn the
// part: an XY arc of the part stays in XY for any C, lands in XZ for A 90 (its
// turning normal +Y, so code 3 stays code 3 in the XZ convention) and leaves
// every machine plane for A 30.
TEST_F(ArcsTest, RotaryTableTurnsTheArcIntoAMachinePlane)
{
    current_setup.present[0] = current_setup.present[1] = 1;
    current_setup.direction[0] = {1, 0, 0};
    current_setup.direction[1] = {0, 0, 1};
    struct Case {
        double a, c;
        const char* record;   // nullptr: lines
    };
    const Case cases[] = {
        {0, 90, "0 41 10 0 0 0 0 100 0 0"},
        {0, 0, "0 41 0 10 0 0 0 100 0 0"},
        {90, 0, "2 41 0 -10 0 0 0 100 0 0"},
        {30, 45, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a);
        block.angles.tilt = c.a;
        block.angles.rotate = c.c;
        line = NciLine{};
        const auto recs = arc(3, 0, {10, 0, 0}, arc_data(0, 41, 0, 10, 0, 0, 0, 100, 0, 0));
        if (!c.record) {
            ASSERT_GT(recs.size(), 1u);
            EXPECT_EQ(recs[0].code, 1);
            continue;
        }
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].code, 3);
        EXPECT_EQ(recs[0].data, c.record);
    }
}
