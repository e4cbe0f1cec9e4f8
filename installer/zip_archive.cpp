// zip_archive.cpp - zip archives of post packages, read through minizip.
//
// The unzip module reads the archive through `ZipSource` (our file functions
// below), so the whole layer sees the file system only through platform/. Items
// are fetched by stepping the module's current entry; the last item fetched is
// cached, since the installer fetches each item and then extracts it.
//
// Extraction never trusts the archive: names are shortened first (drive letters,
// leading separators and everything up to an inner ".." are dropped); a name
// that would still leave the target folder, and a symbolic link, are refused; an item
// is written to a temporary sibling and renamed over its target only when its
// size and CRC came out as the archive declares them.
#include "installer/zip_archive.h"

#include "platform/platform.h"

#include <unzip.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr size_t BUFFER_SIZE = 16384;
constexpr uint64_t FILETIME_1970 = 116444736000000000ULL;  // 1970-01-01 in 100 ns steps since 1601
constexpr uint32_t HEADER_ID_UT = 0x5455;                   // "UT": extended timestamp

// --- the unzip module's file functions over ZipSource -----------------------

// The archive is opened before the module sees it: the "file name" handed to
// unzOpen2_64 is the source itself.
voidpf ZCALLBACK source_open(voidpf, const void* source, int) { return const_cast<void*>(source); }

uLong ZCALLBACK source_read(voidpf, voidpf stream, void* buf, uLong size)
{
    return static_cast<uLong>(ZipSource::Read(buf, 1, size, static_cast<ZipSource*>(stream)));
}

uLong ZCALLBACK source_write(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK source_tell(voidpf, voidpf stream)
{
    auto* s = static_cast<ZipSource*>(stream);
    const off_t at = ::ftello(s->file);
    return at < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(at - s->start_offset);
}

long ZCALLBACK source_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* s = static_cast<ZipSource*>(stream);
    if (!s->can_seek)
        return -1;
    int whence = SEEK_SET;
    off_t to = static_cast<off_t>(offset);
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: to += s->start_offset; break;
    case ZLIB_FILEFUNC_SEEK_CUR: whence = SEEK_CUR; break;
    case ZLIB_FILEFUNC_SEEK_END: whence = SEEK_END; break;
    default: return -1;
    }
    return ::fseeko(s->file, to, whence) == 0 ? 0 : -1;
}

// Closing the module's archive closes the file and frees the source.
int ZCALLBACK source_close(voidpf, voidpf stream)
{
    auto* s = static_cast<ZipSource*>(stream);
    int rc = 0;
    if (s->owns_handle && s->file)
        rc = std::fclose(s->file);
    delete s;
    return rc;
}

int ZCALLBACK source_error(voidpf, voidpf stream) { return static_cast<ZipSource*>(stream)->error ? 1 : 0; }

// --- names --------------------------------------------------------------------

bool is_sep(wchar_t c) { return c == L'\\' || c == L'/'; }

// Whether a path has a ".." component anywhere.
bool has_parent_component(const std::wstring& name)
{
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !is_sep(name[end]))
            ++end;
        if (name.compare(start, end - start, L"..") == 0 && end - start == 2)
            return true;
        start = end + 1;
    }
    return false;
}

// Whether an item's name would place the item outside the folder it is
// extracted to: absolute, a drive letter, a UNC prefix, or a ".." component.
bool name_leaves_folder(const std::wstring& name)
{
    if (!name.empty() && is_sep(name[0]))
        return true;
    if (name.size() >= 2 && name[1] == L':')
        return true;
    return has_parent_component(name);
}

// Drops drive letters, leading separators and everything up to an inner ".."
// component, one rule per pass, until no rule applies.
std::wstring shorten_name(std::wstring name)
{
    static const wchar_t* const parents[] = {L"\\..\\", L"\\../", L"/../", L"/..\\"};
    for (;;) {
        if (name.size() >= 2 && name[0] != L'\0' && name[1] == L':') {
            name.erase(0, 2);
            continue;
        }
        if (!name.empty() && is_sep(name[0])) {
            name.erase(0, 1);
            continue;
        }
        bool cut = false;
        for (const wchar_t* p : parents) {
            const size_t at = name.find(p);
            if (at != std::wstring::npos) {
                name.erase(0, at + 4);
                cut = true;
                break;
            }
        }
        if (!cut)
            return name;
    }
}

