// The NCI-parameter conversion: numbering the codes outside 30000..39999, the
// line rule, rewriting post files safely, the file picker's result and the
// `kmv convert-prm` command.
#include "dialogs/ConvertKmvNciParameters/ConvertKmvNciParameters.h"
#include "command_support.h"
#include "dialogs/tool_dialog.h"
#include "engine/kmv_main.h"
#include "engine/kmv_prm.h"
#include "test_support.h"

#include <unistd.h>

#include <string>
#include <vector>

namespace {

class ConvertPrmTest : public EngineTest {
protected:
    // A post with a parameter section holding `section` lines (each gets its
    // '#'), followed by the post's own `code` lines; CR LF line ends.
    static std::string post(const std::vector<std::string>& section, const std::vector<std::string>& code)
    {
        std::string s = "# a post\r\n#KMV_SECTION_START\r\n#OUTPUT\r\n";
        for (const std::string& l : section)
            s += "#" + l + "\r\n";
        s += "#KMV_SECTION_END\r\n";
        for (const std::string& l : code)
            s += l + "\r\n";
        return s;
    }
};

std::string replace_all(std::string s, const std::string& from, const std::string& to)
{
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

} // namespace

// The example of the command: 20900 becomes 31001 (31000 is taken); the line
// that assigns it and the post's test of it are rewritten, a commented test
// and a longer number that holds its digits are not. One log line says what
// changed; the KMV Warning of the reader is the only box.
TEST_F(ConvertPrmTest, RenumbersTheCodeInTheSectionAndThePostsTests)
{
    host_.box_answers = {host::IDOK};
    const std::string before = post({"NEXTTOOLVECTOR 20900", "MINMAXANGLES 31000"},
                                    {"pnci20900$", "      if prmcode$ = 20900, result = newfs(17, sav_n1)",
                                     "#     if prmcode$ = 20900, comment", "      if prmcode$ = 120900, other"});
    write_file("a.pst", before);
    const PostConversion c = convert_post_file(path("a.pst"));
    ASSERT_EQ(c.entries.size(), 1u);
    EXPECT_EQ(c.entries[0].keyword, L"NEXTTOOLVECTOR");
    EXPECT_EQ(c.entries[0].old_code, 20900);
    EXPECT_EQ(c.entries[0].new_code, 31001);
    EXPECT_TRUE(c.written);
    EXPECT_EQ(c.lines_changed, 2);
    EXPECT_EQ(read_file("a.pst"), post({"NEXTTOOLVECTOR 31001", "MINMAXANGLES 31000"},
                                       {"pnci20900$", "      if prmcode$ = 31001, result = newfs(17, sav_n1)",
                                        "#     if prmcode$ = 20900, comment", "      if prmcode$ = 120900, other"}));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "a.pst.kmvtmp"));
    EXPECT_NE(log_text().find(platform::to_utf8(path("a.pst")) + ": NEXTTOOLVECTOR 20900 -> 31001; 2 lines rewritten"),
              std::string::npos);
    EXPECT_EQ(host_.count("message_box"), 1);   // the reader's warning about the code

    // Read again, the post now has nothing to convert.
    host_.calls.clear();
    const PostConversion again = convert_post_file(path("a.pst"));
    EXPECT_TRUE(again.entries.empty());
    EXPECT_EQ(host_.count("message_box"), 0);
}

