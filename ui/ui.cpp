// ui.cpp - the headless dialog model: controls, focus, the modal loop, users and
// the thread's message queue. See ui.h for how the pieces fit.
#include "ui/ui.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cwchar>
#include <cwctype>

namespace ui {

namespace {

// Runs dialogs without a screen. A User supplies Actions; Dialog::apply hands each one to a
// control, which changes its state and calls the dialog's handlers before it returns. DoModal and
// wait_event share one pattern: deliver posted messages, ask the user for an action, and with no
// answer press Enter and then Escape a limited number of times. The user, the message queue and
// the list of modeless dialogs are shared by the whole file without a lock, so all calls belong on
// one thread. The pointers in them own nothing.
User* g_user = nullptr;
// Holds two sorts of message in posting order: those for a window, taken by deliver_messages, and
// those with a null window, taken by peek_message.
std::deque<Message> g_queue;
// Modeless dialogs with a window, oldest first.
std::vector<Dialog*> g_modeless;

// Base units of the template font ("MS Shell Dlg" 8 pt at 96 pixels per inch):
// a dialog unit is a quarter of the average character width and an eighth of
// its height.
constexpr int base_unit_x = 6, base_unit_y = 13;

// Enter and Escape a user without answers presses before the dialog is ended.
constexpr int default_enters = 4, default_escapes = 2;

// Compares addresses only and never looks inside w. Controls count as part of their dialog, so a
// message for a control is delivered along with the dialog's own.
bool belongs_to(const Window* w, const Dialog& d)
{
    if (w == &d)
        return true;
    for (const Control* c : d.controls())
        if (w == c)
            return true;
    return false;
}

} // namespace

int mul_div(int a, int b, int c)
{
    // A zero divisor gives -1 instead of a division.
    if (c == 0)
        return -1;
    // The product is formed as a double, so it cannot overflow an int. Halves round away from
    // zero: mul_div(8, 96, 72) is 768 / 72 = 10.67 and gives 11.
    const double v = static_cast<double>(a) * b / c;
    return static_cast<int>(std::lround(v));
}

// ---------------------------------------------------------------------------
// Actions
// ---------------------------------------------------------------------------

Action press(Key key)
{
    Action a;
    a.kind = Action::Kind::Press;
    a.key = key;
    return a;
}

Action click(int id)
{
    Action a;
    a.kind = Action::Kind::Click;
    a.id = id;
    return a;
}

// Leaves path empty. Lists use the index, while trees and grids look up the path, so an action
// made here does not reach an entry in those.
Action select(int id, int line)
{
    Action a;
    a.kind = Action::Kind::Select;
    a.id = id;
    a.index = line;
    return a;
}

Action double_click(int id, int line)
{
    Action a = select(id, line);
    a.kind = Action::Kind::DoubleClick;
    return a;
}

Action type(int id, const std::wstring& text)
{
    Action a;
    a.kind = Action::Kind::Type;
    a.id = id;
    a.text = text;
    return a;
}

Action close()
{
    Action a;
    a.kind = Action::Kind::Close;
    return a;
}

Action resize(int width, int height)
{
    Action a;
    a.kind = Action::Kind::Resize;
    a.width = width;
    a.height = height;
    return a;
}

// The function runs inside Dialog::apply with the dialog as its argument, between two other
// actions, so it sees the state the earlier ones left.
Action inspect(std::function<void(Dialog&)> look)
{
    Action a;
    a.kind = Action::Kind::Inspect;
    a.look = std::move(look);
    return a;
}

Action edit(int id, std::vector<std::wstring> path, const std::wstring& text)
{
    Action a;
    a.kind = Action::Kind::Edit;
    a.id = id;
    a.path = std::move(path);
    a.text = text;
    return a;
}

// Uses the same kind as select(); the filled path is what separates the two for describe(), for
// trees and for sliders.
Action select_entry(int id, std::vector<std::wstring> path)
{
    Action a = edit(id, std::move(path), L"");
    a.kind = Action::Kind::Select;
    return a;
}

Action check_entry(int id, std::vector<std::wstring> path)
{
    Action a = edit(id, std::move(path), L"");
    a.kind = Action::Kind::Check;
    return a;
}

// An id of 0 addresses the dialog itself, not a control. With an empty pick the menu opens and
// nothing is chosen.
Action context_menu(int id, const std::wstring& pick)
{
    Action a;
    a.kind = Action::Kind::ContextMenu;
    a.id = id;
    a.pick = pick;
    return a;
}

Action right_click(int id)
{
    Action a;
    a.kind = Action::Kind::RightClick;
    a.id = id;
    return a;
}

// Builds the same action as select() with the position as its index. The path must stay empty,
// because Slider::act turns down an action that has one.
Action slide(int id, int position)
{
    Action a;
    a.kind = Action::Kind::Select;
    a.id = id;
    a.index = position;
    return a;
}

std::wstring Action::describe() const
{
    // Indexed by the numeric value of Key, so the texts must stay in the order of that
    // enumeration.
    static const wchar_t* const keys[] = {L"Enter", L"Escape", L"Tab", L"Shift+Tab", L"Up", L"Down", L"Home", L"End"};
    const std::wstring on = L" " + std::to_wstring(id);
    switch (kind) {
    case Kind::Press: return std::wstring(L"press ") + keys[static_cast<int>(key)];
    case Kind::Click: return L"click" + on;
    case Kind::Select:
        // An action from select_entry prints its path, for example "select 5 /A/B"; one from
        // select or slide prints its index as a line.
        if (!path.empty()) {
            std::wstring p;
            for (const std::wstring& part : path)
                p += L"/" + part;
            return L"select" + on + L" " + p;
        }
        return L"select" + on + L" line " + std::to_wstring(index);
    case Kind::DoubleClick: return L"double click" + on + L" line " + std::to_wstring(index);
    case Kind::Type: return L"type" + on + L" '" + text + L"'";
    case Kind::Close: return L"close";
    case Kind::Resize: return L"resize " + std::to_wstring(width) + L"x" + std::to_wstring(height);
    case Kind::Inspect: return L"inspect";
    case Kind::Check: {
        std::wstring p;
        for (const std::wstring& part : path)
            p += L"/" + part;
        return L"check" + on + L" " + p;
    }
    case Kind::ContextMenu: return L"context menu" + on + L" '" + pick + L"'";
    case Kind::RightClick: return L"right click" + on;
    case Kind::Edit: {
        std::wstring p;
        for (const std::wstring& s : path)
            p += L"/" + s;
        return L"edit" + on + L" " + p + L" '" + text + L"'";
    }
    }
    return L"?";
}

// ---------------------------------------------------------------------------
// Controls
// ---------------------------------------------------------------------------

Window::~Window()
{
    // A window that goes leaves no message addressed to it.
    std::erase_if(g_queue, [this](const Message& m) { return m.window == this; });
}

// A command notification needs an owner, the notify flag and a code of 0 or more, so a control can
// keep silent about a focus change by answering focus_code with a negative number. Button clicks
// do not pass through here.
void Control::notify_command(int code)
{
    if (owner && notify && code >= 0)
        owner->OnCommand(id, code);
}

void Control::notify_owner(int code)
{
    // Cleared before each call so that an answer to an earlier notification is not taken for this
    // one. The handler may set it, and the tree control reads it straight after the call.
    notify_result = 0;
    if (owner)
        owner->OnNotify(id, code);
}

void Control::take_focus()
{
    // The test for whether a control can have the focus is made here, because Dialog::SetFocus
    // checks only the owner.
    if (owner && takes_focus())
        owner->SetFocus(*this);
}

bool Button::act(const Action& a)
{
    // Returning false means the action was not for this kind of control, and lets Dialog::apply
    // try the next one with the same id.
    if (a.kind != Action::Kind::Click)
        return false;
    // A click focuses a push button, then the dialog hears of it (always, with
    // or without BS_NOTIFY).
    if (owner && enabled && visible)
        owner->SetFocus(*this);
    if (owner)
        owner->OnCommand(id, BN_CLICKED);
    return true;
}

int Button::focus_code(bool gained) const { return gained ? BN_SETFOCUS : BN_KILLFOCUS; }

bool CheckBox::act(const Action& a)
{
    if (a.kind != Action::Kind::Click)
        return false;
    if (owner && enabled && visible)
        owner->SetFocus(*this);
    // The box changes before the dialog hears of the click, so a handler reads the new state. Any
    // checked value goes to 0, and 0 goes to 1.
    checked_ = checked_ ? 0 : 1;
    if (owner)
        owner->OnCommand(id, BN_CLICKED);
    return true;
}

// Appends at the end and returns the new line's index, so an existing selection keeps its line.
int ListBox::AddString(const std::wstring& s)
{
    items_.push_back(s);
    return static_cast<int>(items_.size()) - 1;
}

void ListBox::ResetContent()
{
    items_.clear();
    // The old line number would otherwise point into the next content.
    current_ = -1;
}

std::wstring ListBox::GetText(int line) const
{
    // A line outside the list reads as empty text.
    return line >= 0 && line < GetCount() ? items_[static_cast<size_t>(line)] : std::wstring();
}

// Sets the selection from code and sends no notification. -1 clears it and returns LB_ERR even
// though that is a valid request; a line out of range clears it as well.
int ListBox::SetCurSel(int line)
{
    if (line < -1 || line >= GetCount()) {
        current_ = -1;
        return LB_ERR;
    }
    current_ = line;
    return line < 0 ? LB_ERR : line;
}

bool ListBox::move_to(int line)
{
    if (line < 0 || line >= GetCount())
        return false;
    current_ = line;
    notify_command(LBN_SELCHANGE);
    return true;
}

bool ListBox::act(const Action& a)
{
    if (a.kind != Action::Kind::Select && a.kind != Action::Kind::DoubleClick)
        return false;
    if (a.index < 0 || a.index >= GetCount())
        return false;
    // The order is focus, selection change, double click, so a double-click handler finds the line
    // already selected.
    take_focus();
    move_to(a.index);
    if (a.kind == Action::Kind::DoubleClick)
        notify_command(LBN_DBLCLK);
    return true;
}

bool ListBox::key(Key k)
{
    // An empty list still reports the movement keys as handled, although nothing moves.
    if (GetCount() == 0)
        return k == Key::Up || k == Key::Down || k == Key::Home || k == Key::End;
    switch (k) {
    // With nothing selected current_ is -1, so Up gives max(-2, 0) = 0 and Down gives min(0, last)
    // = 0: both pick the first line. At the ends the line stays where it is.
    case Key::Up: move_to(std::max(current_ - 1, 0)); return true;
    case Key::Down: move_to(std::min(current_ + 1, GetCount() - 1)); return true;
    case Key::Home: move_to(0); return true;
    case Key::End: move_to(GetCount() - 1); return true;
    default: return false;
    }
}

int ListBox::focus_code(bool gained) const { return gained ? LBN_SETFOCUS : LBN_KILLFOCUS; }

bool Edit::act(const Action& a)
{
    // A read-only edit turns typing down, and the dialog loop then reports the action to the user
    // object as refused.
    if (a.kind != Action::Kind::Type || read_only)
        return false;
    take_focus();
    // The typed text replaces the whole content and is in place before EN_CHANGE is sent, so a
    // handler reads the new text.
    text = a.text;
    notify_command(EN_CHANGE);
    return true;
}

int Edit::focus_code(bool gained) const { return gained ? EN_SETFOCUS : EN_KILLFOCUS; }

// ---------------------------------------------------------------------------
// Numeric edits
// ---------------------------------------------------------------------------

namespace {
// The whole text without blanks around it.
std::wstring trimmed(const std::wstring& t)
{
    const size_t b = t.find_first_not_of(L" \t");
    if (b == std::wstring::npos)
        return L"";
    // At least one character is not blank here, so the backward search finds one. For " 12 " the
    // first is at 1 and the last at 2, giving a length of 2.
    return t.substr(b, t.find_last_not_of(L" \t") - b + 1);
}
} // namespace

// With save set, reads the text into the value. Text that is no valid number leaves the value
// alone, and in both directions the text is then rewritten from the value: with 5 stored, "abc"
// turns back into "5".
void DDX_ProcessEditInt(bool save, MCInt& edit)
{
    if (save) {
        const std::wstring t = trimmed(edit.text);
        // wcstoll sets errno on overflow but never clears it, so an old error would make a good
        // number look out of range.
        errno = 0;
        wchar_t* end = nullptr;
        const long long v = std::wcstoll(t.c_str(), &end, 10);
        // The conversion has to stop at the end of the text, which turns down "12x". The number is
        // read in a wider type and then held against the 32-bit limits, so the cast cannot cut it.
        if (!t.empty() && end && *end == L'\0' && errno != ERANGE && v >= INT32_MIN && v <= INT32_MAX)
            edit.value = static_cast<int32_t>(v);
    }
    edit.text = std::to_wstring(edit.value);
}

// Works like the integer version, with the decimal form of a double. Unusable text keeps the old
// value and is replaced by it.
void DDX_ProcessEditReal(bool save, MCReal& edit)
{
    if (save) {
        const std::wstring t = trimmed(edit.text);
        wchar_t* end = nullptr;
        const double v = std::wcstod(t.c_str(), &end);
        // wcstod also accepts texts such as "inf" and "nan", and turns too large a number into
        // infinity; none of these may become the value.
        if (!t.empty() && end && *end == L'\0' && std::isfinite(v))
            edit.value = v;
    }
    // The shortest text that reads back as the same value.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, edit.value);
    // to_chars writes no terminating null, so the end of the text comes from r.ptr. The shortest
    // form of a double fits well within the 64 characters.
    edit.text.assign(buf, r.ptr);
}

// ---------------------------------------------------------------------------
// Tree control
// ---------------------------------------------------------------------------

struct TreeItem {
    std::wstring text;
    uintptr_t data = 0;
    // Holds flags such as bold and expanded together with the state image number. The selected
    // flag is not kept here; GetItemState adds it from selected_.
    unsigned state = 0;
    // Not owning; the parent owns its children. It is null only for the hidden root, which is how
    // DeleteItem and GetNextSiblingItem recognise an item they must not treat as a normal one.
    TreeItem* parent = nullptr;
    std::vector<std::unique_ptr<TreeItem>> children;
};

// top_ is a hidden root that holds the top-level items as its children, so the other methods need
// no special case for them. It is never handed out as a handle.
TreeCtrl::TreeCtrl(int id) : Control(id, L"SysTreeView32"), top_(std::make_unique<TreeItem>()) {}
// Defined here because destroying the owned items needs the full definition of TreeItem.
TreeCtrl::~TreeCtrl() = default;

// Adds the item as the last child; a null parent means the top level. The handle is the address of
// a separately allocated item, so it stays valid when siblings are added or removed, until the
// item or one of its ancestors is deleted.
HTREEITEM TreeCtrl::InsertItem(const std::wstring& text, HTREEITEM parent)
{
    TreeItem* under = parent ? parent : top_.get();
    auto item = std::make_unique<TreeItem>();
    item->text = text;
    item->parent = under;
    under->children.push_back(std::move(item));
    return under->children.back().get();
}

// Drops the selection and the last click when they lie in `item`'s subtree.
void TreeCtrl::forget(HTREEITEM item)
{
    // Climbs from the selection towards the root; meeting the item on the way means the selection
    // lies in its subtree. This follows parent pointers, so it has to happen before anything is
    // deleted. No notification is sent.
    for (HTREEITEM at = selected_; at; at = at->parent)
        if (at == item) {
            selected_ = nullptr;
            break;
        }
    for (HTREEITEM at = hit_; at; at = at->parent)
        if (at == item) {
            hit_ = nullptr;
            break;
        }
}

bool TreeCtrl::DeleteItem(HTREEITEM item)
{
    // Null and the hidden root cannot be deleted.
    if (!item || item == top_.get() || !item->parent)
        return false;
    // Must come before the erase, which destroys the item together with all its descendants and
    // would leave selected_ and hit_ pointing at freed memory.
    forget(item);
    auto& siblings = item->parent->children;
    for (auto it = siblings.begin(); it != siblings.end(); ++it)
        if (it->get() == item) {
            siblings.erase(it);
            return true;
        }
    return false;
}

void TreeCtrl::DeleteAllItems()
{
    top_->children.clear();
    // Both pointed into the items just destroyed. The owner is not told that the selection is
    // gone.
    selected_ = hit_ = nullptr;
}

int TreeCtrl::GetCount() const
{
    int n = 0;
    // Counts the items at all depths. The hidden root is where the walk starts and is not counted
    // itself.
    std::function<void(const TreeItem&)> count = [&](const TreeItem& t) {
        for (const auto& c : t.children) {
            ++n;
            count(*c);
        }
    };
    count(*top_);
    return n;
}

HTREEITEM TreeCtrl::GetRootItem() const { return top_->children.empty() ? nullptr : top_->children.front().get(); }

HTREEITEM TreeCtrl::GetChildItem(HTREEITEM item) const
{
    // A null item asks for the first top-level item.
    const TreeItem* t = item ? item : top_.get();
    return t->children.empty() ? nullptr : t->children.front().get();
}

HTREEITEM TreeCtrl::GetNextSiblingItem(HTREEITEM item) const
{
    if (!item || !item->parent)
        return nullptr;
    const auto& siblings = item->parent->children;
    for (size_t i = 0; i + 1 < siblings.size(); ++i)
        if (siblings[i].get() == item)
            return siblings[i + 1].get();
    return nullptr;
}

HTREEITEM TreeCtrl::GetParentItem(HTREEITEM item) const
{
    // The parent of a top-level item is the hidden root, which callers must not see, so the answer
    // is null.
    return item && item->parent != top_.get() ? item->parent : nullptr;
}

bool TreeCtrl::ItemHasChildren(HTREEITEM item) const { return item && !item->children.empty(); }
std::wstring TreeCtrl::GetItemText(HTREEITEM item) const { return item ? item->text : std::wstring(); }
uintptr_t TreeCtrl::GetItemData(HTREEITEM item) const { return item ? item->data : 0; }

bool TreeCtrl::SetItemData(HTREEITEM item, uintptr_t data)
{
    if (!item)
        return false;
    item->data = data;
    return true;
}

unsigned TreeCtrl::GetItemState(HTREEITEM item, unsigned mask) const
{
    if (!item)
        return 0;
    // The selected flag is worked out on each call, so it cannot disagree with selected_.
    return (item->state | (item == selected_ ? TVIS_SELECTED : 0u)) & mask;
}

bool TreeCtrl::SetItemState(HTREEITEM item, unsigned state, unsigned mask)
{
    if (!item)
        return false;
    // The selected flag is taken out of the mask, so it cannot be set this way; the call still
    // returns true. Bits outside the mask keep their value.
    mask &= ~static_cast<unsigned>(TVIS_SELECTED);
    item->state = (item->state & ~mask) | (state & mask);
    return true;
}

bool TreeCtrl::Expand(HTREEITEM item, int code)
{
    if (!item)
        return false;
    // Only the flag in the item changes; no notification goes out. Another code changes nothing
    // and still returns true.
    if (code == TVE_EXPAND)
        item->state |= TVIS_EXPANDED;
    else if (code == TVE_COLLAPSE)
        item->state &= ~static_cast<unsigned>(TVIS_EXPANDED);
    return true;
}

// Asks first and reports afterwards. During TVN_SELCHANGING the old item is still selected, and a
// handler that sets notify_result to something other than 0 stops the change. A null item clears
// the selection along the same path.
bool TreeCtrl::change_selection(HTREEITEM item, int action)
{
    nm = {action, selected_, item};
    notify_owner(TVN_SELCHANGING);
    if (notify_result != 0)
        return false;
    // Read again after the handler ran, since the handler may itself have changed the selection or
    // deleted the item that was selected.
    HTREEITEM old = selected_;
    selected_ = item;
    nm = {action, old, item};
    notify_owner(TVN_SELCHANGED);
    return true;
}

bool TreeCtrl::SelectItem(HTREEITEM item)
{
    // Selecting the current item again succeeds without any notification.
    if (item == selected_)
        return true;
    return change_selection(item, TVC_UNKNOWN);
}

HTREEITEM TreeCtrl::HitTest(unsigned* flags) const
{
    // There are no coordinates: the answer is the item of the last simulated click, with the part
    // of it that was hit. Once that item is deleted the answer is "nowhere".
    if (flags)
        *flags = hit_ ? hit_flags_ : static_cast<unsigned>(TVHT_NOWHERE);
    return hit_;
}

// Follows one part of the path per level and returns null when a part has no match or the path is
// empty. A part matches the whole text or its beginning up to a space, so "Tool" finds "Tool (3)"
// but not "Toolbox". The first match in order wins.
HTREEITEM TreeCtrl::find(const std::vector<std::wstring>& path) const
{
    const TreeItem* at = top_.get();
    for (const std::wstring& part : path) {
        const TreeItem* next = nullptr;
        for (const auto& c : at->children)
            if (c->text == part || (c->text.size() > part.size() && c->text.compare(0, part.size(), part) == 0 &&
                                    c->text[part.size()] == L' ')) {
                next = c.get();
                break;
            }
        if (!next)
            return nullptr;
        at = next;
    }
    return at == top_.get() ? nullptr : const_cast<HTREEITEM>(at);
}

std::wstring TreeCtrl::dump() const
{
    std::wstring out;
    // One line per item, indented two blanks for each level, with the state image number and a
    // mark for bold. A bold item one level down with image 2 reads "  [2][b] Name".
    std::function<void(const TreeItem&, int)> walk = [&](const TreeItem& t, int depth) {
        for (const auto& c : t.children) {
            out += std::wstring(static_cast<size_t>(depth) * 2, L' ') + L"[" +
                   std::to_wstring((c->state & TVIS_STATEIMAGEMASK) >> 12) + L"]" +
                   ((c->state & TVIS_BOLD) ? L"[b] " : L" ") + c->text + L"\n";
            walk(*c, depth + 1);
        }
    };
    walk(*top_, 0);
    return out;
}

bool TreeCtrl::act(const Action& a)
{
    if (a.kind != Action::Kind::Select && a.kind != Action::Kind::Check)
        return false;
    HTREEITEM item = find(a.path);
    if (!item)
        return false;
    take_focus();
    // Set before any click notification, because a handler for NM_CLICK learns from HitTest which
    // item was meant.
    hit_ = item;
    if (a.kind == Action::Kind::Check) {
        hit_flags_ = TVHT_ONITEMSTATEICON;
        notify_owner(NM_CLICK);
        // The control's own handling: the next state image.
        if (notify_result == 0 && checkboxes && hit_) {
            int s = state_image(hit_) + 1;
            // Image 0 means no box, so the cycle wraps to 1. With state_images_ at 3, image 1 goes
            // to 2 and 2 goes back to 1.
            if (s >= state_images_)
                s = 1;
            SetItemState(hit_, INDEXTOSTATEIMAGEMASK(s), TVIS_STATEIMAGEMASK);
        }
        return true;
    }
    // A click on the label selects on the press and notifies the click after.
    hit_flags_ = TVHT_ONITEMLABEL;
    // The click is reported whether or not the selection moved, and also when the handler stopped
    // the change.
    if (item != selected_)
        change_selection(item, TVC_BYMOUSE);
    notify_owner(NM_CLICK);
    return true;
}

// ---------------------------------------------------------------------------
// Slider
// ---------------------------------------------------------------------------

void Slider::SetRange(int low, int high)
{
    // The ends may come in either order. Storing them sorted keeps low_ <= high_, which the clamp
    // calls rely on, and the position is pulled into the new range.
    low_ = std::min(low, high);
    high_ = std::max(low, high);
    position_ = std::clamp(position_, low_, high_);
}

void Slider::SetPos(int position) { position_ = std::clamp(position, low_, high_); }

// The ticks spread evenly between the insets at both ends.
int Slider::GetTicPos(int i) const
{
    // Tick 0 belongs to the position just after the low end; the two ends have no index and give
    // -1. That test also catches an empty range before the division below.
    const int p = low_ + 1 + i;
    if (p <= low_ || p >= high_)
        return -1;
    const int span = rect.width - 2 * inset;
    // The product is formed in 64 bits to avoid overflow. For a range of 0 to 10, a width of 220
    // and an inset of 10, the span is 200; tick 4 is position 5, at 10 + 5 * 200 / 10 = 110.
    return inset + static_cast<int>(static_cast<long long>(p - low_) * span / (high_ - low_));
}

bool Slider::act(const Action& a)
{
    if (a.kind != Action::Kind::Select || !a.path.empty())
        return false;
    take_focus();
    // A position outside the range is moved to the nearest end and not refused, and the handler
    // gets the position actually reached.
    SetPos(a.index);
    if (owner) {
        // Two calls, as when a dragged thumb is let go: the new position first, then the end of
        // the scrolling.
        owner->OnHScroll(TB_THUMBPOSITION, position_, this);
        owner->OnHScroll(SB_ENDSCROLL, position_, this);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Popup menus
// ---------------------------------------------------------------------------

bool Menu::CreatePopupMenu()
{
    // Drops earlier entries, so one Menu object can be filled and shown again.
    items.clear();
    return true;
}

bool Menu::AppendMenu(unsigned flags, int command, const std::wstring& text)
{
    items.push_back({flags, command, text});
    return true;
}

int Menu::TrackPopupMenu(unsigned flags, int /*x*/, int /*y*/, Dialog& owner)
{
    // Keeps a copy of what was offered, even if nothing is picked, for later inspection.
    owner.menus_shown.push_back(items);
    // Points at the text held by the context menu action now being applied. It is null at other
    // times, and a menu opened then closes without a choice.
    const std::wstring* pick = owner.menu_pick_;
    owner.menu_pick_ = nullptr;   // one pick, for the first menu the action opens
    int command = 0;
    if (pick && !pick->empty())
        for (const MenuItem& m : items)
            if (m.text == *pick && !(m.flags & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR))) {
                command = m.command;
                break;
            }
    // With TPM_RETURNCMD the caller gets the command number, 0 for no choice, and the dialog's
    // OnCommand is not called. Otherwise the command goes to the dialog and the result only says
    // that something was chosen.
    if (flags & TPM_RETURNCMD)
        return command;
    if (command == 0)
        return 0;
    if (!(flags & TPM_NONOTIFY))
        owner.OnCommand(command, 0);
    return 1;
}

void ProgressBar::SetRange(int l, int h)
{
    low = l;
    high = h;
    // low and high are stored as given and may be reversed, so the limits are sorted for the clamp
    // here and again in SetPos.
    position = std::clamp(position, std::min(l, h), std::max(l, h));
}

// Returns the position from before the call. A value past either end is clamped first, so repeated
// calls at the end of the range count as no move.
int ProgressBar::SetPos(int p)
{
    const int before = position;
    position = std::clamp(p, std::min(low, high), std::max(low, high));
    // Only a move is shown: a run sets its bars after every record.
    if (position != before && owner && g_user)
        g_user->changed(*owner, *this);
    return before;
}

namespace {
// The list view's order: by text, letter case aside.
bool text_before(const std::wstring& a, const std::wstring& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](wchar_t x, wchar_t y) { return std::towlower(x) < std::towlower(y); });
}
} // namespace

