#pragma once
// Open MPI's helper daemon and the spawned ranks keep session files under TMPDIR, and leave
// them there when rank 0 is killed. They go into a folder of the run's own, which a small
// watcher process removes once rank 0 has ended, however it ended. The watcher holds rank
// 0's standard output until it is done, so that whoever reads that output to its end finds
// the folder gone.
#include <string>

class SessionFolder {
 public:
  // Makes the folder, starts its watcher and points Open MPI at it (OMPI_MCA_orte_tmpdir_base);
  // does nothing when either cannot be made, and Open MPI then uses TMPDIR itself. Reads and
  // sets the environment.
  void create();
  // After MPI has ended: Open MPI's helper daemon, a child of this process that would stay
  // until it exits, is stopped, and the folder removed.
  void remove();

 private:
  std::string path_;
  int watcher_pipe_ = -1;  // this end; the watcher sees end of file when the process ends
};
