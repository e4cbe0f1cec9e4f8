// Arcs and via-point groups judged as the written record draws them, end to end
// through `kmv post` on the example machine (A table about X carrying C about Z):
// KMV_OUT.NCI is read back as text, each arc record and via group rebuilt into
// the circle its written numbers define (the test's own circumcentre and sweep),
// carried back to the part by the test's own model of the machine, and measured
// both ways against the input arc, drawn as the input draws it: its radius
// carried evenly from the start's to the end's. No engine function is asked.
#include "command_support.h"
#include "geometry_support.h"
#include "machine_model.h"
#include "motion_support.h"
#include "run_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double NONE = std::numeric_limits<double>::infinity();

const char* const EXAMPLE_MACHINE = "TILTING TABLE\nAXIS 1 0 0 0\nPOINT 0 0 0\nLIMIT -30 110 0.001 0 0 0\n"
                                    "ROTATE TABLE\nAXIS 0 0 1 0\nPOINT 0 0 0\nLIMIT -99999 99999 0.001 0 0 0\n"
                                    "OUTPUT\nANGLES 30001\n";

Machine example_machine()
{
    Machine m{"table table", {}, {}, {0, 0, 1}, {1, 0, 0}};
    m.tilt = {true, false, {1, 0, 0}, {}, -30, 110};
    m.rotate = {true, false, {0, 0, 1}, {}};
    return m;
}

