// The example's A/C table machine with its rotary table held at a misc value
// (LIMITMR) or given a narrow travel, posted with the real kmv command. Each
// written position is checked by rebuilding its tool vector from the written
// angles with the test's own machine model: a held axis stays at its angle in
// every path, a vertical tool takes a rotate inside the travel, and a position
// no setting reaches is said with its tool vector.
#include "command_support.h"
#include "machine_model.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The tilting table A about X; `rotate` is the C table's travel line (line 7).
std::string machine_text(const std::string& tilt_limit, const std::string& rotate)
{
    return "TILTING TABLE\nAXIS 1 0 0 0\nPOINT 0 0 0\n" + tilt_limit + "\nROTATE TABLE\nAXIS 0 0 1 0\n" + rotate +
           "\nOUTPUT\nANGLES 30001\n";
}

// The same machine for the model.
model::ChainMachine chain()
{
    model::ChainMachine c;
    c.m.tilt.present = true;
    c.m.tilt.dir = {1, 0, 0};
    c.m.rotate.present = true;
    c.m.rotate.dir = {0, 0, 1};
    return c;
}

// One operation with misc real 2 = `mr2` on the plane `matrix` (TOP when not
// given): `body` its motion records.
std::string operation(int id, double mr2, const std::string& body, const char* matrix = "1 0 0 0 1 0 0 0 1")
{
    char misc[80];
    std::snprintf(misc, sizeof misc, "0 %g 0 0 0 0 0 0 0 0", mr2);
    return std::string("1011\n") + misc + "\n1012\n0 0 0 0 0 0 0 0 0 0\n1013\n0 10 0 0 9 0 0 0 1 TOP\n" +
           "1014\n" + matrix + "\n1016\n" + std::to_string(id) + " 1 3 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n" +
           "1001\n1 1 1 1 0 0 0 0 0 0 0 0 50 0 0 0 0 0\n" + body + "999\n1 0 " + std::to_string(id) + "\n";
}

std::string nci_file(const std::vector<std::string>& ops)
{
    std::string s = "1050\n21 0 2024 1 2 3 4 5 h.nci\n";
    for (const std::string& op : ops)
        s += op;
    return s + "1003\n0 0\n";
}

// A three-axis operation: vertical tool, plain motion records.
const char* const kThreeAxisBody = "0\n0 0 0 50 -2 0\n1\n0 0 0 5 500 0\n1\n0 40 0 5 500 0\n0\n0 40 0 50 -2 0\n";

// Five-axis moves (records 11), tip p[i] with tool v[i].
std::string five_axis_body(const std::vector<Vec3>& p, const std::vector<Vec3>& v)
{
    std::string s;
    char buf[400];
    for (size_t i = 0; i < p.size(); ++i) {
        std::snprintf(buf, sizeof buf, "11\n%.6f %.6f %.6f %.6f %.6f %.6f %g 00 0 %.9f %.9f %.9f 0 0 0\n", p[i].x,
                      p[i].y, p[i].z, p[i].x + 10 * v[i].x, p[i].y + 10 * v[i].y, p[i].z + 10 * v[i].z,
                      i == 0 ? -2.0 : 500.0, v[i].x, v[i].y, v[i].z);
        s += buf;
    }
    return s;
}

std::vector<std::vector<double>> records_with_code(const std::string& text, int code)
{
    std::vector<std::vector<double>> out;
    std::istringstream in(text);
    std::string head, data;
    while (std::getline(in, head) && std::getline(in, data)) {
        if (!head.empty() && head.back() == '\r') head.pop_back();
        if (head != std::to_string(code))
            continue;
        std::istringstream fields(data);
        std::vector<double> v;
        double d;
        while (fields >> d)
            v.push_back(d);
        out.push_back(v);
    }
    return out;
}

double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The line number of the data line of the n-th (1-based) record `code` in `nci`.
int data_line_of(const std::string& nci, const std::string& code, int n)
{
    std::istringstream in(nci);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number)
        if (line == code && --n == 0)
            return number + 1;
    return 0;
}

class HeldAxisPostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir_ = fs::temp_directory_path() / ("kmv_held_" + name + "_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "w");
        spit(dir_ / "m.pst", "# post\n");
    }
    void TearDown() override { fs::remove_all(dir_); }

    CommandOutcome post(const std::string& machine, const std::string& nci)
    {
        spit(dir_ / "m.kmv", machine);
        spit(dir_ / "h.nci", nci);
        fs::remove(dir_ / "h.nc");
        fs::remove(dir_ / "w" / "KMV_OUT.NCI");
        const std::string q = "'";
        return run_apart(std::string(KMV_CLI_PATH) + " post " + q + (dir_ / "h.nci").string() + q + " " + q +
                             (dir_ / "m.pst").string() + q + " " + q + (dir_ / "h.nc").string() + q + " --work " + q +
                             (dir_ / "w").string() + q,
                         dir_);
    }
    std::string written() const { return slurp(dir_ / "w" / "KMV_OUT.NCI"); }

    fs::path dir_;
};

// The tool vector that A = a, C = c give the part.
Vec3 tool_at(double a, double c) { return model::chain_tool_in_part(chain(), a, c, 0); }

const std::vector<Vec3> kTips = {{20, 0, 5}, {19, 5, 4.9}, {15, 12, 4.8}, {8, 18, 4.7}, {0, 20, 4.6}, {-6, 19, 4.5}};

