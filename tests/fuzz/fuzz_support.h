// fuzz_support.h - what the libFuzzer targets share: a private work folder, a
// clean engine and host for every input, and the check that a run reported as
// successful wrote only finite numbers.
#pragma once

#include "engine/Messaging/Messaging.h"
#include "engine/kmv_log.h"
#include "engine/kmv_main.h"
#include "engine/kmv_prm.h"
#include "engine/kmv_state.h"
#include "host/host.h"
#include "platform/platform.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>

namespace fuzz {

// The folder of this fuzzing process (the log and every file of a run go there).
inline const std::filesystem::path& work_folder()
{
    static const std::filesystem::path folder = [] {
        const std::filesystem::path shm = "/dev/shm";
        const std::filesystem::path base = std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path();
        std::filesystem::path f = base / ("kmv_fuzz_" + std::to_string(::getpid()));
        std::filesystem::create_directories(f);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(work_folder(), ec);
        });
        return f;
    }();
    return folder;
}

inline std::wstring path(const std::string& name)
{
    return platform::from_utf8((work_folder() / name).string());
}

inline void write_file(const std::string& name, const uint8_t* data, size_t size)
{
    std::ofstream(work_folder() / name, std::ios::binary).write(reinterpret_cast<const char*>(data),
                                                                 static_cast<std::streamsize>(size));
}

inline std::string read_file(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One input's start: the engine as a freshly loaded module has it, a fresh
// scripted host (it answers every box and prompt with its default) and no log.
struct Session {
    host::ScriptedHost host;

    Session()
    {
        platform::set_temp_folder(platform::from_utf8(work_folder().string()));
        log_reset();
        host::install(&host);
        reset_engine();
        messaging_state_init();
        host.settings.apps_prefix = path("");
    }
    ~Session()
    {
        host::install(nullptr);
        if (!log_path().empty())
            platform::remove_file(log_path());
        log_reset();
    }
};

// The blank-separated tokens of a text.
inline std::set<std::string> tokens(const std::string& text)
{
    std::set<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ')
            ++i;
        const size_t start = i;
        while (i < text.size() && static_cast<unsigned char>(text[i]) > ' ')
            ++i;
        if (i > start)
            out.insert(text.substr(start, i - start));
    }
    return out;
}

// A run reported as successful wrote no nan or inf: every such token of the NC
// file must have come in with the input (a record copied as it stands).
inline void check_finite(const std::string& input)
{
    const RunRecord& r = last_run();
    if (r.failed)
        return;
    const std::string nc = read_file(platform::to_utf8(r.nc_path));
    const std::set<std::string> given = tokens(input);
    for (const std::string& t : tokens(nc)) {
        std::string low;
        for (char c : t)
            low += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        // printf and to_chars write a non-finite number as one of these
        const bool bad = low == "nan" || low == "-nan" || low == "+nan" || low == "inf" || low == "-inf" ||
                         low == "+inf" || low == "infinity" || low == "-infinity";
        if (bad && !given.count(t)) {
            std::fprintf(stderr, "a successful run wrote \"%s\" into %s\n", t.c_str(),
                         platform::to_utf8(r.nc_path).c_str());
            std::abort();
        }
    }
}

} // namespace fuzz
