// The NCI byte writer and the record writers: exact bytes, printf-equal numbers,
// rounding and snapping, write errors.
#include "engine/kmv_matrix.h"
#include "engine/kmv_nci.h"
#include "engine/kmv_run.h"
#include "test_support.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

namespace {

// Tests set the engine's shared state, pass written() a body that calls the writers on an NciOut,
// and compare the bytes it returns with a literal or with text built by snprintf. The writers read
// much of their input from g and current_setup, so a test fills these before the call. Several
// also round or turn their arguments in place and update counts, previous angles or totals in g,
// which is why tests look at both after the write. The tests of opening and closing hold an NciOut
// themselves. The fixture's g.round of 10000 keeps four decimals of a coordinate: 1.23456 becomes
// 1.2346.
class NciWriterTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        g.round = 10000;
    }
};

std::string printf_g(double v, int precision)
{
    // The longest result at 16 digits has a sign, a point and a three-digit exponent, about 23
    // characters, so 64 leaves room.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", precision, v);
    return buf;
}

} // namespace

TEST_F(NciWriterTest, NumbersMatchPrintfForRandomDoubles)
{
    // The fixed seed gives the same values on each run with a given standard library, so a failure
    // can be repeated.
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-12, 12);
    std::uniform_int_distribution<uint64_t> bits;
    // Values where %g changes form or carries into a new digit. With 9 digits 999999999.5 carries
    // to 1e+09, while 99999999.95 becomes 100000000 and stays without an exponent. 1e-4 prints as
    // 0.0001 but 1e-5 as 1e-05. 9.9999999949999996e-5 is 9.99999999e-05 with 9 digits, yet with 8
    // it rounds up to 0.0001, so the form must be chosen after rounding.
    std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 0.5, 1e-7, 1e-5, 1e-4, 123456789.0, 1234567890.0,
                                  0.1, 90.1, 1e38, -1e38, 1e300, 5e-324, 999999999.5, 99999999.95,
                                  0.30000000000000004, 9.9999999949999996e-5, 2.5e-308,
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(),
                                  -std::numeric_limits<double>::quiet_NaN()};
    for (int i = 0; i < 3000; ++i)
        values.push_back(unit(rng) * std::pow(10.0, exponent(rng)));
    // Random bit patterns reach exponents far outside the 1e-12 to 1e12 scaling above, subnormals
    // included. Patterns that are infinite or NaN are dropped, as the fixed list already holds
    // those.
    for (int i = 0; i < 1000; ++i) {
        uint64_t b = bits(rng);
        double d;
        std::memcpy(&d, &b, sizeof d);
        if (std::isfinite(d))
            values.push_back(d);
    }
    const int precisions[] = {6, 8, 9, 16};
    std::string got = written([&](NciOut& out) {
        for (double v : values)
            for (int p : precisions) {
                out.put_g(v, p);
                out.line_end();
            }
    });
    std::string want;
    for (double v : values)
        for (int p : precisions)
            want += printf_g(v, p) + "\r\n";
    // Equal sizes must be established first: the search for the first difference below has no
    // bound of its own and relies on the strings having the same length and differing somewhere.
    ASSERT_EQ(got.size(), want.size());
    // Compared as a bool so that a mismatch does not print both strings, which hold about 16000
    // lines; the block below shows 60 characters around the first difference instead.
    EXPECT_TRUE(got == want);
    if (got != want) {
        size_t i = 0;
        while (got[i] == want[i])
            ++i;
        ADD_FAILURE() << "first difference near: " << want.substr(i > 20 ? i - 20 : 0, 60);
    }
}

TEST_F(NciWriterTest, IntegerFormatsMatchPrintf)
{
    // The lowest int is written as a subtraction because 2147483648 does not fit an int before the
    // minus is applied. For %02d the sign counts towards the width, so 9 gives 09 but -1 stays -1.
    const int ints[] = {0, 1, 9, 10, 99, 100, -1, -9, -10, 2147483647, -2147483647 - 1};
    std::string got = written([&](NciOut& out) {
        for (int v : ints) {
            out.put_02d(v);
            out.blank();
            out.put_int(v);
            out.blank();
            // Hex takes the unsigned bit pattern, so -1 is written as ffffffff.
            out.put_hex(static_cast<uint32_t>(v));
            out.line_end();
        }
    });
    std::string want;
    for (int v : ints) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%02d %d %x\r\n", v, v, static_cast<unsigned>(v));
        want += buf;
    }
    EXPECT_EQ(got, want);
}

