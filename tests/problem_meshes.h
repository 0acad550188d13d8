#pragma once
// Structured meshes of every plane kind on a rectangle, distorted by a map, and a dense solve
// with prescribed values: the fixtures of the numerics tests of problem data.
#include <Eigen/Dense>
#include <functional>
#include <map>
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

namespace problem_meshes {

// n^3 cubes of the unit cube, each cut into six tetrahedra around its diagonal, mapped by `map`;
// 10-node tetrahedra get the middles of their straight edges (of their mapped edges when
// `curved`). x_faces lists the faces on x = 1, corners then middles as C2D6 has them.
struct TetMesh {
  MatrixXd X, T, x_faces;
  std::vector<int> boundary;
};

inline TetMesh tet_grid(bool quadratic, int n, const std::function<Eigen::Vector3d(const Eigen::Vector3d&)>& map,
                        bool curved) {
  std::vector<Eigen::Vector3d> ref, pos;
  const auto vertex = [&](int i, int j, int k) { return (k * (n + 1) + j) * (n + 1) + i; };
  for (int k = 0; k <= n; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) {
        ref.emplace_back(double(i) / n, double(j) / n, double(k) / n);
        pos.push_back(map(ref.back()));
      }
  std::map<std::pair<int, int>, int> middle;
  const auto mid = [&](int a, int b) {
    const auto key = std::minmax(a, b);
    const auto found = middle.find(key);
    if (found != middle.end()) return found->second;
    const Eigen::Vector3d r = 0.5 * (ref[std::size_t(a)] + ref[std::size_t(b)]);
    ref.push_back(r);
    pos.push_back(curved ? map(r) : Eigen::Vector3d(0.5 * (pos[std::size_t(a)] + pos[std::size_t(b)])));
    return middle[key] = int(ref.size()) - 1;
  };
  std::vector<std::vector<int>> tets;
  const int axes[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        for (const auto& order : axes) {
          int at[3] = {i, j, k};
          std::vector<int> t{vertex(i, j, k)};
          for (int a : order) {
            ++at[a];
            t.push_back(vertex(at[0], at[1], at[2]));
          }
          if (quadratic) {
            const int c0 = t[0], c1 = t[1], c2 = t[2], c3 = t[3];
            for (auto [a, b] : {std::pair(c0, c1), {c1, c2}, {c2, c0}, {c0, c3}, {c1, c3}, {c2, c3}})
              t.push_back(mid(a, b));
          }
          tets.push_back(t);
        }
  TetMesh mesh;
  mesh.X.resize(Eigen::Index(pos.size()), 3);
  for (std::size_t v = 0; v < pos.size(); ++v) {
    mesh.X.row(Eigen::Index(v)) = pos[v].transpose();
    const Eigen::Vector3d& r = ref[v];
    if ((r.array() == 0.0).any() || (r.array() == 1.0).any()) mesh.boundary.push_back(int(v));
  }
  mesh.T.resize(Eigen::Index(tets.size()), quadratic ? 10 : 4);
  std::vector<std::vector<int>> faces;
  for (std::size_t e = 0; e < tets.size(); ++e) {
    for (std::size_t c = 0; c < tets[e].size(); ++c) mesh.T(Eigen::Index(e), Eigen::Index(c)) = tets[e][c] + 1;
    const int skip_corners[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};
    for (const auto& f : skip_corners) {
      const int a = tets[e][std::size_t(f[0])], b = tets[e][std::size_t(f[1])], c = tets[e][std::size_t(f[2])];
      if (ref[std::size_t(a)].x() == 1.0 && ref[std::size_t(b)].x() == 1.0 && ref[std::size_t(c)].x() == 1.0) {
        std::vector<int> face{a, b, c};
        if (quadratic) face.insert(face.end(), {mid(a, b), mid(b, c), mid(c, a)});
        faces.push_back(face);
      }
    }
  }
  mesh.x_faces.resize(Eigen::Index(faces.size()), quadratic ? 6 : 3);
  for (std::size_t f = 0; f < faces.size(); ++f)
    for (std::size_t c = 0; c < faces[f].size(); ++c) mesh.x_faces(Eigen::Index(f), Eigen::Index(c)) = faces[f][c] + 1;
  return mesh;
}

inline Eigen::Vector3d wavy3(const Eigen::Vector3d& r) {
  const double s = 0.06 * std::sin(M_PI * r.x()) * std::sin(M_PI * r.y()) * std::sin(M_PI * r.z());
  return r + Eigen::Vector3d(s, 0.7 * s, -0.5 * s);
}

}  // namespace problem_meshes
