// Typing slips in the lines of a machine definition that the number reader did
// not yet see: LATHEOUTPUT and DEBUG values, the MACHSIM line, misc references
// (MRn, MIn, COSMRn, SINMRn) and COMBOMI numbers, and the spindle lines of a
// drill-head file. Each line written wrong fails `kmv post` naming the file, the
// line and the value, and leaves no NC file; written well it posts, and what it
// says is read back from the reader in this process (these values change the
// simulation, the choice lists or the lathe records, not the example's moves).
#include "command_support.h"
#include "run_support.h"

#include "engine/kmv_drill_head.h"
#include "engine/kmv_prm_misc.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string MACHINE = "TILTING TABLE\nAXIS 1 0 0 0\nPOINT 0 0 0\nLIMIT -30 110 0.001 0 0 0\n"
                            "ROTATE TABLE\nAXIS 0 0 1 0\nPOINT 0 0 0\nLIMIT -99999 99999 0.001 0 0 0\n";
const std::string OUTPUT = "OUTPUT\nANGLES 30001\n";

struct Bad {
    std::string line;
    std::string said;   // what the message shows besides the file and the line
};

struct Row {
    const char* what;
    std::string machine;   // '@' stands where the line goes
    std::vector<Bad> bad;
    std::string good;
    std::function<void()> check;   // on the state the reader made of the good line
};