TEST_F(NciWriterTest, MoveRecordsRoundInPlaceAndCount)
{
    Vec3 p{1.23456, -0.00001, 2.5};
    Vec3 r{-0.00004, 3, 4};
    Vec3 end{1, 2, 3}, centre{0.5, 0.25, 9};
    std::string got = written([&](NciOut& out) {
        // The value after the point keeps 8 significant digits, 123.456789012 giving 123.45679,
        // whatever g.round is. The retract takes only a point and ends its line with a fixed -2 0.
        // The arc line holds x and y of the end, x and y of the centre, then z of the end; the
        // centre's own z, 9 here, is not written.
        write_nci_line(out, 1, 41, p, 123.456789012, 7);
        write_nci_rapid_retract(out, r);
        write_nci_arc(out, 3, 0, 42, end, centre, 50, 1, 2);
    });
    EXPECT_EQ(got, "1\r\n41 1.2346 0 2.5 123.45679 7\r\n"
                   "0\r\n0 0 3 4 -2 0\r\n"
                   "3\r\n0 42 1 2 0.5 0.25 3 50 1 2\r\n");
    // -0.00001 rounds to -0 and is stored and printed as +0.
    EXPECT_EQ(p.x, 1.2346);
    // -0.0 compares equal to 0, so only the sign bit shows that the minus is gone.
    EXPECT_FALSE(std::signbit(p.y));
    EXPECT_FALSE(std::signbit(r.x));
    EXPECT_EQ(g.nci_move_count, 3);
}

