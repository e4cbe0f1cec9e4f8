// rewrite.cpp - POSIX implementation of FileRewrite.
#include "platform/rewrite.h"

#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {
std::wstring os_error(int e) { return from_utf8(std::strerror(e)); }
} // namespace

// The message is built before the call, so the cleanup in abandon() cannot disturb the errno text
// in it. Always false, so begin() can return it directly.
bool FileRewrite::refuse(Failure f, const std::wstring& why)
{
    abandon();
    failure_ = f;
    error_ = why;
    return false;
}

bool FileRewrite::begin(const std::wstring& path)
{
    abandon();
    failure_ = Failure::none;
    error_.clear();
    target_ = path;
    if (path.empty())
        return refuse(Failure::target, L"no file named to rewrite");

    std::string target = to_utf8(path);
    struct stat st {};
    bool exists = true;
    // lstat sees a link itself rather than its target. Only ENOENT means a new file; any other
    // error refuses the rewrite.
    if (::lstat(target.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return refuse(Failure::target, path + L" cannot be read: " + os_error(errno));
        exists = false;
    } else if (S_ISLNK(st.st_mode)) {
        // The link stays; what it points to gets the new contents.
        char* real = ::realpath(target.c_str(), nullptr);
        if (!real)
            return refuse(Failure::target, path + L" is a link to nothing that can be rewritten: " + os_error(errno));
        target = real;
        std::free(real);
        // From here on target_ is the resolved path, so the rename in commit() replaces the real
        // file and leaves the link standing.
        target_ = from_utf8(target);
        if (::stat(target.c_str(), &st) != 0)
            return refuse(Failure::target, target_ + L" cannot be read: " + os_error(errno));
    }
    if (exists && !S_ISREG(st.st_mode))
        return refuse(Failure::target, target_ + L" is no file that can be rewritten");
    // Permission as the user has it: a read-only file is not replaced just
    // because its folder may be written.
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return refuse(Failure::target, target_ + L" cannot be written: " + os_error(errno));

    // The temporary file goes in the target's own folder because rename cannot cross file systems.
    // For "a/b.txt" the template is "a/b.txt.kmvtmp-XXXXXX"; without a slash the folder is empty
    // and the current one is used.
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // A name near the system's limit leaves no room for the suffix.
    std::string name = (base.size() > 200 ? std::string("kmv") : base) + ".kmvtmp-XXXXXX";
    std::string templ = folder + name;
    const int fd = ::mkostemp(templ.data(), O_CLOEXEC);   // O_CREAT | O_EXCL: no existing file, no link
    if (fd < 0)
        return refuse(Failure::temp, L"no temporary file can be made beside " + target_ + L": " + os_error(errno));
    temp_ = from_utf8(templ);
    // Set as soon as the file exists, so that a later refuse() removes it through abandon().
    active_ = true;

    mode_t mode = 0;
    if (exists) {
        // The owner where the process may give it (root rewriting a user's file).
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid())
            (void)!::fchown(fd, st.st_uid, st.st_gid);
        // Taken over after fchown, since a change of owner can clear the set-user-ID and
        // set-group-ID bits.
        mode = st.st_mode & 07777;
    } else {
        // The mask can only be read by setting it, so the second call puts it back. With a mask of
        // 022 a new file gets 0644, not the 0600 of mkostemp.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0) {
        const int e = errno;
        ::close(fd);
        return refuse(Failure::temp, L"cannot set the permissions of " + temp_ + L": " + os_error(e));
    }
    // On success the stream owns fd and fclose closes it; until then each failure path closes fd
    // itself.
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        const int e = errno;
        ::close(fd);
        return refuse(Failure::temp, L"cannot write " + temp_ + L": " + os_error(e));
    }
    return true;
}

// The rewrite stays active, but write() now fails and commit() no longer flushes or closes: the
// caller must close the stream before commit().
std::FILE* FileRewrite::release_file()
{
    std::FILE* f = file_;
    file_ = nullptr;
    return f;
}

bool FileRewrite::write(const std::string& bytes)
{
    if (!file_ || failure_ != Failure::none)
        return false;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
        fail(L"cannot write " + temp_ + L": " + os_error(errno));
        return false;
    }
    return true;
}

// Only the first failure is kept. The temporary file stays until commit() or abandon() removes it.
void FileRewrite::fail(const std::wstring& why)
{
    if (failure_ != Failure::none)
        return;
    failure_ = Failure::write;
    error_ = why;
}

bool FileRewrite::commit()
{
    if (!active_)
        return false;
    if (file_) {
        errno = 0;
        // ferror also catches an earlier failed write that the last flush would not report.
        const bool flushed = std::fflush(file_) == 0 && !std::ferror(file_);
        const int e = errno;
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!flushed || !closed)
            fail(L"cannot write " + temp_ + L": " + os_error(flushed ? errno : e));
    }
    if (failure_ != Failure::none) {
        abandon();
        return false;
    }
    if (std::rename(to_utf8(temp_).c_str(), to_utf8(target_).c_str()) != 0) {
        fail(target_ + L" cannot be replaced: " + os_error(errno));
        abandon();
        return false;
    }
    // The temporary name is gone after the rename, so a later abandon() must not unlink it.
    active_ = false;
    temp_.clear();
    return true;
}

// Leaves failure_ and error_ alone, so the reason outlives the cleanup; a repeated call does
// nothing.
void FileRewrite::abandon()
{
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (active_) {
        ::unlink(to_utf8(temp_).c_str());
        active_ = false;
    }
}

} // namespace platform
