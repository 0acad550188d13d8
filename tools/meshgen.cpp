// fem_meshgen: structured meshes of a rectangle (or a box) in the text files the solver reads.
//
// Standard library only, so it builds and runs without the solver's dependencies.

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

// Goes to stdout for --help and to stderr after a bad argument. The limits and defaults it states
// are set in Options and parse_args, so a change there has to be repeated here.
const char* const usage_text =
    "Usage: fem_meshgen KIND NX NY [NZ] [options] OUTDIR\n"
    "\n"
    "Writes a structured mesh of the rectangle [0,LX]x[0,LY] (the box [0,LX]x[0,LY]x[0,LZ]\n"
    "for tet_linear) into OUTDIR/InputMesh/, in the files the solver reads for KIND.\n"
    "\n"
    "  KIND       tri_linear | tri_quad | quad_linear | quad_quad | tet_linear\n"
    "  NX NY NZ   cell counts along x, y and z (NZ for tet_linear only), each >= 1\n"
    "  OUTDIR     output folder; OUTDIR/InputMesh is created if needed\n"
    "\n"
    "Options:\n"
    "  --size LX LY [LZ]   domain size (LZ for tet_linear only); default 2 1 [1]\n"
    "  --dirichlet MODE    Dirichlet node list of a plane mesh:\n"
    "                        left         every node on x = 0 (default)\n"
    "                        bottom-half  the nodes on y = 0 with x <= LX/2 (before --distort)\n"
    "                        none         empty list\n"
    "  --distort A         move every cell corner node by a pseudo-random offset of up to A\n"
    "                      times the cell size in each direction, 0 <= A < 0.5 (default 0).\n"
    "                      Boundary nodes slide along their side, the domain corners stay;\n"
    "                      mid-side nodes stay at the midpoints of their corners. Above\n"
    "                      A = 0.25 an element can fold; the offsets of its corners are then\n"
    "                      halved until every element has a positive area (volume).\n"
    "  --seed S            seed of the offsets, a whole number >= 0 (default 1)\n"
    "  --clockwise         reverse the orientation of every element: plane elements are\n"
    "                      listed clockwise, tetrahedra get a negative volume\n"
    "  --help              print this text\n"
    "\n"
    "Nodes are numbered row by row, x fastest (then y, then z). Quadratic kinds put their\n"
    "nodes on a grid of (2NX+1) x (2NY+1) points; quad_quad leaves out the cell centres.\n"
    "Each rectangle cell is cut into two triangles along alternating diagonals\n"
    "(checkerboard: the diagonal rises where i+j is even). Each box cell is cut into six\n"
    "tetrahedra around its diagonal from the lowest to the highest corner (Kuhn split).\n"
    "Plane kinds also get the inlet edges (x = 0), the outlet edges (x = LX) and the\n"
    "Dirichlet nodes; tet_linear gets its nodes and elements files only.\n"
    "\n"
    "Exit status: 0 done, 1 a file could not be written, 2 bad argument.\n";

// A new kind needs a row in the table below and a case in both cell_elements and cell_valid.
// Without a case, cell_elements returns 0 elements and the cell passes as valid.
enum class Kind { tri_linear, tri_quad, quad_linear, quad_quad, tet_linear };

struct KindInfo {
  const char* name;
  const char* prefix;  // file name prefix, e.g. "Tri_Lin"
  Kind kind;
};

// Options::kind points into this table, so a kind is carried around together with its name and
// file prefix.
const std::array<KindInfo, 5> kinds = {{
    {"tri_linear", "Tri_Lin", Kind::tri_linear},
    {"tri_quad", "Tri_Quad", Kind::tri_quad},
    {"quad_linear", "Quad_Lin", Kind::quad_linear},
    {"quad_quad", "Quad_Quad", Kind::quad_quad},
    {"tet_linear", "Tetra_Lin", Kind::tet_linear},
}};

// Selects the nodes write_plane lists in the _BCDir file; tetrahedral meshes have no such file.
enum class Dirichlet { left, bottom_half, none };

// Plane kinds fill only the first two entries of n and size; n[2] then stays 0 and size[2] is not
// used.
struct Options {
  const KindInfo* kind = nullptr;
  std::int64_t n[3] = {0, 0, 0};
  double size[3] = {2.0, 1.0, 1.0};
  Dirichlet dirichlet = Dirichlet::left;
  // Tells an explicit --dirichlet from the default, so that tet_linear can refuse the option even
  // when its value is left.
  bool dirichlet_given = false;
  double distort = 0.0;
  std::uint64_t seed = 1;
  bool clockwise = false;
  std::string outdir;
};

