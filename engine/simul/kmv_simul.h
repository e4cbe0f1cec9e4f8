// kmv_simul.h - simultaneous multi-axis motion: the code-11 runs of an operation.
//
// The toolpath run collects the code-11 moves of an operation as Move5x records
// and hands each batch to `simultan`, which chooses a treatment:
//   - the five-axis pipeline: pre_run_5x solves every move, run_5x inserts moves
//     at sharp corners, singular crossings, large rotary steps and limits and
//     chooses one solution per move (analyse), make_11 writes records 11;
//   - a fixed tool orientation written like a 3-axis path (run_like3axis);
//   - on machines with a third rotary axis, an index search over its positions
//     or one of the six-axis strategies before the pipeline.
// Results are bit words the callers OR together: 0x1000 limit problem or no
// usable conversion, 0x4000 allocation failure, 0x8000 empty result; any of
// 0xF000 marks a run whose records are not written.
//
// kmv_simul.cpp holds the driver and the move analysis, kmv_simul_pipe.cpp the
// passes of run_5x, kmv_simul_records.cpp the record writer make_11,
// kmv_simul_like3.cpp the writers of fixed-orientation and straight runs.
#pragma once

#include "engine/kmv_nci.h"
#include "engine/kmv_state.h"
#include "engine/kmv_third.h"

#include <cstdint>
#include <vector>

// Flag byte of a move (AngleSolution::flag).
enum : uint8_t {
    MOVE_DROPPABLE = 0x02,           // inserted by a limit pass; make_11 may drop it
    MOVE_ON_ARC = 0x04,              // axis substitution: not drawn, measured on the rotate arc
    MOVE_CORNER = 0x08,              // split at a sharp corner; ends a fly stretch
    MOVE_ENTRY = 0x10,               // first move after a repositioning
    MOVE_EXIT = 0x20,                // last move before a repositioning
    MOVE_INSERTED = 0x40,            // inserted on the way to the next move (singular crossing, sharp corner)
    MOVE_MIDPOINT = 0x80,            // inserted where an angle step is too large: written as a step (27)
};

// Warning bits of a move's error_state that the analysis adds to the solver's.
enum : uint32_t {
    MOVE_SINGULAR_JUMP = 0x4,        // singular move between two rotates more than 90 apart
};

// --- driver ---
// Converts one batch and writes it. header_code: the header group due before the
// first move (0 none); last: the last move of the previous batch (move_number 0:
// none). Returns the result bits above.
uint32_t simultan(NciOut& out, int header_code, NciBlock& block, int path, int axis_class, std::vector<Move5x>& moves,
                  const Move5x& last);

// The third-axis angles the index search tries: every position, or with 65
// positions or more those at whole multiples of the first divisor of 5, 10, 30,
// 45, 60, 90 that leaves 16 or fewer (at most 64 kept).
std::vector<double> third_axis_candidates(const SetupRecord& setup);

// --- move analysis ---
// Measures the batch: numbers the moves, clears their flags, corners and
// vectors, sets path_length; tool_vector gets the batch's tool vector when every
// move's agrees within g.dist_tol (else zero). True when every tool vector keeps a
// constant angle to a table rotate axis along a coordinate axis.
bool analyse_run(std::vector<Move5x>& moves, Vec3& tool_vector);
// Solves both solutions of every move; the number of usable moves, 0 on a
// blocking failure.
int pre_run_5x(std::vector<Move5x>& moves, int path);
// Makes the rotates continuous, pairs the solutions from move to move and fills
// singular moves.
void normalise_run_angles(std::vector<Move5x>& moves, int axis_class);
// Chooses one solution per move into tilt[0] / rotate[0] and inserts the
// repositioning pairs (retracts counts them). 0 or 4096.
uint32_t analyse(std::vector<Move5x>& moves, int axis_class, int& retracts);
// solve_angles of the working setup for a move's tool vector.
uint32_t tool_vector_angles(AngleSolution& angles, Vec3& tool_vector, const Vec3& reference, uint32_t mode);
// 0 when the first rotate lies nearer g.prev_angle's by more than 0.001, 1 when
// the second does, -1 otherwise.
int nearer_prev_rotate(const double rotate[2]);
// Exchanges the per-solution bits of a warning word.
uint32_t swap_solution_bits(uint32_t word);
// Whether a, moved by whole turns towards the fatal rotate range, lies in it.
bool angle_in_rotate_limits(double a);
// Moves that leave the working rotate range when the run follows side 0 or 1.
int count_rotate_wraps(int side, const std::vector<Move5x>& moves);

// --- five-axis pipeline ---
uint32_t run_5x(const std::vector<Move5x>& moves, int path, int axis_class, std::vector<Move5x>& result,
                int& retracts, int skip_first);
