#include "read_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <sstream>
#include <system_error>
#include <vector>

#include "input_error.h"
#include "thread_parts.h"

Eigen::MatrixXd read_data(const std::string& path, int rows, int cols) {
  Eigen::MatrixXd M = Eigen::MatrixXd::Zero(std::max(rows, 0), std::max(cols, 0));
  std::string bytes;
  if (read_file(path, bytes) != FileRead::ok) std::cout << "Can't open matrix file" << std::endl;
  std::istringstream in(std::move(bytes));
  // A failed extraction (end of file, or text that is not a number) leaves that entry and
  // every later one at 0.
  for (Eigen::Index i = 0; i < M.rows(); ++i)
    for (Eigen::Index j = 0; j < M.cols(); ++j) {
      double v;
      if (!(in >> v)) return M;
      M(i, j) = v;
    }
  return M;
}

int numberlines(const std::string& path, const std::string& label) {
  std::string bytes;
  // A file that cannot be read counts as empty; its callers check the file themselves.
  const int count = read_file(path, bytes) == FileRead::ok ? count_lines(bytes) : 0;
  std::cout << label << " have " << count << " lines" << std::endl;
  return count;
}

const char* file_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "of an unknown type";
}

FileRead read_file(const std::string& path, std::string& bytes, std::string* kind) {
  bytes.clear();
  const auto refuse = [&](mode_t mode) {
    if (kind) *kind = file_kind(mode);
    return FileRead::not_regular;
  };
  // Devices are not even opened (a tape would rewind); the open cannot block, and what it
  // opened is looked at again, since the path may have changed in between.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return refuse(st.st_mode);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return FileRead::failed;
  const auto fail = [&] {
    const int saved = errno;
    ::close(fd);
    bytes.clear();
    errno = saved;
    return FileRead::failed;
  };
  if (::fstat(fd, &st) != 0) return fail();
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return refuse(st.st_mode);
  }
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t len = 0;
  while (len < bytes.size()) {
    const ssize_t n = ::read(fd, &bytes[len], bytes.size() - len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail();
    }
    if (n == 0) break;  // it shrank
    len += std::size_t(n);
  }
  bytes.resize(len);
  ::close(fd);
  return FileRead::ok;
}

int count_lines(std::string_view text) {
  if (text.empty()) return 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  std::size_t n = 0;
  while ((p = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p))))) {
    ++n;
    ++p;
  }
  if (text.back() != '\n') ++n;
  // More lines than an int holds: the saturated count makes a later shape check fail.
  return n > std::size_t(INT_MAX) ? INT_MAX : int(n);
}

