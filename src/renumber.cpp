/*
 * Renumbers the nodes of a mesh so that nodes sharing an element tend to get nearby numbers, and
 * sorts the elements to match. renumber_mesh runs the whole chain: the nodes are ordered along a
 * Hilbert curve, the elements are rewritten in those numbers, a reverse Cuthill-McKee pass over
 * them gives the final order, and the elements are rewritten once more. Permutations map an old
 * 0-based index to its new one, while the element table stays 1-based and stored as doubles.
 * has_locality is a separate test that the chain does not call.
 */
#include "renumber.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "thread_parts.h"

namespace {

// 0-based node index of a stored number, or -1 for one outside 1 .. n (or NaN).
int node_index(double t, int n) {
  // The range is tested before the cast, because converting NaN or a value too large for int is
  // undefined. A fraction is cut off: with n = 5, 5.9 gives index 4 and 6.0 gives -1.
  return t >= 1.0 && t < static_cast<double>(n) + 1.0 ? static_cast<int>(t - 1.0) : -1;
}

// The elements around each node, in compressed form, from a row-major copy of the kept
// elements' node indices.
struct Incidence {
  int n_en = 0;
  std::vector<int> nodes;           // kept element e: nodes[e * n_en .. e * n_en + n_en - 1]
  std::vector<std::int64_t> first;  // node k: around[first[k] .. first[k + 1] - 1]
  std::vector<int> around;

  Incidence(const Eigen::MatrixXd& T, int n, int n_elements) : n_en(static_cast<int>(T.cols())) {
    const Eigen::Index n_rows = std::min<Eigen::Index>(T.rows(), std::max(n_elements, 0));
    nodes.reserve(static_cast<std::size_t>(n_rows * n_en));
    std::vector<int> row(static_cast<std::size_t>(n_en));
    for (Eigen::Index e = 0; e < n_rows; ++e) {
      bool kept = true;
      // One node out of range drops the whole element from the graph. Kept elements are numbered
      // without gaps, so their numbers can differ from the rows of T.
      for (int i = 0; i < n_en; ++i) kept &= (row[i] = node_index(T(e, i), n)) >= 0;
      if (kept) nodes.insert(nodes.end(), row.begin(), row.end());
    }
    first.assign(static_cast<std::size_t>(n) + 1, 0);
    // Counts are stored one place to the right so that the running sum turns them into starts.
    // Elements (0,1,2) and (1,2,3) on four nodes give 0,1,2,2,1 and then 0,1,3,5,6.
    for (const int k : nodes) ++first[k + 1];
    for (int k = 0; k < n; ++k) first[k + 1] += first[k];
    around.resize(nodes.size());
    // A moving copy of the starts, so that first itself stays intact for the lookups.
    std::vector<std::int64_t> next(first.begin(), first.end() - 1);
    for (std::size_t p = 0; p < nodes.size(); ++p)
      around[next[nodes[p]]++] = static_cast<int>(p / n_en);
  }

  std::int64_t degree(int k) const { return first[k + 1] - first[k]; }
};

// Where a point of the unit grid of side 2^bits lies along the Hilbert curve through it.
std::uint64_t hilbert_index(std::uint32_t x, std::uint32_t y, int bits) {
  const std::uint32_t side = 1u << bits;
  std::uint64_t d = 0;
  for (std::uint32_t s = side / 2; s > 0; s /= 2) {
    const std::uint32_t rx = (x & s) ? 1 : 0;
    const std::uint32_t ry = (y & s) ? 1 : 0;
    // The curve visits the quadrants (rx, ry) in the order (0,0), (0,1), (1,1), (1,0), with s * s
    // cells in each. With 16 bits the largest result is 2^32 - 1, so hilbert_order can shift it up
    // by 32 without loss.
    d += static_cast<std::uint64_t>(s) * s * ((3 * rx) ^ ry);
    if (ry == 0) {  // the quadrant's curve is turned so that it joins its neighbours'
      if (rx == 1) {
        x = side - 1 - x;
        y = side - 1 - y;
      }
      std::swap(x, y);
    }
  }
  return d;
}

}  // namespace

