// kmv_drill.h - drill cycles: records 81 and 100 and drill points given as
// moves, turned into drill records of the machine.
//
// Each handler reads one drill record, takes the hole point and the point on
// its drill axis into machine terms, solves the tool-axis angles and writes the
// host's cycle records (82, 81 or 100, 80 where a cycle ends), or the cycle as
// motion where it may not stay a canned cycle, with the optional DRILLPOINTS
// record; every cycle adds to the drill time and length totals. Results are the
// run's bits: 0x1000 a limit, 0x2000 a machine error (the hole is not written).
// `code` is the header group due before the hole (0 none); `holes` the
// operation's count of holes still to come.
#pragma once

#include "engine/kmv_nci.h"
#include "engine/kmv_state.h"

#include <cstdint>
#include <functional>
#include <string>

// Fields a data line must hold for each reader.
enum : int {
    DRILL_81_ITEMS = 20,             // make_drl_81
    DRILL_81_SHORT_ITEMS = 19,       // make_drl_polar_81, make_drl_direct_81
    DRILL_100_ITEMS = 24,            // drill_g100
    DRILL_100_SHORT_ITEMS = 23,      // drill_polar_g100, make_drl_direct_100
};

// The polar handlers (make_drl_polar_81, drill_polar_g100) refuse a hole with
// RESULT_LIMIT, writing nothing, where the tool axis does not lie along the
// rotary axis as the part sees it at the third angle (polar_tool_off_axis).
// --- record 81 ---
int make_drl_81(NciOut& out, int code, NciBlock& block, const std::wstring& data, int path, int& holes);
int make_drl_polar_81(NciOut& out, int code, NciBlock& block, const std::wstring& data, int path, int& holes);
int make_drl_direct_81(NciOut& out, NciBlock& block, const std::wstring& data, int& holes);
// --- record 100 ---
int drill_g100(NciOut& out, int code, NciBlock& block, const std::wstring& data, int path, int& holes);
int drill_polar_g100(NciOut& out, int code, NciBlock& block, const std::wstring& data, int path, int& holes);
int make_drl_direct_100(NciOut& out, NciBlock& block, const std::wstring& data);
// --- drill points given as moves ---
// "%d %lf %lf %lf %lf %d": a point of a five-axis drill path.
int drill_g11(NciOut& out, int code, NciBlock& block, const std::wstring& data, int path, int& holes);
// Record 11 of a drill path: point, top point, feed.
int drl_11(NciOut& out, int code, NciBlock& block, const std::wstring& data, int path, int& holes);
// The same with the move kind and contour flag; kind: the cycle kind the run passes.
int drl_sz(NciOut& out, NciBlock& block, const std::wstring& data, int path, int& holes, int kind);
// The rapid between holes of a polar drill path.
int drill_g11_rapid(NciOut& out, int code, NciBlock& block, const std::wstring& data, int path, int& holes);

// --- shared steps ---
// The ten values of the last input 82 record, as read.
void write_82(NciOut& out, const NciBlock& block);
// A rapid the run holds back before a hole until the hole's angles are known;
// the writer gets the header group to write before it (0 none). An empty
// writer drops what is held.
using HeldRapid = std::function<void(int out_code)>;
void hold_drill_rapid(HeldRapid write);
// Writes the held rapid (header group first); false when none is held.
bool write_held_rapid(int out_code);
// The block's angles are in force from here on (a header group was written).
void angles_in_force(const NciBlock& block);
// One hole from the block's drill data (kind 0: a drill point of a move; 81;
// 100), with the solved angles in the block; angle_class: rotary_motion_mask of
// the hole against the previous angles.
void make_g81(NciOut& out, int code, int kind, NciBlock& block, Vec3 tool, int path, int angle_class);
// One hole whose 100 record keeps its own frame.
void make_g100(NciOut& out, NciBlock& block, Vec3 tool, int path);
// drl_keep_canned from the solver's flags and the tool vector.
void check_keep_canned(NciBlock& block, uint32_t solver_flags, const Vec3& tool);
// Adds one cycle to the drill totals of g (axis_length: hole to top point).
void add_cycle_totals(NciBlock block, double axis_length);
// The DRILLPOINTS record (nothing while its code is 0).
void write_drillpoints(NciOut& out, NciBlock block, Vec3 hole, Vec3 top, double axis_length);
// Rotate angle of a hole of a polar drill path, into the block's angles.
void polar_drill_dir(NciBlock& block, const Vec3& hole);
