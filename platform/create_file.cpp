// create_file.cpp - a new file of the run's own, never through a link.
#include "platform/create_file.h"

#include "platform/platform.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::FILE* create_new_file(const std::wstring& path)
{
    const std::string name = to_utf8(path);
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return nullptr;
        }
        // Unlinking a link removes the link; a file with further hard links
        // keeps its contents under its other names.
        if (::unlink(name.c_str()) != 0)
            return nullptr;
    }
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f)
        ::close(fd);
    return f;
}

} // namespace platform
