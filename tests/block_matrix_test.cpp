// Block matrices: every builder against rotations built here on their own, then
// calc_matrices' choice of builder, reflection repair, tolerances, checks and
// counters.
#include "engine/kmv_coor.h"
#include "engine/kmv_matrix.h"
#include "engine/kmv_trans.h"

#include "geometry_support.h"
#include "machine_support.h"
#include "test_support.h"

#include <cmath>
#include <random>

namespace {

constexpr double PI = 3.14159265358979323846;
// The builders snap elements below a thousandth of a degree (in radians) to 0.
constexpr double SNAP = 2e-5;

// Every row of m turned about the unit axis k (Rodrigues of machine_support).
Mat3 rows_turned(const Mat3& m, const Vec3& k, double deg)
{
    return rows(turned(row(m, 0), k, deg), turned(row(m, 1), k, deg), turned(row(m, 2), k, deg));
}

// The base frame carried through the machine's chain: the turn nearest the tool
// first (third of kind 3, tilt, third of kind 1, rotate).
Mat3 chain(const SetupRecord& s, double tilt, double rotate, double third, bool with_tilt = true)
{
    Mat3 m = s.base_matrix;
    if (s.present[2] && s.head[2] == 3) m = rows_turned(m, s.direction[2], third);
    if (s.present[0] && with_tilt)      m = rows_turned(m, s.direction[0], tilt);
    if (s.present[2] && s.head[2] == 1) m = rows_turned(m, s.direction[2], third);
    if (s.present[1])                   m = rows_turned(m, s.direction[1], rotate);
    return m;
}

NciBlock block_at(double tilt, double rotate, double third = 0)
{
    NciBlock b;
    b.angles.tilt = tilt;
    b.angles.rotate = rotate;
    b.angles.third = third;
    return b;
}

const Machine MACHINES[] = {ac_head_table(), bc_table_table(), head_head_horizontal(), nutating_45(), oblique()};

using BlockMatrix = EngineTest;

} // namespace

TEST_F(BlockMatrix, BlockMatricesCarryTheBaseFrameThroughTheAxes)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> angle(-170, 170);
    for (const Machine& machine : MACHINES) {
        const SetupRecord& s = build(machine);
        for (int i = 0; i < 50; ++i) {
            const double t = angle(rng), r = angle(rng);
            NciBlock b = block_at(t, r);
            Mat3 out;
            EXPECT_NEAR(block_matrix(b, out), 1.0, SNAP) << machine.name;
            expect_rotation(out, SNAP, machine.name);
            expect_mat(out, chain(s, t, r, 0), SNAP, machine.name);
            Vec3 tool;
            tool_vector_from_angles(tool, t, r, 0);
            expect_vec(row(out, 2), tool, SNAP, machine.name);

            EXPECT_NEAR(block_matrix_tilt(b), 1.0, SNAP);
            expect_rotation(b.rot_matrix, SNAP, machine.name);
            expect_mat(b.rot_matrix, chain(s, t, 0, 0), SNAP, machine.name);
        }
    }
}

TEST_F(BlockMatrix, ThirdAxisTurnsWhereItSitsInTheChain)
{
    // A third axis of kind 3 turns the tool before the tilt, one of kind 1 after
    // it; either way the frame's Z row is the tool vector of the angles.
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> angle(-170, 170);
    for (int kind : {1, 3}) {
        for (const Machine& machine : {ac_head_table(), nutating_45(), oblique()}) {
            build(machine);
            current_setup.present[2] = 1;
            current_setup.head[2] = kind;
            current_setup.direction[2] = unit({0.3, 1, 0.2});
            sync_setup();
            for (int i = 0; i < 50; ++i) {
                const double t = angle(rng), r = angle(rng), th = angle(rng);
                NciBlock b = block_at(t, r, th);
                Mat3 out;
                EXPECT_NEAR(block_matrix_third(b, out), 1.0, SNAP);
                expect_rotation(out, SNAP, machine.name);
                expect_mat(out, chain(current_setup, t, r, th), SNAP, machine.name + " kind " + std::to_string(kind));
                Vec3 tool;
                tool_vector_from_angles(tool, t, r, th);
                expect_vec(row(out, 2), tool, SNAP, machine.name);
            }
        }
    }
}

