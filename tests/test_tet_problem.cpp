// Problem files of tetrahedra through the real program, on both kinds and on distorted meshes:
// a linear u under an anisotropic tensor reproduced, a quadratic u reproduced by the quadratic
// kind, manufactured solutions converging at the kind's order (on curved quadratic elements
// too), two materials against their closed form, the fluxes of the faces and the source in
// balance, faces and elements listed either way round, one field on one thread, all cores and
// two ranks, and the input the run refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "element.h"
#include "gauss_rules.h"
#include "run_helpers.h"

namespace {

using Rows = std::vector<std::vector<double>>;
using Point = std::array<double, 3>;

// The tetrahedra of a box, linear or quadratic (mid-edge nodes numbered after the corners).
struct TetMesh {
  Rows X;
  std::vector<std::vector<int>> T;  // 1-based
  std::vector<int> region;          // of each element: 1 where its centre has x < Lx / 2, else 2
  bool quadratic = false;
};

// The box [0,Lx] x [0,Ly] x [0,Lz] in cells cut into six tetrahedra each (Kuhn split). The
// corners move by a smooth wave and by random offsets of up to `jiggle` cells; a corner on a
// side of the box, or on the plane x = Lx / 2 when `keep_middle`, moves only along it, so that
// the sides and that plane stay flat. Mid-edge nodes sit at the middles of their straight
// edges, or, when `curved`, follow the wave off them (curved elements, whose sides stay flat).
struct Box {
  std::array<int, 3> cells{4, 3, 3};
  Point size{2, 1, 1};
  bool quadratic = false;
  double wave = 0.03;  // of the box's size
  double jiggle = 0.2;
  bool curved = false;
  bool keep_middle = false;
  bool shuffled = false;
  unsigned seed = 1;
};

// det J of the map from the reference tetrahedron (corners 1, 2, 3 on the axes, 4 at the
// origin): positive for a tetrahedron listed as the kinds' node order has it.
double volume6(const Point& a, const Point& b, const Point& c, const Point& d) {
  const Point u{a[0] - d[0], a[1] - d[1], a[2] - d[2]};
  const Point v{b[0] - d[0], b[1] - d[1], b[2] - d[2]};
  const Point w{c[0] - d[0], c[1] - d[1], c[2] - d[2]};
  return u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) +
         u[2] * (v[0] * w[1] - v[1] * w[0]);
}

// C3D10's mid-edge nodes: 0-1, 1-2, 2-0, 0-3, 1-3, 2-3.
constexpr int kEdges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};

