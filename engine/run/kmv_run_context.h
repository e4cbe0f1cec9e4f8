// kmv_run_context.h - what the two source files of the toolpath run share.
//
// kmv_run.cpp holds the loop: both passes, the buffers, the dispatch by code and
// the motion and drill records. kmv_run_ops.cpp holds the operation side: the
// classification of each operation, its start and end, and the information
// records. Both work on one RunContext; outside the run only the simulation
// writer includes this, for the record readers and the MISC items.
#pragma once

#include "engine/kmv_drill_head.h"
#include "engine/kmv_nci.h"
#include "engine/kmv_polar.h"
#include "engine/kmv_run.h"
#include "engine/kmv_state.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class CprgssDialog;

namespace run_detail {

// Per-operation state of the pre-pass.
struct PrePass {
    int run_length = 0;
    int run_max = 0;
    int drill_hits = 0;
    int holes = 0;                   // 81 and 100 records
    int moves11 = 0;                 // 11 records: holes when the path is a drill path
    int prev_position = 0;
    double prev_feed = 0;
    int mode_flag = 0;               // the tool axis is inclined to a C axis (set_block_mode's flag)
    bool polar = false;              // the polar frame below belongs to this operation
    Vec3 polar_frame[3];
    int thread = 0;                  // thread number of the operation's 200 record
    std::vector<ThreadPass> threads; // its 201 records
};

// One operation table as the pre-pass fills it, with its running index.
struct TableBuild {
    OperationTable table;
    int index = 0;
};

struct RunContext {
    NciOut& out;
    std::FILE* in;
    std::wstring in_path;
    int set_count;
    CprgssDialog* progress;
    int& tool_out;
    int& op_id_out;
    int16_t& op_type_out;
    int16_t& cycle_out;

    int result = 0;
    bool refused = false;            // the run returns -1
    bool stopped = false;            // nothing more is dispatched
    bool copy_rest = false;          // 1003 dispatched: the rest of the file is copied
    int phase = 0;                   // 0 between operations, 1 header, 2 motion
    int path = 0;
    int mode_flag = 0;               // of the operation in hand (its table entry)
    int axis_class = 0;
    NciBlock block;
    NciLine line;
    OperationTable table;
    bool starts_by_record = false;   // the file marks operation starts with 900-905
    int op_index = 0;                // entry of the main pass's current operation
    int nci_version = 0;             // first number of record 1050
    int tool_changes = 0;            // counted by the pre-pass
    int header_code = 0;             // header group due before the next move (0 none)
    int dispatched = 0;              // records of the progress count
    int holes = 0;                   // holes of the operation still to come after the one in hand
    bool rapid_held = false;         // a rapid of a drill path waits for the hole after it
    std::wstring held_rapid;         // its data line
    std::vector<Move5x> moves;       // pending simultaneous run
    Move5x last_move;                // last move of the previous run (the continuation test)
    int move_number = 0;
    Vec3 prev_run_vector;
    std::vector<PolarMove> polar;    // pending polar moves
    DrillHeadDef drh;                // the drill head, read when an operation needs it
    bool head_read = false;          // drh was read (or tried)
    std::wstring post_path;          // the head file is found beside the post
    std::vector<HeadHole> head_holes;   // holes of the drill-head operation in hand
    int drill_hits = 0;
    int prev_kind = 0, prev_op = 0;  // last 999 record
    int record_line = 0;             // NCI line of the data line being dispatched
    std::wstring first_20001;
    // the operation's tool offset from its misc reals (TOOLOFFSETX/Y/Z)
    Vec3 misc_tool_offset;
    bool misc_tool_offset_set = false;
    // thread joining: 201 records of the joined operations still to drop
    int join_pending = 0;
    // compensation buffer state
    bool comp_phase = false;
    int comp_flag = 0;
    double tool_diameter = 0;

    RunContext(NciOut& o, std::FILE* f, const std::wstring& p, int sets, CprgssDialog* bar, int& t, int& op,
               int16_t& type, int16_t& cycle)
        : out(o), in(f), in_path(p), set_count(sets), progress(bar), tool_out(t), op_id_out(op), op_type_out(type),
          cycle_out(cycle)
    {
    }
};

// --- shared by both files (kmv_run.cpp) ---
void log_run(const std::wstring& message);
// The run fails with this message (logged, shown, noted); nothing more is dispatched.
void refuse_input(RunContext& c, const std::wstring& text);
void copy_record(RunContext& c, int code, const std::wstring& data);
void keep_or_write(RunContext& c, int code, std::wstring& data);
void default_record(RunContext& c, int code, std::wstring& data);
void flush_moves(RunContext& c);
void flush_polar(RunContext& c, int code);

// Extents boxes of the operation (part and machine points, angles) back to empty.
void reset_extents();
// Logs a warning when the setups are chosen by a key that no record gives.
void warn_unfilled_keys();

// --- record readers (kmv_run_ops.cpp); both passes use them ---
int read_tool_change(NciBlock& b, const std::wstring& data);
int read_1013(NciBlock& b, const std::wstring& data);
int read_1016(NciBlock& b, const std::wstring& data);
int read_matrix(Mat3& m, const std::wstring& data);
int read_1018(NciBlock& b, const std::wstring& data);
int read_1028(NciBlock& b, const std::wstring& data);
int read_1029(NciBlock& b, const std::wstring& data);
int read_thread_pass(ThreadPass& t, const std::wstring& data);
// The ten misc integers of a 1012 record with the COMBOMI choices put in;
// true when a choice changed one.
bool read_misc_ints(NciBlock& b, const std::wstring& data);
// Misc reals (1011) and integers (1012) of the main pass, and the MISC items they feed.
void misc_reals_record(RunContext& c, const std::wstring& data);
void misc_ints_record(RunContext& c, std::wstring& data);
// The MISC items tied to misc reals / integers take the operation's values (the
// simulation writer applies them as the run does). The tool-offset items go to
// `tool_offset`; true when one of them is tied to a misc real.
bool apply_misc_reals(const double reals[10], Vec3& tool_offset);
void apply_misc_ints(const NciBlock& b);
int read_20008(NciBlock& b, const std::wstring& data);

// --- pre-pass (kmv_run_ops.cpp) ---
// A tool change: the operation's setup and the start of its path word.
void pre_tool_change(RunContext& c, PrePass& p, const std::wstring& data);
// End of an operation's classification: its entry in the table.
void classify_and_store(RunContext& c, const PrePass& p, TableBuild& t, int code);
void reset_operation(RunContext& c, PrePass& p);
// After the last operation: thread runs and the identity numbers.
void finish_table(OperationTable& table);

// --- main pass (kmv_run_ops.cpp) ---
void operation_start_record(RunContext& c, int code, std::wstring& data);
void tool_change_record(RunContext& c, int code, std::wstring& data);
void operation_end_record(RunContext& c, int code, std::wstring& data);
void info_record(RunContext& c, int code, std::wstring& data);
void thread_record(RunContext& c, int code, std::wstring& data);

} // namespace run_detail
