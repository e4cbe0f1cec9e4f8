// kmv_state.cpp - the module-wide engine state and the records' construction.
#include "engine/kmv_state.h"

#include "engine/kmv_log.h"
#include "engine/kmv_vecmat.h"
#include "host/host.h"

GlobalState g;
SetupRecord setups[MAX_SETUPS];
SetupRecord current_setup;

namespace {
// More decimals would overflow the int `round`.
constexpr int MAX_NCI_DECIMALS = 9;

// Built when the module loads, as the host would load the add-in.
struct ModuleInit {
    ModuleInit() { init_globals(); }
} module_init;
} // namespace

// The frames a kinematics routine could meet before init_setup start as identity;
// holder and tool matrices are the two that follow the base matrix.
SetupRecord::SetupRecord()
{
    plane = identity_matrix;
    base_matrix = identity_matrix;
    holder_matrix = identity_matrix;
    tool_matrix = identity_matrix;
    sing_base1 = identity_matrix;
    sing_base2 = identity_matrix;
}

NciBlock::NciBlock()
{
    plane_matrix = identity_matrix;
    matrix = identity_matrix;
    op_matrix = identity_matrix;
    rot_matrix = identity_matrix;
    prot = identity_matrix;
    map_matrix = identity_matrix;
    aggr_matrix = identity_matrix;
}

void init_globals()
{
    g = GlobalState{};
    g.matrix_a = identity_matrix;
    g.matrix_b = identity_matrix;
    reset_globals();
}

void reset_globals()
{
    std::wstring keep[4];
    for (int i = 0; i < 4; ++i)
        keep[i] = std::move(g.machsim_move_order[i]);
    g = GlobalState{};
    for (int i = 0; i < 4; ++i)
        g.machsim_move_order[i] = std::move(keep[i]);
}

void set_prm_defaults()
{
    const host::Settings& hs = host::current().settings;

    g = GlobalState{};
    for (int i = 0; i < 30; ++i) {
        g.axis_index_table[i] = -1;
        g.axis_int_index_table[i] = -1;
    }
    g.axis_extra_index = -1;
    g.tolerance = hs.tol;
    g.chord_dev = hs.curve_chord_dev;
    g.tvlength = hs.metric ? 5.0 : 0.2;

    int places = hs.n_places_nci;
    if (places > MAX_NCI_DECIMALS) {
        log_write("kmv_prm", "read_prm",
                  format_wstring(L"n_places_nci=%d is more than %d decimals: %d used", places,
                                 MAX_NCI_DECIMALS, MAX_NCI_DECIMALS));
        places = MAX_NCI_DECIMALS;
    }
    if (places < 0)
        places = 0;
    g.round = 1;
    for (int i = 0; i < places; ++i)
        g.round *= 10;
    log_write("kmv_prm", "read_prm", format_wstring(L"n_places_nci=%d   round=%d", places, g.round));

    g.det_tol = 1.0;
    for (int i = 0; i < places; ++i)
        g.det_tol /= 10.0;

    // k - 1 divisions by 10, k = decimals / 2; below 2 decimals k - 1 is negative
    // and the coarsest value is kept.
    const int k = places / 2;
    g.arc_tol = 10.0;
    for (int i = 0; i < k - 1; ++i)
        g.arc_tol /= 10.0;
    if (g.tolerance > g.arc_tol)
        g.arc_tol = g.tolerance;
    g.angle_tol = g.arc_tol * 0.25;

    g.maxopdeldybde = 7;
    g.machsim_move_order[0] = L"ZXYRT";
    g.machsim_maxa = 360;
    g.machsim_maxd = 999;
    g.machsim_maxarap = 360;
    g.machsim_maxdrap = 999;

    log_write("kmv_prm", "read_prm",
              format_wstring(L"g.tolerance=%.16g  g.det_tol=%.16g    g.arc_tol=%.16g  g.angle_tol=%.16g   g.dist_tol=%.16g",
                             g.tolerance, g.det_tol, g.arc_tol, g.angle_tol, g.dist_tol));
}

std::wstring cut_field(const std::wstring& text, size_t max)
{
    return text.size() > max ? text.substr(0, max) : text;
}
