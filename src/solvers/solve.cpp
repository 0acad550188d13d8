#include "solve.h"

#include <Eigen/CholmodSupport>
#include <Eigen/SPQRSupport>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

#include "hypre_solve.h"
#include "out_of_memory.h"
#include "thread_parts.h"

std::vector<int> free_nodes_of(int n_nodes, std::vector<int> dirichlet_nodes) {
  std::sort(dirichlet_nodes.begin(), dirichlet_nodes.end());
  dirichlet_nodes.erase(std::unique(dirichlet_nodes.begin(), dirichlet_nodes.end()),
                        dirichlet_nodes.end());
  std::vector<int> free_nodes;
  free_nodes.reserve(static_cast<std::size_t>(n_nodes));
  auto next_fixed = dirichlet_nodes.begin();
  for (int i = 0; i < n_nodes; ++i) {
    if (next_fixed != dirichlet_nodes.end() && *next_fixed == i)
      ++next_fixed;
    else
      free_nodes.push_back(i);
  }
  return free_nodes;
}

std::pair<Eigen::VectorXd, Eigen::MatrixXd> reduce_dense(const Eigen::MatrixXd& K,
                                                         const Eigen::VectorXd& f_mod,
                                                         const std::vector<int>& free_nodes) {
  const auto n_free = static_cast<Eigen::Index>(free_nodes.size());
  Eigen::MatrixXd K_red(n_free, n_free);
  Eigen::VectorXd f_red(n_free);
  for (Eigen::Index j = 0; j < n_free; ++j)
    for (Eigen::Index i = 0; i < n_free; ++i) K_red(i, j) = K(free_nodes[i], free_nodes[j]);
  for (Eigen::Index i = 0; i < n_free; ++i) f_red(i) = f_mod(free_nodes[i]);
  return {std::move(f_red), std::move(K_red)};
}

Eigen::VectorXd solve_dense(const Eigen::MatrixXd& K_red, const Eigen::VectorXd& f_red) {
  if (f_red.size() == 0) return Eigen::VectorXd();  // every node fixed: Eigen's QR needs a row
  return K_red.colPivHouseholderQr().solve(f_red);
}

void scatter_free(const std::vector<int>& free_nodes, const Eigen::VectorXd& u_red,
                  Eigen::VectorXd& u) {
  for (std::size_t i = 0; i < free_nodes.size(); ++i)
    u(free_nodes[i]) = u_red(static_cast<Eigen::Index>(i));
}

// ---------------------------------------------------------------------------------------
// Sparse path.

namespace {

// The rows and columns of a symmetric A whose position is not -1, renumbered by position
// (which must keep the order of the kept indices), in compressed column storage. The
// columns are shared out among up to `threads` threads, each writing only its own.
Eigen::SparseMatrix<double> extract(const Eigen::SparseMatrix<double>& A,
                                    const std::vector<int>& position, int m, int threads = 1) {
  Eigen::SparseMatrix<double> B(m, m);
  int* const start = B.outerIndexPtr();
  const int* const a_start = A.outerIndexPtr();
  const int* const a_row = A.innerIndexPtr();
  const double* const a_value = A.valuePtr();
  start[0] = 0;
  for_parts(threads, std::size_t(A.cols()), [&](int, std::size_t begin, std::size_t end) {
    for (auto c = Eigen::Index(begin); c < Eigen::Index(end); ++c) {
      if (position[c] < 0) continue;
      int kept = 0;
      for (int p = a_start[c]; p < a_start[c + 1]; ++p) kept += position[a_row[p]] >= 0;
      start[position[c] + 1] = kept;
    }
  });
  for (int c = 0; c < m; ++c) start[c + 1] += start[c];  // never more than A holds
  B.resizeNonZeros(static_cast<Eigen::Index>(start[m]));
  for_parts(threads, std::size_t(A.cols()), [&](int, std::size_t begin, std::size_t end) {
    for (auto c = Eigen::Index(begin); c < Eigen::Index(end); ++c) {
      if (position[c] < 0) continue;
      int* row = B.innerIndexPtr() + start[position[c]];
      double* value = B.valuePtr() + start[position[c]];
      for (int p = a_start[c]; p < a_start[c + 1]; ++p) {
        const int r = position[a_row[p]];
        if (r < 0) continue;
        *row++ = r;
        *value++ = a_value[p];
      }
    }
  });
  return B;
}

Eigen::VectorXd extract(const Eigen::VectorXd& v, const std::vector<int>& position, int m) {
  Eigen::VectorXd w(m);
  for (Eigen::Index k = 0; k < v.size(); ++k)
    if (position[k] >= 0) w(position[k]) = v(k);
  return w;
}

}  // namespace

