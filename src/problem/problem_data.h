#pragma once
// A problem file's data on its mesh: the region of each element and the materials for the
// assembly, the prescribed values of the Dirichlet groups, and the terms of the flux and Robin
// groups. Every fault of the user's is an InputError with one line.
#include <Eigen/Dense>
#include <Eigen/SparseCore>
#include <string>
#include <vector>

#include "boundary_terms.h"
#include "coefficients.h"
#include "problem.h"

// "Error: <problem file>:<line>: <key>", the front of an error line about that entry.
std::string where_of(const Problem& problem, const ProblemKey& key);

// The regions file: one whole number a line, as many lines as the mesh has elements; every
// number named by a [[material]]. Returns the material index of each element (in the user's
// order); all 0 without a regions file. `region` receives the numbers themselves.
std::vector<int> element_materials(const Problem& problem, int n_elements,
                                   std::vector<int>& region, int threads = 1);

// The problem's materials for the assembly; material_of as given (the rows of the T that the
// assembly sees).
DomainData domain_data(const Problem& problem, std::vector<int> material_of);

// Checks the group files against the mesh: node numbers from 1 to n_nodes, and each edge a
// side of an element of T (each face a face of one). Error lines name the group's file.
void check_groups(const Problem& problem, const Eigen::MatrixXd& T, int n_elements, int n_nodes,
                  int threads = 1);
// The same on elements given as indices.
void check_groups(const Problem& problem, const ElementIndices& elements, int n_nodes,
                  int threads = 1);

// The prescribed values of every Dirichlet group at its nodes (0-based, in the user's
// numbering): constants, expressions at the node's coordinates, or the file's second column.
// A node listed in two groups (or twice in one) with different values is refused. Each node
// comes once, in the order it is first listed; owner[i] is the index in problem.groups of the
// group that lists nodes[i] first.
struct DirichletValues {
  std::vector<int> nodes;
  std::vector<double> values;
  std::vector<int> owner;
};
DirichletValues dirichlet_values(const Problem& problem, const Eigen::MatrixXd& X);

// The terms of the flux and Robin groups added into the global system (dense K or sparse K,
// and f), all in the run's node numbering: X_run its coordinates, run_numbers maps a user's
// 1-based node number to the run's. With the classic rules a constant flux is integrated as
// the classic inlet and outlet are; everything else along each edge's own shape on standard
// rules (classic_line: the classic line element's tables, used for every edge term then).
struct BoundaryTerms {
  std::vector<double> flux;       // per group: int k du/dn ds of a flux group (NaN otherwise)
  std::vector<double> length;     // per group: the length of a flux or Robin group's edges
  std::vector<int> robin_nodes;   // run numbering, 0-based: nodes that a Robin term holds (h > 0)
};
class BoundaryAssembly {
 public:
  BoundaryAssembly(const Problem& problem, const Eigen::MatrixXd& X_run,
                   const Eigen::VectorXi* new_index);

  BoundaryTerms add(Eigen::MatrixXd* K_dense, Eigen::SparseMatrix<double>* K_sparse,
                    Eigen::VectorXd& f) const;

  // The heat a Robin group (index in problem.groups) takes in with the nodal values u (the
  // run's numbering).
  double robin_flux(std::size_t group, const Eigen::VectorXd& u) const;

 private:
  Eigen::MatrixXd edges_in_run_numbers(const BoundaryGroup& group) const;
  const RuleTables& tables_for(bool varying) const;
  // Throws the error line of the group's first face (edge) whose measure double cannot hold,
  // if the group's measure came out NaN.
  void refuse_beyond_range(const BoundaryGroup& group, const Eigen::MatrixXd& edges,
                           const RuleTables& tables, double measure) const;

  const Problem& problem_;
  const Eigen::MatrixXd& X_;
  const Eigen::VectorXi* new_index_;
  bool classic_;
  RuleTables constant_tables_, varying_tables_;  // standard; with classic rules the classic line's
};

// A problem file's value as a field for the numerics: a constant or the parsed expression,
// with the front of its error lines.
ScalarField field_of(const Problem& problem, const ValueSpec& value);