const std::vector<Row>& rows()
{
    static const std::vector<Row> table = {
        {"LATHEOUTPUT JOINTHREAD", MACHINE + OUTPUT + "LATHEOUTPUT\n@\n",
         {{"JOINTHREAD 30100,5", "\"30100,5\" is not a number"},
          {"JOINTHREAD 30100x", "\"30100x\" is not a number"}},
         "JOINTHREAD 30100", [] { EXPECT_EQ(g.jointhread, 30100); }},
        {"LATHEOUTPUT REMOVE", MACHINE + OUTPUT + "LATHEOUTPUT\n@\n",
         {{"REMOVE 1018x", "\"1018x\" is not a number"}, {"REMOVE 1018.0", "\"1018.0\" is not an integer"}},
         "REMOVE 1018", [] { EXPECT_EQ(g.remove_1018, 1); }},
        {"DEBUG IGNORE", MACHINE + OUTPUT + "DEBUG\n@\n",
         {{"IGNORE LEVEL=1,5", "\"1,5\" is not a number"}, {"IGNORE LEVEL=10l", "\"10l\" is not a number"}},
         "IGNORE LEVEL=101", [] { EXPECT_EQ(g.ignore, 101); }},
        {"MACHSIM", MACHINE + OUTPUT + "@\n",
         {{"MACHSIM= X2=12,5", "\"12,5\" is not a number"},
          {"MACHSIM= MAXA=5x", "\"5x\" is not a number"},
          {"MACHSIM= HOMEGT 50.5.1:Z", "\"50.5.1\" is not a number"},
          {"MACHSIM= COMPENSATE COMPERROR=30002.5", "\"30002.5\" is not an integer"}},
         "MACHSIM= HOMEGT 50:Z X2=12.5 MAXA=5 COMPENSATE COMPERROR=30002",
         [] {
             EXPECT_EQ(g.machsim_homegt, 50);
             EXPECT_EQ(g.machsim_homegt_z, 1);
             EXPECT_EQ(g.machsim_home[1][0], 12.5);
             EXPECT_EQ(g.machsim_maxa, 5);
             EXPECT_EQ(g.machsim_comperror, 30002);
         }},
        {"POINT MR", "TILTING TABLE\nAXIS 1 0 0 0\n@\nLIMIT -30 110 0.001 0 0 0\nROTATE TABLE\nAXIS 0 0 1 0\n"
                     "POINT 0 0 0\n" + OUTPUT,
         {{"POINT 0 MR1x 0", "\"MR1x\" is not a misc reference MR1..MR10"},
          {"POINT 0 MR1.5 0", "\"MR1.5\" is not a misc reference MR1..MR10"},
          {"POINT 0 MR1O 0", "\"MR1O\" is not a misc reference MR1..MR10"}},
         "POINT 0 MR10 0", [] { EXPECT_EQ(setups[0].point_mr[0][1], 10); }},
        {"POLAR COSMR", MACHINE + "@\n" + OUTPUT,
         {{"POLAR COSMR1 SINMR1,5 0 0", "\"SINMR1,5\" is not a misc reference SINMR1..SINMR10"},
          {"POLAR COSMR1O SINMR1 0 0", "\"COSMR1O\" is not a misc reference COSMR1..COSMR10"}},
         "POLAR COSMR10 SINMR1 0 0",
         [] {
             EXPECT_EQ(setups[0].polar_mr[0], 10);
             EXPECT_EQ(setups[0].polar_mr[1], -1);
         }},
        {"POLAR in OUTPUT", MACHINE + OUTPUT + "@\n",
         {{"POLAR COSMI2x SINMI3 0 0", "\"COSMI2x\" is not a misc reference COSMI1..COSMI10"}},
         "POLAR COSMI2 SINMI3 0 0",
         [] {
             EXPECT_EQ(setups[0].polar_mi_ref[0], 2);
             EXPECT_EQ(setups[0].polar_mi_ref[1], -3);
         }},
        {"DRILL5AXISMAX", MACHINE + "@\n" + OUTPUT,
         {{"DRILL5AXISMAX MR2 MI3x 5", "\"MI3x\" is not a misc reference MI1..MI10"},
          {"DRILL5AXISMAX MR2.0 MI3 5", "\"MR2.0\" is not a misc reference MR1..MR10"}},
         "DRILL5AXISMAX MR2 MI3 5",
         [] {
             EXPECT_EQ(setups[0].drill5axismax_mr[0], 2);
             EXPECT_EQ(setups[0].drill5axismax_mi[1], 3);
             EXPECT_EQ(setups[0].drill5axismax[2], 5);
         }},
        {"MISC reference", MACHINE + "MISC\n@\n" + OUTPUT,
         {{"XOFFSET MR1x -10 10", "\"MR1x\" is not a misc reference MR1..MR10"},
          {"XOFFSET MI1.5 -10 10", "\"MI1.5\" is not a misc reference MI1..MI10"}},
         "XOFFSET MR2 -10 10", [] { EXPECT_EQ(g.axis_index_table[MISC_XOFFSET], 1); }},
        // A number run into its keyword would be read from the wrong column.
        {"POINT run into", "TILTING TABLE\nAXIS 1 0 0 0\n@\nLIMIT -30 110 0.001 0 0 0\nROTATE TABLE\nAXIS 0 0 1 0\n"
                           "POINT 0 0 0\n" + OUTPUT,
         {{"POINT0 12.5 3", "the number \"0\" runs into the keyword POINT"},
          {"POINT-12.5 0 3", "the number \"-12.5\" runs into the keyword POINT"}},
         "POINT 0 12.5 3",
         [] {
             EXPECT_EQ(setups[0].point[0].x, 0);
             EXPECT_EQ(setups[0].point[0].y, 12.5);
             EXPECT_EQ(setups[0].point[0].z, 3);
         }},
        {"LIMIT run into", "TILTING TABLE\nAXIS 1 0 0 0\nPOINT 0 0 0\n@\nROTATE TABLE\nAXIS 0 0 1 0\nPOINT 0 0 0\n" +
                               OUTPUT,
         {{"LIMIT-30 20 0.001 0 0 0", "the number \"-30\" runs into the keyword LIMIT"}},
         "LIMIT -30 20 0.001 0 0 0",
         [] {
             EXPECT_EQ(setups[0].limit_min[0], -30);
             EXPECT_EQ(setups[0].limit_max[0], 20);
         }},
        {"TOOL_OFFSET and DRILLRAPIDFEED run into", MACHINE + "@\n" + OUTPUT,
         {{"TOOL_OFFSET0 0 12.5", "the number \"0\" runs into the keyword TOOL_OFFSET"},
          {"DRILLRAPIDFEED500 ALL", "the number \"500\" runs into the keyword DRILLRAPIDFEED"}},
         "DRILLRAPIDFEED 500 ALL", [] { EXPECT_EQ(setups[0].drillrapidfeed, 500); }},
        {"COMBOMI", MACHINE + "MISC\n@\n" + OUTPUT,
         {{"COMBOMI 3,5 \"a\" \"b\"", "\"3,5\" is not a number"}, {"COMBOMI 3x \"a\"", "\"3x\" is not a number"}},
         "COMBOMI 3 \"a\" \"b\"", [] { EXPECT_EQ(g.combomi[0].number, 3); }},
    };
    return table;
}

class SlipsTest : public EngineTest {
protected:
    int post(const std::string& kmv, std::string& out)
    {
        write_file("job.nci", slurp(fs::path(KMV_EXAMPLES) / "table_table.nci"));
        write_file("job.pst", "# post\n");
        write_file("job.kmv", kmv);
        const std::string cmd = std::string(KMV_CLI_PATH) + " post " + (dir_ / "job.nci").string() + " " +
                                (dir_ / "job.pst").string() + " " + (dir_ / "job.nc").string() + " --work " +
                                dir_.string() + " --host /dev/null";
        out.clear();
        return run_command(cmd, dir_, out);
    }
};

} // namespace

