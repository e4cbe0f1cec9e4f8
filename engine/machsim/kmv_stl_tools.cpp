// kmv_stl_tools.cpp - binary STL solids of the milling tools and the chuck.
//
// File layout: an 80-byte header of blanks that begins with "ToolMill" or
// "Chuck", the facet count (uint32), then 50 bytes per facet: the unit normal
// and three vertices as float32 and a zero attribute, all little-endian.
//
// The solids are closed and wound outward, as a collision test needs:
//  - every ring of a tool is revolved in the step count its own radius needs;
//    two neighbouring rings are joined by a band that zips their vertices in
//    angle order, so rings of different counts still meet vertex to vertex, and
//    the top is closed by a cap to the axis; all facets are wound the same way;
//  - the chuck's side faces are split where the steps meet them.
// A facet is skipped only when it is truly degenerate once stored as float32: a
// fixed area threshold would punch holes into the tip of a small tool.
//
// Solids are written as they are made, through a small buffer, into a file
// created afresh (never through a link). Their size is bounded beforehand: a
// solid of more than MAX_FACETS facets, or with a coordinate float32 cannot hold
// to the tolerance, is refused with a message and leaves no file.
#include "engine/kmv_stl_tools.h"

#include "engine/kmv_log.h"
#include "engine/kmv_vecmat.h"
#include "platform/create_file.h"
#include "platform/platform.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace {

constexpr double PI = std::numbers::pi;
constexpr size_t HEADER_SIZE = 80;
// Steps of one revolution and of one arc of the profile: beyond these the solid
// would only grow, not get better (a holder of 1 m at a 0.001 tolerance needs 3000).
constexpr double MAX_RING_STEPS = 20000;
constexpr double MAX_ARC_STEPS = 5000;
// Facets of one solid at most (50 MB): a tool with its holder at the finest
// tolerance needs far fewer; beyond this the simulation only slows down.
constexpr uint64_t MAX_FACETS = 1000000;
// Largest coordinate of a solid: float32 still resolves 0.1 there, and no
// machine is larger. Radii below MIN_RADIUS are on the axis.
constexpr double MAX_COORDINATE = 1e6;
constexpr double MIN_RADIUS = 1e-6;

void log_stl(const char* function, const std::wstring& message, bool line_end = true)
{
    log_write("kmv_stl_tools", function, message, line_end);
}

void put_u32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_f32(std::string& out, float f) { put_u32(out, std::bit_cast<uint32_t>(f)); }

struct Vec3f {
    float x, y, z;
    bool operator==(const Vec3f&) const = default;
};

// Adding +0 turns -0 into +0: a point on the axis is one vertex however it was reached.
Vec3f to_float(const Vec3& p)
{
    return {static_cast<float>(p.x) + 0.0f, static_cast<float>(p.y) + 0.0f, static_cast<float>(p.z) + 0.0f};
}

// Steps for an arc of `sweep` radians at radius r so that no chord leaves it by
// more than the tolerance: r (1 - cos(t / 2)) ~ r t^2 / 8. 0 when r is not positive.
int arc_steps(double r, double tolerance, double sweep, double cap)
{
    if (!(r > 0) || !(tolerance > 0))
        return 0;
    const double n = std::trunc(std::sqrt(r / tolerance * 0.125) * sweep + 1.0);
    if (!(n >= 1))
        return 1;
    return static_cast<int>(std::min(n, cap));
}

// The angle of step i of n over `sweep`; 0 for a zero step count.
double step_angle(int i, int n, double sweep) { return n > 0 ? i * sweep / n : 0.0; }

