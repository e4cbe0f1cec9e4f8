// PropertyGridDialog.h - the program-header editor of a post run, and its
// definition embedded in the post file.
//
// A post may carry, in comment lines between "#<Quelo_Kmv" and "#</Quelo_Kmv",
// an XML definition of groups of properties (Integer, Double, Text, Combo and
// List), each optionally bound to an NCI record code. The editor shows them in a
// property grid with the values saved last time for the same NCI file; OK saves
// the values next to the NCI file (NAME.KmvXml) and inserts the bound ones as
// records before the NCI file's first record 999. Any other way of closing
// saves nothing.
#pragma once

#include "ui/ui.h"

#include <pugixml.hpp>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Element levels a program-header definition may nest: far more than a header
// needs, few enough that nothing built from it runs deep.
inline constexpr int max_header_depth = 64;

// Where a program-header definition came from: the post, and the post line on
// which each part of the joined block text starts, so that a fault in the
// definition can be named by its line.
struct HeaderSource {
    std::wstring post_path;
    std::vector<std::pair<size_t, int>> parts;   // (offset in the block text, post line), in order
    size_t size = 0;                              // of the block text
    // Why a definition the post holds was dropped (it does not parse), naming
    // the post and the line; empty when it was taken or there is none.
    std::wstring dropped;

    // The post line of an offset in the block text (0 when unknown).
    int line_at(size_t offset) const;
};

// True when the post file holds a program-header definition under `root_tag`
// that parses; `document` then holds it. A definition that does not parse, or
// nests deeper than max_header_depth, is logged with the parser's message and
// the post line, and said in `source->dropped`.
bool load_post_xml_settings(const std::wstring& post_path, const std::wstring& root_tag,
                            pugi::xml_document& document, HeaderSource* source = nullptr);
// The block of `root_tag` from an open post file: its lines from the start
// marker to the end marker (any letter case), each without its first
// character, joined. True when anything was collected. `parts`, when given,
// gets the offset and line number (from 1) of each line that adds to the text.
bool read_post_xml_block(std::FILE* in, const std::wstring& root_tag, std::string& text,
                         std::vector<std::pair<size_t, int>>* parts = nullptr);

// An Integer value as the definition or the values file writes it: a whole
// decimal number (a sign allowed) or 0x and hexadecimal digits, blanks around
// it allowed, within the range of int32_t. False for anything else ("1e3",
// "12abc", "-0x10", "99999999999").
bool read_header_int(const char* text, int32_t& value);
// A Double value read whole, blanks around it allowed (blanks alone are 0).
// False for text that is no number or only begins as one ("12,5", "1.5mm"),
// which would reach the NCI file as another number.
bool read_header_double(const char* text, double& value);

// The values file of the NCI file `nci_path`: its path up to the last '.' of
// its name, then ".KmvXml" (job.nci -> job.KmvXml).
std::wstring header_values_path(const std::wstring& nci_path);

class PropertyGridDialog : public ui::Dialog {
public:
    enum { IDD = 113, IDC_GRID = 1013 };

    ui::Button ok{ui::IDOK, true};
    std::wstring nci_base;        // the NCI path up to its last '.' (after the last separator)
    std::wstring nci_extension;   // from that '.' on
    pugi::xml_document& definition;
    ui::PropertyGrid grid{IDC_GRID};
    pugi::xml_document saved;
    std::map<uint32_t, std::wstring> codes;   // NCI code -> data line to insert
    // The records the last save inserted into the NCI file (code line, data
    // line), as its values file recorded them: a new save replaces them when
    // they still stand just before the first 999, rather than adding a copy.
    std::vector<std::pair<std::string, std::string>> inserted_before;
    // Why the values could not be saved or inserted (a value that is no finite
    // number, an Integer that is no whole number in range, an NCI file that
    // cannot be read or written): the run fails.
    std::wstring failure;
    // What the run should hear of and goes on without: a values file that
    // cannot be written, so that nothing was saved or inserted.
    std::wstring warning;
    // Where the definition came from, to name the post line of a bad value.
    HeaderSource source;
    // The values file as read, to name the line of a bad saved value.
    std::string saved_text;

    PropertyGridDialog(const std::wstring& nci_path, pugi::xml_document& definition);

    std::wstring describe() const override;
    // The editor takes the values as defined and saved: no --choose answer is its.
    bool answers_choices() const override { return false; }
    std::wstring values_path() const { return nci_base + L".KmvXml"; }
    void OnSize(int width, int height) override;

protected:
    bool OnInitDialog() override;
    void OnOK() override;
};

// The grid groups of one ProgramHeader element.
void add_header_group(PropertyGridDialog& dlg, pugi::xml_node program_header);
// One property (or list) built from its name element `p` and value element `v`,
// added under `parent`.
void add_header_property(PropertyGridDialog& dlg, pugi::xml_node p, pugi::xml_node v, ui::GridProperty& parent);
// Restores the values saved last time (NAME.KmvXml), where there are any.
void load_program_header(PropertyGridDialog& dlg);
void apply_saved_header_values(PropertyGridDialog& dlg, ui::GridProperty& entry, pugi::xml_node saved);
// Writes an entry and its sub-items into the saved document and the code map.
void collect_header_values(PropertyGridDialog& dlg, ui::GridProperty& entry, pugi::xml_node parent,
                           uint32_t inherited_code);
// OK: saves the values file, then inserts the bound values into the NCI file.
// False, with dlg.failure saying why, when the values cannot be inserted (the
// NCI file is then as it was).
bool save_program_header(PropertyGridDialog& dlg);
