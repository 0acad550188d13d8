/*
 * Polls the state of each watched process in /proc from a background thread and ends this process
 * when one is gone or stays stopped. The poll and the SIGTERM handler share one exit path, whose
 * flag lets a single Error line out.
 */
#include "rank_watch.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// The watch and the signal handler may both find a failure: one Error line in all.
std::atomic_flag stopping = ATOMIC_FLAG_INIT;

[[noreturn]] void stop_run(const char* line) {
  if (!stopping.test_and_set()) {
    ssize_t ignored = ::write(STDOUT_FILENO, line, std::strlen(line));
    (void)ignored;
  }
  // Unlike exit, this runs no atexit handlers and may be called from a signal handler.
  _exit(1);
}

extern "C" void on_terminate(int) {
  stop_run("Error: the launcher ended the run (a rank failed, or the job was stopped)\n");
}

char state_of(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return 0;
  // The name may itself hold ')': in "12 (a) b) S 1" the last is at 8, the state at 10.
  const std::size_t close = text.rfind(')');
  const char state = close != std::string::npos && close + 2 < text.size() ? text[close + 2] : 0;
  return state == 'Z' || state == 'X' ? 0 : state;
}

constexpr int kStoppedTicks = 20;  // of kTick: a stop this long holds up all
constexpr auto kTick = std::chrono::milliseconds(100);

}  // namespace

RankWatch::RankWatch(std::vector<int> pids) : pids_(std::move(pids)) {
  struct sigaction action {};
  action.sa_handler = on_terminate;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  thread_ = std::thread([this] { watch(); });
}

RankWatch::~RankWatch() {
  done_ = true;
  // Joining needs done_ set first, or it would wait for ever.
  thread_.join();
  signal(SIGTERM, SIG_DFL);
}

void RankWatch::watch() {
  std::vector<int> stopped(pids_.size(), 0);
  while (!done_) {
    for (std::size_t i = 0; i < pids_.size() && !done_; ++i) {
      const char state = state_of(pids_[i]);
      if (state == 0) stop_run("Error: a solving rank ended: the run stops\n");
      // Any other state restarts the count, so short stops don't add up.
      stopped[i] = state == 'T' || state == 't' ? stopped[i] + 1 : 0;
      if (stopped[i] >= kStoppedTicks)
        stop_run("Error: a solving rank stopped answering: the run stops\n");
    }
    std::this_thread::sleep_for(kTick);
  }
}
