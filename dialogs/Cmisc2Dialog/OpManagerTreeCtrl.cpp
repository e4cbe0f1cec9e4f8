// OpManagerTreeCtrl.cpp - the operation tree: the host's group tree, the fill,
// the check marks and the selection rules; and the host's machine type.
//
// State images come in pairs, empty and ticked: 1/2 an operation, 3/4 a greyed
// operation, 5/6 a group. The control itself advances an item's image by one
// after a click on it, so SetCheck acts on the image before that step.
#include "dialogs/Cmisc2Dialog/OpManagerTreeCtrl.h"

#include "engine/kmv_conv.h"
#include "engine/kmv_log.h"
#include "engine/kmv_text.h"
#include "host/host.h"

#include <algorithm>

namespace {

// Odd images are the empty ones, so 3 stays 3 and 4 becomes 3. Zero or less means no image and
// gives 0.
int empty_image(int s) { return s <= 0 ? 0 : (s % 2 ? s : s - 1); }
// An image that is already ticked stays so: 3 and 4 both give 4.
int ticked_image(int s) { return s <= 0 ? 0 : empty_image(s) + 1; }

} // namespace

// The lists hold positions in the host's operation vector, not operation ids, in the vector's
// order. Entries are appended, so the caller passes an empty index.
void index_operations_by_group(OpIndexByGroup& index)
{
    const std::vector<host::Operation>& ops = host::current().operations;
    for (size_t i = 0; i < ops.size(); ++i)
        index[ops[i].group_id].push_back(static_cast<int32_t>(i));
}

void collect_child_groups(const OpIndexByGroup& index, OpGroupNode& node)
{
    for (const host::Group& child : host::current().group_children(node.id)) {
        OpGroupNode c;
        c.id = child.id;
        c.name = child.name;
        if (const auto it = index.find(child.id); it != index.end())
            c.operations = it->second;
        // The child is completed with its whole subtree before it is moved into the parent,
        // because the local node is emptied by the move.
        collect_child_groups(index, c);
        node.children.push_back(std::move(c));
    }
}

// Returns false and leaves root untouched when the host has no groups or none of them is a root
// group; FillTree then relies on root.id to decide whether there is anything to show.
bool build_group_tree(OpGroupNode& root)
{
    if (host::current().groups.empty())
        return false;
    const host::Group* machine = root_machine_group();
    if (!machine)
        return false;
    root.id = machine->id;
    root.name = machine->name;
    OpIndexByGroup index;
    index_operations_by_group(index);
    collect_child_groups(index, root);
    return true;
}

// The group tree is read once, here. FillTree works from this snapshot and does not ask the host
// for the structure again.
OpManagerTreeCtrl::OpManagerTreeCtrl(int id) : ui::TreeCtrl(id)
{
    checkboxes = true;
    build_group_tree(root);
}

void OpManagerTreeCtrl::set_image(ui::HTREEITEM item, int image)
{
    // The mask limits the change to the state image bits, so a bold item stays bold when its mark
    // changes.
    SetItemState(item, ui::INDEXTOSTATEIMAGEMASK(image), ui::TVIS_STATEIMAGEMASK);
}

void OpManagerTreeCtrl::FillTree()
{
    DeleteAllItems();
    // The old handle went with the deleted items. A null value also tells InsertOperation that the
    // next item it adds is the first.
    first_item = nullptr;
    if (root.id <= 0)
        return;
    SetStateImageCount(STATE_IMAGE_COUNT);
    ui::HTREEITEM top = InsertItem(root.name);
    if (!root.operations.empty())
        InsertOperation(top, root);
    if (!root.children.empty())
        InsertGroups(top, root);
    Expand(top, ui::TVE_EXPAND);
    set_image(top, 5);
    if (first_item)
        SelectItem(first_item);
}

