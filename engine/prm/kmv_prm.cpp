// kmv_prm.cpp - the parameter-file reader: the frame, the line rules, the section
// headers and the key parsers that every section reader shares.
//
// read_prm clears the engine state, hands the top of the file to the SETUP reader
// and then each section to its reader; every reader stops at the next header line
// and returns its code, so the frame only dispatches. Header lines that carry
// options (MISC words, OUTTONCI, NEXTDLL, POSTEXE, POSTEDIT) do their work inside
// stop_check, wherever they are met. In a post file a header counts on every line,
// even ahead of KMV_SECTION_START (the SETUP reader tests headers before its gate),
// as the format always had it. The section readers live in kmv_prm_*.cpp.
#include "engine/kmv_prm.h"

#include "engine/kmv_conv.h"
#include "engine/kmv_log.h"
#include "engine/kmv_scan.h"
#include "host/host.h"
#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

std::vector<NciCodeEntry> prm_nci_codes;
std::vector<std::wstring> prm_warnings;
std::wstring prm_fatal_reason;
std::wstring prm_read_error;
std::vector<NciCodeEntry> prm_nci_codes_outside;
std::vector<std::wstring> prm_nci_code_faults;
uint8_t pst_section_started = 0;

void reset_engine()
{
    init_globals();
    for (auto& s : setups)
        s = SetupRecord{};
    current_setup = SetupRecord{};
    // The reader's code lists outlive a read (the NCI-parameter conversion reads
    // them afterwards); a fresh module has them empty.
    prm_nci_codes.clear();
    prm_nci_codes_outside.clear();
    prm_nci_code_faults.clear();
    prm_warnings.clear();
    prm_fatal_reason.clear();
    prm_read_error.clear();
    pst_section_started = 0;
}

namespace {

const char* const SOURCE = "kmv_prm.cpp";

// Column where the values of NEXTDLL and POSTEXE start: keyword and one blank.
constexpr size_t HEADER_VALUE_COLUMN = 8;

bool is_blank(wchar_t c) { return c == L' '; }

// Position of the first non-blank at or after `pos`.
size_t skip_blanks(const std::wstring& line, size_t pos)
{
    while (pos < line.size() && is_blank(line[pos]))
        ++pos;
    return pos;
}

// NEXTDLL: the rest of the line after the keyword's blank and any further blanks,
// up to the first control character.
void read_next_dll(const std::wstring& line)
{
    size_t pos = skip_blanks(line, HEADER_VALUE_COLUMN);
    size_t end = pos;
    while (end < line.size() && line[end] >= 32)
        ++end;
    g.next_dll_name = pos < line.size() ? cut_field(line.substr(pos, end - pos), NAME_FIELD_MAX) : L"";
    g.next_dll = 1;
    log_write(SOURCE, "stop_check", format_wstring(L"NextDll: %s", g.next_dll_name));
}

// POSTEXE: up to 8 blank-separated tokens. Blanks at the end of the line leave
// one empty token, which the driver passes on as an empty argument.
void read_post_exe(const std::wstring& line)
{
    g.post_exe_count = 0;
    for (auto& arg : g.post_exe_args)
        arg.clear();
    size_t pos = HEADER_VALUE_COLUMN;
    if (pos >= line.size())
        return;
    while (g.post_exe_count < MAX_POST_EXE_ARGS) {
        pos = skip_blanks(line, pos);
        size_t end = pos;
        while (end < line.size() && line[end] > 32)
            ++end;
        g.post_exe_args[g.post_exe_count++] = cut_field(line.substr(pos, end - pos), NAME_FIELD_MAX);
        if (end >= line.size() || !is_blank(line[end]))
            break;
        pos = end;
    }
    // Blanks alone name no program: the post's folder + ".exe" is no program
    // the writer of the line meant, so nothing is started.
    if (g.post_exe_count > 0 && g.post_exe_args[0].empty()) {
        g.post_exe_count = 0;
        for (auto& arg : g.post_exe_args)
            arg.clear();
        prm_warning_here(L"POSTEXE names no program, so none is started: ", line);
    }
}

} // namespace

