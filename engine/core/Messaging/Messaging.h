// Messaging.h - the numbered messages shown to the user, once per operation
// where the message concerns one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One message that Messaging::PromtMsg can show.
struct MessageRecord {
    int code = 0;
    std::wstring text;
    uint32_t buttons = 0;        // the three words are ORed into the box style
    uint32_t icon = 0;
    uint32_t options = 0;
    bool per_operation = false;  // names the operation and shows once per operation
};

// The message table, built when the module loads.
const std::vector<MessageRecord>& message_table();

// Builds the unit's state as a freshly loaded module has it (no current
// operation, nothing shown yet); messaging_state_destroy frees it.
void messaging_state_init();
void messaging_state_destroy();

namespace Messaging {

// Shows message `id`; true when the user's answer means stop.
bool PromtMsg(int id);
// Makes the operation with this id (by its position in the host's main
// operation list) the one that messages name; an unknown id keeps the old one.
void SetCurrentOperation(int operation_id);
// Position of the operation being converted, -1 for none.
int64_t CurrentOperation();

} // namespace Messaging