TEST_F(BlockMatrix, KindBuildersCarryZOntoTheToolByTheirTwoTurns)
{
    // Each kind is two elementary turns by the angles it reports (trans_alpha
    // first, trans_beta second) and its Z row is the tool vector of the angles,
    // for both pairs the planetrans rule can pick.
    struct Kind {
        const char* name;
        double (*build)(NciBlock&);
        Mat3 (*turns)(double first, double second);
        // Within this of the axis the first turn is taken as 0: the Z row then
        // misses the tool by up to sqrt(2 (1 - pole)).
        double pole;
        double (*pole_component)(const Vec3& tool);
    } kinds[] = {
        {"kind3", trans_kind3, [](double a, double b) { return mul(rx(-a), rz(-b)); }, 2, nullptr},
        {"kind6", trans_kind6, [](double a, double b) { return mul(ry(-a), rz(-b)); }, 2, nullptr},
        {"kind4", trans_kind4, [](double a, double b) { return mul(ry(-b), rx(-a)); }, 0.9999999,
         [](const Vec3& v) { return v.x; }},
        {"kind5", trans_kind5, [](double a, double b) { return mul(rx(-a), ry(-b)); }, 0.99999,
         [](const Vec3& v) { return v.y; }},
    };
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> angle(-100, 100);
    for (const Machine& machine : MACHINES) {
        build(machine);
        for (double k : {0.0, -2.0, 1.0, -1.0}) {
            current_setup.planetrans_value = k;
            for (int i = 0; i < 40; ++i) {
                const double t = angle(rng), r = angle(rng);
                const Vec3 tool = row(chain(current_setup, t, r, 0), 2);
                for (const Kind& kind : kinds) {
                    NciBlock b = block_at(t, r);
                    const std::string what = machine.name + " " + kind.name + " k=" + std::to_string(k);
                    EXPECT_NEAR(kind.build(b), 1.0, 1e-12) << what;
                    expect_rotation(b.rot_matrix, 1e-12, what);
                    const bool at_pole = kind.pole_component && std::fabs(kind.pole_component(tool)) >= kind.pole;
                    expect_vec(row(b.rot_matrix, 2), tool, at_pole ? std::sqrt(2 * (1 - kind.pole)) : 1e-9, what);
                    expect_mat(b.rot_matrix, kind.turns(b.trans_alpha, b.trans_beta), 1e-12, what);
                    // k = -2 takes the pair with the negative tilt wherever the tool leaves the pole.
                    // k = 0 never does.
                    if (kind.build == trans_kind3 || kind.build == trans_kind6) {
                        if (k == -2) {
                            EXPECT_LE(b.trans_alpha, 0) << what;
                        } else if (k == 0) {
                            EXPECT_GE(b.trans_alpha, 0) << what;
                        }
                    }
                }
            }
        }
    }
}

TEST_F(BlockMatrix, KindBuildersThroughTheBaseMatrix)
{
    // Bit 24 takes the tool vector through base_matrix for kinds 4, 5 and 6, not for kind 3.
    build(oblique());
    current_setup.trans_flags = 0x1000000;
    sync_setup();
    NciBlock b = block_at(30, -50);
    Vec3 tool, mapped;
    tool_vector_from_angles(tool, 30, -50, 0);
    mat3_mul_vec3(tool, current_setup.base_matrix, mapped);
    for (auto build_kind : {trans_kind4, trans_kind5, trans_kind6}) {
        build_kind(b);
        expect_vec(row(b.rot_matrix, 2), mapped, 1e-12);
    }
    trans_kind3(b);
    expect_vec(row(b.rot_matrix, 2), tool, 1e-12);
}

TEST_F(BlockMatrix, AtThePoleKindsThreeAndSixKeepTheBlocksRotate)
{
    // The block's rotate is in degrees; the matrix turns by it as an angle.
    build(ac_head_table());
    for (auto build_kind : {trans_kind3, trans_kind6}) {
        NciBlock b = block_at(0, 30);
        build_kind(b);
        EXPECT_NEAR(b.trans_beta, 30 * PI / 180, 1e-15);
        EXPECT_EQ(b.trans_alpha, 0);
        expect_rotation(b.rot_matrix, 1e-12);
        expect_vec(row(b.rot_matrix, 2), {0, 0, 1}, 0);
    }
    // Repositioning on top: the rotate of the frame already built.
    current_setup.mode = MODE_TOPREPOS;
    NciBlock b = block_at(0, 30);
    b.rot_matrix = rows({std::cos(0.7), std::sin(0.7), 0}, {-std::sin(0.7), std::cos(0.7), 0}, {0, 0, 1});
    trans_kind3(b);
    EXPECT_NEAR(b.trans_beta, 0.7, 1e-15);
}

