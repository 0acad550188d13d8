/*
 * Solves a sparse symmetric system on several MPI ranks by cutting it into contiguous row blocks.
 * solve_rows_on_team leads when the process with the system also solves block 0; solve_rows_for
 * leads from outside the solving ranks and has the arrays copied through another process's memory
 * where that works. solve_rows_share answers either leader, telling them apart by the pid in the
 * header. Both sides must meet in the same order: header, block starts, rows, solution, and with a
 * nonzero pid also a vote after the read and another after the write.
 */
#include "block_solve.h"

#include <unistd.h>

#include <cstdint>
#include <vector>

#include "hypre_blocks.h"
#include "mpi_arrays.h"
#include "team_link.h"

namespace {

enum Tag : int { kRowStarts = 1, kColumns, kValues, kRhs, kSolution, kIterations };

// What every solving rank needs to know before its rows come.
struct SolveHeader {
  // The header travels as raw bytes, so its fields must stay trivially copyable.
  std::int64_t n = 0;
  AmgOptions options;
  SharedArrays shared;
};

// Row blocks of nearly equal size: solving rank s holds rows starts[s] to starts[s + 1] - 1.
std::vector<int> row_blocks(std::int64_t n, int n_solvers) {
  std::vector<int> starts(static_cast<std::size_t>(n_solvers) + 1);
  // Blocks differ by at most one row: n = 10 on 3 ranks gives 0, 3, 6, 10. The product is taken in
  // 64 bits, but n itself must fit an int.
  for (int s = 0; s <= n_solvers; ++s) starts[s] = static_cast<int>(n * s / n_solvers);
  return starts;
}

// Each solving rank from `first` on gets its rows of the symmetric matrix (start, row, value:
// its columns) and of b by message.
void send_rows(const SolverTeam& team, const std::vector<int>& starts, int first, const int* start,
               const int* row, const double* value, const double* b) {
  std::vector<MPI_Request> requests;
  // The sends read these arrays until MPI_Waitall returns, so they live outside the loop.
  std::vector<std::vector<int>> rebased(static_cast<std::size_t>(team.n_solvers));
  for (int s = first; s < team.n_solvers; ++s) {
    const int begin = starts[s];
    const int end = starts[s + 1];
    std::vector<int>& row_start = rebased[s];
    row_start.resize(static_cast<std::size_t>(end - begin) + 1);
    // Row starts count from the block's own first entry: starts 0, 2, 5, 9 cut to rows 1 and 2
    // become 0, 3, 7. Column numbers stay global.
    for (int r = begin; r <= end; ++r) row_start[r - begin] = start[r] - start[begin];
    post_sends(row_start.data(), end - begin + 1, s, kRowStarts, team.team, requests);
    post_sends(row + start[begin], start[end] - start[begin], s, kColumns, team.team, requests);
    post_sends(value + start[begin], start[end] - start[begin], s, kValues, team.team, requests);
    post_sends(b + begin, end - begin, s, kRhs, team.team, requests);
  }
  MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
}

}  // namespace

int solve_rows_on_team(const SolverTeam& team, const Eigen::SparseMatrix<double>& A,
                       const Eigen::VectorXd& b, Eigen::VectorXd& x, const AmgOptions& options) {
  send_command(team, TeamCommand::Solve);
  x = Eigen::VectorXd::Zero(A.rows());
  SolveHeader header;
  header.n = A.rows();
  header.options = options;
  std::vector<int> starts = row_blocks(header.n, team.n_solvers);
  MPI_Bcast(&header, sizeof header, MPI_BYTE, 0, team.team);
  MPI_Bcast(starts.data(), team.n_solvers + 1, MPI_INT, 0, team.team);
  // Rank 0 keeps block 0, so sending begins at rank 1. A must be compressed, since each column's
  // end is read from the next column's start.
  send_rows(team, starts, 1, A.outerIndexPtr(), A.innerIndexPtr(), A.valuePtr(), b.data());
  const int n_iterations = solve_block(team.solve, front_of(A, b, starts[1]), options, x.data());
  std::vector<MPI_Request> requests;
  for (int s = 1; s < team.n_solvers; ++s)
    post_receives(x.data() + starts[s], starts[s + 1] - starts[s], s, kSolution, team.team,
                  requests);
  wait_idle(static_cast<int>(requests.size()), requests.data());
  return n_iterations;
}

