// PropertyGridDialog.cpp - stand-in for the program-header editor until it is
// built: the definition block is found and parsed, the editor shows nothing and
// writes nothing; it is noted with the host and closes with OK.
#include "dialogs/PropertyGridDialog/PropertyGridDialog.h"

#include "engine/kmv_prm.h"
#include "host/host.h"
#include "platform/platform.h"

#include <cstdio>
#include <cwctype>

namespace {
std::wstring lower(std::wstring s)
{
    for (wchar_t& c : s)
        c = static_cast<wchar_t>(std::towlower(c));
    return s;
}
} // namespace

// The block runs from a line "#<tag" to a line "#</tag" (either case); each of its
// lines is taken without its leading '#'.
bool load_post_xml_settings(const std::wstring& post_path, const std::wstring& root_tag,
                            pugi::xml_document& document)
{
    document.reset();
    std::FILE* f = platform::open_file(post_path, "rb");
    if (!f)
        return false;
    const std::wstring start = L"#<" + lower(root_tag), end = L"#</" + lower(root_tag);
    std::string text, line;
    bool open = false, done = false;
    PrmStream lines(f);
    while (!done && lines.get_bytes(line)) {
        std::wstring low = lower(platform::from_utf8(line));
        if (low.rfind(start, 0) == 0)
            open = true;
        if (open && line.size() > 1)
            text += line.substr(1) + "\n";
        done = low.rfind(end, 0) == 0;
    }
    std::fclose(f);
    return !text.empty() && document.load_string(text.c_str());
}

PropertyGridDialog::PropertyGridDialog(const std::wstring& nci_path, pugi::xml_document& definition)
    : nci_path_(nci_path), definition_(definition)
{
}

int PropertyGridDialog::DoModal()
{
    host::current().note("PropertyGridDialog", nci_path_ + L"|" +
                                                   platform::from_utf8(definition_.document_element().name()));
    return 1;
}
