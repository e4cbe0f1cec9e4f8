// kmv_drill_head.cpp - multi-spindle drill heads (see kmv_drill_head.h).
//
// Hole points are compared in world coordinates, the frame the host gives the
// marks in. A stroke is written as one 81 record at the output point of the
// spindle that was chosen for its hole, with masks of every spindle that drills
// in that stroke.
#include "engine/kmv_drill_head.h"

#include "engine/kmv_conv.h"
#include "engine/kmv_coor.h"
#include "engine/kmv_drill.h"
#include "engine/kmv_log.h"
#include "engine/kmv_matrix.h"
#include "engine/kmv_prm.h"
#include "engine/kmv_scan.h"
#include "engine/kmv_text.h"
#include "host/host.h"
#include "platform/platform.h"

#include <algorithm>
#include <cmath>

namespace {

// Marks and holes this close are one point; diameters this close are one size.
constexpr double HEAD_EPS = 0.01;
// A full circle's sweep differs from 2 pi by less than this.
constexpr double FULL_CIRCLE_EPS = 1.7453292519943296e-5;
constexpr double TWO_PI = 6.283185307179586;
// Only this many characters of the head file's first line and of the .drd line count.
constexpr size_t FIRST_LINE_MAX = 128;
// Five masks of 24 bits: spindles this far above the lowest have no bit.
constexpr int MASK_SPINDLES = 120;
// No drill head reaches this far: a spindle position, length or diameter
// beyond it is refused before its tip or a stroke overflows.
constexpr double HEAD_VALUE_MAX = 1e6;

void log_head(const char* function, const std::wstring& message) { log_write("kmv_drill_head", function, message); }

// Rows of the "drh" text table give every message here. Row 3 also acts as a switch in
// read_drill_head: left empty, it suppresses the box that reports a head was read.
std::wstring text(int row)
{
    std::wstring t;
    get_text(L"drh", t, row);
    return t;
}

Vec3 vec(const double p[3]) { return Vec3{p[0], p[1], p[2]}; }

// The first entry of a hole's spindle list is its state: 0 (or an empty list) means no spindle
// yet, a positive number is the spindle whose stroke drills it, and -1 means another hole's stroke
// drills it along. The matching, ordering and output steps all branch on this value.
int first_slot(const HeadHole& h) { return h.spindles.empty() ? 0 : h.spindles.front(); }

// Kinds up to 1 are V, 2 to 6 are H and the rest A. These are the letters a SORT order may name,
// so is_class must accept the same set.
char class_of(int kind) { return kind <= 1 ? 'V' : kind <= 6 ? 'H' : 'A'; }

bool same_size(double a, double b) { return std::fabs(a - b) <= HEAD_EPS; }

// The point of a mark's circle with the line that stands on it along the view.
bool mark_of(const host::PartArc& arc, const std::vector<host::PartLine>& lines, double& diameter, double& length,
             double& angle, int& kind, int& colour)
{
    // The sign of the sweep does not matter, so circles drawn either way round count. The
    // comparison is negated so that a NaN sweep is refused as well.
    if (!(std::fabs(std::fabs(arc.sweep) - TWO_PI) < FULL_CIRCLE_EPS))
        return false;
    const Vec3 c = vec(arc.centre);
    Vec3 axis;
    unit_vec3(vec(arc.view_axis), axis);
    for (const host::PartLine& l : lines) {
        // Colour and level tie a line to its circle, which keeps marks that stand at the same
        // place on other levels apart.
        if (l.colour != arc.colour || l.level != arc.level)
            continue;
        const Vec3 a = vec(l.p1), b = vec(l.p2);
        Vec3 d;
        sub_vec3(b, a, d);
        Vec3 along;
        // The line is split into a part along the view axis and a remainder. A remainder longer
        // than HEAD_EPS means the line leans, so it is not this circle's mark. The axis must be of
        // unit length for this projection to hold.
        scale_vec3(dot_vec3(d, axis), axis, along);
        Vec3 across;
        sub_vec3(d, along, across);
        if (length_vec3(across) > HEAD_EPS)
            continue;
        // One end has to sit on the circle's centre. The nearer end is then the mouth of the hole
        // and the farther one gives its length, whichever way the line was drawn.
        const double da = distance_vec3(a, c), db = distance_vec3(b, c);
        if (da > HEAD_EPS && db > HEAD_EPS)
            continue;
        const Vec3& near_end = da <= db ? a : b;
        const Vec3& far_end = da <= db ? b : a;
        diameter = 2 * arc.radius;
        length = std::max(da, db);
        // The angle is taken in the XY plane only, from the centre outwards. For a line exactly
        // along Z both differences are 0 and atan2 gives 0.
        angle = std::atan2(far_end.y - near_end.y, far_end.x - near_end.x);
        kind = arc.view;
        colour = arc.colour;
        return true;
    }
    // The output arguments are written only on success, so after false they still hold what the
    // caller put there.
    return false;
}

// Spindle S2 drills hole h2 in the stroke of spindle s on hole h.
bool drills_too(const HeadSpindle& s, const HeadHole& h, const HeadSpindle& s2, const HeadHole& h2)
{
    // The second spindle must match the second hole's size and point the same way as both holes,
    // since one stroke moves the whole head in one direction.
    if (!same_size(s2.value, h2.diameter) || s2.direction != h2.kind || s2.direction != h.kind)
        return false;
    // The holes must lie apart exactly as the spindle tips do. With tips at x 0 and x 32, a stroke
    // on a hole at x 100 also drills a hole at x 132, provided y and z agree within HEAD_EPS.
    return std::fabs((h2.point.x - h.point.x) - (s2.tip.x - s.tip.x)) <= HEAD_EPS &&
           std::fabs((h2.point.y - h.point.y) - (s2.tip.y - s.tip.y)) <= HEAD_EPS &&
           std::fabs((h2.point.z - h.point.z) - (s2.tip.z - s.tip.z)) <= HEAD_EPS;
}

const HeadSpindle* partner(const DrillHeadDef& drh, const HeadSpindle& s, const HeadHole& h, const HeadHole& h2)
{
    // The first spindle in file order wins. A spindle whose direction equals the hole's kind is
    // its own partner for that same hole, as all offsets are 0; the scoring in report_drill_head
    // counts on this.
    for (const HeadSpindle& s2 : drh.spindles)
        if (drills_too(s, h, s2, h2))
            return &s2;
    return nullptr;
}

// The point the ordering measures a hole by: its output point, shifted with
// SORT DIST by the distance in the hole's direction.
Vec3 sort_point(const HeadHole& h, const DrillHeadDef& drh)
{
    Vec3 p = h.out;
    if (!(drh.flags & 1))
        return p;
    const double d = drh.sort_dist;
    // Kinds 0, 1 and 4 are not shifted. The others move to the side on which output_drill_head
    // puts the top point, so the distance is measured from where the stroke begins rather than
    // from the hole.
    switch (h.kind) {
    case 0: case 1: case 4: break;
    case 2: p.y -= d; break;
    case 3: p.y += d; break;
    case 5: p.x += d; break;
    case 6: p.x -= d; break;
    default:
        p.x += std::cos(h.angle) * d;
        p.y += std::sin(h.angle) * d;
        break;
    }
    return p;
}

void warn(int count, int row)
{
    host::current().message_box(format_wstring(L"%d %s", count, text(row)), L"DRH", host::MB_OK | host::MB_ICONWARNING);
}

} // namespace

