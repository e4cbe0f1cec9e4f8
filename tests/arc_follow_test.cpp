// Arcs of a 3+2 operation on a head-head machine, end to end through `kmv post`:
// whatever KMV_OUT.NCI writes for an arc (an arc in a machine plane, lines, via
// points) has to stay within the chord deviation of the programmed arc. The
// written path is read back with the test's own reader, carried back through the
// test's own model of the machine and the operation's plane, and measured
// against the input arc in the plane's own coordinates; no engine function is
// asked.
#include "engine/kmv_arcs.h"
#include "engine/kmv_g0123.h"

#include "command_support.h"
#include "geometry_support.h"
#include "machine_model.h"
#include "motion_support.h"
#include "run_support.h"
#include "simul_support.h"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr double PI = std::numbers::pi;
constexpr double CHORD_DEV = 0.001;
// Written positions carry 4 decimals: half a unit on each axis.
constexpr double ROUNDED = 1e-4;

// Fork head: A about X with its line 180 above the tip, C about Z above it.
const char* const FORK_HEAD = "TILTING HEAD\nAXIS 1 0 0 0\nPOINT 0 0 180\nLIMIT -110 110 0.001 0 0 0\n"
                              "ROTATE HEAD\nAXIS 0 0 1 0\nPOINT 0 0 0\nLIMIT -99999 99999 0.001 0 0 0\n";

Machine fork_head()
{
    Machine m{"fork head", {}, {}, {0, 0, 1}, {1, 0, 0}};
    m.tilt = {true, true, {1, 0, 0}, {0, 0, 180}};
    m.rotate = {true, true, {0, 0, 1}, {}};
    return m;
}

// Rows: the operation plane's X, Y and Z in the part, turned `deg` about X.
Mat3 plane_about_x(double deg)
{
    const double a = deg * PI / 180, c = std::cos(a), s = std::sin(a);
    return Mat3{{1, 0, 0, 0, c, s, 0, -s, c}};
}

// Part point to the plane's coordinates: F p, term by term.
Vec3 into_plane(const Mat3& f, const Vec3& p)
{
    return {f[0] * p.x + f[1] * p.y + f[2] * p.z, f[3] * p.x + f[4] * p.y + f[5] * p.z,
            f[6] * p.x + f[7] * p.y + f[8] * p.z};
}

// One programmed arc in the plane: centre, radius, start angle and signed sweep
// (radians, positive counter-clockwise), depth at start and end.
struct InArc {
    double cx, cy, r, a0, sweep, z0, z1;
    Vec3 at(double f) const
    {
        const double a = a0 + f * sweep;
        return {cx + r * std::cos(a), cy + r * std::sin(a), z0 + f * (z1 - z0)};
    }
};

// Distance of a plane point from the arc: off the circle and off the helix's
// depth where it lies within the sweep, else from the nearer end.
double off_arc(const InArc& k, const Vec3& p)
{
    const double du = p.x - k.cx, dv = p.y - k.cy;
    double t = std::atan2(dv, du) - k.a0;
    if (k.sweep < 0)
        t = -t;
    t = std::fmod(t, 2 * PI);
    if (t < 0)
        t += 2 * PI;
    const double span = std::fabs(k.sweep);
    double best = std::min(dist3(p, k.at(0)), dist3(p, k.at(1)));
    if (t <= span) {
        const double f = span > 0 ? t / span : 0;
        const double depth = k.z0 + f * (k.z1 - k.z0);
        best = std::min(best, std::hypot(std::hypot(du, dv) - k.r, p.z - depth));
    }
    return best;
}

// The contour: four quarter arcs of radius 5 about the origin at depth -1, counter-clockwise.
std::vector<InArc> quarter_circle_contour()
{
    std::vector<InArc> arcs;
    for (int i = 0; i < 4; ++i)
        arcs.push_back({0, 0, 5, i * PI / 2, PI / 2, -1, -1});
    return arcs;
}

