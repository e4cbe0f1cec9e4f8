// Zip extraction: archives written with minizip's writer, read back through
// ZipArchive, and the extracted files read with the standard library.
#include "installer/zip_archive.h"
#include "tests/zip_support.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <optional>

namespace fs = std::filesystem;

namespace {

// Drives ZipArchive from outside: each test writes entries with write_zip or patches the bytes of
// a finished archive, opens the result, and compares item details, return codes and the files left
// on disk with values worked out by hand. The fixture keeps the one open handle in h_, and the
// tests use the archive object inside it, so that object is valid only until the handle is closed.
// Where nothing may be written, tree() lists the whole test folder, which also shows stray folders
// and leftovers.
constexpr uint64_t FT_1970 = 116444736000000000ULL;
// Converts Unix seconds to 100-nanosecond ticks counted from 1601. The sum is done signed so that
// seconds before 1970 work: -86400 gives 116444736000000000 - 864000000000 = 116443872000000000.
uint64_t ft(int64_t unix_seconds) { return static_cast<uint64_t>(unix_seconds * 10000000 + static_cast<int64_t>(FT_1970)); }

// 2019-06-15 10:20:30, the default DOS time of ZipEntry, in UTC.
constexpr int64_t DOS_DEFAULT_UTC = 1560594030;

// Bytes that do not compress away, so a deflated entry spans several reads.
std::string noise(size_t n, uint32_t seed)
{
    std::string s(n, '\0');
    for (char& c : s) {
        // Unsigned arithmetic wraps modulo 2^32, so the same seed gives the same bytes on each
        // run. The byte is taken from the top of the seed because the low bits of such a generator
        // repeat with short periods.
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return s;
}

// Sets the time zone for one test and puts the old one back.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone)
    {
        // The old value is copied into a string before setenv runs, because the pointer from
        // getenv may not survive a change to the variable.
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneGuard()
    {
        // An unset TZ and an empty TZ mean different things, so the optional tells them apart and
        // an unset variable is removed again. The C library takes up the restored value with the
        // tzset call that follows.
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> old_;
};

// Offset of the n-th occurrence of a 4-byte signature.
size_t find_sig(const std::string& bytes, const char* sig, int nth = 0)
{
    size_t at = 0;
    for (int k = 0; k <= nth; ++k) {
        // The length of 4 is given because sig is a plain pointer to raw bytes. nth counts from 0,
        // and each further search starts just past the last hit; npos is returned as soon as a
        // search fails.
        at = bytes.find(std::string(sig, 4), k == 0 ? 0 : at + 4);
        if (at == std::string::npos)
            return at;
    }
    return at;
}

// Overwrites four bytes in place, lowest byte first as zip headers store numbers: 0xDEADBEEF
// becomes EF BE AD DE. The string must already reach at + 3, since nothing is appended.
void put32(std::string& bytes, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

const char* const LOCAL = "PK\x03\x04";
const char* const CENTRAL = "PK\x01\x02";

} // namespace

class ZipArchiveTest : public ZipFolderTest {
protected:
    // Owned by the fixture while it is not null. A test that closes it early must set it back to
    // null, or TearDown closes it a second time.
    ZipHandle* h_ = nullptr;

    // The handle is closed before the base class restores the current folder and deletes the test
    // folder, so the archive file is no longer in use when it goes.
    void TearDown() override
    {
        if (h_)
            ZipArchive::Close(h_);
        ZipFolderTest::TearDown();
    }

    // Writes the entries and opens the result. h_ is overwritten, so a test that opens a second
    // archive must close the first. The returned pointer belongs to the handle; it is null when
    // opening fails, which callers check with ASSERT_NE.
    ZipArchiveObject* open(const std::vector<ZipEntry>& entries, const std::string& name = "t.zip")
    {
        write_zip(dir_ / name, entries);
        h_ = ZipArchive::Open(wpath(dir_ / name));
        EXPECT_NE(h_, nullptr);
        return h_ ? h_->archive : nullptr;
    }

    // Takes a ready-made archive image, which lets a test open damaged bytes that write_zip would
    // not produce. The file t.zip is replaced on each call, so the previous handle has to be
    // closed first.
    ZipArchiveObject* open_bytes(const std::string& bytes)
    {
        write_bytes(dir_ / "t.zip", bytes);
        h_ = ZipArchive::Open(wpath(dir_ / "t.zip"));
        EXPECT_NE(h_, nullptr);
        return h_ ? h_->archive : nullptr;
    }

    // A failed fetch is recorded as a test failure, but the test goes on with whatever the item
    // then holds.
    ZipItem item(ZipArchiveObject* a, int i)
    {
        ZipItem it;
        EXPECT_EQ(ZR_OK, ZipArchive::GetItem(a, i, it)) << i;
        return it;
    }

    // Searches the whole test folder, subfolders included, for a path containing the marker, so a
    // leftover beside a nested target is found too.
    bool temp_left() const
    {
        for (const auto& p : tree())
            if (p.find(".kmvzip") != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(ZipArchiveTest, ExtractsStoredDeflatedEmptyAndNestedEntriesByteForByte)
{
    // 100000 noisy bytes followed by 50000 equal ones. The noise keeps the packed data long, while
    // the run of one letter shrinks enough for the compressed size to fall below the 150000 bytes
    // of the original, as checked further down.
    const std::string big = noise(100000, 7) + std::string(50000, 'G');
    // The line endings and the bytes above 0x7F would show any text conversion on the way out.
    ZipEntry stored{"readme.txt", "hello\r\nworld\n\xE9\xFF"};
    stored.method = 0;
    ZipEntry folder{"docs/", ""};
    folder.external = 0x10;
    const std::vector<ZipEntry> entries = {
        stored, {"bin/data.bin", big}, {"empty.txt", ""}, folder, {"docs/sub/deep/post.pst", "N10 G0 X0\r\n"},
    };
    ZipArchiveObject* a = open(entries);
    ASSERT_NE(a, nullptr);

    // Index -1 asks about the archive instead of an entry: the number of entries comes back in
    // index, and the checked name, attributes and size stay empty or zero.
    const ZipItem count = item(a, -1);
    EXPECT_EQ(5, count.index);
    EXPECT_TRUE(count.name.empty());
    EXPECT_EQ(0u, count.attributes);
    EXPECT_EQ(0, count.uncompressed_size);

    for (int i = 0; i < 5; ++i) {
        const ZipItem it = item(a, i);
        SCOPED_TRACE(entries[i].name);
        EXPECT_EQ(i, it.index);
        EXPECT_EQ(platform::from_utf8(entries[i].name), it.name);
        EXPECT_EQ(static_cast<int64_t>(entries[i].data.size()), it.uncompressed_size);
        EXPECT_EQ(ZR_OK, ZipArchive::ExtractItem(a, i, L"out/" + it.name));
    }
    EXPECT_EQ(ZIP_ATTR_FOLDER, item(a, 3).attributes);
    EXPECT_LT(item(a, 1).compressed_size, item(a, 1).uncompressed_size);
    // A stored entry is not compressed, so both sizes must agree.
    EXPECT_EQ(item(a, 0).compressed_size, item(a, 0).uncompressed_size);

    for (const ZipEntry& e : entries) {
        if (e.external & 0x10)
            EXPECT_TRUE(fs::is_directory(dir_ / "out" / e.name)) << e.name;
        else
            EXPECT_EQ(e.data, read_bytes(dir_ / "out" / e.name)) << e.name;
    }
    // read_bytes gives an empty string for a missing file as well, so the loop above cannot tell
    // an absent empty.txt from an extracted one. This check can.
    EXPECT_TRUE(fs::is_regular_file(dir_ / "out/empty.txt"));
    EXPECT_FALSE(temp_left());

    EXPECT_EQ(ZR_OK, ZipArchive::Close(h_));
    // Keeps TearDown from closing the handle again.
    h_ = nullptr;
    EXPECT_EQ(ZR_OK, ZipArchive::last_result);
}

TEST_F(ZipArchiveTest, AttributesFollowTheSystemThatWroteTheEntry)
{
    struct Case {
        unsigned made_by;
        unsigned external;
        uint32_t attributes;
    };
    // The high byte of made_by names the host and decides how external is read. DOS-like hosts
    // keep attribute bits in the low byte, so 0x21 is read-only (0x01) plus archive (0x20). Unix
    // hosts keep the file mode in the upper 16 bits, and a mode without owner write permission
    // reads as read-only: 0100444 does, 0100644 does not. In the last row that mode is 0, so
    // read-only comes from the missing write bit and not from 0x21.
    const Case cases[] = {
        {0x0014, 0x21, ZIP_ATTR_READONLY | ZIP_ATTR_ARCHIVE},      // FAT
        {0x0014, 0x06, ZIP_ATTR_HIDDEN | ZIP_ATTR_SYSTEM},
        {0x0B14, 0x10, ZIP_ATTR_FOLDER},                           // NTFS
        {0x0714, 0x21, ZIP_ATTR_READONLY | ZIP_ATTR_ARCHIVE},      // Macintosh
        {0x0E14, 0x20, ZIP_ATTR_ARCHIVE},                          // VFAT
        {0x031E, 0100644u << 16, ZIP_ATTR_ARCHIVE},                // Unix, owner may write
        {0x031E, 0100444u << 16, ZIP_ATTR_ARCHIVE | ZIP_ATTR_READONLY},
        {0x031E, 0040755u << 16, ZIP_ATTR_FOLDER | ZIP_ATTR_ARCHIVE},
        {0x1314, 0100600u << 16, ZIP_ATTR_ARCHIVE},                // OS X
        {0x031E, 0x21, ZIP_ATTR_ARCHIVE | ZIP_ATTR_READONLY},      // DOS bits from a Unix host mean nothing
    };
    std::vector<ZipEntry> entries;
    for (size_t i = 0; i < std::size(cases); ++i) {
        ZipEntry e{"f" + std::to_string(i) + ".txt", "x"};
        e.version_made_by = cases[i].made_by;
        e.external = cases[i].external;
        entries.push_back(e);
    }
    ZipArchiveObject* a = open(entries);
    ASSERT_NE(a, nullptr);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].attributes, item(a, static_cast<int>(i)).attributes) << i;

    // A read-only item comes out without write permission, a writable one with it.
    ASSERT_EQ(ZR_OK, ZipArchive::ExtractItem(a, 6, wpath(dir_ / "ro.txt")));
    // Indexes 5 and 6 are the rows with modes 0100644 and 0100444 in the table above, so inserting
    // a row before them means changing these numbers.
    ASSERT_EQ(ZR_OK, ZipArchive::ExtractItem(a, 5, wpath(dir_ / "rw.txt")));
    struct stat st {};
    ASSERT_EQ(0, ::stat((dir_ / "ro.txt").c_str(), &st));
    // 0222 covers the write bits of owner, group and others; none of them may be set.
    EXPECT_EQ(0u, st.st_mode & 0222);
    ASSERT_EQ(0, ::stat((dir_ / "rw.txt").c_str(), &st));
    EXPECT_NE(0u, st.st_mode & S_IWUSR);
}

TEST_F(ZipArchiveTest, DosTimeIsLocalTime)
{
    ZipArchiveObject* a = open({{"a.txt", "x"}});
    ASSERT_NE(a, nullptr);
    {
        // The guard lives only inside this block, so the old zone is back before the second guard
        // saves it.
        ZoneGuard zone("UTC0");
        ZipItem it;
        ASSERT_EQ(ZR_OK, ZipArchive::GetItem(a, 0, it));
        EXPECT_EQ(ft(DOS_DEFAULT_UTC), it.last_write);
        // The entry has no extra field, so its single DOS time has to serve for all three times.
        EXPECT_EQ(it.last_write, it.last_access);
        EXPECT_EQ(it.last_write, it.creation);
    }
    // Fetched again (a new archive: the first one caches its item) an hour east.
    ZipArchive::Close(h_);
    // The closed handle must not stay in h_, which open() fills again below.
    h_ = nullptr;
    // POSIX zone strings count westward, so XXX-1 lies one hour east of UTC. 10:20:30 there is
    // 09:20:30 UTC, hence 1560594030 - 3600 = 1560590430.
    ZoneGuard zone("XXX-1");
    a = open({{"a.txt", "x"}}, "t2.zip");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(ft(DOS_DEFAULT_UTC - 3600), item(a, 0).last_write);
}

TEST_F(ZipArchiveTest, UtBlockReplacesTheTimesItHolds)
{
    // With local time equal to UTC, the entry's DOS time matches DOS_DEFAULT_UTC, which is the
    // expected value for each time the block does not supply.
    ZoneGuard zone("UTC0");
    const uint64_t dos = ft(DOS_DEFAULT_UTC);
    struct Case {
        const char* what;
        std::string extra;
        uint64_t write, access, creation;
    };
    // A flag byte and then one 4-byte time per set bit, in the order modification (1), access (2),
    // creation (4). flags1 is therefore 5 bytes long and flags7 is 13.
    const std::string flags1 = std::string(1, '\x01') + le32(1234567890);
    const std::string flags7 = std::string(1, '\x07') + le32(1000000000) + le32(1100000000) + le32(1200000000);
    // write_zip puts the extra field into the local header only, so these times cannot come from
    // the central directory. The block size limits what may be read: in the row with flags beyond
    // the block, 5 bytes hold the flags and one time, although flag value 7 promises three. The
    // field that is too short announces one byte and ends there, and the truncated time has two
    // bytes where four are needed; both fall back to the DOS time.
    const Case cases[] = {
        {"modification time only", extra_block(0x5455, flags1), ft(1234567890), dos, dos},
        {"all three after another block", extra_block(0xCAFE, "xyz") + extra_block(0x5455, flags7),
         ft(1000000000), ft(1100000000), ft(1200000000)},
        // The central directory's form: every flag, one time. The next block's
        // bytes are not times.
        {"flags beyond the block", extra_block(0x5455, std::string(1, '\x07') + le32(1300000000)) +
                                       extra_block(0xCAFE, le32(1) + le32(2)),
         ft(1300000000), dos, dos},
        {"access time only", extra_block(0x5455, std::string(1, '\x02') + le32(1400000000)), dos, ft(1400000000), dos},
        {"before 1970", extra_block(0x5455, std::string(1, '\x01') + le32(static_cast<uint32_t>(-86400))),
         ft(-86400), dos, dos},
        {"second UT block ignored", extra_block(0x5455, flags1) +
                                        extra_block(0x5455, std::string(1, '\x01') + le32(5)),
         ft(1234567890), dos, dos},
        {"field too short", std::string("UT\x01", 3) + std::string(1, '\0'), dos, dos, dos},
        {"truncated time", extra_block(0x5455, std::string(1, '\x01') + "ab"), dos, dos, dos},
    };
    std::vector<ZipEntry> entries;
    for (size_t i = 0; i < std::size(cases); ++i) {
        ZipEntry e{"t" + std::to_string(i) + ".txt", "data"};
        e.local_extra = cases[i].extra;
        entries.push_back(e);
    }
    ZipArchiveObject* a = open(entries);
    ASSERT_NE(a, nullptr);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const ZipItem it = item(a, static_cast<int>(i));
        EXPECT_EQ(cases[i].write, it.last_write);
        EXPECT_EQ(cases[i].access, it.last_access);
        EXPECT_EQ(cases[i].creation, it.creation);
    }

    // The extracted file carries the times.
    ASSERT_EQ(ZR_OK, ZipArchive::ExtractItem(a, 1, wpath(dir_ / "timed.txt")));
    // The file's times are read before anything opens it, because reading a file may move its
    // access time.
    struct stat st {};
    ASSERT_EQ(0, ::stat((dir_ / "timed.txt").c_str(), &st));
    EXPECT_EQ(1000000000, st.st_mtim.tv_sec);
    EXPECT_EQ(1100000000, st.st_atim.tv_sec);
}

TEST_F(ZipArchiveTest, NamesAreShortenedAndNamesLeavingTheFolderRefused)
{
    // A name is shortened first; only a name that would still leave the folder
    // is refused.
    struct Case {
        std::string raw;
        std::wstring shortened;
        bool refused;
    };
    // The expected names drop a drive, leading separators, and everything up to the first parent
    // step that has separators on both sides. a/../../b loses "a/../" and leaves ../b, which still
    // climbs and is refused. x/y/.. has no separator after the dots, so it stays whole and is
    // refused. Dots inside a name, as in ..foo or x..txt, are no parent step.
    const Case cases[] = {
        {"C:\\data\\post.txt", L"data\\post.txt", false},
        {"\\\\server\\x", L"server\\x", false},
        {"docs\\..\\post.txt", L"post.txt", false},
        {"/abs", L"abs", false},
        {"../evil", L"../evil", true},
        {"a/../../b", L"../b", true},
        {"a/..\\b.txt", L"b.txt", false},
        {"x/y/..", L"x/y/..", true},
        {"C:..\\up.txt", L"..\\up.txt", true},
        {"a/b/c.txt", L"a/b/c.txt", false},
        {"..foo/x..txt", L"..foo/x..txt", false},
        {"dir\\file.txt", L"dir\\file.txt", false},
    };
    std::vector<ZipEntry> entries;
    for (const Case& c : cases)
        entries.push_back({c.raw, "payload"});
    ZipArchiveObject* a = open(entries);
    ASSERT_NE(a, nullptr);
    // The target sits two folders down, so a name that climbs one level would still land inside
    // the test folder, where tree() can see it.
    fs::create_directories(dir_ / "shared/sub");
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].raw);
        const ZipItem it = item(a, static_cast<int>(i));
        EXPECT_EQ(cases[i].shortened, it.name);
        EXPECT_EQ(cases[i].refused ? ZR_REFUSED : ZR_OK,
                  ZipArchive::ExtractItem(a, static_cast<int>(i), wpath(dir_ / "shared/sub") + L"/" + it.name));
        // A target that climbs is refused whatever the item's name.
        EXPECT_EQ(ZR_REFUSED, ZipArchive::ExtractItem(a, static_cast<int>(i), L"shared/sub/../x.txt"));
    }
    // Both separators split folders.
    EXPECT_EQ("payload", read_bytes(dir_ / "shared/sub/dir/file.txt"));
    // The complete list shows that refused items left neither files nor half-made folders: there
    // is no "x" folder from x/y/.. and no file named evil or up.txt.
    EXPECT_EQ((std::vector<std::string>{"shared", "shared/sub", "shared/sub/..foo", "shared/sub/..foo/x..txt",
                                        "shared/sub/a", "shared/sub/a/b", "shared/sub/a/b/c.txt", "shared/sub/abs",
                                        "shared/sub/b.txt", "shared/sub/data", "shared/sub/data/post.txt",
                                        "shared/sub/dir", "shared/sub/dir/file.txt", "shared/sub/post.txt",
                                        "shared/sub/server", "shared/sub/server/x", "t.zip"}),
              tree());
}

