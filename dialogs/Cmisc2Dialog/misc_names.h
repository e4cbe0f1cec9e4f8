// misc_names.h - labels of the misc integers and reals, read from the post's
// control definition: text subsections ("[MISC INTEGERS]", "[MISC REALS]") of a
// "[CTRL_...]" section, or an XML block between "[CTRL_TEXT_XML_BEGIN]" and
// "[CTRL_TEXT_XML_END]" that, where present, replaces the text sections.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace pugi {
class xml_node;
}

using MiscLabels = std::array<std::wstring, 20>;

// Fills entries 0..9 of both label sets from the control section of the current
// machine type and post, and entries 10..19 from the lathe section of a mill-turn
// machine whose sides are defined apart (then `mill_turn` is set). Entries that
// nothing fills keep their content. False when the host has no machine type, the
// post file cannot be read, or its XML block has no end or does not parse.
bool read_misc_names(MiscLabels& int_labels, MiscLabels& real_labels, bool& mill_turn);

// The text notation of one section: the lines from `first` (the line after the
// section header) up to the next "[CTRL_" header.
void read_misc_names_text(const std::vector<std::wstring>& lines, size_t first, std::wstring* int_labels,
                          std::wstring* real_labels);

// The XML notation of one "control" element (nothing for a missing one).
void read_misc_names_xml(const pugi::xml_node& control, std::wstring* int_labels, std::wstring* real_labels);
// The ten labels of one "misc_integers" or "misc_reals" element.
void read_misc_list_xml(const pugi::xml_node& list, std::wstring* labels);
