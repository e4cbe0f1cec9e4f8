// Bad input never ends in silent success: damaged and hostile NCI files, line
// ends of every kind, and the `kmv post` command on each (exit status, what the
// console says, the NC file absent or fresh, never stale), two runs on one folder.
#include "command_support.h"
#include "run_support.h"

#include "engine/kmv_prm.h"
#include "engine/kmv_scan.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace {

class BadInputTest : public RunFixture {
protected:
    // Text of every message box shown so far.
    std::wstring boxes() const
    {
        std::wstring all;
        for (const auto& c : host_.calls)
            if (c.name == "message_box")
                all += c.text + L"\n";
        return all;
    }

    // An NCI file with one record that cannot be read, its line and code.
    struct Unreadable {
        std::string nci;
        int line;
        int code;
    };
    // The run fails naming the record, writes no number that is not finite, and
    // converts nothing past it.
    void expect_unreadable(const Unreadable& k)
    {
        SCOPED_TRACE(k.nci);
        host_.calls.clear();
        std::string out;
        EXPECT_EQ(convert(k.nci, out), -1);
        const std::wstring said = format_wstring(L"NCI line %d: record %d cannot be read", k.line, k.code);
        EXPECT_NE(boxes().find(said), std::wstring::npos) << platform::to_utf8(boxes());
        EXPECT_EQ(out.find("nan"), std::string::npos);
        EXPECT_EQ(out.find("inf"), std::string::npos);
        EXPECT_EQ(out.find("1003"), std::string::npos);
    }
};

const std::string header =
    "1050\n21 0 2024 1 2 3 4 5 part.nci\n"
    "1011\n0 0 0 0 0 0 0 0 0 0\n"
    "1012\n0 0 0 0 0 0 0 0 0 0\n"
    "1013\n0 10 0 0 9 0 0 0 1 TOP\n"
    "1014\n1 0 0 0 1 0 0 0 1\n"
    "1016\n17 1 3 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
    "1001\n5 5 5 5 0 0 0 0 0 0 10 20 50 0 0 0 0 0\n";
const std::string moves = "0\n0 10 20 50 -2 0\n1\n0 10 20 -1.5 250 0\n2\n0 0 40 10 30 10 -1.5 500 0 0\n";
const std::string tail = "999\n1 0 17\n1003\n0 0\n";

// Replaces the first `from` in `text`.
std::string with(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

} // namespace

// Lines end at LF, CR LF or a lone CR, in any mix; bytes pass through as they are,
// a NUL included, and a last line without its end is a line.
TEST_F(BadInputTest, LineEndsOfEveryKind)
{
    const std::string nul("n\0l", 3);
    write_file("lines.txt", "a\r\nb\rc\n\rd\r\r\n\xE9\xFF " + nul + "\nlast");
    std::FILE* f = platform::open_file(path("lines.txt"), "rb");
    ASSERT_NE(f, nullptr);
    PrmStream in(f);
    std::wstring line;
    std::vector<std::wstring> got;
    while (in.get_line(line))
        got.push_back(line);
    std::fclose(f);
    const std::vector<std::wstring> expected = {L"a", L"b", L"c", L"", L"d", L"", std::wstring(L"\u00E9\u00FF n\0l", 6),
                                                L"last"};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(in.line_number(), 8);
}

// The reader takes the file in blocks: a CR LF or a lone CR that falls on a block's
// end, and a line longer than many blocks, read as they do anywhere else; what it
// holds beyond the last line read is handed back whole.
TEST_F(BadInputTest, LineEndsAcrossReadBlocks)
{
    for (const size_t before : {size_t{32767}, size_t{32766}, size_t{65535}, size_t{100000}}) {
        for (const std::string end : {"\r\n", "\r", "\n"}) {
            SCOPED_TRACE(before);
            SCOPED_TRACE(end == "\r\n" ? "CR LF" : end == "\r" ? "CR" : "LF");
            const std::string first(before, 'x');
            const std::string rest = "tail\r\n\x80 " + std::string(70000, 'y');
            write_file("blocks.txt", first + end + "next" + end + rest);
            std::FILE* f = platform::open_file(path("blocks.txt"), "rb");
            ASSERT_NE(f, nullptr);
            PrmStream in(f);
            std::string a, b;
            ASSERT_TRUE(in.get_bytes(a));
            ASSERT_TRUE(in.get_bytes(b));
            EXPECT_EQ(a, first);
            EXPECT_EQ(b, "next");
            // The stream's held bytes, then the file: the rest exactly once.
            std::string after = in.take_buffered();
            char chunk[4096];
            size_t n;
            while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
                after.append(chunk, n);
            std::fclose(f);
            EXPECT_EQ(after, rest);
        }
    }
}

