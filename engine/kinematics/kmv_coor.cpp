// kmv_coor.cpp - coordinate transforms, extents, output rounding and wrapping.
//
// The machine of `current_setup`, as the transforms read it:
//   a  = direction[0], P0 = point[0]   tilt axis,   angle T
//   r  = direction[1], P1 = point[1]   rotate axis, angle R
//   x3 = direction[2], P2 = point[2]   third axis,  angle H (kind head[2]: odd on the head)
//   o  = the tool offset vector of g (mapped by base_matrix with map_offset)
//   A  = the axis offsets (g.xoffset, g.yoffset, g.zoffset)
// turn(v, x, ang) turns v about the axis x through the origin. A pivot point
// enters as "+ P, turn, - P": the axis line passes through -P. A table axis turns
// the part point by minus its angle; a head axis adds its pivot chain turned by
// plus its angle. mchn_to_glbl and glbl_to_mchn share one description of the
// rotary step (rotary_step), so the second undoes the first for every mounting,
// third-axis kind and pivot mode, with the output turn and the map.
#include "engine/kmv_coor.h"
#include "engine/kmv_scan.h"

#include "engine/kmv_arc_geometry.h"
#include "engine/kmv_vecmat.h"
#include "host/host.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>

namespace {

// Most pieces one wrapped move is cut into (a zero chord deviation asks for infinitely many).
constexpr int MAX_WRAP_STEPS = 10000;

Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(double s, const Vec3& v) { return {s * v.x, s * v.y, s * v.z}; }

Vec3 turn(const Vec3& v, const Vec3& axis, double angle_deg)
{
    Vec3 out;
    rotate_about_axis(out, v, axis, angle_deg);
    return out;
}

Vec3 axis_offsets() { return {g.xoffset, g.yoffset, g.zoffset}; }

// A table third axis of the second form under a tilt head swings the rotate
// axis alone, as the angle solver turns that machine: the part is not turned.
// The swing is about the third axis's own line (through -point[2]).
bool third_swings_rotate(const SetupRecord& s)
{
    return s.present[2] && s.head[2] % 2 == 0 && s.head[2] >= 2 && s.head[0];
}

// The tool offset vector, in the base frame when the setup asks for it.
Vec3 tool_offset_vector()
{
    if (!current_setup.map_offset)
        return g.tool_offset;
    Vec3 o;
    mat3_mul_vec3(g.tool_offset, current_setup.base_matrix, o);
    return o;
}

void widen(int box, const Vec3& p)
{
    Vec3& lo = g.min_box[box];
    Vec3& hi = g.max_box[box];
    lo.x = std::min(lo.x, p.x);
    lo.y = std::min(lo.y, p.y);
    lo.z = std::min(lo.z, p.z);
    hi.x = std::max(hi.x, p.x);
    hi.y = std::max(hi.y, p.y);
    hi.z = std::max(hi.z, p.z);
}

// A piece count, at least 1 and capped (NaN counts as 1, infinity as the cap).
int capped_count(double n)
{
    if (!(n >= 1))
        return 1;
    return n < MAX_WRAP_STEPS ? static_cast<int>(n) : MAX_WRAP_STEPS;
}

} // namespace

// ---------------------------------------------------------------------------
// Extents and rounding
// ---------------------------------------------------------------------------

void extend_minmax_first(const Vec3& a, const Vec3& b)
{
    widen(0, a);
    widen(0, b);
}

void extend_minmax_second(const Vec3& a, const Vec3& b)
{
    widen(1, a);
    widen(1, b);
}

void extend_minmax_first_point(const Vec3& p) { widen(0, p); }

void extend_minmax_second_point(const Vec3& p) { widen(1, p); }

// Without a positive rounding factor the value is passed through undivided.
// Half away from zero: floor(v r + 0.5) / r, or ceil(v r - 0.5) / r below zero.
double round_output(double value) { return round_output_units(value).value; }

void round_output_vec3(Vec3& v)
{
    v.x = round_output(v.x);
    v.y = round_output(v.y);
    v.z = round_output(v.z);
}

