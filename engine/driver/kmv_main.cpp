// kmv_main.cpp - the add-in's entry points and the run driver.
//
// `program` is one straight pass through a post run, in this order: working
// paths, the machine definition (a section of the post, else a parameter file
// beside it), the one check of every name the run reads and writes, KMV_OUT.NCI
// and its lock, the program header, the misc-value editor, the setup choice, the
// progress window, the conversion, machine simulation, the problem report, the
// post, the POSTEXE program and the editor. Every step writes a log line. Any
// step that ends a run for a reason deletes the NC file, so no stale NC program
// survives a run that did not post.
#include "engine/kmv_main.h"

#include "dialogs/AggregateCheck/AggregateCheck.h"
#include "dialogs/Cmisc2Dialog/misc_edit.h"
#include "dialogs/ConvertKmvNciParameters/ConvertKmvNciParameters.h"
#include "dialogs/CprgssDialog/CprgssDialog.h"
#include "dialogs/CsetDialog/CsetDialog.h"
#include "dialogs/PropertyGridDialog/PropertyGridDialog.h"
#include "engine/kmv_conv.h"
#include "engine/kmv_drill_head.h"
#include "engine/kmv_log.h"
#include "engine/kmv_nci.h"
#include "engine/kmv_prm.h"
#include "engine/kmv_reverse_nci.h"
#include "engine/kmv_run.h"
#include "engine/kmv_run_paths.h"
#include "engine/kmv_sets.h"
#include "engine/kmv_state.h"
#include "engine/kmv_text.h"
#include "host/host.h"
#include "platform/create_file.h"
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cwctype>
#include <exception>
#include <memory>
#include <new>
#include <vector>

std::wstring app_log_path;

