// OpManagerTreeCtrl.h - the host's operations as its operation manager groups
// them: the root machine group, its toolpath groups and their operations, each
// with a check icon. The misc-value editor picks the operation it shows here and
// ticks the operations a change is copied to. Also the machine group and machine
// type of the host, which the label reader uses.
#pragma once

#include "ui/ui.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace host {
struct Group;
}

// One group of the host with the main-list indexes of its operations.
struct OpGroupNode {
    int32_t id = 0;
    std::wstring name;
    std::vector<int32_t> operations;   // indexes into the main operation list, in list order
    std::vector<OpGroupNode> children;
};

using OpIndexByGroup = std::map<int32_t, std::vector<int32_t>>;

// Appends the index of every operation of the main list to its group's entry.
void index_operations_by_group(OpIndexByGroup& index);
// Adds the host's child groups of `node` below it, each with its operations,
// recursively.
void collect_child_groups(const OpIndexByGroup& index, OpGroupNode& node);
// The root machine group with its subtree; false when the host has no groups.
bool build_group_tree(OpGroupNode& root);

class OpManagerTreeCtrl : public ui::TreeCtrl {
public:
    enum { IDB_STATE_IMAGES = 110, STATE_IMAGE_COUNT = 7 };

    int32_t previous_tool = 0;              // tool value of the operation inserted last
    ui::HTREEITEM first_item = nullptr;     // the first operation item of the last fill
    int64_t current_index = 0;              // main-list index of the operation shown
    std::vector<int64_t> marked;            // indexes marked since the last selection
    std::vector<int32_t> shown_ids;         // operations the tree may show
    std::map<int64_t, int32_t> index_to_id; // filled as operation items are inserted
    OpGroupNode root;

    // Builds the group tree from the host.
    explicit OpManagerTreeCtrl(int id);

    void FillTree();
    // A click on the state icon of `item`, before the control ticks it.
    void SetCheck(ui::HTREEITEM item);
    // The selection moved; returns the id of the operation now shown.
    int32_t SelectOperation(ui::HTREEITEM previous, ui::HTREEITEM item);
    std::vector<int32_t> GetCheckedOpIds();
    // The main-list index an operation item stands for; -1 for other text.
    int32_t GetItemOpIndex(ui::HTREEITEM item) const;
    // The "Show:" menu, for a right click on the tree.
    void ShowFilterMenu(ui::Window* window, int x, int y, ui::Dialog& owner);

private:
    bool InsertGroups(ui::HTREEITEM parent, const OpGroupNode& node);
    bool InsertOperation(ui::HTREEITEM parent, const OpGroupNode& node);
    void set_image(ui::HTREEITEM item, int image);
    void mark_below(ui::HTREEITEM item);
    void unmark_below(ui::HTREEITEM item);
};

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
