// kmv_cli.cpp - the `kmv` command: plays the host for a post run.
//
// `kmv post NCI POST NC` fills the host's post_args, takes the host settings from
// the options (or a host data file), and calls PostMain as the host would. The
// dialogs and prompts take the --choose answers; a choice list without one asks
// on the terminal when there is one, else it takes its default.
#include "dialogs/AggregateCheck/AggregateCheck.h"
#include "dialogs/ConvertKmvNciParameters/ConvertKmvNciParameters.h"
#include "dialogs/CprgssDialog/CprgssDialog.h"
#include "dialogs/CsetDialog/CsetDialog.h"
#include "dialogs/host_user.h"
#include "engine/kmv_log.h"
#include "engine/kmv_main.h"
#include "engine/kmv_run_paths.h"
#include "host/host.h"
#include "platform/platform.h"
#include "ui/ui.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

// Each command's line of the usage, its text aligned for a "usage: " before it.
const char* const synopsis_post =
    "kmv post NCI POST NC [options]   convert NCI for the machine of POST and post it to NC\n";
const char* const synopsis_convert_prm =
    "kmv convert-prm POST...          renumber the NCI codes outside 30000-39999 that the\n"
    "                                        parameter section of each post assigns, in its lines\n";
const char* const synopsis_aggregate_check =
    "kmv aggregate-check HOST [actions] the aggregate-head check on the host of a host data\n"
    "                                        file: --select GROUP/OP (the entries' texts from the\n"
    "                                        top, / between levels), --slide N (steps of 5\n"
    "                                        degrees, a whole number from -71 to 71), then --ok\n"
    "                                        or --cancel (last; default --cancel)\n";
const char* const synopsis_version =
    "kmv version [N]                  the host version the add-in accepts for the whole\n"
    "                                        number N: N from 2100 to 2199, else 2100\n";
const char* const synopsis_help =
    "kmv --help                       all of this help (--help or -h after a command: its own)\n";

// The short usage: one entry per command.
void usage_commands(std::FILE* out)
{
    std::fprintf(out, "usage: %s", synopsis_post);
    for (const char* s : {synopsis_convert_prm, synopsis_aggregate_check, synopsis_version, synopsis_help})
        std::fprintf(out, "       %s", s);
}

