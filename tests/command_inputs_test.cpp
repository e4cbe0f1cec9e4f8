// The slips a user makes on the `kmv post` and `kmv convert-prm` command lines
// (a name typed twice, a link or hard link between two names, a folder where
// a file belongs, a file without read permission, a link to nothing, a post
// program that cannot be started), through the real command. Every file the
// run reads or writes is among them: the values file of a program header, the
// simulation's solids, the drill-head files, the words of the post command.
// No slip may change or remove a file, folder or link that stood there
// before: every one is compared afterwards by its bytes, its inode and a
// link's target, read with std::filesystem and plain stream reads, and a run
// that fails or is refused leaves nothing new. Each says what is wrong,
// naming the file and the cause, with its own exit status.
#include "command_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What a file, folder or link is, to tell it was left alone.
struct Entry {
    fs::file_type type = fs::file_type::none;
    ino_t inode = 0;
    std::string bytes;
    std::string target;   // what a link holds
    bool operator==(const Entry&) const = default;
};

std::map<std::string, Entry> snapshot(const fs::path& folder)
{
    std::map<std::string, Entry> all;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder)) {
        Entry entry;
        entry.type = e.symlink_status().type();
        struct stat st {};
        if (::lstat(e.path().c_str(), &st) == 0)
            entry.inode = st.st_ino;
        if (entry.type == fs::file_type::regular)
            entry.bytes = slurp(e.path());
        if (entry.type == fs::file_type::symlink)
            entry.target = fs::read_symlink(e.path()).string();
        // By the name itself: fs::relative would follow a link to its target.
        all[e.path().lexically_relative(folder).string()] = entry;
    }
    return all;
}

// Replaces every '@' by the job folder.
std::string at(std::string text, const fs::path& job)
{
    for (size_t p = text.find('@'); p != std::string::npos; p = text.find('@', p + job.string().size()))
        text.replace(p, 1, job.string());
    return text;
}

const char* const POST = "post @/job.nci @/job.pst @/job.nc";

struct Row {
    const char* what;
    std::function<void(const fs::path& job)> plant;   // the slip, made before the run
    std::string args;                // after "kmv"; '@' is the job folder
    bool other_user;                 // root reads every file: run it as another user
    int status;
    std::vector<std::string> says;   // in what the command printed; '@' is the job folder
    bool stale_nc = false;           // an earlier job.nc stands there, and goes
    bool on_stderr = false;          // `says` must stand on stderr
    std::string env = "";            // put before the command; '@' is the job folder
};

void no_read(const fs::path& p) { fs::permissions(p, fs::perms::none); }

// Appends lines to the machine definition.
void add_to_kmv(const fs::path& job, const std::string& lines) { spit(job / "job.kmv", slurp(job / "job.kmv") + lines); }

// A program header in the post: one Integer bound to NCI code 5000.
const char* const HEADER = "#<Quelo_Kmv><ProgramHeader><Group name=\"Job\"><Properties><Property name=\"P\">"
                           "<Value type=\"Integer\" nci=\"5000\" default=\"7\"/></Property></Properties></Group>"
                           "</ProgramHeader></Quelo_Kmv>\n";

// The simulation with tool solids (and the chuck's).
const char* const SOLIDS = "MACHSIM= X=100\nOUTPUT\nMAKESTLTOOLS 0.01\nMAKESTLCHUCK\n";
// Why a toolN.stl the run may never write counts.
const std::string SOLIDS_HELD =
    " (every toolN.stl beside the post is held for the tool solids, since the tool numbers come from the conversion)\n";

// The drill-head example as job.*: its .drd names HEAD3, so HEAD3.DRH is read.
void drill_head_job(const fs::path& job)
{
    const fs::path ex = KMV_EXAMPLES;
    for (const char* ext : {".nci", ".pst", ".kmv", ".drd", ".host"}) {
        fs::remove(job / ("job" + std::string(ext)));
        fs::copy_file(ex / ("drill_head" + std::string(ext)), job / ("job" + std::string(ext)));
    }
    fs::copy_file(ex / "HEAD3.DRH", job / "HEAD3.DRH");
}

