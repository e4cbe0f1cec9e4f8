// Machine positions of machines whose axes do not pass through the part origin
// or the tool tip: every mounting of tilt, rotate and third axis with POINT
// offsets on all three.
//
// The check is physical: the machine is built as a chain of turns about fixed
// axis lines (the tables turn the part by minus their angles, innermost table
// first; the heads turn the tool by plus theirs, the axis nearest the tool
// first), the linear axes are set to the position the engine gives, the rotary
// axes to the angles, and the tool tip must then meet the part point, with the
// tool along the engine's tool vector for those angles.
#include "post_support.h"
#include "run_support.h"
#include "simul_support.h"

#include "engine/kmv_coor.h"
#include "engine/kmv_matrix.h"
#include "engine/kmv_prm.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

Vec3 add(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 neg(const Vec3& a) { return {-a.x, -a.y, -a.z}; }

// One turn of the chain: about the line through `at` along `dir` by `deg`.
struct Turn {
    Vec3 at, dir;
    double deg;
    Vec3 apply(const Vec3& p) const { return add(at, turned(sub(p, at), dir, deg)); }
    Vec3 apply_dir(const Vec3& v) const { return turned(v, dir, deg); }
};

// A machine kind: how the tilt (about X), the rotate (about Z) and the third
// axis (about Y) are mounted.
struct Kind {
    const char* name;
    bool tilt_head, rotate_head;
    const char* third;   // "", "THIRD TABLE", "THIRD2 TABLE", "THIRD HEAD", "THIRD2 HEAD"
};

const Vec3 X{1, 0, 0}, Y{0, 1, 0}, Z{0, 0, 1};
// The POINT offsets of the tilt, rotate and third axes.
const Vec3 P0{3, -7, 45}, P1{12, 5, -20}, P2{-4, 9, 16};

std::string point_line(const Vec3& p) { return fmt::format("POINT {} {} {}\n", p.x, p.y, p.z); }

std::string kind_text(const Kind& k)
{
    std::string text = std::string(k.tilt_head ? "TILTING HEAD\n" : "TILTING TABLE\n") + "AXIS 1 0 0 0\n" +
                       point_line(P0) + "LIMIT -110 110 0.001 0 0 0\n" +
                       (k.rotate_head ? "ROTATE HEAD\n" : "ROTATE TABLE\n") + "AXIS 0 0 1 0\n" + point_line(P1) +
                       "LIMIT -99999 99999 0.001 0 0 0\n";
    if (*k.third)
        text += std::string(k.third) + "\nAXIS 0 1 0 0\n" + point_line(P2) + "LIMIT -90 90 0.001 0 0 0\n";
    return text;
}

// The machine at the angles: the head turns, nearest the tool first, and the
// table turns, innermost first, each about its line as it stands at zero. A
// table's POINT runs from its line to what it carries (the rotate table's and a
// third table's to the part origin, the tilting table's to the rotate table's
// line); a head's POINT from what it carries to its line (the tool tip, or the
// head axis below it). THIRD HEAD carries the tilt head, THIRD2 HEAD is carried
// by it; THIRD2 TABLE under a tilt head swings the rotate table's line (its
// offset and direction) about the third's own line and leaves the part where
// it stands.
struct Chain {
    std::vector<Turn> heads, tables;
};

// `o` is the tool offset: the first head line lies that much further from the tip.
Chain machine_chain(const Kind& k, double T, double R, double H, const Vec3& o = {})
{
    const std::string third = k.third;
    const bool has3 = !third.empty();
    const bool third_table = has3 && third.find("TABLE") != std::string::npos;
    const bool third_head = has3 && !third_table;
    const bool second = third.find("THIRD2") != std::string::npos;
    const bool swings = third_table && second && k.tilt_head;
    const Vec3 rdir = swings ? turned(Z, Y, H) : Z;
    // The swing is about the third's own line, which lies at P2 where the rotate line lies at P1.
    const Vec3 roff = swings ? add(P2, turned(sub(P1, P2), Y, H)) : P1;
    Chain c;
    // Heads, from the tip outwards; `line` is the offset of the last head line from the tip.
    Vec3 line = o;
    auto head = [&](const Vec3& point, const Vec3& dir, double deg) {
        line = add(line, point);
        c.heads.push_back({line, dir, deg});
    };
    if (third_head && second)
        head(P2, Y, H);
    if (k.tilt_head)
        head(P0, X, T);
    if (third_head && !second)
        head(P2, Y, H);
    if (k.rotate_head)
        head(roff, rdir, R);
    // Tables, from the part outwards.
    if (third_table && !swings)
        c.tables.push_back({neg(P2), Y, -H});
    if (!k.rotate_head)
        c.tables.push_back({neg(roff), rdir, -R});
    if (!k.tilt_head)
        c.tables.push_back({neg(add(P0, P1)), X, -T});
    return c;
}

// Where the tip stands with the linear axes at `m` (the tip's place at zero
// angles): the head lines ride on the linear axes.
Vec3 tip_at(const Chain& c, const Vec3& m)
{
    Vec3 p{};
    for (const Turn& t : c.heads)
        p = t.apply(p);
    return add(m, p);
}

// Where the part point `p` stands.
Vec3 part_at(const Chain& c, const Vec3& p)
{
    Vec3 q = p;
    for (const Turn& t : c.tables)
        q = t.apply(q);
    return q;
}

// The tool direction in part axes: the spindle turned by the heads, carried back through the tables.
Vec3 tool_in_part(const Chain& c)
{
    Vec3 v = Z;
    for (const Turn& t : c.heads)
        v = t.apply_dir(v);
    for (auto it = c.tables.rbegin(); it != c.tables.rend(); ++it)
        v = turned(v, it->dir, -it->deg);
    return v;
}

const Kind kinds[] = {
    {"table-table", false, false, ""},
    {"table-table, THIRD TABLE", false, false, "THIRD TABLE"},
    {"table-table, THIRD2 TABLE", false, false, "THIRD2 TABLE"},
    {"table-table, THIRD HEAD", false, false, "THIRD HEAD"},
    {"table-table, THIRD2 HEAD", false, false, "THIRD2 HEAD"},
    {"head-table", true, false, ""},
    {"head-table, THIRD TABLE", true, false, "THIRD TABLE"},
    {"head-table, THIRD2 TABLE", true, false, "THIRD2 TABLE"},
    {"head-table, THIRD HEAD", true, false, "THIRD HEAD"},
    {"head-table, THIRD2 HEAD", true, false, "THIRD2 HEAD"},
    {"head-head", true, true, ""},
    {"head-head, THIRD TABLE", true, true, "THIRD TABLE"},
    {"head-head, THIRD2 TABLE", true, true, "THIRD2 TABLE"},
    {"head-head, THIRD HEAD", true, true, "THIRD HEAD"},
    {"head-head, THIRD2 HEAD", true, true, "THIRD2 HEAD"},
};

class PivotChainTest : public EngineTest {
protected:
    void read_machine_text(const std::string& text)
    {
        use_machine_text(text);
    }
};

} // namespace

