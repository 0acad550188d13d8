// The real program on input at the edges: coordinates across the whole range of double,
// degenerate and single elements, long thin strips, and files that claim far more rows than
// they hold. Every run ends either with a finite, correct result or with one "Error" line,
// status 1 and the earlier result untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "element.h"
#include "input_errors.h"
#include "matrix_rows.h"
#include "mesh_check.h"
#include "problem_meshes.h"
#include "run_helpers.h"

namespace {

const char kEarlier[] = "earlier result\n";

struct Kind {
  std::string name, answers, prefix;
  double tolerance;  // of u = x on a mesh of length 1; see test_run.cpp
};

Kind kind_of(const char* name) {
  const ElementKind& kind = *find_element_kind(name);
  return {kind.name, menu_answers(kind) + "\n", std::string(kind.file_prefix) + "_",
          kind.order == 1 ? 1e-6 : 3e-4};
}

const Kind kTriQuad = kind_of("tri_quad");
const Kind kQuadLinear = kind_of("quad_linear");
const Kind kQuadQuad = kind_of("quad_quad");

std::vector<Kind> plane_kind_cases() {
  std::vector<Kind> kinds;
  for (const ElementKind* kind : plane_kinds()) kinds.push_back(kind_of(kind->name));
  return kinds;
}

// Writes `value` so that it reads back as the same double.
std::string exact(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::string last_line(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.substr(text.rfind('\n') + 1);
}

// A run that must end in one Error line, with status 1 and the earlier result kept.
void expect_refused(const RunResult& r, const fs::path& dir, const std::string& prefix) {
  EXPECT_EQ(last_line(r.output).rfind(prefix, 0), 0u) << r.output;
  std::size_t error_lines = 0;
  for (std::size_t at = r.output.find("\nError"); at != std::string::npos;
       at = r.output.find("\nError", at + 1))
    ++error_lines;
  EXPECT_EQ(error_lines, 1u) << r.output;
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_EQ(read_text(dir / "MyParaviewFile.vtk"), kEarlier);
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos)
        << "left behind: " << entry.path();
}

// The largest |u - x| over the nodes of a completed run; every value of the result file
// must be a finite number.
double worst_error_against_x(const fs::path& dir, const Kind& kind) {
  const auto nodes = read_rows(dir / "InputMesh" / (kind.prefix + "Nodes.dat"));
  const std::vector<double> u = vtk_point_values(dir / "MyParaviewFile.vtk");
  EXPECT_EQ(u.size(), nodes.size()) << "a value of the result file is not a number";
  double worst = 0;
  for (std::size_t i = 0; i < std::min(u.size(), nodes.size()); ++i) {
    EXPECT_TRUE(std::isfinite(u[i])) << "node " << i + 1;
    worst = std::max(worst, std::abs(u[i] - nodes[i][0]));
  }
  return worst;
}

// --- Coordinates across the range of double -------------------------------------------------

struct ScaleCase {
  std::string name;
  Kind kind;
  double length;  // of the rectangle, whose height is half of it
  // Below the normal range coordinates keep only some bits: the error allowed is then
  // this many times the spacing of subnormal doubles, on top of the kind's tolerance.
  double subnormal_steps;
  // Near the top of the range the solve may overflow on the way to an answer that is itself
  // a double: the run may then be refused, but never complete with a wrong value.
  bool may_refuse;
};
void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }

class Scales : public ::testing::TestWithParam<ScaleCase> {};

// Multiplies every coordinate of a nodes file by `factor`. The sides of the rectangle stay
// straight, whatever the rounding.
void scale_nodes(const fs::path& file, double factor) {
  std::string text;
  for (const auto& row : read_rows(file)) {
    for (std::size_t d = 0; d < row.size(); ++d) text += (d ? " " : "") + exact(row[d] * factor);
    text += "\n";
  }
  write_text(file, text);
}

// u = x holds on any mesh of the rectangle whatever its size: the answer is known at every
// scale, and every kind must reproduce it there.
TEST_P(Scales, ReproduceTheLinearSolution) {
  const ScaleCase& c = GetParam();
  TempDir dir;
  make_mesh(dir.path(), c.kind.name + " 4 3 --distort 0.2 --size 1 0.5");
  scale_nodes(dir / "InputMesh" / (c.kind.prefix + "Nodes.dat"), c.length);
  write_text(dir / "MyParaviewFile.vtk", kEarlier);
  const RunResult r = run_solver(dir.path(), c.kind.answers);
  if (c.may_refuse && r.status != 0) return expect_refused(r, dir.path(), "Error");
  ASSERT_EQ(r.status, 0) << r.output;
  const double allowed = c.kind.tolerance * c.length + c.subnormal_steps * DBL_TRUE_MIN;
  EXPECT_LE(worst_error_against_x(dir.path(), c.kind), allowed);
}