// A table held by LIMITMR stays at the operation's misc value in a five-axis
// operation and on a vertical tool, and a move that needs another C is a limit
// error naming the held travel, never a record with another C.
TEST_F(HeldAxisPostTest, HeldRotateTableStaysAtItsMiscValue)
{
    // No zones: the tool vectors of the NCI file carry rounding, which must not move C.
    const std::string held = machine_text("LIMIT -30 110 0.001 0 0 0", "LIMITMR 2 0 0");
    // 0: along C, any C gives it. A negative tilt has the other solution
    // -tilt, C + 180 too, inside the A travel.
    const std::vector<std::vector<double>> runs = {{10, 25, 0, 5, 40, 15}, {-10, -25, -5, -15, -20, -8}};
    for (const double c : {30.0, 0.0, -75.0})
    for (const std::vector<double>& tilts : runs) {
        SCOPED_TRACE("held at " + std::to_string(c) + ", first tilt " + std::to_string(tilts[0]));
        std::vector<Vec3> tools;
        for (const double a : tilts)
            tools.push_back(tool_at(a, c));
        const CommandOutcome o = post(held, nci_file({operation(1, c, kThreeAxisBody),
                                                      operation(2, c, five_axis_body(kTips, tools))}));
        ASSERT_EQ(o.status, 0) << o.out << o.err;
        const std::string out = written();
        const std::vector<std::vector<double>> angles = records_with_code(out, 30001);
        ASSERT_GE(angles.size(), 1u);
        EXPECT_NEAR(angles[0][0], 0, 1e-9);
        EXPECT_NEAR(angles[0][1], c, 1e-9);   // the three-axis operation's vertical tool
        const std::vector<std::vector<double>> m11 = records_with_code(out, 11);
        ASSERT_EQ(m11.size(), kTips.size());
        for (size_t i = 0; i < m11.size(); ++i) {
            const std::vector<double>& v = m11[i];
            ASSERT_GE(v.size(), 12u) << i;
            EXPECT_NEAR(v[4], c, 1e-9) << i;
            EXPECT_GT(dot(tool_at(v[3], v[4]), tools[i]), 1 - 1e-9) << i;
            const Vec3 at = model_machine_position(chain().m, kTips[i], v[3], v[4]);
            EXPECT_NEAR(v[0], at.x, 2e-4) << i;
            EXPECT_NEAR(v[1], at.y, 2e-4) << i;
            EXPECT_NEAR(v[2], at.z, 2e-4) << i;
        }
    }

    // Tools that lean toward +X need C = 90 or -90: held at 0, refused.
    std::vector<Vec3> lean;
    for (int i = 0; i < 6; ++i)
        lean.push_back(tool_at(10, 90 + 15 * i));
    const CommandOutcome o = post(machine_text("LIMIT -30 110 0.001 0 0 0", "LIMITMR 2 0 0"),
                                  nci_file({operation(1, 0, five_axis_body(kTips, lean))}));
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_NE(o.err.find("the C axis (rotating) needs "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("outside its travel 0 to 0 (LIMITMR, line 7 of "), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(dir_ / "h.nc"));
    EXPECT_TRUE(records_with_code(written(), 11).empty());
}

// A vertical tool lies along C: any C gives it. The C of the position before is
// kept when the travel admits it, else the travel's end nearest to it.
TEST_F(HeldAxisPostTest, VerticalToolTakesARotateInsideTheTravel)
{
    struct Case {
        const char* rotate;   // the C line
        double lo, hi;        // its travel
        double want;          // the C a run from C 0 takes
    };
    const Case cases[] = {
        {"LIMIT 80 100 0.001 0 0 0", 80, 100, 80},
        {"LIMIT -170 -95 0.001 0 0 0", -170, -95, -95},
        {"LIMIT 200 300 0.001 0 0 0", 200, 300, 300},   // 300 lies 60 from 0 (360), 200 lies 160
        {"LIMIT -30 30 0.001 0 0 0", -30, 30, 0},
        {"LIMIT 350 400 0.001 0 0 0", 350, 400, 360},   // 0 a turn up lies inside
    };
    const std::vector<Vec3> up(kTips.size(), Vec3{0, 0, 1});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotate);
        const std::string m = machine_text("LIMIT -30 110 0.001 0 0 0", c.rotate);
        const CommandOutcome o =
            post(m, nci_file({operation(1, 0, kThreeAxisBody), operation(2, 0, five_axis_body(kTips, up))}));
        ASSERT_EQ(o.status, 0) << o.out << o.err;
        const std::string out = written();
        const std::vector<std::vector<double>> angles = records_with_code(out, 30001);
        ASSERT_GE(angles.size(), 1u);
        EXPECT_NEAR(angles[0][0], 0, 1e-9);
        EXPECT_NEAR(angles[0][1], c.want, 1e-6);
        // The three-axis moves: the programmed points as the table turned by C carries them.
        const std::vector<std::vector<double>> lines = records_with_code(out, 1);
        ASSERT_EQ(lines.size(), 2u);
        const Vec3 at = model_machine_position(chain().m, {40, 0, 5}, 0, angles[0][1]);
        EXPECT_NEAR(lines[1][1], at.x, 2e-4);
        EXPECT_NEAR(lines[1][2], at.y, 2e-4);
        const std::vector<std::vector<double>> m11 = records_with_code(out, 11);
        ASSERT_EQ(m11.size(), kTips.size());
        for (size_t i = 0; i < m11.size(); ++i) {
            const std::vector<double>& v = m11[i];
            ASSERT_GE(v.size(), 12u) << i;
            EXPECT_GE(v[4], c.lo - 1e-6) << i;
            EXPECT_LE(v[4], c.hi + 1e-6) << i;
            EXPECT_GT(dot(tool_at(v[3], v[4]), up[i]), 1 - 1e-9) << i;
            const Vec3 p = model_machine_position(chain().m, kTips[i], v[3], v[4]);
            EXPECT_NEAR(v[0], p.x, 2e-4) << i;
            EXPECT_NEAR(v[1], p.y, 2e-4) << i;
            EXPECT_NEAR(v[2], p.z, 2e-4) << i;
        }
    }
}

// The three numbers of "(x, y, z)" after `from` in `text`.
bool vector_after(const std::string& text, const std::string& from, Vec3& v)
{
    const size_t at = text.find(from);
    return at != std::string::npos &&
           std::sscanf(text.c_str() + at + from.size(), "(%lf, %lf, %lf)", &v.x, &v.y, &v.z) == 3;
}

