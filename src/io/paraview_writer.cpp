#include "paraview_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "element_kinds.h"
#include "read_data.h"
#include "thread_parts.h"

namespace {

// Literal text between the fields of a connectivity line, short enough to copy in one move.
struct Separator {
  char text[4];
  std::size_t size;
};

// Splits a connectivity format into the text around its conversions: seps[c] precedes node
// column c, seps.back() ends the line.
std::vector<Separator> separators(const char* format) {
  std::vector<Separator> seps;
  std::string cur;
  bool first = true;
  auto add = [&] {
    Separator sep{};
    if (cur.size() > sizeof sep.text) std::abort();  // the kind table never has such text
    std::memcpy(sep.text, cur.data(), cur.size());
    sep.size = cur.size();
    seps.push_back(sep);
  };
  for (const char* p = format; *p;) {
    if (*p == '%') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
      ++p;  // conversion letter
      if (!first) add();
      first = false;
      cur.clear();
    } else {
      cur += *p++;
    }
  }
  add();
  return seps;
}

// Longest text one call of the formatters below may append.
constexpr std::size_t kMaxNumber = 32;

// Writes v as printf's "%14.8E" would. The exact decimal conversion of to_chars rounds half to
// even on the exact binary value, as glibc does, so the digits agree; only the case of the
// exponent letter differs. Finite values are always at least 14 characters long, so no padding.
inline char* put_e14_8_exact(char* out, double v) {
  if (!std::isfinite(v)) {
    char tmp[kMaxNumber];
    int n = std::snprintf(tmp, sizeof tmp, "%14.8E", v);
    std::memcpy(out, tmp, static_cast<std::size_t>(n));
    return out + n;
  }
  char* end = std::to_chars(out, out + kMaxNumber, v, std::chars_format::scientific, 8).ptr;
  // The exponent part is "e+dd" or "e+ddd"; the letter sits four or five from the end.
  char* e = (end[-4] == 'e') ? end - 4 : end - 5;
  *e = 'E';
  return end;
}

// 10^n for n in [-300, 308], each correctly rounded.
const double* powers_of_ten() {
  static const std::array<double, 609> table = [] {
    std::array<double, 609> t{};
    char text[16];
    for (int n = -300; n <= 308; ++n) {
      std::snprintf(text, sizeof text, "1e%d", n);
      t[static_cast<std::size_t>(n + 300)] = std::strtod(text, nullptr);
    }
    return t;
  }();
  return table.data();
}

const char kTwoDigits[] =
    "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243"
    "4445464748495051525354555657585960616263646566676869707172737475767778798081828384858687"
    "888990919293949596979899";

// The same text three times faster. The nine digits are the integer nearest to
// s = |v| * 10^(8-k), computed in doubles: s is below about 1e9 and off by under 3e-7 (two
// roundings of 2^-53 each), so unless its fraction lies within 1e-6 of one half the nearest
// integer is the exactly rounded one. Near-ties and extreme magnitudes go the exact way.
inline char* put_e14_8(char* out, double v) {
  const double a = std::fabs(v);
  if (!(a >= 1e-290 && a <= 1e290)) return put_e14_8_exact(out, v);
  const double* p10 = powers_of_ten() + 300;
  std::uint64_t bits;
  std::memcpy(&bits, &a, sizeof bits);
  const int e2 = static_cast<int>(bits >> 52) - 1023;  // 2^e2 <= a < 2^(e2+1)
  int k = (e2 * 78913) >> 18;                          // floor(e2 log10 2): k or k - 1
  double s = a * p10[8 - k];
  if (s >= 1e9) {
    ++k;
    s = a * p10[8 - k];
  } else if (s < 1e8) {
    --k;
    s = a * p10[8 - k];
  }
  const auto whole = static_cast<std::uint32_t>(s);
  const double fraction = s - whole;
  if (std::fabs(fraction - 0.5) < 1e-6) return put_e14_8_exact(out, v);
  std::uint32_t digits = whole + (fraction > 0.5);
  if (digits == 1000000000u) {
    digits = 100000000u;
    ++k;
  }
  if (digits < 100000000u || digits > 999999999u) return put_e14_8_exact(out, v);

  if (std::signbit(v)) *out++ = '-';
  out[0] = static_cast<char>('0' + digits / 100000000u);
  out[1] = '.';
  std::uint32_t rest = digits % 100000000u;
  for (int i = 8; i > 0; i -= 2) {
    std::memcpy(out + i, kTwoDigits + 2 * (rest % 100), 2);
    rest /= 100;
  }
  out[10] = 'E';
  out[11] = k < 0 ? '-' : '+';
  out += 12;
  int ek = k < 0 ? -k : k;
  if (ek >= 100) {
    *out++ = static_cast<char>('0' + ek / 100);
    ek %= 100;
  }
  std::memcpy(out, kTwoDigits + 2 * ek, 2);
  return out + 2;
}

