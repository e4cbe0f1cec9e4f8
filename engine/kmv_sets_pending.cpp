// kmv_sets_pending.cpp - stand-ins for the setup table's services until
// kmv_sets.cpp lands (which then removes this file).
//
// post_init_setup accepts every setup and derives nothing, log_setup writes
// nothing, test_limits writes one line.
#include "engine/kmv_sets.h"

#include "engine/kmv_log.h"

int post_init_setup(int /*index*/)
{
    return 0;
}

void log_setup(int /*index*/)
{
}

void test_limits(int index)
{
    log_write("kmv_sets", "test_limits", format_wstring(L"test_limits(%d): limit sweep not built yet", index));
}
