// Runs the built fem_meshgen and checks the meshes it writes against closed forms.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run_helpers.h"

namespace {

using Table = std::vector<std::vector<double>>;

// Runs the program through the shell, so args may hold several options split at spaces, and sends
// both output streams to log for the caller to read. Gives -1 when the shell did not exit
// normally, which matches neither expected code, 0 or 2.
int run_meshgen(const std::string& args, const fs::path& log) {
  const std::string cmd = std::string(FEM_MESHGEN_EXE) + " " + args + " >" + log.string() + " 2>&1";
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads a matrix file, checking the layout the solver's line count relies on: every row ends
// with a newline, no empty line, the same column count on every row.
Table read_table(const fs::path& p, std::size_t cols) {
  const std::string text = read_text(p);
  Table rows;
  // An empty file gives no rows, which is the right result for a Dirichlet file in mode "none".
  // Returning here also keeps back() from being called on an empty string.
  if (text.empty()) return rows;
  EXPECT_EQ(text.back(), '\n') << p;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    EXPECT_FALSE(line.empty()) << p << " has an empty line";
    std::istringstream ls(line);
    std::vector<double> row;
    double v;
    while (ls >> v) row.push_back(v);
    EXPECT_EQ(row.size(), cols) << p << ": " << line;
    rows.push_back(row);
  }
  return rows;
}

// One mesh to generate and what it should look like. The fields dirichlet and clockwise are not
// passed to the program: they state the expected effect of extra, so the two must be changed
// together.
struct Case {
  const char* kind;
  const char* prefix;
  long nx, ny, nz;  // nz = 0 for plane kinds
  double lx, ly, lz;
  const char* extra;      // options beyond the cell counts and size
  const char* dirichlet;  // "left", "bottom-half" or "none"
  bool clockwise;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.kind << " " << c.nx << " " << c.ny << " " << c.nz << " " << c.extra;
}

bool quadratic(const Case& c) {
  return std::string(c.kind) == "tri_quad" || std::string(c.kind) == "quad_quad";
}
bool triangles(const Case& c) { return std::string(c.kind).rfind("tri_", 0) == 0; }

class MeshgenCase : public ::testing::TestWithParam<Case> {};

TEST_P(MeshgenCase, WritesAConsistentMesh) {
  const Case& c = GetParam();
  TempDir tmp;
  const bool tet = c.nz > 0;
  std::ostringstream args;
  args << c.kind << " " << c.nx << " " << c.ny;
  if (tet) args << " " << c.nz;
  args << " --size " << c.lx << " " << c.ly;
  if (tet) args << " " << c.lz;
  args << " " << c.extra << " " << (tmp.path() / "out").string();
  ASSERT_EQ(run_meshgen(args.str(), tmp.path() / "log"), 0) << read_text(tmp.path() / "log");
  const fs::path dir = tmp.path() / "out" / "InputMesh";
  const std::string pre = (dir / c.prefix).string();

  // Comparing whole sets catches a surplus file as well as a missing one. Tetrahedral meshes have
  // no boundary files.
  std::set<std::string> files, expected;
  for (const auto& e : fs::directory_iterator(dir)) files.insert(e.path().filename().string());
  for (const char* f : {"_Nodes.dat", "_Elements.dat"}) expected.insert(c.prefix + std::string(f));
  if (!tet)
    for (const char* f : {"_BCInlet.dat", "_BCOutlet.dat", "_BCDir.dat"})
      expected.insert(c.prefix + std::string(f));
  EXPECT_EQ(files, expected);

  const bool quad = quadratic(c), tri = triangles(c);
  const long nx = c.nx, ny = c.ny, nz = c.nz;
  // Expected counts from the grid. tri_quad 4 by 3 has 9 * 7 = 63 nodes and 24 elements; quad_quad
  // 3 by 5 has 7 * 11 - 15 = 62 nodes, because its elements have no centre node; tet_linear 3 by 2
  // by 4 has 4 * 3 * 5 = 60 nodes and 6 * 24 = 144 elements.
  long nodes, elements, corners;
  if (tet)
    nodes = (nx + 1) * (ny + 1) * (nz + 1), elements = 6 * nx * ny * nz, corners = 4;
  else if (!quad)
    nodes = (nx + 1) * (ny + 1), elements = (tri ? 2 : 1) * nx * ny, corners = tri ? 3 : 4;
  else
    nodes = (2 * nx + 1) * (2 * ny + 1) - (tri ? 0 : nx * ny), elements = (tri ? 2 : 1) * nx * ny,
    corners = tri ? 3 : 4;
  // A plane element has as many edges as corners, and a quadratic one adds one node per edge.
  const std::size_t per_element = static_cast<std::size_t>(quad ? 2 * corners : corners);

  const Table X = read_table(pre + "_Nodes.dat", tet ? 3 : 2);
  const Table T = read_table(pre + "_Elements.dat", per_element);
  ASSERT_EQ(static_cast<long>(X.size()), nodes);
  ASSERT_EQ(static_cast<long>(T.size()), elements);

  std::vector<bool> used(X.size(), false);
  for (const auto& row : T)
    for (double k : row) {
      // Node numbers start at 1 and are read as doubles, so whole values are checked too. The
      // check is fatal because the next line indexes with k - 1.
      ASSERT_TRUE(k >= 1 && k <= nodes && k == std::floor(k)) << k;
      used[static_cast<std::size_t>(k) - 1] = true;
    }
  EXPECT_EQ(std::count(used.begin(), used.end(), false), 0) << "unused nodes";

  // Returns a copy of the row; the references p and q below keep their copies alive.
  auto node = [&](double k) { return X[static_cast<std::size_t>(k) - 1]; };
  // The midpoint tolerance grows with the largest side: 3e-14 for a 3 by 2 domain.
  const double scale = std::max({c.lx, c.ly, c.lz});
  auto expect_midpoint = [&](double a, double m, double b) {
    for (std::size_t d = 0; d < 2; ++d)
      EXPECT_NEAR(node(m)[d], 0.5 * (node(a)[d] + node(b)[d]), 1e-14 * scale)
          << a << " " << m << " " << b;
  };

  // Orientation and total measure; quadratic mid-side nodes at the midpoints of their corners.
  const double sign = c.clockwise ? -1.0 : 1.0;
  double measure = 0.0;
  for (const auto& row : T) {
    double m = 0.0;
    if (tet) {
      // Reference corners (1,0,0), (0,1,0), (0,0,1), (0,0,0): volume from the last node.
      double e[3][3];
      for (int r = 0; r < 3; ++r)
        for (int d = 0; d < 3; ++d) e[r][d] = node(row[r])[d] - node(row[3])[d];
      // The determinant of the three edge vectors over 6. The reference corners give the identity
      // matrix, so the volume is +1/6; swapping two corners turns the sign.
      m = (e[0][0] * (e[1][1] * e[2][2] - e[1][2] * e[2][1]) -
           e[0][1] * (e[1][0] * e[2][2] - e[1][2] * e[2][0]) +
           e[0][2] * (e[1][0] * e[2][1] - e[1][1] * e[2][0])) /
          6.0;
    } else {
      for (long k = 0; k < corners; ++k) {
        const auto& p = node(row[k]);
        const auto& q = node(row[(k + 1) % corners]);
        // Shoelace sum over the corners, positive when they run counterclockwise: (0,0), (1,0),
        // (1,1) gives 0 + 0.5 + 0 = 0.5.
        m += 0.5 * (p[0] * q[1] - q[0] * p[1]);
      }
      // Middle nodes follow the corners in edge order: in a triangle row[3] lies between row[0]
      // and row[1], and row[5] between row[2] and row[0].
      if (quad)
        for (long k = 0; k < corners; ++k)
          expect_midpoint(row[k], row[corners + k], row[(k + 1) % corners]);
    }
    // Checked per element, since an inverted one could otherwise cancel against others in the sum.
    // The total below then shows gaps or overlaps that change the covered area or volume.
    EXPECT_GT(sign * m, 0.0);
    measure += sign * m;
  }
  EXPECT_NEAR(measure, c.lx * c.ly * (tet ? c.lz : 1.0), 1e-12 * c.lx * c.ly * (tet ? c.lz : 1.0));
  if (tet) return;

  const std::size_t per_edge = quad ? 3 : 2;
  for (const bool outlet : {false, true}) {
    const Table E = read_table(pre + (outlet ? "_BCOutlet.dat" : "_BCInlet.dat"), per_edge);
    EXPECT_EQ(static_cast<long>(E.size()), ny);
    double length = 0.0;
    for (const auto& row : E) {
      for (double k : row) {
        ASSERT_TRUE(k >= 1 && k <= nodes) << k;
        // Exact equality on purpose: distortion must not move a boundary node off its side, not
        // even by rounding.
        EXPECT_EQ(node(k)[0], outlet ? c.lx : 0.0);
      }
      if (quad) expect_midpoint(row[0], row[1], row[2]);
      // The absolute value lets an edge run up or down the side.
      length += std::fabs(node(row.back())[1] - node(row.front())[1]);
    }
    EXPECT_NEAR(length, c.ly, 1e-12 * c.ly) << "edges must cover the whole side once";
  }

  const Table D = read_table(pre + "_BCDir.dat", 1);
  const std::string dir_mode = c.dirichlet;
  // Nodes from the left corner to the middle of the bottom side. Linear with nx = 7 gives 7 / 2 +
  // 1 = 4, rounding down; quadratic nodes are half a cell apart, so nx = 4 gives 5.
  const long rows = quad ? 2 * ny + 1 : ny + 1, half = quad ? nx + 1 : nx / 2 + 1;
  EXPECT_EQ(static_cast<long>(D.size()), dir_mode == "left"          ? rows
                                         : dir_mode == "bottom-half" ? half
                                                                     : 0);
  for (std::size_t i = 0; i < D.size(); ++i) {
    const double k = D[i][0];
    ASSERT_TRUE(k >= 1 && k <= nodes) << k;
    // Strict order rules out duplicates. With the right count and every node at x = 0, the list
    // must then be the whole left side.
    if (i > 0) {
      EXPECT_LT(D[i - 1][0], k) << "not strictly ascending";
    }
    if (dir_mode == "left") {
      EXPECT_EQ(node(k)[0], 0.0);
    } else {
      EXPECT_EQ(node(k)[1], 0.0);
      // For nx = 7 and lx = 1 the bound is about 0.571, while the last expected node rests at 3/7,
      // about 0.429, before its offset.
      EXPECT_LE(node(k)[0],
                0.5 * c.lx + 0.5 * c.lx / static_cast<double>(nx));  // offsets < half a cell
    }
  }
}

// The empty dirichlet of the tetrahedral rows is not read, as the test returns before the boundary
// checks.
const Case cases[] = {
    {"tri_linear", "Tri_Lin", 5, 3, 0, 2.0, 1.0, 0.0, "", "left", false},
    {"tri_linear", "Tri_Lin", 7, 4, 0, 1.0, 3.0, 0.0,
     "--distort 0.45 --clockwise --dirichlet bottom-half", "bottom-half", true},
    {"tri_quad", "Tri_Quad", 4, 3, 0, 3.0, 2.0, 0.0,
     "--dirichlet bottom-half --distort 0.3 --seed 7", "bottom-half", false},
    {"tri_quad", "Tri_Quad", 3, 2, 0, 2.0, 1.0, 0.0, "--clockwise --dirichlet none", "none", true},
    {"quad_linear", "Quad_Lin", 5, 4, 0, 2.0, 0.5, 0.0, "--distort 0.45 --dirichlet none", "none",
     false},
    {"quad_linear", "Quad_Lin", 3, 3, 0, 1.0, 1.0, 0.0, "--clockwise", "left", true},
    {"quad_quad", "Quad_Quad", 3, 5, 0, 1.5, 0.5, 0.0, "--clockwise --dirichlet bottom-half",
     "bottom-half", true},
    {"quad_quad", "Quad_Quad", 4, 4, 0, 2.0, 1.0, 0.0, "--distort 0.4 --seed 3 --clockwise", "left",
     true},
    {"tet_linear", "Tetra_Lin", 3, 2, 4, 1.0, 2.0, 3.0, "--distort 0.3", "", false},
    {"tet_linear", "Tetra_Lin", 2, 2, 1, 2.0, 1.0, 1.0, "--clockwise", "", true},
};
INSTANTIATE_TEST_SUITE_P(Kinds, MeshgenCase, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // Kinds repeat in the table, so the index makes each test name unique,
                           // as in tri_linear_0.
                           return std::string(info.param.kind) + "_" + std::to_string(info.index);
                         });

