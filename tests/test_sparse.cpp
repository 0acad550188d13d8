// The sparse store of the global matrix, its reduction to the free nodes and the sparse
// solvers, checked against the dense path; then whole runs of meshes above the dense limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <vector>

#include "assembly.h"
#include "direct_solvers.h"
#include "element.h"
#include "global_system.h"
#include "input_errors.h"
#include "run_helpers.h"
#include "solve.h"

namespace {

// Linear-triangle stiffness matrix, written out here so that the store is tested apart from
// the quadrature.
Eigen::MatrixXd triangle_stiffness(const Eigen::MatrixXd& X, const Eigen::VectorXi& nodes) {
  double b[3], c[3];
  for (int i = 0; i < 3; ++i) {
    const int j = nodes((i + 1) % 3), k = nodes((i + 2) % 3);
    b[i] = X(j, 1) - X(k, 1);
    c[i] = X(k, 0) - X(j, 0);
  }
  const double area2 = std::abs(c[2] * b[1] - c[1] * b[2]);
  Eigen::MatrixXd Ke(3, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) Ke(i, j) = (b[i] * b[j] + c[i] * c[j]) / (2 * area2);
  return Ke;
}

// A structured triangle mesh of [0,2]x[0,1], `nx` by `ny` squares, each cut in two.
struct Mesh {
  Eigen::MatrixXd X, T;
};

Mesh rectangle(int nx, int ny, double x0 = 0) {
  Mesh m;
  m.X.resize((nx + 1) * (ny + 1), 2);
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) m.X.row(j * (nx + 1) + i) << x0 + 2.0 * i / nx, 1.0 * j / ny;
  m.T.resize(2 * nx * ny, 3);
  int e = 0;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const double a = j * (nx + 1) + i + 1, b = a + 1, c = b + nx + 1, d = a + nx + 1;
      m.T.row(e++) << a, b, c;
      m.T.row(e++) << a, c, d;
    }
  return m;
}

// Both stores filled by the same loop over the elements.
struct Systems {
  Eigen::MatrixXd K_dense;
  Eigen::SparseMatrix<double> K;
  Eigen::VectorXd f;
};

Systems assemble(const Mesh& m, int n_nodes) {
  Systems s;
  s.K_dense = Eigen::MatrixXd::Zero(n_nodes, n_nodes);
  s.K = sparse_pattern(m.T, n_nodes, static_cast<int>(m.T.rows()));
  s.f = Eigen::VectorXd::Zero(n_nodes);
  SparseSink sink(s.K, s.f);
  Eigen::VectorXi nodes(3);
  const Eigen::VectorXd fe = Eigen::VectorXd::Zero(3);
  for (Eigen::Index e = 0; e < m.T.rows(); ++e) {
    for (int i = 0; i < 3; ++i) nodes(i) = static_cast<int>(m.T(e, i) - 1.0);
    const Eigen::MatrixXd Ke = triangle_stiffness(m.X, nodes);
    sink(e, nodes, fe, Ke);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) s.K_dense(nodes(i), nodes(j)) += Ke(i, j);
  }
  return s;
}

// The flux of the program's problem: -1 in on the left edge, +1 out on the right one.
Eigen::VectorXd edge_fluxes(const Mesh& m, double x_left, double x_right) {
  Eigen::VectorXd f = Eigen::VectorXd::Zero(m.X.rows());
  std::vector<int> left, right;
  for (Eigen::Index k = 0; k < m.X.rows(); ++k) {
    if (m.X(k, 0) == x_left) left.push_back(static_cast<int>(k));
    if (m.X(k, 0) == x_right) right.push_back(static_cast<int>(k));
  }
  for (std::size_t a = 0; a + 1 < left.size(); ++a) {
    const double h = m.X(left[a + 1], 1) - m.X(left[a], 1);
    f(left[a]) -= h / 2, f(left[a + 1]) -= h / 2;
    f(right[a]) += h / 2, f(right[a + 1]) += h / 2;
  }
  return f;
}

std::vector<int> nodes_at_x(const Mesh& m, double x) {
  std::vector<int> nodes;
  for (Eigen::Index k = 0; k < m.X.rows(); ++k)
    if (m.X(k, 0) == x) nodes.push_back(static_cast<int>(k));
  return nodes;
}

double max_relative_difference(const Eigen::VectorXd& u, const Eigen::VectorXd& v) {
  return (u - v).cwiseAbs().maxCoeff() / v.cwiseAbs().maxCoeff();
}

