// kmv_prm_setup.cpp - the SETUP part of the parameter file: every line from the
// top of the file to the first section header.
//
// The part defines the machine setups. A SETUP[key] line creates or restarts a
// setup and makes it current; every other keyword line fills the current setup
// (setup 0 before the first SETUP line), and the axis lines the current axis of
// it (the axis of the last ROTATE, TILTING or THIRD header). Keywords are matched
// at the start of the line through one chain in a fixed order, the first match
// handling the line, so a keyword that starts another (POINT2 and POINT,
// TOOL_AT_ZERO_AGGR and TOOL_AT_ZERO) stands before it. At the end every setup is
// completed by the setup table (kmv_sets) and the reader reports the axis kinds
// it met.
//
// Numbers come in two flavours, as the files written for this reader expect:
// most keywords read a missing number (or a word in its place) as 0, while the
// position, matrix and offset keywords and a few drill and polar values are
// scanned into the setup itself, where a missing number leaves its field and
// every later field of the line as they were. Either way a number is read whole
// or the definition is fatal (prm_real): a typing slip never becomes another
// machine.
#include "engine/kmv_conv.h"
#include "engine/kmv_log.h"
#include "engine/kmv_vecmat.h"
#include "engine/kmv_prm.h"
#include "engine/kmv_prm_output.h"
#include "engine/kmv_scan.h"
#include "engine/kmv_sets.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <map>

namespace {

const char* const SOURCE = "kmv_prm.cpp";
const char* const FUNCTION = "read_setup";

enum Axis : int { AXIS_TILT = 0, AXIS_ROTATE = 1, AXIS_THIRD = 2 };

// Sizes of the token buffers of the file format: longer words are cut; a token
// that begins as a number is read whole (cut, it would be another number).
constexpr size_t POINT_TOKEN_MAX = 8;
constexpr size_t VALUE_TOKEN_MAX = 7;     // POLAR and DRILL5AXISMAX tokens

// Working bounds lie this far outside the given limits.
constexpr double LIMIT_EPS = 1e-6;

void log_line(const std::wstring& text)
{
    log_write(SOURCE, FUNCTION, text);
}

void log_vec(const wchar_t* name, const Vec3& v)
{
    log_line(format_wstring(L"%s(%.9g,%.9g,%.9g)", name, v.x, v.y, v.z));
}

// ---------------------------------------------------------------------------
// Scanning: every number through the reader's number rules (kmv_prm.h)
// ---------------------------------------------------------------------------

// No part of a machine lies this far from its origin: axis points, positions
// and offsets beyond it are refused before a transform of them overflows.
constexpr double POSITION_MAX = 1e6;

// "%lf": the number at `pos`, moved behind it. A missing number or a word gives
// false and leaves `out` as it was, and so does every later item of a chain of
// scans joined by &&; a number written wrong makes the definition fatal too.
bool scan_double(const std::wstring& line, size_t& pos, double& out, double reach = HUGE_VAL)
{
    return prm_real(line, pos, out, reach);
}

// "%d", as scan_double; a fraction is no integer.
bool scan_int(const std::wstring& line, size_t& pos, int& out)
{
    return prm_int(line, pos, out);
}

// A word token as the format's buffer of `max` characters holds it: a longer
// one is cut (and logged).
std::wstring cut_token(const std::wstring& token, size_t max)
{
    if (token.size() <= max)
        return token;
    log_line(format_wstring(L"Token '%s' cut to %d characters", token, static_cast<int>(max)));
    return token.substr(0, max);
}

// "%s" into a buffer of `max` characters: a longer token is cut (and logged), its
// rest skipped.
bool scan_token(const std::wstring& line, size_t& pos, std::wstring& out, size_t max)
{
    const size_t at = skip_space(line, pos);
    size_t end = at;
    while (end < line.size() && !is_scan_space(line[end]))
        ++end;
    if (end == at)
        return false;
    out = line.substr(at, end - at);
    if (out.size() > max) {
        log_line(format_wstring(L"Token '%s' cut to %d characters", out, static_cast<int>(max)));
        out.resize(max);
    }
    pos = end;
    return true;
}

// Up to `count` numbers in a row; the ones that do not read stay 0.
void scan_zeroed(const std::wstring& line, size_t pos, double* out, int count, double reach = HUGE_VAL)
{
    for (int k = 0; k < count; ++k)
        out[k] = 0;
    for (int k = 0; k < count && scan_double(line, pos, out[k], reach); ++k) {
    }
}

// Three numbers into a Vec3, scan rules (see scan_double).
void scan_vec3(const std::wstring& line, size_t pos, Vec3& v, double reach = HUGE_VAL)
{
    (void)(scan_double(line, pos, v.x, reach) && scan_double(line, pos, v.y, reach) &&
           scan_double(line, pos, v.z, reach));
}

// Row `row` of a matrix, scan rules; false when a number did not read.
bool scan_row(const std::wstring& line, size_t& pos, Mat3& m, int row)
{
    return scan_double(line, pos, m[3 * row]) && scan_double(line, pos, m[3 * row + 1]) &&
           scan_double(line, pos, m[3 * row + 2]);
}

// The int after the first occurrence of `text` (blanks skipped); 0 when absent
// or a word follows.
int int_after(const std::wstring& line, const std::wstring& text)
{
    int v = 0;
    prm_int_after(line, text, v);
    return v;
}

// The int from column `column` on (_wtoi rules); 0 on a shorter line or a word.
int int_from(const std::wstring& line, size_t column)
{
    int v = 0;
    if (column < line.size())
        prm_int(line, column, v);
    return v;
}

// The int of a token of the misc-reference forms; 0 for a word.
int token_int(const std::wstring& line, const std::wstring& token, double reach = HUGE_VAL)
{
    int v = 0;
    prm_int_token(line, token, v, reach);
    return v;
}

// The int after `key`: a word reads as 0, `fallback` when nothing follows.
int key_int(const std::wstring& line, const std::wstring& key, int fallback)
{
    int v = 0;
    const PrmToken t = prm_int_after(line, key, v);
    return t == PRM_NUMBER ? v : t == PRM_WORD ? 0 : fallback;
}

// The number after `key`, 0 when nothing or a word follows.
double key_double(const std::wstring& line, const std::wstring& key)
{
    double v = 0;
    prm_real_after(line, key, v);
    return v;
}

// The token after `key` when it is a number.
bool number_after(const std::wstring& line, const std::wstring& key, double& out)
{
    return prm_real_after(line, key, out) == PRM_NUMBER;
}

// The text between the first double quote at or after `from` and the next one,
// when it is at least two characters long.
bool quoted_text(const std::wstring& line, size_t from, std::wstring& out)
{
    const size_t open = line.find(L'"', from);
    if (open == std::wstring::npos)
        return false;
    const size_t close = line.find(L'"', open + 1);
    if (close == std::wstring::npos || close - open - 1 < 2)
        return false;
    out = line.substr(open + 1, close - open - 1);
    return true;
}

bool has(const std::wstring& line, const wchar_t* word) { return line_has_word(line, word); }
bool contains(const std::wstring& line, const wchar_t* text) { return line.find(text) != std::wstring::npos; }

// ---------------------------------------------------------------------------
// Reader state
// ---------------------------------------------------------------------------

// What one SETUP part keeps between its lines.
struct Reader {
    uint32_t& axes;
    uint32_t& axis_flags;
    int current = 0;                 // index of the current setup
    int axis = AXIS_TILT;            // the axis of the last header
    bool header_seen[3] = {false, false, false};   // over the whole file
    bool signs_done[3] = {false, false, false};
    bool overflow = false;           // a SETUP line beyond the table was met
    int line_no = 0;                 // of the line in hand
    // Where each setup's axes and frame were written (by setup index): a fault
    // found only once the file is read names its line.
    struct Source {
        int line = 0;
        std::wstring text;
    };
    struct SetupSource {
        Source header[3], axis[3], x_direction, tool_at_zero;
        // The line of the axis's AXIS, LIMIT and LIMITMR/LIMITMI line under
        // its header (0 none yet): a second one replaces the first, and is said.
        int axis_line[3] = {0, 0, 0}, limit_line[3] = {0, 0, 0}, limit_misc_line[3] = {0, 0, 0};
    };
    std::map<int, SetupSource> source{};
    std::map<int, int> key_line{};   // the line of each setup key's SETUP line
    // Fatal once prm_fatal_reason says why.
    bool fatal() const { return !prm_fatal_reason.empty(); }

