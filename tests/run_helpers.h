#pragma once
// Running the real programs in throw-away working directories.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "element_kinds.h"

namespace fs = std::filesystem;

// A fresh directory under the system temp folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "fem_test_XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The kinds a run solves end to end: the plane ones that a menu answer selects.
inline std::vector<const ElementKind*> plane_kinds() {
  std::vector<const ElementKind*> kinds;
  for (const ElementKind& kind : kElementKinds)
    if (kind.selectable() && kind.dimension == 2) kinds.push_back(&kind);
  return kinds;
}

// The test name of a case parameterised by a kind.
struct KindName {
  template <class Info>
  std::string operator()(const Info& info) const {
    return info.param->name;
  }
};

// "InputMesh/Tri_Lin_Nodes.dat" and so on, relative to a run's working folder.
inline fs::path input_file(const ElementKind& kind, MeshFile file) {
  return fs::path("InputMesh") / mesh_file_name(kind, file);
}

// The two-triangle unit square of linear triangles: u = x, inlet on x = 0, outlet on x = 1,
// u = 0 at the two nodes on x = 0. `nodes` replaces the nodes file.
inline void write_unit_square(const fs::path& dir,
                              const std::string& nodes = "0 0\n1 0\n1 1\n0 1\n") {
  write_text(dir / "InputMesh/Tri_Lin_Nodes.dat", nodes);
  write_text(dir / "InputMesh/Tri_Lin_Elements.dat", "1 2 3\n1 3 4\n");
  write_text(dir / "InputMesh/Tri_Lin_BCInlet.dat", "4 1\n");
  write_text(dir / "InputMesh/Tri_Lin_BCOutlet.dat", "2 3\n");
  write_text(dir / "InputMesh/Tri_Lin_BCDir.dat", "1\n4\n");
}

inline std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

struct RunResult {
  int status = -1;     // exit status, or -1 if the program did not exit normally
  std::string output;  // everything written to standard output
  std::string errors;  // everything written to standard error
};

// Runs a command line in `dir` with `input` on standard input; stderr is kept apart.
inline RunResult run_in(const fs::path& dir, const std::string& command, const std::string& input) {
  write_text(dir / ".stdin", input);
  const std::string line =
      "cd " + quoted(dir) + " && " + command + " < .stdin > .stdout 2> .stderr";
  const int raw = std::system(line.c_str());
  RunResult result;
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.output = read_text(dir / ".stdout");
  result.errors = read_text(dir / ".stderr");
  fs::remove(dir / ".stdin");
  fs::remove(dir / ".stdout");
  fs::remove(dir / ".stderr");
  return result;
}

inline RunResult run_solver(const fs::path& dir, const std::string& answers) {
  return run_in(dir, quoted(FEM_DIFFUSION_EXE), answers);
}

// The elapsed-time line is the only part of a transcript that differs between runs.
inline std::string without_timing(const std::string& output) {
  static const std::regex timing(R"(Ellapsed -?\d+ clicks \(-?\d+\.\d{6} seconds\)\.\n)");
  return std::regex_replace(output, timing, "Ellapsed <t>\n");
}

// Writes dir/InputMesh with fem_meshgen; `args` are its arguments before the output folder.
inline void make_mesh(const fs::path& dir, const std::string& args) {
  const RunResult r = run_in(dir, quoted(FEM_MESHGEN_EXE) + " " + args + " .", "");
  if (r.status != 0) throw std::runtime_error("fem_meshgen " + args + " failed");
}

#ifdef FEM_MPIEXEC
// The program under `mpirun -np ranks`; mpirun as root needs its consent (the tests run as
// root in CI).
inline std::string mpirun(int ranks) {
  return "OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 timeout 300 " +
         std::string(FEM_MPIEXEC) + " -np " + std::to_string(ranks) +
         " --oversubscribe --bind-to none " + quoted(FEM_DIFFUSION_EXE);
}
#endif

// The Ux values of a result file, in point order.
inline std::vector<double> vtk_point_values(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line) && line != "LOOKUP_TABLE default") {
  }
  std::vector<double> values;
  double v;
  while (in >> v) values.push_back(v);
  return values;
}

// The node coordinates of a nodes file, one row per node.
inline std::vector<std::vector<double>> read_rows(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::vector<double>> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<double> row;
    double v;
    while (fields >> v) row.push_back(v);
    rows.push_back(row);
  }
  return rows;
}
