// Cost of the mesh check per element, one thread: the Gauss points alone (the thin test), and
// with the nodes (and a triangle's centroid) where folds are looked for; and the test that
// boundary edges are sides of elements.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "element.h"
#include "element_kinds.h"
#include "input_error.h"
#include "mesh_check.h"

namespace {

// A grid of (2 n + 1)^2 points with spacing 1/2 and n x n cells of the kind, every node of
// a quadratic kind on the grid.
struct Mesh {
  Eigen::MatrixXd X, T, gauss_coords, dN, dN_samples;
  Mesh(const std::string& kind, int n) {
    const int g = 2 * n + 1;
    X.resize(g * g, 2);
    for (int j = 0; j < g; ++j)
      for (int i = 0; i < g; ++i) X.row(j * g + i) << 0.5 * i, 0.5 * j;
    const auto id = [&](int i, int j) { return double(j * g + i + 1); };
    const bool tri = kind.rfind("tri", 0) == 0;
    const int per_element = kind == "tri_linear"    ? 3
                            : kind == "tri_quad"    ? 6
                            : kind == "quad_linear" ? 4
                                                    : 8;
    T.resize((tri ? 2 : 1) * n * n, per_element);
    int e = 0;
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const int a = 2 * i, b = 2 * j;
        if (kind == "tri_linear") {
          T.row(e++) << id(a, b), id(a + 2, b), id(a + 2, b + 2);
          T.row(e++) << id(a, b), id(a + 2, b + 2), id(a, b + 2);
        } else if (kind == "tri_quad") {
          T.row(e++) << id(a, b), id(a + 2, b), id(a + 2, b + 2), id(a + 1, b), id(a + 2, b + 1),
              id(a + 1, b + 1);
          T.row(e++) << id(a, b), id(a + 2, b + 2), id(a, b + 2), id(a + 1, b + 1),
              id(a + 1, b + 2), id(a, b + 1);
        } else if (kind == "quad_linear") {
          T.row(e++) << id(a, b), id(a + 2, b), id(a + 2, b + 2), id(a, b + 2);
        } else {
          T.row(e++) << id(a, b), id(a + 2, b), id(a + 2, b + 2), id(a, b + 2), id(a + 1, b),
              id(a + 2, b + 1), id(a + 1, b + 2), id(a, b + 1);
        }
      }
    const std::unique_ptr<element> reference = create_element().element_used(kind);
    reference->set_values();
    gauss_coords = reference->Gauss_points();
    dN = reference->shape_functions_derivatives(gauss_coords);
    dN_samples = derivatives_at(*reference, fold_check_points(*find_element_kind(kind)));
  }
};

const char* const kKinds[] = {"tri_linear", "tri_quad", "quad_linear", "quad_quad"};

void BM_ElementShapes(benchmark::State& state) {
  const Mesh mesh(kKinds[state.range(0)], 500);
  const bool samples = state.range(1) != 0;
  const int n = static_cast<int>(mesh.T.rows());
  for (auto _ : state) {
    try {
      check_element_shapes(mesh.X, mesh.T, n, mesh.gauss_coords, mesh.dN, "E.dat", 1,
                           samples ? mesh.dN_samples : Eigen::MatrixXd());
    } catch (const InputError& error) {
      state.SkipWithError(error.what());
      break;
    }
  }
  state.SetLabel(std::string(kKinds[state.range(0)]) +
                 (samples ? ", nodes too" : ", Gauss points"));
  state.SetItemsProcessed(std::int64_t(state.iterations()) * n);
}
BENCHMARK(BM_ElementShapes)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kMillisecond);

// The inlet and outlet of a 1000 x 500 linear triangle mesh: 1000 edges among 1M elements.
void BM_BoundaryEdges(benchmark::State& state) {
  const int nx = 1000, ny = 500;
  Eigen::MatrixXd T(2 * nx * ny, 3);
  const auto id = [&](int i, int j) { return double(j * (nx + 1) + i + 1); };
  int e = 0;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      T.row(e++) << id(i, j), id(i + 1, j), id(i + 1, j + 1);
      T.row(e++) << id(i, j), id(i + 1, j + 1), id(i, j + 1);
    }
  Eigen::MatrixXd edges(2 * ny, 2);
  for (int j = 0; j < ny; ++j) {
    edges.row(j) << id(0, j + 1), id(0, j);
    edges.row(ny + j) << id(nx, j), id(nx, j + 1);
  }
  for (auto _ : state) {
    try {
      check_boundary_edges(T, int(T.rows()), edges, int(edges.rows()), "I.dat");
    } catch (const InputError& error) {
      state.SkipWithError(error.what());
      break;
    }
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * T.rows());
}
BENCHMARK(BM_BoundaryEdges)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
