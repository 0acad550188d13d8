// The node order of the sparse path: a permutation with locality, its inverse, elements mapped
// through it; and the real program on a mesh and a shuffled copy of it, alone and under
// mpirun, which must give the same field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <set>

#include "paraview_writer.h"
#include "renumber.h"
#include "run_helpers.h"

namespace {

// A structured grid of nx x ny quadrilaterals, nodes row by row, 1-based connectivity.
struct Grid {
  Eigen::MatrixXd X, T;
};
Grid quad_grid(int nx, int ny) {
  Grid g;
  g.X.resize((nx + 1) * (ny + 1), 2);
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) g.X.row(j * (nx + 1) + i) << i, j;
  g.T.resize(nx * ny, 4);
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const double a = j * (nx + 1) + i + 1;
      g.T.row(j * nx + i) << a, a + 1, a + nx + 2, a + nx + 1;
    }
  return g;
}

// The same mesh with its nodes numbered by a random permutation and its rows shuffled; the
// corner node 1 keeps its number when `keep_corner`.
Grid shuffled(const Grid& g, unsigned seed, bool keep_corner = false) {
  std::mt19937 random(seed);
  NodePermutation P(static_cast<int>(g.X.rows()));
  P.setIdentity();
  std::shuffle(P.indices().data() + keep_corner, P.indices().data() + P.size(), random);
  std::vector<int> rows(static_cast<std::size_t>(g.T.rows()));
  std::iota(rows.begin(), rows.end(), 0);
  std::shuffle(rows.begin(), rows.end(), random);
  Grid s;
  s.X = P * g.X;
  s.T.resize(g.T.rows(), g.T.cols());
  for (Eigen::Index e = 0; e < g.T.rows(); ++e)
    for (Eigen::Index i = 0; i < g.T.cols(); ++i)
      s.T(e, i) = P.indices()(static_cast<int>(g.T(rows[e], i)) - 1) + 1.0;
  return s;
}

bool is_permutation(const NodePermutation& P) {
  std::vector<int> sorted(P.indices().data(), P.indices().data() + P.size());
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < P.size(); ++i)
    if (sorted[i] != i) return false;
  return true;
}

// Largest difference of node numbers within one element.
double widest_element(const Eigen::MatrixXd& T) {
  return (T.rowwise().maxCoeff() - T.rowwise().minCoeff()).maxCoeff();
}

TEST(Renumber, HilbertOrderFollowsTheCurveAndKeepsTiesInOrder) {
  Eigen::MatrixXd X(6, 2);
  // Corners of the unit square, out of curve order, and a second node on (1, 1) and (0, 0).
  X << 1, 0, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0;
  const NodePermutation P = hilbert_order(X, 6);
  ASSERT_TRUE(is_permutation(P));
  // The curve runs (0,0), (0,1), (1,1), (1,0).
  const Eigen::MatrixXd in_order = P * X;
  Eigen::MatrixXd expected(6, 2);
  expected << 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 0;
  EXPECT_EQ(in_order, expected);
  EXPECT_LT(P.indices()(2), P.indices()(5));  // the two (0, 0) keep their order
  EXPECT_LT(P.indices()(1), P.indices()(4));
  // A single point and coinciding points have no extent to scale by.
  EXPECT_TRUE(is_permutation(hilbert_order(Eigen::MatrixXd::Constant(3, 2, 7.0), 3)));
}

