// AggregateCheck.cpp - stand-in for the aggregate-head check until it is built:
// the command says so and returns.
#include "dialogs/AggregateCheck/AggregateCheck.h"

#include "host/host.h"
#include "ui/ui.h"

void run_aggregate_check()
{
    // The loop ends at WM_KMV_END: one the progress window left behind must not
    // end it at once.
    ui::remove_messages(ui::WM_KMV_END);
    host::current().note("AggregateCheckDialog", L"");
    host::current().message_box(L"The aggregate-head check is not built yet.", L"KMV for Mastercam", host::MB_OK);
}
