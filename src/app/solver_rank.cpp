#include "solver_rank.h"

#include <memory>

#include "block_solve.h"
#include "kept_solve.h"
#include "rank_assembly.h"

void serve(const SolverTeam& team) {
  std::unique_ptr<KeptColumns> kept;
  for (;;) {
    switch (next_command(team)) {
      case TeamCommand::Solve:
        solve_rows_share(team);
        break;
      case TeamCommand::Assemble:
        kept.reset();
        kept = assemble_share(team);
        break;
      case TeamCommand::SolveKept:
        solve_kept_share(team, kept.get());
        break;
      case TeamCommand::Quit:
        return;
    }
  }
}
