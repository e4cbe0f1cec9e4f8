// kmv_matrix.cpp - on the vector and matrix kernel (kmv_vecmat): the block
// matrices with their checks, the aggregate-head matrix and the spline between
// two moves, with the few matrix helpers that speak to the log and the host.
#include "engine/kmv_matrix.h"

#include "engine/Messaging/Messaging.h"
#include "engine/kmv_angles.h"
#include "engine/kmv_coor.h"
#include "engine/kmv_log.h"
#include "engine/kmv_trans.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {
Vec3 row_of(const Mat3& m, int r) { return {m[3 * r], m[3 * r + 1], m[3 * r + 2]}; }

void set_row(Mat3& m, int r, const Vec3& v)
{
    m[3 * r] = v.x;
    m[3 * r + 1] = v.y;
    m[3 * r + 2] = v.z;
}
} // namespace

void matrix_from_host(Mat3& out, host::Matrix33 hm)
{
    for (int i = 0; i < 3; ++i) {
        out[3 * i] = hm.row[i].x;
        out[3 * i + 1] = hm.row[i].y;
        out[3 * i + 2] = hm.row[i].z;
    }
}

// The tables store -1 for "none": every index outside 0..9 gives element 0.
int32_t* misc_int_at(int32_t values[10], int index)
{
    return (index < 0 || index > 9) ? &values[0] : &values[index];
}

double* misc_real_at(double values[10], int index)
{
    return (index < 0 || index > 9) ? &values[0] : &values[index];
}

// ---------------------------------------------------------------------------
// Block matrices
// ---------------------------------------------------------------------------

namespace {
// The setup's planetrans_value as the int rule number; a value no int can hold is rule 0.
int planetrans_rule()
{
    const double v = current_setup.planetrans_value;
    if (!std::isfinite(v) || v >= 2147483647.0 || v <= -2147483648.0)
        return 0;
    return static_cast<int>(v);
}
} // namespace

// Whether the kind 3 / 6 builders take the second (rotate, tilt) pair.
bool use_second_solution(double r, double r2, double t, double t2, double block_tilt)
{
    const bool P = r <= 0 && r2 > 0;
    const bool Q = r >= 0 && r2 < 0;
    const bool T = t <= 0 && t2 > 0;
    const bool U = t >= 0 && t2 < 0;
    const int pref = g.force_solution;
    switch (planetrans_rule()) {
    case -2: return U;
    case -1: return Q;
    case 1:  return P;
    case 2:  return T;
    case 10:
    case 21:
    case 23: return block_tilt > 0 ? P : block_tilt < 0 ? Q : false;
    case 11: return pref > 0 ? P : pref < 0 ? Q : false;
    case 12: return pref > 0 ? T : pref < 0 ? U : false;
    case 22: return block_tilt > 0 ? T : block_tilt < 0 ? U : false;
    default: return false;
    }
}

// The builders. The block-matrix builders turn the setup's base frame by the
// block's angles about the setup's fixed axis directions, so each row ends as
// R_rotate R_tilt row (a turn applied first is the one nearest the tool); the
// frame builders turn the input frame back about one axis; the kind builders
// write the matrix of two fixed turns that carries Z onto the tool vector:
//
//   kind 3 (Z then X):  ( cos r,          sin r,          0     )
//                       (-cos t sin r,    cos t cos r,    sin t )
//                       ( sin t sin r,   -sin t cos r,    cos t )
//   kind 6 (Z then Y):  ( cos t cos r,    cos t sin r,   -sin t )
//                       (-sin r,          cos r,          0     )
//                       ( sin t cos r,    sin t sin r,    cos t )
//   kind 4 (X then Y):  ( cos a,          sin a sin b,   -sin a cos b )
//                       ( 0,              cos b,          sin b       )
//                       ( sin a,         -cos a sin b,    cos a cos b )
//   kind 5 (Y then X):  ( cos b,          0,             -sin b       )
//                       ( sin a sin b,    cos a,          sin a cos b )
//                       ( cos a sin b,   -sin a,          cos a cos b )

