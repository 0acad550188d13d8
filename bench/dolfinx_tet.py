#!/usr/bin/python3
"""A tetrahedral problem file's problem in DOLFINx, for the benchmark: -div(k grad u) = 0 with
u = value on the Dirichlet faces, k du/dn = q on the flux faces and k du/dn = -h (u - u_ext) on
the Robin faces, solved by conjugate gradients with BoomerAMG through PETSc (relative residual
1e-10; PETSC_OPTIONS changes any of it, e.g. "-ksp_rtol 1e-12"). BoomerAMG at strong
threshold 0.5 with PMIS coarsening, ext+i interpolation (P_max 4) and one aggressive level
(--amg pmis, DOLFINx's fastest here: its setup and solve take a third of those of the
Falgout coarsening of --amg falgout), the mesh without ghost cells (--ghost none: no integral
here needs them).

  mpirun -np N dolfinx_tet.py --mesh DIR/InputMesh --element P1 --k 45 --dirichlet channel=15
         --flux heater=-2000 --robin air=50,20 [--output u.xdmf] [--values FILE]

The mesh is the program's tetrahedra (Tetra_Lin or Tetra_Quad files; 10-node ones make a
curved, quadratic geometry as the program's isoparametric elements do), read on rank 0 and
distributed by DOLFINx, or that mesh converted once (--convert M.xdmf, with its face groups as
M_facets.xdmf and each of its nodes' number in the input as M_nodes.npy) and read in parallel.
The integrals take the degrees of the program's rules: 3 (p - 1) in the volume (exact on
straight cells; the program's degree on curved ones) and 2 p on the faces for Pp (--degree
estimated leaves them to UFL's estimate, higher on curved cells). The face groups
are the program's own files (NAME_faces.dat; a Dirichlet group's NAME_nodes.dat marks the faces
whose corners are all on it). Rank 0 prints one line per phase ("phase NAME SECONDS"). --values
writes each rank's (input node number from 0, u) of its owned degrees of freedom to
FILE.RANK.npy, untimed.
"""
import argparse
import os
import sys
import time

start = time.perf_counter()
from mpi4py import MPI  # noqa: E402
import numpy as np  # noqa: E402
import ufl  # noqa: E402
from dolfinx import cpp, fem, io, mesh  # noqa: E402
from dolfinx.fem import petsc as fem_petsc  # noqa: E402
from petsc4py import PETSc  # noqa: E402

from dolfinx_common import cg_boomeramg, phase, solve  # noqa: E402

comm = MPI.COMM_WORLD
rank = comm.rank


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
parser.add_argument("--degree", default="standard", choices=["standard", "estimated"])
parser.add_argument("--ghost", default="none", choices=["none", "shared_facet"])
parser.add_argument("--amg", default="pmis", choices=["pmis", "falgout"])
args = parser.parse_args()
groups = [(name, "dirichlet", v) for name, v in args.dirichlet] + \
         [(name, "flux", v) for name, v in args.flux] + [(name, "robin", v) for name, v in args.robin]
t = phase("import", start)

cell = ufl.tetrahedron
if args.mesh.endswith(".xdmf"):
    with io.XDMFFile(comm, args.mesh, "r") as mesh_file:
        msh = mesh_file.read_mesh(name="mesh", ghost_mode=getattr(mesh.GhostMode, args.ghost))
    msh.topology.create_connectivity(2, 3)
    with io.XDMFFile(comm, args.mesh[:-5] + "_facets.xdmf", "r") as facet_file:
        tags = facet_file.read_meshtags(msh, name="facets")
