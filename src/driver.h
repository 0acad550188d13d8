#pragma once
// Steady diffusion (Laplace) on the mesh in the folder "InputMesh" of the working directory,
// with u = 0 at the Dirichlet nodes, a flux of -1 on the inlet edges and +1 on the outlet
// edges; the result goes to "MyParaviewFile.vtk" there.
#include <iostream>

// One run: the menu answers are read from `in`, every prompt, report and error line goes to
// `out`. Returns the exit status: 0 for a completed run, the errno of a failed open of the
// folder or an input file, 1 for every other stop.
int run_diffusion(std::istream& in, std::ostream& out);
