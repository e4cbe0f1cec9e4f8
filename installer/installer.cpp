// installer.cpp - Quelo_PP_Installer: recognises each package's host version,
// reads that version's shared folder from the registry and extracts the
// package's files into it through the zip layer.
//
// Packages are independent: whatever happens to one, the next is installed.
// Only files the zip layer extracted with success count as installed; the
// others are named in a message of their own.
#include "installer/installer.h"

#include "installer/zip_archive.h"
#include "platform/create_file.h"
#include "platform/platform.h"
#include "platform/registry.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>

InstallerState g_installer;

const wchar_t* const INSTALLER_CAPTION = L"Quelo PP Post installer";
const wchar_t* const INSTALLER_REGISTRY_ROOT = L"SOFTWARE\\CNC Software, Inc.\\";

const std::map<std::wstring, std::wstring> PackageVersionTable = {
    {L"v2017.quelopstzip", L"Mastercam 2017"},
    {L"v2018.quelopstzip", L"Mastercam 2018"},
    {L"v2019.quelopstzip", L"Mastercam 2019"},
    {L"vX8.quelopstzip", L"Mastercam X8"},
    {L"vX9.quelopstzip", L"Mastercam X9"},
};

namespace {

std::wstring ascii_lower(std::wstring s)
{
    for (wchar_t& c : s)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    return s;
}

bool is_sep(wchar_t c) { return c == L'\\' || c == L'/'; }

// An item name as a path of this file system.
std::wstring native(std::wstring name)
{
    for (wchar_t& c : name)
        if (c == L'\\')
            c = platform::path_sep;
    return name;
}

std::wstring hex(uint32_t v)
{
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
    return L"0x" + platform::from_utf8(std::string(buf, r.ptr));
}

// The user's answer to a Yes/No question asked on the terminal; the first
// button (Yes) on an empty line or at the end of input.
int ask_terminal(const std::wstring& text, const std::wstring& caption)
{
    for (;;) {
        std::fprintf(stderr, "[%s] %s [Y/n] ", platform::to_utf8(platform::terminal_text(caption)).c_str(),
                     platform::to_utf8(platform::terminal_text(text)).c_str());
        std::fflush(stderr);
        std::string line;
        if (!std::getline(std::cin, line))
            return INST_IDYES;
        const std::wstring a = ascii_lower(platform::from_utf8(line));
        if (a.empty() || a == L"y" || a == L"yes")
            return INST_IDYES;
        if (a == L"n" || a == L"no")
            return INST_IDNO;
    }
}

// Why a package could not be opened as a zip archive.
std::wstring package_problem(const std::wstring& path)
{
    if (platform::folder_exists(path))
        return L"is a folder, not a zip archive";
    std::FILE* f = platform::open_file(path, "rb");
    if (!f)
        return L"cannot be opened: " + platform::error_text();
    std::fclose(f);
    return L"is not a zip archive";
}

// Whether the file is a zip archive with no item at all: its end record stands
// at its very start (the unzip module takes such an archive for none).
bool empty_zip(const std::wstring& path)
{
    std::FILE* f = platform::open_file(path, "rb");
    if (!f)
        return false;
    unsigned char end[22];
    const size_t n = std::fread(end, 1, sizeof end, f);
    const bool more = std::fgetc(f) != EOF;
    std::fclose(f);
    if (n != sizeof end || std::memcmp(end, "PK\x05\x06", 4) != 0)
        return false;
    for (size_t i = 4; i < 16; ++i)   // disk numbers, item counts, directory size and place
        if (end[i] != 0)
            return false;
    const size_t comment = end[20] | (end[21] << 8);
    return comment > 0 || !more;
}

} // namespace

void installer_reset()
{
    g_installer = InstallerState{};
    ZipArchive::last_result = ZR_OK;
}

int ShowMessage(const std::wstring& text, const std::wstring& caption, unsigned flags)
{
    const bool question = (flags & 0xF) == INST_MB_YESNO;
    int answer = question ? INST_IDYES : INST_IDOK;
    bool asked_on_terminal = false;
    if (question && g_installer.scripted) {
        if (g_installer.answers.empty()) {
            ++g_installer.unanswered;
        } else {
            answer = g_installer.answers.front();
            g_installer.answers.pop_front();
        }
    } else if (question && platform::input_is_terminal()) {
        answer = ask_terminal(text, caption);
        asked_on_terminal = true;
    }
    if (!asked_on_terminal)
        std::fprintf(stderr, "[%s] %s%s\n", platform::to_utf8(platform::terminal_text(caption)).c_str(),
                     platform::to_utf8(platform::terminal_text(text)).c_str(),
                     !question ? "" : answer == INST_IDYES ? " -> Yes" : " -> No");
    g_installer.shown.push_back({text, caption, flags, answer});
    return answer;
}

