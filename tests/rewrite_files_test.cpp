// Files a run rewrites in place (the misc-value edit and the program header of
// `kmv post`, `kmv convert-prm`), through the real binary: for each case the
// exit status, what the run says, and every file's bytes, permission bits and
// kind (file, link, folder) before and after, read with stat calls of the test's
// own. Links planted to a folder outside the run's must never be written
// through, a user's file never clobbered, and no temporary file may stay.
#include "command_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One thing found in a case's folder, as the checks compare it. What `bytes` means depends on
// `kind`; for a folder it stays empty, so a folder is compared by kind and mode alone.
struct Entry {
    // '?' stays when a path is neither link, folder nor regular file.
    char kind = '?';     // 'f' file, 'l' link, 'd' folder
    std::string bytes;   // a file's contents, a link's target
    unsigned mode = 0;
    bool operator==(const Entry& o) const { return kind == o.kind && bytes == o.bytes && mode == o.mode; }
};
using Tree = std::map<std::string, Entry>;   // by path relative to the case's folder

// Replaces the whole file. The stream is a temporary, closed at the end of the statement, so a
// caller may change the file's mode or start the program right after. The folder must exist
// already.
void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Everything under `root` but the run's temporary folder, never following a link.
Tree snapshot(const fs::path& root)
{
    Tree t;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        // Only the case's own top folder `tmp` is left out; one of that name further down would
        // have the relative path "job/tmp" and be recorded. Recursion has to be switched off
        // before the iterator moves on, or its contents would still be listed.
        if (rel == "tmp") {
            it.disable_recursion_pending();
            continue;
        }
        // lstat describes a link itself. With stat a link would be recorded as whatever it points
        // to, and a run that replaced the link by a plain file would go unnoticed.
        struct stat st {};
        EXPECT_EQ(::lstat(it->path().c_str(), &st), 0) << rel;
        Entry e;
        // Keeps the permission bits with setuid, setgid and sticky; the file type bits are cut off
        // because `kind` carries them.
        e.mode = st.st_mode & 07777;
        if (S_ISLNK(st.st_mode)) {
            e.kind = 'l';
            char target[4096];
            // readlink puts no terminating zero after the target, so the length it returns must be
            // used; on failure it returns -1 and the target is recorded as empty.
            const ssize_t n = ::readlink(it->path().c_str(), target, sizeof target);
            e.bytes.assign(target, n > 0 ? static_cast<size_t>(n) : 0);
        } else if (S_ISDIR(st.st_mode)) {
            e.kind = 'd';
        } else if (S_ISREG(st.st_mode)) {
            e.kind = 'f';
            e.bytes = slurp(it->path());
        }
        t[rel] = e;
    }
    return t;
}

// An entry of a snapshot; an empty one, and a failure, when it is missing.
const Entry& at(const Tree& t, const std::string& path)
{
    // Static, so that the reference handed back stays valid after the call. The failure added
    // below does not stop the test; the caller goes on with this empty entry.
    static const Entry none;
    const auto it = t.find(path);
    if (it != t.end())
        return it->second;
    ADD_FAILURE() << "missing: " << path;
    return none;
}

// The code lines of an NCI text, read apart from the engine's reader.
std::vector<std::string> code_lines(const std::string& text)
{
    // Line ends LF and CRLF give the same result, as a trailing CR is removed. Text after the last
    // newline is not counted as a line.
    std::vector<std::string> lines, codes;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    // A record is two lines, its code and its data, so the codes stand at the even indexes:
    // "1011\n0 0\n1012\n0 0\n" gives 1011 and 1012. A last code without a data line is dropped.
    for (size_t i = 0; i + 1 < lines.size(); i += 2)
        codes.push_back(lines[i]);
    return codes;
}
int count_code(const std::string& text, const std::string& code)
{
    // Codes are compared as whole text, so 5000 does not match 05000 or 50001, and a data line
    // that happens to hold the number is not counted.
    int n = 0;
    for (const std::string& c : code_lines(text))
        n += c == code;
    return n;
}

