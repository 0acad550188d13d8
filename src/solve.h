#pragma once
#include <Eigen/Dense>
#include <vector>

// Nodes not listed as Dirichlet nodes, ascending. dirichlet_nodes holds 0-based indices
// below n_nodes, in any order and with repeats allowed.
std::vector<int> free_nodes_of(int n_nodes, std::vector<int> dirichlet_nodes);

// Solves the system reduced to the free nodes with a column-pivoting Householder QR and
// writes the solution into the free entries of u (the other entries are left as they are).
void solve_dense_reduced(const Eigen::MatrixXd& K, const Eigen::VectorXd& f_mod,
                         const std::vector<int>& free_nodes, Eigen::VectorXd& u);
