#include "gauss_rules.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <string_view>
#include <vector>

#include "element.h"
#include "element_kinds.h"
#include "invariant.h"

namespace {

// The three points of a triangle rule that share the barycentric values (a, a, 1 - 2a).
void add_orbit(std::vector<std::array<double, 4>>& rows, double a, double w) {
  const double b = 1.0 - 2.0 * a;
  rows.push_back({b, a, 0.0, w});
  rows.push_back({a, b, 0.0, w});
  rows.push_back({a, a, 0.0, w});
}

QuadratureRule from_rows(const std::vector<std::array<double, 4>>& rows, int n_dim, int degree) {
  QuadratureRule rule;
  rule.degree = degree;
  rule.weights.resize(1, Eigen::Index(rows.size()));
  rule.points.resize(Eigen::Index(rows.size()), n_dim);
  for (std::size_t g = 0; g < rows.size(); ++g) {
    for (int d = 0; d < n_dim; ++d) rule.points(Eigen::Index(g), d) = rows[g][std::size_t(d)];
    rule.weights(0, Eigen::Index(g)) = rows[g][3];
  }
  return rule;
}

// Gauss-Legendre on [0, 1]: points and weights.
void unit_legendre(int n, std::vector<double>& x, std::vector<double>& w) {
  const QuadratureRule line = gauss_legendre(n);
  x.resize(std::size_t(n));
  w.resize(std::size_t(n));
  for (int i = 0; i < n; ++i) {
    x[std::size_t(i)] = 0.5 * (line.points(i, 0) + 1.0);
    w[std::size_t(i)] = 0.5 * line.weights(0, i);
  }
}

// The simplex of dimension `n_dim` as the image of the unit cube under the collapse
// (u, v, w) -> (u, v (1 - u), w (1 - u) (1 - v)): a polynomial of total degree d becomes one of
// degree d + n_dim - 1 in u (with the Jacobian), d + n_dim - 2 in v, d in w.
QuadratureRule collapsed_rule(int n_dim, int degree) {
  std::vector<std::array<double, 4>> rows;
  std::vector<double> xu, wu, xv, wv, xw, ww;
  unit_legendre((degree + n_dim - 1) / 2 + 1, xu, wu);
  unit_legendre((degree + n_dim - 2) / 2 + 1, xv, wv);
  unit_legendre(degree / 2 + 1, xw, ww);
  if (n_dim == 2) {
    for (std::size_t i = 0; i < xu.size(); ++i)
      for (std::size_t j = 0; j < xv.size(); ++j)
        rows.push_back({xu[i], xv[j] * (1.0 - xu[i]), 0.0, wu[i] * wv[j] * (1.0 - xu[i])});
  } else {
    for (std::size_t i = 0; i < xu.size(); ++i)
      for (std::size_t j = 0; j < xv.size(); ++j)
        for (std::size_t k = 0; k < xw.size(); ++k) {
          const double a = 1.0 - xu[i], b = 1.0 - xv[j];
          rows.push_back({xu[i], xv[j] * a, xw[k] * a * b, wu[i] * wv[j] * ww[k] * a * a * b});
        }
  }
  // The rows hold three coordinates only in three dimensions: the weight is in slot 3.
  return from_rows(rows, n_dim, degree);
}

}  // namespace

QuadratureRule gauss_legendre(int n) {
  FEM_INVARIANT(n >= 1);
  QuadratureRule rule;
  rule.degree = 2 * n - 1;
  rule.weights.resize(1, n);
  rule.points.resize(n, 1);
  // P_n(x) and P_n'(x) by the three-term recurrence.
  const auto legendre = [n](double x, double& p, double& dp) {
    double p0 = 1.0, p1 = x;
    for (int k = 2; k <= n; ++k) {
      const double p2 = ((2.0 * k - 1.0) * x * p1 - (k - 1.0) * p0) / k;
      p0 = p1;
      p1 = p2;
    }
    p = p1;
    dp = n * (x * p1 - p0) / (x * x - 1.0);
  };
  // The positive roots, largest first, by Newton's method from their asymptotic places; the
  // negative ones mirrored, so that the rule is exactly symmetric.
  for (int i = 0; i < n / 2; ++i) {
    double x = std::cos(M_PI * (i + 0.75) / (n + 0.5));
    double p = 0.0, dp = 1.0;
    for (int iteration = 0; iteration < 100; ++iteration) {
      legendre(x, p, dp);
      const double step = p / dp;
      x -= step;
      if (std::abs(step) <= 4e-16 * std::abs(x)) break;
    }
    legendre(x, p, dp);
    const double w = 2.0 / ((1.0 - x * x) * dp * dp);
    rule.points(n - 1 - i, 0) = x;
    rule.points(i, 0) = -x;
    rule.weights(0, n - 1 - i) = w;
    rule.weights(0, i) = w;
  }
  if (n % 2 == 1) {
    double p = 0.0, dp = 1.0;
    legendre(0.0, p, dp);
    rule.points(n / 2, 0) = 0.0;
    rule.weights(0, n / 2) = 2.0 / (dp * dp);
  }
  return rule;
}

