// machine_model.h - a forward model of a five-axis machine built from its axis
// lines, written out here so that a test can check the machine positions the
// engine writes without asking the engine's own transform.
//
// Each axis turns about its line. A table turns the part by minus its angle; a
// head turns the tool by plus its angle. The POINT of an axis is an offset in
// the pivot chain: for a table, from its line to what it carries (the rotate
// table's POINT from its line to the part origin, the tilting table's POINT from
// its line to the rotate table's); for a head, from what it carries to its line
// (the tilting head's POINT from the tool tip to its line, the rotate head's
// from the tilting head's line to its own). The machine position is where the
// axes, at zero angles, would put the point that the turned machine brings to
// the tip: the tip in the turned tables' frame, moved by the head chain's turn.
// A third axis: a table carried by the rotate table (turned first), or a head
// axis whose POINT is zero (it turns the tool about the tip and moves nothing).
#pragma once

#include "geometry_support.h"
#include "machine_support.h"

namespace model {
inline Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator-(const Vec3& v) { return {-v.x, -v.y, -v.z}; }

// The point p turned about the line through c along unit k by deg degrees.
inline Vec3 turned_about_line(const Vec3& p, const Vec3& c, const Vec3& k, double deg)
{
    return c + turned(p - c, k, deg);
}

// The head chain from the tip to the outermost head line (the tilting head's,
// then the rotate head's POINT), turned by the angles and as it stands at zero.
struct HeadChain {
    Vec3 moved, at_zero;
};
inline HeadChain head_chain(const Machine& m, double tilt, double rotate)
{
    const AxisDef &a = m.tilt, &r = m.rotate;
    HeadChain h{turned(a.point, unit(a.dir), tilt), a.point};
    if (r.present && r.head) {
        h.moved = turned(h.moved + r.point, unit(r.dir), rotate);
        h.at_zero = h.at_zero + r.point;
    }
    return h;
}

// The machine position of tip `tip` at the angles tilt, rotate (degrees).
inline Vec3 model_machine_position(const Machine& m, const Vec3& tip, double tilt, double rotate,
                                   const AxisDef* third = nullptr, double third_angle = 0)
{
    const AxisDef &a = m.tilt, &r = m.rotate;
    const Vec3 ka = unit(a.dir), kr = unit(r.dir);
    Vec3 q = tip;
    if (third && third->present && !third->head)
        q = turned_about_line(q, -third->point, unit(third->dir), -third_angle);
    // The tables, inner first: the rotate table (on the tilting table, or alone).
    if (r.present && !r.head) {
        const Vec3 c_r = -r.point;                     // the part origin lies at POINT from the line
        q = turned_about_line(q, c_r, kr, -rotate);
        if (a.present && !a.head) {
            const Vec3 c_a = -(a.point + r.point);     // the rotate table's line lies at POINT from it
            q = turned_about_line(q, c_a, ka, -tilt);
        }
    } else if (a.present && !a.head) {
        q = turned_about_line(q, -a.point, ka, -tilt);
    }
    // The heads: the chain from the tip to the outermost head line, turned less unturned.
    if (a.present && a.head) {
        const HeadChain h = head_chain(m, tilt, rotate);
        q = q + h.moved - h.at_zero;
    }
    return q;
}

// The inverse: the tip that the machine position `p` at these angles stands for.
inline Vec3 model_tip(const Machine& m, const Vec3& p, double tilt, double rotate, const AxisDef* third = nullptr,
                      double third_angle = 0)
{
    const AxisDef &a = m.tilt, &r = m.rotate;
    const Vec3 ka = unit(a.dir), kr = unit(r.dir);
    Vec3 q = p;
    if (a.present && a.head) {
        const HeadChain h = head_chain(m, tilt, rotate);
        q = q - h.moved + h.at_zero;
    }
    if (r.present && !r.head) {
        if (a.present && !a.head)
            q = turned_about_line(q, -(a.point + r.point), ka, tilt);
        q = turned_about_line(q, -r.point, kr, rotate);
    } else if (a.present && !a.head) {
        q = turned_about_line(q, -a.point, ka, tilt);
    }
    if (third && third->present && !third->head)
        q = turned_about_line(q, -third->point, unit(third->dir), third_angle);
    return q;
}
} // namespace model

using model::model_machine_position;
using model::model_tip;
