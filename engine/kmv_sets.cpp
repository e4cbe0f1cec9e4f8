// kmv_sets.cpp - the setup table.
//
// A SETUP line creates or restarts a setup with init_setup; the section's keyword
// lines then fill it. A restarted setup keeps nothing of its earlier lines.
#include "engine/kmv_sets.h"

#include "engine/kmv_matrix.h"
#include "engine/kmv_state.h"

void init_setup(int index)
{
    if (index < 0 || index >= MAX_SETUPS)
        return;
    SetupRecord& s = setups[index];
    s = SetupRecord{};
    // Only these differ from zero; post_init_setup builds the base matrix and
    // the singular bases from what the section gives.
    s.base_matrix = Mat3{};
    s.sing_base1 = Mat3{};
    s.sing_base2 = Mat3{};
    s.plane = identity_matrix;
    s.holder_matrix = identity_matrix;
    s.tool_matrix = identity_matrix;
    s.weight[0] = s.weight[1] = s.weight[2] = 1.0;
    s.base0 = {1, 0, 0};
    s.tool0 = {0, 0, 1};
    s.drillrapidfeed = -1.0;
    s.drillrapidfeed_low = -1;
    s.drillrapidfeed_high = 9999;
}
