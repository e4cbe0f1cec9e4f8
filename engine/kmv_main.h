// kmv_main.h - the add-in's entry points and the run driver.
#pragma once

extern "C" {
// The host version the add-in runs under: `version` when it lies in 2100..2199,
// else 2100.
int m_version(int version);
}
