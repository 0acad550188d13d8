#include "element_kinds.h"

#include "element.h"
#include "invariant.h"

namespace {

template <class E>
std::unique_ptr<element> make() {
  return std::make_unique<E>();
}

// The reference nodes: corners in order, then the mid-side nodes of the sides 1-2, 2-3, ...
// clang-format off
constexpr double kTriangleNodes[] = {1, 0,  0, 1,  0, 0};
// The quadratic triangle's nodes, then its centroid: its det J is quadratic, and mid-side
// nodes listed in another order fold it where neither a node nor a Gauss point shows it.
constexpr double kQuadraticTriangleNodesAndCentroid[] = {
    1, 0,  0, 1,  0, 0,  0.5, 0.5,  0, 0.5,  0.5, 0,  1.0 / 3.0, 1.0 / 3.0};
// The quadratic tetrahedron's nodes, the centroids of its faces and its own: its det J is cubic.
constexpr double kQuadraticTetrahedronFoldPoints[] = {
    1, 0, 0,  0, 1, 0,  0, 0, 1,  0, 0, 0,
    0.5, 0.5, 0,  0, 0.5, 0.5,  0.5, 0, 0.5,  0.5, 0, 0,  0, 0.5, 0,  0, 0, 0.5,
    1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0,  1.0 / 3.0, 1.0 / 3.0, 0,  0, 1.0 / 3.0, 1.0 / 3.0,
    1.0 / 3.0, 0, 1.0 / 3.0,  0.25, 0.25, 0.25};
constexpr double kQuadrilateralNodes[] = {
    -1, -1,  1, -1,  1, 1,  -1, 1,  0, -1,  1, 0,  0, 1,  -1, 0};
// clang-format on

constexpr ReferencePoints kNone = {nullptr, 0};

}  // namespace

// A fold may show only at a node (a mid-side node nearer a corner than a quarter of its
// side, a reflex corner) or, for the quadratic triangle, at its centroid. A bilinear
// quadrilateral's det J is linear, so its corners settle it (the quadratic one has a Gauss
// point at its centre); a linear triangle's and tetrahedron's is constant, settled by their
// Gauss point. The quadratic tetrahedron's folds the same ways, at a node or inside a face.
// clang-format off
const std::array<ElementKind, 8> kElementKinds = {{
    // name        dim shape  order message
    //   nodes line    edge prefix       vtk  connectivity line                    reference
    //   domain of the reference element
    //   reference nodes                                 fold check points
    {"tri_linear",  2, "tri",  1, "Using triangular linear element",
       3, "C1D2", 2, "Tri_Lin",     5, "%4i  %g %g %g \n",                     make<C2D3>,
       ReferenceDomain::triangle,
       {kTriangleNodes, 3},                             kNone},
    {"tri_quad",    2, "tri",  2, "Using triangular quadratic element",
       6, "C1D3", 3, "Tri_Quad",   22, "%4i %g %1g %g %g %g %g\n",             make<C2D6>,
       ReferenceDomain::triangle,
       {kQuadraticTriangleNodesAndCentroid, 6},         {kQuadraticTriangleNodesAndCentroid, 7}},
    {"quad_linear", 2, "quad", 1, "Using quadrilateral linear element",
       4, "C1D2", 2, "Quad_Lin",    9, "%4i  %g  %g  %g %g\n",                 make<C2D4>,
       ReferenceDomain::quadrilateral,
       {kQuadrilateralNodes, 4},                        {kQuadrilateralNodes, 4}},
    {"quad_quad",   2, "quad", 2, "Using quadrilateral quadratic element",
       8, "C1D3", 3, "Quad_Quad",  23, "%4i  %g %g  %g %g %g  %g  %g %g\n",    make<C2D8>,
       ReferenceDomain::quadrilateral,
       {kQuadrilateralNodes, 8},                        {kQuadrilateralNodes, 8}},
    {"tet_linear",  3, "",     1, "Using tetrahedral linear element",
       4, "",     0, "Tetra_Lin",  10, "%4i  %g  %g  %g %g\n",                 make<C3D4>,
       ReferenceDomain::tetrahedron,
       kNone,                                           kNone},
    // No menu answer selects the kinds below.
    {"tet_quad",    3, "",     2, nullptr,
      10, "",     0, "Tetra_Quad", 24, "%4i  %g  %g %g  %g  %g %g %g  %g  %g %g\n", make<C3D10>,
       ReferenceDomain::tetrahedron,
       kNone,                                           {kQuadraticTetrahedronFoldPoints, 15}},
    {"hex_linear",  3, "",     1, nullptr,
       8, "",     0, nullptr,      12, "%4i  %g  %g  %g %g %g  %g  %g %g\n",   nullptr,
       ReferenceDomain::hexahedron,
       kNone,                                           kNone},
    {"hex_quad",    3, "",     2, nullptr,
      20, "",     0, nullptr,      25,
       "%4i %g  %g  %g  %g  %g  %g  %g  %g  %g  %g  %g  %g  %g  %g  %g  %g  %g  %g  %g  %g\n",
       nullptr,
       ReferenceDomain::hexahedron,
       kNone,                                           kNone},
}};
// clang-format on

const std::array<LineElementKind, 2> kLineElementKinds = {{
    {"C1D2", make<C1D2>},
    {"C1D3", make<C1D3>},
}};

const ElementKind* find_element_kind(std::string_view name) {
  for (const ElementKind& kind : kElementKinds)
    if (name == kind.name) return &kind;
  return nullptr;
}

const ElementKind* menu_kind(int dimension, std::string_view shape, int order) {
  for (const ElementKind& kind : kElementKinds)
    if (kind.selectable() && kind.dimension == dimension && shape == kind.shape &&
        kind.order == order)
      return &kind;
  return nullptr;
}

bool is_menu_shape(std::string_view shape) {
  for (const ElementKind& kind : kElementKinds)
    if (kind.selectable() && kind.dimension == 2 && shape == kind.shape) return true;
  return false;
}

std::string menu_answers(const ElementKind& kind) {
  FEM_INVARIANT(kind.selectable());
  const std::string order = std::to_string(kind.order);
  if (kind.dimension == 2) return "2 " + std::string(kind.shape) + " " + order;
  return std::to_string(kind.dimension) + " " + order;
}

std::string mesh_file_name(const ElementKind& kind, MeshFile file) {
  static const char* const kSuffixes[] = {"_Nodes.dat", "_Elements.dat", "_BCInlet.dat",
                                          "_BCOutlet.dat", "_BCDir.dat"};
  FEM_INVARIANT(kind.file_prefix != nullptr);
  return std::string(kind.file_prefix) + kSuffixes[static_cast<int>(file)];
}
