#include "assembly.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "thread_parts.h"

TooManyMatrixEntries::TooManyMatrixEntries(std::string_view elements_file)
    : InputError("Error: " + std::string(elements_file) +
                 ": the elements couple more node pairs than a sparse matrix can index (" +
                 std::to_string(INT_MAX) + ")") {}

namespace {

// Adds each element into the dense K and f.
auto dense_sink(Eigen::MatrixXd& K, Eigen::VectorXd& f) {
  return [&K, &f](Eigen::Index, const Eigen::VectorXi& nodes, const Eigen::VectorXd& fe,
                  const Eigen::MatrixXd& Ke) {
    for (Eigen::Index i = 0; i < nodes.size(); ++i) {
      for (Eigen::Index j = 0; j < nodes.size(); ++j) K(nodes(i), nodes(j)) += Ke(i, j);
      f(nodes(i)) += fe(i);
    }
  };
}

// The dense K and f of the elements integrated by `kernel`.
template <class Kernel>
std::pair<Eigen::VectorXd, Eigen::MatrixXd> dense_system(const Eigen::MatrixXd& X,
                                                         const Eigen::MatrixXd& T, int n_mesh_nodes,
                                                         int n_elements, Kernel& kernel) {
  const Eigen::Index n = std::max(n_mesh_nodes, 0);
  Eigen::MatrixXd K = Eigen::MatrixXd::Zero(n, n);
  Eigen::VectorXd f = Eigen::VectorXd::Zero(n);
  integrate_rows(X, T, n_mesh_nodes, n_elements, kernel, dense_sink(K, f));
  return {std::move(f), std::move(K)};
}

}  // namespace

std::pair<Eigen::VectorXd, Eigen::MatrixXd> CreateMatrix(
    const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, const int& n_mesh_nodes,
    const int& n_elements, const Eigen::MatrixXd& gauss_weights,
    const Eigen::MatrixXd& gauss_coords, const Eigen::MatrixXd& N, const Eigen::MatrixXd& dN) {
  TablesKernel kernel({gauss_weights, gauss_coords, N, dN}, static_cast<int>(T.cols()));
  return dense_system(X, T, n_mesh_nodes, n_elements, kernel);
}

std::pair<Eigen::VectorXd, Eigen::MatrixXd> CreateMatrix(const Eigen::MatrixXd& X,
                                                         const Eigen::MatrixXd& T, int n_mesh_nodes,
                                                         int n_elements, const DomainData& data,
                                                         const CoefficientKernel::Rules& rules) {
  CoefficientKernel kernel(data, rules);
  return dense_system(X, T, n_mesh_nodes, n_elements, kernel);
}

namespace {

// The connectivity shared out among parts, each owning a range of the nodes lo .. hi - 1: a
// part gets every element that has one of its nodes, in the order of T, and acts only on its
// own nodes. Every entry of K and f is then written by one thread, in the order one thread
// alone would write it.
struct Connectivity {
  Eigen::Index n_en = 0;
  int parts = 1;
  Eigen::Index lo = 0, hi = 0;           // the nodes of all parts
  bool all_elements = true;              // one part owning every node: it gets every element
  const int* nodes = nullptr;            // element e: nodes[e * n_en .. (e + 1) * n_en), 0-based:
  std::vector<int> copied;               //   copied from T, or the caller's
  Eigen::Index n_rows = 0;               // elements
  std::vector<Eigen::Index> node_begin;  // part p owns nodes node_begin[p] .. node_begin[p + 1]
  std::vector<std::int64_t> part_first;  // the elements of part p: part_elements[part_first[p]
  std::vector<int> part_elements;        //   .. part_first[p + 1]), ascending; unused when
                                         //   all_elements
  std::vector<std::int64_t> first;       // around node m: around[first[m - lo] .. first[m - lo
  std::vector<int> around;               //   + 1]), the elements that have m, ascending

