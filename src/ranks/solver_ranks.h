#pragma once
// The MPI processes of a run. Rank 0 runs the program; the other ranks only solve. Under a
// launcher (mpirun -np N) the other ranks are the launcher's; in a plain run the program
// spawns them itself, from its own executable, when a system is large enough to gain from
// them. Either way they run the same loop: wait for rank 0, take a block of rows, solve.
#include <mpi.h>

#include <cstdint>

// Called first in main. Under a launcher, or when spawned by a run, starts MPI; on every
// rank but rank 0 it then serves rank 0's solves until rank 0 ends, and returns true: the
// process has done its part and exits with status 0. In a plain run it does nothing.
bool serve_as_solver_rank();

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

// Spawned ranks pay for their start (a quarter to half a second, partly hidden behind the
// assembly) and for the copies of the rows. Linear triangles, 15 cores: at 125k unknowns a
// run took 0.76 s with them and 0.45 s without, at 250k 0.95 s either way, at 500k 1.2 s
// against 1.8 s and at 1M 2.0 s against 3.5 s.
constexpr std::int64_t kSpawnFromUnknowns = 200000;

// In a plain run, as soon as the size of the system is known (n_unknowns at most), with the
// run's usable cores: starts MPI and the solving ranks on a thread when the solve will want
// them, so that their start overlaps the reading and the assembly. Does nothing otherwise.
// Until the solve, no other thread of the run may read the environment (getenv). An early
// call (before the mesh is read) starts nothing in a process whose address space is limited.
void start_solver_ranks(std::int64_t n_unknowns, int cores, bool early);

// On rank 0, before a sparse solve of n_unknowns: the team to solve it on, or null to solve
// in this process alone. Starts MPI on first use; in a plain run it also spawns the solving
// ranks, one per usable core (but one, on many cores), when n_unknowns is large enough and
// there is more than one core.
const SolverTeam* solver_team(std::int64_t n_unknowns);
// On rank 0 once the run needs no more solves: the other ranks end and MPI with them, while
// rank 0 writes the result. A run killed later then leaves nothing of MPI's behind (Open
// MPI's helper daemon keeps a folder under TMPDIR while it runs). A run that had no other
// rank keeps MPI until exit.
void end_solver_ranks();
// On rank 0 when the run stops at any point, a solve included (out of memory): the other
// ranks may be waiting in a collective that rank 0 will not join, so MPI is not ended at exit;
// the helper daemon (or the launcher) stops them when this process exits, as after a killed
// run.
void abandon_solver_ranks();

// Under a launcher with more than one rank, on rank 0: the team of all ranks, which share the
// assembly (rank_assembly.h) as well as the solve; else null. Starts nothing.
const SolverTeam* launcher_team();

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
