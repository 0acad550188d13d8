// One text matrix file, checked as the solver reads it: arbitrary bytes, any claimed shape.
//
// Input: a 10-byte header, then the file's bytes.
//   byte 0    bit 0: rows from bytes 2..5 (any int) instead of the file's line count
//             bit 1: cols from bytes 6..9 (any int) instead of byte 1
//             bits 2-3: the text is also parsed in 1 to 4 parts, which must agree
//   byte 1    cols = byte 1 % 10
//   bytes 2-9 little-endian ints for the claimed rows and cols
//
// Beyond "no crash, no sanitizer report, no allocation past libFuzzer's limit", each outcome
// is checked against a plain reference reading: a text is accepted exactly when it has
// `rows` lines of `cols` finite decimal numbers, and then every entry equals strtod's value.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "input_error.h"
#include "read_data.h"

namespace {

int32_t int_at(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  int32_t s;
  std::memcpy(&s, &v, sizeof s);
  return s;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_parse_matrix: %s\n", what);
  std::abort();
}

// The lines of a text as the line count sees them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?
bool is_decimal(const std::string& t) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > from;
  };
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  const bool whole = digits();
  bool fraction = false;
  if (i < t.size() && t[i] == '.') {
    ++i;
    fraction = digits();
  }
  if (!whole && !fraction) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

// Fills `values` with the numbers of a text of `rows` lines of `cols` finite decimal numbers
// each, or returns false if the text is not one.
bool reference_read(std::string_view text, int rows, int cols, std::vector<double>& values) {
  const std::vector<std::string_view> lines = lines_of(text);
  if (rows < 0 || cols < 1 || lines.size() != std::size_t(rows)) return false;
  for (std::string_view line : lines) {
    int found = 0;
    std::size_t i = 0;
    for (;;) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
      if (i == line.size()) break;
      std::size_t j = i;
      while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
      const std::string token(line.substr(i, j - i));
      if (!is_decimal(token)) return false;
      errno = 0;
      const double v = std::strtod(token.c_str(), nullptr);
      if (std::isinf(v)) return false;  // beyond the largest double
      values.push_back(v);
      ++found;
      i = j;
    }
    if (found != cols) return false;
  }
  return true;
}

// parse_matrix's matrix, or the line of the InputError it throws.
struct MatrixRead {
  Eigen::MatrixXd data;
  std::string error;
  bool ok() const { return error.empty(); }
};

MatrixRead read_matrix(std::string_view text, int rows, int cols, const std::string& label,
                       int parts = 1) {
  MatrixRead read;
  try {
    read.data = parse_matrix(text, rows, cols, label, parts);
  } catch (const InputError& error) {
    read.error = error.what();
  }
  return read;
}

std::string node_number_error(const Eigen::MatrixXd& M, int rows, int n_nodes,
                              const std::string& label, int parts = 1) {
  try {
    check_node_numbers(M, rows, n_nodes, label, parts);
  } catch (const InputError& error) {
    return error.what();
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 10) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 10, size - 10);
  const int lines = count_lines(text);
  const int rows = (data[0] & 1) ? int_at(data + 2) : lines;
  const int cols = (data[0] & 2) ? int_at(data + 6) : data[1] % 10;
  const std::string label = "Fuzz.dat";

  const MatrixRead read = read_matrix(text, rows, cols, label);
  const int parts = 1 + ((data[0] >> 2) & 3);
  const MatrixRead in_parts = read_matrix(text, rows, cols, label, parts);
  if (in_parts.error != read.error) fail("a text in parts gives another error");
  if (in_parts.data.size() != read.data.size() ||
      (read.data.size() > 0 && std::memcmp(in_parts.data.data(), read.data.data(),
                                           sizeof(double) * std::size_t(read.data.size())) != 0))
    fail("a text in parts gives other values");

  std::vector<double> expected;
  const bool valid = reference_read(text, rows, cols, expected);
  if (read.ok() != valid) fail(valid ? "a valid text was refused" : "an invalid text was accepted");
  if (!read.ok()) {
    if (read.error.rfind("Error: " + label, 0) != 0) fail("the error does not name the file");
    if (read.error.find('\n') != std::string::npos) fail("the error is not one line");
    if (read.data.size() != 0) fail("a refused text kept its data");
    return 0;
  }
  if (read.data.rows() != rows || read.data.cols() != cols) fail("wrong shape");
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      const double v = read.data(i, j);
      const double r = expected[std::size_t(i) * std::size_t(cols) + std::size_t(j)];
      if (!(v == r) || std::signbit(v) != std::signbit(r)) fail("a value differs from strtod's");
    }

  // The node number check of the same matrix against a node count from the header.
  const int n_nodes = int_at(data + 2);
  const std::string error = node_number_error(read.data, rows, n_nodes, label);
  bool all_nodes = true;
  for (int i = 0; i < rows && all_nodes; ++i)
    for (int j = 0; j < cols && all_nodes; ++j) {
      const double v = read.data(i, j);
      all_nodes = v >= 1 && v <= n_nodes && v == std::trunc(v);
    }
  if (error.empty() != all_nodes) fail("node number check disagrees");
  if (node_number_error(read.data, rows, n_nodes, label, parts) != error)
    fail("the node number check in parts gives another error");
  if (!error.empty() && error.rfind("Error: " + label + " line ", 0) != 0)
    fail("node number error does not name the file and line");
  return 0;
}
