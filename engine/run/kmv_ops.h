// kmv_ops.h - what the host knows of an operation that the NCI file does not
// carry: its record in the operation list, its tool's holder, the chuck.
#pragma once

#include "engine/kmv_state.h"
#include "host/host.h"

#include <cstdint>
#include <vector>

// True for the host's lathe toolpath types 60..73 and 201..236.
bool is_lathe_op_type(int toolpath_type);

// Copies the host operation `op_id` into the block. Returns its 1-based position
// in the operation list, the list's length when it is not there, 0 for an empty list.
// axis_class: the class word a lathe tool angle is solved with (0 for none).
int get_ops(int op_id, NciBlock& block, int axis_class);

// Total holder length of tool `tool_number` over the host's tool list (filled
// into `tools` and released before the return); `segment_count` gets the holder's
// segment count and stays as it was when no holder is found.
double get_holder_length(int tool_number, std::vector<host::HolderSegment>& holder, int16_t& segment_count,
                         std::vector<host::Tool>& tools);

// The tool number of operation `op_id` in the host's operation list; false when
// the list does not hold the operation.
bool operation_tool(int op_id, int& tool_number);

// The chuck of the part: its frame (six doubles) and two further values; `value`
// gets the integer association. Returns the chuck's count + 1, 0 without a chuck.
int get_chuck_assoc(double frame[6], int& value, double extra[2]);

// Entry i of an array of Vec3.
Vec3* vec3_at(Vec3* base, int i);
