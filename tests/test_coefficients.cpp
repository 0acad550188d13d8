// The numerics of problem data by their properties: the standard rules' exactness, fields
// reproduced exactly where the elements hold them, convergence at the elements' order, Robin
// and two-material closed forms, the balance of sources and boundary fluxes, the refusals at
// points, and the two stores and the classic kernel agreeing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "assembly.h"
#include "boundary_terms.h"
#include "coefficients.h"
#include "element.h"
#include "gauss_rules.h"
#include "input_error.h"
#include "problem_meshes.h"
#include "run_helpers.h"

namespace {

using namespace problem_meshes;

double factorial(int n) { return n <= 1 ? 1.0 : n * factorial(n - 1); }

// The integral of xi^a eta^b (zeta^c) over a reference domain, and the rule's sum.
double rule_sum(const QuadratureRule& r, int a, int b, int c) {
  double s = 0.0;
  for (Eigen::Index g = 0; g < r.points.rows(); ++g) {
    double v = std::pow(r.points(g, 0), a);
    if (r.points.cols() > 1) v *= std::pow(r.points(g, 1), b);
    if (r.points.cols() > 2) v *= std::pow(r.points(g, 2), c);
    s += r.weights(0, g) * v;
  }
  return s;
}
double line_integral(int a) { return a % 2 ? 0.0 : 2.0 / (a + 1); }

TEST(GaussRules, ExactUpToTheirDegreeWithPositiveWeights) {
  for (int n = 1; n <= 8; ++n) {
    const QuadratureRule r = gauss_legendre(n);
    EXPECT_GT(r.weights.minCoeff(), 0.0);
    for (int a = 0; a <= r.degree; ++a) EXPECT_NEAR(rule_sum(r, a, 0, 0), line_integral(a), 1e-15) << n << " " << a;
    EXPECT_GT(std::abs(rule_sum(r, r.degree + 1, 0, 0) - line_integral(r.degree + 1)), 1e-6) << n;
    const QuadratureRule sq = square_rule(n);
    for (int a = 0; a <= sq.degree; ++a)
      for (int b = 0; b <= sq.degree; ++b)
        EXPECT_NEAR(rule_sum(sq, a, b, 0), line_integral(a) * line_integral(b), 4e-15);
  }
  for (int degree = 1; degree <= 8; ++degree) {
    const QuadratureRule tri = triangle_rule(degree);
    EXPECT_GE(tri.degree, degree);
    EXPECT_GT(tri.weights.minCoeff(), 0.0) << degree;
    for (int a = 0; a <= degree; ++a)
      for (int b = 0; a + b <= degree; ++b)
        EXPECT_NEAR(rule_sum(tri, a, b, 0), factorial(a) * factorial(b) / factorial(a + b + 2), 4e-16)
            << "triangle degree " << degree << ": " << a << " " << b;
    const QuadratureRule tet = tetrahedron_rule(degree);
    EXPECT_GT(tet.weights.minCoeff(), 0.0) << degree;
    for (int a = 0; a <= degree; ++a)
      for (int b = 0; a + b <= degree; ++b)
        for (int c = 0; a + b + c <= degree; ++c)
          EXPECT_NEAR(rule_sum(tet, a, b, c),
                      factorial(a) * factorial(b) * factorial(c) / factorial(a + b + c + 3), 4e-16)
              << "tetrahedron degree " << degree << ": " << a << " " << b << " " << c;
  }
  // Full precision: the two-point abscissa is the double nearest to 1/sqrt(3).
  EXPECT_DOUBLE_EQ(gauss_legendre(2).points(1, 0), 1.0 / std::sqrt(3.0));
  EXPECT_EQ(gauss_legendre(3).points(1, 0), 0.0);
}

const ElementKind& kind(const char* name) { return *find_element_kind(name); }

// The dense system of a problem on a mesh, with the standard rules.
std::pair<VectorXd, MatrixXd> assemble(const Mesh& mesh, const ElementKind& k, const DomainData& data) {
  const auto rules = CoefficientKernel::standard_rules(data, k);
  return CreateMatrix(mesh.X, mesh.T, int(mesh.X.rows()), int(mesh.T.rows()), data, rules);
}

DomainData one_material(Conductivity k, ScalarField source = ScalarField(0.0)) {
  DomainData data;
  data.materials.push_back({std::move(k), std::move(source)});
  return data;
}

ScalarField field(const std::string& text) { return ScalarField(Expression(text, 2), "f"); }

VectorXd at_nodes(const MatrixXd& X, const std::function<double(double, double)>& u) {
  VectorXd v(X.rows());
  for (Eigen::Index i = 0; i < X.rows(); ++i) v(i) = u(X(i, 0), X(i, 1));
  return v;
}

class EveryPlaneKind : public testing::TestWithParam<const ElementKind*> {};

// u = 1 + 2x - 3y with an anisotropic tensor: no source, the values on the sides; every kind
// holds u, so the solution is u to rounding, on a distorted mesh.
TEST_P(EveryPlaneKind, LinearFieldWithAnisotropicTensorIsReproduced) {
  const ElementKind& k = *GetParam();
  Eigen::Matrix2d tensor;
  tensor << 3.0, 1.2, 1.2, 0.8;
  const DomainData data = one_material(tensor_conductivity(tensor, "k"));
  const Mesh mesh = grid(k, 5, 4, wavy, false);
  const auto [f, K] = assemble(mesh, k, data);
  EXPECT_LT((K - K.transpose()).cwiseAbs().maxCoeff(), 0.0 + 1e-300);  // symmetric to the bit
  const auto exact = at_nodes(mesh.X, [](double x, double y) { return 1 + 2 * x - 3 * y; });
  const VectorXd u = solve_fixed(K, f, mesh.boundary, exact);
  EXPECT_LT((u - exact).cwiseAbs().maxCoeff(), 1e-12);
  // The heat flux -k grad u in every element.
  const MatrixXd flux = element_fluxes(mesh.X, mesh.T, int(mesh.T.rows()), u, data, k, 3);
  const Eigen::RowVector3d expected(-(3.0 * 2 - 1.2 * 3), -(1.2 * 2 - 0.8 * 3), 0.0);
  for (Eigen::Index e = 0; e < flux.rows(); ++e) EXPECT_LT((flux.row(e) - expected).norm(), 1e-11);
  // The elements as indices give the same bits.
  const std::vector<int> indices = element_indices(mesh.T, int(mesh.T.rows()), 2);
  EXPECT_EQ(element_fluxes(mesh.X, {indices.data(), mesh.T.cols(), int(mesh.T.rows())}, u, data, k, 3),
            flux);
}

// u = x^2 - xy + 2y^2 + x, k = [[2, .5], [.5, 1]]: the source -div(k grad u) = -(2*2 + 2*.5*(-1)
// + 1*4) = -7 is constant, and the quadratic kinds hold u on affine elements.
TEST_P(EveryPlaneKind, QuadraticFieldIsReproducedByTheQuadraticKinds) {
  const ElementKind& k = *GetParam();
  if (k.order != 2) GTEST_SKIP() << "a linear kind does not hold a quadratic field";
  Eigen::Matrix2d tensor;
  tensor << 2.0, 0.5, 0.5, 1.0;
  const DomainData data = one_material(tensor_conductivity(tensor, "k"), ScalarField(-7.0));
  const bool tri = std::string(k.shape) == "tri";
  const Mesh mesh = tri ? grid(k, 4, 3, wavy, false) : grid(k, 4, 3, sheared, false);
  const auto [f, K] = assemble(mesh, k, data);
  const auto exact =
      at_nodes(mesh.X, [](double x, double y) { return x * x - x * y + 2 * y * y + x; });
  const VectorXd u = solve_fixed(K, f, mesh.boundary, exact);
  EXPECT_LT((u - exact).cwiseAbs().maxCoeff(), 1e-12);
}

// u = sin(x) cos(y) with k = 1 + x y: its source, and u on the sides, on three refinements of a
// curved mesh; the nodal maximum error falls at the element's order (2 linear, 3 quadratic).
TEST_P(EveryPlaneKind, ManufacturedSolutionConvergesAtTheElementsOrder) {
  const ElementKind& k = *GetParam();
  Conductivity conductivity;
  conductivity.scalar = field("1 + x*y");
  const DomainData data = one_material(
      conductivity, field("2*(1+x*y)*sin(x)*cos(y) - y*cos(x)*cos(y) + x*sin(x)*sin(y)"));
  const auto u_of = [](double x, double y) { return std::sin(x) * std::cos(y); };
  std::vector<double> error;
  const int coarsest = k.order == 1 ? 8 : 4;
  for (int n : {coarsest, 2 * coarsest, 4 * coarsest}) {
    const Mesh mesh = grid(k, n, n, wavy, true);
    const auto [f, K] = assemble(mesh, k, data);
    const VectorXd exact = at_nodes(mesh.X, u_of);
    error.push_back((solve_fixed(K, f, mesh.boundary, exact) - exact).cwiseAbs().maxCoeff());
  }
  const double expected = k.order == 1 ? 2.0 : 3.0;
  for (std::size_t i = 1; i < error.size(); ++i) {
    const double rate = std::log2(error[i - 1] / error[i]);
    EXPECT_GT(rate, expected - 0.2) << "refinement " << i << ": " << error[i - 1] << " -> " << error[i];
  }
}

// A strip 0 <= x <= 2 held at 1 on x = 0, with k du/dn = -h (u - u_ext) on x = 2: u = 1 + a x,
// a = h (u_ext - 1) / (k + 2 h), for h = 0 (insulated), 1 and 1e8 (held at u_ext).
TEST_P(EveryPlaneKind, RobinStripMatchesItsClosedForm) {
  const ElementKind& k = *GetParam();
  const double conductivity = 3.0, u_ext = 5.0;
  const Mesh mesh = grid(k, 6, 2, [](double x, double y) { return Eigen::Vector2d(2 * x, y + 0.1 * std::sin(3 * x) * y * (1 - y)); }, false);
  std::vector<int> left;
  for (int i : mesh.boundary)
    if (mesh.X(i, 0) == 0.0) left.push_back(i);
  for (double h : {0.0, 1.0, 1e8}) {
    auto [f, K] = assemble(mesh, k, one_material(Conductivity{ScalarField(conductivity), false, {}}));
    const ScalarField h_field(h, "h"), u_field(u_ext, "u_ext");
    const RuleTables edge = boundary_tables(k.nodes_per_edge, false, false);
    robin_terms(mesh.X, mesh.right_edges, edge, h_field, u_field,
                [&](Eigen::Index, const Eigen::VectorXi& nodes, const VectorXd& fe, const MatrixXd& Ke) {
                  add_terms(K, f, nodes, fe, Ke);
                });
    const double a = h * (u_ext - 1.0) / (conductivity + 2.0 * h);
    const VectorXd exact = at_nodes(mesh.X, [a](double x, double) { return 1.0 + a * x; });
    const VectorXd u = solve_fixed(K, f, left, exact);
    EXPECT_LT((u - exact).cwiseAbs().maxCoeff(), 1e-9) << "h = " << h;
    // The heat the right side takes in: k a over its length 1.
    EXPECT_NEAR(robin_flux(mesh.X, mesh.right_edges, edge, h_field, u_field, u),
                conductivity * a, 1e-6) << "h = " << h;
  }
}

// Conductivity 1 left of x = 0.5 and 4 right of it, u = 0 at x = 0 and 1 at x = 1: the heat
// flux q = 1 / (0.5 / 1 + 0.5 / 4) = 1.6 crosses both, u = q x left and 1 - q (1 - x) / 4 right.
TEST_P(EveryPlaneKind, TwoMaterialSlabMatchesItsClosedForm) {
  const ElementKind& k = *GetParam();
  const Mesh mesh = grid(k, 6, 3, [](double x, double y) { return Eigen::Vector2d(x, y + 0.1 * std::sin(M_PI * y) * std::sin(2 * M_PI * x)); }, false);
  DomainData data;
  data.materials.push_back({Conductivity{ScalarField(1.0), false, {}}, ScalarField(0.0)});
  data.materials.push_back({Conductivity{ScalarField(4.0), false, {}}, ScalarField(0.0)});
  for (const auto& c : mesh.centres) data.material_of.push_back(c.x() < 0.5 ? 0 : 1);
  const auto [f, K] = assemble(mesh, k, data);
  const double q = 1.6;
  std::vector<int> ends;
  for (int i : mesh.boundary)
    if (mesh.X(i, 0) == 0.0 || mesh.X(i, 0) == 1.0) ends.push_back(i);
  const VectorXd exact = at_nodes(mesh.X, [q](double x, double) { return x <= 0.5 ? q * x : 1 - q * (1 - x) / 4; });
  const VectorXd u = solve_fixed(K, f, ends, exact);
  EXPECT_LT((u - exact).cwiseAbs().maxCoeff(), 1e-12);
  const MatrixXd flux = element_fluxes(mesh.X, mesh.T, int(mesh.T.rows()), u, data, k);
  for (Eigen::Index e = 0; e < flux.rows(); ++e)
    EXPECT_LT((flux.row(e) - Eigen::RowVector3d(-q, 0, 0)).norm(), 1e-11);
}

// A source 1 + x y, a flux on the right side, Robin on none, u = 0 on the left: what the
// source puts in leaves through the fixed nodes and the flux group. The source and flux totals
// are their integrals; the reactions at the fixed nodes balance them.
TEST_P(EveryPlaneKind, FluxesAndReactionsBalanceTheSource) {
  const ElementKind& k = *GetParam();
  const Mesh mesh = grid(k, 4, 4, wavy, true);
  const DomainData data = one_material(Conductivity{ScalarField(2.0), false, {}}, field("1 + x*y"));
  const auto [f_source, K] = assemble(mesh, k, data);
  EXPECT_NEAR(f_source.sum(), 1.25, 1e-3);  // the mesh's curved sides are not the square's
  VectorXd f_flux = VectorXd::Zero(f_source.size());
  const RuleTables edge = boundary_tables(k.nodes_per_edge, false, true);
  flux_terms(mesh.X, mesh.right_edges, edge, field("-0.5 - y"),
             [&](Eigen::Index, const Eigen::VectorXi& nodes, const VectorXd& fe, const MatrixXd& Ke) {
               EXPECT_EQ(Ke.size(), 0);
               for (Eigen::Index i = 0; i < nodes.size(); ++i) f_flux(nodes(i)) += fe(i);
             });
  EXPECT_NEAR(f_flux.sum(), -1.0, 1e-14);  // the right side x = 1 is straight: -int (0.5 + y) dy
  std::vector<int> left;
  for (int i : mesh.boundary)
    if (mesh.X(i, 0) == 0.0) left.push_back(i);
  const VectorXd f = f_source + f_flux;
  const VectorXd u = solve_fixed(K, f, left, VectorXd::Zero(f.size()));
  const VectorXd reaction = K * u - f;
  double at_fixed = 0.0;
  for (int i : left) at_fixed += reaction(i);
  EXPECT_NEAR(at_fixed + f_source.sum() + f_flux.sum(), 0.0, 1e-12);
}

// The two stores hold the same entries, to the bit, on any number of threads.
TEST_P(EveryPlaneKind, DenseAndSparseStoresAgreeOnEveryThreadCount) {
  const ElementKind& k = *GetParam();
  const Mesh mesh = grid(k, 7, 5, wavy, true);
  DomainData data;
  data.materials.push_back({Conductivity{field("2 + sin(x*y)"), false, {}}, field("x - y")});
  Eigen::Matrix2d tensor;
  tensor << 2.0, 0.3, 0.3, 1.0;
  data.materials.push_back({tensor_conductivity(tensor, "k"), ScalarField(3.0)});
  for (std::size_t e = 0; e < mesh.centres.size(); ++e) data.material_of.push_back(int(e % 3 == 0));
  const auto rules = CoefficientKernel::standard_rules(data, k);
  const int n = int(mesh.X.rows()), ne = int(mesh.T.rows());
  const auto [f, K] = CreateMatrix(mesh.X, mesh.T, n, ne, data, rules);
  // The elements as 0-based indices, as the renumbering hands them over.
  std::vector<int> indices;
  for (int e = 0; e < ne; ++e)
    for (Eigen::Index i = 0; i < mesh.T.cols(); ++i) indices.push_back(int(mesh.T(e, i)) - 1);
  for (int threads : {1, 3, 8}) {
    const auto [fs, Ks] = CreateSparseMatrix(mesh.X, mesh.T, n, ne, data, rules, threads);
    EXPECT_EQ(MatrixXd(Ks), K) << threads;
    EXPECT_EQ(fs, f) << threads;
    const auto [fi, Ki] =
        CreateSparseMatrix(mesh.X, {indices.data(), mesh.T.cols(), ne}, n, data, rules, threads);
    EXPECT_EQ(MatrixXd(Ki), K) << threads;
    EXPECT_EQ(fi, f) << threads;
  }
}

// Conductivity 1, no source, on the classic tables: the classic kernel's bits.
TEST_P(EveryPlaneKind, ClassicTablesGiveTheClassicKernelsBits) {
  const ElementKind& k = *GetParam();
  const Mesh mesh = grid(k, 5, 3, wavy, true);
  const auto e = k.make_reference();
  RuleTables t{e->set_values(), e->Gauss_points(), MatrixXd(), MatrixXd()};
  t.N = e->shape_functions(t.gauss_coords);
  t.dN = e->shape_functions_derivatives(t.gauss_coords);
  const DomainData data = one_material(Conductivity{});
  const auto rules = CoefficientKernel::one_rule(data, t);
  const int n = int(mesh.X.rows()), ne = int(mesh.T.rows());
  const auto [f, K] = CreateMatrix(mesh.X, mesh.T, n, ne, data, rules);
  const auto [f0, K0] = CreateMatrix(mesh.X, mesh.T, n, ne, t.gauss_weights, t.gauss_coords, t.N, t.dN);
  EXPECT_EQ(K, K0);
  EXPECT_EQ(f, f0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryPlaneKind, testing::ValuesIn(plane_kinds()), KindName());

// Tetrahedra: a linear u with a 3 x 3 tensor reproduced on distorted and curved meshes by both
// kinds, a quadratic one by the 10-node kind on straight-sided ones, and a face flux that sums
// to its integral over the side x = 1.
TEST(Tetrahedra, LinearAndQuadraticFieldsAndAFaceFlux) {
  Eigen::Matrix3d tensor;
  tensor << 3.0, 0.4, 0.2, 0.4, 2.0, 0.3, 0.2, 0.3, 1.5;
  for (const char* name : {"tet_linear", "tet_quad"}) {
    const ElementKind& k = kind(name);
    const bool quadratic = k.order == 2;
    DomainData data = one_material(tensor_conductivity(tensor, "k"));
    data.dimension = 3;
    // Curved: the middle nodes on the wavy map too and then moved off it unevenly, so that the
    // Jacobian varies in each element in its own way (on the smooth map alone the errors of a
    // rule too weak for it cancel between neighbours).
    for (const bool curved : {false, true}) {
      TetMesh mesh = tet_grid(quadratic, 3, wavy3, curved);
      if (curved && quadratic) {
        const Eigen::Index first_middle = 4 * 4 * 4;
        for (Eigen::Index i = first_middle; i < mesh.X.rows(); ++i)
          for (int d = 0; d < 3; ++d) mesh.X(i, d) += 0.02 * std::sin(7.0 * double(i) + 3.0 * d);
      }
      const auto [f, K] = assemble(Mesh{mesh.X, mesh.T, {}, {}, {}}, k, data);
      VectorXd exact(mesh.X.rows());
      for (Eigen::Index i = 0; i < exact.size(); ++i)
        exact(i) = 1 + 2 * mesh.X(i, 0) - mesh.X(i, 1) + 0.5 * mesh.X(i, 2);
      EXPECT_LT((solve_fixed(K, f, mesh.boundary, exact) - exact).cwiseAbs().maxCoeff(), 1e-12)
          << name << (curved ? ", curved" : "");
    }
    const TetMesh mesh = tet_grid(quadratic, 3, wavy3, false);

    if (quadratic) {
      // u = x^2 + y z: -div(k grad u) = -(2 k_xx + 2 k_yz) = -6.6.
      DomainData sourced = one_material(tensor_conductivity(tensor, "k"), ScalarField(-6.6));
      const TetMesh affine = tet_grid(true, 2, [](const Eigen::Vector3d& r) { return Eigen::Vector3d(r.x() + 0.2 * r.y(), r.y(), 1.1 * r.z() + 0.1 * r.x()); }, false);
      const auto [fq, Kq] = assemble(Mesh{affine.X, affine.T, {}, {}, {}}, k, sourced);
      VectorXd u2(affine.X.rows());
      for (Eigen::Index i = 0; i < u2.size(); ++i)
        u2(i) = affine.X(i, 0) * affine.X(i, 0) + affine.X(i, 1) * affine.X(i, 2);
      EXPECT_LT((solve_fixed(Kq, fq, affine.boundary, u2) - u2).cwiseAbs().maxCoeff(), 1e-12);
    }

    double total = 0.0;
    flux_terms(mesh.X, mesh.x_faces, boundary_tables(int(mesh.x_faces.cols()), true, true),
               ScalarField(Expression("1 + y*z", 3), "q"),
               [&](Eigen::Index, const Eigen::VectorXi&, const VectorXd& fe, const MatrixXd&) { total += fe.sum(); });
    EXPECT_NEAR(total, 1.25, 1e-14) << name;  // the side x = 1 stays the unit square
    EXPECT_NEAR(boundary_measure(mesh.X, mesh.x_faces, boundary_tables(int(mesh.x_faces.cols()), true, false)), 1.0, 1e-14);
  }
}

std::string refusal(const std::function<void()>& run) {
  try {
    run();
  } catch (const InputError& e) {
    return e.what();
  }
  return "";
}

TEST(ProblemData, RefusalsNameTheKeyAndThePoint) {
  const ElementKind& k = kind("tri_linear");
  const Mesh mesh = grid(k, 2, 2, [](double x, double y) { return Eigen::Vector2d(x, y); }, false);
  const auto assemble_with = [&](Conductivity c, ScalarField s) {
    return [&mesh, &k, c, s] { assemble(mesh, k, one_material(c, s)); };
  };
  const auto conductivity = [](const char* text) {
    Conductivity c;
    c.scalar = ScalarField(Expression(text, 2), "Error: p.toml:3: conductivity");
    return c;
  };
  Eigen::Matrix2d not_definite, not_symmetric;
  not_definite << 1.0, 2.0, 2.0, 1.0;
  not_symmetric << 1.0, 0.5, 0.4, 1.0;
  struct Case {
    std::function<void()> run;
    const char* message;
  };
  const Case cases[] = {
      {assemble_with(conductivity("x - 0.5"), ScalarField(0.0)),
       "Error: p.toml:3: conductivity: a conductivity must be positive, not -0.333333 at "
       "(0.166667, 0.0833333)"},
      {[] { check_conductivity(Conductivity{ScalarField(0.0, "Error: p.toml:2: conductivity"), false, {}}, 2); },
       "Error: p.toml:2: conductivity: a conductivity must be positive, not 0"},
      {[&] { tensor_conductivity(not_definite, "Error: p.toml:4: material[1].conductivity"); },
       "Error: p.toml:4: material[1].conductivity: the tensor is not positive definite (its "
       "smallest eigenvalue is -1)"},
      {[&] { tensor_conductivity(not_symmetric, "Error: p.toml:4: conductivity"); },
       "Error: p.toml:4: conductivity: the tensor is not symmetric"},
      {assemble_with(Conductivity{}, ScalarField(Expression("1/(y-y)", 2), "Error: p.toml:5: source")),
       "Error: p.toml:5: source: gives inf at (0.166667, 0.0833333)"},
      {[&] {
         robin_terms(mesh.X, mesh.right_edges, boundary_tables(2, false, true),
                     ScalarField(Expression("y - 0.5", 2), "Error: p.toml:9: robin[1].h"),
                     ScalarField(0.0), [](Eigen::Index, const Eigen::VectorXi&, const VectorXd&, const MatrixXd&) {});
       },
       "Error: p.toml:9: robin[1].h: h must not be negative, not -0.443649 at (1, 0.0563508)"},
      {[&] { check_robin_h(ScalarField(-1.0, "Error: p.toml:9: robin[1].h")); },
       "Error: p.toml:9: robin[1].h: h must not be negative, not -1"},
      {[&] {
         flux_terms(mesh.X, mesh.right_edges, boundary_tables(2, false, true),
                    ScalarField(Expression("log(y - 0.25)", 2), "Error: p.toml:7: flux[1].value"),
                    [](Eigen::Index, const Eigen::VectorXi&, const VectorXd&, const MatrixXd&) {});
       },
       "Error: p.toml:7: flux[1].value: gives nan at (1, 0.0563508)"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.run), c.message);
}

// A refusal found on a worker thread reaches the caller, after every thread has stopped.
TEST(ProblemData, ARefusalOnAThreadReachesTheCaller) {
  const ElementKind& k = kind("quad_linear");
  const Mesh mesh = grid(k, 30, 30, wavy, false);
  DomainData data = one_material(Conductivity{}, ScalarField(Expression("1/(x > 0.9 ? 0 : 1)", 2), "s"));
  const auto rules = CoefficientKernel::standard_rules(data, k);
  const std::string message = refusal([&] {
    CreateSparseMatrix(mesh.X, mesh.T, int(mesh.X.rows()), int(mesh.T.rows()), data, rules, 8);
  });
  EXPECT_EQ(message.rfind("s: gives inf at (", 0), 0u) << message;
}

// Curved quadratic edges are integrated along their shape: the parabola through three points
// of the unit circle is about pi/2 long, not sqrt(2).
TEST(BoundaryTerms, LengthFollowsACurvedEdge) {
  MatrixXd X(3, 2);
  X << 1, 0, std::sqrt(0.5), std::sqrt(0.5), 0, 1;
  MatrixXd edge(1, 3);
  edge << 1, 2, 3;
  // Its length by a rule of 40 points.
  C1D3 c1d3;
  c1d3.set_values();
  const QuadratureRule fine = gauss_legendre(40);
  const MatrixXd dN = derivatives_at(c1d3, fine.points);
  double length = 0.0;
  for (int g = 0; g < 40; ++g) length += fine.weights(0, g) * (dN.row(g) * X).norm();
  EXPECT_NEAR(length, M_PI / 2, 1e-2);
  // A quarter turn in one edge: the rules' error is that of sqrt(polynomial).
  EXPECT_NEAR(boundary_measure(X, edge, boundary_tables(3, false, false)), length, 5e-4);
  EXPECT_NEAR(boundary_measure(X, edge, boundary_tables(3, false, true)), length, 5e-5);
  MatrixXd line(1, 2);
  line << 1, 3;
  EXPECT_DOUBLE_EQ(boundary_measure(X, line, boundary_tables(2, false, false)), std::sqrt(2.0));
  // A face in space: the triangle (0,0,0), (2,0,0), (0,0,3) has area 3.
  MatrixXd P(3, 3);
  P << 0, 0, 0, 2, 0, 0, 0, 0, 3;
  MatrixXd face(1, 3);
  face << 1, 2, 3;
  EXPECT_DOUBLE_EQ(boundary_measure(P, face, boundary_tables(3, true, false)), 3.0);
}

}  // namespace
