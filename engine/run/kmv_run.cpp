// kmv_run.cpp - the toolpath run: the conversion of the input NCI file into the
// output NCI file record by record, and the small routines it calls. The
// operation side (classification, operation start and end, information records)
// is in kmv_run_ops.cpp.
//
// The run reads the input twice. The pre-pass classifies each operation (its path
// word, the longest simultaneous run, drill-head hits) and counts the records that
// make the progress total. The main pass hands each record to its handler as it
// reads it. With cutter compensation (MACHSIM COMPENSATE) it holds the records
// instead and dispatches them at the end of each operation (999), at the program
// end (1003) and at the end of the file, as the compensated contour is rewritten
// whole: memory is then bounded by the largest operation, not by the file.
// Every record goes to a handler by its code; what no handler takes is kept with
// the operation's header, attached to the pending move, or copied as it stands.
#include "engine/kmv_run.h"
#include "engine/kmv_run_context.h"

#include "engine/Messaging/Messaging.h"
#include "engine/kmv_angles.h"
#include "engine/kmv_conv.h"
#include "engine/kmv_coor.h"
#include "engine/kmv_drill.h"
#include "engine/kmv_cutcomp.h"
#include "engine/kmv_g0123.h"
#include "engine/kmv_log.h"
#include "engine/kmv_run_notes.h"
#include "engine/kmv_matrix.h"
#include "engine/kmv_prm.h"
#include "engine/kmv_prm_misc.h"
#include "engine/kmv_scan.h"
#include "engine/kmv_simul.h"
#include "engine/kmv_sets.h"
#include "engine/kmv_third.h"
#include "engine/kmv_ops.h"
#include "host/host.h"
#include "platform/platform.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

namespace run_detail {

void log_run(const std::wstring& message) { log_write("kmv_run", "run", message); }

// Writes a record as it stands.
void copy_record(RunContext& c, int code, const std::wstring& data) { write_nci_code_text(c.out, code, data); }

// In an operation header the record is kept with the header records, otherwise written.
void keep_or_write(RunContext& c, int code, std::wstring& data)
{
    if (c.phase == 1)
        store_prm_line(c.block, code, data);
    else
        copy_record(c, code, data);
}

namespace {
void attach_text(std::wstring& text, int code, const std::wstring& data)
{
    text += std::to_wstring(code);
    text += L'\n';
    text += data;
    text += L'\n';
}
} // namespace

// A record without a handler: kept in a header, attached to the pending move in
// the motion (so it comes out right after that move), else written.
void default_record(RunContext& c, int code, std::wstring& data)
{
    if (c.phase == 1) {
        store_prm_line(c.block, code, data);
    } else if (c.phase == 2 && (c.path & PATH_5AXIS) && !c.moves.empty()) {
        attach_text(c.moves.back().text.edit(), code, data);
    } else if (c.phase == 2 && !c.polar.empty()) {
        attach_text(c.polar.back().text, code, data);
    } else {
        copy_record(c, code, data);
    }
}

// The pending simultaneous run goes to the simultaneous-motion code.
void flush_moves(RunContext& c)
{
    if (c.moves.empty())
        return;
    const int written = g.nci_move_count;
    // A limit of the batch stands at its own move, else at its first.
    note_limit_place(c.moves.front().nci_line != 0 ? std::abs(c.moves.front().nci_line) : c.record_line,
                     c.block.op_id);
    const uint32_t r = simultan(c.out, c.header_code, c.block, c.path, c.axis_class, c.moves, c.last_move);
    // A refusal that named no axis still names its batch (a named one came first and stands).
    if (r & RESULT_LIMIT)
        note_limit(LimitKind::refused, -1, 0);
    c.result |= static_cast<int>(r);
    note_limit_place(c.record_line, c.block.op_id);
    // A batch the driver refused wrote nothing, its header group neither (DEBUG
    // IGNORE goes on): the next batch still owes it.
    if (g.nci_move_count != written)
        c.header_code = 0;
    c.last_move = c.moves.back();
    if (c.result & 0x400) {
        log_run(format_wstring(L" op=%d", c.block.op_id));
        c.result &= ~0x400;
    }
    c.moves.clear();
}

// The pending polar moves go out, with the header group when it is still due;
// a rotary axis with limits keeps their angles in its range.
void flush_polar(RunContext& c, int)
{
    if (c.polar.empty())
        return;
    c.block.path = c.path;
    const int flags = (c.axis_class & AXIS_RESTRICT) && current_setup.rotate_limits_on ? 16 : 0;
    c.result |= make_polar_limit(c.out, c.header_code, c.block, 0, flags, c.polar);
    c.header_code = 0;
    c.polar.clear();
}

// Input that cannot be read or converted whole fails the run: no machine
// program is written from a misread move or without its holes.
void refuse_input(RunContext& c, const std::wstring& text)
{
    log_run(text);
    note_run_failure(text);
    host::current().message_box(text, L"KMV for Mastercam", host::MB_OK | host::MB_ICONERROR);
    c.refused = true;
    c.stopped = true;
}

} // namespace run_detail

using namespace run_detail;

bool run_input_incomplete = false;

