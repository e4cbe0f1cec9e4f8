// Operation lookup over the host's operation list, tool holders and the chuck,
// and the host data file lines that fill them.
#include "engine/kmv_ops.h"
#include "test_support.h"

class OpsTest : public EngineTest {
protected:
    // Sets just the id and the toolpath type; the other fields keep their defaults, so each test
    // shows the ones it depends on.
    static host::Operation op(int id, int type)
    {
        host::Operation o;
        o.id = id;
        o.toolpath_type = type;
        return o;
    }
};

TEST_F(OpsTest, LatheTypeBounds)
{
    // The lathe types form two closed ranges, 60 to 73 and 201 to 236. Each end is tested with its
    // outer neighbour, and -60 checks that the sign is not dropped.
    const struct { int type; bool lathe; } cases[] = {
        {59, false}, {60, true}, {73, true}, {74, false}, {200, false},
        {201, true}, {236, true}, {237, false}, {0, false}, {-60, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_lathe_op_type(c.type), c.lathe) << c.type;
}

TEST_F(OpsTest, FoundOperationGivesPositionAndFillsBlock)
{
    host::Operation a = op(10, 1), b = op(20, 154);
    b.plane_values[0] = 1.5;
    b.plane_values[2] = -2;
    host_.operations = {a, b, op(30, 3)};
    NciBlock block;
    // The result is a position counted from 1, so the second of three operations gives 2.
    EXPECT_EQ(get_ops(20, block, 0), 2);
    EXPECT_EQ(block.type154, 1);
    EXPECT_EQ(block.op_plane_values[0], 1.5);
    EXPECT_EQ(block.op_plane_values[2], -2);
    // the list is filled once and released once
    EXPECT_EQ(host_.count("list_manager"), 2);
    EXPECT_EQ(host_.calls.back().text, L"1");
}

TEST_F(OpsTest, MissingOperationGivesLengthAndLeavesBlock)
{
    // Every listed operation has type 154 and default plane values, so copying from any of them
    // would overwrite the 7 set below.
    host_.operations = {op(10, 154), op(11, 154), op(12, 154)};
    NciBlock block;
    block.type154 = 1;
    block.op_plane_values[1] = 7;
    // A miss returns the list length, which is also the position of the last operation. The return
    // value alone therefore cannot tell a miss from a hit on operation 12; the untouched block
    // does.
    EXPECT_EQ(get_ops(99, block, 0), 3);
    EXPECT_EQ(block.type154, 1);
    EXPECT_EQ(block.op_plane_values[1], 7);
    EXPECT_EQ(host_.count("list_manager"), 2);
}

TEST_F(OpsTest, EmptyListGivesZero)
{
    NciBlock block;
    EXPECT_EQ(get_ops(1, block, 0), 0);
    // One call instead of the two of a filled list: with nothing in the list, no release follows.
    EXPECT_EQ(host_.count("list_manager"), 1);
}

TEST_F(OpsTest, SourceOperationDecidesType154)
{
    // Operation 5 has type 1 itself and points to operation 4 of type 154. The flag must come from
    // the source, fetched with a single operation_manager call.
    host::Operation copy = op(5, 1);
    copy.source_id = 4;
    host_.operations = {op(4, 154), copy};
    NciBlock block;
    get_ops(5, block, 0);
    EXPECT_EQ(block.type154, 1);
    EXPECT_EQ(host_.count("operation_manager"), 1);

    // a source the host cannot give: logged, flag cleared, the lookup goes on
    copy.source_id = 77;
    host_.operations = {copy};
    // Set beforehand so that the clearing can be seen; a lookup that merely skipped the flag would
    // leave 1.
    block.type154 = 1;
    EXPECT_EQ(get_ops(5, block, 0), 1);
    EXPECT_EQ(block.type154, 0);
    EXPECT_NE(log_text().find("get_ops - operation_manager failed to get source operation!"), std::string::npos);
}

TEST_F(OpsTest, RewindMaximaRiseOnlyWhenEnabled)
{
    // Switches 0 and 1 together release value 0, and switch 2 releases value 1. The matching
    // op_prm_rewind entries in g must be set as well.
    host::Operation o = op(1, 1);
    o.rewind_switch[0] = 1;
    o.rewind_switch[1] = 1;
    o.rewind_switch[2] = 1;
    o.rewind_value[0] = 50;
    o.rewind_value[1] = 60;
    host_.operations = {o};
    NciBlock block;
    g.rewind_max[0] = 10;
    g.rewind_max[1] = 10;
    get_ops(1, block, 0);
    EXPECT_EQ(g.rewind_max[0], 10);   // OP_PRM not given
    EXPECT_EQ(g.rewind_max[1], 10);

    // Entry 1 stays 0, and both maxima still rise, from 10 to 50 and 60.
    g.op_prm_rewind[0] = 1;
    g.op_prm_rewind[2] = 1;
    get_ops(1, block, 0);
    EXPECT_EQ(g.rewind_max[0], 50);
    EXPECT_EQ(g.rewind_max[1], 60);

    // the first needs both of its switches; a smaller value never lowers a maximum
    host_.operations[0].rewind_switch[1] = 0;
    host_.operations[0].rewind_value[0] = 90;
    host_.operations[0].rewind_value[1] = 5;
    get_ops(1, block, 0);
    EXPECT_EQ(g.rewind_max[0], 50);
    EXPECT_EQ(g.rewind_max[1], 60);
}

TEST_F(OpsTest, LatheValuesOnlyForLatheBlocksOnLatheMachines)
{
    // Type 202 lies in the lathe range and also carries cycle values, so one operation can show
    // both kinds of copy and their different conditions.
    host::Operation o = op(1, 202);
    o.lathe_ints[0] = 3;
    o.lathe_ints[1] = 4;
    o.lathe_real = 12.5;
    o.cycle[0] = 1;
    o.cycle[1] = 2;
    o.cycle[2] = 3;
    o.cycle_ints[0] = 8;
    o.cycle_real = 0.25;
    host_.operations = {o};

    NciBlock mill;
    get_ops(1, mill, 0);
    EXPECT_EQ(mill.tool_angle, 0);            // a mill machine copies no lathe data
    EXPECT_EQ(mill.rough[2], 3);              // the cycle values of type 202
    EXPECT_EQ(mill.rough_ints[0], 8);
    EXPECT_EQ(mill.rough_real, 0.25);

    // The machine type alone is not enough: this block's flag_word is still 0, so the lathe values
    // stay out.
    host_.settings.machine_type = host::MACHINE_LATHE;
    NciBlock not_lathe_block;
    get_ops(1, not_lathe_block, 0);
    EXPECT_EQ(not_lathe_block.tool_angle, 0);

    NciBlock lathe;
    // With the lathe machine and the lathe flag both present, lathe_real goes to tool_angle and
    // the two lathe_ints go to outangle_int and cut_int.
    lathe.flag_word = 1;
    get_ops(1, lathe, 0);
    EXPECT_EQ(lathe.tool_angle, 12.5);
    EXPECT_EQ(lathe.outangle_int, 3);
    EXPECT_EQ(lathe.cut_int, 4);
}

TEST_F(OpsTest, HolderLengthsSummed)
{
    host::Tool with_holder;
    with_holder.number = 4;
    with_holder.has_holder = true;
    // Only the third number of a segment is its length: 10 + 22.5 + 7.5 = 40.
    with_holder.holder = {{40, 40, 10}, {40, 30, 22.5}, {30, 20, 7.5}};
    host::Tool bare;
    bare.number = 5;
    host::Tool other;
    other.number = 6;
    other.has_holder = true;
    // A length of 100 would show at once if the segments of another tool were added in.
    other.holder = {{1, 1, 100}};
    host_.tools = {bare, with_holder, other};

    std::vector<host::HolderSegment> holder;
    std::vector<host::Tool> list;
    // -1 cannot be a real segment count, so it shows below whether a call wrote to count at all.
    int16_t count = -1;
    EXPECT_DOUBLE_EQ(get_holder_length(4, holder, count, list), 40.0);
    EXPECT_EQ(count, 3);
    EXPECT_TRUE(list.empty());   // released

    // a tool without holder, and a tool not in the list
    count = -1;
    EXPECT_EQ(get_holder_length(5, holder, count, list), 0.0);
    EXPECT_EQ(get_holder_length(9, holder, count, list), 0.0);
    EXPECT_EQ(count, -1);

    // an empty tool list
    host_.tools.clear();
    EXPECT_EQ(get_holder_length(4, holder, count, list), 0.0);
    EXPECT_EQ(count, -1);
}

TEST_F(OpsTest, ChuckAssociationLastOneWins)
{
    // The nines and the -3 are markers: with no association the call returns 0 and leaves its
    // arguments as they were.
    double frame[6] = {9, 9, 9, 9, 9, 9}, extra[2] = {9, 9};
    int value = -3;
    EXPECT_EQ(get_chuck_assoc(frame, value, extra), 0);
    EXPECT_EQ(frame[0], 9);
    EXPECT_EQ(value, -3);

    host::Association c1, c2, n;
    // Type 107 supplies the frame, the extras and the count; type 106 supplies only the value. The
    // 106 entry stands between the two others, so the search may not stop at the first match.
    c1.type = c2.type = 107;
    c1.count = 2;
    c2.count = 5;
    for (int i = 0; i < 6; ++i)
        c2.frame[i] = i + 1;
    c2.extra[1] = 0.5;
    n.type = 106;
    n.value = 42;
    host_.associations = {c1, n, c2};
    // The result is one more than the count of the last 107 entry: 5 gives 6, where c1 would have
    // given 3.
    EXPECT_EQ(get_chuck_assoc(frame, value, extra), 6);
    EXPECT_EQ(frame[5], 6);
    EXPECT_EQ(extra[1], 0.5);
    EXPECT_EQ(value, 42);
}

TEST_F(OpsTest, HostDataFileLines)
{
    // After the id and type come named groups whose numbers fill fields in order: in
    // rewind=1,1,0,45,0 three switches precede the two values, and in lathe=1,2,30 two integers
    // precede the real.
    write_file("host.txt",
               "operation = 12 201 tool=3 source=11 plane=1,2,3 rewind=1,1,0,45,0 lathe=1,2,30 cycle=4,5,6,7\n"
               "tool = 3 holder 40,40,10 40,30,22.5\n"
               "tool = 8\n"
               "chuck = 2 0 0 0 1 0 0 5 6\n"
               "chuck_int = 17\n");
    host::DefaultHost h;
    // An empty string means success; a failure returns a message.
    EXPECT_EQ(h.load_file(path("host.txt")), L"");
    ASSERT_EQ(h.operations.size(), 1u);
    EXPECT_EQ(h.operations[0].id, 12);
    EXPECT_EQ(h.operations[0].toolpath_type, 201);
    EXPECT_EQ(h.operations[0].source_id, 11);
    EXPECT_EQ(h.operations[0].plane_values[2], 3);
    EXPECT_EQ(h.operations[0].rewind_value[0], 45);
    EXPECT_EQ(h.operations[0].lathe_real, 30);
    EXPECT_EQ(h.operations[0].cycle[3], 7);
    ASSERT_EQ(h.tools.size(), 2u);
    EXPECT_TRUE(h.tools[0].has_holder);
    EXPECT_EQ(h.tools[0].holder[1].length, 22.5);
    EXPECT_FALSE(h.tools[1].has_holder);
    // The chuck and chuck_int lines each add their own association, so the value 17 sits in the
    // second one.
    ASSERT_EQ(h.associations.size(), 2u);
    EXPECT_EQ(h.associations[0].count, 2);
    EXPECT_EQ(h.associations[1].value, 17);

    // In order: missing type, unknown group name, too few plane values, a holder segment of two
    // numbers, a tool number that is no number, too few chuck numbers, and a fraction where an
    // integer is needed.
    const char* bad[] = {
        "operation = 12\n", "operation = 1 2 colour=3\n", "operation = 1 2 plane=1,2\n",
        "tool = 3 holder 1,2\n", "tool = x\n", "chuck = 1 2 3\n", "chuck_int = 1.5\n",
    };
    for (const char* line : bad) {
        write_file("bad.txt", line);
        // A new host for each line, so that nothing loaded before can influence the result.
        host::DefaultHost b;
        EXPECT_NE(b.load_file(path("bad.txt")), L"") << line;
    }
}
