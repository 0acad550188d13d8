#pragma once
// Reference elements: Gauss rule, shape functions and their derivatives on the
// reference domain, in one table layout shared by every element kind.
//
//   gauss_weights  1 x n_gauss                 (0, g): weight of Gauss point g
//   gauss_coords   n_gauss x n_dim             (g, d): coordinate d of point g
//   N              n_gauss x n_nodes           (g, j): N_j at point g
//   dN             (n_gauss * n_dim) x n_nodes (g * n_dim + d, j): dN_j/dxi_d at point g
//
// set_values() must be called first: it sets the counts the other three use. Before
// it, and for a points matrix with fewer than n_gauss rows or n_dim columns, the other
// three return an empty matrix. Only the first n_gauss rows and n_dim columns of points
// are read.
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

// Each concrete element is its Gauss rule and its shape-function formulas (element.cpp).
// The counts are zero until set_values().

// 2-node line, -1 <= xi <= 1
//
//   0 --------- 1   xi
//  -1           1
class C1D2 : public element {
 public:
  int n_gauss = 0;
  int n_nodes = 0;
  int n_dim = 0;
  Eigen::MatrixXd set_values() override;
  Eigen::MatrixXd Gauss_points() override;
  Eigen::MatrixXd shape_functions(const Eigen::MatrixXd& points) override;
  Eigen::MatrixXd shape_functions_derivatives(const Eigen::MatrixXd& points) override;
};

// 3-node line; the middle node is node 1 (a boundary edge lists end, middle, end)
//
//   0 --- 1 --- 2   xi
//  -1     0     1
class C1D3 : public element {
 public:
  int n_gauss = 0;
  int n_nodes = 0;
  int n_dim = 0;
  Eigen::MatrixXd set_values() override;
  Eigen::MatrixXd Gauss_points() override;
  Eigen::MatrixXd shape_functions(const Eigen::MatrixXd& points) override;
  Eigen::MatrixXd shape_functions_derivatives(const Eigen::MatrixXd& points) override;
};

// 3-node triangle, corners (1,0), (0,1), (0,0); N = xi, eta, 1 - xi - eta
//
//   eta
//    1
//    |`.
//    |  `.
//    |    `.
//    2------`0   xi
class C2D3 : public element {
 public:
  int n_gauss = 0;
  int n_nodes = 0;
  int n_dim = 0;
  Eigen::MatrixXd set_values() override;
  Eigen::MatrixXd Gauss_points() override;
  Eigen::MatrixXd shape_functions(const Eigen::MatrixXd& points) override;
  Eigen::MatrixXd shape_functions_derivatives(const Eigen::MatrixXd& points) override;
};

// 6-node triangle: the corners of C2D3, then the middles of the sides 0-1, 1-2, 2-0
//
//   eta
//    1
//    |`.
//    4  `3
//    |    `.
//    2--5---`0   xi
class C2D6 : public element {
 public:
  int n_gauss = 0;
  int n_nodes = 0;
  int n_dim = 0;
  Eigen::MatrixXd set_values() override;
  Eigen::MatrixXd Gauss_points() override;
  Eigen::MatrixXd shape_functions(const Eigen::MatrixXd& points) override;
  Eigen::MatrixXd shape_functions_derivatives(const Eigen::MatrixXd& points) override;
};

// 4-node quadrilateral on [-1,1]^2, corners counter-clockwise from (-1,-1)
//
//    3 ----------- 2      eta
//    |             |       |
//    |             |       +-- xi
//    |             |
//    0 ----------- 1
class C2D4 : public element {
 public:
  int n_gauss = 0;
  int n_nodes = 0;
  int n_dim = 0;
  Eigen::MatrixXd set_values() override;
  Eigen::MatrixXd Gauss_points() override;
  Eigen::MatrixXd shape_functions(const Eigen::MatrixXd& points) override;
  Eigen::MatrixXd shape_functions_derivatives(const Eigen::MatrixXd& points) override;
};

// 8-node serendipity quadrilateral: the corners of C2D4, then the middles of the sides
// 0-1, 1-2, 2-3, 3-0
//
//    3 ---- 6 ---- 2      eta
//    |             |       |
//    7             5       +-- xi
//    |             |
//    0 ---- 4 ---- 1
class C2D8 : public element {
 public:
  int n_gauss = 0;
  int n_nodes = 0;
  int n_dim = 0;
  Eigen::MatrixXd set_values() override;
  Eigen::MatrixXd Gauss_points() override;
  Eigen::MatrixXd shape_functions(const Eigen::MatrixXd& points) override;
  Eigen::MatrixXd shape_functions_derivatives(const Eigen::MatrixXd& points) override;
};

// 4-node tetrahedron, corners (1,0,0), (0,1,0), (0,0,1), (0,0,0); N = xi, eta, zeta and
// 1 - xi - eta - zeta
//
//          zeta
//           2
//           |`.
//           |  `.
//           3----`1   eta
//          /   .'
//         /  .'
//        0.'
//      xi
class C3D4 : public element {
 public:
  int n_gauss = 0;
  int n_nodes = 0;
  int n_dim = 0;
  Eigen::MatrixXd set_values() override;
  Eigen::MatrixXd Gauss_points() override;
  Eigen::MatrixXd shape_functions(const Eigen::MatrixXd& points) override;
  Eigen::MatrixXd shape_functions_derivatives(const Eigen::MatrixXd& points) override;
};

// 10-node tetrahedron: the corners of C3D4, then the middles of the edges
// 0-1 (node 4), 1-2 (5), 2-0 (6), 0-3 (7), 1-3 (8), 2-3 (9)
//
//          zeta
//           2
//           |`.
//           9  `5
//           |    `.
//           3--8---`1   eta
//          /     .'
//         7    4'      (6 on the edge 2-0, behind)
//        /  .'
//        0.'
//      xi
class C3D10 : public element {
 public:
  int n_gauss = 0;
  int n_nodes = 0;
  int n_dim = 0;
  Eigen::MatrixXd set_values() override;
  Eigen::MatrixXd Gauss_points() override;
  Eigen::MatrixXd shape_functions(const Eigen::MatrixXd& points) override;
  Eigen::MatrixXd shape_functions_derivatives(const Eigen::MatrixXd& points) override;
};

struct ElementKind;

// The nodes of the reference element of a plane kind ("tri_linear", "tri_quad", "quad_linear",
// "quad_quad"), one row per node in the element's local order; empty for any other name.
Eigen::MatrixXd reference_nodes(const std::string& name);

// The points of the kind's reference element beyond its Gauss points where the mesh check
// looks for a fold, one row each; empty where the Gauss points settle it.
Eigen::MatrixXd fold_check_points(const ElementKind& kind);

// dN of `e` (set_values() called) at every row of `points`, in the layout of
// shape_functions_derivatives: row p * n_dim + d along coordinate d at point p. The element
// itself takes n_gauss points at a time.
Eigen::MatrixXd derivatives_at(element& e, const Eigen::MatrixXd& points);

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
