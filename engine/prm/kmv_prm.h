// kmv_prm.h - the parameter-file reader: frame, line rules, shared key parsers,
// section readers.
//
// A parameter file (or the section of a post file between KMV_SECTION_START and
// KMV_SECTION_END, its lines prefixed with '#') is read top down: the SETUP part
// first, then MISC, OUTPUT, LATHEOUTPUT and DEBUG sections, each by its reader.
// Lines are byte text: every byte is one wide character, no further decoding.
#pragma once

#include "engine/kmv_state.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

// Reads whole lines of any length from byte text (NCI, parameter and post files);
// a line ends at LF, CR LF or a lone CR, which is stripped; a last line without a
// line break is read like every other line. A line is gathered as bytes and
// widened once, so it costs about its own length, not a growing wide string.
// The file is read in blocks: it stands ahead of the lines handed out, by the
// bytes take_buffered() gives back.
class PrmStream {
public:
    explicit PrmStream(std::FILE* f) : f_(f) {}
    // false at the end of the file. Each byte becomes one wide character.
    bool get_line(std::wstring& line);
    // The same line as its bytes.
    bool get_bytes(std::string& line) { return next_line(&line); }
    // The same line passed over.
    bool skip_line() { return next_line(nullptr); }
    int line_number() const { return line_number_; }
    // The bytes read from the file but not yet handed out as lines (taken out
    // of the stream): what follows the last line read.
    std::string take_buffered();
    // The system's error of the first read that failed (0 none).
    int read_error() const { return error_; }
    // Before the first line: passes over a UTF-8 byte-order mark at the start
    // of the file (true when there was one), which many editors write and which
    // would otherwise spoil the first line's keyword.
    bool skip_bom();

private:
    bool fill();
    bool next_line(std::string* line);

    std::FILE* f_;
    int line_number_ = 0;
    std::string bytes_;
    std::unique_ptr<char[]> block_;
    size_t pos_ = 0, end_ = 0;
    bool cr_free_ = false;   // the block holds no CR
    int error_ = 0;
};

// Bytes as wide text, each byte one character (the reader's rule).
void widen_line(const char* bytes, size_t n, std::wstring& line);

// Problems of the machine definition met while reading, each with its line
// number: logged at once and listed in one "KMV Warning" box at the end of
// read_prm. Emptied by read_prm at its start.
extern std::vector<std::wstring> prm_warnings;
void prm_warning(int line_number, const std::wstring& text);
// The same for a problem of the line `line`, quoted after `what` (cut when long).
void prm_warning(int line_number, const std::wstring& what, const std::wstring& line);
// The same for the line read_prm is on.
void prm_warning_here(const std::wstring& what, const std::wstring& line);
// The number of the line read_prm is on (0 outside a read).
int prm_line_number();
// Words on a keyword line that none of the keyword's options names are said,
// each by name: the line is read as ever, without them. The tokens from
// position `from` on are looked at; numbers and `word=value` of a known word
// pass, and a token that holds one of `known` counts as that word.
void warn_unknown_words(const std::wstring& line, const wchar_t* keyword, size_t from,
                        std::initializer_list<const wchar_t*> known);
// The first word of `line` (up to white space), in capital letters: what a
// keyword typed in small letters would have been.
std::wstring first_word_upper(const std::wstring& line);
// A section header written in small letters ("output") is no header: said at
// the header, naming the section whose lines follow it. True when said.
bool warn_small_header(int line_number, const std::wstring& line, const wchar_t* section);
// Why the definition cannot be computed (empty when it can); read_prm then
// returns 8192 and the driver names the reason.
extern std::wstring prm_fatal_reason;
// The system's error when the file is there but cannot be opened or read (a
// folder, no read permission, a read error), empty when it was read or is
// absent: only an absent file means "no definition". Set by read_prm.
extern std::wstring prm_read_error;
// Makes the definition fatal for a fault of `line` (the line read_prm is on):
// "FILE line N: what: line". The first fault of a read names it.
void prm_fatal(const std::wstring& line, const std::wstring& what);
// The same for a fault found later than its line: line `line_number`, text `line`.
void prm_fatal_at(int line_number, const std::wstring& line, const std::wstring& what);
// A value as the fault messages show it: "12,5" in double quotes.
std::wstring prm_quoted(const std::wstring& value);

