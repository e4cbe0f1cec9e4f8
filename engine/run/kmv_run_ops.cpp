// kmv_run_ops.cpp - the operation side of the toolpath run.
//
// The pre-pass decides what kind of path each operation is (its path word: plane
// bound, simultaneous, drilled, axis substitution, C axis, polar, cross) and
// stores that in the operation table; after the last operation it finds thread
// runs to join and numbers every operation's plane, origin, points and tool. The
// main pass starts each operation from its table entry: setup, aggregate head,
// MISC-driven setup values, the mode rules, start angles and matrices; it ends
// each one with its totals. Between moves it reads the information records that
// describe the operation into the block and passes them on.
#include "engine/kmv_run_context.h"

#include "engine/Messaging/Messaging.h"
#include "engine/kmv_angles.h"
#include "engine/kmv_run_notes.h"
#include "engine/kmv_conv.h"
#include "engine/kmv_coor.h"
#include "engine/LatheTool/LatheTool.h"
#include "engine/kmv_log.h"
#include "engine/kmv_matrix.h"
#include "engine/kmv_ops.h"
#include "engine/kmv_prm_misc.h"
#include "engine/kmv_scan.h"
#include "engine/kmv_sets.h"
#include "engine/kmv_simul.h"
#include "engine/kmv_third.h"
#include "host/host.h"

#include <algorithm>
#include <cmath>

namespace {

using run_detail::log_run;

constexpr double EXTENT_START = 1e38;
constexpr double PARALLEL_CROSS = 1e-6;               // |a x b| of parallel unit axes
constexpr double PERPENDICULAR_DOT = 1.7453292519943296e-5;   // 0.001 degree
constexpr double OFFSET_SAME = 0.0001;                // file tool offset on the rotate axis point
constexpr double PIN_MARGIN = 1e-6;                   // range around a pinned axis angle
constexpr double WCS_TOL = 1.7453292519943295e-8;     // a WCS that changes the plane
constexpr double SAME_VECTOR = 1e-6;                  // identity numbers: planes, origins
constexpr double SAME_POINT = 0.001;                  // identity numbers: points, thread ends

SetupRecord& setup_in_use() { return setups[std::clamp(g.index, 0, MAX_SETUPS - 1)]; }

Vec3 row(const Mat3& m, int i) { return Vec3{m[3 * i], m[3 * i + 1], m[3 * i + 2]}; }

double cross_length(const Vec3& a, const Vec3& b)
{
    Vec3 c;
    cross_vec3(a, b, c);
    return length_vec3(c);
}

bool near(const Vec3& a, const Vec3& b, double tol)
{
    return std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol && std::fabs(a.z - b.z) <= tol;
}

bool near(const Mat3& a, const Mat3& b, double tol) { return !matrix_differs(a, b, tol); }

std::wstring vec_text(const wchar_t* name, const Vec3& v)
{
    return format_wstring(L"%s(%.9g,%.9g,%.9g)", name, v.x, v.y, v.z);
}

} // namespace

// ---------------------------------------------------------------------------
// Operation classification
// ---------------------------------------------------------------------------

namespace {

// Axis substitution (rotary-axis types 1, -1, 2, -2): the operation's moves are
// wrapped about a row of its tool plane (Y for 1 and -1, X for 2 and -2, the axis
// the wrap turns about).
int substitution_path(NciBlock& b, SetupRecord& s, int type)
{
    if (s.axissubst == 0)
        return 0;
    int path = PATH_AXISUB | PATH_SPLTON;
    const Vec3 axis = row(b.plane_matrix, type == 2 || type == -2 ? 0 : 1);
    if (s.axissubst > 0 && cross_length(axis, Vec3{0, 0, 1}) < PARALLEL_CROSS)
        s.axissubst = 2;
    // A rotary table along the substituted axis: no split moves, unless the
    // part sits off the axis (the tool-offset file says where).
    if (s.present[1] && !s.head[1] && cross_length(s.direction[1], axis) < PARALLEL_CROSS &&
        near(g.file_tool_offset, s.point[1], OFFSET_SAME))
        path = PATH_AXISUB;
    if ((type == 2 || type == -2) && g.lathe_output)
        b.flag_word = 0x240;
    return path;
}

// The C-axis decision for a table rotate axis with POLAR settings.
void c_axis_decision(const NciBlock& b, const SetupRecord& s, int type, int& path, int& mode_flag, bool& polar,
                     Vec3 frame[3])
{
    const int setting = g.polar_kind;
    if (type != 0 && setting != 0 && setting != type / 10 && setting != 7) {
        path &= ~PATH_CAXIS;
        if (setting == 1)
            log_run(L"PATH_CAXIS removed due to POLAR10 setting");
        else if (setting == 2)
            log_run(L"PATH_CAXIS removed due to POLAR20 setting");
        return;
    }
    if (type == 0 && setting != 7)
        return;
    const Vec3 z = row(b.plane_matrix, 2);
    const double d = dot_vec3(s.direction[1], z);
    if (std::fabs(d) < PERPENDICULAR_DOT) {
        path |= PATH_CROSS;
    } else if (s.polar_int < 0 || (d > -1 && d < 1)) {
        mode_flag = 1;
    } else if (b.rec1013.comp == 0 || s.polar_int > 9) {
        Vec3 x, y;
        unit_cross_vec3(s.polar_dir, z, x);
        if (length_vec3(x) == 0) {
            // No direction to measure the polar angle from: the operation is not polar.
            log_run(format_wstring(L"POLAR direction (%g,%g,%g) along the tool axis: no polar interpolation",
                                   s.polar_dir.x, s.polar_dir.y, s.polar_dir.z));
            return;
        }
        unit_cross_vec3(z, x, y);
        path |= PATH_POLAR;
        frame[0] = x;
        frame[1] = y;
        frame[2] = z;
        polar = true;
    }
}

} // namespace

int operation_path_word(NciBlock& b, int& mode_flag, bool& polar, Vec3 frame[3])
{
    SetupRecord& s = setup_in_use();
    const int op_type = b.rec1016.toolpath_type;
    mode_flag = 0;
    polar = false;
    if (is_lathe_op_type(op_type)) {
        // Lathe operations: no path word; the drill-output mode says how they go out.
        b.lathe = 1;
        int mode = 1;
        if (op_type == 201)
            mode = 5;
        else if (op_type >= 202 && op_type <= 207 && g.outrough != 0)
            mode = 3;
        else if (op_type == 208 && g.outgroove != 0)
            mode = 9;
        b.flag_word = (b.flag_word & ~0xF) | mode;
        return 0;
    }
    b.lathe = 0;
    const int type = b.tool_change.axis_type;
    int path = 0;
    bool c_axis_type = false;
    switch (type) {
    case 0:
        c_axis_type = true;
        break;
    case 1:
    case -1:
    case 2:
    case -2:
        path = substitution_path(b, s, type);
        break;
    case 11:
    case 21:
        path = PATH_CAXIS;
        c_axis_type = true;
        if (g.lathe_output && (g.polar_kind == 0 || g.polar_kind == type / 10))
            b.flag_word = 0x200;
        break;
    case 12:
    case 13:
    case 22:
    case 23:
        path = PATH_CAXIS;
        c_axis_type = true;
        break;
    default:
        break;
    }
    if (c_axis_type && s.polar != 0 && !s.head[1] && (!(s.mode & MODE_NOCALC) || s.polar_int != 0))
        c_axis_decision(b, s, type, path, mode_flag, polar, frame);
    return path;
}

