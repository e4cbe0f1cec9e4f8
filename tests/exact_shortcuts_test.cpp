// The shortcuts of the conversion's hot path give the very doubles and answers
// of the long way: the output rounding's whole parts, the machine transform's
// kept rotary step, and the bound that spares the arc-follow samples.
#include "engine/kmv_arcs.h"
#include "engine/kmv_coor.h"

#include "machine_support.h"
#include "run_support.h"
#include "test_support.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <cstring>
#include <functional>
#include <random>
#include <string>

namespace {

class ExactShortcuts : public EngineTest {};
class ExactShortcutsRun : public RunFixture {};

bool same_bits(const Vec3& a, const Vec3& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

Vec3 machine_point(const Vec3& p, const double angles[3])
{
    Vec3 in = p, out;
    mchn_to_glbl(out, in, angles, 0);
    return out;
}

} // namespace

// Half away from zero as floor and ceil take it, for values of every size: past
// 2^52 every double is whole and past 2^63 no integer type holds it. A zero
// comes out as +0.
TEST_F(ExactShortcuts, OutputRoundingIsFloorAndCeilForEveryMagnitude)
{
    auto by_library = [](double v, int round) {
        const double r = round;
        const double x = v >= 0 ? std::floor(v * r + 0.5) / r : std::ceil(v * r - 0.5) / r;
        return x == 0 ? 0.0 : x;
    };
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(-1, 1);
    for (int round : {1, 10, 1000, 10000, 1000000}) {
        g.round = round;
        std::vector<double> values = {0.5, -0.5, 2.5, -2.5, -0.0, 4503599627370495.5, -4503599627370495.5,
                                      4503599627370497.0, 9.3e18, -9.3e18, 1e300, -1e300, 1.7e308, -1.7e308,
                                      5e-324, -5e-324, 0.49999999999999994, -0.49999999999999994};
        for (int k = 0; k < 20000; ++k)
            values.push_back(unit(rng) * std::pow(10.0, 40 * unit(rng)));
        for (double v : values) {
            const double got = round_output(v), want = by_library(v, round);
            EXPECT_EQ(got, want) << v << " at " << round;
            EXPECT_FALSE(got == 0 && std::signbit(got)) << v << " at " << round;
        }
    }
}

// The rotary step is kept between calls with the same angles: any change of what
// it is built from must still show at once, as a call that had to build it anew
// gives it.
TEST_F(ExactShortcuts, KeptRotaryStepFollowsEveryChangeOfItsInputs)
{
    struct Case {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"tilt point", [] { current_setup.point[0].y += 5; }},
        {"rotate point", [] { current_setup.point[1].y -= 3; }},
        {"tilt direction", [] { current_setup.direction[0] = {0, 1, 0}; }},
        {"rotate direction", [] { current_setup.direction[1] = {0, 1, 0}; }},
        {"rotate on the head", [] { current_setup.head[1] = 1; }},
        {"no rotate axis", [] { current_setup.present[1] = 0; }},
        {"tool offset", [] { g.tool_offset = {0, 0, 40}; }},
        {"pivot coordinates", [] { g.pivotcoordinates = 1; }},
        {"tool-vector output", [] { g.tool_vector_output = 1; }},
        {"output turn", [] { g.xyonrotate = 1; }},
        {"offset in the base frame", [] { current_setup.map_offset = 1; }},
        {"base frame of the offset", [] {
             current_setup.map_offset = 1;
             machine_point({}, std::array<double, 3>{30, 45, 0}.data());
             current_setup.base_matrix = Mat3{{0, 1, 0, -1, 0, 0, 0, 0, 1}};
         }},
        {"second head's pivot", [] {
             current_setup.head[0] = 2;   // the form that reads point2
             machine_point({}, std::array<double, 3>{30, 45, 0}.data());
             current_setup.point2[0] = {100, 0, 50};
         }},
    };
    const double angles[3] = {30, 45, 0}, other[3] = {10, 20, 0};
    const Vec3 p{12.5, -7.25, 3};
    for (const auto& c : cases) {
        reset_engine();
        Machine m = ac_head_table();
        m.tilt.point = {1, 2, 150};
        m.rotate.point = {-4, 5, 6};
        build(m);
        current_setup.mode |= MODE_NOMAP;   // the base frame only maps the offset
        current_setup.base_matrix = Mat3{{0, 0, 1, 1, 0, 0, 0, 1, 0}};
        g.tool_offset = {2, -1, 25};
        const Vec3 before = machine_point(p, angles);   // the step of these angles is kept
        c.change();
        const Vec3 after = machine_point(p, angles);
        machine_point(p, other);                        // another step is kept
        const Vec3 anew = machine_point(p, angles);     // so this one is built anew
        EXPECT_TRUE(same_bits(after, anew)) << c.name;
        EXPECT_FALSE(same_bits(before, after)) << c.name << ": the change makes no difference";
    }
}