TetMesh make_box(const Box& b) {
  TetMesh m;
  m.quadratic = b.quadratic;
  const int nx = b.cells[0], ny = b.cells[1], nz = b.cells[2];
  const auto id = [&](int i, int j, int k) { return (k * (ny + 1) + j) * (nx + 1) + i; };
  std::mt19937 random(b.seed);
  std::uniform_real_distribution<double> offset(-1.0, 1.0);
  // The smooth part of the offsets at s in the unit cube, in the box's lengths; sin(2 pi s) is
  // 0 on the sides and the middle plane.
  const auto wave = [&](const Point& s, int d) {
    return b.wave * b.size[std::size_t(d)] * std::sin(2 * M_PI * s[std::size_t(d)]) *
           std::cos(M_PI * s[std::size_t((d + 1) % 3)] + 0.3) *
           std::cos(M_PI * s[std::size_t((d + 2) % 3)] - 0.2);
  };
  std::vector<std::array<int, 3>> grid;  // each corner's cell indices
  for (int k = 0; k <= nz; ++k)
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i) {
        const std::array<int, 3> index{i, j, k};
        const Point s{double(i) / nx, double(j) / ny, double(k) / nz};
        std::vector<double> p(3);
        for (int d = 0; d < 3; ++d) {
          const int n = b.cells[std::size_t(d)], at = index[std::size_t(d)];
          const bool flat = at == 0 || at == n || (d == 0 && b.keep_middle && 2 * at == n);
          const double jiggle = b.jiggle * offset(random) * b.size[std::size_t(d)] / n;
          p[std::size_t(d)] = b.size[std::size_t(d)] * s[std::size_t(d)] + (flat ? 0.0 : wave(s, d) + jiggle);
        }
        m.X.push_back(p);
        grid.push_back(index);
      }
  const auto point = [&](int node) {
    const auto& p = m.X[std::size_t(node) - 1];
    return Point{p[0], p[1], p[2]};
  };
  int order[3] = {0, 1, 2};
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) do {
          // The path from the cell's lowest corner to its highest, one axis a step.
          int c[3] = {i, j, k};
          std::vector<int> tet = {id(c[0], c[1], c[2]) + 1};
          for (int step = 0; step < 3; ++step) {
            ++c[order[step]];
            tet.push_back(id(c[0], c[1], c[2]) + 1);
          }
          if (volume6(point(tet[0]), point(tet[1]), point(tet[2]), point(tet[3])) < 0)
            std::swap(tet[2], tet[3]);
          m.T.push_back(tet);
        } while (std::next_permutation(order, order + 3));
  for (const auto& tet : m.T) {
    const double v = volume6(point(tet[0]), point(tet[1]), point(tet[2]), point(tet[3]));
    if (!(v > 0)) throw std::runtime_error("the box's distortion folds an element");
    double centre = 0;
    for (int c = 0; c < 4; ++c) centre += point(tet[std::size_t(c)])[0] / 4;
    m.region.push_back(centre < b.size[0] / 2 ? 1 : 2);
  }
  if (b.quadratic) {
    std::map<std::pair<int, int>, int> middle;
    for (auto& element : m.T) {
      const std::vector<int> corners = element;
      for (const auto& e : kEdges) {
        const int a = corners[std::size_t(e[0])], c = corners[std::size_t(e[1])];
        const auto key = std::minmax(a, c);
        auto it = middle.find(key);
        if (it == middle.end()) {
          const auto& p = m.X[std::size_t(a) - 1];
          const auto& q = m.X[std::size_t(c) - 1];
          std::vector<double> mid = {(p[0] + q[0]) / 2, (p[1] + q[1]) / 2, (p[2] + q[2]) / 2};
          if (b.curved) {
            const auto& ga = grid[std::size_t(a) - 1];
            const auto& gc = grid[std::size_t(c) - 1];
            Point sa, sc, sm;
            for (int d = 0; d < 3; ++d) {
              const double n = b.cells[std::size_t(d)];
              sa[std::size_t(d)] = ga[std::size_t(d)] / n;
              sc[std::size_t(d)] = gc[std::size_t(d)] / n;
              sm[std::size_t(d)] = (sa[std::size_t(d)] + sc[std::size_t(d)]) / 2;
            }
            for (int d = 0; d < 3; ++d)
              mid[std::size_t(d)] += wave(sm, d) - (wave(sa, d) + wave(sc, d)) / 2;
          }
          m.X.push_back(mid);
          it = middle.emplace(key, int(m.X.size())).first;
        }
        element.push_back(it->second);
      }
    }
  }
  if (b.shuffled) {
    std::vector<int> to(m.X.size());
    std::iota(to.begin(), to.end(), 1);
    std::shuffle(to.begin(), to.end(), std::mt19937(7));
    Rows X(m.X.size());
    for (std::size_t k = 0; k < X.size(); ++k) X[std::size_t(to[k]) - 1] = m.X[k];
    m.X = X;
    for (auto& element : m.T)
      for (int& node : element) node = to[std::size_t(node) - 1];
  }
  return m;
}

std::string rows_text(const std::vector<std::vector<int>>& rows) {
  std::string text;
  for (const auto& row : rows) {
    for (std::size_t j = 0; j < row.size(); ++j) text += (j ? " " : "") + std::to_string(row[j]);
    text += "\n";
  }
  return text;
}

// The boundary faces of the mesh on the plane coordinate c = value, each listed as an element
// has it (corners, then for the quadratic kind the middles of 1-2, 2-3, 3-1).
std::vector<std::vector<int>> faces_on(const TetMesh& m, int c, double value) {
  static constexpr int kFaces[4][3] = {{0, 1, 2}, {0, 1, 3}, {1, 2, 3}, {0, 2, 3}};
  static constexpr int kMiddle[4][4] = {{-1, 4, 6, 7}, {4, -1, 5, 8}, {6, 5, -1, 9}, {7, 8, 9, -1}};
  std::vector<std::vector<int>> faces;
  for (const auto& element : m.T)
    for (const auto& f : kFaces) {
      bool on = true;
      for (int k : f) on = on && std::abs(m.X[std::size_t(element[std::size_t(k)]) - 1][std::size_t(c)] - value) < 1e-12;
      if (!on) continue;
      std::vector<int> face = {element[std::size_t(f[0])], element[std::size_t(f[1])], element[std::size_t(f[2])]};
      if (m.quadratic)
        for (int k = 0; k < 3; ++k) face.push_back(element[std::size_t(kMiddle[f[k]][f[(k + 1) % 3]])]);
      faces.push_back(face);
    }
  return faces;
}

std::vector<std::vector<int>> nodes_on(const TetMesh& m, int c, double value) {
  std::vector<std::vector<int>> nodes;
  for (std::size_t k = 0; k < m.X.size(); ++k)
    if (std::abs(m.X[k][std::size_t(c)] - value) < 1e-12) nodes.push_back({int(k) + 1});
  return nodes;
}