// In space the curve runs through a grid of 16^3 blocks (a node on each block's low corner,
// one more at (1, 1, 1) for the extent) from block to face-adjacent block.
TEST(Renumber, HilbertOrderInSpaceStepsToAFaceNeighbour) {
  constexpr int kSide = 16;
  const int n = kSide * kSide * kSide + 1;
  Eigen::MatrixXd X(n, 3);
  std::mt19937 random(3);
  std::vector<int> slots(std::size_t(n - 1));
  std::iota(slots.begin(), slots.end(), 0);
  std::shuffle(slots.begin(), slots.end(), random);
  for (int k = 0; k < n - 1; ++k) {
    const int s = slots[std::size_t(k)];
    X.row(k) << s % kSide, s / kSide % kSide, s / (kSide * kSide);
  }
  X.topRows(n - 1) /= kSide;
  X.row(n - 1) << 1, 1, 1;
  const NodePermutation P = hilbert_order(X, n, 4);
  ASSERT_TRUE(is_permutation(P));
  EXPECT_EQ(hilbert_order(X, n, 1).indices(), P.indices());
  Eigen::MatrixXd in_order = P * X;
  const Eigen::Index extent_at = P.indices()(n - 1);
  EXPECT_EQ(in_order.row(0), Eigen::RowVector3d::Zero());
  std::vector<Eigen::RowVector3d> steps;
  for (Eigen::Index i = 0; i < n; ++i)
    if (i != extent_at) steps.push_back(in_order.row(i) * kSide);
  for (std::size_t i = 1; i < steps.size(); ++i)
    ASSERT_EQ((steps[i] - steps[i - 1]).cwiseAbs().sum(), 1.0)
        << steps[i - 1] << " to " << steps[i];
}

TEST(Renumber, ReverseCuthillMcKeeNarrowsAShuffledGridToAFront) {
  const Grid grid = quad_grid(30, 12);
  const Grid mixed = shuffled(grid, 5, true);  // the walk starts at node 1: a corner
  ASSERT_GT(widest_element(mixed.T), 300);
  const int n = static_cast<int>(grid.X.rows());
  const NodePermutation P = reverse_cuthill_mckee(mixed.T, n, static_cast<int>(mixed.T.rows()));
  ASSERT_TRUE(is_permutation(P));
  // A front across the short side spans about two of its rows.
  EXPECT_LE(widest_element(renumbered_elements(mixed.T, static_cast<int>(mixed.T.rows()), P)),
            2 * (12 + 2));
}

TEST(Renumber, UnusedNodesComeLastAndApartPartsStayWhole) {
  // Two separate triangles, nodes 1 3 5 and 2 6 7; node 4 and 8 belong to no element.
  Eigen::MatrixXd T(3, 3);
  T << 1, 3, 5, 2, 6, 7, 2, 9, 6;  // the last row names node 9 of 8: left out
  const NodePermutation P = reverse_cuthill_mckee(T, 8, 3);
  ASSERT_TRUE(is_permutation(P));
  EXPECT_EQ(P.indices()(3), 6);
  EXPECT_EQ(P.indices()(7), 7);
  const std::set<int> first_part{P.indices()(0), P.indices()(2), P.indices()(4)};
  EXPECT_EQ(*first_part.rbegin() - *first_part.begin(), 2);
}

TEST(Renumber, ElementsAreMappedAndSortedByTheirFirstNode) {
  Eigen::MatrixXd T(4, 3);
  T << 1, 2, 3, 3, 4, 1, 0, 2, 3, 4, 2, 3;  // row 3 holds an invalid 0
  NodePermutation P(4);
  P.indices() << 3, 0, 2, 1;  // user node 1 becomes node 4, 2 becomes 1, ...
  const Eigen::MatrixXd mapped = renumbered_elements(T, 4, P);
  Eigen::MatrixXd expected(4, 3);
  expected << 4, 1, 3,  // smallest new node 1 (user row 1, before row 4)
      2, 1, 3,          // user row 4
      3, 2, 4,          // user row 2: smallest 2
      0, 2, 3;          // unchanged, last
  EXPECT_EQ(mapped, expected);
  EXPECT_EQ(renumbered_elements(T, 2, P).rows(), 2);
}

