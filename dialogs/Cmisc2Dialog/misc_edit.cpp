// misc_edit.cpp - the misc-value round trip of a post run.
//
// Two passes over the NCI file: the first counts the operations (record 1016)
// and collects the misc values each operation carries ahead of its first 1016
// record; after the optional editor the second writes the file anew into a
// sibling temporary file, records 1011..1014 moved to just before every 1016
// record, and renames it over the original only when every write succeeded.
#include "dialogs/Cmisc2Dialog/misc_edit.h"

#include "dialogs/Cmisc2Dialog/Cmisc2Dialog.h"
#include "dialogs/Cmisc2Dialog/misc_names.h"
#include "engine/kmv_conv.h"
#include "engine/kmv_log.h"
#include "engine/kmv_nci.h"
#include "engine/kmv_ops.h"
#include "engine/kmv_prm.h"
#include "engine/kmv_scan.h"
#include "engine/kmv_state.h"
#include "host/host.h"
#include "platform/platform.h"
#include "platform/rewrite.h"

#include <climits>
#include <cstdio>
#include <optional>

namespace {

MiscEditor g_editor;

void misc_log(const std::wstring& message) { log_write("misc", "misc_edit", message); }

// The misc value editor dialog on the table; the table comes back as the user
// left it.
int dialog_editor(MiscTable& table, bool& accepted)
{
    Cmisc2Dialog dlg;
    dlg.table = table;
    const int result = dlg.DoModal();
    table = dlg.table;
    accepted = dlg.accepted;
    return result;
}

// The record pairs of an NCI file. Up to the program end (1003) a code line
// that is no whole number stops the reading (bad() says where): kept as the
// previous code it would turn into a valid record the run itself refuses.
// After it, such a line keeps the previous code; a last code line without its
// data line is dropped.
class RecordReader {
public:
    explicit RecordReader(std::FILE* f) : in_(f) {}
    bool next(int& code, std::wstring& data)
    {
        if (!in_.get_line(code_line_) || !in_.get_line(data))
            return false;
        line_no_ += 2;
        int32_t c = code;
        if (read_record_code(code_line_, c)) {
            code = c;
        } else if (!ended_) {
            bad_line_ = line_no_ - 1;
            return false;
        } else if (NciScan(code_line_).i(c).count() == 1) {
            code = c;
        }
        if (code == 1003)
            ended_ = true;
        return true;
    }
    // The reason the reading stopped at a bad code line; empty when it did not.
    std::wstring bad() const
    {
        return bad_line_ ? format_wstring(L"NCI line %d: %s is no record code", bad_line_, platform::line_excerpt(code_line_))
                         : std::wstring();
    }

private:
    PrmStream in_;
    std::wstring code_line_;
    int line_no_ = 0, bad_line_ = 0;
    bool ended_ = false;
};

// The two fields of an operation record that tell one operation from the next.
struct OpKey {
    uint32_t id = 0, last = 0;
    bool operator!=(const OpKey& o) const { return id != o.id || last != o.last; }
};
OpKey read_1016(const std::wstring& data)
{
    OpKey k;
    int16_t h = 0;
    double d = 0;
    int32_t l = 0;
    NciScan(data).u(k.id).h(h).h(h).h(h).d(d).d(d).d(d).h(h).h(h).h(h).h(h).h(h).d(d).i(l).h(h).i(l).u(k.last);
    return k;
}

// A limit as an integer, truncated toward zero and held within the int range.
int32_t limit_int(double v)
{
    if (!(v > INT32_MIN))
        return INT32_MIN;
    if (v >= static_cast<double>(INT32_MAX))
        return INT32_MAX;
    return static_cast<int32_t>(v);
}

// Holds the values within the machine definition's limits: the lower one always,
// the upper one only when it lies above the lower one.
void apply_limits(int32_t ints[10], double reals[10])
{
    for (int j = 0; j < 10; ++j) {
        const double lo = g.axis_min[j], hi = g.axis_max[j];
        if (g.mi_setminmax[j]) {
            if (lo > ints[j])
                ints[j] = limit_int(lo);
            else if (hi > lo && ints[j] > hi)
                ints[j] = limit_int(hi);
        }
        if (g.mr_setminmax[j]) {
            if (lo > reals[j])
                reals[j] = lo;
            else if (hi > lo && reals[j] > hi)
                reals[j] = hi;
        }
    }
}

std::wstring reals_text(const wchar_t* head, const double r[10])
{
    return head + format_wstring(L"%.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g", r[0], r[1], r[2], r[3], r[4],
                                 r[5], r[6], r[7], r[8], r[9]);
}
std::wstring ints_text(const wchar_t* head, const int32_t v[10])
{
    return head + format_wstring(L"%d %d %d %d %d %d %d %d %d %d", v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7],
                                 v[8], v[9]);
}