TEST_F(BlockMatrix, BlockMatrixAtZeroAnglesIsTheCleanedBase)
{
    Machine m = ac_head_table();
    m.base0 = {1, 1e-6, 0};
    build(m);
    Mat3 cleaned = current_setup.base_matrix;
    ASSERT_NE(cleaned[1], 0);
    clean_matrix(cleaned);
    for (uint32_t flags : {0u, 0x1u, 0x40u, 0x8000000u, 0x1u | 0x40u}) {
        current_setup.trans_flags = flags;
        NciBlock b = block_at(0, 0);
        Mat3 out;
        block_matrix(b, out);
        expect_mat(out, cleaned, 0);
        block_matrix_third(b, out);
        expect_mat(out, cleaned, 0);
    }
}

TEST_F(BlockMatrix, IdentityWithoutBuilderLogsNothing)
{
    build(ac_head_table());
    g.det_tol = 1e-6;
    NciBlock b = block_at(20, 30);
    Mat3 m = identity_matrix;
    EXPECT_EQ(calc_matrices(b, m, PATH_PLANE, 1, 0), 0);
    expect_mat(b.rot_matrix, identity_matrix, 0);
    expect_mat(b.prot, identity_matrix, 0);
    EXPECT_EQ(b.rotation, 0);
    EXPECT_EQ(b.mirrored, 0);
    EXPECT_EQ(g.det_errors + g.det_warnings + g.rot_errors, 0);
    EXPECT_EQ(log_text(), "");
}

TEST_F(BlockMatrix, ReflectedInputIsRepaired)
{
    build(ac_head_table());
    g.det_tol = 1e-6;
    const Mat3 rotation = mul(rz(0.4), rx(0.3));
    const Mat3 reflected = mul(Mat3{{-1, 0, 0, 0, 1, 0, 0, 0, 1}}, rotation);
    ASSERT_NEAR(matrix_det(reflected), -1, 1e-12);

    // With trans flags the X row is negated in place and the block says so.
    current_setup.trans_flags = 0x1000;
    NciBlock b = block_at(0, 0);
    Mat3 m = reflected;
    calc_matrices(b, m, 0, 0, 0);
    EXPECT_EQ(b.mirrored, 1);
    EXPECT_EQ(b.row0_sign, -1);
    expect_mat(m, rotation, 1e-15);
    expect_mat(b.rot_matrix, rotation, 1e-15);
    EXPECT_EQ(g.det_errors + g.det_warnings + g.rot_errors, 0);

    // Without trans flags the input stays as it is, measured against -1.
    current_setup.trans_flags = 0;
    b = block_at(0, 0);
    m = reflected;
    calc_matrices(b, m, 0, 0, 0);
    EXPECT_EQ(b.mirrored, 1);
    EXPECT_EQ(b.row0_sign, 1);
    expect_mat(m, reflected, 0);

    // keep: no test at all.
    current_setup.trans_flags = 0x1000;
    b = block_at(0, 0);
    b.mirrored = 7;
    m = reflected;
    calc_matrices(b, m, 0, 0, 1);
    EXPECT_EQ(b.mirrored, 7);
    expect_mat(m, reflected, 0);
    EXPECT_EQ(log_text(), "");
}

TEST_F(BlockMatrix, TheInputsOwnDeviationWidensTheTolerance)
{
    // det 1.0004: the tolerance becomes 0.0004004, so a frame turned from that
    // input (det 1.0004) only warns; with keep the engine's 1e-6 holds and it is an error.
    build(ac_head_table());
    g.det_tol = 1e-6;
    current_setup.trans_flags = 0x40;
    const double s = std::cbrt(1.0004);
    Mat3 scaled = rx(0.2);
    for (double& e : scaled.m)
        e *= s;

    NciBlock b = block_at(0, 10);
    Mat3 m = scaled;
    calc_matrices(b, m, 0, 0, 0);
    EXPECT_EQ(g.det_warnings, 1);
    EXPECT_EQ(g.det_errors, 0);
    EXPECT_EQ(g.rot_errors, 0);   // the frame builders are not checked for rotation
    std::string log = log_text();
    EXPECT_NE(log.find("Determinant Warning: 1.0004"), std::string::npos) << log;
    EXPECT_NE(log.find("m_in"), std::string::npos);   // above the engine's tolerance: diagnosed

    m = scaled;
    calc_matrices(b, m, 0, 0, 1);
    EXPECT_EQ(g.det_errors, 1);
    log = log_text();
    EXPECT_NE(log.find("Determinant error : 0.000399999"), std::string::npos) << log;
    EXPECT_NE(log.find(">1e-06"), std::string::npos) << log;

    // A builder that gives an exact rotation is fine with that input.
    current_setup.trans_flags = 0x1;
    m = scaled;
    const int errors = g.det_errors, warnings = g.det_warnings;
    calc_matrices(b, m, 0, 0, 0);
    EXPECT_EQ(g.det_errors, errors);
    EXPECT_EQ(g.det_warnings, warnings);
}