// The nodes on any of the sides c = value.
std::vector<std::vector<int>> nodes_on(const TetMesh& m, const std::vector<std::pair<int, double>>& sides) {
  std::vector<std::vector<int>> nodes;
  for (std::size_t k = 0; k < m.X.size(); ++k) {
    bool on = false;
    for (const auto& [c, value] : sides) on = on || std::abs(m.X[k][std::size_t(c)] - value) < 1e-12;
    if (on) nodes.push_back({int(k) + 1});
  }
  return nodes;
}

void write_mesh(const fs::path& dir, const TetMesh& m) {
  std::string nodes;
  char line[128];
  for (const auto& p : m.X) {
    std::snprintf(line, sizeof line, "%.17g %.17g %.17g\n", p[0], p[1], p[2]);
    nodes += line;
  }
  write_text(dir / "nodes.dat", nodes);
  write_text(dir / "elements.dat", rows_text(m.T));
}

const char* kind_name(const TetMesh& m) { return m.quadratic ? "tet_quad" : "tet_linear"; }

std::string mesh_table(const TetMesh& m) {
  return std::string("[mesh]\nkind = \"") + kind_name(m) +
         "\"\nnodes = \"nodes.dat\"\nelements = \"elements.dat\"\n";
}

// u = 1 + x + 2y - z under K = [[3,1,0],[1,2,0.5],[0,0.5,1]]: K grad u = (5, 4.5, 0), held at
// x = 0, its flux n.K grad u given on the faces x = 2 and y = 0, 1.
const char* kLinearGroups = R"([[dirichlet]]
name = "left"
nodes = "left.dat"
value = "1 + x + 2*y - z"
[[flux]]
name = "right"
faces = "right.dat"
value = 5
[[flux]]
name = "front"
faces = "front.dat"
value = -4.5
[[flux]]
name = "back"
faces = "back.dat"
value = 4.5
)";

void write_linear_problem(const fs::path& dir, const TetMesh& m) {
  write_mesh(dir, m);
  write_text(dir / "left.dat", rows_text(nodes_on(m, 0, 0.0)));
  write_text(dir / "right.dat", rows_text(faces_on(m, 0, 2.0)));
  write_text(dir / "front.dat", rows_text(faces_on(m, 1, 0.0)));
  write_text(dir / "back.dat", rows_text(faces_on(m, 1, 1.0)));
  write_text(dir / "problem.toml", "conductivity = [[3, 1, 0], [1, 2, 0.5], [0, 0.5, 1]]\n" +
                                       mesh_table(m) + kLinearGroups);
}

RunResult solve(const fs::path& dir) {
  return run_in(dir, quoted(FEM_DIFFUSION_EXE) + " --problem problem.toml", "");
}

// The largest difference from the exact field, relative to 1 + |u| (the file keeps nine
// digits).
double largest_error(const TetMesh& m, const std::vector<double>& u,
                     const std::function<double(const std::vector<double>&)>& exact) {
  EXPECT_EQ(u.size(), m.X.size());
  double error = 0;
  for (std::size_t k = 0; k < std::min(u.size(), m.X.size()); ++k)
    error = std::max(error, std::abs(u[k] - exact(m.X[k])) / (1 + std::abs(exact(m.X[k]))));
  return error;
}

// The rows of a section of the result file's CELL_DATA ("VECTORS flux double", ...).
Rows cell_rows(const fs::path& file, const std::string& header, std::size_t n) {
  std::istringstream in(read_text(file));
  std::string line;
  while (std::getline(in, line) && line.rfind(header, 0) != 0) {
  }
  if (header.rfind("SCALARS", 0) == 0) std::getline(in, line);  // LOOKUP_TABLE
  Rows rows;
  while (rows.size() < n && std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<double> row;
    for (double v; fields >> v;) row.push_back(v);
    rows.push_back(row);
  }
  return rows;
}

// The number after `label` in the summary line that starts with `line`.
double summary_value(const std::string& summary, const std::string& line, const std::string& label) {
  const auto at = summary.find(line);
  if (at == std::string::npos) return NAN;
  const std::string rest = summary.substr(at, summary.find('\n', at) - at);
  const auto value = rest.find(label);
  return value == std::string::npos ? NAN : std::stod(rest.substr(value + label.size()));
}

// Both kinds, one behaviour a test.
class OnBothKinds : public testing::TestWithParam<bool> {
 protected:
  bool quadratic() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Tetrahedra, OnBothKinds, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "tet_quad" : "tet_linear"; });

