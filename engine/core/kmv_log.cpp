// kmv_log.cpp - the run log and format_wstring support.
//
// The log keeps no handle: each message opens, appends and closes the file, so a
// crash of the host loses nothing already written.
#include "engine/kmv_log.h"

#include "engine/kmv_conv.h"
#include "host/host.h"
#include "platform/create_file.h"
#include "platform/platform.h"

#include <cstdio>

namespace {
std::wstring g_log_path;
bool g_log_refused = false;   // told once that the log folder is refused

void log_message_box(const std::wstring& line) { log_write("host", "message_box", line); }

// The default host's message boxes belong in the run log too.
struct ModuleInit {
    ModuleInit() { host::set_message_log(log_message_box); }
} module_init;
} // namespace

std::wstring normalize_format(const std::wstring& format)
{
    if (format.find(L"I64") == std::wstring::npos && format.find(L"I32") == std::wstring::npos &&
        format.find(L"%S") == std::wstring::npos)
        return format;
    std::wstring out;
    out.reserve(format.size());
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != L'%') {
            out += format[i];
            continue;
        }
        out += L'%';
        if (i + 1 < format.size() && format[i + 1] == L'%') {
            out += L'%';
            ++i;
            continue;
        }
        // Flags, width and precision pass through; the Windows sizes are rewritten.
        size_t j = i + 1;
        while (j < format.size() && std::wstring(L"-+ #0123456789.*").find(format[j]) != std::wstring::npos)
            out += format[j++];
        if (format.compare(j, 3, L"I64") == 0) {
            out += L"ll";
            j += 3;
        } else if (format.compare(j, 3, L"I32") == 0) {
            j += 3;
        }
        if (j < format.size() && format[j] == L'S') {
            out += L's';
            ++j;
        }
        i = j - 1;
    }
    return out;
}

void log_open()
{
    // The temporary folder may be shared with other users: a "KMV" there that
    // is a link or someone else's folder would take the log elsewhere.
    std::wstring folder = platform::temp_folder() + L"KMV" + platform::path_sep;
    platform::make_folder(platform::temp_folder());
    bool not_made = false;
    if (!platform::own_folder(folder, &not_made)) {
        if (!g_log_refused)
            platform::debug_output(folder + (not_made ? L" cannot be made (" : L" is no folder of this user's own (") +
                                   platform::error_text() + L"): no log is written\n");
        g_log_refused = true;
        return;
    }
    g_log_path = folder + date_stamp() + L".log";
}

void log_write(const char* /*source*/, const char* /*function*/, const std::wstring& message, bool line_end)
{
    if (g_log_path.empty())
        log_open();
    if (g_log_path.empty())
        return;
    // Line ends inside the message become CR LF, as every line of the file ends.
    // Other controls (from a name or a file's contents) are written escaped, so
    // none reaches a terminal that shows the log raw; an escape is never escaped again.
    std::wstring shown;
    shown.reserve(message.size());
    size_t plain = 0;   // start of the run of characters not yet copied
    for (size_t i = 0; i < message.size(); ++i) {
        const uint32_t u = static_cast<uint32_t>(message[i]);
        const bool line_end = u == L'\n' || (u == L'\r' && i + 1 < message.size() && message[i + 1] == L'\n');
        if (line_end || u == L'\t' || (u >= 0x20 && u < 0x7F) || u > 0x9F)
            continue;
        shown.append(message, plain, i - plain);
        shown += platform::escape_controls(message.substr(i, 1), false);
        plain = i + 1;
    }
    shown.append(message, plain, std::wstring::npos);
    std::string text;
    text.reserve(shown.size() + 2);
    const std::string utf8 = platform::to_utf8(shown);
    for (size_t i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '\n' && (i == 0 || utf8[i - 1] != '\r'))
            text += '\r';
        text += utf8[i];
    }
    if (line_end)
        text += "\r\n";
    platform::append_to_file(g_log_path, text.data(), text.size());
}

const std::wstring& log_path() { return g_log_path; }

bool log_refused() { return g_log_refused; }

void log_reset()
{
    g_log_path.clear();
    g_log_refused = false;
}

std::wstring vec3_to_text(const Vec3& v) { return format_wstring(L"%f %f %f", v.x, v.y, v.z); }

void log_matrix_columns(const char* source, const char* function, const Mat3& m)
{
    for (int c = 0; c < 3; ++c)
        log_write(source, function, format_wstring(L"    (%12.9f,%12.9f,%12.9f)", m[c], m[3 + c], m[6 + c]));
}
