// What `kmv post` says of a position the machine cannot take, through the real
// command: a limit error, a limit warning and a plane-angle warning each name
// the first position (its NCI line, the axis by its machine letter, the angle it
// needs) and the travel with the machine definition's line that sets it. The
// machines and NCI files are built here, so every fact is known from them: the
// tool leans 40 degrees from Z in the XZ plane, which no tilt of -30..30 reaches
// and which a C axis must meet at +-90 degrees whatever its sense.
#include "command_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A table-table machine: the tilting table turns about `tilt_axis`, the rotary
// table about Z. `tilt_limit` and `rotate_limit` are the rest of their LIMIT lines.
std::string machine(const std::string& tilt_axis, const std::string& tilt_limit, const std::string& rotate_limit,
                    const std::string& extra = "", const std::string& output = "")
{
    return "- a machine of the limit report test\n"
           "TILTING TABLE\n"
           "AXIS " + tilt_axis + " 0\n"
           "POINT 0 0 0\n"
           "LIMIT " + tilt_limit + "\n"
           "ROTATE TABLE\n"
           "AXIS 0 0 1 0\n"
           "POINT 0 0 0\n"
           "LIMIT " + rotate_limit + "\n" +
           extra +
           "OUTPUT\n"
           "ANGLES 30001\n" +
           output;
}

// The 1-based line of the n-th line (from 1) equal to `text`.
int line_of(const std::string& file, const std::string& text, int n = 1)
{
    int line = 0;
    size_t at = 0;
    while (at < file.size()) {
        size_t end = file.find('\n', at);
        if (end == std::string::npos)
            end = file.size();
        ++line;
        if (file.compare(at, end - at, text) == 0 && --n == 0)
            return line;
        at = end + 1;
    }
    return 0;
}

// The line number of the LIMIT line after `header`.
int limit_line(const std::string& machine_text, const std::string& header)
{
    const int h = line_of(machine_text, header);
    int line = 0;
    size_t at = 0;
    while (at < machine_text.size()) {
        const size_t end = machine_text.find('\n', at);
        ++line;
        if (line > h && machine_text.compare(at, 6, "LIMIT ") == 0)
            return line;
        at = end + 1;
    }
    return 0;
}

std::string fixed(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.7f", v);
    return buf;
}

// A record 11 at p whose tool leans `lean` degrees from Z towards azimuth `azimuth`.
std::string move11(double x, double lean, double azimuth, int feed)
{
    const double d = M_PI / 180;
    const double v[3] = {std::sin(lean * d) * std::cos(azimuth * d), std::sin(lean * d) * std::sin(azimuth * d),
                         std::cos(lean * d)};
    std::string s = "11\n" + fixed(x) + " 0 5 ";
    for (int i = 0; i < 3; ++i)
        s += fixed((i == 0 ? x : i == 2 ? 5 : 0) + 10 * v[i]) + " ";
    s += std::to_string(feed) + " 00 0";
    for (double c : v)
        s += " " + fixed(c);
    return s + " 0 0 0\n";
}

// One operation with tool plane `plane` (nine numbers) and its motion records.
std::string operation(int id, const std::string& plane, const std::string& body)
{
    return "1011\n0 0 0 0 0 0 0 0 0 0\n1012\n0 0 0 0 0 0 0 0 0 0\n1013\n0 10 0 0 9 0 0 0 1 TOP\n1014\n" + plane +
           "\n1016\n" + std::to_string(id) +
           " 1 3 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n1001\n1 1 1 1 0 0 0 0 0 0 0 0 50 0 0 0 0 0\n" + body +
           "999\n1 0 " + std::to_string(id) + "\n";
}

const std::string identity = "1 0 0 0 1 0 0 0 1";
const std::string flat_body = "0\n0 0 0 50 -2 0\n1\n0 0 0 5 500 0\n1\n10 0 0 5 500 0\n";

std::string nci(const std::string& second_operation)
{
    return "1050\n21 0 2024 1 2 3 4 5 t.nci\n" + operation(1, identity, flat_body) + second_operation + "1003\n0 0\n";
}

// A five-axis operation: two moves the machine reaches (leaning 10 degrees
// towards -Y, then +Y), then two leaning 40 degrees towards +X.
const std::string five_axis_nci = nci(operation(
    2, identity, move11(0, 10, -90, -2) + move11(10, 10, 90, 500) + move11(20, 40, 0, 500) + move11(30, 40, 0, 500)));
// A five-axis operation leaning 40 degrees towards +X from its first move on.
const std::string leaning_nci =
    nci(operation(2, identity, move11(0, 40, 0, -2) + move11(10, 40, 0, 500) + move11(20, 40, 0, 500)));
// A 3+2 operation whose tool plane is turned 40 degrees about Y.
const std::string tilted_nci = nci(operation(2,
                                             fixed(std::cos(40 * M_PI / 180)) + " 0 " +
                                                 fixed(-std::sin(40 * M_PI / 180)) + " 0 1 0 " +
                                                 fixed(std::sin(40 * M_PI / 180)) + " 0 " +
                                                 fixed(std::cos(40 * M_PI / 180)),
                                             flat_body));

