// Drill heads: the head file (options, spindle tips, bounds, names), spindle
// masks, marks in the part, spindle choice and the order of the strokes, the
// records of a stroke, and a 2x2 pattern checked hole by hole: every hole is
// drilled exactly once, by a spindle whose tip stands on it.
#include "engine/kmv_drill_head.h"
#include "post_support.h"
#include "run_support.h"

#include <cmath>
#include <numbers>
#include <filesystem>
#include <map>
#include <set>

namespace {

constexpr double PI = std::numbers::pi;

class DrillHeadTest : public RunFixture {
protected:
    // A full circle of diameter 8 at (x, y, 0) on the top view with its line down 12.
    void mark(int op, double x, double y, double sweep_deg = 360, int colour = 3)
    {
        host::PartArc a;
        a.operation_id = op;
        a.centre[0] = x;
        a.centre[1] = y;
        a.radius = 4;
        a.sweep = sweep_deg * PI / 180;
        a.view = 1;
        a.colour = colour;
        host_.arcs.push_back(a);
        host::PartLine l;
        l.p1[0] = l.p2[0] = x;
        l.p1[1] = l.p2[1] = y;
        l.p2[2] = -12;
        l.colour = colour;
        host_.lines.push_back(l);
    }

    static HeadHole hole(double x, double y)
    {
        HeadHole h;
        h.point = h.out = Vec3{x, y, 0};
        return h;
    }

    // A head of two spindles 32 apart along X, pointing down (direction 1), diameter 8.
    static DrillHeadDef two_spindles()
    {
        DrillHeadDef d;
        for (int k = 0; k < 2; ++k) {
            HeadSpindle s;
            s.number = 5 + k;
            s.pos = Vec3{32.0 * k, 0, 0};
            s.length = 50;
            s.value = 8;
            s.direction = 1;
            s.tip = spindle_tip(s.pos, s.length, 1);
            d.spindles.push_back(s);
        }
        d.n_drls = 2;
        d.min_spindle = 5;
        return d;
    }
};

} // namespace

// The first line: SORT DIST 5 [VHA] with SINGLE inside a comment sets only the
// sort; two letters in the brackets give "Sort"; the option words anywhere.
TEST_F(DrillHeadTest, HeadOptions)
{
    struct Case {
        const wchar_t* line;
        int flags;
        double dist;
        const wchar_t* order;
    };
    const Case cases[] = {
        {L"SORT DIST 5 [VHA] (SINGLE)", 1, 5, L"VHA"},
        {L"SORT [VH]", 0, 0, L"Sort"},
        {L"STOCK SINGLE USE_MIN_T", 2 | 4 | 8, 0, L""},
        {L"(STOCK) SORT", 0, 0, L""},
        {L"SINGLE SORT DIST 2.5", 1 | 2, 2.5, L"Sort"},
    };
    for (const Case& k : cases) {
        DrillHeadDef d;
        read_head_options(d, k.line);
        EXPECT_EQ(d.flags, k.flags) << platform::to_utf8(k.line);
        EXPECT_EQ(d.sort_dist, k.dist);
        EXPECT_EQ(d.sort_order, k.order);
    }
}

// Tips by direction; spindle masks of 24 bits each (n - min_spindle).
TEST_F(DrillHeadTest, TipsAndMasks)
{
    const Vec3 p{10, 20, 0};
    const Vec3 want[8] = {p, {10, 20, -50}, {10, 70, 0}, {10, -30, 0}, {10, 20, 50}, {-40, 20, 0}, {60, 20, 0}, p};
    for (int d = 0; d <= 7; ++d) {
        const Vec3 t = spindle_tip(p, 50, d);
        EXPECT_EQ(t.x, want[d].x) << d;
        EXPECT_EQ(t.y, want[d].y) << d;
        EXPECT_EQ(t.z, want[d].z) << d;
    }
    int m[5];
    spindle_masks({5, 29}, 5, m);
    EXPECT_EQ(m[0], 1);
    EXPECT_EQ(m[1], 1);
    spindle_masks({6, 5 + 119, 5 + 120, 4}, 5, m);
    EXPECT_EQ(m[0], 2);
    EXPECT_EQ(m[4], 1 << 23);
    EXPECT_EQ(m[1] | m[2] | m[3], 0);
}

