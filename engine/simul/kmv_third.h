// kmv_third.h - third-axis positioning.
//
// A machine with a third rotary axis reaches a tool vector at many third-axis
// angles, each with its own tilt and rotate. For one tool position (the start
// of an operation, a drill point, one move) these routines choose that angle:
// third_as_setup among the setups of the parameter file (each one a fixed third
// position), third_axis within the setup in use (from a misc value, over its
// index positions, by a window search, or by the OPTIMIZE rule through
// opti_angle). They report by return values and the limit counters of g; none
// shows a message.
#pragma once

#include "engine/kmv_state.h"

#include <cstdint>
#include <vector>

// One candidate of a search: its limit warnings, the angles analyse_angles
// chose, its score (-1 unusable) and the solution it came from.
struct ThirdAxisCandidate {
    uint32_t limits = 0;
    AxisAngles angles;
    double score = 0;
    AngleSolution solution;
};

// Chooses the setup (the third-axis position) for the tool vector among the
// setups of the table and makes it the working setup: g.index, current_setup,
// `axis_class` (make_setup's word), `out` (its angles) and the block's
// rotate-free byte follow the choice. Returns 0, 0x1000 when the setup forced by
// the selection mode has no usable solution, 0x2000 when no setup could be
// chosen (the working setup then stays as g.index names it). More than 256
// setups: 0 at once, nothing changed.
uint32_t third_as_setup(NciBlock& block, Vec3 tool_vector, AxisAngles& out, uint32_t& axis_class);

// Chooses the third angle of the setup in use for the tool vector and solves
// tilt and rotate with it into `out`; `point` is the tool position (OPTIMIZE
// POSITION), `path` counts only for PATH_POLAR. Returns 0, 0x1000 (a limit: no
// usable angle, or 512 or more index positions) or 0x8000 (fatal). The working
// setup is left as setups[g.index], except after a polar search, which leaves
// it turned to the angle found. A polar path asks for the tool along the rotate
// axis as the part sees it at the third angle (a table third turns that axis);
// no such angle within the travel is a limit, SHAFT or not. OPTIMIZE SHAFT on
// other paths: the rule's angles where the tool they give lies along the vector
// within every axis's travel, else the nearest position that does; 0x1000 when
// there is none.
int third_axis(NciBlock& block, Vec3 tool_vector, AxisAngles& out, uint32_t path, uint32_t& axis_class, Vec3 point);

// The working setup becomes setups[g.index] turned by `angle` degrees about its
// third axis (the parts the third axis carries), marked as a turned copy (id -1)
// holding that angle.
void current_setup_angles(double angle);
// The same from `base` (a working setup the run has adjusted) in place of setups[g.index].
void turn_setup_to_third(const SetupRecord& base, double angle);
// The working setup as the machine stands at third angle 0: a turned copy turned
// back (its angle then goes to the transforms as the third angle), else as it is.
void unturned_working_setup(SetupRecord& out);

// Best solution of the setup in use under OPTIMIZE DIRECTION or POSITION: a
// window search of the third angle that maximises the opti vector's dot product
// with the head's tool vector (DIRECTION) or with the machine position of
// `point` (POSITION). out.third is the angle, out.opti its value; out stays
// zeroed when no angle is usable. `mode` is not read. Leaves the working setup
// turned; the caller restores it.
void opti_angle(int mode, Vec3 point, Vec3 tool_vector, AngleSolution& out);

// Evaluates the angles from, from + step, ... up to `to` into `table` (resized
// to their number, which it returns; 0 when to < from or the step is not
// positive). Each candidate holds its solution with the angle as third and the
// opti value, -9999 when the angle gives no usable solution.
int opti_from_to(Vec3 point, Vec3 tool_vector, double from, double to, double step,
                 std::vector<ThirdAxisCandidate>& table);

// The SHAFT third angle of tool vector v (a unit vector) at the given tilt and
// rotate: v turned back by the rotate and the tilt about the axes of `turn`,
// then measured from the base tool vector of `measure` about its tilt axis.
// Exactly 180 and 0 at and beyond -1 and 1; never 360.
double shaft_third_angle(const Vec3& v, double tilt, double rotate, const SetupRecord& turn,
                         const SetupRecord& measure);

// SHAFT: the machine's tool at tilt, rotate and third, rebuilt by its own turns,
// lies along v and each angle lies within its axis's travel (to the axes' steps).
bool shaft_points_along(Vec3 v, double tilt, double rotate, double third);

// The start angles of an operation on a SHAFT setup (OPTIMIZE SHAFT): the rule's
// third angle with the tilt and rotate that point `spindle` (the tool axis, or
// an aggregate head's spindle row, with its `side` row) on the machine turned to
// it, where they point the tool along the spindle within every axis's travel;
// else the position nearest the previous one that does, searched over the third
// axis's angles. Returns 0, or 0x1000 when no third angle within the travel
// reaches the spindle (`out` then holds the rule's angles). The working setup is
// left as the operation made it.
int shaft_start_angles(NciBlock& block, Vec3 tool, Vec3 spindle, const Vec3& side, AxisAngles& out, int axis_class);