void usage_post(std::FILE* out)
{
    std::fprintf(out,
                 "options of post (they play the host's settings):\n"
                 "  --host FILE          read host settings from a host data file (key = value lines);\n"
                 "                       without it, NCI's name with .host beside it is read when it exists\n"
                 "                       (a relative apps_folder in it is taken from the file's folder)\n"
                 "  --units mm|inch      units of the host: mm (or metric) or inch (default inch); they\n"
                 "                       choose POST.kmv_mm or POST.kmv_inch\n"
                 "  --machine mill|lathe current machine type: mill or lathe (default mill)\n"
                 "  --nci-decimals N     decimals of NCI numbers: a whole number from 0 to 15 (default 4)\n"
                 "  --tolerance X        system tolerance: a number above 0 (default 0.0001)\n"
                 "  --chord-dev X        chord deviation of curves: a number above 0 (default 0.001)\n"
                 "  --work DIR           the host's application folder, where KMV_OUT.NCI is written\n"
                 "                       (default: the NC file's folder); it must exist; one that cannot be\n"
                 "                       written sends KMV_OUT.NCI to the temporary folder, with a warning\n"
                 "  --post-command CMD   program run as the post: CMD KMV_OUT.NCI POST NC (the NCI file itself\n"
                 "                       when there is no machine definition; default: copy it to NC).\n"
                 "                       CMD is split into words at blanks; quotes ('...' or \"...\") keep\n"
                 "                       blanks in a word and are dropped; a backslash is an ordinary\n"
                 "                       character. The first word is the program (one without '/' is\n"
                 "                       looked for on PATH: write ./post.sh for one here), the others\n"
                 "                       come before the three files. A CMD that names an existing file is\n"
                 "                       that program, blanks and all. A CMD with no program word, or\n"
                 "                       whose program cannot be started, is refused (exit 2) before\n"
                 "                       anything is written\n"
                 "  --choose N           answers the next of the misc-value editor, the setup prompt and the\n"
                 "                       choice lists with N, a whole number from -1 to 32767 (repeatable;\n"
                 "                       -1 closes it without a choice, which\n"
                 "                       abandons the misc-value editor); an unanswered choice list asks on\n"
                 "                       the terminal, without one it takes its default; a number past\n"
                 "                       the end of a list is said on stderr and the list takes its default\n"
                 "\n"
                 "exit status of post: 0 converted and posted; 1 the run failed (the reason is printed, the NC\n"
                 "file is removed; a post program's exit status, the signal that ended it, or why it could\n"
                 "not be started is said); 2 bad command line, among them a name of NCI, POST or NC\n"
                 "over 255 characters (refused whole, never cut);\n"
                 "3 converted and posted, but the NCI file ends without its program end (record 1003) and\n"
                 "may be incomplete (also said when it was posted unchanged, without a machine definition);\n"
                 "4 converted and posted, but the POSTEXE program of the definition does not exist, could\n"
                 "not be started or did not exit 0 (it is named and how it ended is said; the NC file is\n"
                 "kept; 4 also when the NCI file ends without its program end).\n"
                 "Runs on one work folder take turns:\n"
                 "a second one waits until the first has finished with its KMV_OUT.NCI. A run that writes\n"
                 "(as its NC file, say) another folder's KMV_OUT.NCI, or the kmv_rev.nci beside it, holds\n"
                 "that KMV_OUT.NCI to its end too: a run started on that folder meanwhile waits for it.\n"
                 "One that another running run holds already is refused (2) before anything is written.\n"
                 "A file the run writes (NC, KMV_OUT.NCI, NAME.KmvXml of a program header, with OUTTONCI\n"
                 "kmv.log, with MACHSIM the .CL file, kmv_rev.nci and the STL solids: chuck.stl and every\n"
                 "toolN.stl beside the post, since the tool numbers come from the conversion) may not be\n"
                 "one it reads (NCI, post, machine definition, host data file, drill-head files, the post\n"
                 "program and the files its words name, the POSTEXE program and the files its words name),\n"
                 "nor may a folder stand at the NC path: such a run is refused (2) before anything is\n"
                 "written, and nothing is removed.\n"
                 "No machine definition found: the NCI file is posted unchanged (0), and stderr names every\n"
                 "file looked for.\n"
                 "A post or machine definition that is there but cannot be read is an error, never \"absent\"\n"
                 "(a post: 2, a machine definition: 1); so is a link to nothing or a loop of links at the\n"
                 "definition's name, at POST.drd, at the .DRH file it names or at NCI's name with .host (1).\n");
}

void usage_log(std::FILE* out)
{
    std::fprintf(out,
                 "The log of every command is appended to KMV/DATE_TIME.log in the temporary folder ($TMPDIR,\n"
                 "else /tmp); post, convert-prm and aggregate-check print its path.\n");
}

void usage_convert_prm(std::FILE* out)
{
    std::fprintf(out,
                 "convert-prm prints one line per post: the codes it renumbered and how many lines it rewrote,\n"
                 "or that it had nothing to convert; why a post could not be converted goes to stderr.\n"
                 "Exit status: 0 every post converted or with nothing to convert; 1 a post could not be\n"
                 "converted; 2 bad command line (an argument that starts with '-' is an unknown option: write\n"
                 "./-x.pst for such a post).\n");
}

void usage_aggregate_check(std::FILE* out)
{
    std::fprintf(out,
                 "aggregate-check prints the planes it added and the operations it changed. Exit status: 0 done;\n"
                 "1 an action the check could not take (it is named, the check is cancelled, nothing changes);\n"
                 "2 bad command line.");
}

const char* const version_status = "0, or 2 for what is no whole number.\n";

// `kmv --help`: everything.
void usage(std::FILE* out)
{
    usage_commands(out);
    std::fputs("\n", out);
    usage_post(out);
    std::fputs("\n", out);
    usage_log(out);
    std::fputs("\n", out);
    usage_convert_prm(out);
    std::fputs("\n", out);
    usage_aggregate_check(out);
    std::fprintf(out, " version: %s", version_status);
}

