#include "vtk_layout.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "element_kinds.h"
#include "invariant.h"

using namespace number_text;

namespace {

// Literal text between the fields of a connectivity line, short enough to copy in one move.
struct Separator {
  char text[4];
  std::size_t size;
};

// Splits a connectivity format into the text around its conversions: seps[c] precedes node
// column c, seps.back() ends the line.
std::vector<Separator> separators(const char* format) {
  std::vector<Separator> seps;
  std::string cur;
  bool first = true;
  auto add = [&] {
    Separator sep{};
    FEM_INVARIANT(cur.size() <= sizeof sep.text);  // the kind table has no longer text
    std::memcpy(sep.text, cur.data(), cur.size());
    sep.size = cur.size();
    seps.push_back(sep);
  };
  for (const char* p = format; *p;) {
    if (*p == '%') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
      ++p;  // conversion letter
      if (!first) add();
      first = false;
      cur.clear();
    } else {
      cur += *p++;
    }
  }
  add();
  return seps;
}

// Readers take a section declared float in single precision: a magnitude above float's
// largest becomes infinite or stops the reader, one below its smallest normal loses its
// digits or becomes 0. Such a section is declared double; every other keeps float.
const char* value_type(const Eigen::Ref<const Eigen::MatrixXd>& values) {
  const double largest = std::numeric_limits<float>::max();
  const double smallest = std::numeric_limits<float>::min();
  for (Eigen::Index j = 0; j < values.cols(); ++j)
    for (Eigen::Index i = 0; i < values.rows(); ++i) {
      const double a = std::fabs(values(i, j));
      if (a > largest || (a < smallest && a != 0.0)) return "double";
    }
  return "float";
}

// "<title> <count>\n" with the count right-aligned in 8, after an empty line.
void put_section_line(Output& out, const char* title, Eigen::Index count) {
  char* p = out.reserve(64);
  *p++ = '\n';
  p = put_text(p, title);
  *p++ = ' ';
  p = put_int_width(p, count, 8);
  *p++ = '\n';
  out.commit(p);
}

// Three coordinates of a row, the third 0 for two columns: "%14.8E %14.8E %14.8E\n".
template <class Matrix>
char* put_xyz(char* p, const Matrix& M, Eigen::Index i, bool has_z) {
  p = put_e14_8(p, M(i, 0));
  *p++ = ' ';
  p = put_e14_8(p, M(i, 1));
  *p++ = ' ';
  p = put_e14_8(p, has_z ? M(i, 2) : 0.0);
  *p++ = '\n';
  return p;
}

// The column of T that gives each node of a VTK cell, in VTK's order. The program's tetrahedra
// have node 3 on the side of face 0-1-2 that its right-hand normal points away from (det J > 0
// on its reference element); VTK's have it on the other side, and its filters (cell sizes,
// ParaView's Integrate Variables) give such a cell a negative volume. Swapping the first two
// corners turns it; the mid-edge nodes follow VTK's edges 0-1, 1-2, 2-0, 0-3, 1-3, 2-3 of the
// swapped corners. Every other cell is written in the column order of T.
std::vector<int> vtk_columns(const ElementKind& kind) {
  std::vector<int> columns(static_cast<std::size_t>(kind.nodes_per_element));
  for (int c = 0; c < kind.nodes_per_element; ++c) columns[static_cast<std::size_t>(c)] = c;
  if (kind.vtk_cell_type == 10 && kind.nodes_per_element == 4) columns = {1, 0, 2, 3};
  if (kind.vtk_cell_type == 24 && kind.nodes_per_element == 10)
    columns = {1, 0, 2, 3, 4, 6, 5, 8, 7, 9};
  return columns;
}

}  // namespace