// A binary STL file written as its facets are made: the header with a zero
// count first, facets through a buffer, the count at the end. A file that cannot
// be written completely is removed, so no truncated solid is left behind.
class StlFile {
public:
    StlFile(const std::wstring& path, const char* word, const char* function) : path_(path), function_(function)
    {
        f_ = platform::create_new_file(path);
        if (!f_) {
            error_ = format_wstring(L"cannot open %s: %s", path, platform::error_text());
            return;
        }
        std::string header(HEADER_SIZE, ' ');
        header.replace(0, std::char_traits<char>::length(word), word);
        put_u32(header, 0);
        put(header);
    }
    ~StlFile()
    {
        if (f_) {
            std::fclose(f_);
            platform::remove_file(path_);
        }
    }
    bool is_open() const { return f_ != nullptr; }
    std::string& buffer() { return buf_; }
    void facets_added(int n)
    {
        count_ += static_cast<uint32_t>(n);
        if (buf_.size() >= (1u << 16)) {
            put(buf_);
            buf_.clear();
        }
    }
    // Writes the rest and the count; false (and no file) on any failure.
    bool finish(std::wstring* why)
    {
        if (!f_) {
            report(why);
            return false;
        }
        put(buf_);
        std::string count;
        put_u32(count, count_);
        if (ok_ && std::fseek(f_, static_cast<long>(HEADER_SIZE), SEEK_SET) == 0)
            put(count);
        else
            ok_ = false;
        ok_ = std::fclose(f_) == 0 && ok_;
        f_ = nullptr;
        if (!ok_) {
            platform::remove_file(path_);
            error_ = format_wstring(L"cannot write %s: removed", path_);
            report(why);
        }
        return ok_;
    }

private:
    void put(const std::string& bytes)
    {
        if (ok_ && !bytes.empty())
            ok_ = std::fwrite(bytes.data(), 1, bytes.size(), f_) == bytes.size();
    }
    void report(std::wstring* why)
    {
        log_stl(function_, error_);
        if (why)
            *why = error_;
    }
    std::wstring path_;
    const char* function_;
    std::FILE* f_ = nullptr;
    std::string buf_;
    uint32_t count_ = 0;
    bool ok_ = true;
    std::wstring error_;
};

// Refuses a solid: the reason goes to the log and to the caller, and a solid
// an earlier run left under the name goes, so no stale one stands for it.
int refuse_solid(const std::wstring& path, const std::wstring& reason, const char* function, std::wstring* why)
{
    platform::remove_file(path);
    log_stl(function, reason);
    if (why)
        *why = reason;
    return 1;
}

// A facet whose winding gives a normal along `outward`.
int write_outward_facet(std::string& stl, const Vec3& p1, const Vec3& p2, const Vec3& p3, const Vec3& outward)
{
    Vec3 a, b, n;
    sub_vec3(p2, p1, a);
    sub_vec3(p3, p1, b);
    cross_vec3(a, b, n);
    return dot_vec3(n, outward) >= 0 ? write_stl_facet(stl, p1, p2, p3) : write_stl_facet(stl, p1, p3, p2);
}

} // namespace

int write_stl_facet(std::string& stl, const Vec3& p1, const Vec3& p2, const Vec3& p3)
{
    const Vec3f v[3] = {to_float(p1), to_float(p2), to_float(p3)};
    if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2])
        return 0;
    // The normal of the stored vertices, so that it agrees with their winding.
    const Vec3 a{double(v[1].x) - v[0].x, double(v[1].y) - v[0].y, double(v[1].z) - v[0].z};
    const Vec3 b{double(v[2].x) - v[0].x, double(v[2].y) - v[0].y, double(v[2].z) - v[0].z};
    Vec3 n;
    cross_vec3(a, b, n);
    const double len = length_vec3(n);
    if (!(len > 0) || !std::isfinite(len))
        return 0;
    put_f32(stl, static_cast<float>(n.x / len));
    put_f32(stl, static_cast<float>(n.y / len));
    put_f32(stl, static_cast<float>(n.z / len));
    for (const Vec3f& p : v) {
        put_f32(stl, p.x);
        put_f32(stl, p.y);
        put_f32(stl, p.z);
    }
    stl.push_back(0);
    stl.push_back(0);
    return 1;
}

int revolve_profile(int n, double z_a, double z_b, double r_a, double r_b, std::string& stl)
{
    if (n < 1)
        return 0;
    int count = 0;
    for (int i = 0; i < n; ++i) {
        // The closing step ends exactly where the first began.
        const double t0 = i * 2 * PI / n;
        const double t1 = i + 1 == n ? 0.0 : (i + 1) * 2 * PI / n;
        const double c0 = std::cos(t0), s0 = std::sin(t0), c1 = std::cos(t1), s1 = std::sin(t1);
        const Vec3 a0{r_a * c0, r_a * s0, z_a}, a1{r_a * c1, r_a * s1, z_a};
        const Vec3 b0{r_b * c0, r_b * s0, z_b}, b1{r_b * c1, r_b * s1, z_b};
        // b precedes a along the profile; turning counter-clockwise about +Z,
        // (b0, b1, a0) and (b1, a1, a0) face away from the solid.
        count += write_stl_facet(stl, b0, b1, a0);
        count += write_stl_facet(stl, b1, a1, a0);
    }
    return count;
}

