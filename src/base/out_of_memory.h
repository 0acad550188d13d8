#pragma once
// Running out of memory ends a run with one line and exit status 1, whichever part of the
// program or of its libraries meets it: the C++ code throws std::bad_alloc, the sparse
// factorizations report it and it is thrown on, and what hypre and Open MPI cannot report is
// foreseen here (hypre's aborts are caught in src/ranks/mpi_abort.cpp).
#include <cstddef>

// The line that ends such a run.
extern const char kOutOfMemoryLine[];

// Throws std::bad_alloc unless `bytes` more of address space can still be mapped. For
// libraries that abort the process instead of reporting a failed allocation.
void reserve_or_throw(std::size_t bytes);

// OpenBLAS takes a 128 MB work buffer at its first call from CHOLMOD or SuiteSparseQR and,
// when that allocation fails, retries it for ever. Throws std::bad_alloc unless the buffer
// and `bytes` more (what the factorization itself will hold) can still be mapped.
void reserve_for_blas(std::size_t bytes);