TEST_F(ZipArchiveTest, HostileArchiveWritesNothingOutsideTheTarget)
{
    ZipEntry folder_up{"../up/", ""};
    folder_up.external = 0x10;
    // The two links carry mode 0120777, a Unix symbolic link with its target as the content. One
    // points at a file outside the folder and the other at a parent folder, and both are to be
    // refused. Only good.txt may come out.
    const std::vector<ZipEntry> entries = {
        {"../evil", "evil"},
        {"a/../../b", "climb"},
        folder_up,
        unix_entry("link", "/etc/passwd", 0120777),
        unix_entry("dir/link2", "..", 0120777),
        {"good.txt", "good"},
    };
    // The target lies below box, so ../evil and a/../../b would both end up in box, inside the
    // folder that tree() lists.
    fs::create_directories(dir_ / "box/target");
    write_zip(dir_ / "box/hostile.zip", entries);
    h_ = ZipArchive::Open(wpath(dir_ / "box/hostile.zip"));
    ASSERT_NE(h_, nullptr);
    const std::wstring target = wpath(dir_ / "box/target") + L"/";
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].name);
        const uint32_t want = entries[i].name == "good.txt" ? ZR_OK : ZR_REFUSED;
        // As the installer names it, and as the archive names it.
        EXPECT_EQ(want, ZipArchive::ExtractItem(h_->archive, static_cast<int>(i), target + item(h_->archive, i).name));
        // The raw name skips the shortening done by GetItem, so the target path itself has to be
        // checked. good.txt is extracted twice to the same place and must succeed both times.
        EXPECT_EQ(want, ZipArchive::ExtractItem(h_->archive, static_cast<int>(i),
                                                target + platform::from_utf8(entries[i].name)));
    }
    EXPECT_EQ((std::vector<std::string>{"box", "box/hostile.zip", "box/target", "box/target/good.txt"}), tree());
}