TEST(SparsePattern, HoldsThePairsThatShareAnElementAndNothingElse) {
  // The unit square of two triangles and a fifth node that no element uses.
  Eigen::MatrixXd T(2, 3);
  T << 1, 2, 3, 1, 3, 4;
  const Eigen::SparseMatrix<double> K = sparse_pattern(T, 5, 2);
  Eigen::MatrixXi present = Eigen::MatrixXi::Zero(5, 5);
  for (int c = 0; c < 5; ++c)
    for (Eigen::SparseMatrix<double>::InnerIterator it(K, c); it; ++it) {
      EXPECT_EQ(it.value(), 0.0);
      ++present(it.row(), c);
    }
  Eigen::MatrixXi expected(5, 5);
  expected << 1, 1, 1, 1, 0,  //
      1, 1, 1, 0, 0,          //
      1, 1, 1, 1, 0,          //
      1, 0, 1, 1, 0,          //
      0, 0, 0, 0, 0;
  EXPECT_EQ(present, expected);
  EXPECT_EQ(sparse_pattern(T, 5, 0).nonZeros(), 0);  // only the first n_elements rows count
}

// A pattern past INT_MAX entries takes gigabytes to reach; its refusal is the run's line.
TEST(SparsePattern, TooManyEntriesIsTheLineOfTheElementsFile) {
  const TooManyMatrixEntries error("Tri_Lin_Elements.dat");
  EXPECT_EQ(std::string(error.what()),
            "Error: Tri_Lin_Elements.dat: the elements couple more node pairs than a sparse "
            "matrix can index (2147483647)");
  EXPECT_EQ(error.exit_status(), 1);
}

// Only a bug can hand the pattern a node number outside the mesh, or the sink a node pair
// outside the pattern: both stop the program instead of leaving the entry out.
TEST(SparseDeathTest, NodesOutsideTheMeshOrThePatternStopTheProgram) {
  Eigen::MatrixXd T(2, 3);
  T << 1, 2, 3, 1, 2, 6;
  EXPECT_DEATH(sparse_pattern(T, 5, 2), "Internal error: .* does not hold");
  EXPECT_DEATH(sparse_pattern(T, 5, 3), "Internal error: .* does not hold");
  Eigen::SparseMatrix<double> K = sparse_pattern(T, 5, 1);
  Eigen::VectorXd f = Eigen::VectorXd::Zero(5);
  SparseSink sink(K, f);
  EXPECT_DEATH(sink(0, (Eigen::VectorXi(3) << 0, 1, 4).finished(), Eigen::Vector3d::Zero(),
                    Eigen::Matrix3d::Ones()),
               "Internal error: .* does not hold");
}

TEST(SparseSink, HoldsExactlyTheDenseSums) {
  const Mesh m = rectangle(7, 5);
  const Systems s = assemble(m, static_cast<int>(m.X.rows()));
  EXPECT_EQ(Eigen::MatrixXd(s.K), s.K_dense);
}

TEST(SparseSink, HoldsTheDenseSumsInTheLongColumnOfANodeSharedByManyElements) {
  // A fan of 100 triangles around node 1: its column has 101 entries, searched by halves.
  Mesh fan;
  fan.X.resize(101, 2);
  fan.T.resize(100, 3);
  fan.X.row(0) << 0, 0;
  for (int k = 0; k < 100; ++k) {
    fan.X.row(k + 1) << std::cos(k * 0.0628), std::sin(k * 0.0628);
    fan.T.row(k) << 1, k + 2, (k + 1) % 100 + 2;
  }
  const Systems s = assemble(fan, 101);
  EXPECT_EQ(s.K.col(0).nonZeros(), 101);
  EXPECT_EQ(Eigen::MatrixXd(s.K), s.K_dense);
}

TEST(SparseSink, AddsBothRowsOfANodeListedTwice) {
  Eigen::MatrixXd T(1, 3);
  T << 2, 2, 3;
  Eigen::SparseMatrix<double> K = sparse_pattern(T, 3, 1);
  Eigen::VectorXd f = Eigen::VectorXd::Zero(3);
  SparseSink sink(K, f);
  Eigen::MatrixXd Ke(3, 3);
  Ke << 1, 2, 3, 4, 5, 6, 7, 8, 9;
  sink(0, (Eigen::VectorXi(3) << 1, 1, 2).finished(), Eigen::Vector3d(1, 10, 100), Ke);
  Eigen::MatrixXd expected(3, 3);
  expected << 0, 0, 0, 0, 1 + 2 + 4 + 5, 3 + 6, 0, 7 + 8, 9;
  EXPECT_EQ(Eigen::MatrixXd(K), expected);
  EXPECT_EQ(f, Eigen::Vector3d(0, 11, 100));
}

