#pragma once
// The one test of an element's Jacobian at a Gauss point, shared by the mesh check (which
// refuses thin elements) and the element matrices (which skip singular points).
#include <Eigen/Dense>
#include <cfloat>
#include <cmath>

// Largest condition number of an element's Jacobian at a Gauss point (about the ratio of its
// length to its width). The error of an element matrix grows with its square times the
// rounding unit: about 1e-4 at this limit, 100% a hundred times beyond it.
constexpr double kThinnestElement = 1e6;

namespace jacobian_detail {

template <int Dim>
Eigen::Matrix<double, Dim, Dim> adjugate(const Eigen::Matrix<double, Dim, Dim>& J) {
  Eigen::Matrix<double, Dim, Dim> A;
  if constexpr (Dim == 2) {
    A << J(1, 1), -J(0, 1), -J(1, 0), J(0, 0);
  } else {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
        A(i, j) = J(r0, c0) * J(r1, c1) - J(r0, c1) * J(r1, c0);
      }
  }
  return A;
}

}  // namespace jacobian_detail

// The condition number of J in the Frobenius norm, |J| |J^-1|, from the adjugate; infinite
// for a singular J. Scale-free: scaling J by a power of two first changes nothing.
template <int Dim>
double jacobian_condition(const Eigen::Matrix<double, Dim, Dim>& J, double det) {
  if (det == 0.0) return INFINITY;
  return J.norm() * jacobian_detail::adjugate<Dim>(J).norm() / std::abs(det);
}

enum class JacobianShape {
  Regular,   // condition number at most kThinnestElement
  Thin,      // of full rank, but thinner than that: the mesh check refuses it
  Singular,  // singular to working precision (nodes that coincide or lie on one line, to
             // within rounding): the point has no measure and adds nothing
};

// `det` is J.determinant(). `condition` receives jacobian_condition(J, det) for a J that is
// not regular; for a regular one it may be left unset.
template <int Dim>
JacobianShape jacobian_shape(const Eigen::Matrix<double, Dim, Dim>& J, double det,
                             double& condition) {
  // Most Jacobians lie far within the limit. Squared, the test needs no root and no division;
  // its margin covers the rounding of both forms, and values near the ends of the range of
  // double take the exact form. In the plane the adjugate has the entries of J.
  const double a = J.squaredNorm();
  const double b = Dim == 2 ? a : jacobian_detail::adjugate<Dim>(J).squaredNorm();
  const double d2 = det * det;
  constexpr double kClearlyWithin = 0.999 * kThinnestElement * kThinnestElement;
  if (a >= DBL_MIN && b >= DBL_MIN && d2 >= DBL_MIN && d2 <= DBL_MAX / kClearlyWithin &&
      a * b <= kClearlyWithin * d2)
    return JacobianShape::Regular;
  condition = jacobian_condition<Dim>(J, det);
  if (condition <= kThinnestElement) return JacobianShape::Regular;
  return Eigen::ColPivHouseholderQR<Eigen::Matrix<double, Dim, Dim>>(J).rank() < Dim
             ? JacobianShape::Singular
             : JacobianShape::Thin;
}