TEST_F(ZipArchiveTest, BrokenArchivesAndBadArgumentsGiveTheirCodes)
{
    // Archives that do not open.
    write_zip(dir_ / "ok.zip", {{"a.txt", noise(4000, 3)}, {"b.txt", "b"}});
    const std::string good = read_bytes(dir_ / "ok.zip");
    struct Bad {
        const char* what;
        std::string bytes;
    };
    // The last row loses only 10 bytes, which cuts into the 22-byte end record that closes an
    // archive without a comment.
    const Bad bad[] = {
        {"text", "N10 G0 X0 Y0\r\nN20 M30\r\n"},
        {"empty", ""},
        {"first half", good.substr(0, good.size() / 2)},
        {"central directory cut", good.substr(0, good.size() - 10)},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        write_bytes(dir_ / "bad.zip", b.bytes);
        // Cleared each time, so a code left by the previous row cannot satisfy the check.
        ZipArchive::last_result = 0;
        EXPECT_EQ(nullptr, ZipArchive::Open(wpath(dir_ / "bad.zip")));
        EXPECT_EQ(ZR_NOFILE, ZipArchive::last_result);
    }
    EXPECT_EQ(nullptr, ZipArchive::Open(wpath(dir_ / "missing.zip")));
    EXPECT_EQ(ZR_NOFILE, ZipArchive::last_result);

    // Bad arguments.
    h_ = ZipArchive::Open(wpath(dir_ / "ok.zip"));
    ASSERT_NE(h_, nullptr);
    ZipItem it;
    // The archive holds two entries, so 2 is the first index past the end. GetItem accepts -1 as
    // the question for the count, which makes -2 its first bad negative index; ExtractItem has
    // nothing to do for -1 and refuses that too.
    EXPECT_EQ(ZR_ARGS, ZipArchive::GetItem(h_->archive, 2, it));
    EXPECT_EQ(ZR_ARGS, ZipArchive::GetItem(h_->archive, -2, it));
    EXPECT_EQ(ZR_ARGS, ZipArchive::GetItem(nullptr, 0, it));
    EXPECT_EQ(ZR_ARGS, ZipArchive::ExtractItem(h_->archive, -1, L"x.txt"));
    EXPECT_EQ(ZR_ARGS, ZipArchive::ExtractItem(h_->archive, 2, L"x.txt"));
    EXPECT_EQ(ZR_ARGS, ZipArchive::ExtractItem(nullptr, 0, L"x.txt"));
    EXPECT_EQ(ZR_ARGS, ZipArchive::Close(nullptr));
    EXPECT_EQ(ZR_ARGS, ZipArchive::last_result);
    ZipHandle other;
    other.kind = 2;
    EXPECT_EQ(ZR_NOTHANDLE, ZipArchive::Close(&other));
    EXPECT_EQ(ZR_NOTHANDLE, ZipArchive::last_result);
    // The current folder is the test folder, so a wrongly accepted relative target would have
    // appeared here.
    EXPECT_FALSE(fs::exists(dir_ / "x.txt"));

    // Whole elements only.
    uint32_t result = 1;
    ZipSource* s = ZipSource::Open(wpath(dir_ / "ok.zip"), result);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ZR_OK, result);
    EXPECT_TRUE(s->can_seek);
    char buf[16];
    // Five elements of 3 bytes are 15 bytes, which fits the 16-byte buffer.
    EXPECT_EQ(5u, ZipSource::Read(buf, 3, 5, s));
    std::fseek(s->file, static_cast<long>(good.size()) - 10, SEEK_SET);
    // Ten bytes remain before the end of the file. That makes two whole elements of 4 bytes, and
    // the 2 bytes left over are not counted.
    EXPECT_EQ(2u, ZipSource::Read(buf, 4, 4, s));
    // The source was opened directly and no archive handle owns it, so the test closes the file
    // and deletes the object itself.
    std::fclose(s->file);
    delete s;
    EXPECT_EQ(nullptr, ZipSource::Open(wpath(dir_ / "missing.zip"), result));
    EXPECT_EQ(ZR_NOFILE, result);
}