// The head file beside the post: NAME.drd names it, lines of any length, spindles
// bounded at 128 with a message, a missing file or a name that leaves the folder
// gives a message and no spindles.
TEST_F(DrillHeadTest, ReadingTheHeadFile)
{
    write_file("post.drd", "HEAD7.extra\n");
    std::string drh = "SORT DIST 5 [VHA]\n";
    drh += "3 10 20 0 50 8 1 " + std::string(3000, ' ') + "\n";     // one long line is one spindle
    drh += "0 1 1 1 1 1 1\nnot a spindle\n";
    for (int n = 4; n < 4 + 130; ++n)
        drh += std::to_string(n) + " 0 0 0 10 6 4\n";
    write_file("HEAD7.DRH", drh);
    DrillHeadDef d;
    EXPECT_EQ(read_drill_head(d, path("post.pst")), 128);
    ASSERT_EQ(d.spindles.size(), 128u);
    EXPECT_EQ(d.min_spindle, 3);
    EXPECT_EQ(d.spindles[0].tip.z, -50);
    EXPECT_EQ(d.sort_order, L"VHA");
    bool bounded = false;
    for (const auto& call : host_.calls)
        bounded = bounded || call.text.find(L"spindle lines beyond 128 ignored") != std::wstring::npos;
    EXPECT_TRUE(bounded);

    host_.calls.clear();
    write_file("post.drd", "NOHEAD\n");
    EXPECT_EQ(read_drill_head(d, path("post.pst")), 0);
    ASSERT_FALSE(host_.calls.empty());
    EXPECT_NE(host_.calls.back().text.find(L"no DRH file"), std::wstring::npos);

    for (const char* bad : {"../up\n", "sub/head\n", "c:head\n"}) {
        host_.calls.clear();
        write_file("post.drd", bad);
        EXPECT_EQ(read_drill_head(d, path("post.pst")), 0) << bad;
        bool refused = false;
        for (const auto& call : host_.calls)
            refused = refused || call.text.find(L"not a file name") != std::wstring::npos;
        EXPECT_TRUE(refused) << bad;
    }
}

// Marks: a full circle with its line qualifies; 359.9 degrees does not.
TEST_F(DrillHeadTest, OnlyFullCirclesMarkHoles)
{
    mark(7, 0, 0);
    mark(7, 50, 0, 359.9, 4);
    NciBlock b;
    b.op_id = 7;
    double diameter = 0, length = 0, angle = 0;
    int kind = 0, colour = 0;
    const Vec3 at{0, 0, 0}, off{50, 0, 0};
    ASSERT_TRUE(find_head_points(b, &at, diameter, length, angle, kind, colour));
    EXPECT_EQ(diameter, 8);
    EXPECT_EQ(length, 12);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(colour, 3);
    EXPECT_FALSE(find_head_points(b, &off, diameter, length, angle, kind, colour));
}

// A 2x2 pattern 32 apart under a two-spindle head: two strokes of two spindles.
// From the written records alone: each stroke's output point plus the tip of
// every spindle in its masks lands on a hole, and every hole once.
TEST_F(DrillHeadTest, TwoByTwoPatternIsDrilledOnceEach)
{
    const double xy[4][2] = {{0, 0}, {32, 0}, {0, 32}, {32, 32}};
    for (const auto& p : xy)
        mark(7, p[0], p[1]);
    NciBlock b;
    b.op_id = 7;
    b.drl_cycle = 81;
    b.drl_param[6] = 5;
    std::vector<HeadHole> holes;
    for (const auto& p : xy)
        holes.push_back(hole(p[0], p[1]));
    const DrillHeadDef d = two_spindles();
    const std::string text = written([&](NciOut& out) { output_drill_head(out, 1000, b, holes, d); });
    const auto r = records_of(text);
    std::multiset<std::pair<long, long>> drilled;
    int strokes = 0;
    for (size_t i = 0; i + 1 < r.size(); ++i) {
        if (r[i].code != 82 || r[i + 1].code != 81)
            continue;
        ++strokes;
        const auto m = numbers_of(r[i].data);
        const auto h = numbers_of(r[i + 1].data);
        ASSERT_EQ(m.size(), 10u);
        ASSERT_EQ(h.size(), 19u);
        EXPECT_EQ(h[1], h[14]) << "top above the hole";
        for (int k = 0; k < 5; ++k)
            for (int bit = 0; bit < 24; ++bit)
                if (static_cast<long>(m[5 + k]) & (1L << bit)) {
                    const int number = d.min_spindle + 24 * k + bit;
                    const HeadSpindle* s = nullptr;
                    for (const HeadSpindle& x : d.spindles)
                        if (x.number == number)
                            s = &x;
                    ASSERT_NE(s, nullptr);
                    drilled.insert({std::lround(h[1] + s->tip.x), std::lround(h[2] + s->tip.y)});
                }
    }
    EXPECT_EQ(strokes, 2) << text;
    ASSERT_EQ(drilled.size(), 4u) << text;
    for (const auto& p : xy)
        EXPECT_EQ(drilled.count({std::lround(p[0]), std::lround(p[1])}), 1u) << p[0] << " " << p[1];
    EXPECT_EQ(r.back().code, 80);
}

