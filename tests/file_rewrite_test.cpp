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

// A rewrite keeps the whole mode, the set-id and sticky bits with it. The file
// belongs to the process's own group, so the kernel has no cause to clear the
// set-group-id bit whoever runs the test; as root the file is also given to
// another owner, whose mode must survive the change of owner.
TEST_F(FileRewriteTest, KeepsSetIdAndStickyBits)
{
    struct Case {
        mode_t mode;
        bool foreign;   // owned by another user and group (root only)
    } cases[] = {{02750, false}, {01640, false}, {04750, false}, {06755, false}, {02750, true}, {06755, true}};
    for (const Case& c : cases) {
        if (c.foreign && ::geteuid() != 0)
            continue;
        SCOPED_TRACE(testing::Message() << std::oct << c.mode << (c.foreign ? " foreign" : ""));
        put("mode.txt", "old\n");
        const std::string name = (dir_ / "mode.txt").string();
        const uid_t uid = c.foreign ? 4321 : ::geteuid();
        const gid_t gid = c.foreign ? 4321 : ::getegid();
        ASSERT_EQ(::chown(name.c_str(), uid, gid), 0);
        ASSERT_EQ(::chmod(name.c_str(), c.mode), 0);
        struct stat st {};
        ASSERT_EQ(::stat(name.c_str(), &st), 0);
        if ((st.st_mode & 07777) != c.mode)
            GTEST_SKIP() << "this file system does not keep mode " << std::oct << c.mode;
        {
            platform::FileRewrite r;
            ASSERT_TRUE(r.begin(path("mode.txt"))) << platform::to_utf8(r.error());
            EXPECT_TRUE(r.write("new\n"));
            EXPECT_TRUE(r.commit()) << platform::to_utf8(r.error());
        }
        ASSERT_EQ(::stat(name.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_uid, uid);
        EXPECT_EQ(st.st_gid, gid);
        EXPECT_EQ(get("mode.txt"), "new\n");
        EXPECT_EQ(entries(), 1u);
        fs::remove(dir_ / "mode.txt");
    }
}