bool has_locality(const Eigen::MatrixXd& T, int n_mesh_nodes, int n_elements) {
  const Eigen::Index n_rows = std::min<Eigen::Index>(T.rows(), std::max(n_elements, 0));
  if (n_rows == 0) return true;
  double spread = 0.0;
  for (Eigen::Index e = 0; e < n_rows; ++e) {
    const auto row = T.row(e);
    spread += row.maxCoeff() - row.minCoeff();
  }
  const double n = std::max(n_mesh_nodes, 0);
  // The mean gap between the largest and smallest node number of an element is held against a
  // limit that grows with sqrt(n): 10000 nodes allow 400.
  return spread / static_cast<double>(n_rows) <= 4.0 * std::sqrt(n);
}

NodePermutation hilbert_order(const Eigen::MatrixXd& X, int n_mesh_nodes, int threads) {
  const int n = std::max(n_mesh_nodes, 0);
  NodePermutation P(n);
  if (n == 0) return P;
  constexpr int kBits = 16;
  const auto plane = X.topLeftCorner(n, 2);
  const Eigen::RowVector2d low = plane.colwise().minCoeff();
  const Eigen::RowVector2d high = plane.colwise().maxCoeff();
  // Both axes use the scale of the longer side, so the cells are square. If all points coincide,
  // the scale is 0, every node lands in cell 0 and the old order stays.
  const double extent = (high - low).maxCoeff();
  // Every difference of coordinates is finite (the mesh check), so is the extent.
  const double scale = extent > 0.0 ? std::ldexp(1.0, kBits) / extent : 0.0;
  const auto cell = [&](double v, double from) {
    // The far end of the longer side scales to about 65536, one past the last cell, so it is
    // clamped to 65535.
    const double c = std::floor((v - from) * scale);
    return static_cast<std::uint32_t>(std::clamp(c, 0.0, std::ldexp(1.0, kBits) - 1.0));
  };
  // The curve position in the high half, the node in the low half: one sort orders both.
  std::vector<std::uint64_t> keys(static_cast<std::size_t>(n));
  for_parts(threads, keys.size(), [&](int, std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      const auto i = static_cast<Eigen::Index>(k);
      keys[k] = hilbert_index(cell(X(i, 0), low(0)), cell(X(i, 1), low(1)), kBits) << 32 |
                static_cast<std::uint32_t>(k);
    }
  });
  std::sort(keys.begin(), keys.end());
  // The low half is the old index and i the new one. Nodes in the same cell keep their old order,
  // since the low half breaks the tie.
  for (int i = 0; i < n; ++i) P.indices()(static_cast<int>(keys[i] & 0xffffffffu)) = i;
  return P;
}

NodePermutation reverse_cuthill_mckee(const Eigen::MatrixXd& T, int n_mesh_nodes, int n_elements) {
  const int n = std::max(n_mesh_nodes, 0);
  const Incidence graph(T, n, n_elements);
  std::vector<char> placed(static_cast<std::size_t>(n), 0);
  std::vector<int> order;  // the used nodes in Cuthill-McKee order, which is also the queue
  order.reserve(static_cast<std::size_t>(n));
  const auto fewer_elements = [&](int a, int b) {
    const auto da = graph.degree(a), db = graph.degree(b);
    return da != db ? da < db : a < b;
  };
  // Each new start is the lowest-numbered used node still unplaced, and its whole connected part
  // is finished before the next start, so separate parts form contiguous blocks.
  for (int start = 0; start < n; ++start) {
    if (placed[start] || graph.degree(start) == 0) continue;
    placed[start] = 1;
    order.push_back(start);
    // order grows inside this loop: q begins at the start node just added and stops once it has
    // caught up with the last node appended.
    for (std::size_t q = order.size() - 1; q < order.size(); ++q) {
      const std::size_t appended = order.size();
      const int k = order[q];
      for (std::int64_t a = graph.first[k]; a < graph.first[k + 1]; ++a) {
        const int* const element =
            graph.nodes.data() + static_cast<std::size_t>(graph.around[a]) * graph.n_en;
        for (int i = 0; i < graph.n_en; ++i)
          if (!placed[element[i]]) {
            placed[element[i]] = 1;
            order.push_back(element[i]);
          }
      }
      // Only the nodes that k has just added are sorted; earlier entries are already queued and
      // must not move.
      std::sort(order.begin() + static_cast<std::ptrdiff_t>(appended), order.end(), fewer_elements);
    }
  }
  std::reverse(order.begin(), order.end());
  // Nodes in no kept element are added after the reversal and so take the highest numbers. order
  // then holds each node exactly once, as a permutation needs.
  for (int k = 0; k < n; ++k)
    if (graph.degree(k) == 0) order.push_back(k);

  NodePermutation P(n);
  for (int i = 0; i < n; ++i) P.indices()(order[i]) = i;
  return P;
}

