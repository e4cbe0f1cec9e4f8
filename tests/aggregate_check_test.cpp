// The aggregate-head check: its dialog run as the tool command runs it, driven
// by scripts, over a host with planes, operations and their NCI data.
#include "command_support.h"
#include "dialogs/AggregateCheck/AggregateCheck.h"
#include "engine/kmv_main.h"
#include "command_support.h"
#include "test_support.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

// Front: X along world X, Y along world Z, Z toward world -Y.
const host::Matrix33 front = {{host::P3D(1, 0, 0), host::P3D(0, 0, 1), host::P3D(0, -1, 0)}};
const host::Matrix33 top = {{host::P3D(1, 0, 0), host::P3D(0, 1, 0), host::P3D(0, 0, 1)}};

double dot(const double a[3], const host::P3D& b) { return a[0] * b.x + a[1] * b.y + a[2] * b.z; }
double dot(const host::P3D& a, const host::P3D& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

class AggregateCheckTest : public EngineTest {
protected:
    ui::Script script;

    void SetUp() override
    {
        // The table tests run several cases in one test: each starts clean.
        host_ = host::ScriptedHost();
        script = ui::Script();
        EngineTest::SetUp();
        host::Plane t;
        t.id = 1;
        t.name = L"Top";
        t.matrix = top;
        t.view_no = 1;
        host::Plane f;
        f.id = 2;
        f.name = L"Front";
        f.matrix = front;
        f.origin[2] = 5;
        f.view_no = 2;
        f.work_offset = 1;
        host_.planes = {t, f};
        auto op = [](int id, int type, int plane) {
            host::Operation o;
            o.id = id;
            o.toolpath_type = type;
            o.tool_plane_id = o.construction_plane_id = plane;
            return o;
        };
        host_.operations = {op(20, 1, 2), op(21, 3, 1), op(22, 1, 1), op(23, 1, 2)};
        auto rec = [](int id, int code, int first = 0, double x = 0, double y = 0, double z = 0) {
            host::NciRecord r;
            r.operation_id = id;
            r.code = code;
            r.first_int = first;
            r.point[0] = x;
            r.point[1] = y;
            r.point[2] = z;
            return r;
        };
        // Operation 21's first record is a tool change right after 20's records.
        host_.nci = {rec(20, 1001, 0, 10, 20, 30), rec(20, 1028, 1), rec(20, 1013), rec(20, 1013),
                     rec(21, 1001, 0, 1, 2, 3),    rec(21, 1028, 0), rec(21, 1013),
                     rec(23, 1028, 2),             rec(23, 1002, 0, 0, 0, 0), rec(23, 1013)};
    }

    AggregateCheckDialog* dialog = nullptr;
    // Runs the command with the script; `look` actions reach the dialog.
    void run() { m_main_aggregate_check(); }
    ui::Action look(std::function<void(AggregateCheckDialog&)> f)
    {
        return ui::inspect([f](ui::Dialog& d) { f(dynamic_cast<AggregateCheckDialog&>(d)); });
    }
    const host::Solid* solid(const std::wstring& name) const
    {
        for (const host::Solid& s : host_.solids)
            if (s.name == name)
                return &s;
        return nullptr;
    }
    std::vector<std::wstring> calls(const std::string& name) const
    {
        std::vector<std::wstring> out;
        for (const host::Call& c : host_.calls)
            if (c.name == name)
                out.push_back(c.text);
        return out;
    }
};

} // namespace

