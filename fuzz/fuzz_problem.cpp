// A whole problem run (fem_diffusion --problem problem.toml) on files cut from the input, each
// byte of them open to mutation: the problem file names the mesh and the group files.
//
// Input: cut at every "@@\n": the first piece is problem.toml, the next ones are nodes.dat,
// elements.dat, a.dat, b.dat and c.dat, in that order. A file whose piece is missing is not
// written, so that its open fails.
//
// Each run takes place in a folder of its own, emptied before and after. Beyond "no crash, no
// sanitizer report", every outcome must be one of:
//   status 0: the output ends with the timing line, and the result file holds finite
//     coordinates and one finite value per point;
//   status non-zero: the output holds exactly one error line ("Error..."), the last one, and
//     no result file is there.
// No temporary file of the result may be left in either case.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "driver.h"
#include "run_checks.h"

namespace fs = std::filesystem;

namespace {

using namespace run_checks;

constexpr std::size_t kMaxInput = 64 * 1024;  // keeps the mesh small
const char* const kFiles[] = {"problem.toml", "nodes.dat", "elements.dat", "a.dat", "b.dat", "c.dat"};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// The run of the problem file in the folder; its console output in g_output.
int run_problem() {
  RunOptions options;
  options.problem_file = kFiles[0];
  RunSummary summary;
  std::istringstream no_answers;
  std::ostringstream console;
  const int status = run_diffusion(no_answers, console, options, summary);
  g_output = console.str();
  return status;
}

// A run on the sparse path before any input: the message passing library under the sparse
// solver starts on first use, and what it keeps for the life of the process would otherwise
// be reported as a leak of the input that started it.
void start_sparse_solver() {
  std::string nodes = "0 0 0\n1 0 0\n0 1 0\n0 0 1\n";
  for (int i = 0; i < 1000; ++i) nodes += "0 0 0\n";
  write_file(g_folder / kFiles[0],
             "[mesh]\nkind = \"tet_linear\"\nnodes = \"nodes.dat\"\nelements = \"elements.dat\"\n"
             "[[dirichlet]]\nname = \"a\"\nnodes = \"a.dat\"\nvalue = 1\n");
  write_file(g_folder / kFiles[1], nodes);
  write_file(g_folder / kFiles[2], "1 2 3 4\n");
  write_file(g_folder / kFiles[3], "1\n");
  const int status = run_problem();
  if (status != 0) fail("the warm-up run failed");
  empty_folder();
}

}  // namespace

// Leaks are looked for after each input; what the message passing library keeps until exit
// is not one.
extern "C" const char* __lsan_default_options() { return "leak_check_at_exit=0"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  enter_run_folder("fuzz_problem");
  start_sparse_solver();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  empty_folder();
  const std::vector<std::string_view> pieces =
      pieces_of(std::string_view(reinterpret_cast<const char*>(data), size));
  for (std::size_t i = 0; i < pieces.size() && i < std::size(kFiles); ++i)
    write_file(g_folder / kFiles[i], pieces[i]);

  const int status = run_problem();

  if (has_temporary()) fail("a temporary result file was left");
  const std::vector<std::string> lines = lines_of(g_output);
  const std::string last = lines.empty() ? "" : lines.back();
  if (status == 0) {
    if (last.rfind("Ellapsed ", 0) != 0) fail("status 0 without the timing line");
    check_result_file(false);
  } else {
    int errors = 0;
    for (const std::string& line : lines) errors += line.rfind("Error", 0) == 0;
    if (last.rfind("Error", 0) != 0) fail("a failed run did not end with an error line");
    if (errors != 1) fail("a failed run wrote more than one error line");
    if (fs::exists(g_folder / kResult)) fail("a failed run left a result file");
  }
  empty_folder();
  g_output.clear();
  return 0;
}