    SetupRecord& s() { return setups[current]; }
    void note(Source& at, const std::wstring& line) { at = {line_no, line}; }
};

const wchar_t* const axis_names[] = {L"tilting", L"rotating", L"third"};

// The current setup as the messages name it.
std::wstring setup_name(const Reader& r)
{
    return g.n_sets > 0 ? format_wstring(L"SETUP[%d]", g.setup_id[r.current]) : std::wstring(L"the machine");
}

// A second line of one kind for the same axis replaces the first: said, with
// the first one's line.
void note_axis_line(Reader& r, int& seen, const wchar_t* kind, const std::wstring& line)
{
    if (seen != 0)
        prm_warning(r.line_no,
                    format_wstring(L"a second %s line for the %s axis of %s (the first on line %d): it replaces the "
                                   L"first: ",
                                   kind, axis_names[r.axis], setup_name(r), seen),
                    line);
    seen = r.line_no;
}

// First bit of an axis's group in axis_flags: seen, table, then the sign pairs
// of x, y and z.
uint32_t axis_flag_base(int axis)
{
    return axis == AXIS_ROTATE ? 0x100u : axis == AXIS_TILT ? 0x10000u : 0x1000000u;
}

// ---------------------------------------------------------------------------
// Axes
// ---------------------------------------------------------------------------

// ROTATE, TILTING and THIRD: the axis becomes current; HEAD or TABLE makes it
// present.
void read_axis_header(Reader& r, const std::wstring& line, int axis)
{
    SetupRecord& s = r.s();
    r.axis = axis;
    s.weight[axis] = 1.0;

    // The sixth character: "THIRD2" is the second form of the third axis.
    const bool third2 = axis == AXIS_THIRD && line.size() > 5 && line[5] == L'2';
    std::wstring key;
    const size_t head_at = line.find(L"HEAD");
    if (head_at != std::wstring::npos) {
        key = L"HEAD";
        if (axis == AXIS_TILT && head_at + 4 < line.size() && line[head_at + 4] == L'2') {
            s.head[axis] = 2;
            key = L"HEAD2";
        } else {
            s.head[axis] = third2 ? 3 : 1;
        }
        r.axes |= axis == AXIS_ROTATE ? 1u : axis == AXIS_TILT ? 4u : 16u;
    } else if (line.find(L"TABLE") != std::wstring::npos) {
        key = L"TABLE";
        s.head[axis] = third2 ? 2 : 0;
        r.axes |= axis == AXIS_ROTATE ? 2u : axis == AXIS_TILT ? 8u : 16u;
    } else {
        // The format defines no axis here; said, since the lines under it then
        // set an axis the machine does not have.
        static const wchar_t* const names[] = {L"tilting", L"rotating", L"third"};
        prm_warning(r.line_no,
                    format_wstring(L"the %s axis header has neither HEAD nor TABLE: it defines no axis, and the "
                                   L"AXIS, POINT and LIMIT lines under it set an axis that is not there: ",
                                   names[axis]),
                    line);
        return;
    }

    Reader::SetupSource& src = r.source[r.current];
    if (src.header[axis].line != 0) {
        prm_warning(r.line_no,
                    format_wstring(L"a second header for the %s axis of %s (the first on line %d): it and the lines "
                                   L"under it replace the first: ",
                                   axis_names[axis], setup_name(r), src.header[axis].line),
                    line);
        src.axis_line[axis] = src.limit_line[axis] = src.limit_misc_line[axis] = 0;
    }
    double w = 0;
    s.weight[axis] = number_after(line, key, w) ? w : 1.0;
    s.present[axis] = 1;
    r.note(src.header[axis], line);

    if (!r.header_seen[axis]) {
        r.header_seen[axis] = true;
        const uint32_t base = axis_flag_base(axis);
        r.axis_flags |= base;
        // The third axis is a table in its even forms (TABLE 0, THIRD2 TABLE 2).
        const bool table = axis == AXIS_THIRD ? s.head[axis] % 2 == 0 : key == L"TABLE";
        if (table)
            r.axis_flags |= base << 1;
    }

    if (axis == AXIS_THIRD) {
        if (contains(line, L"TOLERANCE=")) {
            const double t = key_double(line, L"TOLERANCE=");
            s.error_tolerance = t > 0 ? t : 0.0001;
        }
        log_vec(L"         factor :", Vec3{s.weight[0], s.weight[1], s.weight[2]});
    }
}

void read_rotate(Reader& r, const std::wstring& line) { read_axis_header(r, line, AXIS_ROTATE); }
void read_tilting(Reader& r, const std::wstring& line) { read_axis_header(r, line, AXIS_TILT); }
void read_third(Reader& r, const std::wstring& line) { read_axis_header(r, line, AXIS_THIRD); }

// AXIS x y z w: direction of the current axis, and its step or singularity.
void read_axis(Reader& r, const std::wstring& line)
{
    SetupRecord& s = r.s();
    note_axis_line(r, r.source[r.current].axis_line[r.axis], L"AXIS", line);
    r.note(r.source[r.current].axis[r.axis], line);
    double v[4];
    scan_zeroed(line, 5, v, 4);   // a missing number is 0
    // An axis without a direction turns about nothing: no angle of it means anything.
    if (v[0] == 0 && v[1] == 0 && v[2] == 0 && !r.fatal()) {
        static const wchar_t* const names[] = {L"tilting", L"rotating", L"third"};
        const std::wstring setup =
            g.n_sets > 0 ? format_wstring(L"SETUP[%d]", g.setup_id[r.current]) : std::wstring(L"the machine");
        prm_fatal_at(r.line_no, line, format_wstring(L"the %s axis of %s has no direction", names[r.axis], setup));
    }
    // Written at any scale the direction is the same: far from unit length it is
    // first scaled by a power of two (exact), so its square neither overflows
    // into no direction nor sinks below the doubles' precision.
    Vec3 d{v[0], v[1], v[2]};
    const double largest = std::max({std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)});
    if (largest > 1e150 || (largest > 0 && largest < 1e-150)) {
        const int e = std::ilogb(largest);
        d = Vec3{std::scalbn(d.x, -e), std::scalbn(d.y, -e), std::scalbn(d.z, -e)};
    }
    unit_vec3(d, s.direction[r.axis]);
    if (r.axis == AXIS_ROTATE)
        s.max_step = v[3];
    else if (r.axis == AXIS_TILT)
        s.singularity = v[3];
    if (s.max_step < 1e-6)
        s.max_step = 360.0;
    else if (s.max_step < 0.001)
        s.max_step = 0.001;
    if (s.singularity < 1e-6)
        s.singularity = 1e-6;

    // The signs of the first direction of each axis, as written.
    for (int a = 0; a < 3; ++a) {
        if (!r.header_seen[a] || r.signs_done[a])
            continue;
        const uint32_t base = axis_flag_base(a);
        for (int c = 0; c < 3; ++c) {
            const uint32_t positive = base << (2 + 2 * c);
            if (v[c] > 0)
                r.axis_flags |= positive;
            else if (v[c] < 0)
                r.axis_flags |= positive << 1;
        }
        r.signs_done[a] = true;
    }
}

// POINT / POINT2 x y z, or tokens of which "MRn" names the misc real of that
// coordinate (the other tokens are read as integers in that form).
void read_point_line(const std::wstring& line, size_t column, Vec3& point, int (&mr)[3])
{
    if (!contains(line, L"MR")) {
        double v[3];
        scan_zeroed(line, column, v, 3, POSITION_MAX);
        point = Vec3{v[0], v[1], v[2]};
        return;
    }
    size_t pos = column;
    std::wstring token;
    for (int k = 0; k < 3 && scan_token(line, pos, token, std::wstring::npos); ++k) {
        if (prm_ref_glued(line, token, L"MR"))
            return;
        if (token.compare(0, 2, L"MR") == 0)
            mr[k] = wstring_to_int(cut_token(token, POINT_TOKEN_MAX).substr(2));
        else
            coord_by_axis(point, k) = token_int(line, token, POSITION_MAX);
    }
}

void read_point2(Reader& r, const std::wstring& line)
{
    read_point_line(line, 6, r.s().point2[r.axis], r.s().point2_mr[r.axis]);
}

void read_point(Reader& r, const std::wstring& line)
{
    read_point_line(line, 5, r.s().point[r.axis], r.s().point_mr[r.axis]);
}

