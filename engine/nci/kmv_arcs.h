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
// one of ARC_WRITTEN_*. The arc's sweep, radius and length are arc_extent's.
void do_arcs(NciOut& out, const NciBlock& block, NciLine& arc, int& result);
// The same for an operation whose plane is mapped onto the machine by the
// block's matrices; path: the operation's path word.
void do_plane_arcs(NciOut& out, const NciBlock& block, NciLine& arc, int& result, int path);

// Pieces of an arc broken into lines: enough that no chord leaves the arc by more
// than the chord deviation, and with line_step none longer than it. At least 1.
int arc_piece_count(double sweep, double radius, bool use_line_step);

// --- does what is written follow the input? ---
// An arc in machine axes as the follow check sees it: about `centre`, from the
// radius r0 along the unit `along` to r1, turning `sweep` radians from `along`
// towards `across` (unit, a quarter turn on), rising `rise` along `depth` on the
// way. The input arc (ArcInMachine) is the programmed arc carried into machine
// axes, `ok` when that map could be made; the written one (WrittenArc) is the
// path a post draws from a written record.
struct ArcInMachine {
    Vec3 centre;           // machine point of the centre at the start depth
    Vec3 along, across;    // the unit start direction, and its turn a quarter in the arc's sense
    Vec3 depth;            // one unit along the arc's depth
    double r0 = 0, r1 = 0; // start and end radius (the input may round them apart)
    double sweep = 0;      // radians, from the plane coordinates themselves
    double rise = 0;       // end depth less start depth
    bool ok = false;
};
struct WrittenArc {
    Vec3 centre, along, across, normal;
    double r0 = 0, r1 = 0, sweep = 0, rise = 0;
};

// True when the two paths stay within the follow tolerance (the chord deviation,
// never below the distance tolerance or one unit of the output rounding) of each
// other at every sample, every 5 degrees (at least 8, at most 72), point for
// point at the same fraction of their sweeps. arc_follows_by_samples takes every
// sample; arc_follows spares them where a bound of the distance over the whole
// sweep leaves a clear margin, with the same answer.
bool arc_follows(const ArcInMachine& in, const WrittenArc& w);
bool arc_follows_by_samples(const ArcInMachine& in, const WrittenArc& w);
// The follow tolerance itself, for writers that check their arcs their own way.
double arc_follow_tolerance();
