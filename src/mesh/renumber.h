#pragma once
// A node order with locality, for meshes numbered without it (gmsh numbers the nodes of a
// Frontal-Delaunay triangulation in what is, for the solver, a random order): the sparse path
// assembles and solves in this order and hands the result back in the user's, several times
// faster in both (the figures: docs/performance.md, "Node order").
//
// The order is reverse Cuthill-McKee, whose level sets sweep the mesh as one front: the
// multigrid smoother and the products then touch a window of a few rows. A sort along a
// Hilbert curve is cheaper to compute but leaves long jumps where the curve changes quadrant,
// and the solve is slower on it. The breadth-first walk of Cuthill-McKee is only cheap on a
// graph already stored with locality, so the nodes are first sorted along the Hilbert curve
// and the walk runs on that copy.
#include <Eigen/Dense>
#include <vector>

// Row i of the user's numbering goes to row indices()(i) of the new one: P * v puts a nodal
// vector (or the rows of X) in the new order, P.transpose() * v back in the user's.
using NodePermutation = Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, int>;

// Elements as 0-based node indices, n_en a row: half the memory of T's 1-based doubles, for the
// large meshes of problem runs. Read as T is read: (e, i) is T(e, i), rows() and cols() its.
struct ElementIndices {
  const int* nodes = nullptr;  // element e: nodes[e * n_en .. e * n_en + n_en - 1]
  Eigen::Index n_en = 0;
  int n_elements = 0;
  double operator()(Eigen::Index e, Eigen::Index i) const { return nodes[e * n_en + i] + 1.0; }
  Eigen::Index rows() const { return n_elements; }
  Eigen::Index cols() const { return n_en; }
};

// The first n_elements rows of T (node numbers checked to lie in 1 .. the node count) as
// indices, on up to `threads` threads.
std::vector<int> element_indices(const Eigen::MatrixXd& T, int n_elements, int threads = 1);

// Whether the first n_elements rows of T (1-based node numbers) already number the nodes with
// locality: elements span on average at most 4 sqrt(n) node numbers. A row-by-row structured
// mesh spans 1.4 sqrt(n) (2:1 sides) to 4 sqrt(n) (16:1), a front across a gmsh triangulation
// 0.8 sqrt(n), a random order n/3.
bool has_locality(const Eigen::MatrixXd& T, int n_mesh_nodes, int n_elements);
bool has_locality(const ElementIndices& elements, int n_mesh_nodes);

// The nodes in the order of the Hilbert curve through the bounding box of the first two
// columns of X (its first n_mesh_nodes rows), on a grid of 2^16 by 2^16 cells, or for X of
// three columns through the bounding box of the nodes in space, on 2^10 by 2^10 by 2^10
// cells; nodes in one cell keep their order.
NodePermutation hilbert_order(const Eigen::MatrixXd& X, int n_mesh_nodes, int threads = 1);

// Reverse Cuthill-McKee order of the graph of nodes that share one of the first n_elements
// rows of T (1-based node numbers; an element with a number outside 1 .. n_mesh_nodes is left
// out). Each connected part is walked breadth first from its lowest-numbered node (a corner of
// the mesh after hilbert_order), the new neighbours of a node in ascending number of elements
// around them; nodes that no element uses come last, in their order. Linear in the size of T
// but for sorting the new neighbours of each node.
NodePermutation reverse_cuthill_mckee(const Eigen::MatrixXd& T, int n_mesh_nodes, int n_elements);

// The first n_elements rows of T with their node numbers in the new numbering, the rows in
// ascending order of their smallest new node number (stable, so ties keep their order). Rows
// with a number outside 1 .. P.size() come last, unchanged, for the element loop to skip.
Eigen::MatrixXd renumbered_elements(const Eigen::MatrixXd& T, int n_elements,
                                    const NodePermutation& P, int threads = 1);

// A mesh in the order above: the permutation, the nodes and the elements, these in
// ascending order of their largest new node (the walk lists them so; rows with a number
// outside 1 .. n_mesh_nodes last, unchanged). The curve, the sorts and the mapping run on up
// to `threads` threads, the walk on one; the outcome is the same.
//
// `compact` stores the elements as 0-based node indices in `nodes` (row r: nodes[r * n_en ..
// r * n_en + n_en - 1]), half the memory of T, which stays empty; every node number of the
// first n_elements rows of T must then lie in 1 .. n_mesh_nodes, as a run has checked.
struct RenumberedMesh {
  NodePermutation P;
  Eigen::MatrixXd X;
  Eigen::MatrixXd T;
  std::vector<int> nodes;       // compact only
  int n_en = 0;                 // nodes per element
  std::vector<int> element_of;  // row r of T is row element_of[r] of the user's T
};
RenumberedMesh renumber_mesh(const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_mesh_nodes,
                             int n_elements, int threads = 1, bool compact = false);
// The same, compact, from elements given as indices (each in 0 .. n_mesh_nodes - 1).
RenumberedMesh renumber_mesh(const Eigen::MatrixXd& X, const ElementIndices& elements,
                             int n_mesh_nodes, int threads = 1);