Vec3 add(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 mul(double s, const Vec3& v) { return {s * v.x, s * v.y, s * v.z}; }
double len(const Vec3& v) { return std::sqrt(dot3(v, v)); }

// A piece of a path: a segment from s to e, or (arc) a turn about c from s, in
// the plane of unit u and v (v a quarter turn on in the piece's sense), its
// radius going evenly from r0 to r1 and its height along n = u x v by rise.
struct Piece {
    bool arc = false;
    Vec3 s, e, c, u, v, n;
    double r0 = 0, r1 = 0, sweep = 0, rise = 0;

    Vec3 at(double f) const
    {
        if (!arc)
            return add(s, mul(f, sub(e, s)));
        const double a = f * sweep, r = r0 + f * (r1 - r0);
        return add(add(c, mul(f * rise, n)), add(mul(r * std::cos(a), u), mul(r * std::sin(a), v)));
    }
    // Distance from q: off the turn at q's own angle where that lies within the
    // sweep, else from the nearer end.
    double off(const Vec3& q) const
    {
        const Vec3 d = sub(q, s), se = sub(e, s);
        if (!arc) {
            const double l2 = dot3(se, se);
            const double f = l2 > 0 ? std::clamp(dot3(d, se) / l2, 0.0, 1.0) : 0.0;
            return len(sub(q, at(f)));
        }
        double best = std::min(len(sub(q, s)), len(sub(q, e)));
        const Vec3 w = sub(q, c);
        double t = std::atan2(dot3(w, v), dot3(w, u));
        if (t < 0)
            t += 2 * PI;
        if (t <= sweep) {
            const double f = t / sweep;
            best = std::min(best, std::hypot(std::hypot(dot3(w, u), dot3(w, v)) - (r0 + f * (r1 - r0)),
                                             dot3(w, n) - f * rise));
        }
        return best;
    }
};

// The turn from s to e about the line through c along unit `axis`, in the
// positive sense about it (full: a whole turn).
Piece turn(const Vec3& s, const Vec3& e, const Vec3& c, const Vec3& axis, bool full)
{
    Piece p;
    p.arc = true;
    p.s = s;
    p.e = e;
    p.n = axis;
    p.c = add(c, mul(dot3(sub(s, c), axis), axis));   // at the start's height
    const Vec3 ds = sub(s, p.c), de = sub(e, p.c);
    p.r0 = len(ds);
    p.u = mul(1 / p.r0, ds);
    p.v = cross3(axis, p.u);
    p.r1 = std::hypot(dot3(de, p.u), dot3(de, p.v));
    p.sweep = std::atan2(dot3(de, p.v), dot3(de, p.u));
    if (p.sweep <= 0)
        p.sweep += 2 * PI;
    if (full)
        p.sweep = 2 * PI;
    p.rise = dot3(de, axis);
    return p;
}

// The circle through a, b and c met in this order, from a to c: worked out in
// the triangle's own plane coordinates. False when they lie on one line.
bool circle_of(const Vec3& a, const Vec3& b, const Vec3& c, Piece& out)
{
    const Vec3 ab = sub(b, a), ac = sub(c, a);
    const Vec3 nz = cross3(ab, ac);
    if (!(len(nz) > 1e-12 * len(ab) * len(ac)))
        return false;
    const Vec3 ex = unit(ab), n = unit(nz), ey = cross3(n, ex);
    const double bx = len(ab), cx = dot3(ac, ex), cy = dot3(ac, ey);
    // Centre (bx / 2, k): equally far from a, b and c.
    const double k = (cx * cx + cy * cy - bx * cx) / (2 * cy);
    const Vec3 o = add(a, add(mul(bx / 2, ex), mul(k, ey)));
    out = turn(a, c, o, n, false);
    return true;
}

// What a post reads from KMV_OUT.NCI: the cutting pieces in machine axes (arcs
// rebuilt from their written numbers; a via group as the circles through the
// start, either inner point and the end), the angles of the operation, and the
// count of each kind of record.
struct Written {
    std::vector<Piece> pieces;
    std::vector<Vec3> vertices;   // every written cutting point: line ends and via points
    std::vector<double> angles;
    int arcs = 0, lines = 0, via = 0;
    double radius_gap = 0;   // widest start-to-end radius difference of an arc record
    bool no_circle = false;  // a via group whose points lie on one line
};

Written read_written(const std::string& text)
{
    Written w;
    Vec3 at;
    bool have = false;
    const std::vector<Record> recs = records_of(text);
    for (size_t i = 0; i < recs.size(); ++i) {
        const Record& r = recs[i];
        const std::vector<double> v = numbers_of(r.data);
        if (r.code == 30001)
            w.angles = v;
        if (r.code == 20302 && have && i + 4 < recs.size()) {
            ++w.via;
            Vec3 p[4];
            for (int k = 0; k < 4; ++k) {
                const std::vector<double> q = numbers_of(recs[i + 1 + k].data);
                p[k] = {q.at(1), q.at(2), q.at(3)};
                w.vertices.push_back(p[k]);
            }
            for (int inner : {1, 2}) {
                Piece c;
                if (circle_of(p[0], p[inner], p[3], c))
                    w.pieces.push_back(c);
                else
                    w.no_circle = true;
            }
            at = p[3];
            i += 4;
            continue;
        }
        if ((r.code == 0 || r.code == 1) && v.size() >= 4) {
            const Vec3 p{v[1], v[2], v[3]};
            if (r.code == 1 && have) {
                ++w.lines;
                Piece s;
                s.s = at;
                s.e = p;
                w.pieces.push_back(s);
                w.vertices.push_back(p);
            }
            at = p;
            have = true;
        }
        if ((r.code == 2 || r.code == 3) && v.size() >= 10 && have) {
            ++w.arcs;
            const int plane = static_cast<int>(v[0]);
            const Vec3 s = xyz_to_plane(at, plane);
            const Vec3 e = plane_to_xyz({v[2], v[3], v[6]}, plane), c = plane_to_xyz({v[4], v[5], s.z}, plane);
            // Code 3 turns counter-clockwise in (u, v), but plane 2 looks from +Y.
            const bool ccw = (r.code == 3) != (plane == 2);
            const Vec3 axis = plane_to_xyz({0, 0, ccw ? 1.0 : -1.0}, plane);
            const Piece p = turn(at, e, c, axis, v[9] != 0);
            w.radius_gap = std::max(w.radius_gap, std::fabs(p.r1 - p.r0));
            w.pieces.push_back(p);
            at = e;
        }
    }
    return w;
}

// One case: an XY arc of the operation's plane (rows of its matrix as written
// in the NCI, with `digits` decimals), its numbers as the NCI writes them.
struct Case {
    const char* name;
    Mat3 plane;
    int digits;
    double sx, sy, ex, ey, cx, cy;
    int code;
    double chord_dev;
    const char* output;   // lines of the machine's OUTPUT section
    int arcs, via;        // expected; neither: lines
};

// The plane matrix of a plane turned `deg` about X (rows: its X, Y, Z in the part).
Mat3 about_x(double deg)
{
    const double a = deg * PI / 180, c = std::cos(a), s = std::sin(a);
    return Mat3{{1, 0, 0, 0, c, s, 0, -s, c}};
}

std::string nci_of(const Case& k)
{
    char buf[600];
    std::string s = "1050\n21 0 2024 1 2 3 4 5 arc.nci\n1011\n0 0 0 0 0 0 0 0 0 0\n"
                    "1012\n0 0 0 0 0 0 0 0 0 0\n1013\n0 10 0 0 9 0 0 0 1 PLANE\n";
    const Mat3& f = k.plane;
    std::snprintf(buf, sizeof buf, "1014\n%.*f %.*f %.*f %.*f %.*f %.*f %.*f %.*f %.*f\n", k.digits, f[0], k.digits,
                  f[1], k.digits, f[2], k.digits, f[3], k.digits, f[4], k.digits, f[5], k.digits, f[6], k.digits, f[7],
                  k.digits, f[8]);
    s += buf;
    s += "1016\n1 1 3 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n1001\n1 1 1 1 0 0 0 0 0 0 0 0 50 0 0 0 0 0\n";
    std::snprintf(buf, sizeof buf,
                  "0\n0 %.12g %.12g 20 -2 0\n1\n0 %.12g %.12g 0 300 0\n%d\n0 0 %.12g %.12g %.12g %.12g 0 300 0 0\n"
                  "0\n0 %.12g %.12g 20 -2 0\n",
                  k.sx, k.sy, k.sx, k.sy, k.code, k.ex, k.ey, k.cx, k.cy, k.ex, k.ey);
    return s + buf + "999\n1 0 1\n1003\n0 0\n";
}

// The plane's inverse map: the part point w back to plane coordinates, by
// solving F^T p = w (Cramer's rule; the written rows are not quite orthonormal).
Vec3 part_to_plane(const Mat3& f, const Vec3& w)
{
    const Vec3 c0{f[0], f[1], f[2]}, c1{f[3], f[4], f[5]}, c2{f[6], f[7], f[8]};   // columns of F^T
    const double det = dot3(c0, cross3(c1, c2));
    return {dot3(w, cross3(c1, c2)) / det, dot3(c0, cross3(w, c2)) / det, dot3(c0, cross3(c1, w)) / det};
}

Vec3 plane_to_part(const Mat3& f, const Vec3& p)
{
    return {f[0] * p.x + f[3] * p.y + f[6] * p.z, f[1] * p.x + f[4] * p.y + f[7] * p.z,
            f[2] * p.x + f[5] * p.y + f[8] * p.z};
}

class ArcRecordTest : public EngineTest {
protected:
    Mat3 plane_;   // as the NCI writes it
    // Widest distance of a written vertex (line end or via point), carried back
    // to the plane, from the input arc drawn with its radius carried evenly.
    double vertex_gap_ = 0;

    // Posts the case; the widest distance between the written cutting path and
    // the input (the plunge and the arc), measured both ways in the plane.
    double post(const Case& k, Written& w)
    {
        write_file("arc.nci", nci_of(k));
        write_file("m.pst", "# post\n");
        write_file("m.kmv", std::string(EXAMPLE_MACHINE) + k.output);
        char dev[40];
        std::snprintf(dev, sizeof dev, "%g", k.chord_dev);
        std::string out;
        const int rc = run_command(std::string(KMV_CLI_PATH) + " post " + (dir_ / "arc.nci").string() + " " +
                                       (dir_ / "m.pst").string() + " " + (dir_ / "arc.nc").string() + " --work " +
                                       dir_.string() + " --chord-dev " + dev + " --host /dev/null",
                                   dir_, out);
        EXPECT_EQ(rc, 0) << out;
        w = read_written(read_file("KMV_OUT.NCI"));
        if (w.angles.size() < 2 || w.pieces.empty()) {
            ADD_FAILURE() << "nothing written to check";
            return NONE;
        }
        // The plane as read: the written decimals.
        for (int i = 0; i < 9; ++i)
            plane_[i] = std::strtod(fmt_fixed(k.plane[i], k.digits).c_str(), nullptr);
        const Machine m = example_machine();
        const double tilt = w.angles[0], rotate = w.angles[1];
        std::vector<Piece> input(2);
        input[0].s = {k.sx, k.sy, 20};
        input[0].e = {k.sx, k.sy, 0};
        input[1] = turn({k.sx, k.sy, 0}, {k.ex, k.ey, 0}, {k.cx, k.cy, 0}, {0, 0, k.code == 3 ? 1.0 : -1.0}, false);
        auto nearest = [](const std::vector<Piece>& path, const Vec3& q) {
            double d = NONE;
            for (const Piece& p : path)
                d = std::min(d, p.off(q));
            return d;
        };
        vertex_gap_ = 0;
        for (const Vec3& v : w.vertices)
            vertex_gap_ = std::max(vertex_gap_, input[1].off(part_to_plane(plane_, model_tip(m, v, tilt, rotate))));
        double widest = 0;
        // Every written point, carried back to the plane, near the input ...
        for (const Piece& p : w.pieces)
            for (int i = 0; i <= 2000; ++i)
                widest = std::max(widest, nearest(input, part_to_plane(plane_, model_tip(m, p.at(i / 2000.0), tilt,
                                                                                           rotate))));
        // ... and every input point near the written path.
        for (int i = 0; i <= 2000; ++i)
            widest = std::max(widest, nearest(w.pieces, model_machine_position(m, plane_to_part(plane_,
                                                                                              input[1].at(i / 2000.0)),
                                                                              tilt, rotate)));
        return widest;
    }

    static std::string fmt_fixed(double x, int digits)
    {
        char b[64];
        std::snprintf(b, sizeof b, "%.*f", digits, x);
        return b;
    }
};

} // namespace