  const int* element(Eigen::Index e) const { return nodes + e * n_en; }
  // visit(e) for each element of part p, ascending.
  template <class Visit>
  void for_each_element(int p, Visit&& visit) const {
    if (all_elements) {
      for (int e = 0; e < n_rows; ++e) visit(e);
      return;
    }
    const int* const end = part_elements.data() + part_first[std::size_t(p) + 1];
    for (const int* e = part_elements.data() + part_first[std::size_t(p)]; e != end; ++e) visit(*e);
  }
};

// Part p of c.parts owns the nodes c.node_begin[p] .. c.node_begin[p + 1] - 1 of lo .. hi - 1:
// one part a thread, never more parts than nodes.
void share_out_nodes(Connectivity& c, int threads) {
  const Eigen::Index owned = c.hi - c.lo;
  c.parts = static_cast<int>(std::clamp<Eigen::Index>(owned, 1, std::max(threads, 1)));
  const auto parts = static_cast<std::size_t>(c.parts);
  c.node_begin.resize(parts + 1);
  for (std::size_t p = 0; p <= parts; ++p)
    c.node_begin[p] = c.lo + Eigen::Index(part_begin(std::size_t(owned), c.parts, int(p)));
}

// The 0-based nodes of the first n_rows elements of T, which the reader has checked to lie in
// the mesh of n nodes: one outside it is a bug.
void copy_element_nodes(const Eigen::MatrixXd& T, Eigen::Index n, Eigen::Index n_rows,
                        Connectivity& c) {
  const double past_last_node = static_cast<double>(n) + 1.0;
  c.copied.resize(std::size_t(n_rows * c.n_en));
  c.nodes = c.copied.data();
  c.n_rows = n_rows;
  for_parts(c.parts, std::size_t(n_rows), [&](int, std::size_t begin, std::size_t end) {
    int* out = c.copied.data() + Eigen::Index(begin) * c.n_en;
    for (auto e = Eigen::Index(begin); e < Eigen::Index(end); ++e)
      for (Eigen::Index i = 0; i < c.n_en; ++i) {
        const double t = T(e, i);
        FEM_INVARIANT(t >= 1.0 && t < past_last_node);  // also false for NaN
        *out++ = static_cast<int>(t - 1.0);
      }
  });
}

// visit(p) once for each part that owns a node of element e.
template <class Visit>
void for_each_owning_part(const Connectivity& c, Eigen::Index e, Visit&& visit) {
  const int* nodes = c.element(e);
  const Eigen::Index owned = c.hi - c.lo;
  // The inverse of part_begin: the last part that starts at or before the node; -1 for a
  // node outside lo .. hi - 1.
  const auto owner = [&](int m) {
    if (m < c.lo || m >= c.hi) return -1;
    return static_cast<int>(((std::int64_t(m - c.lo) + 1) * c.parts - 1) / owned);
  };
  for (Eigen::Index i = 0; i < c.n_en; ++i) {
    const int p = owner(nodes[i]);
    if (p < 0) continue;
    bool seen = false;
    for (Eigen::Index j = 0; j < i && !seen; ++j) seen = owner(nodes[j]) == p;
    if (!seen) visit(p);
  }
}

// The elements of each part (part_first, part_elements), counted and then filled in by ranges
// of elements taken in order, so that the list of every part comes out ascending.
void list_part_elements(Connectivity& c, Eigen::Index n_rows) {
  const auto parts = static_cast<std::size_t>(c.parts);
  // Counted and placed in copies of their own: the shared tables are a few cache lines,
  // which threads writing them all the time would take from each other.
  std::vector<std::int64_t> count(parts * parts, 0);  // [range of elements][part]
  for_parts(c.parts, std::size_t(n_rows), [&](int r, std::size_t begin, std::size_t end) {
    std::vector<std::int64_t> counts(parts, 0);
    for (auto e = Eigen::Index(begin); e < Eigen::Index(end); ++e)
      for_each_owning_part(c, e, [&](int p) { ++counts[std::size_t(p)]; });
    std::copy(counts.begin(), counts.end(), count.begin() + std::ptrdiff_t(std::size_t(r) * parts));
  });
  c.part_first.assign(parts + 1, 0);
  std::vector<std::int64_t> next(parts * parts);
  std::int64_t total = 0;
  for (std::size_t p = 0; p < parts; ++p) {
    c.part_first[p] = total;
    for (std::size_t r = 0; r < parts; ++r) {
      next[r * parts + p] = total;
      total += count[r * parts + p];
    }
  }
  c.part_first[parts] = total;
  c.part_elements.resize(std::size_t(total));
  for_parts(c.parts, std::size_t(n_rows), [&](int r, std::size_t begin, std::size_t end) {
    const auto mine = next.begin() + std::ptrdiff_t(std::size_t(r) * parts);
    std::vector<std::int64_t> at(mine, mine + std::ptrdiff_t(parts));
    for (auto e = Eigen::Index(begin); e < Eigen::Index(end); ++e)
      for_each_owning_part(c, e, [&](int p) {
        c.part_elements[std::size_t(at[std::size_t(p)]++)] = static_cast<int>(e);
      });
  });
}

// The elements around each owned node (first, around), each part listing those of its
// nodes.
void list_elements_around_nodes(Connectivity& c) {
  const Eigen::Index lo = c.lo, owned = c.hi - c.lo;
  const auto own_nodes = [&](int p, auto&& visit) {
    const Eigen::Index from = c.node_begin[std::size_t(p)], to = c.node_begin[std::size_t(p) + 1];
    c.for_each_element(p, [&](int e) {
      const int* nodes = c.element(e);
      for (Eigen::Index i = 0; i < c.n_en; ++i)
        if (nodes[i] >= from && nodes[i] < to) visit(nodes[i], e);
    });
  };
  c.first.assign(std::size_t(owned) + 1, 0);
  run_parts(c.parts,
            [&](int p) { own_nodes(p, [&](int m, int) { ++c.first[std::size_t(m - lo) + 1]; }); });
  for (Eigen::Index m = 0; m < owned; ++m) c.first[std::size_t(m) + 1] += c.first[std::size_t(m)];
  c.around.resize(std::size_t(c.first.back()));
  run_parts(c.parts, [&](int p) {
    const Eigen::Index begin = c.node_begin[std::size_t(p)] - lo;
    const Eigen::Index end = c.node_begin[std::size_t(p) + 1] - lo;
    std::vector<std::int64_t> at(c.first.begin() + begin, c.first.begin() + end);
    own_nodes(p,
              [&](int m, int e) { c.around[std::size_t(at[std::size_t(m - lo - begin)]++)] = e; });
  });
}

// The connectivity of the nodes lo .. hi - 1 of a mesh of n nodes, from its first n_rows
// elements, or from the caller's node indices (then T is not read).
Connectivity connectivity(const Eigen::MatrixXd& T, Eigen::Index n, Eigen::Index n_rows,
                          int threads, Eigen::Index lo, Eigen::Index hi,
                          const ElementIndices* indices = nullptr) {
  Connectivity c;
  c.n_en = indices ? indices->n_en : T.cols();
  c.lo = lo;
  c.hi = hi;
  share_out_nodes(c, threads);
  c.all_elements = c.parts == 1 && lo == 0 && hi == n;
  if (indices) {
    c.nodes = indices->nodes;
    c.n_rows = n_rows;
  } else {
    copy_element_nodes(T, n, n_rows, c);
  }
  if (!c.all_elements) list_part_elements(c, n_rows);
  list_elements_around_nodes(c);
  return c;
}

// The nodes of the elements around m, each once, ascending, into `column`. `marked` has an
// entry per node, all 0, and is left so.
void neighbours(const Connectivity& c, Eigen::Index m, std::vector<int>& column,
                std::vector<char>& marked) {
  column.clear();
  const auto local = std::size_t(m - c.lo);
  for (std::int64_t a = c.first[local]; a < c.first[local + 1]; ++a) {
    const int* nodes = c.element(c.around[std::size_t(a)]);
    for (Eigen::Index i = 0; i < c.n_en; ++i)
      if (!marked[std::size_t(nodes[i])]) {
        marked[std::size_t(nodes[i])] = 1;
        column.push_back(nodes[i]);
      }
  }
  for (const int node : column) marked[std::size_t(node)] = 0;
  std::sort(column.begin(), column.end());
}

// Column m - lo holds every node of every element around node m, each once, ascending: the
// columns lo .. hi - 1 of the n x n pattern. Each part lists its columns once, into a buffer
// of its own, and copies them into place once the column starts are known.
Eigen::SparseMatrix<double> pattern_of(const Connectivity& c, Eigen::Index n,
                                       std::string_view elements_file) {
  const Eigen::Index lo = c.lo, owned = c.hi - c.lo;
  Eigen::SparseMatrix<double> K(n, owned);
  int* const column_start = K.outerIndexPtr();
  column_start[0] = 0;
  // One buffer for all parts, part p's columns from reserved[p]: room for every node of every
  // element around its nodes. Left uninitialised, its pages beyond those written stay
  // untouched, and as one block it goes back to the system when freed.
  const auto parts = std::size_t(std::max(c.parts, 1));
  std::vector<std::size_t> reserved(parts + 1, 0);
  for (std::size_t p = 0; p < parts; ++p)
    reserved[p + 1] = reserved[p] + std::size_t(c.first[std::size_t(c.node_begin[p + 1] - lo)] -
                                                c.first[std::size_t(c.node_begin[p] - lo)]) *
                                        std::size_t(c.n_en);
  const std::unique_ptr<int[]> listed(new int[std::max<std::size_t>(reserved[parts], 1)]);
  run_parts(c.parts, [&](int p) {
    int* rows = listed.get() + reserved[std::size_t(p)];
    std::vector<int> column;
    std::vector<char> marked(std::size_t(n), 0);
    for (Eigen::Index m = c.node_begin[std::size_t(p)]; m < c.node_begin[std::size_t(p) + 1]; ++m) {
      neighbours(c, m, column, marked);
      column_start[m - lo + 1] = static_cast<int>(column.size());
      rows = std::copy(column.begin(), column.end(), rows);
    }
  });
  std::int64_t nnz = 0;
  for (Eigen::Index m = 0; m < owned; ++m) {
    nnz += column_start[m + 1];
    if (nnz > INT_MAX) throw TooManyMatrixEntries(elements_file);
    column_start[m + 1] = static_cast<int>(nnz);
  }
  K.resizeNonZeros(static_cast<Eigen::Index>(nnz));
  run_parts(c.parts, [&](int p) {
    const int from = column_start[c.node_begin[std::size_t(p)] - lo];
    const int to = column_start[c.node_begin[std::size_t(p) + 1] - lo];
    std::copy_n(listed.get() + reserved[std::size_t(p)], to - from, K.innerIndexPtr() + from);
    std::fill_n(K.valuePtr() + from, to - from, 0.0);
  });
  return K;
}

}  // namespace