inline char* put_int(char* out, long long v) { return std::to_chars(out, out + kMaxNumber, v).ptr; }

// Right-aligned in `width`, like "%<width>i".
inline char* put_int_width(char* out, long long v, int width) {
  char tmp[kMaxNumber];
  char* end = put_int(tmp, v);
  int n = static_cast<int>(end - tmp);
  for (int i = n; i < width; ++i) *out++ = ' ';
  std::memcpy(out, tmp, static_cast<std::size_t>(n));
  return out + n;
}

inline char* put_text(char* out, const char* s) {
  const std::size_t n = std::strlen(s);
  std::memcpy(out, s, n);
  return out + n;
}

inline char* put_text(char* out, const std::string& s) {
  std::memcpy(out, s.data(), s.size());
  return out + s.size();
}

template <std::size_t N>
inline char* put_text(char* out, const char (&s)[N]) {
  std::memcpy(out, s, N - 1);
  return out + (N - 1);
}

// Buffered writer on a file descriptor; a failure is remembered and ends all later writing.
class Output {
 public:
  static constexpr std::size_t kCapacity = std::size_t(1) << 22;

  // Writing stops, as after an error, once *cancel is set.
  explicit Output(int fd, const std::atomic<bool>* cancel = nullptr)
      : fd_(fd), buf_(new char[kCapacity]), cancel_(cancel) {}

  // Room for `n` more characters at the returned pointer; commit() the end of what was put.
  char* reserve(std::size_t n) {
    if (static_cast<std::size_t>(kCapacity - used_) < n) flush();
    return buf_.get() + used_;
  }
  void commit(char* end) { used_ = static_cast<std::size_t>(end - buf_.get()); }

  void put(const std::string& s) {
    char* p = reserve(s.size());
    commit(put_text(p, s));
  }

  bool flush() {
    write(buf_.get(), used_);
    used_ = 0;
    return error_ == 0;
  }

  // Writes text past the buffer, after what the buffer holds.
  void write_through(const char* p, std::size_t size) {
    flush();
    write(p, size);
  }

  int error() const { return error_; }

 private:
  void write(const char* p, std::size_t left) {
    if (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed)) error_ = ECANCELED;
    while (left > 0 && error_ == 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n < 0) {
        if (errno != EINTR) error_ = errno;
      } else {
        p += n;
        left -= static_cast<std::size_t>(n);
      }
    }
  }

  int fd_;
  std::unique_ptr<char[]> buf_;
  const std::atomic<bool>* cancel_;
  std::size_t used_ = 0;
  int error_ = 0;
};

