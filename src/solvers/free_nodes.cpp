/*
 * Splits the nodes into prescribed and free ones and cuts the linear system down to the free ones,
 * for a dense and for a sparse K. The ascending list of free nodes sets the numbering: its entry i
 * is row i of the reduced matrix, right side and coupling flags, and scatter_free() takes the
 * solution back through the same list. lifted() has to work on the full right side before the
 * reduction, which drops the prescribed columns without carrying them over. The sparse path
 * inverts the list into a position array, with -1 at dropped nodes, and shares the columns out
 * among threads that write disjoint entries.
 */
#include "free_nodes.h"

#include <algorithm>
#include <numeric>

#include "thread_parts.h"

// True for an empty list as well. -0.0 counts as zero, a NaN does not.
bool PrescribedValues::all_zero() const {
  return std::all_of(values.begin(), values.end(), [](double v) { return v == 0.0; });
}

// One pass walks the node numbers and the sorted Dirichlet list side by side. With n_nodes = 5 and
// the list {3, 1, 3}, the list becomes {1, 3} and the result is {0, 2, 4}.
std::vector<int> free_nodes_of(int n_nodes, std::vector<int> dirichlet_nodes) {
  std::sort(dirichlet_nodes.begin(), dirichlet_nodes.end());
  // A repeat would stall the walk below: next_fixed would rest on a node already passed, match
  // nothing more, and the later Dirichlet nodes would come out as free.
  dirichlet_nodes.erase(std::unique(dirichlet_nodes.begin(), dirichlet_nodes.end()),
                        dirichlet_nodes.end());
  std::vector<int> free_nodes;
  free_nodes.reserve(static_cast<std::size_t>(n_nodes));
  auto next_fixed = dirichlet_nodes.begin();
  for (int i = 0; i < n_nodes; ++i) {
    if (next_fixed != dirichlet_nodes.end() && *next_fixed == i)
      ++next_fixed;
    else
      free_nodes.push_back(i);
  }
  return free_nodes;
}

namespace {

// The entries of `prescribed` in ascending order of their nodes, each node once (its first
// entry): the columns of K that carry a value into the right side.
std::vector<std::size_t> each_node_once(const PrescribedValues& prescribed) {
  std::vector<std::size_t> entries(prescribed.nodes.size());
  std::iota(entries.begin(), entries.end(), std::size_t(0));
  // Stable, so that the entries of one node keep their order in the list and unique() leaves the
  // first. Nodes {7, 2, 7} sort to the entries {1, 0, 2} and end as {1, 0}.
  std::stable_sort(entries.begin(), entries.end(), [&](std::size_t a, std::size_t b) {
    return prescribed.nodes[a] < prescribed.nodes[b];
  });
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [&](std::size_t a, std::size_t b) {
                              return prescribed.nodes[a] == prescribed.nodes[b];
                            }),
                entries.end());
  return entries;
}

}  // namespace

Eigen::VectorXd lifted(const Eigen::MatrixXd& K, const Eigen::VectorXd& f_mod,
                       const PrescribedValues& prescribed) {
  // The terms gather in a vector of their own and leave f_mod in one subtraction; taking them off
  // one by one would round differently.
  Eigen::VectorXd lift = Eigen::VectorXd::Zero(f_mod.size());
  for (const std::size_t e : each_node_once(prescribed)) {
    const double value = prescribed.values[e];
    // The whole column is added, rows of prescribed nodes included; the reduction discards those
    // rows later.
    if (value != 0.0) lift += K.col(prescribed.nodes[e]) * value;
  }
  return f_mod - lift;
}

Eigen::VectorXd lifted(const Eigen::SparseMatrix<double>& K, const Eigen::VectorXd& f_mod,
                       const PrescribedValues& prescribed) {
  Eigen::VectorXd lift = Eigen::VectorXd::Zero(f_mod.size());
  // K is symmetric: column j holds row j, K(i, j) for every i.
  for (const std::size_t e : each_node_once(prescribed)) {
    const double value = prescribed.values[e];
    if (value == 0.0) continue;
    for (Eigen::SparseMatrix<double>::InnerIterator it(K, prescribed.nodes[e]); it; ++it)
      lift(it.row()) += it.value() * value;
  }
  return f_mod - lift;
}

std::pair<Eigen::VectorXd, Eigen::MatrixXd> reduce_dense(const Eigen::MatrixXd& K,
                                                         const Eigen::VectorXd& f,
                                                         const std::vector<int>& free_nodes) {
  const auto n_free = static_cast<Eigen::Index>(free_nodes.size());
  Eigen::MatrixXd K_red(n_free, n_free);
  Eigen::VectorXd f_red(n_free);
  // The row index runs innermost because Eigen stores these matrices by columns.
  for (Eigen::Index j = 0; j < n_free; ++j)
    for (Eigen::Index i = 0; i < n_free; ++i) K_red(i, j) = K(free_nodes[i], free_nodes[j]);
  for (Eigen::Index i = 0; i < n_free; ++i) f_red(i) = f(free_nodes[i]);
  return {std::move(f_red), std::move(K_red)};
}

// Looks down column free_nodes[i] instead of along the row, which relies on K being symmetric. The
// scan of a column ends at its first nonzero entry in a Dirichlet row.
std::vector<char> coupled_to_fixed(const Eigen::MatrixXd& K, const std::vector<int>& free_nodes) {
  std::vector<char> is_free(static_cast<std::size_t>(K.rows()), 0);
  for (const int k : free_nodes) is_free[k] = 1;
  std::vector<char> coupled(free_nodes.size(), 0);
  for (std::size_t i = 0; i < free_nodes.size(); ++i)
    for (Eigen::Index r = 0; r < K.rows() && !coupled[i]; ++r)
      coupled[i] = !is_free[r] && K(r, free_nodes[i]) != 0.0;
  return coupled;
}

