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

class CprgssDialog;

// Converts the input NCI file (`in`, read from `in_path`) into `out`, record by
// record. `set_count` above 1 lets each operation choose its setup. The four
// out-values follow the operation the run is in. Result: -1 when an aggregate
// head refused an operation or a move could not be read; else the OR of 0x1000
// (limit), 0x2000 (machine error), 0x4000 (allocation failure) and 0x8000 (a
// conversion that gave nothing).
int run(NciOut& out, std::FILE* in, const std::wstring& in_path, std::wstring post_path, int set_count, int reserved,
        CprgssDialog* progress, int& tool, int& operation_id, int16_t& toolpath_type, int16_t& drill_cycle);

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
    Vec3 position;                   // tool-change position
    Vec3 last_position;
    Vec3 tool_vector;
    Mat3 plane;
    Vec3 origin;
    Vec3 vectors[2];                 // start and end point of the operation
    std::wstring text;
    int thread_join = 0;             // directly following operations of the same thread
    int numbers[5] = {0, 0, 0, 0, 0};   // plane, origin, points and tool identity numbers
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