// The list, the first cut drawn at once, the solids where the tool change is.
TEST_F(AggregateCheckTest, ListsOperationsAndDrawsTheFirstCut)
{
    ui::UserScope scope(&script);
    script.then(look([&](AggregateCheckDialog& d) {
              EXPECT_EQ(d.caption, L"KMV Aggregate Check");
              EXPECT_EQ(d.tree.dump(), L"[0][b] Op 1 - Contour\n"
                                       L"  [0] Cut 1\n"
                                       L"  [0] Cut 2\n"
                                       L"[0] Op 2 - Pocket - Not aggregate tool\n"
                                       L"[0] Op 3 - Contour - Needs regeneration\n"
                                       L"[0][b] Op 4 - Contour\n"
                                       L"  [0] Cut 1\n");
              EXPECT_EQ(d.tree.GetSelectedItem(), d.tree.find({L"Op 1", L"Cut 1"}));
              EXPECT_EQ(d.GetFocus(), &d.tree);
              EXPECT_EQ(d.log.text, L"OpIdn 20 - Cut 1 selected\r\n");
              EXPECT_TRUE(d.slider.enabled);
              EXPECT_TRUE(d.label.visible);
              EXPECT_EQ(d.label.text, L"0");
              EXPECT_TRUE(d.log.read_only);
              EXPECT_EQ(d.tree.font, (ui::Font{L"Calibri (Body)", -11, 470, ui::DEFAULT_CHARSET, 0x30}));
              // The entries: the tool change of each operation's own records.
              ASSERT_EQ(d.entries.size(), 3u);
              EXPECT_EQ(d.entries[20].tool_change[0], 10);
              EXPECT_EQ(d.entries[20].tool_change[1], 20);
              EXPECT_EQ(d.entries[20].cuts.size(), 2u);
              EXPECT_EQ(d.entries[21].holder_type, 0);
              EXPECT_EQ(d.entries[23].holder_type, 2);
              EXPECT_EQ(d.entries.count(22), 0u);
          }))
        .then(ui::click(ui::IDCANCEL));
    run();
    // The solids stood at the tool change (10, 20, 30) in the Front plane: carried
    // back into the plane by its axes.
    const std::vector<std::wstring> made = calls("sld_new_primitive");
    EXPECT_EQ(made, (std::vector<std::wstring>{L"17|Aggregate_Tool_Check", L"15|Aggregate_Head_Check"}));
    EXPECT_TRUE(host_.solids.empty());   // removed when the dialog went
    EXPECT_EQ(script.opened, std::vector<std::string>{"AggregateCheckDialog"});
}

