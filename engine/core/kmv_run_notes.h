// kmv_run_notes.h - what a run tells the driver that started it.
//
// Every engine folder sits below the driver (kmv_main) and does not call up into
// it: the run, the simultaneous-motion chain and the simulation writer give the
// reason of a failing run, and move the bars of the driver's progress window,
// through the RunNotes the driver installs. With none installed a note goes
// nowhere.
#pragma once

#include "engine/kmv_state.h"

#include <string>

class CprgssDialog;

// The bars of the progress window.
enum class RunBar { read, write, reverse };

// What a limit note stands for: a position the run refused (its limit error),
// one it wrote at or beyond a limit and counted (its limit warning), or a plane
// whose angles lie outside the PLANETRANSLIMITS ranges.
enum class LimitKind { refused, counted, plane };

// A position the machine's travel does not admit, with what a user needs to
// change it: where in the NCI file, which axis, and the definition line of its
// travel.
struct LimitNote {
    LimitKind kind = LimitKind::refused;
    int nci_line = 0;            // NCI line of the record (0 unknown)
    bool inserted = false;       // a position the run inserted on the way to that line
    int op_id = 0;               // the operation's id (first number of its 1016 record)
    int axis = -1;               // 0 tilting, 1 rotating, 2 third (plane: the angle 0..2); -1 none named
    double value = 0;            // the angle the position needs, degrees
    double min = 0, max = 0;     // the travel (plane: the angle's range)
    int def_line = 0;            // the machine definition's line that sets it (0 none)
    std::wstring def_keyword;    // the keyword of that line (LIMIT, LIMITMR, LIMITMI, PLANETRANSLIMITS)
    bool has_travel = false;     // the axis is there and has a travel (a range or a misc value)
    bool has_tool = false;       // the tool vector the position asks for is known
    Vec3 tool;                   // that vector, as the machine's axes must present it
    Vec3 direction;              // the axis's direction (its machine letter)
    std::wstring plane_mode;     // plane: the PLANETRANS word
};

struct RunNotes {
    virtual ~RunNotes() = default;
    // The reason of a failing run.
    virtual void run_failure(const std::wstring& reason) = 0;
    // Sets one bar of the progress window to `position` (percent).
    virtual void progress(CprgssDialog& window, RunBar bar, int position) = 0;
    // A limit met at a position (the driver keeps the first of each kind).
    virtual void limit(const LimitNote& note) = 0;
};

// Installs the driver's notes (nullptr: none).
void install_run_notes(RunNotes* notes);

// Gives the reason of a failing run, for the caller of the run; the driver keeps
// the first one given (a later one is mostly a consequence of it).
void note_run_failure(const std::wstring& reason);
// Sets one bar of the progress window.
void note_progress(CprgssDialog& window, RunBar bar, int position);

// The record the run has in hand: a limit noted without a line of its own stands
// there.
void note_limit_place(int nci_line, int op_id);
// A limit of axis `axis` of the working setup met at `value` (nci_line 0: the
// record in hand; negative: a position inserted on the way to line -nci_line). Its travel and definition line are taken from the working
// setup now, as the run sees them.
// `tool` (when known) is the tool vector the position asks for.
void note_limit(LimitKind kind, int axis, double value, int nci_line = 0, const Vec3* tool = nullptr);
// A plane angle `angle` (0..2) of `value` degrees outside its PLANETRANSLIMITS range.
void note_plane_limit(int angle, double value);
