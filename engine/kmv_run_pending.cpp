// kmv_run_pending.cpp - stand-ins for the run's handlers that are not built yet
// (see kmv_run_pending.h). Each one refuses its work visibly: a message that
// names the record and the operation, a log line, and run_pending_refused, on
// which the run stops and reports a machine error, so nothing is posted.
#include "engine/kmv_run_pending.h"

#include "engine/kmv_log.h"
#include "engine/kmv_simul.h"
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

} // namespace

// --- simultaneous motion (declared in kmv_simul.h) ---
uint32_t opti_run_angle(std::vector<Move5x>&, int)
{
    refuse(L"Six-axis run (record 11)", nullptr, "opti_run_angle");
    return 0;
}
uint32_t run_6x_near_prev_all(std::vector<Move5x>&, int)
{
    refuse(L"Six-axis run (record 11)", nullptr, "run_6x_near_prev_all");
    return 0;
}
uint32_t run_6x_near_prev_1(std::vector<Move5x>&)
{
    refuse(L"Six-axis run (record 11)", nullptr, "run_6x_near_prev_1");
    return 0;
}
uint32_t run_6x_near_prev_try(std::vector<Move5x>&)
{
    refuse(L"Six-axis run (record 11)", nullptr, "run_6x_near_prev_try");
    return 0;
}
uint32_t run_6x_axissubst(std::vector<Move5x>&, int)
{
    refuse(L"Six-axis run (record 11)", nullptr, "run_6x_axissubst");
    return 0;
}
int write_run(NciOut&, int, NciBlock& b, int, int, const std::vector<int>&, std::vector<std::vector<Move5x>>&,
              const std::vector<double>&)
{
    refuse(L"Simultaneous run over several third-axis positions (record 11)", &b, "write_run");
    return 0;
}
