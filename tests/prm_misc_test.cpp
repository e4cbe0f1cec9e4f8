// The MISC, LATHEOUTPUT and DEBUG sections and the misc-value look-ups.
#include "engine/kmv_prm.h"
#include "engine/kmv_prm_misc.h"
#include "test_support.h"

#include <cstdio>
#include <functional>

namespace {

// Runs the readers of the MISC, LATHEOUTPUT and DEBUG sections over small texts and checks what
// they leave in g, setups and the flag word. Each helper writes its text to section.kmv in the
// test's directory, opens it as a PrmStream and returns the reader's code, which tells how the
// section ended. The results are global state that outlives a helper call, so a test calls
// set_prm_defaults between cases unless it means to check what a second section keeps. The look-up
// test reads the tables that a MISC section filled, and the last test takes all three sections
// through read_prm.
class PrmMiscTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        set_prm_defaults();
        // Set after the defaults, so that they cannot replace it. A test that calls
        // set_prm_defaults again and needs two setups sets it anew.
        g.n_sets = 2;
    }

    // Runs one section reader over `text` (the lines after the section header).
    int read_section(const std::string& text, const std::function<int(PrmStream&)>& reader)
    {
        write_file("section.kmv", text);
        // Binary mode keeps a "\r\n" in the text as written, on every platform, so the reader
        // itself has to cope with it.
        std::FILE* f = std::fopen((dir_ / "section.kmv").c_str(), "rb");
        EXPECT_NE(f, nullptr);
        PrmStream in(f);
        const int code = reader(in);
        std::fclose(f);
        return code;
    }

    int misc(const std::string& text, bool pst = false)
    {
        return read_section(text, [&](PrmStream& in) { return read_misc_section(in, pst, flags_); });
    }
    int lathe(const std::string& text)
    {
        return read_section(text, [](PrmStream& in) { return read_lathe_output(in, false); });
    }
    int debug(const std::string& text)
    {
        return read_section(text, [](PrmStream& in) { return read_debug_section(in, false); });
    }

    // No helper clears it between calls. It starts at 0 in each test because the framework builds
    // a new fixture object per test.
    uint32_t flags_ = 0;
};

TEST_F(PrmMiscTest, PlainItemsSetTheirFieldsAndAxisBits)
{
    // With y and z non-zero and x zero, TOOLLENGTH gives 0x40 and 0x80 but not 0x20. The 0x20
    // expected below can then come from XOFFSET alone, and 0x80 from TOOLLENGTH alone, as the
    // ZOFFSET lines are not taken.
    setups[0].tool0 = {0, 1, 1};
    const int code = misc("XOFFSET 12.5\r\n"
                          "YOFFSET -12.5\n"
                          "EEREWIND 3\n"
                          "ENTRYREWIND 10 OP_PRM FEED\n"
                          "XOFFSET 5 OP_PRM\n"
                          "PREFERTILT 2\n"
                          "MAXSTEPLENGTH 0.75\n"
                          "EXETOLERANCE 0.02\n"
                          "ONESIDE 1\n"
                          "PREFERTILTANGLE 45\n"
                          "TOOLLENGTH 100\n"
                          "xoffset 7\n"
                          "XOFFSET=9\n"
                          " ZOFFSET 4\n"
                          "OUTPUT\n"
                          "ZOFFSET 6\n");
    // OUTPUT ends the section, and the code names the section whose header was met.
    EXPECT_EQ(code, SECTION_OUTPUT);
    EXPECT_EQ(g.xoffset, 5.0);   // near-misses in case or with '=' change nothing
    EXPECT_EQ(g.yoffset, -12.5); // a minus number is no negation mark
    EXPECT_EQ(g.zoffset, 0.0);   // blank-led line skipped, line after the header not read
    // The maxima and the marks are indexed differently: ENTRYREWIND puts its 10 in rewind_max[1],
    // but its OP_PRM and FEED marks at index 2.
    EXPECT_EQ(g.rewind_max[0], 3.0);
    EXPECT_EQ(g.rewind_max[1], 10.0);
    EXPECT_EQ(g.op_prm_rewind[2], 1);
    EXPECT_EQ(g.feed_rewind[2], 1);
    EXPECT_EQ(g.op_prm_rewind[0], 0);
    EXPECT_EQ(g.prefertilt, 2);
    // From here the fields bear other names than their keywords: MAXSTEPLENGTH fills line_step,
    // EXETOLERANCE post_exe_t_value, ONESIDE force_solution and PREFERTILTANGLE fixed_tilt.
    EXPECT_EQ(g.line_step, 0.75);
    EXPECT_EQ(g.post_exe_t_value, 0.02);
    EXPECT_EQ(g.force_solution, 1);
    EXPECT_EQ(g.fixed_tilt, 45.0);
    EXPECT_EQ(flags_, 0x20u | 0x40u | 0x80u);   // X, Y offsets; TOOLLENGTH from tool0 y and z
    // Plain numbers tie no item to a misc value, so all 30 entries keep -1.
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(g.axis_index_table[i], -1) << i;
}

