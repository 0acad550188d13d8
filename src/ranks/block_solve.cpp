#include "block_solve.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "hypre_blocks.h"
#include "mpi_arrays.h"

namespace {

enum Tag : int { kRowStarts = 1, kColumns, kValues, kRhs, kSolution, kIterations };

// Rank 0's arrays, when the solving ranks run on its machine (spawned by it): each rank
// copies its rows straight from rank 0's memory and writes its part of the solution back
// (process_vm_readv and _writev), where loopback sockets took a copy on either side.
struct SharedArrays {
  std::int64_t pid = 0;  // rank 0's process; 0 when everything goes by message
  std::uint64_t row_starts = 0, columns = 0, values = 0, rhs = 0, solution = 0;
};

// What every solving rank needs to know before its rows come.
struct SolveHeader {
  std::int64_t n = 0;
  AmgOptions options;
  SharedArrays shared;
};

// Copies `bytes` between this process's `local` and address `remote` of process pid; false
// if the kernel refuses (a process another user's, or a system that forbids it).
bool copy_with(pid_t pid, void* local, std::uint64_t remote, std::size_t bytes, bool write) {
  char* here = static_cast<char*>(local);
  while (bytes > 0) {
    iovec mine{here, bytes};
    iovec theirs{reinterpret_cast<void*>(remote), bytes};
    const ssize_t done = write ? process_vm_writev(pid, &mine, 1, &theirs, 1, 0)
                               : process_vm_readv(pid, &mine, 1, &theirs, 1, 0);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    here += done;
    remote += static_cast<std::uint64_t>(done);
    bytes -= static_cast<std::size_t>(done);
  }
  return true;
}

template <typename T>
std::uint64_t address_of(const T* data) {
  return reinterpret_cast<std::uint64_t>(data);
}

// Row blocks of nearly equal size: solving rank s holds rows starts[s] to starts[s + 1] - 1.
std::vector<int> row_blocks(std::int64_t n, int n_solvers) {
  std::vector<int> starts(static_cast<std::size_t>(n_solvers) + 1);
  for (int s = 0; s <= n_solvers; ++s) starts[s] = static_cast<int>(n * s / n_solvers);
  return starts;
}

}  // namespace

int solve_rows_on_team(const SolverTeam& team, const Eigen::SparseMatrix<double>& A,
                  const Eigen::VectorXd& b, Eigen::VectorXd& x, const AmgOptions& options) {
  send_command(team, TeamCommand::Solve);
  // The solution's address goes out with the rows'.
  x = Eigen::VectorXd::Zero(A.rows());
  SolveHeader header;
  header.n = A.rows();
  header.options = options;
  const bool spawned = !team.root_solves;
  if (spawned) {
    header.shared.pid = getpid();
    header.shared.row_starts = address_of(A.outerIndexPtr());
    header.shared.columns = address_of(A.innerIndexPtr());
    header.shared.values = address_of(A.valuePtr());
    header.shared.rhs = address_of(b.data());
    header.shared.solution = address_of(x.data());
  }
  std::vector<int> starts = row_blocks(header.n, team.n_solvers);
  MPI_Bcast(&header, sizeof header, MPI_BYTE, team.broadcast_root(), team.team);
  MPI_Bcast(starts.data(), team.n_solvers + 1, MPI_INT, team.broadcast_root(), team.team);
  // The rows go by message unless every spawned rank has read its own.
  int by_message = 1;
  if (spawned) {
    int all_read = 0;
    const int unused = 0;
    MPI_Reduce(&unused, &all_read, 1, MPI_INT, MPI_MIN, MPI_ROOT, team.team);
    by_message = all_read == 0;
    MPI_Bcast(&by_message, 1, MPI_INT, MPI_ROOT, team.team);
  }

  const int* const start = A.outerIndexPtr();
  std::vector<MPI_Request> requests;
  if (by_message) {
    std::vector<std::vector<int>> rebased(static_cast<std::size_t>(team.n_solvers));
    for (int s = team.root_solves ? 1 : 0; s < team.n_solvers; ++s) {
      const int begin = starts[s];
      const int end = starts[s + 1];
      std::vector<int>& row_start = rebased[s];
      row_start.resize(static_cast<std::size_t>(end - begin) + 1);
      for (int r = begin; r <= end; ++r) row_start[r - begin] = start[r] - start[begin];
      const int dest = s;
      post_sends(row_start.data(), end - begin + 1, dest, kRowStarts, team.team, requests);
      post_sends(A.innerIndexPtr() + start[begin], start[end] - start[begin], dest, kColumns,
                 team.team, requests);
      post_sends(A.valuePtr() + start[begin], start[end] - start[begin], dest, kValues, team.team,
                 requests);
      post_sends(b.data() + begin, end - begin, dest, kRhs, team.team, requests);
    }
    MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
    requests.clear();
  }

  int n_iterations = 0;
  if (team.root_solves) {
    n_iterations = solve_block(team.solve, front_of(A, b, starts[1]), options, x.data());
  } else {
    // Each rank's iteration count (the same on all), or -1 from a rank that could not write
    // its part of the solution: the parts then come by message.
    int least = 0;
    const int unused = 0;
    requests.emplace_back();
    MPI_Ireduce(&unused, &least, 1, MPI_INT, MPI_MIN, MPI_ROOT, team.team, &requests.back());
    wait_idle(1, requests.data());
    requests.clear();
    int resend = least < 0;
    MPI_Bcast(&resend, 1, MPI_INT, MPI_ROOT, team.team);
    if (!resend) return least;
    requests.emplace_back();
    MPI_Irecv(&n_iterations, 1, MPI_INT, 0, kIterations, team.team, &requests.back());
  }
  for (int s = team.root_solves ? 1 : 0; s < team.n_solvers; ++s)
    post_receives(x.data() + starts[s], starts[s + 1] - starts[s], s, kSolution, team.team,
                  requests);
  wait_idle(static_cast<int>(requests.size()), requests.data());
  return static_cast<int>(n_iterations);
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
    read = copy_with(root, row_start.data(), shared.row_starts + sizeof(int) * first,
                     sizeof(int) * row_start.size(), false);
    if (read) {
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
    if (by_message) read = false;
  }
  if (!read) {
    receive(row_start.data(), n_rows + 1, 0, kRowStarts, team.team);
    const int nnz = row_start.back();
    columns.resize(static_cast<std::size_t>(nnz));
    values.resize(static_cast<std::size_t>(nnz));
    receive(columns.data(), nnz, 0, kColumns, team.team);
    receive(values.data(), nnz, 0, kValues, team.team);
    receive(rhs.data(), n_rows, 0, kRhs, team.team);
  }

  const RowBlock block{first,          n_rows,        row_start.data(),
                       columns.data(), values.data(), rhs.data()};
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
  if (s == 0 && !team.root_solves) {
    requests.emplace_back();
    MPI_Isend(&n_iterations, 1, MPI_INT, 0, kIterations, team.team, &requests.back());
  }
  MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
}