// A CR-only file (and a CR LF one) converts exactly as its LF twin does.
TEST_F(BadInputTest, CrOnlyFileConvertsLikeItsLfTwin)
{
    const std::string lf = header + moves + tail;
    std::string reference, out;
    ASSERT_EQ(convert(lf, reference), 0);
    ASSERT_FALSE(reference.empty());
    for (const char* end : {"\r", "\r\n"}) {
        std::string other;
        for (char ch : lf)
            other += ch == '\n' ? std::string(end) : std::string(1, ch);
        EXPECT_EQ(convert(other, out), 0);
        EXPECT_EQ(out, reference);
    }
}

// Every number the run reads is finite: an overflowing one fails the run with
// the NCI line and the record, wherever the record is read (pre-pass or main
// pass), and nothing after it is converted.
TEST_F(BadInputTest, OverflowingNumbersFailTheRun)
{
    const std::string digits(310, '9');
    const Unreadable cases[] = {
        {with(header + moves + tail, "0 10 20 -1.5 250 0", "0 10 20 -1.5e400 250 0"), 18, 1},
        {with(header + moves + tail, "0 10 20 -1.5 250 0", "0 10 " + digits + " -1.5 250 0"), 18, 1},
        {with(header + moves + tail, "1 0 0 0 1 0 0 0 1", "1 0 0 0 1e400 0 0 0 1"), 10, 1014},
        {with(header + moves + tail, "10 30 10 -1.5", "10 30 10 -1e309"), 20, 2},
        {header + "11\n0 0 0 0 0 1 1e999 0 0 0 0 1\n" + tail, 16, 11},
        // The long form's last three numbers are not used, but still read.
        {header + "11\n0 0 0 0 0 1 500 0 0 0 0 1 0 1e400 0\n" + tail, 16, 11},
        {with(header + moves + tail, "1001\n", "20007\n1e400 0 0\n1001\n"), 14, 20007},
    };
    for (const Unreadable& k : cases)
        expect_unreadable(k);
}

