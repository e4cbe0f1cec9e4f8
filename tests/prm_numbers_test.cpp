// Every number of a machine definition's SETUP, OUTPUT and MISC lines is read whole.
// One table of keyword lines, each through `kmv post` written wrong and written
// well. Written wrong (a number that begins as one and does not end as one, one
// beyond the range of a double, nan or inf, a whole number beyond the range of
// an int either way, a position or offset beyond 1e6 in any of its three
// coordinates, a LIMIT,
// EXTRALIMIT or PLANETRANSLIMITS range whose minimum is above its maximum, a
// LIMIT without its maximum, a rotate axis parallel to the tilting one, a tool
// at zero along the tilting axis, an X direction not square to the tool at
// zero) the run fails
// naming the file, the line and the value, leaves no NC file and writes
// nothing into KMV_OUT.NCI. Written well it posts the machine the line
// describes, checked by independent means: the written positions and angles
// carried back through the test's own machine model onto the input's tool
// tips, the feed of drill cycles written as moves, polar moves turned back onto
// their contour, the stored offsets and matrices (which change no output) read
// back.
#include "command_support.h"
#include "machine_model.h"
#include "run_support.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The example machine: A table about X carrying a C table about Z.
const std::string TILT = "TILTING TABLE\nAXIS 1 0 0 0\nPOINT 0 0 0\nLIMIT -30 110 0.001 0 0 0\n";
const std::string ROTATE = "ROTATE TABLE\nAXIS 0 0 1 0\nPOINT 0 0 0\nLIMIT -99999 99999 0.001 0 0 0\n";
const std::string OUTPUT = "OUTPUT\nANGLES 30001\n";

// The jobs a line is posted with.
enum class Job {
    example,   // the example: a TOP, a FRONT 30 and a five-axis operation
    drill,     // two canned holes in the TOP plane
    polar,     // a contour around the C axis in the TOP plane
};

// How a line written well shows in what is posted.
enum class Effect {
    tilt_point,       // POINT 0 12.5 3 on the tilting table
    rotate_reversed,  // the rotate table turns about -Z
    tilt_range,       // the tilt travel is -30.5 .. 20
    polar_range,      // polar moves with C within -200 .. 200
    tool_matrix,      // stored only: the output stays the example's
    tool_offset,      // stored only, likewise
    extra_offset,     // likewise
    holder_offset,    // likewise
    plane_ranges,     // stored only, likewise
    x_offset,         // the tables turn about X -12.5 (MISC XOFFSET 12.5)
    drill_feed,       // canned cycles written as moves at feed 2500.5
    polar,            // moves written around the C axis
    as_example,       // a default written out (at another length): the example's output
};

struct Bad {
    std::string line;
    std::string said;   // what the message shows besides the file and the line
};

struct Row {
    const char* what;
    std::string machine;   // '@' stands where the line goes
    Job job;
    std::vector<Bad> bad;
    std::string good;
    Effect effect;
};

const std::string polar_machine = TILT + "ROTATE TABLE\nAXIS 0 0 1 0\nPOINT 0 0 0\n";
const std::string polar_limited = polar_machine + "LIMIT -200 200 0.001 0 0 0\n";

