// tool_dialog.cpp - the tool commands' modeless loop on the host's event wait,
// whose pump is the screen model's.
#include "dialogs/tool_dialog.h"

#include "host/host.h"

namespace dialogs {

namespace {

int pump(host::Event& ev, int mask)
{
    ui::Event e;
    const int result = ui::wait_event(e, mask);
    ev.kind = e.kind;
    ev.value = e.value;
    return result;
}

int host_get_event(const std::wstring& prompt, ui::Event& ev, int mask)
{
    host::Event e;
    const int result = host::current().get_event(prompt, e, mask);
    ev.kind = e.kind;
    ev.value = e.value;
    e.clean();
    return result;
}

} // namespace

int run_tool_dialog(ui::Dialog& d)
{
    const host::EventPump before = host::set_event_pump(&pump);
    const int result = ui::run_modeless(d, d.template_id, &host_get_event);
    host::set_event_pump(before);
    return result;
}

} // namespace dialogs
