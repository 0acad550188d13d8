#pragma once
// A solve on the team from rank 0's rows: rank 0 holds the system; each solving rank gets a
// contiguous block of rows (the columns of the symmetric A), builds its part of hypre's
// distributed matrix from it (hypre_blocks.h), and sends its part of the solution back.
// Spawned ranks copy their rows straight from the memory of the run's rank 0.
#include <Eigen/Dense>
#include <Eigen/SparseCore>

#include "hypre_solve.h"
#include "solver_team.h"
#include "team_link.h"

// On rank 0 of a launcher's team, which holds the first block: amg_cg of A x = b on the team.
// Returns the number of iterations.
int solve_rows_on_team(const SolverTeam& team, const Eigen::SparseMatrix<double>& A,
                       const Eigen::VectorXd& b, Eigen::VectorXd& x, const AmgOptions& options);

// On the root of a spawned team (team_link.h), for rank 0 of the run: the solve whose system
// and solution lie in rank 0's memory. Returns the number of iterations, or -1 when neither
// the ranks nor this process could reach that memory (the ranks may then wait for ever).
int solve_rows_for(const SolverTeam& team, const LinkRequest& request);

// On a solving rank other than rank 0, after TeamCommand::Solve: its share of that solve.
void solve_rows_share(const SolverTeam& team);
