// Cutter-radius compensation: the offset path checked against the programmed
// contour by distance (every point of the tool-centre path R from the contour,
// on the compensated side), the block's text round trip, and the run taking a
// compensated operation through.
#include "run_support.h"

#include "engine/kmv_cutcomp.h"

#include <cmath>
#include <numbers>
#include <sstream>

namespace {

class CutcompTest : public EngineTest {};

ContourLine move(uint32_t kind, int comp, double x, double y, double z = 0)
{
    ContourLine l;
    l.kind = kind;
    l.comp = static_cast<int16_t>(comp);
    l.end = {x, y, z};
    l.feed = 100;
    return l;
}

// XY arc: code 2 clockwise, 3 counter-clockwise.
ContourLine arc(uint32_t code, int comp, double x, double y, double cx, double cy, double z = 0)
{
    ContourLine l;
    l.kind = 2;
    l.direction = code;
    l.comp = static_cast<int16_t>(comp);
    l.end = {x, y, z};
    l.centre = {cx, cy, z};
    l.feed = 100;
    return l;
}

// One piece of a path in XY: a line, or an arc with its centre and sense.
struct Piece {
    Vec3 a, b, c;
    bool is_arc = false, cw = false;
    Vec3 at(double f) const
    {
        if (!is_arc)
            return {a.x + f * (b.x - a.x), a.y + f * (b.y - a.y), a.z + f * (b.z - a.z)};
        const double a0 = std::atan2(a.y - c.y, a.x - c.x), a1 = std::atan2(b.y - c.y, b.x - c.x);
        double sweep = cw ? a0 - a1 : a1 - a0;
        while (sweep <= 1e-12)
            sweep += 2 * std::numbers::pi;
        const double t = a0 + (cw ? -1 : 1) * f * sweep;
        const double r = std::hypot(b.x - c.x, b.y - c.y);
        return {c.x + r * std::cos(t), c.y + r * std::sin(t), a.z};
    }
};

double dist(const Vec3& a, const Vec3& b) { return std::hypot(a.x - b.x, a.y - b.y); }

double dist_to_segment(const Vec3& p, const Vec3& a, const Vec3& b)
{
    const double dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
    double t = l2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / l2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Distance from p to an arc (centre c, from angle t0 sweeping s radians, ccw).
double dist_to_arc(const Vec3& p, const Vec3& c, double r, double t0, double s)
{
    double t = std::atan2(p.y - c.y, p.x - c.x) - t0;
    t = std::fmod(t + 4 * std::numbers::pi, 2 * std::numbers::pi);
    if (t <= s)
        return std::fabs(std::hypot(p.x - c.x, p.y - c.y) - r);
    const Vec3 e0{c.x + r * std::cos(t0), c.y + r * std::sin(t0), 0};
    const Vec3 e1{c.x + r * std::cos(t0 + s), c.y + r * std::sin(t0 + s), 0};
    return std::min(dist(p, e0), dist(p, e1));
}

// The motion pieces of an output list; errors counted apart.
std::vector<Piece> pieces_of(const std::vector<ContourLine>& out, int* errors = nullptr, int* arcs = nullptr)
{
    std::vector<Piece> p;
    bool have = false;
    Vec3 last;
    for (const ContourLine& l : out) {
        if (l.kind == 4 && errors)
            ++*errors;
        if (l.kind >= 3)
            continue;
        if (have) {
            Piece piece{last, l.end, l.centre, l.kind == 2, l.direction == 2};
            if (l.kind == 2 && arcs)
                ++*arcs;
            p.push_back(piece);
        }
        last = l.end;
        have = true;
    }
    return p;
}

// Every arc starts and ends on its circle, so the path has no jump.
void expect_arcs_consistent(const std::vector<Piece>& path)
{
    for (const Piece& p : path) {
        if (p.is_arc) {
            EXPECT_NEAR(dist(p.a, p.c), dist(p.b, p.c), 1e-4) << p.a.x << "," << p.a.y << " -> " << p.b.x << "," << p.b.y;
        }
    }
}

// The square 0..50 x 0..50: in onto the middle of a side, round once, on along
// that side past the start, out away from the material at `out` (-20 or 20).
// ccw: counter-clockwise.
std::vector<ContourLine> square(bool ccw, int comp, double out)
{
    std::vector<ContourLine> v;
    auto at = [ccw](double along, double across) { return ccw ? Vec3{along, across, 0} : Vec3{across, along, 0}; };
    auto add = [&v](int kind, int cc, const Vec3& p) { v.push_back(move(kind, cc, p.x, p.y)); };
    add(0, 0, at(25, out));
    add(1, comp, at(25, 0));
    add(1, 0, at(50, 0));
    add(1, 0, at(50, 50));
    add(1, 0, at(0, 50));
    add(1, 0, at(0, 0));
    add(1, 0, at(25, 0));
    add(1, 0, at(35, 0));
    add(1, 40, at(35, out));
    return v;
}

double dist_to_square(const Vec3& p)
{
    const Vec3 c[4] = {{0, 0, 0}, {50, 0, 0}, {50, 50, 0}, {0, 50, 0}};
    double d = 1e300;
    for (int k = 0; k < 4; ++k)
        d = std::min(d, dist_to_segment(p, c[k], c[(k + 1) % 4]));
    return d;
}

bool inside_square(const Vec3& p) { return p.x > 0 && p.x < 50 && p.y > 0 && p.y < 50; }

// Both senses, both sides, with and without sharp corners: the tool centre
// stays R from the square on the compensated side between lead-in and lead-out;
// outer corners get arcs about the corner (or sharp extensions), inner corners are trimmed.
TEST_F(CutcompTest, SquareBothWays)
{
    const double R = 3;
    struct Case {
        bool ccw;
        int comp;
        bool sharp;
        bool inside;
    } cases[] = {
        {true, 41, false, true},  {true, 42, false, false}, {false, 41, false, false}, {false, 42, false, true},
        {true, 42, true, false},  {false, 41, true, false}, {true, 41, true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "ccw " << k.ccw << " comp " << k.comp << " sharp " << k.sharp);
        std::vector<ContourLine> lines = square(k.ccw, k.comp, k.inside ? 20 : -20);
        ASSERT_TRUE(compensate_lines(lines, R, k.sharp));
        int errors = 0, arcs = 0;
        const auto path = pieces_of(lines, &errors, &arcs);
        EXPECT_EQ(errors, 0);
        ASSERT_GE(path.size(), 3u);
        // The lead-in ends on the offset of the first side, the lead-out starts on the last.
        const double off = k.inside ? R : -R;
        EXPECT_NEAR(dist(path[0].b, k.ccw ? Vec3{25, off, 0} : Vec3{off, 25, 0}), 0, 1e-9);
        EXPECT_NEAR(dist(path.back().a, k.ccw ? Vec3{35, off, 0} : Vec3{off, 35, 0}), 0, 1e-9);
        for (size_t i = 1; i + 1 < path.size(); ++i) {
            for (int s = 0; s <= 10; ++s) {
                const Vec3 p = path[i].at(s / 10.0);
                const double d = dist_to_square(p);
                if (k.sharp && !k.inside) {
                    EXPECT_GE(d, R - 1e-6);
                    EXPECT_LE(d, R * std::sqrt(2.0) + 1e-6);
                } else {
                    EXPECT_NEAR(d, R, 1e-6) << p.x << "," << p.y;
                }
                EXPECT_EQ(inside_square(p), k.inside) << p.x << "," << p.y;
            }
        }
        expect_arcs_consistent(path);
        // Four corners: arcs outside unless sharp, none inside.
        EXPECT_EQ(arcs, k.inside || k.sharp ? 0 : 4);
        for (const Piece& p : path) {
            if (!p.is_arc)
                continue;
            EXPECT_NEAR(dist(p.a, p.c), R, 1e-9);
            EXPECT_NEAR(std::fmod(p.c.x, 50), 0, 1e-9);
            EXPECT_NEAR(std::fmod(p.c.y, 50), 0, 1e-9);
        }
        if (k.sharp && !k.inside) {
            // The sharp point of a corner lies R from both sides: (50+R, -R) for the first ccw corner.
            bool found = false;
            for (const Piece& p : path)
                found |= dist(p.b, k.ccw ? Vec3{50 + R, -R, 0} : Vec3{-R, 50 + R, 0}) < 1e-9;
            EXPECT_TRUE(found);
        }
    }
}

// Exact records of the inside square: a lead-in, four trimmed sides, the
// overlap, the lead-out; nothing else.
TEST_F(CutcompTest, InsideSquareRecords)
{
    std::vector<ContourLine> lines = square(true, 41, 20);
    compensate_lines(lines, 2, false);
    const std::vector<std::pair<double, double>> expected = {{25, 20}, {25, 2}, {48, 2}, {48, 48}, {2, 48},
                                                             {2, 2},   {25, 2}, {35, 2}, {35, 20}};
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].kind, i == 0 ? 0u : 1u);
        EXPECT_DOUBLE_EQ(lines[i].end.x, expected[i].first) << i;
        EXPECT_DOUBLE_EQ(lines[i].end.y, expected[i].second) << i;
    }
}

