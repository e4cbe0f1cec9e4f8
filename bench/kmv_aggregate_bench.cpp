// kmv_aggregate_bench - time of the aggregate-head check against the number of
// operations it lists.
//
// A host with N operations, each with a tool change, an aggregate head and one
// cut, is built in memory; one iteration opens the check as the tool command
// does (the tree of every operation, the first cut drawn) and cancels it. The
// time per operation (time_per_op, seconds) stays about flat when the check grows
// linearly; Google Benchmark's own complexity fit reports the order.
#include "dialogs/AggregateCheck/AggregateCheck.h"
#include "engine/kmv_main.h"
#include "host/host.h"
#include "platform/platform.h"
#include "ui/ui.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

host::DefaultHost make_host(int n)
{
    host::DefaultHost h;
    host::Plane top;
    top.id = 1;
    top.name = L"Top";
    top.matrix = {{host::P3D(1, 0, 0), host::P3D(0, 1, 0), host::P3D(0, 0, 1)}};
    top.view_no = 1;
    h.planes = {top};
    h.operations.reserve(n);
    h.nci.reserve(3 * static_cast<size_t>(n));
    for (int id = 1; id <= n; ++id) {
        host::Operation op;
        op.id = id;
        op.toolpath_type = 1;
        op.tool_plane_id = op.construction_plane_id = 1;
        h.operations.push_back(op);
        host::NciRecord r;
        r.operation_id = id;
        r.code = 1001;
        r.point[0] = 10;
        h.nci.push_back(r);
        r.code = 1028;
        r.first_int = 1;
        h.nci.push_back(r);
        r.code = 1013;
        r.first_int = 0;
        h.nci.push_back(r);
    }
    return h;
}

void BM_AggregateCheckOpen(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    // The check logs a line per operation: into a folder of its own.
    const std::filesystem::path work = std::filesystem::temp_directory_path() / "kmv_aggregate_bench";
    std::filesystem::create_directories(work);
    host::DefaultHost h = make_host(n);
    h.set(L"apps_folder", work.wstring());
    host::install(&h);
    for (auto _ : state) {
        ui::Script script;
        script.then(ui::click(ui::IDCANCEL));
        ui::UserScope scope(&script);
        m_main_aggregate_check();
    }
    host::install(nullptr);
    state.SetComplexityN(n);
    state.counters["time_per_op"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    std::filesystem::remove_all(work);
}

} // namespace

BENCHMARK(BM_AggregateCheckOpen)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Arg(80000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

BENCHMARK_MAIN();
