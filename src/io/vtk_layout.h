#pragma once
// The sections of the legacy VTK result file, in the order they are written: the mesh part
// (header, POINTS, CELLS, CELL_TYPES), the nodal values (POINT_DATA), and, for a problem run,
// the element values (CELL_DATA). Each writes into an Output and is the same text on any
// number of threads.
#include <Eigen/Dense>
#include <string>
#include <vector>

#include "buffered_output.h"

#include "renumber.h"

struct ElementKind;

// The elements of the result's mesh: T's 1-based node numbers, or the same as indices
// (renumber.h). Made from either where a T is asked for; it refers to them, not copies.
class MeshCells {
 public:
  MeshCells(const Eigen::MatrixXd& T) : T_(&T) {}  // NOLINT: T passes as it always has
  MeshCells(const ElementIndices& elements) : indices_(elements) {}  // NOLINT
  Eigen::Index rows() const { return T_ ? T_->rows() : indices_.rows(); }
  Eigen::Index cols() const { return T_ ? T_->cols() : indices_.cols(); }
  // visit(cells) with cells the T or the ElementIndices: cells(e, i) is the 1-based number.
  template <class Visit>
  decltype(auto) visit(Visit&& v) const {
    return T_ ? v(*T_) : v(indices_);
  }

 private:
  const Eigen::MatrixXd* T_ = nullptr;
  ElementIndices indices_;
};

// Values per element, written after u as the file's CELL_DATA: the flux -k grad u at the
// element's centre (VECTORS flux double) and the region number (SCALARS region int 1). Either
// may be absent; with neither the file has no CELL_DATA section, as a classic run's has not.
struct CellData {
  Eigen::MatrixXd flux;     // one row per element, 2 columns (z written as 0) or 3; or none
  std::vector<int> region;  // one per element; or none
  bool empty() const { return flux.rows() == 0 && region.empty(); }
};

// Everything before the values: it depends on the mesh alone. Rows 0 .. n_elements-1 of T are
// written, their 1-based node numbers as 0-based indices.
void write_mesh_part(Output& out, const ElementKind& kind, int n_elements, const Eigen::MatrixXd& X,
                     const MeshCells& T, int threads);

// The values of the first n_points entries of u, after the mesh part.
void write_point_values(Output& out, Eigen::Index n_points, const Eigen::VectorXd& u, int threads);

// The element values, after the point values; nothing when `cells` is empty.
void write_cell_values(Output& out, const CellData& cells, int n_elements, int threads);

// True when the mesh part reads only inside X and T.
bool mesh_fits(const ElementKind& kind, int n_elements, const Eigen::MatrixXd& X,
               const MeshCells& T);

// Why the file cannot be written, checked before anything is: the reason of the Error line,
// or "". `kind` is the row of `element_kind`, or null for an unknown one.
std::string refusal(const std::string& element_kind, const ElementKind* kind, int n_elements,
                    const Eigen::MatrixXd& X, const MeshCells& T, const Eigen::VectorXd& u,
                    const CellData& cells);