// Threads own ranges of nodes and add the contributions to their columns in element order:
// K and f are those of the one-thread loop into SparseSink, bit for bit, and so are the
// columns of any range of nodes that a rank assembles alone. The mesh is distorted and its
// nodes shuffled, so that most elements straddle two ranges; one element names a node twice,
// and one node is used by none.
TEST(SparseAssembly, ThreadsGiveTheOneThreadSumsBitForBit) {
  const int nx = 13, ny = 7, n_grid = (nx + 1) * (ny + 1), n = n_grid + 1;
  std::vector<int> shuffled(static_cast<std::size_t>(n_grid));
  for (int k = 0; k < n_grid; ++k)
    shuffled[std::size_t(k)] = (k * 37) % n_grid;  // 37 is prime to 112
  Eigen::MatrixXd X = Eigen::MatrixXd::Zero(n, 2);
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i)
      X.row(shuffled[std::size_t(j * (nx + 1) + i)]) << i + 0.3 * std::sin(7.0 * i * j),
          j + 0.3 * std::cos(5.0 * i + j);
  const auto node = [&](int i, int j) { return shuffled[std::size_t(j * (nx + 1) + i)] + 1.0; };
  for (const char* kind : {"tri_linear", "quad_linear"}) {
    SCOPED_TRACE(kind);
    const bool tri = kind[0] == 't';
    std::vector<std::vector<double>> rows;
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        const double a = node(i, j), b = node(i + 1, j), c = node(i + 1, j + 1), d = node(i, j + 1);
        if (tri) {
          rows.push_back({a, b, c});
          rows.push_back({a, c, d});
        } else {
          rows.push_back({a, b, c, d});
        }
      }
    rows[5][1] = rows[5][0];
    Eigen::MatrixXd T(static_cast<Eigen::Index>(rows.size()), tri ? 3 : 4);
    for (std::size_t e = 0; e < rows.size(); ++e)
      for (std::size_t i = 0; i < rows[e].size(); ++i)
        T(Eigen::Index(e), Eigen::Index(i)) = rows[e][i];

    const std::unique_ptr<element> reference = create_element().element_used(kind);
    const Eigen::MatrixXd w = reference->set_values(), g = reference->Gauss_points(),
                          N = reference->shape_functions(g),
                          dN = reference->shape_functions_derivatives(g);
    const ReferenceTables tables{w, g, N, dN};
    const int n_elements = static_cast<int>(T.rows());
    Eigen::SparseMatrix<double> K = sparse_pattern(T, n, n_elements);
    Eigen::VectorXd f = Eigen::VectorXd::Zero(n);
    assemble_elements(X, T, n, n_elements, tables, SparseSink(K, f));
    ASSERT_GT(K.norm(), 1.0);
    for (const int threads : {1, 2, 3, 7, 200}) {
      const auto [f_t, K_t] = CreateSparseMatrix(X, T, n, n_elements, tables, threads);
      const Eigen::SparseMatrix<double> pattern = sparse_pattern(T, n, n_elements, threads);
      ASSERT_EQ(K_t.nonZeros(), K.nonZeros()) << threads << " threads";
      ASSERT_EQ(pattern.nonZeros(), K.nonZeros()) << threads << " threads";
      for (Eigen::Index k = 0; k < K.nonZeros(); ++k) {
        ASSERT_EQ(K_t.innerIndexPtr()[k], K.innerIndexPtr()[k]) << threads << " threads, " << k;
        ASSERT_EQ(pattern.innerIndexPtr()[k], K.innerIndexPtr()[k]) << threads << " threads, " << k;
        ASSERT_EQ(K_t.valuePtr()[k], K.valuePtr()[k]) << threads << " threads, " << k;
      }
      for (Eigen::Index c = 0; c <= n; ++c) ASSERT_EQ(K_t.outerIndexPtr()[c], K.outerIndexPtr()[c]);
      EXPECT_EQ(f_t, f);
    }
    // The last range holds the node that no element uses.
    for (const auto& [first, end] : std::vector<std::pair<int, int>>{
             {0, 1}, {n / 3, 2 * n / 3}, {n / 2, n / 2}, {n - 40, n}}) {
      for (const int threads : {1, 3}) {
        SCOPED_TRACE(std::to_string(first) + " .. " + std::to_string(end) + ", " +
                     std::to_string(threads) + " threads");
        const auto [f_c, K_c] =
            CreateSparseColumns(X, T, n, n_elements, tables, first, end, threads);
        ASSERT_EQ(K_c.rows(), n);
        ASSERT_EQ(K_c.cols(), end - first);
        const int offset = K.outerIndexPtr()[first];
        ASSERT_EQ(K_c.nonZeros(), K.outerIndexPtr()[end] - offset);
        for (int c = 0; c <= end - first; ++c)
          ASSERT_EQ(K_c.outerIndexPtr()[c], K.outerIndexPtr()[first + c] - offset);
        for (Eigen::Index k = 0; k < K_c.nonZeros(); ++k) {
          ASSERT_EQ(K_c.innerIndexPtr()[k], K.innerIndexPtr()[offset + k]) << k;
          ASSERT_EQ(K_c.valuePtr()[k], K.valuePtr()[offset + k]) << k;
        }
        EXPECT_EQ(f_c, f.segment(first, end - first));
      }
    }
  }
}