const Row lines[] = {
    {"POINT", "TILTING TABLE\nAXIS 1 0 0 0\n@\nLIMIT -30 110 0.001 0 0 0\n" + ROTATE + OUTPUT, Job::example,
     {{"POINT 0 12,5 3", "\"12,5\" is not a number"},
      {"POINT 0 12.5 30abc", "\"30abc\" is not a number"},
      {"POINT 0 1e400 3", "\"1e400\" is beyond the range of numbers"},
      {"POINT 0 nan 3", "\"nan\" is not a finite number"},
      {"POINT 0 1e308 0", "\"1e308\" lies outside -1e+06..1e+06"},
      {"POINT 0 12.5 -1000000.5", "\"-1000000.5\" lies outside -1e+06..1e+06"},
      {"POINT MR1 12.5 3", "\"12.5\" is not an integer"}},
     "POINT 0 12.5 3", Effect::tilt_point},
    {"AXIS", TILT + "ROTATE TABLE\n@\nPOINT 0 0 0\nLIMIT -99999 99999 0.001 0 0 0\n" + OUTPUT, Job::example,
     {{"AXIS 0 0 -1,0 0", "\"-1,0\" is not a number"},
      {"AXIS 0 0 -1 1.2.3", "\"1.2.3\" is not a number"},
      {"AXIS 0 0 -1e400 0", "\"-1e400\" is beyond the range of numbers"},
      {"AXIS 0 0 -INF 0", "\"-INF\" is not a finite number"},
      // Parallel to the tilting axis (line 2), at any length and either way.
      {"AXIS 1 0 0 0", "the rotating axis of the machine is parallel to its tilting axis (line 2): the two turn "
                       "the tool about one direction only"},
      {"AXIS -2 0 0 0", "the rotating axis of the machine is parallel to its tilting axis (line 2): the two turn "
                        "the tool about one direction only"}},
     "AXIS 0 0 -1 0", Effect::rotate_reversed},
    {"X_DIRECTION", TILT + ROTATE + "@\n" + OUTPUT, Job::example,
     {{"X_DIRECTION 1 0 1", "the X direction and the tool at zero of the machine are not perpendicular "
                            "(X_DIRECTION 0.707107 0 0.707107, TOOL_AT_ZERO 0 0 1 as unit vectors)"},
      {"X_DIRECTION 0 0 -3", "the X direction and the tool at zero of the machine are not perpendicular "
                             "(X_DIRECTION 0 0 -1, TOOL_AT_ZERO 0 0 1 as unit vectors)"}},
     "X_DIRECTION 2 0 0", Effect::as_example},
    {"TOOL_AT_ZERO", TILT + ROTATE + "@\n" + OUTPUT, Job::example,
     {{"TOOL_AT_ZERO 1 0 0", "the tilting axis of the machine is parallel to its tool at zero (TOOL_AT_ZERO 1 0 0): "
                             "tilting never turns the tool"}},
     "TOOL_AT_ZERO 0 0 2", Effect::as_example},
    {"LIMIT", "TILTING TABLE\nAXIS 1 0 0 0\nPOINT 0 0 0\n@\n" + ROTATE + OUTPUT, Job::example,
     {{"LIMIT -30,5 20 0.001 0 0 0", "\"-30,5\" is not a number"},
      {"LIMIT -30.5 20 0.001 0 0 0x", "\"0x\" is not a number"},
      {"LIMIT -1e400 20 0.001 0 0 0", "\"-1e400\" is beyond the range of numbers"},
      {"LIMIT -30.5 NaN 0.001 0 0 0", "\"NaN\" is not a finite number"},
      {"LIMIT 20 -30.5 0.001 0 0 0", "the minimum 20 is above the maximum -30.5"},
      {"LIMIT -30.5", "a LIMIT line gives at least the minimum and the maximum"},
      {"LIMIT -30.5 20 0.001 0 0 99999999999", "\"99999999999\" is beyond the range of integers"},
      {"LIMIT -30.5 20 0.001 0 0 -99999999999", "\"-99999999999\" is beyond the range of integers"}},
     "LIMIT -30.5 20 0.001 0 0 0", Effect::tilt_range},
    {"EXTRALIMIT", "TILTING TABLE\nAXIS 1 0 0 0\nPOINT 0 0 0\nLIMIT -30 110 0.001 0 0 0\n@\n" + ROTATE + OUTPUT,
     Job::example,
     {{"EXTRALIMIT 20 -30.5 -99999 99999", "the minimum 20 is above the maximum -30.5"},
      {"EXTRALIMIT -30.5 20 99999 -99999", "the rotate minimum 99999 is above the rotate maximum -99999"},
      {"EXTRALIMIT -30.5 20,5 -99999 99999", "\"20,5\" is not a number"}},
     "EXTRALIMIT -30.5 20 -99999 99999", Effect::tilt_range},
    {"PLANETRANSLIMITS", TILT + ROTATE + "@\n" + OUTPUT, Job::example,
     {{"PLANETRANSLIMITS 90 -90 0 360", "the minimum 90 of the first angle is above its maximum -90"},
      {"PLANETRANSLIMITS -90 90 0 360 5 -5", "the minimum 5 of the third angle is above its maximum -5"},
      {"PLANETRANSLIMITS -90 90 0 36O", "\"36O\" is not a number"}},
     "PLANETRANSLIMITS -90 90 0 360 -5 5", Effect::plane_ranges},
    // A direction written at any scale: neither its square's overflow nor its
    // underflow takes it for no direction, nor do tiny squares lose its digits.
    {"AXIS of huge components", TILT + "ROTATE TABLE\n@\nPOINT 0 0 0\nLIMIT -99999 99999 0.001 0 0 0\n" + OUTPUT,
     Job::example, {}, "AXIS 0 0 -1e200 0", Effect::rotate_reversed},
    {"AXIS of tiny components", TILT + "ROTATE TABLE\n@\nPOINT 0 0 0\nLIMIT -99999 99999 0.001 0 0 0\n" + OUTPUT,
     Job::example, {}, "AXIS 1e-210 0 -3e-200 0", Effect::rotate_reversed},
    {"MISC", TILT + ROTATE + "MISC\n@\n" + OUTPUT, Job::example,
     {{"XOFFSET 12,5", "\"12,5\" is not a number"},
      {"XOFFSET 12.5.1", "\"12.5.1\" is not a number"},
      {"XOFFSET 1e400", "\"1e400\" is beyond the range of numbers"},
      {"XOFFSET -nan", "\"-nan\" is not a finite number"},
      {"XOFFSET 1e7", "\"1e7\" lies outside -1e+06..1e+06"},
      {"YOFFSET -1e7", "\"-1e7\" lies outside -1e+06..1e+06"},
      {"ZOFFSET 1e7", "\"1e7\" lies outside -1e+06..1e+06"},
      {"XOFFSET MR1 -10,5 10", "\"-10,5\" is not a number"},
      {"XOFFSET MR1 -10 1e999", "\"1e999\" is beyond the range of numbers"},
      {"PREFERTILT 1.5", "\"1.5\" is not an integer"},
      {"MAXSTEPLENGTH 2O", "\"2O\" is not a number"}},
     "XOFFSET 12.5", Effect::x_offset},
    {"LIMIT of a polar C axis", polar_machine + "@\nPOLAR 1 0 0 0\n" + OUTPUT, Job::polar,
     {{"LIMIT 200 -200 0.001 0 0 0", "the minimum 200 is above the maximum -200"}},
     "LIMIT -200 200 0.001 0 0 0", Effect::polar_range},
    {"TOOL_MATRIX", TILT + ROTATE + "@\n" + OUTPUT, Job::example,
     {{"TOOL_MATRIX 0 1 0 -1 0 0 0 0 1,0", "\"1,0\" is not a number"},
      {"TOOL_MATRIX 0 1 0 -1 0abc 0 0 0 1", "\"0abc\" is not a number"},
      {"TOOL_MATRIX 0 1e400 0 -1 0 0 0 0 1", "\"1e400\" is beyond the range of numbers"},
      {"TOOL_MATRIX 0 1 0 -1 0 0 0 0 inf", "\"inf\" is not a finite number"}},
     "TOOL_MATRIX 0 1 0 -1 0 0 0 0 1", Effect::tool_matrix},
    {"TOOL_OFFSET", TILT + ROTATE + "@\n" + OUTPUT, Job::example,
     {{"TOOL_OFFSET 0 0 12,5", "\"12,5\" is not a number"},
      {"TOOL_OFFSET 1.2.3 0 12.5", "\"1.2.3\" is not a number"},
      {"TOOL_OFFSET 0 0 -1e999", "\"-1e999\" is beyond the range of numbers"},
      {"TOOL_OFFSET 0 nan 12.5", "\"nan\" is not a finite number"},
      {"TOOL_OFFSET 0 0 1e308", "\"1e308\" lies outside -1e+06..1e+06"},
      {"TOOL_OFFSET -1e7 0 12.5", "\"-1e7\" lies outside -1e+06..1e+06"},
      {"TOOL_OFFSET 0 1e7 0", "\"1e7\" lies outside -1e+06..1e+06"}},
     "TOOL_OFFSET 0 0 12.5", Effect::tool_offset},
    {"EXTRA_OFFSET", TILT + ROTATE + "@\n" + OUTPUT, Job::example,
     {{"EXTRA_OFFSET 0 1e7 0", "\"1e7\" lies outside -1e+06..1e+06"},
      {"EXTRA_OFFSET 0 0 -1000000.5", "\"-1000000.5\" lies outside -1e+06..1e+06"}},
     "EXTRA_OFFSET 0 0 12.5", Effect::extra_offset},
    {"HOLDER_OFFSET", TILT + ROTATE + "@\n" + OUTPUT, Job::example,
     {{"HOLDER_OFFSET 0 -1e7 0", "\"-1e7\" lies outside -1e+06..1e+06"},
      {"HOLDER_OFFSET 0 0 1e7", "\"1e7\" lies outside -1e+06..1e+06"}},
     "HOLDER_OFFSET 0 0 12.5", Effect::holder_offset},
    {"DRILLRAPIDFEED in SETUP", TILT + ROTATE + "@\n" + OUTPUT, Job::drill,
     {{"DRILLRAPIDFEED 2500,5 ALL", "\"2500,5\" is not a number"},
      {"DRILLRAPIDFEED 2500.5abc ALL", "\"2500.5abc\" is not a number"},
      {"DRILLRAPIDFEED 1e400 ALL", "\"1e400\" is beyond the range of numbers"},
      {"DRILLRAPIDFEED inf ALL", "\"inf\" is not a finite number"},
      {"DRILLRAPIDFEED 2500.5 LT3.5", "\"3.5\" is not an integer"}},
     "DRILLRAPIDFEED 2500.5 ALL", Effect::drill_feed},
    {"DRILLRAPIDFEED in OUTPUT", TILT + ROTATE + OUTPUT + "@\n", Job::drill,
     {{"DRILLRAPIDFEED 2500,5 ALL", "\"2500,5\" is not a number"},
      {"DRILLRAPIDFEED 1.2.3 ALL", "\"1.2.3\" is not a number"},
      {"DRILLRAPIDFEED 1e400 ALL", "\"1e400\" is beyond the range of numbers"},
      {"DRILLRAPIDFEED -nan ALL", "\"-nan\" is not a finite number"}},
     "DRILLRAPIDFEED 2500.5 ALL", Effect::drill_feed},
    {"POLAR in SETUP", polar_limited + "@\n" + OUTPUT, Job::polar,
     {{"POLAR 1,0 0 0 0", "\"1,0\" is not a number"},
      {"POLAR 1 0 0 0abc", "\"0abc\" is not a number"},
      {"POLAR 1 1e400 0 0", "\"1e400\" is beyond the range of numbers"},
      {"POLAR nan 0 0 0", "\"nan\" is not a finite number"},
      {"POLAR 1 0 0 0.5", "\"0.5\" is not an integer"}},
     "POLAR 1 0 0 0", Effect::polar},
    {"POLAR in OUTPUT", polar_limited + OUTPUT + "@\n", Job::polar,
     {{"POLAR 1,0 0 0 0", "\"1,0\" is not a number"},
      {"POLAR 1.2.3 0 0 0", "\"1.2.3\" is not a number"},
      {"POLAR 1 0 -1e400 0", "\"-1e400\" is beyond the range of numbers"},
      {"POLAR 1 0 0 0 MI4,5", "\"4,5\" is not a number"}},
     "POLAR 1 0 0 0", Effect::polar},
};

