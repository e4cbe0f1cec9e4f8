// OpManagerTreeCtrl.h - the host's machine group and its machine type, as the
// misc-value editor's operation tree and the label reader see them.
#pragma once

#include <cstdint>

namespace host {
struct Group;
}

// The host's root machine group (the first group without a parent); nullptr when
// the host has no groups.
const host::Group* root_machine_group();

// The machine type of the root machine group: 0 mill, 1 router, 2 lathe, 3 wire,
// 4 mill-turn; -1 without groups, 65535 in the low 16 bits when the host knows no
// machine type.
int32_t get_machine_type();

// Whether the machine's definition keeps the mill and the lathe side apart (what
// a mill-turn machine needs to have lathe labels of its own).
bool machine_has_separate_sides();