int stop_check(const std::wstring& line, bool pst_mode)
{
    if (pst_mode && line_starts_with(line, L"KMV_SECTION_END")) {
        pst_section_started = 0;
        return SECTION_END;
    }
    if (line_starts_with(line, L"MISC")) {
        if (line_has_word(line, L"OP_PRM"))
            g.op_prm = 1;
        if (line_has_word(line, L"OPMGR_REWRITE"))
            g.opmgr_rewrite = 1;
        if (line_has_word(line, L"EDIT"))
            g.edit = 1;
        if (line_has_word(line, L"USENEW"))
            g.usenew = 1;
        if (line_has_word(line, L"LOG"))
            g.log = 1;
        return SECTION_MISC;
    }
    if (line_starts_with(line, L"OUTPUT"))
        return SECTION_OUTPUT;
    if (line_starts_with(line, L"LATHEOUTPUT")) {
        // On other machines the section is read all the same, without lathe output.
        if (host::current().cur_machine_is_of_type(host::MACHINE_LATHE))
            g.lathe_output = line_starts_with(line, L"LATHEOUTPUT2") ? 2 : 1;
        return SECTION_LATHEOUTPUT;
    }
    if (line_starts_with(line, L"DEBUG"))
        return SECTION_DEBUG;
    if (line_starts_with(line, L"OUTTONCI")) {
        g.out_to_nci = 1;
        return SECTION_HEADER_ONLY;
    }
    if (line_starts_with(line, L"NEXTDLL")) {
        read_next_dll(line);
        return SECTION_HEADER_ONLY;
    }
    if (line_starts_with(line, L"POSTEXE")) {
        read_post_exe(line);
        return SECTION_HEADER_ONLY;
    }
    if (line_starts_with(line, L"POSTEDIT")) {
        g.use_post_edit = 1;
        if (line_has_word(line, L"SAMENAME"))
            g.use_post_edit = 2;
        if (line_has_word(line, L"MULTI"))
            g.use_post_edit = 2;
        if (line_has_word(line, L"FROMFILE"))
            g.use_post_edit = 3;
        if (line_has_word(line, L"FROMTXTFILE"))
            g.use_post_edit = 4;
        log_write(SOURCE, "stop_check", format_wstring(L"g.use_post_edit=%d", g.use_post_edit));
        return SECTION_POSTEDIT;
    }
    return SECTION_NONE;
}

