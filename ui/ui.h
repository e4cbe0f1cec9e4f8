// ui.h - headless model of the dialog and control classes.
//
// The add-in's dialogs are plain code over this model; nothing is drawn. What a
// dialog needs of a window system is here: ids, texts, enabled and visible
// states, focus order, selections, values, notifications and the thread's
// message queue, so that a test can open a dialog, act as a user would and read
// the result.
//
// How to use it:
// - A dialog derives from `Dialog`, names its template id, caption and size, and
//   in its constructor adds its controls in template order (`add`, `add_label`).
//   Template order is focus (tab) order; only enabled, visible controls with a
//   tab stop take the focus.
// - Controls are members of the dialog (`ListBox`, `Edit`, `Button`,
//   `ProgressBar`, `Label`, ...), found by id with `control(id)`. A new kind of
//   control derives from `Control` and takes user actions in `act` and keys in
//   `key`; it tells its dialog what happened through `notify` (WM_COMMAND) or
//   `notify_owner` (WM_NOTIFY), which reach `Dialog::OnCommand` / `OnNotify`.
// - The message map is a set of virtuals: `OnInitDialog`, `OnOK`, `OnCancel`,
//   `OnCommand` (call the base for IDOK / IDCANCEL), `OnNotify`, `OnSize`,
//   `OnClose`, `OnDestroy`, `OnMessage` (anything posted to the window).
// - Modal: `DoModal` creates the window, runs `OnInitDialog`, then takes the
//   user's actions one at a time until `EndDialog`; it returns the end code, or
//   -1 when the window could not be created. The user is the installed `User`:
//   a `Script` of actions in tests, the host's answers in a post run. A user who
//   has nothing more to say presses Enter (the default button) a few times, then
//   Escape; a dialog that stays open after that ends with IDCANCEL. Nothing
//   ever waits.
// - Modeless: `Create`, `ShowWindow`, `DestroyWindow`; the code that owns the
//   dialog drives it with `apply` (the same actions a script holds), or runs it
//   with `run_modeless`, the loop of a tool command: it waits for events with
//   the host's event function, whose wait is `wait_event` here: it plays the
//   user's actions on the open modeless dialog and returns the end message
//   WM_KMV_END as an event. A user without answers presses Enter a few times,
//   then Escape, then the wait gives up, so nothing waits there either.
// - The thread's message queue: `post_message` to a window (delivered by the
//   modal loop before the next user action, or by `deliver_messages`) and
//   `post_thread_message` with no window, which stays until a loop reads it
//   (`peek_message`) or drains it (`remove_messages`).
// - Fonts are recorded only: a control keeps the font it was given.
// - `reset` empties the queue and removes the installed user: tests start clean.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui {

// Command ids, messages and notification codes, with the values the system uses.
enum : int { IDOK = 1, IDCANCEL = 2 };
enum : unsigned { WM_SIZE = 0x0005, WM_CLOSE = 0x0010, WM_COMMAND = 0x0111, WM_APP = 0x8000 };
// The add-in's modeless dialogs end their command's loop with this thread
// message; wParam 1 is OK, 2 Cancel.
inline constexpr unsigned WM_KMV_END = WM_APP + 40;
enum : int { BN_CLICKED = 0, BN_SETFOCUS = 6, BN_KILLFOCUS = 7 };
enum : int { LBN_SELCHANGE = 1, LBN_DBLCLK = 2, LBN_SETFOCUS = 4, LBN_KILLFOCUS = 5 };
enum : int { EN_SETFOCUS = 0x100, EN_KILLFOCUS = 0x200, EN_CHANGE = 0x300 };
enum : int { SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOW = 5 };
enum : int { LB_ERR = -1 };
enum : int { DEFAULT_CHARSET = 1 };
// Sent (WM_NOTIFY) by a property grid when the user changed an entry's value.
enum : int { GRID_PROPERTY_CHANGED = 0x7000 };

// Vertical pixels per logical inch of the screen the model stands for.
inline constexpr int pixels_per_inch = 96;
// a * b / c rounded to the nearest integer (MulDiv); -1 when c is 0.
int mul_div(int a, int b, int c);

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

