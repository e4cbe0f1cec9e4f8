// kmv_conv.h - small conversions the whole engine shares.
//
// Number parsing of wide text by the C runtime's _wtof/_wtoi rules, narrow-to-wide
// conversion by code page, the date stamp of the log name, path splitting, and the
// names of the mode and path word bits that the log prints for every operation.
#pragma once

#include <string>

// Leading blanks skipped, reading stops at the first character that does not fit;
// 0 when nothing fits. Always the "C" locale.
double wstring_to_double(const std::wstring& text);
// As above for an int; a value beyond the int range clamps to INT_MAX / INT_MIN.
int wstring_to_int(const std::wstring& text);
// The same of bytes, each byte one character (a line as the reader reads it).
int bytes_to_int(const std::string& bytes);

// A line of a file shown in a message, without quotes: control characters (a
// NUL, a lone CR) appear as \xNN, and a long line is cut with a note
// (platform::line_excerpt, which also quotes).
std::wstring visible_text(const std::wstring& text);

// Local date and time as "%Y-%m-%d_%H-%M-%S".
std::wstring date_stamp();

// Narrow text in a Windows code page (0 = the ANSI code page) as wide text.
std::wstring ansi_to_wide(const std::string& text, unsigned code_page);
// Narrow text in the system's ANSI code page as wide text.
std::wstring get_code_page(const std::string& text);

// Splits `path` so that directory + name + extension rebuilds it: the directory
// ends in its separator, the extension keeps its dot.
void split_file_name(std::wstring path, std::wstring& directory, std::wstring& name, std::wstring& extension);

// "Mode =" and the name of every named bit of a setup's mode word, ascending.
std::wstring mode_to_text(unsigned mode);
// "Path =" and the name of every bit and mask of an operation's path word.
std::wstring path_to_text(int path);
