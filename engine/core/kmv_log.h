// kmv_log.h - the run log and the one formatting routine of the engine.
//
// Every engine step reports to one log file named after the date and time of the
// first message of the module's life, in a "KMV" folder of the temporary folder.
// Each message opens the file, appends and closes it, so no handle stays open.
// Messages are formatted by format_wstring, which takes the system's Windows-style
// printf formats as they stand (a wide %s is a wide string, %I64d a 64-bit int).
#pragma once

#include "engine/kmv_state.h"

#include <fmt/printf.h>
#include <fmt/xchar.h>

#include <string>

// Turns a Windows-style format into one {fmt}'s printf accepts ("%I64d" -> "%lld").
std::wstring normalize_format(const std::wstring& format);

// printf-style formatting into a wide string. A format that does not fit its
// arguments gives the format text with a note instead of failing the caller.
template <class... Args>
std::wstring format_wstring(const std::wstring& format, const Args&... args)
{
    try {
        return fmt::sprintf(normalize_format(format), args...);
    } catch (const std::exception&) {
        return format + L" [bad format]";
    }
}

// Appends `message` to the log file, with a line end when asked. `source` and
// `function` name the caller ("kmv_prm", "read_prm") and are not written.
void log_write(const char* source, const char* function, const std::wstring& message, bool line_end = true);

// Builds the log path (temporary folder + "KMV/" + date stamp + ".log"); empty
// when the folder cannot be made.
void log_open();

// The path the log writes to (empty before the first message).
const std::wstring& log_path();
// Whether the log's folder was refused, so no log is written (log_open said why).
bool log_refused();
// Tests: forget the log path, so the next message names a new file.
void log_reset();

// "x y z" of a vector, each as "%f", for log lines.
std::wstring vec3_to_text(const Vec3& v);
// Logs the three columns of m, one line each ("    (%12.9f,%12.9f,%12.9f)").
void log_matrix_columns(const char* source, const char* function, const Mat3& m);
