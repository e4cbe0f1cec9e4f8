// The parameter-file frame: line rules, section headers, key parsers, code list
// and the reading of whole files in both modes.
#include "engine/kmv_prm.h"
#include "test_support.h"

#include <climits>

// Checks the parameter reader at three levels: one header line through stop_check, one key or word
// through the parse_ and line_ helpers, and a whole file through read_prm. The results land in
// shared engine state (g, setups and the prm_nci_codes lists), so the tests either reset it
// between lines or check that a new read does. The host's settings and box answers are prepared
// before a call, and its recorded calls are counted after it. Those counts and the log text build
// up within a test, so a later check can rest on an earlier case.
class PrmTest : public EngineTest {};

namespace {
// For fixture files kept with the tests; files that a test writes itself are reached through
// path() instead.
std::wstring data_path(const char* name) { return platform::from_utf8(std::string(KMV_TEST_DATA) + "/" + name); }

// stop_check on a fresh engine state.
int header_code(const wchar_t* line, bool pst_mode)
{
    // The options of a header stay in g after stop_check, so without this reset one MISC EDIT line
    // would leave g.edit set for the next case. It runs before the call, not after it, so that the
    // caller can still read what the line has set.
    reset_globals();
    return stop_check(line, pst_mode);
}
} // namespace

