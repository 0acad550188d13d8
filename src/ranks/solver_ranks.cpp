#include "solver_ranks.h"

#include <HYPRE_utilities.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "hypre_solve.h"
#include "out_of_memory.h"
#include "parallelism.h"
#include "rank_assembly.h"

namespace {

namespace fs = std::filesystem;

// Under a launcher: every rank's, for the whole run. In a plain run: the spawned ranks of
// one solve, and on them.
SolverTeam the_team;
MPI_Comm parent = MPI_COMM_NULL;    // on a spawned rank: the intercommunicator to rank 0
MPI_Comm children = MPI_COMM_NULL;  // on the rank 0 of a plain run, while it has spawned ranks
bool is_root = true;
bool under_launcher = false;
bool can_spawn = false;  // a plain run's MPI was started with a helper daemon
// The run stopped where the other ranks may wait for it for ever. Set by the main thread; read
// once the starter has ended.
bool abandoned = false;
int team_cores = 0;   // the cores counted when the early start was decided
std::thread starter;  // a plain run starting MPI and its ranks while it reads and assembles

// Open MPI's launcher (and a run's spawn) give each rank these; a plain run has none of them.
bool launched() {
  for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK", "PMI_SIZE"})
    if (std::getenv(name) != nullptr) return true;
  return false;
}

// The helper daemon and the spawned ranks keep session files under TMPDIR, and leave them
// there when rank 0 is killed. They go into a folder of this run's own, which a small
// watcher removes once rank 0 has ended, however it ended. The watcher holds rank 0's
// standard output until it is done, so that whoever reads that output to its end finds the
// folder gone.
std::string session_folder;
int watcher_pipe = -1;  // rank 0's end; the watcher sees end of file when rank 0 ends

void watch_session_folder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fem_mpi_XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    rmdir(pattern.c_str());
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own: an interrupt from the terminal stops rank 0, not the cleaning.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // After a normal end the folder is gone. After a kill the daemon may still be removing its
  // files, or, killed in the middle of a spawn, wait for ever: it is stopped (its session
  // folder is named by its process id) and its ranks with it (they die with their parent).
  const char* script =
      "cat >/dev/null; [ -e \"$0\" ] || exit 0; sleep 0.2;"
      " for d in \"$0\"/*/pid.*; do p=${d##*.};"
      " [ \"$(cat /proc/$p/comm 2>/dev/null)\" = orted ] && kill -9 \"$p\"; done;"
      " rm -rf -- \"$0\"; sleep 0.1; rm -rf -- \"$0\"";
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script),
                  pattern.data(), nullptr};
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(ends[0]);
  if (failed != 0) {
    close(ends[1]);
    rmdir(pattern.c_str());
    return;
  }
  watcher_pipe = ends[1];
  session_folder = pattern;
  setenv("OMPI_MCA_orte_tmpdir_base", session_folder.c_str(), 1);
}

// After MPI has ended on rank 0. Open MPI's helper daemon, a child of rank 0, would stay
// until rank 0 exits: it is stopped here, and its folder removed.
void remove_session_folder() {
  if (session_folder.empty()) return;
  std::error_code ignored;
  for (const auto& top : fs::directory_iterator(session_folder, ignored))
    for (const auto& entry : fs::directory_iterator(top.path(), ignored)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("pid.", 0) != 0) continue;
      const pid_t daemon = static_cast<pid_t>(std::atol(name.c_str() + 4));
      if (daemon <= 0 || waitpid(daemon, nullptr, WNOHANG) != 0) continue;  // not a child
      // Its ranks have ended; it would take a second to end on SIGTERM.
      kill(daemon, SIGKILL);
      waitpid(daemon, nullptr, 0);
    }
  fs::remove_all(session_folder, ignored);
  close(watcher_pipe);
  watcher_pipe = -1;
  session_folder.clear();
}

void release_spawned() {
  if (children == MPI_COMM_NULL) return;
  send_command(the_team, TeamCommand::Quit);
  MPI_Comm_disconnect(&children);
  the_team = SolverTeam{};
}

