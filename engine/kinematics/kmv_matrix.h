// kmv_matrix.h - on the vector and matrix kernel (kmv_vecmat.h): the block
// matrices, the aggregate-head matrix and the spline between two moves.
// Nothing here keeps state; only the aggregate search allocates.
#pragma once

#include "engine/kmv_state.h"
#include "engine/kmv_vecmat.h"
#include "host/host.h"

#include <string>

void matrix_from_host(Mat3& out, host::Matrix33 hm);
int32_t* misc_int_at(int32_t values[10], int index);
double* misc_real_at(double values[10], int index);


// --- block matrices ---
// Builds the block's machine matrix rot_matrix from input matrix m by the
// builder the setup's trans flags name (path: the operation's PATH_* word;
// repos: MODE_TOPREPOS may build from the angles when no builder is named), lets
// find_trans give the transformation kind, stores the rotation of the tool plane
// about the tool axis, and logs and counts in g.det_errors, g.det_warnings and
// g.rot_errors a determinant off 1 or a tool axis turned away from m's. A
// reflected m gets its X row negated in place (keep: no reflection test).
// Returns 0.
int calc_matrices(NciBlock& block, Mat3& m, uint32_t path, int repos, int keep);

// The builders read current_setup and the block's angles (degrees) and return
// the determinant of what they built.
// base_matrix turned by the tilt, then the rotate angle, into out.
double block_matrix(NciBlock& block, Mat3& out);
// The same with the third axis: kind 3 turns it before the tilt, kind 1 after.
double block_matrix_third(NciBlock& block, Mat3& out);
// base_matrix turned by the tilt alone, into rot_matrix.
double block_matrix_tilt(NciBlock& block);
// m turned back about the rotate / third axis by the block's angle: prot and
// rot_matrix (with an aggregate, prot is the turn alone).
double frame_about_rotate_axis(NciBlock& block, const Mat3& m);
double frame_about_third_axis(NciBlock& block, const Mat3& m);
// The fixed two-turn kinds that carry Z onto the tool vector of the angles:
// rot_matrix, and the two turns (radians) in trans_alpha and trans_beta.
double trans_kind3(NciBlock& block);
double trans_kind4(NciBlock& block);
double trans_kind5(NciBlock& block);
double trans_kind6(NciBlock& block);
// true when the kind 3 / 6 builders take the second pair (r', t') by the
// setup's planetrans_value rule; block_tilt is the block's tilt angle.
bool use_second_solution(double r, double r2, double t, double t2, double block_tilt);

// --- aggregate heads ---
// aggr_matrix of the block: its plane aligned to the head direction, or, when the
// machine cannot present that within the working tilt range, the plane turned
// about aggr_axis by find_aggr_transformation. g.side_check is on meanwhile.
void calc_aggr_matrix(NciBlock& block);
// Turns a start frame about `axis` (whole degrees, tenths where the side vector
// comes close) to the reachable turn whose tool row lies least along
// g.ref_direction; frame gets it, or the unturned start frame (with a message)
// when no turn is reachable.
void find_aggr_transformation(const Vec3& axis, Mat3& frame);
// Turns the rows of m about m's own Z row, then its X row, so m follows head direction v.
void align_matrix_to_vector(const Vec3& v, Mat3& m);
// Frame of tool vector v (row 2) against g.ref_direction, aligned to the aggregate direction.
void tool_frame_matrix(const Vec3& v, Mat3& out);
// mode != 0: number of components of v beyond +-0.9999999; mode 0: 1 when v is
// parallel, antiparallel or perpendicular to dir, else 0.
int is_axis_aligned(int mode, const Vec3& dir, const Vec3& v);

// --- spline between two moves ---
// The four cubic B-spline basis values N0..N3 at u in span `span` of `knots`,
// then their first derivatives D0..D3 (out[8]). The two ints are not read.
void bspline_basis(int span, double u, int, int, const double* knots, double* out);
// The move at t in [-1, 1] between a (t = -1) and b (t = 1): tip and second
// point on cubic curves leaving a and reaching b along their motion directions;
// tool vector, motion direction and side vector from the curves; the third angle
// and the input vector blended linearly. No other field of out is written.
void interpolate_move_spline(double t, Move5x& out, const Move5x& a, const Move5x& b);
