#pragma once
// The lives of the processes that serve a run's rank 0, beside main.
#include "solver_team.h"

// Takes rank 0's commands and does each one's share until rank 0 says Quit. Under a launcher
// the columns of K that a shared assembly leaves to this rank are held here for the solves
// that follow it.
void serve(const SolverTeam& team);

// The life of the root of a plain run's spawned ranks (team_link.h), on its end of the socket
// to the run: starts the ranks, hands out the run's solves, ends them at the run's word. Ends
// at once, MPI left as it is, when the run has gone or the ranks could not start. Returns the
// exit status.
int serve_as_team_root(int socket);
