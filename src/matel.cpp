#include "matel.h"

#include <algorithm>
#include <cmath>

#include "isopar.h"
#include "sourceterm.h"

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
  if (tables_agree_) G_.resize(n_dim_, n_);
}

void ElementKernel::compute(const Eigen::MatrixXd& Xe) {
  fe_.setZero();
  Ke_.setZero();
  if (!tables_agree_ || Xe.rows() != n_ || Xe.cols() < n_dim_) return;
  if (n_dim_ == 2)
    integrate<2>(Xe);
  else
    integrate<3>(Xe);
}

template <int Dim>
void ElementKernel::integrate(const Eigen::MatrixXd& Xe) {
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
    const double dV = gauss_weights_(g) * std::abs(J.determinant());

    // A zero J (all nodes at one point) would make the solve divide by zero; with dV = 0
    // the term adds nothing anyway.
    if (dV != 0.0) {
      qr.compute(J);
      for (Eigen::Index c = 0; c < n_; c += kBlock) {
        const Eigen::Index width = std::min<Eigen::Index>(kBlock, n_ - c);
        rhs = dNg.middleCols(c, width);
        G.middleCols(c, width) = qr.solve(rhs);
      }
      Ke_.noalias() += G.transpose().lazyProduct(G) * dV;
    }

    const auto Ng = N_.row(g).transpose();
    Isopar(Xe, Ng, x_g_);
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
