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

void reserve_for_blas(std::size_t bytes) {
  constexpr std::size_t kBlasBuffer = std::size_t(160) << 20;  // 128 MB and a margin
  reserve_or_throw(kBlasBuffer + bytes);
}

// hypre meets a failed allocation (and a broken invariant of its own) by aborting through MPI,
// deep inside its calls, where nothing can be unwound. MPI's profiling interface lets a
// program define MPI_Abort itself: this one ends the run with one Error line and status 1,
// the transcript so far kept and the earlier result untouched (what is written of the new one
// during a solve has no name yet). Open MPI's own aborts do not come through here.
extern "C" int MPI_Abort(MPI_Comm, int errorcode) {
  if (HYPRE_GetError() & HYPRE_ERROR_MEMORY)
    std::cout << kOutOfMemoryLine << std::endl;
  else
    std::cout << "Error: the multigrid solver (hypre) stopped the run with code " << errorcode
              << std::endl;
  std::fflush(stdout);
  ::_exit(1);
}
