// The SETUP part of the parameter file: line filters, the keyword chain, every
// keyword's fields, and one whole machine read end to end.
//
// The tests check what the reader stores. Defaults come from init_setup, so the
// expected records start from a setup it has just cleared.
#include "engine/kmv_prm.h"
#include "engine/kmv_sets.h"
#include "geometry_support.h"
#include "test_support.h"

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>

namespace {

// Margin the reader puts on limits, so the expected values repeat its arithmetic: a travel limit
// of -30 is stored as -30 - EPS. Travel limits and zones are moved outwards by it, the rotary
// window of an EXTRALIMIT inwards. EXPECT_DOUBLE_EQ allows four units in the last place, so this
// must be the engine's own margin, not something near it.
constexpr double EPS = 1e-6;

// Fixture that turns a string into a parameter file and runs read_setup on it. Results arrive in
// two places: the members below, filled by reference, and the engine's globals (setups, g,
// prm_fatal_reason). Both are overwritten by the next read, so a test checks one text before it
// reads another.
class PrmSetupTest : public EngineTest {
protected:
    // The base fixture comes first, then the engine is put into its default state and setup 0 is
    // cleared. The copy has to be taken here, before any read: tests compare untouched fields with
    // `fresh` and so need not know the numbers init_setup chooses.
    void SetUp() override
    {
        EngineTest::SetUp();
        set_prm_defaults();
        init_setup(0);
        fresh = setups[0];
    }

    // Reads `text` as the top of a parameter file; returns read_setup's code.
    int read(const std::string& text, bool pst_mode = false)
    {
        // Table tests call this helper many times in one process, so every call starts from
        // defaults again. Rows that expect 0 after a row that set the same field depend on it, for
        // instance g.use_init in the PREVANGLE rows.
        set_prm_defaults();
        // A post-file read must not begin in the state an earlier one left. The last row of the
        // line filter table counts on this: it has no start marker and expects no axis, right
        // after a row that had one.
        pst_section_started = 0;
        // Flags are cleared by the caller, while `axes` and `sets` are left alone here. The line
        // filter table therefore also shows that read_setup assigns `axes`: its second row expects
        // 0 although the first row left 1.
        flags = 0;
        write_file("setup.kmv", text);
        std::FILE* f = platform::open_file(path("setup.kmv"), "rb");
        // ASSERT_NE is no choice here: it returns without a value on failure, which does not
        // compile in a function that returns int.
        EXPECT_NE(f, nullptr);
        PrmStream in(f);
        const int code = read_setup(in, pst_mode, axes, sets, flags);
        // The helper opened the file and closes it. `in` is still alive at this point and is
        // destroyed after the call, so PrmStream must neither close the handle nor touch it in its
        // destructor.
        std::fclose(f);
        return code;
    }

    SetupRecord fresh;               // a setup as init_setup leaves it
    // `axes` has one bit per kind of axis: 1 rotate head, 2 rotate table, 4 tilting head, 8
    // tilting table, 16 third axis of either kind. `flags` holds the plane kind and 0x10 for
    // NEVERCALC in its low byte, then a group for each axis: 0x100 present and 0x200 table for
    // rotate, the same pair at 0x10000 for tilting and at 0x1000000 for third, with the direction
    // signs above each pair.
    uint32_t axes = 0, flags = 0;
    // Starts at -1 because 0 is a real answer, given for a single setup without rotary axes; a
    // read that failed to set it would show.
    int sets = -1;
};

// Matrices are stored row by row: row 1 is elements 3, 4 and 5, and plane[7] is row 2, column 1.
void expect_row(const Mat3& m, int row, double x, double y, double z)
{
    EXPECT_DOUBLE_EQ(m[3 * row], x);
    EXPECT_DOUBLE_EQ(m[3 * row + 1], y);
    EXPECT_DOUBLE_EQ(m[3 * row + 2], z);
}

} // namespace

// ---------------------------------------------------------------------------
// Line loop
// ---------------------------------------------------------------------------

TEST_F(PrmSetupTest, LineFiltersCommentsAndTheEndOfThePart)
{
    // One text with the axis bits it must yield and the code that ended the read. The axis bits
    // serve as the probe for which lines were accepted: each header in a text adds its own bit, so
    // a line wrongly let through or dropped changes the sum.
    struct Case {
        const char* text;
        bool pst_mode;
        uint32_t axes;
        int code;
    };
    // In the COMMENT row ROTATE HEAD lies inside the block and TILTING HEAD after it, so the
    // result is 4 and not 5. In the long post-file row the lines before the start marker and after
    // the end marker are dropped, while between them a line counts with or without its '#':
    // tilting head 4 and third head 16.
    const Case cases[] = {
        {"ROTATE HEAD\nAXIS 0 0 1\n", false, 1, SECTION_NONE},
        {"rotate head\n", false, 0, SECTION_NONE},            // lower case
        {" ROTATE HEAD\n", false, 0, SECTION_NONE},           // leading blank
        {"-ROTATE HEAD\n", false, 0, SECTION_NONE},
        {"1AXIS\nROTATE\n", false, 0, SECTION_NONE},
        {"5XTHIRDS\n", false, 0, SECTION_NONE},
        {"COMMENT\nROTATE HEAD\nCOMMENTOFF\nTILTING HEAD\nAXIS 1 0 0\n", false, 4, SECTION_NONE},
        {"COMMENTS here\nROTATE HEAD\n", false, 0, SECTION_NONE},   // still open at the end
        {"COMMENT\nOUTPUT\nROTATE HEAD\n", false, 0, SECTION_OUTPUT},   // headers count inside
        {"ROTATE HEAD\nAXIS 0 0 1\nMISC\nTILTING HEAD\n", false, 1, SECTION_MISC},
        {"ROTATE HEAD\nAXIS 0 0 1\n#TILTING HEAD\n", false, 1, SECTION_NONE},   // '#' only in a post file
        {"#ROTATE HEAD\n#KMV_SECTION_START\n#TILTING HEAD\n#AXIS 1 0 0\nTHIRD HEAD\nAXIS 0 0 1\n#KMV_SECTION_END\n#ROTATE HEAD\n", true, 4 | 16,
         SECTION_END},
        {"ROTATE HEAD\n", true, 0, SECTION_NONE},             // no section start in the post file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read(c.text, c.pst_mode), c.code);
        EXPECT_EQ(axes, c.axes);
    }
}

TEST_F(PrmSetupTest, NoSetupLineGivesOneSetup)
{
    EXPECT_EQ(read("POINT 1 2 3\n"), SECTION_NONE);
    EXPECT_EQ(g.n_sets, 1);
    // A file without any SETUP line gets id 0. This differs from a SETUP line whose key is 0 or
    // empty, which is stored as -1.
    EXPECT_EQ(g.setup_id[0], 0);
    EXPECT_EQ(sets, 0);                              // no rotary axis, one setup
    EXPECT_DOUBLE_EQ(setups[0].point[0].x, 1.0);     // lines before any SETUP fill setup 0
    EXPECT_DOUBLE_EQ(setups[0].desc_end, 10000.0);
    const std::string log = log_text();
    EXPECT_NE(log.find("Setup End"), std::string::npos);
    EXPECT_EQ(log.find("Setup[0] Id:"), std::string::npos);   // listed only with two or more
}

// ---------------------------------------------------------------------------
// Axes
// ---------------------------------------------------------------------------

