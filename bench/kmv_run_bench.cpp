// kmv_run_bench - throughput and peak memory of the conversion beside a plain
// read-parse-format-write pass over the same file.
//
// One NCI file of KMV_BENCH_MOVES motion records (default one million; 3-axis and
// 3+2 operations of 5000 moves) is generated in the temporary folder (converted
// on a B/C table-table and on the example's machine), a second one
// of the same moves in a single operation, and a third one of KMV_BENCH_5X_MOVES
// record-11 moves (default one million) in a single five-axis operation, in one
// simultaneous run and in runs of 50 moves between retracts. Each benchmark
// processes a whole file per iteration and reports MB/s (bytes), records/s
// (items) and the peak heap it held (peak_heap_MB, measured by counting the live
// bytes of every allocation of this process); the one-operation conversions also
// report that peak per record of the operation, and every conversion its
// speed as a share of the plain pass over the same file (of_plain_speed, from
// the fastest iteration of each).
#include "nci_gen.h"

#include "../tests/machine_support.h"

#include "engine/kmv_nci.h"
#include "engine/kmv_prm.h"
#include "engine/kmv_run.h"
#include "engine/kmv_scan.h"
#include "engine/kmv_state.h"
#include "platform/platform.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

// ---------------------------------------------------------------------------
// Live heap bytes: every allocation carries its size in front of it.
// ---------------------------------------------------------------------------
namespace {
std::atomic<long long> live_bytes{0};
std::atomic<long long> peak_bytes{0};
constexpr size_t HEADER = 16;

void* counted_alloc(size_t n)
{
    void* p = std::malloc(n + HEADER);
    if (!p)
        throw std::bad_alloc();
    *static_cast<size_t*>(p) = n;
    const long long now = live_bytes += static_cast<long long>(n);
    long long peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(p) + HEADER;
}

void counted_free(void* q)
{
    if (!q)
        return;
    void* p = static_cast<char*>(q) - HEADER;
    live_bytes -= static_cast<long long>(*static_cast<size_t*>(p));
    std::free(p);
}
} // namespace

void* operator new(size_t n) { return counted_alloc(n); }
void* operator new[](size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, size_t) noexcept { counted_free(p); }
void operator delete[](void* p, size_t) noexcept { counted_free(p); }