SparseReduced reduce_sparse(const Eigen::SparseMatrix<double>& K, const Eigen::VectorXd& f_mod,
                            const std::vector<int>& free_nodes, int threads) {
  const int n_free = static_cast<int>(free_nodes.size());
  std::vector<int> position(static_cast<std::size_t>(K.cols()), -1);
  // Free nodes are distinct, so each thread writes entries of its own.
  for_parts(threads, free_nodes.size(), [&](int, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) position[free_nodes[i]] = static_cast<int>(i);
  });
  SparseReduced reduced;
  {
    // Swapped in: Eigen's sparse matrix has no move assignment, and this one would copy it.
    Eigen::SparseMatrix<double> K_red = extract(K, position, n_free, threads);
    reduced.K_red.swap(K_red);
  }
  reduced.f_red.resize(n_free);
  for_parts(threads, free_nodes.size(), [&](int, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) reduced.f_red(Eigen::Index(i)) = f_mod(free_nodes[i]);
  });
  reduced.coupled_to_fixed.assign(free_nodes.size(), 0);
  for_parts(threads, free_nodes.size(), [&](int, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      for (Eigen::SparseMatrix<double>::InnerIterator it(K, free_nodes[i]); it; ++it)
        if (position[it.row()] < 0 && it.value() != 0.0) {
          reduced.coupled_to_fixed[i] = 1;
          break;
        }
  });
  return reduced;
}

Eigen::MatrixXd dense_copy(const Eigen::SparseMatrix<double>& K_red) {
  return Eigen::MatrixXd(K_red);
}

// ---------------------------------------------------------------------------------------
// Both paths: the parts of the mesh, the scale of the right-hand side, the checks.

namespace {

// Edge lengths are integrated in single precision (to 6e-8 of each), so a part whose inflow
// and outflow are equal nets less than 1e-7 of the flux through it; more than 1e-6 of it is an
// imbalance of the input, not of rounding.
constexpr double kFluxBalance = 1e-6;

// A connected part of the free nodes that no Dirichlet node holds.
struct FloatingPart {
  int first = 0;  // its lowest free index, held at 0 for the solve
  int n_nodes = 0;
  double net_flux = 0;  // the sum of its right-hand side: its net outward flux
  double flux = 0;      // the sum of the magnitudes
  bool balanced() const { return std::abs(net_flux) <= kFluxBalance * flux; }
};

struct Parts {
  std::vector<signed char> kind;  // per free node: 1 held, 0 floating, -1 unused (zero row)
  std::vector<int> part;          // per free node: its floating part, or -1
  std::vector<FloatingPart> floating;
  int loaded_unused = -1;  // the first unused node with a nonzero right-hand side, if any
};

// The free nodes walked part by part, through the nonzero entries of the symmetric A; a part
// is held when one of its nodes is coupled to a Dirichlet node.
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
    reached[start] = 1;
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
      parts.part[order[p]] = static_cast<int>(parts.floating.size());
      part.net_flux += b(order[p]);
      part.flux += std::abs(b(order[p]));
    }
    parts.floating.push_back(part);
  }
  return parts;
}