// A font as CreateFont is given it; recorded only.
struct Font {
    std::wstring face;
    int height = 0;
    int weight = 0;
    int charset = 0;
    int pitch_and_family = 0;
    bool operator==(const Font&) const = default;
};

enum class Key { Enter, Escape, Tab, ShiftTab, Up, Down, Home, End };

class Dialog;
struct Event;
int wait_event(Event& ev, int mask);

// One thing a user does. Build them with the functions below.
struct Action {
    enum class Kind { Press, Click, DoubleClick, Select, Type, Close, Resize, Inspect, Edit, Check, ContextMenu, RightClick };
    Kind kind = Kind::Press;
    Key key = Key::Enter;
    int id = 0;                        // the control acted on
    int index = -1;                    // a line of a list
    std::wstring text;                 // typed text
    std::vector<std::wstring> path;    // an entry of a tree or grid, by names from the top
    int width = 0, height = 0;         // Resize: the new client size
    std::function<void(Dialog&)> look; // Inspect: reads the dialog, changes nothing
    std::wstring pick;                 // ContextMenu: the menu entry chosen

    std::wstring describe() const;
};

Action press(Key key);
Action click(int id);
Action select(int id, int line);                 // a click on a line of a list
Action double_click(int id, int line);
Action type(int id, const std::wstring& text);   // replaces an edit's text
Action close();                                  // the caption's close box
Action resize(int width, int height);
Action inspect(std::function<void(Dialog&)> look);
// Types `text` into the grid or tree entry at `path` of control `id`.
Action edit(int id, std::vector<std::wstring> path, const std::wstring& text);
// Selects the grid or tree entry at `path` of control `id`.
Action select_entry(int id, std::vector<std::wstring> path);
// A click on the state icon (the check box) of the tree entry at `path`.
Action check_entry(int id, std::vector<std::wstring> path);
// A right click on control `id` (0: the dialog itself) that opens the context
// menu (WM_CONTEXTMENU), and the menu entry picked by its text; an empty text,
// or one the menu does not offer enabled, dismisses the menu.
Action context_menu(int id, const std::wstring& pick);
// The right mouse button pressed on control `id` (WM_RBUTTONDOWN).
Action right_click(int id);
// Drags the slider `id` to `position`.
Action slide(int id, int position);

// Something with a window: a dialog or a control. Messages posted to it reach
// OnMessage.
class Window {
public:
    virtual ~Window();
    virtual void OnMessage(unsigned /*message*/, uintptr_t /*wparam*/, intptr_t /*lparam*/) {}
    bool is_window() const { return created_; }

protected:
    bool created_ = false;
};

class Control : public Window {
public:
    Control(int id, std::wstring kind) : id(id), kind(std::move(kind)) {}
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    const int id;
    const std::wstring kind;   // the window class ("ListBox", "RichEdit20W", ...)
    std::wstring text;         // the window text (caption of a button or label)
    Rect rect;                 // in the dialog's client pixels
    bool enabled = true;
    bool visible = true;
    bool tab_stop = true;
    bool notify = true;        // sends its notifications to the dialog
    Font font;
    bool has_font = false;
    Dialog* owner = nullptr;
    // What the owner's WM_NOTIFY handler answers (*pResult); 0 before each one.
    intptr_t notify_result = 0;
    // Right-button presses given to the default window procedure (CWnd::Default).
    int default_right_buttons = 0;

    void SetFont(const Font& f) { font = f; has_font = true; }
    void EnableWindow(bool on) { enabled = on; }
    void ShowWindow(int cmd) { visible = cmd != SW_HIDE; }
    void MoveWindow(const Rect& r) { rect = r; }
    void SetWindowText(const std::wstring& t) { text = t; }
    const std::wstring& GetWindowText() const { return text; }

