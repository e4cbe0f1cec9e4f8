// platform.cpp - POSIX implementation of the platform layer.
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <cstring>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

namespace {
// Empty means no override: temp_folder then falls back to TMPDIR and after that to /tmp.
std::wstring g_temp_override;

// Appends one code point as one to four bytes. It checks nothing, so the caller must pass a valid
// value, as to_utf8 does. U+20AC takes the three-byte branch and gives E2 82 AC.
void put_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}
} // namespace

std::string to_utf8(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t w : text) {
        // A negative wchar_t turns into a huge unsigned value here, so the single upper bound
        // below catches it as well.
        char32_t c = static_cast<char32_t>(w);
        // Surrogates have no UTF-8 form. Each half of a UTF-16 pair is replaced by itself, so a
        // pair in the text comes out as two U+FFFD.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        put_utf8(out, c);
    }
    return out;
}

// Each ill-formed sequence (a stray continuation byte, an overlong form, a
// surrogate, a value past U+10FFFF, a sequence cut short) becomes one U+FFFD;
// decoding resumes at the first byte that did not fit, so a valid character
// right after a broken one is never swallowed.
std::wstring from_utf8(const std::string& text)
{
    std::wstring out;
    // Each turn of the loop uses at least one byte and adds one character, so the byte count is
    // enough room.
    out.reserve(text.size());
    const size_t n = text.size();
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    size_t i = 0;
    while (i < n) {
        const unsigned char b = byte(i);
        if (b < 0x80) {
            out += static_cast<wchar_t>(b);
            ++i;
            continue;
        }
        int extra = 0;
        char32_t c = 0;
        unsigned char lo = 0x80, hi = 0xBF;     // the range of the second byte
        // C0 and C1 are left to the last branch: they could only start overlong forms of
        // characters below U+0080.
        if (b >= 0xC2 && b <= 0xDF) {
            extra = 1, c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2, c = b & 0x0F;
            if (b == 0xE0) lo = 0xA0;           // overlong below U+0800
            if (b == 0xED) hi = 0x9F;           // surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3, c = b & 0x07;
            if (b == 0xF0) lo = 0x90;           // overlong below U+10000
            if (b == 0xF4) hi = 0x8F;           // past U+10FFFF
        } else {
            out += static_cast<wchar_t>(0xFFFD);
            ++i;
            continue;
        }
        // `k` counts the bytes accepted so far, the lead byte included. For E2 82 41 it stops at
        // 2: one U+FFFD is written, and decoding goes on at 41, the letter A.
        size_t k = 1;
        for (; k <= static_cast<size_t>(extra) && i + k < n; ++k) {
            const unsigned char t = byte(i + k);
            if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF))
                break;
            // Each further byte adds six bits: E2 82 AC starts with 2, becomes 0x82 and ends as
            // 0x20AC.
            c = (c << 6) | (t & 0x3F);
        }
        // This holds both for a byte that did not fit and for text that ended too early, as the
        // loop leaves `k` short in either case.
        if (k <= static_cast<size_t>(extra)) {
            out += static_cast<wchar_t>(0xFFFD);
            i += k;
            continue;
        }
        out += static_cast<wchar_t>(c);
        i += k;
    }
    return out;
}

std::FILE* open_file(const std::wstring& path, const char* mode)
{
    if (path.empty())
        return nullptr;
    // A plain fopen: links are followed and a pipe can hold the open, unlike open_own_file.
    return std::fopen(to_utf8(path).c_str(), mode);
}

bool append_to_file(const std::wstring& path, const char* bytes, size_t n)
{
    if (path.empty())
        return false;
    // Never through a link, nor into a pipe that would hold the open.
    const int fd =
        ::open(to_utf8(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode))) {
        ::close(fd);
        // Set after the close, which may change errno. A failed fstat is reported as EINVAL as
        // well.
        errno = EINVAL;
        return false;
    }
    bool whole = true;
    // write may take only part of the bytes, so the pointer and the count move on by what was
    // taken. With n at 0 the file is still created and the call succeeds.
    while (n > 0) {
        const ssize_t w = ::write(fd, bytes, n);
        if (w < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as a failure too; otherwise the loop could turn forever without
        // progress.
        if (w <= 0) {
            whole = false;
            break;
        }
        bytes += w;
        n -= static_cast<size_t>(w);
    }
    // close stands first so that it runs even when a write has failed. Its own failure makes the
    // result false as well.
    return ::close(fd) == 0 && whole;
}