namespace {

// Dot product below this: two tool vectors of a type-113 run are apart (0.001 degree).
constexpr double RUN_SPLIT_COS_ANGLE = 1.7453292519943296e-5;

// The records of one operation, held until it ends, as the bytes they were read
// as: packed one after another in a few blocks, each record its code, its line
// number, its length and its data line, so that a record costs its line's length
// and 12 bytes. Handlers get each data line as wide text when it is dispatched,
// and a block is freed as soon as its records are dispatched.
class RecordBuffer {
public:
    void add(int code, int line, const char* data, size_t n)
    {
        const bool wide = n >= LONG_LENGTH;
        const size_t need = HEADER + (wide ? sizeof(uint64_t) : 0) + n;
        if (blocks_.empty() || blocks_.back().size - blocks_.back().used < need) {
            const size_t next = blocks_.empty() ? FIRST_BLOCK : std::min(2 * blocks_.back().size, LAST_BLOCK);
            Block b;
            b.size = std::max(next, need);
            b.bytes = std::make_unique_for_overwrite<char[]>(b.size);   // written before it is read
            blocks_.push_back(std::move(b));
        }
        Block& b = blocks_.back();
        char* p = b.bytes.get() + b.used;
        const int32_t head[2] = {code, line};
        const uint32_t length = wide ? LONG_LENGTH : static_cast<uint32_t>(n);
        std::memcpy(p, head, sizeof head);
        std::memcpy(p + sizeof head, &length, sizeof length);
        p += HEADER;
        if (wide) {
            const uint64_t n64 = n;
            std::memcpy(p, &n64, sizeof n64);
            p += sizeof n64;
        }
        if (n)
            std::memcpy(p, data, n);
        b.used += need;
        ++count_;
    }
    void add(int code, int line, const std::string& data) { add(code, line, data.data(), data.size()); }
    // The records of `other` go behind these (their blocks move over).
    void append(RecordBuffer& other)
    {
        for (Block& b : other.blocks_)
            blocks_.push_back(std::move(b));
        count_ += other.count_;
        other.blocks_.clear();
        other.count_ = 0;
    }
    // Empty; the first block stays for the next operation.
    void clear()
    {
        if (!blocks_.empty() && blocks_[0].size > LAST_BLOCK)
            blocks_.clear();
        else if (blocks_.size() > 1)
            blocks_.resize(1);
        if (!blocks_.empty())
            blocks_[0].used = 0;
        count_ = 0;
    }
    bool empty() const { return count_ == 0; }
    // Calls f(code, line, bytes, length) for every record in order while f returns
    // true, freeing each block once its records are done; the buffer is empty after.
    template <class F>
    void consume(F f)
    {
        bool more = true;
        for (size_t k = 0; k < blocks_.size() && more; ++k) {
            const Block& b = blocks_[k];
            for (size_t at = 0; at < b.used && more;) {
                Record r = read(b.bytes.get() + at);
                at += r.size;
                more = f(r.code, r.line, r.data, r.length);
            }
            if (k > 0)
                blocks_[k].bytes.reset();
        }
        clear();
    }
    // "%d\n%s\n" per record: the form the compensation code reads and writes.
    std::wstring to_text() const
    {
        std::wstring s, data;
        for (const Block& b : blocks_) {
            for (size_t at = 0; at < b.used;) {
                const Record r = read(b.bytes.get() + at);
                at += r.size;
                s += std::to_wstring(r.code);
                s += L'\n';
                widen_line(r.data, r.length, data);
                s += data;
                s += L'\n';
            }
        }
        return s;
    }

private:
    static constexpr size_t HEADER = 12;                     // code, line, length
    static constexpr uint32_t LONG_LENGTH = 0xFFFFFFFFu;      // the length follows as 64 bits
    static constexpr size_t FIRST_BLOCK = size_t{1} << 16;
    static constexpr size_t LAST_BLOCK = size_t{1} << 20;

    struct Block {
        std::unique_ptr<char[]> bytes;
        size_t size = 0, used = 0;
    };
    struct Record {
        int32_t code, line;
        const char* data;
        size_t length, size;
    };
    static Record read(const char* p)
    {
        Record r;
        int32_t head[2];
        uint32_t length;
        std::memcpy(head, p, sizeof head);
        std::memcpy(&length, p + sizeof head, sizeof length);
        r.code = head[0];
        r.line = head[1];
        r.size = HEADER;
        r.length = length;
        if (length == LONG_LENGTH) {
            uint64_t n64;
            std::memcpy(&n64, p + HEADER, sizeof n64);
            r.length = static_cast<size_t>(n64);
            r.size += sizeof n64;
        }
        r.data = p + r.size;
        r.size += r.length;
        return r;
    }

