// kmv_stl_tools.h - binary STL solids of the milling tools and of the chuck for
// the host's machine simulation.
//
// A tool solid is a surface of revolution: a profile (radius against height) from
// the tool's type and dimensions, extended by its holder, revolved about the tool
// axis. The chuck solid is one stepped jaw. Both are written as closed solids
// wound outward (every edge shared by exactly two facets), so the simulation can
// test them for collisions. The file is written as the solid is made, its size
// bounded beforehand; a failed or refused solid leaves no file behind.
#pragma once

#include "engine/kmv_state.h"
#include "host/host.h"

#include <cstdint>
#include <string>
#include <vector>

// One point of a tool profile: radius and height above the tip.
struct ProfilePoint {
    double r = 0;
    double z = 0;
};

// The tool as the simulation writer read it from records 20004 and 20007.
struct StlTool {
    int32_t number = 0;
    int16_t type = 0;                // tool type 1..22 (the text table's "deftool")
    int16_t int2 = 0, int3 = 0;
    double diameter = 0;
    double corner_radius = 0;
    double real6 = 0;
    double tip_angle = 0;            // degrees
    double lengths[7] = {0, 0, 0, 0, 0, 0, 0};   // record 20007: [1] L2 .. [6] L7
};

// Appends one facet (normal, three vertices, attribute 0) to `stl`. Returns 1 when
// written, 0 when the facet is degenerate (two vertices equal once stored as
// float32, or no area) and skipped.
int write_stl_facet(std::string& stl, const Vec3& p1, const Vec3& p2, const Vec3& p3);

// Revolves the profile segment from (r_b, z_b) to (r_a, z_a) (in profile order,
// so the solid lies left of it) in n steps, wound outward. Returns the facets
// written; 0 when n < 1.
int revolve_profile(int n, double z_a, double z_b, double r_a, double r_b, std::string& stl);

// Appends the profile of `tool` from its tip (0, 0) to the top of its shank (with
// no holder: to the top of its length). Radii below 0 (a shrink larger than the
// tool) are 0.
void make_2d_tool(std::vector<ProfilePoint>& profile, const StlTool& tool, bool has_holder, double tolerance,
                  double shrink);

// Writes the tool with its holder (segments from the tool upward in reverse
// order) to `path`, top at z = 0, tip at -length. Returns 0 when written, 1 when
// nothing was written (no usable tolerance, a profile of fewer than two points,
// dimensions beyond what float32 holds, a solid of too many facets, a file that
// cannot be written: then no file is left, and `why` says why).
int write_stl_tool(const StlTool& tool, double tolerance, double shrink, int holder_count,
                   const std::vector<host::HolderSegment>& holder, const std::wstring& path,
                   std::wstring* why = nullptr);

// Writes the stepped jaw of the chuck values d0..d5 in its own coordinates;
// `kind` is get_chuck_assoc's count (1 or above 4: steps rise from z 0). Returns
// 0 when written, 1 when not (values beyond what float32 holds, a jaw without
// volume, a file that cannot be written: no file is left, `why` says why).
int write_stl_chuck(const double values[6], int kind, int unused, const std::wstring& path,
                    std::wstring* why = nullptr);
