// Values a run cannot take as they are written, through the real commands:
// program-header Integers (`kmv post`), NCI codes that `kmv convert-prm` cannot
// read, and the faults a run only warns about. For each case the exit status,
// what stdout and stderr say (apart: a warning must reach stderr), and every
// file under the case's folder before and after, read by the test itself.
#include "command_support.h"
#include "run_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Every entry under `root` but the run's own folder: a file's bytes, a link's
// target, a folder as "<folder>"; links are not followed.
std::map<std::string, std::string> snapshot(const fs::path& root)
{
    std::map<std::string, std::string> t;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(root).string();   // a link by its own name
        if (rel == "run") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink())
            t[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            t[rel] = "<folder>";
        else
            t[rel] = slurp(it->path());
    }
    return t;
}

struct Ran {
    int status = -1;
    std::string out, err;
};

// Runs `kmv ARGS` in `dir` with stdout and stderr kept apart (in dir/run,
// which is also the run's temporary folder), no terminal.
Ran kmv(const fs::path& dir, const std::string& args)
{
    fs::create_directories(dir / "run");
    const std::string cmd = "cd '" + dir.string() + "' && TMPDIR='" + (dir / "run").string() + "' " + KMV_CLI_PATH +
                            " " + args + " < /dev/null > run/out 2> run/err";
    const int status = std::system(cmd.c_str());
    Ran r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(dir / "run" / "out");
    r.err = slurp(dir / "run" / "err");
    return r;
}

class RefusedValuesTest : public EngineTest {
protected:
    // One case: files put in place, the command, what it must say and which
    // files may change. Every other file keeps its bytes; nothing appears but
    // the files listed in `created`.
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        std::string args;
        int status;
        std::vector<std::string> err;      // each in stderr
        std::vector<std::string> out;      // each in stdout
        std::string not_in_err;            // never in stderr (empty: no check)
        std::set<std::string> changed;     // files whose bytes may (and must) change
        std::set<std::string> created;     // files the run may leave
        std::function<void(const std::map<std::string, std::string>& after)> check;
    };

    void run_case(const Case& c)
    {
        SCOPED_TRACE(c.name);
        const fs::path d = dir_ / std::to_string(++count_);
        fs::create_directories(d / "outside");
        for (const auto& [name, bytes] : c.files) {
            fs::create_directories((d / name).parent_path());
            if (bytes.rfind("-> ", 0) == 0)
                fs::create_symlink(bytes.substr(3), d / name);
            else if (bytes == "<folder>")
                fs::create_directories(d / name);
            else
                spit(d / name, bytes);
        }
        const auto before = snapshot(d);
        const Ran r = kmv(d, c.args);
        const auto after = snapshot(d);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        for (const std::string& s : c.err)
            EXPECT_NE(r.err.find(s), std::string::npos) << s << "\nstderr: " << r.err;
        for (const std::string& s : c.out)
            EXPECT_NE(r.out.find(s), std::string::npos) << s << "\nstdout: " << r.out;
        if (!c.not_in_err.empty()) {
            EXPECT_EQ(r.err.find(c.not_in_err), std::string::npos) << r.err;
        }
        for (const auto& [name, bytes] : before) {
            const auto now = after.find(name);
            ASSERT_NE(now, after.end()) << "gone: " << name;
            if (c.changed.count(name)) {
                EXPECT_NE(now->second, bytes) << "unchanged: " << name;
            } else {
                EXPECT_EQ(now->second, bytes) << "changed: " << name;
            }
        }
        for (const auto& [name, bytes] : after)
            EXPECT_TRUE(before.count(name) || c.created.count(name)) << "appeared: " << name;
        if (c.check)
            c.check(after);
    }

    int count_ = 0;
};

// A post whose program header holds one Integer property bound to code 7, its
// default on a line of its own (line 4).
std::string integer_post(const std::string& default_text, const std::string& nci = " nci=\"7\"")
{
    return "# a post\n"
           "#<Quelo_Kmv><ProgramHeader><Group name=\"Job\"><Properties>\n"
           "#<Property name=\"Count\"><Value type=\"Integer\"" + nci + "\n"
           "#   default=\"" + default_text + "\"/></Property>\n"
           "#</Properties></Group></ProgramHeader>\n"
           "#</Quelo_Kmv>\n";
}

