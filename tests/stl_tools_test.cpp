// STL solids of the tools and the chuck, read back with our own reader.
//
// Facet counts differ from a plain revolution of each profile segment in its own
// step count: every ring of a tool uses the largest step count any ring needs (so
// rings meet vertex to vertex), the top gets a cap to the axis, and the chuck's
// side faces are split where the steps meet them. Those are what make the files
// closed solids.
#include "engine/kmv_stl_tools.h"
#include "stl_support.h"
#include "test_support.h"

#include <sys/resource.h>

#include <csignal>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace {

constexpr double PI = std::numbers::pi;

// D 10, corner 2, tip 118; L2 3, L3 50, L4 30, D5 8, D6 12, L7 20.
StlTool tool_of(int type)
{
    StlTool t;
    t.number = type;
    t.type = static_cast<int16_t>(type);
    t.diameter = 10;
    t.corner_radius = 2;
    t.tip_angle = type == 16 ? 20 : type == 12 || type == 13 || type == 17 || type == 21 ? 90 : 118;
    const double lengths[7] = {0, 3, 50, 30, 8, 12, 20};
    std::copy(lengths, lengths + 7, t.lengths);
    return t;
}

// The largest radius a tool of these dimensions may have, from its dimensions.
double radius_bound(const StlTool& t, const std::vector<host::HolderSegment>& holder)
{
    double r = std::max({t.diameter / 2, t.lengths[4] / 2, t.lengths[5] / 2});
    if (t.type == 12 || t.type == 13 || t.type == 16 || t.type == 17 || t.type == 21)
        r = std::max(r, t.diameter / 2 + t.lengths[1] * std::tan(t.tip_angle * PI / 360));
    for (const auto& s : holder)
        r = std::max({r, s.upper_diameter / 2, s.lower_diameter / 2});
    return r;
}

struct Extent {
    double r_max = 0, z_min = 1e30, z_max = -1e30;
};

Extent extent_of(const StlMesh& m)
{
    Extent e;
    for (const StlFacet& f : m.facets)
        for (const auto& p : f.v) {
            e.r_max = std::max(e.r_max, std::hypot(double(p[0]), double(p[1])));
            e.z_min = std::min(e.z_min, double(p[2]));
            e.z_max = std::max(e.z_max, double(p[2]));
        }
    return e;
}

class StlToolsTest : public EngineTest {
protected:
    std::string file(const std::string& name) const { return (dir_ / name).string(); }
};

// Every tool type, with and without a holder: a closed solid within the tool's
// radius, standing with its top at 0 and its tip at minus its length.
TEST_F(StlToolsTest, EveryToolTypeIsAClosedSolidWithinItsDimensions)
{
    const std::vector<host::HolderSegment> holder = {{40, 30, 20}, {30, 16, 10}};
    for (int type = 0; type <= 23; ++type) {
        for (bool with_holder : {false, true}) {
            const StlTool t = tool_of(type);
            const std::string name = "tool" + std::to_string(type) + (with_holder ? "h" : "") + ".stl";
            const int segments = with_holder ? 2 : 0;
            ASSERT_EQ(write_stl_tool(t, 0.01, 0, segments, holder, path(name)), 0);
            const StlMesh m = read_stl(dir_ / name);
            expect_closed_solid(m, "ToolMill", name);
            const Extent e = extent_of(m);
            const double length = with_holder ? 50 + 30 : 50 + 20;
            SCOPED_TRACE(name);
            EXPECT_LE(e.r_max, radius_bound(t, with_holder ? holder : std::vector<host::HolderSegment>{}) + 1e-4);
            EXPECT_NEAR(e.z_max, 0, 1e-4);
            EXPECT_NEAR(e.z_min, -length, 1e-4);
        }
    }
}

// The flat end mill of diameter 10: its profile as given, 50 steps in every ring
// (trunc(sqrt(5 / 0.01 / 8) 2 pi + 1)), and the volume of a 50-gon prism.
TEST_F(StlToolsTest, FlatEndMillProfileStepsAndVolume)
{
    StlTool t;
    t.type = 10;
    t.diameter = 10;
    const double lengths[7] = {0, 0, 50, 30, 10, 10, 0};
    std::copy(lengths, lengths + 7, t.lengths);
    std::vector<ProfilePoint> profile;
    make_2d_tool(profile, t, false, 0.01, 0);
    const std::vector<std::pair<double, double>> expected = {{0, 0}, {5, 0},  {5, 30}, {5, 30},
                                                             {5, 50}, {5, 50}, {5, 50}};
    ASSERT_EQ(profile.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_DOUBLE_EQ(profile[i].r, expected[i].first) << i;
        EXPECT_DOUBLE_EQ(profile[i].z, expected[i].second) << i;
    }

    ASSERT_EQ(write_stl_tool(t, 0.01, 0, 0, {}, path("flat.stl")), 0);
    const StlMesh m = read_stl(dir_ / "flat.stl");
    expect_closed_solid(m, "ToolMill", "flat");
    // bottom disc 50, two wall pieces of 100, the cap 50; repeated points add nothing
    EXPECT_EQ(m.count, 300u);
    const double n = 50;
    EXPECT_NEAR(stl_volume(m), n / 2 * std::sin(2 * PI / n) * 25 * 50, 0.05);
}

