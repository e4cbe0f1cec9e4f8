// tool_dialog.h - the modeless loop that the tool commands (the aggregate-head
// check and the NCI-parameter conversion) share: their dialog stays open inside
// the host, which goes on working, until its OK or Cancel posts WM_KMV_END.
#pragma once

#include "ui/ui.h"

namespace dialogs {

// Runs `d` modelessly from its own template on the host's event wait
// (get_event with an empty prompt and mask 512), which plays the user's actions
// on it meanwhile, and returns once it is closed and its window destroyed:
// 1 for OK, 2 for Cancel, 0 when it could not be created or the host's wait
// ended otherwise.
int run_tool_dialog(ui::Dialog& d);

} // namespace dialogs
