#pragma once
// The data of a diffusion problem inside the domain: the conductivity and the source of each
// material, constants or expressions of the coordinates, and the element integrals with them.
//
//   -div(k grad u) = s,  Ke(i,j) = sum_g w_g |det J| grad N_i . k(x_g) grad N_j
//                        fe(i)   = sum_g w_g |det J| N_i s(x_g)
//
// Every fault found at a point (a value that is no number, a conductivity that is not
// positive) is an InputError whose line is the field's `where` (the caller's "Error: file:line:
// key"), ": ", and what is wrong with the point.
#include <Eigen/Dense>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "expression.h"
#include "gauss_rules.h"
#include "renumber.h"

// A scalar given by the user: a constant or an expression of the coordinates.
class ScalarField {
 public:
  // The constant `value`.
  explicit ScalarField(double value = 0.0, std::string where = "");
  // The expression; a constant one ("2*pi") is kept as its value.
  ScalarField(const Expression& expression, std::string where);

  bool is_constant() const { return !expression_; }
  double value() const { return value_; }  // of a constant field
  const std::string& where() const { return where_; }

  // The field at points, for one thread.
  class Evaluator {
   public:
    explicit Evaluator(const ScalarField& field);
    // Throws InputError for a value that is no finite number.
    double operator()(const double* x);

   private:
    const ScalarField* field_;
    std::optional<Expression::Evaluator> expression_;
  };

 private:
  std::optional<Expression> expression_;
  double value_ = 0.0;
  std::string where_;
};

// A conductivity: a scalar field, or a constant symmetric positive definite tensor.
struct Conductivity {
  ScalarField scalar{1.0};
  bool is_tensor = false;
  Eigen::Matrix3d tensor = Eigen::Matrix3d::Identity();  // its top-left dimension^2 block

  bool is_constant() const { return is_tensor || scalar.is_constant(); }
};

// A tensor conductivity from its dimension x dimension entries. Throws InputError
// "<where>: ..." for a tensor that is not symmetric or not positive definite.
Conductivity tensor_conductivity(const Eigen::MatrixXd& k, const std::string& where);

// Throws InputError for a constant conductivity that is not positive (a scalar <= 0, a tensor
// not positive definite); a varying one is checked at every point where it is evaluated.
void check_conductivity(const Conductivity& k, int dimension);

// The conductivity and source of one material.
struct MaterialData {
  Conductivity conductivity;
  ScalarField source{0.0};
};

// The materials of a mesh: material_of[e] is the material of row e of the connectivity that
// the assembly is given (all material 0 when empty). The assembly may see the elements in
// another order than the user's (renumbering sorts them): material_of follows the rows it is
// given.
struct DomainData {
  std::vector<MaterialData> materials;
  std::vector<int> material_of;
  int dimension = 2;
};

// The element integrals of a DomainData for one thread: a rule per combination of constant and
// varying data (standard_rule), or every material on one set of tables (the classic rules).
// With conductivity 1 and no source, on the classic tables, Ke and fe have the bits of
// ElementKernel's.
class CoefficientKernel {
 public:
  // The reference tables of each rule a material uses: tables[material_rule[m]]; for an
  // element whose Jacobian varies (a curved or unevenly noded 10-node tetrahedron),
  // tables[curved_rule[m]] when curved_rule is not empty.
  struct Rules {
    std::vector<RuleTables> tables;
    std::vector<int> material_rule;
    std::vector<int> curved_rule;
  };
  // Standard rules for each material of `data` on the element `kind`.
  static Rules standard_rules(const DomainData& data, const ElementKind& kind);
  // One set of tables for all materials (rules = "classic").
  static Rules one_rule(const DomainData& data, RuleTables tables);

  // `data` and `rules` must outlive the kernel.
  CoefficientKernel(const DomainData& data, const Rules& rules);

  // Integrates row e of the connectivity, whose node k has the coordinates of row k of Xe.
  void compute(Eigen::Index e, const Eigen::MatrixXd& Xe);
  const Eigen::VectorXd& fe() const { return fe_; }
  const Eigen::MatrixXd& Ke() const { return Ke_; }

 private:
  template <int Dim>
  void integrate(const MaterialData& material, int m, const RuleTables& t, bool affine,
                 const Eigen::MatrixXd& Xe, int scale);

  const DomainData& data_;
  const Rules& rules_;
  std::vector<char> constant_gradients_;  // per table: dN the same at every point (linear simplices)
  std::vector<ScalarField::Evaluator> conductivity_, source_;  // per material
  std::vector<Eigen::Matrix3d> tensor_factor_;  // per material: L of k = L L^T (tensors)
  Eigen::Index n_ = 0;
  Eigen::VectorXd fe_;
  Eigen::MatrixXd Ke_;
  Eigen::MatrixXd G_, kG_, Xs_;
  Eigen::RowVectorXd x_g_;
};

// -k grad u at the centre of every element of the first n_elements rows of T (the reference
// element's centroid: (1/3, 1/3) on triangles, (0, 0) on squares, (1/4, 1/4, 1/4) on
// tetrahedra), one row an element, 3 columns (z = 0 in the plane): the heat flux of the result
// file. data.material_of follows the rows of T. On up to `threads` threads; a conductivity
// refused at a centre throws its InputError.
Eigen::MatrixXd element_fluxes(const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_elements,
                               const Eigen::VectorXd& u, const DomainData& data,
                               const ElementKind& kind, int threads = 1);
// The same on elements given as indices.
Eigen::MatrixXd element_fluxes(const Eigen::MatrixXd& X, const ElementIndices& elements,
                               const Eigen::VectorXd& u, const DomainData& data,
                               const ElementKind& kind, int threads = 1);
