// command_support.h - running the kmv command in tests, and the files it reads and writes.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// Runs a shell command with the environment's TMPDIR set; its output and exit
// code. Its stderr goes with the output, or to the file `errors` when given.
inline int run_command(const std::string& cmd, const std::filesystem::path& tmp, std::string& output,
                       const std::filesystem::path& errors = {})
{
    // No terminal: the command must never ask.
    const std::string err = errors.empty() ? std::string("2>&1") : "2>'" + errors.string() + "'";
    const std::string full = "TMPDIR='" + tmp.string() + "' " + cmd + " < /dev/null " + err;
    std::FILE* p = ::popen(full.c_str(), "r");
    if (!p)
        return -1;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        output.append(buf, n);
    int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A whole file as bytes (empty when it cannot be read).
inline std::string slurp(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream bytes;
    if (in)
        bytes << in.rdbuf();
    return bytes.str();
}

// Writes `text` as the whole file.
inline void spit(const std::filesystem::path& p, const std::string& text)
{
    std::ofstream(p, std::ios::binary) << text;
}

// What a command gave, its stdout and stderr apart.
struct CommandOutcome {
    int status = -1;
    std::string out;   // stdout
    std::string err;   // stderr
};

// Runs `cmd` as run_command does, stderr kept apart in `dir`/stderr.txt.
inline CommandOutcome run_apart(const std::string& cmd, const std::filesystem::path& dir)
{
    const std::filesystem::path err = dir / "stderr.txt";
    CommandOutcome o;
    o.status = run_command(cmd, dir, o.out, err);
    o.err = slurp(err);
    return o;
}