const std::string job_nci = "999\r\nx\r\n1003\r\n\r\n";
const std::string post_job = "post job/part.nci job/post.pst job/part.nc --host /dev/null";

// The values file as the run writes it, with `value` for Count.
std::string saved_count(const std::string& value)
{
    return "<?xml version=\"1.0\"?>\n<Quelo_Kmv>\n\t<ProgramHeader>\n\t\t<Group name=\"Job\">\n"
           "\t\t\t<Property name=\"Count\" value=\"" + value + "\" />\n"
           "\t\t</Group>\n\t</ProgramHeader>\n</Quelo_Kmv>\n";
}

// The record 7 the header put before the first 999.
std::function<void(const std::map<std::string, std::string>&)> inserted(const std::string& value)
{
    return [value](const std::map<std::string, std::string>& after) {
        const auto r = records_of(after.at("job/part.nci"));
        ASSERT_EQ(r.size(), 3u);
        EXPECT_EQ(r[0].code, 7);
        EXPECT_EQ(r[0].data, value);
        EXPECT_EQ(r[1].code, 999);
    };
}

} // namespace

// An Integer whose text is no whole number in the range of an int fails the
// run, naming the post line (or the values file's line); nothing is saved or
// inserted. Whole numbers at the range's edges, 0x hexadecimal and blanks
// around a number are taken as they are.
TEST_F(RefusedValuesTest, HeaderIntegers)
{
    // The run's lock on KMV_OUT.NCI may leave it (empty); nothing else appears.
    const std::set<std::string> refused_leaves = {"job/KMV_OUT.NCI"};
    const std::set<std::string> posted = {"job/part.nc", "job/KMV_OUT.NCI", "job/part.KmvXml"};
    std::vector<Case> cases;
    for (const char* bad : {"99999999999", "1e3", "12abc", "-0x10", "2147483648", "-2147483649", "+0x10", "0x",
                            "0x80000000", "7 8"}) {
        cases.push_back({bad,
                         {{"job/part.nci", job_nci}, {"job/post.pst", integer_post(bad)}},
                         post_job,
                         1,
                         {"kmv: the run failed: job/post.pst line 4: the Integer Count has the default \"" +
                          std::string(bad) + "\""},
                         {"NC file:     job/part.nc (not written)"},
                         "",
                         {},
                         refused_leaves,
                         nullptr});
    }
    cases.push_back({"unbound: a bad default is refused all the same",
                     {{"job/part.nci", job_nci}, {"job/post.pst", integer_post("1e3", "")}},
                     post_job, 1, {"job/post.pst line 4: the Integer Count has the default \"1e3\""}, {}, "", {},
                     refused_leaves, nullptr});
    cases.push_back({"saved 1e3 in the values file",
                     {{"job/part.nci", job_nci}, {"job/post.pst", integer_post("3")},
                      {"job/part.KmvXml", saved_count("1e3")}},
                     post_job, 1,
                     {"kmv: the run failed: job/part.KmvXml line 5: the saved value of Count is no whole number in "
                      "the range of an int: \"1e3\""},
                     {}, "", {}, refused_leaves, nullptr});
    cases.push_back({"saved 99999999999 in the values file",
                     {{"job/part.nci", job_nci}, {"job/post.pst", integer_post("3")},
                      {"job/part.KmvXml", saved_count("99999999999")}},
                     post_job, 1, {"job/part.KmvXml line 5: the saved value of Count"}, {}, "", {}, refused_leaves,
                     nullptr});
    // A very long bad default is quoted cut, not whole.
    cases.push_back({"a long default is quoted cut",
                     {{"job/part.nci", job_nci}, {"job/post.pst", integer_post(std::string(5000, '9'))}},
                     post_job, 1,
                     {"job/post.pst line 4: the Integer Count has the default \"9999",
                      "...\" (cut: the line has 5000 characters)"},
                     {}, std::string(201, '9'), {}, refused_leaves, nullptr});
    // Taken: each goes into the NCI file as its value.
    const struct {
        const char* text;
        const char* value;
    } good[] = {{"0x10", "16"}, {"-2147483648", "-2147483648"}, {"2147483647", "2147483647"}, {" 7 ", "7"},
                {"+5", "5"}, {"0x7FFFFFFF", "2147483647"}, {"", "0"}};
    for (const auto& g : good)
        cases.push_back({g.text, {{"job/part.nci", job_nci}, {"job/post.pst", integer_post(g.text)}}, post_job, 0,
                         {}, {}, "the run failed", {"job/part.nci"}, posted, inserted(g.value)});
    cases.push_back({"saved -12 in the values file",
                     {{"job/part.nci", job_nci}, {"job/post.pst", integer_post("3")},
                      {"job/part.KmvXml", saved_count("-12")}},
                     post_job, 0, {}, {}, "the run failed", {"job/part.nci", "job/part.KmvXml"}, posted,
                     inserted("-12")});
    // An Item of a Combo is no property: its type and default are never read.
    cases.push_back({"a Combo item typed Integer",
                     {{"job/part.nci", job_nci},
                      {"job/post.pst", "#<Quelo_Kmv><ProgramHeader><Group name=\"Job\"><Properties>\n"
                                       "#<Property name=\"M\"><Value type=\"Combo\" nci=\"7\" default=\"a\">\n"
                                       "#<Item name=\"a\" type=\"Integer\" default=\"1e3\"/></Value></Property>\n"
                                       "#</Properties></Group></ProgramHeader>\n#</Quelo_Kmv>\n"}},
                     post_job, 0, {}, {}, "the run failed", {"job/part.nci"}, posted, inserted("a")});
    for (const Case& c : cases)
        run_case(c);
}

