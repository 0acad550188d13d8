"""Shared helpers of the tool tests: required modules, paths, gmsh meshes, result files."""

import importlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
IMPORT_GMSH = os.path.join(ROOT, "tools", "fem-import-gmsh")
RENDER = os.path.join(ROOT, "tools", "fem-render")
PYTHON = "/usr/bin/python3"

PACKAGES = {"meshio": "python3-meshio", "matplotlib": "python3-matplotlib", "vtk": "python3-vtk9",
            "gmsh": "python3-gmsh", "numpy": "python3-numpy", "vtkmodules": "python3-vtk9"}


def require(module):
    """Imports a module the tests cannot do without; a missing one fails with the package to install."""
    try:
        return importlib.import_module(module)
    except ImportError as e:
        raise ImportError(f"the tests need the Python module {module} ({e}): "
                          f"apt-get install {PACKAGES.get(module.split('.')[0], module)}") from None


np = require("numpy")

# Cell kinds of the result file: VTK type and the solver's file prefix and menu answers.
PLANE_KINDS = {
    "tri_linear": (5, "Tri_Lin", "2\ntri\n1\n"),
    "tri_quad": (22, "Tri_Quad", "2\ntri\n2\n"),
    "quad_linear": (9, "Quad_Lin", "2\nquad\n1\n"),
    "quad_quad": (23, "Quad_Quad", "2\nquad\n2\n"),
}


def run_solver(folder, answers):
    """Runs the solver in folder, which holds InputMesh; returns the finished process."""
    return subprocess.run([solver_exe()], cwd=folder, input=answers, capture_output=True, text=True,
                          timeout=600)


def run_tool(tool, *args, cwd=None):
    return subprocess.run([PYTHON, tool, *args], cwd=cwd, capture_output=True, text=True, timeout=300)


def require_program(name, package):
    path = shutil.which(name)
    if path is None:
        raise AssertionError(f"the tests need the program {name}: apt-get install {package}")
    return path


def solver_exe():
    """The built solver: FEM_DIFFUSION_EXE, else build/fem_diffusion of this tree."""
    exe = os.environ.get("FEM_DIFFUSION_EXE") or os.path.join(ROOT, "build", "fem_diffusion")
    if not os.access(exe, os.X_OK):
        raise AssertionError(f"no solver at {exe}: build it, or set FEM_DIFFUSION_EXE to its path")
    return exe


def read_rows(path, dtype=float):
    with open(path) as f:
        text = f.read()
    assert text == "" or text.endswith("\n"), f"{path} does not end with a newline"
    assert "\n\n" not in text and not text.startswith("\n"), f"{path} has an empty line"
    return [[dtype(v) for v in line.split()] for line in text.splitlines()]


def write_result(path, kind, X, T, u):
    """Writes a result file as the solver does, from 0-based connectivity."""
    vtk_type = PLANE_KINDS[kind][0]
    with open(path, "w") as f:
        f.write("# vtk DataFile Version 1.0\nECM-CELL DIFFUSION-MECHANICS\nASCII\n\n")
        f.write("DATASET UNSTRUCTURED_GRID\n")
        f.write("%s %8i %s\n" % ("POINTS", len(X), "float"))
        for p in X:
            f.write("%14.8E %14.8E %14.8E\n" % (p[0], p[1], 0.0))
        f.write("\n%s %8i %8i\n" % ("CELLS", len(T), len(T) * (len(T[0]) + 1)))
        for c in T:
            f.write("%4i  " % len(c) + " ".join("%g" % float(i) for i in c) + " \n")
        f.write("\n%s %8i\n" % ("CELL_TYPES", len(T)))
        for _ in T:
            f.write(" %4i \n" % vtk_type)
        f.write("\n%s %8i\nSCALARS Ux float\nLOOKUP_TABLE default\n" % ("POINT_DATA", len(X)))
        for v in u:
            f.write("%14.8E\n" % v)


