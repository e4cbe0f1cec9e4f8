// OpManagerTreeCtrl.cpp - machine group and machine type of the host.
#include "dialogs/Cmisc2Dialog/OpManagerTreeCtrl.h"

#include "host/host.h"

const host::Group* root_machine_group()
{
    for (const host::Group& grp : host::current().groups)
        if (grp.parent_id == 0)
            return &grp;
    return nullptr;
}

// The entity list holds the machine definitions ahead of the machine entity they
// belong to: the last definition before the root group's machine entity counts.
int32_t get_machine_type()
{
    const host::Host& h = host::current();
    if (h.groups.empty())
        return -1;
    if (h.db_entities.empty())
        return 65535;
    const host::Group* root = root_machine_group();
    const int machine_id = root ? root->machine_id : 0;
    int32_t remembered = 65535;
    for (const host::DbEntity& e : h.db_entities) {
        if (e.kind == host::DB_MACHINE_DEF)
            remembered = e.type_value;
        else if (e.kind == host::DB_MACHINE && e.id == machine_id)
            break;
    }
    return remembered & 0xFFFF;
}

bool machine_has_separate_sides()
{
    const host::Group* root = root_machine_group();
    if (!root)
        return false;
    bool separate = false;
    for (const host::DbEntity& e : host::current().db_entities) {
        if (e.kind == host::DB_MACHINE_DEF && e.sub_kind == 9)
            separate = e.separate_sides == 1;
        else if (e.kind == host::DB_MACHINE && e.id == root->machine_id)
            break;
    }
    return separate;
}
