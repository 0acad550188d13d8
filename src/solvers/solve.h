#pragma once
// The free-node system solved part by part of the mesh (parts being connected through nonzero
// entries of K_red), by the dense QR for few unknowns and for many by the fast path with its
// fallbacks: conjugate gradients with multigrid, then sparse Cholesky, then sparse QR.
// - a free node whose row and column are zero gets 0;
// - a part that holds no Dirichlet node is singular. Its solution exists only if its fluxes
//   balance, and is then fixed up to a constant: one node is held at 0 for the solve and the
//   part is shifted to a mean value of 0 (the solution of least norm). A part whose fluxes do
//   not balance refuses the run, with its node count and net flux;
// - the right-hand side is scaled by a power of two, so that any scale of the mesh is solved
//   as the unit scale is (and to the same digits); a solution beyond the range of double
//   refuses the run.
// A refusal is an InputError carrying its line; node_number names the rows in it.
#include <Eigen/Dense>
#include <Eigen/SparseCore>
#include <string>
#include <vector>

#include "free_nodes.h"
#include "solvability.h"

struct KeptReduction;
class TeamWork;

// u_red of K_red u_red = f_red by the dense QR; coupled_to_fixed as coupled_to_fixed() gives it.
Eigen::VectorXd solve_free_dense(const Eigen::MatrixXd& K_red, const Eigen::VectorXd& f_red,
                                 const std::vector<char>& coupled_to_fixed,
                                 const NodeNumber& node_number = row_number);

// How the free-node system was solved.
enum class SparseMethod {
  None,      // nothing to solve
  AmgCg,     // conjugate gradients with an algebraic multigrid preconditioner
  Cholesky,  // sparse Cholesky: a dense row, or an iteration that did not converge
  QR,        // sparse QR, when Cholesky failed too
};

// A column of more entries than this (a node shared by very many elements) makes the
// multigrid's coarse levels dense: such systems go to the sparse Cholesky, whose minimum
// degree ordering puts a dense row last, where it costs no fill.
constexpr int kDenseColumn = 256;

struct SparseSolution {
  Eigen::VectorXd u_red;
  SparseMethod method = SparseMethod::None;
  int iterations = 0;      // of the conjugate gradients
  int unused_nodes = 0;    // free nodes whose row and column are zero: they get 0
  int floating_nodes = 0;  // free nodes in parts without a Dirichlet node
};

// The solver as the run's summary names it, e.g. "CHOLMOD Cholesky (conjugate gradients did
// not converge in 200 iterations)".
std::string solver_name(const SparseSolution& solution);

// Solves K_red u_red = f_red for a symmetric K_red by the fast path and its fallbacks; a
// result that none of them brings to a small residual refuses the run. An allocation that a
// solver library reports as failed throws std::bad_alloc. The entries of K_red are moved
// within their columns during the solve and put back. The iteration runs on `team` when it
// takes it (team_work.h); `kept`, if given, names the system so that the ranks that hold K's
// columns reduce their own (hypre_solve.h), which serves only when every free node is solved
// for.
// `dimension` is the mesh's, which the multigrid's settings depend on (amg_options_for).
SparseSolution solve_sparse(SparseReduced& system, const NodeNumber& node_number = row_number,
                            const KeptReduction* kept = nullptr, TeamWork* team = nullptr,
                            int dimension = 2);
inline SparseSolution solve_sparse(SparseReduced&& system,
                                   const NodeNumber& node_number = row_number) {
  return solve_sparse(system, node_number);
}
