#include "renumber.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "invariant.h"
#include "thread_parts.h"

namespace {

// 0-based node index of a stored number, or -1 for one outside 1 .. n (or NaN).
int node_index(double t, int n) {
  return t >= 1.0 && t < static_cast<double>(n) + 1.0 ? static_cast<int>(t - 1.0) : -1;
}

// An array of values left uninitialised: the threads that fill it touch its pages first, where
// a std::vector would have zeroed them all on one thread.
template <class T>
class Scratch {
 public:
  Scratch() = default;
  explicit Scratch(std::size_t n) : data_(new T[n]), size_(n) {}
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  std::size_t size() const { return size_; }
  void swap(Scratch& other) {
    data_.swap(other.data_);
    std::swap(size_, other.size_);
  }

 private:
  std::unique_ptr<T[]> data_;
  std::size_t size_ = 0;
};

// Items below this many are sorted and mapped on one thread: starting more costs more.
constexpr std::size_t kThreadedItems = 1 << 16;

int parts_for(std::size_t items, int threads) {
  return items < kThreadedItems ? 1 : std::max(threads, 1);
}

// Sorts items stably by their high 32 bits, of which only the lowest key_bits may be set: a
// least significant digit radix sort, each pass on up to `threads` threads, each thread
// counting and then moving a contiguous range: several times faster than std::sort
// (docs/performance.md, "Node order").
void sort_by_high_half(Scratch<std::uint64_t>& items, int key_bits, int threads) {
  constexpr int kDigit = 11;
  constexpr std::size_t kBuckets = std::size_t(1) << kDigit;
  const int parts = static_cast<int>(
      std::clamp<std::size_t>(items.size(), 1, std::size_t(parts_for(items.size(), threads))));
  Scratch<std::uint64_t> moved(items.size());
  std::vector<std::size_t> at(kBuckets * std::size_t(parts));
  for (int shift = 32; shift < 32 + key_bits; shift += kDigit) {
    const auto digit = [shift](std::uint64_t item) {
      return static_cast<std::size_t>(item >> shift) & (kBuckets - 1);
    };
    std::fill(at.begin(), at.end(), 0);
    for_parts(parts, items.size(), [&](int p, std::size_t begin, std::size_t end) {
      std::size_t* const count = at.data() + std::size_t(p) * kBuckets;
      for (std::size_t i = begin; i < end; ++i) ++count[digit(items[i])];
    });
    std::size_t total = 0;  // bucket by bucket, and within one range by range: stable
    for (std::size_t b = 0; b < kBuckets; ++b)
      for (std::size_t p = 0; p < std::size_t(parts); ++p) {
        const std::size_t count = at[p * kBuckets + b];
        at[p * kBuckets + b] = total;
        total += count;
      }
    for_parts(parts, items.size(), [&](int p, std::size_t begin, std::size_t end) {
      std::size_t* const next = at.data() + std::size_t(p) * kBuckets;
      for (std::size_t i = begin; i < end; ++i) moved[next[digit(items[i])]++] = items[i];
    });
    items.swap(moved);
  }
}

// Number of bits of the largest value 0 .. n.
int bits_for(int n) {
  int bits = 0;
  while (bits < 31 && (std::int64_t(1) << bits) <= n) ++bits;
  return bits;
}

// Elements with their node numbers mapped (0-based, row-major), in ascending order of their
// smallest mapped node, ties in their first order; and the rows of T left out for naming a
// node outside 1 .. n, in their order.
struct MappedElements {
  int n_en = 0;
  Scratch<int> nodes;         // row r: nodes[r * n_en .. r * n_en + n_en - 1]
  Scratch<int> original;      // row r is row original[r] of T
  std::vector<int> left_out;  // rows of T

