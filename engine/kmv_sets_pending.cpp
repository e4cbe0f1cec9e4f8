// kmv_sets_pending.cpp - stand-ins for the setup table's services until
// kmv_sets.cpp lands (which then removes this file).
//
// init_setup gives the record's own defaults, post_init_setup accepts every setup
// and derives nothing, log_setup writes nothing.
#include "engine/kmv_sets.h"

#include "engine/kmv_state.h"

void init_setup(int index)
{
    if (index >= 0 && index < MAX_SETUPS)
        setups[index] = SetupRecord{};
}

int post_init_setup(int /*index*/)
{
    return 0;
}

void log_setup(int /*index*/)
{
}
