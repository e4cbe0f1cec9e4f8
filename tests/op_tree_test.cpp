// The operation tree and the misc value editor dialog, driven as a user would:
// scripts of clicks, ticks and typed values over a host with groups.
#include "dialogs/Cmisc2Dialog/Cmisc2Dialog.h"
#include "dialogs/Cmisc2Dialog/OpManagerTreeCtrl.h"
#include "dialogs/Cmisc2Dialog/misc_edit.h"
#include "test_support.h"

#include <string>
#include <vector>

namespace {

const std::wstring machine = L"Machine Group-1";
const std::wstring group1 = L"Toolpath Group-1";
const std::wstring group2 = L"Toolpath Group-2";
const std::wstring sub = L"Sub group";

class OpTreeTest : public EngineTest {
protected:
    ui::Script script;

    void SetUp() override
    {
        EngineTest::SetUp();
        // Group 5 holds nothing and group 9 does not exist.
        host_.groups = {{1, 0, machine, 7}, {2, 1, group1, 0}, {3, 1, group2, 0}, {4, 3, sub, 0}, {5, 1, L"Empty", 0}};
        auto op = [](int id, int grp, int tool, int type) {
            host::Operation o;
            o.id = id;
            o.group_id = grp;
            o.tool_number = tool;
            o.toolpath_type = type;
            return o;
        };
        host_.operations = {op(10, 2, 1, 1), op(11, 2, 1, 3), op(12, 3, 2, 9999), op(13, 4, 2, 3),
                            op(14, 4, 2, 3), op(15, 2, 5, 1),  op(16, 9, 5, 1)};
        host_.operations[0].tool_name = L"Flat 10";
        host_.operations[0].comment = L"Rough";
        host_.operations[3].grey = 1;
        host_.operations[4].bold = 1;
    }

    // A table of operations 10..16: integer j of operation id is id*100 + j,
    // real j is id + j/10; integer label 3 (index 2) is empty, so is real label 10.
    static MiscTable table()
    {
        MiscTable t;
        for (int id = 10; id <= 16; ++id) {
            MiscNames& m = t[id];
            for (int j = 0; j < 10; ++j) {
                m.int_labels[j] = j == 2 ? L"" : L"int " + std::to_wstring(j + 1);
                m.real_labels[j] = j == 9 ? L"" : L"real " + std::to_wstring(j + 1);
                m.ints[j] = id * 100 + j;
                m.reals[j] = id + j / 10.0;
            }
        }
        return t;
    }
};

// The path of the tree entry of main-list index k (k + 1 is its number).
std::vector<std::wstring> op_path(std::vector<std::wstring> groups, int k)
{
    groups.insert(groups.begin(), machine);
    groups.push_back(std::to_wstring(k + 1));
    return groups;
}

ui::Action edit_int(int j, const std::wstring& text) { return ui::type(Cmisc2Dialog::IDC_INT_EDIT + j, text); }
ui::Action edit_real(int j, const std::wstring& text) { return ui::type(Cmisc2Dialog::IDC_REAL_EDIT + j, text); }

std::vector<int> checked_rows(Cmisc2Dialog& d)
{
    std::vector<int> rows;
    for (int j = 0; j < 10; ++j) {
        if (d.int_check(j).GetCheck())
            rows.push_back(j + 1);
        if (d.real_check(j).GetCheck())
            rows.push_back(-(j + 1));
    }
    return rows;
}

} // namespace

