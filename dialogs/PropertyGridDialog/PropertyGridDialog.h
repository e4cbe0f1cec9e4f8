// PropertyGridDialog.h - the program-header editor of a post run, and the reader
// of its definition embedded in the post file.
#pragma once

#include <pugixml.hpp>

#include <string>

// True when the post file holds a program-header definition under `root_tag` and
// it parsed; `document` then holds it.
bool load_post_xml_settings(const std::wstring& post_path, const std::wstring& root_tag,
                            pugi::xml_document& document);

class PropertyGridDialog {
public:
    PropertyGridDialog(const std::wstring& nci_path, pugi::xml_document& definition);
    int DoModal();

private:
    std::wstring nci_path_;
    pugi::xml_document& definition_;
};