// The Error line of a node that takes a flux without any stiffness (its elements have no
// area in double precision: the flux has nowhere to go), else of the first part whose fluxes
// do not balance, or "". Nodes and parts are named by their smallest node number, whatever
// order the system's rows are in.
std::string unbalanced_part(const Parts& parts, const std::vector<int>& free_nodes,
                            const Eigen::VectorXd& b) {
  const auto node_number = [&](std::size_t k) {
    return (free_nodes.empty() ? static_cast<int>(k) : free_nodes[k]) + 1;
  };
  char line[256];
  if (parts.loaded_unused >= 0) {
    std::size_t first = static_cast<std::size_t>(parts.loaded_unused);
    for (std::size_t k = first; k < parts.kind.size(); ++k)
      if (parts.kind[k] == -1 && b(k) != 0.0 && node_number(k) < node_number(first)) first = k;
    std::snprintf(line, sizeof line,
                  "Error: node %d takes a flux (%.6g) but no stiffness: no element around it "
                  "has an area in double precision, so it has no steady solution",
                  node_number(first), b(first));
    return line;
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
    return line;
  }
  return "";
}

// The free nodes that are solved for, numbered in order: every used one but the first node of
// each floating part, which is held at 0. -1 for the others; m is their count.
std::vector<int> solved_positions(const Parts& parts, int& m) {
  std::vector<int> position(parts.kind.size(), -1);
  std::vector<char> anchor(parts.kind.size(), 0);
  for (const FloatingPart& p : parts.floating) anchor[p.first] = 1;
  m = 0;
  for (std::size_t k = 0; k < parts.kind.size(); ++k)
    if (parts.kind[k] != -1 && !anchor[k]) position[k] = m++;
  return position;
}

// The exponent of the power of two that brings the largest |b| into [0.5, 1): the system is
// solved for b / 2^e, an exact division, so that neither the solvers' norms nor their
// residuals overflow or vanish at extreme scales of the mesh.
int scale_exponent(const Eigen::VectorXd& b) {
  if (b.size() == 0) return 0;
  const double largest = b.cwiseAbs().maxCoeff();
  int exponent = 0;
  if (largest > 0 && std::isfinite(largest)) std::frexp(largest, &exponent);
  return exponent;
}

Eigen::VectorXd scaled(const Eigen::VectorXd& b, int exponent) {
  Eigen::VectorXd c(b.size());
  for (Eigen::Index k = 0; k < b.size(); ++k) c(k) = std::ldexp(b(k), exponent);
  return c;
}

// u_red from x, the scaled solution of the solved nodes: each floating part is shifted to a
// mean value of 0 and everything is brought back to the scale of b. False if a value then
// leaves the range of double.
bool compose_solution(const Parts& parts, const std::vector<int>& position,
                      const Eigen::VectorXd& x, int exponent, Eigen::VectorXd& u_red) {
  const auto n = static_cast<Eigen::Index>(position.size());
  u_red = Eigen::VectorXd::Zero(n);
  for (Eigen::Index k = 0; k < n; ++k)
    if (position[k] >= 0) u_red(k) = x(position[k]);
  if (!parts.floating.empty()) {
    // A running mean: a sum of many large values could overflow.
    std::vector<double> mean(parts.floating.size(), 0.0);
    std::vector<int> count(parts.floating.size(), 0);
    for (Eigen::Index k = 0; k < n; ++k)
      if (const int p = parts.part[k]; p >= 0) mean[p] += (u_red(k) - mean[p]) / ++count[p];
    for (Eigen::Index k = 0; k < n; ++k)
      if (const int p = parts.part[k]; p >= 0) u_red(k) -= mean[p];
  }
  for (Eigen::Index k = 0; k < n; ++k) u_red(k) = std::ldexp(u_red(k), exponent);
  return u_red.allFinite();
}