namespace {

RunRecord g_last_run;

// The first limit of each kind the run met (LimitKind order), and the machine
// definition whose lines they name.
struct FirstLimits {
    bool met[3] = {false, false, false};
    LimitNote note[3];
};
FirstLimits g_limits;
std::wstring g_definition_path;

// Ends a run that posts nothing: the NC file goes, so no stale program survives,
// and so do the simulation files the run wrote for its post. `reason` is what
// the caller is told when no earlier step gave one. A file that cannot be
// removed is logged and noted as stale.
void fail_run(const std::wstring& nc_path, const std::wstring& reason)
{
    note_run_failure(reason);
    platform::remove_file(nc_path);
    if (platform::file_exists(nc_path) || platform::folder_exists(nc_path)) {
        log_write("kmv_main", "program", L"stale NC file could not be removed: " + nc_path);
        g_last_run.nc_stale = true;
    }
    for (const std::wstring& file : g_last_run.sim_files) {
        if (!platform::remove_file(file)) {
            log_write("kmv_main", "program",
                      L"simulation file of a failed run could not be removed: " + file + L": " + platform::error_text());
            g_last_run.sim_stale.push_back(file);
        }
    }
    g_last_run.sim_files.clear();
    g_last_run.failed = true;
}

// A file this run would write that another live run holds (its KMV_OUT.NCI,
// or the kmv_rev.nci beside it): replaced now, that run would post this one's
// program. The run's own KMV_OUT.NCI and kmv_rev.nci are not judged here: it
// waits for them. The message naming it, else empty.
std::wstring held_by_another_run(const std::vector<RunFile>& outputs)
{
    for (const RunFile& file : outputs) {
        if (file.path.empty() || file.role == L"KMV_OUT.NCI" || file.role == L"the simulation file kmv_rev.nci")
            continue;
        std::wstring dir, name, ext;
        split_file_name(file.path, dir, name, ext);
        const bool rev = name + ext == L"kmv_rev.nci";
        if (platform::held_by_another(file.path) || (rev && platform::held_by_another(dir + L"KMV_OUT.NCI")))
            return format_wstring(L"%s %s is held by another run that is running: it is not this run's to replace",
                                  file.role, file.path);
    }
    return {};
}

// Work files of other folders that this run writes (its NC file named
// KMV_OUT.NCI there, or a kmv_rev.nci beside one), locked as a run on that
// folder locks them, to this run's end: a run started there later waits its
// turn rather than have its KMV_OUT.NCI written over. A lock that made the
// file removes it again unless it is the NC file the run wrote.
struct HeldWorkFiles {
    struct Held {
        std::unique_ptr<platform::FileLock> lock;
        std::wstring path;
        bool nc = false;
    };
    std::vector<Held> held;
    ~HeldWorkFiles()
    {
        for (Held& h : held)
            if (h.lock->created() && (!h.nc || platform::file_size(h.path) <= 0))
                platform::remove_file(h.path);
        host::current().nc_held.clear();
    }
};

// Refuses the run before anything is written: logged, boxed and noted. False.
bool refuse_run(const std::wstring& clash)
{
    log_write("kmv_main", "program", L"run refused: " + clash);
    host::current().message_box(clash, L"KMV for Mastercam", host::MB_OK | host::MB_ICONERROR);
    note_run_failure(clash);
    g_last_run.failed = true;
    g_last_run.refused = true;
    return false;
}

// The KMV_OUT.NCI whose lock guards `path` when it is a work file, else empty.
std::wstring work_lock_of(const std::wstring& path)
{
    const std::wstring resolved = platform::folder_resolved(path);
    std::wstring dir, name, ext;
    split_file_name(resolved, dir, name, ext);
    if (name + ext == L"KMV_OUT.NCI")
        return resolved;
    if (name + ext == L"kmv_rev.nci")
        return dir + L"KMV_OUT.NCI";
    return {};
}

// Takes those locks without waiting (the run holds its own KMV_OUT.NCI by
// now: waiting here could wait on a run that waits on this one). False, the
// run refused, when another run holds one.
bool hold_work_files(const std::vector<RunFile>& outputs, const std::wstring& own_out, const std::wstring& nc_path,
                     HeldWorkFiles& held)
{
    for (const RunFile& file : outputs) {
        if (file.path.empty() || file.role == L"KMV_OUT.NCI" || file.role == L"the simulation file kmv_rev.nci")
            continue;
        const std::wstring lock_path = work_lock_of(file.path);
        if (lock_path.empty() || platform::same_file(lock_path, own_out))
            continue;
        bool taken = false;
        for (const HeldWorkFiles::Held& h : held.held)
            taken = taken || h.path == lock_path;
        if (taken)
            continue;
        auto lock = std::make_unique<platform::FileLock>();
        const int state = lock->try_lock(lock_path);
        if (state < 0) {
            log_write("kmv_main", "program",
                      format_wstring(L"%s cannot be locked: %s", lock_path, platform::error_text()));
            continue;
        }
        const bool nc = file.role == L"the NC file" && file.path == nc_path;
        if (state == 0) {
            return refuse_run(format_wstring(
                L"%s %s is held by another run that is running: it is not this run's to replace", file.role,
                file.path));
        }
        held.held.push_back({std::move(lock), lock_path, nc});
        if (nc)
            host::current().nc_held = nc_path;
    }
    return true;
}

// Refuses a run whose files do not stand apart (a file written is one read,
// or the NC file or .CL file is a folder): nothing is written or removed, so
// every file stays as it was. False when refused.
bool files_apart(const std::vector<RunFile>& inputs, const std::vector<RunFile>& outputs)
{
    std::wstring clash = run_files_clash(inputs, outputs);
    for (const RunFile& file : outputs)
        if (clash.empty() && (file.role == L"the NC file" || file.role == L"the .CL file"))
            clash = folder_in_the_way(file);
    if (clash.empty())
        clash = held_by_another_run(outputs);
    if (clash.empty())
        return true;
    return refuse_run(clash);
}

// Whether the NCI file holds its program end, a record of code 1003, read as
// the run reads it (a code line, then its data line). A file that cannot be
// read is not judged here: the post that reads it says what is wrong.
bool nci_has_program_end(const std::wstring& path)
{
    std::FILE* f = platform::open_file(path, "rb");
    if (!f)
        return true;
    PrmStream lines(f);
    std::string code;
    bool end = false;
    while (!end && lines.get_bytes(code)) {
        if (!lines.skip_line())
            break;
        end = bytes_to_int(code) == 1003;
    }
    const bool failed = lines.read_error() != 0;
    std::fclose(f);
    return end || failed;
}

// A post that fails leaves no NC file: what stands there is from an earlier run,
// or cut short.
void post(const std::wstring& dll, const std::wstring& nci, const std::wstring& post_path, const std::wstring& nc)
{
    g_last_run.posted = true;
    errno = 0;
    host::Host& h = host::current();
    h.post_failure.clear();
    if (h.run_post_exe_dll(dll, nci, post_path, nc))
        return;
    g_last_run.post_failed = true;
    if (h.post_failure.empty()) {
        const std::wstring why = errno ? L": " + platform::error_text() : std::wstring();
        log_write("kmv_main", "program", L"post failed: " + nc + why);
        fail_run(nc, L"the post did not write the NC file " + nc + why);
        return;
    }
    // The program's own NC file is a failed run's: it goes like any other.
    // A held NC file left empty is the one the lock made, not the program's.
    const bool written = platform::file_exists(nc) && !(nc == h.nc_held && platform::file_size(nc) == 0);
    log_write("kmv_main", "program", L"post failed: " + nc + L": " + h.post_failure);
    fail_run(nc, h.post_failure + (written ? L"; its NC file " + nc + L" was removed as a failed run's" : L""));
    g_last_run.nc_removed = written && !g_last_run.nc_stale;
}

constexpr uint32_t set_mode_ask = 11;     // SET_MODE_ASK: the user picks the setup
constexpr size_t combo_item_max = 63;     // characters of one COMBOMI choice
constexpr int progress_resource = 103;

void log_program(const std::wstring& message) { log_write("kmv_main", "program", message); }

int64_t now_ms() { return static_cast<int64_t>(platform::monotonic_seconds() * 1000.0); }

std::wstring text_of(const wchar_t* section, int number)
{
    std::wstring t;
    get_text(section, t, number);
    return t;
}

int box(const std::wstring& text, const std::wstring& caption, unsigned style)
{
    return host::current().message_box(text, caption, style);
}

// An NCI file without its program end is said, with what was done with it:
// nothing is lost, but the NC program may be short.
void say_incomplete(const std::wstring& nci_path, const wchar_t* done)
{
    g_last_run.incomplete = true;
    log_program(L"NCI file without program end (1003)");
    box(format_wstring(L"The NCI file %s ends without its program end (record 1003): it may be incomplete.\n"
                       L"%s; check the NC program.",
                       nci_path, done),
        L"KMV Warning", host::MB_OK | host::MB_ICONWARNING);
}

std::wstring folder_of(const std::wstring& path)
{
    std::wstring dir, name, ext;
    split_file_name(path, dir, name, ext);
    return dir;
}

std::wstring lower(std::wstring s)
{
    for (wchar_t& c : s)
        c = static_cast<wchar_t>(std::towlower(c));
    return s;
}

// "Continue" after a choice list was closed without a choice; true to go on.
bool continue_after_cancel()
{
    log_program(L"Setup Dialog Canceled!");
    return box(L"Continue", L"Setup Dialog Canceled!", host::MB_YESNO | host::MB_ICONQUESTION) == host::IDYES;
}

// One COMBOMI text: "item" ... with D"item" as the default, then +offset *factor.
struct ComboList {
    std::vector<std::wstring> items;
    int initial = 0;
    int offset = 0;
    int factor = 1;
};

ComboList parse_combo(const std::wstring& text)
{
    ComboList list;
    size_t def = 0, pos = 0, rest = 0;
    for (;;) {
        size_t open = text.find(L'"', pos);
        if (open == std::wstring::npos)
            break;
        size_t close = text.find(L'"', open + 1);
        if (close == std::wstring::npos)
            break;
        if (open > 0 && text[open - 1] == L'D')
            def = list.items.size();
        list.items.push_back(cut_field(text.substr(open + 1, close - open - 1), combo_item_max));
        pos = rest = close + 1;
    }
    const std::wstring tail = text.substr(rest);
    size_t p;
    if ((p = tail.find(L'+')) != std::wstring::npos)
        list.offset = wstring_to_int(tail.substr(p));
    if ((p = tail.find(L'*')) != std::wstring::npos)
        list.factor = wstring_to_int(tail.substr(p + 1));
    if (def > 0 && def < list.items.size())
        list.initial = static_cast<int>(def);
    return list;
}

// The setup the user asks for (SET_MODE_ASK); false when the run ends.
bool ask_setup(int& set_count, const std::wstring& nc_path)
{
    host::Host& h = host::current();
    const int n = std::min(set_count, MAX_SETUPS);
    std::vector<int> named_index;
    for (int i = 0; i < n; ++i) {
        if (!setups[i].name.empty())
            named_index.push_back(i);
        log_program(format_wstring(L"%d/%d [%d] '%s' andex=%d", i, set_count, g.setup_id[i], setups[i].name,
                                   static_cast<int>(named_index.size())));
    }
    const int named = static_cast<int>(named_index.size());

    int chosen = (g.index >= 0 && g.index < MAX_SETUPS) ? g.index : 0;
    bool made = false;
    if (named < 2 || set_count < 1) {
        short value = static_cast<short>(chosen);
        bool answered = false;
        h.get_b_int(named == 1 && set_count >= 1 ? setups[0].name : std::wstring(L"Enter Setup_number"), 0, 8,
                    value, answered);
        if (answered) {
            // Only a number that names a setup may select one.
            if (value >= 0 && value < n) {
                chosen = value;
                made = true;
            } else {
                log_program(format_wstring(L"Setup %d does not exist: setup %d kept", value, chosen));
            }
        }
    } else {
        CsetDialog dlg;
        dlg.question = L"the setup list";
        for (int i : named_index) {
            dlg.names.push_back(setups[i].name);
            dlg.descriptions.push_back(setups[i].desc.empty() ? std::wstring(L"No description available...")
                                                              : setups[i].desc);
        }
        if (g.set_ask != 0 && g.set_ask < set_count)
            dlg.index = g.set_ask;
        if (dlg.DoModal() == -1) {
            log_program(L"Setup Dialog Failed!");
            fail_run(nc_path, L"the setup dialog failed");
            return false;
        }
        if (!dlg.chosen && !continue_after_cancel()) {
            fail_run(nc_path, L"the setup choice was cancelled");
            return false;
        }
        const int pos = dlg.index;
        if (named == set_count) {
            if (pos >= 0 && pos < n)
                chosen = pos;
        } else if (pos >= 0 && pos < named) {
            chosen = named_index[pos];
            log_program(format_wstring(L"%d/%d [%d] '%s' dlg.index=%d", chosen, set_count, g.setup_id[chosen],
                                       setups[chosen].name, pos));
        }
        log_program(format_wstring(L"Chosen: %d [%d] '%s'", chosen, g.setup_id[chosen], setups[chosen].name));
        made = true;
    }
    g.set_ask_key = g.setup_id[chosen];
    if (made && g.set_mode == set_mode_ask) {
        g.index = chosen;
        set_count = -set_count;
    }
    return true;
}

// The value of each COMBOMI list, chosen in a list dialog; false when the run ends.
bool ask_combomi(const std::wstring& nc_path)
{
    for (int k = 0; k < COMBOMI_COUNT && g.combomi[k].number != 0; ++k) {
        ComboMi& entry = g.combomi[k];
        const ComboList list = parse_combo(entry.text);
        entry.value = -1;
        CsetDialog dlg;
        dlg.question = format_wstring(L"the choice list of misc integer %d", entry.number);
        // Its own title: the dialog's is the setup choice's.
        dlg.caption = format_wstring(L"Choice list of misc integer %d", entry.number);
        dlg.names = list.items;
        dlg.index = list.initial;
        if (dlg.DoModal() == -1)
            continue;
        if (!dlg.chosen && !continue_after_cancel()) {
            fail_run(nc_path, L"a choice list was cancelled");
            return false;
        }
        const long long value = (static_cast<long long>(list.offset) + dlg.index) * list.factor;
        entry.value = static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
    }
    return true;
}

// The axis as a user finds it on the machine: the letter of the machine axis it
// turns about (A about X, B about Y, C about Z), else its direction.
std::wstring axis_name(const LimitNote& n)
{
    static const wchar_t* const roles[] = {L"tilting", L"rotating", L"third"};
    const wchar_t* role = roles[std::clamp(n.axis, 0, 2)];
    const Vec3& d = n.direction;
    const double len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    constexpr double along = 1e-6;   // a unit direction this close to a machine axis is that axis
    const double c[3] = {std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)};
    for (int i = 0; i < 3; ++i)
        if (len > 0 && std::fabs(c[i] - len) <= along * len)
            return format_wstring(L"the %c axis (%s)", static_cast<wchar_t>(L'A' + i), std::wstring(role));
    return format_wstring(L"the %s axis (direction %g,%g,%g)", std::wstring(role), d.x, d.y, d.z);
}

