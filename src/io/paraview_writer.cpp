/*
 * Checks the input and the target name before it creates a file, then writes mesh, point values
 * and cell values through one buffer and commits them under the result's name.
 */
#include "paraview_writer.h"

#include "atomic_file.h"
#include "element_kinds.h"
#include "input_error.h"

void paraview_writer(const std::string& element_kind, int n_elements, const Eigen::MatrixXd& X,
                     const MeshCells& T, const Eigen::VectorXd& u, std::ostream& console,
                     int threads, const std::string& file_name, const CellData& cells) {
  const ElementKind* kind = find_element_kind(element_kind);
  std::string refused = refusal(element_kind, kind, n_elements, X, T, u, cells);
  if (refused.empty()) refused = special_result_target(file_name);
  if (!refused.empty()) throw InputError("Error: cannot write " + file_name + ": " + refused);

  AtomicFile file(file_name);
  int error = 0;
  {
    Output out(file.fd());
    write_mesh_part(out, *kind, n_elements, X, T, threads);
    write_point_values(out, X.rows(), u, threads);
    write_cell_values(out, cells, n_elements, threads);
    // Flushed before error() is read, so that a failure in writing the last buffered bytes also
    // reaches commit().
    out.flush();
    error = out.error();
  }
  file.commit(error);
  console << "Paraview_writer" << std::endl;
}