std::vector<ScaleCase> scale_cases() {
  std::vector<ScaleCase> cases;
  const struct {
    const char* name;
    double length;
    double subnormal_steps;
    bool may_refuse;
  } scales[] = {
      {"1e308", 1e308, 0, true},         {"1e200", 1e200, 0, false},
      {"3e38", 3e38, 0, false},          {"1e39", 1e39, 0, false},
      {"1eMinus39", 1e-39, 0, false},    {"1eMinus200", 1e-200, 0, false},
      {"1eMinus300", 1e-300, 0, false},  {"DBL_MIN", DBL_MIN, 64, false},
      {"1eMinus315", 1e-315, 64, false}, {"1eMinus320", 1e-320, 64, false},
  };
  for (const Kind& kind : plane_kind_cases())
    for (const auto& s : scales)
      cases.push_back({kind.name + "_" + s.name, kind, s.length, s.subnormal_steps, s.may_refuse});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(All, Scales, ::testing::ValuesIn(scale_cases()),
                         [](const auto& info) { return info.param.name; });

// The unit square of the transcript tests, its nodes given by hand, and an earlier result.
void write_square(const fs::path& dir, const std::string& nodes) {
  write_unit_square(dir, nodes);
  write_text(dir / "MyParaviewFile.vtk", kEarlier);
}

// Near the top of the range the answer may not be representable on the way (the solve adds
// up fluxes of 1e308): the run is then refused, never written with an infinity or a NaN.
struct ExtremeCase {
  std::string name, nodes;
  double largest_u;  // of the exact solution u = x - x_min, or 0 where it is not a double
};
void PrintTo(const ExtremeCase& c, std::ostream* os) { *os << c.name; }

class Extremes : public ::testing::TestWithParam<ExtremeCase> {};

TEST_P(Extremes, SolutionsBeyondDoubleAreRefusedOrExact) {
  const ExtremeCase& c = GetParam();
  TempDir dir;
  write_square(dir.path(), c.nodes);
  const RunResult r = run_solver(dir.path(), "2 tri 1\n");
  if (r.status != 0) return expect_refused(r, dir.path(), "Error");
  ASSERT_NE(c.largest_u, 0) << "the exact answer exceeds double, yet the run completed";
  const std::vector<double> u = vtk_point_values(dir / "MyParaviewFile.vtk");
  ASSERT_EQ(u.size(), 4u);
  EXPECT_EQ(u[0], 0);
  EXPECT_NEAR(u[1] / c.largest_u, 1, 1e-6);
  EXPECT_NEAR(u[2] / c.largest_u, 1, 1e-6);
  EXPECT_EQ(u[3], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Squares, Extremes,
    ::testing::Values(
        ExtremeCase{"side1p7e308", "0 0\n1.7e308 0\n1.7e308 1.7e308\n0 1.7e308\n", 1.7e308},
        ExtremeCase{"sideDBL_MAX",
                    "0 0\n" + exact(DBL_MAX) + " 0\n" + exact(DBL_MAX) + " " + exact(DBL_MAX) +
                        "\n0 " + exact(DBL_MAX) + "\n",
                    DBL_MAX},
        ExtremeCase{"fromMinus1p5e308To1p5e308",
                    "-1.5e308 -1.5e308\n1.5e308 -1.5e308\n1.5e308 1.5e308\n-1.5e308 1.5e308\n", 0}),
    [](const auto& info) { return info.param.name; });

// --- Degenerate, single and thin elements --------------------------------------------------

// The unit square with extra elements that have no area: nodes repeated, nodes at one point,
// nodes on a line, nodes that coincide to within rounding. None of them adds anything, so
// the four nodes of the square keep u = x, and the extra node stays finite.
struct DegenerateCase {
  std::string name, extra_node, extra_elements;
};
void PrintTo(const DegenerateCase& c, std::ostream* os) { *os << c.name; }

class Degenerate : public ::testing::TestWithParam<DegenerateCase> {};

TEST_P(Degenerate, ElementsWithoutAreaAddNothing) {
  const DegenerateCase& c = GetParam();
  TempDir dir;
  write_square(dir.path(), "0 0\n1 0\n1 1\n0 1\n" + c.extra_node + "\n");
  write_text(dir / "InputMesh/Tri_Lin_Elements.dat", "1 2 3\n1 3 4\n" + c.extra_elements);
  const RunResult r = run_solver(dir.path(), "2 tri 1\n");
  ASSERT_EQ(r.status, 0) << r.output;
  const std::vector<double> u = vtk_point_values(dir / "MyParaviewFile.vtk");
  ASSERT_EQ(u.size(), 5u) << "a value of the result file is not a number";
  const double exact_u[] = {0, 1, 1, 0};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(u[i], exact_u[i], 1e-6) << "node " << i + 1;
  EXPECT_TRUE(std::isfinite(u[4]));
}

INSTANTIATE_TEST_SUITE_P(
    ExtraElements, Degenerate,
    ::testing::Values(DegenerateCase{"repeatedNodeNumbers", "0.5 0.5", "2 2 3\n1 1 1\n"},
                      DegenerateCase{"allNodesAtOnePoint", "1 1", "3 5 3\n"},
                      DegenerateCase{"nodesOnALine", "0.5 0.5", "1 5 3\n"},
                      DegenerateCase{"nodeWithinRoundingOfACorner", "1 1.0000000000000002",
                                     "2 3 5\n"},
                      DegenerateCase{"node1eMinus300FromACorner", "1 1e-300", "1 2 5\n"},
                      DegenerateCase{"subnormalSliver", "0.5 4.9406564584124654e-324", "1 2 5\n"}),
    [](const auto& info) { return info.param.name; });

// A quadrilateral with two corners at one point is a triangle with a corner of zero angle,
// integrated at interior points only: it is a valid element and reproduces u = x.
TEST(Collapsed, QuadrilateralsStillReproduceTheLinearSolution) {
  TempDir dir;
  write_text(dir / "InputMesh/Quad_Lin_Nodes.dat", "0 0\n1 0\n1 1\n0 1\n");
  write_text(dir / "InputMesh/Quad_Lin_Elements.dat", "1 2 3 3\n1 3 4 4\n");
  write_text(dir / "InputMesh/Quad_Lin_BCInlet.dat", "4 1\n");
  write_text(dir / "InputMesh/Quad_Lin_BCOutlet.dat", "2 3\n");
  write_text(dir / "InputMesh/Quad_Lin_BCDir.dat", "1\n4\n");
  const RunResult r = run_solver(dir.path(), "2 quad 1\n");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_LE(worst_error_against_x(dir.path(), kQuadLinear), 1e-6);
}

// An element whose Jacobian determinant changes sign over it is folded onto itself: its
// integrals weigh part of it negatively, with errors of 10% to 100% in u. The signs are taken
// at the Gauss points and at the nodes (values worked out apart, with numpy); a determinant
// that is zero somewhere (a quarter-point node, a collapsed corner) is no fold.
struct FoldCase {
  std::string name;
  Kind kind;
  std::string mesh;  // fem_meshgen arguments
  std::string file;  // "Nodes.dat" or "Elements.dat"
  int line;          // replaced by `text`
  std::string text;
  int folded_line;  // 0: a valid element
};
void PrintTo(const FoldCase& c, std::ostream* os) { *os << c.name; }

class FoldedElements : public ::testing::TestWithParam<FoldCase> {};

TEST_P(FoldedElements, AreRefusedByLine) {
  const FoldCase& c = GetParam();
  TempDir dir;
  make_mesh(dir.path(), c.kind.name + " " + c.mesh);
  const fs::path file = dir / "InputMesh" / (c.kind.prefix + c.file);
  std::istringstream lines(read_text(file));
  std::string text, line;
  for (int k = 1; std::getline(lines, line); ++k) text += (k == c.line ? c.text : line) + "\n";
  write_text(file, text);
  write_text(dir / "MyParaviewFile.vtk", kEarlier);
  const RunResult r = run_solver(dir.path(), c.kind.answers);
  if (c.folded_line == 0) {
    EXPECT_EQ(r.status, 0) << r.output;
    worst_error_against_x(dir.path(), c.kind);  // every value finite
    return;
  }
  expect_refused(r, dir.path(),
                 "Error: " + c.kind.prefix + "Elements.dat line " + std::to_string(c.folded_line) +
                     ": folded element");
}

INSTANTIATE_TEST_SUITE_P(
    All, FoldedElements,
    ::testing::Values(
        // The quadratic triangles of a 2 x 1 mesh, corners (0,0), (1,0), (1,1) first.
        FoldCase{"midSideNodeFarFromItsSide", kTriQuad, "2 1", "Nodes.dat", 8, "1.6 0.5", 3},
        FoldCase{"midSideNodeNearerACornerThanAQuarter", kTriQuad, "2 1", "Nodes.dat", 2, "0.1 0",
                 1},  // negative at the corner node only: every Gauss point is positive
        FoldCase{"midSideNodeAtTheQuarterPoint", kTriQuad, "2 1", "Nodes.dat", 2, "0.25 0", 0},
        // Mid-side nodes of the sides 2-3, 3-1, 1-2 in the place of 1-2, 2-3, 3-1: negative at
        // every node and Gauss point, positive at the centroid.
        FoldCase{"midSideNodesInAnotherOrder", kTriQuad, "2 1", "Elements.dat", 1, "1 3 13 8 7 2",
                 1},
        FoldCase{"quadrilateralMidSideNodesInAnotherOrder", kQuadQuad, "2 1", "Elements.dat", 1,
                 "1 3 11 9 7 10 6 2", 1},
        FoldCase{"midSideNodeBeyondTheOppositeSide", kQuadQuad, "2 1", "Nodes.dat", 2, "0.5 1.2",
                 1},
        FoldCase{"bowTie", kQuadLinear, "4 2", "Elements.dat", 1, "1 2 6 7", 1},
        FoldCase{"bowTieClockwise", kQuadLinear, "4 2", "Elements.dat", 1, "7 6 2 1", 1},
        // The unit square as one quadrilateral, its corner (1,1) pulled in to (c,c): below
        // c = 0.5 the corner is reflex and det J negative there; at 0.4 every Gauss point is
        // still positive.
        FoldCase{"reflexCorner", kQuadLinear, "1 1 --size 1 1", "Nodes.dat", 4, "0.4 0.4", 1},
        FoldCase{"convexCorner", kQuadLinear, "1 1 --size 1 1", "Nodes.dat", 4, "0.6 0.6", 0}),
    [](const auto& info) { return info.param.name; });

// One linear triangle (0,0), (1,0), (0,1) with u = 0 at the two nodes on x = 0 and a flux of 1
// through its long side: K22 = 1/2 and f2 = |side| / 2, so u2 is the side's length, sqrt(2),
// in single precision as edge lengths are.
TEST(SingleElement, LinearTriangleByHand) {
  TempDir dir;
  write_text(dir / "InputMesh/Tri_Lin_Nodes.dat", "0 0\n1 0\n0 1\n");
  write_text(dir / "InputMesh/Tri_Lin_Elements.dat", "1 2 3\n");
  write_text(dir / "InputMesh/Tri_Lin_BCInlet.dat", "");
  write_text(dir / "InputMesh/Tri_Lin_BCOutlet.dat", "2 3\n");
  write_text(dir / "InputMesh/Tri_Lin_BCDir.dat", "1\n3\n");
  const RunResult r = run_solver(dir.path(), "2 tri 1\n");
  ASSERT_EQ(r.status, 0) << r.output;
  const std::vector<double> u = vtk_point_values(dir / "MyParaviewFile.vtk");
  ASSERT_EQ(u.size(), 3u);
  EXPECT_EQ(u[0], 0);
  EXPECT_NEAR(u[1], static_cast<float>(std::sqrt(2.0)), 1e-8);
  EXPECT_EQ(u[2], 0);
}

class SingleQuadrilateral : public ::testing::TestWithParam<Kind> {};

TEST_P(SingleQuadrilateral, ReproducesTheLinearSolution) {
  const Kind& kind = GetParam();
  TempDir dir;
  make_mesh(dir.path(), kind.name + " 1 1");
  const RunResult r = run_solver(dir.path(), kind.answers);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_LE(worst_error_against_x(dir.path(), kind), 2 * kind.tolerance);
}

INSTANTIATE_TEST_SUITE_P(EachOrder, SingleQuadrilateral, ::testing::Values(kQuadLinear, kQuadQuad),
                         [](const auto& info) { return info.param.name; });

// A strip 10^4 long and 1 high in a row of 400 (quadratic: 150) elements, and a strip of
// four elements 2.5e4 times longer than high. Thinner elements lose the accuracy of their
// own matrix (its entries span the square of that ratio).
struct StripCase {
  std::string name;
  Kind kind;
  std::string cells_and_size;
  double length;
};
void PrintTo(const StripCase& c, std::ostream* os) { *os << c.name; }

class Strip : public ::testing::TestWithParam<StripCase> {};

TEST_P(Strip, ReproducesTheLinearSolution) {
  const StripCase& c = GetParam();
  TempDir dir;
  make_mesh(dir.path(), c.kind.name + " " + c.cells_and_size);
  const RunResult r = run_solver(dir.path(), c.kind.answers);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_LE(worst_error_against_x(dir.path(), c.kind), c.length * c.kind.tolerance);
}

std::vector<StripCase> strip_cases() {
  std::vector<StripCase> cases;
  for (const Kind& kind : plane_kind_cases()) {
    const bool quadratic = kind.tolerance > 1e-5;
    cases.push_back(
        {kind.name + "_long", kind, quadratic ? "150 1 --size 1e4 1" : "400 1 --size 1e4 1", 1e4});
    cases.push_back({kind.name + "_thin", kind, "4 1 --size 1 1e-5", 1});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EachKind, Strip, ::testing::ValuesIn(strip_cases()),
                         [](const auto& info) { return info.param.name; });

// --- Files that claim more than they hold --------------------------------------------------

// The line count announces millions of rows; a file of empty lines holds not one number.
// The run is refused at its first line without allocating the matrix that the count
// announces: the program runs under an address-space limit far below that matrix (not in
// the sanitizer build, whose shadow memory needs terabytes of address space).
TEST(Claims, MillionsOfEmptyLinesAreRefusedWithoutTheirMatrix) {
  const std::string empty_lines(20000000, '\n');  // X would take 320 MB, T 480 MB
  const struct {
    const char* file;
    std::string contents;
    const char* error;
  } cases[] = {
      {"Tri_Lin_Nodes.dat", empty_lines,
       "Error: Tri_Lin_Nodes.dat line 1: expected 2 numbers, found none (empty line)"},
      {"Tri_Lin_Elements.dat", empty_lines,
       "Error: Tri_Lin_Elements.dat line 1: expected 3 numbers, found none (empty line)"},
      {"Tri_Lin_Elements.dat", "1 2 3\n" + std::string(20000000, ' '),
       "Error: Tri_Lin_Elements.dat line 2: expected 3 numbers, found none (only whitespace)"},
      {"Tri_Lin_BCDir.dat", "1\n4" + empty_lines,
       "Error: Tri_Lin_BCDir.dat line 3: expected 1 number, found none (empty line)"},
  };
#if defined(__SANITIZE_ADDRESS__)
  const std::string limit;
#else
  const std::string limit = "ulimit -v 262144 && ";  // 256 MB
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    write_square(dir.path(), "0 0\n1 0\n1 1\n0 1\n");
    write_text(dir / "InputMesh" / c.file, c.contents);
    const RunResult r = run_in(dir.path(), limit + quoted(FEM_DIFFUSION_EXE), "2 tri 1\n");
    EXPECT_EQ(last_line(r.output), c.error);
    expect_refused(r, dir.path(), "Error");
  }
}

// --- Boundary edges that are no side of an element ------------------------------------------

struct EdgeCase {
  std::string name;
  bool quadratic_only, quadrilateral_only;
  // The edge's nodes, from the corners c and mid-side nodes m of the first element, a side s
  // (ends and middle) that two elements share, and the node count n.
  std::vector<int> (*edge)(const std::vector<int>& c, const std::vector<int>& m,
                           const std::vector<int>& s, int n);
  bool is_side;
};
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

// Its ends, then its middle node if any: the order of a boundary file line.
std::vector<int> line_of(int a, const std::vector<int>& m, std::size_t k, int b) {
  if (m.empty()) return {a, b};
  return {a, m[k], b};
}

const EdgeCase kEdgeCases[] = {
    {"side", false, false, [](auto& c, auto& m, auto&, int) { return line_of(c[0], m, 0, c[1]); },
     true},
    {"sideReversed", false, false,
     [](auto& c, auto& m, auto&, int) { return line_of(c[1], m, 0, c[0]); }, true},
    // Inside the domain: it acts as a line source, and is accepted.
    {"sideOfTwoElements", false, false, [](auto&, auto&, auto& s, int) { return s; }, true},
    {"chord", false, false,
     [](auto&, auto& m, auto&, int n) {
       return line_of(1, m.empty() ? m : std::vector<int>{2}, 0, n);
     },
     false},
    {"oneNodeTwice", false, false,
     [](auto& c, auto& m, auto&, int) {
       return line_of(c[0], m.empty() ? m : std::vector<int>{c[0]}, 0, c[0]);
     },
     false},
    {"wrongMiddle", true, false,
     [](auto& c, auto& m, auto&, int) { return line_of(c[0], m, 1, c[1]); }, false},
    {"middleAtAnEnd", true, false,
     [](auto& c, auto& m, auto&, int) {
       return std::vector<int>{c[0], c[1], m[0]};
     },
     false},
    {"quadrilateralDiagonal", false, true,
     [](auto& c, auto& m, auto&, int) { return line_of(c[0], m, 0, c[2]); }, false},
};

bool is_quadratic(const Kind& kind) { return find_element_kind(kind.name)->order == 2; }

class BoundaryEdges : public ::testing::TestWithParam<std::tuple<Kind, EdgeCase>> {};

// An inlet or outlet edge has its flux integrated along it, so it must be a side of an
// element; one across the domain, or with another middle node, is refused by file and line.
TEST_P(BoundaryEdges, AreSidesOfElements) {
  const auto& [kind, c] = GetParam();
  const bool quadratic = is_quadratic(kind);
  TempDir dir;
  make_mesh(dir.path(), kind.name + " 4 2");
  const fs::path in = dir / "InputMesh";
  std::vector<std::vector<int>> elements;
  for (const auto& row : read_rows(in / (kind.prefix + "Elements.dat")))
    elements.emplace_back(row.begin(), row.end());
  const std::size_t n_corners = quadratic ? elements[0].size() / 2 : elements[0].size();
  const std::vector<int> corners(elements[0].begin(), elements[0].begin() + n_corners);
  const std::vector<int> mids(elements[0].begin() + n_corners, elements[0].end());
  // A side of two elements: met twice among all the elements' sides.
  std::map<std::vector<int>, int> seen;
  std::vector<int> shared;
  for (const auto& e : elements)
    for (std::size_t k = 0; k < n_corners && shared.empty(); ++k) {
      std::vector<int> side = {std::min(e[k], e[(k + 1) % n_corners]),
                               std::max(e[k], e[(k + 1) % n_corners])};
      if (quadratic) side.insert(side.begin() + 1, e[n_corners + k]);
      if (++seen[side] == 2) shared = side;
    }
  ASSERT_FALSE(shared.empty());
  const int n_nodes = static_cast<int>(read_rows(in / (kind.prefix + "Nodes.dat")).size());
  const std::vector<int> edge = c.edge(corners, mids, shared, n_nodes);

  for (const std::string file : {"BCInlet.dat", "BCOutlet.dat"}) {
    SCOPED_TRACE(file);
    const fs::path path = in / (kind.prefix + file);
    const std::string original = read_text(path);
    std::string line;
    for (const int node : edge) line += (line.empty() ? "" : " ") + std::to_string(node);
    write_text(path, original + line + "\n");
    write_text(dir / "MyParaviewFile.vtk", kEarlier);
    const RunResult r = run_solver(dir.path(), kind.answers);
    if (c.is_side) {
      EXPECT_EQ(r.status, 0) << r.output;
      worst_error_against_x(dir.path(), kind);  // every value finite
    } else {
      const int k = static_cast<int>(std::count(original.begin(), original.end(), '\n')) + 1;
      expect_refused(r, dir.path(), "Error");
      EXPECT_EQ(last_line(r.output),
                "Error: " + kind.prefix + file + " line " + std::to_string(k) + ": the edge " +
                    line + (quadratic ? " (end, middle, end)" : "") + " is no side of any element");
    }
    write_text(path, original);
  }
}

std::vector<std::tuple<Kind, EdgeCase>> edge_cases() {
  std::vector<std::tuple<Kind, EdgeCase>> cases;
  for (const Kind& kind : plane_kind_cases())
    for (const EdgeCase& c : kEdgeCases)
      if ((!c.quadratic_only || is_quadratic(kind)) &&
          (!c.quadrilateral_only || std::string(find_element_kind(kind.name)->shape) == "quad"))
        cases.emplace_back(kind, c);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(All, BoundaryEdges, ::testing::ValuesIn(edge_cases()),
                         [](const auto& info) {
                           return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

// --- Mesh checks ---------------------------------------------------------------------------

TEST(MeshCheck, CoordinatesWhoseDifferenceOverflowsAreRefused) {
  EXPECT_EQ(input_error_line([&] {
              check_coordinates(rows({{0, 0}, {DBL_MAX, 0}, {DBL_MAX, DBL_MAX}}), 3, "N.dat");
            }),
            "");
  EXPECT_EQ(input_error_line([&] {
              check_coordinates(rows({{-4e307, 1}, {4e307, 1}}), 2, "N.dat");
            }),
            "");
  EXPECT_EQ(input_error_line([&] {
              check_coordinates(rows({{0, -1e308}, {1, 0}, {2, 1e308}}), 3, "N.dat");
            }),
            "Error: N.dat line 3: coordinate 1e+308 is too far from -1e+308 on line 1: their "
            "difference is beyond the range of double");
  // Only the rows asked for count.
  EXPECT_EQ(input_error_line([&] {
              check_coordinates(rows({{0, -1e308}, {1, 0}, {2, 1e308}}), 2, "N.dat");
            }),
            "");
}

// The linear triangle's own tables, made by the factory as the run makes them.
struct TriangleRule {
  Eigen::MatrixXd coords, dN;
  TriangleRule() {
    const create_element factory;
    const std::unique_ptr<element> e = factory.element_used("tri_linear");
    e->set_values();
    coords = e->Gauss_points();
    dN = e->shape_functions_derivatives(coords);
  }
};

// The bilinear quadrilateral's tables, at its Gauss points and at its nodes.
struct QuadrilateralRule {
  Eigen::MatrixXd coords, dN, dN_nodes;
  QuadrilateralRule() {
    const std::unique_ptr<element> e = create_element().element_used("quad_linear");
    e->set_values();
    coords = e->Gauss_points();
    dN = e->shape_functions_derivatives(coords);
    dN_nodes = derivatives_at(*e, reference_nodes("quad_linear"));
  }
};

// The unit square with its corner (1,1) moved: det J is linear over the element, so its
// sign is settled at the corners; the Gauss points alone miss a fold near one of them.
TEST(MeshCheck, FoldedElementsAreRefusedAtTheirGaussPointsOrNodes) {
  const QuadrilateralRule rule;
  const struct {
    const char* name;
    Eigen::MatrixXd X;
    bool folded_at_gauss_points, folded;
  } cases[] = {
      {"square", rows({{0, 0}, {1, 0}, {1, 1}, {0, 1}}), false, false},
      {"square, clockwise", rows({{0, 0}, {0, 1}, {1, 1}, {1, 0}}), false, false},
      {"corner at the diagonal: det J 0 there", rows({{0, 0}, {1, 0}, {0.5, 0.5}, {0, 1}}), false,
       false},
      {"collapsed corner", rows({{0, 0}, {1, 0}, {1, 0}, {0, 1}}), false, false},
      {"reflex corner", rows({{0, 0}, {1, 0}, {0.4, 0.4}, {0, 1}}), false, true},
      {"reflex corner, clockwise", rows({{0, 0}, {0, 1}, {0.4, 0.4}, {1, 0}}), false, true},
      {"deeply reflex corner", rows({{0, 0}, {1, 0}, {0.1, 0.1}, {0, 1}}), true, true},
      {"bow tie", rows({{0, 0}, {1, 0}, {0, 1}, {1, 1}}), true, true},
      {"bow tie, huge", rows({{0, 0}, {1, 0}, {0, 1}, {1, 1}}) * 1e300, true, true},
      {"bow tie, tiny", rows({{0, 0}, {1, 0}, {0, 1}, {1, 1}}) * 1e-300, true, true},
  };
  const Eigen::MatrixXd T = rows({{1, 2, 3, 4}});
  const std::string folded = "Error: E.dat line 1: folded element";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string at_gauss =
        input_error_line([&] { check_element_shapes(c.X, T, 1, rule.coords, rule.dN, "E.dat"); });
    const std::string at_both = input_error_line(
        [&] { check_element_shapes(c.X, T, 1, rule.coords, rule.dN, "E.dat", 1, rule.dN_nodes); });
    EXPECT_EQ(at_gauss.rfind(folded, 0) == 0, c.folded_at_gauss_points) << at_gauss;
    EXPECT_EQ(at_both.rfind(folded, 0) == 0, c.folded) << at_both;
    if (!c.folded) {
      EXPECT_EQ(at_both, "");
    }
  }
}

TEST(MeshCheck, ThinElementsAreRefusedAndDegenerateOnesPass) {
  const TriangleRule rule;
  const struct {
    const char* name;
    double height;  // of the triangle (0,0), (1,0), (0.5, height), scaled by `scale`
    double scale;
    bool refused;
  } cases[] = {
      {"plain", 1, 1, false},
      {"thin within the limit", 1e-5, 1, false},
      {"thin within the limit, tiny", 1e-5, 1e-300, false},
      {"thin within the limit, huge", 1e-5, 1e300, false},
      {"too thin", 1e-7, 1, true},
      {"too thin, subnormal", 1e-7, 1e-310, true},
      {"too thin, huge", 1e-7, 1e307, true},
      {"flat to within rounding", 1e-17, 1, false},
      {"flat", 0, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Eigen::MatrixXd X = rows({{0, 0}, {1, 0}, {0.5, c.height}}) * c.scale;
    const Eigen::MatrixXd T = rows({{1, 2, 3}, {3, 2, 1}});
    const std::string error =
        input_error_line([&] { check_element_shapes(X, T, 2, rule.coords, rule.dN, "E.dat"); });
    if (c.refused)
      EXPECT_EQ(error.rfind("Error: E.dat line 1: element too thin", 0), 0u) << error;
    else
      EXPECT_EQ(error, "");
  }
  // Only the rows asked for count, and the line named is the element's.
  const Eigen::MatrixXd X = rows({{0, 0}, {1, 0}, {1, 1}, {0.5, 1e-8}});
  const Eigen::MatrixXd T = rows({{1, 2, 3}, {1, 2, 4}});
  EXPECT_EQ(input_error_line([&] { check_element_shapes(X, T, 1, rule.coords, rule.dN, "E.dat"); }),
            "");
  EXPECT_EQ(input_error_line([&] {
              check_element_shapes(X, T, 2, rule.coords, rule.dN, "E.dat");
            }).rfind("Error: E.dat line 2:", 0),
            0u);
  // Checked in parts, the first thin element is the one named, whichever part holds it.
  for (const int parts : {1, 2, 3, 7, 64})
    for (int thin = 0; thin < 20; ++thin) {
      Eigen::MatrixXd many = Eigen::MatrixXd(20, 3).rowwise() = Eigen::RowVector3d(1, 2, 3);
      many.row(thin) << 1, 2, 4;
      many.row(std::min(thin + 3, 19)) << 2, 1, 4;
      const std::string error = input_error_line(
          [&] { check_element_shapes(X, many, 20, rule.coords, rule.dN, "E.dat", parts); });
      EXPECT_EQ(
          error.rfind("Error: E.dat line " + std::to_string(thin + 1) + ": element too thin", 0),
          0u)
          << error << ", parts: " << parts;
    }
}

// The elements are shared out among threads when there are a few thousand a face: a face that
// any part holds is found (listed either way round, or inside the mesh), and the first face
// that none holds is named.
TEST(MeshCheck, BoundaryFacesAreFoundOnAnyNumberOfThreads) {
  const problem_meshes::TetMesh mesh =
      problem_meshes::tet_grid(false, 14, problem_meshes::wavy3, false);
  const int n_elements = int(mesh.T.rows());
  Eigen::MatrixXd faces(mesh.x_faces.rows() + 2, 3);
  faces << mesh.x_faces, mesh.T.row(n_elements / 2).head<3>(), 1, 2, double(mesh.X.rows());
  faces.row(7) = faces.row(7).reverse().eval();
  const std::string expected = "Error: F.dat line " + std::to_string(faces.rows()) +
                               ": the face 1 2 " + std::to_string(mesh.X.rows()) +
                               " is no face of any element";
  const std::vector<int> nodes = element_indices(mesh.T, n_elements);
  const ElementIndices indices{nodes.data(), 4, n_elements};
  for (const int parts : {1, 3, 8}) {
    const int n = int(faces.rows());
    EXPECT_NO_THROW(check_boundary_faces(mesh.T, n_elements, faces, n - 1, "F.dat", parts));
    EXPECT_NO_THROW(check_boundary_faces(indices, faces, n - 1, "F.dat", parts));
    EXPECT_EQ(input_error_line(
                  [&] { check_boundary_faces(mesh.T, n_elements, faces, n, "F.dat", parts); }),
              expected)
        << "parts: " << parts;
    EXPECT_EQ(input_error_line([&] { check_boundary_faces(indices, faces, n, "F.dat", parts); }),
              expected)
        << "indices, parts: " << parts;
  }
}

}  // namespace
