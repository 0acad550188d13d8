// Cost of the element loop per element, without any global store: a sink that only counts
// elements and reads Ke. Also counts heap allocations made inside the loop.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstddef>

#include "assembly.h"

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
// Every heap allocation in the process passes through these; the compiler may turn a
// malloc followed by zero-filling into calloc. AddressSanitizer owns the allocator, so
// there is no count under it.
extern "C" void* __libc_malloc(std::size_t size) noexcept;
extern "C" void* __libc_calloc(std::size_t count, std::size_t size) noexcept;
extern "C" void* __libc_realloc(void* p, std::size_t size) noexcept;
namespace {
std::atomic<long> heap_allocations{0};
}
extern "C" void* malloc(std::size_t size) noexcept {
  heap_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size) noexcept {
  heap_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, std::size_t size) noexcept {
  heap_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}
#endif

namespace {

// Unit square cut into cells x cells squares, each split into two linear triangles.
struct structured_mesh {
  Eigen::MatrixXd X, T;
  explicit structured_mesh(int cells) : X((cells + 1) * (cells + 1), 2), T(2 * cells * cells, 3) {
    const double h = 1.0 / cells;
    for (int j = 0; j <= cells; ++j)
      for (int i = 0; i <= cells; ++i) X.row(j * (cells + 1) + i) << i * h, j * h;
    Eigen::Index e = 0;
    for (int j = 0; j < cells; ++j)
      for (int i = 0; i < cells; ++i) {
        const double n0 = j * (cells + 1) + i + 1, n1 = n0 + 1, n2 = n1 + cells + 1,
                     n3 = n0 + cells + 1;
        T.row(e++) << n1, n2, n0;
        T.row(e++) << n2, n3, n0;
      }
  }
};

void BM_ElementLoopLinearTriangles(benchmark::State& state) {
  static const structured_mesh mesh(1000);
  const Eigen::MatrixXd weights{{0.5}}, coords{{1.0 / 3, 1.0 / 3}}, N{{1.0 / 3, 1.0 / 3, 1.0 / 3}},
      dN{{1, 0, -1}, {0, 1, -1}};
  const int n_nodes = static_cast<int>(mesh.X.rows());
  const int n_elements = static_cast<int>(mesh.T.rows());

  long allocations = 0;
  for (auto _ : state) {
    long elements = 0;
    double trace = 0.0;
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    const long before = heap_allocations.load();
#endif
    assemble_elements(mesh.X, mesh.T, n_nodes, n_elements, {weights, coords, N, dN},
                      [&](Eigen::Index, const Eigen::VectorXi&, const Eigen::VectorXd&,
                          const Eigen::MatrixXd& Ke) {
                        ++elements;
                        trace += Ke(0, 0);
                      });
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    allocations += heap_allocations.load() - before;
#endif
    benchmark::DoNotOptimize(elements);
    benchmark::DoNotOptimize(trace);
  }
  state.counters["per_element"] = benchmark::Counter(
      n_elements, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_loop"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ElementLoopLinearTriangles)->Unit(benchmark::kMillisecond);

// The sparse K of a structured mesh of linear triangles on one thread: the connectivity, the
// pattern and the element loop into it.
void BM_SparseAssemblyLinearTriangles(benchmark::State& state) {
  static const structured_mesh mesh(700);
  const Eigen::MatrixXd weights{{0.5}}, coords{{1.0 / 3, 1.0 / 3}}, N{{1.0 / 3, 1.0 / 3, 1.0 / 3}},
      dN{{1, 0, -1}, {0, 1, -1}};
  const int n_nodes = static_cast<int>(mesh.X.rows());
  const int n_elements = static_cast<int>(mesh.T.rows());
  for (auto _ : state) {
    auto system = CreateSparseMatrix(mesh.X, mesh.T, n_nodes, n_elements, {weights, coords, N, dN});
    benchmark::DoNotOptimize(system.second.valuePtr());
  }
  state.counters["per_element"] = benchmark::Counter(
      n_elements, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SparseAssemblyLinearTriangles)->Unit(benchmark::kMillisecond);

// A fan of n thin triangles around one node: its column holds n + 1 entries. The sparse
// assembly must stay linear in the entries (it was quadratic: 3 s at 100k, 49 s at 400k).
void BM_SparseAssemblyOfAFan(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  Eigen::MatrixXd X(n + 1, 2), T(n, 3);
  X.row(0) << 0, 0;
  for (int k = 0; k < n; ++k) {
    const double a = 2 * 3.141592653589793 * k / n;
    X.row(k + 1) << std::cos(a), std::sin(a);
    T.row(k) << 1, k + 2, (k + 1) % n + 2;
  }
  const Eigen::MatrixXd weights{{0.5}}, coords{{1.0 / 3, 1.0 / 3}}, N{{1.0 / 3, 1.0 / 3, 1.0 / 3}},
      dN{{1, 0, -1}, {0, 1, -1}};
  for (auto _ : state) {
    auto system = CreateSparseMatrix(X, T, n + 1, n, {weights, coords, N, dN});
    benchmark::DoNotOptimize(system.second.valuePtr());
  }
  state.counters["per_element"] = benchmark::Counter(
      n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SparseAssemblyOfAFan)->Arg(100000)->Arg(200000)->Arg(400000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
