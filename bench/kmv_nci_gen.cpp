// kmv_nci_gen - writes a large NCI file:
//   kmv_nci_gen FILE [MOVES [PER_OPERATION]]   3-axis and 3+2 operations
//   kmv_nci_gen --5x FILE [MOVES]              one five-axis operation
//   kmv_nci_gen --5x-runs FILE [MOVES [PER_RUN]]   one five-axis operation of short runs
#include "nci_gen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    const bool five_axis = argc > 1 && std::strcmp(argv[1], "--5x") == 0;
    const bool five_axis_runs = argc > 1 && std::strcmp(argv[1], "--5x-runs") == 0;
    if (five_axis || five_axis_runs) {
        --argc;
        ++argv;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: kmv_nci_gen FILE [MOVES [PER_OPERATION]]\n       kmv_nci_gen --5x FILE [MOVES]\n"
                             "       kmv_nci_gen --5x-runs FILE [MOVES [PER_RUN]]\n");
        return 2;
    }
    const long moves = argc > 2 ? std::atol(argv[2]) : 1000000;
    const int per_op = argc > 3 && !five_axis ? std::atoi(argv[3]) : five_axis_runs ? 50 : 5000;
    std::FILE* f = moves > 0 && per_op > 1 ? std::fopen(argv[1], "wb") : nullptr;
    if (!f) {
        std::fprintf(stderr, "kmv_nci_gen: cannot write %s\n", argv[1]);
        return 1;
    }
    const long records = five_axis        ? write_bench_5x_nci(f, moves)
                         : five_axis_runs ? write_bench_5x_runs_nci(f, moves, per_op)
                                          : write_bench_nci(f, moves, per_op);
    if (std::fclose(f) != 0) {
        std::fprintf(stderr, "kmv_nci_gen: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%s: %ld records, %ld motion records\n", argv[1], records, moves);
    return 0;
}
