// libFuzzer target: any bytes as a post package. The archive layer opens them,
// lists every item and extracts the small ones; whatever the bytes, nothing may
// appear beside the extraction folder and no read may leave its buffer.
#include "installer/zip_archive.h"
#include "platform/platform.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fs::path dir = fs::temp_directory_path() / ("kmv_zip_fuzz_" + std::to_string(::getpid()));
    static const bool made = [] {
        fs::create_directories(dir / "box" / "out");
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(dir, ec);
        });
        return true;
    }();
    (void)made;
    const fs::path zip = dir / "box" / "in.zip";
    const fs::path out = dir / "box" / "out";
    std::ofstream(zip, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                  static_cast<std::streamsize>(size));

    if (ZipHandle* h = ZipArchive::Open(platform::from_utf8(zip.string()))) {
        ZipItem count;
        if (ZipArchive::GetItem(h->archive, -1, count) == ZR_OK) {
            const int n = count.index < 32 ? count.index : 32;
            for (int k = 0; k < n + 2; ++k) {
                // Walk forward, then step back to the first entries.
                const int i = k < n ? k : k - n;
                ZipItem item;
                if (i >= n || ZipArchive::GetItem(h->archive, i, item) != ZR_OK)
                    continue;
                if (item.uncompressed_size <= (1 << 20))
                    ZipArchive::ExtractItem(h->archive, i, platform::from_utf8(out.string()) + L"/" + item.name);
            }
        }
        ZipArchive::Close(h);
    }

    // Only the archive and the extraction folder may sit in the box.
    for (const auto& e : fs::directory_iterator(dir / "box"))
        if (e.path() != zip && e.path() != out)
            std::abort();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(out, ec))
        fs::remove_all(e.path(), ec);
    return 0;
}