int solve_rows_for(const SolverTeam& team, const LinkRequest& request) {
  send_command(team, TeamCommand::Solve);
  SolveHeader header;
  header.n = request.n;
  header.options = request.options;
  header.shared = request.shared;
  const auto root = static_cast<pid_t>(header.shared.pid);
  std::vector<int> starts = row_blocks(header.n, team.n_solvers);
  // MPI_ROOT marks this process as the source across an intercommunicator; the solving ranks name
  // it as root 0.
  MPI_Bcast(&header, sizeof header, MPI_BYTE, MPI_ROOT, team.team);
  MPI_Bcast(starts.data(), team.n_solvers + 1, MPI_INT, MPI_ROOT, team.team);
  // The rows go by message unless every rank has read its own: this process reads them from
  // rank 0 first.
  int all_read = 0;
  const int unused = 0;
  // The minimum lets one failed read decide for everybody: votes 1, 0, 1 give 0, and all rows then
  // go by message. The root's own `unused` does not count.
  MPI_Reduce(&unused, &all_read, 1, MPI_INT, MPI_MIN, MPI_ROOT, team.team);
  int by_message = all_read == 0;
  const auto n = static_cast<std::size_t>(request.n);
  const auto nnz = static_cast<std::size_t>(request.nnz);
  std::vector<int> start, row;
  std::vector<double> value, b;
  if (by_message) {
    start.resize(n + 1);
    row.resize(nnz);
    value.resize(nnz);
    b.resize(n);
    const SharedArrays& shared = header.shared;
    // The ranks wait for rows that will not come: rank 0 ends them.
    if (!copy_with(root, start.data(), shared.row_starts, sizeof(int) * start.size(), false) ||
        !copy_with(root, row.data(), shared.columns, sizeof(int) * nnz, false) ||
        !copy_with(root, value.data(), shared.values, sizeof(double) * nnz, false) ||
        !copy_with(root, b.data(), shared.rhs, sizeof(double) * n, false))
      return -1;
  }
  MPI_Bcast(&by_message, 1, MPI_INT, MPI_ROOT, team.team);
  if (by_message) {
    // This process solves nothing, so the sends start at rank 0. Its copies can go right after, as
    // send_rows returns only when the sends are complete.
    send_rows(team, starts, 0, start.data(), row.data(), value.data(), b.data());
    start = {};
    row = {};
    value = {};
    b = {};
  }
  // Each rank's iteration count (the same on all), or -1 from a rank that could not write
  // its part of the solution: the parts then come by message, and this process writes them.
  int least = 0;
  MPI_Request request_least;
  MPI_Ireduce(&unused, &least, 1, MPI_INT, MPI_MIN, MPI_ROOT, team.team, &request_least);
  wait_idle(1, &request_least);
  // Counts 12, 12, -1 give -1, so every rank resends its part, even one that had written it.
  int resend = least < 0;
  MPI_Bcast(&resend, 1, MPI_INT, MPI_ROOT, team.team);
  if (!resend) return least;
  std::vector<double> x(n);
  int n_iterations = 0;
  std::vector<MPI_Request> requests(1);
  // The minimum was -1 and hides the count, so solving rank 0 sends it separately.
  MPI_Irecv(&n_iterations, 1, MPI_INT, 0, kIterations, team.team, &requests.back());
  for (int s = 0; s < team.n_solvers; ++s)
    post_receives(x.data() + starts[s], starts[s + 1] - starts[s], s, kSolution, team.team,
                  requests);
  wait_idle(static_cast<int>(requests.size()), requests.data());
  return copy_with(root, x.data(), header.shared.solution, sizeof(double) * n, true) ? n_iterations
                                                                                     : -1;
}

