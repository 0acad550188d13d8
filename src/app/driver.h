#pragma once
// Steady diffusion (Laplace) on the mesh in a folder ("InputMesh" of the working directory by
// default), with u = 0 at the Dirichlet nodes, a flux of -1 on the inlet edges and +1 on the
// outlet edges; the result goes to a legacy VTK file ("MyParaviewFile.vtk" there by default).
#include <iostream>

#include "command_line.h"
#include "run_summary.h"

class LaunchedJob;
class ProgressLine;

// One run: the menu answers are read from `in`, every prompt, report and error line goes to
// `out`. Returns the exit status: 0 for a completed run, the errno of a failed open of the
// folder or an input file, 1 for every other stop. `summary` is filled as far as the run
// gets; `progress`, if not null, is told of each phase as it starts. `launched` is this
// process's MPI job when a launcher (mpirun) started it: its ranks share the large work.
int run_diffusion(std::istream& in, std::ostream& out, const RunOptions& options,
                  RunSummary& summary, ProgressLine* progress = nullptr,
                  LaunchedJob* launched = nullptr);

// The run with no option.
int run_diffusion(std::istream& in, std::ostream& out);