// ---------------------------------------------------------------------------
// Block frames
// ---------------------------------------------------------------------------

void block_local_to_world(const Vec3& p, const NciBlock& block, Vec3& out)
{
    Vec3 w;
    mat3t_mul_vec3(p, block.plane_matrix, w);
    out = w + block.origin;
}

void block_apply_matrices(const Vec3& p, const NciBlock& block, Vec3& out)
{
    Vec3 in;
    mat3t_mul_vec3(p, block.prot, in);
    mat3_mul_vec3(in, block.rot_matrix, out);
}

bool block_point_through_angles(const NciBlock& block, int path)
{
    const SetupRecord& s = current_setup;
    const bool pre_turned = (s.trans_flags & (0x40 | 0x8000000)) != 0;
    const bool aggregate = block.aggr_number != 0 && s.aggr_on;
    return !(block.flag_word & 0xF) && !(path & PATH_PLANE) && !(aggregate && pre_turned);
}

void transform_block_point(const Vec3& in, const NciBlock& block, int path, Vec3& out1, Vec3& out2)
{
    const SetupRecord& s = current_setup;
    if (block.flag_word & 0xF) {   // lathe and direct output kinds: no machine step
        mat3t_mul_vec3(in, block.plane_matrix, out1);
        out2 = in;
        return;
    }
    const bool pre_turned = (s.trans_flags & (0x40 | 0x8000000)) != 0;
    const bool aggregate = block.aggr_number != 0 && s.aggr_on;
    if (aggregate) {
        mat3t_mul_vec3(in, block.plane_matrix, out1);
        if (pre_turned) {
            const Vec3 p = out1;
            mat3t_mul_vec3(p, block.prot, out1);
        }
    } else if ((path & PATH_PLANE) && pre_turned) {
        mat3t_mul_vec3(in, block.prot, out1);
    } else {
        mat3t_mul_vec3(in, block.plane_matrix, out1);
    }

    if (path & PATH_PLANE) {
        if (!(s.trans_flags & 0x3000) || pre_turned || aggregate)
            mat3_mul_vec3(out1, block.rot_matrix, out2);
        else
            out2 = in;
        if (g.tool_vector_output)
            out2 = out2 + g.tool_offset;
        else if (s.trans_flags & 0x800000)
            out2.z += g.tool_offset.z + s.point[0].z;
    } else {
        Vec3 p = out1;
        mchn_to_glbl(out2, p, block.angles.tilt, block.angles.rotate, block.angles.third, 0);
    }
}

// ---------------------------------------------------------------------------
// Tool vector of a set of angles
// ---------------------------------------------------------------------------

// setups[g.index], not current_setup: callers rely on the table's setup here.
void tool_vector_from_angles(Vec3& out, const double angles[3])
{
    const SetupRecord& s = g.index >= 0 && g.index < MAX_SETUPS ? setups[g.index] : current_setup;
    const bool third_pre = (s.trans_flags & 0x8000000) != 0;
    Vec3 v = s.tool0;
    Vec3 a = s.direction[0], r = s.direction[1];
    if (s.present[2] && s.head[2] % 2 == 0 && !third_pre) {
        // A table third axis: the machine turned about it as the angle solver
        // turns it (tilt head: the rotate axis alone for the second form, else
        // the tool and both axes; tilt table: both axes, the tool too unless the
        // rotate axis is on the head), so the angles rebuild the solved vector.
        const Vec3& x3 = s.direction[2];
        const double h = angles[2];
        const bool tool_too = s.head[0] ? s.head[2] < 2 : !s.head[1];
        if (tool_too)
            v = turn(v, x3, h);
        if (!s.head[0] || s.head[2] < 2)
            a = turn(a, x3, h);
        r = turn(r, x3, h);
    }
    // A head third axis turns the tool before the tilt when it is carried by the
    // tilt head (kind 3) or when the tilt axis is on the table (the third is then
    // the only head axis).
    const bool third_first = s.head[2] == 3 || (s.head[2] == 1 && !s.head[0]);
    if (s.present[2] && third_first && !third_pre)      v = turn(v, s.direction[2], angles[2]);
    if (s.present[0])                                   v = turn(v, a, angles[0]);
    if (s.present[2] && !third_first && s.head[2] == 1 && !third_pre) v = turn(v, s.direction[2], angles[2]);
    if (s.present[1] && !(s.trans_flags & 0x40))       v = turn(v, r, angles[1]);
    out = v;
}

