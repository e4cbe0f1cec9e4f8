// kmv_prm_misc.cpp - the MISC, LATHEOUTPUT and DEBUG sections of the parameter
// file, and the look-up of a MISC item's value at run time.
//
// The MISC section sets engine-wide values: offsets, rewind values, start angles,
// step lengths, tolerances. An item is a number, or is tied to one of the ten misc
// reals or integers every operation carries (MR1..MR10, MI1..MI10, with bounds),
// or to another source of the run (OALENGTH, WCS ...). This file only stores the
// ties; the run resolves them per operation through get_axis_value and
// get_axis_int_value. LATHEOUTPUT picks the lathe records, DEBUG holds the test
// switches. Each reader runs until the next section header and returns its code.
#include "engine/kmv_prm_misc.h"

#include "engine/kmv_conv.h"
#include "engine/kmv_log.h"
#include "engine/kmv_prm.h"
#include "engine/kmv_scan.h"

#include <algorithm>
#include <cmath>
#include <cwctype>
#include <string>

namespace {

const wchar_t* const misc_items[MISC_ITEM_COUNT] = {
    L"XOFFSET",     L"YOFFSET",       L"ZOFFSET",       L"TOOLLENGTH",      L"EEREWIND",
    L"EEVERTICAL",  L"ENTRYREWIND",   L"PREVANGLE",     L"G9ANGLE",         L"PREFERTILT",
    L"USENURBS",    L"MAXROTATION",   L"MINTILTING",    L"MAXSTEPLENGTH",   L"MINSTEPLENGTH",
    L"PREVTILT",    L"PREVTHIRD",     L"PREVROT",       L"EXETOLERANCE",    L"HEADOFFSET",
    L"ONESIDE",     L"TOOLOFFSETX",   L"TOOLOFFSETY",   L"TOOLOFFSETZ",     L"PREFERTILTANGLE",
    L"ARCTOLERANCE", L"CREATEPLANESFROM5XDRL", L"MINMAX",
};

constexpr int QUALIFIER_COUNT = 26;
const wchar_t* const misc_qualifiers[QUALIFIER_COUNT] = {
    L"MR1", L"MR2", L"MR3", L"MR4", L"MR5", L"MR6", L"MR7", L"MR8", L"MR9", L"MR10",
    L"MI1", L"MI2", L"MI3", L"MI4", L"MI5", L"MI6", L"MI7", L"MI8", L"MI9", L"MI10",
    L"OALENGTH", L"OALENGTH+MR", L"TLPLORIGIN", L"WCS", L"FILE", L"OALENGTH+HOLDER",
};

constexpr size_t TOKEN_MAX = 63;

// Up to four white-space separated tokens. A token longer than its field ends the
// split: it and every token after it read as empty.
void split_item_line(const std::wstring& line, std::wstring tok[4])
{
    size_t p = 0;
    for (int t = 0; t < 4; ++t) {
        while (p < line.size() && std::iswspace(static_cast<wint_t>(line[p])))
            ++p;
        size_t e = p;
        while (e < line.size() && !std::iswspace(static_cast<wint_t>(line[e])))
            ++e;
        if (e - p > TOKEN_MAX)
            return;
        tok[t] = line.substr(p, e - p);
        p = e;
    }
}

int table_index(const wchar_t* const* table, int count, const std::wstring& token)
{
    for (int i = 0; i < count; ++i)
        if (token == table[i])
            return i;
    return -1;
}

bool contains(const std::wstring& line, const wchar_t* text)
{
    return line.find(text) != std::wstring::npos;
}

void misc_log(const std::wstring& message)
{
    log_write("kmv_prm", "read_misc_section", message);
}

// Fills the next choice list of a misc integer from a COMBOMI line.
void read_combomi(const std::wstring& line, int& k)
{
    if (k >= COMBOMI_COUNT) {
        misc_log(format_wstring(L"COMBOMI: more than %d lists, line ignored: %s", COMBOMI_COUNT, visible_text(line)));
        return;
    }
    // The number ends at a blank or the first item's quote; one read only in
    // part ("3,5", "3x") would offer the list for another misc integer.
    const size_t at = skip_space(line, 7);
    size_t end = at;
    while (end < line.size() && !is_scan_space(line[end]) && line[end] != L'"')
        ++end;
    int whole = 0;
    if (real_length(line.substr(at, end - at), 0) != 0 &&
        prm_int_token(line, line.substr(at, end - at), whole) == PRM_FAULT)
        return;
    const int number = wstring_to_int(line.size() > 7 ? line.substr(7) : std::wstring());
    if (number < 0 || number > 10) {
        misc_log(format_wstring(L"COMBOMI: misc integer %d is not 1..10, line ignored", number));
        return;
    }
    if (number == 0)
        misc_log(L"COMBOMI without misc integer number: the list ends here");
    if (line.size() > COMBOMI_TEXT_MAX)
        misc_log(format_wstring(L"COMBOMI: text cut to %d characters", static_cast<int>(COMBOMI_TEXT_MAX)));
    g.combomi[k].number = number;
    g.combomi[k].text = cut_field(line, COMBOMI_TEXT_MAX);
    ++k;
}

struct PrevAngles {
    double tilt = 0, rotate = 0, third = 0;
};

// The work offsets, like every position of the definition, lie within this reach.
constexpr double OFFSET_MAX = 1e6;

// A number token of an item line, read whole: a word or nothing reads as 0, as
// it always has; a token that begins as a number and does not end as one, one
// beyond the range, "nan" or "inf" make the definition fatal (naming the line).
double item_real(const std::wstring& line, const std::wstring& token, double reach = HUGE_VAL)
{
    double v = 0;
    return prm_real_token(line, token, v, reach) == PRM_NUMBER ? v : 0;
}

// The same in an integer place, where a fraction is refused too.
int item_int(const std::wstring& line, const std::wstring& token)
{
    int v = 0;
    return prm_int_token(line, token, v) == PRM_NUMBER ? v : 0;
}

// Handles one item line of the MISC section.
// False when the line names no known item (its misc reference still counts).
bool read_misc_item(const std::wstring& line, uint32_t& axis_flags, PrevAngles& prev)
{
    std::wstring tok[4];
    split_item_line(line, tok);

    bool negate = false;
    if (tok[1].compare(0, 2, L"-M") == 0) {
        negate = true;
        tok[1].erase(0, 1);
    }
    const int i = table_index(misc_items, MISC_ITEM_COUNT, tok[0]);
    const int j = table_index(misc_qualifiers, QUALIFIER_COUNT, tok[1]);
    const bool force = tok[2].compare(0, 5, L"FORCE") == 0;
    // A reference whose number runs on ("MR1x", "MI1.5") would read as the value 0.
    if (i >= 0 && j < 0 && (prm_ref_glued(line, tok[1], L"MR") || prm_ref_glued(line, tok[1], L"MI")))
        return true;

    if (i == MISC_TOOLLENGTH && line_has_word(line, L"ONLY5AXISSIMULTAN"))
        g.only5axissimultan = 1;

    // The marks are plain substrings anywhere on the line, so "FEED" also matches
    // inside a longer word and "ADD" inside e.g. "PADDING"; files rely on it.
    const bool rewind_item = i >= MISC_EEREWIND && i <= MISC_ENTRYREWIND;
    if (rewind_item && contains(line, L"OP_PRM"))
        g.op_prm_rewind[i - MISC_EEREWIND] = 1;
    if (rewind_item && contains(line, L"FEED"))
        g.feed_rewind[i - MISC_EEREWIND] = 1;
    const bool setminmax = contains(line, L"SETMINMAX");
    const bool add = contains(line, L"ADD");
    const bool firstisall = contains(line, L"FIRSTISALL");

    if (j >= 0 && j < 10) {
        const int n = j;   // misc real j + 1, stored at j
        if (i >= 0)
            g.axis_index_table[i] = n;
        const double a = item_real(line, tok[2]), b = item_real(line, tok[3]);
        if (negate)
            g.axis_negate[n] = 1;
        if (setminmax)
            g.mr_setminmax[n] = 1;
        if (add) {
            g.axis_add[n] = a;
            g.axis_add_on[n] = 1;
        }
        if (firstisall)
            g.firstisall[n] = 1;
        g.axis_min[n] = a;
        g.axis_max[n] = b;
        if (i == MISC_PREVANGLE && force)
            g.use_init = 1;
    } else if (j >= 10 && j < 20) {
        const int n = j - 10;
        if (i >= 0)
            g.axis_int_index_table[i] = n;
        g.axis_min[n] = item_real(line, tok[2]);
        g.axis_max[n] = item_real(line, tok[3]);
        if (setminmax)
            g.mi_setminmax[n] = 1;
        if (firstisall)
            g.firstisall[n] = 1;
        if (i == MISC_PREVANGLE && force)
            g.use_init = 1;
    } else if (j >= 20) {
        if (i >= MISC_XOFFSET && i <= MISC_TOOLLENGTH)
            g.axis_index_table[i] = j;   // the source codes are the table indices 20..25
    } else {
        const std::wstring& v = tok[1];
        switch (i) {
        case MISC_XOFFSET: g.xoffset = item_real(line, v, OFFSET_MAX); break;
        case MISC_YOFFSET: g.yoffset = item_real(line, v, OFFSET_MAX); break;
        case MISC_ZOFFSET: g.zoffset = item_real(line, v, OFFSET_MAX); break;
        case MISC_EEREWIND: g.rewind_max[0] = item_real(line, v); break;
        case MISC_EEVERTICAL: g.eevertical = item_real(line, v); break;
        case MISC_ENTRYREWIND: g.rewind_max[1] = item_real(line, v); break;
        case MISC_PREVANGLE:
            prev.rotate = item_real(line, v);
            if (force)
                g.use_init = 1;
            break;
        case MISC_G9ANGLE: g.g9angle = item_real(line, v); break;
        case MISC_PREFERTILT: g.prefertilt = item_int(line, v); break;
        case MISC_USENURBS: g.usenurbs = item_int(line, v); break;
        case MISC_MAXROTATION: g.maxrotation = item_real(line, v); break;
        case MISC_MINTILTING: g.mintilting = item_real(line, v); break;
        case MISC_MAXSTEPLENGTH: g.line_step = item_real(line, v); break;
        case MISC_MINSTEPLENGTH: g.minsteplength = item_real(line, v); break;
        case MISC_PREVTILT: prev.tilt = item_real(line, v); break;
        case MISC_PREVTHIRD: prev.third = item_real(line, v); break;
        case MISC_PREVROT: prev.rotate = item_real(line, v); break;
        case MISC_EXETOLERANCE: g.post_exe_t_value = item_real(line, v); break;
        case MISC_HEADOFFSET: g.headoffset = item_int(line, v); break;
        case MISC_ONESIDE: g.force_solution = item_int(line, v); break;
        case MISC_PREFERTILTANGLE: g.fixed_tilt = item_real(line, v); break;
        case MISC_ARCTOLERANCE: {
            // Only ever lowers the arc tolerance, never below the system tolerance.
            const double t = item_real(line, v);
            if (t > g.tolerance && t < g.arc_tol)
                g.arc_tol = t;
            break;
        }
        case MISC_CREATEPLANESFROM5XDRL: g.createplanesfrom5xdrl = item_int(line, v); break;
        default: break;   // TOOLLENGTH, TOOLOFFSETX/Y/Z, MINMAX, unlisted items
        }
    }

    switch (i) {
    case MISC_XOFFSET:
    case MISC_TOOLOFFSETX: axis_flags |= 0x20; break;
    case MISC_YOFFSET:
    case MISC_TOOLOFFSETY: axis_flags |= 0x40; break;
    case MISC_ZOFFSET:
    case MISC_TOOLOFFSETZ: axis_flags |= 0x80; break;
    case MISC_TOOLLENGTH:
        if (setups[0].tool0.x != 0)
            axis_flags |= 0x20;
        if (setups[0].tool0.y != 0)
            axis_flags |= 0x40;
        if (setups[0].tool0.z != 0)
            axis_flags |= 0x80;
        break;
    default: break;
    }
    return i >= 0;
}

} // namespace

