// The misc-value round trip: collecting the values of each operation, the
// editor seam, the limits and the rewrite of the NCI file in place.
#include "dialogs/Cmisc2Dialog/misc_edit.h"

#include "test_support.h"

#include <csignal>
#include <limits>
#include <sstream>
#include <sys/resource.h>

namespace {

// Runs misc_edit on a small NCI file written to the test folder and compares the result code, the
// bytes of the file afterwards and the boxes shown. The editor is a callback that fills in for the
// dialog. It is held globally and often captures a test's local variables, so TearDown removes it
// before the next test could call into a dead frame.
class MiscEditTest : public EngineTest {
protected:
    void TearDown() override
    {
        set_misc_editor(nullptr);
        EngineTest::TearDown();
    }
    int edit(const std::string& nci)
    {
        write_file("part.nci", nci);
        return misc_edit(path("part.nci"), path("post.pst"), L"");
    }
    bool tmp_left() const { return std::filesystem::exists(dir_ / "part_TMP.nci"); }

    // Every record of the written file as (code line, data line), read apart from
    // the engine's reader.
    std::vector<std::pair<std::string, std::string>> records()
    {
        std::istringstream in(read_file("part.nci"));
        std::vector<std::pair<std::string, std::string>> out;
        std::string c, d;
        // Records are pairs of lines, so a code line without a data line ends the loop. Splitting
        // at the line feed leaves the carriage return on each line, which is checked and then cut
        // off.
        while (std::getline(in, c) && std::getline(in, d)) {
            EXPECT_EQ(c.back(), '\r');
            EXPECT_EQ(d.back(), '\r');
            out.emplace_back(c.substr(0, c.size() - 1), d.substr(0, d.size() - 1));
        }
        return out;
    }
};

// The first number is the operation id, the key under which the editor finds the values in its
// table.
const std::string op5 = "5 0 0 0 1.5 0 0 0 0 0 0 0 0 0 0 0 7\n";
const std::string op6 = "6 0 0 0 1.5 0 0 0 0 0 0 0 0 0 0 0 8\n";

TEST_F(MiscEditTest, TwoOperationsWithAnEdit)
{
    // A test that relies on its editor being called sets g.edit as well as the callback.
    g.edit = 1;
    std::vector<int> seen;
    set_misc_editor([&](MiscTable& table, bool& accepted) {
        for (auto& [id, entry] : table)
            seen.push_back(id);
        // Indexes count from zero: ints[0] is the first number of record 1012, and reals[1] is the
        // second of record 1011.
        table[5].ints[0] = 42;
        table[6].reals[1] = 2.5;
        table[6].reals[2] = 1.0 / 3;
        accepted = true;
        return 1;
    });
    // Operation 5 has two 1016 records, the second without misc records of its own, and operation
    // 6 comes without 1013 and 1014. The input ends its lines with a bare line feed, the output
    // with both characters.
    ASSERT_EQ(edit("1011\n1 2 3 4 5 6 7 8 9 10\n1012\n1 2 3 4 5 6 7 8 9 10\n1013\na b c\n1014\nd e\n"
                   "1016\n" + op5 + "1016\n" + op5 + "0\n0 1 2 3\n"
                   "1011\n0.5 0 0 0 0 0 0 0 0 0\n1012\n9 0 0 0 0 0 0 0 0 0\n1016\n" + op6),
              1);
    // Two 1016 records with the same id make one table entry, so the editor sees operation 5 once.
    EXPECT_EQ(seen, (std::vector<int>{5, 6}));
    // This block is expected before both records of operation 5, the edited 42 included. Operation
    // 6 keeps its own numbers but takes over the 1013 and 1014 texts last seen. A third is written
    // as 0.333333333.
    const std::string misc5 = "1011\r\n1 2 3 4 5 6 7 8 9 10\r\n1012\r\n42 2 3 4 5 6 7 8 9 10\r\n"
                              "1013\r\na b c\r\n1014\r\nd e\r\n";
    const std::string op5_crlf = "1016\r\n5 0 0 0 1.5 0 0 0 0 0 0 0 0 0 0 0 7\r\n";
    EXPECT_EQ(read_file("part.nci"),
              misc5 + op5_crlf + misc5 + op5_crlf + "0\r\n0 1 2 3\r\n"
              "1011\r\n0.5 2.5 0.333333333 0 0 0 0 0 0 0\r\n1012\r\n9 0 0 0 0 0 0 0 0 0\r\n"
              "1013\r\na b c\r\n1014\r\nd e\r\n1016\r\n6 0 0 0 1.5 0 0 0 0 0 0 0 0 0 0 0 8\r\n");
    EXPECT_FALSE(tmp_left());
}

TEST_F(MiscEditTest, HostValuesWithOpPrmAndNoEditor)
{
    g.op_prm = 1;
    // Only the integer switch is on for index 0, so the real with the same index stays at 0 in
    // spite of the lower limit 2.7.
    g.mi_setminmax[0] = 1;
    g.axis_min[0] = 2.7;
    host::Operation op;
    op.id = 5;
    for (int j = 0; j < 10; ++j) {
        // Gives 1, 101, 102 up to 109. Only the first lies below the limit, and it comes out as 2
        // because 2.7 is cut to an integer.
        op.misc_ints[j] = j + 1 == 1 ? 1 : 100 + j;
        op.misc_reals[j] = j * 0.25;
    }
    host_.operations = {op};
    // Operation 9 is unknown to the host: its own values stay, unlimited.
    ASSERT_EQ(edit("1011\n1 1 1 1 1 1 1 1 1 1\n1012\n1 1 1 1 1 1 1 1 1 1\n1016\n" + op5 +
                   "1011\n9 9 9 9 9 9 9 9 9 9\n1012\n0 0 0 0 0 0 0 0 0 0\n1016\n9 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 9\n"),
              1);
    const auto r = records();
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[0].second, "0 0.25 0.5 0.75 1 1.25 1.5 1.75 2 2.25");
    EXPECT_EQ(r[1].second, "2 101 102 103 104 105 106 107 108 109");
    // The first zero would have become 2 if the limit had been applied to operation 9, too.
    EXPECT_EQ(r[4].second, "0 0 0 0 0 0 0 0 0 0");
    EXPECT_EQ(r[3].second, "9 9 9 9 9 9 9 9 9 9");
    EXPECT_EQ(host_.count("choice"), 0);   // no editor
}

