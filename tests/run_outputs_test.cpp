// Hostile inputs of the machine-simulation output and the host data file,
// through the real `kmv` command: each case's exit status, what it says
// (naming the file and line), the files it leaves and the links it must not
// write through. STL solids are read back with a reader of our own here.
#include "command_support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A binary STL file as a reader sees it: its count, the size the count implies,
// and the extent of its vertices.
struct Stl {
    uint32_t count = 0;
    bool size_matches = false;
    float max_radius = 0, min_z = 0, max_z = 0;
    // every undirected edge with the number of facets that use it
    std::map<std::vector<float>, int> edges;
};

Stl read_stl(const fs::path& p)
{
    const std::string b = slurp(p);
    Stl s;
    if (b.size() < 84)
        return s;
    std::memcpy(&s.count, b.data() + 80, 4);
    s.size_matches = b.size() == 84 + 50ull * s.count;
    for (uint32_t f = 0; s.size_matches && f < s.count; ++f) {
        float v[12];
        std::memcpy(v, b.data() + 84 + 50ull * f, 48);
        for (int k = 1; k < 4; ++k) {
            const float* q = v + 3 * k;
            s.max_radius = std::max(s.max_radius, std::hypot(q[0], q[1]));
            s.min_z = std::min(s.min_z, q[2]);
            s.max_z = std::max(s.max_z, q[2]);
            const float* r = v + 3 * (k == 3 ? 1 : k + 1);
            std::vector<float> e(q, q + 3), o(r, r + 3);
            if (o < e)
                std::swap(e, o);
            e.insert(e.end(), o.begin(), o.end());
            ++s.edges[e];
        }
    }
    return s;
}

// Closed: every edge is shared by exactly two facets.
bool closed(const Stl& s)
{
    if (s.count == 0)
        return false;
    for (const auto& [e, n] : s.edges)
        if (n != 2)
            return false;
    return true;
}

class RunOutputsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir_ = fs::temp_directory_path() / ("kmv_run_outputs_" + name + "_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "job");
        fs::create_directories(dir_ / "outside");
        const fs::path ex = KMV_EXAMPLES;
        // The example job with a tool definition: a flat mill D 10, L3 50, L4 30.
        std::string nci = slurp(ex / "table_table.nci");
        const size_t first_tool = nci.find("1001\n");
        nci.insert(first_tool, "20004\n1 10 0 0 10 0 0 118\n20007\n0 3 50 30 10 10 20\n");
        spit(job("job.nci"), nci);
        fs::copy_file(ex / "table_table.pst", job("m.pst"));
        kmv_ = slurp(ex / "table_table.kmv");
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path job(const std::string& name) const { return dir_ / "job" / name; }

    // `kmv post` on the job with the machine plus `output` lines (the file ends in
    // its OUTPUT section) and extra options.
    int post(const std::string& output, const std::string& options, std::string& out)
    {
        spit(job("m.kmv"), kmv_ + output);
        const std::string cmd = std::string(KMV_CLI_PATH) + " post " + job("job.nci").string() + " " +
                                job("m.pst").string() + " " + job("job.nc").string() + " " + options;
        return run_command(cmd, dir_, out);
    }

    fs::path dir_;
    std::string kmv_;
};

constexpr const char* SIM = "MACHSIM= PST\nMAKESTLTOOLS 0.01\n";
// The example job's operations, all with tool 1: the holder is the operation's tool's.
const std::string OPS = "operation = 1 3 tool=1\noperation = 2 3 tool=1\noperation = 3 3 tool=1\n";

// Links planted at the names the simulation output creates: the links are
// replaced by the run's own files, their targets outside stay as they were.
TEST_F(RunOutputsTest, SimulationFilesReplacePlantedLinksNeverWriteThroughThem)
{
    for (const char* name : {"tool1.stl", "kmv_rev.nci"}) {
        spit(dir_ / "outside" / name, "keep");
        fs::create_symlink(dir_ / "outside" / name, job(name));
    }
    spit(job("job.host"), OPS + "tool = 1 holder 40,40,10\n");
    std::string out;
    ASSERT_EQ(post(SIM, "", out), 0) << out;
    for (const char* name : {"tool1.stl", "kmv_rev.nci"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(slurp(dir_ / "outside" / name), "keep");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(job(name))));
    }
    const Stl s = read_stl(job("tool1.stl"));
    EXPECT_TRUE(s.size_matches);
    EXPECT_TRUE(closed(s));
    EXPECT_NEAR(s.max_radius, 20, 1e-3);   // the holder's 40 diameter
    EXPECT_NE(slurp(job("job.CL")).find("30123"), std::string::npos);
}