// Where a limit note stands: its NCI line and operation.
std::wstring limit_place(const LimitNote& n)
{
    std::wstring at = n.nci_line <= 0 ? std::wstring(L"NCI file")
                      : n.inserted ? format_wstring(L"a move the run inserted before NCI line %d", n.nci_line)
                                   : format_wstring(L"NCI line %d", n.nci_line);
    // Numbered as the host's operation list shows it, else by the id of its 1016 record.
    const std::vector<host::Operation>& ops = host::current().operations;
    for (size_t i = 0; i < ops.size(); ++i)
        if (ops[i].id == n.op_id)
            return at + format_wstring(L", operation %d", static_cast<int>(i) + 1);
    return n.op_id > 0 ? at + format_wstring(L", operation id %d", n.op_id) : at;
}

// What a user needs to change for a limit note: the position, the axis, the
// angle it needs and the travel with the definition line that sets it.
std::wstring describe_limit(const LimitNote& n)
{
    const std::wstring at = limit_place(n);
    const std::wstring source = n.def_line > 0 ? format_wstring(L"line %d of %s", n.def_line, g_definition_path)
                                               : std::wstring();
    if (n.kind == LimitKind::plane) {
        static const wchar_t* const which[] = {L"first", L"second", L"third"};
        return format_wstring(L"%s: the %s plane angle (PLANETRANS %s) needs %g, outside its range %g to %g%s", at,
                              std::wstring(which[std::clamp(n.axis, 0, 2)]), n.plane_mode, n.value, n.min, n.max,
                              source.empty() ? std::wstring() : L" (PLANETRANSLIMITS, " + source + L")");
    }
    // An angle inside the travel (or of an axis without one) is not what stops
    // the position: no setting of the axes gives its tool vector at all.
    if (n.axis < 0 || !n.has_travel || (n.value >= n.min && n.value <= n.max)) {
        if (n.has_tool)
            return format_wstring(L"%s: no setting of the machine's axes gives the tool vector (%.6g, %.6g, %.6g)", at,
                                  n.tool.x, n.tool.y, n.tool.z);
        return at + L": no position of the rotary axes within their travel points the tool as this position asks";
    }
    // The angle as written must lie visibly outside the travel: more digits when %g would round it onto an end.
    std::wstring value = format_wstring(L"%g", n.value);
    const double shown = wstring_to_double(value);
    if (shown >= n.min && shown <= n.max)
        value = format_wstring(L"%.15g", n.value);
    const std::wstring travel =
        n.def_line > 0 ? format_wstring(L"outside its travel %g to %g (%s, %s)", n.min, n.max, n.def_keyword, source)
                       : format_wstring(L"outside its travel %g to %g", n.min, n.max);
    return format_wstring(L"%s: %s needs %s, %s", at, axis_name(n), value, travel);
}

// Limit error box: the operation and its kind, from the run's out-values.
void limit_error_box(int operation_id, int toolpath_type, int drill_cycle)
{
    // Numbered as the message line below numbers it: by its place in the host's
    // list, else by its NCI id (a host that does not list it would give Op:0).
    const int64_t index = host::current().index_by_id(operation_id);
    const int op_number = index >= 0 ? static_cast<int>(index + 1) : operation_id;
    const std::wstring cycle = text_of(L"drill cycle descriptions", drill_cycle + 1);
    std::wstring text;
    if (toolpath_type == 2)
        text = format_wstring(text_of(L"limits", 6), cycle, op_number);
    else if (toolpath_type == 28)
        text = format_wstring(text_of(L"limits", 7), std::wstring(L"5 axis"), cycle, op_number);
    else
        text = format_wstring(text_of(L"limits", 6), text_of(L"operation toolpath types", toolpath_type), op_number);
    box(text, text_of(L"limits", 13), host::MB_OK);
    // The first refused position: what the box cannot say.
    const int k = g_limits.met[0] ? 0 : g_limits.met[1] ? 1 : -1;
    if (k >= 0) {
        const std::wstring detail = L"first position refused: " + describe_limit(g_limits.note[k]);
        log_program(detail);
        if (result_fails(RESULT_LIMIT)) {
            if (g_last_run.reason.empty())
                g_last_run.reason = L"the conversion reported: limit error: " + detail;
        }
        else
            g_last_run.notes.push_back(L"limit error passed by IGNORE: " + detail);
    }
}

// What failed a run with this result word, in a few words.
std::wstring result_reason(int result)
{
    if (result == -1)
        return L"the conversion failed";
    std::wstring why;
    auto add = [&why](const wchar_t* text) { why += (why.empty() ? L"" : L", ") + std::wstring(text); };
    if (result & RESULT_EMPTY)
        add(L"a conversion gave no result");
    if (result & RESULT_ALLOC)
        add(L"out of memory");
    if (result & RESULT_MACHINE)
        add(L"machine error");
    if (result & RESULT_LIMIT)
        add(L"limit error");
    return L"the conversion reported: " + why;
}

