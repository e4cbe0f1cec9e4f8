// Post-package installer: packages built with minizip's writer, a registry file
// written as text, and the installed files read back from the shared folders.
#include "installer/installer.h"
#include "installer/zip_archive.h"
#include "platform/registry.h"
#include "tests/command_support.h"
#include "tests/zip_support.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>

namespace fs = std::filesystem;

namespace {

const unsigned BOX = INST_MB_TOPMOST | INST_MB_SYSTEMMODAL;
const std::wstring CAPTION = L"Quelo PP Post installer";

std::string key_line(const std::string& version)
{
    return "[HKEY_CURRENT_USER\\SOFTWARE\\CNC Software, Inc.\\" + version + "]\r\n";
}

} // namespace

class InstallerTest : public ZipFolderTest {
protected:
    std::optional<std::string> old_registry_;

    void SetUp() override
    {
        ZipFolderTest::SetUp();
        if (const char* old = std::getenv("KMV_REGISTRY"))
            old_registry_ = old;
        ::setenv("KMV_REGISTRY", (dir_ / "registry.reg").c_str(), 1);
        installer_reset();
        g_installer.scripted = true;
    }

    void TearDown() override
    {
        EXPECT_EQ(0, g_installer.unanswered);
        installer_reset();
        if (old_registry_)
            ::setenv("KMV_REGISTRY", old_registry_->c_str(), 1);
        else
            ::unsetenv("KMV_REGISTRY");
        ZipFolderTest::TearDown();
    }

    // The shared folder of a version, and its registry lines.
    fs::path shared(const std::string& version) const { return dir_ / "shared" / version; }
    std::string shared_entry(const std::string& version, bool trailing_sep = true) const
    {
        fs::create_directories(shared(version));
        return key_line(version) + "\"SharedDir\"=\"" + shared(version).string() + (trailing_sep ? "/" : "") +
               "\"\r\n";
    }
    void registry(const std::string& text) const { write_bytes(dir_ / "registry.reg", text); }

    std::wstring package(const std::string& name, const std::vector<ZipEntry>& entries) const
    {
        fs::create_directories((dir_ / name).parent_path());
        write_zip(dir_ / name, entries);
        return wpath(dir_ / name);
    }

    std::vector<std::wstring> texts() const
    {
        std::vector<std::wstring> out;
        for (const auto& m : g_installer.shown)
            out.push_back(m.text);
        return out;
    }
};

TEST_F(InstallerTest, EachPackageKeyInstallsIntoItsVersionsSharedFolder)
{
    struct Case {
        std::string file;
        std::string version;
    };
    const Case cases[] = {
        {"pkgs/Mill_v2017.quelopstzip", "Mastercam 2017"},
        {"pkgs/Mill_V2018.QuelOPSTzip", "Mastercam 2018"},
        {"pkgs/Mill_V2019.QUELOPSTZIP", "Mastercam 2019"},   // opened by this name, not a lower-cased one
        {"pkgs/lathe_vx8.quelopstzip", "Mastercam X8"},
        {"my pkgs/router vX9.quelopstzip", "Mastercam X9"},
    };
    std::string reg;
    for (const Case& c : cases)
        reg += shared_entry(c.version, c.version != "Mastercam 2018");   // 2018 without a trailing separator
    registry(reg);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        installer_reset();
        g_installer.scripted = true;
        const std::wstring path = package(c.file, {{"posts/" + c.version + ".pst", "post of " + c.version}});
        EXPECT_TRUE(InstallPostPackage(path));
        ASSERT_EQ(1u, g_installer.shown.size());
        EXPECT_EQ(platform::from_utf8(c.version) + L" post installed.", g_installer.shown[0].text);
        EXPECT_EQ(CAPTION, g_installer.shown[0].caption);
        EXPECT_EQ(BOX, g_installer.shown[0].flags);
        EXPECT_EQ("post of " + c.version, read_bytes(shared(c.version) / "posts" / (c.version + ".pst")));
    }
}

