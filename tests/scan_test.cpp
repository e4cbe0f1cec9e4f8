// Scanning NCI data lines as the C runtime's formatted scan does.
#include "engine/kmv_scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cwchar>

namespace {

// Each line against swscanf with the same format: the same count and values.
TEST(NciScanTest, MatchesTheRuntimeScan)
{
    const wchar_t* lines[] = {
        L"0 1.5 -2.25 3e2 -2 0", L"  1\t2.5 3", L"12.5 7", L"1 x 2", L"", L"   ", L"+4 -.5 6.",
        L"1 2 3 4 5 6 7 8 9 10 11 12", L"-0 1e-320 1e300", L".e1 2", L"-", L"7-8",
    };
    for (const wchar_t* text : lines) {
        const std::wstring line = text;
        int a = -1, b = -1;
        double x = -1, y = -1, z = -1;
        const int expected = std::swscanf(text, L"%d %lf %lf %lf %d", &a, &x, &y, &z, &b);
        int32_t a2 = -1, b2 = -1;
        double x2 = -1, y2 = -1, z2 = -1;
        NciScan s(line);
        s.i(a2).d(x2).d(y2).d(z2).i(b2);
        SCOPED_TRACE(std::string(line.begin(), line.end()));
        EXPECT_EQ(s.count(), expected < 0 ? 0 : expected);
        EXPECT_EQ(a2, a);
        EXPECT_EQ(b2, b);
        EXPECT_EQ(x2, x);
        EXPECT_EQ(y2, y);
        EXPECT_EQ(z2, z);
    }
}

// A number too large for a double is no number: the scan stops there as at a
// malformed item, the field keeps its value, and the refusal is counted. Tiny
// numbers still read as the runtime reads them (0 or a subnormal).
TEST(NciScanTest, OverflowingNumbersAreRefused)
{
    const struct {
        const wchar_t* line;
        int count;
    } cases[] = {
        {L"1 1e400 3", 1},
        {L"1 -1e400 3", 1},
        {L"1 2 1e309", 2},
        {L"1e-400 2 3", 3},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.line, k.line + std::wcslen(k.line)));
        const std::wstring line = k.line;
        double v[3] = {-7, -7, -7};
        const uint64_t before = nci_scan_overflows;
        NciScan s(line);
        s.ds(v, 3);
        EXPECT_EQ(s.count(), k.count);
        EXPECT_EQ(nci_scan_overflows - before, k.count < 3 ? 1u : 0u);
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(std::isfinite(v[i]));
        if (k.count < 3) {
            EXPECT_EQ(v[k.count], -7);
        }
    }
    // A 310-digit coordinate is as large.
    const std::wstring digits = L"5 " + std::wstring(310, L'9');
    double a = 0, b = -7;
    const uint64_t before = nci_scan_overflows;
    EXPECT_EQ(NciScan(digits).d(a).d(b).count(), 1);
    EXPECT_EQ(b, -7);
    EXPECT_EQ(nci_scan_overflows - before, 1u);
}

// Code lines: a whole number with blanks around it, nothing else.
TEST(NciScanTest, RecordCodes)
{
    const struct {
        const wchar_t* text;
        bool ok;
        int code;
    } cases[] = {
        {L"1003", true, 1003},   {L"  -5 ", true, -5},   {L"+7", true, 7},       {L"0", true, 0},
        {L"nan", false, 0},      {L"12.5", false, 0},    {L"", false, 0},        {L"  ", false, 0},
        {L"1x", false, 0},       {L"1 2", false, 0},     {L"-", false, 0},       {L"99999999999", false, 0},
        {L"2147483647", true, 2147483647},               {L"-2147483648", true, -2147483647 - 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.text, k.text + std::wcslen(k.text)));
        int code = 4242;
        EXPECT_EQ(read_record_code(k.text, code), k.ok);
        EXPECT_EQ(code, k.ok ? k.code : 4242);
    }
}

TEST(NciScanTest, FieldWidthsClampAndTextRuns)
{
    int16_t h = 0;
    uint16_t hu = 0;
    int32_t i = 0;
    uint32_t u = 0;
    std::wstring s;
    const std::wstring line = L"40000 -1 99999999999 4294967295 name rest";
    NciScan scan(line);
    scan.h(h).hu(hu).i(i).u(u).s(s);
    EXPECT_EQ(scan.count(), 5);
    EXPECT_EQ(h, 32767);
    EXPECT_EQ(hu, 65535);
    EXPECT_EQ(i, 2147483647);
    EXPECT_EQ(u, 4294967295u);
    EXPECT_EQ(s, L"name");
    EXPECT_EQ(scan.pos(), 36u);
}

// A number too long for the stack copy still reads by the runtime's rules.
TEST(NciScanTest, VeryLongNumber)
{
    const std::wstring digits(200, L'1');
    const std::wstring line = L"0." + digits;
    double v = 0;
    EXPECT_EQ(NciScan(line).d(v).count(), 1);
    EXPECT_NEAR(v, 0.1111111111, 1e-10);
}

} // namespace
