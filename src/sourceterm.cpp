/*
 * Gives a source term of zero, whatever matrix is passed.
 */
#include "sourceterm.h"

double SourceTerm(const Eigen::MatrixXd& /*x*/) { return 0.0; }