// One stroke as golden text: the header group under 1000 (the block as a kind-28
// block), the 82 with kind, colour, length, angle, diameter and masks, the 81 at
// the output point with the top one start height above, then 80.
TEST_F(DrillHeadTest, OneStrokeRecords)
{
    mark(7, 40, 8);
    NciBlock b;
    b.op_id = 7;
    b.drl_cycle = 81;
    b.drl_param[1] = 100;
    b.drl_param[6] = 5;
    std::vector<HeadHole> holes{hole(40, 8)};
    DrillHeadDef d = two_spindles();
    d.flags = 2;   // SINGLE: the hole point itself
    const std::string text = written([&](NciOut& out) { output_drill_head(out, 0, b, holes, d); });
    const std::string tail = "82\r\n1 3 12 0 8 2 0 0 0 0\r\n"
                             "81\r\n81 40 8 -12 0 100 0 0 0 0 5 0 0 0 40 8 5 0 6\r\n80\r\n\r\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    EXPECT_NE(text.find("1000\r\n"), std::string::npos);
}

// A hit written at once (no collection) keeps nine significant digits.
TEST_F(DrillHeadTest, HitRecordsKeepNineDigits)
{
    mark(7, 1234.5678, 0.125);
    current_setup.drill_aggr_cycle = 0x10;
    current_setup.drill_aggr_number = 3;
    NciBlock b;
    b.op_id = 7;
    std::vector<HeadHole> holes;
    int code = 0;
    const std::string text = written([&](NciOut& out) {
        EXPECT_EQ(collect_drill_head(out, code, b, 81, L"3 1234.5678 0.125 0 0 100 0 0 0 0 5 0 2 0 1234.5678 0.125 5 0 0 0",
                                     holes, 0),
                  0);
    });
    EXPECT_NE(text.find("81\r\n3 1234.5678 0.125 0 8 0 0 0 0 0 0 0 0 0 1234.5678 0.125 0 0 0\r\n"), std::string::npos)
        << text;
    EXPECT_TRUE(holes.empty());
    // The 100 form: the hit carries the first of the two short fields behind the top point.
    const std::string hit100 = written([&](NciOut& out) {
        collect_drill_head(out, code, b, 100,
                           L"0 1234.5678 0.125 0 5 2 0 100 1234.5678 0.125 5 7 3 0 1 0 0 0 1 0 0 0 1 0", holes, 0);
    });
    const auto r100 = records_of(hit100);
    ASSERT_FALSE(data_of(r100, 81).empty()) << hit100;
    const auto v100 = numbers_of(data_of(r100, 81)[0]);
    ASSERT_EQ(v100.size(), 19u);
    EXPECT_EQ(v100[17], 7);
    // Collecting mode (DRH): the hole waits for the end of the operation.
    current_setup.drill_aggr_cycle = 0x15;
    written([&](NciOut& out) { EXPECT_EQ(collect_drill_head(out, code, b, 100, L"0 1 2 3", holes, 4), 5); });
    ASSERT_EQ(holes.size(), 1u);
    EXPECT_EQ(holes[0].colour, -1);
}

// Unmatched holes and holes without a tool are reported once each, and not drilled.
TEST_F(DrillHeadTest, UnmatchedAndToollessHolesAreReported)
{
    mark(7, 0, 0);
    NciBlock b;
    b.op_id = 7;
    std::vector<HeadHole> holes{hole(0, 0), hole(100, 100)};
    DrillHeadDef d = two_spindles();
    for (HeadSpindle& s : d.spindles)
        s.value = 10;   // no spindle of the hole's diameter
    const std::string text = written([&](NciOut& out) { output_drill_head(out, 0, b, holes, d); });
    EXPECT_EQ(text.find("81\r\n"), std::string::npos);
    bool not_found = false, no_tool = false;
    for (const auto& call : host_.calls) {
        not_found = not_found || call.text == L"DRH|1 holes not found";
        no_tool = no_tool || call.text == L"DRH|1 holes has no tool";
    }
    EXPECT_TRUE(not_found);
    EXPECT_TRUE(no_tool);
}

