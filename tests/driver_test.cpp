// The run driver through the scripted host: where the machine definition is
// found, what is posted and when, the setup choice, the result report, POSTEXE
// and the editors, the entry points, and one run of the `kmv post` command.
#include "engine/kmv_main.h"
#include "engine/kmv_prm.h"
#include "command_support.h"
#include "run_support.h"
#include "test_support.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>

namespace {

// Record pairs of a code line and a data line, each ended by CRLF; the data line of 1003 is empty.
// Several tests compare the NC file with this text byte for byte, and the progress test relies on
// its size of 45 bytes lying between its two thresholds.
const std::string sample_nci = "0\r\n0 0 0 50 -2 0\r\n1\r\n0 10 0 5 500 0\r\n1003\r\n\r\n";

// A run on part.nci with post.pst; the definition file beside the post is
// written by each test. The host is a lathe, so a LATHEOUTPUT header alone makes
// a usable machine definition.
class DriverTest : public EngineTest {
protected:
    // The base fixture goes first because path(), write_file() and host_ below depend on it. No
    // definition file is written here, so a test that forgets to write one runs the unconverted
    // path. The three post_args are, in order, the NCI file, the post and the NC file.
    void SetUp() override
    {
        EngineTest::SetUp();
        host_.settings.machine_type = host::MACHINE_LATHE;
        // With the test folder as prefix, mp.dll and KMV_OUT.NCI are expected directly in dir_,
        // which is what post_of() builds.
        host_.settings.apps_prefix = path("") ;
        write_file("part.nci", sample_nci);
        write_file("post.pst", "# a post\n");
        host_.settings.post_args[0] = path("part.nci");
        host_.settings.post_args[1] = path("post.pst");
        host_.settings.post_args[2] = path("part.nc");
    }

    bool exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }

    // Picks out the texts of one kind of host call in the order they were made. The scripted host
    // keeps calls across runs, so a loop that checks exact lists clears host_.calls before each
    // pass.
    std::vector<std::wstring> texts(const std::string& name) const
    {
        std::vector<std::wstring> out;
        for (const auto& c : host_.calls)
            if (c.name == name)
                out.push_back(c.text);
        return out;
    }

    // The one post run: "dll|nci|post|nc".
    std::wstring posted() const
    {
        // More than one post run since the calls were last cleared is a failure in itself. No run
        // at all gives an empty string, so comparing posted() with L"" is the check that nothing
        // was posted.
        auto t = texts("run_post_exe_dll");
        EXPECT_LE(t.size(), 1u);
        return t.empty() ? L"" : t[0];
    }
    // Builds the text posted() should give. The post is fixed to post.pst; the other three names
    // are taken relative to the test folder, so none may be absolute.
    std::wstring post_of(const std::string& dll, const std::string& nci, const std::string& nc) const
    {
        return path(dll) + L"|" + path(nci) + L"|" + path("post.pst") + L"|" + path(nc);
    }

    // A program that writes the arguments it receives, one a line, to args.txt.
    void write_postexe(const std::string& name)
    {
        // The script finds its own folder through $0, so args.txt lands beside the program
        // whatever the working directory of the run. Quoting "$@" keeps an argument with spaces on
        // one line. Without the execute bits set next the program could not be started.
        write_file(name, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args.txt\"\n");
        ::chmod((dir_ / name).c_str(), 0755);
    }

    // Searches the whole log text, so inside a loop a line written by an earlier pass also counts
    // as found. A check that something is absent needs a fresh log first.
    bool logged(const std::string& text) const { return log_text().find(text) != std::string::npos; }
};

} // namespace

// ---------------------------------------------------------------------------
// Finding the machine definition
// ---------------------------------------------------------------------------

TEST_F(DriverTest, SectionInThePostWinsOverAFileBesideIt)
{
    // The section inside the post makes a usable machine definition, while the file beside it says
    // DONOTMP. If that file were read, nothing would be posted and the checks below would fail.
    write_file("post.pst", "#KMV_SECTION_START\n#LATHEOUTPUT\n#KMV_SECTION_END\n");
    write_file("post.kmv", "DEBUG\nDONOTMP\n");
    program(false);
    // The neighbouring file is not even tested for once the post has given a definition.
    EXPECT_TRUE(texts("file_exists").empty());
    EXPECT_TRUE(logged("Try .pst  axes:0 sets:0  OK"));
    EXPECT_EQ(posted(), post_of("mp.dll", "KMV_OUT.NCI", "part.nc"));
    EXPECT_EQ(read_file("part.nc"), read_file("KMV_OUT.NCI"));
}

TEST_F(DriverTest, ParameterFileSearchOrder)
{
    // An inch run tries post.kmv, post.kmv_inch and post_INCH.kmv; a metric run tries post.kmv,
    // post.kmv_mm and post_MM.kmv. With only post_MM.kmv present and metric set, the first two
    // tests fail, the third name is read directly and the run converts. With only post.kmv_mm in
    // an inch run no candidate matches, so the input itself is posted.
    struct Case {
        bool metric;
        std::vector<std::string> files;       // definition files present
        std::vector<std::string> tested;      // file_exists calls, in order
        bool converted;
    } cases[] = {
        {false, {"post.kmv", "post.kmv_inch"}, {"post.kmv"}, true},
        {true, {"post.kmv_mm", "post_MM.kmv"}, {"post.kmv", "post.kmv_mm"}, true},
        {false, {"post.kmv_inch"}, {"post.kmv", "post.kmv_inch"}, true},
        {false, {"post.kmv_mm"}, {"post.kmv", "post.kmv_inch"}, false},
        // the last candidate is read without a test of its own
        {true, {"post_MM.kmv"}, {"post.kmv", "post.kmv_mm"}, true},
        {false, {"post_INCH.kmv"}, {"post.kmv", "post.kmv_inch"}, true},
        {true, {}, {"post.kmv", "post.kmv_mm"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tested.back() + (c.metric ? " metric" : " inch"));
        // All candidates go before each pass, or a file of an earlier case would be found first.
        // KMV_OUT.NCI goes too, so a converted case cannot pass on the output of the case before
        // it.
        for (const char* f : {"post.kmv", "post.kmv_mm", "post.kmv_inch", "post_MM.kmv", "post_INCH.kmv", "KMV_OUT.NCI"})
            std::filesystem::remove(dir_ / f);
        for (const auto& f : c.files)
            write_file(f, "LATHEOUTPUT\n");
        host_.calls.clear();
        host_.settings.metric = c.metric;
        program(false);
        std::vector<std::wstring> want;
        for (const auto& f : c.tested)
            want.push_back(path(f));
        EXPECT_EQ(texts("file_exists"), want);
        EXPECT_EQ(posted(), c.converted ? post_of("mp.dll", "KMV_OUT.NCI", "part.nc")
                                        : post_of("mp.dll", "part.nci", "part.nc"));
        // When nothing was converted the NC file has to be the input text itself, not merely a
        // file of the right name.
        EXPECT_EQ(read_file("part.nc"), c.converted ? read_file("KMV_OUT.NCI") : sample_nci);
    }
    EXPECT_TRUE(host_.unexpected.empty());
}

TEST_F(DriverTest, FatalMachineDefinitionDeletesTheNcFile)
{
    // A base frame that is not orthonormal makes the setup fatal.
    write_file("post.kmv", "TILTING TABLE\nAXIS 1 0 0 0\nX_DIRECTION 1 0 0.1\n");
    // Reading the definition directly first makes sure that it is fatal with RESULT_MACHINE.
    // Otherwise the missing NC file below could have some other cause.
    uint32_t axes = 0, flags = 0, out_flags = 0;
    int sets = 0;
    ASSERT_EQ(read_prm(path("post.kmv"), false, axes, sets, flags, out_flags), RESULT_MACHINE);
    write_file("part.nc", "old");
    host_.box_answers = {host::IDOK};
    program(false);
    EXPECT_FALSE(exists("part.nc"));
    EXPECT_EQ(posted(), L"");
    // The box names the file, the line and the cause.
    const std::vector<std::wstring> boxes = texts("message_box");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], L"ERROR|Mach. error\n\n" + path("post.kmv") +
                            L" line 3: the X direction and the tool at zero of the machine are not perpendicular "
                            L"(X_DIRECTION 0.995037 0 0.0995037, TOOL_AT_ZERO 0 0 1 as unit vectors): "
                            L"X_DIRECTION 1 0 0.1");
    EXPECT_TRUE(logged("or not  (Fatal Machine)"));
}