Eigen::SparseMatrix<double> sparse_pattern(const Eigen::MatrixXd& T, int n_mesh_nodes,
                                           int n_elements, int threads,
                                           std::string_view elements_file) {
  FEM_INVARIANT(n_mesh_nodes >= 0 && n_elements >= 0 && n_elements <= T.rows());
  return pattern_of(connectivity(T, n_mesh_nodes, n_elements, threads, 0, n_mesh_nodes),
                    n_mesh_nodes, elements_file);
}

namespace {

constexpr std::ptrdiff_t kShortColumn = 32;

// The position of row r in column c of K; the pattern holds every pair of nodes that share an
// element, so a pair outside it is a bug.
inline std::ptrdiff_t find_entry(const int* column_start, const int* row, int r, int c) {
  // Columns are short (a node's neighbours), so a straight scan beats a binary search; a
  // node shared by very many elements has a long one, searched by halves.
  const int* p = row + column_start[c];
  const int* const end = row + column_start[c + 1];
  if (end - p > kShortColumn)
    p = std::lower_bound(p, end, r);
  else
    while (p != end && *p != r) ++p;
  FEM_INVARIANT(p != end && *p == r);
  return p - row;
}

}  // namespace

void SparseSink::operator()(Eigen::Index, const Eigen::VectorXi& nodes, const Eigen::VectorXd& fe,
                            const Eigen::MatrixXd& Ke) {
  const int* const column_start = K_.outerIndexPtr();
  const int* const row = K_.innerIndexPtr();
  double* const value = K_.valuePtr();
  const Eigen::Index n_en = nodes.size();
  for (Eigen::Index i = 0; i < n_en; ++i) {
    const int r = nodes(i);
    for (Eigen::Index j = 0; j < n_en; ++j) {
      const int col = nodes(j);
      if (col < lo_ || col >= hi_) continue;
      value[find_entry(column_start, row, r, col - first_)] += Ke(i, j);
    }
    if (r >= lo_ && r < hi_) f_(r - first_) += fe(i);
  }
}

