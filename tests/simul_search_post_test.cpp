// Third-axis searches end to end through a post run: the index search over the
// third axis's positions and the NEARPREV1 walk. Each written record 11 is
// judged by its angles alone: the tool vector rebuilt from them with this
// file's own chain of turns must be the input's, and every angle must lie in
// its LIMIT range.
#include "post_support.h"
#include "run_support.h"
#include "simul_support.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

std::string nci_of(const std::vector<InMove>& moves) { return five_axis_nci("search.nci", moves); }

// The tool vector in the part from a record's tilt, rotate and third angle.
using Chain = std::function<Vec3(double tilt, double rotate, double third)>;

struct Limits {
    double tilt_min, tilt_max, rotate_min, rotate_max, third_min, third_max;
};

class SimulSearchPostTest : public EngineTest {
protected:
    int rc = -1;
    std::string output;
    std::vector<std::vector<double>> m11;   // numbers of every record 11

    void post(const std::string& kmv, const std::vector<InMove>& in)
    {
        write_file("m.kmv", kmv);
        write_file("m.pst", "# post\n");
        write_file("search.nci", nci_of(in));
        output.clear();
        m11.clear();
        std::filesystem::remove(dir_ / "search.nc");
        std::filesystem::remove(dir_ / "KMV_OUT.NCI");
        const PostOutcome o = post_in_process(dir_ / "search.nci", dir_ / "m.pst", dir_ / "search.nc", dir_);
        rc = o.status;
        output = o.said();
        for (const Record& r : records_of(read_file("KMV_OUT.NCI")))
            if (r.code == 11)
                m11.push_back(numbers_of(r.data));
    }

    // One record 11 per input move, in order, each pointing the tool as the input says.
    void expect_converted(const std::vector<InMove>& in, const Chain& chain, const Limits& l, double third_step)
    {
        ASSERT_EQ(rc, 0) << output;
        EXPECT_EQ(output.find("out of limit"), std::string::npos) << output;
        ASSERT_EQ(m11.size(), in.size()) << output;
        for (size_t i = 0; i < m11.size(); ++i) {
            SCOPED_TRACE("record 11 #" + std::to_string(i));
            const std::vector<double>& v = m11[i];
            ASSERT_EQ(v.size(), 12u);
            const double tilt = v[3], rotate = v[4], third = v[5];
            EXPECT_GE(tilt, l.tilt_min - 1e-9);
            EXPECT_LE(tilt, l.tilt_max + 1e-9);
            EXPECT_GE(rotate, l.rotate_min - 1e-9);
            EXPECT_LE(rotate, l.rotate_max + 1e-9);
            EXPECT_GE(third, l.third_min - 1e-9);
            EXPECT_LE(third, l.third_max + 1e-9);
            if (third_step > 0) {
                EXPECT_NEAR(std::remainder(third - l.third_min, third_step), 0, 1e-9);
            }
            // Angles are written to 0.001 degree.
            EXPECT_LT(angle_between(chain(tilt, rotate, third), in[i].t), 0.01);
        }
    }
};

const Vec3 X{1, 0, 0}, Y{0, 1, 0}, Z{0, 0, 1};

} // namespace

// A tilting A head carrying a B head at fixed positions (-90..90 by 10) over a C
// table limited to +-20: most positions fail the pipeline's limits. The search
// must choose among the positions whose run converted, not the nearest one,
// also where a nearer one's run was tried and failed.
TEST_F(SimulSearchPostTest, IndexSearchChoosesOnlyAPositionWhoseRunConverted)
{
    // The machine with the C table's travel.
    auto machine = [](const char* c_travel) {
        return std::string("TILTING HEAD\nAXIS 1 0 0 0\nLIMIT -110 110 0.001 0 0 0\n"
                           "ROTATE TABLE\nAXIS 0 0 1 0\nLIMIT ") +
               c_travel + " 0.001 0 0 0\nTHIRD2 HEAD\nAXIS 0 1 0 0\nLIMIT -90 90 10 0 0 0\n";
    };
    const std::string kmv = machine("-20 20");
    // Tool in the part: the B head turns the spindle first, the A head carries
    // it, and the C table's angle reads as a turn about +Z.
    const Chain chain = [](double a, double c, double b) { return turned(turned(turned(Z, Y, b), X, a), Z, c); };
    std::vector<InMove> in;
    const double lean[4] = {31, 31.2, 31.4, 31.5};
    for (int i = 0; i < 4; ++i)
        in.push_back({{10.0 + i, 0, 5}, cone(lean[i], 0), i == 0 ? -2.0 : 800.0});

    post(kmv, in);
    expect_converted(in, chain, {-110, 110, -20, 20, -90, 90}, 10);
    {
        // Under DEBUG IGNORE positions nearer the previous third angle (0) get
        // runs of their own, which fail: the one that converted still wins.
        SCOPED_TRACE("DEBUG IGNORE");
        post(kmv + "DEBUG\nIGNORE\n", in);
        expect_converted(in, chain, {-110, 110, -20, 20, -90, 90}, 10);
    }
    {
        // With C to +-60 two positions convert, and positions nearer the
        // previous third angle (0) pass the first check but fail their runs.
        SCOPED_TRACE("C to +-60");
        post(machine("-60 60"), in);
        expect_converted(in, chain, {-110, 110, -60, 60, -90, 90}, 10);
    }

    // With C held to +-1 no position reaches the lean: the batch is refused, not written.
    post(machine("-1 1"), in);
    EXPECT_EQ(rc, 1) << output;
    EXPECT_NE(output.find("limit error"), std::string::npos) << output;
    EXPECT_TRUE(m11.empty());
}

