// The setup table: completion of a read setup (derived values, fatal frames,
// third-axis index counts), the choice of a setup by key, the working setup's
// class word, singular angles, setups turned about the third axis, the setup
// log and the limit sweep.
#include "engine/kmv_prm.h"
#include "engine/kmv_sets.h"
#include "machine_support.h"
#include "test_support.h"

#include <functional>
#include <sstream>

namespace {

class SetsTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        set_prm_defaults();
    }

    // Reads `text` as a whole parameter file; returns read_prm's result.
    int read(const std::string& text)
    {
        write_file("machine.kmv", text);
        uint32_t axes = 0, flags = 0, out = 0;
        int sets = 0;
        return read_prm(path("machine.kmv"), false, axes, sets, flags, out);
    }

    // Log text written by `step`.
    std::string logged_by(const std::function<void()>& step)
    {
        const size_t before = log_text().size();
        step();
        return log_text().substr(before);
    }

    static int count_lines(const std::string& text, const std::string& part)
    {
        int n = 0;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            n += line.find(part) != std::string::npos;
        return n;
    }
};

bool orthonormal(const Mat3& m)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const double d = m[3 * i] * m[3 * j] + m[3 * i + 1] * m[3 * j + 1] + m[3 * i + 2] * m[3 * j + 2];
            if (std::fabs(d - (i == j ? 1.0 : 0.0)) > 1e-12)
                return false;
        }
    return std::fabs(matrix_det(m) - 1) < 1e-12;
}

// A/C machine with a horizontal spindle: tilt about X, rotate about Z, tool along Y.
const char* const HORIZONTAL_AC = "SETUP[7]\n"
                                  "ROTATE TABLE\n"
                                  "AXIS 0 0 1 0\n"
                                  "TILTING HEAD 2\n"
                                  "AXIS 1 0 0 0.5\n"
                                  "TOOL_AT_ZERO 0 1 0\n";

} // namespace

// ---------------------------------------------------------------------------
// Completion
// ---------------------------------------------------------------------------

TEST_F(SetsTest, ComputedACSetupHasItsDerivedValues)
{
    ASSERT_EQ(read(HORIZONTAL_AC), 1);
    const SetupRecord& s = setups[0];
    EXPECT_EQ(s.id, 7);
    EXPECT_EQ(s.n_axes, 2);
    // t . r = gamma cos(tilt - delta) + minus: the tool (0, 1, 0) turned about X
    // by tilt has z = sin(tilt) = cos(tilt - 90).
    EXPECT_DOUBLE_EQ(s.minus, 0);
    EXPECT_DOUBLE_EQ(s.alfa, 0);
    EXPECT_DOUBLE_EQ(s.beta, -1);
    EXPECT_DOUBLE_EQ(s.gamma, 1);
    EXPECT_DOUBLE_EQ(s.delta, 90);
    EXPECT_DOUBLE_EQ(s.max, 180);
    // Tool along +Z at tilt 90, along -Z at tilt -90.
    EXPECT_DOUBLE_EQ(s.singular_angles[0], 90);
    EXPECT_DOUBLE_EQ(s.singular_angles[1], -90);
    // Rows X, unit(tool x X), tool.
    const double expected[9] = {1, 0, 0, 0, 0, -1, 0, 1, 0};
    for (int i = 0; i < 9; ++i)
        EXPECT_DOUBLE_EQ(s.base_matrix[i], expected[i]) << i;
    EXPECT_TRUE(orthonormal(s.base_matrix));
    EXPECT_DOUBLE_EQ(s.error_tolerance, 0.0001);
}

// The completion's closed forms against the geometry found by turning vectors:
// the tool turned about the tilt axis by t lies along the rotate axis by
// minus + alfa cos t - beta sin t = minus + gamma cos(t - delta).
void expect_turn_products(const SetupRecord& s)
{
    const double rad = 3.14159265358979323846 / 180;
    for (int deg = -180; deg < 180; deg += 15) {
        SCOPED_TRACE(deg);
        const double along = dot3(turned(s.tool0, s.direction[0], deg), s.direction[1]);
        EXPECT_NEAR(s.minus + s.alfa * std::cos(deg * rad) - s.beta * std::sin(deg * rad), along, 1e-12);
        EXPECT_NEAR(s.minus + s.gamma * std::cos((deg - s.delta) * rad), along, 1e-12);
    }
    EXPECT_GE(s.gamma, 0);
}