// Reads the MISC section up to the next header; hands the section's start angles
// to every setup unless the SETUP section gave its own.
int read_misc_section(PrmStream& in, bool pst_mode, uint32_t& axis_flags)
{
    int k = 0;
    PrevAngles prev;
    int code = 0;
    std::wstring line;
    while (in.get_line(line)) {
        // An item's numbers are read whole where they are read; a choice list's
        // text keeps the line check of the other sections.
        if (read_prm_line(line, pst_mode, true))
            continue;
        code = stop_check(line, pst_mode);
        if (code != 0)
            break;
        if (line_starts_with(line, L"COMBOMI")) {
            std::wstring huge;
            if (find_huge_number(line, huge))
                prm_warning(in.line_number(), L"a number too large, line ignored: ", line);
            else
                read_combomi(line, k);
        } else if (!read_misc_item(line, axis_flags, prev) && !warn_small_header(in.line_number(), line, L"MISC"))
            prm_warning(in.line_number(), L"unknown MISC item, line ignored: ", line);
    }
    if (!g.prev_in_setup) {
        const int n = g.n_sets < MAX_SETUPS ? g.n_sets : MAX_SETUPS;
        for (int s = 0; s < n; ++s) {
            setups[s].prevtilt = prev.tilt;
            setups[s].prevangle = prev.rotate;
            setups[s].prevthird = prev.third;
        }
    }
    return code;
}