// NEARPREV1 on a B head limited to 0..60 over a C table, with a continuous A
// table as third axis: the second solution (negative tilt) is always fatal, yet
// the walk must start, and it reaches tools leaning up to 110 degrees.
// A batch the machine cannot reach is refused, never written beyond the limit.
TEST_F(SimulSearchPostTest, NearPrev1WalksOnAOneSidedTiltAndNeverWritesBeyondIt)
{
    const std::string kmv = "TILTING HEAD\nAXIS 0 1 0 0\nPOINT 0 0 200\nLIMIT 0 60 0.001 0 0 0\n"
                            "ROTATE TABLE\nAXIS 0 0 1 0\nLIMIT -99999 99999 0.001 0 0 0\n"
                            "THIRD TABLE\nAXIS 1 0 0 0\nLIMIT -180 180 0.001 0 0 0\n"
                            "OPTIMIZE NEARPREV1\n";
    // Tool in the part: the head's tilt about Y, then the C table's angle as a
    // turn about +Z, then the A table's as a turn about +X.
    const Chain chain = [](double b, double c, double a) { return turned(turned(turned(Z, Y, b), Z, c), X, a); };
    // The tool leans from 20 to 110 degrees and back while its azimuth swings
    // 40..80 degrees: reachable only with the A table's help.
    auto path = [](double azimuth0, double swing) {
        std::vector<InMove> v;
        const int n = 40;
        for (int i = 0; i <= n; ++i) {
            const double u = double(i) / n, pi = 3.14159265358979323846;
            v.push_back({{40 * std::cos(u * 3) + 5 * u, 30 * std::sin(u * 3), 5 + 10 * u},
                         cone(20 + 90 * std::sin(u * pi), azimuth0 + swing * std::sin(2 * pi * u)),
                         i == 0 ? -2.0 : 800.0});
        }
        // The input file keeps 9 decimals of the vector: compare with those.
        for (InMove& m : v)
            m.t = unit(Vec3{std::round(m.t.x * 1e9) / 1e9, std::round(m.t.y * 1e9) / 1e9,
                            std::round(m.t.z * 1e9) / 1e9});
        return v;
    };

    const std::vector<InMove> reachable = path(60, 20);
    post(kmv, reachable);
    expect_converted(reachable, chain, {0, 60, -99999, 99999, -180, 180}, 0);

    // Azimuth 20..200: a tool leaning 88 degrees at azimuth 150 keeps |x| = 0.87
    // whatever the A table does, so it needs a tilt above 60.
    std::vector<InMove> unreachable;
    for (int i = 0; i <= 40; ++i) {
        const double u = i / 40.0, pi = 3.14159265358979323846;
        unreachable.push_back({{40 * std::cos(u * 3), 30 * std::sin(u * 3), 5}, cone(20 + 90 * std::sin(u * pi), 180 * u + 20),
                               i == 0 ? -2.0 : 800.0});
    }
    post(kmv, unreachable);
    EXPECT_EQ(rc, 1) << output;
    EXPECT_NE(output.find("limit error"), std::string::npos) << output;
    for (const std::vector<double>& v : m11) {
        ASSERT_GE(v.size(), 4u);
        EXPECT_GE(v[3], 0 - 1e-9);
        EXPECT_LE(v[3], 60 + 1e-9);
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "search.nc"));
}
