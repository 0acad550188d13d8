// Solves on several MPI ranks: the ranks a plain run spawns, and those of mpirun. Each gives
// the transcript and, to 1e-9 of max|u|, the result of the one-process solve; a refused run
// under mpirun ends every rank; concurrent spawning runs do not disturb each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <regex>
#include <vector>

#include "run_helpers.h"
#include "solving_ranks.h"

namespace {

std::string without_timing(const std::string& output) {
  static const std::regex timing(R"(Ellapsed -?\d+ clicks \(-?\d+\.\d{6} seconds\)\.\n)");
  return std::regex_replace(output, timing, "Ellapsed <t>\n");
}

// A result file without its values: the mesh, and the head of the values.
std::string mesh_text(const fs::path& file) {
  const std::string text = read_text(file);
  return text.substr(0, text.find("LOOKUP_TABLE default"));
}

// The largest difference of two result files' values beyond what their printing with nine
// significant digits hides: a unit of the last digit either way.
double difference_beyond_printing(const std::vector<double>& a, const std::vector<double>& b) {
  double largest = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double printed_unit =
        a[i] == 0 ? 0 : std::pow(10.0, std::floor(std::log10(std::abs(a[i]))) - 8);
    largest = std::max(largest, std::abs(a[i] - b[i]) - printed_unit);
  }
  return largest;
}

struct Launch {
  std::string name, command;
};

const std::vector<Launch>& launches() {
  static const std::vector<Launch> all = {
      {"spawned ranks, one per core", "unset OMP_NUM_THREADS; " + quoted(FEM_DIFFUSION_EXE)},
      {"two spawned ranks", "OMP_NUM_THREADS=2 " + quoted(FEM_DIFFUSION_EXE)},
      {"mpirun -np 2", mpirun(2)},
      {"mpirun -np 4", mpirun(4)},
  };
  return all;
}

struct KindCase {
  std::string kind, answers, grid;  // grid: past the size from which a run spawns ranks
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.kind; }

class OnSeveralRanks : public ::testing::TestWithParam<KindCase> {};

TEST_P(OnSeveralRanks, GiveTheOneProcessResult) {
  const KindCase& c = GetParam();
  TempDir dir;
  make_mesh(dir.path(), c.kind + " " + c.grid + " --distort 0.3 --seed 7 --dirichlet bottom-half");
  const RunResult one =
      run_in(dir.path(), "OMP_NUM_THREADS=1 " + quoted(FEM_DIFFUSION_EXE), c.answers);
  ASSERT_EQ(one.status, 0) << one.output;
  const std::vector<double> expected = vtk_point_values(dir / "MyParaviewFile.vtk");
  double largest = 0;
  for (double v : expected) largest = std::max(largest, std::abs(v));
  ASSERT_GT(largest, 0.1);
  ASSERT_GT(expected.size(), static_cast<std::size_t>(kSpawnFromUnknowns) + 1000);
  const std::string expected_mesh = mesh_text(dir / "MyParaviewFile.vtk");
  for (const Launch& launch : launches()) {
    SCOPED_TRACE(launch.name);
    fs::remove(dir / "MyParaviewFile.vtk");
    const RunResult run = run_in(dir.path(), launch.command, c.answers);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(without_timing(run.output), without_timing(one.output));
    const std::vector<double> values = vtk_point_values(dir / "MyParaviewFile.vtk");
    ASSERT_EQ(values.size(), expected.size());
    EXPECT_LE(difference_beyond_printing(values, expected), 1e-9 * largest);
    EXPECT_EQ(mesh_text(dir / "MyParaviewFile.vtk"), expected_mesh);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, OnSeveralRanks,
                         ::testing::Values(KindCase{"tri_linear", "2 tri 1\n", "640 320"},
                                           KindCase{"quad_quad", "2 quad 2\n", "340 200"}),
                         [](const auto& info) { return info.param.kind; });

// Under mpirun every rank ends with rank 0, whether it solved, stopped at a bad file or
// never left the dense path; the sparse path of a mesh too small to spawn for still shares
// its assembly and solve among the ranks, and so does a mesh held by no Dirichlet node,
// whose solve leaves out a node and so starts from rank 0's rows.
TEST(UnderMpirun, EveryRankEndsWithRankZero) {
  TempDir dir;
  make_mesh(dir.path(), "tri_linear 60 40 --distort 0.2");
  for (const bool floating : {false, true}) {
    SCOPED_TRACE(floating ? "no Dirichlet node" : "Dirichlet nodes on the left");
    if (floating) write_text(dir / "InputMesh/Tri_Lin_BCDir.dat", "");
    const RunResult one = run_solver(dir.path(), "2 tri 1\n");
    ASSERT_EQ(one.status, 0);
    ASSERT_EQ(one.output.find("Error"), std::string::npos) << one.output;
    const std::vector<double> expected = vtk_point_values(dir / "MyParaviewFile.vtk");
    double largest = 0;
    for (double v : expected) largest = std::max(largest, std::abs(v));
    const RunResult spread = run_in(dir.path(), mpirun(3), "2 tri 1\n");
    ASSERT_EQ(spread.status, 0) << spread.output;
    EXPECT_EQ(without_timing(spread.output), without_timing(one.output));
    const std::vector<double> values = vtk_point_values(dir / "MyParaviewFile.vtk");
    ASSERT_EQ(values.size(), expected.size());
    EXPECT_LE(difference_beyond_printing(values, expected), 1e-9 * largest);
  }

  TempDir small;
  make_mesh(small.path(), "tri_linear 10 10");
  EXPECT_EQ(run_in(small.path(), mpirun(2), "2 tri 1\n").status, 0);

  write_text(dir / "InputMesh/Tri_Lin_Elements.dat", "1 2 x\n");
  const RunResult refused = run_in(dir.path(), mpirun(2), "2 tri 1\n");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("Error: Tri_Lin_Elements.dat line 1:"), std::string::npos)
      << refused.output;
}

// Each spawning run has its own helper daemon and session folder: runs started together all
// complete, and leave their temporary folders empty.
TEST(SpawnedRanks, ConcurrentRunsDoNotMeet) {
  TempDir mesh;
  make_mesh(mesh.path(), "tri_linear 640 320");
  std::vector<std::unique_ptr<TempDir>> dirs;
  for (int i = 0; i < 4; ++i) {
    dirs.push_back(std::make_unique<TempDir>());
    fs::copy(mesh / "InputMesh", *dirs.back() / "InputMesh");
    fs::create_directory(*dirs.back() / "tmp");
  }
  std::vector<std::future<RunResult>> runs;
  for (const auto& dir : dirs)
    runs.push_back(std::async(std::launch::async, [&dir] {
      return run_in(dir->path(),
                    "TMPDIR=" + quoted(dir->path() / "tmp") + " OMP_NUM_THREADS=3 " +
                        quoted(FEM_DIFFUSION_EXE),
                    "2 tri 1\n");
    }));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const RunResult r = runs[i].get();
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::is_empty(*dirs[i] / "tmp"));
  }
}

}  // namespace