// Straight-sided elements: on curved ones the standard rules integrate the stiffness only
// nearly (they converge at their order, below).
TEST_P(OnBothKinds, LinearFieldUnderAnAnisotropicTensorFromFluxFaces) {
  TempDir dir;
  Box box;
  box.quadratic = quadratic();
  box.shuffled = true;
  const TetMesh m = make_box(box);
  write_linear_problem(dir.path(), m);
  const RunResult r = solve(dir.path());
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_NE(r.errors.find("group right (flux): " + std::to_string(faces_on(m, 0, 2.0).size()) +
                          " faces, area 1, flux 5\n"),
            std::string::npos)
      << r.errors;
  const fs::path vtk = dir / "MyParaviewFile.vtk";
  EXPECT_LT(largest_error(m, vtk_point_values(vtk),
                          [](const std::vector<double>& p) { return 1 + p[0] + 2 * p[1] - p[2]; }),
            1e-8);
  // Each element's flux -K grad u, and VTK's tetrahedra of the kind.
  const Rows flux = cell_rows(vtk, "VECTORS flux", m.T.size());
  ASSERT_EQ(flux.size(), m.T.size());
  for (const auto& q : flux) {
    ASSERT_EQ(q.size(), 3u);
    EXPECT_NEAR(q[0], -5, 1e-7);
    EXPECT_NEAR(q[1], -4.5, 1e-7);
    EXPECT_NEAR(q[2], 0, 1e-7);
  }
  EXPECT_NE(read_text(vtk).find(quadratic() ? "\n   24 \n" : "\n   10 \n"), std::string::npos);
}

// u = 1 + x + 2y - z + xy + z^2 under the tensor: K grad u = (5 + x + 3y, 4.5 + 2x + y + z,
// x/2 + 2z), div K grad u = 4. Its flux given on x = 2 and y = 0, its values on the rest.
TEST(QuadraticTetrahedra, ReproduceAQuadraticFieldWithASourceAndVaryingFluxes) {
  TempDir dir;
  Box box;
  box.quadratic = true;
  box.shuffled = true;
  const TetMesh m = make_box(box);
  write_mesh(dir.path(), m);
  write_text(dir / "held.dat", rows_text(nodes_on(m, {{0, 0.0}, {1, 1.0}, {2, 0.0}, {2, 1.0}})));
  write_text(dir / "right.dat", rows_text(faces_on(m, 0, 2.0)));
  write_text(dir / "front.dat", rows_text(faces_on(m, 1, 0.0)));
  write_text(dir / "problem.toml",
             "conductivity = [[3, 1, 0], [1, 2, 0.5], [0, 0.5, 1]]\nsource = -4\n" + mesh_table(m) +
                 "[[dirichlet]]\nname = \"held\"\nnodes = \"held.dat\"\n"
                 "value = \"1 + x + 2*y - z + x*y + z^2\"\n"
                 "[[flux]]\nname = \"right\"\nfaces = \"right.dat\"\nvalue = \"7 + 3*y\"\n"
                 "[[flux]]\nname = \"front\"\nfaces = \"front.dat\"\nvalue = \"-(4.5 + 2*x + z)\"\n");
  const RunResult r = solve(dir.path());
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_LT(largest_error(m, vtk_point_values(dir / "MyParaviewFile.vtk"),
                          [](const std::vector<double>& p) {
                            return 1 + p[0] + 2 * p[1] - p[2] + p[0] * p[1] + p[2] * p[2];
                          }),
            1e-8);
  // The integrals of the fluxes over their sides: 7 + 3/2 and -(4.5 * 2 + 4 + 1).
  EXPECT_NEAR(summary_value(r.errors, "group right (flux)", "flux "), 8.5, 1e-5) << r.errors;
  EXPECT_NEAR(summary_value(r.errors, "group front (flux)", "flux "), -14, 1e-5) << r.errors;
}

// The L2 norm of u_h - u over the mesh, u_h interpolated by the kind's shape functions, by a
// rule of twice the kind's order + 2 on the isoparametric map.
double l2_error(const TetMesh& m, const std::vector<double>& u,
                const std::function<double(const std::vector<double>&)>& exact) {
  const auto reference = find_element_kind(kind_name(m))->make_reference();
  const RuleTables t = tables_at(*reference, tetrahedron_rule(m.quadratic ? 6 : 4));
  const Eigen::Index n_en = t.N.cols();
  double sum = 0;
  Eigen::MatrixXd Xe(n_en, 3);
  Eigen::VectorXd ue(n_en);
  for (const auto& element : m.T) {
    for (Eigen::Index i = 0; i < n_en; ++i) {
      const std::size_t node = std::size_t(element[std::size_t(i)]) - 1;
      Xe.row(i) << m.X[node][0], m.X[node][1], m.X[node][2];
      ue(i) = u[node];
    }
    for (Eigen::Index q = 0; q < t.N.rows(); ++q) {
      const Eigen::RowVector3d x = t.N.row(q) * Xe;
      const double detJ = (t.dN.middleRows(3 * q, 3) * Xe).determinant();
      const double e = t.N.row(q).dot(ue) - exact({x(0), x(1), x(2)});
      sum += t.gauss_weights(0, q) * std::abs(detJ) * e * e;
    }
  }
  return std::sqrt(sum);
}

