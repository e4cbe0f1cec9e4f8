// Problems of a machine definition are never dropped without a word: unknown
// keyword lines and setups beyond the table are listed with their line numbers
// in the log and one "KMV Warning" box; an axis without a direction, an
// inverted limit and a number too large for a double in a SETUP line make the
// definition fatal, naming the line.
#include "engine/kmv_main.h"
#include "engine/kmv_prm.h"
#include "test_support.h"

#include <algorithm>
#include <functional>

namespace {

class PrmWarningsTest : public EngineTest {
protected:
    int read(const std::string& text, bool pst_mode = false)
    {
        write_file("m.kmv", text);
        uint32_t axes = 0, flags = 0, out = 0;
        int sets = 0;
        return read_prm(path("m.kmv"), pst_mode, axes, sets, flags, out);
    }

    std::vector<std::wstring> boxes() const
    {
        std::vector<std::wstring> out;
        for (const auto& c : host_.calls)
            if (c.name == "message_box")
                out.push_back(c.text);
        return out;
    }
};

const std::string machine = "TILTING TABLE\nAXIS 1 0 0 0\nLIMIT -30 110 0 0 0 0\nROTATE TABLE\nAXIS 0 0 1 0\n";

} // namespace

// Each problem names its line; the definition is still read (result 1).
TEST_F(PrmWarningsTest, ProblemsAreListedWithTheirLines)
{
    const struct {
        const char* name;
        std::string text;
        std::wstring warning;
    } cases[] = {
        {"misspelt SETUP keyword", machine + "PIONT 0 0 0\n", L"line 6: unknown keyword, line ignored: PIONT 0 0 0"},
        {"misspelt axis header", machine + "ROTATR TABLE\n",
         L"line 6: unknown keyword, line ignored; as an axis header it counts for nothing: the AXIS, POINT and LIMIT "
         L"lines under it change the rotating axis of line 4: ROTATR TABLE"},
        {"MISC item", machine + "MISC\nXOFSET MR1\n", L"line 7: unknown MISC item, line ignored: XOFSET MR1"},
        {"OUTPUT keyword", machine + "OUTPUT\nANGLES 30001\nANGELS 30002\n",
         L"line 8: unknown OUTPUT keyword, line ignored: ANGELS 30002"},
        {"LATHEOUTPUT keyword", machine + "LATHEOUTPUT\nOUTMODE 30005\n",
         L"line 7: unknown LATHEOUTPUT keyword, line ignored: OUTMODE 30005"},
        {"DEBUG keyword", machine + "DEBUG\nIGNOR\n", L"line 7: unknown DEBUG keyword, line ignored: IGNOR"},
        {"body of a header-only section", machine + "OUTTONCI\nANGLES 30001\n",
         L"line 7: no section reads this line: ANGLES 30001"},
        {"control byte quoted", machine + "X\x01Y\n", L"line 6: unknown keyword, line ignored: X\\x01Y"},
        {"number too large", machine + "DEBUG\nTEST LEVEL=1e400\n",
         L"line 7: a number too large, line ignored: TEST LEVEL=1e400"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        host_.calls.clear();
        host_.box_answers = {host::IDOK};
        EXPECT_EQ(read(k.text), 1);
        ASSERT_EQ(prm_warnings.size(), 1u);
        EXPECT_EQ(prm_warnings[0], k.warning);
        const auto shown = boxes();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], L"KMV Warning|The machine definition " + path("m.kmv") + L":\n\n" + k.warning + L"\n");
        EXPECT_NE(log_text().find(platform::to_utf8(k.warning)), std::string::npos);
        EXPECT_EQ(g.xoffset, 0);
        EXPECT_EQ(setups[0].point[1].y, 0);   // the rotating axis's point
    }
    EXPECT_TRUE(host_.unexpected.empty());
}

