"""Shared helpers of the tool tests: required modules, paths, gmsh meshes, result files."""

import importlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import fem_kinds  # noqa: E402

IMPORT_GMSH = os.path.join(ROOT, "tools", "fem-import-gmsh")
RENDER = os.path.join(ROOT, "tools", "fem-render")
PYTHON = "/usr/bin/python3"



def require(module):
    """Imports a module the tests cannot do without; a missing one fails with the package to install."""
    try:
        return importlib.import_module(module)
    except ImportError as e:
        raise ImportError(f"the tests need it ({e}): {fem_kinds.missing_module_message(module)}") from None


np = require("numpy")
KINDS = fem_kinds.BY_NAME
PLANE_KINDS = [k.name for k in fem_kinds.PLANE_KINDS]


def menu_answers(kind):
    """The kind's menu answers as the solver reads them, one per line."""
    return "\n".join(KINDS[kind].answers.split()) + "\n"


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
    vtk_type = KINDS[kind].vtk_type
    with open(path, "w") as f:
        f.write("# vtk DataFile Version 1.0\nECM-CELL DIFFUSION-MECHANICS\nASCII\n\n")
        f.write("DATASET UNSTRUCTURED_GRID\n")
        f.write("%s %8i %s\n" % ("POINTS", len(X), "float"))
        for p in X:
            f.write("%14.8E %14.8E %14.8E\n" % (p[0], p[1], p[2] if len(p) > 2 else 0.0))
        f.write("\n%s %8i %8i\n" % ("CELLS", len(T), len(T) * (len(T[0]) + 1)))
        for c in T:
            f.write("%4i  " % len(c) + " ".join("%g" % float(i) for i in c) + " \n")
        f.write("\n%s %8i\n" % ("CELL_TYPES", len(T)))
        for _ in T:
            f.write(" %4i \n" % vtk_type)
        f.write("\n%s %8i\nSCALARS Ux float\nLOOKUP_TABLE default\n" % ("POINT_DATA", len(X)))
        for v in u:
            f.write("%14.8E\n" % v)


def vtk_legacy_reader():
    """VTK's legacy reader class and vtk_to_numpy, from whichever VTK Python module is installed:
    python3-vtk9 and ParaView's python3-paraview both provide vtkmodules (and conflict)."""
    errors = []
    for legacy, util in (("vtkmodules.vtkIOLegacy", "vtkmodules.util.numpy_support"),
                         ("paraview.modules.vtkIOLegacy", "paraview.numpy_support"),
                         ("vtk", "vtk.util.numpy_support")):
        try:
            return (importlib.import_module(legacy).vtkUnstructuredGridReader,
                    importlib.import_module(util).vtk_to_numpy)
        except (ImportError, AttributeError) as e:
            errors.append(f"{legacy}: {e}")
    raise ImportError("the tests read result files with VTK's Python module, and none is installed "
                      f"({'; '.join(errors)}): apt-get install python3-vtk9, or python3-paraview "
                      "where ParaView is installed")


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
                  marker=False, save_all=False, surface_groups=(("domain", (0, 1)),)):
    """Meshes the rectangle [0, width] x [0, height] with gmsh and writes it to path.

    groups: physical curves as (name, side), a number for a name making a group of that number
    and no name (the side "middle" between the two surfaces of split); split: two surfaces, only the right one recombined (both with recombine="all"); marker: a lone point in a
    physical group of its own, whose node no element uses; save_all: Mesh.SaveAll;
    surface_groups: physical surfaces as (name, indices of the surfaces: 0 left, 1 right)."""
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
        curves = {"left": [sides[0]], "right": [sides[-1]], "bottom": lower, "top": upper, "middle": sides[1:-1]}
        for name, side in groups:
            if isinstance(name, int):
                gmsh.model.addPhysicalGroup(1, curves[side], name)
            else:
                gmsh.model.setPhysicalName(1, gmsh.model.addPhysicalGroup(1, curves[side]), name)
        for name, which in surface_groups:
            members = sorted({surfaces[min(i, len(surfaces) - 1)] for i in which})
            gmsh.model.setPhysicalName(2, gmsh.model.addPhysicalGroup(2, members), name)
        if marker:
            gmsh.model.setPhysicalName(0, gmsh.model.addPhysicalGroup(0, [lone]), "marker")
        if recombine:
            for s in (surfaces[-1:] if split and recombine != "all" else surfaces):
                gmsh.model.mesh.setRecombine(2, s)
        gmsh.option.setNumber("Mesh.SecondOrderIncomplete", 1 if incomplete else 0)
        gmsh.model.mesh.generate(2)
        if order == 2:
            gmsh.model.mesh.setOrder(2)
        gmsh.option.setNumber("Mesh.MshFileVersion", version)
        gmsh.option.setNumber("Mesh.Binary", 1 if binary else 0)
        gmsh.option.setNumber("Mesh.SaveAll", 1 if save_all else 0)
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


def two_boxes_msh(path, order=1, size=0.4, middle=False):
    """Tetrahedra in [0, 2] x [0, 1] x [0, 1]: the volumes "steel" (x < 1) and "copper" (x > 1),
    the faces "cold" (x = 0) and "hot" (x = 2), the point "corner" at the origin, and with middle
    the faces "middle" between the two volumes (x = 1)."""
    with GmshSession() as gmsh:
        gmsh.model.occ.addBox(0, 0, 0, 1, 1, 1)
        gmsh.model.occ.addBox(1, 0, 0, 1, 1, 1)
        gmsh.model.occ.fragment([(3, 1)], [(3, 2)])
        gmsh.model.occ.synchronize()
        faces = {}
        for dim, tag in gmsh.model.getEntities(2):
            faces.setdefault(round(gmsh.model.occ.getCenterOfMass(dim, tag)[0], 6), []).append(tag)
        origin = [tag for dim, tag in gmsh.model.getEntities(0)
                  if max(abs(c) for c in gmsh.model.getValue(0, tag, [])) < 1e-12]
        for dim, tags, name in ((2, faces[0.0], "cold"), (2, faces[2.0], "hot"), (3, [1], "steel"),
                                (3, [2], "copper"), (0, origin, "corner")) + ((2, faces[1.0], "middle"),) * middle:
            gmsh.model.setPhysicalName(dim, gmsh.model.addPhysicalGroup(dim, tags), name)
        gmsh.option.setNumber("Mesh.MeshSizeMax", size)
        gmsh.model.mesh.generate(3)
        if order == 2:
            gmsh.model.mesh.setOrder(2)
        gmsh.write(path)


class TempDirTest(unittest.TestCase):
    """A test case that works in a fresh temporary folder, self.tmp, removed afterwards."""

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.tmp = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()