// Numbers from 31000 up, skipping those the section uses, one each in the
// order of the codes; a code that a keyword registers with offsets is renumbered
// code by code. Each post starts again at 31000.
TEST_F(ConvertPrmTest, NumbersFreeCodesPerPost)
{
    struct Case {
        const char* what;
        std::vector<NciCodeEntry> codes;
        std::vector<int32_t> expected;   // new code of each code outside
    } cases[] = {
        {"none outside", {{L"ANGLES", 30500}}, {}},
        {"two outside", {{L"A", 20900}, {L"B", 2000}}, {31000, 31001}},
        {"used codes skipped", {{L"A", 31000}, {L"B", 20900}, {L"C", 31002}, {L"D", 40000}, {L"E", 31001}},
         {31003, 31004}},
        {"the same code twice", {{L"A", 100}, {L"B", 100}}, {31000, 31001}},
        {"the range's edges", {{L"A", 29999}, {L"B", 30000}, {L"C", 39999}, {L"D", 40000}}, {31000, 31001}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<NciCodeEntry> outside;
        for (const NciCodeEntry& e : c.codes)
            if (e.code < 30000 || e.code > 39999)
                outside.push_back(e);
        const std::vector<ConversionEntry> got = number_conversions(c.codes, outside);
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].keyword, outside[i].text);
            EXPECT_EQ(got[i].old_code, outside[i].code);
            EXPECT_EQ(got[i].new_code, c.expected[i]);
        }
    }

    // Through the reader: MINMAXCOORDS registers its code and the next.
    host_.box_answers = {host::IDOK, host::IDOK};
    write_file("one.pst", post({"MINMAXCOORDS 20000", "ANGLES 31001", "NEXTTOOLVECTOR 2000"},
                               {"if prmcode$ = 20001, y", "if prmcode$ = 2000, x"}));
    write_file("two.pst", post({"NEXTTOOLVECTOR 2000"}, {"if prmcode$ = 2000, x"}));
    const PostConversion one = convert_post_file(path("one.pst"));
    const PostConversion two = convert_post_file(path("two.pst"));
    // MINMAXCOORDS's two codes stay consecutive: 31000 and 31001 would take
    // ANGLES's 31001, so they become 31002 and 31003.
    ASSERT_EQ(one.entries.size(), 3u);
    EXPECT_EQ(one.entries[0].new_code, 31002);   // 20000
    EXPECT_EQ(one.entries[1].new_code, 31003);   // 20001
    EXPECT_EQ(one.entries[2].new_code, 31004);   // 2000
    EXPECT_EQ(read_file("one.pst"), post({"MINMAXCOORDS 31002", "ANGLES 31001", "NEXTTOOLVECTOR 31004"},
                                         {"if prmcode$ = 31003, y", "if prmcode$ = 31004, x"}));
    ASSERT_EQ(two.entries.size(), 1u);
    EXPECT_EQ(two.entries[0].new_code, 31000);
    EXPECT_EQ(read_file("two.pst"), post({"NEXTTOOLVECTOR 31000"}, {"if prmcode$ = 31000, x"}));
}