TEST(SparseReduction, KeepsTheFreeRowsAndColumnsAndMarksTheNodesNextToFixedOnes) {
  const Mesh m = rectangle(4, 2);
  const Systems s = assemble(m, static_cast<int>(m.X.rows()));
  const Eigen::VectorXd f_mod = Eigen::VectorXd::LinSpaced(m.X.rows(), 1, 15);
  const std::vector<int> free_nodes = free_nodes_of(15, nodes_at_x(m, 0));
  const auto dense = reduce_dense(s.K_dense, f_mod, free_nodes);
  std::vector<char> expected(free_nodes.size(), 0);
  for (std::size_t i = 0; i < free_nodes.size(); ++i) expected[i] = m.X(free_nodes[i], 0) == 0.5;
  for (const int threads : {1, 2, 5, 40}) {  // 40: more threads than nodes
    const SparseReduced sparse = reduce_sparse(s.K, f_mod, free_nodes, threads);
    EXPECT_EQ(dense_copy(sparse.K_red), dense.second) << threads << " threads";
    EXPECT_EQ(sparse.f_red, dense.first) << threads << " threads";
    EXPECT_EQ(sparse.coupled_to_fixed, expected) << threads << " threads";
  }
}

// The program's problem on a rectangle, solved both ways.
struct Problem {
  Mesh mesh;
  Systems systems;
  std::vector<int> free_nodes;
  Eigen::VectorXd f_mod;
};

Problem rectangle_problem(int nx, int ny) {
  Problem p;
  p.mesh = rectangle(nx, ny);
  p.systems = assemble(p.mesh, static_cast<int>(p.mesh.X.rows()));
  p.f_mod = edge_fluxes(p.mesh, 0, 2);
  p.free_nodes = free_nodes_of(static_cast<int>(p.mesh.X.rows()), nodes_at_x(p.mesh, 0));
  return p;
}

TEST(SparseSolve, AgreesWithTheDenseQrAndWithTheExactSolution) {
  // About 1200 free nodes, just above the dense limit. The linear solution u = x is
  // reproduced by linear triangles.
  const Problem p = rectangle_problem(48, 24);
  ASSERT_FALSE(use_dense_solve(static_cast<int>(p.free_nodes.size())));
  SparseReduced reduced = reduce_sparse(p.systems.K, p.f_mod, p.free_nodes);
  const Eigen::MatrixXd K_red = dense_copy(reduced.K_red);
  const SparseSolution sparse = solve_sparse(reduced);
  EXPECT_EQ(sparse.method, SparseMethod::AmgCg);
  EXPECT_EQ(dense_copy(reduced.K_red), K_red);  // the solver's reordering was undone
  EXPECT_TRUE(std::is_sorted(reduced.K_red.innerIndexPtr(),
                             reduced.K_red.innerIndexPtr() + reduced.K_red.outerIndexPtr()[1]));
  EXPECT_EQ(sparse.unused_nodes + sparse.floating_nodes, 0);
  const auto dense = reduce_dense(p.systems.K_dense, p.f_mod, p.free_nodes);
  const Eigen::VectorXd u_dense = solve_dense(dense.second, dense.first);
  EXPECT_LT(max_relative_difference(sparse.u_red, u_dense), 1e-10);
  for (std::size_t i = 0; i < p.free_nodes.size(); ++i)
    EXPECT_NEAR(sparse.u_red(static_cast<Eigen::Index>(i)), p.mesh.X(p.free_nodes[i], 0), 1e-9);
}

