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
// A tool plane turned 40 degrees about Y: its Z, the tool, leans towards +X.
const std::string tilted_plane = fixed(std::cos(40 * M_PI / 180)) + " 0 " + fixed(-std::sin(40 * M_PI / 180)) +
                                 " 0 1 0 " + fixed(std::sin(40 * M_PI / 180)) + " 0 " +
                                 fixed(std::cos(40 * M_PI / 180));
// A 3+2 operation on that plane, after a flat one.
const std::string tilted_nci = nci(operation(2, tilted_plane, flat_body));
// The 3+2 operation alone.
const std::string tilted_only_nci =
    "1050\n21 0 2024 1 2 3 4 5 t.nci\n" + operation(2, tilted_plane, flat_body) + "1003\n0 0\n";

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

// Every "needs V, outside its travel A to B" of `text` has V outside A..B.
bool no_angle_inside_its_travel(const std::string& text)
{
    const std::regex said("needs (-?[0-9.e+-]+), outside its (travel|range) (-?[0-9.e+-]+) to (-?[0-9.e+-]+)");
    for (std::sregex_iterator it(text.begin(), text.end(), said), end; it != end; ++it) {
        const double v = std::stod((*it)[1]), lo = std::stod((*it)[3]), hi = std::stod((*it)[4]);
        if (v >= lo && v <= hi)
            return false;
    }
    return true;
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
    // The tilt pinned by misc real 1, which the operations leave at 0.
    std::string pinned_machine = b_machine;
    pinned_machine.replace(pinned_machine.find("LIMIT -30 30 0.001 0 0 0"), 24, "LIMITMR 1 0 0");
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
        std::string keyword = "LIMIT";   // the keyword of the definition line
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
         "out of plane angle limit 1 times!", "PLANETRANSLIMITS"},
        {"3+2 plane beyond a tilt pinned by LIMITMR", pinned_machine, tilted_nci, false, 1, tilted_line, "B", "-?40",
         "0", "0", line_of(pinned_machine, "LIMITMR 1 0 0"), "[Limit Error]", "LIMITMR"},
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
        // The position is the record's own line, never a move the run inserted.
        EXPECT_NE(e.find("NCI line " + std::to_string(c.nci_line) + ", operation"), std::string::npos) << e;
        EXPECT_EQ(e.find("inserted"), std::string::npos) << e;
        EXPECT_TRUE(std::regex_search(e, std::regex("(^|[^A-Za-z])" + c.axis + "([^A-Za-z]|$)"))) << e;
        EXPECT_TRUE(holds_number(e, c.value)) << e;
        EXPECT_TRUE(holds_number(e, c.min) && holds_number(e, c.max)) << e;
        EXPECT_NE(e.find("(" + c.keyword + ", line " + std::to_string(c.definition_line) + " of m.kmv)"),
                  std::string::npos)
            << e;
        EXPECT_TRUE(no_angle_inside_its_travel(e)) << e;
        if (c.host) {
            EXPECT_NE(e.find("operation 2"), std::string::npos) << e;
        }
    }
}

// Slips in the machine definition that the format reads as no axis or as a
// comment: each is said on stderr and in the log with the file and the line and
// what is wrong, and a run that then cannot be converted says why in the
// machine's own terms: no setting of its axes gives the tool vector, never an
// angle inside the travel it quotes.
TEST_F(LimitReportTest, DefinitionSlipsAreSaidWithTheirLine)
{
    const std::string wide = machine("0 1 0", "-120 120 0.001 0 0 0", "-99999 99999 0.001 0 0 0");
    auto with = [&wide](const std::string& from, const std::string& to) {
        std::string m = wide;
        m.replace(m.find(from), from.size(), to);
        return m;
    };
    const int only_line = line_of(tilted_only_nci, "1001") + 1;   // the tool change of the 3+2 operation
    const double lean = 40 * M_PI / 180;
    struct Case {
        const char* name;
        std::string machine;
        std::string nci;
        int status;
        std::string warning;   // "line N: cause" as stderr and the log say it; "" none
        std::string refusal;   // a fact of the run's failure ("" none)
    };
    const std::vector<Case> cases = {
        {"tilting header misspelt", with("TILTING TABLE", "TILTING TABEL"), tilted_only_nci, 1,
         "line 2: the tilting axis header has neither HEAD nor TABLE: it defines no axis, and the AXIS, POINT and "
         "LIMIT lines under it set an axis that is not there: TILTING TABEL",
         "NCI line " + std::to_string(only_line) + ", operation id 2: no setting of the machine's axes gives the "
         "tool vector (" + std::to_string(std::sin(lean)).substr(0, 8) + ", 0, " +
             std::to_string(std::cos(lean)).substr(0, 8) + ")"},
        {"rotating header misspelt", with("ROTATE TABLE", "ROTATE TABEL"), tilted_nci, 0,
         "line 6: the rotating axis header has neither HEAD nor TABLE: it defines no axis, and the AXIS, POINT and "
         "LIMIT lines under it set an axis that is not there: ROTATE TABEL",
         ""},
        {"bare ROTATE", with("ROTATE TABLE", "ROTATE"), tilted_nci, 0,
         "line 6: the rotating axis header has neither HEAD nor TABLE", ""},
        {"LIMIT in small letters", with("LIMIT -120 120", "limit -120 120"), tilted_nci, 0,
         "line 5: LIMIT is written in small letters: a line that starts with a small letter is a comment, so this "
         "one is ignored: limit -120 120 0.001 0 0 0",
         ""},
        // Its AXIS and LIMIT lines then turn the tilting axis about Z.
        {"header in small letters", with("ROTATE TABLE", "rotate table"), tilted_nci, 1,
         "line 6: ROTATE is written in small letters", ""},
        {"a comment whose first word only starts like a keyword", with("TILTING TABLE", "limits below\nTILTING TABLE"),
         tilted_nci, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path work = dir_ / std::to_string(&c - cases.data());
        fs::create_directories(work);
        spit(work / "job.nci", c.nci);
        spit(work / "m.pst", "# post\n");
        spit(work / "m.kmv", c.machine);
        std::string out;
        const fs::path err = work / "err";
        const int status = run_command("cd '" + work.string() + "' && '" + KMV_CLI_PATH + "' post job.nci m.pst out.nc",
                                       dir_ / "tmp", out, err);
        const std::string e = slurp(err);
        EXPECT_EQ(status, c.status) << e;
        const size_t at = out.find("log:");
        ASSERT_NE(at, std::string::npos) << out;
        const size_t from = out.find_first_not_of(' ', at + 4);
        const std::string log = slurp(out.substr(from, out.find('\n', from) - from));
        if (c.warning.empty()) {
            EXPECT_EQ(e.find("[KMV Warning]"), std::string::npos) << e;
        } else {
            EXPECT_NE(e.find("[KMV Warning] The machine definition m.kmv:"), std::string::npos) << e;
            EXPECT_NE(e.find(c.warning), std::string::npos) << e;
            EXPECT_NE(log.find(c.warning), std::string::npos) << log;
        }
        if (!c.refusal.empty()) {
            EXPECT_NE(e.find(c.refusal), std::string::npos) << e;
            EXPECT_EQ(e.find("outside its travel"), std::string::npos) << e;
        }
        EXPECT_TRUE(no_angle_inside_its_travel(e)) << e;
    }
}

} // namespace