// End to end: a 2x2 pattern on a drill-head setup through a post run, with the
// head file beside the post and the marks in the host data file: two strokes,
// each at the point where the first spindle's tip stands on its hole.
TEST_F(DrillHeadTest, KmvPostDrillsWithTheHead)
{
    write_file("m.pst", "# post\n");
    write_file("m.kmv", "SETUP 1 DRILL\nTILTING TABLE\nAXIS 1 0 0 0\nPOINT 0 0 0\nLIMIT -30 110 0.001 0 0 0\n"
                        "ROTATE TABLE\nAXIS 0 0 1 0\nPOINT 0 0 0\nDRILLCYCLE 81 DRH\nOUTPUT\n");
    write_file("m.drd", "HEAD2\n");
    write_file("HEAD2.DRH", "SORT (two spindles)\n5 0 0 0 50 8 1\n6 32 0 0 50 8 1\n");
    std::string host_data, holes;
    for (const auto& [x, y] : {std::pair{0, 0}, {32, 0}, {0, 32}, {32, 32}}) {
        host_data += "arc = 7 " + std::to_string(x) + " " + std::to_string(y) + " 0 4 360 1 3 1\n";
        host_data += "line = " + std::to_string(x) + " " + std::to_string(y) + " 0 " + std::to_string(x) + " " +
                     std::to_string(y) + " -12 3 1\n";
        holes += "81\n81 " + std::to_string(x) + " " + std::to_string(y) + " 0 0 100 0 0 0 0 5 0 2 0 " +
                 std::to_string(x) + " " + std::to_string(y) + " 5 0 0 0\n";
    }
    write_file("j.host", host_data);
    write_file("j.nci", "1050\n21 0 2024 1 2 3 4 5 j.nci\n1011\n0 0 0 0 0 0 0 0 0 0\n1012\n0 0 0 0 0 0 0 0 0 0\n"
                        "1013\n0 10 0 0 9 0 0 0 1 TOP\n1014\n1 0 0 0 1 0 0 0 1\n"
                        "1016\n7 1 81 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
                        "1001\n1 1 1 1 0 0 0 0 0 0 0 0 50 0 0 0 0 0\n" +
                            holes + "80\n\n999\n1 0 7\n1003\n0 0\n");
    const PostOutcome o = post_in_process(dir_ / "j.nci", dir_ / "m.pst", dir_ / "j.nc", dir_);
    ASSERT_EQ(o.status, 0) << o.said();
    const auto r = records_of(read_file("j.nc"));
    const auto strokes = data_of(r, 81);
    ASSERT_EQ(strokes.size(), 2u) << read_file("j.nc");
    std::set<long> rows;
    for (const std::string& s : strokes) {
        const auto v = numbers_of(s);
        EXPECT_EQ(v[1], 0);                 // the first spindle's tip stands at x 0
        EXPECT_EQ(v[3], 50 - 12);           // up by the tip's length, down by the mark's
        EXPECT_EQ(v[18], 5);
        rows.insert(std::lround(v[2]));
    }
    EXPECT_EQ(rows, (std::set<long>{0, 32}));
    for (const std::string& m : data_of(r, 82))
        EXPECT_EQ(numbers_of(m)[5], 3);    // spindles 5 and 6
}

// A saw aggregate passes the record through after the input's 82 values as read.
TEST_F(DrillHeadTest, SawPassThroughWritesTheInputs82Values)
{
    current_setup.saw_aggr = 1;
    NciBlock b;
    const double v82[10] = {0.5, -1.25, 3, 0, 0, 7, 0, 0, 0, 1.125};
    std::copy(v82, v82 + 10, b.drl_82);
    std::fill(b.drl_param, b.drl_param + 10, 9.0);   // an earlier 81's fields: not these
    std::vector<HeadHole> holes;
    int code = 0;
    const std::string line = "0 10 5 -8 0.25 250 0 0 0 0 25 5 0 0 10 5 25 0 0 0";
    const std::string text = written([&](NciOut& out) {
        collect_drill_head(out, code, b, 81, platform::from_utf8(line), holes, 0);
    });
    const auto r = records_of(text);
    ASSERT_EQ(data_of(r, 82).size(), 1u) << text;
    EXPECT_EQ(numbers_of(data_of(r, 82)[0]), std::vector<double>(v82, v82 + 10));
    ASSERT_EQ(data_of(r, 81).size(), 1u);
    EXPECT_EQ(data_of(r, 81)[0], line);
}