// OPTIMIZE: the solution-choice mode; the second group of words overrides the first.
void read_optimize(Reader& r, const std::wstring& line)
{
    SetupRecord& s = r.s();
    if (has(line, L"TRY"))
        s.opti = 256;
    if (has(line, L"NEARPREV1"))
        s.opti = 16;
    if (has(line, L"NEARPREVFIX"))
        s.opti = 32;
    if (has(line, L"NEARPREVALL"))
        s.opti = 64;

    double v[3];
    size_t at;
    if ((at = line.find(L"DIRECTION")) != std::wstring::npos) {
        s.opti = 1;
        scan_zeroed(line, at + 9, v, 3);
        s.opti_vec = Vec3{v[0], v[1], v[2]};
    } else if ((at = line.find(L"POSITION")) != std::wstring::npos) {
        s.opti = 2;
        scan_zeroed(line, at + 8, v, 3, POSITION_MAX);
        s.opti_vec = Vec3{v[0], v[1], v[2]};
        log_vec(L"setups[].opti: ", s.opti_vec);
    } else if (contains(line, L"NOMIX")) {
        s.opti = 512;
    } else if (contains(line, L"MINIMIZEXY")) {
        s.opti = 1024;
    } else if (contains(line, L"SHAFT")) {
        s.opti = 4;
    }
    // The numbers of DIRECTION and POSITION pass as numbers.
    warn_unknown_words(line, L"OPTIMIZE", 8,
                       {L"TRY", L"NEARPREV1", L"NEARPREVFIX", L"NEARPREVALL", L"DIRECTION", L"POSITION", L"NOMIX",
                        L"MINIMIZEXY", L"SHAFT"});
}

void read_ignored(Reader&, const std::wstring&) {}

// ---------------------------------------------------------------------------
// Limits
// ---------------------------------------------------------------------------

// Soft and fatal zone widths: never negative, fatal at least soft.
void zone_widths(double& soft, double& fatal)
{
    if (soft < 0)
        soft = 0;
    if (fatal < 0)
        fatal = 0;
    if (fatal < soft)
        fatal = soft;
}

// LIMIT min max step soft fatal dir: travel limits of the current axis and the
// soft and fatal zones beside them (below only, both sides or above only).
// A travel needs both its ends, and a range that admits no angle would turn the
// limit check off: both are fatal. LIMIT 0 0 is the axis without limits.
void read_limit(Reader& r, const std::wstring& line)
{
    note_axis_line(r, r.source[r.current].limit_line[r.axis], L"LIMIT", line);
    r.s().limit_line[r.axis] = r.line_no;
    r.s().limit_keyword[r.axis] = 0;
    if (read_limit_line(r.s(), r.axis, line) < 2)
        prm_fatal(line, L"a LIMIT line gives at least the minimum and the maximum");
    else if (r.s().limit_min[r.axis] > r.s().limit_max[r.axis])
        prm_fatal(line, format_wstring(L"the minimum %.9g is above the maximum %.9g", r.s().limit_min[r.axis],
                                       r.s().limit_max[r.axis]));
    else if (r.s().limit_min[r.axis] == r.s().limit_max[r.axis] && r.s().limit_max[r.axis] != 0)
        // Equal ends are the axis without limits, as LIMIT 0 0; written as a
        // position they look like an axis held there.
        prm_warning(r.line_no,
                    format_wstring(L"the minimum and the maximum are both %.9g: equal limits mean no limit (as LIMIT "
                                   L"0 0), not an axis held at %.9g: ",
                                   r.s().limit_max[r.axis], r.s().limit_max[r.axis]),
                    line);
}

} // namespace

int read_limit_line(SetupRecord& s, int a, const std::wstring& line)
{
    double v[5] = {0, 0, 0, 0, 0};
    int dir = 0;
    size_t pos = 5;
    int count = 0;
    while (count < 5 && scan_double(line, pos, v[count]))
        ++count;
    if (count == 5 && scan_int(line, pos, dir))
        ++count;
    const double min = v[0], max = v[1], step = v[2];
    double soft = v[3], fatal = v[4];
    zone_widths(soft, fatal);

    s.limit_min[a] = min;
    s.limit_max[a] = max;
    s.work_min[a] = min - LIMIT_EPS;
    s.work_max[a] = max + LIMIT_EPS;
    s.soft[a] = soft;
    s.fatal[a] = fatal;
    s.resolution[a] = std::fabs(step);
    s.limit_dir[a] = step < -0.1 ? -1 : step > 0.1 ? 1 : 0;
    s.limit_type[a] = dir;
    const double size = std::fabs(step);
    s.limit_class[a] = (size > 0.1 ? 1 : 0) | (soft != 0 && size >= 2 * soft ? 2 : 0) |
                       (fatal != 0 && size >= 2 * fatal ? 4 : 0);

    if (dir < 0) {
        s.soft_max[a] = s.fatal_max[a] = max + LIMIT_EPS;
        s.soft_min[a] = min - soft - LIMIT_EPS;
        s.fatal_min[a] = min - fatal - LIMIT_EPS;
    } else if (dir == 0) {
        s.soft_min[a] = min - soft - LIMIT_EPS;
        s.soft_max[a] = max + soft + LIMIT_EPS;
        s.fatal_min[a] = min - fatal - LIMIT_EPS;
        s.fatal_max[a] = max + fatal + LIMIT_EPS;
    } else {
        s.soft_min[a] = s.fatal_min[a] = min - LIMIT_EPS;
        s.soft_max[a] = max + soft + LIMIT_EPS;
        s.fatal_max[a] = max + fatal + LIMIT_EPS;
    }
    if (contains(line, L"SIMULTANNOSTEP"))
        s.simultannostep = 1;
    return count;
}