// A definition that is there and cannot be read is no absent one: posting the
// tool path unconverted would look like a finished run. The run fails naming the
// file and the system's error, and leaves no NC file.
TEST_F(DriverTest, ADefinitionThatCannotBeReadFailsTheRun)
{
    // A folder stands where the file belongs: the name exists, but reading it fails, and that
    // holds for root too, whom permission bits would not stop. The last case is the candidate that
    // is read without an existence test, so there the reading alone has to tell a failure from an
    // absent file.
    const struct Case {
        const char* folder;    // made where a file belongs
        const wchar_t* role;
    } cases[] = {
        {"post.pst", L"the post "},
        {"post.kmv", L"the machine definition "},
        {"post.kmv_inch", L"the machine definition "},
        {"post_INCH.kmv", L"the machine definition "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        // The first case leaves a folder named post.pst, which write_file could not replace with a
        // file. Hence remove_all, and a plain post again before every case.
        std::filesystem::remove_all(dir_ / "post.pst");
        write_file("post.pst", "# a post\n");
        for (const char* f : {"post.kmv", "post.kmv_inch", "post_INCH.kmv"})
            std::filesystem::remove_all(dir_ / f);
        // Only the post.pst case has a file to remove here; for the other names remove finds
        // nothing and reports no error. The file must be gone before a folder of the same name can
        // be made.
        std::filesystem::remove(dir_ / c.folder);
        // The inner folder lets the last check of the pass see that the run left the unreadable
        // folder and its contents alone.
        std::filesystem::create_directories(dir_ / c.folder / "inside");
        write_file("part.nc", "an earlier program");
        host_.calls.clear();
        program(false);
        EXPECT_TRUE(last_run().failed);
        // The whole sentence is compared: the role of the file, its full path and the system's
        // text for reading a folder.
        EXPECT_EQ(last_run().reason, c.role + path(c.folder) + L" cannot be read: Is a directory");
        EXPECT_FALSE(exists("part.nc"));
        EXPECT_EQ(posted(), L"");
        EXPECT_TRUE(std::filesystem::is_directory(dir_ / c.folder / "inside"));
    }
    std::filesystem::remove_all(dir_ / "post_INCH.kmv");
}

// ---------------------------------------------------------------------------
// Posting
// ---------------------------------------------------------------------------

TEST_F(DriverTest, NoDefinitionPostsTheInputThenRunsPostExe)
{
    // The file is found and read but describes no machine, so axes and sets are both 0. The input
    // is posted unchanged, yet the POSTEXE command of the same file still takes effect.
    write_file("post.kmv", "POSTEXE tool extra\n");
    write_postexe("tool.exe");
    program(false);
    EXPECT_EQ(posted(), post_of("mp.dll", "part.nci", "part.nc"));
    EXPECT_EQ(read_file("part.nc"), sample_nci);
    // The NC path comes first, then the words after the program name. The name `tool` itself is
    // not passed on, and it is found as tool.exe in the folder of the post.
    EXPECT_EQ(read_file("args.txt"), platform::to_utf8(path("part.nc")) + "\nextra\n");
    EXPECT_TRUE(logged("Try .kmv  axes:0 sets:0  \xC3\x98v use MP"));
}

TEST_F(DriverTest, PostingChoices)
{
    // The `debug` lines follow a LATHEOUTPUT header, so a conversion is possible in each case.
    // DOONLYMP then posts part.nci although KMV_OUT.NCI could have been made, and DONOTMP beats
    // DOONLYMP when both are given.
    struct Case {
        const char* debug;
        std::string dll, nci;   // what is posted; empty: nothing
    } cases[] = {
        {"", "mp.dll", "KMV_OUT.NCI"},
        {"DEBUG\nDOONLYMP\n", "mp.dll", "part.nci"},
        {"NEXTDLL other.dll\n", "other.dll", "KMV_OUT.NCI"},
        // NEXTDLL wins over DOONLYMP: the converted file is posted
        {"NEXTDLL other.dll\nDEBUG\nDOONLYMP\n", "other.dll", "KMV_OUT.NCI"},
        {"DEBUG\nDONOTMP\nDOONLYMP\n", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.debug);
        write_file("post.kmv", std::string("LATHEOUTPUT\n") + c.debug);
        // An NC file from before is put in place so that its absence afterwards means it was
        // deleted, not just that none was written.
        write_file("part.nc", "old");
        host_.calls.clear();
        program(false);
        if (c.dll.empty()) {
            EXPECT_EQ(posted(), L"");
            EXPECT_FALSE(exists("part.nc"));
        } else {
            EXPECT_EQ(posted(), post_of(c.dll, c.nci, "part.nc"));
            EXPECT_EQ(read_file("part.nc"), read_file(c.nci));
        }
    }
}

TEST_F(DriverTest, DoNotMpSkipsPostExeAndEditor)
{
    // Both reasons for opening an editor are present, POSTEDIT and the `true` passed to program(),
    // and a POSTEXE program is ready to run. DONOTMP has to hold back all of them.
    write_file("post.kmv", "LATHEOUTPUT\nPOSTEXE tool\nPOSTEDIT\nDEBUG\nDONOTMP\n");
    write_postexe("tool.exe");
    write_file("part.nc", "old");
    program(true);
    EXPECT_FALSE(exists("part.nc"));
    EXPECT_FALSE(exists("args.txt"));
    EXPECT_EQ(host_.count("edit_filename"), 0);
    EXPECT_TRUE(logged("no MP'ing!"));
}

TEST_F(DriverTest, EditorAfterPosting)
{
    // Without POSTEDIT only the chook flag opens the NC file. SAMENAME opens each file that shares
    // the name of part.nc, whatever its case or extension, with capitals sorted first: PART.TXT,
    // part.nc, part.nci. The post files have another name and stay closed.
    struct Case {
        const char* edit;
        bool chook;
        std::vector<std::string> opened;
    } cases[] = {
        {"", false, {}},
        {"", true, {"part.nc"}},
        {"POSTEDIT\n", false, {"part.nc"}},
        {"POSTEDIT SAMENAME\n", false, {"PART.TXT", "part.nc", "part.nci"}},
        {"POSTEDIT FROMTXTFILE\n", false, {}},   // part.TXT holds no absolute path
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        std::filesystem::remove_all(dir_ / "KMV");
        write_file("post.kmv", std::string("LATHEOUTPUT\n") + c.edit);
        write_file("PART.TXT", "list\n");
        host_.calls.clear();
        program(c.chook);
        std::vector<std::wstring> want;
        for (const auto& f : c.opened)
            want.push_back(path(f));
        EXPECT_EQ(texts("edit_filename"), want);
    }
}

TEST_F(DriverTest, FailedConversionPostsNothing)
{
    write_file("post.kmv", "LATHEOUTPUT\n");
    write_file("part.nc", "old");
    // The definition is usable, so the run gets as far as the conversion and fails there because
    // its input does not exist. That gives the result -1, logged in hexadecimal as ffffffff.
    host_.settings.post_args[0] = path("missing.nci");
    program(false);
    EXPECT_FALSE(exists("part.nc"));
    EXPECT_EQ(posted(), L"");
    EXPECT_TRUE(logged("Result:ffffffff"));
    EXPECT_TRUE(last_run().failed);
}

TEST_F(DriverTest, AFailedPostLeavesNoNcFile)
{
    // The post cannot be started: the NC file of an earlier run must not pass
    // for this run's result, converted or posted unchanged.
    host_.settings.post_command = path("no-such-post");
    // An empty definition posts the input and a LATHEOUTPUT header posts the conversion, so both
    // ways to the post are covered.
    for (const char* definition : {"", "LATHEOUTPUT\n"}) {
        SCOPED_TRACE(definition);
        write_file("post.kmv", definition);
        write_file("part.nc", "old");
        host_.calls.clear();
        program(false);
        // The post was attempted exactly once, so the missing NC file comes from the failed start
        // and not from a run that ended earlier.
        EXPECT_EQ(host_.count("run_post_exe_dll"), 1);
        EXPECT_FALSE(exists("part.nc"));
        EXPECT_TRUE(last_run().failed);
    }
    EXPECT_TRUE(logged("post failed: " + platform::to_utf8(path("part.nc"))));
}

namespace {
// A host whose call `where` throws, as an allocation or a bad input deep in a
// step may.
class ThrowingHost : public host::ScriptedHost {
public:
    // `where` selects the one call that throws, and `thrown` records that the run really reached
    // it. Without that flag a test would also pass if the call were never made.
    std::string where;
    bool thrown = false;
    int64_t index_by_id(int operation_id) override
    {
        // The single = is an assignment that yields true. Because of the && it is evaluated only
        // when the name matches, so `thrown` is set just before the exception leaves. The same
        // form is used in is_metric().
        if (where == "IndexByID" && (thrown = true))
            throw std::bad_alloc();
        return ScriptedHost::index_by_id(operation_id);
    }
    bool is_metric() override
    {
        // Another exception type than above, so a handler that knows only bad_alloc is not enough
        // for the run.
        if (where == "IsMetric" && (thrown = true))
            throw std::out_of_range("no units");
        return ScriptedHost::is_metric();
    }
};
} // namespace

TEST_F(DriverTest, AnExceptionFailsTheRunAndStaysInside)
{
    const std::filesystem::path ex = KMV_EXAMPLES;
    write_file("part.nci", read_path(ex / "table_table.nci"));
    write_file("post.kmv", read_path(ex / "table_table.kmv"));
    struct Case {
        const char* where;
        std::vector<std::wstring> boxes;
    } cases[] = {
        {"IndexByID", {L"ERROR|ALLOC"}},      // inside the conversion: the allocation box
        {"IsMetric", {}},                     // while the definition is looked for
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        ThrowingHost h;
        // The fixture's settings are copied before the machine type is changed, so this host has
        // the same three files but is a mill, while host_ stays a lathe.
        h.settings = host_.settings;
        h.settings.machine_type = host::MACHINE_MILL;
        h.where = c.where;
        h.box_answers.assign(c.boxes.size(), host::IDOK);
        // With post.kmv gone the search goes on to the names that depend on the unit, and that is
        // where is_metric() is asked.
        if (std::string(c.where) == "IsMetric")
            std::filesystem::remove(dir_ / "post.kmv");
        // `h` lives for one pass only, so the fixture's host is installed again right after the
        // call, before any check can fail and before `h` is destroyed.
        host::install(&h);
        write_file("part.nc", "old");
        // PostMain is called directly because it is an entry point: an exception must end inside
        // it, with the run marked as failed, and not travel on to the caller.
        EXPECT_NO_THROW(PostMain());
        host::install(&host_);
        EXPECT_TRUE(h.thrown);
        EXPECT_FALSE(exists("part.nc"));
        EXPECT_EQ(h.count("run_post_exe_dll"), 0);
        EXPECT_TRUE(last_run().failed);
        std::vector<std::wstring> boxes;
        for (const auto& call : h.calls)
            if (call.name == "message_box")
                boxes.push_back(call.text);
        EXPECT_EQ(boxes, c.boxes);
    }
}

TEST_F(DriverTest, OutputGoesToTheTemporaryFolderWhenTheAppFolderIsNotWritable)
{
    write_file("post.kmv", "LATHEOUTPUT\n");
    // The prefix names a folder that does not exist, so nothing can be written there. The expected
    // text shows the split: mp.dll still comes from the prefix, while KMV_OUT.NCI moves to the
    // temporary folder, which the scripted host gives as the test folder.
    host_.settings.apps_prefix = path("missing/");
    program(false);
    EXPECT_EQ(host_.count("GetTempDirectory"), 1);
    EXPECT_EQ(posted(), path("missing/mp.dll") + L"|" + path("KMV_OUT.NCI") + L"|" + path("post.pst") + L"|" +
                            path("part.nc"));
}

TEST_F(DriverTest, OutToNciPutsTheLogAndOutputBesideTheNci)
{
    // The input is moved to a folder of its own; with everything in one folder the test could not
    // tell "beside the NCI" from "beside the post".
    std::filesystem::create_directories(dir_ / "nci");
    write_file("nci/part.nci", sample_nci);
    host_.settings.post_args[0] = path("nci/part.nci");
    write_file("post.kmv", "LATHEOUTPUT\nOUTTONCI\n");
    program(false);
    EXPECT_EQ(app_log_path, path("nci/kmv.log"));
    // This line reports the reading of the very file that holds OUTTONCI, and it too must be found
    // in the log beside the NCI file.
    EXPECT_NE(read_file("nci/kmv.log").find("Try .kmv"), std::string::npos);
    EXPECT_EQ(posted(), post_of("mp.dll", "nci/KMV_OUT.NCI", "part.nc"));
}

TEST_F(DriverTest, MachineSimulationPostsTheSimulationFileToACLFile)
{
    write_file("post.kmv", "LATHEOUTPUT\nOUTPUT\nMACHSIM= PST\n");
    // Starts at 1 so that the 0 checked at the end can only come from the run.
    host_.settings.post_settings.edit_nc = 1;
    program(false);
    // Both names change: kmv_rev.nci is posted in place of KMV_OUT.NCI, and the output keeps the
    // base name of part.nc but gets the extension CL. No part.nc is left.
    EXPECT_EQ(posted(), post_of("mp.dll", "kmv_rev.nci", "part.CL"));
    EXPECT_EQ(read_file("part.CL"), read_file("kmv_rev.nci"));
    EXPECT_FALSE(exists("part.nc"));
    EXPECT_EQ(host_.settings.post_settings.edit_nc, 0);
}

// A simulation file that cannot be written is not posted: no .CL file, a failed run.
TEST_F(DriverTest, MachineSimulationThatCannotWriteItsFileFails)
{
    write_file("post.kmv", "LATHEOUTPUT\nOUTPUT\nMACHSIM= PST\n");
    write_file("part.CL", "old");
    // A folder with the name of the simulation file makes opening it for writing fail. The older
    // part.CL must then disappear, or it would pass for the result of this run.
    std::filesystem::create_directories(dir_ / "kmv_rev.nci");
    program(false);
    EXPECT_EQ(host_.count("run_post_exe_dll"), 0);
    EXPECT_FALSE(exists("part.CL"));
    EXPECT_TRUE(last_run().failed);
}

TEST_F(DriverTest, ProgramHeaderEditorShowsForAnEmbeddedDefinition)
{
    // The definition is embedded in comment lines of the post. The dialog is given the NCI file
    // and the name of the enclosing tag.
    write_file("post.pst", "#<Quelo_Kmv>\n#<ProgramHeader/>\n#</Quelo_Kmv>\n");
    program(false);
    EXPECT_EQ(texts("PropertyGridDialog"), std::vector<std::wstring>{path("part.nci") + L"|Quelo_Kmv"});
}

TEST_F(DriverTest, MiscEditorCanEndTheRun)
{
    write_file("post.kmv", "LATHEOUTPUT\nMISC EDIT\n");
    // An operation with a 1012 record but no 1011 record before it. After the editor has run, a
    // 1011 record of ten zeros stands in front, and it is the input file part.nci itself that is
    // rewritten.
    const std::string op = "1012\r\n1 2 3 4 5 6 7 8 9 10\r\n1016\r\n1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1\r\n";
    write_file("part.nci", op + sample_nci);
    // The answer -1 ends the run: nothing is posted and the old NC file is deleted. The 0 given
    // for the second run lets it go on.
    host_.choices = {-1};
    write_file("part.nc", "old");
    program(false);
    EXPECT_EQ(host_.count("misc_edit"), 1);
    EXPECT_FALSE(exists("part.nc"));
    EXPECT_EQ(posted(), L"");

    host_.calls.clear();
    host_.choices = {0};
    program(false);
    EXPECT_TRUE(logged(" misc out"));
    EXPECT_EQ(posted(), post_of("mp.dll", "KMV_OUT.NCI", "part.nc"));
    // The expected text has just one added record although the editor was opened in both runs.
    EXPECT_EQ(read_file("part.nci"), "1011\r\n0 0 0 0 0 0 0 0 0 0\r\n" + op + sample_nci);
}

TEST_F(DriverTest, ProgressWindowOnlyAboveItsSize)
{
    // The limit is compared with the size of the NCI file in bytes: 45 is above 10, so the window
    // is shown, and below 100000, so it is not.
    for (int threshold : {10, 100000}) {
        SCOPED_TRACE(threshold);
        write_file("post.kmv", "LATHEOUTPUT\nOUTPUT\nPROGRESS " + std::to_string(threshold) + "\n");
        host_.calls.clear();
        program(false);
        if (threshold == 10) {
            EXPECT_EQ(texts("CprgssDialog.Create"), std::vector<std::wstring>{L"103"});
            EXPECT_EQ(texts("CprgssDialog.Show"), std::vector<std::wstring>{L"0/0/0"});
            EXPECT_EQ(texts("CprgssDialog.Hide"), std::vector<std::wstring>{L"100/100/0"});
            EXPECT_EQ(host_.count("CprgssDialog.Destroy"), 1);
        } else {
            EXPECT_EQ(host_.count("CprgssDialog.Create"), 0);
            // Below the limit the setting itself is switched off, besides no window being created.
            EXPECT_EQ(g.progress, 0);
        }
    }
    EXPECT_TRUE(logged("ProgressBar if size:" + std::to_string(sample_nci.size()) + ">10"));
}

TEST_F(DriverTest, LimitSweepOnlyWithTestAndWithoutIgnore)
{
    write_file("post.kmv", "LATHEOUTPUT\nDEBUG\nTEST\n");
    program(false);
    // Both log lines come from a run with TEST and no IGNORE. They show that the sweep happened,
    // which the second half needs as its contrast.
    EXPECT_TRUE(logged("Test -1"));
    // The sweep of setup 0 ends with the line of rotate angle 360.
    EXPECT_TRUE(logged("\r\n360   "));
    // The log of the first run holds the line that must be absent below. Removing the folder and
    // resetting the log makes the last check look at the second run alone.
    std::filesystem::remove_all(dir_ / "KMV");
    log_reset();
    write_file("post.kmv", "LATHEOUTPUT\nDEBUG\nTEST\nIGNORE\n");
    program(false);
    EXPECT_FALSE(logged("\r\n360   "));
}

// ---------------------------------------------------------------------------
// Result report
// ---------------------------------------------------------------------------

TEST_F(DriverTest, ResultReport)
{
    // The result is a set of bits: 0x1000 limit, 0x2000 machine, 0x4000 allocation, 0x8000 no
    // result. The boxes appear in a fixed order with the limit box last. For 0x3000 with ignore 1,
    // the machine box and the limit box both show, the limit alone would pass, but the machine bit
    // makes the answer false. A result of -1 has all bits set and yet gives no box, so it has to
    // be told apart before the bits are looked at.
    struct Case {
        int result, ignore, toolpath_type, drill_cycle;
        bool go_on;
        std::vector<std::wstring> boxes;
    } cases[] = {
        {0, 0, 1, 0, true, {}},
        {-1, 1, 1, 0, false, {}},
        {0x1000, 0, 1, 0, false, {L"Limit Error|Contour Op:3"}},
        {0x1000, 1, 1, 0, true, {L"Limit Error|Contour Op:3"}},
        {0x1000, 1, 2, 1, true, {L"Limit Error|peck drill Op:3"}},
        {0x1000, 1, 28, 30, true, {L"Limit Error|5 axis - 5 axis Op:3"}},
        {0x2000, 1, 1, 0, false, {L"ERROR|Mach. error"}},
        {0x6000, 0, 1, 0, false, {L"ERROR|ALLOC", L"ERROR|Mach. error"}},
        // IGNORE lets a limit error pass, never a machine or allocation error beside it
        {0x3000, 1, 1, 0, false, {L"ERROR|Mach. error", L"Limit Error|Contour Op:3"}},
        {0x5000, 1, 1, 0, false, {L"ERROR|ALLOC", L"Limit Error|Contour Op:3"}},
        // a conversion that gave nothing fails the run, IGNORE or not
        {0x8000, 1, 1, 0, false, {L"ERROR|The conversion gave no result for an operation: no NC program is written."}},
        {0x9000, 1, 1, 0, false,
         {L"ERROR|The conversion gave no result for an operation: no NC program is written.",
          L"Limit Error|Contour Op:3"}},
    };
    // Positions count from 0 and the boxes count from 1, so the operation with id 77 at position 2
    // is shown as Op:3.
    host_.op_positions[77] = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        // The problem counters in `g` each give a box of their own, so they are zeroed before
        // every case.
        g = GlobalState{};
        g.ignore = c.ignore;
        host_.calls.clear();
        // One answer for each expected box. The check of host_.unexpected at the end of the test
        // catches a box that found no answer.
        host_.box_answers.assign(c.boxes.size(), host::IDOK);
        EXPECT_EQ(report_result(c.result, 77, c.toolpath_type, c.drill_cycle), c.go_on);
        EXPECT_EQ(texts("message_box"), c.boxes);
    }
    // An operation the host does not list is named by its NCI id, as the
    // message line names it ("operation id 78"), never "Op:0".
    g = GlobalState{};
    host_.calls.clear();
    host_.box_answers.assign(1, host::IDOK);
    EXPECT_FALSE(report_result(0x1000, 78, 1, 0));
    EXPECT_EQ(texts("message_box"), std::vector<std::wstring>{L"Limit Error|Contour Op:78"});
    EXPECT_TRUE(host_.unexpected.empty());
}

