/*
 * Sorts the nodes of a symmetric system into connected parts and readies it for a solver.
 * find_parts fills the Parts that later steps read: refuse_unbalanced throws on loads that admit
 * no solution, solved_positions numbers the unknowns that remain, and compose_solution spreads
 * their values back over the nodes. The position vector and the exponent link the steps before the
 * solve to the one after it, so both must come from the same system.
 */
#include "solvability.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "input_error.h"

namespace {

// Edge lengths are integrated in single precision (to 6e-8 of each), so a part whose inflow
// and outflow are equal nets less than 1e-7 of the flux through it; more than 1e-6 of it is an
// imbalance of the input, not of rounding.
constexpr double kFluxBalance = 1e-6;

// The largest column sum: the infinity norm of a symmetric A.
double norm_of(const Eigen::MatrixXd& A) { return A.cwiseAbs().colwise().sum().maxCoeff(); }
double norm_of(const Eigen::SparseMatrix<double>& A) {
  double norm = 0;
  for (Eigen::Index c = 0; c < A.cols(); ++c) norm = std::max(norm, A.col(c).cwiseAbs().sum());
  return norm;
}

template <class Matrix>
double backward_error_of(const Matrix& A, const Eigen::VectorXd& b, const Eigen::VectorXd& x,
                         const Eigen::VectorXd& r) {
  // An empty system returns here because the dense norm_of would ask for the largest coefficient
  // of nothing, which Eigen does not allow.
  if (b.size() == 0) return 0.0;
  const double scale = norm_of(A) * x.lpNorm<Eigen::Infinity>() + b.lpNorm<Eigen::Infinity>();
  const double residual = r.lpNorm<Eigen::Infinity>();
  // An overflow in either is a system beyond double's range, not a small error.
  if (!std::isfinite(scale) || !std::isfinite(residual)) return INFINITY;
  // With norm 4, largest |x| 0.5 and largest |b| 1 the scale is 3, so a residual of 3e-13 gives
  // 1e-13. A zero scale would make this 0 / 0.
  return scale > 0 ? residual / scale : 0.0;
}

}  // namespace

int row_number(std::size_t k) { return static_cast<int>(k) + 1; }

// A part without flux passes as 0 <= 0, which a strict comparison would refuse. Fluxes of 5 and
// -5.001 net 0.001 against a limit of about 1e-5 and fail.
bool FloatingPart::balanced() const { return std::abs(net_flux) <= kFluxBalance * flux; }

Parts find_parts(const Eigen::SparseMatrix<double>& A, const std::vector<char>& coupled_to_fixed,
                 const Eigen::VectorXd& b) {
  const auto n = static_cast<int>(A.cols());
  Parts parts;
  parts.kind.assign(static_cast<std::size_t>(n), 0);
  parts.part.assign(static_cast<std::size_t>(n), -1);
  std::vector<char> reached(static_cast<std::size_t>(n), 0);
  std::vector<int> order;  // the nodes in the order the walk reaches them
  std::vector<int> stack;
  order.reserve(static_cast<std::size_t>(n));
  for (int start = 0; start < n; ++start) {
    if (reached[start]) continue;
    // Nodes are marked when they are pushed, not when popped, so that none enters the stack twice
    // and is counted double.
    reached[start] = 1;
    // Stored entries may be zero, so the values decide whether the column is used, not its
    // pattern.
    bool used = false;
    for (Eigen::SparseMatrix<double>::InnerIterator it(A, start); it; ++it)
      used |= it.value() != 0.0;
    if (!used) {
      parts.kind[start] = -1;
      if (b(start) != 0.0 && parts.loaded_unused < 0) parts.loaded_unused = start;
      continue;
    }
    const std::size_t first = order.size();
    bool held = false;
    stack.assign(1, start);
    while (!stack.empty()) {
      const int k = stack.back();
      stack.pop_back();
      order.push_back(k);
      held |= coupled_to_fixed[k] != 0;
      // Column k lists all neighbours of k only because A is symmetric, with both triangles
      // stored.
      for (Eigen::SparseMatrix<double>::InnerIterator it(A, k); it; ++it) {
        const auto m = static_cast<int>(it.row());
        if (it.value() != 0.0 && !reached[m]) {
          reached[m] = 1;
          stack.push_back(m);
        }
      }
    }
    if (held) {
      for (std::size_t p = first; p < order.size(); ++p) parts.kind[order[p]] = 1;
      continue;
    }
    FloatingPart part;
    part.first = start;  // parts are started in ascending order
    part.n_nodes = static_cast<int>(order.size() - first);
    for (std::size_t p = first; p < order.size(); ++p) {
      // The part is pushed after this loop, so the present size is the index it will get.
      parts.part[order[p]] = static_cast<int>(parts.floating.size());
      part.net_flux += b(order[p]);
      part.flux += std::abs(b(order[p]));
    }
    parts.floating.push_back(part);
  }
  return parts;
}

void refuse_unbalanced(const Parts& parts, const NodeNumber& node_number,
                       const Eigen::VectorXd& b) {
  char line[256];
  if (parts.loaded_unused >= 0) {
    // loaded_unused is the lowest such row, yet rows may be in another order than the user's node
    // numbers, so the later rows are searched for a smaller number.
    std::size_t first = static_cast<std::size_t>(parts.loaded_unused);
    int first_number = node_number(first);
    for (std::size_t k = first; k < parts.kind.size(); ++k) {
      if (parts.kind[k] != -1 || b(k) == 0.0) continue;
      const int number = node_number(k);
      if (number < first_number) {
        first = k;
        first_number = number;
      }
    }
    std::snprintf(line, sizeof line,
                  "Error: node %d takes a flux (%.6g) but no stiffness: no element around it "
                  "has an area in double precision, so it has no steady solution",
                  first_number, b(first));
    throw InputError(line);
  }
  for (std::size_t q = 0; q < parts.floating.size(); ++q) {
    const FloatingPart& p = parts.floating[q];
    if (p.balanced()) continue;
    int node = node_number(p.first);
    for (std::size_t k = 0; k < parts.part.size(); ++k)
      if (parts.part[k] == static_cast<int>(q)) node = std::min(node, node_number(k));
    std::snprintf(line, sizeof line,
                  "Error: the part of the mesh with node %d (%d nodes) holds no Dirichlet node "
                  "and its fluxes do not balance (net outward flux %.6g): it has no steady "
                  "solution",
                  node, p.n_nodes, p.net_flux);
    throw InputError(line);
  }
}

