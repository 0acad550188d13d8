// fem_diffusion: asks for the problem on the console and solves it (see driver.h).
#include <cstdlib>
#include <iostream>

#include "driver.h"
#include "solver_ranks.h"

int main() {
  // Under mpirun, and when a run spawns its solving ranks, only rank 0 runs the program.
  if (serve_as_solver_rank()) return 0;
  const int status = run_diffusion(std::cin, std::cout);
  if (status != 0) return status;
  // Kept from the program's first home, where it held the console window open.
  [[maybe_unused]] const int ignored = std::system("pause");
  return 0;
}