int ListCtrl::InsertItem(int index, const std::wstring& text)
{
    // The index is checked even in a sorted list, where it is then ignored.
    if (index < 0 || index > GetItemCount())
        return -1;
    if (sort_ascending) {
        index = 0;
        // Stops at the first item that sorts after the new text, so equal texts keep the order in
        // which they came. Adding "bolt" to "apple", "Bolt" passes both and gives index 2.
        while (index < GetItemCount() && !text_before(text, items_[static_cast<size_t>(index)]))
            ++index;
    }
    items_.insert(items_.begin() + index, text);
    // The selection follows its item when that item moves down a place. With no selection, -1 is
    // below any index and stays.
    if (selected_ >= index)
        ++selected_;
    return index;
}

bool ListCtrl::DeleteItem(int index)
{
    if (index < 0 || index >= GetItemCount())
        return false;
    items_.erase(items_.begin() + index);
    // Deleting the selected item clears the selection; deleting one above it moves the number
    // down, so it still names the same item.
    if (selected_ == index)
        selected_ = -1;
    else if (selected_ > index)
        --selected_;
    return true;
}

std::wstring ListCtrl::GetItemText(int index, int sub_item) const
{
    // Only column 0 has text; another column or a bad index reads as empty.
    return index >= 0 && index < GetItemCount() && sub_item == 0 ? items_[static_cast<size_t>(index)] : std::wstring();
}