TEST(Renumber, MeshRenumberingIsConsistentAndItsInverseGivesTheUsersNumbering) {
  const Grid mixed = shuffled(quad_grid(20, 9), 11);
  const int n = static_cast<int>(mixed.X.rows());
  const int n_elements = static_cast<int>(mixed.T.rows());
  EXPECT_FALSE(has_locality(mixed.T, n, n_elements));
  EXPECT_TRUE(has_locality(quad_grid(20, 9).T, n, n_elements));
  const RenumberedMesh mesh = renumber_mesh(mixed.X, mixed.T, n, n_elements);
  ASSERT_TRUE(is_permutation(mesh.P));
  // The curve puts node 1 in a corner; the front from there spans two of the short side.
  EXPECT_LE(widest_element(mesh.T), 2 * (9 + 2));
  for (int k = 0; k < n; ++k) ASSERT_EQ(mesh.X.row(mesh.P.indices()(k)), mixed.X.row(k)) << k;
  EXPECT_EQ(Eigen::MatrixXd(mesh.P.transpose() * mesh.X), mixed.X);
  const RenumberedMesh threaded = renumber_mesh(mixed.X, mixed.T, n, n_elements, 4);
  EXPECT_EQ(threaded.P.indices(), mesh.P.indices());
  EXPECT_EQ(threaded.T, mesh.T);
  // The compact form: the same elements as 0-based indices, T left empty.
  const RenumberedMesh compact = renumber_mesh(mixed.X, mixed.T, n, n_elements, 4, true);
  EXPECT_EQ(compact.P.indices(), mesh.P.indices());
  EXPECT_EQ(compact.element_of, mesh.element_of);
  EXPECT_EQ(compact.T.size(), 0);
  ASSERT_EQ(compact.nodes.size(), std::size_t(mesh.T.size()));
  for (int e = 0; e < n_elements; ++e)
    for (int i = 0; i < 4; ++i)
      ASSERT_EQ(compact.nodes[std::size_t(e * 4 + i)] + 1.0, mesh.T(e, i)) << e << " " << i;
  // From elements given as indices: the same.
  const std::vector<int> indices = element_indices(mixed.T, n_elements, 3);
  const ElementIndices given{indices.data(), 4, n_elements};
  EXPECT_FALSE(has_locality(given, n));
  const RenumberedMesh from_indices = renumber_mesh(mixed.X, given, n, 4);
  EXPECT_EQ(from_indices.P.indices(), mesh.P.indices());
  EXPECT_EQ(from_indices.nodes, compact.nodes);
  EXPECT_EQ(from_indices.element_of, mesh.element_of);
  const std::vector<int> in_order = element_indices(quad_grid(20, 9).T, n_elements);
  EXPECT_TRUE(has_locality({in_order.data(), 4, n_elements}, n));
  // Every renumbered element, mapped back, is one of the user's, each once.
  std::multiset<std::vector<int>> users, mapped_back;
  const NodePermutation user_of = mesh.P.inverse();
  for (int e = 0; e < n_elements; ++e) {
    std::vector<int> a, b;
    for (int i = 0; i < 4; ++i) {
      a.push_back(static_cast<int>(mixed.T(e, i)));
      b.push_back(user_of.indices()(static_cast<int>(mesh.T(e, i)) - 1) + 1);
    }
    users.insert(a);
    mapped_back.insert(b);
  }
  EXPECT_EQ(users, mapped_back);
}

// Past 65536 nodes and elements the sorts and the incidence run on threads, each on its own
// range: the order must come out as on one thread, the elements sorted by their last node.
TEST(Renumber, ThreadsGiveTheOneThreadOrderOnALargeMesh) {
  const Grid mixed = shuffled(quad_grid(300, 230), 3);
  const int n = static_cast<int>(mixed.X.rows());
  const int n_elements = static_cast<int>(mixed.T.rows());
  const RenumberedMesh one = renumber_mesh(mixed.X, mixed.T, n, n_elements, 1);
  const RenumberedMesh threaded = renumber_mesh(mixed.X, mixed.T, n, n_elements, 7);
  ASSERT_TRUE(is_permutation(one.P));
  EXPECT_EQ(threaded.P.indices(), one.P.indices());
  EXPECT_EQ(threaded.T, one.T);
  EXPECT_EQ(threaded.X, one.X);
  EXPECT_LE(widest_element(one.T), 2 * (230 + 2));
  const Eigen::VectorXd last_node = one.T.rowwise().maxCoeff();
  EXPECT_TRUE(std::is_sorted(last_node.data(), last_node.data() + last_node.size()));
  const NodePermutation P = hilbert_order(mixed.X, n, 1);
  EXPECT_EQ(hilbert_order(mixed.X, n, 7).indices(), P.indices());
  EXPECT_EQ(renumbered_elements(mixed.T, n_elements, P, 7),
            renumbered_elements(mixed.T, n_elements, P, 1));
}