// The drill job: two canned holes (cycle 81) in the TOP plane.
const std::string drill_nci =
    "1050\n21 0 2024 1 2 3 4 5 job.nci\n1011\n0 0 0 0 0 0 0 0 0 0\n1012\n0 0 0 0 0 0 0 0 0 0\n"
    "1013\n0 10 0 0 9 0 0 0 1 PLANE\n1014\n1 0 0 0 1 0 0 0 1\n1016\n1 1 81 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
    "1001\n1 1 1 1 0 0 0 0 0 0 0 0 50 0 0 0 0 0\n0\n0 10 0 50 -2 0\n"
    "81\n0 10 0 -10 0 100 3 0 0 0 5 0 2 0 10 0 0 0 0 0\n81\n1 20 0 -10 0 100 3 0 0 0 5 0 2 0 20 0 0 0 0 0\n"
    "80\n\n999\n1 0 1\n1003\n0 0\n";

// The polar job: lines from (10, 0) around the centre to (-10, 0), at z -1.
const std::string polar_nci =
    "1050\n21 0 2024 1 2 3 4 5 job.nci\n1011\n0 0 0 0 0 0 0 0 0 0\n1012\n0 0 0 0 0 0 0 0 0 0\n"
    "1013\n0 10 0 0 9 0 0 0 1 TOP\n1014\n1 0 0 0 1 0 0 0 1\n1016\n1 1 3 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
    "1001\n1 1 1 1 0 0 0 0 0 0 0 0 50 0 0 0 11 0\n"
    "0\n0 10 0 50 -2 0\n1\n0 10 0 -1 200 0\n1\n0 10 10 -1 500 0\n1\n0 -10 10 -1 500 0\n1\n0 -10 0 -1 500 0\n"
    "1\n0 -10 0 50 200 0\n999\n1 0 1\n1003\n0 0\n";