void head_tool_vector_from_angles(Vec3& out, const double angles[3])
{
    const SetupRecord& s = g.index >= 0 && g.index < MAX_SETUPS ? setups[g.index] : current_setup;
    Vec3 v = s.tool0;
    if (s.present[2] && s.head[2] == 3) v = turn(v, s.direction[2], angles[2]);
    if (s.present[0] && s.head[0])      v = turn(v, s.direction[0], angles[0]);
    if (s.present[2] && s.head[2] == 1) v = turn(v, s.direction[2], angles[2]);
    if (s.present[1] && s.head[1])      v = turn(v, s.direction[1], angles[1]);
    out = v;
}

void calc_tool_vector(const double angles[3], Vec3& p)
{
    const SetupRecord& s = current_setup;
    const Vec3& a = s.direction[0];
    const Vec3& r = s.direction[1];
    const double T = angles[0], R = angles[1];
    const bool nocalc = (s.mode & MODE_NOCALCUL) != 0;
    Vec3 o = tool_offset_vector();
    if (s.present[0] && !s.present[1]) {
        if (s.head[0] || nocalc) o = turn(o, a, T);
    } else if (s.present[1] && !s.present[0]) {
        if (s.head[1] || nocalc) o = turn(o, r, R);
    } else if (s.present[0] && s.present[1]) {
        if (s.head[0] && !s.head[1]) {          // tilt head over a rotate table
            if (nocalc) o = turn(o, r, R);
            o = turn(o, a, T);
        } else if (!s.head[0] && !s.head[1]) {  // both on the table
            if (nocalc) o = turn(turn(o, r, R), a, T);
        } else if (s.head[0] && s.head[1]) {    // both on the head
            o = turn(turn(o, r, R), a, T);
        } else {                                // rotate head over a tilt table
            if (nocalc) o = turn(o, a, T);
            o = turn(o, r, R);
        }
    }
    p = p + o;
}

// ---------------------------------------------------------------------------
// Machine positions
// ---------------------------------------------------------------------------

