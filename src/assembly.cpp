#include "assembly.h"

#include <climits>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "thread_parts.h"

std::pair<Eigen::VectorXd, Eigen::MatrixXd> CreateMatrix(
    const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, const int& n_mesh_nodes,
    const int& n_elements, const Eigen::MatrixXd& gauss_weights,
    const Eigen::MatrixXd& gauss_coords, const Eigen::MatrixXd& N, const Eigen::MatrixXd& dN) {
  const Eigen::Index n = std::max(n_mesh_nodes, 0);
  Eigen::MatrixXd K = Eigen::MatrixXd::Zero(n, n);
  Eigen::VectorXd f = Eigen::VectorXd::Zero(n);

  assemble_elements(X, T, n_mesh_nodes, n_elements, {gauss_weights, gauss_coords, N, dN},
                    [&](Eigen::Index, const Eigen::VectorXi& nodes, const Eigen::VectorXd& fe,
                        const Eigen::MatrixXd& Ke) {
                      for (Eigen::Index i = 0; i < nodes.size(); ++i) {
                        for (Eigen::Index j = 0; j < nodes.size(); ++j)
                          K(nodes(i), nodes(j)) += Ke(i, j);
                        f(nodes(i)) += fe(i);
                      }
                    });
  return {std::move(f), std::move(K)};
}

namespace {

// The connectivity as the passes below read it: the 0-based nodes of the elements, element
// after element in the order of T, and the elements around each node, ascending.
struct Connectivity {
  Eigen::Index n_en = 0;
  std::vector<int> nodes;           // element k: nodes[k * n_en .. (k + 1) * n_en)
  std::vector<std::int64_t> first;  // around node m: around[first[m] .. first[m + 1])
  std::vector<int> around;
  std::vector<Eigen::Index> node_begin;  // part p owns nodes node_begin[p] .. node_begin[p + 1]
  int parts = 1;

  Eigen::Index n_elements() const { return n_en == 0 ? 0 : Eigen::Index(nodes.size()) / n_en; }
  const int* element(Eigen::Index k) const { return nodes.data() + k * n_en; }
};

// Each part owns a range of nodes and reads the whole connectivity, acting only on what
// touches its own nodes: every entry of K and f is then written by one thread, in the
// order one thread alone would write it.
Connectivity connectivity(const Eigen::MatrixXd& T, Eigen::Index n, Eigen::Index n_rows,
                          int threads) {
  Connectivity c;
  c.n_en = T.cols();
  c.parts = static_cast<int>(std::clamp<Eigen::Index>(n, 1, std::max(threads, 1)));
  const double past_last_node = static_cast<double>(n) + 1.0;

  // The nodes of every element, the node numbers checked on reading: one outside the mesh is
  // a bug.
  const int row_parts = static_cast<int>(std::clamp<Eigen::Index>(n_rows, 1, c.parts));
  c.nodes.resize(std::size_t(n_rows * c.n_en));
  for_parts(row_parts, std::size_t(n_rows), [&](int, std::size_t begin, std::size_t end) {
    int* out = c.nodes.data() + Eigen::Index(begin) * c.n_en;
    for (auto e = Eigen::Index(begin); e < Eigen::Index(end); ++e)
      for (Eigen::Index i = 0; i < c.n_en; ++i) {
        const double t = T(e, i);
        FEM_INVARIANT(t >= 1.0 && t < past_last_node);  // also false for NaN
        *out++ = static_cast<int>(t - 1.0);
      }
  });

  c.node_begin.resize(std::size_t(c.parts) + 1);
  for (int p = 0; p <= c.parts; ++p)
    c.node_begin[std::size_t(p)] = Eigen::Index(part_begin(std::size_t(n), c.parts, p));
  const Eigen::Index n_el = c.n_elements();
  const std::size_t size = c.nodes.size();
  c.first.assign(std::size_t(n) + 1, 0);
  run_parts(c.parts, [&](int p) {
    const int lo = int(c.node_begin[std::size_t(p)]), hi = int(c.node_begin[std::size_t(p) + 1]);
    for (std::size_t a = 0; a < size; ++a)
      if (c.nodes[a] >= lo && c.nodes[a] < hi) ++c.first[std::size_t(c.nodes[a]) + 1];
  });
  for (Eigen::Index m = 0; m < n; ++m) c.first[std::size_t(m) + 1] += c.first[std::size_t(m)];
  c.around.resize(std::size_t(c.first.back()));
  run_parts(c.parts, [&](int p) {
    const int lo = int(c.node_begin[std::size_t(p)]), hi = int(c.node_begin[std::size_t(p) + 1]);
    std::vector<std::int64_t> next(c.first.begin() + lo, c.first.begin() + hi);
    for (Eigen::Index k = 0; k < n_el; ++k) {
      const int* nodes = c.element(k);
      for (Eigen::Index i = 0; i < c.n_en; ++i)
        if (nodes[i] >= lo && nodes[i] < hi)
          c.around[std::size_t(next[std::size_t(nodes[i] - lo)]++)] = static_cast<int>(k);
    }
  });
  return c;
}

// Column m holds every node of every element around m, each once, ascending.
Eigen::SparseMatrix<double> pattern_of(const Connectivity& c, Eigen::Index n) {
  Eigen::SparseMatrix<double> K(n, n);
  int* const column_start = K.outerIndexPtr();
  column_start[0] = 0;
  std::vector<std::vector<int>> rows(std::size_t(c.parts));
  run_parts(c.parts, [&](int p) {
    std::vector<int>& out = rows[std::size_t(p)];
    std::vector<int> seen(std::size_t(n), -1);  // the last column that met each node
    for (Eigen::Index m = c.node_begin[std::size_t(p)]; m < c.node_begin[std::size_t(p) + 1]; ++m) {
      const std::size_t begin = out.size();
      for (std::int64_t a = c.first[std::size_t(m)]; a < c.first[std::size_t(m) + 1]; ++a) {
        const int* nodes = c.element(c.around[std::size_t(a)]);
        for (Eigen::Index i = 0; i < c.n_en; ++i)
          if (seen[std::size_t(nodes[i])] != m) {
            seen[std::size_t(nodes[i])] = static_cast<int>(m);
            out.push_back(nodes[i]);
          }
      }
      std::sort(out.begin() + std::ptrdiff_t(begin), out.end());
      column_start[m + 1] = static_cast<int>(out.size() - begin);
    }
  });
  std::int64_t nnz = 0;
  for (Eigen::Index m = 0; m < n; ++m) {
    nnz += column_start[m + 1];
    if (nnz > INT_MAX) throw std::length_error("sparse_pattern: too many matrix entries");
    column_start[m + 1] = static_cast<int>(nnz);
  }
  K.resizeNonZeros(static_cast<Eigen::Index>(nnz));
  run_parts(c.parts, [&](int p) {
    const int begin = column_start[c.node_begin[std::size_t(p)]];
    const std::vector<int>& part_rows = rows[std::size_t(p)];
    std::copy(part_rows.begin(), part_rows.end(), K.innerIndexPtr() + begin);
    std::fill_n(K.valuePtr() + begin, part_rows.size(), 0.0);
  });
  return K;
}

}  // namespace