// A mesh in space takes the multigrid settings measured for tetrahedra: they converge (no
// fallback to a factorization) to the Cholesky field, on the seven-point Laplacian of a cube
// whose lowest face is held.
TEST(SparseSolve, SettingsForSpaceConvergeOnALaplacianInThreeDimensions) {
  const int m = 18;
  const auto at = [m](int i, int j, int k) { return i + m * (j + m * k); };
  std::vector<Eigen::Triplet<double>> entries;
  for (int k = 0; k < m; ++k)
    for (int j = 0; j < m; ++j)
      for (int i = 0; i < m; ++i) {
        const int c[3] = {i, j, k};
        for (int d = 0; d < 3; ++d)
          if (c[d] + 1 < m) {
            const int a = at(i, j, k), b = at(i + (d == 0), j + (d == 1), k + (d == 2));
            entries.insert(entries.end(), {{a, a, 1.0}, {b, b, 1.0}, {a, b, -1.0}, {b, a, -1.0}});
          }
      }
  const int n = m * m * m;
  Eigen::SparseMatrix<double> K(n, n);
  K.setFromTriplets(entries.begin(), entries.end());
  std::vector<int> fixed;
  for (int k = 0; k < m; ++k)
    for (int j = 0; j < m; ++j) fixed.push_back(at(0, j, k));
  const std::vector<int> free_nodes = free_nodes_of(n, fixed);
  Eigen::VectorXd f = Eigen::VectorXd::LinSpaced(n, 0.5, 2.0);
  SparseReduced reduced = reduce_sparse(K, f, free_nodes);
  const SparseSolution solution = solve_sparse(reduced, row_number, nullptr, nullptr, 3);
  EXPECT_EQ(solution.method, SparseMethod::AmgCg);
  Eigen::VectorXd u;
  ASSERT_TRUE(cholesky(reduced.K_red, reduced.f_red, u));
  EXPECT_LT(max_relative_difference(solution.u_red, u), 1e-8);
}

TEST(SparseSolve, GivesAnUnusedNodeZeroAndLeavesTheRestAlone) {
  Problem p = rectangle_problem(60, 30);
  const int n = static_cast<int>(p.mesh.X.rows());
  const SparseSolution regular = solve_sparse(reduce_sparse(p.systems.K, p.f_mod, p.free_nodes));
  // The same mesh with one more node, numbered first, that no element uses.
  Mesh bigger = p.mesh;
  bigger.X.resize(n + 1, 2);
  bigger.X.row(0) << 5, 5;
  bigger.X.bottomRows(n) = p.mesh.X;
  bigger.T.array() += 1;
  const Systems s = assemble(bigger, n + 1);
  Eigen::VectorXd f_mod(n + 1);
  f_mod << 0.0, p.f_mod;
  std::vector<int> fixed = nodes_at_x(p.mesh, 0);
  for (int& k : fixed) ++k;
  const std::vector<int> free_nodes = free_nodes_of(n + 1, fixed);
  const SparseSolution with_unused = solve_sparse(reduce_sparse(s.K, f_mod, free_nodes));
  EXPECT_EQ(with_unused.unused_nodes, 1);
  EXPECT_EQ(with_unused.floating_nodes, 0);
  EXPECT_EQ(with_unused.method, SparseMethod::AmgCg);
  EXPECT_EQ(with_unused.u_red(0), 0.0);
  EXPECT_LT(max_relative_difference(with_unused.u_red.tail(regular.u_red.size()), regular.u_red),
            1e-10);
  // A flux into it has nowhere to go: no solution.
  f_mod(0) = 0.25;
  EXPECT_EQ(input_error_line([&] { solve_sparse(reduce_sparse(s.K, f_mod, free_nodes)); }),
            "Error: node 1 takes a flux (0.25) but no stiffness: no element around it has an "
            "area in double precision, so it has no steady solution");
}

