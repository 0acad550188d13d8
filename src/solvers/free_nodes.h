#pragma once
// The global system reduced to its free nodes, the nodes whose value is not prescribed: their
// rows and columns of K, and their entries of the right side with the prescribed values
// carried over (f_mod - K_fd u_d).
#include <Eigen/Dense>
#include <Eigen/SparseCore>
#include <utility>
#include <vector>

// The Dirichlet condition: node nodes[i] (0-based) is held at values[i]. Nodes may come in any
// order and more than once; such a node holds its first value (the caller refuses one listed
// with two different values).
struct PrescribedValues {
  std::vector<int> nodes;
  std::vector<double> values;  // one a node

  // Every value 0: nothing is carried into the right side.
  bool all_zero() const;
};

// Nodes not listed as Dirichlet nodes, ascending. dirichlet_nodes holds 0-based indices
// below n_nodes, in any order and with repeats allowed.
std::vector<int> free_nodes_of(int n_nodes, std::vector<int> dirichlet_nodes);

// f_mod - K u_d, where u_d holds the prescribed values and 0 at the free nodes: the right side
// whose free entries the reduced system takes. Each prescribed node counts once, its terms
// added in ascending order of the nodes.
Eigen::VectorXd lifted(const Eigen::MatrixXd& K, const Eigen::VectorXd& f_mod,
                       const PrescribedValues& prescribed);
Eigen::VectorXd lifted(const Eigen::SparseMatrix<double>& K, const Eigen::VectorXd& f_mod,
                       const PrescribedValues& prescribed);

// The rows and columns of K and the entries of f that belong to the free nodes.
// Returns (f_red, K_red).
std::pair<Eigen::VectorXd, Eigen::MatrixXd> reduce_dense(const Eigen::MatrixXd& K,
                                                         const Eigen::VectorXd& f,
                                                         const std::vector<int>& free_nodes);

// Entry i is 1 when free node i has a nonzero entry of K with a Dirichlet node.
std::vector<char> coupled_to_fixed(const Eigen::MatrixXd& K, const std::vector<int>& free_nodes);

// The free-node system of a sparse K, extracted in time linear in its entries.
struct SparseReduced {
  Eigen::VectorXd f_red;
  Eigen::SparseMatrix<double> K_red;
  // Entry i is 1 when free node i has a nonzero matrix entry with a Dirichlet node: the
  // parts of the mesh that hold none of them are singular.
  std::vector<char> coupled_to_fixed;
};
// The work is shared out among up to `threads` threads; the outcome is the same.
SparseReduced reduce_sparse(const Eigen::SparseMatrix<double>& K, const Eigen::VectorXd& f,
                            const std::vector<int>& free_nodes, int threads = 1);

// The same system as a dense matrix, for a sparse K whose free nodes are few.
Eigen::MatrixXd dense_copy(const Eigen::SparseMatrix<double>& K_red);

// The rows and columns of a symmetric A whose position is not -1, renumbered by position
// (which must keep the order of the kept indices), m of them, in compressed column storage.
// The columns are shared out among up to `threads` threads, each writing only its own.
Eigen::SparseMatrix<double> kept_rows_and_columns(const Eigen::SparseMatrix<double>& A,
                                                  const std::vector<int>& position, int m,
                                                  int threads = 1);
// The entries of v whose position is not -1, in that order.
Eigen::VectorXd kept_entries(const Eigen::VectorXd& v, const std::vector<int>& position, int m);

// u(free_nodes[i]) = u_red(i).
void scatter_free(const std::vector<int>& free_nodes, const Eigen::VectorXd& u_red,
                  Eigen::VectorXd& u);