// Windows attribute bits from the entry's external attributes, read by the
// system that wrote the archive.
uint32_t item_attributes(uint32_t external, uint32_t version_made_by)
{
    const uint32_t host = version_made_by >> 8;
    if (host == 0 || host == 7 || host == 11 || host == 14) {  // FAT, Macintosh, NTFS, VFAT
        uint32_t a = 0;
        if (external & 0x01) a |= ZIP_ATTR_READONLY;
        if (external & 0x02) a |= ZIP_ATTR_HIDDEN;
        if (external & 0x04) a |= ZIP_ATTR_SYSTEM;
        if (external & 0x10) a |= ZIP_ATTR_FOLDER;
        if (external & 0x20) a |= ZIP_ATTR_ARCHIVE;
        return a;
    }
    // A Unix mode in the upper half: S_IFDIR is bit 30, the owner's write bit 23.
    uint32_t a = ZIP_ATTR_ARCHIVE;
    if (external & 0x40000000u) a |= ZIP_ATTR_FOLDER;
    if (!(external & 0x00800000u)) a |= ZIP_ATTR_READONLY;
    return a;
}

// A Unix mode of a symbolic link (S_IFLNK) from a system that stores modes.
bool is_symlink(uint32_t external, uint32_t version_made_by)
{
    const uint32_t host = version_made_by >> 8;
    if (host == 0 || host == 7 || host == 11 || host == 14)
        return false;
    return ((external >> 16) & 0xF000u) == 0xA000u;
}

uint64_t filetime_of_unix(int64_t t) { return static_cast<uint64_t>(t * 10000000 + static_cast<int64_t>(FILETIME_1970)); }

int64_t unix_ns_of_filetime(uint64_t ft) { return (static_cast<int64_t>(ft) - static_cast<int64_t>(FILETIME_1970)) * 100; }

// The DOS date and time of an entry, read as local time.
uint64_t filetime_of_dos(uint32_t dos)
{
    const int64_t t = platform::local_time_to_unix(static_cast<int>((dos >> 25) + 1980), (dos >> 21) & 0x0F,
                                                   (dos >> 16) & 0x1F, (dos >> 11) & 0x1F, (dos >> 5) & 0x3F,
                                                   static_cast<int>(dos & 0x1F) * 2);
    return filetime_of_unix(t);
}