void write_mesh_part(Output& out, const ElementKind& kind, int n_elements, const Eigen::MatrixXd& X,
                     const MeshCells& cells, int threads) {
  const Eigen::Index n_points = X.rows();
  const bool has_z = X.cols() >= 3;
  const char* const points_type = value_type(X.leftCols(has_z ? 3 : 2));
  const std::vector<Separator> seps = separators(kind.vtk_line_format);
  const std::vector<int> columns = vtk_columns(kind);
  char prefix[kMaxNumber];  // the node count, right-aligned in 4
  const std::size_t prefix_size =
      static_cast<std::size_t>(put_int_width(prefix, kind.nodes_per_element, 4) - prefix);
  const std::size_t cell_line_max =
      prefix_size + seps.size() * sizeof(Separator::text) + kind.nodes_per_element * kMaxNumber;

  out.put(
      "# vtk DataFile Version 1.0\nECM-CELL DIFFUSION-MECHANICS\nASCII\n\n"
      "DATASET UNSTRUCTURED_GRID\n");
  char* p = out.reserve(64);
  p = put_text(p, "POINTS ");
  p = put_int_width(p, n_points, 8);
  *p++ = ' ';
  p = put_text(p, points_type);
  *p++ = '\n';
  out.commit(p);

  put_items(out, n_points, 3 * kMaxNumber + 3, threads,
            [&](char* p, Eigen::Index i) { return put_xyz(p, X, i, has_z); });

  p = out.reserve(64);
  p = put_text(p, "\nCELLS ");
  p = put_int_width(p, n_elements, 8);
  *p++ = ' ';
  p = put_int_width(p, static_cast<long long>(n_elements) * (kind.nodes_per_element + 1), 8);
  *p++ = '\n';
  out.commit(p);

  cells.visit([&](const auto& T) {
    put_items(out, n_elements, cell_line_max, threads, [&](char* p, Eigen::Index e) {
      std::memcpy(p, prefix, prefix_size);
      p += prefix_size;
      for (int c = 0; c < kind.nodes_per_element; ++c) {
        std::memcpy(p, seps[c].text, sizeof seps[c].text);
        p += seps[c].size;
        // Node numbers are whole numbers checked by the caller; printed 0-based.
        p = put_int(p, static_cast<long long>(T(e, columns[static_cast<std::size_t>(c)]) - 1.0));
      }
      std::memcpy(p, seps.back().text, sizeof seps.back().text);
      return p + seps.back().size;
    });
  });

  put_section_line(out, "CELL_TYPES", n_elements);
  char type_line[kMaxNumber];
  char* type_end = type_line;
  *type_end++ = ' ';
  type_end = put_int_width(type_end, kind.vtk_cell_type, 4);
  *type_end++ = ' ';
  *type_end++ = '\n';
  const std::size_t type_len = static_cast<std::size_t>(type_end - type_line);
  put_items(out, n_elements, type_len, threads, [&](char* p, Eigen::Index) {
    std::memcpy(p, type_line, type_len);
    return p + type_len;
  });
}

void write_point_values(Output& out, Eigen::Index n_points, const Eigen::VectorXd& u,
                        int threads) {
  const char* const values_type = value_type(u.head(n_points));
  put_section_line(out, "POINT_DATA", n_points);
  out.put(std::string("SCALARS Ux ") + values_type + "\nLOOKUP_TABLE default\n");
  put_items(out, n_points, kMaxNumber + 1, threads, [&](char* p, Eigen::Index i) {
    p = put_e14_8(p, u(i));
    *p++ = '\n';
    return p;
  });
}

void write_cell_values(Output& out, const CellData& cells, int n_elements, int threads) {
  if (cells.empty()) return;
  put_section_line(out, "CELL_DATA", n_elements);
  if (cells.flux.rows() > 0) {
    const bool has_z = cells.flux.cols() >= 3;
    out.put("VECTORS flux double\n");
    put_items(out, n_elements, 3 * kMaxNumber + 3, threads,
              [&](char* p, Eigen::Index e) { return put_xyz(p, cells.flux, e, has_z); });
  }
  if (!cells.region.empty()) {
    out.put("SCALARS region int 1\nLOOKUP_TABLE default\n");
    put_items(out, n_elements, kMaxNumber + 1, threads, [&](char* p, Eigen::Index e) {
      p = put_int(p, cells.region[static_cast<std::size_t>(e)]);
      *p++ = '\n';
      return p;
    });
  }
}

bool mesh_fits(const ElementKind& kind, int n_elements, const Eigen::MatrixXd& X,
               const MeshCells& T) {
  return X.cols() >= 2 && n_elements >= 0 && n_elements <= T.rows() &&
         (n_elements == 0 || T.cols() >= kind.nodes_per_element);
}

namespace {

const char* not_finite(double v) { return std::isnan(v) ? "NaN" : "infinite"; }

std::string cell_refusal(const CellData& cells, int n_elements) {
  const bool flux_fits = cells.flux.rows() == 0 ||
                         (cells.flux.rows() == n_elements && cells.flux.cols() >= 2);
  const bool region_fits =
      cells.region.empty() || cells.region.size() == static_cast<std::size_t>(n_elements);
  if (!flux_fits || !region_fits) return "mesh and element values sizes do not match";
  for (Eigen::Index e = 0; e < cells.flux.rows(); ++e)
    for (Eigen::Index c = 0; c < std::min<Eigen::Index>(3, cells.flux.cols()); ++c)
      if (!std::isfinite(cells.flux(e, c)))
        return "the flux in element " + std::to_string(e + 1) + " is not finite (" +
               not_finite(cells.flux(e, c)) + ")";
  return "";
}

}  // namespace

std::string refusal(const std::string& element_kind, const ElementKind* kind, int n_elements,
                    const Eigen::MatrixXd& X, const MeshCells& T, const Eigen::VectorXd& u,
                    const CellData& cells) {
  if (kind == nullptr) return "unknown element kind \"" + element_kind + "\"";
  if (!mesh_fits(*kind, n_elements, X, T) || u.size() < X.rows())
    return "mesh and solution sizes do not match";
  // A value that overflowed or a 0/0 in the solution is refused, not written as text that
  // viewers read as a number; an earlier result stays as it was.
  for (Eigen::Index i = 0; i < X.rows(); ++i)
    if (!std::isfinite(u(i)))
      return "the solution at node " + std::to_string(i + 1) + " is not finite (" +
             not_finite(u(i)) + ")";
  return cell_refusal(cells, n_elements);
}
