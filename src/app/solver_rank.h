#pragma once
// The life of a process that is a solving rank, beside main: it serves rank 0.
#include "solver_team.h"

// Takes rank 0's commands and does each one's share until rank 0 says Quit. Under a launcher
// the columns of K that a shared assembly leaves to this rank are held here for the solves
// that follow it.
void serve(const SolverTeam& team);
