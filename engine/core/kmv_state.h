// kmv_state.h - the engine's records and module-wide state.
//
// The engine is procedural: plain records and a few module-wide variables that
// live as long as the add-in is loaded. This header holds all of them:
//   Vec3 / Mat3         the geometry value types (their kernel in kmv_vecmat.h),
//   AngleSolution       the two tilt/rotate solutions of one tool vector,
//   SetupRecord         one machine configuration; `setups` and `current_setup`,
//   NciBlock, NciLine   the run's block and motion-line records,
//   Move5x              one move of a simultaneous run,
//   GlobalState         the engine state `g`.
// The parameter reader clears `g` and fills `g` and `setups` at the start of each
// run; every other engine file reads and updates them in place. Records that hold
// strings or vectors are reset by assigning a value-initialised record.
//
// GlobalState and SetupRecord are laid out in groups; each group is filled by one
// reader or stage, named in its comment.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Geometry value types
// ---------------------------------------------------------------------------

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

// Row-major 3x3; the rows are a frame's X, Y and Z axes in the reference frame.
struct Mat3 {
    double m[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    double& operator[](int i) { return m[i]; }
    double operator[](int i) const { return m[i]; }
};

// ---------------------------------------------------------------------------
// Bit words
// ---------------------------------------------------------------------------

// Mode word of a setup (repositioning and calculation modes).
enum : uint32_t {
    MODE_REPOSOP = 0x1,
    MODE_REPOS = 0x2,
    MODE_REPOSIM = 0x4,
    MODE_REPOSG107G112 = 0x8,
    MODE_TOPREPOS = 0x10,
    MODE_NOTREPOS = 0x20,
    MODE_NOT5AXDRL = 0x40,
    MODE_NOMAP = 0x100,
    MODE_DOMAP = 0x200,
    MODE_ONLYBALL = 0x400,
    MODE_HALFCALC = 0x800,
    MODE_NOCALC = 0x1000,
    MODE_HALFCALCUL = 0x2000,
    MODE_NOCALCUL = 0x4000,
    MODE_SPACE = 0x8000,
    MODE_POLAR = 0x10000,
    MODE_POLARDRILL = 0x20000,
    MODE_MAP = 0x40000,
    MODE_ANGLE_BIG = 0x100000,
    MODE_NOTREPOS5TO4 = 0x200000,
};

// Path word of an operation (the kind of path).
enum : int {
    PATH_PLANE = 0x1,
    PATH_DRILL = 0x2,
    PATH_5AXIS = 0x4,
    PATH_NURBS = 0x8,
    PATH_AXISUB = 0x10,
    PATH_POLAR = 0x20,
    PATH_CAXIS = 0x40,
    PATH_CROSS = 0x80,
    PATH_PCC = 0xE0,
    PATH_ROTARY = 0x30,
    PATH_SPLTON = 0x100,
    PATH_FEED = 0x200,
    PATH_AGGR = 0x400,
    PATH_SEMI = 0x800,
    PATH_LATHE = 0x1000,
};

// Warning bits of solve_angles that callers test by name.
enum : uint32_t {
    ANGLE_POS_WARN = 0x100,
    ANGLE_NEG_WARN = 0x200,
};

// Axis class word of the working setup (make_setup).
enum : int {
    AXIS_ONESIDE = 0x01,
    AXIS_ASYMETRIC = 0x02,
    AXIS_NOSIDE = 0x04,
    AXIS_ALLSIDE = 0x08,
    AXIS_RESTRICT = 0x10,
    AXIS_NARROW = 0x20,
    AXIS_TIGHT = 0x40,
    AXIS_VERY_TIGHT = 0x80,
};

// Run result bits.
enum : int {
    RESULT_LIMIT = 0x1000,
    RESULT_MACHINE = 0x2000,
    RESULT_ALLOC = 0x4000,
    RESULT_EMPTY = 0x8000,
};

// ---------------------------------------------------------------------------
// Angles
// ---------------------------------------------------------------------------

// The two tilt/rotate solutions of one tool vector.
struct AngleSolution {
    uint32_t index = 0;          // free for the caller (move index within a run)
    uint32_t error_state = 0;    // warning mask returned by solve_angles
    uint8_t flag = 0;            // free for the caller (move flag byte)
    double tilt[2] = {0, 0};
    double rotate[2] = {0, 0};
    double third = 0;
    double axis_angle = 0;       // degrees between tool vector and rotate axis
    double deviation[2] = {0, 0};
    double opti = 0;             // optimisation value of third-axis positioning
    Vec3 tool_vector;            // tool vector in machine terms
};

// One chosen position.
struct AxisAngles {
    double tilt = 0;
    double rotate = 0;
    double third = 0;
    double deviation = 0;
    double axis_angle = 0;
};

// ---------------------------------------------------------------------------
// Parameter lines
// ---------------------------------------------------------------------------

// A wide text with an NCI code: the parameter reader's code lists and the
// block's kept parameter lines.
struct NciCodeEntry {
    std::wstring text;
    int code = 0;
    int line = 0;   // the parameter line that assigned it (0 unknown): one keyword's codes share it
};

// ---------------------------------------------------------------------------
// Setup record
// ---------------------------------------------------------------------------

inline constexpr int MAX_EXLIMITS = 8;            // EXTRALIMIT entries per setup
inline constexpr size_t PLANE_MODE_TEXT_MAX = 31;  // 32-character text field

// One machine configuration. Per-axis arrays: 0 tilt, 1 rotate, 2 third.
struct SetupRecord {
    // --- kinematics (defaults by init_setup, derived by post_init_setup) ---
    int id = 0;
    int n_axes = 0;
    int head[3] = {0, 0, 0};
    int present[3] = {0, 0, 0};
    int third_indices = 0;
    double weight[3] = {0, 0, 0};
    Vec3 direction[3];
    Vec3 point[3];
    Mat3 plane;
    Vec3 base0;
    Vec3 tool0;
    Mat3 base_matrix;            // zero until post_init_setup builds it
    Mat3 sing_base1, sing_base2;
    Vec3 t_x_r, t_x_0, r_x_0;
    double t_d_r = 0, t_d_0 = 0, r_d_0 = 0;
    double minus = 0;
    double alfa = 0, beta = 0;
    double gamma = 0, delta = 0;
    double max = 0;
    double max_step = 0, singularity = 0;
    double singular_angles[2] = {0, 0};
    double limit_min[3] = {0, 0, 0}, limit_max[3] = {0, 0, 0}, resolution[3] = {0, 0, 0};
    double work_min[3] = {0, 0, 0}, work_max[3] = {0, 0, 0};
    int third_angle_from = 0;
    double error_tolerance = 0;
    uint32_t mode = 0;
    uint8_t rotate_limits_on = 0;
    double third_angle = 0;          // a copy turned about its third axis (id -1): by this angle

