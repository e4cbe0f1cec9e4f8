// installer_main.cpp - the POSIX entry of Quelo_PP_Installer.
//
// Windows hands the installer one command line of quoted package paths, full
// paths as the shell gives them. Here the arguments become that line again:
// each made absolute against the current folder and put in double quotes.
#include "installer/installer.h"
#include "platform/platform.h"

#include <string>

int main(int argc, char** argv)
{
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
