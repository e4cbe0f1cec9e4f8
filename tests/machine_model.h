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

#include <vector>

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

// The whole machine as a chain of turns about axis lines, with every third-axis
// kind, the tool offset and the output convention of the pivot modes.
//   THIRD TABLE   the part sits on the third table, on top of the other tables;
//   THIRD2 TABLE  under a tilt head the third swings the rotate axis line (its
//                 direction and its place) about the third's own line, and the
//                 part stays where it is at rotate 0; otherwise as THIRD TABLE;
//   THIRD HEAD    the third carries the tilt head (tip -> tilt -> third);
//   THIRD2 HEAD   the tilt head carries the third (tip -> third -> tilt).
// The third's POINT follows the rule of its place: on the table from its line
// to what it carries, on the head from what it carries to its line. For the
// swing the third's line lies where a table third's would (rotate table) or
// where a THIRD HEAD's would (rotate head). The tool offset o runs from the tip
// to the point the head chain starts at and turns with the innermost head.
// Output: with no pivot mode, the tip's place; with PIVOTCOORDINATES (1) the
// position is that plus a fixed offset: for a tilt head with or without a
// rotate table, the whole head chain at zero (o, the tilt POINT, a head third's
// POINT); for both heads o plus the tilt POINT; HALFPIVOTCOORDINATES (2) is the
// same but for both heads, which keep o alone. Tables add nothing.
enum class ThirdKind { none, table, table2, head, head2 };

struct ChainMachine {
    Machine m;
    ThirdKind third = ThirdKind::none;
    Vec3 third_dir, third_point;
    Vec3 tool_offset;
    int pivot = 0;
};

struct LineTurn {
    Vec3 at, dir;
    double deg;
    Vec3 apply(const Vec3& p) const { return turned_about_line(p, at, dir, deg); }
};

struct TurnChain {
    std::vector<LineTurn> heads;    // from the tip outwards, each line where it lies at zero
    std::vector<LineTurn> tables;   // from the part outwards
    Vec3 output_shift;              // what the pivot mode adds to the tip's place
};

inline TurnChain turn_chain(const ChainMachine& c, double T, double R, double H)
{
    const AxisDef &a = c.m.tilt, &r = c.m.rotate;
    const Vec3 ka = unit(a.dir), kr = unit(r.dir), k3 = unit(c.third_dir);
    const Vec3& P0 = a.point;
    const Vec3& P1 = r.point;
    const Vec3& P2 = c.third_point;
    const Vec3& o = c.tool_offset;
    const bool third_table = c.third == ThirdKind::table || c.third == ThirdKind::table2;
    const bool third_head = c.third == ThirdKind::head || c.third == ThirdKind::head2;
    const bool swings = c.third == ThirdKind::table2 && a.present && a.head;
    TurnChain t;
    Vec3 line = o;   // the place of the last head line from the tip, at zero
    auto head = [&](const Vec3& point, const Vec3& dir, double deg) {
        line = line + point;
        t.heads.push_back({line, dir, deg});
    };
    if (c.third == ThirdKind::head2)
        head(P2, k3, H);
    if (a.present && a.head)
        head(P0, ka, T);
    if (c.third == ThirdKind::head)
        head(P2, k3, H);
    if (r.present && r.head) {
        Vec3 point = P1, dir = kr;
        if (swings) {
            // The third's line lies at P2 from the tilt line; the rotate line swings about it.
            point = P2 + turned(P1 - P2, k3, H);
            dir = turned(kr, k3, H);
        }
        head(point, dir, R);
    }
    if (third_table && !swings)
        t.tables.push_back({-P2, k3, -H});
    if (r.present && !r.head) {
        Vec3 at = -P1, dir = kr;
        if (swings) {
            at = turned_about_line(-P1, -P2, k3, H);
            dir = turned(kr, k3, H);
        }
        t.tables.push_back({at, dir, -R});
    }
    if (a.present && !a.head)
        t.tables.push_back({r.present ? -(P0 + P1) : -P0, ka, -T});
    if (c.pivot >= 1 && a.present && a.head) {
        if (r.present && r.head)
            t.output_shift = c.pivot == 1 ? o + P0 : o;
        else
            t.output_shift = o + P0 + (third_head ? P2 : Vec3{});
    }
    return t;
}

// Where the tip stands, from the place it would have at zero angles.
inline Vec3 chain_tip_offset(const TurnChain& t)
{
    Vec3 p{};
    for (const LineTurn& l : t.heads)
        p = l.apply(p);
    return p;
}

// The position written for the part point p at the angles.
inline Vec3 chain_machine_position(const ChainMachine& c, const Vec3& p, double T, double R, double H)
{
    const TurnChain t = turn_chain(c, T, R, H);
    Vec3 q = p;
    for (const LineTurn& l : t.tables)
        q = l.apply(q);
    return q - chain_tip_offset(t) + t.output_shift;
}

// The part point that a written position stands for at the angles.
inline Vec3 chain_part_point(const ChainMachine& c, const Vec3& position, double T, double R, double H)
{
    const TurnChain t = turn_chain(c, T, R, H);
    Vec3 q = position - t.output_shift + chain_tip_offset(t);
    for (auto it = t.tables.rbegin(); it != t.tables.rend(); ++it)
        q = turned_about_line(q, it->at, it->dir, -it->deg);
    return q;
}

// The tool direction in part axes: the base tool turned by the heads, carried back through the tables.
inline Vec3 chain_tool_in_part(const ChainMachine& c, double T, double R, double H)
{
    const TurnChain t = turn_chain(c, T, R, H);
    Vec3 v = unit(c.m.tool0);
    for (const LineTurn& l : t.heads)
        v = turned(v, l.dir, l.deg);
    for (auto it = t.tables.rbegin(); it != t.tables.rend(); ++it)
        v = turned(v, it->dir, -it->deg);
    return v;
}
} // namespace model

using model::model_machine_position;
using model::model_tip;
