// The records of the OUTPUT keywords in a five-axis run, through `kmv post` on the
// table-table example: the codes they come under and the third field of the
// angle record on a machine without a third axis. KMV_OUT.NCI is read back here.
#include "command_support.h"
#include "run_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const int ANGLES_CODE = 30001;   // the example's OUTPUT line "ANGLES 30001"

// A text with each `from` line replaced by `to` (whole lines, LF or CR LF).
std::string replace_line(const std::string& text, const std::string& from, const std::string& to)
{
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(at, end - at);
        std::string bare = line;
        while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r'))
            bare.pop_back();
        out += bare == from ? to + line.substr(bare.size()) : line;
        at = end;
    }
    return out;
}

// kmv post on the example: its NCI file and definition, each first passed
// through its edit. The KMV_OUT.NCI it wrote.
class OutputKeywordRecords : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("kmv_output_keywords_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string post(const std::function<std::string(std::string)>& nci_edit,
                     const std::function<std::string(std::string)>& kmv_edit)
    {
        const fs::path ex = KMV_EXAMPLES;
        fs::remove_all(dir / "run");
        fs::create_directories(dir / "run");
        const fs::path run = dir / "run";
        std::string nci = slurp(ex / "table_table.nci"), kmv = slurp(ex / "table_table.kmv");
        EXPECT_FALSE(nci.empty() || kmv.empty()) << ex;
        spit(run / "table_table.nci", nci_edit ? nci_edit(nci) : nci);
        spit(run / "table_table.kmv", kmv_edit ? kmv_edit(kmv) : kmv);
        fs::copy_file(ex / "table_table.pst", run / "table_table.pst");
        fs::copy_file(ex / "table_table.host", run / "table_table.host");
        std::string said;
        const int rc = run_command(std::string(KMV_CLI_PATH) + " post '" + (run / "table_table.nci").string() + "' '" +
                                       (run / "table_table.pst").string() + "' '" + (run / "out.nc").string() +
                                       "' --work '" + run.string() + "'",
                                   dir, said);
        EXPECT_EQ(rc, 0) << said;
        return slurp(run / "KMV_OUT.NCI");
    }
};

std::function<std::string(std::string)> with_output(const std::string& lines)
{
    // The definition ends in its OUTPUT section.
    return [lines](std::string kmv) { return kmv + lines; };
}

// The k-th five-axis move of the example (from 1) given a feed and a position
// code instead of its own "500 00".
std::string retimed(std::string nci, int k, const std::string& feed_and_position)
{
    size_t at = 0;
    for (int n = 0; n < k; ++n) {
        at = nci.find("\n11\n", at);
        if (at == std::string::npos)
            return nci;
        at += 4;
    }
    const size_t end = nci.find('\n', at);
    const size_t f = nci.find(" 500 00 ", at);
    if (f != std::string::npos && f < end)
        nci.replace(f, 8, " " + feed_and_position + " ");
    return nci;
}

} // namespace

// A MOVEDIST line gives each five-axis move a pair record under its code, and
// only under a user code: "MOVEDIST 0 W" and a low code leave the file as it is
// without the line (never a record under -1 or 0 that a post would misread).
TEST_F(OutputKeywordRecords, MovedistWritesOnlyUnderItsUserCode)
{
    const std::string plain = post({}, {});
    ASSERT_FALSE(plain.empty());
    const std::vector<Record> plain_records = records_of(plain);

    struct Case {
        const char* line;
        int code;   // the records' code; 0: none written
    } cases[] = {
        {"MOVEDIST 30027\n", 30027},
        {"MOVEDIST 0 W\n", 0},
        {"MOVEDIST 0\n", 0},
        {"MOVEDIST 20000 W\n", 0},
        {"MOVEDIST -1 W\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string text = post({}, with_output(c.line));
        const std::vector<Record> recs = records_of(text);
        for (const Record& r : recs)
            EXPECT_GE(r.code, 0) << r.data;
        if (c.code == 0) {
            EXPECT_EQ(text, plain);
            continue;
        }
        // One pair before each five-axis move but the run's first, its part
        // length the move's sixth field (the example has no third axis).
        size_t fives = 0, pairs = 0;
        for (size_t i = 0; i < recs.size(); ++i) {
            if (recs[i].code == 11)
                ++fives;
            if (recs[i].code != c.code)
                continue;
            ++pairs;
            const std::vector<double> v = numbers_of(recs[i].data);
            ASSERT_EQ(v.size(), 2u) << recs[i].data;
            ASSERT_LT(i + 1, recs.size());
            ASSERT_EQ(recs[i + 1].code, 11);
            const std::vector<double> move = numbers_of(recs[i + 1].data);
            ASSERT_GE(move.size(), 6u);
            EXPECT_EQ(v[1], move[5]) << recs[i + 1].data;
        }
        EXPECT_EQ(fives, 25u);
        EXPECT_EQ(pairs, fives - 1);
        EXPECT_EQ(recs.size(), plain_records.size() + pairs);
    }
}

// On a machine without a third axis the angle record's third field is 0 in
// every header group, also in one written again inside a five-axis run: record
// 11 carries the move's length in that place, the angle record never. The
// repeated header comes where the run is taken up again (a rapid leaving with
// position 50, a rapid entering with 40) at a rotate angle further from the
// last written than the rotate axis's largest step (30 here).
TEST_F(OutputKeywordRecords, AnglesThirdFieldWithoutThirdAxisIsZero)
{
    const auto step30 = [](std::string kmv) { return replace_line(kmv, "AXIS 0 0 1 0", "AXIS 0 0 1 30"); };
    const auto step30_nevercalc = [step30](std::string kmv) {
        return replace_line(step30(kmv), "OUTPUT", "NEVERCALC\nOUTPUT");
    };
    const auto taken_up = [](std::string nci) { return retimed(retimed(nci, 10, "-2 50"), 11, "-2 40"); };
    struct Case {
        const char* name;
        std::function<std::string(std::string)> nci, kmv;
        size_t headers;   // angle records written
    } cases[] = {
        {"the example", {}, {}, 3},
        {"taken up at a far rotate angle", taken_up, step30, 4},
        {"the same with NEVERCALC (the length on the machine)", taken_up, step30_nevercalc, 4},
        {"taken up at a near rotate angle: no header", taken_up, {}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Record> recs = records_of(post(c.nci, c.kmv));
        const std::vector<std::string> angles = data_of(recs, ANGLES_CODE);
        EXPECT_EQ(angles.size(), c.headers);
        for (const std::string& a : angles) {
            const std::vector<double> v = numbers_of(a);
            ASSERT_EQ(v.size(), 11u) << a;
            EXPECT_EQ(v[2], 0) << a;
        }
        // The moves themselves still carry their lengths there.
        double longest = 0;
        for (const std::string& m : data_of(recs, 11)) {
            const std::vector<double> v = numbers_of(m);
            ASSERT_GE(v.size(), 6u) << m;
            longest = std::max(longest, v[5]);
        }
        EXPECT_GT(longest, 5) << "the moves of the example are about 5.2 long";
    }
}