namespace {
// The file read_prm is reading, for the line numbers of its warnings.
const PrmStream* g_reading = nullptr;
const std::wstring* g_reading_path = nullptr;

bool is_word_char(wchar_t c)
{
    return is_scan_digit(c) || c == L'.' || c == L'_' || (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

bool is_header(const std::wstring& line)
{
    for (const wchar_t* h : {L"KMV_SECTION_END", L"MISC", L"OUTPUT", L"LATHEOUTPUT", L"DEBUG", L"OUTTONCI", L"NEXTDLL",
                             L"POSTEXE", L"POSTEDIT"})
        if (line_starts_with(line, h))
            return true;
    return false;
}
} // namespace

bool find_huge_number(const std::wstring& line, std::wstring& token)
{
    bool quoted = false;
    for (size_t i = 0; i < line.size();) {
        if (line[i] == L'"')
            quoted = !quoted;
        const size_t len = quoted || (i > 0 && is_word_char(line[i - 1])) ? 0 : real_length(line, i);
        if (len == 0) {
            ++i;
            continue;
        }
        if (!std::isfinite(wstring_to_double(line.substr(i, len)))) {
            token = line.substr(i, len);
            return true;
        }
        i += len;
    }
    return false;
}

bool read_prm_line(std::wstring& line, bool pst_mode, bool numbers_checked, bool* refused)
{
    if (refused)
        *refused = false;
    if (pst_mode && !line.empty() && line[0] == L'#')
        line.erase(0, 1);
    if (line.empty() || line[0] == L' ' || line[0] == L'-')
        return true;
    // Every number the machine definition gives is finite: a line with one that
    // is not is refused whole rather than read as infinite (or half read).
    std::wstring huge;
    if (!numbers_checked && (!pst_mode || pst_section_started) && !is_header(line) && find_huge_number(line, huge)) {
        prm_warning(g_reading ? g_reading->line_number() : 0, L"a number too large, line ignored: ", line);
        if (refused)
            *refused = true;
        return true;
    }
    return false;
}

int skip_section(PrmStream& in, bool pst_mode)
{
    std::wstring line;
    while (in.get_line(line)) {
        if (read_prm_line(line, pst_mode))
            continue;
        if (int code = stop_check(line, pst_mode))
            return code;
        prm_warning(in.line_number(), L"no section reads this line: ", line);
    }
    return SECTION_NONE;
}

namespace {
// The box names the file once above its list; each log line names it itself.
void log_warning()
{
    log_write(SOURCE, "read_prm",
              (g_reading_path ? *g_reading_path + L" " : std::wstring()) + prm_warnings.back());
}
} // namespace

void prm_warning(int line_number, const std::wstring& text)
{
    prm_warnings.push_back(format_wstring(L"line %d: %s", line_number, visible_text(text)));
    log_warning();
}

void prm_warning(int line_number, const std::wstring& what, const std::wstring& line)
{
    prm_warnings.push_back(format_wstring(L"line %d: %s%s", line_number, what, visible_text(line)));
    log_warning();
}

int prm_line_number() { return g_reading ? g_reading->line_number() : 0; }

void prm_warning_here(const std::wstring& what, const std::wstring& line)
{
    prm_warning(prm_line_number(), what, line);
}

void prm_fatal(const std::wstring& line, const std::wstring& what)
{
    prm_fatal_at(g_reading ? g_reading->line_number() : 0, line, what);
}

void prm_fatal_at(int line_number, const std::wstring& line, const std::wstring& what)
{
    if (!prm_fatal_reason.empty())
        return;
    prm_fatal_reason = format_wstring(L"%s line %d: %s: %s", g_reading_path ? *g_reading_path : std::wstring(),
                                      line_number, visible_text(what), visible_text(line));
    log_write(SOURCE, "read_prm", L"FATAL_MACHINE " + prm_fatal_reason);
}

std::wstring prm_quoted(const std::wstring& value) { return L"\"" + value + L"\""; }

namespace {
// "nan", "inf" and "infinity" in any case and with a sign; "nan(...)".
bool is_nonfinite_word(const std::wstring& token)
{
    size_t i = !token.empty() && (token[0] == L'+' || token[0] == L'-') ? 1 : 0;
    std::wstring w;
    for (; i < token.size(); ++i)
        w += token[i] >= L'A' && token[i] <= L'Z' ? static_cast<wchar_t>(token[i] - L'A' + L'a') : token[i];
    return w == L"nan" || w == L"inf" || w == L"infinity" || w.compare(0, 4, L"nan(") == 0;
}

// A token that is no number: a word, or a fault when it names a number that is
// not finite.
PrmToken no_number(const std::wstring& line, const std::wstring& token)
{
    if (!is_nonfinite_word(token))
        return PRM_WORD;
    prm_fatal(line, prm_quoted(token) + L" is not a finite number");
    return PRM_FAULT;
}

// The token at `pos`, blanks skipped: [at, end).
void token_at(const std::wstring& line, size_t pos, size_t& at, size_t& end)
{
    at = skip_space(line, pos);
    end = at;
    while (end < line.size() && !is_scan_space(line[end]))
        ++end;
}
} // namespace

PrmToken prm_real_token(const std::wstring& line, const std::wstring& token, double& out, double reach)
{
    const size_t len = real_length(token, 0);
    if (len == 0)
        return no_number(line, token);
    if (len != token.size()) {
        prm_fatal(line, prm_quoted(token) + L" is not a number");
        return PRM_FAULT;
    }
    const double v = wstring_to_double(token);
    if (!std::isfinite(v)) {
        prm_fatal(line, prm_quoted(token) + L" is beyond the range of numbers");
        return PRM_FAULT;
    }
    if (std::fabs(v) > reach) {
        prm_fatal(line, format_wstring(L"%s lies outside -%g..%g", prm_quoted(token), reach, reach));
        return PRM_FAULT;
    }
    out = v;
    return PRM_NUMBER;
}

PrmToken prm_int_token(const std::wstring& line, const std::wstring& token, int& out, double reach)
{
    const size_t len = real_length(token, 0);
    if (len == 0)
        return no_number(line, token);
    size_t i = token[0] == L'+' || token[0] == L'-' ? 1 : 0;
    const bool negative = token[0] == L'-';
    long long v = 0;
    for (; i < token.size() && is_scan_digit(token[i]); ++i)
        if (v <= INT_MAX)   // past the range already: more digits cannot bring it back
            v = v * 10 + (token[i] - L'0');
    if (i != token.size()) {
        prm_fatal(line, prm_quoted(token) + (len == token.size() ? L" is not an integer" : L" is not a number"));
        return PRM_FAULT;
    }
    if (negative)
        v = -v;
    if (v < INT_MIN || v > INT_MAX) {
        prm_fatal(line, prm_quoted(token) + L" is beyond the range of integers");
        return PRM_FAULT;
    }
    if (std::fabs(static_cast<double>(v)) > reach) {
        prm_fatal(line, format_wstring(L"%s lies outside -%g..%g", prm_quoted(token), reach, reach));
        return PRM_FAULT;
    }
    out = static_cast<int>(v);
    return PRM_NUMBER;
}

bool prm_real(const std::wstring& line, size_t& pos, double& out, double reach)
{
    size_t at, end;
    token_at(line, pos, at, end);
    if (at == end || prm_real_token(line, line.substr(at, end - at), out, reach) != PRM_NUMBER)
        return false;
    pos = end;
    return true;
}

bool prm_int(const std::wstring& line, size_t& pos, int& out, double reach)
{
    size_t at, end;
    token_at(line, pos, at, end);
    if (at == end || prm_int_token(line, line.substr(at, end - at), out, reach) != PRM_NUMBER)
        return false;
    pos = end;
    return true;
}

bool prm_ref_glued(const std::wstring& line, const std::wstring& word, const std::wstring& prefix)
{
    if (prefix.empty() || word.compare(0, prefix.size(), prefix) != 0)
        return false;
    size_t i = prefix.size();
    if (i < word.size() && (word[i] == L'+' || word[i] == L'-'))
        ++i;
    if (i >= word.size() || !is_scan_digit(word[i]))
        return false;
    while (i < word.size() && is_scan_digit(word[i]))
        ++i;
    if (i == word.size())
        return false;
    prm_fatal(line, prm_quoted(word) + L" is not a misc reference " + prefix + L"1.." + prefix + L"10");
    return true;
}

PrmToken prm_real_after(const std::wstring& line, const std::wstring& key, double& out)
{
    const size_t found = key.empty() ? std::wstring::npos : line.find(key);
    if (found == std::wstring::npos)
        return PRM_NONE;
    size_t at, end;
    token_at(line, found + key.size(), at, end);
    return at == end ? PRM_NONE : prm_real_token(line, line.substr(at, end - at), out);
}

PrmToken prm_int_after(const std::wstring& line, const std::wstring& key, int& out)
{
    const size_t found = key.empty() ? std::wstring::npos : line.find(key);
    if (found == std::wstring::npos)
        return PRM_NONE;
    size_t at, end;
    token_at(line, found + key.size(), at, end);
    return at == end ? PRM_NONE : prm_int_token(line, line.substr(at, end - at), out);
}

namespace {
// One box for the problems of the whole file; a long list is cut, the log has all.
void warn_definition_problems(const std::wstring& path)
{
    if (prm_warnings.empty() || g.donotmp)
        return;
    constexpr size_t shown = 20;
    std::wstring text = format_wstring(L"The machine definition %s:\n\n", path);
    for (size_t i = 0; i < prm_warnings.size() && i < shown; ++i)
        text += prm_warnings[i] + L"\n";
    if (prm_warnings.size() > shown)
        text += format_wstring(L"... and %d more (see the log)\n", static_cast<int>(prm_warnings.size() - shown));
    host::current().message_box(text, L"KMV Warning", host::MB_OK | host::MB_ICONWARNING);
}
} // namespace

void add_nci_code(const std::wstring& keyword, int code)
{
    const int line = g_reading ? g_reading->line_number() : 0;
    if (code < 30000 || code > 39999)
        prm_nci_codes_outside.push_back(NciCodeEntry{keyword, code, line});
    prm_nci_codes.push_back(NciCodeEntry{keyword, code, line});
}

void warn_nci_codes_outside()
{
    if (prm_nci_codes_outside.empty() || g.donotmp)
        return;
    std::wstring text = L"KMV settings contains NCI parameters that may conflict with Mastercam operation parameters.\n\n";
    for (const auto& e : prm_nci_codes_outside)
        text += e.text + L" " + std::to_wstring(e.code) + L"\n";
    // The range named here is the one users are told to keep to; the check is wider.
    text += L"\nAvailable range: 30000-31999\n";
    host::current().message_box(text, L"KMV Warning", host::MB_OK | host::MB_ICONWARNING);
}

// Reads a parameter file (or the parameter section of a post file) into g and the
// setup table.
int read_prm(const std::wstring& path, bool pst_mode, uint32_t& axes, int& sets, uint32_t& axis_flags,
             uint32_t& output_flags)
{
    prm_nci_codes_outside.clear();
    prm_nci_codes.clear();
    prm_nci_code_faults.clear();
    prm_warnings.clear();
    prm_fatal_reason.clear();
    prm_read_error.clear();
    set_prm_defaults();
    pst_section_started = 0;

    std::FILE* f = platform::open_file(path, "rb");
    if (!f) {
        const int why = errno;
        if (!platform::path_absent(path)) {
            errno = why;
            prm_read_error = platform::error_text();
        }
        log_write(SOURCE, "read_prm", format_wstring(L"Cannot open parameter file %s", path));
        return 0;
    }
    PrmStream in(f);
    struct Reading {   // its lines give the warnings their numbers, until read_prm returns
        Reading(const PrmStream& in, const std::wstring& path)
        {
            g_reading = &in;
            g_reading_path = &path;
        }
        ~Reading()
        {
            g_reading = nullptr;
            g_reading_path = nullptr;
        }
    } reading(in, path);
    if (in.skip_bom())
        log_write(SOURCE, "read_prm", format_wstring(L"%s: a UTF-8 byte-order mark at its start is passed over", path));

    const int setup_code = read_setup(in, pst_mode, axes, sets, axis_flags);
    int code = setup_code >= SECTION_END ? SECTION_NONE : setup_code;
    while (code != SECTION_NONE) {
        switch (code) {
        case SECTION_MISC: code = read_misc_section(in, pst_mode, axis_flags); break;
        case SECTION_OUTPUT: code = read_output(in, pst_mode, output_flags); break;
        case SECTION_LATHEOUTPUT: code = read_lathe_output(in, pst_mode); break;
        case SECTION_DEBUG: code = read_debug_section(in, pst_mode); break;
        case SECTION_END: code = SECTION_NONE; break;
        default: code = skip_section(in, pst_mode); break;   // header-only lines have no body
        }
    }
    // A stream that failed (a folder, a read error) ended early: what was read is
    // no whole machine definition.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        errno = in.read_error() ? in.read_error() : EIO;
        prm_read_error = platform::error_text();
        log_write(SOURCE, "read_prm", format_wstring(L"Cannot read parameter file %s: %s", path, prm_read_error));
        return 0;
    }

    g.dist_tol = g.round > 0 ? 1.0 / g.round : 1.0;
    // A fault in a later section is as fatal as one in SETUP: the one error box
    // of the run names it.
    const bool fatal = (setup_code & 0x2000) || !prm_fatal_reason.empty();
    if (!fatal) {
        warn_nci_codes_outside();
        warn_definition_problems(path);
    }

    if (fatal) {
        if (!prm_fatal_reason.empty())
            log_write(SOURCE, "read_prm", L"fatal machine definition: " + prm_fatal_reason);
        return 8192;
    }
    return (axes != 0 || sets > 1 || g.lathe_output != 0) ? 1 : 0;
}

namespace {
constexpr size_t STREAM_BLOCK = 1 << 15;
}

bool PrmStream::fill()
{
    if (!block_)
        block_ = std::make_unique<char[]>(STREAM_BLOCK);
    pos_ = 0;
    end_ = std::fread(block_.get(), 1, STREAM_BLOCK, f_);
    if (end_ < STREAM_BLOCK && !error_ && std::ferror(f_))
        error_ = errno ? errno : EIO;
    // Most files end their lines in LF alone: a block without CR is searched for LF only.
    cr_free_ = end_ > 0 && !std::memchr(block_.get(), '\r', end_);
    return end_ > 0;
}

// The next line's bytes go to `line` unless it is null (the line is passed over).
bool PrmStream::next_line(std::string* line)
{
    if (line)
        line->clear();
    if (!f_)
        return false;
    bool any = false;
    for (;;) {
        if (pos_ == end_ && !fill())
            break;
        any = true;
        const char* const block = block_.get();
        // The line ends at the first LF or CR.
        const size_t left = end_ - pos_;
        const void* lf = std::memchr(block + pos_, '\n', left);
        const size_t upto = lf ? static_cast<size_t>(static_cast<const char*>(lf) - (block + pos_)) : left;
        const void* cr = cr_free_ ? nullptr : std::memchr(block + pos_, '\r', upto);
        const size_t at = pos_ + (cr ? static_cast<size_t>(static_cast<const char*>(cr) - (block + pos_)) : upto);
        if (line)
            line->append(block + pos_, at - pos_);
        pos_ = at;
        if (at == end_)
            continue;
        ++pos_;
        // CR LF or a lone CR
        if (block[at] == '\r' && (pos_ < end_ || fill()) && block_[pos_] == '\n')
            ++pos_;
        break;
    }
    if (!any)
        return false;
    ++line_number_;
    return true;
}

bool PrmStream::skip_bom()
{
    if (line_number_ != 0 || pos_ != 0 || (end_ == 0 && !fill()))
        return false;
    if (end_ - pos_ < 3 || std::memcmp(block_.get() + pos_, "\xEF\xBB\xBF", 3) != 0)
        return false;
    pos_ += 3;
    return true;
}

std::string PrmStream::take_buffered()
{
    std::string rest;
    if (block_)
        rest.assign(block_.get() + pos_, end_ - pos_);
    pos_ = end_ = 0;
    return rest;
}

void widen_line(const char* bytes, size_t n, std::wstring& line)
{
    line.resize(n);
    for (size_t i = 0; i < n; ++i)
        line[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]));
}