// Runs a shell command, as the user nobody when `nobody` and the tests run as
// root (root may write a read-only file; the user the case is about may not).
int run_as(const std::string& cmd, const fs::path& tmp, std::string& output, bool nobody)
{
    // Returns the command's exit status, -1 when the pipe fails or a signal ended the command, and
    // -2 when there is no user nobody. Tests not run as root already lack the right to write a
    // read-only file, so the ordinary call will do for them.
    if (!nobody || ::geteuid() != 0)
        return run_command(cmd, tmp, output);
    const passwd* pw = ::getpwnam("nobody");
    if (!pw)
        return -2;
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    // Standard input is /dev/null so the command cannot wait for the terminal, and its errors go
    // into the same output, where the expected messages are looked for.
    const std::string full = "TMPDIR='" + tmp.string() + "' " + cmd + " < /dev/null 2>&1";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups. If a step fails the child leaves with 126, which no case expects, so the command
        // never runs as root by mistake. _exit keeps the child from running the test program's own
        // exit handlers.
        if (::setgroups(0, nullptr) != 0 || ::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0)
            ::_exit(126);
        ::execl("/bin/sh", "sh", "-c", full.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    char buf[512];
    ssize_t n;
    // The loop ends when no process holds the write end any more, which is why the parent closes
    // its own copy first. Reading comes before waitpid because a command with more output than the
    // pipe holds would otherwise block and never finish.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        output.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A command ended by a signal has no exit status; -1 differs from every expected exit code, so
    // a crash fails the case.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Read once, before the tests start; the cases write copies of these texts into their own folders
// and never touch the example files.
const std::string example_nci = slurp(fs::path(KMV_EXAMPLES) / "table_table.nci");
const std::string example_kmv = slurp(fs::path(KMV_EXAMPLES) / "table_table.kmv");

// Two properties, a text with code 20001 and a double with code 5000. The header cases count and
// locate these codes in the rewritten NCI file, and the 1e999 case relies on the name Offset, so a
// change here has to be carried into them.
const std::string header_post = "# a post with a program header\n"
                                "#<Quelo_Kmv><ProgramHeader><Group name=\"Job\"><Properties>\n"
                                "#<Property name=\"Part\"><Value type=\"Text\" nci=\"20001\" default=\"P1\"/></Property>\n"
                                "#<Property name=\"Offset\"><Value type=\"Double\" nci=\"5000\" default=\"1.5\"/>"
                                "</Property>\n"
                                "#</Properties></Group></ProgramHeader>\n"
                                "#</Quelo_Kmv>\n";

// The example job with its first feed move's code line replaced.
std::string with_bad_code_line(const std::string& bad)
{
    std::string text = example_nci;
    const size_t at = text.find("\n1\n", text.find("\n999\n"));
    return text.replace(at + 1, 1, bad);
}

std::string prm_post(const std::vector<std::string>& section, const std::vector<std::string>& code)
{
    std::string s = "# a post\n#KMV_SECTION_START\n#OUTPUT\n";
    for (const std::string& l : section)
        s += "#" + l + "\n";
    s += "#KMV_SECTION_END\n";
    for (const std::string& l : code)
        s += l + "\n";
    return s;
}

// One row of the test. `setup` fills the folders before the first snapshot; what it puts there
// must survive the run with kind and mode intact. The rows are filled by position, so a new field
// in the middle would shift every one of them.
struct Case {
    // Only a pointer, so it must be a string literal; the text of a temporary string would be gone
    // when the case runs.
    const char* name;
    bool convert_prm = false;   // else kmv post job/job.nci job/job.pst job/job.nc
    bool as_nobody = false;
    // The command is repeated in the same folder without restoring anything, so a second run
    // starts from the files the first one rewrote. Every run must give `exit_code`.
    int runs = 1;
    std::function<void(const fs::path& dir)> setup;
    int exit_code = 0;
    // Looked for in the output of the last run only.
    std::vector<std::string> says;           // in the run's output
    std::set<std::string> changed;           // files whose bytes must change; every other one keeps them
    // Permitted, not required: a file listed here may be absent, but a new file not listed is a
    // failure.
    std::set<std::string> created;           // new files the run may leave
    // May be empty. For a `post` case with several runs the third argument holds the NC file's
    // text after each run; otherwise it holds what each run printed.
    std::function<void(const Tree& before, const Tree& after, const std::vector<std::string>& outputs)> check;
};

// For runs that succeed; the failing `post` cases list only KMV_OUT.NCI.
const std::set<std::string> post_outputs = {"job/job.nc", "job/KMV_OUT.NCI"};

// A machine definition beside the post; with `misc_edit` the misc-value editor runs.
void job(const fs::path& dir, const std::string& nci, const std::string& post, bool misc_edit)
{
    // The folder job must exist. A case that wants a link or another mode for one of these files
    // changes it after this call.
    put(dir / "job" / "job.nci", nci);
    put(dir / "job" / "job.pst", post);
    put(dir / "job" / "job.kmv", example_kmv + (misc_edit ? "MISC EDIT\n" : ""));
}

// The misc records stand just before every operation record of the rewritten file.
void misc_records_before_every_1016(const std::string& text)
{
    const std::vector<std::string> codes = code_lines(text);
    int ops = 0;
    for (size_t i = 0; i < codes.size(); ++i)
        if (codes[i] == "1016") {
            ++ops;
            // Two other records stand between 1012 and 1016, so the pair is at i - 4 and i - 3.
            // The index is unsigned: without this stop, an operation record among the first four
            // would wrap around and read outside the vector.
            ASSERT_GE(i, 4u);
            EXPECT_EQ(codes[i - 4], "1011");
            EXPECT_EQ(codes[i - 3], "1012");
        }
    // Without this, a file that has lost all its operation records would pass.
    EXPECT_GT(ops, 0);
}

// The table of cases. The values of a row are, in order: name, convert_prm, as_nobody, runs,
// setup, exit code, expected messages, files that must change, files that may appear, extra check.
std::vector<Case> cases()
{
    std::vector<Case> c;
    c.push_back({"misc edit: the user's job_TMP.nci and the NCI file's mode 0640 stay", false, false, 1,
                 [](const fs::path& d) {
                     job(d, example_nci, "# a post\n", true);
                     // This file is not among those that must change, so the comparison in the
                     // test requires its bytes to stay "mine".
                     put(d / "job" / "job_TMP.nci", "mine\n");
                     fs::permissions(d / "job" / "job.nci", fs::perms(0640));
                 },
                 0, {}, {"job/job.nci"}, post_outputs,
                 [](const Tree&, const Tree& after, const std::vector<std::string>&) {
                     misc_records_before_every_1016(at(after, "job/job.nci").bytes);
                 }});
    c.push_back({"misc edit: a folder named job_TMP.nci is no obstacle", false, false, 1,
                 [](const fs::path& d) {
                     job(d, example_nci, "# a post\n", true);
                     // No file can be opened for writing under this name, yet the run must succeed
                     // and still rewrite job.nci.
                     fs::create_directory(d / "job" / "job_TMP.nci");
                 },
                 0, {}, {"job/job.nci"}, post_outputs, nullptr});
    c.push_back({"misc edit: the NCI file is a link: its target is rewritten, the link stays", false, false, 1,
                 [](const fs::path& d) {
                     job(d, example_nci, "# a post\n", true);
                     // `job` has just written a plain file here; create_symlink throws if the name
                     // is taken.
                     fs::remove(d / "job" / "job.nci");
                     put(d / "outside" / "real.nci", example_nci);
                     fs::permissions(d / "outside" / "real.nci", fs::perms(0600));
                     // A relative target is resolved from the folder of the link, here job, so it
                     // leads to outside/real.nci.
                     fs::create_symlink("../outside/real.nci", d / "job" / "job.nci");
                 },
                 0, {}, {"outside/real.nci"}, post_outputs,
                 [](const Tree&, const Tree& after, const std::vector<std::string>&) {
                     misc_records_before_every_1016(at(after, "outside/real.nci").bytes);
                 }});
    c.push_back({"misc edit: a read-only NCI file is not rewritten, the run fails", false, true, 1,
                 [](const fs::path& d) {
                     job(d, example_nci, "# a post\n", true);
                     fs::permissions(d / "job" / "job.nci", fs::perms(0444));
                 },
                 1, {"No new nci file open", "job.nci cannot be written"}, {}, {"job/KMV_OUT.NCI"}, nullptr});
    c.push_back({"header: a link planted at job.KmvXml.kmvtmp is not written through", false, false, 1,
                 [](const fs::path& d) {
                     job(d, example_nci, header_post, false);
                     put(d / "outside" / "victim", "precious\n");
                     // If the run opened this name for writing, the bytes would land in
                     // outside/victim, which is not listed as changed. The link itself must also
                     // be there afterwards with the same target.
                     fs::create_symlink("../outside/victim", d / "job" / "job.KmvXml.kmvtmp");
                 },
                 0, {}, {"job/job.nci"}, {"job/job.nc", "job/KMV_OUT.NCI", "job/job.KmvXml"},
                 [](const Tree&, const Tree& after, const std::vector<std::string>&) {
                     // Had the planted link been moved to the final name, the entry would be of
                     // kind 'l'.
                     EXPECT_EQ(at(after, "job/job.KmvXml").kind, 'f');
                     EXPECT_EQ(count_code(at(after, "job/job.nci").bytes, "20001"), 1);
                 }});
    c.push_back({"header: a read-only NCI file is not rewritten, the run fails", false, true, 1,
                 [](const fs::path& d) {
                     job(d, example_nci, header_post, false);
                     fs::permissions(d / "job" / "job.nci", fs::perms(0444));
                 },
                 1, {"job.nci cannot be written", "the program header was not inserted"}, {}, {"job/KMV_OUT.NCI"},
                 nullptr});
    c.push_back({"header: a saved Double 1e999 is refused, naming the file and the value", false, false, 1,
                 [](const fs::path& d) {
                     job(d, example_nci, header_post, false);
                     // 1e999 lies far beyond the largest double, about 1.8e308, so it has no
                     // finite value. The file exists before the run and is not listed as changed,
                     // so the refusal must leave it as it is.
                     put(d / "job" / "job.KmvXml",
                         "<?xml version=\"1.0\"?><Quelo_Kmv><ProgramHeader><Group name=\"Job\">"
                         "<Property name=\"Offset\" value=\"1e999\"/></Group></ProgramHeader></Quelo_Kmv>\n");
                 },
                 1, {"job.KmvXml: the saved value of Offset is no finite number: 1e999"}, {}, {"job/KMV_OUT.NCI"},
                 nullptr});
    c.push_back({"header: two runs in a row insert the records once", false, false, 2,
                 [](const fs::path& d) { job(d, example_nci, header_post, false); }, 0, {}, {"job/job.nci"},
                 {"job/job.nc", "job/KMV_OUT.NCI", "job/job.KmvXml"},
                 [](const Tree& before, const Tree& after, const std::vector<std::string>& ncs) {
                     const std::string& nci = at(after, "job/job.nci").bytes;
                     EXPECT_EQ(count_code(nci, "20001"), 1);
                     EXPECT_EQ(count_code(nci, "5000"), 1);
                     // The records go just before the first 999, the rest as it was.
                     const std::vector<std::string> was = code_lines(at(before, "job/job.nci").bytes);
                     std::vector<std::string> now = code_lines(nci);
                     const auto first_999 = std::find(now.begin(), now.end(), "999");
                     // Makes sure that there are two code lines before the 999, so that the
                     // iterators below stay inside the vector.
                     ASSERT_GE(first_999 - now.begin(), 2);
                     // The codes stand in the reverse of the order in which `header_post` defines
                     // the properties: 5000 first, then 20001.
                     EXPECT_EQ(*(first_999 - 2), "5000");
                     EXPECT_EQ(*(first_999 - 1), "20001");
                     // Takes out the two inserted codes and leaves the 999. What remains must
                     // equal the codes from before the first run; the data lines are not compared
                     // here.
                     now.erase(first_999 - 2, first_999);
                     EXPECT_EQ(now, was);
                     ASSERT_EQ(ncs.size(), 2u);
                     // The second run starts from an NCI file that already has the records; its NC
                     // file must come out the same.
                     EXPECT_EQ(ncs[0], ncs[1]);
                 }});
    c.push_back({"header: a definition nested 25,000 deep is refused, the run goes on without it", false, false, 1,
                 [](const fs::path& d) { job(d, example_nci, nested_header_post(25000), false); }, 0, {}, {},
                 post_outputs, nullptr});
    // Both texts get past a lenient number reader: strtod takes "nan" as a number and reads "1x"
    // as 1, stopping at the x. The setup captures `bad` by value because it runs long after this
    // loop has ended.
    for (const char* bad : {"nan", "1x"})
        c.push_back({bad[0] == 'n' ? "header: a code line nan fails the run, the NCI file unchanged"
                                   : "header: a code line 1x fails the run, the NCI file unchanged",
                     false, false, 1, [bad](const fs::path& d) { job(d, with_bad_code_line(bad), header_post, false); },
                     1, {"\"" + std::string(bad) + "\" is no record code"}, {}, {"job/KMV_OUT.NCI"},
                     nullptr});

    c.push_back({"misc edit: a code line nan fails the run, the NCI file unchanged", false, false, 1,
                 [](const fs::path& d) { job(d, with_bad_code_line("nan"), "# a post\n", true); }, 1,
                 {"\"nan\" is no record code"}, {}, {"job/KMV_OUT.NCI"}, nullptr});
    c.push_back({"convert-prm: a link planted at job.pst.kmvtmp is not written through", true, false, 1,
                 [](const fs::path& d) {
                     // The two rewritten lines of the expected message are the keyword in the
                     // section and the test in the code: both must move from 20900 to 31000, or
                     // the post would test for a code that is no longer the keyword's.
                     put(d / "job" / "job.pst", prm_post({"NEXTTOOLVECTOR 20900"}, {"if prmcode$ = 20900, x"}));
                     put(d / "outside" / "victim", "precious\n");
                     fs::create_symlink("../outside/victim", d / "job" / "job.pst.kmvtmp");
                 },
                 0, {"NEXTTOOLVECTOR 20900 -> 31000; 2 lines rewritten"}, {"job/job.pst"}, {}, nullptr});
    c.push_back({"convert-prm: the post is a link: its target is rewritten, mode kept, the link stays", true, false, 1,
                 [](const fs::path& d) {
                     put(d / "outside" / "real.pst", prm_post({"NEXTTOOLVECTOR 20900"}, {"if prmcode$ = 20900, x"}));
                     fs::permissions(d / "outside" / "real.pst", fs::perms(0640));
                     fs::create_symlink("../outside/real.pst", d / "job" / "job.pst");
                 },
                 0, {"NEXTTOOLVECTOR 20900 -> 31000; 2 lines rewritten"}, {"outside/real.pst"}, {},
                 [](const Tree&, const Tree& after, const std::vector<std::string>&) {
                     // The whole text is compared, so the run may change the two numbers and
                     // nothing else.
                     EXPECT_EQ(at(after, "outside/real.pst").bytes,
                               prm_post({"NEXTTOOLVECTOR 31000"}, {"if prmcode$ = 31000, x"}));
                 }});
    c.push_back({"convert-prm: a read-only post is left as it was", true, true, 1,
                 [](const fs::path& d) {
                     put(d / "job" / "job.pst", prm_post({"NEXTTOOLVECTOR 20900"}, {"if prmcode$ = 20900, x"}));
                     fs::permissions(d / "job" / "job.pst", fs::perms(0444));
                 },
                 1, {"not converted, it cannot be opened for writing"}, {}, {}, nullptr});
    // 2147483648 is the first value past a 32-bit signed int, whose largest is 2147483647;
    // 99999999999 does not fit in 32 bits at all.
    for (const char* big : {"99999999999", "2147483648"})
        c.push_back({big[0] == '9' ? "convert-prm: a code 99999999999 is refused naming its line"
                                   : "convert-prm: a code 2147483648 is refused naming its line",
                     true, false, 1,
                     [big](const fs::path& d) {
                         put(d / "job" / "job.pst", prm_post({"NEXTTOOLVECTOR 20900", std::string("ANGLES ") + big},
                                                             {"if prmcode$ = 20900, x"}));
                     },
                     1, {"not converted, line 5: the NCI code " + std::string(big)}, {}, {},
                     [](const Tree&, const Tree&, const std::vector<std::string>& out) {
                         // The run must not announce a conversion it did not write.
                         EXPECT_EQ(out[0].find("->"), std::string::npos) << out[0];
                     }});
    c.push_back({"convert-prm: a code its line writes 020900 is refused: its tests would change alone", true, false,
                 1,
                 [](const fs::path& d) {
                     put(d / "job" / "job.pst", prm_post({"ANGLES 020900"}, {"if prmcode$ = 20900, x"}));
                 },
                 1, {"not converted, line 4: its code is not written as a plain number"}, {}, {}, nullptr});
    c.push_back({"convert-prm: DISTANCETIME's six codes move together past a used code", true, false, 1,
                 [](const fs::path& d) {
                     // The keyword's 20000 stands for 19999 to 20004, so the three tests lie at
                     // offsets -1, +1 and +4: both ends of the range and one code inside.
                     put(d / "job" / "job.pst", prm_post({"ANGLES 31002", "DISTANCETIME 20000"},
                                                         {"if prmcode$ = 19999, a", "if prmcode$ = 20001, b",
                                                          "if prmcode$ = 20004, c"}));
                 },
                 0, {}, {"job/job.pst"}, {},
                 [](const Tree&, const Tree& after, const std::vector<std::string>& out) {
                     // The keyword's number D stands for D-1..D+4; each test keeps its
                     // offset from it, and none of them is ANGLES's 31002.
                     const std::string& post = at(after, "job/job.pst").bytes;
                     // The match refers into `post`, which is itself a reference into the
                     // snapshot, so the text outlives it.
                     std::smatch m;
                     ASSERT_TRUE(std::regex_search(post, m, std::regex("#DISTANCETIME (\\d+)")));
                     const int d = std::stoi(m[1]);
                     // The six codes must lie wholly above or wholly below 31002. A new number
                     // 31003 would fail, since its range 31002 to 31007 starts on the used code;
                     // 31004 passes with 31003 to 31008.
                     EXPECT_TRUE(d - 1 > 31002 || d + 4 < 31002) << d;
                     EXPECT_NE(post.find("#ANGLES 31002\n"), std::string::npos);
                     for (const auto& [offset, tag] : std::vector<std::pair<int, std::string>>{{-1, "a"}, {1, "b"}, {4, "c"}})
                         EXPECT_NE(post.find("if prmcode$ = " + std::to_string(d + offset) + ", " + tag),
                                   std::string::npos)
                             << tag << "\n"
                             << post;
                     // What is printed is what the file shows.
                     EXPECT_NE(out[0].find("DISTANCETIME 20000 -> " + std::to_string(d)), std::string::npos) << out[0];
                 }});
    return c;
}

class RewriteFilesTest : public ::testing::Test {
protected:
    fs::path dir_;
    void SetUp() override
    {
        // The process number keeps test programs running at the same time apart; a folder left by
        // an earlier process with the same number is cleared first.
        dir_ = fs::temp_directory_path() / ("kmv_rewrite_files_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
    }
    void TearDown() override
    {
        // With an error code remove_all does not throw, so a failed clean-up does not fail the
        // test.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
};

// Gives a case's folders to the user nobody, so it can run there.
bool give_to_nobody(const fs::path& root)
{
    const passwd* pw = ::getpwnam("nobody");
    if (!pw)
        return false;
    // lchown changes the owner of a link itself, not of its target. The root needs its own call
    // because the iterator lists only what is below it.
    bool ok = ::lchown(root.c_str(), pw->pw_uid, pw->pw_gid) == 0;
    for (const auto& e : fs::recursive_directory_iterator(root))
        ok = ::lchown(e.path().c_str(), pw->pw_uid, pw->pw_gid) == 0 && ok;
    return ok;
}

} // namespace

TEST_F(RewriteFilesTest, FilesTheRunRewritesInPlace)
{
    int index = 0;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so nothing one case leaves can hide or cause a failure in
        // the next.
        const fs::path d = dir_ / ("case" + std::to_string(index++));
        fs::create_directories(d / "job");
        fs::create_directories(d / "outside");
        fs::create_directories(d / "tmp");
        c.setup(d);
        // The order is setup, change of owner, snapshot: files made after the change would still
        // belong to root, and the run as nobody could not rewrite them.
        if (c.as_nobody && ::geteuid() == 0 && !give_to_nobody(d)) {
            ADD_FAILURE() << "no user nobody to run the case as";
            continue;
        }
        const Tree before = snapshot(d);
        const std::string cmd =
            c.convert_prm
                ? std::string(KMV_CLI_PATH) + " convert-prm '" + (d / "job" / "job.pst").string() + "'"
                : std::string(KMV_CLI_PATH) + " post '" + (d / "job" / "job.nci").string() + "' '" +
                      (d / "job" / "job.pst").string() + "' '" + (d / "job" / "job.nc").string() + "'";
        std::vector<std::string> outputs, ncs;
        int status = 0;
        for (int run = 0; run < c.runs; ++run) {
            std::string out;
            status = run_as(cmd, d / "tmp", out, c.as_nobody);
            EXPECT_EQ(status, c.exit_code) << "run " << run + 1 << ":\n" << out;
            outputs.push_back(out);
            // Read after each run, because the next run writes the same file again.
            ncs.push_back(slurp(d / "job" / "job.nc"));
        }
        for (const std::string& s : c.says)
            EXPECT_NE(outputs.back().find(s), std::string::npos) << s << "\n" << outputs.back();
        const Tree after = snapshot(d);

        // Everything that was there is still what it was (kind, mode, link
        // target), and its bytes changed only where the case says they must.
        for (const auto& [path, was] : before) {
            SCOPED_TRACE(path);
            const auto it = after.find(path);
            if (it == after.end()) {
                ADD_FAILURE() << "gone: " << path;
                continue;
            }
            EXPECT_EQ(it->second.kind, was.kind);
            EXPECT_EQ(it->second.mode, was.mode);
            // A link's bytes are its target path, so they must stay the same even when the file it
            // leads to is listed as changed.
            if (was.kind == 'l' || !c.changed.count(path))
                EXPECT_EQ(it->second.bytes, was.bytes);
            else
                EXPECT_NE(it->second.bytes, was.bytes);
        }
        // Nothing new but the run's own outputs: no temporary file stays.
        for (const auto& [path, now] : after)
            if (!before.count(path)) {
                EXPECT_TRUE(c.created.count(path)) << "left behind: " << path;
                // Even a permitted output has to be a regular file; a link or folder under its
                // name fails.
                EXPECT_EQ(now.kind, 'f') << path;
            }
        if (c.exit_code != 0) {
            EXPECT_FALSE(after.count("job/job.nc"));   // a failed run leaves no NC file
        }
        // The snapshots were taken before the first run and after the last, so a check sees the
        // combined effect of all runs.
        if (c.check)
            c.check(before, after, c.convert_prm ? outputs : (c.runs > 1 ? ncs : outputs));
    }
}