// u = sin(2x) cos(y) exp(z/2) under k = 2 on the unit cube from its source, its flux on x = 1
// and its values on the other sides; the quadratic elements are curved. The L2 error, on three
// meshes each of half the cells' size, falls at the kind's order + 1.
TEST_P(OnBothKinds, ManufacturedSolutionConvergesAtTheKindsOrder) {
  const auto exact = [](const std::vector<double>& p) {
    return std::sin(2 * p[0]) * std::cos(p[1]) * std::exp(p[2] / 2);
  };
  const int coarsest = quadratic() ? 3 : 4;
  std::vector<double> errors;
  for (int n : {coarsest, 2 * coarsest, 4 * coarsest}) {
    SCOPED_TRACE(n);
    TempDir dir;
    Box box;
    box.cells = {n, n, n};
    box.size = {1, 1, 1};
    box.quadratic = quadratic();
    box.curved = true;
    box.jiggle = 0.1;
    const TetMesh m = make_box(box);
    write_mesh(dir.path(), m);
    write_text(dir / "held.dat",
               rows_text(nodes_on(m, {{0, 0.0}, {1, 0.0}, {1, 1.0}, {2, 0.0}, {2, 1.0}})));
    write_text(dir / "right.dat", rows_text(faces_on(m, 0, 1.0)));
    write_text(dir / "problem.toml",
               "conductivity = 2\nsource = \"9.5*sin(2*x)*cos(y)*exp(z/2)\"\n" + mesh_table(m) +
                   "[[dirichlet]]\nname = \"held\"\nnodes = \"held.dat\"\n"
                   "value = \"sin(2*x)*cos(y)*exp(z/2)\"\n"
                   "[[flux]]\nname = \"right\"\nfaces = \"right.dat\"\n"
                   "value = \"4*cos(2)*cos(y)*exp(z/2)\"\n");
    const RunResult r = solve(dir.path());
    ASSERT_EQ(r.status, 0) << r.output << r.errors;
    const std::vector<double> u = vtk_point_values(dir / "MyParaviewFile.vtk");
    ASSERT_EQ(u.size(), m.X.size());
    errors.push_back(l2_error(m, u, exact));
  }
  for (std::size_t k = 1; k < errors.size(); ++k)
    EXPECT_GT(std::log2(errors[k - 1] / errors[k]), quadratic() ? 2.7 : 1.8)
        << "errors " << errors[0] << " " << errors[1] << " " << errors[2];
}

// The unit cube of conductivity 1 for x < 1/2 and diag(4, 1, 2) beyond, held at 0 on x = 0 and
// at 1 on x = 1, insulated on the rest: u = 1.6 x, then 0.8 + 0.4 (x - 1/2), a flux of 1.6
// through both materials.
TEST_P(OnBothKinds, TwoMaterialsGiveTheirClosedForm) {
  TempDir dir;
  Box box;
  box.cells = {4, 3, 3};
  box.size = {1, 1, 1};
  box.quadratic = quadratic();
  box.keep_middle = true;
  const TetMesh m = make_box(box);
  write_mesh(dir.path(), m);
  std::string regions;
  for (const int r : m.region) regions += std::to_string(r) + "\n";
  write_text(dir / "regions.dat", regions);
  write_text(dir / "left.dat", rows_text(nodes_on(m, 0, 0.0)));
  write_text(dir / "right.dat", rows_text(nodes_on(m, 0, 1.0)));
  write_text(dir / "problem.toml",
             mesh_table(m) + "regions = \"regions.dat\"\n"
                             "[[material]]\nregion = 1\nconductivity = 1\n"
                             "[[material]]\nregion = 2\nconductivity = [[4, 0, 0], [0, 1, 0], [0, 0, 2]]\n"
                             "[[dirichlet]]\nname = \"left\"\nnodes = \"left.dat\"\nvalue = 0\n"
                             "[[dirichlet]]\nname = \"right\"\nnodes = \"right.dat\"\nvalue = 1\n");
  const RunResult r = solve(dir.path());
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  const fs::path vtk = dir / "MyParaviewFile.vtk";
  EXPECT_LT(largest_error(m, vtk_point_values(vtk),
                          [](const std::vector<double>& p) {
                            return p[0] < 0.5 ? 1.6 * p[0] : 0.8 + 0.4 * (p[0] - 0.5);
                          }),
            1e-8);
  EXPECT_NEAR(summary_value(r.errors, "group left (dirichlet)", "flux "), -1.6, 1e-5) << r.errors;
  EXPECT_NEAR(summary_value(r.errors, "group right (dirichlet)", "flux "), 1.6, 1e-5) << r.errors;
  const Rows flux = cell_rows(vtk, "VECTORS flux", m.T.size());
  const Rows region = cell_rows(vtk, "SCALARS region", m.T.size());
  ASSERT_EQ(flux.size(), m.T.size());
  ASSERT_EQ(region.size(), m.T.size());
  for (std::size_t e = 0; e < m.T.size(); ++e) {
    ASSERT_EQ(region[e], std::vector<double>{double(m.region[e])}) << "element " << e + 1;
    ASSERT_EQ(flux[e].size(), 3u);
    EXPECT_NEAR(flux[e][0], -1.6, 1e-7) << "element " << e + 1;
    EXPECT_NEAR(std::abs(flux[e][1]) + std::abs(flux[e][2]), 0, 1e-7) << "element " << e + 1;
  }
}

