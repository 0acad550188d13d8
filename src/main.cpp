// fem_diffusion: steady diffusion (Laplace) on a mesh read from "InputMesh", with u = 0 at
// the Dirichlet nodes, a flux of -1 on the inlet edges and +1 on the outlet edges. The
// result goes to "MyParaviewFile.vtk".
//
// One run, no loop: folder check, menu, mesh, reference element and assembly, boundary
// data, Neumann fluxes, reduction to the free nodes, solution, result file, timing.
// A failed open ends the run with that open's errno; every other stop with status 1.
#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "creatematrix.h"
#include "element.h"
#include "neumann.h"
#include "paraview_writer.h"
#include "read_data.h"
#include "solve.h"
#include "sparse_assembly.h"

namespace {

constexpr int kFailedRun = 1;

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
const Selection kTetLinear{"Using tetrahedral linear element", "tet_linear", 4, "", 0};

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

const MeshFiles* mesh_files_of(const std::string& element_kind) {
  for (const MeshFiles& row : kMeshFiles)
    if (element_kind == row.element_kind) return &row;
  return nullptr;
}

// Asks the menu questions. Returns the selection, or null after writing the refusal
// (an unrecognised shape is refused later, at the mesh file table, with kind "").
const Selection* ask_problem(int& dimension, bool& shape_unknown) {
  std::cout << "\nDimensions of the problem [2=2D], [3=3D]: " << std::flush;
  if (!(std::cin >> dimension)) dimension = 0;
  if (dimension == 2) {
    std::string element_shape;
    int element_order = 0;
    std::cout << "\nElement type [tri = triangular elements], [quad = qudrilateral elements]: "
              << std::flush;
    if (!(std::cin >> element_shape)) element_shape.clear();
    std::cout << "\nElement order [1=linear], [2=quadratic]: " << std::flush;
    if (!(std::cin >> element_order)) element_order = 0;
    const Selection* linear = nullptr;
    const Selection* quadratic = nullptr;
    if (element_shape == "tri") {
      linear = &kTriLinear;
      quadratic = &kTriQuad;
    } else if (element_shape == "quad") {
      linear = &kQuadLinear;
      quadratic = &kQuadQuad;
    } else {
      shape_unknown = true;
      return nullptr;
    }
    const Selection* chosen = element_order == 1 ? linear : element_order == 2 ? quadratic : nullptr;
    std::cout << (chosen ? chosen->message : "Not avaiable") << std::endl;
    return chosen;
  }
  if (dimension == 3) {
    int element_order = 0;
    std::cout << "\nTetrahedral element order [1=linear], [2=quadratic]:" << std::flush;
    if (!(std::cin >> element_order)) element_order = 0;
    if (element_order == 1) {
      std::cout << kTetLinear.message << std::endl;
      return &kTetLinear;
    }
  }
  std::cout << "Not avaiable option :-(" << std::endl;
  return nullptr;
}

// Opens, counts and reads one text matrix file of `cols` columns from the input folder,
// writing the console lines of each step. On failure writes the error line and sets
// exit_status: the open's errno, or 1 for contents that do not fit.
bool load_matrix(const std::string& folder, const std::string& file, int cols,
                 const char* report, Eigen::MatrixXd& M, int& rows, int& exit_status) {
  std::string text;
  if (!read_file(folder + "/" + file, text)) {
    exit_status = errno;
    std::cout << "Error(" << exit_status << ") opening " << file << std::endl << std::endl;
    return false;
  }
  std::cout << "\n" << file << "\nSuccesfully opened" << std::endl << std::endl;
  rows = count_lines(text);
  std::cout << file << " have " << rows << " lines" << std::endl;
  MatrixRead read = parse_matrix(text, rows, cols, file);
  if (!read.ok()) {
    std::cout << read.error << std::endl;
    exit_status = kFailedRun;
    return false;
  }
  M = std::move(read.data);
  std::cout << report << M.rows() << " rows & " << M.cols() << " columns" << std::endl;
  return true;
}

// Node numbers in a file must name rows of X.
bool check_nodes(const Eigen::MatrixXd& M, int rows, int n_mesh_nodes, const std::string& file,
                 int& exit_status) {
  const std::string error = check_node_numbers(M, rows, n_mesh_nodes, file);
  if (error.empty()) return true;
  std::cout << error << std::endl;
  exit_status = kFailedRun;
  return false;
}

std::vector<int> node_indices(const Eigen::MatrixXd& column_of_numbers) {
  std::vector<int> indices(static_cast<std::size_t>(column_of_numbers.rows()));
  for (std::size_t i = 0; i < indices.size(); ++i)
    indices[i] = static_cast<int>(column_of_numbers(static_cast<Eigen::Index>(i), 0) - 1.0);
  return indices;
}

LineTables line_tables(element& line_element) {
  LineTables tables;
  std::cout << "Gauss points and weights for 1D..." << std::endl;
  tables.gauss_weights = line_element.set_values();
  tables.gauss_coords = line_element.Gauss_points();
  std::cout << "Shape functions and derivatives for 1D..." << std::endl;
  tables.N = line_element.shape_functions(tables.gauss_coords);
  std::cout << "End of setting reference element for 1D" << std::endl;
  return tables;
}

}  // namespace

