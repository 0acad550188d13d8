/*
 * Reduces a global system to its free nodes, solves it and writes the result back into the full
 * vector. free_nodes_of lists the unknowns, reduce_dense or reduce_sparse cuts out their
 * equations, solve_dense or solve_sparse solves them, and scatter_free puts the values in place.
 * The sparse path first splits the unknowns by their connection to the Dirichlet nodes. The held
 * ones go through multigrid-preconditioned conjugate gradients, with Cholesky and then QR as
 * fallbacks, the floating ones go straight to QR, and the unused ones stay 0.
 */
#include "solve.h"

#include <Eigen/CholmodSupport>
#include <Eigen/SPQRSupport>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "hypre_solve.h"

// The list is taken by value because it is sorted here. Repeats must go: the walk passes each
// index once, so a second copy would block next_fixed and let every later Dirichlet node through
// as free. With n_nodes = 5, the list 3, 1, 3 gives 0, 2, 4.
std::vector<int> free_nodes_of(int n_nodes, std::vector<int> dirichlet_nodes) {
  std::sort(dirichlet_nodes.begin(), dirichlet_nodes.end());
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

std::pair<Eigen::VectorXd, Eigen::MatrixXd> reduce_dense(const Eigen::MatrixXd& K,
                                                         const Eigen::VectorXd& f_mod,
                                                         const std::vector<int>& free_nodes) {
  const auto n_free = static_cast<Eigen::Index>(free_nodes.size());
  Eigen::MatrixXd K_red(n_free, n_free);
  Eigen::VectorXd f_red(n_free);
  // The column is the outer loop because Eigen stores dense matrices by column.
  for (Eigen::Index j = 0; j < n_free; ++j)
    for (Eigen::Index i = 0; i < n_free; ++i) K_red(i, j) = K(free_nodes[i], free_nodes[j]);
  for (Eigen::Index i = 0; i < n_free; ++i) f_red(i) = f_mod(free_nodes[i]);
  return {std::move(f_red), std::move(K_red)};
}

Eigen::VectorXd solve_dense(const Eigen::MatrixXd& K_red, const Eigen::VectorXd& f_red) {
  return K_red.colPivHouseholderQr().solve(f_red);
}

void scatter_free(const std::vector<int>& free_nodes, const Eigen::VectorXd& u_red,
                  Eigen::VectorXd& u) {
  // Entries of u at other nodes are left alone, so u must already have its full size and keeps
  // whatever Dirichlet values it holds.
  for (std::size_t i = 0; i < free_nodes.size(); ++i)
    u(free_nodes[i]) = u_red(static_cast<Eigen::Index>(i));
}

// ---------------------------------------------------------------------------------------
// Sparse path.

namespace {

// The rows and columns of a symmetric A whose position is not -1, renumbered by position
// (which must keep the order of the kept indices), in compressed column storage.
Eigen::SparseMatrix<double> extract(const Eigen::SparseMatrix<double>& A,
                                    const std::vector<int>& position, int m) {
  // Works in two passes: the first counts the kept entries to fill the column starts, the second
  // copies them. A must be compressed, since the start of the next column is read as the end of
  // this one. For a full 3 x 3 matrix and positions 0, -1, 1 the starts become 0, 2, 4.
  Eigen::SparseMatrix<double> B(m, m);
  int* const start = B.outerIndexPtr();
  const int* const a_start = A.outerIndexPtr();
  const int* const a_row = A.innerIndexPtr();
  const double* const a_value = A.valuePtr();
  std::int64_t nnz = 0;
  for (Eigen::Index c = 0; c < A.cols(); ++c) {
    if (position[c] < 0) continue;
    for (int p = a_start[c]; p < a_start[c + 1]; ++p) nnz += position[a_row[p]] >= 0;
    start[position[c] + 1] = static_cast<int>(nnz);
  }
  B.resizeNonZeros(static_cast<Eigen::Index>(nnz));
  // These pointers are fetched only after resizeNonZeros, which allocates the arrays. Both passes
  // visit the columns in the same order, so plain increments land where the starts say.
  int* row = B.innerIndexPtr();
  double* value = B.valuePtr();
  for (Eigen::Index c = 0; c < A.cols(); ++c) {
    if (position[c] < 0) continue;
    for (int p = a_start[c]; p < a_start[c + 1]; ++p) {
      const int r = position[a_row[p]];
      if (r < 0) continue;
      *row++ = r;
      *value++ = a_value[p];
    }
  }
  return B;
}

Eigen::VectorXd extract(const Eigen::VectorXd& v, const std::vector<int>& position, int m) {
  // w starts uninitialized; the positions must cover 0 to m - 1 so that each entry gets written.
  Eigen::VectorXd w(m);
  for (Eigen::Index k = 0; k < v.size(); ++k)
    if (position[k] >= 0) w(position[k]) = v(k);
  return w;
}

// Positions of the indices where `keep` holds, in ascending order; -1 elsewhere.
std::vector<int> positions_where(const std::vector<char>& keep, int& m) {
  // keep = 1, 0, 1 gives positions 0, -1, 1 and m = 2, the ascending form that extract needs.
  std::vector<int> position(keep.size(), -1);
  m = 0;
  for (std::size_t k = 0; k < keep.size(); ++k)
    if (keep[k]) position[k] = m++;
  return position;
}

}  // namespace

SparseReduced reduce_sparse(const Eigen::SparseMatrix<double>& K, const Eigen::VectorXd& f_mod,
                            const std::vector<int>& free_nodes) {
  // free_nodes must be ascending, as free_nodes_of returns it, or extract would fill the columns
  // in the wrong order. A position of -1 marks a Dirichlet node from here on.
  std::vector<int> position(static_cast<std::size_t>(K.cols()), -1);
  for (std::size_t i = 0; i < free_nodes.size(); ++i) position[free_nodes[i]] = static_cast<int>(i);
  const int n_free = static_cast<int>(free_nodes.size());
  SparseReduced reduced;
  reduced.K_red = extract(K, position, n_free);
  reduced.f_red = extract(f_mod, position, n_free);
  reduced.coupled_to_fixed.assign(free_nodes.size(), 0);
  for (int i = 0; i < n_free; ++i) {
    const int c = free_nodes[i];
    // Column c stands in for row c, which relies on K being symmetric. Stored entries that are
    // exactly 0 do not count as coupling.
    for (Eigen::SparseMatrix<double>::InnerIterator it(K, c); it; ++it)
      if (position[it.row()] < 0 && it.value() != 0.0) {
        reduced.coupled_to_fixed[i] = 1;
        break;
      }
  }
  return reduced;
}

Eigen::MatrixXd dense_copy(const Eigen::SparseMatrix<double>& K_red) {
  return Eigen::MatrixXd(K_red);
}

namespace {

bool converged(const Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& b,
               const Eigen::VectorXd& x, double tolerance) {
  if (!x.allFinite()) return false;
  // The residual is computed afresh from A, not taken from the solver. If b is zero the bound is 0
  // too, and <= still lets x = 0 pass.
  const double residual = (b - A * x).norm();
  return residual <= tolerance * b.norm();
}

bool cholesky(const Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& b, Eigen::VectorXd& x) {
  Eigen::CholmodSupernodalLLT<Eigen::SparseMatrix<double>, Eigen::Lower> llt;
  // Minimum degree orders these matrices as well as nested dissection, in a tenth of the time.
  llt.cholmod().nmethods = 1;
  llt.cholmod().method[0].ordering = CHOLMOD_AMD;
  llt.cholmod().quick_return_if_not_posdef = 1;
  llt.cholmod().print =
      0;  // a matrix that is not positive definite is an answer here, not an error
  llt.compute(A);
  if (llt.info() != Eigen::Success) return false;
  x = llt.solve(b);
  // A factorization can succeed on a nearly singular matrix and still give a poor x, so the
  // residual decides as well. When this returns false, x may have been overwritten and must not be
  // used.
  return llt.info() == Eigen::Success && converged(A, b, x, 1e-10);
}

// Rank-revealing sparse QR: like the dense column-pivoting QR, it gives a singular system a
// basic solution, 0 in the directions it cannot determine.
Eigen::VectorXd qr(const Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& b) {
  Eigen::SPQR<Eigen::SparseMatrix<double>> spqr;
  spqr.cholmodCommon()->print = 0;
  spqr.compute(A);
  // A failed factorization and a non-finite solution both come back as zeros, so the caller always
  // gets finite entries.
  if (spqr.info() != Eigen::Success) return Eigen::VectorXd::Zero(b.size());
  Eigen::VectorXd x = spqr.solve(b);
  if (!x.allFinite()) x.setZero();
  return x;
}

// Which free nodes belong to connected parts (through nonzero matrix entries) that hold a
// node coupled to a Dirichlet node: 1 held, 0 floating, -1 unused (zero row and column).
std::vector<signed char> classify(const SparseReduced& system) {
  // With nodes 0 and 1 linked, node 2 having only a diagonal entry, node 3 a zero column and only
  // node 0 coupled to a Dirichlet node, the result is 1, 1, 0, -1.
  const Eigen::SparseMatrix<double>& A = system.K_red;
  const auto n = static_cast<int>(A.cols());
  std::vector<signed char> kind(static_cast<std::size_t>(n), 0);
  std::vector<char> reached(static_cast<std::size_t>(n), 0);
  std::vector<int> order;  // the nodes in the order the walk reaches them
  std::vector<int> stack;
  order.reserve(static_cast<std::size_t>(n));
  for (int start = 0; start < n; ++start) {
    if (reached[start]) continue;
    reached[start] = 1;
    bool used = false;
    for (Eigen::SparseMatrix<double>::InnerIterator it(A, start); it; ++it)
      used |= it.value() != 0.0;
    if (!used) {
      kind[start] = -1;
      continue;
    }
    // One connected part, walked depth first; it is held if any of its nodes is.
    const std::size_t first = order.size();
    bool held = false;
    stack.assign(1, start);
    while (!stack.empty()) {
      const int k = stack.back();
      stack.pop_back();
      order.push_back(k);
      held |= system.coupled_to_fixed[k] != 0;
      for (Eigen::SparseMatrix<double>::InnerIterator it(A, k); it; ++it) {
        const auto m = static_cast<int>(it.row());
        if (it.value() != 0.0 && !reached[m]) {
          // Marked when pushed, not when popped, so that a node with several neighbours in the
          // part enters the stack only once.
          reached[m] = 1;
          stack.push_back(m);
        }
      }
    }
    for (std::size_t p = first; p < order.size(); ++p) kind[order[p]] = held ? 1 : 0;
  }
  return kind;
}

}  // namespace

SparseSolution solve_sparse(SparseReduced& system) {
  Eigen::SparseMatrix<double>& A = system.K_red;
  const Eigen::VectorXd& b = system.f_red;
  SparseSolution solution;
  // Unused nodes are never written again and keep this 0.
  solution.u_red = Eigen::VectorXd::Zero(b.size());

  const std::vector<signed char> kind = classify(system);
  std::vector<char> held(kind.size()), floating(kind.size());
  for (std::size_t k = 0; k < kind.size(); ++k) {
    held[k] = kind[k] == 1;
    floating[k] = kind[k] == 0;
    solution.unused_nodes += kind[k] == -1;
    solution.floating_nodes += kind[k] == 0;
  }

  const auto solve_held = [&](Eigen::SparseMatrix<double>& H, const Eigen::VectorXd& h,
                              Eigen::VectorXd& x) {
    if (h.size() == 0) return;
    // The count is kept even if a fallback then supplies the solution, so iterations can be
    // nonzero when method is Cholesky or QR.
    solution.iterations = amg_cg(H, h, x);
    // The recomputed residual may be up to ten times kCgTolerance before the result is rejected
    // and Cholesky is tried.
    if (converged(H, h, x, 10 * kCgTolerance)) {
      solution.method = SparseMethod::AmgCg;
    } else if (cholesky(H, h, x)) {
      solution.method = SparseMethod::Cholesky;
    } else {
      x = qr(H, h);
      solution.method = SparseMethod::QR;
    }
  };

  int n_held = 0;
  const std::vector<int> held_position = positions_where(held, n_held);
  // This also covers a system without free nodes: 0 equals 0, solve_held returns at once and
  // method stays None.
  if (n_held == A.cols()) {
    solve_held(A, b, solution.u_red);  // the usual case: no copy
  } else if (n_held > 0) {
    Eigen::VectorXd x;
    // No nonzero entry links a held node to a floating one, so each group can be solved alone. H
    // is a named copy because solve_held takes a matrix it may change.
    Eigen::SparseMatrix<double> H = extract(A, held_position, n_held);
    solve_held(H, extract(b, held_position, n_held), x);
    for (std::size_t k = 0; k < held_position.size(); ++k)
      if (held_position[k] >= 0) solution.u_red(static_cast<Eigen::Index>(k)) = x(held_position[k]);
  }
  // All floating parts share one QR. It leaves method untouched, which describes the held part
  // only.
  if (solution.floating_nodes > 0) {
    int n_floating = 0;
    const std::vector<int> position = positions_where(floating, n_floating);
    const Eigen::VectorXd x =
        qr(extract(A, position, n_floating), extract(b, position, n_floating));
    for (std::size_t k = 0; k < position.size(); ++k)
      if (position[k] >= 0) solution.u_red(static_cast<Eigen::Index>(k)) = x(position[k]);
  }
  return solution;
}
