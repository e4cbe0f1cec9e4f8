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
        L"1 2 3 4 5 6 7 8 9 10 11 12", L"-0 1e-320 1e400", L".e1 2", L"-", L"7-8",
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