TEST_F(SlipsTest, ValuesReadInPartFailTheRun)
{
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.what);
        const size_t at = row.machine.find('@');
        ASSERT_NE(at, std::string::npos);
        const std::string line_no = std::to_string(1 + std::count(row.machine.begin(), row.machine.begin() + at, '\n'));
        auto machine = [&](const std::string& line) { return std::string(row.machine).replace(at, 1, line); };
        std::string out;
        for (const Bad& bad : row.bad) {
            SCOPED_TRACE(bad.line);
            spit(dir_ / "job.nc", "an earlier NC program");
            EXPECT_EQ(post(machine(bad.line), out), 1) << out;
            const std::string reason = "kmv: the run failed: fatal machine definition: " + (dir_ / "job.kmv").string() +
                                       " line " + line_no + ": " + bad.said + ": " + bad.line + "\n";
            EXPECT_NE(out.find(reason), std::string::npos) << out;
            EXPECT_FALSE(fs::exists(dir_ / "job.nc"));
        }
        SCOPED_TRACE(row.good);
        EXPECT_EQ(post(machine(row.good), out), 0) << out;
        reset_engine();
        write_file("m.kmv", machine(row.good));
        uint32_t axes = 0, flags = 0, output_flags = 0;
        int sets = 0;
        ASSERT_EQ(read_prm(path("m.kmv"), false, axes, sets, flags, output_flags), 1);
        row.check();
        reset_engine();
    }
}

