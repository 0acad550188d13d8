#pragma once
// The iterative solve of large systems: hypre's conjugate gradients and algebraic multigrid.
#include <Eigen/Dense>
#include <Eigen/SparseCore>

// Conjugate gradients stop at this residual relative to the right-hand side. On the plane
// meshes of a million nodes the solution then differs from a sparse Cholesky one by 1e-12 to
// 1e-10 relative to its largest value, as much as rounding alone moves either: well below the
// nine digits that the result file writes.
constexpr double kCgTolerance = 1e-10;

// Solves A x = b for a symmetric positive definite A from x = 0, by conjugate gradients
// preconditioned with one V-cycle of BoomerAMG, to kCgTolerance. Returns the number of
// iterations; whether the answer converged is the caller's to judge from the residual. The
// entries of A are moved within their columns during the solve and put back.
int amg_cg(Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& b, Eigen::VectorXd& x);
