// kmv_addin.cpp - the add-in library: the host binds its C exports by name.
//
// The exports live in the engine (kmv_main); this table pulls them into the
// shared library, where they keep their C names.
#include "engine/kmv_main.h"

namespace {
[[gnu::used]] void* const exports[] = {
    reinterpret_cast<void*>(&m_version),
    reinterpret_cast<void*>(&PostMain),
    reinterpret_cast<void*>(&m_main),
    reinterpret_cast<void*>(&m_main_aggregate_check),
    reinterpret_cast<void*>(&m_main_convert_kmv_nci_prm),
};
} // namespace
