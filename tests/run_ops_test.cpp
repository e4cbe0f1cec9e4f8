// The operation side of the toolpath run: path words, the operation start and
// end, the operation table's numbers and thread runs, and the information records.
#include "machine_support.h"
#include "run_support.h"

#include "engine/kmv_coor.h"
#include "engine/kmv_prm_misc.h"

#include <cmath>
#include <regex>

namespace {

const char* const IDENTITY = "1 0 0 0 1 0 0 0 1";

// One operation: a 999 start record, its header, a tool change with the given
// rotary-axis type, and two moves on its plane.
std::string operation(int id, int toolpath_type, int axis_type = 0, const std::string& plane = IDENTITY,
                      int tool = 5, const std::string& extra_header = "", const std::string& after_tool_change = "")
{
    const std::string n = std::to_string(id);
    return "999\n1 0 " + n + "\n1011\n0 0 0 0 0 0 0 0 0 0\n1012\n0 0 0 0 0 0 0 0 0 0\n1013\n0 10 0 0 9 0 0 0 1 OP" +
           n + "\n1014\n" + plane + "\n1016\n" + n + " 1 " + std::to_string(toolpath_type) +
           " 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n" + extra_header + "1001\n" + std::to_string(tool) +
           " 5 5 5 0 0 0 0 0 0 10 20 50 0 0 0 " + std::to_string(axis_type) + " 0\n" + after_tool_change +
           "0\n0 10 20 50 -2 0\n1\n0 10 20 -1.5 250 0\n";
}

const std::string file_start = "1050\n21 0 2024 1 2 3 4 5 part.nci\n";
const std::string file_end = "1003\n0 0\n";

class RunOpsTest : public RunFixture {
protected:
    // A table-table machine: tilt A about X, rotate C about Z, both on the table.
    SetupRecord& ac_tables()
    {
        Machine m{"A/C table-table", {}, {}, {0, 0, 1}, {1, 0, 0}};
        m.tilt = {true, false, {1, 0, 0}, {}, -120, 120};
        m.rotate = {true, false, {0, 0, 1}, {}};
        return build(m);
    }

    // Both the table entry and the working setup.
    void set_both(void (*f)(SetupRecord&))
    {
        f(setups[0]);
        f(current_setup);
    }

    int message_boxes(const std::wstring& part) const
    {
        int n = 0;
        for (const auto& call : host_.calls)
            n += call.name == "message_box" && call.text.find(part) != std::wstring::npos;
        return n;
    }
};


// ---------------------------------------------------------------------------
// Path word
// ---------------------------------------------------------------------------

// Axis substitution: no wrap axis gives no path word; a table rotate axis along
// the substituted axis needs no split moves unless the part sits off that axis.
TEST_F(RunOpsTest, SubstitutionPathWords)
{
    const Mat3 front = rows({1, 0, 0}, {0, 0, 1}, {0, -1, 0});   // its Y row is the machine Z
    struct Case {
        const char* what;
        int type, wrap, rotate_head;
        Mat3 plane;
        Vec3 file_offset;
        int lathe_output;
        int path, wrap_after, class_word;
    } cases[] = {
        {"no wrap axis", 1, 0, 0, identity_matrix, {}, 0, 0, 0, 0},
        {"table along the axis", 1, 1, 0, front, {}, 0, PATH_AXISUB, 2, 0},
        {"part off the table axis", 1, 1, 0, front, {0, 0, 0.01}, 0, PATH_AXISUB | PATH_SPLTON, 2, 0},
        {"offset within tolerance", -1, 1, 0, front, {0.00005, 0, 0}, 0, PATH_AXISUB, 2, 0},
        {"rotate head", 1, 1, 1, front, {}, 0, PATH_AXISUB | PATH_SPLTON, 2, 0},
        {"axis not along the table", 1, 1, 0, identity_matrix, {}, 0, PATH_AXISUB | PATH_SPLTON, 1, 0},
        {"type 2 about X, lathe output", 2, 3, 0, identity_matrix, {}, 1, PATH_AXISUB | PATH_SPLTON, 3, 0x240},
        {"type -2 without lathe output", -2, 3, 0, identity_matrix, {}, 0, PATH_AXISUB | PATH_SPLTON, 3, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ac_tables();
        setups[0].axissubst = k.wrap;
        setups[0].head[1] = k.rotate_head;
        g.file_tool_offset = k.file_offset;
        g.lathe_output = k.lathe_output;
        NciBlock b;
        b.plane_matrix = k.plane;
        b.tool_change.axis_type = static_cast<int16_t>(k.type);
        int flag = -1;
        bool polar = true;
        Vec3 frame[3];
        EXPECT_EQ(operation_path_word(b, flag, polar, frame), k.path);
        EXPECT_EQ(setups[0].axissubst, k.wrap_after);
        EXPECT_EQ(b.flag_word, k.class_word);
        EXPECT_EQ(flag, 0);
        EXPECT_FALSE(polar);
    }
}

// A table rotate axis about X with an identity plane and type 2: its X row is the axis.
TEST_F(RunOpsTest, SubstitutionAboutTheTableAxisOfTypeTwo)
{
    Machine m{"A table", {}, {}, {0, 0, 1}, {1, 0, 0}};
    m.rotate = {true, false, {1, 0, 0}, {}};
    build(m);
    setups[0].axissubst = 1;
    NciBlock b;
    b.tool_change.axis_type = 2;
    int flag = 0;
    bool polar = false;
    Vec3 frame[3];
    EXPECT_EQ(operation_path_word(b, flag, polar, frame), PATH_AXISUB);
    EXPECT_EQ(setups[0].axissubst, 1);
}

// Lathe types carry no path word; their drill-output mode says how they go out.
TEST_F(RunOpsTest, LatheTypesSetTheDrillOutputMode)
{
    struct Case {
        int type, outrough, outgroove, mode;
    } cases[] = {
        {60, 0, 0, 1}, {73, 0, 0, 1}, {201, 0, 0, 5}, {202, 0, 0, 1}, {202, 30100, 0, 3},
        {207, 30100, 0, 3}, {208, 30100, 0, 1}, {208, 0, 30200, 9}, {236, 30100, 30200, 1},
    };
    ac_tables();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.type);
        g.outrough = k.outrough;
        g.outgroove = k.outgroove;
        NciBlock b;
        b.rec1016.toolpath_type = static_cast<int16_t>(k.type);
        b.tool_change.axis_type = 11;   // ignored for lathe types
        int flag = 0;
        bool polar = false;
        Vec3 frame[3];
        EXPECT_EQ(operation_path_word(b, flag, polar, frame), 0);
        EXPECT_EQ(b.flag_word & 0xF, k.mode);
        EXPECT_EQ(b.lathe, 1);
    }
}

