#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "matrix_rows.h"
#include "atomic_file.h"
#include "input_error.h"
#include "paraview_writer.h"
#include "result_writer.h"
#include "run_helpers.h"

namespace {

const char* const kResult = "MyParaviewFile.vtk";

const std::string kHeader =
    "# vtk DataFile Version 1.0\n"
    "ECM-CELL DIFFUSION-MECHANICS\n"
    "ASCII\n"
    "\n"
    "DATASET UNSTRUCTURED_GRID\n";

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  if (start != text.size()) lines.push_back(text.substr(start));  // an unterminated tail
  return lines;
}

std::vector<std::string> directory_entries() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator("."))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each test works in a fresh directory of its own.
class ParaviewWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override { fs::current_path(home_); }

  // Runs the writer and returns what it printed, or the line of its refusal, as the run
  // prints them.
  std::string write(const std::string& kind, int n_elements, const Eigen::MatrixXd& X,
                    const Eigen::MatrixXd& T, const Eigen::VectorXd& u, bool expect_ok = true,
                    int threads = 1) {
    std::ostringstream console;
    bool ok = true;
    try {
      paraview_writer(kind, n_elements, X, T, u, console, threads);
    } catch (const InputError& error) {
      console << error.what() << "\n";
      ok = false;
    }
    EXPECT_EQ(ok, expect_ok) << console.str();
    return console.str();
  }

  TempDir dir_;
  fs::path home_;
};

struct ExactCase {
  const char* kind;
  Eigen::MatrixXd X, T;
  Eigen::VectorXd u;
  std::string body;  // everything after the header
};

