// host_user.h - the user of the dialogs in a post run: the host's answers.
//
// The host holds the answers given in advance (the `kmv` command's --choose, a
// test's queued choices) for its prompts and the add-in's dialogs alike, in one
// order. HostUser turns the next answer into what a user would do on the modal
// dialog that opens (Dialog::choice_actions): a line of its list, or Escape for
// -1; -2 is a dialog that cannot be shown. Without an answer it asks `ask` (a
// terminal, for the command), else the dialog takes its defaults. It also notes
// with the host what each dialog showed and, for modeless windows, when they
// were created, shown, hidden and destroyed.
#pragma once

#include "ui/ui.h"

#include <deque>
#include <map>

namespace dialogs {

class HostUser : public ui::User {
public:
    bool can_create(ui::Dialog& d) override;
    bool next(ui::Dialog& d, ui::Action& a) override;
    void refused(ui::Dialog& d, const ui::Action& a) override;
    void shown(ui::Dialog& d, bool visible) override;
    void destroyed(ui::Dialog& d) override;

protected:
    // An answer for `d` when the host has none; false: the dialog takes its defaults.
    virtual bool ask(ui::Dialog& /*d*/, int& /*answer*/) { return false; }
    // An answer given in advance names a line past the end of the dialog's
    // list of `lines` lines: the dialog takes its default. Noted with the host.
    virtual void beyond_list(ui::Dialog& d, int answer, int lines);

private:
    struct Pending {
        bool has_answer = false;
        int answer = 0;
        bool expanded = false;
        std::deque<ui::Action> actions;
    };
    std::map<const ui::Dialog*, Pending> pending_;
};

} // namespace dialogs