namespace {

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
inline bool is_separator(char c) { return is_blank(c) || c == '\n'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The token quoted for an error line: shortened, with odd bytes made visible.
std::string quoted(const char* b, const char* e) {
  constexpr std::ptrdiff_t shown = 32;
  const bool cut = e - b > shown;
  if (cut) e = b + shown;
  std::string s = "\"";
  for (; b != e; ++b) {
    const auto c = static_cast<unsigned char>(*b);
    if (c == '"' || c == '\\') {
      s += '\\';
      s += char(c);
    } else if (c < 0x20 || c >= 0x7f) {
      static const char hex[] = "0123456789abcdef";
      s += "\\x";
      s += hex[c >> 4];
      s += hex[c & 15];
    } else {
      s += char(c);
    }
  }
  s += cut ? "...\"" : "\"";
  return s;
}

// from_chars reports "out of range" both for overflow and for values that round to zero.
// Only the latter has its leading significant digit at a negative decimal exponent; the
// two cases lie hundreds of decades apart, so that sign alone tells them apart.
// [b, e) is a whole decimal token without its sign.
bool rounds_to_zero(const char* b, const char* e) {
  const char* mant_end = std::find_if(b, e, [](char c) { return c == 'e' || c == 'E'; });
  const char* point = std::find(b, mant_end, '.');
  const char* lead = std::find_if(b, mant_end, [](char c) { return c >= '1' && c <= '9'; });
  if (lead == mant_end) return true;
  long long exp10 = lead < point ? (point - lead) - 1 : (point - lead);
  if (mant_end != e) {
    const char* s = mant_end + 1;
    const bool neg = s != e && *s == '-';
    if (s != e && (*s == '-' || *s == '+')) ++s;
    long long x = 0;
    for (; s != e && x < 1000000000000LL; ++s) x = x * 10 + (*s - '0');
    exp10 += neg ? -x : x;
  }
  return exp10 < 0;
}

// Whole numbers of up to 15 digits, the bulk of connectivity files, are exact in a
// double and skip the general conversion. Returns the token's end, or b if it is not one.
inline const char* small_whole(const char* b, const char* e, double& v) {
  const char* const stop = e - b > 15 ? b + 15 : e;
  std::uint64_t x = 0;
  const char* s = b;
  for (; s != stop && is_digit(*s); ++s) x = x * 10 + std::uint64_t(*s - '0');
  if (s == b || (s != e && !is_separator(*s))) return b;
  v = double(x);
  return s;
}

class MatrixParser {
 public:
  MatrixParser(std::string_view text, int rows, int cols, const std::string& label)
      : p_(text.data()), end_(text.data() + text.size()), rows_(rows), cols_(cols), label_(label) {}

  // Parses the lines of the text as rows first_row, first_row + 1, ... of the matrix, storing
  // into the column-major dst when it is not null. Throws InputError for the first line that
  // does not fit. A part that is not the last one ends where its text does; the last one must
  // end the matrix.
  void run(double* dst, int first_row, bool last) {
    for (int i = first_row; i < rows_; ++i) {
      if (!last && p_ == end_) return;
      const char* line = p_;
      for (int j = 0; j < cols_; ++j) {
        while (p_ != end_ && is_blank(*p_)) ++p_;
        if (p_ == end_ || *p_ == '\n') throw InputError(too_few(i, j, line));
        double v;
        if (!number(v)) throw InputError(bad_number(i));
        if (dst) dst[std::size_t(j) * std::size_t(rows_) + std::size_t(i)] = v;
      }
      while (p_ != end_ && is_blank(*p_)) ++p_;
      if (p_ != end_ && *p_ != '\n') throw InputError(too_many(i));
      if (p_ != end_) ++p_;
    }
    if (p_ != end_)
      throw InputError(error(rows_, "more lines than the " + std::to_string(rows_) + " expected"));
  }

 private:
  // Reads the number at p_ (a non-separator). On failure p_ stays at the token's start.
  bool number(double& v) {
    const char* num = p_ + (*p_ == '+');  // from_chars takes a '-' but no '+'
    const char* digits = num + (num == p_ && *num == '-');
    // Only digits or a point may follow the sign: rules out inf, nan and "+-1".
    if (digits == end_ || !(is_digit(*digits) || *digits == '.')) return false;
    if (const char* e = small_whole(num, end_, v); e != num) {
      p_ = e;
      return true;
    }
    const auto r = std::from_chars(num, end_, v);
    if (r.ptr != end_ && !is_separator(*r.ptr)) return false;
    if (r.ec == std::errc::result_out_of_range) {
      if (!rounds_to_zero(digits, r.ptr)) {
        too_large_ = true;
        return false;
      }
      v = *num == '-' ? -0.0 : 0.0;
    } else if (r.ec != std::errc()) {
      return false;
    }
    p_ = r.ptr;
    return true;
  }

  std::string error(long long row, const std::string& what) const {
    return "Error: " + label_ + " line " + std::to_string(row + 1) + ": " + what;
  }

  std::string expected() const {
    return "expected " + std::to_string(cols_) + (cols_ == 1 ? " number" : " numbers");
  }

  std::string too_few(int i, int found, const char* line) const {
    if (found > 0) return error(i, expected() + ", found " + std::to_string(found));
    const char* why;
    if (p_ == end_ && line == end_)
      why = " (end of text)";
    else if (p_ == line || (p_ == line + 1 && *line == '\r'))
      why = " (empty line)";
    else
      why = " (only whitespace)";
    return error(i, expected() + ", found none" + why);
  }

  std::string too_many(int i) const {
    long long found = cols_;
    const char* s = p_;
    while (s != end_ && *s != '\n') {
      ++found;
      while (s != end_ && !is_separator(*s)) ++s;
      while (s != end_ && is_blank(*s)) ++s;
    }
    return error(i, expected() + ", found " + std::to_string(found));
  }

  std::string bad_number(int i) const {
    const char* e = std::find_if(p_, end_, is_separator);
    return error(i, quoted(p_, e) + (too_large_ ? " is too large for a double"
                                                : " is not a finite decimal number"));
  }

  const char* p_;
  const char* const end_;
  const int rows_, cols_;
  const std::string& label_;
  bool too_large_ = false;
};

std::size_t count_newlines(std::string_view text) {
  std::size_t n = 0;
  for (const char *p = text.data(), *const end = p + text.size();
       (p = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)))); ++p)
    ++n;
  return n;
}

