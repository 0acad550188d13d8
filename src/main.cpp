// fem_diffusion: asks for the problem on the console and solves it (see driver.h).
#include <cstdlib>
#include <iostream>

#include "driver.h"

int main() {
  const int status = run_diffusion(std::cin, std::cout);
  if (status != 0) return status;
  // Kept from the program's first home, where it held the console window open.
  [[maybe_unused]] const int ignored = std::system("pause");
  return 0;
}
