/*
 * Assembles the finite element system in dense or sparse form, chosen by node count, then solves
 * it for the free nodes. The dense flag set during assembly tells the solve which matrix to read.
 * The load comes in separately as f_mod, so the solve does not read system.f.
 */
#include "global_system.h"

#include <ostream>
#include <utility>

#include "solve.h"

GlobalSystem assemble(const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_mesh_nodes,
                      int n_elements, const ReferenceTables& tables, int threads) {
  GlobalSystem system;
  system.dense = use_dense_matrix(n_mesh_nodes);
  if (system.dense) {
    auto dense = CreateMatrix(X, T, n_mesh_nodes, n_elements, tables.gauss_weights,
                              tables.gauss_coords, tables.N, tables.dN);
    system.f = std::move(dense.first);
    system.K = std::move(dense.second);
  } else {
    auto sparse = CreateSparseMatrix(X, T, n_mesh_nodes, n_elements, tables, threads);
    system.f = std::move(sparse.first);
    system.K_sparse = std::move(sparse.second);
  }
  return system;
}

FreeNodeSolution solve_free_nodes(std::ostream& out, const GlobalSystem& system,
                                  const Eigen::VectorXd& f_mod, const std::vector<int>& free_nodes,
                                  int threads) {
  FreeNodeSolution solution;
  // Moves the captured solution out, so it can serve only one return; dense_solve keeps its
  // default on this path.
  const auto take_dense = [&solution](FreeSolution dense) {
    solution.u_red = std::move(dense.u_red);
    solution.error = std::move(dense.error);
    return std::move(solution);
  };
  if (system.dense) {
    const auto reduced = reduce_dense(system.K, f_mod, free_nodes);
    // Taken from the full matrix, since the reduced one no longer has the fixed nodes' columns.
    const std::vector<char> coupled = coupled_to_fixed(system.K, free_nodes);
    out << "Started computing the solution..." << std::endl;
    // The pair holds the load first and the matrix second, the reverse of the argument order here.
    return take_dense(solve_free_dense(reduced.second, reduced.first, coupled, free_nodes));
  }
  SparseReduced reduced = reduce_sparse(system.K_sparse, f_mod, free_nodes, threads);
  // A long Dirichlet list can leave few free nodes: the dense QR, as for a small mesh.
  if (use_dense_solve(static_cast<int>(free_nodes.size()))) {
    const Eigen::MatrixXd K_red = dense_copy(reduced.K_red);
    out << "Started computing the solution..." << std::endl;
    return take_dense(solve_free_dense(K_red, reduced.f_red, reduced.coupled_to_fixed, free_nodes));
  }
  out << "Started computing the solution..." << std::endl;
  solution.dense_solve = false;
  solution.sparse = solve_sparse(reduced, free_nodes);
  // Moved out of solution.sparse, so from here on both are read from solution itself.
  solution.u_red = std::move(solution.sparse.u_red);
  solution.error = std::move(solution.sparse.error);
  return solution;
}