// The follow check's bound answers only where every sample would pass: for arcs
// apart by each kind of difference a written arc can have (its centre, radii,
// sweep, plane, rise), from far inside the tolerance to just outside it, the
// answer is the one the samples alone give.
TEST_F(ExactShortcuts, FollowBoundGivesTheAnswerOfTheSamples)
{
    g.chord_dev = 0.001;
    g.dist_tol = 0.0001;
    g.round = 10000;
    enum Kind { Centre, Radius, Sweep, Plane, Rise, Depth };
    const char* names[] = {"centre", "radius", "sweep", "plane", "rise", "depth"};
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> unit(-1, 1);
    auto unit_vec = [&] {
        Vec3 v{unit(rng), unit(rng), unit(rng)};
        const double l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        return Vec3{v.x / l, v.y / l, v.z / l};
    };
    auto cross = [](const Vec3& a, const Vec3& b) {
        return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };
    for (int kind = Centre; kind <= Depth; ++kind) {
        int agreed_true = 0, agreed_false = 0;
        for (int k = 0; k < 20000; ++k) {
            ArcInMachine in;
            in.ok = true;
            in.centre = {500 * unit(rng), 500 * unit(rng), 500 * unit(rng)};
            in.along = unit_vec();
            in.depth = unit_vec();
            in.across = cross(in.depth, in.along);
            const double l = std::sqrt(in.across.x * in.across.x + in.across.y * in.across.y + in.across.z * in.across.z);
            in.across = {in.across.x / l, in.across.y / l, in.across.z / l};
            in.r0 = in.r1 = std::pow(10.0, 2 * unit(rng));
            in.sweep = 3.2 + 3 * unit(rng);
            in.rise = kind == Rise || kind == Depth ? 5 * unit(rng) : 0;
            WrittenArc w{in.centre, in.along, in.across, in.depth, in.r0, in.r1, in.sweep, in.rise};
            // Differences from a hundredth of the tolerance to three times it.
            const double d = 0.001 * std::pow(10.0, 1.5 * unit(rng) - 0.5);
            const Vec3 off = unit_vec();
            switch (kind) {
            case Centre: w.centre = {w.centre.x + d * off.x, w.centre.y + d * off.y, w.centre.z + d * off.z}; break;
            case Radius: w.r1 += d; break;
            case Sweep: w.sweep += d / in.r0; break;
            case Plane:
                w.along = {w.along.x + d / in.r0 * off.x, w.along.y + d / in.r0 * off.y, w.along.z + d / in.r0 * off.z};
                break;
            case Rise: w.rise += d; break;
            default:
                w.normal = {w.normal.x + d * off.x, w.normal.y + d * off.y, w.normal.z + d * off.z};
                break;
            }
            const bool by_samples = arc_follows_by_samples(in, w);
            ASSERT_EQ(arc_follows(in, w), by_samples) << names[kind] << " " << k;
            ++(by_samples ? agreed_true : agreed_false);
        }
        // Both answers come up, so the cases straddle the tolerance.
        EXPECT_GT(agreed_true, 1000) << names[kind];
        EXPECT_GT(agreed_false, 1000) << names[kind];
    }
}

// After a move the run takes the block's machine position from the point the
// rewriter took to the machine, where that point went through the block's
// angles as the position does: the predicate says so exactly where the two agree.
TEST_F(ExactShortcuts, MachinePointThroughTheAnglesOnlyWhereTheBlockTakesIt)
{
    struct Case {
        const char* name;
        std::function<void(NciBlock&, int&)> set;
        bool through;
    } cases[] = {
        {"milling block", [](NciBlock&, int&) {}, true},
        {"aggregate not turned before", [](NciBlock& b, int&) {
             b.aggr_number = 1;
             current_setup.aggr_on = 1;
         }, true},
        {"lathe block", [](NciBlock& b, int&) { b.flag_word = 1; }, false},
        {"plane path", [](NciBlock&, int& path) { path = PATH_PLANE; }, false},
        {"aggregate turned before", [](NciBlock& b, int&) {
             b.aggr_number = 1;
             current_setup.aggr_on = 1;
             current_setup.trans_flags |= 0x40;
         }, false},
    };
    const Vec3 p{12.5, -7.25, 3};
    for (const auto& c : cases) {
        reset_engine();
        build(ac_head_table());
        NciBlock b;
        b.plane_matrix = rows({0, 1, 0}, {-1, 0, 0}, {0, 0, 1});
        b.prot = rows({1, 0, 0}, {0, 0, 1}, {0, -1, 0});
        b.rot_matrix = rows({0, 0, 1}, {0, 1, 0}, {-1, 0, 0});
        b.angles.tilt = 30;
        b.angles.rotate = 45;
        int path = 0;
        c.set(b, path);
        Vec3 part, machine;
        transform_block_point(p, b, path, part, machine);
        Vec3 world, position;
        mat3t_mul_vec3(p, b.plane_matrix, world);
        mchn_to_glbl(position, world, b.angles.tilt, b.angles.rotate, b.angles.third, 0);
        EXPECT_EQ(block_point_through_angles(b, path), c.through) << c.name;
        EXPECT_EQ(same_bits(machine, position), c.through) << c.name;
    }
}