// The bundled examples are regenerated by script, so the offsets must depend on the seed only.
TEST(Meshgen, DistortionIsReproducibleAndMovesNodes) {
  TempDir tmp;
  const fs::path a = tmp.path() / "a", b = tmp.path() / "b", c = tmp.path() / "c",
                 flat = tmp.path() / "flat";
  ASSERT_EQ(run_meshgen("quad_quad 6 4 --distort 0.3 --seed 5 " + a.string(), tmp.path() / "log"),
            0);
  ASSERT_EQ(run_meshgen("quad_quad 6 4 --distort 0.3 --seed 5 " + b.string(), tmp.path() / "log"),
            0);
  ASSERT_EQ(run_meshgen("quad_quad 6 4 --distort 0.3 --seed 6 " + c.string(), tmp.path() / "log"),
            0);
  ASSERT_EQ(run_meshgen("quad_quad 6 4 " + flat.string(), tmp.path() / "log"), 0);
  const std::string f = "InputMesh/Quad_Quad_Nodes.dat";
  EXPECT_EQ(read_text(a / f), read_text(b / f));
  EXPECT_NE(read_text(a / f), read_text(c / f));
  EXPECT_NE(read_text(a / f), read_text(flat / f));
  // Distortion moves nodes but must leave the connectivity as it is.
  EXPECT_EQ(read_text(a / "InputMesh/Quad_Quad_Elements.dat"),
            read_text(flat / "InputMesh/Quad_Quad_Elements.dat"));
}

