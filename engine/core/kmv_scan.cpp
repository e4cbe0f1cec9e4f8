// kmv_scan.cpp - reading the numbers of an NCI data line (see kmv_scan.h).
#include "engine/kmv_scan.h"

#include "engine/kmv_conv.h"

#include <charconv>
#include <climits>
#include <cmath>

// Reads numbers and words one after another from a line, each read starting where the previous one
// stopped. The NciScan readers share the position, the count and ok_: the first failed read clears
// ok_, and later reads then return at once with their targets untouched, so calls can be chained
// and checked at the end. real_length decides how far a real number reaches, while
// read_record_code works apart from the scanner and accepts only a text that is one whole integer.
// The two counters are global, not per scanner.
uint64_t nci_scan_overflows = 0;
uint64_t nci_scan_glued = 0;

namespace {
// A number that does not end at a blank or the line's end is counted.
inline void note_glued(const std::wstring& line, size_t end)
{
    // The read still succeeds: "1.5-2.5" gives 1.5, counts one glued number, and the next read
    // starts at the minus sign.
    if (end < line.size() && !is_scan_space(line[end]))
        ++nci_scan_glued;
}
} // namespace

size_t real_length(const std::wstring& s, size_t pos)
{
    size_t i = pos;
    if (i < s.size() && (s[i] == L'+' || s[i] == L'-'))
        ++i;
    size_t digits = 0;
    while (i < s.size() && is_scan_digit(s[i]))
        ++i, ++digits;
    if (i < s.size() && s[i] == L'.') {
        ++i;
        while (i < s.size() && is_scan_digit(s[i]))
            ++i, ++digits;
    }
    // A digit on either side of the point is enough, so "5." and ".5" pass while "-" and "." give
    // 0, which callers take as no number.
    if (!digits)
        return 0;
    // The exponent belongs to the number only if a digit follows it: "2e+" has length 1 and the
    // "e+" stays unread.
    if (i < s.size() && (s[i] == L'e' || s[i] == L'E')) {
        size_t j = i + 1;
        if (j < s.size() && (s[j] == L'+' || s[j] == L'-'))
            ++j;
        if (j < s.size() && is_scan_digit(s[j])) {
            while (j < s.size() && is_scan_digit(s[j]))
                ++j;
            i = j;
        }
    }
    return i - pos;
}

NciScan& NciScan::d(double& v)
{
    if (!ok_)
        return *this;
    const size_t at = skip_space(line_, pos_);
    const size_t len = real_length(line_, at);
    if (!len) {
        ok_ = false;
        return *this;
    }
    // The number is plain ASCII: a narrow copy on the stack for from_chars.
    char buf[64];
    bool done = false;
    // Keeps the copy within buf; a longer number takes the fallback below.
    if (len < sizeof buf) {
        size_t k = 0, j = at;
        // from_chars accepts a leading minus but not a plus.
        if (line_[j] == L'+')
            ++j;
        for (; j < at + len; ++j)
            buf[k++] = static_cast<char>(line_[j]);
        double value = 0;
        const auto r = std::from_chars(buf, buf + k, value);
        if (r.ec == std::errc()) {
            v = value;
            done = true;
        }
    }
    if (!done) {   // very long or out of range: the runtime's rules, but never infinite
        // "1e-400" becomes 0 here and is accepted, while "1e400" becomes infinite, is counted as
        // an overflow and fails the scan.
        const double value = wstring_to_double(line_.substr(at, len));
        if (!std::isfinite(value)) {
            ++nci_scan_overflows;
            ok_ = false;
            return *this;
        }
        v = value;
    }
    pos_ = at + len;
    note_glued(line_, pos_);
    ++count_;
    return *this;
}

// Passes over n numbers without converting them, yet moves the position and both counts just as
// d() would.
NciScan& NciScan::skip_ds(int n)
{
    for (int k = 0; k < n && ok_; ++k) {
        const size_t at = skip_space(line_, pos_);
        const size_t len = real_length(line_, at);
        // Short and without an exponent a number is always finite: d() would read it.
        bool plain = len > 0 && len < 64;
        for (size_t j = at; plain && j < at + len; ++j)
            plain = line_[j] != L'e' && line_[j] != L'E';
        // A missing number also lands here, so that d() clears ok_ and ends the loop.
        if (!plain) {
            double v = 0;
            d(v);
            continue;
        }
        pos_ = at + len;
        note_glued(line_, pos_);
        ++count_;
    }
    return *this;
}

