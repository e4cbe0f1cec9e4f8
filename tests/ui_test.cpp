// The headless dialog model: focus order, key routing, scripted and absent
// users, refused actions, modeless windows and the thread's message queue.
#include "ui/ui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A dialog with one of each control; it records what reaches its handlers.
class Probe : public ui::Dialog {
public:
    enum { NAME = 10, LINES = 11, SPARE = 12, HIDDEN = 13, NOTE = 14 };
    ui::Edit name{NAME};
    ui::ListBox lines{LINES};
    ui::Button spare{SPARE};
    ui::Edit hidden{HIDDEN};
    ui::Edit note{NOTE};
    ui::Button ok{ui::IDOK, true}, cancel{ui::IDCANCEL};
    std::vector<std::string> heard;
    bool refuse_ending = false;

    Probe() : ui::Dialog("Probe", 500, L"Probe", 200, 100)
    {
        add(name, {5, 5, 50, 12});
        add_label(L"lines", {5, 20, 50, 8});
        add(lines, {5, 30, 50, 40});
        add(spare, {60, 5, 40, 14});
        add(hidden, {60, 25, 40, 12});
        add(note, {60, 40, 40, 12});
        add(ok, {100, 80, 40, 14});
        add(cancel, {150, 80, 40, 14});
        hidden.visible = false;
        note.read_only = true;
        note.tab_stop = false;
    }

    bool OnInitDialog() override
    {
        lines.AddString(L"a");
        lines.AddString(L"b");
        lines.AddString(L"c");
        heard.push_back("init");
        return true;
    }
    void OnCommand(int id, int code) override
    {
        heard.push_back(std::to_string(id) + ":" + std::to_string(code));
        ui::Dialog::OnCommand(id, code);
    }
    void OnOK() override
    {
        heard.push_back("OK");
        if (!refuse_ending)
            ui::Dialog::OnOK();
    }
    void OnCancel() override
    {
        heard.push_back("Cancel");
        if (!refuse_ending)
            ui::Dialog::OnCancel();
    }
    void OnSize(int w, int h) override { heard.push_back("size " + std::to_string(w) + "x" + std::to_string(h)); }
    void OnDestroy() override { heard.push_back("destroy"); }
};

class UiTest : public ::testing::Test {
protected:
    ui::Script script;
    void SetUp() override
    {
        ui::reset();
        ui::install_user(&script);
    }
    void TearDown() override { ui::reset(); }
};

int focus_id(const ui::Dialog& d) { return d.GetFocus() ? d.GetFocus()->id : 0; }

} // namespace

// Tab visits only enabled, visible controls with a tab stop, in template order,
// and wraps; each move tells the dialog which control lost and which gained it.
TEST_F(UiTest, FocusFollowsTemplateOrder)
{
    Probe d;
    std::vector<int> forward, backward;
    script.then(ui::inspect([&](ui::Dialog& x) {
        auto& p = static_cast<Probe&>(x);
        p.spare.enabled = false;
        for (int i = 0; i < 5; ++i) {
            forward.push_back(focus_id(p));
            p.apply(ui::press(ui::Key::Tab));
        }
        for (int i = 0; i < 5; ++i) {
            backward.push_back(focus_id(p));
            p.apply(ui::press(ui::Key::ShiftTab));
        }
        p.heard.clear();
        p.apply(ui::press(ui::Key::Tab));   // name -> lines
    }));
    script.then(ui::press(ui::Key::Escape));
    EXPECT_EQ(d.DoModal(), ui::IDCANCEL);
    EXPECT_EQ(forward, (std::vector<int>{Probe::NAME, Probe::LINES, ui::IDOK, ui::IDCANCEL, Probe::NAME}));
    EXPECT_EQ(backward, (std::vector<int>{Probe::LINES, Probe::NAME, ui::IDCANCEL, ui::IDOK, Probe::LINES}));
    ASSERT_GE(d.heard.size(), 2u);
    EXPECT_EQ(d.heard[0], "10:" + std::to_string(ui::EN_KILLFOCUS));
    EXPECT_EQ(d.heard[1], "11:" + std::to_string(ui::LBN_SETFOCUS));
    EXPECT_TRUE(script.refusals.empty());
}

