// zip_archive.h - the installer's archive layer over minizip's unzip module.
//
// A post package is a zip file. `ZipArchive` opens one by its wide path, lists its
// items with names, attributes and times ready for the file system, and extracts
// one item at a time. `ZipSource` is the byte source the unzip module reads
// through: our own file functions over platform/, so the layer needs nothing else.
//
// Every call answers with a 32-bit result code: 0 or one of the ZR_* failure
// codes below. An item whose name would leave its target folder, or that is a
// symbolic link, is listed but never extracted.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Result codes.
enum : uint32_t {
    ZR_OK           = 0,
    ZR_NOFILE       = 0x200,      // zip file not opened or not a zip; target file not created
    ZR_WRITE        = 0x400,      // writing the target file failed
    ZR_HEADER       = 0x700,      // the item's header cannot be read
    ZR_EXTRA        = 0x800,      // the item's local extra field cannot be read
    ZR_PASSWORD     = 0x1000,     // the item is encrypted
    ZR_ARGS         = 0x10000,    // no archive, or an index out of range
    ZR_REFUSED      = 0x20000,    // the item's name leaves the target folder, or it is a link
    ZR_NOTHANDLE    = 0x80000,    // the handle is not an unzip archive
    ZR_ALREADY_OPEN = 0x1000000,  // the archive object already holds an archive
    ZR_FLATE        = 0x5000000,  // reading, inflating or checking the item failed
};

// Windows file attribute bits, as items carry them.
enum : uint32_t {
    ZIP_ATTR_READONLY = 0x1,
    ZIP_ATTR_HIDDEN   = 0x2,
    ZIP_ATTR_SYSTEM   = 0x4,
    ZIP_ATTR_FOLDER   = 0x10,
    ZIP_ATTR_ARCHIVE  = 0x20,
};

// One item of an archive. Times are FILETIME counts: 100 ns steps since
// 1601-01-01 UTC. For the count query (index -1) `index` holds the item count.
struct ZipItem {
    int32_t index = 0;
    std::wstring name;              // shortened, see GetItem
    std::wstring stored_name;       // as the archive stores it
    uint32_t attributes = 0;
    uint64_t last_access = 0;
    uint64_t creation = 0;
    uint64_t last_write = 0;
    int64_t compressed_size = 0;
    int64_t uncompressed_size = 0;
};

// The byte source: an open file, owned by the unzip module's archive and closed
// with it.
struct ZipSource {
    bool is_file = true;
    bool can_seek = false;
    std::FILE* file = nullptr;
    bool error = false;
    int64_t start_offset = 0;
    bool owns_handle = true;
    uint64_t reads = 0;             // read calls served, so a cached item shows

    // Opens the file for reading; nullptr (result ZR_NOFILE) on failure.
    static ZipSource* Open(const std::wstring& path, uint32_t& result);
    // Reads up to size * count bytes; returns the number of whole elements read.
    static size_t Read(void* buffer, size_t size, size_t count, ZipSource* source);
};

// What the unzip module tells of the cached item beyond `ZipItem`.
struct ZipEntryFacts {
    uint32_t flag = 0;              // general purpose bits; bit 0: encrypted
    uint32_t method = 0;            // 0 stored, 8 deflated
    bool refused = false;           // name leaves its folder, or a symbolic link
    bool link = false;              // a symbolic link
};

// The archive object behind a handle.
struct ZipArchiveObject {
    void* unzip = nullptr;          // the unzip module's archive
    int32_t open_index = -1;        // item open for reading (-1 none)
    ZipItem cached;
    int32_t cached_index = -1;
    ZipEntryFacts cached_facts;
    const char* password = nullptr; // never set: encrypted items are refused
    std::vector<unsigned char> buffer;
    std::wstring root;              // current folder at open, with a separator
    ZipSource* source = nullptr;
    int32_t count = 0;              // items in the central directory
    int32_t current_entry = -1;     // the unzip module's current entry
};

// An open archive. Kind 1 is the only kind there is.
struct ZipHandle {
    int32_t kind = 1;
    ZipArchiveObject* archive = nullptr;
};

namespace ZipArchive {

// Result of the last Open or Close (the installer also stores item results here).
extern uint32_t last_result;
// Why the last ExtractItem failed, in words for the user ("refused: a link
// entry"); empty when it did not fail.
extern std::wstring last_cause;

ZipHandle* Open(const std::wstring& zip_path);
// Index -1: the item count, in `item.index`.
uint32_t GetItem(ZipArchiveObject* archive, int32_t index, ZipItem& item);
uint32_t ExtractItem(ZipArchiveObject* archive, int32_t index, const std::wstring& target);
// Creates every missing folder level of `path`, under `base` when one is given.
void CreateDirectories(const std::wstring* base, const std::wstring& path);
uint32_t Close(ZipHandle* handle);

} // namespace ZipArchive