TEST_F(DriverTest, ProblemCountersEachGiveABox)
{
    // Seven counters give six boxes because the first two share one: 2 limits and 1 rotate limit
    // are reported as 3 times. The log line checked last keeps them apart.
    g.limits = 2;
    g.rotate_limits = 1;
    g.plane_limits = 4;
    g.map_to_wcs_error = 1;
    g.simultan5to3axis_warnings = 1;
    g.matrix_problems = 1;
    g.drill_problems = 1;
    host_.box_answers.assign(6, host::IDOK);
    // These problems are warnings only: with a result of 0 the run goes on however many boxes were
    // shown.
    EXPECT_TRUE(report_result(0, 0, 0, 0));
    EXPECT_EQ(texts("message_box"), (std::vector<std::wstring>{
                                        L"Limit Warning|out of limit 3 times!",
                                        L"Plane Angle Error|out of plane angle limit 4 times!",
                                        L"|Map To WCS Error",
                                        L"SIMULTAN5TO3AXIS Warning|Compensation in Control/Wear",
                                        L"Matrix Error|Could not find plane rotation angles",
                                        L"Drilling Warning|Peck drilling!   Max 100 pecks",
                                    }));
    EXPECT_TRUE(logged("limits:2  rotate limits:1"));
}

// ---------------------------------------------------------------------------
// Setup choice
// ---------------------------------------------------------------------------