TEST_F(InstallerTest, TwoKeysInOneNameTakeTheFirstOfTheTable)
{
    registry(shared_entry("Mastercam 2017") + shared_entry("Mastercam 2018") + shared_entry("Mastercam 2019") +
             shared_entry("Mastercam X8"));
    const std::pair<std::string, std::string> cases[] = {
        {"p/both_v2018.quelopstzip.v2017.quelopstzip", "Mastercam 2017"},
        {"p/a_vX8.quelopstzip_v2019.quelopstzip", "Mastercam 2019"},
    };
    for (const auto& [file, version] : cases) {
        installer_reset();
        g_installer.scripted = true;
        EXPECT_TRUE(InstallPostPackage(package(file, {{"x.pst", file}})));
        EXPECT_EQ(std::vector<std::wstring>{platform::from_utf8(version) + L" post installed."}, texts());
        EXPECT_EQ(file, read_bytes(shared(version) / "x.pst"));
    }
}

TEST_F(InstallerTest, OtherFilesAreIgnoredAndUnknownVersionsReported)
{
    registry(shared_entry("Mastercam 2019"));
    // Ignored without a word.
    for (const std::wstring& path : {package("p/post_v2019.zip", {{"a.pst", "a"}}),
                                     package("p/post_v2019.quelopstzip.bak", {{"a.pst", "a"}}),
                                     std::wstring(L"post_v2019.quelopstzip"), std::wstring(L"/p/noextension")})
        EXPECT_FALSE(InstallPostPackage(path)) << platform::to_utf8(path);
    EXPECT_TRUE(g_installer.shown.empty());
    EXPECT_TRUE(fs::is_empty(shared("Mastercam 2019")));

    EXPECT_FALSE(InstallPostPackage(package("p/post_v2020.quelopstzip", {{"a.pst", "a"}})));
    EXPECT_EQ(std::vector<std::wstring>{L"Unrecognized Masteram version. Post not installed."}, texts());
    EXPECT_EQ(CAPTION, g_installer.shown[0].caption);
}

TEST_F(InstallerTest, OverwriteQuestionIsAskedOncePerPackage)
{
    registry(shared_entry("Mastercam 2019"));
    for (const char* name : {"a.pst", "b.pst", "c.pst"})
        write_bytes(shared("Mastercam 2019") / name, "old");
    const std::wstring pkg = package("p/five_v2019.quelopstzip", {{"a.pst", "new a"}, {"b.pst", "new b"},
                                                                  {"c.pst", "new c"}, {"d.pst", "new d"},
                                                                  {"e.pst", "new e"}});

    // No: the three existing files stay, the two new ones come.
    g_installer.answers = {INST_IDNO};
    EXPECT_TRUE(InstallPostPackage(pkg));
    ASSERT_EQ(2u, g_installer.shown.size());
    EXPECT_EQ(L"Overwrite existing files?", g_installer.shown[0].text);
    EXPECT_EQ(CAPTION, g_installer.shown[0].caption);
    EXPECT_EQ(INST_MB_YESNO | BOX, g_installer.shown[0].flags);
    EXPECT_EQ(L"Mastercam 2019 post installed.", g_installer.shown[1].text);
    for (const char* name : {"a.pst", "b.pst", "c.pst"})
        EXPECT_EQ("old", read_bytes(shared("Mastercam 2019") / name));
    EXPECT_EQ("new d", read_bytes(shared("Mastercam 2019") / "d.pst"));

    // The next package asks again; Yes replaces them all.
    installer_reset();
    g_installer.scripted = true;
    g_installer.answers = {INST_IDYES};
    EXPECT_TRUE(InstallPostPackage(pkg));
    EXPECT_EQ((std::vector<std::wstring>{L"Overwrite existing files?", L"Mastercam 2019 post installed."}), texts());
    for (const char* name : {"a", "b", "c", "d", "e"})
        EXPECT_EQ(std::string("new ") + name, read_bytes(shared("Mastercam 2019") / (std::string(name) + ".pst")));

    // Every file there already and No: nothing is installed.
    installer_reset();
    g_installer.scripted = true;
    g_installer.answers = {INST_IDNO};
    EXPECT_TRUE(InstallPostPackage(package("p/three_v2019.quelopstzip", {{"a.pst", "x"}, {"b.pst", "x"}})));
    EXPECT_EQ((std::vector<std::wstring>{L"Overwrite existing files?", L"No files installed."}), texts());
    EXPECT_EQ("new a", read_bytes(shared("Mastercam 2019") / "a.pst"));
}

