#pragma once
#include <Eigen/Dense>

// transpose(B) * A: with A = Xe (nodes x coordinates) and B the shape values of one
// Gauss point as a column, the physical coordinates of that point as a single row.
// When A and B differ in row count the result is a zero matrix of the same shape.
Eigen::MatrixXd Isopar(const Eigen::MatrixXd& A, const Eigen::MatrixXd& B);

// The same product written into out, which keeps its storage once it has the right size:
// the element quadrature calls this at every Gauss point without allocating.
template <class DerivedA, class DerivedB>
void Isopar(const Eigen::MatrixBase<DerivedA>& A, const Eigen::MatrixBase<DerivedB>& B,
            Eigen::MatrixXd& out) {
  if (A.rows() != B.rows()) {
    out.setZero(B.cols(), A.cols());
    return;
  }
  out.noalias() = B.transpose().lazyProduct(A);
}