int main() {
  const std::string mesh_folder = "InputMesh";
  DIR* folder = opendir(mesh_folder.c_str());
  if (folder == nullptr) {
    const int error_number = errno;
    std::cout << "Error(" << error_number << ") opening :-(" << mesh_folder << std::endl
              << std::endl;
    return error_number;
  }
  // Nothing reads through the folder handle: the open only proves the folder is there.
  closedir(folder);
  std::cout << "\n" << mesh_folder << "\nThe folder containing mesh file are Succesfully opened"
            << std::endl
            << std::endl;

  const create_element element_factory;
  const create_elementBC boundary_factory;

  int dimension = 0;
  bool shape_unknown = false;
  const Selection* selection = ask_problem(dimension, shape_unknown);
  if (selection == nullptr && !shape_unknown) return kFailedRun;

  std::cout << "Reading mesh..." << std::endl;
  const MeshFiles* files = selection ? mesh_files_of(selection->element_kind) : nullptr;
  if (files == nullptr) {
    std::cout << "Not avaiable option :-(" << std::endl;
    return kFailedRun;
  }
  const std::string element_kind = selection->element_kind;
  const int nodes_per_element = selection->nodes_per_element;

  const std::clock_t start_ticks = std::clock();
  int exit_status = 0;
  Eigen::MatrixXd X, T;
  int n_mesh_nodes = 0, n_elements = 0;
  if (!load_matrix(mesh_folder, files->nodes, dimension, "X contains ", X, n_mesh_nodes,
                   exit_status))
    return exit_status;
  if (!load_matrix(mesh_folder, files->elements, nodes_per_element, "T contains ", T, n_elements,
                   exit_status) ||
      !check_nodes(T, n_elements, n_mesh_nodes, files->elements, exit_status))
    return exit_status;

  std::cout << "Start of setting reference element" << std::endl;
  const std::unique_ptr<element> domain_element = element_factory.element_used(element_kind);
  std::cout << "Gauss points and weights..." << std::endl;
  const Eigen::MatrixXd gauss_weights = domain_element->set_values();
  const Eigen::MatrixXd gauss_coords = domain_element->Gauss_points();
  std::cout << "Shape functions and derivatives..." << std::endl;
  const Eigen::MatrixXd N = domain_element->shape_functions(gauss_coords);
  const Eigen::MatrixXd dN = domain_element->shape_functions_derivatives(gauss_coords);
  std::cout << "End of setting reference element" << std::endl;
  std::cout << "Start of creating system matrix" << std::endl;
  // Small meshes keep the dense K; larger ones store only the entries that elements fill.
  const bool dense_matrix = use_dense_matrix(n_mesh_nodes);
  std::pair<Eigen::VectorXd, Eigen::MatrixXd> dense_system;
  std::pair<Eigen::VectorXd, Eigen::SparseMatrix<double>> sparse_system;
  if (dense_matrix)
    dense_system = CreateMatrix(X, T, n_mesh_nodes, n_elements, gauss_weights, gauss_coords, N, dN);
  else
    sparse_system = CreateSparseMatrix(X, T, n_mesh_nodes, n_elements,
                                       {gauss_weights, gauss_coords, N, dN});
  const Eigen::VectorXd& f = dense_matrix ? dense_system.first : sparse_system.first;
  const Eigen::MatrixXd& K = dense_system.second;
  const Eigen::SparseMatrix<double>& K_sparse = sparse_system.second;
  std::cout << "End of creating system matrix" << std::endl;

  if (dimension == 3) {
    std::cout << "\nThough the program is written for 3D, it doesn't work due to lack of BC files"
              << std::endl;
    return kFailedRun;
  }

  const int nodes_per_edge = selection->nodes_per_edge;
  Eigen::MatrixXd BCInlet, BCOutlet, BCDir;
  int n_inlet_edges = 0, n_outlet_edges = 0, n_dirichlet_nodes = 0;
  if (!load_matrix(mesh_folder, files->inlet, nodes_per_edge, "Inlet BC contains ", BCInlet,
                   n_inlet_edges, exit_status) ||
      !check_nodes(BCInlet, n_inlet_edges, n_mesh_nodes, files->inlet, exit_status) ||
      !load_matrix(mesh_folder, files->outlet, nodes_per_edge, "Outlet BC contains ", BCOutlet,
                   n_outlet_edges, exit_status) ||
      !check_nodes(BCOutlet, n_outlet_edges, n_mesh_nodes, files->outlet, exit_status) ||
      !load_matrix(mesh_folder, files->dirichlet, 1, "Dirichlet BC contains ", BCDir,
                   n_dirichlet_nodes, exit_status) ||
      !check_nodes(BCDir, n_dirichlet_nodes, n_mesh_nodes, files->dirichlet, exit_status))
    return exit_status;

  std::cout << "\ncomputing Dirichlet BC..." << std::endl;
  // Every prescribed value is 0; the lifting vector still carries them into the right side.
  const std::vector<int> dirichlet_nodes = node_indices(BCDir);
  const double prescribed_value = 0.0;
  Eigen::VectorXd u_full = Eigen::VectorXd::Zero(n_mesh_nodes);
  for (const int d : dirichlet_nodes) u_full(d) = prescribed_value;
  std::cout << "\ncheck" << std::endl;
  Eigen::VectorXd lift = Eigen::VectorXd::Zero(n_mesh_nodes);
  if (prescribed_value != 0.0)
    for (const int d : dirichlet_nodes)
      lift += (dense_matrix ? K.col(d) : Eigen::VectorXd(K_sparse.col(d))) * prescribed_value;

  std::cout << "\nComputing Neumann BC..." << std::endl;
  const std::unique_ptr<element> boundary_element =
      boundary_factory.element_usedBC(selection->boundary_element_name);
  const LineTables line = line_tables(*boundary_element);
  const float q_inlet = -1.0f;
  const float q_outlet = 1.0f;
  Eigen::VectorXd f_inlet = Eigen::VectorXd::Zero(n_mesh_nodes);
  integrate_flux(X, BCInlet, n_inlet_edges, line, q_inlet, f_inlet);
  std::cout << "\nImplemented Neumann on inlet" << std::endl;
  Eigen::VectorXd f_outlet = Eigen::VectorXd::Zero(n_mesh_nodes);
  integrate_flux(X, BCOutlet, n_outlet_edges, line, q_outlet, f_outlet);
  std::cout << "\nImplemented Neumann on outlet" << std::endl;
  const Eigen::VectorXd f_mod = ((f - lift) + f_inlet) + f_outlet;
  std::cout << "Modified f with Neumann BC" << std::endl;

  std::cout << "Reducing system... " << std::endl;
  const std::vector<int> free_nodes = free_nodes_of(n_mesh_nodes, dirichlet_nodes);
  Eigen::VectorXd u_red;
  if (dense_matrix) {
    const auto reduced = reduce_dense(K, f_mod, free_nodes);
    std::cout << "Started computing the solution..." << std::endl;
    u_red = solve_dense(reduced.second, reduced.first);
  } else {
    SparseReduced reduced = reduce_sparse(K_sparse, f_mod, free_nodes);
    // Few free nodes left (a long Dirichlet list): the dense QR, as for a small mesh.
    const bool dense_solve = use_dense_solve(static_cast<int>(free_nodes.size()));
    const Eigen::MatrixXd K_red = dense_solve ? dense_copy(reduced.K_red) : Eigen::MatrixXd();
    std::cout << "Started computing the solution..." << std::endl;
    u_red = dense_solve ? solve_dense(K_red, reduced.f_red) : solve_sparse(reduced).u_red;
  }
  std::cout << "Completed the solution" << std::endl;
  scatter_free(free_nodes, u_red, u_full);
  const Eigen::VectorXd& u = u_full;

  std::cout << "Started printing results to vtk file" << std::endl;
  if (!paraview_writer(element_kind, n_elements, X, T, u)) return kFailedRun;
  std::cout << "Finished printing results to vtk file" << std::endl;

  const std::clock_t elapsed_ticks = std::clock() - start_ticks;
  // One million ticks per second, in single precision as the report always had it.
  const float seconds = static_cast<float>(elapsed_ticks) / 1000000.0f;
  std::printf("Ellapsed %d clicks (%f seconds).\n", static_cast<int>(elapsed_ticks),
              static_cast<double>(seconds));
  std::fflush(stdout);
  [[maybe_unused]] const int pause_result = std::system("pause");
  return 0;
}
