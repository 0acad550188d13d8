#pragma once
// Structured meshes of every plane kind on a rectangle, distorted by a map, and a dense solve
// with prescribed values: the fixtures of the numerics tests of problem data.
#include <Eigen/Dense>
#include <functional>
#include <set>
#include <vector>

#include "element_kinds.h"

namespace problem_meshes {

using Eigen::MatrixXd;
using Eigen::VectorXd;
using Map = std::function<Eigen::Vector2d(double, double)>;

struct Mesh {
  MatrixXd X, T;
  std::vector<int> boundary;  // 0-based nodes on the rectangle's sides
  MatrixXd right_edges;       // the edges on x = max, 1-based, in the line element's order
  std::vector<Eigen::Vector2d> centres;  // of the elements, in the unmapped rectangle
};

// nx by ny cells of the unit square, mapped by `map`; the middle nodes of quadratic kinds are
// mapped too when `curved`, else they sit at the middles of their straight sides.
inline Mesh grid(const ElementKind& kind, int nx, int ny, const Map& map, bool curved) {
  const int p = kind.order;
  const bool tri = std::string(kind.shape) == "tri";
  const int mx = p * nx, my = p * ny;
  const auto id = [&](int i, int j) { return j * (mx + 1) + i; };
  const auto ref = [&](int i, int j) { return map(double(i) / mx, double(j) / my); };
  std::vector<Eigen::Vector2d> x((mx + 1) * (my + 1));
  for (int j = 0; j <= my; ++j)
    for (int i = 0; i <= mx; ++i) {
      Eigen::Vector2d v = ref(i, j);
      if (!curved && p == 2 && (i % 2 || j % 2)) {
        const int di = i % 2, dj = j % 2;
        v = 0.5 * (ref(i - di, j - dj) + ref(i + di, j + dj));
      }
      x[std::size_t(id(i, j))] = v;
    }
  std::vector<std::vector<int>> elements;
  Mesh mesh;
  for (int cy = 0; cy < ny; ++cy)
    for (int cx = 0; cx < nx; ++cx) {
      const int i = p * cx, j = p * cy;
      const int a = id(i, j), b = id(i + p, j), c = id(i + p, j + p), d = id(i, j + p);
      const Eigen::Vector2d centre((cx + 0.5) / nx, (cy + 0.5) / ny);
      if (tri) {
        if (p == 1) {
          elements.push_back({a, b, c});
          elements.push_back({a, c, d});
        } else {
          elements.push_back({a, b, c, id(i + 1, j), id(i + 2, j + 1), id(i + 1, j + 1)});
          elements.push_back({a, c, d, id(i + 1, j + 1), id(i + 1, j + 2), id(i, j + 1)});
        }
        mesh.centres.push_back(centre);
        mesh.centres.push_back(centre);
      } else {
        if (p == 1)
          elements.push_back({a, b, c, d});
        else
          elements.push_back({a, b, c, d, id(i + 1, j), id(i + 2, j + 1), id(i + 1, j + 2),
                              id(i, j + 1)});
        mesh.centres.push_back(centre);
      }
    }
  // Only the nodes that elements use, in lattice order.
  std::vector<int> number(x.size(), -1);
  for (const auto& e : elements)
    for (int v : e) number[std::size_t(v)] = 0;
  int n = 0;
  for (int& k : number)
    if (k == 0) k = n++;
  mesh.X.resize(n, 2);
  for (std::size_t v = 0; v < x.size(); ++v)
    if (number[v] >= 0) mesh.X.row(number[v]) = x[v].transpose();
  mesh.T.resize(Eigen::Index(elements.size()), Eigen::Index(elements[0].size()));
  for (std::size_t e = 0; e < elements.size(); ++e)
    for (std::size_t k = 0; k < elements[e].size(); ++k)
      mesh.T(Eigen::Index(e), Eigen::Index(k)) = number[std::size_t(elements[e][k])] + 1;
  for (int j = 0; j <= my; ++j)
    for (int i = 0; i <= mx; ++i)
      if ((i == 0 || i == mx || j == 0 || j == my) && number[std::size_t(id(i, j))] >= 0)
        mesh.boundary.push_back(number[std::size_t(id(i, j))]);
  mesh.right_edges.resize(ny, p + 1);
  for (int cy = 0; cy < ny; ++cy)
    for (int k = 0; k <= p; ++k) mesh.right_edges(cy, k) = number[std::size_t(id(mx, p * cy + k))] + 1;
  return mesh;
}

// The unit square moved inside, its sides kept: a smooth distortion.
inline Eigen::Vector2d wavy(double x, double y) {
  const double s = 0.08 * std::sin(M_PI * x) * std::sin(M_PI * y);
  return {x + s, y + 0.7 * s};
}
// A parallelogram: every element of a grid on it is affine.
inline Eigen::Vector2d sheared(double x, double y) { return {1.3 * x + 0.4 * y, 0.9 * y + 0.1 * x}; }

// Solves K u = f with u = values at `fixed` (0-based); returns u.
inline VectorXd solve_fixed(const MatrixXd& K, const VectorXd& f, const std::vector<int>& fixed,
                            const VectorXd& values) {
  const Eigen::Index n = K.rows();
  std::vector<char> is_fixed(std::size_t(n), 0);
  for (int i : fixed) is_fixed[std::size_t(i)] = 1;
  std::vector<int> free;
  for (int i = 0; i < n; ++i)
    if (!is_fixed[std::size_t(i)]) free.push_back(i);
  VectorXd u = VectorXd::Zero(n);
  for (int i : fixed) u(i) = values(i);
  const VectorXd r = f - K * u;
  MatrixXd Kff(free.size(), free.size());
  VectorXd rf(free.size());
  for (std::size_t a = 0; a < free.size(); ++a) {
    rf(Eigen::Index(a)) = r(free[a]);
    for (std::size_t b = 0; b < free.size(); ++b) Kff(Eigen::Index(a), Eigen::Index(b)) = K(free[a], free[b]);
  }
  const VectorXd uf = Kff.ldlt().solve(rf);
  for (std::size_t a = 0; a < free.size(); ++a) u(free[a]) = uf(Eigen::Index(a));
  return u;
}

}  // namespace problem_meshes