namespace {

// LIMITMR n soft fatal / LIMITMI n soft fatal: the limits come from a misc value
// at run time. soft and fatal follow the number, wherever it ends.
void read_limit_misc(Reader& r, const std::wstring& line, int offset)
{
    SetupRecord& s = r.s();
    const int a = r.axis;
    note_axis_line(r, r.source[r.current].limit_misc_line[a], L"LIMITMR or LIMITMI", line);
    s.limit_line[a] = r.line_no;
    s.limit_keyword[a] = offset == 10 ? 1 : 2;
    constexpr size_t NUMBER_COLUMN = 7;
    size_t pos = NUMBER_COLUMN;
    int n = 0;
    scan_int(line, pos, n);
    if (n >= 1 && n <= 10)
        s.limit_misc[a] = n + offset;
    double soft = 0, fatal = 0;
    (void)(scan_double(line, pos, soft) && scan_double(line, pos, fatal));
    zone_widths(soft, fatal);
    s.soft[a] = soft;
    s.fatal[a] = fatal;
    s.limit_class[a] = 0;
    s.limit_type[a] = 0;
    s.limit_dir[a] = 0;
    s.resolution[a] = 0;
}

void read_limitmr(Reader& r, const std::wstring& line) { read_limit_misc(r, line, 10); }
void read_limitmi(Reader& r, const std::wstring& line) { read_limit_misc(r, line, 0); }

// EXTRALIMIT a b c d: a further tilt interval a..b that holds while the rotate
// angle lies inside c..d; its zones follow the tilting axis's LIMIT.
void read_extralimit(Reader& r, const std::wstring& line)
{
    SetupRecord& s = r.s();
    if (r.axis != AXIS_TILT || s.n_exlimit >= MAX_EXLIMITS)
        return;
    double v[4];
    scan_zeroed(line, 10, v, 4);
    const double a = v[0], b = v[1];
    // A reversed interval admits no angle: the entry would never hold.
    if (a > b) {
        prm_fatal(line, format_wstring(L"the minimum %.9g is above the maximum %.9g", a, b));
        return;
    }
    if (v[2] > v[3]) {
        prm_fatal(line, format_wstring(L"the rotate minimum %.9g is above the rotate maximum %.9g", v[2], v[3]));
        return;
    }
    const int k = s.n_exlimit;
    const double soft = s.soft[AXIS_TILT], fatal = s.fatal[AXIS_TILT];
    const int dir = s.limit_dir[AXIS_TILT];
    s.exlimit_tilt_min[k] = a;
    s.exlimit_tilt_max[k] = b;
    s.exlimit_work_min[k] = a - LIMIT_EPS;
    s.exlimit_work_max[k] = b + LIMIT_EPS;
    s.exlimit_rot_min[k] = v[2] + LIMIT_EPS;
    s.exlimit_rot_max[k] = v[3] - LIMIT_EPS;
    if (dir < 0) {
        s.exlimit_soft_min[k] = a - soft - LIMIT_EPS;
        s.exlimit_soft_max[k] = b + LIMIT_EPS;
        // As LIMIT's zones below the range: a lower bound left at 0 would call
        // angles just outside the interval fatal, or far outside it not.
        s.exlimit_fatal_min[k] = a - fatal - LIMIT_EPS;
        s.exlimit_fatal_max[k] = b + LIMIT_EPS;
    } else if (dir == 0) {
        s.exlimit_soft_min[k] = a - soft - LIMIT_EPS;
        s.exlimit_soft_max[k] = b + soft + LIMIT_EPS;
        s.exlimit_fatal_min[k] = a - fatal - LIMIT_EPS;
        s.exlimit_fatal_max[k] = b + fatal + LIMIT_EPS;
    } else {
        s.exlimit_soft_min[k] = a - LIMIT_EPS;
        s.exlimit_soft_max[k] = b + soft + LIMIT_EPS;
        s.exlimit_fatal_min[k] = a - LIMIT_EPS;
        s.exlimit_fatal_max[k] = b + fatal + LIMIT_EPS;
    }
    s.n_exlimit = k + 1;
}

// ---------------------------------------------------------------------------
// Setups
// ---------------------------------------------------------------------------

// SETUP_DESC "text": one more line of the setup's description.
void read_setup_desc(Reader& r, const std::wstring& line)
{
    std::wstring text;
    if (quoted_text(line, 10, text))
        r.s().desc += text + L"\r\n";
}

struct ModeWord {
    const wchar_t* word;
    uint32_t value;
};

// Selection modes written behind the key, in test order (TOOLTYPE before TOOL,
// MI10 before MI1).
const ModeWord mode_words[] = {
    {L"TOOLTYPE", 14}, {L"TOOL", 12},    {L"HEAD", 17},   {L"DOFF", 20},  {L"LOFF", 21}, {L"AGGR", 19},
    {L"REVOLVER", 16}, {L"SPINDLE", 15}, {L"LATHE", 24},  {L"PRODUCT", 25}, {L"TYPE", 14}, {L"COOLANT", 18},
    {L"METRIC", 13},   {L"MI10", 10},    {L"MI9", 9},     {L"MI8", 8},    {L"MI7", 7},   {L"MI6", 6},
    {L"MI5", 5},       {L"MI4", 4},      {L"MI3", 3},     {L"MI2", 2},    {L"MI1", 1},   {L"TOP", 22},
    {L"BACK", 23},
};

// Second selection modes, after "+", in test order.
const ModeWord second_mode_words[] = {
    {L"TOOL", 12}, {L"HEAD", 17},   {L"DOFF", 20},    {L"LOFF", 21}, {L"AGGR", 19},    {L"REVOLVER", 16},
    {L"SPINDLE", 15}, {L"LATHE", 24}, {L"PRODUCT", 25}, {L"TYPE", 14}, {L"COOLANT", 18}, {L"METRIC", 13},
};

// The setup's selection mode in g.set_mode; returns where the mode word ends
// (npos when the line has none). ASK gives the name and the third-axis weight.
size_t read_set_mode(const std::wstring& line, bool& ask, std::wstring& name, double& third_weight,
                     bool& weight_given)
{
    ask = false;
    const size_t ask_at = line.find(L"]ASK");
    if (ask_at != std::wstring::npos) {
        ask = true;
        g.set_mode = 11;
        const double n = key_double(line, L"ASK");
        weight_given = true;
        if (n > 0) {
            third_weight = n;
            g.set_mode = 0x1000B;
        } else {
            third_weight = 1.0;
        }
        quoted_text(line, ask_at + 4, name);
        return line_has_bracket_word(line, L"ASKD") ? ask_at + 5 : ask_at + 4;
    }
    for (const ModeWord& m : mode_words) {
        const size_t at = line.find(std::wstring(L"]") + m.word);
        if (at == std::wstring::npos)
            continue;
        g.set_mode = (g.set_mode & ~0xFFu) | m.value;
        return at + 1 + std::wcslen(m.word);
    }
    return std::wstring::npos;
}

// "+WORD*factor": the second selection mode, in bits 8..15 of g.set_mode.
void read_second_mode(const std::wstring& line, size_t mode_end)
{
    const size_t plus = line.find(L'+');
    const size_t star = line.find(L'*');
    if (g.set_mode == 0 || plus == std::wstring::npos || star == std::wstring::npos)
        return;
    g.set_factor = int_from(line, star + 1);
    const size_t from = mode_end != std::wstring::npos ? mode_end : plus;
    for (const ModeWord& m : second_mode_words) {
        if (!line_contains(line, m.word, from))
            continue;
        // Replaces the byte: every SETUP line may repeat the second mode.
        g.set_mode = (g.set_mode & ~0xFF00u) | (m.value << 8);
        return;
    }
}

// The key of a SETUP[key] line, as parse_key_index finds it; the key itself is
// read whole, up to the ']' or a blank.
bool setup_key(const std::wstring& line, int& key)
{
    if (!parse_key_index(line, L"SETUP[", key))
        return false;
    size_t at = line.find(L"SETUP[") + 6;
    while (at < line.size() && line[at] == L'[')
        ++at;
    at = skip_space(line, at);
    size_t end = at;
    while (end < line.size() && line[end] != L']' && !is_scan_space(line[end]))
        ++end;
    int whole = 0;
    if (prm_int_token(line, line.substr(at, end - at), whole) == PRM_NUMBER)
        key = whole;
    return true;
}

// SETUP[key] with its selection mode: creates the setup of that key, or restarts
// it when the key was met before, and makes it current.
void read_setup_line(Reader& r, const std::wstring& line)
{
    if (g.n_sets >= MAX_SETUPS) {
        if (!r.overflow)
            prm_warning(r.line_no,
                        format_wstring(L"more than %d setups: this setup and the ones after it are not read: ",
                                       MAX_SETUPS),
                        line);
        r.overflow = true;
        log_line(format_wstring(L"More than %d setups: '%s' and the lines after it are skipped", MAX_SETUPS,
                                visible_text(line)));
        return;
    }

    bool ask = false, weight_given = false;
    double third_weight = 1.0;
    std::wstring name;
    const size_t mode_end = read_set_mode(line, ask, name, third_weight, weight_given);
    read_second_mode(line, mode_end);

    if (contains(line, L"THIRD")) {
        if (contains(line, L"CONVERTEEFROMINCH"))
            g.converteefrominch = 1;
        if (contains(line, L"CONVERTEEFROMMETRIC"))
            g.converteefrommetric = 1;
        third_weight = key_double(line, L"THIRD");
        weight_given = true;
        g.set_mode |= 0x10000;
    }
    if (contains(line, L"GROUP"))
        g.set_mode |= 0x40000;
    if (contains(line, L"CLOSEST"))
        g.set_mode |= 0x80000;

    const bool askd = ask && line_has_bracket_word(line, L"ASKD");
    const bool keyed = line_starts_with(line, L"SETUP[");
    if (keyed) {
        int key = 0;
        if (!setup_key(line, key) || key == 0)
            key = -1;
        int index = -1;
        for (int i = 0; i < g.n_sets; ++i)
            if (g.setup_id[i] == key) {
                index = i;
                break;
            }
        if (index < 0) {
            index = g.n_sets++;
            g.setup_id[index] = key;
            r.key_line[key] = r.line_no;
        } else {
            prm_warning(r.line_no,
                        format_wstring(L"a second SETUP line of this key (the first on line %d): its block replaces "
                                       L"the first one: ",
                                       r.key_line[key]),
                        line);
        }
        r.current = index;
        // The dialog offers this setup: its own index, also when its key came before.
        if (askd)
            g.set_ask = index;
        log_line(format_wstring(L"ask default:%d   n_sets:%d  g.set_ask=%d", askd ? 1 : 0, g.n_sets, g.set_ask));
    }

    init_setup(r.current);
    r.source.erase(r.current);
    SetupRecord& s = r.s();
    if ((g.set_mode & 0xFF) & 0x0B)
        s.name = name;
    if (contains(line, L"DRILL"))
        s.drill_aggr_cycle = 16;
    else if (contains(line, L"SAW"))
        s.saw_aggr = 1;
    // After the restart, so the weight stays with the setup this line selects.
    if (weight_given)
        s.weight[AXIS_THIRD] = third_weight;

    if (keyed)
        log_line(format_wstring(L"setup_id[%d]=%d   n_sets:%d   set_mode:%x:%x:%x:%d:%d:%d   %s %d", r.current,
                                g.setup_id[r.current], g.n_sets, g.set_mode >> 16, (g.set_mode >> 8) & 0xFF,
                                g.set_mode & 0xFF, g.set_factor, static_cast<int>(g.converteefrominch),
                                static_cast<int>(g.converteefrommetric), s.name, s.drill_aggr_cycle));
}

// ---------------------------------------------------------------------------
// Plane transformation, base frame, offsets and matrices
// ---------------------------------------------------------------------------

void read_planetranslimits(Reader& r, const std::wstring& line)
{
    SetupRecord& s = r.s();
    s.planetranslimits_line = r.line_no;
    size_t pos = 16;
    for (int k = 0; k < 3; ++k) {
        if (!scan_double(line, pos, s.planetranslimits_min[k]) || !scan_double(line, pos, s.planetranslimits_max[k]))
            return;
        // A reversed range admits no angle: every plane would be out of it.
        if (s.planetranslimits_min[k] > s.planetranslimits_max[k]) {
            static const wchar_t* const which[] = {L"first", L"second", L"third"};
            prm_fatal(line, format_wstring(L"the minimum %.9g of the %s angle is above its maximum %.9g",
                                           s.planetranslimits_min[k], which[k], s.planetranslimits_max[k]));
            return;
        }
    }
}

struct PlaneMode {
    const wchar_t* word;
    uint32_t kind;
    uint32_t trans_flags;
};

const PlaneMode plane_modes[] = {
    {L"ANGLES+ROT", 1, 0x2001}, {L"ANGLES", 1, 0x1},   {L"CA+ROT", 9, 0x2002}, {L"CA", 9, 0x2},
    {L"CB+ROT", 10, 0x2004},    {L"CB", 10, 0x4},      {L"BA+ROT", 11, 0x2008}, {L"BA", 11, 0x8},
    {L"AB+ROT", 12, 0x2010},    {L"AB", 12, 0x10},     {L"TILTING", 0, 0x20},  {L"SPATIAL", 13, 0x1200},
    {L"VECTORS", 14, 0x1400},   {L"POINTS", 15, 0x1800}, {L"XYZ", 2, 0x1000},  {L"XZY", 3, 0x1000},
    {L"YXZ", 4, 0x1000},        {L"YZX", 4, 0x1000},   {L"ZXY", 5, 0x1000},    {L"ZYX", 6, 0x1000},
    {L"ZYZ", 7, 0x1000},        {L"ZXZ", 8, 0x1000},
};

// SIMULTAN5TO3AXIS without a value: one thousandth of a degree, in radians.
constexpr double SIMULTAN5TO3AXIS_DEFAULT = 1.7453292519943296e-05;

// PLANETRANS word [value] words: how the setup turns planes into machine angles.
void read_planetrans(Reader& r, const std::wstring& line)
{
    SetupRecord& s = r.s();
    size_t pos = 11;
    std::wstring word;
    scan_token(line, pos, word, PLANE_MODE_TEXT_MAX);
    s.plane_mode_text = word;

    uint32_t kind = 0, flags = 0;
    for (const PlaneMode& m : plane_modes)
        if (word == m.word) {
            kind = m.kind;
            flags = m.trans_flags;
            break;
        }
    if (r.current == 0)
        r.axis_flags |= kind;

    s.plane_opts = has(line, L"RAWANGLES") || word == L"SPATIAL" ? 16 : 0;
    if (flags & 0x1000) {
        if (has(line, L"FORCEXINXZ"))
            flags = (flags & ~0x1000u) | 0x80;
        else if (has(line, L"FORCEYINXZ"))
            flags = (flags & ~0x1000u) | 0x100;
    }
    s.planetrans_value = 0;
    scan_double(line, pos, s.planetrans_value);

    if (has(line, L"PREROTATION"))
        flags |= 0x40;
    if (has(line, L"PRETHIRDATION"))
        flags |= 0x8000000;
    if (has(line, L"TOPISTOP"))
        flags |= 0x200000;
    if (has(line, L"MAP")) {
        if (has(line, L"MAPIT")) {
            flags |= has(line, L"MAPIT2") ? 0x2000000 : 0x1000000;
            if (has(line, L"MAPIT3"))
                flags |= 0x4000000;
        } else {
            flags |= has(line, L"MAPT") ? 0x20000000 : 0x10000000;
        }
    }
    if (has(line, L"NOTMAPOUT"))
        flags |= 0x400000;
    if (has(line, L"SEMIPLANE"))
        flags |= 0x100000;
    if (has(line, L"NOFACEPLANE"))
        flags |= 0x10000;
    if (has(line, L"NOCROSSPLANE"))
        flags |= 0x20000;
    if (has(line, L"CROSSDRILL"))
        flags |= 0x8000;
    if (has(line, L"SIMULTAN5AXIS"))
        flags |= 0x40000;
    if (has(line, L"SIMULTAN5TO3AXIS")) {
        flags |= 0x80000;
        double v = 0;
        g.simultan5to3axis = number_after(line, L"SIMULTAN5TO3AXIS=", v) ? v : SIMULTAN5TO3AXIS_DEFAULT;
    }
    if (has(line, L"FORCESIMULTAN5TO3AXIS"))
        flags |= 0x40000000;
    if (has(line, L"CIRCLE5TO3AXIS"))
        flags |= 0x80080000;
    if (has(line, L"NOTDRILL")) {
        if (has(line, L"NOTDRILL5AXIS"))
            flags |= 0x4000;
        else
            s.plane_opts |= 8;
    }
    if (has(line, L"ADDPIVOTDIST"))
        flags |= 0x800000;
    s.trans_flags = flags;

    // A mode word the list does not hold turns no planes; a misspelt option is lost.
    if (std::none_of(std::begin(plane_modes), std::end(plane_modes),
                     [&](const PlaneMode& m) { return word == m.word; })) {
        std::wstring modes;
        for (const PlaneMode& m : plane_modes)
            modes += (modes.empty() ? L"" : L", ") + std::wstring(m.word);
        prm_warning(r.line_no,
                    format_wstring(L"PLANETRANS knows no mode %s (it knows %s): the setup turns no planes: ",
                                   word.empty() ? std::wstring(L"(none given)") : visible_text(word), modes),
                    line);
    }
    warn_unknown_words(line, L"PLANETRANS", pos,
                       {L"RAWANGLES", L"FORCEXINXZ", L"FORCEYINXZ", L"PREROTATION", L"PRETHIRDATION", L"TOPISTOP",
                        L"MAP", L"NOTMAPOUT", L"SEMIPLANE", L"NOFACEPLANE", L"NOCROSSPLANE", L"CROSSDRILL",
                        L"SIMULTAN5AXIS", L"SIMULTAN5TO3AXIS", L"CIRCLE5TO3AXIS", L"NOTDRILL", L"ADDPIVOTDIST"});
}

// PLANE_AT_ZERO x y z: the plane frame's Z row (missing numbers are 0).
void read_plane_at_zero(Reader& r, const std::wstring& line)
{
    double v[3];
    scan_zeroed(line, 13, v, 3);
    Mat3& m = r.s().plane;
    m[6] = v[0];
    m[7] = v[1];
    m[8] = v[2];
}

// PBASE_AT_ZERO x y z: the plane frame's X row.
void read_pbase_at_zero(Reader& r, const std::wstring& line)
{
    size_t pos = 13;
    scan_row(line, pos, r.s().plane, 0);
}

// TOOL_AT_ZERO_AGGR words: an aggregate head; every such line starts afresh.
void read_tool_at_zero_aggr(Reader& r, const std::wstring& line)
{
    SetupRecord& s = r.s();
    s.map_offset = 0;
    s.aggr_on = 1;
    if (has(line, L"OFFSET"))
        s.aggr_on = 2;
    if (has(line, L"OFFSETXY"))
        s.aggr_on = 3;
    if (has(line, L"TOOLLENGTH"))
        s.aggr_on += 10;
    if (has(line, L"MAP_OFFSET"))
        s.map_offset = 1;
}

// TOOL_AT_ZERO x y z n.
void read_tool_at_zero(Reader& r, const std::wstring& line)
{
    SetupRecord& s = r.s();
    r.note(r.source[r.current].tool_at_zero, line);
    size_t pos = 12;
    (void)(scan_double(line, pos, s.tool0.x) && scan_double(line, pos, s.tool0.y) &&
           scan_double(line, pos, s.tool0.z) && scan_int(line, pos, s.tool_at_zero));
}

void read_x_direction(Reader& r, const std::wstring& line)
{
    r.note(r.source[r.current].x_direction, line);
    scan_vec3(line, 11, r.s().base0);
}
void read_base_at_zero(Reader& r, const std::wstring& line)
{
    r.note(r.source[r.current].x_direction, line);
    scan_vec3(line, 12, r.s().base0);
}
void read_extra_offset(Reader& r, const std::wstring& line) { scan_vec3(line, 12, r.s().extra_offset, POSITION_MAX); }
void read_holder_offset(Reader& r, const std::wstring& line) { scan_vec3(line, 13, r.s().holder_offset, POSITION_MAX); }
void read_tool_offset(Reader& r, const std::wstring& line) { scan_vec3(line, 11, r.s().tool_offset, POSITION_MAX); }

// Nine numbers, row by row.
void read_matrix(const std::wstring& line, size_t pos, Mat3& m)
{
    (void)(scan_row(line, pos, m, 0) && scan_row(line, pos, m, 1) && scan_row(line, pos, m, 2));
}

void read_holder_matrix(Reader& r, const std::wstring& line) { read_matrix(line, 13, r.s().holder_matrix); }
void read_tool_matrix(Reader& r, const std::wstring& line) { read_matrix(line, 11, r.s().tool_matrix); }

// ---------------------------------------------------------------------------
// Drilling and polar options
// ---------------------------------------------------------------------------

// DRILLRAPIDFEED value words: drill cycles written as moves at this feed. The
// cycle-number range is set only with a value of 0 or more.
void read_drillrapidfeed(Reader& r, const std::wstring& line)
{
    SetupRecord& s = r.s();
    size_t pos = 15;   // the keyword and one more character
    scan_double(line, pos, s.drillrapidfeed);
    if (!(s.drillrapidfeed >= 0))
        return;
    s.drillrapidfeed_low = -1;
    s.drillrapidfeed_high = 9999;
    if (has(line, L"5AXIS"))
        s.drillrapidfeed_5axis = 1;
    if (has(line, L"NOTINTOP"))
        s.drillrapidfeed_notintop = 1;
    if (has(line, L"OUTCYCLE"))
        s.drillrapidfeed_outcycle = 1;
    if (has(line, L"LT")) {
        const int n = key_int(line, L"LT", -1);
        if (n >= 0 && n <= 9)
            s.drillrapidfeed_low = n;
    } else if (has(line, L"GT")) {
        const int n = key_int(line, L"GT", -1);
        if (n >= 0 && n <= 9)
            s.drillrapidfeed_high = n;
    } else if (has(line, L"MI")) {
        const int n = key_int(line, L"MI", -1);
        if (n >= 0 && n <= 10)
            s.drillrapidfeed_mi = n;
    } else if (has(line, L"ALL")) {
        s.drillrapidfeed_high = 0;
    }
}

void read_polardrilladjust(Reader& r, const std::wstring& line)
{
    r.s().polardrilladjust = has(line, L"MINUS") ? -1 : 1;
}

// COSMRk / SINMRk (or COSMIk / SINMIk) tokens: per token a misc reference, the
// cosine token also the value 1.0; other tokens give their integer value.
void read_polar_tokens(SetupRecord& s, const std::wstring& line, const wchar_t* cos_word, const wchar_t* sin_word,
                       int (&refs)[3])
{
    size_t pos = 6;
    std::wstring token;
    const size_t len = std::wcslen(cos_word);
    int k = 0;
    for (; k < 3 && scan_token(line, pos, token, std::wstring::npos); ++k) {
        if (real_length(token, 0)) {   // a number, read whole
            coord_by_axis(s.polar_dir, k) = token_int(line, token);
            continue;
        }
        if (prm_ref_glued(line, token, cos_word) || prm_ref_glued(line, token, sin_word))
            return;
        const std::wstring word = cut_token(token, VALUE_TOKEN_MAX);
        const int n = wstring_to_int(word.substr(std::min(len, word.size())));
        if (word.compare(0, len, cos_word) == 0 && n >= 1 && n <= 10) {
            refs[k] = n;
            coord_by_axis(s.polar_dir, k) = 1.0;
        } else if (word.compare(0, len, sin_word) == 0 && n >= 1 && n <= 10) {
            refs[k] = -n;
        } else {
            coord_by_axis(s.polar_dir, k) = token_int(line, word);
        }
    }
    if (k == 3)
        scan_int(line, pos, s.polar_int);
}

// POLAR x y z n words: polar interpolation in the current setup; three zero
// values switch nothing on and only the misc number is taken.
void read_polar(Reader& r, const std::wstring& line)
{
    SetupRecord& s = r.s();
    if (contains(line, L"COSMR") && contains(line, L"SINMR")) {
        read_polar_tokens(s, line, L"COSMR", L"SINMR", s.polar_mr);
    } else if (contains(line, L"COSMI") && contains(line, L"SINMI")) {
        read_polar_tokens(s, line, L"COSMI", L"SINMI", s.polar_mi_ref);
    } else {
        size_t pos = 5;
        (void)(scan_double(line, pos, s.polar_dir.x) && scan_double(line, pos, s.polar_dir.y) &&
               scan_double(line, pos, s.polar_dir.z) && scan_int(line, pos, s.polar_int));
    }

    if (s.polar_dir.x != 0 || s.polar_dir.y != 0 || s.polar_dir.z != 0) {
        s.polar = has(line, L"PLANETRANS") ? 2 : 1;
        read_polar_words(line, s.polar_nonevercalc);
        if (has(line, L"ONLYDRILL")) {
            if (has(line, L"ONLYDRILL=MI")) {
                const int k = key_int(line, L"ONLYDRILL=MI", 0);
                if (k < 0 || k > 10)
                    return;   // not a misc integer: the line ends here
                s.polar_onlydrill_mi = k;
            } else {
                s.polar_onlydrill = 1;
            }
        }
    }
    if (contains(line, L" MI"))
        g.polar_mi = int_after(line, L" MI");
}

void read_axissubst(Reader& r, const std::wstring& line)
{
    read_axissubst_values(line, r.s());
}

void read_drilladjust(Reader& r, const std::wstring& line)
{
    int v = 1;
    if (line_starts_with(line, L"DRILLADJUSTX"))
        v = 0x11;
    else if (line_starts_with(line, L"DRILLADJUSTY"))
        v = 0x21;
    else if (line_starts_with(line, L"DRILLADJUSTZ"))
        v = 0x41;
    r.s().drilladjust = v;
}

// DRILL5AXISMAX tilt rotate third: motion thresholds, as numbers or as misc
// references MRk / MIk.
void read_drill5axismax(Reader& r, const std::wstring& line)
{
    SetupRecord& s = r.s();
    if (has(line, L"REMOVEG0"))
        g.removeg0 = 1;
    size_t pos = 13;
    if (!contains(line, L"MR") && !contains(line, L"MI")) {
        (void)(scan_double(line, pos, s.drill5axismax[0]) && scan_double(line, pos, s.drill5axismax[1]) &&
               scan_double(line, pos, s.drill5axismax[2]));
        return;
    }
    std::wstring token;
    for (int k = 0; k < 3 && scan_token(line, pos, token, std::wstring::npos); ++k) {
        if (real_length(token, 0)) {   // a number, read whole
            s.drill5axismax[k] = token_int(line, token);
            continue;
        }
        if (prm_ref_glued(line, token, L"MR") || prm_ref_glued(line, token, L"MI"))
            return;
        const std::wstring word = cut_token(token, VALUE_TOKEN_MAX);
        const int n = word.size() > 2 ? wstring_to_int(word.substr(2)) : 0;
        if (word.compare(0, 2, L"MR") == 0 && n >= 1 && n <= 10)
            s.drill5axismax_mr[k] = n;
        else if (word.compare(0, 2, L"MI") == 0 && n >= 1 && n <= 10)
            s.drill5axismax_mi[k] = n;
        else
            s.drill5axismax[k] = token_int(line, word);
    }
}

// DRILLCYCLE n words: the cycle of a drill aggregate (DRILL setups only).
void read_drillcycle(Reader& r, const std::wstring& line)
{
    SetupRecord& s = r.s();
    s.drill_aggr_number = int_from(line, 10);
    const bool mpr = has(line, L"MPR"), drh = has(line, L"DRH");
    if (mpr)
        s.drill_aggr_cycle |= drh ? 2 : 2 | 8;
    if (drh)
        s.drill_aggr_cycle |= mpr ? 1 : 1 | 4;
}

// SAWCYCLE n: the cycle of a saw aggregate (SAW setups only).
void read_sawcycle(Reader& r, const std::wstring& line)
{
    r.s().saw_aggr_cycle = int_from(line, 8);
}

bool is_drill_setup(const Reader& r) { return setups[r.current].drill_aggr_cycle != 0; }
bool is_saw_setup(const Reader& r) { return setups[r.current].saw_aggr != 0; }

// ---------------------------------------------------------------------------
// Motion and repositioning options
// ---------------------------------------------------------------------------

template <uint32_t Bits>
void read_mode(Reader& r, const std::wstring&)
{
    r.s().mode |= Bits;
}

void read_reposnullchg(Reader& r, const std::wstring& line)
{
    r.s().mode |= MODE_REPOS;
    if (has(line, L"NOT5AXDRILL"))
        r.s().mode |= MODE_NOT5AXDRL;
}

void read_topreposition(Reader& r, const std::wstring& line)
{
    r.s().mode |= MODE_TOPREPOS;
    if (has(line, L"ALTERNATE"))
        r.s().alternate = 1;
}

// NEVERCALC words: the setup writes the input positions; PREROT calculates half.
void read_nevercalc(Reader& r, const std::wstring& line)
{
    uint32_t& mode = r.s().mode;
    mode |= MODE_NOCALC;
    if (has(line, L"MAP"))
        mode |= MODE_MAP;
    if (has(line, L"BALL"))
        mode |= MODE_ONLYBALL;
    if (has(line, L"PREROT"))
        mode = (mode & ~static_cast<uint32_t>(MODE_NOCALC)) | MODE_HALFCALC;
    if (has(line, L"POLARDRILL"))
        mode |= MODE_POLARDRILL;
    else if (has(line, L"POLAR"))
        mode |= MODE_POLAR;
    if (r.current == 0)
        r.axis_flags |= 0x10;
}

template <int Value>
void read_straightsrf(Reader& r, const std::wstring&)
{
    r.s().straightsrf = Value;
}

template <int Value>
void read_ram_strategy(Reader& r, const std::wstring&)
{
    r.s().ram_strategy = Value;
}

void read_nextinturret(Reader&, const std::wstring&)
{
    g.nextinturret = 1;
}

// Each level of the polar refinement may double the points of a segment:
// more than 16 levels (65536 points a segment) would only flood the output.
constexpr int MAX_POLAR_REFINE_DEPTH = 16;

void read_maxopdeldybde(Reader&, const std::wstring& line)
{
    const int n = int_from(line, 13);
    g.maxopdeldybde = std::clamp(n, 1, MAX_POLAR_REFINE_DEPTH);
}

// PREVTILT / PREVROT / PREVANGLE / PREVTHIRD: the start angle of an axis, or the
// misc value that gives it at run time.
void read_prev(const std::wstring& line, const wchar_t* keyword, double& angle, int& mi, int& mr)
{
    if (has(line, L"MI"))
        mi = key_int(line, L"MI", 0);
    else if (has(line, L"MR"))
        mr = key_int(line, L"MR", 0);
    else
        angle = key_double(line, keyword);
    g.prev_in_setup = 1;
}

void read_prevtilt(Reader& r, const std::wstring& line)
{
    SetupRecord& s = r.s();
    read_prev(line, L"PREVTILT", s.prevtilt, s.prevtilt_mi, s.prevtilt_mr);
}

void read_prevrot(Reader& r, const std::wstring& line)
{
    SetupRecord& s = r.s();
    read_prev(line, L"PREVROT", s.prevangle, s.prevangle_mi, s.prevangle_mr);
}

void read_prevangle(Reader& r, const std::wstring& line)
{
    SetupRecord& s = r.s();
    read_prev(line, L"PREVANGLE", s.prevangle, s.prevangle_mi, s.prevangle_mr);
    if (has(line, L"FORCE"))
        g.use_init = 1;
}

void read_prevthird(Reader& r, const std::wstring& line)
{
    SetupRecord& s = r.s();
    read_prev(line, L"PREVTHIRD", s.prevthird, s.prevthird_mi, s.prevthird_mr);
}

// ---------------------------------------------------------------------------
// The keyword chain
// ---------------------------------------------------------------------------

struct Link {
    const wchar_t* keyword;
    void (*handle)(Reader&, const std::wstring&);
    const wchar_t* unless = nullptr;                 // a longer keyword this link leaves alone
    bool (*when)(const Reader&) = nullptr;           // the link applies only when this holds
};

// In test order; the first link whose keyword starts the line handles it.
const Link chain[] = {
    {L"ROTATE", read_rotate},
    {L"TILTING", read_tilting},
    {L"THIRD", read_third},
    {L"AXIS", read_axis, L"AXISSUBST"},
    {L"POINT2", read_point2},
    {L"POINT", read_point},
    {L"OPTIMIZE", read_optimize},
    {L"5XTHIRDS", read_ignored},
    {L"LIMITMR", read_limitmr},
    {L"LIMITMI", read_limitmi},
    {L"LIMIT", read_limit},
    {L"EXTRALIMIT", read_extralimit},
    {L"SETUP_DESC", read_setup_desc},
    {L"SETUP", read_setup_line},
    {L"PLANETRANSLIMITS", read_planetranslimits},
    {L"PLANETRANS", read_planetrans},
    {L"PLANE_AT_ZERO", read_plane_at_zero},
    {L"PBASE_AT_ZERO", read_pbase_at_zero},
    {L"TOOL_AT_ZERO_AGGR", read_tool_at_zero_aggr},
    {L"TOOL_AT_ZERO", read_tool_at_zero},
    {L"X_DIRECTION", read_x_direction},
    {L"BASE_AT_ZERO", read_base_at_zero},
    {L"EXTRA_OFFSET", read_extra_offset},
    {L"HOLDER_MATRIX", read_holder_matrix},
    {L"HOLDER_OFFSET", read_holder_offset},
    {L"TOOL_MATRIX", read_tool_matrix},
    {L"TOOL_OFFSET", read_tool_offset},
    {L"DRILLRAPIDFEED", read_drillrapidfeed},
    {L"POLARDRILLADJUST", read_polardrilladjust},
    {L"POLAR", read_polar},
    {L"AXISSUBST", read_axissubst},
    {L"DRILLADJUST", read_drilladjust},
    {L"DRILL5AXISMAX", read_drill5axismax},
    {L"DOPLANEMAP", read_mode<MODE_DOMAP>},
    {L"NOPLANEMAP", read_mode<MODE_NOMAP>},
    {L"NOTREPOSTOOLCHG", read_mode<MODE_NOTREPOS>},
    {L"REPOSNULLCHG", read_reposnullchg},
    {L"REPOSOPNULLCHG", read_mode<MODE_REPOSOP>},
    {L"REPOSIMULTAN", read_mode<MODE_REPOSIM>},
    {L"NOTREPOSIM5TO4", read_mode<MODE_NOTREPOS5TO4>},
    {L"REPOSG107G112", read_mode<MODE_REPOSG107G112>},
    {L"TOPREPOSITION", read_topreposition},
    {L"TOPPOSITION", read_topreposition},
    {L"NEVERCALC", read_nevercalc},
    {L"STRAIGHTSRF4AX", read_straightsrf<1>},
    {L"STRAIGHTSRF5AX", read_straightsrf<2>},
    {L"DYNAMICMEM", read_ram_strategy<1>},
    {L"DOUBLEDYNAMICMEM", read_ram_strategy<2>},
    {L"DRILLCYCLE", read_drillcycle, nullptr, is_drill_setup},
    {L"SAWCYCLE", read_sawcycle, nullptr, is_saw_setup},
    {L"SPACEANGLES", read_mode<MODE_SPACE>},
    {L"NEXTINTURRET", read_nextinturret},
    {L"MAXOPDELDYBDE", read_maxopdeldybde},
    {L"PREVTILT", read_prevtilt},
    {L"PREVROT", read_prevrot},
    {L"PREVANGLE", read_prevangle},
    {L"PREVTHIRD", read_prevthird},
};

// A number written straight after its keyword ("POINT0 12.5 3",
// "DRILLRAPIDFEED500") would be read from the wrong column, cut or lost: the
// definition is fatal. The headers' and LIMITMR/LIMITMI's own digits ("THIRD2",
// "LIMITMR3") and a setup's key or description belong to the keyword.
bool number_runs_into(const std::wstring& line, const wchar_t* keyword)
{
    for (const wchar_t* own : {L"ROTATE", L"TILTING", L"THIRD", L"LIMITMR", L"LIMITMI", L"SETUP_DESC", L"SETUP",
                               L"5XTHIRDS"})
        if (std::wcscmp(keyword, own) == 0)
            return false;
    const size_t at = std::wcslen(keyword);
    const size_t len = real_length(line, at);
    if (len == 0)
        return false;
    size_t end = at;
    while (end < line.size() && !is_scan_space(line[end]))
        ++end;
    prm_fatal(line, format_wstring(L"the number %s runs into the keyword %s", prm_quoted(line.substr(at, end - at)),
                                   keyword));
    return true;
}

// A line that starts with a small letter is a comment by the format; one whose
// first word, in capitals, is a keyword of the section ("limit -30 110 ...") is
// most likely that keyword typed in lower case, and it is said.
void warn_lower_case_keyword(const Reader& r, const std::wstring& line)
{
    const std::wstring word = first_word_upper(line);
    for (const Link& link : chain) {
        if (!line_starts_with(word, link.keyword))
            continue;
        // The whole word, or the keyword with its own digits or key (THIRD2, LIMITMR3, SETUP[2]).
        const std::wstring rest = word.substr(std::wcslen(link.keyword));
        if (!rest.empty() && rest[0] != L'[' && rest.find_first_not_of(L"0123456789") != std::wstring::npos)
            continue;
        prm_warning(r.line_no,
                    format_wstring(L"%s is written in small letters: a line that starts with a small letter is a "
                                   L"comment, so this one is ignored: ",
                                   std::wstring(link.keyword)),
                    line);
        return;
    }
}

// A line that no keyword names is logged: a misspelt keyword must not vanish.
void read_keyword_line(Reader& r, const std::wstring& line)
{
    bool known = false;
    for (const Link& link : chain) {
        if (!line_starts_with(line, link.keyword))
            continue;
        known = true;
        if (link.unless && line_starts_with(line, link.unless))
            continue;
        if (link.when && !link.when(r))
            continue;
        if (number_runs_into(line, link.keyword))
            return;
        link.handle(r, line);
        return;
    }
    if (known)
        return;
    // A misspelt axis header ("ROTAT TABLE") leaves the axis lines under it to
    // the axis before it.
    const auto found = r.source.find(r.current);
    const int before = found == r.source.end() ? 0 : found->second.header[r.axis].line;
    if (has(line, L"HEAD") || has(line, L"TABLE"))
        prm_warning(r.line_no,
                    before != 0
                        ? format_wstring(L"unknown keyword, line ignored; as an axis header it counts for nothing: the "
                                         L"AXIS, POINT and LIMIT lines under it change the %s axis of line %d: ",
                                         axis_names[r.axis], before)
                        : format_wstring(L"unknown keyword, line ignored; as an axis header it counts for nothing: the "
                                         L"AXIS, POINT and LIMIT lines under it change the %s axis, which no header "
                                         L"defines: ",
                                         axis_names[r.axis]),
                    line);
    else
        prm_warning(r.line_no, L"unknown keyword, line ignored: ", line);
}

// The later of two lines (the one that completes the fault), the first when only it was written.
const Reader::Source& later(const Reader::Source& a, const Reader::Source& b) { return b.line > a.line ? b : a; }

std::wstring vec_text(const Vec3& v) { return format_wstring(L"%g %g %g", v.x, v.y, v.z); }

// Names, for a setup that post_init_setup refused, the line and the cause.
void explain_setup_fault(const Reader& r, int index, int fault)
{
    const SetupRecord& s = setups[index];
    const std::wstring setup =
        g.n_sets > 1 || g.setup_id[index] != 0 ? format_wstring(L"SETUP[%d]", g.setup_id[index]) : L"the machine";
    const auto found = r.source.find(index);
    const Reader::SetupSource where = found == r.source.end() ? Reader::SetupSource{} : found->second;
    if (fault == SETUP_AXES_DEGENERATE) {
        // Either the two axes are parallel, or the tilt turns the tool about
        // itself; the smaller sine is the one that leaves the tool no way to go.
        Vec3 a, rot, b, c;
        unit_vec3(s.direction[AXIS_TILT], a);
        unit_vec3(s.direction[AXIS_ROTATE], rot);
        unit_vec3(s.tool0, b);
        cross_vec3(a, rot, c);
        const double axes_sine = length_vec3(c);
        cross_vec3(a, b, c);
        if (axes_sine <= length_vec3(c)) {
            const Reader::Source& tilt = where.axis[AXIS_TILT];
            const Reader::Source& rotate = where.axis[AXIS_ROTATE];
            const bool rotate_last = rotate.line >= tilt.line;
            const Reader::Source& at = rotate_last ? rotate : tilt;
            prm_fatal_at(at.line, at.text,
                         format_wstring(L"the %s axis of %s is parallel to its %s axis (line %d): the two turn the "
                                        L"tool about one direction only",
                                        rotate_last ? L"rotating" : L"tilting", setup,
                                        rotate_last ? L"tilting" : L"rotating", (rotate_last ? tilt : rotate).line));
        } else {
            const Reader::Source& at = later(where.axis[AXIS_TILT], where.tool_at_zero);
            prm_fatal_at(at.line, at.text,
                         format_wstring(L"the tilting axis of %s is parallel to its tool at zero (TOOL_AT_ZERO %s): "
                                        L"tilting never turns the tool",
                                        setup, vec_text(s.tool0)));
        }
    } else {
        const Reader::Source& at = later(where.x_direction, where.tool_at_zero);
        prm_fatal_at(at.line, at.text,
                     format_wstring(L"the X direction and the tool at zero of %s are not perpendicular "
                                    L"(X_DIRECTION %s, TOOL_AT_ZERO %s as unit vectors)",
                                    setup, vec_text(s.base0), vec_text(s.tool0)));
    }
}

// After the last line: completes every setup and reports them.
int finish_setups(int& sets, const Reader& r)
{
    if (g.n_sets < 1)
        g.n_sets = 1;
    if (g.n_sets >= 2)
        for (int i = 0; i < g.n_sets; ++i)
            log_line(format_wstring(L"Setup[%d] Id:%d %s", i, g.setup_id[i], setups[i].name));

    bool rotary = false;
    for (int i = 0; i < g.n_sets; ++i) {
        if (const int fault = post_init_setup(i); fault != SETUP_USABLE) {
            log_line(format_wstring(L"post_init_setup(i=%d)FATAL_MACHINE", i));
            explain_setup_fault(r, i, fault);
            return 8192;
        }
        setups[i].desc_end = 10000.0;
        rotary = rotary || setups[i].n_axes != 0;
    }

    sets = 0;
    if (rotary || g.n_sets >= 2) {
        for (int i = 0; i < g.n_sets; ++i)
            log_setup(i);
        sets = g.n_sets;
    }
    return 0;
}

} // namespace

