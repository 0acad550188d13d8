#pragma once
// Reduction of the global system to the free nodes and its solution.
#include <Eigen/Dense>
#include <Eigen/SparseCore>
#include <string>
#include <utility>
#include <vector>

#include "hypre_solve.h"

// Nodes not listed as Dirichlet nodes, ascending. dirichlet_nodes holds 0-based indices
// below n_nodes, in any order and with repeats allowed.
std::vector<int> free_nodes_of(int n_nodes, std::vector<int> dirichlet_nodes);

// The rows and columns of K and the entries of f_mod that belong to the free nodes.
// Returns (f_red, K_red).
std::pair<Eigen::VectorXd, Eigen::MatrixXd> reduce_dense(const Eigen::MatrixXd& K,
                                                         const Eigen::VectorXd& f_mod,
                                                         const std::vector<int>& free_nodes);

// Column-pivoting Householder QR solve; a singular system still gives a (least-squares
// like) answer, as the dense decomposition does. An empty system has the empty solution.
Eigen::VectorXd solve_dense(const Eigen::MatrixXd& K_red, const Eigen::VectorXd& f_red);

// The values of the free nodes, or the one Error line that refuses the run.
struct FreeSolution {
  Eigen::VectorXd u_red;
  std::string error;
};

// Entry i is 1 when free node i has a nonzero entry of K with a Dirichlet node.
std::vector<char> coupled_to_fixed(const Eigen::MatrixXd& K, const std::vector<int>& free_nodes);

// K_red u_red = f_red solved by the dense QR, part by part of the mesh (parts being connected
// through nonzero entries of K_red):
// - a free node whose row and column are zero gets 0;
// - a part that holds no Dirichlet node is singular. Its solution exists only if its fluxes
//   balance, and is then fixed up to a constant: one node is held at 0 for the solve and the
//   part is shifted to a mean value of 0 (the solution of least norm). A part whose fluxes do
//   not balance refuses the run, with its node count and net flux;
// - the right-hand side is scaled by a power of two, so that any scale of the mesh is solved
//   as the unit scale is (and to the same digits); a solution beyond the range of double
//   refuses the run.
// free_nodes gives the node numbers of the messages.
FreeSolution solve_free_dense(const Eigen::MatrixXd& K_red, const Eigen::VectorXd& f_red,
                              const std::vector<char>& coupled_to_fixed,
                              const std::vector<int>& free_nodes);

// u(free_nodes[i]) = u_red(i).
void scatter_free(const std::vector<int>& free_nodes, const Eigen::VectorXd& u_red,
                  Eigen::VectorXd& u);

// Large systems: K is assembled sparse (assembly.h) and the free-node system is solved by a
// sparse method; the dense functions above serve the small ones (global_system.h chooses).

// The free-node system of a sparse K, extracted in time linear in its entries.
struct SparseReduced {
  Eigen::VectorXd f_red;
  Eigen::SparseMatrix<double> K_red;
  // Entry i is 1 when free node i has a nonzero matrix entry with a Dirichlet node: the
  // parts of the mesh that hold none of them are singular.
  std::vector<char> coupled_to_fixed;
  // The processes that may take the iterative solve (team_work.h), or null.
  TeamWork* team = nullptr;
  // Set when they keep the columns of K: the solve of this system, unless it takes out the
  // nodes of floating parts, starts from their columns.
  KeptReduction kept;
};
// The work is shared out among up to `threads` threads; the outcome is the same.
SparseReduced reduce_sparse(const Eigen::SparseMatrix<double>& K, const Eigen::VectorXd& f_mod,
                            const std::vector<int>& free_nodes, int threads = 1);

// The same system as a dense matrix, for a sparse K whose free nodes are few.
Eigen::MatrixXd dense_copy(const Eigen::SparseMatrix<double>& K_red);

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
  std::string error;  // empty, or the Error line that refuses the run (u_red is then unset)
  SparseMethod method = SparseMethod::None;
  int iterations = 0;      // of the conjugate gradients
  int unused_nodes = 0;    // free nodes whose row and column are zero: they get 0
  int floating_nodes = 0;  // free nodes in parts without a Dirichlet node
};

// Solves K_red u_red = f_red for a symmetric K_red part by part, as solve_free_dense does, by
// the fast path: conjugate gradients with multigrid, then sparse Cholesky and sparse QR if
// the iteration fails. A result that none of them brings to a small residual refuses the run.
// An allocation that a solver library reports as failed throws std::bad_alloc.
// The entries of K_red are moved within their columns during the solve and put back.
// free_nodes, if given, gives the node numbers of the messages.
SparseSolution solve_sparse(SparseReduced& system, const std::vector<int>& free_nodes = {});
inline SparseSolution solve_sparse(SparseReduced&& system,
                                   const std::vector<int>& free_nodes = {}) {
  return solve_sparse(system, free_nodes);
}
