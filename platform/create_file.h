// create_file.h - files the run creates or keeps writing as its own (tool
// solids, the simulation file, the NC copy, KMV_OUT.NCI, the log): whatever
// stood at the name is replaced or refused, never written through.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// Opens `path` as a new, empty file for writing in binary mode. A file or a
// link already at the name is removed first (a link's target is left alone),
// and the new file is created exclusively, so a link planted in between is
// refused rather than followed. nullptr on failure (error_text() says why),
// also when the name is a folder, a device, a pipe or a socket (never removed).
std::FILE* create_new_file(const std::wstring& path);

// Copies `from` into a new file at `to`, made as create_new_file makes it. The
// source is opened first, so a copy onto itself keeps the bytes. Every read and
// write is checked; on any failure the partial copy is removed and the result
// is false (error_text() says why).
bool copy_to_new_file(const std::wstring& from, const std::wstring& to);
// The same copy written in place into the run's own file at `to` (as
// open_own_file "wb" opens it), for a file whose lock the run holds.
bool copy_into_own_file(const std::wstring& from, const std::wstring& to);

// Clears the name for a file another program is about to write: a file or a
// link standing there is removed (a link's target and a hard link's other
// names keep their contents), so the program makes a new file and never writes
// through a planted link. Left as it is: the only name of a file in `keep`
// (the files the program reads: removing it would lose them), and a device, a
// pipe or a socket. A folder is refused (EISDIR). False (errno says why) when
// the name cannot be cleared.
bool clear_for_writer(const std::wstring& path, const std::vector<std::wstring>& keep);

// Opens a file the run keeps writing under one name (its KMV_OUT.NCI, its
// log): "ab" appends, "wb" empties the file. A link at the name is refused
// (ELOOP), never followed; so are a pipe, a socket and a folder (EINVAL), never
// waited on; a device is written as it is. "wb" also refuses a file with
// further hard links (EMLINK) rather than empty their contents. nullptr on
// failure.
std::FILE* open_own_file(const std::wstring& path, const char* mode);

// Clears the name for a file of the run's own: a link or a file with further
// hard links standing there is removed (a link's target and the other names'
// contents stay); anything else is left. False when it cannot be removed.
bool clear_planted(const std::wstring& path);

// Whether the run could make its own file at `path` (as create_new_file or a
// lock on it would), judged without touching anything: a link or a file with
// further hard links there would be replaced, so its folder must be writable;
// an existing plain file must open for writing when `in_place`, else its
// folder must let it be replaced. False (errno says why) for a folder, a pipe,
// a socket or a device at the name, and when the folder refuses.
bool can_make_file(const std::wstring& path, bool in_place);

// Makes `path` a folder of the user's own (0700 when it is made here) for files
// the run keeps in a shared place such as the temporary folder. False (errno
// says why) when what stands at the name is a link (ELOOP), no folder
// (ENOTDIR) or another user's folder (EPERM): nothing is written there then.
// `not_made` (when given) tells a folder that is missing and could not be made
// (errno the system's reason) from one that stands there but is not the user's.
bool own_folder(const std::wstring& path, bool* not_made = nullptr);

// What stands in the way of writing `relative` ('/'-separated) under `folder`
// without leaving it: a folder on the way that is a link (`link` gets it,
// relative to `folder`), or the name itself being a link that leads outside.
// Folders not made yet and a link that stays inside are no obstacle; a name
// that climbs ("..") is the caller's to refuse and is not looked at.
enum class LinkInTheWay { none, folder, outside };
LinkInTheWay link_in_the_way(const std::wstring& folder, const std::wstring& relative, std::wstring& link);

} // namespace platform
