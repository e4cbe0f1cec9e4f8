// kmv_nci.cpp - the NCI byte writer and the record writers.
//
// NciOut collects whole records in one buffer and hands it to the file only
// between records. Numbers go through std::to_chars, which in general format with
// a precision prints exactly what printf's "%.*g" prints in the "C" locale, at a
// fraction of its cost: the writers run once per move of files with millions of
// moves. Write errors are remembered and reported by close(), so the driver can
// fail the run instead of posting a truncated file.
#include "engine/kmv_nci.h"

#include "engine/kmv_coor.h"
#include "engine/kmv_matrix.h"
#include "platform/platform.h"

#include <charconv>
#include <cmath>

namespace {
// Directions and angles this small print as 0.
constexpr double VECTOR_EPS = 1e-7;
constexpr double ANGLE_EPS = 0.0001;

// The test is strict, so a value of exactly `eps` is kept. A negative zero also passes it and
// becomes +0, so "-0" is not printed. The change is made in the caller's variable, which later
// code then reads.
void snap(double& v, double eps)
{
    if (std::fabs(v) < eps)
        v = 0;
}

void put_vec3(NciOut& out, const Vec3& v, int precision)
{
    out.put_g(v.x, precision);
    out.blank();
    out.put_g(v.y, precision);
    out.blank();
    out.put_g(v.z, precision);
}

// The blank comes first, so this serves every field but the first of a line; the first one is
// written with put_g or put_int directly.
void put_g9(NciOut& out, double v)
{
    out.blank();
    out.put_g(v, 9);
}

void put_d(NciOut& out, long long v)
{
    out.blank();
    out.put_int(v);
}
} // namespace

// ---------------------------------------------------------------------------
// NciOut
// ---------------------------------------------------------------------------

NciOut::NciOut() { buf_.reserve(flush_size + 4096); }

// The result of close() is lost here. A caller that must know whether the file is complete has to
// call close() itself.
NciOut::~NciOut()
{
    if (file_)
        close();
}

// Reopening closes the previous file first and drops its result. The buffer and the failure mark
// start fresh, so one writer can serve several files in turn.
bool NciOut::open(const std::wstring& path)
{
    if (file_)
        close();
    buf_.clear();
    failed_ = false;
    file_ = platform::open_file(path, "wb");
    return file_ != nullptr;
}

void NciOut::flush()
{
    if (buf_.empty())
        return;
    // A short write or a missing file sets the failure mark, which stays until the next open().
    // The buffer is emptied either way, so a failed file does not pile up its records in memory.
    if (!file_ || std::fwrite(buf_.data(), 1, buf_.size(), file_) != buf_.size())
        failed_ = true;
    buf_.clear();
}

// Returns false when no file is open, so a second call reports false even after a successful first
// one.
bool NciOut::close()
{
    if (!file_) {
        buf_.clear();
        return false;
    }
    flush();
    // fwrite may only have filled the C library's own buffer, so a full disk can show up as late
    // as here or in fclose. All three results go into the verdict.
    if (std::fflush(file_) != 0 || std::ferror(file_))
        failed_ = true;
    if (std::fclose(file_) != 0)
        failed_ = true;
    file_ = nullptr;
    return !failed_;
}

void NciOut::put_int(long long v)
{
    // The longest 64-bit value takes 20 characters with its sign. to_chars writes no terminating
    // zero, so the end of the text is r.ptr.
    char tmp[24];
    auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
    buf_.append(tmp, r.ptr);
}

void NciOut::put_uint(unsigned long long v)
{
    char tmp[24];
    auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
    buf_.append(tmp, r.ptr);
}

void NciOut::put_hex(uint32_t v)
{
    char tmp[12];
    auto r = std::to_chars(tmp, tmp + sizeof tmp, v, 16);
    buf_.append(tmp, r.ptr);
}

void NciOut::put_02d(int v)
{
    // 7 prints as "07", 12 as "12" and -3 as "-3".
    if (v >= 0 && v < 10) {
        buf_.push_back('0');
        buf_.push_back(static_cast<char>('0' + v));
    } else {
        put_int(v);
    }
}

void NciOut::put_g(double v, int precision)
{
    // The callers here ask for 16 digits at most, which fit easily with sign, point and exponent.
    // The precision counts significant digits, not decimals: at 9, 1234567.891 prints as
    // 1234567.89.
    char tmp[64];
    auto r = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::general, precision);
    buf_.append(tmp, r.ptr);
}

void NciOut::put_text(const std::wstring& text)
{
    wchar_t prev = 0;
    for (wchar_t c : text) {
        // A bare line feed gets a carriage return in front, while an existing CR LF pair passes
        // unchanged. Characters above 0xFF have no single byte here and become '?'.
        if (c == L'\n' && prev != L'\r')
            buf_.push_back('\r');
        buf_.push_back(static_cast<unsigned>(c) <= 0xFF ? static_cast<char>(c) : '?');
        prev = c;
    }
}