// Which operations and groups show: hidden ids drop operations, and a group with
// nothing shown below it drops with its subtree. Bold marks a tool change from
// the operation inserted before (in tree order) or the host's bold flag; grey
// operations get image 3.
TEST_F(OpTreeTest, FillShowsOnlyShownOperationsAndTheirGroups)
{
    const std::wstring g1 = L"  [5] " + group1 + L"\n", g2 = L"  [5] " + group2 + L"\n", sb = L"    [5] " + sub + L"\n";
    const std::wstring op1 = L"    [1][b] 1 - T1 - Flat 10 - Contour - Rough\n";
    const std::wstring op2 = L"    [1] 2 - T1 - No tool name - Pocket - No comment\n";
    const std::wstring op6 = L"    [1][b] 6 - T5 - No tool name - Contour - No comment\n";
    struct Case {
        std::vector<int32_t> shown;
        std::wstring tree;
        int64_t first;
    } cases[] = {
        {{10, 11, 12, 13, 14, 15, 16},
         L"[5] " + machine + L"\n" + g1 + op1 + op2 + op6 + g2 +
             L"    [1][b] 3 - T2 - No tool name - No description - No comment\n" + sb +
             L"      [3] 4 - T2 - No tool name - Pocket - No comment\n"
             L"      [1][b] 5 - T2 - No tool name - Pocket - No comment\n",
         0},
        // Without operation 12 the tool changes at 13 (after 6's T5).
        {{13, 10, 11}, L"[5] " + machine + L"\n" + g1 + op1 + op2 + g2 + sb +
                           L"      [3][b] 4 - T2 - No tool name - Pocket - No comment\n", 0},
        {{11}, L"[5] " + machine + L"\n" + g1 + L"    [1][b] 2 - T1 - No tool name - Pocket - No comment\n", 1},
        {{14}, L"[5] " + machine + L"\n" + g2 + sb + L"      [1][b] 5 - T2 - No tool name - Pocket - No comment\n", 4},
        {{16, 99}, L"[5] " + machine + L"\n", 0},   // in no shown group
        {{}, L"[5] " + machine + L"\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.shown));
        OpManagerTreeCtrl tree(1009);
        tree.shown_ids = c.shown;
        tree.FillTree();
        EXPECT_EQ(tree.dump(), c.tree);
        EXPECT_EQ(tree.current_index, c.first);
        // The first operation shown is selected.
        EXPECT_EQ(tree.GetSelectedItem(), tree.first_item);
        if (tree.first_item) {
            EXPECT_EQ(tree.GetItemOpIndex(tree.first_item), c.first);
        }
    }

    // The group tree itself holds every group with its operations, in host order.
    OpGroupNode root;
    ASSERT_TRUE(build_group_tree(root));
    EXPECT_EQ(root.id, 1);
    EXPECT_TRUE(root.operations.empty());
    ASSERT_EQ(root.children.size(), 3u);
    EXPECT_EQ(root.children[0].operations, (std::vector<int32_t>{0, 1, 5}));
    EXPECT_EQ(root.children[1].operations, (std::vector<int32_t>{2}));
    EXPECT_EQ(root.children[1].children[0].operations, (std::vector<int32_t>{3, 4}));
    EXPECT_TRUE(root.children[2].operations.empty());

    // No groups: nothing to build, an empty tree.
    host_.groups.clear();
    OpGroupNode none;
    EXPECT_FALSE(build_group_tree(none));
    OpManagerTreeCtrl empty(1009);
    empty.shown_ids = {10};
    empty.FillTree();
    EXPECT_EQ(empty.GetCount(), 0);
    EXPECT_EQ(empty.GetSelectedItem(), nullptr);
}

TEST_F(OpTreeTest, ItemOpIndexReadsTheLeadingNumber)
{
    OpManagerTreeCtrl tree(1009);
    const std::pair<std::wstring, int> cases[] = {
        {L"12 - T1 - x", 11}, {L"1", 0}, {L"Machine Group-1", -1}, {L"", -1}, {L"7abc - y", 6}};
    for (const auto& [text, index] : cases)
        EXPECT_EQ(tree.GetItemOpIndex(tree.InsertItem(text)), index) << text;
}

// Ticks and selections through the dialog that owns the tree: the marked list
// and the ids the save buttons reach.
TEST_F(OpTreeTest, TicksAndSelectionsMarkOperations)
{
    ui::UserScope scope(&script);
    Cmisc2Dialog d;
    d.table = table();
    std::vector<std::vector<int64_t>> marks;
    std::vector<int32_t> shown;
    auto look = [&](ui::Dialog&) {
        marks.push_back(d.tree.marked);
        shown.push_back(d.current_id);
    };
    script.then(ui::inspect(look))
        // ticking a group ticks its subtree and appends every operation below it
        .then(ui::check_entry(Cmisc2Dialog::IDC_TREE, {machine, group2}))
        .then(ui::inspect([&](ui::Dialog&) {
            EXPECT_EQ(d.tree.state_image(d.tree.find({machine, group2})), 6);
            EXPECT_EQ(d.tree.state_image(d.tree.find({machine, group2, sub})), 6);
            EXPECT_EQ(d.tree.state_image(d.tree.find(op_path({group2, sub}, 3))), 4);   // grey, ticked
            EXPECT_EQ(d.tree.GetCheckedOpIds(), (std::vector<int32_t>{10, 12, 13, 14}));
        }))
        // unticking leaves the marked list as it is
        .then(ui::check_entry(Cmisc2Dialog::IDC_TREE, {machine, group2}))
        .then(ui::inspect([&](ui::Dialog&) {
            EXPECT_EQ(d.tree.state_image(d.tree.find({machine, group2})), 5);
            EXPECT_EQ(d.tree.state_image(d.tree.find(op_path({group2}, 2))), 1);
        }))
        .then(ui::inspect(look))
        // an operation ticked twice is marked twice
        .then(ui::check_entry(Cmisc2Dialog::IDC_TREE, op_path({group1}, 1)))
        .then(ui::check_entry(Cmisc2Dialog::IDC_TREE, op_path({group1}, 1)))
        .then(ui::check_entry(Cmisc2Dialog::IDC_TREE, op_path({group1}, 1)))
        .then(ui::inspect(look))
        // selecting a group puts the selection back on the operation
        .then(ui::select_entry(Cmisc2Dialog::IDC_TREE, {machine, group2, sub}))
        .then(ui::inspect([&](ui::Dialog&) {
            EXPECT_EQ(d.tree.GetSelectedItem(), d.tree.find(op_path({group1}, 0)));
        }))
        .then(ui::inspect(look))
        // selecting another operation leaves exactly that one marked
        .then(ui::select_entry(Cmisc2Dialog::IDC_TREE, op_path({group2, sub}, 4)))
        .then(ui::inspect(look))
        .then(ui::inspect([&](ui::Dialog&) {
            EXPECT_EQ(d.tree.state_image(d.tree.find(op_path({group1}, 0))), 1);
            EXPECT_EQ(d.tree.state_image(d.tree.find(op_path({group2, sub}, 4))), 2);
        }))
        .then(ui::press(ui::Key::Escape));
    EXPECT_EQ(d.DoModal(), ui::IDCANCEL);
    EXPECT_FALSE(d.accepted);
    const std::vector<std::vector<int64_t>> expected = {
        {0}, {0, 2, 3, 4}, {0, 2, 3, 4, 1, 1}, {0}, {4}};
    EXPECT_EQ(marks, expected);
    EXPECT_EQ(shown, (std::vector<int32_t>{10, 10, 10, 10, 14}));
    EXPECT_TRUE(script.refusals.empty());
}

// The "Show:" menu: offered on the tree only, and whatever is chosen the tree
// stays as it was.
TEST_F(OpTreeTest, FilterMenuChangesNothing)
{
    ui::UserScope scope(&script);
    Cmisc2Dialog d;
    d.table = table();
    std::wstring before;
    script.then(ui::inspect([&](ui::Dialog&) { before = d.tree.dump(); }))
        .then(ui::context_menu(Cmisc2Dialog::IDC_TREE, L"-> Milling"))
        .then(ui::context_menu(Cmisc2Dialog::IDC_TREE, L"Show:"))
        .then(ui::context_menu(Cmisc2Dialog::IDC_INT_EDIT, L"-> All"))
        .then(ui::context_menu(0, L"-> All"))
        .then(ui::inspect([&](ui::Dialog&) { EXPECT_EQ(d.tree.dump(), before); }))
        .then(ui::click(ui::IDCANCEL));
    d.DoModal();
    ASSERT_EQ(d.menus_shown.size(), 2u);
    const std::vector<ui::MenuItem> menu = {{ui::MF_DISABLED | ui::MF_GRAYED, 0, L"Show:"},
                                            {ui::MF_SEPARATOR, 0, L""},
                                            {ui::MF_STRING, 2, L"-> All"},
                                            {ui::MF_STRING, 2, L"-> Milling"},
                                            {ui::MF_STRING, 2, L"-> Lathe"},
                                            {ui::MF_STRING, 2, L"-> 5-Axis"}};
    EXPECT_EQ(d.menus_shown[0], menu);
}

// What the dialog shows for an operation: labels, values, disabled rows; an
// empty label's value cannot be typed.
TEST_F(OpTreeTest, RowsFollowTheLabels)
{
    ui::UserScope scope(&script);
    Cmisc2Dialog d;
    d.table = table();
    d.table[11].int_labels[2] = L"now labelled";
    script.then(ui::inspect([&](ui::Dialog&) {
              EXPECT_EQ(d.caption, L"KMV Misc value editor");
              EXPECT_EQ(d.current_id, 10);
              EXPECT_EQ(d.int_label(0).text, L"int 1");
              EXPECT_EQ(d.int_edit(0).text, L"1000");
              EXPECT_EQ(d.real_edit(3).text, L"10.3");
              EXPECT_FALSE(d.int_edit(2).enabled);
              EXPECT_FALSE(d.int_check(2).enabled);
              EXPECT_EQ(d.int_label(2).text, L"");
              EXPECT_FALSE(d.real_edit(9).enabled);
              EXPECT_TRUE(d.int_edit(3).enabled);
              EXPECT_EQ(d.GetFocus(), nullptr);   // nothing focused at the start
          }))
        .then(edit_int(2, L"5"))   // refused: disabled
        .then(ui::select_entry(Cmisc2Dialog::IDC_TREE, op_path({group1}, 1)))
        .then(ui::inspect([&](ui::Dialog&) {
            EXPECT_EQ(d.current_id, 11);
            EXPECT_TRUE(d.int_edit(2).enabled);
            EXPECT_EQ(d.int_label(2).text, L"now labelled");
            EXPECT_EQ(d.int_edit(2).text, L"1102");
        }))
        .then(ui::click(ui::IDCANCEL));
    EXPECT_EQ(d.DoModal(), ui::IDCANCEL);
    EXPECT_EQ(script.refusals, std::vector<std::wstring>{L"Cmisc2Dialog: type 6069 '5'"});
}

// Touching a value ticks its row; a new selection clears every tick and loses a
// value typed and not saved; Save to NCI writes the ticked values into the
// table entries of the marked operations and clears the ticks.
TEST_F(OpTreeTest, SaveToNciCopiesTickedValuesToMarkedOperations)
{
    ui::UserScope scope(&script);
    Cmisc2Dialog d;
    d.table = table();
    script.then(edit_int(0, L"42"))
        .then(ui::inspect([&](ui::Dialog&) { EXPECT_EQ(checked_rows(d), std::vector<int>{1}); }))
        .then(edit_real(4, L"7.25"))
        .then(ui::inspect([&](ui::Dialog&) { EXPECT_EQ(checked_rows(d), (std::vector<int>{1, -5})); }))
        // another operation: ticks cleared, the typed values lost
        .then(ui::select_entry(Cmisc2Dialog::IDC_TREE, op_path({group1}, 1)))
        .then(ui::inspect([&](ui::Dialog&) {
            EXPECT_TRUE(checked_rows(d).empty());
            EXPECT_EQ(d.int_edit(0).text, L"1100");
        }))
        .then(ui::select_entry(Cmisc2Dialog::IDC_TREE, op_path({group1}, 0)))
        .then(ui::inspect([&](ui::Dialog&) { EXPECT_EQ(d.int_edit(0).text, L"1000"); }))
        // a tick by hand on its own, and a value with the group of operation 12 ticked
        .then(ui::click(Cmisc2Dialog::IDC_REAL_CHECK + 1))
        .then(edit_int(3, L"-7"))
        .then(ui::check_entry(Cmisc2Dialog::IDC_TREE, {machine, group2, sub}))
        .then(ui::click(Cmisc2Dialog::IDC_SAVE_NCI))
        .then(ui::inspect([&](ui::Dialog&) {
            EXPECT_TRUE(checked_rows(d).empty());
            EXPECT_EQ(d.int_edit(3).text, L"-7");   // shown again from the table
        }))
        .then(ui::click(ui::IDOK));
    EXPECT_EQ(d.DoModal(), ui::IDOK);
    EXPECT_TRUE(d.accepted);
    const MiscTable before = table();
    for (const auto& [id, entry] : d.table) {
        SCOPED_TRACE(id);
        const bool marked = id == 10 || id == 13 || id == 14;
        for (int j = 0; j < 10; ++j) {
            EXPECT_EQ(entry.ints[j], marked && j == 3 ? -7 : before.at(id).ints[j]);
            // real 2 ticked by hand: operation 10's value goes to the others
            EXPECT_EQ(entry.reals[j], marked && j == 1 ? 10.1 : before.at(id).reals[j]);
        }
    }
    EXPECT_EQ(host_.count("message_box"), 0);
}

// OK with a tick asks; No stays open, Yes ends without the unsaved value. Enter
// in a value moves on instead of closing; Cancel leaves `accepted` false.
TEST_F(OpTreeTest, OkAsksAboutUnsavedTicks)
{
    ui::UserScope scope(&script);
    {
        Cmisc2Dialog d;
        d.table = table();
        host_.box_answers = {host::IDNO, host::IDYES};
        script.then(edit_int(0, L"42"))
            .then(ui::press(ui::Key::Enter))
            .then(ui::inspect([&](ui::Dialog&) {
                EXPECT_FALSE(d.ended());
                EXPECT_EQ(d.GetFocus(), &d.int_check(0));
            }))
            .then(ui::click(ui::IDOK))
            .then(ui::inspect([&](ui::Dialog&) {
                EXPECT_FALSE(d.ended());
                EXPECT_FALSE(d.accepted);
            }))
            .then(ui::click(ui::IDOK));
        EXPECT_EQ(d.DoModal(), ui::IDOK);
        EXPECT_TRUE(d.accepted);
        EXPECT_EQ(d.table[10].ints[0], 1000);
        ASSERT_EQ(host_.box_styles.size(), 2u);
        EXPECT_EQ(host_.box_styles[0], host::MB_YESNO | host::MB_ICONWARNING | host::MB_TOPMOST);
        EXPECT_EQ(host_.calls[0].text, L"KMV Misc value editor|Modified misc values have not been saved, continue?");
    }
    {
        Cmisc2Dialog d;
        d.table = table();
        script.then(ui::click(Cmisc2Dialog::IDC_SAVE_NCI)).then(ui::click(ui::IDCANCEL));
        EXPECT_EQ(d.DoModal(), ui::IDCANCEL);
        EXPECT_FALSE(d.accepted);
    }
    EXPECT_TRUE(host_.unexpected.empty());
}

// Save to operations: the table takes the values whatever the answer; the host
// operation only after a Yes, asked again for each operation until then. An
// operation the host cannot give is skipped with a log line, never written.
TEST_F(OpTreeTest, SaveToOperationsAsksBeforeMarkingDirty)
{
    ui::UserScope scope(&script);
    Cmisc2Dialog d;
    d.table = table();
    host_.box_answers = {host::IDNO, host::IDYES};
    // After the fill the database loses operation 13; the tree still lists it.
    script.then(ui::inspect([&](ui::Dialog&) { host_.operations[3].id = 99; }))
        .then(edit_real(1, L"2.5"))
        .then(ui::check_entry(Cmisc2Dialog::IDC_TREE, op_path({group1}, 1)))
        .then(ui::check_entry(Cmisc2Dialog::IDC_TREE, op_path({group2}, 2)))
        .then(ui::check_entry(Cmisc2Dialog::IDC_TREE, op_path({group2, sub}, 3)))
        .then(ui::click(Cmisc2Dialog::IDC_SAVE_OPERATIONS))
        .then(ui::click(ui::IDOK));
    EXPECT_EQ(d.DoModal(), ui::IDOK);
    for (int id : {10, 11, 12, 13})
        EXPECT_EQ(d.table[id].reals[1], 2.5) << id;
    EXPECT_EQ(d.table[14].reals[1], 14.1);
    // 10: No, not written; 11: Yes, written; 12 without asking again; 13 skipped.
    EXPECT_EQ(host_.count("message_box"), 2);
    std::vector<std::wstring> written;
    for (const host::Call& c : host_.calls)
        if (c.name == "UpdateListAndDB")
            written.push_back(c.text);
    EXPECT_EQ(written, (std::vector<std::wstring>{L"11", L"12"}));
    EXPECT_EQ(host_.count("rewrite_ent_assoc"), 2);
    EXPECT_EQ(host_.count("DatabaseRetrieve"), 4);
    EXPECT_EQ(host_.operations[0].misc_reals[1], 0);
    EXPECT_EQ(host_.operations[0].dirty, 0);
    EXPECT_EQ(host_.operations[1].misc_reals[1], 2.5);
    EXPECT_EQ(host_.operations[1].dirty, 1);
    EXPECT_EQ(host_.operations[2].tool_number, 2);   // the rest of the operation as it was
    EXPECT_EQ(host_.operations[3].dirty, 0);
    EXPECT_NE(log_text().find("op_idn=13: the host has no such operation, not written"), std::string::npos);
}

// Save to operations with nothing ticked stores nothing in the host and asks nothing.
TEST_F(OpTreeTest, SaveToOperationsWithoutTicksAsksNothing)
{
    ui::UserScope scope(&script);
    Cmisc2Dialog d;
    d.table = table();
    script.then(ui::click(Cmisc2Dialog::IDC_SAVE_OPERATIONS)).then(ui::click(ui::IDOK));
    EXPECT_EQ(d.DoModal(), ui::IDOK);
    EXPECT_EQ(host_.count("message_box"), 0);
    EXPECT_EQ(host_.count("UpdateListAndDB"), 0);
    EXPECT_EQ(d.table[10].ints[0], 1000);
}

// A right click on a number box: its own handling outside SolidWorks, none inside.
TEST_F(OpTreeTest, RightClickOnNumberBoxes)
{
    ui::UserScope scope(&script);
    for (bool solidworks : {false, true}) {
        SCOPED_TRACE(solidworks);
        host_.settings.in_solidworks = solidworks;
        Cmisc2Dialog d;
        d.table = table();
        script.then(ui::right_click(Cmisc2Dialog::IDC_INT_EDIT))
            .then(ui::right_click(Cmisc2Dialog::IDC_REAL_EDIT))
            .then(ui::click(ui::IDCANCEL));
        d.DoModal();
        EXPECT_EQ(d.int_edit(0).default_right_buttons, solidworks ? 0 : 1);
        EXPECT_EQ(d.real_edit(0).host_right_buttons, solidworks ? 0 : 1);
        EXPECT_EQ(d.real_edit(0).default_right_buttons, 0);
    }
}

// The editor inside the round trip: a script edits operation 6, and only OK
// brings the value into the NCI file; the host's answers (--choose) confirm
// with a number and abandon with -1.
TEST_F(OpTreeTest, EditorRunsInsideTheRoundTrip)
{
    g.edit = 1;
    host_.operations = {host_.operations[0], host_.operations[1]};
    host_.operations[0].id = 5;
    host_.operations[1].id = 6;
    const std::string nci = "1012\n1 2 3 4 5 6 7 8 9 10\n1016\n5 0 0 0 1.5 0 0 0 0 0 0 0 0 0 0 0 7\n"
                            "1012\n9 0 0 0 0 0 0 0 0 0\n1016\n6 0 0 0 1.5 0 0 0 0 0 0 0 0 0 0 0 8\n";
    // The post names misc integer 1.
    host_.db_entities = {{host::DB_MACHINE_DEF, 0, 0, 0, 0}, {host::DB_MACHINE, 0, 7, 0, 0}};
    write_file("post.pst", "[CTRL_MILL|DEFAULT]\n[MISC INTEGERS]\n1. \"Spindle\"\n");
    host_.settings.post_proc_file = path("post.pst");
    auto run = [&] {
        write_file("part.nci", nci);
        return misc_edit(path("part.nci"), path("post.pst"), L"");
    };
    {
        ui::UserScope scope(&script);
        script.then(ui::inspect([](ui::Dialog& dlg) {
                  auto& d = dynamic_cast<Cmisc2Dialog&>(dlg);
                  EXPECT_EQ(d.tree.shown_ids, (std::vector<int32_t>{5, 6}));
              }))
            .then(ui::select_entry(Cmisc2Dialog::IDC_TREE, op_path({group1}, 1)))
            .then(edit_int(0, L"77"))
            .then(ui::click(Cmisc2Dialog::IDC_SAVE_NCI))
            .then(ui::click(ui::IDOK));
        ASSERT_EQ(run(), 1);
        EXPECT_NE(read_file("part.nci").find("1012\r\n77 0 0 0 0 0 0 0 0 0\r\n1016\r\n6 "), std::string::npos)
            << read_file("part.nci");
        EXPECT_NE(read_file("part.nci").find("1012\r\n1 2 3 4 5 6 7 8 9 10\r\n"), std::string::npos);
        EXPECT_EQ(script.opened, std::vector<std::string>{"Cmisc2Dialog"});
    }
    // The host's answers: 0 confirms, -1 abandons, none confirms; each time the
    // dialog is noted with what it shows.
    for (const std::vector<int>& choices : {std::vector<int>{0}, std::vector<int>{-1}, std::vector<int>{}}) {
        SCOPED_TRACE(choices.size());
        host_.calls.clear();
        host_.choices.assign(choices.begin(), choices.end());
        EXPECT_EQ(run(), choices.empty() || choices[0] >= 0 ? 1 : 0);
        EXPECT_EQ(host_.count("Cmisc2Dialog"), 1);
        EXPECT_EQ(read_file("part.nci").find("1011\r\n") != std::string::npos, choices.empty() || choices[0] >= 0);
    }
}

// The number boxes take only whole numbers of their kind; anything else keeps
// the value and shows it again.
TEST(NumberBoxes, TextsThatAreNotNumbersKeepTheValue)
{
    struct Case {
        const wchar_t* text;
        int32_t int_value;
        double real_value;
        const wchar_t* int_shown;
        const wchar_t* real_shown;
    } cases[] = {
        {L" 42 ", 42, 42, L"42", L"42"},       {L"12x", 7, 1.5, L"7", L"1.5"},
        {L"2.5", 7, 2.5, L"7", L"2.5"},        {L"", 7, 1.5, L"7", L"1.5"},
        {L"nan", 7, 1.5, L"7", L"1.5"},        {L"3000000000", 7, 3e9, L"7", L"3e+09"},
        {L"-2147483648", INT32_MIN, -2147483648.0, L"-2147483648", L"-2147483648"},
        {L"1e400", 7, 1.5, L"7", L"1.5"},      {L"0.1", 7, 0.1, L"7", L"0.1"},
    };
    for (const Case& c : cases) {
        ui::MCInt i(1);
        ui::MCReal r(2);
        i.value = 7;
        r.value = 1.5;
        i.text = r.text = c.text;
        ui::DDX_ProcessEditInt(true, i);
        ui::DDX_ProcessEditReal(true, r);
        EXPECT_EQ(i.value, c.int_value) << c.text;
        EXPECT_EQ(r.value, c.real_value) << c.text;
        EXPECT_EQ(i.text, c.int_shown) << c.text;
        EXPECT_EQ(r.text, c.real_shown) << c.text;
    }
}
