/*
 * Evaluates user-given conductivities and sources and integrates them into the stiffness matrix
 * and load vector of one element at a time. The Rules are built once from the materials; a
 * CoefficientKernel then refers to them and to the data, and compute picks the element's material
 * and table, rescales extreme coordinates and runs integrate for the dimension. Its buffers and
 * evaluators are changed by a call, so a kernel serves one thread, and its results last until the
 * next compute. The flux functions share the same scaling and conductivity test but work at the
 * element centre, with evaluators for each part of the threaded loop.
 */
#include "coefficients.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string_view>
#include <type_traits>

#include "element.h"
#include "element_kinds.h"
#include "input_error.h"
#include "invariant.h"
#include "jacobian_shape.h"
#include "thread_parts.h"

namespace {

std::string number(double v) {
  std::ostringstream out;
  out.precision(6);
  out << v;
  return out.str();
}

std::string prefixed(const std::string& where, const std::string& what) {
  return where.empty() ? what : where + ": " + what;
}

// As the classic kernel: elements whose largest coordinate lies in [2^-256, 2^256] are
// integrated as they are, others first scaled by a power of two.
constexpr int kLargestUnscaledExponent = 256;

}  // namespace

ScalarField::ScalarField(double value, std::string where)
    : value_(value), where_(std::move(where)) {}

ScalarField::ScalarField(const Expression& expression, std::string where)
    : where_(std::move(where)) {
  // A constant expression leaves expression_ empty, which is what is_constant() tests, so it gets
  // the cheaper rules and no evaluation at the points.
  if (expression.is_constant())
    value_ = expression.value();
  else
    expression_ = expression;
}

// Keeps a pointer to the field, so the field must stay in place for as long as the evaluator is
// used.
ScalarField::Evaluator::Evaluator(const ScalarField& field) : field_(&field) {
  if (field.expression_) expression_ = field.expression_->evaluator();
}

double ScalarField::Evaluator::operator()(const double* x) {
  if (!expression_) return field_->value_;
  try {
    // x[2] is read for an expression in three dimensions but not otherwise, so two coordinates are
    // enough in the plane.
    return (*expression_)(x[0], x[1], field_->expression_->dimension() == 3 ? x[2] : 0.0);
  } catch (const ExpressionError& e) {
    throw InputError(prefixed(field_->where_, e.what()));
  }
}

Conductivity tensor_conductivity(const Eigen::MatrixXd& k, const std::string& where) {
  FEM_INVARIANT(k.rows() == k.cols() && (k.rows() == 2 || k.rows() == 3));
  // Tested before the symmetry, because NaN differs from itself and would be reported as an
  // asymmetric tensor.
  if (!k.allFinite()) throw InputError(prefixed(where, "the tensor holds a value that is no number"));
  if (k != k.transpose()) throw InputError(prefixed(where, "the tensor is not symmetric"));
  Conductivity c;
  c.is_tensor = true;
  // Outside the user's block the tensor stays the identity, so a 2 x 2 tensor still has a Cholesky
  // factor as a 3 x 3 matrix, which the CoefficientKernel constructor computes.
  c.tensor.setIdentity();
  c.tensor.topLeftCorner(k.rows(), k.cols()) = k;
  // For a tensor the scalar serves to carry `where`: check_conductivity takes the place for its
  // message from it, so it must be set before that call.
  c.scalar = ScalarField(1.0, where);
  check_conductivity(c, int(k.rows()));
  return c;
}

void check_conductivity(const Conductivity& k, int dimension) {
  if (k.is_tensor) {
    const Eigen::MatrixXd block = k.tensor.topLeftCorner(dimension, dimension);
    const Eigen::LLT<Eigen::MatrixXd> llt(block);
    // Eigen returns the eigenvalues in ascending order, so entry 0 is the smallest. The tensor
    // with rows (1, 2) and (2, 1) has -1 and 3 and is refused with -1 in the message.
    const double smallest = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(block).eigenvalues()(0);
    if (llt.info() != Eigen::Success || !(smallest > 0.0))
      throw InputError(prefixed(k.scalar.where(), "the tensor is not positive definite (its smallest eigenvalue is " +
                                                      number(smallest) + ")"));
    return;
  }
  // The negation refuses NaN along with zero and negative values. A varying conductivity passes
  // here and is tested where it is evaluated.
  if (k.scalar.is_constant() && !(k.scalar.value() > 0.0))
    throw InputError(prefixed(k.scalar.where(),
                              "a conductivity must be positive, not " + number(k.scalar.value())));
}

