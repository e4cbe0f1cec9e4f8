// KmvMCEdit.cpp - right clicks on the misc-value editor's number boxes.
#include "dialogs/Cmisc2Dialog/KmvMCEdit.h"

#include "host/host.h"

void KmvMCInt::OnRButtonDown()
{
    if (!host::current().running_in_solidworks())
        Default();
}

void KmvMCReal::OnRButtonDown()
{
    if (!host::current().running_in_solidworks())
        ui::MCReal::OnRButtonDown();
}
