// kmv_run_notes.cpp - the notes of a run, passed to the driver that installed them.
#include "engine/kmv_run_notes.h"

#include "engine/kmv_state.h"

#include <cstdlib>

namespace {

// Passes a run's failures, progress and limit hits to the one installed receiver, and drops them
// while there is none. note_limit_place stores the line and operation that later limit notes fall
// back on, so it must run before them. Both limit functions copy ranges out of current_setup at
// the moment of the call.
RunNotes* installed = nullptr;
int place_line = 0, place_op = 0;

} // namespace

// Only the pointer is kept, so the object must outlive its installation or be replaced with
// nullptr first.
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

void note_limit_place(int nci_line, int op_id)
{
    place_line = nci_line;
    place_op = op_id;
}

void note_limit(LimitKind kind, int axis, double value, int nci_line, const Vec3* tool)
{
    if (!installed)
        return;
    LimitNote n;
    n.kind = kind;
    n.nci_line = nci_line != 0 ? std::abs(nci_line) : place_line;
    n.inserted = nci_line < 0;
    n.op_id = place_op;
    n.axis = axis;
    n.value = value;
    if (tool) {
        n.has_tool = true;
        n.tool = *tool;
    }
    // Any other axis, such as -1, would index outside the setup's arrays; its note keeps the
    // default range and no keyword.
    if (axis >= 0 && axis < 3) {
        const SetupRecord& s = current_setup;
        static const wchar_t* const keywords[] = {L"LIMIT", L"LIMITMR", L"LIMITMI"};
        n.min = s.limit_min[axis];
        n.max = s.limit_max[axis];
        n.def_line = s.limit_line[axis];
        n.def_keyword = keywords[s.limit_keyword[axis] == 1 ? 1 : s.limit_keyword[axis] == 2 ? 2 : 0];
        // Equal limits count as travel only when limit_misc is non-zero.
        n.has_travel = s.present[axis] && (s.limit_min[axis] < s.limit_max[axis] || s.limit_misc[axis] != 0);
        n.direction = s.direction[axis];
    }
    installed->limit(n);
}

void note_plane_limit(int angle, double value)
{
    if (!installed)
        return;
    LimitNote n;
    n.kind = LimitKind::plane;
    n.nci_line = place_line;
    n.op_id = place_op;
    n.axis = angle;
    n.value = value;
    const SetupRecord& s = current_setup;
    if (angle >= 0 && angle < 3) {
        n.min = s.planetranslimits_min[angle];
        n.max = s.planetranslimits_max[angle];
    }
    n.def_line = s.planetranslimits_line;
    n.plane_mode = s.plane_mode_text;
    installed->limit(n);
}