// Works in two passes over the columns, one to count the kept entries and one to copy them. A must
// be compressed, since a_start[c + 1] is read as the end of column c, and position must give each
// of 0 to m - 1 to exactly one column, or threads would share an output column.
Eigen::SparseMatrix<double> kept_rows_and_columns(const Eigen::SparseMatrix<double>& A,
                                                  const std::vector<int>& position, int m,
                                                  int threads) {
  Eigen::SparseMatrix<double> B(m, m);
  int* const start = B.outerIndexPtr();
  const int* const a_start = A.outerIndexPtr();
  const int* const a_row = A.innerIndexPtr();
  const double* const a_value = A.valuePtr();
  start[0] = 0;
  for_parts(threads, std::size_t(A.cols()), [&](int, std::size_t begin, std::size_t end) {
    for (auto c = Eigen::Index(begin); c < Eigen::Index(end); ++c) {
      if (position[c] < 0) continue;
      int kept = 0;
      for (int p = a_start[c]; p < a_start[c + 1]; ++p) kept += position[a_row[p]] >= 0;
      start[position[c] + 1] = kept;
    }
  });
  // Each start needs the one before it, so this sum runs serially between the two parallel passes.
  // Kept counts 2, 3, 2 turn into the starts 0, 2, 5, 7.
  for (int c = 0; c < m; ++c) start[c + 1] += start[c];  // never more than A holds
  // Has to come before the copying pass, whose threads take pointers into the arrays that this
  // call allocates.
  B.resizeNonZeros(static_cast<Eigen::Index>(start[m]));
  for_parts(threads, std::size_t(A.cols()), [&](int, std::size_t begin, std::size_t end) {
    for (auto c = Eigen::Index(begin); c < Eigen::Index(end); ++c) {
      if (position[c] < 0) continue;
      int* row = B.innerIndexPtr() + start[position[c]];
      double* value = B.valuePtr() + start[position[c]];
      for (int p = a_start[c]; p < a_start[c + 1]; ++p) {
        // Since position keeps the order of the kept indices, rows that ascend in A ascend in B
        // too, and the column needs no sorting.
        const int r = position[a_row[p]];
        if (r < 0) continue;
        *row++ = r;
        *value++ = a_value[p];
      }
    }
  });
  return B;
}

Eigen::VectorXd kept_entries(const Eigen::VectorXd& v, const std::vector<int>& position, int m) {
  // Not initialized, so position must reach every index from 0 to m - 1.
  Eigen::VectorXd w(m);
  for (Eigen::Index k = 0; k < v.size(); ++k)
    if (position[k] >= 0) w(position[k]) = v(k);
  return w;
}

SparseReduced reduce_sparse(const Eigen::SparseMatrix<double>& K, const Eigen::VectorXd& f,
                            const std::vector<int>& free_nodes, int threads) {
  const int n_free = static_cast<int>(free_nodes.size());
  // The inverse of free_nodes: with 4 nodes of which {0, 2, 3} are free it becomes {0, -1, 1, 2}.
  // It must be complete before the extraction and the coupling test, which both read -1 as a
  // Dirichlet node.
  std::vector<int> position(static_cast<std::size_t>(K.cols()), -1);
  // Free nodes are distinct, so each thread writes entries of its own.
  for_parts(threads, free_nodes.size(), [&](int, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) position[free_nodes[i]] = static_cast<int>(i);
  });
  SparseReduced reduced;
  {
    // Swapped in: Eigen's sparse matrix has no move assignment, and this one would copy it.
    Eigen::SparseMatrix<double> K_red = kept_rows_and_columns(K, position, n_free, threads);
    reduced.K_red.swap(K_red);
  }
  reduced.f_red.resize(n_free);
  for_parts(threads, free_nodes.size(), [&](int, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) reduced.f_red(Eigen::Index(i)) = f(free_nodes[i]);
  });
  // One char a flag lets threads write neighbouring entries at the same time, which the packed
  // bits of a std::vector<bool> would not.
  reduced.coupled_to_fixed.assign(free_nodes.size(), 0);
  for_parts(threads, free_nodes.size(), [&](int, std::size_t begin, std::size_t end) {
    // Column free_nodes[i] stands for the row, by symmetry. A stored entry that is exactly 0 does
    // not count as a coupling.
    for (std::size_t i = begin; i < end; ++i)
      for (Eigen::SparseMatrix<double>::InnerIterator it(K, free_nodes[i]); it; ++it)
        if (position[it.row()] < 0 && it.value() != 0.0) {
          reduced.coupled_to_fixed[i] = 1;
          break;
        }
  });
  return reduced;
}

Eigen::MatrixXd dense_copy(const Eigen::SparseMatrix<double>& K_red) {
  return Eigen::MatrixXd(K_red);
}

// Entries of u at other nodes are left alone, so prescribed values already stored there survive.
void scatter_free(const std::vector<int>& free_nodes, const Eigen::VectorXd& u_red,
                  Eigen::VectorXd& u) {
  for (std::size_t i = 0; i < free_nodes.size(); ++i)
    u(free_nodes[i]) = u_red(static_cast<Eigen::Index>(i));
}
