/*
 * Gives the three-argument template's product by value, in a new matrix.
 */
#include "isopar.h"

Eigen::MatrixXd Isopar(const Eigen::MatrixXd& A, const Eigen::MatrixXd& B) {
  Eigen::MatrixXd x;
  Isopar(A, B, x);
  return x;
}
