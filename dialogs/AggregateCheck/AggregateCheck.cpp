// AggregateCheck.cpp - the aggregate-head check dialog and its command.
//
// The check solids stand at the selected operation's tool change, in its tool
// plane; the entry of each operation remembers the slider position they were
// last turned to, so moving the slider turns them by the difference only, and
// OK applies each operation's position as whole 5-degree steps.
#include "dialogs/AggregateCheck/AggregateCheck.h"

#include "dialogs/tool_dialog.h"
#include "engine/kmv_log.h"
#include "engine/kmv_matrix.h"
#include "engine/kmv_vecmat.h"
#include "engine/kmv_text.h"
#include "host/host.h"

namespace {

const char* const source = "AggregateCheck\\AggregateCheck";
// Degrees for one slider position. PlaceLabel multiplies by its own literal 5, so both must change
// together or the label will disagree with the turn.
constexpr double step_degrees = 5.0;

void log_line(const char* function, const std::wstring& message) { log_write(source, function, message); }

// The tool plane of operation `id` (its matrix and view) and the entry's tool
// change carried into it; false, logged, when the host has no such operation or
// plane.
bool tool_plane_of(const char* fn, int id, const AggregateCheckEntry& entry, Mat3& m, Vec3& base, int& view_no)
{
    host::Host& h = host::current();
    host::Operation op;
    if (!h.op_by_id(id, op)) {
        log_line(fn, L"Operation pointer invalid!");
        return false;
    }
    const host::Plane* plane = h.plane_by_id(op.tool_plane_id);
    if (!plane) {
        log_line(fn, L"Plane pointer invalid!");
        return false;
    }
    matrix_from_host(m, plane->matrix);
    const Vec3 p{entry.tool_change[0], entry.tool_change[1], entry.tool_change[2]};
    mat3t_mul_vec3(p, m, base);
    view_no = plane->view_no;
    return true;
}

} // namespace

// Works up from the bottom right corner: buttons, then the slider above OK, then tree and log
// filling the rest. With a 600 x 340 client and 75 x 23 buttons, OK starts at 438,311 and Cancel
// at 519, the slider at 260, and tree and log are 291 x 248 at x 6 and 303. OK's left edge counts
// its own width twice, so the 6 pixel gap to Cancel relies on equal button widths.
AggregateLayout aggregate_layout(int client_width, int client_height, int ok_width, int ok_height, int cancel_width,
                                 int cancel_height)
{
    const int left = 0, top = 0, right = client_width, bottom = client_height;
    const int half = (right - left) / 2;
    AggregateLayout l;
    l.ok = {right - 2 * ok_width - 12, bottom - ok_height - 6, ok_width, ok_height};
    l.cancel = {right - cancel_width - 6, bottom - cancel_height - 6, cancel_width, cancel_height};
    // The 51 pixels leave room below the 30 pixel slider for the label, which takes 12 pixels
    // starting 4 below it.
    l.slider = {left + 6, l.ok.top - 51, right - left - 12, 30};
    l.tree = {left + 6, top + 6, half - 9, l.slider.top - 6 - (top + 6)};
    l.log = {right - half + 3, top + 6, half - 9, l.tree.height};
    return l;
}

ui::Rect aggregate_label_rect(const ui::Rect& slider, int position, int low, int high, int tic_x)
{
    // tic_x holds only between the ends; at either end the slider's inset replaces it. The final x
    // is the middle of the 26 pixel wide label, hence the 13 taken off.
    int x = slider.left + tic_x;
    if (position == high)
        x = slider.left + slider.width - ui::Slider::inset;
    else if (position == low)
        x = slider.left + ui::Slider::inset;
    return {x - 13, slider.top + slider.height + 4, 26, 12};
}

void create_dialog_font(ui::Font& font, int height)
{
    font = {L"Calibri (Body)", height, 470, ui::DEFAULT_CHARSET, 0x30};
}