class LimitReportTest : public ::testing::Test {
protected:
    fs::path dir_;
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / ("kmv_limit_report_" + std::string(info->name()) + "_" +
                                            std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "tmp");
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
};

// Whether `text` holds `number` as a whole number (no digit, point or sign glued to it).
bool holds_number(const std::string& text, const std::string& number)
{
    return std::regex_search(text, std::regex("(^|[^0-9.+-])" + number + "([^0-9.]|\\.0*[^0-9]|$)"));
}

TEST_F(LimitReportTest, EachLimitNamesItsPositionAxisAngleAndTravelLine)
{
    const std::string b_machine = machine("0 1 0", "-30 30 0.001 0 0 0", "-99999 99999 0.001 0 0 0");
    const std::string c_machine = machine("1 0 0", "-120 120 0.001 0 0 0", "-10 10 0.001 0 0 0");
    // Soft zone 5 wide, fatal 15: a tilt of 40 is written at the limit and counted.
    const std::string soft_machine = machine("0 1 0", "-30 30 0.001 5 15 0", "-99999 99999 0.001 0 0 0");
    const std::string plane_machine = machine("0 1 0", "-120 120 0.001 0 0 0", "-99999 99999 0.001 0 0 0",
                                              "PLANETRANS XYZ\nPLANETRANSLIMITS 0 0 -30 30 0 0\n",
                                              "TRANSANGLES 30002\n");
    const int five_axis_line = line_of(five_axis_nci, "11", 3) + 1;   // the data line of the first 40-degree move
    const int leaning_line = line_of(leaning_nci, "11", 1) + 1;
    const int tilted_line = line_of(tilted_nci, "1001", 2) + 1;        // the tool change of the 3+2 operation

    struct Case {
        const char* name;
        std::string machine;
        std::string nci;
        bool host;                 // a host data file lists the operations
        int status;
        int nci_line;
        std::string axis;          // the machine letter, or a plane angle's words
        std::string value;         // a regex: the angle it needs
        std::string min, max;
        int definition_line;
        std::string box;           // the box text, kept as it was
    };
    const std::vector<Case> cases = {
        {"five-axis move beyond the B travel", b_machine, five_axis_nci, true, 1, five_axis_line, "B", "-?40",
         "-30", "30", limit_line(b_machine, "TILTING TABLE"), "[Limit Error]"},
        {"five-axis move beyond the C travel", c_machine, leaning_nci, false, 1, leaning_line, "C", "-?90",
         "-10", "10", limit_line(c_machine, "ROTATE TABLE"), "[Limit Error]"},
        {"3+2 plane beyond the B travel", b_machine, tilted_nci, false, 1, tilted_line, "B", "-?40", "-30", "30",
         limit_line(b_machine, "TILTING TABLE"), "[Limit Error]"},
        {"limit warning in the soft zone", soft_machine, tilted_nci, false, 0, tilted_line, "B", "-?40", "-30", "30",
         limit_line(soft_machine, "TILTING TABLE"), "out of limit 1 times!"},
        {"plane angle outside PLANETRANSLIMITS", plane_machine, tilted_nci, false, 0, tilted_line,
         "second plane angle", "-?40", "-30", "30", line_of(plane_machine, "PLANETRANSLIMITS 0 0 -30 30 0 0"),
         "out of plane angle limit 1 times!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path work = dir_ / std::to_string(&c - cases.data());
        fs::create_directories(work);
        spit(work / "job.nci", c.nci);
        spit(work / "m.pst", "# post\n");
        spit(work / "m.kmv", c.machine);
        if (c.host)
            spit(work / "job.host", "operation = 1 3 tool=1\noperation = 2 3 tool=1\n");
        std::string out;
        const fs::path err = work / "err";
        const int status = run_command("cd '" + work.string() + "' && '" + KMV_CLI_PATH + "' post job.nci m.pst out.nc",
                                       dir_ / "tmp", out, err);
        const std::string e = slurp(err);
        EXPECT_EQ(status, c.status) << e;
        EXPECT_NE(e.find(c.box), std::string::npos) << e;
        EXPECT_NE(e.find("line " + std::to_string(c.nci_line)), std::string::npos) << e;
        EXPECT_TRUE(std::regex_search(e, std::regex("(^|[^A-Za-z])" + c.axis + "([^A-Za-z]|$)"))) << e;
        EXPECT_TRUE(holds_number(e, c.value)) << e;
        EXPECT_TRUE(holds_number(e, c.min) && holds_number(e, c.max)) << e;
        EXPECT_NE(e.find("line " + std::to_string(c.definition_line) + " of m.kmv"), std::string::npos) << e;
        if (c.host) {
            EXPECT_NE(e.find("operation 2"), std::string::npos) << e;
        }
    }
}

} // namespace
