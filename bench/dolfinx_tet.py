#!/usr/bin/python3
"""A tetrahedral problem file's problem in DOLFINx, for the benchmark: -div(k grad u) = 0 with
u = value on the Dirichlet faces, k du/dn = q on the flux faces and k du/dn = -h (u - u_ext) on
the Robin faces, solved by conjugate gradients with BoomerAMG (strong threshold 0.5) through
PETSc (relative residual 1e-10).

  mpirun -np N dolfinx_tet.py --mesh DIR/InputMesh --element P1 --k 45 --dirichlet channel=15
         --flux heater=-2000 --robin air=50,20 [--output u.xdmf] [--values FILE]

The mesh is the program's tetrahedra (Tetra_Lin or Tetra_Quad files, their corners the
geometry), read on rank 0 and distributed by DOLFINx, or that mesh converted once
(--convert M.xdmf, with its face groups as M_facets.xdmf) and read in parallel. The face groups
are the program's own files (NAME_faces.dat; a Dirichlet group's NAME_nodes.dat marks the faces
whose corners are all on it). Rank 0 prints one line per phase ("phase NAME SECONDS"). --values
writes each rank's (x, y, z, u) of its owned degrees of freedom to FILE.RANK.npy, untimed.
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

comm = MPI.COMM_WORLD
rank = comm.rank


def phase(name, since):
    now = time.perf_counter()
    if rank == 0:
        print(f"phase {name} {now - since:.3f}", flush=True)
    return now


def pair(text):
    name, value = text.split("=", 1)
    return name, [float(v) for v in value.split(",")]


parser = argparse.ArgumentParser()
parser.add_argument("--mesh", required=True, help="an InputMesh folder, or a mesh.xdmf")
parser.add_argument("--convert", help="write the mesh and its face groups as XDMF and stop")
parser.add_argument("--element", required=True, choices=["P1", "P2"])
parser.add_argument("--k", type=float, default=1.0)
parser.add_argument("--dirichlet", type=pair, action="append", default=[])
parser.add_argument("--flux", type=pair, action="append", default=[])
parser.add_argument("--robin", type=pair, action="append", default=[])
parser.add_argument("--output")
parser.add_argument("--values")
args = parser.parse_args()
groups = [(name, "dirichlet", v) for name, v in args.dirichlet] + \
         [(name, "flux", v) for name, v in args.flux] + [(name, "robin", v) for name, v in args.robin]
t = phase("import", start)

cell = ufl.tetrahedron
domain = ufl.Mesh(ufl.VectorElement("Lagrange", cell, 1))
if args.mesh.endswith(".xdmf"):
    with io.XDMFFile(comm, args.mesh, "r") as mesh_file:
        msh = mesh_file.read_mesh(name="mesh")
    msh.topology.create_connectivity(2, 3)
    with io.XDMFFile(comm, args.mesh[:-5] + "_facets.xdmf", "r") as facet_file:
        tags = facet_file.read_meshtags(msh, name="facets")
else:
    folder = args.mesh
    prefix = "Tetra_Lin" if os.path.exists(os.path.join(folder, "Tetra_Lin_Nodes.dat")) else "Tetra_Quad"
    width = 4 if prefix == "Tetra_Lin" else 10
    if rank == 0:
        X = np.fromfile(os.path.join(folder, prefix + "_Nodes.dat"), sep=" ").reshape(-1, 3)
        T = np.fromfile(os.path.join(folder, prefix + "_Elements.dat"), sep=" ")
        T = np.ascontiguousarray(T.reshape(-1, width)[:, :4].astype(np.int64) - 1)
    else:
        X, T = np.empty((0, 3)), np.empty((0, 4), dtype=np.int64)
    msh = mesh.create_mesh(comm, T, X, domain)
    # The face groups by their corners' input node numbers: a facet is in a group when its
    # three vertices' original numbers make one of the group's faces.
    msh.topology.create_connectivity(2, 0)
    msh.topology.create_connectivity(2, 3)
    original = msh.geometry.input_global_indices
    c_to_v = msh.topology.connectivity(3, 0)
    geometry_dofs = msh.geometry.dofmap
    # Vertex -> input node number, through the cells: a P1 geometry lists a cell's nodes in
    # the order of its vertices.
    n_vertices = msh.topology.index_map(0).size_local + msh.topology.index_map(0).num_ghosts
    vertex_input = np.empty(n_vertices, dtype=np.int64)
    vertex_input[c_to_v.array] = np.asarray(original, dtype=np.int64)[geometry_dofs.array]
    boundary = mesh.exterior_facet_indices(msh.topology)
    f_to_v = msh.topology.connectivity(2, 0)
    keys = np.sort(np.array([vertex_input[f_to_v.links(f)] for f in boundary]).reshape(-1, 3), axis=1)
    facets, labels = [], []
    for label, (name, kind, _) in enumerate(groups, start=1):
        if rank == 0:
            if kind == "dirichlet":
                rows = np.loadtxt(os.path.join(folder, name + "_nodes.dat"), ndmin=2)[:, 0]
                listed = np.zeros(int(X.shape[0]) + 1, dtype=bool)
                listed[rows.astype(np.int64)] = True
            else:
                rows = np.loadtxt(os.path.join(folder, name + "_faces.dat"), ndmin=2)[:, :3]
                listed = np.sort(rows.astype(np.int64) - 1, axis=1)
        else:
            listed = None
        listed = comm.bcast(listed, root=0)
        if kind == "dirichlet":
            mine = np.all(listed[keys + 1], axis=1)
        else:
            code = lambda a: (a[:, 0] * (1 << 21) + a[:, 1]) * (1 << 21) + a[:, 2]  # noqa: E731
            mine = np.isin(code(keys), code(listed))
        facets.append(boundary[mine])
        labels.append(np.full(int(mine.sum()), label, np.int32))
    facets, labels = np.concatenate(facets), np.concatenate(labels)
    order = np.argsort(facets, kind="stable")
    tags = mesh.meshtags(msh, 2, facets[order], labels[order])
    tags.name = "facets"
t = phase("read", t)
if args.convert:
    with io.XDMFFile(comm, args.convert, "w") as mesh_file:
        mesh_file.write_mesh(msh)
    with io.XDMFFile(comm, args.convert[:-5] + "_facets.xdmf", "w") as facet_file:
        facet_file.write_mesh(msh)
        facet_file.write_meshtags(tags)
    sys.exit(0)

V = fem.FunctionSpace(msh, ("Lagrange", int(args.element[1])))
u, v = ufl.TrialFunction(V), ufl.TestFunction(V)
ds = ufl.Measure("ds", domain=msh, subdomain_data=tags)
k = fem.Constant(msh, PETSc.ScalarType(args.k))
a_form = k * ufl.inner(ufl.grad(u), ufl.grad(v)) * ufl.dx
L_form = fem.Constant(msh, PETSc.ScalarType(0.0)) * v * ufl.dx
bcs = []
for label, (name, kind, values) in enumerate(groups, start=1):
    if kind == "dirichlet":
        value = fem.Function(V)
        value.x.array[:] = values[0]
        dofs = fem.locate_dofs_topological(V, 2, tags.find(label))
        bcs.append(fem.dirichletbc(value, dofs))
    elif kind == "flux":
        L_form += values[0] * v * ds(label)
    else:
        h, u_ext = values
        a_form += h * u * v * ds(label)
        L_form += h * u_ext * v * ds(label)
a, L = fem.form(a_form), fem.form(L_form)
A = fem_petsc.assemble_matrix(a, bcs=bcs)
A.assemble()
b = fem_petsc.assemble_vector(L)
fem_petsc.apply_lifting(b, [a], bcs=[bcs])
b.ghostUpdate(addv=PETSc.InsertMode.ADD, mode=PETSc.ScatterMode.REVERSE)
fem_petsc.set_bc(b, bcs)
t = phase("assemble", t)

opts = PETSc.Options()
opts["pc_hypre_boomeramg_strong_threshold"] = 0.5
ksp = PETSc.KSP().create(comm)
ksp.setOperators(A)
ksp.setType("cg")
ksp.setTolerances(rtol=1e-10, atol=0.0, max_it=500)
ksp.getPC().setType("hypre")
ksp.getPC().setHYPREType("boomeramg")
ksp.setFromOptions()
ksp.setUp()
t = phase("setup", t)
uh = fem.Function(V)
ksp.solve(b, uh.vector)
uh.x.scatter_forward()
t = phase("solve", t)
if ksp.getConvergedReason() <= 0:
    sys.exit(f"dolfinx_tet: CG did not converge ({ksp.getConvergedReason()})")
if args.output:
    with io.XDMFFile(comm, args.output, "w") as out:
        out.write_mesh(msh)
        out.write_function(uh)
    t = phase("write", t)
if rank == 0:
    print(f"iterations {ksp.getIterationNumber()}", flush=True)
    print(f"unknowns {V.dofmap.index_map.size_global}", flush=True)
if args.values:
    owned = V.dofmap.index_map.size_local
    np.save(f"{args.values}.{rank}.npy",
            np.column_stack([V.tabulate_dof_coordinates()[:owned], uh.x.array[:owned]]))
