/*
 * Integrates prescribed fluxes and Robin conditions over the edges or triangle faces of a mesh and
 * hands the vector and matrix of a row to a callback. The tables come from boundary_tables;
 * for_each_point then walks the rows and their quadrature points, and the functions built on it
 * differ in the three callbacks they pass. robin_flux reuses robin_terms with a sink that sums
 * instead of assembling. The two add_terms functions put one row's result into a dense or a sparse
 * system.
 */
#include "boundary_terms.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <sstream>

#include "element.h"
#include "input_error.h"
#include "invariant.h"

namespace {

std::unique_ptr<element> boundary_element(int nodes, bool face) {
  if (!face && nodes == 2) return std::make_unique<C1D2>();
  if (!face && nodes == 3) return std::make_unique<C1D3>();
  if (face && nodes == 3) return std::make_unique<C2D3>();
  if (face && nodes == 6) return std::make_unique<C2D6>();
  return nullptr;
}

// The length of v: the plain root of the sum of squares, or, where the squares overflow or
// vanish (a face of sides beyond 1e77 or below 1e-77), Eigen's scaled form.
template <class Vector>
double safe_norm(const Vector& v) {
  // Zero, infinity and NaN fail the range test too, so they reach the scaled form and not the
  // plain root.
  const double squares = v.squaredNorm();
  if (squares >= 1e-300 && squares <= 1e300) return std::sqrt(squares);
  return v.stableNorm();
}

// The measure factor of a face (edge) with these tangents, or NaN where it has a measure that
// double cannot hold (sides so long or so short that their product overflows or vanishes): the
// tangents scaled by a power of two tell that from a face with none (corners on one line).
double measure_of(const Eigen::MatrixXd& tangents, Eigen::Index n_dim, Eigen::Index n_coords) {
  const auto measure_at = [&](double factor) {
    if (n_dim == 1) return safe_norm(tangents.row(0) * factor);
    const auto at = [&](Eigen::Index r, Eigen::Index c) { return c < n_coords ? tangents(r, c) * factor : 0.0; };
    const Eigen::Vector3d a(at(0, 0), at(0, 1), at(0, 2));
    const Eigen::Vector3d b(at(1, 0), at(1, 1), at(1, 2));
    return safe_norm(a.cross(b));
  };
  const double measure = measure_at(1.0);
  // A subnormal measure has already lost digits, so it goes on to the closer look below together
  // with 0, infinity and NaN.
  if (measure >= DBL_MIN && measure <= DBL_MAX) return measure;
  const double largest = tangents.cwiseAbs().maxCoeff();
  if (!(largest > 0.0) || !std::isfinite(largest)) return measure;
  int exponent = 0;
  std::frexp(largest, &exponent);
  // The factor brings the largest entry into [0.5, 1). Tangents (1e-200, 0, 0) and (0, 1e-200, 0)
  // have a cross product that vanishes, but scaled by 2^664 its length is about 0.59, so the
  // result is NaN. Were the second parallel to the first, the scaled length would be 0 too and the
  // plain 0 is returned.
  return measure_at(std::ldexp(1.0, -exponent)) > 0.0 ? NAN : measure;
}

// The loop shared by the boundary terms: for each row, the nodes, and at each point of the rule
// its physical coordinates and its measure factor w_g |dx/dxi| (|dx/dxi x dx/deta| on a face);
// point(g, x, dS) is called for each, after start(row, nodes), and done(row, nodes) ends the row.
template <class Start, class Point, class Done>
void for_each_point(const Eigen::MatrixXd& X, const Eigen::MatrixXd& faces, const RuleTables& t,
                    Start&& start, Point&& point, Done&& done) {
  const Eigen::Index n = t.N.cols();
  const Eigen::Index n_dim = t.gauss_coords.cols();  // 1 on an edge, 2 on a face
  const Eigen::Index n_gauss = t.gauss_coords.rows();
  FEM_INVARIANT((faces.rows() == 0 || faces.cols() == n) && (n_dim == 1 || n_dim == 2) &&
                X.cols() >= n_dim + 1 && X.cols() <= 3);
  const double past_last_node = static_cast<double>(X.rows()) + 1.0;
  Eigen::VectorXi nodes(n);
  Eigen::MatrixXd Xe(n, X.cols());
  Eigen::MatrixXd tangents(n_dim, X.cols());
  double x[3] = {0.0, 0.0, 0.0};
  for (Eigen::Index row = 0; row < faces.rows(); ++row) {
    for (Eigen::Index a = 0; a < n; ++a) {
      const double v = faces(row, a);
      // The test comes before the cast, because converting a double outside the range of int is
      // undefined. Node number 7 becomes index 6.
      FEM_INVARIANT(v >= 1.0 && v < past_last_node);  // also false for NaN
      nodes(a) = static_cast<int>(v - 1.0);
      Xe.row(a) = X.row(nodes(a));
    }
    start(row, nodes);
    for (Eigen::Index g = 0; g < n_gauss; ++g) {
      // dN stacks n_dim rows per point, so on a face point 2 owns rows 4 and 5. A row of the
      // product is the derivative of the position along one reference direction.
      tangents.noalias() = t.dN.middleRows(n_dim * g, n_dim) * Xe;
      const double measure = measure_of(tangents, n_dim, X.cols());
      for (Eigen::Index d = 0; d < X.cols(); ++d) x[d] = t.N.row(g).dot(Xe.col(d));
      // A NaN from measure_of is passed on and not stopped here: first_beyond_range relies on
      // seeing it in dS.
      point(g, static_cast<const double*>(x), t.gauss_weights(g) * measure);
    }
    done(row, static_cast<const Eigen::VectorXi&>(nodes));
  }
}

std::string number(double v) {
  std::ostringstream out;
  out.precision(6);
  out << v;
  return out.str();
}

std::string prefixed(const std::string& where, const std::string& what) {
  return where.empty() ? what : where + ": " + what;
}

}  // namespace