    bool takes_focus() const { return tab_stop && enabled && visible; }
    // A user action aimed at this control; false when it does not take it.
    virtual bool act(const Action& /*a*/) { return false; }
    // A key while the control has the focus; false when the dialog handles it.
    virtual bool key(Key /*k*/) { return false; }
    // The notification sent when the control gains or loses the focus; -1 none.
    virtual int focus_code(bool /*gained*/) const { return -1; }
    // Keys the control wants for itself (DLGC_WANTALLKEYS); Enter then stays here.
    virtual bool wants_enter() const { return false; }
    // WM_RBUTTONDOWN; by default the window procedure's own handling.
    virtual void OnRButtonDown() { Default(); }
    void Default() { ++default_right_buttons; }

    friend class Dialog;

protected:
    // WM_COMMAND to the owner with this control's id (when it notifies).
    void notify_command(int code);
    // WM_NOTIFY to the owner.
    void notify_owner(int code);
    // Moves the focus here, as a click does.
    void take_focus();
};

class Label : public Control {
public:
    explicit Label(int id = -1) : Control(id, L"Static") { tab_stop = false; }
};

class Button : public Control {
public:
    explicit Button(int id, bool default_button = false) : Control(id, L"Button"), default_button(default_button) {}
    bool default_button;
    bool act(const Action& a) override;
    int focus_code(bool gained) const override;
};

// An automatic check box: a click toggles it, then the dialog hears of it.
class CheckBox : public Button {
public:
    explicit CheckBox(int id) : Button(id) {}
    int GetCheck() const { return checked_; }
    void SetCheck(int state) { checked_ = state; }
    bool act(const Action& a) override;

private:
    int checked_ = 0;
};

class ListBox : public Control {
public:
    explicit ListBox(int id) : Control(id, L"ListBox") {}
    int AddString(const std::wstring& s);
    void ResetContent();
    int GetCount() const { return static_cast<int>(items_.size()); }
    std::wstring GetText(int line) const;
    int GetCurSel() const { return current_; }
    // Selects a line; -1 clears the selection. LB_ERR for a line outside the list.
    int SetCurSel(int line);

    bool act(const Action& a) override;
    bool key(Key k) override;
    int focus_code(bool gained) const override;

private:
    bool move_to(int line);   // selection by the user: notifies
    std::vector<std::wstring> items_;
    int current_ = -1;
};

// An edit box; with the kind "RichEdit20W" the rich-text pane.
class Edit : public Control {
public:
    explicit Edit(int id, std::wstring kind = L"Edit") : Control(id, std::move(kind)) {}
    bool read_only = false;
    bool multi_line = false;
    bool act(const Action& a) override;
    int focus_code(bool gained) const override;
    bool wants_enter() const override { return multi_line && !read_only; }
};

// The host's numeric edit boxes (MCInt, MCReal): each holds its value, which
// DDX_ProcessEditInt / DDX_ProcessEditReal exchange with its text. A text that is
// not a whole number keeps the value and is shown again as it was.
class MCInt : public Edit {
public:
    explicit MCInt(int id) : Edit(id) {}
    int32_t value = 0;
    void SetValue(int32_t v) { value = v; }
    int32_t GetValue() const { return value; }
};
class MCReal : public Edit {
public:
    explicit MCReal(int id) : Edit(id) {}
    double value = 0;
    int host_right_buttons = 0;   // right-button presses the host's own handling took
    void SetValue(double v) { value = v; }
    double GetValue() const { return value; }
    // The host's right-button handling of a real box.
    virtual void MCReal_OnRButtonDown() { ++host_right_buttons; }
    void OnRButtonDown() override { MCReal_OnRButtonDown(); }
};
// save true: the text becomes the value; false: the value is shown as text.
void DDX_ProcessEditInt(bool save, MCInt& edit);
void DDX_ProcessEditReal(bool save, MCReal& edit);

// --- tree control ---
// Item states and the state-image index (bits 12..15 of the state).
enum : unsigned { TVIS_SELECTED = 0x2, TVIS_BOLD = 0x10, TVIS_EXPANDED = 0x20, TVIS_STATEIMAGEMASK = 0xF000 };
constexpr unsigned INDEXTOSTATEIMAGEMASK(int i) { return static_cast<unsigned>(i) << 12; }
// Notifications (WM_NOTIFY codes) and their causes.
enum : int { NM_CLICK = -2, TVN_SELCHANGING = -450, TVN_SELCHANGED = -451, TVN_ITEMEXPANDING = -454,
             TVN_ITEMEXPANDED = -455 };