bool PrmStream::get_line(std::wstring& line)
{
    if (!get_bytes(bytes_)) {
        line.clear();
        return false;
    }
    widen_line(bytes_.data(), bytes_.size(), line);
    // One very long line does not keep its buffer for the rest of the file.
    if (bytes_.capacity() > (1u << 16))
        std::string().swap(bytes_);
    return true;
}

// [key][[...]index]: the number up to the next ']'.
bool parse_key_index(const std::wstring& line, const std::wstring& key, int& out)
{
    if (key.empty())
        return false;
    const size_t at = line.find(key);
    if (at == std::wstring::npos || at + key.size() >= line.size())
        return false;
    size_t pos = at + key.size();
    while (pos < line.size() && line[pos] == L'[')
        ++pos;
    const size_t end = line.find(L']', pos);
    out = wstring_to_int(line.substr(pos, end == std::wstring::npos ? std::wstring::npos : end - pos));
    return true;
}

namespace {
// The blank-delimited token after `key`; false when the key is absent or only
// blanks follow it.
bool key_token(const std::wstring& line, const std::wstring& key, std::wstring& token)
{
    if (key.empty())
        return false;
    const size_t at = line.find(key);
    if (at == std::wstring::npos)
        return false;
    const size_t pos = skip_blanks(line, at + key.size());
    if (pos >= line.size())
        return false;
    const size_t end = line.find(L' ', pos);
    token = line.substr(pos, end == std::wstring::npos ? std::wstring::npos : end - pos);
    return true;
}
} // namespace

