// kmv_cutcomp.h - cutter-radius compensation of 2-D contours inside the run.
//
// When the machine wants tool-centre paths, the run hands the records of a
// compensated operation to cutcomp_block as text. The block's moves and arcs
// become ContourLines; compensate_lines turns them into ContourSegments with a
// compensation state each (off, switching on left/right, left/right, switching
// off) and compensate_contour offsets them by the cutter radius in the XY plane:
// lead-in and lead-out moves, corner arcs or extensions at outer corners,
// trimming at inner corners. The block comes back in NCI record form with every
// compensation code 0; each geometric problem becomes an error record there.
#pragma once

#include "engine/kmv_state.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

// One record of the block: a move, an arc, or a line of text passed through.
struct ContourLine {
    uint32_t kind = 0;           // 0 rapid, 1 feed, 2 arc, 3 text, 4 error text
    Vec3 end;                    // machine x, y, z of the record's end
    Vec3 centre;                 // arc centre, machine axes
    double feed = 0;
    int16_t comp = 0;            // 40/140 off, 41 left, 42 right; others keep the state
    int16_t flag = 0;            // contour flag, passed through
    uint32_t plane = 0;          // arc plane: 0 XY, 1 XZ, 2 YZ
    int16_t nci_plane = 0;       // the record's own plane code, written back as read
    uint32_t direction = 0;      // arcs: 2 clockwise, 3 counter-clockwise
    bool full_circle = false;    // set on output for a 360-degree sweep
    std::wstring text;           // text passed through, or the error message
};

struct ContourArc {
    Vec3 start, end, centre;
    double radius = 0;
    uint32_t plane = 0;
    Vec3 u_start, u_end;         // unit vectors from the centre in the arc's plane
    double sweep = 0;            // degrees
    uint32_t direction = 2;
    bool clockwise = true;
};

// The compensator's working record; the off_* fields hold the offset path.
struct ContourSegment {
    uint32_t kind = 0;
    Vec3 start, end;
    double feed = 0;
    int16_t comp = 0;
    int16_t flag = 0;
    int16_t nci_plane = 0;
    Vec3 direction;              // unit chord direction in XY (zero for a tiny chord)
    std::wstring text;
    ContourArc arc;
    // offset geometry
    Vec3 off_start, off_end, off_centre;
    Vec3 n_start, n_end;         // the normals the offset used (zero: none)
    double off_radius = 0;
};

// Compensation states, one per segment.
enum : int { COMP_OFF = 0, COMP_SWITCH_OFF = 1, COMP_ON_LEFT = 2, COMP_LEFT = 3, COMP_ON_RIGHT = 4, COMP_RIGHT = 5 };

struct Compensator {
    std::vector<ContourSegment> segments;
    std::vector<int> states;
    double radius = 0;
    bool sharp_corners = false;
    bool stop_on_error = false;
};

// Rewrites the block in place (records as "code\ndata\n"); radius: the cutter
// radius; error_code: the record code of error records (0: problems are only logged).
void cutcomp_block(std::wstringstream& block, double radius, bool sharp_corners, uint32_t error_code);

// Replaces the lines by the offset path; always true.
bool compensate_lines(std::vector<ContourLine>& lines, double radius, bool sharp_corners,
                      std::vector<std::wstring>* messages = nullptr);

// Offsets c.segments in place; false with "No contour segments" for an empty
// list, or when stop_on_error stopped it at a problem (the list then stays).
bool compensate_contour(Compensator& c, std::vector<std::wstring>& messages);

// --- geometry in the XY plane (degrees) ---
// Sweep from angle a0 to a1 in the given sense; 360 for a sweep of (nearly) 0.
double contour_sweep(double a0, double a1, bool clockwise);

struct LineHit {
    bool found = false;          // false: the lines are parallel
    bool within = false;         // the point lies on both segments
    Vec3 point;                  // on p0-p1 (z interpolated along it)
};
LineHit intersect_line_line(const Vec3& p0, const Vec3& p1, const Vec3& q0, const Vec3& q1);

// Returns the number of points (0, 1 or 2).
int intersect_circle_circle(const Vec3& c1, double r1, const Vec3& c2, double r2, Vec3 points[2]);
int intersect_circle_line(const Vec3& c, double r, const Vec3& p0, const Vec3& p1, Vec3 points[2]);

// p's angle about the centre is the arc's end angle / lies within the arc's sweep.
bool point_at_arc_end(const ContourArc& arc, const Vec3& p);
bool point_on_arc(const ContourArc& arc, const Vec3& p);
