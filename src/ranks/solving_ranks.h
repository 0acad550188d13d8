#pragma once
// Rank 0's solving ranks for one run, which the solvers reach as TeamWork: the ranks of the
// launcher that started this process (launched_job.h), or, in a plain run, ranks spawned from
// its own executable, by a root process of their own, when a system is large enough to gain
// from them. A plain run never depends on them: when they cannot start or fail, it solves
// alone.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "session_folder.h"
#include "solver_team.h"
#include "team_work.h"

class LaunchedJob;

// Spawned ranks pay for their start (a quarter to half a second, partly hidden behind the
// assembly) and for the copies of the rows: below this size they do not pay
// (docs/performance.md, "The solve on several cores").
constexpr std::int64_t kSpawnFromUnknowns = 200000;

class SolvingRanks : public TeamWork {
 public:
  // `launched`: this process's job under a launcher, or null in a plain run. `cores`: the
  // run's usable cores, counted before.
  SolvingRanks(LaunchedJob* launched, int cores) : launched_(launched), cores_(cores) {}
  SolvingRanks(const SolvingRanks&) = delete;
  SolvingRanks& operator=(const SolvingRanks&) = delete;
  // end(); and in a plain run every process of the team gone, its session folder removed.
  ~SolvingRanks() override;

  // In a plain run, as soon as the size of the system is known (n_unknowns at most): starts
  // the team's root process (team_link.h), which starts MPI and the solving ranks beside the
  // reading and the assembly, when the solve will want them (on more than one core,
  // n_unknowns of kSpawnFromUnknowns or more). Does nothing otherwise, under a launcher, or
  // once started. An early call (before the mesh is read) starts nothing in a process whose
  // address space is limited.
  void start(std::int64_t n_unknowns, bool early);

  // Under a launcher with more than one rank: the assembly shared by all ranks.
  bool assemble(const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_mesh_nodes,
                int n_elements, const ReferenceTables& tables, int threads,
                std::pair<Eigen::VectorXd, Eigen::SparseMatrix<double>>& system) override;
  // On the launcher's ranks (from their kept columns when `kept` names the system), or on
  // the spawned ranks for a system of kSpawnFromUnknowns unknowns or more. The spawned ranks
  // are watched while they start and solve: one that ends or stays stopped, a start that
  // fails or takes too long, and they are all ended and the system is left to this process
  // (false), with the reason in alone_because().
  bool amg_cg(Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& b, Eigen::VectorXd& x,
              const AmgOptions& options, const KeptReduction& kept, int& iterations) override;

  // Why a plain run that wanted its solving ranks solved without them; empty otherwise.
  const std::string& alone_because() const { return alone_because_; }

  // Once the run needs no more solves: the other ranks end (under a launcher MPI with them)
  // while rank 0 writes the result.
  void end();
  // When the run stops at any point, a solve included (out of memory): under a launcher the
  // other ranks may be waiting in a collective that rank 0 will not join, so MPI is not
  // ended; the launcher stops them when this process exits, as after a killed run.
  void abandon();

 private:
  bool await_ready();
  bool await(void* data, std::size_t bytes, bool starting);
  std::string trouble();
  std::string could_not_start() const;
  void stop_team();
  void end_orphans();

  LaunchedJob* const launched_;
  const int cores_;
  // A plain run's team: its root process and the socket to it, the ranks' processes and the
  // helper daemon's.
  pid_t root_ = 0;
  bool root_reaped_ = false;
  int socket_ = -1;
  bool ready_ = false;
  bool quit_sent_ = false;
  bool stopped_ = false;
  std::vector<int> pids_;
  int daemon_ = 0;
  std::vector<int> stopped_ticks_;
  std::chrono::steady_clock::time_point started_at_;
  std::string not_started_;  // why start() started no team
  std::string alone_because_;
  SessionFolder session_;
};
