// ConvertKmvNciParameters.cpp - stand-in for the NCI-parameter conversion until it
// is built: the command says so and returns.
#include "dialogs/ConvertKmvNciParameters/ConvertKmvNciParameters.h"

#include "host/host.h"
#include "ui/ui.h"

void run_convert_nci_parameters()
{
    // The loop ends at WM_KMV_END: one the progress window left behind must not
    // end it at once.
    ui::remove_messages(ui::WM_KMV_END);
    host::current().note("ConvertKmvNciParameters", L"");
    host::current().message_box(L"The NCI parameter conversion is not built yet.", L"KMV for Mastercam",
                                host::MB_OK);
}
