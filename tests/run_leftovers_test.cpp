// Hostile inputs and failing posts through the real `kmv post` command, one
// table per surface: the post program and what stands at the NC path, the
// messages that quote input lines, and the simulation files of a failed run.
// Each case checks the exit status, what the console says (the file and the
// line), that stderr stays short, and that files outside the run's folders are
// as they were. Everything is read back with plain std::filesystem and streams.
#include "command_support.h"

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Outcome = CommandOutcome;

// A tool vector whose top point is its tip, in the example's five-axis operation
// (its data line is line 64).
constexpr const char* MOVE_11 = "19.3185 5.1764 4.9000 21.1340 5.6628 14.7218 500";
constexpr const char* MOVE_11_NO_VECTOR = "19.3185 5.1764 4.9000 19.3185 5.1764 4.9000 500";
// The second move of the first operation: its code line is line 17, its data line 18.
constexpr const char* MOVE_1 = "1\n0 0 0 5 500 0\n";

class RunLeftoversTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir_ = fs::temp_directory_path() / ("kmv_leftovers_" + name + "_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        for (const char* d : {"job", "outside", "bin"})
            fs::create_directories(dir_ / d);
        const fs::path ex = KMV_EXAMPLES;
        nci_ = slurp(ex / "table_table.nci");
        kmv_ = slurp(ex / "table_table.kmv");
        spit(job("job.nci"), nci_);
        fs::copy_file(ex / "table_table.pst", job("m.pst"));
        spit(job("m.kmv"), kmv_);
        spit(dir_ / "outside" / "keep.txt", "keep");
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path job(const std::string& name) const { return dir_ / "job" / name; }

    // A post program: a shell script with this body.
    std::string script(const std::string& name, const std::string& body)
    {
        const fs::path p = dir_ / "bin" / name;
        spit(p, "#!/bin/sh\n" + body + "\n");
        fs::permissions(p, fs::perms::owner_all);
        return p.string();
    }

    // `kmv post` on job/NCI with job/m.pst to job/NC; stdout and stderr apart.
    Outcome post(const std::string& nci, const std::string& nc, const std::string& options = "")
    {
        return run_apart(std::string(KMV_CLI_PATH) + " post '" + job(nci).string() + "' '" + job("m.pst").string() +
                             "' '" + job(nc).string() + "' " + options,
                         dir_);
    }

    // Every file under `outside` with its bytes (links as "-> target").
    std::map<std::string, std::string> outside() const
    {
        std::map<std::string, std::string> all;
        for (const auto& e : fs::recursive_directory_iterator(dir_ / "outside")) {
            if (e.is_symlink())
                all[e.path().string()] = "-> " + fs::read_symlink(e.path()).string();
            else if (e.is_regular_file())
                all[e.path().string()] = slurp(e.path()) + " #" + std::to_string(fs::hard_link_count(e.path()));
            else
                all[e.path().string()] = "folder";
        }
        return all;
    }

    fs::path dir_;
    std::string nci_, kmv_;
};

std::string with(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Longest stderr a failing or warning run may print: its message with an
// excerpt of the line, the paths, and the boxes.
constexpr size_t STDERR_MAX = 4096;

} // namespace

