// BoomerAMG settings on a real free-node system: for each setting the median solve time, the
// iteration count and the largest difference from a sparse Cholesky solution, relative to
// max|u|. The system is built as a run builds it (its renumbering included); the solve runs
// on the ranks a run would use (OMP_NUM_THREADS=1: one process).
//
//   amg_options MESH_FOLDER KIND [REPEATS [FILTER]]   e.g. amg_options /tmp/m/InputMesh tri_linear
//   3
//
// FILTER keeps the settings whose name contains one of its words, split at '|' (a word ending in
// '$' keeps the settings whose name ends with it). For tetrahedra (tet_linear, tet_quad), which
// have no boundary files, the nodes on the lowest x are held at 0 and every node has a unit
// load; the settings are then the coarsenings, strong thresholds and aggressive levels that
// matter in space, and beyond 300k unknowns the reference is a solve to 1e-12 in place of
// Cholesky's.
#include <Eigen/CholmodSupport>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "element.h"
#include "element_kinds.h"
#include "global_system.h"
#include "hypre_solve.h"
#include "input_error.h"
#include "launched_job.h"
#include "neumann.h"
#include "parallelism.h"
#include "read_data.h"
#include "solver_rank.h"
#include "solving_ranks.h"
#include "team_link.h"

namespace {

Eigen::MatrixXd load(const std::string& path, int cols) {
  std::string text;
  if (read_file(path, text) != FileRead::ok) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(2);
  }
  try {
    return parse_matrix(text, count_lines(text), cols, path);
  } catch (const InputError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    std::exit(2);
  }
}

struct Setting {
  const char* name;
  AmgOptions options;
};

std::vector<Setting> settings(const AmgOptions& base) {
  std::vector<Setting> all;
  const auto add = [&](const char* name, auto change) {
    AmgOptions o = base;
    change(o);
    all.push_back({name, o});
  };
  add("current settings", [](AmgOptions&) {});
  add("Falgout, ext+i", [](AmgOptions& o) { o.interp_type = 6; });
  add("HMIS, ext+i", [](AmgOptions& o) { o.coarsen_type = 10, o.interp_type = 6; });
  add("PMIS, ext+i", [](AmgOptions& o) { o.coarsen_type = 8, o.interp_type = 6; });
  add("HMIS, ext+i, aggressive 1", [](AmgOptions& o) {
    o.coarsen_type = 10, o.interp_type = 6, o.aggressive_levels = 1, o.aggressive_interp_type = 4;
  });
  add("HMIS, ext+i, aggressive 2", [](AmgOptions& o) {
    o.coarsen_type = 10, o.interp_type = 6, o.aggressive_levels = 2, o.aggressive_interp_type = 4;
  });
  add("HMIS, ext+i, no aggressive",
      [](AmgOptions& o) { o.coarsen_type = 10, o.interp_type = 6, o.aggressive_levels = 0; });
  add("HMIS, ext+i, threshold 0.5",
      [](AmgOptions& o) { o.coarsen_type = 10, o.interp_type = 6, o.strong_threshold = 0.5; });
  add("HMIS, ext+i, sym. hybrid GS",
      [](AmgOptions& o) { o.coarsen_type = 10, o.interp_type = 6, o.relax_down = o.relax_up = 6; });
  add("HMIS, ext+i, tolerance 1e-9",
      [](AmgOptions& o) { o.coarsen_type = 10, o.interp_type = 6, o.tolerance = 1e-9; });
  add("current, tolerance 1e-9", [](AmgOptions& o) { o.tolerance = 1e-9; });
  add("current, tolerance 1e-8", [](AmgOptions& o) { o.tolerance = 1e-8; });
  add("current, threshold 0.5", [](AmgOptions& o) { o.strong_threshold = 0.5; });
  add("current, sym. hybrid GS", [](AmgOptions& o) { o.relax_down = o.relax_up = 6; });
  return all;
}