// Covers missing, surplus, malformed and out-of-range arguments, and options that do not suit the
// kind. A distortion of 0.5 is refused, while the cases above use up to 0.45.
TEST(Meshgen, BadArgumentsExitWith2) {
  TempDir tmp;
  const std::string out = (tmp.path() / "out").string();
  for (const std::string& args : std::vector<std::string>{
           "",
           "hex_linear 2 2 " + out,
           "tri_linear 0 2 " + out,
           "tri_linear 2 2.5 " + out,
           "tri_linear 2 2",
           "tri_linear 2 2 2 " + out,
           "tet_linear 2 2 " + out,
           "quad_linear 2 2 --distort 0.5 " + out,
           "quad_linear 2 2 --dirichlet right " + out,
           "quad_linear 2 2 --size 1 -1 " + out,
           "quad_linear 2 2 --bogus " + out,
           "tet_linear 2 2 2 --dirichlet left " + out,
           "tri_quad 2 2 " + out + " --seed",
       }) {
    EXPECT_EQ(run_meshgen(args, tmp.path() / "log"), 2) << args;
    EXPECT_NE(read_text(tmp.path() / "log").find("error"), std::string::npos) << args;
  }
  // All the refused commands that name a folder share this one, so a single check shows that none
  // of them created it.
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(run_meshgen("--help", tmp.path() / "log"), 0);
  EXPECT_NE(read_text(tmp.path() / "log").find("Usage"), std::string::npos);
}

}  // namespace
