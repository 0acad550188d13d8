#pragma once
// The root of the solving ranks that a plain run spawns: a process of its own, started by the
// run's rank 0 (team_link.h), that starts MPI, spawns the ranks and hands out rank 0's solves.
#include <vector>

#include "solver_team.h"
#include "team_link.h"

class TeamRoot {
 public:
  // Starts MPI and n_ranks solving ranks, which reach each other and this process; false if
  // they cannot. `pids` gets their processes, `daemon` Open MPI's helper daemon's (or 0). A
  // rank that dies or stays stopped meanwhile ends this process, its failure told on
  // `socket`.
  bool start(int socket, int n_ranks, std::vector<int>& pids, int& daemon);
  // One solve for rank 0 (block_solve.h).
  int solve(const LinkRequest& request);
  // The ranks end, then MPI and its helper daemon.
  void end();

 private:
  SolverTeam team_;
  MPI_Comm children_ = MPI_COMM_NULL;
};

// The helper daemon of this process's MPI, found by its session folder under `folder`; 0 if none.
int helper_daemon(const char* folder);

// The children of process pid, from every one of its threads.
std::vector<int> children_of(int pid);
