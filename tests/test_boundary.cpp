// Boundary fluxes along straight edges, and the free nodes left by a Dirichlet list.
#include <gtest/gtest.h>

#include <cmath>

#include "direct_solvers.h"
#include "free_nodes.h"
#include "matrix_rows.h"
#include "neumann.h"

namespace {

// Two-point rule of the linear line element, and the shortened three-point rule of the
// quadratic one, as the reference elements give them.
LineTables linear_line() {
  const double g = 0.577350269189626;
  LineTables t;
  t.gauss_weights = Eigen::MatrixXd::Ones(1, 2);
  t.gauss_coords.resize(2, 1);
  t.gauss_coords << -g, g;
  t.N.resize(2, 2);
  // Rows are Gauss points and columns are nodes. At xi = -g the first node weighs 0.5 * (1 + g),
  // about 0.789, and the second 0.211; each row sums to 1, so the nodal shares add up to the whole
  // flux.
  t.N << 0.5 * (1 + g), 0.5 * (1 - g), 0.5 * (1 - g), 0.5 * (1 + g);
  return t;
}

LineTables quadratic_line() {
  const double p = 0.77459666;
  LineTables t;
  t.gauss_weights.resize(1, 3);
  // These weights sum to 2.0001 rather than 2, so a unit flux over a unit edge totals 1.00005.
  t.gauss_weights << 0.5556, 0.8889, 0.5556;
  t.gauss_coords.resize(3, 1);
  t.gauss_coords << -p, 0, p;
  t.N.resize(3, 3);
  for (int g = 0; g < 3; ++g) {
    const double xi = t.gauss_coords(g, 0);
    t.N(g, 0) = 0.5 * xi * (xi - 1);
    // Column 1 is the middle node, so an edge row for this table lists end, middle, end.
    t.N(g, 1) = (1 + xi) * (1 - xi);
    t.N(g, 2) = 0.5 * xi * (xi + 1);
  }
  return t;
}

TEST(Flux, LinearEdgeGivesHalfItsLengthToEachNode) {
  const Eigen::MatrixXd X = rows({{0, 0}, {1, 0}});
  Eigen::VectorXd inlet = Eigen::VectorXd::Zero(2), outlet = Eigen::VectorXd::Zero(2);
  integrate_flux(X, rows({{1, 2}}), 1, linear_line(), -1.0f, inlet);
  integrate_flux(X, rows({{1, 2}}), 1, linear_line(), 1.0f, outlet);
  EXPECT_DOUBLE_EQ(inlet(0), -0.5);
  EXPECT_DOUBLE_EQ(inlet(1), -0.5);
  EXPECT_DOUBLE_EQ(outlet(0), 0.5);
  EXPECT_DOUBLE_EQ(outlet(1), 0.5);
}

// The diagonal is needed here: lengths such as 1 or 2 are exact in single precision and would hide
// the rounding, while sqrt(2) moves by about 2.4e-8.
TEST(Flux, EdgeLengthIsRoundedToSinglePrecision) {
  const Eigen::MatrixXd X = rows({{0, 0}, {1, 1}});
  Eigen::VectorXd f = Eigen::VectorXd::Zero(2);
  integrate_flux(X, rows({{1, 2}}), 1, linear_line(), 1.0f, f);
  const double single_length = static_cast<float>(std::sqrt(2.0));
  EXPECT_EQ(f(0) + f(1), single_length);
  EXPECT_NE(f(0) + f(1), std::sqrt(2.0));
}

TEST(Flux, QuadraticEdgeCarriesTheShortenedWeights) {
  const Eigen::MatrixXd X = rows({{0, 0}, {0.5, 0}, {1, 0}});
  Eigen::VectorXd f = Eigen::VectorXd::Zero(3);
  integrate_flux(X, rows({{1, 2, 3}}), 1, quadratic_line(), 1.0f, f);
  const double p2 = 0.77459666 * 0.77459666;
  // The end node's shape function is zero at xi = 0, and its values at -p and p add up to p2. Half
  // the edge length times 0.5556 * p2 gives about 0.16668.
  EXPECT_NEAR(f(0), 0.5 * 0.5556 * p2, 1e-15);                       // about 1/6, slightly more
  EXPECT_NEAR(f(1), 0.5 * (2 * 0.5556 * (1 - p2) + 0.8889), 1e-15);  // about 2/3
  EXPECT_NEAR(f(2), f(0), 1e-15);
  EXPECT_NEAR(f.sum(), (0.5556 + 0.8889 + 0.5556) / 2, 1e-15);
  EXPECT_GT(f(0), 1.0 / 6);
  EXPECT_GT(f(1), 2.0 / 3);
}

// Both edges have end nodes a distance 1 apart, and only the middle node moves, by 0.3. Exact
// equality holds only if the length is taken from end to end and not along the curve.
TEST(Flux, CurvedMiddleNodeDoesNotChangeTheResult) {
  const Eigen::MatrixXd straight = rows({{0, 0}, {0.5, 0}, {1, 0}});
  const Eigen::MatrixXd curved = rows({{0, 0}, {0.5, 0.3}, {1, 0}});
  Eigen::VectorXd a = Eigen::VectorXd::Zero(3), b = Eigen::VectorXd::Zero(3);
  integrate_flux(straight, rows({{1, 2, 3}}), 1, quadratic_line(), 1.0f, a);
  integrate_flux(curved, rows({{1, 2, 3}}), 1, quadratic_line(), 1.0f, b);
  EXPECT_EQ(a, b);
}

TEST(Flux, SharedNodeSumsItsEdgesAndOnlyTheFirstRowsCount) {
  // Node 2 ends an inlet edge of length 1 and starts an outlet edge of length 2.
  const Eigen::MatrixXd X = rows({{0, 0}, {1, 0}, {3, 0}});
  Eigen::VectorXd f = Eigen::VectorXd::Zero(3);
  integrate_flux(X, rows({{1, 2}, {2, 3}}), 1, linear_line(), -1.0f, f);
  // The vector is added to, not overwritten, so node 2 keeps its inlet share. The count of 1
  // leaves out the row {1, 3}, whose length of 3 would add 1.5 to f(0) and f(2).
  integrate_flux(X, rows({{2, 3}, {1, 3}}), 1, linear_line(), 1.0f, f);
  EXPECT_DOUBLE_EQ(f(0), -0.5);
  EXPECT_DOUBLE_EQ(f(1), -0.5 + 1.0);
  EXPECT_DOUBLE_EQ(f(2), 1.0);
}

// Edge node numbers are checked on reading; one outside the mesh here is a bug.
TEST(FluxDeathTest, AnEdgeNodeOutsideTheMeshStopsTheProgram) {
  const Eigen::MatrixXd X = rows({{0, 0}, {1, 0}, {3, 0}});
  Eigen::VectorXd f = Eigen::VectorXd::Zero(3);
  // 0 and 4 lie just outside the valid numbers 1 to 3. NaN makes every ordered comparison false,
  // so a check written as "below 1 or above 3" would let it through.
  for (const double outside : {0.0, 4.0, double(NAN)})
    EXPECT_DEATH(integrate_flux(X, rows({{1, outside}}), 1, linear_line(), 1.0f, f),
                 "Internal error: .* does not hold");
  // Here the node numbers are valid, but the count asks for two edges from a one-row matrix.
  EXPECT_DEATH(integrate_flux(X, rows({{1, 2}}), 2, linear_line(), 1.0f, f),
               "Internal error: .* does not hold");
}

// Node indices are 0-based here, unlike the edge rows above, and the result is in ascending order.
TEST(FreeNodes, AreTheNodesNotListedWhateverTheOrderOrRepeats) {
  EXPECT_EQ(free_nodes_of(5, {}), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(free_nodes_of(5, {0, 4}), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(free_nodes_of(5, {3, 1, 3, 1}), (std::vector<int>{0, 2, 4}));
  EXPECT_EQ(free_nodes_of(3, {2, 1, 0}), (std::vector<int>{}));
}

TEST(Reduction, KeepsTheFreeRowsAndColumnsAndSolves) {
  Eigen::MatrixXd K(3, 3);
  K << 2, -1, 0, -1, 2, -1, 0, -1, 2;
  Eigen::VectorXd f_mod(3);
  // The 7 belongs to prescribed node 0 and must not reach the reduced system.
  f_mod << 7, 1, 1;
  const auto reduced = reduce_dense(K, f_mod, {1, 2});
  EXPECT_EQ(reduced.second, (Eigen::MatrixXd(2, 2) << 2, -1, -1, 2).finished());
  EXPECT_EQ(reduced.first, (Eigen::VectorXd(2) << 1, 1).finished());
  // The -5 is a marker that the solve cannot produce: the reduced system 2a - b = 1, -a + 2b = 1
  // has the solution a = b = 1.
  Eigen::VectorXd u = Eigen::VectorXd::Constant(3, -5);
  scatter_free({1, 2}, solve_dense(reduced.second, reduced.first), u);
  EXPECT_DOUBLE_EQ(u(0), -5);  // a prescribed entry is left alone
  EXPECT_NEAR(u(1), 1, 1e-14);
  EXPECT_NEAR(u(2), 1, 1e-14);
}

}  // namespace
