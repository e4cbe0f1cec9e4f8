// Spline between two moves: the basis against Bernstein polynomials, the curve
// against its control points.
#include "engine/kmv_matrix.h"

#include "geometry_support.h"
#include <gtest/gtest.h>

#include <cmath>

namespace {

// Four equal knots at each end make the cubic B-spline basis on 0..1 the same as the Bernstein
// polynomials, so their closed forms can serve as the reference.
const double KNOTS[8] = {0, 0, 0, 0, 1, 1, 1, 1};



Move5x make_move(Vec3 tip, Vec3 second, Vec3 dir, double third, Vec3 extra)
{
    Move5x m;
    m.point = tip;
    m.axis_point = second;
    m.direction = dir;
    m.angles.third = third;
    m.extra = extra;
    return m;
}

} // namespace

TEST(SplineBasis, MatchesBernsteinPolynomials)
{
    for (double u : {0.0, 0.1, 0.25, 0.5, 0.8, 1.0}) {
        double out[8];
        // The first four places receive the basis values and the next four their derivatives by u,
        // so the buffer needs eight.
        bspline_basis(3, u, 0, 0, KNOTS, out);
        const double v = 1 - u;
        const double n[4] = {v * v * v, 3 * u * v * v, 3 * u * u * v, u * u * u};
        // Derivatives by u, with v falling as u rises. At u = 0.25 they are -1.6875, 0.5625,
        // 0.9375 and 0.1875, which add up to 0.
        const double d[4] = {-3 * v * v, 3 * v * v - 6 * u * v, 6 * u * v - 3 * u * u, 3 * u * u};
        double sum = 0, dsum = 0;
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(out[i], n[i], 1e-14) << "u=" << u << " i=" << i;
            EXPECT_NEAR(out[4 + i], d[i], 1e-13) << "u=" << u << " i=" << i;
            sum += out[i];
            dsum += out[4 + i];
        }
        EXPECT_NEAR(sum, 1.0, 1e-14);
        EXPECT_NEAR(dsum, 0.0, 1e-13);
    }
    double end[8];
    // u = 1 lies on the last knot, where a half-open span test would find no span. The values must
    // be exact here so that a curve ends on its last control point; -3 and 3 make the end tangent
    // 3 (P3 - P2).
    bspline_basis(3, 1.0, 0, 0, KNOTS, end);
    const double want[8] = {0, 0, 0, 1, 0, 0, -3, 3};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(end[i], want[i]) << i;
}

