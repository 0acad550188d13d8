// A whole run of the solver on a small mesh cut from the input: menu answers, the five mesh
// files, each byte of them open to mutation.
//
// Input: byte 0 names the file set (low three bits, modulo the number of kinds a menu answer
// selects, in the order of the kind table: Tri_Lin, Tri_Quad, Quad_Lin, Quad_Quad, Tetra_Lin;
// bit 3 set: no InputMesh folder at all). The rest is cut at every
// "@@\n": the first piece is the console input (the menu answers), the next five are the
// nodes, elements, inlet, outlet and Dirichlet files. A file whose piece is missing is not
// written, so that its open fails.
//
// Each run takes place in a folder of its own, emptied before and after. Beyond "no crash, no
// sanitizer report", every outcome must be one of:
//   status 0: the output ends with the timing line, and the result file holds finite
//     coordinates and one finite value per point;
//   status non-zero: the last line written is an error ("Error..."), or ends with a menu
//     refusal or the stop of a 3D run, and no result file is there; the status is the errno
//     of "Error(errno) opening ..." and 1 for every other stop.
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
#include "element_kinds.h"
#include "run_checks.h"

namespace fs = std::filesystem;

namespace {

using namespace run_checks;

constexpr std::size_t kMaxInput = 64 * 1024;  // keeps the mesh small

// The kinds a menu answer selects, in the order of the kind table; byte 0 picks one.
std::vector<const ElementKind*> selectable_kinds() {
  std::vector<const ElementKind*> kinds;
  for (const ElementKind& kind : kElementKinds)
    if (kind.selectable()) kinds.push_back(&kind);
  return kinds;
}

const std::vector<const ElementKind*> kSelectableKinds = selectable_kinds();

// The five input file names of a kind, nodes first.
std::vector<std::string> file_names(const ElementKind& kind) {
  std::vector<std::string> names;
  for (const MeshFile file : {MeshFile::Nodes, MeshFile::Elements, MeshFile::BCInlet,
                              MeshFile::BCOutlet, MeshFile::BCDir})
    names.push_back(mesh_file_name(kind, file));
  return names;
}

const char* const kRefusals[] = {
    "Not avaiable",
    "Not avaiable option :-(",
    "Though the program is written for 3D, it doesn't work due to lack of BC files",
};

std::string last_line(const std::string& text) {
  std::size_t end = text.find_last_not_of('\n');
  if (end == std::string::npos) return "";
  const std::size_t start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end + 1 - (start == std::string::npos ? 0 : start + 1));
}

// A run on the sparse path before any input: the message passing library under the sparse
// solver starts on first use, and what it keeps for the life of the process would otherwise
// be reported as a leak of the input that started it.
void start_sparse_solver() {
  std::string nodes = "0 0\n1 0\n0 1\n";
  for (int i = 0; i < 1000; ++i) nodes += "0 0\n";
  fs::create_directory(g_folder / "InputMesh");
  const std::vector<std::string> names = file_names(*find_element_kind("tri_linear"));
  write_file(g_folder / "InputMesh" / names[0], nodes);
  write_file(g_folder / "InputMesh" / names[1], "1 2 3\n");
  write_file(g_folder / "InputMesh" / names[2], "1 3\n");
  write_file(g_folder / "InputMesh" / names[3], "1 2\n");
  write_file(g_folder / "InputMesh" / names[4], "1\n");
  std::istringstream answers(menu_answers(*find_element_kind("tri_linear")) + "\n");
  std::ostringstream console;
  const int status = run_diffusion(answers, console);
  g_output = console.str();
  if (status != 0) fail("the warm-up run failed");
  empty_folder();
}

}  // namespace

// Leaks are looked for after each input. The one look at exit would report what the message
// passing library keeps until then, from modules it has already unloaded.
extern "C" const char* __lsan_default_options() { return "leak_check_at_exit=0"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  enter_run_folder("fuzz_run");
  start_sparse_solver();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  empty_folder();
  const std::vector<std::string> names =
      file_names(*kSelectableKinds[(data[0] & 7) % kSelectableKinds.size()]);
  const bool no_folder = (data[0] & 8) != 0;
  const std::vector<std::string_view> pieces =
      pieces_of(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  if (!no_folder) {
    fs::create_directory(g_folder / "InputMesh");
    for (std::size_t i = 1; i < pieces.size() && i <= 5; ++i)
      write_file(g_folder / "InputMesh" / names[i - 1], pieces[i]);
  }

  std::istringstream answers{std::string(pieces[0])};
  std::ostringstream console;
  const int status = run_diffusion(answers, console);
  g_output = console.str();

  if (has_temporary()) fail("a temporary result file was left");
  const bool result_there = fs::exists(g_folder / kResult);
  if (status == 0) {
    if (last_line(g_output).rfind("Ellapsed ", 0) != 0) fail("status 0 without the timing line");
    check_result_file(true);
  } else {
    const std::string last = last_line(g_output);
    bool known = last.rfind("Error", 0) == 0;
    // A menu refusal follows its prompt on the same line.
    for (const std::string refusal : kRefusals)
      known = known || (last.size() >= refusal.size() &&
                        last.compare(last.size() - refusal.size(), refusal.size(), refusal) == 0);
    if (!known) fail("a failed run did not end with an error line or a refusal");
    // A failed open reports its errno, which is the status; every other stop is status 1.
    const int expected = last.rfind("Error(", 0) == 0 ? std::atoi(last.c_str() + 6) : 1;
    if (status != expected) fail("the status does not match the error");
    if (result_there) fail("a failed run left a result file");
  }
  empty_folder();
  g_output.clear();
  return 0;
}
