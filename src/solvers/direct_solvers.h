#pragma once
// The direct solvers: dense column-pivoting QR for the small systems, and for the large ones
// that the iteration does not bring to its tolerance, sparse Cholesky (CHOLMOD) and sparse QR
// (SuiteSparseQR).
#include <Eigen/Dense>
#include <Eigen/SparseCore>

// Column-pivoting Householder QR solve; a singular system still gives a (least-squares
// like) answer, as the dense decomposition does. An empty system has the empty solution.
Eigen::VectorXd solve_dense(const Eigen::MatrixXd& K_red, const Eigen::VectorXd& f_red);

// x of a symmetric positive definite A by the supernodal sparse Cholesky factorization with a
// minimum degree ordering, refined once; false if A is not positive definite or the backward
// error stays large. Throws std::bad_alloc when CHOLMOD runs out of memory.
bool cholesky(const Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& b, Eigen::VectorXd& x);

// x of a nonsingular A that is not positive definite by sparse QR, refined once; false if the
// backward error stays large. Throws std::bad_alloc when SuiteSparseQR runs out of memory.
bool sparse_qr(const Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& b, Eigen::VectorXd& x);