// Thrown by parse_args and turned by main into a message, the usage text and exit status 2.
struct BadArgument {
  std::string message;
};

// The whole string must be consumed: "12x" stops at the x and fails. Empty text, leading spaces
// and a leading plus are refused by from_chars, as is a value that overflows.
bool parse_int(std::string_view s, std::int64_t& v) {
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// from_chars also reads "inf" and "nan", hence the test for a finite value.
bool parse_double(std::string_view s, double& v) {
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(v);
}

// Needs o.kind to be set.
bool is_3d(const Options& o) { return o.kind->kind == Kind::tet_linear; }

// KIND comes first because it fixes the number of dimensions, on which the argument count of
// --size and the number of cell counts depend. After it, options and positional arguments may be
// mixed in any order, and a repeated option overrides the earlier one.
Options parse_args(int argc, char** argv) {
  Options o;
  if (argc < 2) throw BadArgument{"missing KIND"};
  const std::string_view kind_name = argv[1];
  for (const auto& k : kinds)
    if (kind_name == k.name) o.kind = &k;
  if (!o.kind) throw BadArgument{"unknown KIND '" + std::string(kind_name) + "'"};
  const int dims = is_3d(o) ? 3 : 2;

  std::vector<std::string_view> positional;
  for (int a = 2; a < argc; ++a) {
    const std::string_view arg = argv[a];
    // Advances the loop's own index, so the value taken is not looked at again as an option or a
    // positional argument. This also lets "--distort -0.1" reach the range check instead of being
    // called an unknown option.
    auto value = [&](const char* what) -> std::string_view {
      if (a + 1 >= argc) throw BadArgument{std::string(arg) + " needs " + what};
      return argv[++a];
    };
    if (arg == "--size") {
      for (int d = 0; d < dims; ++d) {
        const std::string_view v = value(dims == 3 ? "LX LY LZ" : "LX LY");
        if (!parse_double(v, o.size[d]) || !(o.size[d] > 0.0))
          throw BadArgument{"--size: '" + std::string(v) + "' is not a positive number"};
      }
    } else if (arg == "--dirichlet") {
      const std::string_view v = value("left, bottom-half or none");
      if (v == "left")
        o.dirichlet = Dirichlet::left;
      else if (v == "bottom-half")
        o.dirichlet = Dirichlet::bottom_half;
      else if (v == "none")
        o.dirichlet = Dirichlet::none;
      else
        throw BadArgument{"--dirichlet: '" + std::string(v) + "' is not left, bottom-half or none"};
      o.dirichlet_given = true;
    } else if (arg == "--distort") {
      const std::string_view v = value("a value A, 0 <= A < 0.5");
      if (!parse_double(v, o.distort) || !(o.distort >= 0.0 && o.distort < 0.5))
        throw BadArgument{"--distort: '" + std::string(v) + "' is not a number with 0 <= A < 0.5"};
    } else if (arg == "--seed") {
      const std::string_view v = value("a whole number");
      // For an unsigned target from_chars accepts no minus sign, so "-1" is refused and does not
      // wrap to a huge seed.
      const auto r = std::from_chars(v.data(), v.data() + v.size(), o.seed);
      if (r.ec != std::errc() || r.ptr != v.data() + v.size())
        throw BadArgument{"--seed: '" + std::string(v) + "' is not a whole number >= 0"};
    } else if (arg == "--clockwise") {
      o.clockwise = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw BadArgument{"unknown option '" + std::string(arg) + "'"};
    } else {
      // A lone "-" arrives here too, since the option test asks for more than one character.
      positional.push_back(arg);
    }
  }
  // One cell count per dimension plus OUTDIR: three arguments for plane kinds, four for
  // tet_linear.
  if (positional.size() != static_cast<std::size_t>(dims) + 1)
    throw BadArgument{std::string(o.kind->name) + " takes " + (dims == 3 ? "NX NY NZ" : "NX NY") +
                      " and OUTDIR (" + std::to_string(positional.size()) + " arguments given)"};
  static const char* const axis[3] = {"NX", "NY", "NZ"};
  // The cap applies to each axis alone; main checks the product of the axes before any memory is
  // sized by it.
  for (int d = 0; d < dims; ++d)
    if (!parse_int(positional[d], o.n[d]) || o.n[d] < 1 || o.n[d] > 100000000)
      throw BadArgument{std::string(axis[d]) + ": '" + std::string(positional[d]) +
                        "' is not a whole number from 1 to 100000000"};
  o.outdir = std::string(positional[dims]);
  if (o.dirichlet_given && dims == 3)
    throw BadArgument{"--dirichlet: tet_linear writes no boundary files"};
  return o;
}

// Writes a text file through a large buffer; numbers are formatted with std::to_chars.
class Writer {
 public:
  // Creates the file or empties an existing one. A failure ends the program, so a constructed
  // Writer has an open file.
  explicit Writer(const std::filesystem::path& path) : path_(path), buf_(1 << 20) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) fail();
  }
  // A copy would share the FILE handle and close it a second time.
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  // Only releases the handle. Text still in buf_ is not written, so close() must be called after
  // the last output.
  ~Writer() {
    if (file_) std::fclose(file_);
  }

  // to_chars writes straight into the buffer, and the new length is the distance from its start to
  // the returned end pointer. The error code is not looked at because reserve() has made enough
  // room.
  void integer(std::int64_t v) {
    reserve();
    len_ = static_cast<std::size_t>(
        std::to_chars(buf_.data() + len_, buf_.data() + buf_.size(), v).ptr - buf_.data());
  }
  void real(double v) {  // shortest text that reads back as the same double
    reserve();
    len_ = static_cast<std::size_t>(
        std::to_chars(buf_.data() + len_, buf_.data() + buf_.size(), v).ptr - buf_.data());
  }
  void put(char c) {
    reserve();
    buf_[len_++] = c;
  }
  // fclose is checked because stdio may still hold data whose write fails only then. file_ is
  // cleared before that check since the handle is gone even after a failed close, and the
  // destructor must not close it again.
  void close() {
    flush();
    const int rc = std::fclose(file_);
    file_ = nullptr;
    if (rc != 0) fail();
  }

 private:
  // A 64-bit integer takes at most 20 characters and the shortest form of a double at most 24, so
  // 64 free bytes are enough for one call of integer(), real() or put().
  void reserve() {
    if (buf_.size() - len_ < 64) flush();  // room for the longest number and a separator
  }
  void flush() {
    if (len_ && std::fwrite(buf_.data(), 1, len_, file_) != len_) fail();
    len_ = 0;
  }
  // Must be called directly after the failing call, while errno still belongs to it. std::exit
  // does not unwind the stack, and files finished earlier stay on disk.
  [[noreturn]] void fail() {
    std::fprintf(stderr, "fem_meshgen: error: cannot write %s: %s\n", path_.c_str(),
                 std::strerror(errno));
    std::exit(1);
  }

  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
  std::vector<char> buf_;
  std::size_t len_ = 0;
};

