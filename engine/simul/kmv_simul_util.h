// kmv_simul_util.h - small helpers the simultaneous-motion files share (not for
// other callers): vector arithmetic by value, digits of a move's position code,
// the log of the subsystem.
#pragma once

#include "engine/kmv_log.h"
#include "engine/kmv_nci.h"
#include "engine/kmv_state.h"

#include <cmath>
#include <string>

namespace simul {

inline Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(double s, const Vec3& v) { return {s * v.x, s * v.y, s * v.z}; }
inline Vec3 operator-(const Vec3& v) { return {-v.x, -v.y, -v.z}; }
inline double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double length(const Vec3& v) { return std::sqrt(dot(v, v)); }
// The unit vector of v; zero for a zero vector.
inline Vec3 unit(const Vec3& v)
{
    const double l = length(v);
    return l > 0 ? Vec3{v.x / l, v.y / l, v.z / l} : Vec3{};
}

// Digits of a move's decimal-coded position.
inline int tens(int position) { return (position / 10) % 10; }
inline bool is_rapid(double feed) { return feed < -1; }

// Equal points, axis points and zeroed rotates.
constexpr double POINT_EPS = 1e-7;
// Band within which two angles count as equally near, and a tilt limit as a singular angle.
constexpr double ANGLE_BAND = 0.001;
// The largest rotate step between neighbours before the 60-degree splitter cuts it.
constexpr double ROTATE_STEP_MAX = 60.1;

inline void log_simul(const char* function, const std::wstring& text) { log_write("kmv_simul", function, text); }

// "%d\n%.9g %.9g\n" under code.
void put_pair_record(NciOut& out, int code, double a, double b);
// The OUTPUT records that precede a move's record 11 (DISTTOROTATEAXIS,
// DIRVECTOR, SIDEVECTOR, TOOLVECTOR, SURFVECTOR, MILLPLUSB40C40), each when its
// code is set; tool: the move's tool vector, machine: its machine point.
void write_companion_records(NciOut& out, const NciBlock& block, const Move5x& m, const Vec3& tool,
                             const Vec3& machine);

} // namespace simul