// A direct solve is judged by its backward error, the smallest relative change of A and b
// that x solves exactly: on an ill-conditioned system (elements of aspect ratio 1e4 around a
// node) its residual relative to b alone stays far above the iteration's tolerance. The
// factorizations keep it at a few rounding units (the sparse ones after one step of
// refinement; Householder QR is backward stable as it is).
constexpr double kBackwardError = 1e-12;

// The largest column sum: the infinity norm of a symmetric A.
double norm_of(const Eigen::MatrixXd& A) { return A.cwiseAbs().colwise().sum().maxCoeff(); }
double norm_of(const Eigen::SparseMatrix<double>& A) {
  double norm = 0;
  for (Eigen::Index c = 0; c < A.cols(); ++c) norm = std::max(norm, A.col(c).cwiseAbs().sum());
  return norm;
}

template <class Matrix>
double backward_error(const Matrix& A, const Eigen::VectorXd& b, const Eigen::VectorXd& x,
                      const Eigen::VectorXd& r) {
  if (b.size() == 0) return 0.0;
  const double scale = norm_of(A) * x.lpNorm<Eigen::Infinity>() + b.lpNorm<Eigen::Infinity>();
  const double residual = r.lpNorm<Eigen::Infinity>();
  // An overflow in either is a system beyond double's range, not a small error.
  if (!std::isfinite(scale) || !std::isfinite(residual)) return INFINITY;
  return scale > 0 ? residual / scale : 0.0;
}

// printf format of the line of a system that no solver brought to a small error: the number of
// unknowns, then what was reached.
const char kNotSolved[] =
    "Error: the system of the %d free nodes could not be solved in double "
    "precision (%s)";

const char kTooLarge[] = "Error: the solution exceeds the range of double precision numbers";

}  // namespace

std::vector<char> coupled_to_fixed(const Eigen::MatrixXd& K, const std::vector<int>& free_nodes) {
  std::vector<char> is_free(static_cast<std::size_t>(K.rows()), 0);
  for (const int k : free_nodes) is_free[k] = 1;
  std::vector<char> coupled(free_nodes.size(), 0);
  for (std::size_t i = 0; i < free_nodes.size(); ++i)
    for (Eigen::Index r = 0; r < K.rows() && !coupled[i]; ++r)
      coupled[i] = !is_free[r] && K(r, free_nodes[i]) != 0.0;
  return coupled;
}

FreeSolution solve_free_dense(const Eigen::MatrixXd& K_red, const Eigen::VectorXd& f_red,
                              const std::vector<char>& coupled_to_fixed,
                              const std::vector<int>& free_nodes) {
  FreeSolution solution;
  const Parts parts = find_parts(K_red.sparseView(), coupled_to_fixed, f_red);
  solution.error = unbalanced_part(parts, free_nodes, f_red);
  if (!solution.error.empty()) return solution;
  int m = 0;
  const std::vector<int> position = solved_positions(parts, m);
  const int exponent = scale_exponent(f_red);
  Eigen::MatrixXd K_kept;  // stays empty in the usual case, where every free node is solved
  Eigen::VectorXd b;
  if (m == K_red.cols()) {
    b = scaled(f_red, -exponent);
  } else {
    std::vector<int> kept;
    for (std::size_t k = 0; k < position.size(); ++k)
      if (position[k] >= 0) kept.push_back(static_cast<int>(k));
    K_kept = K_red(kept, kept);
    b = scaled(f_red(kept), -exponent);
  }
  const Eigen::MatrixXd& A = m == K_red.cols() ? K_red : K_kept;
  const Eigen::VectorXd x = solve_dense(A, b);
  const double error = backward_error(A, b, x, b - A * x);
  if (!(error <= kBackwardError)) {
    char reached[64], line[192];
    std::snprintf(reached, sizeof reached, "backward error %.1e", error);
    std::snprintf(line, sizeof line, kNotSolved, m, reached);
    solution.error = line;
    return solution;
  }
  if (!compose_solution(parts, position, x, exponent, solution.u_red)) solution.error = kTooLarge;
  return solution;
}

