// Problem files of tetrahedra through the real program: a linear u under an anisotropic tensor
// reproduced by both kinds from a Dirichlet side and flux faces, a quadratic u reproduced by
// the quadratic kind, the same field on one thread, all cores and two ranks with the nodes
// numbered without locality, and the face files the run refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "run_helpers.h"

namespace {

using Rows = std::vector<std::vector<double>>;

// The box [0,2] x [0,1] x [0,1] of tetrahedra, linear or (mid-edge nodes at the middles,
// numbered after the corners) quadratic, optionally with its nodes numbered at random.
struct TetMesh {
  Rows X;
  std::vector<std::vector<int>> T;  // 1-based
  bool quadratic = false;
};

TetMesh make_box(const fs::path& dir, int nx, int ny, int nz, bool quadratic, bool shuffled) {
  fs::create_directories(dir);
  make_mesh(dir, "tet_linear " + std::to_string(nx) + " " + std::to_string(ny) + " " +
                     std::to_string(nz) + " --size 2 1 1 --distort 0.2");
  TetMesh m;
  m.quadratic = quadratic;
  m.X = read_rows(dir / "InputMesh/Tetra_Lin_Nodes.dat");
  for (const auto& row : read_rows(dir / "InputMesh/Tetra_Lin_Elements.dat"))
    m.T.push_back({int(row[0]), int(row[1]), int(row[2]), int(row[3])});
  if (quadratic) {
    // C3D10's mid-edge nodes: 0-1, 1-2, 2-0, 0-3, 1-3, 2-3.
    static constexpr int kEdges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
    std::map<std::pair<int, int>, int> middle;
    for (auto& element : m.T) {
      const std::vector<int> corners = element;
      for (const auto& e : kEdges) {
        const int a = corners[std::size_t(e[0])], b = corners[std::size_t(e[1])];
        const auto key = std::minmax(a, b);
        auto it = middle.find(key);
        if (it == middle.end()) {
          const auto& p = m.X[std::size_t(a) - 1];
          const auto& q = m.X[std::size_t(b) - 1];
          m.X.push_back({(p[0] + q[0]) / 2, (p[1] + q[1]) / 2, (p[2] + q[2]) / 2});
          it = middle.emplace(key, int(m.X.size())).first;
        }
        element.push_back(it->second);
      }
    }
  }
  if (shuffled) {
    std::vector<int> to(m.X.size());
    std::iota(to.begin(), to.end(), 1);
    std::shuffle(to.begin(), to.end(), std::mt19937(7));
    Rows X(m.X.size());
    for (std::size_t k = 0; k < X.size(); ++k) X[std::size_t(to[k]) - 1] = m.X[k];
    m.X = X;
    for (auto& element : m.T)
      for (int& node : element) node = to[std::size_t(node) - 1];
  }
  return m;
}

std::string rows_text(const std::vector<std::vector<int>>& rows) {
  std::string text;
  for (const auto& row : rows) {
    for (std::size_t j = 0; j < row.size(); ++j) text += (j ? " " : "") + std::to_string(row[j]);
    text += "\n";
  }
  return text;
}

// The boundary faces of the mesh on the plane coordinate c = value, each listed as an element
// has it (corners, then for the quadratic kind the middles of 1-2, 2-3, 3-1).
std::vector<std::vector<int>> faces_on(const TetMesh& m, int c, double value) {
  static constexpr int kFaces[4][3] = {{0, 1, 2}, {0, 1, 3}, {1, 2, 3}, {0, 2, 3}};
  static constexpr int kMiddle[4][4] = {{-1, 4, 6, 7}, {4, -1, 5, 8}, {6, 5, -1, 9}, {7, 8, 9, -1}};
  std::vector<std::vector<int>> faces;
  for (const auto& element : m.T)
    for (const auto& f : kFaces) {
      bool on = true;
      for (int k : f) on = on && std::abs(m.X[std::size_t(element[std::size_t(k)]) - 1][std::size_t(c)] - value) < 1e-12;
      if (!on) continue;
      std::vector<int> face = {element[std::size_t(f[0])], element[std::size_t(f[1])], element[std::size_t(f[2])]};
      if (m.quadratic)
        for (int k = 0; k < 3; ++k) face.push_back(element[std::size_t(kMiddle[f[k]][f[(k + 1) % 3]])]);
      faces.push_back(face);
    }
  return faces;
}

std::vector<std::vector<int>> nodes_on(const TetMesh& m, int c, double value) {
  std::vector<std::vector<int>> nodes;
  for (std::size_t k = 0; k < m.X.size(); ++k)
    if (std::abs(m.X[k][std::size_t(c)] - value) < 1e-12) nodes.push_back({int(k) + 1});
  return nodes;
}

void write_mesh(const fs::path& dir, const TetMesh& m) {
  std::string nodes;
  char line[128];
  for (const auto& p : m.X) {
    std::snprintf(line, sizeof line, "%.17g %.17g %.17g\n", p[0], p[1], p[2]);
    nodes += line;
  }
  write_text(dir / "nodes.dat", nodes);
  write_text(dir / "elements.dat", rows_text(m.T));
}

// u = 1 + x + 2y - z under K = [[3,1,0],[1,2,0.5],[0,0.5,1]]: K grad u = (5, 4.5, 0), held at
// x = 0, its flux n.K grad u given on the faces x = 2 and y = 0, 1.
const char* kLinearProblem = R"(conductivity = [[3, 1, 0], [1, 2, 0.5], [0, 0.5, 1]]
[mesh]
kind = "KIND"
nodes = "nodes.dat"
elements = "elements.dat"
[[dirichlet]]
name = "left"
nodes = "left.dat"
value = "1 + x + 2*y - z"
[[flux]]
name = "right"
faces = "right.dat"
value = 5
[[flux]]
name = "front"
faces = "front.dat"
value = -4.5
[[flux]]
name = "back"
faces = "back.dat"
value = 4.5
)";

