// The run of fem_diffusion, start to end: folder check, menu, mesh, reference element, mesh
// check, the node order of the sparse path, assembly, boundary data, Neumann fluxes,
// reduction to the free nodes, solution, result file, timing. No loop and no retry: every
// refusal ends the run, thrown as an InputError and caught once.
#include "driver.h"

#include <dirent.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "element.h"
#include "element_kinds.h"
#include "free_nodes.h"
#include "global_system.h"
#include "input_error.h"
#include "launched_job.h"
#include "menu_answers.h"
#include "mesh_check.h"
#include "neumann.h"
#include "out_of_memory.h"
#include "parallelism.h"
#include "paraview_writer.h"
#include "problem.h"
#include "problem_data.h"
#include "progress_line.h"
#include "read_data.h"
#include "result_writer.h"
#include "solving_ranks.h"

namespace {

constexpr int kFailedRun = 1;

// Threads for the work on a mesh of n_mesh_nodes nodes: the dense path keeps to the calling
// thread, and a thread gets ten thousand nodes or more (a few milliseconds of each phase's
// work), since starting it costs about what it saves on fewer.
int threads_for(int n_mesh_nodes, int cores) {
  if (use_dense_matrix(n_mesh_nodes)) return 1;
  return std::clamp(n_mesh_nodes / 10000, 1, cores);
}

std::vector<int> node_indices(const Eigen::MatrixXd& column_of_numbers) {
  std::vector<int> indices(static_cast<std::size_t>(column_of_numbers.rows()));
  for (std::size_t i = 0; i < indices.size(); ++i)
    indices[i] = static_cast<int>(column_of_numbers(static_cast<Eigen::Index>(i), 0) - 1.0);
  return indices;
}

// One run, as its steps; each fills in the data the later ones use.
class DiffusionRun {
 public:
  DiffusionRun(std::istream& in, std::ostream& out, const RunOptions& options, RunSummary& summary,
               ProgressLine* progress, LaunchedJob* launched)
      : in_(in),
        out_(out),
        options_(options),
        summary_(summary),
        progress_(progress),
        launched_(launched) {}

  // Returns the exit status: 0, the errno of a failed open, or 1 for every other stop.
  int run() {
    try {
      check_result_file();
      if (problem_run()) {
        read_problem_file();
      } else {
        check_mesh_folder();
        ask_problem();
      }
      refuse_result_over_inputs();
      read_mesh();
      set_up_reference_element();
      check_mesh();
      renumber_nodes();
      assemble_system();
      read_boundary_data();
      apply_dirichlet_conditions();
      apply_neumann_conditions();
      start_writing_result_mesh();
      solve();
      write_result();
      report_time();
    } catch (const InputError& error) {
      result_writer_.reset();
      end_phase();
      out_ << error.what() << std::endl;
      summary_.exit_status = error.exit_status();
      return error.exit_status();
    } catch (const std::bad_alloc&) {
      result_writer_.reset();
      end_phase();
      abandon_solving_ranks();
      out_ << kOutOfMemoryLine << std::endl;
      summary_.exit_status = kFailedRun;
      return kFailedRun;
    }
    end_phase();
    summary_.outcome = RunSummary::Outcome::Completed;
    return 0;
  }

 private:
  void check_result_file();
  void check_mesh_folder();
  void ask_problem();
  void read_problem_file();
  bool problem_run() const { return !options_.problem_file.empty(); }
  void refuse_result_over_inputs();
  void read_mesh();
  void start_solving_ranks(int n_unknowns, bool early);
  void set_up_reference_element();
  void check_mesh();
  void renumber_nodes();
  void assemble_system();
  void read_boundary_data();
  void apply_dirichlet_conditions();
  void apply_neumann_conditions();
  void start_writing_result_mesh();
  void solve();
  void summarize(const FreeNodeSystem& reduced, const Solution& solution);
  void summarize_groups(const Eigen::VectorXd& Ku);
  void hold_robin_nodes(FreeNodeSystem& reduced) const;
  void write_result();
  void report_time();

