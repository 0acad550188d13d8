#include "team_root.h"

#include <HYPRE_utilities.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "block_solve.h"
#include "hypre_solve.h"

namespace fs = std::filesystem;

namespace {

std::string own_executable() {
  std::vector<char> path(PATH_MAX + 1, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), PATH_MAX);
  return length > 0 ? std::string(path.data(), static_cast<std::size_t>(length)) : std::string();
}

// The state letter of a process, or 0 once it is gone (a zombie is gone).
char state_of(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return 0;
  const std::size_t close = text.rfind(')');
  const char state = close != std::string::npos && close + 2 < text.size() ? text[close + 2] : 0;
  return state == 'Z' || state == 'X' ? 0 : state;
}

// While the ranks start: a rank that dies or stays stopped would leave the spawn waiting for
// ever, and the run waiting for it until its time limit. The start is given up at once, and
// the run solves alone.
class StartWatch {
 public:
  explicit StartWatch(int socket) : socket_(socket), thread_([this] { watch(); }) {}
  ~StartWatch() {
    done_ = true;
    thread_.join();
  }

 private:
  void watch() {
    std::vector<int> seen;
    std::vector<int> stopped;
    while (!done_) {
      for (const int daemon : children_of(getpid())) {
        for (const int rank : children_of(daemon))
          if (std::find(seen.begin(), seen.end(), rank) == seen.end()) {
            seen.push_back(rank);
            stopped.push_back(0);
          }
      }
      for (std::size_t i = 0; i < seen.size(); ++i) {
        const char state = state_of(seen[i]);
        stopped[i] = state == 'T' || state == 't' ? stopped[i] + 1 : 0;
        if (state == 0 || stopped[i] > 100) {
          LinkReady failed;
          failed.failure = state == 0 ? LinkReady::kRankEnded : LinkReady::kRankStopped;
          send_message(socket_, &failed, sizeof failed);
          _exit(1);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  const int socket_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace

std::vector<int> children_of(int pid) {
  std::vector<int> children;
  std::error_code ignored;
  for (const auto& task :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
    std::ifstream list(task.path() / "children");
    for (int child = 0; list >> child;) children.push_back(child);
  }
  return children;
}

int helper_daemon(const char* folder) {
  if (folder == nullptr) return 0;
  std::error_code ignored;
  // Open MPI names a folder of each daemon's session after its process.
  for (const auto& top : fs::directory_iterator(folder, ignored))
    for (const auto& entry : fs::directory_iterator(top.path(), ignored)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("pid.", 0) != 0) continue;
      const int pid = std::atoi(name.c_str() + 4);
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string command;
      if (pid > 0 && std::getline(comm, command) && command == "orted") return pid;
    }
  return 0;
}

bool TeamRoot::start(int socket, int n_ranks, std::vector<int>& pids, int& daemon) {
  const StartWatch watch(socket);
  const std::string executable = own_executable();
  if (executable.empty() || n_ranks < 1) return false;
  try {
    start_mpi_and_hypre();
  } catch (const std::bad_alloc&) {
    return false;
  }
  MPI_Comm_set_errhandler(MPI_COMM_SELF, MPI_ERRORS_RETURN);
  std::vector<int> errors(static_cast<std::size_t>(n_ranks), MPI_SUCCESS);
  if (MPI_Comm_spawn(executable.c_str(), MPI_ARGV_NULL, n_ranks, MPI_INFO_NULL, 0, MPI_COMM_SELF,
                     &children_, errors.data()) != MPI_SUCCESS)
    return false;
  MPI_Comm_set_errhandler(children_, MPI_ERRORS_RETURN);
  team_.team = children_;
  team_.on_root = true;
  team_.n_solvers = n_ranks;
  // Every rank's process, once they have all reached each other (launched_job.cpp).
  pids.assign(static_cast<std::size_t>(n_ranks), 0);
  if (MPI_Gather(nullptr, 0, MPI_INT, pids.data(), 1, MPI_INT, MPI_ROOT, children_) != MPI_SUCCESS)
    return false;
  daemon = helper_daemon(std::getenv("OMPI_MCA_orte_tmpdir_base"));
  return true;
}

int TeamRoot::solve(const LinkRequest& request) { return solve_rows_for(team_, request); }

void TeamRoot::end() {
  const int daemon = helper_daemon(std::getenv("OMPI_MCA_orte_tmpdir_base"));
  send_command(team_, TeamCommand::Quit);
  MPI_Comm_disconnect(&children_);
  HYPRE_Finalize();
  MPI_Finalize();
  // The daemon, a child of this process, would wait a second for its end; its ranks have
  // ended.
  if (daemon > 0 && waitpid(daemon, nullptr, WNOHANG) == 0) {
    kill(daemon, SIGKILL);
    waitpid(daemon, nullptr, 0);
  }
}