std::string with_kind(std::string text, const TetMesh& m) {
  text.replace(text.find("KIND"), 4, m.quadratic ? "tet_quad" : "tet_linear");
  return text;
}

void write_linear_problem(const fs::path& dir, const TetMesh& m) {
  write_mesh(dir, m);
  write_text(dir / "left.dat", rows_text(nodes_on(m, 0, 0.0)));
  write_text(dir / "right.dat", rows_text(faces_on(m, 0, 2.0)));
  write_text(dir / "front.dat", rows_text(faces_on(m, 1, 0.0)));
  write_text(dir / "back.dat", rows_text(faces_on(m, 1, 1.0)));
  write_text(dir / "problem.toml", with_kind(kLinearProblem, m));
}

// The largest difference from the exact field, relative to 1 + |u| (the file keeps nine
// digits).
double largest_error(const TetMesh& m, const std::vector<double>& u, double (*exact)(const std::vector<double>&)) {
  EXPECT_EQ(u.size(), m.X.size());
  double error = 0;
  for (std::size_t k = 0; k < std::min(u.size(), m.X.size()); ++k)
    error = std::max(error, std::abs(u[k] - exact(m.X[k])) / (1 + std::abs(exact(m.X[k]))));
  return error;
}

double linear_u(const std::vector<double>& p) { return 1 + p[0] + 2 * p[1] - p[2]; }
double quadratic_u(const std::vector<double>& p) { return 1 + p[0] + 2 * p[1] - p[2] + p[0] * p[1] + p[2] * p[2]; }

TEST(TetProblem, LinearFieldUnderATensorFromFluxFacesOnBothKinds) {
  for (const bool quadratic : {false, true}) {
    SCOPED_TRACE(quadratic ? "tet_quad" : "tet_linear");
    TempDir dir;
    const TetMesh m = make_box(dir.path(), 4, 3, 3, quadratic, false);
    write_linear_problem(dir.path(), m);
    const RunResult r = run_in(dir.path(), quoted(FEM_DIFFUSION_EXE) + " --problem problem.toml", "");
    ASSERT_EQ(r.status, 0) << r.output << r.errors;
    EXPECT_NE(r.errors.find("group right (flux): " + std::to_string(faces_on(m, 0, 2.0).size()) +
                            " faces, area 1, flux 5"),
              std::string::npos)
        << r.errors;
    EXPECT_LT(largest_error(m, vtk_point_values(dir.path() / "MyParaviewFile.vtk"), linear_u), 1e-8);
    // The result's cells are VTK's tetrahedra of the kind.
    const std::string vtk = read_text(dir.path() / "MyParaviewFile.vtk");
    EXPECT_NE(vtk.find(quadratic ? "\n   24 \n" : "\n   10 \n"), std::string::npos);
  }
}

TEST(TetProblem, QuadraticFieldWithASourceReproducedByQuadraticTetrahedra) {
  TempDir dir;
  const TetMesh m = make_box(dir.path(), 3, 3, 2, true, true);
  write_mesh(dir.path(), m);
  std::vector<std::vector<int>> all;
  for (int c = 0; c < 3; ++c)
    for (double v : {0.0, c == 0 ? 2.0 : 1.0})
      for (const auto& node : nodes_on(m, c, v)) all.push_back(node);
  write_text(dir.path() / "boundary.dat", rows_text(all));
  // -div(K grad u) = -(2 Kxy + 2 Kzz) = -4.
  write_text(dir.path() / "problem.toml",
             "conductivity = [[3, 1, 0], [1, 2, 0.5], [0, 0.5, 1]]\nsource = -4\n"
             "[mesh]\nkind = \"tet_quad\"\nnodes = \"nodes.dat\"\nelements = \"elements.dat\"\n"
             "[[dirichlet]]\nname = \"all\"\nnodes = \"boundary.dat\"\n"
             "value = \"1 + x + 2*y - z + x*y + z^2\"\n");
  const RunResult r = run_in(dir.path(), quoted(FEM_DIFFUSION_EXE) + " --problem problem.toml", "");
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_LT(largest_error(m, vtk_point_values(dir.path() / "MyParaviewFile.vtk"), quadratic_u), 1e-8);
}