// Numbers that would not be finite, sizes float32 cannot hold and solids beyond
// the facet limit: each run fails, names the file (and line), and leaves no
// simulation file, no .CL file and no stale solid of an earlier run.
TEST_F(RunOutputsTest, NonFiniteAndUnboundedSimulationOutputFailsNamingIt)
{
    std::string wide_holder = "tool = 1 holder";
    for (int i = 0; i < 400; ++i)
        wide_holder += " 1e6,1e6,1";
    const struct Case {
        const char* what;
        std::string output;      // OUTPUT lines
        std::string red;         // m.red, when not empty
        std::string host;        // job.host
        std::string said;        // in the output
        const char* solid;       // a solid left by an earlier run must be gone
    } cases[] = {
        {"home Z of 1e308", "MACHSIM= PST Z=1e308\n", "", "", "gives a number that is not finite", nullptr},
        {".red of 1e400", "MACHSIM= PST\n", "1e400\n0\n0\n", "", "m.red line 1: not a finite number: 1e400",
         nullptr},
        {"tool of 1e300", SIM, "", OPS + "tool = 1 holder 1e300,1e300,10\n", "are beyond 1e+06: no solid", "tool1.stl"},
        {"chuck of 1e300", "MACHSIM= PST\nMAKESTLCHUCK\n", "", "chuck = 0 1e300 10 2 5 0 8 0 0\n",
         "chuck value 1 is 1e+300, beyond 1e+06: no solid", "chuck.stl"},
        {"flat chuck", "MACHSIM= PST\nMAKESTLCHUCK\n", "", "chuck = 0 10 10 2 5 0 0 0 0\n", "has no volume",
         "chuck.stl"},
        {"400 holder segments 1e6", "MACHSIM= PST\nMAKESTLTOOLS 0.01\n", "", OPS + wide_holder,
         "facets, more than 1000000 at tolerance 0.01: no solid", "tool1.stl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(job("m.red"));
        if (!c.red.empty())
            spit(job("m.red"), c.red);
        spit(job("job.host"), c.host);
        if (c.solid)
            spit(job(c.solid), "an earlier run's solid");
        std::string out;
        EXPECT_EQ(post(c.output, "", out), 1) << out;
        EXPECT_NE(out.find(c.said), std::string::npos) << out;
        EXPECT_FALSE(fs::exists(job("kmv_rev.nci")));
        EXPECT_FALSE(fs::exists(job("job.CL")));
        if (c.solid) {
            EXPECT_FALSE(fs::exists(job(c.solid)));
        }
        // Nothing reached the disk at the size the old solid had (630 MB).
        for (const auto& e : fs::directory_iterator(dir_ / "job"))
            EXPECT_LT(fs::file_size(e.path()), 10u << 20) << e.path();
    }
}

// Every ring is revolved in the steps its own radius needs: a tool of radius 5
// under a holder of radius 500 has its small rings in 50 steps, not 497. The
// solid stays closed.
TEST_F(RunOutputsTest, ToolSolidRingsTakeTheirOwnStepCounts)
{
    spit(job("job.host"), OPS + "tool = 1 holder 1000,1000,20 1000,1000,20\n");
    std::string out;
    ASSERT_EQ(post(SIM, "", out), 0) << out;
    const Stl s = read_stl(job("tool1.stl"));
    ASSERT_TRUE(s.size_matches);
    EXPECT_TRUE(closed(s));
    EXPECT_NEAR(s.max_radius, 500, 1e-2);
    // trunc(sqrt(r / 0.01 / 8) * 2 pi + 1): 50 steps at r 5, 497 at r 500.
    const auto steps = [](double r) { return int(std::trunc(std::sqrt(r / 0.01 / 8) * 2 * M_PI + 1)); };
    const int a = steps(5), b = steps(500);
    ASSERT_EQ(50, a);
    ASSERT_EQ(497, b);
    // Profile: tip to r 5, shank 0..30 and 30..50 at r 5, the step out to r 500,
    // two holder pieces at r 500, the cap. A band between rings of n and m steps
    // has n + m facets, one to the axis n.
    EXPECT_EQ(s.count, uint32_t(a + 2 * a + 2 * a + (a + b) + 2 * b + 2 * b + b));
    // One count for all rings (the old way) would have given about 5964.
}

// The holder is the operation's tool's (tool 2 here), not that of the tool
// number the tool-change record carries (1).
TEST_F(RunOutputsTest, SimulationTakesTheHolderOfTheOperationsTool)
{
    spit(job("job.host"), "operation = 1 3 tool=2\noperation = 2 3 tool=2\noperation = 3 3 tool=2\n"
                          "tool = 1 holder 40,40,10\ntool = 2 holder 90,90,10\n");
    std::string out;
    ASSERT_EQ(post(SIM, "", out), 0) << out;
    EXPECT_NEAR(read_stl(job("tool1.stl")).max_radius, 45, 1e-3);
}

// The HOLDERLENGTH record takes the same holder: the operation's tool's, not
// the one the tool-change record numbers (tool 1 here). Read back as the value
// line after each 30010 code line.
TEST_F(RunOutputsTest, HolderLengthRecordTakesTheHolderOfTheOperationsTool)
{
    spit(job("job.host"), "operation = 1 3 tool=2\noperation = 2 3 tool=2\noperation = 3 3 tool=2\n"
                          "tool = 1 holder 40,40,10\ntool = 2 holder 90,90,25 30,20,5\n");
    std::string out;
    ASSERT_EQ(post("HOLDERLENGTH 30010\n", "", out), 0) << out;
    std::istringstream nci(slurp(job("KMV_OUT.NCI")));
    std::string line;
    std::vector<double> lengths;
    while (std::getline(nci, line))
        if (line == "30010\r" && std::getline(nci, line))
            lengths.push_back(std::stod(line));
    EXPECT_EQ(lengths, (std::vector<double>{30, 30, 30}));
}

// A rotary axis without an AXIS line is a fatal machine definition naming it.
TEST_F(RunOutputsTest, RotaryAxisWithoutAxisLineIsFatal)
{
    kmv_ = "TILTING TABLE\nAXIS 1 0 0 0\nROTATE TABLE\nPOINT 0 0 0\nOUTPUT\n";
    spit(job("job.nc"), "an earlier NC program");
    std::string out;
    EXPECT_EQ(post("", "", out), 1) << out;
    // The file, the axis's header line and the cause.
    EXPECT_NE(out.find("m.kmv line 3: the rotating axis of the machine has no direction: it has no AXIS line: "
                       "ROTATE TABLE"),
              std::string::npos)
        << out;
    EXPECT_FALSE(fs::exists(job("job.nc")));
}

// The host data file: line ends, folders, numbers outside their fields, long
// lines. Each bad file fails the command (2) naming the file and line.
TEST_F(RunOutputsTest, HostDataFileLinesAndNumbers)
{
    const std::string holder_length = "HOLDERLENGTH 30010\n";
    std::string out;
    // CR only, and CR LF: the comment is one line, the tool the next.
    for (const char* end : {"\r", "\r\n"}) {
        SCOPED_TRACE(end == std::string("\r") ? "CR" : "CR LF");
        spit(job("h.host"), std::string("# the job's tool") + end + "tool = 1 holder 40,40,10 30,20,22.5" + end);
        out.clear();
        ASSERT_EQ(post(holder_length, "--host " + job("h.host").string(), out), 0) << out;
        EXPECT_NE(slurp(job("KMV_OUT.NCI")).find("30010\r\n32.5\r\n"), std::string::npos);
    }

    const struct Bad {
        const char* what;
        std::string text;
        std::string said;        // after the file name
    } bad[] = {
        {"group id beyond int", "# groups\ngroup = 2147483648 0 Machine\n", ":2: bad setting: group = 2147483648"},
        {"version 1e30", "version = 1e30\n", ":1: bad setting: version = 1e30"},
        {"tool number below int", "\n\ntool = -2147483649\n", ":3: bad setting: tool = -2147483649"},
        {"misc int beyond int", "operation = 1 3 misc_ints=0,0,0,0,0,0,0,0,0,3e9\n", ":1: bad setting"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        spit(job("h.host"), b.text);
        spit(job("job.nc"), "an earlier NC program");
        out.clear();
        EXPECT_EQ(post("", "--host " + job("h.host").string(), out), 2);
        EXPECT_NE(out.find(job("h.host").string() + b.said), std::string::npos) << out.substr(0, 400);
        EXPECT_LT(out.size(), 2000u);   // the line is not echoed whole
    }
    // A 64 MB value, written in pieces so that this process (whose pages a
    // forked child counts until it execs) stays small.
    {
        rusage before{};
        ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &before), 0);
        std::ofstream f(job("h.host"), std::ios::binary);
        f << "units = mm\ncomment = ";
        const std::string piece(1 << 20, 'x');
        for (int i = 0; i < 64; ++i)
            f << piece;
        f << "\n";
        f.close();
        out.clear();
        EXPECT_EQ(post("", "--host " + job("h.host").string(), out), 2);
        EXPECT_NE(out.find(job("h.host").string() + ":2: line longer than 1048576 bytes"), std::string::npos)
            << out.substr(0, 400);
        EXPECT_LT(out.size(), 2000u);
        // It cost about nothing: no child grew 100 MB past the runs before it
        // (ru_maxrss is the largest of all children; the old reader took 800 MB).
        rusage ru{};
        ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &ru), 0);
        EXPECT_LT(ru.ru_maxrss, std::max(before.ru_maxrss, 20L * 1024) + 100L * 1024);
    }

    out.clear();
    EXPECT_EQ(post("", "--host " + (dir_ / "outside").string(), out), 2);
    EXPECT_NE(out.find("host data file " + (dir_ / "outside").string() + " is a folder"), std::string::npos) << out;
}

