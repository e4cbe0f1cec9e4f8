// drill_head_fuzz.cpp - libFuzzer target: a fuzzed drill-head file (".DRH"),
// or with a first byte '#' a ".drd" line that names the head followed by the
// head file "head.DRH", read and then used: a hole at every spindle's tip is
// given its spindles, ordered and written as drill strokes.
//
// Checked besides crashes: the head as read holds only spindles that can be
// drilled with (numbered above 0, finite position, tip and sizes, at most
// MAX_HEAD_SPINDLES, the lowest number right), and the strokes written from
// it carry no number that is not finite.
#include "fuzz_support.h"

#include "engine/kmv_drill_head.h"
#include "engine/kmv_nci.h"
#include "platform/create_file.h"

#include <algorithm>
#include <cmath>

namespace {

bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "drill head: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    fuzz::Session session;
    std::error_code ec;
    for (const char* name : {"h.drd", "h.DRH", "head.DRH"})
        std::filesystem::remove(fuzz::work_folder() / name, ec);
    if (size > 0 && data[0] == '#') {
        const uint8_t* end = std::find(data + 1, data + size, uint8_t('\n'));
        fuzz::write_file("h.drd", data + 1, static_cast<size_t>(end - (data + 1)));
        const size_t rest = end == data + size ? 0 : static_cast<size_t>(data + size - end - 1);
        fuzz::write_file("head.DRH", end + (rest ? 1 : 0), rest);
    } else {
        fuzz::write_file("h.DRH", data, size);
    }

    DrillHeadDef drh;
    const int n = read_drill_head(drh, fuzz::path("h.pst"));
    if (n != drh.n_drls || static_cast<size_t>(drh.n_drls) != drh.spindles.size() || n > MAX_HEAD_SPINDLES)
        fail("the count differs from the spindles read");
    if (!std::isfinite(drh.sort_dist))
        fail("sort distance not finite");
    int lowest = 32000;
    for (const HeadSpindle& s : drh.spindles) {
        if (s.number <= 0)
            fail("spindle number 0 or below");
        if (!finite(s.pos) || !finite(s.tip) || !std::isfinite(s.length) || !std::isfinite(s.value))
            fail("spindle with a number that is not finite");
        lowest = std::min(lowest, s.number);
    }
    if (n > 0 && lowest != drh.min_spindle)
        fail("lowest spindle number wrong");
    if (n == 0)
        return 0;

    // One hole at each spindle's tip, marked as the spindle's own.
    std::vector<HeadHole> holes;
    for (const HeadSpindle& s : drh.spindles) {
        if (holes.size() >= 16)
            break;
        HeadHole h;
        h.point = h.out = s.tip;
        h.diameter = s.value;
        h.length = s.length;
        h.kind = s.direction;
        h.colour = 0;
        h.cls = h.kind <= 1 ? 'V' : h.kind <= 6 ? 'H' : 'A';
        holes.push_back(h);
    }
    NciOut out;
    if (!out.open(platform::create_new_file(fuzz::path("out.nci"))))
        return 0;
    NciBlock block;
    std::wstring refused;
    output_drill_head(out, 0, block, holes, drh, &refused);
    const bool closed = out.close();
    if (closed && out.non_finite() > 0)
        fail("a stroke written with a number that is not finite");
    return 0;
}