// The POLAR setting against the rotary-axis type: the C axis is kept, removed,
// or the operation turns polar on a C table with the tool along it.
TEST_F(RunOpsTest, CAxisDecisionsByPolarSetting)
{
    struct Case {
        int type, setting, path;
        const char* logged;
    } cases[] = {
        {11, 0, PATH_CAXIS | PATH_POLAR, nullptr},
        {21, 1, 0, "PATH_CAXIS removed due to POLAR10 setting"},
        {11, 2, 0, "PATH_CAXIS removed due to POLAR20 setting"},
        {22, 1, 0, "PATH_CAXIS removed due to POLAR10 setting"},
        {21, 2, PATH_CAXIS | PATH_POLAR, nullptr},
        {12, 1, PATH_CAXIS | PATH_POLAR, nullptr},
        {13, 7, PATH_CAXIS | PATH_POLAR, nullptr},
        {0, 7, PATH_POLAR, nullptr},
        {0, 0, 0, nullptr},
        {0, 1, 0, nullptr},
        {5, 7, 0, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.type) + " with POLAR " + std::to_string(k.setting));
        ac_tables();
        setups[0].polar = 1;
        setups[0].polar_dir = Vec3{1, 0, 0};
        g.polar_kind = k.setting;
        NciBlock b;
        b.tool_change.axis_type = static_cast<int16_t>(k.type);
        int flag = 0;
        bool polar = false;
        Vec3 frame[3];
        EXPECT_EQ(operation_path_word(b, flag, polar, frame), k.path);
        EXPECT_EQ(polar, (k.path & PATH_POLAR) != 0);
        if (k.logged) {
            EXPECT_NE(log_text().find(k.logged), std::string::npos);
        }
    }
}