RuleTables boundary_tables(int nodes, bool face, bool varying) {
  const std::unique_ptr<element> e = boundary_element(nodes, face);
  FEM_INVARIANT(e != nullptr);
  // The order of the shape functions: 1 for a 2-node edge or a 3-node face, 2 for a 3-node edge or
  // a 6-node face.
  const int order = (nodes == 2 || nodes == 3) && !face ? nodes - 1 : (nodes == 3 ? 1 : 2);
  return tables_at(*e, face ? standard_face_rule(order, varying) : standard_edge_rule(order, varying));
}

void flux_terms(const Eigen::MatrixXd& X, const Eigen::MatrixXd& faces, const RuleTables& tables,
                const ScalarField& q, const BoundarySink& add) {
  const Eigen::Index n = tables.N.cols();
  ScalarField::Evaluator q_at(q);
  Eigen::VectorXd fe(n);
  // The empty matrix tells add_terms to leave K alone.
  const Eigen::MatrixXd Ke(0, 0);
  for_each_point(
      X, faces, tables, [&](Eigen::Index, const Eigen::VectorXi&) { fe.setZero(); },
      [&](Eigen::Index g, const double* x, double dS) {
        fe.noalias() += tables.N.row(g).transpose() * (q_at(x) * dS);
      },
      [&](Eigen::Index row, const Eigen::VectorXi& nodes) { add(row, nodes, fe, Ke); });
}

void check_robin_h(const ScalarField& h) {
  // Written as a negation so that NaN is refused as well; h = 0 passes.
  if (h.is_constant() && !(h.value() >= 0.0))
    throw InputError(prefixed(h.where(), "h must not be negative, not " + number(h.value())));
}

void robin_terms(const Eigen::MatrixXd& X, const Eigen::MatrixXd& faces,
                 const RuleTables& tables, const ScalarField& h, const ScalarField& u_ext,
                 const BoundarySink& add) {
  check_robin_h(h);
  const Eigen::Index n = tables.N.cols();
  const int dimension = int(X.cols());
  ScalarField::Evaluator h_at(h), u_ext_at(u_ext);
  Eigen::VectorXd fe(n);
  Eigen::MatrixXd Ke(n, n);
  for_each_point(
      X, faces, tables,
      [&](Eigen::Index, const Eigen::VectorXi&) {
        fe.setZero();
        Ke.setZero();
      },
      [&](Eigen::Index g, const double* x, double dS) {
        const double hg = h_at(x);
        // check_robin_h lets a varying h through, so its value is tested at the point, before it
        // can enter Ke.
        if (!(hg >= 0.0))
          throw InputError(prefixed(h.where(), "h must not be negative, not " + number(hg) +
                                                   " at " + format_point(x, dimension)));
        const double u = u_ext_at(x);
        const auto Ng = tables.N.row(g).transpose();
        // h dS N N^T: one vector times itself, symmetric to the last bit.
        Ke.noalias() += (Ng * (hg * dS)) * Ng.transpose();
        fe.noalias() += Ng * (hg * u * dS);
      },
      [&](Eigen::Index row, const Eigen::VectorXi& nodes) { add(row, nodes, fe, Ke); });
}

