#include "element.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <limits>

#include "element_kinds.h"

// The decimal Gauss constants below carry exactly the digits this solver has always
// used, and they differ from element to element. Every result depends on them: do not
// replace them by more precise values or share them between elements.

namespace {

struct ref_point {
  double xi = 0.0;
  double eta = 0.0;
  double zeta = 0.0;
};

// Writes the values (1 x n_nodes) or the derivatives (n_dim x n_nodes, row d along
// coordinate d) of all shape functions at one point.
using point_formula = void (*)(const ref_point& p, Eigen::Ref<Eigen::MatrixXd> out);

// rows x cols table from values listed row by row; empty while the counts are unset.
Eigen::MatrixXd table(int rows, int cols, std::initializer_list<double> values) {
  if (static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols) != values.size() ||
      values.size() == 0)
    return {};
  using row_major = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  return Eigen::Map<const row_major>(values.begin(), rows, cols);
}

// The shared loop: row g of points gives rows [g * rows_per_point, ...) of the result.
Eigen::MatrixXd evaluate(const Eigen::MatrixXd& points, int n_gauss, int n_nodes, int n_dim,
                         int rows_per_point, point_formula formula) {
  if (points.rows() < n_gauss || points.cols() < n_dim) return {};
  // NaN start, so that an entry a formula missed cannot pass for a value.
  Eigen::MatrixXd out = Eigen::MatrixXd::Constant(n_gauss * rows_per_point, n_nodes,
                                                  std::numeric_limits<double>::quiet_NaN());
  for (int g = 0; g < n_gauss; ++g) {
    double x[3] = {0.0, 0.0, 0.0};
    for (int d = 0; d < n_dim && d < 3; ++d) x[d] = points(g, d);
    formula(ref_point{x[0], x[1], x[2]}, out.middleRows(g * rows_per_point, rows_per_point));
  }
  return out;
}

Eigen::MatrixXd values_at(const Eigen::MatrixXd& points, int n_gauss, int n_nodes, int n_dim,
                          point_formula formula) {
  return evaluate(points, n_gauss, n_nodes, n_dim, 1, formula);
}

Eigen::MatrixXd derivatives_at(const Eigen::MatrixXd& points, int n_gauss, int n_nodes, int n_dim,
                               point_formula formula) {
  return evaluate(points, n_gauss, n_nodes, n_dim, n_dim, formula);
}

// Linear elements: the same n_dim x n_nodes block at every Gauss point; points unread.
Eigen::MatrixXd constant_derivatives(int n_gauss, const Eigen::MatrixXd& block) {
  return block.replicate(n_gauss, 1);
}

// ---- shape-function formulas, column j = node j ----

void c1d2_N(const ref_point& p, Eigen::Ref<Eigen::MatrixXd> N) {
  const double xi = p.xi;
  N(0, 0) = 0.5 * (1 - xi);
  N(0, 1) = 0.5 * (1 + xi);
}

void c1d3_N(const ref_point& p, Eigen::Ref<Eigen::MatrixXd> N) {
  const double xi = p.xi;
  N(0, 0) = 0.5 * xi * (xi - 1);
  N(0, 1) = (1 + xi) * (1 - xi);
  N(0, 2) = 0.5 * xi * (xi + 1);
}

void c1d3_dN(const ref_point& p, Eigen::Ref<Eigen::MatrixXd> dN) {
  const double xi = p.xi;
  dN(0, 0) = xi - 0.5;
  dN(0, 1) = -2 * xi;
  dN(0, 2) = xi + 0.5;
}

void c2d3_N(const ref_point& p, Eigen::Ref<Eigen::MatrixXd> N) {
  const double xi = p.xi, eta = p.eta, L = 1 - xi - eta;
  N(0, 0) = xi;
  N(0, 1) = eta;
  N(0, 2) = L;
}

void c2d6_N(const ref_point& p, Eigen::Ref<Eigen::MatrixXd> N) {
  const double xi = p.xi, eta = p.eta, L = 1 - xi - eta;
  N(0, 0) = (2 * xi - 1) * xi;
  N(0, 1) = (2 * eta - 1) * eta;
  N(0, 2) = (2 * L - 1) * L;
  N(0, 3) = 4 * xi * eta;
  N(0, 4) = 4 * eta * L;
  N(0, 5) = 4 * L * xi;
}

