// The reduction to the free nodes with prescribed values carried into the right side, and the
// solve that gives back the whole u, in each store and each solver of the run; refusals name
// the user's node numbers when the run works in its own order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "element.h"
#include "global_system.h"
#include "input_errors.h"

namespace {

// Linear triangles on [0,2]x[0,1], nx by ny squares each cut in two, nodes row by row.
struct Mesh {
  Eigen::MatrixXd X, T;
};
Mesh rectangle(int nx, int ny) {
  Mesh m;
  m.X.resize((nx + 1) * (ny + 1), 2);
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) m.X.row(j * (nx + 1) + i) << 2.0 * i / nx, 1.0 * j / ny;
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

// K and f of the mesh in the dense or the sparse store.
GlobalSystem system_of(const Mesh& m, bool dense) {
  const auto element = create_element().element_used("tri_linear");
  const Eigen::MatrixXd w = element->set_values(), g = element->Gauss_points();
  const Eigen::MatrixXd N = element->shape_functions(g), dN = element->shape_functions_derivatives(g);
  const int n = static_cast<int>(m.X.rows()), n_elements = static_cast<int>(m.T.rows());
  GlobalSystem s;
  s.dense = dense;
  if (dense) {
    auto fK = CreateMatrix(m.X, m.T, n, n_elements, w, g, N, dN);
    s.f = fK.first;
    s.K = fK.second;
  } else {
    auto fK = CreateSparseMatrix(m.X, m.T, n, n_elements, {w, g, N, dN});
    s.f = fK.first;
    s.K_sparse.swap(fK.second);
  }
  return s;
}

double held(double x, double y) { return 20.0 + 30.0 * x - 7.5 * y; }

struct Case {
  const char* name;
  int nx, ny;
  bool dense_store;
  bool dense_solve;
  const char* solver;
  double tolerance;  // of u relative to max |u|: rounding, or the iteration's tolerance
};

class EachStoreAndSolver : public ::testing::TestWithParam<Case> {};

// u linear in x and y, held on the whole boundary: linear triangles reproduce it inside to
// rounding, and the held nodes keep their values exactly. The bottom side is listed twice,
// which must not carry its values in twice.
TEST_P(EachStoreAndSolver, ReproducesALinearFieldHeldOnTheBoundary) {
  const Case c = GetParam();
  const Mesh m = rectangle(c.nx, c.ny);
  const GlobalSystem system = system_of(m, c.dense_store);
  PrescribedValues prescribed;
  for (int repeat = 0; repeat < 2; ++repeat)
    for (int k = 0; k < m.X.rows(); ++k) {
      const double x = m.X(k, 0), y = m.X(k, 1);
      const bool bottom = y == 0.0;
      if (repeat == 1 && !bottom) continue;
      if (bottom || x == 0.0 || x == 2.0 || y == 1.0) {
        prescribed.nodes.push_back(k);
        prescribed.values.push_back(held(x, y));
      }
    }
  FreeNodeSystem reduced = reduce_to_free_nodes(system, system.f, prescribed, 3);
  EXPECT_EQ(reduced.dense_solve, c.dense_solve);
  const Solution solution = solve_free_nodes(reduced);
  EXPECT_EQ(solution.solver, c.solver);
  ASSERT_EQ(solution.u.size(), m.X.rows());
  for (std::size_t i = 0; i < prescribed.nodes.size(); ++i)
    EXPECT_EQ(solution.u(prescribed.nodes[i]), prescribed.values[i]);
  double worst = 0;
  for (int k = 0; k < m.X.rows(); ++k)
    worst = std::max(worst, std::abs(solution.u(k) - held(m.X(k, 0), m.X(k, 1))));
  EXPECT_LT(worst, c.tolerance * 80);  // max |u| = 80
}

INSTANTIATE_TEST_SUITE_P(
    Paths, EachStoreAndSolver,
    ::testing::Values(
        Case{"dense", 8, 4, true, true, "column-pivoting QR", 1e-13},
        Case{"sparse_few_free", 8, 4, false, true, "column-pivoting QR", 1e-13},
        Case{"sparse", 60, 30, false, false, "conjugate gradients with BoomerAMG", 1e-8}),
    [](const auto& info) { return std::string(info.param.name); });

// Values of 0 change nothing: the right side is f_mod itself, bit for bit.
TEST(PrescribedValues, OfZeroLeaveTheRightSideAsItIs) {
  const Mesh m = rectangle(6, 3);
  for (const bool dense : {true, false}) {
    const GlobalSystem system = system_of(m, dense);
    const Eigen::VectorXd f_mod = Eigen::VectorXd::LinSpaced(m.X.rows(), -1.0, 2.0);
    PrescribedValues none{{0, 7, 14}, {0.0, -0.0, 0.0}};
    ASSERT_TRUE(none.all_zero());
    const FreeNodeSystem reduced = reduce_to_free_nodes(system, f_mod, none);
    for (std::size_t i = 0; i < reduced.free_nodes.size(); ++i)
      EXPECT_EQ(reduced.f_red(static_cast<Eigen::Index>(i)), f_mod(reduced.free_nodes[i]));
  }
}

// The run solves in its own node order; a refusal names the node as the user numbered it.
// Node 16 of the system is used by no element and takes a flux; the run's order sends the
// user's node 4 there, in a cycle of three nodes, so that the order is not its own inverse.
TEST(FreeNodeSolve, NamesTheUsersNodeNumberOfARefusal) {
  Mesh m = rectangle(4, 2);
  m.X.conservativeResize(16, Eigen::NoChange);
  m.X.row(15) << 5, 5;
  for (const bool dense : {true, false}) {
    const GlobalSystem system = system_of(m, dense);
    Eigen::VectorXd f_mod = Eigen::VectorXd::Zero(16);
    f_mod(15) = 0.25;
    PrescribedValues left{{0, 5, 10}, {0.0, 0.0, 0.0}};
    NodePermutation order(16);
    order.setIdentity();
    order.indices()(3) = 15;
    order.indices()(15) = 7;
    order.indices()(7) = 3;
    const std::string line =
        "Error: node 4 takes a flux (0.25) but no stiffness: no element around it has an area "
        "in double precision, so it has no steady solution";
    FreeNodeSystem reduced = reduce_to_free_nodes(system, f_mod, left);
    EXPECT_EQ(input_error_line([&] { solve_free_nodes(reduced, &order); }), line);
    FreeNodeSystem in_users_numbers = reduce_to_free_nodes(system, f_mod, left);
    EXPECT_EQ(input_error_line([&] { solve_free_nodes(in_users_numbers); }),
              "Error: node 16" + line.substr(std::string("Error: node 4").size()));
  }
}

}  // namespace
