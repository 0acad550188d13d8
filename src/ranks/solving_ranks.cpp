#include "solving_ranks.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "block_solve.h"
#include "kept_solve.h"
#include "launched_job.h"
#include "rank_assembly.h"
#include "team_link.h"
#include "team_root.h"

namespace {

std::string own_executable() {
  std::vector<char> path(PATH_MAX + 1, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), PATH_MAX);
  return length > 0 ? std::string(path.data(), static_cast<std::size_t>(length)) : std::string();
}

// With this many usable cores or more, a plain run spawns one rank fewer: rank 0 writes the
// mesh part of the result on a thread while the ranks solve, and a rank that shared its core
// would hold up all the others at every step. On few cores a rank fewer costs more of the
// solve than the sharing does (docs/performance.md, "Threads").
constexpr int kCoreForTheWriterFrom = 8;

// Past about a hundred thousand unknowns a rank the solve gains nothing from more ranks, and
// each costs some 45 MB of resident memory (19 MB of it its own copies of the libraries' pages):
// docs/performance.md, "The solve on several cores".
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

// The spawned ranks' start takes a quarter to half a second; on a loaded machine a few. One
// that has not reached rank 0 by then waits for something that will not come.
constexpr auto kStartLimit = std::chrono::seconds(6);
// A rank stopped (SIGSTOP) this long holds up all the others for good; a shorter stop may be a
// terminal's suspend of the whole run, which the run's own wait shares.
constexpr int kStoppedTicks = 20;  // of kTick
constexpr int kTick = 100;         // milliseconds between looks at the processes

// The settings of the team's MPI, for the root process and, through it, the ranks; the user's
// own settings stand.
std::vector<std::string> team_environment(const std::string& session_folder, int socket) {
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable)
    if (std::strncmp(*variable, kTeamRootSocket, std::strlen(kTeamRootSocket)) != 0)
      environment.emplace_back(*variable);
  const auto set_default = [&](const std::string& name, const std::string& value) {
    if (std::getenv(name.c_str()) == nullptr) environment.push_back(name + "=" + value);
  };
  // Only shared memory among the ranks and loopback TCP to the root: no network probing,
  // which costs a third of a second. Open MPI's shared memory does not join a spawned job to
  // its parent, and the root only hands out the commands: the rows go from rank 0's memory.
  set_default("OMPI_MCA_pml", "ob1");
  set_default("OMPI_MCA_btl", "self,vader,tcp");
  set_default("OMPI_MCA_btl_tcp_if_include", "lo");
  set_default("OMPI_MCA_oob_tcp_if_include", "lo");
  // One rank per usable core, whatever slots Open MPI counts, and no binding: the kernel
  // places the ranks within the cores the run was given.
  set_default("OMPI_MCA_rmaps_base_oversubscribe", "1");
  set_default("OMPI_MCA_hwloc_base_binding_policy", "none");
  // On a machine shared with other work, a rank that waits for a descheduled peer gives
  // its core away instead of spinning on it.
  set_default("OMPI_MCA_mpi_yield_when_idle", "1");
  // PMIx's shared-memory store adds files that the daemon does not always remove.
  set_default("PMIX_MCA_gds", "hash");
  // Ranks still on their way out when the root ends are stopped at once, not after seconds.
  set_default("OMPI_MCA_odls_base_sigkill_timeout", "0");
  environment.push_back("OMPI_MCA_orte_tmpdir_base=" + session_folder);
  environment.push_back(std::string(kTeamRootSocket) + "=" + std::to_string(socket));
  return environment;
}

// The state letter of a process (R, S, D, T, t, Z, ...), or 0 if it is gone.
char process_state(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (pid <= 0 || !std::getline(stat, text)) return 0;
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : 0;
}

bool process_gone(int pid) {
  const char state = process_state(pid);
  return state == 0 || state == 'Z' || state == 'X';
}

// The first line of Open MPI's own text in `file` that says something.
std::string first_words(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t first = line.find_first_not_of(" \t-*");
    if (first == std::string::npos) continue;
    line = line.substr(first);
    if (line.size() > 120) line = line.substr(0, 117) + "...";
    return line;
  }
  return "";
}

}  // namespace

SolvingRanks::~SolvingRanks() {
  end();
  if (root_ == 0 || stopped_) return;
  // The root ends its ranks and MPI after Quit; one that does not within a second is stopped.
  for (int i = 0; i < 100 && !root_reaped_; ++i) {
    if (waitpid(root_, nullptr, WNOHANG) == root_)
      root_reaped_ = true;
    else {
      const timespec pause{0, 10000000};
      nanosleep(&pause, nullptr);
    }
  }
  stop_team();
}

