#pragma once
// Global assembly: the element loop that integrates every element of a mesh, and the two
// stores it adds into, the dense K of small meshes and the sparse K of large ones. Both
// receive the same element matrices in the same order, so they hold the same entries.
#include <Eigen/Dense>
#include <Eigen/SparseCore>
#include <algorithm>
#include <utility>

#include "coefficients.h"
#include "element_matrix.h"
#include "invariant.h"

// The reference-element tables, shared read-only by every element of a mesh.
struct ReferenceTables {
  const Eigen::MatrixXd& gauss_weights;
  const Eigen::MatrixXd& gauss_coords;
  const Eigen::MatrixXd& N;
  const Eigen::MatrixXd& dN;
};

// The element loop shared by every global store (dense, sparse, counting): integrates
// rows 0 .. n_elements-1 of T in ascending order and hands each element to
//
//   add(Eigen::Index e, const Eigen::VectorXi& nodes,
//       const Eigen::VectorXd& fe, const Eigen::MatrixXd& Ke)
//
// where nodes holds the element's 0-based node indices in its local order (entry i
// belongs to row i of fe and to row and column i of Ke). The three references are valid
// only during the call; the loop allocates nothing per element.
//
// A stored node number t addresses index (int)(t - 1.0). Every node number of the first
// n_elements rows must lie in 1 .. n_mesh_nodes (the reader checks them), n_mesh_nodes must
// not exceed X's rows nor n_elements T's: a breach is a bug and stops the program, so that
// no sink is handed an index past the end of its storage.
template <class Sink>
void assemble_elements(const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_mesh_nodes,
                       int n_elements, const ReferenceTables& tables, Sink&& add) {
  FEM_INVARIANT(n_mesh_nodes >= 0 && n_mesh_nodes <= X.rows() && n_elements >= 0 &&
                n_elements <= T.rows());
  const Eigen::Index n_en = T.cols();
  const double past_last_node = static_cast<double>(n_mesh_nodes) + 1.0;

  ElementKernel kernel(tables.gauss_weights, tables.gauss_coords, tables.dN, tables.N,
                       static_cast<int>(n_en));
  Eigen::VectorXi nodes(n_en);
  Eigen::MatrixXd Xe(n_en, X.cols());
  for (Eigen::Index e = 0; e < n_elements; ++e) {
    for (Eigen::Index i = 0; i < n_en; ++i) {
      const double t = T(e, i);
      FEM_INVARIANT(t >= 1.0 && t < past_last_node);  // also false for NaN
      nodes(i) = static_cast<int>(t - 1.0);
      Xe.row(i) = X.row(nodes(i));
    }
    kernel.compute(Xe);
    add(e, static_cast<const Eigen::VectorXi&>(nodes), kernel.fe(), kernel.Ke());
  }
}

// Dense global matrix K (n_mesh_nodes^2) and right-hand side f of the whole mesh.
// T holds 1-based node numbers; only its first n_elements rows are assembled.
// Returns (f, K).
std::pair<Eigen::VectorXd, Eigen::MatrixXd> CreateMatrix(
    const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, const int& n_mesh_nodes,
    const int& n_elements, const Eigen::MatrixXd& gauss_weights,
    const Eigen::MatrixXd& gauss_coords, const Eigen::MatrixXd& N, const Eigen::MatrixXd& dN);

// Sparse storage, for meshes too large for a dense K: the pattern is built once from the
// connectivity and the element matrices are added into it, so memory stays proportional to
// the number of node pairs that share an element.

// The node pairs that share an element of rows 0 .. n_elements-1 of T, as a symmetric
// n_mesh_nodes x n_mesh_nodes matrix of zeros in compressed column storage, row indices
// ascending in each column. A node that no element uses has an empty column. The node numbers
// must lie in 1 .. n_mesh_nodes, as for the element loop. Linear in the mesh size; the nodes
// are shared out among up to `threads` threads. Throws std::length_error when the pattern has
// more entries than the sparse matrix can index.
Eigen::SparseMatrix<double> sparse_pattern(const Eigen::MatrixXd& T, int n_mesh_nodes,
                                           int n_elements, int threads = 1);

// Adds element matrices and vectors into a K made by sparse_pattern (and the matching f):
// the second store of the element loop, beside the dense one. Every entry receives its
// contributions in element order and, within an element, row by row, as the dense K does,
// so both stores hold the same values.
class SparseSink {
 public:
  SparseSink(Eigen::SparseMatrix<double>& K, Eigen::VectorXd& f) : K_(K), f_(f) {}

  void operator()(Eigen::Index e, const Eigen::VectorXi& nodes, const Eigen::VectorXd& fe,
                  const Eigen::MatrixXd& Ke);

 private:
  Eigen::SparseMatrix<double>& K_;
  Eigen::VectorXd& f_;
};

// CreateMatrix with K stored sparse: the same element matrices, each entry of K and f
// receiving its contributions in the order SparseSink adds them, so the entries equal those
// of the dense K. On up to `threads` threads, each owning the columns of a range of nodes:
// the sums are the same whatever their number. Returns (f, K).
std::pair<Eigen::VectorXd, Eigen::SparseMatrix<double>> CreateSparseMatrix(
    const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_mesh_nodes, int n_elements,
    const ReferenceTables& tables, int threads = 1);

// The columns first .. end - 1 of CreateSparseMatrix's K (an n_mesh_nodes x (end - first)
// matrix) and the same entries of f, each with the same bits, from the elements that have one
// of these nodes: a share of the assembly that ranks holding the whole mesh split among them.
std::pair<Eigen::VectorXd, Eigen::SparseMatrix<double>> CreateSparseColumns(
    const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_mesh_nodes, int n_elements,
    const ReferenceTables& tables, int first, int end, int threads = 1);

// The assembly of a problem's own data: the conductivity and source of each element's
// material (coefficients.h), on the rules given, into the dense store or the sparse one (on up
// to `threads` threads, each entry summed in the order of the classic element loop). A fault
// found at a point throws its InputError, after every thread has stopped.
std::pair<Eigen::VectorXd, Eigen::MatrixXd> CreateMatrix(const Eigen::MatrixXd& X,
                                                         const Eigen::MatrixXd& T,
                                                         int n_mesh_nodes, int n_elements,
                                                         const DomainData& data,
                                                         const CoefficientKernel::Rules& rules);
std::pair<Eigen::VectorXd, Eigen::SparseMatrix<double>> CreateSparseMatrix(
    const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_mesh_nodes, int n_elements,
    const DomainData& data, const CoefficientKernel::Rules& rules, int threads = 1);
