#pragma once
// Rank 0 of a plain run and the root of the ranks it spawns, a process of its own that rank 0
// starts from its own executable (team_root.h). Rank 0 never starts the spawning MPI itself:
// an Open MPI that cannot start, or that a dead rank brings down, ends that process and not
// the run, which then solves alone. The two speak over a socket; the solving ranks read the
// system from rank 0's memory and write the solution back there (process_vm_readv and
// _writev), where loopback sockets took a copy on either side.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "hypre_solve.h"

// In the environment of the root process: the number of its end of the socket.
constexpr char kTeamRootSocket[] = "FEM_TEAM_ROOT_SOCKET";

// Where the system and its solution lie in rank 0's memory.
struct SharedArrays {
  std::int64_t pid = 0;  // rank 0's process
  std::uint64_t row_starts = 0, columns = 0, values = 0, rhs = 0, solution = 0;
};

// Rank 0's first message: how many ranks to spawn.
struct LinkStart {
  int n_ranks = 0;
};
// The root's answer once the ranks have started and reached each other and it: their count
// (0 if they could not start) and the helper daemon's process, then their processes, one int
// each.
struct LinkReady {
  enum Failure : int { kNoStart = 0, kRankEnded = 1, kRankStopped = 2 };
  int n_ranks = 0;
  int daemon = 0;
  int failure = kNoStart;  // when n_ranks is 0
};
// Each later message of rank 0: a solve, or the end.
struct LinkRequest {
  int quit = 0;
  std::int64_t n = 0;    // unknowns
  std::int64_t nnz = 0;  // entries of A
  AmgOptions options;
  SharedArrays shared;
};
// The answer to a solve: the iteration count, or -1 when the ranks could not reach rank 0's
// memory (the solution is then not written).
struct LinkResult {
  int iterations = -1;
};

// Whole messages over the socket; false when the other end has gone. Sending raises no SIGPIPE.
bool send_message(int socket, const void* data, std::size_t bytes);
bool receive_message(int socket, void* data, std::size_t bytes);

// Copies `bytes` between this process's `local` and address `remote` of process pid; false
// if the kernel refuses (a process another user's, or a system that forbids it).
bool copy_with(pid_t pid, void* local, std::uint64_t remote, std::size_t bytes, bool write);