void SolvingRanks::start(std::int64_t n_unknowns, bool early) {
  if (launched_ != nullptr || root_ != 0 || !not_started_.empty()) return;
  if (cores_ < 2 || n_unknowns < kSpawnFromUnknowns) return;
  // A run that stops in its reading then stops as before, with no rank started.
  if (early && address_space_limited()) return;
  const std::string executable = own_executable();
  if (executable.empty()) return;
  if (!session_.create()) {
    not_started_ =
        "Open MPI could not have its session folder: TMPDIR is not a folder it may write";
    return;
  }
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    session_.remove();
    return;
  }
  constexpr int kRootEnd = 3;
  const std::vector<std::string> environment = team_environment(session_.path(), kRootEnd);
  std::vector<char*> envp;
  for (const std::string& variable : environment)
    envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);
  // Open MPI's helper daemon starts a session of its own, and a daemon whose root is killed
  // as it starts still makes its session files, after rank 0 has removed the folder. As the
  // subreaper of its descendants this process inherits every orphan of the team, so that
  // stop_team() ends them all, however far their start had gone, before the folder goes.
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  const std::string log = session_.path() + "/open_mpi.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_adddup2(&actions, ends[1], kRootEnd);
  char* argv[] = {const_cast<char*>(executable.c_str()), nullptr};
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  socket_ = ends[0];
  if (failed != 0) {
    close(socket_);
    socket_ = -1;
    session_.remove();
    return;
  }
  root_ = pid;
  started_at_ = std::chrono::steady_clock::now();
  // Where the kernel lets only a process's ancestors read its memory (Yama), the root and the
  // ranks below it may read this one's.
  prctl(PR_SET_PTRACER, static_cast<unsigned long>(root_), 0, 0, 0);
  LinkStart message;
  message.n_ranks = ranks_to_spawn(cores_, n_unknowns);
  send_message(socket_, &message, sizeof message);
}

// With the first words of Open MPI's own text, when it left some.
std::string SolvingRanks::could_not_start() const {
  const std::string words = first_words(session_.path() + "/open_mpi.txt");
  return "the solving ranks could not start" + (words.empty() ? "" : " (Open MPI: " + words + ")");
}

// What has gone wrong with the team, or empty.
std::string SolvingRanks::trouble() {
  if (!root_reaped_) {
    int status = 0;
    if (waitpid(root_, &status, WNOHANG) == root_) {
      root_reaped_ = true;
      return ready_ ? "the solving ranks' root process ended during the solve" : could_not_start();
    }
  }
  stopped_ticks_.resize(pids_.size() + 1, 0);
  for (std::size_t i = 0; i <= pids_.size(); ++i) {
    const int pid = i < pids_.size() ? pids_[i] : root_;
    const char state = process_state(pid);
    if (state == 0 || state == 'Z' || state == 'X')
      return "a solving rank ended (process " + std::to_string(pid) + ")";
    stopped_ticks_[i] = state == 'T' || state == 't' ? stopped_ticks_[i] + 1 : 0;
    if (stopped_ticks_[i] >= kStoppedTicks)
      return "a solving rank stopped answering (process " + std::to_string(pid) + ")";
  }
  return "";
}

