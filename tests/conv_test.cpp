// Number parsing, code pages, path splitting and the mode/path word names.
#include "engine/kmv_conv.h"
#include "test_support.h"

#include <climits>
#include <cmath>
#include <regex>

// Runs literal inputs through the text conversions and compares the results with expected values
// written out in full. Most tests are a local table of cases and a loop over it; the checks are
// EXPECT macros, so one bad row does not hide the rows after it. The tests share no fixture and
// set no engine state, so they can run in any order. platform::to_utf8 turns wide text into narrow
// text for failure messages and the date pattern, and is itself checked by the round trip of the
// ill-formed UTF-8 cases.
TEST(ConvTest, ModeNames)
{
    struct Case { unsigned mode; const wchar_t* text; } cases[] = {
        {0, L"Mode ="},
        {0x80, L"Mode ="},                                   // unnamed bits print nothing
        {0x80000, L"Mode ="},
        {0x4001, L"Mode = MODE_REPOSOP MODE_NOCALCUL"},
        {0x200000 | 0x100000 | 0x8, L"Mode = MODE_REPOSG107G112 MODE_ANGLE_BIG MODE_NOTREPOS5TO4"},
        {0xFFFFFFFFu, L"Mode = MODE_REPOSOP MODE_REPOS MODE_REPOSIM MODE_REPOSG107G112 MODE_TOPREPOS "
                      L"MODE_NOTREPOS MODE_NOT5AXDRL MODE_NOMAP MODE_DOMAP MODE_ONLYBALL MODE_HALFCALC "
                      L"MODE_NOCALC MODE_HALFCALCUL MODE_NOCALCUL MODE_SPACE MODE_POLAR MODE_POLARDRILL "
                      L"MODE_MAP MODE_ANGLE_BIG MODE_NOTREPOS5TO4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mode_to_text(c.mode), c.text) << std::hex << c.mode;
}

TEST(ConvTest, PathNamesWithMasks)
{
    // A name can answer to more than one bit, so a single bit may print several names. PATH_ROTARY
    // appears for 0x10 and for 0x20, PATH_PCC for 0x20 and for 0x80; the 13 bits of 0x1FFF
    // therefore give 15 names, each printed once.
    struct Case { int path; const wchar_t* text; } cases[] = {
        {0, L"Path ="},
        {0x20, L"Path = PATH_POLAR PATH_PCC PATH_ROTARY"},
        {0x10, L"Path = PATH_AXISUB PATH_ROTARY"},
        {0x80, L"Path = PATH_CROSS PATH_PCC"},
        {0x1400, L"Path = PATH_AGGR PATH_LATHE"},
        {0x103, L"Path = PATH_PLANE PATH_DRILL PATH_SPLTON"},
        {0x1FFF, L"Path = PATH_PLANE PATH_DRILL PATH_5AXIS PATH_NURBS PATH_AXISUB PATH_POLAR PATH_CAXIS "
                 L"PATH_CROSS PATH_PCC PATH_ROTARY PATH_SPLTON PATH_FEED PATH_AGGR PATH_SEMI PATH_LATHE"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_to_text(c.path), c.text) << std::hex << c.path;
}

TEST(ConvTest, IntegerLikeTheRuntime)
{
    // Reading stops at the first character that cannot continue the number, so "3.9" gives 3. A
    // sign counts only when a digit follows directly: "- 7" gives 0.
    struct Case { const wchar_t* text; int value; } cases[] = {
        {L"12abc", 12}, {L"abc", 0}, {L"", 0}, {L"  \t-42", -42}, {L"+7", 7}, {L"- 7", 0},
        {L"3.9", 3}, {L"2147483647", INT_MAX}, {L"-2147483648", INT_MIN},
        {L"2147483648", INT_MAX}, {L"-2147483649", INT_MIN},             // clamped, never wrapped
        {L"99999999999999999999999999", INT_MAX}, {L"-99999999999999999999", INT_MIN},
        {L"0007", 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wstring_to_int(c.text), c.value) << platform::to_utf8(c.text);
}

TEST(ConvTest, DoubleLikeTheRuntime)
{
    // An exponent without digits is dropped and the mantissa kept, so "1e+" is 1. "0x10" is 0
    // because reading ends at the x, and a comma is no decimal point.
    struct Case { const wchar_t* text; double value; } cases[] = {
        {L"0.01", 0.01}, {L"   1.5mm", 1.5}, {L"-.5", -0.5}, {L"+2.", 2.0}, {L"abc", 0.0}, {L".", 0.0},
        {L"1e3", 1000.0}, {L"1e", 1.0}, {L"1e+", 1.0}, {L"2E-2x", 0.02}, {L"12abc", 12.0},
        {L"0x10", 0.0}, {L"1,5", 1.0}, {L"1e-400", 0.0}, {L"-", 0.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(wstring_to_double(c.text), c.value) << platform::to_utf8(c.text);
    EXPECT_TRUE(std::isinf(wstring_to_double(L"1e400")));
    EXPECT_LT(wstring_to_double(L"-1e400"), 0.0);
    // Out of range either way: the magnitude decides, not the exponent's sign.
    EXPECT_TRUE(std::isinf(wstring_to_double((L"1" + std::wstring(400, L'0') + L"e-5").c_str())));
    // The value is 1e-401 times 1e5, or 1e-396, still below the smallest double, so it must become
    // zero although the exponent is positive.
    EXPECT_EQ(wstring_to_double((L"0." + std::wstring(400, L'0') + L"1e+5").c_str()), 0.0);
}

TEST(ConvTest, SplitFileNameRebuildsThePath)
{
    // The folder keeps its trailing separator and the extension its dot. Only a dot after the last
    // separator starts an extension, and of several the last one counts: "a.b.kmv_mm" splits into
    // "a.b" and ".kmv_mm".
    struct Case { const wchar_t *path, *dir, *name, *ext; } cases[] = {
        {L"/posts/mill 5x/Generic.pst", L"/posts/mill 5x/", L"Generic", L".pst"},
        {L"C:\\mcam\\posts\\a.b.kmv_mm", L"C:\\mcam\\posts\\", L"a.b", L".kmv_mm"},
        {L"plain", L"", L"plain", L""},
        {L"/dir.with.dots/noext", L"/dir.with.dots/", L"noext", L""},
        {L"/folder/", L"/folder/", L"", L""},
        {L"", L"", L"", L""},
    };
    for (const auto& c : cases) {
        // Filled beforehand so that a part which should be empty fails if the function leaves it
        // unassigned.
        std::wstring dir = L"x", name = L"x", ext = L"x";
        split_file_name(c.path, dir, name, ext);
        EXPECT_EQ(dir, c.dir);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(ext, c.ext);
        EXPECT_EQ(dir + name + ext, c.path);
    }
    // No fixed buffer: a name far beyond 1024 characters survives whole.
    std::wstring longname(3000, L'n'), dir, name, ext;
    split_file_name(L"/d/" + longname + L".nci", dir, name, ext);
    EXPECT_EQ(name, longname);
}

TEST(ConvTest, CodePages)
{
    // 0x80 and 0x9F differ between the two single-byte code pages below, while 0xE9 is the same in
    // both.
    const std::string bytes = "A\x80\xE9\x9F";
    EXPECT_EQ(ansi_to_wide(bytes, 1252), std::wstring(L"A\u20AC\u00E9\u0178"));
    EXPECT_EQ(ansi_to_wide(bytes, 28591), std::wstring(L"A\u0080\u00E9\u009F"));
    EXPECT_EQ(ansi_to_wide("\xC3\xA9t\xC3\xA9", 65001), L"\u00E9t\u00E9");
    // The host's ANSI code page here is Windows-1252.
    EXPECT_EQ(get_code_page(bytes), std::wstring(L"A\u20AC\u00E9\u0178"));
    EXPECT_EQ(get_code_page("plain"), L"plain");
}

// Every ill-formed UTF-8 sequence becomes one U+FFFD, and the byte that broke it
// starts the next character.
TEST(ConvTest, IllFormedUtf8BecomesOneReplacementPerBadSequence)
{
    // A lead byte limits its second byte: E0 needs A0 or higher, so in E0 80 AF the 80 breaks the
    // sequence and each byte is replaced separately. E2 82 is a valid beginning and gives just one
    // replacement when cut short. The bytes are a C string, so a row cannot contain a zero byte.
    struct Case {
        const char* bytes;
        std::wstring text;
    } cases[] = {
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", L"a\u00E9\u20AC\U0001F600"},   // well formed
        {"\x80x", L"\uFFFDx"},                               // stray continuation byte
        {"\xBF\x80", L"\uFFFD\uFFFD"},
        {"\xC0\xAF", L"\uFFFD\uFFFD"},                      // overlong '/'
        {"\xC1\xBF", L"\uFFFD\uFFFD"},
        {"\xE0\x80\xAF", L"\uFFFD\uFFFD\uFFFD"},           // overlong three-byte form
        {"\xF0\x80\x80\xAF", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},           // surrogate U+D800
        {"\xED\x9F\xBF", L"\uD7FF"},                       // last before the surrogates
        {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"}, // past U+10FFFF
        {"\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
        {"\xF5\x80", L"\uFFFD\uFFFD"},
        {"\xE2\x82x", L"\uFFFDx"},                           // cut short, then ASCII
        {"\xE2\x82\xC3\xA9", L"\uFFFD\u00E9"},             // cut short, then a character
        {"\xF0\x9F\x98", L"\uFFFD"},                        // cut off by the end
        {"\xFF", L"\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(platform::from_utf8(c.bytes), c.text);
        // Code page 65001 must follow the same replacement rules as from_utf8.
        EXPECT_EQ(ansi_to_wide(c.bytes, 65001), c.text);
    }
    // What comes back out is well formed and reads the same again.
    for (const Case& c : cases)
        EXPECT_EQ(platform::from_utf8(platform::to_utf8(platform::from_utf8(c.bytes))), c.text);
}

TEST(ConvTest, DateStampForm)
{
    const std::string stamp = platform::to_utf8(date_stamp());
    // The value depends on the clock, so only its shape is checked: regex_match must cover all 19
    // characters, but a month of 99 would also match.
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2})"))) << stamp;
}
