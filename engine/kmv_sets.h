// kmv_sets.h - the setup table: defaults of a setup before the SETUP section
// fills it.
#pragma once

// Gives setups[index] its defaults: unit weights, identity plane, holder and tool
// matrices, base frame X (1, 0, 0) and tool (0, 0, 1), drill rapid feed -1 with
// its cycle range -1..9999; every other field 0 or empty, the base matrix
// included. An index outside the table changes nothing.
void init_setup(int index);
