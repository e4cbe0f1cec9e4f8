// create_new_file on names where something other than a file or a link stands:
// a pipe, a socket or a folder is refused and left as it was.
#include "platform/create_file.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace fs = std::filesystem;

// Exercises file creation, the file lock and the creation forecast of the platform layer against
// real entries in the temp folder. Each test clears and builds a folder of its own, puts entries
// there, calls the platform function and compares the result with what then stands at the name.
// Two tests walk a table whose rows carry a function that plants the entry, so one loop body
// checks them all. The lock test instead depends on a fixed order of calls across two threads.
TEST(CreateFileTest, NewFileRefusesPipeSocketAndFolder)
{
    const fs::path dir = fs::temp_directory_path() / ("kmv_create_file_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    int sock = -1;
    const struct Case {
        const char* what;
        std::function<void(const std::string&)> plant;
        fs::file_type type;
    } cases[] = {
        {"pipe", [](const std::string& n) { ASSERT_EQ(::mkfifo(n.c_str(), 0600), 0); }, fs::file_type::fifo},
        {"socket",
         [&](const std::string& n) {
             sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
             ASSERT_GE(sock, 0);
             sockaddr_un a {};
             a.sun_family = AF_UNIX;
             // Strictly less, because the copy below takes n.size() + 1 bytes to bring the closing
             // NUL along.
             ASSERT_LT(n.size(), sizeof a.sun_path);
             std::memcpy(a.sun_path, n.c_str(), n.size() + 1);
             ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
         },
         fs::file_type::socket},
        {"folder", [](const std::string& n) { fs::create_directory(n); }, fs::file_type::directory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = (dir / c.what).string();
        c.plant(name);
        // A failed ASSERT inside plant leaves only the lambda, so this check is what stops the
        // test when the entry was not made.
        ASSERT_EQ(fs::symlink_status(name).type(), c.type);
        std::FILE* f = platform::create_new_file(platform::from_utf8(name));
        EXPECT_EQ(f, nullptr);
        if (f)
            std::fclose(f);
        EXPECT_EQ(fs::symlink_status(name).type(), c.type);
    }
    // Still -1 if the socket was never opened. Closing it leaves its name in the folder, which
    // remove_all then clears.
    if (sock >= 0)
        ::close(sock);
    fs::remove_all(dir);
}

// A run removes the KMV_OUT.NCI its lock created when it wrote nothing: the run
// that waited for it then holds the lock of the file at the name, so a third
// run waits too instead of writing beside it.
TEST(CreateFileTest, LockPassesToTheFileAtTheName)
{
    const fs::path dir = fs::temp_directory_path() / ("kmv_lock_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::wstring path = platform::from_utf8((dir / "KMV_OUT.NCI").string());

    platform::FileLock first, second, third;
    ASSERT_EQ(first.try_lock(path), 1);
    EXPECT_TRUE(first.created());
    ASSERT_EQ(second.try_lock(path), 0);
    EXPECT_FALSE(second.created());
    bool got = false;
    // got is written on the waiter's thread and read only after join, so it needs no lock.
    std::thread waiter([&] { got = second.wait(); });
    // The name goes while first still holds the lock, so second can only get it once the file it
    // waited for is no longer at the name.
    fs::remove(dir / "KMV_OUT.NCI");
    first.release();
    waiter.join();
    EXPECT_TRUE(got);
    EXPECT_TRUE(second.created());
    EXPECT_TRUE(fs::is_regular_file(dir / "KMV_OUT.NCI"));
    EXPECT_EQ(third.try_lock(path), 0);
    second.release();
    EXPECT_EQ(third.try_lock(path), 1);
    // The file second made is still there after its release, so third locks it without creating
    // it.
    EXPECT_FALSE(third.created());
    third.release();
    fs::remove_all(dir);
}

// can_make_file judges without touching the name, and its judgment is what
// making the file then does.
TEST(CreateFileTest, CanMakeFileForetellsTheMakingAndTouchesNothing)
{
    const fs::path dir = fs::temp_directory_path() / ("kmv_can_make_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "ro");
    std::ofstream(dir / "target") << "kept";
    const struct Case {
        const char* what;
        std::function<void(const fs::path&)> plant;
        bool in_folder_ro;   // the name lies in a folder that cannot be written
    } cases[] = {
        {"nothing", [](const fs::path&) {}, false},
        {"a plain file", [](const fs::path& n) { std::ofstream(n) << "x"; }, false},
        {"a link to a file", [&](const fs::path& n) { fs::create_symlink(dir / "target", n); }, false},
        {"a link to nothing", [&](const fs::path& n) { fs::create_symlink(dir / "gone", n); }, false},
        {"a folder", [](const fs::path& n) { fs::create_directory(n); }, false},
        {"a pipe", [](const fs::path& n) { ASSERT_EQ(::mkfifo(n.c_str(), 0600), 0); }, false},
        {"nothing, in a folder that cannot be written", [](const fs::path&) {}, true},
        {"a link, in a folder that cannot be written", [&](const fs::path& n) { fs::create_symlink(dir / "target", n); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.in_folder_ro && ::geteuid() == 0)
            continue;   // root writes every folder
        const fs::path n = (c.in_folder_ro ? dir / "ro" : dir) / "KMV_OUT.NCI";
        // An earlier row may have left ro unwritable, and both the removal and the planting below
        // need write permission on the folder.
        fs::permissions(dir / "ro", fs::perms::owner_all);
        fs::remove_all(n);
        c.plant(n);
        if (c.in_folder_ro)
            fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
        // symlink_status looks at the link itself, so a link to nothing counts as a link and not
        // as a missing file.
        const fs::file_type before = fs::symlink_status(n).type();
        const bool judged = platform::can_make_file(n.wstring(), false);
        EXPECT_EQ(fs::symlink_status(n).type(), before);
        std::FILE* f = platform::create_new_file(n.wstring());
        // The table holds no expected answer: forecast and outcome only have to agree, whichever
        // way they fall.
        EXPECT_EQ(judged, f != nullptr);
        if (f)
            std::fclose(f);
        // Starts empty in each round, so a target emptied through the link reads as "" and fails.
        std::string kept;
        std::ifstream(dir / "target") >> kept;
        EXPECT_EQ(kept, "kept");
    }
    // The last row leaves ro unwritable with a link inside, which remove_all could not delete
    // otherwise.
    fs::permissions(dir / "ro", fs::perms::owner_all);
    fs::remove_all(dir);
}