class GmshSession:
    """A gmsh model built by the gmsh Python API, written as .msh files."""

    def __init__(self):
        self.gmsh = require("gmsh")

    def __enter__(self):
        self.gmsh.initialize(readConfigFiles=False)
        self.gmsh.option.setNumber("General.Terminal", 0)
        self.gmsh.model.add("m")
        return self.gmsh

    def __exit__(self, *exc):
        self.gmsh.finalize()


def rectangle_msh(path, *, width=2.0, height=1.0, size=0.25, order=1, recombine=False,
                  incomplete=False, version=4.1, binary=False, clockwise=False, split=False,
                  groups=(("inlet", "left"), ("outlet", "right"), ("dirichlet", "left")),
                  marker=False):
    """Meshes the rectangle [0, width] x [0, height] with gmsh and writes it to path.

    groups: physical curves as (name, side); split: two surfaces, only the right one recombined;
    marker: a lone point in a physical group of its own, whose node no element uses."""
    with GmshSession() as gmsh:
        geo = gmsh.model.geo
        xs = [0.0, width / 2, width] if split else [0.0, width]
        bottom = [geo.addPoint(x, 0, 0, size) for x in xs]
        top = [geo.addPoint(x, height, 0, size) for x in xs]
        lower = [geo.addLine(bottom[i], bottom[i + 1]) for i in range(len(xs) - 1)]
        upper = [geo.addLine(top[i + 1], top[i]) for i in range(len(xs) - 1)]
        sides = [geo.addLine(bottom[i], top[i]) for i in range(len(xs))]  # upwards
        surfaces = []
        for i in range(len(xs) - 1):
            loop = [lower[i], sides[i + 1], upper[i], -sides[i]]
            if clockwise:
                loop = [-c for c in reversed(loop)]
            surfaces.append(geo.addPlaneSurface([geo.addCurveLoop(loop)]))
        lone = geo.addPoint(width / 3, height / 3, 0, size) if marker else None
        geo.synchronize()
        curves = {"left": [sides[0]], "right": [sides[-1]], "bottom": lower, "top": upper}
        for name, side in groups:
            gmsh.model.setPhysicalName(1, gmsh.model.addPhysicalGroup(1, curves[side]), name)
        gmsh.model.setPhysicalName(2, gmsh.model.addPhysicalGroup(2, surfaces), "domain")
        if marker:
            gmsh.model.setPhysicalName(0, gmsh.model.addPhysicalGroup(0, [lone]), "marker")
        if recombine:
            for s in (surfaces[-1:] if split else surfaces):
                gmsh.model.mesh.setRecombine(2, s)
        gmsh.option.setNumber("Mesh.SecondOrderIncomplete", 1 if incomplete else 0)
        gmsh.model.mesh.generate(2)
        if order == 2:
            gmsh.model.mesh.setOrder(2)
        gmsh.option.setNumber("Mesh.MshFileVersion", version)
        gmsh.option.setNumber("Mesh.Binary", 1 if binary else 0)
        gmsh.write(path)


def box_msh(path, size=0.5):
    """Linear tetrahedra in the unit cube, inlet x = 0, outlet x = 1, dirichlet on x = 0."""
    with GmshSession() as gmsh:
        gmsh.model.occ.addBox(0, 0, 0, 1, 1, 1)
        gmsh.model.occ.synchronize()
        faces = {}
        for dim, tag in gmsh.model.getEntities(2):
            x = gmsh.model.occ.getCenterOfMass(dim, tag)[0]
            faces.setdefault(round(x, 6), []).append(tag)
        for name, x in (("inlet", 0.0), ("outlet", 1.0), ("dirichlet", 0.0)):
            gmsh.model.setPhysicalName(2, gmsh.model.addPhysicalGroup(2, faces[x]), name)
        gmsh.model.setPhysicalName(3, gmsh.model.addPhysicalGroup(3, [1]), "domain")
        gmsh.option.setNumber("Mesh.MeshSizeMax", size)
        gmsh.model.mesh.generate(3)
        gmsh.write(path)


class TempDirTest(unittest.TestCase):
    """A test case that works in a fresh temporary folder, self.tmp, removed afterwards."""

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.tmp = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()
