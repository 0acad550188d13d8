// Throughput of the result writer on a large plane mesh of linear triangles: in one call, on
// one thread and on several, and the part of the two-step writer that is left after the solve
// once the mesh part has been written (and flushed to disk) beside it.
//
// The run writes the mesh part during the solve on the sparse path when it has two cores or
// more. On the 15-core machine of the benchmark tables, at 1M linear triangles the writing
// after the solve took 0.08 s in place of 0.26 s in a run, and here (medians of 5)
// BM_ValuesAfterMeshPart/1000/15 0.083 s against BM_WriteTriangles/1000/15 0.37 s; at 100k
// nodes (solved in the run's own process) 0.010 s in place of 0.029 in a run, and here
// 0.009 s against 0.035 s (316/10). The thread counts are the run's: the node count / 10000,
// up to the cores.
//
// The number conversions are forced inline: called per number, at 1000 x 1000 nodes on one
// thread the writer ran 3 per cent more instructions (callgrind: 1.78e9 against 1.73e9 for
// the whole benchmark, mesh making included), and took about 7 per cent more CPU time.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "paraview_writer.h"
#include "result_writer.h"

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

// Runs `body` in a scratch directory with the writer's console line kept out of the report,
// then records the size of the file it wrote.
template <class Body>
void in_scratch_directory(benchmark::State& state, const TriangleMesh& mesh, Body&& body) {
  const auto home = std::filesystem::current_path();
  char dir[] = "/tmp/vtk_bench.XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("cannot create a scratch directory");
    return;
  }
  std::filesystem::current_path(dir);
  std::fflush(stdout);
  const int saved_stdout = dup(1);
  const int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, 1);
  body();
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

// Arguments: nodes along a side, threads.
void BM_WriteTriangles(benchmark::State& state) {
  const TriangleMesh mesh = make_mesh(static_cast<int>(state.range(0)));
  const int threads = static_cast<int>(state.range(1));
  in_scratch_directory(state, mesh, [&] {
    for (auto _ : state)
      paraview_writer("tri_linear", static_cast<int>(mesh.T.rows()), mesh.X, mesh.T, mesh.u,
                      std::cout, threads);
  });
}

// What the two-step writer leaves after the solve: its mesh part written meanwhile (the
// time it is given here is not measured).
void BM_ValuesAfterMeshPart(benchmark::State& state) {
  const TriangleMesh mesh = make_mesh(static_cast<int>(state.range(0)));
  const int threads = static_cast<int>(state.range(1));
  in_scratch_directory(state, mesh, [&] {
    for (auto _ : state) {
      state.PauseTiming();
      ResultWriter writer("tri_linear", static_cast<int>(mesh.T.rows()), mesh.X, mesh.T);
      std::this_thread::sleep_for(std::chrono::milliseconds(mesh.X.rows() / 1000 + 100));
      state.ResumeTiming();
      writer.finish(mesh.u, std::cout, threads);
    }
  });
}

}  // namespace

// 316 x 316 nodes: 100k points, and 1000 x 1000: one million points, about two million
// triangles; on one thread, and on the run's threads for that many nodes on 15 cores.
BENCHMARK(BM_WriteTriangles)
    ->Args({100, 1})
    ->Args({316, 1})
    ->Args({316, 10})
    ->Args({1000, 1})
    ->Args({1000, 15})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ValuesAfterMeshPart)
    ->Args({316, 10})
    ->Args({1000, 15})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