std::pair<Eigen::VectorXd, Eigen::SparseMatrix<double>> CreateSparseMatrix(
    const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_mesh_nodes, int n_elements,
    const ReferenceTables& tables, int threads) {
  return CreateSparseColumns(X, T, n_mesh_nodes, n_elements, tables, 0, n_mesh_nodes, threads);
}

namespace {

// CreateSparseColumns with the element integrals of make_kernel(), one kernel a thread.
template <class MakeKernel>
std::pair<Eigen::VectorXd, Eigen::SparseMatrix<double>> sparse_columns(
    const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_mesh_nodes, int n_elements, int first,
    int end, int threads, std::string_view elements_file, MakeKernel&& make_kernel,
    const ElementIndices* indices = nullptr) {
  FEM_INVARIANT(n_mesh_nodes >= 0 && n_mesh_nodes <= X.rows() && n_elements >= 0 &&
                (indices != nullptr || n_elements <= T.rows()) && first >= 0 && first <= end &&
                end <= n_mesh_nodes);
  const Eigen::Index n = n_mesh_nodes;
  Connectivity c = connectivity(T, n, n_elements, threads, first, end, indices);
  // Eigen's sparse matrix has no move operations: a move would copy it. K is swapped into
  // the result, which is returned without a copy.
  std::pair<Eigen::VectorXd, Eigen::SparseMatrix<double>> system;
  Eigen::SparseMatrix<double>& K = system.second;
  {
    Eigen::SparseMatrix<double> pattern = pattern_of(c, n, elements_file);
    K.swap(pattern);
  }
  std::vector<int>().swap(c.around);  // the element loop needs only the elements of the parts
  std::vector<std::int64_t>().swap(c.first);
  Eigen::VectorXd& f = system.first;
  f = Eigen::VectorXd::Zero(end - first);

  // Part p adds into the columns of its nodes, and into f at them, the contributions of
  // every element that has one of them, element after element and row after row, as
  // SparseSink adds them all: the sums are the same to the last bit.
  run_parts(c.parts, [&](int p) {
    const auto elements_of_part = [&](Eigen::VectorXi& nodes, auto&& visit) {
      c.for_each_element(p, [&](int e) {
        const int* element_nodes = c.element(e);
        for (Eigen::Index i = 0; i < c.n_en; ++i) nodes(i) = element_nodes[i];
        visit(e);
      });
    };
    auto kernel = make_kernel();
    integrate_elements(X, c.n_en, kernel, elements_of_part,
                       SparseSink(K, f, first, int(c.node_begin[std::size_t(p)]),
                                  int(c.node_begin[std::size_t(p) + 1])));
  });
  return system;
}

}  // namespace