// ---------------------------------------------------------------------------
// Reading the head
// ---------------------------------------------------------------------------

Vec3 spindle_tip(const Vec3& p, double l, int direction)
{
    // Directions 1 to 6 run along one axis each, and the length is added towards the tip: a
    // spindle at z 0 with length 80 and direction 1 has its tip at z -80. Any other direction
    // leaves the tip at the given position and ignores the length.
    switch (direction) {
    case 1: return Vec3{p.x, p.y, p.z - l};
    case 2: return Vec3{p.x, p.y + l, p.z};
    case 3: return Vec3{p.x, p.y - l, p.z};
    case 4: return Vec3{p.x, p.y, p.z + l};
    case 5: return Vec3{p.x - l, p.y, p.z};
    case 6: return Vec3{p.x + l, p.y, p.z};
    default: return p;
    }
}

bool read_head_options(DrillHeadDef& drh, const std::wstring& full)
{
    // Options count only within the first 128 characters and before the first '('. The words are
    // found by plain search, so their order is free, except that DIST and the bracketed order must
    // follow SORT.
    std::wstring line = full.substr(0, std::min(full.size(), FIRST_LINE_MAX));
    const size_t comment = line.find(L'(');
    if (comment != std::wstring::npos)
        line.resize(comment);
    if (line.find(L"STOCK") != std::wstring::npos)
        drh.flags |= 8;
    if (line.find(L"SINGLE") != std::wstring::npos)
        drh.flags |= 2;
    if (line.find(L"USE_MIN_T") != std::wstring::npos)
        drh.flags |= 4;
    const size_t sort = line.find(L"SORT");
    if (sort == std::wstring::npos)
        return true;
    const size_t dist = line.find(L"DIST", sort);
    if (dist != std::wstring::npos) {
        drh.flags |= 1;
        // The value ends at white space or at '[', so "DIST 50[VHA]" reads as 50. Characters left
        // over behind a number make the whole line fail; a DIST without a number passes.
        const size_t at = skip_space(line, dist + 4);
        size_t end = at;
        while (end < line.size() && !is_scan_space(line[end]) && line[end] != L'[')
            ++end;
        const size_t len = real_length(line, at);
        if (len != 0 && at + len != end)
            return false;
        drh.sort_dist = wstring_to_double(line.substr(dist + 4));
        // A value that is not finite would make every sort distance useless, so it becomes 0. The
        // SORT DIST flag stays set and then shifts by nothing.
        if (!std::isfinite(drh.sort_dist))
            drh.sort_dist = 0;
    }
    const size_t open = line.find(L'[', sort);
    const size_t close = open == std::wstring::npos ? open : line.find(L']', open);
    // Only exactly three characters between the brackets count: in "[VHA]" the brackets lie 4
    // apart. Anything else becomes "Sort", which has no class letter in its first three places, so
    // output_drill_head keeps the holes in the order they were read.
    if (close != std::wstring::npos && close - open == 4)
        drh.sort_order = line.substr(open + 1, 3);
    else
        drh.sort_order = L"Sort";
    return true;
}