    // --- SETUP section: setups, axes, points, limits and optimisation ---
    Vec3 point2[3];
    int point_mr[3][3] = {};         // misc real 1..10 per coordinate of point; 0 none
    int point2_mr[3][3] = {};
    int opti = 0;                    // solution-choice mode (OPTIMIZE)
    Vec3 opti_vec;
    int limit_dir[3] = {0, 0, 0};    // sign of the LIMIT step: -1, 0, 1
    int limit_class[3] = {0, 0, 0};
    int limit_type[3] = {0, 0, 0};   // the last number of the LIMIT line (the side its zones lie on)
    int limit_line[3] = {0, 0, 0};   // definition line of the axis's LIMIT (LIMITMR, LIMITMI) line; 0 none
    int limit_keyword[3] = {0, 0, 0};   // the keyword of that line: 0 LIMIT, 1 LIMITMR, 2 LIMITMI
    double soft[3] = {0, 0, 0}, fatal[3] = {0, 0, 0};   // zone widths
    double soft_min[3] = {0, 0, 0}, soft_max[3] = {0, 0, 0};
    double fatal_min[3] = {0, 0, 0}, fatal_max[3] = {0, 0, 0};
    int limit_misc[3] = {0, 0, 0};   // 1..10 misc integer, 11..20 misc real; 0 none
    int simultannostep = 0;
    int n_exlimit = 0;
    double exlimit_tilt_min[MAX_EXLIMITS] = {}, exlimit_tilt_max[MAX_EXLIMITS] = {};
    double exlimit_work_min[MAX_EXLIMITS] = {}, exlimit_work_max[MAX_EXLIMITS] = {};
    double exlimit_rot_min[MAX_EXLIMITS] = {}, exlimit_rot_max[MAX_EXLIMITS] = {};
    double exlimit_soft_min[MAX_EXLIMITS] = {}, exlimit_soft_max[MAX_EXLIMITS] = {};
    double exlimit_fatal_min[MAX_EXLIMITS] = {}, exlimit_fatal_max[MAX_EXLIMITS] = {};
    std::wstring plane_mode_text;    // PLANETRANS word, at most PLANE_MODE_TEXT_MAX characters
    double planetrans_value = 0;
    uint32_t trans_flags = 0;
    uint32_t plane_opts = 0;
    int drill_aggr_cycle = 0;        // 0x10 drill aggregate (SETUP ... DRILL), DRILLCYCLE bits
    int saw_aggr = 0;                // SETUP ... SAW

