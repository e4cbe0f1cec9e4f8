// AggregateCheck.h - the aggregate-head check command.
#pragma once

// Runs the aggregate-check dialog; returns when it closes.
void run_aggregate_check();
