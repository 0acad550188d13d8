#include "hypre_solve.h"

#include <HYPRE.h>
#include <HYPRE_krylov.h>
#include <HYPRE_parcsr_ls.h>
#include <_hypre_parcsr_mv.h>
#include <mpi.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <vector>

#include "invariant.h"
#include "rank_assembly.h"
#include "mpi_arrays.h"
#include "solver_ranks.h"

namespace {

// hypre wants the diagonal entry first in each row. A is symmetric, so its columns serve as
// rows; moving each diagonal entry to the front of its column (and back afterwards) lets
// hypre work on A's own arrays instead of a copy.
void diagonal_first(Eigen::SparseMatrix<double>& A, bool first) {
  int* const start = A.outerIndexPtr();
  int* const row = A.innerIndexPtr();
  double* const value = A.valuePtr();
  for (int c = 0; c < static_cast<int>(A.cols()); ++c) {
    const int begin = start[c];
    const int end = start[c + 1];
    if (first) {
      const int p = static_cast<int>(std::find(row + begin, row + end, c) - row);
      if (p == end) continue;
      std::rotate(row + begin, row + p, row + p + 1);
      std::rotate(value + begin, value + p, value + p + 1);
    } else if (begin < end && row[begin] == c) {
      const int p = static_cast<int>(std::upper_bound(row + begin + 1, row + end, c) - row);
      std::rotate(row + begin, row + begin + 1, row + p);
      std::rotate(value + begin, value + begin + 1, value + p);
    }
  }
}

// A one-process hypre matrix whose arrays are those of A (diagonal first).
hypre_ParCSRMatrix* hypre_view(Eigen::SparseMatrix<double>& A) {
  const auto n = static_cast<HYPRE_BigInt>(A.rows());
  HYPRE_BigInt starts[2] = {0, n};
  hypre_ParCSRMatrix* M = hypre_ParCSRMatrixCreate(MPI_COMM_SELF, n, n, starts, starts, 0,
                                                   static_cast<HYPRE_Int>(A.nonZeros()), 0);
  hypre_CSRMatrix* diag = hypre_ParCSRMatrixDiag(M);
  hypre_CSRMatrixI(diag) = A.outerIndexPtr();
  hypre_CSRMatrixJ(diag) = A.innerIndexPtr();
  hypre_CSRMatrixData(diag) = A.valuePtr();
  hypre_CSRMatrixOwnsData(diag) = 0;
  hypre_ParCSRMatrixInitialize(M);  // allocates only what A does not provide
  return M;
}

void release_view(hypre_ParCSRMatrix* M) {
  hypre_CSRMatrix* diag = hypre_ParCSRMatrixDiag(M);
  hypre_CSRMatrixI(diag) = nullptr;
  hypre_CSRMatrixJ(diag) = nullptr;
  hypre_CSRMatrixData(diag) = nullptr;
  hypre_ParCSRMatrixDestroy(M);
}

hypre_ParVector* hypre_view(double* v, Eigen::Index size) {
  HYPRE_BigInt starts[2] = {0, static_cast<HYPRE_BigInt>(size)};
  hypre_ParVector* w = hypre_ParVectorCreate(MPI_COMM_SELF, starts[1], starts);
  hypre_Vector* local = hypre_ParVectorLocalVector(w);
  hypre_VectorData(local) = v;
  hypre_VectorOwnsData(local) = 0;
  hypre_ParVectorInitialize(w);
  return w;
}

// Conjugate gradients preconditioned by one V-cycle of BoomerAMG, on any number of ranks.
HYPRE_Int pcg_amg(MPI_Comm comm, HYPRE_ParCSRMatrix A, HYPRE_ParVector b, HYPRE_ParVector x,
                  const AmgOptions& options) {
  HYPRE_Solver amg, pcg;
  HYPRE_BoomerAMGCreate(&amg);
  HYPRE_BoomerAMGSetPrintLevel(amg, 0);
  HYPRE_BoomerAMGSetCoarsenType(amg, options.coarsen_type);
  HYPRE_BoomerAMGSetInterpType(amg, options.interp_type);
  HYPRE_BoomerAMGSetStrongThreshold(amg, options.strong_threshold);
  HYPRE_BoomerAMGSetPMaxElmts(amg, options.p_max_elements);
  if (options.aggressive_levels > 0) {
    HYPRE_BoomerAMGSetAggNumLevels(amg, options.aggressive_levels);
    HYPRE_BoomerAMGSetAggInterpType(amg, options.aggressive_interp_type);
  }
  HYPRE_BoomerAMGSetMaxLevels(amg, options.max_levels);
  HYPRE_BoomerAMGSetCycleRelaxType(amg, options.relax_down, 1);
  HYPRE_BoomerAMGSetCycleRelaxType(amg, options.relax_up, 2);
  HYPRE_BoomerAMGSetCycleRelaxType(amg, options.relax_coarsest, 3);
  HYPRE_BoomerAMGSetNumSweeps(amg, options.sweeps);
  HYPRE_BoomerAMGSetMaxIter(amg, 1);
  HYPRE_BoomerAMGSetTol(amg, 0.0);
  HYPRE_ParCSRPCGCreate(comm, &pcg);
  HYPRE_PCGSetTol(pcg, options.tolerance);
  HYPRE_PCGSetMaxIter(pcg, options.max_iterations);
  HYPRE_PCGSetTwoNorm(pcg, 1);
  HYPRE_PCGSetPrintLevel(pcg, 0);
  HYPRE_PCGSetPrecond(pcg, reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_BoomerAMGSolve),
                      reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_BoomerAMGSetup), amg);
  HYPRE_ParCSRPCGSetup(pcg, A, b, x);
  HYPRE_ParCSRPCGSolve(pcg, A, b, x);
  HYPRE_Int n_iterations = 0;
  HYPRE_PCGGetNumIterations(pcg, &n_iterations);
  HYPRE_ClearAllErrors();  // non-convergence is judged by the caller, from the residual itself
  HYPRE_ParCSRPCGDestroy(pcg);
  HYPRE_BoomerAMGDestroy(amg);
  return n_iterations;
}