// Lower limit lo, upper limit hi; the integer and the real of one index share them.
TEST_F(MiscEditTest, LimitsTable)
{
    // The expected values are the texts as written to the file. With -5 and 3.9 a value of 7 is
    // above the upper limit, so the real becomes 3.9 and the integer 3. With -2.7 twice the upper
    // limit does not count, and -5 is raised to the lower one. In the last row 0 exceeds -1e299,
    // and the integer stops at the smallest int.
    struct Case {
        double lo, hi;
        int value;
        const char* ints;
        const char* reals;
    } cases[] = {
        {2.7, 0, 1, "2", "2.7"},            // upper not above lower: lower only
        {2.7, 0, 100, "100", "100"},
        {-2.7, -2.7, -5, "-2", "-2.7"},     // truncated toward zero
        {0, 10, 11, "10", "10"},
        {0, 10, 5, "5", "5"},
        {-5, 3.9, 7, "3", "3.9"},
        {1e300, 0, 0, "2147483647", "1e+300"},   // a huge limit is held within the int range
        {-1e300, -1e299, 0, "-2147483648", "-1e+299"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh engine, so limits set by the row before cannot affect it.
        reset_engine();
        g.mi_setminmax[2] = g.mr_setminmax[2] = 1;
        g.axis_min[2] = c.lo;
        g.axis_max[2] = c.hi;
        const std::string v = std::to_string(c.value);
        ASSERT_EQ(edit("1011\n0 0 " + v + " 0 0 0 0 0 0 0\n1012\n0 0 " + v + " 0 0 0 0 0 0 0\n1016\n" + op5), 1);
        const auto r = records();
        ASSERT_EQ(r.size(), 3u);
        std::istringstream reals(r[0].second), ints(r[1].second);
        std::string x, real, integer;
        // The limits are set for index 2, the third number, so the first two are read and dropped.
        reals >> x >> x >> real;
        ints >> x >> x >> integer;
        EXPECT_EQ(integer, c.ints) << c.lo << " " << c.hi << " " << c.value;
        EXPECT_EQ(real, c.reals) << c.lo << " " << c.hi << " " << c.value;
    }
}

TEST_F(MiscEditTest, RecordsMoveToJustBeforeEveryOperationRecord)
{
    // A foreign record between 1014 and 1016 keeps its place; misc records after
    // the last operation record go; a first 1016 without any misc record gets zeros
    // and no 1013/1014.
    ASSERT_EQ(edit("1016\n" + op6 + "1011\n1 0 0 0 0 0 0 0 0 0\n1012\n2 0 0 0 0 0 0 0 0 0\n1013\nt13\n"
                   "1014\nt14\n20001\nforeign\n1016\n" + op5 + "1012\n7 7 7 7 7 7 7 7 7 7\n"),
              1);
    // Misc records count for the next 1016, not the one before: the values standing after
    // operation 6 are written for operation 5. The block moves past the foreign record to stand
    // directly before its 1016, and the trailing 1012 has no 1016 left to belong to.
    EXPECT_EQ(read_file("part.nci"),
              "1011\r\n0 0 0 0 0 0 0 0 0 0\r\n1012\r\n0 0 0 0 0 0 0 0 0 0\r\n"
              "1016\r\n6 0 0 0 1.5 0 0 0 0 0 0 0 0 0 0 0 8\r\n"
              "20001\r\nforeign\r\n"
              "1011\r\n1 0 0 0 0 0 0 0 0 0\r\n1012\r\n2 0 0 0 0 0 0 0 0 0\r\n1013\r\nt13\r\n1014\r\nt14\r\n"
              "1016\r\n5 0 0 0 1.5 0 0 0 0 0 0 0 0 0 0 0 7\r\n");
}

TEST_F(MiscEditTest, LongLinesHighBytesAndAnyLineEnd)
{
    // The last two bytes are not valid UTF-8, so the line survives only if it is copied as bytes,
    // without conversion or a length limit.
    const std::string long_data = std::string(2000, 'a') + "\xE4\xFF";
    // The input mixes a lone carriage return, a lone line feed and the pair. All three end a line,
    // and all are written as the pair. The missing 1011 is filled with zeros.
    ASSERT_EQ(edit("20002\r" + long_data + "\r\n1012\n1 2 3 4 5 6 7 8 9 10\r1016\r\n" + op5), 1);
    EXPECT_EQ(read_file("part.nci"), "20002\r\n" + long_data +
                                         "\r\n1011\r\n0 0 0 0 0 0 0 0 0 0\r\n1012\r\n1 2 3 4 5 6 7 8 9 10\r\n"
                                         "1016\r\n5 0 0 0 1.5 0 0 0 0 0 0 0 0 0 0 0 7\r\n");
}

TEST_F(MiscEditTest, NoOperationAsksAndLeavesTheFileAsItWas)
{
    // A 1016 with id 0 does not count as an operation, so the question comes up. The bare line
    // feeds would turn into pairs if the file were rewritten, so comparing the text also proves
    // that it was not.
    const std::string nci = "1011\n1 2\n1016\n0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n20001\nx\n";
    // The answers are used in order: Yes makes the first run return 1, No makes the second return
    // 0.
    host_.box_answers = {host::IDYES, host::IDNO};
    EXPECT_EQ(edit(nci), 1);
    EXPECT_EQ(read_file("part.nci"), nci);
    EXPECT_EQ(edit(nci), 0);
    EXPECT_EQ(read_file("part.nci"), nci);
    ASSERT_EQ(host_.box_styles.size(), 2u);
    EXPECT_EQ(host_.box_styles[0], host::MB_YESNO | host::MB_ICONQUESTION);
    EXPECT_FALSE(tmp_left());
    EXPECT_TRUE(host_.unexpected.empty());
}

TEST_F(MiscEditTest, CancelOrFailureLeavesTheFileUnchanged)
{
    g.edit = 1;
    const std::string nci = "1012\n1 2 3 4 5 6 7 8 9 10\n1016\n" + op5;
    struct Case {
        const char* what;
        int result;
        bool accepted;
        bool throws;
    } cases[] = {{"cancel", host::IDCANCEL, false, false},
                 {"not run", 0, true, false},
                 {"closed without OK", host::IDOK, false, false},
                 {"exception", host::IDOK, true, true}};
    for (const Case& c : cases) {
        set_misc_editor([&](MiscTable& table, bool& accepted) {
            // The table is changed before the editor fails, so a 99 in the file would show that a
            // rejected edit got through.
            table[5].ints[0] = 99;
            if (c.throws)
                throw std::runtime_error("x");
            accepted = c.accepted;
            return c.result;
        });
        EXPECT_EQ(edit(nci), 0) << c.what;
        EXPECT_EQ(read_file("part.nci"), nci) << c.what;
        EXPECT_FALSE(tmp_left()) << c.what;
    }
    EXPECT_TRUE((log_text().find("Misc Dialog: Exception!") != std::string::npos));

    // An editor with no operation that carries misc values ends the run.
    set_misc_editor(nullptr);
    // With the editor asked for but no misc record in the file, the run stops with 0 instead of
    // filling in zeros.
    const std::string bare = "1016\n" + op5;
    EXPECT_EQ(edit(bare), 0);
    EXPECT_EQ(read_file("part.nci"), bare);
    EXPECT_TRUE((log_text().find("Misc Dialog: No operations with misc values!") != std::string::npos));
}

TEST_F(MiscEditTest, NoTemporaryFileOrNoNciFile)
{
    // A folder of the old fixed temporary name is no obstacle, and stays.
    std::filesystem::create_directories(dir_ / "part_TMP.nci");
    host_.box_answers = {host::IDOK, host::IDOK};
    const std::string nci = "1012\n1 2 3 4 5 6 7 8 9 10\n1016\n" + op5;
    EXPECT_EQ(edit(nci), 1);
    // The three records are 1011, added with zeros, then 1012 and 1016.
    EXPECT_EQ(records().size(), 3u);
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "part_TMP.nci"));
    std::filesystem::remove(dir_ / "part_TMP.nci");
    // No folder to make the temporary file in; no NCI file.
    EXPECT_EQ(misc_edit(path("no_folder/part.nci"), L"", L""), 0);
    EXPECT_EQ(misc_edit(path("missing.nci"), L"", L""), 0);
    ASSERT_EQ(host_.calls.size() >= 2, true);
    std::vector<std::wstring> boxes;
    for (const host::Call& call : host_.calls)
        if (call.name == "message_box")
            boxes.push_back(call.text);
    // The successful run showed no box, so these two belong to the two failures, in the order of
    // the calls.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NE(boxes[0].find(L"No tmp file?????"), std::wstring::npos);
    EXPECT_NE(boxes[0].find(L"Misc values   (part.nci)"), std::wstring::npos);
    EXPECT_NE(boxes[1].find(L"No nci file?"), std::wstring::npos);
    // Listing the whole folder finds a leftover temporary file under whatever name it was made.
    EXPECT_EQ(std::vector<std::string>{"part.nci"}, [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            if (e.path().filename() != "kmv.log" && e.path().filename() != "KMV")   // the log
                names.push_back(e.path().filename().string());
        return names;
    }());
}