// A number must end where its item ends, at a blank or the line's end: one that
// runs on ("5.5.1" would read as 5.5 and a feed of .1, "7-8" as 7 and -8, "0abc"
// as 0, "1.#INF" as 1, "1.5" in a whole number's place as 1) fails the run with
// the NCI line and the record, before anything after it is converted, the numbers
// a reader passes over (record 11's points in the pre-pass, the long form's last
// three) included. Words after a blank, blanks and tabs between numbers, and "5."
// stay as they read.
TEST_F(BadInputTest, NumbersThatRunOnFailTheRun)
{
    const Unreadable cases[] = {
        {with(header + moves + tail, "0 10 20 -1.5 250 0", "0 10 20 -1.5.1 250 0"), 18, 1},
        {with(header + moves + tail, "0 10 20 -1.5 250 0", "0 10 20-1.5 250 0"), 18, 1},
        {with(header + moves + tail, "0 10 20 -1.5 250 0", "0 10 20 -1.5 250 0abc"), 18, 1},
        {with(header + moves + tail, "0 10 20 -1.5 250 0", "0.5 10 20 -1.5 250 0"), 18, 1},
        {with(header + moves + tail, "0 10 20 -1.5 250 0", "0 10 20 -1.5 250 1.5"), 18, 1},
        {with(header + moves + tail, "0 10 20 50 -2 0", "0 10 20 50 -2 1.5"), 16, 0},
        {with(header + moves + tail, "0 10 20 50 -2 0", "0 10 20 50 -2,0 0"), 16, 0},
        {with(header + moves + tail, "10 30 10 -1.5", "10 30.5.5 10 -1.5"), 20, 2},
        {with(header + moves + tail, "1 0 0 0 1 0 0 0 1", "1 0 0 0 1.#INF 0 0 0 1"), 10, 1014},
        // Version 21: the long form, all fifteen numbers there.
        {header + "11\n0 0 0 0 0 1 500 0 0 0 0 1 0 0 1x\n" + tail, 16, 11},
        {header + "11\n0 0 0 0 0 1 500 0 0 0 0 1 0 0 7-8\n" + tail, 16, 11},
        {header + "11\n0 0 0 0 0 1+2 500 0 0 0 0 1 0 0 0\n" + tail, 16, 11},
        {with(header + moves + tail, "1001\n", "20007\n12abc 0 0\n1001\n"), 14, 20007},
    };
    for (const Unreadable& k : cases)
        expect_unreadable(k);

    // Read as written: the same moves with words after a blank, tabs, and a
    // number that ends in its point convert as the plain file does.
    std::string reference, out;
    ASSERT_EQ(convert(header + moves + tail, reference), 0);
    const std::string spaced = with(with(with(header + moves + tail, "0 10 20 -1.5 250 0", "0\t10 20  -1.5 250. 0 a note"),
                                         "0 10 20 50 -2 0", "0 10. 20 50 -2 0 "),
                                    "1 0 0 0 1 0 0 0 1", "1 0 0 0 1 0 0 0 1\tI");
    EXPECT_EQ(convert(spaced, out), 0) << platform::to_utf8(boxes());
    EXPECT_EQ(out, reference);
}

// A motion record one item short fails the run with its line and code, whichever
// item count its code has (six for 0 and 1, ten for 2 and 3); it is not read
// with the missing item taken as 0.
TEST_F(BadInputTest, MotionRecordsShortOfAnItemFailTheRun)
{
    const std::string arc = "2\n0 0 40 10 30 10 -1.5 500 0 0\n";
    const Unreadable cases[] = {
        {with(header + moves + tail, "0 10 20 50 -2 0", "0 10 20 50 -2"), 16, 0},
        {with(header + moves + tail, "0 10 20 -1.5 250 0", "0 0 0 5 500"), 18, 1},
        {with(header + moves + tail, arc, "2\n0 0 40 10 30 10 -1.5 500 0\n"), 20, 2},
        {with(header + moves + tail, arc, "3\n0 0 40 10 30 10 -1.5 500 0\n"), 20, 3},
    };
    for (const Unreadable& k : cases)
        expect_unreadable(k);
    // Whole, the clockwise arc converts.
    std::string out;
    EXPECT_EQ(convert(with(header + moves + tail, arc, "3\n0 0 40 10 30 10 -1.5 500 0 0\n"), out), 0)
        << platform::to_utf8(boxes());
}

// A code line that is no whole number fails the run with its line number; it is
// not read as record 0 (which turned a feed move into a rapid). After the program
// end nothing is checked: the rest is copied as it stands.
TEST_F(BadInputTest, CodeLinesMustBeWholeNumbers)
{
    for (const char* code : {"nan", "1.5", "", "x1", "1 2"}) {
        SCOPED_TRACE(code);
        host_.calls.clear();
        std::string out;
        const std::string nci = header + "0\n0 10 20 50 -2 0\n" + code + "\n0 10 20 -1.5 250 0\n" + tail;
        EXPECT_EQ(convert(nci, out), -1);
        const std::wstring said = format_wstring(L"NCI line 17: \"%s\" is no record code", platform::from_utf8(code));
        EXPECT_NE(boxes().find(said), std::wstring::npos) << platform::to_utf8(boxes());
        EXPECT_EQ(out, "");
    }
    std::string out;
    EXPECT_EQ(convert(header + moves + tail + "nan\nrest 1e400\n", out), 0);
    EXPECT_NE(out.find("1003\r\n0 0\r\nnan\nrest 1e400\n"), std::string::npos);
}

