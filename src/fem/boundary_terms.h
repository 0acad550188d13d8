#pragma once
// The boundary terms of a problem on its edges (triangle faces in three dimensions), each
// integrated along its own isoparametric shape with a standard rule:
//
//   flux   k du/dn = q            fe(i) = int q N_i ds
//   Robin  k du/dn = -h (u - u_ext)   Ke(i,j) = int h N_i N_j ds, fe(i) = int h u_ext N_i ds
//
// q is k du/dn along the outward normal, as the classic inlet's -1 and outlet's +1: the vector
// entries have the sign of the classic flux integral. The Robin term is symmetric and, with
// h >= 0, positive semi-definite: K stays symmetric positive definite.
//
// A boundary element lists its nodes in the order of its reference element: an edge its end
// nodes, then (3 nodes) the middle one between them as C1D3 has it (end, middle, end); a face
// its three corners and then (6 nodes) the middles of the sides 0-1, 1-2, 2-0, as C2D6.
// Its orientation (an edge or face listed either way round) changes nothing.
#include <Eigen/Dense>
#include <Eigen/SparseCore>
#include <functional>

#include "coefficients.h"
#include "gauss_rules.h"

// The tables of the boundary element of `nodes` nodes (2, 3: edges; with `face`, 3 or 6:
// triangle faces) at the standard rule for constant or varying data.
RuleTables boundary_tables(int nodes, bool face, bool varying);

// Receives the terms of row `row` of a boundary group: `nodes` the 0-based node indices, fe
// and (Robin only; 0 x 0 for a flux) Ke in their order. Valid during the call only.
using BoundarySink = std::function<void(Eigen::Index row, const Eigen::VectorXi& nodes,
                                        const Eigen::VectorXd& fe, const Eigen::MatrixXd& Ke)>;

// The terms of every row of `faces` (1-based node numbers in 1 .. X.rows(), as the readers
// check them; a breach stops the program). The field values are taken at the physical points of
// the rule. Throws InputError (the field's `where`) for a value that is no number and for a
// negative h.
void flux_terms(const Eigen::MatrixXd& X, const Eigen::MatrixXd& faces, const RuleTables& tables,
                const ScalarField& q, const BoundarySink& add);
void robin_terms(const Eigen::MatrixXd& X, const Eigen::MatrixXd& faces,
                 const RuleTables& tables, const ScalarField& h, const ScalarField& u_ext,
                 const BoundarySink& add);

// The heat a Robin group takes in, int k du/dn ds = int h (u_ext - u) ds, for the nodal
// values u (the sign of a flux group's int q ds).
double robin_flux(const Eigen::MatrixXd& X, const Eigen::MatrixXd& faces, const RuleTables& tables,
                  const ScalarField& h, const ScalarField& u_ext, const Eigen::VectorXd& u);

// Throws InputError for a constant h < 0 (a varying one is checked at its points).
void check_robin_h(const ScalarField& h);

// The length (area) of a group of edges (faces), each along its own shape.
double boundary_measure(const Eigen::MatrixXd& X, const Eigen::MatrixXd& faces,
                        const RuleTables& tables);

// The first row of `faces` whose measure lies beyond the range of double (its sides too long or
// too short for their product), or -1: such a face gives the other functions a NaN measure.
Eigen::Index first_beyond_range(const Eigen::MatrixXd& X, const Eigen::MatrixXd& faces,
                                const RuleTables& tables);

// Adds one row's terms into the dense K and f.
void add_terms(Eigen::MatrixXd& K, Eigen::VectorXd& f, const Eigen::VectorXi& nodes,
               const Eigen::VectorXd& fe, const Eigen::MatrixXd& Ke);
// Adds them into a sparse K whose row and column of node i is order[i] (null: i), f in the
// nodes' own order. Every node pair of a boundary element shares an element, so K's pattern
// holds it; a pair outside the pattern is a bug and stops the program.
void add_terms(Eigen::SparseMatrix<double>& K, const int* order, Eigen::VectorXd& f,
               const Eigen::VectorXi& nodes, const Eigen::VectorXd& fe, const Eigen::MatrixXd& Ke);
