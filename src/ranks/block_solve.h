#pragma once
// A solve on the team from rank 0's rows: rank 0 holds the system; each solving rank gets a
// contiguous block of rows (the columns of the symmetric A), builds its part of hypre's
// distributed matrix from it (hypre_blocks.h), and sends its part of the solution back.
// Spawned ranks, on rank 0's machine, copy their rows straight from its memory.
#include <Eigen/Dense>
#include <Eigen/SparseCore>

#include "hypre_solve.h"
#include "solver_team.h"

// On rank 0: amg_cg of A x = b on the team. Returns the number of iterations.
int solve_rows_on_team(const SolverTeam& team, const Eigen::SparseMatrix<double>& A,
                       const Eigen::VectorXd& b, Eigen::VectorXd& x, const AmgOptions& options);

// On a solving rank other than rank 0, after TeamCommand::Solve: its share of that solve.
void solve_rows_share(const SolverTeam& team);