// The problems the run counted, one box each.
void report_counters()
{
    if (g.limits || g.rotate_limits) {
        log_program(format_wstring(L"limits:%d  rotate limits:%d", g.limits, g.rotate_limits));
        box(format_wstring(text_of(L"limits", 5), g.limits + g.rotate_limits), text_of(L"limits", 11), host::MB_OK);
        if (g_limits.met[1]) {
            const std::wstring detail = L"first position out of limit: " + describe_limit(g_limits.note[1]);
            log_program(detail);
            g_last_run.notes.push_back(detail);
        }
    }
    if (g.plane_limits) {
        log_program(format_wstring(L"plane limits:%d", g.plane_limits));
        box(format_wstring(L"out of plane angle limit %d times!", g.plane_limits), L"Plane Angle Error", host::MB_OK);
        if (g_limits.met[2]) {
            const std::wstring detail = L"first plane out of angle limit: " + describe_limit(g_limits.note[2]);
            log_program(detail);
            g_last_run.notes.push_back(detail);
        }
    }
    if (g.map_to_wcs_error) {
        log_program(L"Map To WCS Error");
        box(L"Map To WCS Error", L"", host::MB_OK);
    }
    if (g.simultan5to3axis_warnings) {
        log_program(L"SIMULTAN5TO3AXIS Warning");
        box(L"Compensation in Control/Wear", L"SIMULTAN5TO3AXIS Warning", host::MB_OK);
    }
    if (g.matrix_problems)
        box(text_of(L"matrix", 9), text_of(L"matrix", 13), host::MB_OK);
    if (g.drill_problems)
        box(format_wstring(text_of(L"drill", 1), 100), text_of(L"drill", 11), host::MB_OK);
    if (g.unknown_cycle_holes) {
        const std::wstring text = format_wstring(
            L"%s: drill cycle %d is no cycle KMV knows; it was written as plain feed moves down and back "
            L"(%d %s of unknown cycles in all).",
            g.unknown_cycle_at.empty() ? std::wstring(L"NCI file") : g.unknown_cycle_at, g.unknown_cycle,
            g.unknown_cycle_holes, std::wstring(g.unknown_cycle_holes == 1 ? L"hole" : L"holes"));
        log_program(text);
        box(text, L"KMV Warning", host::MB_OK | host::MB_ICONWARNING);
    }
}

// Takes the lock of a run's KMV_OUT.NCI; while another run holds it, says so and
// waits. False when the file cannot be opened for writing there; `why` then
// gets the system's error.
bool lock_out_file(platform::FileLock& lock, const std::wstring& out_path, std::wstring* why = nullptr)
{
    auto failed = [&](const wchar_t* what) {
        const std::wstring error = platform::error_text();
        log_program(format_wstring(what, out_path, error));
        if (why)
            *why = error;
        return false;
    };
    // A link planted at the name goes: the run's file is its own.
    platform::clear_planted(out_path);
    const int state = lock.try_lock(out_path);
    if (state < 0)
        return failed(L"%s cannot be written: %s");
    if (state == 0) {
        const std::wstring text = format_wstring(L"Waiting for another run that writes %s", out_path);
        log_program(text);
        host::current().status_message(text);
        if (!lock.wait())
            return failed(L"%s cannot be locked: %s");
    }
    return true;
}

// The lock makes KMV_OUT.NCI when it is missing: a run that then writes nothing
// into it removes it again (before the lock goes), so no empty file stays that
// would pass for an earlier run's.
struct UnwrittenOut {
    platform::FileLock& lock;
    std::wstring path;
    void drop()
    {
        if (lock.locked() && lock.created() && !g_last_run.out_written)
            platform::remove_file(path);
    }
    ~UnwrittenOut() { drop(); }
};

// Where a run's KMV_OUT.NCI goes, decided from what stands at the names before
// anything is touched: with OUTTONCI beside the NCI file (with the log copy
// kmv.log) when both can be made there, else in the work folder when it can
// be written there, else in the temporary folder.
struct OutPlan {
    bool beside = false;
    std::wstring beside_why;   // why not beside the NCI file
    std::wstring temp_out;     // the temporary folder's KMV_OUT.NCI, when the work folder's cannot be written
    std::wstring work_why;     // why not in the work folder
};

OutPlan plan_out_file(bool out_to_nci, const std::wstring& nci_folder, const std::wstring& work_out)
{
    OutPlan plan;
    if (out_to_nci) {
        if (log_path().empty())
            plan.beside_why = L"no log is written that kmv.log could copy";
        else if (!platform::can_make_file(nci_folder + L"KMV_OUT.NCI", true))
            plan.beside_why = platform::error_text();
        else if (!platform::can_make_file(nci_folder + L"kmv.log", false))
            plan.beside_why = L"kmv.log: " + platform::error_text();
        else
            plan.beside = true;
    }
    if (!plan.beside && !platform::can_make_file(work_out, true)) {
        plan.work_why = platform::error_text();
        plan.temp_out = host::current().temp_directory() + L"KMV_OUT.NCI";
    }
    return plan;
}

// The editor after posting, as POSTEDIT asks.
void open_editor(const std::wstring& nc_path, bool run_as_chook)
{
    host::Host& h = host::current();
    std::wstring dir, name, ext;
    split_file_name(nc_path, dir, name, ext);
    switch (g.use_post_edit) {
    case 1: h.edit_filename(nc_path, false); break;
    case 2: edit_filenames(dir, name); break;
    case 3: edit_from_file(nc_path); break;
    case 4: edit_from_file(dir + name + L".TXT"); break;
    default:
        if (run_as_chook)
            h.edit_filename(nc_path, false);
    }
}

// Stores a picked file name into post_args; a name too long for the field is
// refused, never cut.
bool store_post_arg(int i, const std::wstring& path)
{
    if (host::set_post_arg(i, path))
        return true;
    log_write("kmv_main", "m_main",
              format_wstring(L"file name longer than %d characters refused: %s", static_cast<int>(host::POST_ARG_MAX),
                             path));
    box(format_wstring(L"File name longer than %d characters:\n%s", static_cast<int>(host::POST_ARG_MAX), path),
        L"KMV for Mastercam", host::MB_OK | host::MB_ICONWARNING);
    return false;
}

// The host calls through C: nothing may be thrown back at it. A step that throws
// ends the run as a failed one.
void guarded_program(bool run_as_chook)
{
    try {
        program(run_as_chook);
    } catch (const std::exception& e) {
        log_program(L"run stopped: " + platform::from_utf8(e.what()));
        fail_run(g_last_run.nc_path, L"the run stopped: " + platform::from_utf8(e.what()));
    }
}

} // namespace

const RunRecord& last_run() { return g_last_run; }

namespace {

// The run's notes: the first reason of a failure goes into the run record, the
// bars into the progress window the driver opened.
struct DriverNotes final : RunNotes {
    void run_failure(const std::wstring& reason) override
    {
        if (g_last_run.reason.empty())
            g_last_run.reason = reason;
    }
    void progress(CprgssDialog& window, RunBar bar, int position) override
    {
        progress_step(bar == RunBar::read ? window.read : bar == RunBar::write ? window.write : window.reverse,
                      position);
    }
    void limit(const LimitNote& note) override
    {
        const int k = static_cast<int>(note.kind);
        if (!g_limits.met[k]) {
            g_limits.met[k] = true;
            g_limits.note[k] = note;
        }
    }
};

DriverNotes driver_notes;
// Installed when the add-in loads, before any run.
[[maybe_unused]] const bool notes_installed = (install_run_notes(&driver_notes), true);

} // namespace

// ---------------------------------------------------------------------------
// Exports
// ---------------------------------------------------------------------------

extern "C" int64_t m_version(int host_version)
{
    return (host_version >= 2100 && host_version <= 2199) ? host_version : 2100;
}

extern "C" int64_t PostMain()
{
    guarded_program(false);
    return 0;
}

// Three pickers (NCI, post, NC); cancelling any of them ends the command.
extern "C" int64_t m_main()
{
    host::Host& h = host::current();
    const unsigned flags = 6;   // hide read-only, prompt on overwrite
    std::wstring path;
    if (!h.file_dialog(true, L"NCI", h.settings.nci_prefix + L"*.nci", L"NCI (*.NCI)|*.NCI|All (*.*)|*.*|", flags,
                       path) ||
        !store_post_arg(0, path))
        return 0;
    if (!h.file_dialog(true, L"PST", h.settings.post_proc_file, L"PST (*.PST)|*.PST|All (*.*)|*.*|", flags, path) ||
        !store_post_arg(1, path))
        return 0;
    std::wstring dir, name, ext;
    split_file_name(h.settings.post_args[0], dir, name, ext);
    if (!h.file_dialog(true, L"NC", h.settings.nc_prefix + name + h.settings.nc_suffix,
                       L"NC (*.NC)|*.NC|All (*.*)|*.*|", flags, path) ||
        !store_post_arg(2, path))
        return 0;
    guarded_program(true);
    return 0;
}