// With the machine turned to the angles and its linear axes at the position
// mchn_to_glbl gives, the tool tip meets the part point and the tool lies along
// the engine's tool vector; with a tool offset too.
TEST_F(PivotChainTest, TipMeetsThePartPointForEveryKindWithOffsets)
{
    const double angle_sets[][3] = {{30, 40, 25}, {-65, 200, -50}, {90, -135, 10}, {0, 0, 0}};
    const Vec3 parts[] = {Vec3{1, 2, 3}, Vec3{-40, 15, -7}, Vec3{0, 0, 0}};
    for (const Kind& k : kinds)
    for (const Vec3& offset : {Vec3{}, Vec3{2, -1, 30}}) {
        SCOPED_TRACE(k.name);
        SCOPED_TRACE(fmt::format("tool offset {} {} {}", offset.x, offset.y, offset.z));
        read_machine_text(kind_text(k));
        ASSERT_EQ(current_setup.present[2] != 0, *k.third != 0);
        g.tool_offset = offset;
        for (const auto& a : angle_sets) {
            SCOPED_TRACE(fmt::format("T {} R {} H {}", a[0], a[1], a[2]));
            const Chain c = machine_chain(k, a[0], a[1], a[2], offset);
            Vec3 tool;
            tool_vector_from_angles(tool, a);
            EXPECT_LT(angle_between(tool, tool_in_part(c)), 1e-6);
            if (std::string(k.third).find("HEAD") != std::string::npos) {
                // The block frame of the angles carries the same tool in its Z row.
                NciBlock b;
                b.angles.tilt = a[0], b.angles.rotate = a[1], b.angles.third = a[2];
                Mat3 frame;
                block_matrix_third(b, frame);
                const Vec3 z{frame.m[6], frame.m[7], frame.m[8]};
                EXPECT_LT(angle_between(z, tool_in_part(c)), 1e-6);
            }
            for (const Vec3& p : parts) {
                Vec3 in = p, machine;
                mchn_to_glbl(machine, in, a, 0);
                const Vec3 tip = tip_at(c, machine), want = part_at(c, p);
                EXPECT_LT(distance_vec3(tip, want), 1e-6)
                    << "part (" << p.x << "," << p.y << "," << p.z << ") machine (" << machine.x << ","
                    << machine.y << "," << machine.z << ") tip (" << tip.x << "," << tip.y << "," << tip.z
                    << ") part point at (" << want.x << "," << want.y << "," << want.z << ")";
            }
        }
    }
}

