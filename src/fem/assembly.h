#pragma once
// Global assembly: the element loop that integrates every element of a mesh, and the two
// stores it adds into, the dense K of small meshes and the sparse K of large ones. Both
// receive the same element matrices in the same order, so they hold the same entries.
#include <Eigen/Dense>
#include <Eigen/SparseCore>
#include <algorithm>
#include <string_view>
#include <utility>

#include "coefficients.h"
#include "element_matrix.h"
#include "input_error.h"
#include "invariant.h"
#include "renumber.h"

// The reference-element tables, shared read-only by every element of a mesh.
struct ReferenceTables {
  const Eigen::MatrixXd& gauss_weights;
  const Eigen::MatrixXd& gauss_coords;
  const Eigen::MatrixXd& N;
  const Eigen::MatrixXd& dN;
  // The name of the mesh's elements file, for the line of TooManyMatrixEntries; empty where
  // no one reads that line (the solving ranks only report the fault to rank 0).
  std::string_view elements_file = {};
};

// The elements couple more node pairs than a sparse matrix can index (INT_MAX entries):
// "Error: <elements file>: the elements couple more node pairs than ...".
class TooManyMatrixEntries : public InputError {
 public:
  explicit TooManyMatrixEntries(std::string_view elements_file);
};

// An element kernel integrates one element at a time:
//
//   compute(Eigen::Index e, const Eigen::MatrixXd& Xe)  element e, node k at row k of Xe
//   fe(), Ke()                                          its results, until the next call
//
// CoefficientKernel (coefficients.h) integrates a problem's data; TablesKernel is ElementKernel
// on the reference tables, the classic run's integrals.
class TablesKernel {
 public:
  TablesKernel(const ReferenceTables& tables, int n_en)
      : kernel_(tables.gauss_weights, tables.gauss_coords, tables.dN, tables.N, n_en) {}
  void compute(Eigen::Index, const Eigen::MatrixXd& Xe) { kernel_.compute(Xe); }
  const Eigen::VectorXd& fe() const { return kernel_.fe(); }
  const Eigen::MatrixXd& Ke() const { return kernel_.Ke(); }

 private:
  ElementKernel kernel_;
};

// The element loop shared by every global store (dense, sparse, counting): for each element
// that `elements` yields, in its order, integrates it with `kernel` and hands it to
//
//   add(Eigen::Index e, const Eigen::VectorXi& nodes,
//       const Eigen::VectorXd& fe, const Eigen::MatrixXd& Ke)
//
// where nodes holds the element's 0-based node indices in its local order (entry i
// belongs to row i of fe and to row and column i of Ke). The three references are valid
// only during the call; the loop allocates nothing per element. `elements(nodes, visit)`
// writes the nodes of each element it yields into `nodes` (n_en entries, rows of X) and
// then calls visit(e).
template <class Kernel, class Elements, class Sink>
void integrate_elements(const Eigen::MatrixXd& X, Eigen::Index n_en, Kernel& kernel,
                        Elements&& elements, Sink&& add) {
  Eigen::VectorXi nodes(n_en);
  Eigen::MatrixXd Xe(n_en, X.cols());
  elements(nodes, [&](Eigen::Index e) {
    for (Eigen::Index i = 0; i < n_en; ++i) Xe.row(i) = X.row(nodes(i));
    kernel.compute(e, Xe);
    add(e, static_cast<const Eigen::VectorXi&>(nodes), kernel.fe(), kernel.Ke());
  });
}

