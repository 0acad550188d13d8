#pragma once
#include <Eigen/Dense>
#include <utility>

// Dense global matrix K (n_mesh_nodes^2) and right-hand side f of the whole mesh.
// T holds 1-based node numbers; only its first n_elements rows are assembled.
// Returns (f, K).
std::pair<Eigen::VectorXd, Eigen::MatrixXd> CreateMatrix(
    const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, const int& n_mesh_nodes,
    const int& n_elements, const Eigen::MatrixXd& gauss_weights,
    const Eigen::MatrixXd& gauss_coords, const Eigen::MatrixXd& N, const Eigen::MatrixXd& dN);