    std::vector<Block> blocks_;
    size_t count_ = 0;
};

bool rapid(double feed) { return feed < -1; }
int tens(int position) { return (position / 10) % 10; }

void unreadable(RunContext& c, int code, const std::wstring& data)
{
    refuse_input(c, format_wstring(L"NCI line %d: record %d cannot be read: %s\nThe NCI file %s was not converted.",
                                   c.record_line, code, platform::line_excerpt(data), c.in_path));
}

// Whether any line of the file is a whole number, as a record code is.
bool holds_record_code(const std::wstring& path)
{
    std::FILE* f = platform::open_file(path, "rb");
    if (!f)
        return true;   // not judged: what the run read is said as it is
    PrmStream lines(f);
    std::string line;
    bool found = false;
    while (!found && lines.get_bytes(line)) {
        size_t b = line.find_first_not_of(" \t\r");
        const size_t e = line.find_last_not_of(" \t\r");
        if (b == std::string::npos)
            continue;
        if (line[b] == '-' || line[b] == '+')
            ++b;
        found = b <= e && line.find_first_not_of("0123456789", b) > e;
    }
    std::fclose(f);
    return found;
}

// A code line that is no whole number would otherwise read as record 0, a rapid.
// A file without any record code is no NCI file at all: the post given in its
// place, most likely.
void bad_code_line(RunContext& c, const std::wstring& code_text)
{
    if (c.record_line == 1 && !holds_record_code(c.in_path)) {
        refuse_input(c, format_wstring(L"NCI line 1: %s is no record code, and the file holds none: %s is no NCI "
                                       L"file (the files go in the order NCI POST NC)\nThe NCI file %s was not "
                                       L"converted.",
                                       platform::line_excerpt(code_text), c.in_path, c.in_path));
        return;
    }
    refuse_input(c, format_wstring(L"NCI line %d: %s is no record code\nThe NCI file %s was not converted.",
                                   c.record_line, platform::line_excerpt(code_text), c.in_path));
}

// ---------------------------------------------------------------------------
// Pre-pass
// ---------------------------------------------------------------------------

// The NCI header 1050: version and date in the log; the tool-offset file beside
// the NCI file when the MISC item ZOFFSET asks for it.
void read_nci_header(RunContext& c, const std::wstring& data)
{
    int v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::wstring name;
    NciScan s(data);
    for (int& x : v)
        s.i(x);
    if (s.ok()) {   // the name: the rest of the line from the ninth item on
        size_t at = s.pos();
        while (at < data.size() && (data[at] == L' ' || data[at] == L'\t'))
            ++at;
        name = data.substr(at);
    }
    c.nci_version = v[0];
    log_run(L"");
    log_run(L"NCI data:");
    log_run(format_wstring(L"V%d.%d", v[0], v[1]));
    log_run(format_wstring(L"%d.%d.%d %d:%d:%d", v[2], v[3], v[4], v[5], v[6], v[7]));
    log_run(visible_text(name));
    log_run(L"");

    if (g.axis_index_table[MISC_ZOFFSET] != MISC_SOURCE_FILE)
        return;
    std::wstring dir, base, ext;
    split_file_name(c.in_path, dir, base, ext);
    const std::wstring off_path = dir + base + L".off";
    std::FILE* f = platform::open_file(off_path, "rb");
    if (!f) {
        log_run(format_wstring(L"%s ?", off_path));
        return;
    }
    PrmStream lines(f);
    std::wstring line, key;
    while (lines.get_line(line)) {
        double* target = line.compare(0, 7, L"XOFFSET") == 0   ? &g.file_tool_offset.x
                         : line.compare(0, 7, L"YOFFSET") == 0 ? &g.file_tool_offset.y
                         : line.compare(0, 7, L"ZOFFSET") == 0 ? &g.file_tool_offset.z
                                                               : nullptr;
        if (target)
            NciScan(line).s(key).d(*target);
    }
    std::fclose(f);
    log_run(format_wstring(L"%s", off_path));
    log_run(format_wstring(L"OFFSET %g %g %g", g.file_tool_offset.x, g.file_tool_offset.y, g.file_tool_offset.z));
}

// The setup the pre-pass classifies the operation for (the one get_index chose).
const SetupRecord& op_setup() { return setups[std::clamp(g.index, 0, MAX_SETUPS - 1)]; }

// The records whose data lines the pre-pass reads.
bool pre_pass_reads(int code)
{
    switch (code) {
    case 11:
    case 81:
    case 200:
    case 201:
    case 1000:
    case 1001:
    case 1002:
    case 1012:
    case 1013:
    case 1014:
    case 1016:
    case 1018:
    case 1028:
    case 1029:
    case 1050:
    case 20001:
        return true;
    default:
        return false;
    }
}

// Operations are counted twice while the file is read: by their start records
// 900-905 and by their tool changes. The first count is the table when the file
// has start records; a file without them (each operation a header and a tool
// change) is taken by tool changes, so that every operation still gets its
// classification.
void pre_pass(RunContext& c)
{
    PrmStream lines(c.in);
    std::string code_bytes, bytes;
    std::wstring code_text, data;
    PrePass p;
    TableBuild by_start, by_tool_change;
    int total = 0;
    int starts = 0;
    // Up to the program end every code line must be a number and every number
    // read finite; what follows it is copied as it stands.
    bool checking = true;
    while (lines.get_bytes(code_bytes)) {
        // Up to the program end the code is checked as it is read.
        int code = 0;
        const bool code_read = checking ? read_record_code(code_bytes, code) : (code = bytes_to_int(code_bytes), true);
        // Only the records read here become wide text; the data lines of the others
        // (the motion lines of 0-3 are counted) are passed over.
        const bool reads = code_read && pre_pass_reads(code);
        if (!(reads ? lines.get_bytes(bytes) : lines.skip_line()))
            break;
        if (reads)
            widen_line(bytes.data(), bytes.size(), data);
        else
            data.clear();
        if (!code_read) {
            c.record_line = lines.line_number() - 1;
            widen_line(code_bytes.data(), code_bytes.size(), code_text);
            bad_code_line(c, code_text);
            return;
        }
        // A number too large, or one that does not end where its item ends, is no
        // number as written.
        const uint64_t scan_faults = nci_scan_overflows + nci_scan_glued;
        switch (code) {
        case 0:
        case 1:
        case 2:
        case 3:
            ++total;
            if (c.path & PATH_AXISUB)
                p.run_max = std::max(p.run_max, ++p.run_length);
            break;
        case 11: {
            c.path |= PATH_5AXIS;
            // The points and the vector are checked, not read: only the feed and the position count here.
            double feed = 0;
            int position = 0;
            NciScan(data).skip_ds(6).d(feed).i(position);
            if (g.minmaxangles == 0 && p.run_length > 0 && tens(position) == 4 && tens(p.prev_position) == 5 &&
                rapid(feed) && rapid(p.prev_feed))
                p.run_length = 0;
            const int strategy = op_setup().ram_strategy;
            if (!(strategy >= 2 || (strategy == 1 && c.block.rec1016.toolpath_type == 46)))
                p.run_max = std::max(p.run_max, ++p.run_length);
            p.prev_position = position;
            p.prev_feed = feed;
            ++p.moves11;
            ++total;
            break;
        }
        case 81: {
            c.path |= PATH_DRILL;
            int16_t cycle = 0;
            NciScan(data).h(cycle);
            const SetupRecord& s = op_setup();
            if (s.drill_aggr_cycle != 0 && s.drill_aggr_number == cycle) {
                c.path |= PATH_AGGR;
                if (s.drill_aggr_cycle & 4)
                    ++p.drill_hits;
            }
            if (s.saw_aggr != 0 && s.saw_aggr_cycle == cycle)
                c.path |= PATH_AGGR;
            ++p.holes;
            ++total;
            break;
        }
        case 100:
            c.path |= PATH_DRILL;
            if (op_setup().drill_aggr_cycle & 4)
                ++p.drill_hits;
            ++p.holes;
            ++total;
            break;
        case 200: {
            int16_t thread = 0;
            NciScan(data).h(thread);
            p.thread = thread;
            break;
        }
        case 201: {
            ThreadPass t;
            read_thread_pass(t, data);
            p.threads.push_back(t);
            break;
        }
        case 900:
        case 901:
        case 902:
        case 903:
        case 904:
        case 905:
            ++starts;
            classify_and_store(c, p, by_start, code);
            ++by_start.index;
            reset_operation(c, p);
            break;
        case 1013:
            classify_and_store(c, p, by_start, code);
            classify_and_store(c, p, by_tool_change, code);
            read_1013(c.block, data);
            break;
        case 1000:
        case 1001:
        case 1002:
            classify_and_store(c, p, by_tool_change, code);
            ++by_tool_change.index;
            ++c.tool_changes;
            pre_tool_change(c, p, data);
            break;
        case 1012:
            read_misc_ints(c.block, data);
            break;
        case 1014:
            read_matrix(c.block.plane_matrix, data);
            break;
        case 1016:
            read_1016(c.block, data);
            break;
        case 1018:
            read_1018(c.block, data);
            break;
        case 1028:
            read_1028(c.block, data);
            break;
        case 1029:
            read_1029(c.block, data);
            break;
        case 1050:
            read_nci_header(c, data);
            break;
        case 20001:
            if (c.first_20001.empty())
                c.first_20001 = data;
            break;
        default:
            break;
        }
        if (checking && nci_scan_overflows + nci_scan_glued != scan_faults) {
            c.record_line = lines.line_number();
            unreadable(c, code, data);
            return;
        }
        checking = checking && code != 1003;
        if (bytes.capacity() > (1u << 16)) {
            std::string().swap(bytes);
            std::wstring().swap(data);
        }
    }
    c.starts_by_record = starts > 0;
    TableBuild& t = c.starts_by_record ? by_start : by_tool_change;
    classify_and_store(c, p, t, 999);
    store_op_info(t.table, t.index + 1, 1003, c.block, c.block.position, c.block.last_position, L"");
    c.table = std::move(t.table);
    finish_table(c.table);
    c.drill_hits = 0;
    for (const auto& [index, e] : c.table)
        c.drill_hits += e.counters[1];
    g.nci_line_count = total;
}

// ---------------------------------------------------------------------------
// Main pass: motion
// ---------------------------------------------------------------------------

// The header group, when it is still due, for a move whose writer does not write it:
// at the move's machine point, or its part point where the setup asks for that.
void write_pending_header(RunContext& c, Vec3 machine, Vec3 part)
{
    if (c.header_code == 0)
        return;
    Vec3 zero1, zero2, zero3;
    Vec3 tool = c.block.tool_vector;
    write_output_records(c.out, c.header_code, c.block, machine, part, c.path, 0, zero1, zero2, tool, zero3, 0);
    c.header_code = 0;
}

// Number of items a motion record of this code must hold.
int move_items(int code) { return code <= 1 ? 6 : 10; }

// The block follows a move: its end point and that point's machine position.
// taken: the rewriter took that very point through the block's angles, and
// nothing since changed the machine, so its machine point is the position.
void follow_move(RunContext& c, bool taken = false)
{
    c.block.position = c.line.point;
    if (taken) {
        c.block.last_position = c.line.out_second;
        return;
    }
    Vec3 world;
    mat3t_mul_vec3(c.line.point, c.block.plane_matrix, world);
    const double angles[3] = {c.block.angles.tilt, c.block.angles.rotate, c.block.angles.third};
    mchn_to_glbl(c.block.last_position, world, angles, 0);
}

// The rapid held before a hole, written now (out_code: its header group, 0 none).
void write_held(RunContext& c, int out_code)
{
    if (!c.rapid_held)
        return;
    c.rapid_held = false;
    const std::wstring data = std::move(c.held_rapid);
    c.held_rapid.clear();
    rewrite_rapid_move(c.out, out_code, c.block, c.line, data, c.path);
    if (out_code != 0 && out_code == c.header_code)
        c.header_code = 0;
    if (out_code != 0)
        angles_in_force(c.block);
    follow_move(c);
}

// The held rapid at the angles in force: no hole took it.
void release_rapid(RunContext& c)
{
    if (!c.rapid_held)
        return;
    hold_drill_rapid({});
    write_held(c, c.header_code);
}

// After a hole's handler: a rapid it did not take (the hole was refused) goes
// out at the angles before the hole.
void release_unused(RunContext& c, const AxisAngles& before)
{
    if (!c.rapid_held)
        return;
    const AxisAngles now = c.block.angles;
    c.block.angles = before;
    release_rapid(c);
    c.block.angles = now;
}

// A rapid of a drill path waits for the record after it: before a hole it goes
// out after the hole's positioning, at the hole's angles.
bool holds_rapids(const RunContext& c)
{
    return (c.path & PATH_DRILL) && !(c.path & (PATH_AGGR | PATH_POLAR | PATH_AXISUB)) &&
           (c.block.flag_word & 0xF) == 0;
}

void hold_rapid(RunContext& c, const std::wstring& data)
{
    release_rapid(c);
    c.held_rapid = data;
    c.rapid_held = true;
    hold_drill_rapid([&c](int out_code) { write_held(c, out_code); });
}

// Records 0-3.
void motion_record(RunContext& c, int code, std::wstring& data)
{
    ++c.dispatched;
    if (code == 0 && (c.path & PATH_DRILL)) {
        if (c.path & PATH_AGGR) {
            log_run(L"(path&PATH_AGGR) break;");
            return;
        }
        // Between the holes of a polar drill path; elsewhere an ordinary rapid.
        if (c.path & PATH_POLAR) {
            if (drill_g11_rapid(c.out, c.header_code, c.block, data, c.path, c.holes) != 0) {
                unreadable(c, code, data);
                return;
            }
            c.header_code = 0;
            return;
        }
    }
    if (code != 0)
        c.path |= PATH_FEED;

    // Check the numbers before anything is converted; the rewriters take them as read here.
    const MoveNumbers numbers = scan_move_numbers(code, data);
    if (numbers.count < move_items(code)) {
        unreadable(c, code, data);
        return;
    }
    if (c.path & PATH_AXISUB) {
        flush_polar(c, code);
        wrap_move(c.moves, c.block, c.line, code, data, c.path);
        return;
    }
    if (c.path & PATH_POLAR) {
        collect_polar_moves(code, data, c.polar);
        return;
    }
    flush_moves(c);
    if (code == 0 && holds_rapids(c)) {
        hold_rapid(c, data);
        return;
    }
    release_rapid(c);
    // The rewriter takes the end point itself (not mirrored) to its machine point
    // as follow_move would; a header group written on the way may change the
    // machine, so then follow_move takes it again.
    bool taken = !c.block.mirrored && block_point_through_angles(c.block, c.path);
    if (code == 0) {
        taken = taken && c.header_code == 0;
        rewrite_rapid_move(c.out, c.header_code, c.block, c.line, data, numbers, c.path);
        c.header_code = 0;
    } else if (code == 1) {
        taken = taken && c.header_code == 0;
        rewrite_line_move(c.out, c.header_code, c.block, c.line, data, numbers, c.path);
        c.header_code = 0;
    } else {
        if (c.header_code != 0) {
            Vec3 part, machine;
            transform_block_point(c.block.position, c.block, c.path, part, machine);
            write_pending_header(c, machine, machine);
        }
        rewrite_arc_line(c.out, code, c.block, c.line, data, numbers, c.path);
    }
    follow_move(c, taken);
}

// A code-11 move converted and written on its own (no simultaneous run).
void single_move(RunContext& c, Move5x& m)
{
    AngleSolution sol;
    Vec3 tool = m.angles.tool_vector;
    const Vec3 none;
    sol.third = c.block.angles.third;
    sol.error_state = solve_angles(sol, tool, none, 1);
    uint32_t warnings = 0;
    const int analysed = analyse_angles(c.block.angles, sol, tool, c.axis_class, warnings, 0);
    note_angle_limits(analysed, warnings);
    c.result |= analysed;
    g.limits += static_cast<int>(warnings);   // once: the report adds both counters
    Vec3 machine, in = m.point;
    const double angles[3] = {c.block.angles.tilt, c.block.angles.rotate, c.block.angles.third};
    mchn_to_glbl(machine, in, angles, 0);
    write_pending_header(c, machine, m.point);
    Vec3 a{c.block.angles.tilt, c.block.angles.rotate, c.block.angles.third}, part = m.point;
    write_nci_11(c.out, machine, part, a, m.feed, m.position, m.contourflag, m.extra, 0, c.block.op_matrix);
    c.block.tool_vector = tool;
}

// The measured SHAFT angle has no sense of its own: the sense whose tool, rebuilt
// by the machine's own turns, lies along v, moved by a whole turn into the third
// axis's travel. False when neither does (v out of the third axis's reach at the
// block's tilt and rotate) or no such angle lies in the travel.
bool shaft_sense(const Vec3& v, double tilt, double rotate, double& third)
{
    const SetupRecord& s = setups[g.index];
    // The block's angles are rounded to the axes' steps; a thousandth of a degree more for the solver.
    const double tol = (std::fabs(s.resolution[0]) + std::fabs(s.resolution[1]) + 0.001) * DEG_TO_RAD;
    Vec3 u = v;
    normalize_vec3(u);
    for (const double a : {third, -third}) {
        const double angles[3] = {tilt, rotate, a};
        Vec3 t;
        tool_vector_from_angles(t, angles);
        if (dot_vec3(t, u) < std::cos(tol))
            continue;
        for (const double k : {a, a - 360, a + 360}) {
            if (k >= s.limit_min[2] - s.resolution[2] && k <= s.limit_max[2] + s.resolution[2]) {
                third = k;
                return true;
            }
        }
    }
    return false;
}

// A code-11 move under a SHAFT third axis: the third angle follows the move's vector.
void shaft_move(RunContext& c, Move5x& m, const Vec3& v)
{
    double third = shaft_third_angle(v, c.block.angles.tilt, c.block.angles.rotate, current_setup, current_setup);
    if (!shaft_sense(v, c.block.angles.tilt, c.block.angles.rotate, third)) {
        // Written, the move would point the tool elsewhere or put the third axis beyond its travel.
        ++g.limits;
        note_limit(LimitKind::counted, 2, third);
        note_limit(LimitKind::refused, 2, third);
        log_run(format_wstring(L"SHAFT: no third angle at tilt %g rotate %g points the tool along (%g,%g,%g)",
                               c.block.angles.tilt, c.block.angles.rotate, v.x, v.y, v.z));
        c.result |= RESULT_LIMIT;
        return;
    }
    c.block.angles.third = third;
    Vec3 machine, in = m.point;
    const double angles[3] = {c.block.angles.tilt, c.block.angles.rotate, third};
    mchn_to_glbl(machine, in, angles, 0);
    write_pending_header(c, machine, m.point);
    Vec3 a{c.block.angles.tilt, c.block.angles.rotate, third}, part = m.point;
    write_nci_11(c.out, machine, part, a, m.feed, m.position, m.contourflag, m.extra, 0, c.block.op_matrix);
}

// Record 11.
void move5x_record(RunContext& c, std::wstring& data)
{
    ++c.dispatched;
    if (!(c.path & PATH_DRILL))
        release_rapid(c);
    if (c.path & PATH_DRILL) {
        if (c.path & PATH_POLAR) {
            c.result |= 0x800;
            return;
        }
        NciScan check(data);
        double v[7];
        if (check.ds(v, 7).count() < 7) {
            unreadable(c, 11, data);
            return;
        }
        const AxisAngles before = c.block.angles;
        c.result |= drl_11(c.out, c.header_code, c.block, data, c.path, c.holes);
        release_unused(c, before);
        c.header_code = 0;
        return;
    }
    double v[7] = {0, 0, 0, 0, 0, 0, 0}, ijk[3] = {0, 0, 0};
    int32_t position = 0, contour = 0;
    NciScan s(data);
    s.ds(v, 7).i(position).i(contour).ds(ijk, 3);
    const bool long_form = c.nci_version >= 20;
    if (long_form)
        s.skip_ds(3);   // checked, not used
    if (s.count() < (long_form ? 15 : 12)) {
        unreadable(c, 11, data);
        return;
    }
    // A tool vector of no length has no direction: no angle the solver found
    // for it would mean anything.
    if (length_vec3(Vec3{v[3] - v[0], v[4] - v[1], v[5] - v[2]}) == 0) {
        refuse_input(c, format_wstring(L"NCI line %d: record 11 has a tool vector of no length: its top point is its "
                                       L"tip: %s\nThe NCI file %s was not converted.",
                                       c.record_line, platform::line_excerpt(data), c.in_path));
        return;
    }
    flush_polar(c, 11);
    Move5x m;
    m.feed = v[6];
    m.position = position;
    m.contourflag = contour;
    m.nci_line = c.record_line;
    Vec3 extra{ijk[0], ijk[1], ijk[2]};
    normalize_vec3(extra);
    if (!rapid(m.feed))
        c.path |= PATH_FEED;
    // The points and the vector in the operation's frame.
    mat3t_mul_vec3(Vec3{v[0], v[1], v[2]}, c.block.op_matrix, m.point);
    mat3t_mul_vec3(Vec3{v[3], v[4], v[5]}, c.block.op_matrix, m.axis_point);
    mat3t_mul_vec3(extra, c.block.op_matrix, m.extra);
    normalize_vec3(m.extra);
    Vec3 axis;
    sub_vec3(m.axis_point, m.point, axis);
    unit_vec3(axis, m.angles.tool_vector);

    const SetupRecord& st = current_setup;
    if (st.third_indices != 0 && st.opti == 4) {
        flush_moves(c);
        shaft_move(c, m, extra);
        return;
    }
    if (st.ram_strategy >= 2 || (st.ram_strategy == 1 && c.block.rec1016.toolpath_type == 46)) {
        flush_moves(c);
        single_move(c, m);
        return;
    }
    if (!c.moves.empty()) {
        const Move5x& prev = c.moves.back();
        const bool new_run = g.minmaxangles == 0 && tens(m.position) == 4 && tens(prev.position) == 5 &&
                             rapid(m.feed) && rapid(prev.feed);
        const bool turned = c.block.rec1016.toolpath_type == 113 &&
                            dot_vec3(c.prev_run_vector, m.angles.tool_vector) < std::cos(RUN_SPLIT_COS_ANGLE);
        if (new_run || turned)
            flush_moves(c);
    }
    c.prev_run_vector = m.angles.tool_vector;
    m.move_number = c.move_number++;
    c.moves.push_back(std::move(m));
}

// ---------------------------------------------------------------------------
// Main pass: drill records
// ---------------------------------------------------------------------------

void cycle_end_record(RunContext& c, std::wstring& data)
{
    if (c.path & PATH_AGGR)
        return;
    if (c.block.type28 && !(c.path & (PATH_AXISUB | PATH_CAXIS)))
        return;
    if ((c.block.flag_word & 0xF) == 0 && g.cycle_closed)
        return;
    copy_record(c, 80, data);
    g.cycle_closed = 1;
}

void drill_record(RunContext& c, int code, std::wstring& data)
{
    ++c.dispatched;
    const bool direct = (c.block.flag_word & 0xF) != 0;
    const bool head = !direct && (c.path & PATH_AGGR);
    const bool polar = !direct && !head && (c.path & PATH_POLAR);
    // Check the numbers before anything is converted.
    {
        const bool full = !direct && !head && !polar;
        const int items = code == 81 ? (full ? DRILL_81_ITEMS : DRILL_81_SHORT_ITEMS)
                                     : (full ? DRILL_100_ITEMS : DRILL_100_SHORT_ITEMS);
        NciScan s(data);
        int16_t h = 0;
        int32_t i = 0;
        double v[24];
        if (code == 81)
            s.h(h).ds(v, 16).h(h).h(h).ds(v, items - 19);
        else
            s.i(i).ds(v, 10).h(h).h(h).ds(v, items - 13);
        if (s.count() < items) {
            unreadable(c, code, data);
            return;
        }
    }
    // Only the machine's own holes take a held rapid at their angles.
    if (direct || head || polar)
        release_rapid(c);
    const AxisAngles before = c.block.angles;
    if (code == 81) {
        int16_t cycle = 0;
        NciScan(data).h(cycle);
        c.block.drl_cycle = cycle;
        c.cycle_out = cycle;
        if (is_lathe_op_type(c.block.rec1016.toolpath_type))
            g.cycle_closed = 0;
        if (direct)
            make_drl_direct_81(c.out, c.block, data, c.holes);
        else if (head)
            c.drill_hits = collect_drill_head(c.out, c.header_code, c.block, 81, data, c.head_holes, c.drill_hits);
        else if (polar)
            c.result |= make_drl_polar_81(c.out, c.header_code, c.block, data, c.path, c.holes);
        else
            c.result |= make_drl_81(c.out, c.header_code, c.block, data, c.path, c.holes);
    } else if (direct) {
        make_drl_direct_100(c.out, c.block, data);
    } else if (head) {
        c.drill_hits = collect_drill_head(c.out, c.header_code, c.block, 100, data, c.head_holes, c.drill_hits);
    } else if (polar) {
        c.result |= drill_polar_g100(c.out, c.header_code, c.block, data, c.path, c.holes);
    } else {
        c.result |= drill_g100(c.out, c.header_code, c.block, data, c.path, c.holes);
    }
    release_unused(c, before);
    if (!head)
        c.header_code = 0;
}

// ---------------------------------------------------------------------------
// Main pass: dispatch
// ---------------------------------------------------------------------------

void dispatch_record(RunContext& c, int code, std::wstring& data)
{
    // A held rapid waits only for the hole after it.
    if (c.rapid_held && !(code == 0 || code == 11 || code == 81 || code == 82 || code == 100))
        release_rapid(c);
    if (code >= 900 && code <= 905) {
        operation_start_record(c, code, data);
        return;
    }
    switch (code) {
    case 0:
    case 1:
    case 2:
    case 3:
        motion_record(c, code, data);
        return;
    case 11:
        move5x_record(c, data);
        return;
    case 80:
        cycle_end_record(c, data);
        return;
    case 81:
    case 100:
        drill_record(c, code, data);
        return;
    case 82:
        if (NciScan(data).ds(c.block.drl_82, 10).count() < 10)
            unreadable(c, code, data);
        return;
    case 200:
    case 201:
        thread_record(c, code, data);
        return;
    case 999:
    case 1003:
    case 1011:
    case 1019:
        operation_end_record(c, code, data);
        return;
    case 1000:
    case 1001:
    case 1002:
        tool_change_record(c, code, data);
        return;
    case 911:
    case 912:
    case 1004:
    case 1005:
    case 1006:
    case 1007:
    case 1008:
    case 1012:
    case 1013:
    case 1014:
    case 1015:
    case 1016:
    case 1017:
    case 1018:
    case 1027:
    case 1028:
    case 1029:
    case 1040:
    case 1041:
    case 1050:
    case 1051:
    case 1052:
    case 1053:
    case 20007:
    case 20008:
        info_record(c, code, data);
        return;
    case 20100:
        scan_prm_line_9(c.block.prm9, data);
        return;
    case 20101:
        scan_prm_line_11(c.block.prm11, data);
        return;
    case 20111:
        scan_prm_line_15(c.block.prm15, data);
        return;
    default:
        default_record(c, code, data);
        return;
    }
}

// Bars of the progress window, as a share of the pre-pass's count; never past 100.
void step_progress(RunContext& c)
{
    const int total = g.nci_line_count;
    if (g.progress <= 0 || !c.progress || total == 0)
        return;
    auto percent = [total](long long n) {
        const long long p = std::clamp(n * 100 / total, 0LL, 100LL);
        return static_cast<int>(static_cast<int16_t>(p));
    };
    note_progress(*c.progress, RunBar::read, percent(c.dispatched));
    note_progress(*c.progress, RunBar::write, percent(g.nci_move_count));
}

// One record to its handler; false once the run has stopped. data: the caller's
// buffer for the wide text.
bool dispatch_bytes(RunContext& c, int code, int line, const char* bytes, size_t n, std::wstring& data)
{
    if (c.stopped)
        return false;
    c.record_line = line;
    note_limit_place(line, c.block.op_id);
    widen_line(bytes, n, data);
    const uint64_t scan_faults = nci_scan_overflows + nci_scan_glued;
    const bool unknown_cycle_before = g.unknown_cycle_holes > 0;
    const bool limit_before = (c.result & RESULT_LIMIT) != 0;
    dispatch_record(c, code, data);
    // A limit error that named no axis still names its record.
    if (!limit_before && (c.result & RESULT_LIMIT))
        note_limit(LimitKind::refused, -1, 0);
    if (!unknown_cycle_before && g.unknown_cycle_holes > 0)
        g.unknown_cycle_at = format_wstring(L"%s line %d", c.in_path, line);
    if (nci_scan_overflows + nci_scan_glued != scan_faults && !c.stopped) {
        widen_line(bytes, n, data);
        unreadable(c, code, data);
    }
    // With IGNORE level 0 the first limit or machine error ends the output.
    if (g.ignore == 0 && (c.result & (RESULT_LIMIT | RESULT_MACHINE)))
        c.stopped = true;
    step_progress(c);
    return !c.stopped;
}

void dispatch_buffer(RunContext& c, RecordBuffer& buffer)
{
    std::wstring data;
    buffer.consume([&](int code, int line, const char* bytes, size_t n) {
        return dispatch_bytes(c, code, line, bytes, n, data);
    });
}

// The compensated operation joins the records to dispatch.
void end_compensation(RunContext& c, RecordBuffer& comp, RecordBuffer& dispatch)
{
    if (comp.empty())
        return;
    if (c.comp_flag > 0) {
        std::wstringstream block(comp.to_text());
        cutcomp_block(block, c.tool_diameter / 2, g.machsim_sharpcorners != 0,
                      static_cast<uint32_t>(g.machsim_comperror));
        // The stream comes back as code and data lines, each character one byte
        // as it was read (the writer's '?' for any other).
        comp.clear();
        std::wstring code_text, data;
        std::string bytes;
        while (std::getline(block, code_text) && std::getline(block, data)) {
            bytes.resize(data.size());
            for (size_t i = 0; i < data.size(); ++i)
                bytes[i] = data[i] > 0xFF ? '?' : static_cast<char>(data[i]);
            comp.add(wstring_to_int(code_text), 0, bytes);
        }
    }
    dispatch.append(comp);
}

void main_pass(RunContext& c)
{
    PrmStream lines(c.in);
    RecordBuffer dispatch, comp;
    std::string code_bytes, bytes;
    std::wstring code_text, data;
    std::wstring wide;
    bool saw_end = false;
    const bool compensate = g.machsim_compensate != 0;
    // Only a compensated contour is rewritten whole: without compensation a
    // record goes to its handler as it is read, and nothing is held.
    bool open_operation = false;   // records taken since the last operation end
    auto take = [&](int code, int line) {
        if (compensate)
            (c.comp_phase ? comp : dispatch).add(code, line, bytes);
        else
            dispatch_bytes(c, code, line, bytes.data(), bytes.size(), wide);
        open_operation = true;
    };
    while (lines.get_bytes(code_bytes)) {
        const int line_no = lines.line_number();
        if (!lines.get_bytes(bytes)) {
            widen_line(code_bytes.data(), code_bytes.size(), code_text);
            // A code line without its data line ends the file; it is kept as it stands.
            end_compensation(c, comp, dispatch);
            dispatch_buffer(c, dispatch);
            open_operation = false;
            if (!c.stopped) {
                release_rapid(c);
                log_run(format_wstring(L"NCI line %d: code line %s without data line copied as it stands", line_no,
                                       platform::line_excerpt(code_text)));
                c.out.put_text_line(code_text);
                c.out.end_record();
            }
            break;
        }
        const int code = bytes_to_int(code_bytes);
        const int data_line = line_no + 1;
        const bool op_end = code == 999 || code == 1003;
        if (code == 999)
            take(code, data_line);
        if (op_end)
            end_compensation(c, comp, dispatch);
        if (code >= 1000 && code <= 1002)
            c.comp_phase = true;
        else if (op_end)
            c.comp_phase = false;
        else if (code == 1013) {
            widen_line(bytes.data(), bytes.size(), data);
            NciScan(data).i(c.comp_flag);
        } else if (code == 1016) {
            widen_line(bytes.data(), bytes.size(), data);
            std::wstring skip;
            NciScan s(data);
            for (int k = 0; k < 7; ++k)
                s.s(skip);
            int32_t flag = 0;
            if (s.i(flag).ok() && flag != 0)
                c.comp_flag = flag;
        } else if (code == 20004) {
            widen_line(bytes.data(), bytes.size(), data);
            std::wstring skip;
            NciScan s(data);
            for (int k = 0; k < 4; ++k)
                s.s(skip);
            s.d(c.tool_diameter);
        }
        if (code != 999)
            take(code, data_line);
        // One very long line does not keep its buffers for the rest of the file.
        if (bytes.capacity() > (1u << 16)) {
            std::string().swap(bytes);
            std::wstring().swap(data);
            std::wstring().swap(wide);
        }
        if (op_end) {
            dispatch_buffer(c, dispatch);
            open_operation = false;
            if (code == 1003) {
                saw_end = true;
                if (c.copy_rest)
                    break;
            }
        }
    }
    run_input_incomplete = !saw_end;
    if (open_operation) {
        if (!saw_end)
            log_run(L"NCI file without record 1003: its last records are converted at its end");
        end_compensation(c, comp, dispatch);
        dispatch_buffer(c, dispatch);
    }
    if (!c.stopped)
        release_rapid(c);
    hold_drill_rapid({});
    // Everything after the program end goes out byte for byte: first what the
    // reader holds beyond the last line, then the rest of the file.
    if (c.copy_rest) {
        const std::string held = lines.take_buffered();
        if (!held.empty()) {
            c.out.put_bytes(held.data(), held.size());
            c.out.end_record();
        }
        char chunk[1 << 15];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, c.in)) > 0) {
            c.out.put_bytes(chunk, n);
            c.out.end_record();
        }
    }
}
} // namespace