uint32_t le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
int32_t le32s(const unsigned char* p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

// The first "UT" block of a local extra field replaces the times it flags. A
// time is read only when its four bytes lie inside the block (the central
// directory's copy of the block flags times it does not hold).
void read_ut_times(const std::vector<unsigned char>& extra, ZipItem& item)
{
    if (extra.size() < 5)
        return;
    size_t pos = 0;
    while (pos + 4 < extra.size()) {
        const uint32_t id = le16(&extra[pos]);
        const size_t size = le16(&extra[pos + 2]);
        if (id != HEADER_ID_UT) {
            pos += 4 + size;
            continue;
        }
        const size_t end = std::min(extra.size(), pos + 4 + size);
        size_t at = pos + 4;
        if (at >= end)
            return;
        const unsigned flags = extra[at++];
        uint64_t* const targets[3] = {&item.last_write, &item.last_access, &item.creation};
        for (int bit = 0; bit < 3; ++bit) {
            if (!(flags & (1u << bit)))
                continue;
            if (at + 4 > end)
                return;
            *targets[bit] = filetime_of_unix(le32s(&extra[at]));
            at += 4;
        }
        return;
    }
}

// --- positioning ---------------------------------------------------------------

void close_open_item(ZipArchiveObject* a)
{
    if (a->open_index != -1) {
        unzCloseCurrentFile(a->unzip);
        a->open_index = -1;
    }
}

// Makes entry i the unzip module's current entry, going back to the first entry
// when i lies behind it.
bool go_to_entry(ZipArchiveObject* a, int32_t i)
{
    if (a->current_entry < 0 || i < a->current_entry) {
        a->current_entry = -1;
        if (unzGoToFirstFile(a->unzip) != UNZ_OK)
            return false;
        a->current_entry = 0;
    }
    while (a->current_entry < i) {
        if (unzGoToNextFile(a->unzip) != UNZ_OK) {
            a->current_entry = -1;
            return false;
        }
        ++a->current_entry;
    }
    return true;
}

// Reads entry i's facts into the cache.
uint32_t fetch_item(ZipArchiveObject* a, int32_t i)
{
    a->cached_index = -1;
    if (!go_to_entry(a, i))
        return ZR_HEADER;
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(a->unzip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return ZR_HEADER;
    std::string raw(info.size_filename, '\0');
    if (unzGetCurrentFileInfo64(a->unzip, &info, raw.data(), static_cast<uLong>(raw.size()), nullptr, 0, nullptr, 0) !=
        UNZ_OK)
        return ZR_HEADER;
    if (const size_t nul = raw.find('\0'); nul != std::string::npos)
        raw.resize(nul);

    // The local extra field sits in the local header, which the module reaches
    // only by opening the entry; raw, so nothing is inflated or decrypted.
    int method = 0;
    int level = 0;
    if (unzOpenCurrentFile2(a->unzip, &method, &level, 1) != UNZ_OK)
        return ZR_HEADER;
    std::vector<unsigned char> extra;
    const int extra_size = unzGetLocalExtrafield(a->unzip, nullptr, 0);
    int got = extra_size;
    if (extra_size > 0) {
        extra.resize(static_cast<size_t>(extra_size));
        got = unzGetLocalExtrafield(a->unzip, extra.data(), static_cast<unsigned>(extra.size()));
    }
    unzCloseCurrentFile(a->unzip);
    if (extra_size < 0 || got < extra_size)
        return ZR_EXTRA;

    ZipItem item;
    item.index = i;
    const std::wstring name = platform::from_utf8(raw);
    item.name = shorten_name(name);
    item.stored_name = name;
    item.attributes = item_attributes(static_cast<uint32_t>(info.external_fa), static_cast<uint32_t>(info.version));
    item.compressed_size = static_cast<int64_t>(info.compressed_size);
    item.uncompressed_size = static_cast<int64_t>(info.uncompressed_size);
    const uint64_t dos = filetime_of_dos(static_cast<uint32_t>(info.dosDate));
    item.last_access = item.creation = item.last_write = dos;
    read_ut_times(extra, item);

    a->cached = item;
    a->cached_facts.flag = static_cast<uint32_t>(info.flag);
    a->cached_facts.method = static_cast<uint32_t>(info.compression_method);
    // Judged as shortened: that is the name the item is installed under.
    a->cached_facts.link = is_symlink(static_cast<uint32_t>(info.external_fa), static_cast<uint32_t>(info.version));
    a->cached_facts.refused = name_leaves_folder(item.name) || a->cached_facts.link;
    a->cached_index = i;
    return ZR_OK;
}

bool is_absolute(const std::wstring& p) { return (!p.empty() && is_sep(p[0])) || (p.size() >= 2 && p[1] == L':'); }

// Both separators split a path here; the file system takes '/'.
std::wstring native(std::wstring p)
{
    for (wchar_t& c : p)
        if (c == L'\\')
            c = platform::path_sep;
    return p;
}

// A fresh temporary file beside `target`, created exclusively so that nothing
// already there (a file or a link) is written through.
std::FILE* create_sibling(const std::wstring& folder, std::wstring& temp)
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = folder + L".kmvzip-" + std::to_wstring(::getpid()) + L"-" + std::to_wstring(counter++) + L".tmp";
        if (std::FILE* f = platform::open_file(temp, "wbx"))
            return f;
        if (!platform::folder_exists(folder.empty() ? L"." : folder))
            return nullptr;
    }
    return nullptr;
}

// A failed extraction: its code, and its cause in words.
uint32_t failure(uint32_t code, const std::wstring& cause)
{
    ZipArchive::last_cause = cause;
    return code;
}

// The system's reason of the last failed file call.
std::wstring system_reason() { return errno ? platform::error_text() : std::wstring(L"an unknown failure"); }

const wchar_t* const SIZE_DIFFERS = L"damaged: its size differs from the one the archive lists";

