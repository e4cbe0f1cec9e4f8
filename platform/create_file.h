// create_file.h - files the run creates as its own output (tool solids, the
// simulation file): whatever stood at the name is replaced, never written
// through.
#pragma once

#include <cstdio>
#include <string>

namespace platform {

// Opens `path` as a new, empty file for writing in binary mode. A file or a
// link already at the name is removed first (a link's target is left alone),
// and the new file is created exclusively, so a link planted in between is
// refused rather than followed. nullptr on failure (error_text() says why),
// also when the name is a folder.
std::FILE* create_new_file(const std::wstring& path);

} // namespace platform
