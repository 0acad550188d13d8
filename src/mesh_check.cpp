/*
 * Looks for mesh data that double precision cannot handle: coordinates whose spread overflows, and
 * elements whose Jacobian is too thin at a Gauss point. Both checks return an empty string when
 * they find nothing, and otherwise one error line with the label and a line number counted from 1.
 * The element check splits the rows of T into parts, runs the 2D or 3D template on each range and
 * returns the error of the lowest part that has one.
 */
#include "mesh_check.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <vector>

#include "invariant.h"
#include "thread_parts.h"

namespace {

std::string shortest(double v) {
  // Without a precision, to_chars gives the shortest text that reads back as the same double, at
  // most 24 characters, so the buffer is ample.
  char buf[64];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

std::string error_line(const std::string& label, Eigen::Index row, const std::string& what) {
  return "Error: " + label + " line " + std::to_string(row + 1) + ": " + what;
}

template <int Dim>
std::string check_shapes(const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, Eigen::Index begin,
                         Eigen::Index end, const Eigen::MatrixXd& dN, Eigen::Index n_gauss,
                         const std::string& label) {
  using Jacobian = Eigen::Matrix<double, Dim, Dim>;
  const Eigen::Index n_en = T.cols();
  Eigen::MatrixXd Xe(n_en, Dim);
  for (Eigen::Index e = begin; e < end; ++e) {
    // T holds node numbers as doubles counted from 1; they must already lie within 1 to X.rows().
    for (Eigen::Index i = 0; i < n_en; ++i)
      Xe.row(i) = X.row(static_cast<Eigen::Index>(T(e, i) - 1.0)).template leftCols<Dim>();
    // A power of two, exact, keeps the products below clear of overflow and underflow.
    int exponent = 0;
    // frexp splits the largest size into m * 2^exponent with m in [0.5, 1): 6.0 is 0.75 * 2^3, so
    // the factor is 1/8. The floor of -1021 keeps the factor finite for subnormal sizes. Scaling a
    // whole element evenly leaves its condition number unchanged.
    std::frexp(Xe.cwiseAbs().maxCoeff(), &exponent);
    Xe *= std::ldexp(1.0, -std::max(exponent, -1021));
    for (Eigen::Index g = 0; g < n_gauss; ++g) {
      // dN stacks Dim rows per Gauss point: in 3D, point g = 2 starts at row 6.
      const Jacobian J = dN.middleRows<Dim>(Dim * g) * Xe;
      double kappa = 0.0;
      if (jacobian_shape<Dim>(J, J.determinant(), kappa) != JacobianShape::Thin) continue;
      char ratio[32];
      std::snprintf(ratio, sizeof ratio, "%.2g", kappa);
      char limit[32];
      std::snprintf(limit, sizeof limit, "%.0e", kThinnestElement);
      return error_line(label, e,
                        std::string("element too thin to be integrated in double precision "
                                    "(its Jacobian's condition number is ") +
                            ratio + ", more than " + limit + ")");
    }
  }
  return {};
}

}  // namespace

std::string check_coordinates(const Eigen::MatrixXd& X, int rows, const std::string& label) {
  const Eigen::Index n_rows = std::min<Eigen::Index>(std::max(rows, 0), X.rows());
  if (n_rows == 0) return {};
  // For 1e308 and -1e308 the halves differ by 1e308, above DBL_MAX / 2 (about 9e307), so the later
  // of the two lines is reported.
  for (Eigen::Index d = 0; d < X.cols(); ++d) {
    Eigen::Index lo = 0, hi = 0;
    X.col(d).head(n_rows).minCoeff(&lo);
    X.col(d).head(n_rows).maxCoeff(&hi);
    // Halves, so that the test itself cannot overflow.
    if (X(hi, d) / 2 - X(lo, d) / 2 <= DBL_MAX / 2) continue;
    return error_line(label, std::max(lo, hi),
                      "coordinate " + shortest(X(std::max(lo, hi), d)) + " is too far from " +
                          shortest(X(std::min(lo, hi), d)) + " on line " +
                          std::to_string(std::min(lo, hi) + 1) +
                          ": their difference is beyond the range of double");
  }
  return {};
}

std::string check_element_shapes(const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_elements,
                                 const Eigen::MatrixXd& gauss_coords, const Eigen::MatrixXd& dN,
                                 const std::string& label, int parts) {
  const Eigen::Index n_rows = std::min<Eigen::Index>(std::max(n_elements, 0), T.rows());
  const Eigen::Index n_dim = gauss_coords.cols();
  const Eigen::Index n_gauss = gauss_coords.rows();
  if (n_rows == 0) return {};
  FEM_INVARIANT((n_dim == 2 || n_dim == 3) && X.cols() >= n_dim && dN.cols() == T.cols() &&
                dN.rows() >= n_dim * n_gauss);
  // Elements are checked apart from each other: the first part with a fault holds the first
  // faulty element.
  std::vector<std::string> errors(std::size_t(std::max(parts, 1)));
  // Each part writes its own slot of errors, so the parts need no lock.
  for_parts(parts, std::size_t(n_rows), [&](int p, std::size_t begin, std::size_t end) {
    const auto b = Eigen::Index(begin), e = Eigen::Index(end);
    errors[std::size_t(p)] = n_dim == 2 ? check_shapes<2>(X, T, b, e, dN, n_gauss, label)
                                        : check_shapes<3>(X, T, b, e, dN, n_gauss, label);
  });
  for (std::string& error : errors)
    if (!error.empty()) return std::move(error);
  return {};
}
