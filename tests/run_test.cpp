// The toolpath run: records in, records out, on small NCI files.
#include "machine_support.h"
#include "run_support.h"

#include "dialogs/CprgssDialog/CprgssDialog.h"
#include "engine/kmv_coor.h"
#include "engine/kmv_run.h"
#include "engine/kmv_scan.h"

#include <cmath>
#include <sstream>

namespace {

class RunTest : public RunFixture {};

// The header of one 3-axis operation on the top plane, with tool change 1001.
const std::string header =
    "1050\n21 0 2024 1 2 3 4 5 part.nci\n"
    "1011\n0 0 0 0 0 0 0 0 0 0\n"
    "1012\n0 0 0 0 0 0 0 0 0 0\n"
    "1013\n0 10 0 0 9 0 0 0 1 TOP\n"
    "1014\n1 0 0 0 1 0 0 0 1\n"
    "1016\n17 1 3 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
    "1017\n1 0 0 0 1 0 0 0 1\n"
    "1001\n5 5 5 5 0 0 0 0 0 0 10 20 50 0 0 0 0 0\n";

const std::string moves =
    "0\n0 10 20 50 -2 0\n"
    "1\n0 10 20 -1.5 250 0\n"
    "1\n41 30.12345 20 -1.5 500 0\n"
    "2\n0 0 40 10.12345 30.12345 10.12345 -1.5 500 0 0\n"
    "3\n0 0 30.12345 20 30.12345 10.12345 -1.5 500 0 0\n"
    "0\n0 30.12345 20 50 -2 0\n";

// A 3-axis file on a machine without rotary axes and with an identity map gives
// back every record, its numbers equal up to the output rounding.
TEST_F(RunTest, ThreeAxisPassThrough)
{
    const std::string nci = header + moves + "999\n1 0 17\n1003\n0 0\n";
    std::string out;
    EXPECT_EQ(convert(nci, out), 0);
    const auto in = records_of(nci), got = records_of(out);
    ASSERT_EQ(got.size(), in.size()) << out;
    for (size_t i = 0; i < in.size(); ++i) {
        SCOPED_TRACE(in[i].code);
        EXPECT_EQ(got[i].code, in[i].code);
        const auto a = numbers_of(in[i].data), b = numbers_of(got[i].data);
        ASSERT_EQ(a.size(), b.size()) << got[i].data;
        for (size_t k = 0; k < a.size(); ++k)
            EXPECT_NEAR(a[k], b[k], 0.5e-4 + 1e-9) << got[i].data;
    }
    EXPECT_EQ(tool, 5);
    EXPECT_EQ(op_id, 17);
    EXPECT_EQ(type, 3);
}

// Records without a handler: copied between operations, kept with the header in
// an operation header, written in place among plane moves.
TEST_F(RunTest, UnknownRecordsLandByPhase)
{
    const std::string nci = "777\nbefore\n" + header.substr(0, header.find("1013")) + "778\nin header\n" +
                            header.substr(header.find("1013")) + "0\n0 1 2 3 -2 0\n779\namong moves\n" +
                            "1\n0 4 5 6 100 0\n999\n1 0 17\n780\nbetween\n1003\n0 0\n";
    std::string out;
    EXPECT_EQ(convert(nci, out), 0);
    std::vector<int> codes;
    for (const Record& r : records_of(out))
        codes.push_back(r.code);
    const std::vector<int> expected = {777, 1050, 1011, 1012, 778, 1013, 1014, 1016, 1017, 1001,
                                       0,   779,  1,    999,  780, 1003};
    EXPECT_EQ(codes, expected) << out;
}

// Everything after the program end is copied byte for byte, whatever it holds.
TEST_F(RunTest, TextAfterProgramEndCopiedByteForByte)
{
    const std::string tail = "not a record\r\n\x81\xfe high bytes\n\n1\nlast line without end";
    std::string out;
    EXPECT_EQ(convert("1003\n0 0\n" + tail, out), 0);
    EXPECT_EQ(out, "1003\r\n0 0\r\n" + tail);
}

TEST_F(RunTest, EmptyFile)
{
    std::string out;
    EXPECT_EQ(convert("", out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(g.nci_line_count, 0);
}

// A last code line without its data line is kept; a file without 1003 is
// converted at its end, and the log says so.
TEST_F(RunTest, MissingDataLineAndMissingProgramEnd)
{
    std::string out;
    EXPECT_EQ(convert("777\nkept\n1003", out), 0);
    EXPECT_EQ(out, "777\r\nkept\r\n1003\r\n");
    EXPECT_EQ(convert("777\nkept\n778\nalso kept\n", out), 0);
    EXPECT_EQ(out, "777\r\nkept\r\n778\r\nalso kept\r\n");
    EXPECT_NE(log_text().find("without record 1003"), std::string::npos);
}

// Lines of any length are read whole: a long line never splits a record.
TEST_F(RunTest, LongLinesStayWhole)
{
    const std::string long_text(5000, 'x');
    std::string out;
    EXPECT_EQ(convert("777\n" + long_text + "\n778\nnext\n1003\n0 0\n", out), 0);
    EXPECT_EQ(out, "777\r\n" + long_text + "\r\n778\r\nnext\r\n1003\r\n0 0\r\n");
}

// Records pass through whole, whatever they hold: a record longer than any block
// of the operation buffer, bytes above 0x7F and a NUL come out as they went in,
// in their place among the moves, in one operation and in the next; what follows
// the program end is copied after them. The same, byte for byte, whether each
// record goes out as it is read or (MACHSIM COMPENSATE) is held until its
// operation ends.
TEST_F(RunTest, HeldRecordsPassThroughWhole)
{
    const std::string huge(3 << 20, 'h');
    const std::string odd = std::string("\x80\xE9\xFF n", 5) + std::string(1, '\0') + "l\x7F";
    std::string body;
    for (int k = 0; k < 4000; ++k)   // more records than one block holds
        body += "1\n0 " + std::to_string(k % 50) + " 20 -1.5 250 0\n";
    const std::string op = header + "0\n0 10 20 50 -2 0\n777\n" + huge + "\n" + body + "778\n" + odd + "\n" +
                           "1\n0 4 5 6 100 0\n999\n1 0 17\n";
    const std::string after(40000, 'z');
    const std::string nci = op + "779\n" + odd + "\n" + op + "1003\n0 0\n" + after;
    std::string as_read;
    for (const int held : {0, 1}) {
        SCOPED_TRACE(held ? "held" : "as read");
        g.machsim_compensate = held;
        std::string out;
        ASSERT_EQ(convert(nci, out), 0);
        const size_t at_end = out.find("1003\r\n0 0\r\n");
        ASSERT_NE(at_end, std::string::npos);
        EXPECT_EQ(out.substr(at_end + 11), after);
        const auto records = records_of(out.substr(0, at_end));
        EXPECT_EQ(data_of(records, 777), (std::vector<std::string>{huge, huge}));
        EXPECT_EQ(data_of(records, 778), (std::vector<std::string>{odd, odd}));
        EXPECT_EQ(data_of(records, 779), (std::vector<std::string>{odd}));
        EXPECT_EQ(data_of(records, 1).size(), 2u * 4001);
        std::vector<int> codes;
        for (const Record& r : records)
            if (r.code >= 777 && r.code <= 779)
                codes.push_back(r.code);
        EXPECT_EQ(codes, (std::vector<int>{777, 778, 779, 777, 778}));
        // Each record sits where it was read: after the first rapid, before the last move.
        for (size_t i = 0; i + 1 < records.size(); ++i) {
            if (records[i].code == 777) {
                EXPECT_EQ(records[i - 1].code, 0);
            }
            if (records[i].code == 778) {
                EXPECT_EQ(records[i + 1].code, 1);
            }
        }
        if (held)
            EXPECT_TRUE(out == as_read);
        else
            as_read = out;
    }
}

// A move whose numbers cannot be read fails the run with its NCI line number,
// and nothing after it is converted.
TEST_F(RunTest, MalformedMoveFailsWithItsLineNumber)
{
    const std::string nci = header + "0\n0 10 20 50 -2 0\n1\n0 10 abc -1.5 250 0\n1\n0 1 2 3 4 0\n999\n1 0 17\n1003\n0 0\n";
    std::string out;
    EXPECT_EQ(convert(nci, out), -1);
    ASSERT_EQ(host_.calls.size() > 0, true);
    bool named = false;
    for (const auto& call : host_.calls)
        named = named || call.text.find(L"NCI line 20") != std::wstring::npos;
    EXPECT_TRUE(named);
    EXPECT_EQ(out.find("999"), std::string::npos);
}

// A simultaneous run on a straight surface (a constant angle to a table's rotate
// axis) is written by its own writer: the run converts it and goes on to the end.
TEST_F(RunTest, StraightSurfaceRunConverts)
{
    const std::string nci = header + "11\n1 2 3 1 2 4 500 0 0 0 0 1 0 0 0\n999\n1 0 17\n1003\n0 0\n";
    std::string out;
    build(bc_table_table());
    setups[0].straightsrf = 1;
    EXPECT_EQ(convert(nci, out), 0);
    EXPECT_NE(out.find("\n11\r\n1 2 3 "), std::string::npos) << out;
    EXPECT_NE(out.find("1003"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Support routines
// ---------------------------------------------------------------------------

TEST_F(RunTest, ParameterRecordsKeepFieldsNotPresent)
{
    PrmLine9 p9;
    p9.i = 77;
    EXPECT_EQ(scan_prm_line_9(p9, L"-5 1 2 3 4.5 6 7 8"), 8);
    EXPECT_EQ(p9.a, -5);
    EXPECT_EQ(p9.e, 4.5);
    EXPECT_EQ(p9.h, 8);
    EXPECT_EQ(p9.i, 77);
    PrmLine11 p11;
    EXPECT_EQ(scan_prm_line_11(p11, L"1.5 2 3.5 -4 5 6 7 -8 9 10 11"), 11);
    EXPECT_EQ(p11.h, -8);
    EXPECT_EQ(p11.k, 11);
    PrmLine15 p15;
    EXPECT_EQ(scan_prm_line_15(p15, L"1 0 1 2 3 4 5 6 7 8 9 10 11 12 13"), 15);
    EXPECT_EQ(p15.r[9], 9);
    EXPECT_EQ(p15.n[3], 13);
}

// The end entry copies entry 0 and carries the negated tool of the entry before it.
TEST_F(RunTest, OperationTableEndEntry)
{
    OperationTable table;
    NciBlock b;
    b.tool_change.n[0] = 3;
    b.text = L"first";
    store_op_info(table, 0, 900, b, Vec3{}, Vec3{}, L"first");
    b.tool_change.n[0] = 8;
    store_op_info(table, 1, 900, b, Vec3{1, 2, 3}, Vec3{}, L"second");
    store_op_info(table, 2, 1003, b, Vec3{}, Vec3{}, L"end");
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[1].vectors[0].y, 2);
    EXPECT_EQ(table[2].code, 1003);
    EXPECT_EQ(table[2].tool, -8);
    EXPECT_EQ(table[2].index, 2);
    EXPECT_EQ(table[2].text, L"end");
    OperationTableEntry copy;
    copy_op_info(copy, table[1]);
    EXPECT_EQ(copy.text, L"second");
    EXPECT_EQ(copy.tool, 8);
}

// Plane classes from the tool axis and the path word.
TEST_F(RunTest, ClassifyToolVector)
{
    struct Case {
        double c;
        int path, flag, cls, class_bits, path_after;
    } cases[] = {
        {1, 0, 0, 2, 0x110, 0},
        {-1, 0, 0, 2, 0x130, 0},
        {0, 0, 0, 3, 0x140, 0},
        {0.5, 0, 0, 0, 0x100, 0},
        {1, PATH_5AXIS, 0, 5, 0x100, PATH_5AXIS},
        {1, 0, 1, 4, 0x110, 0},
        {1, PATH_DRILL, 1, 2, 0x110, PATH_DRILL | 0x20},
    };
    for (const Case& k : cases) {
        NciBlock b;
        b.plane_matrix = Mat3{{0, 0, 0, 0, 0, 0, k.c, 0, 0}};
        int path = k.path;
        SCOPED_TRACE(k.c);
        EXPECT_EQ(classify_tool_vector(path, k.flag, b), k.cls);
        EXPECT_EQ(b.flag_word, k.class_bits);
        EXPECT_EQ(path, k.path_after);
    }
}

TEST_F(RunTest, SetBlockModeFollowsTheSetupsPlaneTransformation)
{
    NciBlock b;
    int path = 0;
    set_block_mode(0, b, path);
    EXPECT_EQ(path, 0);   // no plane transformation
    setups[0].trans_flags = 0x1;
    set_block_mode(0, b, path);
    EXPECT_EQ(path, PATH_PLANE);
    b.flag_word = 0x10;
    setups[0].trans_flags = 0x10001;
    path = 0;
    set_block_mode(0, b, path);
    EXPECT_EQ(path, 0);   // NOFACEPLANE on a face plane
}

// A copied move equals its source; its text is its own.
TEST(Move5xTest, CopyIsMemberwise)
{
    Move5x a;
    a.point = Vec3{1, 2, 3};
    a.position = 40;
    a.angles.tilt[1] = 12.5;
    a.text = L"1004\n\n";
    Move5x b(a);
    EXPECT_EQ(b.point.z, 3);
    EXPECT_EQ(b.position, 40);
    EXPECT_EQ(b.angles.tilt[1], 12.5);
    EXPECT_EQ(b.text, a.text);
    b.text += L"x";
    EXPECT_EQ(a.text, L"1004\n\n");
}

} // namespace

namespace {

// A 3+2 operation: a plane tilted 30 degrees about X on a B/C table-table machine.
std::string tilted_operation(double degrees)
{
    const double t = degrees * 3.14159265358979323846 / 180, c = std::cos(t), s = std::sin(t);
    char plane[200];
    std::snprintf(plane, sizeof plane, "1014\n1 0 0 0 %.12g %.12g 0 %.12g %.12g\n", c, s, -s, c);
    return "1050\n21 0 2024 1 2 3 4 5 part.nci\n1011\n0 0 0 0 0 0 0 0 0 0\n1013\n0 10 0 0 9 0 0 0 1 TILTED\n" +
           std::string(plane) + "1016\n17 1 3 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n" +
           "1001\n5 5 5 5 0 0 0 0 0 0 0 0 50 0 0 0 0 0\n"
           "0\n0 10 20 50 -2 0\n1\n0 10 20 -1.5 250 0\n1\n0 -30 5 -1.5 500 0\n999\n1 0 17\n1003\n0 0\n";
}

} // namespace

// The operation's angles rebuild its tool axis; each machine point keeps the
// part point's depth along the tool axis and its distance from the table centre.
TEST_F(RunTest, ThreePlusTwoOperation)
{
    build(bc_table_table());
    g.angles = 30001;
    std::string out;
    EXPECT_EQ(convert(tilted_operation(30), out), 0);
    const auto got = records_of(out);
    std::vector<std::vector<double>> lines;
    std::vector<double> angles;
    for (const Record& r : got) {
        if (r.code == 30001)
            angles = numbers_of(r.data);
        if (r.code == 0 || r.code == 1)
            lines.push_back(numbers_of(r.data));
    }
    ASSERT_GE(angles.size(), 2u) << out;
    Vec3 tool;
    tool_vector_from_angles(tool, angles[0], angles[1], 0);
    const double s = std::sin(30 * 3.14159265358979323846 / 180), c = std::cos(30 * 3.14159265358979323846 / 180);
    EXPECT_NEAR(tool.x, 0, 1e-6);
    EXPECT_NEAR(tool.y, -s, 1e-6);
    EXPECT_NEAR(tool.z, c, 1e-6);
    const double in[3][3] = {{10, 20, 50}, {10, 20, -1.5}, {-30, 5, -1.5}};
    ASSERT_EQ(lines.size(), 3u) << out;
    for (int i = 0; i < 3; ++i) {
        const Vec3 m{lines[i][1], lines[i][2], lines[i][3]};
        EXPECT_NEAR(m.z, in[i][2], 1e-4) << out;
        EXPECT_NEAR(std::sqrt(dot3(m, m)), std::sqrt(in[i][0] * in[i][0] + in[i][1] * in[i][1] + in[i][2] * in[i][2]),
                    1e-4);
    }
}

// With IGNORE level 0 the first limit error ends the output at the failing
// record and the result carries it; with IGNORE the solver lets it pass.
TEST_F(RunTest, StopRuleAtALimitError)
{
    Machine m = bc_table_table();
    m.tilt.min = -30;
    m.tilt.max = 30;
    m.tilt.step = 0.001;
    build(m);
    std::string out;
    g.ignore = 0;
    const int stopped = convert(tilted_operation(60), out);
    EXPECT_EQ(stopped, RESULT_LIMIT);
    EXPECT_EQ(out.find("999"), std::string::npos) << out;
    EXPECT_EQ(out.find("1003"), std::string::npos);
    build(m);
    g.ignore = 1;
    const int went_on = convert(tilted_operation(60), out);
    EXPECT_EQ(went_on, 0);
    EXPECT_NE(out.find("1003\r\n"), std::string::npos) << out;
}

// The bars follow the pre-pass's count and never pass 100; without moves they stay.
TEST_F(RunTest, ProgressBars)
{
    g.progress = 1;
    CprgssDialog bars;
    std::string out;
    EXPECT_EQ(convert(header + moves + "999\n1 0 17\n1003\n0 0\n", out, 1, &bars), 0);
    EXPECT_EQ(g.nci_line_count, 6);
    EXPECT_EQ(bars.read.position, 100);
    EXPECT_EQ(bars.write.position, 100);
    g.nci_move_count = 1000;   // more written than counted: still 100
    bars.write.position = 0;
    EXPECT_EQ(convert(header + moves + "999\n1 0 17\n1003\n0 0\n", out, 1, &bars), 0);
    EXPECT_EQ(bars.write.position, 100);
    bars.read.position = bars.write.position = 7;
    EXPECT_EQ(convert("777\nno moves\n1003\n0 0\n", out, 1, &bars), 0);
    EXPECT_EQ(bars.read.position, 7);
    EXPECT_EQ(bars.write.position, 7);
}
