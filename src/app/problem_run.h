#pragma once
// The run of a problem file (fem_diffusion --problem FILE): no menu; the mesh, the boundary
// groups and the data come from the file.
#include <iostream>

#include "command_line.h"
#include "run_summary.h"

class ProgressLine;

// Returns the exit status: 0 for a completed run, 1 for every refusal. Every report and error
// line goes to `out`; `summary` is filled as far as the run gets.
int run_problem(std::ostream& out, const RunOptions& options, RunSummary& summary,
                ProgressLine* progress = nullptr);
