// Meshes past the dense limit never meet a dense matrix of the mesh's size: a run fits in an
// address space far smaller than a dense K, and a Dirichlet list that leaves only a few free
// nodes gets the same answer from the sparse K as the dense path gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "global_system.h"
#include "run_helpers.h"

namespace {

const char kAnswers[] = "2 tri 1\n";

// 200 x 100 nodes: a dense K would take 20000^2 * 8 bytes = 3.2 GB, three times the 1 GiB of
// address space the run is given. A sparse run of this size needs well under half of it.
TEST(DenseLimit, ARunPastTheLimitFitsInAnAddressSpaceFarBelowADenseMatrix) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no limit can be set";
#endif
  constexpr int kNodes = 200 * 100;
  constexpr long long kLimitKb = 1024 * 1024;
  static_assert(kNodes > kDenseLimit, "the mesh must be past the dense limit");
  static_assert(8LL * kNodes * kNodes > 2 * kLimitKb * 1024, "a dense K must exceed the limit");
  TempDir dir;
  make_mesh(dir.path(), "tri_linear 199 99");
  const RunResult run = run_in(
      dir.path(), "ulimit -v " + std::to_string(kLimitKb) + " && " + quoted(FEM_DIFFUSION_EXE),
      kAnswers);
  ASSERT_EQ(run.status, 0) << run.output;
  // Dirichlet nodes on x = 0, flux in at x = 0 and out at x = 2: u = x, exact on triangles.
  const std::vector<double> u = vtk_point_values(dir / "MyParaviewFile.vtk");
  const auto X = read_rows(dir / "InputMesh" / "Tri_Lin_Nodes.dat");
  ASSERT_EQ(u.size(), static_cast<std::size_t>(kNodes));
  double error = 0;
  for (std::size_t i = 0; i < u.size(); ++i) error = std::max(error, std::abs(u[i] - X[i][0]));
  EXPECT_LT(error, 1e-6);
}

// The same 651-node problem twice: on its own (dense path), and with 400 unused nodes added
// to the nodes file and to the Dirichlet list (sparse K, 42 free nodes: the dense solve of the
// sparse system). The free nodes are the last two columns, x >= 2 - h.
TEST(DenseLimit, ADirichletListOfAlmostAllNodesIsSolvedFromTheSparseMatrix) {
  constexpr int kNx = 30, kNy = 20, kExtra = 400;
  constexpr int kNodes = (kNx + 1) * (kNy + 1);
  static_assert(kNodes <= kDenseLimit && kNodes + kExtra > kDenseLimit, "one path each");
  TempDir dense, sparse;
  make_mesh(dense.path(), "tri_linear " + std::to_string(kNx) + " " + std::to_string(kNy));
  const fs::path mesh = dense / "InputMesh";
  std::string dirichlet;
  for (int j = 0; j <= kNy; ++j)
    for (int i = 0; i < kNx - 1; ++i) dirichlet += std::to_string(j * (kNx + 1) + i + 1) + "\n";
  write_text(mesh / "Tri_Lin_BCDir.dat", dirichlet);
  fs::copy(mesh, sparse / "InputMesh");
  std::string nodes = read_text(mesh / "Tri_Lin_Nodes.dat");
  for (int k = 0; k < kExtra; ++k) {
    nodes += "1 0.5\n";
    dirichlet += std::to_string(kNodes + k + 1) + "\n";
  }
  write_text(sparse / "InputMesh" / "Tri_Lin_Nodes.dat", nodes);
  write_text(sparse / "InputMesh" / "Tri_Lin_BCDir.dat", dirichlet);

  const RunResult dense_run = run_solver(dense.path(), kAnswers);
  const RunResult sparse_run = run_solver(sparse.path(), kAnswers);
  ASSERT_EQ(dense_run.status, 0) << dense_run.output;
  ASSERT_EQ(sparse_run.status, 0) << sparse_run.output;
  const std::vector<double> u_dense = vtk_point_values(dense / "MyParaviewFile.vtk");
  const std::vector<double> u_sparse = vtk_point_values(sparse / "MyParaviewFile.vtk");
  ASSERT_EQ(u_dense.size(), static_cast<std::size_t>(kNodes));
  ASSERT_EQ(u_sparse.size(), static_cast<std::size_t>(kNodes + kExtra));
  const double largest = *std::max_element(u_dense.begin(), u_dense.end());
  ASSERT_GT(largest, 0.1);  // the outlet flux lifts the free nodes
  for (int i = 0; i < kNodes; ++i) EXPECT_NEAR(u_sparse[i], u_dense[i], 1e-8 * largest) << i;
  for (int i = kNodes; i < kNodes + kExtra; ++i) EXPECT_EQ(u_sparse[i], 0.0) << i;
}

}  // namespace