// `kmv COMMAND --help`: that command's own line, what it says and its exit statuses.
void command_usage(const char* command)
{
    std::FILE* out = stdout;
    if (std::strcmp(command, "post") == 0) {
        std::fprintf(out, "usage: %s\n", synopsis_post);
        usage_post(out);
    } else if (std::strcmp(command, "convert-prm") == 0) {
        std::fprintf(out, "usage: %s\n", synopsis_convert_prm);
        usage_convert_prm(out);
    } else if (std::strcmp(command, "aggregate-check") == 0) {
        std::fprintf(out, "usage: %s\n", synopsis_aggregate_check);
        usage_aggregate_check(out);
        std::fputs("\n", out);
    } else {
        std::fprintf(out, "usage: %s\nExit status: %s", synopsis_version, version_status);
        return;
    }
    std::fputs("\n", out);
    usage_log(out);
}

// Text for the terminal: names and file contents in it may hold controls (an
// ESC, a BEL, a C1 CSI) that must not reach the terminal raw. A line feed or
// carriage return too is escaped: each of the command's lines is one line, so
// no name can print a line of its own making.
std::string for_terminal(const std::wstring& text)
{
    return platform::to_utf8(platform::escape_controls(text, false));
}

// A name from the command line in a message: controls escaped, and cut as an
// input line is cut, so a pasted megabyte is not echoed whole.
std::string arg_name(const char* a) { return platform::to_utf8(platform::line_excerpt(platform::from_utf8(a), false)); }
std::string arg_name(const std::wstring& a) { return platform::to_utf8(platform::line_excerpt(a, false)); }

// The log line of a command's summary; without a log, why there is none.
void print_log_line()
{
    if (!log_path().empty())
        std::printf("%-12s %s\n", "log:", for_terminal(log_path()).c_str());
    else if (log_refused())
        std::printf("%-12s none: its folder %s cannot be used (said above)\n", "log:",
                    for_terminal(platform::temp_folder() + L"KMV" + platform::path_sep).c_str());
    else
        std::printf("%-12s none: nothing was logged\n", "log:");
}

// The progress window as one line of stderr: each bar and its percent.
std::string progress_line(const CprgssDialog& w)
{
    constexpr int width = 10;   // characters of a bar
    std::string line;
    auto bar = [&line](const char* name, const ui::ProgressBar& b) {
        const int span = b.high - b.low;
        const int percent = span > 0 ? (b.position - b.low) * 100 / span : 0;
        const int filled = percent * width / 100;
        char text[64];
        std::snprintf(text, sizeof text, "%s%s [%s%s] %3d%%", line.empty() ? "" : "  ", name,
                      std::string(static_cast<size_t>(filled), '#').c_str(),
                      std::string(static_cast<size_t>(width - filled), '-').c_str(), percent);
        line += text;
    };
    bar("read", w.read);
    bar("write", w.write);
    bar("reverse", w.reverse);
    return line;
}

// The user at the terminal: a choice list that --choose did not answer is
// listed with its descriptions and asked for by number. Without a terminal
// nothing is asked. While the progress window shows and stderr is a terminal,
// its bars are drawn on one line there, a few times a second at most, and
// erased when it goes; a log or a pipe gets none of it.
class TerminalUser : public dialogs::HostUser {
public:
    void shown(ui::Dialog& d, bool visible) override
    {
        dialogs::HostUser::shown(d, visible);
        if (const auto* w = watched(d)) {
            if (visible)
                draw(*w);
            else
                platform::clear_status_line();
        }
    }
    void destroyed(ui::Dialog& d) override
    {
        if (watched(d))
            platform::clear_status_line();
        dialogs::HostUser::destroyed(d);
    }
    void changed(ui::Dialog& d, ui::Control& /*c*/) override
    {
        // Bars move in whole percents, so this runs a few hundred times a run:
        // the clock is read only then.
        const auto* w = watched(d);
        if (w && w->visible() && platform::monotonic_seconds() - drawn_at_ >= redraw_seconds)
            draw(*w);
    }

private:
    static constexpr double redraw_seconds = 0.2;
    double drawn_at_ = 0;
    int terminal_ = -1;   // stderr is a terminal: -1 not asked yet