void c2d6_dN(const ref_point& p, Eigen::Ref<Eigen::MatrixXd> dN) {
  const double xi = p.xi, eta = p.eta, L = 1 - xi - eta;
  dN(0, 0) = 4 * xi - 1;
  dN(1, 0) = 0;
  dN(0, 1) = 0;
  dN(1, 1) = 4 * eta - 1;
  dN(0, 2) = -(4 * L - 1);
  dN(1, 2) = -(4 * L - 1);
  dN(0, 3) = 4 * eta;
  dN(1, 3) = 4 * xi;
  dN(0, 4) = -4 * eta;
  dN(1, 4) = 4 * L - 4 * eta;
  dN(0, 5) = 4 * L - 4 * xi;
  dN(1, 5) = -4 * xi;
}

void c2d4_N(const ref_point& p, Eigen::Ref<Eigen::MatrixXd> N) {
  const double xi = p.xi, eta = p.eta;
  N(0, 0) = 0.25 * (1 - xi) * (1 - eta);
  N(0, 1) = 0.25 * (1 + xi) * (1 - eta);
  N(0, 2) = 0.25 * (1 + xi) * (1 + eta);
  N(0, 3) = 0.25 * (1 - xi) * (1 + eta);
}

void c2d4_dN(const ref_point& p, Eigen::Ref<Eigen::MatrixXd> dN) {
  const double xi = p.xi, eta = p.eta;
  dN(0, 0) = -0.25 * (1 - eta);
  dN(1, 0) = -0.25 * (1 - xi);
  dN(0, 1) = 0.25 * (1 - eta);
  dN(1, 1) = -0.25 * (1 + xi);
  dN(0, 2) = 0.25 * (1 + eta);
  dN(1, 2) = 0.25 * (1 + xi);
  dN(0, 3) = -0.25 * (1 + eta);
  dN(1, 3) = 0.25 * (1 - xi);
}

void c2d8_N(const ref_point& p, Eigen::Ref<Eigen::MatrixXd> N) {
  const double xi = p.xi, eta = p.eta;
  N(0, 0) = -0.25 * (1 - xi) * (1 - eta) * (1 + xi + eta);
  N(0, 1) = 0.25 * (1 + xi) * (1 - eta) * (xi - eta - 1);
  N(0, 2) = 0.25 * (1 + xi) * (1 + eta) * (xi + eta - 1);
  N(0, 3) = 0.25 * (1 - xi) * (1 + eta) * (eta - xi - 1);
  N(0, 4) = 0.5 * (1 - xi * xi) * (1 - eta);
  N(0, 5) = 0.5 * (1 + xi) * (1 - eta * eta);
  N(0, 6) = 0.5 * (1 - xi * xi) * (1 + eta);
  N(0, 7) = 0.5 * (1 - xi) * (1 - eta * eta);
}

void c2d8_dN(const ref_point& p, Eigen::Ref<Eigen::MatrixXd> dN) {
  const double xi = p.xi, eta = p.eta;
  dN(0, 0) = 0.25 * (1 - eta) * (2 * xi + eta);
  dN(1, 0) = 0.25 * (1 - xi) * (xi + 2 * eta);
  dN(0, 1) = 0.25 * (1 - eta) * (2 * xi - eta);
  dN(1, 1) = 0.25 * (1 + xi) * (2 * eta - xi);
  dN(0, 2) = 0.25 * (1 + eta) * (2 * xi + eta);
  dN(1, 2) = 0.25 * (1 + xi) * (2 * eta + xi);
  dN(0, 3) = 0.25 * (1 + eta) * (2 * xi - eta);
  dN(1, 3) = 0.25 * (1 - xi) * (2 * eta - xi);
  dN(0, 4) = -xi * (1 - eta);
  dN(1, 4) = -0.5 * (1 - xi * xi);
  dN(0, 5) = 0.5 * (1 - eta * eta);
  dN(1, 5) = -(1 + xi) * eta;
  dN(0, 6) = -xi * (1 + eta);
  dN(1, 6) = 0.5 * (1 - xi * xi);
  dN(0, 7) = -0.5 * (1 - eta * eta);
  dN(1, 7) = -(1 - xi) * eta;
}

void c3d4_N(const ref_point& p, Eigen::Ref<Eigen::MatrixXd> N) {
  const double xi = p.xi, eta = p.eta, zeta = p.zeta, L = 1 - xi - eta - zeta;
  N(0, 0) = xi;
  N(0, 1) = eta;
  N(0, 2) = zeta;
  N(0, 3) = L;
}