// Each written arc or via group draws, from its written numbers, a path within
// the tolerance (the chord deviation, never below one output unit) of the input;
// where none does, lines within it and the output's rounding.
//   - A via group through points of an arc whose start and end radii differ by
//     the input's rounding (10.0000253 and 9.9999749) follows the input: kept.
//   - An arc of radius 2e5 whose points lie near 1e5, on a plane turned 30
//     degrees (its matrix written with 9 decimals), follows: one arc.
//   - Rounded to 2 decimals, a small arc's start and end lie 0.022 apart in
//     radius about its rounded centre: no circle draws it; lines.
//   - Rounded to 2 decimals, the start, the first third and the end of a nearly
//     full via circle lie on one line: lines.
TEST_F(ArcRecordTest, WrittenArcsAndViaGroupsDrawThePathTheInputDraws)
{
    const Mat3 top = about_x(0), front = about_x(30);
    const Case cases[] = {
        {"via group of an arc whose radii differ by the input's rounding", top, 0, 12.9481, 0.0365, 12.4969, 1.7202,
         3.1, -1.7, 3, 0.001, "ARCTYPE VIAPOINT\n", 0, 1},
        {"arc of radius 2e5 far from the origin", front, 9, 101234.5679, -101234.5678, -98765.4321, 98765.4322,
         -98765.4321, -101234.5678, 3, 0.001, "", 1, 0},
        {"small arc whose rounded radii differ", top, 0, -3.6571, -4.2353, -3.155, -3.699, -3.4945, -3.8843, 3, 0.01,
         "DECIMALS 2\n", 0, 0},
        {"nearly full via circle whose rounded points lie on a line", top, 0, 0.0984, -0.9648, 0.0947, -0.9585, 0.3255,
         -0.8284, 3, 0.01, "DECIMALS 2\nARCTYPE VIAPOINT\n", 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const double unit = std::string(k.output).find("DECIMALS 2") != std::string::npos ? 0.01 : 1e-4;
        const double tol = std::max(k.chord_dev, unit);
        Written w;
        const double widest = post(k, w);
        EXPECT_EQ(w.arcs, k.arcs);
        EXPECT_EQ(w.via, k.via);
        EXPECT_FALSE(w.no_circle);
        EXPECT_LE(w.radius_gap, tol);
        if (k.arcs || k.via) {
            EXPECT_EQ(w.lines, 1);   // the plunge
            EXPECT_LE(widest, tol);
        } else {
            EXPECT_GT(w.lines, 4);
            // Lines: each chord within the chord deviation, each point rounded.
            EXPECT_LE(widest, k.chord_dev + unit);
        }
    }
}

// The tolerance is the chord deviation, never below one output unit: at a chord
// deviation of 1e-5, a via group whose written points (rounded to 4 decimals)
// define a circle 2e-5 to 1e-4 off the input stays one group.
TEST_F(ArcRecordTest, ToleranceIsNeverBelowOneOutputUnit)
{
    const Case k{"half circle through rounded thirds",
                 about_x(0), 0, 10, 0, -10, 0, 0, 0, 3, 0.00001, "ARCTYPE VIAPOINT\n", 0, 1};
    Written w;
    const double widest = post(k, w);
    EXPECT_EQ(w.via, 1);
    EXPECT_EQ(w.lines, 1);
    // Off the input by more than the chord deviation, within one unit.
    EXPECT_GT(widest, 2e-5);
    EXPECT_LE(widest, 1e-4);
}

// Arcs whose start and end radii differ, by the input's rounding or for real,
// judged by the path: the arc drawn with its radius carried evenly from the
// start's to the end's. A written arc's own radii may differ as much as the
// input's and the printing of its two ends (one output unit each) on top; lines
// that stand for an arc, and via points, lie on that path at every vertex.
//   - Two quarter arcs about (0, 0) whose ends print alike (10, 0) to
//     (0, 10.0124): 4e-5 from either input, both kept; under LINES every vertex
//     on the input's path, not held at the start's radius up to the last.
//   - An end radius 0.002 beyond the start's (twice the tolerance): one arc.
//   - A radius growing by 0.5 over the quarter: still one arc, on the spiral.
//   - A far arc of radius about 86485 whose input radii differ by 1.84 (its
//     start written with five digits), printed to three decimals out there:
//     one arc.
//   - An arc about (1234567.8951, 2.3456), where "%.9g" prints two decimals
//     (1234567.9): as printed it lies 0.0049 off the input, so lines.
//   - Via points of an arc ending at (0, 10.0008): each on the drawn arc to the
//     output's rounding, though 0.0008 would pass the chord deviation.
TEST_F(ArcRecordTest, ArcsWhoseRadiiDifferFollowTheEvenlyCarriedRadius)
{
    const Mat3 top = about_x(0);
    const Mat3 turned{{0.984807753012208, 0.173648178, 0, -0.173648177666930, 0.984807753, 0, 0, 0, 1}};
    struct Row {
        Case k;
        double unit;   // one unit of the numbers as printed there (nine digits far out)
    };
    const Row rows[] = {
        {{"A: from (10.00004, 0) to (0, 10.01236)", top, 0, 10.00004, 0, 0, 10.01236, 0, 0, 3, 0.001, "", 1, 0}, 1e-4},
        {{"B: from (9.99996, 0) to (0, 10.01244)", top, 0, 9.99996, 0, 0, 10.01244, 0, 0, 3, 0.001, "", 1, 0}, 1e-4},
        {{"A as lines", top, 0, 10.00004, 0, 0, 10.01236, 0, 0, 3, 0.001, "ARCTYPE LINES\n", 0, 0}, 1e-4},
        {{"B as lines", top, 0, 9.99996, 0, 0, 10.01244, 0, 0, 3, 0.001, "ARCTYPE LINES\n", 0, 0}, 1e-4},
        {{"end radius 0.002 beyond the start's", top, 0, 10, 0, 0, 10.002, 0, 0, 3, 0.001, "", 1, 0}, 1e-4},
        {{"radius growing by 0.5", top, 0, 10, 0, 0, 10.5, 0, 0, 3, 0.001, "", 1, 0}, 1e-4},
        {{"radius growing by 0.5, as lines", top, 0, 10, 0, 0, 10.5, 0, 0, 3, 0.001, "ARCTYPE LINES\n", 0, 0},
         1e-4},
        {{"far arc of radius 86485", turned, 15, 1.5e-06, -2.0522e+05, -3459.5841, -3.2748e+05, 59399, -268078.4573,
          3, 0.001, "", 1, 0},
         1e-3},
        {{"arc printed with two decimals, 1.2e6 out", top, 0, 1234577.8951, 2.3456, 1234567.8951, 12.3456, 1234567.8951,
          2.3456, 3, 0.001, "", 0, 0},
         1e-2},
        {{"via points of an arc ending at (0, 10.0008)", top, 0, 10, 0, 0, 10.0008, 0, 0, 3, 0.001,
          "ARCTYPE VIAPOINT\n", 0, 1},
         1e-4},
        // Ends at 45 and 135 degrees whose input radii differ by 0.00156 (above
        // the tolerance) and round opposite ways: the start's radius 0.69 of a
        // unit in, the end's 0.69 out; written 0.00170 apart, within the input's
        // difference and one unit for each end, not one unit for both.
        {{"ends at 45 and 135 degrees rounding apart", top, 0, 7.071149, 7.071149, -7.072251, 7.072251, 0, 0, 3,
          0.001, "", 1, 0},
         1e-4},
        // Near 2e5 "%.9g" prints three decimals: the radii 10.0004 and 10.0026
        // print 10.000 and 10.003, 8e-4 further apart than the input's; one
        // printed unit there is 1e-3, not the 1e-4 of the output decimals.
        {{"half circle near 2e5 whose printed ends move its radii apart", top, 0, 200010.0004, 0, 199989.9974, 0,
          200000, 0, 3, 0.001, "", 1, 0},
         1e-3},
    };
    for (const Row& row : rows) {
        const Case& k = row.k;
        SCOPED_TRACE(k.name);
        const double tol = std::max(k.chord_dev, 1e-4);   // never below one output unit
        const double r0 = std::hypot(k.sx - k.cx, k.sy - k.cy), r1 = std::hypot(k.ex - k.cx, k.ey - k.cy);
        Written w;
        const double widest = post(k, w);
        EXPECT_EQ(w.arcs, k.arcs);
        EXPECT_EQ(w.via, k.via);
        EXPECT_FALSE(w.no_circle);
        // No more apart than the input's radii and one unit for each printed end.
        EXPECT_LE(w.radius_gap, std::max(tol, std::fabs(r1 - r0) + 2 * row.unit) + 1e-9);
        if (k.arcs || k.via) {
            EXPECT_EQ(w.lines, 1);   // the plunge
            EXPECT_LE(widest, tol);
        } else {
            EXPECT_GT(w.lines, 4);
            EXPECT_LE(widest, k.chord_dev + row.unit);
        }
        // Every vertex on the evenly carried radius: to the rounding of its
        // three printed coordinates (half a unit each) where the input's own
        // points are written, within the tolerance and that for the lines.
        EXPECT_LE(vertex_gap_, k.via ? 0.87 * row.unit : tol + 0.87 * row.unit);
    }
}
