// The run log and the Windows-style formats.
#include "test_support.h"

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
