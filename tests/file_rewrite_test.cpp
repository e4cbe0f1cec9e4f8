// The rewrite of a file through a unique sibling temporary file: what it
// refuses, what a new file gets, and that a failed or dropped rewrite leaves
// the original and no temporary file. Checked with stat calls of the test's own.
#include "platform/platform.h"
#include "platform/rewrite.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class FileRewriteTest : public ::testing::Test {
protected:
    fs::path dir_;
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("kmv_file_rewrite_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::wstring path(const std::string& name) const { return platform::from_utf8((dir_ / name).string()); }
    void put(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
    std::string get(const std::string& name) const
    {
        std::ifstream in(dir_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {})); }
};

} // namespace

TEST_F(FileRewriteTest, RefusedTargets)
{
    fs::create_symlink("nowhere", dir_ / "dangling");
    fs::create_directory(dir_ / "folder");
    struct Case {
        const char* name;
        platform::FileRewrite::Failure failure;
        const char* says;
    } cases[] = {
        {"dangling", platform::FileRewrite::Failure::target, "is a link to nothing"},
        {"folder", platform::FileRewrite::Failure::target, "is no file"},
        {"no_such_folder/file", platform::FileRewrite::Failure::temp, "no temporary file can be made"},
    };
    for (const Case& c : cases) {
        platform::FileRewrite r;
        EXPECT_FALSE(r.begin(path(c.name))) << c.name;
        EXPECT_EQ(r.failure(), c.failure) << c.name;
        EXPECT_NE(platform::to_utf8(r.error()).find(c.says), std::string::npos) << platform::to_utf8(r.error());
    }
    EXPECT_EQ(entries(), 2u);   // nothing made
    EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

TEST_F(FileRewriteTest, NewFileFailureAndDrop)
{
    // A new file gets what the umask leaves of 0666.
    const mode_t mask = ::umask(027);
    {
        platform::FileRewrite r;
        ASSERT_TRUE(r.begin(path("new.txt")));
        EXPECT_TRUE(r.write("new\n"));
        EXPECT_TRUE(r.commit());
    }
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::lstat((dir_ / "new.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(get("new.txt"), "new\n");

    // A write marked failed, or a rewrite dropped without a commit, changes nothing.
    put("old.txt", "old\n");
    {
        platform::FileRewrite r;
        ASSERT_TRUE(r.begin(path("old.txt")));
        r.write("half");
        r.fail(L"stopped");
        EXPECT_FALSE(r.commit());
        EXPECT_EQ(r.error(), L"stopped");
    }
    {
        platform::FileRewrite r;
        ASSERT_TRUE(r.begin(path("old.txt")));
        EXPECT_TRUE(fs::exists(platform::to_utf8(r.temp_path())));
        r.write("dropped");
    }
    EXPECT_EQ(get("old.txt"), "old\n");
    EXPECT_EQ(entries(), 2u);
}
