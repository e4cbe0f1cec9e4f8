// ConvertKmvNciParameters.cpp - renumbering the NCI codes of post files: the
// numbering, the line rule, the rewrite of one post file and the file picker.
#include "dialogs/ConvertKmvNciParameters/ConvertKmvNciParameters.h"

#include "dialogs/tool_dialog.h"
#include "engine/kmv_conv.h"
#include "engine/kmv_log.h"
#include "engine/kmv_prm.h"
#include "host/host.h"
#include "platform/platform.h"
#include "platform/rewrite.h"
#include "ui/ui.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace {

const char* const SOURCE = "ConvertKmvNciParameters\\ConvertKmvNciParameters";

// New codes are given from here up.
constexpr int32_t FIRST_NEW_CODE = 31000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The first occurrence of `code` in `line` as a whole number: no digit just
// before or after it (2000 is not found in 12000).
size_t find_code(const std::string& line, const std::string& code)
{
    for (size_t at = line.find(code); at != std::string::npos; at = line.find(code, at + 1)) {
        const size_t after = at + code.size();
        if ((at == 0 || !is_digit(line[at - 1])) && (after >= line.size() || !is_digit(line[after])))
            return at;
    }
    return std::string::npos;
}

// The parameter reader widens each byte of a line to one character: back to bytes.
std::string to_bytes(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text)
        out += static_cast<char>(static_cast<unsigned char>(c));
    return out;
}

// One line of byte text with its own line end ("\n", "\r\n", "\r", or none on a
// last line without one); false at the end of the file.
bool read_line(std::FILE* in, std::string& line, std::string& end)
{
    line.clear();
    end.clear();
    int c = std::fgetc(in);
    if (c == EOF)
        return false;
    for (; c != EOF; c = std::fgetc(in)) {
        if (c == '\n') {
            end = "\n";
            break;
        }
        if (c == '\r') {
            end = "\r";
            const int next = std::fgetc(in);
            if (next == '\n')
                end += '\n';
            else if (next != EOF)
                std::ungetc(next, in);
            break;
        }
        line += static_cast<char>(c);
    }
    return true;
}

void log_conversion(const std::wstring& text) { log_write(SOURCE, "ConvertKmvNciParameters::ConvertPostFiles", text); }

// Rewrites `c.path` with its lines converted, through a sibling temporary file
// renamed over it (over its target when it is a link); the post stays as it was
// when any step fails or no line changes.
void rewrite_post(PostConversion& c)
{
    // The rewrite replaces the post: it must be writable as it stands.
    platform::FileRewrite out;
    if (!out.begin(c.path)) {
        c.problem = out.failure() == platform::FileRewrite::Failure::target
                        ? L"it cannot be opened for writing: " + out.error()
                        : out.error();
        return;
    }
    std::FILE* in = platform::open_file(c.path, "rb");
    if (!in) {
        c.problem = L"it cannot be read: " + platform::error_text();
        return;
    }
    // The lines that assign the codes: each must change, or the section would
    // keep a number its tests no longer carry.
    std::set<int> assigning;
    for (const ConversionEntry& e : c.entries)
        if (e.line > 0)
            assigning.insert(e.line);
    std::string line, end;
    int line_no = 0;
    while (read_line(in, line, end)) {
        ++line_no;
        if (convert_post_line(line, c.entries)) {
            ++c.lines_changed;
            assigning.erase(line_no);
        }
        if (!out.write(line + end))
            break;
    }
    if (std::ferror(in))
        out.fail(L"it cannot be read to its end");
    else if (!assigning.empty())
        out.fail(format_wstring(L"line %d: its code is not written as a plain number that can be renumbered",
                                *assigning.begin()));
    std::fclose(in);
    if (out.failure() != platform::FileRewrite::Failure::none || c.lines_changed == 0) {
        c.problem = out.error();
        if (!c.problem.empty())
            c.lines_changed = 0;
        return;
    }
    if (!out.commit()) {
        c.problem = out.error();
        c.lines_changed = 0;
        return;
    }
    c.written = true;
}

} // namespace