// The engine's completion over every machine kind of the solver tests, checked
// against the machine's geometry: the turn products, a right-handed base frame of
// X and the tool, `max` as the widest angle the tilt opens between the rotate
// axis and itself, and each singular tilt laying the tool along the rotate axis.
TEST_F(SetsTest, CompletionAgreesWithTheTurnedGeometry)
{
    int singular_checked = 0;
    for (const Machine& m : {ac_head_table(), bc_table_table(), head_head_horizontal(), nutating_45(), oblique()}) {
        SCOPED_TRACE(m.name);
        const SetupRecord& s = build(m);
        expect_turn_products(s);
        const Vec3 x = unit(m.base0), b = unit(m.tool0);
        EXPECT_TRUE(orthonormal(s.base_matrix));
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(s.base_matrix[i], (&x.x)[i], 1e-15);
            EXPECT_NEAR(s.base_matrix[6 + i], (&b.x)[i], 1e-15);
        }
        const Vec3 r = unit(m.rotate.dir), a = unit(m.tilt.dir);
        double widest = 0;
        for (int deg = -180; deg <= 180; ++deg)
            widest = std::max(widest, std::acos(std::clamp(dot3(turned(r, a, deg), r), -1.0, 1.0)) * 180 /
                                          3.14159265358979323846);
        EXPECT_NEAR(s.max, widest, 1e-6);
        // The oblique machine reaches neither end of its rotate axis.
        const double reach = singular_tilt(s);
        if (length_vec3(cross3(turned(s.tool0, s.direction[0], reach), s.direction[1])) > 1e-9)
            continue;
        ++singular_checked;
        EXPECT_NEAR(s.singular_angles[0], reach, 1e-6);
        for (double tilt : s.singular_angles) {
            const Vec3 along = turned(s.tool0, s.direction[0], tilt);
            EXPECT_LT(length_vec3(cross3(along, s.direction[1])), 1e-9) << tilt;
        }
    }
    EXPECT_EQ(singular_checked, 4);
}

