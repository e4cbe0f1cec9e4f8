// kmv_nci.h - writing NCI files: the buffered byte writer and the record writers.
//
// An NCI file is a sequence of two-line records: the code line and the data line.
// Every record the engine writes goes through one NciOut: a byte buffer that is
// handed to the file only between records, so a record is never split, with CRLF
// line ends. Numbers are formatted exactly as printf's "%.9g", "%.8g", "%.16g" and
// "%02d" would print them in the "C" locale. The writers are on the per-move path:
// they allocate nothing beyond the buffer and never log.
#pragma once

#include "engine/kmv_state.h"

#include <cstdint>
#include <cstdio>
#include <string>

class NciOut {
public:
    NciOut();
    ~NciOut();
    NciOut(const NciOut&) = delete;
    NciOut& operator=(const NciOut&) = delete;

    // Creates or empties the file in place; false when it cannot be opened, or
    // when it is a link, a pipe or a file with further hard links.
    bool open(const std::wstring& path);
    // Writes to a file already open for writing (a rewrite's temporary file),
    // which close() closes; false for none.
    bool open(std::FILE* file);
    // Creates the file afresh as the run's own: a file or link at the name is
    // replaced, never written through. False when it cannot be created.
    bool create(const std::wstring& path);
    bool is_open() const { return file_ != nullptr; }
    // Writes what is buffered and closes the file. False when any write or the
    // close itself failed (a full disk shows here), or nothing was open.
    bool close();
    bool failed() const { return failed_; }
    // Numbers written that were not finite (nan, inf): a file holding one is no
    // program a machine can run.
    int non_finite() const { return non_finite_; }

    // --- composing a record: the pieces go to the buffer ---
    void put_int(long long v);
    void put_uint(unsigned long long v);
    void put_hex(uint32_t v);             // "%x"
    void put_02d(int v);                  // "%02d"
    void put_g(double v, int precision);  // "%.<precision>g"
    void put_char(char c) { buf_.push_back(c); }
    void put_bytes(const char* s, size_t n) { buf_.append(s, n); }
    // Byte text: each wide character is one byte (above 0xFF: '?'); "\n" becomes CRLF.
    void put_text(const std::wstring& text);
    // The same, ending in a line end when the text carries none.
    void put_text_line(const std::wstring& text);
    // A line composed elsewhere in one piece; non_finite: the numbers in it that
    // were not finite.
    void put_composed(const char* s, size_t n, int non_finite)
    {
        buf_.append(s, n);
        non_finite_ += non_finite;
    }
    void blank() { buf_.push_back(' '); }
    void line_end() { buf_.append("\r\n", 2); }
    void code_line(int code)
    {
        put_int(code);
        line_end();
    }
    // Closes a record: a full buffer goes to the file now, never inside a record.
    void end_record()
    {
        if (buf_.size() >= flush_size)
            flush();
    }

    static constexpr size_t flush_size = 1 << 16;

private:
    void flush();

    std::FILE* file_ = nullptr;
    std::string buf_;
    bool failed_ = false;
    int non_finite_ = 0;
};

// Record 0/1: "%d\n%d %.9g %.9g %.9g %.8g %d\n"; the point is rounded in place.
void write_nci_line(NciOut& out, int code, int comp, Vec3& point, double feed, int flag);
// "0\n0 x y z -2 0\n"; the point is rounded in place.
void write_nci_rapid_retract(NciOut& out, Vec3& point);
// Record 2/3; both points are rounded in place (x and y of the centre printed).
void write_nci_arc(NciOut& out, int code, int plane, int comp, Vec3& end, Vec3& centre, double feed,
                   int flag1, int flag2);
// Record 11. Option bit 1: print `point` even when the setup prefers `alt_point`;
// bit 2: the matrix turns the tool vector and the printed point first.
void write_nci_11(NciOut& out, Vec3& point, Vec3& alt_point, Vec3& angles, double feed, int move_type,
                  int flag, Vec3& tool_vector, int options, const Mat3& matrix);
// Records 81 and 100 from the block's drill data; points rounded, frame cleaned.
void write_nci_81(NciOut& out, const NciBlock& drill, Vec3& hole, Vec3& top);
void write_nci_100(NciOut& out, const NciBlock& drill, Vec3& hole, Vec3& top, Mat3& frame);
// The setup's frame turned by the block's rotate angle; nothing without a rotate
// axis or at angle 0.
void write_nci_matrix(NciOut& out, int code, const NciBlock& block);
// The ANGLES record (under g.angles; not written while that code is 0). Angles:
// tilt, rotate, third and two more; small ones become 0 in place. Returns the
// angle-mode code.
int write_angles_record(NciOut& out, double angles[5], int path_flags, double real1, double real2, int int1,
                        int int2);
// The mode code of the angle record for a path word and the setup's option word.
int angles_mode_code(int path_flags, uint32_t options);
// Every kept parameter line of the block as "%d\n%s".
void write_nci_text(NciOut& out, const NciBlock& block);
// One record "%d\n%s" from a code and its data text.
void write_nci_code_text(NciOut& out, int code, const std::wstring& text);

// Option bits of write_output_records.
enum : int {
    OUT_MACHINE_POINT = 1,   // print the machine point even where the setup prefers the alternative
    OUT_TRANSFORMED = 2,     // the block carries a transformation: its output matrix applies
};
// The header group before a tool-change or positioning record: the cycle end, the
// block's kept parameter records, every user-coded OUTPUT / LATHEOUTPUT record
// asked for, and last the tool-change record under `code` (1000 when code <= 0)
// with the output point. code <= -1000 drops the kept lines of unlisted codes.
// The vectors are snapped in place; the block's plane matrix, angles and cut
// products and the engine's angle extents may be updated.
void write_output_records(NciOut& out, int code, NciBlock& block, Vec3& point, Vec3& alt_point, int path,
                          double angle_real, Vec3& dir_vector, Vec3& side_vector, Vec3& tool_vector,
                          Vec3& surf_vector, int options);