// Inflates the current entry into `out`, checking the size it declares and,
// when the entry closes, its CRC.
uint32_t copy_entry(ZipArchiveObject* a, std::FILE* out, uint64_t declared)
{
    if (a->buffer.empty())
        a->buffer.resize(BUFFER_SIZE);
    uint64_t total = 0;
    for (;;) {
        const int n = unzReadCurrentFile(a->unzip, a->buffer.data(), static_cast<unsigned>(a->buffer.size()));
        if (n < 0)
            return failure(ZR_FLATE, n == Z_DATA_ERROR ? L"damaged: its compressed data is corrupt"
                                                       : L"damaged: it cannot be read from the archive");
        if (n == 0)
            break;
        total += static_cast<uint64_t>(n);
        if (total > declared)
            return failure(ZR_FLATE, SIZE_DIFFERS);
        errno = 0;
        if (std::fwrite(a->buffer.data(), 1, static_cast<size_t>(n), out) != static_cast<size_t>(n))
            return failure(ZR_WRITE, L"cannot be written: " + system_reason());
    }
    if (total != declared || !unzeof(a->unzip))
        return failure(ZR_FLATE, SIZE_DIFFERS);
    a->open_index = -1;
    const int closed = unzCloseCurrentFile(a->unzip);
    if (closed == UNZ_CRCERROR)
        return failure(ZR_FLATE, L"damaged: the check sum does not match");
    return closed == UNZ_OK ? ZR_OK : failure(ZR_FLATE, L"damaged: it cannot be read from the archive");
}

} // namespace

// --- ZipSource -------------------------------------------------------------------

ZipSource* ZipSource::Open(const std::wstring& path, uint32_t& result)
{
    std::FILE* f = platform::open_file(path, "rb");
    if (!f) {
        result = ZR_NOFILE;
        return nullptr;
    }
    auto* s = new ZipSource;
    s->file = f;
    const off_t at = ::ftello(f);
    s->can_seek = at >= 0;
    s->start_offset = at >= 0 ? at : 0;
    result = ZR_OK;
    return s;
}

size_t ZipSource::Read(void* buffer, size_t size, size_t count, ZipSource* source)
{
    if (size == 0)
        return 0;
    ++source->reads;
    const size_t bytes = std::fread(buffer, 1, size * count, source->file);
    // The unzip module reads only what the archive says is there, and takes a
    // short read without an error for a zero byte: a truncated archive must
    // report an error instead.
    if (bytes < size * count)
        source->error = true;
    return bytes / size;
}

// --- ZipArchive --------------------------------------------------------------------

