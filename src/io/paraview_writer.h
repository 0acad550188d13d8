#pragma once
// The result file in one call: the mesh, the nodal field u and, for a problem run, the element
// values, as legacy VTK. Its layout is vtk_layout.h's; result_writer.h writes the same file
// in two steps.
#include <Eigen/Dense>
#include <iostream>
#include <string>

#include "vtk_layout.h"

// Writes the file `file_name` ("MyParaviewFile.vtk" in the working directory by default) as an
// AtomicFile: complete, or not at all. The points and the values are each declared float, or
// double if a non-zero magnitude lies outside float's normal range. Writes "Paraview_writer"
// to `console` when done. Throws InputError, whose line is "Error: cannot write <file>: <reason>",
// when it cannot, leaving an earlier result file as it was. The text is formatted on up to
// `threads` threads; it is the same for any number.
void paraview_writer(const std::string& element_kind, int n_elements, const Eigen::MatrixXd& X,
                     const MeshCells& T, const Eigen::VectorXd& u,
                     std::ostream& console = std::cout, int threads = 1,
                     const std::string& file_name = "MyParaviewFile.vtk",
                     const CellData& cells = CellData());
