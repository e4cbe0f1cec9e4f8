// create_file.cpp - a new file of the run's own, never through a link.
#include "platform/create_file.h"

#include "platform/platform.h"

#include <cerrno>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {
// Opens a plain file; O_NONBLOCK keeps a planted pipe from holding the run at
// the open. "w" empties the file only once it is known to be a plain file
// with no other name.
std::FILE* open_plain(const std::string& name, const char* mode, int extra)
{
    // Only the first letter of the mode picks the flags here, while the whole mode goes to fdopen
    // below, so the two must ask for the same access.
    int flags = O_RDONLY;
    if (mode[0] == 'a')
        flags = O_WRONLY | O_CREAT | O_APPEND;
    else if (mode[0] == 'w')
        flags = O_WRONLY | O_CREAT;
    const int fd = ::open(name.c_str(), flags | extra | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    // The tests ask about the descriptor, not the name, so they judge what was really opened even
    // if the name has changed hands since.
    struct stat st {};
    int bad = 0;
    // The order matters: ftruncate comes last and runs only when all the earlier tests have
    // passed. A character device passes without being emptied.
    if (::fstat(fd, &st) != 0)
        bad = errno;
    else if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode))
        bad = EINVAL;   // a pipe, a socket, a folder
    else if (mode[0] == 'w' && S_ISREG(st.st_mode) && st.st_nlink > 1)
        bad = EMLINK;
    else if (mode[0] == 'w' && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0)
        bad = errno;
    std::FILE* f = nullptr;
    // O_NONBLOCK served the open alone; it is taken off so that reads and writes through the
    // stream wait as usual.
    if (!bad) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        f = ::fdopen(fd, mode);
        bad = f ? 0 : errno;
    }
    // Without a stream nobody else owns the descriptor, so it is closed here. The reason was kept
    // in `bad` because close may change errno.
    if (!f) {
        ::close(fd);
        errno = bad;
    }
    return f;
}
} // namespace

std::FILE* create_new_file(const std::wstring& path)
{
    const std::string name = to_utf8(path);
    struct stat st {};
    // lstat looks at the link itself, not its target. When it fails, for whatever reason, nothing
    // is removed and the open below gives the verdict and the errno.
    if (::lstat(name.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return nullptr;
        }
        // A device, pipe or socket is no file anyone planted: it stays.
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
            errno = EINVAL;
            return nullptr;
        }
        // Unlinking a link removes the link; a file with further hard links
        // keeps its contents under its other names.
        if (::unlink(name.c_str()) != 0)
            return nullptr;
    }
    // O_EXCL makes the open fail with EEXIST when something has taken the name since the unlink.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f)
        ::close(fd);
    return f;
}

bool clear_for_writer(const std::wstring& path, const std::vector<std::wstring>& keep)
{
    const std::string name = to_utf8(path);
    struct stat st {};
    // A missing name is already clear. Any other lstat failure returns false with its errno left
    // for the caller.
    if (::lstat(name.c_str(), &st) != 0)
        return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return true;
    // Only a single-named file is compared with `keep`: unlinking a link spares its target, and a
    // file with more names stays reachable through the others.
    if (S_ISREG(st.st_mode) && st.st_nlink == 1) {
        for (const std::wstring& k : keep) {
            struct stat ks {};
            // stat follows links, so an entry of `keep` that is a link to this file protects it
            // too. Device and inode decide, not the spelling of the path.
            if (::stat(to_utf8(k).c_str(), &ks) == 0 && ks.st_dev == st.st_dev && ks.st_ino == st.st_ino)
                return true;
        }
    }
    return ::unlink(name.c_str()) == 0;
}

namespace {
bool copy_file_into(const std::wstring& from, const std::wstring& to, bool in_place)
{
    // The source may be a link: it is only read.
    std::FILE* in = open_plain(to_utf8(from), "rb", 0);
    if (!in)
        return false;
    // When both names are the same file and a new one is made, create_new_file unlinks the old
    // name, but `in` still holds the old contents open and reads them to the end.
    std::FILE* out = in_place ? open_own_file(to, "wb") : create_new_file(to);
    if (!out) {
        const int saved = errno;
        std::fclose(in);
        errno = saved;
        return false;
    }
    char buf[1 << 16];
    bool ok = true;
    int saved = 0;
    for (;;) {
        // A short count means the end or an error, and ferror tells which. A file of 70000 bytes
        // gives 65536, then 4464 and stops; one of exactly 65536 needs a second read that returns
        // 0.
        const size_t n = std::fread(buf, 1, sizeof buf, in);
        if (n > 0 && std::fwrite(buf, 1, n, out) != n) {
            ok = false;
            saved = errno;
            break;
        }
        if (n < sizeof buf) {
            if (std::ferror(in)) {
                ok = false;
                saved = errno;
            }
            break;
        }
    }
    std::fclose(in);
    // fclose writes out what is still buffered, so a full disk may show up only here. An earlier
    // error keeps its own errno.
    if (std::fclose(out) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        ::unlink(to_utf8(to).c_str());
        // EIO stands in when no errno was recorded, so a failure does not reach the caller as
        // errno 0.
        errno = saved ? saved : EIO;
    }
    return ok;
}
} // namespace

