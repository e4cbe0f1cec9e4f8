// program_header_fuzz.cpp - libFuzzer target: a fuzzed post file whose
// program-header definition (the `#<Quelo_Kmv>` block) is read and built into
// the editor's property grid, with nothing saved.
//
// Inputs are kept to 4 KB: enough for any definition a post carries, and the
// fuzzer spends its time on the shapes of definitions rather than their size.
#include "fuzz_support.h"

#include "dialogs/PropertyGridDialog/PropertyGridDialog.h"

namespace {

struct HeaderProbe : PropertyGridDialog {
    using PropertyGridDialog::PropertyGridDialog;
    bool init() { return OnInitDialog(); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    fuzz::Session session;
    fuzz::write_file("h.pst", data, size);
    pugi::xml_document document;
    HeaderSource source;
    if (load_post_xml_settings(fuzz::path("h.pst"), L"Quelo_Kmv", document, &source)) {
        HeaderProbe dlg(fuzz::path("h.nci"), document);
        dlg.source = source;   // the lines of refused values are looked up
        dlg.init();
    }
    return 0;
}