extern "C" int64_t m_main_aggregate_check()
{
    run_aggregate_check();
    return 0;
}

extern "C" int64_t m_main_convert_kmv_nci_prm()
{
    run_convert_nci_parameters();
    return 0;
}

// ---------------------------------------------------------------------------
// The run driver
// ---------------------------------------------------------------------------

void program(bool run_as_chook)
{
    host::Host& h = host::current();
    g_last_run = RunRecord{};
    g_last_run.nc_path = h.settings.post_args[2];
    g_limits = FirstLimits{};
    g_definition_path.clear();
    h.nc_held.clear();

    // 1. Working paths. Nothing is written, locked or removed before every
    //    name the run reads or writes is known (the machine definition read)
    //    and all of them stand apart.
    const std::wstring apps = h.settings.apps_prefix;
    const std::wstring post_dll = apps + L"mp.dll";
    const std::wstring post_exe_file = h.settings.post_exe_file;
    app_log_path = apps + L"kmv.log";
    std::wstring out_path = apps + L"KMV_OUT.NCI";
    std::wstring nci_path = h.settings.post_args[0];
    std::wstring post_path = h.settings.post_args[1];
    std::wstring nc_path = h.settings.post_args[2];
    std::vector<RunFile> inputs = {{L"the NCI file", nci_path}, {L"the post", post_path}};
    for (const std::wstring& file : h.settings.data_files)
        inputs.push_back({L"the host data file", file});
    for (const RunFile& file : post_command_files(h.settings.post_command))
        inputs.push_back(file);

    // 2. Whether the post defines a program header; its editor is shown once
    //    the names stand apart, as it writes NAME.KmvXml and the NCI file.
    pugi::xml_document header_definition;
    HeaderSource header_source;
    const bool has_header = load_post_xml_settings(post_path, L"Quelo_Kmv", header_definition, &header_source);

    // 3.
    int64_t start = now_ms();
    if (run_as_chook)
        log_program(L"Run as Chook");
    const int version = h.settings.current_version;
    log_program(format_wstring(L"%d %d", version & 0xFF, (version >> 8) & 0xFF));
    log_program(format_wstring(L"%s", nci_path));
    log_program(format_wstring(L"%s", post_path));
    log_program(format_wstring(L"%s", nc_path));

    // 4. A parameter section in the post file wins.
    uint32_t axes = 0, axis_flags = 0, output_flags = 0;
    int set_count = 0;
    int result = read_prm(post_path, true, axes, set_count, axis_flags, output_flags);
    log_program(format_wstring(L"Try .pst  axes:%x sets:%d  %s", axes, set_count,
                               std::wstring(result ? L"OK" : L"Try .kmv")));
    g_definition_path = post_path;
    // A file that is there but cannot be read is no missing definition: the
    // run would post the tool path unconverted as if all were well.
    std::wstring unread;
    if (!prm_read_error.empty())
        unread = format_wstring(L"the post %s cannot be read: %s", post_path, prm_read_error);

    // 5. Else a parameter file beside the post: .kmv, then .kmv_mm / .kmv_inch,
    //    then _MM.kmv / _INCH.kmv, read untested. Only a name where nothing
    //    stands is passed over: a link to nothing is a definition lost.
    std::vector<std::wstring> tried;   // the definition files looked for, in turn
    if (result == 0) {
        auto there = [&h](const std::wstring& path) {
            return h.file_exists(path, false) || !platform::path_absent(path) || platform::dangling_link(path);
        };
        std::wstring dir, name, ext;
        split_file_name(post_path, dir, name, ext);
        std::wstring candidate = dir + name + L".kmv";
        log_program(format_wstring(L"%s", candidate));
        tried.push_back(candidate);
        if (!there(candidate)) {
            const bool metric = h.is_metric();
            candidate = dir + name + (metric ? L".kmv_mm" : L".kmv_inch");
            log_program(format_wstring(L"2.:%s", candidate));
            tried.push_back(candidate);
            if (!there(candidate)) {
                candidate = dir + name + (metric ? L"_MM.kmv" : L"_INCH.kmv");
                tried.push_back(candidate);
            }
        }
        inputs.push_back({L"the machine definition", candidate});
        std::wstring why;
        if (unread.empty() && platform::broken_link(candidate, &why))
            unread = format_wstring(L"the machine definition %s %s", candidate, why);
        if (unread.empty()) {
            result = read_prm(candidate, false, axes, set_count, axis_flags, output_flags);
            g_definition_path = candidate;
            log_program(format_wstring(L"Try .kmv  axes:%x sets:%d  %s", axes, set_count,
                                       std::wstring(result ? L"OK" : L"\u00D8v use MP")));
            if (!prm_read_error.empty())
                unread = format_wstring(L"the machine definition %s cannot be read: %s", candidate, prm_read_error);
        }
    }
    // A host data file found beside the NCI file that leads nowhere: the
    // run would go on without the operations and tools it holds.
    for (const std::wstring& file : h.settings.data_files) {
        std::wstring why;
        if (unread.empty() && platform::broken_link(file, &why)) {
            unread = format_wstring(L"the host data file %s %s", file, why);
            break;
        }
    }

    // Every file the definition adds: the drill-head files it may read; the
    // values file and the NCI file that the program header and the misc-value
    // edit rewrite; with OUTTONCI the log copy and KMV_OUT.NCI beside the NCI
    // file; the simulation's .CL file, kmv_rev.nci and solids.
    const bool defined = result != 0 && unread.empty();
    const std::wstring nci_folder = folder_of(nci_path);
    std::vector<RunFile> outputs = {{L"the NC file", nc_path}, {L"KMV_OUT.NCI", out_path}};
    std::vector<std::wstring> out_folders = {folder_of(out_path)};
    if (has_header)
        outputs.push_back({L"the program-header values file", header_values_path(nci_path)});
    // Where KMV_OUT.NCI goes is decided here, from what stands at each name,
    // so the check covers the file the run will write: a refused run has
    // locked, made and removed nothing.
    const OutPlan plan = plan_out_file(defined && g.out_to_nci, nci_folder, out_path);
    if (plan.beside) {
        outputs.push_back({L"the log copy", nci_folder + L"kmv.log"});
        outputs.push_back({L"KMV_OUT.NCI", nci_folder + L"KMV_OUT.NCI"});
        out_folders.push_back(nci_folder);
    } else if (!plan.temp_out.empty()) {
        outputs.push_back({L"KMV_OUT.NCI", plan.temp_out});
        out_folders.push_back(folder_of(plan.temp_out));
    }
    auto add_simulation_files = [&outputs](const std::vector<std::wstring>& folders) {
        for (const std::wstring& folder : folders)
            outputs.push_back({L"the simulation file kmv_rev.nci", folder + L"kmv_rev.nci"});
    };
    if (defined && g.machsim) {
        std::wstring dir, name, ext;
        split_file_name(nc_path, dir, name, ext);
        outputs.push_back({L"the .CL file", dir + name + L".CL"});
        add_simulation_files(out_folders);
        for (const RunFile& solid : solid_files(post_path, g.makestltools > 0, g.makestlchuck != 0))
            outputs.push_back(solid);
    }
    if (defined) {
        for (const SetupRecord& s : setups)
            if (s.drill_aggr_cycle != 0) {
                for (const std::wstring& file : drill_head_files(post_path)) {
                    inputs.push_back({L"the drill-head file", file});
                    // A link to nothing or a loop of links is no missing
                    // file: the head it names would be lost.
                    std::wstring why;
                    if (unread.empty() && platform::broken_link(file, &why))
                        unread = format_wstring(L"the drill-head file %s %s", file, why);
                    else if (unread.empty() && platform::folder_exists(file))
                        unread = format_wstring(L"the drill-head file %s is a folder", file);
                }
                break;
            }
    }
    // The program started after the post, and the files its words name.
    if (g.post_exe_count > 0) {
        const int count = std::clamp(g.post_exe_count, 0, MAX_POST_EXE_ARGS);
        for (const RunFile& file :
             post_exe_files(post_path, std::vector<std::wstring>(g.post_exe_args, g.post_exe_args + count)))
            inputs.push_back(file);
    }
    // Rewritten on purpose, the NCI file is held against every other file.
    if (has_header || (defined && (g.edit || g.op_prm)))
        outputs.push_back({L"the NCI file", nci_path});
    if (!files_apart(inputs, outputs))
        return;
    if (!unread.empty()) {
        log_program(unread);
        box(unread, L"KMV for Mastercam", host::MB_OK | host::MB_ICONERROR);
        fail_run(nc_path, unread);
        return;
    }

    // 6. KMV_OUT.NCI, with OUTTONCI beside the NCI file together with the log
    //    copy, else (or when either cannot be written there) in the work
    //    folder, else in the temporary folder, as planned before the check.
    //    The run holds it (and with it the folder's kmv_rev.nci) to its end: a
    //    second run on the folder waits rather than write through this one's file.
    platform::FileLock out_lock;
    UnwrittenOut unwritten{out_lock, out_path};
    bool beside = false;
    std::wstring beside_why = plan.beside_why;
    if (plan.beside) {
        const std::wstring beside_out = nci_folder + L"KMV_OUT.NCI";
        const std::wstring copy = nci_folder + L"kmv.log";
        unwritten.path = beside_out;
        if (lock_out_file(out_lock, beside_out, &beside_why)) {
            if (platform::copy_to_new_file(log_path(), copy)) {
                beside = true;
            } else {
                beside_why = L"kmv.log: " + platform::error_text();
                unwritten.drop();
                out_lock.release();
            }
        }
        if (beside) {
            app_log_path = copy;
            out_path = beside_out;
        }
    }
    if (defined && g.out_to_nci && !beside) {
        const std::wstring text = format_wstring(
            L"OUTTONCI: KMV_OUT.NCI and kmv.log cannot be written beside the NCI file in %s (%s): they go to "
            L"the work folder %s",
            nci_folder.empty() ? std::wstring(L"./") : nci_folder, beside_why, apps);
        log_program(text);
        g_last_run.out_moved.push_back(text);
        unwritten.path = out_path;
    }
    if (!beside) {
        std::wstring why = plan.work_why;
        const bool work = plan.temp_out.empty() && lock_out_file(out_lock, out_path, &why);
        if (!work) {
            const std::wstring temp_out =
                plan.temp_out.empty() ? h.temp_directory() + L"KMV_OUT.NCI" : plan.temp_out;
            // The work folder turned out unwritable after the check: the
            // temporary folder's name is checked before it is used.
            if (plan.temp_out.empty()) {
                outputs.push_back({L"KMV_OUT.NCI", temp_out});
                if (defined && g.machsim)
                    add_simulation_files({folder_of(temp_out)});
                if (!files_apart(inputs, outputs))
                    return;
            }
            out_path = temp_out;
            unwritten.path = out_path;
            g_last_run.out_moved.push_back(format_wstring(
                L"KMV_OUT.NCI cannot be written in the work folder %s (%s): it goes to %s", apps, why, out_path));
            if (!plan.temp_out.empty())
                lock_out_file(out_lock, out_path);
        }
    }
    g_last_run.out_path = out_path;
    HeldWorkFiles held_work;
    if (!hold_work_files(outputs, out_path, nc_path, held_work))
        return;

    // 6b. Program header (found at 2). What it cannot do and the run goes on
    //     without is said, not only logged.
    {
        auto warn = [](const std::wstring& text) {
            log_program(text);
            box(text, L"KMV Warning", host::MB_OK | host::MB_ICONWARNING);
        };
        if (has_header) {
            PropertyGridDialog dlg(nci_path, header_definition);
            dlg.source = header_source;
            // Values that could not go into the NCI file on OK: no program without them.
            if (dlg.DoModal() == ui::IDOK && !dlg.failure.empty()) {
                log_write("kmv_main", "program", dlg.failure);
                fail_run(nc_path, dlg.failure);
                return;
            }
            if (!dlg.warning.empty())
                warn(dlg.warning);
        } else if (!header_source.dropped.empty()) {
            warn(header_source.dropped + L"\nThe run goes on without the program header.");
        }
    }

    // 7. No machine definition: the input is posted unchanged, and a file cut
    //    short is said to be so as after a conversion.
    if (result == 0) {
        // Said once, with every name looked at: a definition under another
        // name is a conversion lost without a word.
        std::wstring names;
        for (size_t i = 0; i < tried.size(); ++i)
            names += (i == 0 ? L"" : i + 1 == tried.size() ? L" nor " : L", ") + tried[i];
        g_last_run.notes.push_back(format_wstring(
            L"no machine definition found: none in the post %s%s; the NCI file was posted unchanged", post_path,
            names.empty() ? std::wstring() : L", nor in " + names));
        if (!nci_has_program_end(nci_path))
            say_incomplete(nci_path, L"It was posted unchanged");
        post(post_dll, nci_path, post_path, nc_path);
        if (g.post_exe_count > 0 && !g_last_run.failed)
            run_post_post_exe(post_path, nc_path);
        return;
    }

    // 8.
    if (result & RESULT_MACHINE) {
        log_program(L"or not  (Fatal Machine)");
        // The reader names the line that makes the machine impossible, when it knows it.
        const std::wstring why = prm_fatal_reason.empty() ? std::wstring() : L"\n\n" + prm_fatal_reason;
        box(text_of(L"kmv", 15) + why, text_of(L"kmv", 13), host::MB_OK);
        fail_run(nc_path, L"fatal machine definition" +
                              (prm_fatal_reason.empty() ? std::wstring(L" (see the log)") : L": " + prm_fatal_reason));
        return;
    }

    // 9. Options to the log.
    log_program(format_wstring(L"Angle:%d :%d   misc edit:%d       %d", g.angles, g.transangles,
                               static_cast<int>(g.edit), static_cast<int>(g.op_prm)));
    if (g.lathe_output)
        log_program(format_wstring(L"Lathe:%d", g.lathe_output));
    log_program(format_wstring(L"rewind:%g:%g:%g", g.rewind_max[0], g.eevertical, g.rewind_max[1]));
    if (g.zero_origin)
        log_program(L"Zero Origin");
    if (g.test)
        log_program(format_wstring(L"Test %d", g.test));
    if (g.machsim & 0x100)
        h.settings.post_settings.edit_nc = 0;

    // 10. Misc-value editor.
    if (g.edit || g.op_prm) {
        if (misc_edit(nci_path, post_path, post_exe_file) == 0) {
            fail_run(nc_path, L"the misc-value edit ended the run");
            return;
        }
        log_program(L" misc out");
    }

    // 11. Setup choice.
    if (!choose_setup(set_count, nc_path))
        return;

    // 12. Progress window, for an input above the PROGRESS size.
    CprgssDialog progress;
    if (g.progress > 0) {
        const int64_t size = platform::file_size(nci_path);
        log_program(format_wstring(L"ProgressBar if size:%d>%d", size, g.progress));
        if (size > g.progress && progress.Create(progress_resource)) {
            progress.ShowWindow(ui::SW_SHOW);
            for (ui::ProgressBar* bar : {&progress.read, &progress.write, &progress.reverse})
                bar->SetRange(0, 100);
            progress_step(progress.read, 1);
            progress_step(progress.write, 0);
            if (g.machsim)
                progress_step(progress.reverse, 0);
        } else {
            g.progress = 0;
        }
    }

    // 13. Dialog time does not count.
    start = now_ms();
    if (g.test && !g.ignore)
        test_limits(g.index);

    // 14. Conversion.
    int tool = 0, operation_id = 0;
    int16_t toolpath_type = 0, drill_cycle = 0;
    result = make_kmv_nci(out_path, nci_path, post_path, set_count, &progress, tool, operation_id, toolpath_type,
                          drill_cycle);
    g_last_run.converted = true;
    // An allocation failure, an empty conversion, or a limit or machine error
    // without IGNORE cut the output short.
    g_last_run.out_complete =
        g_last_run.out_written && result != -1 && !(result & (RESULT_ALLOC | RESULT_EMPTY)) &&
        (g.ignore != 0 || !(result & (RESULT_LIMIT | RESULT_MACHINE)));
    if (result != -1 && run_input_incomplete) {
        // Nothing is lost: what the file holds is converted and posted.
        say_incomplete(nci_path, L"What it holds was converted");
    }
    log_program(format_wstring(L"Result:%x  size:%d   T%d  #%d  O%d  dc:%d", result, g.nci_line_count, tool,
                               operation_id, static_cast<int>(toolpath_type), static_cast<int>(drill_cycle)));
    log_program(format_wstring(L"Time kmv: %I64d", now_ms() - start));

    // 15. Machine simulation: the post reads kmv_rev.nci and writes NC name + ".CL".
    if (g.machsim) {
        log_program(format_wstring(L"Reverse kmv_nci:%s", out_path));
        std::wstring dir, name, ext;
        split_file_name(nc_path, dir, name, ext);
        const std::wstring cl_path = dir + name + L".CL";
        log_program(format_wstring(L"MachSim:%s", cl_path));
        const std::wstring rev_path = folder_of(out_path) + L"kmv_rev.nci";
        log_program(format_wstring(L"%x", g.machsim));
        // A run that fails at its report posts nothing: no simulation for it,
        // whose solids would replace an earlier run's beside the post.
        const bool failing = result_fails(result);
        std::wstring why;
        std::vector<std::wstring> solids;
        const bool written = failing || reverse_nci(rev_path, post_path, out_path, 0, &progress, &why, &solids);
        if (failing) {
            log_program(L"no simulation: the run failed");
        } else if (written) {
            g_last_run.sim_files = solids;
            g_last_run.sim_files.insert(g_last_run.sim_files.begin(), rev_path);
        }
        nc_path = cl_path;
        out_path = rev_path;
        g_last_run.nc_path = nc_path;
        log_program(format_wstring(L"%I64d", now_ms() - start));
        // An incomplete simulation file is not posted: no .CL file from it.
        if (!written) {
            fail_run(nc_path, L"the simulation file " + rev_path + L" could not be written" +
                                  (why.empty() ? std::wstring() : L": " + why));
            progress.DestroyWindow();
            return;
        }
    }

    // 16.
    if (g.progress > 0)
        progress.ShowWindow(ui::SW_HIDE);

    // 17, 19. Result report; a failed run posts nothing.
    if (!report_result(result, operation_id, toolpath_type, drill_cycle)) {
        fail_run(nc_path, result_reason(result));
        progress.DestroyWindow();
        return;
    }

    // 18. Posting, at most once.
    if (g.donotmp) {
        log_program(L"no MP'ing!");
        platform::remove_file(nc_path);
    } else if (g.next_dll) {
        const std::wstring dll = apps + g.next_dll_name;
        log_program(format_wstring(L"NextDll:%s", dll));
        post(dll, out_path, post_path, nc_path);
    } else if (g.doonlymp) {
        log_program(format_wstring(L"OnlyMp: %s", nci_path));
        post(post_dll, nci_path, post_path, nc_path);
    } else {
        post(post_dll, out_path, post_path, nc_path);
    }
    if (!g.donotmp) {
        // A failed post left no NC file for the program to work on.
        if (g.post_exe_count > 0 && !g_last_run.failed)
            run_post_post_exe(post_path, nc_path);
        open_editor(nc_path, run_as_chook);
    }
    progress.DestroyWindow();
    log_program(format_wstring(L"Time end: %I64d", now_ms() - start));
}