void c3d10_N(const ref_point& p, Eigen::Ref<Eigen::MatrixXd> N) {
  const double xi = p.xi, eta = p.eta, zeta = p.zeta, L = 1 - xi - eta - zeta;
  N(0, 0) = (2 * xi - 1) * xi;
  N(0, 1) = (2 * eta - 1) * eta;
  N(0, 2) = (2 * zeta - 1) * zeta;
  N(0, 3) = (2 * L - 1) * L;
  N(0, 4) = 4 * xi * eta;
  N(0, 5) = 4 * eta * zeta;
  N(0, 6) = 4 * zeta * xi;
  N(0, 7) = 4 * xi * L;
  N(0, 8) = 4 * eta * L;
  N(0, 9) = 4 * zeta * L;
}

void c3d10_dN(const ref_point& p, Eigen::Ref<Eigen::MatrixXd> dN) {
  const double xi = p.xi, eta = p.eta, zeta = p.zeta, L = 1 - xi - eta - zeta;
  dN(0, 0) = 4 * xi - 1;
  dN(1, 0) = 0;
  dN(2, 0) = 0;
  dN(0, 1) = 0;
  dN(1, 1) = 4 * eta - 1;
  dN(2, 1) = 0;
  dN(0, 2) = 0;
  dN(1, 2) = 0;
  dN(2, 2) = 4 * zeta - 1;
  dN(0, 3) = -(4 * L - 1);
  dN(1, 3) = -(4 * L - 1);
  dN(2, 3) = -(4 * L - 1);
  dN(0, 4) = 4 * eta;
  dN(1, 4) = 4 * xi;
  dN(2, 4) = 0;
  dN(0, 5) = 0;
  dN(1, 5) = 4 * zeta;
  dN(2, 5) = 4 * eta;
  dN(0, 6) = 4 * zeta;
  dN(1, 6) = 0;
  dN(2, 6) = 4 * xi;
  dN(0, 7) = 4 * (L - xi);
  dN(1, 7) = -4 * xi;
  dN(2, 7) = -4 * xi;
  // Formed from the coordinates, not as 4 * (L - eta): the two can round differently.
  dN(0, 8) = -4 * eta;
  dN(1, 8) = 4 * (1 - xi - 2 * eta - zeta);
  dN(2, 8) = -4 * eta;
  dN(0, 9) = -4 * zeta;
  dN(1, 9) = -4 * zeta;
  dN(2, 9) = 4 * (L - zeta);
}

}  // namespace

// ---- C1D2: two-point Gauss-Legendre rule on [-1, 1] ----

Eigen::MatrixXd C1D2::set_values() {
  n_gauss = 2;
  n_nodes = 2;
  n_dim = 1;
  return table(1, n_gauss, {1.0, 1.0});
}

Eigen::MatrixXd C1D2::Gauss_points() {
  // 1/sqrt(3) to fifteen digits, not the nearest double.
  return table(n_gauss, n_dim, {-0.577350269189626, 0.577350269189626});
}

Eigen::MatrixXd C1D2::shape_functions(const Eigen::MatrixXd& points) {
  return values_at(points, n_gauss, n_nodes, n_dim, c1d2_N);
}

Eigen::MatrixXd C1D2::shape_functions_derivatives(const Eigen::MatrixXd&) {
  return constant_derivatives(n_gauss, table(n_dim, n_nodes, {-0.5, 0.5}));
}

// ---- C1D3: three-point Gauss-Legendre rule on [-1, 1] ----

Eigen::MatrixXd C1D3::set_values() {
  n_gauss = 3;
  n_nodes = 3;
  n_dim = 1;
  // 5/9 and 8/9 to four decimals: the weights add up to 2.0001, not 2.
  return table(1, n_gauss, {0.5556, 0.8889, 0.5556});
}

Eigen::MatrixXd C1D3::Gauss_points() {
  // sqrt(3/5) cut (not rounded) after eight decimals; shorter than the C2D8 abscissa.
  return table(n_gauss, n_dim, {-0.77459666, 0.0, 0.77459666});
}

Eigen::MatrixXd C1D3::shape_functions(const Eigen::MatrixXd& points) {
  return values_at(points, n_gauss, n_nodes, n_dim, c1d3_N);
}

