#include "element_matrix.h"

#include <algorithm>
#include <cmath>

#include "invariant.h"
#include "jacobian_shape.h"

Eigen::MatrixXd Isopar(const Eigen::MatrixXd& A, const Eigen::MatrixXd& B) {
  Eigen::MatrixXd x;
  Isopar(A, B, x);
  return x;
}

double SourceTerm(const Eigen::MatrixXd& /*x*/) { return 0.0; }

ElementKernel::ElementKernel(const Eigen::MatrixXd& gauss_weights,
                             const Eigen::MatrixXd& gauss_coords, const Eigen::MatrixXd& dN,
                             const Eigen::MatrixXd& N, int n)
    : gauss_weights_(gauss_weights),
      dN_(dN),
      N_(N),
      n_(std::max(n, 0)),
      n_gauss_(gauss_coords.rows()),
      n_dim_(gauss_coords.cols()),
      fe_(Eigen::VectorXd::Zero(n_)),
      Ke_(Eigen::MatrixXd::Zero(n_, n_)) {
  FEM_INVARIANT((n_dim_ == 2 || n_dim_ == 3) && N_.cols() == n_ && dN_.cols() == n_ &&
                N_.rows() >= n_gauss_ && dN_.rows() >= n_dim_ * n_gauss_ &&
                gauss_weights_.size() >= n_gauss_);
  G_.resize(n_dim_, n_);
  Xs_.resize(n_, n_dim_);
}

namespace {

// Elements whose largest coordinate lies in [2^-256, 2^256] are integrated as they are:
// the Jacobian, its determinant and the gradients all stay far from overflow and underflow.
// Others are first scaled by a power of two, exactly, to a largest coordinate in [0.5, 1).
constexpr int kLargestUnscaledExponent = 256;

}  // namespace

void ElementKernel::compute(const Eigen::MatrixXd& Xe) {
  fe_.setZero();
  Ke_.setZero();
  FEM_INVARIANT(Xe.rows() == n_ && Xe.cols() >= n_dim_);
  if (n_ == 0) return;
  int exponent = 0;
  std::frexp(Xe.leftCols(n_dim_).cwiseAbs().maxCoeff(), &exponent);
  if (std::abs(exponent) <= kLargestUnscaledExponent) {
    if (n_dim_ == 2)
      integrate<2>(Xe, 0);
    else
      integrate<3>(Xe, 0);
    return;
  }
  // All coordinates subnormal: 2^1021 is the largest factor a double holds, and it brings
  // the element to at least 2^-53.
  const int scale = std::max(exponent, -1021);
  Xs_ = Xe.leftCols(n_dim_) * std::ldexp(1.0, -scale);
  if (n_dim_ == 2)
    integrate<2>(Xs_, scale);
  else
    integrate<3>(Xs_, scale);
  // Ke scales with the length to the power n_dim - 2 (not at all in the plane), fe with the
  // measure of the element; ldexp turns a result beyond the range of double into an
  // infinity, never a NaN, and keeps a zero a zero.
  const auto unscale = [](Eigen::Ref<Eigen::MatrixXd> M, int e) {
    if (e != 0) M = M.unaryExpr([e](double v) { return std::ldexp(v, e); });
  };
  unscale(Ke_, scale * (static_cast<int>(n_dim_) - 2));
  unscale(fe_, scale * static_cast<int>(n_dim_));
}

template <int Dim>
void ElementKernel::integrate(const Eigen::MatrixXd& Xe, int scale) {
  using Jacobian = Eigen::Matrix<double, Dim, Dim>;
  auto G = G_.template topRows<Dim>();
  for (Eigen::Index g = 0; g < n_gauss_; ++g) {
    const auto dNg = dN_.template middleRows<Dim>(Dim * g);
    // Rows are reference directions, columns physical coordinates.
    Jacobian J;
    J.noalias() = dNg.lazyProduct(Xe.template leftCols<Dim>());
    const double det = J.determinant();
    double condition = 0.0;
    // A singular J would make the inverse divide by zero or by rounding noise: the point
    // then adds nothing, as for an exactly degenerate element. A thin J is inverted as a
    // regular one: a run never meets it, the mesh check having refused the element.
    if (jacobian_shape<Dim>(J, det, condition) == JacobianShape::Singular) continue;
    const double dV = gauss_weights_(g) * std::abs(det);
    const Jacobian J_inverse = J.inverse();
    G.noalias() = J_inverse.lazyProduct(dNg);
    Ke_.noalias() += G.transpose().lazyProduct(G) * dV;

    const auto Ng = N_.row(g).transpose();
    Isopar(Xe, Ng, x_g_);
    if (scale != 0) x_g_ = x_g_.unaryExpr([scale](double v) { return std::ldexp(v, scale); });
    const double s = SourceTerm(x_g_);
    fe_.noalias() += (Ng * s) * dV;
  }
}

std::pair<Eigen::VectorXd, Eigen::MatrixXd> MatEl(const Eigen::MatrixXd& Xe, int n,
                                                  const Eigen::MatrixXd& gauss_weights,
                                                  const Eigen::MatrixXd& gauss_coords,
                                                  const Eigen::MatrixXd& dN,
                                                  const Eigen::MatrixXd& N) {
  ElementKernel kernel(gauss_weights, gauss_coords, dN, N, n);
  kernel.compute(Xe);
  return {kernel.fe(), kernel.Ke()};
}