// A value the editor leaves that is no finite number is never written: the
// file stays as it was and the box says why.
TEST_F(MiscEditTest, NonFiniteValuesAreNotWritten)
{
    g.edit = 1;
    set_misc_editor([](MiscTable& table, bool& accepted) {
        // The editor accepts and returns 1, so only the check of the values can stop the write.
        table[5].reals[3] = std::numeric_limits<double>::infinity();
        accepted = true;
        return 1;
    });
    host_.box_answers = {host::IDOK};
    const std::string nci = "1011\n1 2 3 4 5 6 7 8 9 10\n1016\n" + op5;
    EXPECT_EQ(edit(nci), 0);
    EXPECT_EQ(read_file("part.nci"), nci);
    ASSERT_EQ(host_.count("message_box"), 1);
    EXPECT_NE(host_.calls.back().text.find(L"misc values that are no finite number: 1"), std::wstring::npos);
    EXPECT_FALSE(tmp_left());
}

// A disk that fills while the file is rewritten: the original stays whole.
TEST_F(MiscEditTest, AFullDiskLeavesTheFileUnchanged)
{
    std::string nci;
    // Each operation has a 1012 but no 1011. The rewrite adds a 1011 with ten zeros to each of the
    // 2000 and a carriage return to every line, so it is sure to outgrow the input.
    for (int i = 0; i < 2000; ++i)
        nci += "1012\n1 2 3 4 5 6 7 8 9 10\n1016\n" + std::to_string(i + 1) + " 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1\n";
    write_file("part.nci", nci);
    host_.box_answers = {host::IDOK};
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // By default this signal ends the process when a file passes the size limit. Ignored, it lets
    // the write fail with an error that misc_edit can handle.
    auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
    // Copying the old limits keeps the hard limit as it is. Only the soft one is lowered, and a
    // process may raise that again without special rights.
    rlimit small = old;
    small.rlim_cur = nci.size();   // the rewrite is larger than the original
    setrlimit(RLIMIT_FSIZE, &small);
    const int result = misc_edit(path("part.nci"), L"", L"");
    // The limit holds for the whole process, so it is lifted before the checks, which may write
    // output of their own.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(read_file("part.nci"), nci);
    EXPECT_FALSE(tmp_left());
    EXPECT_EQ(host_.count("message_box"), 1);
}

} // namespace
