// The program-header editor: the definition read from the post, the grid built
// from it, values saved beside the NCI file and inserted into it, by script.
#include "dialogs/PropertyGridDialog/PropertyGridDialog.h"
#include "engine/kmv_main.h"
#include "test_support.h"

#include <string>
#include <vector>

namespace {

// The definition as comment lines of a post file.
std::string as_post(const std::string& xml_lines) { return "# a post\n" + xml_lines + "# more post\n"; }

const std::string definition = "#<Quelo_Kmv>\n"
                               "#<ProgramHeader>\n"
                               "# <Group name=\"Machine\">\n"
                               "#  <Description><Line>first</Line></Description>\n"
                               "#  <Description><Line>group help</Line></Description>\n"
                               "#  <Properties>\n"
                               "#   <Property name=\"Count\"><Value type=\"Integer\" default=\"0x10\" nci=\"20\"/>\n"
                               "#    <Description><Line>how many</Line><Line>pieces</Line></Description>\n"
                               "#   </Property>\n"
                               "#   <Property name=\"Note\"><Value type=\"Text\" default=\"hello\"/></Property>\n"
                               "#   <Property name=\"Mode\"><Value type=\"Combo\" default=\"fast\" nci=\"10\">\n"
                               "#     <Item name=\"fast\"/><Item name=\"fine\"/><Item/></Value></Property>\n"
                               "#   <Property><Value type=\"Integer\"/></Property>\n"
                               "#   <Property name=\"NoValue\"/>\n"
                               "#   <Property name=\"Odd\"><Value type=\"Float\"/></Property>\n"
                               "#   <Property name=\"Offsets\"><Value type=\"List\" nci=\"5000\">\n"
                               "#     <Item name=\"X\" type=\"Double\" default=\"1\"/>\n"
                               "#     <Item name=\"Y\" type=\"Double\" default=\"2\"/>\n"
                               "#     <Item name=\"Z\" type=\"Double\" default=\"3\"/>\n"
                               "#   </Value></Property>\n"
                               "#  </Properties>\n"
                               "# </Group>\n"
                               "# <Group><Properties/></Group>\n"
                               "#</ProgramHeader>\n"
                               "#<ProgramHeader><Group name=\"Second\"/></ProgramHeader>\n"
                               "#</Quelo_Kmv>\n"
                               "#<Quelo_Kmv><ProgramHeader><Group name=\"AfterTheEnd\"/></ProgramHeader></Quelo_Kmv>\n";

class ProgramHeaderTest : public EngineTest {
protected:
    ui::Script script;
    pugi::xml_document doc;

    void SetUp() override
    {
        EngineTest::SetUp();
        ui::install_user(&script);
        write_file("post.pst", as_post(definition));
        ASSERT_TRUE(load_post_xml_settings(path("post.pst"), L"Quelo_Kmv", doc));
    }

    // Runs the editor on part.nci with the script given; its end code.
    int run(const std::vector<ui::Action>& actions)
    {
        PropertyGridDialog dlg(path("part.nci"), doc);
        script.actions.assign(actions.begin(), actions.end());
        return dlg.DoModal();
    }
};

} // namespace

