#pragma once
// hypre's distributed system from blocks of rows, for the processes that share a solve (the
// ranks layer hands the blocks out and gathers the solution).
#include <mpi.h>

#include <functional>

#include "hypre_solve.h"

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
RowBlock front_of(const Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& b, int n_rows);

// Collective on comm, each rank with its block (blocks in rank order): builds this rank's
// part of the distributed system and solves it by amg_cg's method; x gets the block's rows.
// `assembled`, if given, is called once hypre no longer needs the block's arrays. Returns the
// number of iterations.
int solve_block(MPI_Comm comm, const RowBlock& block, const AmgOptions& options, double* x,
                const std::function<void()>& assembled = {});
