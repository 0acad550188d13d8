#pragma once
// Reduction of the global system to the free nodes and its solution.
#include <Eigen/Dense>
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
