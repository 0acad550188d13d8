// The run of fem_diffusion, start to end: folder check, menu, mesh, reference element and
// assembly, boundary data, Neumann fluxes, reduction to the free nodes, solution, result
// file, timing. No loop and no retry: every refusal ends the run.
#include "driver.h"

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "element.h"
#include "element_kinds.h"
#include "global_system.h"
#include "mesh_check.h"
#include "neumann.h"
#include "out_of_memory.h"
#include "paraview_writer.h"
#include "read_data.h"
#include "solve.h"

namespace {

constexpr int kFailedRun = 1;
const char* const kMeshFolder = "InputMesh";

// Thrown by a step that ends the run, after it has written its message.
struct RunStopped {
  int exit_status;
};

std::vector<int> node_indices(const Eigen::MatrixXd& column_of_numbers) {
  std::vector<int> indices(static_cast<std::size_t>(column_of_numbers.rows()));
  for (std::size_t i = 0; i < indices.size(); ++i)
    indices[i] = static_cast<int>(column_of_numbers(static_cast<Eigen::Index>(i), 0) - 1.0);
  return indices;
}

// One run, as its steps; each fills in the data the later ones use.
class DiffusionRun {
 public:
  DiffusionRun(std::istream& in, std::ostream& out) : in_(in), out_(out) {}

  // Returns the exit status: 0, the errno of a failed open, or 1 for every other stop.
  int run() {
    try {
      check_mesh_folder();
      ask_problem();
      read_mesh();
      set_up_reference_element();
      check_mesh();
      assemble_system();
      read_boundary_data();
      apply_dirichlet_conditions();
      apply_neumann_conditions();
      solve();
      write_result();
      report_time();
    } catch (const RunStopped& stop) {
      return stop.exit_status;
    } catch (const std::bad_alloc&) {
      out_ << kOutOfMemoryLine << std::endl;
      return kFailedRun;
    }
    return 0;
  }

 private:
  void check_mesh_folder();
  void ask_problem();
  void read_mesh();
  void set_up_reference_element();
  void check_mesh();
  void assemble_system();
  void read_boundary_data();
  void apply_dirichlet_conditions();
  void apply_neumann_conditions();
  void solve();
  void write_result();
  void report_time();

  Eigen::MatrixXd load(MeshFile file, int cols, const char* report);
  Eigen::MatrixXd load_node_numbers(MeshFile file, int cols, const char* report);
  [[noreturn]] void refuse_empty(MeshFile file, const char* item);
  [[noreturn]] void stop(const std::string& message);

  std::istream& in_;
  std::ostream& out_;

  int dimension_ = 0;
  const ElementKind* kind_ = nullptr;  // null after an unknown shape, refused by read_mesh
  std::clock_t start_ticks_ = 0;

  Eigen::MatrixXd X_, T_;
  int n_mesh_nodes_ = 0;
  int n_elements_ = 0;

  std::unique_ptr<element> domain_element_;
  Eigen::MatrixXd gauss_weights_, gauss_coords_, N_, dN_;

  GlobalSystem system_;