Eigen::MatrixXd C1D3::shape_functions_derivatives(const Eigen::MatrixXd& points) {
  return derivatives_at(points, n_gauss, n_nodes, n_dim, c1d3_dN);
}

// ---- C2D3: one-point rule at the centroid of the reference triangle ----

Eigen::MatrixXd C2D3::set_values() {
  n_gauss = 1;
  n_nodes = 3;
  n_dim = 2;
  return table(1, n_gauss, {0.5});
}

Eigen::MatrixXd C2D3::Gauss_points() { return table(n_gauss, n_dim, {1.0 / 3.0, 1.0 / 3.0}); }

Eigen::MatrixXd C2D3::shape_functions(const Eigen::MatrixXd& points) {
  return values_at(points, n_gauss, n_nodes, n_dim, c2d3_N);
}

Eigen::MatrixXd C2D3::shape_functions_derivatives(const Eigen::MatrixXd&) {
  return constant_derivatives(n_gauss, table(n_dim, n_nodes, {1.0, 0.0, -1.0, 0.0, 1.0, -1.0}));
}

// ---- C2D6: three-point rule, the arrangements of (0.6, 0.2, 0.2) over (xi, eta, L) ----

Eigen::MatrixXd C2D6::set_values() {
  n_gauss = 3;
  n_nodes = 6;
  n_dim = 2;
  return table(1, n_gauss, {1.0 / 6.0, 1.0 / 6.0, 1.0 / 6.0});
}

Eigen::MatrixXd C2D6::Gauss_points() {
  // With equal weights these points integrate linear functions exactly, not quadratic
  // ones (that three-point rule has 2/3 and 1/6); the solver's results rest on them.
  return table(n_gauss, n_dim, {0.6, 0.2, 0.2, 0.6, 0.2, 0.2});
}

Eigen::MatrixXd C2D6::shape_functions(const Eigen::MatrixXd& points) {
  return values_at(points, n_gauss, n_nodes, n_dim, c2d6_N);
}

Eigen::MatrixXd C2D6::shape_functions_derivatives(const Eigen::MatrixXd& points) {
  return derivatives_at(points, n_gauss, n_nodes, n_dim, c2d6_dN);
}

// ---- C2D4: 2 x 2 Gauss rule on [-1, 1]^2, xi fastest ----

Eigen::MatrixXd C2D4::set_values() {
  n_gauss = 4;
  n_nodes = 4;
  n_dim = 2;
  return table(1, n_gauss, {1.0, 1.0, 1.0, 1.0});
}

Eigen::MatrixXd C2D4::Gauss_points() {
  // 1/sqrt(3) to ten decimals, deliberately not the fifteen digits of C1D2.
  const double g = 0.5773502692;
  return table(n_gauss, n_dim, {-g, -g, g, -g, -g, g, g, g});
}

Eigen::MatrixXd C2D4::shape_functions(const Eigen::MatrixXd& points) {
  return values_at(points, n_gauss, n_nodes, n_dim, c2d4_N);
}

Eigen::MatrixXd C2D4::shape_functions_derivatives(const Eigen::MatrixXd& points) {
  return derivatives_at(points, n_gauss, n_nodes, n_dim, c2d4_dN);
}

// ---- C2D8: 3 x 3 Gauss rule on [-1, 1]^2, point 3 * i + j at (p_j, p_i) ----

Eigen::MatrixXd C2D8::set_values() {
  n_gauss = 9;
  n_nodes = 8;
  n_dim = 2;
  // Nine fives, nine eights, eleven fives: the two end weights differ on purpose, and
  // the nine products add up to slightly less than 4.
  const Eigen::Vector3d w(0.555555555, 0.888888888, 0.55555555555);
  Eigen::MatrixXd weights(1, n_gauss);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) weights(0, 3 * i + j) = w(j) * w(i);
  return weights;
}

Eigen::MatrixXd C2D8::Gauss_points() {
  // sqrt(3/5) to ten decimals, longer than the C1D3 abscissa.
  const double p = 0.7745966692;
  return table(n_gauss, n_dim,
               {-p, -p, 0.0, -p, p, -p, -p, 0.0, 0.0, 0.0, p, 0.0, -p, p, 0.0, p, p, p});
}

Eigen::MatrixXd C2D8::shape_functions(const Eigen::MatrixXd& points) {
  return values_at(points, n_gauss, n_nodes, n_dim, c2d8_N);
}

