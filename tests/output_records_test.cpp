// The header group before a tool-change record: its order, each user-coded
// record's form, the kept parameter lines, the tool-plane variants, the lathe
// records and the output point of the final record.
#include "engine/kmv_matrix.h"
#include "engine/kmv_nci.h"
#include "engine/kmv_trans.h"
#include "test_support.h"

#include <cmath>
#include <functional>
#include <numbers>

namespace {

// Rows (0,1,0), (-1,0,0), (0,0,1): a quarter turn about Z.
const Mat3 quarter_turn{{0, 1, 0, -1, 0, 0, 0, 0, 1}};

// The tool-change record as SetUp fills it. The numbers after the 9 are the output point 1 2 3,
// which takes the place of the first three stored positions (10 11 12); the other three, 13 14 15,
// are printed as stored.
const char* const FINAL_1000 = "1000\r\n1 2 3 4 5 6 7 8 0.5 9 1 2 3 13 14 15 16 17.5\r\n";

// The arguments of one call, with the points and vectors it may change.
struct Call {
    // The defaults of point and alt differ in every coordinate, so the final record shows which of
    // the two was used.
    int code = 1000;
    int path = 0;
    double real = 0;
    Vec3 point{1, 2, 3};
    Vec3 alt{7, 8, 9};
    Vec3 dir, side, tool, surf;
    int options = 0;
};

// Each test sets codes in g and data in the block b, then compares the exact text that
// write_output_records produces. A code left at 0 writes no record of its own, so the expected
// text holds just what the test asked for plus the final record.
class OutputRecordsTest : public EngineTest {
protected:
    NciBlock b;

    void SetUp() override
    {
        EngineTest::SetUp();
        // Positions are rounded to four decimals with this factor: 1.23456 is printed as 1.2346.
        g.round = 10000;
        // Marks the drill cycle as already ended; with 0 here, every expected text would have to
        // start with the 80 record.
        g.cycle_closed = 1;
        ToolChangeRecord& t = b.tool_change;
        // Consecutive numbers make a swapped or skipped field visible in the printed line.
        for (int i = 0; i < 6; ++i)
            t.n[i] = i + 1;
        t.s6 = 7;
        t.n7 = 8;
        t.r8 = 0.5;
        t.s9 = 9;
        for (int i = 0; i < 6; ++i)
            t.pos[i] = 10 + i;
        t.axis_type = 16;
        t.r17 = 17.5;
        b.rec1013 = ToolPlaneRecord{41, 10, 0.5, 1, 3, Vec3{1, 2, 3}, 5, L"T1"};
        // Differs from the 1 2 3 inside rec1013, so a 1013 line shows which origin it was given.
        b.origin = Vec3{4, 5, 6};
    }

    // Takes the call by reference because the writer rounds or snaps some of the points and
    // vectors in place, and tests look at them afterwards.
    std::string records(Call& c)
    {
        return written([&](NciOut& out) {
            write_output_records(out, c.code, b, c.point, c.alt, c.path, c.real, c.dir, c.side, c.tool, c.surf,
                                 c.options);
        });
    }

    // The call is discarded here, but changes to b and g remain and carry over into the next call
    // of the same test.
    std::string records()
    {
        Call c;
        return records(c);
    }
};

} // namespace

TEST_F(OutputRecordsTest, NothingAskedForWritesCycleEndAndFinalRecord)
{
    g.cycle_closed = 0;
    EXPECT_EQ(records(), std::string("80\r\n\r\n") + FINAL_1000);
    EXPECT_EQ(g.cycle_closed, 1);
    EXPECT_EQ(records(), FINAL_1000) << "the cycle is closed once";

    g.cycle_closed = 0;
    // The flag stays 0 after this call, since no 80 was written to close the cycle.
    b.drl_expand = 1;
    EXPECT_EQ(records(), FINAL_1000) << "an expanded drill cycle has no 80";
    EXPECT_EQ(g.cycle_closed, 0);

    // Zero and negative codes are printed as 1000; the 1002 below keeps its own number.
    for (int code : {0, -1, -1000, -5000}) {
        Call c;
        c.code = code;
        EXPECT_EQ(records(c), FINAL_1000) << "code " << code;
    }
    Call c;
    c.code = 1002;
    EXPECT_EQ(records(c), "1002\r\n1 2 3 4 5 6 7 8 0.5 9 1 2 3 13 14 15 16 17.5\r\n");
}