namespace {

// p turned about the axis line through -point along dir by deg.
Vec3 turn_line(const Vec3& p, const Vec3& point, const Vec3& dir, double deg)
{
    return turn(p + point, dir, deg) - point;
}

// The rotary step of the setup at one set of angles. The tables carry the part
// point by turns about their lines, the part's own table first; the heads move
// the tool by a displacement that depends on the angles alone (the head chain
// turned, less what the output convention keeps of it at zero). The second-head
// form adds a tilt pivot step of its own after the rotate table. Both ways of
// the transform are built from this one description, so one undoes the other.
struct RotaryStep {
    struct Line {
        Vec3 point, dir;
        double deg = 0;
        AxisTurn turn;   // by deg about dir, for carrying points
    };
    Line lines[3];
    int n = 0;
    Vec3 shift{};
    bool second_head = false;
    double tilt_rad = 0, pivot_x = 0, pivot_z = 0;
    double cos_t = 1, sin_t = 0, tan_t = 0;   // of tilt_rad
    Vec3 second_point{};
};

RotaryStep rotary_step(const SetupRecord& s, const double angles[3])
{
    RotaryStep st;
    const Vec3& a = s.direction[0];
    const Vec3& r = s.direction[1];
    const Vec3& x3 = s.direction[2];
    const Vec3& P0 = s.point[0];
    const Vec3& P1 = s.point[1];
    const Vec3& P2 = s.point[2];
    const double T = angles[0], R = angles[1], H = angles[2];
    const Vec3 o = tool_offset_vector();
    const int pivot = g.pivotcoordinates;
    const bool tvo = g.tool_vector_output != 0;
    const bool tilt_on = s.present[0] != 0, rot_on = s.present[1] != 0, third_on = s.present[2] != 0;
    const bool third_head = third_on && (s.head[2] & 1) != 0;
    const bool swings = third_on && third_swings_rotate(s);
    const bool third_table = third_on && !third_head && !swings;
    // Positions of the tool tip (no pivot coordinates, no tool-vector output).
    const bool tip = pivot <= 0 && !tvo;
    auto table = [&st](const Vec3& point, const Vec3& dir, double deg) {
        st.lines[st.n++] = {point, dir, deg, axis_turn(dir, deg)};
    };
    // The rotate line; the second table form swings it about the third axis's own line.
    const Vec3 rd = swings ? turn(r, x3, H) : r;
    const Vec3 rp = swings ? P2 + turn(P1 - P2, x3, H) : P1;
    // A head third axis in the tilt chain where its kind puts it.
    const Vec3 tilt_chain = !third_head           ? turn(o + P0, a, T)
                            : s.head[2] < 2       ? turn(turn(o + P0, a, T) + P2, x3, H)
                                                  : turn(turn(o + P2, x3, H) + P0, a, T);
    const Vec3 third_part = third_head ? P2 : Vec3{};

    if (rot_on && !tilt_on) {
        if (!s.head[1])
            table(P1, r, -R);
    } else if (tilt_on && !rot_on) {
        // A tilting table alone turns the part; a tilting head moves the tool.
        if (s.head[0]) {
            st.shift = turn(o + P0, a, T);
            if (tip)
                st.shift = st.shift - (o + P0);
        } else {
            table(P0, a, -T);
            if (tvo)
                st.shift = o;
        }
    } else if (tilt_on && rot_on && s.head[0] && s.head[1]) {
        // Both on the head: the chain o -> tilt (-> third) -> rotate moves the tool.
        if (third_table)
            table(P2, x3, -H);
        st.shift = turn(tilt_chain + rp, rd, R) - rp - third_part;
        if (tip)
            st.shift = st.shift - (o + P0);
        else if (tvo || pivot >= 2)
            st.shift = st.shift - P0;
    } else if (tilt_on && rot_on && s.head[0] && !third_on && s.head[0] == 2) {
        // Second-head form: the tilt pivot L (x) and H (z) of point2.
        table(P1, r, -R);
        st.second_head = true;
        st.tilt_rad = T * DEG_TO_RAD;
        st.cos_t = std::cos(st.tilt_rad);
        st.sin_t = std::sin(st.tilt_rad);
        st.tan_t = std::tan(st.tilt_rad);
        st.pivot_x = s.point2[0].x;
        st.pivot_z = s.point2[0].z;
        st.second_point = P1;
    } else if (tilt_on && rot_on && s.head[0]) {
        // Tilt head over a rotate table, which may carry a third table axis, or
        // whose line the second table form swings; a head third axis sits in
        // the tilt chain. The pivot convention is the head chain's, whatever the
        // third axis.
        if (third_table)
            table(P2, x3, -H);
        table(rp, rd, -R);
        st.shift = tilt_chain;
        if (tip)
            st.shift = st.shift - (o + P0 + third_part);
    } else if (tilt_on && rot_on && !s.head[1]) {
        // Both on the table; a third table axis carries the part on top of them.
        if (third_on && !third_head)
            table(P2, x3, -H);
        table(P1, r, -R);
        table(P0 + P1, a, -T);
        if (third_head) {
            const Vec3 c3 = o + P2;
            st.shift = turn(c3, x3, H) - c3;
        }
        if (tvo)
            st.shift = st.shift + o + P2;
    }
    // Rotate head over a tilting table (refused by the SETUP reader), or no
    // rotary axis: the point stays.
    return st;
}

Vec3 carry(const RotaryStep& st, Vec3 p)
{
    for (int i = 0; i < st.n; ++i) {
        const Vec3& point = st.lines[i].point;
        Vec3 turned;
        turn_by(turned, p + point, st.lines[i].turn);
        p = turned - point;
    }
    if (st.second_head) {
        const Vec3 r2 = p + st.second_point;
        const double L = st.pivot_x, Hp = st.pivot_z;
        const double u = r2.z - Hp + L * st.sin_t;
        p = Vec3{(1 - st.cos_t) * L + r2.x - u * st.tan_t, r2.y, u / st.cos_t} - st.second_point;
    }
    return p + st.shift;
}

Vec3 carry_back(const RotaryStep& st, Vec3 p)
{
    p = p - st.shift;
    if (st.second_head) {
        const Vec3 w = p + st.second_point;
        const double L = st.pivot_x, Hp = st.pivot_z;
        const double u = w.z * st.cos_t;
        p = Vec3{w.x - (1 - st.cos_t) * L + u * st.tan_t, w.y, u + Hp - L * st.sin_t} - st.second_point;
    }
    for (int i = st.n - 1; i >= 0; --i)
        p = turn_line(p, st.lines[i].point, st.lines[i].dir, -st.lines[i].deg);
    return p;
}

// The output turn about Z by the angle the setup names (XYONROTATE, XYONTHIRD).
struct OutputTurn {
    bool on = false;
    double c = 1, sn = 0;
};

OutputTurn output_turn_at(const double angles[3], double sense)
{
    OutputTurn o;
    const int turn_index = g.xyonrotate;
    if (turn_index <= 0 || turn_index > 2)
        return o;
    const double t = sense * angles[turn_index] * DEG_TO_RAD;
    o = {true, std::cos(t), std::sin(t)};
    return o;
}

Vec3 output_turn(const Vec3& p, const OutputTurn& o)
{
    if (!o.on)
        return p;
    return {p.x * o.c - p.y * o.sn, p.y * o.c + p.x * o.sn, p.z};
}

// The step and output turn of the last angles mchn_to_glbl took, with every
// input they were built from: the points of an operation mostly share their
// block's angles, and a step built again from the same bits is the same step.
struct StepCache {
    bool valid = false;
    double angles[3] = {0, 0, 0};
    Vec3 direction[3], point[3], point2;
    int head[3] = {0, 0, 0}, present[3] = {0, 0, 0};
    uint8_t map_offset = 0, tool_vector_output = 0;
    Mat3 base_matrix;
    Vec3 tool_offset;
    int pivotcoordinates = 0, xyonrotate = 0;
    RotaryStep step;
    OutputTurn out_turn;
};
StepCache step_cache;

// The bits in which a and b differ, OR-ed word by word (0: equal).
template <class T>
uint64_t bit_difference(const T& a, const T& b)
{
    static_assert(sizeof(T) % sizeof(uint64_t) == 0);
    const auto* pa = reinterpret_cast<const unsigned char*>(&a);
    const auto* pb = reinterpret_cast<const unsigned char*>(&b);
    uint64_t diff = 0;
    for (size_t i = 0; i < sizeof(T); i += sizeof(uint64_t)) {
        uint64_t wa, wb;
        std::memcpy(&wa, pa + i, sizeof wa);
        std::memcpy(&wb, pb + i, sizeof wb);
        diff |= wa ^ wb;
    }
    return diff;
}

// Every input compared, without a branch per field: the check runs for every
// point. The base matrix counts only where it maps the offset.
bool cache_holds(const StepCache& c, const SetupRecord& s, const double angles[3])
{
    const double(&now)[3] = *reinterpret_cast<const double(*)[3]>(angles);
    uint64_t diff = bit_difference(c.angles, now) | bit_difference(c.direction, s.direction) |
                    bit_difference(c.point, s.point) | bit_difference(c.point2, s.point2[0]) |
                    bit_difference(c.tool_offset, g.tool_offset);
    diff |= static_cast<uint64_t>((c.head[0] ^ s.head[0]) | (c.head[1] ^ s.head[1]) | (c.head[2] ^ s.head[2]) |
                                  (c.present[0] ^ s.present[0]) | (c.present[1] ^ s.present[1]) |
                                  (c.present[2] ^ s.present[2]) | (c.map_offset ^ s.map_offset) |
                                  (c.pivotcoordinates ^ g.pivotcoordinates) |
                                  (c.tool_vector_output ^ g.tool_vector_output) | (c.xyonrotate ^ g.xyonrotate));
    if (diff != 0 || !c.valid)
        return false;
    return !s.map_offset || bit_difference(c.base_matrix, s.base_matrix) == 0;
}

// A step built anew, kept out of line so that the kept step's way stays short.
[[gnu::noinline]] void build_step(StepCache& c, const SetupRecord& s, const double angles[3])
{
    std::memcpy(c.angles, angles, sizeof c.angles);
    std::memcpy(c.direction, s.direction, sizeof c.direction);
    std::memcpy(c.point, s.point, sizeof c.point);
    c.point2 = s.point2[0];
    std::memcpy(c.head, s.head, sizeof c.head);
    std::memcpy(c.present, s.present, sizeof c.present);
    c.map_offset = s.map_offset;
    c.tool_offset = g.tool_offset;
    c.base_matrix = s.base_matrix;
    c.pivotcoordinates = g.pivotcoordinates;
    c.tool_vector_output = g.tool_vector_output;
    c.xyonrotate = g.xyonrotate;
    c.step = rotary_step(s, angles);
    c.out_turn = output_turn_at(angles, 1);
    c.valid = true;
}

const StepCache& cached_step(const SetupRecord& s, const double angles[3])
{
    if (!cache_holds(step_cache, s, angles))
        build_step(step_cache, s, angles);
    return step_cache;
}

} // namespace