// The text in at most `parts` pieces of about equal size, each but the last ending just
// after a newline.
std::vector<std::string_view> line_parts(std::string_view text, int parts) {
  std::vector<std::string_view> cut;
  std::size_t begin = 0;
  for (int p = 1; p < parts && begin < text.size(); ++p) {
    const std::size_t at = std::max(begin, part_begin(text.size(), parts, p));
    const std::size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) break;
    cut.push_back(text.substr(begin, nl + 1 - begin));
    begin = nl + 1;
  }
  cut.push_back(text.substr(begin));
  return cut;
}

}  // namespace

std::string read_input_file(const std::string& path, const std::string& label) {
  std::string bytes, kind;
  switch (read_file(path, bytes, &kind)) {
    case FileRead::ok:
      return bytes;
    case FileRead::failed: {
      const int error_number = errno;
      throw InputError("Error(" + std::to_string(error_number) + ") opening " + label + "\n",
                       error_number);
    }
    case FileRead::not_regular:
      break;
  }
  throw InputError("Error: " + label + ": not a regular file (" + kind + ")");
}

Eigen::MatrixXd parse_matrix(std::string_view text, int rows, int cols, const std::string& label,
                             int parts) {
  if (rows < 0 || cols < 1)
    throw InputError("Error: " + label + ": cannot read a matrix of " + std::to_string(rows) +
                     " x " + std::to_string(cols));
  // Each row needs cols numbers of at least one byte with a separator between them, and
  // rows are split by newlines. A text shorter than that cannot succeed, so its first
  // error is found without allocating: a file of a million empty lines costs no matrix.
  const unsigned long long least = rows == 0 ? 0 : 2ull * unsigned(rows) * unsigned(cols) - 1;
  const bool may_fit = text.size() >= least;
  Eigen::MatrixXd data;
  if (may_fit) data.resize(rows, cols);
  double* const dst = may_fit ? data.data() : nullptr;
  // Each line is checked on its own, so parts cut at line ends parse independently; the
  // first part with a fault holds the lowest faulty line, and its error is the one rethrown.
  const std::vector<std::string_view> cut = line_parts(text, parts);
  std::vector<std::size_t> first_row(cut.size() + 1, 0);
  run_parts(int(cut.size()),
            [&](int p) { first_row[std::size_t(p) + 1] = count_newlines(cut[std::size_t(p)]); });
  for (std::size_t p = 0; p < cut.size(); ++p) first_row[p + 1] += first_row[p];
  run_parts(int(cut.size()), [&](int p) {
    const auto k = std::size_t(p);
    MatrixParser parser(cut[k], rows, cols, label);
    parser.run(dst, int(std::min<std::size_t>(first_row[k], std::size_t(rows))),
               k + 1 == cut.size());
  });
  return data;
}

void check_node_numbers(const Eigen::MatrixXd& M, int rows, int n_nodes, const std::string& label,
                        int parts) {
  const Eigen::Index n_rows = std::min<Eigen::Index>(std::max(rows, 0), M.rows());
  // The first row of each part that holds a bad entry; n_rows where none does.
  std::vector<Eigen::Index> first_bad(std::size_t(std::max(parts, 1)), n_rows);
  for_parts(parts, std::size_t(n_rows), [&](int p, std::size_t begin, std::size_t end) {
    for (auto i = Eigen::Index(begin); i < Eigen::Index(end); ++i)
      for (Eigen::Index j = 0; j < M.cols(); ++j) {
        const double v = M(i, j);
        // Written so that NaN fails too.
        if (!(v >= 1 && v <= n_nodes && v == std::trunc(v))) {
          first_bad[std::size_t(p)] = i;
          return;
        }
      }
  });
  const Eigen::Index i = *std::min_element(first_bad.begin(), first_bad.end());
  if (i == n_rows) return;
  for (Eigen::Index j = 0; j < M.cols(); ++j) {
    const double v = M(i, j);
    if (v >= 1 && v <= n_nodes && v == std::trunc(v)) continue;
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    throw InputError("Error: " + label + " line " + std::to_string(i + 1) + ": node number " +
                     std::string(buf, r.ptr) + " is not a whole number from 1 to " +
                     std::to_string(n_nodes));
  }
}
