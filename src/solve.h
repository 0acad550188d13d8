#pragma once
// Reduction of the global system to the free nodes and its solution.
#include <Eigen/Dense>
#include <Eigen/SparseCore>
#include <utility>
#include <vector>

// Nodes not listed as Dirichlet nodes, ascending. dirichlet_nodes holds 0-based indices
// below n_nodes, in any order and with repeats allowed.
std::vector<int> free_nodes_of(int n_nodes, std::vector<int> dirichlet_nodes);

// The rows and columns of K and the entries of f_mod that belong to the free nodes.
// Returns (f_red, K_red).
std::pair<Eigen::VectorXd, Eigen::MatrixXd> reduce_dense(const Eigen::MatrixXd& K,
                                                         const Eigen::VectorXd& f_mod,
                                                         const std::vector<int>& free_nodes);

// Column-pivoting Householder QR solve; a singular system still gives a (least-squares
// like) answer, as the dense decomposition does.
Eigen::VectorXd solve_dense(const Eigen::MatrixXd& K_red, const Eigen::VectorXd& f_red);

// u(free_nodes[i]) = u_red(i).
void scatter_free(const std::vector<int>& free_nodes, const Eigen::VectorXd& u_red,
                  Eigen::VectorXd& u);

// Large systems: K is assembled sparse (assembly.h) and the free-node system is solved by a
// sparse method; the dense functions above serve the small ones (global_system.h chooses).

// The free-node system of a sparse K, extracted in time linear in its entries.
struct SparseReduced {
  Eigen::VectorXd f_red;
  Eigen::SparseMatrix<double> K_red;
  // Entry i is 1 when free node i has a nonzero matrix entry with a Dirichlet node: the
  // parts of the mesh that hold none of them are singular.
  std::vector<char> coupled_to_fixed;
};
SparseReduced reduce_sparse(const Eigen::SparseMatrix<double>& K, const Eigen::VectorXd& f_mod,
                            const std::vector<int>& free_nodes);

// The same system as a dense matrix, for a sparse K whose free nodes are few.
Eigen::MatrixXd dense_copy(const Eigen::SparseMatrix<double>& K_red);

// How the connected part that the Dirichlet nodes hold was solved.
enum class SparseMethod {
  None,      // nothing to solve there
  AmgCg,     // conjugate gradients with an algebraic multigrid preconditioner
  Cholesky,  // sparse Cholesky, when the iteration did not converge
  QR,        // rank-revealing sparse QR, when Cholesky failed too
};

struct SparseSolution {
  Eigen::VectorXd u_red;
  SparseMethod method = SparseMethod::None;
  int iterations = 0;      // of the conjugate gradients
  int unused_nodes = 0;    // free nodes whose row and column are zero: they get 0
  int floating_nodes = 0;  // free nodes in parts without a Dirichlet node: solved by sparse QR
};

// Solves K_red u_red = f_red for a symmetric K_red, as the dense QR would: a zero row gives 0,
// and a connected part that no Dirichlet node holds (singular, fixed only up to a constant)
// is solved by rank-revealing QR. The rest, normally everything, goes through the fast path.
// The entries of K_red are moved within their columns during the solve and put back.
SparseSolution solve_sparse(SparseReduced& system);
inline SparseSolution solve_sparse(SparseReduced&& system) { return solve_sparse(system); }