bool result_fails(int result)
{
    if (result == -1)
        return true;
    if (!(result & (RESULT_LIMIT | RESULT_MACHINE | RESULT_ALLOC | RESULT_EMPTY)))
        return false;
    // IGNORE lets a run with a limit error post all the same; a machine or
    // allocation error beside it still fails the run.
    return !g.ignore || (result & (RESULT_MACHINE | RESULT_ALLOC | RESULT_EMPTY));
}

bool report_result(int result, int operation_id, int toolpath_type, int drill_cycle)
{
    if (result == -1)
        return false;
    if (result & (RESULT_LIMIT | RESULT_MACHINE | RESULT_ALLOC | RESULT_EMPTY)) {
        // A conversion that gave nothing is a failed run, whatever IGNORE says.
        if (result & RESULT_EMPTY)
            box(L"The conversion gave no result for an operation: no NC program is written.", text_of(L"kmv", 13),
                host::MB_OK);
        if (result & RESULT_ALLOC)
            box(text_of(L"kmv", 14), text_of(L"kmv", 13), host::MB_OK);
        if (result & RESULT_MACHINE)
            box(text_of(L"kmv", 15), text_of(L"kmv", 13), host::MB_OK);
        if (result & RESULT_LIMIT)
            limit_error_box(operation_id, toolpath_type, drill_cycle);
        if (result_fails(result))
            return false;
    }
    report_counters();
    return true;
}