    const CprgssDialog* watched(ui::Dialog& d)
    {
        const auto* w = dynamic_cast<const CprgssDialog*>(&d);
        if (!w)
            return nullptr;
        if (terminal_ < 0)
            terminal_ = platform::stderr_is_terminal() ? 1 : 0;
        return terminal_ ? w : nullptr;
    }
    void draw(const CprgssDialog& w)
    {
        platform::show_status_line(progress_line(w));
        drawn_at_ = platform::monotonic_seconds();
    }

protected:
    bool ask(ui::Dialog& d, int& answer) override
    {
        auto* list = dynamic_cast<CsetDialog*>(&d);
        if (!list || !platform::stdin_is_terminal())
            return false;
        const int n = static_cast<int>(list->names.size());
        std::fprintf(stderr, "%s:\n", for_terminal(d.caption).c_str());
        for (int i = 0; i < n; ++i) {
            std::fprintf(stderr, "  %d  %s\n", i, for_terminal(list->names[static_cast<size_t>(i)]).c_str());
            if (i < static_cast<int>(list->descriptions.size())) {
                // A description may run over several lines.
                std::wstring text = list->descriptions[static_cast<size_t>(i)];
                size_t start = 0;
                while (start < text.size()) {
                    size_t end = text.find_first_of(L"\r\n", start);
                    if (end == std::wstring::npos)
                        end = text.size();
                    if (end > start)
                        std::fprintf(stderr, "       %s\n", for_terminal(text.substr(start, end - start)).c_str());
                    start = end + 1;
                }
            }
        }
        for (int tries = 0; tries < 3; ++tries) {
            std::fprintf(stderr, "number (Enter: %d, -1: none): ", list->index);
            std::fflush(stderr);
            std::string line;
            if (!std::getline(std::cin, line))
                return false;
            if (line.find_first_not_of(" \t\r") == std::string::npos)
                return false;
            char* end = nullptr;
            const long v = std::strtol(line.c_str(), &end, 10);
            while (*end == ' ' || *end == '\t' || *end == '\r')
                ++end;
            if (*end == '\0' && v >= -1 && v < n) {
                answer = static_cast<int>(v);
                return true;
            }
            std::fprintf(stderr, "not a number from -1 to %d\n", n - 1);
        }
        return false;
    }
    // An answer of --choose past the end of a list is no answer: said, not taken silently.
    void beyond_list(ui::Dialog& d, int answer, int lines) override
    {
        dialogs::HostUser::beyond_list(d, answer, lines);
        std::fprintf(stderr, "kmv: --choose %d: %s has %d line%s (0 to %d); it takes its default line\n", answer,
                     for_terminal(d.asks()).c_str(), lines, lines == 1 ? "" : "s", lines - 1);
    }
};

// The host's folder names end in their separator.
std::wstring with_separator(const std::wstring& folder)
{
    if (!folder.empty() && folder.back() != L'/' && folder.back() != L'\\')
        return folder + platform::path_sep;
    return folder;
}

bool is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// Whether the arguments from `first` on ask for the usage text.
bool asks_help(int first, int argc, char** argv)
{
    for (int i = first; i < argc; ++i)
        if (is(argv[i], "--help") || is(argv[i], "-h"))
            return true;
    return false;
}

// The options of post that take a value.
bool post_option(const char* a)
{
    for (const char* o : {"--host", "--units", "--machine", "--nci-decimals", "--tolerance", "--chord-dev",
                          "--post-command", "--work", "--choose"})
        if (is(a, o))
            return true;
    return false;
}

int fail(const std::string& message)
{
    std::fprintf(stderr, "kmv: %s\n", for_terminal(platform::from_utf8(message)).c_str());
    return 2;
}

// What the run said beside its boxes (where its limit warnings stand).
void print_run_notes(const RunRecord& r)
{
    for (const std::wstring& note : r.notes)
        std::fprintf(stderr, "kmv: %s\n", for_terminal(note).c_str());
}