namespace {
// Setup i gets the id 10 + i, so a test can tell a setup's key from its index. Setups beyond the
// list of names get an empty name, which means unnamed to the setup choice.
void make_setups(int n, std::vector<const wchar_t*> names)
{
    for (int i = 0; i < n; ++i) {
        g.setup_id[i] = 10 + i;
        setups[i].name = i < static_cast<int>(names.size()) ? names[i] : L"";
    }
}
} // namespace

TEST_F(DriverTest, SetupPrompt)
{
    // A negative count afterwards means that one setup was chosen for the whole run. With three
    // setups and the answer 2, the index becomes 2, the count -3 and the key 12. The answer 3 is
    // outside 0 to 2, so index 0 and the count 3 stay as they were.
    struct Case {
        std::vector<const wchar_t*> names;
        int answer;                // -1: no answer
        std::wstring prompt;
        int index, set_count;      // afterwards
    } cases[] = {
        {{}, 2, L"Enter Setup_number", 2, -3},
        {{}, -1, L"Enter Setup_number", 0, 3},
        {{}, 3, L"Enter Setup_number", 0, 3},    // no setup 3: the current one stays
        {{L"Head"}, 1, L"Head", 1, -3},          // one named setup: its name is the prompt
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // The engine state is global, so index, names and keys of the previous case would
        // otherwise leak into this one.
        reset_engine();
        make_setups(3, c.names);
        g.set_mode = 11;
        host_.calls.clear();
        host_.choices = {c.answer};
        int set_count = 3;
        EXPECT_TRUE(choose_setup(set_count, path("part.nc")));
        EXPECT_EQ(texts("get_b_int"), std::vector<std::wstring>{c.prompt});
        EXPECT_EQ(g.index, c.index);
        EXPECT_EQ(set_count, c.set_count);
        // The key follows the setup in force, even where no usable answer came: index 0 then gives
        // 10.
        EXPECT_EQ(g.set_ask_key, 10 + c.index);
    }
    EXPECT_TRUE(logged("Setup 3 does not exist: setup 0 kept"));
}