int read_setup(PrmStream& in, bool pst_mode, uint32_t& axes, int& sets, uint32_t& axis_flags)
{
    axes = 0;
    sets = 0;
    prm_fatal_reason.clear();
    init_setup(0);
    g.n_sets = 0;
    Reader r{axes, axis_flags};
    bool comment = false;

    std::wstring line;
    int code = SECTION_NONE;
    while (in.get_line(line)) {
        if (read_prm_line(line, pst_mode, true))
            continue;
        if (line[0] != L'5' && (line[0] < L'A' || line[0] > L'Z')) {
            if (line[0] >= L'a' && line[0] <= L'z' && !comment && (!pst_mode || pst_section_started)) {
                r.line_no = in.line_number();
                if (!warn_small_header(r.line_no, line, L"SETUP"))
                    warn_lower_case_keyword(r, line);
            }
            continue;
        }
        // Headers count before the gate: a post file line such as "#MISC" ahead of
        // KMV_SECTION_START opens that section.
        if ((code = stop_check(line, pst_mode)) != SECTION_NONE)
            break;
        if (pst_mode && !pst_section_started) {
            if (line_starts_with(line, L"KMV_SECTION_START"))
                pst_section_started = 1;
            continue;
        }
        if (line_starts_with(line, L"COMMENTOFF")) {
            comment = false;
            continue;
        }
        if (line_starts_with(line, L"COMMENT")) {
            comment = true;
            continue;
        }
        if (comment)
            continue;
        // Beyond the table nothing is read: the last setup keeps its own lines.
        r.line_no = in.line_number();
        if (r.overflow) {
            if (line_starts_with(line, L"SETUP") && !line_starts_with(line, L"SETUP_DESC"))
                read_setup_line(r, line);
            continue;
        }
        read_keyword_line(r, line);
    }

    // An axis whose header came without any AXIS line turns about nothing, as
    // one given "AXIS 0 0 0" would.
    for (int i = 0; i < std::max(g.n_sets, 1) && !r.fatal(); ++i) {
        for (int a = 0; a < 3 && !r.fatal(); ++a) {
            const Vec3& d = setups[i].direction[a];
            if (!setups[i].present[a] || d.x != 0 || d.y != 0 || d.z != 0)
                continue;
            static const wchar_t* const names[] = {L"tilting", L"rotating", L"third"};
            const std::wstring setup =
                g.n_sets > 0 ? format_wstring(L"SETUP[%d]", g.setup_id[i]) : std::wstring(L"the machine");
            const auto found = r.source.find(i);
            const Reader::Source header = found == r.source.end() ? Reader::Source{} : found->second.header[a];
            prm_fatal_at(header.line, header.text,
                         format_wstring(L"the %s axis of %s has no direction: it has no AXIS line", names[a], setup));
            }
    }
    // A rotate head over a tilting table turns the tool about the rotate axis
    // inside the tilt: the angle solution (tilt inside the rotate) and the
    // positions have no form for it, and written angles would point the tool
    // elsewhere. Refused rather than converted wrongly.
    for (int i = 0; i < std::max(g.n_sets, 1) && !r.fatal(); ++i) {
        const SetupRecord& s = setups[i];
        if (!(s.present[0] && s.present[1] && s.head[1] && !s.head[0]))
            continue;
        const std::wstring setup =
            g.n_sets > 0 ? format_wstring(L"SETUP[%d]", g.setup_id[i]) : std::wstring(L"the machine");
        const auto found = r.source.find(i);
        const Reader::SetupSource where = found == r.source.end() ? Reader::SetupSource{} : found->second;
        const Reader::Source& at = later(where.header[AXIS_TILT], where.header[AXIS_ROTATE]);
        prm_fatal_at(at.line, at.text,
                     format_wstring(L"%s has a ROTATE HEAD over a TILTING TABLE: this mounting is not supported", setup));
    }
    if (r.fatal()) {
        log_line(L"FATAL_MACHINE " + prm_fatal_reason);
        return 8192;
    }
    if (finish_setups(sets, r) != 0)
        return 8192;
    log_line(L"Setup End");
    log_line(L"");
    return code;
}