TEST_F(BlockMatrix, RotationCheckAndBit21)
{
    // The input's tool axis is Z; angles that tilt the tool by 40 degrees fail the rotation check.
    build(ac_head_table());
    g.det_tol = 1e-6;
    current_setup.trans_flags = 0x1;
    sync_setup();
    NciBlock b = block_at(40, 0);
    b.drl5x = 1;
    Mat3 m = rz(0.5);
    calc_matrices(b, m, 0, 0, 0);
    EXPECT_EQ(g.rot_errors, 1);
    EXPECT_EQ(g.det_errors + g.det_warnings, 0);
    const std::string log = log_text();
    EXPECT_NE(log.find("Rotation  error:   0.76604444"), std::string::npos) << log;
    EXPECT_NE(log.find("drl5x"), std::string::npos);
    EXPECT_NE(log.find("Angles    t:40 r:0   third:0"), std::string::npos);
    EXPECT_NE(log.find("new  Determinant=1 (1)"), std::string::npos);

    // Bit 21 with an input whose Z row is exactly Z: no rotation check.
    current_setup.trans_flags = 0x200000 | 0x1;
    m = rz(0.5);
    calc_matrices(b, m, 0, 0, 0);
    EXPECT_EQ(g.rot_errors, 1);

    // Bit 21 alone: the identity for both matrices.
    current_setup.trans_flags = 0x200000;
    m = rz(0.5);
    calc_matrices(b, m, 0, 0, 0);
    expect_mat(b.rot_matrix, identity_matrix, 0);
    expect_mat(b.prot, identity_matrix, 0);
}

TEST_F(BlockMatrix, RotationThresholdWidensWithTheAxisSteps)
{
    // cos(res0 + res1 + fatal0 + 0.9 degrees): a 1 degree tilt passes with steps of 0.1.
    build(ac_head_table());
    current_setup.trans_flags = 0x1;
    sync_setup();
    for (auto [step, errors] : {std::pair{0.0, 1}, std::pair{0.1, 0}}) {
        current_setup.resolution[0] = current_setup.resolution[1] = step;
        g.rot_errors = 0;
        NciBlock b = block_at(1, 0);
        Mat3 m = identity_matrix;
        calc_matrices(b, m, 0, 0, 0);
        EXPECT_EQ(g.rot_errors, errors) << step;
    }
}

TEST_F(BlockMatrix, FrameAboutTheRotateAxis)
{
    build(head_head_horizontal());   // rotate axis along Y
    const Vec3 axis = current_setup.direction[1];
    const Mat3 input = mul(rz(0.3), rx(0.6));

    // 0x40: the input turned back by the rotate angle, in both matrices.
    current_setup.trans_flags = 0x40;
    NciBlock b = block_at(20, 30);
    Mat3 m = input;
    calc_matrices(b, m, 0, 0, 0);
    expect_mat(b.prot, rows_turned(input, axis, -30), SNAP);
    expect_mat(b.rot_matrix, b.prot, 0);

    // With 0x1 too the machine matrix is built from the angles, without the rotate turn.
    current_setup.trans_flags = 0x40 | 0x1;
    sync_setup();
    m = input;
    calc_matrices(b, m, 0, 0, 0);
    expect_mat(b.prot, rows_turned(input, axis, -30), SNAP);
    expect_mat(b.rot_matrix, chain(current_setup, 20, 0, 0), SNAP);

    // With an aggregate prot is the turn alone and the machine matrix the turned input.
    current_setup.trans_flags = 0x40;
    current_setup.aggr_on = 1;
    b.aggr_number = 2;
    m = input;
    calc_matrices(b, m, 0, 0, 0);
    expect_mat(b.prot, rows_turned(identity_matrix, axis, -30), SNAP);
    expect_mat(b.rot_matrix, rows_turned(input, axis, -30), SNAP);
}

TEST_F(BlockMatrix, Bit27DropsTheTiltTurnOfTheThirdAxisMatrix)
{
    for (int kind : {1, 3}) {
        build(ac_head_table());
        current_setup.present[2] = 1;
        current_setup.head[2] = kind;
        current_setup.direction[2] = {0, 1, 0};
        current_setup.trans_flags = 0x8000000 | 0x1;
        sync_setup();
        NciBlock b = block_at(25, 40, 15);
        Mat3 m = identity_matrix;
        calc_matrices(b, m, 0, 0, 0);
        expect_mat(b.rot_matrix, chain(current_setup, 25, 40, 15, false), SNAP, "kind " + std::to_string(kind));
        // The frame of the input turned back about the third axis.
        expect_mat(b.prot, rows_turned(identity_matrix, {0, 1, 0}, -15), SNAP);
    }
}