void make_2d_tool(std::vector<ProfilePoint>& profile, const StlTool& tool, bool has_holder, double tolerance,
                  double shrink)
{
    const double s = shrink;
    const double* L = tool.lengths;
    // A shrink larger than a radius leaves nothing of it, never a negative radius.
    const double R = std::max(0.0, tool.diameter / 2 - s);
    const double Rc = std::max(0.0, tool.corner_radius - s);
    const double R5 = std::max(0.0, L[4] / 2 - s);
    const double R6 = std::max(0.0, L[5] / 2 - s);
    const double H4 = R > R5 ? L[3] - 2 * s : L[3];
    const double H7 = has_holder ? 0.0 : L[6] - s;
    const double h = tool.tip_angle * DEG_TO_RAD * 0.5;
    const double L2 = L[1], L3 = L[2];

    const int nR = arc_steps(R, tolerance, PI / 2, MAX_ARC_STEPS);
    const int nC = arc_steps(Rc, tolerance, PI / 2, MAX_ARC_STEPS);
    log_stl("make_2d_tool",
            format_wstring(L"\nType:%d tolerance=%g     Rad=%g  n=%d    crad=%g n=%d\n", tool.type, tolerance, R, nR,
                           Rc, nC),
            false);

    auto add = [&](double r, double z) { profile.push_back(ProfilePoint{r, z}); };
    auto ball = [&](int n, double sweep) {
        for (int i = 1; i <= n; ++i) {
            const double f = step_angle(i, n, sweep);
            add(R * std::sin(f), R * (1 - std::cos(f)));
        }
    };
    auto corner = [&](double sweep) {
        for (int i = 0; i <= nC; ++i) {
            const double f = step_angle(i, nC, sweep);
            add(R - Rc + Rc * std::sin(f), Rc * (1 - std::cos(f)));
        }
    };

    add(0, 0);
    const int type = tool.type;
    if (type >= 1 && type <= 9) {
        // A point angle outside (0, 180) has no cone: the tip is flat.
        if (tool.tip_angle > 0 && tool.tip_angle < 180)
            add(R, R * std::tan(PI / 2 - h));
        else
            add(R, 0);
    } else if (type == 11) {
        ball(nR, PI / 2);
    } else if (type == 12 || type == 13 || type == 17 || type == 21 || type == 16) {
        if (Rc > 0) {
            add(0, 0);
            corner(type == 16 ? PI / 2 + h : PI / 2 - h);
        } else {
            add(R, 0);
        }
        add(R + L2 * std::tan(h), L2);
    } else if (type == 15) {
        add(0, 0);
        for (int i = 0; i <= nC; ++i) {
            const double f = step_angle(i, nC, PI / 2);
            add(R - Rc * std::cos(f), Rc * std::sin(f));
        }
    } else if (type == 18) {
        if (R > R5) {
            const double w = std::acos(std::clamp(R5 / R, -1.0, 1.0)) + PI / 2;
            const int nL = arc_steps(R, tolerance, w, MAX_ARC_STEPS);
            log_stl("make_2d_tool",
                    format_wstring(L"         arad=%g   sw=%g   nlolli=%d\n", R5, w * RAD_TO_DEG, nL), false);
            ball(nL, w);
        } else {
            ball(nR, PI / 2);
        }
    } else if (type == 19) {
        corner(PI / 2);
    } else {
        add(R, 0);
    }

    // Shank, and without a holder the rest of the tool's length.
    add(profile.back().r, H4);
    add(R5, H4);
    add(R5, L3);
    if (!has_holder) {
        add(R6, L3);
        add(R6, L3 + H7);
    }
}

// Steps of a ring of radius r: the chord tolerance's count, at least a
// triangle's; one vertex for a ring on the axis.
static int ring_steps(double r, double tolerance)
{
    return r > 0 ? std::max(3, arc_steps(r, tolerance, 2 * PI, MAX_RING_STEPS)) : 1;
}

