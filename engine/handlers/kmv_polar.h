// kmv_polar.h - polar interpolation: a contour in the plane cut with one linear
// axis and a rotary axis instead of two linear axes.
//
// The run collects the moves of a polar operation (records 0-3; arcs broken into
// chords) and converts the whole list at the end of the operation: each point is
// turned about the rotary axis until it lies on the setup's polar direction, so
// that it becomes a radius and a rotary angle. Angles are kept inside the rotary
// axis's working range (the tool leaves the part to turn back by whole turns),
// segments are refined where the spiral the machine traces leaves the chord, and
// a path through the centre lifts the tool while the rotary axis turns there.
#pragma once

#include "engine/kmv_nci.h"
#include "engine/kmv_state.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One move of a polar operation, in the plane's coordinates.
struct PolarMove {
    int32_t code = 0;                // 0 rapid, 1 line, 2 / 3 arc pieces
    int32_t comp = 0;                // cutter compensation (first piece of an arc only)
    double x = 0, y = 0, z = 0;
    double angle = 0;                // rotary angle, degrees (make_polar_limit)
    double feed = 0;                 // -1: unchanged, -2: rapid
    // Decimal tag: tens the record code (OUTPUTGCODE), units 9 a repositioning
    // to write, 8 a point inserted by the refinement; 90 a repositioning written.
    int32_t pos = 0;
    int32_t flag = 0;
    std::wstring text;               // records that come out right after the move
    // A piece of an XY arc (the move from the point before ends on the arc):
    // the refinement keeps the machine's path on the arc, not on the chord.
    // arc_grow: how far the radius changes over the piece (an arc whose start
    // and end radii differ carries its radius evenly; a split piece less).
    bool on_arc = false;
    double arc_cx = 0, arc_cy = 0;
    double arc_grow = 0;
};

// The arc being collected and the last point collected (the start of the next arc).
struct PolarArcRecord {
    int32_t code = 0, plane = 0, comp = 0;
    Vec3 end;
    Vec3 centre;
    double depth = 0, feed = 0;
    int32_t flag = 0, full_circle = 0;
    double radius = 0, sweep = 0, length = 0;
    Vec3 last;
    int32_t id = 0, source_id = 0;
};
extern PolarArcRecord polar_arc;
// The record as the module starts it: zeroed, code, plane, compensation and id
// -1, the source id -2.
void op_record_init(PolarArcRecord& r);
// A clean start for a run: the arc record and the refinement depth.
void polar_reset();

// Appends the move(s) of one data line of record `code` (0-3). Returns the number
// appended; 0 when the line does not hold the record's numbers.
int collect_polar_moves(int code, const std::wstring& data, std::vector<PolarMove>& moves);

// Polar direction (unit, x y) and centre (x y) of a block in its plane's coordinates.
void get_polar_dir_cntr(NciBlock block, Vec3& dir, Vec3& centre);
// Tilt angle that presents tool direction v under the setup in use.
double polar_tilt_angle(const Vec3& v);
// Angles of a point (world coordinates): rotate turns it onto the polar
// direction; tilt from the tool axis; third 0. Returns 0, or 8 when the point
// lies on the rotary axis (the previous angles are given then).
int polar_point_angles(const Vec3& point, const Vec3& tool_axis, AxisAngles& out);
// Segment a-b of length `length` against the centre: 2 it runs through it
// (cross = the centre or the end at it), 1 it passes close (cross = the foot of
// the perpendicular), 0 neither.
int polar_centre_crossing(const PolarMove& a, const PolarMove& b, double length, const Vec3& centre, Vec3& cross);
// The first move from `start` at least 0.0001 from the centre, with its rotate
// angle; false when there is none.
bool first_offcentre_move(const NciBlock& block, size_t start, const Vec3& centre,
                          const std::vector<PolarMove>& moves, double& angle, size_t& index);
// Keeps the angles inside the rotating axis's working range; returns the number
// of moves marked for repositioning (the first move never is), or -1 when the
// range is narrower than a turn and the moves need an angle outside it (the
// contour cannot be cut within the range; the angles are left as they were).
int adjust_rot(std::vector<PolarMove>& moves);

// What make_polar_limit knows of the operation while it writes it.
struct PolarRun {
    NciBlock* block = nullptr;
    int path = 0;
    int options = 0;                 // option bits of write_output_records
    Vec3 dir, centre;                // plane coordinates
    Vec3 tool_axis;                  // world
    bool reverse = false;            // the tool axis points against the rotating axis
    double tilt = 0;
    double high_z = -1e38;           // highest cutting z
    double top_z = -1e38;            // highest z of any move (rapids and clearance too)
    double depth_step = 0;
    double plunge_feed = -1, retract_feed = -2, cut_feed = -1;
    double third = 0;                // the third angle the machine stands at
    SetupRecord machine;             // the working setup turned back to third 0
};

// The machine position of a world point at tilt and rotate. The working setup of
// a polar operation on a machine with a third axis is turned to the third angle
// (the machine as the part sees it); the position is then the machine's own at
// that angle. `third` is the angle of an unturned working setup; `unturned`, when
// given, is the working setup turned back (else it is made here).
void polar_machine_position(Vec3& out, const Vec3& world, double tilt, double rotate, double third,
                            SetupRecord* unturned = nullptr);

// 0 when the tool axis lies along the rotary axis of the working setup (turned
// to the third angle, as the part sees it); else a limit counted, logged for
// `function`, and RESULT_LIMIT: turning the rotary axis would carry the tool
// off the programmed axis.
int polar_tool_off_axis(const Vec3& tool_axis, const char* function);

// Refines segment a-b into `out` (inserted points only): midpoints while the
// spiral leaves the chord by more than the chord deviation, at most
// g.maxopdeldybde levels. A deviation above max_dev (when above 1e-6) inserts
// nothing.
void polar_opdel(const PolarRun& run, std::vector<PolarMove>& out, const PolarMove& a, const PolarMove& b,
                 double max_dev);
// Writes the refinement between a and b (not b itself); b's feed and flag follow.
void write_polar_run_opdel(NciOut& out, PolarRun& run, const PolarMove& a, PolarMove& b);
// The repositioning at a rotary limit: `at_limit` written at `limit_angle`, the
// tool lifted, the rotary axis turned to `new_angle`, the tool brought back.
void write_polar_run(NciOut& out, PolarRun& run, const PolarMove& at_limit, double limit_angle, double new_angle);
// Converts and writes the whole operation. code: the header group due before
// the first move (0 none); options: passed to write_output_records; flags: 16
// keeps the angles in the rotary range (adjust_rot). Returns 0, or RESULT_LIMIT
// (a limit counted, nothing written) when the contour cannot be cut within the
// rotary range, or a repositioning has no height above the part to turn at.
int make_polar_limit(NciOut& out, int code, NciBlock& block, int options, int flags,
                     std::vector<PolarMove>& moves);