// A tool vector that no setting of the axes gives is said as such, with the
// vector, in a three-axis and in a five-axis operation: never as an angle of
// the other side that points the tool elsewhere.
TEST_F(HeldAxisPostTest, UnreachableToolVectorIsNamed)
{
    const char* const said = "no setting of the machine's axes gives the tool vector ";
    struct Case {
        const char* name;
        std::string machine;
        std::string nci;
        Vec3 tool;
        int nci_line = 0;          // the line of the position refused (0: not checked)
        double a_lo = 0, a_hi = 0;   // the A travel the model is checked over (none when equal)
    };
    const std::vector<Vec3> up(kTips.size(), Vec3{0, 0, 1});
    const std::vector<Vec3> lean(kTips.size(), Vec3{0.6, 0, 0.8});
    const std::string a_from_1 = machine_text("LIMIT 1 110 0.001 0 0 0", "LIMIT -99999 99999 0.001 0 0 0");
    const std::string a_to_minus_1 = machine_text("LIMIT -110 -1 0.001 0 0 0", "LIMIT -99999 99999 0.001 0 0 0");
    // A plane leaning 30 degrees (reachable, so the run gets to its moves), a
    // move the travel reaches, then a vertical tool: A = +-180 turns the tool
    // the other way, so no setting gives it. The move goes through the
    // five-axis analysis, not the constant-vector path of a run of vertical tools.
    const char* const front30 = "1 0 0 0 0.866025404 0.5 0 -0.5 0.866025404";
    const std::vector<Vec3> lean_then_up_tips = {{20, 0, 5}, {15, 5, 5}};
    const std::vector<Vec3> lean_then_up = {{0, 0.5, std::sqrt(3.0) / 2}, {0, 0, 1}};
    const std::string lean_then_up_nci =
        nci_file({operation(1, 0, five_axis_body(lean_then_up_tips, lean_then_up), front30)});
    const int vertical_line = data_line_of(lean_then_up_nci, "11", 2);
    // Two tools leaning either way: the way between them passes the vertical
    // tool, at a move the run inserts.
    const std::vector<Vec3> lean_across = {{0, 0.5, std::sqrt(3.0) / 2}, {0, -0.5, std::sqrt(3.0) / 2}};
    const std::string lean_across_nci =
        nci_file({operation(1, 0, five_axis_body(lean_then_up_tips, lean_across), front30)});
    const std::vector<Case> cases = {
        {"vertical tool, A from 1", a_from_1, nci_file({operation(1, 0, kThreeAxisBody)}), {0, 0, 1}},
        {"five-axis vertical tool, A from 1", a_from_1, nci_file({operation(1, 0, five_axis_body(kTips, up))}),
         {0, 0, 1}},
        // A C table alone leans no tool.
        {"five-axis leaning tool, C table alone", "ROTATE TABLE\nAXIS 0 0 1 0\nLIMIT -99999 99999 0.001 0 0 0\n",
         nci_file({operation(1, 0, five_axis_body(kTips, lean))}), lean[0]},
        {"five-axis vertical tool after a leaning one, A from 1", a_from_1, lean_then_up_nci, {0, 0, 1},
         vertical_line, 1, 110},
        {"five-axis vertical tool after a leaning one, A to -1", a_to_minus_1, lean_then_up_nci, {0, 0, 1},
         vertical_line, -110, -1},
        {"five-axis tools leaning across the vertical, A from 1", a_from_1, lean_across_nci, {0, 0, 1},
         data_line_of(lean_across_nci, "11", 2), 1, 110},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The model agrees: no A inside the travel, at any C, gives the tool.
        for (double a = c.a_lo; a < c.a_hi; a += 0.25)
            for (double r = 0; r < 360; r += 5)
                ASSERT_LT(dot(tool_at(a, r), c.tool), 1 - 1e-6) << a << " " << r;
        const CommandOutcome o = post(c.machine, c.nci);
        EXPECT_EQ(o.status, 1) << o.out << o.err;
        Vec3 v;
        EXPECT_TRUE(vector_after(o.err, said, v)) << o.err;
        if (vector_after(o.err, said, v)) {
            EXPECT_NEAR(v.x, c.tool.x, 1e-5);
            EXPECT_NEAR(v.y, c.tool.y, 1e-5);
            EXPECT_NEAR(v.z, c.tool.z, 1e-5);
        }
        EXPECT_EQ(o.err.find(" needs "), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("no position of the rotary axes"), std::string::npos) << o.err;
        if (c.nci_line > 0) {
            EXPECT_NE(o.err.find("NCI line " + std::to_string(c.nci_line) + ","), std::string::npos) << o.err;
        }
        EXPECT_FALSE(fs::exists(dir_ / "h.nc"));
    }
}

