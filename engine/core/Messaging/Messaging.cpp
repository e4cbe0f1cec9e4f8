// Messaging.cpp - numbered message boxes and the operation they concern.
//
// A per-operation message is shown at most once per operation position and id
// while the module stays loaded, so a long run does not repeat the same box for
// every block of an operation. Boxes go through the host, topmost, without owner.
#include "engine/Messaging/Messaging.h"

#include "engine/kmv_log.h"
#include "host/host.h"

#include <map>

namespace {

struct MessagingState {
    int64_t current_operation = -1;
    std::map<int64_t, std::vector<int>> shown;   // operation position -> ids shown
};

MessagingState* state = nullptr;
std::vector<MessageRecord> messages;

MessagingState& get_state()
{
    if (!state)
        messaging_state_init();
    return *state;
}

void copy_message_record(int code, const wchar_t* text, uint32_t buttons, uint32_t icon, uint32_t options,
                         bool per_operation)
{
    messages.push_back(MessageRecord{code, text, buttons, icon, options, per_operation});
}

// Fills the table and the state as the module loads.
struct ModuleInit {
    ModuleInit()
    {
        copy_message_record(1, L"Control definition: Work System is configured to map NCI coordinates for aggregate head.\n"
                               L"Please uncheck this option.",
                            host::MB_OK, host::MB_ICONERROR, 0, false);
        copy_message_record(3, L"Rotary Axis Control: Axis substitution not possible with aggregate head.\n"
                               L"Please modify the operation.",
                            host::MB_OK, host::MB_ICONERROR, 0, true);
        copy_message_record(4, L"Rotary Axis Control: 3 axis not possible with aggregate head.\n"
                               L"Please modify the operation.",
                            host::MB_OK, host::MB_ICONERROR, 0, true);
        copy_message_record(5, L"Tool plane: Not possible to align aggregate head to tool plane.\n"
                               L"Please modify the operation.",
                            host::MB_OK, host::MB_ICONERROR, 0, true);
        messaging_state_init();
    }
    ~ModuleInit() { messaging_state_destroy(); }
} module_init;

// Whether the answer to a box of this record means stop.
bool answer_means_stop(const MessageRecord& m, int answer)
{
    const bool stop_answer = answer == host::IDCANCEL || answer == host::IDABORT || answer == host::IDNO;
    if (m.icon == host::MB_ICONERROR)
        return m.buttons == host::MB_OK ? true : stop_answer;
    if (m.icon == host::MB_ICONWARNING)
        return stop_answer;
    return false;
}

} // namespace

const std::vector<MessageRecord>& message_table() { return messages; }

void messaging_state_init()
{
    delete state;
    state = new MessagingState;
}

void messaging_state_destroy()
{
    delete state;
    state = nullptr;
}

namespace Messaging {

bool PromtMsg(int id)
{
    if (id == 0) {
        log_write("Messaging\\Messaging", "Messaging::PromtMsg", L"Undefined_ID");
        return false;
    }
    const MessageRecord* m = nullptr;
    for (const auto& r : messages) {
        if (r.code == id) {
            m = &r;
            break;
        }
    }
    if (!m) {
        log_write("Messaging\\Messaging", "Messaging::PromtMsg", format_wstring(L"Unknown message id %d", id));
        return false;
    }

    MessagingState& st = get_state();
    std::wstring caption = L"KMV for Mastercam - ID " + std::to_wstring(id);
    if (m->per_operation && st.current_operation >= 0) {
        auto& ids = st.shown[st.current_operation];
        for (int shown_id : ids)
            if (shown_id == id)
                return false;
        ids.push_back(id);
        caption += format_wstring(L" - Operation %d\n", static_cast<int>(st.current_operation + 1));
    }
    const unsigned style = m->buttons | m->icon | m->options | host::MB_TOPMOST | host::MB_SETFOREGROUND;
    const int answer = host::current().message_box(m->text, caption, style);
    return answer_means_stop(*m, answer);
}

void SetCurrentOperation(int operation_id)
{
    const int64_t position = host::current().index_by_id(operation_id);
    if (position >= 0)
        get_state().current_operation = position;
}

int64_t CurrentOperation() { return get_state().current_operation; }

} // namespace Messaging