// A byte below 32 in a quoted line is shown as \xNN, so the message is not cut.
TEST_F(BadInputTest, ControlBytesAreQuotedVisibly)
{
    std::string out;
    const std::string nci = header + "1\n0 1" + std::string(1, '\0') + "2 3\x01 4 0\n" + tail;
    EXPECT_EQ(convert(nci, out), -1);
    EXPECT_NE(boxes().find(L"record 1 cannot be read: \"0 1\\x002 3\\x01 4 0\""), std::wstring::npos)
        << platform::to_utf8(boxes());
    EXPECT_NE(log_text().find("\"0 1\\x002 3\\x01 4 0\""), std::string::npos);
}

// A file without its program end is converted whole, and the run says the input
// may be incomplete; a whole file does not.
TEST_F(BadInputTest, MissingProgramEndIsFlagged)
{
    std::string whole;
    EXPECT_EQ(convert(header + moves + tail, whole), 0);
    EXPECT_FALSE(run_input_incomplete);
    const std::vector<Record> all = records_of(whole);
    ASSERT_EQ(all.back().code, 1003);
    const struct {
        std::string nci;
        size_t records;   // of the whole file's output
    } cases[] = {
        {header + moves + "999\n1 0 17\n", all.size() - 1},   // cut at a record boundary
        {header + moves, all.size() - 2},                      // cut inside the operation
        {header + moves + "999\n1 0 17\n1003", all.size()},    // its last code line alone
    };
    for (const auto& k : cases) {
        std::string out;
        EXPECT_EQ(convert(k.nci, out), 0);
        EXPECT_TRUE(run_input_incomplete);
        const std::vector<Record> got = records_of(out);
        ASSERT_EQ(got.size(), k.records) << out;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].code, all[i].code);
            EXPECT_EQ(got[i].data, all[i].code == 1003 ? "" : all[i].data);
        }
    }
}

// ---------------------------------------------------------------------------
// The command
// ---------------------------------------------------------------------------

namespace {

struct Outcome {
    int status = -1;
    std::string console;   // stdout and stderr
};

Outcome kmv_post(const std::filesystem::path& dir, const std::string& nci, const std::string& nc,
                 const std::string& extra = "")
{
    // From the folder, so the names stand in the messages as given.
    const std::string cmd = "cd '" + dir.string() + "' && TMPDIR='" + dir.string() + "' " + KMV_CLI_PATH +
                            " post " + nci + " m.pst " + nc + " --work '" + dir.string() + "' " + extra;
    Outcome o;
    o.status = run_command(cmd, dir, o.console);
    return o;
}

} // namespace