void mchn_to_glbl(Vec3& out, Vec3& in, const double angles[3], int keep)
{
    const SetupRecord& s = current_setup;
    if (keep == 0 && (s.mode & MODE_NOCALCUL)) {
        if (s.mode & MODE_MAP) {
            out = in;
            mat3_mul_vec3(out, s.base_matrix, in);
        } else if (g.lathe_output) {
            out = {in.y, in.z, in.x};
            in = out;
        } else {
            out = in;
        }
        if (g.tool_vector_output)
            calc_tool_vector(angles, out);
        return;
    }

    const Vec3 A = axis_offsets();
    Vec3 p = in + A;
    if (keep == 0 && (s.mode & MODE_HALFCALCUL) && (s.trans_flags & 0x40)) {
        // Half calculation: only a rotate table turns the part.
        if (!(s.present[1] && !s.head[1])) {
            out = in;
            return;
        }
        p = turn_line(p, s.point[1], s.direction[1], -angles[1]);
        p = output_turn(p - A, output_turn_at(angles, 1));
    } else {
        const StepCache& c = cached_step(s, angles);
        p = output_turn(carry(c.step, p) - A, c.out_turn);
    }
    if (!(s.mode & MODE_DOMAP) && (s.mode & MODE_NOMAP))
        out = p;
    else if (!(s.mode & MODE_DOMAP) && g.lathe_output == 1)
        out = {p.y, p.z, p.x};
    else
        mat3_mul_vec3(p, s.base_matrix, out);
}