// Holding one node per floating part removes the constant that its equations leave free. With
// kinds 1, -1, 0, 0, 1 and a floating part starting at 2, the positions are 0, -1, -1, 1, 2 and m
// is 3.
std::vector<int> solved_positions(const Parts& parts, int& m) {
  std::vector<int> position(parts.kind.size(), -1);
  std::vector<char> anchor(parts.kind.size(), 0);
  for (const FloatingPart& p : parts.floating) anchor[p.first] = 1;
  m = 0;
  for (std::size_t k = 0; k < parts.kind.size(); ++k)
    if (parts.kind[k] != -1 && !anchor[k]) position[k] = m++;
  return position;
}

int scale_exponent(const Eigen::VectorXd& b) {
  if (b.size() == 0) return 0;
  const double largest = b.cwiseAbs().maxCoeff();
  int exponent = 0;
  // frexp splits 6 into 0.75 * 2^3, so the exponent is 3 and scaling by -3 gives 0.75. Zero and
  // non-finite maxima have no usable exponent and keep 0.
  if (largest > 0 && std::isfinite(largest)) std::frexp(largest, &exponent);
  return exponent;
}

Eigen::VectorXd scaled(const Eigen::VectorXd& b, int exponent) {
  Eigen::VectorXd c(b.size());
  for (Eigen::Index k = 0; k < b.size(); ++k) c(k) = std::ldexp(b(k), exponent);
  return c;
}

int matrix_scale_exponent(const Eigen::MatrixXd& A) {
  constexpr int kLargestUnscaledExponent = 256;
  if (A.size() == 0) return 0;
  const double largest = A.cwiseAbs().maxCoeff();
  int exponent = 0;
  if (largest > 0 && std::isfinite(largest)) std::frexp(largest, &exponent);
  // A largest entry of 2^300 is 0.5 * 2^301 and returns 301; one of 2^10 returns 0 and spares the
  // caller a scaled copy.
  return std::abs(exponent) <= kLargestUnscaledExponent ? 0 : exponent;
}

Eigen::MatrixXd scaled_matrix(const Eigen::MatrixXd& A, int exponent) {
  return A.unaryExpr([exponent](double v) { return std::ldexp(v, exponent); });
}

void refuse_unbounded(const Eigen::VectorXd& b, const NodeNumber& node_number) {
  if (b.allFinite()) return;
  // 0 can stand for none found yet because node numbers start at 1.
  int first = 0;
  for (Eigen::Index k = 0; k < b.size(); ++k)
    if (!std::isfinite(b(k)) && (first == 0 || node_number(std::size_t(k)) < first))
      first = node_number(std::size_t(k));
  char line[192];
  std::snprintf(line, sizeof line,
                "Error: the right side at node %d exceeds the range of double precision numbers "
                "(its flux, source or convection terms are too large)",
                first);
  throw InputError(line);
}

Eigen::VectorXd compose_solution(const Parts& parts, const std::vector<int>& position,
                                 const Eigen::VectorXd& x, int exponent) {
  const auto n = static_cast<Eigen::Index>(position.size());
  Eigen::VectorXd u_red = Eigen::VectorXd::Zero(n);
  for (Eigen::Index k = 0; k < n; ++k)
    if (position[k] >= 0) u_red(k) = x(position[k]);
  if (!parts.floating.empty()) {
    // A running mean: a sum of many large values could overflow.
    std::vector<double> mean(parts.floating.size(), 0.0);
    std::vector<int> count(parts.floating.size(), 0);
    // The held node's 0 counts too: values 0, 3, 6 take the mean through 0, 1.5 and 3, and the
    // shift leaves -3, 0, 3.
    for (Eigen::Index k = 0; k < n; ++k)
      if (const int p = parts.part[k]; p >= 0) mean[p] += (u_red(k) - mean[p]) / ++count[p];
    for (Eigen::Index k = 0; k < n; ++k)
      if (const int p = parts.part[k]; p >= 0) u_red(k) -= mean[p];
  }
  // Scaling back comes after the shift, so the means are formed at the solver's scale; ldexp
  // overflows to infinity, which the next check catches.
  for (Eigen::Index k = 0; k < n; ++k) u_red(k) = std::ldexp(u_red(k), exponent);
  if (!u_red.allFinite())
    throw InputError("Error: the solution exceeds the range of double precision numbers");
  return u_red;
}

double backward_error(const Eigen::MatrixXd& A, const Eigen::VectorXd& b,
                      const Eigen::VectorXd& x, const Eigen::VectorXd& r) {
  return backward_error_of(A, b, x, r);
}

double backward_error(const Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& b,
                      const Eigen::VectorXd& x, const Eigen::VectorXd& r) {
  return backward_error_of(A, b, x, r);
}

void refuse_unsolved(int m, const char* reached) {
  char line[192];
  std::snprintf(line, sizeof line,
                "Error: the system of the %d free nodes could not be solved in double "
                "precision (%s)",
                m, reached);
  throw InputError(line);
}