// Markers in any case; the block ends at its end marker; unnamed, untyped and
// valueless entries are skipped; both ProgramHeaders give groups.
TEST_F(ProgramHeaderTest, GridFromTheDefinition)
{
    PropertyGridDialog dlg(path("part.nci"), doc);
    script.then(ui::inspect([&](ui::Dialog&) {
        ui::PropertyGrid& g = dlg.grid;
        ASSERT_EQ(g.GetPropertyCount(), 2);
        EXPECT_EQ(g.GetProperty(1)->GetName(), L"Second");
        ui::GridProperty& m = *g.GetProperty(0);
        EXPECT_TRUE(m.IsGroup());
        EXPECT_EQ(m.GetDescription(), L"group help\r\n");
        std::vector<std::wstring> names;
        for (int i = 0; i < m.GetSubItemsCount(); ++i)
            names.push_back(m.GetSubItem(i)->GetName());
        EXPECT_EQ(names, (std::vector<std::wstring>{L"Count", L"Note", L"Mode", L"Offsets"}));
        EXPECT_EQ(m.GetSubItem(0)->GetValue(), ui::Variant::of(int32_t{16}));
        EXPECT_EQ(m.GetSubItem(0)->GetData(), 20u);
        EXPECT_EQ(m.GetSubItem(0)->GetDescription(), L"how many\r\npieces\r\n");
        EXPECT_EQ(m.GetSubItem(2)->options(), (std::vector<std::wstring>{L"fast", L"fine"}));
        ui::GridProperty& list = *m.GetSubItem(3);
        EXPECT_TRUE(list.IsValueList());
        EXPECT_EQ(list.GetSubItemsCount(), 3);
        EXPECT_EQ(list.GetSubItem(2)->GetValue(), ui::Variant::of(3.0));
        EXPECT_EQ(list.GetSubItem(2)->GetData(), 0u);
        EXPECT_TRUE(g.header);
        EXPECT_EQ(g.column_titles[0], L"Property");
        EXPECT_EQ(g.description_rows, 4);
        EXPECT_EQ(g.colors.background, ui::rgb(250, 250, 250));
        EXPECT_EQ(g.colors.group_text, -1);
        // Laid out inside the client area, and told its size.
        EXPECT_EQ(g.rect, (ui::Rect{6, 6, dlg.client_width - 12, dlg.client_height - 40}));
        EXPECT_EQ(dlg.ok.rect, (ui::Rect{dlg.client_width - 76, dlg.client_height - 30, 68, 24}));
        EXPECT_GT(g.laid_out_width, 0);
    }));
    script.then(ui::resize(500, 400)).then(ui::inspect([&](ui::Dialog&) {
        EXPECT_EQ(dlg.grid.rect, (ui::Rect{6, 6, 488, 360}));
        EXPECT_EQ(dlg.ok.rect, (ui::Rect{424, 370, 68, 24}));
    }));
    script.then(ui::select_entry(PropertyGridDialog::IDC_GRID, {L"Machine", L"Count"}))
        .then(ui::inspect([&](ui::Dialog&) { EXPECT_EQ(dlg.grid.description_text(), L"how many\r\npieces\r\n"); }))
        .then(ui::press(ui::Key::Escape));
    EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
    EXPECT_TRUE(script.refusals.empty());

    // Markers in capitals are found; the XML keeps its own case, so its root is
    // not Quelo_Kmv and no group shows.
    write_file("caps.pst", "#<QUELO_KMV><ProgramHeader><Group name=\"G\"/></ProgramHeader>\n#</QUELO_KMV>\n");
    ASSERT_TRUE(load_post_xml_settings(path("caps.pst"), L"Quelo_Kmv", doc));
    PropertyGridDialog caps(path("part.nci"), doc);
    script.then(ui::inspect([&](ui::Dialog&) { EXPECT_EQ(caps.grid.GetPropertyCount(), 0); }))
        .then(ui::press(ui::Key::Escape));
    EXPECT_EQ(caps.DoModal(), ui::IDCANCEL);

    // Without a block, or with a block that does not parse, no editor; the fault
    // is logged with the parser's message.
    write_file("none.pst", "# <Quelo_Kmv>\n#</Quelo_Kmv>\n");
    EXPECT_FALSE(load_post_xml_settings(path("none.pst"), L"Quelo_Kmv", doc));
    write_file("bad.pst", "#<Quelo_Kmv><ProgramHeader>\n#</Quelo_Kmv>\n");
    EXPECT_FALSE(load_post_xml_settings(path("bad.pst"), L"Quelo_Kmv", doc));
    EXPECT_NE(log_text().find("bad.pst: the program-header definition does not parse: "), std::string::npos);
    EXPECT_NE(log_text().find(" at offset "), std::string::npos);
    EXPECT_FALSE(load_post_xml_settings(path("missing.pst"), L"Quelo_Kmv", doc));
}