// A host data file found beside the NCI file does not choose the command the run
// executes nor where it writes; named with --host it does.
TEST_F(RunOutputsTest, UnaskedHostFileSetsNoCommandAndNoFolder)
{
    const fs::path mark = dir_ / "outside" / "executed";
    const fs::path script = dir_ / "outside" / "post.sh";
    spit(script, "#!/bin/sh\ntouch '" + mark.string() + "'\ncp \"$1\" \"$3\"\n");
    fs::permissions(script, fs::perms::owner_all);
    const std::string text = "post_command = " + script.string() + "\napps_folder = " + (dir_ / "outside").string() +
                             "\ntool = 1 holder 40,40,10\n";
    spit(job("job.host"), text);
    std::string out;
    EXPECT_EQ(post("", "", out), 0) << out;
    EXPECT_FALSE(fs::exists(mark));
    EXPECT_FALSE(fs::exists(dir_ / "outside" / "KMV_OUT.NCI"));
    EXPECT_TRUE(fs::exists(job("KMV_OUT.NCI")));
    EXPECT_TRUE(fs::exists(job("job.nc")));
    EXPECT_NE(out.find("job.host:1: post_command ignored"), std::string::npos) << out;
    EXPECT_NE(out.find("job.host:2: apps_folder ignored"), std::string::npos) << out;

    // Named, the same file is the user's choice.
    spit(job("named.host"), text);
    out.clear();
    EXPECT_EQ(post("", "--host " + job("named.host").string(), out), 0) << out;
    EXPECT_TRUE(fs::exists(mark));
    EXPECT_TRUE(fs::exists(dir_ / "outside" / "KMV_OUT.NCI"));
}

} // namespace

