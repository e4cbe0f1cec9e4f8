// PropertyGridDialog.cpp - the program-header editor: its definition read from
// the post file, the grid built from it, the values restored from and saved to
// NAME.KmvXml, and the bound values inserted into the NCI file.
//
// Both files are rewritten through a sibling temporary file and a rename
// (platform::FileRewrite), so a failed write leaves the old file as it was. The
// NCI file is handled as bytes, lines of any length, so nothing in it is changed
// but the inserted records (those of the last save replaced) and the code lines
// up to the program end, which come back as plain decimal numbers.
#include "dialogs/PropertyGridDialog/PropertyGridDialog.h"

#include "engine/kmv_conv.h"
#include "engine/kmv_log.h"
#include "engine/kmv_scan.h"
#include "platform/platform.h"
#include "platform/rewrite.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <memory>
#include <sstream>
#include <vector>

namespace {

const char* const source = "PropertyGridDialog";

std::wstring wide(const char* s) { return platform::from_utf8(s); }
std::string narrow(const std::wstring& s) { return platform::to_utf8(s); }

std::string lower_ascii(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The next line of a byte file, of any length, without its end (LF, CR LF or a
// lone CR). False at the end of the file.
bool next_line(std::FILE* in, std::string& line)
{
    line.clear();
    int c = std::fgetc(in);
    if (c == EOF)
        return false;
    for (; c != EOF; c = std::fgetc(in)) {
        if (c == '\n')
            break;
        if (c == '\r') {
            const int n = std::fgetc(in);
            if (n != '\n' && n != EOF)
                std::ungetc(n, in);
            break;
        }
        line += static_cast<char>(c);
    }
    return true;
}

// Writes `bytes` over `path` through a sibling temporary file; false (and the
// old file untouched, `why` saying what failed) when anything fails.
bool replace_file(const std::wstring& path, const std::string& bytes, std::wstring& why)
{
    platform::FileRewrite out;
    if (out.begin(path) && out.write(bytes) && out.commit())
        return true;
    why = out.error();
    return false;
}

// The first element nested deeper than max_header_depth levels below `root`
// (an empty node when there is none); walked without recursion.
pugi::xml_node too_deep(pugi::xml_node root)
{
    struct Walker : pugi::xml_tree_walker {
        pugi::xml_node found;
        bool for_each(pugi::xml_node& node) override
        {
            if (depth() < max_header_depth)
                return true;
            found = node;
            return false;
        }
    } walker;
    root.traverse(walker);
    return walker.found;
}

// The help text of a Description element: each Line's text and a line end.
std::wstring description_of(pugi::xml_node description)
{
    std::wstring text;
    for (pugi::xml_node line : description.children("Line"))
        text += wide(line.text().get()) + L"\r\n";
    return text;
}

// The text an entry's value is saved and inserted as; false for no value. A
// line break in a text would split an NCI record: it becomes a space.
bool value_text(const ui::Variant& v, std::wstring& text)
{
    switch (v.type) {
    case ui::Variant::Type::Int: text = std::to_wstring(v.i); return true;
    case ui::Variant::Type::Double: text = format_wstring(L"%f", v.d); return true;
    case ui::Variant::Type::String:
        text = v.s;
        for (wchar_t& c : text)
            if (c == L'\r' || c == L'\n')
                c = L' ';
        return true;
    case ui::Variant::Type::Empty: return false;
    }
    return false;
}

// A value of an input file quoted in a message: a long one is cut.
std::wstring quoted(const char* text) { return platform::line_excerpt(wide(text)); }

// The line (from 1) of a byte offset in a text whose lines end at LF, CR LF
// or a lone CR.
int line_of(const std::string& text, size_t offset)
{
    int line = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i)
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')))
            ++line;
    return line;
}

// The offset of an attribute's value in the text its document was parsed
// from, which is `size` bytes long: pugixml parses in place, so the value lies
// in the document's copy of that text after its element's name. The
// element's own offset when the value lies elsewhere; -1 when unknown.
ptrdiff_t offset_of(pugi::xml_node node, pugi::xml_attribute attribute, size_t size)
{
    const ptrdiff_t element = node.offset_debug();
    if (element < 0 || !attribute)
        return element;
    const uintptr_t buffer = reinterpret_cast<uintptr_t>(node.name()) - static_cast<uintptr_t>(element);
    const uintptr_t value = reinterpret_cast<uintptr_t>(attribute.value());
    if (value < reinterpret_cast<uintptr_t>(node.name()) || value - buffer > size)
        return element;
    return static_cast<ptrdiff_t>(value - buffer);
}

// The post line of an attribute of the definition, as "POST line N" (or "the
// program-header definition" when the dialog does not know the post).
std::wstring where_defined(const PropertyGridDialog& dlg, pugi::xml_node node, pugi::xml_attribute attribute)
{
    if (dlg.source.post_path.empty())
        return L"the program-header definition";
    const ptrdiff_t offset = offset_of(node, attribute, dlg.source.size);
    const int line = offset < 0 ? 0 : dlg.source.line_at(static_cast<size_t>(offset));
    return line > 0 ? format_wstring(L"%s line %d", dlg.source.post_path, line) : dlg.source.post_path;
}

// A saved value in the kind the entry holds now (an Integer checked by the caller).
ui::Variant saved_value(const ui::Variant& now, pugi::xml_attribute value)
{
    switch (now.type) {
    case ui::Variant::Type::Int: {
        int32_t v = 0;
        read_header_int(value.value(), v);
        return ui::Variant::of(v);
    }
    case ui::Variant::Type::Double: {
        double v = 0;
        read_header_double(value.value(), v);
        return ui::Variant::of(v);
    }
    default: return ui::Variant::of(wide(value.value()));
    }
}

} // namespace

// ---------------------------------------------------------------------------
// The definition
// ---------------------------------------------------------------------------

bool read_header_double(const char* text, double& value)
{
    const std::wstring w = wide(text);
    const wchar_t* begin = w.c_str();
    wchar_t* end = nullptr;
    const double v = std::wcstod(begin, &end);
    const size_t rest = w.find_first_not_of(L" \t\r\n", static_cast<size_t>(end - begin));
    if (w.find_first_not_of(L" \t\r\n") == std::wstring::npos) {
        value = 0;
        return true;
    }
    if (end == begin || rest != std::wstring::npos)
        return false;
    value = v;
    return true;
}

bool read_header_int(const char* text, int32_t& value)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    const char* p = text;
    while (blank(*p))
        ++p;
    bool negative = false;
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;   // as the definition's own hexadecimal, never signed
        p += 2;
    } else if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    auto digit = [base](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (base == 16 && c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (base == 16 && c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    const long long limit = negative ? 2147483648LL : 2147483647LL;
    long long v = 0;
    const char* first = p;
    for (; digit(*p) >= 0; ++p) {
        v = v * base + digit(*p);
        if (v > limit)
            return false;
    }
    if (p == first)
        return false;
    while (blank(*p))
        ++p;
    if (*p != '\0')
        return false;
    value = static_cast<int32_t>(negative ? -v : v);
    return true;
}

int HeaderSource::line_at(size_t offset) const
{
    int line = 0;
    for (const auto& [start, number] : parts) {
        if (start > offset)
            break;
        line = number;
    }
    return line;
}

bool read_post_xml_block(std::FILE* in, const std::wstring& root_tag, std::string& text,
                         std::vector<std::pair<size_t, int>>* parts)
{
    const std::string tag = lower_ascii(narrow(root_tag));
    const std::string start = "#<" + tag, end = "#</" + tag;
    bool open = false;
    std::string line;
    int number = 0;
    while (next_line(in, line)) {
        ++number;
        const std::string low = lower_ascii(line);
        if (low.rfind(start, 0) == 0)
            open = true;
        if (open && line.size() > 1) {
            if (parts)
                parts->emplace_back(text.size(), number);
            text += line.substr(1);
        }
        if (low.rfind(end, 0) == 0)
            break;
    }
    return !text.empty();
}

bool load_post_xml_settings(const std::wstring& post_path, const std::wstring& root_tag,
                            pugi::xml_document& document, HeaderSource* from)
{
    document.reset();
    HeaderSource found_in;
    HeaderSource& src = from ? *from : found_in;
    src = HeaderSource{};
    src.post_path = post_path;
    std::FILE* f = platform::open_file(post_path, "rb");
    if (!f)
        return false;
    std::string text;
    const bool found = read_post_xml_block(f, root_tag, text, &src.parts);
    std::fclose(f);
    if (!found)
        return false;
    src.size = text.size();
    const pugi::xml_parse_result r =
        document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    auto refuse = [&](const std::wstring& why, int64_t offset) {
        const int line = src.line_at(static_cast<size_t>(std::max<int64_t>(offset, 0)));
        log_write(source, "load_post_xml_settings",
                  format_wstring(L"%s: the program-header definition does not parse: %s at offset %I64d (line %d)",
                                 post_path, why, offset, line));
        src.dropped = format_wstring(L"%s line %d: the program-header definition does not parse: %s; it is left out",
                                     post_path, line, why);
        document.reset();
        return false;
    };
    if (!r)
        return refuse(wide(r.description()), static_cast<int64_t>(r.offset));
    if (const pugi::xml_node deep = too_deep(document))
        return refuse(format_wstring(L"elements nested deeper than %d levels", max_header_depth),
                      static_cast<int64_t>(deep.offset_debug()));
    return true;
}

void add_header_group(PropertyGridDialog& dlg, pugi::xml_node program_header)
{
    for (pugi::xml_node g : program_header.children("Group")) {
        const pugi::xml_attribute name = g.attribute("name");
        if (!name)
            continue;
        auto group = std::make_unique<ui::GridProperty>(wide(name.value()));
        for (pugi::xml_node c : g.children()) {
            if (std::string(c.name()) == "Description")
                group->SetDescription(description_of(c));   // the last one wins
            else if (std::string(c.name()) == "Properties")
                for (pugi::xml_node p : c.children("Property"))
                    if (p.attribute("name"))
                        add_header_property(dlg, p, p.child("Value"), *group);
        }
        dlg.grid.AddProperty(std::move(group));
    }
}

void add_header_property(PropertyGridDialog& dlg, pugi::xml_node p, pugi::xml_node v, ui::GridProperty& parent)
{
    const std::string type = v.attribute("type").value();
    const std::wstring name = wide(p.attribute("name").value());
    const pugi::xml_attribute def = v.attribute("default");
    std::unique_ptr<ui::GridProperty> entry;
    if (type == "Integer") {
        // A number the definition does not give exactly would reach the NCI
        // file clamped or cut: the values are not saved or inserted. An empty
        // default is none (0).
        int32_t value = 0;
        const bool given = std::string(def.value()).find_first_not_of(" \t\r\n") != std::string::npos;
        if (given && !read_header_int(def.value(), value) && dlg.failure.empty())
            dlg.failure = format_wstring(L"%s: the Integer %s has the default %s, no whole number in the range of an "
                                         L"int; the program header was not inserted",
                                         where_defined(dlg, v, def), name, quoted(def.value()));
        entry = std::make_unique<ui::GridProperty>(name, ui::Variant::of(value));
    } else if (type == "Double") {
        // Likewise a number read only in part ("12,5" as 12).
        double value = 0;
        if (!read_header_double(def.value(), value) && dlg.failure.empty())
            dlg.failure = format_wstring(L"%s: the Double %s has the default %s, no number; the program header was "
                                         L"not inserted",
                                         where_defined(dlg, v, def), name, quoted(def.value()));
        entry = std::make_unique<ui::GridProperty>(name, ui::Variant::of(value));
    } else if (type == "Text") {
        entry = std::make_unique<ui::GridProperty>(name, ui::Variant::of(wide(def.value())));
    } else if (type == "Combo") {
        entry = std::make_unique<ui::GridProperty>(name, ui::Variant::of(wide(def.value())));
        for (pugi::xml_node item : v.children("Item"))
            if (item.attribute("name"))
                entry->AddOption(wide(item.attribute("name").value()));
        entry->AllowEdit(false);
    } else if (type == "List") {
        entry = std::make_unique<ui::GridProperty>(name, true);
        for (pugi::xml_node item : v.children("Item"))
            if (item.attribute("name"))
                add_header_property(dlg, item, item, *entry);
    } else {
        return;
    }
    entry->SetData(v.attribute("nci").as_uint());
    if (pugi::xml_node d = p.child("Description"))
        entry->SetDescription(description_of(d));
    parent.AddSubItem(std::move(entry));
}

// ---------------------------------------------------------------------------
// Saved values
// ---------------------------------------------------------------------------

void load_program_header(PropertyGridDialog& dlg)
{
    dlg.inserted_before.clear();
    dlg.saved_text.clear();
    dlg.saved.reset();
    // Read as bytes, so that a bad value can be named by its line.
    if (platform::folder_exists(dlg.values_path()))
        return;
    std::FILE* f = platform::open_file(dlg.values_path(), "rb");
    if (!f)
        return;
    char buffer[1 << 14];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        dlg.saved_text.append(buffer, n);
    const bool read_error = std::ferror(f) != 0;
    std::fclose(f);
    if (read_error || !dlg.saved.load_buffer(dlg.saved_text.data(), dlg.saved_text.size())) {
        dlg.saved.reset();
        return;
    }
    if (too_deep(dlg.saved)) {
        log_write(source, "load_program_header",
                  format_wstring(L"%s: nested deeper than %d levels, not read", dlg.values_path(), max_header_depth));
        dlg.saved.reset();
        return;
    }
    for (pugi::xml_node r : dlg.saved.child("Quelo_Kmv").child("Inserted").children("Record"))
        dlg.inserted_before.emplace_back(r.attribute("code").value(), r.attribute("data").value());
    const pugi::xml_node header = dlg.saved.child("Quelo_Kmv").child("ProgramHeader");
    for (int i = 0; i < dlg.grid.GetPropertyCount(); ++i)
        apply_saved_header_values(dlg, *dlg.grid.GetProperty(i), header);
}

void apply_saved_header_values(PropertyGridDialog& dlg, ui::GridProperty& entry, pugi::xml_node saved)
{
    const std::string name = narrow(entry.GetName());
    if (!entry.IsGroup())
        for (pugi::xml_node p : saved.children("Property"))
            if (name == p.attribute("name").value() && p.attribute("value")) {
                int32_t whole = 0;
                double number = 0;
                const ui::Variant::Type type = entry.GetValue().type;
                const bool bad_int = type == ui::Variant::Type::Int && !read_header_int(p.attribute("value").value(), whole);
                if (bad_int || (type == ui::Variant::Type::Double &&
                                !read_header_double(p.attribute("value").value(), number))) {
                    if (dlg.failure.empty()) {
                        const ptrdiff_t at = offset_of(p, p.attribute("value"), dlg.saved_text.size());
                        dlg.failure = format_wstring(
                            L"%s line %d: the saved value of %s is %s: %s; the program header was not inserted",
                            dlg.values_path(), at < 0 ? 0 : line_of(dlg.saved_text, static_cast<size_t>(at)),
                            entry.GetName(), bad_int ? L"no whole number in the range of an int" : L"no number",
                            quoted(p.attribute("value").value()));
                    }
                    continue;
                }
                const ui::Variant v = saved_value(entry.GetValue(), p.attribute("value"));
                // A number that is not finite would reach the NCI file as "inf".
                if (v.type == ui::Variant::Type::Double && !std::isfinite(v.d)) {
                    if (dlg.failure.empty())
                        dlg.failure = format_wstring(L"%s: the saved value of %s is no finite number: %s",
                                                     dlg.values_path(), entry.GetName(),
                                                     wide(p.attribute("value").value()));
                    continue;
                }
                entry.SetValue(v);
            }
    for (pugi::xml_node g : saved.children("Group"))
        if (name == g.attribute("name").value())
            for (int i = 0; i < entry.GetSubItemsCount(); ++i)
                apply_saved_header_values(dlg, *entry.GetSubItem(i), g);
}

void collect_header_values(PropertyGridDialog& dlg, ui::GridProperty& entry, pugi::xml_node parent,
                           uint32_t inherited_code)
{
    pugi::xml_node element = parent.append_child(entry.IsGroup() ? "Group" : "Property");
    element.append_attribute("name") = narrow(entry.GetName()).c_str();
    const uint32_t code = entry.GetData() != 0 ? static_cast<uint32_t>(entry.GetData()) : inherited_code;
    std::wstring text;
    const ui::Variant& value = entry.GetValue();
    if (!entry.IsGroup() && value.type == ui::Variant::Type::Double && !std::isfinite(value.d) && code != 0 &&
        dlg.failure.empty())
        dlg.failure = L"the program-header value " + entry.GetName() + L" is no finite number";
    if (!entry.IsGroup() && value_text(value, text) && code != 0) {
        std::wstring& line = dlg.codes[code];
        if (!line.empty())
            line += L" ";
        line += text;
        element.append_attribute("value") = narrow(text).c_str();
    }
    for (int i = 0; i < entry.GetSubItemsCount(); ++i)
        collect_header_values(dlg, *entry.GetSubItem(i), element, code);
}

bool save_program_header(PropertyGridDialog& dlg)
{
    auto log = [](const std::wstring& m) { log_write(source, "save_program_header", m); };
    auto fail = [&](const std::wstring& why) {
        if (dlg.failure.empty())
            dlg.failure = why;
        log(dlg.failure);
        return false;
    };
    // A value refused as it was read: nothing is saved or inserted.
    if (!dlg.failure.empty())
        return fail(dlg.failure);
    dlg.codes.clear();
    dlg.saved.reset();
    pugi::xml_node root = dlg.saved.append_child("Quelo_Kmv");
    pugi::xml_node header = root.append_child("ProgramHeader");
    for (int i = 0; i < dlg.grid.GetPropertyCount(); ++i)
        collect_header_values(dlg, *dlg.grid.GetProperty(i), header, 0);
    if (!dlg.failure.empty())
        return fail(dlg.failure);

    // The records as they go into the NCI file, noted in the values file so
    // that the next save can take them out again.
    std::vector<std::pair<std::string, std::string>> records;
    pugi::xml_node inserted = root.append_child("Inserted");
    for (const auto& [c, text] : dlg.codes) {
        records.emplace_back(std::to_string(c), narrow(text));
        pugi::xml_node r = inserted.append_child("Record");
        r.append_attribute("code") = records.back().first.c_str();
        r.append_attribute("data") = records.back().second.c_str();
    }

    // The records pair by pair; the values go before the first 999, in place
    // of the ones an earlier save put there. Up to the program end every code
    // line must be a whole number, as the run itself demands; after it lines
    // pass as they stand. The NCI file is read and checked before anything is
    // written, so a refused one leaves both files as they were.
    const std::wstring nci_path = dlg.nci_base + dlg.nci_extension;
    std::string out;
    bool met = false;
    if (std::FILE* in = platform::open_file(nci_path, "rb")) {
        std::string code_line, data_line;
        std::vector<std::pair<std::string, std::string>> pending;   // not yet written, before the first 999
        auto put = [&](const std::pair<std::string, std::string>& r) { out += r.first + "\r\n" + r.second + "\r\n"; };
        bool ended = false;
        int line_no = 0;
        while (next_line(in, code_line)) {
            ++line_no;
            if (!next_line(in, data_line)) {
                // An unpaired last line is kept as it was.
                out += code_line + "\r\n";
                break;
            }
            int code = 0;
            const bool whole = read_record_code(platform::from_utf8(code_line), code);
            if (!ended && !whole) {
                std::fclose(in);
                return fail(format_wstring(L"%s: NCI line %d: %s is no record code; the program header was "
                                           L"not inserted",
                                           nci_path, line_no, platform::line_excerpt(platform::from_utf8(code_line))));
            }
            ++line_no;
            std::pair<std::string, std::string> record{ended ? code_line : std::to_string(code), data_line};
            if (!met && !ended && code == 999) {
                if (pending.empty() || pending != dlg.inserted_before)
                    for (const auto& r : pending)
                        put(r);
                pending.clear();
                for (const auto& r : records)
                    put(r);
                met = true;
            }
            if (!met && !ended) {
                pending.push_back(std::move(record));
                if (pending.size() > dlg.inserted_before.size()) {
                    put(pending.front());
                    pending.erase(pending.begin());
                }
            } else {
                for (const auto& r : pending)
                    put(r);
                pending.clear();
                put(record);
            }
            if (!ended && code == 1003)
                ended = true;
        }
        for (const auto& r : pending)
            put(r);
        const bool read_error = std::ferror(in) != 0;
        std::fclose(in);
        if (read_error)
            return fail(nci_path + L" cannot be read to its end; the program header was not inserted");
    }
    // A file the user may not write is refused before the values file is saved.
    platform::FileRewrite nci;
    if (met && !nci.begin(nci_path))
        return fail(L"the program header was not inserted: " + nci.error());

    std::ostringstream xml;
    dlg.saved.save(xml);
    std::wstring why;
    if (!replace_file(dlg.values_path(), xml.str(), why)) {
        // The values go into the NCI file only as they are saved: neither now.
        dlg.warning = format_wstring(L"%s\nThe program-header values were neither saved in %s nor inserted into %s.",
                                     why, dlg.values_path(), nci_path);
        log(dlg.warning);
        return true;
    }
    if (!met)
        return true;
    if (!nci.write(out) || !nci.commit())
        return fail(L"the program header was not inserted: " + nci.error());
    return true;
}

// ---------------------------------------------------------------------------
// The dialog
// ---------------------------------------------------------------------------

namespace {

// The NCI path up to the last '.' of its name, and from it on. Only a '.' in
// the file name starts the extension, not one in a folder name.
void split_nci_path(const std::wstring& nci_path, std::wstring& base, std::wstring& extension)
{
    const size_t sep = nci_path.find_last_of(L"/\\");
    const size_t dot = nci_path.find_last_of(L'.');
    if (dot != std::wstring::npos && (sep == std::wstring::npos || dot > sep)) {
        base = nci_path.substr(0, dot);
        extension = nci_path.substr(dot);
    } else {
        base = nci_path;
        extension.clear();
    }
}

} // namespace

std::wstring header_values_path(const std::wstring& nci_path)
{
    std::wstring base, extension;
    split_nci_path(nci_path, base, extension);
    return base + L".KmvXml";
}

PropertyGridDialog::PropertyGridDialog(const std::wstring& nci_path, pugi::xml_document& definition)
    : ui::Dialog("PropertyGridDialog", IDD, L"KMV for Mastercam - Program Header", 309, 251), definition(definition)
{
    add(ok, {252, 231, 50, 14});
    add(grid, {7, 7, 295, 218});
    ok.text = L"OK";
    split_nci_path(nci_path, nci_base, nci_extension);
}

bool PropertyGridDialog::OnInitDialog()
{
    grid.header = true;
    grid.column_titles[0] = L"Property";
    grid.column_titles[1] = L"Value";
    grid.description_area = true;
    grid.description_rows = 4;
    grid.vs_dot_net_look = false;
    grid.mark_modified = true;
    grid.alphabetic = false;
    const pugi::xml_node root = definition.child("Quelo_Kmv");
    for (pugi::xml_node header : root.children("ProgramHeader"))
        add_header_group(*this, header);
    grid.SetFont(font);
    grid.colors = {ui::rgb(250, 250, 250), ui::rgb(50, 50, 50), ui::rgb(160, 160, 160), -1, -1, -1,
                   ui::rgb(140, 140, 140)};
    ui::post_message(&grid, ui::WM_SIZE, 0,
                     static_cast<intptr_t>((grid.rect.height & 0xFFFF) << 16 | (grid.rect.width & 0xFFFF)));
    OnSize(client_width, client_height);
    load_program_header(*this);
    return false;
}

// The grid fills the client area but for a 6-pixel margin and the button row.
void PropertyGridDialog::OnSize(int width, int height)
{
    grid.MoveWindow({6, 6, width - 12, height - 40});
    ok.MoveWindow({width - 76, height - 30, 68, 24});
}

void PropertyGridDialog::OnOK()
{
    save_program_header(*this);
    ui::Dialog::OnOK();
}

std::wstring PropertyGridDialog::describe() const
{
    return nci_base + nci_extension + L"|" + platform::from_utf8(definition.document_element().name());
}
