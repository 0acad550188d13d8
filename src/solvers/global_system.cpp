/*
 * Takes a run's linear system from assembly to the solution at every node, choosing between dense
 * and sparse on the way. assemble() fills one of two stores, reduce_to_free_nodes() shifts the
 * system and cuts it down to the free nodes, and solve_free_nodes() solves that and writes the
 * result into the u prepared by the reduction. The store follows from the number of mesh nodes but
 * the solver from the number of free nodes, so a sparse K can still end in the dense QR. The
 * offset taken out of the right side travels with the reduced system and must be added back after
 * the solve.
 */
#include "global_system.h"

#include <algorithm>
#include <utility>

#include "hypre_solve.h"
#include "team_work.h"


namespace {

// The sparse K of X and T, shared with the team when it takes it.
std::pair<Eigen::VectorXd, Eigen::SparseMatrix<double>> sparse_system(
    const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_mesh_nodes, int n_elements,
    const ReferenceTables& tables, int threads, TeamWork* team, GlobalSystem& system) {
  std::pair<Eigen::VectorXd, Eigen::SparseMatrix<double>> shared;
  // Without a team the call is skipped and the flag becomes false. The flag also tells the next
  // line whether `shared` was filled or K has still to be assembled here.
  system.kept_on_ranks =
      team != nullptr && team->assemble(X, T, n_mesh_nodes, n_elements, tables, threads, shared);
  if (system.kept_on_ranks) return shared;
  return CreateSparseMatrix(X, T, n_mesh_nodes, n_elements, tables, threads);
}

// The user's number of row k of a free-node system, for messages; the inverse of the run's
// renumbering is formed only when a message needs it.
class UsersNumbers {
 public:
  // Both arguments are kept by reference or pointer and must outlive this object.
  UsersNumbers(const std::vector<int>& free_nodes, const NodePermutation* order)
      : free_nodes_(free_nodes), order_(order) {}
  // With order->indices() = {2, 0, 1}, user node 0 is node 2 of the system, and the inverse is {1,
  // 2, 0}. A row whose free node is 2 is then reported as 1, the user's numbers starting at 1.
  int operator()(std::size_t k) const {
    const int node = free_nodes_[k];
    if (order_ == nullptr) return node + 1;
    if (user_of_.empty()) {
      user_of_.resize(static_cast<std::size_t>(order_->size()));
      for (int i = 0; i < order_->size(); ++i) user_of_[order_->indices()(i)] = i;
    }
    return user_of_[node] + 1;
  }

 private:
  const std::vector<int>& free_nodes_;
  const NodePermutation* order_;
  // Filled by the first call that needs it, although operator() is const, so calls must not
  // overlap in time.
  mutable std::vector<int> user_of_;
};

}  // namespace

GlobalSystem assemble(const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_mesh_nodes,
                      int n_elements, const ReferenceTables& tables, int threads,
                      TeamWork* team) {
  GlobalSystem system;
  // The free nodes are not known yet, so the mesh size decides: 1000 nodes still go dense, 1001
  // sparse.
  system.dense = use_dense_matrix(n_mesh_nodes);
  if (system.dense) {
    auto dense = CreateMatrix(X, T, n_mesh_nodes, n_elements, tables.gauss_weights,
                              tables.gauss_coords, tables.N, tables.dN);
    system.f = std::move(dense.first);
    system.K = std::move(dense.second);
  } else {
    // K is swapped into place: Eigen's sparse matrix has no move operations, and a move would
    // copy it.
    auto sparse = sparse_system(X, T, n_mesh_nodes, n_elements, tables, threads, team, system);
    system.f.swap(sparse.first);
    system.K_sparse.swap(sparse.second);
  }
  return system;
}

Eigen::VectorXd K_times(const GlobalSystem& system, const Eigen::VectorXd& u) {
  if (system.dense) return system.K * u;
  return system.K_sparse * u;
}

// Since K u = f is the same as K (u - c) = f - c K 1, the constant part moves to the right side
// first and the shifted prescribed values are lifted afterwards. Values 300 and 310 give the
// offset 305 and are lifted as -5 and 5.
LiftedRight lifted_right_side(const GlobalSystem& system, const Eigen::VectorXd& f_mod,
                              const PrescribedValues& prescribed) {
  LiftedRight right;
  // On an empty list both iterators are the end and must not be read, hence the test in the next
  // line.
  const auto [low, high] = std::minmax_element(prescribed.values.begin(), prescribed.values.end());
  right.offset = prescribed.values.empty() ? 0.0 : 0.5 * (*low + *high);
  PrescribedValues shifted = prescribed;
  // When all prescribed values are equal they become 0 here, and the lift then adds no column.
  for (double& value : shifted.values) value -= right.offset;
  const Eigen::VectorXd f_shifted =
      f_mod - right.offset * K_times(system, Eigen::VectorXd::Ones(f_mod.size()));
  // f_shifted belongs with the shifted values; lifting the original ones would count the offset
  // twice.
  right.f = system.dense ? lifted(system.K, f_shifted, shifted)
                         : lifted(system.K_sparse, f_shifted, shifted);
  return right;
}

