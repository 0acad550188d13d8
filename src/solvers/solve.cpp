#include "solve.h"

#include <algorithm>
#include <cstdio>

#include "direct_solvers.h"
#include "hypre_solve.h"

Eigen::VectorXd solve_free_dense(const Eigen::MatrixXd& K_red, const Eigen::VectorXd& f_red,
                                 const std::vector<char>& coupled_to_fixed,
                                 const NodeNumber& node_number) {
  const Parts parts = find_parts(K_red.sparseView(), coupled_to_fixed, f_red);
  refuse_unbalanced(parts, node_number, f_red);
  refuse_unbounded(f_red, node_number);
  int m = 0;
  const std::vector<int> position = solved_positions(parts, m);
  const int exponent = scale_exponent(f_red);
  Eigen::MatrixXd K_kept;  // stays empty in the usual case, where every free node is solved
  Eigen::VectorXd b;
  if (m == K_red.cols()) {
    b = scaled(f_red, -exponent);
  } else {
    std::vector<int> kept;
    for (std::size_t k = 0; k < position.size(); ++k)
      if (position[k] >= 0) kept.push_back(static_cast<int>(k));
    K_kept = K_red(kept, kept);
    b = scaled(f_red(kept), -exponent);
  }
  const Eigen::MatrixXd* A = m == K_red.cols() ? &K_red : &K_kept;
  // K grows with the size of the elements in space (and with the conductivity): far from 1
  // the squares in the Householder reflections overflow or vanish, so it is brought near 1
  // by a power of two, exactly, and the solution scaled back.
  const int matrix_exponent = matrix_scale_exponent(*A);
  if (matrix_exponent != 0) {
    if (A == &K_red) K_kept = K_red;
    K_kept = scaled_matrix(K_kept, -matrix_exponent);
    A = &K_kept;
  }
  const Eigen::VectorXd x = solve_dense(*A, b);
  const double error = backward_error(*A, b, x, b - *A * x);
  if (!(error <= kBackwardError)) {
    char reached[64];
    std::snprintf(reached, sizeof reached, "backward error %.1e", error);
    refuse_unsolved(m, reached);
  }
  return compose_solution(parts, position, x, exponent - matrix_exponent);
}

// ---------------------------------------------------------------------------------------
// The fallback chain of the sparse path.

namespace {

bool converged(const Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& b,
               const Eigen::VectorXd& x, double tolerance) {
  if (!x.allFinite()) return false;
  const double residual = (b - A * x).norm();
  return residual <= tolerance * b.norm();
}

// The longest column of A.
int longest_column(const Eigen::SparseMatrix<double>& A) {
  int longest = 0;
  for (Eigen::Index c = 0; c < A.cols(); ++c)
    longest = std::max(longest, A.outerIndexPtr()[c + 1] - A.outerIndexPtr()[c]);
  return longest;
}

// Solves A x = b by the first method whose answer has a small residual; false if none has.
bool solve_positive_definite(Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& b,
                             Eigen::VectorXd& x, SparseSolution& solution, TeamWork* team,
                             int dimension, const KeptReduction& kept = {}) {
  if (b.size() == 0) {
    x.resize(0);
    return true;
  }
  if (longest_column(A) <= kDenseColumn) {
    solution.iterations = amg_cg(A, b, x, amg_options_for(A, dimension), kept, team);
    if (converged(A, b, x, 10 * kCgTolerance)) {
      solution.method = SparseMethod::AmgCg;
      return true;
    }
  }
  if (cholesky(A, b, x)) {
    solution.method = SparseMethod::Cholesky;
    return true;
  }
  if (sparse_qr(A, b, x)) {
    solution.method = SparseMethod::QR;
    return true;
  }
  return false;
}

}  // namespace

std::string solver_name(const SparseSolution& solution) {
  // A direct solver after conjugate gradients that did not converge says so.
  const std::string after = solution.iterations > 0
                                ? " (conjugate gradients did not converge in " +
                                      std::to_string(solution.iterations) + " iterations)"
                                : "";
  switch (solution.method) {
    case SparseMethod::AmgCg:
      return "conjugate gradients with BoomerAMG";
    case SparseMethod::Cholesky:
      return "CHOLMOD Cholesky" + after;
    case SparseMethod::QR:
      return "SuiteSparseQR" + after;
    case SparseMethod::None:
      break;
  }
  return "nothing to solve";
}

SparseSolution solve_sparse(SparseReduced& system, const NodeNumber& node_number,
                            const KeptReduction* kept, TeamWork* team, int dimension) {
  Eigen::SparseMatrix<double>& A = system.K_red;
  const Eigen::VectorXd& b = system.f_red;
  SparseSolution solution;
  const Parts parts = find_parts(A, system.coupled_to_fixed, b);
  for (const signed char kind : parts.kind) solution.unused_nodes += kind == -1;
  for (const FloatingPart& p : parts.floating) solution.floating_nodes += p.n_nodes;
  refuse_unbalanced(parts, node_number, b);
  refuse_unbounded(b, node_number);

  int m = 0;
  const std::vector<int> position = solved_positions(parts, m);
  const int exponent = scale_exponent(b);
  Eigen::VectorXd x;
  bool solved = false;
  if (m == A.cols()) {
    // No copy of A.
    solved = solve_positive_definite(A, scaled(b, -exponent), x, solution, team, dimension,
                                     kept != nullptr ? *kept : KeptReduction{});
  } else {
    Eigen::SparseMatrix<double> H = kept_rows_and_columns(A, position, m);
    solved = solve_positive_definite(H, scaled(kept_entries(b, position, m), -exponent), x,
                                     solution, team, dimension);
  }
  if (!solved) refuse_unsolved(m, "no solver reached a small residual");
  solution.u_red = compose_solution(parts, position, x, exponent);
  return solution;
}