int post_command(int argc, char** argv)
{
    if (asks_help(2, argc, argv)) {
        command_usage("post");
        return 0;
    }
    host::DefaultHost host;
    host::install(&host);
    TerminalUser user;
    ui::UserScope dialogs_user(&user);
    std::wstring files[3];
    int n_files = 0;
    bool work_given = false;
    std::wstring host_file;

    // The host's operations, tools and chuck of this NCI file: NAME.host beside
    // NAME.nci, unless --host names a file. Read first, so the options win.
    bool host_option = false;
    const char* nci = nullptr;
    for (int i = 2; i < argc; ++i) {
        if (argv[i][0] != '-' || argv[i][1] == '\0') {
            nci = nci ? nci : argv[i];
        } else if (post_option(argv[i])) {
            host_option = host_option || is(argv[i], "--host");
            ++i;
        }
    }
    if (nci && !host_option) {
        std::wstring dir, name, ext;
        platform::split_path(platform::from_utf8(nci), dir, name, ext);
        const std::wstring beside = dir + name + L".host";
        if (platform::broken_link(beside)) {
            // A link to nothing or a loop of links is no absent file: the run
            // fails on it, after its names are checked.
            host.settings.data_files.push_back(beside);
            host_file = beside;
        } else if (platform::file_exists(beside)) {
            // Found, not named: it may not choose the command the run executes
            // nor where the run writes.
            std::vector<std::wstring> unasked;
            std::wstring error = host.load_file(beside, &unasked);
            if (!error.empty())
                return fail(platform::to_utf8(error));
            for (const std::wstring& note : unasked)
                std::fprintf(stderr, "kmv: %s\n", for_terminal(note).c_str());
            host_file = beside;
        }
    }

    for (int i = 2; i < argc; ++i) {
        const char* a = argv[i];
        if (a[0] != '-' || a[1] == '\0') {
            if (n_files == 3)
                return fail("too many file names: " + arg_name(a));
            files[n_files++] = platform::from_utf8(a);
            continue;
        }
        if (!post_option(a))
            return fail("unknown option: " + arg_name(a));
        if (i + 1 >= argc)
            return fail("option needs a value: " + arg_name(a));
        const std::wstring value = platform::from_utf8(argv[++i]);
        bool ok = true;
        if (is(a, "--host")) {
            std::wstring error = host.load_file(value);
            if (!error.empty())
                return fail(platform::to_utf8(error));
            work_given = work_given || !host.settings.apps_prefix.empty();
            host_file = value;
        } else if (is(a, "--units")) ok = host.set(L"units", value);
        else if (is(a, "--machine")) ok = host.set(L"machine", value);
        else if (is(a, "--nci-decimals")) ok = host.set(L"nci_decimals", value);
        else if (is(a, "--tolerance")) ok = host.set(L"tolerance", value);
        else if (is(a, "--chord-dev")) ok = host.set(L"chord_dev", value);
        else if (is(a, "--post-command")) ok = !value.empty() && host.set(L"post_command", value);
        else if (is(a, "--work")) {
            ok = host.set(L"apps_folder", value);
            work_given = true;
        } else if (is(a, "--choose")) {
            char* end = nullptr;
            long v = std::strtol(argv[i], &end, 10);
            ok = *argv[i] && *end == '\0' && v >= -1 && v <= 32767;
            if (ok)
                host.choices.push_back(static_cast<int>(v));
        } else {
            return fail("unknown option: " + arg_name(a));
        }
        if (!ok && is(a, "--post-command"))
            return fail("bad value for --post-command (an unclosed quote, or no program): " + arg_name(argv[i]));
        if (!ok)
            return fail(std::string("bad value for ") + a + ": " + arg_name(argv[i]));
    }
    if (n_files != 3)
        return fail("post needs three files: NCI POST NC");
    for (int k = 0; k < 3; ++k)
        if (!host::set_post_arg(k, files[k]))
            return fail("file name longer than " + std::to_string(host::POST_ARG_MAX) +
                        " characters: " + arg_name(files[k]));
    if (!work_given) {
        std::wstring dir, name, ext;
        platform::split_path(files[2], dir, name, ext);
        host.set(L"apps_folder", dir.empty() ? std::wstring(L".") : dir);
    }
    const std::wstring problem = command_files_problem(files[1], files[2], work_given ? host.settings.apps_prefix : L"");
    if (!problem.empty())
        return fail(platform::to_utf8(problem));
    // A post program that cannot be started would fail the run after the
    // conversion, with the old NC file gone: refused before anything is written.
    std::vector<std::wstring> words;
    if (!host.settings.post_command.empty() && host::post_command_words(host.settings.post_command, words)) {
        std::wstring why;
        if (platform::find_program(words[0], why).empty())
            return fail("the post program " + platform::to_utf8(words[0]) + " cannot be started: " +
                        platform::to_utf8(why));
    }
    host.settings.apps_prefix = with_separator(host.settings.apps_prefix);

    PostMain();

    const RunRecord& r = last_run();
    if (r.refused) {
        // A slip of the command line: nothing was written, nothing removed.
        host::install(nullptr);
        return fail(platform::to_utf8(r.reason));
    }
    for (const std::wstring& moved : r.out_moved)
        std::fprintf(stderr, "kmv: warning: %s\n", for_terminal(moved).c_str());
    auto show = [](const char* what, const std::wstring& path, const char* note) {
        bool there = platform::file_exists(path);
        std::printf("%-12s %s%s\n", what, for_terminal(path).c_str(), !there ? " (not written)" : note);
    };
    if (r.converted && r.out_written && !platform::file_exists(r.out_path))
        std::printf("%-12s %s (removed after this run wrote it)\n", "KMV_OUT.NCI:",
                    for_terminal(r.out_path).c_str());
    else if (r.converted)
        show("KMV_OUT.NCI:", r.out_path,
             !r.out_written   ? " (left by an earlier run: not written by this one)"
             : !r.failed      ? ""
             : !r.out_complete ? " (incomplete: the run failed)"
             : r.post_failed  ? " (complete: the post failed)"
                              : " (complete: the run failed after the conversion)");
    else if (r.posted)
        std::printf("%-12s %s\n", "KMV_OUT.NCI:", "not written: no machine definition, the NCI file was posted unchanged");
    else
        std::printf("%-12s %s\n", "KMV_OUT.NCI:", "not written: the run ended before the conversion");
    if (r.nc_stale)
        std::printf("%-12s %s (stale: left by an earlier run, it could not be removed)\n", "NC file:",
                    for_terminal(r.nc_path).c_str());
    else if (r.nc_removed)
        std::printf("%-12s %s (written by the post, removed: the run failed)\n", "NC file:",
                    for_terminal(r.nc_path).c_str());
    else
        show("NC file:", r.nc_path, "");
    for (const std::wstring& file : r.sim_stale)
        std::printf("%-12s %s (stale: the run failed, it could not be removed)\n", "simulation:",
                    for_terminal(file).c_str());
    print_log_line();
    std::printf("%-12s %s\n", "host data:", host_file.empty() ? "none" : for_terminal(host_file).c_str());
    host::install(nullptr);
    print_run_notes(r);
    if (r.failed) {
        if (r.reason.empty())
            std::fprintf(stderr, "kmv: the run failed; see the log\n");
        else
            std::fprintf(stderr, "kmv: the run failed: %s\n",
                         platform::to_utf8(host::terminal_message(r.reason, host.settings)).c_str());
        return 1;
    }
    if (r.incomplete)
        std::fprintf(stderr, "kmv: the NCI file ends without its program end (1003): it may be incomplete\n");
    if (!r.post_exe_failure.empty()) {
        std::fprintf(stderr, "kmv: posted, but %s; the NC file is kept\n", for_terminal(r.post_exe_failure).c_str());
        return 4;
    }
    return r.incomplete ? 3 : 0;
}

