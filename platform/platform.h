// platform.h - the only place that talks to the operating system.
//
// Paths and messages are wide strings inside kmv; they become UTF-8 here. Files,
// folders, the temporary folder, local time and child processes are wrapped so
// that the engine, the host stand-in and the dialogs never call POSIX directly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// The separator the engine appends when it builds paths.
inline constexpr wchar_t path_sep = L'/';

std::string to_utf8(const std::wstring& text);
std::wstring from_utf8(const std::string& text);

// fopen by wide path; mode as for fopen ("rb", "wb", "a", ...). nullptr on failure.
std::FILE* open_file(const std::wstring& path, const char* mode);
// Appends n bytes to the file (made when missing) and closes it again: no
// handle stays open. Never through a link, nor into a pipe, socket or folder.
// False when it cannot be opened or written whole.
bool append_to_file(const std::wstring& path, const char* bytes, size_t n);

// Temporary folder, always ending in a separator. Tests may point it elsewhere;
// an empty override returns to the system's ($TMPDIR or /tmp).
std::wstring temp_folder();
void set_temp_folder(const std::wstring& folder);

bool make_folder(const std::wstring& path);    // true when it exists afterwards
bool folder_exists(const std::wstring& path);
bool file_exists(const std::wstring& path);
bool is_writable_folder(const std::wstring& path);
// Removes a file or a link (never a folder, empty or not: EISDIR); true when
// nothing but a folder stands at the name afterwards.
bool remove_file(const std::wstring& path);
bool rename_file(const std::wstring& from, const std::wstring& to);
int64_t file_size(const std::wstring& path);   // -1 when it cannot be read

// Whether nothing stands at `path` (links followed): only then is a file
// absent. One that cannot be looked at or opened is there, and unreadable.
bool path_absent(const std::wstring& path);
// Whether `path` can be opened for reading as a file; false with errno saying
// why (EISDIR for a folder, ENOENT when absent, EACCES ...).
bool readable_file(const std::wstring& path);
// Whether two paths name one file: the same device and inode where both exist
// (so links and hard links count), else the same path once made absolute and
// its existing folders resolved.
bool same_file(const std::wstring& a, const std::wstring& b);
// `path` made absolute with its existing folders resolved; a link at the name
// itself is not followed (a file written there replaces it). Empty on failure.
std::wstring folder_resolved(const std::wstring& path);
// Whether a symbolic link stands at `path` that leads nowhere (its target, or a
// link on the way to it, does not exist): something stands there, yet a read
// finds nothing. `target` gets the text the link holds.
bool dangling_link(const std::wstring& path, std::wstring* target = nullptr);
// Whether a name leads nowhere through symbolic links: a link to nothing or a
// loop of links, though something stands there. `why` gets what to say after
// the name: "is a link to T, which does not exist", "is a link to M, which
// leads to T, which does not exist" (T the first name on the way that does not
// exist, as its link writes it), or "cannot be read: " and the system's text.
bool broken_link(const std::wstring& path, std::wstring* why = nullptr);
std::vector<std::wstring> list_folder(const std::wstring& folder); // plain names

// The system's text for the error of the last failed call (errno).
std::wstring error_text();

// An exclusive lock on a file, created when missing (its contents are left as
// they are), held until release() or the end of the object: flock on POSIX,
// LockFileEx on Windows. Other holders of the same file wait for it.
class FileLock {
public:
    FileLock() = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() { release(); }
    // Opens `path` and tries the lock without waiting. Result: 1 locked, 0 held
    // by another (the file is open: wait() waits for it), -1 the file cannot
    // be opened or is a link or no plain file (error_text() says why).
    int try_lock(const std::wstring& path);
    // Waits for the lock of the file that try_lock opened; false on failure.
    bool wait();
    void release();
    bool locked() const { return locked_; }
    // Whether try_lock created the file. A holder may remove such a file before
    // it releases the lock: a waiter then takes the lock of the file at the name.
    bool created() const { return created_; }

private:
    // Opens the file at path_, creating it when missing.
    bool open_path();
    // Whether the locked file is still the one at path_.
    bool still_at_path() const;

    int fd_ = -1;
    bool locked_ = false;
    bool created_ = false;
    std::string path_;
};

// Whether the plain file at `path` (a link there is not followed) is locked by
// a FileLock of another holder, such as another run's KMV_OUT.NCI. The file is
// only opened for reading and closed again.
bool held_by_another(const std::wstring& path);

// The process's current folder, without a trailing separator.
std::wstring current_folder();

// Whether a path is longer than the file system takes: a name over 255 bytes or a
// whole path over 4095 bytes (in UTF-8). Such a path is refused, never cut.
bool path_too_long(const std::wstring& path);

// Sets a file's last access and last write times (nanoseconds since 1970 UTC).
// POSIX keeps no creation time that could be set.
bool set_file_times(const std::wstring& path, int64_t access_ns, int64_t write_ns);

// Gives `to` the permission bits of `from` (a file rewritten through a copy
// keeps them); false when either cannot be reached.
bool copy_permissions(const std::wstring& from, const std::wstring& to);