namespace {

// The head name that NAME.drd beside `file_name` gives (its first line up to a
// '.' or a control character), else NAME. False when the .drd names no file
// of its folder; `line` gets its first line.
bool head_name(const std::wstring& file_name, std::wstring& dir, std::wstring& base, std::wstring& name,
               std::wstring& line)
{
    std::wstring ext;
    split_file_name(file_name, dir, base, ext);
    name = base;
    // A missing .drd is no error: the head then carries the name of the post itself.
    std::FILE* f = platform::open_file(dir + base + L".drd", "rb");
    if (!f)
        return true;
    PrmStream lines(f);
    lines.get_line(line);
    std::fclose(f);
    line.resize(std::min(line.size(), FIRST_LINE_MAX));
    // Stopping at the first '.' drops an extension, and stopping at control characters drops a
    // carriage return: "HEAD7.DRH" gives HEAD7. An empty result is refused below.
    size_t end = 0;
    while (end < line.size() && line[end] != L'.' && line[end] >= 0x20)
        ++end;
    name = line.substr(0, end);
    // The head file lies in the post's folder: a name that leaves it is refused.
    return !name.empty() && name.find_first_of(L"/\\:") == std::wstring::npos;
}

} // namespace

std::vector<std::wstring> drill_head_files(const std::wstring& file_name)
{
    std::wstring dir, base, name, line;
    const bool named = head_name(file_name, dir, base, name, line);
    // The .drd is listed whether or not it exists. The .DRH joins only when its name was accepted,
    // so the list never points outside the post's folder.
    std::vector<std::wstring> files{dir + base + L".drd"};
    if (named)
        files.push_back(dir + name + L".DRH");
    return files;
}

