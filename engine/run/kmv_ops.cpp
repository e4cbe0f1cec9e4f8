// kmv_ops.cpp - operation lookup: the host's operation list, tool holders and
// the chuck association, asked for by the run and the simulation writer.
//
// The host hands out its lists by value (list_manager, tool_manager); each
// function here releases what it filled before it returns, except an operation
// list that came back empty, which has nothing to release.
#include "engine/kmv_ops.h"

#include "engine/LatheTool/LatheTool.h"
#include "engine/kmv_log.h"

bool is_lathe_op_type(int toolpath_type)
{
    return (toolpath_type >= 60 && toolpath_type < 74) || (toolpath_type >= 201 && toolpath_type < 237);
}

namespace {
constexpr int TYPE_154 = 154;

// Lathe data and the cycle values of the canned lathe types. An operation that
// names a lathe tool angle takes it from its tool; axis_class: the setup's class word.
void copy_lathe_values(const host::Operation& op, NciBlock& block, int axis_class)
{
    block.outangle_int = op.lathe_ints[0];
    block.cut_int = op.lathe_ints[1];
    block.tool_angle = op.lathe_angle_count > 0 ? lathe_tool_angle(block, static_cast<uint32_t>(axis_class))
                                                : op.lathe_real;
}

void copy_cycle_values(const host::Operation& op, NciBlock& block)
{
    switch (op.toolpath_type) {
    case 201:
        block.rough[0] = op.cycle[0];
        block.rough[1] = op.cycle[1];
        break;
    case 202:
    case 203:
        for (int i = 0; i < 3; ++i)
            block.rough[i] = op.cycle[i];
        block.rough_ints[0] = op.cycle_ints[0];
        block.rough_ints[1] = op.cycle_ints[1];
        block.rough_real = op.cycle_real;
        break;
    case 206:
    case 207:
        block.rough[0] = op.cycle[0];
        block.rough[1] = op.cycle[1];
        block.cut_angle = op.cycle[2];
        block.cut_depth = op.cycle[3];
        break;
    default:
        break;
    }
}
} // namespace

// Finds the operation by id and copies what the run needs of it into the block.
int get_ops(int op_id, NciBlock& block, int axis_class)
{
    host::Host& h = host::current();
    std::vector<host::Operation> list;
    h.list_manager(0, list);
    if (list.empty())
        return 0;

    int position = 0;
    const host::Operation* op = nullptr;
    for (const host::Operation& o : list) {
        ++position;
        if (o.id == op_id) {
            op = &o;
            break;
        }
    }
    if (!op) {
        h.list_manager(1, list);
        return position;
    }

    block.type154 = 0;
    if (op->source_id != 0 && op->source_id != op->id) {
        host::Operation source;
        if (h.source_operation(*op, source) == 1)
            block.type154 = source.toolpath_type == TYPE_154;
        else
            log_write("kmv_ops", "get_ops", L"get_ops - operation_manager failed to get source operation!");
    } else {
        block.type154 = op->toolpath_type == TYPE_154;
    }

    for (int i = 0; i < 3; ++i)
        block.op_plane_values[i] = op->plane_values[i];

    // EEREWIND needs both switches, ENTRYREWIND its own.
    if (g.op_prm_rewind[0] && op->rewind_switch[0] && op->rewind_switch[1] && op->rewind_value[0] > g.rewind_max[0])
        g.rewind_max[0] = op->rewind_value[0];
    if (g.op_prm_rewind[2] && op->rewind_switch[2] && op->rewind_value[1] > g.rewind_max[1])
        g.rewind_max[1] = op->rewind_value[1];

    if (h.cur_machine_is_of_type(host::MACHINE_LATHE) && (block.flag_word & 0xF) != 0)
        copy_lathe_values(*op, block, axis_class);
    copy_cycle_values(*op, block);

    h.list_manager(1, list);
    return position;
}

// Sums the segment lengths of every holder the host gives for the tool number.
double get_holder_length(int tool_number, std::vector<host::HolderSegment>& holder, int16_t& segment_count,
                         std::vector<host::Tool>& tools)
{
    host::Host& h = host::current();
    h.tool_manager(0, tools);
    double total = 0;
    for (const host::Tool& t : tools) {
        if (t.number != tool_number)
            continue;
        holder.clear();
        if (!h.holder_get_holder(t, holder))
            continue;
        for (const host::HolderSegment& s : holder)
            total += s.length;
        segment_count = static_cast<int16_t>(holder.size());
    }
    h.tool_manager(1, tools);
    return total;
}

bool operation_tool(int op_id, int& tool_number)
{
    host::Host& h = host::current();
    std::vector<host::Operation> list;
    h.list_manager(0, list);
    bool found = false;
    for (const host::Operation& o : list)
        if (o.id == op_id) {
            tool_number = o.tool_number;
            found = true;
            break;
        }
    h.list_manager(1, list);
    return found;
}

// Reads the part's kind-12 associations; the last chuck and the last integer win.
int get_chuck_assoc(double frame[6], int& value, double extra[2])
{
    int result = 0;
    for (const host::Association& a : host::current().entity_associations(12)) {
        if (a.type == 107) {
            for (int i = 0; i < 6; ++i)
                frame[i] = a.frame[i];
            extra[0] = a.extra[0];
            extra[1] = a.extra[1];
            result = a.count + 1;
        } else if (a.type == 106) {
            value = a.value;
        }
    }
    return result;
}

Vec3* vec3_at(Vec3* base, int i) { return base + i; }
