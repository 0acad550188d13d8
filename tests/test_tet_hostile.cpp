// Problem runs of tetrahedra at the edges of what double holds: meshes of sides far from 1 and
// conductivities far from 1, on the dense and the sparse path, solved to the exact linear field
// or refused with one line that names the face; the summary's figures stay numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "run_helpers.h"

namespace {

struct Box {
  std::vector<std::vector<double>> X;
  std::vector<std::vector<double>> T;
};

// fem_meshgen's box [0,2] x [0,1] x [0,1] of nx x 2 x 2 cells with its coordinates times `scale`,
// written as nodes.dat and elements.dat; left.dat, right.dat: the nodes on x = 0 and x = 2
// scale; right_faces.dat: the faces on x = 2 scale.
Box write_box(const fs::path& dir, int nx, double scale) {
  make_mesh(dir, "tet_linear " + std::to_string(nx) + " 4 4 --size 2 1 1");
  Box box{read_rows(dir / "InputMesh/Tetra_Lin_Nodes.dat"),
          read_rows(dir / "InputMesh/Tetra_Lin_Elements.dat")};
  std::string nodes, left, right, faces;
  char line[128];
  for (std::size_t k = 0; k < box.X.size(); ++k) {
    const auto& p = box.X[k];
    std::snprintf(line, sizeof line, "%.17g %.17g %.17g\n", p[0] * scale, p[1] * scale, p[2] * scale);
    nodes += line;
    if (p[0] == 0.0) left += std::to_string(k + 1) + "\n";
    if (p[0] == 2.0) right += std::to_string(k + 1) + "\n";
  }
  write_text(dir / "nodes.dat", nodes);
  write_text(dir / "elements.dat", read_text(dir / "InputMesh/Tetra_Lin_Elements.dat"));
  write_text(dir / "left.dat", left);
  write_text(dir / "right.dat", right);
  static constexpr int kFaces[4][3] = {{0, 1, 2}, {0, 1, 3}, {1, 2, 3}, {0, 2, 3}};
  for (const auto& e : box.T)
    for (const auto& f : kFaces) {
      bool on = true;
      for (const int a : f) on = on && box.X[std::size_t(e[std::size_t(a)]) - 1][0] == 2.0;
      if (on)
        faces += std::to_string(int(e[std::size_t(f[0])])) + " " + std::to_string(int(e[std::size_t(f[1])])) +
                 " " + std::to_string(int(e[std::size_t(f[2])])) + "\n";
    }
  write_text(dir / "right_faces.dat", faces);
  return box;
}

const char* kMesh = "[mesh]\nkind = \"tet_linear\"\nnodes = \"nodes.dat\"\nelements = \"elements.dat\"\n"
                    "[[dirichlet]]\nname = \"left\"\nnodes = \"left.dat\"\nvalue = 0\n";

// Held at 0 on x = 0, and either at 1 on x = 2 scale or given the flux `flux` there: the exact
// field is x / (2 scale), or flux x.
TEST(TetHostile, ExtremeScalesSolvedExactlyOrRefusedWithTheFace) {
  struct Case {
    const char* what;
    int nx;             // cells along x: 4 (125 nodes) the dense path, 60 (1525) the sparse one
    double scale;       // of the coordinates
    const char* top;    // keys before [mesh]
    double flux;        // 0: u = 1 on x = 2 scale
    const char* error;  // the start of the one error line, or empty
  };
  const std::vector<Case> cases = {
      {"sides of 1e-300, dense", 4, 1e-300, "", 0, ""},
      {"sides of 1e-200, dense", 4, 1e-200, "", 0, ""},
      {"sides of 1e-150, dense", 4, 1e-150, "", 0, ""},
      {"sides of 1e150, dense", 4, 1e150, "", 0, ""},
      {"sides of 1e300, dense", 4, 1e300, "", 0, ""},
      {"sides of 1e-300, sparse", 60, 1e-300, "", 0, ""},
      {"sides of 1e300, sparse", 60, 1e300, "", 0, ""},
      {"conductivity 1e-300", 4, 1, "conductivity = 1e-300\n", 0, ""},
      {"conductivity 1e300", 4, 1, "conductivity = 1e300\n", 0, ""},
      {"conductivity 1e300, sparse", 60, 1, "conductivity = 1e300\n", 0, ""},
      {"flux faces of area 1e200", 4, 1e100, "", 1e-100, ""},
      {"flux faces of area 1e300, sparse", 60, 1e150, "", 1e-150, ""},
      {"flux faces of area 1e400", 4, 1e200, "", 1e-200, "Error: right_faces.dat line 1: the face's area lies beyond"},
      {"flux faces of area 1e-400", 4, 1e-200, "", 1e200, "Error: right_faces.dat line 1: the face's area lies beyond"},
      {"a flux of 1e308 on faces of area 1e8", 4, 1e4, "", 1e308, "Error: the right side at node "},
      {"a flux of 1e308 on faces of area 1e8, sparse", 60, 1e4, "", 1e308, "Error: the right side at node "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const Box box = write_box(dir.path(), c.nx, c.scale);
    ASSERT_EQ(box.X.size() > 1000, c.nx > 10);
    std::string problem = std::string(c.top) + kMesh;
    if (c.flux == 0)
      problem += "[[dirichlet]]\nname = \"right\"\nnodes = \"right.dat\"\nvalue = 1\n";
    else {
      char value[32];
      std::snprintf(value, sizeof value, "%.17g", c.flux);
      problem += "[[flux]]\nname = \"right\"\nfaces = \"right_faces.dat\"\nvalue = " +
                 std::string(value) + "\n";
    }
    write_text(dir.path() / "problem.toml", problem);
    const RunResult r = run_in(dir.path(), quoted(FEM_DIFFUSION_EXE) + " --problem problem.toml", "");
    if (*c.error != '\0') {
      EXPECT_EQ(r.status, 1) << r.output << r.errors;
      const auto at = r.output.find(c.error);
      ASSERT_NE(at, std::string::npos) << r.output;
      EXPECT_EQ(r.output.find('\n', at), r.output.size() - 1) << r.output;
      EXPECT_FALSE(fs::exists(dir.path() / "MyParaviewFile.vtk"));
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.output << r.errors;
    EXPECT_EQ(r.errors.find("nan"), std::string::npos) << r.errors;
    const std::vector<double> u = vtk_point_values(dir.path() / "MyParaviewFile.vtk");
    ASSERT_EQ(u.size(), box.X.size());
    for (std::size_t k = 0; k < u.size(); ++k) {
      const double x = box.X[k][0];  // before the scale
      const double exact = c.flux == 0 ? x / 2 : c.flux * x * c.scale;
      ASSERT_NEAR(u[k], exact, 1e-7 * std::abs(c.flux == 0 ? 1 : c.flux * c.scale)) << "node " << k + 1;
    }
  }
}

// A field that the prescribed values hold constant, or symmetric about the middle of its
// values: the right side less that middle is only rounding, and the summary's residual still
// says the system is solved.
TEST(TetHostile, ResidualOfFieldsWhoseShiftedRightSideCancels) {
  for (const int nx : {4, 60}) {
    for (const auto& [left, right] : {std::pair("0", "1"), {"5", "5"}}) {
      SCOPED_TRACE(std::to_string(nx) + " cells, u = " + left + " and " + right);
      TempDir dir;
      write_box(dir.path(), nx, 1.0);
      std::string problem = kMesh;
      problem.replace(problem.rfind("value = 0"), 9, std::string("value = ") + left);
      write_text(dir.path() / "problem.toml",
                 problem + "[[dirichlet]]\nname = \"right\"\nnodes = \"right.dat\"\nvalue = " +
                     right + "\n");
      const RunResult r = run_in(dir.path(), quoted(FEM_DIFFUSION_EXE) + " --problem problem.toml", "");
      ASSERT_EQ(r.status, 0) << r.output << r.errors;
      const auto at = r.errors.find("relative residual ");
      ASSERT_NE(at, std::string::npos) << r.errors;
      EXPECT_LT(std::stod(r.errors.substr(at + 18)), 1e-8) << r.errors;
    }
  }
}

}  // namespace

namespace {

// Strings of the problem file with a newline or another control character (TOML's escapes)
// enter the error line shown as \xNN: the line stays one.
TEST(TetHostile, ControlCharactersOfTheProblemFileKeepTheErrorOneLine) {
  struct Case {
    const char* what;
    const char* toml;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"kind", "[mesh]\nkind = \"tet_li\\near\"\n",
       "Error: problem.toml:2: mesh.kind: unknown kind \"tet_li\\x0aear\" ("},
      {"key", "\"a\\rb\" = 1\n[mesh]\nkind = \"tet_linear\"\n", "Error: problem.toml:1: a\\x0db: unknown key"},
      {"path", "[mesh]\nkind = \"tet_linear\"\nnodes = \"x\\ty.dat\"\nelements = \"e.dat\"\n",
       "Error: problem.toml:3: mesh.nodes: cannot open x\\x09y.dat: No such file or directory\n"},
      {"the parser's quote of the text", "[mesh]\nkind = t\n", "Error: problem.toml:2: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_text(dir.path() / "problem.toml", c.toml);
    const RunResult r = run_in(dir.path(), quoted(FEM_DIFFUSION_EXE) + " --problem problem.toml", "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output.rfind(c.line, 0), 0u) << r.output;
    EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << r.output;
  }
}

}  // namespace