Eigen::MatrixXd renumbered_elements(const Eigen::MatrixXd& T, int n_elements,
                                    const NodePermutation& P, int threads) {
  const Eigen::Index n_rows = std::min<Eigen::Index>(T.rows(), std::max(n_elements, 0));
  const Eigen::Index n_en = T.cols();
  const int n = static_cast<int>(P.size());
  // A counting sort on the smallest new node; key n for a row that cannot be mapped.
  std::vector<int> key(static_cast<std::size_t>(n_rows));
  for_parts(threads, key.size(), [&](int, std::size_t begin, std::size_t end) {
    for (std::size_t e = begin; e < end; ++e) {
      int smallest = n;
      for (Eigen::Index i = 0; i < n_en; ++i) {
        const int k = node_index(T(static_cast<Eigen::Index>(e), i), n);
        if (k < 0) {
          smallest = n;
          break;
        }
        smallest = std::min(smallest, P.indices()(k));
      }
      key[e] = smallest;
    }
  });
  // The size is n + 2 because key n is counted at slot[n + 1]. After the running sum slot[k] is
  // the first row for key k: with n = 4, keys 3, 0, 3 go to rows 1, 0, 2, so equal keys keep their
  // order.
  std::vector<Eigen::Index> slot(static_cast<std::size_t>(n) + 2, 0);
  for (const int k : key) ++slot[k + 1];
  for (int k = 0; k <= n; ++k) slot[k + 1] += slot[k];
  std::vector<Eigen::Index> row_of(key.size());
  for (std::size_t e = 0; e < key.size(); ++e) row_of[e] = slot[key[e]]++;
  Eigen::MatrixXd renumbered(n_rows, n_en);
  // Each row has its own target in row_of, so the threads never write the same entry. Rows that
  // cannot be mapped come last, with their numbers unchanged.
  for_parts(threads, key.size(), [&](int, std::size_t begin, std::size_t end) {
    for (std::size_t e = begin; e < end; ++e) {
      const auto from = static_cast<Eigen::Index>(e);
      for (Eigen::Index i = 0; i < n_en; ++i)
        renumbered(row_of[e], i) =
            key[e] == n ? T(from, i) : P.indices()(node_index(T(from, i), n)) + 1.0;
    }
  });
  return renumbered;
}

RenumberedMesh renumber_mesh(const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_mesh_nodes,
                             int n_elements, int threads) {
  // The curve comes first because reverse_cuthill_mckee picks its starts and breaks its ties by
  // node number, and so follows the curve there.
  const NodePermutation along_curve = hilbert_order(X, n_mesh_nodes, threads);
  const Eigen::MatrixXd T_curve = renumbered_elements(T, n_elements, along_curve, threads);
  const NodePermutation front = reverse_cuthill_mckee(T_curve, n_mesh_nodes, n_elements);
  RenumberedMesh mesh;
  // The right factor acts first: old index i goes through along_curve, then front. X is still in
  // the old order and needs the product, while T_curve needs only front.
  mesh.P = front * along_curve;
  mesh.X = mesh.P * X.topRows(std::max(n_mesh_nodes, 0));
  mesh.T = renumbered_elements(T_curve, n_elements, front, threads);
  return mesh;
}
