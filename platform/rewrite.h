// rewrite.h - replacing a file with new contents without ever leaving it half
// written, writing through a planted link or clobbering a neighbour.
//
// The new contents go to a temporary file made beside the file (in a link's
// target's folder when the file is a link) under a name nobody else holds:
// created exclusively, never an existing file or a link. It carries the
// original's permission bits (and owner, where the process may give it) from
// the start; only when every write succeeded is it renamed over the original,
// so a link stays a link and its target gets the new contents. On any failure,
// or when the object goes without a commit, the temporary file is removed and
// the original is as it was.
#pragma once

#include <cstdio>
#include <string>

namespace platform {

class FileRewrite {
public:
    // Which step refused the rewrite.
    enum class Failure { none, target, temp, write };

    FileRewrite() = default;
    FileRewrite(const FileRewrite&) = delete;
    FileRewrite& operator=(const FileRewrite&) = delete;
    ~FileRewrite() { abandon(); }

    // Prepares the rewrite of `path` (a file that does not exist yet is
    // created by the commit). False when the file cannot be rewritten: it is
    // no regular file, a link to nothing, or the user may not write it
    // (Failure::target); or no temporary file can be made (Failure::temp).
    bool begin(const std::wstring& path);

    // The temporary file, open for writing in binary mode.
    std::FILE* file() const { return file_; }
    // Hands the open temporary file over to a writer that closes it itself;
    // commit() then only checks and renames.
    std::FILE* release_file();
    // Writes bytes; a failed write is remembered and fails the commit.
    bool write(const std::string& bytes);
    // Marks the new contents as incomplete: the commit will refuse.
    void fail(const std::wstring& why);

    // Closes the temporary file and renames it over the original. False (the
    // original untouched, the temporary file gone) when anything failed.
    bool commit();
    // Removes the temporary file; the original stays as it was.
    void abandon();

    Failure failure() const { return failure_; }
    // Why the rewrite was refused or failed, naming the file.
    const std::wstring& error() const { return error_; }
    // The file that is replaced: the path given, or a link's final target.
    const std::wstring& target() const { return target_; }
    const std::wstring& temp_path() const { return temp_; }

private:
    bool refuse(Failure f, const std::wstring& why);

    std::FILE* file_ = nullptr;
    std::wstring target_, temp_, error_;
    Failure failure_ = Failure::none;
    bool active_ = false;
};

} // namespace platform