namespace {

std::string replace_all_21000(std::string s)
{
    for (size_t at = s.find("21000"); at != std::string::npos; at = s.find("21000", at))
        s.replace(at, 5, "31000");
    return s;
}

std::string prm_post(const std::vector<std::string>& section, const std::string& header = "OUTPUT")
{
    std::string s = "# a post\r\n#KMV_SECTION_START\r\n#" + header + "\r\n";
    for (const std::string& l : section)
        s += "#" + l + "\r\n";
    return s + "#KMV_SECTION_END\r\nif prmcode$ = 21000, x\r\nif prmcode$ = 1, y\r\n";
}

} // namespace

// A code of the parameter section that cannot be read as a whole number leaves
// the whole post untouched: no code of it is renumbered, and the post fails
// (exit 1) naming its line; other posts of the same command are converted.
TEST_F(RefusedValuesTest, ConvertPrmCodes)
{
    std::vector<Case> cases;
    const struct {
        const char* line;
        const char* says;
    } unread[] = {
        {"ANGLES 1e400", "line 4: the NCI code 1e400 of ANGLES is no whole number"},
        {"ANGLES 1e3", "line 4: the NCI code 1e3 of ANGLES is no whole number"},
        {"ANGLES 12abc", "line 4: the NCI code 12abc of ANGLES is no whole number"},
        {"ANGLES 21000.5", "line 4: the NCI code 21000.5 of ANGLES is no whole number"},
        {"MINMAXCOORDS 2e3", "line 4: the NCI code 2e3 of MINMAXCOORDS is no whole number"},
        {"MOVEDIST 1e400", "line 4: the NCI code 1e400 of MOVEDIST is no whole number"},
        {"ANGLES 99999999999999", "line 4: the NCI code 99999999999999 is outside the range of codes"},
    };
    for (const auto& u : unread)
        cases.push_back({u.line,
                         {{"a.pst", prm_post({u.line, "NEXTTOOLVECTOR 21000"})}},
                         "convert-prm a.pst",
                         1,
                         {std::string("a.pst: not converted, ") + u.says},
                         {},
                         "",
                         {},
                         {},
                         nullptr});
    cases.push_back({"LATHEOUTPUT: OUTANGLE 1e400",
                     {{"a.pst", prm_post({"OUTANGLE 1e400", "NEXTTOOL 21000"}, "LATHEOUTPUT")}},
                     "convert-prm a.pst", 1, {"a.pst: not converted, line 4: the NCI code of OUTANGLE cannot be "
                                              "read"}, {},
                     "", {}, {}, nullptr});
    cases.push_back({"the bad post is left, the good one beside it converted",
                     {{"a.pst", prm_post({"ANGLES 1e400", "NEXTTOOLVECTOR 21000"})},
                      {"b.pst", prm_post({"NEXTTOOLVECTOR 21000"})}},
                     "convert-prm a.pst b.pst", 1, {"a.pst: not converted, line 4"},
                     {"b.pst: NEXTTOOLVECTOR 21000 -> 31000; 2 lines rewritten"}, "b.pst",
                     {"b.pst"}, {},
                     [](const std::map<std::string, std::string>& after) {
                         EXPECT_EQ(after.at("b.pst"), replace_all_21000(prm_post({"NEXTTOOLVECTOR 21000"})));
                     }});
    // Not codes: a number too large on another line, a word after MOVEDIST.
    for (const char* other : {"TVLENGTH 1e400", "MOVEDIST W"})
        cases.push_back({other,
                         {{"a.pst", prm_post({other, "NEXTTOOLVECTOR 21000"})}},
                         "convert-prm a.pst", 0, {}, {"a.pst: NEXTTOOLVECTOR 21000 -> 31000; 2 lines rewritten"}, "",
                         {"a.pst"}, {},
                         [other](const std::map<std::string, std::string>& after) {
                             EXPECT_EQ(after.at("a.pst"), replace_all_21000(prm_post({other, "NEXTTOOLVECTOR 21000"})));
                         }});
    for (const Case& c : cases)
        run_case(c);
}

