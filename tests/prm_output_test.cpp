// The OUTPUT section of the parameter file and its MACHSIM line.
#include "engine/kmv_prm.h"
#include "engine/kmv_prm_output.h"
#include "test_support.h"

#include <cstdio>

namespace {

// Every test here works on shared state (g, setups, the prm_ globals and the log) and checks what
// a few parameter lines leave in it. A second read() in the same test continues from what the
// first one left. Table tests that need independent rows call SetUp() again at the top of each
// row.
class PrmOutputTest : public EngineTest {
protected:
    // The base fixture goes first and the parameter defaults go on top of the state it prepares.
    // The table loops also call this directly in the middle of a test, so it has to give a fresh
    // start however often it runs.
    void SetUp() override
    {
        EngineTest::SetUp();
        set_prm_defaults();
    }

    // Reads `text` as the body of an OUTPUT section; returns read_output's result.
    int read(const std::string& text, bool pst_mode = false)
    {
        // The same file name is reused, so each call replaces the text of the previous one, while
        // g and setups keep their values. Tests use this to see what a later line overwrites and
        // what it leaves alone.
        write_file("output.kmv", text);
        std::FILE* f = platform::open_file(path("output.kmv"), "rb");
        EXPECT_NE(f, nullptr);
        PrmStream in(f);
        // Cleared before each read, so that bits seen afterwards come from this section and not
        // from an earlier call.
        flags = 0;
        const int code = read_output(in, pst_mode, flags);
        std::fclose(f);
        return code;
    }

    // Reduces the registered records to their code numbers, in container order. Comparing the
    // result with a list therefore checks order and duplicates as well as membership.
    std::vector<int> codes() const
    {
        std::vector<int> out;
        for (const auto& e : prm_nci_codes)
            out.push_back(e.code);
        return out;
    }

    // Output flags of the latest read(). A MACHSIM line in the section sets bit 1, which
    // MachsimLine checks.
    uint32_t flags = 0;
};

using Codes = std::vector<int>;

} // namespace