namespace {
void log_block(const std::wstring& text) { log_write("kmv_matrix", "calc_matrices", text); }

// m turned about the setup's axis k (0 tilt, 1 rotate, 2 third) through the origin.
void turn_about_setup_axis(Mat3& m, int k, double angle_deg)
{
    Mat3 out;
    rotate_matrix_about_axis(out, m, current_setup.direction[k], angle_deg);
    m = out;
}

double clamp_unit(double x) { return x > 1 ? 1 : x < -1 ? -1 : x; }

// Tool vector of the block's angles; kinds 4 to 6 take it through base_matrix with bit 24.
Vec3 block_tool_vector(const NciBlock& block, bool through_base)
{
    Vec3 v;
    tool_vector_from_angles(v, block.angles.tilt, block.angles.rotate, block.angles.third);
    if (through_base && (current_setup.trans_flags & 0x1000000)) {
        Vec3 w;
        mat3_mul_vec3(v, current_setup.base_matrix, w);
        v = w;
    }
    return v;
}

// Kinds 3 and 6 at the pole, where the tool vector names no rotate: the rotate of
// the frame already built, or the block's own (degrees, hence converted).
double pole_rotate(const NciBlock& block)
{
    if (current_setup.mode & MODE_TOPREPOS)
        return std::atan2(block.rot_matrix[1], block.rot_matrix[0]);
    return block.angles.rotate * DEG_TO_RAD;
}

// The (rotate, tilt) pair of kinds 3 and 6 from the two candidate rotates.
void pick_pair(const NciBlock& block, double r, double r2, double t, double& rot, double& tilt)
{
    if (use_second_solution(r, r2, t, -t, block.angles.tilt)) {
        rot = r2;
        tilt = -t;
    } else {
        rot = r;
        tilt = t;
    }
}

// The input frame turned back about setup axis k by the block's angle on it.
double frame_about_axis(NciBlock& block, const Mat3& m, int k, double angle)
{
    const double a = -angle;
    if (block.aggr_number == 0 || current_setup.aggr_on == 0) {
        block.prot = m;
        turn_about_setup_axis(block.prot, k, a);
        clean_matrix(block.prot);
        block.rot_matrix = block.prot;
    } else {
        // The aggregate frame stays in rot_matrix; prot holds the turn alone.
        block.prot = identity_matrix;
        turn_about_setup_axis(block.prot, k, a);
        block.rot_matrix = m;
        turn_about_setup_axis(block.rot_matrix, k, a);
        clean_matrix(block.prot);
        clean_matrix(block.rot_matrix);
    }
    return matrix_det(block.prot);
}

void log_columns(const Mat3& m) { log_matrix_columns("kmv_matrix", "calc_matrices", m); }
} // namespace

double block_matrix(NciBlock& block, Mat3& out)
{
    const SetupRecord& s = current_setup;
    const AxisAngles& a = block.angles;
    Mat3 m = s.base_matrix;
    if (s.present[0] && a.tilt != 0.0)
        turn_about_setup_axis(m, 0, a.tilt);
    if (s.present[1] && a.rotate != 0.0 && !(s.trans_flags & 0x40))
        turn_about_setup_axis(m, 1, a.rotate);
    clean_matrix(m);
    out = m;
    return matrix_det(m);
}

// The third axis of kind 3 sits between the tool and the tilt axis, one of kind 1
// between a tilt head and the rotate axis (on a tilting table it is the only head
// axis and turns the tool first): the turns follow that chain, as the tool vector
// of the angles does.
double block_matrix_third(NciBlock& block, Mat3& out)
{
    const SetupRecord& s = current_setup;
    const AxisAngles& a = block.angles;
    const bool third = s.present[2] && a.third != 0.0;
    const bool third_after_tilt = s.head[2] == 1 && s.head[0];
    Mat3 m = s.base_matrix;
    if (third && !third_after_tilt)
        turn_about_setup_axis(m, 2, a.third);
    if (s.present[0] && a.tilt != 0.0 && !(s.trans_flags & 0x8000000))
        turn_about_setup_axis(m, 0, a.tilt);
    if (third && third_after_tilt)
        turn_about_setup_axis(m, 2, a.third);
    if (s.present[1] && a.rotate != 0.0 && !(s.trans_flags & 0x40))
        turn_about_setup_axis(m, 1, a.rotate);
    clean_matrix(m);
    out = m;
    return matrix_det(m);
}

