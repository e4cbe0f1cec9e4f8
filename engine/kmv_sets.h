// kmv_sets.h - the setup table's services: defaults before a setup is read, its
// completion after reading, and its log.
//
// The SETUP reader calls init_setup when a setup is created or restarted,
// post_init_setup on every setup at the end of the section and log_setup on each
// setup it reports.
#pragma once

// Gives setups[index] its defaults.
void init_setup(int index);
// Completes setups[index] after reading; 0 usable, 1 a fatal machine definition.
int post_init_setup(int index);
// Writes setups[index] to the log.
void log_setup(int index);