std::string nci_of(const Mat3& plane, const std::vector<InArc>& arcs)
{
    char buf[400];
    std::string s = "1050\n21 0 2024 1 2 3 4 5 arcs.nci\n1011\n0 0 0 0 0 0 0 0 0 0\n"
                    "1012\n0 0 0 0 0 0 0 0 0 0\n1013\n0 10 0 0 9 0 0 0 1 PLANE\n";
    std::snprintf(buf, sizeof buf, "1014\n%.12f %.12f %.12f %.12f %.12f %.12f %.12f %.12f %.12f\n", plane[0], plane[1],
                  plane[2], plane[3], plane[4], plane[5], plane[6], plane[7], plane[8]);
    s += buf;
    s += "1016\n1 1 3 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n1001\n1 1 1 1 0 0 0 0 0 0 0 0 50 0 0 0 0 0\n";
    const Vec3 p0 = arcs.front().at(0);
    std::snprintf(buf, sizeof buf, "0\n0 %.4f %.4f 20 -2 0\n1\n0 %.4f %.4f %.4f 300 0\n", p0.x, p0.y, p0.x, p0.y, p0.z);
    s += buf;
    for (const InArc& k : arcs) {
        const Vec3 e = k.at(1);
        std::snprintf(buf, sizeof buf, "%d\n0 0 %.4f %.4f %.4f %.4f %.4f 300 0 0\n", k.sweep > 0 ? 3 : 2, e.x, e.y,
                      k.cx, k.cy, e.z);
        s += buf;
    }
    const Vec3 pe = arcs.back().at(1);
    std::snprintf(buf, sizeof buf, "0\n0 %.4f %.4f 20 -2 0\n", pe.x, pe.y);
    return s + buf + "999\n1 0 1\n1003\n0 0\n";
}

// The points of the path a post draws from the written motion records, in
// machine axes: every line cut into 16, every arc sampled each degree from the
// previous position to its end (code 2 clockwise, 3 counter-clockwise seen down
// the plane's normal; plane 2 looks from +Y, so there code 2 turns counter-
// clockwise in (u, v)), its depth rising evenly. Rapids are left out.
struct WrittenPath {
    std::vector<Vec3> cutting;
    int arcs = 0, lines = 0, via = 0;
    std::vector<double> angles;
};

WrittenPath written_path(const std::string& text)
{
    WrittenPath w;
    Vec3 at;
    bool have = false;
    for (const Record& r : records_of(text)) {
        const std::vector<double> v = numbers_of(r.data);
        if (r.code == 30001)
            w.angles = v;
        if (r.code == 20302)
            ++w.via;
        if ((r.code == 0 || r.code == 1) && v.size() >= 4) {
            const Vec3 p{v[1], v[2], v[3]};
            if (r.code == 1 && have) {
                ++w.lines;
                for (int i = 0; i <= 16; ++i)
                    w.cutting.push_back({at.x + (p.x - at.x) * i / 16, at.y + (p.y - at.y) * i / 16,
                                         at.z + (p.z - at.z) * i / 16});
            }
            at = p;
            have = true;
        }
        if ((r.code == 2 || r.code == 3) && v.size() >= 10 && have) {
            ++w.arcs;
            const int plane = static_cast<int>(v[0]);
            const Vec3 s = xyz_to_plane(at, plane), e{v[2], v[3], v[6]};
            const double cu = v[4], cv = v[5];
            const bool ccw = (r.code == 3) != (plane == 2);
            const double a0 = std::atan2(s.y - cv, s.x - cu), a1 = std::atan2(e.y - cv, e.x - cu);
            double sweep = ccw ? a1 - a0 : a0 - a1;
            sweep = std::fmod(sweep + 4 * PI, 2 * PI);
            if (v[9] != 0)
                sweep = 2 * PI;
            const double r0 = std::hypot(s.x - cu, s.y - cv), r1 = std::hypot(e.x - cu, e.y - cv);
            const int n = std::max(2, static_cast<int>(sweep * 180 / PI));
            for (int i = 0; i <= n; ++i) {
                const double f = static_cast<double>(i) / n;
                const double a = a0 + (ccw ? 1 : -1) * f * sweep, rr = r0 + f * (r1 - r0);
                w.cutting.push_back(plane_to_xyz({cu + rr * std::cos(a), cv + rr * std::sin(a), s.z + f * (e.z - s.z)},
                                               plane));
            }
            at = plane_to_xyz(e, plane);
        }
    }
    return w;
}

