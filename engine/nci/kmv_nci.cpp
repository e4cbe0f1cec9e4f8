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
#include "engine/kmv_vecmat.h"
#include "engine/kmv_trans.h"
#include "platform/create_file.h"
#include "platform/platform.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {
// Directions and angles this small print as 0.
constexpr double VECTOR_EPS = 1e-7;
constexpr double ANGLE_EPS = 0.0001;

// Strictly below eps in size becomes plain 0, which also turns a negative zero into 0, so that
// "-0" does not reach the output. A NaN fails the comparison and passes through unchanged.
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

// Puts the separator before its number, so it serves every field but the first of a line; the
// first field needs a plain put_g or put_int.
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

// A motion record composed on the stack and handed to the output in one
// append: the bytes of NciOut's pieces (put_int, put_g, blank, line_end). Its
// room holds the longest record written through it (an arc: three ints and six
// numbers of at most 16 characters each, and the code line).
struct Composed {
    // blank and put_bytes do not check the room left, and put_units always copies 16 bytes at a
    // time, so a longer record or a new field needs this size worked out again.
    char text[320];
    char* at = text;
    // Counts infinities and NaNs as NciOut::put_g does. The count travels with the bytes in to(),
    // so composing on the stack does not hide a bad number.
    int non_finite = 0;

    void put_int(long long v) { at = std::to_chars(at, text + sizeof text, v).ptr; }
    void put_g(double v, int precision)
    {
        if (!std::isfinite(v))
            ++non_finite;
        at = std::to_chars(at, text + sizeof text, v, std::chars_format::general, precision).ptr;
    }
    void put_bytes(const char* s, size_t n)
    {
        std::memcpy(at, s, n);
        at += n;
    }
    void blank() { *at++ = ' '; }
    void line_end() { put_bytes("\r\n", 2); }
    void code_line(int code)
    {
        put_int(code);
        line_end();
    }
    // A coordinate rounded to the output decimals, written as put_g(value, 9)
    // writes it. Where g.round is 10^k (decimals = k, 0 <= k <= 9), the value is
    // the double nearest units / 10^k. Below 10^9 units that decimal has at most
    // 9 significant digits: its 9-digit "%g" form is the decimal itself,
    // trailing zeros dropped, fixed from 1e-4 on. Up to 10^15 units the double
    // lies far closer to the decimal (2^-53 of it) than the decimal to the middle
    // between two 9-digit values (a whole unit at least) unless it is that
    // middle: it rounds to 9 digits as the units do, and below 10^9 it stays
    // fixed. Those are written from the units; a tie, a carry into a tenth
    // digit and anything else go through put_g.
    void put_rounded(const RoundedOutput& r, int decimals)
    {
        // Works on the magnitude only; the sign goes to put_units separately, as r.units < 0.
        const double n = std::fabs(r.units);
        // "%g" leaves fixed form below 1e-4. With 6 decimals the limit is 10^2 units: 100 units
        // print as 0.0001, while 99 would need the exponent form 9.9e-05. With 4 decimals or fewer
        // one unit is already 1e-4 or more, and testing that first also keeps the table index from
        // going negative.
        const bool fixed = decimals <= 4 || n == 0 || n >= POWERS_OF_TEN[decimals - 4];
        // Units are used only when the rounding reports them as counted. The negated comparison
        // also sends a NaN to put_g, which counts it.
        if (!r.counted || decimals < 0 || !fixed || !(n < 1e15)) {
            put_g(r.value, 9);
            return;
        }
        // Below 10^9 all digits fit the nine that are printed and the value fits 32 bits, so no
        // further rounding is needed.
        if (n < 1e9) {
            put_units(static_cast<uint32_t>(n), decimals, r.units < 0);
            return;
        }
        const uint64_t u = static_cast<uint64_t>(n);
        // Here the value is at least 10^9, so the digit count starts at 10; the limit of 10^15
        // checked above keeps it at 15 or less.
        int length = 10;
        while (length < 15 && u >= POWERS_OF_TEN_64[length])
            ++length;
        const int drop = length - 9;   // the digits beyond the ninth
        // More than nine digits before the point make "%g" switch to an exponent. Passing this
        // test also means decimals >= drop, so the decimals handed to put_units below cannot be
        // negative.
        if (length - decimals > 9) {   // 10^9 and up: the exponent form
            put_g(r.value, 9);
            return;
        }
        // Rounds to nine digits in integers. With 4 decimals, 12345678915 units (1234567.8915)
        // have 11 digits, so drop is 2 and step 100; kept is 123456789 with rest 15, and put_units
        // gets 2 decimals and writes 1234567.89.
        const uint64_t step = POWERS_OF_TEN_64[drop];
        uint64_t kept = u / step;
        const uint64_t twice_rest = 2 * (u % step);
        if (twice_rest > step)
            ++kept;
        // On an exact tie the side is decided by the binary value of the double, which the units
        // do not show. A carry such as 999999999 to 1000000000 no longer has nine digits. Both are
        // left to put_g.
        if (twice_rest == step || kept >= 1000000000) {
            put_g(r.value, 9);
            return;
        }
        put_units(static_cast<uint32_t>(kept), decimals - drop, r.units < 0);
    }
    // n / 10^decimals, n of at most 9 digits, in "%g" fixed form. The pieces go
    // in by copies of 16 bytes, whatever their length (the room of a record
    // holds them).
    void put_units(uint32_t n, int decimals, bool negative)
    {
        // Zero has to leave early: trimming would remove its only digit and leave "0.000" with 4
        // decimals. No sign is written for it either.
        if (n == 0) {
            *at++ = '0';
            return;
        }
        if (negative)
            *at++ = '-';
        // Wider than the number needs: the last copy reads 16 bytes starting up to 9 digits in,
        // and must stay inside the array.
        char digits[32] = {};
        const int length = static_cast<int>(std::to_chars(digits, digits + 16, n).ptr - digits);
        // With 4 decimals, 125000 has length 6 and whole 2, and trimming gives "12.5". The value 5
        // has whole 0 and becomes "0.000" followed by "5".
        const int whole = length > decimals ? length - decimals : 0;   // digits before the point
        int end = length;   // the fraction ends before its trailing zeros
        // Stops at the point, so zeros of the whole part stay: 1000000 units with 4 decimals give
        // "100", not "1".
        while (end > whole && digits[end - 1] == '0')
            --end;
        if (whole > 0) {
            // Copies more than is wanted and advances only past the whole digits; the surplus
            // bytes are overwritten by what follows or lie beyond the length that to() hands over.
            std::memcpy(at, digits, 16);
            at += whole;
            if (end == whole)
                return;
            *at++ = '.';
        } else {   // below one: "0." and the zeros before the digits
            std::memcpy(at, "0.00000000000000", 16);
            // Steps past "0." and the decimals - length leading zeros, at most 8 of them, which
            // the 16 copied characters cover.
            at += 2 + decimals - length;
        }
        std::memcpy(at, digits + whole, 16);
        at += end - whole;
    }
    // The point rounded to the output decimals in place, and written.
    void put_rounded_vec3(Vec3& v)
    {
        // Looked up once for the three coordinates, since g.round does not change while a point is
        // written.
        const int decimals = output_decimals();
        double* c[3] = {&v.x, &v.y, &v.z};
        for (int i = 0; i < 3; ++i) {
            // The rounded value goes back to the caller, so what it goes on computing with is the
            // coordinate that was printed.
            const RoundedOutput r = round_output_units(*c[i]);
            *c[i] = r.value;
            if (i)
                blank();
            put_rounded(r, decimals);
        }
    }
    // k where g.round is 10^k (0..9), else -1.
    static int output_decimals()
    {
        // Compares exactly: a rounding factor that is not a whole power of ten gives -1, and
        // put_rounded then prints every number through put_g.
        for (int k = 0; k <= 9; ++k)
            if (g.round == POWERS_OF_TEN[k])
                return k;
        return -1;
    }
    // 10^9 is the largest power of ten an int of 32 bits holds, hence the separate 64-bit table
    // for the digit counts up to 15.
    static constexpr int POWERS_OF_TEN[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000,
                                              1000000000};
    static constexpr uint64_t POWERS_OF_TEN_64[16] = {1,
                                                      10,
                                                      100,
                                                      1000,
                                                      10000,
                                                      100000,
                                                      1000000,
                                                      10000000,
                                                      100000000,
                                                      1000000000,
                                                      10000000000,
                                                      100000000000,
                                                      1000000000000,
                                                      10000000000000,
                                                      100000000000000,
                                                      1000000000000000};
    // Hands over the bytes without resetting the composer, so a Composed object serves one record
    // and is then dropped.
    void to(NciOut& out) const { out.put_composed(text, static_cast<size_t>(at - text), non_finite); }
};
} // namespace

