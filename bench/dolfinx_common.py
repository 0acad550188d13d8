"""What the DOLFINx benchmark scripts share: the phase lines they print on rank 0, and conjugate
gradients with BoomerAMG through PETSc (PETSc's options, e.g. from PETSC_OPTIONS or set before,
apply on top)."""
import sys
import time

from dolfinx import fem
from mpi4py import MPI
from petsc4py import PETSc


def phase(name, since):
    """Prints "phase NAME SECONDS" on rank 0; returns now."""
    now = time.perf_counter()
    if MPI.COMM_WORLD.rank == 0:
        print(f"phase {name} {now - since:.3f}", flush=True)
    return now


def cg_boomeramg(comm, A, rtol=1e-10, max_it=500, unpreconditioned_norm=False):
    """The solver of A, set up: the caller times the set-up apart from the solve."""
    ksp = PETSc.KSP().create(comm)
    ksp.setOperators(A)
    ksp.setType("cg")
    if unpreconditioned_norm:
        ksp.setNormType(PETSc.KSP.NormType.UNPRECONDITIONED)
    ksp.setTolerances(rtol=rtol, atol=0.0, max_it=max_it)
    ksp.getPC().setType("hypre")
    ksp.getPC().setHYPREType("boomeramg")
    ksp.setFromOptions()
    ksp.setUp()
    return ksp


def solve(ksp, b, V, script):
    """u in V with A u = b; the script ends with a line when CG does not converge."""
    uh = fem.Function(V)
    ksp.solve(b, uh.vector)
    uh.x.scatter_forward()
    if ksp.getConvergedReason() <= 0:
        sys.exit(f"{script}: CG did not converge ({ksp.getConvergedReason()})")
    return uh
