// Throughput of the result writer on a large plane mesh of linear triangles.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "paraview_writer.h"

namespace {

struct TriangleMesh {
  Eigen::MatrixXd X, T;
  Eigen::VectorXd u;
};

// An n x n square of nodes split into 2 (n-1)^2 triangles, with a field of full-precision values.
TriangleMesh make_mesh(int n) {
  TriangleMesh m;
  m.X.resize(static_cast<Eigen::Index>(n) * n, 2);
  m.u.resize(m.X.rows());
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      Eigen::Index k = static_cast<Eigen::Index>(j) * n + i;
      m.X(k, 0) = i / double(n - 1);
      m.X(k, 1) = j / double(n - 1);
      m.u(k) = std::sin(7.0 * m.X(k, 0)) * std::cosh(m.X(k, 1)) / 3.0;
    }
  m.T.resize(2 * static_cast<Eigen::Index>(n - 1) * (n - 1), 3);
  Eigen::Index e = 0;
  for (int j = 0; j + 1 < n; ++j)
    for (int i = 0; i + 1 < n; ++i) {
      double a = j * n + i + 1, b = a + 1, c = a + n, d = c + 1;
      m.T.row(e++) << a, b, d;
      m.T.row(e++) << a, d, c;
    }
  return m;
}

void BM_WriteTriangles(benchmark::State& state) {
  const TriangleMesh mesh = make_mesh(static_cast<int>(state.range(0)));
  const auto home = std::filesystem::current_path();
  char dir[] = "/tmp/vtk_bench.XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("cannot create a scratch directory");
    return;
  }
  std::filesystem::current_path(dir);

  // Keep the writer's console line out of the report.
  std::fflush(stdout);
  const int saved_stdout = dup(1);
  const int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, 1);
  for (auto _ : state) {
    paraview_writer("tri_linear", static_cast<int>(mesh.T.rows()), mesh.X, mesh.T, mesh.u);
  }
  std::fflush(stdout);
  dup2(saved_stdout, 1);
  close(saved_stdout);
  close(null_fd);

  struct stat st {};
  stat("MyParaviewFile.vtk", &st);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * st.st_size);
  state.counters["points"] = static_cast<double>(mesh.X.rows());
  state.counters["cells"] = static_cast<double>(mesh.T.rows());
  state.counters["file_MB"] = st.st_size / 1e6;
  std::filesystem::current_path(home);
  std::filesystem::remove_all(dir);
}

}  // namespace

// 1000 x 1000 nodes: one million points, about two million triangles.
BENCHMARK(BM_WriteTriangles)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
