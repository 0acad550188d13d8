#pragma once
// On rank 0 under a launcher (mpirun): the other ranks on its host are watched. Without it a
// rank that dies or is stopped leaves rank 0 waiting in a collective for ever, or mpirun ends
// rank 0 with its own text only.
#include <atomic>
#include <thread>
#include <vector>

class RankWatch {
 public:
  // Watches the processes `pids` from a thread of its own: when one ends or stays stopped
  // for two seconds, and when the launcher ends this process (SIGTERM, as it does when a rank
  // has failed), the run stops with one Error line on standard output and exit status 1, and
  // the launcher ends the rest of the job.
  explicit RankWatch(std::vector<int> pids);
  RankWatch(const RankWatch&) = delete;
  RankWatch& operator=(const RankWatch&) = delete;
  // Stops watching (before the ranks end normally).
  ~RankWatch();

 private:
  void watch();

  std::vector<int> pids_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};