// The way back of mchn_to_glbl (its calculating form, keep 1): the map, the
// output turn, the offsets and the rotary step undone in reverse order. The
// base matrix is orthonormal (the SETUP reader refuses any other), so its
// transpose undoes it.
void glbl_to_mchn(Vec3& out, const Vec3& in, const double angles[3])
{
    const SetupRecord& s = current_setup;
    Vec3 p;
    if (!(s.mode & MODE_DOMAP) && (s.mode & MODE_NOMAP))
        p = in;
    else if (!(s.mode & MODE_DOMAP) && g.lathe_output == 1)
        p = {in.z, in.x, in.y};
    else
        mat3t_mul_vec3(in, s.base_matrix, p);
    const Vec3 A = axis_offsets();
    p = output_turn(p, output_turn_at(angles, -1)) + A;
    out = carry_back(rotary_step(s, angles), p) - A;
    round_output_vec3(out);
}

// ---------------------------------------------------------------------------
// Wrapping
// ---------------------------------------------------------------------------

double wrap_point(const Vec3& p, int code, double diameter, Vec3& out, Vec3& normal, double& radius)
{
    if (code != -2 && code != -1 && code != 1 && code != 2) {
        out = p;
        normal = {0, 0, 1};
        radius = 0;
        return 0;
    }
    const SetupRecord& s = current_setup;
    const bool about_x = code == 2 || code == -2;
    const double c = about_x ? p.y : p.x;
    const double start = s.axissubst_addangle * DEG_TO_RAD;
    // A zero diameter has no circumference to wrap along: the start angle only.
    const double along = diameter != 0 && std::isfinite(diameter) ? 2 * c / diameter : 0;
    const double ang = code < 0 ? start + along : start - along;
    const double ca = std::cos(ang), sa = std::sin(ang);
    radius = diameter / 2 + p.z;

    if (g.lathe_output)
        normal = about_x ? Vec3{0, -ca, -sa} : Vec3{ca, 0, sa};
    else if (s.axissubst >= 2)
        normal = about_x ? Vec3{0, ca, sa} : Vec3{ca, 0, sa};
    else if (code < 0)
        normal = about_x ? Vec3{0, sa, -ca} : Vec3{sa, 0, -ca};
    else
        normal = about_x ? Vec3{0, -sa, ca} : Vec3{-sa, 0, ca};

    out = about_x ? Vec3{p.x, radius * normal.y, radius * normal.z} : Vec3{radius * normal.x, p.y, radius * normal.z};
    return ang * RAD_TO_DEG;
}