TEST_F(NciWriterTest, FiveAxisRecord)
{
    struct Case {
        const char* name;
        uint32_t mode;
        int options;
        Vec3 vector;
        const char* want;
    };
    // The angles are snapped, not rounded by g.round: 0.00009 becomes 0, where rounding to four
    // decimals would give 0.0001, and 90.1 keeps 16 digits and prints as 90.09999999999999. In the
    // vector 1e-7 survives while 9.9e-8 is set to 0. The second number after the angles is padded
    // to two digits, 1 giving 01.
    const Case cases[] = {
        {"machine point", 0, 0, {1e-7, 9.9e-8, -1}, "11\r\n1 2 3 0 90.09999999999999 5 100 01 3 1e-07 0 -1\r\n"},
        {"alternative point under NOCALC", MODE_NOCALC, 0, {0, 0, 1},
         "11\r\n7 8 9 0 90.09999999999999 5 100 01 3 0 0 1\r\n"},
        {"option bit 1 keeps the machine point", MODE_NOCALC, 1, {0, 0, 1},
         "11\r\n1 2 3 0 90.09999999999999 5 100 01 3 0 0 1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        current_setup.mode = c.mode;
        // Made anew for each case, since the writer changes the points, angles and vector it is
        // given.
        Vec3 p{1, 2, 3}, alt{7, 8, 9}, angles{0.00009, 90.1, 5}, v = c.vector;
        std::string got = written([&](NciOut& out) {
            write_nci_11(out, p, alt, angles, 100, 1, 3, v, c.options, identity_matrix);
        });
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(angles.x, 0);
    }
}

TEST_F(NciWriterTest, FiveAxisRecordTurnsByMatrixAndKeepsAngles)
{
    // The entries are stored row by row, and those not set here have to start at zero. For (1, 0,
    // 0) the result is m[0], m[3], m[6], which is 0 1 0 in the record.
    Mat3 m;   // 90 degrees about z: x -> y
    m[1] = -1;
    m[3] = 1;
    m[8] = 1;
    Vec3 p{1, 0, 0}, alt{5, 5, 5}, angles{10, 20, 30}, v{1, 0, 0};
    current_setup.present[2] = 0;
    // A marker value: it must survive the first write, made with the third axis absent, although
    // angles.z is 30.
    g.prev_angle.third = 77;
    std::string got = written([&](NciOut& out) { write_nci_11(out, p, alt, angles, -2, 0, 0, v, 2, m); });
    EXPECT_EQ(got, "11\r\n0 1 0 10 20 30 -2 00 0 0 1 0\r\n");
    EXPECT_EQ(p.y, 1);   // the caller's point is turned
    EXPECT_EQ(v.y, 1);
    EXPECT_EQ(g.prev_angle.tilt, 10);
    EXPECT_EQ(g.prev_angle.rotate, 20);
    EXPECT_EQ(g.prev_angle.third, 77);   // no third axis
    current_setup.present[2] = 1;
    // Run only for its effect on g.prev_angle; the text is dropped, and p and v are turned a
    // second time.
    written([&](NciOut& out) { write_nci_11(out, p, alt, angles, -2, 0, 0, v, 0, m); });
    EXPECT_EQ(g.prev_angle.third, 30);
}

TEST_F(NciWriterTest, DrillRecords)
{
    NciBlock b;
    b.drl_cycle = 2;
    // Each parameter gets a different value, so a wrong order shows in the text. Record 81 writes
    // all ten in order, while record 100 picks indexes 6, 7, 0 and 1 before the top point and
    // index 8 after the flags, followed by the nine frame entries.
    for (int i = 0; i < 10; ++i)
        b.drl_param[i] = i + 0.5;
    b.drl_flags[0] = 3;
    b.drl_flags[1] = -4;
    b.drl_last = 0.125;
    Vec3 hole{1, 2, 3.00004}, top{1, 2, 13};
    Mat3 frame = identity_matrix;
    frame[1] = 1e-6;
    std::string got = written([&](NciOut& out) {
        write_nci_81(out, b, hole, top);
        write_nci_100(out, b, hole, top, frame);
    });
    EXPECT_EQ(got, "81\r\n2 1 2 3 0.5 1.5 2.5 3.5 4.5 5.5 6.5 7.5 8.5 9.5 1 2 13 3 -4 0.125\r\n"
                   "100\r\n0 1 2 3 6.5 7.5 0.5 1.5 1 2 13 3 -4 8.5 1 0 0 0 1 0 0 0 1 0.125\r\n");
    // The tiny 1e-6 entry is snapped to 0 in the caller's matrix too, not just in the text.
    EXPECT_EQ(frame[1], 0);
    EXPECT_EQ(g.nci_move_count, 2);
}

TEST_F(NciWriterTest, RotateMatrixRecord)
{
    NciBlock b;
    current_setup.direction[1] = Vec3{0, 0, 1};
    current_setup.base_matrix = identity_matrix;
    b.angles.rotate = 90;
    // The record needs both a rotate axis and an angle other than 0. Here the angle is 90 but the
    // axis is absent; the next check has the axis but no angle.
    EXPECT_EQ(written([&](NciOut& out) { write_nci_matrix(out, 30001, b); }), "")
        << "no rotate axis";
    current_setup.present[1] = 1;
    b.angles.rotate = 0;
    EXPECT_EQ(written([&](NciOut& out) { write_nci_matrix(out, 30001, b); }), "") << "angle 0";
    b.angles.rotate = 90;
    // The signs are opposite to those of the x -> y matrix in the five-axis test: the first row is
    // 0 1 0, not 0 -1 0.
    EXPECT_EQ(written([&](NciOut& out) { write_nci_matrix(out, 30001, b); }),
              "30001\r\n0 1 0 -1 0 0 0 0 1\r\n");
}

TEST_F(NciWriterTest, AngleRecordModeCodes)
{
    struct Case {
        int path;
        uint32_t options;
        int mode;
    };
    // The code is a sum of digits. Drilling adds 100 and a plane adds 10. The last digit is 4 for
    // PATH_AXISUB, else 2 for PATH_POLAR, else 1 for PATH_5AXIS, so drill, plane and polar give
    // 100 + 10 + 2 = 112. Option 0x40000 gives the 10 without a plane, 0x4000 takes it away from a
    // five-axis drill path, and 0x8000 gives it to a cross drill path, once even if the plane bit
    // is set as well.
    const Case cases[] = {
        {PATH_DRILL | PATH_PLANE | PATH_POLAR, 0, 112},
        {PATH_5AXIS, 0, 1},
        {0, 0, 0},
        {PATH_PLANE, 0, 10},
        {0, 0x40000, 10},
        {PATH_PLANE | PATH_AXISUB | PATH_POLAR | PATH_5AXIS, 0, 14},
        {PATH_POLAR | PATH_5AXIS, 0, 2},
        {PATH_DRILL, 0, 100},
        {PATH_DRILL | PATH_PLANE, 0, 110},
        {PATH_DRILL | PATH_AXISUB, 0, 104},
        {PATH_DRILL | PATH_PLANE | PATH_AXISUB, 0, 114},
        {PATH_DRILL | PATH_5AXIS, 0, 101},
        {PATH_DRILL | PATH_5AXIS | PATH_PLANE, 0, 111},
        {PATH_DRILL | PATH_5AXIS | PATH_PLANE, 0x4000, 101},
        {PATH_DRILL | PATH_CROSS, 0x8000, 110},
        {PATH_DRILL | PATH_CROSS | PATH_PLANE, 0x8000, 110},
        {PATH_DRILL | PATH_CROSS, 0, 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(angles_mode_code(c.path, c.options), c.mode) << "path " << c.path << " options " << c.options;
}

TEST_F(NciWriterTest, AngleRecordWritesAndKeepsPreviousAngles)
{
    g.angles = 30010;
    g.third_axis_count = 4;
    current_setup.trans_flags = 0;
    double a[5] = {12.5, 90.1, -0.00005, 1.5, 2.5};
    std::string got = written([&](NciOut& out) {
        EXPECT_EQ(write_angles_record(out, a, PATH_5AXIS, 0.25, -3, 6, 7), 1);
    });
    // The line holds the first three angles, the mode code (1 for PATH_5AXIS), 0.25 and -3, then
    // a[3] and a[4], g.third_axis_count and the last two arguments. The record code itself comes
    // from g.angles.
    EXPECT_EQ(got, "30010\r\n12.5 90.09999999999999 0 1 0.25 -3 1.5 2.5 4 6 7\r\n");
    EXPECT_EQ(a[2], 0);
    EXPECT_EQ(g.prev_angle.tilt, 12.5);
    EXPECT_EQ(g.prev_angle2.rotate, 90.1);

    g.angles = 0;   // a record under code 0 would read as a rapid move
    EXPECT_EQ(written([&](NciOut& out) { write_angles_record(out, a, PATH_DRILL, 0, 0, 0, 0); }), "");
}

TEST_F(NciWriterTest, TextRecordsKeepBytesAndEndInCrLf)
{
    NciBlock b;
    b.prm_lines.push_back({L"1 2 3\n", 1020});
    b.prm_lines.push_back({L"no line end", 950});
    b.prm_lines.push_back({std::wstring(L"caf") + wchar_t(0xE9) + L"\r\n", 20007});
    std::string got = written([&](NciOut& out) {
        write_nci_text(out, b);
        write_nci_code_text(out, 1004, L"");
    });
    // A bare line feed, a missing line end and an existing CR LF all end as exactly one CR LF. The
    // character 0xE9 goes out as a single byte, not as UTF-8. An empty text still gets its data
    // line, which keeps code and data lines in pairs.
    EXPECT_EQ(got, "1020\r\n1 2 3\r\n950\r\nno line end\r\n20007\r\ncaf\xE9\r\n1004\r\n\r\n");
}

TEST_F(NciWriterTest, LargeOutputArrivesWhole)
{
    const int n = 20000;   // several buffer flushes
    std::string got = written([&](NciOut& out) {
        for (int i = 0; i < n; ++i) {
            Vec3 p{i * 0.5, 1, 2};
            write_nci_line(out, 1, 0, p, 100, 0);
        }
    });
    std::string want;
    char buf[80];
    for (int i = 0; i < n; ++i) {
        // Multiples of 0.5 up to 9999.5 are exact and need at most five digits, so neither the
        // four-decimal rounding nor %.9g alters them.
        std::snprintf(buf, sizeof buf, "1\r\n0 %.9g 1 2 100 0\r\n", i * 0.5);
        want += buf;
    }
    EXPECT_TRUE(got == want);
}

TEST_F(NciWriterTest, WriteErrorsShowAtClose)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    NciOut out;
    // The device opens normally but fails every write for lack of space. One short record can sit
    // in the buffer until the flush, so the result of close() has to be checked to learn of the
    // failure.
    ASSERT_TRUE(out.open(L"/dev/full"));
    Vec3 p{1, 2, 3};
    write_nci_line(out, 1, 0, p, 1, 0);
    EXPECT_FALSE(out.close());
    EXPECT_TRUE(out.failed());
    NciOut never_opened;
    EXPECT_FALSE(never_opened.close());
    EXPECT_FALSE(never_opened.open(path("missing_folder/out.nci")));
}

// The file is written in place, never through what was planted at its name: a
// link, a second hard link or a pipe is refused and what lies behind it kept.
TEST_F(NciWriterTest, OpenRefusesLinksAndPipes)
{
    write_file("outside", "keep");
    const std::string target = (dir_ / "outside").string();
    const struct Case {
        const char* what;
        std::function<void(const std::string&)> plant;
    } cases[] = {
        {"symbolic link", [&](const std::string& n) { std::filesystem::create_symlink(target, n); }},
        {"hard link", [&](const std::string& n) { std::filesystem::create_hard_link(target, n); }},
        {"pipe", [](const std::string& n) { ASSERT_EQ(::mkfifo(n.c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = (dir_ / "out.nci").string();
        // Removes the planted name itself, not what a link points to, and does nothing on the
        // first pass, when there is no such file yet.
        std::filesystem::remove(name);
        c.plant(name);
        NciOut out;
        EXPECT_FALSE(out.open(platform::from_utf8(name)));
        // Closed before the target is read, so that anything still buffered would have reached it
        // by then.
        out.close();
        EXPECT_EQ(read_file("outside"), "keep");
    }
    // A plain file is emptied and written.
    std::filesystem::remove(dir_ / "out.nci");
    // Longer than the 3 bytes written next, so a file that was not emptied would show leftover
    // text.
    write_file("out.nci", "old contents");
    NciOut out;
    ASSERT_TRUE(out.open(path("out.nci")));
    out.put_bytes("1\r\n", 3);
    EXPECT_TRUE(out.close());
    EXPECT_EQ(read_file("out.nci"), "1\r\n");
}

TEST_F(NciWriterTest, DistanceTimeRecords)
{
    g.drill_feed_length = 100;
    g.drill_feed_time = 61.5;
    g.drill_rapid_length = 20;
    // Times are in minutes, 61.5 giving 01:01:30. This one must be rounded before it is split into
    // hours, minutes and seconds, so it reads 60 and 01:00:00.
    g.drill_rapid_time = 59.99999;
    EXPECT_EQ(written([&](NciOut& out) { write_distance_time(out, 3, 1, 2, 3, 4); }), "")
        << "DISTANCETIME not asked for";
    // With the record code at 0 the call must not add to the totals either, or the sums checked
    // below would be too large.
    EXPECT_EQ(g.total_feed_time, 0);

    g.distancetime = 30100;
    std::string got = written([&](NciOut& out) { write_distance_time(out, 3, 1.5, 2, 3, 0.25); });
    EXPECT_EQ(got, "30099\r\n3 1.5 2\r\n"
                   "30100\r\n3 100 61.5 01:01:30\r\n"
                   "30101\r\n3 20 60 01:00:00\r\n"
                   "30102\r\n3 3 0.25\r\n"
                   "30103\r\n3 100 61.5 01:01:30\r\n"
                   "30104\r\n3 20 60 01:00:00\r\n");
    // The drill lengths and times in g are still set, so they are added again: 100 + 100 = 200 and
    // 61.5 + 61.5 = 123 minutes, which is 02:03:00.
    got = written([&](NciOut& out) { write_distance_time(out, 4, 0, 0, 0, 0); });
    EXPECT_NE(got.find("30103\r\n4 200 123 02:03:00\r\n"), std::string::npos) << got;
}

// A stored parameter line keeps its text as it came (line end or not), in order,
// and the caller's line is left empty.
TEST_F(NciWriterTest, StorePrmLineKeepsAndEmpties)
{
    NciBlock b;
    const struct {
        int code;
        const wchar_t* text;
    } lines[] = {{1020, L"0 1 2\n"}, {20001, L"1 2 3"}};
    for (const auto& l : lines) {
        // A separate copy, because the call empties the string it is given and the original text
        // is compared below.
        std::wstring line = l.text;
        store_prm_line(b, l.code, line);
        EXPECT_TRUE(line.empty());
    }
    ASSERT_EQ(b.prm_lines.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(b.prm_lines[i].code, lines[i].code);
        EXPECT_EQ(b.prm_lines[i].text, lines[i].text);
    }
}