const std::vector<Vec3> polar_contour = {{10, 0, 0}, {10, 10, 0}, {-10, 10, 0}, {-10, 0, 0}};

// Plane distance of (x, y) from the polyline through `path`.
double path_distance(const std::vector<Vec3>& path, double x, double y)
{
    double best = 1e300;
    for (size_t i = 1; i < path.size(); ++i) {
        const Vec3 &a = path[i - 1], &b = path[i];
        const double dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
        const double t = std::clamp(l2 > 0 ? ((x - a.x) * dx + (y - a.y) * dy) / l2 : 0, 0.0, 1.0);
        best = std::min(best, std::hypot(x - (a.x + t * dx), y - (a.y + t * dy)));
    }
    return best;
}

double distance(const Vec3& a, const Vec3& b) { return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z); }

AxisDef table(Vec3 dir, Vec3 point = {})
{
    AxisDef a;
    a.present = true;
    a.dir = dir;
    a.point = point;
    return a;
}

// Output points are rounded to 4 decimals and angles to 3: a tip 30 away from
// the axes moves by 5e-4 at most.
constexpr double TIP_TOLERANCE = 1e-3;

class PrmNumbersTest : public EngineTest {
protected:
    // `kmv post` on the job with `kmv` beside the post; its exit status, what it
    // said in `out`.
    int post(Job job, const std::string& kmv, std::string& out)
    {
        write_file("job.nci", job == Job::example ? example_nci() : job == Job::drill ? drill_nci : polar_nci);
        write_file("job.pst", "# post\n");
        write_file("job.kmv", kmv);
        const std::string cmd = std::string(KMV_CLI_PATH) + " post " + (dir_ / "job.nci").string() + " " +
                                (dir_ / "job.pst").string() + " " + (dir_ / "job.nc").string() + " --work " +
                                dir_.string() + " --host /dev/null --chord-dev 0.01";
        out.clear();
        return run_command(cmd, dir_, out);
    }

