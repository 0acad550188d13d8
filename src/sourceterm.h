#pragma once
#include <Eigen/Dense>

// Volumetric source density at a physical point (a single row of coordinates).
double SourceTerm(const Eigen::MatrixXd& x);