// The quoting of input lines in messages: control bytes visible, at most 200
// characters, a cut said with the line's length.
TEST(LineExcerptTest, QuotesAtMostTwoHundredCharacters)
{
    const std::wstring two_hundred(200, L'a');
    std::wstring pair_at_cut(199, L'b');
    pair_at_cut += static_cast<wchar_t>(0xD83D);
    pair_at_cut += static_cast<wchar_t>(0xDE00);
    const struct {
        const char* what;
        std::wstring line;
        bool quotes;
        std::wstring shown;
    } cases[] = {
        {"short", L"0 1 2", true, L"\"0 1 2\""},
        {"short, no quotes", L"0 1 2", false, L"0 1 2"},
        {"empty", L"", true, L"\"\""},
        {"control bytes", std::wstring(L"a\0b\rc\x7F\td", 8), true, L"\"a\\x00b\\x0Dc\\x7F\td\""},
        {"ESC, BEL, line feed", L"\x1B]0;X\x07\n", false, L"\\x1B]0;X\\x07\\x0A"},
        {"C1 controls, and what lies beside them",
         std::wstring(L"\x7E\x80\x9B" L"2J\x9F\xA0\xE9"), false, L"\x7E\\x80\\x9B" L"2J\\x9F\xA0\xE9"},
        {"exactly 200", two_hundred, true, L"\"" + two_hundred + L"\""},
        {"201", two_hundred + L"z", true, L"\"" + two_hundred + L"...\" (cut: the line has 201 characters)"},
        {"201, no quotes", two_hundred + L"z", false, two_hundred + L"... (cut: the line has 201 characters)"},
        {"a pair across the cut", pair_at_cut, true,
         L"\"" + std::wstring(199, L'b') + L"...\" (cut: the line has 201 characters)"},
        {"control bytes past the cut", two_hundred + std::wstring(1000, L'\0'), true,
         L"\"" + two_hundred + L"...\" (cut: the line has 1200 characters)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::line_excerpt(c.line, c.quotes), c.shown);
    }
    // A message of several lines keeps its line feeds and tabs on the terminal,
    // and nothing else that steers it.
    EXPECT_EQ(platform::terminal_text(L"a\nb\tc\x1B[2J\x9B" L"1m\r\x85"), L"a\nb\tc\\x1B[2J\\x9B" L"1m\\x0D\\x85");
}

// With a post program, whatever stands at the NC path is removed before the
// program starts: it writes a new file, never through a link, and a stale NC
// program never passes for its output. The files it reads are never removed.
TEST_F(RunLeftoversTest, PostProgramAndTheNcPath)
{
    enum Plant { NOTHING, STALE, LINK, DANGLING, HARD_LINK, FOLDER };
    enum Nc { ABSENT, POSTED, APPENDED, INPUT, KEPT_FOLDER };
    const std::string copy = "cp \"$1\" \"$3\"";
    const std::string append = "printf x >> \"$3\"";
    const struct Case {
        const char* what;
        Plant plant;
        std::string body;       // of the post program
        bool machine;           // false: no machine definition, the NCI file is posted unchanged
        const char* nc;
        int status;
        std::vector<std::string> says;
        Nc result;
    } cases[] = {
        {"stale file, the post writes", STALE, copy, true, "job.nc", 0, {}, POSTED},
        // Exit 0 with no NC file posted nothing: a failure, never a success.
        {"stale file, the post writes nothing", STALE, "exit 0", true, "job.nc", 1,
         {"post.sh exited with status 0 but wrote no NC file ", "job.nc (not written)"}, ABSENT},
        {"link to a file outside", LINK, append, true, "job.nc", 0, {}, APPENDED},
        {"link to nothing outside", DANGLING, copy, true, "job.nc", 0, {}, POSTED},
        {"hard link to a file outside", HARD_LINK, append, true, "job.nc", 0, {}, APPENDED},
        {"link, the post fails", LINK, append + "\nexit 1", true, "job.nc", 1,
         {"post.sh exited with status 1; its NC file", "job.nc (written by the post, removed: the run failed)"},
         ABSENT},
        {"folder at the NC path", FOLDER, copy, true, "job.nc", 2,
         {"kmv: the NC file ", "job.nc is a folder\n"}, KEPT_FOLDER},
        // The NC path is the NCI file: refused before the program runs.
        {"the NC path is the NCI file posted", NOTHING, "cat \"$1\" > \"$1.copy\" && mv \"$1.copy\" \"$3\"", false,
         "job.nci", 2, {"kmv: the NC file and the NCI file are one file: "}, INPUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"job.nc", "KMV_OUT.NCI"})
            fs::remove_all(job(name));
        fs::remove_all(dir_ / "outside");
        fs::create_directories(dir_ / "outside");
        spit(dir_ / "outside" / "target", "keep");
        spit(job("job.nci"), nci_);
        spit(job("m.kmv"), c.machine ? kmv_ : "- nothing\n");
        const auto before = outside();
        switch (c.plant) {
        case NOTHING: break;
        case STALE: spit(job(c.nc), "stale NC program"); break;
        case LINK: fs::create_symlink(dir_ / "outside" / "target", job(c.nc)); break;
        case DANGLING: fs::create_symlink(dir_ / "outside" / "none", job(c.nc)); break;
        case HARD_LINK: fs::create_hard_link(dir_ / "outside" / "target", job(c.nc)); break;
        case FOLDER:
            fs::create_directories(job(c.nc));
            spit(job(c.nc) / "inside", "kept");
            break;
        }
        const Outcome o = post("job.nci", c.nc, "--post-command '" + script("post.sh", c.body) + "'");
        EXPECT_EQ(o.status, c.status) << o.out << o.err;
        for (const std::string& s : c.says)
            EXPECT_NE((o.out + o.err).find(s), std::string::npos) << s << "\n" << o.out << o.err;
        EXPECT_LT(o.err.size(), STDERR_MAX);
        EXPECT_EQ(outside(), before);
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "outside" / "none")));
        const fs::path nc = job(c.nc);
        switch (c.result) {
        case ABSENT: EXPECT_FALSE(fs::exists(fs::symlink_status(nc))); break;
        case POSTED:
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(nc)));
            EXPECT_EQ(slurp(nc), slurp(job("KMV_OUT.NCI")));
            EXPECT_NE(slurp(nc).find("1003\r\n"), std::string::npos);
            break;
        case APPENDED:
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(nc)));
            EXPECT_EQ(fs::hard_link_count(nc), 1u);
            EXPECT_EQ(slurp(nc), "x");
            break;
        case INPUT: EXPECT_EQ(slurp(nc), nci_); break;
        case KEPT_FOLDER: EXPECT_EQ(slurp(nc / "inside"), "kept"); break;
        }
    }
}