TEST_F(DriverTest, NoSetupChoiceForASingleSetup)
{
    // With one setup there is nothing to choose. The mode is cleared although it asked for a
    // choice, the count stays positive and the host is not called at all.
    make_setups(1, {});
    g.set_mode = 11;
    int set_count = 1;
    EXPECT_TRUE(choose_setup(set_count, path("part.nc")));
    EXPECT_EQ(g.set_mode, 0u);
    EXPECT_EQ(set_count, 1);
    EXPECT_TRUE(host_.calls.empty());
}

TEST_F(DriverTest, SetupDialog)
{
    struct Case {
        uint32_t set_mode;
        std::vector<int> choices;
        std::vector<int> boxes;
        bool go_on;
        int index, set_count, key;
    } cases[] = {
        {11, {2}, {}, true, 3, -4, 13},             // the third named setup is setup 3
        {11, {}, {}, true, 2, -4, 12},              // none given: the preselected line (set_ask 1)
        {0x1000B, {0}, {}, true, 0, 4, 11},         // not exactly ASK: the run still chooses per operation
        {11, {-2}, {}, false, 0, 4, 0},             // the dialog cannot be shown
        {11, {-1}, {host::IDNO}, false, 0, 4, 0},   // closed, and no to "Continue"
        {11, {-1}, {host::IDYES}, true, 2, -4, 12}, // closed, yes: the line it shows counts
    };
    for (const Case& c : cases) {
        // The first choice labels the case; 99 stands for the case without one.
        SCOPED_TRACE(c.choices.empty() ? 99 : c.choices[0]);
        reset_engine();
        make_setups(4, {L"", L"Table", L"Head", L"Both"});
        setups[2].desc = L"tilting head\r\n";
        g.set_mode = c.set_mode;
        g.set_ask = 1;
        host_.calls.clear();
        host_.choices.assign(c.choices.begin(), c.choices.end());
        host_.box_answers.assign(c.boxes.begin(), c.boxes.end());
        host_.box_styles.clear();
        write_file("part.nc", "old");
        int set_count = 4;
        EXPECT_EQ(choose_setup(set_count, path("part.nc")), c.go_on);
        EXPECT_EQ(texts("CsetDialog"), std::vector<std::wstring>{L"Table;Head;Both; initial=1"});
        // Ending the run deletes the old NC file; going on leaves it as it was, since choosing a
        // setup writes nothing to it.
        EXPECT_EQ(exists("part.nc"), c.go_on);
        if (!c.boxes.empty()) {
            EXPECT_EQ(host_.box_styles, std::vector<unsigned>{0x24});
        }
        // with nothing given the scripted host notes the unanswered dialog
        EXPECT_EQ(host_.unexpected.size(), c.choices.empty() ? 1u : 0u);
        // The unanswered dialog was expected in its case, so the note is cleared for the count in
        // the next pass.
        host_.unexpected.clear();
        // After an ended run the index, the count and the key are not checked.
        if (c.go_on) {
            EXPECT_EQ(g.index, c.index);
            EXPECT_EQ(set_count, c.set_count);
            EXPECT_EQ(g.set_ask_key, c.key);
        }
    }
    EXPECT_TRUE(logged("Setup Dialog Failed!"));
    EXPECT_TRUE(logged("Setup Dialog Canceled!"));
    EXPECT_TRUE(logged("Chosen: 3 [13] 'Both'"));
}