// Which lines qualify and where the number goes: the keyword line anywhere
// (also a comment), else a test without '#' that has "if", "prmcode$" and
// "="; the code only as a whole number; each entry once per line, in order,
// on the line as the earlier ones left it.
TEST_F(ConvertPrmTest, LineRule)
{
    const std::vector<ConversionEntry> entries = {{L"NEXTTOOLVECTOR", 20900, 31001}, {L"ANGLES", 2000, 31002}};
    struct Case {
        std::string line, expected;
    } cases[] = {
        {"NEXTTOOLVECTOR 20900", "NEXTTOOLVECTOR 31001"},
        {"# NEXTTOOLVECTOR 20900 in a comment", "# NEXTTOOLVECTOR 31001 in a comment"},
        {"if prmcode$ = 20900, a", "if prmcode$ = 31001, a"},
        {"if prmcode$ = 20900 & prmcode$ = 2000", "if prmcode$ = 31001 & prmcode$ = 31002"},
        {"if prmcode$ = 20900 | prmcode$ = 20900", "if prmcode$ = 31001 | prmcode$ = 20900"},   // once per entry
        {"NEXTTOOLVECTOR 20900 ANGLES 2000", "NEXTTOOLVECTOR 31001 ANGLES 31002"},
        {"ANGLES 12000 2000", "ANGLES 12000 31002"},            // the whole number, not digits inside 12000
        {"ANGLES 20001", "ANGLES 20001"},
        {"ANGLES 2000.5", "ANGLES 31002.5"},
        {"2000ANGLES", "31002ANGLES"},
        {"# if prmcode$ = 20900", "# if prmcode$ = 20900"},    // a comment without the keyword
        {"if prmcode$ == 2000 #", "if prmcode$ == 2000 #"},
        {"prmcode$ = 20900", "prmcode$ = 20900"},               // no "if"
        {"if prmcode$ 20900", "if prmcode$ 20900"},             // no "="
        {"if prmcode = 20900", "if prmcode = 20900"},           // not "prmcode$"
        {"elseif prmcode$ = 20900", "elseif prmcode$ = 31001"}, // "if" anywhere
        {"NEXTTOOLVECTOR", "NEXTTOOLVECTOR"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string line = c.line;
        EXPECT_EQ(convert_post_line(line, entries), c.expected != c.line) << c.line;
        EXPECT_EQ(line, c.expected) << c.line;
    }
}

// A post without anything to convert is not touched: no section, codes only
// inside the range, or codes outside that no line carries as a whole number.
// Lines keep their own ends (LF, CR LF, lone CR, none) and bytes above 0x7F.
TEST_F(ConvertPrmTest, NothingToConvertLeavesThePostAsItWas)
{
    host_.box_answers = {host::IDOK, host::IDOK};
    const std::string cases[] = {
        "# no section\nif prmcode$ = 20900, x\n",
        post({"NEXTTOOLVECTOR 30500"}, {"if prmcode$ = 20900, x"}),
    };
    for (const std::string& before : cases) {
        SCOPED_TRACE(before);
        write_file("p.pst", before);
        std::filesystem::last_write_time(dir_ / "p.pst", std::filesystem::file_time_type{});
        const PostConversion c = convert_post_file(path("p.pst"));
        EXPECT_TRUE(c.entries.empty());
        EXPECT_FALSE(c.written);
        EXPECT_TRUE(c.problem.empty());
        EXPECT_EQ(read_file("p.pst"), before);
        EXPECT_EQ(std::filesystem::last_write_time(dir_ / "p.pst"), std::filesystem::file_time_type{});
        EXPECT_FALSE(std::filesystem::exists(dir_ / "p.pst.kmvtmp"));
    }

    // MINMAXCOORDS 39999 registers 40000 too: the pair moves together, so the
    // keyword line changes though no line holds 40000 (140000 is another number).
    const std::string pair = "#KMV_SECTION_START\n#OUTPUT\r\n#MINMAXCOORDS 39999\r#KMV_SECTION_END\n"
                             "\xE9t\xE9 if prmcode$ = 140000\n";
    write_file("p.pst", pair);
    const PostConversion moved = convert_post_file(path("p.pst"));
    EXPECT_EQ(moved.entries.size(), 2u);
    EXPECT_EQ(read_file("p.pst"), replace_all(pair, "39999", "31000"));

    // Mixed line ends survive a rewrite: only the changed line's number differs.
    const std::string mixed = "#KMV_SECTION_START\n#OUTPUT\r\n#NEXTTOOLVECTOR 20900\r#KMV_SECTION_END\r\n"
                              "\xE9 if prmcode$ = 20900, x\n  last line";
    write_file("m.pst", mixed);
    const PostConversion c = convert_post_file(path("m.pst"));
    EXPECT_TRUE(c.written);
    EXPECT_EQ(read_file("m.pst"), replace_all(mixed, "20900", "31000"));
}

// A code of four digits becomes five: the rewritten line is longer, and the
// lines after it are intact (the post is rewritten, not overwritten in place).
// A post that cannot be written as it stands is left alone and said so.
TEST_F(ConvertPrmTest, LongerCodesDoNotOverwriteTheNextLine)
{
    host_.box_answers = {host::IDOK, host::IDOK};
    const std::vector<std::string> code = {"if prmcode$ = 2000, a", "if prmcode$ = 12000, b", "pend$", "  ~final"};
    const std::string before = post({"NEXTTOOLVECTOR 2000", "ANGLES 999"}, code);
    write_file("short.pst", before);
    const PostConversion c = convert_post_file(path("short.pst"));
    ASSERT_EQ(c.entries.size(), 2u);
    EXPECT_EQ(c.lines_changed, 3);
    EXPECT_EQ(read_file("short.pst"),
              post({"NEXTTOOLVECTOR 31000", "ANGLES 31001"},
                   {"if prmcode$ = 31000, a", "if prmcode$ = 12000, b", "pend$", "  ~final"}));

    if (::geteuid() != 0) {   // root writes a read-only file all the same
        write_file("ro.pst", before);
        platform::set_read_only(path("ro.pst"), true);
        const PostConversion ro = convert_post_file(path("ro.pst"));
        EXPECT_FALSE(ro.written);
        EXPECT_FALSE(ro.problem.empty());
        EXPECT_EQ(read_file("ro.pst"), before);
        EXPECT_NE(log_text().find(platform::to_utf8(path("ro.pst")) + ": not converted, it cannot be opened for writing"),
                  std::string::npos);
        platform::set_read_only(path("ro.pst"), false);
    }
    const PostConversion missing = convert_post_file(path("none.pst"));
    EXPECT_EQ(missing.problem, L"there is no such file");
}

// The picker's result: one full path, or the folder and then each name;
// cancelled or too long for the buffer, nothing. The dialog is asked for
// multi-select with the description and starts on the desktop when there is one.
TEST_F(ConvertPrmTest, PickFiles)
{
    struct Case {
        std::string buffer;
        std::vector<std::string> files;
    } cases[] = {
        {std::string("/posts/a.pst\0", 13), {"/posts/a.pst"}},
        {std::string("/posts/a.pst\0\0", 14), {"/posts/a.pst"}},
        {std::string("/posts\0a.pst\0b c.pst\0\0", 22), {"/posts/a.pst", "/posts/b c.pst"}},
        {std::string("/\0a.pst\0b.pst\0\0", 15), {"/a.pst", "/b.pst"}},
        {std::string("\0", 1), {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> files = {"kept"};
        files_from_selection(c.buffer, files);
        std::vector<std::string> expected = {"kept"};
        expected.insert(expected.end(), c.files.begin(), c.files.end());
        EXPECT_EQ(files, expected);
    }

    const std::string home = (dir_ / "home").string();
    std::filesystem::create_directories(dir_ / "home" / "Desktop");
    const char* old_home = std::getenv("HOME");
    const std::string saved = old_home ? old_home : "";
    ::setenv("HOME", home.c_str(), 1);
    host_.file_selections = {
        {L"/posts/\u00E9t\u00E9.pst"},
        {L"/posts/a.pst", L"/posts/b.pst"},
        {},
        {L"/posts/a.pst", L"/other/b.pst"},   // no dialog picks from two folders
        {L"/posts/" + std::wstring(250, L'x') + L".pst", L"/posts/b.pst"},
    };
    std::vector<std::string> files;
    EXPECT_TRUE(pick_files(files, "Mastercam post processor"));
    EXPECT_EQ(files, std::vector<std::string>{"/posts/\xE9t\xE9.pst"});   // the ANSI code page
    EXPECT_TRUE(pick_files(files, "Mastercam post processor"));
    EXPECT_EQ(files, (std::vector<std::string>{"/posts/\xE9t\xE9.pst", "/posts/a.pst", "/posts/b.pst"}));
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(pick_files(files, "Mastercam post processor"));
    EXPECT_EQ(files.size(), 3u);
    EXPECT_EQ(host_.count("GetOpenFileName"), 5);
    EXPECT_EQ(host_.calls.back().text, L"Mastercam post processor|*.pst||" + platform::from_utf8(home) + L"/Desktop");
    if (old_home)
        ::setenv("HOME", saved.c_str(), 1);
    else
        ::unsetenv("HOME");
}

// The command converts each named post and prints what it did; a post it
// could not convert makes the exit status 1.
TEST_F(ConvertPrmTest, KmvConvertPrm)
{
    write_file("a.pst", post({"NEXTTOOLVECTOR 20900", "MINMAXANGLES 31000"}, {"if prmcode$ = 20900, x"}));
    write_file("b.pst", "# nothing\n");
    const std::string a = (dir_ / "a.pst").string(), b = (dir_ / "b.pst").string();
    std::string out;
    EXPECT_EQ(run_command(std::string(KMV_CLI_PATH) + " convert-prm '" + a + "' '" + b + "'", dir_, out), 0);
    EXPECT_NE(out.find(a + ": NEXTTOOLVECTOR 20900 -> 31001; 2 lines rewritten\n"), std::string::npos) << out;
    EXPECT_NE(out.find(b + ": no NCI codes outside 30000-39999, unchanged\n"), std::string::npos) << out;
    EXPECT_EQ(read_file("a.pst"), post({"NEXTTOOLVECTOR 31001", "MINMAXANGLES 31000"}, {"if prmcode$ = 31001, x"}));

    out.clear();
    EXPECT_EQ(run_command(std::string(KMV_CLI_PATH) + " convert-prm '" + (dir_ / "none.pst").string() + "' '" + b + "'",
                          dir_, out),
              1);
    EXPECT_NE(out.find("none.pst: not converted, there is no such file"), std::string::npos) << out;
    out.clear();
    EXPECT_EQ(run_command(std::string(KMV_CLI_PATH) + " convert-prm", dir_, out), 2);
}

// ---------------------------------------------------------------------------
// The dialog
// ---------------------------------------------------------------------------

// As it opens: its caption, "Convert" on OK, an empty list, the font made but
// given to no control, and the layout: the buttons at the bottom right, the
// list above them; a resize lays it out again unless it is 300 by 200 or less.
TEST_F(ConvertPrmTest, DialogOnScreen)
{
    ui::Script script;
    ui::UserScope scope(&script);
    ConvertKmvNciParameters d;
    ASSERT_TRUE(d.Create(111));
    EXPECT_EQ(d.caption, L"KMV Convert NCI parameters");
    EXPECT_EQ(d.ok.text, L"Convert");
    EXPECT_EQ(d.list.GetItemCount(), 0);
    EXPECT_TRUE(d.list.is_window());
    EXPECT_TRUE(d.list.sort_ascending);
    EXPECT_FALSE(d.list.column_header);
    EXPECT_EQ(d.font.face, L"Calibri (Body)");
    EXPECT_EQ(d.font.height, -11);
    EXPECT_EQ(d.font.weight, 470);
    EXPECT_FALSE(d.list.has_font);
    EXPECT_FALSE(d.ok.has_font);
    // 50 x 14 dialog units are 75 x 22 pixels.
    EXPECT_EQ(d.ok.rect, (ui::Rect{600 - 150 - 12, 340 - 22 - 6, 75, 22}));
    EXPECT_EQ(d.cancel.rect, (ui::Rect{600 - 75 - 6, 312, 75, 22}));
    EXPECT_EQ(d.list.rect, (ui::Rect{6, 6, 588, 312 - 21 - 6}));

    struct Case {
        int width, height;
        ui::Rect list;
    } cases[] = {
        {800, 500, {6, 6, 788, 472 - 21 - 6}},
        {300, 500, {6, 6, 788, 445}},    // not wider than 300: left as it was
        {301, 200, {6, 6, 788, 445}},
        {301, 201, {6, 6, 289, 173 - 21 - 6}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(d.apply(ui::resize(c.width, c.height)));
        EXPECT_EQ(d.list.rect, c.list) << c.width << "x" << c.height;
    }
    EXPECT_EQ(d.cancel.rect, (ui::Rect{301 - 75 - 6, 201 - 22 - 6, 75, 22}));
}

// The context menu collects posts: "Select post processor" adds the files
// chosen in the picker (kept in order of their names), a cancelled picker adds
// nothing; "Remove selected post processor", grayed while the list is empty,
// deletes the selected post.
TEST_F(ConvertPrmTest, ContextMenuCollectsPosts)
{
    const std::wstring select = L"Select post processor", remove = L"Remove selected post processor";
    host_.file_selections = {{L"/posts/b.pst", L"/posts/a.pst"}, {}, {L"/more/C.pst"}};
    ui::Script script;
    ui::UserScope scope(&script);
    ConvertKmvNciParameters d;
    std::vector<std::wstring> seen;
    auto look = [&](ui::Dialog&) { seen.push_back(d.describe()); };
    script.then(ui::context_menu(1, remove))   // grayed: dismissed
        .then(ui::context_menu(1, select))
        .then(ui::inspect(look))
        .then(ui::context_menu(1, select))     // cancelled
        .then(ui::context_menu(1, select))
        .then(ui::inspect(look))
        .then(ui::context_menu(1, remove))     // nothing selected: nothing goes
        .then(ui::select(1, 1))
        .then(ui::context_menu(1, remove))
        .then(ui::inspect(look))
        .then(ui::click(ui::IDCANCEL));
    EXPECT_EQ(dialogs::run_tool_dialog(d), ui::IDCANCEL);
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"/posts/a.pst\n/posts/b.pst", L"/more/C.pst\n/posts/a.pst\n/posts/b.pst",
                                               L"/more/C.pst\n/posts/b.pst"}));
    EXPECT_TRUE(script.refusals.empty());
    ASSERT_EQ(d.menus_shown.size(), 6u);
    const std::vector<ui::MenuItem> empty_list = {{ui::MF_STRING, 1, select}, {ui::MF_GRAYED, 2, remove}};
    const std::vector<ui::MenuItem> with_posts = {{ui::MF_STRING, 1, select}, {ui::MF_STRING, 2, remove}};
    EXPECT_EQ(d.menus_shown[0], empty_list);
    EXPECT_EQ(d.menus_shown[2], with_posts);
    EXPECT_EQ(host_.count("GetOpenFileName"), 3);
    EXPECT_TRUE(d.converted.empty());   // Cancel converts nothing
}

// Convert converts the listed posts in list order, one log line each, and the
// command returns with its window destroyed; Cancel leaves them as they were.
// Through the export.
TEST_F(ConvertPrmTest, ConvertThroughTheExport)
{
    struct Watch : ui::Script {
        std::vector<std::string> seen;
        void shown(ui::Dialog& d, bool v) override { seen.push_back(d.class_name + (v ? " show" : " hide")); }
        void destroyed(ui::Dialog& d) override { seen.push_back(d.class_name + " destroyed"); }
    };
    host_.box_answers = {host::IDOK, host::IDOK, host::IDOK};
    const std::string a = post({"NEXTTOOLVECTOR 20900", "MINMAXANGLES 31000"}, {"if prmcode$ = 20900, x"});
    const std::string b = post({"ANGLES 2000"}, {"if prmcode$ = 2000, x", "if prmcode$ = 20900, x"});
    write_file("a.pst", a);
    write_file("b.pst", b);
    Watch script;
    ui::UserScope scope(&script);

    host_.file_selections = {{path("b.pst"), path("a.pst")}};
    script.then(ui::context_menu(1, L"Select post processor")).then(ui::click(ui::IDCANCEL));
    EXPECT_EQ(m_main_convert_kmv_nci_prm(), 0);
    EXPECT_EQ(read_file("a.pst"), a);
    EXPECT_EQ(read_file("b.pst"), b);
    EXPECT_EQ(log_text().find("a.pst:"), std::string::npos);

    host_.calls.clear();
    host_.file_selections = {{path("b.pst"), path("a.pst")}};
    script.then(ui::context_menu(1, L"Select post processor")).then(ui::press(ui::Key::Enter));
    EXPECT_EQ(m_main_convert_kmv_nci_prm(), 0);
    EXPECT_TRUE(script.actions.empty());
    EXPECT_EQ(read_file("a.pst"), post({"NEXTTOOLVECTOR 31001", "MINMAXANGLES 31000"}, {"if prmcode$ = 31001, x"}));
    EXPECT_EQ(read_file("b.pst"), post({"ANGLES 31000"}, {"if prmcode$ = 31000, x", "if prmcode$ = 20900, x"}));
    const std::string log = log_text();
    const size_t at_a = log.find(platform::to_utf8(path("a.pst")) + ": NEXTTOOLVECTOR 20900 -> 31001; 2 lines rewritten");
    const size_t at_b = log.find(platform::to_utf8(path("b.pst")) + ": ANGLES 2000 -> 31000; 2 lines rewritten");
    EXPECT_NE(at_a, std::string::npos);
    EXPECT_NE(at_b, std::string::npos);
    EXPECT_LT(at_a, at_b);   // list order: a before b
    const std::vector<std::string> life = {"ConvertKmvNciParameters show", "ConvertKmvNciParameters destroyed"};
    EXPECT_EQ(script.seen, (std::vector<std::string>{life[0], life[1], life[0], life[1]}));
    EXPECT_EQ(script.opened, (std::vector<std::string>{"ConvertKmvNciParameters", "ConvertKmvNciParameters"}));
    EXPECT_EQ(host_.count("get_event"), 1);
}
