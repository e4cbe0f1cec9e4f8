// Problems of a machine definition are never dropped without a word: unknown
// keyword lines and setups beyond the table are listed with their line numbers
// in the log and one "KMV Warning" box; an axis without a direction, an
// inverted limit and a number too large for a double in a SETUP line make the
// definition fatal, naming the line.
#include "engine/kmv_main.h"
#include "engine/kmv_prm.h"
#include "test_support.h"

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
        {"misspelt axis header", machine + "ROTATR TABLE\n", L"line 6: unknown keyword, line ignored: ROTATR TABLE"},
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