// A kept line without its line end would glue the next record onto it.
void NciOut::put_text_line(const std::wstring& text)
{
    put_text(text);
    // Empty text still gets its line end, so the record keeps its text line.
    if (text.empty() || text.back() != L'\n')
        line_end();
}

// ---------------------------------------------------------------------------
// Record writers
// ---------------------------------------------------------------------------

void write_nci_line(NciOut& out, int code, int comp, Vec3& point, double feed, int flag)
{
    // Rounding is done in place: the caller's point afterwards holds the printed position.
    round_output_vec3(point);
    out.code_line(code);
    out.put_int(comp);
    out.blank();
    put_vec3(out, point, 9);
    out.blank();
    out.put_g(feed, 8);
    put_d(out, flag);
    out.line_end();
    out.end_record();
    ++g.nci_move_count;
}

void write_nci_rapid_retract(NciOut& out, Vec3& point)
{
    round_output_vec3(point);
    // Same fields as write_nci_line with comp 0, feed -2 and flag 0. The byte counts 5 and 7 must
    // match the literals when these are edited.
    out.put_bytes("0\r\n0 ", 5);
    put_vec3(out, point, 9);
    out.put_bytes(" -2 0\r\n", 7);
    out.end_record();
    ++g.nci_move_count;
}

void write_nci_arc(NciOut& out, int code, int plane, int comp, Vec3& end, Vec3& centre, double feed, int flag1,
                   int flag2)
{
    round_output_vec3(end);
    round_output_vec3(centre);
    out.code_line(code);
    out.put_int(plane);
    put_d(out, comp);
    put_g9(out, end.x);
    put_g9(out, end.y);
    put_g9(out, centre.x);
    put_g9(out, centre.y);
    // The end's Z follows the centre's X and Y. The centre's Z is rounded for the caller but not
    // printed.
    put_g9(out, end.z);
    out.blank();
    out.put_g(feed, 8);
    put_d(out, flag1);
    put_d(out, flag2);
    out.line_end();
    out.end_record();
    ++g.nci_move_count;
}

// The five-axis move; the printed angles become the previous angles.
void write_nci_11(NciOut& out, Vec3& point, Vec3& alt_point, Vec3& angles, double feed, int move_type, int flag,
                  Vec3& tool_vector, int options, const Mat3& matrix)
{
    // Option bit 1 forces `point`; without it MODE_NOCALC selects `alt_point`. `printed` is a
    // reference, so only the selected point is mapped and rounded, and the other keeps its value.
    const bool use_alt = !(options & 1) && (current_setup.mode & MODE_NOCALC);
    Vec3& printed = use_alt ? alt_point : point;
    // The mapping comes before snapping and rounding, so that residue from the matrix product is
    // removed as well.
    if (options & 2) {
        Vec3 t;
        mat3_mul_vec3(tool_vector, matrix, t);
        tool_vector = t;
        mat3_mul_vec3(printed, matrix, t);
        printed = t;
    }
    snap(tool_vector.x, VECTOR_EPS);
    snap(tool_vector.y, VECTOR_EPS);
    snap(tool_vector.z, VECTOR_EPS);
    snap(angles.x, ANGLE_EPS);
    snap(angles.y, ANGLE_EPS);
    snap(angles.z, ANGLE_EPS);
    round_output_vec3(printed);

    out.put_bytes("11\r\n", 4);
    put_vec3(out, printed, 9);
    put_g9(out, angles.x);
    out.blank();
    // The rotate angle gets 16 digits: with nine, 123456.789012 would lose its last three
    // decimals.
    out.put_g(angles.y, 16);
    put_g9(out, angles.z);
    put_g9(out, feed);
    out.blank();
    out.put_02d(move_type);
    put_d(out, flag);
    out.blank();
    put_vec3(out, tool_vector, 8);
    out.line_end();
    out.end_record();

    // Taken after snapping, so a tiny angle is remembered as 0. Without a third axis its previous
    // value stays untouched.
    g.prev_angle.tilt = angles.x;
    g.prev_angle.rotate = angles.y;
    if (current_setup.present[2])
        g.prev_angle.third = angles.z;
    ++g.nci_move_count;
}

void write_nci_81(NciOut& out, const NciBlock& drill, Vec3& hole, Vec3& top)
{
    round_output_vec3(hole);
    round_output_vec3(top);
    out.put_bytes("81\r\n", 4);
    out.put_int(drill.drl_cycle);
    out.blank();
    put_vec3(out, hole, 9);
    for (double p : drill.drl_param)
        put_g9(out, p);
    out.blank();
    put_vec3(out, top, 9);
    put_d(out, drill.drl_flags[0]);
    put_d(out, drill.drl_flags[1]);
    put_g9(out, drill.drl_last);
    out.line_end();
    out.end_record();
    ++g.nci_move_count;
}