TEST_F(InstallerTest, PackageOfFoldersOnlyHasNoFiles)
{
    registry(shared_entry("Mastercam 2019"));
    ZipEntry posts{"posts/", ""};
    posts.external = 0x10;
    ZipEntry sub{"posts/sub/", ""};
    sub.external = 0x10;
    EXPECT_TRUE(InstallPostPackage(package("p/f_v2019.quelopstzip", {posts, sub, {"README", "no extension"}})));
    EXPECT_EQ(std::vector<std::wstring>{L"No files in Zip. Post not installed."}, texts());
    EXPECT_TRUE(fs::is_empty(shared("Mastercam 2019")));
}

TEST_F(InstallerTest, CommandLineInstallsEachPackageWithItsOwnMessage)
{
    registry(shared_entry("Mastercam 2019") + shared_entry("Mastercam X9"));
    const std::wstring one = package("with space/mill_v2019.quelopstzip", {{"m.pst", "mill"}});
    const std::wstring two = package("p/router_vX9.quelopstzip", {{"r.pst", "router"}});
    EXPECT_EQ(0, InstallerMain(L"\"" + one + L"\"  \"" + two + L"\""));
    EXPECT_EQ((std::vector<std::wstring>{L"Mastercam 2019 post installed.", L"Mastercam X9 post installed."}),
              texts());
    EXPECT_EQ("mill", read_bytes(shared("Mastercam 2019") / "m.pst"));
    EXPECT_EQ("router", read_bytes(shared("Mastercam X9") / "r.pst"));

    installer_reset();
    EXPECT_EQ(0, InstallerMain(L""));
    ASSERT_EQ(1u, g_installer.shown.size());
    EXPECT_EQ(L"LaunchInterface.", g_installer.shown[0].text);
    EXPECT_EQ(L"Quelo PP Installer", g_installer.shown[0].caption);
    EXPECT_EQ(BOX, g_installer.shown[0].flags);
}

TEST_F(InstallerTest, CommandLineSplitsAtSpacesOutsideQuotes)
{
    const std::pair<std::wstring, std::vector<std::wstring>> cases[] = {
        {L"\"/a/b c.quelopstzip\" \"/d/e.quelopstzip\"", {L"/a/b c.quelopstzip", L"/d/e.quelopstzip"}},
        {L"   \"/x y\"    \"z\"  ", {L"/x y", L"z"}},
        {L"plain /abs/p.q", {L"plain", L"/abs/p.q"}},      // without quotes: taken whole
        {L"a", {L"a"}},
        {L"\"/unclosed path", {L"/unclosed path"}},
        {L"\"\"", {L""}},
        {L"", {}},
        {L"    ", {}},
    };
    for (const auto& [line, tokens] : cases)
        EXPECT_EQ(tokens, SplitCommandLine(line)) << platform::to_utf8(line);
}