// One table of bad inputs through `kmv post`: each ends with its exit status and
// says why on the console; the NC file is gone or freshly written, never the
// stale one that stood there before.
TEST_F(BadInputTest, KmvPostOnBadInputs)
{
    const std::filesystem::path ex = KMV_EXAMPLES;
    std::filesystem::copy_file(ex / "table_table.pst", dir_ / "m.pst");
    std::filesystem::copy_file(ex / "table_table.kmv", dir_ / "m.kmv");
    const std::string good = read_path(ex / "table_table.nci");
    write_file("good.nci", good);
    Outcome ref = kmv_post(dir_, "good.nci", "good.nc");
    ASSERT_EQ(ref.status, 0) << ref.console;
    const std::string good_nc = read_file("good.nc");
    ASSERT_NE(good_nc.find("30001"), std::string::npos) << good_nc;

    std::string cr = good;
    for (char& ch : cr)
        ch = ch == '\n' ? '\r' : ch;
    std::filesystem::create_directory(dir_ / "folder.nci");
    write_file("plain_file", "");
    enum Nc { ABSENT, GOOD, FRESH };
    const struct {
        const char* name;
        std::string nci;        // written as in.nci unless empty and `file` is given
        std::string file;       // the NCI argument
        std::string nc;         // the NC argument
        int status;
        std::string says;
        Nc nc_state;
    } cases[] = {
        {"overflow in a move", with(good, "0 40 0 5 500 0", "0 1e400 0 5 500 0"), "in.nci", "out.nc", 1,
         "kmv: the run failed: NCI line 20: record 1 cannot be read: \"0 1e400 0 5 500 0\"", ABSENT},
        {"overflow in 1014", with(good, "1 0 0 0 1 0 0 0 1", "1 0 0 0 1e400 0 0 0 1"), "in.nci", "out.nc", 1,
         "kmv: the run failed: NCI line 10: record 1014 cannot be read", ABSENT},
        {"code line not a number", with(good, "1\n0 0 0 5 500 0", "nan\n0 0 0 5 500 0"), "in.nci", "out.nc", 1,
         "kmv: the run failed: NCI line 17: \"nan\" is no record code", ABSENT},
        // The post given as the NCI file holds no record code at all: the order is said.
        {"a post as the NCI file", read_path(ex / "table_table.pst"), "in.nci", "out.nc", 1,
         "is no record code, and the file holds none: in.nci is no NCI file (the files go in the order NCI POST NC)\n",
         ABSENT},
        {"line 1 no code, record codes after it", "x\n" + good, "in.nci", "out.nc", 1,
         "kmv: the run failed: NCI line 1: \"x\" is no record code\n", ABSENT},
        {"empty file", "", "in.nci", "out.nc", 1, "kmv: the run failed: The NCI file in.nci is empty", ABSENT},
        {"folder", "", "folder.nci", "out.nc", 1, "kmv: the run failed: The NCI file folder.nci is a folder.", ABSENT},
        {"CR-only file", cr, "in.nci", "out.nc", 0, "NC file:     out.nc\n", GOOD},
        {"missing 1003", good.substr(0, good.find("1003\n")), "in.nci", "out.nc", 3,
         "kmv: the NCI file ends without its program end (1003): it may be incomplete", FRESH},
        {"NUL in a quoted line", with(good, "0 40 0 5 500 0", std::string("0 40 0\0 5 500 0", 15)), "in.nci",
         "out.nc", 1, "record 1 cannot be read: \"0 40 0\\x00 5 500 0\"", ABSENT},
        {"missing NCI", "", "none.nci", "out.nc", 1,
         "kmv: the run failed: The NCI file none.nci cannot be opened: No such file or directory", ABSENT},
        {"NC folder a file", good, "in.nci", "plain_file/out.nc", 2,
         "kmv: the folder of the NC file plain_file/out.nc is no folder: plain_file/\n", ABSENT},
        {"NC folder missing", good, "in.nci", "none/out.nc", 2,
         "kmv: the folder of the NC file none/out.nc does not exist: none/\n", ABSENT},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::filesystem::remove(dir_ / "in.nci");
        if (k.file == "in.nci")
            write_file("in.nci", k.nci);
        const bool nc_writable = k.nc.find('/') == std::string::npos;
        if (nc_writable)
            write_file(k.nc, "stale NC program");
        const Outcome o = kmv_post(dir_, k.file, k.nc);
        EXPECT_EQ(o.status, k.status) << o.console;
        EXPECT_NE(o.console.find(k.says), std::string::npos) << o.console;
        EXPECT_EQ(o.console.find("see the log\n"), std::string::npos) << o.console;
        if (!nc_writable)
            continue;
        const bool there = std::filesystem::exists(dir_ / k.nc);
        switch (k.nc_state) {
        case ABSENT:
            EXPECT_FALSE(there);
            EXPECT_NE(o.console.find("NC file:     " + k.nc + " (not written)"), std::string::npos) << o.console;
            break;
        case GOOD:
            EXPECT_EQ(read_file(k.nc), good_nc);
            break;
        case FRESH:
            EXPECT_EQ(read_file(k.nc), read_file("KMV_OUT.NCI"));
            EXPECT_NE(read_file(k.nc).find("999\r\n"), std::string::npos);
            break;
        }
    }

    // A folder at the NC path is refused before the run and left as it was;
    // a failed run lists the KMV_OUT.NCI it began as incomplete.
    std::filesystem::create_directories(dir_ / "stuck.nc" / "inside");
    write_file("in.nci", with(good, "0 40 0 5 500 0", "0 40 x 5 500 0"));
    Outcome o = kmv_post(dir_, "in.nci", "stuck.nc");
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.console.find("kmv: the NC file stuck.nc is a folder\n"), std::string::npos) << o.console;
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "stuck.nc" / "inside"));
    o = kmv_post(dir_, "in.nci", "out.nc");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.console.find("KMV_OUT.NCI: " + (dir_ / "KMV_OUT.NCI").string() + " (incomplete: the run failed)"),
              std::string::npos)
        << o.console;

    // --help names the exit status of an incomplete file.
    o = Outcome{};
    std::FILE* p = ::popen((std::string(KMV_CLI_PATH) + " --help").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        o.console.append(buf, n);
    ::pclose(p);
    EXPECT_NE(o.console.find("3 converted and posted, but the NCI file ends without"), std::string::npos);
}

