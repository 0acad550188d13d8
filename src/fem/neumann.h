#pragma once
#include <Eigen/Dense>
#include <string>

// Reference tables of a line element, as set_values, Gauss_points and shape_functions
// return them.
struct LineTables {
  Eigen::MatrixXd gauss_weights;  // 1 x n_gauss
  Eigen::MatrixXd gauss_coords;   // n_gauss x 1
  Eigen::MatrixXd N;              // n_gauss x n_nodes
};

// Adds, for each of the first n_edges rows of `edges` (1-based node numbers in the line
// element's node order), the flux q times each shape function integrated along the edge
// into target. Edges are taken as straight between their end nodes, whose distance is
// rounded to single precision; the middle node of a 3-node edge does not change it. Node
// numbers outside 1 .. X.rows(), or tables that do not match, are a bug and stop the program.
void integrate_flux(const Eigen::MatrixXd& X, const Eigen::MatrixXd& edges, int n_edges,
                    const LineTables& line, float q, Eigen::VectorXd& target);
// The same with a flux held in double: the float one widened gives the same bits.
void integrate_flux(const Eigen::MatrixXd& X, const Eigen::MatrixXd& edges, int n_edges,
                    const LineTables& line, double q, Eigen::VectorXd& target);