// Lines that are meant to be passed over give no warning: comments, blanks,
// COMMENT blocks, 5XTHIRDS, a post's own lines before its section, and every
// keyword of the example machine.
TEST_F(PrmWarningsTest, CommentsAndKnownLinesAreQuiet)
{
    const std::string text = "- a comment\n a blank one\n\nCOMMENT\nANYTHING\nCOMMENTOFF\n5XTHIRDS\n" + machine +
                             "LIMIT 0 0 0 0 0 0\nMISC\nXOFFSET MR1\nOUTPUT\nANGLES 30001\nDEBUG\nIGNORE\n";
    EXPECT_EQ(read(text), 1);
    EXPECT_TRUE(prm_warnings.empty()) << platform::to_utf8(prm_warnings.empty() ? L"" : prm_warnings[0]);
    EXPECT_EQ(read("post code\nNOT A KEYWORD\n#KMV_SECTION_START\n#TILTING TABLE\n#AXIS 1 0 0 0\n#KMV_SECTION_END\n"
                   "more post code\n",
                   true),
              1);
    EXPECT_TRUE(prm_warnings.empty());
    const std::string example = read_path(std::filesystem::path(KMV_EXAMPLES) / "table_table.kmv");
    EXPECT_EQ(read(example), 1);
    EXPECT_TRUE(prm_warnings.empty());
    EXPECT_TRUE(boxes().empty());
}

// Setups past the 256th are not read, and the user is told once.
TEST_F(PrmWarningsTest, SetupsBeyondTheTableAreReported)
{
    std::string text = machine;
    for (int i = 1; i <= 258; ++i)
        text += "SETUP[" + std::to_string(i) + "]\nTILTING TABLE\nAXIS 1 0 0 0\n";
    host_.box_answers = {host::IDOK};
    EXPECT_EQ(read(text), 1);
    ASSERT_EQ(prm_warnings.size(), 1u);
    const int line = 5 + 3 * 256 + 1;   // the 257th SETUP line
    EXPECT_EQ(prm_warnings[0], format_wstring(L"line %d: more than 256 setups: this setup and the ones after it are "
                                              L"not read: SETUP[257]",
                                              line));
    EXPECT_EQ(g.n_sets, 256);
    EXPECT_EQ(boxes().size(), 1u);
}

// An axis without a direction cannot be computed: the definition is fatal and
// names the axis, its setup and its line; the run shows that in its error box
// and deletes the NC file.
TEST_F(PrmWarningsTest, ZeroLengthAxisIsFatal)
{
    const struct {
        std::string text;
        std::wstring reason;   // after the file's name
    } cases[] = {
        {"TILTING TABLE\nAXIS 0 0 0 0\n", L" line 2: the tilting axis of the machine has no direction: AXIS 0 0 0 0"},
        {machine + "SETUP[4]\nROTATE HEAD\nAXIS 0 0 0\n",
         L" line 8: the rotating axis of SETUP[4] has no direction: AXIS 0 0 0"},
        {"ROTATE TABLE\nAXIS\n", L" line 2: the rotating axis of the machine has no direction: AXIS"},
        // No AXIS line at all: no direction either; the axis's header is named.
        {"ROTATE TABLE\n", L" line 1: the rotating axis of the machine has no direction: it has no AXIS line: ROTATE TABLE"},
        {"TILTING HEAD\nAXIS 1 0 0\nROTATE TABLE\n",
         L" line 3: the rotating axis of the machine has no direction: it has no AXIS line: ROTATE TABLE"},
        {"ROTATE TABLE\nAXIS 0 0 1\nTILTING HEAD\n",
         L" line 3: the tilting axis of the machine has no direction: it has no AXIS line: TILTING HEAD"},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(read(k.text), RESULT_MACHINE);
        EXPECT_EQ(prm_fatal_reason, path("m.kmv") + k.reason);
    }

    host_.settings.apps_prefix = path("");
    write_file("part.nci", "1003\n0 0\n");
    write_file("post.pst", "# a post\n");
    write_file("post.kmv", "TILTING TABLE\nAXIS 0 0 0 0\n");
    write_file("part.nc", "old");
    host_.settings.post_args[0] = path("part.nci");
    host_.settings.post_args[1] = path("post.pst");
    host_.settings.post_args[2] = path("part.nc");
    host_.calls.clear();
    host_.box_answers = {host::IDOK};
    program(false);
    const std::wstring reason = path("post.kmv") + L" line 2: the tilting axis of the machine has no direction: AXIS 0 0 0 0";
    EXPECT_EQ(boxes(), std::vector<std::wstring>{L"ERROR|Mach. error\n\n" + reason});
    EXPECT_FALSE(std::filesystem::exists(dir_ / "part.nc"));
    EXPECT_TRUE(last_run().failed);
    EXPECT_EQ(last_run().reason, L"fatal machine definition: " + reason);
}