  std::size_t rows() const { return nodes.size() / std::size_t(std::max(n_en, 1)); }
  const int* row(std::size_t r) const { return nodes.data() + r * std::size_t(n_en); }
};

// Rows 0 .. n_rows - 1 of n_en nodes, the new index of node i of row e being index(e, i), in
// 0 .. n - 1, or -1 for a row to leave out (left_out then holds e).
template <class Index>
MappedElements sorted_elements(std::size_t n_rows, int n_en, int n, const Index& index,
                               int threads) {
  MappedElements m;
  m.n_en = n_en;
  const auto width = static_cast<std::size_t>(n_en);
  const int parts = parts_for(n_rows, threads);
  // Mapped in their first order, then gathered in the sorted one; key n for a row left out.
  Scratch<int> mapped(n_rows * width);
  Scratch<std::uint64_t> items(n_rows);
  for_parts(parts, n_rows, [&](int, std::size_t begin, std::size_t end) {
    for (std::size_t e = begin; e < end; ++e) {
      int smallest = n;
      for (std::size_t i = 0; i < width; ++i) {
        const int to = index(e, i);
        if (to < 0) {
          smallest = n;
          break;
        }
        mapped[e * width + i] = to;
        smallest = std::min(smallest, to);
      }
      items[e] = std::uint64_t(smallest) << 32 | e;
    }
  });
  sort_by_high_half(items, bits_for(n), threads);
  const std::size_t kept = static_cast<std::size_t>(
      std::lower_bound(items.data(), items.data() + n_rows, std::uint64_t(n) << 32) - items.data());
  m.nodes = Scratch<int>(kept * width);
  m.original = Scratch<int>(kept);
  for_parts(parts, kept, [&](int, std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      m.original[r] = static_cast<int>(items[r] & 0xffffffffu);
      const int* const from = mapped.data() + (items[r] & 0xffffffffu) * width;
      int* const to = m.nodes.data() + r * width;
      for (std::size_t i = 0; i < width; ++i) to[i] = from[i];  // a call to memmove costs more
    }
  });
  for (std::size_t r = kept; r < n_rows; ++r)
    m.left_out.push_back(static_cast<int>(items[r] & 0xffffffffu));
  return m;
}

// The first n_elements rows of T mapped through new_index (the new index of each 0-based
// node, n of them).
template <class NewIndex>
MappedElements sorted_elements(const Eigen::MatrixXd& T, int n_elements, int n,
                               const NewIndex& new_index, int threads) {
  const auto n_rows = static_cast<std::size_t>(std::clamp<Eigen::Index>(n_elements, 0, T.rows()));
  return sorted_elements(
      n_rows, static_cast<int>(T.cols()), n,
      [&](std::size_t e, std::size_t i) {
        const int k = node_index(T(Eigen::Index(e), Eigen::Index(i)), n);
        return k < 0 ? -1 : new_index(k);
      },
      threads);
}

// The elements as a matrix of 1-based numbers, then the rows of T left out, unchanged.
Eigen::MatrixXd as_matrix(const MappedElements& m, const Eigen::MatrixXd& T, int threads) {
  const auto kept = static_cast<Eigen::Index>(m.rows());
  Eigen::MatrixXd out(kept + static_cast<Eigen::Index>(m.left_out.size()), m.n_en);
  for_parts(parts_for(m.rows(), threads), m.rows(), [&](int, std::size_t begin, std::size_t end) {
    for (Eigen::Index i = 0; i < m.n_en; ++i)
      for (std::size_t r = begin; r < end; ++r) out(Eigen::Index(r), i) = m.row(r)[i] + 1.0;
  });
  for (std::size_t j = 0; j < m.left_out.size(); ++j)
    out.row(kept + Eigen::Index(j)) = T.row(m.left_out[j]);
  return out;
}

// The elements around each node of rows 0 .. n_rows - 1 of `nodes` (0-based, n_en a row, the
// rows in ascending order of their smallest node), in compressed form. Each of up to
// `threads` threads owns a range of nodes and takes the rows whose smallest node is in it:
// it lists its own nodes of them and leaves the others, of the few rows that cross into a
// later range, to their owners. No two threads write one entry.
struct Incidence {
  int n_en = 0;
  const int* nodes = nullptr;
  std::vector<std::int64_t> first;  // node k: around[first[k] .. first[k + 1] - 1]
  Scratch<int> around;

