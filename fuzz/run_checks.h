#pragma once
// What the fuzz targets of whole runs share: the folder every run takes place in, an input cut
// into the files of a run, the one way a check fails (the check and the run's console output,
// then abort), and the checks of what a completed run leaves: no temporary of its result file,
// every coordinate and value a finite number.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

namespace run_checks {

namespace fs = std::filesystem;

inline const char kResult[] = "MyParaviewFile.vtk";
inline fs::path g_folder;   // where every run takes place
inline std::string g_output;  // of the current run, shown when a check fails
inline const char* g_target = "fuzz";  // the target's name, first in a failure's line

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "%s: %s\n--- console output ---\n%s\n", g_target, what, g_output.c_str());
  std::abort();
}

// A fresh folder of the target's own under the temporary directory, entered, removed at exit.
inline void enter_run_folder(const char* target) {
  g_target = target;
  std::string pattern = (fs::temp_directory_path() / (std::string(target) + "_XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) fail("cannot make the run folder");
  g_folder = pattern;
  if (chdir(g_folder.c_str()) != 0) fail("cannot enter the run folder");
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(g_folder, ignored);
  });
}

// An input's pieces between the separators "@@\n": one file each.
inline std::vector<std::string_view> pieces_of(std::string_view text) {
  std::vector<std::string_view> pieces;
  const std::string_view separator("@@\n");
  for (;;) {
    const std::size_t at = text.find(separator);
    if (at == std::string_view::npos) {
      pieces.push_back(text);
      return pieces;
    }
    pieces.push_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fail("cannot write an input file");
}

inline void empty_folder() {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(g_folder)) fs::remove_all(entry.path(), ignored);
}

inline bool has_temporary() {
  const std::string prefix = std::string(kResult) + ".tmp";
  for (const auto& entry : fs::directory_iterator(g_folder))
    if (entry.path().filename().string().rfind(prefix, 0) == 0) return true;
  return false;
}

// Reads `count` numbers from `in`; each must be finite.
inline void expect_finite(std::istream& in, long long count, const char* what) {
  std::string token;
  for (long long i = 0; i < count; ++i) {
    if (!(in >> token)) fail(what);
    char* end = nullptr;
    const double v = std::strtod(token.c_str(), &end);
    if (*end != '\0' || !std::isfinite(v)) fail(what);
  }
}

// The result file's points and point values; with `values_last` nothing may follow them (a
// problem run writes its cell data after them).
inline void check_result_file(bool values_last) {
  std::ifstream in(g_folder / kResult);
  if (!in) fail("a completed run left no result file");
  std::string word, type;
  long long points = -1;
  while (in >> word && word != "POINTS") {
  }
  if (!(in >> points >> type) || points < 0) fail("no POINTS header in the result");
  expect_finite(in, 3 * points, "a point coordinate is missing or not finite");
  while (in >> word && word != "POINT_DATA") {
  }
  long long values = -1;
  if (!(in >> values) || values != points) fail("POINT_DATA does not match the point count");
  while (in >> word && word != "default") {
  }
  expect_finite(in, values, "a point value is missing or not finite");
  if (values_last && in >> word) fail("the result has more values than points");
}

}  // namespace run_checks