// A 118 degree drill: the cone point at (5, 5 tan 31) above the tip.
TEST_F(StlToolsTest, DrillPointOf118Degrees)
{
    StlTool t = tool_of(3);
    std::vector<ProfilePoint> profile;
    make_2d_tool(profile, t, false, 0.01, 0);
    ASSERT_GE(profile.size(), 2u);
    EXPECT_DOUBLE_EQ(profile[0].r, 0);
    EXPECT_DOUBLE_EQ(profile[0].z, 0);
    EXPECT_NEAR(profile[1].r, 5, 1e-12);
    EXPECT_NEAR(profile[1].z, 5 * std::tan(31 * PI / 180), 1e-12);

    ASSERT_EQ(write_stl_tool(t, 0.01, 0, 0, {}, path("drill.stl")), 0);
    const StlMesh m = read_stl(dir_ / "drill.stl");
    // The cone's facets: from the tip (0, 0, -70) to the ring of radius 5.
    int cone = 0;
    for (const StlFacet& f : m.facets) {
        int tip = 0, ring = 0;
        for (const auto& p : f.v) {
            tip += std::hypot(p[0], p[1]) < 1e-6 && std::fabs(p[2] + 70) < 1e-4;
            ring += std::fabs(std::hypot(p[0], p[1]) - 5) < 1e-4 &&
                    std::fabs(p[2] - (5 * std::tan(31 * PI / 180) - 70)) < 1e-4;
        }
        cone += tip == 1 && ring == 2;
    }
    EXPECT_GT(cone, 20);
    expect_closed_solid(m, "ToolMill", "drill");
}

// A small ball mill at the finest tolerance: its facets at the tip have less
// than 0.001 of cross product; skipping them by that size would open the tip.
TEST_F(StlToolsTest, SmallBallMillStaysClosedAtTheTip)
{
    StlTool t = tool_of(11);
    t.diameter = 1;
    t.lengths[4] = t.lengths[5] = 1;
    ASSERT_EQ(write_stl_tool(t, 0.001, 0, 0, {}, path("ball.stl")), 0);
    const StlMesh m = read_stl(dir_ / "ball.stl");
    expect_closed_solid(m, "ToolMill", "ball");
    EXPECT_NEAR(extent_of(m).z_min, -70, 1e-4);
}

// A shrink beyond the tool's radius leaves radius 0, never a square root of a
// negative: the solid is the part that is still wider than the shrink.
TEST_F(StlToolsTest, ShrinkBeyondTheRadiusClampsAtZero)
{
    StlTool t = tool_of(11);
    t.lengths[5] = 16;   // shank radius 8
    ASSERT_EQ(write_stl_tool(t, 0.01, 6, 0, {}, path("shrunk.stl")), 0);
    const StlMesh m = read_stl(dir_ / "shrunk.stl");
    expect_closed_solid(m, "ToolMill", "shrunk");
    for (const StlFacet& f : m.facets)
        for (const auto& p : f.v)
            for (float c : p)
                ASSERT_TRUE(std::isfinite(c));
    EXPECT_NEAR(extent_of(m).r_max, 2, 1e-4);
}

// Dimensions that leave a formula nothing to work with still give a finite,
// closed solid: no corner radius on the corner types (no 0 / 0 step angle), a
// drill point angle of 0 or 180 (no cone of endless height: a flat tip).
TEST_F(StlToolsTest, CornerTypesWithoutRadiusAndDrillsWithoutPointAngle)
{
    struct Case {
        int type;
        double corner, tip;
    };
    const Case cases[] = {{15, 0, 118}, {19, 0, 118}, {16, 0, 20}, {12, 0, 90}, {3, 0, 0}, {1, 0, 180}};
    for (const Case& c : cases) {
        StlTool t = tool_of(c.type);
        t.corner_radius = c.corner;
        t.tip_angle = c.tip;
        const std::string name = "t" + std::to_string(c.type) + "_" + std::to_string(int(c.tip)) + ".stl";
        ASSERT_EQ(write_stl_tool(t, 0.01, 0, 0, {}, path(name)), 0) << name;
        const StlMesh m = read_stl(dir_ / name);
        expect_closed_solid(m, "ToolMill", name);
        const Extent e = extent_of(m);
        EXPECT_NEAR(e.z_min, -70, 1e-4) << name;
        EXPECT_LE(e.r_max, radius_bound(t, {}) + 1e-4) << name;
    }
}