// ---------------------------------------------------------------------------
// NciOut
// ---------------------------------------------------------------------------

NciOut::NciOut() { buf_.reserve(flush_size + 4096); }

// The result of close() is lost here, so code that must know whether the writing succeeded has to
// call close() itself before the object goes.
NciOut::~NciOut()
{
    if (file_)
        close();
}

// A file still open is closed first, and only then are the buffer and the error flag reset,
// because close() flushes that buffer and may set the flag.
bool NciOut::open(const std::wstring& path)
{
    if (file_)
        close();
    buf_.clear();
    failed_ = false;
    file_ = platform::open_own_file(path, "wb");   // never through a link
    return file_ != nullptr;
}

// Takes over the handle: close() or the destructor will fclose it. A null handle gives false and
// leaves the writer without a file.
bool NciOut::open(std::FILE* file)
{
    if (file_)
        close();
    buf_.clear();
    failed_ = false;
    file_ = file;
    return file_ != nullptr;
}

// Leaves the making of the file to the platform layer; if that yields a null handle, open() turns
// it into false.
bool NciOut::create(const std::wstring& path)
{
    return open(platform::create_new_file(path));
}

void NciOut::flush()
{
    if (buf_.empty())
        return;
    // Bytes waiting with no file count as a failure, as does a short write. The flag stays set
    // until the next open().
    if (!file_ || std::fwrite(buf_.data(), 1, buf_.size(), file_) != buf_.size())
        failed_ = true;
    // The buffer is emptied after a failure too, so a failed run does not keep growing in memory.
    buf_.clear();
}

bool NciOut::close()
{
    // Without a file the answer is false, so a second close() returns false even when the first
    // one succeeded; keep the first result.
    if (!file_) {
        buf_.clear();
        return false;
    }
    flush();
    // The C library buffers as well, so an error such as a full disk may show up only when its own
    // buffer is forced out here or in fclose.
    if (std::fflush(file_) != 0 || std::ferror(file_))
        failed_ = true;
    // Runs after earlier errors too, so that the handle is released in any case.
    if (std::fclose(file_) != 0)
        failed_ = true;
    file_ = nullptr;
    return !failed_;
}