  Eigen::MatrixXd load(MeshFile file, int cols, const char* report);
  Eigen::MatrixXd load(const std::string& path, const std::string& label, bool nodes, int cols,
                       const char* report);
  // The name of a mesh file in messages: the classic run's bare name, a problem's path.
  std::string file_label(MeshFile file) const;
  Eigen::MatrixXd load_node_numbers(MeshFile file, int cols, const char* report);
  Eigen::MatrixXd load_edges(MeshFile file, const char* report);
  [[noreturn]] void refuse_empty(MeshFile file, const char* item);
  // The phase that a progress line names while it lasts.
  void phase(const std::string& name) {
    if (progress_ != nullptr) progress_->begin(name);
  }
  void end_phase() {
    if (progress_ != nullptr) progress_->end();
  }
  int threads() const { return threads_for(n_mesh_nodes_, cores_); }
  // The mesh in the run's node order, and the user's node numbers of a file in it.
  const Eigen::MatrixXd& run_X() const { return renumbered_ ? in_order_.X : X_; }
  const Eigen::MatrixXd& run_T() const { return renumbered_ ? in_order_.T : T_; }
  const NodePermutation* order() const { return renumbered_ ? &in_order_.P : nullptr; }
  // A problem's large mesh keeps its elements as indices (renumber.h) once checked: half the
  // memory of T_, which is then empty.
  bool compact_elements() const { return problem_ && !use_dense_matrix(n_mesh_nodes_); }
  ElementIndices user_elements() const {
    return {elements_.data(), kind_->nodes_per_element, n_elements_};
  }
  MeshCells cells() const { return elements_.empty() ? MeshCells(T_) : MeshCells(user_elements()); }
  Eigen::MatrixXd in_run_numbers(const Eigen::MatrixXd& node_numbers) const;
  bool overlap_writing() const;
  void end_solving_ranks();
  void abandon_solving_ranks();

  std::istream& in_;
  std::ostream& out_;
  const RunOptions& options_;
  RunSummary& summary_;
  ProgressLine* progress_;
  LaunchedJob* const launched_;

  // Counted once, for every phase and the solving ranks alike.
  const int cores_ = usable_cores();
  int dimension_ = 0;
  const ElementKind* kind_ = nullptr;  // null after an unknown shape, refused by read_mesh
  std::clock_t start_ticks_ = 0;

  Eigen::MatrixXd X_, T_;
  std::vector<int> elements_;  // in place of T_ where compact_elements()
  int n_mesh_nodes_ = 0;
  int n_elements_ = 0;

  std::unique_ptr<element> domain_element_;
  Eigen::MatrixXd gauss_weights_, gauss_coords_, N_, dN_, dN_samples_;

  // The processes that share the large work: the launcher's ranks, or ranks spawned for the
  // solve.
  std::unique_ptr<SolvingRanks> solving_ranks_;
  // The node order of the sparse path (renumber.h): from the assembly to the solve the run
  // works in it when the user's numbering has no locality. X_, T_, the boundary files as read
  // and u_ stay in the user's numbering.
  bool renumbered_ = false;
  RenumberedMesh in_order_;

  GlobalSystem system_;

  Eigen::MatrixXd BCInlet_, BCOutlet_, BCDir_;
  PrescribedValues prescribed_;  // in the run's numbers, as everything below
  Eigen::VectorXd u_;            // the result, in the user's numbering
  Eigen::VectorXd f_inlet_, f_outlet_;
  Eigen::VectorXd f_mod_;
  std::unique_ptr<ResultWriter> result_writer_;