// Through a post run: every record 11, carried back through the same chain at
// its written angles, puts the tip on the input point and the tool along the
// input vector. The kinds without a third axis take any vectors; a third head
// axis under OPTIMIZE SHAFT turns the tool within the tilt head's plane.
TEST_F(PivotChainTest, WrittenMachinePositionsPutTheTipOnThePart)
{
    struct Case {
        Kind kind;
        const char* extra;
        bool shaft;   // tools leaning about Y only
    };
    const Case cases[] = {
        {kinds[0], "", false},
        {kinds[5], "", false},
        {kinds[10], "", false},
        {kinds[8], "OPTIMIZE SHAFT\n", true},
        {kinds[9], "OPTIMIZE SHAFT\n", true},
    };
    write_file("m.pst", "# post\n");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.kind.name);
        std::vector<InMove> in;
        for (int i = 0; i < 5; ++i) {
            const Vec3 tool = k.shaft ? turned(Z, Y, -60 + 25 * i) : cone(15 + 5 * i, 30 + 20 * i);
            in.push_back({{10.0 + 3 * i, -4.0 + i, 2.0 + 0.5 * i}, tool, i == 0 ? -2.0 : 300.0});
        }
        write_file("five.nci", five_axis_nci("five.nci", in, "1 0 0 0 1 0 0 0 1"));
        write_file("m.kmv", kind_text(k.kind) + k.extra);
        const PostOutcome o = post_in_process(dir_ / "five.nci", dir_ / "m.pst", dir_ / "five.nc", dir_);
        ASSERT_EQ(o.status, 0) << o.said();
        const std::vector<std::string> m11 = data_of(records_of(read_file("KMV_OUT.NCI")), 11);
        ASSERT_EQ(m11.size(), in.size());
        for (size_t i = 0; i < m11.size(); ++i) {
            const std::vector<double> v = numbers_of(m11[i]);
            ASSERT_GE(v.size(), 6u) << m11[i];
            const Chain c = machine_chain(k.kind, v[3], v[4], *k.kind.third ? v[5] : 0);
            if (k.shaft) {
                EXPECT_GT(std::fabs(v[5]), 1.0) << m11[i];   // the third axis takes part
            }
            // Written to 4 decimals, the angles too: 1e-3 over the offsets' lever.
            EXPECT_LT(distance_vec3(tip_at(c, Vec3{v[0], v[1], v[2]}), part_at(c, in[i].p)), 1e-3) << m11[i];
            EXPECT_LT(angle_between(tool_in_part(c), in[i].t), 0.01) << m11[i];
        }
    }
}
