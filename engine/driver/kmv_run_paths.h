// kmv_run_paths.h - the names of a post run, checked before anything is written.
//
// A run reads its NCI file, the post, the machine definition and the host data
// file, and writes the NC file, KMV_OUT.NCI and, for machine simulation, the
// .CL file and kmv_rev.nci. A name typed twice, or a link or hard link between
// two names, would have the run write over what it reads, and a failed run
// removes its NC file: so no file the run writes may be one it reads or another
// it writes, and the NC file may not be a folder.
#pragma once

#include <string>
#include <vector>

// One file of a run: what it is to the run ("the post") and its name.
struct RunFile {
    std::wstring role;
    std::wstring path;
};

// The first of `written` that is one file with a file of `read` or with an
// earlier one of `written` of another role, as a message naming both roles and the path; empty
// when they are all apart. Files are one by device and inode where they exist,
// by resolved name where they do not; a device read (the host data file
// /dev/null) is no file the run could lose.
std::wstring run_files_clash(const std::vector<RunFile>& read, const std::vector<RunFile>& written);

// A folder standing at a name the run writes as a file (the NC file, the .CL
// file): the message naming it, else empty.
std::wstring folder_in_the_way(const RunFile& written);

// What is wrong with the names of a `kmv post` command line, before the run:
// the post must be a file that can be read (nothing can be posted without it),
// the NC file's folder must exist, and so must the work folder when one is
// named (`work`, empty when none is). Empty when nothing is.
std::wstring command_files_problem(const std::wstring& post, const std::wstring& nc, const std::wstring& work);