void finish() {
  if (starter.joinable()) starter.join();
  if (abandoned && (children != MPI_COMM_NULL || under_launcher)) return;
  int started = 0, finalized = 0;
  MPI_Initialized(&started);
  MPI_Finalized(&finalized);
  if (!started || finalized) return;
  if (under_launcher && is_root) send_command(the_team, TeamCommand::Quit);
  release_spawned();
  if (the_team.solve != MPI_COMM_NULL) MPI_Comm_free(&the_team.solve);
  if (parent != MPI_COMM_NULL)
    MPI_Comm_disconnect(&parent);
  else if (the_team.team != MPI_COMM_NULL)
    MPI_Comm_free(&the_team.team);
  HYPRE_Finalize();
  MPI_Finalize();
  if (is_root) remove_session_folder();
}

// Open MPI's start-up ends the process when a mapping fails (its plugins, and for its
// progress thread an 8 MB stack and a 64 MB malloc arena), out of reach of any handler:
// the address space it needs, with room to spare, must be free before it starts.
constexpr std::size_t kMpiRoom = std::size_t(160) << 20;

void start_mpi() {
  // Calls may come from the thread that started the ranks and later from the main one.
  int provided = 0;
  MPI_Init_thread(nullptr, nullptr, MPI_THREAD_SERIALIZED, &provided);
  HYPRE_Init();
}

void init_mpi() {
  reserve_or_throw(kMpiRoom);
  start_mpi();
}

// MPI ends at exit, and a start still under way is waited for first.
void finish_at_exit() {
  static bool registered = false;
  if (!registered) std::atexit(finish);
  registered = true;
}

// The settings of a plain run's MPI, made on the main thread while no other thread reads the
// environment.
void set_singleton_environment(bool will_spawn) {
  // Only shared memory within the process and to the spawned ranks: no network probing,
  // which costs a third of a second.
  setenv("OMPI_MCA_pml", "ob1", 0);
  if (!will_spawn) {
    // No other process: no helper daemon.
    setenv("OMPI_MCA_ess_singleton_isolated", "1", 0);
    setenv("OMPI_MCA_btl", "self", 0);
    // Every isolated singleton has the same job name, so concurrent runs would share one
    // session folder under /tmp, and one run removing it as another creates it fails the
    // other's start. A single process with no shared-memory transport needs none.
    setenv("OMPI_MCA_orte_create_session_dirs", "0", 0);
  } else {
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
    watch_session_folder();
    // Ranks still on their way out when rank 0 ends are stopped at once, not after seconds.
    setenv("OMPI_MCA_odls_base_sigkill_timeout", "0", 0);
  }
}

void start_singleton(bool will_spawn) {
  set_singleton_environment(will_spawn);
  init_mpi();
  finish_at_exit();
}

std::string own_executable() {
  std::vector<char> path(PATH_MAX + 1, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), PATH_MAX);
  return length > 0 ? std::string(path.data(), static_cast<std::size_t>(length)) : std::string();
}

// Starts n_ranks copies of this executable as solving ranks. False if they cannot start:
// the run then solves alone.
bool spawn_team(int n_ranks) {
  const std::string executable = own_executable();
  if (executable.empty()) return false;
  MPI_Comm_set_errhandler(MPI_COMM_SELF, MPI_ERRORS_RETURN);
  std::vector<int> errors(static_cast<std::size_t>(n_ranks), MPI_SUCCESS);
  if (MPI_Comm_spawn(executable.c_str(), MPI_ARGV_NULL, n_ranks, MPI_INFO_NULL, 0, MPI_COMM_SELF,
                     &children, errors.data()) != MPI_SUCCESS) {
    children = MPI_COMM_NULL;
    return false;
  }
  the_team.team = children;
  the_team.solve = MPI_COMM_NULL;
  the_team.root_solves = false;
  the_team.on_root = true;
  the_team.n_solvers = n_ranks;
  return true;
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

void serve() {
  for (;;) {
    const TeamCommand command = next_command(the_team);
    if (command == TeamCommand::Solve)
      amg_cg_share(the_team);
    else if (command == TeamCommand::Assemble)
      assemble_share(the_team);
    else if (command == TeamCommand::SolveKept)
      amg_cg_kept_share(the_team);
    else
      return;
  }
}

}  // namespace

