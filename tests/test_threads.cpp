// Runs on meshes past the dense limit, on one thread (OMP_NUM_THREADS=1) and on several: the
// same transcript, the same result file, the same first error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>

#include "run_helpers.h"

namespace {

std::string without_timing(const std::string& output) {
  static const std::regex timing(R"(Ellapsed -?\d+ clicks \(-?\d+\.\d{6} seconds\)\.\n)");
  return std::regex_replace(output, timing, "Ellapsed <t>\n");
}

RunResult run_with_threads(const fs::path& dir, const std::string& threads,
                           const std::string& answers) {
  const std::string setting =
      threads.empty() ? "unset OMP_NUM_THREADS; " : "OMP_NUM_THREADS=" + threads + " ";
  return run_in(dir, setting + quoted(FEM_DIFFUSION_EXE), answers);
}

// The result file up to its values, and its values.
std::pair<std::string, std::vector<double>> result_of(const fs::path& dir) {
  const std::string text = read_text(dir / "MyParaviewFile.vtk");
  const std::size_t values = text.find("LOOKUP_TABLE default\n");
  return {text.substr(0, values), vtk_point_values(dir / "MyParaviewFile.vtk")};
}

struct KindCase {
  std::string kind, answers, grid;  // grid: about 60k nodes: files of several parts
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.kind; }

class EachPlaneKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(EachPlaneKind, ThreadsGiveTheOneThreadRun) {
  const KindCase& c = GetParam();
  TempDir dir;
  make_mesh(dir.path(), c.kind + " " + c.grid + " --distort 0.3 --seed 5 --dirichlet bottom-half");
  const RunResult one = run_with_threads(dir.path(), "1", c.answers);
  ASSERT_EQ(one.status, 0) << one.output;
  const auto [one_mesh, one_values] = result_of(dir.path());
  double largest = 0;
  for (double v : one_values) largest = std::max(largest, std::abs(v));
  ASSERT_GT(largest, 0.1);
  for (const std::string threads : {"3", ""}) {
    SCOPED_TRACE("OMP_NUM_THREADS=" + (threads.empty() ? "(unset)" : threads));
    const RunResult many = run_with_threads(dir.path(), threads, c.answers);
    ASSERT_EQ(many.status, 0) << many.output;
    EXPECT_EQ(without_timing(many.output), without_timing(one.output));
    const auto [mesh, values] = result_of(dir.path());
    EXPECT_TRUE(mesh == one_mesh);
    ASSERT_EQ(values.size(), one_values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
      ASSERT_NEAR(values[i], one_values[i], 1e-9 * largest) << "node " << i + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(All, EachPlaneKind,
                         ::testing::Values(KindCase{"tri_linear", "2 tri 1\n", "340 170"},
                                           KindCase{"tri_quad", "2 tri 2\n", "170 85"},
                                           KindCase{"quad_linear", "2 quad 1\n", "340 170"},
                                           KindCase{"quad_quad", "2 quad 2\n", "200 100"}),
                         [](const auto& info) { return info.param.kind; });

// Files of a few mebibytes are read in parts cut at the line ends nearest to halves and
// quarters of the text. A fault on the last line of a part, on the first line of the next
// one, or just before, is reported alike at every thread count, ahead of a later fault.
TEST(ThreadedReading, TheFirstFaultIsFoundAtAnyThreadCount) {
  TempDir dir;
  make_mesh(dir.path(), "tri_linear 500 250 --distort 0.2");
  const fs::path nodes_file = dir / "InputMesh/Tri_Lin_Nodes.dat";
  const fs::path elements_file = dir / "InputMesh/Tri_Lin_Elements.dat";
  const std::string nodes = read_text(nodes_file);
  const std::string elements = read_text(elements_file);
  ASSERT_GT(nodes.size(), std::size_t(3) << 20);
  const auto line_at = [](const std::string& text, std::size_t offset) {
    return static_cast<int>(std::count(text.begin(), text.begin() + offset, '\n'));
  };
  // Replaces line k (from 0) of text.
  const auto with_line = [](std::string text, int k, const std::string& line) {
    std::size_t begin = 0;
    for (int i = 0; i < k; ++i) begin = text.find('\n', begin) + 1;
    return text.replace(begin, text.find('\n', begin) - begin, line);
  };
  const std::string n_nodes = std::to_string(line_at(nodes, nodes.size()));
  struct Fault {
    const fs::path* file;
    const std::string* text;
    std::string line, what, later;  // later: a fault two lines further on
  };
  const Fault faults[] = {
      {&nodes_file, &nodes, "0.5 x", "\"x\" is not a finite decimal number", "1e999 1"},
      {&nodes_file, &nodes, "0.5", "expected 2 numbers, found 1", "\t"},
      {&elements_file, &elements, "1 2 3 4", "expected 3 numbers, found 4", "1 2"},
      {&elements_file, &elements, "1 0 2",
       "node number 0 is not a whole number from 1 to " + n_nodes, "1 2 1e9"},
  };
  for (const Fault& fault : faults)
    for (const std::size_t cut : {fault.text->size() / 2, fault.text->size() / 4})
      for (const int shift : {0, 1}) {  // the last line of a part, the first of the next
        const int k = line_at(*fault.text, cut) + shift;
        SCOPED_TRACE(fault.file->filename().string() + " line " + std::to_string(k + 1));
        write_text(*fault.file,
                   with_line(with_line(*fault.text, k, fault.line), k + 2, fault.later));
        const std::string expected = "Error: " + fault.file->filename().string() + " line " +
                                     std::to_string(k + 1) + ": " + fault.what + "\n";
        for (const std::string threads : {"1", "2", "4", ""}) {
          const RunResult r = run_with_threads(dir.path(), threads, "2 tri 1\n");
          EXPECT_EQ(r.status, 1);
          const std::size_t last = r.output.rfind("Error:");
          ASSERT_NE(last, std::string::npos) << r.output;
          EXPECT_EQ(r.output.substr(last), expected) << "OMP_NUM_THREADS=" << threads;
        }
        write_text(*fault.file, *fault.text);
      }
  EXPECT_FALSE(fs::exists(dir / "MyParaviewFile.vtk"));
}

}  // namespace
