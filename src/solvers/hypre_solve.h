#pragma once
// The iterative solve of large systems: hypre's conjugate gradients and algebraic multigrid,
// in this process, or on processes beside it that the caller hands in (team_work.h).
#include <Eigen/Dense>
#include <Eigen/SparseCore>
#include <cstddef>
#include <vector>

class TeamWork;

// Conjugate gradients stop at this residual relative to the right-hand side. On the million-
// node rectangles of the four plane kinds and on a gmsh triangulation of a plate with holes,
// the field then differs from a sparse Cholesky one by 2e-12 to 1.5e-10 of max|u|, no more
// than at 1e-10 (rounding sets that floor), well below the nine digits the result file
// writes; 1e-10 costs one or two iterations more (5 to 9% of the solve).
constexpr double kCgTolerance = 1e-9;

// The settings of the solve, hypre's codes. The defaults were chosen by measurement on the
// Laplacians of the four plane element kinds (bench/amg_options): Falgout coarsening with
// classical interpolation, forward Gauss-Seidel down the cycle and backward up, so that the
// cycle stays symmetric, as conjugate gradients need. HMIS or PMIS coarsening with ext+i
// interpolation, more aggressive coarsening, other smoothers and fewer levels were as fast
// at best, on one rank and on fifteen, except on general triangulations (amg_options_for).
struct AmgOptions {
  int coarsen_type = 6;
  int interp_type = 0;
  double strong_threshold = 0.25;
  int p_max_elements = 4;
  int aggressive_levels = 0;
  int aggressive_interp_type = 5;
  int max_levels = 25;
  int relax_down = 13;
  int relax_up = 14;
  int relax_coarsest = 9;
  int sweeps = 1;
  double tolerance = kCgTolerance;
  int max_iterations = 200;
};

// The settings for A, the Laplacian of a mesh in `dimension` (2 or 3) dimensions.
AmgOptions amg_options_for(const Eigen::SparseMatrix<double>& A, int dimension = 2);

// A system that is the plain reduction of a K whose columns the ranks of a launcher keep
// (team_work.h): K's node count and the nodes of K it keeps, ascending; null when the system is
// anything else.
struct KeptReduction {
  int n_nodes = 0;
  const std::vector<int>* free_nodes = nullptr;
};

// Solves A x = b for a symmetric positive definite A from x = 0, by conjugate gradients
// preconditioned with one V-cycle of BoomerAMG. Returns the number of iterations; whether the
// answer converged is the caller's to judge from the residual. The system is solved by `team`
// when it takes it (team_work.h), else in this process. The entries of A are moved within
// their columns during the solve and put back.
int amg_cg(Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& b, Eigen::VectorXd& x,
           const AmgOptions& options, const KeptReduction& kept = {}, TeamWork* team = nullptr);
int amg_cg(Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& b, Eigen::VectorXd& x);

// Open MPI's start-up ends the process when a mapping fails (its plugins, and for its
// progress thread an 8 MB stack and a 64 MB malloc arena), out of reach of any handler:
// the address space it needs, with room to spare, must be free before it starts.
constexpr std::size_t kMpiRoom = std::size_t(160) << 20;

// Starts MPI, for calls from one thread at a time, and hypre, with the settings the environment
// holds. Throws std::bad_alloc unless kMpiRoom is free.
void start_mpi_and_hypre();

// Before a solve in this process: MPI and hypre started, unless they run, as a lone process
// with no helper daemon and no transport but to itself. They stay until the process ends, so
// that a process may run more than once (MPI cannot restart).
void start_hypre_alone();
