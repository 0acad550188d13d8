#pragma once
// Open MPI's helper daemon and the spawned ranks keep session files under TMPDIR, and leave
// them there when rank 0 is killed. They go into a folder of the run's own, which a small
// watcher process removes once rank 0 has ended, however it ended. The watcher holds rank
// 0's standard output until it is done, so that whoever reads that output to its end finds
// the folder gone.
#include <sys/types.h>

#include <string>

class SessionFolder {
 public:
  // Makes the folder under TMPDIR (/tmp if unset) and starts its watcher; false if either
  // cannot be made: Open MPI would then fail to make its own. Reads the environment.
  bool create();
  // The folder, for Open MPI's OMPI_MCA_orte_tmpdir_base; empty before create().
  const std::string& path() const { return path_; }
  // The watcher's process, a child of this one; 0 before create().
  pid_t watcher() const { return watcher_; }
  // Once MPI's processes have ended: the folder goes.
  void remove();

 private:
  std::string path_;
  pid_t watcher_ = 0;
  int watcher_pipe_ = -1;  // this end; the watcher sees end of file when the process ends
};
