#!/usr/bin/python3
"""A problem file's run against FreeFEM and DOLFINx, and against the classic run's speed.

The problem: the plate of bench/problem_plate.geo, [0,2]x[0,1], steel (k = 50, source 100) left
of x = 1 and copper (k = 400, source 1000 exp(-((x-1.5)^2+(y-0.5)^2)/0.02)) right of it,
u = 20 + 30 y on the left side, convection k du/dn = -10 (u - 20) on the right side, meshed by
gmsh to about --nodes nodes, as linear and as 6-node triangles, and imported with
tools/fem-import-gmsh. Solved by

  fem_diffusion --problem    tri_linear and tri_quad, the standard rules
  FreeFEM                    P1 on the tri_linear mesh, CHOLMOD (bench/freefem_problem.edp)
  DOLFINx                    P1 on the tri_linear mesh, P2 on the tri_quad mesh, CG + BoomerAMG
                             to a relative residual of 1e-12 (bench/dolfinx_problem.py)

and the nodal values compared: the largest difference over max|u|, at every node (FreeFEM),
at the nodes that are DOLFINx's dofs (all of them). With --speed the problem run and the
classic run (u = 0 on the left side, flux -1 in through the right side) on the same mesh of
each kind are timed, --repeats times each, with all cores and with OMP_NUM_THREADS=1, and the
medians of the wall times printed.

  bench/problem_peers.py                       # the comparison at 1M nodes
  bench/problem_peers.py --speed --peers none  # the speed alone

Meshes are kept in --work (default /tmp/fem_problem) and reused when present.
"""
import argparse
import glob
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GEO = os.path.join(ROOT, "bench", "problem_plate.geo")
IMPORT = os.path.join(ROOT, "tools", "fem-import-gmsh")
PROBLEM_FLAGS = ["--dirichlet", "left=20+30*y", "--robin", "right=10,20",
                 "--conductivity", "steel=50", "--conductivity", "copper=400",
                 "--source", "steel=100",
                 "--source", "copper=1000*exp(-((x-1.5)^2+(y-0.5)^2)/0.02)"]
CLASSIC_FLAGS = ["--dirichlet", "left", "--inlet", "right", "--no-outlet"]
PREFIX = {"tri_linear": "Tri_Lin", "tri_quad": "Tri_Quad"}
ANSWERS = {"tri_linear": "2 tri 1\n", "tri_quad": "2 tri 2\n"}


def parse_size(text):
    text = text.strip().lower()
    scale = {"k": 1e3, "m": 1e6}.get(text[-1], 1)
    return int(float(text.rstrip("km")) * scale)