enum : int { TVC_UNKNOWN = 0, TVC_BYMOUSE = 1, TVC_BYKEYBOARD = 2 };
enum : int { TVE_COLLAPSE = 1, TVE_EXPAND = 2 };
enum : unsigned { TVHT_NOWHERE = 0x1, TVHT_ONITEMLABEL = 0x4, TVHT_ONITEMSTATEICON = 0x40 };

struct TreeItem;
using HTREEITEM = TreeItem*;

// What a tree notification carries (NMTREEVIEW): the cause and the items.
struct NMTREEVIEW {
    int action = TVC_UNKNOWN;
    HTREEITEM old_item = nullptr;
    HTREEITEM new_item = nullptr;
};

// A tree of items (CTreeCtrl). Items are found by a path of texts from the top:
// a path element matches an item whose text is the element, or starts with it
// followed by a blank ("3" finds "3 - T1 - ..."). With `checkboxes`
// (TVS_CHECKBOXES) a click on an item's state icon notifies NM_CLICK and then,
// unless the owner answered nonzero, advances the item's state image by one
// (back to 1 after the last image).
class TreeCtrl : public Control {
public:
    explicit TreeCtrl(int id);
    ~TreeCtrl() override;
    bool checkboxes = false;
    NMTREEVIEW nm;   // the notification being sent

    // parent nullptr: at the top; the item goes last.
    HTREEITEM InsertItem(const std::wstring& text, HTREEITEM parent = nullptr);
    bool DeleteItem(HTREEITEM item);
    void DeleteAllItems();
    int GetCount() const;
    HTREEITEM GetRootItem() const;
    HTREEITEM GetChildItem(HTREEITEM item) const;
    HTREEITEM GetNextSiblingItem(HTREEITEM item) const;
    HTREEITEM GetParentItem(HTREEITEM item) const;
    bool ItemHasChildren(HTREEITEM item) const;
    std::wstring GetItemText(HTREEITEM item) const;
    uintptr_t GetItemData(HTREEITEM item) const;
    bool SetItemData(HTREEITEM item, uintptr_t data);
    unsigned GetItemState(HTREEITEM item, unsigned mask) const;
    bool SetItemState(HTREEITEM item, unsigned state, unsigned mask);
    int state_image(HTREEITEM item) const { return static_cast<int>(GetItemState(item, TVIS_STATEIMAGEMASK) >> 12); }
    bool Expand(HTREEITEM item, int code);
    // TVGN_CARET: notifies TVN_SELCHANGING (nonzero answer: no change) and
    // TVN_SELCHANGED; nullptr clears the selection.
    bool SelectItem(HTREEITEM item);
    HTREEITEM GetSelectedItem() const { return selected_; }
    // The state image list (TVSIL_STATE): how many images it holds.
    void SetStateImageCount(int count) { state_images_ = count; }
    int GetStateImageCount() const { return state_images_; }
    // The item and hit-test flags of the last click (the cursor position).
    HTREEITEM HitTest(unsigned* flags) const;

    HTREEITEM find(const std::vector<std::wstring>& path) const;
    // Every item as indented text lines, with its state image and [b] for bold.
    std::wstring dump() const;

    bool act(const Action& a) override;

private:
    bool change_selection(HTREEITEM item, int action);
    void forget(HTREEITEM item);
    std::unique_ptr<TreeItem> top_;
    HTREEITEM selected_ = nullptr;
    HTREEITEM hit_ = nullptr;
    unsigned hit_flags_ = TVHT_NOWHERE;
    int state_images_ = 0;
};

