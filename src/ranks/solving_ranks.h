#pragma once
// Rank 0's solving ranks for one run, which the solvers reach as TeamWork: the ranks of the
// launcher that started this process (launched_job.h), or, in a plain run, ranks that the run
// spawns from its own executable when a system is large enough to gain from them.
#include <cstdint>
#include <thread>

#include "session_folder.h"
#include "solver_team.h"
#include "team_work.h"

class LaunchedJob;

// Spawned ranks pay for their start (a quarter to half a second, partly hidden behind the
// assembly) and for the copies of the rows. Linear triangles, 15 cores: at 125k unknowns a
// run took 0.76 s with them and 0.45 s without, at 250k 0.95 s either way, at 500k 1.2 s
// against 1.8 s and at 1M 2.0 s against 3.5 s.
constexpr std::int64_t kSpawnFromUnknowns = 200000;

class SolvingRanks : public TeamWork {
 public:
  // `launched`: this process's job under a launcher, or null in a plain run. `cores`: the
  // run's usable cores, counted before (nothing may read the environment while the ranks
  // start).
  SolvingRanks(LaunchedJob* launched, int cores) : launched_(launched), cores_(cores) {}
  SolvingRanks(const SolvingRanks&) = delete;
  SolvingRanks& operator=(const SolvingRanks&) = delete;
  // Waits for a start under way, then end(), unless the ranks were abandoned mid-collective.
  ~SolvingRanks() override;

  // In a plain run, as soon as the size of the system is known (n_unknowns at most): starts
  // MPI and the solving ranks on a thread when the solve will want them (on more than one
  // core, n_unknowns of kSpawnFromUnknowns or more), so that their start overlaps the reading
  // and the assembly. Does nothing otherwise, under a launcher, or once started. Until the
  // solve, no other thread of the run may read the environment (getenv). An early call
  // (before the mesh is read) starts nothing in a process whose address space is limited.
  void start(std::int64_t n_unknowns, bool early);

  // Under a launcher with more than one rank: the assembly shared by all ranks.
  bool assemble(const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_mesh_nodes,
                int n_elements, const ReferenceTables& tables, int threads,
                std::pair<Eigen::VectorXd, Eigen::SparseMatrix<double>>& system) override;
  // On the launcher's ranks (from their kept columns when `kept` names the system), or on
  // the spawned ranks for a system of kSpawnFromUnknowns unknowns or more.
  bool amg_cg(Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& b, Eigen::VectorXd& x,
              const AmgOptions& options, const KeptReduction& kept, int& iterations) override;

  // Once the run needs no more solves: the other ranks end and MPI with them, while rank 0
  // writes the result. A run killed later then leaves nothing of MPI's behind (Open MPI's
  // helper daemon keeps a folder under TMPDIR while it runs). MPI that this object did not
  // start (a lone process's, solvers' start_hypre_alone) stays until exit.
  void end();
  // When the run stops at any point, a solve included (out of memory): the other ranks may
  // be waiting in a collective that rank 0 will not join, so MPI is not ended; the helper
  // daemon (or the launcher) stops them when this process exits, as after a killed run.
  void abandon();

 private:
  void wait_for_start();
  void set_spawning_environment();
  void spawn(int n_ranks);

  LaunchedJob* const launched_;
  const int cores_;
  bool spawning_ = false;  // this object started MPI, to spawn
  bool ended_ = false;
  bool abandoned_ = false;
  std::thread starter_;   // starting MPI and the ranks while the run reads and assembles
  MPI_Comm children_ = MPI_COMM_NULL;  // the intercommunicator to the spawned ranks
  SolverTeam team_;                    // rank 0's view of them
  SessionFolder session_;
};