FreeNodeSystem reduce_to_free_nodes(const GlobalSystem& system, const Eigen::VectorXd& f_mod,
                                    const PrescribedValues& prescribed, int threads) {
  FreeNodeSystem reduced;
  const auto n_nodes = static_cast<int>(f_mod.size());
  reduced.free_nodes = free_nodes_of(n_nodes, prescribed.nodes);
  // Prescribed entries are stored unshifted, as the user gave them, and are final from here on.
  // The free ones are filled in by solve_free_nodes().
  reduced.u = Eigen::VectorXd::Zero(n_nodes);
  // Backwards: a node listed more than once holds its first value, as in the lift.
  for (std::size_t i = prescribed.nodes.size(); i-- > 0;)
    reduced.u(prescribed.nodes[i]) = prescribed.values[i];
  // With nothing but zeros prescribed, f_mod serves as the right side unchanged and the offset
  // keeps its default of 0.
  const bool lift = !prescribed.all_zero();
  LiftedRight right;
  if (lift) right = lifted_right_side(system, f_mod, prescribed);
  reduced.offset = right.offset;
  if (system.dense) {
    auto dense = reduce_dense(system.K, lift ? right.f : f_mod,
                              reduced.free_nodes);
    reduced.f_red = std::move(dense.first);
    reduced.K_red = std::move(dense.second);
    reduced.coupled_to_fixed = coupled_to_fixed(system.K, reduced.free_nodes);
    return reduced;
  }
  SparseReduced sparse =
      reduce_sparse(system.K_sparse, lift ? right.f : f_mod,
                    reduced.free_nodes, threads);
  // A long Dirichlet list can leave few free nodes: the dense QR, as for a small mesh.
  if (use_dense_solve(static_cast<int>(reduced.free_nodes.size()))) {
    reduced.K_red = dense_copy(sparse.K_red);
    reduced.f_red = std::move(sparse.f_red);
    reduced.coupled_to_fixed = std::move(sparse.coupled_to_fixed);
    return reduced;
  }
  // dense_solve starts as true, and the two returns above leave it so, having filled K_red, f_red
  // and coupled_to_fixed directly. From here on the system lives in `sparse` instead.
  reduced.dense_solve = false;
  reduced.sparse.K_red.swap(sparse.K_red);
  reduced.sparse.f_red = std::move(sparse.f_red);
  reduced.sparse.coupled_to_fixed = std::move(sparse.coupled_to_fixed);
  reduced.kept_on_ranks = system.kept_on_ranks;
  return reduced;
}

Solution solve_free_nodes(FreeNodeSystem& system, const NodePermutation* order,
                          TeamWork* team) {
  const UsersNumbers users(system.free_nodes, order);
  // Refers to `users` instead of copying it, so that an inverse numbering, once formed, serves
  // later messages too.
  const NodeNumber node_number = [&users](std::size_t k) { return users(k); };
  Solution solution;
  if (system.dense_solve) {
    solution.solver = "column-pivoting QR";
    const Eigen::VectorXd u_red =
        solve_free_dense(system.K_red, system.f_red, system.coupled_to_fixed, node_number);
    scatter_free(system.free_nodes, u_red, system.u);
  } else {
    // Points into `system`, whose free_nodes must stay unchanged during the solve. It is passed on
    // only if the ranks kept their columns of K; otherwise the solver gets null.
    const KeptReduction kept{static_cast<int>(system.u.size()), &system.free_nodes};
    const SparseSolution sparse = solve_sparse(system.sparse, node_number,
                                               system.kept_on_ranks ? &kept : nullptr, team,
                                               system.dimension);
    solution.solver = solver_name(sparse);
    if (sparse.method == SparseMethod::AmgCg) solution.iterations = sparse.iterations;
    solution.unused_nodes = sparse.unused_nodes;
    solution.floating_nodes = sparse.floating_nodes;
    scatter_free(system.free_nodes, sparse.u_red, system.u);
  }
  // Undoes the shift at the free nodes alone, as the prescribed entries never had it. With the
  // offset 305 a solved -2 becomes 303, while a prescribed 310 stays 310.
  if (system.offset != 0.0)
    for (const int k : system.free_nodes) system.u(k) += system.offset;
  // Used up: only the free nodes stay, for the summary.
  solution.u = std::move(system.u);
  system.K_red.resize(0, 0);
  system.f_red.resize(0);
  system.coupled_to_fixed = {};
  // The temporary takes over the arrays and frees them at the end of the statement; resizing a
  // sparse matrix to nothing would keep its allocation.
  Eigen::SparseMatrix<double>().swap(system.sparse.K_red);
  system.sparse.f_red.resize(0);
  system.sparse.coupled_to_fixed = {};
  return solution;
}