// A rounded rectangle (fillets of radius 10, tangent to the sides): offset arcs
// stay concentric with radius 10 + R outside and 10 - R inside, and a tangent
// continuation adds no corner record.
TEST_F(CutcompTest, TangentArcsConcentric)
{
    const double R = 2;
    for (int comp : {41, 42}) {
        SCOPED_TRACE(comp);
        // Counter-clockwise: left (41) is inside.
        std::vector<ContourLine> lines = {
            move(0, 0, 30, -10), move(1, comp, 30, 0),    move(1, 0, 50, 0),       arc(3, 0, 60, 10, 50, 10),
            move(1, 0, 60, 30),  arc(3, 0, 50, 40, 50, 30), move(1, 0, 10, 40),    arc(3, 0, 0, 30, 10, 30),
            move(1, 0, 0, 10),   arc(3, 0, 10, 0, 10, 10),  move(1, 0, 30, 0),     move(1, 40, 30, comp == 41 ? 10 : -10),
        };
        const size_t count = lines.size();
        compensate_lines(lines, R, false);
        int errors = 0;
        const auto path = pieces_of(lines, &errors);
        EXPECT_EQ(errors, 0);
        EXPECT_EQ(lines.size(), count);
        const double r = comp == 41 ? 10 - R : 10 + R;
        const Vec3 centres[4] = {{50, 10, 0}, {50, 30, 0}, {10, 30, 0}, {10, 10, 0}};
        int k = 0;
        for (const ContourLine& l : lines)
            if (l.kind == 2) {
                ASSERT_LT(k, 4);
                EXPECT_NEAR(dist(l.centre, centres[k]), 0, 1e-12);
                EXPECT_NEAR(dist(l.end, centres[k]), r, 1e-9);
                ++k;
            }
        EXPECT_EQ(k, 4);
        auto dist_to_contour = [](const Vec3& p) {
            const double pi = std::numbers::pi;
            double d = std::min({dist_to_segment(p, {10, 0, 0}, {50, 0, 0}), dist_to_segment(p, {60, 10, 0}, {60, 30, 0}),
                                 dist_to_segment(p, {50, 40, 0}, {10, 40, 0}), dist_to_segment(p, {0, 30, 0}, {0, 10, 0})});
            d = std::min(d, dist_to_arc(p, {50, 10, 0}, 10, -pi / 2, pi / 2));
            d = std::min(d, dist_to_arc(p, {50, 30, 0}, 10, 0, pi / 2));
            d = std::min(d, dist_to_arc(p, {10, 30, 0}, 10, pi / 2, pi / 2));
            d = std::min(d, dist_to_arc(p, {10, 10, 0}, 10, pi, pi / 2));
            return d;
        };
        for (size_t i = 1; i + 1 < path.size(); ++i)
            for (int s = 0; s <= 10; ++s) {
                const Vec3 p = path[i].at(s / 10.0);
                EXPECT_NEAR(dist_to_contour(p), R, 1e-6) << p.x << "," << p.y;
            }
        expect_arcs_consistent(path);
    }
}

