// The real program, run in a temp folder with answers on stdin: transcripts, exit statuses,
// refusals of bad input and the solution of a problem whose answer is known (u = x).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <regex>

#include "run_helpers.h"

namespace {

// The transcript pieces below are compared with the console output by exact equality, so spelling,
// spaces and blank lines count as they stand. Changing a message in the program means changing its
// copy here.
const std::string kFolderOk =
    "\nInputMesh\nThe folder containing mesh file are Succesfully opened\n\n";
const std::string kAskDimension = "\nDimensions of the problem [2=2D], [3=3D]: ";
const std::string kAskShape =
    "\nElement type [tri = triangular elements], [quad = qudrilateral elements]: ";
const std::string kAskOrder = "\nElement order [1=linear], [2=quadratic]: ";
const std::string kAskTetOrder = "\nTetrahedral element order [1=linear], [2=quadratic]:";
// Expected after the elements file has loaded, for plane and tetrahedral meshes alike. In plane
// runs the inlet file is read next, so this block also fixes that assembly comes before the
// boundary files.
const std::string kAssembly =
    "Start of setting reference element\nGauss points and weights...\n"
    "Shape functions and derivatives...\nEnd of setting reference element\n"
    "Start of creating system matrix\nEnd of creating system matrix\n";
// What a good plane run prints between loading the Dirichlet file and the timing line. It is one
// block because nothing in it depends on the element kind or on the size of the mesh.
const std::string kAfterBoundaryFiles =
    "\ncomputing Dirichlet BC...\n\ncheck\n\nComputing Neumann BC...\n"
    "Gauss points and weights for 1D...\nShape functions and derivatives for 1D...\n"
    "End of setting reference element for 1D\n\nImplemented Neumann on inlet\n\n"
    "Implemented Neumann on outlet\nModified f with Neumann BC\nReducing system... \n"
    "Started computing the solution...\nCompleted the solution\n"
    "Started printing results to vtk file\nParaview_writer\nFinished printing results to vtk "
    "file\n";

// The console lines of one file that opens and reads well.
std::string loaded(const std::string& file, int rows, const std::string& report, int cols) {
  // The row count is used twice, as the number of lines and as the number of rows, so this fits a
  // file where each line is one row. With ("Tri_Lin_Nodes.dat", 4, "X contains ", 2) it ends in
  // "Tri_Lin_Nodes.dat have 4 lines" and "X contains 4 rows & 2 columns".
  return "\n" + file + "\nSuccesfully opened\n\n" + file + " have " + std::to_string(rows) +
         " lines\n" + report + std::to_string(rows) + " rows & " + std::to_string(cols) +
         " columns\n";
}

int line_count(const fs::path& file) {
  // Counts newline characters: an empty file gives 0, and a last line without a newline would not
  // be counted.
  const std::string text = read_text(file);
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST(Run, MissingInputFolderIsTheOnlyOutput) {
  TempDir dir;
  const RunResult r = run_solver(dir.path(), "2 tri 1\n");
  // Equality with the whole output shows that the folder is checked before the first question: no
  // prompt appears, although answers are waiting on stdin.
  EXPECT_EQ(r.output, "Error(2) opening :-(InputMesh\n\n");
  EXPECT_EQ(r.status, 2);
}

// The expected text starts after the dimension question, since the test itself adds what comes
// before. The name becomes part of the test's name, so it must be unique and made of letters,
// digits and underscores.
struct MenuCase {
  std::string name, answers, expected;
  int status;
};
// GoogleTest finds this by argument-dependent lookup when it describes a parameter. Without it the
// struct would be shown as a dump of its bytes.
void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

class MenuStops : public ::testing::TestWithParam<MenuCase> {};

// With an empty input folder, every answer either stops at the menu or at the first file.
TEST_P(MenuStops, WriteTheirMessageAndExitStatus) {
  TempDir dir;
  // The folder has to exist or the run would end before the menu. Leaving it empty makes valid
  // answers end at a known place, the first nodes file.
  fs::create_directory(dir / "InputMesh");
  const RunResult r = run_solver(dir.path(), GetParam().answers);
  EXPECT_EQ(r.output, kFolderOk + kAskDimension + GetParam().expected);
  EXPECT_EQ(r.status, GetParam().status);
}

// Must stay below the two strings it joins: within one source file such constants are initialised
// in the order they are defined.
const std::string kTwoD = kAskShape + kAskOrder;
// The expected texts also fix where each answer is checked. A bad dimension stops before the next
// question and a bad order stops before "Reading mesh...", but an unknown shape such as "Tri" is
// refused after that line. Input that ends early gives the same message as a wrong value. Refused
// answers exit with 1, a missing file with 2.
INSTANTIATE_TEST_SUITE_P(
    All, MenuStops,
    ::testing::Values(MenuCase{"dimension4", "4\n", "Not avaiable option :-(\n", 1},
                      MenuCase{"dimension0", "0\n", "Not avaiable option :-(\n", 1},
                      MenuCase{"dimensionWord", "two\n", "Not avaiable option :-(\n", 1},
                      MenuCase{"noAnswer", "", "Not avaiable option :-(\n", 1},
                      MenuCase{"triOrder3", "2 tri 3\n", kTwoD + "Not avaiable\n", 1},
                      MenuCase{"quadOrder0", "2\nquad\n0\n", kTwoD + "Not avaiable\n", 1},
                      MenuCase{"orderMissing", "2 tri\n", kTwoD + "Not avaiable\n", 1},
                      MenuCase{"shapeCapital", "2 Tri 1\n",
                               kTwoD + "Reading mesh...\nNot avaiable option :-(\n", 1},
                      MenuCase{"shapeWord", "2 triangle 2\n",
                               kTwoD + "Reading mesh...\nNot avaiable option :-(\n", 1},
                      MenuCase{"tetOrder2", "3 2\n", kAskTetOrder + "Not avaiable option :-(\n", 1},
                      MenuCase{"triLinear", "2 tri 1\n",
                               kTwoD + "Using triangular linear element\nReading mesh...\n"
                                       "Error(2) opening Tri_Lin_Nodes.dat\n\n",
                               2},
                      MenuCase{"triQuad", "2 tri 2\n",
                               kTwoD + "Using triangular quadratic element\nReading mesh...\n"
                                       "Error(2) opening Tri_Quad_Nodes.dat\n\n",
                               2},
                      MenuCase{"quadLinear", "2 quad 1\n",
                               kTwoD + "Using quadrilateral linear element\nReading mesh...\n"
                                       "Error(2) opening Quad_Lin_Nodes.dat\n\n",
                               2},
                      MenuCase{"quadQuad", "2 quad 2\n",
                               kTwoD + "Using quadrilateral quadratic element\nReading mesh...\n"
                                       "Error(2) opening Quad_Quad_Nodes.dat\n\n",
                               2},
                      MenuCase{"tetLinear", "3 1\n",
                               kAskTetOrder + "Using tetrahedral linear element\nReading mesh...\n"
                                              "Error(2) opening Tetra_Lin_Nodes.dat\n\n",
                               2}),
    [](const auto& info) { return info.param.name; });

TEST(Run, UnitSquareTranscriptAndSolution) {
  TempDir dir;
  write_unit_square(dir.path());
  const RunResult r = run_solver(dir.path(), "2 tri 1\n");
  const std::string expected = kFolderOk + kAskDimension + kTwoD +
                               "Using triangular linear element\nReading mesh...\n" +
                               loaded("Tri_Lin_Nodes.dat", 4, "X contains ", 2) +
                               loaded("Tri_Lin_Elements.dat", 2, "T contains ", 3) + kAssembly +
                               loaded("Tri_Lin_BCInlet.dat", 1, "Inlet BC contains ", 2) +
                               loaded("Tri_Lin_BCOutlet.dat", 1, "Outlet BC contains ", 2) +
                               loaded("Tri_Lin_BCDir.dat", 2, "Dirichlet BC contains ", 1) +
                               kAfterBoundaryFiles + "Ellapsed <t>\n";
  // The elapsed time differs from run to run, so the expected text has the mark <t> where the
  // measured value stood.
  EXPECT_EQ(without_timing(r.output), expected);
  EXPECT_EQ(r.status, 0);
  const std::vector<double> u = vtk_point_values(dir / "MyParaviewFile.vtk");
  // A fatal check, because the loop below reads u[0] to u[3].
  ASSERT_EQ(u.size(), 4u);
  // The exact solution u = x at the corners in file order: nodes 2 and 3 lie at x = 1, the others
  // at x = 0. The tolerance can be far tighter than for the generated meshes, since an edge of
  // length 1 is exact even in single precision.
  const double exact[] = {0, 1, 1, 0};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(u[i], exact[i], 1e-12) << "node " << i + 1;
}

TEST(Run, TetrahedraAreAssembledThenStopWithoutOpeningBoundaryFiles) {
  TempDir dir;
  make_mesh(dir.path(), "tet_linear 2 1 1");
  // Boundary files that are present but broken prove that none is opened.
  write_text(dir / "InputMesh/Tetra_Lin_BCInlet.dat", "not a number\n");
  // The expected counts are taken from the generated files, so the test does not rely on how the
  // generator splits the block into tetrahedra.
  const int n_nodes = line_count(dir / "InputMesh/Tetra_Lin_Nodes.dat");
  const int n_elements = line_count(dir / "InputMesh/Tetra_Lin_Elements.dat");
  const RunResult r = run_solver(dir.path(), "3\n1\n");
  // The notice follows the assembly text directly. An attempt to load the inlet file would add its
  // own lines here and break the equality.
  EXPECT_EQ(r.output, kFolderOk + kAskDimension + kAskTetOrder +
                          "Using tetrahedral linear element\nReading mesh...\n" +
                          loaded("Tetra_Lin_Nodes.dat", n_nodes, "X contains ", 3) +
                          loaded("Tetra_Lin_Elements.dat", n_elements, "T contains ", 4) +
                          kAssembly +
                          "\nThough the program is written for 3D, it doesn't work due to lack "
                          "of BC files\n");
  // This stop counts as a failure for the caller, and no result file may appear that could be
  // mistaken for a solution.
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(dir / "MyParaviewFile.vtk"));
}

// Describes one plane element kind. The kind string is both the first argument for the mesh
// generator and the test name; the prefix completes the names of the five input files. The two
// node counts are also the column counts the program reports, per element for the elements file
// and per edge for the inlet and outlet files.
struct KindCase {
  std::string kind, answers, prefix, message;
  int nodes_per_element, nodes_per_edge;
  // Linear edges carry their length in single precision (relative 6e-8); the three-point
  // rule of quadratic edges has weights cut to four decimals, which makes each edge's flux
  // up to 6e-5 too large and unevenly shared between its nodes.
  double tolerance;
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.kind; }

class EachPlaneKind : public ::testing::TestWithParam<KindCase> {
 protected:
  // Solves the mesh that fem_meshgen makes with `args`; checks the transcript and u = x.
  void solve_and_check(const std::string& args) {
    const KindCase& c = GetParam();
    TempDir dir;
    make_mesh(dir.path(), c.kind + " " + args);
    const fs::path in = dir / "InputMesh";
    // Gives the row count of one input file from its suffix: for the prefix "Tri_Lin_",
    // count("BCDir.dat") counts the lines of Tri_Lin_BCDir.dat.
    auto count = [&](const std::string& suffix) { return line_count(in / (c.prefix + suffix)); };
    const RunResult r = run_solver(dir.path(), c.answers);
    const std::string expected =
        kFolderOk + kAskDimension + kTwoD + c.message + "\nReading mesh...\n" +
        loaded(c.prefix + "Nodes.dat", count("Nodes.dat"), "X contains ", 2) +
        loaded(c.prefix + "Elements.dat", count("Elements.dat"), "T contains ",
               c.nodes_per_element) +
        kAssembly +
        loaded(c.prefix + "BCInlet.dat", count("BCInlet.dat"), "Inlet BC contains ",
               c.nodes_per_edge) +
        loaded(c.prefix + "BCOutlet.dat", count("BCOutlet.dat"), "Outlet BC contains ",
               c.nodes_per_edge) +
        loaded(c.prefix + "BCDir.dat", count("BCDir.dat"), "Dirichlet BC contains ", 1) +
        kAfterBoundaryFiles + "Ellapsed <t>\n";
    EXPECT_EQ(without_timing(r.output), expected);
    EXPECT_EQ(r.status, 0);

    // Column 0 of the nodes file is x, which is also the exact solution at that node. The values
    // in the result file are matched to nodes by position, so both must have the same length and
    // order.
    const auto nodes = read_rows(in / (c.prefix + "Nodes.dat"));
    const std::vector<double> u = vtk_point_values(dir / "MyParaviewFile.vtk");
    ASSERT_EQ(u.size(), nodes.size());
    double worst = 0;
    for (std::size_t i = 0; i < u.size(); ++i)
      worst = std::max(worst, std::abs(u[i] - nodes[i][0]));
    // The rectangle is 2 long, so u reaches 2.
    EXPECT_LT(worst, 2 * c.tolerance) << args;
  }
};

TEST_P(EachPlaneKind, ReproducesTheLinearSolutionOnAStructuredMesh) { solve_and_check("6 3"); }

// A linear field lies within what all four element kinds can represent, so moving the nodes adds
// no discretisation error and the same tolerance holds as on the regular mesh.
TEST_P(EachPlaneKind, ReproducesTheLinearSolutionOnADistortedMesh) {
  solve_and_check("5 4 --distort 0.3 --seed 7");
}

// Reversing the node order of an element turns the Jacobian determinant of its mapping negative.
// That sign must not reach the solution.
TEST_P(EachPlaneKind, ReproducesTheLinearSolutionWithClockwiseElements) {
  solve_and_check("4 3 --distort 0.2 --clockwise");
}

// A nodes or elements file with no line leaves nothing to solve on: refused as such, where an
// empty elements file used to end in a solution of NaN.
void expect_empty_file_refused(const std::string& mesh, const std::string& answers,
                               const std::string& name, const std::string& report, int cols,
                               const std::string& item) {
  // The helper runs twice in a test with different files; the trace puts the file name into a
  // failure message.
  SCOPED_TRACE(name);
  TempDir dir;
  make_mesh(dir.path(), mesh);
  // Done after the mesh is made, so that one file is emptied and the others stay valid.
  write_text(dir / "InputMesh" / name, "");
  write_text(dir / "MyParaviewFile.vtk", "earlier result\n");
  const RunResult r = run_solver(dir.path(), answers);
  // Finds where the report on this file starts, because what comes before differs with the menu
  // answers and the files read earlier. The check that follows must be fatal: substr throws when
  // given npos.
  const std::size_t at = r.output.rfind("\n" + name + "\nSuccesfully opened");
  ASSERT_NE(at, std::string::npos) << r.output;
  // The row report still comes first, with a count of 0, and then the error: "T contains 0 rows &
  // 3 columns" for an empty triangle file. The comparison runs to the end of the output, so no
  // later stage may have printed anything.
  EXPECT_EQ(r.output.substr(at), loaded(name, 0, report, cols) + "Error: " + name +
                                     ": the file is empty; a mesh needs at least one " + item +
                                     "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_text(dir / "MyParaviewFile.vtk"), "earlier result\n");
}

// Elements and nodes are emptied in separate runs, each in a fresh folder, so one refusal cannot
// hide the other.
TEST_P(EachPlaneKind, EmptyMeshFilesAreRefused) {
  const KindCase& c = GetParam();
  expect_empty_file_refused(c.kind + " 2 1", c.answers, c.prefix + "Elements.dat", "T contains ",
                            c.nodes_per_element, "element");
  expect_empty_file_refused(c.kind + " 2 1", c.answers, c.prefix + "Nodes.dat", "X contains ", 2,
                            "node");
}

// Tetrahedral runs stop with status 1 even on a good mesh, so the status alone would prove nothing
// here. The exact end of the output does: neither the assembly text nor the 3D notice may follow
// the error.
TEST(Run, EmptyTetrahedralMeshFilesAreRefusedBeforeAssembly) {
  expect_empty_file_refused("tet_linear 1 1 1", "3 1\n", "Tetra_Lin_Elements.dat", "T contains ", 4,
                            "element");
  expect_empty_file_refused("tet_linear 1 1 1", "3 1\n", "Tetra_Lin_Nodes.dat", "X contains ", 3,
                            "node");
}

// The tolerances leave room above the error sources described in KindCase: 1e-6 against 6e-8 for
// linear edges, 3e-4 against 6e-5 for quadratic ones. This list also applies to the TEST_P that
// comes after it, because GoogleTest combines tests and parameters at start-up.
INSTANTIATE_TEST_SUITE_P(
    All, EachPlaneKind,
    ::testing::Values(KindCase{"tri_linear", "2 tri 1\n", "Tri_Lin_",
                               "Using triangular linear element", 3, 2, 1e-6},
                      KindCase{"tri_quad", "2 tri 2\n", "Tri_Quad_",
                               "Using triangular quadratic element", 6, 3, 3e-4},
                      KindCase{"quad_linear", "2 quad 1\n", "Quad_Lin_",
                               "Using quadrilateral linear element", 4, 2, 1e-6},
                      KindCase{"quad_quad", "2 quad 2\n", "Quad_Quad_",
                               "Using quadrilateral quadratic element", 8, 3, 3e-4}),
    [](const auto& info) { return info.param.kind; });

// The result file of a small run, line for line: the mesh as the C formats write it, and the
// values u = x to the tolerance of the kind.
TEST_P(EachPlaneKind, WritesTheResultFileLineForLine) {
  const KindCase& c = GetParam();
  TempDir dir;
  make_mesh(dir.path(), c.kind + " 2 1 --distort 0.2");
  ASSERT_EQ(run_solver(dir.path(), c.answers).status, 0);
  const auto nodes = read_rows(dir / "InputMesh" / (c.prefix + "Nodes.dat"));
  const auto elements = read_rows(dir / "InputMesh" / (c.prefix + "Elements.dat"));
  // The row format of one element and its VTK cell type number. The uneven spacing in the formats
  // is part of the expected file and must not be tidied.
  struct Cells {
    const char* format;
    int type;
  };
  const std::map<std::string, Cells> cells = {
      {"tri_linear", {"%4i  %g %g %g \n", 5}},
      {"tri_quad", {"%4i %g %1g %g %g %g %g\n", 22}},
      {"quad_linear", {"%4i  %g  %g  %g %g\n", 9}},
      {"quad_quad", {"%4i  %g %g  %g %g %g  %g  %g %g\n", 23}}};
  const Cells& kind = cells.at(c.kind);
  char line[512];
  std::string expected =
      "# vtk DataFile Version 1.0\nECM-CELL DIFFUSION-MECHANICS\nASCII\n\n"
      "DATASET UNSTRUCTURED_GRID\n";
  // The width of 8 pads the count on the left, so a count of 4 is written with seven spaces before
  // it, after the space that separates the fields.
  std::snprintf(line, sizeof line, "%s %8i %s\n", "POINTS", static_cast<int>(nodes.size()),
                "float");
  expected += line;
  for (const auto& p : nodes) {
    // VTK points have three coordinates, so a plane mesh gets z = 0. A value such as 1.5 becomes
    // 1.50000000E+00, which fills the 14 characters exactly; a negative one takes 15.
    std::snprintf(line, sizeof line, "%14.8E %14.8E %14.8E\n", p[0], p[1], 0.0);
    expected += line;
  }
  const int n = static_cast<int>(elements.size());
  // The second number is the total count of integers in the cell list. Each row holds its node
  // count and then the nodes, so 4 triangles take 4 * (3 + 1) = 16.
  std::snprintf(line, sizeof line, "\n%s %8i %8i\n", "CELLS", n, n * (c.nodes_per_element + 1));
  expected += line;
  for (const auto& e : elements) {
    double t[8];
    // The mesh files number nodes from 1 and VTK from 0, so the element "1 2 3" is expected as 0 1
    // 2. The values are doubles because the formats print them with %g.
    for (int k = 0; k < c.nodes_per_element; ++k) t[k] = e[k] - 1.0;
    std::snprintf(line, sizeof line, kind.format, c.nodes_per_element, t[0], t[1], t[2], t[3], t[4],
                  t[5], t[6], t[7]);
    expected += line;
  }
  std::snprintf(line, sizeof line, "\n%s %8i\n", "CELL_TYPES", n);
  expected += line;
  for (int e = 0; e < n; ++e) {
    std::snprintf(line, sizeof line, " %4i \n", kind.type);
    expected += line;
  }
  // The last part that can be compared as text. The values after it carry rounding errors and are
  // checked as numbers.
  std::snprintf(line, sizeof line, "\n%s %8i\nSCALARS Ux float\nLOOKUP_TABLE default\n",
                "POINT_DATA", static_cast<int>(nodes.size()));
  expected += line;

  const std::string text = read_text(dir / "MyParaviewFile.vtk");
  // Fatal, because the next line takes what follows the header: a file shorter than the expected
  // text would make that substr throw.
  ASSERT_EQ(text.substr(0, expected.size()), expected);
  std::istringstream values(text.substr(expected.size()));
  std::string value_line;
  std::size_t i = 0;
  // One digit, eight decimals and a signed exponent of two or three digits. The minus sign is
  // allowed because a value that should be 0 may come out slightly negative. regex_match covers
  // the whole line, so stray blanks fail too.
  const std::regex value_format(R"(-?\d\.\d{8}E[+-]\d{2,3})");
  while (std::getline(values, value_line)) {
    // Stops at a surplus line before nodes[i] is read past its end. The check after the loop
    // catches the opposite case, too few values.
    ASSERT_LT(i, nodes.size());
    EXPECT_TRUE(std::regex_match(value_line, value_format)) << value_line;
    // The tolerance is relative to a mesh 2 long, hence the factor 2: linear kinds may be off by
    // 2e-6, quadratic kinds by 6e-4.
    EXPECT_NEAR(std::stod(value_line), nodes[i][0], 2 * c.tolerance) << "node " << i + 1;
    ++i;
  }
  EXPECT_EQ(i, nodes.size());
}

// The expected last line is given by its beginning only, which names the file and, for bad
// contents, the line. The explanation after it can be reworded without touching these cases.
struct BadFileCase {
  std::string name, file, contents;  // contents "" with remove = true removes the file
  bool remove;
  std::string last_line_prefix;
  int status;
};
void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.name; }

class BadFiles : public ::testing::TestWithParam<BadFileCase> {};

// A bad file stops the run with one line and leaves an earlier result alone.
TEST_P(BadFiles, StopTheRunAndKeepTheEarlierResult) {
  const BadFileCase& c = GetParam();
  TempDir dir;
  // Starts from a complete valid mesh and then spoils one file, so the stop can be traced to that
  // file.
  write_unit_square(dir.path());
  write_text(dir / "MyParaviewFile.vtk", "earlier result\n");
  const fs::path file = dir / "InputMesh" / c.file;
  if (c.remove)
    fs::remove(file);
  else
    write_text(file, c.contents);
  const RunResult r = run_solver(dir.path(), "2 tri 1\n");
  // Takes the last line that is not empty. The trailing newlines go first, since "Error(2) opening
  // ..." ends in two of them. If no newline is left, rfind gives npos, npos + 1 wraps to 0 and the
  // whole text is kept.
  std::string last = r.output;
  while (!last.empty() && last.back() == '\n') last.pop_back();
  last = last.substr(last.rfind('\n') + 1);
  // rfind with position 0 can match only at the start, so this tests whether the line begins with
  // the prefix.
  EXPECT_EQ(last.rfind(c.last_line_prefix, 0), 0u) << "last line: " << last;
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(read_text(dir / "MyParaviewFile.vtk"), "earlier result\n");
}

INSTANTIATE_TEST_SUITE_P(
    All, BadFiles,
    ::testing::Values(BadFileCase{"nodesMissing", "Tri_Lin_Nodes.dat", "", true,
                                  "Error(2) opening Tri_Lin_Nodes.dat", 2},
                      BadFileCase{"elementsMissing", "Tri_Lin_Elements.dat", "", true,
                                  "Error(2) opening Tri_Lin_Elements.dat", 2},
                      BadFileCase{"inletMissing", "Tri_Lin_BCInlet.dat", "", true,
                                  "Error(2) opening Tri_Lin_BCInlet.dat", 2},
                      BadFileCase{"outletMissing", "Tri_Lin_BCOutlet.dat", "", true,
                                  "Error(2) opening Tri_Lin_BCOutlet.dat", 2},
                      BadFileCase{"dirichletMissing", "Tri_Lin_BCDir.dat", "", true,
                                  "Error(2) opening Tri_Lin_BCDir.dat", 2},
                      BadFileCase{"nodesThreeColumns", "Tri_Lin_Nodes.dat",
                                  "0 0 0\n1 0 0\n1 1 0\n0 1 0\n", false,
                                  "Error: Tri_Lin_Nodes.dat line 1", 1},
                      BadFileCase{"nodesShortLine", "Tri_Lin_Nodes.dat", "0 0\n1 0\n1\n0 1\n",
                                  false, "Error: Tri_Lin_Nodes.dat line 3", 1},
                      BadFileCase{"nodesTrailingEmptyLine", "Tri_Lin_Nodes.dat",
                                  "0 0\n1 0\n1 1\n0 1\n\n", false,
                                  "Error: Tri_Lin_Nodes.dat line 5", 1},
                      BadFileCase{"nodesNotANumber", "Tri_Lin_Nodes.dat", "0 0\n1 x\n1 1\n0 1\n",
                                  false, "Error: Tri_Lin_Nodes.dat line 2", 1},
                      BadFileCase{"nodesInfinite", "Tri_Lin_Nodes.dat", "0 0\n1 0\n1 1e999\n0 1\n",
                                  false, "Error: Tri_Lin_Nodes.dat line 3", 1},
                      BadFileCase{"elementNodeZero", "Tri_Lin_Elements.dat", "1 2 3\n0 3 4\n",
                                  false, "Error: Tri_Lin_Elements.dat line 2", 1},
                      BadFileCase{"elementNodeTooLarge", "Tri_Lin_Elements.dat", "1 2 3\n1 3 5\n",
                                  false, "Error: Tri_Lin_Elements.dat line 2", 1},
                      BadFileCase{"elementNodeFraction", "Tri_Lin_Elements.dat", "1 2.5 3\n1 3 4\n",
                                  false, "Error: Tri_Lin_Elements.dat line 1", 1},
                      BadFileCase{"elementTooManyNodes", "Tri_Lin_Elements.dat", "1 2 3 4\n1 3 4\n",
                                  false, "Error: Tri_Lin_Elements.dat line 1", 1},
                      BadFileCase{"inletNodeTooLarge", "Tri_Lin_BCInlet.dat", "4 9\n", false,
                                  "Error: Tri_Lin_BCInlet.dat line 1", 1},
                      BadFileCase{"outletOneNode", "Tri_Lin_BCOutlet.dat", "2\n", false,
                                  "Error: Tri_Lin_BCOutlet.dat line 1", 1},
                      BadFileCase{"dirichletNodeZero", "Tri_Lin_BCDir.dat", "1\n0\n", false,
                                  "Error: Tri_Lin_BCDir.dat line 2", 1},
                      BadFileCase{"dirichletTwoPerLine", "Tri_Lin_BCDir.dat", "1 4\n", false,
                                  "Error: Tri_Lin_BCDir.dat line 1", 1}),
    [](const auto& info) { return info.param.name; });

// The kind is the wording expected in the error message. The maker is a plain function pointer, so
// the lambdas given for it cannot capture anything.
struct NotRegularCase {
  std::string name, kind;
  void (*make)(const fs::path&);
};
void PrintTo(const NotRegularCase& c, std::ostream* os) { *os << c.name; }

// The parameter pairs one kind of object with one file name. Combining 4 kinds with 5 files gives
// 20 tests.
class NotRegularFiles : public ::testing::TestWithParam<std::tuple<NotRegularCase, const char*>> {};

// Each input file in turn is something that is not a regular file: the run ends at once with
// one line (a named pipe used to block the open, a device to be read until memory ran out).
TEST_P(NotRegularFiles, AreRefusedWithoutBeingRead) {
  const auto& [c, file] = GetParam();
  TempDir dir;
  write_unit_square(dir.path());
  write_text(dir / "MyParaviewFile.vtk", "earlier result\n");
  const fs::path path = dir / "InputMesh" / file;
  // The name must be free first: neither a folder, a pipe nor a link can be created over an
  // existing file.
  fs::remove(path);
  c.make(path);
  // If the program hangs, timeout ends it after 60 seconds and exits with 124, so the status check
  // fails instead of the test waiting forever.
  const RunResult r = run_in(dir.path(), "timeout 60 " + quoted(FEM_DIFFUSION_EXE), "2 tri 1\n");
  EXPECT_EQ(r.status, 1);
  const std::string last =
      "Error: " + std::string(file) + ": not a regular file (" + c.kind + ")\n";
  // Sizes are unsigned, so the subtraction below would wrap to a huge number if the output were
  // shorter than the expected line.
  ASSERT_GE(r.output.size(), last.size()) << r.output;
  EXPECT_EQ(r.output.substr(r.output.size() - last.size()), last) << r.output;
  // The first "Error" in the output must be the one that starts the last line, so no other error
  // was printed before it.
  EXPECT_EQ(r.output.find("Error"), r.output.size() - last.size()) << "one error line";
  EXPECT_EQ(read_text(dir / "MyParaviewFile.vtk"), "earlier result\n");
}

// Links are judged by what they point to, so both /dev links are expected to be reported as
// character devices. The ASSERT in the pipe maker is allowed because that lambda returns void.
INSTANTIATE_TEST_SUITE_P(
    All, NotRegularFiles,
    ::testing::Combine(
        ::testing::Values(
            NotRegularCase{"folder", "a folder",
                           [](const fs::path& p) { fs::create_directory(p); }},
            NotRegularCase{"namedPipe", "a named pipe",
                           [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
            NotRegularCase{"linkToDevZero", "a character device",
                           [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
            NotRegularCase{"linkToDevUrandom", "a character device",
                           [](const fs::path& p) { fs::create_symlink("/dev/urandom", p); }}),
        ::testing::Values("Tri_Lin_Nodes.dat", "Tri_Lin_Elements.dat", "Tri_Lin_BCInlet.dat",
                          "Tri_Lin_BCOutlet.dat", "Tri_Lin_BCDir.dat")),
    [](const auto& info) {
      // Test names may not contain a dot, so the 8 characters of "Tri_Lin_" and the 4 of ".dat"
      // are cut off. "Tri_Lin_BCDir.dat" has 17 characters, which leaves 17 - 12 = 5, "BCDir", and
      // a name such as folder_BCDir.
      std::string file = std::get<1>(info.param);
      return std::get<0>(info.param).name + "_" + file.substr(8, file.size() - 12);
    });

// Unlike nodes and elements, these two lists may be empty. The reported column count stays at 2 or
// 1 even then, so it cannot come from the contents of the file.
TEST(Run, EmptyInletAndEmptyDirichletFilesAreAccepted) {
  TempDir dir;
  write_unit_square(dir.path());
  write_text(dir / "InputMesh/Tri_Lin_BCInlet.dat", "");
  const RunResult r = run_solver(dir.path(), "2 tri 1\n");
  EXPECT_NE(
      r.output.find("Tri_Lin_BCInlet.dat have 0 lines\nInlet BC contains 0 rows & 2 columns\n"),
      std::string::npos);
  EXPECT_EQ(r.status, 0);
  // Only fluxes and no prescribed value: the solution is fixed up to a constant, its mean is 0.
  write_unit_square(dir.path());
  write_text(dir / "InputMesh/Tri_Lin_BCDir.dat", "");
  const RunResult floating = run_solver(dir.path(), "2 tri 1\n");
  EXPECT_NE(floating.output.find("Dirichlet BC contains 0 rows & 1 columns\n"), std::string::npos);
  EXPECT_NE(floating.output.find("Completed the solution\n"), std::string::npos);
  EXPECT_EQ(floating.status, 0);
  const std::vector<double> u = vtk_point_values(dir / "MyParaviewFile.vtk");
  // The values of x at the corners are 0, 1, 1, 0 with mean 1/2, so the solution with mean 0 is x
  // - 1/2. The second run has replaced the result of the first, so these values belong to the
  // floating case.
  const std::vector<double> x_minus_half = {-0.5, 0.5, 0.5, -0.5};
  ASSERT_EQ(u.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(u[i], x_minus_half[i], 1e-7) << i;
}

TEST(Run, DirichletListIsASetInAnyOrder) {
  TempDir sorted, shuffled;
  write_unit_square(sorted.path());
  write_unit_square(shuffled.path());
  // Node 4 comes first and is repeated. The program reports all 3 lines as read, but the solution
  // must be that of the plain list of nodes 1 and 4.
  write_text(shuffled / "InputMesh/Tri_Lin_BCDir.dat", "4\n1\n4\n");
  ASSERT_EQ(run_solver(sorted.path(), "2 tri 1\n").status, 0);
  const RunResult r = run_solver(shuffled.path(), "2 tri 1\n");
  EXPECT_NE(r.output.find("Tri_Lin_BCDir.dat have 3 lines\n"), std::string::npos);
  EXPECT_EQ(r.status, 0);
  // Compares the values for exact equality, without a tolerance: order and repetition in the list
  // may not even change the rounding of the printed results.
  EXPECT_EQ(vtk_point_values(shuffled / "MyParaviewFile.vtk"),
            vtk_point_values(sorted / "MyParaviewFile.vtk"));
}

TEST(Run, ASecondRunReplacesTheResultFile) {
  TempDir dir;
  write_unit_square(dir.path());
  write_text(dir / "MyParaviewFile.vtk", "earlier result\n");
  // Fatal, because after a failed run the file could still hold the placeholder text and the size
  // check would say nothing useful.
  ASSERT_EQ(run_solver(dir.path(), "2 tri 1\n").status, 0);
  EXPECT_EQ(vtk_point_values(dir / "MyParaviewFile.vtk").size(), 4u);
  // Looks at the names directly in the working folder, without entering InputMesh. A finished run
  // may leave no entry with ".tmp" in its name.
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos)
        << "left behind: " << entry.path();
}

// A "pause" in the working folder, with "." first on the PATH: a run that started a shell to
// hold a console window open would execute it.
TEST(Run, StartsNoShellAtTheEnd) {
  TempDir dir;
  write_unit_square(dir.path());
  // The script leaves a file behind when it runs, so its execution can be detected even if it
  // prints nothing.
  write_text(dir / "pause", "#!/bin/sh\ntouch ran-pause\n");
  // Without the execute permission a shell could not run the script, and the test would pass for
  // the wrong reason.
  fs::permissions(dir / "pause", fs::perms::owner_all);
  const RunResult r =
      run_in(dir.path(), "{ PATH=.:\"$PATH\" " + quoted(FEM_DIFFUSION_EXE) + " 2> stderr.txt; }",
             "2 tri 1\n");
  EXPECT_EQ(r.status, 0);
  // The position is found in the raw output but used in the text without timing. That works
  // because the timing line comes after "Finished", so both texts are the same up to there.
  EXPECT_EQ(without_timing(r.output).substr(r.output.rfind("Finished")),
            "Finished printing results to vtk file\nEllapsed <t>\n");
  EXPECT_FALSE(fs::exists(dir / "ran-pause"));
  // Standard error holds the run's summary alone, nothing from a shell.
  const std::string errors = read_text(dir / "stderr.txt");
  // The summary must be the very first text on standard error, so a shell message ahead of it
  // would fail here. The next check looks for the script's name anywhere, as in a complaint that
  // the command was not found.
  EXPECT_EQ(errors.rfind("tri_linear mesh: 4 nodes", 0), 0u) << errors;
  EXPECT_EQ(errors.find("pause"), std::string::npos) << errors;
}

}  // namespace