// The zones of a narrow rotate travel (a held one, or LIMIT 80 90) in a
// five-axis move. The tool of the second move needs C a little past the
// travel: inside the soft zone it is written as needed; past the soft zone but
// inside the fatal one C stops at the end of the travel, and the tool then
// leans off the one asked for: written so, the position is said as a limit
// ("out of limit", the angle it needs), never in silence; past the fatal zone
// the run is refused.
TEST_F(HeldAxisPostTest, RotatePastItsTravelInsideItsZones)
{
    struct Case {
        const char* rotate;   // the C line: held at misc real 2 = 90, or a travel ending at 90
        double needs;         // the C the second move's tool needs (at A 10)
        int status;
        double written;       // the C written for it (NaN: as needed)
        const char* travel;   // the travel as the message says it ("": nothing said)
    };
    const double as_needed = std::nan("");
    const Case cases[] = {
        {"LIMITMR 2 1 3", 90.5, 0, as_needed, ""},
        {"LIMITMR 2 1 3", 92, 0, 90, "outside its travel 90 to 90 (LIMITMR, line 7 of "},
        {"LIMITMR 2 1 3", 88, 0, 90, "outside its travel 90 to 90 (LIMITMR, line 7 of "},
        {"LIMIT 80 90 0.001 1 3 0", 92, 0, 90, "outside its travel 80 to 90 (LIMIT, line 7 of "},
        {"LIMITMR 2 1 3", 94, 1, as_needed, "outside its travel 90 to 90 (LIMITMR, line 7 of "},
    };
    const std::vector<Vec3> tips = {{20, 0, 5}, {15, 0, 5}};
    for (const Case& c : cases) [&] {
        SCOPED_TRACE(std::string(c.rotate) + ", needs C " + std::to_string(c.needs));
        const std::vector<Vec3> tools = {tool_at(10, 90), tool_at(10, c.needs)};
        const std::string nci = nci_file({operation(1, 90, five_axis_body(tips, tools))});
        const CommandOutcome o = post(machine_text("LIMIT -30 110 0.001 0 0 0", c.rotate), nci);
        ASSERT_EQ(o.status, c.status) << o.out << o.err;
        const std::string at = "NCI line " + std::to_string(data_line_of(nci, "11", 2)) + ", operation id 1: ";
        if (*c.travel) {
            const std::string needs_text = at + "the C axis (rotating) needs ";
            const size_t said = o.err.find(needs_text);
            ASSERT_NE(said, std::string::npos) << o.err;
            double needs = 0;
            ASSERT_EQ(std::sscanf(o.err.c_str() + said + needs_text.size(), "%lf", &needs), 1) << o.err;
            EXPECT_NEAR(needs, c.needs, 0.01) << o.err;
            EXPECT_NE(o.err.find(c.travel, said), std::string::npos) << o.err;
        } else {
            EXPECT_EQ(o.err.find("out of limit"), std::string::npos) << o.err;
        }
        if (c.status != 0) {
            EXPECT_NE(o.err.find("first position refused: " + at), std::string::npos) << o.err;
            EXPECT_FALSE(fs::exists(dir_ / "h.nc"));
            return;
        }
        const std::vector<std::vector<double>> m11 = records_with_code(written(), 11);
        ASSERT_EQ(m11.size(), 2u);
        for (size_t i = 0; i < m11.size(); ++i) {
            const std::vector<double>& v = m11[i];
            ASSERT_GE(v.size(), 12u) << i;
            const double want_c = i == 0 ? 90 : std::isnan(c.written) ? c.needs : c.written;
            EXPECT_NEAR(v[4], want_c, i == 0 || !std::isnan(c.written) ? 1e-9 : 0.01) << i;
            // The tip stands where the NCI file asks, at the angles written.
            const Vec3 p = model_machine_position(chain().m, tips[i], v[3], v[4]);
            EXPECT_NEAR(v[0], p.x, 2e-4) << i;
            EXPECT_NEAR(v[1], p.y, 2e-4) << i;
            EXPECT_NEAR(v[2], p.z, 2e-4) << i;
            // A tool the written angles turn off the one asked for is said.
            const double off = std::acos(std::min(1.0, dot(tool_at(v[3], v[4]), tools[i]))) * 180 / M_PI;
            if (off > 0.01) {
                EXPECT_NE(o.err.find("first position out of limit: " + at), std::string::npos)
                    << "move " << i << " written " << off << " degrees off its tool without a word: " << o.err;
            }
        }
    }();
}

} // namespace