// ---------------------------------------------------------------------------------------
// Sparse solvers.

namespace {

bool converged(const Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& b,
               const Eigen::VectorXd& x, double tolerance) {
  if (!x.allFinite()) return false;
  const double residual = (b - A * x).norm();
  return residual <= tolerance * b.norm();
}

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

bool cholesky(const Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& b, Eigen::VectorXd& x) {
  Eigen::CholmodSupernodalLLT<Eigen::SparseMatrix<double>, Eigen::Lower> llt;
  // Minimum degree orders these matrices as well as nested dissection, in a tenth of the time.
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

// Sparse QR, for a nonsingular system that is not positive definite.
bool qr(const Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& b, Eigen::VectorXd& x) {
  Eigen::SPQR<Eigen::SparseMatrix<double>> spqr;
  spqr.cholmodCommon()->print = 0;
  reserve_for_blas(0);
  spqr.compute(A);
  if (spqr.cholmodCommon()->status == CHOLMOD_OUT_OF_MEMORY) throw std::bad_alloc();
  if (spqr.info() != Eigen::Success) return false;
  return refined_solve(spqr, A, b, x);
}

// The longest column of A.
int longest_column(const Eigen::SparseMatrix<double>& A) {
  int longest = 0;
  for (Eigen::Index c = 0; c < A.cols(); ++c)
    longest = std::max(longest, A.outerIndexPtr()[c + 1] - A.outerIndexPtr()[c]);
  return longest;
}

// Solves A x = b by the first method whose answer has a small residual; false if none has.
bool solve_positive_definite(Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& b,
                             Eigen::VectorXd& x, SparseSolution& solution,
                             TeamWork* team, const KeptReduction& kept = {}) {
  if (b.size() == 0) {
    x.resize(0);
    return true;
  }
  if (longest_column(A) <= kDenseColumn) {
    solution.iterations = amg_cg(A, b, x, amg_options_for(A), kept, team);
    if (converged(A, b, x, 10 * kCgTolerance)) {
      solution.method = SparseMethod::AmgCg;
      return true;
    }
  }
  if (cholesky(A, b, x)) {
    solution.method = SparseMethod::Cholesky;
    return true;
  }
  if (qr(A, b, x)) {
    solution.method = SparseMethod::QR;
    return true;
  }
  return false;
}

}  // namespace

SparseSolution solve_sparse(SparseReduced& system, const std::vector<int>& free_nodes) {
  Eigen::SparseMatrix<double>& A = system.K_red;
  const Eigen::VectorXd& b = system.f_red;
  SparseSolution solution;
  const Parts parts = find_parts(A, system.coupled_to_fixed, b);
  for (const signed char kind : parts.kind) solution.unused_nodes += kind == -1;
  for (const FloatingPart& p : parts.floating) solution.floating_nodes += p.n_nodes;
  solution.error = unbalanced_part(parts, free_nodes, b);
  if (!solution.error.empty()) return solution;

  int m = 0;
  const std::vector<int> position = solved_positions(parts, m);
  const int exponent = scale_exponent(b);
  Eigen::VectorXd x;
  bool solved = false;
  if (m == A.cols()) {
    // No copy of A.
    solved = solve_positive_definite(A, scaled(b, -exponent), x, solution, system.team,
                                     system.kept);
  } else {
    Eigen::SparseMatrix<double> H = extract(A, position, m);
    solved = solve_positive_definite(H, scaled(extract(b, position, m), -exponent), x, solution,
                                     system.team);
  }
  if (!solved) {
    char line[192];
    std::snprintf(line, sizeof line, kNotSolved, m, "no solver reached a small residual");
    solution.error = line;
    return solution;
  }
  if (!compose_solution(parts, position, x, exponent, solution.u_red)) solution.error = kTooLarge;
  return solution;
}
