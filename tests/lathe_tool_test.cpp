// The lathe tool angle: the cutting direction from the holder style and the
// host's tool, the host data file's lathe tools, and the tilt solved from it,
// checked by rebuilding the tool vector from the angle.
#include "machine_support.h"
#include "run_support.h"

#include "engine/LatheTool/LatheTool.h"
#include "engine/kmv_coor.h"
#include "engine/kmv_ops.h"

#include <cmath>

namespace {

class LatheToolTest : public EngineTest {
protected:
    static constexpr int SLOT = 7;
    static constexpr int OP = 31;

    void SetUp() override
    {
        EngineTest::SetUp();
        host::Operation op;
        op.id = OP;
        op.toolpath_type = 202;
        host_.operations = {op};
    }

    // A block of operation OP whose tool change names SLOT, its holder style taken from the host.
    NciBlock block_for(const host::LatheToolData& tool)
    {
        host_.lathe_tools = {tool};
        NciBlock b;
        b.op_id = OP;
        b.tool_change.n[1] = SLOT;
        LatheTool::take_holder_style(b);
        return b;
    }
};

host::LatheToolData lathe(char style, uint32_t kind, bool vertical = false, bool reversed = false, int y_sense = 0)
{
    host::LatheToolData t;
    t.slot = 7;
    t.holder_style = static_cast<uint16_t>(style);
    t.kind = kind;
    t.vertical = vertical;
    t.reversed = reversed;
    t.y_sense = static_cast<int16_t>(y_sense);
    return t;
}

// Holder style x kind x flags: the direction each gives, by the style rules and then the signs.
TEST_F(LatheToolTest, DirectionByHolderStyle)
{
    struct Case {
        const char* name;
        host::LatheToolData tool;
        double x, y;
    };
    auto with = [](host::LatheToolData t, bool inverted, int flip1, int flip2) {
        t.inverted = inverted;
        t.flip1 = static_cast<int16_t>(flip1);
        t.flip2 = static_cast<int16_t>(flip2);
        return t;
    };
    const Case cases[] = {
        {"A kind 1: opposite", lathe('A', 1), -1, 0},
        {"A kind 2", lathe('A', 2), 1, 0},
        {"A kind 2 reversed", lathe('A', 2, false, true), -1, 0},
        {"C vertical, y sense 0", lathe('C', 1, true), 0, -1},
        {"C vertical, y sense 1", lathe('C', 1, true, false, 1), 0, 1},
        {"f", lathe('f', 3), 1, 0},
        {"F kind 2: opposite", lathe('F', 2), -1, 0},
        {"F kind 3 vertical y sense 1: opposite", lathe('F', 3, true, false, 1), 0, -1},
        {"F kind 1", lathe('F', 1), 1, 0},
        {"G kind 3", lathe('G', 3), -1, 0},
        {"K kind 2", lathe('K', 2), 1, 0},
        {"L kind 3 vertical", lathe('L', 3, true), 0, 1},
        {"I", lathe('I', 1), -1, 0},
        {"Q reversed", lathe('Q', 2, false, true), 1, 0},
        {"i vertical", lathe('i', 1, true), 0, 1},
        {"U kind 3", lathe('U', 3), -1, 0},
        {"U kind 1 horizontal", lathe('U', 1), 1, 0},
        {"U kind 1 vertical: opposite", lathe('U', 1, true), 0, 1},
        {"X horizontal: opposite", lathe('X', 2), -1, 0},
        {"X vertical", lathe('X', 2, true), 0, -1},
        {"unknown style kind 4 vertical: horizontal, opposite", lathe('Z', 4, true), -1, 0},
        {"unknown style kind 4 reversed", lathe('Z', 4, true, true), 1, 0},
        {"unknown style kind 1 keeps (1,0)", lathe('Z', 1, true, true), 1, 0},
        {"unknown style kind 1 vertical inverted", with(lathe('Z', 1, true), true, 0, 0), -1, 0},
        {"C inverted", with(lathe('C', 1), true, 0, 0), -1, 0},
        {"C inverted flip1", with(lathe('C', 1), true, 1, 0), 1, 0},
        {"C inverted flip1 flip2", with(lathe('C', 1), true, 1, 1), -1, 0},
        {"C flip2", with(lathe('C', 1), false, 0, 1), -1, 0},
        {"C vertical flips without inversion", with(lathe('C', 1, true), false, 1, 1), 0, -1},
        {"C vertical inverted", with(lathe('C', 1, true), true, 1, 0), 0, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        NciBlock b = block_for(k.tool);
        LatheTool::LatheToolAngle t;
        ASSERT_TRUE(t.SetFromToolchange(b));
        EXPECT_EQ(t.direction[0], k.x);
        EXPECT_EQ(t.direction[1], k.y);
        EXPECT_EQ(t.inverted, k.tool.inverted ? 1 : 0);
    }
}

// A 3-D lathe tool cuts along x whatever its holder style; only its inversion is taken.
TEST_F(LatheToolTest, ThreeDToolKeepsDirection)
{
    host::LatheToolData t = lathe('I', 50, true, true, 1);
    t.inverted = false;
    t.is_3d = true;
    t.inverted_3d = true;
    NciBlock b = block_for(t);
    LatheTool::LatheToolAngle a;
    ASSERT_TRUE(a.SetFromToolchange(b));
    EXPECT_EQ(a.direction[0], 1);
    EXPECT_EQ(a.direction[1], 0);
    EXPECT_EQ(a.inverted, 1);
}

// Each missing piece returns 0.0 with its log line and leaves the previous angles alone.
TEST_F(LatheToolTest, FailuresReturnZero)
{
    build(tilt_only());
    struct Case {
        const char* name;
        int op_id;
        bool tool_in_slot;
        uint32_t kind;
        const char* log;
    } cases[] = {
        {"no operation", 99, true, 1, "Couldn't retrieve operation from op_idn 99"},
        {"no lathe tool in the slot", OP, false, 1, "Couldn't retrieve TlToolLathe from slot 7"},
        {"not a 3-D lathe tool", OP, true, 55, "Couldn't retrieve 3D lathe tool from slot 7"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        host::Operation& op = host_.operations[0];
        op.lathe_real = 30;
        NciBlock b = block_for(lathe('C', k.kind));
        b.op_id = k.op_id;
        if (!k.tool_in_slot)
            host_.lathe_tools.clear();
        g.prev_angle = AxisAngles{10, 20, 30, 0, 0};
        EXPECT_EQ(lathe_tool_angle(b, 0), 0.0);
        EXPECT_EQ(g.prev_angle.tilt, 10);
        EXPECT_EQ(g.prev_angle.rotate, 20);
        EXPECT_EQ(g.prev_angle.third, 30);
        EXPECT_NE(log_text().find(k.log), std::string::npos) << log_text();
    }
}

// A machine whose one rotary axis turns the tool in the XY plane: the tilt turns
// (1,0,0) about Z.
Machine turret()
{
    Machine m{"turret", {}, {}, {1, 0, 0}, {0, 1, 0}};
    m.tilt = {true, true, {0, 0, 1}, {}};
    return m;
}

// The returned tilt, put back through the machine, gives the cutting direction
// turned by the operation's angle (and taken through the plane matrix).
TEST_F(LatheToolTest, TiltRebuildsCuttingDirection)
{
    build(turret());
    const double s30 = 0.5, c30 = std::sqrt(3.0) / 2;
    struct Case {
        const char* name;
        host::LatheToolData tool;
        double angle;
        bool turned_plane;   // plane matrix turned 90 degrees about Z
        Vec3 expected;
    } cases[] = {
        {"angle 0", lathe('C', 1), 0, false, {1, 0, 0}},
        {"angle 90", lathe('C', 1), 90, false, {0, 1, 0}},
        {"vertical at 30", lathe('C', 1, true), 30, false, {s30, -c30, 0}},
        {"opposite at -30", lathe('I', 1), -30, false, {-c30, s30, 0}},
        {"plane turned", lathe('C', 1), 0, true, {0, -1, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        host_.operations[0].lathe_real = k.angle;
        NciBlock b = block_for(k.tool);
        if (k.turned_plane)
            b.plane_matrix = Mat3{{0, 1, 0, -1, 0, 0, 0, 0, 1}};
        g.prev_angle = AxisAngles{10, 20, 30, 0, 0};
        const double tilt = lathe_tool_angle(b, 0);
        Vec3 v;
        tool_vector_from_angles(v, tilt, 0, 0);
        EXPECT_NEAR(v.x, k.expected.x, 1e-6) << tilt;
        EXPECT_NEAR(v.y, k.expected.y, 1e-6) << tilt;
        EXPECT_NEAR(v.z, k.expected.z, 1e-6) << tilt;
        // Later moves weigh against a zero start, not against what came before.
        EXPECT_EQ(g.prev_angle.tilt, 0);
        EXPECT_EQ(g.prev_angle.rotate, 0);
        EXPECT_EQ(g.prev_angle.third, 0);
    }
}

// The operation lookup takes the tool's angle on a lathe machine when the
// operation names one, and the operation's own angle otherwise.
TEST_F(LatheToolTest, OperationLookupTakesToolAngle)
{
    build(turret());
    host_.settings.machine_type = host::MACHINE_LATHE;
    host::Operation& op = host_.operations[0];
    op.lathe_real = 30;
    op.lathe_angle_count = 1;
    NciBlock b = block_for(lathe('C', 1, true));   // (0,-1) turned by 30 degrees
    b.flag_word = 1;
    get_ops(OP, b, 0);
    Vec3 v;
    tool_vector_from_angles(v, b.tool_angle, 0, 0);
    EXPECT_NEAR(v.x, 0.5, 1e-6);
    EXPECT_NEAR(v.y, -std::sqrt(3.0) / 2, 1e-6);

    op.lathe_angle_count = 0;
    get_ops(OP, b, 0);
    EXPECT_EQ(b.tool_angle, 30);
}

// Lathe tools in the host data file.
TEST_F(LatheToolTest, HostDataFileLatheTools)
{
    write_file("host.txt", "lathe_tool = 3 style=F kind=2 vertical=1 ysense=1 flip1=1 inverted=1\n"
                           "lathe_tool = 4 style=66 kind=50 3d=1 3d_inverted=1\n");
    host::DefaultHost h;
    ASSERT_EQ(h.load_file(path("host.txt")), L"");
    host::LatheToolData t;
    ASSERT_TRUE(h.lathe_tool(3, t));
    EXPECT_EQ(t.holder_style, 'F');
    EXPECT_EQ(t.kind, 2u);
    EXPECT_EQ(t.vertical, 1);
    EXPECT_EQ(t.y_sense, 1);
    EXPECT_EQ(t.flip1, 1);
    EXPECT_TRUE(t.inverted);
    EXPECT_FALSE(h.is_3d_lathe_tool(3));
    ASSERT_TRUE(h.lathe_tool(4, t));
    EXPECT_EQ(t.holder_style, 'B');
    EXPECT_TRUE(h.is_3d_lathe_tool(4));
    EXPECT_TRUE(h.is_3d_lathe_tool_inverted(4));
    EXPECT_FALSE(h.lathe_tool(5, t));

    for (const char* bad : {"lathe_tool = x", "lathe_tool = 3 style=", "lathe_tool = 3 vertical=2",
                            "lathe_tool = 3 colour=1", "lathe_tool = 3 kind"}) {
        write_file("bad.txt", std::string(bad) + "\n");
        host::DefaultHost b;
        EXPECT_NE(b.load_file(path("bad.txt")), L"") << bad;
    }
}

// A lathe operation in the run: its OUTANGLE record carries the tool's angle.
class LatheToolRunTest : public RunFixture {};

TEST_F(LatheToolRunTest, RunWritesToolAngle)
{
    build(turret());
    host_.settings.machine_type = host::MACHINE_LATHE;
    host::Operation op;
    op.id = 31;
    op.toolpath_type = 202;
    op.lathe_real = 30;
    op.lathe_angle_count = 1;
    host_.operations = {op};
    host_.lathe_tools = {lathe('C', 1, true)};   // slot 7: (0,-1), turned by 30 degrees
    g.outangle = 30300;
    const std::string nci = "1011\n0 0 0 0 0 0 0 0 0 0\n"
                            "1012\n0 0 0 0 0 0 0 0 0 0\n"
                            "1013\n0 10 0 0 9 0 0 0 1 TOP\n"
                            "1014\n1 0 0 0 1 0 0 0 1\n"
                            "1016\n31 1 202 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
                            "1017\n1 0 0 0 1 0 0 0 1\n"
                            "1001\n5 7 5 5 0 0 0 0 0 0 10 20 50 0 0 0 0 0\n"
                            "0\n0 10 20 50 -2 0\n"
                            "999\n1 0 31\n1003\n0 0\n";
    std::string out;
    convert(nci, out);
    const auto records = data_of(records_of(out), 30300);
    ASSERT_EQ(records.size(), 1u) << out;
    const double tilt = numbers_of(records[0])[0];
    Vec3 v;
    tool_vector_from_angles(v, tilt, 0, 0);
    EXPECT_NEAR(v.x, 0.5, 1e-6) << out;
    EXPECT_NEAR(v.y, -std::sqrt(3.0) / 2, 1e-6) << out;
}

} // namespace