void solve_rows_share(const SolverTeam& team) {
  SolveHeader header;
  MPI_Bcast(&header, sizeof header, MPI_BYTE, 0, team.team);
  std::vector<int> starts(static_cast<std::size_t>(team.n_solvers) + 1);
  MPI_Bcast(starts.data(), team.n_solvers + 1, MPI_INT, 0, team.team);
  int s = 0;
  MPI_Comm_rank(team.solve, &s);
  const int first = starts[s];
  const int n_rows = starts[s + 1] - first;
  std::vector<int> row_start(static_cast<std::size_t>(n_rows) + 1);
  std::vector<int> columns;
  std::vector<double> values;
  std::vector<double> rhs(static_cast<std::size_t>(n_rows));
  const SharedArrays& shared = header.shared;
  const auto root = static_cast<pid_t>(shared.pid);
  bool read = false;
  if (root != 0) {
    // One start more than there are rows, so that the last one gives the end of the block's
    // entries. Offsets into the other process are in bytes.
    read = copy_with(root, row_start.data(), shared.row_starts + sizeof(int) * first,
                     sizeof(int) * row_start.size(), false);
    if (read) {
      // The starts still count from the whole matrix here: 2, 5, 9 mean offset 2 and 7 entries,
      // and become 0, 3, 7 after the copies.
      const int offset = row_start.front();
      const auto nnz = static_cast<std::size_t>(row_start.back() - offset);
      columns.resize(nnz);
      values.resize(nnz);
      read = copy_with(root, columns.data(), shared.columns + sizeof(int) * offset,
                       sizeof(int) * nnz, false) &&
             copy_with(root, values.data(), shared.values + sizeof(double) * offset,
                       sizeof(double) * nnz, false) &&
             copy_with(root, rhs.data(), shared.rhs + sizeof(double) * first,
                       sizeof(double) * rhs.size(), false);
      for (int& p : row_start) p -= offset;
    }
    int value = read;
    MPI_Reduce(&value, nullptr, 1, MPI_INT, MPI_MIN, 0, team.team);
    int by_message = 0;
    MPI_Bcast(&by_message, 1, MPI_INT, 0, team.team);
    // A rank that did read its rows drops them too: the leader sends to every rank, and those
    // messages must be received.
    if (by_message) read = false;
  }
  if (!read) {
    // The starts come first because their last entry sizes the two arrays that follow.
    receive(row_start.data(), n_rows + 1, 0, kRowStarts, team.team);
    const int nnz = row_start.back();
    columns.resize(static_cast<std::size_t>(nnz));
    values.resize(static_cast<std::size_t>(nnz));
    receive(columns.data(), nnz, 0, kColumns, team.team);
    receive(values.data(), nnz, 0, kValues, team.team);
    receive(rhs.data(), n_rows, 0, kRhs, team.team);
  }

  // The block only points into the vectors, so it is unusable once the callback below has emptied
  // them.
  const RowBlock block{first, n_rows, row_start.data(), columns.data(), values.data(), rhs.data()};
  std::vector<double> x(static_cast<std::size_t>(n_rows));
  // Once hypre holds its copy, the rows go: the multigrid's setup, which follows, is the
  // rank's peak.
  const int n_iterations = solve_block(team.solve, block, header.options, x.data(), [&] {
    row_start = {};
    columns = {};
    values = {};
    rhs = {};
  });
  if (root != 0) {
    // When the rows came by message, `read` is false on every rank, so none tries the direct write
    // and all vote -1.
    const bool written = read && copy_with(root, x.data(), shared.solution + sizeof(double) * first,
                                           sizeof(double) * x.size(), true);
    int value = written ? n_iterations : -1;
    // Non-blocking, as rank 0's (the two kinds of collective do not match).
    MPI_Request request;
    MPI_Ireduce(&value, nullptr, 1, MPI_INT, MPI_MIN, 0, team.team, &request);
    MPI_Wait(&request, MPI_STATUS_IGNORE);
    int resend = 0;
    MPI_Bcast(&resend, 1, MPI_INT, 0, team.team);
    if (!resend) return;
  }
  std::vector<MPI_Request> requests;
  post_sends(x.data(), n_rows, 0, kSolution, team.team, requests);
  // One count is enough, as it is the same on all ranks; a leader that solves has its own.
  if (s == 0 && !team.root_solves) {
    requests.emplace_back();
    MPI_Isend(&n_iterations, 1, MPI_INT, 0, kIterations, team.team, &requests.back());
  }
  MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
}
