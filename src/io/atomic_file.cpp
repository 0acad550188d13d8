#include "atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "input_error.h"
#include "read_data.h"

namespace {

InputError cannot_write(const std::string& file_name, const std::string& reason) {
  return InputError("Error: cannot write " + file_name + ": " + reason);
}

std::string base_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The entry `path` names, its folder resolved; "" when the folder does not resolve.
std::string resolved_entry(const std::string& path) {
  char* folder = ::realpath(folder_of(path).c_str(), nullptr);
  if (folder == nullptr) return "";
  std::string entry = folder;
  std::free(folder);
  const std::string base = base_of(path);
  if (base == "." || base == ".." || base.empty()) return "";
  return (entry == "/" ? "" : entry) + "/" + base;
}

// A name that only runs of this program give their temporary files, for results whose own
// name leaves no room for a suffix.
const char kShortPrefix[] = ".fem_diffusion.tmp.";

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

constexpr int kNameAttempts = 1000;

}  // namespace

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string special_result_target(const std::string& file_name) {
  struct stat st;
  if (::lstat(file_name.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) ||
      S_ISDIR(st.st_mode))
    return "";
  return std::string("not a regular file (") + file_kind(st.st_mode) + ")";
}

void check_result_place(const std::string& file_name) {
  const std::string folder = folder_of(file_name);
  int error = 0;
  struct stat status;
  if ((!file_name.empty() && file_name.back() == '/') ||
      (::stat(file_name.c_str(), &status) == 0 && S_ISDIR(status.st_mode)))
    error = EISDIR;
  else if (::stat(folder.c_str(), &status) != 0)
    error = errno;
  else if (!S_ISDIR(status.st_mode))
    error = ENOTDIR;
  else if (::access(folder.c_str(), W_OK | X_OK) != 0)
    error = errno;
  const std::string reason = error != 0 ? std::strerror(error) : special_result_target(file_name);
  if (!reason.empty()) throw cannot_write(file_name, reason);
}

void check_result_is_no_input(const std::string& file_name,
                              const std::vector<std::string>& inputs) {
  const std::string entry = resolved_entry(file_name);
  struct stat result;
  const bool result_exists = ::lstat(file_name.c_str(), &result) == 0;
  for (const std::string& input : inputs) {
    struct stat st;
    if (::stat(input.c_str(), &st) != 0) continue;
    const bool same_entry = !entry.empty() && resolved_entry(input) == entry;
    const bool same_file = result_exists && st.st_dev == result.st_dev && st.st_ino == result.st_ino;
    if (same_entry || same_file)
      throw cannot_write(file_name, "it would replace the input file " + input);
  }
}

AtomicFile::AtomicFile(const std::string& file_name, bool unnamed_first) {
  int error = open_folder(file_name);
  if (error == 0) {
    remove_stale_temporaries();
    if (!unnamed_first || open_unnamed() != 0) error = create_named();
  }
  if (error != 0) {
    if (folder_fd_ >= 0) ::close(folder_fd_);
    throw cannot_write(file_name, std::strerror(error));
  }
}

std::unique_ptr<AtomicFile> AtomicFile::unnamed(const std::string& file_name) {
  std::unique_ptr<AtomicFile> file(new AtomicFile());
  if (file->open_folder(file_name) != 0) return nullptr;
  file->remove_stale_temporaries();
  if (file->open_unnamed() != 0) return nullptr;
  return file;
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!tmp_name_.empty()) ::unlinkat(folder_fd_, tmp_name_.c_str(), 0);
  if (folder_fd_ >= 0) ::close(folder_fd_);
}