double block_matrix_tilt(NciBlock& block)
{
    const SetupRecord& s = current_setup;
    block.rot_matrix = s.base_matrix;
    if (s.present[0] && block.angles.tilt != 0.0)
        turn_about_setup_axis(block.rot_matrix, 0, block.angles.tilt);
    clean_matrix(block.rot_matrix);
    return matrix_det(block.rot_matrix);
}

double frame_about_rotate_axis(NciBlock& block, const Mat3& m)
{
    return frame_about_axis(block, m, 1, block.angles.rotate);
}

double frame_about_third_axis(NciBlock& block, const Mat3& m)
{
    return frame_about_axis(block, m, 2, block.angles.third);
}

double trans_kind3(NciBlock& block)
{
    const Vec3 v = block_tool_vector(block, false);
    const double t = std::acos(clamp_unit(v.z));
    double r, r2;
    if (t * RAD_TO_DEG >= current_setup.singularity) {
        r = std::atan2(v.x, -v.y);
        r2 = std::atan2(-v.x, v.y);
    } else {
        r = r2 = pole_rotate(block);
    }
    double rot, tilt;
    pick_pair(block, r, r2, t, rot, tilt);
    const double cr = std::cos(rot), sr = std::sin(rot), ct = std::cos(tilt), st = std::sin(tilt);
    block.rot_matrix = Mat3{{ cr,      sr,      0,
                             -ct * sr, ct * cr, st,
                              st * sr, -st * cr, ct}};
    block.trans_alpha = tilt;
    block.trans_beta = rot;
    return matrix_det(block.rot_matrix);
}

double trans_kind6(NciBlock& block)
{
    const Vec3 v = block_tool_vector(block, true);
    const double t = std::acos(clamp_unit(v.z));
    double r, r2;
    if (t * RAD_TO_DEG >= current_setup.singularity) {
        r = std::atan2(v.y, v.x);
        r2 = std::atan2(-v.y, -v.x);
    } else {
        r = r2 = pole_rotate(block);
    }
    double rot, tilt;
    pick_pair(block, r, r2, t, rot, tilt);
    const double cr = std::cos(rot), sr = std::sin(rot), ct = std::cos(tilt), st = std::sin(tilt);
    block.rot_matrix = Mat3{{ct * cr, ct * sr, -st,
                             -sr,     cr,      0,
                             st * cr, st * sr, ct}};
    block.trans_alpha = tilt;
    block.trans_beta = rot;
    return matrix_det(block.rot_matrix);
}

double trans_kind4(NciBlock& block)
{
    const Vec3 v = block_tool_vector(block, true);
    const double a = std::asin(clamp_unit(v.x));
    const double b = std::fabs(v.x) < 0.9999999 ? -std::atan2(v.y, v.z) : 0.0;
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    block.rot_matrix = Mat3{{ca, sa * sb,  -sa * cb,
                             0,  cb,        sb,
                             sa, -ca * sb,  ca * cb}};
    block.trans_alpha = b;
    block.trans_beta = a;
    return matrix_det(block.rot_matrix);
}

double trans_kind5(NciBlock& block)
{
    const Vec3 v = block_tool_vector(block, true);
    const double a = -std::asin(clamp_unit(v.y));
    const double b = std::fabs(v.y) < 0.99999 ? std::atan2(v.x, v.z) : 0.0;
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    block.rot_matrix = Mat3{{cb,      0,   -sb,
                             sa * sb, ca,  sa * cb,
                             ca * sb, -sa, ca * cb}};
    block.trans_alpha = a;
    block.trans_beta = b;
    return matrix_det(block.rot_matrix);
}