namespace {

// A job of one drill-head operation with full-circle marks of diameter 8 (line
// down 12) at `points`, its holes in that order, posted with HEAD2.DRH = `head`.
struct HeadJob {
    int status = 0;
    std::string output, nc, log;
    std::vector<Record> records;
};

HeadJob post_head_job(const std::filesystem::path& dir, const std::string& head,
                      const std::vector<std::pair<int, int>>& points)
{
    auto put = [&](const std::string& name, const std::string& text) {
        std::FILE* f = std::fopen((dir / name).string().c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    };
    auto get = [](const std::filesystem::path& p) {
        std::string text;
        if (std::FILE* f = std::fopen(p.string().c_str(), "rb")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
                text.append(buf, n);
            std::fclose(f);
        }
        return text;
    };
    put("m.pst", "# post\n");
    put("m.kmv", "SETUP 1 DRILL\nTILTING TABLE\nAXIS 1 0 0 0\nPOINT 0 0 0\nLIMIT -30 110 0.001 0 0 0\n"
                 "ROTATE TABLE\nAXIS 0 0 1 0\nPOINT 0 0 0\nDRILLCYCLE 81 DRH\nOUTPUT\n");
    put("m.drd", "HEAD2\n");
    std::filesystem::remove(dir / "HEAD2.DRH");
    if (!head.empty())
        put("HEAD2.DRH", head);
    std::string host_data, holes;
    for (const auto& [x, y] : points) {
        const std::string xs = std::to_string(x), ys = std::to_string(y);
        host_data += "arc = 7 " + xs + " " + ys + " 0 4 360 1 3 1\n";
        host_data += "line = " + xs + " " + ys + " 0 " + xs + " " + ys + " -12 3 1\n";
        holes += "81\n81 " + xs + " " + ys + " 0 0 100 0 0 0 0 5 0 2 0 " + xs + " " + ys + " 5 0 0 0\n";
    }
    put("j.host", host_data);
    put("j.nci", "1050\n21 0 2024 1 2 3 4 5 j.nci\n1011\n0 0 0 0 0 0 0 0 0 0\n1012\n0 0 0 0 0 0 0 0 0 0\n"
                 "1013\n0 10 0 0 9 0 0 0 1 TOP\n1014\n1 0 0 0 1 0 0 0 1\n"
                 "1016\n7 1 81 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
                 "1001\n1 1 1 1 0 0 0 0 0 0 0 0 50 0 0 0 0 0\n" +
                     holes + "80\n\n999\n1 0 7\n1003\n0 0\n");
    std::filesystem::remove(dir / "j.nc");
    std::filesystem::remove_all(dir / "KMV");
    HeadJob job;
    const PostOutcome o = post_in_process(dir / "j.nci", dir / "m.pst", dir / "j.nc", dir);
    job.status = o.status;
    job.output = o.said();
    job.nc = get(dir / "j.nc");
    job.records = records_of(job.nc);
    if (std::filesystem::exists(dir / "KMV"))
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "KMV"))
            job.log += get(e.path());
    return job;
}

// The spindle numbers of a stroke's five masks (24 bits each from `lowest`).
std::vector<int> mask_spindles(const std::vector<double>& m82, int lowest)
{
    std::vector<int> out;
    for (int k = 0; k < 5; ++k)
        for (int bit = 0; bit < 24; ++bit)
            if (std::lround(m82.at(5 + k)) & (1L << bit))
                out.push_back(lowest + 24 * k + bit);
    return out;
}

} // namespace

