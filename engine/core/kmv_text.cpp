// kmv_text.cpp - the fixed text table.
//
// One language, fixed in the program. The texts are kept exactly as the system
// has always shown them, odd spellings and trailing blanks included: users and
// their scripts know them by these words.
#include "engine/kmv_text.h"

namespace {

// Finds a fixed wide-character text by section name and number. The texts sit in one constant
// array of rows per section, and a table of sections ties each name to its array and row count.
// get_text picks the section by exact name, then scans its rows for the number and copies the text
// into the caller's string. Only the drill cycle section makes up a text for a number it does not
// list; in the others a miss changes nothing. The tables are constant, so lookups share no
// changing state.
struct Row {
    int number;
    const wchar_t* text;
};

struct Section {
    const wchar_t* name;
    const Row* rows;
    size_t count;
};

// Rows are found by comparing the number, not by position, so gaps such as 15 to 41 do not matter
// and a new row can go anywhere. If a number stood twice in one section, the first row would win.
const Row kmv_rows[] = {
    {4, L"Not Supported Axes ? %d ?"}, {5, L"too many sets"}, {11, L"Warning"}, {12, L"ERROR %d"},
    {13, L"ERROR"}, {14, L"ALLOC"}, {15, L"Mach. error"}, {41, L"Rotating Head Not Supported"},
    {42, L"Rotating Table Not Supported"}, {43, L"Tilting Head Not Supported"},
    {44, L"Tilting Table Not Supported"}, {45, L"6.Axis Head Not Supported"},
    {46, L"6.Axis Table Not Supported"}, {60, L"Setup (table/Head)"},
};

// get_text returns the placeholders unfilled. Number 7 holds two %s and then one %d, so code that
// formats it has to supply two strings and an integer in that order.
const Row limits_rows[] = {
    {5, L"out of limit %d times!"}, {6, L"%s Op:%d"}, {7, L"%s - %s Op:%d"}, {11, L"Limit Warning"},
    {13, L"Limit Error"},
};

const Row drill_rows[] = {
    {1, L"Peck drilling!   Max %d pecks"}, {11, L"Drilling Warning"},
};

// Numbers have meaning only within their section: 13 is "Matrix Error" here, "Limit Error" in
// limits and plain "ERROR" in kmv.
const Row matrix_rows[] = {
    {7, L"Rotation"}, {9, L"Could not find plane rotation angles"}, {12, L"Matrix Warning"},
    {13, L"Matrix Error"},
};

// Indexed by the host's drill cycle number + 1.
const Row drill_cycle_rows[] = {
    {1, L"drill"}, {2, L"peck drill"}, {3, L"deep"}, {4, L"tap"}, {5, L"bore #1"}, {6, L"bore #2"},
    {7, L"misc #1"}, {8, L"misc #2"}, {31, L"5 axis"},
};

// The host's toolpath type codes.
const Row toolpath_type_rows[] = {
    {0, L"Undefined"}, {1, L"Contour"}, {2, L"Canned Cycle"}, {3, L"Pocket"}, {4, L"Transform"},
    {5, L"Surface Rough Parallel"}, {6, L"Surface Rough Radial"}, {7, L"Surface Rough Project"},
    {8, L"Surface Rough Flowline"}, {9, L"Surface Rough Contour"}, {10, L"Surface Rough Pocket"},
    {11, L"Surface Finish Parallel"}, {12, L"Surface Finish Radial"}, {13, L"Surface Finish Project"},
    {14, L"Surface Finish Flowline"}, {15, L"Surface Finish Contour"}, {16, L"Chook"}, {17, L"Manual Entry"},
    {18, L"Circle Mill"}, {19, L"Point"}, {20, L"Trim"}, {21, L"Ruled"}, {22, L"Revolved"}, {23, L"Letters"},
    {24, L"Swept 2D"}, {25, L"Swept 3D"}, {26, L"Coons Patch"}, {27, L"Lofted"}, {28, L"Drill 5 Axis"},
    {29, L"Curve 5 Axis"}, {30, L"Project-Plane"}, {31, L"Project-Cylinder"}, {32, L"Project-Sphere"},
    {33, L"Project-Cone"}, {34, L"Project-X"}, {35, L"Project-NCI"}, {36, L"Non-Assoc Contour"},
    {37, L"Non-Assoc Drill"}, {38, L"Non-Assoc Pocket"}, {39, L"Surface Finish Pencil"},
    {40, L"Surface Finish Leftover"}, {41, L"Surface Finish Parallel Steep"}, {42, L"Surface Finish Shallow"},
    {43, L"Surface Finish Constant Scallop"}, {44, L"Surface Rough Plunge"}, {45, L"Flow 5 Axis"},
    {46, L"Rotary 4 Axis"}, {47, L"Merged NCI"}, {48, L"Swarf 5 Axis"}, {49, L"Rolldie 5 Axis"},
    {50, L"C axis Contour ?"}, {51, L"C axis Face Contour"}, {52, L"C axis Cross Contour"},
    {53, L"C axis Contour"}, {54, L"C axis Drill ?"}, {55, L"C axis Face Drill"}, {56, L"C axis Cross Drill"},
    {57, L"C axis Drill"}, {60, L"Rough"}, {61, L"Finish"}, {62, L"Groove"}, {63, L"Thread"}, {64, L"Drill"},
    {65, L"Point"}, {66, L"Face"}, {67, L"Cutoff"}, {68, L"Plunge Rouch"}, {69, L"Manual Entry"},
    {70, L"Merge"}, {100, L"Thread mill"}, {101, L"Circle mill"}, {102, L"Facing"}, {103, L"Trimmed"},
    {104, L"Solid Drilling"}, {105, L"Slot mill"}, {106, L"Helix bore"}, {107, L"Surface Restmill"},
    {110, L"Multisurface 5 axis"}, {201, L"Can.Finish"}, {202, L"Can.Rough"}, {203, L"Can.Rough Finish"},
    {204, L"Can.Face "}, {205, L"Can.Face Finish"}, {206, L"Can.Pattern"}, {207, L"Can.Pattern Finish"},
    {208, L"Can.Groove"}, {209, L"Can.Groove Finish"}, {210, L"Easy.Rough"}, {211, L"Easy.Finish"},
    {212, L"Easy.Groove"}, {213, L"Chook"}, {214, L"Transfer"}, {215, L"Flip"}, {216, L"Bar"},
    {217, L"Chuck Clamp"}, {218, L"Tail Stock"}, {219, L"Steady Rest"}, {220, L"Pitch"}, {221, L"Custom"},
    {222, L"Custom"}, {301, L"Router Contour"}, {302, L"Router Pocket"}, {303, L"Router Cir.Mill"},
    {304, L"Router CutOff"}, {305, L"Router Surf Rough Pocket"}, {306, L"Router Multi Drill"},
};

// The host's tool types 0..22.
const Row deftool_rows[] = {
    {0, L" "}, {1, L"Ctr. Drill"}, {2, L"Spot Drill"}, {3, L"Drill     "}, {4, L"Tap RH    "},
    {5, L"Tap LH    "}, {6, L"Reamer    "}, {7, L"Bore Bar  "}, {8, L"Cntr Bore"}, {9, L"Cntr Sink"},
    {10, L"Flat Mill"}, {11, L"Spher Mill"}, {12, L"Chfr. Mill"}, {13, L"Face Mill "}, {14, L"Slot Mill "},
    {15, L"Rad Mill "}, {16, L"Dove Mill "}, {17, L"Taper Mill"}, {18, L"Lollipop"}, {19, L"Bull Mill"},
    {20, L"Block Drill"}, {21, L"Engrave Tool"}, {22, L"Brad Point"},
};

// Drill-head messages.
const Row drh_rows[] = {
    {1, L"DrillHead"}, {2, L""}, {3, L" drill head tools read from"}, {4, L"holes not found"},
    {5, L"holes has no tool"}, {6, L"no DRH file"},
};

// Takes the row count from the array itself, so adding a row needs no second edit. The argument
// must be a true array: with a pointer, sizeof would measure the pointer and give a wrong count.
#define SECTION(name, rows) {name, rows, sizeof(rows) / sizeof(rows[0])}
// Names must differ, since get_text stops at the first one that matches.
const Section sections[] = {
    SECTION(L"kmv", kmv_rows),
    SECTION(L"limits", limits_rows),
    SECTION(L"drill", drill_rows),
    SECTION(L"matrix", matrix_rows),
    SECTION(L"drill cycle descriptions", drill_cycle_rows),
    SECTION(L"operation toolpath types", toolpath_type_rows),
    SECTION(L"deftool", deftool_rows),
    SECTION(L"drh", drh_rows),
};
#undef SECTION

} // namespace

void get_text(std::wstring section, std::wstring& text, int number)
{
    for (const auto& s : sections) {
        if (section != s.name)
            continue;
        for (size_t i = 0; i < s.count; ++i) {
            if (s.rows[i].number == number) {
                // A hit replaces whatever the caller had, even when the row is blank: deftool 0
                // sets a single space.
                text = s.rows[i].text;
                return;
            }
        }
        // Every drill cycle without a name of its own is a custom one.
        if (section == L"drill cycle descriptions")
            text = L"custom drill " + std::to_wstring(number);
        // No second section is searched. kmv number 16 is not listed, so it ends here with the
        // text as the caller set it, which lets a caller preset a default; drill cycle 9 ends here
        // with "custom drill 9".
        return;
    }
}