// A group shows only when some operation below it shows.
bool OpManagerTreeCtrl::InsertGroups(ui::HTREEITEM parent, const OpGroupNode& node)
{
    bool any = false;
    for (const OpGroupNode& c : node.children) {
        const host::Group* grp = host::current().group_by_id(c.id);
        ui::HTREEITEM item = InsertItem(grp ? grp->name : c.name, parent);
        set_image(item, 5);
        // Two separate results make sure both calls run. Joined in a single || expression, a group
        // with visible operations of its own would never get its subgroups inserted.
        const bool inserted = !c.operations.empty() && InsertOperation(item, c);
        const bool below = !c.children.empty() && InsertGroups(item, c);
        if (inserted || below) {
            Expand(item, ui::TVE_EXPAND);
            any = true;
        } else {
            // The item had to exist as a parent for the two calls above; with nothing shown below
            // it, it is taken out again.
            DeleteItem(item);
        }
    }
    return any;
}

bool OpManagerTreeCtrl::InsertOperation(ui::HTREEITEM parent, const OpGroupNode& node)
{
    const std::vector<host::Operation>& ops = host::current().operations;
    bool any = false;
    for (const int32_t k : node.operations) {
        // The positions date from the constructor, while the host's vector is read now and may
        // have become shorter.
        if (k < 0 || static_cast<size_t>(k) >= ops.size())
            continue;
        const host::Operation& op = ops[static_cast<size_t>(k)];
        // An empty list shows no operation at all rather than all of them.
        if (shown_ids.empty() || std::find(shown_ids.begin(), shown_ids.end(), op.id) == shown_ids.end())
            continue;
        std::wstring type_name;
        get_text(L"operation toolpath types", type_name, op.toolpath_type);
        // The text must start with the position plus one and a space, since GetItemOpIndex reads
        // the position back from it.
        const std::wstring text =
            format_wstring(L"%d - %s - %s - %s - %s", k + 1, format_wstring(L"T%d", op.tool_number),
                           op.tool_name.empty() ? std::wstring(L"No tool name") : op.tool_name,
                           type_name.empty() ? std::wstring(L"No description") : type_name,
                           op.comment.empty() ? std::wstring(L"No comment") : op.comment);
        ui::HTREEITEM item = InsertItem(text, parent);
        any = true;
        // Bold where the tool changes.
        if (op.tool_number != previous_tool || op.bold)
            SetItemState(item, ui::TVIS_BOLD, ui::TVIS_BOLD);
        set_image(item, op.grey ? 3 : 1);
        if (!first_item) {
            first_item = item;
            current_index = k;
        }
        index_to_id[k] = op.id;
        // Operations that were filtered out do not get here, so bold marks a change against the
        // last operation shown, even if that one stands in another group.
        previous_tool = op.tool_number;
    }
    return any;
}

// Collects the positions of the operations at or below the item and ticks the images below it. The
// item's own image is left to the control, which advances it after the click.
void OpManagerTreeCtrl::mark_below(ui::HTREEITEM item)
{
    if (!ItemHasChildren(item)) {
        marked.push_back(GetItemOpIndex(item));
        return;
    }
    for (ui::HTREEITEM c = GetChildItem(item); c; c = GetNextSiblingItem(c)) {
        set_image(c, ticked_image(state_image(c)));
        mark_below(c);
    }
}

// The selected item and its subtree keep their images; the marked list stays.
void OpManagerTreeCtrl::unmark_below(ui::HTREEITEM item)
{
    for (ui::HTREEITEM c = GetChildItem(item); c; c = GetNextSiblingItem(c)) {
        if (c == GetSelectedItem())
            continue;
        set_image(c, empty_image(state_image(c)));
        unmark_below(c);
    }
}

void OpManagerTreeCtrl::SetCheck(ui::HTREEITEM item)
{
    const int s = state_image(item);
    if (s == 1 || s == 3 || s == 5) {
        mark_below(item);
    } else if (s == 2 || s == 4 || s == 6) {
        // The control adds one afterwards, so going back two ends on the empty image: 2 becomes 0
        // and then 1, 4 becomes 2 and then 3, 6 becomes 4 and then 5.
        set_image(item, s - 2);
        unmark_below(item);
    }
}

