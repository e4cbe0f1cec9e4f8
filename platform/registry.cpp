// registry.cpp - the registry stand-in: a .reg-style text file (see registry.h).
//
// Every call reads the whole file: the store is small and read a few times per
// run. Creating a key appends a section to the file's own bytes, so comments and
// the user's layout survive; the new file is written beside the old one and
// renamed over it (over a link's target when the file is a link).
#include "platform/registry.h"

#include "platform/platform.h"
#include "platform/rewrite.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace platform {

namespace {

std::wstring g_error;

struct RegValue {
    std::wstring name;
    uint32_t type = REG_SZ;
    std::wstring data;
};

struct RegKey {
    std::wstring path;
    std::vector<RegValue> values;
};

struct RegStore {
    std::string bytes;
    std::vector<RegKey> keys;
};

wchar_t lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool same_name(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

RegKey* find_key(RegStore& st, const std::wstring& path)
{
    for (RegKey& k : st.keys)
        if (same_name(k.path, path))
            return &k;
    return nullptr;
}

// A quoted text from `at` (on its opening quote); `at` ends past the closing one.
bool read_quoted(const std::wstring& line, size_t& at, std::wstring& out)
{
    out.clear();
    for (++at; at < line.size(); ++at) {
        wchar_t c = line[at];
        if (c == L'"') {
            ++at;
            return true;
        }
        if (c == L'\\') {
            if (++at >= line.size())
                return false;
            switch (line[at]) {
            case L'\\': c = L'\\'; break;
            case L'"': c = L'"'; break;
            case L'0': c = L'\0'; break;
            case L'n': c = L'\n'; break;
            case L'r': c = L'\r'; break;
            default: return false;
            }
        }
        out += c;
    }
    return false;
}

// One value line: "name"=data.
bool read_value(const std::wstring& line, RegValue& v)
{
    size_t at = 0;
    if (!read_quoted(line, at, v.name) || at >= line.size() || line[at] != L'=')
        return false;
    ++at;
    const std::wstring rest = line.substr(at);
    if (rest.rfind(L"dword:", 0) == 0) {
        const std::wstring hex = rest.substr(6);
        if (hex.empty() || hex.size() > 8 || hex.find_first_not_of(L"0123456789abcdefABCDEF") != std::wstring::npos)
            return false;
        v.type = REG_DWORD;
        v.data = std::to_wstring(std::wcstoul(hex.c_str(), nullptr, 16));
        return true;
    }
    v.type = REG_SZ;
    if (rest.rfind(L"expand:", 0) == 0) {
        v.type = REG_EXPAND_SZ;
        at += 7;
    }
    if (at >= line.size() || line[at] != L'"' || !read_quoted(line, at, v.data))
        return false;
    return at == line.size();
}

// Reads and parses the store.
bool load(RegStore& st, std::wstring& file)
{
    file = registry_file();
    if (file.empty()) {
        g_error = L"no registry file: neither KMV_REGISTRY nor HOME is set";
        return false;
    }
    if (std::FILE* f = open_file(file, "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            st.bytes.append(buf, n);
        const bool failed = std::ferror(f) != 0;
        std::fclose(f);
        if (failed) {
            g_error = file + L": cannot be read";
            return false;
        }
    } else {
        // A missing store is refused, not made: the registry a user points at
        // is theirs to write, and "no value" would hide the real cause.
        g_error = L"the registry file " + file + L" cannot be opened: " + error_text();
        return false;
    }

    const std::wstring text = from_utf8(st.bytes);
    RegKey* key = nullptr;
    size_t start = 0;
    for (int line_no = 1; start < text.size(); ++line_no) {
        size_t end = text.find_first_of(L"\r\n", start);
        if (end == std::wstring::npos)
            end = text.size();
        std::wstring line = text.substr(start, end - start);
        start = end + (end + 1 < text.size() && text[end] == L'\r' && text[end + 1] == L'\n' ? 2 : 1);

        const size_t first = line.find_first_not_of(L" \t");
        line = first == std::wstring::npos ? std::wstring() : line.substr(first, line.find_last_not_of(L" \t") - first + 1);
        if (line.empty() || line[0] == L';')
            continue;
        const std::wstring where = file + L" line " + std::to_wstring(line_no) + L": ";
        if (line[0] == L'[') {
            if (line.size() < 3 || line.back() != L']') {
                g_error = where + L"a key is written [PATH]";
                return false;
            }
            const std::wstring path = line.substr(1, line.size() - 2);
            key = find_key(st, path);
            if (!key) {
                st.keys.push_back({path, {}});
                key = &st.keys.back();
            }
            continue;
        }
        RegValue v;
        if (line[0] != L'"' || !read_value(line, v)) {
            g_error = where + L"not a key, a value (\"NAME\"=\"TEXT\", expand:\"TEXT\" or dword:HEX) or a comment";
            return false;
        }
        if (!key) {
            g_error = where + L"a value before any key";
            return false;
        }
        key->values.push_back(v);
    }
    return true;
}

} // namespace

std::wstring registry_file()
{
    if (const char* env = std::getenv("KMV_REGISTRY"); env && *env)
        return from_utf8(env);
    if (const char* home = std::getenv("HOME"); home && *home)
        return from_utf8(home) + L"/.kmv_registry";
    return std::wstring();
}

bool registry_create_key(const std::wstring& key)
{
    RegStore st;
    std::wstring file;
    if (!load(st, file))
        return false;
    if (find_key(st, key))
        return true;
    if (key.empty() || key.find_first_of(L"\r\n") != std::wstring::npos) {
        g_error = L"not a key name: " + key;
        return false;
    }
    std::string bytes = st.bytes;
    if (!bytes.empty() && bytes.back() != '\n' && bytes.back() != '\r')
        bytes += "\r\n";
    bytes += "[" + to_utf8(key) + "]\r\n";

    FileRewrite out;
    const bool ok = out.begin(file) && out.write(bytes) && out.commit();
    if (!ok)
        g_error = out.error().empty() ? file + L": cannot be written" : out.error();
    return ok;
}

bool registry_query_value(const std::wstring& key, const std::wstring& name, uint32_t& type, std::wstring& data)
{
    RegStore st;
    std::wstring file;
    if (!load(st, file))
        return false;
    const RegKey* k = find_key(st, key);
    if (!k) {
        g_error = file + L": no key " + key;
        return false;
    }
    // A name given twice: the last one holds, as on import.
    for (auto it = k->values.rbegin(); it != k->values.rend(); ++it) {
        if (same_name(it->name, name)) {
            type = it->type;
            data = it->data;
            return true;
        }
    }
    g_error = file + L": no value " + name + L" in " + key;
    return false;
}

std::wstring registry_error() { return g_error; }

} // namespace platform