bool parse_key_double(const std::wstring& line, const std::wstring& key, double& out)
{
    std::wstring token;
    if (!key_token(line, key, token))
        return false;
    out = wstring_to_double(token);
    return true;
}

bool parse_key_int(const std::wstring& line, const std::wstring& key, int& out)
{
    std::wstring token;
    if (!key_token(line, key, token))
        return false;
    out = wstring_to_int(token);
    return true;
}

bool read_nci_code(const std::wstring& line, const std::wstring& key, int first, int last, int& code)
{
    code = 0;
    const size_t found = key.empty() ? std::wstring::npos : line.find(key);
    if (found == std::wstring::npos)
        return true;
    size_t at, end;
    token_at(line, found + key.size(), at, end);
    const std::wstring token = line.substr(at, end - at);
    // A code written wrong ("30001x", "3000.1", "nan") is no code: the
    // definition is fatal. Digits alone are checked for their range below,
    // since a code out of range only loses its line.
    size_t i = !token.empty() && (token[0] == L'+' || token[0] == L'-') ? 1 : 0;
    int unused = 0;
    if (token.find_first_not_of(L"0123456789", i) != std::wstring::npos &&
        prm_int_token(line, token, unused) == PRM_FAULT) {
        // No renumbering can tell which number it meant either.
        prm_nci_code_faults.push_back(format_wstring(L"line %d: the NCI code %s of %s is no whole number",
                                                     g_reading ? g_reading->line_number() : 0, visible_text(token),
                                                     key));
        return false;
    }
    // The number as wstring_to_int reads it, without its clamping.
    const bool negative = i > 0 && token[0] == L'-';
    constexpr long long past_any_code = 100000000000LL;
    long long value = 0;
    for (; i < token.size() && token[i] >= L'0' && token[i] <= L'9' && value < past_any_code; ++i)
        value = value * 10 + (token[i] - L'0');
    if (negative)
        value = -value;
    if (value + first < INT_MIN || value + last > INT_MAX) {
        const int line_no = g_reading ? g_reading->line_number() : 0;
        prm_nci_code_faults.push_back(
            format_wstring(L"line %d: the NCI code %s is outside the range of codes", line_no, visible_text(token)));
        prm_warning(line_no, L"an NCI code outside the range of codes, line ignored: ", line);
        return false;
    }
    code = static_cast<int>(value);
    return true;
}