// Runs each keyword line alone on fresh state and checks four effects together: the value stored,
// the codes registered, the low-code mark and the absence of a fatal error. The limit lies between
// 20800 and 20801: both codes are registered, but 20800 leaves the field at 0 and sets
// low_code_found.
TEST_F(PrmOutputTest, CodeKeywordsRegisterAndStoreOnlyUserCodes)
{
    struct Case {
        const char* line;
        // A pointer to member lets one loop check a different field of g for each row. A keyword
        // that wrote to a neighbour's field would leave its own at 0 and fail.
        int GlobalState::*field;
        int stored;
        Codes registered;
        // Expected g.low_code_found. It is not simply the opposite of a stored code: TOOLORIGIN
        // 1013 MACHINE and MOVEDIST 100 W store no user code and still leave it 0, because the
        // option word gives the line a meaning of its own.
        int low;
    };
    // Some keywords claim a block of codes around the one given: MINMAXCOORDS and NEXTTOOL take
    // the next code too, and DISTANCETIME 30100 takes 30099 to 30104, one below to four above.
    // DRILLPOINTSALL shares its field with DRILLPOINTS and is told apart by sign, so 30400 is
    // stored as -30400 but registered as 30400.
    const Case cases[] = {
        {"ANGLES 30010", &GlobalState::angles, 30010, {30010}, 0},
        {"ANGLES 20801", &GlobalState::angles, 20801, {20801}, 0},
        {"ANGLES 20800", &GlobalState::angles, 0, {20800}, 1},
        {"ANGLES", &GlobalState::angles, 0, {0}, 1},
        {"ANGLES abc", &GlobalState::angles, 0, {0}, 1},
        {"MINMAXCOORDS 30020", &GlobalState::minmaxcoords, 30020, {30020, 30021}, 0},
        {"DISTANCETIME 30100", &GlobalState::distancetime, 30100, {30099, 30100, 30101, 30102, 30103, 30104}, 0},
        {"NEXTTOOL 30200", &GlobalState::nexttool, 30200, {30200, 30201}, 0},
        {"NEXTTOOLVECTOR 30300", &GlobalState::nexttoolvector, 30300, {30300}, 0},
        {"DRILLPOINTS 30400", &GlobalState::drillpoints, 30400, {30400}, 0},
        {"DRILLPOINTSALL 30400", &GlobalState::drillpoints, -30400, {30400}, 0},
        {"SETUP 30500", &GlobalState::setup, 30500, {30500}, 0},
        {"TOOLORIGIN 30600", &GlobalState::toolorigin, 30600, {30600}, 0},
        {"TOOLORIGIN 1013 MACHINE", &GlobalState::toolorigin, 0, {}, 0},
        {"LOCALTOOLORIGIN 30601", &GlobalState::localtoolorigin, 30601, {30601}, 0},
        {"MOVEDIST 30700", &GlobalState::movedist, 30700, {30700}, 0},
        {"MOVEDIST 100 W", &GlobalState::movedist, -1, {}, 0},
        {"MOVEDIST 100", &GlobalState::movedist, 0, {}, 1},
        {"MILLPLUSB40C40 30800", &GlobalState::millplusb40c40, 30800, {30800}, 0},
        {"NEXTINFO 30900", &GlobalState::nextinfo, 30900, {30900}, 0},
        // Every other code keyword lands in its own field.
        {"MINMAXANGLES 31001", &GlobalState::minmaxangles, 31001, {31001}, 0},
        {"MINMAXVECTORS 31002", &GlobalState::minmaxvectors, 31002, {31002}, 0},
        {"TRANSANGLES 31003", &GlobalState::transangles, 31003, {31003}, 0},
        {"POSICOORDS 31004", &GlobalState::posicoords, 31004, {31004}, 0},
        {"LASTPOSI 31005", &GlobalState::lastposi, 31005, {31005}, 0},
        {"COUNTERS 31006", &GlobalState::counters, 31006, {31006}, 0},
        {"MCHNORIGIN 31007", &GlobalState::mchnorigin, 31007, {31007}, 0},
        {"SIDEVECTOR 31008", &GlobalState::sidevector, 31008, {31008}, 0},
        {"SURFVECTOR 31009", &GlobalState::surfvector, 31009, {31009}, 0},
        {"DIRVECTOR 31010", &GlobalState::dirvector, 31010, {31010}, 0},
        {"EXCENTRICI 31011", &GlobalState::excentrici, 31011, {31011}, 0},
        {"DISTTOROTATEAXIS 31012", &GlobalState::disttorotateaxis, 31012, {31012}, 0},
        {"ROTATEMATRIX 31013", &GlobalState::rotatematrix, 31013, {31013}, 0},
        {"HOLDERLENGTH 31014", &GlobalState::holderlength, 31014, {31014}, 0},
        {"TOOLVECTOR 31015", &GlobalState::toolvector, 31015, {31015}, 0},
        {"NEARESTZERODIST 31016", &GlobalState::nearestzerodist, 31016, {31016}, 0},
        {"NEXTFLY 31017", &GlobalState::nextfly, 31017, {31017}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Without a fresh start the codes of earlier rows would still be registered and
        // low_code_found would stay 1 after the first low row.
        SetUp();
        EXPECT_EQ(read(std::string(c.line) + "\n"), SECTION_NONE);
        EXPECT_EQ(g.*c.field, c.stored);
        EXPECT_EQ(codes(), c.registered);
        EXPECT_EQ(g.low_code_found, c.low);
        EXPECT_TRUE(prm_fatal_reason.empty());
    }

    // A code read in part would switch a record on under another code: the
    // definition is fatal, naming the value, and nothing is registered.
    const struct {
        const char* line;
        const wchar_t* said;
    } refused[] = {
        {"ANGLES 30001x", L"\"30001x\" is not a number"},
        {"ANGLES 3000.1", L"\"3000.1\" is not an integer"},
        {"MINMAXCOORDS 3e4", L"\"3e4\" is not an integer"},
        {"TOOLORIGIN 1013.0 MACHINE", L"\"1013.0\" is not an integer"},
        {"DRILLPOINTSALL 30400-1", L"\"30400-1\" is not a number"},
        {"NEXTFLY nan", L"\"nan\" is not a finite number"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.line);
        SetUp();
        // The return value is ignored on purpose: a refused line is recognised by prm_fatal_reason
        // and by the empty code list.
        read(std::string(c.line) + "\n");
        EXPECT_NE(prm_fatal_reason.find(c.said), std::wstring::npos) << platform::to_utf8(prm_fatal_reason);
        EXPECT_TRUE(codes().empty());
    }
}

// Option words take effect even when the code on their line is too low to be stored. TOOLORIGIN
// and POSICOORDS both add to origin_flags, so the expected mask is the sum of two lines.
TEST_F(PrmOutputTest, OptionWordsActWhateverTheCode)
{
    read("TOOLORIGIN 1013 MACHINE\n"
         "POSICOORDS 100 MACHINE ADD\n"
         "SIDEVECTOR 30001 PREV NEXT ALLWAYS\n"
         "SURFVECTOR 30002 ALLWAYS\n"
         "TRANSANGLES 30003 5AXIS\n");
    EXPECT_EQ(g.origin_flags, 1 | 2 | 8);
    EXPECT_EQ(g.sidevector_flags, 0x13);
    EXPECT_EQ(g.surfvector_allways, 1);
    EXPECT_EQ(g.transangles_5axis, 1);
    // 100 is below the user range, so the field stays 0 and the low mark is set, although MACHINE
    // and ADD on the same line were still applied.
    EXPECT_EQ(g.posicoords, 0);
    EXPECT_EQ(g.low_code_found, 1);
    EXPECT_EQ(prm_nci_codes_outside.size(), 1u);   // the 100 of POSICOORDS
}

// The reader returns the id of the header that ended the section. Only COUNTERS may take effect in
// the first text: the lines that begin with a dash or a blank are skipped, and the last ANGLES
// comes after DEBUG. If any of the three were read, angles would not be 0.
TEST_F(PrmOutputTest, SectionEndsAtTheNextHeader)
{
    EXPECT_EQ(read("-ANGLES 30001\n"
                   " ANGLES 30002\n"
                   "\n"
                   "COUNTERS 30003\n"
                   "DEBUG\n"
                   "ANGLES 30004\n"),
              SECTION_DEBUG);
    EXPECT_EQ(g.angles, 0);
    EXPECT_EQ(g.counters, 30003);
    // In pst mode the lines and the closing header carry a leading #. The first line also ends in
    // CRLF, so a carriage return left on the token would spoil the number 30005.
    EXPECT_EQ(read("#ANGLES 30005\r\n#LATHEOUTPUT\n", true), SECTION_LATHEOUTPUT);
    EXPECT_EQ(g.angles, 30005);
}

TEST_F(PrmOutputTest, SimpleOptions)
{
    host_.settings.n_places_nci = 4;
    read("MAKESTLCHUCK\n"
         "MAKESTLTOOLS SHRINK\n"
         "TVLENGTH 2.5\n"
         "PROGRESS 100000\n"
         "DRILLAS5AXIS\n"
         "HALFPIVOTCOORDINATES\n"
         "TAPOUTFEEDFACTOR 1.5\n"
         "TAPOUTFEED 300\n"
         "BOROUTFEEDFACTOR 0.5\n"
         "BOROUTFEED 200\n"
         "ARCTYPE VIAPOINT NOTG17 NOTG18\n"
         "ZEROORIGIN NOTLATHE\n"
         "XYONTHIRD\n"
         "JOINTHREAD 3\n");
    EXPECT_EQ(g.makestlchuck, 1);
    // MAKESTLTOOLS without a number falls back to 0.001, and SHRINK without a number to 1.0. The
    // second read below gives both explicitly.
    EXPECT_EQ(g.makestltools, 0.001);
    EXPECT_EQ(g.shrink, 1.0);
    EXPECT_EQ(g.tvlength, 2.5);
    EXPECT_EQ(g.progress, 100000);
    EXPECT_EQ(g.drillas, 1);
    EXPECT_EQ(g.pivotcoordinates, 2);
    EXPECT_EQ(g.tapoutfeedfactor, 1.5);
    EXPECT_EQ(g.tapoutfeed, 300);
    EXPECT_EQ(g.boroutfeedfactor, 0.5);
    EXPECT_EQ(g.boroutfeed, 200);
    // One field holds two things: a low value for the arc type, 2 for VIAPOINT, and a high bit for
    // each excluded plane. ARCTYPE lines add to it, so NOTG19 in the next read brings in 0x20 and
    // keeps the rest.
    EXPECT_EQ(g.arc_output, 2 | 0x10 | 0x40);
    EXPECT_EQ(g.zero_origin, 1 | 4);
    EXPECT_EQ(g.xyonrotate, 2);
    EXPECT_EQ(g.jointhread, 3);

    // Runs without SetUp() to separate replacing from adding: the tool values and drillas are
    // overwritten, drillas going from 1 to -1, while arc_output accumulates.
    read("MAKESTLTOOLS 0.02 SHRINK 0.9\nARCTYPE NOTG19\nDRILLAS3AXIS\n");
    EXPECT_EQ(g.makestltools, 0.02);
    EXPECT_EQ(g.shrink, 0.9);
    EXPECT_EQ(g.arc_output, 2 | 0x10 | 0x20 | 0x40);   // the low value stays
    EXPECT_EQ(g.drillas, -1);
}

// round is the power of ten for the number of decimals, so DECIMALS 3 gives 1000. Counts from 1 up
// to n_places_nci, here 4, are accepted; 0, 5 or a missing count leave round as it was.
TEST_F(PrmOutputTest, Decimals)
{
    host_.settings.n_places_nci = 4;
    g.round = 10000;
    struct Case {
        const char* line;
        int round;
    };
    // The order of the rows matters, since nothing is reset between them. The three rows after the
    // first expect 1000 because they must keep its result; an accepted 0 would have given 1.
    const Case cases[] = {{"DECIMALS 3", 1000}, {"DECIMALS 5", 1000}, {"DECIMALS 0", 1000},
                          {"DECIMALS", 1000},   {"DECIMALS 1", 10},   {"DECIMALS 4", 10000}};
    for (const Case& c : cases) {
        read(std::string(c.line) + "\n");
        EXPECT_EQ(g.round, c.round) << c.line;
    }
    // The refused 5 is logged together with the round that remains in force.
    EXPECT_NE(log_text().find("decimals=5   round=1000"), std::string::npos) << log_text();
}

// These lines write to each of the first n_sets setups, replacing what the SETUP part stored, and
// leave later records alone. The 5 put into the first setup shows that the value is assigned:
// or-ing would give 0x55 instead of 0x51.
TEST_F(PrmOutputTest, DrillOptionsOverwriteEverySetup)
{
    g.n_sets = 2;
    setups[0].drilladjust = 5;
    setups[2].drilladjust = 7;   // beyond the setups read
    read("DRILLADJUST DRILLADJUSTX DRILLADJUSTZ\nPOLARDRILLADJUST MINUS\n");
    EXPECT_EQ(setups[0].drilladjust, 0x51);
    EXPECT_EQ(setups[1].drilladjust, 0x51);
    EXPECT_EQ(setups[2].drilladjust, 7);
    EXPECT_EQ(setups[1].polardrilladjust, -1);

    struct Case {
        const char* line;
        double value;
        int low, high, mi;
        uint8_t notintop, five, outcycle;
    };
    // The limits are -1 and 9999 when the line sets none, as LT3 and GT7 do when written without a
    // blank. MI 10 is kept but MI 11 is stored as 0. ALL turns the upper limit into 0 when it
    // stands alone, but not after MI 11. With a feed of -1 only the feed is stored, and the
    // options on the line are not applied.
    const Case cases[] = {
        {"DRILLRAPIDFEED 500 NOTINTOP LT 12 GT 3", 500, -1, 9999, 0, 1, 0, 0},
        {"DRILLRAPIDFEED 500 5AXIS OUTCYCLE LT3 GT7 MI 10", 500, 3, 7, 10, 0, 1, 1},
        {"DRILLRAPIDFEED 200 ALL", 200, -1, 0, 0, 0, 0, 0},
        {"DRILLRAPIDFEED 200 MI 11 ALL", 200, -1, 9999, 0, 0, 0, 0},
        {"DRILLRAPIDFEED -1 NOTINTOP LT 2", -1, 4, 44, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        for (int i = 0; i < 2; ++i) {
            setups[i] = SetupRecord{};
            // 4 and 44 differ from the defaults -1 and 9999, so a line that leaves the limits
            // untouched can be told from one that writes the defaults. The last row depends on
            // this.
            setups[i].drillrapidfeed_low = 4;
            setups[i].drillrapidfeed_high = 44;
        }
        read(std::string(c.line) + "\n");
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(setups[i].drillrapidfeed, c.value);
            EXPECT_EQ(setups[i].drillrapidfeed_low, c.low);
            EXPECT_EQ(setups[i].drillrapidfeed_high, c.high);
            EXPECT_EQ(setups[i].drillrapidfeed_mi, c.mi);
            EXPECT_EQ(setups[i].drillrapidfeed_notintop, c.notintop);
            EXPECT_EQ(setups[i].drillrapidfeed_5axis, c.five);
            EXPECT_EQ(setups[i].drillrapidfeed_outcycle, c.outcycle);
        }
    }
}

// Unlike the drill options, POLAR respects what a setup already has: a nonzero polar marks the
// record as taken. The middle setup is taken beforehand, so the first line fills the two around
// it.
TEST_F(PrmOutputTest, PolarFillsOnlySetupsWithoutPolar)
{
    g.n_sets = 3;
    setups[1].polar = 1;
    setups[1].polar_dir = Vec3{0, 1, 0};
    read("POLAR 1 0 0 2 PLANETRANS POLAR20 OUTPUTGCODE OUTPUTNOT NOTUSELIMITS NONEVERCALC ONLYDRILL\n"
         "POLAR 0 0 1 5\n");
    EXPECT_EQ(setups[0].polar, 2);
    EXPECT_EQ(setups[0].polar_int, 2);
    EXPECT_EQ(setups[0].polar_dir.x, 1);
    EXPECT_EQ(setups[0].polar_onlydrill, 1);
    EXPECT_EQ(setups[0].polar_nonevercalc, 1);
    EXPECT_EQ(setups[2].polar, 2);
    EXPECT_EQ(setups[1].polar_dir.y, 1);   // the SETUP part's own setting stands
    EXPECT_EQ(setups[2].polar_dir.z, 0);   // the second line finds every setup filled
    EXPECT_EQ(g.polar_kind, 2);
    // OUTPUTGCODE is 1 and OUTPUTNOT is 4, and both words on one POLAR line combine to 5.
    EXPECT_EQ(g.polar_output, 5);
    EXPECT_EQ(g.notuselimits, 1);
}

// Covers the ways a POLAR line can give its direction and count: plain numbers, or a COS and SIN
// reference to misc values. Accepted and ignored forms come first, then those that make the
// definition fatal.
TEST_F(PrmOutputTest, PolarLineForms)
{
    struct Case {
        const char* line;
        int polar, n;
        Vec3 dir;
        int mr0, mr1, mi0, mi1;
        int onlydrill_mi, polar_mi, kind;
    };
    // References are stored with a sign, COS positive and SIN negative: COSMI3 SINMI4 becomes 3
    // and -4, with x of the direction set to 1. Reference 11 is out of range, so that line is
    // ignored without being fatal. A zero direction leaves polar at 0, yet its MI4 still reaches
    // g.polar_mi. MI2 replaces the count, so the 3 before it ends up as 0. The last row shows that
    // a longer keyword beginning with POLAR is not taken for POLAR.
    const Case cases[] = {
        {"POLAR COSMR1 SINMR1 0 2", 1, 2, {1, 0, 0}, 1, -1, 0, 0, 0, 0, 0},
        {"POLAR COSMI3 SINMI4 1 7", 1, 7, {1, 0, 1}, 0, 0, 3, -4, 0, 0, 0},
        {"POLAR COSMR11 SINMR1 0 2", 0, 0, {0, 0, 0}, 0, 0, 0, 0, 0, 0, 0},
        {"POLAR 0 0 0 0 POLAR10 MI4", 0, 0, {0, 0, 0}, 0, 0, 0, 0, 0, 4, 0},
        {"POLAR 1 0 0 3 MI2", 1, 0, {1, 0, 0}, 0, 0, 0, 0, 0, 2, 0},
        {"POLAR 1 0 0 0 ONLYDRILL=MI4 POLARALL", 1, 0, {1, 0, 0}, 0, 0, 0, 0, 4, 0, 7},
        {"POLAR 1 0 0 0 ONLYDRILL=MI12", 1, 0, {1, 0, 0}, 0, 0, 0, 0, 0, 0, 0},
        // The count is an int of its own: not cut like a token, never a cast of a huge double.
        {"POLAR COSMR1 SINMR1 0 12345678", 1, 12345678, {1, 0, 0}, 1, -1, 0, 0, 0, 0, 0},
        {"POLAR 1 0 0 2147483647", 1, 2147483647, {1, 0, 0}, 0, 0, 0, 0, 0, 0, 0},
        {"POLAR 0.5 -2 .25 2", 1, 2, {0.5, -2, 0.25}, 0, 0, 0, 0, 0, 0, 0},
        // A value that is no number ends the scan: the rest stays 0.
        {"POLAR 1 x 1 2", 1, 0, {1, 0, 0}, 0, 0, 0, 0, 0, 0, 0},
        {"POLARDRILLADJUST 1 0 0 2", 0, 0, {0, 0, 0}, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        SetUp();
        read(std::string(c.line) + "\n");
        const SetupRecord& s = setups[0];   // no SETUP part: the first record
        EXPECT_EQ(s.polar, c.polar);
        EXPECT_EQ(s.polar_int, c.n);
        EXPECT_EQ(s.polar_dir.x, c.dir.x);
        EXPECT_EQ(s.polar_dir.y, c.dir.y);
        EXPECT_EQ(s.polar_dir.z, c.dir.z);
        EXPECT_EQ(s.polar_mr[0], c.mr0);
        EXPECT_EQ(s.polar_mr[1], c.mr1);
        EXPECT_EQ(s.polar_mi_ref[0], c.mi0);
        EXPECT_EQ(s.polar_mi_ref[1], c.mi1);
        EXPECT_EQ(s.polar_onlydrill_mi, c.onlydrill_mi);
        EXPECT_EQ(g.polar_mi, c.polar_mi);
        EXPECT_EQ(g.polar_kind, c.kind);
        // Holds for the ignored rows too: a reference number out of range or a value that is no
        // number drops input without stopping the definition.
        EXPECT_TRUE(prm_fatal_reason.empty()) << platform::to_utf8(prm_fatal_reason);
    }

    // An integer place holds a whole integer: a fraction or an exponent would be
    // read as another number, a count beyond the integers clamped. Each makes the
    // definition fatal, naming the value.
    const struct {
        const char* line;
        const wchar_t* value;
    } refused[] = {
        {"POLAR COSMI3 SINMI4 1.5 7", L"\"1.5\""},
        {"POLAR 1 0 0 1e300", L"\"1e300\""},
        {"POLAR 1 0 0 99999999999", L"\"99999999999\""},
        {"POLAR 0.5 -2 .25 2.7", L"\"2.7\""},
        {"POLAR 1 0 0 0 MI4x", L"\"4x\""},
        // A reference's number read by its leading digits would name another misc value.
        {"POLAR COSMR1TOOLONGTOKEN SINMR2 0 1", L"\"COSMR1TOOLONGTOKEN\" is not a misc reference"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.line);
        SetUp();
        read(std::string(c.line) + "\n");
        // Looks for the quoted value only, so most rows do not depend on the wording around it.
        EXPECT_NE(prm_fatal_reason.find(c.value), std::wstring::npos) << platform::to_utf8(prm_fatal_reason);
    }
}

// Like POLAR, AXISSUBST skips a setup that already has a nonzero value, here the 3 in the second
// one. That is why 0 is raised to 1: a stored 0 would look like an unset record.
TEST_F(PrmOutputTest, Axissubst)
{
    g.n_sets = 2;
    setups[1].axissubst = 3;
    // A value may follow its equals sign directly or after a blank. ONLYDRILL=MI7 fills the misc
    // reference only, and the plain onlydrill flag stays 0.
    read("AXISSUBST 0 MAXIMUMSTEP= 2.5 ADDANGLE=10 DOCALC ONLYDRILL=MI7 NONEVERDRILL USEDRILLMAX OUTPUTNOT\n");
    EXPECT_EQ(setups[0].axissubst, 1);   // at least 1
    EXPECT_EQ(setups[0].axissubst_maximumstep, 2.5);
    EXPECT_EQ(setups[0].axissubst_addangle, 10);
    EXPECT_EQ(setups[0].axissubst_onlydrill_mi, 7);
    EXPECT_EQ(setups[0].axissubst_onlydrill, 0);
    EXPECT_EQ(setups[0].axissubst_noneverdrill, 1);
    EXPECT_EQ(setups[0].axissubst_nonevercalc, 0);
    EXPECT_EQ(setups[0].axissubst_usedrillmax, 1);
    EXPECT_EQ(setups[1].axissubst, 3);
    EXPECT_EQ(setups[1].axissubst_noneverdrill, 0);
    EXPECT_EQ(g.polar_output, 4);

    SetUp();
    // AXISSUBST shares polar_output with POLAR. The preset 2 makes the difference visible: or-ing
    // OUTPUTGCODE would give 3, assigning gives 1.
    g.polar_output = 2;
    read("AXISSUBST 4 DOCALC OUTPUTGCODE\n"
         "AXISSUBST MI5\n"
         "AXISSUBST\n");
    EXPECT_EQ(setups[0].axissubst, 1);   // no SETUP part: the first record takes the last line
    EXPECT_EQ(setups[0].axissubst_onlydrill, 0);
    // The misc reference is kept in g, not per setup, and the bare AXISSUBST line after it does
    // not clear it.
    EXPECT_EQ(g.axissubst_mi, 5);
    EXPECT_EQ(g.polar_output, 1);        // assigned, not or-ed
}

// Checks the option mask, first through the section reader and then by calling command_machsim
// directly with one line.
TEST_F(PrmOutputTest, MachsimLine)
{
    read("MACHSIM OUTPUTSIM HOMEOP PST\n");
    EXPECT_EQ(flags, 1u);
    // OUTPUTSIM, HOMEOP and PST give one bit each. Bit 0x1 is absent because it comes from the
    // equals sign after MACHSIM, as the table below shows.
    EXPECT_EQ(g.machsim, 0x2u | 0x10 | 0x100);

    struct Case {
        const char* line;
        uint32_t bits;
    };
    // An option must stand apart from the keyword: MACHSIMOUTPUTSIM sets nothing.
    const Case cases[] = {
        {"MACHSIM=1", 0x1},
        {"MACHSIM OUTPUTSIM", 0x2},
        {"MACHSIM= USELOKAL HOMETL NOTOOLHOME NOREDHOME MAPTOWCS", 0x1 | 0x8 | 0x20 | 0x40 | 0x80 | 0x200},
        {"MACHSIM HOMEOPX", 0x10},   // a word also matches the start of a longer one
        {"MACHSIMOUTPUTSIM", 0},
    };
    for (const Case& c : cases) {
        // There is no SetUp() in this loop, so the mask is cleared by hand to leave just the bits
        // of the current row.
        g.machsim = 0;
        command_machsim(platform::from_utf8(c.line));
        EXPECT_EQ(g.machsim, c.bits) << c.line;
    }
    // DONOTMP has a field of its own outside the mask, and none of the option words above touch
    // it.
    EXPECT_EQ(g.donotmp, 0);
    command_machsim(L"MACHSIM DONOTMP");
    EXPECT_EQ(g.donotmp, 1);
}

// MACHSIM reads its numbers as far as they go ("HOMEGT 50:Z"), through the
// section reader as well; a number too large for a double is refused there as
// in every line of the section, naming the value.
TEST_F(PrmOutputTest, MachsimNumbersThroughTheReader)
{
    // The number after HOMEGT ends at the colon, giving 50, and the attached :Z sets a separate
    // flag. Z= without a digit addresses the first home position, where Z has index 2.
    read("MACHSIM= HOMEGT 50:Z Z=12.5\n");
    EXPECT_EQ(g.machsim_homegt, 50);
    EXPECT_EQ(g.machsim_homegt_z, 1);
    EXPECT_EQ(g.machsim_home[0][2], 12.5);
    EXPECT_TRUE(prm_fatal_reason.empty());

    SetUp();
    read("MACHSIM= HOMEGT 50 Z=-1e400\n");
    // The message quotes the value and then the whole line, so the user can find it in the
    // parameter file.
    EXPECT_NE(prm_fatal_reason.find(L"\"-1e400\" is beyond the range of numbers: MACHSIM= HOMEGT 50 Z=-1e400"),
              std::wstring::npos)
        << platform::to_utf8(prm_fatal_reason);
    // The refused value must not reach the home position as an infinity.
    EXPECT_EQ(g.machsim_home[0][2], 0);
}

// The order is built from the letters as given, skipping blanks and logging repeats, then
// completed with the missing axes in the sequence X, Y, Z, R, T, each logged. For ZZXY the second
// Z is dropped, and R and T are appended to give ZXYRT.
TEST_F(PrmOutputTest, MachsimMoveOrder)
{
    struct Case {
        const char* line;
        const wchar_t* order;
        std::vector<const char*> logged;
    };
    // The result of the first row equals the default order, so only its log lines prove that the
    // line was read. A MOVE: with no letters gives XYZRT, not the default.
    const Case cases[] = {
        {"MACHSIM MOVE:ZZXY", L"ZXYRT",
         {"MACHSIM MOVE: Z already defined", "MACHSIM MOVE: R not defined", "MACHSIM MOVE: T not defined"}},
        {"MACHSIM MOVE:T R", L"TRXYZ",
         {"MACHSIM MOVE: X not defined", "MACHSIM MOVE: Y not defined", "MACHSIM MOVE: Z not defined"}},
        {"MACHSIM MOVE:RTZYX", L"RTZYX", {}},
        {"MACHSIM MOVE:", L"XYZRT", {"MACHSIM MOVE: X not defined", "MACHSIM MOVE: T not defined"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Also needed for the log: the complete order RTZYX must log nothing, and messages from
        // the rows before it would break that check.
        SetUp();
        command_machsim(platform::from_utf8(c.line));
        // One MOVE applies to every entry of the order list.
        for (const std::wstring& o : g.machsim_move_order)
            EXPECT_EQ(o, c.order);
        for (const char* text : c.logged)
            EXPECT_NE(log_text().find(text), std::string::npos) << text;
        if (c.logged.empty()) {
            EXPECT_EQ(log_text().find("MACHSIM MOVE"), std::string::npos);
        }
    }
    SetUp();
    command_machsim(L"MACHSIM OUTPUTSIM");
    EXPECT_EQ(g.machsim_move_order[0], L"ZXYRT");   // no MOVE: keeps the default
}

// Home values are indexed by position and axis: X has index 0, Z 2 and R 4. A digit after the
// letter selects the position counting from 1, and no digit means the first, so Z4=-1.5 lands in
// [3][2].
TEST_F(PrmOutputTest, MachsimValues)
{
    command_machsim(L"MACHSIM X= 10 X2= 20 R=5 Z4=-1.5 HOMEGT 50:Z MAXA= MAXD=100 COMPERROR=30500");
    EXPECT_EQ(g.machsim_home[0][0], 10);
    // Each position has a mask with bit 1 << axis for the values given, so X and R make 0x1 and
    // 0x10. This distinguishes a home of 0 from one never set.
    EXPECT_EQ(g.machsim_home_set[0], 0x1u | 0x10);
    EXPECT_EQ(g.machsim_home[0][4], 5);
    EXPECT_EQ(g.machsim_home[1][0], 20);
    EXPECT_EQ(g.machsim_home_set[1], 0x1u);
    EXPECT_EQ(g.machsim_home[3][2], -1.5);
    EXPECT_EQ(g.machsim_home_set[3], 0x4u);
    EXPECT_EQ(g.machsim_homegt, 50);
    EXPECT_EQ(g.machsim_homegt_z, 1);
    EXPECT_EQ(g.machsim_maxa, 0);      // an empty MAXA= replaces the default
    EXPECT_EQ(g.machsim_maxd, 100);
    // MAXA and MAXD leave the two rap limits at their defaults, although the names begin alike.
    EXPECT_EQ(g.machsim_maxarap, 360);
    EXPECT_EQ(g.machsim_maxdrap, 999);
    EXPECT_EQ(g.machsim_comperror, 0);  // only with COMPENSATE
    EXPECT_EQ(g.machsim_compensate, 0);

    // Runs on the state left by the first line. X1 addresses the same slot as plain X and replaces
    // its 10 with 7.
    command_machsim(L"MACHSIM X1=7 HOMEGT 0 :Z COMPENSATE COMPERROR=30500 SHARPCORNERS= NOTHORIARCS=0");
    EXPECT_EQ(g.machsim_home[0][0], 7);
    EXPECT_EQ(g.machsim_home[0][4], 5);   // values of earlier lines stay
    EXPECT_EQ(g.machsim_homegt, 0);
    EXPECT_EQ(g.machsim_compensate, 1);
    EXPECT_EQ(g.machsim_comperror, 30500);
    // For these two words presence alone counts: an empty value and even =0 both switch the option
    // on.
    EXPECT_EQ(g.machsim_sharpcorners, 1);
    EXPECT_EQ(g.machsim_nothoriarcs, 1);
    // "R=" is a word of its own: COMPERROR= does not set the R home position.
    EXPECT_EQ(g.machsim_home_set[0], 0x1u | 0x10);

    SetUp();
    // With a blank before it, :Z no longer belongs to HOMEGT and the flag stays 0. The COMPERROR
    // code is dropped because COMPENSATE is not on the line.
    command_machsim(L"MACHSIM HOMEGT 0 :Z COMPERROR=30500 R1=3");
    EXPECT_EQ(g.machsim_homegt_z, 0);
    EXPECT_EQ(g.machsim_comperror, 0);
    EXPECT_EQ(g.machsim_home[0][4], 3);
}

// Goes through read_prm, so the OUTPUT header has to lead into this section and DEBUG has to end
// it. The flag raised by MACHSIM must also travel out through the last argument.
TEST_F(PrmOutputTest, WholeFileThroughTheReader)
{
    write_file("machine.kmv", "OUTPUT\n"
                              "ANGLES 30010\n"
                              "MACHSIM OUTPUTSIM\n"
                              "DEBUG\n"
                              "DONOTMP\n");
    uint32_t axes = 0, axis_flags = 0, output_flags = 0;
    int sets = 0;
    read_prm(path("machine.kmv"), false, axes, sets, axis_flags, output_flags);
    EXPECT_EQ(g.angles, 30010);
    EXPECT_EQ(g.machsim, 0x2u);
    EXPECT_EQ(output_flags, 1u);
}
