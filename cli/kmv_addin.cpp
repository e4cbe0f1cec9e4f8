// kmv_addin.cpp - the add-in library: the host binds these C exports by name.
#include "engine/kmv_main.h"

// Keeps the engine's exports in the shared library.
extern "C" __attribute__((visibility("default"))) int kmv_addin_version(int v) { return m_version(v); }