namespace {

// A code keyword of LATHEOUTPUT: registers the codes at the given offsets and
// stores the code when it is a user code.
void read_lathe_code(const std::wstring& line, const wchar_t* keyword, int& field,
                     std::initializer_list<int> offsets)
{
    int code = 0;
    if (!read_nci_code(line, keyword, std::min(offsets), std::max(offsets), code))
        return;
    for (int d : offsets)
        add_nci_code(keyword, code + d);
    if (code > 20800)
        field = code;
    else
        ++g.low_code_found;
}

} // namespace

// Reads the LATHEOUTPUT section up to the next header; first matching keyword wins.
int read_lathe_output(PrmStream& in, bool pst_mode)
{
    std::wstring line;
    bool refused = false;
    while (in.get_line(line)) {
        if (read_prm_line(line, pst_mode, false, &refused)) {
            // A code line refused whole: its code cannot be read.
            for (const wchar_t* k : {L"OUTMODES", L"OUTANGLE", L"OUTROUGH", L"OUTGROOVE", L"NEXTINFO", L"NEXTTOOL",
                                     L"NEARESTZERODIST", L"DISTANCETIME"})
                if (refused && line_starts_with(line, k)) {
                    note_unread_nci_code(in.line_number(), k);
                    break;
                }
            continue;
        }
        const int code = stop_check(line, pst_mode);
        if (code != 0)
            return code;
        auto starts = [&](const wchar_t* k) { return line_starts_with(line, k); };
        if (starts(L"OUTMODES"))
            read_lathe_code(line, L"OUTMODES", g.outmodes, {0});
        else if (starts(L"OUTANGLE"))
            read_lathe_code(line, L"OUTANGLE", g.outangle, {0});
        else if (starts(L"OUTROUGH"))
            read_lathe_code(line, L"OUTROUGH", g.outrough, {-1, 0, 2});
        else if (starts(L"OUTGROOVE"))
            read_lathe_code(line, L"OUTGROOVE", g.outgroove, {0});
        else if (starts(L"NEXTINFO"))
            read_lathe_code(line, L"NEXTINFO", g.nextinfo, {0});
        else if (starts(L"NEXTTOOL"))
            read_lathe_code(line, L"NEXTTOOL", g.nexttool, {0, 1});
        else if (starts(L"NEXTINTURRET"))
            g.nextinturret = 1;
        else if (starts(L"REMOVE")) {
            int n = 0;
            if (prm_int_after(line, L"REMOVE", n) == PRM_NUMBER) {
                if (n == 1040)
                    g.remove_1040 = 1;
                else if (n == 1018)
                    g.remove_1018 = 1;
            }
        } else if (starts(L"FLIPXY"))
            g.flipxy = 1;
        else if (starts(L"FLIPZSUBSPINDLE"))
            g.flipzsubspindle = 1;
        else if (starts(L"FLIPXREVOLVER"))
            g.flipxrevolver = 1;
        else if (starts(L"JOINTHREAD")) {
            int n = 0;
            switch (prm_int_after(line, L"JOINTHREAD", n)) {
            case PRM_NUMBER: g.jointhread = n; break;
            case PRM_FAULT: break;   // the definition is fatal
            default: g.jointhread = 0; break;
            }
        } else if (starts(L"NEARESTZERODIST"))
            read_lathe_code(line, L"NEARESTZERODIST", g.nearestzerodist, {0});
        else if (starts(L"DISTANCETIME"))
            read_lathe_code(line, L"DISTANCETIME", g.distancetime, {-1, 0, 1, 2, 3, 4});
        else if (!warn_small_header(in.line_number(), line, L"LATHEOUTPUT"))
            prm_warning(in.line_number(), L"unknown LATHEOUTPUT keyword, line ignored: ", line);
    }
    return 0;
}

