#pragma once
// The place of the result file, and the file that takes it whole: written beside the result
// and renamed over it once complete, so that a run that fails or ends early leaves the earlier
// result as it was. Every refusal is an InputError whose line is
// "Error: cannot write <file>: <reason>".
#include <memory>
#include <string>
#include <vector>

// The folder that holds `path` as given: "." for a bare name, "/" for a name in the root.
std::string folder_of(const std::string& path);

// The reason a result cannot take the place of what has its name, or "": the rename that puts
// the result in place would replace a named pipe, a socket or a device (as root, /dev/null)
// with a regular file. A regular file or a symbolic link is replaced; a folder fails the rename.
std::string special_result_target(const std::string& file_name);

// Refuses, before the run reads anything, a result that cannot be written where it is named:
// a folder, a folder that is missing or that the run cannot write in, a special file.
void check_result_place(const std::string& file_name);

// Refuses a result that would replace one of the run's input files: the same entry of the
// same folder (the folders resolved: links, "..", "./"), or an entry for the same file (device
// and inode; the result's own entry is not followed, since the rename replaces it, not what it
// links to). Inputs that do not exist are passed over: the run refuses them when it opens them.
void check_result_is_no_input(const std::string& file_name, const std::vector<std::string>& inputs);

// A file being written in the folder of the result. It has no name while it is written where
// the file system has such files, so that however the process ends (a refusal, a signal, an
// abort) nothing of it stays; elsewhere it has a temporary name no other run uses, locked while
// it is open, and removed by a later run once its process has ended. Either way the name the
// system accepts for the result is the only limit: the temporary name is short when the
// result's is long, and every step works from the folder's descriptor.
//
// The process ignores SIGXFSZ from the first of these on: a write beyond the file size limit
// fails with EFBIG and is reported, instead of killing the run with the file half written.
class AtomicFile {
 public:
  // Removes what ended runs left beside the result, then opens the file: unnamed where it can
  // be, unless `unnamed_first` is false. Throws InputError when it cannot.
  explicit AtomicFile(const std::string& file_name, bool unnamed_first = true);
  // An unnamed file only, or null where the file system has none (nothing is reported: a
  // later AtomicFile reports what fails).
  static std::unique_ptr<AtomicFile> unnamed(const std::string& file_name);
  // Uncommitted: closed, and its temporary name removed.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  int fd() const { return fd_; }

  // Makes what was written the result: flushed to disk, named, renamed over the result.
  // `write_error`, the errno of a failed write, or a failed step throws InputError instead,
  // and nothing of the file stays. Called once.
  void commit(int write_error);

 private:
  AtomicFile() = default;
  // 0 or the errno of the failure.
  int open_folder(const std::string& file_name);
  int open_unnamed();
  int create_named();
  int link_unnamed();
  void remove_stale_temporaries() const;
  std::string temporary_name(int attempt) const;

  std::string file_name_;
  std::string base_;        // the result's name in its folder
  int folder_fd_ = -1;
  int fd_ = -1;
  std::string tmp_name_;    // in the folder; empty while the file has no name
};
