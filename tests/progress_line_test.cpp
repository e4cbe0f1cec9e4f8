// The progress window of `kmv post` on a terminal: a machine definition that
// asks for the window (PROGRESS) gets its bars drawn on one line of stderr while
// the run works, erased before the command's summary; the same run with stderr
// going to a file gets none of it. The terminal is a pseudo-terminal the test
// reads itself.
#include "command_support.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

namespace fs = std::filesystem;

namespace {

class ProgressLineTest : public ::testing::Test {
protected:
    fs::path dir_;
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("kmv_progress_line_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "tmp");
        // The example, its machine asking for the window above one byte of NCI.
        for (const char* name : {"table_table.nci", "table_table.pst", "table_table.host"})
            fs::copy_file(fs::path(KMV_EXAMPLES) / name, dir_ / name);
        spit(dir_ / "table_table.kmv", slurp(fs::path(KMV_EXAMPLES) / "table_table.kmv") + "PROGRESS 1\n");
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // `kmv post` on the example (or on `nci`) with stdin, stdout and stderr on a
    // pseudo-terminal of `columns` columns (0: one that does not say): all it
    // wrote there, and its exit status.
    int run_on_terminal(std::string& screen, unsigned short columns = 0, const char* nci = "table_table.nci")
    {
        int master = -1;
        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, columns ? &size : nullptr);
        if (pid < 0)
            return -1;
        if (pid == 0) {
            if (::chdir(dir_.c_str()) != 0)
                ::_exit(126);
            ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
            ::execl(KMV_CLI_PATH, "kmv", "post", nci, "table_table.pst", "out.nc", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0)
                screen.append(buf, static_cast<size_t>(n));
            else if (n < 0 && errno == EINTR)
                continue;
            else
                break;   // EIO: the last process on the terminal has ended
        }
        ::close(master);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// A drawn progress line: three named bars, each with its percent.
const std::regex drawn_line("read \\[[#-]+\\] +[0-9]+%  write \\[[#-]+\\] +[0-9]+%  reverse \\[[#-]+\\] +[0-9]+%");

TEST_F(ProgressLineTest, DrawnOnATerminalErasedAtTheEndAndNeverInAPipe)
{
    std::string screen;
    ASSERT_EQ(run_on_terminal(screen), 0) << screen;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(screen, m, drawn_line)) << screen;
    // Each drawing starts at the line's start; the last one is blanked out over its
    // whole width before the summary.
    const size_t last = screen.rfind("\rread [");
    ASSERT_NE(last, std::string::npos) << screen;
    const size_t width = screen.find_first_of("\r\n", last + 1) - (last + 1);
    const std::string erase = "\r" + std::string(width, ' ') + "\r";
    const size_t erased = screen.find(erase, last + 1);
    EXPECT_NE(erased, std::string::npos) << screen;
    EXPECT_LT(erased, screen.find("KMV_OUT.NCI:")) << screen;
    EXPECT_EQ(screen.find("read [", erased), std::string::npos) << screen;

    // stderr into a file: the same run, no trace of the line.
    fs::remove(dir_ / "out.nc");
    std::string out;
    const int status = run_command("cd '" + dir_.string() + "' && '" + KMV_CLI_PATH +
                                       "' post table_table.nci table_table.pst out.nc",
                                   dir_ / "tmp", out, dir_ / "err");
    EXPECT_EQ(status, 0) << out;
    const std::string err = slurp(dir_ / "err");
    EXPECT_EQ(err.find("read ["), std::string::npos) << err;
    EXPECT_EQ(err.find('\r'), std::string::npos) << err;
    EXPECT_EQ(out.find("read ["), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(dir_ / "out.nc"));
}

// On a narrow terminal every drawing fits in one row short of the edge, so none
// wraps and leaves a row behind; a message box shown while the line is drawn
// (the warning of an NCI file without its program end) starts on a clean line,
// the bars erased before it.
TEST_F(ProgressLineTest, NarrowTerminalKeepsTheLineInOneRowAndBoxesOnACleanLine)
{
    const std::string nci = slurp(dir_ / "table_table.nci");
    ASSERT_NE(nci.rfind("1003\n"), std::string::npos);
    spit(dir_ / "cut.nci", nci.substr(0, nci.rfind("1003\n")));
    struct Case {
        unsigned short columns;
        const char* nci;
        int status;
        bool box;   // the warning box is shown
    };
    for (const Case& c : {Case{40, "cut.nci", 3, true}, Case{60, "table_table.nci", 0, false},
                          Case{200, "cut.nci", 3, true}}) {
        SCOPED_TRACE(std::to_string(c.columns) + " columns, " + c.nci);
        fs::remove(dir_ / "out.nc");
        std::string screen;
        ASSERT_EQ(run_on_terminal(screen, c.columns, c.nci), c.status) << screen;
        size_t drawings = 0;
        for (size_t at = screen.find("\rread ["); at != std::string::npos; at = screen.find("\rread [", at + 1)) {
            ++drawings;
            const size_t width = screen.find_first_of("\r\n", at + 1) - (at + 1);
            EXPECT_LT(width, c.columns) << screen.substr(at, width + 1);
        }
        EXPECT_GT(drawings, 0u) << screen;
        // A line that fits is drawn whole.
        if (c.columns > 80) {
            std::smatch m;
            EXPECT_TRUE(std::regex_search(screen, m, drawn_line)) << screen;
        }
        const size_t box = screen.find("[KMV Warning] The NCI file");
        ASSERT_EQ(box != std::string::npos, c.box) << screen;
        if (c.box) {
            // Right after a line end, or after the blanks that erased the bars.
            const size_t start = screen.find_last_of("\r\n", box - 1);
            ASSERT_NE(start, std::string::npos);
            EXPECT_EQ(screen.substr(start + 1, box - start - 1).find_first_not_of(' '), std::string::npos)
                << "the box does not start on a clean line:\n" << screen.substr(start, box - start + 40);
            // The bars were on the terminal when the box came.
            EXPECT_NE(screen.rfind("\rread [", box), std::string::npos) << screen;
        }
    }
}

} // namespace