// Fillets as small as the cutter: each is reported, the tool centre goes to the
// fillet's centre, and the rest of the contour is still offset.
TEST_F(CutcompTest, InnerArcNoLargerThanCutter)
{
    for (double R : {10.0, 12.0}) {
        SCOPED_TRACE(R);
        std::vector<ContourLine> lines = {
            move(0, 0, 30, 20), move(1, 41, 30, 0),     move(1, 0, 50, 0),  arc(3, 0, 60, 10, 50, 10),
            move(1, 0, 60, 30), arc(3, 0, 50, 40, 50, 30), move(1, 0, 30, 40), move(1, 40, 30, 20),
        };
        std::vector<std::wstring> messages;
        compensate_lines(lines, R, false, &messages);
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0], L"Inner arc is smaller than cutter radius");
        int errors = 0;
        const auto path = pieces_of(lines, &errors);
        EXPECT_EQ(errors, 2);
        bool at_centre = false;
        for (const ContourLine& l : lines)
            at_centre |= l.kind == 1 && dist(l.end, {50, 10, 0}) < 1e-9;
        EXPECT_TRUE(at_centre);
        expect_arcs_consistent(path);
        for (const ContourLine& l : lines)
            EXPECT_NE(l.kind, 2u);   // no arc of radius 0 or less is written
    }
}

