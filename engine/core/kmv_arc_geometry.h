// kmv_arc_geometry.h - an NCI arc's sweep, radius and extent in its plane.
//
// Plane geometry only, in the plane coordinates (u, v, w) of the arc's plane
// code (see kmv_arcs.h): the arc writers and the rotary wrap (kmv_coor) measure
// an arc here before they take it into machine axes.
#pragma once

#include "engine/kmv_state.h"

// The box of an arc in its plane.
struct ArcBox {
    double x_lo = 0, y_lo = 0, x_hi = 0, y_hi = 0;
};

// Sweep (radians, 0..2 pi) of the arc from start to end about centre, in plane
// coordinates (x and y of each used) by code, plane code and full-circle flag.
// radius: the geometric mean of the start and end radii (0 when either is 0);
// box: the arc's extent in the plane.
double arc_sweep(double& radius, ArcBox& box, int code, int plane, const Vec3& start, const Vec3& end,
                 const Vec3& centre, int full_circle);
// Widens the box by the points at 0, 90, 180 and 270 degrees that the arc passes,
// from start_angle over sweep, counter-clockwise for code 3, else clockwise.
void arc_quadrant_points(ArcBox& box, int code, const Vec3& centre, double radius, double start_angle,
                         double sweep);
// Fills the arc's sweep, radius and helical length (arc.length) from its plane
// values (arc_start, arc_end, centre in arc_values) and gives the corners of its
// extent in the plane, at the end depth.
void arc_extent(NciLine& arc, Vec3& low, Vec3& high);