// Returns the number of spindles kept, 0 when the head cannot be used. The path is set on each way
// out, also on failure, so that later messages can name the file. Earlier contents of drh are
// dropped first.
int read_drill_head(DrillHeadDef& drh, const std::wstring& file_name)
{
    drh = DrillHeadDef{};
    std::wstring dir, base, name, line;
    if (!head_name(file_name, dir, base, name, line)) {
        const std::wstring msg = format_wstring(L"%s: the drill head name %s is not a file name in the post's folder",
                                                dir + base + L".drd", platform::line_excerpt(line));
        log_head("read_drill_head", msg);
        host::current().message_box(msg, text(1), host::MB_OK | host::MB_ICONERROR);
        drh.path = dir + base + L".drd";
        return 0;
    }
    const std::wstring path = dir + name + L".DRH";
    drh.path = path;
    std::FILE* f = platform::open_file(path, "rb");
    if (!f) {
        log_head("read_drill_head", format_wstring(L"%s %s", text(6), path));
        host::current().message_box(format_wstring(L"%s %s", text(6), path), text(1), host::MB_OK);
        return 0;
    }
    // From here on the file is open and has to be closed by hand: refuse does it for a rejected
    // file, the end of the loop for an accepted one. A new early return must go through refuse.
    PrmStream lines(f);
    // A file refused as a whole: said, closed, and no spindle of it kept.
    auto refuse = [&](const std::wstring& msg) {
        std::fclose(f);
        log_head("read_drill_head", msg);
        host::current().message_box(msg, text(1), host::MB_OK | host::MB_ICONERROR);
        drh = DrillHeadDef{};
        drh.path = path;
        return 0;
    };
    line.clear();
    if (lines.get_line(line) && !read_head_options(drh, line)) {
        return refuse(format_wstring(L"%s line 1: the SORT DIST value cannot be read: %s", path,
                                     platform::line_excerpt(line)));
    }
    int beyond = 0;
    while (lines.get_line(line)) {
        int32_t number = 0, direction = 0;
        HeadSpindle s;
        NciScan scan(line);
        // From the spindle number on: "6.5 ..." is no spindle 6 at x 0.5.
        const uint64_t glued = nci_scan_glued;
        scan.i(number);
        // Lines that do not begin with a positive number are passed over, so remarks and blank
        // lines may stand between spindles. It also keeps 0 and -1 out of the spindle numbers,
        // which first_slot needs as states.
        if (!scan.ok() || number <= 0)
            continue;
        if (number == INT32_MAX) {
            // Clamped, a longer number would be taken for another spindle: refused, as written.
            const size_t at = skip_space(line, 0);
            size_t end = at;
            while (end < line.size() && !is_scan_space(line[end]))
                ++end;
            const std::wstring written = line.substr(at, end - at);
            // The sign and leading zeros are stripped before comparing, so "+002147483647" is
            // accepted as the highest number while "2147483648" is refused.
            if (written.find_first_not_of(L"+0") != std::wstring::npos &&
                written.substr(written.find_first_not_of(L"+0")) != L"2147483647") {
                return refuse(format_wstring(
                    L"%s line %d: spindle number \"%s\" is beyond the spindle numbers (1 to 2147483647): %s", path,
                    lines.line_number(), written, platform::line_excerpt(line)));
            }
        }
        // All seven fields are required, the spindle number included. The glued counter is
        // compared with its value from the start of this line, since it runs on from line to line.
        scan.d(s.pos.x).d(s.pos.y).d(s.pos.z).d(s.length).d(s.value).i(direction);
        // A spindle read as zeros would drill elsewhere or not at all, and one
        // read in part ("1,5", "1x" as the direction) would point another way.
        const bool unread = scan.count() < 7 || nci_scan_glued != glued;
        // Zero stands for "nothing beyond the limit", which works because 0 itself is within it.
        // The negated comparison also catches NaN, and the first bad value is the one reported.
        double beyond_value = 0;
        for (double v : {s.pos.x, s.pos.y, s.pos.z, s.length, s.value})
            if (!(std::fabs(v) <= HEAD_VALUE_MAX) && beyond_value == 0)
                beyond_value = v;
        if (unread || beyond_value != 0) {
            return refuse(unread ? format_wstring(L"%s line %d: spindle line cannot be read (number, x, y, z, "
                                                  L"length, diameter, direction): %s",
                                                  path, lines.line_number(), platform::line_excerpt(line))
                                 : format_wstring(L"%s line %d: spindle value %g is beyond %g: no drill head "
                                                  L"reaches so far",
                                                  path, lines.line_number(), beyond_value, HEAD_VALUE_MAX));
        }
        // Surplus lines are counted and reported once after the loop. They have passed the checks
        // above by then, so an unreadable line still refuses the file even past the limit.
        if (drh.n_drls >= MAX_HEAD_SPINDLES) {
            ++beyond;
            continue;
        }
        s.number = number;
        s.line = lines.line_number();
        s.direction = direction;
        // The tip is worked out once here, and matching and output points use it instead of the
        // mounting position. The lowest number is tracked alongside because spindle_masks counts
        // its bits from it.
        s.tip = spindle_tip(s.pos, s.length, direction);
        drh.spindles.push_back(s);
        drh.min_spindle = std::min(drh.min_spindle, number);
        ++drh.n_drls;
    }
    std::fclose(f);
    if (beyond > 0) {
        const std::wstring msg = format_wstring(L"%s: %d spindle lines beyond %d ignored", path, beyond, MAX_HEAD_SPINDLES);
        log_head("read_drill_head", msg);
        host::current().message_box(msg, text(1), host::MB_OK | host::MB_ICONWARNING);
    }
    std::wstring hdir, hname, hext;
    split_file_name(path, hdir, hname, hext);
    const std::wstring single = (drh.flags & 2) ? L" Single" : L"";
    const std::wstring stock = (drh.flags & 8) ? L" Stock" : L"";
    const std::wstring min_t = (drh.flags & 4) ? L" T" : L"";
    const std::wstring title =
        (drh.flags & 1) ? format_wstring(L"%s  %s%s %s%s%s SORT %g %s", L"DRH", hname, hext, single, stock, min_t,
                                         drh.sort_dist, drh.sort_order)
                        : format_wstring(L"%s  %s%s %s%s%s %s", L"DRH", hname, hext, single, stock, min_t, drh.sort_order);
    const std::wstring summary = format_wstring(L"%s%d %s %s", text(2), drh.n_drls, text(3), path);
    log_head("read_drill_head", title + L": " + summary);
    if (!text(3).empty())
        host::current().message_box(summary, title, host::MB_OK);
    return drh.n_drls;
}

// ---------------------------------------------------------------------------
// Collecting and matching
// ---------------------------------------------------------------------------