AggregateCheckDialog::AggregateCheckDialog() : ui::Dialog("AggregateCheckDialog", IDD, L"Dialog", 309, 176)
{
    question = L"the aggregate check";
    add(ok, {198, 155, 50, 14});
    add(cancel, {252, 155, 50, 14});
    ok.text = L"OK";
    cancel.text = L"Cancel";
    // Created at run time in the original template's place; laid out on init.
    add(tree, {});
    add(log, {});
    add(slider, {});
    add(label, {});
    log.multi_line = true;
}

// OnOK and OnCancel have no removal step of their own, so solids still standing are deleted here.
AggregateCheckDialog::~AggregateCheckDialog()
{
    if (m_ToolSolidPtr || m_HeadSolidPtr)
        RemoveAggregate();
}

bool AggregateCheckDialog::OnInitDialog()
{
    caption = L"KMV Aggregate Check";
    // 8 points in pixels, about 10.7 at 96 pixels per inch. The minus sign asks for character
    // height rather than cell height.
    create_dialog_font(font, -ui::mul_div(8, ui::pixels_per_inch, 72));
    tree.SetFont(font);
    log.SetFont(font);
    label.SetFont(font);
    slider.SetRange(-STEP_LIMIT, STEP_LIMIT);
    slider.SetPos(0);
    slider.SetTicFreq(1);
    label.text = L"0";
    client_width = 600;
    client_height = 340;
    Layout();
    log.read_only = true;
    tree.ShowWindow(ui::SW_SHOW);
    log.ShowWindow(ui::SW_SHOW);
    slider.ShowWindow(ui::SW_SHOW);
    slider.EnableWindow(false);
    label.ShowWindow(ui::SW_HIDE);
    // Comes last because it may select a cut, and the selection handler uses the slider range, the
    // label and the laid-out rectangles.
    GetOperations();
    return true;
}

void AggregateCheckDialog::Layout()
{
    // Button sizes are read from their current rectangles, so only their positions change.
    const AggregateLayout l =
        aggregate_layout(client_width, client_height, ok.rect.width, ok.rect.height, cancel.rect.width, cancel.rect.height);
    ok.MoveWindow(l.ok);
    cancel.MoveWindow(l.cancel);
    slider.MoveWindow(l.slider);
    // Must follow the slider's move, since the label is placed from slider.rect.
    PlaceLabel();
    tree.MoveWindow(l.tree);
    log.MoveWindow(l.log);
}

void AggregateCheckDialog::OnSize(int width, int height)
{
    // The arguments only decide whether to lay out; Layout takes its sizes from client_width and
    // client_height. At 300 or less wide, or 200 or less high, the controls keep their last
    // places.
    if (width > 300 && height > 200)
        Layout();
}

void AggregateCheckDialog::PlaceLabel()
{
    const int p = slider.GetPos();
    // The tic index starts at 0 for the position just above the minimum. At the minimum itself it
    // is -1, a case aggregate_label_rect covers by ignoring tic_x there.
    label.MoveWindow(aggregate_label_rect(slider.rect, p, slider.GetRangeMin(), slider.GetRangeMax(),
                                          slider.GetTicPos(p - slider.GetRangeMin() - 1)));
    label.SetWindowText(std::to_wstring(p * 5));
}

void AggregateCheckDialog::clear_log() { log.text.clear(); }
void AggregateCheckDialog::append_log(const std::wstring& line) { log.text += line + L"\r\n"; }