    static std::string example_nci() { return read_path(fs::path(KMV_EXAMPLES) / "table_table.nci"); }

    // The written records 11 of the five-axis operation carried back through the
    // model of `m` onto the input's tips: the largest miss.
    double largest_tip_miss(const Machine& m, const std::string& written) const
    {
        const auto in = data_of(records_of(example_nci()), 11);
        const auto out = data_of(records_of(written), 11);
        EXPECT_EQ(in.size(), out.size());
        double worst = 0;
        for (size_t i = 0; i < in.size() && i < out.size(); ++i) {
            const auto t = numbers_of(in[i]), v = numbers_of(out[i]);
            const Vec3 tip = model_tip(m, Vec3{v[0], v[1], v[2]}, v[3], v[4]);
            worst = std::max(worst, distance(tip, Vec3{t[0], t[1], t[2]}));
        }
        return worst;
    }

    // The setup the reader makes of `kmv`, read in this process.
    SetupRecord read_setup0(const std::string& kmv)
    {
        write_file("m.kmv", kmv);
        uint32_t axes = 0, flags = 0, output_flags = 0;
        int sets = 0;
        EXPECT_EQ(read_prm(path("m.kmv"), false, axes, sets, flags, output_flags), 1);
        return setups[0];
    }

    // What the posted job shows of a line written well.
    void expect_effect(Effect effect, const std::string& kmv, const std::string& written)
    {
        Machine example;
        example.tilt = table(Vec3{1, 0, 0});
        example.rotate = table(Vec3{0, 0, 1});
        const auto records = records_of(written);
        switch (effect) {
        case Effect::tilt_point: {
            Machine m = example;
            m.tilt.point = Vec3{0, 12.5, 3};
            EXPECT_LT(largest_tip_miss(m, written), TIP_TOLERANCE);
            EXPECT_GT(largest_tip_miss(example, written), 1);   // the pivot moved the positions
            break;
        }
        case Effect::rotate_reversed: {
            Machine m = example;
            m.rotate.dir = Vec3{0, 0, -1};
            EXPECT_LT(largest_tip_miss(m, written), TIP_TOLERANCE);
            EXPECT_GT(largest_tip_miss(example, written), 1);   // the angles turn the other way
            break;
        }
        case Effect::tilt_range: {
            EXPECT_LT(largest_tip_miss(example, written), TIP_TOLERANCE);
            const auto angles = data_of(records, 30001);
            ASSERT_EQ(angles.size(), 3u);
            // The FRONT 30 plane: A 30 lies beyond the travel, A -30 with C turned half a turn does not.
            const auto a = numbers_of(angles[1]);
            EXPECT_NEAR(a[0], -30, 1e-6);
            EXPECT_NEAR(std::fabs(std::remainder(a[1], 360)), 180, 1e-6);
            for (const std::string& d : data_of(records, 11)) {
                const double tilt = numbers_of(d)[3];
                EXPECT_GE(tilt, -30.5);
                EXPECT_LE(tilt, 20);
            }
            break;
        }
        case Effect::polar:
        case Effect::polar_range: {
            EXPECT_TRUE(data_of(records, 1).empty());   // every move went round the C axis
            const auto moves = data_of(records, 11);
            int cutting = 0;
            for (const std::string& d : moves) {
                const auto v = numbers_of(d);
                ASSERT_GE(v.size(), 5u) << d;
                EXPECT_GE(v[4], -200 - 1e-6);
                EXPECT_LE(v[4], 200 + 1e-6);
                if (v[2] != -1)
                    continue;
                ++cutting;
                const Vec3 p = turned(Vec3{v[0], v[1], v[2]}, Vec3{0, 0, 1}, v[4]);
                EXPECT_LE(path_distance(polar_contour, p.x, p.y), 0.01 + 2e-4) << d;
            }
            EXPECT_GT(cutting, 10);
            break;
        }
        case Effect::tool_matrix: {
            EXPECT_EQ(written, slurp(dir_ / "reference.nci"));
            const SetupRecord s = read_setup0(kmv);
            const double rows[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
            for (int k = 0; k < 9; ++k)
                EXPECT_EQ(s.tool_matrix[k], rows[k]) << k;
            break;
        }
        case Effect::as_example:
            EXPECT_EQ(written, slurp(dir_ / "reference.nci"));
            break;
        case Effect::tool_offset:
        case Effect::extra_offset:
        case Effect::holder_offset: {
            EXPECT_EQ(written, slurp(dir_ / "reference.nci"));
            const SetupRecord s = read_setup0(kmv);
            const Vec3& offset = effect == Effect::tool_offset    ? s.tool_offset
                                 : effect == Effect::extra_offset ? s.extra_offset
                                                                  : s.holder_offset;
            EXPECT_EQ(offset.x, 0);
            EXPECT_EQ(offset.y, 0);
            EXPECT_EQ(offset.z, 12.5);
            break;
        }
        case Effect::x_offset: {
            // The part zero lies 12.5 along X from the tables' axes, as POINT 12.5 0 0 on both puts it.
            Machine m = example;
            m.tilt.point = m.rotate.point = Vec3{12.5, 0, 0};
            EXPECT_LT(largest_tip_miss(m, written), TIP_TOLERANCE);
            EXPECT_GT(largest_tip_miss(example, written), 1);
            break;
        }
        case Effect::plane_ranges: {
            EXPECT_EQ(written, slurp(dir_ / "reference.nci"));
            const SetupRecord s = read_setup0(kmv);
            const double low[3] = {-90, 0, -5}, high[3] = {90, 360, 5};
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(s.planetranslimits_min[k], low[k]) << k;
                EXPECT_EQ(s.planetranslimits_max[k], high[k]) << k;
            }
            break;
        }
        case Effect::drill_feed: {
            EXPECT_TRUE(data_of(records, 81).empty());   // the cycles went out as moves
            int at_rapid_feed = 0;
            for (const std::string& d : data_of(records, 1))
                at_rapid_feed += numbers_of(d)[4] == 2500.5;
            EXPECT_GE(at_rapid_feed, 2);
            break;
        }
        }
    }
};

} // namespace

