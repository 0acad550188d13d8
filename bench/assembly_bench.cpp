// Cost of the element loop per element, without any global store: a sink that only counts
// elements and reads Ke. Also counts heap allocations made inside the loop.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstddef>

#include "assembly.h"
#include "element_kinds.h"
#include "parallelism.h"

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

// The sparse assembly of a million nodes (two million linear triangles) on 1 thread and on all
// cores: the classic run's tables, and a problem's data: conductivity 1 and no source on the
// standard rules, then two regions (left and right halves) with an expression of x, y for the
// conductivity and the source in one and a tensor and a constant source in the other.
enum AssemblyCase { kClassic, kProblemConstant, kProblemExpressions };

void BM_SparseAssemblyMillionNodes(benchmark::State& state) {
  static const structured_mesh mesh(1000);
  const auto which = static_cast<AssemblyCase>(state.range(0));
  const int threads = state.range(1) == 0 ? usable_cores() : static_cast<int>(state.range(1));
  const int n_nodes = static_cast<int>(mesh.X.rows());
  const int n_elements = static_cast<int>(mesh.T.rows());
  const Eigen::MatrixXd weights{{0.5}}, coords{{1.0 / 3, 1.0 / 3}}, N{{1.0 / 3, 1.0 / 3, 1.0 / 3}},
      dN{{1, 0, -1}, {0, 1, -1}};
  DomainData data;
  if (which == kProblemConstant) {
    data.materials.push_back({Conductivity{}, ScalarField(0.0)});
  } else {
    Conductivity k;
    k.scalar = ScalarField(Expression("2 + sin(3*x)*y", 2), "k");
    data.materials.push_back({k, ScalarField(Expression("1000*exp(-((x-0.3)^2+(y-0.5)^2)/0.01)", 2), "s")});
    Eigen::Matrix2d tensor;
    tensor << 400.0, 20.0, 20.0, 380.0;
    data.materials.push_back({tensor_conductivity(tensor, "k"), ScalarField(5.0)});
    data.material_of.resize(std::size_t(n_elements));
    for (Eigen::Index e = 0; e < n_elements; ++e)
      data.material_of[std::size_t(e)] = mesh.X(Eigen::Index(mesh.T(e, 0)) - 1, 0) < 0.5 ? 0 : 1;
  }
  const auto rules = CoefficientKernel::standard_rules(data, *find_element_kind("tri_linear"));
  for (auto _ : state) {
    if (which == kClassic) {
      auto system = CreateSparseMatrix(mesh.X, mesh.T, n_nodes, n_elements, {weights, coords, N, dN}, threads);
      benchmark::DoNotOptimize(system.second.valuePtr());
    } else {
      auto system = CreateSparseMatrix(mesh.X, mesh.T, n_nodes, n_elements, data, rules, threads);
      benchmark::DoNotOptimize(system.second.valuePtr());
    }
  }
  state.counters["threads"] = threads;
}
BENCHMARK(BM_SparseAssemblyMillionNodes)
    ->ArgNames({"case", "threads"})
    ->ArgsProduct({{kClassic, kProblemConstant, kProblemExpressions}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The heat flux of the result file at a million nodes, with a conductivity expression.
void BM_ElementFluxesMillionNodes(benchmark::State& state) {
  static const structured_mesh mesh(1000);
  const int threads = state.range(0) == 0 ? usable_cores() : static_cast<int>(state.range(0));
  DomainData data;
  Conductivity k;
  k.scalar = ScalarField(Expression("2 + sin(3*x)*y", 2), "k");
  data.materials.push_back({k, ScalarField(0.0)});
  const Eigen::VectorXd u = mesh.X.col(0) + 2 * mesh.X.col(1);
  for (auto _ : state) {
    const Eigen::MatrixXd flux = element_fluxes(mesh.X, mesh.T, static_cast<int>(mesh.T.rows()), u,
                                                data, *find_element_kind("tri_linear"), threads);
    benchmark::DoNotOptimize(flux.data());
  }
  state.counters["threads"] = threads;
}
BENCHMARK(BM_ElementFluxesMillionNodes)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
