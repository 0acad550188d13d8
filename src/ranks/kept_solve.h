#pragma once
// A solve under a launcher from the columns of K each rank kept from the assembly
// (rank_assembly.h). Rank s holds the nodes of its block; the free ones among them are a
// contiguous range of the reduced system's rows, which it reduces from its own columns: only
// the free nodes and b go out.
#include <Eigen/Dense>
#include <Eigen/SparseCore>

#include "hypre_solve.h"
#include "rank_assembly.h"
#include "solver_team.h"

// On rank 0 of a launcher's team: amg_cg of A x = b, the plain reduction that `kept` names.
// Returns the number of iterations.
int solve_kept_on_team(const SolverTeam& team, const Eigen::SparseMatrix<double>& A,
                       const Eigen::VectorXd& b, Eigen::VectorXd& x, const AmgOptions& options,
                       const KeptReduction& kept);

// On the other ranks, after TeamCommand::SolveKept: their share, from the columns they kept.
void solve_kept_share(const SolverTeam& team, const KeptColumns* kept);
