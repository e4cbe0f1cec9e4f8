// What a user reads when a command goes wrong: the post program's end (its
// exit status, the signal that ended it, or why it could not be started), the
// label of KMV_OUT.NCI and the NC file, and the command lines the commands
// refuse. Each case runs the real program and checks its exit status and the
// facts its output must hold; the files are read back with std::filesystem.
#include "command_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Outcome = CommandOutcome;

class CommandMessagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir_ = fs::temp_directory_path() / ("kmv_messages_" + name + "_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "job");
        fs::create_directories(dir_ / "bin");
        const fs::path ex = KMV_EXAMPLES;
        spit(job("job.nci"), slurp(ex / "table_table.nci"));
        fs::copy_file(ex / "table_table.pst", job("m.pst"));
        spit(job("m.kmv"), slurp(ex / "table_table.kmv"));
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path job(const std::string& name) const { return dir_ / "job" / name; }

    // A shell script as a post program (executable unless told otherwise).
    std::string script(const std::string& name, const std::string& body, bool executable = true)
    {
        const fs::path p = dir_ / "bin" / name;
        spit(p, "#!/bin/sh\n" + body + "\n");
        fs::permissions(p, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
        return p.string();
    }

    // Runs `args` of a program, with stdout and stderr apart.
    Outcome run(const std::string& program, const std::string& args, const std::string& env = "")
    {
        return run_apart(env + program + " " + args, dir_);
    }
    // `kmv post` on job/NCI with job/m.pst to job/out.nc.
    Outcome post(const std::string& nci, const std::string& options = "", const std::string& env = "")
    {
        return run(KMV_CLI_PATH,
                   "post '" + job(nci).string() + "' '" + job("m.pst").string() + "' '" + job("out.nc").string() +
                       "' " + options,
                   env);
    }

    fs::path dir_;
};

bool holds(const std::string& text, const std::string& fact) { return text.find(fact) != std::string::npos; }

// The post program's end, said as it happened; the KMV_OUT.NCI of a complete
// conversion is a good run's whatever the post did.
TEST_F(CommandMessagesTest, PostProgramEndIsSaid)
{
    // A good run's NC file: the copy of a complete KMV_OUT.NCI.
    ASSERT_EQ(post("job.nci").status, 0);
    const std::string good = slurp(job("out.nc"));
    ASSERT_TRUE(holds(good, "1003\r\n"));
    fs::remove(job("out.nc"));

    const std::string here = (dir_ / "bin").string();
    struct Case {
        const char* what;
        std::string command;   // --post-command, as the shell passes it
        int status;
        std::vector<std::string> err;   // facts stderr holds
        std::vector<std::string> out;   // facts stdout holds
        std::string nc;                 // the NC file afterwards; "-" none
    };
    const std::vector<Case> cases = {
        {"writes the NC file and exits 7", script("seven.sh", "cp \"$1\" \"$3\"\nexit 7"), 1,
         {"seven.sh exited with status 7", "its NC file " + job("out.nc").string() + " was removed"},
         {"KMV_OUT.NCI: " + job("KMV_OUT.NCI").string() + " (complete: the post failed)",
          "out.nc (written by the post, removed: the run failed)"},
         "-"},
        {"ended by a signal", script("killed.sh", "cp \"$1\" \"$3\"\nkill -9 $$"), 1,
         {"killed.sh was ended by signal 9"}, {"(complete: the post failed)"}, "-"},
        // A program that cannot be started is refused before the run writes anything.
        {"not executable", script("plain.sh", "exit 0", false), 2,
         {"the post program " + here + "/plain.sh cannot be started: it is not executable"}, {}, "-"},
        {"no such file", here + "/none.sh", 2, {"none.sh cannot be started: it does not exist"}, {}, "-"},
        {"no such program on the PATH", "kmv-no-such-post", 2,
         {"kmv-no-such-post cannot be started: no program of that name on the PATH"}, {}, "-"},
        {"a folder", here, 2, {"the post program " + here + " cannot be started: it is a folder"}, {}, "-"},
        // Words: the program, its own arguments, then NCI POST NC.
        {"a program with an argument", script("arg.sh", "printf %s \"$1\" > \"$4\"") + " EXTRA", 0, {}, {},
         "EXTRA"},
        {"a quoted path with a blank", "\"" + script("my post.sh", "printf %s \"$1\" > \"$4\"") + "\" A", 0, {},
         {}, "A"},
        {"an existing file with a blank, unquoted", script("my copy.sh", "cp \"$1\" \"$3\""), 0, {}, {}, good},
        {"an unclosed quote", "\"" + here + "/x.sh", 2, {"bad value for --post-command"}, {}, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(job("out.nc"));
        const Outcome o = post("job.nci", "--post-command '" + c.command + "'");
        EXPECT_EQ(o.status, c.status) << o.out << o.err;
        for (const std::string& f : c.err)
            EXPECT_TRUE(holds(o.err, f)) << f << "\n" << o.err;
        for (const std::string& f : c.out)
            EXPECT_TRUE(holds(o.out, f)) << f << "\n" << o.out;
        EXPECT_FALSE(holds(o.err, "did not write the NC file")) << o.err;
        if (c.nc == "-") {
            EXPECT_FALSE(fs::exists(job("out.nc")));
        } else {
            EXPECT_EQ(slurp(job("out.nc")), c.nc);
        }
        if (c.status != 2) {
            EXPECT_EQ(slurp(job("KMV_OUT.NCI")), good);
        }
    }
}

// KMV_OUT.NCI is labelled by what is true of it after the run.
TEST_F(CommandMessagesTest, KmvOutLabelSaysWhatIsTrue)
{
    const std::string nci = slurp(job("job.nci"));
    const size_t bad_at = nci.find("0 40 0 5 500 0");
    ASSERT_NE(bad_at, std::string::npos);
    std::string broken = nci;
    broken.replace(bad_at, 14, "0 40 x 5 500 0");
    const std::string out_path = job("KMV_OUT.NCI").string();
    struct Case {
        const char* what;
        std::string nci;
        const char* earlier;   // KMV_OUT.NCI before the run; nullptr: none
        std::string options;
        int status;
        std::string label;     // what follows the path on the KMV_OUT.NCI line
        bool left;             // KMV_OUT.NCI exists afterwards
        std::string kmv = {};  // the machine definition; "" the example's
    };
    // The example's tilts reach beyond this travel: the run stops at the first.
    std::string narrow = slurp(job("m.kmv"));
    narrow.replace(narrow.find("LIMIT -30 110"), 13, "LIMIT -5 5");
    const std::vector<Case> cases = {
        {"converted and posted", nci, nullptr, "", 0, "\n", true},
        {"the conversion fails half way", broken, nullptr, "", 1, " (incomplete: the run failed)\n", true},
        {"an empty NCI file in a fresh folder", "", nullptr, "", 1, " (not written)\n", false},
        {"an empty NCI file beside an earlier run's", "", "earlier", "", 1,
         " (left by an earlier run: not written by this one)\n", true},
        {"the post program removes it", nci, nullptr, "--post-command '" + script("rm.sh", "rm \"$1\"; : > \"$3\"") + "'",
         0, " (removed after this run wrote it)\n", false},
        {"refused at a limit", nci, nullptr, "", 1, " (incomplete: the run failed)\n", true, narrow},
    };
    const std::string example = slurp(job("m.kmv"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        spit(job("m.kmv"), c.kmv.empty() ? example : c.kmv);
        fs::remove(job("KMV_OUT.NCI"));
        if (c.earlier)
            spit(job("KMV_OUT.NCI"), c.earlier);
        spit(job("in.nci"), c.nci);
        const Outcome o = post("in.nci", c.options);
        EXPECT_EQ(o.status, c.status) << o.out << o.err;
        EXPECT_TRUE(holds(o.out, "KMV_OUT.NCI: " + out_path + c.label)) << o.out;
        EXPECT_EQ(fs::exists(job("KMV_OUT.NCI")), c.left);
        if (c.earlier) {
            EXPECT_EQ(slurp(job("KMV_OUT.NCI")), c.earlier);
        }
    }
}

// Command lines the commands refuse, and the help they give anywhere.
TEST_F(CommandMessagesTest, CommandLinesRefusedOrHelped)
{
    spit(dir_ / "part.host", "plane = 1 1,0,0 0,1,0 0,0,1 0,0,0 view=1 Top\n"
                             "plane = 2 1,0,0 0,0,1 0,-1,0 0,0,5 view=2 offset=1 Front\n"
                             "operation = 20 1 tplane=2 cplane=2\n"
                             "operation = 21 3 tplane=1 cplane=1\n"
                             "nci = 20 1001 point=10,20,30\nnci = 20 1028 int=1\nnci = 20 1013\n");
    const std::string check = "aggregate-check '" + (dir_ / "part.host").string() + "' ";
    struct Case {
        const char* args;
        int status;
        std::string out;   // a fact stdout holds ("" none)
        std::string err;   // a fact stderr holds ("" none)
    };
    // A name over 255 characters is refused whole, never cut; --help says so.
    static const std::string long_name = "post a " + std::string(256, 'p') + " c";
    const std::vector<Case> cases = {
        {long_name.c_str(), 2, "", "kmv: file name longer than 255 characters: " + std::string(198, 'p')},
        {"post --help", 0, "NC\nover 255 characters (refused whole, never cut)", ""},
        {"version", 0, "2100\n", ""},
        {"version 2150", 0, "2150\n", ""},
        {"version abc", 2, "", "version needs a whole number: abc"},
        {"version 1 2", 2, "", "version takes at most one number: 1 2"},
        {"version 99999999999", 2, "", "version needs a whole number"},
        {"post a b c --bogus", 2, "", "unknown option: --bogus"},
        {"post a b c --bogus x", 2, "", "unknown option: --bogus"},
        {"post a b c --units", 2, "", "option needs a value: --units"},
        {"version ''", 2, "", "version needs a whole number: \n"},
        {"post a b c --help", 0, "usage: kmv post", ""},
        {"post --work --help", 0, "usage: kmv post", ""},
        {"post --help", 0, "usage: kmv post", ""},
        {"post -h", 0, "usage: kmv post", ""},
        {"frobnicate", 2, "", "kmv: unknown command: frobnicate\nusage: kmv post"},
        {"", 2, "", "usage: kmv post"},
        {"convert-prm --bogus", 2, "", "unknown option: --bogus"},
        {"convert-prm a.pst --bogus", 2, "", "unknown option: --bogus"},
        {"convert-prm", 2, "", "convert-prm needs at least one post file"},
        {"convert-prm a.pst --help", 0, "usage: kmv convert-prm POST...", ""},
        {"aggregate-check --help", 0, "usage: kmv aggregate-check HOST", ""},
        {"version --help", 0, "usage: kmv version [N]", ""},
        {"aggregate-check x --ok --cancel", 2, "", "--ok closes the check"},
        {"aggregate-check x --bogus", 2, "", "unknown option: --bogus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string args = c.args;
        if (args.rfind("aggregate-check x ", 0) == 0)
            args = check + args.substr(18);
        const Outcome o = run(KMV_CLI_PATH, args);
        EXPECT_EQ(o.status, c.status) << o.out << o.err;
        EXPECT_TRUE(holds(o.out, c.out)) << o.out;
        EXPECT_TRUE(holds(o.err, c.err)) << o.err;
        if (c.status == 2) {
            EXPECT_EQ(o.out, "");
        }
    }

    // Each command's help is its own: its line, its exit statuses, none of the
    // others'; a command kmv does not know is named before the short usage.
    struct Help {
        const char* args;
        const char* own;     // what its help says
        const char* other;   // what belongs to another command
    };
    for (const Help& h : {Help{"post --help", "exit status of post:", "convert-prm prints"},
                          Help{"convert-prm --help", "convert-prm prints one line per post", "options of post"},
                          Help{"aggregate-check --help", "aggregate-check prints", "options of post"},
                          Help{"version --help", "Exit status: 0, or 2", "options of post"},
                          Help{"--help", "aggregate-check prints", "unknown command"}}) {
        SCOPED_TRACE(h.args);
        const Outcome o = run(KMV_CLI_PATH, h.args);
        EXPECT_EQ(o.status, 0);
        EXPECT_TRUE(holds(o.out, h.own)) << o.out;
        EXPECT_FALSE(holds(o.out, h.other)) << o.out;
    }
    const Outcome unknown = run(KMV_CLI_PATH, "frobnicate");
    EXPECT_EQ(unknown.err.rfind("kmv: unknown command: frobnicate\n", 0), 0u) << unknown.err;
    EXPECT_FALSE(holds(unknown.err, "options of post")) << unknown.err;

    // A selection that is not there cancels the check before anything changes;
    // no internal name reaches the user.
    for (const char* actions : {"--select x --slide 3 --ok", "--select 'Op 2' --slide 3 --ok"}) {
        SCOPED_TRACE(actions);
        const Outcome o = run(KMV_CLI_PATH, check + actions);
        EXPECT_EQ(o.status, 1) << o.out << o.err;
        EXPECT_FALSE(holds(o.out, "added")) << o.out;
        EXPECT_FALSE(holds(o.out, "operation 20")) << o.out;
        EXPECT_TRUE(holds(o.err, "nothing was changed")) << o.err;
        EXPECT_FALSE(holds(o.err, "Dialog")) << o.err;
    }
    const Outcome missing = run(KMV_CLI_PATH, check + "--select x --ok");
    EXPECT_TRUE(holds(missing.err, "--select x: the operation list of the aggregate check has no such entry"))
        << missing.err;
    EXPECT_TRUE(holds(missing.err, "\"Op 1 - Contour\"")) << missing.err;
    // The same check with a selection that is there changes the plane.
    const Outcome good = run(KMV_CLI_PATH, check + "--select 'Op 1' --slide 3 --ok");
    EXPECT_EQ(good.status, 0) << good.out << good.err;
    EXPECT_TRUE(holds(good.out, "operation 20: tool plane 2 -> 3")) << good.out;
}

// An NCI file without its program end is said to be so, with exit 3, whether
// it is converted by a machine definition or posted unchanged without one; the
// NC file holds what the file held.
TEST_F(CommandMessagesTest, MissingProgramEndIsSaidWithOrWithoutADefinition)
{
    const std::string whole = slurp(job("job.nci"));
    const size_t end = whole.rfind("1003\n");
    ASSERT_NE(end, std::string::npos);
    const std::string cut = whole.substr(0, end);
    const std::string kmv = slurp(job("m.kmv"));
    struct Case {
        const char* what;
        bool definition;
        std::string nci;
        int status;
    };
    const std::vector<Case> cases = {
        {"whole, with a definition", true, whole, 0},
        {"cut, with a definition", true, cut, 3},
        {"whole, without a definition", false, whole, 0},
        {"cut, without a definition", false, cut, 3},
        {"its last code line alone, without a definition", false, cut + "1003\n", 3},
    };
    const std::string said = "kmv: the NCI file ends without its program end (1003): it may be incomplete";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(job("m.kmv"));
        if (c.definition)
            spit(job("m.kmv"), kmv);
        spit(job("in.nci"), c.nci);
        fs::remove(job("out.nc"));
        const Outcome o = post("in.nci");
        EXPECT_EQ(o.status, c.status) << o.out << o.err;
        EXPECT_EQ(holds(o.err, said), c.status == 3) << o.err;
        EXPECT_EQ(holds(o.err, "(record 1003): it may be incomplete"), c.status == 3) << o.err;
        // No definition is said once on stderr, with every name looked for.
        const std::string none = "kmv: no machine definition found: none in the post " + job("m.pst").string() +
                                 ", nor in " + job("m.kmv").string() + ", " + job("m.kmv_inch").string() + " nor " +
                                 job("m_INCH.kmv").string() + "; the NCI file was posted unchanged\n";
        EXPECT_EQ(holds(o.err, none), !c.definition) << o.err;
        EXPECT_EQ(o.err.find("no machine definition found"), o.err.rfind("no machine definition found"));
        // Without a definition the NC file is the NCI file itself, cut as it was.
        if (!c.definition) {
            EXPECT_EQ(slurp(job("out.nc")), c.nci);
        } else {
            EXPECT_TRUE(holds(slurp(job("out.nc")), "999\r\n"));
        }
    }
}

// The POSTEXE program runs on the NC file after the post: one that is missing,
// cannot be started or fails is named with how it ended, the NC file kept, and
// the run has its own exit status.
TEST_F(CommandMessagesTest, PostExeEndIsSaid)
{
    const std::string kmv = slurp(job("m.kmv"));
    const std::string exe = job("nccheck.exe").string();
    struct Case {
        const char* what;
        const char* body;    // the program's script; nullptr: no program
        bool executable;
        int status;
        std::string says;    // on stderr
        bool here = false;   // run in the post's folder, the post named without it
        bool folder = false; // a folder stands at the program's name
    };
    const std::vector<Case> cases = {
        {"a program that passes", "cp \"$1\" \"$1.seen\"", true, 0, ""},
        // The program beside the post, never one of that name on the PATH.
        {"a program that passes, the post named without its folder", "cp \"$1\" \"$1.seen\"", true, 0, "", true},
        {"a missing program", nullptr, true, 4,
         "kmv: posted, but the POSTEXE program " + exe + " does not exist; the NC file is kept\n"},
        {"a program that fails", "cp \"$1\" \"$1.seen\"; exit 7", true, 4,
         "kmv: posted, but the POSTEXE program " + exe + " exited with status 7; the NC file is kept\n"},
        {"a program that cannot be started", "exit 0", false, 4,
         "kmv: posted, but the POSTEXE program " + exe + " could not be started: it is not executable"},
        {"a folder at the program's name", nullptr, true, 4,
         "kmv: posted, but the POSTEXE program " + exe + " could not be started: it is a folder; the NC file is kept\n",
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        spit(job("m.kmv"), kmv + "POSTEXE nccheck\n");
        for (const char* f : {"nccheck.exe", "out.nc", "out.nc.seen"})
            fs::remove_all(job(f));
        if (c.folder)
            fs::create_directories(job("nccheck.exe"));
        if (c.body) {
            spit(job("nccheck.exe"), std::string("#!/bin/sh\n") + c.body + "\n");
            fs::permissions(job("nccheck.exe"),
                            c.executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
        }
        const Outcome o = c.here ? run_apart("cd '" + job("").string() + "' && " + KMV_CLI_PATH +
                                                 " post job.nci m.pst out.nc",
                                             dir_)
                                 : post("job.nci");
        EXPECT_EQ(o.status, c.status) << o.out << o.err;
        if (!c.says.empty()) {
            EXPECT_TRUE(holds(o.err, c.says)) << c.says << "\n" << o.err;
        }
        EXPECT_EQ(holds(o.err, "POSTEXE"), c.status == 4) << o.err;
        // The NC file the post wrote stays, and it is what the program saw.
        const std::string nc = slurp(job("out.nc"));
        EXPECT_TRUE(holds(nc, "999\r\n"));
        if (c.body && c.executable) {
            EXPECT_EQ(slurp(job("out.nc.seen")), nc);
        }
    }
}

// A POSTEXE line of blanks alone names no program: the post's folder + ".exe"
// is neither started nor held, and the line is warned about. Named as the NC
// file, `.exe` is the NC file like any other name.
TEST_F(CommandMessagesTest, PostExeOfBlanksAloneStartsNothing)
{
    spit(job("m.kmv"), slurp(job("m.kmv")) + "POSTEXE  \n");
    for (const char* nc : {"out.nc", ".exe"}) {
        SCOPED_TRACE(nc);
        for (const char* f : {"out.nc", "started"})
            fs::remove(job(f));
        spit(job(".exe"), "#!/bin/sh\necho started > \"$(dirname \"$0\")/started\"\n");
        fs::permissions(job(".exe"), fs::perms::owner_all);
        const Outcome o = run_apart("cd '" + job("").string() + "' && " + KMV_CLI_PATH + " post job.nci m.pst " + nc +
                                        " --work .",
                                    dir_);
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        EXPECT_TRUE(holds(o.err, "line ")) << o.err;
        EXPECT_TRUE(holds(o.err, "POSTEXE names no program, so none is started: POSTEXE  ")) << o.err;
        EXPECT_FALSE(fs::exists(job("started")));
        EXPECT_TRUE(holds(slurp(job(nc)), "999\r\n"));
    }
}

// Whatever reaches the terminal has its controls escaped: C0 controls (ESC,
// BEL, CR), DEL and C1 controls (U+0080..U+009F, a CSI among them), whether they
// come from the command line (an option, an NCI, post command or --host name)
// or from a file's contents; a name longer than 200 characters is cut.
TEST_F(CommandMessagesTest, EchoedNamesAndContentsHaveTheirControlsEscaped)
{
    const std::string esc = "\x1b]0;X\x07";        // retitles the window and rings
    const std::string csi = "\xc2\x9b" "31m";         // U+009B: the 8-bit CSI
    std::string bad_nci = slurp(job("job.nci"));
    const size_t at = bad_nci.find("0 40 0 5 500 0");
    ASSERT_NE(at, std::string::npos);
    bad_nci.replace(at, 14, "0 40 x\x1b[2J\x9b" "2J 5 500 0");   // raw bytes of the file
    spit(job("bad.nci"), bad_nci);
    const std::string long_option = "--" + std::string(300, 'x');
    struct Case {
        const char* what;
        std::string args;
        std::vector<std::string> err;   // facts stdout and stderr hold
    };
    const std::string nci = "'" + job("job.nci").string() + "' '" + job("m.pst").string() + "' '" +
                            job("out.nc").string() + "'";
    const std::vector<Case> cases = {
        {"an unknown option", "post " + nci + " '--x" + esc + csi + "'",
         {"unknown option: --x\\x1B]0;X\\x07\\x9B31m\n"}},
        {"a long unknown option", "post " + nci + " " + long_option,
         {"unknown option: --" + std::string(198, 'x') + "... (cut: the line has 302 characters)\n"}},
        {"a file name too many", "post " + nci + " 'a" + esc + "'", {"too many file names: a\\x1B]0;X\\x07\n"}},
        {"a post command", "post " + nci + " --post-command './p" + esc + csi + "'", {"p\\x1B]0;X\\x07\\x9B31m"}},
        {"an NCI name", "post '" + job("n" + esc + csi + ".nci").string() + "' '" + job("m.pst").string() + "' '" +
                            job("out.nc").string() + "'",
         {"n\\x1B]0;X\\x07\\x9B31m.nci"}},
        {"a --host name", "post " + nci + " --host 'h" + esc + csi + "'", {"h\\x1B]0;X\\x07\\x9B31m"}},
        {"a bad value", "post " + nci + " --units 'mm" + esc + "'", {"bad value for --units: mm\\x1B]0;X\\x07"}},
        {"a version", "version '1" + esc + "'", {"version needs a whole number: 1\\x1B]0;X\\x07"}},
        {"a convert-prm post", "convert-prm 'p" + esc + csi + ".pst'", {"p\\x1B]0;X\\x07\\x9B31m.pst"}},
        {"an NCI file's contents", "post '" + job("bad.nci").string() + "' '" + job("m.pst").string() + "' '" +
                                       job("out.nc").string() + "'",
         {"record 1 cannot be read: \"0 40 x\\x1B[2J\\x9B2J 5 500 0\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = run(KMV_CLI_PATH, c.args);
        EXPECT_NE(o.status, 0);
        for (const std::string& fact : c.err)
            EXPECT_TRUE(holds(o.out + o.err, fact)) << fact << "\n" << o.out << o.err;
        // No control byte but the line feed and the tab, no C1 control in UTF-8.
        for (const std::string& text : {o.out, o.err}) {
            for (size_t i = 0; i < text.size(); ++i) {
                const unsigned char b = static_cast<unsigned char>(text[i]);
                EXPECT_FALSE((b < 0x20 && b != '\n' && b != '\t') || b == 0x7F) << "byte " << int(b) << " at " << i;
                EXPECT_FALSE(b == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80)
                    << "C1 control at " << i;
            }
        }
        EXPECT_FALSE(holds(o.err, long_option)) << "a long name echoed whole";
    }
}

// The log line and the log copy are named once, and a missing log is said with
// its cause rather than printed empty.
// A line feed or carriage return in a name is escaped wherever the name is
// echoed (the summary, a box, a failure): a name cannot print a line of its own.
TEST_F(CommandMessagesTest, NamesWithLineBreaksStayOnTheirLine)
{
    const std::string forged = "NC file:     forged.nc";
    spit(job("cut.nci"), slurp(job("job.nci")).substr(0, slurp(job("job.nci")).rfind("1003\n")));
    struct Case {
        const char* what;
        std::string nci;     // in job/
        std::string nc;      // in job/
        std::string shown;   // the escaped name, as printed
    };
    const std::vector<Case> cases = {
        {"a line feed in the NC name", "job.nci", "o.nc\n" + forged, "o.nc\\x0A" + forged},
        {"a carriage return in the NC name", "job.nci", "o.nc\r" + forged, "o.nc\\x0D" + forged},
        {"a line feed in the NCI name, echoed in a box", "c\n" + forged + ".nci", "o.nc",
         "c\\x0A" + forged + ".nci"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.nci != "job.nci")
            fs::copy_file(job("cut.nci"), job(c.nci), fs::copy_options::overwrite_existing);
        const Outcome o = run(KMV_CLI_PATH, "post '" + job(c.nci).string() + "' '" + job("m.pst").string() + "' '" +
                                                job(c.nc).string() + "'");
        EXPECT_TRUE(o.status == 0 || o.status == 3) << o.out << o.err;
        EXPECT_TRUE(fs::exists(job(c.nc)));
        EXPECT_TRUE(holds(o.out + o.err, c.shown)) << o.out << o.err;
        // A box's own second line stays a line of its own, indented.
        if (o.status == 3) {
            EXPECT_TRUE(holds(o.err, "may be incomplete.\n  What it holds was converted")) << o.err;
        }
        // Every line is the command's own: none starts with what the name holds.
        for (const std::string& text : {o.out, o.err}) {
            size_t start = 0;
            while (start < text.size()) {
                const size_t end = text.find('\n', start);
                const std::string line = text.substr(start, end - start);
                EXPECT_NE(line.rfind(forged, 0), 0u) << line;
                EXPECT_EQ(line.find('\r'), std::string::npos) << line;
                start = end == std::string::npos ? text.size() : end + 1;
            }
        }
    }
}

TEST_F(CommandMessagesTest, LogIsNamedOnceOrSaidMissing)
{
    // The log's folder in the temporary folder is taken by a file: no log.
    fs::remove_all(dir_ / "KMV");
    spit(dir_ / "KMV", "not a folder");
    const Outcome none = post("job.nci");
    EXPECT_EQ(none.status, 0) << none.out << none.err;
    EXPECT_TRUE(holds(none.out, "log:         none: its folder " + (dir_ / "KMV").string() + "/ cannot be used"))
        << none.out;
    EXPECT_TRUE(holds(none.err, (dir_ / "KMV").string() + "/ is no folder")) << none.err;
    fs::remove(dir_ / "KMV");
    const Outcome some = post("job.nci");
    EXPECT_TRUE(holds(some.out, "log:         " + (dir_ / "KMV").string() + "/")) << some.out;

    // With OUTTONCI an NCI file named kmv.log is the log copy's name: refused,
    // each file named once.
    spit(job("m.kmv"), slurp(job("m.kmv")) + "OUTTONCI\n");
    fs::copy_file(job("job.nci"), job("kmv.log"));
    const Outcome clash = post("kmv.log");
    EXPECT_EQ(clash.status, 2) << clash.out << clash.err;
    EXPECT_TRUE(holds(clash.err, "the log copy and the NCI file are one file: " + job("kmv.log").string()))
        << clash.err;
    EXPECT_FALSE(holds(clash.err, "log copy kmv.log")) << clash.err;
    EXPECT_EQ(slurp(job("kmv.log")), slurp(job("job.nci")));
}

// A log folder that cannot be made is said with the system's reason, not taken
// for a folder of another user; the run goes on without a log.
TEST_F(CommandMessagesTest, LogFolderThatCannotBeMadeSaysWhy)
{
    const fs::path plain = dir_ / "plain";   // a file where the temporary folder should be
    spit(plain, "");
    const Outcome o = post("job.nci", "", "TMPDIR='" + plain.string() + "' ");
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_TRUE(holds(o.err, plain.string() + "/KMV/ cannot be made (" + std::strerror(ENOTDIR) +
                                 "): no log is written"))
        << o.err;
    EXPECT_FALSE(holds(o.err, "no folder of this user's own")) << o.err;
}

// --choose past the end of a choice list is said, naming the list and its length.
TEST_F(CommandMessagesTest, ChoiceBeyondTheListIsSaid)
{
    spit(job("m.kmv"), slurp(job("m.kmv")) + "MISC\nCOMBOMI 3 \"a\" \"b\" \"c\"\n");
    struct Case {
        const char* choose;
        bool warned;
    };
    for (const Case& c : {Case{"5", true}, Case{"3", true}, Case{"2", false}, Case{"-1", false}}) {
        SCOPED_TRACE(c.choose);
        const Outcome o = post("job.nci", std::string("--choose ") + c.choose);
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        EXPECT_EQ(holds(o.err, std::string("--choose ") + c.choose +
                                   ": the choice list of misc integer 3 has 3 lines (0 to 2)"),
                  c.warned)
            << o.err;
        EXPECT_FALSE(holds(o.err, "CsetDialog")) << o.err;
    }
    // Without an answer the list is named in the user's words.
    const Outcome o = post("job.nci");
    EXPECT_TRUE(holds(o.err, "[choice] the choice list of misc integer 3: no choice given")) << o.err;
}

// The installer tells how to call it, and names a package it cannot open.
TEST_F(CommandMessagesTest, InstallerUsageAndBadPackages)
{
    const fs::path shared = dir_ / "shared";
    fs::create_directories(shared);
    spit(dir_ / "registry.reg", "[HKEY_CURRENT_USER\\SOFTWARE\\CNC Software, Inc.\\Mastercam 2019]\r\n"
                                "\"SharedDir\"=\"" + shared.string() + "/\"\r\n");
    const std::string env = "KMV_REGISTRY='" + (dir_ / "registry.reg").string() + "' ";
    spit(dir_ / "junk_v2019.quelopstzip", "not a zip");
    fs::create_directories(dir_ / "dir_v2019.quelopstzip");
    const std::string missing = (dir_ / "none_v2019.quelopstzip").string();
    struct Case {
        std::string args;
        int status;
        std::string out, err;   // facts each holds ("" none)
    };
    const std::vector<Case> cases = {
        {"", 0, "", "usage: Quelo_PP_Installer PACKAGE..."},
        {"--help", 0, "usage: Quelo_PP_Installer PACKAGE...", ""},
        {"'" + missing + "' --help", 0, "usage: Quelo_PP_Installer", ""},
        {"'" + missing + "'", 1, "", "The package " + missing + " cannot be opened: No such file or directory"},
        {"'" + (dir_ / "junk_v2019.quelopstzip").string() + "'", 1, "",
         "junk_v2019.quelopstzip is not a zip archive. Post not installed."},
        {"'" + (dir_ / "dir_v2019.quelopstzip").string() + "'", 1, "", "dir_v2019.quelopstzip is a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome o = run(KMV_INSTALLER_PATH, c.args, env);
        EXPECT_EQ(o.status, c.status);
        EXPECT_TRUE(holds(o.out, c.out)) << o.out;
        EXPECT_TRUE(holds(o.err, c.err)) << o.err;
        EXPECT_FALSE(holds(o.err, "Unable to get Shared")) << o.err;
        EXPECT_FALSE(holds(o.err, "LaunchInterface")) << o.err;
    }
    EXPECT_TRUE(fs::is_empty(shared));
}

} // namespace