namespace {

// A drill operation with one hole of `cycle` (its data line is NCI line 18) on
// a table-table machine; `as_motion`: DRILLRAPIDFEED ALL writes it as moves.
std::map<std::string, std::string> drill_job(int cycle, bool as_motion)
{
    const std::string nci =
        "1050\n21 0 2024 1 2 3 4 5 d.nci\n1011\n0 0 0 0 0 0 0 0 0 0\n1012\n0 0 0 0 0 0 0 0 0 0\n"
        "1013\n0 10 0 0 9 0 0 0 1 PLANE\n1014\n1 0 0 0 1 0 0 0 1\n1016\n7 1 81 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
        "1001\n1 1 1 1 0 0 0 0 0 0 0 0 50 0 0 0 0 0\n0\n0 10 0 50 -2 0\n81\n" +
        std::to_string(cycle) + " 10 0 -10 0 100 3 0 0 0 5 0 2 0 10 0 0 0 0 0\n80\n\n999\n1 0 7\n1003\n0 0\n";
    const std::string kmv = "TILTING TABLE\nAXIS 1 0 0 0\nPOINT 0 0 0\nLIMIT -30 110 0.001 0 0 0\n"
                            "ROTATE TABLE\nAXIS 0 0 1 0\nPOINT 0 0 0\nLIMIT -99999 99999 0.001 0 0 0\n" +
                            std::string(as_motion ? "DRILLRAPIDFEED 5000 ALL\n" : "") + "OUTPUT\nANGLES 30001\n";
    return {{"job/d.nci", nci}, {"job/d.pst", "# post\n"}, {"job/d.kmv", kmv}};
}

const std::string post_drill = "post job/d.nci job/d.pst job/d.nc --host /dev/null";

// A post with a good header (Count, code 7) and a job whose values file is `values`.
std::map<std::string, std::string> header_job(const std::string& values)
{
    return {{"job/part.nci", job_nci}, {"job/post.pst", integer_post("3")}, {"job/part.KmvXml", values}};
}

// The feed moves of a converted file, by their code lines.
int feed_moves(const std::string& text)
{
    int n = 0;
    for (const Record& r : records_of(text))
        n += r.code == 1;
    return n;
}

} // namespace