void count_thread_joins(OperationTable& table)
{
    for (auto it = table.begin(); it != table.end(); ++it) {
        OperationTableEntry& e = it->second;
        e.thread_join = 0;
        if (e.thread == 0)
            continue;
        const OperationTableEntry* prev = &e;
        for (auto next = std::next(it); next != table.end(); ++next) {
            const OperationTableEntry& n = next->second;
            if (n.thread != e.thread || prev->threads.empty() || n.threads.empty() ||
                !near(n.threads.front().start(), prev->threads.back().end(), SAME_POINT))
                break;
            ++e.thread_join;
            prev = &n;
        }
    }
}

void number_operations(OperationTable& table)
{
    auto same = [](int k, const OperationTableEntry& a, const OperationTableEntry& b) {
        switch (k) {
        case 0: return near(a.plane, b.plane, SAME_VECTOR);
        case 1: return near(a.origin, b.origin, SAME_VECTOR);
        case 2: return near(a.vectors[0], b.vectors[0], SAME_POINT);
        case 3: return near(a.vectors[1], b.vectors[1], SAME_POINT);
        default: return a.tool == b.tool;
        }
    };
    int counter[5] = {0, 0, 0, 0, 0};
    for (auto it = table.begin(); it != table.end(); ++it) {
        OperationTableEntry& e = it->second;
        for (int k = 0; k < 5; ++k) {
            int number = 0;
            for (auto earlier = table.begin(); earlier != it; ++earlier) {
                if (same(k, earlier->second, e)) {
                    number = -std::abs(earlier->second.numbers[k]);
                    break;
                }
            }
            e.numbers[k] = number != 0 ? number : ++counter[k];
        }
    }
}

bool apply_mode_rules(int path, int tool_type, uint32_t& mode)
{
    std::wstring lines;
    auto remove = [&](uint32_t bit, const wchar_t* text) {
        if (mode & bit) {
            mode &= ~bit;
            lines += text;
        }
    };
    auto add = [&](uint32_t bit, const wchar_t* text) {
        if (!(mode & bit)) {
            mode |= bit;
            lines += text;
        }
    };
    if ((path & 0xF0) == PATH_CAXIS) {
        remove(MODE_NOCALC, L"MODE_NOCALC removed due to POLAR cut_type 4\n");
        remove(MODE_MAP, L"MODE_MAP removed due to POLAR cut_type 4\n");
    }
    if ((path & PATH_POLAR) && current_setup.polar_nonevercalc) {
        remove(MODE_NOCALC, L"MODE_NOCALC removed due to POLAR NONEVERCALC\n");
        remove(MODE_MAP, L"MODE_MAP removed due to POLAR NONEVERCALC\n");
    }
    if ((mode & MODE_ONLYBALL) && tool_type != 11) {
        remove(MODE_NOCALCUL, L"MODE_NOCALCUL removed\n");
        remove(MODE_HALFCALCUL, L"MODE_HALFCALCUL removed\n");
    } else if (mode & MODE_NOCALC) {
        add(MODE_NOCALCUL, L"MODE_NOCALCUL added\n");
    } else if (mode & MODE_HALFCALC) {
        add(MODE_HALFCALCUL, L"MODE_HALFCALCUL added\n");
    }
    if (lines.empty())
        return false;
    log_run(L"Modify current_setup mode\n" + lines + mode_to_text(mode));
    return true;
}

namespace {

// Sets the coordinates of `p` that have a misc-real source (1..10); false when
// the point has no source at all.
bool point_from_misc(Vec3& p, const int source[3], const double reals[10])
{
    if (source[0] == 0 && source[1] == 0 && source[2] == 0)
        return false;
    double* c[3] = {&p.x, &p.y, &p.z};
    for (int k = 0; k < 3; ++k)
        if (source[k] >= 1 && source[k] <= 10)
            *c[k] = reals[source[k] - 1];
    return true;
}

// The axis is held at angle a: its travel, working, soft and fatal ranges.
void pin_axis(SetupRecord& s, int axis, double a)
{
    s.limit_min[axis] = s.limit_max[axis] = a;
    s.work_min[axis] = a - PIN_MARGIN;
    s.work_max[axis] = a + PIN_MARGIN;
    s.soft_min[axis] = s.work_min[axis] - s.soft[axis] - PIN_MARGIN;
    s.soft_max[axis] = s.work_max[axis] + s.soft[axis] + PIN_MARGIN;
    s.fatal_min[axis] = s.work_min[axis] - s.fatal[axis] - PIN_MARGIN;
    s.fatal_max[axis] = s.work_max[axis] + s.fatal[axis] + PIN_MARGIN;
}

} // namespace