namespace {

// The LEVEL= value of a DEBUG line (" LEVEL=", the value after blanks); a word
// there reads as 0, as it always has, a number read in part ("1,5") is fatal.
bool debug_level(const std::wstring& line, int& level)
{
    switch (prm_int_after(line, L" LEVEL=", level)) {
    case PRM_NUMBER: return true;
    case PRM_WORD: level = 0; return true;
    default: return false;
    }
}

} // namespace

// Reads the DEBUG section up to the next header; every keyword is tested on every line.
int read_debug_section(PrmStream& in, bool pst_mode)
{
    std::wstring line;
    while (in.get_line(line)) {
        if (read_prm_line(line, pst_mode))
            continue;
        const int code = stop_check(line, pst_mode);
        if (code != 0)
            return code;
        if (line_starts_with(line, L"DOONLYMP"))
            g.doonlymp = 1;
        if (line_starts_with(line, L"DONOTMP"))
            g.donotmp = 1;
        if (line_starts_with(line, L"IGNORE")) {
            int level = 0;
            g.ignore = debug_level(line, level) ? level : 1;
        }
        if (line_starts_with(line, L"TEST")) {
            int level = 0;
            g.test = debug_level(line, level) ? level : -1;
        }
        if (line_starts_with(line, L"SIMLOG"))
            g.simlog = 1;
        bool known = false;
        for (const wchar_t* k : {L"DOONLYMP", L"DONOTMP", L"IGNORE", L"TEST", L"SIMLOG"})
            known = known || line_starts_with(line, k);
        if (!known && !warn_small_header(in.line_number(), line, L"DEBUG"))
            prm_warning(in.line_number(), L"unknown DEBUG keyword, line ignored: ", line);
    }
    return 0;
}

// Misc real of the item, clamped into its number's bounds unless ADD made it an offset.
void get_axis_value(int item, const double reals[10], double& out)
{
    if (item < 0 || item >= 30)
        return;
    const int i = g.axis_index_table[item];
    if (i < 0 || i > 9)
        return;
    out = reals[i];
    if (g.axis_max[i] > g.axis_min[i] && !g.axis_add_on[i]) {
        if (out < g.axis_min[i])
            out = g.axis_min[i];
        else if (out > g.axis_max[i])
            out = g.axis_max[i];
    }
}

void get_axis_int_value(int item, const int ints[10], double& out)
{
    if (item < 0 || item >= 30)
        return;
    const int i = g.axis_int_index_table[item];
    if (i < 0 || i > 9)
        return;
    out = static_cast<double>(ints[i]);
}