// A value out of range that no reader refused still never reaches the post: a
// conversion that wrote a number that is not finite fails the run.
TEST_F(BadInputTest, NonFiniteOutputFailsTheRun)
{
    NciOut out;
    ASSERT_TRUE(out.open(path("x.nci")));
    out.put_g(1.5, 9);
    EXPECT_EQ(out.non_finite(), 0);
    out.put_g(std::nan(""), 9);
    out.put_g(-HUGE_VAL, 9);
    EXPECT_EQ(out.non_finite(), 2);
    out.close();

    const std::filesystem::path ex = KMV_EXAMPLES;
    std::filesystem::copy_file(ex / "table_table.pst", dir_ / "m.pst");
    std::filesystem::copy_file(ex / "table_table.kmv", dir_ / "m.kmv");
    // A move near the top of the doubles (the machine definition refuses any
    // such value): the conversion's arithmetic on it overflows.
    std::string nci = read_path(ex / "table_table.nci");
    const std::string move = "1\n0 40 0 5 500 0\n";
    const size_t at = nci.find(move);
    ASSERT_NE(at, std::string::npos);
    nci.replace(at, move.size(), "1\n0 40 1.7e308 1.7e308 500 0\n");
    write_file("in.nci", nci);
    write_file("out.nc", "stale NC program");
    const Outcome o = kmv_post(dir_, "in.nci", "out.nc");
    EXPECT_EQ(o.status, 1) << o.console;
    EXPECT_NE(o.console.find("kmv: the run failed: The conversion of in.nci gave "), std::string::npos) << o.console;
    EXPECT_NE(o.console.find("numbers that are not finite (nan or inf)"), std::string::npos) << o.console;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out.nc"));
}

// Two runs on one work folder take turns on its KMV_OUT.NCI: each NC program is
// its own, never the other job's data. The post is slow, so the runs overlap.
TEST_F(BadInputTest, ConcurrentRunsOnOneFolder)
{
    const std::filesystem::path ex = KMV_EXAMPLES;
    std::filesystem::copy_file(ex / "table_table.pst", dir_ / "m.pst");
    std::filesystem::copy_file(ex / "table_table.kmv", dir_ / "m.kmv");
    const std::string a = read_path(ex / "table_table.nci");
    write_file("a.nci", a);
    write_file("b.nci", with(with(a, "0 40 0 5 500 0", "0 25 0 5 500 0"), "0 40 20 50 -2 0", "0 7 9 50 -2 0"));
    write_file("post.sh", "#!/bin/sh\nsleep 0.3\ncp \"$1\" \"$3\"\n");
    std::filesystem::permissions(dir_ / "post.sh", std::filesystem::perms::owner_all);
    const std::string post = "--post-command '" + (dir_ / "post.sh").string() + "'";
    ASSERT_EQ(kmv_post(dir_, "a.nci", "a_ref.nc", post).status, 0);
    ASSERT_EQ(kmv_post(dir_, "b.nci", "b_ref.nc", post).status, 0);
    const std::string a_nc = read_file("a_ref.nc"), b_nc = read_file("b_ref.nc");
    ASSERT_NE(a_nc, b_nc);
    bool waited = false;
    for (int round = 0; round < 3; ++round) {
        Outcome oa, ob;
        std::thread ta([&] { oa = kmv_post(dir_, "a.nci", "a.nc", post); });
        std::thread tb([&] { ob = kmv_post(dir_, "b.nci", "b.nc", post); });
        ta.join();
        tb.join();
        EXPECT_EQ(oa.status, 0) << oa.console;
        EXPECT_EQ(ob.status, 0) << ob.console;
        EXPECT_EQ(read_file("a.nc"), a_nc);
        EXPECT_EQ(read_file("b.nc"), b_nc);
        waited = waited || (oa.console + ob.console).find("[status] Waiting for another run") != std::string::npos;
    }
    EXPECT_TRUE(waited);
}

