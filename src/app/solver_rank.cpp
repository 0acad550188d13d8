/*
 * Holds the command loops of the processes that work for rank 0. serve does its share of each
 * command until Quit, carrying the columns kept by an assembly over to later solves.
 * serve_as_team_root talks over a socket in a fixed order: start message in, ready message and
 * pids out, then one result for each request until one says quit.
 */
#include "solver_rank.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "block_solve.h"
#include "kept_solve.h"
#include "rank_assembly.h"
#include "team_link.h"
#include "team_root.h"

void serve(const SolverTeam& team) {
  std::unique_ptr<KeptColumns> kept;
  for (;;) {
    switch (next_command(team)) {
      case TeamCommand::Solve:
        solve_rows_share(team);
        break;
      case TeamCommand::Assemble:
        // Frees the old columns first; the assignment alone would hold both sets in memory while
        // the new one is built.
        kept.reset();
        kept = assemble_share(team);
        break;
      case TeamCommand::SolveKept:
        // The columns stay in place after the solve, so one assembly can serve several; the
        // pointer is null if no assembly came before.
        solve_kept_share(team, kept.get());
        break;
      case TeamCommand::Quit:
        return;
    }
  }
}

int serve_as_team_root(int socket) {
  // It does not outlive the run.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A run that ended before the prctl call sends no signal any more; the orphan then finds process
  // 1 as its parent.
  if (getppid() == 1) return 1;
  LinkStart start;
  if (!receive_message(socket, &start, sizeof start)) return 1;
  TeamRoot root;
  std::vector<int> pids;
  LinkReady ready;
  if (root.start(socket, start.n_ranks, pids, ready.daemon)) ready.n_ranks = start.n_ranks;
  // The ready message goes out even when the start failed, so that the run is not left waiting;
  // the pids follow only a successful start. _exit skips the destructor of `root` and the exit
  // handlers.
  if (!send_message(socket, &ready, sizeof ready) || ready.n_ranks == 0 ||
      !send_message(socket, pids.data(), sizeof(int) * pids.size()))
    _exit(1);
  for (;;) {
    LinkRequest request;
    if (!receive_message(socket, &request, sizeof request)) _exit(1);
    if (request.quit) {
      root.end();
      return 0;
    }
    LinkResult result;
    result.iterations = root.solve(request);
    if (!send_message(socket, &result, sizeof result)) _exit(1);
  }
}
