#!/usr/bin/python3
"""The problem benchmark in DOLFINx (bench/problem_peers): -div(k grad u) = s on the plate of
bench/problem_plate.geo, P1 or P2 on the program's mesh (its corners: the plate has straight
sides), solved by conjugate gradients with BoomerAMG through PETSc. Steel (k = 50, s = 100)
left of x = 1, copper (k = 400, s = 1000 exp(-((x-1.5)^2 + (y-0.5)^2)/0.02)) right of it,
u = 20 + 30 y on x = 0, k du/dn = -10 (u - 20) on x = 2. The materials are told apart by the
side of x = 1 a quadrature point is on: the interface is a line of the mesh.

  mpirun -np N dolfinx_problem.py --mesh DIR/InputMesh --prefix Tri_Lin --element P1 --values FILE

Writes each rank's (x, y, u) of its owned degrees of freedom to FILE.RANK.npy.
"""
import argparse
import os
import time

start = time.perf_counter()
from mpi4py import MPI  # noqa: E402
import numpy as np  # noqa: E402
import ufl  # noqa: E402
from dolfinx import fem, mesh  # noqa: E402
from dolfinx.fem import petsc as fem_petsc  # noqa: E402
from petsc4py import PETSc  # noqa: E402

from dolfinx_common import cg_boomeramg, phase, solve  # noqa: E402

comm = MPI.COMM_WORLD
rank = comm.rank


parser = argparse.ArgumentParser()
parser.add_argument("--mesh", required=True, help="an InputMesh folder")
parser.add_argument("--prefix", required=True, choices=["Tri_Lin", "Tri_Quad"])
parser.add_argument("--element", required=True, choices=["P1", "P2"])
parser.add_argument("--rtol", type=float, default=1e-12)
parser.add_argument("--values")
args = parser.parse_args()
t = phase("import", start)

if rank == 0:
    per_element = {"Tri_Lin": 3, "Tri_Quad": 6}[args.prefix]
    X = np.fromfile(os.path.join(args.mesh, args.prefix + "_Nodes.dat"), sep=" ").reshape(-1, 2)
    T = np.fromfile(os.path.join(args.mesh, args.prefix + "_Elements.dat"), sep=" ")
    T = np.ascontiguousarray(T.reshape(-1, per_element)[:, :3].astype(np.int64) - 1)
    used = np.unique(T)  # the corners only: P1 geometry has no middle nodes
    renumber = np.full(len(X), -1, np.int64)
    renumber[used] = np.arange(len(used))
    X, T = X[used], renumber[T]
else:
    X = np.empty((0, 2))
    T = np.empty((0, 3), dtype=np.int64)
msh = mesh.create_mesh(comm, T, X, ufl.Mesh(ufl.VectorElement("Lagrange", ufl.triangle, 1)))
del X, T
t = phase("read", t)

degree = int(args.element[1])
V = fem.FunctionSpace(msh, ("Lagrange", degree))
fdim = msh.topology.dim - 1
left = mesh.locate_entities_boundary(msh, fdim, lambda p: np.isclose(p[0], 0.0, atol=1e-9))
right = mesh.locate_entities_boundary(msh, fdim, lambda p: np.isclose(p[0], 2.0, atol=1e-9))
tags = mesh.meshtags(msh, fdim, np.sort(right), np.full(len(right), 2, np.int32))
held = fem.Function(V)
held.interpolate(lambda p: 20 + 30 * p[1])
bc = fem.dirichletbc(held, fem.locate_dofs_topological(V, fdim, left))

x = ufl.SpatialCoordinate(msh)
steel = ufl.lt(x[0], 1.0)
k = ufl.conditional(steel, 50.0, 400.0)
s = ufl.conditional(steel, 100.0, 1000 * ufl.exp(-((x[0] - 1.5) ** 2 + (x[1] - 0.5) ** 2) / 0.02))
u, v = ufl.TrialFunction(V), ufl.TestFunction(V)
dx = ufl.Measure("dx", domain=msh, metadata={"quadrature_degree": 2 * degree + 6})
ds = ufl.Measure("ds", domain=msh, subdomain_data=tags, metadata={"quadrature_degree": 2 * degree})
a = fem.form(k * ufl.inner(ufl.grad(u), ufl.grad(v)) * dx + 10.0 * u * v * ds(2))
L = fem.form(s * v * dx + 10.0 * 20.0 * v * ds(2))
A = fem_petsc.assemble_matrix(a, bcs=[bc])
A.assemble()
b = fem_petsc.assemble_vector(L)
fem_petsc.apply_lifting(b, [a], bcs=[[bc]])
b.ghostUpdate(addv=PETSc.InsertMode.ADD, mode=PETSc.ScatterMode.REVERSE)
fem_petsc.set_bc(b, [bc])
t = phase("assemble", t)

ksp = cg_boomeramg(comm, A, rtol=args.rtol, max_it=1000, unpreconditioned_norm=True)
t = phase("setup", t)
uh = solve(ksp, b, V, "dolfinx_problem")
t = phase("solve", t)
if rank == 0:
    print(f"iterations {ksp.getIterationNumber()}", flush=True)
    print(f"unknowns {V.dofmap.index_map.size_global}", flush=True)

if args.values:
    owned = V.dofmap.index_map.size_local
    coordinates = V.tabulate_dof_coordinates()[:owned, :2]
    np.save(f"{args.values}.{rank}.npy", np.column_stack([coordinates, uh.x.array[:owned]]))