// A head whose spindles stand at x 10 and 42: holes at (0,0) and (32,0) are one
// stroke, written where the first spindle's tip lands on the first hole, so the
// written x plus each selected spindle's tip x is a hole's x, every hole once.
TEST_F(DrillHeadTest, KmvPostStrokeOfSpindlesOffTheHeadsOrigin)
{
    const HeadJob job = post_head_job(dir_, "SORT\n5 10 0 0 50 8 1\n6 42 0 0 50 8 1\n", {{0, 0}, {32, 0}});
    ASSERT_EQ(job.status, 0) << job.output;
    const auto m82 = data_of(job.records, 82);
    const auto h81 = data_of(job.records, 81);
    ASSERT_EQ(h81.size(), 1u) << job.nc;
    ASSERT_EQ(m82.size(), 1u);
    const std::map<int, double> tip_x{{5, 10}, {6, 42}};
    const auto v = numbers_of(h81[0]);
    std::multiset<long> drilled;
    for (int n : mask_spindles(numbers_of(m82[0]), 5)) {
        ASSERT_TRUE(tip_x.count(n)) << n;
        drilled.insert(std::lround(v[1] + tip_x.at(n)));
    }
    EXPECT_EQ(drilled, (std::multiset<long>{0, 32}));
    EXPECT_EQ(v[2], 0);
}

// The order of the strokes: SORT without brackets keeps the holes' order, no
// SORT at all takes the nearest first from the origin. One spindle: one stroke a hole.
TEST_F(DrillHeadTest, KmvPostSortWithoutBracketsKeepsTheOrder)
{
    const std::vector<std::pair<int, int>> points{{100, 0}, {0, 0}, {50, 0}};
    struct Case {
        const char* first_line;
        std::vector<long> xs;
    } const cases[] = {{"SORT", {100, 0, 50}}, {"SORT (as given)", {100, 0, 50}}, {"(nearest)", {0, 50, 100}}};
    for (const Case& k : cases) {
        const HeadJob job = post_head_job(dir_, std::string(k.first_line) + "\n5 0 0 0 50 8 1\n", points);
        ASSERT_EQ(job.status, 0) << job.output;
        std::vector<long> xs;
        for (const std::string& d : data_of(job.records, 81))
            xs.push_back(std::lround(numbers_of(d)[1]));
        EXPECT_EQ(xs, k.xs) << k.first_line;
    }
}

// Head files that would lose holes fail the run, naming the file and line; a
// head that merely lists a spindle no mask can select stays usable.
TEST_F(DrillHeadTest, KmvPostRefusesHeadFilesThatLoseHoles)
{
    struct Case {
        const char* what;
        std::string head;
        const char* names;   // in the log; empty: the run succeeds
    } const cases[] = {
        {"short spindle line", "SORT\n5 0 0 0 50 8\n", "HEAD2.DRH line 2: spindle line cannot be read"},
        {"not a number", "SORT\n5 0 0 0 50 8 1\n6 32 nan 0 50 8 1\n", "HEAD2.DRH line 3: spindle line cannot be read"},
        // Read as spindle 6 at x 0.5 it would drill nothing where the file says.
        {"fraction for a spindle number", "SORT\n5 0 0 0 50 8 1\n6.5 32 0 0 50 8 1\n",
         "HEAD2.DRH line 3: spindle line cannot be read"},
        {"no head file", "", "no spindle was read"},
        // The tip would be -inf; so would a stroke measured from it.
        {"tip beyond reach", "SORT\n5 0 0 -1e308 1e308 8 1\n", "HEAD2.DRH line 2: spindle value -1e+308 is beyond 1e+06"},
        {"diameter beyond reach", "SORT\n5 0 0 0 50 8 1\n6 32 0 0 50 2e6 1\n",
         "HEAD2.DRH line 3: spindle value 2e+06 is beyond 1e+06"},
        {"length beyond reach", "SORT\n5 0 0 0 50 8 1\n6 32 0 0 2e6 8 1\n",
         "HEAD2.DRH line 3: spindle value 2e+06 is beyond 1e+06"},
        {"hole given to spindle 125", "SORT\n5 0 0 0 50 10 1\n125 0 0 0 50 8 1\n",
         "HEAD2.DRH line 3: spindle 125 lies 120 or more above the lowest spindle 5"},
        {"spindle 125 listed, not used", "SORT\n5 0 0 0 50 8 1\n125 0 0 0 50 10 1\n", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const HeadJob job = post_head_job(dir_, k.head, {{0, 0}, {32, 0}});
        if (*k.names == 0) {
            EXPECT_EQ(job.status, 0) << job.output;
            EXPECT_EQ(data_of(job.records, 81).size(), 2u) << job.nc;
            continue;
        }
        EXPECT_NE(job.status, 0) << job.output;
        EXPECT_FALSE(std::filesystem::exists(dir_ / "j.nc"));
        EXPECT_NE((job.log + job.output).find(k.names), std::string::npos) << job.log << job.output;
    }
}