class ArcFollowPostTest : public EngineTest {
protected:
    // Posts the contour on the fork head with the operation's plane turned `deg`
    // about X; checks both ways that the written path follows the input.
    WrittenPath post_and_check(double deg, const std::string& output_lines = "")
    {
        const Mat3 plane = plane_about_x(deg);
        const std::vector<InArc> arcs = quarter_circle_contour();
        write_file("arcs.nci", nci_of(plane, arcs));
        write_file("m.pst", "# post\n");
        write_file("m.kmv", std::string(FORK_HEAD) + "OUTPUT\nANGLES 30001\n" + output_lines);
        std::string out;
        const int rc = run_command(std::string(KMV_CLI_PATH) + " post " + (dir_ / "arcs.nci").string() + " " +
                                       (dir_ / "m.pst").string() + " " + (dir_ / "arcs.nc").string() + " --work " +
                                       dir_.string() + " --chord-dev 0.001 --host /dev/null",
                                   dir_, out);
        EXPECT_EQ(rc, 0) << out;
        const WrittenPath w = written_path(read_file("KMV_OUT.NCI"));
        EXPECT_GE(w.angles.size(), 2u);
        if (w.angles.size() < 2 || w.cutting.empty()) {
            ADD_FAILURE() << "nothing written to check";
            return w;
        }
        // The written angles point the tool along the plane's Z.
        const Machine m = fork_head();
        const double tilt = w.angles[0], rotate = w.angles[1];
        const Vec3 tool = turned(turned(Vec3{0, 0, 1}, Vec3{1, 0, 0}, tilt), Vec3{0, 0, 1}, rotate);
        EXPECT_LT(angle_between(tool, Vec3{plane[6], plane[7], plane[8]}), 1e-6);

        // Every written point, carried back to the plane, on the programmed path.
        std::vector<Vec3> back_in_plane;
        double worst = 0;
        for (const Vec3& p : w.cutting) {
            const Vec3 q = into_plane(plane, model_tip(m, p, tilt, rotate));
            back_in_plane.push_back(q);
            double off = 1e9;
            for (const InArc& k : arcs)
                off = std::min(off, off_arc(k, q));
            // The plunge to the contour's start is a line of the input too.
            off = std::min(off, off_segment(q, Vec3{arcs.front().at(0).x, arcs.front().at(0).y, 20},
                                            arcs.front().at(0)));
            worst = std::max(worst, off);
        }
        EXPECT_LE(worst, CHORD_DEV + ROUNDED) << "a written point leaves the programmed arcs";
        // Every point of the programmed arcs near the written path.
        worst = 0;
        for (const InArc& k : arcs)
            for (int i = 0; i <= 90; ++i)
                worst = std::max(worst, off_path(k.at(i / 90.0), back_in_plane));
        EXPECT_LE(worst, CHORD_DEV + ROUNDED) << "the written path leaves the programmed arcs";
        return w;
    }
};

} // namespace

