// run_support.h - running the toolpath run on small NCI texts in tests.
#pragma once

#include "test_support.h"

#include "dialogs/CprgssDialog/CprgssDialog.h"
#include "engine/kmv_nci.h"
#include "engine/kmv_run.h"

#include <sstream>
#include <string>
#include <vector>

struct Record {
    int code = 0;
    std::string data;
};

// The records of an NCI text (CR LF or LF line ends).
inline std::vector<Record> records_of(const std::string& text)
{
    std::vector<Record> out;
    std::istringstream in(text);
    std::string code, data;
    while (std::getline(in, code)) {
        if (!code.empty() && code.back() == '\r')
            code.pop_back();
        if (!std::getline(in, data))
            data.clear();
        if (!data.empty() && data.back() == '\r')
            data.pop_back();
        out.push_back(Record{std::stoi(code), data});
    }
    return out;
}

inline std::vector<double> numbers_of(const std::string& data)
{
    std::vector<double> v;
    std::istringstream in(data);
    double x;
    while (in >> x)
        v.push_back(x);
    return v;
}

// The data lines of every record with this code, in order.
inline std::vector<std::string> data_of(const std::vector<Record>& records, int code)
{
    std::vector<std::string> out;
    for (const Record& r : records)
        if (r.code == code)
            out.push_back(r.data);
    return out;
}

// A written file's last angle record (code `angles_code`) and the positions
// (x, y, z) of its records 0 and 1, in order.
struct WrittenPositions {
    std::vector<double> angles;
    std::vector<Vec3> points;
};

inline WrittenPositions written_positions(const std::string& text, int angles_code = 30001)
{
    WrittenPositions out;
    for (const Record& r : records_of(text)) {
        if (r.code == angles_code)
            out.angles = numbers_of(r.data);
        if (r.code == 0 || r.code == 1) {
            const auto v = numbers_of(r.data);
            if (v.size() < 4) {
                ADD_FAILURE() << "a motion record without a position: " << r.data;
                continue;
            }
            out.points.push_back(Vec3{v[1], v[2], v[3]});
        }
    }
    return out;
}

class RunFixture : public EngineTest {
protected:
    int tool = -1, op_id = -1;
    int16_t type = -1, cycle = -1;

    void SetUp() override
    {
        EngineTest::SetUp();
        set_prm_defaults();   // tolerances as a parameter file leaves them
        g.round = 10000;      // four output decimals
        g.ignore = 1;
    }

    // Runs the conversion of `nci`; the output text in `out_text`.
    int convert(const std::string& nci, std::string& out_text, int set_count = 1, CprgssDialog* progress = nullptr)
    {
        write_file("in.nci", nci);
        NciOut out;
        EXPECT_TRUE(out.open(path("KMV_OUT.NCI")));
        std::FILE* in = platform::open_file(path("in.nci"), "rb");
        EXPECT_NE(in, nullptr);
        const int result = run(out, in, path("in.nci"), path("post.pst"), set_count, 0, progress, tool, op_id, type,
                               cycle);
        std::fclose(in);
        EXPECT_TRUE(out.close());
        out_text = read_file("KMV_OUT.NCI");
        return result;
    }
};