  Incidence(const int* element_nodes, std::size_t n_rows, int n_en_, int n, int threads)
      : n_en(n_en_), nodes(element_nodes) {
    const auto width = static_cast<std::size_t>(n_en);
    const int parts = static_cast<int>(std::clamp<std::size_t>(
        std::size_t(std::max(n, 1)), 1, std::size_t(parts_for(n_rows * width, threads))));
    const auto node_begin = [&](int p) {
      return static_cast<int>(part_begin(std::size_t(n), parts, p));
    };
    const auto smallest = [&](std::size_t r) {
      return *std::min_element(nodes + r * width, nodes + (r + 1) * width);
    };
    std::vector<std::size_t> row_begin(std::size_t(parts) + 1, n_rows);
    for (int p = 0; p < parts; ++p) {
      std::size_t lo = 0, hi = n_rows;  // the first row whose smallest node is in range p or later
      while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (smallest(mid) < node_begin(p))
          lo = mid + 1;
        else
          hi = mid;
      }
      row_begin[std::size_t(p)] = lo;
    }
    // The entries that cross into a later range, by the part of their row.
    std::vector<std::vector<std::size_t>> crossing(static_cast<std::size_t>(parts));
    std::vector<int> count(std::size_t(n), 0);
    // visit(a) for every entry a that part p owns, ascending: those that cross into it from
    // the rows of earlier parts, then those of its own rows. The lists come out ascending
    // whatever the number of parts.
    const auto own = [&](int p, auto&& visit) {
      const int lo = node_begin(p), hi = node_begin(p + 1);
      for (int q = 0; q < p; ++q)
        for (const std::size_t a : crossing[std::size_t(q)])
          if (nodes[a] >= lo && nodes[a] < hi) visit(a);
      for (std::size_t a = row_begin[std::size_t(p)] * width;
           a < row_begin[std::size_t(p) + 1] * width; ++a)
        if (nodes[a] < hi) visit(a);
    };
    run_parts(parts, [&](int p) {
      const int hi = node_begin(p + 1);
      for (std::size_t a = row_begin[std::size_t(p)] * width;
           a < row_begin[std::size_t(p) + 1] * width; ++a)
        if (nodes[a] >= hi) crossing[std::size_t(p)].push_back(a);
    });
    run_parts(parts,
              [&](int p) { own(p, [&](std::size_t a) { ++count[std::size_t(nodes[a])]; }); });
    first.assign(std::size_t(n) + 1, 0);
    for (int k = 0; k < n; ++k)
      first[std::size_t(k) + 1] = first[std::size_t(k)] + count[std::size_t(k)];
    around = Scratch<int>(n_rows * width);
    run_parts(parts, [&](int p) {
      std::fill(count.begin() + node_begin(p), count.begin() + node_begin(p + 1), 0);
      own(p, [&](std::size_t a) {
        const auto k = static_cast<std::size_t>(nodes[a]);
        around[std::size_t(first[k] + count[k]++)] = static_cast<int>(a / width);
      });
    });
  }

  std::int64_t degree(int k) const { return first[k + 1] - first[k]; }
};

// The Cuthill-McKee walk over the graph of `graph`, as reverse_cuthill_mckee describes. With
// `elements`, also the rows of the graph in descending order of their largest new node: each
// is taken when the walk leaves the first of its nodes, which reversed is the ascending order
// of their largest new node, one sort fewer.
NodePermutation walk(const Incidence& graph, int n, std::vector<int>* elements = nullptr) {
  // An element met before had all its nodes placed then: it is passed over, and each element
  // is read once rather than once from each of its nodes.
  std::vector<char> taken(graph.around.size() / std::size_t(std::max(graph.n_en, 1)), 0);
  if (elements != nullptr) {
    elements->clear();
    elements->reserve(taken.size());
  }
  std::vector<char> placed(static_cast<std::size_t>(n), 0);
  std::vector<int> order;  // the used nodes in Cuthill-McKee order, which is also the queue
  order.reserve(static_cast<std::size_t>(n));
  const auto fewer_elements = [&](int a, int b) {
    const auto da = graph.degree(a), db = graph.degree(b);
    return da != db ? da < db : a < b;
  };
  for (int start = 0; start < n; ++start) {
    if (placed[start] || graph.degree(start) == 0) continue;
    placed[start] = 1;
    order.push_back(start);
    for (std::size_t q = order.size() - 1; q < order.size(); ++q) {
      const std::size_t appended = order.size();
      const int k = order[q];
      for (std::int64_t a = graph.first[k]; a < graph.first[k + 1]; ++a) {
        const int e = graph.around[std::size_t(a)];
        if (taken[std::size_t(e)]) continue;
        taken[std::size_t(e)] = 1;
        if (elements != nullptr) elements->push_back(e);
        const int* const element = graph.nodes + static_cast<std::size_t>(e) * graph.n_en;
        for (int i = 0; i < graph.n_en; ++i)
          if (!placed[element[i]]) {
            placed[element[i]] = 1;
            order.push_back(element[i]);
          }
      }
      std::sort(order.begin() + static_cast<std::ptrdiff_t>(appended), order.end(), fewer_elements);
    }
  }
  std::reverse(order.begin(), order.end());
  for (int k = 0; k < n; ++k)
    if (graph.degree(k) == 0) order.push_back(k);

  NodePermutation P(n);
  for (int i = 0; i < n; ++i) P.indices()(order[i]) = i;
  return P;
}