const host::Operation* host_operation(int32_t id)
{
    for (const host::Operation& op : host::current().operations)
        if (op.id == id)
            return &op;
    return nullptr;
}

struct Collected {
    int operations = 0;
    MiscTable table;
    std::wstring bad;   // a code line that is no record code (empty: none)
};

// First pass: counts the operations and takes each operation's values from the
// 1011 and 1012 records read since the previous 1016 record, when it first occurs.
bool collect(const std::wstring& nci_path, const MiscLabels& int_labels, const MiscLabels& real_labels,
             bool mill_turn, Collected& out)
{
    std::FILE* f = platform::open_file(nci_path, "rb");
    if (!f)
        return false;
    RecordReader in(f);
    int code = 0;
    std::wstring data;
    MiscNames s;
    bool pending = false;
    OpKey prev;
    while (in.next(code, data)) {
        if (code == 1011) {
            if (!g.op_prm)
                NciScan(data).ds(s.reals, 10);
            pending = true;
        } else if (code == 1012) {
            if (!g.op_prm) {
                NciScan scan(data);
                for (int32_t& v : s.ints)
                    scan.i(v);
            }
            pending = true;
        } else if (code == 1016) {
            const OpKey key = read_1016(data);
            const bool new_op = key != prev;
            if (new_op)
                ++out.operations;
            const int32_t id = static_cast<int32_t>(key.id);
            if (pending && new_op && id > 0 && !out.table.count(id)) {
                const host::Operation* op = host_operation(id);
                if (g.op_prm && !op) {
                    // Nothing to take its values from: its own records pass unchanged.
                    misc_log(format_wstring(L"op_idn=%d: the host has no such operation, its NCI values stay", id));
                } else {
                    const int from = op && mill_turn && is_lathe_op_type(op->toolpath_type) ? 10 : 0;
                    for (int j = 0; j < 10; ++j) {
                        s.int_labels[j] = int_labels[from + j];
                        s.real_labels[j] = real_labels[from + j];
                    }
                    if (g.op_prm) {
                        std::copy(op->misc_ints, op->misc_ints + 10, s.ints);
                        std::copy(op->misc_reals, op->misc_reals + 10, s.reals);
                    }
                    out.table[id] = s;
                }
            }
            prev = key;
            s = MiscNames{};
            pending = false;
        }
    }
    std::fclose(f);
    out.bad = in.bad();
    return true;
}

// Second pass: the NCI file anew, misc records just before every 1016 record.
bool rewrite(const std::wstring& nci_path, NciOut& out, const MiscTable& table)
{
    std::FILE* f = platform::open_file(nci_path, "rb");
    if (!f)
        return false;
    RecordReader in(f);
    int code = 0;
    std::wstring data;
    int32_t ints[10] = {};
    double reals[10] = {};
    std::optional<std::wstring> text_1013, text_1014;
    while (in.next(code, data)) {
        switch (code) {
        case 1011: NciScan(data).ds(reals, 10); continue;
        case 1012: {
            NciScan scan(data);
            for (int32_t& v : ints)
                scan.i(v);
            continue;
        }
        case 1013: text_1013 = data; continue;
        case 1014: text_1014 = data; continue;
        case 1016: {
            const int32_t id = static_cast<int32_t>(read_1016(data).id);
            if (const auto it = table.find(id); it != table.end()) {
                std::copy(it->second.ints, it->second.ints + 10, ints);
                std::copy(it->second.reals, it->second.reals + 10, reals);
                if (g.log) {
                    misc_log(format_wstring(L"Put Back op_idn=%d", id));
                    misc_log(reals_text(L"Reals: ", reals));
                    misc_log(ints_text(L"Integers: ", ints));
                }
                apply_limits(ints, reals);
            }
            if (g.log) {
                misc_log(reals_text(L"mr: ", reals));
                misc_log(ints_text(L"mi: ", ints));
            }
            out.code_line(1011);
            for (int j = 0; j < 10; ++j) {
                if (j)
                    out.blank();
                out.put_g(reals[j], 9);
            }
            out.line_end();
            out.code_line(1012);
            for (int j = 0; j < 10; ++j) {
                if (j)
                    out.blank();
                out.put_int(ints[j]);
            }
            out.line_end();
            // A record never read is not written: an empty data line would be no record.
            if (text_1013)
                write_nci_code_text(out, 1013, *text_1013);
            if (text_1014)
                write_nci_code_text(out, 1014, *text_1014);
            break;
        }
        default: break;
        }
        write_nci_code_text(out, code, data);
    }
    const bool read_ok = !std::ferror(f) && in.bad().empty();
    std::fclose(f);
    return read_ok;
}