int solve_alone(Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& b, Eigen::VectorXd& x,
                const AmgOptions& options) {
  diagonal_first(A, true);
  hypre_ParCSRMatrix* M = hypre_view(A);
  // hypre reads the right-hand side and never writes it.
  hypre_ParVector* rhs = hypre_view(const_cast<double*>(b.data()), b.size());
  x = Eigen::VectorXd::Zero(b.size());
  hypre_ParVector* sol = hypre_view(x.data(), x.size());
  const HYPRE_Int n_iterations = pcg_amg(MPI_COMM_SELF, reinterpret_cast<HYPRE_ParCSRMatrix>(M),
                                         reinterpret_cast<HYPRE_ParVector>(rhs),
                                         reinterpret_cast<HYPRE_ParVector>(sol), options);
  hypre_ParVectorDestroy(sol);
  hypre_ParVectorDestroy(rhs);
  release_view(M);
  diagonal_first(A, false);
  return static_cast<int>(n_iterations);
}

// ---------------------------------------------------------------------------------------
// Several ranks. Rank 0 of the team holds the system; each solving rank gets a contiguous
// block of rows (the columns of the symmetric A), builds its part of hypre's distributed
// matrix from it, and sends its part of the solution back.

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

// One rank's rows: row_start (rebased to 0) into columns (global) and values.
struct RowBlock {
  int first = 0;  // global index of the first row
  int n_rows = 0;
  const int* row_start = nullptr;
  const int* columns = nullptr;
  const double* values = nullptr;
  const double* rhs = nullptr;
};

// Rank 0's block: the first n_rows rows of A, whose columns serve as rows (their starts are
// already based at 0).
RowBlock front_of(const Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& b, int n_rows) {
  return {0, n_rows, A.outerIndexPtr(), A.innerIndexPtr(), A.valuePtr(), b.data()};
}