// A reversal gets a half circle about the turning point even with sharp corners,
// round the far side whichever the compensated side.
TEST_F(CutcompTest, ReversalGetsArc)
{
    const double R = 2.5;
    for (int comp : {41, 42})
        for (bool sharp : {false, true}) {
            SCOPED_TRACE(testing::Message() << comp << " sharp " << sharp);
            std::vector<ContourLine> lines = {move(0, 0, -10, 10), move(1, comp, 0, 0), move(1, 0, 20, 0),
                                              move(1, 0, 0, 0), move(1, 40, -10, comp == 41 ? -10 : 10)};
            compensate_lines(lines, R, sharp);
            int arcs = 0;
            const auto path = pieces_of(lines, nullptr, &arcs);
            ASSERT_EQ(arcs, 1);
            for (const Piece& p : path)
                if (p.is_arc) {
                    EXPECT_NEAR(dist(p.c, {20, 0, 0}), 0, 1e-12);
                    EXPECT_NEAR(dist(p.a, p.c), R, 1e-9);
                    EXPECT_NEAR(dist(p.b, p.c), R, 1e-9);
                    const Vec3 mid = p.at(0.5);
                    EXPECT_NEAR(mid.x, 20 + R, 1e-9);
                    EXPECT_NEAR(mid.y, 0, 1e-9);
                }
        }
}