// The sparse path with the nodes numbered at random (so renumbered along the curve in space),
// a Robin side and a source: one thread, all cores and two ranks give one field.
TEST(TetProblem, OneThreadAllCoresAndTwoRanksGiveOneField) {
  TempDir dir;
  const TetMesh m = make_box(dir.path(), 8, 5, 5, true, true);
  ASSERT_GT(m.X.size(), 1000u);
  write_linear_problem(dir.path(), m);
  write_text(dir.path() / "top.dat", rows_text(faces_on(m, 2, 1.0)));
  write_text(dir.path() / "problem.toml",
             read_text(dir.path() / "problem.toml") +
                 "[[robin]]\nname = \"top\"\nfaces = \"top.dat\"\nh = \"2 + x\"\nu_ext = 3\n");
  const std::string problem = read_text(dir.path() / "problem.toml");
  write_text(dir.path() / "problem.toml", "source = \"10*x*y\"\n" + problem);
  const std::string command = " --problem problem.toml --output u.vtk";
  const std::vector<std::string> runs = {
      quoted(FEM_DIFFUSION_EXE), "OMP_NUM_THREADS=1 " + quoted(FEM_DIFFUSION_EXE),
#ifdef FEM_MPIEXEC
      mpirun(2),
#endif
  };
  std::vector<double> first;
  for (const std::string& run : runs) {
    SCOPED_TRACE(run);
    const RunResult r = run_in(dir.path(), run + command, "");
    ASSERT_EQ(r.status, 0) << r.output << r.errors;
    EXPECT_NE(r.errors.find("sparse path"), std::string::npos) << r.errors;
    const std::vector<double> u = vtk_point_values(dir.path() / "u.vtk");
    ASSERT_EQ(u.size(), m.X.size());
    if (first.empty()) {
      first = u;
      continue;
    }
    double largest = 0;
    for (const double v : first) largest = std::max(largest, std::abs(v));
    for (std::size_t k = 0; k < u.size(); ++k)  // the file keeps nine digits
      ASSERT_NEAR(u[k], first[k], 1e-8 * std::abs(first[k]) + 1e-9 * largest) << "node " << k + 1;
  }
}

TEST(TetProblem, FaceFilesRefused) {
  struct Case {
    const char* what;
    bool quadratic;
    std::string right;   // the face file's text
    std::string line;    // the start of the one line
  };
  TempDir dir;
  const TetMesh linear = make_box(dir.path() / "linear", 2, 2, 2, false, false);
  const TetMesh quadratic = make_box(dir.path() / "quadratic", 2, 2, 2, true, false);
  const auto first = [](const TetMesh& m) { return faces_on(m, 0, 2.0).front(); };
  std::vector<int> across = first(linear);  // two corners of a face and a node of none with them
  across[2] = 1;
  std::vector<int> swapped = first(quadratic);  // the middles of two sides exchanged
  std::swap(swapped[3], swapped[4]);
  std::vector<int> four = first(linear);
  four.push_back(four[0]);
  const std::string good = rows_text({first(linear)});
  const std::vector<Case> cases = {
      {"no face of any element", false, good + rows_text({across}),
       "Error: right.dat line 2: the face " + std::to_string(across[0]) + " " +
           std::to_string(across[1]) + " 1 is no face of any element"},
      {"middles of another face", true, rows_text({swapped}), "Error: right.dat line 1: the face "},
      {"four columns", false, rows_text({four}), "Error: right.dat"},
      {"quadratic face on linear tetrahedra", false, rows_text({first(quadratic)}), "Error: right.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path at = dir.path() / (c.quadratic ? "quadratic" : "linear");
    write_linear_problem(at, c.quadratic ? quadratic : linear);
    write_text(at / "right.dat", c.right);
    const RunResult r = run_in(at, quoted(FEM_DIFFUSION_EXE) + " --problem problem.toml", "");
    EXPECT_EQ(r.status, 1) << r.output;
    const auto at_line = r.output.find(c.line);
    ASSERT_NE(at_line, std::string::npos) << r.output;
    EXPECT_EQ(r.output.find('\n', at_line), r.output.size() - 1) << r.output;
    EXPECT_FALSE(fs::exists(at / "MyParaviewFile.vtk"));
  }
  // A problem of tetrahedra naming edge files.
  const fs::path at = dir.path() / "linear";
  write_linear_problem(at, linear);
  std::string text = read_text(at / "problem.toml");
  text.replace(text.find("faces = \"right.dat\""), 19, "edges = \"right.dat\"");
  write_text(at / "problem.toml", text);
  const RunResult r = run_in(at, quoted(FEM_DIFFUSION_EXE) + " --problem problem.toml", "");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("Error: problem.toml:"), std::string::npos) << r.output;
}

}  // namespace