// Enter clicks the focused push button, else the default button; Escape is
// Cancel; arrow keys move a list's selection and notify.
TEST_F(UiTest, KeysGoWhereTheDialogManagerSendsThem)
{
    struct Case {
        const char* what;
        std::vector<ui::Action> actions;
        int result;
        std::vector<std::string> tail;   // the last handlers heard
    } cases[] = {
        {"enter in an edit", {ui::press(ui::Key::Enter)}, ui::IDOK, {"1:0", "OK", "destroy"}},
        {"enter on a button",
         {ui::press(ui::Key::Tab), ui::press(ui::Key::Tab), ui::press(ui::Key::Enter), ui::press(ui::Key::Escape)},
         ui::IDCANCEL,
         {"12:0", "2:0", "Cancel", "destroy"}},
        {"arrows in the list",
         {ui::select(Probe::LINES, 0), ui::press(ui::Key::Down), ui::press(ui::Key::End), ui::press(ui::Key::Up),
          ui::close()},
         ui::IDCANCEL,
         {"11:1", "11:1", "2:0", "Cancel", "destroy"}},
        {"a click on OK", {ui::click(ui::IDOK)}, ui::IDOK, {"1:0", "OK", "destroy"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Probe d;
        script.actions.assign(c.actions.begin(), c.actions.end());
        EXPECT_EQ(d.DoModal(), c.result);
        EXPECT_TRUE(script.actions.empty());
        ASSERT_GE(d.heard.size(), c.tail.size());
        EXPECT_EQ(std::vector<std::string>(d.heard.end() - static_cast<long>(c.tail.size()), d.heard.end()), c.tail);
        if (std::string(c.what) == "arrows in the list") {
            EXPECT_EQ(d.lines.GetCurSel(), 1);   // 0, down 1, end 2, up 1
        }
    }
    EXPECT_TRUE(script.refusals.empty());
}

// What a user cannot reach is refused and changes nothing.
TEST_F(UiTest, ActionsOnUnreachableControlsAreRefused)
{
    Probe d;
    d.spare.enabled = false;
    script.then(ui::click(99))
        .then(ui::click(Probe::SPARE))
        .then(ui::type(Probe::HIDDEN, L"x"))
        .then(ui::type(Probe::NOTE, L"x"))
        .then(ui::select(Probe::LINES, 3))
        .then(ui::type(Probe::LINES, L"x"))
        .then(ui::type(Probe::NAME, L"typed"))
        .then(ui::press(ui::Key::Escape));
    EXPECT_EQ(d.DoModal(), ui::IDCANCEL);
    EXPECT_EQ(script.refusals,
              (std::vector<std::wstring>{L"Probe: click 99", L"Probe: click 12", L"Probe: type 13 'x'",
                                         L"Probe: type 14 'x'", L"Probe: select 11 line 3", L"Probe: type 11 'x'"}));
    EXPECT_EQ(d.name.text, L"typed");
    EXPECT_EQ(d.hidden.text, L"");
    EXPECT_EQ(d.lines.GetCurSel(), -1);
}

// Nobody to answer: the default button, then Escape, then the dialog is ended;
// a dialog that takes Enter ends at the first.
TEST_F(UiTest, NobodyAnsweringNeverWaits)
{
    ui::install_user(nullptr);
    Probe stubborn;
    stubborn.refuse_ending = true;
    EXPECT_EQ(stubborn.DoModal(), ui::IDCANCEL);
    EXPECT_EQ(std::count(stubborn.heard.begin(), stubborn.heard.end(), "OK"), 4);
    EXPECT_EQ(std::count(stubborn.heard.begin(), stubborn.heard.end(), "Cancel"), 2);
    EXPECT_FALSE(stubborn.is_window());

    Probe plain;
    EXPECT_EQ(plain.DoModal(), ui::IDOK);

    ui::install_user(&script);
    Probe scripted;
    EXPECT_EQ(scripted.DoModal(), ui::IDOK);
    EXPECT_EQ(script.unanswered, 1);
}

// One script serves the dialogs in the order they open; a creation can be made
// to fail.
TEST_F(UiTest, ScriptRunsAcrossDialogsAndCreationsCanFail)
{
    script.failing_creates = 1;
    script.then(ui::press(ui::Key::Escape)).then(ui::click(ui::IDOK));
    Probe first, second, third;
    EXPECT_EQ(first.DoModal(), -1);
    EXPECT_EQ(first.heard, std::vector<std::string>{});   // never initialised
    EXPECT_EQ(second.DoModal(), ui::IDCANCEL);
    EXPECT_EQ(third.DoModal(), ui::IDOK);
    EXPECT_EQ(script.opened, (std::vector<std::string>{"Probe", "Probe"}));
    script.failing_creates = 1;
    Probe modeless;
    EXPECT_FALSE(modeless.Create(500));
    EXPECT_FALSE(modeless.is_window());
}

// A modeless window: created hidden from its own template only, shown, hidden,
// ended (hidden, not destroyed), destroyed once; the user hears of each.
TEST_F(UiTest, ModelessLifecycle)
{
    struct Watch : ui::Script {
        std::vector<std::string> seen;
        void shown(ui::Dialog&, bool v) override { seen.push_back(v ? "show" : "hide"); }
        void destroyed(ui::Dialog&) override { seen.push_back("destroyed"); }
    } watch;
    ui::UserScope scope(&watch);
    Probe d;
    EXPECT_FALSE(d.Create(501));
    ASSERT_TRUE(d.Create(500));
    EXPECT_TRUE(d.is_window());
    EXPECT_FALSE(d.visible());
    EXPECT_FALSE(d.Create(500));   // once
    EXPECT_EQ(focus_id(d), Probe::NAME);
    d.ShowWindow(ui::SW_SHOW);
    EXPECT_TRUE(d.visible());
    EXPECT_TRUE(d.apply(ui::resize(300, 200)));
    EXPECT_EQ(d.heard.back(), "size 300x200");
    EXPECT_EQ(d.client_width, 300);
    EXPECT_TRUE(d.apply(ui::click(ui::IDOK)));
    EXPECT_FALSE(d.visible());
    EXPECT_TRUE(d.is_window());
    EXPECT_FALSE(d.apply(ui::click(ui::IDOK)));   // ended
    EXPECT_TRUE(d.DestroyWindow());
    EXPECT_FALSE(d.DestroyWindow());
    EXPECT_EQ(watch.seen, (std::vector<std::string>{"show", "destroyed"}));
    EXPECT_EQ(std::count(d.heard.begin(), d.heard.end(), "destroy"), 1);
}

// Window messages reach their window before the next user action; thread
// messages wait for a loop to read or drain them; a destroyed window's go.
TEST_F(UiTest, ThreadMessageQueue)
{
    struct Sink : ui::Edit {
        using ui::Edit::Edit;
        std::vector<unsigned> got;
        void OnMessage(unsigned m, uintptr_t, intptr_t) override { got.push_back(m); }
    };
    struct Host : Probe {
        Sink sink{20};
        Host() { add(sink, {0, 0, 10, 10}); }
        bool OnInitDialog() override
        {
            ui::post_message(&sink, ui::WM_SIZE, 0, 0);
            return Probe::OnInitDialog();
        }
    };
    ui::post_thread_message(ui::WM_KMV_END, 1, 0);
    Host d;
    size_t seen_before_action = 99;
    script.then(ui::inspect([&](ui::Dialog&) { seen_before_action = d.sink.got.size(); }))
        .then(ui::press(ui::Key::Escape));
    d.DoModal();
    EXPECT_EQ(seen_before_action, 1u);
    ASSERT_EQ(ui::message_queue().size(), 1u);   // the thread message is left alone

    ui::post_thread_message(ui::WM_APP + 1, 7, 8);
    ui::post_thread_message(ui::WM_KMV_END, 2, 0);
    ui::Message m;
    EXPECT_TRUE(ui::peek_message(m, ui::WM_APP + 1, ui::WM_APP + 1, false));
    EXPECT_EQ(m.wparam, 7u);
    EXPECT_EQ(ui::message_queue().size(), 3u);
    EXPECT_EQ(ui::remove_messages(ui::WM_KMV_END), 2);
    EXPECT_TRUE(ui::peek_message(m));
    EXPECT_EQ(m.message, ui::WM_APP + 1);
    EXPECT_FALSE(ui::peek_message(m));

    {
        Host gone;
        ASSERT_TRUE(gone.Create(500));
        ui::post_message(&gone.sink, ui::WM_SIZE, 0, 0);
        ui::post_message(&gone, ui::WM_SIZE, 0, 0);
        EXPECT_EQ(ui::message_queue().size(), 3u);
    }
    EXPECT_TRUE(ui::message_queue().empty());
}

namespace {

// A tool command's dialog: OK and Cancel close it and post the end message.
class ToolProbe : public Probe {
public:
    void OnOK() override
    {
        Probe::OnOK();
        if (!refuse_ending)
            ui::post_thread_message(ui::WM_KMV_END, 1, 0);
    }
    void OnCancel() override
    {
        Probe::OnCancel();
        if (!refuse_ending)
            ui::post_thread_message(ui::WM_KMV_END, 2, 0);
    }
};

// The host's event function as the loop calls it: the screen model's wait,
// each call recorded as "prompt|mask".
struct EventLog {
    std::vector<std::wstring> calls;
    ui::GetEvent wait()
    {
        return [this](const std::wstring& prompt, ui::Event& ev, int mask) {
            calls.push_back(prompt + L"|" + std::to_wstring(mask));
            return ui::wait_event(ev, mask);
        };
    }
};

} // namespace

// The modeless loop plays the user's actions on the open dialog while it waits
// and ends at the end message with OK (1) or Cancel (2), whichever way the
// user gave it; the window is destroyed and the user's later actions are left.
TEST_F(UiTest, ModelessLoopEndsAtOkOrCancel)
{
    struct Case {
        const char* what;
        std::vector<ui::Action> actions;
        int result;
    } cases[] = {
        {"a click on OK", {ui::type(Probe::NAME, L"typed"), ui::click(ui::IDOK)}, ui::IDOK},
        {"Enter", {ui::type(Probe::NAME, L"typed"), ui::press(ui::Key::Enter)}, ui::IDOK},
        {"Cancel", {ui::type(Probe::NAME, L"typed"), ui::click(ui::IDCANCEL)}, ui::IDCANCEL},
        {"Escape", {ui::type(Probe::NAME, L"typed"), ui::press(ui::Key::Escape)}, ui::IDCANCEL},
        {"the close box", {ui::type(Probe::NAME, L"typed"), ui::close()}, ui::IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        struct Watch : ui::Script {
            std::vector<std::string> seen;
            void shown(ui::Dialog&, bool v) override { seen.push_back(v ? "show" : "hide"); }
            void destroyed(ui::Dialog&) override { seen.push_back("destroyed"); }
        } watch;
        watch.actions.assign(c.actions.begin(), c.actions.end());
        watch.then(ui::click(Probe::SPARE));   // after the end: never played
        ui::UserScope scope(&watch);
        ToolProbe d;
        EventLog log;
        EXPECT_EQ(ui::run_modeless(d, 500, log.wait()), c.result);
        EXPECT_EQ(d.name.text, L"typed");
        EXPECT_FALSE(d.is_window());
        EXPECT_EQ(watch.seen, (std::vector<std::string>{"show", "destroyed"}));
        EXPECT_EQ(watch.actions.size(), 1u);
        EXPECT_EQ(log.calls, std::vector<std::wstring>{L"|512"});   // one wait: the end message came
        EXPECT_TRUE(ui::message_queue().empty());
    }
}

// The loop goes on while the host's function returns 0 and an event of kind 512
// whose value is neither 1 nor 2; a nonzero return or another kind ends it
// with no result. A window that cannot be created ends the command at once.
TEST_F(UiTest, ModelessLoopEndsWhenTheHostsWaitDoes)
{
    struct Case {
        const char* what;
        std::vector<std::pair<int, ui::Event>> answers;
        int result;
        size_t calls;
    } cases[] = {
        {"nonzero", {{0, {512, 7}}, {1, {512, 1}}}, 0, 2},
        {"another kind", {{0, {512, 0}}, {0, {256, 1}}}, 0, 2},
        {"OK after others", {{0, {512, 3}}, {0, {512, -1}}, {0, {512, 1}}}, ui::IDOK, 3},
        {"Cancel", {{0, {512, 2}}}, ui::IDCANCEL, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ToolProbe d;
        size_t calls = 0;
        bool open_while_waiting = true;
        auto get_event = [&](const std::wstring&, ui::Event& ev, int) {
            open_while_waiting = open_while_waiting && d.is_window() && d.visible();
            const auto& a = c.answers.at(calls++);
            ev = a.second;
            return a.first;
        };
        EXPECT_EQ(ui::run_modeless(d, 500, get_event), c.result);
        EXPECT_EQ(calls, c.calls);
        EXPECT_TRUE(open_while_waiting);
        EXPECT_FALSE(d.is_window());
    }

    script.failing_creates = 1;
    ToolProbe never;
    size_t calls = 0;
    EXPECT_EQ(ui::run_modeless(never, 500, [&](const std::wstring&, ui::Event&, int) { return ++calls, 1; }), 0);
    EXPECT_EQ(calls, 0u);
    ToolProbe wrong_template;
    EXPECT_EQ(ui::run_modeless(wrong_template, 501, [&](const std::wstring&, ui::Event&, int) { return ++calls, 1; }),
              0);
    EXPECT_EQ(calls, 0u);
    EXPECT_EQ(never.heard, std::vector<std::string>{});
}

// An end message left in the queue before the loop (the progress window posts
// them too) does not end it; other thread messages are not the loop's and stay.
// Messages posted to the dialog's windows are delivered while it waits.
TEST_F(UiTest, ModelessLoopIgnoresStaleEndMessages)
{
    struct Sink : ui::Edit {
        using ui::Edit::Edit;
        std::vector<unsigned> got;
        void OnMessage(unsigned m, uintptr_t, intptr_t) override { got.push_back(m); }
    };
    struct Tool : ToolProbe {
        Sink sink{20};
        Tool() { add(sink, {0, 0, 10, 10}); }
        void OnSize(int, int) override { ui::post_message(&sink, ui::WM_SIZE, 0, 0); }
    };
    ui::post_thread_message(ui::WM_KMV_END, 1, 0);
    ui::post_thread_message(ui::WM_APP + 1, 1, 0);
    ui::post_thread_message(ui::WM_KMV_END, 2, 0);
    Tool d;
    size_t delivered_before_cancel = 0;
    script.then(ui::resize(400, 300))
        .then(ui::inspect([&](ui::Dialog&) { delivered_before_cancel = d.sink.got.size(); }))
        .then(ui::click(ui::IDCANCEL));
    EventLog log;
    EXPECT_EQ(ui::run_modeless(d, 500, log.wait()), ui::IDCANCEL);
    EXPECT_EQ(delivered_before_cancel, 1u);
    ASSERT_EQ(ui::message_queue().size(), 1u);
    EXPECT_EQ(ui::message_queue().front().message, ui::WM_APP + 1);
    EXPECT_TRUE(script.actions.empty());
}

// Nobody to answer: the wait presses Enter (OK), and a dialog that ends on it
// ends the loop with OK; one that refuses Enter and Escape alike leaves the
// wait with nothing more to come, and the loop ends without a result.
TEST_F(UiTest, ModelessLoopWithNobodyAnsweringNeverWaits)
{
    ui::install_user(nullptr);
    ToolProbe plain;
    EventLog log;
    EXPECT_EQ(ui::run_modeless(plain, 500, log.wait()), ui::IDOK);
    EXPECT_EQ(std::count(plain.heard.begin(), plain.heard.end(), "OK"), 1);

    ToolProbe stubborn;
    stubborn.refuse_ending = true;
    log.calls.clear();
    EXPECT_EQ(ui::run_modeless(stubborn, 500, log.wait()), 0);
    EXPECT_EQ(std::count(stubborn.heard.begin(), stubborn.heard.end(), "OK"), 4);
    EXPECT_EQ(std::count(stubborn.heard.begin(), stubborn.heard.end(), "Cancel"), 2);
    EXPECT_EQ(log.calls.size(), 1u);
    EXPECT_FALSE(stubborn.is_window());

    // No modeless window open: nothing to wait for.
    ui::Event ev{512, 1};
    EXPECT_NE(ui::wait_event(ev, ui::EVENT_MESSAGE), 0);
    EXPECT_EQ(ev.kind, 0);
}

// A list view in list mode: sorted by text (letter case aside) wherever an
// item is inserted, or at its index; one selection that follows its item and
// goes with it; a click selects. A list made at run time with a template
// button's id takes the actions the button does not.
TEST_F(UiTest, ListViewKeepsItsOrderAndSelection)
{
    ui::ListCtrl plain(7);
    EXPECT_EQ(plain.InsertItem(0, L"b"), 0);
    EXPECT_EQ(plain.InsertItem(0, L"a"), 0);
    EXPECT_EQ(plain.InsertItem(2, L"c"), 2);
    EXPECT_EQ(plain.InsertItem(4, L"x"), -1);
    EXPECT_EQ(plain.GetItemText(0), L"a");

    ui::ListCtrl sorted(7);
    sorted.sort_ascending = true;
    for (const wchar_t* t : {L"/p/m.pst", L"/p/B.pst", L"/p/z.pst", L"/p/a.pst", L"/p/b.pst"})
        sorted.InsertItem(sorted.GetItemCount(), t);
    std::vector<std::wstring> order;
    for (int i = 0; i < sorted.GetItemCount(); ++i)
        order.push_back(sorted.GetItemText(i));
    EXPECT_EQ(order, (std::vector<std::wstring>{L"/p/a.pst", L"/p/B.pst", L"/p/b.pst", L"/p/m.pst", L"/p/z.pst"}));
    EXPECT_EQ(sorted.GetNextItem(-1, ui::LVNI_SELECTED), -1);
    EXPECT_EQ(sorted.GetNextItem(-1, ui::LVNI_ALL), 0);
    EXPECT_EQ(sorted.GetNextItem(4, ui::LVNI_ALL), -1);
    ASSERT_TRUE(sorted.SetSelection(3));                 // m
    sorted.InsertItem(0, L"/p/c.pst");                   // before it: the selection follows m
    EXPECT_EQ(sorted.GetItemText(sorted.GetNextItem(-1, ui::LVNI_SELECTED)), L"/p/m.pst");
    EXPECT_TRUE(sorted.DeleteItem(0));
    EXPECT_EQ(sorted.GetItemText(sorted.GetNextItem(-1, ui::LVNI_SELECTED)), L"/p/m.pst");
    EXPECT_TRUE(sorted.DeleteItem(3));                   // the selected one
    EXPECT_EQ(sorted.GetNextItem(-1, ui::LVNI_SELECTED), -1);
    EXPECT_FALSE(sorted.DeleteItem(9));
    EXPECT_FALSE(sorted.SetSelection(9));

    struct Shared : Probe {
        ui::ListCtrl list{ui::IDOK};
        bool OnInitDialog() override
        {
            create_control(list, {1, 2, 3, 4});
            list.InsertItem(0, L"one");
            list.InsertItem(1, L"two");
            return Probe::OnInitDialog();
        }
    } d;
    int selected = -2;
    script.then(ui::select(ui::IDOK, 1))
        .then(ui::inspect([&](ui::Dialog&) { selected = d.list.GetNextItem(-1, ui::LVNI_SELECTED); }))
        .then(ui::select(ui::IDOK, 5))
        .then(ui::click(ui::IDOK));
    EXPECT_EQ(d.DoModal(), ui::IDOK);
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(d.list.rect, (ui::Rect{1, 2, 3, 4}));
    EXPECT_EQ(script.refusals, std::vector<std::wstring>{L"Probe: select 1 line 5"});
    EXPECT_EQ(d.controls().back(), &d.list);   // after the template's controls
    EXPECT_FALSE(d.list.is_window());
}

// A progress bar never leaves its range, as the control clamps.
TEST(UiProgressBar, PositionStaysInItsRange)
{
    ui::ProgressBar bar(1005);
    bar.SetRange(0, 100);
    struct Case {
        int set, expected;
    } cases[] = {{50, 50}, {150, 100}, {-5, 0}, {100, 100}, {0, 0}};
    for (const Case& c : cases) {
        bar.SetPos(c.set);
        EXPECT_EQ(bar.GetPos(), c.expected) << c.set;
    }
    bar.SetPos(80);
    bar.SetRange(0, 40);
    EXPECT_EQ(bar.GetPos(), 40);
    EXPECT_EQ(ui::mul_div(8, 96, 72), 11);
    EXPECT_EQ(ui::mul_div(8, 120, 72), 13);
    EXPECT_EQ(ui::mul_div(1, 2, 0), -1);
}
