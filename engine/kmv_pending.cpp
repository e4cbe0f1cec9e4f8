// kmv_pending.cpp - stand-ins for engine routines that are not built yet, so that
// a post run goes through end to end. Each is replaced by the real routine in its
// own source file (kmv_run.cpp, kmv_reverse_nci.cpp).
#include "engine/kmv_pending.h"

#include "dialogs/CprgssDialog/CprgssDialog.h"
#include "engine/kmv_log.h"
#include "engine/kmv_main.h"
#include "engine/kmv_prm.h"
#include "engine/kmv_run.h"
#include "platform/platform.h"

// The conversion: every record is copied unchanged, as the run does with the
// records it does not convert.
int run(NciOut& out, std::FILE* in, const std::wstring& in_path, std::wstring /*post_path*/, int /*set_count*/,
        int /*reserved*/, CprgssDialog* progress, int& /*tool*/, int& /*operation_id*/, int16_t& /*toolpath_type*/,
        int16_t& /*drill_cycle*/)
{
    log_write("kmv_run", "run", L"run: records copied unchanged from " + in_path);
    PrmStream lines(in);
    std::wstring code, data;
    while (lines.get_line(code)) {
        lines.get_line(data);
        out.put_text_line(code);
        out.put_text_line(data);
        out.end_record();
        ++g.nci_line_count;
        data.clear();
    }
    if (g.progress > 0 && progress) {
        progress_step(progress->read, 100);
        progress_step(progress->write, 100);
    }
    return 0;
}

// The simulation file: the converted file as it stands.
void reverse_nci(const std::wstring& rev_path, const std::wstring& /*post_path*/, const std::wstring& out_path,
                 int /*zero*/, CprgssDialog* progress)
{
    log_write("kmv_reverse_nci", "reverse_nci", L"reverse_nci: " + out_path + L" copied to " + rev_path);
    if (!platform::copy_file(out_path, rev_path))
        log_write("kmv_reverse_nci", "reverse_nci", L"cannot write " + rev_path);
    if (g.progress > 0 && progress)
        progress_step(progress->reverse, 100);
}