namespace {

struct BenchFile {
    std::string path;
    std::string out_path;
    long long bytes = 0;
    long records = 0;
    mutable double plain_seconds = 0;   // the plain pass's fastest iteration over the file
};

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

long moves_from(const char* variable)
{
    const char* env = std::getenv(variable);
    const long moves = env ? std::atol(env) : 1000000;
    return moves > 0 ? moves : 1000000;
}

enum class FileKind { Operations, OneOperation, FiveAxis, FiveAxisRuns };

BenchFile make_file(const char* name, FileKind kind)
{
    BenchFile b;
    const auto dir = std::filesystem::temp_directory_path() / "kmv_bench";
    std::filesystem::create_directories(dir);
    b.path = (dir / name).string();
    b.out_path = (dir / "KMV_OUT.NCI").string();
    std::FILE* out = std::fopen(b.path.c_str(), "wb");
    const bool five_axis = kind == FileKind::FiveAxis || kind == FileKind::FiveAxisRuns;
    const long moves = moves_from(five_axis ? "KMV_BENCH_5X_MOVES" : "KMV_BENCH_MOVES");
    if (kind == FileKind::FiveAxis)
        b.records = write_bench_5x_nci(out, moves);
    else if (kind == FileKind::FiveAxisRuns)
        b.records = write_bench_5x_runs_nci(out, moves, 50);
    else
        b.records = write_bench_nci(out, moves, kind == FileKind::OneOperation ? static_cast<int>(moves + 1) : 5000);
    std::fclose(out);
    b.bytes = static_cast<long long>(std::filesystem::file_size(b.path));
    platform::set_temp_folder(platform::from_utf8(dir.string()));
    return b;
}

const BenchFile& bench_file()
{
    static BenchFile f = make_file("bench.nci", FileKind::Operations);
    return f;
}

const BenchFile& bench_file_one_op()
{
    static BenchFile f = make_file("bench1op.nci", FileKind::OneOperation);
    return f;
}

const BenchFile& bench_file_5x()
{
    static BenchFile f = make_file("bench5x.nci", FileKind::FiveAxis);
    return f;
}

const BenchFile& bench_file_5x_runs()
{
    static BenchFile f = make_file("bench5xruns.nci", FileKind::FiveAxisRuns);
    return f;
}

void report(benchmark::State& state, const BenchFile& f, long long peak)
{
    state.SetBytesProcessed(state.iterations() * f.bytes);
    state.SetItemsProcessed(state.iterations() * f.records);
    state.counters["peak_heap_MB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
    state.counters["file_MB"] = static_cast<double>(f.bytes) / (1024.0 * 1024.0);
}

// Read every record, scan its numbers, format them again and write the record.
void plain_pass(benchmark::State& state, const BenchFile& f)
{
    long long peak = 0;
    double fastest = 0;
    for (auto _ : state) {
        peak_bytes = live_bytes.load();
        const long long base = live_bytes.load();
        const Clock::time_point start = Clock::now();
        std::FILE* in = std::fopen(f.path.c_str(), "rb");
        NciOut out;
        out.open(platform::from_utf8(f.out_path));
        PrmStream lines(in);
        std::wstring code, data;
        double v[32];
        while (lines.get_line(code) && lines.get_line(data)) {
            NciScan s(data);
            int n = 0;
            while (n < 32 && s.d(v[n]).ok())
                ++n;
            out.put_text_line(code);
            for (int k = 0; k < n; ++k) {
                if (k)
                    out.blank();
                out.put_g(v[k], 9);
            }
            out.line_end();
            out.end_record();
        }
        out.close();
        std::fclose(in);
        const double t = seconds_since(start);
        fastest = fastest == 0 ? t : std::min(fastest, t);
        peak = std::max(peak, peak_bytes.load() - base);
    }
    f.plain_seconds = fastest;
    report(state, f, peak);
}

// The machines the conversions run on: a B/C table-table (the 3+2 operations
// turn the tables), or the example's A/C table-table read from table_table.kmv
// beside its post, as kmv post finds it. The number of setups.
int bc_machine()
{
    reset_engine();
    set_prm_defaults();
    build(bc_table_table());
    g.round = 10000;
    g.ignore = 1;
    return 1;
}

int example_machine()
{
    reset_engine();
    uint32_t axes = 0, axis_flags = 0, output_flags = 0;
    int sets = 0;
    if (read_prm(platform::from_utf8(KMV_EXAMPLES "/table_table.kmv"), false, axes, sets, axis_flags, output_flags) != 1)
        return -1;
    return sets;
}

// The conversion of the same file on one of those machines.
long long convert(benchmark::State& state, const BenchFile& f, int (*machine)() = bc_machine)
{
    long long peak = 0;
    double fastest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const int sets = machine();
        if (sets < 0) {
            state.SkipWithError("the machine definition cannot be read");
            break;
        }
        state.ResumeTiming();
        peak_bytes = live_bytes.load();
        const long long base = live_bytes.load();
        const Clock::time_point start = Clock::now();
        std::FILE* in = std::fopen(f.path.c_str(), "rb");
        NciOut out;
        out.open(platform::from_utf8(f.out_path));
        int tool = 0, op = 0;
        int16_t type = 0, cycle = 0;
        const int result = run(out, in, platform::from_utf8(f.path), L"bench.pst", sets, 0, nullptr, tool, op, type,
                               cycle);
        out.close();
        std::fclose(in);
        const double t = seconds_since(start);
        fastest = fastest == 0 ? t : std::min(fastest, t);
        peak = std::max(peak, peak_bytes.load() - base);
        if (result != 0)
            state.SkipWithError("the conversion failed");
    }
    report(state, f, peak);
    if (f.plain_seconds > 0 && fastest > 0)
        state.counters["of_plain_speed"] = f.plain_seconds / fastest;
    return peak;
}

void BM_PlainPass(benchmark::State& state) { plain_pass(state, bench_file()); }
void BM_Convert(benchmark::State& state) { convert(state, bench_file()); }
void BM_ConvertExample(benchmark::State& state) { convert(state, bench_file(), example_machine); }
// Peak heap per record of a file that is one operation (all but its few header records).
void per_record(benchmark::State& state, const BenchFile& f, long long peak, long header_records)
{
    const long records = f.records - header_records;
    state.counters["heap_B_per_record"] =
        records > 0 ? static_cast<double>(peak) / static_cast<double>(records) : 0;
}
void BM_PlainPass1Op(benchmark::State& state) { plain_pass(state, bench_file_one_op()); }
void BM_Convert1Op(benchmark::State& state)
{
    const BenchFile& f = bench_file_one_op();
    per_record(state, f, convert(state, f), 10);
}
void BM_PlainPass5x(benchmark::State& state) { plain_pass(state, bench_file_5x()); }
void BM_Convert5x(benchmark::State& state)
{
    // Every record-11 move of the file belongs to the one simultaneous run.
    const BenchFile& f = bench_file_5x();
    per_record(state, f, convert(state, f), 10);
}
void BM_PlainPass5xRuns(benchmark::State& state) { plain_pass(state, bench_file_5x_runs()); }
void BM_Convert5xRuns(benchmark::State& state)
{
    const BenchFile& f = bench_file_5x_runs();
    per_record(state, f, convert(state, f), 10);
}

} // namespace

BENCHMARK(BM_PlainPass)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Convert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ConvertExample)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainPass1Op)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Convert1Op)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainPass5x)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Convert5x)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainPass5xRuns)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Convert5xRuns)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
