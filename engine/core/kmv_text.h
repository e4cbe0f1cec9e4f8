// kmv_text.h - the engine's fixed texts: messages, captions and display names,
// looked up by section and number.
#pragma once

#include <string>

// Sections: "kmv", "limits", "drill", "matrix", "drill cycle descriptions",
// "operation toolpath types", "deftool", "drh" (whole name, case-sensitive).
// Replaces `text` when (section, number) names a row; otherwise leaves it alone.
void get_text(std::wstring section, std::wstring& text, int number);
