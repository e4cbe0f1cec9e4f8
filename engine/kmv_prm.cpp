// kmv_prm.cpp - the parameter-file reader.
#include "engine/kmv_prm.h"

bool PrmStream::get_line(std::wstring& line)
{
    line.clear();
    if (!f_)
        return false;
    int c;
    bool any = false;
    while ((c = std::fgetc(f_)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        // Bytes widen one to one, without UTF-8 decoding: 0xE9 becomes character 0xE9.
        line += static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    // Fails only when no byte was read; blank lines and an unterminated last line still succeed.
    if (!any)
        return false;
    if (!line.empty() && line.back() == L'\r')
        line.pop_back();
    ++line_number_;
    return true;
}
