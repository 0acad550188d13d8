#pragma once
// A process that a launcher started: one of mpirun's ranks, or a solving rank that a plain
// run spawned. Rank 0 runs the program; every other rank serves rank 0's commands
// (solver_team.h) until it says Quit.
#include <memory>

#include "rank_watch.h"
#include "solver_team.h"

class LaunchedJob {
 public:
  // Called first in main. Under a launcher, or when spawned by a run, starts MPI and returns
  // this process's place in the job; in a plain run starts nothing and returns null.
  static std::unique_ptr<LaunchedJob> join();

  LaunchedJob(const LaunchedJob&) = delete;
  LaunchedJob& operator=(const LaunchedJob&) = delete;
  // end(), unless abandoned.
  ~LaunchedJob();

  // Rank 0's team holds every rank of mpirun's job; a spawned rank's reaches its run's rank 0.
  const SolverTeam& team() const { return team_; }
  bool on_root() const { return team_.on_root; }

  // MPI ends; on rank 0 the other ranks are told to quit first. Once: later calls do nothing.
  void end();
  // On rank 0, when the run stops at any point, a solve included (out of memory): the other
  // ranks may be waiting in a collective that rank 0 will not join, so MPI is not ended; the
  // launcher stops them when this process exits, as after a killed run.
  void abandon() { abandoned_ = true; }

 private:
  LaunchedJob() = default;

  SolverTeam team_;
  MPI_Comm parent_ = MPI_COMM_NULL;  // on a spawned rank: the intercommunicator to rank 0
  bool ended_ = false;
  bool abandoned_ = false;
  std::unique_ptr<RankWatch> watch_;  // on rank 0
};
