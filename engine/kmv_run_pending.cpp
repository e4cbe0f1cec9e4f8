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
void run_like3axis(NciOut&, int, NciBlock& b, std::vector<Move5x>&, int, int)
{
    refuse(L"Simultaneous run at a fixed tool orientation (record 11)", &b, "run_like3axis");
}
void write_interpolated_moves(NciOut&, int, NciBlock& b, std::vector<Move5x>&, int)
{
    refuse(L"Simultaneous run on a straight surface (record 11)", &b, "write_interpolated_moves");
}