// The numbers of the SETUP and OUTPUT keyword lines. A value is a token up to
// the next blank or the end of the line, and it is read whole or not at all:
// - a token that does not begin as a number is a word: no number stands there,
//   and the field keeps its value, as it does for a number missing at the end
//   of the line;
// - a token that begins as a number and does not end as one ("12,5", "30abc",
//   "1.2.3", "1.5" where an integer belongs), one beyond the range of its field
//   or beyond `reach`, and "nan" or "inf" make the definition fatal through
//   prm_fatal, naming the value; the field is left as it was;
// - otherwise the number is stored.
// Every number of those lines is read here, so none is read in part.
enum PrmToken : int { PRM_NONE = 0, PRM_WORD, PRM_NUMBER, PRM_FAULT };
PrmToken prm_real_token(const std::wstring& line, const std::wstring& token, double& out, double reach = HUGE_VAL);
PrmToken prm_int_token(const std::wstring& line, const std::wstring& token, int& out, double reach = HUGE_VAL);
// The token at `pos` (blanks skipped); true when a number was read, and `pos`
// then stands behind it. A scan of several numbers stops at the first false.
bool prm_real(const std::wstring& line, size_t& pos, double& out, double reach = HUGE_VAL);
bool prm_int(const std::wstring& line, size_t& pos, int& out, double reach = HUGE_VAL);
// The token after the first `key` (blanks skipped); PRM_NONE when the key is
// absent or only blanks follow it.
PrmToken prm_real_after(const std::wstring& line, const std::wstring& key, double& out);
PrmToken prm_int_after(const std::wstring& line, const std::wstring& key, int& out);
// A misc reference word ("MR3", "COSMI10") whose number runs on past its
// digits ("MR1x", "MR1.5", "COSMR1,5"): the definition is fatal (true), since
// the reference would be read by its leading digits alone. A word with only
// digits after `prefix`, or none, is false and reads as it always has.
bool prm_ref_glued(const std::wstring& line, const std::wstring& word, const std::wstring& prefix);
// A number on the line (outside double quotes) too large for a double; `token`
// receives it.
bool find_huge_number(const std::wstring& line, std::wstring& token);

// Section codes that stop_check returns.
enum ParameterSection : int {
    SECTION_NONE = 0,
    SECTION_MISC = 1,
    SECTION_OUTPUT = 2,
    SECTION_LATHEOUTPUT = 3,
    SECTION_DEBUG = 4,
    SECTION_HEADER_ONLY = 5,   // OUTTONCI, NEXTDLL, POSTEXE
    SECTION_POSTEDIT = 6,
    SECTION_END = 9,           // KMV_SECTION_END
};

extern std::vector<NciCodeEntry> prm_nci_codes;
extern std::vector<NciCodeEntry> prm_nci_codes_outside;
// The lines whose NCI code cannot be renumbered ("line N: ..."): a code outside
// the int range (the line is refused, so nothing reads such a code as another
// number), a code that is no whole number ("1e3", "12abc": read as its leading
// digits, as ever) and a code line refused for a number too large to read.
extern std::vector<std::wstring> prm_nci_code_faults;
extern uint8_t pst_section_started;

// Resets g, the setup table, the current setup and the reader's code lists as a
// fresh module has them.
void reset_engine();

// 0 no usable definition, 1 a definition was read, 8192 fatal machine definition.
int read_prm(const std::wstring& path, bool pst_mode, uint32_t& axes, int& sets, uint32_t& axis_flags,
             uint32_t& output_flags);

int stop_check(const std::wstring& line, bool pst_mode);
// true when the line is to be skipped; in post mode first drops a leading '#'.
// A line holding a number too large for a double is skipped with a warning,
// unless `numbers_checked`: the SETUP and OUTPUT readers check their numbers
// where they read them. `refused`, when given, tells whether it is skipped for
// a number too large.
bool read_prm_line(std::wstring& line, bool pst_mode, bool numbers_checked = false, bool* refused = nullptr);
// Notes a line that assigns NCI codes under `keyword` but was refused for a
// number too large: its code cannot be read (prm_nci_code_faults).
void note_unread_nci_code(int line_number, const wchar_t* keyword);
int skip_section(PrmStream& in, bool pst_mode);
void add_nci_code(const std::wstring& keyword, int code);
// The NCI code after `key` (0 when the key or a number is missing). False when
// it, or a code it registers at the offsets first..last from it, lies outside
// the int range: the line is refused with a warning naming it.
bool read_nci_code(const std::wstring& line, const std::wstring& key, int first, int last, int& code);
// The "KMV Warning" box listing the codes outside 30000..39999, unless DONOTMP
// is set or the list is empty.
void warn_nci_codes_outside();

// Shared key parsers: exact, case-sensitive, first occurrence from the left.
bool parse_key_index(const std::wstring& line, const std::wstring& key, int& out);
bool parse_key_double(const std::wstring& line, const std::wstring& key, double& out);
bool parse_key_int(const std::wstring& line, const std::wstring& key, int& out);
bool parse_word_int(const std::wstring& line, const std::wstring& word, int& out);
bool line_has_word(const std::wstring& line, const std::wstring& word);
bool line_has_bracket_word(const std::wstring& line, const std::wstring& word);
bool line_contains(const std::wstring& line, const std::wstring& word, size_t start);
bool line_starts_with(const std::wstring& line, const std::wstring& text);

// Section readers: each reads its section's lines until a header (stop_check
// nonzero) and returns that header's code, 0 at the end of the file.
// One LIMIT line ("LIMIT min max step soft fatal dir [SIMULTANNOSTEP]") into axis
// `axis` of `s`: the range, its resolution and class, and the soft and fatal zones.
// Returns how many of the six numbers the line gives.
int read_limit_line(SetupRecord& s, int axis, const std::wstring& line);
int read_setup(PrmStream& in, bool pst_mode, uint32_t& axes, int& sets, uint32_t& axis_flags);
int read_misc_section(PrmStream& in, bool pst_mode, uint32_t& axis_flags);
int read_output(PrmStream& in, bool pst_mode, uint32_t& output_flags);
int read_lathe_output(PrmStream& in, bool pst_mode);
int read_debug_section(PrmStream& in, bool pst_mode);
