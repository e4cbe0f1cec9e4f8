// kmv_reverse_nci.h - the machine-simulation output: the simulation NCI file
// kmv_rev.nci written from the converted file, and its move records.
//
// Every motion of the converted file becomes one or more code-11 records short
// enough for the simulation; a tool change is preceded by the machine's moves to
// its home positions, one axis at a time (records 31100 to 31400).
#pragma once

#include "engine/kmv_nci.h"
#include "engine/kmv_state.h"

#include <cstdint>
#include <string>
#include <vector>

class CprgssDialog;

// Rereads the converted file `out_path` and writes the simulation NCI file
// `rev_path`, and by the OUTPUT keywords MAKESTLTOOLS and MAKESTLCHUCK the STL
// solids beside the post file `post_path`; up to ten numbers come from the post's
// ".red" file. Leaves the engine's head offset, reference direction, tilt
// preference and working setup as the last records set them. False when a file
// cannot be read or written, a .red value or a written number is not finite, or
// a solid is refused: `why` then names the file (and line), and neither the
// simulation file nor a solid of this pass is left. `solids` gets the STL files
// a pass that succeeded wrote (a run that fails later removes them).
bool reverse_nci(const std::wstring& rev_path, const std::wstring& post_path, const std::wstring& out_path, int zero,
                 CprgssDialog* progress, std::wstring* why = nullptr, std::vector<std::wstring>* solids = nullptr);

// One line or arc handed to write_rev_move.
struct RevMove {
    int32_t kind = 0;                // 2 line, 4 arc; any other kind writes nothing
    int16_t plane = 0;               // arc plane code 0, 1, 2, -1, -2
    uint8_t motion = 0;              // 0 rapid, 1 feed, 2 / 3 arc
    int32_t side = 0;                // compensation side 0, 1 left, 2 right (kept, not written)
    double feed = 0;
    uint8_t flag = 0;                // the NCI line flag / 100
    Vec3 start, end;                 // arcs: in the arc's plane
    double centre[2] = {0, 0};
    double radius = 0;
    double sweep = 0;                // radians, signed
};

// Writes a line (cut by g.machsim_maxdrap) or an arc (cut by the chord deviation)
// as code-11 records. tool_code: the pending tool change (0 none), whose home
// moves and tool record a line writes first. out_point gets the last point
// written. angles: A4..A6; axis: the tool axis; transform: points go through the
// block's tool-plane matrix; red: the .red values; tool_len: the tool's length;
// tool_lengths: the values of the last 20007 record.
void write_rev_move(NciOut& out, int tool_code, const NciBlock& block, const RevMove& move, Vec3& out_point,
                    const double angles[3], const Vec3& axis, int transform, const double red[10], double tool_len,
                    const double tool_lengths[7]);

// The home moves of every active home entry from `point` at `angles` (A4..A6), in
// the configured axis order: variant 0 before a tool record, 1 at an operation's
// misc values and at the end of the program.
void write_machsim_moves(NciOut& out, int variant, const Vec3& point, const double angles[3], const double red[10],
                         double tool_len);
