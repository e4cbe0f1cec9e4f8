// kmv_arcs.h - arc output (the geometry is in kmv_arc_geometry.h).
//
// An NCI arc (records 2 and 3) is given in a plane of its operation by a plane
// code: 0 XY, 1 YZ, 2 XZ (-1 and -2 the other orders), mapping (x, y, z) to the
// plane's (u, v, w). Code 2 turns clockwise and 3 counter-clockwise, seen the way
// the plane code's convention looks at the plane (in plane 2 that is from +Y, so
// there code 2 turns counter-clockwise in (u, v)). Once the arc is in machine
// axes it is written as an arc where it lies in a machine plane and as a chain
// of lines where it does not.
#pragma once

#include "engine/kmv_arc_geometry.h"
#include "engine/kmv_nci.h"
#include "engine/kmv_state.h"

// How do_arcs and do_plane_arcs wrote an arc (their result word).
enum : int {
    ARC_WRITTEN_ARC = 0,     // one arc record in a machine plane
    ARC_WRITTEN_LINES = 1,   // a chain of line records
    ARC_WRITTEN_VIA = 2,     // record 20302 and four via points
};

// Writes the arc of an ordinary operation (block angles through mchn_to_glbl):
// an arc in the machine plane it lies in, via points, or lines. `result` gets
// one of ARC_WRITTEN_*.
void do_arcs(NciOut& out, const NciBlock& block, NciLine& arc, int& result);
// The same for an operation whose plane is mapped onto the machine by the
// block's matrices; path: the operation's path word.
void do_plane_arcs(NciOut& out, const NciBlock& block, NciLine& arc, int& result, int path);

// Pieces of an arc broken into lines: enough that no chord leaves the arc by more
// than the chord deviation, and with line_step none longer than it. At least 1.
int arc_piece_count(double sweep, double radius, bool use_line_step);
