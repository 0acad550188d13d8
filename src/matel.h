#pragma once
#include <Eigen/Dense>
#include <utility>

// Element diffusion matrix Ke (n x n) and source vector fe (n) of one element by Gauss
// quadrature; the column count of gauss_coords (2 or 3) chooses the branch.
// Returns (fe, Ke).
std::pair<Eigen::VectorXd, Eigen::MatrixXd> MatEl(const Eigen::MatrixXd& Xe, int n,
                                                  const Eigen::MatrixXd& gauss_weights,
                                                  const Eigen::MatrixXd& gauss_coords,
                                                  const Eigen::MatrixXd& dN,
                                                  const Eigen::MatrixXd& N);
