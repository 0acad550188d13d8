#!/usr/bin/python3
"""The program's problem in DOLFINx, for the benchmark: -div grad u = 0, u = 0 on the Dirichlet
boundary, flux -1 in through the inlet and +1 out through the outlet, solved by conjugate
gradients with BoomerAMG through PETSc (relative residual 1e-10, as the program).

  mpirun -np N dolfinx_laplace.py --mesh DIR/InputMesh --prefix Tri_Lin --element P1
         --problem left [--output u.xdmf] [--values FILE]

The mesh is the program's own input (nodes and elements files), read on rank 0 and
distributed by DOLFINx, or that mesh converted once (--convert M.xdmf) to DOLFINx's own format
and read in parallel (--mesh M.xdmf), as the benchmark does. The geometry is the corners of
each element (the meshes have straight sides), the space is --element on it: P1, P2 (triangles), Q1, Q2, S2 (serendipity,
quadrilaterals). The boundaries are found geometrically, as a DOLFINx user would mark them:
  left, bottom-half  the rectangle of fem_meshgen: inlet x = min, outlet x = max, Dirichlet
                     on x = min, or on y = min for x <= the middle
  plate              examples/plate-with-hole: inlet x = min, outlet x = max, Dirichlet on
                     the hole (radius 0.5 around the centre of the bounding box)
Rank 0 prints one line per phase ("phase NAME SECONDS") and the iteration count. --values
writes each rank's (x, y, u) of its owned degrees of freedom to FILE.RANK.npy, untimed
(Lagrange spaces only).
"""
import argparse
import os
import sys
import time

start = time.perf_counter()
from mpi4py import MPI  # noqa: E402
import numpy as np  # noqa: E402
import ufl  # noqa: E402
from dolfinx import fem, io, mesh  # noqa: E402
from dolfinx.fem import petsc as fem_petsc  # noqa: E402
from petsc4py import PETSc  # noqa: E402

from dolfinx_common import cg_boomeramg, phase, solve  # noqa: E402

comm = MPI.COMM_WORLD
rank = comm.rank


parser = argparse.ArgumentParser()
parser.add_argument("--mesh", required=True, help="an InputMesh folder, or a mesh.xdmf")
parser.add_argument("--prefix", required=True)
parser.add_argument("--convert", help="write the mesh as this XDMF file and stop")
parser.add_argument("--element", required=True, choices=["P1", "P2", "Q1", "Q2", "S2"])
parser.add_argument("--problem", default="left", choices=["left", "bottom-half", "plate"])
parser.add_argument("--output")
parser.add_argument("--values")
args = parser.parse_args()
quadrilateral = args.element[0] in "QS"
corners = 4 if quadrilateral else 3
t = phase("import", start)

cell = ufl.quadrilateral if quadrilateral else ufl.triangle
if args.mesh.endswith(".xdmf"):
    # DOLFINx's own format, read in parallel: each rank reads its part.
    with io.XDMFFile(comm, args.mesh, "r") as mesh_file:
        msh = mesh_file.read_mesh(name="mesh")
elif rank == 0:  # the program's files, read on rank 0; DOLFINx partitions and distributes
    nodes_per_element = {"Tri_Lin": 3, "Tri_Quad": 6, "Quad_Lin": 4, "Quad_Quad": 8}[args.prefix]
    X = np.fromfile(os.path.join(args.mesh, args.prefix + "_Nodes.dat"), sep=" ").reshape(-1, 2)
    T = np.fromfile(os.path.join(args.mesh, args.prefix + "_Elements.dat"), sep=" ")
    T = T.reshape(-1, nodes_per_element)[:, :corners].astype(np.int64) - 1
    if quadrilateral:  # counter-clockwise to DOLFINx's tensor-product order
        T = T[:, [0, 1, 3, 2]]
    T = np.ascontiguousarray(T)
else:
    X = np.empty((0, 2))
    T = np.empty((0, corners), dtype=np.int64)
if not args.mesh.endswith(".xdmf"):
    msh = mesh.create_mesh(comm, T, X, ufl.Mesh(ufl.VectorElement("Lagrange", cell, 1)))
    del X, T
t = phase("read", t)
if args.convert:
    with io.XDMFFile(comm, args.convert, "w") as mesh_file:
        mesh_file.write_mesh(msh)
    sys.exit(0)

family = {"P": "Lagrange", "Q": "Lagrange", "S": "S"}[args.element[0]]
V = fem.FunctionSpace(msh, (family, int(args.element[1])))
x = msh.geometry.x
low, high = np.empty(2), np.empty(2)
comm.Allreduce(x[:, :2].min(axis=0) if len(x) else np.full(2, np.inf), low, op=MPI.MIN)
comm.Allreduce(x[:, :2].max(axis=0) if len(x) else np.full(2, -np.inf), high, op=MPI.MAX)
eps = 1e-9 * max(high - low)
middle = (low + high) / 2


def dirichlet_marker(p):
    if args.problem == "left":
        return np.isclose(p[0], low[0], atol=eps)
    if args.problem == "bottom-half":
        return np.isclose(p[1], low[1], atol=eps) & (p[0] <= middle[0] + eps)
    return np.isclose(np.hypot(p[0] - middle[0], p[1] - middle[1]), 0.5, atol=1e-6)


fdim = msh.topology.dim - 1
inlet = mesh.locate_entities_boundary(msh, fdim, lambda p: np.isclose(p[0], low[0], atol=eps))
outlet = mesh.locate_entities_boundary(msh, fdim, lambda p: np.isclose(p[0], high[0], atol=eps))
fixed = mesh.locate_entities_boundary(msh, fdim, dirichlet_marker)
facets = np.concatenate([inlet, outlet])
labels = np.concatenate([np.full(len(inlet), 1, np.int32), np.full(len(outlet), 2, np.int32)])
order = np.argsort(facets)
tags = mesh.meshtags(msh, fdim, facets[order], labels[order])
# A zero function rather than a constant: the serendipity element has moment dofs.
bc = fem.dirichletbc(fem.Function(V), fem.locate_dofs_topological(V, fdim, fixed))

u, v = ufl.TrialFunction(V), ufl.TestFunction(V)
ds = ufl.Measure("ds", domain=msh, subdomain_data=tags)
a = fem.form(ufl.inner(ufl.grad(u), ufl.grad(v)) * ufl.dx)
L = fem.form(-1.0 * v * ds(1) + 1.0 * v * ds(2))
A = fem_petsc.assemble_matrix(a, bcs=[bc])
A.assemble()
b = fem_petsc.assemble_vector(L)
fem_petsc.apply_lifting(b, [a], bcs=[[bc]])
b.ghostUpdate(addv=PETSc.InsertMode.ADD, mode=PETSc.ScatterMode.REVERSE)
fem_petsc.set_bc(b, [bc])
t = phase("assemble", t)

ksp = cg_boomeramg(comm, A)
t = phase("setup", t)
uh = solve(ksp, b, V, "dolfinx_laplace")
t = phase("solve", t)

if args.output:
    with io.XDMFFile(comm, args.output, "w") as out:
        out.write_mesh(msh)
        out.write_function(uh)
    t = phase("write", t)
if rank == 0:
    print(f"iterations {ksp.getIterationNumber()}", flush=True)
    print(f"unknowns {V.dofmap.index_map.size_global}", flush=True)

if args.values and family == "Lagrange":  # the serendipity dofs are not all point values
    owned = V.dofmap.index_map.size_local
    coordinates = V.tabulate_dof_coordinates()[:owned, :2]
    np.save(f"{args.values}.{rank}.npy", np.column_stack([coordinates, uh.x.array[:owned]]))