TEST_F(DriverTest, ComboMiLists)
{
    // The quoted parts are the items, D marks the one preselected, and +1 *10 turns the chosen
    // line into a value. Each entry holds its number, its value and the source line. The value
    // stays -1 until something is chosen.
    g.combomi[0] = {3, -1, L"COMBOMI 3 \"low\" D\"mid\" \"high\" +1 *10"};
    g.combomi[1] = {4, -1, L"COMBOMI 4 \"a\" \"b\""};
    g.combomi[2] = {5, -1, L"COMBOMI 5 \"x\" \"y\""};
    // The number 0 ends the list, so neither this entry nor the one after it opens a dialog.
    g.combomi[3] = {0, -1, L"COMBOMI 0 \"never\""};
    g.combomi[4] = {6, -1, L"COMBOMI 6 \"after the end\""};
    host_.choices = {2, -2, -1};
    host_.box_answers = {host::IDYES};
    // With no setups the setup choice is skipped and only the lists are shown.
    int set_count = 0;
    EXPECT_TRUE(choose_setup(set_count, path("part.nc")));
    EXPECT_EQ(texts("CsetDialog"), (std::vector<std::wstring>{L"low;mid;high; initial=1", L"a;b; initial=0",
                                                               L"x;y; initial=0"}));
    EXPECT_EQ(g.combomi[0].value, 30);   // (1 + 2) * 10
    EXPECT_EQ(g.combomi[1].value, -1);   // the dialog could not be shown
    EXPECT_EQ(g.combomi[2].value, 0);    // closed, then Continue
    EXPECT_EQ(g.combomi[4].value, -1);

    // A long item is cut; "no" to Continue ends the run.
    g.combomi[0] = {3, -1, L"COMBOMI 3 \"" + std::wstring(70, L'w') + L"\""};
    g.combomi[1].number = 0;
    host_.calls.clear();
    host_.choices = {-1};
    host_.box_answers = {host::IDNO};
    write_file("part.nc", "old");
    EXPECT_FALSE(choose_setup(set_count, path("part.nc")));
    EXPECT_EQ(texts("CsetDialog"), std::vector<std::wstring>{std::wstring(63, L'w') + L"; initial=0"});
    EXPECT_FALSE(exists("part.nc"));
}

TEST_F(DriverTest, ComboMiChoiceFromTheParameterFile)
{
    write_file("post.kmv", "LATHEOUTPUT\nMISC\nCOMBOMI 2 \"x\" \"y\" +5\n");
    host_.choices = {1};
    program(false);
    EXPECT_EQ(g.combomi[0].value, 6);
    EXPECT_EQ(posted(), post_of("mp.dll", "KMV_OUT.NCI", "part.nc"));
}

// ---------------------------------------------------------------------------
// make_kmv_nci, POSTEXE, editors
// ---------------------------------------------------------------------------

TEST_F(DriverTest, MakeKmvNciFailsVisibly)
{
    // The four variables receive details of the operation at hand. With these arguments the first
    // call returns 0 and the output equals the input byte for byte; the calls after it fail for
    // one reason each and return -1.
    int tool = 0, op = 0;
    int16_t type = 0, cycle = 0;
    EXPECT_EQ(make_kmv_nci(path("out.nci"), path("part.nci"), path("post.pst"), 0, nullptr, tool, op, type, cycle), 0);
    EXPECT_EQ(read_file("out.nci"), sample_nci);
    EXPECT_EQ(make_kmv_nci(path("out.nci"), path("none.nci"), L"", 0, nullptr, tool, op, type, cycle), -1);
    EXPECT_EQ(make_kmv_nci(path("no/out.nci"), path("part.nci"), L"", 0, nullptr, tool, op, type, cycle), -1);
    // A write error is a failed run too.
    EXPECT_EQ(make_kmv_nci(L"/dev/full", path("part.nci"), L"", 0, nullptr, tool, op, type, cycle), -1);
    EXPECT_TRUE(logged("kmv_nci:/dev/full   write failed"));
    EXPECT_TRUE(logged("none.nci   cannot be opened"));

    // Each failure says why in a box, naming the file and the system's reason.
    auto boxes = texts("message_box");
    // The two boxes belong to the two files that could not be opened, in the order of the calls.
    // The failed write is checked through its log line.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], L"KMV for Mastercam|The NCI file " + path("none.nci") +
                            L" cannot be opened: No such file or directory");
    EXPECT_EQ(boxes[1], L"KMV for Mastercam|" + path("no/out.nci") + L" cannot be written: No such file or directory");

    // The flag alone brings up the third box. The list of boxes still holds the first two, hence
    // the size 3 and the look at the last one.
    g.low_code_found = 1;
    host_.box_answers = {host::IDOK};
    make_kmv_nci(path("out.nci"), path("part.nci"), L"", 0, nullptr, tool, op, type, cycle);
    boxes = texts("message_box");
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes.back(), L"KMV for Mastercam|found parameter line less than or equal 20800\n please use "
                            L"parameter lines greater then or equal 30000");
}