// Each line written wrong fails the run naming the file, the line and the value,
// and leaves no NC file and an empty KMV_OUT.NCI; written well it posts the
// machine the line describes.
TEST_F(PrmNumbersTest, EveryNumberOfAKeywordLineIsReadWhole)
{
    std::string out;
    ASSERT_EQ(post(Job::example, TILT + ROTATE + OUTPUT, out), 0) << out;
    fs::copy_file(dir_ / "KMV_OUT.NCI", dir_ / "reference.nci");

    for (const Row& row : lines) {
        SCOPED_TRACE(row.what);
        const size_t at = row.machine.find('@');
        ASSERT_NE(at, std::string::npos);
        const std::string line_no = std::to_string(1 + std::count(row.machine.begin(), row.machine.begin() + at, '\n'));
        auto machine = [&](const std::string& line) { return std::string(row.machine).replace(at, 1, line); };

        for (const Bad& bad : row.bad) {
            SCOPED_TRACE(bad.line);
            spit(dir_ / "job.nc", "an earlier NC program");
            fs::remove(dir_ / "KMV_OUT.NCI");
            EXPECT_EQ(post(row.job, machine(bad.line), out), 1) << out;
            const std::string reason = "kmv: the run failed: fatal machine definition: " + (dir_ / "job.kmv").string() +
                                       " line " + line_no + ": " + bad.said + ": " + bad.line + "\n";
            EXPECT_NE(out.find(reason), std::string::npos) << out;
            EXPECT_FALSE(fs::exists(dir_ / "job.nc"));
            // The run's lock leaves KMV_OUT.NCI in place: no record is written into it.
            EXPECT_EQ(slurp(dir_ / "KMV_OUT.NCI"), "");
        }

        SCOPED_TRACE(row.good);
        ASSERT_EQ(post(row.job, machine(row.good), out), 0) << out;
        const std::string written = slurp(dir_ / "KMV_OUT.NCI");
        EXPECT_EQ(slurp(dir_ / "job.nc"), written);
        expect_effect(row.effect, machine(row.good), written);
    }
}
