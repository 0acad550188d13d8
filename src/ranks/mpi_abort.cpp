// Linked into every program of the project (src/CMakeLists.txt), in place of MPI's own.
#include <HYPRE_utilities.h>
#include <mpi.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "out_of_memory.h"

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