// The band between ring a (n_a steps) and ring b before it in the profile,
// zipped in angle order: each facet advances one of the rings by one step, so
// every vertex of either ring is a corner of the band. Wound as revolve_profile
// winds: b precedes a, turning counter-clockwise about +Z faces out.
static int revolve_band(int n_a, int n_b, double z_a, double z_b, double r_a, double r_b, std::string& stl)
{
    auto ring = [](int k, int n, double r, double z) {
        // The closing step ends exactly where the first began.
        const double t = k % n == 0 ? 0.0 : k * 2 * PI / n;
        return Vec3{r * std::cos(t), r * std::sin(t), z};
    };
    int count = 0;
    int i = 0, j = 0;
    while (i < n_a || j < n_b) {
        // Advance the ring whose next vertex comes first (i + 1) / n_a against (j + 1) / n_b.
        const bool advance_b = i == n_a || (j < n_b && int64_t(j + 1) * n_a <= int64_t(i + 1) * n_b);
        const Vec3 a0 = ring(i, n_a, r_a, z_a), b0 = ring(j, n_b, r_b, z_b);
        if (advance_b) {
            count += write_stl_facet(stl, b0, ring(j + 1, n_b, r_b, z_b), a0);
            ++j;
        } else {
            count += write_stl_facet(stl, b0, ring(i + 1, n_a, r_a, z_a), a0);
            ++i;
        }
    }
    return count;
}

int write_stl_tool(const StlTool& tool, double tolerance, double shrink, int holder_count,
                   const std::vector<host::HolderSegment>& holder, const std::wstring& path, std::wstring* why)
{
    if (!(tolerance > 0) || !std::isfinite(tolerance))
        return refuse_solid(path, format_wstring(L"tolerance %g: no tool solid %s", tolerance, path),
                            "write_stl_tool", why);
    const int segments = std::clamp(holder_count, 0, static_cast<int>(holder.size()));
    std::vector<ProfilePoint> profile;
    make_2d_tool(profile, tool, segments > 0, tolerance, shrink);
    if (segments > 0) {
        double z = profile.back().z;
        for (int k = segments - 1; k >= 0; --k) {
            profile.push_back(ProfilePoint{std::max(0.0, holder[k].lower_diameter / 2), z});
            z += holder[k].length;
            profile.push_back(ProfilePoint{std::max(0.0, holder[k].upper_diameter / 2), z});
        }
    }
    if (profile.size() < 2)
        return refuse_solid(path, format_wstring(L"tool %d: no profile, no solid %s", tool.number, path),
                            "write_stl_tool", why);
    for (ProfilePoint& p : profile) {
        if (!std::isfinite(p.r) || !std::isfinite(p.z) || p.r > MAX_COORDINATE || std::fabs(p.z) > MAX_COORDINATE)
            return refuse_solid(path,
                                format_wstring(L"tool %d: its dimensions (radius %g at height %g) are beyond %g: "
                                               L"no solid %s",
                                               tool.number, p.r, p.z, MAX_COORDINATE, path),
                                "write_stl_tool", why);
        if (p.r < MIN_RADIUS)
            p.r = 0;
    }
    const double z_top = profile.back().z;
    if (std::fabs(profile.front().z - z_top) > MAX_COORDINATE)
        return refuse_solid(path, format_wstring(L"tool %d: longer than %g: no solid %s", tool.number,
                                                 MAX_COORDINATE, path),
                            "write_stl_tool", why);
    // The cap closes the top to the axis.
    if (profile.back().r > 0)
        profile.push_back(ProfilePoint{0, z_top});

    // Each ring in its own step count; the size is known before anything is written.
    std::vector<int> steps(profile.size());
    uint64_t bound = 0;
    for (size_t k = 0; k < profile.size(); ++k) {
        steps[k] = ring_steps(profile[k].r, tolerance);
        if (k > 0)
            bound += static_cast<uint64_t>(steps[k]) + static_cast<uint64_t>(steps[k - 1]);
    }
    if (bound > MAX_FACETS)
        return refuse_solid(path,
                            format_wstring(L"tool %d: its solid would need up to %I64d facets, more than %I64d at "
                                           L"tolerance %g: no solid %s",
                                           tool.number, static_cast<long long>(bound),
                                           static_cast<long long>(MAX_FACETS), tolerance, path),
                            "write_stl_tool", why);

    StlFile file(path, "ToolMill", "write_stl_tool");
    if (!file.is_open())
        return file.finish(why) ? 0 : 1;
    for (size_t k = profile.size() - 1; k >= 1; --k) {
        const ProfilePoint& a = profile[k];
        const ProfilePoint& b = profile[k - 1];
        file.facets_added(revolve_band(steps[k], steps[k - 1], a.z - z_top, b.z - z_top, a.r, b.r, file.buffer()));
    }
    return file.finish(why) ? 0 : 1;
}

