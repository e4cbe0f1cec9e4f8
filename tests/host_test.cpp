// The host stand-ins: settings from a host data file, message-box defaults and
// operation positions.
#include "engine/Messaging/Messaging.h"
#include "test_support.h"

using HostTest = EngineTest;

TEST_F(HostTest, SettingsFromAHostDataFile)
{
    write_file("host.txt",
               "# a comment\n"
               "units = mm\r\n"
               "nci_decimals = 6\n"
               "tolerance = 0.002\n"
               "chord_dev=0.01\n"
               "apps_folder = /opt/cam apps\n"
               "post_command = /usr/bin/post --x\n"
               "machine = lathe\n"
               "version = 2150\n");
    host::DefaultHost h;
    EXPECT_EQ(h.load_file(path("host.txt")), L"");
    EXPECT_TRUE(h.settings.metric);
    EXPECT_EQ(h.settings.n_places_nci, 6);
    EXPECT_EQ(h.settings.tol, 0.002);
    EXPECT_EQ(h.settings.curve_chord_dev, 0.01);
    EXPECT_EQ(h.settings.apps_prefix, L"/opt/cam apps");
    EXPECT_EQ(h.settings.post_command, L"/usr/bin/post --x");
    EXPECT_EQ(h.settings.machine_type, host::MACHINE_LATHE);
    EXPECT_EQ(h.settings.current_version, 2150);

    // The engine reads its defaults from the host in use.
    host::install(&h);
    set_prm_defaults();
    host::install(&host_);
    EXPECT_EQ(g.round, 1000000);
    EXPECT_EQ(g.tolerance, 0.002);
    EXPECT_EQ(g.tvlength, 5.0);
}

TEST_F(HostTest, BadSettingsNameFileAndLine)
{
    const char* bad[] = {
        "units = furlong", "nci_decimals = 4.5", "nci_decimals = -1", "tolerance = 0",
        "tolerance = abc", "chord_dev = -1", "machine = saw", "colour = red", "no equals sign",
        // numbers are finite decimals in the "C" form, whatever the process's locale
        "tolerance = inf", "chord_dev = nan", "tolerance = 0x1p-3", "tolerance = 0,002", "tolerance = 1e400",
    };
    for (const char* line : bad) {
        write_file("bad.txt", std::string("units = inch\n") + line + "\n");
        host::DefaultHost h;
        const std::wstring error = h.load_file(path("bad.txt"));
        EXPECT_EQ(error.find(path("bad.txt") + L":2: "), 0u) << line;
        EXPECT_FALSE(h.settings.metric);   // the good line still applies
    }
    host::DefaultHost h;
    EXPECT_NE(h.load_file(path("missing.txt")).find(L"missing.txt"), std::wstring::npos);
}

// Every line end counts once, a CR LF too, also when the read buffer splits the
// pair: a bad setting on the third line is reported as line 3.
TEST_F(HostTest, BadSettingLineNumberWithEachLineEnd)
{
    const size_t buffer = 1 << 16;   // the reader's block size
    for (const std::string end : {"\r\n", "\r", "\n"}) {
        for (const bool split : {false, true}) {
            SCOPED_TRACE((end == "\r\n" ? "CR LF" : end == "\r" ? "CR" : "LF") + std::string(split ? ", split" : ""));
            // The comment is long enough to put the first line end's CR as the
            // block's last byte.
            std::string first = "# ";
            if (split)
                first += std::string(buffer - 1 - first.size(), 'c');
            const std::string text = first + end + "units = mm" + end + "colour = red" + end;
            write_file("crlf.txt", text);
            host::DefaultHost h;
            const std::wstring error = h.load_file(path("crlf.txt"));
            EXPECT_EQ(error.find(path("crlf.txt") + L":3: "), 0u) << platform::to_utf8(error);
            EXPECT_TRUE(h.settings.metric);   // the good line before still applies
        }
    }
}

TEST_F(HostTest, DefaultAnswerIsTheFocusedButton)
{
    struct Case { unsigned style; int answer; } cases[] = {
        {host::MB_OK, host::IDOK},
        {host::MB_OK | host::MB_DEFBUTTON2, host::IDOK},   // no second button
        {host::MB_OKCANCEL, host::IDOK},
        {host::MB_OKCANCEL | host::MB_DEFBUTTON2, host::IDCANCEL},
        {host::MB_ABORTRETRYIGNORE, host::IDABORT},
        {host::MB_ABORTRETRYIGNORE | host::MB_DEFBUTTON3, host::IDIGNORE},
        {host::MB_YESNOCANCEL | host::MB_DEFBUTTON3 | host::MB_ICONWARNING, host::IDCANCEL},
        {host::MB_YESNO | host::MB_ICONQUESTION, host::IDYES},
        {host::MB_YESNO | host::MB_DEFBUTTON2, host::IDNO},
        {host::MB_YESNO | host::MB_DEFBUTTON3, host::IDYES},
        {host::MB_RETRYCANCEL | host::MB_TOPMOST, host::IDRETRY},
        {0xF, host::IDOK},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host::default_answer(c.style), c.answer) << std::hex << c.style;
}