    // --- SETUP section: positions, matrices and offsets ---
    Vec3 aggr_dir;                   // aggregate-head direction, set per operation by the run
    uint8_t map_offset = 0;
    int aggr_on = 0;                 // 0 none, 1 aggregate, 2 OFFSET, 3 OFFSETXY; +10 TOOLLENGTH
    int tool_at_zero = 0;
    Vec3 extra_offset;
    Vec3 holder_offset;
    Mat3 holder_matrix;
    Vec3 tool_offset;
    Mat3 tool_matrix;
    double planetranslimits_min[3] = {0, 0, 0};
    double planetranslimits_max[3] = {0, 0, 0};
    int planetranslimits_line = 0;   // definition line of PLANETRANSLIMITS; 0 none

    // --- SETUP section: drilling and polar options ---
    int polar = 0;                   // 0 none, 1 polar, 2 polar with PLANETRANS
    int polar_int = 0;
    int drilladjust = 0;
    int polardrilladjust = 0;
    int polar_mr[3] = {0, 0, 0};     // +k COSMR k, -k SINMR k
    int polar_mi_ref[3] = {0, 0, 0}; // +k COSMI k, -k SINMI k
    Vec3 polar_dir;
    int drill5axismax_mr[3] = {0, 0, 0};
    int drill5axismax_mi[3] = {0, 0, 0};
    double drill5axismax[3] = {0, 0, 0};
    uint8_t polar_onlydrill = 0;
    int polar_onlydrill_mi = 0;
    uint8_t polar_nonevercalc = 0;
    int drill_aggr_number = 0;
    double drillrapidfeed = 0;
    uint8_t drillrapidfeed_notintop = 0, drillrapidfeed_5axis = 0, drillrapidfeed_outcycle = 0;
    int drillrapidfeed_low = 0, drillrapidfeed_high = 0;
    int drillrapidfeed_mi = 0;
    int saw_aggr_cycle = 0;
    uint8_t drill_cycle_opts = 0;    // cycles written as motion shift: 1 cycle 4, 2 cycle 5, 4 cycle 6, 8 cycle 7
    double rapid_feed = 0;           // rapid rate of the machine: time of rapid moves
    int axissubst = 0;               // AXISSUBST value (at least 1), 0 with MI
    uint8_t axissubst_onlydrill = 0;
    int axissubst_onlydrill_mi = 0;
    uint8_t axissubst_noneverdrill = 0, axissubst_nonevercalc = 0, axissubst_usedrillmax = 0;
    double axissubst_addangle = 0, axissubst_maximumstep = 0;

    // --- SETUP section: motion and repositioning options ---
    double prevtilt = 0, prevangle = 0, prevthird = 0;
    int prevtilt_mi = 0, prevangle_mi = 0, prevthird_mi = 0;
    int prevtilt_mr = 0, prevangle_mr = 0, prevthird_mr = 0;
    uint8_t alternate = 0;
    int ram_strategy = 0;            // 1 DYNAMICMEM, 2 DOUBLEDYNAMICMEM
    int straightsrf = 0;             // 1 STRAIGHTSRF4AX, 2 STRAIGHTSRF5AX

    // --- OUTPUT section: per-setup options ---

    // --- name and description (last) ---
    std::wstring name;           // quoted name after ASK on the SETUP line
    std::wstring desc;           // SETUP_DESC lines, each ending in "\r\n"
    double desc_end = 0;         // set to 10000.0 when the setup is complete

