#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "assembly.h"
#include "element.h"
#include "element_kinds.h"
#include "element_matrix.h"
#include "jacobian_shape.h"
#include "matrix_rows.h"

using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

double max_abs_diff(const MatrixXd& a, const MatrixXd& b) {
  EXPECT_EQ(a.rows(), b.rows());
  EXPECT_EQ(a.cols(), b.cols());
  if (a.rows() != b.rows() || a.cols() != b.cols()) return INFINITY;
  return a.size() ? (a - b).cwiseAbs().maxCoeff() : 0.0;
}

struct tables {
  MatrixXd weights, coords, N, dN;
};

// One-point rules of the linear triangle and tetrahedron, written out by hand.
tables triangle_rule() {
  return {rows({{0.5}}), rows({{1.0 / 3, 1.0 / 3}}), rows({{1.0 / 3, 1.0 / 3, 1.0 / 3}}),
          rows({{1, 0, -1}, {0, 1, -1}})};
}

tables tetrahedron_rule() {
  return {rows({{1.0 / 6}}), rows({{0.25, 0.25, 0.25}}), rows({{0.25, 0.25, 0.25, 0.25}}),
          rows({{1, 0, 0, -1}, {0, 1, 0, -1}, {0, 0, 1, -1}})};
}

tables with_coords(tables t, MatrixXd coords) {
  t.coords = std::move(coords);
  return t;
}

// ---------------------------------------------------------------- Isopar

TEST(Isopar, MapsShapeValuesToThePhysicalPoint) {
  const MatrixXd x =
      Isopar(rows({{1, 0}, {0, 1}, {0, 0}}), rows({{1.0 / 3}, {1.0 / 3}, {1.0 / 3}}));
  EXPECT_LT(max_abs_diff(x, rows({{1.0 / 3, 1.0 / 3}})), 1e-15);
}

TEST(Isopar, TransposesTheSecondOperand) {
  const MatrixXd A = rows({{1, 2}, {3, 4}, {5, 6}, {7, 8}});
  // Columns pick node 0, node 3 and the sum of all nodes.
  const MatrixXd B = rows({{1, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 1, 1}});
  EXPECT_LT(max_abs_diff(Isopar(A, B), rows({{1, 2}, {7, 8}, {16, 20}})), 1e-15);
}

// ---------------------------------------------------------------- MatEl

const MatrixXd unit_triangle_Ke = rows({{0.5, 0, -0.5}, {0, 0.5, -0.5}, {-0.5, -0.5, 1}});
// Right angle at node 0; J = [[1, 0], [1, 1]] is not symmetric, so a transposed J shows.
const MatrixXd sheared_triangle_Ke = rows({{1, -0.5, -0.5}, {-0.5, 0.5, 0}, {-0.5, 0, 0.5}});
const MatrixXd unit_tetrahedron_Ke =
    rows({{1, 0, 0, -1}, {0, 1, 0, -1}, {0, 0, 1, -1}, {-1, -1, -1, 3}}) / 6.0;
// Nodes (1,0,0), (1,1,0), (0,0,1), (0,0,0): shape functions x - y, y, z, 1 - x - z.
const MatrixXd sheared_tetrahedron_Ke =
    rows({{2, -1, 0, -1}, {-1, 1, 0, 0}, {0, 0, 1, -1}, {-1, 0, -1, 2}}) / 6.0;

struct matel_case {
  std::string name;
  MatrixXd Xe;
  tables rule;
  MatrixXd Ke;
};

void PrintTo(const matel_case& c, std::ostream* os) { *os << c.name; }