int wrap_move_line(std::vector<Move5x>& moves, NciLine& line, int code, const std::wstring& data, int wrap_code,
                   double diameter, int flags)
{
    int comp = 0, plane = 0, flag = 0, flag2 = 0;
    double feed = 0;
    Vec3 end;
    double centre_u = 0, centre_v = 0;
    const bool arc = code == 2 || code == 3;
    if (arc) {
        double eu = 0, ev = 0, ew = 0;
        if (NciScan(data).i(plane).i(comp).d(eu).d(ev).d(centre_u).d(centre_v).d(ew).d(feed).i(flag).i(flag2).count() <
            8)
            return 0;
        end = {eu, ev, ew};   // plane coordinates until the arc is cut
    } else {
        if (NciScan(data).i(comp).d(end.x).d(end.y).d(end.z).d(feed).i(flag).count() < 5)
            return 0;
    }

    // Feed in force: a negative feed keeps the last one; rapids are -2.
    if (feed >= 0)
        line.feed = feed;
    const double move_feed = code == 0 ? -2.0 : line.feed;

    const Vec3 start = line.prev_point;
    const size_t first = moves.size();
    auto append = [&](const Vec3& flat) {
        Move5x m;
        Vec3 normal;
        double radius = 0;
        wrap_point(flat, wrap_code, diameter, m.point, normal, radius);
        m.axis_point = m.point + normal;
        m.extra = normal;
        m.angles.tool_vector = normal;
        m.feed = move_feed;
        m.move_number = static_cast<int32_t>(moves.size());
        moves.push_back(m);
    };

    double length = 0;
    Vec3 end3d;
    if (arc) {
        Vec3 s;
        permute_axes_vec3(start, -plane, s);
        // Sweep, radius and helical length as the arc writers read the arc (its
        // full-circle flag, plane 2 turning the other way in (u, v)).
        line.code = code;
        line.plane = plane;
        line.flag2 = flag2;
        line.arc_start = s;
        line.arc_end = end;
        line.arc_values[0] = centre_u;
        line.arc_values[1] = centre_v;
        Vec3 low, high;
        arc_extent(line, low, high);
        const bool ccw = (code == 3 && plane < 2) || (code == 2 && plane == 2);
        const double sweep = ccw ? line.sweep : -line.sweep;
        const double rs = std::hypot(s.x - centre_u, s.y - centre_v);
        const double re = std::hypot(end.x - centre_u, end.y - centre_v);
        const double a0 = std::atan2(s.y - centre_v, s.x - centre_u);
        const double t = g.chord_dev;
        // A zero chord deviation gives infinitely many pieces: capped.
        const int n = capped_count(std::floor(std::sqrt(line.radius / t / 8) * line.sweep + 1));
        for (int i = 1; i <= n; ++i) {
            const double f = static_cast<double>(i) / n;
            const double ang = a0 + f * sweep, rad = rs + f * (re - rs);
            Vec3 q{centre_u + rad * std::cos(ang), centre_v + rad * std::sin(ang), s.z + f * (end.z - s.z)};
            if (i == n)
                q = end;
            Vec3 flat;
            permute_axes_vec3(q, plane, flat);
            append(flat);
        }
        permute_axes_vec3(end, plane, end3d);
        length = line.length;
    } else {
        Vec3 o0, o1, n0, n1;
        double r0 = 0, r1 = 0;
        const double a0 = wrap_point(start, wrap_code, diameter, o0, n0, r0);
        const double a1 = wrap_point(end, wrap_code, diameter, o1, n1, r1);
        double step = 0;
        if (flags & 0x100)
            step = std::sqrt(16 * g.chord_dev / diameter);
        else if (current_setup.axissubst_maximumstep > 0)
            step = current_setup.axissubst_maximumstep * DEG_TO_RAD;
        const double sweep = std::fabs(a1 - a0) * DEG_TO_RAD;
        const int n = (flags & 0x100) || step > 0 ? capped_count(std::ceil(sweep / step)) : 1;
        for (int i = 1; i <= n; ++i) {
            const double f = static_cast<double>(i) / n;
            append(i == n ? end : start + f * (end - start));
        }
        end3d = end;
        length = distance_vec3(start, end);
    }

    line.code = code;
    line.cc = comp;
    line.flag = flag;
    line.feed_read = feed;
    line.point = end3d;
    line.prev_point = end3d;
    line.length = length;
    if (code == 0) {
        g.drill_rapid_length += length;
        const double rate = current_setup.rapid_feed;
        if (rate > 0 && std::isfinite(rate))
            g.drill_rapid_time += length / rate;
    } else {
        g.drill_feed_length += length;
        if (line.feed > 0)
            g.drill_feed_time += length / line.feed;
    }
    return static_cast<int>(moves.size() - first);
}