// Writes the lines of items 0 .. n-1, each at most max_size characters as put(char* p, i)
// writes them at p (returning their end). With several threads, rounds of blocks of items are
// formatted side by side, each into a buffer of its own, and written in item order: the text
// is the one a single thread writes.
template <class Put>
void put_items(Output& out, Eigen::Index n, std::size_t max_size, int threads, Put&& put) {
  if (threads <= 1) {
    // Once writing has failed (or was cancelled) the rest is not formatted either.
    for (Eigen::Index i = 0; i < n && out.error() == 0;) {
      for (const Eigen::Index end = std::min(n, i + 65536); i < end; ++i)
        out.commit(put(out.reserve(max_size), i));
    }
    return;
  }
  constexpr std::size_t kBlockSize = std::size_t(1) << 20;
  const auto per_block = static_cast<Eigen::Index>(std::max<std::size_t>(1, kBlockSize / max_size));
  std::vector<std::unique_ptr<char[]>> blocks;
  std::vector<std::size_t> used;
  for (Eigen::Index first = 0; first < n;) {
    const auto n_blocks =
        static_cast<int>(std::min<Eigen::Index>(threads, (n - first + per_block - 1) / per_block));
    while (blocks.size() < static_cast<std::size_t>(n_blocks))
      blocks.emplace_back(new char[static_cast<std::size_t>(per_block) * max_size]);
    used.assign(static_cast<std::size_t>(n_blocks), 0);
    run_parts(n_blocks, [&](int b) {
      const Eigen::Index begin = first + b * per_block;
      const Eigen::Index end = std::min(n, begin + per_block);
      char* const start = blocks[static_cast<std::size_t>(b)].get();
      char* p = start;
      for (Eigen::Index i = begin; i < end; ++i) p = put(p, i);
      used[static_cast<std::size_t>(b)] = static_cast<std::size_t>(p - start);
    });
    for (int b = 0; b < n_blocks; ++b)
      out.write_through(blocks[static_cast<std::size_t>(b)].get(),
                        used[static_cast<std::size_t>(b)]);
    first = std::min(n, first + n_blocks * per_block);
  }
}

void report_error(std::ostream& console, const std::string& file_name, const std::string& reason) {
  console << "Error: cannot write " << file_name << ": " << reason << std::endl;
}

}  // namespace

std::string special_result_target(const std::string& file_name) {
  struct stat st;
  if (::lstat(file_name.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) ||
      S_ISDIR(st.st_mode))
    return "";
  return std::string("not a regular file (") + file_kind(st.st_mode) + ")";
}