// ---------------------------------------------------------------------------
// The run
// ---------------------------------------------------------------------------

int run(NciOut& out, std::FILE* in, const std::wstring& in_path, std::wstring post_path, int set_count,
        int /*reserved*/, CprgssDialog* progress, int& tool, int& operation_id, int16_t& toolpath_type,
        int16_t& drill_cycle)
{
    RunContext c(out, in, in_path, set_count, progress, tool, operation_id, toolpath_type, drill_cycle);
    polar_reset();
    g.cycle_closed = 1;
    log_run(format_wstring(L"g.set_mode=%x=%d   g.index=%d   sets=%d", g.set_mode, static_cast<int>(g.set_mode),
                           g.index, set_count));
    c.axis_class = static_cast<int>(make_setup(std::clamp(g.index, 0, MAX_SETUPS - 1)));
    reset_extents();
    warn_unfilled_keys();

    run_input_incomplete = false;
    pre_pass(c);
    // A read error ends the pass like the end of the file would: it is no end.
    if (!c.refused && std::ferror(in))
        refuse_input(c, format_wstring(L"The NCI file %s cannot be read: %s", in_path, platform::error_text()));
    if (c.refused)
        return -1;
    // With one setup the working setup is not made again per operation: it takes
    // the wrap axis the classification may have changed.
    if (set_count <= 1)
        current_setup.axissubst = setups[std::clamp(g.index, 0, MAX_SETUPS - 1)].axissubst;
    std::rewind(in);
    c.post_path = post_path;
    if (c.drill_hits > 0) {
        c.head_holes.reserve(static_cast<size_t>(c.drill_hits));
        read_drill_head(c.drh, post_path);
        c.head_read = true;
    }
    c.block = NciBlock{};
    c.path = 0;
    c.drill_hits = 0;
    hold_drill_rapid({});
    main_pass(c);
    hold_drill_rapid({});

    if (c.refused)
        return -1;
    return c.result & 0xF000;
}