// The longest 64-bit value takes 20 characters with its sign, so 24 are enough and the result code
// needs no check.
void NciOut::put_int(long long v)
{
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

// Prints lower-case digits without prefix or padding, at most 8 of them: 255 gives "ff".
void NciOut::put_hex(uint32_t v)
{
    char tmp[12];
    auto r = std::to_chars(tmp, tmp + sizeof tmp, v, 16);
    buf_.append(tmp, r.ptr);
}

void NciOut::put_02d(int v)
{
    // Only 0 to 9 need padding: 7 becomes "07". A negative number such as -5 already fills two
    // places, so put_int gives what "%02d" would.
    if (v >= 0 && v < 10) {
        buf_.push_back('0');
        buf_.push_back(static_cast<char>('0' + v));
    } else {
        put_int(v);
    }
}

void NciOut::put_g(double v, int precision)
{
    // An infinity or NaN is still printed, as "inf" or "nan", but it is counted so that it can be
    // noticed afterwards.
    if (!std::isfinite(v))
        ++non_finite_;
    char tmp[64];
    auto r = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::general, precision);
    buf_.append(tmp, r.ptr);
}

void NciOut::put_text(const std::wstring& text)
{
    wchar_t prev = 0;
    for (wchar_t c : text) {
        // The file is opened in binary mode, so nothing adds carriage returns later. Looking at
        // the previous character keeps existing pairs whole: "a\nb\r\n" becomes "a\r\nb\r\n".
        if (c == L'\n' && prev != L'\r')
            buf_.push_back('\r');
        // One byte per character: codes up to 0xFF keep their value and anything above is replaced
        // by a question mark.
        buf_.push_back(static_cast<unsigned>(c) <= 0xFF ? static_cast<char>(c) : '?');
        prev = c;
    }
}

// A kept line without its line end would glue the next record onto it.
void NciOut::put_text_line(const std::wstring& text)
{
    put_text(text);
    // Text that already ends in a newline gets no second one. Empty text still yields a blank
    // line, so a code line is always followed by its data line.
    if (text.empty() || text.back() != L'\n')
        line_end();
}

// ---------------------------------------------------------------------------
// Record writers
// ---------------------------------------------------------------------------

void write_nci_line(NciOut& out, int code, int comp, Vec3& point, double feed, int flag)
{
    Composed r;
    r.code_line(code);
    r.put_int(comp);
    r.blank();
    // Rounds the caller's point in place, so after the call it holds exactly what the line says.
    r.put_rounded_vec3(point);
    r.blank();
    r.put_g(feed, 8);
    r.blank();
    r.put_int(flag);
    r.line_end();
    r.to(out);
    out.end_record();
    ++g.nci_move_count;
}

// Gives the same bytes as write_nci_line with code 0, comp 0, feed -2 and flag 0, with the
// constant parts as ready text. Changing the layout of one means changing the other.
void write_nci_rapid_retract(NciOut& out, Vec3& point)
{
    Composed r;
    r.put_bytes("0\r\n0 ", 5);
    r.put_rounded_vec3(point);
    r.put_bytes(" -2 0\r\n", 7);
    r.to(out);
    out.end_record();
    ++g.nci_move_count;
}

void write_nci_arc(NciOut& out, int code, int plane, int comp, Vec3& end, Vec3& centre, double feed, int flag1,
                   int flag2)
{
    Composed r;
    r.code_line(code);
    r.put_int(plane);
    r.blank();
    r.put_int(comp);
    const int decimals = Composed::output_decimals();
    RoundedOutput rounded[6];
    double* c[6] = {&end.x, &end.y, &end.z, &centre.x, &centre.y, &centre.z};
    // All six coordinates are rounded first, because centre x and y are printed ahead of end z.
    // Centre z is rounded for the caller too, though the record has no field for it.
    for (int i = 0; i < 6; ++i) {
        rounded[i] = round_output_units(*c[i]);
        *c[i] = rounded[i].value;
    }
    for (const int i : {0, 1, 3, 4, 2}) {   // end x, y, centre x, y, end z
        r.blank();
        r.put_rounded(rounded[i], decimals);
    }
    r.blank();
    r.put_g(feed, 8);
    r.blank();
    r.put_int(flag1);
    r.blank();
    r.put_int(flag2);
    r.line_end();
    r.to(out);
    out.end_record();
    ++g.nci_move_count;
}

// The five-axis move; the printed angles become the previous angles.
void write_nci_11(NciOut& out, Vec3& point, Vec3& alt_point, Vec3& angles, double feed, int move_type, int flag,
                  Vec3& tool_vector, int options, const Mat3& matrix)
{
    // Bit 1 of options forces the first point; otherwise a setup in MODE_NOCALC prints the
    // alternative one.
    const bool use_alt = !(options & 1) && (current_setup.mode & MODE_NOCALC);
    // A reference, not a copy: the turning and rounding below change the caller's chosen point,
    // and the other one stays as it was.
    Vec3& printed = use_alt ? alt_point : point;
    if (options & 2) {
        // The product goes to t first, because each result component needs all three input
        // components and writing in place would spoil them.
        Vec3 t;
        mat3_mul_vec3(tool_vector, matrix, t);
        tool_vector = t;
        mat3_mul_vec3(printed, matrix, t);
        printed = t;
    }
    snap(tool_vector.x, VECTOR_EPS);
    snap(tool_vector.y, VECTOR_EPS);
    snap(tool_vector.z, VECTOR_EPS);
    // Snapping comes before both the printing and the storing, so an angle of 0.00005 is printed
    // as 0 and also remembered as 0.
    snap(angles.x, ANGLE_EPS);
    snap(angles.y, ANGLE_EPS);
    snap(angles.z, ANGLE_EPS);
    round_output_vec3(printed);

    out.put_bytes("11\r\n", 4);
    put_vec3(out, printed, 9);
    put_g9(out, angles.x);
    out.blank();
    // Rotate is printed with 16 digits and its neighbours with 9; write_angles_record treats it
    // the same way, so the two records agree on the angle.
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

    g.prev_angle.tilt = angles.x;
    g.prev_angle.rotate = angles.y;
    // Without a third axis in the setup the earlier third angle is kept, whatever the caller
    // passed.
    if (current_setup.present[2])
        g.prev_angle.third = angles.z;
    ++g.nci_move_count;
}