// A run whose NC file is another live run's KMV_OUT.NCI is refused before it
// writes anything: replaced, that file would be posted as the other run's program.
TEST_F(BadInputTest, NcFileHeldByAnotherRunIsRefused)
{
    const std::filesystem::path ex = KMV_EXAMPLES;
    std::filesystem::copy_file(ex / "table_table.pst", dir_ / "m.pst");
    std::filesystem::copy_file(ex / "table_table.kmv", dir_ / "m.kmv");
    const std::string a = read_path(ex / "table_table.nci");
    write_file("a.nci", a);
    write_file("b.nci", with(a, "0 40 0 5 500 0", "0 25 0 5 500 0"));
    std::filesystem::create_directories(dir_ / "w2");
    write_file("delay", "0");
    write_file("post.sh", "#!/bin/sh\nsleep \"$(cat '" + (dir_ / "delay").string() + "')\"\ncp \"$1\" \"$3\"\n");
    std::filesystem::permissions(dir_ / "post.sh", std::filesystem::perms::owner_all);
    const std::string post = "--post-command '" + (dir_ / "post.sh").string() + "'";
    ASSERT_EQ(kmv_post(dir_, "a.nci", "a_ref.nc", post).status, 0);
    const std::string a_nc = read_file("a_ref.nc");

    write_file("delay", "1");
    Outcome oa;
    std::thread ta([&] { oa = kmv_post(dir_, "a.nci", "a.nc", post); });
    // A holds its KMV_OUT.NCI once it is converting: seen by a lock of our own.
    bool held = false;
    for (int i = 0; i < 300 && !held; ++i) {
        const int fd = ::open((dir_ / "KMV_OUT.NCI").c_str(), O_RDONLY);
        if (fd >= 0) {
            held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
            ::close(fd);
        }
        if (!held)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(held);
    const Outcome ob = kmv_post(dir_, "b.nci", "KMV_OUT.NCI", post + " --work '" + (dir_ / "w2").string() + "'");
    ta.join();
    EXPECT_EQ(ob.status, 2) << ob.console;
    EXPECT_NE(ob.console.find("kmv: the NC file KMV_OUT.NCI is held by another run that is running"),
              std::string::npos)
        << ob.console;
    EXPECT_EQ(oa.status, 0) << oa.console;
    EXPECT_EQ(read_file("a.nc"), a_nc);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "w2" / "KMV_OUT.NCI"));
}

