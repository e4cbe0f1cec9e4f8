// kmv_run_notes.cpp - the notes of a run, passed to the driver that installed them.
#include "engine/kmv_run_notes.h"

namespace {

RunNotes* installed = nullptr;

} // namespace

void install_run_notes(RunNotes* notes) { installed = notes; }

void note_run_failure(const std::wstring& reason)
{
    if (installed)
        installed->run_failure(reason);
}

void note_progress(CprgssDialog& window, RunBar bar, int position)
{
    if (installed)
        installed->progress(window, bar, position);
}