// ---------------------------------------------------------------------------------------
// The real program: a mesh past the dense limit and a shuffled copy.

struct KindCase {
  std::string kind, answers, prefix, grid;
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.kind; }

class ShuffledCopy : public ::testing::TestWithParam<KindCase> {};

std::vector<std::string> lines_in(const fs::path& file) {
  std::istringstream text(read_text(file));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

void write_rows(const fs::path& file, const std::vector<std::string>& rows) {
  std::string text;
  for (const auto& row : rows) text += row + "\n";
  write_text(file, text);
}

// Rewrites a file of node numbers with every number k as new_of_old[k - 1] + 1, and its lines
// shuffled.
void renumber_file(const fs::path& from, const fs::path& to, const std::vector<int>& new_of_old,
                   std::mt19937& random) {
  std::vector<std::string> rows;
  for (const auto& row : read_rows(from)) {
    std::string line;
    for (const double k : row)
      line += (line.empty() ? "" : " ") + std::to_string(new_of_old[static_cast<int>(k) - 1] + 1);
    rows.push_back(line);
  }
  std::shuffle(rows.begin(), rows.end(), random);
  write_rows(to, rows);
}

std::string without_timing(const std::string& output) {
  return output.substr(0, output.rfind("Ellapsed "));
}

Eigen::MatrixXd as_matrix(const std::vector<std::vector<double>>& rows) {
  Eigen::MatrixXd M(static_cast<Eigen::Index>(rows.size()), rows.empty() ? 0 : rows[0].size());
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < rows[r].size(); ++c) M(r, c) = rows[r][c];
  return M;
}

// Writes the mesh of `from` into `to` with its nodes in a random order, the lines of the other
// files shuffled; returns the new index of each node.
std::vector<int> write_shuffled_copy(const fs::path& from, const fs::path& to,
                                     const std::string& prefix) {
  const fs::path in = from / "InputMesh";
  const fs::path out = to / "InputMesh";
  const std::vector<std::string> nodes = lines_in(in / (prefix + "Nodes.dat"));
  const int n = static_cast<int>(nodes.size());
  std::mt19937 random(17);
  std::vector<int> new_of_old(static_cast<std::size_t>(n));
  std::iota(new_of_old.begin(), new_of_old.end(), 0);
  std::shuffle(new_of_old.begin(), new_of_old.end(), random);
  std::vector<std::string> moved(nodes.size());
  for (int k = 0; k < n; ++k) moved[new_of_old[k]] = nodes[k];
  write_rows(out / (prefix + "Nodes.dat"), moved);
  for (const char* file : {"Elements.dat", "BCInlet.dat", "BCOutlet.dat", "BCDir.dat"})
    renumber_file(in / (prefix + file), out / (prefix + file), new_of_old, random);
  return new_of_old;
}

