// kmv_run_paths.cpp - whether the files of a post run stand apart, and whether
// the names of a command line can make a run at all.
#include "engine/kmv_run_paths.h"

#include "engine/kmv_conv.h"
#include "engine/kmv_log.h"
#include "host/host.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstdint>
#include <cwctype>

namespace {

// "the NC file and the post are one file: PATH", or with both names when they
// differ (a link, a hard link, another spelling of the name).
std::wstring one_file(const RunFile& written, const RunFile& other)
{
    // A tool solid that was never written counts all the same: why, said.
    const std::wstring why = written.role == L"the tool solid" || other.role == L"the tool solid"
                                 ? L" (every toolN.stl beside the post is held for the tool solids, since the tool "
                                   L"numbers come from the conversion)"
                                 : L"";
    if (written.path == other.path)
        return format_wstring(L"%s and %s are one file: %s%s", written.role, other.role, written.path, why);
    return format_wstring(L"%s %s and %s %s are one file%s", written.role, written.path, other.role, other.path, why);
}

std::wstring folder_of(const std::wstring& path)
{
    std::wstring folder, name, ext;
    platform::split_path(path, folder, name, ext);
    return folder;
}

// "does not exist", or "is no folder" when a file stands at the name.
std::wstring no_folder(std::wstring folder)
{
    while (folder.size() > 1 && (folder.back() == L'/' || folder.back() == L'\\'))
        folder.pop_back();
    return platform::path_absent(folder) ? L"does not exist" : L"is no folder";
}

} // namespace

std::wstring run_files_clash(const std::vector<RunFile>& read, const std::vector<RunFile>& written)
{
    for (size_t w = 0; w < written.size(); ++w) {
        const RunFile& out = written[w];
        if (out.path.empty())
            continue;
        for (const RunFile& in : read) {
            if (in.path.empty() || in.role == out.role)
                continue;
            // A device or a pipe is written as it stands; nothing stored is lost.
            if (!platform::path_absent(in.path) && !platform::file_exists(in.path) &&
                !platform::folder_exists(in.path))
                continue;
            if (platform::same_file(out.path, in.path))
                return one_file(out, in);
        }
        // Names of one role are choices of the run (KMV_OUT.NCI in the work
        // folder or beside the NCI file): it writes one of them.
        for (size_t e = 0; e < w; ++e)
            if (written[e].role != out.role && !written[e].path.empty() && platform::same_file(out.path, written[e].path))
                return one_file(out, written[e]);
    }
    return {};
}

std::vector<RunFile> post_command_files(const std::wstring& command)
{
    std::vector<RunFile> files;
    std::vector<std::wstring> words;
    if (command.empty() || !host::post_command_words(command, words))
        return files;
    // A program that cannot be started reads nothing; named by its path it is
    // still no name to write over.
    std::wstring why;
    const std::wstring program = platform::find_program(words[0], why);
    if (!program.empty())
        files.push_back({L"the post program", program});
    else if (words[0].find(L'/') != std::wstring::npos)
        files.push_back({L"the post program", words[0]});
    for (size_t i = 1; i < words.size(); ++i)
        if (!platform::path_absent(words[i]))
            files.push_back({L"a file named in the post command", words[i]});
    return files;
}

std::vector<RunFile> post_exe_files(const std::wstring& post_path, const std::vector<std::wstring>& words)
{
    std::vector<RunFile> files;
    if (words.empty() || words[0].empty())
        return files;
    // Missing, it is still no name the run may write over: the next run starts it.
    std::wstring folder, name, ext;
    split_file_name(post_path, folder, name, ext);
    files.push_back({L"the POSTEXE program", folder + words[0] + L".exe"});
    for (size_t i = 1; i < words.size(); ++i)
        if (!words[i].empty() && !platform::path_absent(words[i]))
            files.push_back({L"a file named in POSTEXE", words[i]});
    return files;
}

std::vector<RunFile> solid_files(const std::wstring& post_path, bool tools, bool chuck)
{
    std::vector<RunFile> files;
    std::wstring folder, name, ext;
    split_file_name(post_path, folder, name, ext);
    if (chuck)
        files.push_back({L"the chuck solid", folder + L"chuck.stl"});
    if (!tools)
        return files;
    // A name the tool solids are written under: "tool%d.stl".
    auto solid_name = [](const std::wstring& entry) {
        if (entry.size() < 9 || entry.compare(0, 4, L"tool") != 0 || entry.compare(entry.size() - 4, 4, L".stl") != 0)
            return false;
        const std::wstring number = entry.substr(4, entry.size() - 8);
        const size_t digits = number[0] == L'-' ? 1 : 0;
        if (digits >= number.size() || number.size() - digits > 10)
            return false;
        for (size_t i = digits; i < number.size(); ++i)
            if (!std::iswdigit(number[i]))
                return false;
        const long long n = std::stoll(number);
        return n >= INT32_MIN && n <= INT32_MAX && std::to_wstring(n) == number;
    };
    std::vector<std::wstring> entries = platform::list_folder(folder.empty() ? std::wstring(L".") : folder);
    std::sort(entries.begin(), entries.end());
    for (const std::wstring& entry : entries)
        if (solid_name(entry))
            files.push_back({L"the tool solid", folder + entry});
    return files;
}

std::wstring folder_in_the_way(const RunFile& written)
{
    if (!written.path.empty() && platform::folder_exists(written.path))
        return format_wstring(L"%s %s is a folder", written.role, written.path);
    return {};
}

std::wstring command_files_problem(const std::wstring& post, const std::wstring& nc, const std::wstring& work)
{
    if (platform::path_absent(post))
        return format_wstring(L"the post %s does not exist: nothing can be posted without it", post);
    if (!platform::readable_file(post))
        return format_wstring(L"the post %s cannot be read: %s", post, platform::error_text());
    const std::wstring nc_folder = folder_of(nc);
    if (!nc_folder.empty() && !platform::folder_exists(nc_folder))
        return format_wstring(L"the folder of the NC file %s %s: %s", nc, no_folder(nc_folder), nc_folder);
    if (!work.empty() && !platform::folder_exists(work))
        return format_wstring(L"the work folder %s %s", work, no_folder(work));
    return {};
}