// Where a point of the unit grid of side 2^bits lies along the Hilbert curve through it.
// Without branches: which way a quadrant's curve turns is as good as random.
std::uint64_t hilbert_index(std::uint32_t x, std::uint32_t y, int bits) {
  std::uint64_t d = 0;
  for (int b = bits - 1; b >= 0; --b) {
    const std::uint32_t rx = (x >> b) & 1u;
    const std::uint32_t ry = (y >> b) & 1u;
    d = d << 2 | ((3 * rx) ^ ry);
    // The quadrant's curve is turned so that it joins its neighbours': in the lower quadrants
    // x and y swap, in the lower right they are mirrored first. Only the bits below b are read
    // after this, and mirroring them is flipping them.
    const std::uint32_t swap = 0u - (ry ^ 1u);
    const std::uint32_t mirror = swap & (0u - rx);
    x ^= mirror;
    y ^= mirror;
    const std::uint32_t t = (x ^ y) & swap;
    x ^= t;
    y ^= t;
  }
  return d;
}

// The same in the cube of side 2^bits (bits <= 10: the index fits in 32 bits), after
// Skilling's "Programming the Hilbert curve" (2004): the coordinates turned and mirrored into
// the curve's transposed form, whose bits interleaved are the index.
std::uint64_t hilbert_index(std::uint32_t x, std::uint32_t y, std::uint32_t z, int bits) {
  std::uint32_t c[3] = {x, y, z};
  for (std::uint32_t q = 1u << (bits - 1); q > 1; q >>= 1) {
    const std::uint32_t p = q - 1;
    for (int i = 0; i < 3; ++i) {
      if (c[i] & q) {
        c[0] ^= p;
      } else {
        const std::uint32_t t = (c[0] ^ c[i]) & p;
        c[0] ^= t;
        c[i] ^= t;
      }
    }
  }
  c[1] ^= c[0];
  c[2] ^= c[1];
  std::uint32_t t = 0;
  for (std::uint32_t q = 1u << (bits - 1); q > 1; q >>= 1)
    if (c[2] & q) t ^= q - 1;
  std::uint64_t d = 0;
  for (int b = bits - 1; b >= 0; --b)
    for (int i = 0; i < 3; ++i) d = d << 1 | (((c[i] ^ t) >> b) & 1u);
  return d;
}

}  // namespace

std::vector<int> element_indices(const Eigen::MatrixXd& T, int n_elements, int threads) {
  const auto n_rows = static_cast<std::size_t>(std::clamp<Eigen::Index>(n_elements, 0, T.rows()));
  const auto width = static_cast<std::size_t>(T.cols());
  std::vector<int> nodes(n_rows * width);
  for_parts(parts_for(n_rows, threads), n_rows, [&](int, std::size_t begin, std::size_t end) {
    for (std::size_t e = begin; e < end; ++e)
      for (std::size_t i = 0; i < width; ++i)
        nodes[e * width + i] = static_cast<int>(T(Eigen::Index(e), Eigen::Index(i)) - 1.0);
  });
  return nodes;
}

