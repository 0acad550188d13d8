#pragma once
#include <Eigen/Dense>
#include <iostream>
#include <string>

// Writes the mesh and the nodal field u as the legacy VTK file `file_name` ("MyParaviewFile.vtk"
// in the working directory by default), through a temporary file beside it, renamed when
// complete. The points and the values are each declared float, or double if a non-zero
// magnitude lies outside float's normal range. Writes "Paraview_writer" to `console` when
// done; returns false after one "Error" line there if it cannot, leaving an earlier result
// file as it was. The text is formatted on up to `threads` threads; it is the same for any
// number.
bool paraview_writer(const std::string& element_kind, int n_elements, const Eigen::MatrixXd& X,
                     const Eigen::MatrixXd& T, const Eigen::VectorXd& u,
                     std::ostream& console = std::cout, int threads = 1,
                     const std::string& file_name = "MyParaviewFile.vtk");