TEST_F(AggregateCheckTest, SolidsStandAtTheToolChangeAndTurnWithTheSlider)
{
    ui::UserScope scope(&script);
    auto check_solids = [&](double degrees) {
        const host::Solid* tool = solid(L"Aggregate_Tool_Check");
        const host::Solid* head = solid(L"Aggregate_Head_Check");
        ASSERT_TRUE(tool && head);
        const host::P3D& x = front.row[0];
        const host::P3D& y = front.row[1];
        const host::P3D& z = front.row[2];
        // The tool's base, back in plane coordinates: the tool change.
        EXPECT_NEAR(dot(tool->origin, x), 10, 1e-9);
        EXPECT_NEAR(dot(tool->origin, y), 20, 1e-9);
        EXPECT_NEAR(dot(tool->origin, z), 30, 1e-9);
        EXPECT_EQ(tool->values, (std::vector<double>{5, 50, 0, 360}));
        EXPECT_EQ(head->values, (std::vector<double>{80, 230, 80}));
        // The axes: Z stays; X turned counterclockwise about Z.
        const double a = degrees * M_PI / 180;
        for (const host::Solid* s : {tool, head}) {
            EXPECT_NEAR(dot(s->axes[0], z), 1, 1e-9);
            EXPECT_NEAR(dot(s->axes[1], x), std::cos(a), 1e-9);
            EXPECT_NEAR(dot(s->axes[1], y), std::sin(a), 1e-9);
            EXPECT_NEAR(dot(s->axes[2], x), -std::sin(a), 1e-9);
        }
        // The head 50 up the tool and 90 along the turned Y.
        double off[3];
        for (int k = 0; k < 3; ++k)
            off[k] = head->origin[k] - tool->origin[k];
        EXPECT_NEAR(dot(off, z), 50, 1e-9);
        EXPECT_NEAR(dot(off, x), -90 * std::sin(a), 1e-9);
        EXPECT_NEAR(dot(off, y), 90 * std::cos(a), 1e-9);
    };
    script.then(ui::inspect([&](ui::Dialog&) { check_solids(0); }))
        .then(ui::slide(AggregateCheckDialog::IDC_SLIDER, 2))
        .then(ui::slide(AggregateCheckDialog::IDC_SLIDER, 5))
        .then(look([&](AggregateCheckDialog& d) {
            check_solids(25);
            EXPECT_EQ(d.label.text, L"25");
            EXPECT_EQ(d.entries[20].rotation_step, 5);
        }))
        // another operation: solids gone, slider off; back: the step and the solids again
        .then(ui::select_entry(AggregateCheckDialog::IDC_TREE, {L"Op 2"}))
        .then(look([&](AggregateCheckDialog& d) {
            EXPECT_TRUE(host_.solids.empty());
            EXPECT_FALSE(d.slider.enabled);
            EXPECT_FALSE(d.label.visible);
            EXPECT_EQ(d.slider.GetPos(), 0);
            EXPECT_EQ(d.log.text, L"");
        }))
        .then(ui::slide(AggregateCheckDialog::IDC_SLIDER, 3))   // disabled: refused
        .then(ui::select_entry(AggregateCheckDialog::IDC_TREE, {L"Op 3"}))
        .then(ui::select_entry(AggregateCheckDialog::IDC_TREE, {L"Op 1", L"Cut 2"}))
        .then(look([&](AggregateCheckDialog& d) {
            EXPECT_EQ(d.slider.GetPos(), 5);
            check_solids(25);
        }))
        .then(ui::slide(AggregateCheckDialog::IDC_SLIDER, 71))
        .then(look([&](AggregateCheckDialog& d) {
            EXPECT_EQ(d.label.text, L"355");
            EXPECT_EQ(d.label.rect.left + 13, d.slider.rect.left + d.slider.rect.width - 13);
        }))
        .then(ui::slide(AggregateCheckDialog::IDC_SLIDER, -71))
        .then(look([&](AggregateCheckDialog& d) {
            EXPECT_EQ(d.label.text, L"-355");
            EXPECT_EQ(d.label.rect.left + 13, d.slider.rect.left + 13);
            check_solids(-355);
        }))
        .then(ui::click(ui::IDCANCEL));
    run();
    // 2 steps, then 3 more (not 5); after the redraw 5 at once.
    const std::vector<std::wstring> turns = calls("rotate_silent");
    ASSERT_GE(turns.size(), 8u);
    EXPECT_EQ(turns[0], L"1|0.000000");
    EXPECT_EQ(turns[2], L"1|10.000000");
    EXPECT_EQ(turns[4], L"1|15.000000");
    EXPECT_EQ(script.refusals, std::vector<std::wstring>{L"AggregateCheckDialog: select 3 line 3"});
    EXPECT_TRUE(host_.solids.empty());
    // Cancel: nothing changed.
    EXPECT_EQ(host_.planes.size(), 2u);
    EXPECT_EQ(host_.count("operation_manager"), 0);
    EXPECT_EQ(host_.operations[0].tool_plane_id, 2);
}

