#pragma once
// Sparse storage of the global matrix for meshes too large for a dense K. The pattern is
// built once from the connectivity and the element matrices are added into it, so memory
// stays proportional to the number of node pairs that share an element.
#include <Eigen/Dense>
#include <Eigen/SparseCore>
#include <utility>

#include "creatematrix.h"

// The node pairs that share an element of rows 0 .. n_elements-1 of T, as a symmetric
// n_mesh_nodes x n_mesh_nodes matrix of zeros in compressed column storage, row indices
// ascending in each column. A node that no element uses has an empty column. Elements with a
// node number outside 1 .. n_mesh_nodes are left out, as the element loop leaves them out.
// Linear in the mesh size.
Eigen::SparseMatrix<double> sparse_pattern(const Eigen::MatrixXd& T, int n_mesh_nodes,
                                           int n_elements);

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

// CreateMatrix with K stored sparse: the same element loop and element matrices, so the
// entries equal those of the dense K. Returns (f, K).
std::pair<Eigen::VectorXd, Eigen::SparseMatrix<double>> CreateSparseMatrix(
    const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_mesh_nodes, int n_elements,
    const ReferenceTables& tables);