bool SolvingRanks::await(void* data, std::size_t bytes, bool starting) {
  char* next = static_cast<char*>(data);
  for (;;) {
    pollfd ready{socket_, POLLIN, 0};
    if (poll(&ready, 1, kTick) > 0) {
      const ssize_t done = ::read(socket_, next, bytes);
      if (done > 0) {
        next += done;
        bytes -= static_cast<std::size_t>(done);
        if (bytes == 0) return true;
        continue;
      }
      if (done < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // The root has gone: the reason is in its own end.
      for (int i = 0; i < 50 && !root_reaped_; ++i) {
        if (waitpid(root_, nullptr, WNOHANG) == root_) root_reaped_ = true;
        const timespec pause{0, 10000000};
        nanosleep(&pause, nullptr);
      }
      alone_because_ =
          starting ? could_not_start() : "the solving ranks' root process ended during the solve";
      return false;
    }
    alone_because_ = trouble();
    if (!alone_because_.empty()) return false;
    if (starting && std::chrono::steady_clock::now() - started_at_ > kStartLimit) {
      alone_because_ =
          "the solving ranks did not start within " + std::to_string(kStartLimit.count()) + " s";
      return false;
    }
  }
}

bool SolvingRanks::await_ready() {
  LinkReady ready;
  if (!await(&ready, sizeof ready, true)) return false;
  if (ready.n_ranks <= 0) {
    alone_because_ = ready.failure == LinkReady::kRankEnded ? "a solving rank ended as it started"
                     : ready.failure == LinkReady::kRankStopped
                         ? "a solving rank stopped as it started"
                         : could_not_start();
    return false;
  }
  daemon_ = ready.daemon;
  pids_.assign(static_cast<std::size_t>(ready.n_ranks), 0);
  if (!await(pids_.data(), sizeof(int) * pids_.size(), true)) return false;
  ready_ = true;
  return true;
}

// Every process of the team ends at once, and then its session folder.
void SolvingRanks::stop_team() {
  if (root_ == 0 || stopped_) return;
  stopped_ = true;
  if (!ready_ || daemon_ == 0) daemon_ = helper_daemon(session_.path().c_str());
  std::vector<int> team = pids_;
  if (daemon_ > 0) {
    team.push_back(daemon_);
    // Ranks still starting, which the root has not told of yet.
    for (const int rank : children_of(daemon_))
      if (std::find(team.begin(), team.end(), rank) == team.end()) team.push_back(rank);
  }
  if (!root_reaped_) kill(root_, SIGKILL);
  for (const int pid : team)
    if (!process_gone(pid)) kill(pid, SIGKILL);
  if (!root_reaped_) waitpid(root_, nullptr, 0);
  root_reaped_ = true;
  // They are not this process's children: their ends are awaited, so that no file of theirs
  // comes after the folder's removal.
  for (int i = 0; i < 100; ++i) {
    if (std::all_of(team.begin(), team.end(), process_gone)) break;
    const timespec pause{0, 10000000};
    nanosleep(&pause, nullptr);
  }
  end_orphans();
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
  session_.remove();
}

// The team's processes that outlived their parents (a daemon the root started as it was
// killed, ranks the daemon started) are this process's children now, with any they start
// before they end: ended and reaped round by round until none is left but the watcher of the
// session folder. Rank 0 starts no other process.
void SolvingRanks::end_orphans() {
  for (int round = 0; round < 100; ++round) {
    std::vector<int> orphans = children_of(getpid());
    orphans.erase(std::remove(orphans.begin(), orphans.end(), session_.watcher()), orphans.end());
    if (orphans.empty()) return;
    for (const int pid : orphans) kill(pid, SIGKILL);
    for (const int pid : orphans) waitpid(pid, nullptr, 0);
  }
}

bool SolvingRanks::assemble(const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_mesh_nodes,
                            int n_elements, const ReferenceTables& tables, int threads,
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
                          Eigen::VectorXd& x, const AmgOptions& options, const KeptReduction& kept,
                          int& iterations) {
  if (launched_ != nullptr) {
    const SolverTeam& team = launched_->team();
    if (!team.on_root || team.n_solvers <= 1) return false;
    iterations = kept.free_nodes != nullptr && team.root_solves
                     ? solve_kept_on_team(team, A, b, x, options, kept)
                     : solve_rows_on_team(team, A, b, x, options);
    return true;
  }
  if (A.rows() < kSpawnFromUnknowns) return false;
  // A system the ranks would have solved: the summary tells why they did not.
  if (root_ == 0) alone_because_ = not_started_;
  if (root_ == 0 || stopped_) return false;
  if (!ready_ && !await_ready()) {
    stop_team();
    return false;
  }
  // The solution's address goes out with the rows'.
  x = Eigen::VectorXd::Zero(A.rows());
  LinkRequest request;
  request.n = A.rows();
  request.nnz = A.nonZeros();
  request.options = options;
  request.shared.pid = getpid();
  request.shared.row_starts = reinterpret_cast<std::uint64_t>(A.outerIndexPtr());
  request.shared.columns = reinterpret_cast<std::uint64_t>(A.innerIndexPtr());
  request.shared.values = reinterpret_cast<std::uint64_t>(A.valuePtr());
  request.shared.rhs = reinterpret_cast<std::uint64_t>(b.data());
  request.shared.solution = reinterpret_cast<std::uint64_t>(x.data());
  LinkResult result;
  if (!send_message(socket_, &request, sizeof request)) {
    alone_because_ = "the solving ranks' root process ended during the solve";
    stop_team();
    return false;
  }
  if (!await(&result, sizeof result, false)) {
    stop_team();
    return false;
  }
  if (result.iterations < 0) {
    alone_because_ = "the solving ranks could not read this process's memory";
    stop_team();
    return false;
  }
  iterations = result.iterations;
  return true;
}

void SolvingRanks::end() {
  if (launched_ != nullptr) {
    launched_->end();
    return;
  }
  if (root_ == 0 || stopped_ || quit_sent_) return;
  if (!ready_) {
    // Still starting, or never needed: stopped at once.
    stop_team();
    return;
  }
  LinkRequest quit;
  quit.quit = 1;
  quit_sent_ = send_message(socket_, &quit, sizeof quit);
  if (!quit_sent_) stop_team();
}

void SolvingRanks::abandon() {
  if (launched_ != nullptr) launched_->abandon();
}
