// simul_support.h - what the simultaneous-motion tests share: moves built from a
// tip and a tool vector, a clean engine with a test machine, and make_11's
// records read back.
#pragma once

#include "machine_support.h"
#include "motion_support.h"

#include "engine/kmv_angles.h"
#include "engine/kmv_coor.h"
#include "engine/kmv_simul.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

// A move at tip p with tool vector t (the second point 10 along it).
inline Move5x move_at(Vec3 p, Vec3 t, double feed = 100, int position = 0)
{
    Move5x m;
    m.point = p;
    const Vec3 u = unit(t);
    m.axis_point = {p.x + 10 * u.x, p.y + 10 * u.y, p.z + 10 * u.z};
    m.angles.tool_vector = u;
    m.extra = u;
    m.feed = feed;
    m.position = position;
    return m;
}

// A tool vector at `tilt` degrees from +Z, turned `azimuth` degrees about Z.
inline Vec3 cone(double tilt, double azimuth)
{
    const double t = tilt * 3.14159265358979323846 / 180, a = azimuth * 3.14159265358979323846 / 180;
    return {std::sin(t) * std::cos(a), std::sin(t) * std::sin(a), std::cos(t)};
}

inline double dist3(const Vec3& a, const Vec3& b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// Degrees between two unit vectors.
inline double angle_between(const Vec3& a, const Vec3& b)
{
    const double c = dot3(unit(a), unit(b));
    return std::acos(c > 1 ? 1 : (c < -1 ? -1 : c)) * 180 / 3.14159265358979323846;
}

// Distance of p from the segment a-b.
inline double off_segment(const Vec3& p, const Vec3& a, const Vec3& b)
{
    const Vec3 ab{b.x - a.x, b.y - a.y, b.z - a.z}, ap{p.x - a.x, p.y - a.y, p.z - a.z};
    const double l2 = dot3(ab, ab);
    double t = l2 > 0 ? dot3(ap, ab) / l2 : 0;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    return dist3(p, {a.x + t * ab.x, a.y + t * ab.y, a.z + t * ab.z});
}

// A frame whose Z is the tool vector t and whose X lies in the XY plane.
inline Mat3 frame_of(const Vec3& t)
{
    const Vec3 z = unit(t);
    const Vec3 x = unit(cross3(Vec3{0, 0, 1}, z));
    return rows(x, cross3(z, x), z);
}

// A circle mill's moves in the frame of its tool, with their feeds (-2 a rapid)
// and positions.
struct CircleMill {
    std::vector<Vec3> local;
    std::vector<double> feeds;
    std::vector<int> pos;
    void add(Vec3 p, double feed, int position = 0)
    {
        local.push_back(p);
        feeds.push_back(feed);
        pos.push_back(position);
    }
    // Rapids down over the centre, feed to the entry (40) and into the centre (10).
    void lead_in()
    {
        add({0, 0, 30}, -2);
        add({0, 0, 20}, -2);
        add({0, 0, 10}, -2);
        add({0, 0, 5}, 200);
        add({0, 0, 2}, 200);
        add({0, 0, 0}, 200, 40);
        add({0, 0, -1}, 200, 10);
    }
    // Back to the centre at depth z, up and away.
    void lead_out(double z)
    {
        add({0, 0, z}, 300);
        add({0, 0, 5}, 300);
        add({0, 0, 30}, -2);
        add({10, 0, 30}, -2);
        add({20, 0, 30}, -2);
    }
};

// The block of a circle mill (toolpath type 113) on a tool 25 degrees from Z at
// azimuth -60, compensation left, a 6 mm cutter; the tool's frame.
inline Mat3 circle_mill_block(NciBlock& block)
{
    block.rec1016.toolpath_type = 113;
    const Mat3 f = frame_of(cone(25, -60));
    block.plane_matrix = f;
    block.tool_vector = cone(25, -60);
    block.rec1013.comp = 41;
    block.rec1013.diameter = 6;
    return f;
}

// Frame coordinates back into the part: transpose(F) q, computed here term by term.
inline Vec3 back(const Mat3& f, const Vec3& q)
{
    return {f[0] * q.x + f[3] * q.y + f[6] * q.z, f[1] * q.x + f[4] * q.y + f[7] * q.z,
            f[2] * q.x + f[5] * q.y + f[8] * q.z};
}

// Distance of p from the polyline through pts.
inline double off_path(const Vec3& p, const std::vector<Vec3>& pts)
{
    double best = dist3(p, pts.front());
    for (size_t i = 1; i < pts.size(); ++i)
        best = std::min(best, off_segment(p, pts[i - 1], pts[i]));
    return best;
}

// A move of an input file: tip, tool vector, feed (-2 a rapid) and position.
struct InMove {
    Vec3 p, t;
    double feed;
    int position = 0;
};

// The moves as records 11 (the second point 10 along the tool vector), then the
// operation's end.
inline std::string moves_and_end(const std::vector<InMove>& moves)
{
    std::string s;
    char buf[400];
    for (const InMove& m : moves) {
        std::snprintf(buf, sizeof buf, "11\n%.6f %.6f %.6f %.6f %.6f %.6f %g %02d 0 %.9f %.9f %.9f 0 0 0\n", m.p.x,
                      m.p.y, m.p.z, m.p.x + 10 * m.t.x, m.p.y + 10 * m.t.y, m.p.z + 10 * m.t.z, m.feed, m.position,
                      m.t.x, m.t.y, m.t.z);
        s += buf;
    }
    return s + "999\n3 0 3\n1003\n0 0\n";
}

// A file `name` of one operation on the tool plane whose rows are `plane` (record 1014).
inline std::string five_axis_nci(const std::string& name, const std::vector<InMove>& moves,
                                 const std::string& plane = "1 0 0 0 1 0 0 0 1")
{
    return "1050\n21 0 2024 1 2 3 4 5 " + name + "\n1011\n0 0 0 0 0 0 0 0 0 0\n1012\n0 0 0 0 0 0 0 0 0 0\n"
           "1013\n0 10 0 0 9 0 0 0 1 TOP\n1014\n" + plane + "\n"
           "1016\n3 1 3 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
           "1001\n1 1 1 1 0 0 0 0 0 0 0 0 50 0 0 0 0 0\n" + moves_and_end(moves);
}

class SimulTest : public MotionTest {
protected:
    void SetUp() override
    {
        MotionTest::SetUp();
        g.ignore = 1;
        g.tolerance = 0.001;
        g.dist_tol = 0.0001;
    }

    // Installs the machine; its AXIS class word.
    int machine(const Machine& m)
    {
        build(m);
        return static_cast<int>(make_setup(-1));
    }

    std::vector<NciRecord> make(std::vector<Move5x>& moves, int header = 0, int headers = 0, bool check = false,
                                int path = PATH_5AXIS)
    {
        return records([&](NciOut& out) { make_11(out, header, block, path, moves, headers, check); });
    }

    static std::vector<NciRecord> only(const std::vector<NciRecord>& r, int code)
    {
        std::vector<NciRecord> out;
        for (const NciRecord& x : r)
            if (x.code == code)
                out.push_back(x);
        return out;
    }
};