namespace {

// A key from 0 to 3: bit 0 is set for a varying conductivity, bit 1 for a varying source.
// standard_rules takes the two bits apart again, so both must change together.
int rule_key(const MaterialData& m) {
  return (m.conductivity.is_constant() ? 0 : 1) + (m.source.is_constant() ? 0 : 2);
}

// Whether the Jacobian of the element with coordinates Xe differs between the points of t by
// more than its rounding: then the element is curved, or its middle nodes are off the middles
// of its edges. Only asked when a rule for such elements exists.
template <int Dim>
bool jacobian_varies(const RuleTables& t, const Eigen::MatrixXd& Xe, const RuleTables* curved) {
  if (curved == nullptr) return false;
  using Jacobian = Eigen::Matrix<double, Dim, Dim>;
  const auto X = Xe.leftCols<Dim>();
  Jacobian J0;
  J0.noalias() = t.dN.topRows<Dim>().lazyProduct(X);
  // The second term allows for cancellation in elements far from the origin. With Jacobian entries
  // up to 1 and coordinates up to 1e6 the tolerance is about 1e-7, nearly all of it from the
  // coordinates.
  const double tolerance = 1e-12 * J0.cwiseAbs().maxCoeff() + 1e-13 * X.cwiseAbs().maxCoeff();
  for (Eigen::Index g = 1; g < t.gauss_coords.rows(); ++g) {
    Jacobian J;
    J.noalias() = t.dN.middleRows<Dim>(Dim * g).lazyProduct(X);
    // The negated form makes a NaN difference count as varying.
    if (!((J - J0).cwiseAbs().maxCoeff() <= tolerance)) return true;
  }
  return false;
}

}  // namespace

CoefficientKernel::Rules CoefficientKernel::standard_rules(const DomainData& data,
                                                           const ElementKind& kind) {
  FEM_INVARIANT(kind.make_reference != nullptr);
  const std::unique_ptr<element> reference = kind.make_reference();
  Rules rules;
  // Indices into rules.tables by key, -1 until a material with that key is met. Materials with
  // equal keys share tables: keys 0, 2, 0 without curved rules give two tables and material_rule
  // {0, 1, 0}.
  int index_of_key[4] = {-1, -1, -1, -1};
  int index_of_curved[4] = {-1, -1, -1, -1};
  bool any_curved = false;
  for (const MaterialData& m : data.materials) {
    const int key = rule_key(m);
    if (index_of_key[key] < 0) {
      index_of_key[key] = int(rules.tables.size());
      const Integrand integrand{(key & 1) != 0, (key & 2) != 0};
      const QuadratureRule rule = standard_rule(kind, integrand);
      rules.tables.push_back(tables_at(*reference, rule));
      index_of_curved[key] = index_of_key[key];
      const QuadratureRule curved = curved_rule(kind, integrand);
      // A separate table is worth having just where the curved rule is of higher degree; otherwise
      // the key's curved index stays that of its standard rule, which compute reads as no choice
      // to make.
      if (curved.degree > rule.degree) {
        index_of_curved[key] = int(rules.tables.size());
        rules.tables.push_back(tables_at(*reference, curved));
        any_curved = true;
      }
    }
    rules.material_rule.push_back(index_of_key[key]);
    rules.curved_rule.push_back(index_of_curved[key]);
  }
  // An empty list spares compute the lookup and the comparison of Jacobians.
  if (!any_curved) rules.curved_rule.clear();
  return rules;
}

// curved_rule stays empty, so no element is moved to another table, whatever its shape.
CoefficientKernel::Rules CoefficientKernel::one_rule(const DomainData& data, RuleTables tables) {
  Rules rules;
  rules.tables.push_back(std::move(tables));
  rules.material_rule.assign(data.materials.size(), 0);
  return rules;
}

