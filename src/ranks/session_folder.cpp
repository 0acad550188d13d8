#include "session_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

bool SessionFolder::create() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fem_mpi_XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return false;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    rmdir(pattern.c_str());
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
  // Its own complaints (a shell that cannot fork under a process limit) are not the run's.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own: an interrupt from the terminal stops rank 0, not the cleaning.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // After a normal end the folder is gone. After a kill the daemon may still be removing its
  // files, or, killed in the middle of a spawn, wait for ever: it is stopped (its session
  // folder is named by its process id) and its ranks with it (they die with their parent).
  const char* script =
      "cat >/dev/null; [ -e \"$0\" ] || exit 0; sleep 0.2;"
      " for d in \"$0\"/*/pid.*; do p=${d##*.};"
      " [ \"$(cat /proc/$p/comm 2>/dev/null)\" = orted ] && kill -9 \"$p\"; done;"
      " rm -rf -- \"$0\"; sleep 0.1; rm -rf -- \"$0\"";
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script),
                  pattern.data(), nullptr};
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(ends[0]);
  if (failed != 0) {
    close(ends[1]);
    rmdir(pattern.c_str());
    return false;
  }
  watcher_ = pid;
  watcher_pipe_ = ends[1];
  path_ = pattern;
  return true;
}

void SessionFolder::remove() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  close(watcher_pipe_);
  watcher_pipe_ = -1;
  path_.clear();
}
