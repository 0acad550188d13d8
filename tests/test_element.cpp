/*
 * Checks the finite elements against expected tables, and the table of element kinds against
 * everything that has to agree with it. all_elements describes each element class once, and the
 * ReferenceElement tests run over those rows with a fresh element from the factory. An element has
 * no sizes until set_values is called, so a test calls that first, then asks for the Gauss points,
 * and passes them to the shape functions and their derivatives. worked_rows adds single table rows
 * calculated by hand. The last tests compare kElementKinds with the factories, the menu, the
 * Python module and the mesh generator.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <typeinfo>
#include <vector>

#include "element.h"
#include "element_kinds.h"
#include "run_helpers.h"

using Eigen::MatrixXd;
using Eigen::RowVectorXd;

namespace {

// Selects the sample points and the exact integrals for an element. The line and the square run
// from -1 to 1 along each axis; the triangle and the tetrahedron have their corners at the origin
// and at 1 on each axis.
enum class domain { line, triangle, square, tetrahedron };

using counts = std::array<int, 3>;  // n_gauss, n_nodes, n_dim

// Answers two questions at once: whether the element is of class E, and which counts it holds now.
// Another class or a null pointer gives nullopt. As a plain function per class it fits in the
// table as a pointer, so rows for unrelated classes share one type.
template <class E>
std::optional<counts> counts_of(const element* e) {
  const auto* c = dynamic_cast<const E*>(e);
  if (!c) return std::nullopt;
  return counts{c->n_gauss, c->n_nodes, c->n_dim};
}

// Everything the tests expect of one element class. The numbers are written here independently of
// the element code, so a change there has to be repeated here by intent.
struct element_case {
  std::string class_name;
  std::string key;  // factory name
  bool line;        // also made by the boundary factory
  counts sizes;
  std::optional<counts> (*is_class)(const element*);
  domain dom;
  MatrixXd nodes;       // reference node positions, row j = node j
  RowVectorXd weights;  // the rule with the digits the solver carries
  MatrixXd gauss;       // n_gauss x n_dim
  double weight_sum;    // what those weights add up to, shortening defects included
  int exact_degree;     // monomials integrated exactly by the full-precision rule
  double digits_tol;    // how far the shortened constants move the integrals
  bool constant_dN;     // derivatives do not depend on the point
};

// Prints the class name in test listings; otherwise GoogleTest would dump the bytes of the struct,
// matrices included.
void PrintTo(const element_case& c, std::ostream* os) { *os << c.class_name; }

std::vector<element_case> all_elements() {
  // The same coordinate appears with different numbers of digits, as g1 in C1D2 and g2 in C2D4, or
  // p3 in C1D3 and p8 in C2D8. GaussRuleKeepsItsDigits compares exactly, so adding or rounding
  // digits here makes it fail.
  const double g1 = 0.577350269189626;
  const double p3 = 0.77459666;
  const double g2 = 0.5773502692;
  const double p8 = 0.7745966692;
  const double w0 = 0.555555555, w1 = 0.888888888, w2 = 0.55555555555;
  const double a = 0.5854102, b = 0.1381966;

  // The first and last weights differ in their number of digits, so their order counts even though
  // the rule looks symmetric.
  const double w[3] = {w0, w1, w2}, p[3] = {-p8, 0.0, p8};
  RowVectorXd c2d8_w(9);
  MatrixXd c2d8_x(9, 2);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // The first coordinate runs fastest. With i = 0 and j = 2, row 2 is the point (p8, -p8) with
      // the weight w[2] * w[0]. The element has to list its nine points in this order.
      c2d8_w(3 * i + j) = w[j] * w[i];
      c2d8_x.row(3 * i + j) << p[j], p[i];
    }

  // Corners come first, so the linear triangle can use the top three rows. Each midpoint follows
  // its side: node 3 lies between 0 and 1, node 4 between 1 and 2, and node 5 between 2 and 0.
  const MatrixXd tri_nodes{{1, 0}, {0, 1}, {0, 0}, {0.5, 0.5}, {0, 0.5}, {0.5, 0}};
  // The corners go round the square anticlockwise, then the midpoints in the same order: node 4
  // lies between 0 and 1, and node 7 between 3 and 0.
  const MatrixXd quad_nodes{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {0, -1}, {1, 0}, {0, 1}, {-1, 0}};
  // After the four corners come the midpoints of the edges 0-1, 1-2, 0-2, 0-3, 1-3 and 2-3. The
  // linear tetrahedron uses the top four rows.
  const MatrixXd tet_nodes{{1, 0, 0},     {0, 1, 0},     {0, 0, 1},   {0, 0, 0},   {0.5, 0.5, 0},
                           {0, 0.5, 0.5}, {0.5, 0, 0.5}, {0.5, 0, 0}, {0, 0.5, 0}, {0, 0, 0.5}};
  const double third = 1.0 / 3.0, sixth = 1.0 / 6.0, w24 = 1.0 / 24.0;

  // The weights should add up to the size of the domain, but shortened digits shift that. For C1D3
  // the sum is 0.5556 + 0.8889 + 0.5556 = 2.0001 instead of 2, so its integrals get a tolerance of
  // 2e-4 while rows with unshortened numbers keep 1e-14.
  return {
      {"C1D2",
       "C1D2",
       true,
       {2, 2, 1},
       counts_of<C1D2>,
       domain::line,
       MatrixXd{{-1}, {1}},
       RowVectorXd{{1.0, 1.0}},
       MatrixXd{{-g1}, {g1}},
       2.0,
       3,
       1e-14,
       true},
      {"C1D3",
       "C1D3",
       true,
       {3, 3, 1},
       counts_of<C1D3>,
       domain::line,
       MatrixXd{{-1}, {0}, {1}},
       RowVectorXd{{0.5556, 0.8889, 0.5556}},
       MatrixXd{{-p3}, {0.0}, {p3}},
       0.5556 + 0.8889 + 0.5556,
       5,
       2e-4,
       false},
      {"C2D3",
       "tri_linear",
       false,
       {1, 3, 2},
       counts_of<C2D3>,
       domain::triangle,
       tri_nodes.topRows(3),
       RowVectorXd{{0.5}},
       MatrixXd{{third, third}},
       0.5,
       1,
       1e-14,
       true},
      {"C2D6",
       "tri_quad",
       false,
       {3, 6, 2},
       counts_of<C2D6>,
       domain::triangle,
       tri_nodes,
       RowVectorXd{{sixth, sixth, sixth}},
       // Equal weights at (0.6, 0.2, 0.2): exact for linear integrands only.
       MatrixXd{{0.6, 0.2}, {0.2, 0.6}, {0.2, 0.2}},
       0.5,
       1,
       1e-14,
       false},
      {"C2D4",
       "quad_linear",
       false,
       {4, 4, 2},
       counts_of<C2D4>,
       domain::square,
       quad_nodes.topRows(4),
       RowVectorXd{{1.0, 1.0, 1.0, 1.0}},
       MatrixXd{{-g2, -g2}, {g2, -g2}, {-g2, g2}, {g2, g2}},
       4.0,
       3,
       1e-10,
       false},
      {"C2D8",
       "quad_quad",
       false,
       {9, 8, 2},
       counts_of<C2D8>,
       domain::square,
       quad_nodes,
       c2d8_w,
       c2d8_x,
       (w0 + w1 + w2) * (w0 + w1 + w2),
       5,
       1e-8,
       false},
      {"C3D4",
       "tet_linear",
       false,
       {1, 4, 3},
       counts_of<C3D4>,
       domain::tetrahedron,
       tet_nodes.topRows(4),
       RowVectorXd{{sixth}},
       MatrixXd{{0.25, 0.25, 0.25}},
       sixth,
       1,
       1e-14,
       true},
      {"C3D10",
       "tet_quad",
       false,
       {4, 10, 3},
       counts_of<C3D10>,
       domain::tetrahedron,
       tet_nodes,
       RowVectorXd{{w24, w24, w24, w24}},
       MatrixXd{{a, b, b}, {b, a, b}, {b, b, a}, {b, b, b}},
       sixth,
       2,
       1e-8,
       false},
  };
}

// A few points inside each reference domain, away from the Gauss points.
MatrixXd sample_points(domain d) {
  // Some points sit on a corner or an edge, such as (0.25, 0.75) on the triangle's slanted side,
  // so the limits of the domain are covered too.
  switch (d) {
    case domain::line:
      return MatrixXd{{-1.0}, {-0.3}, {0.8}, {1.0}};
    case domain::triangle:
      return MatrixXd{{0.1, 0.2}, {0.7, 0.1}, {0.0, 0.0}, {0.25, 0.75}};
    case domain::square:
      return MatrixXd{{-0.4, 0.9}, {0.3, -0.7}, {1.0, 1.0}, {-0.85, 0.1}};
    case domain::tetrahedron:
      return MatrixXd{{0.1, 0.2, 0.3}, {0.6, 0.1, 0.1}, {0.05, 0.7, 0.2}, {0.0, 0.0, 0.0}};
  }
  return {};
}

double factorial(int n) {
  // Starting at 1 makes 0! and 1! come out as 1, which the formulas below need for the constant
  // monomial.
  double f = 1.0;
  for (int k = 2; k <= n; ++k) f *= k;
  return f;
}

// Integral of x^a from -1 to 1: odd powers cancel, even ones give 2 / (a + 1), for example 2/3 for
// a = 2.
double line_moment(int a) { return a % 2 ? 0.0 : 2.0 / (a + 1); }

// Integral of xi^a eta^b zeta^c over the reference domain.
double exact_integral(domain d, int a, int b, int c) {
  // On the square the integral splits into one factor per axis; on the triangle and tetrahedron
  // the factorial formula applies. For a = 1 and b = 0 the triangle gives 1 / 3! = 1/6. Exponents
  // beyond the domain's dimension are ignored, so callers must pass 0 for them.
  switch (d) {
    case domain::line:
      return line_moment(a);
    case domain::square:
      return line_moment(a) * line_moment(b);
    case domain::triangle:
      return factorial(a) * factorial(b) / factorial(a + b + 2);
    case domain::tetrahedron:
      return factorial(a) * factorial(b) * factorial(c) / factorial(a + b + c + 3);
  }
  return 0.0;
}

// GoogleTest builds a new fixture for each test, so every test starts with an element on which
// set_values has not been called. Some tests depend on that state.
class ReferenceElement : public testing::TestWithParam<element_case> {
 protected:
  // A failed assertion here keeps the test body from running, so the bodies may use e without a
  // null check.
  void SetUp() override {
    e = create_element().element_used(GetParam().key);
    ASSERT_NE(e, nullptr);
  }

  // Every evaluation row at the same point, so any point can be asked for.
  MatrixXd N_at(const RowVectorXd& x) {
    // The element reads as many rows as it has Gauss points and returns an empty table for fewer,
    // hence the repeated row. All result rows are equal and the first is enough. set_values must
    // have run before, or there is no row to take.
    return e->shape_functions(x.replicate(GetParam().sizes[0], 1)).topRows(1);
  }
  // Derivative rows are grouped by point, one row per direction, so the first n_dim rows belong to
  // the first point.
  MatrixXd dN_at(const RowVectorXd& x) {
    return e->shape_functions_derivatives(x.replicate(GetParam().sizes[0], 1))
        .topRows(GetParam().sizes[2]);
  }

  std::unique_ptr<element> e;
};

TEST_P(ReferenceElement, FactoriesMakeThisClassWithCountsSetBySetValues) {
  const element_case& c = GetParam();
  // Checks the class and the zero counts in one comparison: an element of another class would give
  // nullopt, which equals no counts.
  ASSERT_EQ(c.is_class(e.get()), (counts{0, 0, 0}));
  e->set_values();
  EXPECT_EQ(c.is_class(e.get()), c.sizes);

  // The boundary factory knows the line elements only; for every other key it has to return null
  // and not some default.
  const std::unique_ptr<element> bc = create_elementBC().element_usedBC(c.key);
  if (c.line) {
    ASSERT_NE(bc, nullptr);
    EXPECT_TRUE(c.is_class(bc.get()).has_value());
  } else {
    EXPECT_EQ(bc, nullptr);
  }
}

TEST_P(ReferenceElement, OperationsBeforeSetValuesGiveEmptyTables) {
  // The points passed in are good ones, so an empty table can only come from the counts that are
  // still zero.
  const MatrixXd points = GetParam().gauss;
  EXPECT_EQ(e->Gauss_points().size(), 0);
  EXPECT_EQ(e->shape_functions(points).size(), 0);
  EXPECT_EQ(e->shape_functions_derivatives(points).size(), 0);
}

TEST_P(ReferenceElement, TablesHaveTheCommonLayout) {
  const auto [n_gauss, n_nodes, n_dim] = GetParam().sizes;
  // The weights are the return value of the call that also sets the counts. It has to come first,
  // because the three tables below are sized by those counts.
  const MatrixXd w = e->set_values();
  const MatrixXd x = e->Gauss_points();
  const MatrixXd N = e->shape_functions(x);
  const MatrixXd dN = e->shape_functions_derivatives(x);

  EXPECT_EQ(w.rows(), 1);
  EXPECT_EQ(w.cols(), n_gauss);
  EXPECT_EQ(x.rows(), n_gauss);
  EXPECT_EQ(x.cols(), n_dim);
  EXPECT_EQ(N.rows(), n_gauss);
  EXPECT_EQ(N.cols(), n_nodes);
  EXPECT_EQ(dN.rows(), n_gauss * n_dim);
  EXPECT_EQ(dN.cols(), n_nodes);
  EXPECT_TRUE(N.allFinite());
  EXPECT_TRUE(dN.allFinite());
  // Calling it again must give the same weights, so the call may be repeated without anything
  // piling up.
  EXPECT_EQ(e->set_values(), w);
}

TEST_P(ReferenceElement, GaussRuleKeepsItsDigits) {
  const element_case& c = GetParam();
  // Compared without a tolerance: the solver's printed results depend on these digits, and even a
  // more precise constant counts as a change.
  EXPECT_EQ(e->set_values(), MatrixXd(c.weights));
  EXPECT_EQ(e->Gauss_points(), c.gauss);
}

TEST_P(ReferenceElement, GaussRuleIntegratesMonomials) {
  const element_case& c = GetParam();
  const MatrixXd w = e->set_values();
  const MatrixXd x = e->Gauss_points();
  const int n_dim = c.sizes[2];

  EXPECT_NEAR(w.sum(), c.weight_sum, 1e-14);

  const int deg = c.exact_degree;
  // Exponents for axes the element does not have stay at 0, so lines and triangles go through the
  // same three loops.
  for (int a = 0; a <= deg; ++a)
    for (int b = 0; b <= (n_dim > 1 ? deg : 0); ++b)
      for (int k = 0; k <= (n_dim > 2 ? deg : 0); ++k) {
        // On the square the degree holds for each axis, so C2D4 with degree 3 is also tested on
        // xi^3 eta^3. On the other domains it limits the sum of the exponents: for C3D10 with
        // degree 2, xi eta is tested and xi^2 eta is not.
        if (c.dom != domain::square && a + b + k > deg) continue;
        double rule = 0.0;
        for (int g = 0; g < w.cols(); ++g) {
          // pow gives 1 for zero to the power zero, so a Gauss point at the origin counts fully
          // for the constant monomial.
          double m = std::pow(x(g, 0), a);
          if (n_dim > 1) m *= std::pow(x(g, 1), b);
          if (n_dim > 2) m *= std::pow(x(g, 2), k);
          rule += w(0, g) * m;
        }
        EXPECT_NEAR(rule, exact_integral(c.dom, a, b, k), c.digits_tol)
            << "xi^" << a << " eta^" << b << " zeta^" << k;
      }
}

TEST_P(ReferenceElement, ValuesSumToOneAndDerivativesToZero) {
  const element_case& c = GetParam();
  e->set_values();
  const MatrixXd x = e->Gauss_points();
  const MatrixXd N = e->shape_functions(x);
  const MatrixXd dN = e->shape_functions_derivatives(x);
  // A sum of one means that equal values at the nodes give that same value everywhere, and
  // derivative sums of zero mean that such a field has no gradient.
  for (int r = 0; r < N.rows(); ++r) EXPECT_NEAR(N.row(r).sum(), 1.0, 1e-14) << "row " << r;
  for (int r = 0; r < dN.rows(); ++r) EXPECT_NEAR(dN.row(r).sum(), 0.0, 1e-14) << "row " << r;

  // Repeated away from the Gauss points, since wrong formulas could agree at those few points by
  // chance.
  const MatrixXd s = sample_points(c.dom);
  for (int i = 0; i < s.rows(); ++i) {
    SCOPED_TRACE(testing::Message() << "sample point " << i);
    EXPECT_NEAR(N_at(s.row(i)).sum(), 1.0, 1e-14);
    const MatrixXd d = dN_at(s.row(i));
    for (int r = 0; r < d.rows(); ++r) EXPECT_NEAR(d.row(r).sum(), 0.0, 1e-14);
  }
}

TEST_P(ReferenceElement, ShapeFunctionIsOneAtItsNodeAndZeroAtTheOthers) {
  const element_case& c = GetParam();
  e->set_values();
  const int n_nodes = c.sizes[1];
  for (int j = 0; j < n_nodes; ++j) {
    // This ties the column order of the tables to the node order in all_elements: two swapped
    // nodes would put the 1 in the wrong column.
    const MatrixXd N = N_at(c.nodes.row(j));
    for (int k = 0; k < n_nodes; ++k)
      EXPECT_NEAR(N(0, k), j == k ? 1.0 : 0.0, 1e-14) << "N_" << k << " at node " << j;
  }
}

// The nodes the mesh check looks at: those of this element, where the derivatives at any
// number of points agree with the element's own, one point at a time.
TEST_P(ReferenceElement, ReferenceNodesAndDerivativesAtThem) {
  const element_case& c = GetParam();
  const MatrixXd nodes = reference_nodes(c.key);
  // rfind with position 0 looks only at the start of the key, so this asks whether it begins with
  // tri_ or quad_. For the line and tetrahedron elements the node table has to be empty.
  if (c.key.rfind("tri_", 0) != 0 && c.key.rfind("quad_", 0) != 0) {
    EXPECT_EQ(nodes.size(), 0);
    return;
  }
  EXPECT_EQ(nodes, c.nodes);
  e->set_values();
  const int n_dim = c.sizes[2];
  // Three sizes of point list are tried. The six nodes of tri_quad are more than its three Gauss
  // points and a single node is fewer, so derivatives_at cannot just pass the list on to an
  // element that reads a fixed number of rows.
  for (const MatrixXd& points : {nodes, MatrixXd(nodes.topRows(1)), c.gauss}) {
    const MatrixXd dN = derivatives_at(*e, points);
    ASSERT_EQ(dN.rows(), points.rows() * n_dim);
    // Exact equality is asked for, so derivatives_at has to give the element's own numbers and not
    // merely close ones.
    for (Eigen::Index p = 0; p < points.rows(); ++p)
      EXPECT_EQ(dN.middleRows(p * n_dim, n_dim), dN_at(points.row(p))) << "point " << p;
  }
}

TEST_P(ReferenceElement, DerivativesMatchCentralDifferences) {
  const element_case& c = GetParam();
  e->set_values();
  const int n_dim = c.sizes[2];
  // Joins the Gauss points and the sample points into one list; the size must match exactly, as
  // the comma filling below it requires.
  MatrixXd points(c.gauss.rows() + sample_points(c.dom).rows(), n_dim);
  points << c.gauss, sample_points(c.dom);

  // Every shape function is at most quadratic along each coordinate, so the central
  // difference is exact up to rounding.
  const double h = 1e-3;
  for (int i = 0; i < points.rows(); ++i) {
    const RowVectorXd x = points.row(i);
    const MatrixXd dN = dN_at(x);
    for (int d = 0; d < n_dim; ++d) {
      RowVectorXd step = RowVectorXd::Zero(n_dim);
      step(d) = h;
      // Rounding of about 1e-16 divided by a step of 1e-3 leaves an error near 1e-13, well under
      // the bound of 1e-9. At points on the boundary the step goes outside the domain, which does
      // no harm to polynomials.
      const MatrixXd fd = (N_at(x + step) - N_at(x - step)) / (2 * h);
      EXPECT_LT((dN.row(d) - fd).cwiseAbs().maxCoeff(), 1e-9)
          << "point " << i << ", direction " << d;
    }
  }
}

TEST_P(ReferenceElement, ReadsOnlyTheFirstNGaussRowsAndNDimColumns) {
  const element_case& c = GetParam();
  e->set_values();
  const MatrixXd x = e->Gauss_points();
  const MatrixXd N = e->shape_functions(x);
  const MatrixXd dN = e->shape_functions_derivatives(x);

  // NaN passes through arithmetic and never equals itself, so if even one of the surplus cells
  // were used, the comparison with the clean table would fail.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  MatrixXd wide = MatrixXd::Constant(x.rows() + 2, x.cols() + 1, nan);
  wide.topLeftCorner(x.rows(), x.cols()) = x;
  EXPECT_EQ(e->shape_functions(wide), N);
  EXPECT_EQ(e->shape_functions_derivatives(wide), dN);

  // Too few rows: an empty table rather than a read past the end.
  const MatrixXd short_points = x.topRows(x.rows() - 1);
  EXPECT_EQ(e->shape_functions(short_points).size(), 0);
  // Elements with constant derivatives do not look at the points, so even an empty matrix gets the
  // full table. The others must answer a short list with an empty table.
  if (c.constant_dN)
    EXPECT_EQ(e->shape_functions_derivatives(MatrixXd()), dN);
  else
    EXPECT_EQ(e->shape_functions_derivatives(short_points).size(), 0);
}

INSTANTIATE_TEST_SUITE_P(AllElements, ReferenceElement, testing::ValuesIn(all_elements()),
                         [](const testing::TestParamInfo<element_case>& info) {
                           return info.param.class_name;
                         });

// ---- values worked out by hand at the Gauss points ----

struct worked_row {
  std::string key;
  bool derivatives;  // a row of dN, else of N
  // Derivative rows count directions within points: row = point * n_dim + direction. Row 5 of
  // tri_quad is therefore point 2, direction 1.
  int row;
  std::vector<double> expected;
};

void PrintTo(const worked_row& w, std::ostream* os) {
  *os << w.key << (w.derivatives ? " dN row " : " N row ") << w.row;
}

std::vector<worked_row> worked_rows() {
  const double g1 = 0.577350269189626;
  const double x3 = -0.77459666;
  const double g = 0.5773502692;
  const double p = 0.7745966692, q = 1 - p * p;
  // L is the fourth tetrahedron coordinate at the point (b, b, b). With these digits 1 - 3 *
  // 0.1381966 = 0.5854102, the same as a, which is why the rows below may use either one.
  const double a = 0.5854102, b = 0.1381966, L = 1 - 3 * b;
  const double third = 1.0 / 3.0;
  // Row 0 of tri_quad shows the pattern. The point (0.6, 0.2) has the third coordinate 0.2; a
  // corner gives L * (2 * L - 1), so 0.6 * 0.2 = 0.12 and 0.2 * -0.6 = -0.12, and a midpoint gives
  // four times the product of its two corners' coordinates, so 0.48, 0.16 and 0.48.
  return {
      {"C1D2", false, 0, {0.5 * (1 + g1), 0.5 * (1 - g1)}},
      {"C1D2", false, 1, {0.5 * (1 - g1), 0.5 * (1 + g1)}},
      {"C1D2", true, 0, {-0.5, 0.5}},
      {"C1D2", true, 1, {-0.5, 0.5}},
      {"C1D3", false, 0, {0.5 * x3 * (x3 - 1), 1 - x3 * x3, 0.5 * x3 * (x3 + 1)}},
      {"C1D3", true, 0, {x3 - 0.5, -2 * x3, x3 + 0.5}},
      {"C1D3", false, 1, {0, 1, 0}},
      {"C1D3", true, 1, {-0.5, 0, 0.5}},
      {"tri_linear", false, 0, {third, third, third}},
      {"tri_linear", true, 0, {1, 0, -1}},
      {"tri_linear", true, 1, {0, 1, -1}},
      {"tri_quad", false, 0, {0.12, -0.12, -0.12, 0.48, 0.16, 0.48}},
      {"tri_quad", true, 0, {1.4, 0, 0.2, 0.8, -0.8, -1.6}},
      {"tri_quad", true, 1, {0, -0.2, 0.2, 2.4, 0, -2.4}},
      {"tri_quad", false, 2, {-0.12, -0.12, 0.12, 0.16, 0.48, 0.48}},
      {"tri_quad", true, 4, {-0.2, 0, -1.4, 0.8, -0.8, 1.6}},
      {"tri_quad", true, 5, {0, -0.2, -1.4, 0.8, 1.6, -0.8}},
      {"quad_linear",
       false,
       0,
       {0.25 * (1 + g) * (1 + g), 0.25 * (1 - g * g), 0.25 * (1 - g) * (1 - g),
        0.25 * (1 - g * g)}},
      {"quad_linear", true, 0, {-0.25 * (1 + g), 0.25 * (1 + g), 0.25 * (1 - g), -0.25 * (1 - g)}},
      {"quad_linear", true, 1, {-0.25 * (1 + g), -0.25 * (1 - g), 0.25 * (1 - g), 0.25 * (1 + g)}},
      {"quad_quad",
       false,
       0,
       {-0.25 * (1 + p) * (1 + p) * (1 - 2 * p), -0.25 * q, -0.25 * (1 - p) * (1 - p) * (1 + 2 * p),
        -0.25 * q, 0.5 * q * (1 + p), 0.5 * q * (1 - p), 0.5 * q * (1 - p), 0.5 * q * (1 + p)}},
      {"quad_quad", false, 4, {-0.25, -0.25, -0.25, -0.25, 0.5, 0.5, 0.5, 0.5}},
      {"quad_quad", true, 8, {0, 0, 0, 0, 0, 0.5, 0, -0.5}},
      {"quad_quad", true, 9, {0, 0, 0, 0, -0.5, 0, 0.5, 0}},
      {"tet_linear", false, 0, {0.25, 0.25, 0.25, 0.25}},
      {"tet_linear", true, 0, {1, 0, 0, -1}},
      {"tet_linear", true, 1, {0, 1, 0, -1}},
      {"tet_linear", true, 2, {0, 0, 1, -1}},
      {"tet_quad",
       false,
       3,
       {(2 * b - 1) * b, (2 * b - 1) * b, (2 * b - 1) * b, (2 * L - 1) * L, 4 * b * b, 4 * b * b,
        4 * b * b, 4 * b * L, 4 * b * L, 4 * b * L}},
      {"tet_quad",
       true,
       9,
       {4 * b - 1, 0, 0, -(4 * a - 1), 4 * b, 0, 4 * b, 4 * (a - b), -4 * b, -4 * b}},
      {"tet_quad",
       true,
       4,
       {0, 4 * a - 1, 0, -(4 * b - 1), 4 * b, 4 * b, 0, -4 * b, 4 * (1 - 2 * a - 2 * b), -4 * b}},
  };
}

class WorkedValues : public testing::TestWithParam<worked_row> {};

TEST_P(WorkedValues, AtTheGaussPoints) {
  const worked_row& w = GetParam();
  const std::unique_ptr<element> e = create_element().element_used(w.key);
  ASSERT_NE(e, nullptr);
  e->set_values();
  const MatrixXd x = e->Gauss_points();
  const MatrixXd table = w.derivatives ? e->shape_functions_derivatives(x) : e->shape_functions(x);
  // Both sizes are asserted before the loop, which would otherwise read outside the table or the
  // expected list.
  ASSERT_LT(w.row, table.rows());
  ASSERT_EQ(static_cast<std::size_t>(table.cols()), w.expected.size());
  for (int j = 0; j < table.cols(); ++j)
    EXPECT_NEAR(table(w.row, j), w.expected[j], 1e-14) << "column " << j;
}

// Key, table and row together make the name, so the same row may not be listed twice for one
// element.
INSTANTIATE_TEST_SUITE_P(HandValues, WorkedValues, testing::ValuesIn(worked_rows()),
                         [](const testing::TestParamInfo<worked_row>& info) {
                           return info.param.key + (info.param.derivatives ? "_dN" : "_N") +
                                  std::to_string(info.param.row);
                         });

TEST(ElementFactory, OtherNamesGiveNull) {
  // Names must match exactly, including case and spaces. "C2D3" is the class behind tri_linear but
  // not a key; only the line elements go by their class names.
  for (const std::string name :
       {"Tri_linear", "tri_linear ", " tri_linear", "", "hex_linear", "hex_quad", "c1d2", "C1D2 ",
        "C1D", "C2D3", "tri", "tet_quadratic"}) {
    EXPECT_EQ(create_element().element_used(name), nullptr) << '"' << name << '"';
    EXPECT_EQ(create_elementBC().element_usedBC(name), nullptr) << '"' << name << '"';
  }
}

// Each row of the kind table agrees with the elements it names and with its own columns.
class KindTable : public testing::TestWithParam<const ElementKind*> {};

// A row may lack a reference element, and then the factory must not know its name either. Each
// optional column is tested only where it is filled, while the checks at the end hold for every
// row.
TEST_P(KindTable, RowAgreesWithItsElementsAndFormats) {
  const ElementKind& kind = *GetParam();
  if (kind.make_reference) {
    const std::unique_ptr<element> e = kind.make_reference();
    // The comma makes set_values run first and then keeps the Gauss points; without that call the
    // matrix would be empty.
    const MatrixXd coords = (e->set_values(), e->Gauss_points());
    EXPECT_EQ(e->shape_functions(coords).cols(), kind.nodes_per_element);
    EXPECT_EQ(coords.cols(), kind.dimension);
    // The Gauss points lie inside the reference domain the row names.
    for (Eigen::Index g = 0; g < coords.rows(); ++g) {
      const Eigen::RowVectorXd x = coords.row(g);
      // Inside a triangle or tetrahedron all coordinates are positive and add up to less than 1;
      // inside a square each lies strictly between -1 and 1.
      if (kind.is_simplex())
        EXPECT_TRUE(x.minCoeff() > 0 && x.sum() < 1) << "Gauss point " << g;
      else
        EXPECT_TRUE(x.cwiseAbs().maxCoeff() < 1) << "Gauss point " << g;
    }
    const std::unique_ptr<element> by_name = create_element().element_used(kind.name);
    ASSERT_NE(by_name, nullptr);
    // typeid of the dereferenced pointers gives the actual classes, so the row and the factory
    // have to make the same one.
    EXPECT_EQ(typeid(*by_name), typeid(*e));
  } else {
    EXPECT_EQ(create_element().element_used(kind.name), nullptr);
  }
  // An empty string, not a null pointer, marks a kind without a line element. The pointer is read
  // without a check, so it must never be null.
  if (*kind.line_element) {
    const std::unique_ptr<element> line = create_elementBC().element_usedBC(kind.line_element);
    ASSERT_NE(line, nullptr);
    const MatrixXd coords = (line->set_values(), line->Gauss_points());
    EXPECT_EQ(line->shape_functions(coords).cols(), kind.nodes_per_edge);
  }
  if (kind.selectable()) {
    EXPECT_NE(kind.file_prefix, nullptr);
    EXPECT_NE(kind.make_reference, nullptr);
    // Compares addresses: the menu answers must lead back to this very row, so two selectable rows
    // cannot share dimension, shape and order.
    EXPECT_EQ(menu_kind(kind.dimension, kind.shape, kind.order), &kind);
  }
  // The connectivity line: the node count, then one conversion per node.
  const std::string format = kind.vtk_line_format;
  // For tri_linear this means four conversions, one for the count and three for the nodes.
  EXPECT_EQ(std::count(format.begin(), format.end(), '%'), kind.nodes_per_element + 1);
  EXPECT_EQ(find_element_kind(kind.name), &kind);
}

std::vector<const ElementKind*> every_kind() {
  std::vector<const ElementKind*> kinds;
  // The loop variable has to stay a reference. With a copy every pointer would refer to a loop
  // local that is gone, and the address comparisons in KindTable would fail.
  for (const ElementKind& kind : kElementKinds) kinds.push_back(&kind);
  return kinds;
}

INSTANTIATE_TEST_SUITE_P(EveryRow, KindTable, testing::ValuesIn(every_kind()),
                         [](const auto& info) { return std::string(info.param->name); });

// The kind table is written out twice more, for programs that do not link the solver: the
// Python tools' module (standard library only) and fem_meshgen (standard library only). Each
// lists the kinds a menu answer selects, in the table's order, with the same columns.
std::vector<const ElementKind*> selectable_kinds() {
  std::vector<const ElementKind*> kinds;
  for (const ElementKind& kind : kElementKinds)
    if (kind.selectable()) kinds.push_back(&kind);
  return kinds;
}

TEST(KindTables, ThePythonModuleListsTheSelectableKinds) {
  const TempDir dir;
  const RunResult r =
      run_in(dir.path(),
             "/usr/bin/python3 -c \"import sys; sys.path.insert(0, '" FEM_SOURCE_DIR
             "/tools'); "
             "import fem_kinds; [print(k.name, k.answers.replace(' ', '_'), k.prefix, "
             "k.nodes_per_element, k.nodes_per_edge, k.vtk_type, k.dimension) "
             "for k in fem_kinds.KINDS]\"",
             "");
  ASSERT_EQ(r.status, 0) << r.errors;
  std::string expected;
  for (const ElementKind* kind : selectable_kinds()) {
    std::string answers = menu_answers(*kind);
    // Spaces part the columns, so "2 tri 1" is turned into 2_tri_1 on both sides to remain one
    // word. The texts are compared whole, which makes the order of the kinds count as well.
    std::replace(answers.begin(), answers.end(), ' ', '_');
    expected += std::string(kind->name) + " " + answers + " " + kind->file_prefix + " " +
                std::to_string(kind->nodes_per_element) + " " +
                std::to_string(kind->nodes_per_edge) + " " + std::to_string(kind->vtk_cell_type) +
                " " + std::to_string(kind->dimension) + "\n";
  }
  EXPECT_EQ(r.output, expected);
}

// fem_meshgen's own list, read from its source, and the files it writes for each kind: their
// names and the column counts of the elements and edges files.
TEST(KindTables, TheMeshGeneratorListsTheSelectableKinds) {
  const std::string source = read_text(FEM_SOURCE_DIR "/tools/meshgen.cpp");
  // Matches one source row with the name, the file prefix and the enumerator. The raw string needs
  // its own delimiter because the pattern itself contains a closing parenthesis followed by a
  // quote. A row laid out differently is not matched and so shows up as missing from the list.
  const std::regex row(R"re(\{"(\w+)", "(\w+)", Kind::(\w+)\})re");
  std::string listed, expected;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), row);
       it != std::sregex_iterator(); ++it)
    listed += (*it)[1].str() + " " + (*it)[2].str() + " " + (*it)[3].str() + "\n";
  for (const ElementKind* kind : selectable_kinds())
    expected += std::string(kind->name) + " " + kind->file_prefix + " " + kind->name + "\n";
  EXPECT_EQ(listed, expected);

  for (const ElementKind* kind : selectable_kinds()) {
    SCOPED_TRACE(kind->name);
    const TempDir dir;
    // One cell along each axis is the smallest mesh and enough to see file names and column
    // counts.
    make_mesh(dir.path(), std::string(kind->name) + (kind->dimension == 3 ? " 1 1 1" : " 1 1"));
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir / "InputMesh"))
      files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    std::vector<MeshFile> kind_files = {MeshFile::Nodes, MeshFile::Elements};
    // Kinds with no edge nodes get no boundary files, so only the nodes and elements files may
    // then exist. The comparison of the sorted names catches an extra file as well as an absent
    // one.
    if (kind->nodes_per_edge > 0)
      kind_files.insert(kind_files.end(), {MeshFile::BCInlet, MeshFile::BCOutlet, MeshFile::BCDir});
    std::vector<std::string> names;
    for (const MeshFile file : kind_files) names.push_back(mesh_file_name(*kind, file));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(files, names);
    // The columns are counted in the first row only, so this relies on every file having at least
    // one row.
    EXPECT_EQ(read_rows(dir / input_file(*kind, MeshFile::Nodes))[0].size(),
              std::size_t(kind->dimension));
    EXPECT_EQ(read_rows(dir / input_file(*kind, MeshFile::Elements))[0].size(),
              std::size_t(kind->nodes_per_element));
    if (kind->nodes_per_edge > 0) {
      EXPECT_EQ(read_rows(dir / input_file(*kind, MeshFile::BCInlet))[0].size(),
                std::size_t(kind->nodes_per_edge));
    }
  }
}

}  // namespace