int32_t OpManagerTreeCtrl::SelectOperation(ui::HTREEITEM previous, ui::HTREEITEM item)
{
    if (ItemHasChildren(item)) {
        // Groups are not shown: the selection goes back.
        SelectItem(previous);
    } else if (item != previous) {
        // Selecting another operation starts the marks afresh: the list is emptied, the images
        // below the root are reset, and the new operation ends up as the single marked one.
        marked.clear();
        if (ui::HTREEITEM top = GetRootItem()) {
            set_image(top, empty_image(state_image(top)));
            for (ui::HTREEITEM c = GetChildItem(top); c; c = GetNextSiblingItem(c)) {
                if (c == GetSelectedItem())
                    continue;
                set_image(c, empty_image(state_image(c)));
                unmark_below(c);
            }
        }
        current_index = GetItemOpIndex(item);
        marked.push_back(current_index);
        // No image step by the control is counted on here, so the ticked image is set directly,
        // unlike in SetCheck.
        set_image(item, ticked_image(state_image(item)));
    }
    return index_to_id[current_index];
}

// Turns the marked positions into operation ids, in the order in which they were marked rather
// than in tree order.
std::vector<int32_t> OpManagerTreeCtrl::GetCheckedOpIds()
{
    std::vector<int32_t> ids;
    ids.reserve(marked.size());
    for (const int64_t k : marked)
        ids.push_back(index_to_id[k]);
    return ids;
}

int32_t OpManagerTreeCtrl::GetItemOpIndex(ui::HTREEITEM item) const
{
    const std::wstring text = GetItemText(item);
    // Undoes the numbering of InsertOperation: a text beginning "5 - T12" gives position 4. This
    // holds for operation items; a group's text is just its name.
    return wstring_to_int(text.substr(0, text.find(L' '))) - 1;
}

// The entries filter nothing yet: the tree keeps its content whatever is chosen.
void OpManagerTreeCtrl::ShowFilterMenu(ui::Window* window, int x, int y, ui::Dialog& owner)
{
    if (window != this)
        return;
    ui::Menu menu;
    menu.CreatePopupMenu();
    menu.AppendMenu(ui::MF_STRING | ui::MF_DISABLED | ui::MF_GRAYED, 0, L"Show:");
    menu.AppendMenu(ui::MF_SEPARATOR);
    for (const wchar_t* entry : {L"-> All", L"-> Milling", L"-> Lathe", L"-> 5-Axis"})
        menu.AppendMenu(ui::MF_STRING, 2, entry);
    // The flags make the call return the choice instead of sending it to the owner as a command.
    // The entries' id 2 is the number Windows uses for IDCANCEL, so a command would reach the
    // dialog as Cancel.
    menu.TrackPopupMenu(ui::TPM_RETURNCMD | ui::TPM_NONOTIFY, x, y, owner);
}

// The first group without a parent counts. The pointer leads into the host's own vector, so it
// must not be kept across changes to the groups; it is null when there is no such group.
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
        // Each definition replaces the one before. With definition 3, machine 10, definition 5,
        // machine 20 in the list, a root group on machine 20 gives 5 and one on machine 10 gives
        // 3.
        if (e.kind == host::DB_MACHINE_DEF)
            remembered = e.type_value;
        else if (e.kind == host::DB_MACHINE && e.id == machine_id)
            break;
    }
    // Keeps the low 16 bits, so the result is 0 to 65535, and 65535 also comes back when no
    // definition was met. The -1 above is thus distinct from every result here.
    return remembered & 0xFFFF;
}

bool machine_has_separate_sides()
{
    const host::Group* root = root_machine_group();
    if (!root)
        return false;
    bool separate = false;
    for (const host::DbEntity& e : host::current().db_entities) {
        // This is the same walk as in get_machine_type, but definitions of another sub-kind are
        // passed over. The last matching one before the root's machine decides, so a later one can
        // turn true back to false.
        if (e.kind == host::DB_MACHINE_DEF && e.sub_kind == 9)
            separate = e.separate_sides == 1;
        else if (e.kind == host::DB_MACHINE && e.id == root->machine_id)
            break;
    }
    return separate;
}