// A track bar (CSliderCtrl). The user drags it to a position (`slide`); the
// owner hears WM_HSCROLL with TB_THUMBPOSITION, then TB_ENDTRACK (SB_ENDSCROLL).
enum : int { TB_THUMBPOSITION = 4, SB_ENDSCROLL = 8 };
class Slider : public Control {
public:
    explicit Slider(int id) : Control(id, L"msctls_trackbar32") {}
    // Pixels from either end of the bar to the ticks of its end positions.
    static constexpr int inset = 13;
    void SetRange(int low, int high);
    int GetRangeMin() const { return low_; }
    int GetRangeMax() const { return high_; }
    // Positions outside the range are clamped to it.
    void SetPos(int position);
    int GetPos() const { return position_; }
    void SetTicFreq(int f) { tic_freq_ = f; }
    int GetTicFreq() const { return tic_freq_; }
    // Pixel position within the bar of tick i, the tick of position low + 1 + i;
    // -1 when there is none.
    int GetTicPos(int i) const;
    bool act(const Action& a) override;

private:
    int low_ = 0, high_ = 100, position_ = 0, tic_freq_ = 1;
};

// --- popup menus ---
enum : unsigned { MF_STRING = 0x0, MF_GRAYED = 0x1, MF_DISABLED = 0x2, MF_SEPARATOR = 0x800 };
enum : unsigned { TPM_NONOTIFY = 0x80, TPM_RETURNCMD = 0x100 };
struct MenuItem {
    unsigned flags = MF_STRING;
    int command = 0;
    std::wstring text;
    bool operator==(const MenuItem&) const = default;
};
class Menu {
public:
    bool CreatePopupMenu();
    bool AppendMenu(unsigned flags, int command = 0, const std::wstring& text = L"");
    // Shows the menu for `owner` and takes the user's pick: its command with
    // TPM_RETURNCMD (0 when dismissed); without it the command goes to the
    // owner's OnCommand and the result is nonzero when one was picked.
    int TrackPopupMenu(unsigned flags, int x, int y, Dialog& owner);
    std::vector<MenuItem> items;
};

class ProgressBar : public Control {
public:
    explicit ProgressBar(int id) : Control(id, L"msctls_progress32") { tab_stop = false; }
    int low = 0, high = 100, position = 0;
    void SetRange(int l, int h);
    // Positions outside the range are clamped to it, as the control does.
    int SetPos(int p);
    int GetPos() const { return position; }
};

// A list view (CListCtrl) in list mode: one text per item, one selected item at
// most. With `sort_ascending` (LVS_SORTASCENDING) an item goes to its place in
// the order of the texts (ignoring letter case), wherever it was inserted.
enum : unsigned { LVNI_ALL = 0x0, LVNI_SELECTED = 0x2 };
class ListCtrl : public Control {
public:
    explicit ListCtrl(int id) : Control(id, L"SysListView32") {}
    bool sort_ascending = false;
    bool show_selection_always = false;   // LVS_SHOWSELALWAYS
    bool column_header = true;            // false: LVS_NOCOLUMNHEADER
    bool vertical_scroll = false;         // WS_VSCROLL

    // The new item's index, -1 for an index outside 0..count.
    int InsertItem(int index, const std::wstring& text);
    bool DeleteItem(int index);
    int GetItemCount() const { return static_cast<int>(items_.size()); }
    std::wstring GetItemText(int index, int sub_item = 0) const;
    // The next item after `start` (-1: from the first) with the flags; -1 when none.
    int GetNextItem(int start, unsigned flags) const;
    // Selects an item; -1 clears the selection.
    bool SetSelection(int index);

    // A click on an item selects it.
    bool act(const Action& a) override;

private:
    std::vector<std::wstring> items_;
    int selected_ = -1;
};

// The value of a grid entry (COleVariant): none, a 32-bit integer, a double or
// a wide string.
struct Variant {
    enum class Type { Empty, Int, Double, String };
    Type type = Type::Empty;
    int32_t i = 0;
    double d = 0;
    std::wstring s;
    static Variant of(int32_t v) { return {Type::Int, v, 0, {}}; }
    static Variant of(double v) { return {Type::Double, 0, v, {}}; }
    static Variant of(const std::wstring& v) { return {Type::String, 0, 0, v}; }
    bool operator==(const Variant&) const = default;
};

// One entry of a property grid: a group (top level, or a value list) or a
// property with a value. The grid, or the entry above, owns its entries.
class GridProperty {
public:
    // A group; a value list is a group whose members are edited one by one.
    explicit GridProperty(std::wstring group_name, bool value_list = false);
    GridProperty(std::wstring name, Variant value, std::wstring description = L"", uintptr_t data = 0);