std::vector<matel_case> matel_cases() {
  const tables tri = triangle_rule(), tet = tetrahedron_rule();
  return {
      {"unit_triangle", rows({{1, 0}, {0, 1}, {0, 0}}), tri, unit_triangle_Ke},
      {"scaled_by_2", rows({{2, 0}, {0, 2}, {0, 0}}), tri, unit_triangle_Ke},
      {"clockwise", rows({{0, 1}, {1, 0}, {0, 0}}), tri, unit_triangle_Ke},
      {"sheared", rows({{1, 0}, {1, 1}, {0, 0}}), tri, sheared_triangle_Ke},
      {"sheared_clockwise", rows({{1, 1}, {1, 0}, {0, 0}}), tri,
       rows({{0.5, -0.5, 0}, {-0.5, 1, -0.5}, {0, -0.5, 0.5}})},
      {"third_column_not_in_J", rows({{1, 0, 5}, {1, 1, -2}, {0, 0, 9}}), tri, sheared_triangle_Ke},
      {"unit_tetrahedron", rows({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}), tet,
       unit_tetrahedron_Ke},
      {"inverted_tetrahedron", rows({{0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}}), tet,
       unit_tetrahedron_Ke},
      {"sheared_tetrahedron", rows({{1, 0, 0}, {1, 1, 0}, {0, 0, 1}, {0, 0, 0}}), tet,
       sheared_tetrahedron_Ke},
      {"nodes_on_a_line", rows({{0, 0}, {1, 1}, {2, 2}}), tri, MatrixXd::Zero(3, 3)},
      {"nodes_at_one_point", rows({{0.3, 0.3}, {0.3, 0.3}, {0.3, 0.3}}), tri, MatrixXd::Zero(3, 3)},
      {"flat_tetrahedron", rows({{1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 0}}), tet,
       MatrixXd::Zero(4, 4)},
  };
}

class MatElCase : public testing::TestWithParam<matel_case> {};

TEST_P(MatElCase, ElementMatrixAndZeroSourceVector) {
  const matel_case& c = GetParam();
  const int n = static_cast<int>(c.Xe.rows());
  const auto [fe, Ke] = MatEl(c.Xe, n, c.rule.weights, c.rule.coords, c.rule.dN, c.rule.N);
  EXPECT_TRUE(Ke.allFinite());
  EXPECT_LT(max_abs_diff(Ke, c.Ke), 1e-12);
  EXPECT_LT(max_abs_diff(fe, VectorXd::Zero(n)), 1e-15);
}

INSTANTIATE_TEST_SUITE_P(Examples, MatElCase, testing::ValuesIn(matel_cases()),
                         [](const auto& info) { return info.param.name; });