// Inner corner from a line into an arc that the offset line crosses twice: the
// crossing nearer the corner joins them.
TEST_F(CutcompTest, InnerCornerTakesCrossingNearCorner)
{
    const double R = 2;
    // A chord of the circle r = 10 into a counter-clockwise arc of 300 degrees from (0,-10).
    const double end_angle = 210 * std::numbers::pi / 180;
    std::vector<ContourLine> lines = {move(0, 0, 6, 8),
                                      move(1, 41, 6, 8),
                                      move(1, 0, 0, -10),
                                      arc(3, 0, 10 * std::cos(end_angle), 10 * std::sin(end_angle), 0, 0),
                                      move(1, 40, 0, 0)};
    std::vector<std::wstring> messages;
    compensate_lines(lines, R, false, &messages);
    // The offset chord: left of (6,8)->(0,-10) by R; its crossings with the circle of radius 8.
    const double dx = -6, dy = -18, len = std::hypot(dx, dy);
    const Vec3 n{-dy / len, dx / len, 0};
    const Vec3 a{6 + R * n.x, 8 + R * n.y, 0};
    const double ux = dx / len, uy = dy / len;
    const double t_foot = -(a.x * ux + a.y * uy);
    const Vec3 foot{a.x + t_foot * ux, a.y + t_foot * uy, 0};
    const double half = std::sqrt(64 - foot.x * foot.x - foot.y * foot.y);
    const Vec3 c1{foot.x + half * ux, foot.y + half * uy, 0}, c2{foot.x - half * ux, foot.y - half * uy, 0};
    const Vec3 near = dist(c1, {0, -10, 0}) < dist(c2, {0, -10, 0}) ? c1 : c2;
    // (The contour crosses itself at (6,8), which the cutter check reports.)
    size_t first_arc = 0;
    while (first_arc < lines.size() && lines[first_arc].kind != 2)
        ++first_arc;
    ASSERT_LT(first_arc, lines.size());
    size_t chord = first_arc - 1;
    while (lines[chord].kind > 1)
        --chord;
    EXPECT_NEAR(dist(lines[chord].end, near), 0, 1e-9);   // the chord ends at the crossing
    EXPECT_NEAR(dist(lines[first_arc].end, {0, 0, 0}), 8, 1e-9);   // and the arc goes on from there
}

// The intersection helpers at their degenerate inputs.
TEST_F(CutcompTest, IntersectionGuards)
{
    Vec3 pts[2];
    // Concentric circles, equal or not.
    EXPECT_EQ(intersect_circle_circle({1, 1, 0}, 5, {1, 1, 0}, 5, pts), 0);
    EXPECT_EQ(intersect_circle_circle({1, 1, 0}, 5, {1, 1, 0}, 3, pts), 0);
    // Touching circles whose root comes out a hair below zero: one point, twice, no NaN.
    const double r1 = 0.1 + 0.2, r2 = 0.7;
    ASSERT_EQ(intersect_circle_circle({0, 0, 0}, r1, {1.0, 0, 0}, r2, pts), 2);
    for (const Vec3& p : pts) {
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
        EXPECT_NEAR(p.x, r1, 1e-7);
        EXPECT_NEAR(p.y, 0, 1e-7);
    }
    // A line touching a circle.
    EXPECT_EQ(intersect_circle_line({0, 0, 0}, 1, {-5, 1, 0}, {5, 1, 0}, pts), 1);
    EXPECT_NEAR(pts[0].x, 0, 1e-12);
    // A line through it: the + root first, both on the circle.
    ASSERT_EQ(intersect_circle_line({0, 0, 0}, 5, {-10, 3, 0}, {10, 3, 0}, pts), 2);
    EXPECT_NEAR(pts[0].x, 4, 1e-12);
    EXPECT_NEAR(pts[1].x, -4, 1e-12);
    // A degenerate line.
    EXPECT_EQ(intersect_circle_line({0, 0, 0}, 5, {1, 1, 0}, {1, 1, 0}, pts), 0);
    // Parallel lines have no crossing; crossing lines tell whether it lies on both.
    EXPECT_FALSE(intersect_line_line({0, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 2, 0}).found);
    const LineHit in = intersect_line_line({0, 0, 0}, {2, 2, 0}, {0, 2, 0}, {2, 0, 0});
    EXPECT_TRUE(in.found && in.within);
    EXPECT_NEAR(in.point.x, 1, 1e-12);
    const LineHit out = intersect_line_line({0, 0, 0}, {1, 0, 0}, {3, -1, 0}, {3, 1, 0});
    EXPECT_TRUE(out.found && !out.within);
    EXPECT_NEAR(out.point.x, 3, 1e-12);
    // Sweeps.
    EXPECT_DOUBLE_EQ(contour_sweep(0, 90, false), 90);
    EXPECT_DOUBLE_EQ(contour_sweep(0, 90, true), 270);
    EXPECT_DOUBLE_EQ(contour_sweep(45, 45, true), 360);
    EXPECT_DOUBLE_EQ(contour_sweep(170, -170, false), 20);
}

