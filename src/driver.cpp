// The run of fem_diffusion, start to end: folder check, menu, mesh, reference element and
// assembly, boundary data, Neumann fluxes, reduction to the free nodes, solution, result
// file, timing. No loop and no retry: every refusal ends the run.
#include "driver.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "creatematrix.h"
#include "element.h"
#include "mesh_check.h"
#include "neumann.h"
#include "paraview_writer.h"
#include "read_data.h"
#include "renumber.h"
#include "solve.h"
#include "sparse_assembly.h"

namespace {

// Exit status of the stops that have no errno to report: a refused menu answer, unfit file
// contents or mesh, the 3D stop and a failed result file.
constexpr int kFailedRun = 1;

// One menu choice. element_kind is the key that ties the run together: it finds the mesh files,
// the reference element and the writer's cell kind. The two node counts are the column counts
// required of the element file and of the inlet and outlet files.
struct Selection {
  const char* message;
  const char* element_kind;
  int nodes_per_element;
  const char* boundary_element_name;
  int nodes_per_edge;
};

const Selection kTriLinear{"Using triangular linear element", "tri_linear", 3, "C1D2", 2};
const Selection kTriQuad{"Using triangular quadratic element", "tri_quad", 6, "C1D3", 3};
const Selection kQuadLinear{"Using quadrilateral linear element", "quad_linear", 4, "C1D2", 2};
const Selection kQuadQuad{"Using quadrilateral quadratic element", "quad_quad", 8, "C1D3", 3};
// The empty boundary name and the 0 are not read: a 3D run returns after assembly, before any
// boundary file or line element is needed.
const Selection kTetLinear{"Using tetrahedral linear element", "tet_linear", 4, "", 0};

// File names for one element kind, relative to the mesh folder. load_matrix puts the folder in
// front and repeats the bare name in its messages.
struct MeshFiles {
  const char* element_kind;
  const char* nodes;
  const char* elements;
  const char* inlet;
  const char* outlet;
  const char* dirichlet;
};

const MeshFiles kMeshFiles[] = {
    {"tri_linear", "Tri_Lin_Nodes.dat", "Tri_Lin_Elements.dat", "Tri_Lin_BCInlet.dat",
     "Tri_Lin_BCOutlet.dat", "Tri_Lin_BCDir.dat"},
    {"tri_quad", "Tri_Quad_Nodes.dat", "Tri_Quad_Elements.dat", "Tri_Quad_BCInlet.dat",
     "Tri_Quad_BCOutlet.dat", "Tri_Quad_BCDir.dat"},
    {"quad_linear", "Quad_Lin_Nodes.dat", "Quad_Lin_Elements.dat", "Quad_Lin_BCInlet.dat",
     "Quad_Lin_BCOutlet.dat", "Quad_Lin_BCDir.dat"},
    {"quad_quad", "Quad_Quad_Nodes.dat", "Quad_Quad_Elements.dat", "Quad_Quad_BCInlet.dat",
     "Quad_Quad_BCOutlet.dat", "Quad_Quad_BCDir.dat"},
    {"tet_linear", "Tetra_Lin_Nodes.dat", "Tetra_Lin_Elements.dat", "Tetra_Lin_BCInlet.dat",
     "Tetra_Lin_BCOutlet.dat", "Tetra_Lin_BCDir.dat"},
    {"tet_quad", "Tetra_Quad_Nodes.dat", "Tetra_Quad_Elements.dat", "Tetra_Quad_BCInlet.dat",
     "Tetra_Quad_BCOutlet.dat", "Tetra_Quad_BCDir.dat"},
};

// The std::string parameter makes == compare characters rather than pointers. The row returned
// lies in a static table, so the pointer stays good for the whole run; null means the kind has no
// row.
const MeshFiles* mesh_files_of(const std::string& element_kind) {
  for (const MeshFiles& row : kMeshFiles)
    if (element_kind == row.element_kind) return &row;
  return nullptr;
}

// Asks the menu questions. Returns the selection, or null after writing the refusal
// (an unrecognised shape is refused later, at the mesh file table, with kind "").
const Selection* ask_problem(std::istream& in, std::ostream& out, int& dimension,
                             bool& shape_unknown) {
  out << "\nDimensions of the problem [2=2D], [3=3D]: " << std::flush;
  // A failed read must not leave an answer that looks valid, so it becomes 0, which no menu
  // accepts. Once a read fails the stream stays failed, so the questions after it fail too.
  if (!(in >> dimension)) dimension = 0;
  if (dimension == 2) {
    std::string element_shape;
    int element_order = 0;
    out << "\nElement type [tri = triangular elements], [quad = qudrilateral elements]: "
        << std::flush;
    if (!(in >> element_shape)) element_shape.clear();
    // The order is asked before the shape is judged, so an unknown shape still consumes both
    // answers.
    out << "\nElement order [1=linear], [2=quadratic]: " << std::flush;
    if (!(in >> element_order)) element_order = 0;
    const Selection* linear = nullptr;
    const Selection* quadratic = nullptr;
    if (element_shape == "tri") {
      linear = &kTriLinear;
      quadratic = &kTriQuad;
    } else if (element_shape == "quad") {
      linear = &kQuadLinear;
      quadratic = &kQuadQuad;
    } else {
      // Nothing is written here. The flag tells the caller that this null has not been reported
      // yet, unlike the other null results.
      shape_unknown = true;
      return nullptr;
    }
    // Answers "quad" and 2 give kQuadQuad: 8 nodes per element, 3 per edge. An order other than 1
    // or 2 gives null, and the refusal is written just below.
    const Selection* chosen = element_order == 1   ? linear
                              : element_order == 2 ? quadratic
                                                   : nullptr;
    out << (chosen ? chosen->message : "Not avaiable") << std::endl;
    return chosen;
  }
  if (dimension == 3) {
    int element_order = 0;
    out << "\nTetrahedral element order [1=linear], [2=quadratic]:" << std::flush;
    if (!(in >> element_order)) element_order = 0;
    if (element_order == 1) {
      out << kTetLinear.message << std::endl;
      return &kTetLinear;
    }
  }
  // Reached by a dimension other than 2 or 3, and by a 3D order other than 1.
  out << "Not avaiable option :-(" << std::endl;
  return nullptr;
}

// Opens, counts and reads one text matrix file of `cols` columns from the input folder,
// writing the console lines of each step. On failure writes the error line and sets
// exit_status: the open's errno, or 1 for contents that do not fit.
bool load_matrix(std::ostream& out, const std::string& folder, const std::string& file, int cols,
                 const char* report, Eigen::MatrixXd& M, int& rows, int& exit_status) {
  std::string text;
  if (!read_file(folder + "/" + file, text)) {
    // errno is copied before anything is written, because the output calls may change it.
    exit_status = errno;
    out << "Error(" << exit_status << ") opening " << file << std::endl << std::endl;
    return false;
  }
  out << "\n" << file << "\nSuccesfully opened" << std::endl << std::endl;
  // The line count becomes the row count the parser is asked for, and the caller gets it back as
  // the number of nodes, elements or edges. It is set even when parsing then fails.
  rows = count_lines(text);
  out << file << " have " << rows << " lines" << std::endl;
  MatrixRead read = parse_matrix(text, rows, cols, file);
  if (!read.ok()) {
    out << read.error << std::endl;
    exit_status = kFailedRun;
    return false;
  }
  // M is replaced only after a complete parse; on failure the caller's matrix is as it was.
  M = std::move(read.data);
  out << report << M.rows() << " rows & " << M.cols() << " columns" << std::endl;
  return true;
}

// Node numbers in a file must name rows of X.
bool check_nodes(std::ostream& out, const Eigen::MatrixXd& M, int rows, int n_mesh_nodes,
                 const std::string& file, int& exit_status) {
  // An empty string means every number passed. This has to run before the numbers are used as
  // indices, since the later steps index vectors and matrices with them directly.
  const std::string error = check_node_numbers(M, rows, n_mesh_nodes, file);
  if (error.empty()) return true;
  out << error << std::endl;
  exit_status = kFailedRun;
  return false;
}

// Turns the 1-based numbers of a one-column file into 0-based indices: 7 in the file becomes 6.
// The values must have passed check_nodes, which keeps the cast to int in range.
std::vector<int> node_indices(const Eigen::MatrixXd& column_of_numbers) {
  std::vector<int> indices(static_cast<std::size_t>(column_of_numbers.rows()));
  for (std::size_t i = 0; i < indices.size(); ++i)
    indices[i] = static_cast<int>(column_of_numbers(static_cast<Eigen::Index>(i), 0) - 1.0);
  return indices;
}

// Tabulates the edge element for integrate_flux. set_values comes first because it sets the counts
// the other calls use, and the shape functions are evaluated at the Gauss points just stored.
LineTables line_tables(std::ostream& out, element& line_element) {
  LineTables tables;
  out << "Gauss points and weights for 1D..." << std::endl;
  tables.gauss_weights = line_element.set_values();
  tables.gauss_coords = line_element.Gauss_points();
  out << "Shape functions and derivatives for 1D..." << std::endl;
  tables.N = line_element.shape_functions(tables.gauss_coords);
  out << "End of setting reference element for 1D" << std::endl;
  return tables;
}

// Coordinates too far apart to subtract, and elements too thin to integrate in double.
bool check_mesh(std::ostream& out, const Eigen::MatrixXd& X, const Eigen::MatrixXd& T,
                int n_mesh_nodes, int n_elements, const Eigen::MatrixXd& gauss_coords,
                const Eigen::MatrixXd& dN, const MeshFiles& files) {
  // The shapes are examined only if the coordinates pass, so the first fault found is the one
  // reported.
  std::string error = check_coordinates(X, n_mesh_nodes, files.nodes);
  if (error.empty())
    error = check_element_shapes(X, T, n_elements, gauss_coords, dN, files.elements);
  if (error.empty()) return true;
  out << error << std::endl;
  return false;
}

// The global system, stored dense for small meshes and sparse for the others; the same
// element loop fills either store. The sparse K is in the order of `order` (renumber.h), f and
// every vector the run hands in or gets back in the user's.
struct GlobalSystem {
  // Tells which store is filled: K when true, K_sparse when false. The other matrix stays empty,
  // and order is set only for the sparse store, so code must test this before touching any of
  // them.
  bool dense = true;
  Eigen::VectorXd f;
  Eigen::MatrixXd K;
  Eigen::SparseMatrix<double> K_sparse;
  // indices()(i) is the row of K_sparse that belongs to user node i. P * v takes a vector from the
  // user's order to that of K_sparse, and P.transpose() * v takes it back. With indices (2, 0, 1),
  // user node 0 is row 2.
  NodePermutation order;
};

// Picks the store by mesh size, then the numbering. A 2D mesh whose numbering lacks locality is
// renumbered for the sparse matrix; the caller's X and T are not changed, so the boundary data and
// the result file keep the user's numbers.
GlobalSystem assemble(const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_mesh_nodes,
                      int n_elements, const ReferenceTables& tables) {
  GlobalSystem system;
  system.dense = use_dense_matrix(n_mesh_nodes);
  if (system.dense) {
    auto dense = CreateMatrix(X, T, n_mesh_nodes, n_elements, tables.gauss_weights,
                              tables.gauss_coords, tables.N, tables.dN);
    // Moved, not copied: a second dense K would double the memory at its largest point.
    system.f = std::move(dense.first);
    system.K = std::move(dense.second);
  } else {
    std::pair<Eigen::VectorXd, Eigen::SparseMatrix<double>> sparse;
    // Three-dimensional runs stop after assembly: their order does not matter.
    if (X.cols() == 2 && !has_locality(T, n_mesh_nodes, n_elements)) {
      RenumberedMesh mesh = renumber_mesh(X, T, n_mesh_nodes, n_elements);
      sparse = CreateSparseMatrix(mesh.X, mesh.T, n_mesh_nodes, n_elements, tables);
      system.order = std::move(mesh.P);
    } else {
      sparse = CreateSparseMatrix(X, T, n_mesh_nodes, n_elements, tables);
      // The identity lets the code after this treat a mesh that was not renumbered like one that
      // was, with no separate case.
      system.order.setIdentity(n_mesh_nodes);
    }
    // f goes back to the user's order here, while K_sparse keeps its own. Everything added to or
    // subtracted from f later relies on this.
    system.f = system.order.transpose() * sparse.first;
    system.K_sparse = std::move(sparse.second);
  }
  return system;
}

// K times the prescribed values: what the Dirichlet nodes carry into the right side.
Eigen::VectorXd lifting(const GlobalSystem& system, const std::vector<int>& dirichlet_nodes,
                        double prescribed_value) {
  // Sums column d of K times the value over the Dirichlet nodes d. For a value of 0 the sum is
  // zero, so the columns are not visited. In the sparse store the column is looked up under its
  // new number, and the product, whose rows are in the new order, is turned back to the user's.
  Eigen::VectorXd lift = Eigen::VectorXd::Zero(system.f.size());
  if (prescribed_value == 0.0) return lift;
  for (const int d : dirichlet_nodes) {
    if (system.dense)
      lift += system.K.col(d) * prescribed_value;
    else
      lift += Eigen::VectorXd(
          system.order.transpose() *
          Eigen::VectorXd(system.K_sparse.col(system.order.indices()(d)) * prescribed_value));
  }
  return lift;
}

// Reduces the system to the free nodes and solves it; the dense QR for few free nodes,
// a sparse solver for many. Entry i of the result belongs to free_nodes[i].
Eigen::VectorXd solve_free_nodes(std::ostream& out, const GlobalSystem& system,
                                 const Eigen::VectorXd& f_mod, const std::vector<int>& free_nodes) {
  // The dense store is in the user's order, so its solution already matches free_nodes. The pair
  // from reduce_dense holds the right side first and the matrix second, the reverse of
  // solve_dense's arguments.
  if (system.dense) {
    const auto reduced = reduce_dense(system.K, f_mod, free_nodes);
    out << "Started computing the solution..." << std::endl;
    return solve_dense(reduced.second, reduced.first);
  }
  const NodePermutation& P = system.order;
  std::vector<int> free_new(free_nodes.size());
  for (std::size_t i = 0; i < free_nodes.size(); ++i) free_new[i] = P.indices()(free_nodes[i]);
  // Sorting lets the reduced matrix follow the new numbering instead of the user's, but breaks the
  // pairing with free_nodes. With indices (2, 0, 1) and free nodes {0, 2}, the new numbers {2, 1}
  // become {1, 2}, so the first unknown solved belongs to user node 2.
  std::sort(free_new.begin(), free_new.end());
  SparseReduced reduced = reduce_sparse(system.K_sparse, P * f_mod, free_new);
  Eigen::VectorXd u_new;
  // A long Dirichlet list can leave few free nodes: the dense QR, as for a small mesh.
  if (use_dense_solve(static_cast<int>(free_nodes.size()))) {
    const Eigen::MatrixXd K_red = dense_copy(reduced.K_red);
    out << "Started computing the solution..." << std::endl;
    u_new = solve_dense(K_red, reduced.f_red);
  } else {
    out << "Started computing the solution..." << std::endl;
    u_new = solve_sparse(reduced).u_red;
  }
  // A full-length vector in the new order undoes the sort: values are scattered by new number,
  // then picked up by looking up each free node's new number. In the example above, u_red(0) is
  // read from entry 2 and u_red(1) from entry 1.
  Eigen::VectorXd u_full_new = Eigen::VectorXd::Zero(f_mod.size());
  scatter_free(free_new, u_new, u_full_new);
  Eigen::VectorXd u_red(static_cast<Eigen::Index>(free_nodes.size()));
  for (std::size_t i = 0; i < free_nodes.size(); ++i)
    u_red(static_cast<Eigen::Index>(i)) = u_full_new(P.indices()(free_nodes[i]));
  return u_red;
}

}  // namespace

