// kmv_main.h - the add-in's entry points and the run driver.
//
// The host binds the five exports by name. A post run (PostMain) or the user's
// command (m_main) ends in `program`, which carries the run from the three file
// names in the host's post_args to the finished NC program: it finds and reads
// the machine definition, shows the optional dialogs, converts the NCI file into
// KMV_OUT.NCI through make_kmv_nci, reports the problems, posts once and starts
// the optional program and editor on the result.
#pragma once

#include "engine/kmv_run_notes.h"

#include <cstdint>
#include <string>
#include <vector>

class CprgssDialog;
namespace ui {
class ProgressBar;
}

extern "C" {
// The host version the add-in runs under: `host_version` when it lies in
// 2100..2199, else 2100.
int64_t m_version(int host_version);
// Post run: the host has put the NCI, post and NC file names into post_args.
int64_t PostMain();
// User command: asks for the three file names, then runs as PostMain does.
int64_t m_main();
int64_t m_main_aggregate_check();
int64_t m_main_convert_kmv_nci_prm();
}

// The run's log copy beside the add-in (OUTTONCI moves it beside the NCI file).
extern std::wstring app_log_path;

// What the last run left, for the command that plays the host: where the
// converted NCI file and the NC file went (after MACHSIM, the .CL file), and
// whether the run failed (ended without posting, or the post failed).
struct RunRecord {
    std::wstring out_path;
    std::wstring nc_path;
    bool converted = false;     // make_kmv_nci ran
    bool out_written = false;   // it began to write KMV_OUT.NCI
    bool out_complete = false;  // the conversion wrote KMV_OUT.NCI to its end
    bool posted = false;        // the post ran
    bool post_failed = false;   // the run failed at its post
    bool failed = false;
    std::wstring reason;        // why it failed: the first reason given
    bool incomplete = false;    // the NCI file ended without its program end (1003)
    bool nc_stale = false;      // a failed run could not remove the NC file
    // The run's files clashed (a file written is one read, or the NC file is a
    // folder): it was refused before anything was written, and nothing removed.
    bool refused = false;
    // Why KMV_OUT.NCI did not go where it was to go (OUTTONCI's folder beside
    // the NCI file, the work folder), naming the folder and the reason.
    std::vector<std::wstring> out_moved;
    bool nc_removed = false;    // the post wrote the NC file and the failed run removed it
    // The machine simulation's files this run wrote (kmv_rev.nci, the STL
    // solids): they serve only its post, so a failed run removes them; those it
    // could not remove.
    std::vector<std::wstring> sim_files;
    std::vector<std::wstring> sim_stale;
    // What the run says beside its boxes: where its limit warnings stand (the
    // detail of a limit error that fails the run is in `reason`).
    std::vector<std::wstring> notes;
    // The POSTEXE program after the post was missing, could not be started or
    // failed: what happened to it. The NC file stays.
    std::wstring post_exe_failure;
};
const RunRecord& last_run();

// One post run on the names in post_args. `run_as_chook`: started by the user's
// command, which opens the NC file in the editor afterwards.
void program(bool run_as_chook);

// Converts `in_path` into `out_path`. Result: -1 when a file cannot be opened or
// written, else the run's result word.
int make_kmv_nci(std::wstring out_path, std::wstring in_path, std::wstring post_path, int set_count,
                 CprgssDialog* progress, int& tool, int& operation_id, int16_t& toolpath_type, int16_t& drill_cycle);

// Starts the POSTEXE program beside the post on the NC file and waits for it.
void run_post_post_exe(const std::wstring& post_path, const std::wstring& nc_path);
// Opens every file of `directory` named `name` (any extension, any case) in the
// host's editor.
void edit_filenames(const std::wstring& directory, const std::wstring& name);
// Opens every absolute path listed in `list_path` in the host's editor.
void edit_from_file(const std::wstring& list_path);

// Sets one bar of the progress window.
void progress_step(ui::ProgressBar& bar, int position);

// The result report of a run: a box per error bit, then one per problem the run
// counted. False when the run fails here (result -1, or an error that IGNORE
// does not let pass).
bool report_result(int result, int operation_id, int toolpath_type, int drill_cycle);
// Whether a run with this result word fails at its report (as report_result
// decides, without the boxes).
bool result_fails(int result);

// The setup choice of a run (setup prompt or dialog, COMBOMI lists). False when
// the run ends here; the NC file is then deleted.
bool choose_setup(int& set_count, const std::wstring& nc_path);
