// host.cpp - the host in use, the default host and the scripted test host.
#include "host/host.h"

#include "platform/platform.h"

#include <cstdio>
#include <cwchar>

namespace host {

namespace {
DefaultHost g_default;
Host* g_current = nullptr;
void (*g_message_log)(const std::wstring&) = nullptr;

std::wstring trim(const std::wstring& s)
{
    size_t b = s.find_first_not_of(L" \t\r\n");
    if (b == std::wstring::npos)
        return L"";
    size_t e = s.find_last_not_of(L" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool parse_double(const std::wstring& v, double& out)
{
    std::string s = platform::to_utf8(v);
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    if (s.empty() || *end != '\0')
        return false;
    out = d;
    return true;
}
} // namespace

void set_message_log(void (*sink)(const std::wstring& line)) { g_message_log = sink; }

Host& current() { return g_current ? *g_current : static_cast<Host&>(g_default); }
void install(Host* h) { g_current = h; }

// The default host knows no operations.
int64_t Host::index_by_id(int /*operation_id*/) { return -1; }

bool Host::cur_machine_is_of_type(int type) { return settings.machine_type == type; }

int default_answer(unsigned style)
{
    switch (style & 0xF) {
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNOCANCEL:
    case MB_YESNO: return IDYES;
    case MB_RETRYCANCEL: return IDRETRY;
    default: return IDOK;
    }
}

int DefaultHost::message_box(const std::wstring& text, const std::wstring& caption, unsigned style)
{
    int answer = default_answer(style);
    std::fprintf(stderr, "[%s] %s\n", platform::to_utf8(caption).c_str(), platform::to_utf8(text).c_str());
    if (g_message_log)
        g_message_log(L"[" + caption + L"] " + text + L" -> " + std::to_wstring(answer));
    return answer;
}

bool DefaultHost::set(const std::wstring& key, const std::wstring& value)
{
    double d = 0;
    if (key == L"units") {
        if (value == L"mm" || value == L"metric") settings.metric = true;
        else if (value == L"inch") settings.metric = false;
        else return false;
    } else if (key == L"nci_decimals") {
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
        settings.post_command = value;
    } else if (key == L"machine") {
        if (value == L"mill") settings.machine_type = MACHINE_MILL;
        else if (value == L"lathe") settings.machine_type = MACHINE_LATHE;
        else return false;
    } else if (key == L"version") {
        if (!parse_double(value, d)) return false;
        settings.current_version = static_cast<int>(d);
    } else {
        return false;
    }
    return true;
}

std::wstring DefaultHost::load_file(const std::wstring& path)
{
    std::FILE* f = platform::open_file(path, "rb");
    if (!f)
        return L"cannot open host data file " + path;
    std::wstring error;
    std::string line;
    int number = 0;
    int c;
    bool done = false;
    while (!done) {
        line.clear();
        while ((c = std::fgetc(f)) != EOF && c != '\n')
            line += static_cast<char>(c);
        if (c == EOF) {
            done = true;
            if (line.empty())
                break;
        }
        ++number;
        std::wstring w = trim(platform::from_utf8(line));
        if (w.empty() || w[0] == L'#' || w[0] == L';')
            continue;
        size_t eq = w.find(L'=');
        if (eq == std::wstring::npos || !set(trim(w.substr(0, eq)), trim(w.substr(eq + 1)))) {
            if (error.empty())
                error = path + L":" + std::to_wstring(number) + L": bad setting: " + w;
        }
    }
    std::fclose(f);
    return error;
}

int ScriptedHost::message_box(const std::wstring& text, const std::wstring& caption, unsigned style)
{
    calls.push_back({"message_box", caption + L"|" + text});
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
    auto it = op_positions.find(operation_id);
    return it == op_positions.end() ? -1 : it->second;
}

bool ScriptedHost::cur_machine_is_of_type(int type)
{
    calls.push_back({"CurMachineIsOfType", std::to_wstring(type)});
    return Host::cur_machine_is_of_type(type);
}

int ScriptedHost::count(const std::string& name) const
{
    int n = 0;
    for (const auto& c : calls)
        n += c.name == name;
    return n;
}

} // namespace host
