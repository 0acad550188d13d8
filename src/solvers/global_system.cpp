#include "global_system.h"

#include <algorithm>
#include <ostream>
#include <utility>

#include "solve.h"

namespace {

// The sparse K of X and T (in the order of the solve), shared with the team when it takes it.
std::pair<Eigen::VectorXd, Eigen::SparseMatrix<double>> sparse_system(
    const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_mesh_nodes, int n_elements,
    const ReferenceTables& tables, int threads, TeamWork* team, GlobalSystem& system) {
  std::pair<Eigen::VectorXd, Eigen::SparseMatrix<double>> shared;
  system.kept_on_ranks =
      team != nullptr &&
      team->assemble(X, T, n_mesh_nodes, n_elements, tables, threads, shared);
  if (system.kept_on_ranks) return shared;
  return CreateSparseMatrix(X, T, n_mesh_nodes, n_elements, tables, threads);
}

}  // namespace

GlobalSystem assemble(const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_mesh_nodes,
                      int n_elements, const ReferenceTables& tables, int threads,
                      TeamWork* team) {
  GlobalSystem system;
  system.dense = use_dense_matrix(n_mesh_nodes);
  if (system.dense) {
    auto dense = CreateMatrix(X, T, n_mesh_nodes, n_elements, tables.gauss_weights,
                              tables.gauss_coords, tables.N, tables.dN);
    system.f = std::move(dense.first);
    system.K = std::move(dense.second);
  } else {
    // Three-dimensional runs stop after assembly: their order does not matter. K is swapped
    // into place: Eigen's sparse matrix has no move operations, and a move would copy it.
    if (X.cols() == 2 && !has_locality(T, n_mesh_nodes, n_elements)) {
      const RenumberedMesh mesh = renumber_mesh(X, T, n_mesh_nodes, n_elements, threads);
      auto sparse =
          sparse_system(mesh.X, mesh.T, n_mesh_nodes, n_elements, tables, threads, team, system);
      system.order = mesh.P;
      system.f = system.order.transpose() * sparse.first;
      system.K_sparse.swap(sparse.second);
    } else {
      auto sparse =
          sparse_system(X, T, n_mesh_nodes, n_elements, tables, threads, team, system);
      system.order.setIdentity(n_mesh_nodes);
      system.f.swap(sparse.first);
      system.K_sparse.swap(sparse.second);
    }
  }
  return system;
}

Eigen::VectorXd K_times(const GlobalSystem& system, const Eigen::VectorXd& u) {
  if (system.dense) return system.K * u;
  const Eigen::VectorXd u_new = system.order * u;
  const Eigen::VectorXd product = system.K_sparse * u_new;
  return system.order.transpose() * product;
}

FreeNodeSolution solve_free_nodes(std::ostream& out, const GlobalSystem& system,
                                  const Eigen::VectorXd& f_mod, const std::vector<int>& free_nodes,
                                  int threads, TeamWork* team) {
  FreeNodeSolution solution;
  const auto take_dense = [&solution](FreeSolution dense) {
    solution.u_red = std::move(dense.u_red);
    solution.error = std::move(dense.error);
    return std::move(solution);
  };
  if (system.dense) {
    const auto reduced = reduce_dense(system.K, f_mod, free_nodes);
    const std::vector<char> coupled = coupled_to_fixed(system.K, free_nodes);
    out << "Started computing the solution..." << std::endl;
    return take_dense(solve_free_dense(reduced.second, reduced.first, coupled, free_nodes));
  }
  // The sparse K is in its own order: the free nodes, f_mod and the solution are mapped.
  const NodePermutation& P = system.order;
  const NodePermutation user_of = P.inverse();
  // The free nodes' new numbers, ascending: marked and collected, in time linear in the nodes.
  std::vector<int> free_new;
  free_new.reserve(free_nodes.size());
  {
    std::vector<char> is_free(static_cast<std::size_t>(P.size()), 0);
    for (const int k : free_nodes) is_free[static_cast<std::size_t>(P.indices()(k))] = 1;
    for (int j = 0; j < P.size(); ++j)
      if (is_free[static_cast<std::size_t>(j)]) free_new.push_back(j);
  }
  std::vector<int> users_free(free_new.size());  // the node numbers of the messages
  for (std::size_t i = 0; i < free_new.size(); ++i) users_free[i] = user_of.indices()(free_new[i]);
  const Eigen::VectorXd f_new = P * f_mod;
  SparseReduced reduced = reduce_sparse(system.K_sparse, f_new, free_new, threads);
  reduced.team = team;
  if (system.kept_on_ranks) reduced.kept = KeptReduction{int(system.K_sparse.cols()), &free_new};
  // A long Dirichlet list can leave few free nodes: the dense QR, as for a small mesh.
  if (use_dense_solve(static_cast<int>(free_nodes.size()))) {
    const Eigen::MatrixXd K_red = dense_copy(reduced.K_red);
    out << "Started computing the solution..." << std::endl;
    FreeSolution dense =
        solve_free_dense(K_red, reduced.f_red, reduced.coupled_to_fixed, users_free);
    solution.u_red = std::move(dense.u_red);
    solution.error = std::move(dense.error);
  } else {
    out << "Started computing the solution..." << std::endl;
    solution.dense_solve = false;
    solution.sparse = solve_sparse(reduced, users_free);
    solution.u_red = std::move(solution.sparse.u_red);
    solution.error = std::move(solution.sparse.error);
  }
  if (!solution.error.empty()) return solution;
  // Entry i of u_red belongs to free_new[i]; the caller's entry i to free_nodes[i].
  Eigen::VectorXd u_new = Eigen::VectorXd::Zero(f_mod.size());
  scatter_free(free_new, solution.u_red, u_new);
  for (std::size_t i = 0; i < free_nodes.size(); ++i)
    solution.u_red(static_cast<Eigen::Index>(i)) = u_new(P.indices()(free_nodes[i]));
  return solution;
}