// errno is read at the moment of the call, so this must come before any other call that might
// change it.
std::wstring error_text() { return from_utf8(std::strerror(errno)); }

bool FileLock::open_path()
{
    // Never through a link, nor on a pipe that would hold the open.
    const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    // The exclusive attempt comes first because it alone tells whether this object made the file;
    // `created_` records that. Only when the name is taken is the existing file opened, without
    // O_CREAT.
    fd_ = ::open(path_.c_str(), flags | O_CREAT | O_EXCL, 0666);
    created_ = fd_ >= 0;
    if (fd_ < 0 && errno == EEXIST)
        fd_ = ::open(path_.c_str(), flags);
    if (fd_ < 0)
        return false;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        // release() resets the fields, `created_` included, and closes the descriptor, so errno is
        // set only afterwards.
        release();
        errno = EINVAL;
        return false;
    }
    return true;
}

// Compares the file behind the descriptor with whatever stands at the name now. lstat is used so
// that a link put at the name does not match, even one that leads to the held file.
bool FileLock::still_at_path() const
{
    struct stat held {}, named {};
    return ::fstat(fd_, &held) == 0 && ::lstat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// Returns 1 when the lock is held, 0 when somebody else has it and -1 on an error, with errno
// kept. Any lock this object held before is given up first.
int FileLock::try_lock(const std::wstring& path)
{
    release();
    path_ = to_utf8(path);
    for (;;) {
        if (!open_path())
            return -1;
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            // The descriptor stays open on this path, because wait() goes on from it.
            if (errno == EWOULDBLOCK)
                return 0;
            const int saved = errno;
            release();
            errno = saved;
            return -1;
        }
        // The holder before may have removed the file it created: then the lock
        // belongs to the file at the name now.
        if (still_at_path()) {
            locked_ = true;
            return 1;
        }
        // The lock was won on a file that has lost its name. Keeping it would let another process
        // lock a new file at that name at the same time, so the loop opens the path afresh.
        release();
    }
}