// The choices for a three-dimensional Laplacian: the coarsenings (Falgout with classical or
// ext+i interpolation, HMIS and PMIS with ext+i), strong thresholds and aggressive levels, and
// around HMIS and PMIS at one aggressive level the interpolations (P_max, the aggressive
// levels' interpolation, extended ones) and the smoothers.
std::vector<Setting> settings_in_space(const AmgOptions& base) {
  static std::vector<std::string> names;  // the settings keep pointers into it
  names.clear();
  names.reserve(256);
  std::vector<Setting> all;
  all.push_back({"current settings", base});
  const auto add = [&](const AmgOptions& o, const char* coarsening, const char* more) {
    char name[96];
    std::snprintf(name, sizeof name, "%s, %.2g, aggressive %d%s", coarsening, o.strong_threshold,
                  o.aggressive_levels, more);
    names.emplace_back(name);
    all.push_back({names.back().c_str(), o});
  };
  struct Coarsening {
    const char* name;
    int type, interp;
  };
  for (const Coarsening c : {Coarsening{"Falgout classical", 6, 0}, Coarsening{"Falgout ext+i", 6, 6},
                             Coarsening{"HMIS ext+i", 10, 6}, Coarsening{"PMIS ext+i", 8, 6}})
    for (const double threshold : {0.25, 0.4, 0.5, 0.6, 0.7})
      for (const int aggressive : {0, 1, 2}) {
        if (aggressive > 0 && c.type == 6) continue;  // hypre's aggressive levels are HMIS/PMIS
        AmgOptions o = base;
        o.coarsen_type = c.type;
        o.interp_type = c.interp;
        o.p_max_elements = 4;
        o.strong_threshold = threshold;
        o.aggressive_levels = aggressive;
        o.aggressive_interp_type = 4;
        add(o, c.name, "");
      }
  struct Change {
    const char* name;
    void (*apply)(AmgOptions&);
  };
  const Change changes[] = {
      {", P_max 2", [](AmgOptions& o) { o.p_max_elements = 2; }},
      {", P_max 6", [](AmgOptions& o) { o.p_max_elements = 6; }},
      {", P_max 0", [](AmgOptions& o) { o.p_max_elements = 0; }},
      {", extended", [](AmgOptions& o) { o.interp_type = 14; }},
      {", ext+i MM", [](AmgOptions& o) { o.interp_type = 17; }},
      {", aggressive MM ext+i", [](AmgOptions& o) { o.aggressive_interp_type = 6; }},
      {", aggressive 2-stage ext+i", [](AmgOptions& o) { o.aggressive_interp_type = 1; }},
      {", sym. hybrid GS", [](AmgOptions& o) { o.relax_down = o.relax_up = 6; }},
      {", l1 sym. GS", [](AmgOptions& o) { o.relax_down = o.relax_up = 8; }},
      {", Chebyshev", [](AmgOptions& o) { o.relax_down = o.relax_up = 16; }},
      {", 2 sweeps", [](AmgOptions& o) { o.sweeps = 2; }},
  };
  for (const Coarsening c : {Coarsening{"HMIS ext+i", 10, 6}, Coarsening{"PMIS ext+i", 8, 6}})
    for (const double threshold : {0.5, 0.6})
      for (const Change& change : changes) {
        AmgOptions o = base;
        o.coarsen_type = c.type;
        o.interp_type = c.interp;
        o.p_max_elements = 4;
        o.strong_threshold = threshold;
        o.aggressive_levels = 1;
        o.aggressive_interp_type = 4;
        change.apply(o);
        add(o, c.name, change.name);
      }
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  // The root of the solving ranks a run spawns is this executable too (team_link.h).
  if (const char* socket = std::getenv(kTeamRootSocket)) {
    const int end = std::atoi(socket);
    unsetenv(kTeamRootSocket);
    return serve_as_team_root(end);
  }
  const std::unique_ptr<LaunchedJob> job = LaunchedJob::join();
  if (job != nullptr && !job->on_root()) {
    serve(job->team());
    return 0;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: amg_options MESH_FOLDER KIND [REPEATS]\n");
    return 2;
  }
  const std::string folder = argv[1];
  const ElementKind* kind = nullptr;
  for (const ElementKind& k : kElementKinds)
    if (k.name == std::string(argv[2])) kind = &k;
  if (kind == nullptr || kind->make_reference == nullptr) {
    std::fprintf(stderr, "unknown kind %s\n", argv[2]);
    return 2;
  }
  const bool space = kind->dimension == 3;
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 3;
  const auto file = [&](MeshFile f) { return folder + "/" + mesh_file_name(*kind, f); };

  const Eigen::MatrixXd X = load(file(MeshFile::Nodes), kind->dimension);
  const Eigen::MatrixXd T = load(file(MeshFile::Elements), kind->nodes_per_element);
  const int n = static_cast<int>(X.rows());
  Eigen::MatrixXd inlet, outlet, dirichlet;
  if (space) {
    const double low = X.col(0).minCoeff();
    const double up_to = low + 1e-9 * (X.col(0).maxCoeff() - low);
    std::vector<double> held;
    for (int k = 0; k < n; ++k)
      if (X(k, 0) <= up_to) held.push_back(k + 1.0);
    dirichlet = Eigen::Map<Eigen::VectorXd>(held.data(), Eigen::Index(held.size()));
  } else {
    inlet = load(file(MeshFile::BCInlet), kind->nodes_per_edge);
    outlet = load(file(MeshFile::BCOutlet), kind->nodes_per_edge);
    dirichlet = load(file(MeshFile::BCDir), 1);
  }
  const int n_elements = static_cast<int>(T.rows());

  const auto element = create_element().element_used(kind->name);
  const Eigen::MatrixXd w = element->set_values(), g = element->Gauss_points();
  const Eigen::MatrixXd N = element->shape_functions(g),
                        dN = element->shape_functions_derivatives(g);
  // The node order of the run: the mesh renumbered when its numbering has no locality.
  RenumberedMesh mesh;
  if (has_locality(T, n, n_elements)) {
    mesh.P.setIdentity(n);
    mesh.X = X;
    mesh.T = T;
  } else {
    mesh = renumber_mesh(X, T, n, n_elements, usable_cores());
  }
  const auto in_order = [&](const Eigen::MatrixXd& numbers) -> Eigen::MatrixXd {
    return numbers.unaryExpr(
        [&](double k) { return mesh.P.indices()(static_cast<int>(k - 1.0)) + 1.0; });
  };
  GlobalSystem system = assemble(mesh.X, mesh.T, n, n_elements, {w, g, N, dN}, usable_cores());
  Eigen::VectorXd f_mod = system.f;
  if (space) {
    f_mod.setOnes();
  } else {
    const auto line_element = create_elementBC().element_usedBC(kind->line_element);
    LineTables line;
    line.gauss_weights = line_element->set_values();
    line.gauss_coords = line_element->Gauss_points();
    line.N = line_element->shape_functions(line.gauss_coords);
    integrate_flux(mesh.X, in_order(inlet), static_cast<int>(inlet.rows()), line, -1.0f, f_mod);
    integrate_flux(mesh.X, in_order(outlet), static_cast<int>(outlet.rows()), line, 1.0f, f_mod);
  }

  std::vector<int> fixed;
  const Eigen::MatrixXd dirichlet_in_order = in_order(dirichlet);
  for (Eigen::Index i = 0; i < dirichlet.rows(); ++i)
    fixed.push_back(static_cast<int>(dirichlet_in_order(i, 0)) - 1);
  const std::vector<int> free_nodes = free_nodes_of(n, fixed);
  SparseReduced reduced = reduce_sparse(system.K_sparse, f_mod, free_nodes, usable_cores());
  Eigen::SparseMatrix<double>& A = reduced.K_red;
  const Eigen::VectorXd& b = reduced.f_red;

  SolvingRanks ranks(job.get(), usable_cores());
  ranks.start(A.rows(), false);
  Eigen::VectorXd reference;
  if (space && A.rows() > 300000) {  // Cholesky's fill in space is beyond this machine's memory
    AmgOptions tight = amg_options_for(A, kind->dimension);
    tight.tolerance = 1e-12;
    tight.max_iterations = 500;
    amg_cg(A, b, reference, tight, {}, &ranks);
  } else {
    Eigen::CholmodSupernodalLLT<Eigen::SparseMatrix<double>, Eigen::Lower> llt;
    llt.cholmod().nmethods = 1;
    llt.cholmod().method[0].ordering = CHOLMOD_AMD;
    llt.compute(A);
    reference = llt.solve(b);
  }
  const double largest = reference.cwiseAbs().maxCoeff();
  std::printf("%s, %d free unknowns, %d nonzeros; times in seconds\n", kind->name,
              static_cast<int>(A.rows()), static_cast<int>(A.nonZeros()));
  std::printf("%-34s %8s %6s %10s\n", "setting", "median", "iter", "error");
  // Settings take turns, so that a change in the machine's load falls on all of them alike.
  const AmgOptions base = amg_options_for(A, kind->dimension);
  std::vector<Setting> all = space ? settings_in_space(base) : settings(base);
  if (argc > 4) {
    std::vector<std::string> wanted;
    for (std::string rest = argv[4];;) {
      const std::size_t bar = rest.find('|');
      wanted.push_back(rest.substr(0, bar));
      if (bar == std::string::npos) break;
      rest = rest.substr(bar + 1);
    }
    all.erase(std::remove_if(all.begin(), all.end(),
                             [&](const Setting& s) {
                               return std::none_of(wanted.begin(), wanted.end(),
                                                   [&](const std::string& w) {
                                                     const std::string name = s.name;
                                                     return !w.empty() && w.back() == '$'
                                                                ? name.size() + 1 >= w.size() &&
                                                                      name.compare(
                                                                          name.size() + 1 - w.size(),
                                                                          w.size() - 1, w, 0,
                                                                          w.size() - 1) == 0
                                                                : name.find(w) != std::string::npos;
                                                   });
                             }),
              all.end());
  }
  std::vector<std::vector<double>> times(all.size());
  std::vector<int> iterations(all.size());
  std::vector<double> errors(all.size());
  for (int r = 0; r < repeats; ++r)
    for (std::size_t k = 0; k < all.size(); ++k) {
      Eigen::VectorXd x;
      const auto start = std::chrono::steady_clock::now();
      iterations[k] = amg_cg(A, b, x, all[k].options, {}, &ranks);
      times[k].push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      errors[k] = (x - reference).cwiseAbs().maxCoeff() / largest;
    }
  if (!ranks.alone_because().empty())
    std::printf("solved in this process: %s\n", ranks.alone_because().c_str());
  for (std::size_t k = 0; k < all.size(); ++k) {
    std::sort(times[k].begin(), times[k].end());
    std::printf("%-34s %8.3f %6d %10.1e\n", all[k].name, times[k][times[k].size() / 2],
                iterations[k], errors[k]);
  }
  return 0;
}