// A mirrored operation: the rewriter takes the mirrored point to the machine,
// the block's position is the point itself through the angles. The distance
// record of the operation's end measures from that position to the last point.
TEST_F(ExactShortcutsRun, MirroredOperationEndsAtTheUnmirroredMachinePosition)
{
    build(bc_table_table());
    g.distancetime = 30100;
    const std::string nci = "1050\n21 0 2024 1 2 3 4 5 part.nci\n"
                            "999\n1 0 1\n1011\n0 0 0 0 0 0 0 0 0 0\n1012\n0 0 0 0 0 0 0 0 0 0\n"
                            "1013\n0 10 0 0 9 0 0 0 1 OP1\n1014\n-1 0 0 0 1 0 0 0 1\n"
                            "1016\n1 1 3 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
                            "1001\n5 5 5 5 0 0 0 0 0 0 10 20 50 0 0 0 0 0\n"
                            "0\n0 10 20 50 -2 0\n1\n0 30 20 -1.5 250 0\n"
                            "999\n1 0 1\n1003\n0 0\n";
    std::string out;
    ASSERT_EQ(convert(nci, out), 0);
    const auto lines = data_of(records_of(out), 30099);
    ASSERT_FALSE(lines.empty()) << out;
    // The last point (30, 20, -1.5) of a plane that mirrors X sits at (-30, 20, -1.5)
    // on the machine at zero angles: 60 from the point as the plane gives it.
    const auto v = numbers_of(lines.front());
    ASSERT_GE(v.size(), 2u) << lines.front();
    EXPECT_NEAR(v[1], 60, 1e-9) << lines.front();
}

// Records 0-3 write their rounded coordinates from the whole number of output
// units: the bytes are the ones to_chars gives the rounded value ("%.9g"), for
// every number of decimals, sizes from far below one unit to beyond 10^15 units,
// ties of the ninth digit, and values that are not rounded at all.
TEST_F(ExactShortcuts, RoundedCoordinatesAreWrittenAsToCharsWritesThem)
{
    auto g9 = [](double v) {
        char b[64];
        return std::string(b, std::to_chars(b, b + sizeof b, v, std::chars_format::general, 9).ptr);
    };
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> unit(-1, 1);
    std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 0.5, 0.05, 1e-4, 1e-5, 9.99995e-5, 123456.789,
                                  999999999.4, 1e9, 1e10, 99999.99995, 0.99999, std::numeric_limits<double>::infinity(),
                                  std::nan("")};
    for (int k = 0; k < 3000; ++k)
        values.push_back(unit(rng) * std::pow(10.0, 12 * unit(rng)));
    for (int round : {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000, 3, 0, -10}) {
        g.round = round;
        // Units near the ends of the written forms (10^(k-4), 10^9 and 10^15
        // units), ties and carries of the ninth digit, and beyond 10^9 units at random.
        std::vector<double> cases = values;
        for (double u : {1.0, 9.0, 10.0, 99.0, 100000.0, 999999999.0, 1000000000.0, 1000000001.0, 1234567895.0,
                         1234567896.0, 1234567894.0, 9999999995.0, 9999999996.0, 99999999950.0, 123456789012345.0,
                         999999999999999.0, 1e15, 1000000000000001.0})
            for (double s : {1.0, -1.0})
                cases.push_back(s * u / std::max(round, 1));
        for (int k = 0; k < 2000; ++k)
            cases.push_back(std::floor(std::pow(10.0, 9 + 6 * std::fabs(unit(rng)))) * (unit(rng) < 0 ? -1 : 1) /
                            std::max(round, 1));
        NciOut out;
        ASSERT_TRUE(out.open(path("r.nci")));
        std::string want;
        for (double v : cases) {
            Vec3 p{v, -v / 3, v * 7}, e{-v, v / 7, v / 3}, c{v / 11, v * 3, -v};
            const Vec3 rp{round_output(p.x), round_output(p.y), round_output(p.z)};
            const Vec3 re{round_output(e.x), round_output(e.y), round_output(e.z)};
            const Vec3 rc{round_output(c.x), round_output(c.y), round_output(c.z)};
            write_nci_line(out, 1, 41, p, 250, 7);
            want += "1\r\n41 " + g9(rp.x) + " " + g9(rp.y) + " " + g9(rp.z) + " 250 7\r\n";
            write_nci_arc(out, 3, 0, 42, e, c, 800, 1, 0);
            want += "3\r\n0 42 " + g9(re.x) + " " + g9(re.y) + " " + g9(rc.x) + " " + g9(rc.y) + " " + g9(re.z) +
                    " 800 1 0\r\n";
            EXPECT_TRUE(same_bits(p, rp) && same_bits(e, re) && same_bits(c, rc)) << v << " at " << round;
        }
        ASSERT_TRUE(out.close());
        const std::string got = read_file("r.nci");
        if (got != want) {   // the first line that differs
            size_t at = 0;
            while (at < got.size() && at < want.size() && got[at] == want[at])
                ++at;
            const size_t from = want.rfind('\n', at) == std::string::npos ? 0 : want.rfind('\n', at) + 1;
            ADD_FAILURE() << "round " << round << ": got\n" << got.substr(from, 120) << "\nwant\n" << want.substr(from, 120);
        }
    }
}