// Continues after try_lock has returned 0: it needs the open descriptor and the path left there,
// and returns false at once without a descriptor.
bool FileLock::wait()
{
    while (fd_ >= 0) {
        int r;
        // The call blocks until the holder lets go. A signal only interrupts the waiting, so it is
        // taken up again.
        while ((r = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (r != 0)
            break;
        if (still_at_path()) {
            locked_ = true;
            return true;
        }
        ::close(fd_);
        // Here too the lock fell on a file no longer at the name. The old descriptor is dropped,
        // and the next turn waits on the file that open_path finds or makes.
        fd_ = -1;
        if (!open_path())
            break;
    }
    locked_ = false;
    return false;
}

bool held_by_another(const std::wstring& path)
{
    const int fd = ::open(to_utf8(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool held = false;
    // A shared lock is refused only while an exclusive one is held. flock locks belong to the open
    // file, so a FileLock in this same process counts as a holder too. A missing or unreadable
    // file gives false.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_SH | LOCK_NB) != 0)
        held = errno == EWOULDBLOCK;
    ::close(fd);   // and with it the shared lock, when it was taken
    return held;
}

void FileLock::release()
{
    if (fd_ >= 0)
        ::close(fd_);   // closing the descriptor releases its lock
    // With the descriptor at -1 a second release does nothing. The file stays on disk and `path_`
    // keeps its value.
    fd_ = -1;
    locked_ = false;
    created_ = false;
}

std::wstring temp_folder()
{
    std::wstring t = g_temp_override;
    if (t.empty()) {
        const char* env = std::getenv("TMPDIR");
        t = from_utf8(env && *env ? env : "/tmp");
    }
    // back() needs a text that is not empty, which holds here: an empty override or TMPDIR has
    // been replaced by "/tmp".
    if (t.back() != path_sep)
        t += path_sep;
    return t;
}

void set_temp_folder(const std::wstring& folder) { g_temp_override = folder; }

bool make_folder(const std::wstring& path)
{
    std::error_code ec;
    fs::create_directories(fs::path(to_utf8(path)), ec);
    // The error code is ignored on purpose of the result: what counts is whether a folder stands
    // there now, so one that existed before is a success too.
    return folder_exists(path);
}

bool folder_exists(const std::wstring& path)
{
    std::error_code ec;
    return fs::is_directory(fs::path(to_utf8(path)), ec);
}

bool file_exists(const std::wstring& path)
{
    std::error_code ec;
    // The test follows links, so a link to a plain file counts, while a folder, a device or a pipe
    // does not.
    return !path.empty() && fs::is_regular_file(fs::path(to_utf8(path)), ec);
}

bool is_writable_folder(const std::wstring& path)
{
    return folder_exists(path) && ::access(to_utf8(path).c_str(), W_OK) == 0;
}

bool remove_file(const std::wstring& path)
{
    // What the run removes are its files: a folder at the name is the user's.
    const std::string name = to_utf8(path);
    struct stat st {};
    // lstat makes a link count as itself, so the link is removed and not its target. A name that
    // is not there, or whose parent is no folder, counts as removed.
    if (::lstat(name.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    // Another process may have removed the file since the lstat, which leaves the wanted state all
    // the same.
    return ::unlink(name.c_str()) == 0 || errno == ENOENT;
}

bool path_absent(const std::wstring& path)
{
    struct stat st {};
    if (path.empty())
        return true;
    // stat follows links, so a link to nothing counts as absent. Other failures, such as a folder
    // that may not be searched, give false because they do not prove absence.
    if (::stat(to_utf8(path).c_str(), &st) == 0)
        return false;
    return errno == ENOENT || errno == ENOTDIR;
}

bool readable_file(const std::wstring& path)
{
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    // Not waiting on a pipe: whether it opens is all that is asked.
    const int fd = ::open(to_utf8(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // A folder can be opened for reading without an error, so the descriptor has to be asked what
    // it is.
    const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    ::close(fd);
    if (folder)
        errno = EISDIR;
    return !folder;
}

bool same_file(const std::wstring& a, const std::wstring& b)
{
    if (a.empty() || b.empty())
        return false;
    const std::string na = to_utf8(a), nb = to_utf8(b);
    struct stat sa {}, sb {};
    const bool has_a = ::stat(na.c_str(), &sa) == 0, has_b = ::stat(nb.c_str(), &sb) == 0;
    // Two existing names are the same when device and inode agree, so links and hard links count
    // as one file.
    if (has_a && has_b)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // When just one of them exists they cannot be the same file. When neither does, only the
    // resolved paths are left to compare: "out/a" and "./out/a" then match.
    if (has_a != has_b)
        return false;
    std::error_code ec;
    const fs::path ra = fs::weakly_canonical(fs::absolute(na, ec), ec);
    if (ec)
        return false;
    const fs::path rb = fs::weakly_canonical(fs::absolute(nb, ec), ec);
    return !ec && ra == rb;
}

std::wstring folder_resolved(const std::wstring& path)
{
    if (path.empty())
        return {};
    std::error_code ec;
    const fs::path whole = fs::absolute(to_utf8(path), ec);
    if (ec || !whole.has_filename())
        return {};
    // Only the parent is resolved and the last name is put back as written, so a link at the name
    // itself is kept. If /l links to /d, "/l/f" becomes "/d/f".
    const fs::path folder = fs::weakly_canonical(whole.parent_path(), ec);
    return ec ? std::wstring() : from_utf8((folder / whole.filename()).string());
}

bool dangling_link(const std::wstring& path, std::wstring* target)
{
    const std::string name = to_utf8(path);
    struct stat st {};
    if (name.empty() || ::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return false;
    // Only a missing target counts. Links that run in a circle give ELOOP, which broken_link
    // reports instead.
    if (::stat(name.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR))
        return false;
    if (target) {
        std::error_code ec;
        const fs::path to = fs::read_symlink(name, ec);
        *target = ec ? std::wstring() : from_utf8(to.string());
    }
    return true;
}

bool broken_link(const std::wstring& path, std::wstring* why)
{
    const std::string name = to_utf8(path);
    struct stat st {};
    if (name.empty() || ::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return false;
    if (::stat(name.c_str(), &st) == 0)
        return false;
    // Kept at once, since building the texts below may change errno.
    const int error = errno;
    if (error == ELOOP) {
        if (why)
            *why = L"cannot be read: " + from_utf8(std::strerror(error));
        return true;
    }
    // A failure such as a refused folder on the way does not show that the target is missing, so
    // the link is not called broken.
    if (error != ENOENT && error != ENOTDIR)
        return false;
    if (why) {
        // Along the links to the first name that is not there.
        std::vector<std::string> steps;
        fs::path at = name;
        // For a link to b, where b links to a missing c, the steps are b and c, and the text names
        // both. The bound of 64 ends the walk even if the links change meanwhile.
        for (int i = 0; i < 64; ++i) {
            std::error_code ec;
            const fs::path to = fs::read_symlink(at, ec);
            if (ec)
                break;
            steps.push_back(to.string());
            // A relative target counts from the folder that holds the link, not from the current
            // folder.
            at = to.is_absolute() ? to : at.parent_path() / to;
            if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
                break;
        }
        const std::wstring first = steps.empty() ? std::wstring() : from_utf8(steps.front());
        *why = steps.size() > 1 ? L"is a link to " + first + L", which leads to " + from_utf8(steps.back()) +
                                      L", which does not exist"
                                : L"is a link to " + first + L", which does not exist";
    }
    return true;
}

bool rename_file(const std::wstring& from, const std::wstring& to)
{
    // A file already at `to` is replaced in one step. The move fails between two file systems, as
    // rename copies nothing.
    return std::rename(to_utf8(from).c_str(), to_utf8(to).c_str()) == 0;
}

// Gives -1 when the size cannot be read, which keeps it apart from an empty file with 0. Links are
// followed.
int64_t file_size(const std::wstring& path)
{
    struct stat st;
    if (::stat(to_utf8(path).c_str(), &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

std::vector<std::wstring> list_folder(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    std::error_code ec;
    // The order is whatever the system gives, so a caller that needs one must sort. An error ends
    // the list early, and a folder that cannot be read looks like an empty one.
    for (fs::directory_iterator it(fs::path(to_utf8(folder)), ec), end; !ec && it != end; it.increment(ec))
        names.push_back(from_utf8(it->path().filename().string()));
    return names;
}

std::wstring current_folder()
{
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    return ec ? std::wstring() : from_utf8(cwd.string());
}

bool path_too_long(const std::wstring& path)
{
    // The limits count UTF-8 bytes, not characters: a name of 130 letters é has 260 bytes and is
    // too long.
    const std::string bytes = to_utf8(path);
    if (bytes.size() > 4095)
        return true;
    size_t start = 0;
    // `start` may equal the size, for an empty path or after a slash at the end; that last part
    // has length 0, and the step after it ends the loop.
    while (start <= bytes.size()) {
        size_t end = bytes.find('/', start);
        if (end == std::string::npos)
            end = bytes.size();
        if (end - start > 255)
            return true;
        start = end + 1;
    }
    return false;
}

bool set_file_times(const std::wstring& path, int64_t access_ns, int64_t write_ns)
{
    // Floor division, so a time before 1970 keeps a nanosecond field in range.
    auto to_timespec = [](int64_t ns) {
        int64_t sec = ns / 1000000000;
        int64_t rem = ns % 1000000000;
        // For -1 ns the division gives 0 seconds and a rest of -1, which becomes second -1 with
        // 999999999 ns.
        if (rem < 0) {
            rem += 1000000000;
            --sec;
        }
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(sec);
        ts.tv_nsec = static_cast<long>(rem);
        return ts;
    };
    const timespec times[2] = {to_timespec(access_ns), to_timespec(write_ns)};
    return ::utimensat(AT_FDCWD, to_utf8(path).c_str(), times, 0) == 0;
}

bool set_read_only(const std::wstring& path, bool read_only)
{
    struct stat st;
    const std::string p = to_utf8(path);
    if (::stat(p.c_str(), &st) != 0)
        return false;
    mode_t mode = st.st_mode & 07777;
    // Read-only takes the write bit from owner, group and others, but the way back gives it to the
    // owner alone: 0664 becomes 0444 and then 0644.
    mode = read_only ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
    return ::chmod(p.c_str(), mode) == 0;
}

int64_t local_time_to_unix(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;   // the zone's own rule for that date
    // mktime carries fields that are out of range, so month 13 is January of the next year. It
    // gives -1 on failure, which is also the value for one second before 1970.
    return static_cast<int64_t>(std::mktime(&t));
}

bool input_is_terminal() { return ::isatty(0) == 1; }

void debug_output(const std::wstring& text) { std::fputs(to_utf8(terminal_text(text)).c_str(), stderr); }

std::wstring local_time_text(const wchar_t* format)
{
    std::time_t now = std::time(nullptr);
    std::tm tm_local{};
    localtime_r(&now, &tm_local);
    char buf[256];
    // strftime returns 0 when the text does not fit the buffer, and the result is then empty.
    size_t n = std::strftime(buf, sizeof buf, to_utf8(format).c_str(), &tm_local);
    return from_utf8(std::string(buf, n));
}

void advise_large_pages(void* p, size_t n)
{
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t LARGE = uintptr_t{1} << 21;
    // The start is rounded up and the end down to 2 MiB, so that only whole large pages inside the
    // block are named. For p at 0x300000 and n of 0x500000 that is 0x400000 to 0x800000.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + LARGE - 1) & ~(LARGE - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(LARGE - 1);
    // A block without one whole large page is left alone. The call is only a hint, so its result
    // is not looked at.
    if (p && end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)p;
    (void)n;
#endif
}

double monotonic_seconds()
{
    using namespace std::chrono;
    // The clock has no fixed starting point, so only the difference between two calls means
    // something. Changes to the system time do not affect it.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void split_path(const std::wstring& path, std::wstring& folder, std::wstring& name, std::wstring& extension)
{
    const size_t sep = path.find_last_of(L"/\\");
    const size_t name_start = sep == std::wstring::npos ? 0 : sep + 1;
    // The folder keeps its separator and the extension its dot, so the three parts joined give the
    // path again: "out/part.v2.nc" splits into "out/", "part.v2" and ".nc".
    folder = path.substr(0, name_start);
    const size_t dot = path.find_last_of(L'.');
    // A dot before the name belongs to a folder: "a.b/c" has no extension.
    if (dot == std::wstring::npos || dot < name_start) {
        name = path.substr(name_start);
        extension.clear();
    } else {
        name = path.substr(name_start, dot - name_start);
        extension = path.substr(dot);
    }
}

// Our machines have no system code page; the Western one matches the byte text
// that the parameter and NCI files carry.
unsigned ansi_code_page() { return 1252; }

namespace {
// Windows-1252 in 0x80..0x9F; the five unassigned bytes map to themselves.
const char16_t cp1252_high[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
} // namespace

std::string wide_to_multibyte(const std::wstring& text, unsigned code_page)
{
    if (code_page == CP_ANSI)
        code_page = ansi_code_page();
    if (code_page == CP_UTF8)
        return to_utf8(text);
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        const uint32_t u = static_cast<uint32_t>(c);
        // One byte comes out for each character; '?' stays wherever the page has no place for it.
        char b = '?';
        // Outside the range 0x80 to 0x9F page 1252 equals the character numbers, so these pass
        // straight through. Any other page is handled like that throughout, up to 0xFF.
        if (code_page != 1252 || u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            if (u <= 0xFF)
                b = static_cast<char>(u);
        } else {
            for (int i = 0; i < 32; ++i)
                if (static_cast<uint32_t>(cp1252_high[i]) == u)
                    b = static_cast<char>(0x80 + i);
        }
        out += b;
    }
    return out;
}

bool copy_permissions(const std::wstring& from, const std::wstring& to)
{
    std::error_code ec;
    // status follows links, so the permissions come from the file itself and not from a link to
    // it.
    const fs::file_status st = fs::status(fs::path(to_utf8(from)), ec);
    if (ec)
        return false;
    fs::permissions(fs::path(to_utf8(to)), st.permissions(), fs::perm_options::replace, ec);
    return !ec;
}

std::wstring desktop_folder()
{
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return L"";
    const std::wstring folder = from_utf8(home) + L"/Desktop";
    return folder_exists(folder) ? folder : L"";
}

std::wstring escape_controls(const std::wstring& text, bool line_feeds)
{
    static const wchar_t hex[] = L"0123456789ABCDEF";
    std::wstring out;
    out.reserve(text.size());
    for (const wchar_t c : text) {
        const uint32_t u = static_cast<uint32_t>(c);
        // Tab stays, and a line feed only when asked for; DEL and the range 0x80 to 0x9F are
        // escaped too. No escaped value exceeds 0x9F, so two digits are enough: 0x1B becomes \x1B.
        const bool control = (u < 0x20 && c != L'\t' && !(line_feeds && c == L'\n')) || (u >= 0x7F && u <= 0x9F);
        if (control) {
            out += L"\\x";
            out += hex[(u >> 4) & 0xF];
            out += hex[u & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

std::wstring line_excerpt(const std::wstring& line, bool quotes)
{
    size_t shown = std::min(line.size(), EXCERPT_MAX);
    // Never half a UTF-16 pair.
    if (shown < line.size() && shown > 0 && line[shown - 1] >= 0xD800 && line[shown - 1] <= 0xDBFF)
        --shown;
    std::wstring out;
    out.reserve(shown + 64);
    if (quotes)
        out += L'"';
    // The cut comes before the escaping, so no escape is split, but the excerpt may grow past
    // EXCERPT_MAX, as each escaped character takes four.
    out += escape_controls(line.substr(0, shown), false);
    if (shown < line.size())
        out += L"...";
    if (quotes)
        out += L'"';
    // The note stands after the closing quote, so it cannot be taken for text of the line.
    if (shown < line.size())
        out += L" (cut: the line has " + std::to_wstring(line.size()) + L" characters)";
    return out;
}

std::wstring multibyte_to_wide(const std::string& text, unsigned code_page)
{
    if (code_page == CP_ANSI)
        code_page = ansi_code_page();
    if (code_page == CP_UTF8)
        return from_utf8(text);
    std::wstring out;
    out.reserve(text.size());
    for (char ch : text) {
        // Where char is signed, a byte from 0x80 up would be negative; unsigned, it can serve as a
        // character number and as a table index.
        const unsigned char b = static_cast<unsigned char>(ch);
        if (code_page == 1252 && b >= 0x80 && b <= 0x9F)
            out += static_cast<wchar_t>(cp1252_high[b - 0x80]);
        else
            out += static_cast<wchar_t>(b);
    }
    return out;
}

int run_and_wait(const std::wstring& program, const std::vector<std::wstring>& args)
{
    std::vector<std::wstring> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProgramEnd end = run_program(argv);
    // A program that could not be started and one ended by a signal both give -1; callers that
    // must tell them apart use run_program.
    return end.kind == ProgramEnd::exited ? end.code : -1;
}

ProgramEnd run_program(const std::vector<std::wstring>& words)
{
    ProgramEnd end;
    if (words.empty() || words[0].empty()) {
        end.code = ENOENT;
        return end;
    }
    // `narrow` owns the bytes that argv points into. It is filled completely first, because
    // growing it later would move the strings and leave the pointers dangling.
    std::vector<std::string> narrow;
    for (const auto& w : words)
        narrow.push_back(to_utf8(w));
    std::vector<char*> argv;
    for (auto& s : narrow)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    // A failed exec writes its errno into this pipe; a started program closes
    // it on exec, so an empty read means it ran (whatever status it then gives).
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        end.code = errno;
        return end;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        end.code = errno;
        ::close(report[0]);
        ::close(report[1]);
        return end;
    }
    if (pid == 0) {
        // The host has no console: the program reads nothing from ours.
        const int none = ::open("/dev/null", O_RDONLY);
        // If /dev/null cannot be opened, standard input is closed instead. If it was opened as
        // descriptor 0, it is already in place and must stay open.
        if (none < 0) {
            ::close(0);
        } else if (none != 0) {
            ::dup2(none, 0);
            ::close(none);
        }
        ::execvp(argv[0], argv.data());
        // Reached only when the exec has failed. The child then leaves through _exit, so that
        // stdio buffers copied from the parent are not written a second time.
        const int error = errno;
        [[maybe_unused]] const ssize_t n = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    int exec_error = 0;
    ssize_t got;
    // The parent has closed its own write end; otherwise this read would not end when the program
    // starts. It blocks until the exec closes the pipe or the child reports an error.
    while ((got = ::read(report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    int status = 0;
    // The child is waited for even when its exec failed, so that it does not remain as a zombie.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            end.code = errno;
            return end;
        }
    }
    // This must be tested first: after a failed exec the child exits with 127, which would
    // otherwise pass for the program's own status. A missing program thus gives ENOENT.
    if (got == static_cast<ssize_t>(sizeof exec_error)) {
        end.code = exec_error;
    } else if (WIFSIGNALED(status)) {
        end.kind = ProgramEnd::signalled;
        end.code = WTERMSIG(status);
    } else {
        end.kind = ProgramEnd::exited;
        end.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return end;
}

std::wstring describe_end(const ProgramEnd& end, const std::wstring& program)
{
    switch (end.kind) {
    case ProgramEnd::exited: return L"exited with status " + std::to_wstring(end.code);
    case ProgramEnd::signalled: {
        const char* name = ::strsignal(end.code);
        return L"was ended by signal " + std::to_wstring(end.code) +
               (name ? L" (" + from_utf8(name) + L")" : std::wstring());
    }
    case ProgramEnd::not_started: break;
    }
    // A name without a slash was looked up along the PATH, so ENOENT means something else for it
    // than for a path.
    const bool searched = program.find(L'/') == std::wstring::npos;
    std::wstring why;
    // exec gives EACCES both for a folder and for a file without execute permission, so the
    // branches below look at the path to tell them apart.
    if (end.code == ENOENT && searched) {
        why = L"no program of that name on the PATH";
        // A file of that name here is not looked for without a folder.
        if (file_exists(program))
            why += L" (for the one in the current folder, write ./" + program + L")";
    } else if (end.code == ENOENT) {
        why = L"it does not exist";
    } else if (end.code == EACCES && folder_exists(program)) {
        why = L"it is a folder";
    } else if (end.code == EACCES && file_exists(program)) {
        why = L"it is not executable (" + from_utf8(std::strerror(end.code)) + L")";
    } else {
        why = from_utf8(std::strerror(end.code));
    }
    return L"could not be started: " + why;
}

std::wstring find_program(const std::wstring& program, std::wstring& why)
{
    // Exactly one of the two is filled at the end: the result on success, `why` on failure.
    why.clear();
    // What execve would say of one file: nothing when it can be started.
    auto refusal = [](const std::string& file) -> std::wstring {
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0)
            return L"it does not exist";
        if (S_ISDIR(st.st_mode))
            return L"it is a folder";
        if (!S_ISREG(st.st_mode) || ::access(file.c_str(), X_OK) != 0)
            return L"it is not executable (" + from_utf8(std::strerror(EACCES)) + L")";
        return {};
    };
    if (program.empty()) {
        why = L"it has no name";
        return {};
    }
    const std::string name = to_utf8(program);
    // A slash means one definite file, so there is no search and the name is returned as it was
    // given.
    if (name.find('/') != std::string::npos) {
        why = refusal(name);
        return why.empty() ? program : std::wstring();
    }
    std::string folders;
    // A PATH that is set but empty is not replaced by the default: it counts as one empty entry,
    // the current folder.
    if (const char* path = std::getenv("PATH"))
        folders = path;
    else
        folders = "/bin:/usr/bin";
    size_t start = 0;
    for (;;) {
        const size_t end = folders.find(':', start);
        // Empty entries are kept: "/bin::/x" gives "/bin", the current folder and "/x", in that
        // order.
        std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty entry is the current folder, as execvp takes it.
        const std::string file = (folder.empty() ? std::string(".") : folder) + "/" + name;
        // A folder or a file that cannot be executed does not end the search; the first entry that
        // can be started wins.
        if (refusal(file).empty())
            return from_utf8(file);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    why = L"no program of that name on the PATH";
    // A file of that name here is not looked for without a folder.
    if (file_exists(program))
        why += L" (for the one in the current folder, write ./" + program + L")";
    return {};
}

bool split_command(const std::wstring& command, std::vector<std::wstring>& words)
{
    words.clear();
    std::wstring word;
    // Kept apart from `word`, so that an empty pair of quotes still yields a word, though an empty
    // one.
    bool in_word = false;
    wchar_t quote = 0;
    for (const wchar_t c : command) {
        // Inside quotes only the same quote ends them; blanks and the other quote are plain text,
        // and a backslash has no special meaning. Quotes may stand within a word: a"b c"d is the
        // one word ab cd.
        if (quote) {
            if (c == quote)
                quote = 0;
            else
                word += c;
        } else if (c == L'\'' || c == L'"') {
            quote = c;
            in_word = true;
        } else if (c == L' ' || c == L'\t') {
            if (in_word)
                words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word)
        words.push_back(word);
    // A quote left open gives false, though `words` holds what was read up to then.
    return quote == 0;
}

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

namespace {
size_t status_width = 0;   // columns the status line shows; 0 none

// The columns of the terminal on standard error; 0 when it does not say.
size_t terminal_columns()
{
    winsize ws{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0)
        return 0;
    return ws.ws_col;
}
} // namespace


void show_status_line(const std::string& full)
{
    // A line as wide as the terminal wraps, and "\r" then returns only to the
    // last row: each redraw would leave a row behind and the erase clear only
    // one. So the line stops a column short of the edge (the width is asked
    // each time: the terminal may have been resized), cut between characters.
    std::string text = full;
    // With an unknown width, or just one column, the text is not cut.
    if (const size_t columns = terminal_columns(); columns > 1) {
        size_t shown = 0, at = 0;
        for (; at < text.size(); ++at) {
            // The further bytes of a UTF-8 character are passed over, so they stay with their
            // first byte, and each character counts as one column. On 80 columns at most 79 are
            // kept.
            if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
                continue;
            if (shown == columns - 1)
                break;
            ++shown;
        }
        text.resize(at);
    }
    // Blanks over what a longer line left behind.
    const size_t width = text.size();
    // After a line of 30 the next one of 22 is followed by 8 blanks. The text is then written once
    // more, so that the cursor ends right behind it and not behind the blanks.
    std::fprintf(stderr, "\r%s%*s", text.c_str(), static_cast<int>(status_width > width ? status_width - width : 0),
                 "");
    if (status_width > width)
        std::fprintf(stderr, "\r%s", text.c_str());
    std::fflush(stderr);
    status_width = width;
}

void clear_status_line()
{
    // Nothing is written when no status line stands, so other output on standard error is not
    // disturbed.
    if (status_width == 0)
        return;
    // Blanks cover the line, and the last "\r" puts the cursor at its start for whatever is
    // written next.
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(status_width), "");
    std::fflush(stderr);
    status_width = 0;
}

} // namespace platform