std::vector<ConversionEntry> number_conversions(const std::vector<NciCodeEntry>& codes,
                                                const std::vector<NciCodeEntry>& outside)
{
    std::set<long long> taken;   // used by the section, or given already
    for (const NciCodeEntry& e : codes)
        taken.insert(e.code);
    // The codes one keyword line registers (DISTANCETIME its six) are read as
    // the keyword's number plus fixed offsets: they move together, keeping
    // their offsets, or the keyword's new number would not give them back.
    auto block_of = [&](const NciCodeEntry& e) {
        std::vector<NciCodeEntry> block;
        if (e.line == 0) {
            block.push_back(e);
            return block;
        }
        for (const NciCodeEntry& c : codes)
            if (c.line == e.line)
                block.push_back(c);
        if (block.empty())
            block.push_back(e);
        return block;
    };
    std::vector<ConversionEntry> out;
    std::set<int> lines_done;
    long long n = FIRST_NEW_CODE;
    for (const NciCodeEntry& e : outside) {
        if (e.line != 0 && !lines_done.insert(e.line).second)
            continue;
        const std::vector<NciCodeEntry> block = block_of(e);
        long long low = block.front().code, high = low;
        for (const NciCodeEntry& c : block) {
            low = std::min<long long>(low, c.code);
            high = std::max<long long>(high, c.code);
        }
        auto free_at = [&](long long start) {
            for (const NciCodeEntry& c : block)
                if (taken.count(start + (c.code - low)))
                    return false;
            return true;
        };
        while (!free_at(n))
            ++n;
        for (const NciCodeEntry& c : block) {
            const long long code = n + (c.code - low);
            out.push_back({c.text, c.code, static_cast<int32_t>(code), c.line});
            taken.insert(code);
        }
        n += high - low + 1;
    }
    return out;
}

bool convert_post_line(std::string& line, const std::vector<ConversionEntry>& entries)
{
    bool changed = false;
    for (const ConversionEntry& e : entries) {
        const std::string old_code = std::to_string(e.old_code);
        const size_t at = find_code(line, old_code);
        if (at == std::string::npos)
            continue;
        const std::string keyword = to_bytes(e.keyword);
        const bool assigns = !keyword.empty() && line.find(keyword) != std::string::npos;
        const bool tests = line.find('#') == std::string::npos && line.find("if") != std::string::npos &&
                           line.find("prmcode$") != std::string::npos && line.find('=') != std::string::npos;
        if (!assigns && !tests)
            continue;
        line.replace(at, old_code.size(), std::to_string(e.new_code));
        changed = true;
    }
    return changed;
}

PostConversion convert_post_file(const std::wstring& path)
{
    PostConversion c;
    c.path = path;
    if (platform::path_absent(path)) {
        c.problem = L"there is no such file";
    } else if (!platform::readable_file(path)) {
        // A post that cannot be read has codes all the same: "nothing to
        // convert" would be untrue.
        c.problem = L"it cannot be read: " + platform::error_text();
    } else {
        uint32_t axes = 0, axis_flags = 0, output_flags = 0;
        int sets = 0;
        read_prm(path, true, axes, sets, axis_flags, output_flags);
        if (!prm_read_error.empty()) {
            c.problem = L"it cannot be read: " + prm_read_error;
        } else if (!prm_nci_code_faults.empty()) {
            // Renumbering another number than the one the line shows would be a
            // rename that never happened.
            c.problem = prm_nci_code_faults.front();
            for (size_t i = 1; i < prm_nci_code_faults.size(); ++i)
                c.problem += L"; " + prm_nci_code_faults[i];
        } else {
            c.entries = number_conversions(prm_nci_codes, prm_nci_codes_outside);
            if (!c.entries.empty())
                rewrite_post(c);
        }
    }
    log_conversion(describe_conversion(c));
    return c;
}

std::wstring describe_conversion(const PostConversion& c)
{
    std::wstring codes;
    for (const ConversionEntry& e : c.entries)
        codes += format_wstring(L"%s%s %d -> %d", std::wstring(codes.empty() ? L"" : L", "), e.keyword, e.old_code,
                                e.new_code);
    if (!c.problem.empty())
        return format_wstring(L"%s: not converted, %s%s", c.path, c.problem,
                              codes.empty() ? std::wstring() : L" (codes: " + codes + L")");
    if (c.entries.empty())
        return format_wstring(L"%s: no NCI codes outside 30000-39999, unchanged", c.path);
    if (!c.written)
        return format_wstring(L"%s: %s; no line carries them, unchanged", c.path, codes);
    return format_wstring(L"%s: %s; %d %s rewritten", c.path, codes, c.lines_changed,
                          std::wstring(c.lines_changed == 1 ? L"line" : L"lines"));
}

void files_from_selection(const std::string& buffer, std::vector<std::string>& files)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (at < buffer.size()) {
        size_t end = buffer.find('\0', at);
        if (end == std::string::npos)
            end = buffer.size();
        if (end == at)
            break;   // the empty string that ends the list
        parts.push_back(buffer.substr(at, end - at));
        at = end + 1;
    }
    if (parts.size() == 1) {
        files.push_back(parts[0]);
        return;
    }
    for (size_t i = 1; i < parts.size(); ++i) {
        std::string folder = parts[0];
        // A root folder ends in its separator already.
        if (folder.back() != '/' && folder.back() != '\\')
            folder += static_cast<char>(platform::path_sep);
        files.push_back(folder + parts[i]);
    }
}