namespace {

std::string folder_of(const std::string& file_name) {
  const std::size_t slash = file_name.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : file_name.substr(0, slash);
}

// Removes what killed runs left beside the result: files named as create_temporary names
// them first, "<result>.tmp.<pid>", whose process is gone and whose lock no one holds (the
// lock covers a run of the same pid seen from another pid namespace or machine). A pid that
// is alive may have been reused: its file stays, until a run after that process has ended.
void remove_stale_temporaries(const std::string& file_name) {
  const std::size_t slash = file_name.rfind('/');
  const std::string folder = folder_of(file_name);
  const std::string base = slash == std::string::npos ? file_name : file_name.substr(slash + 1);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const std::string prefix = base + ".tmp.";
  while (const dirent* entry = ::readdir(dir)) {
    const char* const name = entry->d_name;
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
    const char* const digits = name + prefix.size();
    const char* const end = digits + std::strlen(digits);
    pid_t pid = 0;
    const auto parsed = std::from_chars(digits, end, pid);
    // Only the digits of a pid as written: no sign, no leading zero, nothing after them.
    if (parsed.ec != std::errc() || parsed.ptr != end || pid <= 0 || *digits == '0') continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // alive, perhaps as another user
    const int fd = ::openat(::dirfd(dir), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlinkat(::dirfd(dir), name, 0);
    ::close(fd);
  }
  ::closedir(dir);
}

// The name of a run's temporary file beside the result; further attempts, when a file of that
// name is there, add a count.
std::string temporary_name(const std::string& file_name, int attempt) {
  const std::string base = file_name + ".tmp." + std::to_string(::getpid());
  return attempt == 0 ? base : base + "." + std::to_string(attempt);
}

constexpr int kNameAttempts = 1000;

// Creates a temporary file beside the result, with a name no other run uses, and holds its
// lock until the file is closed.
int create_temporary(const std::string& file_name, std::string& name) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    name = temporary_name(file_name, attempt);
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::flock(fd, LOCK_EX | LOCK_NB);  // new, so no one else holds it
      return fd;
    }
    if (errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A file in the result's folder that has no name until it is linked, so that however the
// process ends before (a refusal, a signal, an abort) nothing of it stays. -1 where the file
// system has no such files, or the file could not be given a name later (no /proc).
int open_unnamed(const std::string& file_name) {
  const int fd = ::open(folder_of(file_name).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  struct stat st;
  if (::stat(descriptor_path(fd).c_str(), &st) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Gives the unnamed file the name create_temporary would have given it, locked the same way.
// 0 or the errno of the failure; `name` is then empty.
int link_unnamed(int fd, const std::string& file_name, std::string& name) {
  ::flock(fd, LOCK_EX | LOCK_NB);
  const std::string path = descriptor_path(fd);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    name = temporary_name(file_name, attempt);
    if (::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != EEXIST) break;
  }
  const int error = errno;
  name.clear();
  return error;
}

// Makes the text written to fd the result, unless `error` (the errno of a failed write) is set:
// flushed to disk, then renamed over the result. An unnamed file (tmp_name empty) is linked
// first. Closes fd; returns 0 or the errno of the failed step, and then no temporary stays.
int commit(int fd, int error, std::string tmp_name, const std::string& file_name) {
  // A crash after the rename must not leave a short file under the result's name.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (error == 0 && tmp_name.empty()) error = link_unnamed(fd, file_name, tmp_name);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && std::rename(tmp_name.c_str(), file_name.c_str()) != 0) error = errno;
  if (error != 0 && !tmp_name.empty()) ::unlink(tmp_name.c_str());
  return error;
}

// Readers take a section declared float in single precision: a magnitude above float's
// largest becomes infinite or stops the reader, one below its smallest normal loses its
// digits or becomes 0. Such a section is declared double; every other keeps float.
const char* value_type(const Eigen::Ref<const Eigen::MatrixXd>& values) {
  const double largest = std::numeric_limits<float>::max();
  const double smallest = std::numeric_limits<float>::min();
  for (Eigen::Index j = 0; j < values.cols(); ++j)
    for (Eigen::Index i = 0; i < values.rows(); ++i) {
      const double a = std::fabs(values(i, j));
      if (a > largest || (a < smallest && a != 0.0)) return "double";
    }
  return "float";
}

// Everything before the values: it depends on the mesh alone.
void write_mesh_part(Output& out, const ElementKind& kind, int n_elements, const Eigen::MatrixXd& X,
                     const Eigen::MatrixXd& T, int threads) {
  const Eigen::Index n_points = X.rows();
  const bool has_z = X.cols() >= 3;
  const char* const points_type = value_type(X.leftCols(has_z ? 3 : 2));
  const std::vector<Separator> seps = separators(kind.vtk_line_format);
  char prefix[kMaxNumber];  // the node count, right-aligned in 4
  const std::size_t prefix_size =
      static_cast<std::size_t>(put_int_width(prefix, kind.nodes_per_element, 4) - prefix);
  const std::size_t cell_line_max =
      prefix_size + seps.size() * sizeof(Separator::text) + kind.nodes_per_element * kMaxNumber;

  out.put(
      "# vtk DataFile Version 1.0\nECM-CELL DIFFUSION-MECHANICS\nASCII\n\n"
      "DATASET UNSTRUCTURED_GRID\n");
  char* p = out.reserve(64);
  p = put_text(p, "POINTS ");
  p = put_int_width(p, n_points, 8);
  *p++ = ' ';
  p = put_text(p, points_type);
  *p++ = '\n';
  out.commit(p);

  put_items(out, n_points, 3 * kMaxNumber + 3, threads, [&](char* p, Eigen::Index i) {
    p = put_e14_8(p, X(i, 0));
    *p++ = ' ';
    p = put_e14_8(p, X(i, 1));
    *p++ = ' ';
    p = put_e14_8(p, has_z ? X(i, 2) : 0.0);
    *p++ = '\n';
    return p;
  });

  p = out.reserve(64);
  p = put_text(p, "\nCELLS ");
  p = put_int_width(p, n_elements, 8);
  *p++ = ' ';
  p = put_int_width(p, static_cast<long long>(n_elements) * (kind.nodes_per_element + 1), 8);
  *p++ = '\n';
  out.commit(p);

  put_items(out, n_elements, cell_line_max, threads, [&](char* p, Eigen::Index e) {
    std::memcpy(p, prefix, prefix_size);
    p += prefix_size;
    for (int c = 0; c < kind.nodes_per_element; ++c) {
      std::memcpy(p, seps[c].text, sizeof seps[c].text);
      p += seps[c].size;
      // Node numbers are whole numbers checked by the caller; printed 0-based.
      p = put_int(p, static_cast<long long>(T(e, c) - 1.0));
    }
    std::memcpy(p, seps.back().text, sizeof seps.back().text);
    return p + seps.back().size;
  });

  p = out.reserve(64);
  p = put_text(p, "\nCELL_TYPES ");
  p = put_int_width(p, n_elements, 8);
  *p++ = '\n';
  out.commit(p);

  char type_line[kMaxNumber];
  char* type_end = type_line;
  *type_end++ = ' ';
  type_end = put_int_width(type_end, kind.vtk_cell_type, 4);
  *type_end++ = ' ';
  *type_end++ = '\n';
  const std::size_t type_len = static_cast<std::size_t>(type_end - type_line);
  put_items(out, n_elements, type_len, threads, [&](char* p, Eigen::Index) {
    std::memcpy(p, type_line, type_len);
    return p + type_len;
  });
}

// The values of the first n_points entries of u, after the mesh part.
void write_values(Output& out, Eigen::Index n_points, const Eigen::VectorXd& u, int threads) {
  const char* const values_type = value_type(u.head(n_points));
  char* p = out.reserve(64);
  p = put_text(p, "\nPOINT_DATA ");
  p = put_int_width(p, n_points, 8);
  *p++ = '\n';
  out.commit(p);
  out.put(std::string("SCALARS Ux ") + values_type + "\nLOOKUP_TABLE default\n");

  put_items(out, n_points, kMaxNumber + 1, threads, [&](char* p, Eigen::Index i) {
    p = put_e14_8(p, u(i));
    *p++ = '\n';
    return p;
  });
}

// Refuse what would make the writer read outside the caller's matrices.
bool mesh_fits(const ElementKind& kind, int n_elements, const Eigen::MatrixXd& X,
               const Eigen::MatrixXd& T) {
  return X.cols() >= 2 && n_elements >= 0 && n_elements <= T.rows() &&
         (n_elements == 0 || T.cols() >= kind.nodes_per_element);
}

// Why the result cannot be written, checked before anything is: the reason of the Error
// line, or "".
std::string refusal(const std::string& element_kind, const ElementKind* kind, int n_elements,
                    const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, const Eigen::VectorXd& u) {
  if (kind == nullptr) return "unknown element kind \"" + element_kind + "\"";
  if (!mesh_fits(*kind, n_elements, X, T) || u.size() < X.rows())
    return "mesh and solution sizes do not match";
  // A value that overflowed or a 0/0 in the solution is refused, not written as text that
  // viewers read as a number; an earlier result stays as it was.
  for (Eigen::Index i = 0; i < X.rows(); ++i)
    if (!std::isfinite(u(i)))
      return "the solution at node " + std::to_string(i + 1) + " is not finite (" +
             (std::isnan(u(i)) ? "NaN" : "infinite") + ")";
  return "";
}

}  // namespace

bool paraview_writer(const std::string& element_kind, int n_elements, const Eigen::MatrixXd& X,
                     const Eigen::MatrixXd& T, const Eigen::VectorXd& u, std::ostream& console,
                     int threads, const std::string& file_name) {
  const ElementKind* kind = find_element_kind(element_kind);
  std::string refused = refusal(element_kind, kind, n_elements, X, T, u);
  if (refused.empty()) refused = special_result_target(file_name);
  if (!refused.empty()) {
    report_error(console, file_name, refused);
    return false;
  }

  remove_stale_temporaries(file_name);
  std::string tmp_name;
  int fd = create_temporary(file_name, tmp_name);
  if (fd < 0) {
    report_error(console, file_name, std::strerror(errno));
    return false;
  }

  int error = 0;
  try {
    Output out(fd);
    write_mesh_part(out, *kind, n_elements, X, T, threads);
    write_values(out, X.rows(), u, threads);
    out.flush();
    error = out.error();
  } catch (...) {  // out of memory: the caller reports it, and no partial file stays behind
    ::close(fd);
    ::unlink(tmp_name.c_str());
    throw;
  }
  error = commit(fd, error, tmp_name, file_name);
  if (error != 0) {
    report_error(console, file_name, std::strerror(error));
    return false;
  }

  console << "Paraview_writer" << std::endl;
  return true;
}

struct ResultWriter::State {
  State(const std::string& element_kind, int n_elements, const Eigen::MatrixXd& X,
        const Eigen::MatrixXd& T, const std::string& file_name)
      : element_kind(element_kind),
        kind(find_element_kind(element_kind)),
        n_elements(n_elements),
        X(X),
        T(T),
        file_name(file_name) {}

  // On the writer's thread.
  void write_mesh() {
    remove_stale_temporaries(file_name);
    fd = open_unnamed(file_name);
    if (fd < 0) return;
    try {
      Output out(fd, &cancel);
      write_mesh_part(out, *kind, n_elements, X, T, 1);
      out.flush();
      error = out.error();
    } catch (...) {
      failure = std::current_exception();
      return;
    }
    // To disk now, while the solve runs: the flush at the end then has the values alone.
    if (error == 0 && !cancel.load() && ::fdatasync(fd) != 0) error = errno;
  }

  // The unnamed file goes with its descriptor.
  void discard() {
    if (thread.joinable()) thread.join();
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  const std::string element_kind;
  const ElementKind* const kind;
  const int n_elements;
  const Eigen::MatrixXd& X;
  const Eigen::MatrixXd& T;
  const std::string file_name;
  std::thread thread;
  std::atomic<bool> cancel{false};
  int fd = -1;                 // the unnamed file, or -1 when there is none
  int error = 0;               // the errno of a failed write
  std::exception_ptr failure;  // out of memory
};

ResultWriter::ResultWriter(const std::string& element_kind, int n_elements,
                           const Eigen::MatrixXd& X, const Eigen::MatrixXd& T,
                           const std::string& file_name)
    : state_(new State(element_kind, n_elements, X, T, file_name)) {
  State& s = *state_;
  if (s.kind == nullptr || !mesh_fits(*s.kind, n_elements, X, T)) return;
  try {
    s.thread = std::thread([&s] { s.write_mesh(); });
  } catch (const std::system_error&) {  // no thread: finish() writes it all
  }
}

ResultWriter::~ResultWriter() {
  state_->cancel.store(true);
  state_->discard();
}

bool ResultWriter::finish(const Eigen::VectorXd& u, std::ostream& console, int threads) {
  State& s = *state_;
  if (s.thread.joinable()) s.thread.join();
  std::string refused = refusal(s.element_kind, s.kind, s.n_elements, s.X, s.T, u);
  if (refused.empty()) refused = special_result_target(s.file_name);
  if (!refused.empty()) {
    s.discard();
    report_error(console, s.file_name, refused);
    return false;
  }
  if (s.failure) {
    s.discard();
    std::rethrow_exception(s.failure);
  }
  if (s.fd < 0)  // no unnamed file here: written the usual way
    return paraview_writer(s.element_kind, s.n_elements, s.X, s.T, u, console, threads,
                           s.file_name);
  int error = s.error;
  if (error == 0) {
    try {
      Output out(s.fd);
      write_values(out, s.X.rows(), u, threads);
      out.flush();
      error = out.error();
    } catch (...) {
      s.discard();
      throw;
    }
  }
  const int fd = s.fd;
  s.fd = -1;
  error = commit(fd, error, "", s.file_name);
  if (error != 0) {
    report_error(console, s.file_name, std::strerror(error));
    return false;
  }
  console << "Paraview_writer" << std::endl;
  return true;
}