// The operations of the host's main list with what their NCI data says: an
// aggregate-head operation shows bold with one child per cut.
void AggregateCheckDialog::GetOperations()
{
    const char* const fn = "AggregateCheckDialog::GetOperations";
    host::Host& h = host::current();
    // A copy, so the op references below stay valid even if the host's own list changes during the
    // loop.
    const std::vector<host::Operation> ops = h.operations;
    bool first_cut = true;
    for (size_t i = 0; i < ops.size(); ++i) {
        log_line(fn, L"OP " + std::to_wstring(i));
        const host::Operation& op = ops[i];
        AggregateCheckEntry entry;
        bool has_entry = false;
        host::NciRecord rec;
        // Mode 2 is used for the first read and mode 0 for each following one. A failed first read
        // leaves has_nci false, which marks the operation as needing regeneration.
        const bool has_nci = h.nci_manager(op.id, 2, rec);
        // Only the operation's own records: the next operation's first one is not its.
        for (bool more = has_nci; more && rec.operation_id == op.id; more = h.nci_manager(op.id, 0, rec)) {
            switch (rec.code) {
            case 1028:
                log_line(fn, L"NCI_HEAD");
                entry.holder_type = rec.first_int;
                log_line(fn, L"   holder_type " + std::to_wstring(entry.holder_type));
                break;
            case 1029: log_line(fn, L"NCI_HEAD_SHIFT"); break;
            case 20008: log_line(fn, L"NCI_TOOL_HEAD"); break;
            case 1013:
                log_line(fn, L"NCI_MISC_PRM");
                // Stores the zero-based index of the cut: three such records give 0, 1, 2, shown
                // in the tree as Cut 1 to Cut 3.
                entry.cuts.push_back(static_cast<int16_t>(entry.cuts.size()));
                break;
            case 1001:
            case 1002:
                log_line(fn, L"NCI_TOOLCHG | NCI_SOF");
                // A later record of either code overwrites the earlier point, so the last one read
                // is kept.
                std::copy(rec.point, rec.point + 3, entry.tool_change);
                break;
            // Goes straight to the next record without setting has_entry, so an operation with
            // none of the codes above gets no entry.
            default: continue;
            }
            has_entry = true;
        }
        // Stored before the tree items are made, so a selection raised by SelectItem below already
        // finds the entry.
        if (has_entry)
            entries[op.id] = entry;
        const bool aggregate = entry.holder_type > 0;
        std::wstring type_name;
        get_text(L"operation toolpath types", type_name, op.toolpath_type);
        std::wstring text = L"Op " + std::to_wstring(i + 1) + L" - " + type_name;
        if (!has_nci)
            text += L" - Needs regeneration";
        else if (!aggregate)
            text += L" - Not aggregate tool";
        ui::HTREEITEM item = tree.InsertItem(text);
        // The id passes through 32 unsigned bits so a negative one is not sign-extended;
        // OnTreeSelect reverses the casts.
        tree.SetItemData(item, static_cast<uintptr_t>(static_cast<uint32_t>(op.id)));
        if (!(aggregate && has_nci))
            continue;
        tree.SetItemState(item, ui::TVIS_BOLD, ui::TVIS_BOLD);
        for (size_t k = 0; k < entry.cuts.size(); ++k) {
            ui::HTREEITEM cut = tree.InsertItem(L"Cut " + std::to_wstring(k + 1), item);
            // Cuts carry the operation's id, not their own number, so picking any cut selects the
            // whole operation.
            tree.SetItemData(cut, static_cast<uintptr_t>(static_cast<uint32_t>(op.id)));
            // The flag spans all operations: only the first cut of the first aggregate operation
            // is selected.
            if (first_cut) {
                first_cut = false;
                tree.SelectItem(cut);
                SetFocus(tree);
            }
        }
    }
}

void AggregateCheckDialog::OnNotify(int id, int code)
{
    if (id == IDC_TREE)
        OnTreeSelect(code);
}

void AggregateCheckDialog::OnTreeSelect(int code)
{
    log_line("AggregateCheckDialog::OnTreeSelect", L"OnTreeSelect");
    // Zero lets the selection change go ahead.
    tree.notify_result = 0;
    // Acts before the change takes effect, so the item is taken from the notification rather than
    // from the tree's current selection.
    if (code != ui::TVN_SELCHANGING)
        return;
    ui::HTREEITEM item = tree.nm.new_item;
    if (!item || tree.GetItemState(item, ui::TVIS_SELECTED))
        return;
    selected_id = static_cast<int32_t>(static_cast<uint32_t>(tree.GetItemData(item)));
    const auto it = entries.find(selected_id);
    clear_log();
    if (it != entries.end() && it->second.holder_type >= 1) {
        append_log(L"OpIdn " + std::to_wstring(selected_id) + L" - Cut " + L"1" + L" selected");
        slider.EnableWindow(true);
        label.ShowWindow(ui::SW_SHOW);
        // Must precede DrawAggregate, which clears rotation_step and then turns the new solids to
        // the slider position. In the other order the remembered position would be lost.
        slider.SetPos(it->second.rotation_step);
        PlaceLabel();
        DrawAggregate();
    } else {
        slider.EnableWindow(false);
        label.ShowWindow(ui::SW_HIDE);
        slider.SetPos(0);
        PlaceLabel();
        // Only the solids go; the entries keep their rotation steps, so OK still applies turns
        // made on operations selected earlier.
        RemoveAggregate();
    }
}