int ListCtrl::GetNextItem(int start, unsigned flags) const
{
    // The search starts after start, so -1 begins at the first item. As at most one item is
    // selected, a loop over selected items ends after one round.
    for (int i = std::max(start + 1, 0); i < GetItemCount(); ++i)
        if (!(flags & LVNI_SELECTED) || i == selected_)
            return i;
    return -1;
}

bool ListCtrl::SetSelection(int index)
{
    // -1 clears the selection. A bad index leaves it as it was, unlike ListBox::SetCurSel, which
    // clears it.
    if (index < -1 || index >= GetItemCount())
        return false;
    selected_ = index;
    return true;
}

bool ListCtrl::act(const Action& a)
{
    if (a.kind != Action::Kind::Select || a.index < 0 || a.index >= GetItemCount())
        return false;
    take_focus();
    // The selection changes without a notification to the owner.
    selected_ = a.index;
    return true;
}

// ---------------------------------------------------------------------------
// Property grid
// ---------------------------------------------------------------------------

GridProperty::GridProperty(std::wstring group_name, bool value_list)
    : name_(std::move(group_name)), group_(true), value_list_(value_list)
{
}

// value_ has to take its copy before original_ takes over the argument. The order in which the
// class declares its members decides this, not the order written here.
GridProperty::GridProperty(std::wstring name, Variant value, std::wstring description, uintptr_t data)
    : name_(std::move(name)), value_(value), original_(std::move(value)), description_(std::move(description)),
      data_(data)
{
}

