"""The element kinds of fem_diffusion as its Python tools and their tests know them, and the
check that the interpreter has the modules a tool needs. Only the standard library here: a
tool imports this first, whatever interpreter runs it."""

import collections
import importlib
import sys

Kind = collections.namedtuple("Kind", [
    "name",               # the solver's element kind
    "answers",            # the menu answers that select it, one line
    "prefix",             # of the five file names in InputMesh: Tri_Lin_Nodes.dat, ...
    "nodes_per_element",
    "nodes_per_edge",     # of an inlet or outlet edge; 0: the kind has no boundary files
    "vtk_type",           # VTK cell type in the result file
    "cell_type",          # meshio's name of the cell, in gmsh meshes and in result files
    "dimension",
    "wording",
])

KINDS = (
    Kind("tri_linear", "2 tri 1", "Tri_Lin", 3, 2, 5, "triangle", 2, "linear triangles"),
    Kind("tri_quad", "2 tri 2", "Tri_Quad", 6, 3, 22, "triangle6", 2, "quadratic triangles (6 nodes)"),
    Kind("quad_linear", "2 quad 1", "Quad_Lin", 4, 2, 9, "quad", 2, "linear quadrilaterals"),
    Kind("quad_quad", "2 quad 2", "Quad_Quad", 8, 3, 23, "quad8", 2, "quadratic quadrilaterals (8 nodes)"),
    # Read and assembled; three-dimensional runs stop there and have no boundary files.
    Kind("tet_linear", "3 1", "Tetra_Lin", 4, 0, 10, "tetra", 3, "linear tetrahedra"),
)
# Kinds that no menu answer selects: only a problem file solves them.
PROBLEM_KINDS = (
    Kind("tet_quad", "", "Tetra_Quad", 10, 0, 24, "tetra10", 3, "quadratic tetrahedra (10 nodes)"),
)
PLANE_KINDS = tuple(k for k in KINDS if k.dimension == 2)
BY_NAME = {k.name: k for k in KINDS + PROBLEM_KINDS}
BY_CELL_TYPE = {k.cell_type: k for k in KINDS + PROBLEM_KINDS}
BY_VTK_TYPE = {k.vtk_type: k for k in KINDS + PROBLEM_KINDS}

PARTS = ("Nodes", "Elements", "BCInlet", "BCOutlet", "BCDir")


def file_names(kind):
    """The file names the solver reads for the kind, in the order of PARTS."""
    parts = PARTS if kind.nodes_per_edge else PARTS[:2]
    return [f"{kind.prefix}_{part}.dat" for part in parts]


def every_file_name():
    """Every file name of every kind, BC files of the tetrahedra included (earlier imports wrote them)."""
    return [f"{k.prefix}_{part}.dat" for k in KINDS + PROBLEM_KINDS for part in PARTS]


DEBIAN_PYTHON = "/usr/bin/python3"
DEBIAN_PACKAGES = {"numpy": "python3-numpy", "meshio": "python3-meshio",
                   "matplotlib": "python3-matplotlib", "mpl_toolkits": "python3-matplotlib",
                   "gmsh": "python3-gmsh", "vtk": "python3-vtk9", "vtkmodules": "python3-vtk9"}


def missing_module_message(module, error=None):
    """One line that names the missing module, its Debian package and the interpreter to use."""
    package = DEBIAN_PACKAGES.get(module.split(".")[0], module)
    if sys.executable != DEBIAN_PYTHON:
        return (f"the Python module {module} is missing from {sys.executable or 'this interpreter'}: "
                f"run the tool with {DEBIAN_PYTHON}, which has it from the Debian package {package}")
    return f"the Python module {module} is missing: install the Debian package {package}"


def need(module, tool):
    """Imports a module the tool cannot do without, or ends the tool with one line and status 1."""
    try:
        return importlib.import_module(module)
    except ImportError:
        print(f"Error: {tool}: {missing_module_message(module)}", file=sys.stderr)
        sys.exit(1)
