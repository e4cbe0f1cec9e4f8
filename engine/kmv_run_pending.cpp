// kmv_run_pending.cpp - stand-ins for the run's handlers that are not built yet
// (see kmv_run_pending.h). Each one refuses its work visibly: a message that
// names the record and the operation, a log line, and run_pending_refused, on
// which the run stops and reports a machine error, so nothing is posted.
#include "engine/kmv_run_pending.h"

#include "engine/kmv_log.h"
#include "host/host.h"

bool run_pending_refused = false;
int run_operation_id = 0;

namespace {
// One message per run: the run stops at the first refusal.
void refuse(const std::wstring& record, const NciBlock* block, const char* handler)
{
    if (run_pending_refused)
        return;
    run_pending_refused = true;
    const std::wstring text = format_wstring(
        L"%s of operation %d needs %s, which this version of KMV cannot do yet.\nThe NCI file was not converted.",
        record, block ? block->op_id : run_operation_id, std::wstring(handler, handler + std::char_traits<char>::length(handler)));
    log_write("kmv_run", handler, text);
    host::current().message_box(text, L"KMV for Mastercam", host::MB_OK | host::MB_ICONERROR);
}

const wchar_t* const DRILL_81 = L"Drill cycle (record 81)";
const wchar_t* const DRILL_100 = L"Drill cycle (record 100)";
} // namespace

void read_drill_head(std::vector<unsigned char>&, int)
{
    refuse(L"Drill head", nullptr, "read_drill_head");
}
void collect_drill_head(NciOut&, NciBlock& b, const std::wstring&, int code, std::vector<unsigned char>&, int&)
{
    refuse(code == 81 ? DRILL_81 : DRILL_100, &b, "collect_drill_head");
}
void output_drill_head(NciOut&, NciBlock& b, std::vector<unsigned char>&, int&)
{
    refuse(L"Drill head", &b, "output_drill_head");
}

uint32_t simultan(NciOut&, int, NciBlock& b, std::vector<Move5x>&, int, int)
{
    refuse(L"Simultaneous move (record 11)", &b, "simultan");
    return 0;
}

int third_axis(NciBlock& b, Vec3, AxisAngles&, uint32_t, uint32_t&, Vec3)
{
    refuse(L"Tool change", &b, "third_axis");
    return 0;
}
uint32_t third_as_setup(NciBlock& b, Vec3, AxisAngles&, uint32_t&)
{
    refuse(L"Tool change", &b, "third_as_setup");
    return 0;
}