Vec3 minus(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dist(const Vec3& a, const Vec3& b) { return std::sqrt(dot(minus(a, b), minus(a, b))); }

// The unit vector a fraction f of the way from u to v along their great circle.
Vec3 along_arc(const Vec3& u, const Vec3& v, double f)
{
    const double w = std::acos(std::clamp(dot(u, v), -1.0, 1.0));
    if (w < 1e-12)
        return u;
    const double p = std::sin((1 - f) * w) / std::sin(w), q = std::sin(f * w) / std::sin(w);
    return {p * u.x + q * v.x, p * u.y + q * v.y, p * u.z + q * v.z};
}

// With the table held, a tilt that changes sign passes the tool through the
// vertical in the plane the held C allows: A passes through 0 and C stays at its
// angle. The solvers see a change of side there (A 40 on one side is C + 180 with
// A -40 on the other), which must neither turn C nor insert moves beside the
// axis. Every written position's tool, rebuilt from its A and C, lies where the
// input's tool is at that point of the move.
TEST_F(HeldAxisPostTest, HeldRotateTablePassesTheToolThroughTheVertical)
{
    struct Case {
        const char* tilt;               // the A line
        const char* rotate;             // the C line
        double c;                       // misc real 2: the angle C holds (or keeps, in a narrow travel)
        std::vector<double> tilts;      // A of the input moves, at C = c
    };
    const char* const a_travel = "LIMIT -30 110 0.001 0 0 0";
    const char* const held = "LIMITMR 2 0 0";
    const std::vector<Case> cases = {
        {a_travel, held, 0, {-20, 40}},           // A -40 (the other side of 40) is beyond the travel
        {a_travel, held, 30, {-20, 40}},
        {a_travel, held, -75, {-20, 40}},
        {a_travel, held, 0, {40, -20}},
        {a_travel, held, 30, {-25, -10, 5, 20, 40, 60}},
        {a_travel, held, 0, {-20, 40, 10, -15}},  // through the vertical and back
        {"LIMIT -110 110 0.001 0 0 0", held, 30, {-20, 40}},
        {a_travel, "LIMIT -30 30 0.001 0 0 0", 0, {-20, 40}},   // a narrow travel keeps C as well
        // Less than a turn of travel, C + 180 beyond it: C stays too.
        {a_travel, "LIMIT -150 150 0.001 0 0 0", 0, {-20, 40}},
        {a_travel, "LIMIT -150 150 0.001 0 0 0", 0, {40, -20}},
        {a_travel, "LIMIT -150 150 0.001 0 0 0", 0, {-20, 40, 10, -15}},
        {a_travel, "LIMIT -150 150 0.001 0 0 0", -60, {-20, 40}},
        {a_travel, "LIMIT -150 150 0.001 0 0 0", 100, {-20, 40}},   // C 100 - 180 lies inside the travel too
        {a_travel, "LIMIT -150 150 0.001 0 0 0", 0, {-20, 0, 40}},
    };
    for (const Case& c : cases) {
        std::string run;
        for (const double a : c.tilts)
            run += " " + std::to_string(a);
        SCOPED_TRACE(std::string(c.rotate) + ", C " + std::to_string(c.c) + ", A" + run);
        std::vector<Vec3> tips, tools;
        for (size_t i = 0; i < c.tilts.size(); ++i) {
            tips.push_back({20 - 6.0 * i, 4.0 * i, 5 - 0.2 * i});
            tools.push_back(tool_at(c.tilts[i], c.c));
        }
        const CommandOutcome o =
            post(machine_text(c.tilt, c.rotate), nci_file({operation(1, c.c, five_axis_body(tips, tools))}));
        ASSERT_EQ(o.status, 0) << o.out << o.err;
        EXPECT_TRUE(fs::exists(dir_ / "h.nc"));
        const std::vector<std::vector<double>> m11 = records_with_code(written(), 11);
        ASSERT_GE(m11.size(), tips.size());
        size_t seg = 0, inputs = 0;
        double last_a = 0;
        for (size_t r = 0; r < m11.size(); ++r) {
            const std::vector<double>& v = m11[r];
            ASSERT_GE(v.size(), 12u) << r;
            const double A = v[3], C = v[4];
            EXPECT_NEAR(C, c.c, 1e-9) << r;
            // The written position carried back into the part, and where it lies on the input's path.
            const Vec3 tip = model_tip(chain().m, {v[0], v[1], v[2]}, A, C);
            while (seg + 1 < tips.size() && dist(tip, tips[seg]) > 2e-4 && dist(tip, tips[seg + 1]) <= 2e-4 &&
                   static_cast<int>(v[7]) == 0) {
                ++seg;
            }
            Vec3 want;
            if (static_cast<int>(v[7]) == 0) {
                ASSERT_LT(dist(tip, tips[seg]), 2e-4) << r;
                want = tools[seg];
                ++inputs;
            } else {
                ASSERT_LT(seg + 1, tips.size()) << r;
                const Vec3 d = minus(tips[seg + 1], tips[seg]);
                const double f = dot(minus(tip, tips[seg]), d) / dot(d, d);
                EXPECT_GT(f, 0) << r;
                EXPECT_LT(f, 1) << r;
                EXPECT_LT(dist(tip, Vec3{tips[seg].x + f * d.x, tips[seg].y + f * d.y, tips[seg].z + f * d.z}), 2e-4) << r;
                want = along_arc(tools[seg], tools[seg + 1], f);
            }
            EXPECT_GT(dot(tool_at(A, C), want), std::cos(1e-4)) << r << ": A " << A << ", C " << C;
            // A runs straight from one input's tilt to the next one's, through 0 where the sign changes.
            if (r > 0) {
                const size_t from = static_cast<int>(v[7]) == 0 ? seg - 1 : seg;   // the input move it is on
                EXPECT_GE((A - last_a) * (c.tilts[from + 1] - c.tilts[from]), 0) << r;
            }
            last_a = A;
        }
        EXPECT_EQ(inputs, tips.size());
    }
}

// A table of a whole turn from 0 to 360 takes the solvers' -180 round to 180:
// the tilt run through the vertical posts as on a table of -180 to 180, every C
// inside the travel, every input position's tool the input's.
TEST_F(HeldAxisPostTest, TableOfZeroToATurnTakesItsRotatesRoundIntoTheTravel)
{
    const std::vector<std::vector<double>> runs = {{-20, 40}, {-20, 40, 10, -15}, {-20, 0, 40}};
    for (const std::vector<double>& tilts : runs) {
        std::string run;
        for (const double a : tilts)
            run += " " + std::to_string(a);
        SCOPED_TRACE("A" + run);
        std::vector<Vec3> tips, tools;
        for (size_t i = 0; i < tilts.size(); ++i) {
            tips.push_back({20 - 6.0 * i, 4.0 * i, 5 - 0.2 * i});
            tools.push_back(tool_at(tilts[i], 0));
        }
        const CommandOutcome o = post(machine_text("LIMIT -30 110 0.001 0 0 0", "LIMIT 0 360 0.001 0 0 0"),
                                      nci_file({operation(1, 0, five_axis_body(tips, tools))}));
        ASSERT_EQ(o.status, 0) << o.out << o.err;
        const std::vector<std::vector<double>> m11 = records_with_code(written(), 11);
        size_t seg = 0, inputs = 0;
        for (size_t r = 0; r < m11.size(); ++r) {
            const std::vector<double>& v = m11[r];
            ASSERT_GE(v.size(), 12u) << r;
            EXPECT_GE(v[4], 0) << r;
            EXPECT_LE(v[4], 360) << r;
            const Vec3 tip = model_tip(chain().m, {v[0], v[1], v[2]}, v[3], v[4]);
            if (static_cast<int>(v[7]) == 0) {
                while (seg < tips.size() && dist(tip, tips[seg]) > 2e-4)
                    ++seg;
                ASSERT_LT(seg, tips.size()) << r;
                EXPECT_GT(dot(tool_at(v[3], v[4]), tools[seg]), std::cos(1e-4)) << r;
                ++inputs;
            } else {
                // An inserted move lies on the input's way to the next position.
                ASSERT_LT(seg + 1, tips.size()) << r;
                const Vec3 d = minus(tips[seg + 1], tips[seg]);
                const double f = dot(minus(tip, tips[seg]), d) / dot(d, d);
                EXPECT_GE(f, 0) << r;
                EXPECT_LE(f, 1) << r;
                EXPECT_LT(dist(tip, Vec3{tips[seg].x + f * d.x, tips[seg].y + f * d.y, tips[seg].z + f * d.z}), 2e-4)
                    << r;
            }
        }
        EXPECT_EQ(inputs, tips.size());
    }
}

// The move kmv inserts where the tool passes the rotate axis (position code
// x8) stands at the vertical: its i j k is the vertical its angles give, not
// the blend of its neighbours' vectors, and its tip lies where the input's
// tool passes the vertical. Every other record's i j k is its angles' tool too.
TEST_F(HeldAxisPostTest, MoveAtTheVerticalCarriesTheToolItsAnglesGive)
{
    struct Case {
        const char* tilt;
        const char* rotate;
        double c;
        std::vector<double> tilts;
    };
    const std::vector<Case> cases = {
        {"LIMIT -110 110 0.001 0 0 0", "LIMIT -99999 99999 0.001 0 0 0", 0, {-20, 40}},
        {"LIMIT -110 110 0.001 0 0 0", "LIMIT -99999 99999 0.001 0 0 0", 100, {40, -20, 10}},
        {"LIMIT -30 110 0.001 0 0 0", "LIMIT -99999 99999 0.001 0 0 0", 30, {-25, -10, 5, 20, 40, 60}},
        {"LIMIT -30 110 0.001 0 0 0", "LIMIT -180 180 0.001 0 0 0", 0, {40, -20}},
        {"LIMIT -30 110 0.001 0 0 0", "LIMIT -150 150 0.001 0 0 0", 0, {-20, 40}},
        {"LIMIT -30 110 0.001 0 0 0", "LIMITMR 2 0 0", 0, {-20, 40}},
    };
    for (const Case& c : cases) {
        std::string run;
        for (const double a : c.tilts)
            run += " " + std::to_string(a);
        SCOPED_TRACE(std::string(c.tilt) + ", " + c.rotate + ", C " + std::to_string(c.c) + ", A" + run);
        std::vector<Vec3> tips, tools;
        for (size_t i = 0; i < c.tilts.size(); ++i) {
            tips.push_back({20 - 6.0 * i, 4.0 * i, 5 - 0.2 * i});
            tools.push_back(tool_at(c.tilts[i], c.c));
        }
        const CommandOutcome o = post(machine_text(c.tilt, c.rotate), nci_file({operation(1, c.c, five_axis_body(tips, tools))}));
        ASSERT_EQ(o.status, 0) << o.out << o.err;
        const std::vector<std::vector<double>> m11 = records_with_code(written(), 11);
        size_t seg = 0, crossings = 0;
        for (size_t r = 0; r < m11.size(); ++r) {
            const std::vector<double>& v = m11[r];
            ASSERT_GE(v.size(), 12u) << r;
            const Vec3 ijk{v[9], v[10], v[11]};
            const Vec3 tool = tool_at(v[3], v[4]);
            EXPECT_NEAR(dot(ijk, ijk), 1, 1e-6) << r;
            EXPECT_GT(dot(tool, ijk), std::cos(1e-4)) << r << ": A " << v[3] << ", C " << v[4];
            const Vec3 tip = model_tip(chain().m, {v[0], v[1], v[2]}, v[3], v[4]);
            const int code = static_cast<int>(v[7]);
            if (code == 0) {
                while (seg < tips.size() && dist(tip, tips[seg]) > 2e-4)
                    ++seg;
                ASSERT_LT(seg, tips.size()) << r;
            } else if (code % 10 == 8) {
                ++crossings;
                EXPECT_GT(tool.z, std::cos(1e-4)) << r;
                ASSERT_LT(seg + 1, tips.size()) << r;
                const Vec3 d = minus(tips[seg + 1], tips[seg]);
                const double f = dot(minus(tip, tips[seg]), d) / dot(d, d);
                EXPECT_LT(dist(tip, Vec3{tips[seg].x + f * d.x, tips[seg].y + f * d.y, tips[seg].z + f * d.z}), 2e-4)
                    << r;
                // The input's tool at that point of its move is the vertical.
                EXPECT_GT(along_arc(tools[seg], tools[seg + 1], f).z, std::cos(1e-4)) << r << ": at " << f;
            }
        }
        EXPECT_GE(crossings, 1u);
    }
}
