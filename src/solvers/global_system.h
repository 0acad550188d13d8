#pragma once
// The global system of a run, stored dense for small meshes and sparse for large ones, and
// the steps that depend on the store: assembly, the reduction to the free nodes and their
// solution. Everything is in the node numbering of the mesh handed to assemble(), the run's
// own (renumber.h); the user's numbering appears only in messages.
#include <Eigen/Dense>
#include <Eigen/SparseCore>
#include <string>
#include <utility>
#include <vector>

#include "assembly.h"
#include "free_nodes.h"
#include "renumber.h"
#include "solve.h"

class TeamWork;

// Largest number of free nodes solved by the dense QR; its time grows with the cube of the
// unknowns (docs/performance.md). A dense K and its reduction are used only when the mesh
// itself has at most this many nodes, so the dense path never meets a larger system whatever
// the Dirichlet file says.
constexpr int kDenseLimit = 1000;

inline bool use_dense_matrix(int n_mesh_nodes) { return n_mesh_nodes <= kDenseLimit; }
inline bool use_dense_solve(int n_free) { return n_free <= kDenseLimit; }

// K and f of the whole mesh; K is in exactly one of the two stores.
struct GlobalSystem {
  bool dense = true;
  Eigen::VectorXd f;
  Eigen::MatrixXd K;
  Eigen::SparseMatrix<double> K_sparse;
  // The team assembled K, and its processes keep their columns of it (team_work.h).
  bool kept_on_ranks = false;

  // Eigen's sparse matrix has no move operations, so the implicit ones would copy K_sparse:
  // these swap it instead.
  GlobalSystem() = default;
  GlobalSystem(GlobalSystem&& other) noexcept { *this = std::move(other); }
  GlobalSystem& operator=(GlobalSystem&& other) noexcept {
    dense = other.dense;
    f = std::move(other.f);
    K = std::move(other.K);
    K_sparse.swap(other.K_sparse);
    kept_on_ranks = other.kept_on_ranks;
    return *this;
  }
};

// The element loop into the store that the node count chooses; the sparse one on up to
// `threads` threads, and shared with `team` when it takes the assembly (team_work.h).
GlobalSystem assemble(const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_mesh_nodes,
                      int n_elements, const ReferenceTables& tables, int threads = 1,
                      TeamWork* team = nullptr);

// K u.
Eigen::VectorXd K_times(const GlobalSystem& system, const Eigen::VectorXd& u);

// The system on the free nodes, in the form its solver takes: dense for few free nodes (from
// either store), sparse for many.
struct FreeNodeSystem {
  std::vector<int> free_nodes;  // ascending
  Eigen::VectorXd u;            // the prescribed values at their nodes, 0 elsewhere
  double offset = 0.0;          // the system is for u - offset at the free nodes
  bool dense_solve = true;
  // dense_solve: the system and which free nodes touch a Dirichlet node (coupled_to_fixed()).
  Eigen::MatrixXd K_red;
  Eigen::VectorXd f_red;
  std::vector<char> coupled_to_fixed;
  // else:
  SparseReduced sparse;
  bool kept_on_ranks = false;  // the ranks keep K's columns (GlobalSystem)
  int dimension = 2;           // the mesh's, for the multigrid's settings
};

// Values held far from 0 would make the lift dominate the right side, and the solver's
// relative tolerance would then leave the part of u that varies unresolved: the free-node
// system is for u - offset, the offset the middle of the prescribed values. `f` is its right
// side at every node, f_mod - offset K 1 - K (u_d - offset) (its free entries are the system's).
struct LiftedRight {
  Eigen::VectorXd f;
  double offset = 0.0;
};
LiftedRight lifted_right_side(const GlobalSystem& system, const Eigen::VectorXd& f_mod,
                              const PrescribedValues& prescribed);

// The free nodes of `prescribed`, and their system with right side f_mod - K_fd u_d (the
// product is skipped when every prescribed value is 0), solved for u less an offset. The sparse reduction runs on up to
// `threads` threads.
FreeNodeSystem reduce_to_free_nodes(const GlobalSystem& system, const Eigen::VectorXd& f_mod,
                                    const PrescribedValues& prescribed, int threads = 1);

// The solution of a run, and how it was found.
struct Solution {
  Eigen::VectorXd u;       // every node: the prescribed values and the solved ones
  std::string solver;      // as the summary names it, e.g. "column-pivoting QR"
  int iterations = -1;     // of conjugate gradients when they gave u; -1 for a direct solver
  int unused_nodes = 0;    // of a sparse solve: free nodes no element uses (they get 0)
  int floating_nodes = 0;  // of a sparse solve: free nodes in parts without a Dirichlet node
};

// Solves the free-node system (solve.h: part by part) and uses it up: of `system` only
// free_nodes stays. A system without a solution is refused with an InputError whose
// node numbers are the user's: `order` is the run's renumbering (user node i is node
// order->indices()(i) of the system), null when the system has the user's numbering. A
// large system is solved by `team` when it takes it (team_work.h).
Solution solve_free_nodes(FreeNodeSystem& system, const NodePermutation* order = nullptr,
                          TeamWork* team = nullptr);