// Sums the entries of fe - Ke u over the rows; since the shape functions add up to 1 at a point,
// that sum is the integral of h (u_ext - u). On a 2-node edge of length 1 with h = 2, u_ext = 3
// and u = 1, fe is (3, 3) and Ke u is (1, 1), so the total is 4 = 2 (3 - 1).
double robin_flux(const Eigen::MatrixXd& X, const Eigen::MatrixXd& faces, const RuleTables& tables,
                  const ScalarField& h, const ScalarField& u_ext, const Eigen::VectorXd& u) {
  double total = 0.0;
  robin_terms(X, faces, tables, h, u_ext,
              [&](Eigen::Index, const Eigen::VectorXi& nodes, const Eigen::VectorXd& fe,
                  const Eigen::MatrixXd& Ke) {
                for (Eigen::Index i = 0; i < nodes.size(); ++i) {
                  total += fe(i);
                  for (Eigen::Index j = 0; j < nodes.size(); ++j) total -= Ke(i, j) * u(nodes(j));
                }
              });
  return total;
}

// One row with a NaN measure makes the whole sum NaN; no rows give 0.
double boundary_measure(const Eigen::MatrixXd& X, const Eigen::MatrixXd& faces,
                        const RuleTables& tables) {
  double total = 0.0;
  for_each_point(
      X, faces, tables, [](Eigen::Index, const Eigen::VectorXi&) {},
      [&](Eigen::Index, const double*, double dS) { total += dS; },
      [](Eigen::Index, const Eigen::VectorXi&) {});
  return total;
}

Eigen::Index first_beyond_range(const Eigen::MatrixXd& X, const Eigen::MatrixXd& faces,
                                const RuleTables& tables) {
  Eigen::Index first = -1, current = 0;
  for_each_point(
      X, faces, tables, [&](Eigen::Index row, const Eigen::VectorXi&) { current = row; },
      [&](Eigen::Index, const double*, double dS) {
        // The point callback is not told its row, so the start callback has recorded it; `first <
        // 0` keeps the earliest row found.
        if (std::isnan(dS) && first < 0) first = current;
      },
      [](Eigen::Index, const Eigen::VectorXi&) {});
  return first;
}

void add_terms(Eigen::MatrixXd& K, Eigen::VectorXd& f, const Eigen::VectorXi& nodes,
               const Eigen::VectorXd& fe, const Eigen::MatrixXd& Ke) {
  for (Eigen::Index i = 0; i < nodes.size(); ++i) {
    if (Ke.size() != 0)
      for (Eigen::Index j = 0; j < nodes.size(); ++j) K(nodes(i), nodes(j)) += Ke(i, j);
    f(nodes(i)) += fe(i);
  }
}

void add_terms(Eigen::SparseMatrix<double>& K, const int* order, Eigen::VectorXd& f,
               const Eigen::VectorXi& nodes, const Eigen::VectorXd& fe, const Eigen::MatrixXd& Ke) {
  // Column c is read as the range from column_start[c] to column_start[c + 1] and searched by
  // bisection, so K must be compressed, with ascending row indices in its columns.
  const int* const column_start = K.outerIndexPtr();
  const int* const rows = K.innerIndexPtr();
  double* const value = K.valuePtr();
  const auto at = [&](int node) { return order ? order[node] : node; };
  for (Eigen::Index i = 0; i < nodes.size(); ++i) {
    if (Ke.size() != 0) {
      // With order = {2, 0, 1}, the pair of nodes 0 and 1 goes to row 2, column 0.
      const int r = at(nodes(i));
      for (Eigen::Index j = 0; j < nodes.size(); ++j) {
        const int c = at(nodes(j));
        const int* const begin = rows + column_start[c];
        const int* const end = rows + column_start[c + 1];
        const int* p = std::lower_bound(begin, end, r);
        // For an absent entry lower_bound gives the place of the next larger row, so without this
        // test the term would be added to a wrong entry.
        FEM_INVARIANT(p != end && *p == r);
        value[p - rows] += Ke(i, j);
      }
    }
    f(nodes(i)) += fe(i);
  }
}