// Builds this rank's part of the distributed system and solves it; x gets its rows.
// `assembled`, if given, is called once hypre no longer needs the block's arrays.
HYPRE_Int solve_block(MPI_Comm comm, const RowBlock& block, const AmgOptions& options, double* x,
                      const std::function<void()>& assembled = {}) {
  const int first = block.first;
  const int last = block.first + block.n_rows - 1;
  std::vector<HYPRE_Int> diag_sizes(static_cast<std::size_t>(block.n_rows));
  std::vector<HYPRE_Int> offd_sizes(static_cast<std::size_t>(block.n_rows));
  std::vector<HYPRE_Int> row_sizes(static_cast<std::size_t>(block.n_rows));
  std::vector<HYPRE_BigInt> rows(static_cast<std::size_t>(block.n_rows));
  for (int i = 0; i < block.n_rows; ++i) {
    int inside = 0;
    for (int p = block.row_start[i]; p < block.row_start[i + 1]; ++p)
      inside += block.columns[p] >= first && block.columns[p] <= last;
    diag_sizes[i] = inside;
    row_sizes[i] = block.row_start[i + 1] - block.row_start[i];
    offd_sizes[i] = row_sizes[i] - inside;
    rows[i] = first + i;
  }
  HYPRE_IJMatrix ij_A;
  HYPRE_IJMatrixCreate(comm, first, last, first, last, &ij_A);
  HYPRE_IJMatrixSetObjectType(ij_A, HYPRE_PARCSR);
  HYPRE_IJMatrixSetDiagOffdSizes(ij_A, diag_sizes.data(), offd_sizes.data());
  HYPRE_IJMatrixInitialize(ij_A);
  if (block.n_rows > 0)
    HYPRE_IJMatrixSetValues(ij_A, block.n_rows, row_sizes.data(), rows.data(), block.columns,
                            block.values);
  HYPRE_IJMatrixAssemble(ij_A);
  diag_sizes = {};
  offd_sizes = {};
  HYPRE_ParCSRMatrix A;
  HYPRE_IJMatrixGetObject(ij_A, reinterpret_cast<void**>(&A));

  HYPRE_IJVector ij_b, ij_x;
  HYPRE_ParVector b, par_x;
  for (HYPRE_IJVector* v : {&ij_b, &ij_x}) {
    HYPRE_IJVectorCreate(comm, first, last, v);
    HYPRE_IJVectorSetObjectType(*v, HYPRE_PARCSR);
    HYPRE_IJVectorInitialize(*v);
  }
  std::vector<double> zero(static_cast<std::size_t>(block.n_rows), 0.0);
  if (block.n_rows > 0) {
    HYPRE_IJVectorSetValues(ij_b, block.n_rows, rows.data(), block.rhs);
    HYPRE_IJVectorSetValues(ij_x, block.n_rows, rows.data(), zero.data());
  }
  HYPRE_IJVectorAssemble(ij_b);
  HYPRE_IJVectorAssemble(ij_x);
  HYPRE_IJVectorGetObject(ij_b, reinterpret_cast<void**>(&b));
  HYPRE_IJVectorGetObject(ij_x, reinterpret_cast<void**>(&par_x));
  zero = {};
  if (assembled) assembled();

  const HYPRE_Int n_iterations = pcg_amg(comm, A, b, par_x, options);
  if (block.n_rows > 0) HYPRE_IJVectorGetValues(ij_x, block.n_rows, rows.data(), x);
  HYPRE_IJVectorDestroy(ij_x);
  HYPRE_IJVectorDestroy(ij_b);
  HYPRE_IJMatrixDestroy(ij_A);
  return n_iterations;
}

int solve_on_team(const SolverTeam& team, const Eigen::SparseMatrix<double>& A,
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

  HYPRE_Int n_iterations = 0;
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

}  // namespace

AmgOptions amg_options_for(const Eigen::SparseMatrix<double>& A) {
  AmgOptions options;
  // Sparse rows (linear triangles: 7 entries) make a first coarse level three times denser
  // than the fine one; coarsening that level harder halves setup memory and saves time.
  if (A.nonZeros() < 8 * A.rows()) {
    options.aggressive_levels = 1;
    // A general triangulation (gmsh's) couples a node to about six neighbours. There HMIS
    // coarsening with ext+i interpolation took the solve of a 1M-node plate from 3.4 s to
    // 2.4 s on one rank and from 0.43 s to 0.28 s on fourteen; on right triangles, whose
    // couplings across the hypotenuse are exact zeros (five nonzeros a row), it was 20%
    // slower on one rank and as fast on fourteen.
    const auto coupled = std::count_if(A.valuePtr(), A.valuePtr() + A.nonZeros(),
                                       [](double v) { return v != 0.0; });
    if (coupled > 6 * A.rows()) {
      options.coarsen_type = 10;
      options.interp_type = 6;
      options.aggressive_interp_type = 4;
    }
  }
  // The 8-node quadrilaterals' rows (15 entries) hold many weak couplings: counting only the
  // stronger ones as strong coarsens faster and took their solve from 3.6 s to 2.2 s.
  if (A.nonZeros() > 14 * A.rows()) options.strong_threshold = 0.5;
  return options;
}