// Tool axis across the C axis: CROSS; along it: POLAR with an orthonormal frame
// whose Z is the tool axis and whose Y leans toward the polar direction;
// inclined: the plane flag; and the conditions that keep POLAR off.
TEST_F(RunOpsTest, CrossOrPolarByTheToolAxis)
{
    const Mat3 side = rows({0, 1, 0}, {0, 0, 1}, {1, 0, 0});
    const double c30 = std::cos(30 * DEG_TO_RAD), s30 = std::sin(30 * DEG_TO_RAD);
    const Mat3 tilted = rows({1, 0, 0}, {0, c30, s30}, {0, -s30, c30});
    const Mat3 bottom = rows({1, 0, 0}, {0, -1, 0}, {0, 0, -1});
    struct Case {
        const char* what;
        Mat3 plane;
        int comp, polar_int, rotate_head;
        uint32_t mode;
        Vec3 polar_dir;
        int path, flag;
    } cases[] = {
        {"tool axis across C", side, 0, 0, 0, 0, {1, 2, 0.5}, PATH_CAXIS | PATH_CROSS, 0},
        {"tool axis along C", identity_matrix, 0, 0, 0, 0, {1, 2, 0.5}, PATH_CAXIS | PATH_POLAR, 0},
        {"tool axis against C", bottom, 0, 0, 0, 0, {1, 2, 0.5}, PATH_CAXIS | PATH_POLAR, 0},
        {"inclined", tilted, 0, 0, 0, 0, {1, 0, 0}, PATH_CAXIS, 1},
        {"negative polar kind", identity_matrix, 0, -1, 0, 0, {1, 0, 0}, PATH_CAXIS, 1},
        {"compensated", identity_matrix, 41, 0, 0, 0, {1, 0, 0}, PATH_CAXIS, 0},
        {"compensated, polar kind 10", identity_matrix, 42, 10, 0, 0, {1, 0, 0}, PATH_CAXIS | PATH_POLAR, 0},
        {"polar direction along the tool", identity_matrix, 0, 0, 0, 0, {0, 0, 2}, PATH_CAXIS, -1},
        {"rotate head", identity_matrix, 0, 0, 1, 0, {1, 0, 0}, PATH_CAXIS, 0},
        {"NEVERCALC without polar kind", identity_matrix, 0, 0, 0, MODE_NOCALC, {1, 0, 0}, PATH_CAXIS, 0},
        {"NEVERCALC with polar kind", identity_matrix, 0, 3, 0, MODE_NOCALC, {1, 0, 0}, PATH_CAXIS | PATH_POLAR, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ac_tables();
        SetupRecord& s = setups[0];
        s.polar = 1;
        s.polar_int = k.polar_int;
        s.polar_dir = k.polar_dir;
        s.head[1] = k.rotate_head;
        s.mode = k.mode;
        NciBlock b;
        b.plane_matrix = k.plane;
        b.rec1013.comp = static_cast<int16_t>(k.comp);
        b.tool_change.axis_type = 11;
        int flag = 0;
        bool polar = false;
        Vec3 f[3];
        EXPECT_EQ(operation_path_word(b, flag, polar, f), k.path);
        if (k.flag < 0) {   // logged, and no plane flag either
            EXPECT_NE(log_text().find("along the tool axis: no polar interpolation"), std::string::npos);
        }
        EXPECT_EQ(flag, std::max(k.flag, 0));
        ASSERT_EQ(polar, (k.path & PATH_POLAR) != 0);
        if (!polar)
            continue;
        const Vec3 tool{k.plane[6], k.plane[7], k.plane[8]};
        const Mat3 m = rows(f[0], f[1], f[2]);
        EXPECT_NEAR(matrix_det(m), 1, 1e-12);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(dot3(f[i], f[j]), i == j ? 1 : 0, 1e-12);
        EXPECT_NEAR(dot3(f[2], tool), 1, 1e-12);
        EXPECT_NEAR(dot3(f[0], k.polar_dir), 0, 1e-12);
        // Y points along the polar direction's part across the tool axis.
        const Vec3 p = k.polar_dir;
        const double along = dot3(p, tool);
        const Vec3 across{p.x - along * tool.x, p.y - along * tool.y, p.z - along * tool.z};
        EXPECT_NEAR(dot3(f[1], unit(across)), 1, 1e-12);
    }
}

// ---------------------------------------------------------------------------
// Mode rules and MISC-driven setup values
// ---------------------------------------------------------------------------

TEST_F(RunOpsTest, ModeRulesInTheirOrder)
{
    struct Case {
        const char* what;
        int path, tool_type;
        uint8_t nonevercalc;
        uint32_t mode, after;
    } cases[] = {
        // the C-axis rule removes NOCALC before the NOCALC rule could add NOCALCUL
        {"C axis", PATH_CAXIS, 1, 0, MODE_NOCALC | MODE_MAP, 0},
        {"C axis with cross", PATH_CAXIS | PATH_CROSS, 1, 0, MODE_NOCALC | MODE_MAP,
         MODE_NOCALC | MODE_MAP | MODE_NOCALCUL},
        {"polar, NONEVERCALC", PATH_CAXIS | PATH_POLAR, 1, 1, MODE_NOCALC | MODE_MAP, 0},
        {"polar", PATH_POLAR, 1, 0, MODE_NOCALC, MODE_NOCALC | MODE_NOCALCUL},
        {"ball only, not a ball", 0, 1, 0, MODE_ONLYBALL | MODE_NOCALCUL | MODE_HALFCALCUL | MODE_NOCALC,
         MODE_ONLYBALL | MODE_NOCALC},
        {"ball only, a ball", 0, 11, 0, MODE_ONLYBALL | MODE_NOCALC, MODE_ONLYBALL | MODE_NOCALC | MODE_NOCALCUL},
        {"ball only, a ball, half", 0, 11, 0, MODE_ONLYBALL | MODE_HALFCALC | MODE_HALFCALCUL,
         MODE_ONLYBALL | MODE_HALFCALC | MODE_HALFCALCUL},
        {"half", 0, 1, 0, MODE_HALFCALC, MODE_HALFCALC | MODE_HALFCALCUL},
        {"nothing", PATH_5AXIS, 1, 0, MODE_REPOS, MODE_REPOS},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        current_setup.polar_nonevercalc = k.nonevercalc;
        uint32_t mode = k.mode;
        const bool changed = apply_mode_rules(k.path, k.tool_type, mode);
        EXPECT_EQ(changed, mode != k.mode);
        EXPECT_EQ(mode, k.after);
    }
    const std::string log = log_text();
    for (const char* line : {"Modify current_setup mode", "MODE_NOCALC removed due to POLAR cut_type 4",
                             "MODE_MAP removed due to POLAR NONEVERCALC", "MODE_NOCALCUL removed",
                             "MODE_HALFCALCUL added"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

// A misc value pins an axis in the table entry and the working setup, with the
// axis's own soft and fatal margins; axis points take their misc reals.
TEST_F(RunOpsTest, MiscValuesPinAxesAndMovePoints)
{
    ac_tables();
    set_both([](SetupRecord& s) {
        s.limit_misc[1] = 13;   // LIMITMR 3: misc real 3
        s.limit_misc[0] = 2;    // LIMITMI 2: misc integer 2
        s.soft[1] = 2;
        s.fatal[1] = 5;
        s.soft[0] = s.fatal[0] = 0;
        s.point_mr[1][0] = 1;
        s.point_mr[1][2] = 4;
        s.point[1] = Vec3{7, 8, 9};
        s.drill5axismax_mi[2] = 10;
    });
    NciBlock b;
    b.misc_real[0] = 11;
    b.misc_real[2] = 45;
    b.misc_real[3] = -3;
    b.misc_int[1] = -20;
    b.misc_int[9] = 6;
    apply_misc_setup_values(b);
    for (const SetupRecord* s : {&setups[0], &current_setup}) {
        EXPECT_EQ(s->limit_min[1], 45);
        EXPECT_EQ(s->limit_max[1], 45);
        EXPECT_NEAR(s->work_min[1], 45 - 1e-6, 1e-12);
        EXPECT_NEAR(s->work_max[1], 45 + 1e-6, 1e-12);
        EXPECT_NEAR(s->soft_min[1], 45 - 2 - 2e-6, 1e-12);
        EXPECT_NEAR(s->soft_max[1], 45 + 2 + 2e-6, 1e-12);
        EXPECT_NEAR(s->fatal_min[1], 45 - 5 - 2e-6, 1e-12);
        EXPECT_NEAR(s->fatal_max[1], 45 + 5 + 2e-6, 1e-12);
        EXPECT_EQ(s->limit_min[0], -20);
        EXPECT_NEAR(s->fatal_max[0], -20 + 2e-6, 1e-12);
    }
    // points and drill thresholds are the working setup's only
    EXPECT_EQ(current_setup.point[1].x, 11);
    EXPECT_EQ(current_setup.point[1].y, 8);
    EXPECT_EQ(current_setup.point[1].z, -3);
    EXPECT_EQ(setups[0].point[1].x, 7);
    EXPECT_EQ(current_setup.drill5axismax[2], 6);
    const std::string log = log_text();
    EXPECT_NE(log.find("LimitMR/MI [1] ir=13 angle=45"), std::string::npos) << log;
    EXPECT_NE(log.find("LimitMR/MI [0] ir=2 angle=-20"), std::string::npos);
    EXPECT_NE(log.find(" ROTATE  POINT = (11,8,-3)"), std::string::npos);
}

// The pinned rotate axis holds the operation at its misc value: a plane that
// needs another rotate angle is outside the axis's limits.
TEST_F(RunOpsTest, PinnedAxisLimitsTheOperation)
{
    ac_tables();
    set_both([](SetupRecord& s) { s.limit_misc[1] = 11; });   // LIMITMR 1
    g.ignore = 0;
    const double c30 = std::cos(30 * DEG_TO_RAD), s30 = std::sin(30 * DEG_TO_RAD);
    char plane[120];
    std::snprintf(plane, sizeof plane, "1 0 0 0 %.12g %.12g 0 %.12g %.12g", c30, s30, -s30, c30);
    auto with_misc = [&](const char* reals) {
        std::string op = operation(17, 3, 0, plane);
        op.replace(op.find("1011\n0 0 0 0 0 0 0 0 0 0"), 24, std::string("1011\n") + reals);
        return file_start + op + file_end;
    };
    std::string out;
    EXPECT_EQ(convert(with_misc("0 0 0 0 0 0 0 0 0 0"), out), 0) << out;
    EXPECT_EQ(convert(with_misc("90 0 0 0 0 0 0 0 0 0"), out), RESULT_LIMIT);
}

// ---------------------------------------------------------------------------
// Operation table
// ---------------------------------------------------------------------------

TEST_F(RunOpsTest, IdentityNumbersMarkRepeatedPlanesAndTools)
{
    const Mat3 tilted = rows({1, 0, 0}, {0, 0.6, 0.8}, {0, -0.8, 0.6});
    struct Op {
        Mat3 plane;
        Vec3 origin, start;
        int tool;
    } ops[] = {
        {identity_matrix, {}, {0, 0, 0}, 0},
        {identity_matrix, {}, {10, 20, 50}, 5},
        {tilted, {1, 2, 3}, {10, 20, 50.0005}, 5},
        {identity_matrix, {}, {10, 20, 51}, 6},
        {tilted, {1, 2, 3 + 1e-7}, {0, 0, 0}, 6},
    };
    OperationTable table;
    for (int i = 0; i < 5; ++i) {
        OperationTableEntry& e = table[i];
        e.plane = ops[i].plane;
        e.origin = ops[i].origin;
        e.vectors[0] = ops[i].start;
        e.tool = ops[i].tool;
    }
    number_operations(table);
    const int expected[5][5] = {
        {1, 1, 1, 1, 1}, {-1, -1, 2, -1, 2}, {2, 2, -2, -1, -2}, {-1, -1, 3, -1, 3}, {-2, -2, -1, -1, -3},
    };
    for (int i = 0; i < 5; ++i)
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(table[i].numbers[k], expected[i][k]) << "entry " << i << " number " << k;
}

TEST_F(RunOpsTest, ThreadRunsJoinWhereOneEndsAndTheNextStarts)
{
    auto pass = [](double z0, double z1, double x0 = 0) {
        ThreadPass t;
        t.r[0] = x0;
        t.r[2] = z0;
        t.r[5] = z1;
        return t;
    };
    OperationTable table;
    table[1].thread = 7;
    table[1].threads = {pass(0, -10)};
    table[2].thread = 7;
    table[2].threads = {pass(-10, -20)};
    table[3].thread = 7;
    table[3].threads = {pass(-20.0005, -30)};
    table[4].thread = 7;
    table[4].threads = {pass(-30, -40, 5)};   // starts elsewhere
    table[5].thread = 8;
    table[5].threads = {pass(-40, -50, 5)};   // another thread
    table[6].thread = 8;                       // no thread records: nothing to join to
    count_thread_joins(table);
    const int joins[] = {0, 2, 1, 0, 0, 0, 0};
    for (int i = 1; i <= 6; ++i)
        EXPECT_EQ(table[i].thread_join, joins[i]) << i;
}

// ---------------------------------------------------------------------------
// Operations through the run
// ---------------------------------------------------------------------------

// Operation starts by 900 records: each operation takes its own entry (the one
// after its start record), and NEXTINFO follows the start record with the
// operation's numbers and whether its plane or origin changed.
TEST_F(RunOpsTest, StartRecordsTakeTheOperationsOwnEntry)
{
    ac_tables();
    g.outmodes = 30100;
    g.nextinfo = 30200;
    const std::string tilted = "1 0 0 0 0.6 0.8 0 -0.8 0.6";
    const std::string nci = file_start + "900\n1\n" + operation(1, 3, 0, IDENTITY, 5) + "900\n2\n" +
                            operation(2, 3, 12, IDENTITY, 5) + "900\n3\n" + operation(3, 3, 0, tilted, 5) +
                            "900\n4\n" + operation(4, 3, 0, IDENTITY, 6) + file_end;
    std::string out;
    EXPECT_EQ(convert(nci, out), 0) << out;
    const auto recs = records_of(out);
    // the milling OUTMODES record of each operation's header: a C-axis path says 1
    std::vector<std::string> modes;
    for (const std::string& d : data_of(recs, 30100))
        if (d != "9 1 0 0")
            modes.push_back(d);
    EXPECT_EQ(modes, (std::vector<std::string>{"0 0 1 0", "0 1 0 0", "0 0 1 0", "0 0 1 0"})) << out;
    EXPECT_EQ(data_of(recs, 30100).size(), 8u);   // and "9 1 0 0" after every start record
    std::vector<std::string> next;
    for (const std::string& d : data_of(recs, 30200))
        if (numbers_of(d).size() == 6)
            next.push_back(d);
    // entry 0 is the stretch before the first start (identity plane, tool 0)
    EXPECT_EQ(next, (std::vector<std::string>{"-1 -1 2 -1 0 2", "-1 -1 -2 -1 0 -2", "2 -1 -2 -1 1 -2",
                                              "-1 -1 -2 -1 1 3"}))
        << out;
}

// Without start records each tool change starts an operation: the path words
// reach the same operations.
TEST_F(RunOpsTest, WithoutStartRecordsTheToolChangeStartsTheOperation)
{
    ac_tables();
    g.outmodes = 30100;
    const std::string nci = file_start + operation(1, 3, 0) + operation(2, 3, 12) + operation(3, 3, 0) + file_end;
    std::string out;
    EXPECT_EQ(convert(nci, out), 0) << out;
    EXPECT_EQ(data_of(records_of(out), 30100), (std::vector<std::string>{"0 0 1 0", "0 1 0 0", "0 0 1 0"})) << out;
}

// A 999 of kind 4 writes no totals and does not become the previous operation.
TEST_F(RunOpsTest, KindFourWritesNoTotals)
{
    ac_tables();
    g.minmaxcoords = 30300;
    g.distancetime = 30400;
    std::string second = operation(19, 3);
    const std::string nci = file_start + operation(17, 3) + "999\n4 0 18\n" + second + file_end;
    std::string out;
    EXPECT_EQ(convert(nci, out), 0);
    const auto recs = records_of(out);
    std::vector<std::string> order;
    for (const Record& r : recs) {
        if (r.code != 999 && r.code != 30300 && r.code != 30399 && r.code != 1003)
            continue;
        std::string item = std::to_string(r.code);
        if (r.code == 30399)   // with its operation number
            item.append(1, ' ').append(r.data, 0, 2);
        order.push_back(item);
    }
    // the kind-4 record writes nothing; the next operation's 999 writes operation 17's totals
    EXPECT_EQ(order, (std::vector<std::string>{"999", "999", "30300", "30399 17", "999", "30300", "30399 19", "1003"}))
        << out;
    // the extents of the part points: the operation's two moves
    const auto box = numbers_of(data_of(recs, 30300)[0]);
    ASSERT_EQ(box.size(), 6u);
    EXPECT_NEAR(box[2], -1.5, 1e-9);
    EXPECT_NEAR(box[5], 50, 1e-9);
}

// The angle box starts empty at the start of the run and at each tool change,
// so an operation's MINMAXANGLES record carries its own range only.
TEST_F(RunOpsTest, AngleExtentsStartAfreshAtEachToolChange)
{
    ac_tables();
    g.angles = 30001;
    g.minmaxangles = 30002;
    // a range left by an earlier run
    for (int i = 0; i < 3; ++i)
        g.min_angles[i] = g.max_angles[i] = 45;
    const std::string tilted = "1 0 0 0 0.866025403784 0.5 0 -0.5 0.866025403784";
    std::string moveless = operation(2, 3, 0, IDENTITY);
    moveless.erase(moveless.find("0\n0 10 20 50 -2 0\n"));
    const std::string nci = file_start + operation(1, 3, 0, tilted) + moveless + file_end;
    std::string out;
    EXPECT_EQ(convert(nci, out), 0) << out;
    const auto recs = records_of(out);
    const auto angles = data_of(recs, 30001);
    const auto ranges = data_of(recs, 30002);
    ASSERT_EQ(ranges.size(), 1u) << out;
    ASSERT_EQ(angles.size(), 1u) << out;
    const auto a = numbers_of(angles[0]), r = numbers_of(ranges[0]);
    ASSERT_EQ(r.size(), 6u);
    EXPECT_NEAR(std::fabs(a[0]), 30, 1e-6);
    EXPECT_EQ(r, (std::vector<double>{a[0], a[0], a[1], a[1], 0, 0})) << ranges[0];
    // the operation without moves leaves the box as its tool change made it
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(g.min_angles[i], 1e38);
        EXPECT_LE(g.max_angles[i], -1e38);
    }
}

// The operation start sets the engine state from the operation's misc values.
TEST_F(RunOpsTest, OperationStartTakesItsMiscValues)
{
    ac_tables();
    g.axis_int_index_table[MISC_ONESIDE] = 1;        // ONESIDE MI2
    g.axis_index_table[MISC_PREFERTILT] = 0;         // PREFERTILT MR1
    g.axis_index_table[MISC_TOOLOFFSETZ] = 2;        // TOOLOFFSETZ -MR3 ADD 100
    g.axis_negate[2] = 1;
    g.axis_add[2] = 100;
    g.axis_add_on[2] = 1;
    std::string op = operation(17, 3);
    op.replace(op.find("1011\n0 0 0 0 0 0 0 0 0 0"), 24, "1011\n-1 0 12.5 0 0 0 0 0 0 0");
    op.replace(op.find("1012\n0 0 0 0 0 0 0 0 0 0"), 24, "1012\n0 -1 0 0 0 0 0 0 0 0");
    std::string out;
    EXPECT_EQ(convert(file_start + op + file_end, out), 0);
    EXPECT_EQ(g.force_solution, -1);
    EXPECT_EQ(g.tilt_preference, -1);
    EXPECT_EQ(g.tool_offset.z, 87.5);
    EXPECT_EQ(g.tool_vector_output, 1);
    EXPECT_EQ(g.side_check, 0);
}

// The holder length comes from the host's tool list (the tool the host's
// operation names); without host data it is 0 and the operation converts all
// the same.
TEST_F(RunOpsTest, HolderLengthFromTheHost)
{
    ac_tables();
    g.holderlength = 30600;
    std::string out;
    EXPECT_EQ(convert(file_start + operation(17, 3) + file_end, out), 0);
    EXPECT_EQ(data_of(records_of(out), 30600), (std::vector<std::string>{"0"}));

    host::Tool t;
    t.number = 5;
    t.has_holder = true;
    t.holder = {{40, 40, 10}, {40, 30, 22.5}};
    host_.tools = {t};
    host::Operation o;
    o.id = 17;
    o.toolpath_type = 3;
    o.tool_number = 5;
    host_.operations = {o};
    EXPECT_EQ(convert(file_start + operation(17, 3) + file_end, out), 0);
    EXPECT_EQ(data_of(records_of(out), 30600), (std::vector<std::string>{"32.5"}));
    EXPECT_GE(host_.count("list_manager"), 2);
}

// ---------------------------------------------------------------------------
// Aggregate heads
// ---------------------------------------------------------------------------

TEST_F(RunOpsTest, AggregateRefusals)
{
    const std::string aggregate = "1028\n1 0 0 0 1 0 0 1 0 0 0 0\n";
    struct Case {
        const char* what;
        std::string nci;
        std::wstring text;
    } cases[] = {
        {"axis substitution", file_start + operation(17, 3, 1, IDENTITY, 5, aggregate),
         L"Axis substitution not possible with aggregate head"},
        {"C axis", file_start + operation(17, 3, 12, IDENTITY, 5, aggregate), L"3 axis not possible with aggregate head"},
        {"work system mapped", file_start + operation(17, 3, 0, IDENTITY, 5, aggregate + "1029\n0 0 0 0 0 0 0 0 0 1 0\n"),
         L"Work System is configured to map NCI coordinates"},
        // message 2 has no text of its own: the run's message names the operation
        {"compensation in control",
         [] {
             std::string op = operation(17, 3, 0, IDENTITY, 5, "1028\n1 0 0 0 1 0 0 1 0 0 0 0\n");
             op.replace(op.find("1013\n0 10"), 9, "1013\n41 10");
             return file_start + op;
         }(),
         L"operation 17"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ac_tables();
        set_both([](SetupRecord& s) { s.aggr_on = 1; s.axissubst = 1; });
        host_.calls.clear();
        std::string out;
        EXPECT_EQ(convert(k.nci + file_end, out), -1);
        EXPECT_EQ(message_boxes(k.text), 1);
        EXPECT_EQ(out.find("1003"), std::string::npos);
    }
}

// An aggregate operation the head can machine: TOPREPOS and the side check.
// (A straight head names the direction from the tool back to the spindle,
// 0 0 -1 on a top plane; 0 0 1 would ask for a tilt of 180.)
TEST_F(RunOpsTest, AggregateOperationRepositionsFromTheTop)
{
    ac_tables();
    set_both([](SetupRecord& s) { s.aggr_on = 1; });
    std::string out;
    EXPECT_EQ(convert(file_start + operation(17, 3, 0, IDENTITY, 5, "1028\n1 0 0 0 1 0 0 -1 0 0 0 0\n") + file_end,
                      out),
              0);
    EXPECT_TRUE(current_setup.mode & MODE_TOPREPOS);
    EXPECT_EQ(g.side_check, 1);
    EXPECT_NE(log_text().find("MODE_TOPREPOS added due to TOOL_AT_ZERO_AGGR"), std::string::npos);
    EXPECT_EQ(setups[0].aggr_dir.z, -1);
}

// The tool offset of an aggregate station: station offset, body length along
// the negated head direction (z only for OFFSET), tool projection with TOOLLENGTH.
TEST_F(RunOpsTest, AggregateStationOffsets)
{
    struct Case {
        int aggr_on;
        Vec3 offset;
    } cases[] = {
        {2, {1 - 0, 2 - 30, 3 - 0}},       // OFFSET: every part
        {3, {1, 2 - 30, 0}},               // OFFSETXY: no z
        {12, {1, 2 - 30 - 4, 3}},          // OFFSET with TOOLLENGTH: the projection too
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.aggr_on);
        ac_tables();
        static int aggr;
        aggr = k.aggr_on;
        set_both([](SetupRecord& s) { s.aggr_on = aggr; });
        const std::string head = "1028\n1 0 0 0 1 0 1 0 0 0 0 0\n20008\n1 2 3 0 30 4 0 0 0\n";
        std::string out;
        convert(file_start + operation(17, 3, 0, IDENTITY, 5, head) + file_end, out);
        EXPECT_NEAR(g.tool_offset.x, k.offset.x, 1e-12);
        EXPECT_NEAR(g.tool_offset.y, k.offset.y, 1e-12);
        EXPECT_NEAR(g.tool_offset.z, k.offset.z, 1e-12);
    }
    EXPECT_NE(log_text().find(" + station_body_len("), std::string::npos);
}

// ---------------------------------------------------------------------------
// Information records
// ---------------------------------------------------------------------------

TEST_F(RunOpsTest, HighestNumberNamed)
{
    const struct {
        const wchar_t* line;
        int n;
    } cases[] = {{L"12", 12}, {L"7 3", 7}, {L"", 0}, {L"abc", 0}, {L"0", 0}, {L"16 99", 16}, {L"1017", 10}, {L"x5y", 5}};
    for (const auto& k : cases)
        EXPECT_EQ(highest_number_named(k.line), k.n) << platform::to_utf8(k.line);
}

// CalcVector groups become the tool vector of their angles, checked against the
// head's turns computed here: A about X, then the C table about Z.
TEST_F(RunOpsTest, CalcVectorRewrite)
{
    build(ac_head_table());
    const std::wstring in = L"CalcVector (30,45,0)= (90,0,0)= (1,2)= text (0,-90,0) (-20.5, 120 ,0) =";
    const std::wstring got = calc_vector_text(in);
    const std::string text = platform::to_utf8(got);
    ASSERT_EQ(text.rfind("CalcVector", 0), 0u) << text;
    const std::regex group(R"( \[([-0-9.e]+):([-0-9.e]+):([-0-9.e]+)\]=\(([-0-9.e]+),([-0-9.e]+),([-0-9.e]+)\))");
    std::vector<std::vector<double>> groups;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), group); it != std::sregex_iterator(); ++it) {
        std::vector<double> v;
        for (int i = 1; i <= 6; ++i)
            v.push_back(std::stod((*it)[i]));
        groups.push_back(v);
    }
    ASSERT_EQ(groups.size(), 3u) << text;   // the malformed and the unmarked groups are left out
    const double angles[3][2] = {{30, 45}, {90, 0}, {-20.5, 120}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(groups[i][0], angles[i][0]);
        EXPECT_EQ(groups[i][1], angles[i][1]);
        const Vec3 expected = turned(turned(Vec3{0, 0, 1}, Vec3{1, 0, 0}, angles[i][0]), Vec3{0, 0, 1}, angles[i][1]);
        EXPECT_NEAR(groups[i][3], expected.x, 1e-5) << text;
        EXPECT_NEAR(groups[i][4], expected.y, 1e-5);
        EXPECT_NEAR(groups[i][5], expected.z, 1e-5);
    }
    // a component below 1e-7 is written as 0
    EXPECT_NE(text.find("[90:0:0]=(0,-1,0)"), std::string::npos) << text;
    EXPECT_EQ(calc_vector_text(L"Other (1,2,3)="), L"Other (1,2,3)=");

    // through the run: rewritten between operations, passed on when not CalcVector
    std::string out;
    EXPECT_EQ(convert("1005\nCalcVector (90,0,0)=\n1005\nkept (90,0,0)=\n" + file_end, out), 0);
    EXPECT_EQ(out, "1005\r\nCalcVector [90:0:0]=(0,-1,0)\r\n1005\r\nkept (90,0,0)=\r\n1003\r\n0 0\r\n");
}

