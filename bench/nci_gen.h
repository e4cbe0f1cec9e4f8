// nci_gen.h - a generator of large NCI files for the benchmarks.
//
// The file holds operations of `per_op` motion records each, alternating a 3-axis
// operation on the top plane and a 3+2 operation on a plane tilted 30 degrees
// about X: a rapid to the start, then feed lines zigzagging over a pocket with an
// arc every tenth move, each operation with its header records and tool change.
// write_bench_5x_nci writes one five-axis operation of record-11 moves instead,
// write_bench_5x_runs_nci one of many short simultaneous runs between retracts.
#pragma once

#include <cmath>
#include <cstdio>

// Writes `moves` motion records; returns the number of records written.
inline long write_bench_nci(std::FILE* f, long moves, int per_op)
{
    long records = 0;
    auto rec = [&](int code, const char* data) {
        std::fprintf(f, "%d\n%s\n", code, data);
        ++records;
    };
    rec(1050, "21 0 2024 1 2 3 4 5 bench.nci");
    const double pi = 3.14159265358979323846;
    const double c = std::cos(30 * pi / 180), s = std::sin(30 * pi / 180);
    char line[256];
    long written = 0;
    for (int op = 1; written < moves; ++op) {
        const bool tilted = op % 2 == 0;
        rec(1011, "0 0 0 0 0 0 0 0 0 0");
        rec(1012, "0 0 0 0 0 0 0 0 0 0");
        rec(1013, tilted ? "0 10 0 0 9 0 0 0 2 TILTED" : "0 10 0 0 9 0 0 0 1 TOP");
        if (tilted)
            std::snprintf(line, sizeof line, "1 0 0 0 %.9g %.9g 0 %.9g %.9g", c, s, -s, c);
        else
            std::snprintf(line, sizeof line, "1 0 0 0 1 0 0 0 1");
        rec(1014, line);
        std::snprintf(line, sizeof line, "%d 1 3 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0", op);
        rec(1016, line);
        rec(1017, "1 0 0 0 1 0 0 0 1");
        rec(1001, "5 5 5 5 0 0 0 0 0 0 0 0 50 0 0 0 0 0");
        rec(0, "0 0 0 50 -2 0");
        ++written;
        double x = 0, y = 0;
        for (int k = 1; k < per_op && written < moves; ++k, ++written) {
            if (k % 10 == 0) {   // a half circle to the next row
                std::snprintf(line, sizeof line, "0 0 %.4f %.4f %.4f %.4f -1.5 800 0 0", x, y + 5, x, y + 2.5);
                rec(k % 20 == 0 ? 2 : 3, line);
                y += 5;
            } else {
                x = (k % 20 < 10) ? x + 7.3125 : x - 7.3125;
                std::snprintf(line, sizeof line, "0 %.4f %.4f -1.5 800 0", x, y);
                rec(1, line);
            }
        }
        std::snprintf(line, sizeof line, "1 0 %d", op);
        rec(999, line);
    }
    rec(1003, "0 0");
    return records;
}

// The header records of a five-axis operation on the top plane, record 1050
// (`version`, naming the file) first.
template <class Rec>
void write_bench_5x_header(Rec& rec, const char* version)
{
    rec(1050, version);
    rec(1011, "0 0 0 0 0 0 0 0 0 0");
    rec(1012, "0 0 0 0 0 0 0 0 0 0");
    rec(1013, "0 10 0 0 9 0 0 0 1 TOP");
    rec(1014, "1 0 0 0 1 0 0 0 1");
    rec(1016, "1 1 3 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0");
    rec(1017, "1 0 0 0 1 0 0 0 1");
    rec(1001, "5 5 5 5 0 0 0 0 0 0 0 0 50 0 0 0 0 0");
}

// One five-axis operation of `moves` record-11 moves in the long form (NCI
// version 21): a rapid to the start, then the tool tip spiralling over a dome
// with the tool leaning up to 50 degrees and circling the vertical as it goes.
// Returns the number of records written.
inline long write_bench_5x_nci(std::FILE* f, long moves)
{
    long records = 0;
    auto rec = [&](int code, const char* data) {
        std::fprintf(f, "%d\n%s\n", code, data);
        ++records;
    };
    write_bench_5x_header(rec, "21 0 2024 1 2 3 4 5 bench5x.nci");
    const double pi = 3.14159265358979323846;
    char line[320];
    for (long k = 0; k < moves; ++k) {
        const double a = k * 0.01;                  // about 0.57 degrees of azimuth per move
        const double tilt = (10 + 40 * (0.5 + 0.5 * std::sin(k * 0.0007))) * pi / 180;
        const double r = 10 + 40 * static_cast<double>(k) / static_cast<double>(moves);
        const double x = r * std::cos(a), y = r * std::sin(a), z = 20 - 0.004 * r * r;
        const double i = std::sin(tilt) * std::cos(a), j = std::sin(tilt) * std::sin(a), kk = std::cos(tilt);
        std::snprintf(line, sizeof line, "%.4f %.4f %.4f %.4f %.4f %.4f %g 00 0 %.7f %.7f %.7f 0 0 0", x, y, z,
                      x + 10 * i, y + 10 * j, z + 10 * kk, k == 0 ? -2.0 : 1200.0, i, j, kk);
        rec(11, line);
    }
    rec(999, "1 0 1");
    rec(1003, "0 0");
    return records;
}

// One five-axis operation of `moves` record-11 moves in the long form, in runs of
// `per_run` moves: each run a rapid approach (position 40), feed moves over a
// strip of the dome with the tool leaning 10 to 40 degrees as it turns about
// the vertical, and a rapid retract (position 50), so that every run is its own
// simultaneous batch. Returns the number of records written.
inline long write_bench_5x_runs_nci(std::FILE* f, long moves, int per_run)
{
    long records = 0;
    auto rec = [&](int code, const char* data) {
        std::fprintf(f, "%d\n%s\n", code, data);
        ++records;
    };
    write_bench_5x_header(rec, "21 0 2024 1 2 3 4 5 bench5xruns.nci");
    const double pi = 3.14159265358979323846;
    char line[320];
    for (long k = 0; k < moves; ++k) {
        const long run = k / per_run, in_run = k % per_run;
        const bool approach = in_run == 0, retract = in_run == per_run - 1 || k == moves - 1;
        const double a = run * 0.37 + in_run * 0.02;
        const double tilt = (10 + 30 * (0.5 + 0.5 * std::sin(run * 0.11 + in_run * 0.05))) * pi / 180;
        const double r = 10 + 40 * static_cast<double>(in_run) / per_run;
        const double lift = approach || retract ? 30 : 0;
        const double x = r * std::cos(a), y = r * std::sin(a), z = 20 - 0.004 * r * r + lift;
        const double i = std::sin(tilt) * std::cos(a), j = std::sin(tilt) * std::sin(a), kk = std::cos(tilt);
        std::snprintf(line, sizeof line, "%.4f %.4f %.4f %.4f %.4f %.4f %g %d 0 %.7f %.7f %.7f 0 0 0", x, y, z,
                      x + 10 * i, y + 10 * j, z + 10 * kk, approach || retract ? -2.0 : 1200.0,
                      approach ? 40 : retract ? 50 : 0, i, j, kk);
        rec(11, line);
    }
    rec(999, "1 0 1");
    rec(1003, "0 0");
    return records;
}
