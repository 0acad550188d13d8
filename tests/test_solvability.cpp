// Valid inputs at the edges of what the solve meets, and the refusals of those that have no
// solution, through whole runs on both paths (a dense K up to 1000 nodes, a sparse one past
// it): every node fixed, parts of the mesh without a Dirichlet node, scales near the ends of
// double's range, a node shared by very many elements, and too little memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "element_kinds.h"
#include "global_system.h"
#include "input_errors.h"
#include "out_of_memory.h"
#include "run_helpers.h"
#include "solve.h"

namespace {

std::string answers_of(const ElementKind& kind) {
  return std::to_string(kind.dimension) + " " + kind.shape + " " + std::to_string(kind.order) +
         "\n";
}

fs::path input(const fs::path& dir, const ElementKind& kind, MeshFile file) {
  return dir / "InputMesh" / mesh_file_name(kind, file);
}

std::string last_line(const std::string& output) {
  const std::size_t end = output.find_last_not_of('\n');
  const std::size_t start = output.rfind('\n', end);
  return output.substr(start == std::string::npos ? 0 : start + 1, end - start);
}

const char kEarlier[] = "earlier result\n";

// A refused run: `line` last, status 1, the earlier result as it was.
void expect_refused(const fs::path& dir, const RunResult& r, const std::string& line) {
  EXPECT_EQ(last_line(r.output), line);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_text(dir / "MyParaviewFile.vtk"), kEarlier);
}

double largest_magnitude(const std::vector<double>& v) {
  double m = 0;
  for (const double x : v) m = std::max(m, std::abs(x));
  return m;
}

// ---------------------------------------------------------------------------------------
// Each plane kind on each path.

struct PathCase {
  const char* kind;
  const char* grid;  // cells along x and y: under 1000 nodes (dense) or over (sparse)
  bool sparse;
  // u = x is exact on these meshes; linear edges carry single-precision lengths, the
  // quadratic edge rule weights cut to four decimals.
  double tolerance;
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.kind << (c.sparse ? "_sparse" : "_dense"); }

class EachPath : public ::testing::TestWithParam<PathCase> {
 protected:
  const ElementKind& kind() const { return *find_element_kind(GetParam().kind); }
  // A mesh of the rectangle [0,2]x[0,1] from fem_meshgen, with an earlier result beside it.
  void make(const std::string& options = "") {
    make_mesh(dir_.path(), std::string(GetParam().kind) + " " + GetParam().grid + " " + options);
    nodes_ = read_rows(input(dir_.path(), kind(), MeshFile::Nodes));
    ASSERT_EQ(nodes_.size() > static_cast<std::size_t>(kDenseLimit), GetParam().sparse);
    write_text(dir_ / "MyParaviewFile.vtk", kEarlier);
  }
  RunResult run() { return run_solver(dir_.path(), answers_of(kind())); }
  std::vector<double> result() const { return vtk_point_values(dir_ / "MyParaviewFile.vtk"); }

  TempDir dir_;
  std::vector<std::vector<double>> nodes_;
};

TEST_P(EachPath, EveryNodeFixedGivesZeroEverywhere) {
  make();
  // Each node twice, in descending order: the list is a set.
  std::string dirichlet;
  for (std::size_t k = nodes_.size(); k >= 1; --k)
    dirichlet += std::to_string(k) + "\n" + std::to_string(k) + "\n";
  write_text(input(dir_.path(), kind(), MeshFile::BCDir), dirichlet);
  const RunResult r = run();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Started computing the solution...\nCompleted the solution\n"),
            std::string::npos);
  EXPECT_EQ(result(), std::vector<double>(nodes_.size(), 0.0));
}

TEST_P(EachPath, AMeshWithoutDirichletNodesAndBalancedFluxesHasTheSolutionOfMeanZero) {
  make("--distort 0.2 --dirichlet none");
  const RunResult r = run();
  ASSERT_EQ(r.status, 0) << r.output;
  // u = x up to a constant; the constant makes the nodal mean 0.
  double mean_x = 0;
  for (const auto& p : nodes_) mean_x += p[0];
  mean_x /= static_cast<double>(nodes_.size());
  const std::vector<double> u = result();
  ASSERT_EQ(u.size(), nodes_.size());
  double worst = 0;
  for (std::size_t i = 0; i < u.size(); ++i)
    worst = std::max(worst, std::abs(u[i] - (nodes_[i][0] - mean_x)));
  EXPECT_LT(worst, 2 * GetParam().tolerance);
  EXPECT_LT(std::abs(std::accumulate(u.begin(), u.end(), 0.0)) / u.size(), 1e-8);
}