TEST(SplineBasis, RepeatedKnotsDoNotDivideByZero)
{
    // With all knots equal every knot difference is 0. Only finite results are asked for, not
    // particular values.
    const double flat[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    double out[8];
    bspline_basis(3, 0.5, 0, 0, flat, out);
    for (double v : out)
        EXPECT_TRUE(std::isfinite(v));
}

TEST(SplineMove, EndsMiddleAndTangents)
{
    const Move5x a = make_move({0, 0, 0}, {0, 0, 10}, {1, 0, 0}, 10, {0, 0, 1});
    const Move5x b = make_move({10, 5, 0}, {10, 5, 12}, {0, 1, 0}, 30, {1, 0, 0});
    Move5x out;

    // The parameter runs from -1 at the first move to 1 at the second, so 0 is the middle, u =
    // 0.5.
    interpolate_move_spline(-1, out, a, b);
    expect_vec(out.point, a.point);
    expect_vec(out.axis_point, a.axis_point);
    expect_vec(out.direction, a.direction);
    EXPECT_DOUBLE_EQ(out.angles.third, 10);

    interpolate_move_spline(1, out, a, b);
    EXPECT_EQ(out.point.x, b.point.x);
    EXPECT_EQ(out.point.y, b.point.y);
    EXPECT_EQ(out.axis_point.z, b.axis_point.z);
    expect_vec(out.direction, b.direction);
    expect_vec(out.extra, b.extra);

    // Middle: (P0 + 3 P1 + 3 P2 + P3) / 8 with tangent lengths 0.33 of each chord.
    interpolate_move_spline(0, out, a, b);
    // The chords are (10, 5, 0) and (10, 5, 2), hence 125 and 129. Each curve has its own tangent
    // length but shares the directions: for the tip, P1 = (l1, 0, 0) and P2 = (10, 5 - l1, 0).
    // With l1 = 3.69 the middle is about (6.38, 1.12, 0).
    const double l1 = 0.33 * std::sqrt(125.0), l2 = 0.33 * std::sqrt(129.0);
    const Vec3 tip{(0 + 3 * l1 + 3 * 10 + 10) / 8, (3 * (5 - l1) + 5) / 8, 0};
    // The directions have no z part, so the control heights are 10, 10, 12, 12 and the middle is
    // at 11.
    const Vec3 second{(3 * l2 + 3 * 10 + 10) / 8, (3 * (5 - l2) + 5) / 8, (10 + 30 + 36 + 12) / 8.0};
    expect_vec(out.point, tip);
    expect_vec(out.axis_point, second);
    EXPECT_DOUBLE_EQ(out.angles.third, 20);
    // The extra vector is blended linearly and not brought back to unit length.
    expect_vec(out.extra, {0.5, 0, 0.5});

    // Tool vector from the two points; side vector perpendicular to both.
    Vec3 axis, unit;
    sub_vec3(out.axis_point, out.point, axis);
    unit_vec3(axis, unit);
    expect_vec(out.angles.tool_vector, unit);
    EXPECT_NEAR(length_vec3(out.direction), 1.0, 1e-12);
    EXPECT_NEAR(dot_vec3(out.side_vector, out.direction), 0, 1e-12);
    EXPECT_NEAR(dot_vec3(out.side_vector, out.angles.tool_vector), 0, 1e-12);
    EXPECT_NEAR(length_vec3(out.side_vector), 1.0, 1e-12);
}

TEST(SplineMove, EqualTipsStayPut)
{
    // A zero chord gives zero tangent lengths, so all four control points of the tip coincide.
    // With no tangent to normalise, the direction and the side vector must come out as zero
    // vectors, even though the tool itself still turns.
    const Move5x a = make_move({1, 2, 3}, {1, 2, 13}, {1, 0, 0}, 0, {});
    const Move5x b = make_move({1, 2, 3}, {1, 12, 3}, {0, 1, 0}, 0, {});
    Move5x out;
    for (double t : {-0.5, 0.0, 0.7}) {
        interpolate_move_spline(t, out, a, b);
        expect_vec(out.point, a.point);
        expect_vec(out.direction, {0, 0, 0});
        expect_vec(out.side_vector, {0, 0, 0});
    }
}

TEST(SplineMove, ChordTangentsGiveTheStraightSegment)
{
    const Vec3 p{0, 0, 0}, q{3, 4, 0};
    // The directions are the unit chord (3/5, 4/5), which puts the inner control points on the
    // chord, 0.33 * 5 = 1.65 from its ends. The second points run parallel, 5 higher.
    const Move5x a = make_move(p, {0, 0, 5}, {0.6, 0.8, 0}, 0, {});
    const Move5x b = make_move(q, {3, 4, 5}, {0.6, 0.8, 0}, 0, {});
    Move5x out;
    // 0.25 is exact in binary, so the loop does reach t = 1.
    for (double t = -1; t <= 1; t += 0.25) {
        interpolate_move_spline(t, out, a, b);
        // On the chord: no component across it, and the tool stays vertical.
        EXPECT_NEAR(out.point.x * 0.8 - out.point.y * 0.6, 0, 1e-12);
        EXPECT_NEAR(out.point.z, 0, 1e-12);
        expect_vec(out.angles.tool_vector, {0, 0, 1});
        expect_vec(out.direction, {0.6, 0.8, 0});
    }
    // Nothing outside the named fields is written.
    Move5x marked;
    // A caller has to set such fields itself; a reused move keeps its old values in them.
    marked.feed = 123;
    marked.position = 27;
    marked.angles.tilt[0] = 9;
    interpolate_move_spline(0.3, marked, a, b);
    EXPECT_EQ(marked.feed, 123);
    EXPECT_EQ(marked.position, 27);
    EXPECT_EQ(marked.angles.tilt[0], 9);
}