bool find_head_points(const NciBlock& block, const Vec3* ref, double& diameter, double& length, double& angle,
                      int& kind, int& colour)
{
    host::Host& h = host::current();
    // The part's lines are fetched once for all arcs. With a reference point only marks within
    // HEAD_EPS of it are looked at; with a null pointer the first mark of the operation is taken.
    // Either way the search ends at the first success.
    const std::vector<host::PartLine> lines = h.part_lines();
    for (const host::PartArc& arc : h.operation_arcs(block.op_id)) {
        if (ref && distance_vec3(vec(arc.centre), *ref) > HEAD_EPS)
            continue;
        if (mark_of(arc, lines, diameter, length, angle, kind, colour))
            return true;
    }
    return false;
}

// A drill point goes one of three ways. With saw_aggr the input records pass through; with bit 1
// of drill_aggr_cycle the hole is stored for output_drill_head and index + 1 is returned;
// otherwise its mark is looked up and the records are written at once. All but the storing way
// return 0.
int collect_drill_head(NciOut& out, int& code, NciBlock& b, int nci_code, const std::wstring& data,
                       std::vector<HeadHole>& holes, int index)
{
    const SetupRecord& s = current_setup;
    // Writes the header group due before the hole. The code is the caller's own variable and is
    // set to 0 here, so the group is not written again for the next hole.
    auto header = [&](const Vec3& p) {
        if (code == 0)
            return;
        Vec3 point = p, alt = p, dir, side, surf, tool = b.tool_vector;
        write_output_records(out, code, b, point, alt, b.path, 0, dir, side, tool, surf, 0);
        code = 0;
    };
    if (s.saw_aggr) {
        header(b.position);
        write_82(out, b);
        write_nci_code_text(out, 81, data);
        return 0;
    }
    // The hole point and, for a hit, the fields written back.
    int16_t cycle = 0, f0 = 0;
    Vec3 p;
    NciScan scan(data);
    // Record 100 is read into locals: the block's cycle, parameters and top point stay as they
    // were. The other branch stores them in the block, where output_drill_head later finds them.
    if (nci_code == 100) {
        // A hit carries the first of the two short fields behind the top point.
        int32_t lead = 0;
        double skip[4];
        Vec3 top;
        int16_t shorts[2] = {0, 0};
        scan.i(lead).d(p.x).d(p.y).d(p.z).ds(skip, 4).d(top.x).d(top.y).d(top.z).h(shorts[0]).h(shorts[1]);
        f0 = shorts[0];
    } else {
        scan.h(cycle).d(p.x).d(p.y).d(p.z).ds(b.drl_param, 10).d(b.drl_top.x).d(b.drl_top.y).d(b.drl_top.z).h(f0);
        b.drl_cycle = cycle;
        b.drl_flags[0] = f0;
    }
    b.drl_point = p;
    Vec3 world;
    // The block keeps the point in its own frame, but marks are given in world coordinates, so the
    // search and the stored hole need the converted point.
    block_local_to_world(p, b, world);
    if (s.drill_aggr_cycle & 1) {
        HeadHole h;
        // Until a spindle is chosen the output point equals the hole point; report_drill_head
        // shifts it by the spindle tip afterwards.
        h.point = world;
        h.out = world;
        holes.push_back(h);
        return index + 1;
    }
    double diameter = 0, length = 0, angle = 0;
    int kind = 0, colour = 0;
    // Without a mark nothing is written and the header code stays pending, so the group goes out
    // before the next hole that has one. This is why the header comes after the search.
    if (!find_head_points(b, &world, diameter, length, angle, kind, colour))
        return 0;
    header(world);
    out.put_bytes("82\r\n", 4);
    out.put_int(kind);
    out.blank();
    out.put_int(colour);
    for (double v : {length, angle * RAD_TO_DEG, diameter}) {
        out.blank();
        out.put_g(v, 9);
    }
    // These five zeros fill the places where output_drill_head writes its spindle masks; no
    // spindle is selected in this way of output.
    out.put_bytes(" 0 0 0 0 0\r\n", 12);
    out.end_record();
    out.put_bytes("81\r\n", 4);
    out.put_int(s.drill_aggr_number);
    for (double v : {world.x, world.y, world.z, diameter}) {
        out.blank();
        out.put_g(v, 9);
    }
    // The diameter stands as the first of the ten drill parameters, and nine zeros fill the rest
    // so that the top point falls in its proper fields.
    out.put_bytes(" 0 0 0 0 0 0 0 0 0", 18);
    for (double v : {world.x, world.y, b.position.z}) {
        out.blank();
        out.put_g(v, 9);
    }
    out.blank();
    out.put_int(f0);
    out.put_bytes(" 0\r\n", 4);
    out.end_record();
    ++g.nci_move_count;
    return 0;
}

