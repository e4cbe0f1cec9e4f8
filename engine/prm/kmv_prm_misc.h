// kmv_prm_misc.h - the MISC items of the parameter file and the look-up of an
// item's value in an operation's misc values.
//
// The section readers themselves (read_misc_section, read_lathe_output,
// read_debug_section) are declared with the other readers in kmv_prm.h.
#pragma once

#include <cstdint>

// MISC items, in the order of the source tables (g.axis_index_table and
// g.axis_int_index_table are indexed by them).
enum MiscItem : int {
    MISC_XOFFSET = 0,
    MISC_YOFFSET,
    MISC_ZOFFSET,
    MISC_TOOLLENGTH,
    MISC_EEREWIND,
    MISC_EEVERTICAL,
    MISC_ENTRYREWIND,
    MISC_PREVANGLE,
    MISC_G9ANGLE,
    MISC_PREFERTILT,
    MISC_USENURBS,
    MISC_MAXROTATION,
    MISC_MINTILTING,
    MISC_MAXSTEPLENGTH,
    MISC_MINSTEPLENGTH,
    MISC_PREVTILT,
    MISC_PREVTHIRD,
    MISC_PREVROT,
    MISC_EXETOLERANCE,
    MISC_HEADOFFSET,
    MISC_ONESIDE,
    MISC_TOOLOFFSETX,
    MISC_TOOLOFFSETY,
    MISC_TOOLOFFSETZ,
    MISC_PREFERTILTANGLE,
    MISC_ARCTOLERANCE,
    MISC_CREATEPLANESFROM5XDRL,
    MISC_MINMAX,
    MISC_ITEM_COUNT
};

// Source codes of the MISC qualifiers that name no misc value.
enum MiscSource : int {
    MISC_SOURCE_OALENGTH = 20,
    MISC_SOURCE_OALENGTH_MR = 21,
    MISC_SOURCE_TLPLORIGIN = 22,
    MISC_SOURCE_WCS = 23,
    MISC_SOURCE_FILE = 24,
    MISC_SOURCE_OALENGTH_HOLDER = 25,
};

// When the item is tied to a misc real, `out` = that real of the operation,
// clamped into the number's bounds when they are set and ADD was not given;
// otherwise `out` is left as it is.
void get_axis_value(int item, const double reals[10], double& out);
// When the item is tied to a misc integer, `out` = that integer; otherwise `out`
// is left as it is. Never clamped.
void get_axis_int_value(int item, const int ints[10], double& out);