void AggregateCheckDialog::DrawAggregate()
{
    const char* const fn = "AggregateCheckDialog::DrawAggregate";
    // Overwriting the handles without this would leave the old solids in the drawing with nothing
    // to delete them by.
    if (m_ToolSolidPtr || m_HeadSolidPtr)
        RemoveAggregate();
    log_line(fn, L"DrawAggregate");
    host::Host& h = host::current();
    const auto it = entries.find(selected_id);
    if (it == entries.end()) {
        log_line(fn, L"Operation ID invalid!");
        return;
    }
    Mat3 m;
    Vec3 b;
    int view_no;
    if (!tool_plane_of(fn, selected_id, it->second, m, b, view_no))
        return;
    const double x[3] = {m[0], m[1], m[2]}, y[3] = {m[3], m[4], m[5]}, z[3] = {m[6], m[7], m[8]};
    // Both solids take their axes in the order Z, X, Y.
    const double axes[3][3] = {{z[0], z[1], z[2]}, {x[0], x[1], x[2]}, {y[0], y[1], y[2]}};
    const double tool_origin[3] = {b.x, b.y, b.z};
    m_ToolSolidPtr = h.sld_new_primitive(17, tool_origin, axes, {5.0, 50.0, 0.0, 360.0}, L"Aggregate_Tool_Check");
    double head_origin[3];
    // Offsets the head along the plane's own axes: with an identity matrix and a tool change at
    // 0,0,0 it stands at 0,90,50.
    for (int k = 0; k < 3; ++k)
        head_origin[k] = tool_origin[k] + 50 * z[k] + 90 * y[k];
    m_HeadSolidPtr = h.sld_new_primitive(15, head_origin, axes, {80.0, 230.0, 80.0}, L"Aggregate_Head_Check");
    // New solids stand unturned, so the count restarts at 0. With the slider at 4, RotateAggregate
    // then turns them 20 degrees and stores 4 again.
    it->second.rotation_step = 0;
    RotateAggregate();
}

void AggregateCheckDialog::RotateAggregate()
{
    const char* const fn = "AggregateCheckDialog::RotateAggregate";
    if (!m_ToolSolidPtr && !m_HeadSolidPtr)
        return;
    log_line(fn, L"RotateAggregate()");
    host::Host& h = host::current();
    // Solids stand only for an operation DrawAggregate found an entry for.
    AggregateCheckEntry& entry = entries[selected_id];
    Mat3 m;
    Vec3 b;
    int view_no;
    if (!tool_plane_of(fn, selected_id, entry, m, b, view_no))
        return;
    // Moving from 2 to 5 turns by 15 degrees, from 5 back to 3 by -10.
    const double angle = (slider.GetPos() - entry.rotation_step) * step_degrees;
    const double centre[3] = {b.x, b.y, b.z};
    if (!h.rotate_silent(m_ToolSolidPtr, true, false, centre, angle, view_no))
        log_line(fn, L"rotate_silent m_ToolSolidPtr failed");
    if (!h.rotate_silent(m_HeadSolidPtr, false, false, centre, angle, view_no))
        log_line(fn, L"rotate_silent m_HeadSolidPtr failed");
    // The next turn counts from here. When the plane lookup fails the old value stays, so a later
    // call makes up the whole difference.
    entry.rotation_step = slider.GetPos();
}

// Each handle is zeroed once its solid is deleted, so repeated calls do nothing and the other
// methods can test the handles for standing solids.
void AggregateCheckDialog::RemoveAggregate()
{
    const char* const fn = "AggregateCheckDialog::RemoveAggregate";
    host::Host& h = host::current();
    if (m_ToolSolidPtr) {
        log_line(fn, L"m_ToolSolidPtr");
        h.delete_ent(m_ToolSolidPtr);
        m_ToolSolidPtr = 0;
    }
    if (m_HeadSolidPtr) {
        log_line(fn, L"m_HeadSolidPtr");
        h.delete_ent(m_HeadSolidPtr);
        m_HeadSolidPtr = 0;
    }
}