TEST(SparseSolve, SolvesAPartWithoutDirichletNodesUpToAConstant) {
  // Two copies of the rectangle side by side but not joined; only the first has Dirichlet
  // nodes. The second has the same fluxes, so its solution is the first one plus a constant.
  const Mesh a = rectangle(40, 20);
  const Mesh b = rectangle(40, 20, 3.0);
  const auto n = static_cast<int>(a.X.rows());
  Mesh both;
  both.X.resize(2 * n, 2);
  both.X << a.X, b.X;
  both.T.resize(2 * a.T.rows(), 3);
  both.T << a.T, (b.T.array() + n).matrix();
  const Systems s = assemble(both, 2 * n);
  Eigen::VectorXd f_mod(2 * n);
  f_mod << edge_fluxes(a, 0, 2), edge_fluxes(b, 3, 5);
  const std::vector<int> free_nodes = free_nodes_of(2 * n, nodes_at_x(a, 0));
  SparseReduced reduced = reduce_sparse(s.K, f_mod, free_nodes);
  const SparseSolution solution = solve_sparse(reduced);
  ASSERT_TRUE(solution.u_red.allFinite());
  EXPECT_EQ(solution.floating_nodes, n);
  EXPECT_EQ(solution.method, SparseMethod::AmgCg);  // for the part that is held
  // The floating copy's equations hold, and it differs from the held copy by a constant.
  EXPECT_LT((reduced.K_red * solution.u_red - reduced.f_red).norm(), 1e-9 * reduced.f_red.norm());
  Eigen::VectorXd u = Eigen::VectorXd::Zero(2 * n);
  scatter_free(free_nodes, solution.u_red, u);
  const Eigen::ArrayXd shift = u.tail(n).array() - u.head(n).array();
  EXPECT_LT(shift.maxCoeff() - shift.minCoeff(), 1e-8);
  for (int k = 0; k < n; ++k) EXPECT_NEAR(u(k), a.X(k, 0), 1e-9);
}

TEST(SparseSolve, FallsBackToAFactorizationWhenTheIterationCannotConverge) {
  // A negative definite system: conjugate gradients with a multigrid cycle built for positive
  // matrices is not to be trusted there; whichever method ends up solving it must give the
  // dense answer.
  const Problem p = rectangle_problem(40, 20);
  SparseReduced reduced = reduce_sparse(p.systems.K, p.f_mod, p.free_nodes);
  reduced.K_red = -reduced.K_red;
  const SparseSolution solution = solve_sparse(reduced);
  const auto dense = reduce_dense(p.systems.K_dense, p.f_mod, p.free_nodes);
  const Eigen::VectorXd u_dense = solve_dense(-dense.second, dense.first);
  EXPECT_LT(max_relative_difference(solution.u_red, u_dense), 1e-10);
}

// ---------------------------------------------------------------------------------------
// Whole runs.

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void write_lines(const fs::path& file, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  write_text(file, text);
}

// A transcript with its numbers taken out: two runs of different sizes must still agree.
std::string without_numbers(const std::string& output) {
  static const std::regex number(R"(-?[0-9]+(\.[0-9]+)?)");
  return std::regex_replace(output, number, "#");
}

// Cells of a mesh of each plane kind with just under 1000 nodes.
std::string grid_under_the_limit(const ElementKind& kind) {
  if (kind.order == 1) return "40 23";
  return std::string(kind.shape) == "tri" ? "20 11" : "24 12";
}

class AcrossTheLimit : public ::testing::TestWithParam<const ElementKind*> {};