TEST_F(PrmSetupTest, AxisHeaders)
{
    // `axis` is the index used by every per-axis array of a setup: 0 tilting, 1 rotate, 2 third.
    // The rows check one axis at a time, together with the bits it hands to the caller.
    struct Case {
        const char* line;
        int axis;
        // `head` is 0 for a table and 1 for a head; HEAD2 on the tilting axis gives 2. For the
        // third axis the 2 stands on the keyword instead: THIRD2 TABLE gives 2 and THIRD2 HEAD
        // gives 3.
        int present, head;
        double weight;
        uint32_t axes, flags;
    };
    // ROTATE without HEAD or TABLE defines nothing, and a number behind it is not taken as weight
    // either. The blank matters in the tilting rows: HEAD2 0.5 is kind 2 with weight 0.5, HEAD 2
    // is kind 1 with weight 2. TOLERANCE=0.01 in the weight's place leaves the weight at 1.
    const Case cases[] = {
        {"ROTATE", 1, 0, 0, 1.0, 0, 0},
        {"ROTATE 2", 1, 0, 0, 1.0, 0, 0},
        {"ROTATE HEAD", 1, 1, 1, 1.0, 1, 0x100},
        {"ROTATE TABLE 2.5", 1, 1, 0, 2.5, 2, 0x300},
        {"TILTING HEAD2 0.5", 0, 1, 2, 0.5, 4, 0x10000},
        {"TILTING HEAD 2", 0, 1, 1, 2.0, 4, 0x10000},
        {"TILTING TABLE", 0, 1, 0, 1.0, 8, 0x30000},
        {"THIRD HEAD", 2, 1, 1, 1.0, 16, 0x1000000},
        {"THIRD2 HEAD", 2, 1, 3, 1.0, 16, 0x1000000},
        {"THIRD TABLE", 2, 1, 0, 1.0, 16, 0x3000000},
        {"THIRD2 TABLE .5", 2, 1, 2, 0.5, 16, 0x3000000},
        {"THIRD TABLE TOLERANCE=0.01", 2, 1, 0, 1.0, 16, 0x3000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The text has no line end, so this also shows that the last line of a file is read when
        // no newline follows it.
        read(c.line);
        EXPECT_EQ(setups[0].present[c.axis], c.present);
        EXPECT_EQ(setups[0].head[c.axis], c.head);
        EXPECT_DOUBLE_EQ(setups[0].weight[c.axis], c.weight);
        EXPECT_EQ(axes, c.axes);
        EXPECT_EQ(flags, c.flags);
    }

    // The log prints the weights in index order, tilting, rotate, third. The header lines stand in
    // that order here too, with 3 and 2 written and the third weight left at its default 1.
    read("TILTING HEAD 3\nROTATE HEAD 2\nTHIRD TABLE TOLERANCE=0.01\n");
    EXPECT_DOUBLE_EQ(setups[0].error_tolerance, 0.01);
    EXPECT_NE(log_text().find("         factor :(3,2,1)"), std::string::npos);
    // A tolerance of zero is not stored: the field ends up at 0.0001.
    read("THIRD HEAD TOLERANCE=0\n");
    EXPECT_DOUBLE_EQ(setups[0].error_tolerance, 0.0001);
}

TEST_F(PrmSetupTest, AxisLines)
{
    // The meaning of the fourth number on an AXIS line depends on the current axis: max_step for
    // rotate, singularity for tilting, and neither for the third axis, where the 45 of its row
    // appears in no checked field.
    struct Case {
        const char* text;
        int axis;
        Vec3 direction;
        double max_step, singularity;
        uint32_t flags;
    };
    // Directions are normalised: 3 -4 0 has length 5 and becomes 0.6 -0.8 0, while a zero vector
    // is not divided. A rotate step of 0 means 360 and 0.0005 is raised to 0.001; a singularity of
    // 0 becomes 1e-6. Sign bits run +x, -x, +y, -y, +z, -z from the lowest, so rotate has 0x4000
    // for +z and 0x8000 for -z.
    const Case cases[] = {
        {"ROTATE TABLE\nAXIS 0 0 -2 0\n", 1, {0, 0, -1}, 360.0, 1e-6, 0x300 | 0x8000},
        {"ROTATE HEAD\nAXIS 0 0 1 5\n", 1, {0, 0, 1}, 5.0, 1e-6, 0x100 | 0x4000},
        {"ROTATE HEAD\nAXIS 0 0 1 0.0005\n", 1, {0, 0, 1}, 0.001, 1e-6, 0x100 | 0x4000},
        {"TILTING HEAD\nAXIS 3 -4 0 0.5\n", 0, {0.6, -0.8, 0}, 360.0, 0.5, 0x10000 | 0x40000 | 0x200000},
        {"TILTING HEAD\nAXIS 0 -1 0\n", 0, {0, -1, 0}, 360.0, 1e-6, 0x10000 | 0x200000},   // w missing: 0
        {"TILTING HEAD\nAXIS 0 0\n", 0, {0, 0, 0}, 360.0, 1e-6, 0x10000},                   // zero stays zero
        {"THIRD TABLE\nAXIS 1 0 0 45\n", 2, {1, 0, 0}, 360.0, 1e-6, 0x3000000 | 0x4000000},
        // Only the first direction of an axis gives its signs.
        {"ROTATE HEAD\nAXIS 0 0 1 5\nAXIS 0 0 -1 5\n", 1, {0, 0, -1}, 5.0, 1e-6, 0x100 | 0x4000},
        // Both headers come before the first AXIS line: it gives both axes its signs.
        {"ROTATE TABLE\nTILTING TABLE\nAXIS -1 0 0 0\n", 0, {-1, 0, 0}, 360.0, 1e-6,
         0x300 | 0x800 | 0x30000 | 0x80000},
        // Before any header the line sets the tilt direction and no flags.
        {"AXIS 0 0 1 0\n", 0, {0, 0, 1}, 360.0, 1e-6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        read(c.text);
        expect_vec(setups[0].direction[c.axis], c.direction.x, c.direction.y, c.direction.z, 0);
        EXPECT_DOUBLE_EQ(setups[0].max_step, c.max_step);
        EXPECT_DOUBLE_EQ(setups[0].singularity, c.singularity);
        EXPECT_EQ(flags, c.flags);
    }

    // AXISSUBST is no AXIS line.
    read("ROTATE HEAD\nAXISSUBST 3\n");
    expect_vec(setups[0].direction[1], 0, 0, 0, 0);
    EXPECT_EQ(setups[0].axissubst, 3);
}

// ---------------------------------------------------------------------------
// Setups and their selection
// ---------------------------------------------------------------------------

TEST_F(PrmSetupTest, SelectionModes)
{
    // The low byte of set_mode is the first selection mode. A second mode, written as
    // +WORD*factor, goes into the next byte and its multiplier into set_factor; option bits such
    // as 0x10000, 0x40000 and 0x80000 stand above both.
    struct Case {
        const char* line;
        uint32_t set_mode;
        int factor;
    };
    // MI1+TOOL*100 gives 1 in the low byte and 12 (0x0C) in the next, hence 0x0C01 with factor
    // 100. Some words begin with others, so the longer must win: TOOLTYPE is 14 and not TOOL's 12,
    // MI10 is 10 and not 1. ASK with a number sets the same 0x10000 bit as THIRD.
    const Case cases[] = {
        {"SETUP[1]TOOLTYPE", 14, 0},
        {"SETUP[1]TOOL", 12, 0},
        {"SETUP[1]HEAD", 17, 0},
        {"SETUP[1]AGGR", 19, 0},
        {"SETUP[1]PRODUCT", 25, 0},
        {"SETUP[1]COOLANT", 18, 0},
        {"SETUP[1]MI10", 10, 0},
        {"SETUP[1]MI1", 1, 0},
        {"SETUP[1]TOP", 22, 0},
        {"SETUP[1]BACK", 23, 0},
        {"SETUP[1] TOOL", 0, 0},                       // not behind ']'
        {"SETUP[1]MI1+TOOL*100", 0x0C01, 100},
        {"SETUP[1]TOOLTYPE+TOOL*10", 0x0C0E, 10},        // the second word is looked for after the first
        {"SETUP[1]TOOL+HEAD", 12, 0},                    // no '*': no second mode
        {"SETUP[1]ASK \"One\"", 11, 0},
        {"SETUP[1]ASK 2 \"One\"", 0x1000B, 0},
        {"SETUP[1]ASKD", 11, 0},
        {"SETUP[1]TOOL THIRD 3", 0x1000C, 0},
        {"SETUP[1]TOOL GROUP", 0x4000C, 0},
        {"SETUP[1]TOOL CLOSEST", 0x8000C, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        read(c.line);
        EXPECT_EQ(g.set_mode, c.set_mode);
        EXPECT_EQ(g.set_factor, c.factor);
    }

    // A second mode on every SETUP line does not pile up.
    read("SETUP[1]MI1+TOOL*100\nSETUP[2]MI1+TOOL*100\nSETUP[3]+TOOL*100\n");
    EXPECT_EQ(g.set_mode, 0x0C01u);
    // A line without a mode word keeps the mode.
    read("SETUP[1]HEAD\nSETUP[2]\n");
    EXPECT_EQ(g.set_mode, 17u);

    // THIRD with no number behind it stores weight 0, unlike a THIRD TABLE header, which leaves
    // the weight at 1.
    read("SETUP[1]TOOL THIRD CONVERTEEFROMINCH\n");
    EXPECT_EQ(g.converteefrominch, 1);
    EXPECT_EQ(g.converteefrommetric, 0);
    EXPECT_DOUBLE_EQ(setups[0].weight[2], 0.0);      // THIRD without a number
    read("SETUP[1]TOOL THIRD CONVERTEEFROMMETRIC\n");
    EXPECT_EQ(g.converteefrommetric, 1);
}

TEST_F(PrmSetupTest, SetupKeysNamesAndDescriptions)
{
    // Five SETUP lines fill three slots. Key 3 takes slot 0, which already holds POINT 9 9 9 from
    // before the first SETUP line, key 5 takes slot 1, and the second SETUP[3] goes back to slot
    // 0. SETUP[0] opens slot 2 and SETUP[] finds the same key, so it restarts that slot.
    read("POINT 9 9 9\n"
         "SETUP[3]ASK \"Third\"\n"
         "SETUP_DESC \"first line\"\n"
         "POINT 1 0 0\n"
         "SETUP[5]ASK 2.5 \"Fifth\" DRILL\n"
         "SETUP_DESC \"x\"\n"
         "SETUP[3]ASKD \"Third again\" SAW\n"
         "SETUP_DESC \"new\"\n"
         "POINT 2 0 0\n"
         "SETUP[0]ASK \"no key\"\n"
         "SETUP[]ASK \"no key either\"\n");
    EXPECT_EQ(g.n_sets, 3);
    EXPECT_EQ(g.setup_id[0], 3);
    EXPECT_EQ(g.setup_id[1], 5);
    EXPECT_EQ(g.setup_id[2], -1);                  // 0 and an empty key share -1
    EXPECT_EQ(sets, 3);

    // The repeated key restarts setup 0: its first point, name and description are gone.
    EXPECT_EQ(setups[0].name, L"Third again");
    // A description line is stored with its own line end. Several SETUP_DESC lines add up, so
    // "first line" would still stand in front of "new" had the repeated key not cleared the
    // record.
    EXPECT_EQ(setups[0].desc, L"new\r\n");
    EXPECT_DOUBLE_EQ(setups[0].point[0].x, 2.0);
    EXPECT_EQ(setups[0].saw_aggr, 1);
    EXPECT_EQ(setups[0].drill_aggr_cycle, 0);
    EXPECT_EQ(g.set_ask, 0);                       // ASKD offers the setup it selects

    EXPECT_EQ(setups[1].name, L"Fifth");
    EXPECT_EQ(setups[1].desc, L"");                // a one-character text is no description
    EXPECT_EQ(setups[1].drill_aggr_cycle, 16);
    EXPECT_DOUBLE_EQ(setups[1].weight[2], 2.5);    // the ASK number goes to the setup it selects
    EXPECT_DOUBLE_EQ(setups[0].weight[2], 1.0);
    EXPECT_EQ(setups[2].name, L"no key either");

    const std::string log = log_text();
    EXPECT_NE(log.find("Setup[1] Id:5 Fifth"), std::string::npos);
    // This log line was written at the second SETUP[3], when two setups existed. That is why it
    // says n_sets:2 although the file ends with three.
    EXPECT_NE(log.find("ask default:1   n_sets:2  g.set_ask=0"), std::string::npos);

    // A name is kept only in the ASK modes.
    read("SETUP[1]TOOL \"Name\"\nSETUP[2]MI2\n");
    EXPECT_EQ(setups[0].name, L"");
    EXPECT_EQ(g.set_ask, 0);
    // ASKD on a new setup offers it by its index.
    read("SETUP[1]ASK \"A\"\nSETUP[2]ASKD \"Bb\"\n");
    // set_ask is the slot index, not the key: SETUP[2] is the second setup and gives 1.
    EXPECT_EQ(g.set_ask, 1);
    EXPECT_EQ(setups[0].name, L"");                // names have two characters at least
    EXPECT_EQ(setups[1].name, L"Bb");
}

// Only a keyed line reports the setup it selects; a SETUP line without a key
// restarts the current setup silently.
TEST_F(PrmSetupTest, OnlyKeyedSetupLinesAreLogged)
{
    // A SETUP line without brackets still applies its words to the current setup, here DRILL, and
    // clears what was there, so the point read just before is back at 0.
    read("POINT 1 0 0\nSETUP TOOL DRILL\n");
    // The log keeps the text of earlier reads in the same test, so these two absence checks have
    // to run before the keyed SETUP line below is read.
    EXPECT_EQ(log_text().find("setup_id["), std::string::npos);
    EXPECT_EQ(log_text().find("ask default:"), std::string::npos);
    EXPECT_EQ(setups[0].drill_aggr_cycle, 16);
    EXPECT_DOUBLE_EQ(setups[0].point[0].x, 0.0);
    read("SETUP[4]TOOL DRILL\n");
    // In the logged text setup_id[0]=4 pairs the slot with its key, and the c is mode 12 (TOOL)
    // printed in hexadecimal.
    EXPECT_NE(log_text().find("setup_id[0]=4   n_sets:1   set_mode:0:0:c:0:0:0    16"), std::string::npos);
}

TEST_F(PrmSetupTest, SetupsBeyondTheTableAreSkipped)
{
    std::string text;
    // Two setups more than the table holds, each with a point and a description named after its
    // key. Values of the refused keys 257 and 258 would then be visible if they ended up in a
    // stored slot.
    for (int i = 1; i <= MAX_SETUPS + 2; ++i)
        text += "SETUP[" + std::to_string(i) + "]TOOL\nPOINT " + std::to_string(i) + " 0 0\nSETUP_DESC \"d" +
                std::to_string(i) + "\"\n";
    // Key 7 is known and its slot exists, yet the line comes after the table overflowed. Skipping
    // lasts to the end of the part, so slot 6 must keep x = 7 and not get this 0.
    text += "SETUP[7]TOOL\nPOINT 0 0 0\n";
    read(text);
    EXPECT_EQ(g.n_sets, MAX_SETUPS);
    EXPECT_EQ(sets, MAX_SETUPS);
    EXPECT_EQ(g.setup_id[MAX_SETUPS - 1], MAX_SETUPS);
    EXPECT_DOUBLE_EQ(setups[MAX_SETUPS - 1].point[0].x, MAX_SETUPS);
    // Had the lines of SETUP[257] been applied to the last slot, "d257" would have been appended
    // here and the point above would be 257.
    EXPECT_EQ(setups[MAX_SETUPS - 1].desc, L"d256\r\n");
    EXPECT_DOUBLE_EQ(setups[6].point[0].x, 7.0);
    EXPECT_NE(log_text().find("More than 256 setups: 'SETUP[257]TOOL' and the lines after it are skipped"),
              std::string::npos);
}

// ---------------------------------------------------------------------------
// Points, optimisation, limits
// ---------------------------------------------------------------------------

TEST_F(PrmSetupTest, Points)
{
    // POINT and POINT2 go to the axis named by the last header. A place holding MRn stores n in
    // the matching _mr array; a plain number beside it goes into the vector. MR1 7 MR3 thus gives
    // references 1, 0, 3 and y = 7.
    read("ROTATE TABLE\nPOINT 1 2.5 -3\nPOINT2 4 5\nTILTING HEAD\nPOINT MR1 7 MR3\n"
         "THIRD HEAD\nPOINT2 MR10 MR2 7\nPOINT x 1 1\n");
    const SetupRecord& s = setups[0];
    expect_vec(s.point[1], 1, 2.5, -3, 0);
    expect_vec(s.point2[1], 4, 5, 0, 0);              // a missing number is 0
    expect_vec(s.point[0], 0, 7, 0, 0);
    EXPECT_EQ(s.point_mr[0][0], 1);
    EXPECT_EQ(s.point_mr[0][1], 0);
    EXPECT_EQ(s.point_mr[0][2], 3);
    EXPECT_EQ(s.point2_mr[2][0], 10);
    EXPECT_EQ(s.point2_mr[2][1], 2);
    EXPECT_DOUBLE_EQ(s.point2[2].z, 7.0);
    expect_vec(s.point[2], 0, 0, 0, 0);               // a word in a number's place reads 0, and so do the later ones
    EXPECT_EQ(s.point_mr[1][0], 0);

    // The MR form holds integers: a fraction there would be dropped.
    EXPECT_EQ(read("POINT MR1 0.7 MR3\n"), 8192);
    EXPECT_NE(prm_fatal_reason.find(L"\"0.7\" is not an integer"), std::wstring::npos);

    // A token longer than its buffer is cut, never written past it.
    read("POINT MR12345678901 1 2\n");
    // Eight characters are kept, "MR123456", so the reference is 123456. The next value still
    // reads 1, which shows that the rest of the long token is dropped and not taken for the
    // following number.
    EXPECT_EQ(setups[0].point_mr[0][0], 123456);
    EXPECT_DOUBLE_EQ(setups[0].point[0].y, 1.0);
    EXPECT_NE(log_text().find("Token 'MR12345678901' cut to 8 characters"), std::string::npos);
}

TEST_F(PrmSetupTest, OptimizeWords)
{
    struct Case {
        const char* line;
        int opti;
        Vec3 vec;
    };
    // Words are ranked, not combined. TRY gives 256 on its own but loses to NEARPREV1 (16) and
    // NEARPREVALL (64); NOMIX (512) beats the NEARPREV words; DIRECTION and POSITION beat NOMIX
    // and TRY and fill opti_vec. POSITION with two numbers leaves z at 0.
    const Case cases[] = {
        {"OPTIMIZE TRY", 256, {}},
        {"OPTIMIZE TRY NEARPREV1", 16, {}},
        {"OPTIMIZE NEARPREVALL TRY", 64, {}},      // tested in a fixed order, not the line's
        {"OPTIMIZE NEARPREVFIX", 32, {}},
        {"OPTIMIZE NEARPREV1 NOMIX", 512, {}},     // the second group overrides
        {"OPTIMIZE MINIMIZEXY", 1024, {}},
        {"OPTIMIZE SHAFT", 4, {}},
        {"OPTIMIZE DIRECTION 0 1 0 NOMIX", 1, {0, 1, 0}},
        {"OPTIMIZE TRY POSITION 10 20", 2, {10, 20, 0}},
        {"OPTIMIZE", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        read(c.line);
        EXPECT_EQ(setups[0].opti, c.opti);
        expect_vec(setups[0].opti_vec, c.vec.x, c.vec.y, c.vec.z, 0);
    }
    // A DIRECTION vector is not logged in this form, a POSITION vector is. The POSITION row is not
    // the last one read, so the second search relies on the log covering all reads of the test.
    EXPECT_EQ(log_text().find("setups[].opti: (0,1,0)"), std::string::npos);
    EXPECT_NE(log_text().find("setups[].opti: (10,20,0)"), std::string::npos);
}

TEST_F(PrmSetupTest, LimitZonesAndClasses)
{
    // The numbers on a LIMIT line are minimum, maximum, step, soft width, fatal width and type.
    // The size of the step becomes `resolution`, and the type says on which side the warning and
    // error zones are added: 0 both, -1 below the minimum, 1 above the maximum.
    struct Case {
        const char* line;
        double soft, fatal, resolution;
        int dir, klass;
        double soft_min, soft_max, fatal_min, fatal_max;
    };
    // First row: soft is 5 and fatal 2, so fatal is raised to 5 and both zones reach from -30 - 5
    // = -35 to 110 + 5 = 115. Negative widths become 0, as in the row with -1 and -2. The steps
    // 0.001 and 0.1 give neither direction nor class.
    const Case cases[] = {
        // fatal raised to soft; zones 5 wide on both sides
        {"LIMIT -30 110 0.001 5 2 0", 5, 5, 0.001, 0, 0, -35 - EPS, 115 + EPS, -35 - EPS, 115 + EPS},
        {"LIMIT 0 360 -1 0 0 0", 0, 0, 1, -1, 1, -EPS, 360 + EPS, -EPS, 360 + EPS},
        {"LIMIT -90 90 10 2 4 -1", 2, 4, 10, 1, 7, -92 - EPS, 90 + EPS, -94 - EPS, 90 + EPS},   // below only
        {"LIMIT -90 90 5 2 4 1", 2, 4, 5, 1, 3, -90 - EPS, 92 + EPS, -90 - EPS, 94 + EPS},      // above only
        {"LIMIT -90 90 0.1 -1 -2 0", 0, 0, 0.1, 0, 0, -90 - EPS, 90 + EPS, -90 - EPS, 90 + EPS},
        {"LIMIT -90 90 -0.2 0.1 0 0", 0.1, 0.1, 0.2, -1, 7, -90.1 - EPS, 90.1 + EPS, -90.1 - EPS, 90.1 + EPS},
        {"LIMIT -10 10", 0, 0, 0, 0, 0, -10 - EPS, 10 + EPS, -10 - EPS, 10 + EPS},   // missing values are 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        read(std::string("ROTATE TABLE\n") + c.line + "\n");
        const SetupRecord& s = setups[0];
        EXPECT_DOUBLE_EQ(s.soft[1], c.soft);
        EXPECT_DOUBLE_EQ(s.fatal[1], c.fatal);
        EXPECT_DOUBLE_EQ(s.resolution[1], c.resolution);
        EXPECT_EQ(s.limit_dir[1], c.dir);
        EXPECT_EQ(s.limit_class[1], c.klass);
        // The limit type is the line's sixth number, whatever the step (0 when missing).
        std::istringstream words(c.line);
        std::string keyword;
        double v[6] = {0, 0, 0, 0, 0, 0};
        words >> keyword;
        // Extraction stops at the end of the line and the remaining elements stay 0, which is also
        // what the reader stores for missing values. The bound is tested before the extraction, so
        // v[6] is never written.
        for (int k = 0; k < 6 && words >> v[k]; ++k) {
        }
        EXPECT_EQ(s.limit_type[1], static_cast<int>(v[5]));
        EXPECT_DOUBLE_EQ(s.soft_min[1], c.soft_min);
        EXPECT_DOUBLE_EQ(s.soft_max[1], c.soft_max);
        EXPECT_DOUBLE_EQ(s.fatal_min[1], c.fatal_min);
        EXPECT_DOUBLE_EQ(s.fatal_max[1], c.fatal_max);
        // The working range is the travel range plus the margin alone; soft and fatal widths do
        // not enter it.
        EXPECT_DOUBLE_EQ(s.work_min[1], s.limit_min[1] - EPS);
        EXPECT_DOUBLE_EQ(s.work_max[1], s.limit_max[1] + EPS);
        EXPECT_EQ(s.simultannostep, 0);
        EXPECT_DOUBLE_EQ(s.limit_min[0], 0.0);     // the current axis only
    }
    // The word stands where the type number would be. It sets its flag and leaves the five numbers
    // before it as they are.
    read("TILTING HEAD\nLIMIT -30 110 0.001 5 2 SIMULTANNOSTEP\n");
    EXPECT_EQ(setups[0].simultannostep, 1);
    EXPECT_DOUBLE_EQ(setups[0].limit_max[0], 110.0);
}

TEST_F(PrmSetupTest, LimitFromMiscValues)
{
    // limit_misc holds both kinds of reference in one number: a misc integer n is stored as n, a
    // misc real n as 10 + n. MI10 is therefore 10 and MR10 is 20, and 0 means no reference.
    struct Case {
        const char* line;
        int limit_misc;
        double soft, fatal;
    };
    // A blank between the keyword and its digit is accepted: LIMITMR 4 3 1 is misc real 4 with
    // soft 3, and fatal 1 is raised to 3. An index outside 1 to 10 gives no reference, but the two
    // widths are stored all the same.
    const Case cases[] = {
        {"LIMITMR3 1 2", 13, 1, 2},
        {"LIMITMR10 1 2", 20, 1, 2},               // two digits: the values follow them
        {"LIMITMR 4 3 1", 14, 3, 3},
        {"LIMITMI1 -1 2", 1, 0, 2},
        {"LIMITMI10 1 2", 10, 1, 2},
        {"LIMITMR11 1 2", 0, 1, 2},                // no misc real 11: the widths still count
        {"LIMITMI0 1 2", 0, 1, 2},
        {"LIMITMR5", 15, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The LIMIT line first sets a step of 5 and widths of 1. The zeros checked below then
        // prove that the LIMITMR or LIMITMI line clears the step data and replaces the widths,
        // while the travel limits survive.
        read(std::string("TILTING TABLE\nLIMIT -90 90 5 1 1 0\n") + c.line + "\n");
        const SetupRecord& s = setups[0];
        EXPECT_EQ(s.limit_misc[0], c.limit_misc);
        EXPECT_DOUBLE_EQ(s.soft[0], c.soft);
        EXPECT_DOUBLE_EQ(s.fatal[0], c.fatal);
        EXPECT_EQ(s.limit_class[0], 0);
        EXPECT_EQ(s.limit_dir[0], 0);
        EXPECT_DOUBLE_EQ(s.resolution[0], 0.0);
        EXPECT_DOUBLE_EQ(s.limit_max[0], 90.0);    // the travel limits stay
    }
}

TEST_F(PrmSetupTest, ExtraLimits)
{
    struct Case {
        const char* limit;
        double soft_min, soft_max, fatal_min, fatal_max;
    };
    // EXTRALIMIT -30 60 10 100 after a LIMIT with soft 2 and fatal 3: the zones
    // follow the sign of the tilting axis's step.
    const Case cases[] = {
        {"LIMIT -90 90 -1 2 3 1", -32 - EPS, 60 + EPS, -33 - EPS, 60 + EPS},
        {"LIMIT -90 90 0 2 3 1", -32 - EPS, 62 + EPS, -33 - EPS, 63 + EPS},
        {"LIMIT -90 90 1 2 3 -1", -30 - EPS, 62 + EPS, -30 - EPS, 63 + EPS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        read(std::string("TILTING TABLE\n") + c.limit + "\nEXTRALIMIT -30 60 10 100\n");
        const SetupRecord& s = setups[0];
        ASSERT_EQ(s.n_exlimit, 1);
        EXPECT_DOUBLE_EQ(s.exlimit_tilt_min[0], -30);
        EXPECT_DOUBLE_EQ(s.exlimit_tilt_max[0], 60);
        EXPECT_DOUBLE_EQ(s.exlimit_work_min[0], -30 - EPS);
        EXPECT_DOUBLE_EQ(s.exlimit_work_max[0], 60 + EPS);
        // The rotary window shrinks by the margin while the tilt window above grows by it, so an
        // angle exactly on 10 or 100 lies outside this window.
        EXPECT_DOUBLE_EQ(s.exlimit_rot_min[0], 10 + EPS);
        EXPECT_DOUBLE_EQ(s.exlimit_rot_max[0], 100 - EPS);
        EXPECT_DOUBLE_EQ(s.exlimit_soft_min[0], c.soft_min);
        EXPECT_DOUBLE_EQ(s.exlimit_soft_max[0], c.soft_max);
        EXPECT_DOUBLE_EQ(s.exlimit_fatal_min[0], c.fatal_min);
        EXPECT_DOUBLE_EQ(s.exlimit_fatal_max[0], c.fatal_max);
    }

    // Eight entries at most; none while the rotate or third axis is current.
    std::string text = "TILTING TABLE\n";
    for (int i = 1; i <= 9; ++i)
        text += "EXTRALIMIT " + std::to_string(i) + " 90 0 360\n";
    text += "ROTATE TABLE\nEXTRALIMIT 50 90 0 360\nTHIRD TABLE\nEXTRALIMIT 60 90 0 360\n";
    read(text);
    EXPECT_EQ(setups[0].n_exlimit, 8);
    // The nine lines start at 1, 2, 3 and so on, so the last entry must hold 8. A 9 here would
    // mean that the surplus line had overwritten it.
    EXPECT_DOUBLE_EQ(setups[0].exlimit_tilt_min[7], 8.0);
}

// ---------------------------------------------------------------------------
// Plane transformation
// ---------------------------------------------------------------------------

TEST_F(PrmSetupTest, PlaneTransWords)
{
    // `kind` goes back to the caller in the low bits of flags, while the other two stay in the
    // setup. The axis order words such as XYZ and ZYZ share trans_flags 0x1000, so the kind is
    // what tells them apart.
    struct Case {
        const char* word;
        uint32_t kind, trans_flags, plane_opts;
    };
    // The suffix +ROT adds 0x2000 to the flag of the word before it: CA is 0x2, CA+ROT is 0x2002.
    // Words must match whole and in capitals; ANGLES+ and xyz set no flag and no kind, though
    // their text is still kept.
    const Case cases[] = {
        {"ANGLES+ROT", 1, 0x2001, 0}, {"ANGLES", 1, 0x1, 0},       {"CA+ROT", 9, 0x2002, 0},
        {"CA", 9, 0x2, 0},            {"CB+ROT", 10, 0x2004, 0},   {"CB", 10, 0x4, 0},
        {"BA+ROT", 11, 0x2008, 0},    {"BA", 11, 0x8, 0},          {"AB+ROT", 12, 0x2010, 0},
        {"AB", 12, 0x10, 0},          {"TILTING", 0, 0x20, 0},     {"SPATIAL", 13, 0x1200, 16},
        {"VECTORS", 14, 0x1400, 0},   {"POINTS", 15, 0x1800, 0},   {"XYZ", 2, 0x1000, 0},
        {"XZY", 3, 0x1000, 0},        {"YXZ", 4, 0x1000, 0},       {"YZX", 4, 0x1000, 0},
        {"ZXY", 5, 0x1000, 0},        {"ZYX", 6, 0x1000, 0},       {"ZYZ", 7, 0x1000, 0},
        {"ZXZ", 8, 0x1000, 0},        {"ANGLES+", 0, 0, 0},        {"xyz", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        read(std::string("PLANETRANS ") + c.word + "\n");
        EXPECT_EQ(setups[0].plane_mode_text, platform::from_utf8(c.word));
        EXPECT_EQ(setups[0].trans_flags, c.trans_flags);
        EXPECT_EQ(setups[0].plane_opts, c.plane_opts);
        EXPECT_EQ(flags, c.kind);
    }
}

TEST_F(PrmSetupTest, PlaneTransOptions)
{
    struct Case {
        const char* line;
        uint32_t trans_flags, plane_opts;
        double value;
    };
    const Case cases[] = {
        {"PLANETRANS XYZ FORCEXINXZ", 0x80, 0, 0},
        {"PLANETRANS XYZ FORCEYINXZ", 0x100, 0, 0},
        {"PLANETRANS SPATIAL FORCEYINXZ FORCEXINXZ", 0x280, 16, 0},
        {"PLANETRANS CA FORCEXINXZ", 0x2, 0, 0},             // only with 0x1000
        {"PLANETRANS ANGLES 30.5 RAWANGLES", 0x1, 16, 30.5},
        {"PLANETRANS ANGLES PREROTATION PRETHIRDATION TOPISTOP", 0x1 | 0x40 | 0x8000000 | 0x200000, 0, 0},
        {"PLANETRANS ANGLES MAP", 0x1 | 0x10000000, 0, 0},
        {"PLANETRANS ANGLES MAPT", 0x1 | 0x20000000, 0, 0},
        {"PLANETRANS ANGLES MAPIT", 0x1 | 0x1000000, 0, 0},
        {"PLANETRANS ANGLES MAPIT2", 0x1 | 0x2000000, 0, 0},
        {"PLANETRANS ANGLES MAPIT3", 0x1 | 0x1000000 | 0x4000000, 0, 0},
        {"PLANETRANS ANGLES NOTMAPOUT", 0x1 | 0x400000, 0, 0},
        {"PLANETRANS ANGLES SEMIPLANE NOFACEPLANE NOCROSSPLANE CROSSDRILL",
         0x1 | 0x100000 | 0x10000 | 0x20000 | 0x8000, 0, 0},
        {"PLANETRANS ANGLES SIMULTAN5AXIS", 0x1 | 0x40000, 0, 0},
        {"PLANETRANS ANGLES SIMULTAN5TO3AXIS", 0x1 | 0x80000, 0, 0},
        {"PLANETRANS ANGLES FORCESIMULTAN5TO3AXIS", 0x1 | 0x40000000, 0, 0},
        {"PLANETRANS ANGLES CIRCLE5TO3AXIS", 0x1 | 0x80080000, 0, 0},
        {"PLANETRANS ANGLES NOTDRILL", 0x1, 8, 0},
        {"PLANETRANS ANGLES NOTDRILL5AXIS", 0x1 | 0x4000, 0, 0},
        {"PLANETRANS ANGLES ADDPIVOTDIST", 0x1 | 0x800000, 0, 0},
        {"PLANETRANS ANGLES 7 xMAP", 0x1, 0, 7},             // words stand after a blank
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        read(c.line);
        EXPECT_EQ(setups[0].trans_flags, c.trans_flags);
        EXPECT_EQ(setups[0].plane_opts, c.plane_opts);
        EXPECT_DOUBLE_EQ(setups[0].planetrans_value, c.value);
    }

    read("PLANETRANS ANGLES SIMULTAN5TO3AXIS\n");
    // Without a value the setting is 0.001 degree in radians: 0.001 * pi / 180.
    EXPECT_DOUBLE_EQ(g.simultan5to3axis, 1.7453292519943296e-05);
    read("PLANETRANS ANGLES SIMULTAN5TO3AXIS=0.5\n");
    EXPECT_DOUBLE_EQ(g.simultan5to3axis, 0.5);           // as written, not converted

    // Only setup 0 tells the caller its kind.
    read("SETUP[1]TOOL\nPLANETRANS CA\nSETUP[2]TOOL\nPLANETRANS XYZ\n");
    // Setup 0 has CA, kind 9. Adding the bits of setup 1's XYZ, kind 2, would make it 11.
    EXPECT_EQ(flags, 9u);
    EXPECT_EQ(setups[1].trans_flags, 0x1000u);

    // The word field holds 31 characters.
    read("PLANETRANS ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 12\n");
    // The 26 letters and 01234 make 31 characters. The remaining 56789 must be dropped with the
    // word, otherwise it would be read as the value instead of 12.
    EXPECT_EQ(setups[0].plane_mode_text, L"ABCDEFGHIJKLMNOPQRSTUVWXYZ01234");
    EXPECT_DOUBLE_EQ(setups[0].planetrans_value, 12.0);
    EXPECT_NE(log_text().find("cut to 31 characters"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Positions, matrices and offsets
// ---------------------------------------------------------------------------

TEST_F(PrmSetupTest, AggregateHeadWords)
{
    struct Case {
        const char* text;
        int aggr_on;
        int map_offset;
    };
    // The head word alone gives 1, OFFSET 2 and OFFSETXY 3, where OFFSETXY wins if both stand on
    // the line. TOOLLENGTH adds 10, hence 12 and 13. MAP_OFFSET has its own field and must not be
    // mistaken for OFFSET, so aggr_on stays 1 in that row.
    const Case cases[] = {
        {"TOOL_AT_ZERO_AGGR", 1, 0},
        {"TOOL_AT_ZERO_AGGR OFFSET", 2, 0},
        {"TOOL_AT_ZERO_AGGR OFFSETXY", 3, 0},
        {"TOOL_AT_ZERO_AGGR OFFSETXY OFFSET TOOLLENGTH", 13, 0},
        {"TOOL_AT_ZERO_AGGR OFFSET TOOLLENGTH", 12, 0},
        {"TOOL_AT_ZERO_AGGR MAP_OFFSET", 1, 1},
        {"TOOL_AT_ZERO_AGGR OFFSETXY TOOLLENGTH MAP_OFFSET\nTOOL_AT_ZERO_AGGR", 1, 0},   // starts afresh
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        read(c.text);
        EXPECT_EQ(setups[0].aggr_on, c.aggr_on);
        EXPECT_EQ(setups[0].map_offset, c.map_offset);
        expect_vec(setups[0].tool0, fresh.tool0.x, fresh.tool0.y, fresh.tool0.z, 0);   // no TOOL_AT_ZERO line
    }
}

TEST_F(PrmSetupTest, BaseFrameOffsetsAndMatrices)
{
    // Several of these lines write to the same record field. X_DIRECTION and BASE_AT_ZERO both set
    // base0; PBASE_AT_ZERO sets row 0 of the plane matrix and PLANE_AT_ZERO row 2. The second
    // TOOL_AT_ZERO line replaces the vector but has no fourth number.
    read("TOOL_AT_ZERO 0 1 0 3\nTOOL_AT_ZERO 0 0 1\n"
         "X_DIRECTION 0 1 0\nBASE_AT_ZERO 1 0 0\n"
         "EXTRA_OFFSET 1 2 3\nHOLDER_OFFSET 4 5 6\nTOOL_OFFSET 7 8 9\n"
         "TOOL_MATRIX 0 1 0 -1 0 0 0 0 1\n"
         "PBASE_AT_ZERO 0 1 0\nPLANE_AT_ZERO 1 0 0\n"
         "PLANETRANSLIMITS -90 90 0 360\n");
    const SetupRecord& s = setups[0];
    expect_vec(s.tool0, 0, 0, 1, 0);
    EXPECT_EQ(s.tool_at_zero, 3);                  // a line without n leaves it
    expect_vec(s.base0, 1, 0, 0, 0);                  // the later line of the two wins
    expect_vec(s.extra_offset, 1, 2, 3, 0);
    expect_vec(s.holder_offset, 4, 5, 6, 0);
    expect_vec(s.tool_offset, 7, 8, 9, 0);
    expect_row(s.tool_matrix, 0, 0, 1, 0);
    expect_row(s.tool_matrix, 1, -1, 0, 0);
    expect_row(s.tool_matrix, 2, 0, 0, 1);
    expect_row(s.plane, 0, 0, 1, 0);
    // Row 2 is (1,0,0) and row 0 is (0,1,0); their cross product is (0,0,1). The order of the
    // factors keeps the three rows right-handed, the reverse would give (0,0,-1).
    expect_row(s.plane, 1, 0, 0, 1);               // completed: row 2 x row 0
    expect_row(s.plane, 2, 1, 0, 0);
    EXPECT_DOUBLE_EQ(s.planetranslimits_min[0], -90);
    EXPECT_DOUBLE_EQ(s.planetranslimits_max[0], 90);
    EXPECT_DOUBLE_EQ(s.planetranslimits_min[1], 0);
    EXPECT_DOUBLE_EQ(s.planetranslimits_max[1], 360);
    // PLANETRANSLIMITS takes a minimum and a maximum for each axis in turn. Only two pairs were
    // given, so the third pair keeps its defaults.
    EXPECT_DOUBLE_EQ(s.planetranslimits_min[2], fresh.planetranslimits_min[2]);
    EXPECT_DOUBLE_EQ(s.planetranslimits_max[2], fresh.planetranslimits_max[2]);

    // A word or the end of the line in a number's place leaves its field and the later ones.
    EXPECT_EQ(read("EXTRA_OFFSET 1 2 3\nEXTRA_OFFSET 5 x 7\nHOLDER_MATRIX 1 2 3 4 5 six 7 8 9\nX_DIRECTION\n"
                   "TOOL_OFFSET 1e1 2E-1 .5\n"),
              0);
    const SetupRecord& t = setups[0];
    // The second EXTRA_OFFSET line stores its 5, stops at x and leaves 2 and 3 from the first
    // line; the 7 behind the word is not used. In the same way the holder matrix takes five
    // numbers, and elements 5 to 8 stay as init_setup set them.
    expect_vec(t.extra_offset, 5, 2, 3, 0);
    expect_row(t.holder_matrix, 0, 1, 2, 3);
    expect_row(t.holder_matrix, 1, 4, 5, fresh.holder_matrix[5]);
    expect_row(t.holder_matrix, 2, fresh.holder_matrix[6], fresh.holder_matrix[7], fresh.holder_matrix[8]);
    expect_vec(t.base0, fresh.base0.x, fresh.base0.y, fresh.base0.z, 0);
    // Exponents with either letter case and a number without a leading zero are valid: 1e1, 2E-1
    // and .5.
    expect_vec(t.tool_offset, 10, 0.2, 0.5, 0);

    // A number read only in part would be another number: the definition is fatal.
    EXPECT_EQ(read("HOLDER_MATRIX 1 2 3 4 5,6 7 8 9\n"), 8192);
    EXPECT_NE(prm_fatal_reason.find(L"\"5,6\" is not a number"), std::wstring::npos);
    EXPECT_EQ(read("HOLDER_OFFSET 1-2 3\n"), 8192);
    EXPECT_NE(prm_fatal_reason.find(L"\"1-2\" is not a number"), std::wstring::npos);

    // PLANE_AT_ZERO reads missing numbers as 0.
    read("PLANE_AT_ZERO 0 1\n");
    expect_row(setups[0].plane, 2, 0, 1, 0);
}

// ---------------------------------------------------------------------------
// Drilling and polar options
// ---------------------------------------------------------------------------

TEST_F(PrmSetupTest, DrillRapidFeedWords)
{
    // `low` comes from LTn, `high` from GTn or ALL, and `mi` from MIn. A line with a value of 0 or
    // more but no such words sets low to -1 and high to 9999.
    struct Case {
        const char* line;
        double value;
        int low, high, mi;
        uint8_t five, notintop, outcycle;
    };
    // Each line follows "DRILLRAPIDFEED -5" (value -5, nothing else set).
    const Case cases[] = {
        {"DRILLRAPIDFEED 500 5AXIS LT3 GT7", 500, 3, 9999, -7, 1, 0, 0},     // GT is not looked at
        {"DRILLRAPIDFEED 500 GT7", 500, -1, 7, -7, 0, 0, 0},
        {"DRILLRAPIDFEED 200 MI12", 200, -1, 9999, -7, 0, 0, 0},             // 12 is no misc integer
        {"DRILLRAPIDFEED 200 MI4", 200, -1, 9999, 4, 0, 0, 0},
        {"DRILLRAPIDFEED 200 ALL", 200, -1, 0, -7, 0, 0, 0},
        {"DRILLRAPIDFEED 200 LT12 ALL", 200, -1, 9999, -7, 0, 0, 0},
        {"DRILLRAPIDFEED 200 LT", 200, -1, 9999, -7, 0, 0, 0},               // no number: -1, out of range
        {"DRILLRAPIDFEED 0 NOTINTOP OUTCYCLE", 0, -1, 9999, -7, 0, 1, 1},
        {"DRILLRAPIDFEED -1 NOTINTOP LT3", -1, -7, -7, -7, 0, 0, 0},          // negative: nothing more
        {"DRILLRAPIDFEED NOTINTOP", -5, -7, -7, -7, 0, 0, 0},                 // no number: kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The first line leaves a value that no table row writes itself. A -5 afterwards means the
        // second line kept the old value, which is what the row without a number expects.
        read(std::string("DRILLRAPIDFEED -5\n") + c.line + "\n");
        SetupRecord& s = setups[0];
        EXPECT_DOUBLE_EQ(s.drillrapidfeed, c.value);
        // -7 stands for "as init_setup left it"
        EXPECT_EQ(s.drillrapidfeed_low, c.low == -7 ? fresh.drillrapidfeed_low : c.low);
        EXPECT_EQ(s.drillrapidfeed_high, c.high == -7 ? fresh.drillrapidfeed_high : c.high);
        EXPECT_EQ(s.drillrapidfeed_mi, c.mi == -7 ? fresh.drillrapidfeed_mi : c.mi);
        EXPECT_EQ(s.drillrapidfeed_5axis, c.five);
        EXPECT_EQ(s.drillrapidfeed_notintop, c.notintop);
        EXPECT_EQ(s.drillrapidfeed_outcycle, c.outcycle);
    }
    // A value run into the keyword would be read from a column later (500 as 0).
    EXPECT_EQ(read("DRILLRAPIDFEED500 NOTINTOP\n"), 8192);
    EXPECT_NE(prm_fatal_reason.find(L"the number \"500\" runs into the keyword DRILLRAPIDFEED"), std::wstring::npos);
}

TEST_F(PrmSetupTest, PolarLines)
{
    // References are stored with a sign: COSMR3 as 3, SINMR10 as -10, in polar_mr for misc reals
    // and polar_mi_ref for misc integers. `polar` is 0 when the direction comes out as zero, 1
    // otherwise, and 2 with PLANETRANS.
    struct Case {
        const char* line;
        int polar, polar_int;
        Vec3 dir;
        int mr[3], mi_ref[3];
        int kind, output, notuselimits, polar_mi;
        uint8_t onlydrill;
        int onlydrill_mi;
        uint8_t nonevercalc;
    };
    // A COS reference puts 1 into its direction component. MR11 names no misc real, so that place
    // becomes a plain 0 and the row has no direction left. The three OUTPUT words add up to 7.
    // ONLYDRILL=MI5 fills onlydrill_mi and leaves onlydrill at 0; the separate MI3 behind it goes
    // to g.polar_mi.
    const Case cases[] = {
        {"POLAR COSMR1 SINMR1 0 2", 1, 2, {1, 0, 0}, {1, -1, 0}, {}, 0, 0, 0, 0, 0, 0, 0},
        {"POLAR SINMR10 COSMR3 1 9", 1, 9, {0, 1, 1}, {-10, 3, 0}, {}, 0, 0, 0, 0, 0, 0, 0},
        {"POLAR COSMR11 SINMR2 0", 0, 0, {0, 0, 0}, {0, -2, 0}, {}, 0, 0, 0, 0, 0, 0, 0},   // 11: a value
        {"POLAR 0 COSMI2 SINMI4 5", 1, 5, {0, 1, 0}, {}, {0, 2, -4}, 0, 0, 0, 0, 0, 0, 0},
        {"POLAR 0 0 1 3 PLANETRANS", 2, 3, {0, 0, 1}, {}, {}, 0, 0, 0, 0, 0, 0, 0},
        {"POLAR 1 0 0 0 POLAR10", 1, 0, {1, 0, 0}, {}, {}, 1, 0, 0, 0, 0, 0, 0},
        {"POLAR 1 0 0 0 POLARALL POLAR20", 1, 0, {1, 0, 0}, {}, {}, 7, 0, 0, 0, 0, 0, 0},
        {"POLAR 1 0 0 0 OUTPUTGCODE OUTPUTHITCODE OUTPUTNOT", 1, 0, {1, 0, 0}, {}, {}, 0, 7, 0, 0, 0, 0, 0},
        {"POLAR 1 0 0 0 NOTUSELIMITS NONEVERCALC", 1, 0, {1, 0, 0}, {}, {}, 0, 0, 1, 0, 0, 0, 1},
        {"POLAR 1 0 0 0 ONLYDRILL", 1, 0, {1, 0, 0}, {}, {}, 0, 0, 0, 0, 1, 0, 0},
        {"POLAR 1 0 0 0 ONLYDRILL=MI5 MI3", 1, 0, {1, 0, 0}, {}, {}, 0, 0, 0, 3, 0, 5, 0},
        {"POLAR 1 0 0 0 ONLYDRILL=MI12 MI3", 1, 0, {1, 0, 0}, {}, {}, 0, 0, 0, 0, 0, 0, 0},   // line ends
        {"POLAR 0 0 0 0 POLAR10 MI4", 0, 0, {0, 0, 0}, {}, {}, 0, 0, 0, 4, 0, 0, 0},
        {"POLAR 1 0 0 6 MI2", 1, 6, {1, 0, 0}, {}, {}, 0, 0, 0, 2, 0, 0, 0},                 // n stays
        {"POLARDRILL MI2", 0, 0, {0, 0, 0}, {}, {}, 0, 0, 0, 2, 0, 0, 0},                    // a POLAR line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        read(c.line);
        const SetupRecord& s = setups[0];
        EXPECT_EQ(s.polar, c.polar);
        EXPECT_EQ(s.polar_int, c.polar_int);
        expect_vec(s.polar_dir, c.dir.x, c.dir.y, c.dir.z, 0);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(s.polar_mr[k], c.mr[k]);
            EXPECT_EQ(s.polar_mi_ref[k], c.mi_ref[k]);
        }
        EXPECT_EQ(g.polar_kind, c.kind);
        EXPECT_EQ(g.polar_output, c.output);
        EXPECT_EQ(g.notuselimits, c.notuselimits);
        EXPECT_EQ(g.polar_mi, c.polar_mi);
        EXPECT_EQ(s.polar_onlydrill, c.onlydrill);
        EXPECT_EQ(s.polar_onlydrill_mi, c.onlydrill_mi);
        EXPECT_EQ(s.polar_nonevercalc, c.nonevercalc);
    }

    // Missing values leave their fields; a token longer than 7 characters is cut.
    read("POLAR 0 0 1 3\nPOLAR 2 5\nPOLAR COSMR1234 SINMR2\n");
    // The second line changes x and y to 2 and 5 and leaves z = 1 and the 3. On the third line the
    // cut token reads as 0 for x, while SINMR2 stores its reference and does not touch the
    // component, so y is still 5.
    expect_vec(setups[0].polar_dir, 0, 5, 1, 0);      // "COSMR12" names no misc real: its integer, 0
    EXPECT_EQ(setups[0].polar_int, 3);
    EXPECT_EQ(setups[0].polar_mr[0], 0);
    EXPECT_EQ(setups[0].polar_mr[1], -2);
    EXPECT_NE(log_text().find("Token 'COSMR1234' cut to 7 characters"), std::string::npos);

    // The token form holds integers: "1.5" would be read as 1.
    EXPECT_EQ(read("POLAR SINMR10 COSMR3 1.5 9\n"), 8192);
    EXPECT_NE(prm_fatal_reason.find(L"\"1.5\" is not an integer"), std::wstring::npos);
}

TEST_F(PrmSetupTest, DrillAdjustAndDrillMaxima)
{
    struct Adjust {
        const char* line;
        int drilladjust;
    };
    const Adjust adjust[] = {
        {"DRILLADJUST", 1},          {"DRILLADJUSTX", 0x11}, {"DRILLADJUSTY", 0x21},
        {"DRILLADJUSTZ 1", 0x41},    {"DRILLADJUST DRILLADJUSTX", 1},
    };
    for (const Adjust& c : adjust) {
        SCOPED_TRACE(c.line);
        // The DRILLADJUSTY line in front leaves 0x21. A later line must replace it: DRILLADJUSTX
        // then gives 0x11, where adding bits would give 0x31. Only the keyword at the start of the
        // line counts, so the last row yields plain 1.
        read(std::string("DRILLADJUSTY\n") + c.line + "\n");
        EXPECT_EQ(setups[0].drilladjust, c.drilladjust);
    }

    read("POLARDRILLADJUST\n");
    EXPECT_EQ(setups[0].polardrilladjust, 1);
    read("POLARDRILLADJUST MINUS\n");
    EXPECT_EQ(setups[0].polardrilladjust, -1);
    // The keyword begins with POLAR, and a polar definition must not be started by it.
    EXPECT_EQ(setups[0].polar, 0);

    struct Max {
        const char* line;
        int mr[3], mi[3];
        double max[3];
        uint8_t removeg0;
    };
    // Each of the three places holds a number, MRn or MIn, and a reference leaves 0 as its number.
    // Reading stops at a word that is none of these, so in the last row the 6 is not stored.
    // REMOVEG0 goes to the global settings instead of the setup.
    const Max maxima[] = {
        {"DRILL5AXISMAX MR1 5 MI2", {1, 0, 0}, {0, 0, 2}, {0, 5, 0}, 0},
        {"DRILL5AXISMAX 1.5 2 3 REMOVEG0", {}, {}, {1.5, 2, 3}, 1},
        {"DRILL5AXISMAX 1 MI11 MR0", {}, {}, {1, 0, 0}, 0},      // out of 1..10: no reference
        {"DRILL5AXISMAX 4 x 6", {}, {}, {4, 0, 0}, 0},
    };
    for (const Max& c : maxima) {
        SCOPED_TRACE(c.line);
        read(c.line);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(setups[0].drill5axismax_mr[k], c.mr[k]);
            EXPECT_EQ(setups[0].drill5axismax_mi[k], c.mi[k]);
            EXPECT_DOUBLE_EQ(setups[0].drill5axismax[k], c.max[k]);
        }
        EXPECT_EQ(g.removeg0, c.removeg0);
    }
    // Integers in the token form: "1.5" would be read as 1.
    EXPECT_EQ(read("DRILL5AXISMAX 1.5 MI11 MR0\n"), 8192);
    EXPECT_NE(prm_fatal_reason.find(L"\"1.5\" is not an integer"), std::wstring::npos);
}

TEST_F(PrmSetupTest, DrillAndSawCycles)
{
    struct Case {
        const char* text;
        int cycle, number, saw_cycle;
    };
    // 0x10 comes from DRILL on the SETUP line. On top of it both words give 3, MPR alone 0xA and
    // DRH alone 5. The last rows check that each cycle line needs its own aggregate: SAWCYCLE
    // under DRILL stores nothing.
    const Case cases[] = {
        {"SETUP[1]TOOL DRILL\nDRILLCYCLE 3 MPR DRH\n", 0x13, 3, 0},
        {"SETUP[1]TOOL DRILL\nDRILLCYCLE 4 MPR\n", 0x1A, 4, 0},
        {"SETUP[1]TOOL DRILL\nDRILLCYCLE 5 DRH\n", 0x15, 5, 0},
        {"SETUP[1]TOOL DRILL\nDRILLCYCLE\n", 0x10, 0, 0},
        {"SETUP[1]TOOL\nDRILLCYCLE 3 MPR DRH\n", 0, 0, 0},       // no drill aggregate: ignored
        {"SETUP[1]TOOL SAW\nSAWCYCLE 9\n", 0, 0, 9},
        {"SETUP[1]TOOL DRILL\nSAWCYCLE 9\n", 0x10, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        read(c.text);
        EXPECT_EQ(setups[0].drill_aggr_cycle, c.cycle);
        EXPECT_EQ(setups[0].drill_aggr_number, c.number);
        EXPECT_EQ(setups[0].saw_aggr_cycle, c.saw_cycle);
    }
}

TEST_F(PrmSetupTest, AxisSubstitutionFillsTheCurrentSetupOnly)
{
    read("SETUP[1]TOOL\nAXISSUBST 4 ADDANGLE=2.5 DOCALC ONLYDRILL=MI3 OUTPUTNOT\n"
         "SETUP[2]TOOL\nAXISSUBST 5 MI6 USEDRILLMAX NONEVERDRILL\n");
    EXPECT_EQ(setups[0].axissubst, 4);
    EXPECT_DOUBLE_EQ(setups[0].axissubst_addangle, 2.5);
    EXPECT_EQ(setups[0].axissubst_onlydrill_mi, 3);
    // With MI6 on the line the 5 is dropped and the number of the misc integer is stored in g, so
    // it belongs to the whole machine and not to setup 1.
    EXPECT_EQ(setups[1].axissubst, 0);             // by misc integer
    EXPECT_EQ(setups[1].axissubst_usedrillmax, 1);
    EXPECT_EQ(setups[1].axissubst_noneverdrill, 1);
    EXPECT_EQ(setups[0].axissubst_usedrillmax, 0);
    EXPECT_EQ(g.axissubst_mi, 6);
    // OUTPUTNOT on an AXISSUBST line writes the same global that the POLAR output words use.
    EXPECT_EQ(g.polar_output, 4);
}

// ---------------------------------------------------------------------------
// Motion and repositioning options
// ---------------------------------------------------------------------------

TEST_F(PrmSetupTest, ModeKeywords)
{
    struct Case {
        const char* text;
        uint32_t mode;
        uint8_t alternate;
    };
    // Mode bits collect over the lines of one setup: DOPLANEMAP and NOPLANEMAP together give
    // 0x300. NEVERCALC PREROT sets 0x800 in place of 0x1000, and a plain NEVERCALC after it adds
    // the 0x1000. POLARDRILL wins over POLAR on the same line. Option words and shortened keywords
    // at the start of a line do nothing.
    const Case cases[] = {
        {"DOPLANEMAP\nNOPLANEMAP", 0x300, 0},
        {"NOTREPOSTOOLCHG", 0x20, 0},
        {"REPOSNULLCHG", 0x2, 0},
        {"REPOSNULLCHG NOT5AXDRILL", 0x42, 0},
        {"REPOSOPNULLCHG", 0x1, 0},
        {"REPOSIMULTAN", 0x4, 0},
        {"NOTREPOSIM5TO4", 0x200000, 0},
        {"REPOSG107G112", 0x8, 0},
        {"TOPREPOSITION", 0x10, 0},
        {"TOPPOSITION ALTERNATE", 0x10, 1},
        {"SPACEANGLES", 0x8000, 0},
        {"NEVERCALC", 0x1000, 0},
        {"NEVERCALC MAP BALL", 0x41400, 0},
        {"NEVERCALC PREROT", 0x800, 0},
        {"NEVERCALC PREROT\nNEVERCALC", 0x1800, 0},
        {"NEVERCALC POLARDRILL POLAR", 0x21000, 0},
        {"NEVERCALC POLAR", 0x11000, 0},
        {"NONEVERCALC\nBALL\nALTERNATE\nSPACEANGLE\nspaceangles", 0, 0},   // no keyword lines
        {"NEVERCALC\nSETUP[1]TOOL", 0, 0},                                  // a SETUP line restarts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        read(c.text);
        EXPECT_EQ(setups[0].mode, c.mode);
        EXPECT_EQ(setups[0].alternate, c.alternate);
    }

    // NEVERCALC tells the caller only from setup 0, also when a SETUP line selected it.
    read("SETUP[4]TOOL\nNEVERCALC\nSETUP[5]TOOL\nNEVERCALC\n");
    // Setup 0 is meant by slot, so key 4 counts here because it came first. In the read below
    // NEVERCALC stands under the second setup and the caller is told nothing.
    EXPECT_EQ(flags, 0x10u);
    read("SETUP[4]TOOL\nSETUP[5]TOOL\nNEVERCALC\n");
    EXPECT_EQ(flags, 0u);
}

TEST_F(PrmSetupTest, ValueKeywords)
{
    // Two pairs of contradicting lines: the later one replaces the earlier, leaving 1 for
    // STRAIGHTSRF4AX and 2 for DOUBLEDYNAMICMEM.
    read("STRAIGHTSRF5AX\nSTRAIGHTSRF4AX\nDYNAMICMEM\nDOUBLEDYNAMICMEM\nNEXTINTURRET\n");
    EXPECT_EQ(setups[0].straightsrf, 1);
    EXPECT_EQ(setups[0].ram_strategy, 2);
    EXPECT_EQ(g.nextinturret, 1);

    struct Case {
        const char* line;
        int value;
    };
    // The value is held between 1 and 16. A missing number, or one joined by '=', counts as 0 and
    // becomes 1, which is not the same as having no such line at all.
    const Case cases[] = {
        {"MAXOPDELDYBDE 12", 12}, {"MAXOPDELDYBDE 0", 1}, {"MAXOPDELDYBDE", 1}, {"MAXOPDELDYBDE=5", 1},
        {"MAXOPDELDYBDE -3", 1}, {"MAXOPDELDYBDE 16", 16}, {"MAXOPDELDYBDE 1000", 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        read(c.line);
        EXPECT_EQ(g.maxopdeldybde, c.value);
    }
    read("POINT 0 0 0\n");
    EXPECT_EQ(g.maxopdeldybde, 7);                 // no such line
}

TEST_F(PrmSetupTest, PreviousAngles)
{
    struct Case {
        const char* line;
        double tilt, angle, third;
        int mi[3], mr[3];
        uint8_t use_init;
    };
    // Each line follows "PREVTILT 1\nPREVANGLE 2\nPREVTHIRD 3".
    const Case cases[] = {
        {"PREVTILT 30", 30, 2, 3, {}, {}, 0},
        {"PREVTILT MR3", 1, 2, 3, {}, {3, 0, 0}, 0},
        {"PREVTILT 30 MI2 MR3", 1, 2, 3, {2, 0, 0}, {}, 0},
        {"PREVTILT MI", 1, 2, 3, {}, {}, 0},
        {"PREVTILT", 0, 2, 3, {}, {}, 0},
        {"PREVTILT=30", 0, 2, 3, {}, {}, 0},
        {"PREVANGLE 90 FORCE", 1, 90, 3, {}, {}, 1},
        {"PREVROT 90 FORCE", 1, 90, 3, {}, {}, 0},
        {"PREVROT MI7", 1, 2, 3, {0, 7, 0}, {}, 0},
        {"PREVANGLE MR4 FORCE", 1, 2, 3, {}, {0, 4, 0}, 1},
        {"PREVTHIRD -45.5", 1, 2, -45.5, {}, {}, 0},
        {"PREVTHIRD MR1", 1, 2, 3, {}, {0, 0, 1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Three different starting values make it visible whether a line kept a field, set it to 0
        // or wrote to a neighbour.
        read(std::string("PREVTILT 1\nPREVANGLE 2\nPREVTHIRD 3\n") + c.line + "\n");
        const SetupRecord& s = setups[0];
        EXPECT_DOUBLE_EQ(s.prevtilt, c.tilt);
        EXPECT_DOUBLE_EQ(s.prevangle, c.angle);
        EXPECT_DOUBLE_EQ(s.prevthird, c.third);
        EXPECT_EQ(s.prevtilt_mi, c.mi[0]);
        EXPECT_EQ(s.prevangle_mi, c.mi[1]);
        EXPECT_EQ(s.prevthird_mi, c.mi[2]);
        EXPECT_EQ(s.prevtilt_mr, c.mr[0]);
        EXPECT_EQ(s.prevangle_mr, c.mr[1]);
        EXPECT_EQ(s.prevthird_mr, c.mr[2]);
        EXPECT_EQ(g.use_init, c.use_init);
        EXPECT_EQ(g.prev_in_setup, 1);
    }
    read("POINT 0 0 0\n");
    // The flag is 1 after any line of the table above, so this shows that it does not carry over
    // into a file without such lines.
    EXPECT_EQ(g.prev_in_setup, 0);
}

// ---------------------------------------------------------------------------
// The keyword chain
// ---------------------------------------------------------------------------

// A keyword that starts a later one stands before it, so each line reaches the
// keyword it names and no other.
TEST_F(PrmSetupTest, KeywordChainPrefixOrder)
{
    // `took` checks two things where keywords compete: the named keyword's field has changed, and
    // the field of the keyword that could have caught the line has not. With no axis header in the
    // text, per-axis lines write to index 0.
    struct Case {
        const char* line;
        std::function<bool(const SetupRecord&)> took;
    };
    // LIMITMR3 1 2 taken as LIMIT would set limit_max[0], and AXISSUBST 2 taken as AXIS would set
    // a direction. New keywords that share a beginning with an existing one belong in this table,
    // each with the other's field in its condition.
    const Case cases[] = {
        {"POINT2 1 2 3", [](const SetupRecord& s) { return s.point2[0].x == 1 && s.point[0].x == 0; }},
        {"POINT 1 2 3", [](const SetupRecord& s) { return s.point[0].x == 1 && s.point2[0].x == 0; }},
        {"LIMITMR3 1 2", [](const SetupRecord& s) { return s.limit_misc[0] == 13 && s.limit_max[0] == 0; }},
        {"LIMITMI3 1 2", [](const SetupRecord& s) { return s.limit_misc[0] == 3 && s.limit_max[0] == 0; }},
        {"LIMIT 1 2", [](const SetupRecord& s) { return s.limit_max[0] == 2; }},
        {"EXTRALIMIT 1 2 3 4", [](const SetupRecord& s) { return s.n_exlimit == 1 && s.limit_max[0] == 0; }},
        {"SETUP_DESC \"text\"", [](const SetupRecord& s) { return s.desc == L"text\r\n"; }},
        {"PLANETRANSLIMITS 1 2",
         [](const SetupRecord& s) { return s.planetranslimits_max[0] == 2 && s.plane_mode_text.empty(); }},
        {"PLANETRANS CA", [](const SetupRecord& s) { return s.trans_flags == 2; }},
        {"PLANE_AT_ZERO 0 1 0", [](const SetupRecord& s) { return s.plane[7] == 1; }},
        {"TOOL_AT_ZERO_AGGR 0 1 0 5",
         [](const SetupRecord& s) { return s.aggr_on == 1 && s.tool_at_zero == 0 && s.tool0.y == 0; }},
        {"TOOL_AT_ZERO 0 1 0 5", [](const SetupRecord& s) { return s.aggr_on == 0 && s.tool_at_zero == 5; }},
        {"POLARDRILLADJUST 1 0 0", [](const SetupRecord& s) { return s.polardrilladjust == 1 && s.polar == 0; }},
        {"POLAR 1 0 0", [](const SetupRecord& s) { return s.polar == 1 && s.polardrilladjust == 0; }},
        {"DRILLADJUST 1 2 3", [](const SetupRecord& s) { return s.drilladjust == 1 && s.drill5axismax[0] == 0; }},
        {"DRILL5AXISMAX 1 2 3", [](const SetupRecord& s) { return s.drill5axismax[0] == 1 && s.drilladjust == 0; }},
        {"DRILLRAPIDFEED 9", [](const SetupRecord& s) { return s.drillrapidfeed == 9 && s.drilladjust == 0; }},
        {"AXISSUBST 2", [](const SetupRecord& s) { return s.axissubst == 2 && s.direction[0].x == 0; }},
        {"AXIS 1 0 0", [](const SetupRecord& s) { return s.direction[0].x == 1 && s.axissubst == 0; }},
        {"TOPPOSITION", [](const SetupRecord& s) { return s.mode == MODE_TOPREPOS; }},
        {"DOUBLEDYNAMICMEM", [](const SetupRecord& s) { return s.ram_strategy == 2; }},
        {"PREVROT 5", [](const SetupRecord& s) { return s.prevangle == 5; }},
        {"5XTHIRDS 1 2 3", [](const SetupRecord& s) { return s.point[0].x == 0 && s.direction[0].x == 0; }},
        {"THIRD TABLE", [](const SetupRecord& s) { return s.present[2] == 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        read(std::string(c.line) + "\n");
        EXPECT_TRUE(c.took(setups[0]));
    }
}

// ---------------------------------------------------------------------------
// A whole machine
// ---------------------------------------------------------------------------

TEST_F(PrmSetupTest, WholeMachineDefinition)
{
    uint32_t out = 0;
    // This test goes through read_prm and not through the helper, so it has to clear the flags
    // itself; the remaining state comes from SetUp.
    flags = 0;
    const int result = read_prm(platform::from_utf8(KMV_TEST_DATA "/setup_machine.kmv"), false, axes, sets, flags, out);
    // A failed read ends the test here, because every check below would only repeat that failure.
    ASSERT_EQ(result, 1);
    // The bits are joined over both setups: the rotary table and tilting head of setup 0, the
    // rotary head and third axis of setup 1.
    EXPECT_EQ(axes, 1u | 2u | 4u | 16u);
    EXPECT_EQ(sets, 2);
    EXPECT_EQ(flags, 0x100u | 0x200u | 0x8000u            // rotary table, first direction z < 0
                         | 0x10000u | 0x80000u              // tilting head, x < 0
                         | 0x1000000u | 0x2000000u | 0x40000000u   // third table, z > 0
                         | 9u                                // PLANETRANS CA+ROT in setup 0
                         | 0x10u);                           // NEVERCALC in setup 0
    EXPECT_EQ(g.n_sets, 2);
    EXPECT_EQ(g.setup_id[0], 10);
    EXPECT_EQ(g.setup_id[1], 20);
    // Low byte 0x0C is TOOL, second byte 0x11 is HEAD (17): the file selects by tool and head with
    // factor 100.
    EXPECT_EQ(g.set_mode, 0x110Cu);
    EXPECT_EQ(g.set_factor, 100);
    EXPECT_EQ(g.polar_kind, 2);
    EXPECT_EQ(g.polar_output, 1);
    EXPECT_EQ(g.use_init, 1);
    EXPECT_EQ(g.prev_in_setup, 1);
    EXPECT_EQ(g.maxopdeldybde, 12);
    EXPECT_EQ(g.angles, 30001);                    // the OUTPUT section after the part is read

    // Setup 0: what init_setup gave it, then every line of the file.
    SetupRecord a = fresh;
    a.desc = L"Vertical spindle\r\n";
    a.head[1] = 0;
    a.present[1] = 1;
    a.weight[1] = 2;
    a.direction[1] = {0, 0, -1};
    a.max_step = 2.5;
    a.point[1] = {100, 200, -50};
    a.limit_min[1] = -360;
    a.limit_max[1] = 360;
    a.work_min[1] = -360 - EPS;
    a.work_max[1] = 360 + EPS;
    a.resolution[1] = 0.001;
    a.soft_min[1] = a.fatal_min[1] = -360 - EPS;
    a.soft_max[1] = a.fatal_max[1] = 360 + EPS;
    a.head[0] = 1;
    a.present[0] = 1;
    a.weight[0] = 1;
    a.direction[0] = {-1, 0, 0};
    a.singularity = 0.05;
    a.point[0] = {0, 0, 150};
    a.point2[0] = {0, 0, 300};
    a.limit_min[0] = -30;
    a.limit_max[0] = 110;
    a.work_min[0] = -30 - EPS;
    a.work_max[0] = 110 + EPS;
    a.resolution[0] = 0.001;
    a.soft[0] = 5;
    a.fatal[0] = 10;
    // The zones lie above the maximum only: 110 + 5 = 115 and 110 + 10 = 120, while the minimum
    // gets just the margin. The extra limit below uses the same widths but looks at the step and
    // not at this side.
    a.soft_min[0] = a.fatal_min[0] = -30 - EPS;
    a.soft_max[0] = 115 + EPS;
    a.fatal_max[0] = 120 + EPS;
    a.n_exlimit = 1;
    a.exlimit_tilt_min[0] = -30;
    a.exlimit_tilt_max[0] = 90;
    a.exlimit_work_min[0] = -30 - EPS;
    a.exlimit_work_max[0] = 90 + EPS;
    a.exlimit_rot_min[0] = 45 + EPS;
    a.exlimit_rot_max[0] = 135 - EPS;
    a.exlimit_soft_min[0] = -35 - EPS;            // the step's sign is 0: zones on both sides
    a.exlimit_soft_max[0] = 95 + EPS;
    a.exlimit_fatal_min[0] = -40 - EPS;
    a.exlimit_fatal_max[0] = 100 + EPS;
    a.opti = 4;
    a.plane_mode_text = L"CA+ROT";
    // 0x2002 from CA+ROT and the option bit 0x40.
    a.trans_flags = 0x2042;
    a.planetranslimits_min[0] = -110;
    a.planetranslimits_max[0] = 30;
    a.planetranslimits_min[1] = -360;
    a.planetranslimits_max[1] = 360;
    a.base0 = {1, 0, 0};
    a.tool0 = {0, 0, 1};
    a.tool_at_zero = 1;
    a.extra_offset = {0, 0, 12.5};
    a.drillrapidfeed = 5000;
    a.drillrapidfeed_5axis = 1;
    a.drillrapidfeed_low = 3;
    a.drillrapidfeed_high = 9999;
    a.polardrilladjust = 1;
    a.drilladjust = 0x41;
    a.drill5axismax[0] = 1;
    a.drill5axismax[1] = 2;
    a.polar = 1;
    a.polar_dir = {1, 0, 0};
    a.polar_int = 4;
    a.mode = MODE_TOPREPOS | MODE_REPOS | MODE_NOT5AXDRL | MODE_NOCALC | MODE_MAP;
    a.alternate = 1;
    a.straightsrf = 2;
    a.ram_strategy = 1;
    a.prevtilt = 15;
    a.prevangle = 90;

    // Setup 1: an angle head with a drill aggregate and an indexing third axis.
    SetupRecord b = fresh;
    b.desc = L"Angle head\r\ndrill aggregate\r\n";
    b.drill_aggr_cycle = 0x13;
    b.drill_aggr_number = 3;
    b.head[1] = 1;
    b.present[1] = 1;
    b.weight[1] = 1;
    b.direction[1] = {0, 0, 1};
    // 360 here and the singularity of 1e-6 below are what an AXIS line stores when its fourth
    // number is 0 or missing.
    b.max_step = 360;
    // 12 stands for misc real 2. The widths 1 and 3 are kept, but no zones are worked out for this
    // axis, so its soft and fatal limits stay at their defaults.
    b.limit_misc[1] = 12;
    b.soft[1] = 1;
    b.fatal[1] = 3;
    b.head[0] = 2;
    b.present[0] = 1;
    b.weight[0] = 0.5;
    b.direction[0] = {0, 1, 0};
    b.singularity = 1e-6;
    b.limit_min[0] = -120;
    b.limit_max[0] = 120;
    b.work_min[0] = -120 - EPS;
    b.work_max[0] = 120 + EPS;
    b.resolution[0] = 2;
    b.limit_dir[0] = 1;
    b.limit_class[0] = 7;
    b.soft[0] = 0.5;
    b.fatal[0] = 1;
    b.soft_max[0] = b.fatal_max[0] = 120 + EPS;
    // This axis has its zones below the minimum: -120 - 0.5 and -120 - 1. The maximum gets the
    // margin alone.
    b.soft_min[0] = -120.5 - EPS;
    b.fatal_min[0] = -121 - EPS;
    b.head[2] = 0;
    b.weight[2] = 1;
    b.direction[2] = {0, 0, 1};
    b.error_tolerance = 0.002;
    b.point_mr[2][0] = 4;
    b.point_mr[2][2] = 6;
    b.limit_min[2] = 0;
    b.limit_max[2] = 360;
    b.work_min[2] = -EPS;
    b.work_max[2] = 360 + EPS;
    b.resolution[2] = 90;
    b.limit_dir[2] = 1;
    b.limit_class[2] = 1;
    b.soft_min[2] = b.fatal_min[2] = -EPS;
    b.soft_max[2] = b.fatal_max[2] = 360 + EPS;
    b.aggr_on = 13;
    b.map_offset = 1;
    // A quarter turn about z, written row by row.
    b.holder_matrix[0] = 0, b.holder_matrix[1] = 1, b.holder_matrix[2] = 0;
    b.holder_matrix[3] = -1, b.holder_matrix[4] = 0, b.holder_matrix[5] = 0;
    b.holder_matrix[6] = 0, b.holder_matrix[7] = 0, b.holder_matrix[8] = 1;
    b.holder_offset = {0, 0, -80};
    b.tool_matrix = b.holder_matrix;
    // Starts as a copy of the holder matrix; changing these four elements turns it into the
    // identity.
    b.tool_matrix[0] = 1, b.tool_matrix[1] = 0, b.tool_matrix[3] = 0, b.tool_matrix[4] = 1;
    b.tool_offset = {5, 0, 0};
    // Only rows 0 and 2 are given. The row between them is expected to equal init_setup's, and the
    // cross product of (0,0,1) and (1,0,0) is (0,1,0).
    b.plane[0] = 1, b.plane[1] = 0, b.plane[2] = 0;
    b.plane[6] = 0, b.plane[7] = 0, b.plane[8] = 1;
    b.axissubst = 2;
    b.axissubst_maximumstep = 0.5;
    b.axissubst_nonevercalc = 1;
    b.mode = MODE_SPACE;
    b.prevangle_mi = 3;
    b.prevthird_mr = 5;
    b.ram_strategy = 2;

    const SetupRecord* want[2] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const SetupRecord& w = *want[i];
        const SetupRecord& s = setups[i];
// Macros and not a function, because the member name is needed twice: to reach the field in both
// records and, through #f, to name it in the failure message. An index appears there just as k,
// which is why the loops add a trace with its value.
#define SAME(f) EXPECT_EQ(s.f, w.f) << #f
#define SAME_D(f) EXPECT_DOUBLE_EQ(s.f, w.f) << #f
#define SAME_V(f)                                                                                  \
    do {                                                                                           \
        SAME_D(f.x);                                                                               \
        SAME_D(f.y);                                                                               \
        SAME_D(f.z);                                                                               \
    } while (0)
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            SAME(head[k]);
            if (k < 2) {
                SAME(present[k]);       // the third axis's is an index count after completion
            }
            SAME_D(weight[k]);
            SAME_V(direction[k]);
            SAME_V(point[k]);
            SAME_V(point2[k]);
            for (int c = 0; c < 3; ++c) {
                SAME(point_mr[k][c]);
                SAME(point2_mr[k][c]);
            }
            SAME_D(limit_min[k]);
            SAME_D(limit_max[k]);
            SAME_D(resolution[k]);
            SAME_D(work_min[k]);
            SAME_D(work_max[k]);
            SAME(limit_dir[k]);
            SAME(limit_class[k]);
            SAME_D(soft[k]);
            SAME_D(fatal[k]);
            SAME_D(soft_min[k]);
            SAME_D(soft_max[k]);
            SAME_D(fatal_min[k]);
            SAME_D(fatal_max[k]);
            SAME(limit_misc[k]);
            SAME_D(planetranslimits_min[k]);
            SAME_D(planetranslimits_max[k]);
            SAME(polar_mr[k]);
            SAME(polar_mi_ref[k]);
            SAME(drill5axismax_mr[k]);
            SAME(drill5axismax_mi[k]);
            SAME_D(drill5axismax[k]);
        }
        for (int k = 0; k < 9; ++k) {
            SCOPED_TRACE(k);
            SAME_D(plane[k]);
            SAME_D(holder_matrix[k]);
            SAME_D(tool_matrix[k]);
        }
        // All entries are compared, including the unused ones, so a stray write behind n_exlimit
        // is found as well.
        for (int k = 0; k < MAX_EXLIMITS; ++k) {
            SCOPED_TRACE(k);
            SAME_D(exlimit_tilt_min[k]);
            SAME_D(exlimit_tilt_max[k]);
            SAME_D(exlimit_work_min[k]);
            SAME_D(exlimit_work_max[k]);
            SAME_D(exlimit_rot_min[k]);
            SAME_D(exlimit_rot_max[k]);
            SAME_D(exlimit_soft_min[k]);
            SAME_D(exlimit_soft_max[k]);
            SAME_D(exlimit_fatal_min[k]);
            SAME_D(exlimit_fatal_max[k]);
        }
        SAME_D(max_step);
        SAME_D(singularity);
        if (s.present[2]) {
            SAME_D(error_tolerance);    // completion raises an unset tolerance
        }
        SAME(mode);
        SAME(opti);
        SAME_V(opti_vec);
        SAME(simultannostep);
        SAME(n_exlimit);
        SAME(plane_mode_text);
        SAME_D(planetrans_value);
        SAME(trans_flags);
        SAME(plane_opts);
        SAME(drill_aggr_cycle);
        SAME(saw_aggr);
        SAME_V(base0);
        SAME_V(tool0);
        SAME(map_offset);
        SAME(aggr_on);
        SAME(tool_at_zero);
        SAME_V(extra_offset);
        SAME_V(holder_offset);
        SAME_V(tool_offset);
        SAME(polar);
        SAME(polar_int);
        SAME(drilladjust);
        SAME(polardrilladjust);
        SAME_V(polar_dir);
        SAME(polar_onlydrill);
        SAME(polar_onlydrill_mi);
        SAME(polar_nonevercalc);
        SAME(drill_aggr_number);
        SAME_D(drillrapidfeed);
        SAME(drillrapidfeed_notintop);
        SAME(drillrapidfeed_5axis);
        SAME(drillrapidfeed_outcycle);
        SAME(drillrapidfeed_low);
        SAME(drillrapidfeed_high);
        SAME(drillrapidfeed_mi);
        SAME(saw_aggr_cycle);
        SAME(axissubst);
        SAME(axissubst_onlydrill);
        SAME(axissubst_onlydrill_mi);
        SAME(axissubst_noneverdrill);
        SAME(axissubst_nonevercalc);
        SAME(axissubst_usedrillmax);
        SAME_D(axissubst_addangle);
        SAME_D(axissubst_maximumstep);
        SAME_D(prevtilt);
        SAME_D(prevangle);
        SAME_D(prevthird);
        SAME(prevtilt_mi);
        SAME(prevangle_mi);
        SAME(prevthird_mi);
        SAME(prevtilt_mr);
        SAME(prevangle_mr);
        SAME(prevthird_mr);
        SAME(alternate);
        SAME(ram_strategy);
        SAME(straightsrf);
        SAME(name);
        SAME(desc);
        EXPECT_DOUBLE_EQ(s.desc_end, 10000.0);
#undef SAME
#undef SAME_D
#undef SAME_V
    }

    const std::string log = log_text();
    // Nothing follows the blank after each id: the file selects by tool, and a name is kept only
    // in the ASK modes.
    EXPECT_NE(log.find("Setup[0] Id:10 \r\nSetup[1] Id:20 "), std::string::npos);
    EXPECT_NE(log.find("Setup End\r\n\r\n"), std::string::npos);
    // These are setup 1's weights: 0.5 for the tilting head, 1 for rotate and 1 for the third
    // axis.
    EXPECT_NE(log.find("         factor :(0.5,1,1)"), std::string::npos);
}