TEST_F(ZipArchiveTest, DamagedEntriesFailAndLeaveTheTargetAsItWas)
{
    const std::string data = noise(20000, 11);
    write_zip(dir_ / "src.zip", {{"a.txt", data}});
    const std::string good = read_bytes(dir_ / "src.zip");
    const size_t local = find_sig(good, LOCAL);
    const size_t central = find_sig(good, CENTRAL);
    ASSERT_NE(std::string::npos, central);

    struct Case {
        const char* what;
        std::string bytes;
        uint32_t get, extract;
    };
    // The CRC sits 14 bytes into the local header and 16 into the central one. Both get the same
    // wrong value so that the headers still agree: the item can be listed, and only extraction
    // finds the mismatch.
    std::string crc = good;                      // CRC in both headers
    put32(crc, local + 14, 0xDEADBEEF);
    put32(crc, central + 16, 0xDEADBEEF);
    std::string flate = good;                    // deflated bytes overwritten
    for (size_t i = 0; i < 64; ++i)
        flate[local + 30 + 5 + 100 + i] = static_cast<char>(0xFF);
    std::string small = good;                    // declares 10 bytes and holds 20000
    put32(small, local + 22, 10);
    put32(small, central + 24, 10);
    std::string large = good;                    // declares more than it holds
    put32(large, local + 22, 30000);
    put32(large, central + 24, 30000);
    std::string header = good;                   // local header signature broken
    // Only the local header is broken. The central directory is intact, so the archive still
    // opens, and the error shows when the item itself is asked for.
    header[local + 2] = 'X';
    const Case cases[] = {
        {"bad crc", crc, ZR_OK, ZR_FLATE},
        {"bad deflate data", flate, ZR_OK, ZR_FLATE},
        {"declared size too small", small, ZR_OK, ZR_FLATE},
        {"declared size too large", large, ZR_OK, ZR_FLATE},
        {"bad local header", header, ZR_HEADER, ZR_HEADER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(dir_ / "keep.txt", "old");
        ZipArchiveObject* a = open_bytes(c.bytes);
        ASSERT_NE(a, nullptr);
        ZipItem it;
        EXPECT_EQ(c.get, ZipArchive::GetItem(a, 0, it));
        EXPECT_EQ(c.extract, ZipArchive::ExtractItem(a, 0, wpath(dir_ / "keep.txt")));
        // The second target checks the other half of the rule: where no file existed before, a
        // failed extraction must not leave a partial one.
        EXPECT_EQ(c.extract, ZipArchive::ExtractItem(a, 0, wpath(dir_ / "new/fresh.txt")));
        EXPECT_EQ("old", read_bytes(dir_ / "keep.txt"));
        EXPECT_FALSE(fs::exists(dir_ / "new/fresh.txt"));
        EXPECT_FALSE(temp_left());
        // The next round writes a new t.zip and fills h_ again, so this handle has to go first.
        ZipArchive::Close(h_);
        h_ = nullptr;
    }

    // The intact archive replaces the file.
    ZipArchiveObject* a = open_bytes(good);
    ASSERT_NE(a, nullptr);
    // keep.txt still holds "old" from the last round, so success here also shows that an existing
    // file is replaced.
    EXPECT_EQ(ZR_OK, ZipArchive::ExtractItem(a, 0, wpath(dir_ / "keep.txt")));
    EXPECT_EQ(data, read_bytes(dir_ / "keep.txt"));
}

TEST_F(ZipArchiveTest, EncryptedEntryNeedsAPassword)
{
    ZipEntry secret{"secret.txt", "not really secret"};
    // Bit 0 marks the entry as encrypted. The writer gets no password, so the content is in fact
    // plain and the refusal must come from the flag.
    secret.flags = 1;
    ZipArchiveObject* a = open({secret, {"plain.txt", "plain"}});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(L"secret.txt", item(a, 0).name);
    EXPECT_EQ(ZR_PASSWORD, ZipArchive::ExtractItem(a, 0, L"secret.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "secret.txt"));
    // The flag belongs to one entry, so the others in the same archive still extract.
    EXPECT_EQ(ZR_OK, ZipArchive::ExtractItem(a, 1, L"plain.txt"));
    EXPECT_EQ("plain", read_bytes(dir_ / "plain.txt"));
}

TEST_F(ZipArchiveTest, StepsBackToTheFirstEntryAndServesARepeatFromTheCache)
{
    std::vector<ZipEntry> entries;
    // Each entry is one byte longer than the one before, so a size or a content identifies its
    // entry.
    for (int i = 0; i < 5; ++i)
        entries.push_back({"e" + std::to_string(i) + ".txt", std::string(static_cast<size_t>(i + 1), 'x')});
    ZipArchiveObject* a = open(entries);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(L"e3.txt", item(a, 3).name);
    EXPECT_EQ(3, a->current_entry);
    EXPECT_EQ(L"e1.txt", item(a, 1).name);
    EXPECT_EQ(1, a->current_entry);
    // The counter of reads from the source stays the same if the repeated request is answered from
    // the cached item.
    const uint64_t reads = a->source->reads;
    const ZipItem again = item(a, 1);
    EXPECT_EQ(L"e1.txt", again.name);
    EXPECT_EQ(2, again.uncompressed_size);
    EXPECT_EQ(reads, a->source->reads);
    EXPECT_EQ(L"e4.txt", item(a, 4).name);
    EXPECT_EQ(L"e0.txt", item(a, 0).name);
    // Extracting what was just fetched extracts that item.
    EXPECT_EQ(ZR_OK, ZipArchive::ExtractItem(a, 0, L"zero.txt"));
    // Entry 0 was the last one handled, so this extraction has to move forward to another entry
    // and must not reuse the cached one.
    EXPECT_EQ(ZR_OK, ZipArchive::ExtractItem(a, 4, L"four.txt"));
    EXPECT_EQ("x", read_bytes(dir_ / "zero.txt"));
    EXPECT_EQ("xxxxx", read_bytes(dir_ / "four.txt"));
}

TEST_F(ZipArchiveTest, TargetsGetTheirFoldersAndRelativeOnesLandUnderTheFolderOfTheOpen)
{
    ZipEntry folder{"f/", ""};
    folder.external = 0x10;
    ZipArchiveObject* a = open({{"p.pst", "post"}, folder});
    ASSERT_NE(a, nullptr);
    fs::create_directories(dir_ / "elsewhere");
    // The current folder changes after the archive was opened. The relative targets below must
    // still land under the folder that was current at the open, and elsewhere has to stay empty.
    fs::current_path(dir_ / "elsewhere");

    EXPECT_EQ(ZR_OK, ZipArchive::ExtractItem(a, 0, wpath(dir_ / "a/b/c/p.pst")));
    // Either separator divides a target path, even when both occur in one.
    EXPECT_EQ(ZR_OK, ZipArchive::ExtractItem(a, 0, L"rel/x\\p.pst"));
    EXPECT_EQ(ZR_OK, ZipArchive::ExtractItem(a, 0, L"top.pst"));
    // For a folder entry the target names the folder itself; no trailing separator is needed.
    EXPECT_EQ(ZR_OK, ZipArchive::ExtractItem(a, 1, L"made/here"));
    EXPECT_EQ(ZR_OK, ZipArchive::ExtractItem(a, 1, wpath(dir_ / "abs/folder")));
    EXPECT_EQ("post", read_bytes(dir_ / "a/b/c/p.pst"));
    EXPECT_EQ("post", read_bytes(dir_ / "rel/x/p.pst"));
    EXPECT_EQ("post", read_bytes(dir_ / "top.pst"));
    EXPECT_TRUE(fs::is_directory(dir_ / "made/here"));
    EXPECT_TRUE(fs::is_directory(dir_ / "abs/folder"));
    EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));

    const std::wstring base = wpath(dir_ / "base") + L"/";
    // The base folder does not exist yet, so it has to be created along with the three levels
    // below it.
    ZipArchive::CreateDirectories(&base, L"one/two\\three");
    EXPECT_TRUE(fs::is_directory(dir_ / "base/one/two/three"));
}

TEST_F(ZipArchiveTest, NameTooLongForTheFileSystemIsRefusedNotCut)
{
    // The name has 304 characters, more than the 255 bytes that common file systems allow for one
    // path component.
    const std::string longname = std::string(300, 'n') + ".txt";
    ZipArchiveObject* a = open({{longname, "x"}, {"ok.txt", "y"}});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(platform::from_utf8(longname), item(a, 0).name);
    EXPECT_EQ(ZR_NOFILE, ZipArchive::ExtractItem(a, 0, wpath(dir_) + L"/" + item(a, 0).name));
    EXPECT_EQ(ZR_OK, ZipArchive::ExtractItem(a, 1, wpath(dir_) + L"/ok.txt"));
    // A name cut to fit would show up here as an extra file.
    EXPECT_EQ((std::vector<std::string>{"ok.txt", "t.zip"}), tree());
}