Eigen::MatrixXd C2D8::shape_functions_derivatives(const Eigen::MatrixXd& points) {
  return derivatives_at(points, n_gauss, n_nodes, n_dim, c2d8_dN);
}

// ---- C3D4: one-point rule at the centroid of the reference tetrahedron ----

Eigen::MatrixXd C3D4::set_values() {
  n_gauss = 1;
  n_nodes = 4;
  n_dim = 3;
  return table(1, n_gauss, {1.0 / 6.0});
}

Eigen::MatrixXd C3D4::Gauss_points() { return table(n_gauss, n_dim, {0.25, 0.25, 0.25}); }

Eigen::MatrixXd C3D4::shape_functions(const Eigen::MatrixXd& points) {
  return values_at(points, n_gauss, n_nodes, n_dim, c3d4_N);
}

Eigen::MatrixXd C3D4::shape_functions_derivatives(const Eigen::MatrixXd&) {
  return constant_derivatives(
      n_gauss,
      table(n_dim, n_nodes, {1.0, 0.0, 0.0, -1.0, 0.0, 1.0, 0.0, -1.0, 0.0, 0.0, 1.0, -1.0}));
}

// ---- C3D10: four-point rule, the arrangements of (a, b, b, b) over (xi, eta, zeta, L) ----

Eigen::MatrixXd C3D10::set_values() {
  n_gauss = 4;
  n_nodes = 10;
  n_dim = 3;
  return table(1, n_gauss, {1.0 / 24.0, 1.0 / 24.0, 1.0 / 24.0, 1.0 / 24.0});
}

Eigen::MatrixXd C3D10::Gauss_points() {
  // (5 + 3 sqrt(5)) / 20 and (5 - sqrt(5)) / 20 to seven decimals.
  const double a = 0.5854102, b = 0.1381966;
  return table(n_gauss, n_dim, {a, b, b, b, a, b, b, b, a, b, b, b});
}

Eigen::MatrixXd C3D10::shape_functions(const Eigen::MatrixXd& points) {
  return values_at(points, n_gauss, n_nodes, n_dim, c3d10_N);
}

Eigen::MatrixXd C3D10::shape_functions_derivatives(const Eigen::MatrixXd& points) {
  return derivatives_at(points, n_gauss, n_nodes, n_dim, c3d10_dN);
}

// ---- factories ----

namespace {

Eigen::MatrixXd points_of(const ReferencePoints& points, int dimension) {
  if (points.coords == nullptr) return {};
  using row_major = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  return Eigen::Map<const row_major>(points.coords, points.count, dimension);
}

}  // namespace

Eigen::MatrixXd reference_nodes(const std::string& name) {
  const ElementKind* kind = find_element_kind(name);
  return kind ? points_of(kind->reference_nodes, kind->dimension) : Eigen::MatrixXd();
}

Eigen::MatrixXd fold_check_points(const ElementKind& kind) {
  return points_of(kind.fold_check_points, kind.dimension);
}

Eigen::MatrixXd derivatives_at(element& e, const Eigen::MatrixXd& points) {
  const Eigen::Index n_gauss = e.set_values().cols();
  if (n_gauss == 0 || points.rows() == 0) return {};
  Eigen::MatrixXd batch(n_gauss, points.cols());
  Eigen::MatrixXd out;
  for (Eigen::Index first = 0; first < points.rows(); first += n_gauss) {
    const Eigen::Index n = std::min(n_gauss, points.rows() - first);
    batch.topRows(n) = points.middleRows(first, n);
    batch.bottomRows(n_gauss - n).rowwise() = points.row(points.rows() - 1);  // padding
    const Eigen::MatrixXd dN = e.shape_functions_derivatives(batch);
    const Eigen::Index n_dim = dN.rows() / n_gauss;
    if (out.size() == 0) out.resize(points.rows() * n_dim, dN.cols());
    out.middleRows(first * n_dim, n * n_dim) = dN.topRows(n * n_dim);
  }
  return out;
}

std::unique_ptr<element> create_element::element_used(std::string name) const {
  if (std::unique_ptr<element> line = create_elementBC().element_usedBC(name)) return line;
  const ElementKind* kind = find_element_kind(name);
  return kind && kind->make_reference ? kind->make_reference() : nullptr;
}

std::unique_ptr<element> create_elementBC::element_usedBC(std::string name) const {
  for (const LineElementKind& line : kLineElementKinds)
    if (name == line.name) return line.make_reference();
  return nullptr;
}
