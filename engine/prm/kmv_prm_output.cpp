// kmv_prm_output.cpp - the OUTPUT section: which extra records the run writes
// and under which NCI codes, the output and drilling options, the per-setup
// POLAR, AXISSUBST and drilling settings, and the MACHSIM line.
//
// A code keyword registers its codes in the parameter reader's code list and
// turns its record on only with a code above 20800 (lower codes belong to the
// host and are counted for a warning after the run). Per-setup keywords act on
// every setup the SETUP part defined; POLAR and AXISSUBST only fill setups that
// have no such settings of their own.
#include "engine/kmv_prm_output.h"

#include "engine/kmv_conv.h"
#include "engine/kmv_log.h"
#include "engine/kmv_prm.h"
#include "engine/kmv_scan.h"
#include "host/host.h"

#include <algorithm>
#include <cwchar>
#include <vector>

namespace {

const char* const SOURCE = "kmv_prm";

// Codes at or below this belong to the host's own records.
constexpr int LOWEST_USER_CODE = 20800;
// POLAR tokens are at most this long; longer ones are cut.
constexpr size_t POLAR_TOKEN_MAX = 7;

// A code keyword: its field and the offsets of the codes it registers.
struct CodeKeyword {
    const wchar_t* keyword;
    int GlobalState::*field;
    int first, last;                 // registered: code + first .. code + last
};

const CodeKeyword code_keywords[] = {
    {L"ANGLES", &GlobalState::angles, 0, 0},
    {L"NEXTTOOLVECTOR", &GlobalState::nexttoolvector, 0, 0},
    {L"MINMAXANGLES", &GlobalState::minmaxangles, 0, 0},
    {L"MINMAXVECTORS", &GlobalState::minmaxvectors, 0, 0},
    {L"MINMAXCOORDS", &GlobalState::minmaxcoords, 0, 1},
    {L"TRANSANGLES", &GlobalState::transangles, 0, 0},
    {L"TOOLORIGIN", &GlobalState::toolorigin, 0, 0},
    {L"LOCALTOOLORIGIN", &GlobalState::localtoolorigin, 0, 0},
    {L"POSICOORDS", &GlobalState::posicoords, 0, 0},
    {L"LASTPOSI", &GlobalState::lastposi, 0, 0},
    {L"COUNTERS", &GlobalState::counters, 0, 0},
    {L"MCHNORIGIN", &GlobalState::mchnorigin, 0, 0},
    {L"SIDEVECTOR", &GlobalState::sidevector, 0, 0},
    {L"SURFVECTOR", &GlobalState::surfvector, 0, 0},
    {L"DIRVECTOR", &GlobalState::dirvector, 0, 0},
    {L"EXCENTRICI", &GlobalState::excentrici, 0, 0},
    {L"DISTTOROTATEAXIS", &GlobalState::disttorotateaxis, 0, 0},
    {L"ROTATEMATRIX", &GlobalState::rotatematrix, 0, 0},
    {L"HOLDERLENGTH", &GlobalState::holderlength, 0, 0},
    {L"TOOLVECTOR", &GlobalState::toolvector, 0, 0},
    {L"NEARESTZERODIST", &GlobalState::nearestzerodist, 0, 0},
    {L"DISTANCETIME", &GlobalState::distancetime, -1, 4},
};

// The keywords after the code table that a line may start with, in test order.
const CodeKeyword late_code_keywords[] = {
    {L"NEXTFLY", &GlobalState::nextfly, 0, 0},
    {L"NEXTINFO", &GlobalState::nextinfo, 0, 0},
    {L"NEXTTOOL", &GlobalState::nexttool, 0, 1},
    {L"MILLPLUSB40C40", &GlobalState::millplusb40c40, 0, 0},
};

// The numbers of this section are read whole or the definition is fatal (the
// reader's number rules, kmv_prm.h).

// The int after `key`; 0 when nothing or a word follows.
int key_int(const std::wstring& line, const wchar_t* key)
{
    int v = 0;
    prm_int_after(line, key, v);
    return v;
}

// The number after `key`; 0 when nothing or a word follows.
double key_double(const std::wstring& line, const wchar_t* key)
{
    double v = 0;
    prm_real_after(line, key, v);
    return v;
}

// The number after `key`, or `fallback` when no number follows it.
double number_or(const std::wstring& line, const wchar_t* key, double fallback)
{
    double v = 0;
    return prm_real_after(line, key, v) == PRM_NUMBER ? v : fallback;
}

// The int read directly after the first occurrence of `text` (0 when absent).
int int_after(const std::wstring& line, const wchar_t* text)
{
    return key_int(line, text);
}

// The int of a token of the misc-reference forms; 0 for a word.
int token_int(const std::wstring& line, const std::wstring& token)
{
    int v = 0;
    prm_int_token(line, token, v);
    return v;
}

bool has(const std::wstring& line, const wchar_t* word) { return line_has_word(line, word); }

// The setups a per-setup keyword acts on: the first n_sets, or the first alone.
int setup_count() { return g.n_sets > 0 ? (g.n_sets < MAX_SETUPS ? g.n_sets : MAX_SETUPS) : 1; }

// A record code given a second time replaces the first: said, with the first
// one's line (the code list holds every code given, with its line).
void note_repeated_code(const std::wstring& line, const wchar_t* keyword)
{
    for (const NciCodeEntry& e : prm_nci_codes)
        if (e.text == keyword && e.line != prm_line_number()) {
            prm_warning_here(format_wstring(L"a second %s line (the first on line %d): its code replaces the first: ",
                                            std::wstring(keyword), e.line),
                             line);
            return;
        }
}

// The code keyword rule: register, then store only a code above 20800.
void read_code_keyword(const std::wstring& line, const CodeKeyword& k)
{
    int code = 0;
    if (!read_nci_code(line, k.keyword, k.first, k.last, code))
        return;
    note_repeated_code(line, k.keyword);
    for (int c = k.first; c <= k.last; ++c)
        add_nci_code(k.keyword, code + c);
    if (code > LOWEST_USER_CODE)
        g.*k.field = code;
    else
        ++g.low_code_found;
}

// Option words of the code keyword lines; they act whatever the code.
void read_code_options(const std::wstring& line, const CodeKeyword& k)
{
    if (k.field == &GlobalState::transangles && has(line, L"5AXIS"))
        g.transangles_5axis = 1;
    else if (k.field == &GlobalState::posicoords) {
        if (has(line, L"MACHINE"))
            g.origin_flags |= 2;
        if (has(line, L"ADD"))
            g.origin_flags |= 8;
    } else if (k.field == &GlobalState::sidevector) {
        if (has(line, L"PREV"))
            g.sidevector_flags |= 1;
        if (has(line, L"NEXT"))
            g.sidevector_flags |= 2;
        if (has(line, L"ALLWAYS"))
            g.sidevector_flags |= 0x10;
    } else if (k.field == &GlobalState::surfvector && has(line, L"ALLWAYS")) {
        g.surfvector_allways = 1;
    }
}

// TOOLORIGIN 1013 only switches MACHINE on: 1013 is the host's tool-plane record.
void read_toolorigin(const std::wstring& line, const CodeKeyword& k)
{
    if (key_int(line, k.keyword) != 1013)
        read_code_keyword(line, k);
    if (has(line, L"MACHINE"))
        g.origin_flags |= 1;
}

void read_drillpoints(const std::wstring& line)
{
    const bool all = line_starts_with(line, L"DRILLPOINTSALL");
    const wchar_t* keyword = all ? L"DRILLPOINTSALL" : L"DRILLPOINTS";
    int code = 0;
    if (!read_nci_code(line, keyword, 0, 0, code))
        return;
    note_repeated_code(line, keyword);
    add_nci_code(keyword, code);
    if (code > LOWEST_USER_CODE)
        g.drillpoints = all ? -code : code;
    else
        ++g.low_code_found;
}

void read_movedist(const std::wstring& line)
{
    int code = 0;
    if (!read_nci_code(line, L"MOVEDIST", 0, 0, code))
        return;
    if (code > LOWEST_USER_CODE) {
        note_repeated_code(line, L"MOVEDIST");
        add_nci_code(L"MOVEDIST", code);
        g.movedist = code;
    } else if (has(line, L"W")) {
        g.movedist = -1;
    } else {
        ++g.low_code_found;
    }
}

void read_decimals(const std::wstring& line)
{
    const int n = key_int(line, L"DECIMALS");
    log_write(SOURCE, "read_output", format_wstring(L"decimals=%d", n), false);
    const int most = std::min(host::current().settings.n_places_nci, 9);
    if (n >= 1 && n <= most) {
        int r = 1;
        for (int i = 0; i < n; ++i)
            r *= 10;
        g.round = r;
    }
    log_write(SOURCE, "read_output", format_wstring(L"   round=%d", g.round));
    if (n < 1 || n > most) {
        int kept = 0;
        for (int r = g.round; r >= 10; r /= 10)
            ++kept;
        prm_warning_here(format_wstring(L"DECIMALS %d lies outside 1..%d (the host's NCI decimals, at most 9): the "
                                        L"output keeps %d decimals: ",
                                        n, most, kept),
                         line);
    }
}

void read_drilladjust(const std::wstring& line)
{
    int v = has(line, L"DRILLADJUSTX") ? 0x11 : 1;
    if (has(line, L"DRILLADJUSTY"))
        v |= 0x20;
    if (has(line, L"DRILLADJUSTZ"))
        v |= 0x40;
    for (int i = 0; i < setup_count(); ++i)
        setups[i].drilladjust = v;
}

void read_polardrilladjust(const std::wstring& line)
{
    const int v = has(line, L"MINUS") ? -1 : 1;
    for (int i = 0; i < setup_count(); ++i)
        setups[i].polardrilladjust = v;
}

// DRILLRAPIDFEED value and words; a cycle number out of its range ends the line.
void read_drillrapidfeed(const std::wstring& line)
{
    const double v = key_double(line, L"DRILLRAPIDFEED");
    const int n_sets = setup_count();
    for (int i = 0; i < n_sets; ++i)
        setups[i].drillrapidfeed = v;
    if (v < 0)
        return;
    for (int i = 0; i < n_sets; ++i) {
        setups[i].drillrapidfeed_low = -1;
        setups[i].drillrapidfeed_high = 9999;
    }
    const bool five = has(line, L"5AXIS"), notintop = has(line, L"NOTINTOP"), outcycle = has(line, L"OUTCYCLE");
    for (int i = 0; i < n_sets; ++i) {
        if (five)
            setups[i].drillrapidfeed_5axis = 1;
        if (notintop)
            setups[i].drillrapidfeed_notintop = 1;
        if (outcycle)
            setups[i].drillrapidfeed_outcycle = 1;
    }
    struct Word {
        const wchar_t* word;
        const wchar_t* key;          // read where the word stands
        int max;
        int SetupRecord::*field;
    };
    const Word words[] = {
        {L"LT", L" LT", 9, &SetupRecord::drillrapidfeed_low},
        {L"GT", L" GT", 9, &SetupRecord::drillrapidfeed_high},
        {L"MI", L" MI", 10, &SetupRecord::drillrapidfeed_mi},
    };
    for (const Word& w : words) {
        if (!has(line, w.word))
            continue;
        const int n = key_int(line, w.key);
        if (n < 0 || n > w.max)
            return;
        for (int i = 0; i < n_sets; ++i)
            setups[i].*w.field = n;
    }
    if (has(line, L"ALL"))
        for (int i = 0; i < n_sets; ++i)
            setups[i].drillrapidfeed_high = 0;
}

// Up to `count` blank-separated tokens of the line from `start` on.
std::vector<std::wstring> tokens_from(const std::wstring& line, size_t start, size_t count)
{
    std::vector<std::wstring> out;
    size_t pos = start;
    while (out.size() < count && pos < line.size()) {
        pos = skip_space(line, pos);
        if (pos >= line.size())
            break;
        size_t end = pos;
        while (end < line.size() && !is_scan_space(line[end]))
            ++end;
        out.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

// Three numbers and an int scanned in a row from `start`, as "%lf %lf %lf %d"
// would: the first token that is no number stops the scan and leaves the rest.
// The int is read as an int, so a huge or fractional count is refused.
void scan_polar_values(const std::wstring& line, size_t start, double v[3], int& n)
{
    size_t pos = start;
    for (int k = 0; k < 3; ++k)
        if (!prm_real(line, pos, v[k]))
            return;
    prm_int(line, pos, n);
}

// The polar values of one OUTPUT POLAR line, before they go to the setups.
struct PolarLine {
    int mode = 1;
    int n = 0;
    Vec3 dir;
    int mr[3] = {0, 0, 0};
    int mi_ref[3] = {0, 0, 0};
    uint8_t onlydrill = 0;
    int onlydrill_mi = 0;
    uint8_t nonevercalc = 0;
};

// COSMR/SINMR (or COSMI/SINMI) tokens: per token a reference and a value.
void read_polar_tokens(const std::wstring& line, const wchar_t* cos_word, const wchar_t* sin_word, int* refs,
                       double* values, int& n)
{
    // The words of the three value tokens are cut to their buffer; numbers are
    // read whole, the count after them too.
    const std::vector<std::wstring> t = tokens_from(line, 6, 4);
    const size_t word_len = std::wcslen(cos_word);
    for (size_t k = 0; k < 3 && k < t.size(); ++k) {
        if (real_length(t[k], 0)) {   // a number, read whole
            values[k] = token_int(line, t[k]);
            continue;
        }
        if (prm_ref_glued(line, t[k], cos_word) || prm_ref_glued(line, t[k], sin_word))
            return;
        const std::wstring word = t[k].substr(0, POLAR_TOKEN_MAX);
        const int num = word.size() > word_len ? wstring_to_int(word.substr(word_len)) : 0;
        if (word.compare(0, word_len, cos_word) == 0 && num >= 1 && num <= 10) {
            refs[k] = num;
            values[k] = 1.0;
        } else if (word.compare(0, word_len, sin_word) == 0 && num >= 1 && num <= 10) {
            refs[k] = -num;
            values[k] = 0;
        } else {
            values[k] = token_int(line, word);   // a word: 0
        }
    }
    if (t.size() > 3)
        n = token_int(line, t[3]);
}

// ONLYDRILL=MI k: a misc integer number 1..10; anything else is not stored.
void read_onlydrill(const std::wstring& line, uint8_t& flag, int& mi)
{
    if (line.find(L"ONLYDRILL=MI") != std::wstring::npos) {
        const int k = int_after(line, L"ONLYDRILL=MI");
        if (k >= 1 && k <= 10)
            mi = k;
    } else {
        flag = 1;
    }
}

void read_polar(const std::wstring& line)
{
    PolarLine p;
    double v[3] = {0, 0, 0};
    const bool mr = line_contains(line, L"COSMR", 0) && line_contains(line, L"SINMR", 0);
    const bool mi = !mr && line_contains(line, L"COSMI", 0) && line_contains(line, L"SINMI", 0);
    if (mr) {
        read_polar_tokens(line, L"COSMR", L"SINMR", p.mr, v, p.n);
    } else if (mi) {
        read_polar_tokens(line, L"COSMI", L"SINMI", p.mi_ref, v, p.n);
    } else {
        scan_polar_values(line, 5, v, p.n);
    }
    if (line.find(L" MI") != std::wstring::npos) {
        g.polar_mi = int_after(line, L" MI");
        p.n = 0;
    }
    if (v[0] == 0 && v[1] == 0 && v[2] == 0)
        return;
    p.dir = Vec3{v[0], v[1], v[2]};
    p.mode = has(line, L"PLANETRANS") ? 2 : 1;
    read_polar_words(line, p.nonevercalc);
    if (has(line, L"ONLYDRILL"))
        read_onlydrill(line, p.onlydrill, p.onlydrill_mi);

    for (int i = 0; i < setup_count(); ++i) {
        SetupRecord& s = setups[i];
        if (s.polar != 0 && g.n_sets > 0)
            continue;   // the SETUP part's own settings stand
        s.polar = p.mode;
        s.polar_int = p.n;
        s.polar_dir = p.dir;
        for (int k = 0; k < 3; ++k) {
            s.polar_mr[k] = p.mr[k];
            s.polar_mi_ref[k] = p.mi_ref[k];
        }
        s.polar_onlydrill = p.onlydrill;
        s.polar_onlydrill_mi = p.onlydrill_mi;
        s.polar_nonevercalc = p.nonevercalc;
    }
}

void read_axissubst(const std::wstring& line)
{
    SetupRecord v;
    read_axissubst_values(line, v);
    for (int i = 0; i < setup_count(); ++i) {
        SetupRecord& s = setups[i];
        if (s.axissubst != 0 && g.n_sets > 0)
            continue;
        s.axissubst = v.axissubst;
        s.axissubst_onlydrill = v.axissubst_onlydrill;
        s.axissubst_onlydrill_mi = v.axissubst_onlydrill_mi;
        s.axissubst_noneverdrill = v.axissubst_noneverdrill;
        s.axissubst_nonevercalc = v.axissubst_nonevercalc;
        s.axissubst_usedrillmax = v.axissubst_usedrillmax;
        s.axissubst_addangle = v.axissubst_addangle;
        s.axissubst_maximumstep = v.axissubst_maximumstep;
    }
}

void read_arctype(const std::wstring& line)
{
    if (has(line, L"LINES"))
        g.arc_output = 1;
    if (has(line, L"VIAPOINT"))
        g.arc_output = 2;
    if (has(line, L"NOTG17"))
        g.arc_output |= 0x10;
    if (has(line, L"NOTG19"))
        g.arc_output |= 0x20;
    if (has(line, L"NOTG18"))
        g.arc_output |= 0x40;
    warn_unknown_words(line, L"ARCTYPE", 7, {L"LINES", L"VIAPOINT", L"NOTG17", L"NOTG18", L"NOTG19"});
}

// Handles one OUTPUT line: the first keyword the line starts with decides.
// False when no keyword names the line.
bool read_output_line(const std::wstring& line, uint32_t& machsim_seen)
{
    auto starts = [&](const wchar_t* k) { return line_starts_with(line, k); };

    for (const CodeKeyword& k : code_keywords) {
        if (!starts(k.keyword))
            continue;
        if (k.field == &GlobalState::toolorigin)
            read_toolorigin(line, k);
        else
            read_code_keyword(line, k);
        read_code_options(line, k);
        return true;
    }
    if (starts(L"DRILLPOINTS"))
        read_drillpoints(line);
    else if (starts(L"SETUP"))
        read_code_keyword(line, CodeKeyword{L"SETUP", &GlobalState::setup, 0, 0});
    else if (starts(L"MACHSIM")) {
        command_machsim(line);
        machsim_seen = 1;
    } else if (starts(L"MAKESTLCHUCK"))
        g.makestlchuck = 1;
    else if (starts(L"MAKESTLTOOLS")) {
        g.makestltools = number_or(line, L"MAKESTLTOOLS", 0.001);
        if (has(line, L"SHRINK"))
            g.shrink = number_or(line, L" SHRINK", 1.0);
    } else if (starts(L"DRILLAS3AXIS"))
        g.drillas = -1;
    else if (starts(L"DRILLAS5AXIS"))
        g.drillas = 1;
    else if (starts(L"DRILLADJUST"))
        read_drilladjust(line);
    else if (starts(L"POLARDRILLADJUST"))
        read_polardrilladjust(line);
    else if (starts(L"DRILLRAPIDFEED"))
        read_drillrapidfeed(line);
    else if (starts(L"TVLENGTH"))
        g.tvlength = key_double(line, L"TVLENGTH");
    else if (starts(L"DECIMALS"))
        read_decimals(line);
    else if (starts(L"PROGRESS"))
        g.progress = key_int(line, L"PROGRESS");
    else if (starts(L"POLAR"))
        read_polar(line);
    else if (starts(L"AXISSUBST"))
        read_axissubst(line);
    else if (starts(L"PIVOTCOORDINATES"))
        g.pivotcoordinates = 1;
    else if (starts(L"HALFPIVOTCOORDINATES"))
        g.pivotcoordinates = 2;
    else if (starts(L"MOVEDIST"))
        read_movedist(line);
    else if (starts(L"TAPOUTFEEDFACTOR"))
        g.tapoutfeedfactor = key_double(line, L"TAPOUTFEEDFACTOR");
    else if (starts(L"TAPOUTFEED"))
        g.tapoutfeed = key_double(line, L"TAPOUTFEED");
    else if (starts(L"BOROUTFEEDFACTOR"))
        g.boroutfeedfactor = key_double(line, L"BOROUTFEEDFACTOR");
    else if (starts(L"BOROUTFEED"))
        g.boroutfeed = key_double(line, L"BOROUTFEED");
    else if (starts(L"ARCTYPE"))
        read_arctype(line);
    else {
        for (const CodeKeyword& k : late_code_keywords)
            if (starts(k.keyword)) {
                read_code_keyword(line, k);
                return true;
            }
        if (starts(L"ZEROORIGIN")) {
            g.zero_origin = 1;
            if (has(line, L"ALSOWCS"))
                g.zero_origin |= 2;
            if (has(line, L"NOTLATHE"))
                g.zero_origin |= 4;
        } else if (starts(L"XYONROTATE"))
            g.xyonrotate = 1;
        else if (starts(L"XYONTHIRD"))
            g.xyonrotate = 2;
        else if (starts(L"JOINTHREAD"))
            g.jointhread = key_int(line, L"JOINTHREAD");
        else
            return false;
    }
    return true;
}

// Reads the number after a MACHSIM word where the word stands; 0 when none or
// a word follows. The number is read whole; HOMEGT alone is read up to a ':'
// ("50:Z" gives 50, the Z is a switch of its own).
double machsim_value(const std::wstring& line, const wchar_t* word, bool up_to_colon = false)
{
    const size_t found = line.find(std::wstring(L" ") + word);
    if (found == std::wstring::npos)
        return 0;
    const size_t at = skip_space(line, found + 1 + std::wcslen(word));
    size_t end = at;
    while (end < line.size() && !is_scan_space(line[end]) && !(up_to_colon && line[end] == L':'))
        ++end;
    double v = 0;
    return end > at && prm_real_token(line, line.substr(at, end - at), v) == PRM_NUMBER ? v : 0;
}

} // namespace

void read_polar_words(const std::wstring& line, uint8_t& nonevercalc)
{
    if (line_has_word(line, L"POLAR10"))
        g.polar_kind = 1;
    if (line_has_word(line, L"POLAR20"))
        g.polar_kind = 2;
    if (line_has_word(line, L"POLARALL"))
        g.polar_kind = 7;
    if (line_has_word(line, L"OUTPUTGCODE"))
        g.polar_output |= 1;
    if (line_has_word(line, L"OUTPUTHITCODE"))
        g.polar_output |= 2;
    if (line_has_word(line, L"OUTPUTNOT"))
        g.polar_output |= 4;
    if (line_has_word(line, L"NOTUSELIMITS"))
        g.notuselimits = 1;
    if (line_has_word(line, L"NONEVERCALC"))
        nonevercalc = 1;
}

void read_axissubst_values(const std::wstring& line, SetupRecord& s)
{
    if (line.find(L" MI") != std::wstring::npos) {
        g.axissubst_mi = int_after(line, L" MI");
        s.axissubst = 0;
    } else {
        constexpr size_t VALUE_COLUMN = 9;   // directly after the keyword
        int value = 0;
        size_t pos = VALUE_COLUMN;
        if (pos < line.size())
            prm_int(line, pos, value);
        s.axissubst = value < 1 ? 1 : value;
    }
    s.axissubst_maximumstep = key_double(line, L" MAXIMUMSTEP=");
    s.axissubst_addangle = key_double(line, L" ADDANGLE=");
    s.axissubst_onlydrill = 0;
    s.axissubst_onlydrill_mi = 0;
    if (has(line, L"DOCALC"))
        read_onlydrill(line, s.axissubst_onlydrill, s.axissubst_onlydrill_mi);
    s.axissubst_noneverdrill = has(line, L"NONEVERDRILL");
    s.axissubst_nonevercalc = has(line, L"NONEVERCALC");
    s.axissubst_usedrillmax = has(line, L"USEDRILLMAX");
    if (has(line, L"OUTPUTGCODE"))
        g.polar_output = 1;
    if (has(line, L"OUTPUTNOT"))
        g.polar_output = 4;
}

int read_output(PrmStream& in, bool pst_mode, uint32_t& output_flags)
{
    std::wstring line;
    while (in.get_line(line)) {
        if (read_prm_line(line, pst_mode, true))
            continue;
        if (int code = stop_check(line, pst_mode))
            return code;
        // A MACHSIM number too large for a double is refused wherever it stands.
        std::wstring huge;
        if (line_starts_with(line, L"MACHSIM") && find_huge_number(line, huge)) {
            prm_fatal(line, prm_quoted(huge) + L" is beyond the range of numbers");
            continue;
        }
        if (!read_output_line(line, output_flags) && !warn_small_header(in.line_number(), line, L"OUTPUT"))
            prm_warning(in.line_number(), L"unknown OUTPUT keyword, line ignored: ", line);
    }
    return SECTION_NONE;
}

void command_machsim(const std::wstring& line)
{
    if (line_starts_with(line, L"MACHSIM="))
        g.machsim |= 0x1;
    if (has(line, L"DONOTMP"))
        g.donotmp = 1;
    static const struct {
        const wchar_t* word;
        uint32_t bit;
    } bits[] = {{L"OUTPUTSIM", 0x2},   {L"HOMEOP", 0x10}, {L"HOMETL", 0x20}, {L"USELOKAL", 0x8},
                {L"NOTOOLHOME", 0x40}, {L"NOREDHOME", 0x80}, {L"PST", 0x100}, {L"MAPTOWCS", 0x200}};
    for (const auto& b : bits)
        if (has(line, b.word))
            g.machsim |= b.bit;

    if (has(line, L"HOMEGT")) {
        g.machsim_homegt = machsim_value(line, L"HOMEGT", true);
        if (g.machsim_homegt != 0 && line.find(L":Z") != std::wstring::npos)
            g.machsim_homegt_z = 1;
    }

    const size_t move = line.find(L" MOVE:");
    if (move != std::wstring::npos) {
        static const wchar_t letters[] = L"XYZRT";
        std::wstring order;
        const size_t from = move + 6;
        for (size_t i = from; i < from + 5 && i < line.size(); ++i) {
            const wchar_t c = line[i];
            if (!std::wcschr(letters, c) || c == 0)
                continue;
            if (order.find(c) != std::wstring::npos) {
                log_write(SOURCE, "command_machsim", format_wstring(L"MACHSIM MOVE: %c already defined", c));
                continue;
            }
            order += c;
        }
        for (const wchar_t* c = letters; *c; ++c)
            if (order.find(*c) == std::wstring::npos) {
                order += *c;
                log_write(SOURCE, "command_machsim", format_wstring(L"MACHSIM MOVE: %c not defined", *c));
            }
        for (std::wstring& o : g.machsim_move_order)
            o = order;
    }

    // Home positions: "X=" and "X1=" fill set 1, "X2=" .. "X4=" sets 2 to 4.
    static const wchar_t axes[] = L"XYZTR";
    static const wchar_t* const suffixes[] = {L"=", L"1=", L"2=", L"3=", L"4="};
    static const int sets[] = {0, 0, 1, 2, 3};
    for (int s = 0; s < 5; ++s)
        for (int a = 0; a < 5; ++a) {
            const std::wstring word = std::wstring(1, axes[a]) + suffixes[s];
            if (!has(line, word.c_str()))
                continue;
            g.machsim_home[sets[s]][a] = machsim_value(line, word.c_str());
            g.machsim_home_set[sets[s]] |= 1u << a;
        }

    if (has(line, L"MAXA="))
        g.machsim_maxa = machsim_value(line, L"MAXA=");
    if (has(line, L"MAXD="))
        g.machsim_maxd = machsim_value(line, L"MAXD=");
    if (has(line, L"MAXARAP="))
        g.machsim_maxarap = machsim_value(line, L"MAXARAP=");
    if (has(line, L"MAXDRAP="))
        g.machsim_maxdrap = machsim_value(line, L"MAXDRAP=");

    if (has(line, L"COMPENSATE")) {
        g.machsim_compensate = 1;
        if (has(line, L"COMPERROR=")) {
            int v = 0;
            g.machsim_comperror = prm_int_after(line, L" COMPERROR=", v) == PRM_NUMBER ? v : 0;
        }
        if (has(line, L"NOTHORIARCS="))
            g.machsim_nothoriarcs = 1;
        if (has(line, L"SHARPCORNERS="))
            g.machsim_sharpcorners = 1;
    }
}
