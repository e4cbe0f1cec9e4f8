// kmv_run_notes.h - what a run tells the driver that started it.
//
// Every engine folder sits below the driver (kmv_main) and does not call up into
// it: the run, the simultaneous-motion chain and the simulation writer give the
// reason of a failing run, and move the bars of the driver's progress window,
// through the RunNotes the driver installs. With none installed a note goes
// nowhere.
#pragma once

#include <string>

class CprgssDialog;

// The bars of the progress window.
enum class RunBar { read, write, reverse };

struct RunNotes {
    virtual ~RunNotes() = default;
    // The reason of a failing run.
    virtual void run_failure(const std::wstring& reason) = 0;
    // Sets one bar of the progress window to `position` (percent).
    virtual void progress(CprgssDialog& window, RunBar bar, int position) = 0;
};

// Installs the driver's notes (nullptr: none).
void install_run_notes(RunNotes* notes);

// Gives the reason of a failing run, for the caller of the run; the driver keeps
// the first one given (a later one is mostly a consequence of it).
void note_run_failure(const std::wstring& reason);
// Sets one bar of the progress window.
void note_progress(CprgssDialog& window, RunBar bar, int position);