std::pair<Eigen::VectorXd, Eigen::SparseMatrix<double>> CreateSparseColumns(
    const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_mesh_nodes, int n_elements,
    const ReferenceTables& tables, int first, int end, int threads) {
  const int n_en = static_cast<int>(T.cols());
  return sparse_columns(X, T, n_mesh_nodes, n_elements, first, end, threads, tables.elements_file,
                        [&] { return TablesKernel(tables, n_en); });
}

std::pair<Eigen::VectorXd, Eigen::SparseMatrix<double>> CreateSparseMatrix(
    const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_mesh_nodes, int n_elements,
    const DomainData& data, const CoefficientKernel::Rules& rules, int threads,
    std::string_view elements_file) {
  return sparse_columns(X, T, n_mesh_nodes, n_elements, 0, n_mesh_nodes, threads, elements_file,
                        [&] { return CoefficientKernel(data, rules); });
}

std::pair<Eigen::VectorXd, Eigen::SparseMatrix<double>> CreateSparseMatrix(
    const Eigen::MatrixXd& X, const ElementIndices& elements, int n_mesh_nodes,
    const DomainData& data, const CoefficientKernel::Rules& rules, int threads,
    std::string_view elements_file) {
  for_parts(threads, std::size_t(elements.n_elements) * std::size_t(elements.n_en),
            [&](int, std::size_t begin, std::size_t end) {
              for (std::size_t a = begin; a < end; ++a)
                FEM_INVARIANT(elements.nodes[a] >= 0 && elements.nodes[a] < n_mesh_nodes);
            });
  return sparse_columns(X, Eigen::MatrixXd(), n_mesh_nodes, elements.n_elements, 0, n_mesh_nodes,
                        threads, elements_file, [&] { return CoefficientKernel(data, rules); },
                        &elements);
}
