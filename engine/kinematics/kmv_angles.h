// kmv_angles.h - rotary-axis angles of a tool vector for the working setup.
//
// solve_angles turns a tool vector into the two tilt/rotate candidates of
// `current_setup`, rounded to the axis resolutions and classified against the
// limits; analyse_angles picks one of them against the previous position. Both
// run for every five-axis move: neither allocates nor logs on its normal path.
// Angles are in degrees. Results are bit masks, never exceptions.
#pragma once

#include "engine/kmv_state.h"

#include <cstdint>

// Warning mask of solve_angles (AngleSolution::error_state); ANGLE_POS_WARN and
// ANGLE_NEG_WARN (kmv_state.h) are the soft bits of solution 1 and 2.
enum : uint32_t {
    ANGLE_SINGULAR = 0x1,            // along the rotate axis, or no rotary axis
    ANGLE_OUT1 = 0x10,               // tilt of solution 1 / 2 outside the working range
    ANGLE_OUT2 = 0x20,
    ANGLE_TURN1 = 0x40,              // rotate of solution 1 / 2 outside the working rotate range
    ANGLE_TURN2 = 0x80,
    ANGLE_FATAL1 = 0x1000,           // solution 1 / 2 unusable
    ANGLE_FATAL2 = 0x2000,
    ANGLE_ROTATE_FATAL = 0x4000,     // both rotate roundings above the fatal tolerance
    ANGLE_NO_SOLUTION = 0x3330,      // returned alone
    ANGLE_NO_SIDE = 0x3000,          // the side-vector check matched neither solution
};

// solve_angles modes.
enum : uint32_t {
    SOLVE_KEEP_ROTATE = 0x2,         // singular: keep the previous rotate (no side vector)
    SOLVE_NO_TILT_STEP = 0x4,        // no tilt rounding on a setup with SIMULTANNOSTEP
    SOLVE_TILT_ONLY = 0x100,         // quick solve of the two tilts
};

// analyse_angles results.
enum : int {
    ANALYSE_LIMIT = 4096,
    ANALYSE_FATAL = 32768,
};

// acos / asin in degrees with the argument clamped to [-1, 1].
double acos_deg(double x);
double asin_deg(double x);

// `a` moved by whole turns to within 180 degrees of `ref` (gap in (-180, 180]).
// A non-finite angle comes back unchanged.
double angle_near(double ref, double a);
// |a - angle_near(a, b)|: the angular distance of two angles.
double angle_distance(double a, double b);

// v rounded to a multiple of step, halves away from zero (step 0: unchanged);
// |v| < 1e-7 becomes 0. Returns |new - old|, 0 when below 1e-7.
double round_step_in_place(double& v, double step);
// The same rounding, v unchanged.
double round_to_step(double v, double step);

// Fills both solutions of `tool` (normalised in place) for `current_setup` and
// returns the warning mask. `side`: a second tool direction, all zero when none.
// The caller's `third` and the free fields of `angles` are kept.
uint32_t solve_angles(AngleSolution& angles, Vec3& tool, const Vec3& side, uint32_t solve_mode);

// Adds the working, soft and fatal bits of the two tilts against the tilt axis's ranges.
uint32_t angle_limit_flags(double tilt1, double tilt2, uint32_t mask);
// The same against extra-limit entry `entry` (0..7), for a solution only while its
// rotate lies strictly inside the entry's rotate interval.
uint32_t ex_limit_flags(int entry, double tilt1, double tilt2, double rotate1, double rotate2, uint32_t mask);
// Clamps both tilts into the tilt axis's working range.
void clamp_tilt_pair(double& tilt1, double& tilt2);
// True when the side vector, turned back by one solution's angles, meets row 0 of
// the base matrix; the other solution then takes that one's angles.
bool match_side_vector(AngleSolution& angles, const Vec3& side, double& distance);
// Bits 1/2/4 (above g.angle_tol) and 16/32/64 (above the setup's DRILL5AXISMAX
// thresholds) for the axes that move from g.prev_angle to these angles.
int rotary_motion_mask(double tilt, double rotate, double third);

// Chooses one solution against `prev` (the last chosen position; g.prev_angle
// weighs the choice) and writes it into prev. flags: the setup's AXIS_* class word
// (0x10 brings rotates into the rotate range, 0x40 marks rotates left outside).
// Each soft-limit warning adds 1 to warn_count. quiet: no limit log lines.
// Returns 0, ANALYSE_LIMIT (stop at a limit; g.ignore passes) or ANALYSE_FATAL.
int analyse_angles(AxisAngles& prev, AngleSolution& angles, const Vec3& tool, int flags, uint32_t& warn_count,
                   int quiet);
// Notes the last analyse_angles limit for the run's report: as refused when
// `result` (its return) stops at a limit, as counted when `warnings` (the
// warn_count it added to) is above 0. For the callers that keep its result.
void note_angle_limits(int result, uint32_t warnings);
// Whether the angles tilt, rotate (third 0) point the tool along the unit
// vector `tool`: a limit met at angles that point it elsewhere is not one the
// position needs (no setting of the axes gives it).
bool angles_give_tool(double tilt, double rotate, const Vec3& tool);
