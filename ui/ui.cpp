// ui.cpp - the headless dialog model: controls, focus, the modal loop, users and
// the thread's message queue. See ui.h for how the pieces fit.
#include "ui/ui.h"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

User* g_user = nullptr;
std::deque<Message> g_queue;

// Base units of the template font ("MS Shell Dlg" 8 pt at 96 pixels per inch):
// a dialog unit is a quarter of the average character width and an eighth of
// its height.
constexpr int base_unit_x = 6, base_unit_y = 13;

// Enter and Escape a user without answers presses before the dialog is ended.
constexpr int default_enters = 4, default_escapes = 2;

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
    if (c == 0)
        return -1;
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

std::wstring Action::describe() const
{
    static const wchar_t* const keys[] = {L"Enter", L"Escape", L"Tab", L"Shift+Tab", L"Up", L"Down", L"Home", L"End"};
    const std::wstring on = L" " + std::to_wstring(id);
    switch (kind) {
    case Kind::Press: return std::wstring(L"press ") + keys[static_cast<int>(key)];
    case Kind::Click: return L"click" + on;
    case Kind::Select: return L"select" + on + L" line " + std::to_wstring(index);
    case Kind::DoubleClick: return L"double click" + on + L" line " + std::to_wstring(index);
    case Kind::Type: return L"type" + on + L" '" + text + L"'";
    case Kind::Close: return L"close";
    case Kind::Resize: return L"resize " + std::to_wstring(width) + L"x" + std::to_wstring(height);
    case Kind::Inspect: return L"inspect";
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

void Control::notify_command(int code)
{
    if (owner && notify && code >= 0)
        owner->OnCommand(id, code);
}

void Control::notify_owner(int code)
{
    if (owner)
        owner->OnNotify(id, code);
}

void Control::take_focus()
{
    if (owner && takes_focus())
        owner->SetFocus(*this);
}

bool Button::act(const Action& a)
{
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

int ListBox::AddString(const std::wstring& s)
{
    items_.push_back(s);
    return static_cast<int>(items_.size()) - 1;
}

void ListBox::ResetContent()
{
    items_.clear();
    current_ = -1;
}

std::wstring ListBox::GetText(int line) const
{
    return line >= 0 && line < GetCount() ? items_[static_cast<size_t>(line)] : std::wstring();
}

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
    take_focus();
    move_to(a.index);
    if (a.kind == Action::Kind::DoubleClick)
        notify_command(LBN_DBLCLK);
    return true;
}

bool ListBox::key(Key k)
{
    if (GetCount() == 0)
        return k == Key::Up || k == Key::Down || k == Key::Home || k == Key::End;
    switch (k) {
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
    if (a.kind != Action::Kind::Type || read_only)
        return false;
    take_focus();
    text = a.text;
    notify_command(EN_CHANGE);
    return true;
}

int Edit::focus_code(bool gained) const { return gained ? EN_SETFOCUS : EN_KILLFOCUS; }

void ProgressBar::SetRange(int l, int h)
{
    low = l;
    high = h;
    position = std::clamp(position, std::min(l, h), std::max(l, h));
}

int ProgressBar::SetPos(int p)
{
    const int before = position;
    position = std::clamp(p, std::min(low, high), std::max(low, high));
    return before;
}

// ---------------------------------------------------------------------------
// Users
// ---------------------------------------------------------------------------

User* user() { return g_user; }
void install_user(User* u) { g_user = u; }

bool Script::can_create(Dialog& d)
{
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
        ++unanswered;
        return false;
    }
    a = std::move(actions.front());
    actions.pop_front();
    return true;
}

void Script::refused(Dialog& d, const Action& a)
{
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
Dialog::~Dialog() = default;

void Dialog::add(Control& c, const Rect& dlu)
{
    c.owner = this;
    c.rect = to_pixels(dlu);
    controls_.push_back(&c);
}

Label& Dialog::add_label(const std::wstring& text, const Rect& dlu)
{
    labels_.push_back(std::make_unique<Label>());
    Label& l = *labels_.back();
    l.text = text;
    add(l, dlu);
    return l;
}

Rect Dialog::to_pixels(const Rect& d) const
{
    return {d.left * base_unit_x / 4, d.top * base_unit_y / 8, d.width * base_unit_x / 4, d.height * base_unit_y / 8};
}

Control* Dialog::control(int id) const
{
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
    if (g_user && !g_user->can_create(*this))
        return false;
    created_ = true;
    ended_ = false;
    result_ = 0;
    focus_ = nullptr;
    for (Control* c : controls_)
        c->created_ = true;
    visible_ = modal;
    // TRUE: the system gives the focus to the first control that takes it.
    if (OnInitDialog() && !focus_)
        if (Control* first = next_focus(nullptr, 1))
            change_focus(first);
    return true;
}

void Dialog::destroy_window()
{
    OnDestroy();
    created_ = false;
    visible_ = false;
    focus_ = nullptr;
    for (Control* c : controls_)
        c->created_ = false;
    std::erase_if(g_queue, [this](const Message& m) { return m.window && belongs_to(m.window, *this); });
    if (g_user)
        g_user->destroyed(*this);
}

int Dialog::DoModal()
{
    if (!create_window(true))
        return -1;
    int idle = 0;
    while (!ended_) {
        deliver_messages(*this);
        if (ended_)
            break;
        Action a;
        if (g_user && g_user->next(*this, a)) {
            if (!apply(a))
                g_user->refused(*this, a);
            continue;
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
    if (step < default_enters)
        press_key(Key::Enter);
    else if (step < default_enters + default_escapes)
        press_key(Key::Escape);
    else
        EndDialog(IDCANCEL);
}

bool Dialog::Create(int id, Window* /*parent*/)
{
    if (id != template_id)
        return false;
    return create_window(false);
}

bool Dialog::ShowWindow(int cmd)
{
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
    result_ = result;
    ended_ = true;
    // A modeless window is only hidden.
    if (!modal_)
        visible_ = false;
}

void Dialog::change_focus(Control* to)
{
    if (to == focus_)
        return;
    Control* from = focus_;
    focus_ = to;
    if (from)
        from->notify_command(from->focus_code(false));
    if (to)
        to->notify_command(to->focus_code(true));
}

void Dialog::SetFocus(Control& c)
{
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
    int start = step > 0 ? -1 : 0;
    for (int i = 0; i < n; ++i)
        if (controls_[static_cast<size_t>(i)] == from)
            start = i;
    for (int k = 1; k <= n; ++k) {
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
    if (focus_ && (k != Key::Enter || focus_->wants_enter()) && focus_->key(k))
        return;
    if (k == Key::Enter) {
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
    if (code != BN_CLICKED)
        return;
    if (id == IDOK)
        OnOK();
    else if (id == IDCANCEL)
        OnCancel();
}

bool Dialog::apply(const Action& a)
{
    if (!created_ || ended_)
        return false;
    switch (a.kind) {
    case Action::Kind::Press:
        press_key(a.key);
        return true;
    case Action::Kind::Close:
        if (!close_box)
            return false;
        OnClose();
        return true;
    case Action::Kind::Resize:
        client_width = a.width;
        client_height = a.height;
        OnSize(a.width, a.height);
        return true;
    case Action::Kind::Inspect:
        if (a.look)
            a.look(*this);
        return true;
    default: {
        Control* c = control(a.id);
        // A user reaches only what is on the screen and enabled.
        if (!c || !c->enabled || !c->visible)
            return false;
        return c->act(a);
    }
    }
}

void Dialog::choice_actions(int n, std::vector<Action>& out)
{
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
    g_queue.push_back({w, message, wparam, lparam});
}

void post_thread_message(unsigned message, uintptr_t wparam, intptr_t lparam)
{
    g_queue.push_back({nullptr, message, wparam, lparam});
}

bool peek_message(Message& out, unsigned first, unsigned last, bool remove)
{
    for (auto it = g_queue.begin(); it != g_queue.end(); ++it) {
        if (it->window)
            continue;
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
        const Message m = *it;
        g_queue.erase(it);
        m.window->OnMessage(m.message, m.wparam, m.lparam);
    }
}

const std::deque<Message>& message_queue() { return g_queue; }

void reset()
{
    g_queue.clear();
    g_user = nullptr;
}

} // namespace ui
