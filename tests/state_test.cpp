// Engine state: defaults from the host, resets and record copies.
#include "engine/kmv_matrix.h"
#include "engine/kmv_sets.h"
#include "test_support.h"

using StateTest = EngineTest;

TEST_F(StateTest, ToleranceTableFromNciDecimals)
{
    // The rows fit these rules: round is 10^decimals and det_tol its inverse; arc_tol is the
    // larger of tol and 10 / 10^(k - 1), with k half the decimals rounded down; angle_tol is a
    // quarter of arc_tol. For 6 decimals k = 3, giving 10 / 100 = 0.1 and 0.025.
    struct Case { int decimals; double tol; int round; double det_tol, arc_tol, angle_tol; } cases[] = {
        {4, 0.0001, 10000, 0.0001, 1.0, 0.25},
        {6, 0.0001, 1000000, 0.000001, 0.1, 0.025},
        {6, 0.5, 1000000, 0.000001, 0.5, 0.125},      // a larger tolerance wins
        {3, 0.0001, 1000, 0.001, 10.0, 2.5},
        {1, 0.0001, 10, 0.1, 10.0, 2.5},              // k - 1 negative: the coarsest value
        {0, 20.0, 1, 1.0, 20.0, 5.0},
        {12, 0.0001, 1000000000, 1e-9, 0.01, 0.0025}, // capped at 9 decimals
    };
    for (const auto& c : cases) {
        // The host settings must be in place before the call, which derives the values in g from
        // them.
        host_.settings.n_places_nci = c.decimals;
        host_.settings.tol = c.tol;
        set_prm_defaults();
        SCOPED_TRACE(c.decimals);
        EXPECT_EQ(g.round, c.round);
        // The margin is relative because det_tol spans 1 down to 1e-9; a fixed one would be too
        // loose for the small values or too tight for the large.
        EXPECT_NEAR(g.det_tol, c.det_tol, c.det_tol * 1e-12);
        EXPECT_NEAR(g.arc_tol, c.arc_tol, 1e-15);
        EXPECT_NEAR(g.angle_tol, c.angle_tol, 1e-15);
        EXPECT_EQ(g.dist_tol, 0.0);
    }
    // The log gathers the lines of all passes, so both can be looked for after the loop. Ten to
    // the 9th is the largest power of ten a 32-bit int holds, hence the limit.
    EXPECT_NE(log_text().find("n_places_nci=12 is more than 9 decimals"), std::string::npos);
    EXPECT_NE(log_text().find("n_places_nci=4   round=10000"), std::string::npos);
}

TEST_F(StateTest, DefaultsFromHost)
{
    host_.settings.metric = true;
    host_.settings.tol = 0.002;
    host_.settings.curve_chord_dev = 0.01;
    set_prm_defaults();
    EXPECT_EQ(g.tvlength, 5.0);
    EXPECT_EQ(g.tolerance, 0.002);
    EXPECT_EQ(g.chord_dev, 0.01);
    EXPECT_EQ(g.maxopdeldybde, 7);
    EXPECT_EQ(g.machsim_move_order[0], L"ZXYRT");
    EXPECT_EQ(g.machsim_maxa, 360);
    EXPECT_EQ(g.machsim_maxdrap, 999);
    for (int i = 0; i < 30; ++i) {
        // Unused entries are -1, not 0, so clearing these tables to zero would not be enough.
        EXPECT_EQ(g.axis_index_table[i], -1);
        EXPECT_EQ(g.axis_int_index_table[i], -1);
    }
    host_.settings.metric = false;
    // A second call must replace the metric value, not keep what the first one set.
    set_prm_defaults();
    EXPECT_EQ(g.tvlength, 0.2);
}

TEST_F(StateTest, SecondReadStartsFromCleanState)
{
    set_prm_defaults();
    // Values a first read might leave behind. The array entries are not the first ones, so a reset
    // that reaches only element 0 would fail.
    g.index = 5;
    g.donotmp = 1;
    g.post_exe_count = 3;
    g.post_exe_args[1] = L"x";
    g.combomi[2].number = 4;
    g.combomi[2].text = L"a list";
    g.limits = 9;
    set_prm_defaults();
    EXPECT_EQ(g.index, 0);
    EXPECT_EQ(g.donotmp, 0);
    EXPECT_EQ(g.post_exe_count, 0);
    EXPECT_TRUE(g.post_exe_args[1].empty());
    EXPECT_EQ(g.combomi[2].number, 0);
    // This default is -1 while the number beside it goes back to 0.
    EXPECT_EQ(g.combomi[2].value, -1);
    EXPECT_TRUE(g.combomi[2].text.empty());
    EXPECT_EQ(g.limits, 0);
}

TEST_F(StateTest, ResetGlobalsKeepsTheSimulationStrings)
{
    set_prm_defaults();
    g.machsim_move_order[2] = L"kept";
    g.round = 1000;
    g.nci_move_count = 12;
    // Unlike set_prm_defaults, this leaves round at 0 instead of deriving it from the host, so the
    // defaults must be set again before round is used. Both a default string and a changed one
    // survive.
    reset_globals();
    EXPECT_EQ(g.machsim_move_order[0], L"ZXYRT");
    EXPECT_EQ(g.machsim_move_order[2], L"kept");
    EXPECT_EQ(g.round, 0);
    EXPECT_EQ(g.nci_move_count, 0);
}

