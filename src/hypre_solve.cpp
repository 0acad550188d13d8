#include "hypre_solve.h"

#include <HYPRE.h>
#include <HYPRE_krylov.h>
#include <HYPRE_parcsr_ls.h>
#include <_hypre_parcsr_mv.h>
#include <mpi.h>

#include <algorithm>
#include <cstdlib>

#include "out_of_memory.h"

namespace {

constexpr int kCgMaxIterations = 200;

// hypre is built on MPI. The program is started as a plain process, so MPI runs as a
// single process of its own; it starts once, when first needed, and ends at exit.
void start_mpi() {
  int started = 0;
  MPI_Initialized(&started);
  if (started) return;
  // No launcher and no other process: keep Open MPI from starting a helper daemon and from
  // probing network transports, which costs a third of a second. Settings the user made win.
  setenv("OMPI_MCA_ess_singleton_isolated", "1", 0);
  setenv("OMPI_MCA_pml", "ob1", 0);
  setenv("OMPI_MCA_btl", "self", 0);
  // Every isolated singleton has the same job name, so concurrent runs share one session
  // folder under /tmp, and one run removing it as another creates it fails the other's start.
  // A single process with no shared-memory transport needs no session folder.
  setenv("OMPI_MCA_orte_create_session_dirs", "0", 0);
  // Open MPI's start-up ends the process when a mapping fails (its plugins, and for its
  // progress thread an 8 MB stack and a 64 MB malloc arena), out of reach of any handler:
  // the address space it needs, with room to spare, must be free before it starts.
  reserve_or_throw(std::size_t(160) << 20);
  MPI_Init(nullptr, nullptr);
  HYPRE_Init();
  std::atexit([] {
    HYPRE_Finalize();
    MPI_Finalize();
  });
}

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
  hypre_ParCSRMatrix* M = hypre_ParCSRMatrixCreate(MPI_COMM_WORLD, n, n, starts, starts, 0,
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
  hypre_ParVector* w = hypre_ParVectorCreate(MPI_COMM_WORLD, starts[1], starts);
  hypre_Vector* local = hypre_ParVectorLocalVector(w);
  hypre_VectorData(local) = v;
  hypre_VectorOwnsData(local) = 0;
  hypre_ParVectorInitialize(w);
  return w;
}

}  // namespace

// Conjugate gradients preconditioned by one V-cycle of BoomerAMG. The settings were chosen
// by measurement on the Laplacians of the four plane element kinds: Falgout coarsening with
// classical interpolation, forward Gauss-Seidel down the cycle and backward up, so that the
// cycle stays symmetric, as conjugate gradients need.
int amg_cg(Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& b, Eigen::VectorXd& x) {
  start_mpi();
  diagonal_first(A, true);
  hypre_ParCSRMatrix* M = hypre_view(A);
  // hypre reads the right-hand side and never writes it.
  hypre_ParVector* rhs = hypre_view(const_cast<double*>(b.data()), b.size());
  x = Eigen::VectorXd::Zero(b.size());
  hypre_ParVector* sol = hypre_view(x.data(), x.size());

  HYPRE_Solver amg, pcg;
  HYPRE_BoomerAMGCreate(&amg);
  HYPRE_BoomerAMGSetPrintLevel(amg, 0);
  HYPRE_BoomerAMGSetCoarsenType(amg, 6);
  HYPRE_BoomerAMGSetInterpType(amg, 0);
  HYPRE_BoomerAMGSetStrongThreshold(amg, 0.25);
  HYPRE_BoomerAMGSetPMaxElmts(amg, 4);
  // Sparse rows (linear triangles: 7 entries) make a first coarse level three times denser
  // than the fine one; coarsening that level harder halves setup memory and saves time.
  if (A.nonZeros() < 8 * A.rows()) {
    HYPRE_BoomerAMGSetAggNumLevels(amg, 1);
    HYPRE_BoomerAMGSetAggInterpType(amg, 5);
  }
  HYPRE_BoomerAMGSetCycleRelaxType(amg, 13, 1);
  HYPRE_BoomerAMGSetCycleRelaxType(amg, 14, 2);
  HYPRE_BoomerAMGSetNumSweeps(amg, 1);
  HYPRE_BoomerAMGSetMaxIter(amg, 1);
  HYPRE_BoomerAMGSetTol(amg, 0.0);
  HYPRE_ParCSRPCGCreate(MPI_COMM_WORLD, &pcg);
  HYPRE_PCGSetTol(pcg, kCgTolerance);
  HYPRE_PCGSetMaxIter(pcg, kCgMaxIterations);
  HYPRE_PCGSetTwoNorm(pcg, 1);
  HYPRE_PCGSetPrintLevel(pcg, 0);
  HYPRE_PCGSetPrecond(pcg, reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_BoomerAMGSolve),
                      reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_BoomerAMGSetup), amg);
  const auto hA = reinterpret_cast<HYPRE_ParCSRMatrix>(M);
  const auto hb = reinterpret_cast<HYPRE_ParVector>(rhs);
  const auto hx = reinterpret_cast<HYPRE_ParVector>(sol);
  HYPRE_ParCSRPCGSetup(pcg, hA, hb, hx);
  HYPRE_ParCSRPCGSolve(pcg, hA, hb, hx);
  HYPRE_Int n_iterations = 0;
  HYPRE_PCGGetNumIterations(pcg, &n_iterations);
  HYPRE_ClearAllErrors();  // non-convergence is judged by the caller, from the residual itself

  HYPRE_ParCSRPCGDestroy(pcg);
  HYPRE_BoomerAMGDestroy(amg);
  hypre_ParVectorDestroy(sol);
  hypre_ParVectorDestroy(rhs);
  release_view(M);
  diagonal_first(A, false);
  return static_cast<int>(n_iterations);
}
