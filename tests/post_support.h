// post_support.h - a post run inside the test process, for tests of what the
// run writes rather than of the command: a process per case costs a second or
// more under the sanitizers, most of it in starting the program.
#pragma once

#include "dialogs/host_user.h"
#include "engine/Messaging/Messaging.h"
#include "engine/kmv_log.h"
#include "engine/kmv_main.h"
#include "engine/kmv_prm.h"
#include "host/host.h"
#include "platform/platform.h"
#include "ui/ui.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct PostOutcome {
    // The command's exit status: 0 posted, 1 failed, 2 bad host data file, 3
    // posted from an NCI file without its end.
    int status = -1;
    std::string reason;    // why it failed, as the command prints it after "kmv: the run failed: "
    std::string console;   // the boxes, prompts and status lines the command would print, one a line
    // Whether the run said `text`, on the console or as its reason.
    bool says(const std::string& text) const
    {
        return reason.find(text) != std::string::npos || console.find(text) != std::string::npos;
    }
    std::string said() const { return console + "reason: " + reason; }
};

namespace post_support {
// The command's host, which answers nothing itself (DefaultHost); what it
// would print is kept for the test as well.
class Host : public host::DefaultHost {
public:
    std::string console;
    int message_box(const std::wstring& text, const std::wstring& caption, unsigned style) override
    {
        keep(L"[" + caption + L"] " + text);
        return DefaultHost::message_box(text, caption, style);
    }
    void get_b_int(const std::wstring& prompt, int low, int high, short& value, bool& answered) override
    {
        keep(L"[prompt] " + prompt);
        DefaultHost::get_b_int(prompt, low, high, value, answered);
    }
    void edit_filename(const std::wstring& path, bool wait) override
    {
        keep(L"[editor] " + path);
        DefaultHost::edit_filename(path, wait);
    }
    bool next_choice(const std::wstring& what, int& answer) override
    {
        keep(L"[choice] " + what);
        return DefaultHost::next_choice(what, answer);
    }
    void status_message(const std::wstring& text) override
    {
        keep(L"[status] " + text);
        DefaultHost::status_message(text);
    }

private:
    void keep(const std::wstring& line) { console += platform::to_utf8(line) + "\n"; }
};
} // namespace post_support

// What `kmv post NCI POST NC --work WORK` does in a fresh process: the default
// host with the command's settings and the host data file beside NCI when there
// is one (`settings` may change them, as the command's options do), the engine,
// its messages, the dialogs and the log as a new process has them, and
// PostMain. The host and dialog user in use before are put back.
inline PostOutcome post_in_process(const std::filesystem::path& nci, const std::filesystem::path& post,
                                   const std::filesystem::path& nc, const std::filesystem::path& work,
                                   const std::function<void(host::DefaultHost&)>& settings = {})
{
    host::Host& before = host::current();
    ui::User* const user_before = ui::user();
    post_support::Host h;
    PostOutcome o;
    // NAME.host beside NAME.nci, as the command reads it when no --host names one.
    std::filesystem::path beside = nci;
    beside.replace_extension(".host");
    if (std::filesystem::exists(beside)) {
        std::vector<std::wstring> unasked;
        const std::wstring error = h.load_file(platform::from_utf8(beside.string()), &unasked);
        if (!error.empty()) {
            o.status = 2;
            o.reason = platform::to_utf8(error);
            return o;
        }
    }
    h.set(L"apps_folder", platform::from_utf8(work.string()));
    if (settings)
        settings(h);
    if (!h.settings.apps_prefix.empty() && h.settings.apps_prefix.back() != L'/')
        h.settings.apps_prefix += L'/';
    host::install(&h);
    ui::reset();
    dialogs::HostUser user;
    ui::install_user(&user);
    log_reset();
    reset_engine();
    messaging_state_init();

    const std::filesystem::path files[3] = {nci, post, nc};
    bool named = true;
    for (int k = 0; k < 3; ++k)
        named = host::set_post_arg(k, platform::from_utf8(files[k].string())) && named;
    if (named) {
        PostMain();
        const RunRecord& r = last_run();
        o.status = r.failed ? 1 : r.incomplete ? 3 : 0;
        o.reason = platform::to_utf8(r.reason);
        o.console = h.console;
    }
    ui::reset();
    ui::install_user(user_before);
    host::install(&before);
    return o;
}