def make(args, kind):
    """The folder of the kind's mesh: problem/ (InputMesh and problem.toml) and classic/."""
    # gmsh's Frontal-Delaunay gives about 1.155 / h^2 vertices a unit of area.
    h = math.sqrt(2 * 1.155 / (args.nodes if kind == "tri_linear" else args.nodes / 4))
    folder = os.path.join(args.work, f"{kind}_{args.nodes}")
    if os.path.exists(os.path.join(folder, "problem", "problem.toml")):
        return folder
    os.makedirs(folder, exist_ok=True)
    msh = os.path.join(folder, "plate.msh")
    order = ["-order", "2"] if kind == "tri_quad" else []
    if not os.path.exists(msh):
        subprocess.run(["gmsh", "-2", *order, "-setnumber", "h", f"{h:.6g}", GEO, "-o", msh + ".part",
                        "-format", "msh4"], check=True, stdout=subprocess.DEVNULL)
        os.replace(msh + ".part", msh)
    subprocess.run([IMPORT, msh, "-o", os.path.join(folder, "classic", "InputMesh"),
                    *CLASSIC_FLAGS], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([IMPORT, msh, "-o", os.path.join(folder, "problem", "InputMesh"),
                    *PROBLEM_FLAGS], check=True, stdout=subprocess.DEVNULL)
    os.remove(msh)
    return folder


def vtk_values(path):
    """The point values Ux of a result file (nine significant digits)."""
    with open(path) as f:
        text = f.read()
    start = text.index("LOOKUP_TABLE", text.index("SCALARS Ux"))
    start = text.index("\n", start) + 1
    end = text.find("CELL_DATA", start)
    return np.array(text[start:end if end >= 0 else None].split(), dtype=float)


def run_ours(args, folder, kind):
    out = os.path.join(folder, "problem", "u.vtk")
    subprocess.run([args.exe, "--problem", "problem.toml", "--output", out],
                   cwd=os.path.join(folder, "problem"), check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return vtk_values(out)


def mesh_files(folder, kind):
    d = os.path.join(folder, "problem", "InputMesh")
    X = np.fromfile(os.path.join(d, PREFIX[kind] + "_Nodes.dat"), sep=" ").reshape(-1, 2)
    per = 3 if kind == "tri_linear" else 6
    T = np.fromfile(os.path.join(d, PREFIX[kind] + "_Elements.dat"), sep=" ").reshape(-1, per)
    return X, T.astype(np.int64)


def freefem_mesh(folder):
    """The tri_linear mesh in FreeFEM's .msh format, nodes in the program's order, triangles
    labelled by region, boundary edges 1 (both ends held: the left side) and 2 (Robin)."""
    target = os.path.join(folder, "freefem.msh")
    if os.path.exists(target):
        return target
    d = os.path.join(folder, "problem", "InputMesh")
    X, T = mesh_files(folder, "tri_linear")
    regions = np.loadtxt(os.path.join(d, "regions.dat"), dtype=np.int64)
    held = np.zeros(len(X) + 1, bool)
    held[np.loadtxt(os.path.join(d, "left_nodes.dat"), dtype=np.int64, ndmin=1)] = True
    edges = np.sort(np.concatenate([T[:, [0, 1]], T[:, [1, 2]], T[:, [2, 0]]]), axis=1)
    edges, count = np.unique(edges, axis=0, return_counts=True)
    boundary = edges[count == 1]
    left = boundary[held[boundary[:, 0]] & held[boundary[:, 1]]]
    robin = np.loadtxt(os.path.join(d, "right_edges.dat"), dtype=np.int64, ndmin=2)[:, :2]
    with open(target + ".part", "w") as f:
        f.write(f"{len(X)} {len(T)} {len(left) + len(robin)}\n")
        np.savetxt(f, np.column_stack([X, np.zeros(len(X))]), fmt="%.17g %.17g %d")
        np.savetxt(f, np.column_stack([T, regions]), fmt="%d")
        np.savetxt(f, np.column_stack([left, np.ones(len(left), np.int64)]), fmt="%d")
        np.savetxt(f, np.column_stack([robin, np.full(len(robin), 2, np.int64)]), fmt="%d")
    os.replace(target + ".part", target)
    return target


def material_regions(folder):
    """The region numbers of the materials, by name, as the importer wrote them."""
    numbers, name = {}, None
    with open(os.path.join(folder, "problem", "problem.toml")) as f:
        for line in f:
            if line.startswith("name = "):
                name = line.split("=", 1)[1].strip().strip('"')
            elif line.startswith("region = ") and name:
                numbers[name] = line.split("=", 1)[1].strip()
    return numbers


def run_freefem(args, folder, ours):
    msh = freefem_mesh(folder)
    out = os.path.join(folder, "freefem_u.txt")
    regions = material_regions(folder)
    env = dict(os.environ, OMP_THREAD_LIMIT="1", OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
    subprocess.run([args.freefem, "-nw", "-v", "0",
                    os.path.join(ROOT, "bench", "freefem_problem.edp"), "-mesh", msh,
                    "-out", out, "-steel", regions["steel"], "-copper", regions["copper"]],
                   check=True, env=env, stdout=subprocess.DEVNULL)
    with open(out) as f:
        theirs = np.array(f.read().split()[1:], dtype=float)
    if len(theirs) != len(ours):
        return float("nan"), 0
    return np.abs(theirs - ours).max() / np.abs(ours).max(), len(ours)


def run_dolfinx(args, folder, kind, ours):
    env = dict(os.environ, SCOTCH_PTHREAD_NUMBER="1", OMP_NUM_THREADS="1")
    if os.geteuid() == 0:
        env.update(OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
    stem = os.path.join(folder, "dolfinx_values")
    for f in glob.glob(stem + ".*.npy"):
        os.remove(f)
    element = "P1" if kind == "tri_linear" else "P2"
    subprocess.run(["mpirun", "-np", str(args.ranks), "--mca", "mpi_yield_when_idle", "1",
                    "/usr/bin/python3", os.path.join(ROOT, "bench", "dolfinx_problem.py"),
                    "--mesh", os.path.join(folder, "problem", "InputMesh"),
                    "--prefix", PREFIX[kind], "--element", element, "--values", stem],
                   check=True, env=env, stdout=subprocess.DEVNULL)
    theirs = np.concatenate([np.load(f) for f in glob.glob(stem + ".*.npy")])
    X, _ = mesh_files(folder, kind)
    # Match dofs to nodes by their coordinates, rounded to 1e-9 of the plate.
    key = lambda xy: np.round(xy * 1e9).astype(np.int64)  # noqa: E731
    a, b = key(X), key(theirs[:, :2])
    ia, ib = np.lexsort((a[:, 1], a[:, 0])), np.lexsort((b[:, 1], b[:, 0]))
    if len(a) != len(b) or not np.array_equal(a[ia], b[ib]):
        return float("nan"), 0
    diff = np.abs(ours[ia] - theirs[ib, 2]).max()
    return diff / np.abs(ours).max(), len(a)


def wall_time(command, cwd, stdin_text, env):
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        subprocess.run(["/usr/bin/time", "-f", "%e", "-o", report.name, *command], cwd=cwd,
                       env=env, input=stdin_text.encode(), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return float(report.read().split()[-1])


def speed(args, folder, kind):
    classic = [args.exe]
    problem = [args.exe, "--problem", "problem.toml", "--output", "u.vtk"]
    print(f"\n{kind}, {args.repeats} runs each, median wall time (s):")
    print(f"{'threads':>8} {'classic':>9} {'problem':>9} {'ratio':>7}")
    for label, extra in (("all", {}), ("1", {"OMP_NUM_THREADS": "1"})):
        env = dict(os.environ, **extra)
        times = {"classic": [], "problem": []}
        for _ in range(args.repeats):  # alternated, so that the machine's load hits both
            times["classic"].append(wall_time(classic, os.path.join(folder, "classic"),
                                              ANSWERS[kind], env))
            times["problem"].append(wall_time(problem, os.path.join(folder, "problem"), "", env))
        c, p = statistics.median(times["classic"]), statistics.median(times["problem"])
        print(f"{label:>8} {c:9.2f} {p:9.2f} {p / c:6.2f}x   "
              f"(classic {times['classic']}, problem {times['problem']})", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", default=os.path.join(ROOT, "build", "fem_diffusion"))
    parser.add_argument("--work", default="/tmp/fem_problem")
    parser.add_argument("--nodes", type=parse_size, default=parse_size("1M"))
    parser.add_argument("--kinds", default="tri_linear,tri_quad")
    parser.add_argument("--peers", default="freefem,dolfinx", help="freefem,dolfinx or none")
    parser.add_argument("--ranks", type=int, default=8, help="DOLFINx's ranks")
    parser.add_argument("--speed", action="store_true")
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    args.exe = os.path.abspath(args.exe)
    peers = [] if args.peers == "none" else args.peers.split(",")
    args.freefem = shutil.which("FreeFem++")
    if "freefem" in peers and not args.freefem:
        print("FreeFem++ is not installed: FreeFEM left out", file=sys.stderr)
        peers.remove("freefem")
    if "dolfinx" in peers and subprocess.run(["/usr/bin/python3", "-c", "import dolfinx"],
                                             capture_output=True).returncode:
        print("dolfinx is not installed: DOLFINx left out", file=sys.stderr)
        peers.remove("dolfinx")
    print(f"{'kind':<11} {'nodes':>8} {'peer':<12} {'max|u|':>9} {'max diff/max|u|':>16}")
    for kind in args.kinds.split(","):
        folder = make(args, kind)
        ours = run_ours(args, folder, kind)
        scale = np.abs(ours).max()
        found = []
        if "freefem" in peers and kind == "tri_linear":
            found.append(("FreeFEM P1",) + run_freefem(args, folder, ours))
        if "dolfinx" in peers:
            found.append((f"DOLFINx {'P1' if kind == 'tri_linear' else 'P2'}",)
                         + run_dolfinx(args, folder, kind, ours))
        for name, diff, n in found:
            print(f"{kind:<11} {len(ours):>8} {name:<12} {scale:9.4f} {diff:16.1e}", flush=True)
        if args.speed:
            speed(args, folder, kind)


if __name__ == "__main__":
    main()