int check_head_points(const NciBlock& block, std::vector<HeadHole>& holes)
{
    host::Host& h = host::current();
    const std::vector<host::PartLine> lines = h.part_lines();
    // Each mark is given to the first hole within HEAD_EPS that still waits, which colour -1
    // shows. Setting the colour takes the hole out of the search, so of two holes at one point the
    // second goes to the next mark there. The number still waiting is returned.
    for (const host::PartArc& arc : h.operation_arcs(block.op_id)) {
        double diameter = 0, length = 0, angle = 0;
        int kind = 0, colour = 0;
        if (!mark_of(arc, lines, diameter, length, angle, kind, colour))
            continue;
        HeadHole* match = nullptr;
        for (HeadHole& hole : holes)
            if (hole.colour == -1 && distance_vec3(hole.point, vec(arc.centre)) <= HEAD_EPS) {
                match = &hole;
                break;
            }
        if (!match) {
            // A mark with no hole left for it is shown to the user as a point on the part and
            // changes nothing in the plan.
            h.draw_3d_point(arc.centre[0], arc.centre[1], arc.centre[2], 13);
            continue;
        }
        match->angle = angle;
        match->diameter = diameter;
        match->length = length;
        match->kind = kind;
        match->colour = colour;
        match->spindles.clear();
        match->cls = class_of(kind);
    }
    int waiting = 0;
    for (const HeadHole& hole : holes)
        waiting += hole.colour == -1;
    if (waiting > 0)
        warn(waiting, 4);
    return waiting;
}

// Gives spindles to the matched holes, one after another in the order they came. Each hole still
// free takes the spindle whose stroke drills the most free holes, and those holes are then marked
// as drilled along. The choice is greedy: an earlier stroke is not reconsidered, so the order of
// the holes affects the result.
void report_drill_head(std::vector<HeadHole>& holes, const DrillHeadDef& drh)
{
    const bool single = drh.flags & 2;
    for (HeadHole& h : holes) {
        if (h.colour == -1 || first_slot(h) != 0)
            continue;
        std::vector<const HeadSpindle*> candidates;
        if (h.kind <= 6)
            for (const HeadSpindle& s : drh.spindles)
                if (s.direction == h.kind && same_size(s.value, h.diameter))
                    candidates.push_back(&s);
        const HeadSpindle* taken = nullptr;
        int best = 0;
        // In single mode the last fitting spindle is taken, and the score stays 0, so no other
        // hole joins the stroke.
        if (single && !candidates.empty()) {
            taken = candidates.back();
        } else {
            // The hole itself scores 1, so a score of 3 means two more holes come along. Only a
            // higher score replaces the choice, which leaves a tie with the spindle listed first.
            for (const HeadSpindle* s : candidates) {
                int score = 0;
                for (const HeadHole& h2 : holes)
                    if (h2.colour != -1 && (first_slot(h2) == 0 || &h2 == &h) && partner(drh, *s, h, h2))
                        ++score;
                if (score > best) {
                    best = score;
                    taken = s;
                }
            }
        }
        // Holes with no spindle of their own direction may use one whose direction is 0 or less,
        // the last of fitting size. The kind becomes 0, so the stroke follows the hole's angle,
        // while the class letter set earlier still decides its place in the order. Such a hole is
        // drilled alone.
        if (!taken && h.kind > 1) {
            for (const HeadSpindle& s : drh.spindles)
                if (s.direction <= 0 && same_size(s.value, h.diameter))
                    taken = &s;
            if (taken)
                h.kind = 0;
        }
        if (!taken)
            continue;
        if (single) {
            h.out = h.point;
        } else {
            // The output point is where the head must stand to bring the tip to the hole: a hole
            // at x 100 and a tip at x 32 give 68. With USE_MIN_T only z is shifted, and x and y
            // stay at the hole.
            h.out.x = (drh.flags & 4) ? h.point.x : h.point.x - taken->tip.x;
            h.out.y = (drh.flags & 4) ? h.point.y : h.point.y - taken->tip.y;
            h.out.z = h.point.z - taken->tip.z;
        }
        h.spindles.assign(1, taken->number);
        // Partners get -1 so that neither this loop nor the output gives them a stroke of their
        // own; their spindle numbers go into this hole's list instead. The driving spindle must
        // stay first, as the 81 record names it.
        if (best > 1) {
            for (HeadHole& h2 : holes) {
                if (&h2 == &h || h2.colour == -1 || first_slot(h2) != 0)
                    continue;
                const HeadSpindle* s2 = partner(drh, *taken, h, h2);
                if (!s2 || h.spindles.size() >= static_cast<size_t>(MAX_HEAD_SPINDLES))
                    continue;
                h2.spindles.assign(1, -1);
                h.spindles.push_back(s2->number);
            }
        }
    }
    int without = 0;
    for (const HeadHole& h : holes)
        without += h.colour != -1 && first_slot(h) == 0;
    if (without > 0)
        warn(without, 5);
}