TEST_F(DriverTest, PostExeArguments)
{
    write_postexe("tool.exe");
    // With the value 0 the words are passed as they stand. With 0.25 both words that begin with
    // -t, -t1 and -tol, become -t0.25, while x stays. The empty fifth word adds no argument.
    struct Case {
        double t_value;
        std::string args;   // after the NC path
    } cases[] = {
        {0, "-t1\nx\n-tol\n"},
        {0.25, "-t0.25\nx\n-t0.25\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t_value);
        g.post_exe_count = 5;
        const wchar_t* tokens[] = {L"tool", L"-t1", L"x", L"-tol", L""};
        for (int i = 0; i < 5; ++i)
            g.post_exe_args[i] = tokens[i];
        g.post_exe_t_value = c.t_value;
        run_post_post_exe(path("post.pst"), path("part.nc"));
        EXPECT_EQ(read_file("args.txt"), platform::to_utf8(path("part.nc")) + "\n" + c.args);
    }
    EXPECT_TRUE(logged(" > -t0.25"));

    // No fixed buffer: an NC path of more than 1021 characters arrives whole.
    std::filesystem::path deep = dir_;
    // Six names of 200 characters make more than 1200, each still short enough for one folder
    // name. The folders are not created, since the path is only passed on as an argument.
    for (int i = 0; i < 6; ++i)
        deep /= std::string(200, 'a' + i);
    const std::wstring long_nc = platform::from_utf8((deep / "part.nc").string());
    ASSERT_GT(long_nc.size(), 1021u);
    run_post_post_exe(path("post.pst"), long_nc);
    // The first line alone is compared, up to and including its line end, so a path cut short
    // anywhere would show.
    EXPECT_EQ(read_file("args.txt").substr(0, long_nc.size() + 1), platform::to_utf8(long_nc) + "\n");

    // A missing program is named in a box and nothing starts.
    g.post_exe_args[0] = L"none";
    host_.box_answers = {host::IDOK};
    run_post_post_exe(path("post.pst"), path("part.nc"));
    EXPECT_EQ(texts("message_box"), std::vector<std::wstring>{L"?|" + path("none.exe")});
    EXPECT_EQ(host_.box_styles, std::vector<unsigned>{0x30});
}

TEST_F(DriverTest, StartedProgramsNeverReadTheTerminal)
{
    // Whatever stands on our standard input (here a line already typed), the
    // POSTEXE program and the post command read nothing from it.
    write_file("tool.exe", "#!/bin/sh\ncat > \"$(dirname \"$0\")/stdin.txt\"\n");
    ::chmod((dir_ / "tool.exe").c_str(), 0755);
    // Keeps the real standard input so that it can be put back at the end, before the checks, for
    // the tests that follow.
    const int saved = ::dup(0);
    // Puts a pipe with one waiting line on standard input. The writing end is closed, so a program
    // that did read it would get the line and then the end of input, and could not hang the test.
    auto typed_ahead = [] {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ASSERT_EQ(::write(fds[1], "typed\n", 6), 6);
        ::close(fds[1]);
        ::dup2(fds[0], 0);
        ::close(fds[0]);
    };
    typed_ahead();
    g.post_exe_count = 1;
    g.post_exe_args[0] = L"tool";
    run_post_post_exe(path("post.pst"), path("part.nc"));
    // The script creates stdin.txt even if it reads nothing, so an empty file means "started and
    // read nothing". It is removed next so that the later check for its existence speaks of the
    // post command alone.
    const std::string after_postexe = read_file("stdin.txt");
    std::filesystem::remove(dir_ / "stdin.txt");
    // A fresh line for the second program, so the result does not depend on what the first one did
    // with its own.
    typed_ahead();
    host_.settings.post_command = path("tool.exe");
    write_file("post.kmv", "");
    program(false);
    ::dup2(saved, 0);
    ::close(saved);
    EXPECT_TRUE(exists("stdin.txt"));
    EXPECT_EQ(after_postexe, "");
    EXPECT_EQ(read_file("stdin.txt"), "");
}

TEST_F(DriverTest, EditFromFileOpensAbsolutePaths)
{
    // Covers both line ends, an empty line, a relative path and a last line without an end. Paths
    // with a drive letter and paths with a leading slash both count as absolute.
    write_file("list.txt", "C:\\nc\\a.nc\r\n/nc/b.nc\nrelative.nc\n\nD:\\last");
    edit_from_file(path("list.txt"));
    // the last line has no line end and keeps its last character
    EXPECT_EQ(texts("edit_filename"), (std::vector<std::wstring>{L"C:\\nc\\a.nc", L"/nc/b.nc", L"D:\\last"}));
    // The relative path is skipped but leaves a trace in the log. A list that cannot be opened
    // likewise leads to a log line and no editor.
    EXPECT_TRUE(logged(".... relative.nc"));
    edit_from_file(path("missing.txt"));
    EXPECT_TRUE(logged(" \xC3\x98v"));
}

TEST_F(DriverTest, EditFilenamesOpensEveryFileOfTheName)
{
    std::filesystem::create_directories(dir_ / "nc");
    // The name is compared without regard to case and without its last extension. part.tar.gz
    // counts as "part.tar", .part as a name of its own and partx.nc as "partx", so these three
    // stay closed. Part, which has no extension, matches.
    for (const char* f : {"PART.NC", "part.txt", "Part", "part.tar.gz", ".part", "partx.nc"})
        write_file(std::string("nc/") + f, "");
    edit_filenames(path("nc/"), L"Part");
    EXPECT_EQ(texts("edit_filename"), (std::vector<std::wstring>{path("nc/PART.NC"), path("nc/Part"), path("nc/part.txt")}));
}

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------

TEST_F(DriverTest, VersionBounds)
{
    // Values from 2100 to 2199 come back unchanged. Outside that range the answer is 2100, also
    // above it: 2200 gives 2100, not the nearest bound 2199.
    for (auto [in, out] : {std::pair{2099, 2100}, {2100, 2100}, {2150, 2150}, {2199, 2199}, {2200, 2100}, {-1, 2100}})
        EXPECT_EQ(m_version(in), out) << in;
}

TEST_F(DriverTest, AddInExportsItsEntryPoints)
{
    // RTLD_NOW resolves the functions the library needs at once, so a missing one fails here with
    // the text of dlerror and not at a later call.
    void* lib = ::dlopen(KMV_ADDIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    // The names are looked up exactly as written, so the entry points must be exported without C++
    // name mangling.
    for (const char* name : {"m_version", "PostMain", "m_main", "m_main_aggregate_check", "m_main_convert_kmv_nci_prm"})
        EXPECT_NE(::dlsym(lib, name), nullptr) << name;
    // dlsym gives an untyped address. The type in the cast has to match the exported function,
    // since nothing checks it.
    auto version = reinterpret_cast<int64_t (*)(int)>(::dlsym(lib, "m_version"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version(2150), 2150);
    ::dlclose(lib);
}

TEST_F(DriverTest, MainAsksForThreeFilesThenRuns)
{
    write_file("post.kmv", "LATHEOUTPUT\n");
    // Empty arguments, so what is posted at the end can only come from the pickers. The answers
    // below are used in the order of the dialogs: NCI, post, NC.
    host_.settings.post_args[0] = host_.settings.post_args[1] = host_.settings.post_args[2] = L"";
    host_.settings.nci_prefix = L"/ncis/";
    host_.settings.nc_prefix = L"/ncs/";
    host_.file_answers = {path("part.nci"), path("post.pst"), path("part.nc")};
    m_main();
    // The NCI and NC pickers start from the host's prefixes and the post picker from nothing. The
    // name suggested for the NC file is built from the NCI file just chosen, part.nci giving
    // part.NC.
    EXPECT_EQ(texts("file_dialog"), (std::vector<std::wstring>{
                                        L"NCI|/ncis/*.nci|NCI (*.NCI)|*.NCI|All (*.*)|*.*|",
                                        L"PST||PST (*.PST)|*.PST|All (*.*)|*.*|",
                                        L"NC|/ncs/part.NC|NC (*.NC)|*.NC|All (*.*)|*.*|",
                                    }));
    EXPECT_TRUE(logged("Run as Chook"));
    EXPECT_EQ(posted(), post_of("mp.dll", "KMV_OUT.NCI", "part.nc"));
    // This entry point runs as a chook, so the NC file is opened without any POSTEDIT in the
    // definition.
    EXPECT_EQ(texts("edit_filename"), std::vector<std::wstring>{path("part.nc")});
}

TEST_F(DriverTest, CancellingAPickerRunsNothing)
{
    host_.settings.post_args[1] = L"old.pst";
    // The empty second answer stands for Cancel. The NCI file chosen before it is already stored,
    // the post keeps its old value, and the third picker does not appear.
    host_.file_answers = {path("part.nci"), L""};
    m_main();
    EXPECT_EQ(host_.settings.post_args[0], path("part.nci"));
    EXPECT_EQ(host_.settings.post_args[1], L"old.pst");
    EXPECT_EQ(host_.count("file_dialog"), 2);
    EXPECT_EQ(host_.count("run_post_exe_dll"), 0);
    EXPECT_FALSE(logged("Try .pst"));

    // A name too long for post_args is refused, never cut.
    host_.calls.clear();
    // The name has 305 characters. It is refused with a box, and the argument keeps the file
    // stored by the first half of the test.
    host_.file_answers = {L"/" + std::wstring(300, L'n') + L".nci"};
    host_.box_answers = {host::IDOK};
    m_main();
    EXPECT_EQ(host_.settings.post_args[0], path("part.nci"));
    EXPECT_EQ(host_.count("message_box"), 1);
    EXPECT_EQ(host_.count("run_post_exe_dll"), 0);
}

TEST_F(DriverTest, ToolCommandsReturn)
{
    host_.box_answers = {host::IDOK, host::IDOK};
    EXPECT_EQ(m_main_aggregate_check(), 0);
    EXPECT_EQ(m_main_convert_kmv_nci_prm(), 0);
    // Nobody answers either dialog: the check changes nothing and closes.
    EXPECT_EQ(host_.count("AggregateCheckDialog.Create"), 1);
    EXPECT_EQ(host_.count("AggregateCheckDialog.Destroy"), 1);
    EXPECT_EQ(host_.count("operation_manager"), 0);
    // Nobody answers the conversion dialog: Enter converts its empty list and closes it.
    EXPECT_EQ(host_.count("ConvertKmvNciParameters.Create"), 1);
    EXPECT_EQ(host_.count("ConvertKmvNciParameters.Destroy"), 1);
}

// ---------------------------------------------------------------------------
// The kmv command
// ---------------------------------------------------------------------------


TEST_F(DriverTest, KmvPostOnTheExample)
{
    // The command runs as a separate process, so the checks rest on its output, its exit code and
    // the files it leaves. --work puts the log and KMV_OUT.NCI into the test folder.
    const std::string ex = KMV_EXAMPLES;
    const std::string nc = (dir_ / "table_table.nc").string();
    std::string out;
    int rc = run_command(std::string(KMV_CLI_PATH) + " post " + ex + "/table_table.nci " + ex + "/table_table.pst " +
                             nc + " --work " + dir_.string(),
                         dir_, out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("NC file:     " + nc + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("log:         " + dir_.string() + "/KMV/"), std::string::npos) << out;
    // The example converts, and the copy that stands for the post hands on KMV_OUT.NCI.
    EXPECT_NE(out.find("KMV_OUT.NCI: " + dir_.string() + "/KMV_OUT.NCI\n"), std::string::npos) << out;
    const std::string posted = read_path(nc);
    EXPECT_EQ(posted, read_path(dir_ / "KMV_OUT.NCI"));
    // The NC file holds the conversion, not the input: each operation's plane is the
    // machine's own (identity) after an ANGLES record; the 3+2 operation, whose plane
    // is turned 30 degrees about X, is reached by the tilting table A alone, and its
    // moves on the table-table machine with its pivot at the origin are the plane's.
    const std::vector<Record> in = records_of(read_path(std::filesystem::path(ex) / "table_table.nci"));
    const std::vector<Record> conv = records_of(posted);
    const std::vector<std::string> planes = data_of(conv, 1014), angles = data_of(conv, 30001);
    ASSERT_GE(planes.size(), 2u);
    ASSERT_GE(angles.size(), 2u);
    for (int op = 0; op < 2; ++op) {
        const std::vector<double> p = numbers_of(planes[op]), a = numbers_of(angles[op]);
        ASSERT_EQ(p.size(), 9u);
        // The nine numbers form a 3 by 3 matrix. Indexes 0, 4 and 8 are the diagonal, which i % 4
        // == 0 picks out, so an identity has 1 there and 0 elsewhere.
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(p[i], i % 4 == 0 ? 1 : 0, 1e-9) << "operation " << op + 1 << " plane " << planes[op];
        ASSERT_GE(a.size(), 2u);
        // The sign is left open: the table may turn by 30 or by -30 degrees depending on the
        // direction of its axis. The second angle has to stay 0 in both operations.
        EXPECT_NEAR(std::fabs(a[0]), op == 0 ? 0 : 30, 1e-9) << angles[op];
        EXPECT_NEAR(a[1], 0, 1e-9) << angles[op];
    }
    const std::vector<std::string> in_lines = data_of(in, 1), out_lines = data_of(conv, 1);
    // The conversion may add moves but must not lose any. The loop then compares the leading ones
    // number by number, within 1e-9.
    ASSERT_GE(out_lines.size(), in_lines.size());
    for (size_t i = 0; i < in_lines.size(); ++i) {
        const std::vector<double> a = numbers_of(in_lines[i]), b = numbers_of(out_lines[i]);
        ASSERT_EQ(a.size(), b.size());
        for (size_t k = 0; k < a.size(); ++k)
            EXPECT_NEAR(a[k], b[k], 1e-9) << in_lines[i] << " / " << out_lines[i];
    }

    out.clear();
    // Exit code 1 means that a run was started and failed; the wrong number of arguments further
    // down gives 2.
    rc = run_command(std::string(KMV_CLI_PATH) + " post " + ex + "/none.nci " + ex + "/table_table.pst " + nc, dir_, out);
    EXPECT_EQ(rc, 1) << out;
    // A run that ends before the conversion says so, not that it posted the input.
    out.clear();
    write_file("part.nci", sample_nci);
    write_file("post.pst", "# a post\n");
    write_file("post.kmv", "TILTING TABLE\nAXIS 1 0 0 0\nX_DIRECTION 1 0 0.1\n");
    write_file("part.nc", "old");
    rc = run_command(std::string(KMV_CLI_PATH) + " post " + (dir_ / "part.nci").string() + " " +
                         (dir_ / "post.pst").string() + " " + (dir_ / "part.nc").string(),
                     dir_, out);
    EXPECT_EQ(rc, 1) << out;
    EXPECT_NE(out.find("KMV_OUT.NCI: not written: the run ended before the conversion\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("posted unchanged"), std::string::npos) << out;
    EXPECT_FALSE(exists("part.nc"));

    out.clear();
    EXPECT_EQ(run_command(std::string(KMV_CLI_PATH) + " post a b", dir_, out), 2);
    out.clear();
    EXPECT_EQ(run_command(std::string(KMV_CLI_PATH) + " --help", dir_, out), 0);
    for (const char* word : {"post NCI POST NC", "version", "--units", "--nci-decimals", "--tolerance", "--chord-dev",
                             "--work", "--post-command", "--choose", "--host", "--machine",
                             // accepted values and where the log goes
                             "a whole number from 0 to 15", "a whole number from -1 to 32767", "mm (or metric)",
                             "KMV/DATE_TIME.log in the temporary folder ($TMPDIR"})
        EXPECT_NE(out.find(word), std::string::npos) << word;
}

// The host's operations and tools for an NCI file: NAME.host beside NAME.nci,
// unless --host names a file; a bad line is reported with its file and line.
TEST_F(DriverTest, KmvPostReadsHostDataBesideTheNciFile)
{
    const std::filesystem::path ex = KMV_EXAMPLES;
    std::filesystem::copy_file(ex / "table_table.nci", dir_ / "job.nci");
    std::filesystem::copy_file(ex / "table_table.pst", dir_ / "m.pst");
    // The added line asks for a record 30010 with the holder length, a value that can only come
    // from the host's tool data.
    write_file("m.kmv", read_path(ex / "table_table.kmv") + "HOLDERLENGTH 30010\n");
    // The holder has two sections with lengths of 10 and 22.5 as their third numbers. Their sum,
    // 32.5, is what the record must show.
    write_file("job.host", "# the job's tool\ntool = 1 holder 40,40,10 30,20,22.5\n");
    const std::string command = std::string(KMV_CLI_PATH) + " post " + (dir_ / "job.nci").string() + " " +
                                (dir_ / "m.pst").string() + " " + (dir_ / "job.nc").string();
    std::string out;
    EXPECT_EQ(run_command(command, dir_, out), 0) << out;
    EXPECT_NE(out.find("host data:   " + (dir_ / "job.host").string() + "\n"), std::string::npos) << out;
    EXPECT_NE(read_file("KMV_OUT.NCI").find("30010\r\n32.5\r\n"), std::string::npos);

    // This file names no tool, so the holder length falls to 0. That also shows that --host
    // replaces job.host, which is still there, and does not add to it.
    write_file("other.host", "units = inch\n");
    out.clear();
    EXPECT_EQ(run_command(command + " --host " + (dir_ / "other.host").string(), dir_, out), 0) << out;
    EXPECT_NE(out.find("host data:   " + (dir_ / "other.host").string() + "\n"), std::string::npos) << out;
    EXPECT_NE(read_file("KMV_OUT.NCI").find("30010\r\n0\r\n"), std::string::npos);

    write_file("job.host", "tool = one\n");
    out.clear();
    EXPECT_EQ(run_command(command, dir_, out), 2);
    EXPECT_NE(out.find("job.host:1: bad setting"), std::string::npos) << out;

    // Host data is optional: without the file the run succeeds and says "none".
    std::filesystem::remove(dir_ / "job.host");
    out.clear();
    EXPECT_EQ(run_command(command, dir_, out), 0) << out;
    EXPECT_NE(out.find("host data:   none\n"), std::string::npos) << out;
}
