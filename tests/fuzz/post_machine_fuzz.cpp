// post_machine_fuzz.cpp - libFuzzer target: a whole post run (`PostMain`) of the
// example NCI file on a fuzzed machine definition (the .kmv file beside the
// post). Beyond crashes, a run reported as successful must have written only
// finite numbers.
#include "fuzz_support.h"

#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string nci = [] {
        const std::filesystem::path ex = KMV_EXAMPLES;
        std::filesystem::copy_file(ex / "table_table.pst", fuzz::work_folder() / "m.pst",
                                   std::filesystem::copy_options::overwrite_existing);
        return fuzz::read_file(ex / "table_table.nci");
    }();
    fuzz::Session session;
    // Afresh each time: the misc-value editor may rewrite the NCI file in place.
    fuzz::write_file("in.nci", reinterpret_cast<const uint8_t*>(nci.data()), nci.size());
    fuzz::write_file("m.kmv", data, size);
    session.host.settings.post_args[0] = fuzz::path("in.nci");
    session.host.settings.post_args[1] = fuzz::path("m.pst");
    session.host.settings.post_args[2] = fuzz::path("out.nc");
    PostMain();
    fuzz::check_finite(nci + "\n" + std::string(reinterpret_cast<const char*>(data), size));
    platform::remove_file(fuzz::path("out.nc"));
    return 0;
}
