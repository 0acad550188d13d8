#include "solving_ranks.h"

#include <HYPRE_utilities.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "block_solve.h"
#include "hypre_solve.h"
#include "kept_solve.h"
#include "launched_job.h"
#include "rank_assembly.h"

namespace {

std::string own_executable() {
  std::vector<char> path(PATH_MAX + 1, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), PATH_MAX);
  return length > 0 ? std::string(path.data(), static_cast<std::size_t>(length)) : std::string();
}

// With this many usable cores or more, a plain run spawns one rank fewer: rank 0 writes the
// mesh part of the result on a thread while the ranks solve, and a rank that shared its core
// would hold up all the others at every step. 1M linear triangles, 15 cores (medians of 9):
// 1.21 s with no such thread, 1.04 s with it beside 15 ranks, 0.96 s beside 14; at 4M 3.95,
// 3.46 and 3.35 s. On few cores a rank fewer costs more of the solve than the sharing does.
constexpr int kCoreForTheWriterFrom = 8;

// Past about a hundred thousand unknowns a rank the solve gains nothing from more ranks, and
// each costs some 45 MB of resident memory (19 MB of it its own copies of the libraries' pages).
// Linear triangles on 15 cores, medians of runs alternated: at 1M unknowns 14 ranks took 1.19
// to 1.30 s and 1096 MB over all processes, 10 ranks 1.17 to 1.35 s and 1007 MB, 9 ranks 1.25
// to 1.36 s and 983 MB; at 500k, 8 ranks 0.66 to 0.69 s, 14 ranks 0.67 to 0.73 s, 4 ranks 0.74
// to 0.92 s.
constexpr std::int64_t kUnknownsPerRank = 110000;
constexpr int kFewestRanks = 8;

int ranks_to_spawn(int cores, std::int64_t n_unknowns) {
  const int most = cores >= kCoreForTheWriterFrom ? cores - 1 : cores;
  const std::int64_t wanted = std::max<std::int64_t>(kFewestRanks, n_unknowns / kUnknownsPerRank);
  return static_cast<int>(std::min<std::int64_t>(most, wanted));
}

// Under a limit of the address space (ulimit -v) Open MPI's connect of a spawn may wait for
// ever when a rank meets the limit.
bool address_space_limited() {
  rlimit limit{};
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA})
    if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return true;
  return false;
}

}  // namespace

SolvingRanks::~SolvingRanks() {
  wait_for_start();
  if (abandoned_ && children_ != MPI_COMM_NULL) return;
  end();
}

void SolvingRanks::wait_for_start() {
  if (starter_.joinable()) starter_.join();
}

// The settings of a plain run's MPI, made on the main thread while no other thread reads the
// environment. Only shared memory within the process and to the spawned ranks: no network
// probing, which costs a third of a second.
void SolvingRanks::set_spawning_environment() {
  setenv("OMPI_MCA_pml", "ob1", 0);
  // The helper daemon a spawning singleton starts gives the run a job name of its own.
  // Spawned ranks reach each other through shared memory; Open MPI's shared memory does
  // not join a spawned job to its parent, so rank 0 speaks to them over loopback TCP,
  // and only to hand out the rows and gather the solution.
  setenv("OMPI_MCA_btl", "self,vader,tcp", 0);
  setenv("OMPI_MCA_btl_tcp_if_include", "lo", 0);
  setenv("OMPI_MCA_oob_tcp_if_include", "lo", 0);
  // One rank per usable core, whatever slots Open MPI counts, and no binding: the kernel
  // places the ranks within the cores the run was given.
  setenv("OMPI_MCA_rmaps_base_oversubscribe", "1", 0);
  setenv("OMPI_MCA_hwloc_base_binding_policy", "none", 0);
  // On a machine shared with other work, a rank that waits for a descheduled peer gives
  // its core away instead of spinning on it.
  setenv("OMPI_MCA_mpi_yield_when_idle", "1", 0);
  // PMIx's shared-memory store adds files that the daemon does not always remove.
  setenv("PMIX_MCA_gds", "hash", 0);
  session_.create();
  // Ranks still on their way out when rank 0 ends are stopped at once, not after seconds.
  setenv("OMPI_MCA_odls_base_sigkill_timeout", "0", 0);
}

