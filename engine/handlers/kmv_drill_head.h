// kmv_drill_head.h - multi-spindle drill heads: several holes drilled in one stroke.
//
// The head's spindles are described in a head file (".DRH"), named by a small
// file beside the post (".drd"). An operation drilled with the head marks each
// hole in the part with a full circle (the hole's diameter) and a line along the
// drill axis (its length). The run reads the head once, collects the holes of
// such an operation, and at its end matches holes to the marks, gives each hole
// a spindle (and the holes the same stroke drills with the other spindles),
// orders the strokes and writes one drill cycle per stroke.
#pragma once

#include "engine/kmv_nci.h"
#include "engine/kmv_state.h"

#include <string>
#include <vector>

inline constexpr int MAX_HEAD_SPINDLES = 128;

struct HeadSpindle {
    int number = 0;
    Vec3 pos;
    Vec3 tip;                        // the position shifted by the length along the direction
    double value = 0;                // tool diameter, compared with hole diameters
    double length = 0;
    int direction = 0;               // 1..6, other: none
    int line = 0;                    // its line in the head file
};

struct DrillHeadDef {
    std::vector<HeadSpindle> spindles;   // at most MAX_HEAD_SPINDLES, in file order
    int n_drls = 0;
    int min_spindle = 32000;
    int flags = 0;                   // 1 sort by distance, 2 SINGLE, 4 USE_MIN_T, 8 STOCK
    double sort_dist = 0;
    std::wstring sort_order;         // three letters, or "Sort"
    std::wstring path;               // the head file (empty while none was looked for)
};

struct HeadHole {
    Vec3 out;                        // output point
    Vec3 point;                      // hole point of the NCI record
    double angle = 0;                // radians
    double diameter = 0, length = 0;
    int kind = 0;                    // view number of the mark
    int colour = -1;                 // -1 while the hole waits to be matched
    // Spindles of the hole's stroke; empty: no tool yet; {-1}: another hole's stroke drills it.
    std::vector<int> spindles;
    char cls = 'V';
};

// Tip of a spindle by its direction.
Vec3 spindle_tip(const Vec3& pos, double length, int direction);
// Parses the head file's first line into flags, sort distance and order.
// False when the SORT DIST value is a number read only in part ("5,5", "5mm"):
// the head file is then refused.
bool read_head_options(DrillHeadDef& drh, const std::wstring& line);
// Reads the head named by NAME.drd (else NAME) beside `file_name`; the number of
// spindles, 0 with a message when there is none or a spindle line cannot be read.
int read_drill_head(DrillHeadDef& drh, const std::wstring& file_name);
// The files read_drill_head reads for `file_name`: NAME.drd, and the .DRH file
// of the head it names (NAME.DRH without a .drd), unless it names none.
std::vector<std::wstring> drill_head_files(const std::wstring& file_name);

// One drill record (81 or 100) of a drill-head operation: collected as hole
// `index` (returns index + 1) or written as one hit (returns 0). code: the
// pending header group, cleared when written.
int collect_drill_head(NciOut& out, int& code, NciBlock& block, int nci_code, const std::wstring& data,
                       std::vector<HeadHole>& holes, int index);

// The marks of one point: diameter, length, angle, view and colour of the first
// full circle (within 0.01 of `ref` when given) with its line along the view.
bool find_head_points(const NciBlock& block, const Vec3* ref, double& diameter, double& length, double& angle,
                      int& kind, int& colour);
// Matches every waiting hole to a mark; the number still unmatched (with a message).
int check_head_points(const NciBlock& block, std::vector<HeadHole>& holes);
// Gives each matched hole a spindle and the holes its stroke drills too.
void report_drill_head(std::vector<HeadHole>& holes, const DrillHeadDef& drh);
// Orders the holes from `start`, nearest first.
void order_head_points(std::vector<HeadHole*>& holes, const DrillHeadDef& drh, Vec3 start);
void plan_head_hits(std::vector<HeadHole>& holes, const DrillHeadDef& drh, const Vec3& start);
void plan_head_hits_b(std::vector<HeadHole>& holes, const DrillHeadDef& drh, const Vec3& start);
// The spindle masks (five words of 24 bits) of a stroke.
void spindle_masks(const std::vector<int>& spindles, int min_spindle, int masks[5]);
// Writes the operation's strokes. A stroke whose spindle no mask can select
// (120 or more above the lowest) is not drilled silently: nothing is written and
// `refused` (when given) names the spindle's line in the head file.
void output_drill_head(NciOut& out, int code, NciBlock& block, std::vector<HeadHole>& holes, const DrillHeadDef& drh,
                       std::wstring* refused = nullptr);