void store_prm_line(NciBlock& block, int code, std::wstring& line)
{
    block.prm_lines.push_back(NciCodeEntry{line, code});
    line.clear();
}

namespace {
// A time in minutes as h:m:s. Rounded to whole seconds first, so 59.9999 minutes
// reads 01:00:00 and never 00:59:60.
void put_hms(NciOut& out, double minutes)
{
    double s = std::floor(minutes * 60.0 + 0.5);
    if (!(s > 0))
        s = 0;                            // negative or NaN
    if (s > static_cast<double>(INT_MAX))
        s = static_cast<double>(INT_MAX);
    const int total = static_cast<int>(s);
    out.blank();
    out.put_02d(total / 3600);
    out.put_char(':');
    out.put_02d(total / 60 % 60);
    out.put_char(':');
    out.put_02d(total % 60);
}

void put_pair(NciOut& out, int code, int op, double x, double y)
{
    out.code_line(code);
    out.put_int(op);
    out.blank();
    out.put_g(x, 6);
    out.blank();
    out.put_g(y, 6);
}

void put_timed(NciOut& out, int code, int op, double length, double minutes)
{
    put_pair(out, code, op, length, minutes);
    put_hms(out, minutes);
    out.line_end();
    out.end_record();
}

void put_plain(NciOut& out, int code, int op, double x, double y)
{
    put_pair(out, code, op, x, y);
    out.line_end();
    out.end_record();
}
} // namespace

