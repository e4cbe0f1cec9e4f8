// kmv_prm.h - the parameter-file reader: frame, line rules, shared key parsers,
// section readers.
//
// A parameter file (or the section of a post file between KMV_SECTION_START and
// KMV_SECTION_END, its lines prefixed with '#') is read top down: the SETUP part
// first, then MISC, OUTPUT, LATHEOUTPUT and DEBUG sections, each by its reader.
// Lines are byte text: every byte is one wide character, no further decoding.
#pragma once

#include "engine/kmv_state.h"

#include <cstdint>
#include <cstdio>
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

private:
    bool fill();
    bool next_line(std::string* line);

    std::FILE* f_;
    int line_number_ = 0;
    std::string bytes_;
    std::unique_ptr<char[]> block_;
    size_t pos_ = 0, end_ = 0;
    bool cr_free_ = false;   // the block holds no CR
};

// Bytes as wide text, each byte one character (the reader's rule).
void widen_line(const char* bytes, size_t n, std::wstring& line);

// Problems of the machine definition met while reading, each with its line
// number: logged at once and listed in one "KMV Warning" box at the end of
// read_prm. Emptied by read_prm at its start.
extern std::vector<std::wstring> prm_warnings;
void prm_warning(int line_number, const std::wstring& text);
// Why the definition cannot be computed (empty when it can); read_prm then
// returns 8192 and the driver names the reason.
extern std::wstring prm_fatal_reason;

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
// The lines whose NCI code lies outside the int range ("line N: ..."): refused,
// so nothing reads such a code as another number.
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
bool read_prm_line(std::wstring& line, bool pst_mode);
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
void read_limit_line(SetupRecord& s, int axis, const std::wstring& line);
int read_setup(PrmStream& in, bool pst_mode, uint32_t& axes, int& sets, uint32_t& axis_flags);
int read_misc_section(PrmStream& in, bool pst_mode, uint32_t& axis_flags);
int read_output(PrmStream& in, bool pst_mode, uint32_t& output_flags);
int read_lathe_output(PrmStream& in, bool pst_mode);
int read_debug_section(PrmStream& in, bool pst_mode);