// Starts n_ranks copies of this executable as solving ranks. If they cannot start, the run
// solves alone.
void SolvingRanks::spawn(int n_ranks) {
  const std::string executable = own_executable();
  if (executable.empty()) return;
  MPI_Comm_set_errhandler(MPI_COMM_SELF, MPI_ERRORS_RETURN);
  std::vector<int> errors(static_cast<std::size_t>(n_ranks), MPI_SUCCESS);
  if (MPI_Comm_spawn(executable.c_str(), MPI_ARGV_NULL, n_ranks, MPI_INFO_NULL, 0, MPI_COMM_SELF,
                     &children_, errors.data()) != MPI_SUCCESS) {
    children_ = MPI_COMM_NULL;
    return;
  }
  team_.team = children_;
  team_.solve = MPI_COMM_NULL;
  team_.root_solves = false;
  team_.on_root = true;
  team_.n_solvers = n_ranks;
}

void SolvingRanks::start(std::int64_t n_unknowns, bool early) {
  if (launched_ != nullptr || spawning_) return;
  int started = 0;
  MPI_Initialized(&started);
  if (started) return;
  if (cores_ < 2 || n_unknowns < kSpawnFromUnknowns) return;
  // A run that stops in its reading then stops as before, with no rank started.
  if (early && address_space_limited()) return;
  // The room is held for the starter, while the reading goes on allocating.
  void* room =
      mmap(nullptr, kMpiRoom, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED) throw std::bad_alloc();
  // Open MPI's start reads and sets environment variables (setenv may move the array that a
  // getenv elsewhere walks): the settings are made here, and the run's other threads read
  // none while the starter runs (the cores were counted before). The start and the spawn go
  // on beside the reading.
  set_spawning_environment();
  spawning_ = true;
  const int n_ranks = ranks_to_spawn(cores_, n_unknowns);
  try {
    starter_ = std::thread([this, room, n_ranks] {
      munmap(room, kMpiRoom);
      start_mpi_and_hypre(false);
      spawn(n_ranks);
    });
  } catch (const std::system_error&) {  // no thread to spare: MPI starts here
    munmap(room, kMpiRoom);
    start_mpi_and_hypre();
    spawn(n_ranks);
  }
}

bool SolvingRanks::assemble(const Eigen::MatrixXd& X, const Eigen::MatrixXd& T,
                            int n_mesh_nodes, int n_elements, const ReferenceTables& tables,
                            int threads,
                            std::pair<Eigen::VectorXd, Eigen::SparseMatrix<double>>& system) {
  if (launched_ == nullptr) return false;
  const SolverTeam& team = launched_->team();
  if (!team.on_root || !team.root_solves || team.n_solvers <= 1) return false;
  auto shared = assemble_on_team(team, X, T, n_mesh_nodes, n_elements, tables, threads);
  system.first.swap(shared.first);
  system.second.swap(shared.second);
  return true;
}

bool SolvingRanks::amg_cg(Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& b,
                          Eigen::VectorXd& x, const AmgOptions& options,
                          const KeptReduction& kept, int& iterations) {
  wait_for_start();
  if (launched_ != nullptr) {
    const SolverTeam& team = launched_->team();
    if (!team.on_root || team.n_solvers <= 1) return false;
    iterations = kept.free_nodes != nullptr && team.root_solves
                     ? solve_kept_on_team(team, A, b, x, options, kept)
                     : solve_rows_on_team(team, A, b, x, options);
    return true;
  }
  if (children_ == MPI_COMM_NULL || A.rows() < kSpawnFromUnknowns) return false;
  iterations = solve_rows_on_team(team_, A, b, x, options);
  return true;
}

void SolvingRanks::end() {
  wait_for_start();
  if (launched_ != nullptr) {
    launched_->end();
    return;
  }
  if (!spawning_ || ended_) return;
  ended_ = true;
  if (children_ != MPI_COMM_NULL) {
    send_command(team_, TeamCommand::Quit);
    MPI_Comm_disconnect(&children_);
    team_ = SolverTeam{};
  }
  HYPRE_Finalize();
  MPI_Finalize();
  session_.remove();
}

void SolvingRanks::abandon() {
  abandoned_ = true;
  if (launched_ != nullptr) launched_->abandon();
}
