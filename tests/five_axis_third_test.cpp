// Simultaneous five-axis moves (record 11) on machines with a table third axis
// off the origin (both table forms; tilt head over rotate table, both tables,
// both heads), through a post run, under each rule that chooses the third angle
// and with an indexed third axis. The tool vector rebuilt from each written
// record's angles by the test's own turns (machine_model.h) is the input's, and
// the written position carried back through the model is the input point. A
// continuous third axis without an OPTIMIZE rule is refused with the limit error.
#include "machine_model.h"
#include "post_support.h"
#include "run_support.h"
#include "simul_support.h"
#include "test_support.h"

#include <cmath>
#include <string>

namespace {

using model::ChainMachine;
using model::ThirdKind;

const Vec3 X{1, 0, 0}, Y{0, 1, 0}, Z{0, 0, 1};
const Vec3 P0{3, -7, 45}, P1{12, 5, -20}, P2{-4, 9, 16};

std::string vec_text(const Vec3& v) { return fmt::format("{} {} {}", v.x, v.y, v.z); }

class FiveAxisThirdTest : public EngineTest {};

} // namespace

TEST_F(FiveAxisThirdTest, WrittenAnglesAndPositionsFollowTheInput)
{
    struct Move {
        Vec3 p, tool;
    };
    const Move moves[] = {{{10, 20, 5}, cone(20, 0)},   {{10, 20, -1}, cone(20, 0)}, {{0, 20, -1}, cone(25, 30)},
                          {{-10, 15, -1}, cone(30, 60)}, {{-20, 5, -1}, cone(30, 90)}, {{-20, 5, 20}, cone(30, 90)}};
    std::string body;
    for (const Move& m : moves) {
        const Vec3 q{m.p.x + 10 * m.tool.x, m.p.y + 10 * m.tool.y, m.p.z + 10 * m.tool.z};
        body += fmt::format("11\n{:.9g} {:.9g} {:.9g} {:.9g} {:.9g} {:.9g} 500 1 0 {:.9g} {:.9g} {:.9g} 0 0 0\n", m.p.x,
                            m.p.y, m.p.z, q.x, q.y, q.z, m.tool.x, m.tool.y, m.tool.z);
    }
    write_file("t.nci", "1050\n21 0 2024 1 2 3 4 5 t.nci\n1011\n0 0 0 0 0 0 0 0 0 0\n1012\n0 0 0 0 0 0 0 0 0 0\n"
                        "1013\n0 10 0 0 9 0 0 0 1 TOP\n1014\n1 0 0 0 1 0 0 0 1\n"
                        "1016\n1 1 3 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
                        "1001\n1 1 1 1 0 0 0 0 0 0 0 0 50 0 0 0 0 0\n" +
                            body + "999\n1 0 1\n1003\n0 0\n");
    write_file("t.pst", "# post\n");
    struct Third {
        const char* header;
        ThirdKind kind;
    };
    const Third thirds[] = {{"THIRD TABLE", ThirdKind::table}, {"THIRD2 TABLE", ThirdKind::table2}};
    const char* rules[] = {"OPTIMIZE NEARPREVALL", "OPTIMIZE NEARPREV1", "OPTIMIZE DIRECTION 0 0 1",
                           "OPTIMIZE POSITION 0 0 1", "OPTIMIZE TRY", ""};
    struct Mounting {
        const char* name;
        bool tilt_head, rotate_head;
    };
    const Mounting mountings[] = {{"head-table", true, false}, {"table-table", false, false}, {"head-head", true, true}};
    for (const Mounting& mt : mountings)
    for (const Third& t : thirds)
        for (const char* rule : rules)
            for (double res3 : {0.001, 15.0}) {
                SCOPED_TRACE(fmt::format("{}, {}, {}, step {}", mt.name, t.header, *rule ? rule : "no OPTIMIZE", res3));
                write_file("t.kmv", std::string(mt.tilt_head ? "TILTING HEAD" : "TILTING TABLE") +
                                        "\nAXIS 1 0 0 0\nPOINT " + vec_text(P0) + "\nLIMIT -110 110 0.001 0 0 0\n" +
                                        (mt.rotate_head ? "ROTATE HEAD" : "ROTATE TABLE") + "\nAXIS 0 0 1 0\nPOINT " +
                                        vec_text(P1) + "\nLIMIT -99999 99999 0.001 0 0 0\n" + t.header +
                                        "\nAXIS 0 1 0 0\nPOINT " + vec_text(P2) +
                                        fmt::format("\nLIMIT -90 90 {} 0 0 0\n", res3) + rule + "\nOUTPUT\n");
                std::filesystem::remove(dir_ / "t.nc");
                const PostOutcome o = post_in_process(dir_ / "t.nci", dir_ / "t.pst", dir_ / "t.nc", dir_);
                if (!*rule && res3 < 1) {
                    // A continuous third axis with no rule to choose its angle
                    // move by move: the batch is refused, nothing is guessed.
                    EXPECT_EQ(o.status, 1);
                    EXPECT_NE(o.reason.find("OPTIMIZE line must name"), std::string::npos) << o.reason;
                    EXPECT_FALSE(std::filesystem::exists(dir_ / "t.nc"));
                    continue;
                }
                ASSERT_EQ(o.status, 0) << o.reason;
                ChainMachine c;
                c.m.tilt = AxisDef{true, mt.tilt_head, X, P0};
                c.m.rotate = AxisDef{true, mt.rotate_head, Z, P1};
                c.third = t.kind;
                c.third_dir = Y;
                c.third_point = P2;
                size_t k = 0;
                for (const std::string& d : data_of(records_of(read_file("t.nc")), 11)) {
                    const auto v = numbers_of(d);
                    ASSERT_EQ(v.size(), 12u) << d;
                    if (k >= std::size(moves))
                        break;
                    const Move& m = moves[k];
                    const Vec3 tool = model::chain_tool_in_part(c, v[3], v[4], v[5]);
                    const Vec3 p = model::chain_part_point(c, Vec3{v[0], v[1], v[2]}, v[3], v[4], v[5]);
                    // inserted points lie between the input's; compare with the input point they end at
                    if (distance_vec3(p, m.p) < 2e-3) {
                        EXPECT_LT(angle_between(tool, m.tool), 0.01) << k << " " << d;
                        ++k;
                    }
                }
                EXPECT_EQ(k, std::size(moves)) << read_file("t.nc");
            }
}
