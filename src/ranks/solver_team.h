#pragma once
// The MPI processes of a run. Rank 0 runs the program; the other ranks only solve. Under a
// launcher (mpirun -np N) the other ranks are the launcher's (launched_job.h); in a plain run
// rank 0 spawns them itself, from its own executable, when a system is large enough to gain
// from them (solving_ranks.h). Either way they run the same loop: wait for rank 0's command,
// take their share, solve. Each protocol's two halves sit side by side in one file:
// block_solve.h, kept_solve.h, rank_assembly.h.
#include <mpi.h>

// The ranks that share a solve, seen from any of them.
// Rank 0 reaches solving rank s as rank s of `team`, and every solving rank reaches rank 0 as
// rank 0: under a launcher `team` holds them all; in a plain run it is the intercommunicator
// between rank 0 and the job it spawned (Open MPI's merge of the two costs a fifth of a second).
struct SolverTeam {
  MPI_Comm team = MPI_COMM_NULL;   // rank 0, which holds the system, and the solving ranks
  MPI_Comm solve = MPI_COMM_NULL;  // the ranks that hold rows; null on a rank 0 that only hands out
  bool root_solves = false;        // rank 0 holds rows too (under a launcher)
  bool on_root = false;            // this process is rank 0
  int n_solvers = 0;               // the size of `solve`
  // The root argument of a broadcast from rank 0 on `team`, in this process.
  int broadcast_root() const { return on_root && !root_solves ? MPI_ROOT : 0; }
};

// Rank 0's messages to the other ranks, broadcast on the team. Assemble and SolveKept come
// only under a launcher: each rank assembles its share of K and keeps it for the solve.
enum class TeamCommand : int { Quit = 0, Solve = 1, Assemble = 2, SolveKept = 3 };

// On a solving rank: the next command from rank 0, waited for without keeping a core busy.
TeamCommand next_command(const SolverTeam& team);
// On rank 0.
void send_command(const SolverTeam& team, TeamCommand command);

// Completes the requests, sleeping between tests: a rank that waits long (for rank 0 to read
// and assemble, or for the others to solve) leaves its core to the ranks that work.
void wait_idle(int count, MPI_Request* requests);