  Eigen::MatrixXd BCInlet_, BCOutlet_, BCDir_;
  std::vector<int> dirichlet_nodes_;
  Eigen::VectorXd u_;
  Eigen::VectorXd lift_;
  Eigen::VectorXd f_mod_;
};

void DiffusionRun::stop(const std::string& message) {
  out_ << message << std::endl;
  throw RunStopped{kFailedRun};
}

void DiffusionRun::check_mesh_folder() {
  DIR* folder = opendir(kMeshFolder);
  if (folder == nullptr) {
    const int error_number = errno;
    out_ << "Error(" << error_number << ") opening :-(" << kMeshFolder << std::endl << std::endl;
    throw RunStopped{error_number};
  }
  // Nothing reads through the folder handle: the open only proves the folder is there.
  closedir(folder);
  out_ << "\n"
       << kMeshFolder << "\nThe folder containing mesh file are Succesfully opened" << std::endl
       << std::endl;
}

// The three questions. An unknown plane shape is not refused here but after the next
// progress line, by read_mesh, as the run has always done it.
void DiffusionRun::ask_problem() {
  out_ << "\nDimensions of the problem [2=2D], [3=3D]: " << std::flush;
  if (!(in_ >> dimension_)) dimension_ = 0;
  if (dimension_ == 2) {
    std::string element_shape;
    int element_order = 0;
    out_ << "\nElement type [tri = triangular elements], [quad = qudrilateral elements]: "
         << std::flush;
    if (!(in_ >> element_shape)) element_shape.clear();
    out_ << "\nElement order [1=linear], [2=quadratic]: " << std::flush;
    if (!(in_ >> element_order)) element_order = 0;
    if (!is_menu_shape(element_shape)) return;
    kind_ = menu_kind(dimension_, element_shape, element_order);
    if (kind_ == nullptr) stop("Not avaiable");
    out_ << kind_->message << std::endl;
    return;
  }
  if (dimension_ == 3) {
    int element_order = 0;
    out_ << "\nTetrahedral element order [1=linear], [2=quadratic]:" << std::flush;
    if (!(in_ >> element_order)) element_order = 0;
    kind_ = menu_kind(dimension_, "", element_order);
    if (kind_ != nullptr) {
      out_ << kind_->message << std::endl;
      return;
    }
  }
  stop("Not avaiable option :-(");
}

// Opens, counts and reads one input file of `cols` columns, writing the console line of
// each step. A file that cannot be opened stops the run with the open's errno; one that is
// not a regular file, or whose contents do not fit, with 1.
Eigen::MatrixXd DiffusionRun::load(MeshFile file, int cols, const char* report) {
  const std::string name = mesh_file_name(*kind_, file);
  std::string text, what;
  const FileRead got = read_file(std::string(kMeshFolder) + "/" + name, text, &what);
  if (got == FileRead::failed) {
    const int error_number = errno;
    out_ << "Error(" << error_number << ") opening " << name << std::endl << std::endl;
    throw RunStopped{error_number};
  }
  if (got == FileRead::not_regular) stop("Error: " + name + ": not a regular file (" + what + ")");
  out_ << "\n" << name << "\nSuccesfully opened" << std::endl << std::endl;
  const int rows = count_lines(text);
  out_ << name << " have " << rows << " lines" << std::endl;
  MatrixRead read = parse_matrix(text, rows, cols, name);
  if (!read.ok()) stop(read.error);
  out_ << report << read.data.rows() << " rows & " << read.data.cols() << " columns" << std::endl;
  return std::move(read.data);
}

// load for a file of node numbers, which must name rows of X.
Eigen::MatrixXd DiffusionRun::load_node_numbers(MeshFile file, int cols, const char* report) {
  Eigen::MatrixXd M = load(file, cols, report);
  const std::string error = check_node_numbers(M, static_cast<int>(M.rows()), n_mesh_nodes_,
                                               mesh_file_name(*kind_, file));
  if (!error.empty()) stop(error);
  return M;
}

void DiffusionRun::read_mesh() {
  out_ << "Reading mesh..." << std::endl;
  if (kind_ == nullptr) stop("Not avaiable option :-(");
  start_ticks_ = std::clock();
  X_ = load(MeshFile::Nodes, dimension_, "X contains ");
  n_mesh_nodes_ = static_cast<int>(X_.rows());
  if (n_mesh_nodes_ == 0) refuse_empty(MeshFile::Nodes, "node");
  T_ = load_node_numbers(MeshFile::Elements, kind_->nodes_per_element, "T contains ");
  n_elements_ = static_cast<int>(T_.rows());
  if (n_elements_ == 0) refuse_empty(MeshFile::Elements, "element");
}

// A mesh file with no line leaves nothing to solve on (boundary files may be empty).
void DiffusionRun::refuse_empty(MeshFile file, const char* item) {
  stop("Error: " + mesh_file_name(*kind_, file) + ": the file is empty; a mesh needs at least one " +
       item);
}

void DiffusionRun::set_up_reference_element() {
  out_ << "Start of setting reference element" << std::endl;
  domain_element_ = create_element().element_used(kind_->name);
  out_ << "Gauss points and weights..." << std::endl;
  gauss_weights_ = domain_element_->set_values();
  gauss_coords_ = domain_element_->Gauss_points();
  out_ << "Shape functions and derivatives..." << std::endl;
  N_ = domain_element_->shape_functions(gauss_coords_);
  dN_ = domain_element_->shape_functions_derivatives(gauss_coords_);
  out_ << "End of setting reference element" << std::endl;
}

// Coordinates too far apart to subtract, and elements too thin to integrate in double.
void DiffusionRun::check_mesh() {
  std::string error = check_coordinates(X_, n_mesh_nodes_, mesh_file_name(*kind_, MeshFile::Nodes));
  if (error.empty())
    error = check_element_shapes(X_, T_, n_elements_, gauss_coords_, dN_,
                                 mesh_file_name(*kind_, MeshFile::Elements));
  if (!error.empty()) stop(error);
}

void DiffusionRun::assemble_system() {
  out_ << "Start of creating system matrix" << std::endl;
  system_ = assemble(X_, T_, n_mesh_nodes_, n_elements_, {gauss_weights_, gauss_coords_, N_, dN_});
  out_ << "End of creating system matrix" << std::endl;
}

void DiffusionRun::read_boundary_data() {
  if (dimension_ == 3)
    stop("\nThough the program is written for 3D, it doesn't work due to lack of BC files");
  const int nodes_per_edge = kind_->nodes_per_edge;
  BCInlet_ = load_node_numbers(MeshFile::BCInlet, nodes_per_edge, "Inlet BC contains ");
  BCOutlet_ = load_node_numbers(MeshFile::BCOutlet, nodes_per_edge, "Outlet BC contains ");
  BCDir_ = load_node_numbers(MeshFile::BCDir, 1, "Dirichlet BC contains ");
}

void DiffusionRun::apply_dirichlet_conditions() {
  out_ << "\ncomputing Dirichlet BC..." << std::endl;
  // Every prescribed value is 0; the lifting vector still carries them into the right side.
  dirichlet_nodes_ = node_indices(BCDir_);
  const double prescribed_value = 0.0;
  u_ = Eigen::VectorXd::Zero(n_mesh_nodes_);
  for (const int d : dirichlet_nodes_) u_(d) = prescribed_value;
  out_ << "\ncheck" << std::endl;
  lift_ = lifting(system_, dirichlet_nodes_, prescribed_value);
}

void DiffusionRun::apply_neumann_conditions() {
  out_ << "\nComputing Neumann BC..." << std::endl;
  const std::unique_ptr<element> line_element =
      create_elementBC().element_usedBC(kind_->line_element);
  LineTables line;
  out_ << "Gauss points and weights for 1D..." << std::endl;
  line.gauss_weights = line_element->set_values();
  line.gauss_coords = line_element->Gauss_points();
  out_ << "Shape functions and derivatives for 1D..." << std::endl;
  line.N = line_element->shape_functions(line.gauss_coords);
  out_ << "End of setting reference element for 1D" << std::endl;

  const float q_inlet = -1.0f;
  const float q_outlet = 1.0f;
  Eigen::VectorXd f_inlet = Eigen::VectorXd::Zero(n_mesh_nodes_);
  integrate_flux(X_, BCInlet_, static_cast<int>(BCInlet_.rows()), line, q_inlet, f_inlet);
  out_ << "\nImplemented Neumann on inlet" << std::endl;
  Eigen::VectorXd f_outlet = Eigen::VectorXd::Zero(n_mesh_nodes_);
  integrate_flux(X_, BCOutlet_, static_cast<int>(BCOutlet_.rows()), line, q_outlet, f_outlet);
  out_ << "\nImplemented Neumann on outlet" << std::endl;
  f_mod_ = ((system_.f - lift_) + f_inlet) + f_outlet;
  out_ << "Modified f with Neumann BC" << std::endl;
}

void DiffusionRun::solve() {
  out_ << "Reducing system... " << std::endl;
  const std::vector<int> free_nodes = free_nodes_of(n_mesh_nodes_, dirichlet_nodes_);
  const FreeSolution solved = solve_free_nodes(out_, system_, f_mod_, free_nodes);
  if (!solved.error.empty()) {
    out_ << solved.error << std::endl;
    throw RunStopped{kFailedRun};
  }
  out_ << "Completed the solution" << std::endl;
  scatter_free(free_nodes, solved.u_red, u_);
}

void DiffusionRun::write_result() {
  out_ << "Started printing results to vtk file" << std::endl;
  if (!paraview_writer(kind_->name, n_elements_, X_, T_, u_, out_)) throw RunStopped{kFailedRun};
  out_ << "Finished printing results to vtk file" << std::endl;
}

void DiffusionRun::report_time() {
  const std::clock_t elapsed_ticks = std::clock() - start_ticks_;
  // One million ticks per second, in single precision as the report always had it.
  const float seconds = static_cast<float>(elapsed_ticks) / 1000000.0f;
  char timing[96];
  std::snprintf(timing, sizeof timing, "Ellapsed %d clicks (%f seconds).\n",
                static_cast<int>(elapsed_ticks), static_cast<double>(seconds));
  out_ << timing << std::flush;
}

}  // namespace

int run_diffusion(std::istream& in, std::ostream& out) { return DiffusionRun(in, out).run(); }