namespace {

// The average spread of node numbers over rows 0 .. n_rows - 1, number(e, i) being T(e, i).
template <class Number>
bool spread_within(Eigen::Index n_rows, Eigen::Index n_en, int n_mesh_nodes, Number&& number) {
  if (n_rows == 0) return true;
  double spread = 0.0;
  for (Eigen::Index e = 0; e < n_rows; ++e) {
    double lo = number(e, 0), hi = lo;
    for (Eigen::Index i = 1; i < n_en; ++i) {
      lo = std::min(lo, number(e, i));
      hi = std::max(hi, number(e, i));
    }
    spread += hi - lo;
  }
  const double n = std::max(n_mesh_nodes, 0);
  return spread / static_cast<double>(n_rows) <= 4.0 * std::sqrt(n);
}

}  // namespace

bool has_locality(const Eigen::MatrixXd& T, int n_mesh_nodes, int n_elements) {
  const Eigen::Index n_rows = std::min<Eigen::Index>(T.rows(), std::max(n_elements, 0));
  return spread_within(n_rows, T.cols(), n_mesh_nodes,
                       [&](Eigen::Index e, Eigen::Index i) { return T(e, i); });
}

bool has_locality(const ElementIndices& elements, int n_mesh_nodes) {
  return spread_within(std::max(elements.n_elements, 0), elements.n_en, n_mesh_nodes,
                       [&](Eigen::Index e, Eigen::Index i) { return elements(e, i); });
}

NodePermutation hilbert_order(const Eigen::MatrixXd& X, int n_mesh_nodes, int threads) {
  const int n = std::max(n_mesh_nodes, 0);
  NodePermutation P(n);
  if (n == 0) return P;
  const bool space = X.cols() >= 3;
  const int bits = space ? 10 : 16;  // the curve's index in 32 bits
  const Eigen::Index dims = space ? 3 : 2;
  const auto box = X.topLeftCorner(n, dims);
  const Eigen::RowVectorXd low = box.colwise().minCoeff();
  const Eigen::RowVectorXd high = box.colwise().maxCoeff();
  const double extent = (high - low).maxCoeff();
  // Every difference of coordinates is finite (the mesh check), so is the extent.
  const double scale = extent > 0.0 ? std::ldexp(1.0, bits) / extent : 0.0;
  const auto cell = [&](double v, double from) {
    const double c = std::floor((v - from) * scale);
    return static_cast<std::uint32_t>(std::clamp(c, 0.0, std::ldexp(1.0, bits) - 1.0));
  };
  // The curve position in the high half, the node in the low half: one sort orders both.
  Scratch<std::uint64_t> keys(static_cast<std::size_t>(n));
  for_parts(parts_for(keys.size(), threads), keys.size(),
            [&](int, std::size_t begin, std::size_t end) {
              for (std::size_t k = begin; k < end; ++k) {
                const auto i = static_cast<Eigen::Index>(k);
                const std::uint64_t d =
                    space ? hilbert_index(cell(X(i, 0), low(0)), cell(X(i, 1), low(1)),
                                          cell(X(i, 2), low(2)), bits)
                          : hilbert_index(cell(X(i, 0), low(0)), cell(X(i, 1), low(1)), bits);
                keys[k] = d << 32 | static_cast<std::uint32_t>(k);
              }
            });
  sort_by_high_half(keys, int(dims) * bits, threads);
  for_parts(parts_for(keys.size(), threads), keys.size(),
            [&](int, std::size_t begin, std::size_t end) {
              for (std::size_t i = begin; i < end; ++i)
                P.indices()(static_cast<int>(keys[i] & 0xffffffffu)) = static_cast<int>(i);
            });
  return P;
}

NodePermutation reverse_cuthill_mckee(const Eigen::MatrixXd& T, int n_mesh_nodes, int n_elements) {
  const int n = std::max(n_mesh_nodes, 0);
  const MappedElements kept = sorted_elements(
      T, n_elements, n, [](int k) { return k; }, 1);
  return walk(Incidence(kept.nodes.data(), kept.rows(), kept.n_en, n, 1), n);
}

Eigen::MatrixXd renumbered_elements(const Eigen::MatrixXd& T, int n_elements,
                                    const NodePermutation& P, int threads) {
  const int* const new_index = P.indices().data();
  return as_matrix(sorted_elements(
                       T, n_elements, static_cast<int>(P.size()),
                       [new_index](int k) { return new_index[k]; }, threads),
                   T, threads);
}

