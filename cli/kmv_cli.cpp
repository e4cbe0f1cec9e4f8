// kmv_cli.cpp - the `kmv` command: plays the host for a post run.
#include "engine/kmv_main.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static void usage(std::FILE* out)
{
    std::fprintf(out,
                 "usage: kmv --help\n"
                 "       kmv version [N]   the host version the add-in accepts\n");
}

int main(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    if (std::strcmp(argv[1], "version") == 0) {
        int v = argc > 2 ? std::atoi(argv[2]) : 0;
        std::printf("%d\n", m_version(v));
        return 0;
    }
    usage(stderr);
    return 2;
}
