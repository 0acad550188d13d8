#include "assembly.h"

#include <climits>
#include <cstdint>
#include <stdexcept>
#include <vector>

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

Eigen::SparseMatrix<double> sparse_pattern(const Eigen::MatrixXd& T, int n_mesh_nodes,
                                           int n_elements) {
  FEM_INVARIANT(n_mesh_nodes >= 0 && n_elements >= 0 && n_elements <= T.rows());
  const Eigen::Index n = n_mesh_nodes;
  const Eigen::Index n_rows = n_elements;
  const Eigen::Index n_en = T.cols();
  const double past_last_node = static_cast<double>(n) + 1.0;
  for (Eigen::Index e = 0; e < n_rows; ++e)
    for (Eigen::Index i = 0; i < n_en; ++i) {
      const double t = T(e, i);
      FEM_INVARIANT(t >= 1.0 && t < past_last_node);  // also false for NaN
    }

  const auto node = [&](Eigen::Index e, Eigen::Index i) { return static_cast<int>(T(e, i) - 1.0); };

  // The elements around each node, in compressed form.
  std::vector<std::int64_t> first(static_cast<std::size_t>(n) + 1, 0);
  for (Eigen::Index e = 0; e < n_rows; ++e)
    for (Eigen::Index i = 0; i < n_en; ++i) ++first[node(e, i) + 1];
  for (Eigen::Index k = 0; k < n; ++k) first[k + 1] += first[k];
  std::vector<int> around(static_cast<std::size_t>(first[n]));
  {
    std::vector<std::int64_t> next(first.begin(), first.end() - 1);
    for (Eigen::Index e = 0; e < n_rows; ++e)
      for (Eigen::Index i = 0; i < n_en; ++i) around[next[node(e, i)]++] = static_cast<int>(e);
  }

  // Column k holds every node of every element around k, each once. Two sweeps, one to
  // count and one to fill, so that the index arrays are allocated at their final size.
  std::vector<int> seen(static_cast<std::size_t>(n), -1);
  const auto for_each_neighbour = [&](Eigen::Index k, auto&& visit) {
    for (std::int64_t a = first[k]; a < first[k + 1]; ++a)
      for (Eigen::Index i = 0; i < n_en; ++i) {
        const int m = node(around[a], i);
        if (seen[m] != k) {
          seen[m] = static_cast<int>(k);
          visit(m);
        }
      }
  };
  Eigen::SparseMatrix<double> K(n, n);
  int* const column_start = K.outerIndexPtr();
  std::int64_t nnz = 0;
  column_start[0] = 0;
  for (Eigen::Index k = 0; k < n; ++k) {
    for_each_neighbour(k, [&](int) { ++nnz; });
    if (nnz > INT_MAX) throw std::length_error("sparse_pattern: too many matrix entries");
    column_start[k + 1] = static_cast<int>(nnz);
  }
  K.resizeNonZeros(static_cast<Eigen::Index>(nnz));
  std::fill(seen.begin(), seen.end(), -1);
  int* const row = K.innerIndexPtr();
  for (Eigen::Index k = 0; k < n; ++k) {
    int* out = row + column_start[k];
    for_each_neighbour(k, [&](int m) { *out++ = m; });
    std::sort(row + column_start[k], out);
  }
  std::fill(K.valuePtr(), K.valuePtr() + nnz, 0.0);
  return K;
}

namespace {
constexpr std::ptrdiff_t kShortColumn = 32;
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
      const int c = nodes(j);
      // Columns are short (a node's neighbours), so a straight scan beats a binary search;
      // a node shared by very many elements has a long one, searched by halves.
      const int* p = row + column_start[c];
      const int* const end = row + column_start[c + 1];
      if (end - p > kShortColumn)
        p = std::lower_bound(p, end, r);
      else
        while (p != end && *p != r) ++p;
      FEM_INVARIANT(p != end && *p == r);  // the pattern was made from other elements
      value[p - row] += Ke(i, j);
    }
    f_(r) += fe(i);
  }
}

std::pair<Eigen::VectorXd, Eigen::SparseMatrix<double>> CreateSparseMatrix(
    const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_mesh_nodes, int n_elements,
    const ReferenceTables& tables) {
  Eigen::SparseMatrix<double> K = sparse_pattern(T, n_mesh_nodes, n_elements);
  Eigen::VectorXd f = Eigen::VectorXd::Zero(std::max(n_mesh_nodes, 0));
  assemble_elements(X, T, n_mesh_nodes, n_elements, tables, SparseSink(K, f));
  return {std::move(f), std::move(K)};
}