int write_stl_chuck(const double d[6], int kind, int /*unused*/, const std::wstring& path, std::wstring* why)
{
    for (int i = 0; i < 6; ++i)
        if (!std::isfinite(d[i]) || std::fabs(d[i]) > MAX_COORDINATE)
            return refuse_solid(path, format_wstring(L"chuck value %d is %g, beyond %g: no solid %s", i + 1, d[i],
                                                     MAX_COORDINATE, path),
                                "write_stl_chuck", why);
    // A jaw without depth, height or width has no volume to collide with.
    if (d[0] == 0 || d[1] == 0 || d[5] == 0)
        return refuse_solid(path, format_wstring(L"chuck %g x %g x %g has no volume: no solid %s", d[0], d[1], d[5],
                                                 path),
                            "write_stl_chuck", why);
    double z[4];
    if (kind == 1 || kind > 4) {
        z[0] = 0, z[1] = d[3], z[2] = (d[1] + d[3]) / 2, z[3] = d[1];
    } else {
        z[0] = d[1], z[1] = (d[1] + d[3]) / 2, z[2] = d[3], z[3] = 0;
    }
    const double x0 = 0, x1 = -d[2], x2 = -(d[0] + d[2]) / 2, x3 = -d[0];
    const double y = d[5] / 2;
    // Outward senses: the steps rise from z[0] towards z[3], their fronts face
    // away from the back x3.
    const double up = z[3] >= z[0] ? 1.0 : -1.0;
    const double front = x0 >= x3 ? 1.0 : -1.0;

    StlFile file(path, "Chuck", "write_stl_chuck");
    auto tri = [&](const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& out) {
        file.facets_added(write_outward_facet(file.buffer(), a, b, c, out));
    };
    auto quad = [&](const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& e, const Vec3& out) {
        tri(a, b, c, out);
        tri(a, c, e, out);
    };

    // Side faces: the staircase outline split into the three steps; each step's
    // upper edge carries the corner of the narrower step above it.
    const double fronts[3] = {x0, x1, x2};
    for (double ys : {-y, y}) {
        const Vec3 out{0, ys < 0 ? -1.0 : 1.0, 0};
        if (y == 0)
            continue;
        for (int k = 0; k < 3; ++k) {
            const Vec3 back_lo{x3, ys, z[k]}, front_lo{fronts[k], ys, z[k]};
            const Vec3 front_hi{fronts[k], ys, z[k + 1]}, back_hi{x3, ys, z[k + 1]};
            tri(back_lo, front_lo, front_hi, out);
            if (k < 2) {
                const Vec3 notch{fronts[k + 1], ys, z[k + 1]};
                tri(back_lo, front_hi, notch, out);
                tri(back_lo, notch, back_hi, out);
            } else {
                tri(back_lo, front_hi, back_hi, out);
            }
        }
    }
    // Treads: the bottom at z[0], the top of each step.
    const double tread_from[4] = {x0, x0, x1, x2}, tread_to[4] = {x3, x1, x2, x3};
    for (int k = 0; k < 4; ++k) {
        const Vec3 out{0, 0, k == 0 ? -up : up};
        quad({tread_from[k], -y, z[k]}, {tread_to[k], -y, z[k]}, {tread_to[k], y, z[k]}, {tread_from[k], y, z[k]},
             out);
    }
    // Risers of the three fronts, and the back split at the steps' heights.
    for (int k = 0; k < 3; ++k) {
        quad({fronts[k], -y, z[k]}, {fronts[k], -y, z[k + 1]}, {fronts[k], y, z[k + 1]}, {fronts[k], y, z[k]},
             {front, 0, 0});
        quad({x3, -y, z[k]}, {x3, -y, z[k + 1]}, {x3, y, z[k + 1]}, {x3, y, z[k]}, {-front, 0, 0});
    }
    return file.finish(why) ? 0 : 1;
}