inline bool NciScan::integer(long long& v)
{
    if (!ok_)
        return false;
    size_t i = skip_space(line_, pos_);
    bool negative = false;
    if (i < line_.size() && (line_[i] == L'+' || line_[i] == L'-'))
        negative = line_[i++] == L'-';
    const size_t first = i;
    long long value = 0;
    // Once value passes LLONG_MAX / 100 it stops growing, which prevents overflow, but the
    // remaining digits are still consumed so the next read starts after them. The value kept is
    // far beyond 32 bits, so the callers' clamping still works.
    for (; i < line_.size() && is_scan_digit(line_[i]); ++i)
        if (value <= LLONG_MAX / 100)   // further digits cannot bring a huge value back
            value = value * 10 + (line_[i] - L'0');
    // A lone sign fails; "1.5" does not, it gives 1 and leaves ".5" for the next read.
    if (i == first) {
        ok_ = false;
        return false;
    }
    v = negative ? -value : value;
    pos_ = i;
    note_glued(line_, pos_);
    ++count_;
    return true;
}

// Values beyond the field's range are clamped, never wrapped into a different number.
NciScan& NciScan::i(int32_t& v)
{
    long long x;
    if (integer(x))
        v = static_cast<int32_t>(x < INT32_MIN ? INT32_MIN : x > INT32_MAX ? INT32_MAX : x);
    return *this;
}

NciScan& NciScan::u(uint32_t& v)
{
    long long x;
    // "-5000000000" is first clamped to INT32_MIN and so gives 2147483648.
    if (integer(x))   // "%u" takes "-1" as its two's complement, as the runtime does
        v = x < 0 ? static_cast<uint32_t>(static_cast<int32_t>(x < INT32_MIN ? INT32_MIN : x))
                  : static_cast<uint32_t>(x > UINT32_MAX ? UINT32_MAX : x);
    return *this;
}

NciScan& NciScan::h(int16_t& v)
{
    long long x;
    if (integer(x))
        v = static_cast<int16_t>(x < INT16_MIN ? INT16_MIN : x > INT16_MAX ? INT16_MAX : x);
    return *this;
}

NciScan& NciScan::hu(uint16_t& v)
{
    long long x;
    // "-1" gives 65535 and "-40000", clamped to INT16_MIN first, gives 32768.
    if (integer(x))
        v = x < 0 ? static_cast<uint16_t>(static_cast<int16_t>(x < INT16_MIN ? INT16_MIN : x))
                  : static_cast<uint16_t>(x > UINT16_MAX ? UINT16_MAX : x);
    return *this;
}

// A word ends only at a blank or the line's end, so it can never be glued and needs no note_glued.
NciScan& NciScan::s(std::wstring& v)
{
    if (!ok_)
        return *this;
    const size_t at = skip_space(line_, pos_);
    size_t end = at;
    while (end < line_.size() && !is_scan_space(line_[end]))
        ++end;
    if (end == at) {
        ok_ = false;
        return *this;
    }
    v.assign(line_, at, end - at);
    pos_ = end;
    ++count_;
    return *this;
}

namespace {
// Shared by the wide and byte overloads so both follow the same rules. Out-of-range values are
// refused, not clamped, and code is written only on success.
template <class Text>
bool read_code(const Text& text, int& code)
{
    auto space = [&](size_t i) { return is_scan_space(static_cast<wchar_t>(text[i])); };
    size_t i = 0;
    while (i < text.size() && space(i))
        ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    const size_t first = i;
    long long value = 0;
    for (; i < text.size() && is_scan_digit(static_cast<wchar_t>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // One more than INT_MAX is let through because "-2147483648" needs it; the range check
        // after the sign is applied refuses the positive one.
        if (value > static_cast<long long>(INT_MAX) + 1)
            return false;
    }
    if (i == first)
        return false;
    while (i < text.size() && space(i))
        ++i;
    // Blanks may surround the number but nothing else may: " 1016 " is accepted, "1016 2" and
    // "1.5" are not.
    if (i != text.size())
        return false;
    value = negative ? -value : value;
    if (value > INT_MAX || value < INT_MIN)
        return false;
    code = static_cast<int>(value);
    return true;
}
} // namespace

bool read_record_code(const std::wstring& text, int& code) { return read_code(text, code); }

bool read_record_code(const std::string& bytes, int& code) { return read_code(bytes, code); }