TEST_F(PrmTest, SectionHeaders)
{
    // A header is matched as a prefix at column 0, in capitals. That is why LATHEOUTPUT does not
    // count as OUTPUT although it contains the word, and why a single leading blank is enough to
    // hide MISC.
    struct Case { const wchar_t* line; bool pst; int code; } cases[] = {
        {L"MISC", false, SECTION_MISC},
        {L"MISCELLANEOUS", false, SECTION_MISC},   // a longer word still opens MISC
        {L"misc", false, SECTION_NONE},
        {L" MISC", false, SECTION_NONE},
        {L"OUTPUT", false, SECTION_OUTPUT},
        {L"OUTPUTX 1", false, SECTION_OUTPUT},
        {L"LATHEOUTPUT", false, SECTION_LATHEOUTPUT},
        {L"LATHEOUTPUT2", false, SECTION_LATHEOUTPUT},
        {L"DEBUG", false, SECTION_DEBUG},
        {L"OUTTONCI", false, SECTION_HEADER_ONLY},
        {L"NEXTDLL x", false, SECTION_HEADER_ONLY},
        {L"POSTEXE x", false, SECTION_HEADER_ONLY},
        {L"POSTEDIT", false, SECTION_POSTEDIT},
        {L"KMV_SECTION_END", true, SECTION_END},
        {L"KMV_SECTION_END", false, SECTION_NONE}, // no header in a file of its own
        {L"KMV_SECTION_START", true, SECTION_NONE},
        {L"SETUP[1] TOOL", true, SECTION_NONE},
        {L"", true, SECTION_NONE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(header_code(c.line, c.pst), c.code) << platform::to_utf8(c.line) << " pst=" << c.pst;
}

TEST_F(PrmTest, HeaderOptions)
{
    header_code(L"MISC EDIT LOG OP_PRM OPMGR_REWRITE USENEW", false);
    // Each option counts 1, so one that is missed brings the sum below 5, though a failure does
    // not tell which one it was.
    EXPECT_EQ(g.edit + g.log + g.op_prm + g.opmgr_rewrite + g.usenew, 5);
    header_code(L"MISC EDITOR", false);   // a word also matches the start of a longer one
    EXPECT_EQ(g.edit, 1);
    header_code(L"MISC_EDIT", false);     // the word needs its blank
    EXPECT_EQ(g.edit, 0);
    EXPECT_EQ(header_code(L"OUTTONCI", false), SECTION_HEADER_ONLY);
    EXPECT_EQ(g.out_to_nci, 1);

    // The strongest word decides, not the last one: FROMTXTFILE gives 4, FROMFILE 3, SAMENAME or
    // MULTI 2, and a bare header 1. MULTI therefore changes nothing beside FROMFILE, and its place
    // before FROMTXTFILE does not matter. A tab is not the blank a word needs in front of it, so
    // the last line stays at 1.
    struct Edit { const wchar_t* line; int value; } edits[] = {
        {L"POSTEDIT", 1}, {L"POSTEDIT SAMENAME", 2}, {L"POSTEDIT MULTI", 2}, {L"POSTEDIT FROMFILE", 3},
        {L"POSTEDIT FROMFILE MULTI", 3}, {L"POSTEDIT FROMTXTFILE", 4}, {L"POSTEDIT MULTI FROMTXTFILE", 4},
        {L"POSTEDIT\tFROMFILE", 1},
    };
    for (const auto& e : edits) {
        header_code(e.line, false);
        EXPECT_EQ(g.use_post_edit, e.value) << platform::to_utf8(e.line);
    }
    // The last case left the mode at 1, so this text comes from an earlier one: the log outlives
    // reset_globals.
    EXPECT_NE(log_text().find("g.use_post_edit=3\r\n"), std::string::npos);
}

TEST_F(PrmTest, LatheOutputOnlyOnALathe)
{
    // Only the digit 2 selects mode 2; LATHEOUTPUT3 counts as the plain header and gives 1. On a
    // mill the mode stays 0 for both spellings.
    struct Case { int machine; const wchar_t* line; int lathe_output; } cases[] = {
        {host::MACHINE_MILL, L"LATHEOUTPUT2", 0}, {host::MACHINE_MILL, L"LATHEOUTPUT", 0},
        {host::MACHINE_LATHE, L"LATHEOUTPUT2", 2}, {host::MACHINE_LATHE, L"LATHEOUTPUT", 1},
        {host::MACHINE_LATHE, L"LATHEOUTPUT3", 1},
    };
    for (const auto& c : cases) {
        host_.settings.machine_type = c.machine;
        // The section code is the same on a mill, so the lines under the header still belong to
        // this section and are not taken for lines of the previous one.
        EXPECT_EQ(header_code(c.line, false), SECTION_LATHEOUTPUT);
        EXPECT_EQ(g.lathe_output, c.lathe_output) << platform::to_utf8(c.line);
    }
    // One question to the host for each of the five headers, on a mill as on a lathe.
    EXPECT_EQ(host_.count("CurMachineIsOfType"), 5);
}

TEST_F(PrmTest, NextDllName)
{
    // The name starts at column 8, after the seven letters and one column that is not looked at,
    // which is how the X in NEXTDLLXa.dll disappears. Further blanks in front are dropped, a tab
    // ends the name, and blanks inside or behind it are kept, so a path with spaces needs no
    // quotes.
    struct Case { const wchar_t* line; const wchar_t* name; } cases[] = {
        {L"NEXTDLL mp_other.dll", L"mp_other.dll"},
        {L"NEXTDLL    C:\\Program Files\\post x.dll  ", L"C:\\Program Files\\post x.dll  "},
        {L"NEXTDLL a.dll\tcomment", L"a.dll"},
        {L"NEXTDLL", L""},            // short line: nothing past its end
        {L"NEXTDLL ", L""},
        {L"NEXTDLLXa.dll", L"a.dll"}, // the value starts after the keyword's blank column
    };
    for (const auto& c : cases) {
        header_code(c.line, false);
        // The flag is set even when the name is empty, so next_dll alone does not prove that there
        // is a name to load.
        EXPECT_EQ(g.next_dll, 1);
        EXPECT_EQ(g.next_dll_name, c.name) << platform::to_utf8(c.line);
    }
    // A name of 200 characters is cut to NAME_FIELD_MAX, not refused.
    header_code((L"NEXTDLL " + std::wstring(200, L'n')).c_str(), false);
    EXPECT_EQ(g.next_dll_name, std::wstring(NAME_FIELD_MAX, L'n'));
    EXPECT_NE(log_text().find("NextDll: mp_other.dll\r\n"), std::string::npos);
}

TEST_F(PrmTest, PostExeTokens)
{
    // Blanks separate the tokens, a run of them counts as one separator, and a tab ends the list.
    // There is room for eight tokens: the 9 in the fourth case is dropped without disturbing the
    // others.
    struct Case { const wchar_t* line; std::vector<std::wstring> tokens; } cases[] = {
        {L"POSTEXE run.exe a b", {L"run.exe", L"a", L"b"}},
        {L"POSTEXE run.exe a ", {L"run.exe", L"a", L""}},    // trailing blanks: one empty token
        {L"POSTEXE   run.exe    a", {L"run.exe", L"a"}},
        {L"POSTEXE 1 2 3 4 5 6 7 8 9", {L"1", L"2", L"3", L"4", L"5", L"6", L"7", L"8"}},
        {L"POSTEXE", {}},
        {L"POSTEXE ", {}},
        {L"POSTEXE   ", {}},    // blanks alone name no program
        {L"POSTEXE run.exe\tx", {L"run.exe"}},
    };
    for (const auto& c : cases) {
        header_code(c.line, false);
        // The count has to be right before the slots are compared, so a mismatch ends the test
        // here.
        ASSERT_EQ(g.post_exe_count, static_cast<int>(c.tokens.size())) << platform::to_utf8(c.line);
        for (size_t i = 0; i < c.tokens.size(); ++i)
            EXPECT_EQ(g.post_exe_args[i], c.tokens[i]);
    }
    // Each token is cut on its own: what is cut from the 100 p's does not spill over into the
    // second token.
    header_code((L"POSTEXE " + std::wstring(100, L'p') + L" " + std::wstring(70, L'q')).c_str(), false);
    ASSERT_EQ(g.post_exe_count, 2);
    EXPECT_EQ(g.post_exe_args[0], std::wstring(NAME_FIELD_MAX, L'p'));
    EXPECT_EQ(g.post_exe_args[1], std::wstring(NAME_FIELD_MAX, L'q'));
}

TEST_F(PrmTest, LineRules)
{
    // A true result means the line is to be passed over: it is empty or starts with a blank or
    // '-'. In a post file the '#' comes off first and the rest is judged, so "#-x" becomes "-x"
    // and is skipped, while "##MISC" becomes "#MISC" and is kept. A tab is not a blank here.
    struct Case { const wchar_t* line; bool pst; bool skipped; const wchar_t* after; } cases[] = {
        {L"", false, true, L""},
        {L" MISC", false, true, L" MISC"},
        {L"-- note", false, true, L"-- note"},
        {L"MISC", false, false, L"MISC"},
        {L"#MISC", false, false, L"#MISC"},      // '#' is only a prefix in a post file
        {L"#MISC EDIT", true, false, L"MISC EDIT"},
        {L"##MISC", true, false, L"#MISC"},      // one '#' comes off
        {L"#", true, true, L""},
        {L"# MISC", true, true, L" MISC"},
        {L"#-x", true, true, L"-x"},
        {L"\tMISC", false, false, L"\tMISC"},
    };
    for (const auto& c : cases) {
        // read_prm_line strips the prefix in place, so it needs a string of its own that can be
        // compared afterwards.
        std::wstring line = c.line;
        EXPECT_EQ(read_prm_line(line, c.pst), c.skipped) << platform::to_utf8(c.line);
        EXPECT_EQ(line, c.after);
    }
}

TEST_F(PrmTest, KeyParsers)
{
    // The value -99 marks an untouched output: a parser that finds nothing must leave the caller's
    // variable as it was, so that a default set beforehand survives.
    int i = -99;
    double d = -99;
    // An empty pair of brackets counts as found and reads as 0, so a caller cannot tell SETUP[]
    // from SETUP[0] by the result. An empty key finds nothing.
    struct IndexCase { const wchar_t* line; const wchar_t* key; bool found; int value; } index_cases[] = {
        {L"SETUP[12] X", L"SETUP", true, 12},
        {L"SETUP[] X", L"SETUP", true, 0},
        {L"SETUP[]", L"SETUP", true, 0},
        {L"SETUP[[7]", L"SETUP", true, 7},
        {L"SETUP[ -3]", L"SETUP[", true, -3},
        {L"SETUP[5", L"SETUP", true, 5},          // no ']': to the end of the line
        {L"SETUP", L"SETUP", false, -99},          // nothing follows the key
        {L"X SETUP[4]", L"SETUP", true, 4},
        {L"setup[4]", L"SETUP", false, -99},
        {L"SETUP[4]", L"", false, -99},
    };
    for (const auto& c : index_cases) {
        i = -99;
        EXPECT_EQ(parse_key_index(c.line, c.key, i), c.found) << platform::to_utf8(c.line);
        EXPECT_EQ(i, c.value) << platform::to_utf8(c.line);
    }

    // Found means that something other than blanks follows the key, not that it is a number: "abc"
    // is found and reads as 0.
    struct KeyCase { const wchar_t* line; const wchar_t* key; bool found; double value; } key_cases[] = {
        {L"THIRD TABLE TOLERANCE=   0.01", L"TOLERANCE=", true, 0.01},
        {L"TOLERANCE=0.5 X", L"TOLERANCE=", true, 0.5},
        {L"TOLERANCE=", L"TOLERANCE=", false, -99},
        {L"TOLERANCE=    ", L"TOLERANCE=", false, -99},
        {L"TOLERANCE= abc", L"TOLERANCE=", true, 0},
        {L"TOLERANCE=7", L"", false, -99},
        {L"HEAD 2.5 HEAD 3", L"HEAD", true, 2.5},   // first occurrence from the left
    };
    for (const auto& c : key_cases) {
        d = -99;
        EXPECT_EQ(parse_key_double(c.line, c.key, d), c.found) << platform::to_utf8(c.line);
        EXPECT_DOUBLE_EQ(d, c.value) << platform::to_utf8(c.line);
        // The same lines go through the integer parser, which must agree on what is found and cuts
        // off the fraction: 2.5 gives 2 and 0.01 gives 0.
        i = -99;
        EXPECT_EQ(parse_key_int(c.line, c.key, i), c.found);
        EXPECT_EQ(i, c.found ? static_cast<int>(c.value) : -99);
    }
    // Eleven digits do not fit an int; the value is held at INT_MAX instead of wrapping, and the
    // key still counts as found.
    EXPECT_TRUE(parse_key_int(L"ANGLES 99999999999", L"ANGLES", i));
    EXPECT_EQ(i, INT_MAX);

    // Stricter than parse_key_int: the number needs a blank behind it as well as a blank before
    // the word, so "LEVEL= 2 " gives 2 but the same line without its last blank gives nothing.
    struct WordCase { const wchar_t* line; const wchar_t* word; bool found; int value; } word_cases[] = {
        {L"IGNORE LEVEL= 2 ", L"LEVEL=", true, 2},
        {L"IGNORE LEVEL=   3 x", L"LEVEL=", true, 3},
        {L"IGNORE LEVEL= 2", L"LEVEL=", false, -99},   // a value at the very end does not count
        {L"IGNORE LEVEL=", L"LEVEL=", false, -99},
        {L"IGNORE LEVEL=  ", L"LEVEL=", false, -99},
        {L"IGNORE XLEVEL= 2 ", L"LEVEL=", false, -99}, // the word needs its blank
        {L"IGNORE LEVEL= 2 ", L"", false, -99},
    };
    for (const auto& c : word_cases) {
        i = -99;
        EXPECT_EQ(parse_word_int(c.line, c.word, i), c.found) << platform::to_utf8(c.line);
        EXPECT_EQ(i, c.value) << platform::to_utf8(c.line);
    }

    // The word needs a blank before it but nothing particular after it, so EDITOR matches EDIT,
    // and a word at column 0 never matches.
    EXPECT_TRUE(line_has_word(L"MISC EDIT", L"EDIT"));
    EXPECT_TRUE(line_has_word(L"MISC EDITOR", L"EDIT"));
    EXPECT_FALSE(line_has_word(L"EDIT", L"EDIT"));
    EXPECT_FALSE(line_has_word(L"MISC EDIT", L""));
    // Here the character directly before the word must be the closing bracket; a blank between the
    // two is enough to fail.
    EXPECT_TRUE(line_has_bracket_word(L"SETUP[2]TOOL", L"TOOL"));
    EXPECT_FALSE(line_has_bracket_word(L"SETUP[2] TOOL", L"TOOL"));
    EXPECT_FALSE(line_has_bracket_word(L"SETUP[2]TOOL", L""));
    // The last argument is the column where the search starts. A start past the end, such as 10 in
    // a line of two characters, is a plain no, and so is an empty search text, which
    // std::wstring::find would report as found.
    EXPECT_TRUE(line_contains(L"AB CD", L"CD", 3));
    EXPECT_FALSE(line_contains(L"AB CD", L"AB", 1));
    EXPECT_FALSE(line_contains(L"AB", L"AB", 10));
    EXPECT_FALSE(line_contains(L"AB", L"", 0));
    EXPECT_TRUE(line_starts_with(L"SETUP_DESC", L"SETUP"));
    EXPECT_FALSE(line_starts_with(L"SET", L"SETUP"));
    EXPECT_FALSE(line_starts_with(L" SETUP", L"SETUP"));
}

TEST_F(PrmTest, CodesOutsideTheRangeAreWarned)
{
    // One code on each side of both limits: 30000 and 39999 pass, 29999 and 40000 do not. With the
    // 0 added below, all five enter prm_nci_codes and three of them also enter the list of those
    // outside.
    for (int code : {29999, 30000, 39999, 40000})
        add_nci_code(L"ANGLES", code);
    add_nci_code(L"NEXTTOOL", 0);
    ASSERT_EQ(prm_nci_codes.size(), 5u);
    ASSERT_EQ(prm_nci_codes_outside.size(), 3u);
    EXPECT_EQ(prm_nci_codes_outside[0].code, 29999);
    EXPECT_EQ(prm_nci_codes_outside[1].code, 40000);

    // The answer must be queued before the call that opens the box.
    host_.box_answers.push_back(host::IDOK);
    warn_nci_codes_outside();
    ASSERT_EQ(host_.count("message_box"), 1);
    EXPECT_EQ(host_.calls[0].text,
              L"KMV Warning|KMV settings contains NCI parameters that may conflict with Mastercam operation "
              L"parameters.\n\nANGLES 29999\nANGLES 40000\nNEXTTOOL 0\n\nAvailable range: 30000-31999\n");

    // The three codes are still listed, so only the flag keeps the box away; the count stays at
    // the 1 from before. Further down the flag is off again and the emptied list alone has the
    // same effect.
    g.donotmp = 1;
    warn_nci_codes_outside();
    EXPECT_EQ(host_.count("message_box"), 1);
    g.donotmp = 0;
    prm_nci_codes_outside.clear();
    warn_nci_codes_outside();
    EXPECT_EQ(host_.count("message_box"), 1);
    EXPECT_TRUE(host_.unexpected.empty());
}

TEST_F(PrmTest, MissingFileReturnsZeroAndLogsThePath)
{
    // Something to clear: with a list that was empty from the start, the check after the read
    // would prove nothing.
    add_nci_code(L"ANGLES", 1);
    uint32_t axes = 7, flags = 0, out = 0;
    int sets = 0;
    EXPECT_EQ(read_prm(path("none.kmv"), false, axes, sets, flags, out), 0);
    EXPECT_TRUE(prm_nci_codes.empty());           // cleared before the open
    // The tolerance is still 0, whereas a file that was read with four NCI decimals leaves 0.0001
    // here.
    EXPECT_EQ(g.dist_tol, 0.0);
    EXPECT_EQ(g.round, 10000);
    EXPECT_NE(log_text().find("Cannot open parameter file " + platform::to_utf8(path("none.kmv"))),
              std::string::npos);
    EXPECT_EQ(host_.count("message_box"), 0);
}

TEST_F(PrmTest, PostFileSection)
{
    uint32_t axes = 0, flags = 0, out = 0;
    int sets = 0;
    read_prm(data_path("prm_post.pst"), true, axes, sets, flags, out);
    EXPECT_EQ(g.edit, 1);
    EXPECT_EQ(g.log, 1);
    EXPECT_EQ(g.use_post_edit, 3);
    EXPECT_EQ(g.next_dll_name, L"mp_other.dll");
    EXPECT_EQ(g.usenew, 0);                       // after KMV_SECTION_END nothing is read
    // The mark is back at 0 after the read, so the next post file does not begin as if its section
    // were already open.
    EXPECT_EQ(pst_section_started, 0);
    EXPECT_DOUBLE_EQ(g.dist_tol, 0.0001);
    EXPECT_NE(log_text().find("n_places_nci=4   round=10000"), std::string::npos);
    EXPECT_TRUE(host_.unexpected.empty());
}

TEST_F(PrmTest, FileOfItsOwn)
{
    // Must be set before the read, which derives the tolerance from it: three decimals give 0.001,
    // checked at the end of this block.
    host_.settings.n_places_nci = 3;
    uint32_t axes = 0, flags = 0, out = 0;
    int sets = 0;
    EXPECT_EQ(read_prm(data_path("prm_machine.kmv"), false, axes, sets, flags, out), 0);   // no axes on a mill
    EXPECT_EQ(g.op_prm, 1);                       // MISCELLANEOUS OP_PRM
    EXPECT_EQ(g.edit, 0);                         // " MISC EDIT" is skipped
    EXPECT_EQ(g.log, 0);                          // "misc LOG" is no header
    EXPECT_EQ(g.usenew, 0);                       // "#MISC" is an ordinary line here
    EXPECT_EQ(g.out_to_nci, 1);
    ASSERT_EQ(g.post_exe_count, 3);
    EXPECT_EQ(g.post_exe_args[1], L"-t");
    EXPECT_EQ(g.post_exe_args[2], L"a");          // CR LF line ends stripped
    EXPECT_EQ(g.lathe_output, 0);                 // a mill
    EXPECT_EQ(g.use_post_edit, 2);                // last line has no line break
    EXPECT_DOUBLE_EQ(g.dist_tol, 0.001);

    // The same file on a lathe: it now succeeds without axes, and the header that counted for
    // nothing on the mill gives 2. read_prm takes axes and sets by reference, so both go back to 0
    // first.
    host_.settings.machine_type = host::MACHINE_LATHE;
    axes = 0;
    sets = 0;
    EXPECT_EQ(read_prm(data_path("prm_machine.kmv"), false, axes, sets, flags, out), 1);
    EXPECT_EQ(g.lathe_output, 2);
}

TEST_F(PrmTest, HeaderBeforeSectionStartCountsInAPostFile)
{
    // The two markers do not work alike: a header ahead of the start marker already takes effect,
    // so EDIT is set, while the end marker stops the reading, so USENEW is not.
    write_file("early.pst", "#MISC EDIT\n#KMV_SECTION_START\n#OUTPUT\n#KMV_SECTION_END\n#MISC USENEW\n");
    uint32_t axes = 0, flags = 0, out = 0;
    int sets = 0;
    read_prm(path("early.pst"), true, axes, sets, flags, out);
    EXPECT_EQ(g.edit, 1);
    EXPECT_EQ(g.usenew, 0);
}

TEST_F(PrmTest, SkipSectionFindsTheNextHeader)
{
    write_file("skip.kmv", "X 1\n MISC\n#DEBUG\nOUTTONCI\nDEBUG");
    std::FILE* f = platform::open_file(path("skip.kmv"), "rb");
    ASSERT_NE(f, nullptr);
    PrmStream in(f);
    // Passes over "X 1" (no header), " MISC" (leading blank) and "#DEBUG" (the '#' does not come
    // off in this mode) and stops at OUTTONCI.
    EXPECT_EQ(skip_section(in, false), SECTION_HEADER_ONLY);
    // Goes on from where the first call stopped, since the stream keeps its position. DEBUG is
    // found although no line break follows it; the third call then meets the end of the file,
    // which is reported as SECTION_NONE.
    EXPECT_EQ(skip_section(in, true), SECTION_DEBUG);
    EXPECT_EQ(skip_section(in, false), SECTION_NONE);
    std::fclose(f);
}

TEST_F(PrmTest, WarningComesAfterTheWholeFile)
{
    // DONOTMP may stand anywhere in the file; the box lists the codes in reading order.
    const std::string codes = "OUTPUT\nANGLES 29999\nTOOLVECTOR 30000\nCOUNTERS 39999\nLASTPOSI 40000\n";
    struct Case { std::string text; bool box; } cases[] = {
        {codes, true},
        {codes + "DEBUG\nDONOTMP\n", false},
        {"DEBUG\nDONOTMP\n" + codes, false},
        {"OUTPUT\nANGLES 30000\nCOUNTERS 39999\n", false},
    };
    for (const auto& c : cases) {
        // Both the count and calls[0] below must speak of this case alone. An answer is queued
        // only where a box is expected, so none is left over for the next case.
        host_.calls.clear();
        if (c.box)
            host_.box_answers.push_back(host::IDOK);
        write_file("codes.kmv", c.text);
        uint32_t axes = 0, flags = 0, out = 0;
        int sets = 0;
        read_prm(path("codes.kmv"), false, axes, sets, flags, out);
        SCOPED_TRACE(c.text);
        ASSERT_EQ(host_.count("message_box"), c.box ? 1 : 0);
        if (c.box) {
            EXPECT_EQ(host_.calls[0].text,
                      L"KMV Warning|KMV settings contains NCI parameters that may conflict with Mastercam "
                      L"operation parameters.\n\nANGLES 29999\nLASTPOSI 40000\n\nAvailable range: 30000-31999\n");
            // The full list keeps all four codes in reading order, also those that are in range;
            // only the box is limited to the others.
            ASSERT_EQ(prm_nci_codes.size(), 4u);
            EXPECT_EQ(prm_nci_codes[2].text, L"COUNTERS");
            EXPECT_EQ(prm_nci_codes[2].code, 39999);
        }
    }
    EXPECT_TRUE(host_.unexpected.empty());
}

TEST_F(PrmTest, SecondReadStartsClean)
{
    uint32_t axes = 0, flags = 0, out = 0;
    int sets = 0;
    // ANGLES 100 in the first file lies outside the range, so that read opens a box and needs its
    // answer. The second read opens none, which is why the count at the end is still 1.
    host_.box_answers.push_back(host::IDOK);
    write_file("first.kmv", "POSTEXE a b c d\nNEXTDLL x.dll\nMISC EDIT\nOUTPUT\nANGLES 100\n");
    read_prm(path("first.kmv"), false, axes, sets, flags, out);
    ASSERT_EQ(prm_nci_codes_outside.size(), 1u);
    ASSERT_EQ(g.post_exe_count, 4);

    write_file("second.kmv", "POSTEXE z\n");
    read_prm(path("second.kmv"), false, axes, sets, flags, out);
    EXPECT_TRUE(prm_nci_codes.empty());
    EXPECT_TRUE(prm_nci_codes_outside.empty());
    EXPECT_EQ(g.edit, 0);
    EXPECT_EQ(g.next_dll, 0);
    EXPECT_TRUE(g.next_dll_name.empty());
    EXPECT_EQ(g.angles, 0);
    ASSERT_EQ(g.post_exe_count, 1);
    EXPECT_EQ(g.post_exe_args[0], L"z");
    // The first file filled four slots and the second fills one: the slots behind it must be
    // emptied too, not just the count lowered.
    EXPECT_TRUE(g.post_exe_args[1].empty());
    EXPECT_EQ(host_.count("message_box"), 1);
    EXPECT_TRUE(host_.unexpected.empty());
}

TEST_F(PrmTest, SetupPartLeavesOneClearedSetup)
{
    // The readers after the SETUP part act on setup 0, and a second read does
    // not find the first one's settings in it.
    uint32_t axes = 0, flags = 0, out = 0;
    int sets = 0;
    // The file has no SETUP line, yet n_sets becomes 1, which gives POLAR a setup to write to. Its
    // first three numbers are x, y and z, so 0 0 1 sets z.
    write_file("first.kmv", "OUTPUT\nPOLAR 0 0 1 0\n");
    read_prm(path("first.kmv"), false, axes, sets, flags, out);
    EXPECT_EQ(g.n_sets, 1);
    EXPECT_EQ(setups[0].polar, 1);
    EXPECT_EQ(setups[0].polar_dir.z, 1.0);

    // PREVANGLE stands in MISC and POLAR in OUTPUT, and both must reach the same setup 0.
    write_file("second.kmv", "MISC\nPREVANGLE 30\nOUTPUT\nPOLAR 1 0 0 0\n");
    read_prm(path("second.kmv"), false, axes, sets, flags, out);
    EXPECT_EQ(setups[0].polar_dir.x, 1.0);
    EXPECT_EQ(setups[0].polar_dir.z, 0.0);
    EXPECT_EQ(setups[0].prevangle, 30.0);
}

TEST_F(PrmTest, LongLinesAndHighBytesStayWhole)
{
    // A reader with a fixed buffer would start a new line inside the long one,
    // at a header; bytes above 0x7F are one character each.
    std::string text = "X" + std::string(70000, 'x') + "MISC EDIT\nNEXTDLL caf\xe9\xff.dll\n";
    write_file("long.kmv", text);
    uint32_t axes = 0, flags = 0, out = 0;
    int sets = 0;
    read_prm(path("long.kmv"), false, axes, sets, flags, out);
    // The whole line starts with X, so the MISC EDIT at its far end is no header.
    EXPECT_EQ(g.edit, 0);
    // Each byte becomes the character of the same value, 0xE9 to U+00E9 and 0xFF to U+00FF. A
    // plain char that is signed would turn 0xFF into -1, which is also the usual value of EOF, so
    // the reader has to treat bytes as unsigned.
    EXPECT_EQ(g.next_dll_name, std::wstring(L"caf\u00e9\u00ff.dll"));
}

TEST_F(PrmTest, UnreadableFileGivesNoDefinition)
{
    // A folder under the file's name: some platforms refuse to open it, others open it and fail at
    // the first read. Both ways must give 0 and put the path in the log, so the check looks for
    // the path alone and not for a particular message.
    std::filesystem::create_directories(dir_ / "folder.kmv");
    write_file("folder.kmv/inside", "x");
    uint32_t axes = 0, flags = 0, out = 0;
    int sets = 0;
    EXPECT_EQ(read_prm(path("folder.kmv"), false, axes, sets, flags, out), 0);
    EXPECT_NE(log_text().find(platform::to_utf8(path("folder.kmv"))), std::string::npos);
}