void note_unread_nci_code(int line_number, const wchar_t* keyword)
{
    prm_nci_code_faults.push_back(
        format_wstring(L"line %d: the NCI code of %s cannot be read (a number too large)", line_number, keyword));
}

// " word value " : the value must be followed by a blank.
bool parse_word_int(const std::wstring& line, const std::wstring& word, int& out)
{
    if (word.empty())
        return false;
    const size_t at = line.find(L" " + word);
    if (at == std::wstring::npos)
        return false;
    const size_t pos = skip_blanks(line, at + 1 + word.size());
    const size_t end = line.find(L' ', pos);
    if (pos >= line.size() || end == std::wstring::npos)
        return false;
    out = wstring_to_int(line.substr(pos, end - pos));
    return true;
}

bool line_has_word(const std::wstring& line, const std::wstring& word)
{
    return !word.empty() && line.find(L" " + word) != std::wstring::npos;
}

bool line_has_bracket_word(const std::wstring& line, const std::wstring& word)
{
    return !word.empty() && line.find(L"]" + word) != std::wstring::npos;
}

bool line_contains(const std::wstring& line, const std::wstring& word, size_t start)
{
    return !word.empty() && start <= line.size() && line.find(word, start) != std::wstring::npos;
}

bool line_starts_with(const std::wstring& line, const std::wstring& text)
{
    return line.compare(0, text.size(), text) == 0;
}

