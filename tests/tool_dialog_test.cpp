// The tool commands' modeless loop on the host: its event wait is asked with
// an empty prompt and mask 512, and plays the dialog's user meanwhile.
#include "dialogs/tool_dialog.h"
#include "test_support.h"

#include <string>
#include <vector>

namespace {

// A tool dialog on template 111: OK and Cancel post the end message.
class Tool : public ui::Dialog {
public:
    ui::Button ok{ui::IDOK, true}, cancel{ui::IDCANCEL};
    ui::Edit name{5};
    Tool() : ui::Dialog("Tool", 111, L"Dialog", 309, 176)
    {
        add(name, {5, 5, 50, 12});
        add(ok, {198, 155, 50, 14});
        add(cancel, {252, 155, 50, 14});
    }
    void OnOK() override
    {
        ui::Dialog::OnOK();
        ui::post_thread_message(ui::WM_KMV_END, 1, 0);
    }
    void OnCancel() override
    {
        ui::Dialog::OnCancel();
        ui::post_thread_message(ui::WM_KMV_END, 2, 0);
    }
};

class ToolDialogTest : public EngineTest {
protected:
    ui::Script script;
};

} // namespace

// The user's actions reach the dialog through the host's wait; the host is
// asked as the loop asks it; its own events come first and can end the loop;
// the pump it had before is back afterwards.
TEST_F(ToolDialogTest, RunsOnTheHostsEventWait)
{
    ui::UserScope scope(&script);
    {
        Tool d;
        script.then(ui::type(5, L"x")).then(ui::click(ui::IDCANCEL));
        EXPECT_EQ(dialogs::run_tool_dialog(d), ui::IDCANCEL);
        EXPECT_EQ(d.name.text, L"x");
        EXPECT_FALSE(d.is_window());
        EXPECT_EQ(host_.count("get_event"), 1);
        EXPECT_EQ(host_.calls.back().text, L"|512");
    }
    {
        // The host's own event of another kind ends the loop before the user acts.
        Tool d;
        host_.events.push_back({0, {256, 1}});
        script.actions.clear();
        script.then(ui::click(ui::IDOK));
        EXPECT_EQ(dialogs::run_tool_dialog(d), 0);
        EXPECT_FALSE(d.is_window());
        EXPECT_EQ(script.actions.size(), 1u);
    }
    host::Event ev;
    EXPECT_NE(host_.get_event(L"", ev, host::EVENT_MESSAGE), 0);   // no pump outside the loop
}