// Inflow and no outflow, or the reverse, and nothing held: no steady state exists.
TEST_P(EachPath, AMeshWithoutDirichletNodesWhoseFluxesDoNotBalanceIsRefused) {
  for (const MeshFile emptied : {MeshFile::BCOutlet, MeshFile::BCInlet}) {
    make("--dirichlet none");
    write_text(input(dir_.path(), kind(), emptied), "");
    const RunResult r = run();
    const std::string prefix = "Error: the part of the mesh with node 1 (" +
                               std::to_string(nodes_.size()) +
                               " nodes) holds no Dirichlet node and its fluxes do not balance "
                               "(net outward flux ";
    const std::string line = last_line(r.output);
    ASSERT_EQ(line.substr(0, prefix.size()), prefix) << r.output;
    const double net = std::stod(line.substr(prefix.size()));
    EXPECT_NEAR(net, emptied == MeshFile::BCOutlet ? -1.0 : 1.0, 1e-4);
    const std::string suffix = "): it has no steady solution";
    ASSERT_GT(line.size(), suffix.size());
    EXPECT_EQ(line.substr(line.size() - suffix.size()), suffix);
    expect_refused(dir_.path(), r, line);
    EXPECT_EQ(r.output.find("Completed the solution"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, EachPath,
    ::testing::Values(PathCase{"tri_linear", "10 5", false, 1e-6},
                      PathCase{"tri_linear", "40 30", true, 1e-6},
                      PathCase{"tri_quad", "6 4", false, 3e-4},
                      PathCase{"tri_quad", "20 15", true, 3e-4},
                      PathCase{"quad_linear", "10 5", false, 1e-6},
                      PathCase{"quad_linear", "40 30", true, 1e-6},
                      PathCase{"quad_quad", "6 4", false, 3e-4},
                      PathCase{"quad_quad", "24 15", true, 3e-4}),
    [](const auto& info) {
      return std::string(info.param.kind) + (info.param.sparse ? "_sparse" : "_dense");
    });

// Two unit squares of two triangles each, not joined; the first holds the Dirichlet nodes,
// the second floats. Both have an inlet on their left side; `outlets` says which have one on
// their right side too.
void write_two_squares(const fs::path& dir, const std::string& outlets) {
  write_text(dir / "InputMesh/Tri_Lin_Nodes.dat", "0 0\n1 0\n1 1\n0 1\n2 0\n3 0\n3 1\n2 1\n");
  write_text(dir / "InputMesh/Tri_Lin_Elements.dat", "1 2 3\n1 3 4\n5 6 7\n5 7 8\n");
  write_text(dir / "InputMesh/Tri_Lin_BCInlet.dat", "4 1\n8 5\n");
  write_text(dir / "InputMesh/Tri_Lin_BCOutlet.dat", outlets);
  write_text(dir / "InputMesh/Tri_Lin_BCDir.dat", "1\n4\n");
  write_text(dir / "MyParaviewFile.vtk", kEarlier);
}

TEST(FloatingPart, IsRefusedByItselfAndNamedByItsLowestNode) {
  TempDir dir;
  write_two_squares(dir.path(), "2 3\n");
  expect_refused(dir.path(), run_solver(dir.path(), "2 tri 1\n"),
                 "Error: the part of the mesh with node 5 (4 nodes) holds no Dirichlet node and "
                 "its fluxes do not balance (net outward flux -1): it has no steady solution");
}

// Past the spawning threshold the mesh part of the result is written while the system is
// solved; the refusal comes in the middle of it, or after. The earlier result stays, and
// nothing else is left beside it.
TEST(FloatingPart, ARefusalDuringTheWritingOfALargeMeshLeavesTheEarlierResultAlone) {
  TempDir dir;
  make_mesh(dir.path(), "tri_linear 700 350 --dirichlet none");
  write_text(dir / "InputMesh/Tri_Lin_BCOutlet.dat", "");
  write_text(dir / "MyParaviewFile.vtk", kEarlier);
  const RunResult r = run_solver(dir.path(), "2 tri 1\n");
  const std::string prefix =
      "Error: the part of the mesh with node 1 (246051 nodes) holds no Dirichlet node and its "
      "fluxes do not balance";
  EXPECT_EQ(last_line(r.output).substr(0, prefix.size()), prefix) << r.output;
  expect_refused(dir.path(), r, last_line(r.output));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"InputMesh", "MyParaviewFile.vtk"}));
}