// A distorted mesh just under the limit is solved by the dense QR. The same mesh with unused
// nodes appended, enough to put the mesh and its free nodes over the limit, goes through the
// sparse path: the same transcript, the same values, and 0 at the unused nodes.
TEST_P(AcrossTheLimit, SparseAndDensePathsGiveTheSameResult) {
  const ElementKind& kind = *GetParam();
  const std::string mesh_args = std::string(kind.name) + " " + grid_under_the_limit(kind) +
                                " --distort 0.3 --seed 3 --dirichlet bottom-half";
  TempDir dense, sparse;
  make_mesh(dense.path(), mesh_args);
  make_mesh(sparse.path(), mesh_args);
  const fs::path nodes_file = sparse.path() / input_file(kind, MeshFile::Nodes);
  std::vector<std::string> nodes = lines_of(read_text(nodes_file));
  const std::size_t n = nodes.size();
  const std::size_t n_fixed =
      lines_of(read_text(sparse.path() / input_file(kind, MeshFile::BCDir))).size();
  ASSERT_TRUE(use_dense_matrix(static_cast<int>(n)));
  while (nodes.size() - n_fixed <= static_cast<std::size_t>(kDenseLimit) + 5)
    nodes.push_back("3 0.25");
  write_lines(nodes_file, nodes);

  const RunResult small = run_solver(dense.path(), menu_answers(kind) + "\n");
  const RunResult large = run_solver(sparse.path(), menu_answers(kind) + "\n");
  ASSERT_EQ(small.status, 0);
  ASSERT_EQ(large.status, 0);
  EXPECT_EQ(without_numbers(large.output), without_numbers(small.output));

  const std::vector<double> u_dense = vtk_point_values(dense / "MyParaviewFile.vtk");
  const std::vector<double> u_sparse = vtk_point_values(sparse / "MyParaviewFile.vtk");
  ASSERT_EQ(u_dense.size(), n);
  ASSERT_EQ(u_sparse.size(), nodes.size());
  double largest = 0;
  for (double v : u_dense) largest = std::max(largest, std::abs(v));
  ASSERT_GT(largest, 0.5);
  for (std::size_t i = 0; i < n; ++i)  // the file keeps nine digits
    EXPECT_NEAR(u_sparse[i], u_dense[i], 1e-8 * std::abs(u_dense[i]) + 1e-9 * largest) << i;
  for (std::size_t i = n; i < nodes.size(); ++i) EXPECT_EQ(u_sparse[i], 0.0);
}

INSTANTIATE_TEST_SUITE_P(EachPlaneKind, AcrossTheLimit, ::testing::ValuesIn(plane_kinds()),
                         KindName());

// Two copies of a rectangle mesh side by side, not joined, each with its inlet and outlet
// edges; the Dirichlet nodes are those of the first copy only, so the second one floats.
void write_two_rectangles(const fs::path& dir) {
  TempDir one;
  make_mesh(one.path(), "tri_linear 100 50");
  const fs::path in = one / "InputMesh";
  const auto nodes = read_rows(in / "Tri_Lin_Nodes.dat");
  const int n = static_cast<int>(nodes.size());
  std::vector<std::string> X, T, inlet, outlet;
  for (int copy = 0; copy < 2; ++copy) {
    char line[128];
    for (const auto& p : nodes) {
      std::snprintf(line, sizeof line, "%.17g %.17g", p[0] + 3.0 * copy, p[1]);
      X.push_back(line);
    }
    const auto renumbered = [&](const std::string& file, std::vector<std::string>& out) {
      for (const auto& row : read_rows(in / file)) {
        std::string text;
        for (double v : row) text += (text.empty() ? "" : " ") + std::to_string(int(v) + copy * n);
        out.push_back(text);
      }
    };
    renumbered("Tri_Lin_Elements.dat", T);
    renumbered("Tri_Lin_BCInlet.dat", inlet);
    renumbered("Tri_Lin_BCOutlet.dat", outlet);
  }
  write_lines(dir / "InputMesh/Tri_Lin_Nodes.dat", X);
  write_lines(dir / "InputMesh/Tri_Lin_Elements.dat", T);
  write_lines(dir / "InputMesh/Tri_Lin_BCInlet.dat", inlet);
  write_lines(dir / "InputMesh/Tri_Lin_BCOutlet.dat", outlet);
  write_text(dir / "InputMesh/Tri_Lin_BCDir.dat", read_text(in / "Tri_Lin_BCDir.dat"));
}

TEST(LargeRun, APartWithoutDirichletNodesStillEndsWithAResult) {
  TempDir dir;
  write_two_rectangles(dir.path());
  const RunResult r = run_solver(dir.path(), "2\ntri\n1\n");
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("Completed the solution\n"), std::string::npos);
  EXPECT_NE(r.output.find("Ellapsed "), std::string::npos);
  const std::vector<double> u = vtk_point_values(dir / "MyParaviewFile.vtk");
  const auto X = read_rows(dir / "InputMesh/Tri_Lin_Nodes.dat");
  ASSERT_EQ(u.size(), X.size());
  const std::size_t n = u.size() / 2;
  // The held copy has u = x; the floating one the same values plus one constant.
  const double shift = u[n] - u[0];
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_NEAR(u[i], X[i][0], 1e-7);
    EXPECT_NEAR(u[n + i] - u[i], shift, 1e-7);
  }
}

}  // namespace
