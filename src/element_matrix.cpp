#include "element_matrix.h"

#include <algorithm>
#include <cmath>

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
  tables_agree_ = (n_dim_ == 2 || n_dim_ == 3) && N_.cols() == n_ && dN_.cols() == n_ &&
                  N_.rows() >= n_gauss_ && dN_.rows() >= n_dim_ * n_gauss_ &&
                  gauss_weights_.size() >= n_gauss_;
  if (tables_agree_) {
    G_.resize(n_dim_, n_);
    Xs_.resize(n_, n_dim_);
  }
}

namespace {

// Elements whose largest coordinate lies in [2^-256, 2^256] are integrated as they are:
// the Jacobian, its determinant and the gradients all stay far from overflow and underflow.
// Others are first scaled by a power of two, exactly, to a largest coordinate in [0.5, 1).
constexpr int kLargestUnscaledExponent = 256;

// True for a J far from singular: |det J| over its largest column length to the power Dim
// is 1 for a square element and falls with its thinness, like one over J's condition number.
template <int Dim>
bool well_shaped(const Eigen::Matrix<double, Dim, Dim>& J, double det) {
  constexpr double kSmallestSine = 1e-8;
  return std::abs(det) > kSmallestSine * std::pow(J.colwise().norm().maxCoeff(), Dim);
}

}  // namespace

void ElementKernel::compute(const Eigen::MatrixXd& Xe) {
  fe_.setZero();
  Ke_.setZero();
  if (!tables_agree_ || n_ == 0 || Xe.rows() != n_ || Xe.cols() < n_dim_) return;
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
  // Right-hand sides go through the QR solve in blocks of bounded width: the solver copies
  // its right-hand side, and a bounded width keeps that copy on the stack.
  constexpr int kBlock = 32;
  using RhsBlock = Eigen::Matrix<double, Dim, Eigen::Dynamic, Eigen::ColMajor, Dim, kBlock>;

  Eigen::ColPivHouseholderQR<Jacobian> qr;
  RhsBlock rhs;
  auto G = G_.template topRows<Dim>();
  for (Eigen::Index g = 0; g < n_gauss_; ++g) {
    const auto dNg = dN_.template middleRows<Dim>(Dim * g);
    // Rows are reference directions, columns physical coordinates.
    Jacobian J;
    J.noalias() = dNg.lazyProduct(Xe.template leftCols<Dim>());
    const double det = J.determinant();
    double dV = gauss_weights_(g) * std::abs(det);
    if (well_shaped(J, det)) {
      // The closed-form inverse solves for every node at once at a fraction of a pivoting
      // QR's cost; for such a J both give the same gradients to rounding.
      const Jacobian J_inverse = J.inverse();
      G.noalias() = J_inverse.lazyProduct(dNg);
      Ke_.noalias() += G.transpose().lazyProduct(G) * dV;
    } else {
      // A J singular to working precision (nodes that coincide, or lie on one line, to
      // within rounding) would make the solve divide by zero or by rounding noise: the
      // point then adds nothing, as for an exactly degenerate element.
      qr.compute(J);
      if (qr.rank() < Dim) dV = 0.0;
      if (dV != 0.0) {
        for (Eigen::Index c = 0; c < n_; c += kBlock) {
          const Eigen::Index width = std::min<Eigen::Index>(kBlock, n_ - c);
          rhs = dNg.middleCols(c, width);
          G.middleCols(c, width) = qr.solve(rhs);
        }
        Ke_.noalias() += G.transpose().lazyProduct(G) * dV;
      }
    }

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
