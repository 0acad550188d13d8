#pragma once
// The standard quadrature rules of problem runs: Gauss points and weights at full double
// precision on every reference element and edge, of a degree chosen from what the integrand
// carries. The classic run keeps the decimal constants of its elements (element.h); these
// rules sit beside them.
//
// A rule is exact for every polynomial up to its degree on its reference domain: the line
// -1 <= xi <= 1, the triangle (1,0), (0,1), (0,0), the square [-1,1]^2 (per direction), the
// tetrahedron (1,0,0), (0,1,0), (0,0,1), (0,0,0). Every weight is positive.
#include <Eigen/Dense>

class element;
struct ElementKind;

struct QuadratureRule {
  Eigen::MatrixXd weights;  // 1 x n_points, as set_values returns them
  Eigen::MatrixXd points;   // n_points x n_dim, as Gauss_points returns them
  int degree = 0;           // exact up to this total degree (per direction on the square)
};

// n-point Gauss-Legendre rule on [-1, 1], degree 2n - 1; points ascending.
QuadratureRule gauss_legendre(int n);
// The tensor product of gauss_legendre(n) with itself on [-1,1]^2, xi fastest.
QuadratureRule square_rule(int n);
// Symmetric rules of degree 1 (1 point), 2 (3), 3 and 4 (6), 5 (7); beyond, the collapsed
// product of Gauss-Legendre rules.
QuadratureRule triangle_rule(int degree);
// Degree 1 (1 point), 2 (4); beyond, the collapsed product of Gauss-Legendre rules.
QuadratureRule tetrahedron_rule(int degree);

// What an integrand carries beside the shape functions and their gradients.
struct Integrand {
  bool varying_conductivity = false;  // a conductivity that depends on the point
  bool varying_source = false;        // a source that depends on the point
};

// The rule of an element kind's stiffness and load: exact for the stiffness of a straight-sided
// element and its load with a constant source (degree 2 for the 6-node triangle), and for data
// that vary as a polynomial of the element's order (on triangles and tetrahedra: degree 1 -> 2
// for linear elements, 2 -> 4 for quadratic ones; on the square 2 -> 3 and 3 -> 4 points a
// direction). Null points for a kind without a reference element.
QuadratureRule standard_rule(const ElementKind& kind, const Integrand& integrand);
// The rule of the same kind for an element whose Jacobian varies: on a curved 10-node
// tetrahedron k grad N_i . grad u for a linear u is a polynomial of degree 3 (the cofactors of
// J are of degree 2), beyond the straight-sided rule's 2; with it a linear u is reproduced on
// curved elements too. The other kinds' standard rules hold that degree already: there it is
// the standard rule.
QuadratureRule curved_rule(const ElementKind& kind, const Integrand& integrand);

// The rule of a boundary edge (order 1: 2 nodes, 2: 3 nodes), exact for the Robin term
// h N_i N_j of a constant h: order + 1 points; with data that vary along the edge order + 2.
QuadratureRule standard_edge_rule(int order, bool varying);
// The same on a triangle face: degree 2 * order, and 3 * order with varying data.
QuadratureRule standard_face_rule(int order, bool varying);

// The four tables of a reference element at the points of a rule, in the layout of element.h:
// gauss_weights, gauss_coords (the rule's), N and dN of `e` at those points.
struct RuleTables {
  Eigen::MatrixXd gauss_weights;
  Eigen::MatrixXd gauss_coords;
  Eigen::MatrixXd N;
  Eigen::MatrixXd dN;
};
RuleTables tables_at(element& e, const QuadratureRule& rule);