void GridProperty::SetValue(const Variant& v)
{
    // A group has no value of its own, so the call does nothing for one.
    if (!group_)
        value_ = v;
}

GridProperty& GridProperty::AddSubItem(std::unique_ptr<GridProperty> p)
{
    // The link to the parent is set here, so a sub-item is complete only once it has been added.
    // The returned reference stays valid while the parent keeps the item.
    p->parent_ = this;
    subs_.push_back(std::move(p));
    return *subs_.back();
}

GridProperty* GridProperty::GetSubItem(int i) const
{
    return i >= 0 && i < GetSubItemsCount() ? subs_[static_cast<size_t>(i)].get() : nullptr;
}

// Applies typed text and says whether it was accepted; on refusal the value stays as it was. The
// type of the value never changes here: it decides how the text is read. Telling the owner is left
// to PropertyGrid::act.
bool GridProperty::edit_text(const std::wstring& text)
{
    if (group_)
        return false;
    // This comes before the conversion, so a listed option must also be readable as the value's
    // type.
    if (!allow_edit_) {
        // A drop-down without editing: only its listed options.
        if (std::find(options_.begin(), options_.end(), text) == options_.end())
            return false;
    }
    switch (value_.type) {
    case Variant::Type::Int: {
        // The whole text, a number within the 32-bit range.
        errno = 0;
        wchar_t* end = nullptr;
        const long long v = std::wcstoll(text.c_str(), &end, 10);
        // Blanks after the number are allowed and leading ones are skipped by wcstoll, so "12 "
        // gives 12 while "12mm" is refused.
        while (end && (*end == L' ' || *end == L'\t'))
            ++end;
        if (text.empty() || !end || *end != L'\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
            return false;
        value_.i = static_cast<int32_t>(v);
        return true;
    }
    case Variant::Type::Double: {
        wchar_t* end = nullptr;
        const double v = std::wcstod(text.c_str(), &end);
        while (end && (*end == L' ' || *end == L'\t'))
            ++end;
        // Infinity and not-a-number are turned down, including the infinity that a too large
        // number turns into.
        if (text.empty() || !end || *end != L'\0' || !std::isfinite(v))
            return false;
        value_.d = v;
        return true;
    }
    case Variant::Type::String: value_.s = text; return true;
    case Variant::Type::Empty: return false;
    }
    return false;
}

GridProperty& PropertyGrid::AddProperty(std::unique_ptr<GridProperty> p)
{
    items_.push_back(std::move(p));
    return *items_.back();
}

GridProperty* PropertyGrid::GetProperty(int i) const
{
    return i >= 0 && i < GetPropertyCount() ? items_[static_cast<size_t>(i)].get() : nullptr;
}

void PropertyGrid::RemoveAll()
{
    items_.clear();
    // The selection pointed at one of the properties just destroyed.
    selected_ = nullptr;
}

GridProperty* PropertyGrid::find(const std::vector<std::wstring>& path) const
{
    GridProperty* at = nullptr;
    for (size_t k = 0; k < path.size(); ++k) {
        GridProperty* next = nullptr;
        // The first part of the path is looked up among the grid's own properties and each later
        // part among the sub-items of the one just found. Names must match in full, and an empty
        // path finds nothing.
        const int n = k == 0 ? GetPropertyCount() : at->GetSubItemsCount();
        for (int i = 0; i < n && !next; ++i) {
            GridProperty* p = k == 0 ? GetProperty(i) : at->GetSubItem(i);
            if (p->GetName() == path[k])
                next = p;
        }
        if (!next)
            return nullptr;
        at = next;
    }
    return at;
}

bool PropertyGrid::act(const Action& a)
{
    if (a.kind != Action::Kind::Select && a.kind != Action::Kind::Edit)
        return false;
    GridProperty* p = find(a.path);
    if (!p)
        return false;
    take_focus();
    // The property becomes the selected one before the edit is tried, so it stays selected when
    // the text is refused.
    selected_ = p;
    if (a.kind == Action::Kind::Select)
        return true;
    if (!p->edit_text(a.text))
        return false;
    // Sent after the value has changed, and only for an accepted edit, so the handler reads the
    // new value.
    notify_owner(GRID_PROPERTY_CHANGED);
    return true;
}

// WM_SIZE: the new width in the low word of lParam, the height in the high one.
void PropertyGrid::OnMessage(unsigned message, uintptr_t /*wparam*/, intptr_t lparam)
{
    if (message != WM_SIZE)
        return;
    // An lparam of 0x00C80140 gives a width of 0x0140 = 320 and a height of 0x00C8 = 200.
    laid_out_width = static_cast<int>(static_cast<uintptr_t>(lparam) & 0xFFFF);
    laid_out_height = static_cast<int>((static_cast<uintptr_t>(lparam) >> 16) & 0xFFFF);
}

// ---------------------------------------------------------------------------
// Users
// ---------------------------------------------------------------------------

User* user() { return g_user; }
// Only the pointer is kept, so the object must live until another one or null is installed.
// Without a user, dialogs are driven by their default steps alone.
void install_user(User* u) { g_user = u; }

bool Script::can_create(Dialog& d)
{
    // The next failing_creates dialogs are refused, one per call. A refused dialog is not entered
    // in opened.
    if (failing_creates > 0) {
        --failing_creates;
        return false;
    }
    opened.push_back(d.class_name);
    return true;
}

bool Script::next(Dialog& /*d*/, Action& a)
{
    if (actions.empty()) {
        // Counts how often a dialog asked for an action after the script had run out. Returning
        // false makes the caller turn to its default steps.
        ++unanswered;
        return false;
    }
    a = std::move(actions.front());
    actions.pop_front();
    return true;
}

void Script::refused(Dialog& d, const Action& a)
{
    // The class name is widened one character at a time, which suits plain ASCII names.
    refusals.push_back(std::wstring(d.class_name.begin(), d.class_name.end()) + L": " + a.describe());
}

// ---------------------------------------------------------------------------
// Dialogs
// ---------------------------------------------------------------------------

Dialog::Dialog(std::string class_name, int template_id, std::wstring caption, int width_dlu, int height_dlu)
    : class_name(std::move(class_name)), template_id(template_id), caption(std::move(caption)),
      client_width(width_dlu * base_unit_x / 4), client_height(height_dlu * base_unit_y / 8),
      font{L"MS Shell Dlg", -mul_div(8, pixels_per_inch, 72), 400, DEFAULT_CHARSET, 0}
{
}

// The derived part and its controls are gone: no handler runs and no control
// is touched here; each window takes its own messages from the queue.
Dialog::~Dialog() { std::erase(g_modeless, this); }

void Dialog::add(Control& c, const Rect& dlu)
{
    // The dialog stores only a pointer, so the control must stay alive as long as the dialog uses
    // it. The rectangle comes in dialog units and is kept in pixels.
    c.owner = this;
    c.rect = to_pixels(dlu);
    controls_.push_back(&c);
}

Label& Dialog::add_label(const std::wstring& text, const Rect& dlu)
{
    // Labels made here belong to the dialog. Each is allocated on its own, so the pointers in
    // controls_ stay good when labels_ grows.
    labels_.push_back(std::make_unique<Label>());
    Label& l = *labels_.back();
    l.text = text;
    add(l, dlu);
    return l;
}

bool Dialog::create_control(Control& c, const Rect& pixels)
{
    // Controls made at run time need the window to exist. Their rectangle is already in pixels,
    // unlike the one given to add().
    if (!created_)
        return false;
    // A control that is created again keeps its place in the list, and with it its place in the
    // Tab order.
    if (std::find(controls_.begin(), controls_.end(), &c) == controls_.end())
        controls_.push_back(&c);
    c.owner = this;
    c.rect = pixels;
    c.created_ = true;
    return true;
}

Rect Dialog::to_pixels(const Rect& d) const
{
    // Integer division drops the fraction: a width of 50 units gives 50 * 6 / 4 = 75 pixels, a
    // height of 14 gives 14 * 13 / 8 = 22.
    return {d.left * base_unit_x / 4, d.top * base_unit_y / 8, d.width * base_unit_x / 4, d.height * base_unit_y / 8};
}

Control* Dialog::control(int id) const
{
    // Ids may repeat; the control added first is returned.
    for (Control* c : controls_)
        if (c->id == id)
            return c;
    return nullptr;
}

bool Dialog::create_window(bool modal)
{
    if (created_)
        return false;
    modal_ = modal;
    // The user may refuse the window. This is asked before the dialog counts as created, so a
    // refusal needs no clean-up and no handler has run.
    if (g_user && !g_user->can_create(*this))
        return false;
    created_ = true;
    // These are reset before OnInitDialog runs, so an EndDialog call made there keeps its effect
    // and its result.
    ended_ = false;
    result_ = 0;
    idle_steps_ = 0;
    focus_ = nullptr;
    if (!modal)
        g_modeless.push_back(this);
    // The controls count as created before OnInitDialog, which normally fills them.
    for (Control* c : controls_)
        c->created_ = true;
    // A modal dialog shows at once; a modeless one stays hidden until ShowWindow, and wait_event
    // passes over hidden dialogs.
    visible_ = modal;
    // TRUE: the system gives the focus to the first control that takes it.
    if (OnInitDialog() && !focus_)
        if (Control* first = next_focus(nullptr, 1))
            change_focus(first);
    return true;
}

void Dialog::destroy_window()
{
    // Runs first, while the dialog and its controls still count as created.
    OnDestroy();
    std::erase(g_modeless, this);
    created_ = false;
    visible_ = false;
    focus_ = nullptr;
    for (Control* c : controls_)
        c->created_ = false;
    // Comes after OnDestroy, so messages posted from that handler are dropped as well. Messages
    // without a window stay in the queue.
    std::erase_if(g_queue, [this](const Message& m) { return m.window && belongs_to(m.window, *this); });
    if (g_user)
        g_user->destroyed(*this);
}

// Returns the value given to EndDialog, or -1 if the window could not be created. The loop runs
// until something sets ended_; EndDialog does not stop the handler that calls it.
int Dialog::DoModal()
{
    if (!create_window(true))
        return -1;
    int idle = 0;
    while (!ended_) {
        // Messages go first, so the next action meets the state they lead to. A message handler
        // may end the dialog, hence the test that follows.
        deliver_messages(*this);
        if (ended_)
            break;
        Action a;
        if (g_user && g_user->next(*this, a)) {
            if (!apply(a))
                g_user->refused(*this, a);
            continue;
        }
        // A user with nothing more to say: the dialog's own defaults first.
        if (idle == 0) {
            std::vector<Action> defaults;
            default_actions(defaults);
            for (const Action& d : defaults)
                if (!ended_)
                    apply(d);
            if (!defaults.empty()) {
                ++idle;
                continue;
            }
        }
        take_default_step(idle++);
    }
    destroy_window();
    return result_;
}

// A user without answers: the default button, then Escape; a dialog that
// refuses both is ended, so nothing waits.
void Dialog::take_default_step(int step)
{
    // Steps 0 to 3 press Enter, 4 and 5 press Escape, and from 6 on the dialog is ended with
    // IDCANCEL.
    if (step < default_enters)
        press_key(Key::Enter);
    else if (step < default_enters + default_escapes)
        press_key(Key::Escape);
    else
        EndDialog(IDCANCEL);
}

bool Dialog::Create(int id, Window* /*parent*/)
{
    // The id only has to match the template the dialog was built for; another one creates nothing.
    if (id != template_id)
        return false;
    return create_window(false);
}

bool Dialog::ShowWindow(int cmd)
{
    // Returns whether the window was visible before, not whether the call worked. The user object
    // is told on each call, even when nothing changed.
    const bool was = visible_;
    if (!created_)
        return false;
    visible_ = cmd != SW_HIDE;
    if (g_user)
        g_user->shown(*this, visible_);
    return was;
}

bool Dialog::DestroyWindow()
{
    if (!created_)
        return false;
    destroy_window();
    return true;
}

void Dialog::EndDialog(int result)
{
    // Only notes the result and the end; the window is taken down later, by DoModal or, for a
    // modeless dialog, by DestroyWindow. From here on apply() refuses further actions.
    result_ = result;
    ended_ = true;
    // A modeless window is only hidden.
    if (!modal_)
        visible_ = false;
}

void Dialog::change_focus(Control* to)
{
    // Focusing the control that already has the focus sends nothing, so repeated clicks on one
    // button give no focus messages.
    if (to == focus_)
        return;
    Control* from = focus_;
    // Changed before either notification, so both handlers already see the new owner of the focus.
    // The loser is told first, then the winner.
    focus_ = to;
    if (from)
        from->notify_command(from->focus_code(false));
    if (to)
        to->notify_command(to->focus_code(true));
}

void Dialog::SetFocus(Control& c)
{
    // A control of another dialog is ignored. Whether the control can take the focus is not
    // checked here; Control::take_focus does that.
    if (c.owner == this)
        change_focus(&c);
}

// The next control that takes the focus after `from` (before it for step -1),
// wrapping around; `from` itself when it is the only one.
Control* Dialog::next_focus(Control* from, int step) const
{
    const int n = static_cast<int>(controls_.size());
    if (n == 0)
        return nullptr;
    // Start values for when `from` is not in the list: -1 makes the forward search begin at the
    // first control, and 0 makes the backward search begin at the last.
    int start = step > 0 ? -1 : 0;
    for (int i = 0; i < n; ++i)
        if (controls_[static_cast<size_t>(i)] == from)
            start = i;
    for (int k = 1; k <= n; ++k) {
        // The remainder of a negative number is negative in C++, so n is added and the remainder
        // taken again: with 5 controls, start 0 and step -1, (-1 % 5 + 5) % 5 = 4. As k goes up to
        // n, `from` itself is tried last.
        const int i = ((start + step * k) % n + n) % n;
        if (controls_[static_cast<size_t>(i)]->takes_focus())
            return controls_[static_cast<size_t>(i)];
    }
    return nullptr;
}

void Dialog::NextDlgCtrl() { change_focus(next_focus(focus_, 1)); }
void Dialog::PrevDlgCtrl() { change_focus(next_focus(focus_, -1)); }

int Dialog::default_button_id() const
{
    // The first button marked as default wins; without one, Enter stands for IDOK.
    for (const Control* c : controls_)
        if (const auto* b = dynamic_cast<const Button*>(c); b && b->default_button)
            return b->id;
    return IDOK;
}

// A key as the dialog manager routes it: Tab moves the focus; Enter clicks the
// focused push button, else the default button; Escape is Cancel; other keys
// go to the focused control.
void Dialog::press_key(Key k)
{
    if (k == Key::Tab || k == Key::ShiftTab) {
        if (k == Key::Tab)
            NextDlgCtrl();
        else
            PrevDlgCtrl();
        return;
    }
    // The focused control sees the key first, but Enter only if it asks for it. A key it does not
    // handle goes on to the rules below, so Escape still cancels from within a list.
    if (focus_ && (k != Key::Enter || focus_->wants_enter()) && focus_->key(k))
        return;
    if (k == Key::Enter) {
        // The click goes straight to OnCommand and not through Button::act, so pressing Enter
        // moves no focus.
        if (auto* b = dynamic_cast<Button*>(focus_))
            OnCommand(b->id, BN_CLICKED);
        else
            OnCommand(default_button_id(), BN_CLICKED);
    } else if (k == Key::Escape) {
        OnCommand(IDCANCEL, BN_CLICKED);
    }
}

void Dialog::OnCommand(int id, int code)
{
    // Other notification codes stop here, so a focus or selection message from a control with the
    // id IDOK does not close the dialog.
    if (code != BN_CLICKED)
        return;
    if (id == IDOK)
        OnOK();
    else if (id == IDCANCEL)
        OnCancel();
}

// Carries out one action and says whether it was taken; the loops report a false to the user
// object. Nothing is accepted before the window exists or after EndDialog.
bool Dialog::apply(const Action& a)
{
    if (!created_ || ended_)
        return false;
    switch (a.kind) {
    case Action::Kind::Press:
        press_key(a.key);
        return true;
    case Action::Kind::Close:
        // A dialog without a close box cannot be closed this way, and the action counts as
        // refused.
        if (!close_box)
            return false;
        OnClose();
        return true;
    case Action::Kind::Resize:
        // The new size is stored before OnSize, so the handler can read it from the members too.
        client_width = a.width;
        client_height = a.height;
        OnSize(a.width, a.height);
        return true;
    case Action::Kind::Inspect:
        if (a.look)
            a.look(*this);
        return true;
    case Action::Kind::ContextMenu: {
        // An id of 0 means the dialog itself. Any other id has to name a visible, enabled control.
        Control* c = a.id ? control(a.id) : nullptr;
        if (a.id && (!c || !c->enabled || !c->visible))
            return false;
        // Points into the action, so it is valid only during this call. It is cleared afterwards
        // even if no menu was opened, so that a later menu does not use an old pick.
        menu_pick_ = &a.pick;
        OnContextMenu(c ? static_cast<Window*>(c) : this, 0, 0);
        menu_pick_ = nullptr;
        return true;
    }
    case Action::Kind::RightClick: {
        Control* c = control(a.id);
        if (!c || !c->enabled || !c->visible)
            return false;
        c->OnRButtonDown();
        return true;
    }
    default:
        // A user reaches only what is on the screen and enabled. Controls may
        // share an id (one made at run time with a template button's): the
        // first that takes the action has it.
        for (Control* c : controls_)
            if (c->id == a.id && c->enabled && c->visible && c->act(a))
                return true;
        return false;
    }
}

void Dialog::choice_actions(int n, std::vector<Action>& out)
{
    // Turns a choice number into actions: a negative one cancels, any other selects that line in
    // the dialog's first list box. A line past the end adds nothing. No Enter is added, so the
    // selection alone does not close the dialog.
    if (n < 0) {
        out.push_back(press(Key::Escape));
        return;
    }
    for (Control* c : controls_)
        if (auto* list = dynamic_cast<ListBox*>(c)) {
            if (n < list->GetCount())
                out.push_back(select(list->id, n));
            return;
        }
}

// ---------------------------------------------------------------------------
// The thread's message queue
// ---------------------------------------------------------------------------

void post_message(Window* w, unsigned message, uintptr_t wparam, intptr_t lparam)
{
    // Only queues the message; the handler runs when a loop next calls deliver_messages. With a
    // null window this is the same as post_thread_message.
    g_queue.push_back({w, message, wparam, lparam});
}

void post_thread_message(unsigned message, uintptr_t wparam, intptr_t lparam)
{
    g_queue.push_back({nullptr, message, wparam, lparam});
}

bool peek_message(Message& out, unsigned first, unsigned last, bool remove)
{
    for (auto it = g_queue.begin(); it != g_queue.end(); ++it) {
        // Messages for a window are left to deliver_messages, whatever their number.
        if (it->window)
            continue;
        // first and last both 0 means no filter; otherwise both ends belong to the range.
        if ((first || last) && (it->message < first || it->message > last))
            continue;
        out = *it;
        if (remove)
            g_queue.erase(it);
        return true;
    }
    return false;
}

int remove_messages(unsigned message)
{
    // Removes thread messages only; a message with the same number addressed to a window stays.
    // Returns how many went.
    return static_cast<int>(std::erase_if(g_queue, [message](const Message& m) {
        return !m.window && m.message == message;
    }));
}

void deliver_messages(Dialog& d)
{
    // Handlers may post more: take one at a time.
    for (;;) {
        auto it = std::find_if(g_queue.begin(), g_queue.end(),
                               [&d](const Message& m) { return m.window && belongs_to(m.window, d); });
        if (it == g_queue.end())
            return;
        // Copied and taken out before the handler runs: the handler may post, which makes
        // iterators into the queue invalid, and a nested loop must not deliver the same message
        // again. The search then starts over from the front, so messages posted meanwhile are
        // delivered too.
        const Message m = *it;
        g_queue.erase(it);
        m.window->OnMessage(m.message, m.wparam, m.lparam);
    }
}

const std::deque<Message>& message_queue() { return g_queue; }

// ---------------------------------------------------------------------------
// The host's event wait and the modeless loop
// ---------------------------------------------------------------------------

int wait_event(Event& ev, int mask)
{
    // Returns 0 with an event filled in, or 1 when nothing further can happen: no window is shown,
    // or the newest one has used up its default steps.
    ev = Event{};
    for (;;) {
        // Counts by index and reads the size anew each round, because a handler may open or
        // destroy a modeless dialog and so change the list.
        for (size_t i = 0; i < g_modeless.size(); ++i)
            deliver_messages(*g_modeless[i]);
        Message m;
        // The end message is a thread message, and its wparam carries the dialog's result. It is
        // looked for only if the caller asked for message events, and before the user gets another
        // turn.
        if ((mask & EVENT_MESSAGE) && peek_message(m, WM_KMV_END, WM_KMV_END)) {
            ev.kind = EVENT_MESSAGE;
            ev.value = static_cast<intptr_t>(m.wparam);
            return 0;
        }
        // The user acts on what is on the screen: the newest shown window.
        Dialog* d = nullptr;
        for (auto it = g_modeless.rbegin(); it != g_modeless.rend() && !d; ++it)
            if ((*it)->visible_ && !(*it)->ended_)
                d = *it;
        if (!d)
            return 1;
        Action a;
        if (g_user && g_user->next(*d, a)) {
            if (!d->apply(a))
                g_user->refused(*d, a);
            continue;
        }
        // Four times Enter and twice Escape make 6 steps, counted per dialog and set back when its
        // window is created. A dialog still shown after that is not ended by force as in DoModal;
        // the wait just gives up.
        if (d->idle_steps_ >= default_enters + default_escapes)
            return 1;
        d->take_default_step(d->idle_steps_++);
    }
}

int run_modeless(Dialog& d, int template_id, const GetEvent& get_event)
{
    // An end message left over from an earlier dialog would otherwise close this one at once.
    remove_messages(WM_KMV_END);
    if (!d.Create(template_id, nullptr))
        return 0;
    d.ShowWindow(SW_SHOWNORMAL);
    int result = 0;
    for (;;) {
        Event ev;
        // A failed wait or another kind of event leaves the loop with result 0, the same value as
        // for a dialog that could not be created.
        if (get_event(L"", ev, EVENT_MESSAGE) != 0 || ev.kind != EVENT_MESSAGE)
            break;
        // An end message with any other value is passed over and the waiting goes on.
        if (ev.value == IDOK || ev.value == IDCANCEL) {
            result = static_cast<int>(ev.value);
            break;
        }
    }
    // Reached on each way out of the loop, so the window does not stay in the list of modeless
    // dialogs.
    d.DestroyWindow();
    return result;
}

void reset()
{
    // Forgets the shared state without touching the dialogs: no handler runs, and a dialog that
    // was open still counts itself as created.
    g_queue.clear();
    g_user = nullptr;
    g_modeless.clear();
}

} // namespace ui
