// kmv_g0123.h - the motion-line rewriters (records 0, 1, 2, 3) and the drill
// cycle written as motion.
//
// The run hands each motion line of a block whose rotary position is settled to
// one of the rewriters with the run's NciLine, which they update (previous point,
// feed in force, compensation side, totals). Points are taken into machine axes
// by transform_block_point.
#pragma once

#include "engine/kmv_nci.h"
#include "engine/kmv_state.h"

#include <string>

// The numbers of a motion line, scanned once: records 0 and 1 hold six
// ("%d %lf %lf %lf %lf %d"), records 2 and 3 ten ("%d %d", six "%lf", "%d %d").
// count: how many were read before the first that does not read.
struct MoveNumbers {
    double v[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    int count = 0;
};
MoveNumbers scan_move_numbers(int code, const std::wstring& data);

// Record 0 / record 1. out_code: the code of the header group written before the
// move (write_output_records), 0 for none. data: the line's data text, numbers
// its numbers when the caller has scanned them already. False (and a log line)
// when the data line does not hold a move; nothing is then written.
bool rewrite_rapid_move(NciOut& out, int out_code, const NciBlock& block, NciLine& line, const std::wstring& data,
                        int path);
bool rewrite_rapid_move(NciOut& out, int out_code, const NciBlock& block, NciLine& line, const std::wstring& data,
                        const MoveNumbers& numbers, int path);
bool rewrite_line_move(NciOut& out, int out_code, const NciBlock& block, NciLine& line, const std::wstring& data,
                       int path);
bool rewrite_line_move(NciOut& out, int out_code, const NciBlock& block, NciLine& line, const std::wstring& data,
                       const MoveNumbers& numbers, int path);
// Records 2 and 3 (code); writes no header group.
bool rewrite_arc_line(NciOut& out, int code, const NciBlock& block, NciLine& line, const std::wstring& data,
                      int path);
bool rewrite_arc_line(NciOut& out, int code, const NciBlock& block, NciLine& line, const std::wstring& data,
                      const MoveNumbers& numbers, int path);

// Adds the move's time and length to the operation totals of g (rapid or feed).
void add_move_time(const NciBlock& block, const NciLine& line);
// Clears the ten-thousands digit of a lathe move flag when it is below 7.
int transform_move_code(int v);

// Writes one drill cycle of `drill` (cycle, parameters) as motion along `axis`
// (unit, top to hole) from the top point to the hole: five-axis moves with the
// cycle angles (tilt, rotate, third) when five_axis is set, else records 0 and 1;
// tapping and boring add their spindle and dwell records. The block gives the
// spindle speed.
void write_drill_move(NciOut& out, const NciBlock& drill, const Vec3& top, const Vec3& hole, double axis_length,
                      const NciBlock& block, uint8_t five_axis, const Vec3& axis, const Vec3& angles);