// REMOVE drops 1018 and 1019 of the lathe types 201-209, and 1040/1041.
TEST_F(RunOpsTest, RemoveRules)
{
    ac_tables();
    const std::string tail = "1018\n1 2 3 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1 2 3\n1040\nx\n1041\ny\n1019\n1 2 3 4 5 6\n";
    auto codes = [&](int type) {
        std::string op = operation(17, type);
        op += tail;
        std::string out;
        EXPECT_EQ(convert(file_start + op + file_end, out), 0);
        std::vector<int> found;
        for (const Record& r : records_of(out))
            if (r.code == 1018 || r.code == 1019 || r.code == 1040 || r.code == 1041)
                found.push_back(r.code);
        return found;
    };
    EXPECT_EQ(codes(205), (std::vector<int>{1018, 1040, 1041, 1019}));
    g.remove_1018 = 1;
    EXPECT_EQ(codes(205), (std::vector<int>{1040, 1041}));
    EXPECT_EQ(codes(209), (std::vector<int>{1040, 1041}));
    EXPECT_EQ(codes(210), (std::vector<int>{1018, 1040, 1041, 1019}));
    g.remove_1040 = 1;
    EXPECT_EQ(codes(210), (std::vector<int>{1018, 1019}));
}

// 1019 goes out on plane paths and is dropped where the moves are the
// simultaneous or polar ones the run writes itself (substitution, polar).
TEST_F(RunOpsTest, OperationEndRecordDroppedOnSubstitutionAndPolarPaths)
{
    const std::string front = "1 0 0 0 0 1 0 -1 0";   // its Y row is the machine Z
    struct Case {
        const char* what;
        int axis_type;
        const char* plane;
        int wrap, polar;
        bool kept;
    } cases[] = {
        {"plane path", 0, IDENTITY, 0, 0, true},
        {"axis substitution", 1, front.c_str(), 1, 0, false},
        {"polar", 11, IDENTITY, 0, 1, false},
        {"C axis, polar off", 11, IDENTITY, 0, 0, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ac_tables();
        setups[0].axissubst = k.wrap;
        setups[0].polar = k.polar;
        setups[0].polar_dir = Vec3{1, 0, 0};
        std::string op = operation(17, 3, k.axis_type, k.plane);
        op.erase(op.find("\n0\n0 10 20 50 -2 0\n") + 1);   // no moves: only the records around them
        op += "1019\n1 2 3 4 5 6\n";
        std::string out;
        EXPECT_EQ(convert(file_start + op + file_end, out), 0) << out;
        EXPECT_EQ(data_of(records_of(out), 1019).size(), k.kept ? 1u : 0u) << out;
    }
}

// A chosen COMBOMI value goes into its misc integer of every 1012 record; -1 leaves it.
TEST_F(RunOpsTest, ComboChoicesRewriteTheMiscIntegers)
{
    ac_tables();
    g.combomi[0].number = 3;
    g.combomi[0].value = 7;
    g.combomi[1].number = 5;
    g.combomi[1].value = -1;
    std::string op = operation(17, 3);
    op.replace(op.find("1012\n0 0 0 0 0 0 0 0 0 0"), 24, "1012\n1 2 3 4 5 6 7 8 9 10");
    std::string out;
    EXPECT_EQ(convert(file_start + "1012\n0 0 0 0 0 0 0 0 0 0\n" + op + file_end, out), 0);
    EXPECT_EQ(data_of(records_of(out), 1012),
              (std::vector<std::string>{"0 0 7 0 0 0 0 0 0 0", "1 2 7 4 5 6 7 8 9 10"}))
        << out;
}

// The MISC items tied to a misc integer take the record's own value; the chosen
// value goes into the record after them. Only -1 means no choice: a list with a
// negative factor chooses negative values.
TEST_F(RunOpsTest, ComboChoicesComeAfterTheMiscItemsAndMayBeNegative)
{
    ac_tables();
    g.axis_int_index_table[MISC_G9ANGLE] = 2;        // G9ANGLE MI3
    g.axis_int_index_table[MISC_PREFERTILT] = 3;     // PREFERTILT MI4
    g.combomi[0].number = 3;
    g.combomi[0].value = 7;
    g.combomi[1].number = 4;
    g.combomi[1].value = -2;
    std::string op = operation(17, 3);
    op.replace(op.find("1012\n0 0 0 0 0 0 0 0 0 0"), 24, "1012\n0 0 4 1 0 0 0 0 0 0");
    std::string out;
    EXPECT_EQ(convert(file_start + op + file_end, out), 0);
    EXPECT_EQ(g.g9angle, 4);
    EXPECT_EQ(g.prefertilt, 1);
    EXPECT_EQ(data_of(records_of(out), 1012), (std::vector<std::string>{"0 0 7 -2 0 0 0 0 0 0"})) << out;
}

// A 1017 line that stops early keeps the fields it does not hold.
TEST_F(RunOpsTest, ShortSecondPlaneMatrixKeepsItsOtherFields)
{
    ac_tables();
    const std::string op = operation(17, 3, 0, IDENTITY, 5, "1017\n1 0 0 0 1 0 0 0 1\n1017\n0 1 0\n");
    std::string out;
    EXPECT_EQ(convert(file_start + op + file_end, out), 0);
    EXPECT_EQ(data_of(records_of(out), 1017), (std::vector<std::string>{"0 1 0 0 1 0 0 0 1"})) << out;
}

// Setups chosen by TOP or BACK (the plane's tool axis), COOLANT (the tool
// change) and METRIC (the host's units); REVOLVER, which no record gives, is
// warned about.
TEST_F(RunOpsTest, SelectionKeysFromThePlaneTheToolChangeAndTheHost)
{
    const std::string bottom = "1 0 0 0 -1 0 0 0 -1";
    // the seventh number of the tool change is the coolant
    auto coolant = [](std::string op, int value) {
        const size_t at = op.find("1001\n");
        const size_t seventh = op.find(" 0 ", op.find(" 0 0 ", at) + 4);
        op.replace(seventh, 3, " " + std::to_string(value) + " ");
        return op;
    };
    struct Case {
        const char* what;
        uint32_t mode;
        bool metric;
        std::string first, second;
        std::vector<std::string> keys;   // the SETUP record's first number per operation
    } cases[] = {
        {"TOP", 22, false, operation(1, 3), operation(2, 3, 0, bottom), {"1", "2"}},
        {"BACK", 23, false, operation(1, 3), operation(2, 3, 0, bottom), {"2", "1"}},
        {"COOLANT", 18, false, coolant(operation(1, 3), 2), coolant(operation(2, 3), 1), {"2", "1"}},
        {"METRIC inch", 13, false, operation(1, 3), operation(2, 3), {"2", "2"}},
        {"METRIC mm", 13, true, operation(1, 3), operation(2, 3), {"1", "1"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ac_tables();
        setups[1] = setups[0];
        g.setup_id[0] = 1;
        g.setup_id[1] = 2;
        g.n_sets = 2;
        g.set_mode = k.mode;
        g.setup = 30003;
        host_.settings.metric = k.metric;
        std::string out;
        EXPECT_EQ(convert(file_start + k.first + k.second + file_end, out, 2), 0) << out;
        std::vector<std::string> keys;
        for (const std::string& d : data_of(records_of(out), 30003))
            keys.push_back(d.substr(0, d.find(' ')));
        EXPECT_EQ(keys, k.keys) << out;
    }
    EXPECT_EQ(log_text().find("REVOLVER"), std::string::npos);
    g.set_mode = 16;
    std::string out;
    EXPECT_EQ(convert(file_start + operation(1, 3) + file_end, out, 2), 0);
    EXPECT_NE(log_text().find("Warning: the setups are chosen by REVOLVER"), std::string::npos);
}

// Three thread operations that run on from each other go out as one thread:
// a point record per thread record, one 201 from the first start to the last
// end; the joined operations' 200 and 201 records are dropped.
TEST_F(RunOpsTest, ThreadJoining)
{
    ac_tables();
    g.jointhread = 30500;
    auto thread_op = [](int id, int thread, double x0, double z0, double z1) {
        char rec[200];
        std::snprintf(rec, sizeof rec, "200\n%d 1.5 2 1 0 0 3 4\n201\n%g 0 %g %g 0 %g 1 2 3 4 5 6\n", thread, x0, z0,
                      x0, z1);
        return operation(id, 3, 0, IDENTITY, 5, "", rec);
    };
    const std::string nci = file_start + thread_op(1, 7, 10, 0, -10) + thread_op(2, 7, 10, -10, -20) +
                            thread_op(3, 7, 10, -20, -30) + thread_op(4, 7, 12, -30, -40) + file_end;
    std::string out;
    EXPECT_EQ(convert(nci, out), 0) << out;
    const auto recs = records_of(out);
    EXPECT_EQ(data_of(recs, 30500), (std::vector<std::string>{"7 1 10 0 0", "7 2 10 0 -10", "7 3 10 0 -20"}));
    EXPECT_EQ(data_of(recs, 201), (std::vector<std::string>{"10 0 0 10 0 -30 1 2 3 4 5 6", "12 0 -30 12 0 -40 1 2 3 4 5 6"}));
    EXPECT_EQ(data_of(recs, 200).size(), 2u);
    const std::string log = log_text();
    EXPECT_NE(log.find("JoinTread On"), std::string::npos);
    EXPECT_NE(log.find("JoinTread Off"), std::string::npos);

    // without JOINTHREAD every thread record goes out as it came
    g.jointhread = 0;
    EXPECT_EQ(convert(nci, out), 0);
    EXPECT_EQ(data_of(records_of(out), 201).size(), 4u);
    EXPECT_EQ(data_of(records_of(out), 200).size(), 4u);
}

// MAPTOWCS: a work system that turns the plane is reported; the origin follows.
TEST_F(RunOpsTest, WorkSystemRecord)
{
    ac_tables();
    g.machsim = 0x200;
    std::string op = operation(17, 3, 0, IDENTITY, 5, "1027\n1 0 0 0 1 0 0 0 1 5 6 7\n");
    std::string out;
    EXPECT_EQ(convert(file_start + op + file_end, out), 0);
    EXPECT_EQ(g.map_to_wcs_error, 0);
    EXPECT_EQ(data_of(records_of(out), 1027), (std::vector<std::string>{"1 0 0 0 1 0 0 0 1 5 6 7"}));
    op = operation(17, 3, 0, IDENTITY, 5, "1027\n0 1 0 -1 0 0 0 0 1 5 6 7\n");
    EXPECT_EQ(convert(file_start + op + file_end, out), 0);
    EXPECT_EQ(g.map_to_wcs_error, 1);
}

} // namespace
