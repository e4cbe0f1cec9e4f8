// host.h - our stand-in for the CAM host.
//
// The engine asks the host for settings (units, NCI decimals, tolerances, folders),
// for message boxes and prompts, and for the post run. `Host` is that narrow
// interface. `DefaultHost` is configured from the command line or a host data file
// and never blocks on a terminal; `ScriptedHost` (tests) answers from queues filled
// in advance and records every call. The engine reaches the one in use through
// host::current().
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace host {

// Message box styles and answers, with the values the system's texts rely on.
enum : unsigned {
    MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_ABORTRETRYIGNORE = 0x2, MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4, MB_RETRYCANCEL = 0x5,
    MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30, MB_ICONINFORMATION = 0x40,
    MB_TOPMOST = 0x40000, MB_SETFOREGROUND = 0x10000,
};
// Machine types of CurMachineIsOfType.
enum : int { MACHINE_MILL = 1, MACHINE_LATHE = 2 };

enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

// The host's 3x3 matrix: three polymorphic point rows.
struct P3D {
    double x = 0, y = 0, z = 0;
    P3D() = default;
    P3D(double ax, double ay, double az) : x(ax), y(ay), z(az) {}
    virtual ~P3D() = default;
};
struct Matrix33 {
    P3D row[3];
};

// Values the host keeps as globals.
struct Settings {
    double tol = 0.0001;              // system tolerance
    double curve_chord_dev = 0.001;   // chord deviation of curves
    int n_places_nci = 4;             // decimals of NCI numbers
    bool metric = false;
    std::wstring apps_prefix;         // application folder (stands for the working folder)
    std::wstring post_command;        // program that posts an NCI file; empty = copy NCI to NC
    int current_version = 2100;
    int machine_type = 1;             // MACHINE_* of the current machine
    uint16_t post_settings_flags = 0; // the 16-bit post setting word
};

// One recorded call of a host function.
struct Call {
    std::string name;
    std::wstring text;
};

class Host {
public:
    virtual ~Host() = default;

    Settings settings;

    // A message box; returns one of the ID* answers.
    virtual int message_box(const std::wstring& text, const std::wstring& caption, unsigned style) = 0;

    // Position of an operation in the main operation list (IndexByID); -1 when
    // the list does not hold it.
    virtual int64_t index_by_id(int operation_id);
    // Whether the current machine is of a MACHINE_* type (CurMachineIsOfType).
    virtual bool cur_machine_is_of_type(int type);
};

// The host in use: a default one until a test or the command installs its own.
Host& current();
// Installs `h` (not owned); nullptr returns to the default host.
void install(Host* h);

// Reads and answers nothing from a terminal: message boxes go to stderr and the
// run log and take their default answer.
class DefaultHost : public Host {
public:
    int message_box(const std::wstring& text, const std::wstring& caption, unsigned style) override;

    // Reads "key = value" lines; returns an error text, empty when all went well.
    std::wstring load_file(const std::wstring& path);
    // Applies one setting by name; false for an unknown key or a bad value.
    bool set(const std::wstring& key, const std::wstring& value);
};

// Test host: every answer is queued in advance, every call is recorded, and a
// call with nothing queued is recorded in `unexpected` and takes the default.
class ScriptedHost : public Host {
public:
    std::deque<int> box_answers;
    std::vector<Call> calls;
    std::vector<std::string> unexpected;

    int message_box(const std::wstring& text, const std::wstring& caption, unsigned style) override;

    // Operation positions by id; an id not in the map has none (-1).
    std::map<int, int64_t> op_positions;
    int64_t index_by_id(int operation_id) override;
    bool cur_machine_is_of_type(int type) override;

    // Number of recorded calls of one host function.
    int count(const std::string& name) const;
};

// Where the default host copies its message boxes (the engine's run log).
void set_message_log(void (*sink)(const std::wstring& line));

// Default answer of a message box with this style (OK, or the first button).
int default_answer(unsigned style);

} // namespace host