TEST_F(SetsTest, LimitsAndAThirdAxisDecideTheSingularAngles)
{
    struct Case {
        const char* extra;
        double s0, s1;
    };
    const Case cases[] = {
        {"", 90, -90},
        // -Z lies out of the range: both singular tilts reach +Z.
        {"LIMIT 0 100 0 0 0 0\n", 90, 90},
        {"THIRD TABLE\nAXIS 0 1 0 0\nLIMIT 0 360 90 0 0 0\n", 90, -90},
        {"LIMIT 0 100 0 0 0 0\nTHIRD TABLE\nAXIS 0 1 0 0\n", 90, -90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        ASSERT_EQ(read(std::string(HORIZONTAL_AC) + c.extra), 1);
        EXPECT_DOUBLE_EQ(setups[0].singular_angles[0], c.s0);
        EXPECT_DOUBLE_EQ(setups[0].singular_angles[1], c.s1);
    }
}

TEST_F(SetsTest, ThirdAxisIndexCount)
{
    struct Case {
        const char* limit;
        int indices;
        double limit_max;
    };
    const Case cases[] = {
        {"LIMIT 0 360 90 0 0 0", 5, 360},
        {"LIMIT 0 360 0 0 0 0", -1, 360},      // no step
        {"LIMIT 0 360 0.001 0 0 0", -1, 360},  // a step too small to count
        {"LIMIT 10 10 5 0 0 0", 1, 10},        // one position
        {"LIMIT 0 720 45 0 0 0", 9, 360},      // a span above 512 is one turn
        {"LIMIT 0 100 30 0 0 0", 4, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        ASSERT_EQ(read(std::string(HORIZONTAL_AC) + "THIRD TABLE\nAXIS 0 1 0 0\n" + c.limit + "\n"), 1);
        const SetupRecord& s = setups[0];
        EXPECT_EQ(s.third_indices, c.indices);
        EXPECT_EQ(s.present[2], c.indices);    // the presence word carries the count
        EXPECT_EQ(s.n_axes, 3);
        EXPECT_DOUBLE_EQ(s.limit_max[2], c.limit_max);
    }
}

// Beside fewer than two main axes a third axis is one index position: the count
// and the presence word stay one value, so the run positions that axis too.
TEST_F(SetsTest, ThirdAxisBesideOneMainAxisIsOnePosition)
{
    const char* const machines[] = {
        "SETUP[1]\nROTATE TABLE\nAXIS 0 0 1 0\nTHIRD HEAD\nAXIS 1 0 0 0\nLIMIT -90 90 1 0 0 0\n",
        "SETUP[1]\nTILTING HEAD\nAXIS 1 0 0 0\nTHIRD TABLE\nAXIS 0 0 1 0\nLIMIT 0 360 10 0 0 0\n",
        "SETUP[1]\nTHIRD TABLE\nAXIS 0 0 1 0\nLIMIT 0 360 10 0 0 0\n",
    };
    for (const char* text : machines) {
        SCOPED_TRACE(text);
        ASSERT_EQ(read(text), 1);
        const SetupRecord& s = setups[0];
        EXPECT_EQ(s.present[2], 1);
        EXPECT_EQ(s.third_indices, s.present[2]);
        EXPECT_NE(logged_by([] { log_setup(0); }).find("Third Axis Indices:1\r\n"), std::string::npos);
        make_setup(0);
        EXPECT_EQ(current_setup.third_indices, 1);
    }
}

TEST_F(SetsTest, FatalBaseFrames)
{
    struct Case {
        const char* lines;
        int result;
    };
    const Case cases[] = {
        {"X_DIRECTION 1 0 0\n", 1},
        {"X_DIRECTION 1 0 0.1\n", 8192},                 // X not perpendicular to the tool
        {"X_DIRECTION 1 0 0.000001\n", 8192},
        {"X_DIRECTION 0 0 1\n", 8192},                   // X along the tool: no frame
        {"X_DIRECTION 0 0 0\n", 8192},
        {"X_DIRECTION 0 1 0\nTOOL_AT_ZERO 0 0 -1\n", 1}, // a turned frame, still right-handed
        // Perpendicular but not axis-aligned: the normalised rows miss an exact 0.
        {"X_DIRECTION -3 -3 -3\nTOOL_AT_ZERO -3 1 2\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        EXPECT_EQ(read(std::string("SETUP[1]\nROTATE TABLE\nAXIS 1 0 0 0\n") + c.lines), c.result);
    }

    // The rounding of that last frame, which an exact test rejected.
    Vec3 x{-3, -3, -3}, z{-3, 1, 2};
    normalize_vec3(x);
    normalize_vec3(z);
    EXPECT_NE(dot_vec3(x, z), 0.0);
    EXPECT_TRUE(orthonormal(setups[0].base_matrix));

    // The failure names what it found.
    const std::string text = logged_by([&] { read("SETUP[1]\nX_DIRECTION 1 0 0.1\n"); });
    EXPECT_NE(text.find("Det="), std::string::npos);
    EXPECT_NE(text.find("Dot=0.0995037"), std::string::npos);
    EXPECT_NE(text.find("post_init_setup(i=0)FATAL_MACHINE"), std::string::npos);
}

TEST_F(SetsTest, AxesThatCannotReachTheBaseToolAreFatal)
{
    // Tilt and rotate both about Z with the tool along Z: every tilt gives t . r = 1.
    const std::string text = logged_by([&] {
        EXPECT_EQ(read("SETUP[1]\nROTATE TABLE\nAXIS 0 0 1 0\nTILTING HEAD\nAXIS 0 0 1 0\n"), 8192);
    });
    EXPECT_NE(text.find("gamma[index=0]=0"), std::string::npos);
    EXPECT_NE(text.find("dots  t_d_r:1  t_d_0:1  r_d_0:1"), std::string::npos);
    // A third axis can still bring the tool there.
    EXPECT_EQ(read("SETUP[1]\nROTATE TABLE\nAXIS 0 0 1 0\nTILTING HEAD\nAXIS 0 0 1 0\nTHIRD TABLE\nAXIS 1 0 0 0\n"), 1);
}

TEST_F(SetsTest, CompletionNormalisesFramesAndBuildsTheSingularBases)
{
    ASSERT_EQ(read(std::string(HORIZONTAL_AC) + "PLANE_AT_ZERO 0 0 2\nPBASE_AT_ZERO 3 0 0\nTOPREPOSITION\n"), 1);
    const SetupRecord& s = setups[0];
    ASSERT_TRUE(s.mode & MODE_TOPREPOS);
    EXPECT_TRUE(orthonormal(s.plane));
    EXPECT_DOUBLE_EQ(s.plane[0], 1);
    EXPECT_DOUBLE_EQ(s.plane[8], 1);
    // The singular bases are the base turned about the tilt axis to each singular tilt:
    // their tool rows lie along +Z and -Z.
    EXPECT_NEAR(s.sing_base1[8], 1, 1e-12);
    EXPECT_NEAR(s.sing_base2[8], -1, 1e-12);
    EXPECT_TRUE(orthonormal(s.sing_base1));
    EXPECT_TRUE(orthonormal(s.sing_base2));
}

// ---------------------------------------------------------------------------
// Selection
// ---------------------------------------------------------------------------

TEST_F(SetsTest, SetupChosenByKey)
{
    struct Case {
        const char* name;
        uint32_t mode;
        int factor;
        std::vector<int> keys;
        std::function<void(NciBlock&)> fill;
        unsigned extra;
        int index;
    };
    const Case cases[] = {
        {"TOOL first match", 12, 0, {3, 5, 5}, [](NciBlock& b) { b.tool = 5; }, 0, 1},
        {"TOOL no match", 12, 0, {3, 5, 7}, [](NciBlock& b) { b.tool = 4; }, 0, 0},
        {"TOOL key 0", 12, 0, {7, 0}, [](NciBlock& b) { b.tool = 0; }, 0, 0},
        {"TOOL negative key", 12, 0, {7, -3}, [](NciBlock& b) { b.tool = -3; }, 0, 0},
        {"CLOSEST", 0x80000 | 12, 0, {3, 5, 7}, [](NciBlock& b) { b.tool = 6; }, 0, 1},
        {"CLOSEST beyond", 0x80000 | 12, 0, {3, 5, 7}, [](NciBlock& b) { b.tool = 70; }, 0, 2},
        {"MI1 + TOOL * 100", 0x0C01, 100, {2, 302, 3},
         [](NciBlock& b) { b.misc_int[0] = 2, b.tool = 3; }, 0, 1},
        {"second mode without factor", 0x0C01, 0, {2, 302}, [](NciBlock& b) { b.misc_int[0] = 2; }, 0, 0},
        {"MI10", 10, 0, {1, 9}, [](NciBlock& b) { b.misc_int[9] = 9; }, 0, 1},
        {"TOP 1.0", 22, 0, {2, 1}, [](NciBlock& b) { b.top = 1.0; }, 0, 1},
        {"TOP 0.5", 22, 0, {1, 2}, [](NciBlock& b) { b.top = 0.5; }, 0, 1},
        {"TOP not a number", 22, 0, {1, 2}, [](NciBlock& b) { b.top = std::nan(""); }, 0, 1},
        {"BACK 1.0", 23, 0, {2, 1}, [](NciBlock& b) { b.back = 1.0; }, 0, 1},
        {"MET_TOOL", 13, 0, {1, 4}, [](NciBlock& b) { b.met_tool = 4; }, 0, 1},
        {"TOOL_TYPE", 14, 0, {1, 9}, [](NciBlock& b) { b.rec1016.tool_type = 9; }, 0, 1},
        {"SPINDLE + 1", 15, 0, {2, 3}, [](NciBlock& b) { b.tool_change.n[3] = 2; }, 0, 1},
        {"REVOLVER", 16, 0, {1, 6}, [](NciBlock& b) { b.revolver = 6, b.revolver_value = 1; }, 0, 1},
        {"HEAD", 17, 0, {1, 8}, [](NciBlock& b) { b.tool_change.n[4] = 8; }, 0, 1},
        {"COOLANT", 18, 0, {1, 3}, [](NciBlock& b) { b.coolant = 3; }, 0, 1},
        {"AGGR + 1", 19, 0, {1, 4}, [](NciBlock& b) { b.aggr_number = 3; }, 0, 1},
        {"DOFF", 20, 0, {1, 21}, [](NciBlock& b) { b.tool_change.n[2] = 21; }, 0, 1},
        {"LOFF", 21, 0, {1, 11}, [](NciBlock& b) { b.tool_change.n[1] = 11; }, 0, 1},
        {"LATHE", 24, 0, {1, 2}, [](NciBlock& b) { b.lathe = 2; }, 0, 1},
        {"TOOL + SPINDLE", 0x0F0C, 10, {1, 35}, [](NciBlock& b) { b.tool = 5, b.tool_change.n[3] = 2; }, 0, 1},
        {"TOOL + REVOLVER (its own field)", 0x100C, 10, {61, 25},
         [](NciBlock& b) { b.tool = 5, b.revolver = 6, b.revolver_value = 1; }, 0, 1},
        {"TOOL + AGGR", 0x130C, 100, {1, 405}, [](NciBlock& b) { b.tool = 5, b.aggr_number = 3; }, 0, 1},
        {"TOP has no second term", 0x160C, 100, {5, 1}, [](NciBlock& b) { b.tool = 5; }, 0, 0},
        {"ASK", 11, 0, {3, 8}, [](NciBlock&) { g.set_ask_key = 8; }, 0, 1},
        {"ASK with THIRD", 0x1000B, 0, {3, 8}, [](NciBlock&) { g.set_ask_key = 8; }, 0, 1},
        {"GROUP", 0x40000 | 12, 0, {2, 32}, [](NciBlock& b) { b.tool = 2; }, 3, 1},
        {"no GROUP: extra ignored", 12, 0, {2, 32}, [](NciBlock& b) { b.tool = 2; }, 3, 0},
        {"mode outside 1..25", 26, 0, {1, 2}, [](NciBlock& b) { b.tool = 2; }, 0, 0},
        // 65536 * 65536 wraps to 0 in 32 bits and would leave the MI1 key 5.
        {"64-bit key", 0x0C01, 65536, {1, 5}, [](NciBlock& b) { b.misc_int[0] = 5, b.tool = 65536; }, 0, 0},
        {"64-bit key, closest", 0x80000 | 0x0C01, 65536, {5, 2000000000, 1},
         [](NciBlock& b) { b.misc_int[0] = 5, b.tool = 65536; }, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_engine();
        g.set_mode = c.mode;
        g.set_factor = c.factor;
        for (size_t i = 0; i < c.keys.size(); ++i)
            g.setup_id[i] = c.keys[i];
        NciBlock b;
        c.fill(b);
        EXPECT_EQ(get_index(b, static_cast<int>(c.keys.size()), c.extra), c.index);
    }
}

TEST_F(SetsTest, ProductModeAsksTheHostsMachineType)
{
    struct Case {
        int type;
        int key;      // first mode
        int term;     // second mode, factor 10
    };
    const Case cases[] = {{1, 1, 10}, {2, 2, 20}, {3, 3, 30}, {7, 1, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        host_.settings.machine_type = c.type;
        g.setup_id[0] = -1;
        g.setup_id[1] = c.key;
        g.setup_id[2] = 5 + c.term;
        g.set_mode = 25;
        g.set_factor = 0;
        EXPECT_EQ(get_index(NciBlock{}, 3, 0), 1);
        g.set_mode = 0x190C;     // TOOL + PRODUCT * 10
        g.set_factor = 10;
        NciBlock b;
        b.tool = 5;
        EXPECT_EQ(get_index(b, 3, 0), 2);
    }
    EXPECT_GT(host_.count("CurMachineIsOfType"), 0);
}

TEST_F(SetsTest, SelectionLogsTheModeAndTheThirdAxisFlagCountsTheSetups)
{
    g.set_mode = 0x10000 | 0x0C01;
    g.set_factor = 100;
    g.setup_id[0] = 1;
    g.setup_id[1] = 302;
    NciBlock b;
    b.misc_int[0] = 2;
    b.tool = 3;
    const std::string text = logged_by([&] { EXPECT_EQ(get_index(b, 2, 0), 1); });
    EXPECT_EQ(text, "SET_MODE_MI1 2\r\nSET_MODE_TOOL 300\r\n");
    EXPECT_EQ(setups[0].third_indices, 2);
    EXPECT_EQ(setups[1].third_indices, 2);
    EXPECT_EQ(setups[2].third_indices, 0);
}

// ---------------------------------------------------------------------------
// Working setup and class word
// ---------------------------------------------------------------------------

TEST_F(SetsTest, ClassWordFromTiltAndRotateRanges)
{
    struct Case {
        bool tilt;
        double tmin, tmax, delta;
        bool rotate;
        double rmin, rmax;
        uint32_t cls;
    };
    const Case cases[] = {
        {true, -30, 110, 0, false, 0, 0, AXIS_ASYMETRIC},
        {true, 0, 90, 0, false, 0, 0, AXIS_ONESIDE},
        {true, -90, 0, 0, false, 0, 0, AXIS_ONESIDE},
        {true, -120, 120, 0, false, 0, 0, 0},
        {true, 0, 0.5, 0, false, 0, 0, AXIS_NOSIDE | AXIS_ONESIDE},
        {true, -200, 200, 0, false, 0, 0, AXIS_ALLSIDE},
        {true, -300, 100, 0, false, 0, 0, AXIS_ALLSIDE | AXIS_ASYMETRIC},
        {true, -100, 300, 0, false, 0, 0, AXIS_ALLSIDE | AXIS_ASYMETRIC},
        {true, -170, 170, 0, false, 0, 0, 0},
        {true, -90, 90, 90, false, 0, 0, AXIS_ONESIDE},          // delta turns the range to [0, 180]
        {true, 100, 200, 0, false, 0, 0, AXIS_ASYMETRIC},        // centred on the vertical: [-80, 20]
        {true, -1000, -900, 0, false, 0, 0, AXIS_ONESIDE},       // five half turns up: [-100, 0]
        {false, 0, 0, 0, false, 0, 0, AXIS_NOSIDE},
        {false, 0, 0, 0, true, 0, 400, AXIS_NOSIDE | AXIS_RESTRICT},
        {false, 0, 0, 0, true, 0, 300, AXIS_NOSIDE | AXIS_RESTRICT | AXIS_TIGHT},
        {false, 0, 0, 0, true, 0, 170, AXIS_NOSIDE | AXIS_RESTRICT | AXIS_TIGHT | AXIS_VERY_TIGHT},
        {false, 0, 0, 0, true, 0, 600, AXIS_NOSIDE | AXIS_RESTRICT | AXIS_NARROW},
        {false, 0, 0, 0, true, 0, 720, AXIS_NOSIDE | AXIS_RESTRICT},
        {false, 0, 0, 0, true, 50, 50, AXIS_NOSIDE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.tmin << ".." << c.tmax << " delta " << c.delta << ", rotate "
                                          << c.rmin << ".." << c.rmax);
        SetupRecord& s = setups[0];
        s = SetupRecord{};
        s.singularity = 1;
        s.delta = c.delta;
        s.present[0] = c.tilt;
        set_limit(s, 0, c.tmin, c.tmax, 0, 0, 0, 0);
        s.present[1] = c.rotate;
        set_limit(s, 1, c.rmin, c.rmax, 0, 0, 0, 0);
        EXPECT_EQ(make_setup(0), c.cls);
        EXPECT_EQ((current_setup.mode & MODE_ANGLE_BIG) != 0, (c.cls & AXIS_ALLSIDE) != 0);
    }

    // A rotate axis held at a misc value (LIMITMR 2) has the travel [a, a]:
    // the tightest class, before the operation's value pins it and after;
    // equal LIMIT values (the last case above) stay no limit.
    for (const double held : {0.0, 50.0}) {
        SetupRecord& s = setups[0];
        s = SetupRecord{};
        s.present[1] = 1;
        s.limit_misc[1] = 12;
        s.limit_min[1] = s.limit_max[1] = held;
        EXPECT_EQ(make_setup(0), AXIS_NOSIDE | AXIS_RESTRICT | AXIS_TIGHT | AXIS_VERY_TIGHT) << held;
    }
}

TEST_F(SetsTest, MakeSetupCopiesClassifiesAndLogs)
{
    g.n_sets = 100;
    setups[80].present[1] = 1;
    set_limit(setups[80], 1, 0, 170, 0, 0, 0, 0);
    setups[80].name = L"eighty";

    // Any setup that was read is copied, beyond the first 64 too.
    std::string text = logged_by([&] { EXPECT_EQ(make_setup(80), AXIS_NOSIDE | AXIS_RESTRICT | AXIS_TIGHT |
                                                                   AXIS_VERY_TIGHT); });
    EXPECT_EQ(current_setup.name, L"eighty");
    EXPECT_EQ(current_setup.rotate_limits_on, 1);
    EXPECT_EQ(setups[80].rotate_limits_on, 0);          // the table keeps its copy
    EXPECT_EQ(text, "AXIS_NO_TILT\r\nAXIS_VERY_TIGHT\r\n");

    // An index beyond the table keeps the working setup, says so and still classifies.
    text = logged_by([&] { make_setup(100); });
    EXPECT_EQ(current_setup.name, L"eighty");
    EXPECT_EQ(count_lines(text, "make_setup(100)"), 1);
    EXPECT_EQ(count_lines(text, "AXIS_VERY_TIGHT"), 1);

    // -1 classifies the working setup without a word in the log.
    current_setup.name = L"changed";
    text = logged_by([&] { EXPECT_EQ(make_setup(-1), AXIS_NOSIDE | AXIS_RESTRICT | AXIS_TIGHT | AXIS_VERY_TIGHT); });
    EXPECT_EQ(current_setup.name, L"changed");
    EXPECT_EQ(text, "");

    // NOTUSELIMITS leaves the byte as it was.
    g.notuselimits = 1;
    make_setup(0);
    EXPECT_EQ(current_setup.rotate_limits_on, 0);
}

TEST_F(SetsTest, TiltSpanOrderedByTheLargerWorkingBound)
{
    struct Case {
        double min, max, start, end;
    };
    const Case cases[] = {{-30, 110, -30, 110}, {-110, 30, 30, -110}, {-90, 90, 90, -90}};
    for (const Case& c : cases) {
        setups[0] = SetupRecord{};
        setups[0].present[0] = 1;
        set_limit(setups[0], 0, c.min, c.max, 0, 0, 0, 0);
        make_setup(0);
        EXPECT_DOUBLE_EQ(g.tilt_span_start, c.start);
        EXPECT_DOUBLE_EQ(g.tilt_span_end, c.end);
    }
}

// ---------------------------------------------------------------------------
// Turned setups
// ---------------------------------------------------------------------------

TEST_F(SetsTest, SetupTurnedAboutItsThirdAxis)
{
    ASSERT_EQ(read(std::string(HORIZONTAL_AC) + "POINT 0 0 100\nTHIRD TABLE\nAXIS 0 0 1 0\nPOINT 10 0 0\n"), 1);
    const SetupRecord in = setups[0];

    // Turning the tilt axis with its point a quarter turn about Z makes it a Y axis.
    SetupRecord out;
    setup_angles_with_third(out, in, 90, 4);
    EXPECT_EQ(out.direction[0].x, 0);                    // snapped, not 6e-17
    EXPECT_DOUBLE_EQ(out.direction[0].y, 1);
    EXPECT_DOUBLE_EQ(out.direction[1].z, 1);             // rotate axis untouched
    EXPECT_NEAR(out.point[0].z, 100, 1e-12);
    EXPECT_DOUBLE_EQ(setups[0].direction[0].x, 1);       // the table is untouched
    // The tool (0, 1, 0) now lies along the tilt axis: no tilt moves it.
    expect_turn_products(out);
    EXPECT_NEAR(out.gamma, 0, 1e-15);

    // Turning tool and base (with the third axis's point) keeps a reachable machine.
    setup_angles_with_third(out, in, 30, 2 | 1);
    EXPECT_NEAR(out.tool0.x, -0.5, 1e-15);
    EXPECT_NEAR(out.tool0.y, std::sqrt(3) / 2, 1e-15);
    EXPECT_NEAR(out.base0.x, std::sqrt(3) / 2, 1e-15);
    EXPECT_NEAR(out.point[2].y, 5, 1e-12);
    expect_turn_products(out);
    EXPECT_NEAR(out.singular_angles[0], singular_tilt(out), 1e-6);
    // The solver needed it as the working setup.
    EXPECT_EQ(current_setup.tool0.x, out.tool0.x);
}

// ---------------------------------------------------------------------------
// Setup log
// ---------------------------------------------------------------------------

TEST_F(SetsTest, SetupLogGoldenText)
{
    ASSERT_EQ(read("SETUP[7]\n"
                   "ROTATE TABLE 0.5\n"
                   "AXIS 0 0 1 0\n"
                   "LIMIT -90 90 1 0 0 0\n"
                   "TILTING HEAD 2\n"
                   "AXIS 1 0 0 0.5\n"
                   "POINT 0 0 150\n"
                   "LIMIT -100 100 0.001 5 10 0\n"
                   "EXTRALIMIT -30 90 45 135\n"
                   "TOOL_AT_ZERO 0 1 0\n"
                   "PLANETRANS CA+ROT\n"
                   "OPTIMIZE NOMIX\n"
                   "DYNAMICMEM\n"),
              1);
    const std::string text = logged_by([] { log_setup(0); });
    EXPECT_EQ(text, "setup[0] 'CA+ROT'  Base\r\n"
                    "    ( 1.000000000, 0.000000000, 0.000000000)\r\n"
                    "    ( 0.000000000, 0.000000000, 1.000000000)\r\n"
                    "    ( 0.000000000,-1.000000000, 0.000000000)\r\n"
                    "alfa:0  beta:-1\r\n"
                    "gamma:1  delta:90\r\n"
                    "minus:0  max:180\r\n"
                    "Tilting  \r\n"
                    "Head \r\n"
                    "  2 (1,0,0)\r\n"
                    "Point  (0,0,150)\r\n"
                    "Singular Angles:90 -90\r\n"
                    "Limits  [-100;100]  \xc3\xa0 0.001  type=0\r\n"
                    "        [-105;105] soft\r\n"
                    "        [-110;110] fatal\r\n"
                    "  ExLimit[0]  [-30;90] [45;135]\r\n"
                    "Rotating \r\n"
                    "Table\r\n"
                    "  0.5 (0,0,1)\r\n"
                    "Limits  [-90;90]  \xc3\xa0 1\r\n"
                    "max step:360  singularity:0.5\r\n"
                    "RamStrategy 1\r\n"
                    "OptiMode 512\r\n"
                    "\r\n");
}

TEST_F(SetsTest, SetupLogOfAPlainAndOfAThreeAxisSetup)
{
    ASSERT_EQ(read("SETUP[1]\nROTATE HEAD\nAXIS 0 0 1 0\n"), 1);
    std::string text = logged_by([] { log_setup(0); });
    EXPECT_EQ(text.rfind("setup[0] 'no plane mode'  Identity Base\r\n", 0), 0u);
    EXPECT_EQ(count_lines(text, "Point  "), 0);
    EXPECT_EQ(count_lines(text, "Rotating "), 1);
    EXPECT_EQ(count_lines(text, "Head "), 1);

    ASSERT_EQ(read(std::string(HORIZONTAL_AC) + "PLANE_AT_ZERO 0 1 0\nTHIRD TABLE TOLERANCE=0.002\nAXIS 0 1 0 0\n"
                                                 "LIMIT 0 360 90 0 0 0\nTOPREPOSITION\n"),
              1);
    text = logged_by([] { log_setup(0); });
    EXPECT_EQ(count_lines(text, "Sing. Base 1"), 1);
    EXPECT_EQ(count_lines(text, "Sing. Base 2"), 1);
    EXPECT_EQ(count_lines(text, "Plane"), 1);
    EXPECT_NE(text.find("Third    \r\nTable\r\n  1 (0,1,0)\r\nLimits  [0;360]  \xc3\xa0 90\r\n"
                        "Third Axis Indices:5\r\nError Tolerance=0.002\r\n"),
              std::string::npos);
}

TEST_F(SetsTest, SetupLogSaysWhetherTheThirdAxisIsAHeadOrATable)
{
    // The third axis's kind is odd on the head (HEAD 1, THIRD2 HEAD 3), even on the table.
    struct Case {
        const char* header;
        const char* line;
    };
    const Case cases[] = {{"THIRD TABLE", "Table"}, {"THIRD HEAD", "Head "}, {"THIRD2 TABLE", "Table"},
                          {"THIRD2 HEAD", "Head "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        ASSERT_EQ(read(std::string(HORIZONTAL_AC) + c.header + "\nAXIS 0 1 0 0\nLIMIT 0 360 90 0 0 0\n"), 1);
        const std::string text = logged_by([] { log_setup(0); });
        EXPECT_NE(text.find(std::string("Third    \r\n") + c.line + "\r\n"), std::string::npos) << text;
    }
}

// ---------------------------------------------------------------------------
// Limit sweep
// ---------------------------------------------------------------------------

namespace {

// One line of the sweep: rotate angle, tilt reached, what stopped it and the tool vector.
struct SweepLine {
    double a = 0, tilt = 0;
    std::string stop;
    Vec3 w;
};

std::vector<SweepLine> sweep_lines(const std::string& text)
{
    std::vector<SweepLine> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("AXIS_", 0) == 0)    // make_setup's class words come first
            continue;
        SweepLine l;
        char stop[16] = {0};
        const int n = std::sscanf(line.c_str(), "%lf   %lf  %15s (%lf.6,%lf.6,%lf.6)", &l.a, &l.tilt, stop, &l.w.x,
                                  &l.w.y, &l.w.z);
        EXPECT_TRUE(n == 2 || n == 6) << line;
        l.stop = stop;
        lines.push_back(l);
    }
    return lines;
}

} // namespace

TEST_F(SetsTest, SweepWithoutLimitsReachesEveryTilt)
{
    Machine m = ac_head_table();
    m.tilt.min = m.tilt.max = 0;
    build(m);
    g.test = 1;
    const std::vector<SweepLine> lines = sweep_lines(logged_by([] { test_limits(0); }));
    ASSERT_EQ(lines.size(), 361u);
    for (size_t k = 0; k < lines.size(); ++k) {
        EXPECT_EQ(lines[k].a, static_cast<double>(k));
        EXPECT_NEAR(lines[k].tilt, 180, 0.0015);   // within 0.001, printed to 0.001
        EXPECT_EQ(lines[k].stop, "");
    }
    EXPECT_TRUE(host_.stored.empty());
}

TEST_F(SetsTest, SweepFindsTheTiltLimitOverTheRotateRange)
{
    struct Case {
        int zone_dir;
        std::string stop;
        int level;     // of the drawn vectors at test level 2
    };
    // Zones on both sides: past 110 both solutions are fatal. Zones above only:
    // the negative tilt is fatal at once while the positive one is in its zone.
    const Case cases[] = {{0, "Tilt", 2}, {1, "Rotate", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stop);
        host_.stored.clear();
        Machine m = ac_head_table();
        m.tilt.soft = 5;
        m.tilt.fatal = 10;
        m.tilt.zone_dir = c.zone_dir;
        m.rotate.min = -90;
        m.rotate.max = 90;
        build(m);
        g.test = 2;
        g.tvlength = 5;
        const std::vector<SweepLine> lines = sweep_lines(logged_by([] { test_limits(0); }));
        ASSERT_EQ(lines.size(), 181u);
        EXPECT_EQ(lines.front().a, -90);
        EXPECT_EQ(lines.back().a, 90);
        for (const SweepLine& l : lines) {
            EXPECT_EQ(l.stop, c.stop);
            EXPECT_NEAR(l.tilt, c.zone_dir == 0 ? 120 : 110, 0.001);
        }
        // The printed vector is the tool at that rotate and tilt in the base frame.
        const SweepLine& l = lines[90];
        EXPECT_NEAR(l.w.x, std::sin(l.tilt * DEG_TO_RAD), 1e-5);
        EXPECT_NEAR(l.w.z, std::cos(l.tilt * DEG_TO_RAD), 1e-5);

        ASSERT_EQ(host_.stored.size(), 181u);
        const host::StoredEntity& e = host_.stored[90];
        EXPECT_EQ(e.entity.kind, host::ENTITY_LINE);
        EXPECT_EQ(e.level, c.level);
        EXPECT_NEAR(e.entity.p1[0], 5 * l.w.x, 1e-5);
        EXPECT_NEAR(e.entity.p2[0], 10 * l.w.x, 1e-5);
        EXPECT_NEAR(e.entity.p2[2], 2 * e.entity.p1[2], 1e-12);
    }

    // Without a vector length nothing is drawn, whatever the test level.
    host_.stored.clear();
    g.tvlength = 0;
    test_limits(0);
    EXPECT_TRUE(host_.stored.empty());
}

TEST_F(SetsTest, SweepOfAShortAndOfAWideRotateRange)
{
    struct Case {
        double min, max;
        size_t lines;
        double first, last;
    };
    const Case cases[] = {
        {10.5, 12, 2, 10.5, 11.5},       // below one turn: up to the maximum
        {-720, 720, 361, -720, -360},    // beyond a turn: one turn and a tenth
        {0, 360, 361, 0, 360},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max);
        Machine m = ac_head_table();
        m.rotate.min = c.min;
        m.rotate.max = c.max;
        build(m);
        const std::vector<SweepLine> lines = sweep_lines(logged_by([] { test_limits(0); }));
        ASSERT_EQ(lines.size(), c.lines);
        EXPECT_EQ(lines.front().a, c.first);
        EXPECT_EQ(lines.back().a, c.last);
    }
}

TEST_F(SetsTest, LimitPointReportsTheFatalSolutions)
{
    build(ac_head_table());                       // tilt -110..110
    const uint32_t cls = make_setup(0);
    EXPECT_EQ(test_limits_point(vec(0, 0, 1), cls), 0);
    EXPECT_EQ(test_limits_point(vec(1, 0, 0), cls), 0);
    EXPECT_EQ(test_limits_point(vec(0, 0, -1), cls), 0x3001);
}
