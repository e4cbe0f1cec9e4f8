// kmv_sets.h - the setup table's services: defaults before a setup is read, its
// completion after reading, and its log.
//
// The SETUP reader calls init_setup when a setup is created or restarted,
// post_init_setup on every setup at the end of the section and log_setup on each
// setup it reports.
#pragma once

// Gives setups[index] its defaults: unit weights, identity plane, holder and tool
// matrices, base frame X (1, 0, 0) and tool (0, 0, 1), drill rapid feed -1 with
// its cycle range -1..9999; every other field 0 or empty, the base matrix
// included. An index outside the table changes nothing.
void init_setup(int index);
// Completes setups[index] after reading; 0 usable, 1 a fatal machine definition.
int post_init_setup(int index);
// Writes setups[index] to the log.
void log_setup(int index);
// Sweeps the limits of setups[index] into the log (DEBUG TEST).
void test_limits(int index);