// OK: the bound values go before the first 999 only, in code order, a list as
// one line; code lines come back plain; the values file is written.
TEST_F(ProgramHeaderTest, OkInsertsTheBoundValues)
{
    write_file("part.nci", " 1000\r\nfirst\r\n999\nprogram \xC3\xA9\r\n+999\rsecond\r\n1003\r\n\r\n");
    EXPECT_EQ(run({ui::edit(PropertyGridDialog::IDC_GRID, {L"Machine", L"Mode"}, L"fine"), ui::click(ui::IDOK)}),
              ui::IDOK);
    EXPECT_EQ(read_file("part.nci"), "1000\r\nfirst\r\n"
                                     "10\r\nfine\r\n20\r\n16\r\n5000\r\n1.000000 2.000000 3.000000\r\n"
                                     "999\r\nprogram \xC3\xA9\r\n999\r\nsecond\r\n1003\r\n\r\n");
    pugi::xml_document saved;
    ASSERT_TRUE(saved.load_file((dir_ / "part.KmvXml").c_str()));
    const pugi::xml_node group = saved.child("Quelo_Kmv").child("ProgramHeader").child("Group");
    EXPECT_STREQ(group.attribute("name").value(), "Machine");
    EXPECT_STREQ(group.find_child_by_attribute("Property", "name", "Count").attribute("value").value(), "16");
    EXPECT_FALSE(group.find_child_by_attribute("Property", "name", "Note").attribute("value"));   // no code
    EXPECT_STREQ(group.find_child_by_attribute("Group", "name", "Offsets")
                     .find_child_by_attribute("Property", "name", "Y")
                     .attribute("value")
                     .value(),
                 "2.000000");
    EXPECT_EQ(read_file("part.KmvXml").rfind("<?xml version=\"1.0\"?>\n<Quelo_Kmv>\n\t<ProgramHeader>", 0), 0u);
}

// Without a 999 the NCI file stays byte for byte, the values file is written;
// Escape or the close box saves nothing at all.
TEST_F(ProgramHeaderTest, WhatIsLeftAlone)
{
    const std::string nci = "  0\n0 1 2 3\r\n1003\r\n\r\n";
    write_file("part.nci", nci);
    EXPECT_EQ(run({ui::press(ui::Key::Enter)}), ui::IDOK);
    EXPECT_EQ(read_file("part.nci"), nci);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "part.KmvXml"));

    std::filesystem::remove(dir_ / "part.KmvXml");
    write_file("part.nci", "999\r\nx\r\n");
    for (const ui::Action& end : {ui::press(ui::Key::Escape), ui::close()}) {
        EXPECT_EQ(run({ui::edit(PropertyGridDialog::IDC_GRID, {L"Machine", L"Count"}, L"5"), end}), ui::IDCANCEL);
        EXPECT_EQ(read_file("part.nci"), "999\r\nx\r\n");
        EXPECT_FALSE(std::filesystem::exists(dir_ / "part.KmvXml"));
    }
}

// Saved values come back at the next opening where the entry has a code; the
// others keep their defaults. What a user may type, by kind.
TEST_F(ProgramHeaderTest, RoundTripAndEditing)
{
    write_file("part.nci", "999\r\nx\r\n");
    const int grid = PropertyGridDialog::IDC_GRID;
    EXPECT_EQ(run({ui::edit(grid, {L"Machine", L"Count"}, L"-7"), ui::edit(grid, {L"Machine", L"Note"}, L"changed"),
                   ui::edit(grid, {L"Machine", L"Offsets", L"Y"}, L"2.5"), ui::click(ui::IDOK)}),
              ui::IDOK);
    EXPECT_TRUE(script.refusals.empty());

    PropertyGridDialog again(path("part.nci"), doc);
    script.then(ui::inspect([&](ui::Dialog&) {
        ui::PropertyGrid& g = again.grid;
        EXPECT_EQ(g.find({L"Machine", L"Count"})->GetValue(), ui::Variant::of(int32_t{-7}));
        EXPECT_TRUE(g.find({L"Machine", L"Count"})->IsModified());
        EXPECT_EQ(g.find({L"Machine", L"Note"})->GetValue(), ui::Variant::of(std::wstring(L"hello")));
        EXPECT_EQ(g.find({L"Machine", L"Offsets", L"Y"})->GetValue(), ui::Variant::of(2.5));
        EXPECT_EQ(g.find({L"Machine", L"Mode"})->GetValue(), ui::Variant::of(std::wstring(L"fast")));
    }));
    // Refused: free text in a Combo, a word in an Integer, a group, a number out of range.
    script.then(ui::edit(grid, {L"Machine", L"Mode"}, L"medium"))
        .then(ui::edit(grid, {L"Machine", L"Count"}, L"many"))
        .then(ui::edit(grid, {L"Machine", L"Count"}, L"99999999999"))
        .then(ui::edit(grid, {L"Machine"}, L"x"))
        .then(ui::edit(grid, {L"Machine", L"Offsets", L"W"}, L"1"))
        .then(ui::edit(grid, {L"Machine", L"Note"}, L"two\r\nlines"))
        .then(ui::click(ui::IDOK));
    EXPECT_EQ(again.DoModal(), ui::IDOK);
    EXPECT_EQ(script.refusals.size(), 5u);
    EXPECT_EQ(again.grid.find({L"Machine", L"Mode"})->GetValue(), ui::Variant::of(std::wstring(L"fast")));
    EXPECT_EQ(again.grid.find({L"Machine", L"Count"})->GetValue(), ui::Variant::of(int32_t{-7}));
    // The second OK replaces the records the first one inserted: one copy.
    const std::string once = "10\r\nfast\r\n20\r\n-7\r\n5000\r\n1.000000 2.500000 3.000000\r\n";
    EXPECT_EQ(read_file("part.nci"), once + "999\r\nx\r\n");
}

