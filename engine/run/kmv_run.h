// kmv_run.h - the toolpath run and its support routines.
//
// `run` converts the input NCI file into KMV_OUT.NCI record by record: a pre-pass
// classifies every operation, the main pass converts. The support routines below
// are the small pieces it shares with the operation and information-record code.
#pragma once

#include "engine/kmv_nci.h"
#include "engine/kmv_state.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

class CprgssDialog;

// Converts the input NCI file (`in`, read from `in_path`) into `out`, record by
// record. `set_count` above 1 lets each operation choose its setup. The four
// out-values follow the operation the run is in. Result: -1 when an aggregate
// head refused an operation or a record could not be read; else the OR of 0x1000
// (limit), 0x2000 (machine error), 0x4000 (allocation failure) and 0x8000 (a
// conversion that gave nothing).
int run(NciOut& out, std::FILE* in, const std::wstring& in_path, std::wstring post_path, int set_count, int reserved,
        CprgssDialog* progress, int& tool, int& operation_id, int16_t& toolpath_type, int16_t& drill_cycle);
// Set by run when the input ended without its program end (1003): what was there
// is converted, but the file may have been cut short.
extern bool run_input_incomplete;

// ---------------------------------------------------------------------------
// Parameter records 20100, 20101, 20111
// ---------------------------------------------------------------------------

// Each reads its record's fields in order; fields the line does not hold keep
// their values. Returns the number of fields read.
int scan_prm_line_9(PrmLine9& rec, const std::wstring& line);
int scan_prm_line_11(PrmLine11& rec, const std::wstring& line);
int scan_prm_line_15(PrmLine15& rec, const std::wstring& line);

// Keeps a parameter line in the block's list (written with the header records)
// and empties `line`.
void store_prm_line(NciBlock& block, int code, std::wstring& line);
// Adds the operation totals to the program totals and writes the six DISTANCETIME
// records (codes base-1 .. base+4); nothing while that code is 0.
void write_distance_time(NciOut& out, int op, double a, double b, double c, double d);

// ---------------------------------------------------------------------------
// Operation table
// ---------------------------------------------------------------------------

// One thread record 201: start point, end point, four further values, an int
// and a value, in record order.
struct ThreadPass {
    double r[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    int16_t s = 0;
    double last = 0;
    Vec3 start() const { return Vec3{r[0], r[1], r[2]}; }
    Vec3 end() const { return Vec3{r[3], r[4], r[5]}; }
};

// What the pre-pass knows of one operation before its first move is converted.
struct OperationTableEntry {
    int index = 0;
    int code = 0;                    // the record that closed it; 1003 for the end entry
    uint8_t lathe = 0;
    int class_word = 0;              // the block's class word (flag_word)
    int path = 0;                    // PATH_* word
    int16_t toolpath_type = 0;
    int drl_cycle = 0;
    int tool = 0;                    // tool data of the tool change
    int length_offset = 0;
    int diameter_offset = 0;
    int spindle = 0;
    int head = 0;
    int counters[2] = {0, 0};        // longest simultaneous run, drill-head hits
    int holes = 0;                   // drill records (81, 100, drill points given as moves)
    Vec3 position;                   // tool-change position
    Vec3 last_position;
    Vec3 tool_vector;
    Mat3 plane;
    Vec3 origin;
    Vec3 vectors[2];                 // start and end point of the operation
    std::wstring text;
    int mode_flag = 0;               // tool axis inclined to a C axis: set_block_mode's flag
    int plane_class = 0;             // classify_tool_vector
    bool polar = false;              // polar_frame is the operation's polar frame
    Vec3 polar_frame[3];
    int thread = 0;                  // thread number of its 200 record, 0 none
    std::vector<ThreadPass> threads; // its 201 records
    int thread_join = 0;             // directly following operations of the same thread
    // identity numbers: plane, origin, start point, end point, tool; negative: the
    // same as an earlier operation's
    int numbers[5] = {0, 0, 0, 0, 0};
};
using OperationTable = std::map<int, OperationTableEntry>;

// Stores the operation `index` closed by `code`; 1003 makes the end entry from
// entry 0 with the negated tool number of the entry before it.
void store_op_info(OperationTable& table, int index, int code, const NciBlock& block, const Vec3& v1, const Vec3& v2,
                   const std::wstring& text);
OperationTableEntry& copy_op_info(OperationTableEntry& target, const OperationTableEntry& source);

// The operation's plane class 0..6; updates the block's class word and, for a
// drilled plane, the path word.
int classify_tool_vector(int& path, int flag, NciBlock& block);
// Sets or clears PATH_PLANE (and PATH_SEMI) of `path` from the setup in use.
void set_block_mode(int flag, const NciBlock& block, int& path);

// ---------------------------------------------------------------------------
// Operation classification
// ---------------------------------------------------------------------------

// The path word an operation starts with, from the rotary-axis type of its tool
// change, its toolpath type and the setup setups[g.index]; lathe types mark the
// block as a lathe block with its drill-output mode. `mode_flag` is set for a tool
// axis inclined to a C axis; a polar operation gets its frame in `frame` (X, Y, Z)
// and `polar` set.
int operation_path_word(NciBlock& block, int& mode_flag, bool& polar, Vec3 frame[3]);

// The mode rules of an operation's start applied to `mode` (C-axis and polar
// paths calculate; ball-only tools): each change logged. True when one applied.
bool apply_mode_rules(int path, int tool_type, uint32_t& mode);

// The setup values that MISC sources give per operation: axis points and second
// points (current_setup), DRILL5AXISMAX, the polar direction, and axis limits
// pinned at a misc value (setups[g.index] and current_setup).
void apply_misc_setup_values(const NciBlock& block);

// After the last operation: with JOINTHREAD the thread runs, then the five
// identity numbers of every entry.
void count_thread_joins(OperationTable& table);
void number_operations(OperationTable& table);

// The largest number 1..16 whose decimal text occurs in a 1053 data line; 0 none.
int highest_number_named(const std::wstring& data);

// A 1005 data line: "CalcVector" with each group (a,b,c)= rewritten as
// [a:b:c]=(x,y,z), the tool vector of setups[g.index] for those angles. Any
// other line comes back as it is.
std::wstring calc_vector_text(const std::wstring& data);
