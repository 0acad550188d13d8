#pragma once
// The element kinds, one row each: what the menu selects, which files a mesh of the kind
// is read from, its reference element and line element, and how the result file writes
// its cells. The menu, the mesh loading, the element factories and the result writer all
// read this table, so a kind is named in one place.
#include <array>
#include <memory>
#include <string>
#include <string_view>

class element;

// Points of a reference element, `count` rows of the kind's `dimension` coordinates listed
// row by row; none where `coords` is null.
struct ReferencePoints {
  const double* coords;
  int count;
};

// The reference element's domain: the unit simplex (corners at the origin and the unit points)
// or the cube [-1, 1]^d.
enum class ReferenceDomain { triangle, quadrilateral, tetrahedron, hexahedron };

struct ElementKind {
  const char* name;  // the key of the factory and the writer: "tri_linear", ...
  // The menu answers that select the kind: dimension, shape ("tri", "quad"; "" where the
  // menu does not ask for one) and order (1 linear, 2 quadratic).
  int dimension;
  const char* shape;
  int order;
  // The line after the menu; null for a kind that no answer selects.
  const char* message;
  int nodes_per_element;
  const char* line_element;  // the boundary edges' element; "" for solids (no boundary files)
  int nodes_per_edge;
  // The five input files are <prefix>_Nodes.dat, ..._Elements.dat, ..._BCInlet.dat,
  // ..._BCOutlet.dat and ..._BCDir.dat; null for a kind without mesh files.
  const char* file_prefix;
  int vtk_cell_type;
  // printf-style connectivity line of the result file: the node count, then the nodes.
  // Only its separators are used; they differ from kind to kind, as they always have.
  const char* vtk_line_format;
  // The reference element; null for a kind that has none.
  std::unique_ptr<element> (*make_reference)();
  ReferenceDomain domain;
  // Its nodes in the element's local order (the plane kinds only).
  ReferencePoints reference_nodes;
  // Where the mesh check looks at det J beyond the Gauss points: a fold may show only there.
  ReferencePoints fold_check_points;

  bool is_simplex() const {
    return domain == ReferenceDomain::triangle || domain == ReferenceDomain::tetrahedron;
  }

  bool selectable() const { return message != nullptr; }
};

// The five plane and solid kinds a run reaches first, then those that no menu answer
// selects: the quadratic tetrahedron (known to the factory and the writer) and the
// hexahedra (known to the writer only).
extern const std::array<ElementKind, 8> kElementKinds;

// The line elements of the boundary edges, by name.
struct LineElementKind {
  const char* name;  // "C1D2", "C1D3"
  std::unique_ptr<element> (*make_reference)();
};
extern const std::array<LineElementKind, 2> kLineElementKinds;

// The row of a kind name; null for an unknown one.
const ElementKind* find_element_kind(std::string_view name);

// The kind a menu selects; null when no selectable kind has these answers.
const ElementKind* menu_kind(int dimension, std::string_view shape, int order);

// True when some plane kind has this shape (the menu refuses an unknown shape later).
bool is_menu_shape(std::string_view shape);

// The menu answers that select a selectable kind: "2 tri 1", "3 1".
std::string menu_answers(const ElementKind& kind);

enum class MeshFile { Nodes, Elements, BCInlet, BCOutlet, BCDir };

// "Tri_Lin_Nodes.dat" for the nodes of "tri_linear", and so on.
std::string mesh_file_name(const ElementKind& kind, MeshFile file);