// `kmv convert-prm POST...`: the conversion of the NCI-parameter command on the
// named posts, one line each on what it did.
int convert_prm_command(int argc, char** argv)
{
    if (asks_help(2, argc, argv)) {
        command_usage("convert-prm");
        return 0;
    }
    // Every argument is a post: one that starts with '-' is a slip of an
    // option, refused before any post is touched (write ./-x.pst for a post
    // of such a name).
    for (int i = 2; i < argc; ++i)
        if (argv[i][0] == '-' && argv[i][1] != '\0')
            return fail("unknown option: " + arg_name(argv[i]));
    if (argc < 3)
        return fail("convert-prm needs at least one post file");
    host::DefaultHost host;
    host::install(&host);
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        const PostConversion c = convert_post_file(platform::from_utf8(argv[i]));
        // Why a post was not converted is an error: stderr, naming the post.
        if (c.problem.empty()) {
            std::printf("%s\n", for_terminal(describe_conversion(c)).c_str());
        } else {
            std::fflush(stdout);
            std::fprintf(stderr, "kmv: %s\n", for_terminal(describe_conversion(c)).c_str());
            status = 1;
        }
    }
    print_log_line();
    host::install(nullptr);
    return status;
}

// The user's actions on the aggregate check, from the command line. The first
// action the check does not take cancels it, so nothing is changed on a
// mistyped selection; what was asked and why it failed is kept for the user.
class CheckActions : public ui::Script {
public:
    std::vector<std::string> options;   // the option of each action, in order
    std::string problem;

