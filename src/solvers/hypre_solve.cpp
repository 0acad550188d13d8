#include "hypre_solve.h"

#include <HYPRE.h>
#include <HYPRE_krylov.h>
#include <HYPRE_parcsr_ls.h>
#include <_hypre_parcsr_mv.h>
#include <mpi.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

#include "hypre_blocks.h"
#include "out_of_memory.h"
#include "team_work.h"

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
  return static_cast<int>(n_iterations);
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

}  // namespace

RowBlock front_of(const Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& b, int n_rows) {
  return {0, n_rows, A.outerIndexPtr(), A.innerIndexPtr(), A.valuePtr(), b.data()};
}

int solve_block(MPI_Comm comm, const RowBlock& block, const AmgOptions& options, double* x,
                const std::function<void()>& assembled) {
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
  return static_cast<int>(n_iterations);
}

AmgOptions amg_options_for(const Eigen::SparseMatrix<double>& A, int dimension) {
  AmgOptions options;
  if (dimension == 3) {
    // Tetrahedra: HMIS coarsening with ext+i interpolation and one aggressive level
    // (docs/performance.md, "Multigrid settings for a tetrahedral Laplacian").
    options.coarsen_type = 10;
    options.interp_type = 6;
    options.strong_threshold = 0.5;
    options.aggressive_levels = 1;
    options.aggressive_interp_type = 4;
    return options;
  }
  // Sparse rows (linear triangles: 7 entries) make a first coarse level three times denser
  // than the fine one; coarsening that level harder halves setup memory and saves time.
  if (A.nonZeros() < 8 * A.rows()) {
    options.aggressive_levels = 1;
    // A general triangulation (gmsh's) couples a node to about six neighbours: there HMIS
    // coarsening with ext+i interpolation is faster, on right triangles (five nonzeros a row)
    // slower (docs/performance.md, "Multigrid settings").
    const auto coupled =
        std::count_if(A.valuePtr(), A.valuePtr() + A.nonZeros(), [](double v) { return v != 0.0; });
    if (coupled > 6 * A.rows()) {
      options.coarsen_type = 10;
      options.interp_type = 6;
      options.aggressive_interp_type = 4;
    }
  }
  // The 8-node quadrilaterals' rows (15 entries) hold many weak couplings: counting only the
  // stronger ones as strong coarsens faster (docs/performance.md, "Multigrid settings").
  if (A.nonZeros() > 14 * A.rows()) options.strong_threshold = 0.5;
  return options;
}

int amg_cg(Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& b, Eigen::VectorXd& x) {
  return amg_cg(A, b, x, amg_options_for(A));
}

int amg_cg(Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& b, Eigen::VectorXd& x,
           const AmgOptions& options, const KeptReduction& kept, TeamWork* team) {
  int iterations = 0;
  if (team != nullptr && team->amg_cg(A, b, x, options, kept, iterations)) return iterations;
  start_hypre_alone();
  return solve_alone(A, b, x, options);
}

void start_mpi_and_hypre() {
  reserve_or_throw(kMpiRoom);
  int provided = 0;
  MPI_Init_thread(nullptr, nullptr, MPI_THREAD_SERIALIZED, &provided);
  HYPRE_Init();
}

void start_hypre_alone() {
  int started = 0;
  MPI_Initialized(&started);
  if (started) return;
  // Only the transport within the process, and no network probing (a third of a second). A
  // lone process has no other choice: a user's transport for several processes (a pml of
  // its own, no self) would only stop its start.
  setenv("OMPI_MCA_pml", "ob1", 1);
  setenv("OMPI_MCA_ess_singleton_isolated", "1", 0);
  setenv("OMPI_MCA_btl", "self", 1);
  // Every isolated singleton has the same job name, so concurrent runs would share one
  // session folder under /tmp, and one run removing it as another creates it fails the
  // other's start. A single process with no shared-memory transport needs none.
  setenv("OMPI_MCA_orte_create_session_dirs", "0", 0);
  start_mpi_and_hypre();
}
