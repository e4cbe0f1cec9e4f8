// host.cpp - the host in use, the default host and the scripted test host.
#include "host/host.h"

#include "platform/create_file.h"
#include "platform/platform.h"

#include <algorithm>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cwchar>

namespace host {

namespace {
// Answers the program's calls on its CAM host from plain data: vectors of operations, planes,
// tools and NCI records, plus queues of prepared answers. DefaultHost::load_file reads a data file
// line by line and passes each key and value to set, which has a parser fill a local record and
// appends it to the matching vector; the Host methods then look things up there. DefaultHost adds
// output on stderr and an optional log, while ScriptedHost records calls and takes box answers and
// events from queues. Code reaches the host in use through current(), so install must come before
// the calls meant for another host.
DefaultHost g_default;
// Null means that g_default serves. The pointer is borrowed: nothing here deletes it, so whoever
// installs a host keeps it alive until another one, or null, is installed.
Host* g_current = nullptr;
void (*g_message_log)(const std::wstring&) = nullptr;
EventPump g_event_pump = nullptr;

// A whole value as a finite number, read in the "C" locale whatever the process's.
bool parse_double(const std::wstring& v, double& out)
{
    // The text goes through UTF-8 because from_chars reads plain chars; a non-ASCII character
    // becomes bytes that it refuses.
    const std::string s = platform::to_utf8(v);
    const char* b = s.data();
    const char* e = b + s.size();
    // "+5" skips the sign and reads 5. "+-5" keeps its plus and is refused by from_chars, as is a
    // lone "+"; without the test on b[1], "+-5" would pass as -5.
    if (b != e && *b == '+' && b + 1 != e && b[1] != '-')   // from_chars reads no plus sign
        ++b;
    double d = 0;
    const auto [end, ec] = std::from_chars(b, e, d);
    // The whole text must be used up, so "12mm" and "12 " fail on end != e. from_chars also
    // accepts "inf" and "nan", which the isfinite test turns away. `out` is written after these
    // tests and so keeps its value on failure.
    if (b == e || ec != std::errc() || end != e || !std::isfinite(d))
        return false;
    out = d;
    return true;
}
// Blank-separated words of a value; blanks inside double quotes belong to the
// word, and the quotes are dropped (comment="Rough pass").
std::vector<std::wstring> words(const std::wstring& v)
{
    // A quote may open or close anywhere in a word, so comment="Rough pass" gives the one word
    // comment=Rough pass. A pair of quotes with nothing inside gives an empty word, and an
    // unclosed quote takes in the rest of the value, blanks included.
    std::vector<std::wstring> out;
    size_t i = 0;
    while (i < v.size()) {
        while (i < v.size() && (v[i] == L' ' || v[i] == L'\t'))
            ++i;
        if (i == v.size())
            break;
        std::wstring w;
        bool quoted = false;
        for (; i < v.size() && (quoted || (v[i] != L' ' && v[i] != L'\t')); ++i) {
            if (v[i] == L'"')
                quoted = !quoted;
            else
                w += v[i];
        }
        out.push_back(w);
    }
    return out;
}

// Exactly `n` comma-separated numbers.
bool parse_list(const std::wstring& v, double* out, size_t n)
{
    // k counts the items stored and b is where the next one starts. k is tested against n before
    // out[k] is written, so a list that is too long fails without running past the array. "1,,2"
    // and "1,2," fail on their empty item, and blanks around an item fail too. Items read before a
    // failure are already in `out`, so callers must not use it after false.
    size_t k = 0, b = 0;
    for (;;) {
        size_t e = v.find(L',', b);
        std::wstring item = v.substr(b, e == std::wstring::npos ? std::wstring::npos : e - b);
        if (k >= n || !parse_double(item, out[k]))
            return false;
        ++k;
        if (e == std::wstring::npos)
            break;
        b = e + 1;
    }
    return k == n;
}

// A whole number in the range of an int; the range is tested before the
// conversion, which would be undefined outside it.
bool whole_int(double d, int& out)
{
    // The range test is written as a negation so that a NaN, for which both comparisons are false,
    // is refused as well. Both limits of an int are exact in a double, so no rounding happens at
    // the edges; 2.5 fails on the trunc comparison.
    if (!(d >= INT32_MIN && d <= INT32_MAX) || d != std::trunc(d))
        return false;
    out = static_cast<int>(d);
    return true;
}

// Reads through a double, so "4.0" and "1e3" are accepted as 4 and 1000 while "4.5" is refused. A
// double holds each 32-bit value exactly, so nothing is lost on the way.
bool parse_int(const std::wstring& v, int& out)
{
    double d = 0;
    return parse_double(v, d) && whole_int(d, out);
}

// Handles up to four numbers, the size of its local arrays. Values are collected first and copied
// to `out` after the last one has converted, so a failure leaves `out` as it was, unlike
// parse_list.
bool parse_ints(const std::wstring& v, int* out, size_t n)
{
    double d[4] = {0, 0, 0, 0};
    if (n > 4 || !parse_list(v, d, n))
        return false;
    int values[4] = {0, 0, 0, 0};
    for (size_t k = 0; k < n; ++k)
        if (!whole_int(d[k], values[k]))
            return false;
    std::copy(values, values + n, out);
    return true;
}

// "ID TYPE key=value ..." of an operation line.
bool parse_operation(const std::wstring& value, Operation& op)
{
    // The id and the type stand first; the key=value words after them may come in any order, and a
    // repeated key overwrites the earlier value. An unknown key or a bad value refuses the whole
    // line. `op` may then be half filled, which does no harm because set drops its local record on
    // false.
    std::vector<std::wstring> w = words(value);
    if (w.size() < 2 || !parse_int(w[0], op.id) || !parse_int(w[1], op.toolpath_type))
        return false;
    for (size_t i = 2; i < w.size(); ++i) {
        size_t eq = w[i].find(L'=');
        if (eq == std::wstring::npos)
            return false;
        std::wstring k = w[i].substr(0, eq), v = w[i].substr(eq + 1);
        double d[5] = {0, 0, 0, 0, 0};
        bool ok = true;
        if (k == L"source") ok = parse_int(v, op.source_id);
        else if (k == L"tool") ok = parse_int(v, op.tool_number);
        else if (k == L"plane") ok = parse_list(v, op.plane_values, 3);
        else if (k == L"rewind") {
            // Three switches and two values: rewind=1,0,1,2.5,3 sets the switches to true, false,
            // true and the values to 2.5 and 3. Any nonzero number counts as on.
            ok = parse_list(v, d, 5);
            for (int j = 0; ok && j < 3; ++j)
                op.rewind_switch[j] = d[j] != 0;
            op.rewind_value[0] = d[3];
            op.rewind_value[1] = d[4];
        } else if (k == L"lathe") {
            // Three numbers of which the first two must be whole: lathe=1,2,0.5 is accepted,
            // lathe=1.5,2,0.5 is not. They are read together as doubles and converted one by one
            // afterwards.
            ok = parse_list(v, d, 3) && whole_int(d[0], op.lathe_ints[0]) && whole_int(d[1], op.lathe_ints[1]);
            op.lathe_real = d[2];
        } else if (k == L"lathe_angle") ok = parse_int(v, op.lathe_angle_count);
        else if (k == L"cycle") ok = parse_list(v, op.cycle, 4);
        else if (k == L"cycle_ints") ok = parse_ints(v, op.cycle_ints, 2);
        else if (k == L"cycle_real") ok = parse_double(v, op.cycle_real);
        else if (k == L"group") ok = parse_int(v, op.group_id);
        else if (k == L"tplane") ok = parse_int(v, op.tool_plane_id);
        else if (k == L"cplane") ok = parse_int(v, op.construction_plane_id);
        else if (k == L"tool_name") op.tool_name = v;
        else if (k == L"comment") op.comment = v;
        else if (k == L"bold" || k == L"grey") {
            int b = 0;
            // Only 0 and 1 are accepted, so the byte stored below holds a plain flag; bold=2
            // refuses the line.
            ok = parse_int(v, b) && (b == 0 || b == 1);
            (k == L"bold" ? op.bold : op.grey) = static_cast<uint8_t>(b);
        } else if (k == L"misc_ints") {
            double d10[10] = {};
            ok = parse_list(v, d10, 10);
            for (int j = 0; ok && j < 10; ++j) {
                // All ten values must be present and whole. The loop stops at the first one that
                // does not convert, and the check after the key chain then refuses the line.
                ok = ok && whole_int(d10[j], op.misc_ints[j]);
            }
        } else if (k == L"misc_reals") ok = parse_list(v, op.misc_reals, 10);
        else ok = false;
        if (!ok)
            return false;
    }
    return true;
}

// "ID PARENT [machine=N] [NAME ...]" of a group line: the name is the rest of
// the line.
bool parse_group(const std::wstring& value, Group& grp)
{
    std::vector<std::wstring> w = words(value);
    if (w.size() < 2 || !parse_int(w[0], grp.id) || !parse_int(w[1], grp.parent_id))
        return false;
    size_t name_from = 2;
    // rfind with position 0 tests for a prefix, and the 8 below is the length of "machine=". This
    // word is looked for in third place alone: "4 1 machine=2 Rough" has machine 2 and name Rough,
    // while in "4 1 Rough machine=2" the whole rest is the name.
    if (w.size() > 2 && w[2].rfind(L"machine=", 0) == 0) {
        if (!parse_int(w[2].substr(8), grp.machine_id))
            return false;
        name_from = 3;
    }
    // The name is put together again from the words with one blank between them, so runs of blanks
    // shrink to one and double quotes are gone.
    for (size_t i = name_from; i < w.size(); ++i)
        grp.name += (i > name_from ? L" " : L"") + w[i];
    return true;
}

// "ID X1,X2,X3 Y1,Y2,Y3 Z1,Z2,Z3 OX,OY,OZ [view=N type=N offset=N] [NAME ...]"
// of a plane line: the rows are its axes; the name is the rest of the line.
bool parse_plane(const std::wstring& value, Plane& p)
{
    std::vector<std::wstring> w = words(value);
    if (w.size() < 5 || !parse_int(w[0], p.id))
        return false;
    for (int r = 0; r < 3; ++r) {
        double d[3];
        if (!parse_list(w[static_cast<size_t>(1 + r)], d, 3))
            return false;
        // The three words give the X, Y and Z axes in that order, and each becomes a matrix row
        // exactly as written: nothing here scales it to unit length. rotate_silent later takes row
        // 2 as the axis to turn about.
        p.matrix.row[r] = P3D(d[0], d[1], d[2]);
    }
    if (!parse_list(w[4], p.origin, 3))
        return false;
    size_t i = 5;
    // Settings end at the first word without an equals sign, and the name starts there. In "7
    // 1,0,0 0,1,0 0,0,1 0,0,0 view=3 Top a=b" the view is 3 and the name is "Top a=b"; a name
    // whose own first word holds an equals sign would be taken for a setting.
    for (; i < w.size(); ++i) {
        const size_t eq = w[i].find(L'=');
        if (eq == std::wstring::npos)
            break;
        const std::wstring k = w[i].substr(0, eq), v = w[i].substr(eq + 1);
        int n = 0;
        if (!parse_int(v, n))
            return false;
        if (k == L"view") p.view_no = n;
        else if (k == L"type") p.type = n;
        else if (k == L"offset") p.work_offset = n;
        else return false;
    }
    for (size_t j = i; j < w.size(); ++j)
        p.name += (j > i ? L" " : L"") + w[j];
    return true;
}

// "OP CODE [int=N] [point=X,Y,Z]" of an NCI record line.
bool parse_nci(const std::wstring& value, NciRecord& r)
{
    std::vector<std::wstring> w = words(value);
    if (w.size() < 2 || !parse_int(w[0], r.operation_id) || !parse_int(w[1], r.code))
        return false;
    for (size_t i = 2; i < w.size(); ++i) {
        // Starts false so that a word with neither prefix refuses the line. The 4 and 6 below are
        // the lengths of "int=" and "point=".
        bool ok = false;
        if (w[i].rfind(L"int=", 0) == 0)
            ok = parse_int(w[i].substr(4), r.first_int);
        else if (w[i].rfind(L"point=", 0) == 0)
            ok = parse_list(w[i].substr(6), r.point, 3);
        if (!ok)
            return false;
    }
    return true;
}

// "KIND SUB_KIND ID TYPE SEPARATE" of an entity line.
bool parse_entity(const std::wstring& value, DbEntity& e)
{
    std::vector<std::wstring> w = words(value);
    int n[5] = {0, 0, 0, 0, 0};
    if (w.size() != 5)
        return false;
    for (int i = 0; i < 5; ++i)
        if (!parse_int(w[static_cast<size_t>(i)], n[i]))
            return false;
    // The last number ends up in a byte used as a flag, so anything but 0 or 1 is refused before
    // the narrowing.
    if (n[4] != 0 && n[4] != 1)
        return false;
    e = {n[0], n[1], n[2], n[3], static_cast<uint8_t>(n[4])};
    return true;
}

// "NUMBER [holder UPPER,LOWER,LENGTH ...]" of a tool line.
bool parse_tool(const std::wstring& value, Tool& tool)
{
    std::vector<std::wstring> w = words(value);
    if (w.empty() || !parse_int(w[0], tool.number))
        return false;
    if (w.size() == 1)
        return true;
    if (w[1] != L"holder")
        return false;
    // The word "holder" alone sets the flag with no segments, so "5 holder" has an empty holder
    // while "5" has none. holder_get_holder reports the two cases differently.
    tool.has_holder = true;
    for (size_t i = 2; i < w.size(); ++i) {
        double d[3] = {0, 0, 0};
        // Diameters and lengths are sizes: a negative one would shorten the
        // summed holder length and turn the holder's solid inside out.
        if (!parse_list(w[i], d, 3) || d[0] < 0 || d[1] < 0 || d[2] < 0)
            return false;
        tool.holder.push_back({d[0], d[1], d[2]});
    }
    return true;
}

// "SLOT [style=L kind=N vertical=B reversed=B flip1=N ysense=N flip2=N inverted=B
// 3d=B 3d_inverted=B]" of a lathe tool line; a style is a letter or its code.
bool parse_lathe_tool(const std::wstring& value, LatheToolData& t)
{
    std::vector<std::wstring> w = words(value);
    if (w.empty() || !parse_int(w[0], t.slot))
        return false;
    for (size_t i = 1; i < w.size(); ++i) {
        const size_t eq = w[i].find(L'=');
        if (eq == std::wstring::npos)
            return false;
        const std::wstring k = w[i].substr(0, eq), v = w[i].substr(eq + 1);
        int n = 0;
        // A single character that is not a digit is stored as its character code, so style=A gives
        // 65. A single digit goes on to the number path: style=7 is the code 7.
        if (k == L"style" && v.size() == 1 && !(v[0] >= L'0' && v[0] <= L'9')) {
            t.holder_style = static_cast<uint16_t>(v[0]);
            continue;
        }
        if (!parse_int(v, n))
            return false;
        // Every branch below tests the range of its field before narrowing. A known key with a
        // value out of range therefore falls through the chain to the final else and refuses the
        // line, just as an unknown key does.
        const bool flag = n == 0 || n == 1;
        if (k == L"style" && n >= 0 && n <= 0xFFFF) t.holder_style = static_cast<uint16_t>(n);
        else if (k == L"kind" && n >= 0) t.kind = static_cast<uint32_t>(n);
        else if (k == L"vertical" && flag) t.vertical = static_cast<uint8_t>(n);
        else if (k == L"reversed" && flag) t.reversed = static_cast<uint8_t>(n);
        else if (k == L"flip1" && n >= INT16_MIN && n <= INT16_MAX) t.flip1 = static_cast<int16_t>(n);
        else if (k == L"ysense" && n >= INT16_MIN && n <= INT16_MAX) t.y_sense = static_cast<int16_t>(n);
        else if (k == L"flip2" && n >= INT16_MIN && n <= INT16_MAX) t.flip2 = static_cast<int16_t>(n);
        else if (k == L"inverted" && flag) t.inverted = n != 0;
        else if (k == L"3d" && flag) t.is_3d = n != 0;
        else if (k == L"3d_inverted" && flag) t.inverted_3d = n != 0;
        else return false;
    }
    return true;
}

// "COUNT F1 .. F6 E1 E2" of the chuck line.
bool parse_chuck(const std::wstring& value, Association& a)
{
    std::vector<std::wstring> w = words(value);
    int count = 0;
    // The count is read as an int and range-checked because the field it goes to has 16 bits. The
    // nine words are the count, six frame values and two extra values.
    if (w.size() != 9 || !parse_int(w[0], count) || count < INT16_MIN || count > INT16_MAX)
        return false;
    // Marks the record made from the "chuck" key; "chuck_int" makes one of type 106. Both kinds
    // share the associations vector, so the type is what tells them apart.
    a.type = 107;
    a.count = static_cast<int16_t>(count);
    for (int i = 0; i < 6; ++i)
        if (!parse_double(w[1 + i], a.frame[i]))
            return false;
    return parse_double(w[7], a.extra[0]) && parse_double(w[8], a.extra[1]);
}
// "arc = OP X Y Z RADIUS SWEEP VIEW COLOUR LEVEL [AX AY AZ]" (sweep in degrees).
bool parse_arc(const std::wstring& value, PartArc& a)
{
    std::vector<std::wstring> w = words(value);
    // Nine words leave the axis to be derived from the view number; twelve give it in the last
    // three. Ten or eleven are an incomplete axis and are refused.
    if ((w.size() != 9 && w.size() != 12) || !parse_int(w[0], a.operation_id))
        return false;
    double sweep = 0;
    for (int i = 0; i < 3; ++i)
        if (!parse_double(w[1 + i], a.centre[i]))
            return false;
    if (!parse_double(w[4], a.radius) || !(a.radius > 0) || !parse_double(w[5], sweep) || !parse_int(w[6], a.view) ||
        !parse_int(w[7], a.colour) || !parse_int(w[8], a.level))
        return false;
    // Degrees become radians here, so a sweep of 90 in the file is stored as about 1.5708. The
    // sign is kept.
    a.sweep = sweep * 0.017453292519943295;
    if (w.size() == 12) {
        for (int i = 0; i < 3; ++i)
            if (!parse_double(w[9 + i], a.view_axis[i]))
                return false;
    } else {
        // The standard views look along Z (1, 4), Y (2, 3) or X (5, 6).
        const int axis = a.view == 2 || a.view == 3 ? 1 : a.view == 5 || a.view == 6 ? 0 : 2;
        // View 3 gives the axis 0,1,0 and view 5 gives 1,0,0. A view number outside the six
        // standard ones gets the Z axis too, so a line with a view of its own should name its
        // axis.
        a.view_axis[0] = a.view_axis[1] = a.view_axis[2] = 0;
        a.view_axis[axis] = 1;
    }
    return true;
}

// "line = X1 Y1 Z1 X2 Y2 Z2 COLOUR LEVEL".
bool parse_line(const std::wstring& value, PartLine& l)
{
    std::vector<std::wstring> w = words(value);
    if (w.size() != 8)
        return false;
    // Each pass reads the same coordinate of both ends: words 0 to 2 belong to the first point and
    // words 3 to 5 to the second.
    for (int i = 0; i < 3; ++i)
        if (!parse_double(w[i], l.p1[i]) || !parse_double(w[3 + i], l.p2[i]))
            return false;
    return parse_int(w[6], l.colour) && parse_int(w[7], l.level);
}
} // namespace

// The log receives a copy of what DefaultHost puts on the terminal, box answers included. A null
// sink turns it off.
void set_message_log(void (*sink)(const std::wstring& line)) { g_message_log = sink; }

Host& current() { return g_current ? *g_current : static_cast<Host&>(g_default); }
// install(nullptr) puts the default host back. What was set in a host stays with that host;
// nothing is carried over to the next one.
void install(Host* h) { g_current = h; }

// Position in the operation list, as the host's main list would give it.
int64_t Host::index_by_id(int operation_id)
{
    // A linear scan in which the first operation with the id wins. -1 stands for not found,
    // because 0 is a valid position.
    for (size_t i = 0; i < operations.size(); ++i)
        if (operations[i].id == operation_id)
            return static_cast<int64_t>(i);
    return -1;
}

bool Host::cur_machine_is_of_type(int type) { return settings.machine_type == type; }

// Mode 0 hands out a copy, so changes to the list reach the host only through update_list_and_db
// or store_operation. Any other mode empties the caller's list.
void Host::list_manager(int mode, std::vector<Operation>& list)
{
    if (mode == 0)
        list = operations;
    else
        list.clear();
}

// Follows op.source_id to the operation it names and copies that one. Returns 1 when found; on 0
// `source` keeps what the caller had in it.
int Host::source_operation(const Operation& op, Operation& source)
{
    for (const Operation& o : operations)
        if (o.id == op.source_id) {
            source = o;
            return 1;
        }
    return 0;
}

std::vector<Group> Host::group_children(int group_id)
{
    std::vector<Group> out;
    // A group that names itself as parent is left out of its own children; otherwise a caller
    // walking down the tree would meet it again without end.
    for (const Group& grp : groups)
        if (grp.parent_id == group_id && grp.id != group_id)
            out.push_back(grp);
    return out;
}

const Group* Host::group_by_id(int group_id)
{
    // The pointer leads into the groups vector, so it holds until a group is added or the vector
    // changes in another way; copy what must last longer.
    for (const Group& grp : groups)
        if (grp.id == group_id)
            return &grp;
    return nullptr;
}

// Gives the caller a copy of the operation. On false `op` is left untouched.
bool Host::database_retrieve(int operation_id, Operation& op)
{
    for (const Operation& o : operations)
        if (o.id == operation_id) {
            op = o;
            return true;
        }
    return false;
}

void Host::rewrite_ent_assoc(const Operation& /*op*/) {}

// Replaces the stored operation with the same id and adds nothing: an id the list does not hold
// returns false and leaves the list unchanged.
bool Host::update_list_and_db(const Operation& op)
{
    for (Operation& o : operations)
        if (o.id == op.id) {
            o = op;
            return true;
        }
    return false;
}

bool Host::running_in_solidworks() { return settings.in_solidworks; }

bool Host::op_by_id(int operation_id, Operation& op) { return database_retrieve(operation_id, op); }

void Host::store_operation(const Operation& op) { update_list_and_db(op); }

void Host::index_nci()
{
    nci_first_.clear();
    for (size_t i = 0; i < nci.size(); ++i)
        nci_first_.emplace(nci[i].operation_id, i);   // the first record of each operation stays
    // Address and size together show whether the index still fits the vector: an append changes
    // the size, and a vector that was replaced or moved in memory has another address. nci_manager
    // compares both before it trusts a stored position.
    nci_indexed_data_ = nci.data();
    nci_indexed_size_ = nci.size();
}

// Mode 2 finds the first record of an operation and sets the cursor just behind it; mode 0 then
// returns one record after another. Mode 0 ignores operation_id and runs on into the next
// operation's records, so the caller has to compare rec.operation_id to know where to stop. `rec`
// is blank whenever the result is false.
bool Host::nci_manager(int operation_id, int mode, NciRecord& rec)
{
    rec = NciRecord{};
    if (mode == 2) {
        // This check comes before any stored position is used: after it, each indexed position
        // lies inside the vector, and nci[found->second] below cannot read past the end.
        if (nci.data() != nci_indexed_data_ || nci.size() != nci_indexed_size_)
            index_nci();
        auto found = nci_first_.find(operation_id);
        // Records may have changed in place since the index was made: a miss or
        // a record of another operation indexes again (an operation without
        // records costs a pass, as it did before the index).
        if (found == nci_first_.end() || nci[found->second].operation_id != operation_id) {
            index_nci();
            found = nci_first_.find(operation_id);
        }
        if (found == nci_first_.end()) {
            // The cursor goes to the end so that mode 0 calls after a failed search find nothing,
            // instead of carrying on from the operation read before.
            nci_cursor_ = nci.size();
            return false;
        }
        nci_cursor_ = found->second + 1;
        rec = nci[found->second];
        return true;
    }
    if (mode != 0 || nci_cursor_ >= nci.size())
        return false;
    rec = nci[nci_cursor_++];
    return true;
}

// The pointer leads into the planes vector and is no longer good once add_plane has made it grow.
const Plane* Host::plane_by_id(int plane_id)
{
    for (const Plane& p : planes)
        if (p.id == plane_id)
            return &p;
    return nullptr;
}

int Host::next_plane_id(int /*plane_class*/)
{
    // One above the highest id in use: ids 3 and 9 give 10, and an empty list gives 1. The number
    // is not reserved, so two calls with no add_plane between them return the same id.
    int id = 0;
    for (const Plane& p : planes)
        id = std::max(id, p.id);
    return id + 1;
}

bool Host::add_plane(const Plane& plane)
{
    // `failing` holds the names of calls that are to fail, which lets a caller be run through its
    // error path. A plane whose id is already taken is refused as well, so plane_by_id stays
    // unambiguous for planes added here.
    if (failing.count("Planes.Add") || plane_by_id(plane.id))
        return false;
    planes.push_back(plane);
    return true;
}

// Planes match within the system tolerance.
std::vector<int> Host::search_planes(const Plane& like)
{
    std::vector<int> found;
    const double tol = settings.tol;
    for (const Plane& p : planes) {
        // Work offset, axes and origin decide the match; name, view number and type are not
        // compared. With a tolerance of 0.001 an origin off by exactly the tolerance would still
        // be meant to match, as the comparison is inclusive. All matching ids are returned, in
        // list order.
        bool same = p.work_offset == like.work_offset;
        for (int r = 0; r < 3 && same; ++r)
            same = std::fabs(p.matrix.row[r].x - like.matrix.row[r].x) <= tol &&
                   std::fabs(p.matrix.row[r].y - like.matrix.row[r].y) <= tol &&
                   std::fabs(p.matrix.row[r].z - like.matrix.row[r].z) <= tol;
        for (int k = 0; k < 3 && same; ++k)
            same = std::fabs(p.origin[k] - like.origin[k]) <= tol;
        if (same)
            found.push_back(p.id);
    }
    return found;
}

bool Host::convert_plane(const Plane& plane, int& plane_field)
{
    if (failing.count("Convert"))
        return false;
    plane_field = plane.id;
    return true;
}

int Host::sld_new_primitive(int kind, const double origin[3], const double axes[3][3],
                            const std::vector<double>& values, const std::wstring& name)
{
    // 0 tells the caller that no solid was made. Otherwise the solid is stored with its own copy
    // of origin, axes and values, and the id returned is the one rotate_silent and delete_ent
    // take.
    if (failing.count("sld_new_primitive"))
        return 0;
    Solid s;
    s.id = next_entity_++;
    s.kind = kind;
    s.name = name;
    std::copy(origin, origin + 3, s.origin);
    for (int a = 0; a < 3; ++a)
        std::copy(axes[a], axes[a] + 3, s.axes[a]);
    s.values = values;
    solids.push_back(s);
    return s.id;
}

namespace {
// v turned by `angle` degrees about the unit axis u (Rodrigues).
void turn(double v[3], const double u[3], double angle)
{
    const double a = angle * 0.017453292519943295, c = std::cos(a), s = std::sin(a);
    // The dot product and the cross product of u and v are both taken before v is overwritten. For
    // u = Z, v = X and 90 degrees, d is 0 and x is 0,1,0, so v becomes Y. The formula needs u to
    // have length 1.
    const double d = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
    const double x[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    for (int k = 0; k < 3; ++k)
        v[k] = v[k] * c + x[k] * s + u[k] * d * (1 - c);
}
} // namespace

bool Host::rotate_silent(int solid, bool /*first*/, bool /*second*/, const double centre[3], double angle, int view_no)
{
    if (failing.count("rotate_silent") || !std::isfinite(angle))
        return false;
    const Plane* view = nullptr;
    // The loop has no break, so when several planes share a view number the last one in the list
    // supplies the axis. Without a plane for the view nothing turns and the result is false.
    for (const Plane& p : planes)
        if (p.view_no == view_no)
            view = &p;
    for (Solid& s : solids) {
        if (s.id != solid || !view)
            continue;
        const double u[3] = {view->matrix.row[2].x, view->matrix.row[2].y, view->matrix.row[2].z};
        // The origin is turned as an offset from the centre and then moved back. An origin at
        // 10,0,0 turned 90 degrees about Z with centre 0,0,0 ends at 0,10,0.
        double o[3] = {s.origin[0] - centre[0], s.origin[1] - centre[1], s.origin[2] - centre[2]};
        turn(o, u, angle);
        for (int k = 0; k < 3; ++k)
            s.origin[k] = centre[k] + o[k];
        // The axes are directions, so they turn without the centre; the solid's position and
        // attitude stay in step only because both get the same angle and axis.
        for (double* axis : s.axes)
            turn(axis, u, angle);
        return true;
    }
    return false;
}

void Host::delete_ent(int entity)
{
    // An id that no solid has removes nothing and is not reported.
    std::erase_if(solids, [entity](const Solid& s) { return s.id == entity; });
}

bool rotate_about_axis(Matrix33& m, int axis, double angle)
{
    if (axis < 0 || axis > 2 || !std::isfinite(angle))
        return false;
    // The two other axes are taken in cyclic order, which gives the turn the same sense for each
    // axis: axis 2 gives rows 0 and 1, axis 1 gives rows 2 and 0. At 90 degrees about axis 2, row
    // 0 becomes the old row 1 and row 1 the old row 0 negated.
    const int a = (axis + 1) % 3, b = (axis + 2) % 3;
    const double r = angle * 0.017453292519943295, c = std::cos(r), s = std::sin(r);
    // Both rows are copied first, because row a is overwritten before row b is worked out from the
    // old values.
    const P3D ra = m.row[a], rb = m.row[b];
    m.row[a] = P3D(c * ra.x + s * rb.x, c * ra.y + s * rb.y, c * ra.z + s * rb.z);
    m.row[b] = P3D(-s * ra.x + c * rb.x, -s * ra.y + c * rb.y, -s * ra.z + c * rb.z);
    return true;
}

void Host::tool_manager(int mode, std::vector<Tool>& list)
{
    if (mode == 0)
        list = tools;
    else
        list.clear();
}

bool Host::holder_get_holder(const Tool& tool, std::vector<HolderSegment>& holder)
{
    // False means the tool has no holder and leaves the caller's list alone. True can still come
    // with an empty list, for a tool line that gave no segments.
    if (!tool.has_holder)
        return false;
    holder = tool.holder;
    return true;
}

bool Host::lathe_tool(int slot, LatheToolData& tool)
{
    for (const LatheToolData& t : lathe_tools)
        if (t.slot == slot) {
            tool = t;
            return true;
        }
    return false;
}

bool Host::is_3d_lathe_tool(int slot)
{
    LatheToolData t;
    return lathe_tool(slot, t) && t.is_3d;
}

// The inverted flag counts for a 3D tool alone: a slot with 3d_inverted=1 but no 3d=1 returns
// false, as does a slot that is not defined.
bool Host::is_3d_lathe_tool_inverted(int slot)
{
    LatheToolData t;
    return lathe_tool(slot, t) && t.is_3d && t.inverted_3d;
}

std::vector<Association> Host::entity_associations(int kind)
{
    // The stored associations belong to entity kind 12; any other kind gets an empty list.
    return kind == 12 ? associations : std::vector<Association>{};
}

std::vector<PartArc> Host::operation_arcs(int operation_id)
{
    std::vector<PartArc> found;
    for (const PartArc& a : arcs)
        if (a.operation_id == operation_id)
            found.push_back(a);
    return found;
}

std::vector<PartLine> Host::part_lines() { return lines; }

// There is no graphics window here: the drawing aids draw nothing.
void Host::draw_3d_point(double, double, double, int) {}
void Host::draw_to_3d_pt(double, double, double, int, int) {}
void Host::store_ent(const Entity&, int, const Attributes&) {}

bool Host::run_post_exe_dll(const std::wstring& /*post_dll*/, const std::wstring& nci, const std::wstring& post,
                            const std::wstring& nc)
{
    // Cleared first so that an earlier run's reason cannot be taken for this one's. Some false
    // returns below leave it empty, so a caller needs a text of its own for that case.
    post_failure.clear();
    // Held means that the NC path is the file named in nc_held. Such a file is written in place,
    // whereas any other path gets a newly made file; the copy, the clearing and the final check
    // below all follow this choice.
    const bool held = !nc_held.empty() && nc == nc_held;
    // With no post command set, the NCI file itself is copied to the NC path and no program runs.
    if (settings.post_command.empty())
        return held ? platform::copy_into_own_file(nci, nc) : platform::copy_to_new_file(nci, nc);
    std::vector<std::wstring> words;
    if (!post_command_words(settings.post_command, words)) {
        post_failure = L"the post command " + settings.post_command + L" has an unclosed quote";
        return false;
    }
    // What stands at the NC path is an earlier run's or planted: the program
    // makes a new file, or none, and never writes through a link.
    if (!held && !platform::clear_for_writer(nc, {nci, post}))
        return false;
    // The held file is emptied instead: what stood there is no program posted.
    if (held) {
        // Opening with "wb" cuts the file to length 0. That is what lets the size test after the
        // run show whether the program wrote anything.
        std::FILE* f = platform::open_own_file(nc, "wb");
        if (!f)
            return false;
        std::fclose(f);
    }
    // The three paths go last, after the command's own arguments: "post -v" runs as post, -v, the
    // NCI file, the post file, the NC file. Each is a separate word, so blanks in a path need no
    // quotes.
    words.insert(words.end(), {nci, post, nc});
    const platform::ProgramEnd end = platform::run_program(words);
    if (end.kind == platform::ProgramEnd::exited && end.code == 0) {
        // Exit 0 with nothing at the NC path is no program posted: not a success.
        if (platform::file_exists(nc) && !(held && platform::file_size(nc) == 0))
            return true;
        post_failure = L"the post program " + words[0] + L" exited with status 0 but wrote no NC file " + nc;
        return false;
    }
    post_failure = L"the post program " + words[0] + L" " + platform::describe_end(end, words[0]);
    return false;
}

bool post_command_words(const std::wstring& command, std::vector<std::wstring>& words)
{
    // A command that names an existing file is that program, blanks and all.
    if (platform::file_exists(command)) {
        // This test comes before the splitting, so a program path with blanks works without quotes
        // as long as it carries no arguments. Otherwise split_command takes the text apart.
        words = {command};
        return true;
    }
    // A program with no name ('""') is no command either.
    return platform::split_command(command, words) && !words.empty() && !words[0].empty();
}

bool Host::file_exists(const std::wstring& path, bool /*quiet*/) { return platform::file_exists(path); }

bool Host::is_metric() { return settings.metric; }

std::wstring Host::temp_directory() { return platform::temp_folder(); }

void Host::get_b_int(const std::wstring& /*prompt*/, int /*low*/, int /*high*/, short& value, bool& answered)
{
    int a = 0;
    // The answer comes from the same queue as next_choice and is used up even when it is refused.
    // It must lie in 0 to 32767 to fit the short; without an answer `value` keeps what the caller
    // put in.
    answered = pop_choice(a) && a >= 0 && a <= INT16_MAX;
    if (answered)
        value = static_cast<short>(a);
}

void Host::edit_filename(const std::wstring& /*path*/, bool /*wait*/) {}

bool Host::file_dialog(bool /*open*/, const std::wstring& /*default_ext*/, const std::wstring& /*initial_name*/,
                       const std::wstring& /*filter*/, unsigned /*flags*/, std::wstring& chosen)
{
    // No queued answer and an empty queued answer both mean that the dialog was cancelled, but the
    // empty one is taken off the queue. `chosen` is left untouched in either case.
    if (file_answers.empty())
        return false;
    std::wstring a = file_answers.front();
    file_answers.pop_front();
    if (a.empty())
        return false;
    chosen = a;
    return true;
}

bool Host::get_open_file_name(OpenFileName& ofn)
{
    // Emptied first, so a false result does not leave an earlier selection behind. The queued
    // selection is used up even if one of the checks below turns it down.
    ofn.file.clear();
    if (file_selections.empty())
        return false;
    const std::vector<std::wstring> chosen = file_selections.front();
    file_selections.pop_front();
    // An empty selection stands for a cancelled dialog. Several files are refused unless the
    // caller asked for multiple selection, since it would not expect the folder-and-names layout.
    if (chosen.empty() || (chosen.size() > 1 && !(ofn.flags & OFN_ALLOWMULTISELECT)))
        return false;
    auto ansi = [](const std::wstring& w) { return platform::wide_to_multibyte(w, platform::CP_ANSI); };
    std::string result;
    if (chosen.size() == 1) {
        result = ansi(chosen[0]) + '\0';
    } else {
        // Several files come from one folder: the folder, then the names.
        std::wstring folder, name, ext;
        platform::split_path(chosen[0], folder, name, ext);
        // Kept with its trailing separator, because split_path returns folders in that form and
        // each further file is compared with it. The copy written to the result loses the
        // separator, except for the root folder, which would otherwise become empty.
        const std::wstring shared = folder;
        if (folder.size() > 1)
            folder.pop_back();
        // The files /a/x.nc and /a/y.nc give /a, x.nc and y.nc, each ended by a NUL, and one more
        // NUL closes the list. A single file is its full path and the same two NULs.
        result = ansi(folder) + '\0';
        for (const std::wstring& path : chosen) {
            platform::split_path(path, folder, name, ext);
            if (folder != shared || (name.empty() && ext.empty()))
                return false;
            result += ansi(name + ext) + '\0';
        }
    }
    result += '\0';
    // The size counts the closing NULs too, so the caller's limit must have room for them. A
    // result that is too long is refused whole instead of being cut.
    if (result.size() > ofn.max_file)
        return false;
    ofn.file = result;
    return true;
}

bool Host::pop_choice(int& answer)
{
    // One queue serves both next_choice and get_b_int, so queued answers must stand in the order
    // in which the program asks, whichever of the two calls it uses.
    if (choices.empty())
        return false;
    answer = choices.front();
    choices.pop_front();
    return true;
}

bool Host::next_choice(const std::wstring& /*what*/, int& answer) { return pop_choice(answer); }

void Host::note(const std::string& /*name*/, const std::wstring& /*text*/) {}

void Host::status_message(const std::wstring& /*text*/) {}

EventPump set_event_pump(EventPump pump)
{
    // The previous pump is returned so that a caller can put it back when its own is done; null
    // takes the pump away.
    const EventPump before = g_event_pump;
    g_event_pump = pump;
    return before;
}

int Host::get_event(const std::wstring& /*prompt*/, Event& ev, int mask)
{
    // The event is cleaned before anything else, so with no pump set the caller gets the result 1
    // and a blank event.
    ev.clean();
    return g_event_pump ? g_event_pump(ev, mask) : 1;
}

bool set_post_arg(int i, const std::wstring& path)
{
    // There are three slots, 0 to 2, and a path longer than POST_ARG_MAX is refused, not cut. The
    // path goes to the settings of the host in use at the time of the call, so install has to come
    // first.
    if (i < 0 || i > 2 || path.size() > POST_ARG_MAX)
        return false;
    current().settings.post_args[i] = path;
    return true;
}

// The button that has the focus when the box opens: the first one unless a
// MB_DEFBUTTON bit names another that the box has.
int default_answer(unsigned style)
{
    // The row number is the button kind in the low four bits of the Win32 style, and 0 fills
    // places where the box has no button.
    static const int buttons[][3] = {
        {IDOK, 0, 0},               {IDOK, IDCANCEL, 0}, {IDABORT, IDRETRY, IDIGNORE},
        {IDYES, IDNO, IDCANCEL},    {IDYES, IDNO, 0},    {IDRETRY, IDCANCEL, 0},
    };
    const unsigned kind = style & 0xF;
    if (kind >= sizeof buttons / sizeof buttons[0])
        return IDOK;
    // The default button sits in bits 8 to 11. MB_YESNO with MB_DEFBUTTON2 is 0x104: row 4, place
    // 1, so IDNO. With MB_DEFBUTTON3 the place holds 0 and the first button, IDYES, is taken.
    const unsigned pick = (style >> 8) & 0xF;
    if (pick < 3 && buttons[kind][pick] != 0)
        return buttons[kind][pick];
    return buttons[kind][0];
}

// A box's text on the terminal. The run's names (its files, their folders, the
// work folder, the post command) are escaped whole, line feeds included, so a
// name stays on one line; the line feeds left are the message's own, kept, each
// further line indented, so nothing in a box starts a line as the command's
// own lines do. Every other control is escaped.
std::wstring terminal_message(const std::wstring& text, const Settings& settings)
{
    std::vector<std::wstring> names;
    auto add = [&names](const std::wstring& name) {
        // Names without a line break are not collected, as they cannot spread over several lines.
        // This also keeps empty names out of the list, and the replace loop below needs that: find
        // would match an empty name at every position.
        if (name.find_first_of(L"\r\n") != std::wstring::npos)
            names.push_back(name);
    };
    for (const std::wstring& name : settings.post_args) {
        add(name);
        add(name.substr(0, name.find_last_of(L"/\\") == std::wstring::npos ? 0 : name.find_last_of(L"/\\") + 1));
    }
    for (const std::wstring& name : settings.data_files)
        add(name);
    add(settings.apps_prefix);
    add(settings.post_command);
    // Longest first: a file's name before its folder's.
    std::sort(names.begin(), names.end(),
              [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
    std::wstring shown = text;
    for (const std::wstring& name : names) {
        const std::wstring escaped = platform::escape_controls(name, false);
        // The search goes on behind the inserted text, so an escaped name is not searched again
        // for the same name and the loop moves forward with each hit.
        for (size_t at = shown.find(name); at != std::wstring::npos; at = shown.find(name, at + escaped.size()))
            shown.replace(at, name.size(), escaped);
    }
    std::wstring out;
    for (const wchar_t c : platform::terminal_text(shown)) {
        out += c;
        if (c == L'\n')
            out += L"  ";
    }
    return out;
}

int DefaultHost::message_box(const std::wstring& text, const std::wstring& caption, unsigned style)
{
    // The box does not wait for anyone: the answer is the button that would have had the focus,
    // and it is settled from the style alone.
    int answer = default_answer(style);
    platform::clear_status_line();
    std::fprintf(stderr, "[%s] %s\n", platform::to_utf8(platform::escape_controls(caption, false)).c_str(),
                 platform::to_utf8(terminal_message(text, settings)).c_str());
    // The log gets the text as it came, without escaping, and the answer's number at the end.
    if (g_message_log)
        g_message_log(L"[" + caption + L"] " + text + L" -> " + std::to_wstring(answer));
    return answer;
}

namespace {
void report(const std::wstring& line)
{
    // The status line is cleared before printing so that the report does not mix with it.
    // escape_controls takes line feeds as well, so a report stays on one line.
    platform::clear_status_line();
    std::fprintf(stderr, "%s\n", platform::to_utf8(platform::escape_controls(line, false)).c_str());
    if (g_message_log)
        g_message_log(line);
}
} // namespace

void DefaultHost::get_b_int(const std::wstring& prompt, int low, int high, short& value, bool& answered)
{
    Host::get_b_int(prompt, low, high, value, answered);
    report(L"[prompt] " + prompt + L" -> " + (answered ? std::to_wstring(value) : L"no answer, keeps " + std::to_wstring(value)));
}

void DefaultHost::edit_filename(const std::wstring& path, bool /*wait*/) { report(L"[editor] " + path); }

void DefaultHost::status_message(const std::wstring& text) { report(L"[status] " + text); }

bool DefaultHost::next_choice(const std::wstring& what, int& answer)
{
    if (Host::next_choice(what, answer))
        return true;
    report(L"[choice] " + what + L": no choice given, takes the default");
    return false;
}

// Takes one key and its value; false means an unknown key or a bad value. Keys for single settings
// overwrite, while record keys such as operation or plane append, so a repeated line adds a second
// record. Records are parsed into a local first, which means that a refused line adds nothing.
bool DefaultHost::set(const std::wstring& key, const std::wstring& value)
{
    double d = 0;
    if (key == L"units") {
        if (value == L"mm" || value == L"metric") settings.metric = true;
        else if (value == L"inch") settings.metric = false;
        else return false;
    } else if (key == L"nci_decimals") {
        // The order of the tests matters: the range 0 to 15 is checked before the cast to int,
        // which would be undefined for a huge number. The cast then shows whether the value is
        // whole.
        if (!parse_double(value, d) || d < 0 || d > 15 || d != static_cast<int>(d)) return false;
        settings.n_places_nci = static_cast<int>(d);
    } else if (key == L"tolerance") {
        if (!parse_double(value, d) || !(d > 0)) return false;
        settings.tol = d;
    } else if (key == L"chord_dev") {
        if (!parse_double(value, d) || !(d > 0)) return false;
        settings.curve_chord_dev = d;
    } else if (key == L"apps_folder") {
        settings.apps_prefix = value;
    } else if (key == L"post_command") {
        std::vector<std::wstring> words;
        // An empty value is allowed and turns the post program off, so that run_post_exe_dll
        // copies the NCI file. Anything else must split into words now, which reports a bad quote
        // while the settings are read and not at posting time.
        if (!value.empty() && !post_command_words(value, words)) return false;
        settings.post_command = value;
    } else if (key == L"machine") {
        if (value == L"mill") settings.machine_type = MACHINE_MILL;
        else if (value == L"lathe") settings.machine_type = MACHINE_LATHE;
        else return false;
    } else if (key == L"operation") {
        Operation op;
        if (!parse_operation(value, op)) return false;
        operations.push_back(op);
    } else if (key == L"group") {
        Group grp;
        if (!parse_group(value, grp)) return false;
        groups.push_back(grp);
    } else if (key == L"plane") {
        Plane p;
        if (!parse_plane(value, p)) return false;
        planes.push_back(p);
    } else if (key == L"nci") {
        NciRecord r;
        if (!parse_nci(value, r)) return false;
        nci.push_back(r);
    } else if (key == L"entity") {
        DbEntity e;
        if (!parse_entity(value, e)) return false;
        db_entities.push_back(e);
    } else if (key == L"tool") {
        Tool t;
        if (!parse_tool(value, t)) return false;
        tools.push_back(t);
    } else if (key == L"lathe_tool") {
        LatheToolData t;
        if (!parse_lathe_tool(value, t)) return false;
        lathe_tools.push_back(t);
    } else if (key == L"chuck") {
        Association a;
        if (!parse_chuck(value, a)) return false;
        associations.push_back(a);
    } else if (key == L"chuck_int") {
        Association a;
        a.type = 106;
        if (!parse_int(value, a.value)) return false;
        associations.push_back(a);
    } else if (key == L"arc") {
        PartArc a;
        if (!parse_arc(value, a)) return false;
        arcs.push_back(a);
    } else if (key == L"line") {
        PartLine l;
        if (!parse_line(value, l)) return false;
        lines.push_back(l);
    } else if (key == L"version") {
        int v = 0;
        // The fraction is cut before the range test, so 12.7 is stored as 12.
        if (!parse_double(value, d) || !whole_int(std::trunc(d), v)) return false;
        settings.current_version = v;
    } else {
        return false;
    }
    return true;
}

namespace {

// Lines of a host data file: a line ends at LF, CR LF or a lone CR. A line
// longer than `limit` bytes is cut there and flagged; the rest of it is read
// past without being kept, so no line costs more memory than the limit.
class HostLines {
public:
    // Borrows the open file; closing it stays with the caller.
    explicit HostLines(std::FILE* f) : f_(f) {}
    // Collects a line from one or more buffer fills and returns false when nothing is left to
    // read. A last line without a line end is still delivered, because `any` remembers that this
    // call has seen a byte.
    bool next(std::string& line, bool& too_long)
    {
        line.clear();
        too_long = false;
        bool any = false;
        for (;;) {
            if (pos_ == end_ && !fill())
                return any;
            any = true;
            // Remembers a CR that ended the line before. It is a member, not a local, because the
            // LF of the pair may come with the next fill or the next call.
            if (cr_) {
                // The LF of a CR LF pair belongs to the line before.
                cr_ = false;
                if (buf_[pos_] == '\n') {
                    ++pos_;
                    continue;
                }
            }
            const char* start = buf_ + pos_;
            size_t n = 0;
            while (pos_ + n < end_ && start[n] != '\n' && start[n] != '\r')
                ++n;
            // The room left under the limit: with 10 bytes left and 25 found, 10 are kept and the
            // line is flagged. A line of exactly the limit is kept whole and not flagged. Taking
            // the smaller of size and limit keeps the unsigned subtraction from wrapping.
            const size_t room = limit - std::min(line.size(), limit);
            line.append(start, std::min(n, room));
            too_long = too_long || n > room;
            // Moves past all n bytes, including those not kept; otherwise the cut-off rest would
            // come back as a line of its own.
            pos_ += n;
            if (pos_ < end_) {
                cr_ = buf_[pos_] == '\r';
                ++pos_;
                return true;
            }
        }
    }
    bool failed() const { return std::ferror(f_) != 0; }

    // 1,048,576 bytes, counted before the text is decoded.
    static constexpr size_t limit = 1 << 20;

private:
    bool fill()
    {
        // fread returns 0 at the end of the file and on a read error alike, so load_file asks
        // failed() after the last line to tell them apart.
        end_ = std::fread(buf_, 1, sizeof buf_, f_);
        pos_ = 0;
        return end_ > 0;
    }
    std::FILE* f_;
    char buf_[1 << 16];
    size_t pos_ = 0, end_ = 0;
    bool cr_ = false;
};

} // namespace

// Returns an empty string on success, else the first error with its place. Settings from lines
// before the error stay in force. A non-null `unasked` receives a note for each of the two keys
// that such a file may not set; those lines are skipped and do not count as errors.
std::wstring DefaultHost::load_file(const std::wstring& path, std::vector<std::wstring>* unasked)
{
    // Recorded before the file is opened, so that terminal_message knows the name even when the
    // file turns out to be a folder or cannot be opened.
    settings.data_files.push_back(path);
    if (platform::folder_exists(path))
        return L"host data file " + path + L" is a folder";
    std::FILE* f = platform::open_file(path, "rb");
    if (!f)
        return L"cannot open host data file " + path + L": " + platform::error_text();
    std::wstring error;
    std::string line;
    bool too_long = false;
    int number = 0;
    HostLines lines(f);
    while (lines.next(line, too_long)) {
        ++number;
        // After the first error the remaining lines are read but not applied, so the first error
        // is the one reported.
        if (!error.empty())
            continue;
        // A UTF-8 byte-order mark, as many editors write one, is no part of the first key.
        if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            line.erase(0, 3);
        // Key and comment are found on the bytes; only the value becomes wide
        // text, once.
        const size_t b = line.find_first_not_of(" \t");
        // Blank lines and comments are passed over before the length check, so a very long comment
        // line is no error. A # or ; counts as a comment at the start of a line alone; later in
        // the line it belongs to the value.
        if (b == std::string::npos || line[b] == '#' || line[b] == ';')
            continue;
        const std::wstring where = path + L":" + std::to_wstring(number) + L": ";
        if (too_long) {
            error = where + L"line longer than " + std::to_wstring(HostLines::limit) + L" bytes";
            continue;
        }
        // The first equals sign splits the line and the others stay in the value: "operation = 1 2
        // tool=5" has the key operation and the value "1 2 tool=5".
        const size_t eq = line.find('=', b);
        bool ok = eq != std::string::npos;
        if (ok) {
            size_t key_end = eq;
            while (key_end > b && (line[key_end - 1] == ' ' || line[key_end - 1] == '\t'))
                --key_end;
            const size_t vb = line.find_first_not_of(" \t", eq + 1);
            const size_t ve = line.find_last_not_of(" \t");
            // Nothing but blanks after the equals sign gives an empty value, which is left to set
            // to judge: post_command accepts it, units does not.
            const std::string value = vb == std::string::npos ? std::string() : line.substr(vb, ve - vb + 1);
            const std::wstring key = platform::from_utf8(line.substr(b, key_end - b));
            if (unasked && (key == L"post_command" || key == L"apps_folder")) {
                unasked->push_back(where + key + L" ignored: only a host data file named with --host sets it");
                continue;
            }
            std::wstring v = platform::from_utf8(value);
            // A relative folder in the file is taken from the file's own folder,
            // wherever the command was started.
            if (key == L"apps_folder" && !v.empty() && v[0] != L'/') {
                std::wstring folder, name, ext;
                platform::split_path(path, folder, name, ext);
                v = folder + v;
            }
            ok = set(key, v);
        }
        if (!ok) {
            // As much of the line as a reader needs to find it.
            const size_t len = line.find_last_not_of(" \t") - b + 1;
            error = where + L"bad setting: " + platform::line_excerpt(platform::from_utf8(line.substr(b, len)), false);
        }
    }
    // The error state belongs to the open stream, so it is read before fclose. It is reported only
    // when no line has given an error already.
    const bool read_failed = lines.failed();
    std::fclose(f);
    if (read_failed && error.empty())
        error = L"cannot read host data file " + path + L": " + platform::error_text();
    return error;
}

int ScriptedHost::message_box(const std::wstring& text, const std::wstring& caption, unsigned style)
{
    // The call is recorded before an answer is looked for, so it shows up in `calls` either way.
    // With no answer queued it is also noted in `unexpected`, and the style's default button is
    // returned so that the run can go on.
    calls.push_back({"message_box", caption + L"|" + text});
    box_styles.push_back(style);
    if (box_answers.empty()) {
        unexpected.push_back("message_box: " + platform::to_utf8(caption));
        return default_answer(style);
    }
    int a = box_answers.front();
    box_answers.pop_front();
    return a;
}

int64_t ScriptedHost::index_by_id(int operation_id)
{
    calls.push_back({"IndexByID", std::to_wstring(operation_id)});
    // An entry in op_positions overrides the place the operation has in the list, even for an id
    // the list does not hold; other ids are looked up as usual.
    auto it = op_positions.find(operation_id);
    return it == op_positions.end() ? Host::index_by_id(operation_id) : it->second;
}

bool ScriptedHost::cur_machine_is_of_type(int type)
{
    calls.push_back({"CurMachineIsOfType", std::to_wstring(type)});
    return Host::cur_machine_is_of_type(type);
}

void ScriptedHost::list_manager(int mode, std::vector<Operation>& list)
{
    calls.push_back({"list_manager", std::to_wstring(mode)});
    Host::list_manager(mode, list);
}

int ScriptedHost::source_operation(const Operation& op, Operation& source)
{
    // store_operation records under this same name with "2|" before the id, so
    // count("operation_manager") adds up both kinds of call; the recorded text tells them apart.
    calls.push_back({"operation_manager", std::to_wstring(op.id)});
    return Host::source_operation(op, source);
}

void ScriptedHost::tool_manager(int mode, std::vector<Tool>& list)
{
    calls.push_back({"tool_manager", std::to_wstring(mode)});
    Host::tool_manager(mode, list);
}

bool ScriptedHost::holder_get_holder(const Tool& tool, std::vector<HolderSegment>& holder)
{
    calls.push_back({"HolderGetHolder", std::to_wstring(tool.number)});
    return Host::holder_get_holder(tool, holder);
}

std::vector<Association> ScriptedHost::entity_associations(int kind)
{
    calls.push_back({"get_ent_assoc", std::to_wstring(kind)});
    return Host::entity_associations(kind);
}

bool ScriptedHost::database_retrieve(int operation_id, Operation& op)
{
    calls.push_back({"DatabaseRetrieve", std::to_wstring(operation_id)});
    return Host::database_retrieve(operation_id, op);
}

void ScriptedHost::rewrite_ent_assoc(const Operation& op)
{
    calls.push_back({"rewrite_ent_assoc", std::to_wstring(op.id)});
}

bool ScriptedHost::update_list_and_db(const Operation& op)
{
    calls.push_back({"UpdateListAndDB", std::to_wstring(op.id)});
    return Host::update_list_and_db(op);
}

void ScriptedHost::store_operation(const Operation& op)
{
    calls.push_back({"operation_manager", L"2|" + std::to_wstring(op.id)});
    Host::store_operation(op);
}

bool ScriptedHost::add_plane(const Plane& plane)
{
    calls.push_back({"Planes.Add", std::to_wstring(plane.id) + L"|" + plane.name});
    return Host::add_plane(plane);
}

bool ScriptedHost::convert_plane(const Plane& plane, int& plane_field)
{
    calls.push_back({"Convert", std::to_wstring(plane.id)});
    return Host::convert_plane(plane, plane_field);
}

int ScriptedHost::sld_new_primitive(int kind, const double origin[3], const double axes[3][3],
                                    const std::vector<double>& values, const std::wstring& name)
{
    calls.push_back({"sld_new_primitive", std::to_wstring(kind) + L"|" + name});
    return Host::sld_new_primitive(kind, origin, axes, values, name);
}

bool ScriptedHost::rotate_silent(int solid, bool first, bool second, const double centre[3], double angle, int view_no)
{
    calls.push_back({"rotate_silent", std::to_wstring(solid) + L"|" + std::to_wstring(angle)});
    return Host::rotate_silent(solid, first, second, centre, angle, view_no);
}

void ScriptedHost::delete_ent(int entity)
{
    calls.push_back({"delete_ent", std::to_wstring(entity)});
    Host::delete_ent(entity);
}

void ScriptedHost::draw_to_3d_pt(double x, double y, double z, int mode, int color)
{
    // Drawn segments go to a list of their own and not to `calls`, so count does not see them;
    // store_ent does the same with `stored`.
    drawn.push_back({x, y, z, mode, color});
}

void ScriptedHost::store_ent(const Entity& entity, int level, const Attributes& attributes)
{
    stored.push_back({entity, level, attributes});
}

bool ScriptedHost::run_post_exe_dll(const std::wstring& post_dll, const std::wstring& nci, const std::wstring& post,
                                    const std::wstring& nc)
{
    calls.push_back({"run_post_exe_dll", post_dll + L"|" + nci + L"|" + post + L"|" + nc});
    return Host::run_post_exe_dll(post_dll, nci, post, nc);
}

bool ScriptedHost::file_exists(const std::wstring& path, bool quiet)
{
    calls.push_back({"file_exists", path});
    return Host::file_exists(path, quiet);
}

bool ScriptedHost::is_metric()
{
    calls.push_back({"IsMetric", L""});
    return Host::is_metric();
}

std::wstring ScriptedHost::temp_directory()
{
    calls.push_back({"GetTempDirectory", L""});
    return Host::temp_directory();
}

void ScriptedHost::get_b_int(const std::wstring& prompt, int low, int high, short& value, bool& answered)
{
    calls.push_back({"get_b_int", prompt});
    // Noted here because the base class treats an empty queue as an ordinary missing answer. The
    // base call still runs and leaves `value` as it was.
    if (choices.empty())
        unexpected.push_back("get_b_int: " + platform::to_utf8(prompt));
    Host::get_b_int(prompt, low, high, value, answered);
}

void ScriptedHost::edit_filename(const std::wstring& path, bool wait)
{
    calls.push_back({"edit_filename", path});
    Host::edit_filename(path, wait);
}

bool ScriptedHost::file_dialog(bool open, const std::wstring& default_ext, const std::wstring& initial_name,
                               const std::wstring& filter, unsigned flags, std::wstring& chosen)
{
    calls.push_back({"file_dialog", default_ext + L"|" + initial_name + L"|" + filter});
    if (file_answers.empty())
        unexpected.push_back("file_dialog: " + platform::to_utf8(default_ext));
    return Host::file_dialog(open, default_ext, initial_name, filter, flags, chosen);
}

bool ScriptedHost::next_choice(const std::wstring& what, int& answer)
{
    calls.push_back({"choice", what});
    // Returns before the base class is asked; the note in `unexpected` shows that the program
    // asked for more choices than were queued.
    if (choices.empty()) {
        unexpected.push_back("choice: " + platform::to_utf8(what));
        return false;
    }
    return Host::next_choice(what, answer);
}

void ScriptedHost::note(const std::string& name, const std::wstring& text) { calls.push_back({name, text}); }

void ScriptedHost::status_message(const std::wstring& text) { calls.push_back({"status_message", text}); }

bool ScriptedHost::get_open_file_name(OpenFileName& ofn)
{
    std::string filter = ofn.filter;
    // NUL bytes in the filter become bars, so the recorded text can be read and compared as one
    // string. This is done on a copy; the base class gets `ofn` with its filter unchanged.
    std::replace(filter.begin(), filter.end(), '\0', '|');
    calls.push_back({"GetOpenFileName", platform::multibyte_to_wide(filter, platform::CP_ANSI) + L"|" +
                                           platform::multibyte_to_wide(ofn.initial_dir, platform::CP_ANSI)});
    if (file_selections.empty())
        unexpected.push_back("GetOpenFileName: " + filter);
    return Host::get_open_file_name(ofn);
}

int ScriptedHost::get_event(const std::wstring& prompt, Event& ev, int mask)
{
    calls.push_back({"get_event", prompt + L"|" + std::to_wstring(mask)});
    // Queued events come first, each with its own result, and neither the mask nor the prompt is
    // checked against them. Once the queue is empty the base class takes over, with the event pump
    // if one is set.
    if (events.empty())
        return Host::get_event(prompt, ev, mask);
    const QueuedEvent q = events.front();
    events.pop_front();
    ev = q.event;
    return q.result;
}

int ScriptedHost::count(const std::string& name) const
{
    int n = 0;
    // Adds the comparison's 0 or 1 for each recorded call; the name must match exactly, including
    // case.
    for (const auto& c : calls)
        n += c.name == name;
    return n;
}

} // namespace host