    bool next(ui::Dialog& d, ui::Action& a) override
    {
        if (!ui::Script::next(d, a))
            return false;
        ++taken_;
        return true;
    }
    void refused(ui::Dialog& d, const ui::Action& a) override
    {
        ui::Script::refused(d, a);
        if (!problem.empty())
            return;
        const size_t at = taken_ > 0 ? taken_ - 1 : 0;
        const std::string option = at < options.size() ? options[at] : std::string("an action");
        auto* check = dynamic_cast<AggregateCheckDialog*>(&d);
        if (option.rfind("--select", 0) == 0 && check) {
            std::string names;
            for (ui::HTREEITEM i = check->tree.GetRootItem(); i; i = check->tree.GetNextSiblingItem(i))
                names += (names.empty() ? "\"" : ", \"") + platform::to_utf8(check->tree.GetItemText(i)) + "\"";
            problem = option + ": the operation list of the aggregate check has no such entry (its top entries: " +
                      (names.empty() ? std::string("none") : names) + ")";
        } else if (option.rfind("--slide", 0) == 0) {
            problem = option + ": the selected entry is no operation of an aggregate head, the only ones the slider turns";
        } else {
            problem = option + ": the aggregate check did not take it";
        }
        actions.clear();
        actions.push_back(ui::click(ui::IDCANCEL));
        options.clear();
    }

private:
    size_t taken_ = 0;
};