TEST_F(OutputRecordsTest, KeptLinesInOrderAndMinus1000DropsUnlisted)
{
    // Distinct sequences for the two arrays: 1011 prints the reals, 1012 the integers.
    for (int i = 0; i < 10; ++i) {
        b.misc_real[i] = i + 0.5;
        b.misc_int[i] = -i;
    }
    ToolDataRecord& t = b.rec1016;
    // 4000000000 is above the largest signed 32-bit value, 2147483647, so a signed conversion
    // would print a negative number.
    t = ToolDataRecord{4000000000u, 2, 201, 3, {1.5, 2.5, 3.5}, {4, 5, 6, 7, 8}, 9.5, -10, 11, 12, 4000000001u,
                       13.5, 14, -15};
    for (int i = 0; i < 9; ++i)
        b.rec1017[i] = i * 0.25;
    // The lines come out in the order they are stored, not sorted by code: 20007 stands between
    // 1011 and 1012. Codes 1011 to 1017 here print the block's values instead of the stored text.
    for (int code : {950, 1013, 1014, 1011, 20007, 1012, 1016, 1017, 1018, 1020, 1025, 1027, 1028, 1029})
        b.prm_lines.push_back({L"text " + std::to_wstring(code) + L"\n", code});

    // The stored texts end in a bare LF and come out with CR LF. With no path set, 1013 prints 9
    // in place of the 3 and takes the block's origin, and 1014 prints the identity matrix in its
    // fixed "1. 0." form.
    const std::string kept_head = "950\r\ntext 950\r\n"
                                  "1013\r\n41 10 0.5 1 9 4 5 6 5 T1\r\n"
                                  "1014\r\n1. 0. 0. 0. 1. 0. 0. 0. 1.\r\n"
                                  "1011\r\n0.5 1.5 2.5 3.5 4.5 5.5 6.5 7.5 8.5 9.5\r\n";
    const std::string kept_mid = "1012\r\n0 -1 -2 -3 -4 -5 -6 -7 -8 -9\r\n"
                                 "1016\r\n4000000000 2 201 3 1.5 2.5 3.5 4 5 6 7 8 9.5 -10 11 12 4000000001 "
                                 "13.5 14 -15\r\n"
                                 "1017\r\n0 0.25 0.5 0.75 1 1.25 1.5 1.75 2\r\n";
    const std::string kept_tail = "1020\r\ntext 1020\r\n1025\r\ntext 1025\r\n1027\r\ntext 1027\r\n"
                                  "1028\r\ntext 1028\r\n1029\r\ntext 1029\r\n";

    Call c;
    // One above the limit: -999 still writes every kept line, while -1000 loses 20007 and 1018.
    // Both are printed as 1000 in the final record.
    c.code = -999;
    EXPECT_EQ(records(c), kept_head + "20007\r\ntext 20007\r\n" + kept_mid + "1018\r\ntext 1018\r\n" + kept_tail +
                              FINAL_1000);
    c.code = -1000;
    EXPECT_EQ(records(c), kept_head + kept_mid + kept_tail + FINAL_1000);
}

