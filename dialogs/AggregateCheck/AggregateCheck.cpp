// AggregateCheck.cpp - stand-in for the aggregate-head check until it is built:
// the command says so and returns.
#include "dialogs/AggregateCheck/AggregateCheck.h"

#include "host/host.h"

void run_aggregate_check()
{
    host::current().note("AggregateCheckDialog", L"");
    host::current().message_box(L"The aggregate-head check is not built yet.", L"KMV for Mastercam", host::MB_OK);
}