TEST_F(HostTest, OperationPositionsFromTheOperationList)
{
    host::DefaultHost h;
    h.operations.resize(3);
    h.operations[0].id = 40;
    h.operations[1].id = 7;
    h.operations[2].id = 12;
    EXPECT_EQ(h.index_by_id(7), 1);
    EXPECT_EQ(h.index_by_id(12), 2);
    EXPECT_EQ(h.index_by_id(8), -1);

    // The scripted host answers from its map first, then from its list.
    host_.operations = h.operations;
    host_.op_positions = {{12, 9}};
    Messaging::SetCurrentOperation(12);
    EXPECT_EQ(Messaging::CurrentOperation(), 9);
    Messaging::SetCurrentOperation(40);
    EXPECT_EQ(Messaging::CurrentOperation(), 0);
    Messaging::SetCurrentOperation(99);
    EXPECT_EQ(Messaging::CurrentOperation(), 0);
}

// Groups, machine entities and what the operation manager shows of an operation.
TEST_F(HostTest, GroupsAndOperationDetailsFromAHostDataFile)
{
    write_file("host.txt",
               "group = 1 0 machine=7 Machine Group-1\n"
               "group = 2 1 Toolpath  Group\n"
               "entity = 24 9 0 4 1\n"
               "operation = 10 3 group=2 tool=4 tool_name=\"Flat 10\" comment=\"Rough the pocket\" bold=1 grey=0 "
               "misc_ints=1,2,3,4,5,6,7,8,9,10 misc_reals=0.5,0,0,0,0,0,0,0,0,-1\n");
    host::DefaultHost h;
    ASSERT_EQ(h.load_file(path("host.txt")), L"");
    ASSERT_EQ(h.groups.size(), 2u);
    EXPECT_EQ(h.groups[0].machine_id, 7);
    EXPECT_EQ(h.groups[0].name, L"Machine Group-1");
    EXPECT_EQ(h.groups[1].parent_id, 1);
    EXPECT_EQ(h.groups[1].name, L"Toolpath Group");
    ASSERT_EQ(h.db_entities.size(), 1u);
    EXPECT_EQ(h.db_entities[0].kind, 24);
    EXPECT_EQ(h.db_entities[0].type_value, 4);
    EXPECT_EQ(h.db_entities[0].separate_sides, 1);
    ASSERT_EQ(h.operations.size(), 1u);
    const host::Operation& op = h.operations[0];
    EXPECT_EQ(op.group_id, 2);
    EXPECT_EQ(op.tool_name, L"Flat 10");
    EXPECT_EQ(op.comment, L"Rough the pocket");
    EXPECT_EQ(op.bold, 1);
    EXPECT_EQ(op.misc_ints[9], 10);
    EXPECT_EQ(op.misc_reals[9], -1);
    EXPECT_EQ(h.group_children(1).size(), 1u);
    EXPECT_EQ(h.group_by_id(3), nullptr);

    for (const char* bad : {"group = 1", "group = x 0 Name", "group = 1 0 machine=y Name", "entity = 24 9 0 4",
                            "entity = 24 9 0 4 2", "operation = 1 2 bold=2", "operation = 1 2 misc_ints=1,2",
                            "operation = 1 2 misc_ints=1,2,3,4,5,6,7,8,9,1.5"}) {
        write_file("bad.txt", std::string(bad) + "\n");
        host::DefaultHost b;
        EXPECT_NE(b.load_file(path("bad.txt")), L"") << bad;
    }
}

// nci_manager reads an operation's records from its first one on, also after
// the records were replaced, grew, or had an operation id changed in place.
TEST_F(HostTest, NciManagerFindsTheFirstRecordOfAnOperation)
{
    auto rec = [](int id, int code) {
        host::NciRecord r;
        r.operation_id = id;
        r.code = code;
        return r;
    };
    // The codes an operation's records give when read from its first on, to the next operation's.
    auto codes = [](host::Host& h, int id) {
        std::vector<int> out;
        host::NciRecord r;
        for (bool more = h.nci_manager(id, 2, r); more && r.operation_id == id; more = h.nci_manager(id, 0, r))
            out.push_back(r.code);
        return out;
    };
    host::DefaultHost h;
    h.nci = {rec(5, 1001), rec(5, 1013), rec(7, 1001), rec(7, 1028), rec(5, 1002)};
    EXPECT_EQ(codes(h, 5), (std::vector<int>{1001, 1013}));
    EXPECT_EQ(codes(h, 7), (std::vector<int>{1001, 1028}));
    EXPECT_TRUE(codes(h, 6).empty());
    h.nci.push_back(rec(6, 1013));   // grown
    EXPECT_EQ(codes(h, 6), (std::vector<int>{1013}));
    h.nci[0].operation_id = 8;       // changed in place
    EXPECT_EQ(codes(h, 8), (std::vector<int>{1001}));
    EXPECT_EQ(codes(h, 5), (std::vector<int>{1013}));
    h.nci = {rec(9, 1003)};          // replaced
    EXPECT_EQ(codes(h, 9), (std::vector<int>{1003}));
    EXPECT_TRUE(codes(h, 7).empty());
}

// A UTF-8 byte-order mark at the start of a host data file, as Windows editors
// write one, is no part of the first key.
TEST_F(HostTest, ByteOrderMarkBeforeTheFirstKey)
{
    write_file("host.txt", "\xEF\xBB\xBFunits = mm\nnci_decimals = 5\n");
    host::DefaultHost h;
    EXPECT_EQ(h.load_file(path("host.txt")), L"");
    EXPECT_TRUE(h.settings.metric);
    EXPECT_EQ(h.settings.n_places_nci, 5);
    // Elsewhere it is the line's own bytes, and the key is unknown.
    write_file("host.txt", "units = mm\n\xEF\xBB\xBFnci_decimals = 5\n");
    host::DefaultHost h2;
    EXPECT_EQ(h2.load_file(path("host.txt")).find(path("host.txt") + L":2: "), 0u);
}