TEST_F(BlockMatrix, TransformationKindThroughFindTrans)
{
    build(bc_table_table());
    g.transangles = 30100;
    current_setup.trans_flags = 0x1000 | 0x1;
    current_setup.plane_mode_text = L"ZYX";
    sync_setup();
    NciBlock b = block_at(35, -60);
    b.trans_kind = -7;
    Mat3 m = identity_matrix;

    // Not a plane, drill or semi path: no search.
    calc_matrices(b, m, PATH_5AXIS, 0, 0);
    EXPECT_EQ(b.trans_kind, -7);

    calc_matrices(b, m, PATH_PLANE, 0, 0);
    EXPECT_EQ(b.trans_kind, 0);
    // The decomposition's angles rebuild the machine matrix: Rz Ry Rx m = identity.
    const double* a = b.trans_angles;
    const Mat3 rebuilt = mul(rx(-a[0] * PI / 180), mul(ry(-a[1] * PI / 180), rz(-a[2] * PI / 180)));
    expect_mat(rebuilt, b.rot_matrix, 1e-4);

    // A fixed kind: with third_indices < 0 the machine matrix comes back with its rows
    // in the order Z, X, Y, unless bit 22 keeps it.
    current_setup.trans_flags = 0x1;
    current_setup.third_indices = -1;
    calc_matrices(b, m, PATH_DRILL, 0, 0);
    EXPECT_EQ(b.trans_kind, TRANS_KIND_ANGLES);
    const Mat3 built = chain(current_setup, 35, -60, 0);
    expect_mat(b.rot_matrix, rows(row(built, 2), row(built, 0), row(built, 1)), SNAP);
    current_setup.trans_flags = 0x1 | 0x400000;
    calc_matrices(b, m, PATH_SEMI, 0, 0);
    expect_mat(b.rot_matrix, built, SNAP);

    // Without the TRANSANGLES record nothing is searched.
    g.transangles = 0;
    b.trans_kind = -7;
    calc_matrices(b, m, PATH_PLANE, 0, 0);
    EXPECT_EQ(b.trans_kind, -7);
}

TEST_F(BlockMatrix, RotationAboutTheToolAxisAgainstTheAggregateFrame)
{
    build(ac_head_table());
    NciBlock b = block_at(0, 0);
    Mat3 m = rz(12.34567 * PI / 180);
    calc_matrices(b, m, 0, 0, 0);
    EXPECT_DOUBLE_EQ(b.rotation, 12.346);

    b.aggr_matrix = rz(2 * PI / 180);
    m = rz(12.34567 * PI / 180);
    calc_matrices(b, m, 0, 0, 0);
    EXPECT_DOUBLE_EQ(b.rotation, 10.346);

    m = rz(-0.0004 * PI / 180);   // rounds to -0: stored as 0
    b.aggr_matrix = identity_matrix;
    calc_matrices(b, m, 0, 0, 0);
    EXPECT_EQ(b.rotation, 0);
    EXPECT_FALSE(std::signbit(b.rotation));

    // 0x2000: the machine matrix is the aggregate frame.
    current_setup.trans_flags = 0x2000;
    b.aggr_matrix = rx(0.1);
    m = identity_matrix;
    calc_matrices(b, m, 0, 0, 0);
    expect_mat(b.rot_matrix, b.aggr_matrix, 0);
}

TEST_F(BlockMatrix, KindBuildersThroughCalcMatrices)
{
    // Kinds 3, 6 and 4 are judged on their own determinant; their angles land in the block.
    build(ac_head_table());
    g.det_tol = 1e-6;
    for (uint32_t flags : {0x2u, 0x4u, 0x8u, 0x10u}) {
        current_setup.trans_flags = flags;
        sync_setup();
        NciBlock b = block_at(30, 50);
        Vec3 tool;
        tool_vector_from_angles(tool, 30, 50, 0);
        // An input frame with that tool axis passes the rotation check.
        Mat3 m = b.rot_matrix;
        block_matrix(b, m);
        calc_matrices(b, m, 0, 0, 0);
        expect_vec(row(b.rot_matrix, 2), tool, 1e-12);
        EXPECT_NE(b.trans_alpha, 0) << flags;
        EXPECT_EQ(g.det_errors + g.det_warnings + g.rot_errors, 0) << flags;
    }
    EXPECT_EQ(log_text(), "");
}