namespace {

// renumber_mesh on the elements that on_curve(curve_index) sorts along the curve: T's, or given
// as indices (T then empty, and compact).
template <class SortOnCurve>
RenumberedMesh renumbered(const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_mesh_nodes,
                          int threads, bool compact, SortOnCurve&& sort_on_curve) {
  const int n = std::max(n_mesh_nodes, 0);
  const NodePermutation along_curve = hilbert_order(X, n, threads);
  const MappedElements on_curve = sort_on_curve(along_curve.indices().data());
  std::vector<int> walked;  // the rows of on_curve, in descending order of their largest new node
  const NodePermutation front = walk(
      Incidence(on_curve.nodes.data(), on_curve.rows(), on_curve.n_en, n, threads), n, &walked);
  RenumberedMesh mesh;
  mesh.P = front * along_curve;
  mesh.X.resize(n, X.cols());  // mesh.P * X, on threads
  const int* const new_index = mesh.P.indices().data();
  for_parts(parts_for(std::size_t(n), threads), std::size_t(n),
            [&](int, std::size_t begin, std::size_t end) {
              for (Eigen::Index c = 0; c < X.cols(); ++c)
                for (std::size_t k = begin; k < end; ++k)
                  mesh.X(new_index[k], c) = X(Eigen::Index(k), c);
            });
  const int* const front_index = front.indices().data();
  const auto kept = static_cast<Eigen::Index>(walked.size());
  const Eigen::Index rows = kept + static_cast<Eigen::Index>(on_curve.left_out.size());
  const auto width = static_cast<std::size_t>(on_curve.n_en);
  mesh.n_en = on_curve.n_en;
  FEM_INVARIANT(!compact || on_curve.left_out.empty());
  if (compact)
    mesh.nodes.resize(std::size_t(rows) * width);
  else
    mesh.T.resize(rows, T.cols());
  mesh.element_of.resize(static_cast<std::size_t>(rows));
  for_parts(parts_for(walked.size(), threads), walked.size(),
            [&](int, std::size_t begin, std::size_t end) {
              for (std::size_t r = begin; r < end; ++r) {  // each row read once
                const std::size_t walked_row = std::size_t(walked[walked.size() - 1 - r]);
                mesh.element_of[r] = on_curve.original[walked_row];
                const int* const row = on_curve.row(walked_row);
                if (compact) {
                  int* const to = mesh.nodes.data() + r * width;
                  for (std::size_t i = 0; i < width; ++i) to[i] = front_index[row[i]];
                  continue;
                }
                for (std::size_t i = 0; i < width; ++i)
                  mesh.T(Eigen::Index(r), Eigen::Index(i)) = front_index[row[i]] + 1.0;
              }
            });
  for (std::size_t j = 0; j < on_curve.left_out.size(); ++j) {
    mesh.T.row(kept + Eigen::Index(j)) = T.row(on_curve.left_out[j]);
    mesh.element_of[std::size_t(kept) + j] = on_curve.left_out[j];
  }
  return mesh;
}

}  // namespace

RenumberedMesh renumber_mesh(const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_mesh_nodes,
                             int n_elements, int threads, bool compact) {
  const int n = std::max(n_mesh_nodes, 0);
  return renumbered(X, T, n, threads, compact, [&](const int* curve_index) {
    return sorted_elements(
        T, n_elements, n, [curve_index](int k) { return curve_index[k]; }, threads);
  });
}

RenumberedMesh renumber_mesh(const Eigen::MatrixXd& X, const ElementIndices& elements,
                             int n_mesh_nodes, int threads) {
  const int n = std::max(n_mesh_nodes, 0);
  return renumbered(X, Eigen::MatrixXd(), n, threads, true, [&](const int* curve_index) {
    const int* const nodes = elements.nodes;
    const auto width = static_cast<std::size_t>(elements.n_en);
    return sorted_elements(
        std::size_t(std::max(elements.n_elements, 0)), int(elements.n_en), n,
        [=](std::size_t e, std::size_t i) { return curve_index[nodes[e * width + i]]; }, threads);
  });
}
