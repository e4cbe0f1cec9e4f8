// The fixed text table.
#include "engine/kmv_text.h"

#include <gtest/gtest.h>

namespace {
// Seeds the string with a marker before the lookup, so a caller can tell a row that was not found
// (marker still there) from a row whose text is empty, such as "drh" 2.
std::wstring text_of(const wchar_t* section, int number)
{
    std::wstring text = L"<unchanged>";
    get_text(section, text, number);
    return text;
}
} // namespace

// The comparison is exact: trailing blanks belong to the text, and %d and %s come back unfilled.
// In "drill cycle descriptions" a number without a name of its own, even 0 or -3, gives "custom
// drill" and that number.
TEST(TextTest, RowsAsShown)
{
    struct Case { const wchar_t* section; int number; const wchar_t* text; } cases[] = {
        {L"kmv", 4, L"Not Supported Axes ? %d ?"},
        {L"kmv", 15, L"Mach. error"},
        {L"kmv", 45, L"6.Axis Head Not Supported"},
        {L"kmv", 60, L"Setup (table/Head)"},
        {L"limits", 6, L"%s Op:%d"},
        {L"limits", 7, L"%s - %s Op:%d"},
        {L"drill", 1, L"Peck drilling!   Max %d pecks"},
        {L"matrix", 9, L"Could not find plane rotation angles"},
        {L"drill cycle descriptions", 1, L"drill"},
        {L"drill cycle descriptions", 8, L"misc #2"},
        {L"drill cycle descriptions", 31, L"5 axis"},
        {L"drill cycle descriptions", 0, L"custom drill 0"},
        {L"drill cycle descriptions", 9, L"custom drill 9"},
        {L"drill cycle descriptions", -3, L"custom drill -3"},
        {L"operation toolpath types", 0, L"Undefined"},
        {L"operation toolpath types", 68, L"Plunge Rouch"},
        {L"operation toolpath types", 204, L"Can.Face "},
        {L"operation toolpath types", 216, L"Bar"},
        {L"operation toolpath types", 306, L"Router Multi Drill"},
        {L"deftool", 0, L" "},
        {L"deftool", 3, L"Drill     "},
        {L"deftool", 7, L"Bore Bar  "},
        {L"deftool", 15, L"Rad Mill "},
        {L"deftool", 22, L"Brad Point"},
        {L"drh", 2, L""},
        {L"drh", 3, L" drill head tools read from"},
        {L"drh", 6, L"no DRH file"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_of(c.section, c.number), c.text) << c.number;
}

// Section names must match in full: other case, a trailing space or only the start of a name finds
// nothing. Numbers are also tried in gaps between existing rows, such as 108 between 68 and 204.
TEST(TextTest, MissingRowsLeaveTheTextAlone)
{
    struct Case { const wchar_t* section; int number; } cases[] = {
        {L"limits", 8}, {L"kmv", 0}, {L"kmv", 47}, {L"matrix", 8}, {L"drill", 2},
        {L"operation toolpath types", 58}, {L"operation toolpath types", 108},
        {L"operation toolpath types", 150}, {L"operation toolpath types", 223},
        {L"operation toolpath types", 300}, {L"operation toolpath types", 307},
        {L"deftool", 23}, {L"deftool", -1}, {L"drh", 0}, {L"drh", 7},
        {L"Limits", 6}, {L"KMV", 4}, {L"limits ", 6}, {L"", 1}, {L"drill cycle", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_of(c.section, c.number), L"<unchanged>") << c.number;
}

TEST(TextTest, ToolpathTypesHaveAllRows)
{
    int rows = 0;
    // Each comparison adds 0 or 1. The scan starts below zero and runs past the highest known
    // code, 306, so a stray row near either end changes the count too.
    for (int code = -5; code <= 400; ++code)
        rows += text_of(L"operation toolpath types", code) != L"<unchanged>";
    EXPECT_EQ(rows, 106);
    int tools = 0;
    for (int code = -5; code <= 40; ++code)
        tools += text_of(L"deftool", code) != L"<unchanged>";
    // Fits codes 0 to 22 without a gap, as -1 and 23 are checked above to be missing.
    EXPECT_EQ(tools, 23);
}