TEST_P(ShuffledCopy, GivesTheSameFieldAndWritesTheUsersMesh) {
  const KindCase& c = GetParam();
  TempDir plain, mixed, expected;
  make_mesh(plain.path(),
            c.kind + " " + c.grid + " --distort 0.3 --seed 4 --dirichlet bottom-half");
  const std::vector<int> new_of_old = write_shuffled_copy(plain.path(), mixed.path(), c.prefix);
  const fs::path out = mixed / "InputMesh";
  const int n = static_cast<int>(new_of_old.size());
  ASSERT_GT(n, 1000);  // the sparse path

  const RunResult a = run_solver(plain.path(), c.answers);
  // Under mpirun the ranks assemble and solve in the new order too.
  const RunResult spread = run_in(mixed.path(), mpirun(2), c.answers);
  ASSERT_EQ(spread.status, 0) << spread.output;
  const std::vector<double> u_spread = vtk_point_values(mixed / "MyParaviewFile.vtk");
  const RunResult b = run_solver(mixed.path(), c.answers);
  ASSERT_EQ(a.status, 0) << a.output;
  ASSERT_EQ(b.status, 0) << b.output;
  EXPECT_EQ(without_timing(b.output), without_timing(a.output));
  EXPECT_EQ(without_timing(spread.output), without_timing(a.output));

  const std::vector<double> u_plain = vtk_point_values(plain / "MyParaviewFile.vtk");
  const std::vector<double> u_mixed = vtk_point_values(mixed / "MyParaviewFile.vtk");
  ASSERT_EQ(u_plain.size(), new_of_old.size());
  ASSERT_EQ(u_mixed.size(), new_of_old.size());
  double largest = 0;
  for (const double v : u_plain) largest = std::max(largest, std::abs(v));
  ASSERT_GT(largest, 0.5);
  ASSERT_EQ(u_spread.size(), new_of_old.size());
  for (int k = 0; k < n; ++k) {  // the file keeps nine digits
    ASSERT_NEAR(u_mixed[new_of_old[k]], u_plain[k], 1e-8 * std::abs(u_plain[k]) + 1e-9 * largest)
        << "node " << k + 1;
    ASSERT_NEAR(u_spread[new_of_old[k]], u_plain[k], 1e-8 * std::abs(u_plain[k]) + 1e-9 * largest)
        << "node " << k + 1 << " under mpirun";
  }

  // The mesh part of the result is the user's mesh as it came, as the writer puts it.
  const Eigen::MatrixXd X = as_matrix(read_rows(out / (c.prefix + "Nodes.dat")));
  const Eigen::MatrixXd T = as_matrix(read_rows(out / (c.prefix + "Elements.dat")));
  EXPECT_FALSE(has_locality(T, n, static_cast<int>(T.rows())));  // so the run renumbered it
  const fs::path here = fs::current_path();
  fs::current_path(expected.path());
  std::ostringstream console;
  paraview_writer(c.kind, static_cast<int>(T.rows()), X, T, Eigen::VectorXd::Zero(n), console);
  fs::current_path(here);
  const std::string want = read_text(expected / "MyParaviewFile.vtk");
  const std::string got = read_text(mixed / "MyParaviewFile.vtk");
  const std::size_t mesh_end = want.find("POINT_DATA");
  ASSERT_NE(mesh_end, std::string::npos);
  EXPECT_EQ(got.substr(0, mesh_end), want.substr(0, mesh_end));
}

// A refusal after the solve names a node by the user's number: the smallest of the part.
TEST(ShuffledRun, NamesTheUsersNodeNumbers) {
  TempDir plain, mixed;
  make_mesh(plain.path(), "tri_linear 40 25");
  write_text(plain / "InputMesh/Tri_Lin_BCDir.dat", "");
  write_text(plain / "InputMesh/Tri_Lin_BCOutlet.dat", "");  // inflow only: no steady state
  write_shuffled_copy(plain.path(), mixed.path(), "Tri_Lin_");
  const RunResult r = run_solver(mixed.path(), "2 tri 1\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("Error: the part of the mesh with node 1 (1066 nodes) holds no "
                          "Dirichlet node"),
            std::string::npos)
      << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    EachPlaneKind, ShuffledCopy,
    ::testing::Values(KindCase{"tri_linear", "2\ntri\n1\n", "Tri_Lin_", "40 25"},
                      KindCase{"tri_quad", "2\ntri\n2\n", "Tri_Quad_", "20 12"},
                      KindCase{"quad_linear", "2\nquad\n1\n", "Quad_Lin_", "40 25"},
                      KindCase{"quad_quad", "2\nquad\n2\n", "Quad_Quad_", "24 14"}),
    [](const auto& info) { return info.param.kind; });

}  // namespace