// A source s = 1 + xy (integral 3), fluxes y z on x = 2 (integral 1/4) and x^2 on y = 0
// (8/3), convection to 2 on z = 1 with h = 1 + x, u = y on x = 0.
void write_sourced_problem(const fs::path& dir, const TetMesh& m) {
  write_mesh(dir, m);
  write_text(dir / "left.dat", rows_text(nodes_on(m, 0, 0.0)));
  write_text(dir / "right.dat", rows_text(faces_on(m, 0, 2.0)));
  write_text(dir / "front.dat", rows_text(faces_on(m, 1, 0.0)));
  write_text(dir / "top.dat", rows_text(faces_on(m, 2, 1.0)));
  write_text(dir / "problem.toml",
             "conductivity = [[3, 1, 0], [1, 2, 0.5], [0, 0.5, 1]]\nsource = \"1 + x*y\"\n" +
                 mesh_table(m) +
                 "[[dirichlet]]\nname = \"left\"\nnodes = \"left.dat\"\nvalue = \"y\"\n"
                 "[[flux]]\nname = \"right\"\nfaces = \"right.dat\"\nvalue = \"y*z\"\n"
                 "[[flux]]\nname = \"front\"\nfaces = \"front.dat\"\nvalue = \"x^2\"\n"
                 "[[robin]]\nname = \"top\"\nfaces = \"top.dat\"\nh = \"1 + x\"\nu_ext = 2\n");
}

TEST_P(OnBothKinds, FaceFluxesAndTheSourceBalance) {
  TempDir dir;
  Box box;
  box.quadratic = quadratic();
  const TetMesh m = make_box(box);
  write_sourced_problem(dir.path(), m);
  const RunResult r = solve(dir.path());
  ASSERT_EQ(r.status, 0) << r.output << r.errors;
  const std::string& s = r.errors;
  EXPECT_NEAR(summary_value(s, "source integral", "integral "), 3, 1e-5) << s;
  EXPECT_NEAR(summary_value(s, "group right (flux)", "flux "), 0.25, 1e-6) << s;
  EXPECT_NEAR(summary_value(s, "group front (flux)", "flux "), 8.0 / 3, 1e-5) << s;
  EXPECT_NEAR(summary_value(s, "group right (flux)", "area "), 1, 1e-6) << s;
  EXPECT_NEAR(summary_value(s, "group front (flux)", "area "), 2, 1e-6) << s;
  EXPECT_NEAR(summary_value(s, "group top (robin)", "area "), 2, 1e-6) << s;
  // What the source brings in leaves through the faces and the held nodes.
  double sum = summary_value(s, "source integral", "integral ");
  for (const char* group : {"left (dirichlet)", "right (flux)", "front (flux)", "top (robin)"})
    sum += summary_value(s, std::string("group ") + group, "flux ");
  EXPECT_NEAR(sum, 0, 1e-4) << s;  // the summary keeps six digits
  EXPECT_LT(std::abs(summary_value(s, "source integral", "balance ")), 1e-9) << s;
}

