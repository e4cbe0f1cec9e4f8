// misc_names.cpp - misc-value labels from the post file.
//
// The post file is UTF-8 text, read whole-line (a long line is never cut into
// pieces, so no piece of one can pass for a section header). A section is chosen
// by keys built from the machine type and the post's name; a key matches any
// upper-cased header that contains it, and a section named after the post beats
// the DEFAULT one.
#include "dialogs/Cmisc2Dialog/misc_names.h"

#include "dialogs/Cmisc2Dialog/OpManagerTreeCtrl.h"
#include "engine/kmv_conv.h"
#include "host/host.h"
#include "platform/platform.h"

#include <pugixml.hpp>

#include <cstdio>

namespace {

// Upper case of the ASCII letters; other characters stay as they are.
std::wstring upper(std::wstring s)
{
    for (wchar_t& c : s)
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    return s;
}

bool contains(const std::wstring& s, const wchar_t* what) { return s.find(what) != std::wstring::npos; }

// The post file as lines without their line ends (LF, CR LF or a lone CR), the
// byte-order mark dropped; false when it cannot be read.
bool read_lines(const std::wstring& path, std::vector<std::wstring>& lines)
{
    std::FILE* f = platform::open_file(path, "rb");
    if (!f)
        return false;
    std::string bytes;
    char buf[1 << 14];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        bytes.append(buf, n);
    std::fclose(f);
    size_t b = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (b < bytes.size()) {
        size_t e = bytes.find_first_of("\r\n", b);
        if (e == std::string::npos)
            e = bytes.size();
        lines.push_back(platform::from_utf8(bytes.substr(b, e - b)));
        if (e < bytes.size() && bytes[e] == '\r' && e + 1 < bytes.size() && bytes[e + 1] == '\n')
            ++e;
        b = e + 1;
    }
    return true;
}

// The keys of the sections to read: [0] main by post, [1] main default, [2] lathe
// by post, [3] lathe default (empty: none).
struct Keys {
    std::wstring key[4];
    // Which key an upper-cased header matches, in the order default before post;
    // -1 for none.
    int match(const std::wstring& up) const
    {
        static const int order[4] = {1, 0, 3, 2};
        for (int k : order)
            if (!key[k].empty() && up.find(key[k]) != std::wstring::npos)
                return k;
        return -1;
    }
};

Keys make_keys(int type, bool mill_turn, const std::wstring& post)
{
    static const wchar_t* const names[] = {L"CTRL_MILL|", L"CTRL_ROUTER|", L"CTRL_LATHE|", L"CTRL_WIRE|"};
    Keys k;
    auto set = [&](int at, const std::wstring& base) {
        k.key[at] = base + post;
        k.key[at + 1] = base + L"DEFAULT";
    };
    if (type >= 0 && type <= 3)
        set(0, names[type]);
    else if (type == 4 && mill_turn) {
        set(0, L"CTRL_MT_MILL|");
        set(2, L"CTRL_MT_LATHE|");
    } else if (type == 4)
        set(0, L"CTRL_MT_LATHE|");
    else
        k.key[0] = k.key[1] = L"CTRL_UNKNOWN|";
    return k;
}

// Label N of a label line ("N. ... \"label\""), or 0 when the line holds none.
int label_line(const std::wstring& line, std::wstring& label)
{
    if (line.empty() || line[0] < L'0' || line[0] > L'9' || line.find(L'.') == std::wstring::npos)
        return 0;
    int n = 0;
    for (size_t i = 0; i < line.size() && line[i] >= L'0' && line[i] <= L'9' && n <= 10; ++i)
        n = n * 10 + (line[i] - L'0');
    if (n < 1 || n > 10)
        return 0;
    const size_t q1 = line.find(L'"');
    const size_t q2 = line.rfind(L'"');
    if (q1 == std::wstring::npos)
        label = line;
    else if (q1 == q2)
        label = line.substr(q1 + 1);
    else
        label = line.substr(q1 + 1, q2 - q1 - 1);
    return n;
}

std::wstring text_of(const pugi::xml_node& node) { return platform::from_utf8(node.child_value()); }

} // namespace

