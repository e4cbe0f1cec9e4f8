// LatheTool.cpp - the tool angle of a lathe operation (see LatheTool.h).
#include "engine/LatheTool/LatheTool.h"

#include "engine/kmv_angles.h"
#include "engine/kmv_log.h"
#include "engine/kmv_matrix.h"
#include "host/host.h"

#include <cmath>
#include <vector>

namespace {

const char* const SET_FROM_TOOLCHANGE = "LatheTool::LatheToolAngle::SetFromToolchange";

void log_lathe(const std::wstring& text) { log_write("LatheTool", SET_FROM_TOOLCHANGE, text); }

int tool_slot(const NciBlock& block) { return block.tool_change.n[1]; }

} // namespace

namespace LatheTool {

void take_holder_style(NciBlock& block)
{
    host::LatheToolData t;
    if (!host::current().lathe_tool(tool_slot(block), t))
        t = host::LatheToolData{};
    block.holder_style = t.holder_style;
    block.lathe_tool_kind = t.kind;
    block.lathe_vertical = t.vertical;
    block.lathe_reversed = t.reversed;
    block.lathe_flip1 = t.flip1;
    block.lathe_y_sense = t.y_sense;
    block.lathe_flip2 = t.flip2;
}

void LatheToolAngle::DirectionFromHolder()
{
    // Rule N and its opposite O: along y by the y sense when vertical, along x by reversed otherwise.
    auto rule = [this](bool opposite) {
        double x = 0, y = 0;
        if (vertical)
            y = (y_sense != 1) ? -1 : 1;
        else
            x = reversed ? -1 : 1;
        if (opposite) {
            x = -x;
            y = -y;
        }
        direction[0] = x;
        direction[1] = y;
    };
    switch (holder_style) {
    case 'A':
        rule(kind == 1);
        break;
    case 'B': case 'C': case 'D': case 'E': case 'J': case 'M': case 'N': case 'O':
    case 'R': case 'S': case 'V': case 'a': case 'b': case 'c': case 'f':
        rule(false);
        break;
    case 'F':
        rule(kind == 2 || kind == 3);
        break;
    case 'G': case 'K': case 'L':
        rule(kind == 3);
        break;
    case 'I': case 'P': case 'Q': case 'i':
        rule(true);
        break;
    case 'U':
        rule(kind == 3 || vertical);
        break;
    case 'X':
        rule(!vertical);
        break;
    default:
        if (kind == 4) {
            vertical = 0;
            rule(true);
        }
        break;
    }
    // Signs: every set one of inverted, flip 1 and flip 2 turns a horizontal
    // direction; a vertical one turns with the inversion only.
    int turns = inverted ? 1 : 0;
    if (!vertical)
        turns += (flip1 ? 1 : 0) + (flip2 ? 1 : 0);
    if (turns % 2) {
        direction[0] = -direction[0];
        direction[1] = -direction[1];
    }
}

bool LatheToolAngle::SetFromToolchange(NciBlock& block)
{
    holder_style = block.holder_style;
    kind = block.lathe_tool_kind;
    vertical = block.lathe_vertical;
    reversed = block.lathe_reversed;
    flip1 = block.lathe_flip1;
    y_sense = block.lathe_y_sense;
    flip2 = block.lathe_flip2;

    host::Host& h = host::current();
    std::vector<host::Operation> list;
    h.list_manager(0, list);
    const host::Operation* op = nullptr;
    for (const host::Operation& o : list)
        if (o.id == block.op_id) {
            op = &o;
            break;
        }
    if (!op) {
        h.list_manager(1, list);
        log_lathe(format_wstring(L"Couldn't retrieve operation from op_idn %d", block.op_id));
        return false;
    }
    angle = op->lathe_real;
    second = 0;   // the host operation here has no field after the angle
    h.list_manager(1, list);

    const int slot = tool_slot(block);
    if (kind < 50) {
        host::LatheToolData tool;
        if (!h.lathe_tool(slot, tool)) {
            log_lathe(format_wstring(L"Couldn't retrieve TlToolLathe from slot %d", slot));
            return false;
        }
        inverted = tool.inverted ? 1 : 0;
        DirectionFromHolder();
        return true;
    }
    // A 3-D lathe tool cuts along x whatever its holder style.
    if (!h.is_3d_lathe_tool(slot)) {
        log_lathe(format_wstring(L"Couldn't retrieve 3D lathe tool from slot %d", slot));
        return false;
    }
    inverted = h.is_3d_lathe_tool_inverted(slot) ? 1 : 0;
    return true;
}

} // namespace LatheTool

double lathe_tool_angle(NciBlock& block, uint32_t axis_class)
{
    LatheTool::LatheToolAngle tool;
    if (!tool.SetFromToolchange(block))
        return 0.0;
    const double a = tool.angle * DEG_TO_RAD;
    const double x = tool.direction[0], y = tool.direction[1];
    const Vec3 turned{x * std::cos(a) - y * std::sin(a), x * std::sin(a) + y * std::cos(a), 0};
    Vec3 v;
    mat3_mul_vec3(turned, block.plane_matrix, v);
    const Vec3 side{block.plane_matrix[0], block.plane_matrix[1], block.plane_matrix[2]};
    AngleSolution solution;
    solution.error_state = solve_angles(solution, v, side, 1);
    // The tool angle stands on its own, not on the moves before it: the choice
    // starts from zero angles, and later moves weigh against them too.
    g.prev_angle.tilt = 0;
    g.prev_angle.rotate = 0;
    g.prev_angle.third = 0;
    AxisAngles chosen = g.prev_angle;
    uint32_t warnings = 0;
    analyse_angles(chosen, solution, v, static_cast<int>(axis_class), warnings, 0);
    note_angle_limits(0, warnings);
    g.limits += static_cast<int>(warnings);
    return chosen.tilt;
}
