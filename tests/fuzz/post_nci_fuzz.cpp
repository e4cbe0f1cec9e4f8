// post_nci_fuzz.cpp - libFuzzer target: a whole post run (`PostMain`) of the
// example machine on a fuzzed NCI file. Beyond crashes, a run reported as
// successful must have written only finite numbers.
#include "fuzz_support.h"

#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        const std::filesystem::path ex = KMV_EXAMPLES;
        for (const char* name : {"table_table.kmv", "table_table.pst"})
            std::filesystem::copy_file(ex / name, fuzz::work_folder() / name,
                                       std::filesystem::copy_options::overwrite_existing);
        return true;
    }();
    (void)ready;
    fuzz::Session session;
    fuzz::write_file("in.nci", data, size);
    session.host.settings.post_args[0] = fuzz::path("in.nci");
    session.host.settings.post_args[1] = fuzz::path("table_table.pst");
    session.host.settings.post_args[2] = fuzz::path("out.nc");
    PostMain();
    fuzz::check_finite(std::string(reinterpret_cast<const char*>(data), size));
    platform::remove_file(fuzz::path("out.nc"));
    return 0;
}