namespace {

// A relative apps_folder in a named host data file is taken from that file's
// folder, not from the folder the command was started in (which holds a folder
// of the same name).
TEST_F(RunOutputsTest, RelativeAppsFolderIsTakenFromTheHostFilesFolder)
{
    fs::create_directories(dir_ / "conf" / "work");
    fs::create_directories(job("work"));
    const struct Case {
        const char* value;
        fs::path expected;   // the folder KMV_OUT.NCI goes to
    } cases[] = {
        {"work", dir_ / "conf" / "work"},
        {"../outside", dir_ / "outside"},
        {".", dir_ / "conf"},
        {"", dir_ / "outside"},   // absolute, filled in below
    };
    for (const Case& k : cases) {
        const std::string value = *k.value ? k.value : (dir_ / "outside").string();
        SCOPED_TRACE(value);
        spit(dir_ / "conf" / "run.host", "apps_folder = " + value + "\n");
        for (const fs::path& p : {dir_ / "conf" / "work", job("work"), dir_ / "outside", dir_ / "conf"})
            fs::remove(p / "KMV_OUT.NCI");
        spit(job("m.kmv"), kmv_);
        const std::string cmd = "cd '" + job("").string() + "' && " + KMV_CLI_PATH + " post job.nci m.pst job.nc --host " +
                                (dir_ / "conf" / "run.host").string();
        std::string out;
        ASSERT_EQ(run_command(cmd, dir_, out), 0) << out;
        EXPECT_TRUE(fs::exists(k.expected / "KMV_OUT.NCI")) << out;
        EXPECT_FALSE(fs::exists(job("work") / "KMV_OUT.NCI")) << out;
    }
}

} // namespace
