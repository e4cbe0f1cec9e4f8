// machine_support.h - test machines for the kinematics.
//
// A Machine names its axes the way a SETUP section does (direction, head or
// table, limits); build() turns it into a SetupRecord as the SETUP reader leaves
// it, completes it with the engine's post_init_setup (base matrix, axis
// products, gamma and delta, singular angles) and installs it as setups[0] and
// current_setup. turned() and singular_tilt() find the geometry by turning
// vectors, to check the engine's closed forms against.
#pragma once

#include "geometry_support.h"

#include "engine/kmv_log.h"
#include "engine/kmv_matrix.h"
#include "engine/kmv_prm.h"
#include "engine/kmv_sets.h"
#include "engine/kmv_state.h"
#include "platform/platform.h"

#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <string>

struct AxisDef {
    bool present = false;
    bool head = false;
    Vec3 dir;
    Vec3 point;
    // LIMIT min max step soft fatal dir; no limit when min == max
    double min = 0, max = 0, step = 0, soft = 0, fatal = 0;
    int zone_dir = 0;
};

struct Machine {
    std::string name;
    AxisDef tilt, rotate;
    Vec3 tool0{0, 0, 1};
    Vec3 base0{1, 0, 0};
};

// The LIMIT line of one axis, read by the SETUP reader itself.
inline void set_limit(SetupRecord& s, int i, double min, double max, double step, double soft, double fatal,
                      int dir)
{
    read_limit_line(s, i, platform::from_utf8(fmt::format("LIMIT {} {} {} {} {} {}", min, max, step, soft, fatal, dir)));
}

// The tilt that lays the tool along the rotate axis: a scan of the tilt, then a
// golden-section search of the smallest distance from the axis (sharp at its
// minimum, unlike the dot product), independent of the solver's closed form.
inline double singular_tilt(const SetupRecord& s)
{
    auto off_axis = [&](double t) {
        const Vec3 c = cross3(turned(s.tool0, s.direction[0], t), s.direction[1]);
        return std::sqrt(dot3(c, c)) + (dot3(turned(s.tool0, s.direction[0], t), s.direction[1]) < 0 ? 2 : 0);
    };
    double best = 0, best_off = 10;
    for (int i = -1800; i < 1800; ++i) {
        const double off = off_axis(i * 0.1);
        if (off < best_off) best_off = off, best = i * 0.1;
    }
    double lo = best - 0.1, hi = best + 0.1;
    for (int i = 0; i < 200; ++i) {
        const double m1 = lo + (hi - lo) * 0.381966, m2 = lo + (hi - lo) * 0.618034;
        if (off_axis(m1) > off_axis(m2))
            lo = m1;
        else
            hi = m2;
    }
    return std::round((lo + hi) / 2 * 1e9) / 1e9;
}

// The setup as the SETUP reader leaves it, before its completion.
inline SetupRecord read_machine(const Machine& m)
{
    SetupRecord s;
    s.weight[0] = s.weight[1] = s.weight[2] = 1.0;
    s.tool0 = m.tool0;
    s.base0 = m.base0;
    s.singularity = 1e-6;
    s.error_tolerance = 0.0001;
    const AxisDef* axes[2] = {&m.tilt, &m.rotate};
    for (int i = 0; i < 2; ++i) {
        const AxisDef& d = *axes[i];
        s.present[i] = d.present;
        s.head[i] = d.head;
        s.direction[i] = d.present ? unit(d.dir) : Vec3{};
        s.point[i] = d.point;
        if (d.min < d.max || d.step != 0)
            set_limit(s, i, d.min, d.max, d.step, d.soft, d.fatal, d.zone_dir);
    }
    return s;
}

// Builds and completes the setup, installs it as setups[0] and current_setup (g.index 0).
inline SetupRecord& build(const Machine& m)
{
    setups[0] = read_machine(m);
    post_init_setup(0);
    current_setup = setups[0];
    // The completion logs the base matrix; the tests read only what follows.
    if (!log_path().empty()) {
        std::error_code ec;
        std::filesystem::remove(platform::to_utf8(log_path()), ec);
        log_reset();
    }
    g.index = 0;
    return current_setup;
}

// After a test changed current_setup: the table entry that tool_vector_from_angles reads follows.
inline void sync_setup() { setups[g.index] = current_setup; }

inline Vec3 vec(double x, double y, double z) { return {x, y, z}; }

// The machine kinds every solver check runs on.
inline Machine ac_head_table()
{
    Machine m{"A/C head-table", {}, {}, {0, 0, 1}, {1, 0, 0}};
    m.tilt = {true, true, {1, 0, 0}, {}, -110, 110};
    m.rotate = {true, false, {0, 0, 1}, {}};
    return m;
}

inline Machine bc_table_table()
{
    Machine m{"B/C table-table", {}, {}, {0, 0, 1}, {1, 0, 0}};
    m.tilt = {true, false, {0, 1, 0}, {}, -120, 120};
    m.rotate = {true, false, {0, 0, 1}, {}};
    return m;
}

// Horizontal head-head: rotate about Y, tilt about X, tool along Z (delta -90).
inline Machine head_head_horizontal()
{
    Machine m{"head-head horizontal", {}, {}, {0, 0, 1}, {1, 0, 0}};
    m.tilt = {true, true, {1, 0, 0}, {}};
    m.rotate = {true, true, {0, 1, 0}, {}};
    return m;
}

// Nutating head: tilt axis at 45 degrees to the spindle; reaches the upper hemisphere.
inline Machine nutating_45()
{
    Machine m{"45 degree nutating head", {}, {}, {0, 0, 1}, {1, 0, 0}};
    m.tilt = {true, true, {0, -1, 1}, {}};
    m.rotate = {true, true, {0, 0, 1}, {}};
    return m;
}

// No axis perpendicular to another or to the tool.
inline Machine oblique()
{
    Machine m{"oblique", {}, {}, {0.1, 0.1, 1}, {1, 0, -0.1}};
    m.tilt = {true, true, {1, 0.3, 0.2}, {}};
    m.rotate = {true, false, {0.1, -0.2, 1}, {}};
    return m;
}

inline Machine tilt_only()
{
    Machine m{"tilt only", {}, {}, {0, 0, 1}, {1, 0, 0}};
    m.tilt = {true, true, {1, 0, 0}, {}, -100, 100};
    return m;
}

inline Machine rotate_only()
{
    Machine m{"rotate only", {}, {}, {0, 0, 1}, {1, 0, 0}};
    m.rotate = {true, false, {1, 0, 0}, {}};
    return m;
}