void write_distance_time(NciOut& out, int op, double a, double b, double c, double d)
{
    const int base = g.distancetime;
    if (base == 0)
        return;
    g.total_feed_length += g.drill_feed_length;
    g.total_feed_time += g.drill_feed_time;
    g.total_rapid_length += g.drill_rapid_length;
    g.total_rapid_time += g.drill_rapid_time;

    put_plain(out, base - 1, op, a, b);
    put_timed(out, base, op, g.drill_feed_length, g.drill_feed_time);
    put_timed(out, base + 1, op, g.drill_rapid_length, g.drill_rapid_time);
    put_plain(out, base + 2, op, c, d);
    put_timed(out, base + 3, op, g.total_feed_length, g.total_feed_time);
    put_timed(out, base + 4, op, g.total_rapid_length, g.total_rapid_time);
}

// ---------------------------------------------------------------------------
// Support routines
// ---------------------------------------------------------------------------

int scan_prm_line_9(PrmLine9& r, const std::wstring& line)
{
    return NciScan(line).i(r.a).hu(r.b).hu(r.c).hu(r.d).d(r.e).hu(r.f).i(r.g).i(r.h).i(r.i).count();
}

int scan_prm_line_11(PrmLine11& r, const std::wstring& line)
{
    return NciScan(line).d(r.a).hu(r.b).d(r.c).i(r.d).hu(r.e).d(r.f).d(r.g).h(r.h).u(r.i).hu(r.j).hu(r.k).count();
}