// The helpers that return false or null have written their own message, except for an unknown
// shape, so most stops here just return a status. Boundary data, right side and solution are kept
// in the user's numbering throughout; the sparse order stays inside the helpers.
int run_diffusion(std::istream& in, std::ostream& out) {
  const std::string mesh_folder = "InputMesh";
  DIR* folder = opendir(mesh_folder.c_str());
  if (folder == nullptr) {
    const int error_number = errno;
    out << "Error(" << error_number << ") opening :-(" << mesh_folder << std::endl << std::endl;
    return error_number;
  }
  // Nothing reads through the folder handle: the open only proves the folder is there.
  closedir(folder);
  out << "\n"
      << mesh_folder << "\nThe folder containing mesh file are Succesfully opened" << std::endl
      << std::endl;

  const create_element element_factory;
  const create_elementBC boundary_factory;

  int dimension = 0;
  bool shape_unknown = false;
  const Selection* selection = ask_problem(in, out, dimension, shape_unknown);
  if (selection == nullptr && !shape_unknown) return kFailedRun;

  out << "Reading mesh..." << std::endl;
  const MeshFiles* files = selection ? mesh_files_of(selection->element_kind) : nullptr;
  if (files == nullptr) {
    out << "Not avaiable option :-(" << std::endl;
    return kFailedRun;
  }
  const std::string element_kind = selection->element_kind;
  const int nodes_per_element = selection->nodes_per_element;

  // Started after the menu. std::clock counts processor time of this process, not time on the
  // wall, so threads working side by side add up.
  const std::clock_t start_ticks = std::clock();
  int exit_status = 0;
  Eigen::MatrixXd X, T;
  int n_mesh_nodes = 0, n_elements = 0;
  // The nodes are read first because their count is the upper limit for the node numbers in every
  // file after this one. The dimension serves as the required number of columns.
  if (!load_matrix(out, mesh_folder, files->nodes, dimension, "X contains ", X, n_mesh_nodes,
                   exit_status))
    return exit_status;
  if (!load_matrix(out, mesh_folder, files->elements, nodes_per_element, "T contains ", T,
                   n_elements, exit_status) ||
      !check_nodes(out, T, n_elements, n_mesh_nodes, files->elements, exit_status))
    return exit_status;

  out << "Start of setting reference element" << std::endl;
  const std::unique_ptr<element> domain_element = element_factory.element_used(element_kind);
  out << "Gauss points and weights..." << std::endl;
  // set_values has to precede the other three calls, which use the counts it sets.
  const Eigen::MatrixXd gauss_weights = domain_element->set_values();
  const Eigen::MatrixXd gauss_coords = domain_element->Gauss_points();
  out << "Shape functions and derivatives..." << std::endl;
  const Eigen::MatrixXd N = domain_element->shape_functions(gauss_coords);
  const Eigen::MatrixXd dN = domain_element->shape_functions_derivatives(gauss_coords);
  out << "End of setting reference element" << std::endl;
  // Placed here because the shape check needs the Gauss points and derivatives, and assembly
  // should not start on a mesh that fails it.
  if (!check_mesh(out, X, T, n_mesh_nodes, n_elements, gauss_coords, dN, *files)) return kFailedRun;
  out << "Start of creating system matrix" << std::endl;
  // All four tables have the same matrix type, so a wrong order in these braces would still
  // compile.
  const GlobalSystem system =
      assemble(X, T, n_mesh_nodes, n_elements, {gauss_weights, gauss_coords, N, dN});
  const Eigen::VectorXd& f = system.f;
  out << "End of creating system matrix" << std::endl;

  // A 3D run ends here with status 1 although its matrix was assembled; everything below may
  // assume two dimensions.
  if (dimension == 3) {
    out << "\nThough the program is written for 3D, it doesn't work due to lack of BC files"
        << std::endl;
    return kFailedRun;
  }

  const int nodes_per_edge = selection->nodes_per_edge;
  Eigen::MatrixXd BCInlet, BCOutlet, BCDir;
  int n_inlet_edges = 0, n_outlet_edges = 0, n_dirichlet_nodes = 0;
  // The || chain stops at the first failure, so each file is loaded and its numbers checked before
  // the next is opened, and exit_status belongs to the step that failed.
  if (!load_matrix(out, mesh_folder, files->inlet, nodes_per_edge, "Inlet BC contains ", BCInlet,
                   n_inlet_edges, exit_status) ||
      !check_nodes(out, BCInlet, n_inlet_edges, n_mesh_nodes, files->inlet, exit_status) ||
      !load_matrix(out, mesh_folder, files->outlet, nodes_per_edge, "Outlet BC contains ", BCOutlet,
                   n_outlet_edges, exit_status) ||
      !check_nodes(out, BCOutlet, n_outlet_edges, n_mesh_nodes, files->outlet, exit_status) ||
      !load_matrix(out, mesh_folder, files->dirichlet, 1, "Dirichlet BC contains ", BCDir,
                   n_dirichlet_nodes, exit_status) ||
      !check_nodes(out, BCDir, n_dirichlet_nodes, n_mesh_nodes, files->dirichlet, exit_status))
    return exit_status;

  out << "\ncomputing Dirichlet BC..." << std::endl;
  // Every prescribed value is 0; the lifting vector still carries them into the right side.
  const std::vector<int> dirichlet_nodes = node_indices(BCDir);
  const double prescribed_value = 0.0;
  // Starts as the prescribed values on the Dirichlet nodes and zero elsewhere; the solved values
  // are scattered into it at the end.
  Eigen::VectorXd u_full = Eigen::VectorXd::Zero(n_mesh_nodes);
  for (const int d : dirichlet_nodes) u_full(d) = prescribed_value;
  out << "\ncheck" << std::endl;
  const Eigen::VectorXd lift = lifting(system, dirichlet_nodes, prescribed_value);

  out << "\nComputing Neumann BC..." << std::endl;
  const std::unique_ptr<element> boundary_element =
      boundary_factory.element_usedBC(selection->boundary_element_name);
  const LineTables line = line_tables(out, *boundary_element);
  // Both fluxes are exact in single precision. A value such as 0.1 would already be rounded to
  // about seven digits here.
  const float q_inlet = -1.0f;
  const float q_outlet = 1.0f;
  Eigen::VectorXd f_inlet = Eigen::VectorXd::Zero(n_mesh_nodes);
  integrate_flux(X, BCInlet, n_inlet_edges, line, q_inlet, f_inlet);
  out << "\nImplemented Neumann on inlet" << std::endl;
  Eigen::VectorXd f_outlet = Eigen::VectorXd::Zero(n_mesh_nodes);
  integrate_flux(X, BCOutlet, n_outlet_edges, line, q_outlet, f_outlet);
  out << "\nImplemented Neumann on outlet" << std::endl;
  // With the Dirichlet values known, the free rows of K u = f become K_free u_free = f - K_dir
  // u_dir, and the edge fluxes add to that right side. The parentheses fix the order of the
  // additions, and with it the rounding.
  const Eigen::VectorXd f_mod = ((f - lift) + f_inlet) + f_outlet;
  out << "Modified f with Neumann BC" << std::endl;

  out << "Reducing system... " << std::endl;
  // The same list, in the same order, must serve both the solve and the scatter below, because
  // entry i of u_red belongs to free_nodes[i].
  const std::vector<int> free_nodes = free_nodes_of(n_mesh_nodes, dirichlet_nodes);
  const Eigen::VectorXd u_red = solve_free_nodes(out, system, f_mod, free_nodes);
  out << "Completed the solution" << std::endl;
  scatter_free(free_nodes, u_red, u_full);
  const Eigen::VectorXd& u = u_full;

  out << "Started printing results to vtk file" << std::endl;
  // X, T and u all carry the user's numbering, so any renumbering for the solver does not show in
  // the result file.
  if (!paraview_writer(element_kind, n_elements, X, T, u, out)) return kFailedRun;
  out << "Finished printing results to vtk file" << std::endl;

  const std::clock_t elapsed_ticks = std::clock() - start_ticks;
  // One million ticks per second, in single precision as the report always had it.
  const float seconds = static_cast<float>(elapsed_ticks) / 1000000.0f;
  char timing[96];
  // For example, 2500000 ticks print as "Ellapsed 2500000 clicks (2.500000 seconds)." snprintf is
  // given the buffer size, so longer text would be cut rather than written past the end.
  std::snprintf(timing, sizeof timing, "Ellapsed %d clicks (%f seconds).\n",
                static_cast<int>(elapsed_ticks), static_cast<double>(seconds));
  out << timing << std::flush;
  return 0;
}