int wrap_move(std::vector<Move5x>& moves, const NciBlock& block, NciLine& line, int code, const std::wstring& data,
              int path)
{
    const int wrap_code = block.tool_change.axis_type;
    if (wrap_code != 1 && wrap_code != -1 && wrap_code != 2 && wrap_code != -2)
        return 0;
    return wrap_move_line(moves, line, code, data, wrap_code, block.tool_change.r17, path);
}

// ---------------------------------------------------------------------------
// Drawing aids
// ---------------------------------------------------------------------------

void draw_debug_line(const Vec3& a, const Vec3& b, const Vec3& offset)
{
    host::Host& h = host::current();
    const Vec3 p = a + offset, q = b + offset;
    h.draw_to_3d_pt(p.x, p.y, p.z, host::DRAW_MOVE, h.settings.gr_back_color);
    h.draw_to_3d_pt(q.x, q.y, q.z, host::DRAW_LINE, 11);
}

void draw_debug_vector(const Vec3& p, const Vec3& v, const Vec3& offset, int color)
{
    host::Host& h = host::current();
    const Vec3 a = p + offset, b = p + v + offset;
    h.draw_to_3d_pt(a.x, a.y, a.z, host::DRAW_MOVE, h.settings.gr_back_color);
    h.draw_to_3d_pt(b.x, b.y, b.z, host::DRAW_LINE, color);
}