// Turned 5 degrees, the arcs' plane leaves the machine's XY by 5 degrees: lines.
// Not turned, or turned a quarter (the arcs then lie in the machine's XZ), they
// stay arcs.
TEST_F(ArcFollowPostTest, ArcsOfATiltedPlaneAreWrittenWithinTheChordDeviation)
{
    struct Case {
        double deg;
        bool arcs;
    };
    for (const Case& k : {Case{5, false}, Case{0, true}, Case{90, true}, Case{-0.3, false}}) {
        SCOPED_TRACE(k.deg);
        const WrittenPath w = post_and_check(k.deg);
        if (k.arcs) {
            EXPECT_EQ(w.arcs, 4);
        } else {
            EXPECT_EQ(w.arcs, 0);
            EXPECT_GT(w.lines, 8);
        }
    }
}

namespace {

class ArcFollowTest : public MotionTest {
protected:
    // One XY arc of the operation from `start` through the arc rewriter.
    std::vector<NciRecord> arc(int code, const Vec3& start, double eu, double ev, double depth, int path = 0)
    {
        line = NciLine{};
        line.prev_point = start;
        const std::wstring data = format_wstring(L"0 0 %.12g %.12g 0 0 %.12g 100 0 0", eu, ev, depth);
        return records([&](NciOut& out) { EXPECT_TRUE(rewrite_arc_line(out, code, block, line, data, path)); });
    }
};

// The plane point of a written machine point: the block's plane matrix undone.
Vec3 block_back(const Mat3& f, const Vec3& p) { return into_plane(f, p); }

// Lines written for arc k from its start: each chord, carried back into the
// plane, within the chord deviation of the arc, and the last at its end.
void expect_lines_follow(const std::vector<NciRecord>& recs, const Mat3& f, const InArc& k)
{
    Vec3 prev = k.at(0);
    for (const NciRecord& r : recs) {
        ASSERT_EQ(r.code, 1);
        const Vec3 p = block_back(f, Vec3{r.v[1], r.v[2], r.v[3]});
        double worst = 0;
        for (int i = 0; i <= 8; ++i)
            worst = std::max(worst, off_arc(k, {prev.x + (p.x - prev.x) * i / 8, prev.y + (p.y - prev.y) * i / 8,
                                                prev.z + (p.z - prev.z) * i / 8}));
        EXPECT_LE(worst, CHORD_DEV + ROUNDED);
        prev = p;
    }
    EXPECT_LT(dist3(prev, k.at(1)), ROUNDED);
}

} // namespace

// A plane-mapped operation whose plane lies 0.2 degrees off the machine's XY:
// its normal is within the angle tolerance, but on a radius of 50 the arc's far
// side stands 0.17 off the XY plane: lines, each within the chord deviation.
TEST_F(ArcFollowTest, PlaneMappedArcJustOffAMachinePlaneBecomesLines)
{
    g.angle_tol = 0.25;
    g.arc_tol = 1.0;
    struct Case {
        double deg;
        bool arc;
    };
    for (const Case& k : {Case{0.2, false}, Case{0, true}}) {
        SCOPED_TRACE(k.deg);
        block.plane_matrix = plane_about_x(k.deg);
        const auto recs = arc(3, {50, 0, 0}, -50, 0, 0, PATH_PLANE);
        if (k.arc) {
            ASSERT_EQ(recs.size(), 1u);
            EXPECT_EQ(recs[0].code, 3);
            continue;
        }
        ASSERT_GT(recs.size(), 1u);
        expect_lines_follow(recs, block.plane_matrix, InArc{0, 0, 50, 0, PI, 0, 0});
    }
}

