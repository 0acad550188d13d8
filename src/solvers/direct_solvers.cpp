#include "direct_solvers.h"

#include <Eigen/CholmodSupport>
#include <Eigen/SPQRSupport>
#include <cstddef>
#include <new>

#include "out_of_memory.h"
#include "solvability.h"

Eigen::VectorXd solve_dense(const Eigen::MatrixXd& K_red, const Eigen::VectorXd& f_red) {
  if (f_red.size() == 0) return Eigen::VectorXd();  // every node fixed: Eigen's QR needs a row
  return K_red.colPivHouseholderQr().solve(f_red);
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