QuadratureRule square_rule(int n) {
  const QuadratureRule line = gauss_legendre(n);
  QuadratureRule rule;
  rule.degree = line.degree;
  rule.weights.resize(1, n * n);
  rule.points.resize(n * n, 2);
  for (int i = 0; i < n; ++i)    // eta, slowest
    for (int j = 0; j < n; ++j) {  // xi, fastest
      rule.points(i * n + j, 0) = line.points(j, 0);
      rule.points(i * n + j, 1) = line.points(i, 0);
      rule.weights(0, i * n + j) = line.weights(0, j) * line.weights(0, i);
    }
  return rule;
}

QuadratureRule triangle_rule(int degree) {
  std::vector<std::array<double, 4>> rows;
  if (degree <= 1) {
    rows.push_back({1.0 / 3.0, 1.0 / 3.0, 0.0, 0.5});
    return from_rows(rows, 2, 1);
  }
  if (degree == 2) {
    add_orbit(rows, 1.0 / 6.0, 1.0 / 6.0);
    return from_rows(rows, 2, 2);
  }
  if (degree <= 4) {
    // The six-point rule of degree 4 in closed form (Lyness and Jespersen).
    const double s10 = std::sqrt(10.0);
    const double r = std::sqrt(38.0 - 44.0 * std::sqrt(0.4));
    const double q = std::sqrt(213125.0 - 53320.0 * s10);
    add_orbit(rows, (8.0 - s10 + r) / 18.0, (620.0 + q) / 7440.0);
    add_orbit(rows, (8.0 - s10 - r) / 18.0, (620.0 - q) / 7440.0);
    return from_rows(rows, 2, 4);
  }
  if (degree == 5) {
    // Radon's seven-point rule.
    const double s15 = std::sqrt(15.0);
    rows.push_back({1.0 / 3.0, 1.0 / 3.0, 0.0, 9.0 / 80.0});
    add_orbit(rows, (6.0 - s15) / 21.0, (155.0 - s15) / 2400.0);
    add_orbit(rows, (6.0 + s15) / 21.0, (155.0 + s15) / 2400.0);
    return from_rows(rows, 2, 5);
  }
  return collapsed_rule(2, degree);
}

QuadratureRule tetrahedron_rule(int degree) {
  std::vector<std::array<double, 4>> rows;
  if (degree <= 1) {
    rows.push_back({0.25, 0.25, 0.25, 1.0 / 6.0});
    return from_rows(rows, 3, 1);
  }
  if (degree == 2) {
    const double s5 = std::sqrt(5.0);
    const double a = (5.0 + 3.0 * s5) / 20.0, b = (5.0 - s5) / 20.0;
    rows.push_back({a, b, b, 1.0 / 24.0});
    rows.push_back({b, a, b, 1.0 / 24.0});
    rows.push_back({b, b, a, 1.0 / 24.0});
    rows.push_back({b, b, b, 1.0 / 24.0});
    return from_rows(rows, 3, 2);
  }
  return collapsed_rule(3, degree);
}

QuadratureRule standard_rule(const ElementKind& kind, const Integrand& integrand) {
  const bool varying = integrand.varying_conductivity || integrand.varying_source;
  const int p = kind.order;
  switch (kind.domain) {
    case ReferenceDomain::triangle:
      return triangle_rule(varying ? 2 * p : p);
    case ReferenceDomain::tetrahedron:
      return tetrahedron_rule(varying ? 2 * p : p);
    case ReferenceDomain::quadrilateral:
      return square_rule(varying ? p + 2 : p + 1);
    case ReferenceDomain::hexahedron:
      break;
  }
  return {};
}

QuadratureRule curved_rule(const ElementKind& kind, const Integrand& integrand) {
  QuadratureRule rule = standard_rule(kind, integrand);
  const int patch_degree = kind.dimension * (kind.order - 1);
  if (kind.is_simplex() && rule.degree < patch_degree)
    rule = kind.domain == ReferenceDomain::tetrahedron ? tetrahedron_rule(patch_degree)
                                                       : triangle_rule(patch_degree);
  return rule;
}

QuadratureRule standard_edge_rule(int order, bool varying) {
  return gauss_legendre(varying ? order + 2 : order + 1);
}

QuadratureRule standard_face_rule(int order, bool varying) {
  return triangle_rule(varying ? 3 * order : 2 * order);
}

RuleTables tables_at(element& e, const QuadratureRule& rule) {
  RuleTables tables;
  tables.gauss_weights = rule.weights;
  tables.gauss_coords = rule.points;
  const Eigen::Index n_gauss = e.set_values().cols();
  const Eigen::Index n_points = rule.points.rows();
  FEM_INVARIANT(n_gauss > 0 && n_points > 0);
  // The element evaluates n_gauss points at a time: the points go in batches, the last one
  // padded with copies of the last point.
  Eigen::MatrixXd batch(n_gauss, rule.points.cols());
  for (Eigen::Index first = 0; first < n_points; first += n_gauss) {
    const Eigen::Index n = std::min(n_gauss, n_points - first);
    batch.topRows(n) = rule.points.middleRows(first, n);
    batch.bottomRows(n_gauss - n).rowwise() = rule.points.row(n_points - 1);
    const Eigen::MatrixXd N = e.shape_functions(batch);
    if (tables.N.size() == 0) tables.N.resize(n_points, N.cols());
    tables.N.middleRows(first, n) = N.topRows(n);
  }
  tables.dN = derivatives_at(e, rule.points);
  return tables;
}