// ---------------------------------------------------------------------------
// Ordering
// ---------------------------------------------------------------------------

void order_head_points(std::vector<HeadHole*>& holes, const DrillHeadDef& drh, Vec3 start)
{
    // Nearest neighbour, measured in XY only: each place takes the closest hole from there to the
    // end and swaps it in. On equal distance the earlier one stays.
    for (size_t i = 0; i < holes.size(); ++i) {
        size_t best = i;
        double best_d = 1e300;
        for (size_t j = i; j < holes.size(); ++j) {
            // Holes drilled along are not candidates, because the head does not travel to them.
            // When only such holes remain, each keeps its place.
            if (first_slot(*holes[j]) < 0)
                continue;
            const Vec3 p = sort_point(*holes[j], drh);
            const double d = std::hypot(p.x - start.x, p.y - start.y);
            if (d < best_d) {
                best_d = d;
                best = j;
            }
        }
        std::swap(holes[i], holes[best]);
        // The next search starts from the unshifted output point where the head stood, not from
        // the sort point used to compare the candidates.
        if (first_slot(*holes[i]) >= 0)
            start = holes[i]->out;
    }
}

namespace {
bool is_class(wchar_t c) { return c == L'A' || c == L'H' || c == L'V'; }

// The holes reordered through pointers, written back in that order.
void write_back(std::vector<HeadHole>& holes, const std::vector<HeadHole*>& order)
{
    // The pointers lead into the vector being replaced, so the copies are made first. After the
    // assignment those pointers are invalid and must not be used again.
    std::vector<HeadHole> sorted;
    sorted.reserve(holes.size());
    for (HeadHole* h : order)
        sorted.push_back(*h);
    holes = std::move(sorted);
}
} // namespace

void plan_head_hits(std::vector<HeadHole>& holes, const DrillHeadDef& drh, const Vec3& start)
{
    const std::wstring& o = drh.sort_order;
    wchar_t cls = 0;
    bool first = true;
    // A class letter in first place puts that class before all others; failing that, one in third
    // place puts it last. With a V first the vertical holes lead, with a V only in third place
    // they close. Without either the order stays as read.
    if (o.size() >= 1 && is_class(o[0])) {
        cls = o[0];
    } else if (o.size() >= 3 && is_class(o[2])) {
        cls = o[2];
        first = false;
    }
    if (!cls)
        return;
    std::vector<HeadHole*> own, rest;
    for (HeadHole& h : holes)
        (static_cast<wchar_t>(h.cls) == cls ? own : rest).push_back(&h);
    // Both groups are ordered from the same start point; the second does not continue from where
    // the first ended.
    order_head_points(own, drh, start);
    order_head_points(rest, drh, start);
    std::vector<HeadHole*> order = first ? own : rest;
    const std::vector<HeadHole*>& second = first ? rest : own;
    order.insert(order.end(), second.begin(), second.end());
    write_back(holes, order);
}

void plan_head_hits_b(std::vector<HeadHole>& holes, const DrillHeadDef& drh, const Vec3& start)
{
    std::vector<HeadHole*> order;
    // Used when the middle letter names a class, so the letters are taken as a full sequence. Each
    // class is ordered by itself from the common start.
    for (wchar_t cls : drh.sort_order.substr(0, 3)) {
        std::vector<HeadHole*> group;
        for (HeadHole& h : holes)
            if (static_cast<wchar_t>(h.cls) == cls)
                group.push_back(&h);
        order_head_points(group, drh, start);
        order.insert(order.end(), group.begin(), group.end());
    }
    // Holes of a class the order does not name keep their place at the end.
    for (HeadHole& h : holes)
        if (std::find(order.begin(), order.end(), &h) == order.end())
            order.push_back(&h);
    write_back(holes, order);
}

// ---------------------------------------------------------------------------
// Output
// ---------------------------------------------------------------------------

void spindle_masks(const std::vector<int>& spindles, int min_spindle, int masks[5])
{
    for (int k = 0; k < 5; ++k)
        masks[k] = 0;
    for (int n : spindles) {
        const int bit = n - min_spindle;
        if (n <= 0 || bit < 0 || bit >= MASK_SPINDLES)
            continue;
        // Bits count from the lowest spindle, 24 to a mask. With the lowest at 101, spindle 130 is
        // bit 29 and lands in the second mask as bit 5, value 32.
        masks[bit / 24] |= 1 << (bit % 24);
    }
}

