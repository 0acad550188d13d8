/*
 * Carries rank 0's commands as a one-integer nonblocking broadcast: receivers poll it with sleeps
 * between tests, while the sender blocks until its own part is done.
 */
#include "solver_team.h"

#include <time.h>

void wait_idle(int count, MPI_Request* requests) {
  // 50,000 ns: each sleep lasts at least 50 microseconds.
  const timespec pause{0, 50000};
  for (;;) {
    int done = 0;
    MPI_Testall(count, requests, &done, MPI_STATUSES_IGNORE);
    if (done) return;
    nanosleep(&pause, nullptr);
  }
}

TeamCommand next_command(const SolverTeam& team) {
  int command = 0;
  MPI_Request request;
  MPI_Ibcast(&command, 1, MPI_INT, team.broadcast_root(), team.team, &request);
  wait_idle(1, &request);
  switch (command) {
    case static_cast<int>(TeamCommand::Solve):
      return TeamCommand::Solve;
    case static_cast<int>(TeamCommand::Assemble):
      return TeamCommand::Assemble;
    case static_cast<int>(TeamCommand::SolveKept):
      return TeamCommand::SolveKept;
    // Quit, and any value outside the enum, ends up here.
    default:
      return TeamCommand::Quit;
  }
}

void send_command(const SolverTeam& team, TeamCommand command) {
  int value = static_cast<int>(command);
  MPI_Request request;
  // Nonblocking to pair with next_command: MPI does not match MPI_Ibcast with a blocking
  // MPI_Bcast.
  MPI_Ibcast(&value, 1, MPI_INT, team.broadcast_root(), team.team, &request);
  MPI_Wait(&request, MPI_STATUS_IGNORE);
}
