// A machine with a rotary table C about Z and no tilting axis, posted with the
// real kmv command: the vertical tool (any C gives it) posts, a five-axis path
// lands on its part points when the test turns them by the written C itself,
// and tool vectors a C axis alone cannot give are refused.
#include "command_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const kCTableOnly = "ROTATE TABLE\nAXIS 0 0 1 0\nPOINT 0 0 0\nLIMIT -99999 99999 0.001 0 0 0\n"
                                "OUTPUT\nANGLES 30001\n";

const char* const kHeader = "1050\n21 0 2024 1 2 3 4 5 c.nci\n1011\n0 0 0 0 0 0 0 0 0 0\n"
                            "1012\n0 0 0 0 0 0 0 0 0 0\n1013\n0 10 0 0 9 0 0 0 1 TOP\n"
                            "1014\n1 0 0 0 1 0 0 0 1\n1016\n1 1 3 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
                            "1001\n1 1 1 1 0 0 0 0 0 0 0 0 50 0 0 0 0 0\n";

struct P3 {
    double x, y, z;
};

// Five-axis moves (records 11) along a small square at height 5, all with tool vector v.
std::string five_axis_file(const std::vector<P3>& pts, const P3& v)
{
    std::string s = kHeader;
    char buf[400];
    for (size_t i = 0; i < pts.size(); ++i) {
        const P3& p = pts[i];
        std::snprintf(buf, sizeof buf, "11\n%.6f %.6f %.6f %.6f %.6f %.6f %g 00 0 %.9f %.9f %.9f 0 0 0\n", p.x, p.y,
                      p.z, p.x + 10 * v.x, p.y + 10 * v.y, p.z + 10 * v.z, i == 0 ? -2.0 : 500.0, v.x, v.y, v.z);
        s += buf;
    }
    return s + "999\n1 0 1\n1003\n0 0\n";
}

std::vector<std::vector<double>> records_with_code(const std::string& text, int code)
{
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    std::vector<std::vector<double>> out;
    for (size_t i = 0; i + 1 < lines.size(); i += 2) {
        if (lines[i] != std::to_string(code))
            continue;
        std::istringstream in(lines[i + 1]);
        std::vector<double> v;
        double d;
        while (in >> d)
            v.push_back(d);
        out.push_back(v);
    }
    return out;
}

// The table turns the part by minus its angle about Z through the origin.
P3 turned_by_table(const P3& p, double c_deg)
{
    const double a = -c_deg * 3.14159265358979323846 / 180;
    return {p.x * std::cos(a) - p.y * std::sin(a), p.x * std::sin(a) + p.y * std::cos(a), p.z};
}

class CTablePostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir_ = fs::temp_directory_path() / ("kmv_ctable_" + name + "_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "w");
        spit(dir_ / "m.pst", "# post\n");
        spit(dir_ / "m.kmv", kCTableOnly);
    }
    void TearDown() override { fs::remove_all(dir_); }

    CommandOutcome post(const std::string& nci)
    {
        spit(dir_ / "c.nci", nci);
        fs::remove(dir_ / "c.nc");
        const std::string q = "'";
        return run_apart(std::string(KMV_CLI_PATH) + " post " + q + (dir_ / "c.nci").string() + q + " " + q +
                             (dir_ / "m.pst").string() + q + " " + q + (dir_ / "c.nc").string() + q + " --work " + q +
                             (dir_ / "w").string() + q,
                         dir_);
    }

    fs::path dir_;
};

} // namespace

TEST_F(CTablePostTest, ToolVectorsOfAFiveAxisOperation)
{
    const std::vector<P3> pts = {{20, 0, 5}, {20, 15, 5}, {-10, 15, 4}, {-10, -12.5, 3}, {20, 0, 5}};
    struct Case {
        P3 v;
        bool posts;
    };
    const Case cases[] = {
        {{0, 0, 1}, true},                    // along C: any C gives it
        {{0, 0, -1}, false},                  // along C, but the other way
        {{1, 0, 0}, false},                   // horizontal
        {{0.6, 0, 0.8}, false},               // leaning
        {{0, -0.5, 0.866025404}, false},      // leaning about X
        {{0.001, 0, 0.9999995}, false},       // a hair off the axis is still a lean
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.v.x) + " " + std::to_string(c.v.y) + " " + std::to_string(c.v.z));
        const CommandOutcome o = post(five_axis_file(pts, c.v));
        if (!c.posts) {
            EXPECT_EQ(o.status, 1) << o.out << o.err;
            EXPECT_NE(o.err.find("limit error: first position refused"), std::string::npos)
                << o.err;
            EXPECT_FALSE(fs::exists(dir_ / "c.nc"));
            continue;
        }
        ASSERT_EQ(o.status, 0) << o.out << o.err;
        const std::vector<std::vector<double>> m11 = records_with_code(slurp(dir_ / "w" / "KMV_OUT.NCI"), 11);
        ASSERT_EQ(m11.size(), pts.size());
        for (size_t i = 0; i < pts.size(); ++i) {
            const std::vector<double>& v = m11[i];
            ASSERT_GE(v.size(), 12u) << i;
            const P3 want = turned_by_table(pts[i], v[4]);
            EXPECT_NEAR(v[0], want.x, 1e-4) << i;
            EXPECT_NEAR(v[1], want.y, 1e-4) << i;
            EXPECT_NEAR(v[2], want.z, 1e-4) << i;
            EXPECT_NEAR(v[3], 0, 1e-9) << i;   // no tilting axis: no tilt
            // The written tool vector is the vertical one.
            EXPECT_NEAR(v[9], 0, 1e-6) << i;
            EXPECT_NEAR(v[10], 0, 1e-6) << i;
            EXPECT_NEAR(v[11], 1, 1e-6) << i;
        }
    }
}

// A three-axis operation (vertical tool, plain motion records) posts; its
// positions are the programmed points turned by the written C.
TEST_F(CTablePostTest, ThreeAxisOperationPosts)
{
    const std::string nci = std::string(kHeader) +
                            "0\n0 0 0 50 -2 0\n1\n0 0 0 5 500 0\n1\n0 40 0 5 500 0\n"
                            "2\n0 0 40 20 40 10 5 500 0 0\n0\n0 40 20 50 -2 0\n999\n1 0 1\n1003\n0 0\n";
    const CommandOutcome o = post(nci);
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    const std::string out = slurp(dir_ / "w" / "KMV_OUT.NCI");
    const std::vector<std::vector<double>> angles = records_with_code(out, 30001);
    ASSERT_EQ(angles.size(), 1u);
    ASSERT_GE(angles[0].size(), 2u);
    const double c = angles[0][1];
    const P3 in[] = {{0, 0, 50}, {0, 0, 5}, {40, 0, 5}, {40, 20, 50}};
    ASSERT_EQ(records_with_code(out, 2).size(), 1u);
    // Rapids and lines: x y z are the second to fourth numbers.
    const std::vector<std::vector<double>> rapids = records_with_code(out, 0), lines = records_with_code(out, 1);
    ASSERT_EQ(rapids.size(), 2u);
    ASSERT_EQ(lines.size(), 2u);
    const std::vector<double>* got[] = {&rapids[0], &lines[0], &lines[1], &rapids[1]};
    for (int i = 0; i < 4; ++i) {
        const P3 want = turned_by_table(in[i], c);
        EXPECT_NEAR((*got[i])[1], want.x, 1e-4) << i;
        EXPECT_NEAR((*got[i])[2], want.y, 1e-4) << i;
        EXPECT_NEAR((*got[i])[3], want.z, 1e-4) << i;
    }
}
