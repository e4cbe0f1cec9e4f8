// host_user.cpp - the host's answers acting on the add-in's dialogs.
#include "dialogs/host_user.h"

#include "host/host.h"

#include <string>
#include <vector>

namespace dialogs {

// Only a modal dialog gets an entry in pending_, so next() has no actions for a modeless one,
// which is just noted.
bool HostUser::can_create(ui::Dialog& d)
{
    host::Host& h = host::current();
    if (!d.is_modal()) {
        h.note(d.class_name + ".Create", std::to_wstring(d.template_id));
        return true;
    }
    h.note(d.class_name, d.describe());
    Pending p;
    // The empty entry leaves the host's queue untouched, so the next answer stays for a later
    // dialog.
    if (!d.answers_choices()) {
        pending_[&d] = std::move(p);
        return true;
    }
    // Answers given in advance come first; the terminal only for what they leave.
    const std::wstring what = d.asks();
    // ask() runs only when no answers are queued; if it declines, next_choice() still decides
    // has_answer.
    if (h.choices.empty() && ask(d, p.answer))
        p.has_answer = true;
    else
        p.has_answer = h.next_choice(what, p.answer);
    // Returns before anything is stored, so no entry is left for a dialog that never opens.
    if (p.has_answer && p.answer == -2)
        return false;
    pending_[&d] = std::move(p);
    return true;
}

bool HostUser::next(ui::Dialog& d, ui::Action& a)
{
    auto it = pending_.find(&d);
    if (it == pending_.end())
        return false;
    Pending& p = it->second;
    // The dialog's lines exist only once it has initialised.
    if (p.has_answer && !p.expanded) {
        std::vector<ui::Action> actions;
        d.choice_actions(p.answer, actions);
        p.actions.assign(actions.begin(), actions.end());
        // Set once, so later calls drain the queue instead of refilling it and repeating the
        // answer.
        p.expanded = true;
        for (const ui::Control* c : d.controls())
            if (const auto* list = dynamic_cast<const ui::ListBox*>(c)) {
                // Lines count from 0: with 3 lines, answer 2 is the last and 3 is reported; -1
                // passes. The queued actions stay as they are.
                if (p.answer >= list->GetCount())
                    beyond_list(d, p.answer, list->GetCount());
                break;
            }
    }
    if (p.actions.empty())
        return false;
    a = std::move(p.actions.front());
    p.actions.pop_front();
    return true;
}

void HostUser::beyond_list(ui::Dialog& d, int answer, int lines)
{
    host::current().note(d.class_name + ".BeyondList", std::to_wstring(answer) + L" of " + std::to_wstring(lines));
}

void HostUser::refused(ui::Dialog& d, const ui::Action& a)
{
    host::current().note(d.class_name + ".Refused", a.describe());
}

void HostUser::shown(ui::Dialog& d, bool visible)
{
    host::current().note(d.class_name + (visible ? ".Show" : ".Hide"), d.describe());
}

void HostUser::destroyed(ui::Dialog& d)
{
    // Entries are keyed by address, so one left behind could be taken for a later dialog's at the
    // same address.
    pending_.erase(&d);
    if (!d.is_modal())
        host::current().note(d.class_name + ".Destroy", d.describe());
}

} // namespace dialogs