// What a run goes on without is said on stderr as a warning, naming the file and
// line, not only logged; a host data file with a holder size that is negative
// or not finite is refused naming its line.
TEST_F(RefusedValuesTest, RunWarnings)
{
    const std::set<std::string> posted = {"job/part.nc", "job/KMV_OUT.NCI"};
    const std::set<std::string> drilled = {"job/d.nc", "job/KMV_OUT.NCI"};
    std::vector<Case> cases;
    cases.push_back({"a program-header definition that does not parse",
                     {{"job/part.nci", job_nci},
                      {"job/post.pst", "# a post\n#<Quelo_Kmv><ProgramHeader><Group name=\"Job\">\n"
                                       "#<Properties></Group></ProgramHeader>\n#</Quelo_Kmv>\n"}},
                     post_job, 0,
                     {"[KMV Warning] job/post.pst line 3: the program-header definition does not parse: ",
                      "The run goes on without the program header."},
                     {"NC file:     job/part.nc\n"}, "", {}, posted,
                     [](const std::map<std::string, std::string>& after) { EXPECT_EQ(after.at("job/part.nc"), job_nci); }});
    cases.push_back({"NAME.KmvXml is a folder",
                     header_job("<folder>"), post_job, 0,
                     {"[KMV Warning] ", "job/part.KmvXml",
                      "The program-header values were neither saved in job/part.KmvXml nor inserted into job/part.nci."},
                     {}, "", {}, posted, nullptr});
    cases.push_back({"NAME.KmvXml is a link to nothing: not written through",
                     header_job("-> ../outside/missing.xml"), post_job, 0,
                     {"[KMV Warning] ", "The program-header values were neither saved in job/part.KmvXml"}, {}, "",
                     {}, posted, nullptr});
    cases.push_back({"drill cycle 17 written as motion", drill_job(17, true), post_drill, 0,
                     {"[KMV Warning] job/d.nci line 18: drill cycle 17 is no cycle KMV knows; it was written as plain "
                      "feed moves down and back (1 hole of unknown cycles in all)."},
                     {}, "", {}, drilled,
                     [](const std::map<std::string, std::string>& after) {
                         EXPECT_GE(feed_moves(after.at("job/d.nc")), 1);
                     }});
    // Cycle 3 is a tap the motion knows; a canned cycle 17 goes to the post as it is.
    cases.push_back({"drill cycle 3 written as motion", drill_job(3, true), post_drill, 0, {}, {}, "KMV Warning", {},
                     drilled, nullptr});
    cases.push_back({"drill cycle 17 canned", drill_job(17, false), post_drill, 0, {}, {}, "KMV Warning", {}, drilled,
                     [](const std::map<std::string, std::string>& after) {
                         bool canned = false;
                         for (const Record& r : records_of(after.at("job/d.nc")))
                             canned = canned || (r.code == 81 && r.data.rfind("17 ", 0) == 0);
                         EXPECT_TRUE(canned);
                     }});
    const struct {
        const char* holder;
        bool refused;
    } holders[] = {{"10,12,-5", true},   {"10,12,nan", true}, {"10,12,inf", true}, {"10,12,1e400", true},
                   {"-10,12,5", true},   {"10,-12,5", true},  {"10,12,0", false},  {"10,12,5 8,8,2", false},
                   {"10,12,5 8,8,-2", true}};
    for (const auto& h : holders) {
        const std::string host = "units = mm\n# the tools\ntool = 1 holder " + std::string(h.holder) + "\n";
        cases.push_back({h.holder,
                         {{"job/part.nci", job_nci}, {"job/post.pst", "# a post\n"}, {"job/part.host", host}},
                         "post job/part.nci job/post.pst job/part.nc --host job/part.host",
                         h.refused ? 2 : 0,
                         h.refused ? std::vector<std::string>{"kmv: job/part.host:3: bad setting: tool = 1 holder "}
                                   : std::vector<std::string>{},
                         {},
                         h.refused ? "" : "bad setting",
                         {},
                         h.refused ? std::set<std::string>{} : posted,
                         nullptr});
    }
    for (const Case& c : cases)
        run_case(c);
}