// The editor on the collected table; false when it was cancelled or failed.
bool run_editor(MiscTable& table)
{
    misc_log(L"Misc Dialog: Launching!");
    MiscTable shown;
    misc_log(L"Misc Dialog: Copy misc values!");
    shown = table;
    if (shown.empty()) {
        misc_log(L"Misc Dialog: No operations with misc values!");
        return false;
    }
    try {
        misc_log(L"Misc Dialog: Open!");
        bool accepted = false;
        const int result = g_editor ? g_editor(shown, accepted) : dialog_editor(shown, accepted);
        misc_log(format_wstring(L"Misc Dialog: %d", result));
        if (result == 0 || !accepted) {
            misc_log(L"Misc Dialog: Canceled!");
            return false;
        }
        misc_log(L"Misc Dialog: Ok!");
        for (auto& [id, entry] : table) {
            const MiscNames& edited = shown[id];
            std::copy(edited.ints, edited.ints + 10, entry.ints);
            std::copy(edited.reals, edited.reals + 10, entry.reals);
            if (g.log) {
                misc_log(format_wstring(L"From New op_idn=%d", id));
                misc_log(reals_text(L"Real: ", entry.reals));
                misc_log(ints_text(L"Integers: ", entry.ints));
            }
        }
    } catch (const std::exception&) {
        misc_log(L"Misc Dialog: Exception!");
        return false;
    }
    return true;
}

} // namespace

void set_misc_editor(MiscEditor editor) { g_editor = std::move(editor); }

int misc_edit(const std::wstring& nci_path, const std::wstring& /*post_path*/, const std::wstring& /*post_exe_file*/)
{
    host::Host& h = host::current();
    h.note("misc_edit", nci_path);

    MiscLabels int_labels, real_labels;
    bool mill_turn = false;
    read_misc_names(int_labels, real_labels, mill_turn);

    std::wstring folder, name, extension;
    split_file_name(nci_path, folder, name, extension);
    const std::wstring caption = format_wstring(L"Misc values   (%s%s)", name, extension);
    auto box = [&](const wchar_t* text, unsigned style) { return h.message_box(text, caption, style); };

    // The rewrite goes to a sibling file of a unique name, renamed over the NCI
    // file (over its target when it is a link) at the end.
    platform::FileRewrite replace;
    NciOut out;
    if (!replace.begin(nci_path)) {
        misc_log(replace.error());
        if (replace.failure() == platform::FileRewrite::Failure::target) {
            // Nothing would be saved: the file cannot be written as it stands.
            box((L"No new nci file open\n\n" + replace.error()).c_str(), host::MB_OK);
            return 0;
        }
        misc_log(format_wstring(L"No tmpfile();  Trying :%s", folder + name + extension));
        box(L"No tmp file?????", host::MB_OK);
        return 0;
    }
    out.open(replace.release_file());

    Collected c;
    if (!collect(nci_path, int_labels, real_labels, mill_turn != 0, c)) {
        box(L"No nci file?", host::MB_OK);
        return 0;
    }
    if (!c.bad.empty()) {
        misc_log(nci_path + L": " + c.bad);
        box(c.bad.c_str(), host::MB_OK);
        return 0;
    }
    if (c.operations == 0)
        return box(L"Empty nci file! Continue?", host::MB_YESNO | host::MB_ICONQUESTION) == host::IDYES ? 1 : 0;
    if (g.edit && !run_editor(c.table))
        return 0;

    const bool written = rewrite(nci_path, out, c.table);
    // A misc real that is no finite number would reach the post as "inf".
    const int non_finite = out.non_finite();
    if (!out.close() || !written)
        replace.fail(L"cannot write " + replace.temp_path());
    else if (non_finite > 0)
        replace.fail(format_wstring(L"misc values that are no finite number: %d", non_finite));
    if (!replace.commit()) {
        misc_log(L"No new nci file: " + nci_path + L": " + replace.error());
        box((L"No new nci file open\n\n" + replace.error()).c_str(), host::MB_OK);
        return 0;
    }
    return 1;
}