// A spindle line whose direction (its last number) is read in part would drill
// with another spindle direction: the head file is refused naming its line.
TEST_F(SlipsTest, SpindleLineReadInPartIsRefused)
{
    write_file("m.pst", "# post\n");
    write_file("m.kmv", "SETUP 1 DRILL\n" + MACHINE + "DRILLCYCLE 81 DRH\nOUTPUT\n");
    write_file("m.drd", "HEAD2\n");
    write_file("j.host", "arc = 7 0 0 0 4 360 1 3 1\nline = 0 0 0 0 0 -12 3 1\n");
    write_file("j.nci", "1050\n21 0 2024 1 2 3 4 5 j.nci\n1011\n0 0 0 0 0 0 0 0 0 0\n1012\n0 0 0 0 0 0 0 0 0 0\n"
                        "1013\n0 10 0 0 9 0 0 0 1 TOP\n1014\n1 0 0 0 1 0 0 0 1\n"
                        "1016\n7 1 81 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
                        "1001\n1 1 1 1 0 0 0 0 0 0 0 0 50 0 0 0 0 0\n"
                        "81\n81 0 0 0 0 100 0 0 0 0 5 0 2 0 0 0 5 0 0 0\n80\n\n999\n1 0 7\n1003\n0 0\n");
    auto post = [&](const std::string& spindle, std::string& out, const std::string& first = "SORT") {
        write_file("HEAD2.DRH", first + "\n" + spindle + "\n");
        spit(dir_ / "j.nc", "an earlier NC program");
        const std::string cmd = std::string(KMV_CLI_PATH) + " post " + (dir_ / "j.nci").string() + " " +
                                (dir_ / "m.pst").string() + " " + (dir_ / "j.nc").string() + " --work " +
                                dir_.string() + " --host " + (dir_ / "j.host").string();
        out.clear();
        return run_command(cmd, dir_, out);
    };
    std::string out;
    for (const char* bad : {"5 0 0 0 50 8 1x", "5 0 0 0 50 8 1.5", "5 0 0 0 50 8 1,5", "5 0 0 0 50 8,5 1"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(post(bad, out), 1) << out;
        EXPECT_NE(out.find("HEAD2.DRH line 2: spindle line cannot be read"), std::string::npos) << out;
        EXPECT_NE(out.find(bad), std::string::npos) << out;
        EXPECT_FALSE(fs::exists(dir_ / "j.nc"));
    }
    // A spindle number beyond the whole numbers is quoted as written, not as the
    // number it would be cut to.
    EXPECT_EQ(post("99999999999 0 0 0 50 8 1", out), 1) << out;
    EXPECT_NE(out.find("HEAD2.DRH line 2: spindle number \"99999999999\" is beyond the spindle numbers"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("2147483647 lies"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dir_ / "j.nc"));
    // The sort distance of the first line likewise.
    for (const char* bad : {"SORT DIST 5,5 [VHA]", "SORT DIST 5mm"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(post("5 0 0 0 50 8 1", out, bad), 1) << out;
        EXPECT_NE(out.find(std::string("HEAD2.DRH line 1: the SORT DIST value cannot be read: \"") + bad + "\""),
                  std::string::npos)
            << out;
        EXPECT_FALSE(fs::exists(dir_ / "j.nc"));
    }
    EXPECT_EQ(post("5 0 0 0 50 8 1", out, "SORT DIST 5.5 [VHA]"), 0) << out;
    DrillHeadDef head;
    EXPECT_TRUE(read_head_options(head, L"SORT DIST 5.5[VHA]"));
    EXPECT_EQ(head.sort_dist, 5.5);
    EXPECT_EQ(head.sort_order, L"VHA");
    // Pointing down (direction 1), the spindle's tip stands 50 below its point:
    // the stroke is written 50 up, less the mark's depth 12.
    ASSERT_EQ(post("5 0 0 0 50 8 1", out), 0) << out;
    const auto strokes = data_of(records_of(slurp(dir_ / "j.nc")), 81);
    ASSERT_EQ(strokes.size(), 1u) << slurp(dir_ / "j.nc");
    EXPECT_EQ(numbers_of(strokes[0])[3], 50 - 12);
}

namespace {

// A post whose program header holds one Double bound to code 7, its default on
// line 4.
std::string double_post(const std::string& default_text)
{
    return "# a post\n"
           "#<Quelo_Kmv><ProgramHeader><Group name=\"Job\"><Properties>\n"
           "#<Property name=\"Length\"><Value type=\"Double\" nci=\"7\"\n"
           "#   default=\"" + default_text + "\"/></Property>\n"
           "#</Properties></Group></ProgramHeader>\n"
           "#</Quelo_Kmv>\n";
}

// The values file as a run writes it, with `value` for Length on line 5.
std::string saved_length(const std::string& value)
{
    return "<?xml version=\"1.0\"?>\n<Quelo_Kmv>\n\t<ProgramHeader>\n\t\t<Group name=\"Job\">\n"
           "\t\t\t<Property name=\"Length\" value=\"" + value + "\" />\n"
           "\t\t</Group>\n\t</ProgramHeader>\n</Quelo_Kmv>\n";
}

} // namespace

// A Double of the program header read only in part ("12,5" as 12) would go into
// the NCI file as another number: the run fails naming the post's line or the
// values file's line, and inserts nothing.
TEST_F(SlipsTest, HeaderDoublesAreReadWhole)
{
    const std::string job = "999\r\nx\r\n1003\r\n\r\n";
    auto post = [&](const std::string& pst, const std::string& saved, std::string& out) {
        write_file("part.nci", job);
        write_file("post.pst", pst);
        fs::remove(dir_ / "part.KmvXml");
        if (!saved.empty())
            write_file("part.KmvXml", saved);
        spit(dir_ / "part.nc", "an earlier NC program");
        const std::string cmd = std::string(KMV_CLI_PATH) + " post " + (dir_ / "part.nci").string() + " " +
                                (dir_ / "post.pst").string() + " " + (dir_ / "part.nc").string() + " --host /dev/null";
        out.clear();
        return run_command(cmd, dir_, out);
    };
    std::string out;
    for (const char* bad : {"12,5", "1.5mm", "7 8", "x"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(post(double_post(bad), "", out), 1) << out;
        EXPECT_NE(out.find("kmv: the run failed: " + (dir_ / "post.pst").string() +
                           " line 4: the Double Length has the default \"" + bad + "\""),
                  std::string::npos)
            << out;
        EXPECT_EQ(slurp(dir_ / "part.nci"), job);
        EXPECT_FALSE(fs::exists(dir_ / "part.nc"));
    }
    for (const char* bad : {"2,25", "2.25.1"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(post(double_post("12.5"), saved_length(bad), out), 1) << out;
        EXPECT_NE(out.find("kmv: the run failed: " + (dir_ / "part.KmvXml").string() +
                           " line 5: the saved value of Length is no number: \"" + bad + "\""),
                  std::string::npos)
            << out;
        EXPECT_EQ(slurp(dir_ / "part.nci"), job);
        EXPECT_FALSE(fs::exists(dir_ / "part.nc"));
    }
    // Written well, the value stands in record 7 before the first 999.
    const struct {
        std::string pst, saved;
        double value;
    } good[] = {{double_post(" 12.5 "), "", 12.5}, {double_post("12.5"), saved_length("-2.25"), -2.25},
                {double_post(""), "", 0}};
    for (const auto& c : good) {
        SCOPED_TRACE(c.pst + c.saved);
        ASSERT_EQ(post(c.pst, c.saved, out), 0) << out;
        const auto r = records_of(slurp(dir_ / "part.nci"));
        ASSERT_GE(r.size(), 2u);
        EXPECT_EQ(r[0].code, 7);
        const auto v = numbers_of(r[0].data);
        ASSERT_EQ(v.size(), 1u) << r[0].data;
        EXPECT_EQ(v[0], c.value);
    }
}
