#include "out_of_memory.h"

#include <HYPRE_utilities.h>
#include <mpi.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <new>

const char kOutOfMemoryLine[] =
    "Error: out of memory: the run needs more memory than this system lets it use";

void reserve_or_throw(std::size_t bytes) {
  // Mapped but never touched: it counts against the address-space and data limits, takes no
  // page of memory, and goes at once.
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  ::munmap(block, bytes);
}

// hypre meets a failed allocation by aborting through MPI, deep inside its own calls, where
// nothing can be unwound. MPI's profiling interface lets a program define MPI_Abort itself:
// this one ends the run with the program's own line (the transcript so far kept, the earlier
// result untouched, as it is not being written during a solve) and passes every other abort on.
extern "C" int MPI_Abort(MPI_Comm comm, int errorcode) {
  if (HYPRE_GetError() & HYPRE_ERROR_MEMORY) {
    std::cout << kOutOfMemoryLine << std::endl;
    std::fflush(stdout);
    ::_exit(1);
  }
  return PMPI_Abort(comm, errorcode);
}