TEST_F(StlToolsTest, DegenerateFacetsAreSkippedAndNotCounted)
{
    std::string stl;
    const Vec3 a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0};
    EXPECT_EQ(write_stl_facet(stl, a, a, b), 0);
    EXPECT_EQ(write_stl_facet(stl, a, b, Vec3{2, 0, 0}), 0);   // no area
    EXPECT_TRUE(stl.empty());
    EXPECT_EQ(write_stl_facet(stl, a, b, c), 1);
    EXPECT_EQ(stl.size(), 50u);
    // Both radii 0: every facet of the segment is degenerate.
    EXPECT_EQ(revolve_profile(12, 1, 0, 0, 0, stl), 0);
    EXPECT_EQ(revolve_profile(0, 1, 0, 5, 5, stl), 0);
    EXPECT_EQ(stl.size(), 50u);
}

// Nothing to write leaves no file: no tolerance, or a folder that is not there.
TEST_F(StlToolsTest, NothingWrittenLeavesNoFile)
{
    const StlTool t = tool_of(10);
    EXPECT_EQ(write_stl_tool(t, 0, 0, 0, {}, path("none.stl")), 1);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "none.stl"));
    EXPECT_EQ(write_stl_tool(t, 0.01, 0, 0, {}, path("missing/tool.stl")), 1);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
    EXPECT_NE(log_text().find("cannot open"), std::string::npos);
}

// A write that fails half way removes the file and says so.
TEST_F(StlToolsTest, FailedWriteRemovesTheFile)
{
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 2000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int result = write_stl_tool(tool_of(10), 0.01, 0, 0, {}, path("cut.stl"));
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "cut.stl"));
    EXPECT_NE(log_text().find("cannot write"), std::string::npos);
}

// The stepped jaw of both kinds: a closed box-like solid of the steps' volume.
TEST_F(StlToolsTest, ChuckIsAClosedSteppedJaw)
{
    // depth 30, height 40, first step 10 deep and 15 high, width 20
    const double d[6] = {30, 40, 10, 15, 0, 20};
    for (int kind : {1, 2, 5}) {
        const std::string name = "chuck" + std::to_string(kind) + ".stl";
        ASSERT_EQ(write_stl_chuck(d, kind, 0, path(name)), 0);
        const StlMesh m = read_stl(dir_ / name);
        expect_closed_solid(m, "Chuck", name);
        EXPECT_EQ(m.count, 36u);
        // kind 1 and above 4 rise from z 0: 30 x 15 + 20 x 12.5 + 10 x 12.5, 20 wide;
        // kinds 2 to 4 hang from z 40: 30 x 12.5 + 20 x 12.5 + 10 x 15
        EXPECT_NEAR(stl_volume(m), kind == 2 ? 15500 : 16500, 0.01) << name;
        float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
        for (const StlFacet& f : m.facets)
            for (const auto& p : f.v)
                for (int k = 0; k < 3; ++k)
                    lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
        EXPECT_FLOAT_EQ(lo[0], -30);
        EXPECT_FLOAT_EQ(hi[0], 0);
        EXPECT_FLOAT_EQ(lo[1], -10);
        EXPECT_FLOAT_EQ(hi[1], 10);
        EXPECT_FLOAT_EQ(lo[2], 0);
        EXPECT_FLOAT_EQ(hi[2], 40);
    }
}

// admesh, a mesh checker of its own, finds nothing to mend in what we write.
TEST_F(StlToolsTest, AdmeshFindsNoErrors)
{
    if (!std::filesystem::exists("/usr/bin/admesh"))
        GTEST_SKIP() << "admesh is not installed";
    const double d[6] = {30, 40, 10, 15, 0, 20};
    ASSERT_EQ(write_stl_chuck(d, 1, 0, path("chuck.stl")), 0);
    std::vector<std::string> names = {"chuck.stl"};
    for (int type : {3, 11, 12, 15, 16, 18, 19}) {
        names.push_back("t" + std::to_string(type) + ".stl");
        ASSERT_EQ(write_stl_tool(tool_of(type), 0.01, 0, 1, {{30, 20, 15}}, path(names.back())), 0);
    }
    // Rings of very different step counts (r 4 to r 200) joined band by band.
    names.push_back("wide_holder.stl");
    ASSERT_EQ(write_stl_tool(tool_of(11), 0.01, 0, 3, {{400, 400, 10}, {60, 30, 20}, {12, 12, 5}},
                             path(names.back())),
              0);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string cmd = "/usr/bin/admesh --exact " + file(name) + " 2>&1";
        std::FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string report;
        char buf[512];
        while (std::fgets(buf, sizeof buf, p))
            report += buf;
        EXPECT_EQ(pclose(p), 0) << report;
        for (const char* zero : {"Degenerate facets", "Edges fixed", "Facets removed", "Facets added",
                                 "Facets reversed", "Backwards edges", "Normals fixed"}) {
            const size_t at = report.find(zero);
            ASSERT_NE(at, std::string::npos) << zero << "\n" << report;
            const size_t colon = report.find(':', at);
            EXPECT_EQ(std::stoi(report.substr(colon + 1)), 0) << zero << "\n" << report;
        }
        const size_t open = report.find("Total disconnected facets");
        ASSERT_NE(open, std::string::npos) << report;
        EXPECT_EQ(std::stoi(report.substr(report.find(':', open) + 1)), 0) << report;
    }
}

} // namespace
