// kmv_pending.cpp - stand-ins for engine routines that are not built yet, so that
// a post run goes through end to end. Each is replaced by the real routine in its
// own source file (kmv_reverse_nci.cpp).
#include "engine/kmv_pending.h"

#include "dialogs/CprgssDialog/CprgssDialog.h"
#include "engine/kmv_log.h"
#include "engine/kmv_main.h"
#include "engine/kmv_prm.h"
#include "engine/kmv_run.h"
#include "platform/platform.h"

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