TEST(FloatingPart, IsSolvedBesideAHeldOneWithItsMeanAtZero) {
  TempDir dir;
  write_two_squares(dir.path(), "2 3\n6 7\n");
  const RunResult r = run_solver(dir.path(), "2 tri 1\n");
  ASSERT_EQ(r.status, 0) << r.output;
  const std::vector<double> u = vtk_point_values(dir / "MyParaviewFile.vtk");
  const std::vector<double> expected = {0, 1, 1, 0, -0.5, 0.5, 0.5, -0.5};
  ASSERT_EQ(u.size(), expected.size());
  for (std::size_t i = 0; i < u.size(); ++i) EXPECT_NEAR(u[i], expected[i], 1e-7) << i;
}

// ---------------------------------------------------------------------------------------
// Scales: the stiffness of a plane element does not depend on its size, the fluxes and the
// solution do. Every scale is solved as the unit one is.

struct ScaleCase {
  const char* kind;
  const char* grid;
  const char* size;  // LX LY of the rectangle
};
void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.kind << " " << c.grid << " " << c.size; }

class AtScale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(AtScale, SolvesULinearInX) {
  const ScaleCase& c = GetParam();
  TempDir dir;
  make_mesh(dir.path(), std::string(c.kind) + " " + c.grid + " --size " + c.size);
  const ElementKind& kind = *find_element_kind(c.kind);
  const RunResult r = run_solver(dir.path(), answers_of(kind));
  ASSERT_EQ(r.status, 0) << r.output;
  const auto nodes = read_rows(input(dir.path(), kind, MeshFile::Nodes));
  const std::vector<double> u = vtk_point_values(dir / "MyParaviewFile.vtk");
  ASSERT_EQ(u.size(), nodes.size());
  const double length = nodes.back()[0];
  double worst = 0;
  for (std::size_t i = 0; i < u.size(); ++i) worst = std::max(worst, std::abs(u[i] - nodes[i][0]));
  EXPECT_LT(worst, 1e-7 * length);
  EXPECT_NEAR(largest_magnitude(u), length, 1e-7 * length);
}