// A run whose NC file is the KMV_OUT.NCI of another work folder (through a
// link to the folder too) holds that file's lock to its end: a run started on
// that folder while the first one posts waits its turn rather than have the
// first one's post write over the KMV_OUT.NCI it posts. The posts wait for
// files the test makes, not for time: B's post copies only once the test says
// go, A's only once B's has copied, so A's post would read B's program were A
// let in.
TEST_F(BadInputTest, RunStartedLaterWaitsForAnEarlierRunsNcFileInItsWorkFolder)
{
    namespace fs = std::filesystem;
    const fs::path ex = KMV_EXAMPLES;
    fs::copy_file(ex / "table_table.pst", dir_ / "m.pst");
    fs::copy_file(ex / "table_table.kmv", dir_ / "m.kmv");
    const std::string a = read_path(ex / "table_table.nci");
    write_file("a.nci", a);
    write_file("b.nci", with(a, "0 40 0 5 500 0", "0 25 0 5 500 0"));
    fs::create_directories(dir_ / "w1");
    fs::create_directory_symlink("w1", dir_ / "l1");
    const std::string d = dir_.string();
    // Waits (a minute at most) for the file named.
    auto wait_for = [&d](const std::string& name) {
        return "i=0; while [ ! -e '" + d + "/" + name + "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n";
    };
    write_file("cp.sh", "#!/bin/sh\ncp \"$1\" \"$3\"\n");
    write_file("post_b.sh", "#!/bin/sh\ntouch '" + d + "/b_posting'\n" + wait_for("go") + "cp \"$1\" \"$3\"\ntouch '" +
                                d + "/b_posted'\n");
    write_file("post_a.sh", "#!/bin/sh\ntouch '" + d + "/a_posting'\n" + wait_for("go") + wait_for("b_posted") +
                                "cp \"$1\" \"$3\"\n");
    for (const char* script : {"cp.sh", "post_b.sh", "post_a.sh"})
        fs::permissions(dir_ / script, fs::perms::owner_all);
    auto post = [&d](const char* script) { return "--post-command '" + d + "/" + script + "'"; };
    ASSERT_EQ(kmv_post(dir_, "a.nci", "a_ref.nc", post("cp.sh")).status, 0);
    ASSERT_EQ(kmv_post(dir_, "b.nci", "b_ref.nc", post("cp.sh")).status, 0);
    const std::string a_nc = read_file("a_ref.nc");
    ASSERT_NE(a_nc, read_file("b_ref.nc"));
    // Whether any run's log says it waits for another.
    auto log_says_waiting = [this] {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir_ / "KMV", ec))
            if (read_path(entry.path()).find("Waiting for another run that writes") != std::string::npos)
                return true;
        return false;
    };
    auto until = [](const std::function<bool()>& done) {
        for (int i = 0; i < 1200 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return done();
    };

    for (const char* nc : {"w1/KMV_OUT.NCI", "l1/KMV_OUT.NCI"}) {
        SCOPED_TRACE(nc);
        for (const char* name : {"go", "b_posting", "b_posted", "a_posting", "a.nc", "w1/KMV_OUT.NCI"})
            fs::remove(dir_ / name);
        fs::remove_all(dir_ / "KMV");
        Outcome oa, ob;
        std::thread tb([&] { ob = kmv_post(dir_, "b.nci", nc, post("post_b.sh")); });
        const bool b_posting = until([&] { return fs::exists(dir_ / "b_posting"); });
        std::thread ta;
        bool a_waits = false, a_posting = false;
        if (b_posting) {
            ta = std::thread([&] { oa = kmv_post(dir_, "a.nci", "a.nc", post("post_a.sh") + " --work '" + d + "/w1'"); });
            // A either reaches its post (B's NC file is not held) or says it waits.
            until([&] { return (a_posting = fs::exists(dir_ / "a_posting")) || (a_waits = log_says_waiting()); });
        }
        write_file("go", "");
        tb.join();
        if (ta.joinable())
            ta.join();
        ASSERT_TRUE(b_posting) << ob.console;
        EXPECT_FALSE(a_posting) << "run A posted while run B was posting to its KMV_OUT.NCI";
        EXPECT_TRUE(a_waits);
        EXPECT_EQ(ob.status, 0) << ob.console;
        EXPECT_EQ(oa.status, 0) << oa.console;
        EXPECT_NE(oa.console.find("[status] Waiting for another run that writes"), std::string::npos) << oa.console;
        EXPECT_EQ(read_file("a.nc"), a_nc);
        // A converted after B had posted: the folder's KMV_OUT.NCI is A's now.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / "w1" / "KMV_OUT.NCI")));
    }
}
