// Misc-value labels from the post file, and the machine type they are chosen by.
#include "dialogs/Cmisc2Dialog/OpManagerTreeCtrl.h"
#include "dialogs/Cmisc2Dialog/misc_names.h"

#include "test_support.h"

namespace {

// Checks how misc-value labels are found in a post file. The machine type is worked out from the
// host's groups and entities, it selects the section names to look for, and the section found
// fills the integer and real labels. Here machine() scripts the host side, while read() writes the
// post file, points the settings at it and reads it. Since read() empties the labels first, tests
// that want to see old labels survive a failed read call read_misc_names directly.
class MiscNamesTest : public EngineTest {
protected:
    MiscLabels ints, reals;
    bool mill_turn = false;

    // A host with one machine group whose machine has `type` (sub-kind 9 with
    // the separate-sides byte when asked).
    void machine(int type, bool separate = false)
    {
        // The group's last number, 7, must equal the number in the machine entity below; that is
        // how the group finds its machine.
        host_.groups = {{1, 0, L"Machine Group-1", 7}};
        // The definition has to come before its machine, because the search takes the last
        // definition seen when it reaches the matching machine.
        host_.db_entities = {{host::DB_MACHINE_DEF, separate ? 9 : 0, 0, type, uint8_t(separate ? 1 : 0)},
                             {host::DB_MACHINE, 0, 7, 0, 0}};
    }
    bool read(const std::string& post_text, const std::string& post_name = "MyPost.pst")
    {
        write_file(post_name, post_text);
        host_.settings.post_proc_file = path(post_name);
        // Labels left by an earlier read in the same test would otherwise pass for new ones.
        ints = {};
        reals = {};
        return read_misc_names(ints, reals, mill_turn);
    }
};

TEST_F(MiscNamesTest, MachineTypeFollowsTheRootGroupsMachine)
{
    // Without groups the result is -1; with a group but no usable type it is 65535. Callers have
    // to expect both.
    EXPECT_EQ(get_machine_type(), -1);   // no groups
    host_.groups = {{1, 0, L"M", 7}};
    EXPECT_EQ(get_machine_type(), 65535);   // no entities
    host_.db_entities = {{host::DB_MACHINE, 0, 8, 0, 0}};
    EXPECT_EQ(get_machine_type(), 65535);   // no machine definition anywhere
    // The search holds type 2 when it meets machine 7 and stops there, so the 3 behind it is not
    // reached.
    host_.db_entities = {{host::DB_MACHINE_DEF, 0, 0, 2, 0},
                         {host::DB_MACHINE, 0, 7, 0, 0},
                         {host::DB_MACHINE_DEF, 0, 0, 3, 0}};
    EXPECT_EQ(get_machine_type(), 2);   // a definition after its machine is another machine's
    host_.db_entities = {{host::DB_MACHINE_DEF, 0, 0, 3, 0}, {host::DB_MACHINE, 0, 9, 0, 0}};
    EXPECT_EQ(get_machine_type(), 3);   // no matching machine: the last definition seen
    // A stored type of -1 gives 65535, the same answer as no definition at all.
    host_.db_entities = {{host::DB_MACHINE_DEF, 0, 0, -1, 0}, {host::DB_MACHINE, 0, 7, 0, 0}};
    EXPECT_EQ(get_machine_type(), 65535);
}

TEST_F(MiscNamesTest, ThePostsOwnSectionBeatsDefaultWhereverItStands)
{
    machine(0);
    const std::string def = "[CTRL_MILL|DEFAULT]\n[MISC INTEGERS]\n1. \"Default one\"\n2. \"Default two\"\n";
    // The file is MyPost.pst but the key is in capitals, and the subsection name is in small
    // letters: case does not matter for either.
    const std::string own = "[CTRL_MILL|MYPOST]\n[misc integers]\n1. \"Own one\"\n[MISC REALS]\n4. \"Own real\"\n";
    ASSERT_TRUE(read(own + def));
    EXPECT_EQ(ints[0], L"Own one");
    EXPECT_EQ(ints[1], L"");   // nothing mixes in from DEFAULT
    EXPECT_EQ(reals[3], L"Own real");
    EXPECT_FALSE(mill_turn);
    ASSERT_TRUE(read(def));
    EXPECT_EQ(ints[0], L"Default one");
    EXPECT_EQ(ints[1], L"Default two");
    // Keys match as substrings: the post POS takes the section of POST2.
    ASSERT_TRUE(read("[CTRL_MILL|POST2]\n[MISC INTEGERS]\n1. \"Post2\"\n" + def, "pos.pst"));
    EXPECT_EQ(ints[0], L"Post2");
    // A header is one only with '[' as its very first character.
    ASSERT_TRUE(read(" [CTRL_MILL|MYPOST]\n[MISC INTEGERS]\n1. \"Indented\"\n" + def));
    EXPECT_EQ(ints[0], L"Default one");
}

TEST_F(MiscNamesTest, LabelLines)
{
    machine(0);
    ASSERT_TRUE(read("[CTRL_MILL|DEFAULT]\r\n"
                     "1. \"Before any subsection\"\r\n"
                     "[MISC INTEGERS]\r\n"
                     "3. Spindle \"Coolant\" x\r\n"
                     "4. Spindle Coolant\r\n"
                     "5. Open \"quote\r\n"
                     "6. \"first\" and \"last\"\r\n"
                     "0. \"zero\"\r\n"
                     "11. \"eleven\"\r\n"
                     "7 no dot\r\n"
                     "8. \"Eight\"\r\n"
                     "8. \"Eight again\"\r\n"
                     "[SOMETHING ELSE]\r\n"
                     "9. \"After another subsection\"\r\n"
                     "[CTRL_LATHE|DEFAULT]\r\n"
                     "[MISC REALS]\r\n"
                     "1. \"Another section\"\r\n"));
    // Labels not listed are expected empty. That covers number 11 as well: although index 10
    // exists for mill-turn machines, a section line cannot reach it directly.
    const MiscLabels expected = {L"", L"", L"Coolant", L"4. Spindle Coolant", L"quote", L"first\" and \"last", L"",
                                 L"Eight again"};
    EXPECT_EQ(ints, expected);
    EXPECT_EQ(reals, MiscLabels{});
}

TEST_F(MiscNamesTest, AByteOrderMarkAndUtf8Labels)
{
    machine(0);
    // The three mark bytes must be skipped, or the bracket would not be the first character and
    // the header would be missed. The literal is split after \xBC because the following c would be
    // read as another hex digit.
    ASSERT_TRUE(read("\xEF\xBB\xBF[CTRL_MILL|DEFAULT]\n[MISC REALS]\n2. \"Dr\xC3\xBC" "ckwinkel\"\n"));
    EXPECT_EQ(reals[1], L"Dr\u00FCckwinkel");
}

TEST_F(MiscNamesTest, APieceOfALongLineIsNoHeader)
{
    machine(0);
    // The label line has 4 + 300 + 1 = 305 characters, and 205 spaces bring the bracket to offset
    // 510. A reader that handles long lines in pieces could take it for the start of a line there.
    const std::string long_line = "1. \"" + std::string(300, 'x') + "\"";
    ASSERT_TRUE(read("[CTRL_MILL|DEFAULT]\n[MISC INTEGERS]\n" + long_line + std::string(205, ' ') +
                     "[MISC REALS]\n2. \"two\"\n"));
    EXPECT_EQ(ints[0], std::wstring(300, L'x'));
    EXPECT_EQ(ints[1], L"two");   // still in the integer subsection
    EXPECT_EQ(reals, MiscLabels{});
}

TEST_F(MiscNamesTest, SectionKeysByMachineType)
{
    const std::string post = "[CTRL_MT_MILL|DEFAULT]\n[MISC INTEGERS]\n1. \"mt mill\"\n"
                             "[CTRL_MT_LATHE|DEFAULT]\n[MISC INTEGERS]\n1. \"mt lathe\"\n"
                             "[CTRL_UNKNOWN|]\n[MISC INTEGERS]\n1. \"unknown\"\n"
                             "[CTRL_WIRE|MYPOST]\n[MISC INTEGERS]\n1. \"wire\"\n";
    // Type 4 with separate sides reads two sections: the mill labels start at index 0 and the
    // lathe labels at index 10.
    machine(4, true);
    ASSERT_TRUE(read(post));
    EXPECT_TRUE(mill_turn);
    EXPECT_EQ(ints[0], L"mt mill");
    EXPECT_EQ(ints[10], L"mt lathe");
    // Without separate sides type 4 reads the lathe section alone, and its labels start at index
    // 0.
    machine(4, false);
    ASSERT_TRUE(read(post));
    EXPECT_FALSE(mill_turn);
    EXPECT_EQ(ints[0], L"mt lathe");
    EXPECT_EQ(ints[10], L"");
    // Type 7 has no section name of its own and falls back to CTRL_UNKNOWN.
    machine(7);
    ASSERT_TRUE(read(post));
    EXPECT_EQ(ints[0], L"unknown");
    machine(3);
    ASSERT_TRUE(read(post));
    EXPECT_EQ(ints[0], L"wire");
}

TEST_F(MiscNamesTest, XmlBlockOverridesTextSections)
{
    machine(0);
    const std::string text = "[CTRL_MILL|MYPOST]\n[MISC INTEGERS]\n1. \"from text\"\n";
    // A control counts if any of its labels matches, whatever the case, so the second one is used
    // through its second label. A value of two quotes gives an empty label, and misc_10 lands at
    // index 9.
    const std::string xml = "[CTRL_TEXT_XML_BEGIN]\n"
                            "<mp_xml_post_text>\n"
                            " <control><control_label>ctrl_lathe|default</control_label>\n"
                            "  <misc_integers><misc_1>lathe</misc_1></misc_integers></control>\n"
                            " <control><control_label>x</control_label><control_label>Ctrl_Mill|Default</control_label>\n"
                            "  <misc_integers><misc_1>xml one</misc_1><misc_2>\"\"</misc_2><misc_10>ten</misc_10>\n"
                            "  </misc_integers><misc_reals><misc_3>R3</misc_3></misc_reals></control>\n"
                            "</mp_xml_post_text>\n"
                            "[CTRL_TEXT_XML_END]\n";
    // The text section is the post's own and the XML one only the default, yet the XML wins in
    // both orders.
    for (const std::string& post : {text + xml, xml + text}) {
        ASSERT_TRUE(read(post));
        const MiscLabels expected_ints = {L"xml one", L"", L"", L"", L"", L"", L"", L"", L"", L"ten"};
        EXPECT_EQ(ints, expected_ints);
        EXPECT_EQ(reals[2], L"R3");
    }
    // An XML block without its end, or that does not parse, reads nothing.
    ints[0] = L"kept";
    // The text section alone would be readable, but the unfinished XML block makes the whole read
    // fail and leaves the labels alone.
    write_file("MyPost.pst", text + "[CTRL_TEXT_XML_BEGIN]\n<mp_xml_post_text>\n");
    EXPECT_FALSE(read_misc_names(ints, reals, mill_turn));
    EXPECT_EQ(ints[0], L"kept");
    // The end marker is there, but the root element is never closed, so the parser rejects the
    // block.
    write_file("MyPost.pst", "[CTRL_TEXT_XML_BEGIN]\n<mp_xml_post_text>\n[CTRL_TEXT_XML_END]\n");
    EXPECT_FALSE(read_misc_names(ints, reals, mill_turn));
    EXPECT_EQ(ints[0], L"kept");
}

TEST_F(MiscNamesTest, NoMachineTypeOrNoPostFileReadsNothing)
{
    host_.settings.post_proc_file = path("MyPost.pst");
    // This section would match a type without a name of its own, so the failures below come from
    // having no type at all, not from a section that was not found.
    write_file("MyPost.pst", "[CTRL_UNKNOWN|]\n[MISC INTEGERS]\n1. \"x\"\n");
    ints[0] = L"kept";
    EXPECT_FALSE(read_misc_names(ints, reals, mill_turn));   // no groups
    host_.groups = {{1, 0, L"M", 7}};
    EXPECT_FALSE(read_misc_names(ints, reals, mill_turn));   // no machine type
    // Now the type is valid and only the file is missing.
    machine(0);
    host_.settings.post_proc_file = path("missing.pst");
    EXPECT_FALSE(read_misc_names(ints, reals, mill_turn));
    EXPECT_EQ(ints[0], L"kept");
}

} // namespace
