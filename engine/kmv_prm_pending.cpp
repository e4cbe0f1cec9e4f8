// kmv_prm_pending.cpp - stand-in for the SETUP reader, until read_setup lands in
// its own file (which then removes this one).
//
// It consumes the SETUP part by the line rules up to the first header, logs one
// line and returns that header's code, so whole files are read correctly now. It
// leaves what the section readers after it rely on: setup 0 cleared and counted.
#include "engine/kmv_log.h"
#include "engine/kmv_prm.h"

// The SETUP part: the line filter, the post file gate and comment blocks apply,
// the setups themselves are not read.
int read_setup(PrmStream& in, bool pst_mode, uint32_t& axes, int& sets, uint32_t& /*axis_flags*/)
{
    axes = 0;
    sets = 0;
    setups[0] = SetupRecord{};
    g.n_sets = 1;   // a file without setup lines has the one setup 0
    std::wstring line;
    int lines = 0;
    int code = SECTION_NONE;
    bool comment = false;
    while (in.get_line(line)) {
        if (read_prm_line(line, pst_mode))
            continue;
        if (line[0] != L'5' && (line[0] < L'A' || line[0] > L'Z'))
            continue;
        // Headers count before the gate: a post file line such as "#MISC" ahead of
        // KMV_SECTION_START opens that section, as it always has.
        if ((code = stop_check(line, pst_mode)) != SECTION_NONE)
            break;
        if (pst_mode && !pst_section_started) {
            if (line_starts_with(line, L"KMV_SECTION_START"))
                pst_section_started = 1;
            continue;
        }
        if (line_starts_with(line, L"COMMENTOFF")) {
            comment = false;
            continue;
        }
        if (line_starts_with(line, L"COMMENT")) {
            comment = true;
            continue;
        }
        if (!comment)
            ++lines;
    }
    log_write("kmv_prm.cpp", "read_setup", format_wstring(L"SETUP: %d lines not read", lines));
    return code;
}