TEST_F(InstallerTest, SharedFolderComesFromTheRegistryFile)
{
    const std::string other = key_line("Mastercam 2018") + "\"SharedDir\"=\"/nowhere/\"\r\n";
    const std::string dir19 = shared("Mastercam 2019").string();
    fs::create_directories(dir19);
    struct Case {
        const char* what;
        std::optional<std::string> file;   // none: no registry file
        bool installs;
    };
    const Case cases[] = {
        {"no file", std::nullopt, false},
        {"key missing", "; my posts\r\n" + other, false},
        {"empty value", key_line("Mastercam 2019") + "\"SharedDir\"=\"\"\r\n", false},
        {"a number", key_line("Mastercam 2019") + "\"SharedDir\"=dword:00000010\r\n", false},
        {"cut at NUL", key_line("Mastercam 2019") + "\"SharedDir\"=\"" + dir19 + "\\0/elsewhere\"\r\n", true},
        {"expandable text", key_line("Mastercam 2019") + "\"SharedDir\"=expand:\"" + dir19 + "\"\r\n", true},
        {"names in any case", "[hkey_current_user\\software\\cnc software, inc.\\MASTERCAM 2019]\n\"shareddir\"=\"" +
                                  dir19 + "\"\n", true},
        {"unreadable line", key_line("Mastercam 2019") + "SharedDir=" + dir19 + "\r\n", false},
    };
    const std::wstring pkg = package("p/post_v2019.quelopstzip", {{"post.pst", "post"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        installer_reset();
        g_installer.scripted = true;
        fs::remove(dir_ / "registry.reg");
        fs::remove(dir19 + "/post.pst");
        if (c.file)
            registry(*c.file);
        EXPECT_TRUE(InstallPostPackage(pkg));
        EXPECT_EQ(std::vector<std::wstring>{c.installs ? L"Mastercam 2019 post installed."
                                                       : L"Unable to get Shared Mastercam path. Post not installed."},
                  texts());
        EXPECT_EQ(c.installs, fs::exists(dir19 + "/post.pst"));
    }

    // A missing key is created, empty, and what was there stays.
    registry("; my posts\r\n" + other);
    EXPECT_TRUE(InstallPostPackage(pkg));
    EXPECT_EQ("; my posts\r\n" + other + key_line("Mastercam 2019"), read_bytes(dir_ / "registry.reg"));
    // A file that does not parse is left alone.
    const std::string bad = key_line("Mastercam 2019") + "garbage\r\n";
    registry(bad);
    EXPECT_TRUE(InstallPostPackage(pkg));
    EXPECT_EQ(bad, read_bytes(dir_ / "registry.reg"));
    // Without a file none is made, and the cause is the file, not a value.
    fs::remove(dir_ / "registry.reg");
    EXPECT_TRUE(InstallPostPackage(pkg));
    EXPECT_FALSE(fs::exists(dir_ / "registry.reg"));
    EXPECT_EQ(L"the registry file " + wpath(dir_ / "registry.reg") + L" cannot be opened: No such file or directory",
              platform::registry_error());
}

TEST_F(InstallerTest, PackageThatIsNoZipCannotBeInstalled)
{
    registry(shared_entry("Mastercam 2019"));
    write_bytes(dir_ / "broken_v2019.quelopstzip", "not a zip at all");
    EXPECT_TRUE(InstallPostPackage(wpath(dir_ / "broken_v2019.quelopstzip")));
    EXPECT_EQ(std::vector<std::wstring>{L"The package " + wpath(dir_ / "broken_v2019.quelopstzip") +
                                        L" is not a zip archive. Post not installed."},
              texts());
    EXPECT_EQ(ZR_NOFILE, ZipArchive::last_result);
}

TEST_F(InstallerTest, HostileEntriesInstallNothingOutsideTheSharedFolderAndSaySo)
{
    registry(shared_entry("Mastercam 2019"));
    const std::vector<ZipEntry> hostile = {
        {"../evil.pst", "evil"},
        {"sub/../../evil2.pst", "evil"},
        unix_entry("link.pst", "/etc/passwd", 0120777),
    };
    std::vector<ZipEntry> mixed = hostile;
    mixed.push_back({"good.pst", "good"});

    EXPECT_TRUE(InstallPostPackage(package("p/mixed_v2019.quelopstzip", mixed)));
    EXPECT_EQ((std::vector<std::wstring>{L"Files not installed:\n../evil.pst (refused: its name leaves the folder it is installed in)\n"
                                         L"../evil2.pst (refused: its name leaves the folder it is installed in)\n"
                                         L"link.pst (refused: a link entry)",
                                         L"Mastercam 2019 post partly installed: 3 files not installed."}),
              texts());

    installer_reset();
    g_installer.scripted = true;
    EXPECT_TRUE(InstallPostPackage(package("p/bad_v2019.quelopstzip", hostile)));
    ASSERT_EQ(2u, g_installer.shown.size());
    EXPECT_EQ(L"No files installed.", g_installer.shown[1].text);

    EXPECT_EQ((std::vector<std::string>{"p", "p/bad_v2019.quelopstzip", "p/mixed_v2019.quelopstzip", "registry.reg",
                                        "shared", "shared/Mastercam 2019", "shared/Mastercam 2019/good.pst"}),
              tree());
}

// The program's exit status tells a package installed whole from one installed
// in part or not at all; the messages say which. Absolute names (a leading
// separator, a drive letter) are refused and named, never installed under the
// shared folder; an inner ".." that stays inside is shortened.
TEST_F(InstallerTest, ProgramExitStatusTellsWholeFromPartlyAndNothing)
{
    // A stored entry whose bytes no longer match its CRC.
    auto spoiled = [this](const std::string& file, const std::vector<ZipEntry>& others) {
        ZipEntry bad{"bad.pst", "BYTES-THAT-WILL-BE-SPOILED"};
        bad.method = 0;
        std::vector<ZipEntry> all = others;
        all.push_back(bad);
        package(file, all);
        std::string zip = read_bytes(dir_ / file);
        zip[zip.find("BYTES-THAT")] = 'X';
        write_bytes(dir_ / file, zip);
    };
    ZipEntry folder{"posts/", ""};
    folder.external = 0x10;
    package("p/whole_v2019.quelopstzip", {{"a.pst", "a"}, {"sub/b.pst", "b"}});
    package("p/abs_v2019.quelopstzip", {{"/x/y.txt", "abs"}, {"good.pst", "good"}});
    package("p/drive_v2019.quelopstzip", {{"C:\\data\\post.txt", "drive"}});
    package("p/inner_v2019.quelopstzip", {{"docs\\..\\post2.txt", "docs"}});
    package("p/climbs_v2019.quelopstzip", {{"../evil.pst", "evil"}});
    spoiled("p/crc_v2019.quelopstzip", {{"good.pst", "good"}});
    package("p/folders_v2019.quelopstzip", {folder});
    write_bytes(dir_ / "p/junk_v2019.quelopstzip", "not a zip");
    package("p/unknown_v2020.quelopstzip", {{"a.pst", "a"}});
    package("p/plain.zip", {{"a.pst", "a"}});
    // Controls in a package's name and in an entry's name reach the terminal escaped.
    package("p/e\x1b]0;X\x07.zip", {{"a.pst", "a"}});
    package("p/ctl_v2019.quelopstzip", {{"/\x1b]0;X\x07\xc2\x9b.pst", "abs"}});
    const std::string p = (dir_ / "p").string() + "/";
    fs::create_directories(dir_ / "run");

    struct Case {
        const char* what;
        std::string args;
        bool registry_file;
        int status;
        std::vector<std::string> err;       // facts stderr holds
        std::vector<std::string> files;     // what the shared folder holds afterwards
    };
    const std::vector<Case> cases = {
        {"every file installed", "whole_v2019.quelopstzip", true, 0, {"Mastercam 2019 post installed."},
         {"a.pst", "sub", "sub/b.pst"}},
        {"an absolute name", "abs_v2019.quelopstzip", true, 1,
         {"/x/y.txt (refused: an absolute name", "Mastercam 2019 post partly installed: 1 file not installed."},
         {"good.pst"}},
        {"a drive letter", "drive_v2019.quelopstzip", true, 1,
         {"C:\\data\\post.txt (refused: an absolute name", "No files installed."}, {}},
        {"an inner .. that stays inside", "inner_v2019.quelopstzip", true, 0, {"Mastercam 2019 post installed."},
         {"post2.txt"}},
        {"a name that climbs", "climbs_v2019.quelopstzip", true, 1,
         {"../evil.pst (refused: its name leaves the folder it is installed in)", "No files installed."}, {}},
        {"a damaged entry", "crc_v2019.quelopstzip", true, 1,
         {"bad.pst (damaged: the check sum does not match)", "partly installed: 1 file not installed."}, {"good.pst"}},
        {"folders only", "folders_v2019.quelopstzip", true, 1, {"No files in Zip. Post not installed."}, {}},
        {"not a zip", "junk_v2019.quelopstzip", true, 1, {"is not a zip archive. Post not installed."}, {}},
        {"an unknown version", "unknown_v2020.quelopstzip", true, 1, {"Unrecognized Masteram version"}, {}},
        {"not a package", "plain.zip", true, 1, {"plain.zip: not a post package"}, {}},
        {"controls in a package's name", "e\x1b]0;X\x07.zip", true, 1,
         {"e\\x1B]0;X\\x07.zip: not a post package"}, {}},
        {"controls in an entry's name", "ctl_v2019.quelopstzip", true, 1,
         {"Files not installed:\n/\\x1B]0;X\\x07\\x9B.pst (refused: an absolute name"}, {}},
        {"no registry file", "whole_v2019.quelopstzip", false, 1,
         {"the registry file " + (dir_ / "registry.reg").string() + " cannot be opened: No such file or directory",
          "Unable to get Shared Mastercam path. Post not installed."},
         {}},
        {"one whole and one not", "whole_v2019.quelopstzip' '" + p + "junk_v2019.quelopstzip", true, 1,
         {"Mastercam 2019 post installed.", "is not a zip archive"}, {"a.pst", "sub", "sub/b.pst"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(shared("Mastercam 2019"));
        fs::remove(dir_ / "registry.reg");
        if (c.registry_file)
            registry(shared_entry("Mastercam 2019"));
        fs::create_directories(shared("Mastercam 2019"));
        const CommandOutcome o = run_apart(std::string(KMV_INSTALLER_PATH) + " '" + p + c.args + "'", dir_ / "run");
        EXPECT_EQ(c.status, o.status) << o.err;
        for (const std::string& fact : c.err)
            EXPECT_NE(std::string::npos, o.err.find(fact)) << fact << "\n" << o.err;
        for (const char ctl : {'\x1b', '\x07'})
            EXPECT_EQ(std::string::npos, o.err.find(ctl)) << o.err;
        EXPECT_EQ(std::string::npos, o.err.find("\xc2\x9b")) << o.err;
        // A failure is never said as success.
        if (c.status != 0 && c.args.find("' '") == std::string::npos) {
            EXPECT_EQ(std::string::npos, o.err.find(" post installed.")) << o.err;
        }
        std::vector<std::string> files;
        for (auto& e : fs::recursive_directory_iterator(shared("Mastercam 2019")))
            files.push_back(fs::relative(e.path(), shared("Mastercam 2019")).string());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(c.files, files);
        if (!c.registry_file) {
            EXPECT_FALSE(fs::exists(dir_ / "registry.reg")) << "a registry file was made";
        }
    }
}

TEST_F(InstallerTest, ProgramInstallsPackagesNamedOnItsCommandLine)
{
    registry(shared_entry("Mastercam 2019") + shared_entry("Mastercam X8"));
    package("my posts/Mill_v2019.quelopstzip", {{"posts/mill.pst", "mill"}});
    const std::wstring abs = package("p/lathe_vX8.quelopstzip", {{"lathe.pst", "lathe"}});
    // Relative to the current folder, as a user types it; and a full path.
    EXPECT_EQ(0, platform::run_and_wait(platform::from_utf8(KMV_INSTALLER_PATH),
                                        {L"my posts/Mill_v2019.quelopstzip", abs}));
    EXPECT_EQ("mill", read_bytes(shared("Mastercam 2019") / "posts/mill.pst"));
    EXPECT_EQ("lathe", read_bytes(shared("Mastercam X8") / "lathe.pst"));
    EXPECT_EQ(0, platform::run_and_wait(platform::from_utf8(KMV_INSTALLER_PATH), {}));
}

// Creating a key rewrites the store through a temporary file: a link planted at
// a name the temporary file could take is never written through, and a store
// that is a link keeps its link, its target getting the new key.
TEST_F(InstallerTest, NewKeyNeverWritesThroughAPlantedLink)
{
    fs::create_directories(dir_ / "outside");
    const fs::path real = dir_ / "outside" / "real.reg";
    write_bytes(real, "; mine\r\n");
    fs::create_symlink(real, dir_ / "registry.reg");
    const fs::path victim = dir_ / "outside" / "victim";
    write_bytes(victim, "keep");
    // The names a temporary file beside the store has been given.
    for (const std::string& name : {"registry.reg." + std::to_string(::getpid()) + ".tmp",
                                    "real.reg." + std::to_string(::getpid()) + ".tmp"}) {
        fs::create_symlink(victim, dir_ / name);
        fs::create_symlink(victim, dir_ / "outside" / name);
    }
    ASSERT_TRUE(platform::registry_create_key(L"HKEY_CURRENT_USER\\SOFTWARE\\X")) << platform::registry_error();
    EXPECT_EQ("keep", read_bytes(victim));
    EXPECT_TRUE(fs::is_symlink(dir_ / "registry.reg"));
    EXPECT_EQ("; mine\r\n[HKEY_CURRENT_USER\\SOFTWARE\\X]\r\n", read_bytes(real));
}

// Links planted inside the shared folder: a folder on an item's way that is a
// link, or a link at the item's name leading outside, would carry the file out
// of the shared folder. Such an item is refused and named, the others install;
// a link at the name that stays inside is replaced by the file, its target kept.
TEST_F(InstallerTest, LinksPlantedInTheSharedFolderAreNotWrittenThrough)
{
    registry(shared_entry("Mastercam 2019"));
    const fs::path sh = shared("Mastercam 2019");
    const fs::path out = dir_ / "outside";
    fs::create_directories(out / "deep");
    write_bytes(out / "victim.pst", "keep");
    fs::create_directory_symlink(out, sh / "posts");              // shared/posts -> outside
    fs::create_directories(sh / "a");
    fs::create_directory_symlink(out / "deep", sh / "a" / "b");   // a folder further down
    fs::create_directory_symlink(out, sh / "up");                 // a folder the item's folders go under
    fs::create_symlink(out / "victim.pst", sh / "name.pst");       // the name itself
    fs::create_symlink("../../outside/gone.pst", sh / "dangling.pst");
    write_bytes(sh / "real.pst", "real");
    fs::create_symlink("real.pst", sh / "alias.pst");               // stays inside

    ASSERT_EQ(0u, g_installer.answers.size());
    g_installer.answers.push_back(INST_IDYES);   // "Overwrite existing files?" for alias.pst
    EXPECT_TRUE(InstallPostPackage(package("p/links_v2019.quelopstzip",
                                           {{"posts/mill.pst", "evil"},
                                            {"a\\b\\lathe.pst", "evil"},
                                            {"up/new/router.pst", "evil"},
                                            {"name.pst", "evil"},
                                            {"dangling.pst", "evil"},
                                            {"alias.pst", "alias"},
                                            {"a/good.pst", "good"}})));
    EXPECT_EQ((std::vector<std::wstring>{L"Overwrite existing files?",
                                         L"Files not installed:"
                                         L"\nposts/mill.pst (refused: the folder posts is a link)"
                                         L"\na\\b\\lathe.pst (refused: the folder a/b is a link)"
                                         L"\nup/new/router.pst (refused: the folder up is a link)"
                                         L"\nname.pst (refused: a link to outside the shared folder stands at its name)"
                                         L"\ndangling.pst (refused: a link to outside the shared folder stands at its name)",
                                         L"Mastercam 2019 post partly installed: 5 files not installed."}),
              texts());

    // Nothing reached the outside folder, not even a folder made on the way.
    std::vector<std::string> outside;
    for (auto& e : fs::recursive_directory_iterator(out))
        outside.push_back(fs::relative(e.path(), out).string());
    std::sort(outside.begin(), outside.end());
    EXPECT_EQ((std::vector<std::string>{"deep", "victim.pst"}), outside);
    EXPECT_EQ("keep", read_bytes(out / "victim.pst"));
    // The refused links are left as they were.
    for (const char* link : {"posts", "a/b", "up", "name.pst", "dangling.pst"})
        EXPECT_TRUE(fs::is_symlink(sh / link)) << link;
    EXPECT_EQ("good", read_bytes(sh / "a" / "good.pst"));
    EXPECT_FALSE(fs::is_symlink(sh / "alias.pst"));
    EXPECT_EQ("alias", read_bytes(sh / "alias.pst"));
    EXPECT_EQ("real", read_bytes(sh / "real.pst"));

    // Only refused items: nothing installed, and said so.
    installer_reset();
    g_installer.scripted = true;
    EXPECT_TRUE(InstallPostPackage(package("p/only_v2019.quelopstzip", {{"posts/mill.pst", "evil"}})));
    EXPECT_EQ((std::vector<std::wstring>{L"Files not installed:\nposts/mill.pst (refused: the folder posts is a link)",
                                         L"No files installed."}),
              texts());
    EXPECT_FALSE(fs::exists(out / "mill.pst"));
}

// An item that fails on the way (its bytes do not match the CRC the archive
// declares) leaves the file already at its name as it was, is named as not
// installed, and leaves no partial file behind.
TEST_F(InstallerTest, FailedItemLeavesTheExistingFileWhole)
{
    registry(shared_entry("Mastercam 2019"));
    const fs::path sh = shared("Mastercam 2019");
    write_bytes(sh / "mill.pst", "old contents");
    ZipEntry stored{"mill.pst", "NEW-CONTENTS-THAT-WILL-BE-CUT"};
    stored.method = 0;
    const std::wstring pkg = package("p/bad_v2019.quelopstzip", {stored});
    // Spoil the stored bytes in the archive itself: the CRC no longer matches.
    std::string zip = read_bytes(dir_ / "p/bad_v2019.quelopstzip");
    const size_t at = zip.find("NEW-CONTENTS");
    ASSERT_NE(std::string::npos, at);
    zip[at] = 'X';
    write_bytes(dir_ / "p/bad_v2019.quelopstzip", zip);

    g_installer.answers.push_back(INST_IDYES);
    EXPECT_TRUE(InstallPostPackage(pkg));
    ASSERT_EQ(3u, g_installer.shown.size());
    EXPECT_EQ(L"Files not installed:\nmill.pst (damaged: the check sum does not match)", g_installer.shown[1].text);
    EXPECT_EQ(L"No files installed.", g_installer.shown[2].text);
    EXPECT_EQ("old contents", read_bytes(sh / "mill.pst"));
    EXPECT_EQ((std::vector<std::string>{"mill.pst"}), [&] {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(sh))
            names.push_back(e.path().filename().string());
        return names;
    }());
}

// Why a file was not installed is said in words, not as a zip result code:
// a link entry, a folder standing at the file's name, a damaged entry (its
// check sum, its packing method), an encrypted one. An archive that holds no
// file at all is a zip archive with no file in it.
TEST_F(InstallerTest, CausesAreSaidInWords)
{
    registry(shared_entry("Mastercam 2019"));
    const fs::path sh = shared("Mastercam 2019");
    ZipEntry stored{"bad.pst", "BYTES-THAT-WILL-BE-SPOILED"};
    stored.method = 0;
    ZipEntry locked{"locked.pst", "secret"};
    locked.flags = 1;
    ZipEntry bzip{"bz.pst", "bz"};
    bzip.method = 0;
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        std::function<void(std::string&)> spoil;   // on the archive's bytes
        std::wstring said;
    };
    const std::vector<Case> cases = {
        {"a link entry", {unix_entry("lnk.txt", "/etc/passwd", 0120777)}, nullptr, L"lnk.txt (refused: a link entry)"},
        {"a folder at the name", {{"posts.d", "x"}}, nullptr, L"posts.d (a folder stands at that name)"},
        {"a check sum that does not match", {stored},
         [](std::string& zip) { zip[zip.find("BYTES-THAT")] = 'X'; },
         L"bad.pst (damaged: the check sum does not match)"},
        {"an encrypted entry", {locked}, nullptr, L"locked.pst (encrypted: the installer reads no encrypted files)"},
        {"an unknown packing method", {bzip},
         [](std::string& zip) {
             // The method field of the local header and of the central directory: 12 (bzip2).
             for (size_t at = zip.find("PK\x03\x04"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 1))
                 zip[at + (zip[at + 2] == 3 ? 8 : 10)] = 12;
         },
         L"bz.pst (packed by a method the installer cannot unpack (method 12))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        installer_reset();
        g_installer.scripted = true;
        g_installer.answers = {INST_IDYES};
        fs::remove_all(sh);
        fs::create_directories(sh / "posts.d");
        const std::wstring pkg = package("p/c_v2019.quelopstzip", c.entries);
        if (c.spoil) {
            std::string zip = read_bytes(dir_ / "p/c_v2019.quelopstzip");
            c.spoil(zip);
            write_bytes(dir_ / "p/c_v2019.quelopstzip", zip);
        }
        InstallPostPackage(pkg);
        const std::vector<std::wstring> shown = texts();
        EXPECT_NE(std::find(shown.begin(), shown.end(), L"Files not installed:\n" + c.said), shown.end())
            << platform::to_utf8(shown.empty() ? L"" : shown[0]);
        EXPECT_EQ(shown.back(), L"No files installed.");
    }

    installer_reset();
    g_installer.scripted = true;
    EXPECT_TRUE(InstallPostPackage(package("p/empty_v2019.quelopstzip", {})));
    EXPECT_EQ(std::vector<std::wstring>{L"No files in Zip. Post not installed."}, texts());
}
