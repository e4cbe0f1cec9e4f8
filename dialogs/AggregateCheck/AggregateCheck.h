// AggregateCheck.h - the aggregate-head check: a tool command whose modeless
// dialog lists the host's operations, draws a tool cylinder and a head block at
// the tool change of an aggregate-head operation, turns them about the tool
// plane's Z axis in steps of 5 degrees with a slider, and on OK gives each
// operation turned by a positive number of steps a tool and construction plane
// turned by that angle.
#pragma once

#include "ui/ui.h"

#include <cstdint>
#include <map>
#include <vector>

// What the check keeps of one operation's NCI data and its turn.
struct AggregateCheckEntry {
    int32_t rotation_step = 0;          // slider position the solids stand at; on OK the steps to apply
    double tool_change[3] = {0, 0, 0};  // tool-change point in tool-plane coordinates
    int32_t holder_type = 0;            // above 0: an aggregate head
    std::vector<int16_t> cuts;          // one per misc-parameter record
};

// Where the dialog's controls go for a client rectangle (pixels), given the
// sizes of OK and Cancel.
struct AggregateLayout {
    ui::Rect ok, cancel, slider, tree, log;
};
AggregateLayout aggregate_layout(int client_width, int client_height, int ok_width, int ok_height, int cancel_width,
                                 int cancel_height);
// The value label's rectangle under the slider at `position`; `tic_x` is the
// pixel position of the tick of that position within the slider.
ui::Rect aggregate_label_rect(const ui::Rect& slider, int position, int low, int high, int tic_x);

class AggregateCheckDialog : public ui::Dialog {
public:
    enum { IDD = 111, IDC_TREE = 1, IDC_LOG = 2, IDC_SLIDER = 3, IDC_LABEL = 4 };
    enum { STEP_LIMIT = 71 };

    ui::Font font;
    ui::Button ok{ui::IDOK, true}, cancel{ui::IDCANCEL};
    ui::TreeCtrl tree{IDC_TREE};
    ui::Edit log{IDC_LOG};
    ui::Slider slider{IDC_SLIDER};
    ui::Label label{IDC_LABEL};
    int32_t selected_id = 0;
    std::map<int32_t, AggregateCheckEntry> entries;
    int m_ToolSolidPtr = 0;   // host entities of the check solids; 0 when absent
    int m_HeadSolidPtr = 0;

    AggregateCheckDialog();
    ~AggregateCheckDialog() override;

    void GetOperations();
    void OnTreeSelect(int code);
    void DrawAggregate();
    void RotateAggregate();
    void RemoveAggregate();
    void PlaceLabel();
    void Layout();

    bool answers_choices() const override { return false; }
    std::wstring describe() const override;

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void OnNotify(int id, int code) override;
    void OnSize(int width, int height) override;
    void OnHScroll(int code, int position, ui::Control* bar) override;

private:
    void clear_log();
    void append_log(const std::wstring& line);
};

// The command: runs the dialog until OK or Cancel.
void run_aggregate_check();
