#include "mesh_check.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <vector>

#include "input_error.h"
#include "invariant.h"
#include "thread_parts.h"

namespace {

std::string shortest(double v) {
  char buf[64];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

[[noreturn]] void refuse(const std::string& label, Eigen::Index row, const std::string& what) {
  throw InputError("Error: " + label + " line " + std::to_string(row + 1) + ": " + what);
}

// The coordinates of the nodes, a node's on one cache line: in an order without locality
// (gmsh's) every node of an element is a miss, and one miss a node is half those of X.
template <int Dim>
using Points = Eigen::Matrix<double, Eigen::Dynamic, Dim, Eigen::RowMajor>;

// Elements ahead of the one checked whose nodes are fetched: their misses then overlap.
constexpr Eigen::Index kFetchAhead = 8;

template <int Dim>
void check_shapes(const Points<Dim>& X, const Eigen::MatrixXd& T, Eigen::Index begin,
                  Eigen::Index end, const Eigen::MatrixXd& dN, Eigen::Index n_gauss,
                  const Eigen::MatrixXd& dN_samples, const std::string& label) {
  using Jacobian = Eigen::Matrix<double, Dim, Dim>;
  const Eigen::Index n_en = T.cols();
  const Eigen::Index n_points = n_gauss + dN_samples.rows() / Dim;
  Eigen::MatrixXd Xe(n_en, Dim);
  for (Eigen::Index e = begin; e < end; ++e) {
    if (e + kFetchAhead < end)
      for (Eigen::Index i = 0; i < n_en; ++i)
        __builtin_prefetch(X.data() + Dim * static_cast<Eigen::Index>(T(e + kFetchAhead, i) - 1.0));
    for (Eigen::Index i = 0; i < n_en; ++i)
      Xe.row(i) = X.row(static_cast<Eigen::Index>(T(e, i) - 1.0));
    // A power of two, exact, keeps the products below clear of overflow and underflow.
    int exponent = 0;
    std::frexp(Xe.cwiseAbs().maxCoeff(), &exponent);
    Xe *= std::ldexp(1.0, -std::max(exponent, -1021));
    // The sign of det J wherever J is not singular: the element's measure is |det J|, so a
    // fold would be integrated as if it were not there.
    bool positive = false, negative = false;
    double thinnest = 0.0;  // the first condition number beyond the limit, at a Gauss point
    for (Eigen::Index p = 0; p < n_points; ++p) {
      const bool gauss = p < n_gauss;
      const Jacobian J = gauss ? Jacobian(dN.middleRows<Dim>(Dim * p) * Xe)
                               : Jacobian(dN_samples.middleRows<Dim>(Dim * (p - n_gauss)) * Xe);
      const double det = J.determinant();
      double kappa = 0.0;
      // In the plane |adj J| = |J|, so the condition number is |J|^2 / |det J|: a J well
      // within the limit is Regular without the square roots and the division.
      const bool clearly_regular =
          Dim == 2 && J.squaredNorm() <= 0.125 * kThinnestElement * std::abs(det);
      const JacobianShape shape =
          clearly_regular ? JacobianShape::Regular : jacobian_shape<Dim>(J, det, kappa);
      if (shape == JacobianShape::Singular) continue;
      (det > 0 ? positive : negative) = true;
      if (gauss && shape == JacobianShape::Thin && thinnest == 0.0) thinnest = kappa;
    }
    if (positive && negative)
      refuse(label, e,
             "folded element: its Jacobian determinant is positive at some of its "
             "Gauss points and nodes and negative at others");
    if (thinnest == 0.0) continue;
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.2g", thinnest);
    char limit[32];
    std::snprintf(limit, sizeof limit, "%.0e", kThinnestElement);
    refuse(label, e,
           std::string("element too thin to be integrated in double precision "
                       "(its Jacobian's condition number is ") +
               ratio + ", more than " + limit + ")");
  }
}

}  // namespace

void check_coordinates(const Eigen::MatrixXd& X, int rows, const std::string& label) {
  const Eigen::Index n_rows = std::min<Eigen::Index>(std::max(rows, 0), X.rows());
  if (n_rows == 0) return;
  for (Eigen::Index d = 0; d < X.cols(); ++d) {
    Eigen::Index lo = 0, hi = 0;
    X.col(d).head(n_rows).minCoeff(&lo);
    X.col(d).head(n_rows).maxCoeff(&hi);
    // Halves, so that the test itself cannot overflow.
    if (X(hi, d) / 2 - X(lo, d) / 2 <= DBL_MAX / 2) continue;
    refuse(label, std::max(lo, hi),
           "coordinate " + shortest(X(std::max(lo, hi), d)) + " is too far from " +
               shortest(X(std::min(lo, hi), d)) + " on line " +
               std::to_string(std::min(lo, hi) + 1) +
               ": their difference is beyond the range of double");
  }
}

void check_element_shapes(const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_elements,
                          const Eigen::MatrixXd& gauss_coords, const Eigen::MatrixXd& dN,
                          const std::string& label, int parts, const Eigen::MatrixXd& dN_samples) {
  const Eigen::Index n_rows = std::min<Eigen::Index>(std::max(n_elements, 0), T.rows());
  const Eigen::Index n_dim = gauss_coords.cols();
  const Eigen::Index n_gauss = gauss_coords.rows();
  if (n_rows == 0) return;
  FEM_INVARIANT((n_dim == 2 || n_dim == 3) && X.cols() >= n_dim && dN.cols() == T.cols() &&
                dN.rows() >= n_dim * n_gauss &&
                (dN_samples.size() == 0 ||
                 (dN_samples.cols() == T.cols() && dN_samples.rows() % n_dim == 0)));
  // Elements are checked apart from each other: the first part with a fault holds the first
  // faulty element, and its error is the one rethrown.
  const auto check = [&](const auto& points) {
    for_parts(parts, std::size_t(n_rows), [&](int, std::size_t begin, std::size_t end) {
      check_shapes(points, T, Eigen::Index(begin), Eigen::Index(end), dN, n_gauss, dN_samples,
                   label);
    });
  };
  if (n_dim == 2)
    check(Points<2>(X.leftCols<2>()));
  else
    check(Points<3>(X.leftCols<3>()));
}

namespace {

// An edge or a side as its two ends in order and its middle node (0 for none).
struct SideKey {
  long long lo, hi, mid;
  bool operator<(const SideKey& o) const {
    return lo != o.lo ? lo < o.lo : hi != o.hi ? hi < o.hi : mid < o.mid;
  }
  bool operator==(const SideKey& o) const { return lo == o.lo && hi == o.hi && mid == o.mid; }
};

// The rows of a boundary file that some element has, as flags: visit(e, found) sets found[row]
// for each row that element e has. The elements are shared out among up to `parts` threads,
// each with flags of its own, joined at the end: the same flags on any number of threads.
template <class Visit>
std::vector<char> found_rows(std::size_t n_rows, std::size_t n_elements, int parts, Visit&& visit) {
  // A thread's own flags cost n_rows bytes to clear and join: each gets at least as many
  // elements, and a few thousand.
  const int n_parts = static_cast<int>(std::clamp<std::size_t>(
      n_elements / std::max<std::size_t>(n_rows, 2048), 1, std::size_t(std::max(parts, 1))));
  std::vector<std::vector<char>> found(std::size_t(n_parts), std::vector<char>(n_rows, 0));
  for_parts(n_parts, n_elements, [&](int p, std::size_t begin, std::size_t end) {
    char* const mine = found[std::size_t(p)].data();
    for (std::size_t e = begin; e < end; ++e) visit(Eigen::Index(e), mine);
  });
  for (std::size_t p = 1; p < found.size(); ++p)
    for (std::size_t i = 0; i < n_rows; ++i) found[0][i] |= found[p][i];
  return std::move(found[0]);
}

// Flags the rows of `sorted` (keys with their rows, in ascending order) whose key is `key`.
template <class Key>
void flag_rows(const std::vector<std::pair<Key, Eigen::Index>>& sorted, const Key& key,
               char* found) {
  auto it = std::lower_bound(
      sorted.begin(), sorted.end(), key,
      [](const std::pair<Key, Eigen::Index>& x, const Key& y) { return x.first < y; });
  for (; it != sorted.end() && it->first == key; ++it) found[std::size_t(it->second)] = 1;
}

// Refuses the first of the first n_rows rows that no element has: "<what> <its nodes><why>".
void refuse_unfound(const std::vector<char>& found, const Eigen::MatrixXd& rows,
                    Eigen::Index n_rows, const std::string& label, const std::string& what,
                    const std::string& why) {
  for (Eigen::Index i = 0; i < n_rows; ++i) {
    if (found[std::size_t(i)]) continue;
    std::string nodes;
    for (Eigen::Index j = 0; j < rows.cols(); ++j)
      nodes += (j ? " " : "") + std::to_string(static_cast<long long>(rows(i, j)));
    refuse(label, i, what + " " + nodes + why);
  }
}

SideKey side_key(double a, double b, double mid) {
  const auto p = static_cast<long long>(a), q = static_cast<long long>(b);
  return {std::min(p, q), std::max(p, q), static_cast<long long>(mid)};
}

// Rows: Eigen::MatrixXd or ElementIndices.
template <class Rows>
void boundary_edges(const Rows& T, int n_elements, const Eigen::MatrixXd& edges, int n_edges,
                    const std::string& label, int parts) {
  const Eigen::Index n_rows = std::min<Eigen::Index>(std::max(n_edges, 0), edges.rows());
  if (n_rows == 0) return;
  const bool quadratic = edges.cols() == 3;
  const Eigen::Index n_corners = quadratic ? T.cols() / 2 : T.cols();
  // The edges sorted, each with its row; the elements' sides are looked up among them. Most
  // sides are dismissed at once: a side whose ends are not both on some edge.
  std::vector<std::pair<SideKey, Eigen::Index>> sorted(static_cast<std::size_t>(n_rows));
  long long top = 0;
  for (Eigen::Index i = 0; i < n_rows; ++i) {
    const double last = edges(i, edges.cols() - 1);
    sorted[std::size_t(i)] = {side_key(edges(i, 0), last, quadratic ? edges(i, 1) : 0.0), i};
    top = std::max({top, static_cast<long long>(edges(i, 0)), static_cast<long long>(last)});
  }
  std::sort(sorted.begin(), sorted.end());
  std::vector<char> on_edge(static_cast<std::size_t>(top) + 1, 0);
  for (const auto& entry : sorted) {
    on_edge[std::size_t(entry.first.lo)] = 1;
    on_edge[std::size_t(entry.first.hi)] = 1;
  }
  const Eigen::Index n_el = std::min<Eigen::Index>(std::max(n_elements, 0), T.rows());
  const auto on = [&](double node) {
    const auto k = static_cast<long long>(node);
    return k <= top && on_edge[std::size_t(k)];
  };
  const std::vector<char> is_side =
      found_rows(std::size_t(n_rows), std::size_t(n_el), parts, [&](Eigen::Index e, char* found) {
        for (Eigen::Index k = 0; k < n_corners; ++k) {
          const double a = T(e, k), b = T(e, (k + 1) % n_corners);
          if (!on(a) || !on(b)) continue;
          flag_rows(sorted, side_key(a, b, quadratic ? T(e, n_corners + k) : 0.0), found);
        }
      });
  refuse_unfound(is_side, edges, n_rows, label, "the edge",
                 std::string(quadratic ? " (end, middle, end)" : "") + " is no side of any element");
}

// A triangle face as its corners in ascending order and then the middles of its sides
// lo-mid, mid-hi and lo-hi of those corners (0 for none): one key whichever way round the face
// is listed.
using FaceKey = std::array<long long, 6>;

// The key of a face given as three corners and, with `mids`, the middles of its sides 0-1,
// 1-2 and 2-0.
FaceKey face_key(const long long corner[3], const long long* mids) {
  FaceKey key{};
  long long c[3] = {corner[0], corner[1], corner[2]};
  std::sort(c, c + 3);
  key[0] = c[0];
  key[1] = c[1];
  key[2] = c[2];
  if (mids != nullptr) {
    const auto middle = [&](long long a, long long b) {
      for (int k = 0; k < 3; ++k) {
        const long long p = corner[k], q = corner[(k + 1) % 3];
        if ((p == a && q == b) || (p == b && q == a)) return mids[k];
      }
      return 0LL;
    };
    key[3] = middle(c[0], c[1]);
    key[4] = middle(c[1], c[2]);
    key[5] = middle(c[0], c[2]);
  }
  return key;
}

template <class Rows>
void boundary_faces(const Rows& T, int n_elements, const Eigen::MatrixXd& faces, int n_faces,
                    const std::string& label, int parts) {
  const Eigen::Index n_rows = std::min<Eigen::Index>(std::max(n_faces, 0), faces.rows());
  if (n_rows == 0) return;
  const bool quadratic = faces.cols() == 6;
  // The tetrahedron's faces and, for the quadratic one, the mid-edge node of each corner pair.
  static constexpr int kFaces[4][3] = {{0, 1, 2}, {0, 1, 3}, {1, 2, 3}, {0, 2, 3}};
  static constexpr int kMiddle[4][4] = {{-1, 4, 6, 7}, {4, -1, 5, 8}, {6, 5, -1, 9}, {7, 8, 9, -1}};
  std::vector<std::pair<FaceKey, Eigen::Index>> sorted(static_cast<std::size_t>(n_rows));
  long long top = 0;
  for (Eigen::Index i = 0; i < n_rows; ++i) {
    long long corner[3], mids[3];
    for (int k = 0; k < 3; ++k) {
      corner[k] = static_cast<long long>(faces(i, k));
      if (quadratic) mids[k] = static_cast<long long>(faces(i, 3 + k));
      top = std::max(top, corner[k]);
    }
    sorted[std::size_t(i)] = {face_key(corner, quadratic ? mids : nullptr), i};
  }
  std::sort(sorted.begin(), sorted.end());
  std::vector<char> on_face(static_cast<std::size_t>(top) + 1, 0);
  for (const auto& entry : sorted)
    for (int k = 0; k < 3; ++k) on_face[std::size_t(entry.first[std::size_t(k)])] = 1;
  const auto on = [&](double node) {
    const auto k = static_cast<long long>(node);
    return k <= top && on_face[std::size_t(k)];
  };
  const Eigen::Index n_el = std::min<Eigen::Index>(std::max(n_elements, 0), T.rows());
  const bool quadratic_elements = T.cols() >= 10;
  const std::vector<char> is_face =
      found_rows(std::size_t(n_rows), std::size_t(n_el), parts, [&](Eigen::Index e, char* found) {
        for (const auto& f : kFaces) {
          if (!on(T(e, f[0])) || !on(T(e, f[1])) || !on(T(e, f[2]))) continue;
          long long corner[3], mids[3];
          for (int k = 0; k < 3; ++k) {
            corner[k] = static_cast<long long>(T(e, f[k]));
            const int m = kMiddle[f[k]][f[(k + 1) % 3]];
            mids[k] = quadratic_elements ? static_cast<long long>(T(e, m)) : 0;
          }
          flag_rows(sorted, face_key(corner, quadratic ? mids : nullptr), found);
        }
      });
  refuse_unfound(is_face, faces, n_rows, label, "the face",
                 std::string(quadratic ? " (corners, then the middles of 1-2, 2-3, 3-1)" : "") +
                     " is no face of any element");
}

}  // namespace

void check_boundary_edges(const Eigen::MatrixXd& T, int n_elements, const Eigen::MatrixXd& edges,
                          int n_edges, const std::string& label, int parts) {
  boundary_edges(T, n_elements, edges, n_edges, label, parts);
}

void check_boundary_edges(const ElementIndices& elements, const Eigen::MatrixXd& edges,
                          int n_edges, const std::string& label, int parts) {
  boundary_edges(elements, elements.n_elements, edges, n_edges, label, parts);
}

void check_boundary_faces(const Eigen::MatrixXd& T, int n_elements, const Eigen::MatrixXd& faces,
                          int n_faces, const std::string& label, int parts) {
  boundary_faces(T, n_elements, faces, n_faces, label, parts);
}

void check_boundary_faces(const ElementIndices& elements, const Eigen::MatrixXd& faces,
                          int n_faces, const std::string& label, int parts) {
  boundary_faces(elements, elements.n_elements, faces, n_faces, label, parts);
}
