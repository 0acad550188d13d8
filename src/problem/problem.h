#pragma once
// A problem file: one steady diffusion problem in TOML, naming its mesh, its boundary groups
// (Dirichlet node lists, flux and Robin edge lists) and its data (conductivity and source, for
// the whole mesh or per region). docs/problem-file.md describes the format.
//
//   [mesh]                                    Problem.kind = tri_linear, nodes_path = ...
//   kind = "tri_linear"
//   folder = "InputMesh"
//   [[dirichlet]]                             groups[0]: Dirichlet "left", its node list read,
//   name = "left"                               value 20
//   nodes = "InputMesh/left_nodes.dat"
//   value = 20
//
// read_problem checks every key (unknown, of the wrong type, missing, a file that cannot be
// read, an empty group, a name used twice) and throws InputError with one line
//   Error: <problem file>:<line>: <key>: <what is wrong>
// A fault inside a group file keeps the form of every data file's error line (the file's
// path and line). What needs the mesh (node numbers in range, an edge being a side of an
// element, the regions file's line count) is checked by the run that reads the mesh.
#include <Eigen/Dense>
#include <memory>
#include <string>
#include <vector>

#include "element_kinds.h"
#include "expression.h"

// Where an entry of the problem file is, for messages: "dirichlet[2].value" and its line
// (groups and materials are counted from 1 in the order of the file).
struct ProblemKey {
  std::string name;
  int line = 0;
};

// A number, an expression of x, y (and z), or a value per node (the second column of a
// Dirichlet group's node list). An expression that does not depend on the point ("2*pi") is
// a constant, its text kept for messages.
struct ValueSpec {
  enum class Kind { Constant, Expression, PerNode };
  Kind kind = Kind::Constant;
  double constant = 0.0;
  std::string expression;
  std::shared_ptr<const Expression> parsed;  // for Kind::Expression
  ProblemKey key;
};

// A conductivity: a scalar (a number or an expression) or a constant symmetric positive
// definite tensor, dimension x dimension.
struct ConductivitySpec {
  bool is_tensor = false;
  ValueSpec scalar;        // when not a tensor
  Eigen::Matrix3d tensor;  // when a tensor: its top-left dimension x dimension block
  ProblemKey key;
};

// The conductivity and source of one region, or of the whole mesh without a regions file.
struct Material {
  std::string name;  // may be empty: messages then use the region number
  int region = 0;    // the region number; 0 for the whole mesh without a regions file
  ConductivitySpec conductivity;
  ValueSpec source;
  ProblemKey key;  // "material[1]" and the line of its header; empty for the whole mesh
};

enum class GroupKind { Dirichlet, Flux, Robin };

// "dirichlet", "flux", "robin".
const char* group_kind_name(GroupKind kind);

struct BoundaryGroup {
  GroupKind kind = GroupKind::Dirichlet;
  std::string name;
  ProblemKey key;    // "dirichlet[1]" and the line of its header
  std::string path;  // the group file, relative to the working directory
  // Dirichlet: node numbers in column 0 and, for values per node, the values in column 1.
  // Flux and Robin: one edge (one face in three dimensions) a row, in the kind's node order.
  Eigen::MatrixXd rows;
  ValueSpec value;  // Dirichlet and flux
  ValueSpec h;      // Robin: k du/dn = -h (u - u_ext)
  ValueSpec u_ext;
};

struct Problem {
  enum class Rules { Standard, Classic };

  std::string file;  // the problem file as given
  Rules rules = Rules::Standard;
  const ElementKind* kind = nullptr;
  // The mesh files, relative to the working directory; regions_path is empty without one.
  std::string nodes_path, elements_path, regions_path;
  ProblemKey regions_key;
  // Without a regions file one material for the whole mesh; with one, a material per region
  // number, in the order of the file.
  std::vector<Material> materials;
  // Every group in the order of the file.
  std::vector<BoundaryGroup> groups;

  int dimension() const { return kind->dimension; }
  bool has_regions() const { return !regions_path.empty(); }
};

// Reads and checks a problem file; paths in it are relative to its folder. Throws InputError
// with one line for the first fault.
Problem read_problem(const std::string& file);

// The nodes of a boundary element of a kind: 2 or 3 a line edge, 3 or 6 a triangle face.
int boundary_nodes(const ElementKind& kind);
