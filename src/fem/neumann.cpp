#include "neumann.h"

#include <cmath>

#include "invariant.h"

namespace {

// x rounded to the 24 bits of a float, without a float's range: lengths beyond 3.4e38 or
// below 1.2e-38 keep their size instead of turning into infinity or zero. Within that
// range this is exactly static_cast<float>(x).
double single_precision(double x) {
  int exponent = 0;
  const double mantissa = std::frexp(x, &exponent);
  return std::ldexp(static_cast<double>(static_cast<float>(mantissa)), exponent);
}

}  // namespace

void integrate_flux(const Eigen::MatrixXd& X, const Eigen::MatrixXd& edges, int n_edges,
                    const LineTables& line, float q, Eigen::VectorXd& target) {
  integrate_flux(X, edges, n_edges, line, static_cast<double>(q), target);
}

void integrate_flux(const Eigen::MatrixXd& X, const Eigen::MatrixXd& edges, int n_edges,
                    const LineTables& line, double q, Eigen::VectorXd& target) {
  const Eigen::Index n_gauss = line.gauss_coords.rows();
  const Eigen::Index n_nodes = line.N.cols();
  const Eigen::Index last = n_nodes - 1;  // the far end node: 1 for two nodes, 2 for three
  FEM_INVARIANT(n_edges >= 0 && n_edges <= edges.rows() &&
                (n_edges == 0 || edges.cols() == n_nodes) && line.gauss_weights.size() >= n_gauss &&
                X.cols() >= 2 && target.size() == X.rows());
  const double past_last_node = static_cast<double>(X.rows()) + 1.0;
  Eigen::VectorXd fe_edge(n_nodes);
  for (int e = 0; e < n_edges; ++e) {
    for (Eigen::Index a = 0; a < n_nodes; ++a)
      FEM_INVARIANT(edges(e, a) >= 1.0 && edges(e, a) < past_last_node);  // checked on reading
    const auto first_row = static_cast<Eigen::Index>(edges(e, 0) - 1.0);
    const auto last_row = static_cast<Eigen::Index>(edges(e, last) - 1.0);
    const double dx = X(last_row, 0) - X(first_row, 0);
    const double dy = X(last_row, 1) - X(first_row, 1);
    // The edge length is kept in single precision; results are compared against that.
    const double edge_length = single_precision(std::hypot(dx, dy));
    fe_edge.setZero();
    for (Eigen::Index g = 0; g < n_gauss; ++g) {
      const double w = (line.gauss_weights(0, g) * edge_length) * 0.5;
      for (Eigen::Index a = 0; a < n_nodes; ++a)
        fe_edge(a) += (w * line.N(g, a)) * q;
    }
    for (Eigen::Index a = 0; a < n_nodes; ++a)
      target(static_cast<Eigen::Index>(edges(e, a) - 1.0)) += fe_edge(a);
  }
}