// Takes every write permission away (read-only) or gives the owner's back.
bool set_read_only(const std::wstring& path, bool read_only);

// Seconds since 1970 UTC of a date and time read as local time; month 1..12.
int64_t local_time_to_unix(int year, int month, int day, int hour, int minute, int second);

// Whether standard input is a terminal someone could answer on.
bool input_is_terminal();

// A line for a developer watching the program (the debugger's output on
// Windows): standard error here.
void debug_output(const std::wstring& text);

// Asks for [p, p + n) to be backed by large pages as it is first written: a big
// block filled once takes a few hundred page faults instead of one per 4 KB, and
// on a virtual machine each fault is dear. Only advice: nothing when the system
// has no such pages or the range holds no whole one.
void advise_large_pages(void* p, size_t n);

// Local date and time through strftime with the given format.
std::wstring local_time_text(const wchar_t* format);
double monotonic_seconds();

// Splits a path into folder (with its trailing separator, '/' or '\\'), name and
// extension (with its dot), so that folder + name + extension is the path again.
void split_path(const std::wstring& path, std::wstring& folder, std::wstring& name, std::wstring& extension);

// Windows code pages of narrow text: 0 (the ANSI code page), 1252, 28591 (Latin-1)
// and 65001 (UTF-8). Bytes of any other code page pass through as
// Latin-1, so nothing is lost.
inline constexpr unsigned CP_ANSI = 0;
inline constexpr unsigned CP_UTF8 = 65001;
unsigned ansi_code_page();
std::wstring multibyte_to_wide(const std::string& text, unsigned code_page);
// The reverse: a character the code page lacks becomes '?', as Windows does.
std::string wide_to_multibyte(const std::wstring& text, unsigned code_page);

// Text as it may reach a terminal: every C0 control but the tab and, when
// `line_feeds`, the line feed, DEL and every C1 control (U+0080..U+009F; U+009B
// is a CSI) as \xNN, so no name or file content moves the cursor, retitles the
// window or rings the bell. Every echo of a name or of file contents goes
// through it; `terminal_text` keeps the line feeds of a message of many lines.
std::wstring escape_controls(const std::wstring& text, bool line_feeds);
inline std::wstring terminal_text(const std::wstring& text) { return escape_controls(text, true); }

// An input line as a message quotes it: a control character (a NUL, a lone CR,
// ESC, a C1 control) as escape_controls writes it, so it neither cuts nor breaks
// the message nor reaches a terminal raw; in double quotes unless
// `quotes` is false; and at most EXCERPT_MAX characters of it: a longer line is
// cut, and the text says so and how long the line was. A 10 MB line never
// becomes a 10 MB message.
inline constexpr size_t EXCERPT_MAX = 200;
std::wstring line_excerpt(const std::wstring& line, bool quotes = true);

// The user's desktop folder, without a trailing separator (the folder
// Desktop of the home folder here); empty when there is none.
std::wstring desktop_folder();

// Starts a program with its arguments and waits for it; its standard input is
// empty. Returns its exit code, or -1 when it could not be started or a signal
// ended it.
int run_and_wait(const std::wstring& program, const std::vector<std::wstring>& args);

// How a program that was to run ended.
struct ProgramEnd {
    enum Kind { exited, signalled, not_started };
    Kind kind = not_started;
    int code = 0;   // exited: its exit status; signalled: the signal; not_started: the errno of the start
};
// Starts argv[0] (a name without '/' is looked up on PATH) with the further
// words as its arguments, its standard input empty, and waits for it.
ProgramEnd run_program(const std::vector<std::wstring>& argv);
// What happened to `program`, in words: "exited with status 7", "was ended by
// signal 9 (Killed)", "could not be started: ...".
std::wstring describe_end(const ProgramEnd& end, const std::wstring& program);

// The file run_program would start for argv[0] `program`: a name with '/' is
// itself, a bare name the first executable file of that name in a folder of
// PATH (the system's default folders when PATH is not set), as execvp looks.
// Empty when nothing could be started; `why` then says why, as describe_end
// does: "it does not exist", "it is a folder", "it is not executable (...)",
// "no program of that name on the PATH".
std::wstring find_program(const std::wstring& program, std::wstring& why);

// Splits a command into words at spaces and tabs. Single or double quotes keep
// blanks inside a word and are dropped ('my post.sh' -> my post.sh); a
// backslash is an ordinary character. False for an unclosed quote.
bool split_command(const std::wstring& command, std::vector<std::wstring>& words);

// True when standard input is a terminal someone can answer on.
bool stdin_is_terminal();
// True when standard error is a terminal: a line redrawn there in place is seen,
// not kept in a log or a pipe.
bool stderr_is_terminal();
// A status line on standard error that a long task redraws in place: shows
// `text` (UTF-8, one line) there, over what it showed before.
void show_status_line(const std::string& text);
// Erases the status line when one shows. Whatever else writes to standard error
// while one may show calls this first, so its text starts on a clean line.
void clear_status_line();

} // namespace platform