int scan_prm_line_15(PrmLine15& r, const std::wstring& line)
{
    NciScan s(line);
    s.hu(r.a).ds(r.r, 10);
    for (uint16_t& n : r.n)
        s.hu(n);
    return s.count();
}

OperationTableEntry& copy_op_info(OperationTableEntry& target, const OperationTableEntry& source)
{
    target = source;
    return target;
}

void store_op_info(OperationTable& table, int index, int code, const NciBlock& block, const Vec3& v1, const Vec3& v2,
                   const std::wstring& text)
{
    if (code != 1003) {
        OperationTableEntry& e = table[index];
        e.index = index;
        e.code = code;
        e.lathe = is_lathe_op_type(block.rec1016.toolpath_type) ? 1 : 0;
        e.class_word = block.flag_word;
        e.toolpath_type = block.rec1016.toolpath_type;
        e.drl_cycle = block.drl_cycle;
        const ToolChangeRecord& t = block.tool_change;
        e.tool = t.n[0];
        e.length_offset = t.n[1];
        e.diameter_offset = t.n[2];
        e.spindle = t.n[3];
        e.head = t.n[4];
        e.position = block.position;
        e.last_position = block.last_position;
        e.tool_vector = block.tool_vector;
        e.plane = block.plane_matrix;
        e.origin = block.origin;
        e.vectors[0] = v1;
        e.vectors[1] = v2;
        e.text = text;
        return;
    }
    table[0];
    const int before = table.empty() || table.begin()->first >= index ? 0 : std::prev(table.lower_bound(index))->first;
    const int prev_tool = table.count(before) ? table[before].tool : 0;
    OperationTableEntry& e = table[index];
    copy_op_info(e, table[0]);
    e.index = index;
    e.code = 1003;
    e.tool = -prev_tool;
    e.length_offset = e.diameter_offset = e.spindle = e.head = 0;
    e.counters[0] = e.counters[1] = 0;
    e.text = text;
}