// A text with a line break goes into the record as one line; a '.' in a folder
// name is no extension; a long line and what follows it survive the rewrite.
TEST_F(ProgramHeaderTest, RecordsStayWhole)
{
    write_file("post2.pst", "#<Quelo_Kmv><ProgramHeader><Group name=\"G\"><Properties>\n"
                            "#<Property name=\"T\"><Value type=\"Text\" nci=\"7\" default=\"a\"/></Property>\n"
                            "#</Properties></Group></ProgramHeader>\n#</Quelo_Kmv>\n");
    ASSERT_TRUE(load_post_xml_settings(path("post2.pst"), L"Quelo_Kmv", doc));
    std::filesystem::create_directories(dir_ / "jobs.v2");
    const std::string long_line(5000, 'x');
    write_file("jobs.v2/part", "1\r\n" + long_line + "\r\n999\r\nend\r\n");
    PropertyGridDialog dlg(path("jobs.v2/part"), doc);
    EXPECT_EQ(dlg.values_path(), path("jobs.v2/part.KmvXml"));
    script.then(ui::edit(PropertyGridDialog::IDC_GRID, {L"G", L"T"}, L"two\r\nlines\nhere")).then(ui::click(ui::IDOK));
    EXPECT_EQ(dlg.DoModal(), ui::IDOK);
    EXPECT_EQ(read_file("jobs.v2/part"), "1\r\n" + long_line + "\r\n7\r\ntwo  lines here\r\n999\r\nend\r\n");
    EXPECT_TRUE(std::filesystem::exists(dir_ / "jobs.v2" / "part.KmvXml"));
}

// In a post run the editor opens before the parameter search; with nobody to
// answer it takes OK, and the chosen values reach the NCI file and the values
// file; no --choose answer is spent on it.
TEST_F(ProgramHeaderTest, PostRunShowsTheEditor)
{
    ui::install_user(&dialog_user_);
    write_file("part.nci", "999\r\nx\r\n1003\r\n\r\n");
    host_.settings.machine_type = host::MACHINE_LATHE;
    host_.settings.apps_prefix = path("");
    host_.settings.post_args[0] = path("part.nci");
    host_.settings.post_args[1] = path("post.pst");
    host_.settings.post_args[2] = path("part.nc");
    host_.choices = {7};
    program(false);
    EXPECT_EQ(host_.count("PropertyGridDialog"), 1);
    EXPECT_EQ(host_.choices.size(), 1u);
    EXPECT_EQ(read_file("part.nci"),
              "10\r\nfast\r\n20\r\n16\r\n5000\r\n1.000000 2.000000 3.000000\r\n999\r\nx\r\n1003\r\n\r\n");
    EXPECT_TRUE(std::filesystem::exists(dir_ / "part.KmvXml"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "part.KmvXml.kmvtmp"));
}