TEST_F(StateTest, RecordsStartWithIdentityMatrices)
{
    // Construction alone gives the identity here; init_setup differs, as it leaves base_matrix at
    // zero.
    SetupRecord s;
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(s.plane[i], identity_matrix[i]);
        EXPECT_EQ(s.base_matrix[i], identity_matrix[i]);
        EXPECT_EQ(s.sing_base2[i], identity_matrix[i]);
        EXPECT_EQ(s.holder_matrix[i], identity_matrix[i]);
        EXPECT_EQ(s.tool_matrix[i], identity_matrix[i]);
    }
    EXPECT_EQ(s.direction[1].z, 0);
    NciBlock b;
    EXPECT_EQ(b.aggr_matrix[8], 1);
    EXPECT_EQ(b.rot_matrix[1], 0);
    EXPECT_TRUE(b.prm_lines.empty());
}

TEST_F(StateTest, CopiesAreDeep)
{
    NciBlock a;
    a.text = L"block";
    a.prm_lines.push_back({L"1 2 3\r\n", 20001});
    // The handle points at a itself, so after the copy b still refers to a and not to itself.
    a.handle = &a;
    NciBlock b;
    b = a;
    b.prm_lines[0].text = L"changed";
    b.text += L"!";
    EXPECT_EQ(a.prm_lines[0].text, L"1 2 3\r\n");
    EXPECT_EQ(a.text, L"block");
    EXPECT_EQ(b.handle, a.handle);   // the handle itself is shared

    SetupRecord s;
    s.name = L"head";
    s.desc = L"line\r\n";
    s.limit_max[1] = 360;
    // Assigning to the global takes a full copy: later changes to current_setup do not reach the
    // record it came from.
    current_setup = s;
    current_setup.name = L"other";
    EXPECT_EQ(s.name, L"head");
    EXPECT_EQ(current_setup.limit_max[1], 360);

    Move5x m;
    m.text = L"t";
    m.feed = -2;
    m.angles.tilt[1] = 45;
    Move5x c = m;
    c.text = L"u";
    EXPECT_EQ(m.text, L"t");
    EXPECT_EQ(c.feed, -2);
    EXPECT_EQ(c.angles.tilt[1], 45);
    // A move's attached text: appended to in a copy, emptied by an empty one, kept by itself.
    Move5x d = m;
    // The text grows from "t" to "tt" by the append and to "ttv" through edit(), while m, from
    // which d was copied, must keep "t".
    d.text += m.text;
    d.text.edit() += L"v";
    EXPECT_EQ(d.text, L"ttv");
    EXPECT_EQ(m.text, L"t");
    // Self-assignment through a reference. An assignment that dropped its own text before reading
    // the source would lose "ttv" here.
    Move5x& same = d;
    d = same;
    EXPECT_EQ(d.text, L"ttv");
    d = Move5x{};
    EXPECT_TRUE(d.text.empty());
    EXPECT_EQ(d.text.str(), L"");
    // An empty string assigned and an empty text appended must both still count as empty.
    d.text = std::wstring();
    d.text += Move5x{}.text;
    EXPECT_TRUE(d.text.empty());
}

TEST_F(StateTest, InitSetupGivesTheDefaultsAndForgetsEarlierLines)
{
    // A setup read before: init_setup restarts it whole.
    SetupRecord& s = setups[3];
    // s refers to the table entry itself, so the effect of init_setup(3) is seen through it. Each
    // value set here differs from its default, otherwise a skipped field would go unnoticed.
    s.name = L"old";
    s.desc = L"line\r\n";
    s.mode = MODE_NOCALC;
    s.present[0] = 1;
    s.limit_max[1] = 360;
    s.weight[2] = 7;
    s.plane[1] = 0.5;
    s.tool_matrix[0] = 0;
    s.drillrapidfeed = 500;
    // Guards against a reset that runs past its own entry.
    setups[4].name = L"neighbour";
    init_setup(3);

    EXPECT_TRUE(s.name.empty());
    EXPECT_TRUE(s.desc.empty());
    EXPECT_EQ(s.mode, 0u);
    EXPECT_EQ(s.present[0], 0);
    EXPECT_EQ(s.limit_max[1], 0);
    // Weights restart at 1, so a plain zero fill of the record would not do.
    for (double w : s.weight)
        EXPECT_EQ(w, 1.0);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(s.plane[i], identity_matrix[i]) << i;
        EXPECT_EQ(s.holder_matrix[i], identity_matrix[i]) << i;
        EXPECT_EQ(s.tool_matrix[i], identity_matrix[i]) << i;
        EXPECT_EQ(s.base_matrix[i], 0) << i;   // built later by post_init_setup
        EXPECT_EQ(s.sing_base1[i], 0) << i;
    }
    // The starting axes are x for base0 and z for tool0.
    EXPECT_EQ(s.base0.x, 1);
    EXPECT_EQ(s.base0.z, 0);
    EXPECT_EQ(s.tool0.z, 1);
    EXPECT_EQ(s.tool0.x, 0);
    EXPECT_EQ(s.drillrapidfeed, -1.0);
    EXPECT_EQ(s.drillrapidfeed_low, -1);
    EXPECT_EQ(s.drillrapidfeed_high, 9999);
    EXPECT_EQ(setups[4].name, L"neighbour");

    // Outside the table nothing is written.
    init_setup(-1);
    // MAX_SETUPS is one past the last valid index.
    init_setup(MAX_SETUPS);
    EXPECT_EQ(setups[0].name, L"");
    // An initialised entry would have weight 1, so 0 shows that the last entry was not touched.
    EXPECT_EQ(setups[MAX_SETUPS - 1].weight[0], 0);
}