// A limit whose minimum is above its maximum admits no angle, and a number too
// large for a double cannot be read: either would change the machine, so the
// definition is fatal, naming the file and the line. No warning box comes first.
TEST_F(PrmWarningsTest, InvertedLimitAndHugeSetupNumberAreFatal)
{
    const struct {
        std::string text;
        std::wstring reason;
    } cases[] = {
        {"TILTING TABLE\nAXIS 1 0 0 0\nLIMIT 110 -30 0.001 0 0 0\n",
         L" line 3: the minimum 110 is above the maximum -30: LIMIT 110 -30 0.001 0 0 0"},
        {machine + "POINT 0 -1e999 0\n", L" line 6: \"-1e999\" is beyond the range of numbers: POINT 0 -1e999 0"},
    };
    for (const auto& k : cases) {
        host_.calls.clear();
        EXPECT_EQ(read(k.text), RESULT_MACHINE);
        EXPECT_EQ(prm_fatal_reason, path("m.kmv") + k.reason);
        EXPECT_TRUE(prm_warnings.empty());
        EXPECT_TRUE(boxes().empty());
    }
}

// An NCI code outside the range of integers, or one whose registered codes run
// past it, is refused with its line: read clamped it would switch a record on
// under a code the file does not hold.
TEST_F(PrmWarningsTest, NciCodesOutsideTheIntegersAreRefused)
{
    const struct {
        std::string line;
        int GlobalState::*field;
        int expected;
        bool refused;
    } cases[] = {
        {"ANGLES 99999999999", &GlobalState::angles, 0, true},
        {"ANGLES 2147483648", &GlobalState::angles, 0, true},
        {"ANGLES 2147483647", &GlobalState::angles, 2147483647, false},
        {"MINMAXCOORDS 2147483647", &GlobalState::minmaxcoords, 0, true},   // and the next code
        {"DISTANCETIME 2147483644", &GlobalState::distancetime, 0, true},   // up to code + 4
        {"DISTANCETIME 2147483643", &GlobalState::distancetime, 2147483643, false},
        {"MOVEDIST 99999999999", &GlobalState::movedist, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        reset_engine();
        host_.box_answers = {host::IDOK, host::IDOK};
        read(machine + "OUTPUT\n" + c.line + "\n");
        EXPECT_EQ(g.*c.field, c.expected);
        EXPECT_EQ(prm_nci_code_faults.size(), c.refused ? 1u : 0u);
        if (c.refused) {
            EXPECT_EQ(prm_warnings.size(), 1u);
            EXPECT_EQ(prm_warnings.empty() ? L"" : prm_warnings[0],
                      L"line 7: an NCI code outside the range of codes, line ignored: " + platform::from_utf8(c.line));
            EXPECT_TRUE(prm_nci_codes.empty());
        }
    }
}

namespace {
const std::wstring plane_modes = L"ANGLES+ROT, ANGLES, CA+ROT, CA, CB+ROT, CB, BA+ROT, BA, AB+ROT, AB, TILTING, "
                                 L"SPATIAL, VECTORS, POINTS, XYZ, XZY, YXZ, YZX, ZXY, ZYX, ZYZ, ZXZ";
} // namespace

// Slips that once passed in silence: each is said with its line, in the box and
// (with the file's name) in the log, and the definition means what it meant
// before: the later of two lines still wins, an unknown word is still passed
// over, equal limits are still no limit.
TEST_F(PrmWarningsTest, SlipsAreSaidAndKeepTheirMeaning)
{
    const std::string tilt_rot = "TILTING TABLE\nAXIS 1 0 0 0\nROTATE TABLE\nAXIS 0 0 1 0\n";
    const struct {
        const char* name;
        std::string text;
        std::vector<std::wstring> said;
        std::function<void()> meaning;
    } cases[] = {
        {"axis header twice", machine + "TILTING TABLE\nAXIS 0 1 0 0\n",
         {L"line 6: a second header for the tilting axis of the machine (the first on line 1): it and the lines "
          L"under it replace the first: TILTING TABLE"},
         [] { EXPECT_EQ(setups[0].direction[0].y, 1.0); }},
        {"axis header twice in a setup", "SETUP[2]\n" + machine + "TILTING HEAD\nAXIS 0 1 0 0\n",
         {L"line 7: a second header for the tilting axis of SETUP[2] (the first on line 2): it and the lines "
          L"under it replace the first: TILTING HEAD"},
         [] {
             EXPECT_EQ(setups[0].head[0], 1);
             EXPECT_EQ(setups[0].direction[0].y, 1.0);
         }},
        {"AXIS twice", "TILTING TABLE\nAXIS 1 0 0 0\nAXIS 0 1 0 0\nROTATE TABLE\nAXIS 0 0 1 0\n",
         {L"line 3: a second AXIS line for the tilting axis of the machine (the first on line 2): it replaces the "
          L"first: AXIS 0 1 0 0"},
         [] { EXPECT_EQ(setups[0].direction[0].y, 1.0); }},
        {"LIMIT twice", "TILTING TABLE\nAXIS 1 0 0 0\nLIMIT -30 110 0 0 0 0\nLIMIT -20 100 0 0 0 0\n" + tilt_rot.substr(27),
         {L"line 4: a second LIMIT line for the tilting axis of the machine (the first on line 3): it replaces the "
          L"first: LIMIT -20 100 0 0 0 0"},
         [] {
             EXPECT_EQ(setups[0].limit_min[0], -20);
             EXPECT_EQ(setups[0].limit_max[0], 100);
         }},
        {"LIMITMR twice", machine + "LIMITMR 1\nLIMITMI 2\n",
         {L"line 7: a second LIMITMR or LIMITMI line for the rotating axis of the machine (the first on line 6): it "
          L"replaces the first: LIMITMI 2"},
         [] { EXPECT_EQ(setups[0].limit_misc[1], 2); }},
        {"POSTEXE of blanks alone", machine + "POSTEXE  \n",
         {L"line 6: POSTEXE names no program, so none is started: POSTEXE  "},
         [] { EXPECT_EQ(g.post_exe_count, 0); }},
        {"POSTEXE with a tab for its program", machine + "POSTEXE \tx\n",
         {L"line 6: POSTEXE names no program, so none is started: POSTEXE \tx"},
         [] { EXPECT_EQ(g.post_exe_count, 0); }},
        {"ANGLES twice", machine + "OUTPUT\nANGLES 30001\nANGLES 30002\n",
         {L"line 8: a second ANGLES line (the first on line 7): its code replaces the first: ANGLES 30002"},
         [] { EXPECT_EQ(g.angles, 30002); }},
        {"DRILLPOINTS twice", machine + "OUTPUT\nDRILLPOINTS 30010\nDRILLPOINTS 30011\n",
         {L"line 8: a second DRILLPOINTS line (the first on line 7): its code replaces the first: DRILLPOINTS 30011"},
         [] { EXPECT_EQ(g.drillpoints, 30011); }},
        {"ARCTYPE LINE", machine + "OUTPUT\nARCTYPE LINE NOTG17\n",
         {L"line 7: ARCTYPE knows no word LINE (it knows LINES, VIAPOINT, NOTG17, NOTG18, NOTG19); the word is "
          L"ignored: ARCTYPE LINE NOTG17"},
         [] { EXPECT_EQ(g.arc_output, 0x10); }},
        {"OPTIMIZE NEARPREV2", machine + "OPTIMIZE NEARPREV2\n",
         {L"line 6: OPTIMIZE knows no word NEARPREV2 (it knows TRY, NEARPREV1, NEARPREVFIX, NEARPREVALL, DIRECTION, "
          L"POSITION, NOMIX, MINIMIZEXY, SHAFT); the word is ignored: OPTIMIZE NEARPREV2"},
         [] { EXPECT_EQ(setups[0].opti, 0); }},
        {"PLANETRANS FOO", machine + "PLANETRANS FOO\n",
         {L"line 6: PLANETRANS knows no mode FOO (it knows " + plane_modes +
          L"): the setup turns no planes: PLANETRANS FOO"},
         [] { EXPECT_EQ(setups[0].trans_flags, 0u); }},
        {"PLANETRANS option", machine + "PLANETRANS ZXZ 5 PREROTATION MAPP TOPISTOPP NOTAWORD\n",
         {L"line 6: PLANETRANS knows no word NOTAWORD (it knows RAWANGLES, FORCEXINXZ, FORCEYINXZ, PREROTATION, "
          L"PRETHIRDATION, TOPISTOP, MAP, NOTMAPOUT, SEMIPLANE, NOFACEPLANE, NOCROSSPLANE, CROSSDRILL, "
          L"SIMULTAN5AXIS, SIMULTAN5TO3AXIS, CIRCLE5TO3AXIS, NOTDRILL, ADDPIVOTDIST); the word is ignored: "
          L"PLANETRANS ZXZ 5 PREROTATION MAPP TOPISTOPP NOTAWORD"},
         [] {
             EXPECT_EQ(setups[0].planetrans_value, 5);
             EXPECT_EQ(setups[0].trans_flags, 0x1000u | 0x40 | 0x200000 | 0x10000000);
         }},
        {"LIMIT 5 5", "TILTING TABLE\nAXIS 1 0 0 0\nLIMIT 5 5 0 0 0 0\nROTATE TABLE\nAXIS 0 0 1 0\n",
         {L"line 3: the minimum and the maximum are both 5: equal limits mean no limit (as LIMIT 0 0), not an axis "
          L"held at 5: LIMIT 5 5 0 0 0 0"},
         [] {
             EXPECT_EQ(setups[0].limit_min[0], 5);
             EXPECT_EQ(setups[0].limit_max[0], 5);
         }},
        {"section header in small letters", machine + "output\nANGLES 30001\n",
         {L"line 6: OUTPUT is written in small letters: a section header in small letters is no header, so the "
          L"lines under it are read as lines of the SETUP section: output",
          L"line 7: unknown keyword, line ignored: ANGLES 30001"},
         [] { EXPECT_EQ(g.angles, 0); }},
        {"section header in small letters in MISC", machine + "MISC\nlatheoutput\n",
         {L"line 7: LATHEOUTPUT is written in small letters: a section header in small letters is no header, so "
          L"the lines under it are read as lines of the MISC section: latheoutput"},
         [] {}},
        {"section header in small letters in OUTPUT", machine + "OUTPUT\ndebug\n",
         {L"line 7: DEBUG is written in small letters: a section header in small letters is no header, so the "
          L"lines under it are read as lines of the OUTPUT section: debug"},
         [] {}},
        {"misspelt axis header", machine + "ROTAT TABLE\nAXIS 0 1 0 0\n",
         {L"line 6: unknown keyword, line ignored; as an axis header it counts for nothing: the AXIS, POINT and "
          L"LIMIT lines under it change the rotating axis of line 4: ROTAT TABLE",
          L"line 7: a second AXIS line for the rotating axis of the machine (the first on line 5): it replaces the "
          L"first: AXIS 0 1 0 0"},
         [] { EXPECT_EQ(setups[0].direction[1].y, 1.0); }},
        {"misspelt first axis header", "TILTNG TABLE\nAXIS 1 0 0 0\nROTATE TABLE\nAXIS 0 0 1 0\n",
         {L"line 1: unknown keyword, line ignored; as an axis header it counts for nothing: the AXIS, POINT and "
          L"LIMIT lines under it change the tilting axis, which no header defines: TILTNG TABLE"},
         [] { EXPECT_EQ(setups[0].present[0], 0); }},
        {"SETUP[1] twice", "SETUP[1]\n" + machine + "SETUP[1]\nTILTING TABLE\nAXIS 0 1 0 0\nROTATE TABLE\nAXIS 0 0 1 0\n",
         {L"line 7: a second SETUP line of this key (the first on line 1): its block replaces the first one: "
          L"SETUP[1]"},
         [] {
             EXPECT_EQ(g.n_sets, 1);
             EXPECT_EQ(setups[0].direction[0].y, 1.0);
         }},
        {"DECIMALS 0", machine + "OUTPUT\nDECIMALS 0\n",
         {L"line 7: DECIMALS 0 lies outside 1..4 (the host's NCI decimals, at most 9): the output keeps 4 "
          L"decimals: DECIMALS 0"},
         [] { EXPECT_EQ(g.round, 10000); }},
        {"DECIMALS 20", machine + "OUTPUT\nDECIMALS 3\nDECIMALS 20\n",
         {L"line 8: DECIMALS 20 lies outside 1..4 (the host's NCI decimals, at most 9): the output keeps 3 "
          L"decimals: DECIMALS 20"},
         [] { EXPECT_EQ(g.round, 1000); }},
    };
    std::vector<std::wstring> all_said;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        reset_engine();
        host_.calls.clear();
        host_.box_answers = {host::IDOK};
        EXPECT_EQ(read(k.text), 1);
        EXPECT_EQ(prm_warnings, k.said);
        all_said.insert(all_said.end(), k.said.begin(), k.said.end());
        std::wstring box = L"KMV Warning|The machine definition " + path("m.kmv") + L":\n\n";
        for (const auto& w : k.said) {
            box += w + L"\n";
            EXPECT_NE(log_text().find(platform::to_utf8(path("m.kmv") + L" " + w)), std::string::npos);
        }
        EXPECT_EQ(boxes(), std::vector<std::wstring>{box});
        k.meaning();
    }
    EXPECT_TRUE(host_.unexpected.empty());

    // The table of slips in the machine-definition guide quotes these warnings
    // (up to a "..." where it cuts one short).
    const std::string guide =
        read_path(std::filesystem::path(KMV_EXAMPLES).parent_path() / "docs" / "machine-definition.md");
    int quoted = 0;
    for (size_t at = guide.find("| `line "); at != std::string::npos; at = guide.find("| `line ", at + 1)) {
        const size_t end = guide.find("` |", at);
        ASSERT_NE(end, std::string::npos);
        std::wstring shown = platform::from_utf8(guide.substr(at + 3, end - at - 3));
        const size_t cut = shown.find(L"...");
        SCOPED_TRACE(platform::to_utf8(shown));
        EXPECT_TRUE(std::any_of(all_said.begin(), all_said.end(), [&](const std::wstring& w) {
            return cut == std::wstring::npos ? w == shown
                                             : w.compare(0, cut, shown, 0, cut) == 0 &&
                                                   w.size() >= shown.size() - cut - 3 &&
                                                   w.compare(w.size() - (shown.size() - cut - 3), std::wstring::npos,
                                                             shown, cut + 3) == 0;
        }));
        ++quoted;
    }
    EXPECT_GE(quoted, 10);
}

