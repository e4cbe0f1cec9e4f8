// host_file_fuzz.cpp - libFuzzer target: a fuzzed host data file read by the
// default host, then a whole post run (`PostMain`) of the example job on that
// host. Beyond crashes, a run reported as successful must have written only
// finite numbers.
#include "fuzz_support.h"

#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string nci = [] {
        const std::filesystem::path ex = KMV_EXAMPLES;
        for (const char* name : {"table_table.kmv", "table_table.pst"})
            std::filesystem::copy_file(ex / name, fuzz::work_folder() / name,
                                       std::filesystem::copy_options::overwrite_existing);
        return fuzz::read_file(ex / "table_table.nci");
    }();
    fuzz::Session session;
    fuzz::write_file("in.host", data, size);
    host::DefaultHost host;
    host.load_file(fuzz::path("in.host"));
    // Whatever the file says, the run executes nothing and writes only here.
    host.settings.post_command.clear();
    host.settings.apps_prefix = fuzz::path("");
    host::install(&host);
    // Afresh each time: the misc-value editor may rewrite the NCI file in place.
    fuzz::write_file("in.nci", reinterpret_cast<const uint8_t*>(nci.data()), nci.size());
    host.settings.post_args[0] = fuzz::path("in.nci");
    host.settings.post_args[1] = fuzz::path("table_table.pst");
    host.settings.post_args[2] = fuzz::path("out.nc");
    PostMain();
    fuzz::check_finite(nci + "\n" + std::string(reinterpret_cast<const char*>(data), size));
    host::install(&session.host);
    platform::remove_file(fuzz::path("out.nc"));
    return 0;
}
