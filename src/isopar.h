#pragma once
#include <Eigen/Dense>

// transpose(B) * A: with A = Xe (nodes x coordinates) and B the shape values of one
// Gauss point as a column, the physical coordinates of that point as a single row.
Eigen::MatrixXd Isopar(const Eigen::MatrixXd& A, const Eigen::MatrixXd& B);
