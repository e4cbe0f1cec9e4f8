// ConvertKmvNciParameters.cpp - stand-in for the NCI-parameter conversion until it
// is built: the command says so and returns.
#include "dialogs/ConvertKmvNciParameters/ConvertKmvNciParameters.h"

#include "host/host.h"

void run_convert_nci_parameters()
{
    host::current().note("ConvertKmvNciParameters", L"");
    host::current().message_box(L"The NCI parameter conversion is not built yet.", L"KMV for Mastercam",
                                host::MB_OK);
}