void warn_unknown_words(const std::wstring& line, const wchar_t* keyword, size_t from,
                        std::initializer_list<const wchar_t*> known)
{
    size_t pos = from;
    for (;;) {
        size_t at, end;
        token_at(line, pos, at, end);
        if (at == end)
            return;
        pos = end;
        const std::wstring token = line.substr(at, end - at);
        if (real_length(token, 0) > 0)
            continue;
        bool named = false;
        for (const wchar_t* k : known)
            named = named || token.find(k) != std::wstring::npos;
        if (named)
            continue;
        std::wstring list;
        for (const wchar_t* k : known)
            list += (list.empty() ? L"" : L", ") + std::wstring(k);
        prm_warning_here(format_wstring(L"%s knows no word %s (it knows %s); the word is ignored: ", keyword,
                                        visible_text(token), list),
                         line);
    }
}

std::wstring first_word_upper(const std::wstring& line)
{
    size_t end = 0;
    while (end < line.size() && !is_scan_space(line[end]))
        ++end;
    std::wstring word = line.substr(0, end);
    for (wchar_t& c : word)
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    return word;
}

bool warn_small_header(int line_number, const std::wstring& line, const wchar_t* section)
{
    if (line.empty() || line[0] < L'a' || line[0] > L'z')
        return false;
    const std::wstring word = first_word_upper(line);
    for (const wchar_t* h : {L"MISC", L"OUTPUT", L"LATHEOUTPUT", L"LATHEOUTPUT2", L"DEBUG", L"OUTTONCI", L"NEXTDLL",
                             L"POSTEXE", L"POSTEDIT"}) {
        if (word != h)
            continue;
        prm_warning(line_number,
                    format_wstring(L"%s is written in small letters: a section header in small letters is no "
                                   L"header, so the lines under it are read as lines of the %s section: ",
                                   std::wstring(h), section),
                    line);
        return true;
    }
    return false;
}