int classify_tool_vector(int& path, int flag, NciBlock& block)
{
    int& w = block.flag_word;
    if (!(w & 0x200))
        w |= 0x100;
    int cls;
    if ((path & PATH_PLANE) && current_setup.trans_flags != 0) {
        cls = 6;
    } else if (path & (PATH_5AXIS | PATH_AXISUB | PATH_POLAR)) {
        cls = 5;
    } else if (w & 0x10) {
        cls = 2;
    } else if (w & 0x40) {
        cls = 3;
    } else {
        const double c = block.plane_matrix[6];
        if (c > 0.999999) {
            cls = 2;
            w |= 0x10;
        } else if (c < -0.999999) {
            cls = 2;
            w |= 0x10;
            if (setups[std::clamp(g.index, 0, MAX_SETUPS - 1)].trans_flags == 0)
                w |= 0x20;
        } else if (std::fabs(c) < 0.0001) {
            cls = 3;
            w |= 0x40;
        } else {
            cls = 0;
        }
    }
    if (flag && cls == 2) {
        if (!(path & PATH_DRILL))
            return 4;
        path |= 0x20;
    }
    return cls;
}

// The number of rotary axes that can turn a plane, and the AXISSUBST options that
// keep a substituted path plane-bound (without and with drilling).
void set_block_mode(int flag, const NciBlock& block, int& path)
{
    const SetupRecord& s = setups[std::clamp(g.index, 0, MAX_SETUPS - 1)];
    const uint32_t t = s.trans_flags;
    const int planes = (s.present[0] ? 1 : 0) + (s.present[1] ? 1 : 0) + (s.present[2] ? 1 : 0);
    if (t != 0) {
        if (planes > 1 && flag)
            path |= PATH_PLANE;
        if (path & PATH_AXISUB) {
            const uint8_t option = (path & PATH_DRILL) ? s.axissubst_noneverdrill : s.axissubst_nonevercalc;
            if (option)
                path |= PATH_PLANE;
        }
    }
    const bool applies = path == 0 || ((path & PATH_DRILL) && !(path & PATH_AXISUB)) || (path & 0xE0);
    if (applies) {
        if (!(path & PATH_POLAR) && !flag) {
            if (t != 0)
                path |= PATH_PLANE;
        } else if (t != 0 && planes >= 2) {
            path |= PATH_PLANE;
        }
    }
    const int w = block.flag_word;
    if (((w & 0x10) && (t & 0x10000)) || ((w & 0x40) && (t & 0x20000)))
        path &= ~PATH_PLANE;
    if ((path & PATH_PLANE) && (t & 0x100000)) {
        const Vec3 axis{block.plane_matrix[6], block.plane_matrix[7], block.plane_matrix[8]};
        // Without a reference direction, alignment with a machine axis counts.
        const Vec3& ref = g.ref_direction;
        const bool no_ref = ref.x == 0 && ref.y == 0 && ref.z == 0;
        if (is_axis_aligned(no_ref ? 1 : 0, ref, axis)) {
            path &= ~PATH_PLANE;
            path |= PATH_SEMI;
        }
    }
}