// What the slips above leave alone stays quiet: one header, AXIS and LIMIT per
// axis in each setup, the same key in two setups' axes, LIMIT 0 0, known words
// and their numbers, and headers in capitals.
TEST_F(PrmWarningsTest, LinesLikeTheSlipsAreQuiet)
{
    const std::string text = "SETUP[1]\n" + machine + "LIMIT 0 0 0 0 0 0\nOPTIMIZE DIRECTION 0 0 1\n"
                             "PLANETRANS ZYZ 0 PREROTATION SIMULTAN5TO3AXIS=0.01\nSETUP[2]\n" + machine +
                             "LIMITMR 3\nOPTIMIZE NEARPREV1\n"
                             "OUTPUT\nANGLES 30001\nARCTYPE VIAPOINT NOTG18\nDECIMALS 3\nMISC\nXOFFSET MR1\n";
    EXPECT_EQ(read(text), 1);
    EXPECT_EQ(prm_warnings, std::vector<std::wstring>{});
    EXPECT_EQ(g.round, 1000);
}

// A UTF-8 byte-order mark, as many Windows editors write, is passed over: the
// first line keeps its keyword, in a definition and in a post's section.
TEST_F(PrmWarningsTest, ByteOrderMarkIsPassedOver)
{
    EXPECT_EQ(read("\xEF\xBB\xBFTILTING TABLE\nAXIS 1 0 0 0\nROTATE TABLE\nAXIS 0 0 1 0\n"), 1);
    EXPECT_EQ(setups[0].present[0], 1);
    EXPECT_EQ(setups[0].direction[0].x, 1.0);
    EXPECT_TRUE(prm_warnings.empty());
    EXPECT_NE(log_text().find("a UTF-8 byte-order mark at its start is passed over"), std::string::npos);

    reset_engine();
    EXPECT_EQ(read("\xEF\xBB\xBF#KMV_SECTION_START\n#TILTING TABLE\n#AXIS 1 0 0 0\n#KMV_SECTION_END\n", true), 1);
    EXPECT_EQ(setups[0].present[0], 1);

    // Only at the very start: elsewhere the bytes are the line's own.
    reset_engine();
    host_.box_answers = {host::IDOK};
    EXPECT_EQ(read("TILTING TABLE\n\xEF\xBB\xBF" "AXIS 1 0 0 0\nROTATE TABLE\nAXIS 0 0 1 0\n"), RESULT_MACHINE);
}