bool pick_files(std::vector<std::string>& files, const std::string& filter_description)
{
    host::OpenFileName ofn;
    // The description alone names no files to show: posts are *.pst.
    ofn.filter = filter_description + '\0' + "*.pst" + '\0';
    ofn.filter_index = 1;
    ofn.max_file = 260;
    ofn.initial_dir = platform::wide_to_multibyte(platform::desktop_folder(), platform::CP_ANSI);
    ofn.flags = host::OFN_EXPLORER | host::OFN_FILEMUSTEXIST | host::OFN_PATHMUSTEXIST | host::OFN_ALLOWMULTISELECT;
    if (!host::current().get_open_file_name(ofn))
        return false;
    files_from_selection(ofn.file, files);
    return true;
}

// ---------------------------------------------------------------------------
// The dialog
// ---------------------------------------------------------------------------

ConvertKmvNciParameters::ConvertKmvNciParameters() : ui::Dialog("ConvertKmvNciParameters", IDD, L"Dialog", 309, 176)
{
    add(ok, {198, 155, 50, 14});
    add(cancel, {252, 155, 50, 14});
    ok.text = L"OK";
    cancel.text = L"Cancel";
    list.sort_ascending = true;
    list.show_selection_always = true;
    list.column_header = false;
    list.vertical_scroll = true;
}

bool ConvertKmvNciParameters::OnInitDialog()
{
    caption = L"KMV Convert NCI parameters";
    if (!create_control(list, {}))
        return false;
    // Made as in the other tool dialogs; no control here is given it.
    font = {L"Calibri (Body)", -ui::mul_div(8, ui::pixels_per_inch, 72), 470, ui::DEFAULT_CHARSET, 0x30};
    ok.SetWindowText(L"Convert");
    // The model has no window frame: the dialog's 600 x 340 pixels are its client.
    client_width = 600;
    client_height = 340;
    layout();
    return true;
}

void ConvertKmvNciParameters::layout()
{
    const int right = client_width, bottom = client_height;
    ok.rect = {right - 2 * ok.rect.width - 12, bottom - ok.rect.height - 6, ok.rect.width, ok.rect.height};
    cancel.rect = {right - cancel.rect.width - 6, bottom - cancel.rect.height - 6, cancel.rect.width, cancel.rect.height};
    list.rect = {6, 6, right - 12, ok.rect.top - 21 - 6};
}

void ConvertKmvNciParameters::OnSize(int width, int height)
{
    if (width > 300 && height > 200)
        layout();
}

void ConvertKmvNciParameters::OnContextMenu(ui::Window* /*w*/, int x, int y)
{
    ui::Menu menu;
    menu.CreatePopupMenu();
    menu.AppendMenu(ui::MF_STRING, ID_SELECT_POST, L"Select post processor");
    menu.AppendMenu(list.GetItemCount() == 0 ? ui::MF_GRAYED : ui::MF_STRING, ID_REMOVE_POST,
                    L"Remove selected post processor");
    const int command = menu.TrackPopupMenu(ui::TPM_RETURNCMD | ui::TPM_NONOTIFY, x, y, *this);
    if (command == ID_SELECT_POST) {
        std::vector<std::string> files;
        if (pick_files(files, "Mastercam post processor"))
            for (const std::string& f : files)
                list.InsertItem(list.GetItemCount(), ansi_to_wide(f, platform::CP_ANSI));
    } else if (command == ID_REMOVE_POST) {
        const int selected = list.GetNextItem(-1, ui::LVNI_SELECTED);
        if (selected >= 0)
            list.DeleteItem(selected);
    }
}

void ConvertKmvNciParameters::ConvertPostFiles()
{
    for (int i = 0; i < list.GetItemCount(); ++i)
        converted.push_back(convert_post_file(list.GetItemText(i)));
}

void ConvertKmvNciParameters::OnOK()
{
    ui::Dialog::OnOK();
    ConvertPostFiles();
    ui::post_thread_message(ui::WM_KMV_END, ui::IDOK, 0);
}

void ConvertKmvNciParameters::OnCancel()
{
    ui::Dialog::OnCancel();
    ui::post_thread_message(ui::WM_KMV_END, ui::IDCANCEL, 0);
}

// The posts of the list, one per line.
std::wstring ConvertKmvNciParameters::describe() const
{
    std::wstring shown;
    for (int i = 0; i < list.GetItemCount(); ++i)
        shown += (i ? L"\n" : L"") + list.GetItemText(i);
    return shown;
}

void run_convert_nci_parameters()
{
    ConvertKmvNciParameters dlg;
    dialogs::run_tool_dialog(dlg);
}