// Faces listed the other way round or from another corner, and elements listed with two
// corners exchanged (so mirrored, the mesh of both orientations), change nothing.
TEST_P(OnBothKinds, FaceOrderAndElementOrientationChangeNothing) {
  TempDir dir;
  Box box;
  box.quadratic = quadratic();
  box.shuffled = true;
  const TetMesh m = make_box(box);
  write_sourced_problem(dir.path(), m);
  const RunResult first = solve(dir.path());
  ASSERT_EQ(first.status, 0) << first.output << first.errors;
  const std::vector<double> expected = vtk_point_values(dir / "MyParaviewFile.vtk");

  // Corners a b c (middles ab bc ca) as a c b (ca bc ab) or b c a (bc ca ab).
  for (const char* file : {"right.dat", "front.dat", "top.dat"}) {
    std::vector<std::vector<int>> faces;
    for (const auto& row : read_rows(dir / file)) {
      std::vector<int> f(row.begin(), row.end());
      if (faces.size() % 2 == 0)
        f = m.quadratic ? std::vector<int>{f[0], f[2], f[1], f[5], f[4], f[3]}
                        : std::vector<int>{f[0], f[2], f[1]};
      else
        f = m.quadratic ? std::vector<int>{f[1], f[2], f[0], f[4], f[5], f[3]}
                        : std::vector<int>{f[1], f[2], f[0]};
      faces.push_back(f);
    }
    write_text(dir / file, rows_text(faces));
  }
  // Corners 0 and 1 exchanged in every third element, 2 and 3 in the next, their mid-edge
  // nodes with them.
  static const std::array<std::array<int, 10>, 2> kSwaps = {
      {{1, 0, 2, 3, 4, 6, 5, 8, 7, 9}, {0, 1, 3, 2, 4, 8, 7, 6, 5, 9}}};
  TetMesh mirrored = m;
  for (std::size_t e = 0; e < m.T.size(); ++e) {
    if (e % 3 == 0) continue;
    for (std::size_t i = 0; i < m.T[e].size(); ++i)
      mirrored.T[e][i] = m.T[e][std::size_t(kSwaps[e % 3 - 1][i])];
  }
  write_mesh(dir.path(), mirrored);
  const RunResult second = solve(dir.path());
  ASSERT_EQ(second.status, 0) << second.output << second.errors;
  const std::vector<double> u = vtk_point_values(dir / "MyParaviewFile.vtk");
  ASSERT_EQ(u.size(), expected.size());
  double largest = 0;
  for (const double v : expected) largest = std::max(largest, std::abs(v));
  for (std::size_t k = 0; k < u.size(); ++k)  // the file keeps nine digits
    ASSERT_NEAR(u[k], expected[k], 1e-8 * std::abs(expected[k]) + 1e-9 * largest) << "node " << k + 1;
  const auto groups = [](const std::string& summary) {  // up to the balance, a rounding error
    return summary.substr(summary.find("group "), summary.find("; balance") - summary.find("group "));
  };
  EXPECT_EQ(groups(second.errors), groups(first.errors));
}

// The sparse path with the nodes numbered at random (so renumbered along the curve in space),
// a Robin side and a source: one thread, all cores and two ranks under mpirun, which share the
// assembly and the solve, give one field.
TEST_P(OnBothKinds, OneThreadAllCoresAndTwoRanksGiveOneField) {
  TempDir dir;
  Box box;
  box.cells = quadratic() ? std::array<int, 3>{8, 5, 5} : std::array<int, 3>{14, 9, 9};
  box.quadratic = quadratic();
  box.shuffled = true;
  const TetMesh m = make_box(box);
  ASSERT_GT(m.X.size(), 1000u);  // past the dense path
  write_sourced_problem(dir.path(), m);
  const std::string command = " --problem problem.toml --output u.vtk";
  const std::vector<std::string> runs = {
      quoted(FEM_DIFFUSION_EXE), "OMP_NUM_THREADS=1 " + quoted(FEM_DIFFUSION_EXE),
#ifdef FEM_MPIEXEC
      mpirun(2),
#endif
  };
  std::vector<double> first;
  for (const std::string& run : runs) {
    SCOPED_TRACE(run);
    const RunResult r = run_in(dir.path(), run + command, "");
    ASSERT_EQ(r.status, 0) << r.output << r.errors;
    EXPECT_NE(r.errors.find("sparse path, conjugate gradients with BoomerAMG"), std::string::npos) << r.errors;
    EXPECT_EQ(r.errors.find("solved in this process"), std::string::npos) << r.errors;
    const std::vector<double> u = vtk_point_values(dir / "u.vtk");
    ASSERT_EQ(u.size(), m.X.size());
    if (first.empty()) {
      first = u;
      continue;
    }
    double largest = 0;
    for (const double v : first) largest = std::max(largest, std::abs(v));
    for (std::size_t k = 0; k < u.size(); ++k)  // the file keeps nine digits
      ASSERT_NEAR(u[k], first[k], 1e-8 * std::abs(first[k]) + 1e-9 * largest) << "node " << k + 1;
  }
}