    const std::wstring& GetName() const { return name_; }
    const Variant& GetValue() const { return value_; }
    const Variant& GetOriginalValue() const { return original_; }
    void SetValue(const Variant& v);
    const std::wstring& GetDescription() const { return description_; }
    void SetDescription(const std::wstring& d) { description_ = d; }
    uintptr_t GetData() const { return data_; }
    void SetData(uintptr_t d) { data_ = d; }
    bool IsGroup() const { return group_; }
    bool IsValueList() const { return value_list_; }
    bool IsModified() const { return !group_ && !(value_ == original_); }
    // Choices of a drop-down; with AllowEdit(false) only they can be chosen.
    void AddOption(const std::wstring& option) { options_.push_back(option); }
    const std::vector<std::wstring>& options() const { return options_; }
    void AllowEdit(bool allow) { allow_edit_ = allow; }
    bool IsAllowEdit() const { return allow_edit_; }
    void Expand(bool on) { expanded_ = on; }
    bool IsExpanded() const { return expanded_; }

    GridProperty& AddSubItem(std::unique_ptr<GridProperty> p);
    int GetSubItemsCount() const { return static_cast<int>(subs_.size()); }
    GridProperty* GetSubItem(int i) const;
    GridProperty* GetParent() const { return parent_; }

    // What the grid's editor does with the text a user types: a number for an
    // integer or a double, any text for a string, one of the options for a
    // drop-down that allows no editing. False (value unchanged) otherwise.
    bool edit_text(const std::wstring& text);

private:
    std::wstring name_;
    Variant value_, original_;
    std::wstring description_;
    uintptr_t data_ = 0;
    bool group_ = false, value_list_ = false, allow_edit_ = true, expanded_ = true;
    std::vector<std::wstring> options_;
    std::vector<std::unique_ptr<GridProperty>> subs_;
    GridProperty* parent_ = nullptr;
};

// RGB colours of a grid; -1 leaves one at its default.
struct GridColors {
    long background = -1, text = -1, group_background = -1, group_text = -1, description_background = -1,
         description_text = -1, lines = -1;
};
inline long rgb(int r, int g, int b) { return r | (g << 8) | (b << 16); }

// A property grid: top-level entries, the selected one and its description.
class PropertyGrid : public Control {
public:
    explicit PropertyGrid(int id) : Control(id, L"MfcPropertyGrid") {}
    bool header = false;
    std::wstring column_titles[2];
    bool description_area = false;
    int description_rows = 3;
    bool vs_dot_net_look = false;
    bool mark_modified = false;
    bool alphabetic = false;
    GridColors colors;
    int laid_out_width = 0, laid_out_height = 0;   // the last WM_SIZE it had

    GridProperty& AddProperty(std::unique_ptr<GridProperty> p);
    int GetPropertyCount() const { return static_cast<int>(items_.size()); }
    GridProperty* GetProperty(int i) const;
    void RemoveAll();
    // The entry at a path of names from the top; nullptr when there is none.
    GridProperty* find(const std::vector<std::wstring>& path) const;
    GridProperty* GetCurSel() const { return selected_; }
    // The description area: the selected entry's help text.
    std::wstring description_text() const { return selected_ ? selected_->GetDescription() : std::wstring(); }

    bool act(const Action& a) override;
    void OnMessage(unsigned message, uintptr_t wparam, intptr_t lparam) override;

private:
    std::vector<std::unique_ptr<GridProperty>> items_;
    GridProperty* selected_ = nullptr;
};

// The environment of the dialogs: who acts on them. Installed with
// install_user; none installed means nobody: dialogs take their defaults.
class User {
public:
    virtual ~User() = default;
    // Before a dialog's window is created; false: it cannot be (DoModal gives -1,
    // Create false).
    virtual bool can_create(Dialog& /*d*/) { return true; }
    // The next action on the modal dialog `d`; false when there is none.
    virtual bool next(Dialog& /*d*/, Action& /*a*/) { return false; }
    // An action the dialog did not take (no such control, disabled, hidden...).
    virtual void refused(Dialog& /*d*/, const Action& /*a*/) {}
    // A window shown or hidden (ShowWindow), and destroyed.
    virtual void shown(Dialog& /*d*/, bool /*visible*/) {}
    virtual void destroyed(Dialog& /*d*/) {}
    // What a control of `d` shows changed under the program's hand (a progress
    // bar moved): a user watching the window sees it.
    virtual void changed(Dialog& /*d*/, Control& /*c*/) {}
};