// Offset coordinates within 1e-9 of zero come out as a plain 0; an empty list is
// reported.
TEST_F(CutcompTest, TinyCoordinatesAndEmptyList)
{
    const double x = 0.1 + 0.2;   // 0.30000000000000004
    std::vector<ContourLine> lines = {move(0, 0, x, -5), move(1, 41, x, 0), move(1, 0, x, 10), move(1, 40, x + 5, 10)};
    compensate_lines(lines, 0.3, false);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2].end.x, 0.0);
    EXPECT_FALSE(std::signbit(lines[2].end.x));

    Compensator empty;
    std::vector<std::wstring> messages;
    EXPECT_FALSE(compensate_contour(empty, messages));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], L"No contour segments");
}

// With stop-on-error the first problem ends the work and the list stays as it was.
TEST_F(CutcompTest, StopOnError)
{
    Compensator c;
    c.radius = 10;
    c.stop_on_error = true;
    std::vector<ContourLine> lines = {move(1, 41, 50, 0), move(1, 0, 50, 0), arc(3, 0, 60, 10, 50, 10), move(1, 40, 60, 30)};
    Vec3 start = lines[0].end;
    const int states[] = {COMP_ON_LEFT, COMP_LEFT, COMP_LEFT, COMP_SWITCH_OFF};
    for (size_t i = 0; i < lines.size(); ++i) {
        ContourSegment s;
        s.kind = lines[i].kind;
        s.start = start;
        s.end = lines[i].end;
        s.direction = {1, 0, 0};
        if (s.kind == 2) {
            s.arc.plane = 0;
            s.arc.direction = 3;
            s.arc.clockwise = false;
            s.arc.centre = {50, 10, 0};
            s.arc.radius = 10;
            s.arc.u_start = {0, -1, 0};
            s.arc.u_end = {1, 0, 0};
            s.arc.sweep = 90;
        }
        start = s.end;
        c.segments.push_back(s);
        c.states.push_back(states[i]);
    }
    std::vector<std::wstring> messages;
    EXPECT_FALSE(compensate_contour(c, messages));
    EXPECT_EQ(messages, std::vector<std::wstring>{L"Inner arc is smaller than cutter radius"});
    EXPECT_EQ(c.segments.size(), 4u);
    EXPECT_EQ(c.segments[2].off_radius, 0);
}

// --- the block as text ---

std::vector<Record> block_records(const std::wstring& text)
{
    std::string narrow(text.begin(), text.end());
    return records_of(narrow);
}

std::wstring run_block(const std::wstring& in, double radius, bool sharp = false, uint32_t error_code = 30500)
{
    std::wstringstream s(in);
    cutcomp_block(s, radius, sharp, error_code);
    std::wstring out, line;
    while (std::getline(s, line))
        out += line + L"\n";
    return out;
}