// One MISC line and what it must leave in the source tables.
struct QualifierCase {
    const char* lines;
    int item;
    // Misc numbers are stored from zero, so MR3 gives 2, and -1 means no tie. Sources such as WCS
    // are stored here too, as MISC_SOURCE_ constants.
    int real_source;   // axis_index_table[item]
    int int_source;    // axis_int_index_table[item]
    // Further checks on g, run before the next case resets it; may be empty. The tables it looks
    // at are indexed by misc number less one, not by item.
    std::function<void()> check;
};

TEST_F(PrmMiscTest, QualifiersTieItemsToMiscValuesAndSources)
{
    const QualifierCase cases[] = {
        {"XOFFSET -MR3 0 0\n", MISC_XOFFSET, 2, -1, [] {
             // The minus sign is kept per misc real. The next case shows that it has no effect on
             // a misc integer.
             EXPECT_EQ(g.axis_negate[2], 1);
             EXPECT_EQ(g.axis_add_on[2], 0);
         }},
        {"XOFFSET -MI3\n", MISC_XOFFSET, -1, 2, [] { EXPECT_EQ(g.axis_negate[2], 0); }},
        {"XOFFSET MR3 ADD\n", MISC_XOFFSET, 2, -1, [] {
             // ADD without a number before it adds 0 but is still switched on.
             EXPECT_EQ(g.axis_add[2], 0.0);
             EXPECT_EQ(g.axis_add_on[2], 1);
         }},
        {"YOFFSET MR4 2.5 ADD\n", MISC_YOFFSET, 3, -1, [] {
             // A single number before ADD is the amount to add; two numbers, as in the next case,
             // are the minimum and maximum.
             EXPECT_EQ(g.axis_add[3], 2.5);
             EXPECT_EQ(g.axis_add_on[3], 1);
         }},
        {"MAXROTATION MR2 -30 30\n", MISC_MAXROTATION, 1, -1, [] {
             EXPECT_EQ(g.axis_min[1], -30.0);
             EXPECT_EQ(g.axis_max[1], 30.0);
         }},
        // Bounds are per misc number: MI2 overwrites what MR2 gave.
        {"MAXROTATION MR2 -30 30\nUSENURBS MI2 5 6\n", MISC_USENURBS, -1, 1, [] {
             // The first item keeps its tie to MR2 although the bounds it brought are gone.
             EXPECT_EQ(g.axis_index_table[MISC_MAXROTATION], 1);
             EXPECT_EQ(g.axis_min[1], 5.0);
             EXPECT_EQ(g.axis_max[1], 6.0);
         }},
        {"G9ANGLE MR10 1 2 SETMINMAX FIRSTISALL\n", MISC_G9ANGLE, 9, -1, [] {
             EXPECT_EQ(g.mr_setminmax[9], 1);
             EXPECT_EQ(g.mi_setminmax[9], 0);
             EXPECT_EQ(g.firstisall[9], 1);
         }},
        {"G9ANGLE MI1 1 2 SETMINMAX ADD\n", MISC_G9ANGLE, -1, 0, [] {
             EXPECT_EQ(g.mi_setminmax[0], 1);
             EXPECT_EQ(g.axis_add_on[0], 0);   // ADD means nothing on a misc integer
         }},
        {"TOOLLENGTH OALENGTH+HOLDER\n", MISC_TOOLLENGTH, MISC_SOURCE_OALENGTH_HOLDER, -1, nullptr},
        {"ZOFFSET OALENGTH+MR\n", MISC_ZOFFSET, MISC_SOURCE_OALENGTH_MR, -1, nullptr},
        {"XOFFSET WCS\n", MISC_XOFFSET, MISC_SOURCE_WCS, -1, nullptr},
        {"YOFFSET TLPLORIGIN\n", MISC_YOFFSET, MISC_SOURCE_TLPLORIGIN, -1, nullptr},
        {"EEREWIND WCS\n", MISC_EEREWIND, -1, -1, nullptr},
        // A later plain number does not clear a tie.
        {"G9ANGLE MR5\nG9ANGLE 7\n", MISC_G9ANGLE, 4, -1, [] { EXPECT_EQ(g.g9angle, 7.0); }},
        {"XOFFSET mr3\n", MISC_XOFFSET, -1, -1, nullptr},
        {"XOFFSET MR11\n", MISC_XOFFSET, -1, -1, nullptr},
        // An unlisted item stores no tie but its bounds still land.
        {"NOSUCHITEM MR6 1 9\n", MISC_XOFFSET, -1, -1, [] { EXPECT_EQ(g.axis_max[5], 9.0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        // Without the reset, ties from earlier cases would remain, and the cases that expect -1
        // would fail.
        set_prm_defaults();
        misc(c.lines);
        EXPECT_EQ(g.axis_index_table[c.item], c.real_source);
        EXPECT_EQ(g.axis_int_index_table[c.item], c.int_source);
        if (c.check)
            c.check();
    }
}

TEST_F(PrmMiscTest, ToolOffsetsWithASourceStillSetAxisBits)
{
    misc("TOOLOFFSETY WCS\nTOOLOFFSETZ MR1\n");
    // TOOLOFFSETY gives 0x40 and TOOLOFFSETZ 0x80, though neither line holds a plain number.
    EXPECT_EQ(flags_, 0x40u | 0x80u);
    EXPECT_EQ(g.axis_index_table[MISC_TOOLOFFSETY], -1);   // sources only for offsets and length
    EXPECT_EQ(g.axis_index_table[MISC_TOOLOFFSETZ], 0);
}

TEST_F(PrmMiscTest, Only5AxisSimultanOnToolLength)
{
    for (const char* line : {"TOOLLENGTH MR1 0 0 ONLY5AXISSIMULTAN\n", "TOOLLENGTH ONLY5AXISSIMULTAN\n"}) {
        // Clears the switch, so that the second line cannot pass on what the first one set.
        set_prm_defaults();
        misc(line);
        EXPECT_EQ(g.only5axissimultan, 1) << line;
    }
    set_prm_defaults();
    misc("XOFFSET 1 ONLY5AXISSIMULTAN\n");
    EXPECT_EQ(g.only5axissimultan, 0);
}

TEST_F(PrmMiscTest, PreviousAnglesGoToEverySetupUnlessTheSetupGaveThem)
{
    setups[2].prevangle = 55;   // beyond n_sets: untouched
    misc("PREVANGLE 90 FORCE\nPREVTILT 30\n");
    EXPECT_EQ(g.use_init, 1);
    for (int s = 0; s < 2; ++s) {
        EXPECT_EQ(setups[s].prevangle, 90.0);
        EXPECT_EQ(setups[s].prevtilt, 30.0);
        // PREVTHIRD was not given, and an angle not given is written as 0.
        EXPECT_EQ(setups[s].prevthird, 0.0);
    }
    EXPECT_EQ(setups[2].prevangle, 55.0);

    // A second MISC section without PREV items writes 0 again.
    misc("XOFFSET 1\n");
    EXPECT_EQ(setups[1].prevangle, 0.0);
    EXPECT_EQ(setups[1].prevtilt, 0.0);

    set_prm_defaults();
    g.n_sets = 2;
    // Marks the angles as given by the setup: the MISC values must then leave setups alone.
    g.prev_in_setup = 1;
    setups[0].prevangle = 12;
    misc("PREVROT 90 FORCE\nPREVTHIRD 4\n");
    EXPECT_EQ(g.use_init, 0);   // FORCE counts on PREVANGLE only
    EXPECT_EQ(setups[0].prevangle, 12.0);
    EXPECT_EQ(setups[0].prevthird, 0.0);
    misc("PREVANGLE MI4 FORCE\n");
    // FORCE works even where the angle comes from a misc integer and the setup has its own angles.
    EXPECT_EQ(g.use_init, 1);
    EXPECT_EQ(g.axis_int_index_table[MISC_PREVANGLE], 3);
}

TEST_F(PrmMiscTest, ArcToleranceOnlyLowers)
{
    // A value is taken only if it lies above tolerance and below the present arc_tol. With 0.01
    // and 1.0, 0.5 is taken, while 0.005 and 0.01 itself are not; with arc_tol already at 0.1, 0.5
    // would raise it and is ignored.
    struct {
        double tolerance, arc_tol;
        const char* line;
        double expect;
    } cases[] = {
        {0.01, 1.0, "ARCTOLERANCE 0.5\n", 0.5},
        {0.01, 0.1, "ARCTOLERANCE 0.5\n", 0.1},
        {0.01, 1.0, "ARCTOLERANCE 0.005\n", 1.0},
        {0.01, 1.0, "ARCTOLERANCE 0.01\n", 1.0},
    };
    for (const auto& c : cases) {
        set_prm_defaults();
        g.tolerance = c.tolerance;
        g.arc_tol = c.arc_tol;
        // A marker value, to show that ARCTOLERANCE leaves the angle tolerance alone.
        g.angle_tol = 0.25;
        misc(c.line);
        EXPECT_EQ(g.arc_tol, c.expect) << c.line;
        EXPECT_EQ(g.angle_tol, 0.25);
    }
}

TEST_F(PrmMiscTest, ComboMiListsStayInsideTheirTable)
{
    std::string text = "COMBOMI3 \"A\" \"B\"\n"
                       "COMBOMI\n"
                       "COMBOMI 11 \"X\"\n"
                       "COMBOMI-1 \"X\"\n"
                       "COMBOMI4 " + std::string(300, 'x') + "\n";
    // Three entries are taken by now, as the lines with 11 and -1 use none. These eight must fill
    // the table from entry 3 to its end.
    for (int i = 0; i < 8; ++i)
        text += "COMBOMI5 \"more\"\n";
    misc(text);
    EXPECT_EQ(g.combomi[0].number, 3);
    // The whole line is stored, keyword and quotes included.
    EXPECT_EQ(g.combomi[0].text, L"COMBOMI3 \"A\" \"B\"");
    EXPECT_EQ(g.combomi[1].number, 0);   // no number: ends the driver's list
    EXPECT_EQ(g.combomi[2].number, 4);   // out-of-range numbers were skipped
    EXPECT_EQ(g.combomi[2].text.size(), COMBOMI_TEXT_MAX);
    for (int k = 3; k < COMBOMI_COUNT; ++k)
        EXPECT_EQ(g.combomi[k].number, 5);
    EXPECT_NE(log_text().find("COMBOMI"), std::string::npos);

    // A second section starts its lists from the first entry again.
    misc("COMBOMI7 \"Z\"\n");
    EXPECT_EQ(g.combomi[0].number, 7);
}

TEST_F(PrmMiscTest, LongTokensAndFileEnd)
{
    // A token longer than 63 characters empties it and the tokens after it.
    misc("XOFFSET " + std::string(64, '1') + " 5\nYOFFSET 2." + std::string(61, '0') + "\n");
    EXPECT_EQ(g.xoffset, 0.0);
    // "2." and 61 zeros make exactly 63 characters, the longest token that is still read.
    EXPECT_EQ(g.yoffset, 2.0);

    // In a post file '#' lines belong to the section; the last line needs no break.
    set_prm_defaults();
    // The end of the file gives 0, as against the code of a following section.
    EXPECT_EQ(misc("#XOFFSET 3\n#ZOFFSET 2", true), 0);
    EXPECT_EQ(g.xoffset, 3.0);
    EXPECT_EQ(g.zoffset, 2.0);
    EXPECT_EQ(misc("#KMV_SECTION_END\n", true), SECTION_END);
}

TEST_F(PrmMiscTest, LatheOutputCodesAndOptions)
{
    const int code = lathe("OUTMODES 30001\n"
                           "OUTROUGH 30010\n"
                           "OUTANGLE 100\n"
                           "NEXTTOOL 30020\n"
                           "DISTANCETIME 30030\n"
                           "NEXTINTURRET\n"
                           "REMOVE 1018\n"
                           "REMOVE 1041\n"
                           "FLIPXY\n"
                           "JOINTHREAD 3\n"
                           "DEBUG\n");
    EXPECT_EQ(code, SECTION_DEBUG);
    EXPECT_EQ(g.lathe_output, 0);   // the header decides it, not the section
    EXPECT_EQ(g.outmodes, 30001);
    EXPECT_EQ(g.outrough, 30010);
    // The code 100 is too low to be stored; it is only counted in low_code_found.
    EXPECT_EQ(g.outangle, 0);
    EXPECT_EQ(g.low_code_found, 1);
    EXPECT_EQ(g.nexttool, 30020);
    EXPECT_EQ(g.distancetime, 30030);
    EXPECT_EQ(g.nextinturret, 1);
    EXPECT_EQ(g.remove_1018, 1);
    // REMOVE 1041 matches neither code and sets nothing.
    EXPECT_EQ(g.remove_1040, 0);
    EXPECT_EQ(g.flipxy, 1);
    EXPECT_EQ(g.jointhread, 3);

    std::vector<int> codes;
    for (const auto& e : prm_nci_codes)
        codes.push_back(e.code);
    // The list follows the order of the lines and holds more than the codes written: 30030, for
    // one, is followed by 30031 to 30034. The refused 100 is in it too.
    const std::vector<int> expect = {30001, 30009, 30010, 30012, 100, 30020, 30021,
                                     30029, 30030, 30031, 30032, 30033, 30034};
    EXPECT_EQ(codes, expect);
    // Stops the test here if the list is empty, since the next line reads its first entry.
    ASSERT_EQ(prm_nci_codes_outside.size(), 1u);
    EXPECT_EQ(prm_nci_codes_outside[0].text, L"OUTANGLE");

    // The rest of the keywords; a JOINTHREAD without number switches it off again.
    lathe("OUTGROOVE 30040\n"
          "NEARESTZERODIST 30041\n"
          "NEXTINFO 30042\n"
          "REMOVE 1040\n"
          "FLIPZSUBSPINDLE\n"
          "FLIPXREVOLVER\n"
          "JOINTHREAD\n"
          "OUTMODES\n");
    // The defaults were not restored before this second section, so fields it does not set still
    // hold the values of the first.
    EXPECT_EQ(g.outgroove, 30040);
    EXPECT_EQ(g.nearestzerodist, 30041);
    EXPECT_EQ(g.nextinfo, 30042);
    EXPECT_EQ(g.remove_1040, 1);
    EXPECT_EQ(g.flipzsubspindle, 1);
    EXPECT_EQ(g.flipxrevolver, 1);
    EXPECT_EQ(g.jointhread, 0);
    EXPECT_EQ(g.outmodes, 30001);   // no code: the earlier one stays, the line counts
    EXPECT_EQ(g.low_code_found, 2);
}

TEST_F(PrmMiscTest, DebugSwitches)
{
    struct {
        const char* text;
        // Without LEVEL=, IGNORE gives 1 and TEST gives -1. Only the first word of a line counts,
        // so "DONOTMP DOONLYMP" sets donotmp alone. TESTING is taken as TEST, but the blank-led,
        // lower-case ignore is not taken.
        int ignore, test, doonlymp, donotmp, simlog;
    } cases[] = {
        {"", 0, 0, 0, 0, 0},
        {"IGNORE\nTEST\n", 1, -1, 0, 0, 0},
        {"IGNORE LEVEL=2\nTEST LEVEL=3\n", 2, 3, 0, 0, 0},
        {"IGNORE LEVEL=0 \nTEST LEVEL=5 X\n", 0, 5, 0, 0, 0},
        {"DONOTMP DOONLYMP\nSIMLOG\n", 0, 0, 0, 1, 1},
        {"DOONLYMP\n ignore\nTESTING\n", 0, -1, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        set_prm_defaults();
        EXPECT_EQ(debug(c.text), 0);
        EXPECT_EQ(g.ignore, c.ignore);
        EXPECT_EQ(g.test, c.test);
        EXPECT_EQ(g.doonlymp, c.doonlymp);
        EXPECT_EQ(g.donotmp, c.donotmp);
        EXPECT_EQ(g.simlog, c.simlog);
    }
}

TEST_F(PrmMiscTest, ValueLookUps)
{
    misc("MAXROTATION MR2 -30 30\n"
         "G9ANGLE MR3 5 5\n"
         "XOFFSET MR4 1 9 ADD\n"
         "USENURBS MI1 0 1\n"
         "TOOLLENGTH OALENGTH\n");
    // Entry 1 is MR2, so MAXROTATION sees 45 against its bounds of -30 and 30.
    const double reals[10] = {1, 45, -7, 20, 0, 0, 0, 0, 0, 0};
    const int ints[10] = {8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    struct {
        int item;
        double expect;
    } cases[] = {
        {MISC_MAXROTATION, 30.0},   // clamped to the maximum
        {MISC_G9ANGLE, -7.0},       // max not above min: unclamped
        {MISC_XOFFSET, 20.0},       // ADD: unclamped
        {MISC_TOOLLENGTH, 123.0},   // a source, not a misc real: left as it was
        {MISC_YOFFSET, 123.0},      // no source
        {-1, 123.0},
        {30, 123.0},
    };
    for (const auto& c : cases) {
        // A value no case expects from a misc real, so a look-up that writes nothing can be told
        // from one that does. The items -1 and 30 lie just outside the table.
        double v = 123.0;
        get_axis_value(c.item, reals, v);
        EXPECT_EQ(v, c.expect) << c.item;
    }
    double v = 123.0;
    get_axis_int_value(MISC_USENURBS, ints, v);
    EXPECT_EQ(v, 8.0);   // integers are never clamped
    // Set again because MAXROTATION is tied to a misc real, and the integer look-up must leave the
    // variable alone.
    v = 123.0;
    get_axis_int_value(MISC_MAXROTATION, ints, v);
    EXPECT_EQ(v, 123.0);

    double low = 0;
    // MR2 at -100 tests the lower bound, where the table above tested the upper.
    const double below[10] = {0, -100, 0, 0, 0, 0, 0, 0, 0, 0};
    get_axis_value(MISC_MAXROTATION, below, low);
    EXPECT_EQ(low, -30.0);
}

} // namespace

namespace {

TEST_F(PrmMiscTest, SectionsThroughTheReader)
{
    // Each header ends the section before it, so the readers have to hand over to one another, and
    // MISC comes twice.
    write_file("machine.kmv", "SETUP[1]\n"
                              "MISC EDIT\n"
                              "XOFFSET 2\n"
                              "LATHEOUTPUT2\n"
                              "OUTMODES 30001\n"
                              "DEBUG\n"
                              "IGNORE LEVEL=2\n"
                              "MISC\n"
                              "YOFFSET 3\n");
    uint32_t axes = 0, axis_flags = 0, output_flags = 0;
    int sets = 0;
    read_prm(path("machine.kmv"), false, axes, sets, axis_flags, output_flags);
    // EDIT stands on the MISC header line, which the section helpers above never see.
    EXPECT_EQ(g.edit, 1);
    // The second MISC section leaves this offset alone, unlike the PREV angles, which it would
    // write as 0.
    EXPECT_EQ(g.xoffset, 2.0);
    EXPECT_EQ(g.yoffset, 3.0);
    EXPECT_EQ(g.lathe_output, 0);   // not a lathe machine
    EXPECT_EQ(g.outmodes, 30001);
    EXPECT_EQ(g.ignore, 2);
    // 0x20 comes from the first MISC section and 0x40 from the second, so the bits must add up
    // across sections. The mask leaves other bits out of the check.
    EXPECT_EQ(axis_flags & 0x60u, 0x60u);
}

} // namespace