bool choose_setup(int& set_count, const std::wstring& nc_path)
{
    if (set_count < 2)
        g.set_mode = 0;
    const bool ask = (g.set_mode & 0xFF) == set_mode_ask;
    if (!ask && g.combomi[0].number == 0)
        return true;
    if (ask && !ask_setup(set_count, nc_path))
        return false;
    return ask_combomi(nc_path);
}

int make_kmv_nci(std::wstring out_path, std::wstring in_path, std::wstring post_path, int set_count,
                 CprgssDialog* progress, int& tool, int& operation_id, int16_t& toolpath_type, int16_t& drill_cycle)
{
    auto log = [](const std::wstring& m) { log_write("kmv_main", "make_kmv_nci", m); };
    // An input that cannot be converted is said so: an empty NC program from it
    // would look like a finished run.
    auto refuse = [&log](const std::wstring& text) {
        log(text);
        note_run_failure(text);
        box(text, L"KMV for Mastercam", host::MB_OK | host::MB_ICONERROR);
        return -1;
    };
    if (platform::folder_exists(in_path))
        return refuse(format_wstring(L"The NCI file %s is a folder.", in_path));
    std::FILE* in = platform::open_file(in_path, "rb");
    if (!in) {
        const std::wstring why = platform::error_text();
        log(format_wstring(L"nci_fil:%s   %s", in_path, std::wstring(L"cannot be opened")));
        return refuse(format_wstring(L"The NCI file %s cannot be opened: %s", in_path, why));
    }
    log(format_wstring(L"nci_fil:%s   %s", in_path, std::wstring(L"OK")));
    if (std::fgetc(in) == EOF) {
        const bool error = std::ferror(in) != 0;
        const std::wstring why = platform::error_text();
        std::fclose(in);
        return refuse(error ? format_wstring(L"The NCI file %s cannot be read: %s", in_path, why)
                            : format_wstring(L"The NCI file %s is empty: there is nothing to convert.", in_path));
    }
    std::rewind(in);
    // Written in place (the run holds its lock), never through a link.
    NciOut out;
    platform::clear_planted(out_path);
    if (!out.open(out_path)) {
        const std::wstring why = platform::error_text();
        log(format_wstring(L"kmv_nci:%s   %s", out_path, std::wstring(L"cannot be opened")));
        std::fclose(in);
        return refuse(format_wstring(L"%s cannot be written: %s", out_path, why));
    }
    log(format_wstring(L"kmv_nci:%s   %s", out_path, std::wstring(L"OK")));
    g_last_run.out_written = true;

    int result = 0;
    try {
        result = run(out, in, in_path, post_path, set_count, 0, progress, tool, operation_id, toolpath_type,
                     drill_cycle);
    } catch (const std::bad_alloc&) {
        log(L"run: out of memory");
        result = RESULT_ALLOC;
    } catch (const std::exception& e) {
        log(L"run stopped: " + platform::from_utf8(e.what()));
        note_run_failure(L"the conversion stopped: " + platform::from_utf8(e.what()));
        result = -1;
    }
    // A file that could not be read or written whole is a failed run, whatever
    // the run said.
    if (result != -1 && std::ferror(in)) {
        const std::wstring why = platform::error_text();
        result = refuse(format_wstring(L"The NCI file %s cannot be read: %s", in_path, why));
    }
    // Whatever value out of range got through, it never reaches the post.
    if (result != -1 && out.non_finite() > 0)
        result = refuse(format_wstring(L"The conversion of %s gave %d numbers that are not finite (nan or inf): a "
                                       L"value of the machine definition or of the NCI file is out of range.",
                                       in_path, out.non_finite()));
    if (!out.close()) {
        const std::wstring why = platform::error_text();
        log(format_wstring(L"kmv_nci:%s   %s", out_path, std::wstring(L"write failed")));
        note_run_failure(format_wstring(L"%s cannot be written: %s", out_path, why));
        result = -1;
    }
    if (g.low_code_found)
        box(L"found parameter line less than or equal 20800\n please use parameter lines greater then or equal 30000",
            L"KMV for Mastercam", host::MB_OK);
    std::fclose(in);
    return result;
}