void write_nci_100(NciOut& out, const NciBlock& drill, Vec3& hole, Vec3& top, Mat3& frame)
{
    round_output_vec3(hole);
    round_output_vec3(top);
    clean_matrix(frame);
    out.put_bytes("100\r\n0 ", 7);
    put_vec3(out, hole, 9);
    // Parameters 6 and 7 come before 0 and 1, and 8 follows the flags; 2 to 5 are not part of this
    // record. Code 81 prints the whole array in order instead.
    put_g9(out, drill.drl_param[6]);
    put_g9(out, drill.drl_param[7]);
    put_g9(out, drill.drl_param[0]);
    put_g9(out, drill.drl_param[1]);
    out.blank();
    put_vec3(out, top, 9);
    put_d(out, drill.drl_flags[0]);
    put_d(out, drill.drl_flags[1]);
    put_g9(out, drill.drl_param[8]);
    for (double e : frame.m)
        put_g9(out, e);
    put_g9(out, drill.drl_last);
    out.line_end();
    out.end_record();
    ++g.nci_move_count;
}

// The rows of the setup's base frame turned about the rotate axis by the block's
// rotate angle.
void write_nci_matrix(NciOut& out, int code, const NciBlock& block)
{
    // The angle is compared with exactly 0, without the snapping used for the angle records. The
    // record does not count as a move.
    if (code == 0 || !current_setup.present[1] || block.angles.rotate == 0)
        return;
    const Mat3& frame = current_setup.base_matrix;
    const Vec3& axis = current_setup.direction[1];
    Mat3 m;
    for (int r = 0; r < 3; ++r) {
        const Vec3 row{frame[3 * r], frame[3 * r + 1], frame[3 * r + 2]};
        Vec3 turned;
        rotate_about_axis(turned, row, axis, block.angles.rotate);
        m[3 * r] = turned.x;
        m[3 * r + 1] = turned.y;
        m[3 * r + 2] = turned.z;
    }
    clean_matrix(m);
    out.code_line(code);
    out.put_g(m[0], 9);
    for (int i = 1; i < 9; ++i)
        put_g9(out, m[i]);
    out.line_end();
    out.end_record();
}

// 100..114 for drill paths, 0..14 otherwise (see the ANGLES record).
int angles_mode_code(int path_flags, uint32_t options)
{
    const int p = path_flags;
    const bool plane = p & PATH_PLANE;
    int code;
    if (p & PATH_DRILL) {
        // This case precedes the others and ignores the plane flag: a five-axis drill path with
        // option 0x4000 gives 101 even if it is also an axis substitution.
        if ((p & PATH_5AXIS) && (options & 0x4000))
            code = 101;
        else if (p & PATH_AXISUB)
            code = plane ? 114 : 104;
        else if (p & PATH_POLAR)
            code = plane ? 112 : 102;
        else if (p & PATH_5AXIS)
            code = plane ? 111 : 101;
        else
            code = plane ? 110 : 100;
        // Adds the plane's ten to a path without the plane flag, for example 102 to 112. Codes
        // that already include it are excluded, so 112 cannot become 122.
        if ((p & PATH_CROSS) && (options & 0x8000) && !plane)
            code += 10;
    } else {
        // The tens come from the plane or option 0x40000, the units from the first matching path
        // kind: plane with polar gives 12.
        code = (plane || (options & 0x40000)) ? 10 : 0;
        if (p & PATH_AXISUB)
            code += 4;
        else if (p & PATH_POLAR)
            code += 2;
        else if (p & PATH_5AXIS)
            code += 1;
    }
    return code;
}

int write_angles_record(NciOut& out, double angles[5], int path_flags, double real1, double real2, int int1,
                        int int2)
{
    const int mode = angles_mode_code(path_flags, current_setup.trans_flags);
    // Snapping, the previous angles and the returned mode do not depend on g.angles; a zero there
    // suppresses only the printed record.
    for (int i = 0; i < 5; ++i)
        snap(angles[i], ANGLE_EPS);
    if (g.angles != 0) {
        out.code_line(g.angles);
        out.put_g(angles[0], 9);
        out.blank();
        out.put_g(angles[1], 16);
        put_g9(out, angles[2]);
        put_d(out, mode);
        put_g9(out, real1);
        put_g9(out, real2);
        put_g9(out, angles[3]);
        put_g9(out, angles[4]);
        put_d(out, g.third_axis_count);
        put_d(out, int1);
        put_d(out, int2);
        out.line_end();
        out.end_record();
    }
    // Both sets of previous angles are brought to the same position, whereas write_nci_11 updates
    // only the first.
    for (AxisAngles* prev : {&g.prev_angle, &g.prev_angle2}) {
        prev->tilt = angles[0];
        prev->rotate = angles[1];
        if (current_setup.present[2])
            prev->third = angles[2];
    }
    return mode;
}

void write_nci_text(NciOut& out, const NciBlock& block)
{
    for (const NciCodeEntry& e : block.prm_lines)
        write_nci_code_text(out, e.code, e.text);
}

void write_nci_code_text(NciOut& out, int code, const std::wstring& text)
{
    out.code_line(code);
    out.put_text_line(text);
    out.end_record();
}