void ShowLaunchMessage() { ShowMessage(L"LaunchInterface.", L"Quelo PP Installer"); }

// Segments end at spaces outside double quotes; a segment's enclosing quotes
// are dropped, and a segment without them is taken whole.
std::vector<std::wstring> SplitCommandLine(const std::wstring& command_line)
{
    const std::wstring text = command_line + L" ";
    std::vector<std::wstring> tokens;
    auto take = [&](size_t from, size_t to) {
        std::wstring seg = text.substr(from, to - from);
        if (!seg.empty() && seg.front() == L'"')
            seg.erase(0, 1);
        if (!seg.empty() && seg.back() == L'"')
            seg.pop_back();
        tokens.push_back(seg);
    };
    size_t s = 0;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'"') {
            quoted = !quoted;
        } else if (text[i] == L' ' && !quoted) {
            if (i > s)
                take(s, i);
            s = i + 1;
        }
    }
    // An unclosed quote runs to the end of the line.
    if (quoted && s < command_line.size())
        take(s, command_line.size());
    return tokens;
}

bool ReadRegistryString(const std::wstring& root, const std::wstring& sub_key, const std::wstring& value_name,
                        std::wstring& value)
{
    const std::wstring key = root + L"\\" + sub_key;
    if (!platform::registry_create_key(key))
        return false;
    uint32_t type = 0;
    std::wstring data;
    if (!platform::registry_query_value(key, value_name, type, data))
        return false;
    if (type != platform::REG_SZ && type != platform::REG_EXPAND_SZ)
        return false;
    // The text ends at its first NUL; an empty text is no value.
    if (const size_t nul = data.find(L'\0'); nul != std::wstring::npos)
        data.resize(nul);
    if (data.empty())
        return false;
    value = data;
    return true;
}

// Whether an item's name, as the archive stores it, is absolute: a leading
// separator, a drive letter or a UNC prefix. The zip layer would shorten it to a
// name under the shared folder; the installer refuses it instead, since the
// package asked for a place of its own choosing.
namespace {
bool absolute_name(const std::wstring& stored)
{
    return (!stored.empty() && is_sep(stored[0])) || (stored.size() >= 2 && stored[1] == L':');
}
} // namespace