void read_misc_names_text(const std::vector<std::wstring>& lines, size_t first, std::wstring* int_labels,
                          std::wstring* real_labels)
{
    std::wstring* mode = nullptr;
    for (size_t i = first; i < lines.size(); ++i) {
        const std::wstring& line = lines[i];
        if (!line.empty() && line[0] == L'[') {
            const std::wstring up = upper(line);
            if (contains(up, L"[MISC INTEGERS]"))
                mode = int_labels;
            else if (contains(up, L"[MISC REALS]"))
                mode = real_labels;
            else if (contains(up, L"[CTRL_"))
                return;
            else
                mode = nullptr;
            continue;
        }
        std::wstring label;
        if (mode)
            if (const int n = label_line(line, label))
                mode[n - 1] = label;
    }
}

void read_misc_list_xml(const pugi::xml_node& list, std::wstring* labels)
{
    for (int n = 1; n <= 10; ++n) {
        const std::string name = "misc_" + std::to_string(n);
        std::wstring label = text_of(list.child(name.c_str()));
        labels[n - 1] = label == L"\"\"" ? std::wstring() : label;
    }
}

void read_misc_names_xml(const pugi::xml_node& control, std::wstring* int_labels, std::wstring* real_labels)
{
    if (!control)
        return;
    if (const pugi::xml_node ints = control.child("misc_integers"))
        read_misc_list_xml(ints, int_labels);
    if (const pugi::xml_node reals = control.child("misc_reals"))
        read_misc_list_xml(reals, real_labels);
}

bool read_misc_names(MiscLabels& int_labels, MiscLabels& real_labels, bool& mill_turn)
{
    host::Host& h = host::current();
    // The post of the run stands in when the host names no current post file.
    std::wstring post_file = h.settings.post_proc_file;
    if (post_file.empty())
        post_file = h.settings.post_args[1];
    std::wstring folder, name, extension;
    split_file_name(post_file, folder, name, extension);
    const std::wstring post = upper(name);

    const int32_t type = get_machine_type();
    if ((type & 0xFFFF) == 0xFFFF)
        return false;
    mill_turn = type == 4 && machine_has_separate_sides();
    const Keys keys = make_keys(type, mill_turn, post);

    std::vector<std::wstring> lines;
    if (!read_lines(post_file, lines))
        return false;

    size_t position[4] = {0, 0, 0, 0};   // line after the header; 0: not found
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].empty() || lines[i][0] != L'[')
            continue;
        const std::wstring up = upper(lines[i]);
        if (!contains(up, L"[CTRL_TEXT_XML_BEGIN]")) {
            if (const int k = keys.match(up); k >= 0)
                position[k] = i + 1;
            continue;
        }
        // The XML block: every line up to its end line, with its line end.
        std::string text;
        size_t j = i + 1;
        for (; j < lines.size(); ++j) {
            if (!lines[j].empty() && lines[j][0] == L'[' && contains(upper(lines[j]), L"[CTRL_TEXT_XML_END]"))
                break;
            text += platform::to_utf8(lines[j]) + "\n";
        }
        if (j == lines.size())
            return false;
        pugi::xml_document doc;
        if (!doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8))
            return false;
        pugi::xml_node control[4];
        for (pugi::xml_node c : doc.child("mp_xml_post_text").children("control"))
            for (pugi::xml_node label : c.children("control_label"))
                if (const int k = keys.match(upper(text_of(label))); k >= 0)
                    control[k] = c;
        read_misc_names_xml(control[0] ? control[0] : control[1], &int_labels[0], &real_labels[0]);
        read_misc_names_xml(control[2] ? control[2] : control[3], &int_labels[10], &real_labels[10]);
        return true;
    }
    if (const size_t main = position[0] ? position[0] : position[1])
        read_misc_names_text(lines, main, &int_labels[0], &real_labels[0]);
    if (const size_t lathe = position[2] ? position[2] : position[3])
        read_misc_names_text(lines, lathe, &int_labels[10], &real_labels[10]);
    return true;
}