void run_post_post_exe(const std::wstring& post_path, const std::wstring& nc_path)
{
    auto log = [](const std::wstring& m) { log_write("kmv_main", "run_post_post_exe", m); };
    const int count = std::clamp(g.post_exe_count, 0, MAX_POST_EXE_ARGS);
    // No program word is no program: folder + ".exe" was never named, and the
    // one check does not hold it either.
    if (count == 0 || g.post_exe_args[0].empty()) {
        log(L"Post exe: no program named");
        return;
    }
    const std::wstring exe = folder_of(post_path) + g.post_exe_args[0] + L".exe";

    if (g.post_exe_t_value > 0) {
        for (int i = 0; i < count; ++i) {
            std::wstring& token = g.post_exe_args[i];
            if (token.compare(0, 2, L"-t") != 0)
                continue;
            log(format_wstring(L"%s", token));
            token = L"-t" + cut_field(format_wstring(L"%g", g.post_exe_t_value), 62);
            log(format_wstring(L" > %s", token));
        }
    }
    std::wstring line = format_wstring(L"Post exe: %s %s", exe, nc_path);
    for (int i = 0; i < count; ++i)
        line += format_wstring(L" %s", g.post_exe_args[i]);
    log(line);

    // A folder at the name is there: starting it says what it is.
    if (!host::current().file_exists(exe, false) && !platform::folder_exists(exe)) {
        log(format_wstring(L"Post exe: %s ??? (%s)", exe, nc_path));
        box(exe, L"?", host::MB_OK | host::MB_ICONWARNING);
        g_last_run.post_exe_failure = format_wstring(L"the POSTEXE program %s does not exist", exe);
        return;
    }
    // The program sees its own path, the NC path and the further tokens, however
    // long the paths are; a token left empty never reaches it.
    std::vector<std::wstring> args{nc_path};
    for (int i = 1; i < MAX_POST_EXE_ARGS; ++i)
        if (!g.post_exe_args[i].empty())
            args.push_back(g.post_exe_args[i]);
    // The program beside the post, never one of that name on the PATH: a post
    // named without its folder has its program in the current one.
    const std::wstring program = exe.find_first_of(L"/\\") == std::wstring::npos ? L"./" + exe : exe;
    args.insert(args.begin(), program);
    const platform::ProgramEnd end = platform::run_program(args);
    if (end.kind != platform::ProgramEnd::exited || end.code != 0) {
        const std::wstring how = platform::describe_end(end, program);
        log(format_wstring(L"Post exe: %s %s", exe, how));
        // The NC file was written: it stays, but the check on it did not pass.
        g_last_run.post_exe_failure = format_wstring(L"the POSTEXE program %s %s", exe, how);
        box(format_wstring(L"The POSTEXE program %s %s.", exe, how), L"POSTEXE", host::MB_OK | host::MB_ICONWARNING);
    }
}

void edit_filenames(const std::wstring& directory, const std::wstring& name)
{
    const std::wstring wanted = lower(name);
    std::vector<std::wstring> entries = platform::list_folder(directory);
    std::sort(entries.begin(), entries.end());
    for (const std::wstring& entry : entries) {
        log_write("kmv_main", "edit_filenames", format_wstring(L"dir:%s   '%s'", directory, entry));
        if (entry.empty() || entry[0] == L'.')
            continue;
        const size_t dot = entry.find_last_of(L'.');
        if (lower(entry.substr(0, dot)) != wanted)
            continue;
        log_write("kmv_main", "edit_filenames", format_wstring(L"edit:%s", directory + entry));
        host::current().edit_filename(directory + entry, false);
    }
}

void edit_from_file(const std::wstring& list_path)
{
    auto log = [](const std::wstring& m) { log_write("kmv_main", "edit_from_file", m); };
    std::FILE* f = platform::open_file(list_path, "rb");
    if (!f) {
        log(L" \u00D8v");
        return;
    }
    log(format_wstring(L"edit from %s", list_path));
    std::string bytes;
    int c = 0;
    while (c != EOF) {
        bytes.clear();
        while ((c = std::fgetc(f)) != EOF && c != '\n')
            bytes += static_cast<char>(c);
        if (c == EOF && bytes.empty())
            break;
        if (!bytes.empty() && bytes.back() == '\r')
            bytes.pop_back();
        const std::wstring line = platform::from_utf8(bytes);
        // An absolute path: a drive letter, or a root on this system.
        const bool drive = line.size() >= 2 && line[0] >= L'A' && line[0] <= L'Z' && line[1] == L':';
        if (drive || (!line.empty() && line[0] == L'/')) {
            log(format_wstring(L"edit %s", line));
            host::current().edit_filename(line, false);
        } else {
            log(format_wstring(L".... %s", visible_text(line)));
        }
    }
    std::fclose(f);
}

void progress_step(ui::ProgressBar& bar, int position) { bar.SetPos(position); }
