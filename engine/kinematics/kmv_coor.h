// kmv_coor.h - coordinate transforms, extents, output rounding and wrapping.
//
// Points move between three frames: the operation's plane (the NCI input), the
// part (world) frame, and the machine's linear axes for given rotary angles.
// Angles are degrees; an `angles` array holds tilt, rotate, third.
#pragma once

#include "engine/kmv_state.h"

#include <cmath>
#include <string>
#include <vector>

// --- extents boxes: the first widened by output positions, the second by input ones ---
void extend_minmax_first(const Vec3& a, const Vec3& b);
void extend_minmax_second(const Vec3& a, const Vec3& b);
void extend_minmax_first_point(const Vec3& p);
void extend_minmax_second_point(const Vec3& p);

// --- output rounding ---
// The value rounded to the output decimals (g.round = 10^decimals), half away
// from zero; a zero result is +0. A non-positive g.round leaves the value as it is.
double round_output(double value);
// The same, with the rounded value as a whole number of output units as well
// (value = units / g.round); counted: the value was rounded (a positive
// g.round and a finite value), else units is 0.
struct RoundedOutput {
    double value = 0;
    double units = 0;
    bool counted = false;
};
// Inline: the writers of the motion records format the units while the
// division that gives the value is still under way.
inline RoundedOutput round_output_units(double value)
{
    if (g.round <= 0 || !std::isfinite(value))
        return {value, 0, false};
    const double r = g.round;
    // The whole part without a library call: floor of a positive argument, ceil
    // of a negative one (a zero may lose its sign); from 2^52 on every double is whole.
    const double x = value >= 0 ? value * r + 0.5 : value * r - 0.5;
    constexpr double ALL_WHOLE = 4503599627370496.0;
    const double units = std::fabs(x) < ALL_WHOLE ? static_cast<double>(static_cast<long long>(x)) : x;
    const double v = units / r;
    return {v == 0 ? 0.0 : v, units, true};
}
// The same on each component, in place.
void round_output_vec3(Vec3& v);

// --- block frames ---
// out = transpose(plane matrix) p + block origin.
void block_local_to_world(const Vec3& p, const NciBlock& block, Vec3& out);
// out = rot_matrix (transpose(prot) p): the input frame turned by the setup.
void block_apply_matrices(const Vec3& p, const NciBlock& block, Vec3& out);
// out1: the block point in the plane's reference frame; out2: its machine point.
// path: the operation's path word (PATH_PLANE: the block's matrices give the
// machine point, else mchn_to_glbl with the block's angles).
void transform_block_point(const Vec3& in, const NciBlock& block, int path, Vec3& out1, Vec3& out2);
// True when transform_block_point's machine point is mchn_to_glbl (keep 0, the
// block's angles) of transpose(plane matrix) p: a milling block, no plane path,
// no aggregate turned before its matrices.
bool block_point_through_angles(const NciBlock& block, int path);

// --- tool vector of a set of angles ---
// Reads setups[g.index], not current_setup.
void tool_vector_from_angles(Vec3& out, const double angles[3]);
inline void tool_vector_from_angles(Vec3& out, double tilt, double rotate, double third)
{
    const double angles[3] = {tilt, rotate, third};
    tool_vector_from_angles(out, angles);
}
// The same chain through the head-mounted axes only.
void head_tool_vector_from_angles(Vec3& out, const double angles[3]);
// p += the tool offset vector of g turned by the axes that carry the tool.
void calc_tool_vector(const double angles[3], Vec3& p);

// --- machine positions ---
// Position of the linear axes for part point `in` with the rotary axes at
// `angles`. keep 0 lets the per-operation calculation modes skip the rotary step
// (MODE_NOCALCUL; with MODE_MAP `in` is then overwritten with its mapped value).
void mchn_to_glbl(Vec3& out, Vec3& in, const double angles[3], int keep);
inline void mchn_to_glbl(Vec3& out, Vec3& in, double tilt, double rotate, double third, int keep)
{
    const double angles[3] = {tilt, rotate, third};
    mchn_to_glbl(out, in, angles, keep);
}
// The simulation writer's way back from a machine position to the part point
// (no base-matrix, output-turn or third-axis step), rounded to the output decimals.
void glbl_to_mchn(Vec3& out, const Vec3& in, const double angles[3]);

// --- wrapping onto a rotary axis (axis substitution) ---
// Wraps p onto the cylinder of diameter D: codes -2 and 2 wrap y about the X
// axis, -1 and 1 wrap x about the Y axis. Gives the wrapped point, the outward
// normal (the tool direction) and the radius; returns the wrap angle in degrees.
// Any other code leaves the point unwrapped (normal +Z, angle 0).
double wrap_point(const Vec3& p, int code, double diameter, Vec3& out, Vec3& normal, double& radius);
// Appends the wrapped positions of one motion record (code 0..3, its data line)
// to `moves`, starting from line.prev_point; straight moves are cut by the chord
// deviation (flags 0x100) or the setup's wrap step, arcs by the chord deviation.
// Moves carry the wrapped point, the normal as tool vector and the feed in force
// (-2 rapid), in the frame of the line. Updates `line` and the run totals.
// Returns the number of moves appended (0 when the data line does not scan).
int wrap_move_line(std::vector<Move5x>& moves, NciLine& line, int code, const std::wstring& data, int wrap_code,
                   double diameter, int flags);
// Wraps the motion record when the block's rotary-axis type (tool-change record,
// 17th number) is 1, -1, 2 or -2, with the diameter that follows it; path: the
// operation's path word. Returns the number of moves appended.
int wrap_move(std::vector<Move5x>& moves, const NciBlock& block, NciLine& line, int code, const std::wstring& data,
              int path);

// --- drawing aids (host graphics) ---
// a + offset to b + offset: a move in the background colour, a draw in colour 11.
void draw_debug_line(const Vec3& a, const Vec3& b, const Vec3& offset);
// p + offset to p + v + offset in `color`.
void draw_debug_vector(const Vec3& p, const Vec3& v, const Vec3& offset, int color);