// Builds the block's machine matrix by the setup's builder and checks it (see header).
int calc_matrices(NciBlock& block, Mat3& m, uint32_t path, int repos, int keep)
{
    const SetupRecord& s = current_setup;
    const uint32_t tf = s.trans_flags;
    // Smallest cosine between input and built tool axes: the axis steps and the tilt's fatal zone, plus 0.9 degree.
    const double threshold = std::cos((s.resolution[0] + s.resolution[1] + s.fatal[0] + 0.9) * DEG_TO_RAD);
    double tol = g.det_tol;
    double det0 = matrix_det(m);
    double e0 = std::fabs(1 - det0);
    block.rotation = 0;

    // A reflected input is made a rotation by negating its X row (the setup builds
    // from angles, so the handedness is the input's own); any other deviation of
    // the input is accepted as the tolerance of this block.
    if (!keep) {
        block.mirrored = 0;
        if (e0 > tol) {
            if (e0 > 2 * (1 - tol)) {
                block.mirrored = 1;
                if (tf != 0) {
                    m[0] = -m[0];
                    m[1] = -m[1];
                    m[2] = -m[2];
                    block.row0_sign = -block.row0_sign;
                    det0 = matrix_det(m);
                    e0 = std::fabs(1 - det0);
                } else {
                    e0 = std::fabs(1 - std::fabs(det0 + 2));
                }
            }
            if (e0 > tol)
                tol = e0 * 1.001;
        }
    }

    block.rot_matrix = m;
    block.prot = m;
    bool check = true;
    double r = 1, r2 = 1, e1 = 0, e2 = 0;

    if ((tf & 0x200000) && m[8] == 1.0) {
        block.prot = identity_matrix;
        block.rot_matrix = identity_matrix;
        check = false;
    }
    if (tf & 0x40) {
        r = frame_about_rotate_axis(block, m);
        check = false;
        e1 = std::fabs(1 - r);
    } else if (tf & 0x8000000) {
        r = frame_about_third_axis(block, m);
        check = false;
        e1 = std::fabs(1 - r);
    }

    bool from_angles = false;
    if (tf & 0x1) {
        from_angles = true;
    } else if (tf & 0x20) {
        r = block_matrix_tilt(block);
        e1 = std::fabs(1 - r);
    } else if (tf & 0x2) {
        r2 = trans_kind3(block);
        e2 = std::fabs(1 - r2);
    } else if (tf & 0x4) {
        r2 = trans_kind6(block);
        e2 = std::fabs(1 - r2);
    } else if (tf & 0x8) {
        r2 = trans_kind4(block);
        e2 = std::fabs(1 - r2);
    } else if (tf & 0x10) {
        r = trans_kind5(block);
        e1 = std::fabs(1 - r);
    } else if ((s.mode & MODE_TOPREPOS) && repos != 0) {
        from_angles = true;
    }
    if (from_angles) {
        r = (s.head[2] % 2 != 0 && s.head[0] != 0) ? block_matrix_third(block, block.rot_matrix)
                                                   : block_matrix(block, block.rot_matrix);
        e1 = std::fabs(1 - r);
    }

    if ((path & 0x803) && tf != 0 && g.transangles != 0) {
        block.trans_angles[0] = block.angles.tilt;
        block.trans_angles[1] = block.angles.rotate;
        block.trans_angles[2] = block.angles.third;
        Mat3 t = block.rot_matrix;
        if (s.third_indices < 0) {
            const Mat3& b = block.rot_matrix;
            t = Mat3{{b[6], b[7], b[8], b[0], b[1], b[2], b[3], b[4], b[5]}};
        }
        block.trans_kind = find_trans(block.trans_angles, t, s.plane_mode_text, planetrans_rule());
        if (!(tf & 0x400000))
            block.rot_matrix = t;
    }

    // Turn of the tool plane about the tool axis, against the aggregate frame's X row.
    const Vec3 ref = row_of(block.aggr_matrix, 0);
    block.rotation = round_to_step(std::atan2(dot_vec3(row_of(block.rot_matrix, 1), ref),
                                              dot_vec3(row_of(block.rot_matrix, 0), ref)) * RAD_TO_DEG,
                                   0.001);
    for (double* d : {&block.trans_alpha, &block.trans_beta, &block.rotation})
        if (std::fabs(*d) < MATRIX_EPS)
            *d = 0;

    if (tf & 0x2000)
        block.rot_matrix = block.aggr_matrix;

    const double dot = dot_vec3(row_of(m, 2), row_of(block.rot_matrix, 2));
    bool rotation_error = false;
    if (e1 > tol || e2 > tol) {
        log_block(format_wstring(L"Determinant error : %.16g :  %.16g : %.16g >%.16g", e0, e1, e2, tol));
        ++g.det_errors;
    } else if (e1 > 1e-5 || e2 > 1e-5) {
        log_block(format_wstring(L"Determinant Warning: %.16g ,  %.16g\n", r, r2));
        ++g.det_warnings;
    }
    if (check && dot < threshold) {
        log_block(format_wstring(L"Rotation  error:   %.16g < %.16g    %s\n", dot, threshold,
                                 block.drl5x ? L"drl5x" : L"-"));
        ++g.rot_errors;
        rotation_error = true;
    }

    if (e1 > g.det_tol || e2 > g.det_tol || rotation_error) {
        log_block(format_wstring(L"Angles    t:%g r:%g   third:%g", block.angles.tilt, block.angles.rotate,
                                 block.angles.third));
        log_block(format_wstring(L"Original  Determinant=%.16g", det0));
        log_columns(block.aggr_matrix);
        log_block(L"m_in");
        log_columns(m);
        log_block(L"new  prot");
        log_columns(block.prot);
        log_block(format_wstring(L"new  Determinant=%.16g (%.16g)", r, r2));
        log_columns(block.rot_matrix);
        log_block(format_wstring(L"Rotation:%g", block.rotation));
        log_block(format_wstring(L"     dot:%12.9f<%12.9f", dot, threshold));
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Aggregate heads
// ---------------------------------------------------------------------------

namespace {
// Main axis least aligned with v: a reference that is never parallel to it.
Vec3 least_aligned_axis(const Vec3& v)
{
    const double ax = std::fabs(v.x), ay = std::fabs(v.y), az = std::fabs(v.z);
    if (ax <= ay && ax <= az) return {1, 0, 0};
    if (ay <= az) return {0, 1, 0};
    return {0, 0, 1};
}
} // namespace

// The two turns are angles in radians; they go to the degree rotation converted.
void align_matrix_to_vector(const Vec3& v, Mat3& m)
{
    const double a1 = std::atan2(v.x, v.y);
    Vec3 w;
    rotate_about_axis(w, v, Vec3{0, 0, 1}, a1 * RAD_TO_DEG);
    const double a2 = std::atan2(-w.y, -w.z);
    const Vec3 z_row = row_of(m, 2);
    const Vec3 x_row = row_of(m, 0);
    Mat3 turned;
    rotate_matrix_about_axis(turned, m, z_row, a1 * RAD_TO_DEG);
    rotate_matrix_about_axis(m, turned, x_row, a2 * RAD_TO_DEG);
}

// Frame of a tool vector for the simulation output; a vector along the reference
// direction takes the main axis least aligned with it instead, so no row is zero.
void tool_frame_matrix(const Vec3& v, Mat3& out)
{
    Vec3 w, y, x;
    unit_cross_vec3(v, g.ref_direction, w);
    if (w.x == 0 && w.y == 0 && w.z == 0)
        unit_cross_vec3(v, least_aligned_axis(v), w);
    unit_cross_vec3(w, v, y);
    unit_cross_vec3(y, v, x);
    set_row(out, 0, x);
    set_row(out, 1, y);
    set_row(out, 2, v);
    align_matrix_to_vector(current_setup.aggr_dir, out);
    clean_matrix(out);
}

int is_axis_aligned(int mode, const Vec3& dir, const Vec3& v)
{
    constexpr double ALIGNED = 0.9999999;
    if (mode != 0) {
        int n = 0;
        for (double c : {v.x, v.y, v.z})
            if (c > ALIGNED || c < -ALIGNED)
                ++n;
        return n;
    }
    const double d = dot_vec3(v, dir);
    return (d > ALIGNED || d < -ALIGNED || std::fabs(d) < 1e-6) ? 1 : 0;
}

namespace {
// One reachable turn of the aggregate search.
struct AggrCandidate {
    double side_distance = 0;
    double angle = 0;            // turn about the aggregate axis, degrees
    double cost = 0;             // weighted distance from the previous angles
    double tilt = 0, rotate = 0;
    double key = 0;              // tool row . reference direction: the smallest wins
};

// Rows of f turned about the unit axis; a zero axis turns nothing.
Mat3 frame_turned(const Mat3& f, const Vec3& unit_axis, double angle_deg)
{
    if (unit_axis.x == 0 && unit_axis.y == 0 && unit_axis.z == 0)
        return f;
    Mat3 out;
    rotate_matrix_about_axis(out, f, unit_axis, angle_deg);
    return out;
}

// Solves a head frame (tool row 2, side row 0, mode 1). out: the working-range
// bits 0x10 / 0x20 of the two tilts, both for a tool the machine cannot reach.
struct FrameSolution {
    AngleSolution angles;
    uint32_t out = 0;
    double side_distance = 0;
    bool side_match = false;
};

FrameSolution solve_frame(const Mat3& f)
{
    FrameSolution fs;
    Vec3 tool = row_of(f, 2);
    const Vec3 side = row_of(f, 0);
    fs.out = solve_angles(fs.angles, tool, side, 1) & (ANGLE_OUT1 | ANGLE_OUT2);
    AngleSolution probe = fs.angles;   // the match may copy one solution over the other
    fs.side_match = match_side_vector(probe, side, fs.side_distance);
    // The side check has laid the matching solution over the other: the head stands
    // as that one, so its working-range bits are the frame's, not the bits of the
    // solution that was dropped.
    if (g.side_check && fs.side_match && fs.out != (ANGLE_OUT1 | ANGLE_OUT2)) {
        const AngleSolution& a = fs.angles;
        uint32_t bits = angle_limit_flags(a.tilt[0], a.tilt[1], 0);
        for (int i = 0; i < std::min(current_setup.n_exlimit, static_cast<int>(MAX_EXLIMITS)); ++i)
            bits = ex_limit_flags(i, a.tilt[0], a.tilt[1], a.rotate[0], a.rotate[1], bits);
        fs.out = bits & (ANGLE_OUT1 | ANGLE_OUT2);
    }
    return fs;
}

// Start frame of the search: Z along the axis, reached from the base Z by the
// shortest turn; an axis opposite the base Z has no such turn and is reached
// about the base Y instead. Then aligned to the head.
Mat3 aggr_start_frame(const Vec3& unit_axis)
{
    const Mat3& base = current_setup.base_matrix;
    Mat3 f = identity_matrix;
    if (dot_vec3(unit_axis, row_of(base, 2)) < 1) {
        Vec3 c;
        cross_vec3(row_of(base, 2), unit_axis, c);
        if (length_vec3(c) < 1e-9)
            cross_vec3(row_of(base, 0), unit_axis, c);
        if (length_vec3(c) >= 1e-9) {   // else a zero axis: the identity stays
            Vec3 x, y;
            unit_vec3(c, y);
            unit_cross_vec3(y, unit_axis, x);
            set_row(f, 0, x);
            set_row(f, 1, y);
            set_row(f, 2, unit_axis);
            normalize_matrix_rows(f);
        }
    }
    align_matrix_to_vector(current_setup.aggr_dir, f);
    clean_matrix(f);
    return f;
}

// Solves the start frame turned by `angle` and appends it when the machine reaches
// it (and its side vector matches, with the side check on). Returns whether it
// was taken; side_distance gets its side distance.
bool try_aggr_turn(const Mat3& start, const Vec3& unit_axis, double angle, std::vector<AggrCandidate>& found,
                   double& side_distance)
{
    const SetupRecord& s = current_setup;
    const Mat3 f = frame_turned(start, unit_axis, angle);
    const FrameSolution fs = solve_frame(f);
    side_distance = fs.side_distance;
    if ((g.side_check && !fs.side_match) || fs.out == (ANGLE_OUT1 | ANGLE_OUT2))
        return false;
    const int k = (fs.out & ANGLE_OUT1) ? 1 : 0;
    AggrCandidate c;
    c.side_distance = fs.side_distance;
    c.angle = angle;
    c.tilt = fs.angles.tilt[k];
    c.rotate = fs.angles.rotate[k];
    double dt = angle_distance(c.tilt, g.prev_angle.tilt);
    double dr = angle_distance(c.rotate, g.prev_angle.rotate);
    if (s.weight[0] > 0.0001)
        dt *= s.weight[0];
    if (s.weight[1] > 0.0001)
        dr *= s.weight[1];
    c.cost = dt + dr;
    c.key = dot_vec3(row_of(f, 2), g.ref_direction);
    found.push_back(c);
    return true;
}
} // namespace

void find_aggr_transformation(const Vec3& axis, Mat3& frame)
{
    Vec3 u;
    unit_vec3(axis, u);
    const Mat3 start = aggr_start_frame(u);
    frame = start;
    double last_distance = solve_frame(start).side_distance;

    std::vector<AggrCandidate> found;
    found.reserve(360);
    for (int k = 0; k < 360; ++k) {
        double distance = 0, unused = 0;
        // Not taken but closer to the side vector than the last degree: look at the
        // tenths. Without the side check no side distance is measured.
        if (!try_aggr_turn(start, u, k, found, distance) && g.side_check && distance < last_distance)
            for (int j = 1; j <= 9; ++j)
                try_aggr_turn(start, u, k + j / 10.0, found, unused);
        last_distance = distance;
    }

    if (found.empty()) {
        log_write("kmv_matrix", "find_aggr_transformation",
                  format_wstring(L"Aggr_Angle_Not_Possible %g %g %g", axis.x, axis.y, axis.z));
        Messaging::PromtMsg(5);
        return;
    }
    // Stable: among equal keys the smallest turn wins.
    std::stable_sort(found.begin(), found.end(),
                     [](const AggrCandidate& a, const AggrCandidate& b) { return a.key < b.key; });
    frame = frame_turned(start, u, found.front().angle);
}

// The plane as the head must present it; the search runs only when the direct
// solution leaves the working tilt range.
void calc_aggr_matrix(NciBlock& block)
{
    // Both the side check and the forced solution are this block's business only.
    const uint8_t side_check = g.side_check;
    const int force = g.force_solution;
    g.side_check = 1;

    Mat3 m = block.plane_matrix;
    align_matrix_to_vector(current_setup.aggr_dir, m);
    clean_matrix(m);
    g.force_solution = 0;
    const FrameSolution fs = solve_frame(m);
    g.force_solution = force;
    block.aggr_matrix = m;
    if (fs.out != 0)
        find_aggr_transformation(block.aggr_axis, block.aggr_matrix);
    // The head's side row is the reference that tells the machine's two solutions apart.
    const Mat3& a = block.aggr_matrix;
    const Mat3& p = block.plane_matrix;
    g.side_vector = row_of(a, 0);
    // The turn of the tool frame onto the head frame: transpose(A) P, term by term.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            g.aggr_turn[3 * i + j] = a[i] * p[j] + a[3 + i] * p[3 + j] + a[6 + i] * p[6 + j];
    // The tool in the head frame (A times the plane's tool row), laid on the
    // machine's frame at zero.
    Vec3 d;
    mat3_mul_vec3(row_of(p, 2), a, d);
    const Mat3& base = current_setup.base_matrix;
    Vec3 y0;
    cross_vec3(row_of(base, 2), row_of(base, 0), y0);
    const Vec3 x0 = row_of(base, 0), z0 = row_of(base, 2);
    g.aggr_tool0 = Vec3{d.x * x0.x + d.y * y0.x + d.z * z0.x, d.x * x0.y + d.y * y0.y + d.z * z0.y,
                        d.x * x0.z + d.y * y0.z + d.z * z0.z};

    g.side_check = side_check;
}

// ---------------------------------------------------------------------------
// Spline between two moves
// ---------------------------------------------------------------------------

// Non-zero cubic basis functions and their first derivatives (Cox-de Boor table;
// the lower triangle keeps the knot differences the recurrence divides by).
void bspline_basis(int span, double u, int, int, const double* knots, double* out)
{
    constexpr int P = 3;
    double ndu[P + 1][P + 1] = {};
    double left[P + 1] = {}, right[P + 1] = {};
    // A zero knot difference (repeated knots) contributes nothing instead of dividing by zero.
    auto ratio = [](double num, double den) { return den == 0 ? 0.0 : num / den; };

    ndu[0][0] = 1.0;
    for (int j = 1; j <= P; ++j) {
        left[j] = u - knots[span + 1 - j];
        right[j] = knots[span + j] - u;
        double saved = 0.0;
        for (int r = 0; r < j; ++r) {
            ndu[j][r] = right[r + 1] + left[j - r];
            const double temp = ratio(ndu[r][j - 1], ndu[j][r]);
            ndu[r][j] = saved + right[r + 1] * temp;
            saved = left[j - r] * temp;
        }
        ndu[j][j] = saved;
    }
    for (int j = 0; j <= P; ++j)
        out[j] = ndu[j][P];

    // First derivatives from the degree-2 functions: N'_r = p (N_{r,2}/d_r - N_{r+1,2}/d_{r+1}).
    for (int r = 0; r <= P; ++r) {
        double d = 0.0;
        if (r >= 1)
            d = ratio(1.0, ndu[P][r - 1]) * ndu[r - 1][P - 1];
        if (r <= P - 1)
            d -= ratio(1.0, ndu[P][r]) * ndu[r][P - 1];
        out[P + 1 + r] = d * P;
    }
}

namespace {
// out = sum of w[i] c[i] over the four control points.
Vec3 combine(const double* w, const Vec3 c[4])
{
    Vec3 out;
    for (int i = 0; i < 4; ++i) {
        out.x += w[i] * c[i].x;
        out.y += w[i] * c[i].y;
        out.z += w[i] * c[i].z;
    }
    return out;
}

// Control points of the cubic from p to q whose end tangents are da and db.
void control_points(const Vec3& p, const Vec3& q, const Vec3& da, const Vec3& db, double len, Vec3 c[4])
{
    c[0] = p;
    c[1] = {p.x + len * da.x, p.y + len * da.y, p.z + len * da.z};
    c[2] = {q.x - len * db.x, q.y - len * db.y, q.z - len * db.z};
    c[3] = q;
}

double blend(double t, double a, double b) { return ((1 - t) * a + (1 + t) * b) / 2; }
} // namespace

// Inserted moves leave a and reach b along their motion directions.
void interpolate_move_spline(double t, Move5x& out, const Move5x& a, const Move5x& b)
{
    static const double knots[8] = {0, 0, 0, 0, 1, 1, 1, 1};
    constexpr double TANGENT_SHARE = 0.33;
    const double s = (t + 1) / 2;
    double nd[8];
    bspline_basis(3, s, 0, 0, knots, nd);

    const double l1 = TANGENT_SHARE * distance_vec3(a.point, b.point);
    const double l2 = TANGENT_SHARE * distance_vec3(a.axis_point, b.axis_point);
    Vec3 tip[4], second[4];
    control_points(a.point, b.point, a.direction, b.direction, l1, tip);
    control_points(a.axis_point, b.axis_point, a.direction, b.direction, l2, second);

    out.point = combine(nd, tip);
    out.axis_point = combine(nd, second);
    Vec3 axis;
    sub_vec3(out.axis_point, out.point, axis);
    unit_vec3(axis, out.angles.tool_vector);
    // The derivative weights sum to 0, so taking them over P_i - P_0 changes nothing
    // but keeps a curve on one point at an exactly zero derivative.
    Vec3 rel[4];
    for (int i = 0; i < 4; ++i)
        sub_vec3(tip[i], tip[0], rel[i]);
    unit_vec3(combine(nd + 4, rel), out.direction);
    unit_cross_vec3(out.direction, out.angles.tool_vector, out.side_vector);

    out.angles.third = blend(t, a.angles.third, b.angles.third);
    out.extra.x = blend(t, a.extra.x, b.extra.x);
    out.extra.y = blend(t, a.extra.y, b.extra.y);
    out.extra.z = blend(t, a.extra.z, b.extra.z);
}