User* user();                 // the installed user, or nullptr
void install_user(User* u);   // not owned; nullptr removes it

// Installs a user for one scope and puts the previous one back.
class UserScope {
public:
    explicit UserScope(User* u) : previous_(user()) { install_user(u); }
    ~UserScope() { install_user(previous_); }
    UserScope(const UserScope&) = delete;
    UserScope& operator=(const UserScope&) = delete;

private:
    User* previous_;
};

// A test's user: actions queued in advance, taken in order across dialogs.
class Script : public User {
public:
    std::deque<Action> actions;
    int failing_creates = 0;             // this many next creations fail
    std::vector<std::wstring> refusals;  // actions a dialog did not take
    int unanswered = 0;                  // times a modal dialog found the script empty
    std::vector<std::string> opened;     // class names of the dialogs created, in order

    Script& then(Action a)
    {
        actions.push_back(std::move(a));
        return *this;
    }
    bool can_create(Dialog& d) override;
    bool next(Dialog& d, Action& a) override;
    void refused(Dialog& d, const Action& a) override;
};

class Dialog : public Window {
public:
    Dialog(std::string class_name, int template_id, std::wstring caption, int width_dlu, int height_dlu);
    ~Dialog() override;
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    const std::string class_name;
    const int template_id;
    std::wstring caption;
    // What the dialog asks, in a user's words, for messages outside it (a
    // command's notes); empty: its caption says it.
    std::wstring question;
    std::wstring asks() const { return question.empty() ? caption : question; }
    bool close_box = true;      // a system menu with the close box
    int client_width, client_height;
    Font font;                  // the template's font

    // Modal run; IDOK, IDCANCEL or another EndDialog code, -1 when not created.
    int DoModal();
    // Modeless creation from `template_id`; false when it fails.
    bool Create(int template_id, Window* parent = nullptr);
    bool ShowWindow(int cmd);
    bool DestroyWindow();
    void EndDialog(int result);
    bool visible() const { return visible_; }
    bool is_modal() const { return modal_; }
    bool ended() const { return ended_; }
    int result() const { return result_; }

    // Controls, by id (nullptr when there is none), and in template order.
    Control* control(int id) const;
    const std::vector<Control*>& controls() const { return controls_; }

    // Focus.
    Control* GetFocus() const { return focus_; }
    void SetFocus(Control& c);
    void NextDlgCtrl();   // WM_NEXTDLGCTL forward
    void PrevDlgCtrl();

    // One user action; false when the dialog did not take it.
    bool apply(const Action& a);
    // The actions of a user who answers with a number: a line of the first list
    // for n >= 0, Escape for n < 0. Dialogs with other controls say their own.
    virtual void choice_actions(int n, std::vector<Action>& out);
    // Whether answers given as numbers (a command's --choose) are meant for this
    // dialog; one that takes none is left to its defaults.
    virtual bool answers_choices() const { return true; }
    // What a user without (further) answers does first, before the default keys.
    virtual void default_actions(std::vector<Action>& /*out*/) {}
    // What the dialog shows, in a line, for records and terminal prompts.
    virtual std::wstring describe() const { return caption; }
    // Exchanges the controls' values with their texts (DoDataExchange).
    bool UpdateData(bool save = true)
    {
        DoDataExchange(save);
        return true;
    }
    // Popup menus shown, in order (what TrackPopupMenu offered).
    std::vector<std::vector<MenuItem>> menus_shown;

