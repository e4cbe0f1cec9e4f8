// Coordinate transforms: round trips where the machine and the way back are
// inverse, explicit numbers where they are not; rounding, extents, block frames,
// wrapping onto a rotary axis and the debug drawing.
#include "engine/kmv_coor.h"

#include "machine_support.h"
#include "test_support.h"

#include <cmath>
#include <random>
#include <vector>

namespace {

double distance(const Vec3& a, const Vec3& b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

#define EXPECT_VEC_NEAR(a, b, tol)                                                                              \
    EXPECT_LE(distance((a), (b)), (tol)) << "got " << vec3_to_text(a).c_str() << " want "                     \
                                         << vec3_to_text(b).c_str()

Vec3 to_machine(const Vec3& p, double tilt, double rotate, double third = 0, int keep = 1)
{
    Vec3 in = p, out;
    mchn_to_glbl(out, in, tilt, rotate, third, keep);
    return out;
}

Vec3 back(const Vec3& p, double tilt, double rotate, double third = 0)
{
    const double angles[3] = {tilt, rotate, third};
    Vec3 out;
    glbl_to_mchn(out, p, angles);
    return out;
}

// A two-axis setup with the output left in the setup's frame.
SetupRecord& two_axes(bool tilt_head, bool rotate_head)
{
    Machine m = ac_head_table();
    m.tilt.head = tilt_head;
    m.rotate.head = rotate_head;
    SetupRecord& s = build(m);
    s.mode |= MODE_NOMAP;
    return s;
}

class Coor : public EngineTest {};

} // namespace

// ---------------------------------------------------------------------------
// Rounding and extents
// ---------------------------------------------------------------------------

TEST_F(Coor, OutputRounding)
{
    g.round = 1000;
    struct Case { double in, want; } cases[] = {
        {1.0005, 1.001}, {-1.0005, -1.001}, {1.2345, 1.235}, {-0.0004, 0}, {2.0004, 2}, {-2.0006, -2.001},
    };
    for (const auto& c : cases)
        EXPECT_EQ(round_output(c.in), c.want) << c.in;
    EXPECT_FALSE(std::signbit(round_output(-0.0004)));
    EXPECT_FALSE(std::signbit(round_output(-0.0)));
    Vec3 v{-0.0004, 0.0004, -7.00049};
    round_output_vec3(v);
    EXPECT_FALSE(std::signbit(v.x));
    EXPECT_EQ(v.z, -7);
    for (int r : {0, -10}) {   // no rounding factor: nothing divides
        g.round = r;
        EXPECT_EQ(round_output(1.23456), 1.23456);
    }
}

TEST_F(Coor, ExtentsBoxes)
{
    for (int i = 0; i < 2; ++i) {
        g.min_box[i] = {1e38, 1e38, 1e38};
        g.max_box[i] = {-1e38, -1e38, -1e38};
    }
    extend_minmax_first_point(vec(1, -2, 3));
    EXPECT_VEC_NEAR(g.min_box[0], vec(1, -2, 3), 0);
    EXPECT_VEC_NEAR(g.max_box[0], vec(1, -2, 3), 0);
    EXPECT_EQ(g.min_box[1].x, 1e38);
    extend_minmax_second(vec(0, 5, -1), vec(4, -5, 2));
    extend_minmax_second_point(vec(-1, 0, 0));
    EXPECT_VEC_NEAR(g.min_box[1], vec(-1, -5, -1), 0);
    EXPECT_VEC_NEAR(g.max_box[1], vec(4, 5, 2), 0);
    extend_minmax_first(vec(2, 2, 2), vec(0, 0, 0));
    EXPECT_VEC_NEAR(g.min_box[0], vec(0, -2, 0), 0);
    EXPECT_VEC_NEAR(g.max_box[0], vec(2, 2, 3), 0);
}

// ---------------------------------------------------------------------------
// mchn_to_glbl and glbl_to_mchn
// ---------------------------------------------------------------------------

TEST_F(Coor, NoRotaryAxisLeavesThePoint)
{
    build(Machine{}).mode |= MODE_NOMAP;
    EXPECT_VEC_NEAR(to_machine(vec(1.5, -2, 3), 30, 40), vec(1.5, -2, 3), 0);
    g.round = 100;
    EXPECT_VEC_NEAR(back(vec(1.234, -0.001, 3), 30, 40), vec(1.23, 0, 3), 1e-15);
    EXPECT_FALSE(std::signbit(back(vec(1.234, -0.001, 3), 30, 40).y));
}

TEST_F(Coor, TableRotateTurnsThePartPointBack)
{
    SetupRecord& s = two_axes(false, false);
    EXPECT_VEC_NEAR(to_machine(vec(1, 0, 0), 0, 90), vec(0, -1, 0), 1e-12);
    // the map into the base frame comes last
    s.mode &= ~MODE_NOMAP;
    s.base_matrix = Mat3{{0, 1, 0, -1, 0, 0, 0, 0, 1}};
    EXPECT_VEC_NEAR(to_machine(vec(1, 0, 0), 0, 90), vec(-1, 0, 0), 1e-12);
    s.mode |= MODE_NOMAP | MODE_DOMAP;   // DOMAP wins
    EXPECT_VEC_NEAR(to_machine(vec(1, 0, 0), 0, 90), vec(-1, 0, 0), 1e-12);
}

// The kinds whose way back undoes the way there: random machines and points.
TEST_F(Coor, RoundTripForTheInvertibleKinds)
{
    struct Kind { const char* name; bool tilt, rotate, tilt_head, rotate_head; int pivot; } kinds[] = {
        {"tilt only, pivot 0", true, false, true, false, 0},
        {"tilt only, pivot 1", true, false, false, false, 1},
        {"both on the table", true, true, false, false, 0},
        {"both on the head, pivot 0", true, true, true, true, 0},
        {"both on the head, pivot 1", true, true, true, true, 1},
        {"tilt head, rotate table, pivot 0", true, true, true, false, 0},
        {"tilt head, rotate table, pivot 1", true, true, true, false, 1},
    };
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> coord(-500, 500), pivot(-120, 120), angle(-170, 170);
    auto rnd = [&](std::uniform_real_distribution<double>& d) { return vec(d(rng), d(rng), d(rng)); };
    for (const auto& k : kinds) {
        for (int i = 0; i < 200; ++i) {
            Machine m;
            m.tilt = {k.tilt, k.tilt_head, unit(rnd(coord)), rnd(pivot)};
            m.rotate = {k.rotate, k.rotate_head, unit(rnd(coord)), rnd(pivot)};
            build(m).mode |= MODE_NOMAP;
            g.pivotcoordinates = k.pivot;
            g.tool_offset = rnd(pivot);
            g.xoffset = coord(rng), g.yoffset = coord(rng), g.zoffset = coord(rng);
            const Vec3 p = rnd(coord);
            const double t = angle(rng), r = angle(rng);
            g.round = 0;
            ASSERT_LT(distance(back(to_machine(p, t, r), t, r), p), 1e-9) << k.name;
            g.round = 10000;
            ASSERT_LT(distance(back(to_machine(p, t, r), t, r), p), 0.87e-4) << k.name;
        }
    }
}

// Where the way back is not the inverse, the numbers of both directions.
TEST_F(Coor, WayBackOfTheOtherKinds)
{
    // rotate table only, pivot point off the axis: the way back turns about the
    // same line, back to the part point the position came from
    Machine m = rotate_only();
    m.rotate.dir = {0, 0, 1};
    m.rotate.point = {0, 50, 0};
    build(m).mode |= MODE_NOMAP;
    EXPECT_VEC_NEAR(to_machine(vec(10, 0, 0), 0, 90), vec(50, -60, 0), 1e-12);
    EXPECT_VEC_NEAR(back(vec(50, -60, 0), 0, 90), vec(10, 0, 0), 1e-12);
    // rotate head only: the machine point stays, and so does the way back
    m.rotate.head = true;
    build(m).mode |= MODE_NOMAP;
    EXPECT_VEC_NEAR(to_machine(vec(10, 0, 0), 0, 90), vec(10, 0, 0), 0);
    EXPECT_VEC_NEAR(back(vec(10, 0, 0), 0, 90), vec(10, 0, 0), 1e-12);
    // both heads, pivot mode 2: the way back takes the tilt point off again
    SetupRecord& s = two_axes(true, true);
    s.point[0] = {0, 0, 100};
    s.point[1] = {0, 0, 50};
    g.pivotcoordinates = 2;
    const Vec3 p{1, 2, 3};
    EXPECT_VEC_NEAR(back(to_machine(p, 90, 30), 90, 30), p, 1e-9);
}

TEST_F(Coor, PivotModesOfBothHeads)
{
    SetupRecord& s = two_axes(true, true);
    s.point[0] = {0, 0, 100};
    s.point[1] = {0, 0, 50};
    g.tool_offset = {0, 0, 10};
    struct Case { int pivot; int tvo; Vec3 want; } cases[] = {
        {0, 0, {0, -110, -110}},
        {1, 0, {0, -110, 0}},
        {2, 0, {0, -110, -100}},
        {0, 1, {0, -110, -100}},
    };
    for (const auto& c : cases) {
        g.pivotcoordinates = c.pivot;
        g.tool_vector_output = c.tvo;
        EXPECT_VEC_NEAR(to_machine(vec(0, 0, 0), 90, 0), c.want, 1e-12) << c.pivot << " " << c.tvo;
    }
}

// The tilt chain is added to the turned part point with or without a head-mounted
// third axis: a third head axis at zero, or one turning about the spindle
// through the tip, moves nothing.
TEST_F(Coor, TiltHeadOverRotateTableWithAndWithoutAThirdHeadAxis)
{
    SetupRecord& s = two_axes(true, false);
    s.point[0] = {0, 0, 100};
    g.pivotcoordinates = 1;
    EXPECT_VEC_NEAR(to_machine(vec(10, 0, 0), 90, 0), vec(10, -100, 0), 1e-12);
    s.present[2] = 1;
    s.head[2] = 1;
    s.direction[2] = {0, 0, 1};
    EXPECT_VEC_NEAR(to_machine(vec(10, 0, 0), 90, 0), vec(10, -100, 0), 1e-12);
    s.head[2] = 3;   // kind 3: third turn before the tilt, about the spindle
    EXPECT_VEC_NEAR(to_machine(vec(10, 0, 0), 90, 0, 90), vec(10, -100, 0), 1e-12);
    // a third table axis: the part turns about it too, and the chain is kept as
    // without a third axis (pivot coordinates): (10, 0, 0) turned to (0, -10, 0)
    // by the third, then the tilt chain (0, -100, 0) added
    s.head[2] = 0;
    s.point[2] = {0, 0, 0};
    EXPECT_VEC_NEAR(to_machine(vec(10, 0, 0), 90, 0, 90), vec(0, -110, 0), 1e-12);
    // with tip coordinates the chain at zero is taken off again
    g.pivotcoordinates = 0;
    EXPECT_VEC_NEAR(to_machine(vec(10, 0, 0), 90, 0, 90), vec(0, -110, -100), 1e-12);
}

// The second-head form as a machine of the test's own: the X and Y slides carry
// the tilt pivot, L short of the slide's x at the height H; the head, turned by
// the tilt about Y, carries the Z ram, the tip at (L, 0, z) from the pivot in the
// head's frame. The turn is built from its axis and angle (Rodrigues).
Vec3 second_head_tip(const Vec3& machine, double tilt_deg, double L, double H)
{
    const double t = tilt_deg * 3.14159265358979323846 / 180, c = std::cos(t), sn = std::sin(t);
    const double k[3] = {0, 1, 0};
    const double cross[3][3] = {{0, -k[2], k[1]}, {k[2], 0, -k[0]}, {-k[1], k[0], 0}};
    const double arm[3] = {L, 0, machine.z};
    double turned[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            turned[i] += ((i == j ? c : 0) + sn * cross[i][j] + (1 - c) * k[i] * k[j]) * arm[j];
    return {machine.x - L + turned[0], machine.y + turned[1], H + turned[2]};
}

TEST_F(Coor, SecondHeadForm)
{
    SetupRecord& s = two_axes(true, false);
    s.head[0] = 2;
    s.point2[0] = {100, 0, 50};
    const double c30 = std::cos(30 * 3.14159265358979323846 / 180);
    EXPECT_VEC_NEAR(to_machine(vec(0, 0, 0), 30, 0), vec((1 - c30) * 100, 0, 0), 1e-9);
    EXPECT_VEC_NEAR(to_machine(vec(1, 2, 3), 0, 0), vec(1, 2, -47), 1e-12);
    // Off the pivot's line the ram runs along the turned spindle: the machine
    // point of each part point, put on the model's head, reaches that part point,
    // and the way back of it gives the part point again.
    for (const double tilt : {30.0, -45.0, 60.0}) {
        for (const Vec3& p : {vec(0, 0, 10), vec(12.5, -7, -40), vec(-30, 4, 80)}) {
            SCOPED_TRACE(tilt);
            const Vec3 machine = to_machine(p, tilt, 0);
            EXPECT_VEC_NEAR(second_head_tip(machine, tilt, 100, 50), p, 1e-9);
            EXPECT_VEC_NEAR(back(machine, tilt, 0), p, 1e-9);
        }
    }
}

TEST_F(Coor, PerOperationCalculationModes)
{
    SetupRecord& s = two_axes(true, true);
    s.base_matrix = Mat3{{0, 1, 0, -1, 0, 0, 0, 0, 1}};
    g.xoffset = 7;
    g.tool_offset = {0, 0, 10};
    // half calculation with PREROTATION on a head rotate: the input, no offsets, no map
    s.mode = MODE_HALFCALCUL;
    s.trans_flags = 0x40;
    EXPECT_VEC_NEAR(to_machine(vec(1, 2, 3), 30, 40, 0, 0), vec(1, 2, 3), 0);
    // keep 1 calculates anyway
    EXPECT_GT(distance(to_machine(vec(1, 2, 3), 30, 40, 0, 1), vec(1, 2, 3)), 1);
    // half calculation on a rotate table: only the rotate turns, then the map
    s.head[1] = 0;
    EXPECT_VEC_NEAR(to_machine(vec(1, 0, 0), 30, 90, 0, 0), vec(-8, 7, 0), 1e-12);   // (8, 0, 0) turned, less 7, mapped
    // no calculation: the point as it is, the tool offset when the run asks for it
    s.mode = MODE_NOCALCUL;
    s.head[1] = 1;
    EXPECT_VEC_NEAR(to_machine(vec(1, 2, 3), 90, 0, 0, 0), vec(1, 2, 3), 0);
    g.tool_vector_output = 1;
    EXPECT_VEC_NEAR(to_machine(vec(1, 2, 3), 90, 0, 0, 0), vec(1, -8, 3), 1e-12);
    g.tool_vector_output = 0;
    // with MODE_MAP the caller's point is overwritten by its mapped value
    s.mode = MODE_NOCALCUL | MODE_MAP;
    Vec3 in{1, 2, 3}, out;
    mchn_to_glbl(out, in, 0, 0, 0, 0);
    EXPECT_VEC_NEAR(out, vec(1, 2, 3), 0);
    EXPECT_VEC_NEAR(in, vec(2, -1, 3), 0);
    // lathe output: both permuted
    s.mode = MODE_NOCALCUL;
    g.lathe_output = 1;
    in = {1, 2, 3};
    mchn_to_glbl(out, in, 0, 0, 0, 0);
    EXPECT_VEC_NEAR(out, vec(2, 3, 1), 0);
    EXPECT_VEC_NEAR(in, vec(2, 3, 1), 0);
}

TEST_F(Coor, OutputTurnAboutZAndLatheOrder)
{
    build(Machine{}).mode |= MODE_NOMAP;
    g.xyonrotate = 1;   // XYONROTATE: the rotate angle
    EXPECT_VEC_NEAR(to_machine(vec(1, 0, 5), 0, 90), vec(0, 1, 5), 1e-12);
    g.xyonrotate = 2;   // XYONTHIRD
    EXPECT_VEC_NEAR(to_machine(vec(1, 0, 5), 0, 90, 180), vec(-1, 0, 5), 1e-12);
    g.xyonrotate = 3;   // no such angle: no turn
    EXPECT_VEC_NEAR(to_machine(vec(1, 0, 5), 0, 90, 180), vec(1, 0, 5), 0);
    g.xyonrotate = 0;
    current_setup.mode = 0;
    g.lathe_output = 1;
    EXPECT_VEC_NEAR(to_machine(vec(1, 2, 3), 0, 0), vec(2, 3, 1), 0);
    EXPECT_VEC_NEAR(back(vec(2, 3, 1), 0, 0), vec(1, 2, 3), 0);
}

TEST_F(Coor, TiltOnlyWayBackTakesOffToolOffsetAndPivot)
{
    Machine m = tilt_only();
    m.tilt.point = {0, 0, 50};
    build(m);
    g.pivotcoordinates = 1;
    g.tool_offset = {1, 2, 3};
    EXPECT_VEC_NEAR(back(vec(10, 20, 30), 0, 0), vec(9, 18, -23), 1e-12);
    g.pivotcoordinates = 0;
    EXPECT_VEC_NEAR(back(vec(10, 20, 30), 0, 0), vec(10, 20, 30), 1e-12);
}

// A rotate-only setup has no tilt direction: a fixed tilt must not scale the point.
TEST_F(Coor, RotateOnlyWayBackIgnoresTheMissingTiltAxis)
{
    Machine m = rotate_only();
    m.rotate.dir = {0, 0, 1};
    build(m);
    EXPECT_VEC_NEAR(back(vec(10, 0, 0), 30, 90), vec(0, 10, 0), 1e-12);
}

TEST_F(Coor, ToolOffsetTurnedByTheToolAxes)
{
    SetupRecord& s = two_axes(true, true);
    g.tool_offset = {0, 0, 10};
    const double angles[3] = {90, 90, 0};
    Vec3 p{1, 1, 1};
    calc_tool_vector(angles, p);   // about the rotate (no change), then the tilt
    EXPECT_VEC_NEAR(p, vec(1, -9, 1), 1e-12);
    s.head[0] = s.head[1] = 0;     // both on the table: only under MODE_NOCALCUL
    p = {1, 1, 1};
    calc_tool_vector(angles, p);
    EXPECT_VEC_NEAR(p, vec(1, 1, 11), 0);
    s.mode |= MODE_NOCALCUL;
    p = {1, 1, 1};
    calc_tool_vector(angles, p);
    EXPECT_VEC_NEAR(p, vec(1, -9, 1), 1e-12);
    s.map_offset = 1;              // offset taken into the base frame first
    s.base_matrix = Mat3{{0, 0, 1, 0, 1, 0, -1, 0, 0}};
    p = {0, 0, 0};
    calc_tool_vector(angles, p);   // (10, 0, 0) about Z by 90, then about X by 90
    EXPECT_VEC_NEAR(p, vec(0, 0, 10), 1e-12);
}

// ---------------------------------------------------------------------------
// Tool vector of a set of angles
// ---------------------------------------------------------------------------

TEST_F(Coor, ToolVectorReadsTheSetupTable)
{
    build(ac_head_table());
    setups[1] = current_setup;
    setups[1].direction[0] = {0, 1, 0};   // B instead of A in the table entry
    g.index = 1;
    Vec3 v;
    tool_vector_from_angles(v, 90, 0, 0);
    EXPECT_VEC_NEAR(v, vec(1, 0, 0), 1e-12);
    g.index = 0;
    tool_vector_from_angles(v, 90, 0, 0);
    EXPECT_VEC_NEAR(v, vec(0, -1, 0), 1e-12);
    // no table entry to read: the working setup
    current_setup.direction[0] = {0, 1, 0};
    for (int index : {-1, MAX_SETUPS}) {
        g.index = index;
        tool_vector_from_angles(v, 90, 0, 0);
        EXPECT_VEC_NEAR(v, vec(1, 0, 0), 1e-12) << index;
    }
}

TEST_F(Coor, ToolVectorChainOrder)
{
    SetupRecord& s = two_axes(true, false);
    s.present[2] = 1;
    s.direction[2] = {0, 1, 0};
    // kind 3 turns the third axis before the tilt, kind 1 after it; a table third
    // axis (kind 0) under a tilt head carries the whole chain, a last turn (the
    // second table form, kind 2, turns only the rotate axis: see below);
    // PRETHIRDATION drops the third turn, PREROTATION the rotate
    struct Case { int kind; uint32_t trans; } cases[] = {
        {3, 0}, {1, 0}, {1, 0x8000000}, {3, 0x40}, {0, 0}, {0, 0x8000000},
    };
    for (const auto& c : cases) {
        s.head[2] = c.kind;
        s.trans_flags = c.trans;
        sync_setup();
        Vec3 v;
        tool_vector_from_angles(v, 90, 90, 90);
        // independent chain
        Vec3 w = s.tool0;
        if (c.kind == 3 && !(c.trans & 0x8000000)) w = turned(w, s.direction[2], 90);
        w = turned(w, s.direction[0], 90);
        if (c.kind == 1 && !(c.trans & 0x8000000)) w = turned(w, s.direction[2], 90);
        if (!(c.trans & 0x40)) w = turned(w, s.direction[1], 90);
        if (c.kind == 0 && !(c.trans & 0x8000000)) w = turned(w, s.direction[2], 90);
        EXPECT_VEC_NEAR(v, w, 1e-12) << c.kind << " " << c.trans;
    }
    // Kind 2: the rotate axis turned about the third, the tilt and the tool not.
    s.head[2] = 2;
    s.trans_flags = 0;
    sync_setup();
    Vec3 v;
    tool_vector_from_angles(v, 90, 90, 90);
    const Vec3 r = turned(s.direction[1], s.direction[2], 90);
    EXPECT_VEC_NEAR(v, turned(turned(s.tool0, s.direction[0], 90), r, 90), 1e-12);
}

TEST_F(Coor, HeadToolVectorUsesHeadAxesOnly)
{
    two_axes(true, false);
    Vec3 v;
    const double angles[3] = {90, 90, 0};
    head_tool_vector_from_angles(v, angles);
    EXPECT_VEC_NEAR(v, vec(0, -1, 0), 1e-12);   // the tilt head only
    current_setup.head[1] = 1;
    current_setup.trans_flags = 0x40;           // not consulted here
    sync_setup();
    head_tool_vector_from_angles(v, angles);
    EXPECT_VEC_NEAR(v, vec(1, 0, 0), 1e-12);
}

// ---------------------------------------------------------------------------
// Block frames
// ---------------------------------------------------------------------------

TEST_F(Coor, BlockFrames)
{
    two_axes(false, false);
    NciBlock b;
    b.plane_matrix = Mat3{{0, 1, 0, -1, 0, 0, 0, 0, 1}};   // plane X along world Y
    b.origin = {100, 0, 0};
    b.prot = b.plane_matrix;
    b.rot_matrix = Mat3{{1, 0, 0, 0, 0, 1, 0, -1, 0}};
    Vec3 out;
    block_local_to_world(vec(1, 2, 3), b, out);
    EXPECT_VEC_NEAR(out, vec(98, 1, 3), 0);
    block_apply_matrices(vec(1, 2, 3), b, out);
    EXPECT_VEC_NEAR(out, vec(-2, 3, -1), 0);
}

TEST_F(Coor, TransformBlockPoint)
{
    SetupRecord& s = two_axes(false, false);
    NciBlock b;
    b.plane_matrix = Mat3{{0, 1, 0, -1, 0, 0, 0, 0, 1}};
    b.prot = Mat3{{1, 0, 0, 0, 0, 1, 0, -1, 0}};
    b.rot_matrix = Mat3{{0, 0, 1, 0, 1, 0, -1, 0, 0}};
    b.angles.rotate = 90;
    const Vec3 in{1, 2, 3};
    Vec3 out1, out2, plane_point;
    mat3t_mul_vec3(in, b.plane_matrix, plane_point);   // (-2, 1, 3)

    b.flag_word = 1;   // an output kind: no machine step
    transform_block_point(in, b, PATH_PLANE, out1, out2);
    EXPECT_VEC_NEAR(out1, plane_point, 0);
    EXPECT_VEC_NEAR(out2, in, 0);
    b.flag_word = 0;

    transform_block_point(in, b, PATH_PLANE, out1, out2);
    EXPECT_VEC_NEAR(out1, plane_point, 0);
    EXPECT_VEC_NEAR(out2, vec(3, 1, 2), 0);            // rot_matrix rows applied
    s.trans_flags = 0x1000;                             // an axis-order kind: the input point
    transform_block_point(in, b, PATH_PLANE, out1, out2);
    EXPECT_VEC_NEAR(out2, in, 0);
    s.trans_flags = 0x1040;                             // PREROTATION: through prot
    transform_block_point(in, b, PATH_PLANE, out1, out2);
    EXPECT_VEC_NEAR(out1, vec(1, -3, 2), 0);
    EXPECT_VEC_NEAR(out2, vec(2, -3, -1), 0);
    g.tool_offset = {0, 0, 5};
    s.trans_flags = 0x800000;                           // ADDPIVOTDIST: the tool offset z and tilt pivot z
    s.point[0] = {0, 0, 20};
    transform_block_point(in, b, PATH_PLANE, out1, out2);
    EXPECT_VEC_NEAR(out2, vec(3, 1, 27), 0);
    g.tool_vector_output = 1;                           // the tool offset vector instead
    transform_block_point(in, b, PATH_PLANE, out1, out2);
    EXPECT_VEC_NEAR(out2, vec(3, 1, 7), 0);
    g.tool_vector_output = 0;
    g.tool_offset = {};
    s.trans_flags = 0x40;                               // an aggregate: plane, then prot
    s.aggr_on = 1;
    b.aggr_number = 2;
    transform_block_point(in, b, PATH_PLANE, out1, out2);
    EXPECT_VEC_NEAR(out1, vec(-2, -3, 1), 0);
    b.aggr_number = 0;
    s.trans_flags = 0;
    // without PATH_PLANE the machine point comes from the block's angles
    transform_block_point(in, b, 0, out1, out2);
    EXPECT_VEC_NEAR(out1, plane_point, 0);
    EXPECT_VEC_NEAR(out2, to_machine(plane_point, 0, 90), 1e-12);
}

// ---------------------------------------------------------------------------
// Wrapping
// ---------------------------------------------------------------------------

TEST_F(Coor, WrapPointVariants)
{
    build(ac_head_table());
    const double c = std::cos(0.5), sn = std::sin(0.5);
    struct Case { int lathe, axis, code; Vec3 normal; double angle; } cases[] = {
        {0, 1, 2, {0, sn, c}, -0.5},      // C, positive code: a = -2y/D
        {0, 1, -2, {0, sn, -c}, 0.5},
        {0, 2, 2, {0, c, -sn}, -0.5},     // B
        {1, 1, 2, {0, -c, sn}, -0.5},     // A (lathe output)
        {0, 1, 1, {sn, 0, c}, -0.5},      // x about Y
        {0, 2, -1, {c, 0, sn}, 0.5},
    };
    for (const auto& k : cases) {
        g.lathe_output = k.lathe;
        current_setup.axissubst = k.axis;
        const bool about_x = k.code == 2 || k.code == -2;
        const Vec3 p = about_x ? vec(7, 5, 1) : vec(5, 7, 1);   // D 20: 5 along the surface is 0.5 rad
        Vec3 out, n;
        double radius = 0;
        const double a = wrap_point(p, k.code, 20, out, n, radius);
        EXPECT_NEAR(a, k.angle * 180 / 3.14159265358979323846, 1e-12) << k.code;
        EXPECT_VEC_NEAR(n, k.normal, 1e-12) << k.lathe << " " << k.axis << " " << k.code;
        EXPECT_EQ(radius, 11);
        EXPECT_VEC_NEAR(out, about_x ? vec(7, 11 * n.y, 11 * n.z) : vec(11 * n.x, 7, 11 * n.z), 1e-12);
    }
    g.lathe_output = 0;
    current_setup.axissubst = 1;
    current_setup.axissubst_addangle = 90;   // start angle
    Vec3 out, n;
    double radius = 0;
    EXPECT_NEAR(wrap_point(vec(0, 0, 0), 2, 20, out, n, radius), 90, 1e-12);
    // a zero diameter: no division, the start angle only
    EXPECT_NEAR(wrap_point(vec(0, 5, 0), 2, 0, out, n, radius), 90, 1e-12);
    EXPECT_TRUE(std::isfinite(out.x) && std::isfinite(out.y) && std::isfinite(out.z));
    // any other code: no wrap
    EXPECT_EQ(wrap_point(vec(1, 2, 3), 3, 20, out, n, radius), 0);
    EXPECT_VEC_NEAR(out, vec(1, 2, 3), 0);
}

TEST_F(Coor, WrapStraightMove)
{
    build(ac_head_table());
    current_setup.axissubst = 1;
    g.chord_dev = 0.001;
    NciLine line;
    line.prev_point = {0, 0, 0};
    std::vector<Move5x> moves;
    // y 0 -> 10 on diameter 20: one radian; steps of sqrt(16 * 0.001 / 20) rad
    EXPECT_EQ(wrap_move_line(moves, line, 1, L"0 0 10 0 250 0", 2, 20, 0x100), 36);
    for (const Move5x& m : moves) {
        EXPECT_NEAR(std::hypot(m.point.y, m.point.z), 10, 1e-12);
        EXPECT_NEAR(std::hypot(m.extra.y, m.extra.z), 1, 1e-12);
        EXPECT_VEC_NEAR(m.axis_point, vec(m.point.x + m.extra.x, m.point.y + m.extra.y, m.point.z + m.extra.z), 1e-12);
        EXPECT_EQ(m.feed, 250);
    }
    Vec3 end, n;
    double radius = 0;
    wrap_point(vec(0, 10, 0), 2, 20, end, n, radius);
    EXPECT_VEC_NEAR(moves.back().point, end, 0);
    EXPECT_EQ(moves.back().move_number, 35);
    EXPECT_VEC_NEAR(line.prev_point, vec(0, 10, 0), 0);
    EXPECT_DOUBLE_EQ(g.drill_feed_length, 10);
    EXPECT_DOUBLE_EQ(g.drill_feed_time, 10.0 / 250);

    // a negative feed keeps the one in force; the setup's step when not by chord
    moves.clear();
    current_setup.axissubst_maximumstep = 10;
    EXPECT_EQ(wrap_move_line(moves, line, 1, L"0 0 0 0 -1 0", 2, 20, 0), 6);
    EXPECT_EQ(moves.back().feed, 250);
    // neither: the end point only; a rapid carries -2
    moves.clear();
    current_setup.axissubst_maximumstep = 0;
    EXPECT_EQ(wrap_move_line(moves, line, 0, L"0 0 10 0 0 0", 2, 20, 0), 1);
    EXPECT_EQ(moves.back().feed, -2);
    EXPECT_DOUBLE_EQ(g.drill_rapid_length, 10);
    // a zero chord deviation asks for infinitely many pieces: capped
    moves.clear();
    g.chord_dev = 0;
    const int n0 = wrap_move_line(moves, line, 1, L"0 0 0 0 100 0", 2, 20, 0x100);
    EXPECT_GT(n0, 1000);
    EXPECT_LE(n0, 10000);
    EXPECT_TRUE(std::isfinite(moves.back().point.z));
    // a zero diameter: one piece, finite
    moves.clear();
    g.chord_dev = 0.001;
    EXPECT_EQ(wrap_move_line(moves, line, 1, L"0 5 5 0 100 0", 2, 0, 0x100), 1);
    EXPECT_TRUE(std::isfinite(moves.back().point.y));
    // a line that does not scan adds nothing
    EXPECT_EQ(wrap_move_line(moves, line, 1, L"x", 2, 20, 0x100), 0);
}

// A wrapped arc, in each plane the arc writers know: the short way round takes
// 40 pieces of the quarter circle at chord deviation 0.001, each piece's end the
// flat point at its share of the sweep, wrapped; the arc's length is counted and
// the end becomes the previous point. In XZ, code 2 is the short way from +X to +Z
// (as the arc writers read it), in XY code 3.
TEST_F(Coor, WrapArcTurnsTheWayItsPlaneSays)
{
    struct Case {
        const char* what;
        int short_code, long_code;
        const wchar_t* data;
        Vec3 v;   // the circle's second direction (its first is +X)
    } cases[] = {
        {"XY", 3, 2, L"0 0 0 5 0 0 0 100 0 0", {0, 1, 0}},
        {"XZ", 2, 3, L"2 0 0 5 0 0 0 100 0 0", {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_engine();
        build(ac_head_table());
        current_setup.axissubst = 1;
        g.chord_dev = 0.001;
        NciLine line;
        line.prev_point = {5, 0, 0};
        std::vector<Move5x> moves;
        ASSERT_EQ(wrap_move_line(moves, line, c.short_code, c.data, 2, 20, 0), 40);
        for (int k = 1; k <= 40; ++k) {
            const double t = k * TEST_PI / 80;
            Vec3 end, n;
            double radius = 0;
            wrap_point(vec(5 * std::cos(t) + 5 * std::sin(t) * c.v.x, 5 * std::sin(t) * c.v.y,
                           5 * std::sin(t) * c.v.z),
                       2, 20, end, n, radius);
            EXPECT_VEC_NEAR(moves[k - 1].point, end, 1e-9) << k;
        }
        EXPECT_VEC_NEAR(line.prev_point, vec(5 * c.v.x, 5 * c.v.y, 5 * c.v.z), 1e-12);
        EXPECT_NEAR(g.drill_feed_length, 5 * TEST_PI / 2, 1e-12);
        // the other code goes the long way round
        moves.clear();
        line.prev_point = {5, 0, 0};
        EXPECT_GT(wrap_move_line(moves, line, c.long_code, c.data, 2, 20, 0), 100);
        // zero chord deviation: capped
        moves.clear();
        g.chord_dev = 0;
        line.prev_point = {5, 0, 0};
        EXPECT_EQ(wrap_move_line(moves, line, c.short_code, c.data, 2, 20, 0), 10000);
    }
}

// A wrapped rapid adds its time at the machine's rapid rate.
TEST_F(Coor, WrappedRapidCountsItsTime)
{
    build(ac_head_table());
    current_setup.axissubst = 1;
    current_setup.rapid_feed = 1000;
    NciLine line;
    std::vector<Move5x> moves;
    EXPECT_EQ(wrap_move_line(moves, line, 0, L"0 0 10 0 -2 0", 2, 20, 0), 1);
    EXPECT_DOUBLE_EQ(g.drill_rapid_length, 10);
    EXPECT_DOUBLE_EQ(g.drill_rapid_time, 10.0 / 1000);
    EXPECT_EQ(g.drill_feed_time, 0);
}

TEST_F(Coor, WrapMoveFollowsTheOperationsRotaryType)
{
    build(ac_head_table());
    NciBlock b;
    NciLine line;
    std::vector<Move5x> moves;
    EXPECT_EQ(wrap_move(moves, b, line, 1, L"0 0 1 0 100 0", 0), 0);   // type 0: no substitution
    b.tool_change.axis_type = -1;
    b.tool_change.r17 = 20;
    EXPECT_EQ(wrap_move(moves, b, line, 1, L"0 10 0 0 100 0", 0), 1);
    EXPECT_NEAR(std::hypot(moves[0].point.x, moves[0].point.z), 10, 1e-12);
}

// ---------------------------------------------------------------------------
// Drawing aids
// ---------------------------------------------------------------------------

TEST_F(Coor, DebugDrawingGoesToTheHost)
{
    host_.settings.gr_back_color = 3;
    draw_debug_line(vec(0, 0, 0), vec(1, 2, 3), vec(10, 0, 0));
    draw_debug_vector(vec(1, 1, 1), vec(0, 0, 2), vec(0, 0, 0), 12);
    ASSERT_EQ(host_.drawn.size(), 4u);
    EXPECT_EQ(host_.drawn[0].x, 10);
    EXPECT_EQ(host_.drawn[0].mode, host::DRAW_MOVE);
    EXPECT_EQ(host_.drawn[0].color, 3);
    EXPECT_EQ(host_.drawn[1].x, 11);
    EXPECT_EQ(host_.drawn[1].z, 3);
    EXPECT_EQ(host_.drawn[1].mode, host::DRAW_LINE);
    EXPECT_EQ(host_.drawn[1].color, 11);
    EXPECT_EQ(host_.drawn[3].z, 3);
    EXPECT_EQ(host_.drawn[3].color, 12);
}