int AtomicFile::open_folder(const std::string& file_name) {
  // Ignored once and for all: see the header.
  std::signal(SIGXFSZ, SIG_IGN);
  file_name_ = file_name;
  base_ = base_of(file_name);
  if (base_.empty()) return EISDIR;
  folder_fd_ = ::open(folder_of(file_name).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return folder_fd_ >= 0 ? 0 : errno;
}

// A file that has no name until it is linked; it must be linkable later through /proc.
int AtomicFile::open_unnamed() {
  fd_ = ::openat(folder_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (fd_ < 0) return errno;
  struct stat st;
  if (::stat(descriptor_path(fd_).c_str(), &st) != 0) {
    ::close(fd_);
    fd_ = -1;
    return ENOENT;
  }
  return 0;
}

// The name of a run's temporary file beside the result: "<result>.tmp.<pid>" where the folder
// takes a name that long, the short name otherwise; further attempts, when a file of that name
// is there, add a count.
std::string AtomicFile::temporary_name(int attempt) const {
  const std::string suffix =
      std::to_string(::getpid()) + (attempt == 0 ? "" : "." + std::to_string(attempt));
  long name_max = ::fpathconf(folder_fd_, _PC_NAME_MAX);
  if (name_max <= 0) name_max = NAME_MAX;
  const std::string full = base_ + ".tmp." + suffix;
  return static_cast<long>(full.size()) <= name_max ? full : kShortPrefix + suffix;
}

// Creates the temporary file under a name no other run uses and holds its lock until the
// file is closed.
int AtomicFile::create_named() {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = temporary_name(attempt);
    fd_ = ::openat(folder_fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ >= 0) {
      tmp_name_ = name;
      ::flock(fd_, LOCK_EX | LOCK_NB);  // new, so no one else holds it
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// Gives the unnamed file the name create_named would have given it, locked the same way.
int AtomicFile::link_unnamed() {
  ::flock(fd_, LOCK_EX | LOCK_NB);
  const std::string path = descriptor_path(fd_);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = temporary_name(attempt);
    if (::linkat(AT_FDCWD, path.c_str(), folder_fd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      tmp_name_ = name;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

void AtomicFile::commit(int write_error) {
  int error = write_error;
  // A crash after the rename must not leave a short file under the result's name.
  if (error == 0 && ::fsync(fd_) != 0) error = errno;
  if (error == 0 && tmp_name_.empty()) error = link_unnamed();
  if (::close(fd_) != 0 && error == 0) error = errno;
  fd_ = -1;
  if (error == 0 && ::renameat(folder_fd_, tmp_name_.c_str(), folder_fd_, base_.c_str()) != 0)
    error = errno;
  if (error != 0 && !tmp_name_.empty()) ::unlinkat(folder_fd_, tmp_name_.c_str(), 0);
  tmp_name_.clear();  // the result now, or gone
  if (error != 0) throw cannot_write(file_name_, std::strerror(error));
}

// Removes what killed runs left beside the result: files named as temporary_name names them
// first, whose process is gone and whose lock no one holds (the lock covers a run of the same
// pid seen from another pid namespace or machine). A pid that is alive may have been reused:
// its file stays, until a run after that process has ended.
void AtomicFile::remove_stale_temporaries() const {
  const int list_fd = ::openat(folder_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return;
  DIR* dir = ::fdopendir(list_fd);
  if (dir == nullptr) {
    ::close(list_fd);
    return;
  }
  const std::string prefixes[] = {base_ + ".tmp.", kShortPrefix};
  while (const dirent* entry = ::readdir(dir)) {
    const char* const name = entry->d_name;
    const char* digits = nullptr;
    for (const std::string& prefix : prefixes)
      if (std::strncmp(name, prefix.c_str(), prefix.size()) == 0) digits = name + prefix.size();
    if (digits == nullptr) continue;
    const char* const end = digits + std::strlen(digits);
    pid_t pid = 0;
    const auto parsed = std::from_chars(digits, end, pid);
    // Only the digits of a pid as written: no sign, no leading zero, nothing after them.
    if (parsed.ec != std::errc() || parsed.ptr != end || pid <= 0 || *digits == '0') continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // alive, perhaps as another user
    const int fd = ::openat(list_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlinkat(list_fd, name, 0);
    ::close(fd);
  }
  ::closedir(dir);
}