  // A problem file's run (null for the classic one): its data, the material and region of
  // each element (the user's order), the assembly's materials and rules, the boundary terms.
  std::unique_ptr<Problem> problem_;
  std::vector<int> material_of_, region_;
  DomainData domain_;
  CoefficientKernel::Rules rules_;
  std::unique_ptr<BoundaryAssembly> boundary_;
  BoundaryTerms boundary_terms_;
  DirichletValues dirichlet_;  // the result's mesh part, written during the solve
};

// A result file named on the command line is checked before the run rather than after the
// solve. The default one is not: a run with no option stops where it always has.
void DiffusionRun::check_result_file() {
  if (options_.result_file_given) check_result_place(options_.result_file);
}

// The result must not take the place of a file the run is about to read: the mesh files, and
// in the plane the boundary files.
void DiffusionRun::refuse_result_over_inputs() {
  if (kind_ == nullptr) return;  // refused by read_mesh
  std::vector<std::string> inputs;
  if (problem_) {
    inputs = {problem_->file, problem_->nodes_path, problem_->elements_path};
    if (problem_->has_regions()) inputs.push_back(problem_->regions_path);
    for (const BoundaryGroup& group : problem_->groups) inputs.push_back(group.path);
    check_result_is_no_input(options_.result_file, inputs);
    return;
  }
  for (const MeshFile file : {MeshFile::Nodes, MeshFile::Elements, MeshFile::BCInlet,
                              MeshFile::BCOutlet, MeshFile::BCDir}) {
    if (dimension_ == 3 && file != MeshFile::Nodes && file != MeshFile::Elements) continue;
    inputs.push_back(options_.mesh_folder + "/" + mesh_file_name(*kind_, file));
  }
  check_result_is_no_input(options_.result_file, inputs);
}

void DiffusionRun::check_mesh_folder() {
  DIR* folder = opendir(options_.mesh_folder.c_str());
  if (folder == nullptr) {
    const int error_number = errno;
    throw InputError(
        "Error(" + std::to_string(error_number) + ") opening :-(" + options_.mesh_folder + "\n",
        error_number);
  }
  // Nothing reads through the folder handle: the open only proves the folder is there.
  closedir(folder);
  out_ << "\n"
       << options_.mesh_folder << "\nThe folder containing mesh file are Succesfully opened"
       << std::endl
       << std::endl;
}

// The three questions. An unknown plane shape is not refused here but after the next
// progress line, by read_mesh, as the run has always done it. An answer longer than any the
// menu takes is read as none.
void DiffusionRun::ask_problem() {
  BoundedAnswers bounded(in_.rdbuf());
  std::istream answers(&bounded);
  out_ << "\nDimensions of the problem [2=2D], [3=3D]: " << std::flush;
  if (!(answers >> dimension_)) dimension_ = 0;
  if (dimension_ == 2) {
    std::string element_shape;
    int element_order = 0;
    out_ << "\nElement type [tri = triangular elements], [quad = qudrilateral elements]: "
         << std::flush;
    if (!(answers >> element_shape)) element_shape.clear();
    out_ << "\nElement order [1=linear], [2=quadratic]: " << std::flush;
    if (!(answers >> element_order)) element_order = 0;
    if (!is_menu_shape(element_shape)) return;
    kind_ = menu_kind(dimension_, element_shape, element_order);
    if (kind_ == nullptr) throw InputError("Not avaiable");
    out_ << kind_->message << std::endl;
    return;
  }
  if (dimension_ == 3) {
    int element_order = 0;
    out_ << "\nTetrahedral element order [1=linear], [2=quadratic]:" << std::flush;
    if (!(answers >> element_order)) element_order = 0;
    kind_ = menu_kind(dimension_, "", element_order);
    if (kind_ != nullptr) {
      out_ << kind_->message << std::endl;
      return;
    }
  }
  throw InputError("Not avaiable option :-(");
}

// A problem file in place of the folder and the menu: it names the kind and the files.
void DiffusionRun::read_problem_file() {
  problem_ = std::make_unique<Problem>(read_problem(options_.problem_file));
  kind_ = problem_->kind;
  dimension_ = kind_->dimension;
  out_ << "\nProblem " << problem_->file << std::endl;
  out_ << (kind_->message != nullptr ? kind_->message : "Using tetrahedral quadratic element")
       << std::endl;
}

std::string DiffusionRun::file_label(MeshFile file) const {
  if (problem_) return file == MeshFile::Nodes ? problem_->nodes_path : problem_->elements_path;
  return mesh_file_name(*kind_, file);
}

// Opens, counts and reads one input file of `cols` columns, writing the console line of
// each step. A file that cannot be opened stops the run with the open's errno; one that is
// not a regular file, or whose contents do not fit, with 1.
Eigen::MatrixXd DiffusionRun::load(MeshFile file, int cols, const char* report) {
  if (problem_) return load(file_label(file), file_label(file), file == MeshFile::Nodes, cols, report);
  const std::string name = mesh_file_name(*kind_, file);
  return load(options_.mesh_folder + "/" + name, name, file == MeshFile::Nodes, cols, report);
}

Eigen::MatrixXd DiffusionRun::load(const std::string& path, const std::string& name, bool nodes,
                                   int cols, const char* report) {
  const std::string text = read_input_file(path, name);
  out_ << "\n" << name << "\nSuccesfully opened" << std::endl << std::endl;
  const int rows = count_lines(text);
  out_ << name << " have " << rows << " lines" << std::endl;
  // The nodes file's line count is the node count that chooses the path. Parts of a
  // mebibyte or more: a thread for less costs about what it saves.
  const int threads = threads_for(nodes ? rows : n_mesh_nodes_, cores_);
  if (nodes) start_solving_ranks(rows, true);
  const auto parts =
      static_cast<int>(std::min<std::size_t>(threads, text.size() / (std::size_t(1) << 20) + 1));
  Eigen::MatrixXd M = parse_matrix(text, rows, cols, name, parts);
  out_ << report << M.rows() << " rows & " << M.cols() << " columns" << std::endl;
  return M;
}

// load for a file of node numbers, which must name rows of X.
Eigen::MatrixXd DiffusionRun::load_node_numbers(MeshFile file, int cols, const char* report) {
  Eigen::MatrixXd M = load(file, cols, report);
  check_node_numbers(M, static_cast<int>(M.rows()), n_mesh_nodes_, file_label(file), threads());
  return M;
}

// load_node_numbers for a file of boundary edges, each of which must be a side of an element:
// its flux is integrated along it.
Eigen::MatrixXd DiffusionRun::load_edges(MeshFile file, const char* report) {
  Eigen::MatrixXd edges = load_node_numbers(file, kind_->nodes_per_edge, report);
  check_boundary_edges(T_, n_elements_, edges, static_cast<int>(edges.rows()),
                       mesh_file_name(*kind_, file), threads());
  return edges;
}

void DiffusionRun::read_mesh() {
  out_ << "Reading mesh..." << std::endl;
  if (kind_ == nullptr) throw InputError("Not avaiable option :-(");
  phase("reading the mesh");
  start_ticks_ = std::clock();
  X_ = load(MeshFile::Nodes, dimension_, "X contains ");
  n_mesh_nodes_ = static_cast<int>(X_.rows());
  if (n_mesh_nodes_ == 0) refuse_empty(MeshFile::Nodes, "node");
  T_ = load_node_numbers(MeshFile::Elements, kind_->nodes_per_element, "T contains ");
  n_elements_ = static_cast<int>(T_.rows());
  if (n_elements_ == 0) refuse_empty(MeshFile::Elements, "element");
  start_solving_ranks(n_mesh_nodes_, false);
  if (problem_) material_of_ = element_materials(*problem_, n_elements_, region_, threads());
  // Every element of the first material, as a single one makes them: no list needed.
  if (std::all_of(material_of_.begin(), material_of_.end(), [](int m) { return m == 0; }))
    std::vector<int>().swap(material_of_);
  summary_.kind = kind_->name;
  summary_.n_nodes = n_mesh_nodes_;
  summary_.n_elements = n_elements_;
}

// The solving ranks of a large mesh, from the moment its node count is known (the number of
// unknowns at most): the launcher's ranks, which share the assembly and the solve, or, for a
// plane mesh whose solve will want them, ranks this run spawns. They start while the rest is
// read, checked and assembled. A run in a limited address space spawns none before the mesh
// is read (`early`), so that one that stops in its reading stops as before.
void DiffusionRun::start_solving_ranks(int n_unknowns, bool early) {
  if (use_dense_matrix(n_unknowns)) return;
  if (solving_ranks_ == nullptr)
    solving_ranks_ = std::make_unique<SolvingRanks>(launched_, cores_);
  // A classic three-dimensional run stops after its assembly: it solves nothing.
  if (dimension_ == 2 || problem_) solving_ranks_->start(n_unknowns, early);
}

// Once the run needs no more solves: the ranks end while the result is written.
void DiffusionRun::end_solving_ranks() {
  if (solving_ranks_ == nullptr) return;
  solving_ranks_->end();
  summary_.alone_because = solving_ranks_->alone_because();
}

// The run stopped where the other ranks may wait for it in a collective (solving_ranks.h).
void DiffusionRun::abandon_solving_ranks() {
  if (solving_ranks_ != nullptr)
    solving_ranks_->abandon();
  else if (launched_ != nullptr)
    launched_->abandon();
}

// A mesh file with no line leaves nothing to solve on (boundary files may be empty).
void DiffusionRun::refuse_empty(MeshFile file, const char* item) {
  throw InputError("Error: " + file_label(file) + ": the file is empty; a mesh needs at least one " +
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
  // For the mesh check: where a fold may show beyond the Gauss points.
  dN_samples_ = derivatives_at(*domain_element_, fold_check_points(*kind_));
  out_ << "End of setting reference element" << std::endl;
}

// Coordinates too far apart to subtract, and elements folded or too thin to integrate in
// double.
void DiffusionRun::check_mesh() {
  phase("checking the mesh");
  check_coordinates(X_, n_mesh_nodes_, file_label(MeshFile::Nodes));
  check_element_shapes(X_, T_, n_elements_, gauss_coords_, dN_, file_label(MeshFile::Elements),
                       threads(), dN_samples_);
  if (!compact_elements()) return;
  elements_ = element_indices(T_, n_elements_, threads());
  Eigen::MatrixXd().swap(T_);
}

// The sparse path of a mesh numbered without locality (gmsh's) assembles and solves in an
// order with it. Classic three-dimensional runs stop after assembly: their order does not matter.
void DiffusionRun::renumber_nodes() {
  if (use_dense_matrix(n_mesh_nodes_) || (dimension_ != 2 && !problem_) ||
      (compact_elements() ? has_locality(user_elements(), n_mesh_nodes_)
                          : has_locality(T_, n_mesh_nodes_, n_elements_)))
    return;
  phase("renumbering the nodes");
  // A problem's assembly takes the elements as indices; the classic one, T.
  in_order_ = compact_elements()
                  ? renumber_mesh(X_, user_elements(), n_mesh_nodes_, threads())
                  : renumber_mesh(X_, T_, n_mesh_nodes_, n_elements_, threads());
  renumbered_ = true;
}

// The user's node numbers (1-based, checked) in the run's numbering.
Eigen::MatrixXd DiffusionRun::in_run_numbers(const Eigen::MatrixXd& node_numbers) const {
  if (!renumbered_) return node_numbers;
  const auto& new_index = in_order_.P.indices();
  return node_numbers.unaryExpr(
      [&](double k) { return new_index(static_cast<int>(k - 1.0)) + 1.0; });
}

void DiffusionRun::assemble_system() {
  out_ << "Start of creating system matrix" << std::endl;
  phase("assembling the system");
  if (problem_) {
    // The materials follow the rows the assembly is given; the result's flux the user's.
    std::vector<int> material_of = material_of_;
    if (renumbered_)
      for (std::size_t r = 0; r < material_of.size(); ++r)
        material_of[r] = material_of_[static_cast<std::size_t>(in_order_.element_of[r])];
    domain_ = domain_data(*problem_, std::move(material_of));
    rules_ = problem_->rules == Problem::Rules::Classic
                 ? CoefficientKernel::one_rule(domain_, {gauss_weights_, gauss_coords_, N_, dN_})
                 : CoefficientKernel::standard_rules(domain_, *kind_);
    system_.dense = use_dense_matrix(n_mesh_nodes_);
    if (system_.dense) {
      auto dense = CreateMatrix(run_X(), run_T(), n_mesh_nodes_, n_elements_, domain_, rules_);
      system_.f = std::move(dense.first);
      system_.K = std::move(dense.second);
    } else {
      auto sparse =
          renumbered_
              ? CreateSparseMatrix(run_X(), {in_order_.nodes.data(), in_order_.n_en, n_elements_},
                                   n_mesh_nodes_, domain_, rules_, threads(),
                                   file_label(MeshFile::Elements))
              : CreateSparseMatrix(run_X(), user_elements(), n_mesh_nodes_, domain_, rules_,
                                   threads(), file_label(MeshFile::Elements));
      system_.f.swap(sparse.first);
      system_.K_sparse.swap(sparse.second);
    }
  } else {
    const std::string elements_file = mesh_file_name(*kind_, MeshFile::Elements);
    system_ = assemble(run_X(), run_T(), n_mesh_nodes_, n_elements_,
                       {gauss_weights_, gauss_coords_, N_, dN_, elements_file}, threads(),
                       solving_ranks_.get());
  }
  // Only the assembly reads the elements in the run's order.
  in_order_.T.resize(0, 0);
  std::vector<int>().swap(in_order_.nodes);
  std::vector<int>().swap(in_order_.element_of);
  out_ << "End of creating system matrix" << std::endl;
}

void DiffusionRun::read_boundary_data() {
  phase("reading the boundary files");
  if (problem_) {
    if (compact_elements())
      check_groups(*problem_, user_elements(), n_mesh_nodes_, threads());
    else
      check_groups(*problem_, T_, n_elements_, n_mesh_nodes_, threads());
    for (const BoundaryGroup& group : problem_->groups) {
      const auto n = group.rows.rows();
      const char* item = group.kind == GroupKind::Dirichlet ? "node" : dimension_ == 2 ? "edge" : "face";
      out_ << "\n" << group_kind_name(group.kind) << " " << group.name << ": " << n << " " << item
           << (n == 1 ? "" : "s") << " in " << group.path << std::endl;
    }
    return;
  }
  if (dimension_ == 3) {
    summary_.outcome = RunSummary::Outcome::StoppedAfterAssembly;
    throw InputError(
        "\nThough the program is written for 3D, it doesn't work due to lack of BC files");
  }
  BCInlet_ = load_edges(MeshFile::BCInlet, "Inlet BC contains ");
  BCOutlet_ = load_edges(MeshFile::BCOutlet, "Outlet BC contains ");
  BCDir_ = load_node_numbers(MeshFile::BCDir, 1, "Dirichlet BC contains ");
}

// Every prescribed value is 0: the Dirichlet nodes carry nothing into the right side.
void DiffusionRun::apply_dirichlet_conditions() {
  phase("applying the boundary conditions");
  out_ << "\ncomputing Dirichlet BC..." << std::endl;
  if (problem_) {
    dirichlet_ = dirichlet_values(*problem_, X_);
    prescribed_.nodes = dirichlet_.nodes;
    if (renumbered_)
      for (int& node : prescribed_.nodes) node = in_order_.P.indices()(node);
    prescribed_.values = dirichlet_.values;
    out_ << "\ncheck" << std::endl;
    return;
  }
  prescribed_.nodes = node_indices(in_run_numbers(BCDir_));
  prescribed_.values.assign(prescribed_.nodes.size(), 0.0);
  out_ << "\ncheck" << std::endl;
}

void DiffusionRun::apply_neumann_conditions() {
  out_ << "\nComputing Neumann BC..." << std::endl;
  if (problem_) {
    boundary_ = std::make_unique<BoundaryAssembly>(*problem_, run_X(),
                                                   renumbered_ ? &in_order_.P.indices() : nullptr);
    f_mod_ = system_.f;
    boundary_terms_ = boundary_->add(system_.dense ? &system_.K : nullptr,
                                     system_.dense ? nullptr : &system_.K_sparse, f_mod_);
    f_inlet_ = f_mod_ - system_.f;  // every boundary load, for the residual of the summary
    f_outlet_ = Eigen::VectorXd::Zero(n_mesh_nodes_);
    out_ << "Modified f with Neumann BC" << std::endl;
    return;
  }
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
  f_inlet_ = Eigen::VectorXd::Zero(n_mesh_nodes_);
  integrate_flux(run_X(), in_run_numbers(BCInlet_), static_cast<int>(BCInlet_.rows()), line,
                 q_inlet, f_inlet_);
  out_ << "\nImplemented Neumann on inlet" << std::endl;
  f_outlet_ = Eigen::VectorXd::Zero(n_mesh_nodes_);
  integrate_flux(run_X(), in_run_numbers(BCOutlet_), static_cast<int>(BCOutlet_.rows()), line,
                 q_outlet, f_outlet_);
  out_ << "\nImplemented Neumann on outlet" << std::endl;
  f_mod_ = (system_.f + f_inlet_) + f_outlet_;
  out_ << "Modified f with Neumann BC" << std::endl;
}

// The mesh part of the result is written during the solve on the sparse path, when there is
// a core for it: a solve in this process leaves the other cores idle, and on many cores the
// spawned ranks leave one to it (solving_ranks.cpp). Its flush to disk, the slower half of the
// writing, then waits beside the solve too, and the writing after the solve takes about a
// third of the time (bench/vtk_bench.cpp). On one core it would only take turns with the solve.
bool DiffusionRun::overlap_writing() const {
  return !use_dense_matrix(n_mesh_nodes_) && cores_ >= 2;
}

void DiffusionRun::start_writing_result_mesh() {
  if (!overlap_writing()) return;
  result_writer_ =
      std::make_unique<ResultWriter>(kind_->name, n_elements_, X_, cells(), options_.result_file);
}

void DiffusionRun::solve() {
  out_ << "Reducing system... " << std::endl;
  phase("reducing the system");
  FreeNodeSystem reduced = reduce_to_free_nodes(system_, f_mod_, prescribed_, threads());
  if (problem_) hold_robin_nodes(reduced);
  reduced.dimension = kind_->dimension;
  phase("solving for " + std::to_string(reduced.free_nodes.size()) + " unknowns");
  out_ << "Started computing the solution..." << std::endl;
  Solution solution;
  try {
    solution = solve_free_nodes(reduced, order(), solving_ranks_.get());
  } catch (const InputError&) {
    end_solving_ranks();
    throw;
  }
  end_solving_ranks();
  out_ << "Completed the solution" << std::endl;
  summarize(reduced, solution);
  if (renumbered_)
    u_ = in_order_.P.transpose() * solution.u;
  else
    u_.swap(solution.u);
}

// What the summary says of the solution: the solver, and the residual, the fluxes and the
// range of u from the whole system (one product with K).
void DiffusionRun::summarize(const FreeNodeSystem& reduced, const Solution& solution) {
  summary_.n_free = static_cast<int>(reduced.free_nodes.size());
  summary_.dense = system_.dense;
  summary_.solver = solution.solver;
  summary_.iterations = solution.iterations;
  summary_.unused_nodes = solution.unused_nodes;
  summary_.floating_nodes = solution.floating_nodes;
  const Eigen::VectorXd Ku = K_times(system_, solution.u);
  // The residual is relative to the right side the solver saw, which carries the prescribed
  // values less their middle: against the values themselves a field held far from 0 would
  // look solved whatever its variation. Where that side is only the rounding of terms that
  // cancel (a constant field, or one symmetric about the middle of its values), the residual
  // is relative to the side that carries the values.
  Eigen::VectorXd right;
  if (!prescribed_.all_zero()) {
    right = lifted_right_side(system_, f_mod_, prescribed_).f;
    Eigen::VectorXd held = system_.dense ? lifted(system_.K, f_mod_, prescribed_)
                                         : lifted(system_.K_sparse, f_mod_, prescribed_);
    const auto free_norm = [&reduced](const Eigen::VectorXd& v) {
      double largest = 0.0;
      for (const int k : reduced.free_nodes) largest = std::max(largest, std::abs(v(k)));
      return largest;
    };
    constexpr double kCancelled = 1e-8;  // about the square root of double's rounding
    if (free_norm(right) < kCancelled * free_norm(held)) right.swap(held);
  }
  summarize_solution(Ku, solution.u, system_.f, f_inlet_, f_outlet_,
                     prescribed_.all_zero() ? f_mod_ : right, reduced.free_nodes, summary_, order());
  if (problem_) {
    summarize_groups(Ku);
    for (std::size_t g = 0; g < problem_->groups.size(); ++g)
      if (problem_->groups[g].kind == GroupKind::Robin)
        summary_.groups[g].flux = boundary_->robin_flux(g, solution.u);
  }
}

// A part of the mesh that a Robin term holds (h > 0 on one of its edges) has a solution
// without a Dirichlet node: the floating-part rule is for parts that nothing holds.
void DiffusionRun::hold_robin_nodes(FreeNodeSystem& reduced) const {
  std::vector<char>& coupled =
      reduced.dense_solve ? reduced.coupled_to_fixed : reduced.sparse.coupled_to_fixed;
  const std::vector<int>& free_nodes = reduced.free_nodes;
  for (const int node : boundary_terms_.robin_nodes) {
    const auto at = std::lower_bound(free_nodes.begin(), free_nodes.end(), node);
    if (at != free_nodes.end() && *at == node)
      coupled[static_cast<std::size_t>(at - free_nodes.begin())] = 1;
  }
}

// Per group its size, length and flux (int k du/dn ds: a Dirichlet group's reaction K u - f
// at its nodes, each node counted in the first group that lists it), and the source's integral.
void DiffusionRun::summarize_groups(const Eigen::VectorXd& Ku) {
  summary_.problem = true;
  summary_.groups.clear();
  for (std::size_t g = 0; g < problem_->groups.size(); ++g) {
    const BoundaryGroup& group = problem_->groups[g];
    RunSummary::Group figures;
    figures.name = group.name;
    figures.kind = group_kind_name(group.kind);
    figures.count = static_cast<int>(group.rows.rows());
    figures.item = group.kind == GroupKind::Dirichlet ? "node" : dimension_ == 2 ? "edge" : "face";
    figures.length = boundary_terms_.length[g];
    figures.flux = boundary_terms_.flux[g];
    if (group.kind == GroupKind::Dirichlet) figures.flux = 0.0;
    summary_.groups.push_back(std::move(figures));
  }
  for (std::size_t i = 0; i < dirichlet_.nodes.size(); ++i) {
    const int node = prescribed_.nodes[i];
    summary_.groups[static_cast<std::size_t>(dirichlet_.owner[i])].flux += Ku(node) - f_mod_(node);
  }
  summary_.source_integral = renumbered_ ? (in_order_.P.transpose() * system_.f).sum() : system_.f.sum();
}

void DiffusionRun::write_result() {
  out_ << "Started printing results to vtk file" << std::endl;
  phase("writing " + options_.result_file.substr(options_.result_file.rfind('/') + 1));
  // The classic rules give the classic result file: u alone, so that a problem restating the
  // classic one reproduces its file to the byte.
  CellData cells;
  if (problem_ && problem_->rules != Problem::Rules::Classic) {
    domain_.material_of = material_of_;  // the user's order, as T_
    cells.flux = compact_elements()
                     ? element_fluxes(X_, user_elements(), u_, domain_, *kind_, threads())
                     : element_fluxes(X_, T_, n_elements_, u_, domain_, *kind_, threads());
    cells.region = problem_->has_regions() ? region_ : std::vector<int>(n_elements_, 0);
  }
  if (result_writer_)
    result_writer_->finish(u_, out_, threads(), cells);
  else
    paraview_writer(kind_->name, n_elements_, X_, this->cells(), u_, out_, threads(),
                    options_.result_file, cells);
  result_writer_.reset();
  summary_.result_file = options_.result_file;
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

// A library's constructor (SuperLU_DIST's, loaded with hypre) turns off malloc's use of mmap and
// the trimming of its heap, so that nothing a run frees goes back to the system: the process
// then keeps the peak of every step (the text of the mesh files, the renumbering's tables, the
// assembly's pattern) to its end. Blocks of 32 MiB and more are mapped again, and a free top of
// the heap of that size is given back; the smaller ones, the solvers' many, stay on the heap.
namespace {
void return_freed_memory() {
  constexpr int kLarge = 32 << 20;
  mallopt(M_MMAP_MAX, 1 << 16);
  mallopt(M_MMAP_THRESHOLD, kLarge);
  mallopt(M_TRIM_THRESHOLD, kLarge);
}
}  // namespace

int run_diffusion(std::istream& in, std::ostream& out, const RunOptions& options,
                  RunSummary& summary, ProgressLine* progress, LaunchedJob* launched) {
  return_freed_memory();
  return DiffusionRun(in, out, options, summary, progress, launched).run();
}

int run_diffusion(std::istream& in, std::ostream& out) {
  RunSummary ignored;
  return run_diffusion(in, out, RunOptions(), ignored);
}
