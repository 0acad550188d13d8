#pragma once
#include <Eigen/Dense>
#include <string>

// Writes the mesh and the nodal field u as the legacy VTK file "MyParaviewFile.vtk" in the
// working directory. Returns false (after one "Error" line on stdout) if it cannot.
bool paraview_writer(const std::string& element_kind, int n_elements, const Eigen::MatrixXd& X,
                     const Eigen::MatrixXd& T, const Eigen::VectorXd& u);