// The mesh check and the element matrices share one test of a Jacobian: a condition number
// up to kThinnestElement is regular, beyond it a J of full rank is thin, and one singular to
// working precision has no measure.
TEST(JacobianShape, SplitsAtTheConditionLimitAndAtTheRank) {
  const struct {
    const char* name;
    Eigen::Matrix2d J;
    JacobianShape shape;
  } cases[] = {
      {"square", Eigen::Matrix2d{{1, 0}, {0, 1}}, JacobianShape::Regular},
      // Products of squares beyond the range of double, either way.
      {"square_large", Eigen::Matrix2d{{1e80, 0}, {0, 1e80}}, JacobianShape::Regular},
      {"square_small", Eigen::Matrix2d{{1e-80, 0}, {0, 1e-80}}, JacobianShape::Regular},
      {"thin_small", Eigen::Matrix2d{{1e-80, 0}, {0, 1e-88}}, JacobianShape::Thin},
      // |J|_F^2 / |det J| = (1 + h^2) / h: just within the limit and just beyond it.
      {"thin_within", Eigen::Matrix2d{{1, 0}, {0, 1.0 / 999999}}, JacobianShape::Regular},
      {"thin_beyond", Eigen::Matrix2d{{1, 0}, {0, 1.0 / 1000001}}, JacobianShape::Thin},
      {"very_thin", Eigen::Matrix2d{{1, 0}, {0.5, 1e-12}}, JacobianShape::Thin},
      {"flat_to_rounding", Eigen::Matrix2d{{1, 0}, {0.5, 1e-17}}, JacobianShape::Singular},
      {"flat", Eigen::Matrix2d{{1, 1}, {2, 2}}, JacobianShape::Singular},
  };
  for (const auto& c : cases) {
    double condition = 0;
    EXPECT_EQ(jacobian_shape<2>(c.J, c.J.determinant(), condition), c.shape) << c.name;
  }
  const Eigen::Matrix3d flat{{1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  double condition = 0;
  EXPECT_EQ(jacobian_shape<3>(flat, flat.determinant(), condition), JacobianShape::Singular);
  EXPECT_EQ(condition, INFINITY);
}

// An element thinner than the mesh check allows never reaches the element matrices in a run;
// called directly, they still integrate it, with the error its thinness implies.
TEST(MatEl, AThinElementIsStillIntegrated) {
  const double h = 1e-9;  // condition number about 1e9
  const MatrixXd Xe = rows({{0, 0}, {1, 0}, {0.5, h}});
  const tables tri = triangle_rule();
  const MatrixXd Ke = MatEl(Xe, 3, tri.weights, tri.coords, tri.dN, tri.N).second;
  // Ke = (b b^T + c c^T) / (4 A) with b_i = y_j - y_k, c_i = x_k - x_j.
  const Eigen::Vector3d b(-h, h, 0), c(-0.5, -0.5, 1);
  const MatrixXd exact = (b * b.transpose() + c * c.transpose()) / (4 * (h / 2));
  EXPECT_LT((Ke - exact).cwiseAbs().maxCoeff() / exact.cwiseAbs().maxCoeff(), 1e-6);
}

// ---------------------------------------------------------------- CreateMatrix

const MatrixXd square_X = rows({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
const MatrixXd square_K =
    rows({{1, -0.5, 0, -0.5}, {-0.5, 1, -0.5, 0}, {0, -0.5, 1, -0.5}, {-0.5, 0, -0.5, 1}});

struct assembly_case {
  std::string name;
  MatrixXd X, T;
  int n_elements;
  MatrixXd K;
};

void PrintTo(const assembly_case& c, std::ostream* os) { *os << c.name; }

std::vector<assembly_case> assembly_cases() {
  MatrixXd with_unused_node = MatrixXd::Zero(5, 5);  // square nodes renumbered 1, 2, 4, 5
  const int at[4] = {0, 1, 3, 4};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) with_unused_node(at[i], at[j]) = square_K(i, j);

  return {
      {"unit_square", square_X, rows({{1, 2, 3}, {1, 3, 4}}), 2, square_K},
      {"no_elements", square_X, rows({{1, 2, 3}, {1, 3, 4}}), 0, MatrixXd::Zero(4, 4)},
      {"rows_past_n_elements_ignored", square_X, rows({{1, 2, 3}, {1, 3, 4}, {2, 4, 3}}), 2,
       square_K},
      {"unused_node_stays_zero", rows({{0, 0}, {1, 0}, {0.5, 0.5}, {1, 1}, {0, 1}}),
       rows({{1, 2, 4}, {1, 4, 5}}), 2, with_unused_node},
      {"node_numbers_truncate_toward_zero", square_X, rows({{1.9, 2.0, 3.5}, {1.2, 3.99, 4}}), 2,
       square_K},
  };
}

class CreateMatrixCase : public testing::TestWithParam<assembly_case> {};

TEST_P(CreateMatrixCase, GlobalMatrixAndZeroRightHandSide) {
  const assembly_case& c = GetParam();
  const tables tri = triangle_rule();
  const int n_mesh_nodes = static_cast<int>(c.X.rows());
  const auto [f, K] =
      CreateMatrix(c.X, c.T, n_mesh_nodes, c.n_elements, tri.weights, tri.coords, tri.N, tri.dN);
  EXPECT_LT(max_abs_diff(K, c.K), 1e-14);
  EXPECT_LT(max_abs_diff(f, VectorXd::Zero(n_mesh_nodes)), 1e-15);
}

INSTANTIATE_TEST_SUITE_P(Meshes, CreateMatrixCase, testing::ValuesIn(assembly_cases()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------- broken invariants

// Calls that only a bug can make: each stops the program instead of giving zeros or
// skipping an element, which would turn into a singular system solved without a word.
struct misuse_case {
  std::string name;
  std::function<void()> call;
};

void PrintTo(const misuse_case& c, std::ostream* os) { *os << c.name; }

std::vector<misuse_case> misuse_cases() {
  const MatrixXd Xe = rows({{1, 0}, {0, 1}, {0, 0}});
  const auto mat_el = [Xe](tables t, MatrixXd xe = MatrixXd(), int n = 3) {
    return [=] { MatEl(xe.size() ? xe : Xe, n, t.weights, t.coords, t.dN, t.N); };
  };
  const auto create = [](MatrixXd T, int n_mesh_nodes, int n_elements) {
    return [=] {
      const tables t = triangle_rule();
      CreateMatrix(square_X, T, n_mesh_nodes, n_elements, t.weights, t.coords, t.N, t.dN);
    };
  };
  tables short_weights = triangle_rule();
  short_weights.weights.resize(1, 0);
  tables short_dN = triangle_rule();
  short_dN.dN = short_dN.dN.topRows(1).eval();
  tables wide_N = triangle_rule();
  wide_N.N = rows({{0.25, 0.25, 0.25, 0.25}});
  return {
      {"Isopar_lengths_differ",
       [] {
         Isopar(rows({{1, 2}, {3, 4}, {5, 6}, {7, 8}}), rows({{1}, {1}, {1}}));
       }},
      {"MatEl_one_reference_coordinate", mat_el(with_coords(triangle_rule(), rows({{1.0 / 3}})))},
      {"MatEl_four_reference_coordinates",
       mat_el(with_coords(tetrahedron_rule(), rows({{0.25, 0.25, 0.25, 0.25}})),
              rows({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}), 4)},
      {"MatEl_too_few_weights", mat_el(short_weights)},
      {"MatEl_too_few_derivative_rows", mat_el(short_dN)},
      {"MatEl_N_for_four_nodes", mat_el(wide_N)},
      {"MatEl_n_not_the_node_count", mat_el(triangle_rule(), MatrixXd(), 4)},
      {"MatEl_Xe_with_one_coordinate", mat_el(triangle_rule(), rows({{1}, {0}, {0}}))},
      {"CreateMatrix_node_number_0", create(rows({{1, 2, 3}, {0, 2, 3}}), 4, 2)},
      {"CreateMatrix_node_past_the_last", create(rows({{1, 2, 3}, {1, 3, 5}}), 4, 2)},
      {"CreateMatrix_node_NaN", create(rows({{NAN, 2, 3}}), 4, 1)},
      {"CreateMatrix_more_elements_than_rows", create(rows({{1, 2, 3}}), 4, 2)},
      {"CreateMatrix_more_nodes_than_coordinates", create(rows({{1, 2, 3}}), 5, 1)},
  };
}

class Misuse : public testing::TestWithParam<misuse_case> {};

TEST_P(Misuse, StopsTheProgram) {
  EXPECT_DEATH(GetParam().call(), "Internal error: .* does not hold");
}

INSTANTIATE_TEST_SUITE_P(AssemblyDeathTest, Misuse, testing::ValuesIn(misuse_cases()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------- patch tests

// A star of straight-sided elements around one interior corner node; quadratic kinds get
// a node at the middle of every edge, shared between the elements of that edge.
struct patch_case {
  std::string kind;
  MatrixXd corners;
  std::vector<std::vector<int>> elements;  // corner indices in the reference node order
  std::vector<std::array<int, 2>> edges;   // local corner pairs carrying mid-edge nodes
  std::vector<int> flip;                   // a local corner order that reverses element 0
  int centre;                              // the one interior corner
  double measure;                          // area or volume of the patch
  double rule_tol = 1e-10;                 // how far the rule's shortened digits move sums
};

void PrintTo(const patch_case& c, std::ostream* os) { *os << c.kind; }

struct patch_mesh {
  MatrixXd X, T;
  std::vector<bool> interior;
};

using edge_nodes = std::map<std::pair<int, int>, int>;

patch_mesh build(const patch_case& c, const std::vector<std::vector<int>>& elements,
                 edge_nodes& mid) {
  std::vector<Eigen::RowVectorXd> points;
  std::vector<bool> interior;
  for (Eigen::Index i = 0; i < c.corners.rows(); ++i) {
    points.push_back(c.corners.row(i));
    interior.push_back(i == c.centre);
  }
  // Mid-edge nodes made for an earlier mesh of the same corners keep their numbers.
  points.resize(c.corners.rows() + mid.size());
  interior.resize(points.size());
  for (const auto& [edge, node] : mid) {
    points[node] = 0.5 * (c.corners.row(edge.first) + c.corners.row(edge.second));
    interior[node] = edge.first == c.centre || edge.second == c.centre;
  }

  const auto n_en = elements[0].size() + c.edges.size();
  MatrixXd T(elements.size(), n_en);
  for (std::size_t e = 0; e < elements.size(); ++e) {
    const auto& v = elements[e];
    for (std::size_t i = 0; i < v.size(); ++i) T(e, i) = v[i] + 1;
    for (std::size_t k = 0; k < c.edges.size(); ++k) {
      const int a = v[c.edges[k][0]], b = v[c.edges[k][1]];
      const auto key = std::minmax(a, b);
      auto it = mid.find(key);
      if (it == mid.end()) {
        it = mid.emplace(key, static_cast<int>(points.size())).first;
        points.push_back(0.5 * (c.corners.row(a) + c.corners.row(b)));
        interior.push_back(a == c.centre || b == c.centre);
      }
      T(e, v.size() + k) = it->second + 1;
    }
  }
  MatrixXd X(points.size(), c.corners.cols());
  for (std::size_t i = 0; i < points.size(); ++i) X.row(i) = points[i];
  return {X, T, interior};
}

double shoelace(const MatrixXd& polygon) {
  double twice = 0;
  for (Eigen::Index i = 0; i < polygon.rows(); ++i) {
    const auto j = (i + 1) % polygon.rows();
    twice += polygon(i, 0) * polygon(j, 1) - polygon(j, 0) * polygon(i, 1);
  }
  return 0.5 * std::abs(twice);
}

std::vector<patch_case> patch_cases() {
  const std::vector<std::array<int, 2>> tri_edges{{0, 1}, {1, 2}, {2, 0}};
  const std::vector<std::array<int, 2>> quad_edges{{0, 1}, {1, 2}, {2, 3}, {3, 0}};
  const std::vector<std::array<int, 2>> tet_edges{{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};

  // A triangle cut into three from an off-centre interior point (node 3).
  const MatrixXd tri = rows({{0, 0}, {2, 0.3}, {0.6, 1.8}, {0.9, 0.7}});
  const std::vector<std::vector<int>> tri_elements{{0, 1, 3}, {1, 2, 3}, {2, 0, 3}};
  const double tri_area = shoelace(tri.topRows(3));

  // A 2 x 2 block of distorted quadrilaterals around node 4.
  const MatrixXd quad = rows({{0, 0},
                              {1.1, -0.1},
                              {2, 0.2},
                              {-0.1, 0.9},
                              {0.8, 1.2},
                              {2.1, 1.0},
                              {0.1, 2.0},
                              {1.0, 2.2},
                              {1.9, 1.9}});
  const std::vector<std::vector<int>> quad_elements{
      {0, 1, 4, 3}, {1, 2, 5, 4}, {3, 4, 7, 6}, {4, 5, 8, 7}};
  const double quad_area = shoelace(quad(std::vector<int>{0, 1, 2, 5, 8, 7, 6, 3}, Eigen::all));

  // A tetrahedron cut into four from an interior point (node 4).
  const MatrixXd tet =
      rows({{0, 0, 0}, {2, 0.2, 0.1}, {0.3, 1.9, 0.2}, {0.4, 0.3, 2.1}, {0.7, 0.6, 0.5}});
  const std::vector<std::vector<int>> tet_elements{
      {4, 1, 2, 3}, {0, 4, 2, 3}, {0, 1, 4, 3}, {0, 1, 2, 4}};
  Eigen::Matrix3d edges_from_0;
  for (int k = 0; k < 3; ++k) edges_from_0.row(k) = tet.row(k + 1) - tet.row(0);
  const double tet_volume = std::abs(edges_from_0.determinant()) / 6.0;

  return {
      {"tri_linear", tri, tri_elements, {}, {1, 0, 2}, 3, tri_area},
      {"tri_quad", tri, tri_elements, tri_edges, {1, 0, 2}, 3, tri_area},
      {"quad_linear", quad, quad_elements, {}, {0, 3, 2, 1}, 4, quad_area},
      // The 3 x 3 rule's weights carry nine to eleven digits and add up to 4 - 6e-9.
      {"quad_quad", quad, quad_elements, quad_edges, {0, 3, 2, 1}, 4, quad_area, 5e-9},
      {"tet_linear", tet, tet_elements, {}, {1, 0, 2, 3}, 4, tet_volume},
      {"tet_quad", tet, tet_elements, tet_edges, {1, 0, 2, 3}, 4, tet_volume},
  };
}

class PatchTest : public testing::TestWithParam<patch_case> {
 protected:
  // The reference tables of the case's kind, owned here (ReferenceTables only refers to them).
  struct Tables {
    MatrixXd w, coords, N, dN;
  };
  Tables tables() {
    const auto e = create_element().element_used(GetParam().kind);
    EXPECT_NE(e, nullptr);
    if (!e) return {};
    Tables t{e->set_values(), e->Gauss_points(), MatrixXd(), MatrixXd()};
    t.N = e->shape_functions(t.coords);
    t.dN = e->shape_functions_derivatives(t.coords);
    return t;
  }

  std::pair<VectorXd, MatrixXd> assemble(const patch_mesh& mesh) {
    const Tables t = tables();
    if (t.w.size() == 0) return {};
    return CreateMatrix(mesh.X, mesh.T, static_cast<int>(mesh.X.rows()),
                        static_cast<int>(mesh.T.rows()), t.w, t.coords, t.N, t.dN);
  }
};

TEST_P(PatchTest, LinearFieldsAreReproduced) {
  const patch_case& c = GetParam();
  edge_nodes mid;
  const patch_mesh mesh = build(c, c.elements, mid);
  const auto [f, K] = assemble(mesh);
  ASSERT_EQ(K.rows(), mesh.X.rows());

  // grad u = c_u; u^T K u is then |c_u|^2 times the measure of the patch.
  const VectorXd grad = Eigen::Vector3d(1.7, -0.9, 0.6).head(mesh.X.cols());
  const VectorXd u = (0.3 + (mesh.X * grad).array()).matrix();
  const VectorXd r = K * u;
  for (Eigen::Index i = 0; i < r.size(); ++i) {
    if (mesh.interior[i]) {
      EXPECT_NEAR(r(i), 0.0, c.rule_tol) << "interior node " << i;
    }
  }
  EXPECT_NEAR(u.dot(r) / (grad.squaredNorm() * c.measure), 1.0, c.rule_tol);

  EXPECT_LT((K * VectorXd::Ones(K.rows())).cwiseAbs().maxCoeff(), 1e-10);
  EXPECT_LT(max_abs_diff(K, K.transpose()), 1e-12);
  EXPECT_GT(K.diagonal().minCoeff(), 0.0);
  EXPECT_LT(max_abs_diff(f, VectorXd::Zero(f.size())), 1e-15);
}

TEST_P(PatchTest, ClockwiseElementAddsLikeItsCounterClockwiseCopy) {
  const patch_case& c = GetParam();
  edge_nodes mid;
  const patch_mesh mesh = build(c, c.elements, mid);
  auto flipped_elements = c.elements;
  for (std::size_t i = 0; i < c.flip.size(); ++i) flipped_elements[0][i] = c.elements[0][c.flip[i]];
  const patch_mesh flipped = build(c, flipped_elements, mid);
  ASSERT_EQ(flipped.X, mesh.X);
  ASSERT_NE(flipped.T, mesh.T);

  const MatrixXd K = assemble(mesh).second;
  EXPECT_LT(max_abs_diff(assemble(flipped).second, K), 1e-12);
}

// The two stores receive the same element matrices in the same order: the same K, entry by
// entry, and the sparse pattern holds every pair of nodes that share an element.
TEST_P(PatchTest, DenseAndSparseStoresHoldTheSameMatrix) {
  edge_nodes mid;
  const patch_mesh mesh = build(GetParam(), GetParam().elements, mid);
  const Tables t = tables();
  ASSERT_NE(t.w.size(), 0);
  const auto [f_dense, K_dense] = assemble(mesh);
  const auto [f_sparse, K_sparse] =
      CreateSparseMatrix(mesh.X, mesh.T, static_cast<int>(mesh.X.rows()),
                         static_cast<int>(mesh.T.rows()), {t.w, t.coords, t.N, t.dN});
  EXPECT_EQ(MatrixXd(K_sparse), K_dense);
  EXPECT_EQ(f_sparse, f_dense);
  std::set<std::pair<int, int>> sharing;
  for (Eigen::Index k = 0; k < mesh.T.rows(); ++k)
    for (Eigen::Index i = 0; i < mesh.T.cols(); ++i)
      for (Eigen::Index j = 0; j < mesh.T.cols(); ++j)
        sharing.emplace(static_cast<int>(mesh.T(k, i)) - 1, static_cast<int>(mesh.T(k, j)) - 1);
  EXPECT_EQ(static_cast<std::size_t>(K_sparse.nonZeros()), sharing.size());
}

TEST(PatchCases, CoverEveryKindWithAReferenceElement) {
  std::set<std::string> covered;
  for (const patch_case& c : patch_cases()) covered.insert(c.kind);
  for (const ElementKind& kind : kElementKinds)
    if (kind.make_reference) {
      EXPECT_EQ(covered.count(kind.name), 1u) << kind.name;
    }
}

INSTANTIATE_TEST_SUITE_P(ElementKinds, PatchTest, testing::ValuesIn(patch_cases()),
                         [](const auto& info) { return info.param.kind; });

}  // namespace