// Records that are not moves come back as they were, one record each; moves
// without compensation come back with code 0 and their numbers unchanged to
// well beyond six digits; arcs of every plane keep their plane code and points.
TEST_F(CutcompTest, BlockPassesThroughUncompensated)
{
    const std::wstring text = L"1001\n5 5 5 5 0 0\n"
                              L"-3\nnegative code\n"
                              L"0\n0 1234.56789012 -20.5 50 -2 0\n"
                              L"1\n40 1234.56789012 7.12345678 -1.5 250 3\n";
    const std::wstring arcs = L"2\n1 0 10.5 20.25 5.125 20.25 -3.75 500 0 0\n"
                              L"3\n-1 0 11.5 21.25 6.125 20.25 -4.75 500 0 0\n"
                              L"2\n2 0 12.5 22.25 7.125 20.25 -5.75 500 0 0\n"
                              L"3\n-2 0 13.5 23.25 8.125 20.25 -6.75 500 0 0\n"
                              L"2\n0 0 40 10 30 10 -1.5 500 0 0\n";
    const auto in = block_records(text + arcs);
    const auto out = block_records(run_block(text + arcs, 2));
    ASSERT_EQ(out.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        SCOPED_TRACE(in[i].data);
        EXPECT_EQ(out[i].code, in[i].code);
        if (in[i].code < 0 || in[i].code > 3) {
            EXPECT_EQ(out[i].data, in[i].data);
            continue;
        }
        const auto a = numbers_of(in[i].data), b = numbers_of(out[i].data);
        ASSERT_GE(b.size(), a.size() - 1);
        const size_t cc = in[i].code <= 1 ? 0 : 1;
        for (size_t k = 0; k + (in[i].code <= 1 ? 0 : 1) < a.size(); ++k) {
            if (k == cc) {
                EXPECT_EQ(b[k], 0);   // compensation code cleared
            } else {
                EXPECT_EQ(b[k], a[k]) << k;
            }
        }
    }
}

// No cutter radius: the block stays exactly as it came, compensation codes and all, and the log says why.
TEST_F(CutcompTest, ZeroRadiusKeepsBlock)
{
    const std::wstring text = L"1\n41 10 0 0 100 0\n1\n0 20 0 0 100 0\n1\n40 20 10 0 100 0\n";
    EXPECT_EQ(run_block(text, 0), text);
    EXPECT_NE(log_text().find("Cutter radius 0"), std::string::npos) << log_text();
}

// A move that does not read keeps the whole block as programmed, with an error
// record before that move.
TEST_F(CutcompTest, MalformedMoveKeepsBlock)
{
    const std::wstring text = L"1\n41 10 0 0 100 0\n1\n0 20 abc 0 100 0\n1\n40 20 10 0 100 0\n";
    const auto out = block_records(run_block(text, 2));
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].data, "41 10 0 0 100 0");
    EXPECT_EQ(out[1].code, 30500);
    EXPECT_NE(out[1].data.find("20 abc"), std::string::npos);
    EXPECT_EQ(out[2].data, "0 20 abc 0 100 0");
    EXPECT_EQ(out[3].data, "40 20 10 0 100 0");
}

// Problems come out as records with the configured code where they arose; with
// no code configured they stay in the log and the block holds moves only.
TEST_F(CutcompTest, ErrorRecords)
{
    const std::wstring text = L"0\n0 30 20 0 -2 0\n1\n41 30 0 0 100 0\n1\n0 50 0 0 100 0\n"
                              L"3\n0 0 60 10 50 10 0 100 0 0\n1\n40 60 30 0 100 0\n";
    auto out = block_records(run_block(text, 10));
    std::vector<int> codes;
    for (const Record& r : out)
        codes.push_back(r.code);
    EXPECT_EQ(codes, (std::vector<int>{0, 1, 1, 30500, 1, 1}));
    EXPECT_EQ(out[3].data, "Inner arc is smaller than cutter radius");
    out = block_records(run_block(text, 10, false, 0));
    for (const Record& r : out)
        EXPECT_LE(r.code, 3);
    EXPECT_NE(log_text().find("Inner arc is smaller than cutter radius"), std::string::npos);
}

// --- in the run ---

class CutcompRunTest : public RunFixture {};

