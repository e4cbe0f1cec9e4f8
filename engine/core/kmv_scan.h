// kmv_scan.h - reading the numbers of an NCI data line.
//
// Every record reader of the run scans its data line the way the C runtime's
// formatted scan does: blanks are skipped before each item, an item reads as far
// as it fits ("12.5" read as an int gives 12 and leaves ".5"), and the first item
// that does not read stops the scan, leaving that field and all later ones as they
// were. count() tells how many items were read, so a caller can tell a whole line
// from a short or malformed one. Numbers are read in the "C" locale through
// std::from_chars; nothing here allocates for an ordinary number. A number too
// large for a double ("1e400") is no number: it stops the scan like a malformed
// item and is counted in nci_scan_overflows, so a reader that does not check
// count() can still tell that its record held one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The lexer every number reader of the engine shares (the NCI scan here, the
// parameter reader, the runtime-like conversions of kmv_conv).
inline bool is_scan_space(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }
inline bool is_scan_digit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Position of the first non-blank character at or after `pos`.
inline size_t skip_space(const std::wstring& s, size_t pos)
{
    while (pos < s.size() && is_scan_space(s[pos]))
        ++pos;
    return pos;
}

// Length of the "%lf" number at `pos` ([sign] digits [. digits] [e [sign] digits],
// the exponent only with digits); 0 when no number starts there.
size_t real_length(const std::wstring& s, size_t pos);

// Numbers refused as too large since the module loaded; compare two readings.
extern uint64_t nci_scan_overflows;
// Numbers that ran straight into a character other than a blank ("5.5.1" read
// as 5.5 and .1, "12abc", "12.5" read as an int), read as the runtime reads
// them and counted here: a reader can tell that its record does not read as
// written.
extern uint64_t nci_scan_glued;

// A code line: a whole number, blanks around it allowed, within the int range.
// False (and `code` untouched) for anything else ("nan", "12.5", "", "1x").
bool read_record_code(const std::wstring& text, int& code);
// The same of a line's bytes, each byte one character.
bool read_record_code(const std::string& bytes, int& code);

class NciScan {
public:
    explicit NciScan(const std::wstring& line, size_t pos = 0) : line_(line), pos_(pos) {}
    // The scan refers to the line: it may not outlive it.
    explicit NciScan(std::wstring&&, size_t = 0) = delete;

    NciScan& d(double& v);            // "%lf"
    NciScan& i(int32_t& v);           // "%d", "%ld"
    NciScan& u(uint32_t& v);          // "%u", "%lu"
    NciScan& h(int16_t& v);           // "%hd"
    NciScan& hu(uint16_t& v);         // "%hu"
    NciScan& s(std::wstring& v);      // "%s": the next run of non-blank characters
    // Several doubles in a row.
    NciScan& ds(double* v, int n)
    {
        for (int k = 0; k < n; ++k)
            d(v[k]);
        return *this;
    }

    // Several "%lf" items passed over: each read, stopped or counted as an
    // overflow as d() would, without converting the plain ones.
    NciScan& skip_ds(int n);

    int count() const { return count_; }
    bool ok() const { return ok_; }
    // Position behind the last item read.
    size_t pos() const { return pos_; }

private:
    bool integer(long long& v);

    const std::wstring& line_;
    size_t pos_;
    int count_ = 0;
    bool ok_ = true;
};
