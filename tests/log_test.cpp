// The run log and the Windows-style formats.
#include "test_support.h"

#include <fcntl.h>
#include <sys/stat.h>

using LogTest = EngineTest;

TEST_F(LogTest, WindowsFormatsAreAccepted)
{
    EXPECT_EQ(format_wstring(L"%s=%d", std::wstring(L"x"), 5), L"x=5");
    EXPECT_EQ(format_wstring(L"%I64d|%5.2f|%%", static_cast<long long>(1) << 40, 3.14159), L"1099511627776| 3.14|%");
    EXPECT_EQ(format_wstring(L"%.16g", 0.1), L"0.1");
    EXPECT_EQ(format_wstring(L"%.17g", 0.1), L"0.10000000000000001");
    EXPECT_EQ(format_wstring(L"%02d:%02d", 3, 7), L"03:07");
    EXPECT_EQ(format_wstring(L"%s", L"wide"), L"wide");
    // No buffer to outgrow: a long argument comes out whole.
    const std::wstring long_text(100000, L'x');
    EXPECT_EQ(format_wstring(L"<%s>", long_text), L"<" + long_text + L">");
    // A format that does not fit its arguments never throws into the caller.
    EXPECT_NE(format_wstring(L"%d %d", 1).find(L"%d %d"), std::wstring::npos);
}

TEST_F(LogTest, MessagesAppendToOneFileUnchanged)
{
    log_write("kmv_main", "program", L"100% done %d");
    log_write("kmv_main", "program", L"second", false);
    log_write("kmv_main", "program", L" line");
    EXPECT_EQ(log_text(), "100% done %d\r\nsecond line\r\n");
    const std::wstring first = log_path();
    EXPECT_EQ(first.find(path("KMV")), 0u);
    EXPECT_EQ(first.substr(first.size() - 4), L".log");
    log_write("kmv_main", "program", L"third");
    EXPECT_EQ(log_path(), first);   // the name is fixed for the module's life
}

// No handle stays open between messages: each line is in the file as soon as it
// is logged, and a log removed meanwhile starts again with the next message.
TEST_F(LogTest, EveryMessageReachesTheFileAndNoHandleIsKept)
{
    log_write("kmv_simul", "make_11", L"first");
    EXPECT_EQ(log_text(), "first\r\n");
    ASSERT_TRUE(platform::remove_file(log_path()));
    log_write("kmv_simul", "make_11", L"second");
    log_write("kmv_simul", "make_11", L"third");
    EXPECT_EQ(log_text(), "second\r\nthird\r\n");
}

TEST_F(LogTest, LineEndsInsideAMessageAreCrLf)
{
    log_write("kmv_sets", "log_setup", L"a\nb\r\nc\n", false);
    log_write("kmv_sets", "log_setup", L"\u00e9");
    EXPECT_EQ(log_text(), "a\r\nb\r\nc\r\n\xC3\xA9\r\n");
}

// A name or file content with controls in it moves no cursor and rings no bell
// where the log is shown raw: each control but the tab and the line ends comes
// out as \xNN (a lone CR too), and text already escaped stays as it is.
TEST_F(LogTest, ControlsInAMessageAreEscaped)
{
    log_write("kmv_main", "program", L"a\x1B[2Jb\a\tc\rd\u009Be\u007Ff \\x1B\r\n\u00e9");
    EXPECT_EQ(log_text(), "a\\x1B[2Jb\\x07\tc\\x0Dd\\x9Be\\x7Ff \\x1B\r\n\xC3\xA9\r\n");
}

TEST_F(LogTest, LogFolderIsMadeAndNamedByDate)
{
    log_write("kmv_main", "program", L"x");
    ASSERT_FALSE(log_path().empty());
    EXPECT_TRUE(platform::folder_exists(path("KMV")));
    const std::string name = platform::to_utf8(log_path().substr(path("KMV").size() + 1));
    EXPECT_EQ(name.size(), std::string("2026-01-01_00-00-00.log").size()) << name;
}

TEST_F(LogTest, DefaultHostBoxesReachTheLog)
{
    host::install(nullptr);
    EXPECT_EQ(host::current().message_box(L"body", L"Title", host::MB_YESNO), host::IDYES);
    host::install(&host_);
    EXPECT_NE(log_text().find("[Title] body"), std::string::npos);
}

// What is planted at the log's name is refused, never written through: the
// message is lost, as for any log that cannot be opened.
TEST_F(LogTest, PlantedLinkOrPipeAtTheLogNameIsNotWritten)
{
    log_write("kmv_main", "program", L"first");
    const std::string log = platform::to_utf8(log_path());
    write_file("outside", "keep");
    std::filesystem::remove(log);
    std::filesystem::create_symlink(dir_ / "outside", log);
    log_write("kmv_main", "program", L"second");
    EXPECT_EQ(read_file("outside"), "keep");
    EXPECT_TRUE(std::filesystem::is_symlink(log));

    // A pipe: held open for reading here, so a writer would not wait for ever.
    std::filesystem::remove(log);
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    log_write("kmv_main", "program", L"third");
    char buf[64];
    EXPECT_LE(::read(reader, buf, sizeof buf), 0);
    ::close(reader);
}

// The temporary folder may be shared: a "KMV" planted there (a link to a folder
// elsewhere, a file, another user's folder) never receives the log; the log
// goes on once the run's own folder can be made.
TEST_F(LogTest, PlantedLogFolderIsRefused)
{
    namespace fs = std::filesystem;
    fs::create_directories(dir_ / "tmp");
    fs::create_directories(dir_ / "elsewhere");
    platform::set_temp_folder(path("tmp"));
    const fs::path kmv = dir_ / "tmp" / "KMV";
    struct Case {
        const char* what;
        void (*plant)(const fs::path& kmv, const fs::path& dir);
    };
    const Case cases[] = {
        {"link to a folder", [](const fs::path& k, const fs::path& d) { fs::create_directory_symlink(d / "elsewhere", k); }},
        {"link to nothing", [](const fs::path& k, const fs::path& d) { fs::create_directory_symlink(d / "nowhere", k); }},
        {"plain file", [](const fs::path& k, const fs::path&) { std::ofstream(k) << "keep"; }},
        {"another user's folder", [](const fs::path& k, const fs::path&) {
             fs::create_directory(k);
             fs::permissions(k, fs::perms::all);
             if (::chown(k.c_str(), ::geteuid() == 0 ? 65534 : ::geteuid(), static_cast<gid_t>(-1)) != 0)
                 ADD_FAILURE() << "chown";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "another user's folder" && ::geteuid() != 0)
            continue;   // only root can give a folder away
        log_reset();
        c.plant(kmv, dir_);
        log_write("kmv_main", "program", L"secret");
        EXPECT_TRUE(log_path().empty());
        EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
        EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
        if (fs::is_regular_file(fs::symlink_status(kmv))) {
            EXPECT_EQ(read_path(kmv), "keep");
        } else if (fs::is_directory(fs::symlink_status(kmv))) {
            EXPECT_TRUE(fs::is_empty(kmv));
        }
        fs::remove(kmv);
    }

    // With nothing planted the folder is made for this user alone.
    log_write("kmv_main", "program", L"mine");
    ASSERT_FALSE(log_path().empty());
    struct stat st {};
    ASSERT_EQ(::lstat(kmv.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(read_path(fs::path(platform::to_utf8(log_path()))), "mine\r\n");
    EXPECT_EQ(fs::path(platform::to_utf8(log_path())).parent_path(), kmv);
}