// MACHSIM COMPENSATE: a compensated operation comes out as tool-centre moves
// with compensation code 0.
TEST_F(CutcompRunTest, CompensatedOperationConverts)
{
    g.machsim_compensate = 1;
    g.machsim_comperror = 30500;
    const std::string nci = "1050\n21 0 2024 1 2 3 4 5 part.nci\n"
                            "1011\n0 0 0 0 0 0 0 0 0 0\n"
                            "1012\n0 0 0 0 0 0 0 0 0 0\n"
                            "1013\n1 10 0 0 9 0 0 0 1 TOP\n"
                            "1014\n1 0 0 0 1 0 0 0 1\n"
                            "1016\n17 1 3 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
                            "1017\n1 0 0 0 1 0 0 0 1\n"
                            "20004\n0 0 0 0 6 0\n"
                            "1001\n5 5 5 5 0 0 0 0 0 0 10 20 50 0 0 0 0 0\n"
                            "0\n0 -10 0 -1 -2 0\n"
                            "1\n42 0 0 -1 100 0\n"
                            "1\n0 50 0 -1 100 0\n"
                            "1\n0 50 50 -1 100 0\n"
                            "1\n40 60 50 -1 100 0\n"
                            "999\n1 0 17\n1003\n0 0\n";
    std::string out;
    EXPECT_EQ(convert(nci, out), 0) << out;
    std::vector<std::vector<double>> moves;
    for (const Record& r : records_of(out))
        if (r.code == 0 || r.code == 1)
            moves.push_back(numbers_of(r.data));
    // Right of a counter-clockwise square corner: outside, an arc round (50, 0).
    const std::vector<std::vector<double>> expected = {
        {0, -10, 0, -1}, {0, 0, -3, -1}, {0, 50, -3, -1}, {0, 53, 50, -1}, {0, 60, 50, -1}};
    ASSERT_EQ(moves.size(), expected.size()) << out;
    for (size_t i = 0; i < moves.size(); ++i)
        for (size_t k = 0; k < 4; ++k)
            EXPECT_NEAR(moves[i][k], expected[i][k], 1e-4) << out;
    const auto arcs = data_of(records_of(out), 3);
    ASSERT_EQ(arcs.size(), 1u) << out;
    const auto a = numbers_of(arcs[0]);
    EXPECT_NEAR(a[2], 53, 1e-4);
    EXPECT_NEAR(a[3], 0, 1e-4);
    EXPECT_NEAR(a[4], 50, 1e-4);
    EXPECT_NEAR(a[5], 0, 1e-4);
}

// The compensated records make a round trip through the compensation as text:
// a record among the moves with bytes above 0x7F and a NUL comes back as it was.
TEST_F(CutcompRunTest, RecordsAmongCompensatedMovesKeepTheirBytes)
{
    g.machsim_compensate = 1;
    const std::string odd = std::string("\x80\xE9\xFF n", 5) + std::string(1, '\0') + "l";
    const std::string nci = "1050\n21 0 2024 1 2 3 4 5 part.nci\n"
                            "1013\n1 10 0 0 9 0 0 0 1 TOP\n"
                            "1014\n1 0 0 0 1 0 0 0 1\n"
                            "1016\n17 1 3 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
                            "20004\n0 0 0 0 6 0\n"
                            "1001\n5 5 5 5 0 0 0 0 0 0 10 20 50 0 0 0 0 0\n"
                            "0\n0 -10 0 -1 -2 0\n"
                            "1\n42 0 0 -1 100 0\n"
                            "778\n" + odd + "\n"
                            "1\n0 50 0 -1 100 0\n"
                            "1\n40 60 0 -1 100 0\n"
                            "999\n1 0 17\n1003\n0 0\n";
    std::string out;
    EXPECT_EQ(convert(nci, out), 0) << out;
    EXPECT_EQ(data_of(records_of(out), 778), (std::vector<std::string>{odd})) << out;
}

} // namespace