Eigen::SparseMatrix<double> sparse_pattern(const Eigen::MatrixXd& T, int n_mesh_nodes,
                                           int n_elements, int threads) {
  FEM_INVARIANT(n_mesh_nodes >= 0 && n_elements >= 0 && n_elements <= T.rows());
  return pattern_of(connectivity(T, n_mesh_nodes, n_elements, threads), n_mesh_nodes);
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
      value[find_entry(column_start, row, r, nodes(j))] += Ke(i, j);
    }
    f_(r) += fe(i);
  }
}

std::pair<Eigen::VectorXd, Eigen::SparseMatrix<double>> CreateSparseMatrix(
    const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_mesh_nodes, int n_elements,
    const ReferenceTables& tables, int threads) {
  FEM_INVARIANT(n_mesh_nodes >= 0 && n_mesh_nodes <= X.rows() && n_elements >= 0 &&
                n_elements <= T.rows());
  const Eigen::Index n = n_mesh_nodes;
  const Connectivity c = connectivity(T, n, n_elements, threads);
  Eigen::SparseMatrix<double> K = pattern_of(c, n);
  Eigen::VectorXd f = Eigen::VectorXd::Zero(n);

  // Part p adds into the columns of its nodes, and into f at them, the contributions of
  // every element that has one of them, element after element and row after row, as
  // SparseSink adds them all: the sums are the same to the last bit.
  const int* const column_start = K.outerIndexPtr();
  const int* const row = K.innerIndexPtr();
  double* const value = K.valuePtr();
  const Eigen::Index n_en = c.n_en;
  const Eigen::Index n_el = c.n_elements();
  run_parts(c.parts, [&](int p) {
    const int lo = int(c.node_begin[std::size_t(p)]), hi = int(c.node_begin[std::size_t(p) + 1]);
    ElementKernel kernel(tables.gauss_weights, tables.gauss_coords, tables.dN, tables.N,
                         static_cast<int>(n_en));
    Eigen::MatrixXd Xe(n_en, X.cols());
    for (Eigen::Index k = 0; k < n_el; ++k) {
      const int* nodes = c.element(k);
      bool mine = false;
      for (Eigen::Index i = 0; i < n_en; ++i) mine |= nodes[i] >= lo && nodes[i] < hi;
      if (!mine) continue;
      for (Eigen::Index i = 0; i < n_en; ++i) Xe.row(i) = X.row(nodes[i]);
      kernel.compute(Xe);
      const Eigen::MatrixXd& Ke = kernel.Ke();
      const Eigen::VectorXd& fe = kernel.fe();
      for (Eigen::Index i = 0; i < n_en; ++i) {
        const int r = nodes[i];
        for (Eigen::Index j = 0; j < n_en; ++j) {
          const int col = nodes[j];
          if (col < lo || col >= hi) continue;
          value[find_entry(column_start, row, r, col)] += Ke(i, j);
        }
        if (r >= lo && r < hi) f(r) += fe(i);
      }
    }
  });
  return {std::move(f), std::move(K)};
}