void apply_misc_setup_values(const NciBlock& b)
{
    SetupRecord& w = current_setup;
    // Axis points, logged third axis first as the setup log lists them.
    static const wchar_t* const point_names[3][2] = {{L" TILT  POINT = ", L" TILT  POINT2 = "},
                                                    {L" ROTATE  POINT = ", L" ROTATE  POINT2 = "},
                                                    {L" THIRD  POINT = ", L" THIRD  POINT2 = "}};
    for (int axis = 0; axis < 3; ++axis) {
        if (point_from_misc(w.point[axis], w.point_mr[axis], b.misc_real))
            log_run(vec_text(point_names[axis][0], w.point[axis]));
        if (point_from_misc(w.point2[axis], w.point2_mr[axis], b.misc_real))
            log_run(vec_text(point_names[axis][1], w.point2[axis]));
    }

    // DRILL5AXISMAX from a misc real or integer (the working setup only).
    bool drill = false;
    for (int k = 0; k < 3; ++k) {
        if (w.drill5axismax_mr[k] >= 1 && w.drill5axismax_mr[k] <= 10) {
            w.drill5axismax[k] = b.misc_real[w.drill5axismax_mr[k] - 1];
            drill = true;
        } else if (w.drill5axismax_mi[k] >= 1 && w.drill5axismax_mi[k] <= 10) {
            w.drill5axismax[k] = b.misc_int[w.drill5axismax_mi[k] - 1];
            drill = true;
        }
    }
    if (drill)
        log_run(vec_text(L" DRILL5AXISMAX = ", Vec3{w.drill5axismax[0], w.drill5axismax[1], w.drill5axismax[2]}));

    // The polar direction from angles: +n the cosine, -n the sine of misc value n.
    bool polar = false;
    double* dir[3] = {&w.polar_dir.x, &w.polar_dir.y, &w.polar_dir.z};
    for (int k = 0; k < 3; ++k) {
        const int mr = w.polar_mr[k], mi = w.polar_mi_ref[k];
        double angle = 0;
        int ref = 0;
        if (mr != 0 && std::abs(mr) <= 10) {
            angle = b.misc_real[std::abs(mr) - 1];
            ref = mr;
        } else if (mi != 0 && std::abs(mi) <= 10) {
            angle = b.misc_int[std::abs(mi) - 1];
            ref = mi;
        }
        if (ref != 0) {
            *dir[k] = ref > 0 ? std::cos(angle * DEG_TO_RAD) : std::sin(angle * DEG_TO_RAD);
            polar = true;
        }
    }
    if (polar)
        log_run(vec_text(L"Misc polar_dir:", w.polar_dir));

    // Axes pinned at a misc value: 1..10 misc integer, 11..20 misc real (LIMITMI, LIMITMR).
    if (w.limit_misc[0] == 0 && w.limit_misc[1] == 0 && w.limit_misc[2] == 0)
        return;
    const int sources[3] = {w.limit_misc[0], w.limit_misc[1], w.limit_misc[2]};
    for (int axis = 0; axis < 3; ++axis) {
        const int src = sources[axis];
        if (src < 1 || src > 20)
            continue;
        const double a = src <= 10 ? static_cast<double>(b.misc_int[src - 1]) : b.misc_real[src - 11];
        pin_axis(setup_in_use(), axis, a);
        pin_axis(w, axis, a);
        log_run(format_wstring(L"LimitMR/MI [%d] ir=%d angle=%g", axis, src, a));
    }
}

int highest_number_named(const std::wstring& data)
{
    for (int n = 16; n >= 1; --n)
        if (data.find(std::to_wstring(n)) != std::wstring::npos)
            return n;
    return 0;
}

namespace {

// One number of a CalcVector group, from `at` up to (not including) `stop`.
bool group_number(const std::wstring& s, size_t& at, wchar_t stop, double& v)
{
    const size_t end = s.find(stop, at);
    if (end == std::wstring::npos)
        return false;
    std::wstring text = s.substr(at, end - at);
    const size_t first = text.find_first_not_of(L" \t");
    const size_t last = text.find_last_not_of(L" \t");
    if (first == std::wstring::npos)
        return false;
    text = text.substr(first, last - first + 1);
    NciScan scan(text);
    scan.d(v);
    if (!scan.ok() || scan.pos() != text.size())
        return false;
    at = end + 1;
    return true;
}

double vector_part(double v) { return std::fabs(v) < 1e-7 ? 0.0 : v; }

} // namespace

std::wstring calc_vector_text(const std::wstring& data)
{
    static const std::wstring word = L"CalcVector";
    if (data.compare(0, word.size(), word) != 0)
        return data;
    std::wstring out = word;
    size_t at = word.size();
    while ((at = data.find(L'(', at)) != std::wstring::npos) {
        size_t p = at + 1;
        double a = 0, b = 0, c = 0;
        if (group_number(data, p, L',', a) && group_number(data, p, L',', b) && group_number(data, p, L')', c)) {
            const size_t eq = data.find_first_not_of(L" \t", p);
            if (eq != std::wstring::npos && data[eq] == L'=') {
                Vec3 v;
                tool_vector_from_angles(v, a, b, c);
                out += format_wstring(L" [%g:%g:%g]=", a, b, c);
                out += format_wstring(L"(%g,%g,%g)", vector_part(v.x), vector_part(v.y), vector_part(v.z));
                at = eq + 1;
                continue;
            }
        }
        at = at + 1;
    }
    return out;
}

