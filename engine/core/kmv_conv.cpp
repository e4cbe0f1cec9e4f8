// kmv_conv.cpp - number parsing, code pages, date stamp, path splitting and the
// mode/path word names.
//
// The number parsers follow the Windows runtime's _wtof/_wtoi because parameter
// files written for it rely on their leniency ("12abc" is 12, "abc" is 0); they
// never depend on the process locale.
#include "engine/kmv_conv.h"

#include "engine/kmv_scan.h"
#include "engine/kmv_state.h"
#include "platform/platform.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

struct NamedBit {
    uint32_t value;
    const wchar_t* name;
};

const NamedBit mode_names[] = {
    {MODE_REPOSOP, L"MODE_REPOSOP"},       {MODE_REPOS, L"MODE_REPOS"},
    {MODE_REPOSIM, L"MODE_REPOSIM"},       {MODE_REPOSG107G112, L"MODE_REPOSG107G112"},
    {MODE_TOPREPOS, L"MODE_TOPREPOS"},     {MODE_NOTREPOS, L"MODE_NOTREPOS"},
    {MODE_NOT5AXDRL, L"MODE_NOT5AXDRL"},   {MODE_NOMAP, L"MODE_NOMAP"},
    {MODE_DOMAP, L"MODE_DOMAP"},           {MODE_ONLYBALL, L"MODE_ONLYBALL"},
    {MODE_HALFCALC, L"MODE_HALFCALC"},     {MODE_NOCALC, L"MODE_NOCALC"},
    {MODE_HALFCALCUL, L"MODE_HALFCALCUL"}, {MODE_NOCALCUL, L"MODE_NOCALCUL"},
    {MODE_SPACE, L"MODE_SPACE"},           {MODE_POLAR, L"MODE_POLAR"},
    {MODE_POLARDRILL, L"MODE_POLARDRILL"}, {MODE_MAP, L"MODE_MAP"},
    {MODE_ANGLE_BIG, L"MODE_ANGLE_BIG"},   {MODE_NOTREPOS5TO4, L"MODE_NOTREPOS5TO4"},
};

// In printing order; the two masks print when any of their bits is set.
const NamedBit path_names[] = {
    {PATH_PLANE, L"PATH_PLANE"},   {PATH_DRILL, L"PATH_DRILL"},   {PATH_5AXIS, L"PATH_5AXIS"},
    {PATH_NURBS, L"PATH_NURBS"},   {PATH_AXISUB, L"PATH_AXISUB"}, {PATH_POLAR, L"PATH_POLAR"},
    {PATH_CAXIS, L"PATH_CAXIS"},   {PATH_CROSS, L"PATH_CROSS"},   {PATH_PCC, L"PATH_PCC"},
    {PATH_ROTARY, L"PATH_ROTARY"}, {PATH_SPLTON, L"PATH_SPLTON"}, {PATH_FEED, L"PATH_FEED"},
    {PATH_AGGR, L"PATH_AGGR"},     {PATH_SEMI, L"PATH_SEMI"},     {PATH_LATHE, L"PATH_LATHE"},
};

} // namespace

// [blanks] then the number real_length finds; nothing there reads as 0.
double wstring_to_double(const std::wstring& text)
{
    const size_t at = skip_space(text, 0);
    const size_t len = real_length(text, at);
    if (len == 0)
        return 0.0;
    std::string number;
    number.reserve(len);
    for (size_t k = at; k < at + len; ++k)
        number += static_cast<char>(text[k]);   // the grammar is ASCII
    // from_chars takes no '+' and reports overflow; the runtime gives +-HUGE_VAL or 0.
    const char* first = number.data();
    const char* last = first + number.size();
    bool negative = false;
    if (*first == '+' || *first == '-') {
        negative = *first == '-';
        ++first;
    }
    double value = 0.0;
    auto r = std::from_chars(first, last, value);
    if (r.ec == std::errc::result_out_of_range) {
        // Too large or too small: the decimal exponent of the first significant
        // digit tells the two apart.
        const size_t e = number.find('e');
        const std::string mantissa = number.substr(0, e);
        long long magnitude = e == std::string::npos ? 0 : std::strtoll(number.c_str() + e + 1, nullptr, 10);
        magnitude = std::clamp(magnitude, -1000000000LL, 1000000000LL);
        const size_t point = mantissa.find('.');
        const size_t lead = mantissa.find_first_of("123456789");
        const size_t int_end = point == std::string::npos ? mantissa.size() : point;
        if (lead == std::string::npos)
            magnitude = 0;
        else if (lead < int_end)
            magnitude += static_cast<long long>(int_end - lead);
        else
            magnitude -= static_cast<long long>(lead - int_end - 1);
        value = magnitude > 0 ? HUGE_VAL : 0.0;
    }
    return negative ? -value : value;
}

namespace {
// wstring_to_int over wide text or bytes (each byte one character).
template <class Text>
int text_to_int(const Text& text)
{
    size_t i = 0;
    while (i < text.size() && is_scan_space(static_cast<wchar_t>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && is_scan_digit(static_cast<wchar_t>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            break;   // clamped below; more digits cannot bring it back
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}
} // namespace

int wstring_to_int(const std::wstring& text) { return text_to_int(text); }

int bytes_to_int(const std::string& bytes) { return text_to_int(bytes); }

std::wstring visible_text(const std::wstring& text) { return platform::line_excerpt(text, false); }

std::wstring date_stamp() { return platform::local_time_text(L"%Y-%m-%d_%H-%M-%S"); }

std::wstring ansi_to_wide(const std::string& text, unsigned code_page)
{
    return platform::multibyte_to_wide(text, code_page);
}

std::wstring get_code_page(const std::string& text) { return ansi_to_wide(text, platform::ansi_code_page()); }

void split_file_name(std::wstring path, std::wstring& directory, std::wstring& name, std::wstring& extension)
{
    platform::split_path(path, directory, name, extension);
}

std::wstring mode_to_text(unsigned mode)
{
    std::wstring text = L"Mode =";
    for (const auto& b : mode_names)
        if (mode & b.value)
            text += std::wstring(L" ") + b.name;
    return text;
}

std::wstring path_to_text(int path)
{
    std::wstring text = L"Path =";
    for (const auto& b : path_names)
        if (static_cast<uint32_t>(path) & b.value)
            text += std::wstring(L" ") + b.name;
    return text;
}
