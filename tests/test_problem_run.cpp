// Problem files through the real program: a two-material slab with a source, a Dirichlet side
// and a convecting side against its closed form on every plane kind (the figures of the
// summary summing to zero), the same numbered without locality, a floating part, and a table
// of bad input with the one line each gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "run_helpers.h"

namespace {

// The slab [0,2] x [0,1]: conductivity k1 on x < 1 and k2 beyond, a source s, and at x = 2 a
// Robin side k du/dn = -h (u - u_ext); at x = 0 either u = u0 or k du/dn = g. The heat flux
// q = -k u' grows as q0 + s x; u(2) = u_ext + q(2) / h and u(x) = u(2) + int_x^2 q / k.
struct Slab {
  double k1 = 1, k2 = 4, s = 2, h = 3, u_ext = 1;
  bool dirichlet = true;
  double u0 = 10, g = 0;

  double integral_q_over_k(double a, double q0) const {  // int_a^2 (q0 + s t) / k dt
    const auto part = [&](double from, double to, double k) {
      return from >= to ? 0.0 : (q0 * (to - from) + s * (to * to - from * from) / 2) / k;
    };
    return part(std::max(a, 0.0), 1.0, k1) + part(std::max(a, 1.0), 2.0, k2);
  }
  double q0() const {
    if (!dirichlet) return g;  // the outward normal at x = 0 is -x: k du/dn = -k u' = q
    // u0 = u_ext + (q0 + 2 s) / h + int_0^2 (q0 + s t) / k, linear in q0.
    const double at0 = u_ext + 2 * s / h + integral_q_over_k(0, 0);
    const double slope = 1 / h + integral_q_over_k(0, 1) - integral_q_over_k(0, 0);
    return (u0 - at0) / slope;
  }
  double u(double x) const {
    const double q = q0();
    return u_ext + (q + 2 * s) / h + integral_q_over_k(x, q);
  }
};

std::string prefix_of(const ElementKind& kind) { return kind.file_prefix; }

// The mesh of the slab, its regions by element centre, and the problem file.
void write_slab(const fs::path& dir, const ElementKind& kind, int nx, int ny, const Slab& slab,
                const std::string& extra = "") {
  make_mesh(dir, std::string(kind.name) + " " + std::to_string(nx) + " " + std::to_string(ny) +
                     " --size 2 1");
  const std::string p = "InputMesh/" + prefix_of(kind);
  const auto X = read_rows(dir / (p + "_Nodes.dat"));
  const auto T = read_rows(dir / (p + "_Elements.dat"));
  std::string regions;
  for (const auto& element : T) {
    double x = 0;
    for (double node : element) x += X[static_cast<std::size_t>(node) - 1][0];
    regions += x / static_cast<double>(element.size()) < 1 ? "1\n" : "2\n";
  }
  write_text(dir / "InputMesh/regions.dat", regions);
  char numbers[512];
  std::snprintf(numbers, sizeof numbers,
                "[[material]]\nname = \"steel\"\nregion = 1\nconductivity = %.17g\nsource = %.17g\n"
                "[[material]]\nname = \"copper\"\nregion = 2\nconductivity = [[%.17g, 0], [0, %.17g]]\n"
                "source = \"%.17g + 0*x\"\n"
                "[[robin]]\nname = \"air\"\nedges = \"%s_BCOutlet.dat\"\nh = %.17g\nu_ext = \"%.17g+0*y\"\n",
                slab.k1, slab.s, slab.k2, slab.k2, slab.s, p.c_str(), slab.h, slab.u_ext);
  std::string problem = "[mesh]\nkind = \"" + std::string(kind.name) +
                        "\"\nfolder = \"InputMesh\"\nregions = \"InputMesh/regions.dat\"\n" + numbers;
  if (slab.dirichlet) {
    // The values per node, from a second column.
    std::string values;
    for (const auto& row : read_rows(dir / (p + "_BCDir.dat")))
      values += std::to_string(static_cast<int>(row[0])) + " " + std::to_string(slab.u0) + "\n";
    write_text(dir / "InputMesh/left.dat", values);
    problem += "[[dirichlet]]\nname = \"left\"\nnodes = \"InputMesh/left.dat\"\n";
  } else {
    problem += "[[flux]]\nname = \"left\"\nedges = \"" + p + "_BCInlet.dat\"\nvalue = " +
               std::to_string(slab.g) + "\n";
  }
  write_text(dir / "problem.toml", problem + extra);
}

// "group NAME (KIND): ... flux F" and "source integral S; balance B" of the summary.
double group_flux(const std::string& summary, const std::string& name) {
  std::smatch m;
  const std::regex line("group " + name + R"( \(\w+\): [^\n]*flux ([-+0-9.e]+)\n)");
  if (!std::regex_search(summary, m, line)) return NAN;
  return std::stod(m[1]);
}
double figure(const std::string& summary, const std::string& what) {
  std::smatch m;
  if (!std::regex_search(summary, m, std::regex(what + R"( ([-+0-9.e]+))"))) return NAN;
  return std::stod(m[1]);
}

void expect_slab(const fs::path& dir, const Slab& slab, const RunResult& r, double tolerance) {
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  const std::vector<double> u = vtk_point_values(dir / "MyParaviewFile.vtk");
  const auto nodes = read_rows(dir / "InputMesh/nodes_x.dat");
  ASSERT_EQ(u.size(), nodes.size());
  double worst = 0, largest = 0;
  for (std::size_t i = 0; i < u.size(); ++i) {
    worst = std::max(worst, std::abs(u[i] - slab.u(nodes[i][0])));
    largest = std::max(largest, std::abs(slab.u(nodes[i][0])));
  }
  EXPECT_LT(worst, tolerance * largest);
  // Through x = 0 and x = 2 (height 1) and from the source on the area 2; the summary writes
  // six digits.
  const double q0 = slab.q0(), q2 = q0 + 2 * slab.s;
  EXPECT_NEAR(group_flux(r.errors, "left"), q0, 1e-5 * std::abs(q0) + tolerance);
  EXPECT_NEAR(group_flux(r.errors, "air"), -q2, 1e-5 * std::abs(q2) + tolerance);
  EXPECT_NEAR(figure(r.errors, "source integral"), 2 * slab.s, 1e-5);
  EXPECT_LT(std::abs(figure(r.errors, "balance")), tolerance * (std::abs(q0) + std::abs(q2)));
}

// The x coordinates of the nodes, beside the mesh.
void keep_x(const fs::path& dir, const ElementKind& kind) {
  fs::copy_file(dir / ("InputMesh/" + prefix_of(kind) + "_Nodes.dat"), dir / "InputMesh/nodes_x.dat",
                fs::copy_options::overwrite_existing);
}

class SlabOnEachKind : public ::testing::TestWithParam<const ElementKind*> {};

// Quadratic kinds hold the piecewise quadratic u of a source exactly; the linear ones the
// piecewise linear u without one. Small (dense) and large (sparse) meshes.
TEST_P(SlabOnEachKind, MatchesItsClosedForm) {
  const ElementKind& kind = *GetParam();
  for (const int nx : {4, 44}) {
    for (const bool dirichlet : {true, false}) {
      SCOPED_TRACE(std::to_string(nx) + (dirichlet ? " Dirichlet" : " flux") + " on the left");
      TempDir dir;
      Slab slab;
      slab.dirichlet = dirichlet;
      slab.g = -1.5;
      if (kind.order == 1) slab.s = 0;
      write_slab(dir.path(), kind, nx, nx / 2, slab);
      keep_x(dir.path(), kind);
      const RunResult r = run_in(dir.path(), quoted(FEM_DIFFUSION_EXE) + " --problem problem.toml", "");
      expect_slab(dir.path(), slab, r, 1e-8);
      // A Robin side holds the part: no node is floating.
      EXPECT_EQ(r.errors.find("parts without a Dirichlet node"), std::string::npos) << r.errors;
      // The region and the heat flux per element: -k u' = q0 + s x at the centre.
      const std::string vtk = read_text(dir / "MyParaviewFile.vtk");
      EXPECT_NE(vtk.find("CELL_DATA"), std::string::npos);
      EXPECT_NE(vtk.find("SCALARS region int 1\nLOOKUP_TABLE default\n1\n"), std::string::npos);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(All, SlabOnEachKind, ::testing::ValuesIn(plane_kinds()), KindName());

class ClassicRestated : public ::testing::TestWithParam<const ElementKind*> {};

// The classic problem as a problem file with the classic rules: the classic result file, byte
// for byte. On the dense and the sparse path, distorted.
TEST_P(ClassicRestated, GivesTheClassicResultFile) {
  const ElementKind& kind = *GetParam();
  for (const int n : {5, 36}) {
    SCOPED_TRACE(n);
    TempDir dir;
    make_mesh(dir.path(), std::string(kind.name) + " " + std::to_string(n) + " " +
                              std::to_string(n / 2 + 1) + " --distort 0.2");
    RunResult r = run_in(dir.path(), quoted(FEM_DIFFUSION_EXE) + " --kind " + kind.name, "");
    ASSERT_EQ(r.status, 0);
    const std::string classic = read_text(dir / "MyParaviewFile.vtk");
    const std::string p = "InputMesh/" + prefix_of(kind);
    write_text(dir / "problem.toml",
               "rules = \"classic\"\n[mesh]\nkind = \"" + std::string(kind.name) +
                   "\"\nfolder = \"InputMesh\"\n[[dirichlet]]\nname = \"d\"\nnodes = \"" + p +
                   "_BCDir.dat\"\nvalue = 0\n[[flux]]\nname = \"in\"\nedges = \"" + p +
                   "_BCInlet.dat\"\nvalue = -1\n[[flux]]\nname = \"out\"\nedges = \"" + p +
                   "_BCOutlet.dat\"\nvalue = 1\n");
    r = run_in(dir.path(), quoted(FEM_DIFFUSION_EXE) + " --problem problem.toml --output p.vtk", "");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(read_text(dir / "p.vtk") == classic);
  }
}

INSTANTIATE_TEST_SUITE_P(All, ClassicRestated, ::testing::ValuesIn(plane_kinds()), KindName());

// gmsh numbers nodes without locality: the run renumbers them, and the materials must follow
// their elements into the new order.
TEST(ProblemRun, NodesNumberedWithoutLocality) {
  const ElementKind& kind = *find_element_kind("tri_quad");
  TempDir dir;
  Slab slab;
  write_slab(dir.path(), kind, 40, 20, slab);
  const std::string p = "InputMesh/" + prefix_of(kind);
  // A random numbering of the nodes, in every file that holds node numbers.
  auto X = read_rows(dir / (p + "_Nodes.dat"));
  std::vector<int> new_number(X.size());
  std::iota(new_number.begin(), new_number.end(), 1);
  std::shuffle(new_number.begin(), new_number.end(), std::mt19937(7));
  std::vector<std::vector<double>> moved(X.size());
  for (std::size_t i = 0; i < X.size(); ++i) moved[static_cast<std::size_t>(new_number[i] - 1)] = X[i];
  std::string nodes;
  for (const auto& row : moved) nodes += std::to_string(row[0]) + " " + std::to_string(row[1]) + "\n";
  write_text(dir / (p + "_Nodes.dat"), nodes);
  fs::copy_file(dir / (p + "_Nodes.dat"), dir / "InputMesh/nodes_x.dat");
  for (const std::string& file : {p + "_Elements.dat", p + "_BCOutlet.dat", std::string("InputMesh/left.dat")}) {
    std::string text;
    const bool values = file == "InputMesh/left.dat";
    for (const auto& row : read_rows(dir / file)) {
      for (std::size_t c = 0; c < row.size(); ++c) {
        const bool value = values && c == 1;
        text += (c ? " " : "") + (value ? std::to_string(row[c])
                                        : std::to_string(new_number[static_cast<std::size_t>(row[c]) - 1]));
      }
      text += "\n";
    }
    write_text(dir / file, text);
  }
  const RunResult r = run_in(dir.path(), quoted(FEM_DIFFUSION_EXE) + " --problem problem.toml", "");
  expect_slab(dir.path(), slab, r, 1e-4);  // the coordinates were written with 6 decimals
}

// A very large h holds the Robin side at u_ext on the dense path, up to h at the top of
// double's range: u stays the slab's (the Robin side's own flux, h (u - u_ext), is left out:
// it cancels to rounding times h).
TEST(ProblemRun, VeryLargeRobinCoefficientHoldsTheSide) {
  const ElementKind& kind = *find_element_kind("tri_linear");
  for (const double h : {1e18, 1e100, 1e300}) {
    for (const int nx : {4, 12}) {
      SCOPED_TRACE(std::to_string(nx) + " cells, h " + std::to_string(h));
      TempDir dir;
      Slab slab;
      slab.s = 0;
      slab.h = h;
      write_slab(dir.path(), kind, nx, nx / 2, slab);
      keep_x(dir.path(), kind);
      const RunResult r = run_in(dir.path(), quoted(FEM_DIFFUSION_EXE) + " --problem problem.toml", "");
      ASSERT_EQ(r.status, 0) << r.output << r.errors;
      const std::vector<double> u = vtk_point_values(dir.path() / "MyParaviewFile.vtk");
      const auto nodes = read_rows(dir.path() / "InputMesh/nodes_x.dat");
      ASSERT_EQ(u.size(), nodes.size());
      double worst = 0;
      for (std::size_t i = 0; i < u.size(); ++i) worst = std::max(worst, std::abs(u[i] - slab.u(nodes[i][0])));
      EXPECT_LT(worst, 1e-8 * slab.u0);
      EXPECT_NEAR(group_flux(r.errors, "left"), slab.q0(), 1e-5 * std::abs(slab.q0()));
    }
  }
}

// Without a Dirichlet or Robin group a part is fixed up to a constant: solvable when the
// fluxes and the source balance (u of mean 0), refused otherwise.
TEST(ProblemRun, FloatingPartCountsSourcesAndEveryFluxGroup) {
  TempDir dir;
  make_mesh(dir.path(), "quad_quad 6 3 --size 2 1");
  const std::string base =
      "source = 0.5\n[mesh]\nkind = \"quad_quad\"\nfolder = \"InputMesh\"\n"
      "[[flux]]\nname = \"in\"\nedges = \"InputMesh/Quad_Quad_BCInlet.dat\"\nvalue = -0.25\n"
      "[[flux]]\nname = \"out\"\nedges = \"InputMesh/Quad_Quad_BCOutlet.dat\"\nvalue = ";
  write_text(dir / "problem.toml", base + "-0.75\n");  // -0.25 - 0.75 + 0.5 * 2 = 0
  RunResult r = run_in(dir.path(), quoted(FEM_DIFFUSION_EXE) + " --problem problem.toml", "");
  ASSERT_EQ(r.status, 0) << r.output;
  const std::vector<double> u = vtk_point_values(dir / "MyParaviewFile.vtk");
  EXPECT_LT(std::abs(std::accumulate(u.begin(), u.end(), 0.0) / u.size()), 1e-9);
  EXPECT_LT(std::abs(figure(r.errors, "balance")), 1e-12);

  write_text(dir / "problem.toml", base + "0.75\n");
  r = run_in(dir.path(), quoted(FEM_DIFFUSION_EXE) + " --problem problem.toml", "");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("do not balance"), std::string::npos) << r.output;
}

// A field held far from 0 is solved as one held near it: the summary's residual is relative to
// the right side the solver saw, which carries the prescribed values.
TEST(ProblemRun, AFieldHeldFarFromZeroShowsTheSolversResidual) {
  TempDir dir;
  make_mesh(dir.path(), "tri_linear 60 30 --dirichlet bottom-half");
  for (const char* value : {"0", "1e6"}) {
    SCOPED_TRACE(value);
    write_text(dir / "problem.toml",
               std::string("[mesh]\nkind = \"tri_linear\"\nfolder = \"InputMesh\"\n"
                           "[[dirichlet]]\nname = \"d\"\nnodes = \"InputMesh/Tri_Lin_BCDir.dat\"\n"
                           "value = ") + value +
                   "\n[[flux]]\nname = \"in\"\nedges = \"InputMesh/Tri_Lin_BCInlet.dat\"\n"
                   "value = -1\n");
    const RunResult r = run_in(dir.path(), quoted(FEM_DIFFUSION_EXE) + " --problem problem.toml", "");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_LT(figure(r.errors, "relative residual"), 1e-6) << r.errors;
  }
}

// Every refusal: one line on standard output, exit 1, the earlier result untouched.
struct BadInput {
  const char* name;
  const char* problem;  // "<mesh>" stands for the mesh table of the unit square (lines 1-3)
  const char* error;    // a regular expression for the last line of the transcript
};

TEST(ProblemRun, BadInputIsRefusedWithOneLine) {
  const std::string mesh = "[mesh]\nkind = \"tri_linear\"\nfolder = \"InputMesh\"\n";
  const std::string dir_a = "[[dirichlet]]\nname = \"a\"\nnodes = \"InputMesh/Tri_Lin_BCDir.dat\"\nvalue = 1\n";
  const BadInput cases[] = {
      {"unknown key", "<mesh>[[dirichlet]]\nname = \"a\"\nnodes = \"InputMesh/Tri_Lin_BCDir.dat\"\nvalu = 1\n",
       R"(Error: problem.toml:7: dirichlet\[1\].valu: unknown key \(known here: name, nodes, value\))"},
      {"missing file", "<mesh>[[flux]]\nname = \"a\"\nedges = \"InputMesh/none.dat\"\nvalue = 1\n",
       R"(Error: problem.toml:6: flux\[1\].edges: cannot open InputMesh/none.dat: No such file or directory)"},
      {"syntax of an expression", "source = \"2*(x\"\n<mesh>", R"(Error: problem.toml:1: source: .*position.*)"},
      {"node out of range", "<mesh>[[dirichlet]]\nname = \"a\"\nnodes = \"InputMesh/far.dat\"\nvalue = 1\n",
       R"(Error: InputMesh/far.dat line 2: .*9.*)"},
      {"edge that is no side", "<mesh>[[flux]]\nname = \"a\"\nedges = \"InputMesh/diagonal.dat\"\nvalue = 1\n",
       R"(Error: InputMesh/diagonal.dat line 1: .*)"},
      {"two values at a node",
       "<mesh>[[dirichlet]]\nname = \"a\"\nnodes = \"InputMesh/Tri_Lin_BCDir.dat\"\nvalue = 1\n"
       "[[dirichlet]]\nname = \"b\"\nnodes = \"InputMesh/corner.dat\"\nvalue = 2\n",
       R"(Error: InputMesh/corner.dat line 1: node 4 is held at 2 by dirichlet\[2\] "b" and at 1 by dirichlet\[1\] "a" \(problem.toml:4\))"},
      {"a division by zero at a node",
       "<mesh>[[dirichlet]]\nname = \"a\"\nnodes = \"InputMesh/Tri_Lin_BCDir.dat\"\nvalue = \"1/x\"\n",
       R"(Error: problem.toml:7: dirichlet\[1\].value: gives inf at \(0, [01]\))"},
      {"NaN at a Gauss point", "source = \"sqrt(x-0.5)\"\n<mesh><dir>",
       R"(Error: problem.toml:1: source: gives nan at \(0\.\d+, 0\.\d+\))"},
      {"a conductivity not positive at a point", "conductivity = \"x-0.5\"\n<mesh><dir>",
       R"(Error: problem.toml:1: conductivity: .*positive.*\(0\.\d+, 0\.\d+\).*)"},
      {"Robin h < 0 at a point",
       "<mesh><dir>[[robin]]\nname = \"r\"\nedges = \"InputMesh/Tri_Lin_BCOutlet.dat\"\nh = \"y-0.5\"\nu_ext = 0\n",
       R"(Error: problem.toml:11: robin\[1\].h: .*negative.*)"},
      {"Robin h < 0", "<mesh>[[robin]]\nname = \"a\"\nedges = \"InputMesh/Tri_Lin_BCOutlet.dat\"\nh = -2\nu_ext = 0\n",
       R"(Error: problem.toml:7: robin\[1\].h: h must be 0 or more \(k du/dn = -h \(u - u_ext\)\), found -2)"},
      {"a region without a material",
       "[mesh]\nkind = \"tri_linear\"\nfolder = \"InputMesh\"\nregions = \"InputMesh/regions.dat\"\n"
       "[[material]]\nregion = 1\nconductivity = 1\n<dir>",
       R"(Error: InputMesh/regions.dat line 2: region 7 has no \[\[material\]\] in problem.toml)"},
      {"a regions file of another length",
       "[mesh]\nkind = \"tri_linear\"\nfolder = \"InputMesh\"\nregions = \"InputMesh/short.dat\"\n"
       "[[material]]\nregion = 1\nconductivity = 1\n<dir>",
       R"(Error: InputMesh/short.dat: 1 lines, but InputMesh/Tri_Lin_Elements.dat has 2 elements: .*)"},
      {"a plane mesh named as tetrahedra",
       "[mesh]\nkind = \"tet_linear\"\nnodes = \"InputMesh/Tri_Lin_Nodes.dat\"\nelements = \"InputMesh/Tri_Lin_Elements.dat\"\n",
       R"(Error: InputMesh/Tri_Lin_Nodes.dat line 1: expected 3 numbers, found 2)"},
  };
  for (const BadInput& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_unit_square(dir.path());
    write_text(dir / "InputMesh/far.dat", "1\n9\n");
    write_text(dir / "InputMesh/diagonal.dat", "2 4\n");
    write_text(dir / "InputMesh/corner.dat", "4\n");
    write_text(dir / "InputMesh/regions.dat", "1\n7\n");
    write_text(dir / "InputMesh/short.dat", "1\n");
    write_text(dir / "MyParaviewFile.vtk", "earlier\n");
    std::string text = c.problem;
    for (const auto& [mark, with] : {std::pair{std::string("<mesh>"), mesh}, std::pair{std::string("<dir>"), dir_a}})
      for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), with);
    write_text(dir / "problem.toml", text);
    const RunResult r = run_in(dir.path(), quoted(FEM_DIFFUSION_EXE) + " --problem problem.toml", "");
    EXPECT_EQ(r.status, 1) << r.output;
    std::string last = r.output.substr(0, r.output.size() - 1);
    last = last.substr(last.rfind('\n') + 1);
    EXPECT_TRUE(std::regex_match(last, std::regex(c.error))) << last;
    EXPECT_EQ(read_text(dir / "MyParaviewFile.vtk"), "earlier\n");
  }
}

}  // namespace
