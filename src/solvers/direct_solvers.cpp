#include "direct_solvers.h"

#include <Eigen/CholmodSupport>
#include <Eigen/SPQRSupport>
#include <cmath>
#include <cstddef>
#include <new>

#include "out_of_memory.h"
#include "solvability.h"

namespace {

// Above this ratio of the largest to the smallest diagonal entry the rows are brought to one
// scale before the QR: the rows of a Robin side of large h (1e18) make the pivoted QR take the
// inner nodes' rows for rounding (u there came out as 0) while the normwise backward error of
// the whole system stays at rounding. Meshes of the classic run stay far below it.
constexpr double kDiagonalSpread = 1e8;
// Refinement steps of the scaled solve; it usually needs none.
constexpr int kRefinements = 3;

}  // namespace

Eigen::VectorXd solve_dense(const Eigen::MatrixXd& K_red, const Eigen::VectorXd& f_red) {
  if (f_red.size() == 0) return Eigen::VectorXd();  // every node fixed: Eigen's QR needs a row
  const Eigen::VectorXd diagonal = K_red.diagonal().cwiseAbs();
  const double smallest = diagonal.minCoeff();
  const double largest = diagonal.maxCoeff();
  if (!(smallest > 0) || !std::isfinite(largest) || largest <= kDiagonalSpread * smallest)
    return K_red.colPivHouseholderQr().solve(f_red);
  // Each row divided by its diagonal entry: the rows at one scale, and u, of one scale on the
  // nodes, left as it is (a symmetric scaling would move the Robin side's u by the factor).
  const Eigen::VectorXd d = diagonal.cwiseInverse();
  const Eigen::MatrixXd A = d.asDiagonal() * K_red;
  const Eigen::VectorXd b = d.cwiseProduct(f_red);
  const auto qr = A.colPivHouseholderQr();
  const Eigen::MatrixXd magnitude = A.cwiseAbs();
  Eigen::VectorXd x = qr.solve(b);
  for (int step = 0; x.allFinite(); ++step) {
    const Eigen::VectorXd r = b - A * x;
    // The componentwise backward error: each row's residual against that row's own terms.
    const Eigen::ArrayXd terms = (magnitude * x.cwiseAbs() + b.cwiseAbs()).array();
    if ((r.cwiseAbs().array() <= kBackwardError * terms).all()) break;
    if (step == kRefinements) {  // beyond what double can resolve: no solution, refused
      x.setConstant(NAN);
      break;
    }
    x += qr.solve(r);
  }
  return x;
}

namespace {

// x from a factorization, refined once; true if its backward error is small.
template <class Factorization>
bool refined_solve(const Factorization& factors, const Eigen::SparseMatrix<double>& A,
                   const Eigen::VectorXd& b, Eigen::VectorXd& x) {
  x = factors.solve(b);
  if (factors.info() != Eigen::Success || !x.allFinite()) return false;
  Eigen::VectorXd r = b - A * x;
  x += factors.solve(r);
  if (factors.info() != Eigen::Success || !x.allFinite()) return false;
  r = b - A * x;
  return backward_error(A, b, x, r) <= kBackwardError;
}

}  // namespace

bool cholesky(const Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& b, Eigen::VectorXd& x) {
  Eigen::CholmodSupernodalLLT<Eigen::SparseMatrix<double>, Eigen::Lower> llt;
  // Minimum degree: nested dissection saves a fifth of the factor and costs more than it saves
  // in ordering time (docs/performance.md, "Why not a direct solver").
  llt.cholmod().nmethods = 1;
  llt.cholmod().method[0].ordering = CHOLMOD_AMD;
  llt.cholmod().quick_return_if_not_posdef = 1;
  llt.cholmod().print =
      0;  // a matrix that is not positive definite is an answer here, not an error
  llt.analyzePattern(A);
  if (llt.cholmod().status == CHOLMOD_OUT_OF_MEMORY) throw std::bad_alloc();
  if (llt.info() != Eigen::Success) return false;
  // The factor's entries, with room for its supernodes, and the BLAS buffer.
  reserve_for_blas(static_cast<std::size_t>(1.5 * llt.cholmod().lnz * sizeof(double)));
  llt.factorize(A);
  if (llt.cholmod().status == CHOLMOD_OUT_OF_MEMORY) throw std::bad_alloc();
  if (llt.info() != Eigen::Success) return false;
  return refined_solve(llt, A, b, x);
}

bool sparse_qr(const Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& b,
               Eigen::VectorXd& x) {
  Eigen::SPQR<Eigen::SparseMatrix<double>> spqr;
  spqr.cholmodCommon()->print = 0;
  reserve_for_blas(0);
  spqr.compute(A);
  if (spqr.cholmodCommon()->status == CHOLMOD_OUT_OF_MEMORY) throw std::bad_alloc();
  if (spqr.info() != Eigen::Success) return false;
  return refined_solve(spqr, A, b, x);
}
