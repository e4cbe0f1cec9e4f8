// kmv_run_paths.h - the names of a post run, checked before anything is written.
//
// A run reads its NCI file, the post, the machine definition, the host data
// file, the drill-head files, the files its post command names and the POSTEXE
// program with the files its words name; it writes
// the NC file, KMV_OUT.NCI, the program-header values NAME.KmvXml, with
// OUTTONCI the log copy kmv.log beside the NCI file, and for machine
// simulation the .CL file, kmv_rev.nci and the STL solids. A name typed twice,
// or a link or hard link between two names, would have the run write over
// what it reads, and a failed run removes its NC file: so no file the run
// writes may be one it reads or another it writes, and the NC file may not be
// a folder. Every name is decided (the definition read) before this check,
// and the check comes before anything is written or removed.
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
// /dev/null) is no file the run could lose. A file read and written under one
// role is rewritten on purpose (the NCI file, by the program header and the
// misc-value edit): it is held against every other file, not against itself.
std::wstring run_files_clash(const std::vector<RunFile>& read, const std::vector<RunFile>& written);

// The files a post command reads: its program (named by a path, or the file
// found on PATH for a bare name) and every further word that names something
// that exists. None for an empty command or one that cannot be split.
std::vector<RunFile> post_command_files(const std::wstring& command);

// The files a POSTEXE program reads: the program (the post's folder + its
// first word + ".exe", whether it is there or not) and every further word that
// names something that exists.
std::vector<RunFile> post_exe_files(const std::wstring& post_path, const std::vector<std::wstring>& words);

// Where the machine simulation may write its STL solids beside the post: the
// chuck solid chuck.stl, and for the tools every toolN.stl that stands in that
// folder now (the tool numbers come out of the conversion; a name where
// nothing stands can be no file the run reads).
std::vector<RunFile> solid_files(const std::wstring& post_path, bool tools, bool chuck);

// A folder standing at a name the run writes as a file (the NC file, the .CL
// file): the message naming it, else empty.
std::wstring folder_in_the_way(const RunFile& written);

// What is wrong with the names of a `kmv post` command line, before the run:
// the post must be a file that can be read (nothing can be posted without it),
// the NC file's folder must exist, and so must the work folder when one is
// named (`work`, empty when none is). Empty when nothing is.
std::wstring command_files_problem(const std::wstring& post, const std::wstring& nc, const std::wstring& work);
