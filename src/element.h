#pragma once
// Reference elements: Gauss rule, shape functions and their derivatives on the
// reference domain, in one table layout shared by every element kind.
//
//   gauss_weights  1 x n_gauss                 (0, g): weight of Gauss point g
//   gauss_coords   n_gauss x n_dim             (g, d): coordinate d of point g
//   N              n_gauss x n_nodes           (g, j): N_j at point g
//   dN             (n_gauss * n_dim) x n_nodes (g * n_dim + d, j): dN_j/dxi_d at point g
//
// set_values() must be called first: it sets the counts the other three use.
#include <Eigen/Dense>
#include <memory>
#include <string>

class element {
public:
  virtual ~element() = default;
  virtual Eigen::MatrixXd set_values() = 0;
  virtual Eigen::MatrixXd Gauss_points() = 0;
  virtual Eigen::MatrixXd shape_functions(const Eigen::MatrixXd& points) = 0;
  virtual Eigen::MatrixXd shape_functions_derivatives(const Eigen::MatrixXd& points) = 0;
};

// Concrete classes C1D2, C1D3, C2D3, C2D6, C2D4, C2D8, C3D4, C3D10 are declared below
// (each holds int n_gauss, n_nodes, n_dim, zero until set_values()).

// Domain and line elements by name ("tri_linear", "C1D2", ...); null for an unknown name.
class create_element {
public:
  std::unique_ptr<element> element_used(std::string name) const;
};

// Line elements only ("C1D2", "C1D3"); null for every other name.
class create_elementBC {
public:
  std::unique_ptr<element> element_usedBC(std::string name) const;
};