void write_nci_81(NciOut& out, const NciBlock& drill, Vec3& hole, Vec3& top)
{
    // Both points are rounded in the caller's variables, as in the motion records. The hole is
    // printed first, and the top follows the drill parameters.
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

// Unlike record 81, which prints the cycle number and all parameters in order, this one starts
// with a fixed 0, picks parameters 6, 7, 0, 1 and 8, and adds the nine matrix elements. The two
// points and the frame are altered in place by rounding and cleaning.
void write_nci_100(NciOut& out, const NciBlock& drill, Vec3& hole, Vec3& top, Mat3& frame)
{
    round_output_vec3(hole);
    round_output_vec3(top);
    clean_matrix(frame);
    out.put_bytes("100\r\n0 ", 7);
    put_vec3(out, hole, 9);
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
    // At a rotate angle of exactly 0 the turned frame would equal the base frame, so no record is
    // written; the same holds for a setup without a rotate axis.
    if (code == 0 || !current_setup.present[1] || block.angles.rotate == 0)
        return;
    const Mat3& frame = current_setup.base_matrix;
    const Vec3& axis = current_setup.direction[1];
    // Built as a separate matrix, so neither the turning nor clean_matrix touches the base frame
    // that later blocks start from.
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
    // The order of the tests ranks the kinds: AXISUB wins over POLAR, and POLAR over 5AXIS. Option
    // 0x4000 comes before them all and makes a five-axis drill path 101 even when it is a plane
    // path.
    if (p & PATH_DRILL) {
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
        // The ten is added only when the plane has not added it already: 101 becomes 111, while a
        // plane path at 111 stays there and does not become 121.
        if ((p & PATH_CROSS) && (options & 0x8000) && !plane)
            code += 10;
    } else {
        // The tens digit tells plane from non-plane and the units digit the kind, so a five-axis
        // plane path gives 11 and a plain AXISUB path 4. write_angles_group relies on this split
        // when it takes mode % 10.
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
    // Changes the caller's array, which write_angles_group copies back into the block afterwards.
    for (int i = 0; i < 5; ++i)
        snap(angles[i], ANGLE_EPS);
    // Only the printing depends on the output code. The previous angles are updated and the mode
    // is returned even when the record is switched off.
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
    // Both remembered positions are set to the same angles, whereas a five-axis move updates only
    // g.prev_angle.
    for (AxisAngles* prev : {&g.prev_angle, &g.prev_angle2}) {
        prev->tilt = angles[0];
        prev->rotate = angles[1];
        if (current_setup.present[2])
            prev->third = angles[2];
    }
    return mode;
}

// Copies every kept line as it was read. write_kept_lines, in contrast, rebuilds 1011 to 1013 and
// 1016 from the block's fields.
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

// ---------------------------------------------------------------------------
// Output records: the header group before a tool-change or positioning record
// ---------------------------------------------------------------------------

namespace {
// The run starts the angle extents here; one never reached prints as 0.
constexpr double EXTENT_UNSET = 1e38;

// Any of the four low bits marks a lathe block; write_roughing then tells the cases apart by bits
// 2 and 4 among them.
bool is_lathe_block(const NciBlock& b) { return (b.flag_word & 0xF) != 0; }

void put_reals_record(NciOut& out, int code, const double* v, int n)
{
    out.code_line(code);
    // The first value is written without a separator and without looking at n, so the array must
    // hold at least one element.
    out.put_g(v[0], 9);
    for (int i = 1; i < n; ++i)
        put_g9(out, v[i]);
    out.line_end();
    out.end_record();
}

void put_ints_record(NciOut& out, int code, const long long* v, int n)
{
    out.code_line(code);
    out.put_int(v[0]);
    for (int i = 1; i < n; ++i)
        put_d(out, v[i]);
    out.line_end();
    out.end_record();
}

void put_vec3_record(NciOut& out, int code, const Vec3& v)
{
    const double r[3] = {v.x, v.y, v.z};
    put_reals_record(out, code, r, 3);
}

// "1013\n%d %.9g %.9g %d %d %.9g %.9g %.9g %d %s\n" with the given kind and origin.
void put_1013(NciOut& out, const ToolPlaneRecord& r, int kind, const Vec3& origin)
{
    out.put_bytes("1013\r\n", 6);
    out.put_int(r.comp);
    put_g9(out, r.diameter);
    put_g9(out, r.tip_radius);
    put_d(out, r.tip_flag);
    put_d(out, kind);
    out.blank();
    put_vec3(out, origin, 9);
    put_d(out, r.number);
    out.blank();
    // The text shares the line with the numbers and line_end follows it, so a newline inside it
    // would break the record in two.
    out.put_text(r.text);
    out.line_end();
    out.end_record();
}

// The tool-plane records 1013 and 1014 in the form the block's kind asks for.
void write_tool_plane(NciOut& out, NciBlock& b, int path, int options)
{
    const ToolPlaneRecord& r = b.rec1013;
    if (is_lathe_block(b)) {
        put_1013(out, r, 9, r.origin);
        static const char lathe_1014[] = "1014\r\n0 1 0 0 0 1 1 0 0\r\n";
        // The size of the array includes the closing zero byte, which must not go into the file.
        out.put_bytes(lathe_1014, sizeof lathe_1014 - 1);
        out.end_record();
        // The block takes over the plane just printed, so that the later records built from
        // plane_matrix match this 1014.
        b.plane_matrix = Mat3{{0, 1, 0, 0, 0, 1, 1, 0, 0}};
        return;
    }
    if ((path & (PATH_PLANE | PATH_DRILL | PATH_SEMI)) && current_setup.trans_flags != 0 && g.transangles != 0) {
        clean_matrix(b.plane_matrix);
        Vec3 origin = b.origin;
        // The origin is expressed in the turned plane only when a tool origin record is asked for;
        // the block's own origin stays unturned, since write_origin_records starts from it.
        if (g.toolorigin != 0)
            mat3_mul_vec3(b.origin, b.plane_matrix, origin);
        put_1013(out, r, r.kind, origin);
        put_reals_record(out, 1014, b.plane_matrix.m, 9);
        return;
    }
    // The remaining cases print kind 9 in place of the record's own kind.
    put_1013(out, r, 9, g.toolorigin != 0 ? r.origin : b.origin);
    if (options & OUT_TRANSFORMED) {
        clean_matrix(b.plane_matrix);
        put_reals_record(out, 1014, b.plane_matrix.m, 9);
    } else {
        // Unlike the lathe case, the identity is only printed: plane_matrix keeps its values for
        // the records that follow.
        static const char identity_1014[] = "1014\r\n1. 0. 0. 0. 1. 0. 0. 0. 1.\r\n";
        out.put_bytes(identity_1014, sizeof identity_1014 - 1);
        out.end_record();
    }
}

// Record 1016 from the block's copy, its 20 fields in read order.
void put_1016(NciOut& out, const ToolDataRecord& t)
{
    out.put_bytes("1016\r\n", 6);
    out.put_uint(t.op_id);
    put_d(out, t.tool_type);
    put_d(out, t.toolpath_type);
    put_d(out, t.s3);
    for (double r : t.r4)
        put_g9(out, r);
    for (int16_t s : t.s7)
        put_d(out, s);
    put_g9(out, t.r12);
    put_d(out, t.l13);
    put_d(out, t.s14);
    put_d(out, t.l15);
    out.blank();
    out.put_uint(t.u16);
    put_g9(out, t.r17);
    out.blank();
    out.put_uint(t.u18);
    put_d(out, t.s19);
    out.line_end();
    out.end_record();
}

// The block's kept parameter lines in their order; code <= -1000 keeps only the
// listed kinds.
void write_kept_lines(NciOut& out, int code, NciBlock& b, int path, int options)
{
    // The kept lines decide which records appear and in what order. For 1011, 1012, 1013 and 1016
    // the text of the entry is ignored and the block's current values are printed.
    for (const NciCodeEntry& e : b.prm_lines) {
        switch (e.code) {
        case 950:
        case 1020:
        case 1025:
        case 1027:
        case 1028:
        case 1029:
            write_nci_code_text(out, e.code, e.text);
            break;
        case 1011:
            put_reals_record(out, 1011, b.misc_real, 10);
            break;
        case 1012: {
            long long v[10];
            for (int i = 0; i < 10; ++i)
                v[i] = b.misc_int[i];
            put_ints_record(out, 1012, v, 10);
            break;
        }
        case 1013:
            write_tool_plane(out, b, path, options);
            break;
        case 1014:
        case 1017:
            // The writers of 1013 and 1016 already put out the partner record, so printing it here
            // would double it.
            break;   // written with 1013 and 1016
        case 1016:
            put_1016(out, b.rec1016);
            put_reals_record(out, 1017, b.rec1017, 9);
            break;
        default:
            if (code > -1000)
                write_nci_code_text(out, e.code, e.text);
            break;
        }
    }
}

// The lathe roughing records of the operation's toolpath type.
void write_roughing(NciOut& out, NciBlock& b)
{
    const int type = b.rec1016.toolpath_type;
    const int base = g.outrough;
    // Bit 4 combined with an output code takes precedence over bit 2: at most the record for type
    // 201 is written. With no output code, control goes on to the bit 2 test.
    if ((b.flag_word & 4) && base != 0) {
        if (type == 201)
            put_reals_record(out, base - 1, b.rough, 3);
        return;
    }
    if (!(b.flag_word & 2))
        return;
    // Worked out before the check for an output code, so the block holds the offsets even when
    // nothing is printed. The angle is in radians: depth 2 at pi/6 gives about 1.732 and 1, and
    // the record shows the angle as 30.
    if (type == 206) {
        b.cut_xy[0] = b.cut_depth * std::cos(b.cut_angle);
        b.cut_xy[1] = b.cut_depth * std::sin(b.cut_angle);
    }
    // Without OUTROUGH the codes would be -1, 0 and 1: bogus motion records.
    if (base == 0)
        return;
    switch (type) {
    case 201:
        put_reals_record(out, base - 1, b.rough, 3);
        break;
    case 202:
    case 203:
    case 204:
    case 205:
        out.code_line(base);
        put_vec3(out, Vec3{b.rough[0], b.rough[1], b.rough[2]}, 9);
        put_d(out, b.rough_ints[0]);
        put_d(out, b.rough_ints[1]);
        put_g9(out, b.rough_real);
        out.line_end();
        out.end_record();
        break;
    case 206:
        put_reals_record(out, base, b.rough, 3);
        out.code_line(base + 1);
        out.put_int(b.cut_int);
        put_g9(out, b.cut_xy[0]);
        put_g9(out, b.cut_xy[1]);
        put_g9(out, b.cut_angle * RAD_TO_DEG);
        put_g9(out, b.cut_depth);
        out.line_end();
        out.end_record();
        break;
    case 207:
        put_reals_record(out, base, b.rough, 3);
        break;
    default:
        break;
    }
}

// The milling OUTMODES record: the block's mode and the flags A, B, C.
void write_out_modes(NciOut& out, const NciBlock& b, int path)
{
    // The last flag is set only for a plane path while a transformation is in force; the other two
    // then come from the block's flag bits.
    const int c = ((path & PATH_PLANE) && current_setup.trans_flags != 0) ? 1 : 0;
    int a, bb;
    // A rotary path overrides the block's bits: a polar path gives 1 0 0 and a five-axis path 1 1
    // 0. For other paths bit 9 supplies the first flag and bit 8 the second.
    if (c == 0 && (path & (PATH_5AXIS | PATH_CAXIS | PATH_AXISUB | PATH_POLAR))) {
        a = 1;
        bb = (path & PATH_5AXIS) ? 1 : 0;
    } else {
        a = (b.flag_word >> 9) & 1;
        bb = (b.flag_word >> 8) & 1;
    }
    const long long v[4] = {b.out_mode, a, bb, c};
    put_ints_record(out, g.outmodes, v, 4);
}

// The angle record, then the angle and tool-vector extents.
void write_angles_group(NciOut& out, NciBlock& b, int path, double angle_real)
{
    double a[5] = {b.angles.tilt, b.angles.rotate, b.angles.third, b.angles.deviation, b.angles.axis_angle};
    // Only the low eight path bits reach angles_mode_code. The array comes back with tiny angles
    // set to 0.
    const int mode = write_angles_record(out, a, path & 0xFF, b.rotation, angle_real, b.angle_ints[0],
                                         b.angle_ints[1]);
    // Storing the snapped angles makes the rotation matrix and the origin records, written later
    // from the same block, agree with the printed angles.
    b.angles = AxisAngles{a[0], a[1], a[2], a[3], a[4]};
    if (g.minmaxangles != 0) {
        // A positioning (not a simultaneous run) spans just the block's angles.
        const int kind = mode % 10;
        if (kind < 1 || kind > 4)
            for (int i = 0; i < 3; ++i)
                if (current_setup.present[i])
                    g.min_angles[i] = g.max_angles[i] = a[i];
        double v[6];
        for (int i = 0; i < 3; ++i) {
            // The replacement is stored back as well, so from here on an unreached extent counts
            // as 0 and no longer as the starting value.
            if (g.min_angles[i] >= EXTENT_UNSET)
                g.min_angles[i] = 0;
            if (g.max_angles[i] <= -EXTENT_UNSET)
                g.max_angles[i] = 0;
            v[2 * i] = g.min_angles[i];
            v[2 * i + 1] = g.max_angles[i];
        }
        put_reals_record(out, g.minmaxangles, v, 6);
    }
    if (g.minmaxvectors != 0) {
        double v[6];
        for (int i = 0; i < 3; ++i) {
            v[2 * i] = g.min_vector[i];
            v[2 * i + 1] = g.max_vector[i];
        }
        put_reals_record(out, g.minmaxvectors, v, 6);
    }
}

bool trans_angles_wanted(const NciBlock& b, int path, int options)
{
    const uint32_t w = current_setup.trans_flags;
    if (g.transangles == 0 || w == 0)
        return false;
    const bool transformed = options & OUT_TRANSFORMED;
    const bool plane = path & (PATH_PLANE | PATH_DRILL | PATH_SEMI);
    // A simultaneous path needs more than the output code: either g.transangles_5axis or a
    // transformed output.
    const bool simultaneous = (path & (PATH_5AXIS | PATH_AXISUB)) && (g.transangles_5axis || transformed);
    if (!plane && !simultaneous)
        return false;
    // A drill path with option 0x4000 whose block has its angles set gets no record, unless the
    // output is transformed.
    return !((path & PATH_DRILL) && (w & 0x4000) && b.angles_set && !transformed);
}

// The TRANSANGLES record in the form of the block's transformation kind.
void write_trans_angles(NciOut& out, const NciBlock& b)
{
    const int kind = b.trans_kind;
    const double len = current_setup.planetrans_value;
    const Mat3& m = b.plane_matrix;
    if (kind == TRANS_KIND_POINTS) {
        // Three points define the plane: the origin and one point at distance len along each of
        // the first two matrix rows. With origin (10, 0, 0), len 5 and an identity matrix the
        // record reads 10 0 0 15 0 0 10 5 0.
        const Vec3& o = b.origin;
        const double v[9] = {o.x,              o.y,              o.z,
                             o.x + len * m[0], o.y + len * m[1], o.z + len * m[2],
                             o.x + len * m[3], o.y + len * m[4], o.z + len * m[5]};
        put_reals_record(out, g.transangles, v, 9);
        return;
    }
    // Takes the first and third matrix rows as two directions, also for kinds numbered above
    // TRANS_KIND_POINTS. A length of 0 or less would wipe out or reverse them, so 1 is used in its
    // place.
    if (kind == TRANS_KIND_VECTORS || kind > TRANS_KIND_POINTS) {
        const double s = len > 0 ? len : 1.0;
        const double v[6] = {s * m[0], s * m[1], s * m[2], s * m[6], s * m[7], s * m[8]};
        put_reals_record(out, g.transangles, v, 6);
        return;
    }
    const double alpha = b.trans_alpha * RAD_TO_DEG;
    const double beta = b.trans_beta * RAD_TO_DEG;
    double v[3];
    // Each kind puts its two angles into the places of its axes and leaves 0 in the unused one.
    // Other kinds print the block's three stored angles, which are not converted to degrees here.
    switch (kind) {
    case TRANS_KIND_CA:
        v[0] = alpha, v[1] = 0, v[2] = beta;
        break;
    case TRANS_KIND_BA:
    case TRANS_KIND_AB:
        v[0] = alpha, v[1] = beta, v[2] = 0;
        break;
    case TRANS_KIND_CB:
        v[0] = 0, v[1] = alpha, v[2] = beta;
        break;
    default:
        v[0] = b.trans_angles[0], v[1] = b.trans_angles[1], v[2] = b.trans_angles[2];
        break;
    }
    out.code_line(g.transangles);
    for (int i = 0; i < 3; ++i) {
        snap(v[i], MATRIX_EPS);
        if (i)
            out.blank();
        out.put_g(v[i], 9);
    }
    put_d(out, kind);
    put_d(out, b.trans_int);
    out.line_end();
    out.end_record();
}

// The origin records: tool origin, local tool origin, last position, position
// and machine origin.
void write_origin_records(NciOut& out, int code, const NciBlock& b)
{
    // Read after write_angles_group, so when the angle record is on, these are the snapped angles.
    const double angles[3] = {b.angles.tilt, b.angles.rotate, b.angles.third};
    if (g.toolorigin != 0) {
        Vec3 o = b.origin;
        if (g.origin_flags & 1) {
            // A copy serves as input, so the conversion does not read the variable it is writing
            // to.
            Vec3 in = b.origin;
            mchn_to_glbl(o, in, angles, 0);
        }
        put_vec3_record(out, g.toolorigin, o);
    }
    if (g.localtoolorigin != 0) {
        Vec3 o;
        mat3_mul_vec3(b.origin, b.plane_matrix, o);
        put_vec3_record(out, g.localtoolorigin, o);
    }
    if (g.lastposi != 0 && code != 1001)
        put_vec3_record(out, g.lastposi, b.last_position);
    if (g.posicoords != 0) {
        Vec3 p = b.position;
        // The origin is added before the conversion below; in the other order the origin would be
        // added unconverted and the position would differ.
        if (g.origin_flags & 8)
            add_to_vec3(p, b.origin);
        if (g.origin_flags & 2) {
            Vec3 in = p;
            mchn_to_glbl(p, in, angles, 0);
        }
        // Only the local copy is rounded; the block's position keeps its full value.
        round_output_vec3(p);
        put_vec3_record(out, g.posicoords, p);
    }
    if (g.mchnorigin != 0) {
        // Gives the shift between the converted origin and the origin itself, not the converted
        // position.
        Vec3 in = b.origin, o;
        mchn_to_glbl(o, in, angles, 0);
        subtract_vec3_in_place(o, b.origin);
        put_vec3_record(out, g.mchnorigin, o);
    }
}

// The vector records of a five-axis path (not a drill path).
void write_path_vectors(NciOut& out, const NciBlock& b, Vec3& dir_vector, Vec3& side_vector, Vec3& surf_vector)
{
    if (g.dirvector != 0) {
        snap_small_vec3(dir_vector);
        put_vec3_record(out, g.dirvector, dir_vector);
    }
    const int comp = b.rec1013.comp;
    // With comp 0 there is no side to tell, so the record is left out unless flag 0x10 asks for
    // it.
    if (g.sidevector != 0 && (comp != 0 || (g.sidevector_flags & 0x10))) {
        snap_small_vec3(side_vector);
        // The reversal is done on a copy: the caller gets its vector back snapped, but not turned
        // round.
        Vec3 s = side_vector;
        if (comp != 42)   // 0 - v: a zero component stays "0", never "-0"
            s = Vec3{0.0 - s.x, 0.0 - s.y, 0.0 - s.z};
        put_vec3_record(out, g.sidevector, s);
    }
    if (g.surfvector != 0) {
        snap_small_vec3(surf_vector);
        put_vec3_record(out, g.surfvector, surf_vector);
    }
    if (g.excentrici != 0) {
        for (double& e : g.excentric)
            snap(e, VECTOR_EPS);
        out.code_line(g.excentrici);
        put_vec3(out, Vec3{g.excentric[0], g.excentric[1], g.excentric[2]}, 9);
        out.put_bytes("   ", 3);
        put_vec3(out, Vec3{g.excentric[3], g.excentric[4], g.excentric[5]}, 9);
        out.line_end();
        out.end_record();
    }
}

// The tool-change record with the output point in place of its position.
void write_final_record(NciOut& out, int code, const NciBlock& b, Vec3& point, Vec3& alt_point, int path,
                        int options)
{
    Vec3 copy;
    // Points at whichever vector ends up being printed, the local copy or one of the caller's
    // points, so one print statement below serves all cases.
    const Vec3* printed = &copy;
    if (is_lathe_block(b)) {
        round_output_vec3(point);
        printed = &point;
    } else {
        // The alternative point is for rotary paths other than drilling in a MODE_NOCALC setup,
        // and OUT_MACHINE_POINT overrules it.
        const bool use_alt = !(options & OUT_MACHINE_POINT) && (current_setup.mode & MODE_NOCALC) &&
                             (path & (PATH_5AXIS | PATH_AXISUB | PATH_POLAR)) && !(path & PATH_DRILL);
        Vec3& src = use_alt ? alt_point : point;
        // A transformed point is turned and rounded in the copy, so the caller's stays unrounded;
        // in the other branch the caller's point is rounded in place.
        if (options & OUT_TRANSFORMED) {
            mat3_mul_vec3(src, b.rot_matrix, copy);
            round_output_vec3(copy);
        } else {
            round_output_vec3(src);
            printed = &src;
        }
    }
    const ToolChangeRecord& t = b.tool_change;
    // Zero and negative codes are instructions to this module, not record numbers; they are
    // written as 1000.
    out.code_line(code <= 0 ? 1000 : code);
    out.put_int(t.n[0]);
    for (int i = 1; i < 6; ++i)
        put_d(out, t.n[i]);
    put_d(out, t.s6);
    put_d(out, t.n7);
    put_g9(out, t.r8);
    put_d(out, t.s9);
    out.blank();
    put_vec3(out, *printed, 9);
    // Only elements 3 to 5 of the stored position are printed; the point written just before
    // stands in for the first three.
    for (int i = 3; i < 6; ++i)
        put_g9(out, t.pos[i]);
    put_d(out, t.axis_type);
    put_g9(out, t.r17);
    out.line_end();
    out.end_record();
}
} // namespace

// Each record named by an output code is written only while that code is set.
void write_output_records(NciOut& out, int code, NciBlock& block, Vec3& point, Vec3& alt_point, int path,
                          double angle_real, Vec3& dir_vector, Vec3& side_vector, Vec3& tool_vector,
                          Vec3& surf_vector, int options)
{
    const bool lathe = is_lathe_block(block);
    // A cycle still open has to be ended before any header record. Setting the flag at once keeps
    // the closing record from being written twice.
    if (g.cycle_closed == 0 && block.drl_expand == 0) {
        out.put_bytes("80\r\n\r\n", 6);
        out.end_record();
        g.cycle_closed = 1;
    }
    // Runs before the angle and origin writers because write_tool_plane may clean or replace
    // plane_matrix, which they read.
    write_kept_lines(out, code, block, path, options);

    // Codes of 1000 and below get no next-tool records. The text takes the number after
    // g.nexttool, so that code has to stay free as well.
    if (g.nexttool != 0 && code > 1000) {
        out.code_line(g.nexttool);
        out.put_int(block.next_tool_int[0]);
        put_g9(out, block.next_tool_real);
        put_d(out, block.next_tool_int[1]);
        put_d(out, block.next_tool_int[2]);
        out.line_end();
        out.end_record();
        out.code_line(g.nexttool + 1);
        out.put_text(block.next_tool_text);
        out.line_end();
        out.end_record();
    }
    if (g.nextinfo != 0) {
        const int* n = block.next_info;
        // When more headers follow, the first two fields become 1000 and n[8], and n[7] loses its
        // sign. The cast comes before the absolute value because the smallest int has no positive
        // counterpart in its own type.
        const long long v[8] = {block.more_headers ? 1000 : n[0],
                                block.more_headers ? n[8] : n[1],
                                n[5],
                                n[6],
                                n[9],
                                n[3],
                                block.more_headers ? std::llabs(static_cast<long long>(n[7])) : n[7],
                                n[4]};
        put_ints_record(out, g.nextinfo, v, 8);
    }
    if (g.setup != 0) {
        out.code_line(g.setup);
        // An index outside the setup table prints 0 and does not read past the array.
        out.put_int(g.index >= 0 && g.index < MAX_SETUPS ? g.setup_id[g.index] : 0);
        put_d(out, block.setup_ints[0]);
        put_d(out, block.setup_ints[1]);
        out.blank();
        out.put_hex(g.set_mode);
        out.line_end();
        out.end_record();
    }
    if (!lathe) {
        if (g.outmodes != 0)
            write_out_modes(out, block, path);
    } else {
        write_roughing(out, block);
        if (g.outmodes != 0) {
            out.code_line(g.outmodes);
            out.put_bytes("1 0 0 0\r\n", 9);
            out.end_record();
        }
    }
    if (lathe && g.outangle != 0) {
        // When both outputs share one code, a separate record would clash with the angle record.
        // The tool angle is put in as tilt instead, which must happen before write_angles_group
        // below.
        if (g.outangle == g.angles) {
            block.angles.tilt = block.tool_angle;   // the angle record carries it
        } else {
            out.code_line(g.outangle);
            out.put_g(block.tool_angle, 9);
            put_d(out, block.outangle_int);
            put_g9(out, block.outangle_real);
            out.line_end();
            out.end_record();
        }
    }
    if (g.counters != 0) {
        long long v[8];
        for (int i = 0; i < 8; ++i)
            v[i] = block.counters[i];
        put_ints_record(out, g.counters, v, 8);
    }
    if (g.angles != 0)
        write_angles_group(out, block, path, angle_real);
    if (trans_angles_wanted(block, path, options))
        write_trans_angles(out, block);
    if (g.rotatematrix != 0)
        write_nci_matrix(out, g.rotatematrix, block);
    write_origin_records(out, code, block);
    if ((path & PATH_5AXIS) && !(path & PATH_DRILL))
        write_path_vectors(out, block, dir_vector, side_vector, surf_vector);
    if (g.toolvector != 0) {
        snap_small_vec3(tool_vector);
        put_vec3_record(out, g.toolvector, tool_vector);
    }
    if (g.nexttoolvector != 0) {
        // Cleans the block's own vector, so it stays snapped after the call.
        snap_small_vec3(block.next_tool_vector);
        put_vec3_record(out, g.nexttoolvector, block.next_tool_vector);
    }
    if (g.holderlength != 0)
        put_reals_record(out, g.holderlength, &block.holder_length, 1);
    // Must come last: the records above are the header group of this one.
    write_final_record(out, code, block, point, alt_point, path, options);
}
