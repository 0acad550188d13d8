/*
 * Builds the global system in dense storage by adding each element's matrix and vector into zeroed
 * K and f. The loop over elements belongs to assemble_elements; the lambda here decides where a
 * contribution lands.
 */
#include "creatematrix.h"

std::pair<Eigen::VectorXd, Eigen::MatrixXd> CreateMatrix(
    const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, const int& n_mesh_nodes,
    const int& n_elements, const Eigen::MatrixXd& gauss_weights,
    const Eigen::MatrixXd& gauss_coords, const Eigen::MatrixXd& N, const Eigen::MatrixXd& dN) {
  const Eigen::Index n = std::max(n_mesh_nodes, 0);
  Eigen::MatrixXd K = Eigen::MatrixXd::Zero(n, n);
  Eigen::VectorXd f = Eigen::VectorXd::Zero(n);

  assemble_elements(X, T, n_mesh_nodes, n_elements, {gauss_weights, gauss_coords, N, dN},
                    [&](Eigen::Index, const Eigen::VectorXi& nodes, const Eigen::VectorXd& fe,
                        const Eigen::MatrixXd& Ke) {
                      // Elements that share a node all add to the same entries, hence += into
                      // storage that starts at zero. The numbers in nodes are used directly as
                      // 0-based indices.
                      for (Eigen::Index i = 0; i < nodes.size(); ++i) {
                        for (Eigen::Index j = 0; j < nodes.size(); ++j)
                          K(nodes(i), nodes(j)) += Ke(i, j);
                        f(nodes(i)) += fe(i);
                      }
                    });
  return {std::move(f), std::move(K)};
}
