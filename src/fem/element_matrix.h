#pragma once
// The integrals of one element: the isoparametric map of a reference point, the source term,
// and the element matrix Ke and vector fe by Gauss quadrature.
#include <Eigen/Dense>
#include <utility>

#include "invariant.h"

// transpose(B) * A: with A = Xe (nodes x coordinates) and B the shape values of one
// Gauss point as a column, the physical coordinates of that point as a single row.
// A and B must have as many rows (one per node); a mismatch stops the program.
Eigen::MatrixXd Isopar(const Eigen::MatrixXd& A, const Eigen::MatrixXd& B);

// The same product written into out, which keeps its storage once it has the right size:
// the element quadrature calls this at every Gauss point without allocating.
template <class DerivedA, class DerivedB>
void Isopar(const Eigen::MatrixBase<DerivedA>& A, const Eigen::MatrixBase<DerivedB>& B,
            Eigen::MatrixXd& out) {
  FEM_INVARIANT(A.rows() == B.rows());
  out.noalias() = B.transpose().lazyProduct(A);
}

// Volumetric source density at a physical point (a single row of coordinates).
double SourceTerm(const Eigen::MatrixXd& x);

// Element diffusion matrix Ke (n x n) and source vector fe (n) of one element by Gauss
// quadrature; the column count of gauss_coords (2 or 3) chooses the branch.
// Returns (fe, Ke).
std::pair<Eigen::VectorXd, Eigen::MatrixXd> MatEl(const Eigen::MatrixXd& Xe, int n,
                                                  const Eigen::MatrixXd& gauss_weights,
                                                  const Eigen::MatrixXd& gauss_coords,
                                                  const Eigen::MatrixXd& dN,
                                                  const Eigen::MatrixXd& N);

// The quadrature behind MatEl, reusable across the elements of a mesh: its work buffers
// are sized once from the reference tables, so compute() allocates nothing after its
// first call. It keeps references to the tables, which must outlive it.
//
// The quadrature factor is w_g * |det J|: an element listed clockwise contributes the
// same as its counter-clockwise copy, and a degenerate one (det J = 0) adds nothing.
// Coordinates anywhere in the range of double, subnormal ones included, are integrated
// without overflow or underflow inside the quadrature.
// The tables must agree with each other and with n (node counts, enough rows of dN, N and
// weights, a reference dimension of 2 or 3), and Xe must be n rows by at least n_dim
// columns: a mismatch is a bug of the caller and stops the program.
class ElementKernel {
 public:
  ElementKernel(const Eigen::MatrixXd& gauss_weights, const Eigen::MatrixXd& gauss_coords,
                const Eigen::MatrixXd& dN, const Eigen::MatrixXd& N, int n);

  // Integrates the element whose node k has the coordinates of row k of Xe; the results
  // stay in fe() and Ke() until the next call.
  void compute(const Eigen::MatrixXd& Xe);

  const Eigen::VectorXd& fe() const { return fe_; }
  const Eigen::MatrixXd& Ke() const { return Ke_; }

 private:
  // Xe holds the coordinates times 2^-scale.
  template <int Dim>
  void integrate(const Eigen::MatrixXd& Xe, int scale);

  const Eigen::MatrixXd& gauss_weights_;
  const Eigen::MatrixXd& dN_;
  const Eigen::MatrixXd& N_;
  Eigen::Index n_;
  Eigen::Index n_gauss_;
  Eigen::Index n_dim_;
  Eigen::VectorXd fe_;
  Eigen::MatrixXd Ke_;
  Eigen::MatrixXd G_;    // n_dim x n: physical gradients of the shape functions
  Eigen::MatrixXd x_g_;  // 1 x q: physical Gauss point
  Eigen::MatrixXd Xs_;   // n x n_dim: the coordinates of an element scaled by a power of two
};