int amg_cg(Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& b, Eigen::VectorXd& x) {
  return amg_cg(A, b, x, amg_options_for(A));
}

int amg_cg(Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& b, Eigen::VectorXd& x,
           const AmgOptions& options) {
  const SolverTeam* team = solver_team(A.rows());
  if (team == nullptr) return solve_alone(A, b, x, options);
  return solve_on_team(*team, A, b, x, options);
}

void amg_cg_share(const SolverTeam& team) {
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
  const HYPRE_Int n_iterations = solve_block(team.solve, block, header.options, x.data(), [&] {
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

// ---------------------------------------------------------------------------------------
// Under a launcher, from the columns of K each rank kept from the assembly. Rank s holds the
// nodes of its block; the free ones among them are a contiguous range of the reduced system's
// rows, which it reduces from its own columns: only the free nodes and b go out.

namespace {

enum KeptTag : int { kKeptRhs = 201, kKeptSolution };

struct KeptHeader {
  std::int64_t n = 0;  // unknowns
  int n_nodes = 0;     // of K
  AmgOptions options;
};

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
  const HYPRE_Int n_iterations =
      solve_block(team.solve, front_of(A, b, starts[1]), options, x.data());
  for (int s = 1; s < n_ranks; ++s)
    post_receives(x.data() + starts[s], starts[s + 1] - starts[s], s, kKeptSolution, team.team,
                  requests);
  wait_idle(static_cast<int>(requests.size()), requests.data());
  return static_cast<int>(n_iterations);
}

}  // namespace

int amg_cg(Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& b, Eigen::VectorXd& x,
           const AmgOptions& options, const KeptReduction& kept) {
  const SolverTeam* team = launcher_team();
  if (team == nullptr || kept.free_nodes == nullptr) return amg_cg(A, b, x, options);
  return solve_kept_on_team(*team, A, b, x, options, kept);
}

void amg_cg_kept_share(const SolverTeam& team) {
  KeptHeader header;
  MPI_Bcast(&header, sizeof header, MPI_BYTE, 0, team.team);
  std::vector<int> starts(static_cast<std::size_t>(team.n_solvers) + 1);
  MPI_Bcast(starts.data(), team.n_solvers + 1, MPI_INT, 0, team.team);
  std::vector<char> is_free(static_cast<std::size_t>(header.n_nodes));
  MPI_Bcast(is_free.data(), header.n_nodes, MPI_CHAR, 0, team.team);
  int s = 0;
  MPI_Comm_rank(team.solve, &s);
  const KeptColumns* kept = kept_columns();
  FEM_INVARIANT(kept != nullptr && kept->n_nodes == header.n_nodes &&
                kept->first == node_block_start(header.n_nodes, team.n_solvers, s));

  // The position of every node among the unknowns, -1 for a fixed one; the reduction keeps
  // the order of K's rows, as rank 0's does.
  std::vector<int> position(is_free.size(), -1);
  int next = 0;
  for (std::size_t k = 0; k < is_free.size(); ++k)
    if (is_free[k]) position[k] = next++;
  is_free = {};
  const int n_rows = starts[s + 1] - starts[s];
  FEM_INVARIANT(next == header.n);
  std::vector<int> row_start(static_cast<std::size_t>(n_rows) + 1, 0);
  std::vector<int> columns;
  std::vector<double> values;
  columns.reserve(static_cast<std::size_t>(kept->K.nonZeros()));
  values.reserve(static_cast<std::size_t>(kept->K.nonZeros()));
  int row = 0;
  for (int c = 0; c < kept->end - kept->first; ++c) {
    if (position[kept->first + c] < 0) continue;
    for (Eigen::SparseMatrix<double>::InnerIterator it(kept->K, c); it; ++it) {
      const int r = position[it.row()];
      if (r < 0) continue;
      columns.push_back(r);
      values.push_back(it.value());
    }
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
