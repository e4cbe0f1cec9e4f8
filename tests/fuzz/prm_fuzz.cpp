// prm_fuzz.cpp - libFuzzer target: the parameter-file reader on any bytes, as a
// parameter file of its own and as a post file with an embedded section.
#include "fuzz_support.h"

#include "engine/kmv_prm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Session session;
    fuzz::write_file("m.kmv", data, size);
    for (bool pst_mode : {false, true}) {
        uint32_t axes = 0, axis_flags = 0, output_flags = 0;
        int sets = 0;
        read_prm(fuzz::path("m.kmv"), pst_mode, axes, sets, axis_flags, output_flags);
    }
    return 0;
}