    SetupRecord();
};

inline constexpr int MAX_SETUPS = 256;

// ---------------------------------------------------------------------------
// NCI block and motion line (the run's records)
// ---------------------------------------------------------------------------

// Record 1013 (tool plane) as read.
struct ToolPlaneRecord {
    int16_t comp = 0;                // 41 left, 42 right, 0 none
    double diameter = 0;
    double tip_radius = 0;
    int16_t tip_flag = 0;
    int16_t kind = 0;
    Vec3 origin;
    int16_t number = 0;
    std::wstring text;
};

// Record 1016 (tool data): its 20 fields in read order.
struct ToolDataRecord {
    uint32_t op_id = 0;
    int16_t tool_type = 0;
    int16_t toolpath_type = 0;
    int16_t s3 = 0;
    double r4[3] = {0, 0, 0};
    int16_t s7[5] = {0, 0, 0, 0, 0};
    double r12 = 0;
    int32_t l13 = 0;
    int16_t s14 = 0;
    int32_t l15 = 0;
    uint32_t u16 = 0;
    double r17 = 0;
    uint32_t u18 = 0;
    int16_t s19 = 0;
};

// Tool-change record 1000-1002: its 18 fields in read order.
struct ToolChangeRecord {
    // tool number, length offset, diameter offset, spindle, head, and one more
    int32_t n[6] = {0, 0, 0, 0, 0, 0};
    int16_t s6 = 0;                      // coolant
    int32_t n7 = 0;
    double r8 = 0;
    int16_t s9 = 0;
    double pos[6] = {0, 0, 0, 0, 0, 0};  // the first three: the position
    int16_t axis_type = 0;               // rotary-axis type (the 17th number)
    double r17 = 0;
};

// Information records of an operation as read (fields in record order).
struct LatheDataRecord {             // 1018
    int32_t a[3] = {0, 0, 0};
    int16_t s[6] = {0, 0, 0, 0, 0, 0};
    double r[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    int32_t b[3] = {0, 0, 0};
};
struct AggregateRecord {             // 1028
    int16_t in_use = 0;              // an aggregate head is in use
    int32_t head = 0;
    double axis[3] = {0, 0, 0};      // the axis the aggregate search turns the plane about
    double vector[3] = {0, 0, 0};    // the head direction (values 6 to 8)
    int32_t n[4] = {0, 0, 0, 0};
};
struct WorkSystemRecord {            // 1029
    double v[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    int32_t map_to_wcs = 0;          // the tenth number
    int16_t s = 0;
};
struct ToolHeadRecord {              // 20008: the tool station of the head
    double station_offset[3] = {0, 0, 0};
    int16_t s3 = 0;
    double body_length = 0;          // along the aggregate direction
    double projection = 0;           // tool projection beyond the station
    int16_t s6 = 0;
    double r7 = 0, r8 = 0;
};

// Parameter records 20100, 20101 and 20111 as read (fields in record order).
struct PrmLine9 {
    int32_t a = 0;
    uint16_t b = 0, c = 0, d = 0;
    double e = 0;
    uint16_t f = 0;
    int32_t g = 0, h = 0, i = 0;
};
struct PrmLine11 {
    double a = 0;
    uint16_t b = 0;
    double c = 0;
    int32_t d = 0;
    uint16_t e = 0;
    double f = 0, g = 0;
    int16_t h = 0;
    uint32_t i = 0;
    uint16_t j = 0, k = 0;
};
struct PrmLine15 {
    uint16_t a = 0;
    double r[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    uint16_t n[4] = {0, 0, 0, 0};
};

// The run's record of the current NCI block and its operation context.
struct NciBlock {
    // --- codes and counters ---
    int code = 0;
    int op_id = 0;
    int tool = 0;
    int path = 0;                    // PATH_* word of the operation
    int trans_kind = 0;
    int misc_int[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    double misc_real[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // setup selection keys of get_index beyond the tool number, the tool-change
    // and 1016 records, the misc integers and aggr_number; the run fills them
    // at each tool change (no record gives a revolver: it stays 0)
    int revolver = 0;                // REVOLVER as the first selection mode
    int16_t revolver_value = 0;      // REVOLVER as the second mode: a field of its own
    int16_t met_tool = 0;            // METRIC: 1 on a metric host, 2 on an inch host
    int16_t coolant = 0;             // the tool change's coolant
    int lathe = 0;
    // TOP / BACK: the plane's tool axis z and -z; 1.0 selects key 1, anything else key 2
    double top = 0, back = 0;

    // --- matrices ---
    Mat3 plane_matrix;
    Mat3 matrix;
    Mat3 op_matrix;
    Mat3 rot_matrix;
    Mat3 prot;
    Mat3 map_matrix;
    Mat3 aggr_matrix;

    // --- origin and position ---
    Vec3 origin;
    Vec3 position;
    Vec3 aggr_axis;
    int16_t aggr_number = 0;         // aggregate head of the operation, 0 none
    double row0_sign = 1.0;          // -1 after calc_matrices undid a reflected input (row 0 negated)
    double trans_alpha = 0;          // the two transformation angles of the kind builders (radians)
    double trans_beta = 0;
    double rotation = 0;
    double trans_angles[3] = {0, 0, 0};

    std::wstring text;
    void* handle = nullptr;          // shared by copies

    AxisAngles angles;
    int candidate = 0;               // third-axis candidate the index search wrote

    // --- drill data ---
    int drl_cycle = 0;
    Vec3 drl_point;
    Vec3 drl_top;
    double drl_param[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};   // the 81 record's fields 5-14
    double drl_82[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};      // the last input 82 record, written back as read
    int drl_flags[2] = {0, 0};
    double drl_last = 0;
    uint8_t drl_expand = 0, drl_keep_canned = 0, drl_prev_keep = 0;
    uint8_t drl_frame_own = 0;        // the block matrices stand in a five-axis hole's own frame

    std::vector<NciCodeEntry> prm_lines;   // kept parameter lines of the operation

    // --- operation lookup: what the host's operation record adds ---
    uint8_t type154 = 0;             // the operation or its source operation has host type 154
    double op_plane_values[3] = {0, 0, 0};   // the host operation's tool-plane values

    // --- information records of the operation (the run reads them) ---
    uint8_t type28 = 0;              // toolpath type 28 (of the 1016 record at the tool change)
    LatheDataRecord rec1018;
    AggregateRecord rec1028;
    WorkSystemRecord rec1029;
    Vec3 rec20007;
    ToolHeadRecord rec20008;
    int rec1053 = 0;                 // the largest number 1..16 named by its 1053 record

    // --- third-axis positioning ---
    int family = 0;                  // the setup family (key / 10) of the operation's setup
    uint8_t aggr_select = 0;         // SHAFT: the aggregate matrix's third row is the spindle
    uint8_t rotate_free = 0;         // the chosen position lies along the rotate axis

    // --- option bytes ---
    uint8_t mirrored = 0;
    uint8_t drl5x = 0;
    uint8_t flags[4] = {0, 0, 0, 0};

    // --- motion lines: what the move writers read (set by the run) ---
    uint8_t shift = 0;               // motion points carry the origin of the last 1013 record
    uint8_t metric = 0;
    int32_t spindle_speed = 0;       // negative: constant surface speed
    double max_speed = 0;            // spindle speed limit of constant surface speed

    // --- header group: the records and values write_output_records prints ---
    int flag_word = 0;               // low 4 bits nonzero: lathe block
    Vec3 tool_vector;
    Vec3 next_tool_vector;
    Vec3 last_position;
    double holder_length = 0;
    uint8_t angles_set = 0;          // the block's angles were set for this header
    ToolPlaneRecord rec1013;         // the last 1013 record
    ToolDataRecord rec1016;          // the last 1016 record
    double rec1017[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    ToolChangeRecord tool_change;    // the last 1000-1002 record
    int next_tool_int[3] = {0, 0, 0};
    double next_tool_real = 0;
    std::wstring next_tool_text;
    int next_info[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    uint8_t more_headers = 0;        // more headers follow (NEXTINFO marker)
    // a contour of a fixed-orientation run: 1 counter-clockwise (arc record 3), 0 clockwise (record 2)
    uint8_t arc_dir = 0;
    double contour_limit = 0;        // the contour's path along its circle past the full turn
    int setup_ints[2] = {0, 0};
    int out_mode = 0;
    int counters[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int angle_ints[2] = {0, 0};
    int trans_int = 0;               // printed after the kind in the TRANSANGLES record
    // lathe
    double tool_angle = 0;
    // the lathe tool's holder style, taken at the tool change (LatheTool)
    uint16_t holder_style = 0;       // holder style letter
    uint32_t lathe_tool_kind = 0;    // 1..4 qualify the style; 50 and above: a 3-D lathe tool
    uint8_t lathe_vertical = 0, lathe_reversed = 0;
    int16_t lathe_flip1 = 0, lathe_y_sense = 0, lathe_flip2 = 0;
    int outangle_int = 0;
    double outangle_real = 0;
    double rough[3] = {0, 0, 0};     // the three reals of the roughing records
    int rough_ints[2] = {0, 0};
    double rough_real = 0;
    double cut_angle = 0;            // radians
    double cut_depth = 0;
    double cut_xy[2] = {0, 0};       // depth * cos, depth * sin of the cut angle
    int cut_int = 0;
    // parameter records of the operation (not written)
    PrmLine9 prm9;
    PrmLine11 prm11;
    PrmLine15 prm15;

    NciBlock();
};

// The current motion line and the one before it (filled by the rewriters).
// Points are in block coordinates; an arc is also kept in its own plane
// (u, v, w) by its plane code.
struct NciLine {
    int code = 0;
    int prev_code = 0;
    int plane = 0;
    int cc = 0;                      // compensation code as read
    int flag = 0;                    // the flag field (arcs: the ninth field)
    int flag2 = 0;                   // arcs: the tenth field, the full-circle flag
    int side = 0;                    // -1 after 41, +1 after 42, 0 after 40 or 140
    int line_no = 0;                 // motion lines handled
    Vec3 point;
    Vec3 prev_point;
    double arc_values[6] = {0, 0, 0, 0, 0, 0};   // arcs: [0] [1] the centre u, v; the rest unused
    Vec3 arc_start;                  // arcs: the start (previous point) in the arc's plane
    Vec3 arc_end;                    // arcs: end u, v and depth
    Vec3 centre;                     // arcs: the centre in block coordinates, at the start depth
    double sweep = 0;                // arcs: radians (arc_extent)
    double radius = 0;
    Vec3 out_first, out_second;      // transform_block_point: plane-frame point, machine point
    Vec3 prev_out_first, prev_out_second;
    Vec3 printed;                    // the machine point as last written (rounded)
    double feed_read = 0;            // the feed field as read
    double feed = 0;                 // the feed in force
    double length = 0;
};

// ---------------------------------------------------------------------------
// Simultaneous move
// ---------------------------------------------------------------------------

// Records attached to a move, as code and data lines with "\n" after each. Most
// moves carry none: they then hold a null pointer instead of a whole string.
class MoveText {
public:
    MoveText() = default;
    MoveText(const MoveText& o) : text_(o.empty() ? nullptr : std::make_unique<std::wstring>(*o.text_)) {}
    MoveText(MoveText&&) noexcept = default;
    MoveText& operator=(const MoveText& o)
    {
        if (this != &o)
            text_ = o.empty() ? nullptr : std::make_unique<std::wstring>(*o.text_);
        return *this;
    }
    MoveText& operator=(MoveText&&) noexcept = default;
    MoveText& operator=(const std::wstring& s)
    {
        text_ = s.empty() ? nullptr : std::make_unique<std::wstring>(s);
        return *this;
    }
    bool empty() const { return !text_ || text_->empty(); }
    void clear() { text_.reset(); }
    MoveText& operator+=(const std::wstring& s)
    {
        if (!s.empty())
            edit() += s;
        return *this;
    }
    MoveText& operator+=(const MoveText& o) { return o.empty() ? *this : *this += *o.text_; }
    const std::wstring& str() const
    {
        static const std::wstring none;
        return text_ ? *text_ : none;
    }
    operator const std::wstring&() const { return str(); }
    bool operator==(const std::wstring& s) const { return str() == s; }
    // The text to append to in place.
    std::wstring& edit()
    {
        if (!text_)
            text_ = std::make_unique<std::wstring>();
        return *text_;
    }

private:
    std::unique_ptr<std::wstring> text_;
};

struct Move5x {
    Vec3 point;                      // tool position
    Vec3 axis_point;                 // second point on the tool axis
    double feed = 0;                 // -2 = rapid
    int32_t position = 0;            // decimal-coded kind of move
    int32_t contourflag = 0;
    AngleSolution angles;
    uint8_t corner = 0;
    int32_t move_number = 0;
    Vec3 direction;
    Vec3 side_vector;
    Vec3 extra;                      // input vector (i, j, k) of record 11
    double path_length = 0;
    MoveText text;                   // records attached to the move
    int32_t nci_line = 0;            // NCI line of its record 11; negated: inserted on the way to that line
};

// ---------------------------------------------------------------------------
// Engine state
// ---------------------------------------------------------------------------

// One choice list of a misc integer (COMBOMI).
struct ComboMi {
    int number = 0;                  // misc integer 1..10; 0 ends the list
    int value = -1;                  // chosen value, -1 = none
    std::wstring text;               // list text, at most COMBOMI_TEXT_MAX characters
};
inline constexpr int COMBOMI_COUNT = 8;
inline constexpr size_t COMBOMI_TEXT_MAX = 255;

inline constexpr int MAX_POST_EXE_ARGS = 8;
inline constexpr size_t NAME_FIELD_MAX = 63;   // 64-character name fields

struct GlobalState {
    // --- 1. setup selection ---
    int index = 0;
    int setup_id[MAX_SETUPS] = {};
    int set_ask = 0;
    int set_ask_key = 0;
    uint32_t set_mode = 0;
    double tilt_span_start = 0, tilt_span_end = 0;   // the tilt limits as make_setup orders them

    // --- 2. general options ---
    int zero_origin = 0;
    int lathe_output = 0;
    int nci_move_count = 0;
    int nci_line_count = 0;

    // --- 3. extents boxes and counters ---
    Vec3 min_box[2];                 // 0 part points, 1 machine points
    Vec3 max_box[2];
    int ignore = 0;                  // DEBUG IGNORE level
    int test = 0;                    // DEBUG TEST level
    double det_tol = 0;
    double arc_tol = 0;
    double angle_tol = 0;
    int drill_problems = 0;
    int unknown_cycle_holes = 0;     // holes of a cycle number no cycle knows, written as plain feed moves
    int unknown_cycle = 0;           // the first such cycle number
    std::wstring unknown_cycle_at;   // "NCI-PATH line N" of its record
    int matrix_problems = 0;
    int simultan5to3axis_warnings = 0;

    // --- 4. option bytes ---
    uint8_t edit = 0, donotmp = 0, doonlymp = 0, op_prm = 0, opmgr_rewrite = 0, usenew = 0, log = 0;

    // --- 5. misc integer choice lists ---
    ComboMi combomi[COMBOMI_COUNT];

    // --- 6. machine simulation ---
    uint32_t machsim = 0;
    std::wstring machsim_move_order[4];   // axis letters of home moves; default "ZXYRT" in [0]
    double machsim_maxa = 0, machsim_maxd = 0, machsim_maxarap = 0, machsim_maxdrap = 0;
    double machsim_homegt = 0;
    int machsim_homegt_z = 0;
    double machsim_home[4][5] = {};       // per set: X, Y, Z, T, R
    uint32_t machsim_home_set[4] = {};    // per set: 1 X, 2 Y, 4 Z, 8 T, 0x10 R
    uint8_t machsim_compensate = 0;
    int machsim_comperror = 0;
    uint8_t machsim_nothoriarcs = 0;
    uint8_t machsim_sharpcorners = 0;
    Mat3 matrix_a;                   // the two embedded matrices
    Mat3 matrix_b;

    // --- 7. MISC source tables ---
    int axis_index_table[30] = {};
    int axis_int_index_table[30] = {};
    int axis_extra_index = 0;        // the further int set to -1 with the tables
    double axis_min[10] = {};
    double axis_max[10] = {};

    // --- 8. run counters read by the driver ---
    int limits = 0, rotate_limits = 0, plane_limits = 0;
    uint8_t third_step_refused = 0;  // a six-axis strategy refused the setup's third-axis step (shown once)
    uint8_t opti_mode_refused = 0;   // a free third axis without a strategy refused its moves (shown once)
    uint8_t map_to_wcs_error = 0;
    int maxopdeldybde = 0;

    // --- 9. numbers ---
    int round = 0;                   // 10^decimals
    // tvlength: the drawn tool-vector length (TVLENGTH), the metric distance of the
    // host defaults: 5.0 on a metric host, else 0.2
    double tolerance = 0, chord_dev = 0, dist_tol = 0, tvlength = 0;

    // --- 10. run driver ---
    int progress = 0;
    int low_code_found = 0;
    int post_exe_count = 0;
    std::wstring post_exe_args[MAX_POST_EXE_ARGS];   // [0]: the program
    int out_to_nci = 0;
    int next_dll = 0;
    std::wstring next_dll_name;
    int use_post_edit = 0;
    double post_exe_t_value = 0;

    // --- parameter file: SETUP section ---
    int n_sets = 0;                  // setups read
    int set_factor = 0;              // multiplier of the second selection mode
    uint8_t converteefrominch = 0, converteefrommetric = 0;
    double simultan5to3axis = 0;
    int nextinturret = 0;
    uint8_t prev_in_setup = 0;       // the SETUP section gave previous angles
    uint8_t use_init = 0;            // PREVANGLE ... FORCE
    // shared with the OUTPUT section's lines of the same names
    int polar_kind = 0;              // 1 POLAR10, 2 POLAR20, 7 POLARALL
    int polar_output = 0;            // 1 OUTPUTGCODE, 2 OUTPUTHITCODE, 4 OUTPUTNOT
    int notuselimits = 0;
    int polar_mi = 0;
    int axissubst_mi = 0;
    uint8_t removeg0 = 0;

    // --- parameter file: MISC section ---
    double xoffset = 0, yoffset = 0, zoffset = 0;
    double rewind_max[2] = {0, 0};   // EEREWIND, ENTRYREWIND
    double eevertical = 0;
    double g9angle = 0;
    int prefertilt = 0;
    int usenurbs = 0;
    double maxrotation = 0;
    double mintilting = 0;
    double line_step = 0;            // longest move written in one piece; 0 = no limit
    double minsteplength = 0;
    int headoffset = 0;
    int force_solution = 0;
    double fixed_tilt = 0;
    int createplanesfrom5xdrl = 0;
    int only5axissimultan = 0;
    uint8_t op_prm_rewind[3] = {0, 0, 0};   // EEREWIND, EEVERTICAL, ENTRYREWIND
    uint8_t feed_rewind[3] = {0, 0, 0};
    // By misc number n, at n - 1 (axis_min / axis_max above are shared by MRn and MIn).
    uint8_t firstisall[10] = {};
    uint8_t axis_negate[10] = {};
    double axis_add[10] = {};
    uint8_t axis_add_on[10] = {};    // also: the misc real is taken unclamped
    uint8_t mr_setminmax[10] = {};
    uint8_t mi_setminmax[10] = {};

    // --- parameter file: OUTPUT section and MACHSIM command ---
    // output record codes (0 = record not wanted)
    int angles = 0, nexttoolvector = 0, minmaxangles = 0, minmaxvectors = 0, minmaxcoords = 0;
    int transangles = 0, toolorigin = 0, localtoolorigin = 0, posicoords = 0, lastposi = 0;
    int counters = 0, mchnorigin = 0, sidevector = 0, surfvector = 0, dirvector = 0;
    int excentrici = 0, disttorotateaxis = 0, rotatematrix = 0, holderlength = 0, toolvector = 0;
    int nearestzerodist = 0, distancetime = 0;
    int drillpoints = 0;             // negative: DRILLPOINTSALL
    int setup = 0, movedist = 0, nextfly = 0, nextinfo = 0, nexttool = 0, millplusb40c40 = 0;
    // options
    int transangles_5axis = 0;
    int origin_flags = 0;            // 1 TOOLORIGIN MACHINE, 2 POSICOORDS MACHINE, 8 POSICOORDS ADD
    int sidevector_flags = 0;        // 1 PREV, 2 NEXT, 0x10 ALLWAYS
    int surfvector_allways = 0;
    uint8_t makestlchuck = 0;
    double makestltools = 0;         // chord tolerance of the tool solids; 0 = none
    double shrink = 0;
    int drillas = 0;                 // -1 DRILLAS3AXIS, 1 DRILLAS5AXIS
    int pivotcoordinates = 0;        // 1 PIVOTCOORDINATES, 2 HALFPIVOTCOORDINATES
    double tapoutfeedfactor = 0, tapoutfeed = 0, boroutfeedfactor = 0, boroutfeed = 0;
    int arc_output = 0;              // 1 LINES, 2 VIAPOINT; 0x10 NOTG17, 0x20 NOTG19, 0x40 NOTG18
    int xyonrotate = 0;              // 1 XYONROTATE, 2 XYONTHIRD
    int jointhread = 0;

    // --- parameter file: LATHEOUTPUT and DEBUG sections ---
    int outmodes = 0, outangle = 0, outrough = 0, outgroove = 0;   // record codes
    // nextinfo, nexttool, nearestzerodist, distancetime and jointhread: OUTPUT group
    int remove_1040 = 0, remove_1018 = 0;
    uint8_t flipxy = 0, flipzsubspindle = 0, flipxrevolver = 0;
    int simlog = 0;

    // --- kinematics and run state ---
    AxisAngles prev_angle;
    int tilt_preference = 0;         // > 0 prefer the larger tilt, < 0 the smaller
    uint8_t side_check = 0;          // solve_angles compares the side vector of each solution
    Vec3 ref_direction;              // reference direction of the aggregate search and tool frames
    Vec3 side_vector;                // reference side vector: solve_angles' second vector in the setup checks
    uint8_t aggr_active = 0;         // the operation runs on an aggregate head (five-axis moves solve its frame)
    Mat3 aggr_turn;                  // turns the operation's tool frame onto the aggregate head's frame
    Vec3 aggr_tool0;                 // the aggregate's tool direction with every rotary axis at 0
    int det_errors = 0, det_warnings = 0, rot_errors = 0;   // block-matrix checks of a run
    AxisAngles prev_angle2;          // the second previous-angle triple (angle record)
    Vec3 tool_offset;                // tool offset vector (TOOLOFFSETX/Y/Z, aggregate lengths), set by the run
    uint8_t tool_vector_output = 0;  // set by the run per operation: machine points carry the tool offset

    // --- output records: run state the writers keep ---
    uint8_t cycle_closed = 0;        // 1 when no canned cycle is open
    int third_axis_count = 0;        // raised by third-axis positioning, printed in the angle record
    double min_angles[3] = {};       // tilt, rotate, third; the run starts them at +1e38
    double max_angles[3] = {};       // ... and at -1e38
    double min_vector[3] = {};
    double max_vector[3] = {};
    double excentric[6] = {};
    // operation totals (the move and drill writers add to them) and program totals
    double drill_feed_length = 0, drill_feed_time = 0, drill_rapid_length = 0, drill_rapid_time = 0;
    double total_feed_length = 0, total_feed_time = 0, total_rapid_length = 0, total_rapid_time = 0;

    // --- motion-line rewriters ---
    int no_draw = 0;                 // split moves are not drawn into the part

    // --- toolpath run ---
    Vec3 file_tool_offset;           // XOFFSET/YOFFSET/ZOFFSET of the tool-offset file beside the NCI file
    Vec3 polar_frame[3];             // X, Y, Z of the polar operation in hand (polar interpolation)

    // --- simultaneous motion ---
    int last_side = 0;               // side (1, 2) the last analysis of a run chose; 0 none
    double sharp_corner_angle = 0;   // corners turning more than this are split; 0 off
    int split_depth = 10;            // depth limit of the recursive splitters (at least 1)
};

extern GlobalState g;
extern SetupRecord setups[MAX_SETUPS];
extern SetupRecord current_setup;

// Builds g when the module loads (identity matrices, then reset_globals).
void init_globals();
// Sets every number, box, matrix and code of g to 0; its strings stay.
void reset_globals();
// Clears g and sets the defaults that depend on the host (tolerances from the
// NCI decimals, metric distance, axis letters, simulation limits). The parameter
// reader calls it at the start of every read.
void set_prm_defaults();
// reset_engine (kmv_prm.h) resets g, the setup table and the reader's lists.

// Copy of a wide string cut to `max` characters.
std::wstring cut_field(const std::wstring& text, size_t max);