CoefficientKernel::CoefficientKernel(const DomainData& data, const Rules& rules)
    : data_(data), rules_(rules) {
  FEM_INVARIANT(!data.materials.empty() && rules.material_rule.size() == data.materials.size() &&
                !rules.tables.empty());
  n_ = rules.tables.front().N.cols();
  // The tables must agree on the number of nodes, because fe_, Ke_ and the gradient buffers are
  // sized once for all of them. Rows beyond the number of Gauss points are allowed and not read.
  for (const RuleTables& t : rules.tables)
    FEM_INVARIANT(t.N.cols() == n_ && t.dN.cols() == n_ &&
                  (t.gauss_coords.cols() == 2 || t.gauss_coords.cols() == 3) &&
                  t.N.rows() >= t.gauss_coords.rows() &&
                  t.dN.rows() >= t.gauss_coords.rows() * t.gauss_coords.cols() &&
                  t.gauss_weights.size() >= t.gauss_coords.rows());
  for (const RuleTables& t : rules.tables) {
    const Eigen::Index n_dim = t.gauss_coords.cols(), n_gauss = t.gauss_coords.rows();
    // A one-point table is not marked constant and takes the general loop, which then runs once.
    // With more points the gradients must be equal to the last bit.
    bool constant = n_gauss > 1;
    for (Eigen::Index g = 1; g < n_gauss && constant; ++g)
      constant = t.dN.middleRows(n_dim * g, n_dim) == t.dN.topRows(n_dim);
    constant_gradients_.push_back(constant);
  }
  conductivity_.reserve(data.materials.size());
  source_.reserve(data.materials.size());
  // The evaluators point at the fields inside data.materials, so that vector must not be
  // reallocated or changed while the kernel lives.
  for (const MaterialData& m : data.materials) {
    conductivity_.emplace_back(m.conductivity.scalar);
    source_.emplace_back(m.source);
    // The factor's top-left block is the factor of the tensor's top-left block.
    tensor_factor_.push_back(m.conductivity.is_tensor
                                 ? Eigen::Matrix3d(m.conductivity.tensor.llt().matrixL())
                                 : Eigen::Matrix3d::Identity());
  }
  fe_ = Eigen::VectorXd::Zero(n_);
  Ke_ = Eigen::MatrixXd::Zero(n_, n_);
  G_.resize(3, n_);
  kG_.resize(3, n_);
}

void CoefficientKernel::compute(Eigen::Index e, const Eigen::MatrixXd& Xe) {
  // Cleared before the early exits, so an element without nodes or with a singular Jacobian leaves
  // zeros and not the previous element's terms.
  fe_.setZero();
  Ke_.setZero();
  const int m = data_.material_of.empty() ? 0 : data_.material_of[std::size_t(e)];
  FEM_INVARIANT(m >= 0 && std::size_t(m) < data_.materials.size());
  const auto rule = std::size_t(rules_.material_rule[std::size_t(m)]);
  const RuleTables& t = rules_.tables[rule];
  const bool affine = constant_gradients_[rule] != 0;
  const RuleTables* curved = nullptr;
  // With constant gradients the Jacobian cannot vary, so a curved table is considered for the
  // other tables alone.
  if (!affine && !rules_.curved_rule.empty()) {
    const auto c = std::size_t(rules_.curved_rule[std::size_t(m)]);
    if (c != rule) curved = &rules_.tables[c];
  }
  const Eigen::Index n_dim = t.gauss_coords.cols();
  FEM_INVARIANT(Xe.rows() == n_ && Xe.cols() >= n_dim);
  // maxCoeff below needs at least one entry.
  if (n_ == 0) return;
  const MaterialData& material = data_.materials[std::size_t(m)];
  int exponent = 0;
  std::frexp(Xe.leftCols(n_dim).cwiseAbs().maxCoeff(), &exponent);
  if (std::abs(exponent) <= kLargestUnscaledExponent) {
    if (n_dim == 2)
      integrate<2>(material, m, t, affine, Xe, 0);
    else
      integrate<3>(material, m, jacobian_varies<3>(t, Xe, curved) ? *curved : t, affine, Xe, 0);
    return;
  }
  // The clamp keeps the factor finite: the smallest subnormal has exponent -1073, and 2^1073 would
  // overflow where 2^1021 does not.
  const int scale = std::max(exponent, -1021);
  Xs_ = Xe.leftCols(n_dim) * std::ldexp(1.0, -scale);
  if (n_dim == 2)
    integrate<2>(material, m, t, affine, Xs_, scale);
  else
    integrate<3>(material, m, jacobian_varies<3>(t, Xs_, curved) ? *curved : t, affine, Xs_, scale);
  const auto unscale = [](Eigen::Ref<Eigen::MatrixXd> M, int e) {
    if (e != 0) M = M.unaryExpr([e](double v) { return std::ldexp(v, e); });
  };
  // Undoes the scaling by dimension: gradients go as 1/length and the volume as length^n_dim. At
  // scale 300 a tetrahedron's Ke is multiplied by 2^300 and its fe by 2^900; in the plane Ke needs
  // nothing and fe takes 2^600.
  unscale(Ke_, scale * (static_cast<int>(n_dim) - 2));
  unscale(fe_, scale * static_cast<int>(n_dim));
}