// OK: a positive step gives the operation a plane turned by its angle, shared
// by operations turned alike on the same plane; a step of 0 or below is logged
// and changes nothing.
TEST_F(AggregateCheckTest, OkGivesTurnedOperationsATurnedPlane)
{
    struct Case {
        const char* what;
        int step20, step23;
        bool existing;   // the host has the turned plane already
    } cases[] = {{"shared", 3, 3, false}, {"negative", 3, -3, false}, {"found", 3, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        if (c.existing) {
            host::Plane p = host_.planes[1];
            p.id = 7;
            p.name = L"Mine";
            host::rotate_about_axis(p.matrix, 2, 15);
            host_.planes.push_back(p);
        }
        ui::UserScope scope(&script);
        script.then(ui::slide(AggregateCheckDialog::IDC_SLIDER, c.step20))
            .then(ui::select_entry(AggregateCheckDialog::IDC_TREE, {L"Op 4", L"Cut 1"}))
            .then(ui::slide(AggregateCheckDialog::IDC_SLIDER, c.step23))
            .then(ui::click(ui::IDOK));
        run();
        const int want = c.existing ? 7 : 3;
        const host::Plane* turned = host_.plane_by_id(want);
        ASSERT_NE(turned, nullptr);
        if (!c.existing) {
            EXPECT_EQ(turned->name, L"Front Rotated 15.000000");
            EXPECT_EQ(host_.planes.size(), 3u);   // one plane for both
            EXPECT_EQ(turned->work_offset, 1);
            EXPECT_EQ(turned->origin[2], 5);
        } else {
            EXPECT_EQ(host_.count("Planes.Add"), 0);
        }
        // Turned 15 degrees about the Front plane's Z, and still a frame.
        const double a = 15 * M_PI / 180;
        EXPECT_NEAR(dot(turned->matrix.row[0], front.row[0]), std::cos(a), 1e-9);
        EXPECT_NEAR(dot(turned->matrix.row[0], front.row[1]), std::sin(a), 1e-9);
        EXPECT_NEAR(dot(turned->matrix.row[1], front.row[0]), -std::sin(a), 1e-9);
        EXPECT_NEAR(dot(turned->matrix.row[2], front.row[2]), 1, 1e-9);
        for (int r = 0; r < 3; ++r)
            EXPECT_NEAR(dot(turned->matrix.row[r], turned->matrix.row[r]), 1, 1e-9);
        const host::Operation& op20 = host_.operations[0];
        EXPECT_EQ(op20.tool_plane_id, want);
        EXPECT_EQ(op20.construction_plane_id, want);
        EXPECT_EQ(op20.dirty, 1);
        const host::Operation& op23 = host_.operations[3];
        EXPECT_EQ(op23.tool_plane_id, c.step23 > 0 ? want : 2);
        EXPECT_EQ(op23.dirty, c.step23 > 0 ? 1 : 0);
        EXPECT_EQ(host_.count("operation_manager"), c.step23 > 0 ? 2 : 1);
        EXPECT_NE(log_text().find("Op 23 - Rotation " + std::to_string(c.step23)), std::string::npos);
        EXPECT_TRUE(host_.solids.empty());
        TearDown();
    }
}

// Host failures are logged and the operation is left as it was.
TEST_F(AggregateCheckTest, HostFailuresAreLoggedAndSkipped)
{
    struct Case {
        const char* failing;
        const char* logged;
    } cases[] = {
        {"Planes.Add", "Planes.Add failed"},
        {"Convert", "newPlane.Convert(op->tpln) failed"},
        {"rotate_silent", "rotate_silent m_ToolSolidPtr failed"},
        {"sld_new_primitive", "DrawAggregate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        SetUp();
        host_.failing = {c.failing};
        host_.operations[0].tool_plane_id = 2;
        ui::UserScope scope(&script);
        script.then(ui::slide(AggregateCheckDialog::IDC_SLIDER, 2)).then(ui::click(ui::IDOK));
        run();
        EXPECT_NE(log_text().find(c.logged), std::string::npos);
        // Without solids the slider turns nothing, so there is no step to apply.
        const bool applied = std::string(c.failing) == "rotate_silent";
        EXPECT_EQ(host_.operations[0].tool_plane_id, applied ? 3 : 2);
        EXPECT_EQ(host_.operations[0].dirty, applied ? 1 : 0);
        TearDown();
    }
    // A plane the operation names that the host does not have: nothing drawn, nothing applied.
    SetUp();
    host_.operations[0].tool_plane_id = 99;
    ui::UserScope scope(&script);
    script.then(ui::slide(AggregateCheckDialog::IDC_SLIDER, 2)).then(ui::click(ui::IDOK));
    run();
    EXPECT_NE(log_text().find("Plane pointer invalid!"), std::string::npos);
    EXPECT_NE(log_text().find("Op 20 - Rotation 0"), std::string::npos);
    EXPECT_EQ(host_.count("sld_new_primitive"), 0);
    EXPECT_EQ(host_.operations[0].dirty, 0);
}

// The layout as a pure function of the client size and the button sizes.
TEST(AggregateLayout, PlacesEveryControl)
{
    const AggregateLayout l = aggregate_layout(600, 340, 75, 23, 70, 21);
    EXPECT_EQ(l.ok, (ui::Rect{438, 311, 75, 23}));
    EXPECT_EQ(l.cancel, (ui::Rect{524, 313, 70, 21}));
    EXPECT_EQ(l.slider, (ui::Rect{6, 260, 588, 30}));
    EXPECT_EQ(l.tree, (ui::Rect{6, 6, 291, 248}));
    EXPECT_EQ(l.log, (ui::Rect{303, 6, 291, 248}));
    // An odd width: the half rounds down, the log pane keeps its right margin.
    const AggregateLayout o = aggregate_layout(601, 340, 75, 23, 70, 21);
    EXPECT_EQ(o.log.left + o.log.width, 601 - 6 + 0);
    EXPECT_EQ(o.tree.width, 291);
    // The label: centred on the tick of the position, at the ends 13 pixels in.
    const ui::Rect slider{6, 260, 588, 30};
    EXPECT_EQ(aggregate_label_rect(slider, 71, -71, 71, 999), (ui::Rect{6 + 588 - 26, 294, 26, 12}));
    EXPECT_EQ(aggregate_label_rect(slider, -71, -71, 71, 999), (ui::Rect{6, 294, 26, 12}));
    EXPECT_EQ(aggregate_label_rect(slider, 0, -71, 71, 294), (ui::Rect{6 + 294 - 13, 294, 26, 12}));
}

// `kmv aggregate-check` on a host data file: what OK changed, and nothing without it.
TEST_F(AggregateCheckTest, KmvAggregateCheck)
{
    write_file("part.host", "plane = 1 1,0,0 0,1,0 0,0,1 0,0,0 view=1 Top\n"
                            "plane = 2 1,0,0 0,0,1 0,-1,0 0,0,5 view=2 offset=1 Front\n"
                            "operation = 20 1 tplane=2 cplane=2\n"
                            "operation = 21 3 tplane=1 cplane=1\n"
                            "nci = 20 1001 point=10,20,30\nnci = 20 1028 int=1\nnci = 20 1013\n");
    const std::string cmd = std::string(KMV_CLI_PATH) + " aggregate-check '" + (dir_ / "part.host").string() + "'";
    std::string out;
    EXPECT_EQ(run_command(cmd + " --slide 3 --ok", dir_, out), 0);
    EXPECT_NE(out.find("plane 3 added: Front Rotated 15.000000\n"), std::string::npos) << out;
    EXPECT_NE(out.find("operation 20: tool plane 2 -> 3, construction plane 2 -> 3, marked dirty\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("operation 21"), std::string::npos) << out;
    out.clear();
    EXPECT_EQ(run_command(cmd + " --slide 3", dir_, out), 0);
    EXPECT_NE(out.find("nothing changed\n"), std::string::npos) << out;
    out.clear();
    EXPECT_EQ(run_command(cmd + " --slide 99", dir_, out), 2);
    out.clear();
    EXPECT_EQ(run_command(std::string(KMV_CLI_PATH) + " aggregate-check", dir_, out), 2);
}