// `kmv aggregate-check HOST [actions]`: the aggregate-head check on the host of a
// host data file, with the user's actions given on the command line; prints
// the planes it added and the operations it changed.
int aggregate_check_command(int argc, char** argv)
{
    if (asks_help(2, argc, argv)) {
        command_usage("aggregate-check");
        return 0;
    }
    if (argc < 3 || argv[2][0] == '-')
        return fail("aggregate-check needs a host data file");
    host::DefaultHost host;
    const std::wstring error = host.load_file(platform::from_utf8(argv[2]));
    if (!error.empty())
        return fail(platform::to_utf8(error));
    CheckActions script;
    const char* closed = nullptr;
    for (int i = 3; i < argc; ++i) {
        const char* a = argv[i];
        if (closed)
            return fail(std::string(closed) + " closes the check: nothing may follow it, but " + arg_name(a) + " does");
        if (is(a, "--ok") || is(a, "--cancel")) {
            script.then(ui::click(is(a, "--ok") ? ui::IDOK : ui::IDCANCEL));
            script.options.push_back(a);
            closed = a;
            continue;
        }
        if (!is(a, "--select") && !is(a, "--slide"))
            return fail("unknown option: " + arg_name(a));
        if (i + 1 >= argc)
            return fail("option needs a value: " + arg_name(a));
        const std::string value = argv[++i];
        script.options.push_back(std::string(a) + " " + value);
        if (is(a, "--select")) {
            // Tree entries by their texts from the top, '/' between levels.
            std::vector<std::wstring> path;
            size_t b = 0;
            for (;;) {
                const size_t e = value.find('/', b);
                path.push_back(platform::from_utf8(value.substr(b, e == std::string::npos ? std::string::npos : e - b)));
                if (e == std::string::npos)
                    break;
                b = e + 1;
            }
            script.then(ui::select_entry(AggregateCheckDialog::IDC_TREE, path));
        } else if (is(a, "--slide")) {
            char* end = nullptr;
            const long v = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || v < -AggregateCheckDialog::STEP_LIMIT || v > AggregateCheckDialog::STEP_LIMIT)
                return fail("bad value for --slide: " + arg_name(value.c_str()));
            script.then(ui::slide(AggregateCheckDialog::IDC_SLIDER, static_cast<int>(v)));
        }
    }
    // Without --ok the check changes nothing.
    if (!closed) {
        script.then(ui::click(ui::IDCANCEL));
        script.options.push_back("--cancel");
    }

    host::install(&host);
    const std::vector<host::Operation> before = host.operations;
    const size_t planes_before = host.planes.size();
    {
        ui::UserScope scope(&script);
        m_main_aggregate_check();
    }
    host::install(nullptr);

    if (!script.problem.empty()) {
        // The check was cancelled at the action it could not take: nothing changed.
        std::fprintf(stderr, "kmv: %s; the check was cancelled, nothing was changed\n",
                     for_terminal(platform::from_utf8(script.problem)).c_str());
        print_log_line();
        return 1;
    }
    int changes = 0;
    for (size_t i = planes_before; i < host.planes.size(); ++i, ++changes)
        std::printf("plane %d added: %s\n", host.planes[i].id, for_terminal(host.planes[i].name).c_str());
    for (size_t i = 0; i < host.operations.size() && i < before.size(); ++i) {
        const host::Operation& now = host.operations[i];
        const host::Operation& was = before[i];
        if (now.tool_plane_id == was.tool_plane_id && now.construction_plane_id == was.construction_plane_id &&
            now.dirty == was.dirty)
            continue;
        ++changes;
        std::printf("operation %d: tool plane %d -> %d, construction plane %d -> %d%s\n", now.id, was.tool_plane_id,
                    now.tool_plane_id, was.construction_plane_id, now.construction_plane_id,
                    now.dirty ? ", marked dirty" : "");
    }
    if (changes == 0)
        std::printf("nothing changed\n");
    if (!host.solids.empty())
        std::printf("check solids left in the part: %zu\n", host.solids.size());
    print_log_line();
    return 0;
}


} // namespace

int main(int argc, char** argv)
{
    // Without a command, or with one it does not know: the commands, not the
    // whole help (kmv --help).
    if (argc < 2) {
        usage_commands(stderr);
        return 2;
    }
    if (is(argv[1], "--help") || is(argv[1], "-h")) {
        usage(stdout);
        return 0;
    }
    if (is(argv[1], "version")) {
        if (asks_help(2, argc, argv)) {
            command_usage("version");
            return 0;
        }
        if (argc > 3) {
            std::string given;
            for (int i = 2; i < argc; ++i)
                given += std::string(i > 2 ? " " : "") + arg_name(argv[i]);
            return fail("version takes at most one number: " + given);
        }
        long v = 0;
        if (argc == 3) {
            char* end = nullptr;
            errno = 0;
            v = std::strtol(argv[2], &end, 10);
            if (!*argv[2] || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX)
                return fail("version needs a whole number: " + arg_name(argv[2]));
        }
        std::printf("%lld\n", static_cast<long long>(m_version(static_cast<int>(v))));
        return 0;
    }
    if (is(argv[1], "post"))
        return post_command(argc, argv);
    if (is(argv[1], "convert-prm"))
        return convert_prm_command(argc, argv);
    if (is(argv[1], "aggregate-check"))
        return aggregate_check_command(argc, argv);
    fail("unknown command: " + arg_name(argv[1]));
    usage_commands(stderr);
    return 2;
}