// Via points stand for a circle through them: a flat arc in a turned plane is
// one, a helix whose rise is within the flatness tolerance but beyond the chord
// deviation is not (no circle through four of its points follows it): lines.
TEST_F(ArcFollowTest, ViaPointsOnlyForArcsACircleFollows)
{
    g.arc_output = 2;   // VIAPOINT
    g.arc_tol = 0.01;
    block.plane_matrix = plane_about_x(30);
    struct Case {
        double rise;
        bool via;
    };
    for (const Case& k : {Case{0, true}, Case{-0.008, false}}) {
        SCOPED_TRACE(k.rise);
        const auto recs = arc(3, {10, 0, 0}, -10, 0, k.rise);
        if (k.via) {
            ASSERT_EQ(recs.size(), 5u);
            EXPECT_EQ(recs[0].code, 20302);
            // The four points lie on the turned half circle.
            const InArc half{0, 0, 10, 0, PI, 0, 0};
            for (int i = 1; i < 5; ++i)
                EXPECT_LE(off_arc(half, block_back(block.plane_matrix, Vec3{recs[i].v[1], recs[i].v[2], recs[i].v[3]})),
                          ROUNDED);
            continue;
        }
        ASSERT_GT(recs.size(), 5u);
        expect_lines_follow(recs, block.plane_matrix, InArc{0, 0, 10, 0, PI, 0, k.rise});
    }
}

// The check samples the gap between the two paths every 5 degrees: a full
// circle tilted off the machine's XY, starting 22.5 degrees from the tilt's
// axis, has its widest gap (the flat circle at the start's height, the tilted
// one 90 degrees past the axis) between eight even samples. Measured densely
// here, that gap is 1.02 to 1.1 times the tolerance while each of the eight
// stays below it: lines, each within the chord deviation.
TEST_F(ArcFollowTest, TiltedFullCircleWhoseWidestGapLiesBetweenCoarseSamplesBecomesLines)
{
    g.chord_dev = 0.01;   // the tolerance: above the output unit
    const double r = 10, a0 = PI / 8, tilt = 0.0431;
    block.plane_matrix = plane_about_x(tilt);
    const Mat3& f = block.plane_matrix;
    const InArc circle{0, 0, r, a0, 2 * PI, 0, 0};
    // The flat circle an arc record would draw: about the centre, at the
    // start's height, through the start (machine point = F^T plane point).
    auto machine = [&](const Vec3& p) {
        return Vec3{f[0] * p.x + f[3] * p.y + f[6] * p.z, f[1] * p.x + f[4] * p.y + f[7] * p.z,
                    f[2] * p.x + f[5] * p.y + f[8] * p.z};
    };
    const Vec3 s = machine(circle.at(0));
    const double flat_r = std::hypot(s.x, s.y);
    auto gap = [&](double frac) {
        const Vec3 q = machine(circle.at(frac));
        return std::hypot(std::hypot(q.x, q.y) - flat_r, q.z - s.z);
    };
    double widest = 0, widest_of_eight = 0;
    for (int i = 0; i <= 3600; ++i)
        widest = std::max(widest, gap(i / 3600.0));
    for (int i = 0; i <= 8; ++i)
        widest_of_eight = std::max(widest_of_eight, gap(i / 8.0));
    EXPECT_GT(widest, 1.02 * g.chord_dev);
    EXPECT_LT(widest, 1.1 * g.chord_dev);
    EXPECT_LT(widest_of_eight, 0.99 * g.chord_dev);

    line = NciLine{};
    line.prev_point = circle.at(0);
    const std::wstring data = format_wstring(L"0 0 %.12g %.12g 0 0 0 100 0 1", circle.at(0).x, circle.at(0).y);
    const auto recs = records([&](NciOut& out) { EXPECT_TRUE(rewrite_arc_line(out, 3, block, line, data, 0)); });
    ASSERT_GT(recs.size(), 8u);
    Vec3 prev = circle.at(0);
    double off = 0;
    for (const NciRecord& x : recs) {
        ASSERT_EQ(x.code, 1);
        const Vec3 p = block_back(f, Vec3{x.v[1], x.v[2], x.v[3]});
        for (int i = 0; i <= 8; ++i)
            off = std::max(off, off_arc(circle, {prev.x + (p.x - prev.x) * i / 8, prev.y + (p.y - prev.y) * i / 8,
                                                 prev.z + (p.z - prev.z) * i / 8}));
        prev = p;
    }
    EXPECT_LE(off, g.chord_dev + ROUNDED);
    EXPECT_LT(dist3(prev, circle.at(1)), ROUNDED);
}