void AggregateCheckDialog::OnHScroll(int code, int /*position*/, ui::Control* /*bar*/)
{
    // The end of a scroll brings no new position to apply. For other codes the position is read
    // from the slider, not from the argument.
    if (code == ui::SB_ENDSCROLL)
        return;
    PlaceLabel();
    RotateAggregate();
}

// Each operation turned by whole positive steps gets a tool and construction
// plane turned by that angle: a plane the host already has, or a new one.
void AggregateCheckDialog::OnOK()
{
    const char* const fn = "AggregateCheckDialog::OnOK";
    ui::Dialog::OnOK();
    host::Host& h = host::current();
    for (const auto& [id, entry] : entries) {
        log_line(fn, format_wstring(L"Op %d - Rotation %d", id, entry.rotation_step));
        if (entry.rotation_step <= 0)
            continue;
        host::Operation op;
        if (!h.op_by_id(id, op)) {
            log_line(fn, L"Operation pointer invalid");
            continue;
        }
        const host::Plane* found_plane = h.plane_by_id(op.tool_plane_id);
        if (!found_plane) {
            log_line(fn, L"Plane pointer invalid");
            continue;
        }
        // Copied because add_plane below may change the host's planes and leave the pointer stale.
        const host::Plane tool_plane = *found_plane;
        const double angle = entry.rotation_step * step_degrees;
        host::Plane turned;
        // Three steps on a plane named Top give "Top Rotated 15.000000".
        turned.name = tool_plane.name + format_wstring(L" Rotated %f", angle);
        turned.type = tool_plane.type;
        turned.work_offset = tool_plane.work_offset;
        turned.matrix = tool_plane.matrix;
        std::copy(tool_plane.origin, tool_plane.origin + 3, turned.origin);
        if (!host::rotate_about_axis(turned.matrix, 2, angle)) {
            log_line(fn, L"RotateAboutAxis failed");
            continue;
        }
        // Searched before an id is assigned; the first match is reused, and only without one is a
        // new plane added.
        const std::vector<int> existing = h.search_planes(turned);
        if (existing.empty()) {
            turned.id = h.next_plane_id(2);
            if (!h.add_plane(turned)) {
                log_line(fn, L"Planes.Add failed");
                continue;
            }
            if (!h.convert_plane(turned, op.tool_plane_id)) {
                log_line(fn, L"newPlane.Convert(op->tpln) failed");
                continue;
            }
            if (!h.convert_plane(turned, op.construction_plane_id)) {
                log_line(fn, L"newPlane.Convert(op->cpln) failed");
                continue;
            }
        } else {
            const host::Plane* plane = h.plane_by_id(existing.front());
            if (!plane || !h.convert_plane(*plane, op.tool_plane_id)) {
                log_line(fn, L"existingPlane->Convert(op->tpln) failed");
                continue;
            }
            if (!h.convert_plane(*plane, op.construction_plane_id)) {
                log_line(fn, L"existingPlane->Convert(op->cpln) failed");
                continue;
            }
        }
        // Reached only after both planes were converted. op is a local copy, so the failures above
        // skip the store and move on to the next entry.
        op.dirty = 1;
        h.store_operation(op);
    }
    // Posted once every entry has been handled, including those skipped.
    ui::post_thread_message(ui::WM_KMV_END, ui::IDOK, 0);
}

// Leaves the operations as they are; the chosen steps live only in this dialog's entries and go
// with it.
void AggregateCheckDialog::OnCancel()
{
    ui::Dialog::OnCancel();
    ui::post_thread_message(ui::WM_KMV_END, ui::IDCANCEL, 0);
}

std::wstring AggregateCheckDialog::describe() const { return caption; }

void run_aggregate_check()
{
    // A local object, so its destructor clears remaining solids when run_tool_dialog returns.
    AggregateCheckDialog dlg;
    dialogs::run_tool_dialog(dlg);
}