// run_5x on the run's own list: its moves become the result.
uint32_t run_5x_in_place(std::vector<Move5x>& moves, int path, int axis_class, int& retracts, int skip_first);
// The list capacity for a run of this many moves: room for the moves the passes
// insert, so that they go in without moving the run to a new list.
size_t run_capacity(size_t moves);
// Reserves run_capacity(moves) for the list; a long run's list is asked to be
// backed by large pages, as it is filled once, move by move.
void reserve_run(std::vector<Move5x>& list, size_t moves);
bool find_sharp_corners(const std::vector<Move5x>& moves, size_t first_index, int path, std::vector<Move5x>& result);
bool find_sharp_corners(std::vector<Move5x>& moves, size_t first_index, int path);
bool find_extra_singularies(std::vector<Move5x>& moves_in, int path, int flags, int axis_class);
bool find_extra_points_60deg(std::vector<Move5x>& moves_in, int path, int axis_class);
bool find_extra_rotation(std::vector<Move5x>& moves_in, int path, int axis_class);
bool find_extra_tilt(std::vector<Move5x>& moves_in, int path, int axis_class);
bool find_extra_points(std::vector<Move5x>& moves_in, int path, double tolerance, int axis_class);
// 2 when the great circle from tool vector a to b crosses the singular direction
// (s: where, -1 at a, 1 at b), else 0.
int singularity_crossing(const Vec3& a, const Vec3& b, double& s);
// The move at s in [-1, 1] between a (-1) and b (1): points, third and input
// vector blended, tool vector from the points. Other fields of out are kept.
void interpolate_move(double s, Move5x& out, const Move5x& a, const Move5x& b);
// Counters of the last run_5x (log values; tests read them).
struct PipelineCounters {
    int tops = 0, tilts = 0, rots = 0, rot60 = 0, points = 0;
    int depth = 0, deepest = 0;
};
extern PipelineCounters simul_counters;

// --- records ---
// Writes one run of solved moves as records 11 with their companion records.
// headers: how many more header groups may carry the more-headers byte;
// rotate_check: the rotate-jump check of the first rapid move.
void make_11(NciOut& out, int header_code, NciBlock& block, int path, std::vector<Move5x>& moves, int headers,
             bool rotate_check);
// Length from p at rotate a1 to q at a2: along the rotate arc with flag 0x04.
double move_length(const Vec3& p, double a1, const Vec3& q, double a2, int flags);
// The block's transformation for its angles (the TRANSANGLES record of a run).
void rebuild_transforms(NciBlock& block);
// Debug drawing of a move and its tool vector into the part.
void draw_simul_move(const Vec3& point, const Vec3& direction, double length, int flags, const Vec3& offset);
// Debug line from p to q stored into the part, on level DEBUG IGNORE + level.
void draw_simul_vectors(const Vec3& p, const Vec3& q, int level);

// --- six-axis strategies (kmv_simul_6x.cpp) ---
// Each gives every move of the batch a third angle (angles.third) and its
// solutions, numbers the moves and clears their flags, corners and vectors; the
// per-move cost goes to angles.opti. 0, or 4096 when the setup's third-axis step
// is not positive (refused, logged and shown once per run) or, for axissubst,
// when no third angle lays the tool across the rotate axis.
// OPTIMIZE DIRECTION / POSITION: per move the third angle opti_angle finds,
// with its solutions (the working setup is left turned).
uint32_t opti_run_angle(std::vector<Move5x>& moves, int path);
// NEARPREVALL: per move the trial of least weighted distance to the previous
// move (g.prev_angle for the first), coarse to fine over the third axis's travel.
uint32_t run_6x_near_prev_all(std::vector<Move5x>& moves, int path);
// NEARPREV1: start angles for the first move, each walked through the batch by
// near_prev_walk; the walk of least cost stands. Every move is then solved at
// its third angle; the working setup is left as it was.
uint32_t run_6x_near_prev_1(std::vector<Move5x>& moves);
// Gives moves 1.. the 10-degree trial nearest (unweighted) the move before,
// starting from `start` (first move's solution, third = its angle). The number
// of moves, 0 when a move has no usable trial.
int near_prev_walk(const AngleSolution& start, std::vector<Move5x>& moves);
// TRY: logs trial angles for the first move; each move is solved at the third
// angle it came with.
uint32_t run_6x_near_prev_try(std::vector<Move5x>& moves);
// A batch at a constant angle to the rotate axis: one third angle, the cheapest
// that lays the first move's tool across the rotate axis; moves solved in mode 7.
uint32_t run_6x_axissubst(std::vector<Move5x>& moves, int path);
// Writes the partial candidates of the index search (results[c]: candidate c's
// run, its moves carrying their batch index; counts[c] <= 0: not usable;
// angles[c]: its third angle) as segments that together cover the batch of n
// moves, exit and entry marked at each switch. The number of batch moves
// covered; 0, with nothing written, when no cover reaches the batch's end.
int write_run(NciOut& out, int header_code, NciBlock& block, int path, int n, const std::vector<int>& counts,
              std::vector<std::vector<Move5x>>& results, const std::vector<double>& angles);

// --- runs written without the pipeline (kmv_simul_like3.cpp) ---
// A fixed tool orientation written as a 3-axis path (variant 1, 2 or 9; 9: with
// arcs and cutter compensation around a circle contour).
void run_like3axis(NciOut& out, int header_code, NciBlock& block, std::vector<Move5x>& moves, int path, int variant);
// The batch written move by move as records 11, without analysis.
void write_interpolated_moves(NciOut& out, int header_code, NciBlock& block, std::vector<Move5x>& moves, int path);