INSTANTIATE_TEST_SUITE_P(
    EachPath, AtScale,
    ::testing::Values(ScaleCase{"tri_linear", "20 10", "2e200 1e200"},
                      ScaleCase{"tri_linear", "40 30", "2e200 1e200"},
                      ScaleCase{"tri_linear", "20 10", "2e-200 1e-200"},
                      ScaleCase{"tri_linear", "40 30", "2e-200 1e-200"},
                      ScaleCase{"quad_linear", "20 10", "2e300 1e300"},
                      ScaleCase{"quad_linear", "40 30", "2e300 1e300"},
                      ScaleCase{"quad_linear", "20 10", "2e-300 1e-300"},
                      ScaleCase{"quad_linear", "40 30", "2e-300 1e-300"}),
    [](const auto& info) {
      std::string name = std::string(info.param.kind) + "_" + info.param.grid + "_" +
                         info.param.size;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// Cells 1e20 to 1e300 times longer than wide: no element has an area that double can hold
// beside its length, none gives stiffness, and the fluxes have nowhere to go. Refused, on
// either path, where all-zero fields were written.
TEST(AtScale, AMeshTooThinForDoubleIsRefused) {
  for (const char* grid : {"4 2", "40 30"})
    for (const char* size : {"2e10 1e-10", "2e150 1e-150"}) {
      SCOPED_TRACE(std::string(grid) + " --size " + size);
      TempDir dir;
      make_mesh(dir.path(), std::string("tri_linear ") + grid + " --size " + size);
      write_text(dir / "MyParaviewFile.vtk", kEarlier);
      const RunResult r = run_solver(dir.path(), "2 tri 1\n");
      EXPECT_EQ(last_line(r.output).substr(0, 7), "Error: ") << r.output;
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(read_text(dir / "MyParaviewFile.vtk"), kEarlier);
    }
}

// A solution past double's range: one node held weakly and pushed hard.
TEST(AtScale, ASolutionBeyondDoubleIsRefusedOnBothPaths) {
  const std::string line = "Error: the solution exceeds the range of double precision numbers";
  const Eigen::MatrixXd K = Eigen::MatrixXd::Constant(1, 1, 1e-300);
  const Eigen::VectorXd f = Eigen::VectorXd::Constant(1, 1e300);
  EXPECT_EQ(input_error_line([&] { solve_free_dense(K, f, {1}); }), line);
  const int n = kDenseLimit + 1;
  SparseReduced system;
  system.K_red.resize(n, n);
  system.K_red.setIdentity();
  system.K_red.coeffRef(0, 0) = 1e-300;
  system.f_red = Eigen::VectorXd::Constant(n, 1e300);
  system.coupled_to_fixed.assign(n, 1);
  EXPECT_EQ(input_error_line([&] { solve_sparse(system); }), line);
}

// ---------------------------------------------------------------------------------------
// A node shared by very many elements: a fan of thin triangles around node 1, the centre of
// the unit disc. Inlet on the first quarter of the rim, outlet on the third; the one
// Dirichlet node is the centre (the rest is a ring barely held by it) or a rim node (the
// free system has a full row and column: the centre's).

void write_fan(const fs::path& dir, int n, bool fixed_centre) {
  std::string X = "0 0\n", T, inlet, outlet;
  char line[96];
  for (int k = 0; k < n; ++k) {
    const double a = 2 * std::acos(-1.0) * k / n;
    std::snprintf(line, sizeof line, "%.17g %.17g\n", std::cos(a), std::sin(a));
    X += line;
    const int next = (k + 1) % n + 2;
    std::snprintf(line, sizeof line, "1 %d %d\n", k + 2, next);
    T += line;
    std::snprintf(line, sizeof line, "%d %d\n", k + 2, next);
    if (k < n / 4) inlet += line;
    if (k >= n / 2 && k < 3 * n / 4) outlet += line;
  }
  write_text(dir / "InputMesh/Tri_Lin_Nodes.dat", X);
  write_text(dir / "InputMesh/Tri_Lin_Elements.dat", T);
  write_text(dir / "InputMesh/Tri_Lin_BCInlet.dat", inlet);
  write_text(dir / "InputMesh/Tri_Lin_BCOutlet.dat", outlet);
  write_text(dir / "InputMesh/Tri_Lin_BCDir.dat",
             fixed_centre ? "1\n" : std::to_string(3 * n / 8 + 2) + "\n");
}

class Fan : public ::testing::TestWithParam<int> {};

// Both Dirichlet nodes leave the same problem (the fluxes balance, so the one fixed node
// takes no flux): the two fields differ by a constant.
TEST_P(Fan, IsSolvedWhicheverNodeIsFixed) {
  const int n = GetParam();
  TempDir centre, rim;
  write_fan(centre.path(), n, true);
  write_fan(rim.path(), n, false);
  const RunResult a = run_solver(centre.path(), "2 tri 1\n");
  const RunResult b = run_solver(rim.path(), "2 tri 1\n");
  ASSERT_EQ(a.status, 0) << a.output;
  ASSERT_EQ(b.status, 0) << b.output;
  const std::vector<double> u = vtk_point_values(centre / "MyParaviewFile.vtk");
  const std::vector<double> v = vtk_point_values(rim / "MyParaviewFile.vtk");
  ASSERT_EQ(u.size(), static_cast<std::size_t>(n + 1));
  ASSERT_EQ(v.size(), u.size());
  EXPECT_EQ(u[0], 0.0);
  const double largest = largest_magnitude(u);
  EXPECT_GT(largest, 0.5);
  double low = u[0] - v[0], high = low;
  for (std::size_t i = 0; i < u.size(); ++i) {
    low = std::min(low, u[i] - v[i]);
    high = std::max(high, u[i] - v[i]);
  }
  EXPECT_LT(high - low, 1e-7 * largest);
}

INSTANTIATE_TEST_SUITE_P(DenseAndSparse, Fan, ::testing::Values(600, 100000));

// ---------------------------------------------------------------------------------------
// Memory.

// 250k nodes and no Dirichlet node: the floating mesh is solved as a held one is, in 180 MB
// (a sparse QR of its singular system took 2.7 GB). The limit is on address space, which
// the threads' stacks and malloc arenas take much more of: 1.2 GB here.
TEST(Memory, ALargeMeshWithoutDirichletNodesIsSolvedInTheMemoryOfAnOrdinaryRun) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no limit can be set";
#endif
  TempDir dir;
  make_mesh(dir.path(), "tri_linear 500 500 --dirichlet none");
  const RunResult r = run_in(dir.path(), "ulimit -v 2000000 && " + quoted(FEM_DIFFUSION_EXE),
                             "2 tri 1\n");
  ASSERT_EQ(r.status, 0) << r.output;
  const std::vector<double> u = vtk_point_values(dir / "MyParaviewFile.vtk");
  const auto nodes = read_rows(dir / "InputMesh/Tri_Lin_Nodes.dat");
  ASSERT_EQ(u.size(), nodes.size());
  double worst = 0;  // the nodes are symmetric about x = 1: u = x - 1
  for (std::size_t i = 0; i < u.size(); ++i) worst = std::max(worst, std::abs(u[i] - (nodes[i][0] - 1)));
  EXPECT_LT(worst, 1e-6);
}

// A run in too little address space ends, at whatever step it runs out (reading, assembly,
// Open MPI's start, hypre's setup, CHOLMOD with OpenBLAS, the result), with the one line and
// status 1, the earlier result untouched and no temporary file left; with enough it completes.
// A rectangle goes through the multigrid, a fan (a dense column) through CHOLMOD.
TEST(Memory, EveryAllocationFailureEndsWithOneLine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no limit can be set";
#endif
  TempDir rectangle, fan;
  make_mesh(rectangle.path(), "tri_linear 150 150");
  write_fan(fan.path(), 20000, false);
  // Below the address space that loading the libraries takes, the program cannot start (the
  // loader fails, or a library's start-up crashes): the limits begin where it starts.
  int lowest = 48;
  while (lowest < 512 && run_in(rectangle.path(),
                                "ulimit -v " + std::to_string(lowest * 1024) + " && " +
                                    quoted(FEM_DIFFUSION_EXE) + " --version",
                                "")
                                 .status != 0)
    lowest += 2;
  for (const TempDir* dir : {&rectangle, &fan}) {
    const std::size_t n_nodes = read_rows(dir->path() / "InputMesh/Tri_Lin_Nodes.dat").size();
    int completed = 0, refused = 0;
    for (int mb = lowest; mb <= 1536; mb += mb / 6) {
      SCOPED_TRACE(std::to_string(n_nodes) + " nodes in " + std::to_string(mb) + " MB");
      write_text(dir->path() / "MyParaviewFile.vtk", kEarlier);
      // A hang (a library retrying an allocation for ever) ends as status 124.
      const RunResult r = run_in(dir->path(),
                                 "ulimit -v " + std::to_string(mb * 1024) + " && timeout 120 " +
                                     quoted(FEM_DIFFUSION_EXE),
                                 "2 tri 1\n");
      SCOPED_TRACE("status " + std::to_string(r.status));
      if (r.status == 0) {
        ++completed;
        EXPECT_EQ(vtk_point_values(dir->path() / "MyParaviewFile.vtk").size(), n_nodes);
      } else if (r.status != 127 &&  // 127: the loader could not map the libraries
                 // nor the folder's check its buffer, at the limit the libraries leave
                 !(r.status == ENOMEM && r.output.find("Error(12) opening :-(InputMesh") == 0)) {
        ++refused;
        expect_refused(dir->path(), r, kOutOfMemoryLine);
      }
      for (const auto& entry : fs::directory_iterator(dir->path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos);
    }
    EXPECT_GT(completed, 0);
    EXPECT_GT(refused, 0);
  }
}

}  // namespace
