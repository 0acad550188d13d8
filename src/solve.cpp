#include "solve.h"

#include <algorithm>

std::vector<int> free_nodes_of(int n_nodes, std::vector<int> dirichlet_nodes) {
  std::sort(dirichlet_nodes.begin(), dirichlet_nodes.end());
  dirichlet_nodes.erase(std::unique(dirichlet_nodes.begin(), dirichlet_nodes.end()),
                        dirichlet_nodes.end());
  std::vector<int> free_nodes;
  free_nodes.reserve(static_cast<std::size_t>(n_nodes));
  auto next_fixed = dirichlet_nodes.begin();
  for (int i = 0; i < n_nodes; ++i) {
    if (next_fixed != dirichlet_nodes.end() && *next_fixed == i)
      ++next_fixed;
    else
      free_nodes.push_back(i);
  }
  return free_nodes;
}

std::pair<Eigen::VectorXd, Eigen::MatrixXd> reduce_dense(const Eigen::MatrixXd& K,
                                                         const Eigen::VectorXd& f_mod,
                                                         const std::vector<int>& free_nodes) {
  const auto n_free = static_cast<Eigen::Index>(free_nodes.size());
  Eigen::MatrixXd K_red(n_free, n_free);
  Eigen::VectorXd f_red(n_free);
  for (Eigen::Index j = 0; j < n_free; ++j)
    for (Eigen::Index i = 0; i < n_free; ++i) K_red(i, j) = K(free_nodes[i], free_nodes[j]);
  for (Eigen::Index i = 0; i < n_free; ++i) f_red(i) = f_mod(free_nodes[i]);
  return {std::move(f_red), std::move(K_red)};
}

Eigen::VectorXd solve_dense(const Eigen::MatrixXd& K_red, const Eigen::VectorXd& f_red) {
  return K_red.colPivHouseholderQr().solve(f_red);
}

void scatter_free(const std::vector<int>& free_nodes, const Eigen::VectorXd& u_red,
                  Eigen::VectorXd& u) {
  for (std::size_t i = 0; i < free_nodes.size(); ++i)
    u(free_nodes[i]) = u_red(static_cast<Eigen::Index>(i));
}
