#pragma once
// The global system of a run, stored dense for small meshes and sparse for large ones, and
// the steps that depend on the store: assembly and the solution on the free nodes.
#include <Eigen/Dense>
#include <Eigen/SparseCore>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "assembly.h"
#include "renumber.h"
#include "solve.h"
#include "team_work.h"

// Largest number of free nodes solved by the dense QR: on this machine it takes 0.18 s at
// 1000 unknowns, 0.7 s at 1500 and 2 s at 2000 (cubic growth). A dense K and its reduction are
// used only when the mesh itself has at most this many nodes, so the dense path never meets a
// larger system whatever the Dirichlet file says.
constexpr int kDenseLimit = 1000;

inline bool use_dense_matrix(int n_mesh_nodes) { return n_mesh_nodes <= kDenseLimit; }
inline bool use_dense_solve(int n_free) { return n_free <= kDenseLimit; }

// K and f of the whole mesh; K is in exactly one of the two stores. The sparse K is in the
// node order `order` (renumber.h); f, and every vector handed in or out below, is in the
// user's.
struct GlobalSystem {
  bool dense = true;
  Eigen::VectorXd f;
  Eigen::MatrixXd K;
  Eigen::SparseMatrix<double> K_sparse;
  NodePermutation order;
  // Under a launcher the ranks assembled K and keep their columns of it (rank_assembly.h).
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
    order = std::move(other.order);
    kept_on_ranks = other.kept_on_ranks;
    return *this;
  }
};

// The element loop into the store that the node count chooses; the sparse one on up to
// `threads` threads, in an order with locality when the user's numbering has none, and shared
// with `team` when it takes the assembly (team_work.h).
GlobalSystem assemble(const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_mesh_nodes,
                      int n_elements, const ReferenceTables& tables, int threads = 1,
                      TeamWork* team = nullptr);

// K u, for u and the product in the user's order.
Eigen::VectorXd K_times(const GlobalSystem& system, const Eigen::VectorXd& u);

// The solution on the free nodes, or the Error line that refuses the run, and how it was
// found.
struct FreeNodeSolution {
  Eigen::VectorXd u_red;
  std::string error;
  bool dense_solve = true;  // the dense QR; else the sparse solver, as `sparse` tells
  SparseSolution sparse;    // its method and counts (its u_red is moved to the one above)
};

// Reduces the system to the free nodes and solves it: the dense QR for few free nodes, a
// sparse solver for many (solve.h: part by part). Writes "Started computing the solution..."
// to `out` once the reduced system is ready. A system without a solution comes back with
// its Error line instead. The sparse reduction runs on up to `threads` threads; a large
// system is solved by `team` when it takes it (team_work.h).
FreeNodeSolution solve_free_nodes(std::ostream& out, const GlobalSystem& system,
                                  const Eigen::VectorXd& f_mod, const std::vector<int>& free_nodes,
                                  int threads = 1, TeamWork* team = nullptr);
