#pragma once
// Checks of a mesh that its text files cannot show on their own: coordinates too far apart
// to be subtracted, elements folded onto themselves or too thin for their matrix to be
// computed in double, and boundary edges that are no side of an element. Each check throws
// InputError, one line "Error: <label> line <k>: <what>", for the first fault it finds.
#include <Eigen/Dense>
#include <string>

#include "jacobian_shape.h"
#include "renumber.h"

// Checks that in each column of the first `rows` rows of X the largest and smallest value
// differ by at most the largest double, so that every difference of coordinates is one.
// The error line names the later of the two rows.
void check_coordinates(const Eigen::MatrixXd& X, int rows, const std::string& label);

// Checks the first n_elements rows of T (node numbers already checked to name rows of X)
// at every point of the reference rule (gauss_coords, dN as the element gives them) and at
// further points such as its nodes (dN_samples, the derivatives there in the same layout;
// empty: the Gauss points only). An element whose Jacobian is singular to working precision (nodes
// that coincide, or lie on one line) passes: it adds nothing to the system. One whose Jacobian
// determinant is positive at some of these points and negative at others is folded onto itself, and
// one that has an area but is thinner than kThinnestElement allows at a Gauss point
// (JacobianShape::Thin) is too thin: both are refused, a fold first, for the first such
// element (line e+1). The elements are checked in up to `parts` parts on threads of their own.
void check_element_shapes(const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_elements,
                          const Eigen::MatrixXd& gauss_coords, const Eigen::MatrixXd& dN,
                          const std::string& label, int parts = 1,
                          const Eigen::MatrixXd& dN_samples = Eigen::MatrixXd());

// Checks that each of the first n_edges rows of `edges` (node numbers already checked: the
// two ends, or end, middle, end) is a side of one of the first n_elements plane elements of
// T: its ends are the two corners of a side, in either order, and its middle node is that
// side's mid-side node. A side that two elements share is one too. The error line names the
// first edge that is none. The elements are looked at in up to `parts` parts on threads of
// their own.
void check_boundary_edges(const Eigen::MatrixXd& T, int n_elements, const Eigen::MatrixXd& edges,
                          int n_edges, const std::string& label, int parts = 1);

// The same for the triangle faces of tetrahedra: each of the first n_faces rows of `faces`
// (three corners, then for 6 columns the middles of the sides 1-2, 2-3, 3-1) is a face of one
// of the first n_elements tetrahedra of T (4 or 10 nodes), its corners in any order and its
// middles those of the element's edges. Threads as for the edges.
void check_boundary_faces(const Eigen::MatrixXd& T, int n_elements, const Eigen::MatrixXd& faces,
                          int n_faces, const std::string& label, int parts = 1);

// Both checks on elements given as indices.
void check_boundary_edges(const ElementIndices& elements, const Eigen::MatrixXd& edges,
                          int n_edges, const std::string& label, int parts = 1);
void check_boundary_faces(const ElementIndices& elements, const Eigen::MatrixXd& faces,
                          int n_faces, const std::string& label, int parts = 1);