bool copy_to_new_file(const std::wstring& from, const std::wstring& to) { return copy_file_into(from, to, false); }

bool copy_into_own_file(const std::wstring& from, const std::wstring& to) { return copy_file_into(from, to, true); }

std::FILE* open_own_file(const std::wstring& path, const char* mode)
{
    return open_plain(to_utf8(path), mode, O_NOFOLLOW);
}

bool clear_planted(const std::wstring& path)
{
    const std::string name = to_utf8(path);
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0)
        return true;
    if (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1))
        return ::unlink(name.c_str()) == 0;
    return true;
}

bool own_folder(const std::wstring& path, bool* not_made)
{
    if (not_made)
        *not_made = false;
    std::string name = to_utf8(path);
    // With a slash at the end lstat would follow a link and report the folder behind it, so the
    // slashes go first. A lone "/" stays.
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    struct stat st {};
    // Making the folder first and looking afterwards treats a new and an existing one alike:
    // EEXIST just leads on to the checks of link, kind and owner below.
    if ((::mkdir(name.c_str(), 0700) != 0 && errno != EEXIST) || ::lstat(name.c_str(), &st) != 0) {
        if (not_made)
            *not_made = true;
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        errno = EPERM;
        return false;
    }
    return true;
}

LinkInTheWay link_in_the_way(const std::wstring& folder, const std::wstring& relative, std::wstring& link)
{
    namespace fs = std::filesystem;
    const fs::path base(to_utf8(folder));
    std::vector<std::string> parts;
    for (const auto& part : fs::path(to_utf8(relative)))
    {
        if (part == "..")
            return LinkInTheWay::none;
        // An absolute or untidy name is still taken as lying under `folder`: "/a/./b/" leaves the
        // parts a and b.
        if (!part.empty() && part != "." && part != "/")
            parts.push_back(part.string());
    }
    fs::path at = base;
    std::string rel;
    for (size_t i = 0; i < parts.size(); ++i) {
        at /= parts[i];
        rel += (rel.empty() ? "" : "/") + parts[i];
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0)
            return LinkInTheWay::none;  // made fresh by the writer
        if (!S_ISLNK(st.st_mode))
            continue;
        // `link` is filled before the verdict, so it may hold a name even when the result is none.
        // Callers must go by the result.
        link = from_utf8(rel);
        if (i + 1 < parts.size())
            return LinkInTheWay::folder;
        // The name itself: where the link leads, as far as it can be followed
        // (a link to nothing yet still has a place).
        std::error_code ec;
        fs::path to = fs::read_symlink(at, ec);
        if (ec)
            return LinkInTheWay::outside;
        if (to.is_relative())
            to = at.parent_path() / to;
        // Both sides are resolved, since `folder` may itself be reached through a link and the
        // comparison below looks only at the text of the paths.
        const fs::path inside = fs::weakly_canonical(base, ec);
        const fs::path lands = ec ? fs::path() : fs::weakly_canonical(to, ec);
        if (ec)
            return LinkInTheWay::outside;
        // With `inside` as /w/out, a landing at /w/out/a gives "a" and is accepted; /w/x gives
        // "../x", and /w/out itself gives ".", both outside.
        const fs::path r = lands.lexically_relative(inside);
        if (r.empty() || r == "." || *r.begin() == "..")
            return LinkInTheWay::outside;
        return LinkInTheWay::none;
    }
    return LinkInTheWay::none;
}

bool can_make_file(const std::wstring& path, bool in_place)
{
    const std::string name = to_utf8(path);
    // The folder is what precedes the last slash: "d/a" gives "d", "/a" gives "/", and a bare "a"
    // keeps ".".
    std::string folder = ".";
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos)
        folder = slash == 0 ? std::string("/") : name.substr(0, slash);
    // Adding or removing a name needs both write and search permission on the folder, not on the
    // file.
    auto folder_takes = [&folder] { return ::access(folder.c_str(), W_OK | X_OK) == 0; };
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0)
        return errno == ENOENT && folder_takes();
    if (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1))
        return folder_takes();
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    if (!in_place)
        return folder_takes();
    // This asks for the same read and write access as FileLock::open_path, but without O_CREAT or
    // O_TRUNC, so the file stays unchanged.
    const int fd = ::open(name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace platform