namespace run_detail {

void reset_extents()
{
    for (int i = 0; i < 2; ++i) {
        g.min_box[i] = Vec3{EXTENT_START, EXTENT_START, EXTENT_START};
        g.max_box[i] = Vec3{-EXTENT_START, -EXTENT_START, -EXTENT_START};
    }
    for (int i = 0; i < 3; ++i) {
        g.min_angles[i] = EXTENT_START;
        g.max_angles[i] = -EXTENT_START;
    }
}

void warn_unfilled_keys()
{
    const unsigned first = g.set_factor == 0 ? (g.set_mode & 0xFFFF) : (g.set_mode & 0xFF);
    const unsigned second = g.set_factor == 0 ? 0 : (g.set_mode >> 8) & 0xFF;
    if (first == 16 || second == 16)
        log_run(L"Warning: the setups are chosen by REVOLVER, which no record of the NCI file gives: "
                L"every operation takes revolver 0");
}

// ---------------------------------------------------------------------------
// Record readers
// ---------------------------------------------------------------------------

int read_tool_change(NciBlock& b, const std::wstring& data)
{
    ToolChangeRecord& t = b.tool_change;
    NciScan s(data);
    for (int32_t& n : t.n)
        s.i(n);
    s.h(t.s6).i(t.n7).d(t.r8).h(t.s9).ds(t.pos, 6).h(t.axis_type).d(t.r17);
    b.tool = t.n[0];
    b.position = Vec3{t.pos[0], t.pos[1], t.pos[2]};
    b.type28 = b.rec1016.toolpath_type == 28;
    // Setup selection keys the tool change does not hold itself: the plane's
    // tool axis up (TOP) or down (BACK), the host's units (METRIC).
    b.coolant = t.s6;
    b.top = b.plane_matrix[8];
    b.back = -b.plane_matrix[8];
    b.metric = host::current().is_metric() ? 1 : 0;
    b.met_tool = b.metric ? 1 : 2;
    return s.count();
}

int read_1013(NciBlock& b, const std::wstring& data)
{
    ToolPlaneRecord& r = b.rec1013;
    NciScan s(data);
    s.h(r.comp).d(r.diameter).d(r.tip_radius).h(r.tip_flag).h(r.kind).d(r.origin.x).d(r.origin.y).d(r.origin.z)
        .h(r.number);
    if (s.ok()) {   // the text: the rest of the line from its first character on
        size_t at = s.pos();
        while (at < data.size() && (data[at] == L' ' || data[at] == L'\t'))
            ++at;
        r.text = data.substr(at);
    }
    b.origin = g.zero_origin ? Vec3{} : r.origin;
    return s.count();
}

int read_1016(NciBlock& b, const std::wstring& data)
{
    ToolDataRecord& t = b.rec1016;
    NciScan s(data);
    s.u(t.op_id).h(t.tool_type).h(t.toolpath_type).h(t.s3).ds(t.r4, 3);
    for (int16_t& v : t.s7)
        s.h(v);
    s.d(t.r12).i(t.l13).h(t.s14).i(t.l15).u(t.u16).d(t.r17).u(t.u18).h(t.s19);
    b.op_id = static_cast<int>(t.op_id);
    return s.count();
}

// A 3x3 matrix, normalised row by row.
int read_matrix(Mat3& m, const std::wstring& data)
{
    NciScan s(data);
    s.ds(m.m, 9);
    normalize_matrix_rows(m);
    return s.count();
}

int read_1018(NciBlock& b, const std::wstring& data)
{
    LatheDataRecord& r = b.rec1018;
    NciScan s(data);
    for (int32_t& v : r.a)
        s.i(v);
    for (int16_t& v : r.s)
        s.h(v);
    s.ds(r.r, 12);
    for (int32_t& v : r.b)
        s.i(v);
    return s.count();
}

int read_1028(NciBlock& b, const std::wstring& data)
{
    AggregateRecord& r = b.rec1028;
    NciScan s(data);
    s.h(r.in_use).i(r.head).ds(r.axis, 3).ds(r.vector, 3);
    for (int32_t& v : r.n)
        s.i(v);
    b.aggr_number = r.in_use;
    b.aggr_axis = Vec3{r.axis[0], r.axis[1], r.axis[2]};
    return s.count();
}

int read_1029(NciBlock& b, const std::wstring& data)
{
    WorkSystemRecord& r = b.rec1029;
    NciScan s(data);
    return s.ds(r.v, 9).i(r.map_to_wcs).h(r.s).count();
}

int read_thread_pass(ThreadPass& t, const std::wstring& data)
{
    return NciScan(data).ds(t.r, 10).h(t.s).d(t.last).count();
}

int read_20008(NciBlock& b, const std::wstring& data)
{
    ToolHeadRecord& r = b.rec20008;
    NciScan s(data);
    return s.ds(r.station_offset, 3).h(r.s3).d(r.body_length).d(r.projection).h(r.s6).d(r.r7).d(r.r8).count();
}

namespace {

// An offset item tied to misc real n: the item's base value plus (or, negated,
// minus) that real. False when the item has no misc-real source.
bool offset_from_misc(int item, const double reals[10], double& out)
{
    const int n = g.axis_index_table[item];
    if (n < 0 || n > 9)
        return false;
    out = g.axis_negate[n] ? g.axis_add[n] - reals[n] : g.axis_add[n] + reals[n];
    return true;
}

} // namespace

// The MISC items tied to a misc integer take the operation's value.
void apply_misc_ints(const NciBlock& b)
{
    get_axis_int_value(MISC_EEREWIND, b.misc_int, g.rewind_max[0]);
    get_axis_int_value(MISC_EEVERTICAL, b.misc_int, g.eevertical);
    get_axis_int_value(MISC_ENTRYREWIND, b.misc_int, g.rewind_max[1]);
    get_axis_int_value(MISC_G9ANGLE, b.misc_int, g.g9angle);
    get_axis_int_value(MISC_MAXSTEPLENGTH, b.misc_int, g.line_step);
    get_axis_int_value(MISC_MINSTEPLENGTH, b.misc_int, g.minsteplength);
    get_axis_int_value(MISC_PREFERTILTANGLE, b.misc_int, g.fixed_tilt);
    double prefer = g.prefertilt;
    get_axis_int_value(MISC_PREFERTILT, b.misc_int, prefer);
    g.prefertilt = static_cast<int>(prefer);
}

bool apply_misc_reals(const double reals[10], Vec3& tool_offset)
{
    get_axis_value(MISC_EEREWIND, reals, g.rewind_max[0]);
    get_axis_value(MISC_EEVERTICAL, reals, g.eevertical);
    get_axis_value(MISC_ENTRYREWIND, reals, g.rewind_max[1]);
    get_axis_value(MISC_G9ANGLE, reals, g.g9angle);
    get_axis_value(MISC_MAXSTEPLENGTH, reals, g.line_step);
    get_axis_value(MISC_MINSTEPLENGTH, reals, g.minsteplength);
    get_axis_value(MISC_EXETOLERANCE, reals, g.post_exe_t_value);
    get_axis_value(MISC_PREFERTILTANGLE, reals, g.fixed_tilt);
    double prefer = g.prefertilt;
    get_axis_value(MISC_PREFERTILT, reals, prefer);
    g.prefertilt = static_cast<int>(prefer);
    // Work offsets and the operation's tool offset.
    offset_from_misc(MISC_XOFFSET, reals, g.xoffset);
    offset_from_misc(MISC_YOFFSET, reals, g.yoffset);
    offset_from_misc(MISC_ZOFFSET, reals, g.zoffset);
    const bool x = offset_from_misc(MISC_TOOLOFFSETX, reals, tool_offset.x);
    const bool y = offset_from_misc(MISC_TOOLOFFSETY, reals, tool_offset.y);
    const bool z = offset_from_misc(MISC_TOOLOFFSETZ, reals, tool_offset.z);
    return x || y || z;
}

namespace {

void scan_misc_ints(NciBlock& b, const std::wstring& data)
{
    NciScan s(data);
    for (int& v : b.misc_int)
        s.i(v);
}

// A chosen COMBOMI value goes into its misc integer of every operation; -1 is
// "no choice" (a list with a negative factor chooses negative values).
bool apply_combo_choices(NciBlock& b)
{
    bool changed = false;
    for (const ComboMi& m : g.combomi) {
        if (m.number == 0)
            break;
        if (m.number >= 1 && m.number <= 10 && m.value != -1 && b.misc_int[m.number - 1] != m.value) {
            b.misc_int[m.number - 1] = m.value;
            changed = true;
        }
    }
    return changed;
}

} // namespace

bool read_misc_ints(NciBlock& b, const std::wstring& data)
{
    scan_misc_ints(b, data);
    return apply_combo_choices(b);
}

void misc_reals_record(RunContext& c, const std::wstring& data)
{
    NciScan(data).ds(c.block.misc_real, 10);
    c.misc_tool_offset = Vec3{};
    c.misc_tool_offset_set = apply_misc_reals(c.block.misc_real, c.misc_tool_offset);
}

void misc_ints_record(RunContext& c, std::wstring& data)
{
    // The MISC items take the record's own values; the choices come after them.
    scan_misc_ints(c.block, data);
    apply_misc_ints(c.block);
    if (apply_combo_choices(c.block)) {
        // The chosen value goes into the misc integer of every operation's 1012
        // record, so the record goes on with it.
        std::wstring line;
        for (int i = 0; i < 10; ++i) {
            if (i)
                line += L' ';
            line += std::to_wstring(c.block.misc_int[i]);
        }
        data = line;
    }
}

// ---------------------------------------------------------------------------
// Pre-pass
// ---------------------------------------------------------------------------

void reset_operation(RunContext& c, PrePass& p)
{
    p = PrePass{};
    c.path = 0;
    c.block.drl_cycle = 0;
    c.block.flag_word = 0;
}

void pre_tool_change(RunContext& c, PrePass& p, const std::wstring& data)
{
    read_tool_change(c.block, data);
    if (c.set_count > 1) {
        NciBlock copy = c.block;
        g.index = get_index(copy, c.set_count, static_cast<unsigned>(c.block.op_id));
    }
    reset_operation(c, p);
    c.path = operation_path_word(c.block, p.mode_flag, p.polar, p.polar_frame);
}

// The entry is made from copies: classifying again (a 1013 record stores the
// operation before its tool change does) gives the same entry.
void classify_and_store(RunContext& c, const PrePass& p, TableBuild& t, int code)
{
    NciBlock& b = c.block;
    const int class_word = b.flag_word;
    int path = c.path;
    set_block_mode(p.mode_flag, b, path);
    const int plane_class = classify_tool_vector(path, 0, b);
    store_op_info(t.table, t.index, code, b, b.position, b.last_position, b.text);
    b.flag_word = class_word;

    OperationTableEntry& e = t.table[t.index];
    e.path = path;
    e.tool_vector = row(b.plane_matrix, 2);
    e.counters[0] = p.run_max;
    e.counters[1] = p.drill_hits;
    e.holes = p.holes + ((path & PATH_DRILL) ? p.moves11 : 0);
    e.mode_flag = p.mode_flag;
    e.plane_class = plane_class;
    e.polar = p.polar;
    std::copy(p.polar_frame, p.polar_frame + 3, e.polar_frame);
    e.thread = p.thread;
    e.threads = p.threads;
}

void finish_table(OperationTable& table)
{
    if (g.jointhread != 0)
        count_thread_joins(table);
    number_operations(table);
}

// ---------------------------------------------------------------------------
// Main pass: operation start
// ---------------------------------------------------------------------------

namespace {

// The operation takes what the pre-pass found: path word, flags, class word, polar frame.
void begin_operation(RunContext& c, int index)
{
    c.op_index = index;
    const auto it = c.table.find(index);
    if (it == c.table.end())
        return;
    const OperationTableEntry& e = it->second;
    c.path = e.path;
    c.mode_flag = e.mode_flag;
    c.block.flag_word = e.class_word;
    c.block.lathe = e.lathe;
    // The more-holes byte tells whether another hole follows the one written
    // (lathe output counts a hole off before that test, milling after it).
    c.holes = e.holes - (g.lathe_output ? 0 : 1);
    c.block.more_headers = 0;
    if (e.polar)
        std::copy(e.polar_frame, e.polar_frame + 3, g.polar_frame);
    // The operation's longest simultaneous run is gathered without regrowing its list.
    if (e.counters[0] > 0)
        reserve_run(c.moves, static_cast<size_t>(e.counters[0]));
}

const OperationTableEntry* entry(const RunContext& c, int index)
{
    const auto it = c.table.find(index);
    return it == c.table.end() ? nullptr : &it->second;
}

// An aggregate head cannot machine the operation: the message, then the run fails.
void refuse(RunContext& c, int id)
{
    log_run(format_wstring(L"Aggregate head refused operation %d: message %d", c.block.op_id, id));
    bool has_text = false;
    for (const MessageRecord& m : message_table())
        has_text = has_text || m.code == id;
    if (has_text) {
        Messaging::PromtMsg(id);
    } else {
        // A message without a text of its own still tells which operation stopped the run.
        const int64_t position = Messaging::CurrentOperation();
        std::wstring caption = format_wstring(L"KMV for Mastercam - ID %d", id);
        if (position >= 0)
            caption += format_wstring(L" - Operation %d", static_cast<int>(position + 1));
        host::current().message_box(
            format_wstring(L"Aggregate head: operation %d cannot be machined with the aggregate head "
                           L"(message %d).\nPlease modify the operation.",
                           c.block.op_id, id),
            caption, host::MB_OK | host::MB_ICONERROR | host::MB_TOPMOST | host::MB_SETFOREGROUND);
    }
    c.refused = true;
    c.stopped = true;
}

// Station offset, body length and tool projection of the head's station (20008).
void aggregate_tool_offset(RunContext& c, const SetupRecord& s)
{
    const ToolHeadRecord& h = c.block.rec20008;
    const bool with_z = s.aggr_on % 10 == 2;
    Vec3 off = g.tool_offset;
    std::wstring text = format_wstring(L"Tool Offset: %g %g %g", off.x, off.y, off.z);
    Vec3 station{h.station_offset[0], h.station_offset[1], with_z ? h.station_offset[2] : 0.0};
    add_to_vec3(off, station);
    text += format_wstring(L" + station_offset(%g %g %g)", station.x, station.y, station.z);
    Vec3 body;
    scale_vec3(-h.body_length, s.aggr_dir, body);
    if (!with_z)
        body.z = 0;
    add_to_vec3(off, body);
    text += format_wstring(L" + station_body_len(%g %g %g)", body.x, body.y, body.z);
    if (s.aggr_on >= 10) {
        Vec3 projection;
        scale_vec3(-h.projection, s.aggr_dir, projection);
        add_to_vec3(off, projection);
        text += format_wstring(L" + tool_projection(%g %g %g)", projection.x, projection.y, projection.z);
    }
    text += format_wstring(L" = %g %g %g", off.x, off.y, off.z);
    log_run(text);
    g.tool_offset = off;
    log_run(vec_text(L"Tool Offset:", off));
}

// TOOLLENGTH from a misc real, or the holder (OALENGTH+HOLDER), along the base tool vector.
bool tool_length_offset(const NciBlock& b)
{
    const int source = g.axis_index_table[MISC_TOOLLENGTH];
    double length = 0;
    if (source >= 0 && source <= 9)
        get_axis_value(MISC_TOOLLENGTH, b.misc_real, length);
    else if (source == MISC_SOURCE_OALENGTH_HOLDER)
        length = b.holder_length;
    else
        return false;
    Vec3 along;
    scale_vec3(length, current_setup.tool0, along);
    add_to_vec3(g.tool_offset, along);
    log_run(format_wstring(L"Tool Offset: + %g    (tool_length)", length));
    return true;
}

} // namespace

// 900-905: the next operation starts.
void operation_start_record(RunContext& c, int code, std::wstring& data)
{
    if (c.starts_by_record)
        begin_operation(c, c.op_index + 1);
    copy_record(c, code, data);
    if (g.nextinfo != 0) {
        // The numbers of the starting operation; the fifth says whether its plane
        // or origin differs from the operation before it.
        const OperationTableEntry* next = entry(c, c.op_index);
        const OperationTableEntry* prev = entry(c, c.op_index - 1);
        int n[5] = {0, 0, 0, 0, 0};
        int moved = 0;
        if (next) {
            std::copy(next->numbers, next->numbers + 5, n);
            moved = !prev || !near(next->plane, prev->plane, SAME_VECTOR) ||
                    !near(next->origin, prev->origin, SAME_VECTOR);
        }
        c.out.code_line(g.nextinfo);
        const long long v[6] = {n[0], n[1], n[2], n[3], moved, n[4]};
        for (int i = 0; i < 6; ++i) {
            if (i)
                c.out.blank();
            c.out.put_int(v[i]);
        }
        c.out.line_end();
        c.out.end_record();
    }
    if (g.outmodes != 0) {
        c.out.code_line(g.outmodes);
        c.out.put_bytes("9 1 0 0\r\n", 9);
        c.out.end_record();
    }
    if (c.tool_changes == 0 && g.angles != 0) {
        c.out.code_line(g.angles);
        c.out.put_bytes("0 0 0 0 0 0 0 0 0 0 0\r\n", 23);
        c.out.end_record();
    }
}

// Whether the start angles turn the spindle onto the aggregate frame's spindle row
// (within the axes' steps, at least 0.01 degree).
bool aggregate_frame_reached(const AxisAngles& a, const Vec3& spindle)
{
    Vec3 t;
    tool_vector_from_angles(t, a.tilt, a.rotate, a.third);
    const SetupRecord& s = current_setup;
    const double tol = std::max({0.01, s.resolution[0], s.resolution[1]});
    const double c = dot_vec3(t, spindle) / std::max(length_vec3(t) * length_vec3(spindle), 1e-300);
    return acos_deg(std::clamp(c, -1.0, 1.0)) <= tol;
}

// 1000-1002: the operation's setup, aggregate head, setup values from its misc
// values, mode, start angles and matrices; its motion begins.
void tool_change_record(RunContext& c, int code, std::wstring& data)
{
    NciBlock& b = c.block;
    if (!c.starts_by_record)
        begin_operation(c, c.op_index + 1);
    read_tool_change(b, data);
    c.tool_out = b.tool;
    c.op_type_out = b.rec1016.toolpath_type;
    g.tilt_preference = g.prefertilt;
    reset_extents();
    const int force = g.axis_int_index_table[MISC_ONESIDE];
    if (force >= 0 && force <= 9)
        g.force_solution = b.misc_int[force];
    g.side_check = 0;
    g.aggr_active = 0;
    g.tool_offset = c.misc_tool_offset;
    bool offset_set = c.misc_tool_offset_set;

    const bool aggregate = b.aggr_number != 0;
    if (c.set_count > 1 || aggregate) {
        log_run(format_wstring(L"g.set_mode=%x=%d", g.set_mode, static_cast<int>(g.set_mode)));
        const bool ask = (g.set_mode & 0xFF) == 11;
        if (!ask) {
            NciBlock copy = b;
            g.index = get_index(copy, c.set_count, static_cast<unsigned>(b.op_id));
        }
        const int index = std::clamp(g.index, 0, MAX_SETUPS - 1);
        SetupRecord& s = setups[index];
        const Vec3 head{b.rec1028.vector[0], b.rec1028.vector[1], b.rec1028.vector[2]};
        log_run(vec_text(L"aggr_init", head));
        if (aggregate && s.aggr_on)
            s.aggr_dir = head;
        log_run(format_wstring(L"setups[g.index].toolaggr %d", s.aggr_on));
        if (s.aggr_on > 1) {
            aggregate_tool_offset(c, s);
            offset_set = true;
        }
        b.family = g.setup_id[index] / 10;
        if (g.set_mode & 0x40000)
            log_run(format_wstring(L" SetupId[%d]=%d     Group:%d", g.index, g.setup_id[index], g.setup_id[index] / 10));
        else
            log_run(format_wstring(L" SetupId[%d]=%d", g.index, g.setup_id[index]));
        if (!ask)
            c.axis_class = static_cast<int>(make_setup(g.index));
        else
            current_setup = s;
    }

    // What the host knows of the operation and its tool.
    LatheTool::take_holder_style(b);
    get_ops(b.op_id, b, c.axis_class);
    std::vector<host::HolderSegment> holder;
    std::vector<host::Tool> tools;
    int16_t segments = 0;
    // The holder of the operation's tool, as the simulation takes it: the
    // tool-change record may number the tool otherwise. An operation the host
    // does not know leaves the record's number.
    int holder_tool = b.tool;
    operation_tool(b.op_id, holder_tool);
    b.holder_length = get_holder_length(holder_tool, holder, segments, tools);

    apply_misc_setup_values(b);
    if (tool_length_offset(b))
        offset_set = true;
    g.tool_vector_output = offset_set ? 1 : 0;

    if (aggregate && current_setup.aggr_on) {
        if (c.path & PATH_AXISUB) {
            refuse(c, 3);
            return;
        }
        if ((c.path & PATH_POLAR) || ((c.path & PATH_CAXIS) && !(c.path & PATH_CROSS))) {
            refuse(c, 4);
            return;
        }
        if (!(current_setup.mode & MODE_TOPREPOS)) {
            current_setup.mode |= MODE_TOPREPOS;
            log_run(L"MODE_TOPREPOS added due to TOOL_AT_ZERO_AGGR\n");
        }
        current_setup.aggr_dir = setups[std::clamp(g.index, 0, MAX_SETUPS - 1)].aggr_dir;
        g.side_check = 1;
        g.aggr_active = 1;
        calc_aggr_matrix(b);
    } else {
        g.side_vector = Vec3{};
    }
    apply_mode_rules(c.path, b.rec1016.tool_type, current_setup.mode);

    // Start angles of the operation from its tool axis.
    Vec3 tool = row(b.plane_matrix, 2);
    const Vec3 none;
    // With an aggregate head the machine presents the head's frame: its spindle
    // row solved, its side row telling the two solutions apart.
    Vec3 spindle = tool, side = none;
    if (g.side_check) {
        spindle = row(b.aggr_matrix, 2);
        side = g.side_vector;
    }
    SetupRecord unturned;
    bool turned = false;
    bool solved = false;
    if (current_setup.third_indices != 0) {
        uint32_t cls = static_cast<uint32_t>(c.axis_class);
        if (g.set_mode & 0x10000) {
            c.result |= static_cast<int>(third_as_setup(b, tool, b.angles, cls));
        } else if (setups[std::clamp(g.index, 0, MAX_SETUPS - 1)].opti == 4 && !(c.path & PATH_POLAR)) {
            // SHAFT: the third angle, tilt and rotate come checked together. A
            // polar operation needs the third that lays the tool along the
            // rotate axis, which SHAFT does not look for: it takes the polar search.
            c.result |= shaft_start_angles(b, tool, spindle, side, b.angles, c.axis_class);
            solved = true;
        } else {
            c.result |= third_axis(b, tool, b.angles, static_cast<uint32_t>(c.path), cls, b.position);
            // Tilt and rotate go with the third angle: they are solved on the
            // machine turned to it (a search that leaves it turned is kept). A
            // polar operation keeps it turned: its angles and directions are
            // taken as the part sees the machine, its positions are the
            // machine's own at that third angle.
            if (current_setup.id >= 0) {
                unturned = current_setup;
                turn_setup_to_third(unturned, b.angles.third);
                turned = !(c.path & PATH_POLAR);
            }
        }
        c.axis_class = static_cast<int>(cls);
    }
    if (!solved) {
        AngleSolution sol;
        sol.third = b.angles.third;
        sol.error_state = solve_angles(sol, spindle, side, 1);
        uint32_t warnings = 0;
        const int analysed = analyse_angles(b.angles, sol, spindle, c.axis_class, warnings, 0);
        note_angle_limits(analysed, warnings);
        c.result |= analysed;
        g.limits += static_cast<int>(warnings);   // once: the report adds both counters
    }
    if (g.side_check && current_setup.third_indices == 0 && !aggregate_frame_reached(b.angles, spindle)) {
        // The head cannot present the tool plane: angles held at a limit would
        // point the tool elsewhere, so the operation is refused.
        log_run(format_wstring(L"Aggregate head: spindle (%g,%g,%g) not reached at t:%g r:%g", spindle.x, spindle.y,
                               spindle.z, b.angles.tilt, b.angles.rotate));
        ++g.limits;
        note_limit(LimitKind::counted, -1, 0);
        note_limit(LimitKind::refused, -1, 0);
        c.result |= ANALYSE_LIMIT;
    }
    if (turned)
        current_setup = unturned;
    b.tool_vector = tool;
    calc_matrices(b, b.plane_matrix, static_cast<uint32_t>(c.path), (current_setup.mode & MODE_TOPREPOS) ? 1 : 0, 0);
    c.phase = 2;
    c.header_code = code;
    c.line.prev_point = b.position;
}

// ---------------------------------------------------------------------------
// Main pass: operation end
// ---------------------------------------------------------------------------

namespace {

// What every operation end does first: open cycles closed, pending moves written.
void flush_operation(RunContext& c, int code)
{
    if (!g.cycle_closed) {
        c.out.put_bytes("80\r\n\r\n", 6);
        c.out.end_record();
        g.cycle_closed = 1;
    }
    flush_polar(c, code);
    flush_moves(c);
    if (c.drill_hits > 0) {
        log_run(format_wstring(L"nhul:%d  drh.n_drls:%d", c.drill_hits, c.drh.n_drls));
        // Holes collected where the pre-pass expected none: the head is read now.
        if (!c.head_read) {
            read_drill_head(c.drh, c.post_path);
            c.head_read = true;
        }
        if (c.drh.n_drls == 0) {
            refuse_input(c, format_wstring(L"Operation %d: %d holes for the drill head, but no spindle was read "
                                           L"from its head file %s\nThe holes cannot be drilled; the NCI file "
                                           L"was not converted.",
                                           c.block.op_id, c.drill_hits, c.drh.path));
            return;
        }
        c.block.path = c.path;
        std::wstring refused;
        output_drill_head(c.out, c.header_code, c.block, c.head_holes, c.drh, &refused);
        if (!refused.empty()) {
            refuse_input(c, refused + L"\nThe NCI file was not converted.");
            return;
        }
        c.header_code = 0;
        c.head_holes.clear();
        c.drill_hits = 0;
    }
    if (current_setup.id < 0)
        current_setup = setups[std::clamp(g.index, 0, MAX_SETUPS - 1)];
}

// The totals of the operation that ended: extents and distance and time records.
void write_operation_totals(RunContext& c)
{
    if (g.minmaxcoords != 0) {
        for (int k = 0; k < 2; ++k) {
            double v[6] = {g.min_box[k].x, g.min_box[k].y, g.min_box[k].z,
                           g.max_box[k].x, g.max_box[k].y, g.max_box[k].z};
            c.out.code_line(g.minmaxcoords + k);
            for (int i = 0; i < 6; ++i) {
                if (std::fabs(v[i]) < 1e-7)
                    v[i] = 0;
                if (i)
                    c.out.blank();
                c.out.put_g(v[i], 9);
            }
            c.out.line_end();
            c.out.end_record();
        }
    }
    const double length = distance_vec3(c.block.last_position, c.block.position);
    const double rate = current_setup.rapid_feed;
    write_distance_time(c.out, c.prev_op, length, rate > 0 ? length / rate : 0, 0, 0);
    g.drill_feed_length = g.drill_feed_time = g.drill_rapid_length = g.drill_rapid_time = 0;
}

} // namespace

void operation_end_record(RunContext& c, int code, std::wstring& data)
{
    flush_operation(c, code);
    switch (code) {
    case 999: {
        int32_t kind = 0, second = 0, op = 0;
        NciScan(data).i(kind).i(second).i(op);
        Messaging::SetCurrentOperation(op);
        if (kind != 4) {
            if (c.prev_op > 0 && c.prev_kind != 17)
                write_operation_totals(c);
            c.prev_kind = kind;
            c.prev_op = op;
        }
        copy_record(c, code, data);
        c.block.prm_lines.clear();
        c.phase = 0;
        break;
    }
    case 1011:
        if (c.phase != 1)
            c.block.prm_lines.clear();
        c.phase = 1;
        misc_reals_record(c, data);
        store_prm_line(c.block, code, data);
        break;
    case 1019: {
        const int type = c.block.rec1016.toolpath_type;
        const bool removed = (c.path & (PATH_5AXIS | PATH_AXISUB | PATH_POLAR)) ||
                             (g.remove_1018 && type >= 201 && type <= 209);
        if (!removed)
            copy_record(c, code, data);
        break;
    }
    case 1003:
        if (c.prev_op > 0 && c.prev_kind != 17)
            write_operation_totals(c);
        if (c.prev_kind == 151)
            write_nci_code_text(c.out, 911, c.block.text);
        copy_record(c, code, data);
        c.copy_rest = true;
        c.stopped = true;
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Main pass: thread records
// ---------------------------------------------------------------------------

namespace {

void put_thread_point(NciOut& out, int thread, int ordinal, const Vec3& p)
{
    out.code_line(g.jointhread);
    out.put_int(thread);
    out.blank();
    out.put_int(ordinal);
    for (double v : {p.x, p.y, p.z}) {
        out.blank();
        out.put_g(v, 9);
    }
    out.line_end();
    out.end_record();
}

// The operation's thread and the ones joined to it go out as one: a point record
// per thread record, then one thread record from the first one's start to the
// last one's end (its other values are the first one's).
void write_joined_thread(RunContext& c, const OperationTableEntry& e)
{
    std::vector<const ThreadPass*> passes;
    for (int k = 0; k <= e.thread_join; ++k)
        if (const OperationTableEntry* j = entry(c, c.op_index + k))
            for (const ThreadPass& t : j->threads)
                passes.push_back(&t);
    if (passes.empty())
        return;
    int ordinal = 0;
    for (const ThreadPass* t : passes)
        put_thread_point(c.out, e.thread, ++ordinal, t->start());
    ThreadPass joined = *passes.front();
    const Vec3 end = passes.back()->end();
    joined.r[3] = end.x;
    joined.r[4] = end.y;
    joined.r[5] = end.z;
    g.drill_feed_length += distance_vec3(joined.start(), joined.end());
    c.out.code_line(201);
    for (int i = 0; i < 10; ++i) {
        if (i)
            c.out.blank();
        c.out.put_g(joined.r[i], 9);
    }
    c.out.blank();
    c.out.put_int(joined.s);
    c.out.blank();
    c.out.put_g(joined.last, 9);
    c.out.line_end();
    c.out.end_record();
    c.join_pending = static_cast<int>(passes.size()) - 1;
    if (c.join_pending == 0)
        log_run(L"JoinTread Off");
}

} // namespace

void thread_record(RunContext& c, int code, std::wstring& data)
{
    const OperationTableEntry* e = entry(c, c.op_index);
    const bool joins = g.jointhread != 0 && e && e->thread_join > 0;
    if (code == 200) {
        if (c.join_pending > 0)
            return;   // a joined operation's thread: written with the first
        copy_record(c, code, data);
        if (joins)
            log_run(L"JoinTread On");
        return;
    }
    if (c.join_pending > 0) {
        if (--c.join_pending == 0)
            log_run(L"JoinTread Off");
        return;
    }
    ThreadPass t;
    read_thread_pass(t, data);
    if (!joins) {
        g.drill_feed_length += distance_vec3(t.start(), t.end());
        copy_record(c, code, data);
        return;
    }
    write_joined_thread(c, *e);
}

// ---------------------------------------------------------------------------
// Main pass: information records
// ---------------------------------------------------------------------------

namespace {

// 1027: the work coordinate system of the operation.
void work_system_record(RunContext& c, std::wstring& data)
{
    NciBlock& b = c.block;
    double v[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    NciScan(data).ds(v, 12);
    Mat3 wcs;
    std::copy(v, v + 9, wcs.m);
    const Vec3 wcs_origin{v[9], v[10], v[11]};
    if (g.machsim & 0x200) {   // MAPTOWCS: the plane's rows in the work system
        Mat3 product;
        for (int i = 0; i < 3; ++i) {
            Vec3 r;
            mat3t_mul_vec3(row(b.plane_matrix, i), wcs, r);
            product[3 * i] = r.x;
            product[3 * i + 1] = r.y;
            product[3 * i + 2] = r.z;
        }
        if (matrix_differs(product, b.plane_matrix, WCS_TOL))
            g.map_to_wcs_error = 1;
        b.plane_matrix = product;
    }
    if (g.zero_origin) {
        b.origin = Vec3{};
        if (g.zero_origin & 0x2) {
            Vec3 turned;
            mat3_mul_vec3(wcs_origin, b.plane_matrix, turned);
            add_to_vec3(b.rec1013.origin, turned);
        }
    } else {
        mat3_mul_vec3(b.rec1013.origin, b.plane_matrix, b.origin);
    }
    double* offset[3] = {&g.file_tool_offset.x, &g.file_tool_offset.y, &g.file_tool_offset.z};
    const double origin[3] = {b.origin.x, b.origin.y, b.origin.z};
    for (int k = 0; k < 3; ++k) {
        const int source = g.axis_index_table[MISC_XOFFSET + k];
        if (source == MISC_SOURCE_TLPLORIGIN || source == MISC_SOURCE_WCS)
            *offset[k] = origin[k];
    }
    keep_or_write(c, 1027, data);
}

bool aggregate_checked(const RunContext& c) { return c.block.aggr_number != 0 && current_setup.aggr_on; }

} // namespace

void info_record(RunContext& c, int code, std::wstring& data)
{
    NciBlock& b = c.block;
    switch (code) {
    case 911:
        write_nci_code_text(c.out, 911, data);
        break;
    case 1004:
        if (c.path & (PATH_5AXIS | PATH_POLAR)) {
            if (!c.moves.empty())
                c.moves.back().position += 400;
            else if (!c.polar.empty())
                c.polar.back().text += L"1004\n\n";
        } else {
            copy_record(c, code, data);
        }
        break;
    case 1005: {
        std::wstring text = calc_vector_text(data);
        default_record(c, code, text);
        break;
    }
    case 1012:
        misc_ints_record(c, data);
        keep_or_write(c, code, data);
        break;
    case 1013:
        read_1013(b, data);
        b.text = b.rec1013.text;
        keep_or_write(c, code, data);
        break;
    case 1014:
        read_matrix(b.plane_matrix, data);
        keep_or_write(c, code, data);
        break;
    case 1016:
        read_1016(b, data);
        c.op_id_out = b.op_id;
        keep_or_write(c, code, data);
        break;
    case 1017: {
        // A short line keeps the fields it does not hold.
        Mat3 m;
        std::copy(b.rec1017, b.rec1017 + 9, m.m);
        read_matrix(m, data);
        std::copy(m.m, m.m + 9, b.rec1017);
        keep_or_write(c, code, data);
        break;
    }
    case 1018: {
        read_1018(b, data);
        const int type = b.rec1016.toolpath_type;
        if (g.remove_1018 && type >= 201 && type <= 209)
            break;
        default_record(c, code, data);
        break;
    }
    case 1027:
        work_system_record(c, data);
        break;
    case 1028:
        read_1028(b, data);
        if (aggregate_checked(c)) {
            if (b.rec1013.comp == 41 || b.rec1013.comp == 42) {
                refuse(c, 2);
                break;
            }
            current_setup.aggr_dir = Vec3{b.rec1028.vector[0], b.rec1028.vector[1], b.rec1028.vector[2]};
            calc_aggr_matrix(b);
        }
        keep_or_write(c, code, data);
        break;
    case 1029:
        read_1029(b, data);
        if (aggregate_checked(c) && b.rec1029.map_to_wcs != 0) {
            refuse(c, 1);
            break;
        }
        keep_or_write(c, code, data);
        break;
    case 1040:
    case 1041:
        if (!g.remove_1040)
            copy_record(c, code, data);
        break;
    case 1053:
        b.rec1053 = highest_number_named(data);
        copy_record(c, code, data);
        break;
    case 912:
    case 1050:
    case 1051:
    case 1052:
        copy_record(c, code, data);
        break;
    case 20007:
        NciScan(data).d(b.rec20007.x).d(b.rec20007.y).d(b.rec20007.z);
        keep_or_write(c, code, data);
        break;
    case 20008:
        read_20008(b, data);
        keep_or_write(c, code, data);
        break;
    default:   // 1006-1008, 1015
        default_record(c, code, data);
        break;
    }
}

} // namespace run_detail