// Messages name the file and the line, and quote at most a couple of hundred
// characters of it: a 10 MB line gives a short message that says it was cut.
TEST_F(RunLeftoversTest, MessagesNameFileAndLineAndStayShort)
{
    const std::string huge(10000000, '9');
    const std::string nci_path = job("job.nci").string();
    const struct Case {
        const char* what;
        std::string nci;
        std::string machine;    // appended to the example machine
        std::string red;        // m.red, when not empty
        std::string host;       // job.host, when not empty
        int status;
        std::vector<std::string> says;
    } cases[] = {
        {"record 11 whose top point is its tip", with(nci_, MOVE_11, MOVE_11_NO_VECTOR), "", "", "", 1,
         {"kmv: the run failed: NCI line 64: record 11 has a tool vector of no length: its top point is its tip: \"" +
              std::string(MOVE_11_NO_VECTOR),
          "The NCI file " + nci_path + " was not converted."}},
        {"10 MB data line", with(nci_, MOVE_1, "1\n0 x" + huge + " 0 5 500 0\n"), "", "", "", 1,
         {"kmv: the run failed: NCI line 18: record 1 cannot be read: \"0 x999",
          "999...\" (cut: the line has 10000013 characters)", "The NCI file " + nci_path + " was not converted."}},
        {"10 MB code line", with(nci_, MOVE_1, "1" + huge + "\n0 0 0 5 500 0\n"), "", "", "", 1,
         {"kmv: the run failed: NCI line 17: \"1999", "999...\" (cut: the line has 10000001 characters) is no record code",
          "The NCI file " + nci_path + " was not converted."}},
        {"10 MB .red line", nci_, "MACHSIM= PST\n", "1e400" + huge + "\n", "", 1,
         {"m.red line 1: not a finite number: 1e400999", "999... (cut: the line has 10000005 characters)"}},
        {"10 MB unread line of the machine", nci_, "UNKNOWN " + std::string(10000000, 'x') + "\n", "", "", 0,
         {"line 15: unknown OUTPUT keyword, line ignored: UNKNOWN xxx",
          "xxx... (cut: the line has 10000008 characters)"}},
        {"long bad setting of the host data file", nci_, "", "", "tool = " + huge.substr(0, 500000) + "x\n", 2,
         {"job.host:1: bad setting: tool = 999", "999... (cut: the line has 500008 characters)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        spit(job("job.nci"), c.nci);
        spit(job("m.kmv"), kmv_ + c.machine);
        fs::remove(job("m.red"));
        if (!c.red.empty())
            spit(job("m.red"), c.red);
        fs::remove(job("job.host"));
        if (!c.host.empty())
            spit(job("job.host"), c.host);
        spit(job("job.nc"), "stale NC program");
        const auto before = outside();
        const Outcome o = post("job.nci", "job.nc");
        EXPECT_EQ(o.status, c.status) << o.out << o.err.substr(0, 2000);
        for (const std::string& s : c.says)
            EXPECT_NE(o.err.find(s), std::string::npos) << s << "\n" << o.err.substr(0, 2000);
        EXPECT_LT(o.err.size(), STDERR_MAX);
        EXPECT_EQ(outside(), before);
        EXPECT_EQ(slurp(job("job.nci")), c.nci);
        // With MACHSIM the run's NC file is the .CL file.
        const fs::path nc = job(c.red.empty() ? "job.nc" : "job.CL");
        if (c.status == 0) {
            EXPECT_EQ(slurp(nc), slurp(job("KMV_OUT.NCI")));
        } else if (c.status == 1) {
            EXPECT_FALSE(fs::exists(nc));
        }
    }
}

// A run that fails leaves no simulation file it wrote for its post (kmv_rev.nci,
// the STL solids, the .CL file), and removes none it did not write: a run that
// fails before the simulation does no simulation at all.
TEST_F(RunLeftoversTest, FailedRunLeavesNoSimulationFiles)
{
    // The job with a tool definition; its third operation with tool 2, which has
    // a holder too large for a solid.
    std::string nci = nci_;
    nci.insert(nci.find("1001\n"), "20004\n1 10 0 0 10 0 0 118\n20007\n0 3 50 30 10 10 20\n");
    const std::string third_op = "1016\n3 1 3";
    const std::string two_tools =
        nci.substr(0, nci.find(third_op)) + with(nci.substr(nci.find(third_op)), "1001\n1 1 1 1", "1001\n2 2 2 2");
    const std::string ops = "operation = 1 3 tool=1\noperation = 2 3 tool=1\noperation = 3 3 tool=1\n";
    const std::string sim = "MACHSIM= PST\nMAKESTLTOOLS 0.01\n";
    enum Files { POSTED, NONE, EARLIER };
    const struct Case {
        const char* what;
        std::string nci;
        std::string host;
        std::string post_body;   // of a post program; empty: the copy
        int status;
        std::string says;
        Files files;
    } cases[] = {
        {"the run posts", nci, ops + "tool = 1 holder 40,40,10\n", "", 0, "NC file:     " + job("job.CL").string(),
         POSTED},
        {"the post program fails after writing the .CL file", nci, ops + "tool = 1 holder 40,40,10\n",
         "cp \"$1\" \"$3\"\nexit 1", 1,
         "exited with status 1; its NC file " + job("job.CL").string() + " was removed as a failed run's", NONE},
        {"the second tool's solid is refused", two_tools,
         "operation = 1 3 tool=1\noperation = 2 3 tool=1\noperation = 3 3 tool=2\ntool = 1 holder 40,40,10\n"
         "tool = 2 holder 1e300,1e300,10\n",
         "", 1, "are beyond 1e+06: no solid", NONE},
        {"the conversion fails before the simulation", with(nci, "0 40 0 5 500 0", "0 1e400 0 5 500 0"),
         ops + "tool = 1 holder 40,40,10\n", "", 1, "NCI line 24: record 1 cannot be read", EARLIER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        spit(job("job.nci"), c.nci);
        spit(job("job.host"), c.host);
        spit(job("m.kmv"), kmv_ + sim);
        // What an earlier run left: the simulation files, and a solid of a tool
        // this job does not use.
        for (const char* name : {"kmv_rev.nci", "tool1.stl", "job.CL", "tool9.stl"})
            spit(job(name), std::string("an earlier run's ") + name);
        const auto before = outside();
        const std::string options =
            c.post_body.empty() ? "" : "--post-command '" + script("post.sh", c.post_body) + "'";
        const Outcome o = post("job.nci", "job.nc", options);
        EXPECT_EQ(o.status, c.status) << o.out << o.err;
        EXPECT_NE((o.out + o.err).find(c.says), std::string::npos) << o.out << o.err;
        EXPECT_LT(o.err.size(), STDERR_MAX);
        EXPECT_EQ(outside(), before);
        EXPECT_EQ(slurp(job("tool9.stl")), "an earlier run's tool9.stl");
        EXPECT_FALSE(fs::exists(job("job.nc")));
        EXPECT_FALSE(fs::exists(job("tool2.stl")));
        switch (c.files) {
        case POSTED:
            EXPECT_EQ(slurp(job("job.CL")), slurp(job("kmv_rev.nci")));
            EXPECT_NE(slurp(job("kmv_rev.nci")).find("30123"), std::string::npos);
            EXPECT_GT(fs::file_size(job("tool1.stl")), 84u);
            break;
        case NONE:
            for (const char* name : {"kmv_rev.nci", "tool1.stl", "job.CL"})
                EXPECT_FALSE(fs::exists(fs::symlink_status(job(name)))) << name;
            break;
        case EARLIER:
            // Not written by this run, so kept; the .CL file is its NC file,
            // which a failed run removes.
            EXPECT_EQ(slurp(job("kmv_rev.nci")), "an earlier run's kmv_rev.nci");
            EXPECT_EQ(slurp(job("tool1.stl")), "an earlier run's tool1.stl");
            EXPECT_FALSE(fs::exists(job("job.CL")));
            break;
        }
    }
}