// The element loop over rows 0 .. n_elements-1 of T, in ascending order.
//
// A stored node number t addresses index (int)(t - 1.0). Every node number of the first
// n_elements rows must lie in 1 .. n_mesh_nodes (the reader checks them), n_mesh_nodes must
// not exceed X's rows nor n_elements T's: a breach is a bug and stops the program, so that
// no sink is handed an index past the end of its storage.
template <class Kernel, class Sink>
void integrate_rows(const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_mesh_nodes,
                    int n_elements, Kernel& kernel, Sink&& add) {
  FEM_INVARIANT(n_mesh_nodes >= 0 && n_mesh_nodes <= X.rows() && n_elements >= 0 &&
                n_elements <= T.rows());
  const Eigen::Index n_en = T.cols();
  const double past_last_node = static_cast<double>(n_mesh_nodes) + 1.0;
  const auto rows_of_T = [&](Eigen::VectorXi& nodes, auto&& visit) {
    for (Eigen::Index e = 0; e < n_elements; ++e) {
      for (Eigen::Index i = 0; i < n_en; ++i) {
        const double t = T(e, i);
        FEM_INVARIANT(t >= 1.0 && t < past_last_node);  // also false for NaN
        nodes(i) = static_cast<int>(t - 1.0);
      }
      visit(e);
    }
  };
  integrate_elements(X, n_en, kernel, rows_of_T, add);
}

// integrate_rows with the classic integrals of the reference tables.
template <class Sink>
void assemble_elements(const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_mesh_nodes,
                       int n_elements, const ReferenceTables& tables, Sink&& add) {
  TablesKernel kernel(tables, static_cast<int>(T.cols()));
  integrate_rows(X, T, n_mesh_nodes, n_elements, kernel, add);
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
// are shared out among up to `threads` threads. Throws TooManyMatrixEntries, naming
// elements_file, when the pattern has more entries than the sparse matrix can index.
Eigen::SparseMatrix<double> sparse_pattern(const Eigen::MatrixXd& T, int n_mesh_nodes,
                                           int n_elements, int threads = 1,
                                           std::string_view elements_file = {});

// Adds element matrices and vectors into a K made by sparse_pattern (and the matching f):
// the second store of the element loop, beside the dense one. Every entry receives its
// contributions in element order and, within an element, row by row, as the dense K does,
// so both stores hold the same values.
class SparseSink {
 public:
  // K holds every column of the mesh's matrix.
  SparseSink(Eigen::SparseMatrix<double>& K, Eigen::VectorXd& f)
      : SparseSink(K, f, 0, 0, static_cast<int>(K.cols())) {}
  // K holds the columns first .. first + K.cols() - 1 of the mesh's matrix, f the same
  // entries; only those of the nodes lo .. hi - 1 among them receive contributions.
  SparseSink(Eigen::SparseMatrix<double>& K, Eigen::VectorXd& f, int first, int lo, int hi)
      : K_(K), f_(f), first_(first), lo_(lo), hi_(hi) {}

  void operator()(Eigen::Index e, const Eigen::VectorXi& nodes, const Eigen::VectorXd& fe,
                  const Eigen::MatrixXd& Ke);

 private:
  Eigen::SparseMatrix<double>& K_;
  Eigen::VectorXd& f_;
  int first_, lo_, hi_;
};

// CreateMatrix with K stored sparse: the same element matrices, each entry of K and f
// receiving its contributions in the order SparseSink adds them, so the entries equal those
// of the dense K. On up to `threads` threads, each owning the columns of a range of nodes:
// the sums are the same whatever their number. Throws TooManyMatrixEntries as sparse_pattern
// does. Returns (f, K).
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
                                                         const Eigen::MatrixXd& T, int n_mesh_nodes,
                                                         int n_elements, const DomainData& data,
                                                         const CoefficientKernel::Rules& rules);
// elements_file names the mesh in the line of TooManyMatrixEntries.
std::pair<Eigen::VectorXd, Eigen::SparseMatrix<double>> CreateSparseMatrix(
    const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_mesh_nodes, int n_elements,
    const DomainData& data, const CoefficientKernel::Rules& rules, int threads = 1,
    std::string_view elements_file = {});

// Elements given as 0-based node indices (ElementIndices, renumber.h), in place of T's 1-based
// numbers: half the memory, and read where they are, not copied.
// The sparse CreateSparseMatrix above on such elements: the same K and f, to the bit, as on
// the T they were made from. Every index must lie in 0 .. n_mesh_nodes - 1.
std::pair<Eigen::VectorXd, Eigen::SparseMatrix<double>> CreateSparseMatrix(
    const Eigen::MatrixXd& X, const ElementIndices& elements, int n_mesh_nodes,
    const DomainData& data, const CoefficientKernel::Rules& rules, int threads = 1,
    std::string_view elements_file = {});