// Relies on unsigned arithmetic wrapping modulo 2^64. Each step can be undone, so different inputs
// give different outputs.
std::uint64_t splitmix64(std::uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Uniform in [-1, 1), a pure function of its arguments so the offsets are reproducible.
double noise(std::uint64_t seed, std::uint64_t vertex, int axis) {
  // vertex * 4 + axis gives each pair its own number as long as axis stays below 4: vertex 5, axis
  // 2 gives 22 and vertex 6, axis 0 gives 24. The seed is hashed first so that neighbouring seeds
  // do not differ in just a few low bits.
  const std::uint64_t h =
      splitmix64(splitmix64(seed) ^ (vertex * 4 + static_cast<std::uint64_t>(axis)));
  // The shift keeps 53 bits, which a double holds exactly. Scaling by 2^-52 gives [0, 2), and
  // subtracting 1 gives [-1, 1): h = 0 becomes -1 and h = 2^63 becomes 0.
  return static_cast<double>(h >> 11) * 0x1.0p-52 - 1.0;
}

// The cell corner ("vertex") grid: coordinates after distortion.
struct Vertices {
  std::int64_t n[3] = {0, 0, 1};  // cells per axis (n[2] = 1 unused for plane kinds)
  // Id steps between rows and layers, with x running fastest. For 4 x 2 cells stride_y is 5 and
  // stride_z is 15, so vertex (3, 1) has id 3 + 5 = 8.
  std::int64_t stride_y = 0, stride_z = 0;
  int dims = 2;
  // One array per axis, indexed by vertex id; c[2] stays empty for plane kinds.
  std::vector<double> c[3];

  std::int64_t id(std::int64_t i, std::int64_t j, std::int64_t k = 0) const {
    return i + j * stride_y + k * stride_z;
  }
};

// The last point returns length itself, so the far side is exact whatever the rounding of the
// division.
double grid_coordinate(std::int64_t i, std::int64_t n, double length) {
  return i == n ? length : length * static_cast<double>(i) / static_cast<double>(n);
}

// Twice the signed area of triangle a, b, c, positive when they run counter-clockwise: (0,0),
// (1,0), (0,1) gives 1.
double orient2d(const Vertices& v, std::int64_t a, std::int64_t b, std::int64_t c) {
  const auto& x = v.c[0];
  const auto& y = v.c[1];
  return (x[b] - x[a]) * (y[c] - y[a]) - (x[c] - x[a]) * (y[b] - y[a]);
}

// Six times the signed volume: the determinant of the edges from a to b, c and d. Swapping two of
// the points flips the sign.
double orient3d(const Vertices& v, std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
  double e[3][3];
  for (int k = 0; k < 3; ++k) {
    e[0][k] = v.c[k][b] - v.c[k][a];
    e[1][k] = v.c[k][c] - v.c[k][a];
    e[2][k] = v.c[k][d] - v.c[k][a];
  }
  return e[0][0] * (e[1][1] * e[2][2] - e[1][2] * e[2][1]) -
         e[0][1] * (e[1][0] * e[2][2] - e[1][2] * e[2][0]) +
         e[0][2] * (e[1][0] * e[2][1] - e[1][1] * e[2][0]);
}

// Where the diagonal of plane cell (i, j) rises from (i, j) to (i+1, j+1); elsewhere it falls.
bool rising_diagonal(std::int64_t i, std::int64_t j) { return (i + j) % 2 == 0; }

// The 6 Kuhn tetrahedra of a box cell: the path 000 -> e[p0] -> e[p0]+e[p1] -> 111 for each
// permutation p, with the two middle vertices swapped for odd permutations so all have a
// positive volume in the order of the solver's reference tetrahedron (last node at 000).
struct KuhnTet {
  // For each of the four nodes, a step of 0 or 1 along each axis from the lowest corner of the
  // cell.
  int offset[4][3];
};
std::array<KuhnTet, 6> kuhn_tets() {
  // The three even permutations come first and the three odd ones last; the test t >= 3 below
  // depends on this order.
  static const int perms[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {1, 0, 2}, {2, 1, 0}};
  std::array<KuhnTet, 6> tets{};
  for (int t = 0; t < 6; ++t) {
    int path[4][3] = {};
    // Each step sets one more axis to 1. The permutation {1, 2, 0} walks 000, 010, 011, 111.
    for (int s = 1; s < 4; ++s) {
      for (int k = 0; k < 3; ++k) path[s][k] = path[s - 1][k];
      path[s][perms[t][s - 1]] = 1;
    }
    const bool odd = t >= 3;
    // Node m is taken from path[order[m]]. {0, 1, 2} gives 100, 110, 111, 000; the odd {0, 2, 1}
    // would have a negative volume in that order, so its path 000, 100, 101, 111 is listed as 100,
    // 111, 101, 000.
    const int order[4] = {1, odd ? 3 : 2, odd ? 2 : 3, 0};
    for (int m = 0; m < 4; ++m)
      for (int k = 0; k < 3; ++k) tets[t].offset[m][k] = path[order[m]][k];
  }
  return tets;
}

// Corner vertex ids of the elements of one cell, counter-clockwise (positive volume for tets).
// Returns the number of elements; corners[e] holds its vertex ids.
int cell_elements(const Options& o, const Vertices& v, std::int64_t i, std::int64_t j,
                  std::int64_t k, std::int64_t corners[6][4]) {
  switch (o.kind->kind) {
    case Kind::tri_linear:
    case Kind::tri_quad: {
      // The cell's corners counter-clockwise, starting at the lowest one.
      const std::int64_t a = v.id(i, j), b = v.id(i + 1, j), c = v.id(i + 1, j + 1),
                         d = v.id(i, j + 1);
      // A rising diagonal joins a and c, a falling one b and d. Cell (0, 0) gives abc and acd, its
      // neighbour (1, 0) gives abd and bcd.
      if (rising_diagonal(i, j)) {
        corners[0][0] = a, corners[0][1] = b, corners[0][2] = c;
        corners[1][0] = a, corners[1][1] = c, corners[1][2] = d;
      } else {
        corners[0][0] = a, corners[0][1] = b, corners[0][2] = d;
        corners[1][0] = b, corners[1][1] = c, corners[1][2] = d;
      }
      return 2;
    }
    case Kind::quad_linear:
    case Kind::quad_quad:
      corners[0][0] = v.id(i, j), corners[0][1] = v.id(i + 1, j);
      corners[0][2] = v.id(i + 1, j + 1), corners[0][3] = v.id(i, j + 1);
      return 1;
    case Kind::tet_linear: {
      // Built on the first call and then shared, as the split is the same for every cell.
      static const std::array<KuhnTet, 6> tets = kuhn_tets();
      for (int t = 0; t < 6; ++t)
        for (int m = 0; m < 4; ++m) {
          const int* off = tets[t].offset[m];
          corners[t][m] = v.id(i + off[0], j + off[1], k + off[2]);
        }
      return 6;
    }
  }
  return 0;
}

// True when every element of the cell has a positive area (volume); quadrilaterals must be
// strictly convex so that the bilinear map has a positive Jacobian everywhere.
bool cell_valid(const Options& o, const Vertices& v, std::int64_t i, std::int64_t j,
                std::int64_t k) {
  std::int64_t e[6][4];
  const int count = cell_elements(o, v, i, j, k, e);
  for (int t = 0; t < count; ++t) {
    switch (o.kind->kind) {
      case Kind::tri_linear:
      case Kind::tri_quad:
        // Written as "not greater than" so that a zero area and a NaN are refused along with a
        // negative one.
        if (!(orient2d(v, e[t][0], e[t][1], e[t][2]) > 0.0)) return false;
        break;
      case Kind::quad_linear:
      case Kind::quad_quad:
        // Tests the turn at all four corners, 012, 123, 230 and 301. Looking at two triangles of
        // one diagonal would miss a quadrilateral that is dented at an end of that diagonal.
        for (int m = 0; m < 4; ++m)
          if (!(orient2d(v, e[t][m], e[t][(m + 1) % 4], e[t][(m + 2) % 4]) > 0.0)) return false;
        break;
      case Kind::tet_linear:
        // Reference order (1,0,0), (0,1,0), (0,0,1), (0,0,0): volume sign of (n3; n0, n1, n2).
        if (!(orient3d(v, e[t][3], e[t][0], e[t][1], e[t][2]) > 0.0)) return false;
        break;
    }
  }
  return true;
}

// Builds the regular grid first, then adds the offsets, then takes them back step by step wherever
// a cell has folded. The offsets are kept in separate arrays because the repair needs to know how
// much of each coordinate is displacement.
Vertices make_vertices(const Options& o) {
  Vertices v;
  v.dims = is_3d(o) ? 3 : 2;
  for (int d = 0; d < v.dims; ++d) v.n[d] = o.n[d];
  // Zero cells in z still mean one layer of vertices, since the loops below run up to and
  // including n[2].
  if (v.dims == 2) v.n[2] = 0;
  v.stride_y = v.n[0] + 1;
  v.stride_z = v.stride_y * (v.n[1] + 1);
  const std::int64_t count = v.stride_z * (v.n[2] + 1);
  for (int d = 0; d < v.dims; ++d) v.c[d].resize(static_cast<std::size_t>(count));

  std::int64_t ijk[3] = {0, 0, 0};
  for (ijk[2] = 0; ijk[2] <= v.n[2]; ++ijk[2])
    for (ijk[1] = 0; ijk[1] <= v.n[1]; ++ijk[1])
      for (ijk[0] = 0; ijk[0] <= v.n[0]; ++ijk[0]) {
        const std::int64_t id = v.id(ijk[0], ijk[1], ijk[2]);
        for (int d = 0; d < v.dims; ++d) v.c[d][id] = grid_coordinate(ijk[d], v.n[d], o.size[d]);
      }
  // Without distortion the regular grid is final, and the offset arrays are not allocated.
  if (o.distort == 0.0) return v;

  // A coordinate on its boundary plane stays, so boundary nodes slide along their side.
  std::vector<double> offset[3];
  for (int d = 0; d < v.dims; ++d) {
    offset[d].assign(static_cast<std::size_t>(count), 0.0);
    // The largest shift along this axis: A = 0.3 with length 2 and 4 cells gives 0.15. As A is
    // below 0.5, two neighbours on a grid line cannot change their order along it, though cells
    // can still fold.
    const double amplitude = o.distort * o.size[d] / static_cast<double>(v.n[d]);
    for (ijk[2] = 0; ijk[2] <= v.n[2]; ++ijk[2])
      for (ijk[1] = 0; ijk[1] <= v.n[1]; ++ijk[1])
        for (ijk[0] = 0; ijk[0] <= v.n[0]; ++ijk[0]) {
          // Skips this axis only: a vertex on x = 0 still moves in y. With a single cell along an
          // axis, every vertex lies on its boundary and none moves in that direction.
          if (ijk[d] == 0 || ijk[d] == v.n[d]) continue;
          const std::int64_t id = v.id(ijk[0], ijk[1], ijk[2]);
          offset[d][id] = amplitude * noise(o.seed, static_cast<std::uint64_t>(id), d);
          v.c[d][id] += offset[d][id];
        }
  }

  // Fold repair: halve the offsets of the corners of every folded cell until none is left.
  // After 1100 halvings every offset has underflowed to zero, leaving the regular grid.
  const std::int64_t nz_cells = v.dims == 3 ? v.n[2] : 1;
  std::vector<std::int64_t> shrink;
  // All cells are examined again in each pass, because moving the corners of one cell also changes
  // the cells around it.
  for (int pass = 0;; ++pass) {
    shrink.clear();
    for (std::int64_t k = 0; k < nz_cells; ++k)
      for (std::int64_t j = 0; j < v.n[1]; ++j)
        for (std::int64_t i = 0; i < v.n[0]; ++i) {
          if (cell_valid(o, v, i, j, k)) continue;
          // The bits of c pick the corner: c = 5 is (i + 1, j, k + 1). Plane kinds stop at 4 and
          // so keep k unchanged.
          for (int c = 0; c < (v.dims == 3 ? 8 : 4); ++c)
            shrink.push_back(v.id(i + (c & 1), j + ((c >> 1) & 1), k + ((c >> 2) & 1)));
        }
    if (shrink.empty()) break;
    if (pass == 1100) {
      std::fprintf(stderr, "fem_meshgen: internal error: folded elements on the regular grid\n");
      std::exit(1);
    }
    // A vertex shared by several folded cells is listed once for each of them. Removing the
    // repeats makes every listed vertex lose just half its offset per pass.
    std::sort(shrink.begin(), shrink.end());
    shrink.erase(std::unique(shrink.begin(), shrink.end()), shrink.end());
    for (const std::int64_t id : shrink)
      for (int d = 0; d < v.dims; ++d) {
        // offset must go on holding the displacement still contained in the coordinate, so the
        // subtraction comes first. A vertex at 1.12 with offset 0.12 moves to 1.06 and keeps 0.06;
        // in the other order it would move by only 0.03.
        v.c[d][id] -= 0.5 * offset[d][id];
        offset[d][id] *= 0.5;
      }
  }
  return v;
}

// Node numbering of the plane kinds on the fine grid (I, J): the vertex grid itself for linear
// kinds (I = i, J = j), the (2NX+1) x (2NY+1) grid for quadratic ones.
struct PlaneNumbering {
  Kind kind;
  std::int64_t nx;  // cells along x

  bool quadratic() const { return kind == Kind::tri_quad || kind == Kind::quad_quad; }
  // 1-based node number of fine grid point (I, J).
  std::int64_t node(std::int64_t I, std::int64_t J) const {
    // Linear rows hold NX + 1 nodes: with NX = 4, point (2, 1) is node 5 + 2 + 1 = 8.
    if (!quadratic()) return J * (nx + 1) + I + 1;
    if (kind == Kind::tri_quad) return J * (2 * nx + 1) + I + 1;
    // quad_quad: even rows hold 2NX+1 nodes, odd rows only the NX+1 with even I.
    const std::int64_t pair = J / 2 * (3 * nx + 2);
    return J % 2 == 0 ? pair + I + 1 : pair + (2 * nx + 1) + I / 2 + 1;
  }
  // False only at the cell centres of quad_quad, where both indices are odd. node() does not
  // detect such a point and returns the number of its left neighbour, so callers must not ask for
  // one.
  bool exists(std::int64_t I, std::int64_t J) const {
    return !(kind == Kind::quad_quad && I % 2 == 1 && J % 2 == 1);
  }
};

// Counted while the files are written, so the totals main prints match the lines in them. The
// boundary counts stay 0 for tetrahedra.
struct Summary {
  std::int64_t nodes = 0, elements = 0, inlet = 0, outlet = 0, dirichlet = 0;
};

// Writes the nodes, elements, inlet, outlet and Dirichlet files one after another. They agree
// because every node number comes from num, whose order the nodes file has to follow.
void write_plane(const Options& o, const Vertices& v, const std::filesystem::path& dir,
                 Summary& s) {
  const std::string prefix = o.kind->prefix;
  const PlaneNumbering num{o.kind->kind, o.n[0]};
  const bool quad = num.quadratic();
  const int r = quad ? 2 : 1;  // fine grid points per cell side
  const std::int64_t nx = o.n[0], ny = o.n[1];
  const std::int64_t NI = r * nx, NJ = r * ny;  // last fine grid index
  const auto& x = v.c[0];
  const auto& y = v.c[1];

  {
    Writer w(dir / (prefix + "_Nodes.dat"));
    // Node numbers are not written, only implied by the line, so this loop must visit the points
    // in the order node() counts them and skip the same ones.
    for (std::int64_t J = 0; J <= NJ; ++J)
      for (std::int64_t I = 0; I <= NI; ++I) {
        if (!num.exists(I, J)) continue;
        double px, py;
        if (!quad) {
          const std::int64_t id = v.id(I, J);
          px = x[id], py = y[id];
        } else {
          // Mid-side nodes sit at the midpoint of the two corners they join; a cell
          // centre (tri_quad) at the midpoint of that cell's diagonal.
          const std::int64_t i0 = I / 2, j0 = J / 2;
          // The two vertices whose midpoint this node is, or the same one twice at a cell corner.
          // Point (3, 2) has i0 = 1 and j0 = 1 and lies between vertices (1, 1) and (2, 1).
          std::int64_t a, b;
          if (I % 2 == 0 && J % 2 == 0)
            a = b = v.id(i0, j0);
          else if (J % 2 == 0)
            a = v.id(i0, j0), b = v.id(i0 + 1, j0);
          else if (I % 2 == 0)
            a = v.id(i0, j0), b = v.id(i0, j0 + 1);
          else if (rising_diagonal(i0, j0))
            a = v.id(i0, j0), b = v.id(i0 + 1, j0 + 1);
          else
            a = v.id(i0 + 1, j0), b = v.id(i0, j0 + 1);
          px = a == b ? x[a] : 0.5 * (x[a] + x[b]);
          py = a == b ? y[a] : 0.5 * (y[a] + y[b]);
        }
        w.real(px);
        w.put(' ');
        w.real(py);
        w.put('\n');
        ++s.nodes;
      }
    w.close();
  }

  {
    Writer w(dir / (prefix + "_Elements.dat"));
    std::int64_t e[6][4];
    for (std::int64_t j = 0; j < ny; ++j)
      for (std::int64_t i = 0; i < nx; ++i) {
        const int count = cell_elements(o, v, i, j, 0, e);
        // Corner count of one element, not of the cell: a triangle has 3 although two of them
        // share a cell.
        const int corners =
            (o.kind->kind == Kind::tri_linear || o.kind->kind == Kind::tri_quad) ? 3 : 4;
        for (int t = 0; t < count; ++t) {
          // Fine grid position of each corner, in the order written.
          std::int64_t I[4], J[4];
          for (int m = 0; m < corners; ++m) {
            // Keeps corner 0 in front and walks the others backwards: 0, 2, 1 for a triangle and
            // 0, 3, 2, 1 for a quadrilateral.
            const int src = o.clockwise ? (corners - m) % corners : m;
            // Splits the vertex id back into column and row, then scales to the fine grid. With
            // stride 5, id 8 is vertex (3, 1), which is fine point (6, 2) for a quadratic kind.
            I[m] = r * (e[t][src] % v.stride_y);
            J[m] = r * (e[t][src] / v.stride_y);
          }
          for (int m = 0; m < corners; ++m) {
            if (m) w.put(' ');
            w.integer(num.node(I[m], J[m]));
          }
          // Mid-side nodes follow the written corner order: side m joins corners m, m+1.
          if (quad)
            for (int m = 0; m < corners; ++m) {
              const int n = (m + 1) % corners;
              w.put(' ');
              // Corners have even fine indices, so the halves are exact. A triangle's diagonal
              // from (0, 0) to (2, 2) gives the cell centre (1, 1), which tri_quad has; the sides
              // of a quad_quad element follow grid lines and do not touch its missing centres.
              w.integer(num.node((I[m] + I[n]) / 2, (J[m] + J[n]) / 2));
            }
          w.put('\n');
          ++s.elements;
        }
      }
    w.close();
  }

  // Inlet and outlet edges, bottom to top; a quadratic edge is listed end, middle, end.
  for (const bool outlet : {false, true}) {
    Writer w(dir / (prefix + (outlet ? "_BCOutlet.dat" : "_BCInlet.dat")));
    const std::int64_t I = outlet ? NI : 0;
    // Steps by one cell side, so consecutive edges share an end node: NY = 3 gives three edges for
    // linear and quadratic kinds alike.
    for (std::int64_t J = 0; J < NJ; J += r) {
      for (int m = 0; m <= r; ++m) {
        if (m) w.put(' ');
        w.integer(num.node(I, J + m));
      }
      w.put('\n');
      ++(outlet ? s.outlet : s.inlet);
    }
    w.close();
  }

  {
    // Created for the mode none as well, and then left empty.
    Writer w(dir / (prefix + "_BCDir.dat"));
    auto emit = [&](std::int64_t node) {
      w.integer(node);
      w.put('\n');
      ++s.dirichlet;
    };
    // Column 0 and row 0 have no missing points, so exists() is not needed, and mid-side nodes are
    // included. The half is taken by grid index, not by moved coordinates: NI = 5 lists I = 0, 1
    // and 2.
    if (o.dirichlet == Dirichlet::left)
      for (std::int64_t J = 0; J <= NJ; ++J) emit(num.node(0, J));
    else if (o.dirichlet == Dirichlet::bottom_half)
      for (std::int64_t I = 0; 2 * I <= NI; ++I) emit(num.node(I, 0));  // grid x <= LX/2
    w.close();
  }
}

// Vertices and nodes coincide here: nodes are written in id order, so the node number is the
// vertex id plus 1.
void write_tets(const Options& o, const Vertices& v, const std::filesystem::path& dir, Summary& s) {
  const std::string prefix = o.kind->prefix;
  {
    Writer w(dir / (prefix + "_Nodes.dat"));
    const std::int64_t count = static_cast<std::int64_t>(v.c[0].size());
    for (std::int64_t id = 0; id < count; ++id) {
      w.real(v.c[0][id]);
      w.put(' ');
      w.real(v.c[1][id]);
      w.put(' ');
      w.real(v.c[2][id]);
      w.put('\n');
    }
    s.nodes = count;
    w.close();
  }
  {
    Writer w(dir / (prefix + "_Elements.dat"));
    std::int64_t e[6][4];
    for (std::int64_t k = 0; k < o.n[2]; ++k)
      for (std::int64_t j = 0; j < o.n[1]; ++j)
        for (std::int64_t i = 0; i < o.n[0]; ++i) {
          const int count = cell_elements(o, v, i, j, k, e);
          for (int t = 0; t < count; ++t) {
            // Exchanging two nodes turns the positive volume of the tetrahedron negative without
            // changing its shape.
            if (o.clockwise) std::swap(e[t][1], e[t][2]);
            for (int m = 0; m < 4; ++m) {
              if (m) w.put(' ');
              w.integer(e[t][m] + 1);
            }
            w.put('\n');
            ++s.elements;
          }
        }
    w.close();
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Looked for before anything else is parsed, so help is printed even when other arguments are
  // wrong.
  for (int a = 1; a < argc; ++a)
    if (std::strcmp(argv[a], "--help") == 0 || std::strcmp(argv[a], "-h") == 0) {
      std::fputs(usage_text, stdout);
      return 0;
    }
  Options o;
  try {
    o = parse_args(argc, argv);
  } catch (const BadArgument& e) {
    std::fprintf(stderr, "fem_meshgen: error: %s\n\n%s", e.message.c_str(), usage_text);
    return 2;
  }

  // Fine grid points bound the node count; doubles so that the product cannot overflow.
  const bool quadratic = o.kind->kind == Kind::tri_quad || o.kind->kind == Kind::quad_quad;
  // For 4 x 3 cells of a quadratic kind this is 9 * 7 = 63. It counts the centres quad_quad leaves
  // out, so for that kind the limit applies slightly early. The check must precede make_vertices,
  // which multiplies the same sizes as integers and allocates by them.
  double nodes = 1.0;
  for (int d = 0; d < (is_3d(o) ? 3 : 2); ++d)
    nodes *= static_cast<double>((quadratic ? 2 : 1) * o.n[d] + 1);
  if (nodes > 2147483647.0) {  // node numbers must fit the solver's int indices
    std::fprintf(stderr, "fem_meshgen: error: mesh too large (more than 2147483647 nodes)\n\n%s",
                 usage_text);
    return 2;
  }

  const std::filesystem::path dir = std::filesystem::path(o.outdir) / "InputMesh";
  std::error_code ec;
  // A folder that already exists is not an error. The overload with ec reports failures there
  // instead of throwing.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "fem_meshgen: error: cannot create %s: %s\n", dir.c_str(),
                 ec.message().c_str());
    return 1;
  }

  const Vertices v = make_vertices(o);
  Summary s;
  if (is_3d(o)) {
    write_tets(o, v, dir, s);
    std::printf("%s: %lld nodes, %lld elements -> %s\n", o.kind->name,
                static_cast<long long>(s.nodes), static_cast<long long>(s.elements), dir.c_str());
  } else {
    write_plane(o, v, dir, s);
    std::printf(
        "%s: %lld nodes, %lld elements, %lld inlet edges, %lld outlet edges, %lld Dirichlet nodes "
        "-> %s\n",
        o.kind->name, static_cast<long long>(s.nodes), static_cast<long long>(s.elements),
        static_cast<long long>(s.inlet), static_cast<long long>(s.outlet),
        static_cast<long long>(s.dirichlet), dir.c_str());
  }
  // Reached only after every file has been closed without an error, as a failed write ends the
  // program inside Writer.
  return 0;
}