template <int Dim>
void CoefficientKernel::integrate(const MaterialData& material, int m, const RuleTables& t,
                                  bool affine, const Eigen::MatrixXd& Xe, int scale) {
  using Jacobian = Eigen::Matrix<double, Dim, Dim>;
  const Conductivity& k = material.conductivity;
  const bool varying_k = !k.is_constant();
  const bool has_source = !material.source.is_constant() || material.source.value() != 0.0;
  // A tensor enters as L^T G with k = L L^T: G^T k G is then a product of one matrix with
  // itself, symmetric to the last bit.
  const Jacobian L = tensor_factor_[std::size_t(m)].template topLeftCorner<Dim, Dim>();
  // A tensor counts as 1 here because L already carries it; the constant-gradient branch then just
  // adds up the weights.
  const double k_constant = k.is_tensor ? 1.0 : k.scalar.value();
  ScalarField::Evaluator& k_at = conductivity_[std::size_t(m)];
  ScalarField::Evaluator& s_at = source_[std::size_t(m)];
  auto G = G_.template topRows<Dim>();
  auto LG = kG_.template topRows<Dim>();
  const Eigen::Index n_gauss = t.gauss_coords.rows();
  double x[3] = {0.0, 0.0, 0.0};
  const auto physical_point = [&](Eigen::Index g) {
    const auto Ng = t.N.row(g);
    for (Eigen::Index d = 0; d < Xe.cols() && d < 3; ++d) {
      const double v = Ng.dot(Xe.col(d));
      // Expressions must see the user's coordinates, so the scaling of the element is taken back
      // before they are evaluated.
      x[d] = scale != 0 ? std::ldexp(v, scale) : v;
    }
  };
  // The conductivity at x, the physical point of the current Gauss point.
  const auto conductivity_at_x = [&]() {
    if (!varying_k) return k_constant;
    const double kg = k_at(x);
    // Tested at the point, before the value can spoil Ke; the negation also catches NaN.
    if (!(kg > 0.0))
      throw InputError(prefixed(k.scalar.where(), "a conductivity must be positive, not " +
                                                      number(kg) + " at " +
                                                      format_point(x, data_.dimension)));
    return kg;
  };
  if (affine) {
    // Linear simplices: one Jacobian and one set of gradients for every point; the points
    // only weigh the data.
    const auto dN0 = t.dN.template topRows<Dim>();
    Jacobian J;
    J.noalias() = dN0.lazyProduct(Xe.template leftCols<Dim>());
    const double det = J.determinant();
    double condition = 0.0;
    if (jacobian_shape<Dim>(J, det, condition) == JacobianShape::Singular) return;
    // The absolute value makes the result independent of whether the nodes run clockwise or
    // counter-clockwise.
    const double measure = std::abs(det);
    const Jacobian J_inverse = J.inverse();
    G.noalias() = J_inverse.lazyProduct(dN0);
    double weighted_k = 0.0;
    for (Eigen::Index g = 0; g < n_gauss; ++g) {
      // Fills x, which both conductivity_at_x and s_at read, so it must come first; it is skipped
      // when neither needs a position.
      if (varying_k || has_source) physical_point(g);
      // As G is the same at the points, k can be summed first and the matrix product formed once.
      // Three weights of 1/6 with k = 1, 2 and 3 give weighted_k = 1.
      weighted_k += t.gauss_weights(g) * conductivity_at_x();
      if (has_source) {
        fe_.noalias() += t.N.row(g).transpose() * (s_at(x) * (t.gauss_weights(g) * measure));
      }
    }
    if (k.is_tensor) {
      LG.noalias() = L.transpose().lazyProduct(G);
      Ke_.noalias() = LG.transpose().lazyProduct(LG) * (weighted_k * measure);
    } else {
      Ke_.noalias() = G.transpose().lazyProduct(G) * (weighted_k * measure);
    }
    return;
  }
  for (Eigen::Index g = 0; g < n_gauss; ++g) {
    const auto dNg = t.dN.template middleRows<Dim>(Dim * g);
    Jacobian J;
    J.noalias() = dNg.lazyProduct(Xe.template leftCols<Dim>());
    const double det = J.determinant();
    double condition = 0.0;
    // Drops this point's share alone; the other points of the element still count.
    if (jacobian_shape<Dim>(J, det, condition) == JacobianShape::Singular) continue;
    const double dV = t.gauss_weights(g) * std::abs(det);
    const Jacobian J_inverse = J.inverse();
    G.noalias() = J_inverse.lazyProduct(dNg);
    if (varying_k || has_source) physical_point(g);
    if (k.is_tensor) {
      LG.noalias() = L.transpose().lazyProduct(G);
      Ke_.noalias() += LG.transpose().lazyProduct(LG) * dV;
    } else {
      const double kg = conductivity_at_x();
      // With k = 1 the product is dV itself: the classic kernel's bits.
      Ke_.noalias() += G.transpose().lazyProduct(G) * (dV * kg);
    }
    if (has_source) {
      const double s = s_at(x);
      fe_.noalias() += (t.N.row(g).transpose() * s) * dV;
    }
  }
}