    // Message map.
    virtual bool OnInitDialog() { return true; }
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    virtual void OnCommand(int id, int code);
    virtual void OnNotify(int /*id*/, int /*code*/) {}
    virtual void OnSize(int /*width*/, int /*height*/) {}
    virtual void OnClose() { OnCommand(IDCANCEL, BN_CLICKED); }
    virtual void OnDestroy() {}
    virtual void DoDataExchange(bool /*save*/) {}
    // WM_CONTEXTMENU: `w` the window clicked (a control, or the dialog), at a
    // point in screen pixels.
    virtual void OnContextMenu(Window* /*w*/, int /*x*/, int /*y*/) {}
    // WM_HSCROLL from a slider: the scroll code and the position.
    virtual void OnHScroll(int /*code*/, int /*position*/, Control* /*bar*/) {}

    friend class Menu;

protected:
    // Template controls, in order; a label without a member is owned here.
    void add(Control& c, const Rect& dlu);
    // A control created while the window exists (CWnd::Create with the dialog as
    // parent), after the template's in focus order, at `pixels`; false when the
    // dialog has no window.
    bool create_control(Control& c, const Rect& pixels);
    Label& add_label(const std::wstring& text, const Rect& dlu);
    // Dialog units to client pixels, by the template font's base units.
    Rect to_pixels(const Rect& dlu) const;

private:
    bool create_window(bool modal);
    void destroy_window();
    void press_key(Key k);
    void change_focus(Control* to);
    Control* next_focus(Control* from, int step) const;
    int default_button_id() const;
    void take_default_step(int step);
    friend int wait_event(Event& ev, int mask);

    std::vector<Control*> controls_;
    std::vector<std::unique_ptr<Label>> labels_;
    Control* focus_ = nullptr;
    const std::wstring* menu_pick_ = nullptr;   // the pick of the action being applied
    bool visible_ = false;
    bool modal_ = false;
    bool ended_ = false;
    int result_ = 0;
    int idle_steps_ = 0;   // default steps taken for a user without answers (modeless)
};

// --- the thread's message queue ---
struct Message {
    Window* window = nullptr;   // nullptr: a thread message
    unsigned message = 0;
    uintptr_t wparam = 0;
    intptr_t lparam = 0;
};
void post_message(Window* w, unsigned message, uintptr_t wparam, intptr_t lparam);
void post_thread_message(unsigned message, uintptr_t wparam, intptr_t lparam);
// Takes the first thread message within [first, last] (both 0: any); false when
// there is none.
bool peek_message(Message& out, unsigned first = 0, unsigned last = 0, bool remove = true);
// Removes every thread message of this kind; their count.
int remove_messages(unsigned message);
// Delivers the messages posted to `w` and its controls, in order.
void deliver_messages(Dialog& w);
const std::deque<Message>& message_queue();

// --- the host's event wait and the modeless loop of a tool command ---
// An event as the host's event function gives it (MCEvent): the end message
// comes as kind EVENT_MESSAGE with its wParam as value.
inline constexpr int EVENT_MESSAGE = 512;
struct Event {
    int kind = 0;
    intptr_t value = 0;
};
// One wait for an event of the kinds in `mask`, as the host's event function
// waits while the add-in's modeless dialogs are open: messages posted to their
// windows are delivered and the user acts on the newest visible one, until a
// WM_KMV_END arrives in the thread's queue (0, `ev` its event; other thread
// messages stay for their own loops). Nonzero, `ev` cleared, when none will
// come: no modeless dialog is open, or its user has done all there is.
int wait_event(Event& ev, int mask);

// The loop of a tool command's modeless dialog, run on the host's event
// function `get_event` (asked with an empty prompt and the mask EVENT_MESSAGE):
// the dialog is created from `template_id` without a parent (nothing more
// when that fails) and shown; events are taken until `get_event` returns
// nonzero, an event of another kind, or the end message with 1 (OK) or 2
// (Cancel); then the window is destroyed. An end message left in the queue
// before (the progress window's buttons post it too) would end the loop at
// once, so those are removed first. Returns the last event's value when the
// loop ended on OK or Cancel, else 0.
using GetEvent = std::function<int(const std::wstring& prompt, Event& ev, int mask)>;
int run_modeless(Dialog& d, int template_id, const GetEvent& get_event);

// Empties the queue and removes the installed user.
void reset();

} // namespace ui