TEST_F(ParaviewWriter, WritesExactTextForEachKindThatRuns) {
  const std::vector<ExactCase> cases = {
      {"tri_linear", rows({{0, 0}, {1, 0}, {1, 1}, {0, 1}}), rows({{1, 2, 3}, {1, 3, 4}}),
       Eigen::Vector4d(0.0, 0.25, -1.5, 2.0),
       "POINTS        4 float\n"
       "0.00000000E+00 0.00000000E+00 0.00000000E+00\n"
       "1.00000000E+00 0.00000000E+00 0.00000000E+00\n"
       "1.00000000E+00 1.00000000E+00 0.00000000E+00\n"
       "0.00000000E+00 1.00000000E+00 0.00000000E+00\n"
       "\n"
       "CELLS        2        8\n"
       "   3  0 1 2 \n"
       "   3  0 2 3 \n"
       "\n"
       "CELL_TYPES        2\n"
       "    5 \n"
       "    5 \n"
       "\n"
       "POINT_DATA        4\n"
       "SCALARS Ux float\n"
       "LOOKUP_TABLE default\n"
       "0.00000000E+00\n"
       "2.50000000E-01\n"
       "-1.50000000E+00\n"
       "2.00000000E+00\n"},
      {"tri_quad", rows({{0, 0}, {2, 0}, {0, 2}, {1, 0}, {1, 1}, {0, 1}}),
       rows({{1, 2, 3, 4, 5, 6}}),
       (Eigen::VectorXd(6) << 1e-3, 12345.678, 0.1, -0.0, 1e100, 3).finished(),
       "POINTS        6 float\n"
       "0.00000000E+00 0.00000000E+00 0.00000000E+00\n"
       "2.00000000E+00 0.00000000E+00 0.00000000E+00\n"
       "0.00000000E+00 2.00000000E+00 0.00000000E+00\n"
       "1.00000000E+00 0.00000000E+00 0.00000000E+00\n"
       "1.00000000E+00 1.00000000E+00 0.00000000E+00\n"
       "0.00000000E+00 1.00000000E+00 0.00000000E+00\n"
       "\n"
       "CELLS        1        7\n"
       "   6 0 1 2 3 4 5\n"
       "\n"
       "CELL_TYPES        1\n"
       "   22 \n"
       "\n"
       "POINT_DATA        6\n"
       "SCALARS Ux double\n"  // 1e100 is beyond float
       "LOOKUP_TABLE default\n"
       "1.00000000E-03\n"
       "1.23456780E+04\n"
       "1.00000000E-01\n"
       "-0.00000000E+00\n"
       "1.00000000E+100\n"
       "3.00000000E+00\n"},
      {"quad_linear", rows({{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}),
       rows({{1, 2, 5, 4}, {2, 3, 6, 5}}), Eigen::VectorXd::Zero(6),
       "POINTS        6 float\n"
       "0.00000000E+00 0.00000000E+00 0.00000000E+00\n"
       "1.00000000E+00 0.00000000E+00 0.00000000E+00\n"
       "2.00000000E+00 0.00000000E+00 0.00000000E+00\n"
       "0.00000000E+00 1.00000000E+00 0.00000000E+00\n"
       "1.00000000E+00 1.00000000E+00 0.00000000E+00\n"
       "2.00000000E+00 1.00000000E+00 0.00000000E+00\n"
       "\n"
       "CELLS        2       10\n"
       "   4  0  1  4 3\n"
       "   4  1  2  5 4\n"
       "\n"
       "CELL_TYPES        2\n"
       "    9 \n"
       "    9 \n"
       "\n"
       "POINT_DATA        6\n"
       "SCALARS Ux float\n"
       "LOOKUP_TABLE default\n"
       "0.00000000E+00\n"
       "0.00000000E+00\n"
       "0.00000000E+00\n"
       "0.00000000E+00\n"
       "0.00000000E+00\n"
       "0.00000000E+00\n"},
      {"quad_quad", rows({{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {0, -1}, {1, 0}, {0, 1}, {-1, 0}}),
       // Two cells on the same nodes, the second in another order, so that each column's
       // place on the line shows.
       rows({{1, 2, 3, 4, 5, 6, 7, 8}, {3, 4, 1, 2, 7, 8, 5, 6}}),
       (Eigen::VectorXd(8) << 1, 2, 3, 4, 5, 6, 7, 8).finished(),
       "POINTS        8 float\n"
       "-1.00000000E+00 -1.00000000E+00 0.00000000E+00\n"
       "1.00000000E+00 -1.00000000E+00 0.00000000E+00\n"
       "1.00000000E+00 1.00000000E+00 0.00000000E+00\n"
       "-1.00000000E+00 1.00000000E+00 0.00000000E+00\n"
       "0.00000000E+00 -1.00000000E+00 0.00000000E+00\n"
       "1.00000000E+00 0.00000000E+00 0.00000000E+00\n"
       "0.00000000E+00 1.00000000E+00 0.00000000E+00\n"
       "-1.00000000E+00 0.00000000E+00 0.00000000E+00\n"
       "\n"
       "CELLS        2       18\n"
       "   8  0 1  2 3 4  5  6 7\n"
       "   8  2 3  0 1 6  7  4 5\n"
       "\n"
       "CELL_TYPES        2\n"
       "   23 \n"
       "   23 \n"
       "\n"
       "POINT_DATA        8\n"
       "SCALARS Ux float\n"
       "LOOKUP_TABLE default\n"
       "1.00000000E+00\n"
       "2.00000000E+00\n"
       "3.00000000E+00\n"
       "4.00000000E+00\n"
       "5.00000000E+00\n"
       "6.00000000E+00\n"
       "7.00000000E+00\n"
       "8.00000000E+00\n"},
      {"tet_linear", rows({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1.5}}),
       rows({{1, 2, 3, 4}, {2, 3, 4, 5}}), Eigen::VectorXd::Constant(5, 0.5),
       "POINTS        5 float\n"
       "0.00000000E+00 0.00000000E+00 0.00000000E+00\n"
       "1.00000000E+00 0.00000000E+00 0.00000000E+00\n"
       "0.00000000E+00 1.00000000E+00 0.00000000E+00\n"
       "0.00000000E+00 0.00000000E+00 1.00000000E+00\n"
       "1.00000000E+00 1.00000000E+00 1.50000000E+00\n"
       "\n"
       // VTK's corner order: the first two swapped.
       "CELLS        2       10\n"
       "   4  1  0  2 3\n"
       "   4  2  1  3 4\n"
       "\n"
       "CELL_TYPES        2\n"
       "   10 \n"
       "   10 \n"
       "\n"
       "POINT_DATA        5\n"
       "SCALARS Ux float\n"
       "LOOKUP_TABLE default\n"
       "5.00000000E-01\n"
       "5.00000000E-01\n"
       "5.00000000E-01\n"
       "5.00000000E-01\n"
       "5.00000000E-01\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    std::string out = write(c.kind, static_cast<int>(c.T.rows()), c.X, c.T, c.u);
    EXPECT_EQ(out, "Paraview_writer\n");
    EXPECT_EQ(read_text(kResult), kHeader + c.body);
  }
}

struct LayoutCase {
  const char* name;
  int nodes;
  const char* type_line;
  // The column of T of each node the line lists; empty for T's own order.
  std::vector<int> columns = {};
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class EveryKind : public ParaviewWriter, public testing::WithParamInterface<LayoutCase> {};

TEST_P(EveryKind, HasTheDocumentedLayout) {
  const LayoutCase& k = GetParam();
  const int n_points = 23, n_elements = 7;
  Eigen::MatrixXd X = Eigen::MatrixXd::Random(n_points, 2);
  Eigen::VectorXd u = Eigen::VectorXd::Random(n_points);
  Eigen::MatrixXd T(n_elements, k.nodes);
  for (int e = 0; e < n_elements; ++e)
    for (int c = 0; c < k.nodes; ++c) T(e, c) = 1 + (e * 5 + c * 3) % n_points;
  write(k.name, n_elements, X, T, u);
  const std::vector<std::string> lines = split_lines(read_text(kResult));
  ASSERT_EQ(lines.size(), 14u + 2 * n_points + 2 * n_elements);

  const std::size_t cells = 7 + n_points;  // after the header, the points and a blank
  char cells_line[64];
  std::snprintf(cells_line, sizeof cells_line, "CELLS %8i %8i", n_elements,
                n_elements * (k.nodes + 1));
  EXPECT_EQ(lines[cells], cells_line);
  for (int e = 0; e < n_elements; ++e) {
    std::istringstream fields(lines[cells + 1 + e]);
    long long v;
    std::vector<long long> got;
    while (fields >> v) got.push_back(v);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(k.nodes + 1)) << lines[cells + 1 + e];
    EXPECT_EQ(got[0], k.nodes);
    for (int c = 0; c < k.nodes; ++c)
      EXPECT_EQ(got[c + 1], T(e, k.columns.empty() ? c : k.columns[c]) - 1);
  }
  const std::size_t types = cells + 1 + n_elements + 1;
  EXPECT_EQ(lines[types], "CELL_TYPES        7");
  for (int e = 0; e < n_elements; ++e) EXPECT_EQ(lines[types + 1 + e], k.type_line);
}

INSTANTIATE_TEST_SUITE_P(
    ParaviewWriter, EveryKind,
    testing::Values(LayoutCase{"tri_linear", 3, "    5 "}, LayoutCase{"tri_quad", 6, "   22 "},
                    LayoutCase{"quad_linear", 4, "    9 "}, LayoutCase{"quad_quad", 8, "   23 "},
                    LayoutCase{"tet_linear", 4, "   10 ", {1, 0, 2, 3}},
                    LayoutCase{"hex_linear", 8, "   12 "},
                    LayoutCase{"tet_quad", 10, "   24 ", {1, 0, 2, 3, 4, 6, 5, 8, 7, 9}},
                    LayoutCase{"hex_quad", 20, "   25 "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ParaviewWriter, PointsLineAndPlanePointCoordinates) {
  Eigen::MatrixXd X = Eigen::MatrixXd::Zero(121, 2);
  X(0, 0) = 1.0;
  X(0, 1) = -0.5;
  write("tri_linear", 0, X, Eigen::MatrixXd(0, 3), Eigen::VectorXd::Zero(121));
  const std::vector<std::string> lines = split_lines(read_text(kResult));
  EXPECT_EQ(lines[5], "POINTS      121 float");
  EXPECT_EQ(lines[6], "1.00000000E+00 -5.00000000E-01 0.00000000E+00");
}

// Threads format blocks of lines side by side, in rounds of one block each; meshes of
// several rounds, with blocks that end anywhere in a section, give the one-thread text.
TEST_F(ParaviewWriter, ThreadsWriteTheOneThreadText) {
  std::mt19937 random(12);
  std::uniform_real_distribution<double> value(-3.0, 3.0);
  for (const auto& [kind, n_points, n_elements, n_en] :
       {std::tuple{"quad_quad", 70001, 40003, 8}, std::tuple{"tri_linear", 31, 7, 3}}) {
    SCOPED_TRACE(kind);
    Eigen::MatrixXd X(n_points, 2);
    Eigen::VectorXd u(n_points);
    for (int i = 0; i < n_points; ++i) {
      X.row(i) << value(random), std::ldexp(value(random), i % 40 - 20);
      u(i) = std::ldexp(value(random), i % 60 - 30);
    }
    Eigen::MatrixXd T(n_elements, n_en);
    std::uniform_int_distribution<int> node(1, n_points);
    for (int e = 0; e < n_elements; ++e)
      for (int c = 0; c < n_en; ++c) T(e, c) = node(random);
    write(kind, n_elements, X, T, u);
    const std::string one_thread = read_text(kResult);
    for (const int threads : {2, 3, 8}) {
      write(kind, n_elements, X, T, u, true, threads);
      EXPECT_TRUE(read_text(kResult) == one_thread) << threads << " threads";
    }
  }
}

TEST_F(ParaviewWriter, NodeIndicesAboveAMillionStayPlainIntegers) {
  const int n_points = 1000001;
  Eigen::MatrixXd X = Eigen::MatrixXd::Zero(n_points, 2);
  Eigen::MatrixXd T = rows({{999999, 1000000, 1000001}});
  write("tri_linear", 1, X, T, Eigen::VectorXd::Zero(n_points));
  const std::string text = read_text(kResult);
  EXPECT_NE(text.find("\n   3  999998 999999 1000000 \n"), std::string::npos);
}

// A reader takes a section declared float in single precision, so a section holding a
// non-zero magnitude outside float's normal range is declared double; the point and value
// sections are decided apart, and the text of every ordinary file stays as it was.
TEST_F(ParaviewWriter, SectionsBeyondFloatAreDeclaredDouble) {
  const double above = std::nextafter(double(FLT_MAX), INFINITY);
  const double below = std::nextafter(double(FLT_MIN), 0.0);
  const struct {
    double value;
    const char* type;
  } cases[] = {{0.0, "float"},     {-0.0, "float"},         {1.0, "float"},     {-2.5e30, "float"},
               {FLT_MAX, "float"}, {-FLT_MAX, "float"},     {FLT_MIN, "float"}, {-FLT_MIN, "float"},
               {above, "double"},  {-above, "double"},      {below, "double"},  {-below, "double"},
               {1e300, "double"},  {-1e-300, "double"},     {5e-324, "double"}, {DBL_MAX, "double"},
               {1e-45, "double"},  {FLT_TRUE_MIN, "double"}};
  const Eigen::MatrixXd T = rows({{1, 2, 3}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    for (int column = 0; column < 3; ++column) {  // x, y and z of the last point
      Eigen::MatrixXd X = rows({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
      X(2, column) = c.value;
      write("tri_linear", 1, X, T, Eigen::VectorXd::Ones(3));
      const std::vector<std::string> lines = split_lines(read_text(kResult));
      EXPECT_EQ(lines[5], std::string("POINTS        3 ") + c.type);
      EXPECT_EQ(lines[lines.size() - 5], "SCALARS Ux float");
    }
    Eigen::VectorXd u = Eigen::VectorXd::Ones(3);
    u(1) = c.value;
    write("tri_linear", 1, rows({{0, 0}, {1, 0}, {0, 1}}), T, u);
    const std::vector<std::string> lines = split_lines(read_text(kResult));
    EXPECT_EQ(lines[5], "POINTS        3 float");
    EXPECT_EQ(lines[lines.size() - 5], std::string("SCALARS Ux ") + c.type);
  }
  // Only the columns and values written count: a fourth column of X is not written.
  Eigen::MatrixXd X4 = Eigen::MatrixXd::Zero(3, 4);
  X4(1, 3) = 1e300;
  write("tri_linear", 1, X4, T, Eigen::VectorXd::Zero(3));
  EXPECT_EQ(split_lines(read_text(kResult))[5], "POINTS        3 float");
}

// Every number goes through the same conversion; compare it with the C library's on values
// where a shortcut would go wrong: ties, carries into a new exponent digit, denormals, limits.
TEST_F(ParaviewWriter, NumbersMatchPrintfE14_8) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> values = {
      0.0, -0.0, 1.0, -1.0, -0.5, 0.1, 1.0 / 3.0, 2.0 / 3.0, 1.000000005, 1.0000000050000001,
      1.000000015, 9.999999995, 9.9999999949999, 99999999.5, 9.9999999995e99, 9.99999999e99, 1e100,
      -1e100, 1e-100, 1e-300, 1.23456789e-300, 1e300, 5e-324, -5e-324, 2.2250738585072009e-308,
      DBL_MIN, -DBL_MIN, DBL_MAX, -DBL_MAX, 1e16 - 1, 1e16, 1e16 + 2, 1e22, 1e23,
      // Exactly representable ties at the ninth digit: half to even, both ways.
      1234567885.0, 1234567895.0, 1000000005.0, 1000000015.0, 9999999995.0, 2.5, 0.125,
      1.5 * std::ldexp(1.0, -30), std::ldexp(1.0, -1074), std::ldexp(1.0, 1023), inf, -inf, nan,
      -nan};
  for (int k = 1; k <= 200; ++k) values.push_back(k * 0.5e-8);
  for (int k = 1; k <= 200; ++k) values.push_back(1.0 + k * 0.5e-8);

  std::mt19937_64 rng(20240611);
  std::uniform_int_distribution<int> exponent(-320, 308);
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  for (int i = 0; i < 150000; ++i) {
    double v = mantissa(rng) * std::pow(10.0, exponent(rng));
    values.push_back((rng() & 1) ? -v : v);
  }
  for (int i = 0; i < 150000; ++i) {  // any bit pattern, denormals and NaNs included
    std::uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    values.push_back(v);
  }

  // Points carry three values per line, the field one.
  const Eigen::Index n = static_cast<Eigen::Index>(values.size() / 3);
  Eigen::MatrixXd X(n, 3);
  for (Eigen::Index i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) X(i, c) = values[3 * i + c];
  // The points take every value; a solution that is not finite is refused as a whole.
  Eigen::VectorXd u = Eigen::Map<Eigen::VectorXd>(values.data(), n).unaryExpr([](double v) {
    return std::isfinite(v) ? v : 0.0;
  });
  write("tri_linear", 0, X, Eigen::MatrixXd(0, 3), u);

  const std::vector<std::string> lines = split_lines(read_text(kResult));
  ASSERT_EQ(lines.size(), 14u + 2 * n);
  int failures = 0;
  auto check = [&](const std::string& got, const std::string& want, double v) {
    if (got != want && ++failures <= 20)
      ADD_FAILURE() << std::hexfloat << v << ": got \"" << got << "\", want \"" << want << "\"";
  };
  char buf[128];
  for (Eigen::Index i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%14.8E %14.8E %14.8E", X(i, 0), X(i, 1), X(i, 2));
    check(lines[6 + i], buf, X(i, 0));
    std::snprintf(buf, sizeof buf, "%14.8E", u(i));
    check(lines[14 + n + i], buf, u(i));
  }
  EXPECT_EQ(failures, 0);
}

TEST_F(ParaviewWriter, SecondWriteReplacesTheFirstAndLeavesNothingElse) {
  const mode_t old_mask = umask(022);
  Eigen::MatrixXd X = rows({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  write("tri_linear", 2, X, rows({{1, 2, 3}, {1, 3, 4}}), Eigen::VectorXd::Zero(4));
  write("quad_linear", 1, X, rows({{1, 2, 3, 4}}), Eigen::VectorXd::Ones(4));
  umask(old_mask);

  const std::string text = read_text(kResult);
  EXPECT_EQ(split_lines(text).size(), 14u + 2 * 4 + 2 * 1);
  EXPECT_NE(text.find("CELLS        1        5\n   4  0  1  2 3\n"), std::string::npos);
  EXPECT_EQ(text.find("   3  "), std::string::npos);
  EXPECT_EQ(directory_entries(), std::vector<std::string>{kResult});
  struct stat st;
  ASSERT_EQ(stat(kResult, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(ParaviewWriter, LeftoverTemporaryFileOfAnotherRunIsLeftAlone) {
  const std::string leftover = std::string(kResult) + ".tmp." + std::to_string(getpid());
  { std::ofstream(leftover) << "partial"; }
  write("tri_linear", 1, rows({{0, 0}, {1, 0}, {0, 1}}), rows({{1, 2, 3}}),
        Eigen::VectorXd::Zero(3));
  EXPECT_EQ(read_text(leftover), "partial");
  EXPECT_NE(read_text(kResult).find("   3  0 1 2 \n"), std::string::npos);
  EXPECT_EQ(directory_entries().size(), 2u);
}

// A pid that no process has: a child's, once it has been reaped.
pid_t ended_pid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// What a killed run leaves is removed by the next one: a file of the exact name the writer
// gives its temporary, whose process has ended and whose lock no one holds. Nothing else.
TEST_F(ParaviewWriter, TemporaryFilesOfEndedRunsAreRemovedAndNothingElse) {
  const std::string tmp = std::string(kResult) + ".tmp.";
  const std::string dead = std::to_string(ended_pid());
  const std::string also_dead = std::to_string(ended_pid());
  const std::string locked_dead = std::to_string(ended_pid());
  ASSERT_NE(kill(std::stoi(dead), 0), 0);
  // The short name, of a run whose result's name left no room for the suffix.
  const std::vector<std::string> removed = {tmp + dead, tmp + also_dead,
                                            ".fem_diffusion.tmp." + also_dead};
  const std::vector<std::string> kept_files = {
      tmp + "1",                       // init: alive
      tmp + std::to_string(getpid()),  // this process: alive
      tmp + locked_dead,               // its lock held, as by a run in another pid namespace
      tmp + dead + ".1",               // not the exact pattern
      tmp + "0" + dead,                // nor these
      tmp + "+" + dead,
      tmp + dead + "x",
      tmp + "99999999999999999999",
      std::string(kResult) + ".tmp" + dead,
      "other.vtk.tmp." + dead,
  };
  for (const auto& name : removed) std::ofstream(name) << "partial";
  for (const auto& name : kept_files) std::ofstream(name) << "partial";
  const int holder = open((tmp + locked_dead).c_str(), O_RDONLY);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  // Not regular files: left as they are, and a link is not followed.
  const std::string folder = tmp + std::to_string(ended_pid());
  const std::string link = tmp + std::to_string(ended_pid());
  fs::create_directory(folder);
  fs::create_symlink("other.vtk.tmp." + dead, link);

  write("tri_linear", 1, rows({{0, 0}, {1, 0}, {0, 1}}), rows({{1, 2, 3}}),
        Eigen::VectorXd::Zero(3));
  close(holder);
  for (const auto& name : removed) EXPECT_FALSE(fs::exists(name)) << name;
  for (const auto& name : kept_files) EXPECT_EQ(read_text(name), "partial") << name;
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(directory_entries().size(), kept_files.size() + 3);
}

// Where the file system has no unnamed files, the file has a temporary name beside the result
// while it is written, locked, and short when the result's own name leaves no room for the
// suffix; it becomes the result, or goes.
TEST_F(ParaviewWriter, WithoutUnnamedFilesATemporaryNameIsLockedAndGoes) {
  const std::string pid = std::to_string(getpid());
  const struct {
    std::string result, temporary;
  } cases[] = {
      {"r.vtk", "r.vtk.tmp." + pid},
      {std::string(251, 'r'), ".fem_diffusion.tmp." + pid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.temporary);
    {
      AtomicFile file(c.result, false);
      ASSERT_TRUE(fs::exists(c.temporary));
      const int other = open(c.temporary.c_str(), O_RDONLY);
      EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);  // a run holds it while writing
      close(other);
      ASSERT_EQ(::write(file.fd(), "whole\n", 6), 6);
      file.commit(0);
    }
    EXPECT_EQ(read_text(c.result), "whole\n");
    EXPECT_EQ(directory_entries(), std::vector<std::string>{c.result});
    {
      AtomicFile file(c.result, false);
      ASSERT_EQ(::write(file.fd(), "part", 4), 4);
      try {
        file.commit(EIO);  // a write failed
        ADD_FAILURE() << "no error";
      } catch (const InputError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Error: cannot write " + c.result + ": " + std::strerror(EIO));
      }
    }
    { AtomicFile unfinished(c.result, false); }
    EXPECT_EQ(read_text(c.result), "whole\n");
    EXPECT_EQ(directory_entries(), std::vector<std::string>{c.result});
    fs::remove(c.result);
  }
}

// The failures that can be produced even by root, who ignores permissions.
TEST_F(ParaviewWriter, FailureReportsOneErrorLineAndKeepsTheEarlierFile) {
  Eigen::MatrixXd X = rows({{0, 0}, {1, 0}, {0, 1}});
  Eigen::MatrixXd T = rows({{1, 2, 3}});
  Eigen::VectorXd u = Eigen::VectorXd::Zero(3);
  Eigen::MatrixXd big_X = Eigen::MatrixXd::Random(500, 2);
  Eigen::VectorXd big_u = Eigen::VectorXd::Random(500);

  auto expect_error_line = [](const std::string& out, const std::string& reason) {
    EXPECT_EQ(out.rfind("Error", 0), 0u) << out;
    EXPECT_NE(out.find(kResult), std::string::npos) << out;
    EXPECT_NE(out.find(reason), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(out.back(), '\n');
  };

  {
    SCOPED_TRACE("unknown kind");
    write("tri_linear", 1, X, T, u);
    const std::string earlier = read_text(kResult);
    expect_error_line(write("pentagon", 1, X, T, u, false), "pentagon");
    EXPECT_EQ(read_text(kResult), earlier);
    EXPECT_EQ(directory_entries(), std::vector<std::string>{kResult});
  }
  for (const double bad :
       {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE("solution not finite");
    const std::string earlier = read_text(kResult);
    Eigen::VectorXd bad_u = u;
    bad_u(2) = bad;
    expect_error_line(write("tri_linear", 1, X, T, bad_u, false), "node 3 is not finite");
    EXPECT_EQ(read_text(kResult), earlier);
    EXPECT_EQ(directory_entries(), std::vector<std::string>{kResult});
  }
  {
    SCOPED_TRACE("write fails part way");
    const std::string earlier = read_text(kResult);
    rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    small.rlim_cur = 4096;  // less than the text of 500 points
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string out = write("tri_linear", 0, big_X, Eigen::MatrixXd(0, 3), big_u, false);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    expect_error_line(out, std::strerror(EFBIG));
    EXPECT_EQ(read_text(kResult), earlier);
    EXPECT_EQ(directory_entries(), std::vector<std::string>{kResult});
  }
  {
    SCOPED_TRACE("result name taken by a directory");
    fs::remove(kResult);
    fs::create_directory(kResult);
    expect_error_line(write("tri_linear", 1, X, T, u, false), std::strerror(EISDIR));
    EXPECT_TRUE(fs::is_directory(kResult));
    EXPECT_EQ(directory_entries(), std::vector<std::string>{kResult});
  }
  {
    SCOPED_TRACE("working directory removed");
    fs::create_directory("gone");
    fs::current_path("gone");
    fs::remove(dir_ / "gone");
    expect_error_line(write("tri_linear", 1, X, T, u, false), std::strerror(ENOENT));
    fs::current_path(dir_.path());
  }
}

// ---------------------------------------------------------------------------------------
// In two steps: the mesh part while the solution is computed, the values after it.

class TwoSteps : public ParaviewWriter {
 protected:
  // What the writer in two steps prints, its result moved to `name` (as paraview_writer's
  // result is, when it is given `name` too).
  std::string write_two_steps(const std::string& kind, int n_elements, const Eigen::MatrixXd& X,
                              const MeshCells& T, const Eigen::VectorXd& u,
                              int threads = 1, const std::string& name = kResult) {
    std::ostringstream console;
    ResultWriter writer(kind, n_elements, X, T, name);
    try {
      writer.finish(u, console, threads);
    } catch (const InputError& error) {
      console << error.what() << "\n";
    }
    return console.str();
  }
  std::string write_one_call(const std::string& kind, int n_elements, const Eigen::MatrixXd& X,
                             const MeshCells& T, const Eigen::VectorXd& u,
                             int threads = 1, const std::string& name = kResult) {
    std::ostringstream console;
    try {
      paraview_writer(kind, n_elements, X, T, u, console, threads, name);
    } catch (const InputError& error) {
      console << error.what() << "\n";
    }
    return console.str();
  }
};

// The same bytes as the one call: each kind, sections declared float or double from the
// points alone and the values alone, threads, a mesh of several output buffers, and the
// elements given as indices.
TEST_F(TwoSteps, WriteTheOneCallText) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> value(-3.0, 3.0);
  struct Case {
    const char* kind;
    int n_points, n_elements, n_en, x_cols;
    double x_scale, u_scale;  // 1e300 and 1e-300 make a section double
  };
  const Case cases[] = {{"tri_linear", 4, 2, 3, 2, 1, 1},         {"tri_linear", 4, 0, 3, 2, 1, 1},
                        {"tri_quad", 30, 5, 6, 2, 1e300, 1},      {"quad_linear", 30, 5, 4, 2, 1, 1e-300},
                        {"quad_quad", 200001, 60001, 8, 2, 1, 1}, {"tet_linear", 9, 4, 4, 3, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.n_points));
    Eigen::MatrixXd X(c.n_points, c.x_cols);
    Eigen::VectorXd u(c.n_points);
    for (int i = 0; i < c.n_points; ++i) {
      for (int j = 0; j < c.x_cols; ++j) X(i, j) = value(random);
      u(i) = value(random);
    }
    X(0, 0) *= c.x_scale;
    u(c.n_points - 1) *= c.u_scale;
    Eigen::MatrixXd T(c.n_elements, c.n_en);
    std::uniform_int_distribution<int> node(1, c.n_points);
    for (int e = 0; e < c.n_elements; ++e)
      for (int k = 0; k < c.n_en; ++k) T(e, k) = node(random);
    EXPECT_EQ(write_one_call(c.kind, c.n_elements, X, T, u), "Paraview_writer\n");
    const std::string one_call = read_text(kResult);
    std::vector<int> nodes;
    for (int e = 0; e < c.n_elements; ++e)
      for (int k = 0; k < c.n_en; ++k) nodes.push_back(int(T(e, k)) - 1);
    const ElementIndices indices{nodes.data(), c.n_en, c.n_elements};
    for (const int threads : {1, 3}) {
      EXPECT_EQ(write_two_steps(c.kind, c.n_elements, X, T, u, threads), "Paraview_writer\n");
      EXPECT_TRUE(read_text(kResult) == one_call) << threads << " threads";
      EXPECT_EQ(directory_entries(), std::vector<std::string>{kResult});
      EXPECT_EQ(write_two_steps(c.kind, c.n_elements, X, indices, u, threads), "Paraview_writer\n");
      EXPECT_TRUE(read_text(kResult) == one_call) << threads << " threads, indices";
      EXPECT_EQ(write_one_call(c.kind, c.n_elements, X, indices, u, threads), "Paraview_writer\n");
      EXPECT_TRUE(read_text(kResult) == one_call) << threads << " threads, indices";
    }
  }
}

// Each refusal prints the one call's line, keeps the earlier result and leaves nothing else.
TEST_F(TwoSteps, RefuseAsTheOneCallDoes) {
  const Eigen::MatrixXd X = rows({{0, 0}, {1, 0}, {0, 1}});
  const Eigen::MatrixXd T = rows({{1, 2, 3}});
  const Eigen::VectorXd u = Eigen::VectorXd::Zero(3);
  Eigen::VectorXd nan_u = u;
  nan_u(1) = std::numeric_limits<double>::quiet_NaN();
  const Eigen::MatrixXd big_X = Eigen::MatrixXd::Random(5000, 2);
  const Eigen::VectorXd big_u = Eigen::VectorXd::Random(5000);
  const std::string earlier = "the result of an earlier run\n";
  const struct {
    const char* name;
    std::string kind;
    int n_elements;
    const Eigen::MatrixXd& X;
    Eigen::VectorXd u;
    std::string file;
    rlim_t file_size_limit;  // 0: none
  } cases[] = {
      {"unknown kind", "pentagon", 1, X, u, kResult, 0},
      {"too many elements", "tri_linear", 2, X, u, kResult, 0},
      {"solution too short", "tri_linear", 1, X, Eigen::VectorXd::Zero(2), kResult, 0},
      {"solution not finite", "tri_linear", 1, X, nan_u, kResult, 0},
      {"no such folder", "tri_linear", 1, X, u, "missing/out.vtk", 0},
      {"result name taken by a folder", "tri_linear", 1, X, u, "taken", 0},
      {"result name taken by a named pipe", "tri_linear", 1, X, u, "pipe", 0},
      {"mesh part beyond the file size limit", "tri_linear", 0, big_X, big_u, kResult, 4096},
      {"values beyond the file size limit", "tri_linear", 0, big_X, big_u, kResult, 240000},
  };
  fs::create_directory("taken");
  ASSERT_EQ(::mkfifo("pipe", 0644), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(dir_ / kResult, earlier);
    const auto before = directory_entries();
    std::string got[2];
    for (int way = 0; way < 2; ++way) {
      rlimit old_limit;
      ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
      auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
      if (c.file_size_limit > 0) {
        rlimit small = old_limit;
        small.rlim_cur = c.file_size_limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
      }
      got[way] = way == 0 ? write_one_call(c.kind, c.n_elements, c.X, T, c.u, 1, c.file)
                          : write_two_steps(c.kind, c.n_elements, c.X, T, c.u, 1, c.file);
      setrlimit(RLIMIT_FSIZE, &old_limit);
      std::signal(SIGXFSZ, old_handler);
      EXPECT_EQ(read_text(kResult), earlier);
      EXPECT_EQ(directory_entries(), before);
    }
    EXPECT_EQ(got[0].rfind("Error: cannot write ", 0), 0u) << got[0];
    EXPECT_EQ(got[1], got[0]);
  }
}

// A run that stops before the values (its solve refused, out of memory) ends the writer
// unfinished: the file being written had no name, the earlier result stays, and what ended
// runs left is cleaned as a finished write cleans it.
TEST_F(TwoSteps, AnUnfinishedWriterLeavesOnlyTheEarlierResult) {
  const std::string earlier = "the result of an earlier run\n";
  write_text(dir_ / kResult, earlier);
  const std::string stale = std::string(kResult) + ".tmp." + std::to_string(ended_pid());
  write_text(dir_ / stale, "partial");
  const int n = 300000;
  const Eigen::MatrixXd X = Eigen::MatrixXd::Random(n, 2);
  Eigen::MatrixXd T(n - 2, 3);
  for (int e = 0; e < n - 2; ++e) T.row(e) << e + 1, e + 2, e + 3;
  for (const int wait_ms : {0, 300}) {
    SCOPED_TRACE(wait_ms);
    {
      ResultWriter writer("tri_linear", n - 2, X, T);
      std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
      EXPECT_EQ(read_text(kResult), earlier);
    }
    EXPECT_EQ(read_text(kResult), earlier);
    EXPECT_EQ(directory_entries(), std::vector<std::string>{kResult});
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The result file through the program: what the system allows is written, what would lose
// data is refused with one line, and nothing is left behind.

namespace {

std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string mesh_text(const fs::path& dir) {
  std::string text;
  for (const auto& entry : fs::directory_iterator(dir / "InputMesh"))
    text += entry.path().filename().string() + "\n" + read_text(entry.path());
  return text;
}

}  // namespace

TEST(ResultThroughTheProgram, WrittenWholeOrRefusedWithOneLine) {
  const std::string n251(251, 'r');
  struct Case {
    const char* name;
    std::string mesh;     // fem_meshgen's arguments
    std::string setup;    // shell commands before the run, in its folder
    std::string limit;    // before the program, in its shell
    std::string options;  // the program's
    std::string result;   // the result's name; "" for none expected
    std::string error;    // the Error line's end; "" for a completed run
  } cases[] = {
      {"a file size limit on the dense path", "tri_linear 30 30",
       "echo earlier > MyParaviewFile.vtk", "ulimit -f 64; timeout 120 ", "", "",
       "cannot write MyParaviewFile.vtk: File too large"},
      {"a file size limit on the sparse path", "tri_linear 31 31", "", "ulimit -f 64; timeout 120 ", "", "",
       "cannot write MyParaviewFile.vtk: File too large"},
      // The spawned ranks inherit the limit too, and must not die of it.
      {"a file size limit past the spawn threshold", "tri_linear 450 450", "", "ulimit -f 64; timeout 120 ",
       "", "", "cannot write MyParaviewFile.vtk: File too large"},
      {"the result named as the nodes file", "tri_linear 3 3", "", "",
       "--output InputMesh/Tri_Lin_Nodes.dat", "",
       "cannot write InputMesh/Tri_Lin_Nodes.dat: it would replace the input file "
       "InputMesh/Tri_Lin_Nodes.dat"},
      {"the same through another path", "tri_linear 3 3", "", "",
       "--output ./InputMesh/../InputMesh//Tri_Lin_BCDir.dat", "",
       "it would replace the input file InputMesh/Tri_Lin_BCDir.dat"},
      {"a hard link of an input", "tri_linear 3 3", "ln InputMesh/Tri_Lin_BCInlet.dat x.vtk", "",
       "--output x.vtk", "", "it would replace the input file InputMesh/Tri_Lin_BCInlet.dat"},
      {"a folder linked to the mesh folder", "quad_quad 3 3", "ln -s InputMesh m", "",
       "--output m/Quad_Quad_Elements.dat", "",
       "it would replace the input file InputMesh/Quad_Quad_Elements.dat"},
      // The rename replaces the link, not the file it points to.
      {"a link to an input", "tri_linear 3 3", "ln -s InputMesh/Tri_Lin_Nodes.dat x.vtk", "",
       "--output x.vtk", "x.vtk", ""},
      {"a name of 251 characters", "tri_linear 3 3", "", "", "--output " + n251, n251, ""},
      {"the same on the sparse path", "quad_linear 40 40", "", "", "--output " + n251, n251, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_mesh(dir.path(), c.mesh);
    if (!c.setup.empty()) {
      ASSERT_EQ(run_in(dir.path(), c.setup, "").status, 0);
    }
    const std::string kind = c.mesh.substr(0, c.mesh.find(' '));
    const std::string mesh_before = mesh_text(dir.path());
    std::vector<std::string> want = entries_of(dir.path());
    const std::string earlier = read_text(dir / "MyParaviewFile.vtk");
    const RunResult r =
        run_in(dir.path(), c.limit + quoted(FEM_DIFFUSION_EXE) + " --kind " + kind + " " + c.options,
               "");
    EXPECT_EQ(mesh_text(dir.path()), mesh_before);
    if (!c.result.empty() && std::find(want.begin(), want.end(), c.result) == want.end())
      want.push_back(c.result);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(entries_of(dir.path()), want);
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_FALSE(fs::is_symlink(dir / c.result));
      EXPECT_NE(read_text(dir / c.result).find("POINT_DATA"), std::string::npos);
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(read_text(dir / "MyParaviewFile.vtk"), earlier);
    const std::size_t error = r.output.find("Error: ");
    ASSERT_NE(error, std::string::npos) << r.output;
    const std::string line = r.output.substr(error);  // the last, and the only Error line
    ASSERT_GE(line.size(), c.error.size() + 1) << r.output;
    EXPECT_EQ(line.substr(line.size() - c.error.size() - 1), c.error + "\n") << r.output;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << r.output;
    if (!c.options.empty()) {  // refused before anything is read
      EXPECT_EQ(r.output.find("Reading mesh..."), std::string::npos) << r.output;
    }
  }
}

// A path of 4090 bytes, as long as the system takes (4095), is written as any other.
TEST(ResultThroughTheProgram, APathAsLongAsTheSystemTakes) {
  TempDir dir;
  make_mesh(dir.path(), "tri_linear 3 3");
  fs::path folder = dir.path();
  while (folder.string().size() < 4090 - 260) folder /= std::string(200, 'd');
  fs::create_directories(folder);
  const std::string result =
      (folder / std::string(4090 - folder.string().size() - 1, 'r')).string();
  ASSERT_EQ(result.size(), 4090u);
  const RunResult r = run_in(dir.path(), quoted(FEM_DIFFUSION_EXE) + " --kind tri_linear --output " +
                                             quoted(fs::path(result)),
                             "");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(entries_of(folder).size(), 1u);
  EXPECT_NE(read_text(result).find("POINT_DATA"), std::string::npos);
}

// An answer longer than any the menu takes is refused as a wrong one, at once: not read to
// its end (from /dev/zero it has none).
TEST(ResultThroughTheProgram, AnEndlessAnswerIsAWrongOne) {
  TempDir dir;
  write_unit_square(dir.path());
  const std::string zeros(std::size_t(8) << 20, '\0');
  const struct {
    std::string answers, last_line;
  } cases[] = {
      {"2 " + zeros, "Not avaiable option :-(\n"},
      {"2 tri " + std::string(5000, '1') + " ", "Not avaiable\n"},
      {std::string(5000, '0') + "2 tri 1", "Not avaiable option :-(\n"},
      {std::string(4000, '0') + "2 tri 1", "seconds).\n"},  // within the bound: an answer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers.substr(0, 12));
    const RunResult r = run_solver(dir.path(), c.answers);
    EXPECT_EQ(r.status, c.last_line == "seconds).\n" ? 0 : 1);
    EXPECT_EQ(r.output.substr(r.output.size() - c.last_line.size()), c.last_line);
  }
  // Where the answers never end.
  const RunResult endless =
      run_in(dir.path(), "(printf '2 '; cat /dev/zero) | timeout 60 " + quoted(FEM_DIFFUSION_EXE), "");
  EXPECT_EQ(endless.status, 1);
  EXPECT_NE(endless.output.find("Not avaiable option :-(\n"), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// Element values after the point values: a problem run's flux and regions.

namespace {

const Eigen::MatrixXd kSquare = rows({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
const Eigen::MatrixXd kTwoTriangles = rows({{1, 2, 3}, {1, 3, 4}});
const Eigen::VectorXd kSquareU = Eigen::Vector4d(0.0, 0.25, -1.5, 2.0);

// The file of the one call or the two steps, with `cells`; its text, or the Error line.
std::string write_with_cells(bool two_steps, const CellData& cells, int threads = 1,
                             const std::string& kind = "tri_linear",
                             const Eigen::MatrixXd& X = kSquare,
                             const Eigen::MatrixXd& T = kTwoTriangles,
                             const Eigen::VectorXd& u = kSquareU) {
  std::ostringstream console;
  try {
    if (two_steps) {
      ResultWriter writer(kind, static_cast<int>(T.rows()), X, T);
      writer.finish(u, console, threads, cells);
    } else {
      paraview_writer(kind, static_cast<int>(T.rows()), X, T, u, console, threads,
                      "MyParaviewFile.vtk", cells);
    }
  } catch (const InputError& error) {
    return error.what();
  }
  EXPECT_EQ(console.str(), "Paraview_writer\n");
  return read_text(kResult);
}

// What VTK's legacy reader takes from the file, line by line (tests/python/vtk_read.py).
std::vector<std::string> as_vtk_reads(const std::string& file) {
  const std::string script = std::string(FEM_SOURCE_DIR) + "/tests/python/vtk_read.py";
  const std::string out = file + ".read";
  const int status =
      std::system(("/usr/bin/python3 '" + script + "' '" + file + "' > '" + out + "'").c_str());
  EXPECT_EQ(status, 0);
  std::vector<std::string> lines = split_lines(read_text(out));
  fs::remove(out);
  return lines;
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

// The classic part is the classic file to the byte; the element values follow it, each
// section only when it is given, the same from one call and two steps on any thread count.
TEST_F(ParaviewWriter, ElementValuesFollowTheClassicPart) {
  const std::string classic = write_with_cells(false, CellData());
  CellData flux_2d;
  flux_2d.flux = rows({{1.5, -0.25}, {0.0, 3e-5}});
  CellData flux_3d;
  flux_3d.flux = rows({{1.5, -0.25, 7.0}, {0.0, 3e-5, -1.0}});
  CellData regions;
  regions.region = {1, -12};
  CellData both = flux_2d;
  both.region = {7, 0};
  const std::string cell_data = "\nCELL_DATA        2\n";
  const std::string flux_2d_text =
      "VECTORS flux double\n"
      "1.50000000E+00 -2.50000000E-01 0.00000000E+00\n"
      "0.00000000E+00 3.00000000E-05 0.00000000E+00\n";
  const struct {
    const char* name;
    const CellData& cells;
    std::string tail;  // after the classic text
  } cases[] = {
      {"none", CellData(), ""},
      {"plane flux", flux_2d, cell_data + flux_2d_text},
      {"flux in space", flux_3d,
       cell_data +
           "VECTORS flux double\n"
           "1.50000000E+00 -2.50000000E-01 7.00000000E+00\n"
           "0.00000000E+00 3.00000000E-05 -1.00000000E+00\n"},
      {"regions", regions, cell_data + "SCALARS region int 1\nLOOKUP_TABLE default\n1\n-12\n"},
      {"both", both,
       cell_data + flux_2d_text + "SCALARS region int 1\nLOOKUP_TABLE default\n7\n0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool two_steps : {false, true})
      for (const int threads : {1, 3})
        EXPECT_EQ(write_with_cells(two_steps, c.cells, threads), classic + c.tail)
            << two_steps << " " << threads;
  }
  // VTK reads both fields, on the elements.
  write_with_cells(false, both);
  const std::vector<std::string> read = as_vtk_reads(kResult);
  EXPECT_TRUE(has_line(read, "cells: 2"));
  EXPECT_TRUE(has_line(read, "cell flux double 3: 1.5 -0.25 0.0 0.0 3e-05 0.0"));
  EXPECT_TRUE(has_line(read, "cell region int 1: 7.0 0.0"));
  EXPECT_TRUE(has_line(read, "point Ux float 1: 0.0 0.25 -1.5 2.0"));
}

// Element values that do not fit the mesh, or a flux that is not a number, are refused as the
// solution is: one line, the earlier result kept.
TEST_F(ParaviewWriter, ElementValuesThatDoNotFitAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  CellData short_flux, narrow_flux, short_regions, nan_flux, infinite_z;
  short_flux.flux = rows({{1, 2}});
  narrow_flux.flux = rows({{1}, {2}});
  short_regions.region = {1, 2, 3};
  nan_flux.flux = rows({{1, 2}, {nan, 0}});
  infinite_z.flux = rows({{1, 2, 0}, {3, 4, -std::numeric_limits<double>::infinity()}});
  const struct {
    const CellData& cells;
    std::string reason;
  } cases[] = {
      {short_flux, "mesh and element values sizes do not match"},
      {narrow_flux, "mesh and element values sizes do not match"},
      {short_regions, "mesh and element values sizes do not match"},
      {nan_flux, "the flux in element 2 is not finite (NaN)"},
      {infinite_z, "the flux in element 2 is not finite (infinite)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    write_text(dir_ / kResult, "earlier\n");
    for (const bool two_steps : {false, true}) {
      EXPECT_EQ(write_with_cells(two_steps, c.cells),
                "Error: cannot write MyParaviewFile.vtk: " + c.reason);
      EXPECT_EQ(read_text(kResult), "earlier\n");
      EXPECT_EQ(directory_entries(), std::vector<std::string>{kResult});
    }
  }
}

// The quadratic cells as VTK reads them: each of its edges, in its order, has the mid-edge node
// the element has on that edge (corners first, then the middles of 0-1, 1-2, 2-0 and, for the
// tetrahedron, 0-3, 1-3, 2-3), and a tetrahedron whose det J is positive has a positive
// volume in VTK: the program's node numbers below, VTK's positions in the line.
TEST_F(ParaviewWriter, VtkFindsEachMidEdgeNodeOnItsEdge) {
  const struct {
    const char* kind;
    int vtk_type;
    Eigen::MatrixXd X;  // the reference element's nodes
    double size;        // its area or volume
  } cases[] = {
      {"tri_quad", 22, rows({{1, 0}, {0, 1}, {0, 0}, {0.5, 0.5}, {0, 0.5}, {0.5, 0}}), 0.5},
      {"quad_quad", 23,
       rows({{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {0, -1}, {1, 0}, {0, 1}, {-1, 0}}), 4},
      {"tet_linear", 10, rows({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}), 1.0 / 6},
      {"tet_quad", 24,
       rows({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, {0.5, 0.5, 0}, {0, 0.5, 0.5},
             {0.5, 0, 0.5}, {0.5, 0, 0}, {0, 0.5, 0}, {0, 0, 0.5}}),
       1.0 / 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto n_nodes = static_cast<int>(c.X.rows());
    Eigen::MatrixXd T(1, n_nodes);
    for (int k = 0; k < n_nodes; ++k) T(0, k) = k + 1;
    CellData cells;
    cells.flux = rows({{1, 2, 3}});
    cells.region = {4};
    write_with_cells(true, cells, 1, c.kind, c.X, T, Eigen::VectorXd::Zero(n_nodes));
    const std::vector<std::string> read = as_vtk_reads(kResult);
    EXPECT_TRUE(has_line(read, "cell flux double 3: 1.0 2.0 3.0"));
    EXPECT_TRUE(has_line(read, "cell region int 1: 4.0"));
    int edges = 0, sizes = 0;
    for (const std::string& line : read) {
      std::istringstream fields(line);
      std::string cell, zero, what;
      fields >> cell >> zero >> what;
      if (what == "type") {
        int type = 0;
        fields >> type;
        EXPECT_EQ(type, c.vtk_type);
      } else if (what == "size:") {
        double size = 0;
        fields >> size;
        ++sizes;
        EXPECT_NEAR(size, c.size, 1e-12) << line;
      } else if (what == "edge") {
        std::string number;
        int a = -1, b = -1, middle = -1;
        fields >> number >> a >> b >> middle;
        if (middle < 0) continue;  // a linear cell's
        ++edges;
        ASSERT_TRUE(a >= 0 && b >= 0 && middle < n_nodes) << line;
        EXPECT_EQ((c.X.row(a) + c.X.row(b)) / 2, c.X.row(middle)) << line;
      }
    }
    EXPECT_EQ(sizes, 1);
    EXPECT_EQ(edges, c.vtk_type == 22 ? 3 : c.vtk_type == 23 ? 4 : c.vtk_type == 24 ? 6 : 0);
  }
}