bool serve_as_solver_rank() {
  if (!launched()) return false;
  // A rank outlives neither its launcher's daemon nor, spawned, the daemon of its run.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  init_mpi();
  finish_at_exit();
  under_launcher = true;
  MPI_Comm_get_parent(&parent);
  if (parent != MPI_COMM_NULL) {
    // Spawned by a run: rank 0 is the parent, the ranks of this job solve.
    is_root = false;
    the_team.team = parent;
    MPI_Comm_dup(MPI_COMM_WORLD, &the_team.solve);
    MPI_Comm_size(the_team.solve, &the_team.n_solvers);
    the_team.root_solves = false;
    serve();
    return true;
  }
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_dup(MPI_COMM_WORLD, &the_team.team);
  MPI_Comm_dup(MPI_COMM_WORLD, &the_team.solve);
  MPI_Comm_size(the_team.solve, &the_team.n_solvers);
  the_team.root_solves = true;
  is_root = rank == 0;
  the_team.on_root = is_root;
  if (is_root) return false;
  serve();
  return true;
}

// Under a limit of the address space (ulimit -v) Open MPI's connect of a spawn may wait for
// ever when a rank meets the limit.
bool address_space_limited() {
  rlimit limit{};
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA})
    if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return true;
  return false;
}

void start_solver_ranks(std::int64_t n_unknowns, int cores, bool early) {
  int started = 0;
  MPI_Initialized(&started);
  if (started || under_launcher || starter.joinable()) return;
  if (cores < 2 || n_unknowns < kSpawnFromUnknowns) return;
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
  set_singleton_environment(true);
  can_spawn = true;
  team_cores = cores;
  finish_at_exit();
  try {
    starter = std::thread([cores, room, n_unknowns] {
      munmap(room, kMpiRoom);
      start_mpi();
      spawn_team(ranks_to_spawn(cores, n_unknowns));
    });
  } catch (const std::system_error&) {  // no thread to spare: MPI starts here
    munmap(room, kMpiRoom);
    init_mpi();
    spawn_team(ranks_to_spawn(cores, n_unknowns));
  }
}

const SolverTeam* solver_team(std::int64_t n_unknowns) {
  if (starter.joinable()) starter.join();
  if (under_launcher) return the_team.n_solvers > 1 ? &the_team : nullptr;
  int started = 0;
  MPI_Initialized(&started);
  const int cores = team_cores > 0 ? team_cores : usable_cores();
  const bool large = cores > 1 && n_unknowns >= kSpawnFromUnknowns;
  if (!started) {
    start_singleton(large);
    can_spawn = large;
  }
  if (!large) return nullptr;
  if (children == MPI_COMM_NULL && can_spawn) spawn_team(ranks_to_spawn(cores, n_unknowns));
  return children != MPI_COMM_NULL ? &the_team : nullptr;
}

const SolverTeam* launcher_team() {
  return under_launcher && is_root && the_team.root_solves && the_team.n_solvers > 1 ? &the_team
                                                                                     : nullptr;
}

void abandon_solver_ranks() { abandoned = true; }

void end_solver_ranks() {
  if (starter.joinable()) starter.join();
  // A lone process has no rank and no daemon to stop: its MPI stays until exit, so that a
  // process may run more than once (the whole-run fuzz target does), as MPI cannot restart.
  if (children != MPI_COMM_NULL || can_spawn || under_launcher) finish();
}

void wait_idle(int count, MPI_Request* requests) {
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
    default:
      return TeamCommand::Quit;
  }
}

void send_command(const SolverTeam& team, TeamCommand command) {
  int value = static_cast<int>(command);
  MPI_Request request;
  MPI_Ibcast(&value, 1, MPI_INT, team.broadcast_root(), team.team, &request);
  MPI_Wait(&request, MPI_STATUS_IGNORE);
}
