/*
 * Solves a system whose matrix rows the other ranks rebuild from columns of K they already hold,
 * so that only a mask of the free nodes and the right-hand side need to be sent.
 * solve_kept_on_team cuts the unknowns at the borders of the node blocks, solves block 0 from A
 * itself and collects the solution; solve_kept_share mirrors it. Both sides must keep the order
 * header, starts, mask, right-hand side, solve, solution, and number the unknowns alike.
 */
#include "kept_solve.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "hypre_blocks.h"
#include "invariant.h"
#include "mpi_arrays.h"

namespace {

// These values stay apart from the tags of the row and mesh exchanges on the same communicator.
enum KeptTag : int { kKeptRhs = 201, kKeptSolution };

struct KeptHeader {
  std::int64_t n = 0;  // unknowns
  int n_nodes = 0;     // of K
  AmgOptions options;
};

}  // namespace

int solve_kept_on_team(const SolverTeam& team, const Eigen::SparseMatrix<double>& A,
                       const Eigen::VectorXd& b, Eigen::VectorXd& x, const AmgOptions& options,
                       const KeptReduction& kept) {
  send_command(team, TeamCommand::SolveKept);
  const std::vector<int>& free_nodes = *kept.free_nodes;
  KeptHeader header;
  header.n = A.rows();
  header.n_nodes = kept.n_nodes;
  header.options = options;
  const int n_ranks = team.n_solvers;
  std::vector<int> starts(static_cast<std::size_t>(n_ranks) + 1);
  // free_nodes must ascend: starts[s] counts the free nodes below rank s's block. With free nodes
  // 1, 2, 4, 6, 7, 9 of 10 and a second block from node 5, two ranks get 0, 3, 6.
  for (int s = 0; s <= n_ranks; ++s)
    starts[s] = static_cast<int>(std::lower_bound(free_nodes.begin(), free_nodes.end(),
                                                  node_block_start(kept.n_nodes, n_ranks, s)) -
                                 free_nodes.begin());
  MPI_Bcast(&header, sizeof header, MPI_BYTE, 0, team.team);
  MPI_Bcast(starts.data(), n_ranks + 1, MPI_INT, 0, team.team);
  std::vector<char> is_free(static_cast<std::size_t>(kept.n_nodes), 0);
  for (const int k : free_nodes) is_free[k] = 1;
  MPI_Bcast(is_free.data(), kept.n_nodes, MPI_CHAR, 0, team.team);
  is_free = {};

  std::vector<MPI_Request> requests;
  for (int s = 1; s < n_ranks; ++s)
    post_sends(b.data() + starts[s], starts[s + 1] - starts[s], s, kKeptRhs, team.team, requests);
  MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
  requests.clear();
  x = Eigen::VectorXd::Zero(A.rows());
  const int n_iterations = solve_block(team.solve, front_of(A, b, starts[1]), options, x.data());
  for (int s = 1; s < n_ranks; ++s)
    post_receives(x.data() + starts[s], starts[s + 1] - starts[s], s, kKeptSolution, team.team,
                  requests);
  wait_idle(static_cast<int>(requests.size()), requests.data());
  return static_cast<int>(n_iterations);
}

void solve_kept_share(const SolverTeam& team, const KeptColumns* kept) {
  KeptHeader header;
  MPI_Bcast(&header, sizeof header, MPI_BYTE, 0, team.team);
  std::vector<int> starts(static_cast<std::size_t>(team.n_solvers) + 1);
  MPI_Bcast(starts.data(), team.n_solvers + 1, MPI_INT, 0, team.team);
  std::vector<char> is_free(static_cast<std::size_t>(header.n_nodes));
  MPI_Bcast(is_free.data(), header.n_nodes, MPI_CHAR, 0, team.team);
  int s = 0;
  MPI_Comm_rank(team.solve, &s);
  // Column c of the kept matrix is taken as node first + c, which holds only if the columns come
  // from the same number of nodes and the same blocks.
  FEM_INVARIANT(kept != nullptr && kept->n_nodes == header.n_nodes &&
                kept->first == node_block_start(header.n_nodes, team.n_solvers, s));

  // The position of every node among the unknowns, -1 for a fixed one; the reduction keeps
  // the order of K's rows, as rank 0's does.
  std::vector<int> position(is_free.size(), -1);
  // The mask 0, 1, 1, 0, 1 gives -1, 0, 1, -1, 2.
  int next = 0;
  for (std::size_t k = 0; k < is_free.size(); ++k)
    if (is_free[k]) position[k] = next++;
  is_free = {};
  const int n_rows = starts[s + 1] - starts[s];
  FEM_INVARIANT(next == header.n);
  std::vector<int> row_start(static_cast<std::size_t>(n_rows) + 1, 0);
  std::vector<int> columns;
  std::vector<double> values;
  // Dropping fixed nodes can only shrink the count, so this reserve suffices.
  columns.reserve(static_cast<std::size_t>(kept->K.nonZeros()));
  values.reserve(static_cast<std::size_t>(kept->K.nonZeros()));
  int row = 0;
  // K's columns serve as rows, which its symmetry allows.
  for (int c = 0; c < kept->end - kept->first; ++c) {
    if (position[kept->first + c] < 0) continue;
    for (Eigen::SparseMatrix<double>::InnerIterator it(kept->K, c); it; ++it) {
      const int r = position[it.row()];
      // Entries towards fixed nodes are dropped; b comes from rank 0 and is not changed for them
      // here.
      if (r < 0) continue;
      columns.push_back(r);
      values.push_back(it.value());
    }
    // Set for a free node even if no entry was kept, so its row is empty rather than missing.
    row_start[++row] = static_cast<int>(columns.size());
  }
  FEM_INVARIANT(row == n_rows);
  position = {};
  std::vector<double> rhs(static_cast<std::size_t>(n_rows));
  receive(rhs.data(), n_rows, 0, kKeptRhs, team.team);

  const RowBlock block{starts[s],      n_rows,        row_start.data(),
                       columns.data(), values.data(), rhs.data()};
  std::vector<double> x(static_cast<std::size_t>(n_rows));
  solve_block(team.solve, block, header.options, x.data());
  std::vector<MPI_Request> requests;
  post_sends(x.data(), n_rows, 0, kKeptSolution, team.team, requests);
  MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
}
