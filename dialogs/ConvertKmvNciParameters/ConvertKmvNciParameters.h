// ConvertKmvNciParameters.h - the command that renumbers, in chosen post files,
// the NCI codes of the parameter section that lie outside 30000..39999.
//
// Each such code gets the next number from 31000 up that the post's section
// does not use, and the post's lines that carry the old code are rewritten:
// the line that assigns it (it holds the keyword) and the post's own tests of
// it (lines with "if", "prmcode$" and "=" and no "#"). A code matches only as a
// whole number. The post is rewritten through a sibling temporary file, so a
// longer number never runs into the next line and a failure leaves it as it
// was.
#pragma once

#include "engine/kmv_state.h"
#include "ui/ui.h"

#include <cstdint>
#include <string>
#include <vector>

// One renumbered code of a post.
struct ConversionEntry {
    std::wstring keyword;   // the parameter keyword that assigned the code
    int32_t old_code = 0;
    int32_t new_code = 0;
    int line = 0;           // the post's line that assigns it (0 unknown)
};

// The entries of a post whose section assigns `codes`, of which `outside` lie
// outside the range: each of `outside` in order gets the next number from 31000
// up that no code of `codes` uses, every one a different number. The codes one
// keyword line registers (same `line`, e.g. DISTANCETIME's six) move together
// to consecutive free numbers, those inside the range with them.
std::vector<ConversionEntry> number_conversions(const std::vector<NciCodeEntry>& codes,
                                                const std::vector<NciCodeEntry>& outside);

// Applies the entries in order to one line of a post (its bytes without the
// line end); true when it changed.
bool convert_post_line(std::string& line, const std::vector<ConversionEntry>& entries);

// What the conversion did to one post file.
struct PostConversion {
    std::wstring path;
    std::vector<ConversionEntry> entries;
    int lines_changed = 0;
    bool written = false;   // the file was rewritten
    std::wstring problem;   // why it was left unconverted (empty when nothing failed)
};

// Converts one post file: reads its parameter section (which fills the engine
// state and the code lists), numbers its codes outside the range and rewrites
// the lines that carry them. A post with nothing to convert, or with a code
// that cannot be read as a whole number in the int range (the problem names
// its line), is not touched.
PostConversion convert_post_file(const std::wstring& path);
// The log line of one converted file: what changed, or why nothing did.
std::wstring describe_conversion(const PostConversion& c);

// The paths in the result of a multi-select open-file dialog: the folder and
// then each name, or a single full path (see host::Host::get_open_file_name),
// appended to `files`.
void files_from_selection(const std::string& buffer, std::vector<std::string>& files);
// Asks for post files in the host's multi-select open-file dialog (ANSI paths),
// starting on the user's desktop; false when it was cancelled, `files` then
// unchanged.
bool pick_files(std::vector<std::string>& files, const std::string& filter_description);

// The dialog of the command: a list of post files, filled through its context
// menu ("Select post processor", "Remove selected post processor"); "Convert"
// converts them, one after the other, and closes it; Cancel closes it and
// converts nothing. Modeless, run by run_convert_nci_parameters.
class ConvertKmvNciParameters : public ui::Dialog {
public:
    enum { IDD = 111, IDC_LIST = 1 };
    enum { ID_SELECT_POST = 1, ID_REMOVE_POST = 2 };

    ui::Font font;
    ui::Button ok{ui::IDOK, true}, cancel{ui::IDCANCEL};
    ui::ListCtrl list{IDC_LIST};        // made at run time; each item the full path of a post
    std::vector<PostConversion> converted;   // what Convert did, post by post

    ConvertKmvNciParameters();
    // Converts every post of the list, in list order.
    void ConvertPostFiles();
    // The client rectangle laid out: the buttons at the bottom right, the list above.
    void layout();

    std::wstring describe() const override;
    // Answers given as numbers are not for this dialog.
    bool answers_choices() const override { return false; }
    void OnContextMenu(ui::Window* w, int x, int y) override;

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void OnSize(int width, int height) override;
};

// Runs the conversion dialog; returns when it closes.
void run_convert_nci_parameters();