// A script the post command may run.
void script(const fs::path& p, bool executable)
{
    spit(p, "#!/bin/sh\ncp \"$1\" \"$3\"\n");
    fs::permissions(p, executable ? fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec
                                  : fs::perms::owner_read | fs::perms::owner_write);
}

void earlier_nc(const fs::path& job) { spit(job / "job.nc", "an earlier NC program"); }

const std::vector<Row>& rows()
{
    static const std::vector<Row> table = {
        {"NC = post", nullptr, "post @/job.nci @/job.pst @/job.pst", false, 2,
         {"kmv: the NC file and the post are one file: @/job.pst\n"}},
        {"NC = NCI", nullptr, "post @/job.nci @/job.pst @/job.nci", false, 2,
         {"kmv: the NC file and the NCI file are one file: @/job.nci\n"}},
        {"NC = the machine definition", nullptr, "post @/job.nci @/job.pst @/job.kmv", false, 2,
         {"kmv: the NC file and the machine definition are one file: @/job.kmv\n"}},
        {"NC = the host data file", [](const fs::path& job) { spit(job / "job.host", "units = inch\n"); },
         "post @/job.nci @/job.pst @/job.host --host @/job.host", false, 2,
         {"kmv: the NC file and the host data file are one file: @/job.host\n"}},
        {"NCI named KMV_OUT.NCI in the work folder",
         [](const fs::path& job) { fs::rename(job / "job.nci", job / "KMV_OUT.NCI"); },
         "post @/KMV_OUT.NCI @/job.pst @/job.nc --work @", false, 2,
         {"kmv: KMV_OUT.NCI and the NCI file are one file: @/KMV_OUT.NCI\n"}},
        {"NC a hard link of the post, with a post program",
         [](const fs::path& job) { fs::create_hard_link(job / "job.pst", job / "job.nc"); },
         std::string(POST) + " --post-command @/../post.sh", false, 2,
         {"kmv: the NC file @/job.nc and the post @/job.pst are one file\n"}},
        {"NC = the post program", [](const fs::path& job) { fs::copy_file(job / "../post.sh", job / "post.sh"); },
         "post @/job.nci @/job.pst @/post.sh --post-command @/post.sh",
         false, 2, {"kmv: the NC file and the post program are one file: @/post.sh\n"}},
        {"NC a link to the NCI file", [](const fs::path& job) { fs::create_symlink(job / "job.nci", job / "job.nc"); },
         POST, false, 2, {"kmv: the NC file @/job.nc and the NCI file @/job.nci are one file\n"}},
        {"the simulation's .CL file is the NCI file",
         [](const fs::path& job) {
             fs::rename(job / "job.nci", job / "job.CL");
             spit(job / "job.kmv", slurp(job / "job.kmv") + "MACHSIM= PST\n");
         },
         "post @/job.CL @/job.pst @/job.nc", false, 2,
         {"kmv: the .CL file and the NCI file are one file: @/job.CL\n"}},
        {"a folder at the NC path",
         [](const fs::path& job) {
             fs::create_directories(job / "job.nc");
             spit(job / "job.nc" / "inside", "kept");
         },
         POST, false, 2, {"kmv: the NC file @/job.nc is a folder\n"}},
        {"an empty folder at the NC path", [](const fs::path& job) { fs::create_directories(job / "job.nc"); }, POST,
         false, 2, {"kmv: the NC file @/job.nc is a folder\n"}},
        {"a .kmv that is a folder",
         [](const fs::path& job) {
             fs::remove(job / "job.kmv");
             fs::create_directories(job / "job.kmv");
         },
         POST, false, 1, {"kmv: the run failed: the machine definition @/job.kmv cannot be read: Is a directory\n"},
         true, false, ""},
        {"an unreadable .kmv", [](const fs::path& job) { no_read(job / "job.kmv"); }, POST, true, 1,
         {"kmv: the run failed: the machine definition @/job.kmv cannot be read: Permission denied\n"}, true, false, ""},
        {"a missing post", nullptr, "post @/job.nci @/nope.pst @/job.nc", false, 2,
         {"kmv: the post @/nope.pst does not exist: nothing can be posted without it\n"}},
        {"an unreadable post", [](const fs::path& job) { no_read(job / "job.pst"); }, POST, true, 2,
         {"kmv: the post @/job.pst cannot be read: Permission denied\n"}},
        {"a post that is a folder", [](const fs::path& job) { fs::create_directories(job / "dir.pst"); },
         "post @/job.nci @/dir.pst @/job.nc", false, 2, {"kmv: the post @/dir.pst cannot be read: Is a directory\n"}},
        {"convert-prm on an unreadable post", [](const fs::path& job) { no_read(job / "job.pst"); },
         "convert-prm @/job.pst", true, 1, {"kmv: @/job.pst: not converted, it cannot be read: Permission denied\n"},
         false, true, ""},
        {"convert-prm on a folder", [](const fs::path& job) { fs::create_directories(job / "dir.pst"); },
         "convert-prm @/dir.pst", false, 1, {"kmv: @/dir.pst: not converted, it cannot be read: Is a directory\n"},
         false, true, ""},
        {"convert-prm --help", nullptr, "convert-prm --help", false, 0, {"usage: kmv convert-prm POST..."}},
        {"a missing --work", nullptr, std::string(POST) + " --work @/none", false, 2,
         {"kmv: the work folder @/none does not exist\n"}},
        {"a missing NC folder", nullptr, "post @/job.nci @/job.pst @/none/job.nc", false, 2,
         {"kmv: the folder of the NC file @/none/job.nc does not exist: @/none/\n"}},
        // Falls back as the host does, and says so.
        {"a --work that cannot be written",
         [](const fs::path& job) {
             fs::create_directories(job / "ro");
             fs::permissions(job / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                             fs::perms::others_exec);
         },
         std::string(POST) + " --work @/ro", true, 0,
         {"kmv: warning: KMV_OUT.NCI cannot be written in the work folder @/ro/ (Permission denied): it goes to "}},

        // The program-header values NAME.KmvXml are written beside the NCI file.
        {"the values file is the post",
         [](const fs::path& job) {
             spit(job / "job.KmvXml", slurp(job / "job.pst") + HEADER);
             fs::copy_file(job / "job.kmv", job / "job.KmvXml.kmv");
         },
         "post @/job.nci @/job.KmvXml @/job.nc", false, 2,
         {"kmv: the program-header values file and the post are one file: @/job.KmvXml\n"}},
        {"the values file is the host data file",
         [](const fs::path& job) {
             spit(job / "job.pst", slurp(job / "job.pst") + HEADER);
             spit(job / "job.KmvXml", "units = inch\n");
         },
         std::string(POST) + " --host @/job.KmvXml", false, 2,
         {"kmv: the program-header values file and the host data file are one file: @/job.KmvXml\n"}},
        // Refused with a header in the post: no header inserted into the NCI
        // file, no values file written.
        {"a refused run with a program header",
         [](const fs::path& job) { spit(job / "job.pst", slurp(job / "job.pst") + HEADER); },
         "post @/job.nci @/job.pst @/job.kmv", false, 2,
         {"kmv: the NC file and the machine definition are one file: @/job.kmv\n"}},
        // The header rewrites the NCI file: not when it is the post.
        {"the NCI file a header rewrites is the post",
         [](const fs::path& job) { spit(job / "job.pst", slurp(job / "job.nci") + HEADER); },
         "post @/job.pst @/job.pst @/job.nc", false, 2,
         {"kmv: the NCI file and the post are one file: @/job.pst\n"}},

        // MISC OP_PRM (without EDIT) rewrites the NCI file too: not when it is
        // the definition or the post.
        {"the NCI file an OP_PRM run rewrites is the definition",
         [](const fs::path& job) { add_to_kmv(job, "MISC OP_PRM\n"); }, "post @/job.kmv @/job.pst @/job.nc", false, 2,
         {"kmv: the NCI file and the machine definition are one file: @/job.kmv\n"}},
        {"the NCI file an OP_PRM run rewrites is the post",
         [](const fs::path& job) {
             add_to_kmv(job, "MISC OP_PRM\n");
             spit(job / "job.pst", slurp(job / "job.nci"));
         },
         "post @/job.pst @/job.pst @/job.nc", false, 2, {"kmv: the NCI file and the post are one file: @/job.pst\n"}},

        // The simulation's solids go beside the post as toolN.stl and chuck.stl.
        {"the NCI file stands where a tool solid goes",
         [](const fs::path& job) {
             fs::rename(job / "job.nci", job / "tool1.stl");
             add_to_kmv(job, SOLIDS);
         },
         "post @/tool1.stl @/job.pst @/job.nc", false, 2,
         {"kmv: the tool solid and the NCI file are one file: @/tool1.stl" + SOLIDS_HELD}},
        {"a link to the NCI file stands where a tool solid goes",
         [](const fs::path& job) {
             fs::create_symlink("job.nci", job / "tool7.stl");
             add_to_kmv(job, SOLIDS);
         },
         POST, false, 2, {"kmv: the tool solid @/tool7.stl and the NCI file @/job.nci are one file" + SOLIDS_HELD}},
        {"the post stands where the chuck solid goes",
         [](const fs::path& job) {
             fs::rename(job / "job.pst", job / "chuck.stl");
             fs::rename(job / "job.kmv", job / "chuck.kmv");
             spit(job / "chuck.kmv", slurp(job / "chuck.kmv") + SOLIDS);
         },
         "post @/job.nci @/chuck.stl @/job.nc", false, 2,
         {"kmv: the chuck solid and the post are one file: @/chuck.stl\n"}},
        // A refused simulation run leaves a link planted at KMV_OUT.NCI.
        {"a refused simulation run with a link at KMV_OUT.NCI",
         [](const fs::path& job) {
             fs::rename(job / "job.nci", job / "job.CL");
             add_to_kmv(job, "MACHSIM= PST\n");
             spit(job / "elsewhere", "kept");
             fs::create_symlink("elsewhere", job / "KMV_OUT.NCI");
         },
         "post @/job.CL @/job.pst @/job.nc", false, 2,
         {"kmv: the .CL file and the NCI file are one file: @/job.CL\n"}},

        // The drill-head files are read beside the post.
        {"NC = the .DRH file", drill_head_job, "post @/job.nci @/job.pst @/HEAD3.DRH", false, 2,
         {"kmv: the NC file and the drill-head file are one file: @/HEAD3.DRH\n"}},
        {"NC = the .drd file", drill_head_job, "post @/job.nci @/job.pst @/job.drd", false, 2,
         {"kmv: the NC file and the drill-head file are one file: @/job.drd\n"}},

        // Every word of the post command that names a file, and the program on PATH.
        {"NC = a script the post command names",
         [](const fs::path& job) { script(job / "post.sh", true); },
         "post @/job.nci @/job.pst @/post.sh --post-command 'sh @/post.sh'", false, 2,
         {"kmv: the NC file and a file named in the post command are one file: @/post.sh\n"}},
        {"NC = the program found on PATH",
         [](const fs::path& job) {
             fs::create_directories(job / "bin");
             script(job / "bin" / "kmv-test-post", true);
         },
         "post @/job.nci @/job.pst @/bin/kmv-test-post --post-command kmv-test-post", false, 2,
         {"kmv: the NC file and the post program are one file: @/bin/kmv-test-post\n"}, false, false,
         "PATH='@/bin':\"$PATH\" "},
        // The POSTEXE program beside the post and the files its words name.
        {"NC = the POSTEXE program",
         [](const fs::path& job) {
             add_to_kmv(job, "POSTEXE nccheck\n");
             script(job / "nccheck.exe", true);
         },
         "post @/job.nci @/job.pst @/nccheck.exe --work @", false, 2,
         {"kmv: the NC file and the POSTEXE program are one file: @/nccheck.exe\n"}},
        {"NC = a file POSTEXE names",
         [](const fs::path& job) {
             add_to_kmv(job, "POSTEXE nccheck " + (job / "limits.txt").string() + "\n");
             spit(job / "limits.txt", "limits");
         },
         "post @/job.nci @/job.pst @/limits.txt", false, 2,
         {"kmv: the NC file and a file named in POSTEXE are one file: @/limits.txt\n"}},
        // A tab separates words as a blank does.
        {"a tab between the words of the post command", nullptr,
         std::string(POST) + " --post-command '/bin/sh\t@/../post.sh'", false, 0, {"NC file:     @/job.nc\n"}},

        // A post program that cannot be started: refused before anything is
        // written, the old NC file kept.
        {"an empty post command", earlier_nc, std::string(POST) + " --post-command ''", false, 2,
         {"kmv: bad value for --post-command"}},
        {"a post command of an empty word", earlier_nc, std::string(POST) + " --post-command '\"\"'", false, 2,
         {"kmv: bad value for --post-command"}},
        {"a missing post program", earlier_nc, std::string(POST) + " --post-command '@/none.sh -x'", false, 2,
         {"kmv: the post program @/none.sh cannot be started: it does not exist\n"}},
        {"a post program that is not executable",
         [](const fs::path& job) {
             earlier_nc(job);
             script(job / "plain.sh", false);
         },
         std::string(POST) + " --post-command @/plain.sh", true, 2,
         {"kmv: the post program @/plain.sh cannot be started: it is not executable"}},
        {"a post program that is a folder",
         [](const fs::path& job) {
             earlier_nc(job);
             fs::create_directories(job / "post.d");
         },
         std::string(POST) + " --post-command @/post.d", false, 2,
         {"kmv: the post program @/post.d cannot be started: it is a folder\n"}},
        {"a post program not on PATH", earlier_nc, std::string(POST) + " --post-command kmv-no-such-post", false, 2,
         {"kmv: the post program kmv-no-such-post cannot be started: no program of that name on the PATH\n"}},

        // A link to nothing at a name the run reads is no absent file.
        {"a dangling link at the .kmv",
         [](const fs::path& job) {
             fs::remove(job / "job.kmv");
             fs::create_symlink("gone.kmv", job / "job.kmv");
         },
         POST, false, 1,
         {"kmv: the run failed: the machine definition @/job.kmv is a link to gone.kmv, which does not exist\n"},
         true, false, ""},
        {"a dangling link at the host data file beside the NCI file",
         [](const fs::path& job) { fs::create_symlink("gone.host", job / "job.host"); }, POST, false, 1,
         {"kmv: the run failed: the host data file @/job.host is a link to gone.host, which does not exist\n"},
         true, false, ""},
        {"a dangling link at the .drd",
         [](const fs::path& job) {
             drill_head_job(job);
             fs::remove(job / "job.drd");
             fs::create_symlink("gone.drd", job / "job.drd");
             spit(job / "job.DRH", slurp(job / "HEAD3.DRH"));
         },
         POST, false, 1,
         {"kmv: the run failed: the drill-head file @/job.drd is a link to gone.drd, which does not exist\n"},
         true, false, ""},
        {"a link loop at the .drd",
         [](const fs::path& job) {
             drill_head_job(job);
             fs::remove(job / "job.drd");
             fs::create_symlink("loop.drd", job / "job.drd");
             fs::create_symlink("job.drd", job / "loop.drd");
             spit(job / "job.DRH", slurp(job / "HEAD3.DRH"));
         },
         POST, false, 1,
         {"kmv: the run failed: the drill-head file @/job.drd cannot be read: Too many levels of symbolic links\n"},
         true, false, ""},
        {"a two-step link to nothing at the .drd",
         [](const fs::path& job) {
             drill_head_job(job);
             fs::remove(job / "job.drd");
             fs::create_symlink("mid.drd", job / "job.drd");
             fs::create_symlink("gone.drd", job / "mid.drd");
             spit(job / "job.DRH", slurp(job / "HEAD3.DRH"));
         },
         POST, false, 1,
         {"kmv: the run failed: the drill-head file @/job.drd is a link to mid.drd, which leads to gone.drd, which "
          "does not exist\n"},
         true, false, ""},
        {"a folder at the .drd",
         [](const fs::path& job) {
             drill_head_job(job);
             fs::remove(job / "job.drd");
             fs::create_directories(job / "job.drd");
         },
         POST, false, 1, {"kmv: the run failed: the drill-head file @/job.drd is a folder\n"}, true, false, ""},
        {"a link loop at the host data file beside the NCI file",
         [](const fs::path& job) { fs::create_symlink("job.host", job / "job.host"); }, POST, false, 1,
         {"kmv: the run failed: the host data file @/job.host cannot be read: Too many levels of symbolic links\n"},
         true, false, ""},
        {"a dangling link at the .DRH the .drd names",
         [](const fs::path& job) {
             drill_head_job(job);
             fs::remove(job / "HEAD3.DRH");
             fs::create_symlink("gone.DRH", job / "HEAD3.DRH");
         },
         POST, false, 1,
         {"kmv: the run failed: the drill-head file @/HEAD3.DRH is a link to gone.DRH, which does not exist\n"},
         true, false, ""},
        // No job.kmv nor job.kmv_inch: job_INCH.kmv is the definition, read
        // untested, and where the next run reads it.
        {"NC = the last definition name, where nothing stands",
         [](const fs::path& job) { fs::remove(job / "job.kmv"); }, "post @/job.nci @/job.pst @/job_INCH.kmv", false,
         2, {"kmv: the NC file and the machine definition are one file: @/job_INCH.kmv\n"}},
        // OUTTONCI writes KMV_OUT.NCI beside the NCI file, not in the work folder.
        {"OUTTONCI and an NCI file named KMV_OUT.NCI",
         [](const fs::path& job) {
             fs::create_directories(job / "n");
             fs::create_directories(job / "w");
             fs::rename(job / "job.nci", job / "n" / "KMV_OUT.NCI");
             add_to_kmv(job, "OUTTONCI\n");
         },
         "post @/n/KMV_OUT.NCI @/job.pst @/job.nc --work @/w", false, 2,
         {"kmv: KMV_OUT.NCI and the NCI file are one file: @/n/KMV_OUT.NCI\n"}},
        // Falls back to the work folder, and says so.
        {"OUTTONCI beside an NCI file in a folder that cannot be written",
         [](const fs::path& job) {
             fs::create_directories(job / "ro");
             fs::rename(job / "job.nci", job / "ro" / "job.nci");
             fs::permissions(job / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                             fs::perms::others_exec);
             add_to_kmv(job, "OUTTONCI\n");
         },
         "post @/ro/job.nci @/job.pst @/job.nc", true, 0,
         {"kmv: warning: OUTTONCI: KMV_OUT.NCI and kmv.log cannot be written beside the NCI file in @/ro/ "
          "(Permission denied): they go to the work folder @/\n",
          "KMV_OUT.NCI: @/KMV_OUT.NCI\n"},
         false, false, ""},
        // The temporary folder's KMV_OUT.NCI, where a work folder that cannot be
        // written sends it, is checked before it is used.
        {"the fallback KMV_OUT.NCI in the temporary folder is the NCI file",
         [](const fs::path& job) {
             fs::create_directories(job / "ro");
             fs::permissions(job / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                             fs::perms::others_exec);
             fs::copy_file(job / "job.nci", job / ".." / "tmp" / "KMV_OUT.NCI", fs::copy_options::overwrite_existing);
         },
         "post @/../tmp/KMV_OUT.NCI @/job.pst @/job.nc --work @/ro", true, 2,
         {"and the NCI file @/../tmp/KMV_OUT.NCI are one file\n"}},
        // Every fallback of KMV_OUT.NCI is decided before the check: a run refused
        // over the temporary folder's has touched nothing beside the NCI file.
        {"OUTTONCI falling back twice, to a temporary KMV_OUT.NCI that is the host data file",
         [](const fs::path& job) {
             fs::create_directories(job / "n" / "kmv.log");
             fs::create_directories(job / "w" / "KMV_OUT.NCI");
             fs::rename(job / "job.nci", job / "n" / "job.nci");
             spit(job / "elsewhere", "kept");
             fs::create_symlink(job / "elsewhere", job / "n" / "KMV_OUT.NCI");
             spit(job / "job.host", "units = inch\n");
             fs::remove(job / ".." / "tmp" / "KMV_OUT.NCI");
             fs::create_hard_link(job / "job.host", job / ".." / "tmp" / "KMV_OUT.NCI");
             add_to_kmv(job, "OUTTONCI\n");
         },
         "post @/n/job.nci @/job.pst @/job.nc --work @/w --host @/job.host", false, 2,
         {"and the host data file @/job.host are one file\n"}},
    };
    return table;
}

class CommandInputsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir_ = fs::temp_directory_path() / ("kmv_inputs_" + name + "_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "tmp");
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(dir_ / "tmp", fs::perms::all);
        spit(dir_ / "post.sh", "#!/bin/sh\ncp \"$1\" \"$3\"\n");
        fs::permissions(dir_ / "post.sh", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                              fs::perms::others_read | fs::perms::others_exec);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the row in a fresh job folder; `as` is put before the command.
    void run(const Row& row, const std::string& as)
    {
        SCOPED_TRACE(row.what);
        const fs::path job = dir_ / "job";
        fs::remove_all(job);
        fs::create_directories(job);
        fs::permissions(job, fs::perms::all);
        const fs::path ex = KMV_EXAMPLES;
        fs::copy_file(ex / "table_table.nci", job / "job.nci");
        fs::copy_file(ex / "table_table.pst", job / "job.pst");
        fs::copy_file(ex / "table_table.kmv", job / "job.kmv");
        if (row.plant)
            row.plant(job);
        const auto before = snapshot(job);
        if (row.stale_nc)
            spit(job / "job.nc", "an earlier NC program");

        std::string out;
        const fs::path errors = dir_ / "errors";
        const int status =
            run_command(at(row.env, job) + as + KMV_CLI_PATH + " " + at(row.args, job), dir_ / "tmp", out, errors);
        const std::string err = slurp(errors);
        EXPECT_EQ(status, row.status) << out << err;
        for (const std::string& s : row.says)
            EXPECT_NE((row.on_stderr ? err : out + err).find(at(s, job)), std::string::npos)
                << at(s, job) << "\n" << out << err;

        // Every file and folder that stood there is as it was, down to its inode.
        const auto after = snapshot(job);
        for (const auto& [name, entry] : before) {
            SCOPED_TRACE(name);
            const auto it = after.find(name);
            ASSERT_NE(it, after.end());
            EXPECT_TRUE(it->second == entry);
        }
        // A run that failed or was refused writes nothing that stays.
        if (row.status != 0) {
            for (const auto& [name, entry] : after) {
                EXPECT_TRUE(before.count(name)) << "left by a failed run: " << name;
            }
        }
        if (row.stale_nc) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(job / "job.nc")));
        }
    }

    fs::path dir_;
};

} // namespace

TEST_F(CommandInputsTest, SlipsNeverChangeAnInput)
{
    for (const Row& row : rows()) {
        if (!row.other_user)
            run(row, "");
    }
}

// Root reads every file, so a file without read permission is read as another
// user: nobody, through setpriv, when this process may switch to it.
TEST_F(CommandInputsTest, UnreadableInputsAreNoAbsentOnes)
{
    std::string as;
    if (::geteuid() == 0) {
        as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        std::string out;
        if (run_command(as + KMV_CLI_PATH + " --help", dir_ / "tmp", out) != 0)
            GTEST_SKIP() << "running as root, and the command cannot be run as user 65534 through setpriv: " << out;
    }
    for (const Row& row : rows()) {
        if (row.other_user)
            run(row, as);
    }
}