// Each refused with one Error line, the result of an earlier run left as it was.
TEST(TetProblem, BadInputRefused) {
  struct Case {
    const char* what;
    bool quadratic;
    // Spoils the problem written in the folder; returns the line (or the start of the line)
    // that refuses it.
    std::function<std::string(const fs::path&, TetMesh&)> spoil;
  };
  const auto first_face = [](const TetMesh& m) { return faces_on(m, 0, 2.0).front(); };
  const auto faces = [](const fs::path& dir, const std::vector<std::vector<int>>& rows) {
    write_text(dir / "right.dat", rows_text(rows));
  };
  const auto nodes = [](const std::vector<int>& face) {
    std::string text;
    for (const int node : face) text += (text.empty() ? "" : " ") + std::to_string(node);
    return text;
  };
  const std::vector<Case> cases = {
      {"a face that is no face of any element", false,
       [&](const fs::path& dir, TetMesh& m) {
         std::vector<int> across = first_face(m);  // two corners of a face and a node of none
         across[2] = 1;
         faces(dir, {first_face(m), across});
         return "Error: right.dat line 2: the face " + nodes(across) + " is no face of any element";
       }},
      {"a face whose middles are those of another face", true,
       [&](const fs::path& dir, TetMesh& m) {
         std::vector<int> swapped = first_face(m);
         std::swap(swapped[3], swapped[4]);
         faces(dir, {swapped});
         return "Error: right.dat line 1: the face " + nodes(swapped) +
                " (corners, then the middles of 1-2, 2-3, 3-1) is no face of any element";
       }},
      {"four columns in a face file of linear tetrahedra", false,
       [&](const fs::path& dir, TetMesh& m) {
         std::vector<int> four = first_face(m);
         four.push_back(four[0]);
         faces(dir, {four});
         return std::string("Error: right.dat line 1: expected 3 numbers, found 4");
       }},
      {"the faces of quadratic tetrahedra for linear ones", false,
       [&](const fs::path& dir, TetMesh& m) {
         std::vector<int> six = first_face(m);
         six.insert(six.end(), six.begin(), six.end());
         faces(dir, {first_face(m), six});
         return std::string("Error: right.dat line 2: expected 3 numbers, found 6");
       }},
      {"the faces of linear tetrahedra for quadratic ones", true,
       [&](const fs::path& dir, TetMesh& m) {
         std::vector<int> three = first_face(m);
         three.resize(3);
         faces(dir, {three});
         return std::string("Error: right.dat line 1: expected 6 numbers, found 3");
       }},
      // A linear tetrahedron's Jacobian is constant: listed inside out it is a mirrored one,
      // accepted, and on its way there it is flat.
      {"a linear tetrahedron all but inside out: its fourth corner a hair off the plane of the others",
       false,
       [&](const fs::path& dir, TetMesh& m) {
         std::vector<double> apex(3);
         const auto& T = m.T[2];
         for (std::size_t d = 0; d < 3; ++d) {
           double centre = 0;
           for (std::size_t k = 0; k < 3; ++k) centre += m.X[std::size_t(T[k]) - 1][d] / 3;
           apex[d] = centre + 1e-9 * (m.X[std::size_t(T[3]) - 1][d] - centre);
         }
         m.X.push_back(apex);
         m.T[2][3] = int(m.X.size());
         write_mesh(dir, m);
         return std::string(
             "Error: elements.dat line 3: element too thin to be integrated in double precision "
             "(its Jacobian's condition number is ");
       }},
      // A quadratic one folds: a mid-edge node pushed past three quarters of its edge turns
      // det J negative at the corner it nears, while it stays positive at the Gauss points.
      {"a quadratic tetrahedron folded by a mid-edge node pushed towards a corner", true,
       [&](const fs::path& dir, TetMesh& m) {
         const auto& T = m.T[2];
         const auto& a = m.X[std::size_t(T[0]) - 1];
         const auto& b = m.X[std::size_t(T[1]) - 1];
         auto& middle = m.X[std::size_t(T[4]) - 1];
         for (std::size_t d = 0; d < 3; ++d) middle[d] = a[d] + 0.9 * (b[d] - a[d]);
         write_mesh(dir, m);
         // The elements that share the edge fold too; the one first listed is named.
         std::size_t first = 0;
         while (std::find(m.T[first].begin(), m.T[first].end(), T[4]) == m.T[first].end()) ++first;
         return "Error: elements.dat line " + std::to_string(first + 1) +
                ": folded element: its Jacobian determinant is positive at some of its Gauss "
                "points and nodes and negative at others";
       }},
      {"a problem file of tetrahedra naming edge files", false,
       [&](const fs::path& dir, TetMesh&) {
         std::string text = read_text(dir / "problem.toml");
         text.replace(text.find("faces = \"right.dat\""), 19, "edges = \"right.dat\"");
         write_text(dir / "problem.toml", text);
         return std::string(
             "Error: problem.toml:12: flux[1].edges: a tet_linear mesh has boundary faces: name "
             "the face file with faces");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Box box;
    box.cells = {2, 2, 2};
    box.quadratic = c.quadratic;
    TetMesh m = make_box(box);
    write_linear_problem(dir.path(), m);
    const std::string line = c.spoil(dir.path(), m);
    write_text(dir / "MyParaviewFile.vtk", "an earlier result\n");
    const RunResult r = solve(dir.path());
    EXPECT_EQ(r.status, 1) << r.output;
    const auto at = r.output.find(line);
    ASSERT_NE(at, std::string::npos) << r.output;
    EXPECT_EQ(r.output.rfind('\n', r.output.size() - 2) + 1, at) << r.output;  // the last line
    EXPECT_EQ(r.output.find("Error"), at) << r.output;
    EXPECT_EQ(read_text(dir / "MyParaviewFile.vtk"), "an earlier result\n");
  }
}
}  // namespace