void output_drill_head(NciOut& out, int code, NciBlock& b, std::vector<HeadHole>& holes, const DrillHeadDef& drh,
                       std::wstring* refused)
{
    // The order of these steps matters: marks give the holes their size and direction, the spindle
    // choice needs both and sets the output points, and the sorting needs output points and
    // classes.
    check_head_points(b, holes);
    const Vec3 start = code == 1001 ? b.position : Vec3{};
    report_drill_head(holes, drh);
    const std::wstring& o = drh.sort_order;
    if (o.size() >= 3) {   // three letters, or "Sort": the order as read
        // The middle letter decides: a class there means a full sequence, otherwise only the first
        // or third letter places one class.
        if (is_class(o[1]))
            plan_head_hits_b(holes, drh, start);
        else
            plan_head_hits(holes, drh, start);
    } else {
        std::vector<HeadHole*> all;
        for (HeadHole& h : holes)
            all.push_back(&h);
        order_head_points(all, drh, start);
        write_back(holes, all);
    }

    // A spindle beyond the masks' reach would leave its holes undrilled without a word.
    for (const HeadHole& h : holes) {
        if (first_slot(h) <= 0)
            continue;
        for (int n : h.spindles) {
            if (n - drh.min_spindle < MASK_SPINDLES)
                continue;
            const HeadSpindle* s = nullptr;
            for (const HeadSpindle& x : drh.spindles)
                if (x.number == n)
                    s = &x;
            const std::wstring msg = format_wstring(
                L"%s line %d: spindle %d lies %d or more above the lowest spindle %d: no spindle mask selects it, "
                L"so a hole given to it (stroke at the hole %g, %g, %g) cannot be drilled",
                drh.path, s ? s->line : 0, n, MASK_SPINDLES, drh.min_spindle, h.point.x, h.point.y, h.point.z);
            log_head("output_drill_head", msg);
            if (refused)
                *refused = msg;
            // This check runs before the first record, so a refused plan leaves the output
            // untouched. The caller learns the reason through `refused`, which may be null.
            return;
        }
    }

    int hits = 0;
    for (const HeadHole& h : holes) {
        // Holes drilled along and holes without a spindle get no record here; the former are
        // covered by the masks of the stroke that takes them.
        if (first_slot(h) <= 0)
            continue;
        Vec3 p = h.out, t = h.out;
        const double m = (drh.flags & 8) ? 0 : h.length, v = b.drl_param[6];
        switch (h.kind) {
        // The stroke runs from t to p, both measured from the output point. With output z 80,
        // length 20 and v 5, kind 1 gives p.z 60 and t.z 85. With STOCK the length is left out and
        // p stays at the output point.
        case 1: p.z -= m; t.z += v; break;
        case 2: p.y += m; t.y -= v; break;
        case 3: p.y -= m; t.y += v; break;
        case 4: p.z += m; t.z -= v; break;
        case 5: p.x -= m; t.x += v; break;
        case 6: p.x += m; t.x -= v; break;
        default: {
            const double c = std::cos(h.angle), s = std::sin(h.angle);
            p.x += m * c;
            p.y += m * s;
            t.x += v * c;
            t.y += v * s;
            break;
        }
        }
        int masks[5];
        spindle_masks(h.spindles, drh.min_spindle, masks);
        // The header group goes out once, at the first stroke's top point. It works on a copy of
        // the block, so the changed toolpath type does not stay in the caller's block.
        if (hits == 0) {
            NciBlock positioning = b;
            positioning.rec1016.toolpath_type = 28;
            Vec3 point = t, alt = t, dir, side, surf, tool = b.tool_vector;
            write_output_records(out, code, positioning, point, alt, b.path, 0, dir, side, tool, surf, 0);
        }
        out.put_bytes("82\r\n", 4);
        out.put_int(h.kind);
        out.blank();
        out.put_int(h.colour);
        for (double x : {h.length, h.angle * RAD_TO_DEG, h.diameter}) {
            out.blank();
            out.put_g(x, 9);
        }
        for (int k : masks) {
            out.blank();
            out.put_int(k);
        }
        out.line_end();
        out.end_record();
        out.put_bytes("81\r\n", 4);
        // Cycle, parameters and flag come from the block and are the same for each stroke; just
        // the two points and the spindle differ.
        out.put_int(b.drl_cycle);
        const double values[16] = {p.x, p.y, p.z, b.drl_param[0], b.drl_param[1], b.drl_param[2], b.drl_param[3],
                                   b.drl_param[4], b.drl_param[5], b.drl_param[6], b.drl_param[7], b.drl_param[8],
                                   b.drl_param[9], t.x, t.y, t.z};
        for (double x : values) {
            out.blank();
            out.put_g(x, 9);
        }
        out.blank();
        out.put_int(b.drl_flags[0]);
        out.blank();
        out.put_int(h.spindles.front());
        out.line_end();
        out.end_record();
        ++g.nci_move_count;
        ++hits;
    }
    // The closing 80 is written only when a stroke opened a cycle; with no strokes neither the
    // record nor the closed mark is set.
    if (hits > 0) {
        out.put_bytes("80\r\n\r\n", 6);
        out.end_record();
        g.cycle_closed = 1;
    }
}