else:
    folder = args.mesh
    prefix = "Tetra_Lin" if os.path.exists(os.path.join(folder, "Tetra_Lin_Nodes.dat")) else "Tetra_Quad"
    width = 4 if prefix == "Tetra_Lin" else 10
    domain = ufl.Mesh(ufl.VectorElement("Lagrange", cell, 1 if width == 4 else 2))
    if rank == 0:
        X = np.fromfile(os.path.join(folder, prefix + "_Nodes.dat"), sep=" ").reshape(-1, 3)
        T = np.fromfile(os.path.join(folder, prefix + "_Elements.dat"), sep=" ")
        # The program's 10-node order is VTK's: DOLFINx's from it.
        T = np.ascontiguousarray(T.reshape(-1, width).astype(np.int64)[:, cpp.io.perm_vtk(
            mesh.CellType.tetrahedron, width)] - 1)
    else:
        X, T = np.empty((0, 3)), np.empty((0, width), dtype=np.int64)
    msh = mesh.create_mesh(comm, T, X, domain)
    # The face groups by their corners' input node numbers: a facet is in a group when its
    # three vertices' original numbers make one of the group's faces.
    msh.topology.create_connectivity(2, 0)
    msh.topology.create_connectivity(2, 3)
    original = msh.geometry.input_global_indices
    c_to_v = msh.topology.connectivity(3, 0)
    geometry_dofs = msh.geometry.dofmap.array.reshape(-1, width)
    # Vertex -> input node number, through the cells: a geometry lists a cell's corners first,
    # in the order of its vertices.
    n_vertices = msh.topology.index_map(0).size_local + msh.topology.index_map(0).num_ghosts
    vertex_input = np.empty(n_vertices, dtype=np.int64)
    vertex_input[c_to_v.array] = np.asarray(original, dtype=np.int64)[geometry_dofs[:, :4].ravel()]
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
    # The file holds the owned nodes rank by rank: node i of a rank is number first + i there.
    nodes = msh.geometry.index_map()
    first = nodes.local_range[0]
    mine = np.column_stack([first + np.arange(nodes.size_local),
                            np.asarray(original[:nodes.size_local], dtype=np.int64)])
    everything = comm.gather(mine, root=0)
    if rank == 0:
        pairs = np.concatenate(everything)
        input_of = np.empty(len(pairs), dtype=np.int64)
        input_of[pairs[:, 0]] = pairs[:, 1]
        np.save(args.convert[:-5] + "_nodes.npy", input_of)
    sys.exit(0)

p = int(args.element[1])
V = fem.FunctionSpace(msh, ("Lagrange", p))
u, v = ufl.TrialFunction(V), ufl.TestFunction(V)
volume, face = ({"quadrature_degree": 3 * (p - 1)}, {"quadrature_degree": 2 * p}) \
    if args.degree == "standard" else ({}, {})
ds = ufl.Measure("ds", domain=msh, subdomain_data=tags, metadata=face)
dx = ufl.Measure("dx", domain=msh, metadata=volume)
k = fem.Constant(msh, PETSc.ScalarType(args.k))
a_form = k * ufl.inner(ufl.grad(u), ufl.grad(v)) * dx
L_form = fem.Constant(msh, PETSc.ScalarType(0.0)) * v * dx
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
if args.amg == "pmis":
    opts["pc_hypre_boomeramg_coarsen_type"] = "PMIS"
    opts["pc_hypre_boomeramg_interp_type"] = "ext+i"
    opts["pc_hypre_boomeramg_P_max"] = 4
    opts["pc_hypre_boomeramg_agg_nl"] = 1
ksp = cg_boomeramg(comm, A)
t = phase("setup", t)
uh = solve(ksp, b, V, "dolfinx_tet")
t = phase("solve", t)
if args.output:
    with io.XDMFFile(comm, args.output, "w") as out:
        out.write_mesh(msh)
        out.write_function(uh)
    t = phase("write", t)
if rank == 0:
    print(f"iterations {ksp.getIterationNumber()}", flush=True)
    print(f"unknowns {V.dofmap.index_map.size_global}", flush=True)
if args.values:
    # Each degree of freedom is a node of the geometry (the same element): its number in the
    # input through the cells, and through the conversion's table for a converted mesh.
    input_of = np.asarray(msh.geometry.input_global_indices, dtype=np.int64)
    if args.mesh.endswith(".xdmf"):
        input_of = np.load(args.mesh[:-5] + "_nodes.npy")[input_of]
    width = msh.geometry.dofmap.array.size // msh.geometry.dofmap.num_nodes
    if V.dofmap.dof_layout.num_dofs != width:
        sys.exit("dolfinx_tet: --values needs the element of the geometry")
    node_of_dof = np.empty(len(uh.x.array), dtype=np.int64)
    node_of_dof[V.dofmap.list.array] = input_of[msh.geometry.dofmap.array]
    owned = V.dofmap.index_map.size_local
    np.save(f"{args.values}.{rank}.npy",
            np.column_stack([node_of_dof[:owned].astype(np.float64), uh.x.array[:owned]]))
