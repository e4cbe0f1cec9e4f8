// Debug drawing of the simultaneous moves, read back from the scripted host's
// recorded calls.
#include "test_support.h"

#include "engine/kmv_simul.h"

namespace {

class SimulDrawTest : public EngineTest {};

} // namespace

// A line from p to q goes into the part as one stored line entity with the
// host's current attributes, on the level DEBUG IGNORE + level; nothing is drawn
// with the pen.
TEST_F(SimulDrawTest, VectorsAreStoredAsLinesOnTheLimitModesLevel)
{
    host_.main_attrib = host::Attributes{7, 3, 2, 4};
    struct Case {
        int ignore, level, want_level;
    };
    const Case cases[] = {{0, 1, 1}, {0, 5, 5}, {101, 2, 103}, {150, 0, 150}};
    const Vec3 p{1.5, -2, 3.25}, q{-4, 5.5, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ignore);
        host_.stored.clear();
        g.ignore = c.ignore;
        draw_simul_vectors(p, q, c.level);
        ASSERT_EQ(host_.stored.size(), 1u);
        const host::StoredEntity& e = host_.stored[0];
        EXPECT_EQ(e.entity.kind, host::ENTITY_LINE);
        EXPECT_EQ(e.level, c.want_level);
        EXPECT_EQ(e.entity.p1[0], 1.5);
        EXPECT_EQ(e.entity.p1[1], -2);
        EXPECT_EQ(e.entity.p1[2], 3.25);
        EXPECT_EQ(e.entity.p2[0], -4);
        EXPECT_EQ(e.entity.p2[1], 5.5);
        EXPECT_EQ(e.entity.p2[2], 0);
        EXPECT_EQ(e.attributes.color, 7);
        EXPECT_EQ(e.attributes.level, 3);
        EXPECT_EQ(e.attributes.style, 2);
        EXPECT_EQ(e.attributes.width, 4);
    }
    EXPECT_TRUE(host_.drawn.empty());
}