template void CoefficientKernel::integrate<2>(const MaterialData&, int, const RuleTables&, bool,
                                              const Eigen::MatrixXd&, int);
template void CoefficientKernel::integrate<3>(const MaterialData&, int, const RuleTables&, bool,
                                              const Eigen::MatrixXd&, int);

namespace {

// element_fluxes on T (Eigen::MatrixXd or ElementIndices).
template <class Rows>
Eigen::MatrixXd fluxes(const Eigen::MatrixXd& X, const Rows& T, int n_elements,
                       const Eigen::VectorXd& u, const DomainData& data, const ElementKind& kind,
                       int threads) {
  FEM_INVARIANT(kind.make_reference != nullptr && n_elements >= 0 && n_elements <= T.rows() &&
                u.size() == X.rows() && !data.materials.empty() &&
                (data.material_of.empty() || data.material_of.size() >= std::size_t(n_elements)));
  const std::unique_ptr<element> reference = kind.make_reference();
  const int n_dim = kind.dimension;
  QuadratureRule centre;
  centre.weights = Eigen::MatrixXd::Ones(1, 1);
  // For a simplex the coordinates are 1/3 in the plane and 1/4 in space. The weight of 1 above is
  // not used, as nothing is integrated here.
  centre.points = Eigen::MatrixXd::Constant(1, n_dim, kind.is_simplex() ? 1.0 / (n_dim + 1) : 0.0);
  const RuleTables t = tables_at(*reference, centre);
  const Eigen::Index n_en = T.cols();
  FEM_INVARIANT(t.N.cols() == n_en && X.cols() >= n_dim);
  const double past_last_node = static_cast<double>(X.rows()) + 1.0;
  // The zeros are kept in the third column for plane elements and in the whole row of an element
  // whose Jacobian is singular.
  Eigen::MatrixXd flux = Eigen::MatrixXd::Zero(n_elements, 3);
  // One element: fixed-size Jacobians, nothing allocated.
  const auto element_flux = [&](auto dim, Eigen::Index e, Eigen::MatrixXd& Xe, Eigen::VectorXd& ue,
                                std::vector<ScalarField::Evaluator>& k_at) {
    constexpr int Dim = decltype(dim)::value;
    for (Eigen::Index i = 0; i < n_en; ++i) {
      const double v = T(e, i);
      FEM_INVARIANT(v >= 1.0 && v < past_last_node);
      const auto node = static_cast<Eigen::Index>(v - 1.0);
      Xe.row(i) = X.row(node);
      ue(i) = u(node);
    }
    double x[3] = {0.0, 0.0, 0.0};
    // Must precede the scaling of Xe below: the conductivity is evaluated at this x, in the user's
    // coordinates.
    for (Eigen::Index d = 0; d < X.cols() && d < 3; ++d) x[d] = t.N.row(0).dot(Xe.col(d));
    // As in the element integrals: an element far from unit size is scaled by a power of two
    // first, so that its Jacobian's determinant neither overflows nor vanishes.
    int exponent = 0;
    std::frexp(Xe.leftCols(Dim).cwiseAbs().maxCoeff(), &exponent);
    const int scale = std::abs(exponent) <= kLargestUnscaledExponent ? 0 : std::max(exponent, -1021);
    if (scale != 0) Xe.leftCols(Dim) *= std::ldexp(1.0, -scale);
    const auto dN = t.dN.template topRows<Dim>();
    Eigen::Matrix<double, Dim, Dim> J;
    J.noalias() = dN.lazyProduct(Xe.template leftCols<Dim>());
    const double det = J.determinant();
    double condition = 0.0;
    if (jacobian_shape<Dim>(J, det, condition) == JacobianShape::Singular) return;  // no gradient
    Eigen::Matrix<double, Dim, 1> grad = J.inverse() * (dN * ue);
    // A gradient goes as 1/length. Dividing the coordinates by 2^300 made it 2^300 times too
    // large, so it is multiplied by 2^-300.
    if (scale != 0) grad = grad.unaryExpr([scale](double v) { return std::ldexp(v, -scale); });
    const int m = data.material_of.empty() ? 0 : data.material_of[std::size_t(e)];
    const Conductivity& k = data.materials[std::size_t(m)].conductivity;
    if (k.is_tensor) {
      flux.row(e).template head<Dim>() = -(k.tensor.template topLeftCorner<Dim, Dim>() * grad).transpose();
      // Leaves before the scalar test, since a tensor's scalar field is not its conductivity.
      return;
    }
    const double kc = k_at[std::size_t(m)](x);
    if (!(kc > 0.0))
      throw InputError(prefixed(k.scalar.where(), "a conductivity must be positive, not " +
                                                      number(kc) + " at " +
                                                      format_point(x, data.dimension)));
    flux.row(e).template head<Dim>() = -kc * grad.transpose();
  };
  // A part has its own evaluators and buffers, because evaluating and scaling change them; flux is
  // shared, but a part writes just the rows from begin to end.
  for_parts(threads, std::size_t(n_elements), [&](int, std::size_t begin, std::size_t end) {
    std::vector<ScalarField::Evaluator> k_at;
    for (const MaterialData& m : data.materials) k_at.emplace_back(m.conductivity.scalar);
    Eigen::MatrixXd Xe(n_en, X.cols());
    Eigen::VectorXd ue(n_en);
    for (auto e = Eigen::Index(begin); e < Eigen::Index(end); ++e) {
      // Turns the dimension known at run time into a compile-time one, so that the Jacobians have
      // a fixed size.
      if (n_dim == 2)
        element_flux(std::integral_constant<int, 2>(), e, Xe, ue, k_at);
      else
        element_flux(std::integral_constant<int, 3>(), e, Xe, ue, k_at);
    }
  });
  return flux;
}

}  // namespace

Eigen::MatrixXd element_fluxes(const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_elements,
                               const Eigen::VectorXd& u, const DomainData& data,
                               const ElementKind& kind, int threads) {
  return fluxes(X, T, n_elements, u, data, kind, threads);
}

// The number of elements comes from `elements` itself, so unlike the overload above there is no
// separate count to keep in step.
Eigen::MatrixXd element_fluxes(const Eigen::MatrixXd& X, const ElementIndices& elements,
                               const Eigen::VectorXd& u, const DomainData& data,
                               const ElementKind& kind, int threads) {
  return fluxes(X, elements, elements.n_elements, u, data, kind, threads);
}
