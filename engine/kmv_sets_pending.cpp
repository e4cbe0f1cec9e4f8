// kmv_sets_pending.cpp - stand-ins for the setup table's services until
// kmv_sets.cpp lands (which then removes this file).
//
// post_init_setup accepts every setup and derives nothing, log_setup writes
// nothing.
#include "engine/kmv_sets.h"

int post_init_setup(int /*index*/)
{
    return 0;
}

void log_setup(int /*index*/)
{
}