namespace ZipArchive {

uint32_t last_result = ZR_OK;
std::wstring last_cause;

ZipHandle* Open(const std::wstring& zip_path)
{
    auto* a = new ZipArchiveObject;
    a->root = platform::current_folder();
    if (a->root.empty() || !is_sep(a->root.back()))
        a->root += platform::path_sep;
    uint32_t result = ZR_OK;
    a->source = ZipSource::Open(zip_path, result);
    if (a->source) {
        zlib_filefunc64_def funcs{};
        funcs.zopen64_file = source_open;
        funcs.zread_file = source_read;
        funcs.zwrite_file = source_write;
        funcs.ztell64_file = source_tell;
        funcs.zseek64_file = source_seek;
        funcs.zclose_file = source_close;
        funcs.zerror_file = source_error;
        // On failure the module closes the source itself.
        a->unzip = unzOpen2_64(a->source, &funcs);
        unz_global_info64 global{};
        if (!a->unzip) {
            result = ZR_NOFILE;
        } else if (unzGetGlobalInfo64(a->unzip, &global) != UNZ_OK || global.number_entry > INT32_MAX) {
            unzClose(a->unzip);
            result = ZR_NOFILE;
        } else {
            a->count = static_cast<int32_t>(global.number_entry);
        }
    }
    last_result = result;
    if (result != ZR_OK) {
        delete a;
        return nullptr;
    }
    auto* h = new ZipHandle;
    h->kind = 1;
    h->archive = a;
    return h;
}

uint32_t GetItem(ZipArchiveObject* a, int32_t index, ZipItem& item)
{
    if (!a || index < -1 || index >= a->count)
        return ZR_ARGS;
    close_open_item(a);
    if (index != -1 && index == a->cached_index) {
        item = a->cached;
        return ZR_OK;
    }
    if (index == -1) {
        item = ZipItem{};
        item.index = a->count;
        return ZR_OK;
    }
    const uint32_t r = fetch_item(a, index);
    if (r == ZR_OK)
        item = a->cached;
    return r;
}

void CreateDirectories(const std::wstring* base, const std::wstring& path)
{
    const std::wstring full = native((base ? *base : std::wstring()) + path);
    if (!full.empty())
        platform::make_folder(full);
}

uint32_t ExtractItem(ZipArchiveObject* a, int32_t index, const std::wstring& target)
{
    last_cause.clear();
    if (!a)
        return failure(ZR_ARGS, L"no archive");
    close_open_item(a);
    if (index < 0 || index >= a->count)
        return failure(ZR_ARGS, L"no such item in the archive");
    ZipItem item;
    if (const uint32_t r = GetItem(a, index, item); r != ZR_OK)
        return failure(r, r == ZR_EXTRA ? L"damaged: its extra field cannot be read"
                                        : L"damaged: its header cannot be read");
    const ZipEntryFacts facts = a->cached_facts;
    // A target that climbs is refused too: the item is never placed by the
    // archive's own unshortened name.
    if (facts.link)
        return failure(ZR_REFUSED, L"refused: a link entry");
    if (facts.refused || has_parent_component(target))
        return failure(ZR_REFUSED, L"refused: its name leaves the folder it is installed in");

    if (item.attributes & ZIP_ATTR_FOLDER) {
        if (is_absolute(target)) {
            CreateDirectories(nullptr, target);
        } else {
            CreateDirectories(nullptr, a->root);
            CreateDirectories(&a->root, target);
        }
        return ZR_OK;
    }

    // The output path: the target under the root folder unless it is absolute.
    const size_t sep = target.find_last_of(L"\\/");
    std::wstring folder;
    std::wstring out;
    if (sep == std::wstring::npos) {
        folder = a->root;
        out = a->root + target;
    } else {
        folder = target.substr(0, sep + 1);
        const std::wstring file = target.substr(sep + 1);
        if (!is_absolute(folder))
            folder = a->root + folder;
        out = folder + file;
    }
    folder = native(folder);
    out = native(out);
    if (platform::path_too_long(out))
        return failure(ZR_NOFILE, L"its path is too long for the file system");
    if (facts.flag & 1)
        return failure(ZR_PASSWORD, L"encrypted: the installer reads no encrypted files");
    if (facts.method != 0 && facts.method != Z_DEFLATED)
        return failure(ZR_FLATE, L"packed by a method the installer cannot unpack (method " +
                                                std::to_wstring(facts.method) + L")");
    CreateDirectories(nullptr, folder);

    std::wstring temp;
    errno = 0;
    std::FILE* f = create_sibling(folder, temp);
    if (!f)
        return failure(ZR_NOFILE, L"its folder cannot be written: " + system_reason());
    uint32_t result = ZR_OK;
    if (unzOpenCurrentFile3(a->unzip, nullptr, nullptr, 0, a->password) != UNZ_OK) {
        result = failure(ZR_FLATE, L"damaged: it cannot be read from the archive");
    } else {
        a->open_index = index;
        result = copy_entry(a, f, static_cast<uint64_t>(item.uncompressed_size));
        close_open_item(a);
    }
    errno = 0;
    if (std::fclose(f) != 0 && result == ZR_OK)
        result = failure(ZR_WRITE, L"cannot be written: " + system_reason());
    if (result == ZR_OK) {
        // Creation time has no place on POSIX; access and write times do.
        platform::set_file_times(temp, unix_ns_of_filetime(item.last_access), unix_ns_of_filetime(item.last_write));
        if (item.attributes & ZIP_ATTR_READONLY)
            platform::set_read_only(temp, true);
        errno = 0;
        if (!platform::rename_file(temp, out))
            result = platform::folder_exists(out)
                         ? failure(ZR_NOFILE, L"a folder stands at that name")
                         : failure(ZR_NOFILE, L"cannot be put in place: " + system_reason());
    }
    if (result != ZR_OK)
        platform::remove_file(temp);
    return result;
}

uint32_t Close(ZipHandle* handle)
{
    if (!handle)
        return last_result = ZR_ARGS;
    if (handle->kind != 1)
        return last_result = ZR_NOTHANDLE;
    if (ZipArchiveObject* a = handle->archive) {
        close_open_item(a);
        if (a->unzip)
            unzClose(a->unzip);
        delete a;
    }
    delete handle;
    return last_result = ZR_OK;
}

} // namespace ZipArchive