TEST_F(OutputRecordsTest, ToolPlaneVariants)
{
    struct Case {
        const char* name;
        int flag_word;
        int path;
        uint32_t trans_flags;
        int transangles;
        int toolorigin;
        int options;
        const char* want;
    };
    // The fifth number of 1013 is 3 when the tool plane goes out as a milling plane and 9
    // otherwise. With a toolorigin code the origin is first mapped into the plane: the rows of
    // quarter_turn take (4,5,6) to (5,-4,6). A lathe block, or a setup whose trans_flags are 0,
    // keeps the record's own origin 1 2 3.
    const Case cases[] = {
        {"lathe", 1, PATH_PLANE, 1, 30001, 0, 2,
         "1013\r\n41 10 0.5 1 9 1 2 3 5 T1\r\n1014\r\n0 1 0 0 0 1 1 0 0\r\n"},
        {"milling plane", 0, PATH_DRILL, 1, 30001, 0, 0,
         "1013\r\n41 10 0.5 1 3 4 5 6 5 T1\r\n1014\r\n0 1 0 -1 0 0 0 0 1\r\n"},
        {"milling plane, origin in the plane", 0, PATH_SEMI, 1, 30001, 30002, 0,
         "1013\r\n41 10 0.5 1 3 5 -4 6 5 T1\r\n1014\r\n0 1 0 -1 0 0 0 0 1\r\n"},
        {"plane path without TRANSANGLES", 0, PATH_PLANE, 1, 0, 0, 0,
         "1013\r\n41 10 0.5 1 9 4 5 6 5 T1\r\n1014\r\n1. 0. 0. 0. 1. 0. 0. 0. 1.\r\n"},
        {"plane path on a setup without option word", 0, PATH_PLANE, 0, 30001, 30002, 0,
         "1013\r\n41 10 0.5 1 9 1 2 3 5 T1\r\n1014\r\n1. 0. 0. 0. 1. 0. 0. 0. 1.\r\n"},
        {"other milling, transformed", 0, PATH_5AXIS, 1, 30001, 0, 2,
         "1013\r\n41 10 0.5 1 9 4 5 6 5 T1\r\n1014\r\n0 1 0 -1 0 0 0 0 1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        b.flag_word = c.flag_word;
        // Set again for each case, because a call changes the matrix in the block: the lathe case
        // replaces it altogether.
        b.plane_matrix = quarter_turn;
        b.plane_matrix[2] = 1e-6;   // cleaned before it is printed
        // The texts can be empty, since both lines are built from the block and not from what is
        // stored.
        b.prm_lines = {{L"", 1013}, {L"", 1014}};
        current_setup.trans_flags = c.trans_flags;
        g.transangles = c.transangles;
        g.toolorigin = c.toolorigin;
        Call call;
        call.path = c.path;
        call.options = c.options;
        const std::string got = records(call);
        // Only the start of the output is compared; the user records that transangles and
        // toolorigin also cause come later and are covered by other tests.
        EXPECT_EQ(got.substr(0, std::string(c.want).size()), c.want) << got;
    }
    // The cleaning is done in the block itself: the 1e-6 is now 0 there too, not just in the
    // printed line.
    EXPECT_EQ(b.plane_matrix[0], 0);
    EXPECT_EQ(b.plane_matrix[1], 1);
    EXPECT_EQ(b.plane_matrix[2], 0);
    // Value 2 counts as lathe just as 1 does. Elements 5 and 6 are 0 in quarter_turn, so the ones
    // found there prove that the lathe matrix was put in.
    b.flag_word = 2;   // a lathe block leaves its plane matrix as the record says
    records();
    EXPECT_EQ(b.plane_matrix[1], 1);
    EXPECT_EQ(b.plane_matrix[5], 1);
    EXPECT_EQ(b.plane_matrix[6], 1);
}

TEST_F(OutputRecordsTest, EveryUserRecordInItsOrder)
{
    // Every code is different, so the expected text fixes both the form and the place of each
    // record.
    g.cycle_closed = 0;
    g.nexttool = 30010;
    g.nextinfo = 30020;
    g.setup = 30030;
    g.outmodes = 30040;
    g.counters = 30050;
    g.angles = 30060;
    g.minmaxangles = 30061;
    g.minmaxvectors = 30062;
    g.transangles = 30070;
    g.transangles_5axis = 1;
    g.rotatematrix = 30080;
    g.toolorigin = 30090;
    g.localtoolorigin = 30091;
    g.lastposi = 30092;
    g.posicoords = 30093;
    g.mchnorigin = 30094;
    g.dirvector = 30100;
    g.sidevector = 30101;
    g.surfvector = 30102;
    g.excentrici = 30103;
    g.toolvector = 30110;
    g.nexttoolvector = 30111;
    g.holderlength = 30112;

    // Tilt and rotate are present, the third axis is not.
    current_setup.present[0] = current_setup.present[1] = 1;
    current_setup.direction[0] = Vec3{1, 0, 0};   // A over C, both on the table
    current_setup.direction[1] = Vec3{0, 0, 1};
    current_setup.trans_flags = 1;
    g.setup_id[0] = 12;
    // Printed in hexadecimal, as the 1a at the end of the 30030 record.
    g.set_mode = 0x1a;
    g.third_axis_count = 2;
    // 1e38 and -1e38 are the starting values of a minimum and a maximum that no angle has touched;
    // they must not reach the output.
    const double mins[3] = {-10, 1e38, 5}, maxs[3] = {20, -1e38, 6};
    const double vmins[3] = {-1, -0.5, 0}, vmaxs[3] = {1, 0.5, 1};
    for (int i = 0; i < 3; ++i) {
        g.min_angles[i] = mins[i];
        g.max_angles[i] = maxs[i];
        g.min_vector[i] = vmins[i];
        g.max_vector[i] = vmaxs[i];
    }
    // 6e-8 is noise that has to be printed, and stored back, as 0.
    const double excentric[6] = {1, 2, 3, 4, 5, 6e-8};
    std::copy(excentric, excentric + 6, g.excentric);

    b.next_tool_int[0] = 3;
    b.next_tool_int[1] = 4;
    b.next_tool_int[2] = 5;
    b.next_tool_real = 6.5;
    b.next_tool_text = L"END MILL";
    // Each entry holds its own index, so the 30020 line reads as the order of printing: 0 1 5 6 9
    // 3 7 4. Entries 2 and 8 do not appear.
    for (int i = 0; i < 10; ++i)
        b.next_info[i] = i;
    b.setup_ints[0] = 1;
    b.setup_ints[1] = 2;
    b.out_mode = 3;
    for (int i = 0; i < 8; ++i)
        b.counters[i] = i + 1;
    // The third angle, 0.00005, is small enough to be snapped to 0, both in the record and in the
    // block.
    b.angles = AxisAngles{30, 90, 0.00005, 0.25, 1.5};
    b.rotation = 12.5;
    b.angle_ints[0] = 6;
    b.angle_ints[1] = 7;
    b.trans_kind = TRANS_KIND_BA;
    b.trans_alpha = 0.5;
    b.trans_beta = 1e-7;   // 5.7e-6 degrees: prints 0
    b.trans_int = 11;
    // The 30091 record is the origin mapped by this matrix: (4,5,6) becomes (5,-4,6).
    b.plane_matrix = quarter_turn;
    b.last_position = Vec3{7, 8, 9};
    b.position = Vec3{1.23456, 0, 0};
    b.next_tool_vector = Vec3{0, 1e-8, 1};
    b.holder_length = 55.5;

    Call c;
    // A code above 1000 is needed for the next-tool records, and it may not be 1001, which drops
    // the last position.
    c.code = 1002;
    c.path = PATH_5AXIS;
    c.real = 3;
    c.dir = Vec3{1e-8, 0, 1};
    c.side = Vec3{1, 0, 0};
    c.surf = Vec3{0, 1, 0};
    c.tool = Vec3{0, 0, 1};
    // The 30094 record is the origin after the machine transform minus the origin itself. Rotate
    // 90 takes (4,5,6) to (5,-4,6), tilt 30 takes that to (5,-0.4641,7.1962), and subtracting
    // (4,5,6) leaves 1 -5.4641 1.1962. The next tool's text comes under its code plus one, 30011.
    EXPECT_EQ(records(c), "80\r\n\r\n"
                          "30010\r\n3 6.5 4 5\r\n"
                          "30011\r\nEND MILL\r\n"
                          "30020\r\n0 1 5 6 9 3 7 4\r\n"
                          "30030\r\n12 1 2 1a\r\n"
                          "30040\r\n3 1 1 0\r\n"
                          "30050\r\n1 2 3 4 5 6 7 8\r\n"
                          "30060\r\n30 90 0 1 12.5 3 0.25 1.5 2 6 7\r\n"
                          "30061\r\n-10 20 0 0 5 6\r\n"
                          "30062\r\n-1 1 -0.5 0.5 0 1\r\n"
                          "30070\r\n28.6478898 0 0 4 11\r\n"
                          "30080\r\n0 1 0 -1 0 0 0 0 1\r\n"
                          "30090\r\n4 5 6\r\n"
                          "30091\r\n5 -4 6\r\n"
                          "30092\r\n7 8 9\r\n"
                          "30093\r\n1.2346 0 0\r\n"
                          "30094\r\n1 -5.46410162 1.19615242\r\n"
                          "30100\r\n0 0 1\r\n"
                          "30101\r\n-1 0 0\r\n"
                          "30102\r\n0 1 0\r\n"
                          "30103\r\n1 2 3   4 5 0\r\n"
                          "30110\r\n0 0 1\r\n"
                          "30111\r\n0 0 1\r\n"
                          "30112\r\n55.5\r\n"
                          "1002\r\n1 2 3 4 5 6 7 8 0.5 9 1 2 3 13 14 15 16 17.5\r\n");
    // The never-reached rotate extent is stored as 0; snapped values stay snapped.
    EXPECT_EQ(g.min_angles[1], 0);
    EXPECT_EQ(g.max_angles[1], 0);
    EXPECT_EQ(g.min_angles[0], -10) << "a simultaneous path keeps the run's extents";
    EXPECT_EQ(b.angles.third, 0);
    EXPECT_EQ(c.dir.x, 0);
    EXPECT_EQ(b.next_tool_vector.y, 0);
    EXPECT_EQ(g.excentric[5], 0);
    EXPECT_EQ(c.side.x, 1) << "the side vector is printed negated, not changed";
}

TEST_F(OutputRecordsTest, NextToolOnlyAbove1000AndNextInfoMarker)
{
    g.nexttool = 30010;
    b.next_tool_text = L"DRILL";
    // Both records are tied to the code being above 1000; 1000 itself is the last value that
    // writes neither.
    for (int code : {1000, 0, -1000}) {
        Call c;
        c.code = code;
        EXPECT_EQ(records(c), FINAL_1000) << "code " << code;
    }
    Call c;
    c.code = 1001;
    const std::string want = "30010\r\n0 0 0 0\r\n30011\r\nDRILL\r\n1001\r\n";
    // Only the head of the output matters here, up to the code line of the final record.
    EXPECT_EQ(records(c).substr(0, want.size()), want);

    g.nexttool = 0;
    g.nextinfo = 30020;
    for (int i = 0; i < 10; ++i)
        b.next_info[i] = i;
    // Entry 7 keeps its sign in the normal form. When more_headers is set, the first two numbers
    // become 1000 and entry 8, and entry 7 is printed without its sign, as 7.
    b.next_info[7] = -7;
    EXPECT_EQ(records(), std::string("30020\r\n0 1 5 6 9 3 -7 4\r\n") + FINAL_1000);
    b.more_headers = 1;
    EXPECT_EQ(records(), std::string("30020\r\n1000 8 5 6 9 3 7 4\r\n") + FINAL_1000);
}

TEST_F(OutputRecordsTest, PositioningAnglesSetTheExtents)
{
    g.angles = 30060;
    g.minmaxangles = 30061;
    // Path 0 is positioning, where an axis that is present gets its current angle as both minimum
    // and maximum: tilt 45 gives 45 45.
    current_setup.present[0] = 1;   // tilt only
    for (int i = 0; i < 3; ++i) {
        // The untouched starting values again, which end up as 0 for an axis that found nothing.
        g.min_angles[i] = 1e38;
        g.max_angles[i] = -1e38;
    }
    // The rotate minimum survives while its maximum, still -1e38, becomes 0: hence -50 0 in the
    // record. The current rotate angle of 10 is not used for the extents.
    g.min_angles[1] = -50;   // rotate: no axis, keeps what the run found
    b.angles = AxisAngles{45, 10, 0, 0, 0};
    EXPECT_EQ(records(), std::string("30060\r\n45 10 0 0 0 0 0 0 0 0 0\r\n"
                                     "30061\r\n45 45 -50 0 0 0\r\n") +
                             FINAL_1000);
    EXPECT_EQ(g.min_angles[0], 45);
    EXPECT_EQ(g.max_angles[0], 45);
    EXPECT_EQ(g.min_angles[2], 0);
    EXPECT_EQ(g.max_angles[2], 0);
    EXPECT_EQ(g.max_angles[1], 0);
}

TEST_F(OutputRecordsTest, PathVectorsAndTheSideVectorSign)
{
    g.sidevector = 30101;
    struct Case {
        const char* name;
        int path;
        int16_t comp;
        int flags;
        const char* want;   // before the final record
    };
    // The sign depends on the compensation: 42 prints the vector as it is, 41 negates it, and so
    // does the 0x10 flag when there is no compensation. A drill path, or a path that is not
    // five-axis, writes nothing even with that flag.
    const Case cases[] = {
        {"left: negated", PATH_5AXIS, 41, 0, "30101\r\n-1 0 2\r\n"},
        {"right: as is", PATH_5AXIS, 42, 0, "30101\r\n1 0 -2\r\n"},
        {"no compensation", PATH_5AXIS, 0, 0, ""},
        {"no compensation, ALLWAYS", PATH_5AXIS, 0, 0x10, "30101\r\n-1 0 2\r\n"},
        {"drill path", PATH_5AXIS | PATH_DRILL, 41, 0x10, ""},
        {"not a five-axis path", PATH_PLANE, 41, 0x10, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        b.rec1013.comp = c.comp;
        g.sidevector_flags = c.flags;
        Call call;
        call.path = c.path;
        // The negative zero must come out as a plain 0; the unnegated case, 42, would otherwise
        // print "-0".
        call.side = Vec3{1, -0.0, -2};
        EXPECT_EQ(records(call), std::string(c.want) + FINAL_1000);
    }
}

TEST_F(OutputRecordsTest, TransAnglesByKind)
{
    g.transangles = 30070;
    current_setup.trans_flags = 2;
    b.origin = Vec3{1, 2, 3};
    b.plane_matrix = quarter_turn;
    // Angles are held in radians and printed in degrees with more digits than a position gets.
    b.trans_alpha = 0.5;   // 28.6478898 degrees
    b.trans_beta = -0.25;  // -14.3239449
    b.trans_int = 4;
    b.trans_angles[0] = 1.5;
    b.trans_angles[1] = 1e-5;
    b.trans_angles[2] = -2.5;
    struct Case {
        int kind;
        double length;
        const char* want;
    };
    // Points are the origin and the origin plus ten times matrix rows 1 and 2: (1,2,3) +
    // 10*(0,1,0) = (1,12,3), and (1,2,3) + 10*(-1,0,0) = (-9,2,3). Vectors are rows 1 and 3 times
    // the length, and a length of 0 or less counts as 1. The angle kinds differ in which of the
    // three places holds 0, followed by the kind's number and trans_int. Other kinds print
    // trans_angles, with 1e-5 as 0.
    const Case cases[] = {
        {TRANS_KIND_POINTS, 10, "30070\r\n1 2 3 1 12 3 -9 2 3\r\n"},
        {TRANS_KIND_VECTORS, 2, "30070\r\n0 2 0 0 0 2\r\n"},
        {TRANS_KIND_NONE, 0, "30070\r\n0 1 0 0 0 1\r\n"},
        {TRANS_KIND_NONE, -3, "30070\r\n0 1 0 0 0 1\r\n"},
        {TRANS_KIND_CA, 0, "30070\r\n28.6478898 0 -14.3239449 3 4\r\n"},
        {TRANS_KIND_BA, 0, "30070\r\n28.6478898 -14.3239449 0 4 4\r\n"},
        {TRANS_KIND_AB, 0, "30070\r\n28.6478898 -14.3239449 0 5 4\r\n"},
        {TRANS_KIND_CB, 0, "30070\r\n0 28.6478898 -14.3239449 6 4\r\n"},
        {0, 0, "30070\r\n1.5 0 -2.5 0 4\r\n"},
        {-1, 0, "30070\r\n1.5 0 -2.5 -1 4\r\n"},
    };
    for (const Case& c : cases) {
        b.trans_kind = c.kind;
        current_setup.planetrans_value = c.length;
        Call call;
        call.path = PATH_PLANE;
        EXPECT_EQ(records(call), std::string(c.want) + FINAL_1000) << "kind " << c.kind << " length " << c.length;
    }
}

TEST_F(OutputRecordsTest, TransAnglesOnlyWhereThePathAsks)
{
    g.transangles = 30070;
    // Kind 0 with untouched angles gives the fixed line of five zeros that the check below looks
    // for.
    b.trans_kind = 0;
    struct Case {
        const char* name;
        uint32_t trans_flags;
        int path;
        int five_axis_word;
        int options;
        uint8_t angles_set;
        bool written;
    };
    // A plane or semi-plane path needs only nonzero trans_flags, a five-axis path also
    // transangles_5axis, and axis substitution is shown with option 2. A drill path whose angles
    // are already set is skipped under 0x4000, unless option 2 asks for the transformed output.
    const Case cases[] = {
        {"plane", 1, PATH_PLANE, 0, 0, 0, true},
        {"semi plane", 1, PATH_SEMI, 0, 0, 0, true},
        {"no option word", 0, PATH_PLANE, 0, 0, 0, false},
        {"plain path", 1, 0, 0, 0, 0, false},
        {"five-axis", 1, PATH_5AXIS, 0, 0, 0, false},
        {"five-axis with 5AXIS", 1, PATH_5AXIS, 1, 0, 0, true},
        {"axis substitution, transformed", 1, PATH_AXISUB, 0, 2, 0, true},
        {"drill", 0x4000, PATH_DRILL, 0, 0, 0, true},
        {"drill with its angles set", 0x4000, PATH_DRILL, 0, 0, 1, false},
        {"drill with its angles set, transformed", 0x4000, PATH_DRILL, 0, 2, 1, true},
        {"drill with its angles set, no 0x4000", 0x8000, PATH_DRILL, 0, 0, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        current_setup.trans_flags = c.trans_flags;
        g.transangles_5axis = c.five_axis_word;
        b.angles_set = c.angles_set;
        Call call;
        call.path = c.path;
        call.options = c.options;
        const std::string got = records(call);
        EXPECT_EQ(got.find("30070\r\n0 0 0 0 0\r\n") != std::string::npos, c.written) << got;
    }
}

TEST_F(OutputRecordsTest, MillingOutModes)
{
    g.outmodes = 30040;
    b.out_mode = 5;
    struct Case {
        uint32_t trans_flags;
        int path;
        int flag_word;
        const char* want;
    };
    // The first number is out_mode, the other three follow from path and flags. The last two rows
    // differ only in flag_word: for the same drill path 0x200 gives 1 0 0 and 0x100 gives 0 1 0. A
    // final 1 appears only in the first row, a plane path with trans_flags set.
    const Case cases[] = {
        {1, PATH_PLANE | PATH_5AXIS, 0x100, "30040\r\n5 0 1 1\r\n"},
        {0, PATH_PLANE | PATH_5AXIS, 0, "30040\r\n5 1 1 0\r\n"},
        {0, PATH_POLAR, 0x300, "30040\r\n5 1 0 0\r\n"},
        {0, PATH_CAXIS, 0, "30040\r\n5 1 0 0\r\n"},
        {0, PATH_AXISUB, 0, "30040\r\n5 1 0 0\r\n"},
        {1, PATH_DRILL, 0x200, "30040\r\n5 1 0 0\r\n"},
        {1, PATH_DRILL, 0x100, "30040\r\n5 0 1 0\r\n"},
    };
    for (const Case& c : cases) {
        current_setup.trans_flags = c.trans_flags;
        b.flag_word = c.flag_word;
        Call call;
        call.path = c.path;
        EXPECT_EQ(records(call), std::string(c.want) + FINAL_1000) << "path " << c.path << " flags " << c.flag_word;
    }
}

TEST_F(OutputRecordsTest, LatheRoughingRecords)
{
    g.outmodes = 30040;
    b.rough[0] = 1.5;
    b.rough[1] = 2.5;
    b.rough[2] = 3.5;
    b.rough_ints[0] = 4;
    b.rough_ints[1] = 5;
    b.rough_real = 6.5;
    b.cut_int = 7;
    // With depth 2 this gives the cut's components: 2*cos 30 = 1.73205081 and 2*sin 30 = 1,
    // printed in the 206 case between cut_int and the angle in degrees.
    b.cut_angle = std::numbers::pi / 6;   // 30 degrees
    b.cut_depth = 2;
    struct Case {
        const char* name;
        int outrough;
        int flag_word;
        int type;
        const char* want;   // before "1 0 0 0" and the final record
    };
    // The toolpath type picks the form: 201 writes three values under the code minus one, 202 and
    // 205 add the integers and the real, 206 adds a second record under the code plus one, and 207
    // writes the three values alone. Flag 4 leaves only the 201 record, and without flag 2 or an
    // outrough code nothing is written.
    const Case cases[] = {
        {"finish flag, 201", 30200, 4 | 2, 201, "30199\r\n1.5 2.5 3.5\r\n"},
        {"finish flag, 202 writes nothing", 30200, 4 | 2, 202, ""},
        {"201", 30200, 2, 201, "30199\r\n1.5 2.5 3.5\r\n"},
        {"202", 30200, 2, 202, "30200\r\n1.5 2.5 3.5 4 5 6.5\r\n"},
        {"205", 30200, 2, 205, "30200\r\n1.5 2.5 3.5 4 5 6.5\r\n"},
        {"206", 30200, 2, 206, "30200\r\n1.5 2.5 3.5\r\n30201\r\n7 1.73205081 1 30 2\r\n"},
        {"207", 30200, 2, 207, "30200\r\n1.5 2.5 3.5\r\n"},
        {"208", 30200, 2, 208, ""},
        {"no roughing flag", 30200, 1, 201, ""},
        {"OUTROUGH not given", 0, 2, 201, ""},
        {"OUTROUGH not given, finish flag", 0, 4 | 2, 202, ""},
        {"OUTROUGH not given, 206", 0, 2, 206, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g.outrough = c.outrough;
        b.flag_word = c.flag_word;
        b.rec1016.toolpath_type = static_cast<int16_t>(c.type);
        // Cleared so that the values checked for 206 must have been computed by this call.
        b.cut_xy[0] = b.cut_xy[1] = 0;
        // A lathe block's 30040 record is 1 0 0 0 in every case, whichever roughing records come
        // before it.
        EXPECT_EQ(records(), std::string(c.want) + "30040\r\n1 0 0 0\r\n" + FINAL_1000);
        if (c.type == 206) {
            EXPECT_NEAR(b.cut_xy[0], std::sqrt(3.0), 1e-12);
            EXPECT_NEAR(b.cut_xy[1], 1, 1e-12);
        }
    }
}

TEST_F(OutputRecordsTest, LatheToolAngle)
{
    b.flag_word = 1;
    b.tool_angle = 12.5;
    b.outangle_int = 3;
    b.outangle_real = 0.75;
    // A tilt unlike the tool angle, so that it shows when the tool angle is put in its place.
    b.angles.tilt = 90;
    g.outangle = 30300;
    EXPECT_EQ(records(), std::string("30300\r\n12.5 3 0.75\r\n") + FINAL_1000);
    EXPECT_EQ(b.angles.tilt, 90);

    // With equal codes the separate three-number record disappears, and the tool angle is stored
    // in the block's tilt, replacing the 90.
    g.angles = 30300;   // the same code: the angle record carries the tool angle
    EXPECT_EQ(records(), std::string("30300\r\n12.5 0 0 0 0 0 0 0 0 0 0\r\n") + FINAL_1000);
    EXPECT_EQ(b.angles.tilt, 12.5);

    b.flag_word = 0;   // milling: no OUTANGLE record
    g.angles = 0;
    EXPECT_EQ(records(), FINAL_1000);
}

TEST_F(OutputRecordsTest, OriginRecordsThroughTheMachineTransform)
{
    // No rotary axis: the machine transform is the map by the base matrix.
    current_setup.base_matrix = quarter_turn;
    b.origin = Vec3{1, 2, 3};
    b.position = Vec3{10, 20, 30.00004};
    g.toolorigin = 30090;
    g.posicoords = 30093;
    g.mchnorigin = 30094;
    struct Case {
        int flags;
        const char* want;
    };
    // Flag 1 maps the tool origin, (1,2,3) to (2,-1,3); flag 2 maps the position; flag 8 adds the
    // origin to the position. With 8 and 2 together the sum is mapped, (11,22,33) to (22,-11,33);
    // adding the origin after the map would give 21 -8 33. The 30094 record is the mapped origin
    // minus the origin, 1 -3 0, whatever the flags.
    const Case cases[] = {
        {0, "30090\r\n1 2 3\r\n30093\r\n10 20 30\r\n30094\r\n1 -3 0\r\n"},
        {1, "30090\r\n2 -1 3\r\n30093\r\n10 20 30\r\n30094\r\n1 -3 0\r\n"},
        {2, "30090\r\n1 2 3\r\n30093\r\n20 -10 30\r\n30094\r\n1 -3 0\r\n"},
        {8, "30090\r\n1 2 3\r\n30093\r\n11 22 33\r\n30094\r\n1 -3 0\r\n"},
        {8 | 2, "30090\r\n1 2 3\r\n30093\r\n22 -11 33\r\n30094\r\n1 -3 0\r\n"},
    };
    for (const Case& c : cases) {
        g.origin_flags = c.flags;
        EXPECT_EQ(records(), std::string(c.want) + FINAL_1000) << "flags " << c.flags;
    }
    EXPECT_EQ(b.position.z, 30.00004) << "the block's position is rounded in a copy";
}

TEST_F(OutputRecordsTest, LastPositionNotBeforeA1001)
{
    g.lastposi = 30092;
    b.last_position = Vec3{7, 8, 9};
    Call c;
    c.code = 1001;
    EXPECT_EQ(records(c), "1001\r\n1 2 3 4 5 6 7 8 0.5 9 1 2 3 13 14 15 16 17.5\r\n");
    c.code = 1002;
    // Fourteen characters are the code line and the data line, each seven long with its CR LF.
    EXPECT_EQ(records(c).substr(0, 14), "30092\r\n7 8 9\r\n");
}

TEST_F(OutputRecordsTest, FinalRecordOutputPoint)
{
    struct Case {
        const char* name;
        uint32_t mode;
        int flag_word;
        int path;
        int options;
        const char* point;
        bool point_rounded;   // the caller's machine point is rounded in place
        bool alt_rounded;
    };
    // MODE_NOCALC selects the alternative point on five-axis, polar and axis-substitution paths,
    // unless the path is also a drill path or option 1 asks for the machine point. Option 2 maps
    // the chosen point by rot_matrix: (1.2346,2,3) prints as 2 -1.2346 3. A lathe block takes the
    // machine point unmapped, whatever mode and option 2 say.
    const Case cases[] = {
        {"machine point", 0, 0, PATH_5AXIS, 0, "1.2346 2 3", true, false},
        {"alternative point", MODE_NOCALC, 0, PATH_5AXIS, 0, "7 8.0001 9", false, true},
        {"polar path", MODE_NOCALC, 0, PATH_POLAR, 0, "7 8.0001 9", false, true},
        {"axis substitution", MODE_NOCALC, 0, PATH_AXISUB, 0, "7 8.0001 9", false, true},
        {"drill path", MODE_NOCALC, 0, PATH_5AXIS | PATH_DRILL, 0, "1.2346 2 3", true, false},
        {"plane path", MODE_NOCALC, 0, PATH_PLANE, 0, "1.2346 2 3", true, false},
        {"machine point asked for", MODE_NOCALC, 0, PATH_5AXIS, 1, "1.2346 2 3", true, false},
        {"transformed copy", 0, 0, PATH_5AXIS, 2, "2 -1.2346 3", false, false},
        {"transformed alternative copy", MODE_NOCALC, 0, PATH_5AXIS, 2, "8.0001 -7 9", false, false},
        {"lathe", MODE_NOCALC, 1, PATH_5AXIS, 2, "1.2346 2 3", true, false},
    };
    // The final record is mapped by this matrix, not by the plane_matrix that the 1014 record
    // prints.
    b.rot_matrix = quarter_turn;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        current_setup.mode = c.mode;
        b.flag_word = c.flag_word;
        // Fresh points for each case, since the call may round them in place.
        Call call;
        call.point = Vec3{1.23456, 2, 3};
        call.alt = Vec3{7, 8.00006, 9};
        call.path = c.path;
        call.options = c.options;
        EXPECT_EQ(records(call),
                  std::string("1000\r\n1 2 3 4 5 6 7 8 0.5 9 ") + c.point + " 13 14 15 16 17.5\r\n");
        // Rounding in place touches only the point that was printed. With option 2 the work is
        // done on a copy, so both of the caller's points keep their full digits.
        EXPECT_EQ(call.point.x == 1.2346, c.point_rounded);
        EXPECT_EQ(call.alt.y == 8.0001, c.alt_rounded);
    }
}
