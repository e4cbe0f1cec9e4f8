// motion_support.h - what the arc and motion-line tests share: a clean engine
// with plain machine axes, the bytes a writer produces, and those bytes read
// back as records.
#pragma once

#include "engine/kmv_nci.h"
#include "test_support.h"

#include <functional>
#include <sstream>
#include <string>
#include <vector>

// One record read back: its code, its data line and the data line's numbers.
struct NciRecord {
    int code = 0;
    std::string data;
    std::vector<double> v;
    Vec3 point(size_t first = 1) const { return {v.at(first), v.at(first + 1), v.at(first + 2)}; }
};

inline std::vector<NciRecord> parse_records(const std::string& text)
{
    std::vector<NciRecord> out;
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find("\r\n", pos);
        if (end == std::string::npos)
            break;
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    for (size_t i = 0; i + 1 < lines.size(); i += 2) {
        NciRecord r;
        r.code = std::stoi(lines[i]);
        r.data = lines[i + 1];
        std::istringstream in(r.data);
        double x;
        while (in >> x)
            r.v.push_back(x);
        out.push_back(r);
    }
    return out;
}

// Plane coordinates (u, v, w) to block coordinates, from the plane codes'
// definition: 0 (x, y, z), 1 (y, z, x), 2 (x, z, -y).
inline Vec3 plane_to_xyz(const Vec3& p, int plane)
{
    switch (plane) {
    case 1: return {p.z, p.x, p.y};
    case 2: return {p.x, -p.z, p.y};
    default: return p;
    }
}

inline Vec3 xyz_to_plane(const Vec3& p, int plane)
{
    switch (plane) {
    case 1: return {p.y, p.z, p.x};
    case 2: return {p.x, p.z, -p.y};
    default: return p;
    }
}

// No rotary axes: the machine point is the block point through the block's
// plane matrix (identity unless a test turns it).
class MotionTest : public EngineTest {
protected:
    NciBlock block;
    NciLine line;

    void SetUp() override
    {
        EngineTest::SetUp();
        g.round = 10000;
        g.chord_dev = 0.001;
        g.arc_tol = 0.01;
        g.angle_tol = 0.25;
        g.cycle_closed = 1;
    }

    std::vector<NciRecord> records(const std::function<void(NciOut&)>& body) { return parse_records(written(body)); }
};