// The definition may nest 64 element levels (Quelo_Kmv the first); one more is
// refused as a definition that does not parse, and no editor opens.
TEST_F(ProgramHeaderTest, NestingIsBounded)
{
    // Quelo_Kmv .. Value are six levels: 58 Items make 64.
    write_file("deep.pst", nested_header_post(max_header_depth - 6));
    ASSERT_TRUE(load_post_xml_settings(path("deep.pst"), L"Quelo_Kmv", doc));
    PropertyGridDialog dlg(path("part.nci"), doc);
    script.then(ui::inspect([&](ui::Dialog&) {
        int depth = 0;
        for (ui::GridProperty* e = dlg.grid.GetProperty(0); e && e->GetSubItemsCount() > 0; e = e->GetSubItem(0))
            ++depth;
        EXPECT_EQ(depth, 2 + (max_header_depth - 6) - 1);   // the group, the list, its Items but the last
    }));
    script.then(ui::press(ui::Key::Escape));
    EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);

    write_file("deeper.pst", nested_header_post(max_header_depth - 5));
    EXPECT_FALSE(load_post_xml_settings(path("deeper.pst"), L"Quelo_Kmv", doc));
    EXPECT_NE(log_text().find("deeper.pst: the program-header definition does not parse: elements nested deeper "
                              "than 64 levels at offset "),
              std::string::npos);
}

// A rerun takes out what the last save inserted, where it still stands just
// before the first 999, and puts the new values there; records that are not
// exactly those stay. A value that is no finite number inserts nothing.
TEST_F(ProgramHeaderTest, ARerunReplacesItsOwnRecords)
{
    const int grid = PropertyGridDialog::IDC_GRID;
    auto block = [](const std::string& count) {
        return "10\r\nfast\r\n20\r\n" + count + "\r\n5000\r\n1.000000 2.000000 3.000000\r\n";
    };
    write_file("part.nci", "1000\r\na\r\n999\r\nx\r\n");
    EXPECT_EQ(run({ui::edit(grid, {L"Machine", L"Count"}, L"1"), ui::click(ui::IDOK)}), ui::IDOK);
    EXPECT_EQ(read_file("part.nci"), "1000\r\na\r\n" + block("1") + "999\r\nx\r\n");
    EXPECT_EQ(run({ui::edit(grid, {L"Machine", L"Count"}, L"2"), ui::click(ui::IDOK)}), ui::IDOK);
    EXPECT_EQ(read_file("part.nci"), "1000\r\na\r\n" + block("2") + "999\r\nx\r\n");

    // A fresh file from the host: inserted once.
    write_file("part.nci", "999\r\nx\r\n999\r\ny\r\n");
    EXPECT_EQ(run({ui::click(ui::IDOK)}), ui::IDOK);
    EXPECT_EQ(read_file("part.nci"), block("2") + "999\r\nx\r\n999\r\ny\r\n");

    // The old records with another between them and the 999 are the user's now.
    const std::string kept = block("2") + "1000\r\nb\r\n";
    write_file("part.nci", kept + "999\r\nx\r\n");
    EXPECT_EQ(run({ui::click(ui::IDOK)}), ui::IDOK);
    EXPECT_EQ(read_file("part.nci"), kept + block("2") + "999\r\nx\r\n");

    // A Double that is no finite number: nothing inserted, the reason kept.
    write_file("inf.pst", "#<Quelo_Kmv><ProgramHeader><Group name=\"G\"><Properties>\n"
                          "#<Property name=\"D\"><Value type=\"Double\" nci=\"9\" default=\"1e999\"/></Property>\n"
                          "#</Properties></Group></ProgramHeader>\n#</Quelo_Kmv>\n");
    ASSERT_TRUE(load_post_xml_settings(path("inf.pst"), L"Quelo_Kmv", doc));
    write_file("part.nci", "999\r\nx\r\n");
    PropertyGridDialog dlg(path("part.nci"), doc);
    script.then(ui::click(ui::IDOK));
    EXPECT_EQ(dlg.DoModal(), ui::IDOK);
    EXPECT_EQ(dlg.failure, L"the program-header value D is no finite number");
    EXPECT_EQ(read_file("part.nci"), "999\r\nx\r\n");
}
