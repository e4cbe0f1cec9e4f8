// misc_edit.cpp - stand-in for the misc-value editor until it is built: the NCI
// file stays as it is. The host's next choice answers for the user: -1 abandons
// the edit; anything else, or nothing given, keeps the values.
#include "dialogs/Cmisc2Dialog/misc_edit.h"

#include "host/host.h"

int misc_edit(const std::wstring& nci_path, const std::wstring& /*post_path*/, const std::wstring& /*post_exe_file*/)
{
    host::Host& h = host::current();
    h.note("misc_edit", nci_path);
    int answer = 0;
    if (h.next_choice(L"Cmisc2Dialog", answer) && answer < 0)
        return 0;
    return 1;
}
