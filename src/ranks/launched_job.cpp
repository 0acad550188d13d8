#include "launched_job.h"

#include <HYPRE_utilities.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "hypre_solve.h"

namespace {

// Open MPI's launcher (and a run's spawn) give each rank these; a plain run has none of them.
bool launched() {
  for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK", "PMI_SIZE"})
    if (std::getenv(name) != nullptr) return true;
  return false;
}

}  // namespace

std::unique_ptr<LaunchedJob> LaunchedJob::join() {
  if (!launched()) return nullptr;
  // A rank outlives neither its launcher's daemon nor, spawned, the daemon of its run.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Rank 0 runs threads beside the ranks (the assembly, the result's writer), so the ranks
  // share cores even where the launcher counts a slot a rank: a rank that spins while it waits
  // takes the core its peer needs (ten times slower on two cores). The user's setting stands.
  setenv("OMPI_MCA_mpi_yield_when_idle", "1", 0);
  start_mpi_and_hypre();
  std::unique_ptr<LaunchedJob> job(new LaunchedJob);
  SolverTeam& team = job->team_;
  MPI_Comm_get_parent(&job->parent_);
  if (job->parent_ != MPI_COMM_NULL) {
    // Spawned by a run: rank 0 is the parent, the ranks of this job solve.
    team.team = job->parent_;
    MPI_Comm_dup(MPI_COMM_WORLD, &team.solve);
    MPI_Comm_size(team.solve, &team.n_solvers);
    team.root_solves = false;
    // The team's root learns each rank's process once all of them reach each other: the
    // run watches them.
    int reached = 1;
    MPI_Allreduce(MPI_IN_PLACE, &reached, 1, MPI_INT, MPI_MIN, team.solve);
    int pid = static_cast<int>(getpid());
    MPI_Gather(&pid, 1, MPI_INT, nullptr, 0, MPI_INT, 0, job->parent_);
    return job;
  }
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_dup(MPI_COMM_WORLD, &team.team);
  MPI_Comm_dup(MPI_COMM_WORLD, &team.solve);
  MPI_Comm_size(team.solve, &team.n_solvers);
  team.root_solves = true;
  team.on_root = rank == 0;
  // Rank 0 watches the ranks on its host.
  struct Process {
    int pid = 0;
    std::size_t host = 0;
  };
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  const Process mine{static_cast<int>(getpid()), std::hash<std::string>()(name)};
  std::vector<Process> all(static_cast<std::size_t>(team.on_root ? team.n_solvers : 0));
  MPI_Gather(&mine, sizeof mine, MPI_BYTE, all.data(), sizeof mine, MPI_BYTE, 0, MPI_COMM_WORLD);
  std::vector<int> neighbours;
  for (std::size_t r = 1; r < all.size(); ++r)
    if (all[r].host == mine.host) neighbours.push_back(all[r].pid);
  if (team.on_root && !neighbours.empty())
    job->watch_ = std::make_unique<RankWatch>(std::move(neighbours));
  return job;
}

LaunchedJob::~LaunchedJob() {
  if (!abandoned_) end();
  watch_.reset();
}

void LaunchedJob::end() {
  if (ended_) return;
  ended_ = true;
  watch_.reset();  // the other ranks end now
  if (team_.on_root) send_command(team_, TeamCommand::Quit);
  if (team_.solve != MPI_COMM_NULL) MPI_Comm_free(&team_.solve);
  if (parent_ != MPI_COMM_NULL)
    MPI_Comm_disconnect(&parent_);
  else if (team_.team != MPI_COMM_NULL)
    MPI_Comm_free(&team_.team);
  team_ = SolverTeam{};
  HYPRE_Finalize();
  MPI_Finalize();
}
