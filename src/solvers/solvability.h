#pragma once
// Whether a free-node system has a solution in double precision, and the means of finding it
// whatever the mesh: its parts (a part without a Dirichlet node is singular, solvable only if
// its fluxes balance), the scale of its right side, and the backward error that judges a
// direct solve. Faults of the input are thrown as InputError with their line.
#include <Eigen/Dense>
#include <Eigen/SparseCore>
#include <cstddef>
#include <functional>
#include <vector>

// The 1-based number that a message gives row k of the system: the node number the user wrote.
using NodeNumber = std::function<int(std::size_t)>;
// Row k is node k + 1.
int row_number(std::size_t k);

// A connected part of the free nodes that no Dirichlet node holds.
struct FloatingPart {
  int first = 0;  // its lowest free index, held at 0 for the solve
  int n_nodes = 0;
  double net_flux = 0;  // the sum of its right-hand side: its net outward flux
  double flux = 0;      // the sum of the magnitudes
  bool balanced() const;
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
                 const Eigen::VectorXd& b);

// Throws the InputError of a node that takes a flux without any stiffness (its elements have
// no area in double precision: the flux has nowhere to go), else of the first part whose fluxes
// do not balance. Nodes and parts are named by their smallest node number, whatever order the
// system's rows are in.
void refuse_unbalanced(const Parts& parts, const NodeNumber& node_number, const Eigen::VectorXd& b);

// The free nodes that are solved for, numbered in order: every used one but the first node of
// each floating part, which is held at 0. -1 for the others; m is their count.
std::vector<int> solved_positions(const Parts& parts, int& m);

// The exponent of the power of two that brings the largest |b| into [0.5, 1): the system is
// solved for b / 2^e, an exact division, so that neither the solvers' norms nor their
// residuals overflow or vanish at extreme scales of the mesh.
int scale_exponent(const Eigen::VectorXd& b);
// b times 2^exponent.
Eigen::VectorXd scaled(const Eigen::VectorXd& b, int exponent);

// The exponent of a power of two that brings the largest |A| near 1, or 0 if it lies within
// [2^-256, 2^256] already (so a matrix of usual size is solved as it is).
int matrix_scale_exponent(const Eigen::MatrixXd& A);
// A times 2^exponent.
Eigen::MatrixXd scaled_matrix(const Eigen::MatrixXd& A, int exponent);

// Throws the InputError of a right side beyond the range of double (a flux, a source or a
// convection term whose integral overflows), naming its first node.
void refuse_unbounded(const Eigen::VectorXd& b, const NodeNumber& node_number);

// u_red from x, the scaled solution of the solved nodes: each floating part is shifted to a
// mean value of 0 and everything is brought back to the scale of b. Throws InputError if a
// value then leaves the range of double.
Eigen::VectorXd compose_solution(const Parts& parts, const std::vector<int>& position,
                                 const Eigen::VectorXd& x, int exponent);

// A direct solve is judged by its backward error, the smallest relative change of A and b
// that x solves exactly: on an ill-conditioned system (elements of aspect ratio 1e4 around a
// node) its residual relative to b alone stays far above the iteration's tolerance. The
// factorizations keep it at a few rounding units (the sparse ones after one step of
// refinement; Householder QR is backward stable as it is).
constexpr double kBackwardError = 1e-12;

// The backward error of x with residual r = b - A x (infinite when a norm overflows: a system
// beyond double's range).
double backward_error(const Eigen::MatrixXd& A, const Eigen::VectorXd& b,
                      const Eigen::VectorXd& x, const Eigen::VectorXd& r);
double backward_error(const Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& b,
                      const Eigen::VectorXd& x, const Eigen::VectorXd& r);

// Throws the InputError of a system of m unknowns that no solver brought to a small error;
// `reached` says what was reached.
[[noreturn]] void refuse_unsolved(int m, const char* reached);