bool InstallPostFiles(const std::wstring& package_path, const std::wstring& version_name)
{
    g_installer.whole = false;
    const auto unable = [] {
        ShowMessage(L"Unable to get Shared Mastercam path. Post not installed.", INSTALLER_CAPTION);
        return false;
    };
    // The package first: a missing or damaged one is named as such, whatever
    // the registry holds.
    ZipHandle* zip = ZipArchive::Open(package_path);
    if (!zip && empty_zip(package_path)) {
        ShowMessage(L"No files in Zip. Post not installed.", INSTALLER_CAPTION);
        return false;
    }
    if (!zip) {
        ShowMessage(L"The package " + package_path + L" " + package_problem(package_path) +
                        L". Post not installed.",
                    INSTALLER_CAPTION);
        return false;
    }
    ZipItem count;
    ZipArchive::last_result = ZipArchive::GetItem(zip->archive, -1, count);
    if (ZipArchive::last_result != ZR_OK) {
        ZipArchive::Close(zip);
        ShowMessage(L"The package " + package_path + L" is a damaged zip archive: its list of files cannot be read (zip "
                        L"error " + hex(ZipArchive::last_result) + L"). Post not installed.",
                    INSTALLER_CAPTION);
        return false;
    }
    std::wstring shared;
    if (!ReadRegistryString(L"HKEY_CURRENT_USER", INSTALLER_REGISTRY_ROOT + version_name, L"SharedDir", shared)) {
        platform::debug_output(platform::registry_error() + L"\n");
        ZipArchive::Close(zip);
        return unable();
    }
    if (!is_sep(shared.back()))
        shared += platform::path_sep;

    int seen = 0;
    int installed = 0;
    int failed = 0;
    bool asked = false;
    bool overwrite = false;
    std::wstring failures;
    for (int32_t i = 0; i < count.index; ++i) {
        ZipItem item;
        ZipArchive::last_result = ZipArchive::GetItem(zip->archive, i, item);
        // An item that cannot be read is not installed, and not passed over in silence.
        if (ZipArchive::last_result != ZR_OK) {
            ++seen;
            ++failed;
            failures += L"\nitem " + std::to_wstring(i + 1) + L" of the archive (damaged: its " +
                        (ZipArchive::last_result == ZR_EXTRA ? L"extra field" : L"header") + L" cannot be read)";
            continue;
        }
        // Folders, and files without an extension, are not installed.
        if (item.name.find(L'.') == std::wstring::npos)
            continue;
        ++seen;
        if (absolute_name(item.stored_name)) {
            ++failed;
            failures += L"\n" + item.stored_name + L" (refused: an absolute name, not a place in the shared folder)";
            continue;
        }
        // A link planted inside the shared folder would carry the file (and
        // the folders made for it) elsewhere: such an item is not installed.
        std::wstring link;
        const platform::LinkInTheWay in_the_way = platform::link_in_the_way(shared, native(item.name), link);
        if (in_the_way != platform::LinkInTheWay::none) {
            ++failed;
            failures += L"\n" + item.name +
                        (in_the_way == platform::LinkInTheWay::folder
                             ? L" (refused: the folder " + link + L" is a link)"
                             : L" (refused: a link to outside the shared folder stands at its name)");
            continue;
        }
        const std::wstring target = shared + native(item.name);
        if (platform::file_exists(target) || platform::folder_exists(target)) {
            if (!asked) {
                asked = true;
                overwrite = ShowMessage(L"Overwrite existing files?", INSTALLER_CAPTION,
                                        INST_MB_YESNO | INST_MB_SYSTEMMODAL | INST_MB_TOPMOST) == INST_IDYES;
            }
            if (!overwrite)
                continue;
        }
        ZipArchive::last_result = ZipArchive::ExtractItem(zip->archive, i, target);
        if (ZipArchive::last_result == ZR_OK) {
            ++installed;
        } else {
            ++failed;
            failures += L"\n" + item.name + L" (" +
                        (ZipArchive::last_cause.empty() ? L"zip error " + hex(ZipArchive::last_result)
                                                        : ZipArchive::last_cause) +
                        L")";
        }
    }
    ZipArchive::Close(zip);

    if (!failures.empty())
        ShowMessage(L"Files not installed:" + failures, INSTALLER_CAPTION);
    if (seen == 0)
        ShowMessage(L"No files in Zip. Post not installed.", INSTALLER_CAPTION);
    else if (installed == 0)
        ShowMessage(L"No files installed.", INSTALLER_CAPTION);
    // Files kept at the user's No are the user's choice, not a failure.
    g_installer.whole = seen > 0 && failed == 0;
    g_installer.failed_files = failed;
    return installed > 0;
}

bool InstallPostPackage(const std::wstring& package_path)
{
    const std::wstring lower = ascii_lower(package_path);
    const size_t sep = lower.find_last_of(L"\\/");
    const size_t dot = lower.find_last_of(L'.');
    // Not a package: no box, as the Windows program shows none; but the run
    // did not install it, and the user reads why on stderr.
    if (sep == std::wstring::npos || dot == std::wstring::npos ||
        lower.find(L"quelopstzip", dot) == std::wstring::npos) {
        ++g_installer.incomplete;
        platform::debug_output(platform::line_excerpt(package_path, false) +
                               L": not a post package (its extension does not hold \"quelopstzip\"); ignored\n");
        return false;
    }
    for (const auto& [key, version] : PackageVersionTable) {
        if (lower.find(ascii_lower(key)) == std::wstring::npos)
            continue;
        // The archive by its own name: file names differ by case here.
        if (InstallPostFiles(package_path, version)) {
            if (g_installer.whole)
                ShowMessage(version + L" post installed.", INSTALLER_CAPTION);
            else
                ShowMessage(version + L" post partly installed: " + std::to_wstring(g_installer.failed_files) +
                                (g_installer.failed_files == 1 ? L" file" : L" files") + L" not installed.",
                            INSTALLER_CAPTION);
        }
        if (!g_installer.whole)
            ++g_installer.incomplete;
        return true;
    }
    ++g_installer.incomplete;
    ShowMessage(L"Unrecognized Masteram version. Post not installed.", INSTALLER_CAPTION);
    return false;
}

int InstallerMain(const std::wstring& command_line)
{
    platform::debug_output(command_line + L"\n");
    const std::vector<std::wstring> packages = SplitCommandLine(command_line);
    if (packages.empty())
        ShowLaunchMessage();
    for (const std::wstring& p : packages)
        InstallPostPackage(p);
    return g_installer.incomplete == 0 ? 0 : 1;
}
