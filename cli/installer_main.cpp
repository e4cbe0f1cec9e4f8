// installer_main.cpp - the POSIX entry of Quelo_PP_Installer.
//
// Windows hands the installer one command line of quoted package paths, full
// paths as the shell gives them. Here the arguments become that line again:
// each made absolute against the current folder and put in double quotes.
#include "installer/installer.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void usage(std::FILE* out)
{
    std::fprintf(out,
                 "usage: Quelo_PP_Installer PACKAGE...   install post packages\n"
                 "       Quelo_PP_Installer --help        this text\n"
                 "\n"
                 "A package is a zip archive whose extension holds \"quelopstzip\" and whose name holds the host\n"
                 "version it is made for: v2017, v2018, v2019, vX8 or vX9 (\"mill_v2019.quelopstzip\"). Its files\n"
                 "are extracted into the shared folder of that version, the registry value SharedDir under\n"
                 "HKEY_CURRENT_USER\\SOFTWARE\\CNC Software, Inc.\\<version name> (\"Mastercam 2019\"). Files that\n"
                 "exist already are overwritten only when the user says so (asked once per package on a\n"
                 "terminal, else yes). Each package gets its own messages on stderr. Exit status: 0 every\n"
                 "package installed whole; 1 a package installed in part (\"partly installed\") or not at all.\n");
}

} // namespace

int main(int argc, char** argv)
{
    // The Windows program shows a bare launch message here; a user on a
    // command line is told how to call it.
    if (argc < 2) {
        usage(stderr);
        return 0;
    }
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return 0;
        }
    std::wstring line;
    for (int i = 1; i < argc; ++i) {
        std::wstring arg = platform::from_utf8(argv[i]);
        if (!arg.empty() && arg[0] != L'/')
            arg = platform::current_folder() + platform::path_sep + arg;
        if (!line.empty())
            line += L' ';
        line += L'"' + arg + L'"';
    }
    return InstallerMain(line);
}
