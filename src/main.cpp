// fem_diffusion: asks for the problem on the console and solves it (see driver.h).
#include <iostream>

#include "driver.h"

// The program's first home ended with the Windows console command "pause" to hold the window
// open. It is not run here: on Linux it started a shell that ran whatever "pause" the PATH
// found first, from the working folder if "." was on it.
int main() { return run_diffusion(std::cin, std::cout); }
