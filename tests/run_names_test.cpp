// The platform's answers the clash check of a run is built on: how a post
// command splits into words, which program a word starts, whether two names
// are one file (also where nothing stands yet), and whether a link leads
// nowhere. Each table is checked against files made here with
// std::filesystem.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::wstring w(const std::string& s) { return platform::from_utf8(s); }

TEST(RunNamesTest, SplitCommand)
{
    const struct {
        const char* command;
        bool ok;
        std::vector<std::wstring> words;
    } cases[] = {
        {"post.sh", true, {L"post.sh"}},
        {"sh post.sh -v", true, {L"sh", L"post.sh", L"-v"}},
        {"/bin/sh\tpost.sh", true, {L"/bin/sh", L"post.sh"}},
        {"  sh \t\t post.sh\t", true, {L"sh", L"post.sh"}},
        {"'my post.sh' -v", true, {L"my post.sh", L"-v"}},
        {"\"/opt/my posts/p\"x y", true, {L"/opt/my posts/px", L"y"}},
        {"a'b c'd", true, {L"ab cd"}},
        {"'a\tb'", true, {L"a\tb"}},
        {"a\\ b", true, {L"a\\", L"b"}},
        {"\"it's\"", true, {L"it's"}},
        {"''", true, {L""}},
        {"a '' b", true, {L"a", L"", L"b"}},
        {"", true, {}},
        {" \t ", true, {}},
        {"'post.sh", false, {}},
        {"sh \"post.sh", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        std::vector<std::wstring> words{L"left over"};
        EXPECT_EQ(platform::split_command(w(c.command), words), c.ok);
        if (c.ok) {
            EXPECT_EQ(words, c.words);
        }
    }
}

class RunNamesFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir_ = fs::temp_directory_path() / ("kmv_run_names_" + name + "_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "real");
        std::ofstream(dir_ / "a") << "a";
        std::ofstream(dir_ / "b") << "a";   // the same bytes, another file
        fs::create_hard_link(dir_ / "a", dir_ / "a_hard");
        fs::create_symlink("a", dir_ / "a_link");
        fs::create_symlink("real", dir_ / "real_link");
        fs::create_symlink("gone", dir_ / "dangling");
        fs::create_symlink("dangling", dir_ / "dangling_chain");
        fs::create_symlink("a/x", dir_ / "through_a_file");   // a file where a folder should be
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::wstring p(const std::string& name) const { return w((dir_ / name).string()); }
    // The name as written, '/' and ".." kept.
    std::wstring raw(const std::string& name) const { return w(dir_.string() + "/" + name); }

    fs::path dir_;
};

TEST_F(RunNamesFiles, SameFile)
{
    const struct {
        const char* what;
        std::wstring a, b;
        bool same;
    } cases[] = {
        {"a file and itself", p("a"), p("a"), true},
        {"a file and a link to it", p("a"), p("a_link"), true},
        {"a file and its hard link", p("a_hard"), p("a"), true},
        {"another spelling", raw("real/../a"), p("a"), true},
        {"two files of the same bytes", p("a"), p("b"), false},
        // Where nothing stands yet, names are one when they resolve alike.
        {"one name where nothing stands", p("new"), p("new"), true},
        {"two spellings where nothing stands", raw("real/../new"), raw("./new"), true},
        {"through a folder link where nothing stands", raw("real_link/new"), raw("real/new"), true},
        {"two names where nothing stands", p("new"), p("other"), false},
        {"a name where nothing stands and a file", p("new"), p("a"), false},
        {"a file and a name where nothing stands", p("a"), p("new"), false},
        {"an empty name", L"", p("a"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::same_file(c.a, c.b), c.same);
        EXPECT_EQ(platform::same_file(c.b, c.a), c.same);
    }
}

TEST_F(RunNamesFiles, DanglingLink)
{
    const struct {
        const char* name;
        bool dangling;
        std::wstring target;
    } cases[] = {
        {"dangling", true, L"gone"},
        {"dangling_chain", true, L"dangling"},
        {"through_a_file", true, L"a/x"},
        {"a_link", false, L""},
        {"real_link", false, L""},
        {"a", false, L""},
        {"real", false, L""},
        {"nothing", false, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring target;
        EXPECT_EQ(platform::dangling_link(p(c.name), &target), c.dangling);
        if (c.dangling) {
            EXPECT_EQ(target, c.target);
        }
    }
}

// What is said of a name that leads nowhere: the link, and the name on its way
// that is missing; a loop of links in the system's words.
TEST_F(RunNamesFiles, BrokenLink)
{
    fs::create_symlink("loop_b", dir_ / "loop_a");
    fs::create_symlink("loop_a", dir_ / "loop_b");
    fs::create_symlink("self", dir_ / "self");
    fs::create_directories(dir_ / "sub");
    fs::create_symlink("../gone", dir_ / "sub" / "up");
    fs::create_symlink("sub/up", dir_ / "down");
    const struct {
        const char* name;
        bool broken;
        std::wstring why;
    } cases[] = {
        {"dangling", true, L"is a link to gone, which does not exist"},
        {"dangling_chain", true, L"is a link to dangling, which leads to gone, which does not exist"},
        // Each link read from its own folder.
        {"down", true, L"is a link to sub/up, which leads to ../gone, which does not exist"},
        {"through_a_file", true, L"is a link to a/x, which does not exist"},
        {"loop_a", true, L"cannot be read: Too many levels of symbolic links"},
        {"self", true, L"cannot be read: Too many levels of symbolic links"},
        {"a_link", false, L""},
        {"real_link", false, L""},
        {"a", false, L""},
        {"nothing", false, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring why;
        EXPECT_EQ(platform::broken_link(p(c.name), &why), c.broken);
        EXPECT_EQ(why, c.why);
    }
}

TEST_F(RunNamesFiles, FindProgram)
{
    std::ofstream(dir_ / "run.sh") << "#!/bin/sh\n";
    fs::permissions(dir_ / "run.sh", fs::perms::owner_all);
    std::ofstream(dir_ / "plain.sh") << "#!/bin/sh\n";
    fs::permissions(dir_ / "plain.sh", fs::perms::owner_read | fs::perms::owner_write);
    // Without any x bit, not even root may run a file.
    const struct {
        const char* what;
        std::wstring program;
        std::wstring found;   // "" none
        std::wstring why;     // how the reason starts
    } cases[] = {
        {"a program by its path", p("run.sh"), p("run.sh"), L""},
        {"a path to nothing", p("none.sh"), L"", L"it does not exist"},
        {"a folder", p("real"), L"", L"it is a folder"},
        {"a file that is not executable", p("plain.sh"), L"", L"it is not executable"},
        {"a dangling link", p("dangling"), L"", L"it does not exist"},
        {"a bare name not on PATH", L"kmv-no-such-program", L"", L"no program of that name on the PATH"},
        {"no name", L"", L"", L"it has no name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring why;
        EXPECT_EQ(platform::find_program(c.program, why), c.found);
        EXPECT_EQ(why.rfind(c.why, 0), 0u) << platform::to_utf8(why);
    }
    // A bare name is the first executable file of that name in a PATH folder.
    std::wstring why;
    const std::wstring sh = platform::find_program(L"sh", why);
    EXPECT_TRUE(why.empty());
    ASSERT_GE(sh.size(), 3u);
    EXPECT_EQ(sh.substr(sh.size() - 3), L"/sh");
    EXPECT_TRUE(fs::is_regular_file(platform::to_utf8(sh)));
}

} // namespace
