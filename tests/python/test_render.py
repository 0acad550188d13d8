"""fem-render on small result files of every plane cell kind, with their mesh folders."""

import importlib.machinery
import importlib.util
import os
import subprocess
import unittest

import support
from support import np, run_tool, RENDER, KINDS, PLANE_KINDS

support.require("matplotlib")
support.require("meshio")


def load_tool():
    loader = importlib.machinery.SourceFileLoader("fem_render", RENDER)
    module = importlib.util.module_from_spec(
        importlib.util.spec_from_loader("fem_render", loader))
    loader.exec_module(module)
    return module


def two_by_one(kind):
    """The rectangle [0, 2] x [0, 1] in cells of the kind: nodes, 0-based cells."""
    X = [(0.0, 0.0), (1.0, 0.0), (2.0, 0.0), (0.0, 1.0), (1.0, 1.0), (2.0, 1.0)]
    if kind.startswith("tri"):
        T = [[0, 1, 4], [0, 4, 3], [1, 2, 5], [1, 5, 4]]
    else:
        T = [[0, 1, 4, 3], [1, 2, 5, 4]]
    if kind.endswith("quad"):  # add the mid-side nodes, shared between neighbours
        mids = {}
        for cell in T:
            corners = list(cell)
            for a, b in zip(corners, corners[1:] + corners[:1]):
                key = (min(a, b), max(a, b))
                if key not in mids:
                    mids[key] = len(X)
                    X.append(tuple((np.array(X[a]) + np.array(X[b])) / 2))
                cell.append(mids[key])
    return np.array(X), np.array(T)


class Render(support.TempDirTest):
    def test_every_plane_kind(self):
        image = support.require("matplotlib.image")
        for kind in PLANE_KINDS:
            with self.subTest(kind):
                X, T = two_by_one(kind)
                vtk = os.path.join(self.tmp, f"{kind}.vtk")
                support.write_result(vtk, kind, X, T, X[:, 0])
                png = os.path.join(self.tmp, f"{kind}.png")
                run = run_tool(RENDER, vtk, "-o", png, "--edges", "--contours", "4")
                self.assertEqual(run.returncode, 0, run.stderr)
                pixels = image.imread(png)
                self.assertGreater(pixels.shape[1], 600)
                self.assertGreater(pixels.shape[0], 300)
                colours = np.unique(pixels[:, :, :3].reshape(-1, 3), axis=0)
                self.assertGreater(len(colours), 100, "a shaded field has many colours")

    def test_subtriangles_tile_the_cell(self):
        tool = load_tool()
        for kind in PLANE_KINDS:
            with self.subTest(kind):
                X, T = two_by_one(kind)
                tris = T[:, tool.SUBTRIANGLES[KINDS[kind].cell_type]].reshape(-1, 3)
                a, b, c = X[tris[:, 0]], X[tris[:, 1]], X[tris[:, 2]]
                area = 0.5 * ((b - a)[:, 0] * (c - a)[:, 1] - (b - a)[:, 1] * (c - a)[:, 0])
                self.assertTrue((area > 0).all(), "sub-triangles keep the cell's orientation")
                self.assertAlmostEqual(area.sum(), 2.0, places=12)
                self.assertEqual(len(np.unique(np.sort(tris, axis=1), axis=0)), len(tris))

    def test_refusals(self):
        vtk = os.path.join(self.tmp, "tet.vtk")
        X = np.array([(0, 0), (1, 0), (0, 1), (1, 1.0)])
        support.write_result(vtk, "quad_linear", X, np.array([[0, 1, 3, 2]]), X[:, 0])
        with open(vtk) as f:
            text = f.read()
        values = text.split("LOOKUP_TABLE default\n")
        with_value = lambda v: values[0] + "LOOKUP_TABLE default\n" + values[1].replace(  # noqa: E731
            "1.00000000E+00\n", v + "\n", 1)
        cells = text.split("CELL_TYPES")
        cases = [("a flat tetrahedron", text.replace(" %4i \n" % 9, " %4i \n" % 10), "holds tetrahedra of no volume"),
                 ("a polygon", text.replace(" %4i \n" % 9, " %4i \n" % 7), "holds polygon cells; only plane"),
                 ("no Ux", text.replace("SCALARS Ux", "SCALARS Uy"), "no point field 'Ux'"),
                 ("nan", with_value("nan"), "u is nan at node 2: a result with nan or inf values"),
                 ("NAN", with_value("          NAN"), "u is nan at node 2"),
                 ("-inf", with_value("-inf"), "u is -inf at node 2"),
                 ("overflow", with_value("1e400"), "u is inf at node 2"),
                 ("a coordinate", text.replace("1.00000000E+00 0.00000000E+00 0", "inf 0.00000000E+00 0", 1),
                  "a coordinate is inf at node 2"),
                 ("a point past the end", cells[0].replace("0 1 3 2", "0 1 4 2") + "CELL_TYPES" + cells[1],
                  "cell 1 names a point outside 0 to 3")]
        for label, content, phrase in cases:
            with self.subTest(label):
                with open(vtk, "w") as f:
                    f.write(content)
                run = run_tool(RENDER, vtk, "-o", os.path.join(self.tmp, "x.png"))
                self.assertEqual(run.returncode, 1)
                self.assertTrue(run.stderr.startswith(f"Error: {vtk}: "), run.stderr)
                self.assertIn(phrase, run.stderr)
                self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)


def write_rows(path, rows):
    with open(path, "w") as f:
        f.writelines(" ".join(str(v) for v in row) + "\n" for row in rows)


def write_case(folder, kind):
    """A solved case: the result u = x of two_by_one(kind) and its InputMesh, inlet on the left
    side, outlet on the right, u = 0 on the bottom. Returns the result's path."""
    X, T = two_by_one(kind)
    mesh = os.path.join(folder, "InputMesh")
    os.makedirs(mesh)
    prefix = KINDS[kind].prefix
    write_rows(os.path.join(mesh, f"{prefix}_Nodes.dat"), [(repr(x), repr(y)) for x, y in X])
    write_rows(os.path.join(mesh, f"{prefix}_Elements.dat"), T + 1)
    at = lambda x, y: 1 + int(np.flatnonzero((X[:, 0] == x) & (X[:, 1] == y))[0])  # noqa: E731
    quadratic = KINDS[kind].nodes_per_edge == 3
    side = lambda x: [at(x, 0.0)] + ([at(x, 0.5)] if quadratic else []) + [at(x, 1.0)]  # noqa: E731
    write_rows(os.path.join(mesh, f"{prefix}_BCInlet.dat"), [side(0.0)])
    write_rows(os.path.join(mesh, f"{prefix}_BCOutlet.dat"), [side(2.0)])
    write_rows(os.path.join(mesh, f"{prefix}_BCDir.dat"), [[i + 1] for i in np.flatnonzero(X[:, 1] == 0)])
    result = os.path.join(folder, "MyParaviewFile.vtk")
    support.write_result(result, kind, X, T, X[:, 0])
    return result


def near(pixels, colour):
    """How many pixels have the colour, given as #rrggbb."""
    rgb = np.array([int(colour[i:i + 2], 16) / 255 for i in (1, 3, 5)])
    return int((np.abs(pixels[:, :, :3] - rgb).max(axis=2) < 0.02).sum())


class SvgTest(support.TempDirTest):
    """Reads what the picture shows from an SVG written with its texts as text."""

    def setUp(self):
        super().setUp()
        self.rc = os.path.join(self.tmp, "matplotlibrc")
        with open(self.rc, "w") as f:
            f.write("svg.fonttype: none\nsvg.hashsalt: fem\n")

    def svg_text(self, *args):
        run = subprocess.run([support.PYTHON, RENDER, *args], capture_output=True, text=True,
                             timeout=300, env=dict(os.environ, MATPLOTLIBRC=self.rc))
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(args[args.index("-o") + 1]) as f:
            return f.read()


class Picture(SvgTest):
    """What the picture shows, read from PNG pixels and from the SVG's texts."""

    def test_boundaries_title_bar_and_contour_labels(self):
        image = support.require("matplotlib.image")
        for kind in PLANE_KINDS:
            with self.subTest(kind):
                case = os.path.join(self.tmp, f"case-{kind}")
                result = write_case(case, kind)
                svg = self.svg_text(result, "--boundaries", "--contours", "3", "-o",
                                    os.path.join(case, "u.svg"))
                dirichlet = 3 if KINDS[kind].nodes_per_edge == 2 else 5
                for text in (f"case-{kind}", ">u<", ">0.5<", ">1<", ">1.5<", "inlet, flux -1 (1 edges)",
                             "outlet, flux +1 (1 edges)", f"u = 0 ({dirichlet} nodes)",
                             "stroke: #d62728", "stroke: #1f77b4"):
                    self.assertIn(text, svg)
        # The same picture as pixels: the inlet in red, the outlet in blue, over a shaded field.
        run = run_tool(RENDER, result, "--boundaries", "--contours", "3")
        self.assertEqual(run.returncode, 0, run.stderr)
        pixels = image.imread(os.path.join(case, "MyParaviewFile.png"))
        self.assertGreater(min(pixels.shape[:2]), 300)
        self.assertGreater(len(np.unique(pixels[:, :, :3].reshape(-1, 3), axis=0)), 100)
        self.assertGreater(near(pixels, "#d62728"), 200, "the inlet in red")
        self.assertGreater(near(pixels, "#1f77b4"), 200, "the outlet in blue")

    def test_title_option_and_input_folder_elsewhere(self):
        result = write_case(os.path.join(self.tmp, "a"), "tri_quad")
        os.rename(os.path.join(self.tmp, "a", "InputMesh"), os.path.join(self.tmp, "mesh"))
        run = run_tool(RENDER, result, "--boundaries", "-o", os.path.join(self.tmp, "x.png"))
        self.assertEqual(run.returncode, 1)
        self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
        self.assertIn("Tri_Quad_Nodes.dat: cannot be read", run.stderr)
        self.assertIn("give the mesh folder with --input", run.stderr)
        svg = self.svg_text(result, "--input", os.path.join(self.tmp, "mesh"), "--title", "Plate 7",
                            "-o", os.path.join(self.tmp, "x.svg"))
        self.assertIn("Plate 7", svg)
        self.assertIn("inlet, flux -1 (1 edges)", svg)

    def test_boundary_files_that_do_not_fit(self):
        result = write_case(os.path.join(self.tmp, "c"), "quad_linear")
        mesh = os.path.join(self.tmp, "c", "InputMesh")
        inlet = os.path.join(mesh, "Quad_Lin_BCInlet.dat")
        with open(inlet) as f:
            good = f.read()
        nodes = os.path.join(mesh, "Quad_Lin_Nodes.dat")
        cases = [(inlet, good + "1 99\n", f"Error: {inlet} line 2: a node number is not a whole "
                  "number from 1 to 6"),
                 (inlet, good + "1\n", f"Error: {inlet} line 2: 1 numbers, a row holds 2"),
                 (inlet, good + "1 x\n", f"Error: {inlet} line 2: '1 x' is not a row of node numbers"),
                 (nodes, "0 0\n1 0\n", f"Error: {nodes}: these are not the nodes of the result")]
        for path, content, phrase in cases:
            with self.subTest(phrase):
                with open(path) as f:
                    before = f.read()
                with open(path, "w") as f:
                    f.write(content)
                run = run_tool(RENDER, result, "--boundaries")
                with open(path, "w") as f:
                    f.write(before)
                self.assertEqual(run.returncode, 1)
                self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
                self.assertTrue(run.stderr.startswith(phrase), run.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.tmp, "c", "MyParaviewFile.png")))

    def test_edges_of_a_dense_mesh_left_out(self):
        image = support.require("matplotlib.image")
        for n, dense in ((10, False), (300, True)):
            with self.subTest(cells=n * n):
                i, j = np.meshgrid(np.arange(n + 1), np.arange(n + 1), indexing="ij")
                X = np.column_stack([i.ravel(), j.ravel()]) / n
                k = (i[:-1, :-1] * (n + 1) + j[:-1, :-1]).ravel()
                T = np.column_stack([k, k + n + 1, k + n + 2, k + 1])
                vtk = os.path.join(self.tmp, f"grid{n}.vtk")
                support.write_result(vtk, "quad_linear", X, T, X[:, 0] * X[:, 1])
                run = run_tool(RENDER, vtk, "--edges")
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual("too dense to show; drawn without the mesh edges" in run.stdout, dense,
                                 run.stdout)
                pixels = image.imread(os.path.join(self.tmp, f"grid{n}.png"))
                self.assertGreater(len(np.unique(pixels[:, :, :3].reshape(-1, 3), axis=0)), 100)


PROBLEM = """[mesh]
kind = "{kind}"
folder = "InputMesh"
regions = "InputMesh/regions.dat"

[[dirichlet]]
name = "cold side"
nodes = "InputMesh/cold_nodes.dat"
value = 20

[[flux]]
name = "heater"
edges = "InputMesh/heater_edges.dat"
value = "-5*y"

[[robin]]
name = "air"
edges = "InputMesh/air_edges.dat"
h = 10.0
u_ext = 20.0

[[material]]
name = "steel"
region = 1
conductivity = 1.0

[[material]]
name = "copper"
region = 2
conductivity = 2.0
"""


def append_cells(result, flux, region):
    """Adds the cell data of a problem run's result: the flux vectors and the region numbers."""
    with open(result, "a") as f:
        f.write(f"CELL_DATA {len(region)}\nVECTORS flux double\n")
        f.writelines(f"{a:.8e} {b:.8e} 0\n" for a, b in flux)
        f.write("SCALARS region int 1\nLOOKUP_TABLE default\n")
        f.writelines(f"{r}\n" for r in region)


def write_problem_case(folder, kind):
    """A problem run's case on two_by_one(kind): u = 20 on the bottom ("cold side"), a flux on
    the right ("heater"), Robin on the top ("air"), steel in the left half and copper in the
    right; the result u = x with the flux -k grad u of each half. Returns the result's path."""
    result = write_case(folder, kind)
    mesh = os.path.join(folder, "InputMesh")
    prefix = KINDS[kind].prefix
    X, T = two_by_one(kind)
    os.rename(os.path.join(mesh, f"{prefix}_BCDir.dat"), os.path.join(mesh, "cold_nodes.dat"))
    os.rename(os.path.join(mesh, f"{prefix}_BCOutlet.dat"), os.path.join(mesh, "heater_edges.dat"))
    os.remove(os.path.join(mesh, f"{prefix}_BCInlet.dat"))
    top = [i for i in range(len(X)) if X[i, 1] == 1.0]
    corners = [i for i in top if X[i, 0] in (0.0, 1.0, 2.0)]
    quadratic = KINDS[kind].nodes_per_edge == 3
    edges = [[a + 1] + ([top[[X[j, 0] for j in top].index(X[a, 0] + 0.5)] + 1] if quadratic else []) + [b + 1]
             for a, b in zip(corners, corners[1:])]
    write_rows(os.path.join(mesh, "air_edges.dat"), edges)
    region = [1 if X[c[:3], 0].mean() < 1 else 2 for c in T]
    write_rows(os.path.join(mesh, "regions.dat"), [[r] for r in region])
    with open(os.path.join(folder, "problem.toml"), "w") as f:
        f.write(PROBLEM.format(kind=kind))
    append_cells(result, [(-float(r), 0.0) for r in region], region)
    return result


class ProblemPicture(SvgTest):
    """--boundaries with a problem file, --flux with a problem run's result."""

    def test_groups_by_name_and_kind_and_the_flux(self):
        image = support.require("matplotlib.image")
        for kind in PLANE_KINDS:
            with self.subTest(kind):
                case = os.path.join(self.tmp, f"case-{kind}")
                result = write_problem_case(case, kind)
                svg = self.svg_text(result, "--boundaries", "--flux", "-o", os.path.join(case, "u.svg"))
                dirichlet = 3 if KINDS[kind].nodes_per_edge == 2 else 5
                for text in (f"cold side: dirichlet, u = 20 ({dirichlet} nodes)",
                             "heater: flux, k du/dn = -5*y (1 edges)", "air: robin, h = 10, u_ext = 20 (2 edges)",
                             "boundary between steel and copper", "flux -k grad u of 2",
                             "stroke: #d62728", "stroke: #1f77b4", "stroke: #ff7f0e"):
                    self.assertIn(text, svg)
                self.assertNotIn("inlet", svg)
        run = run_tool(RENDER, result, "--boundaries", "--flux")
        self.assertEqual(run.returncode, 0, run.stderr)
        pixels = image.imread(os.path.join(case, "MyParaviewFile.png"))
        for colour in ("#d62728", "#1f77b4", "#ff7f0e"):
            self.assertGreater(near(pixels, colour), 150, colour)
        self.assertGreater(near(pixels, "#ffffff") - near(self.plain(result), "#ffffff"), 500,
                           "white arrows over the field")

    def plain(self, result):
        image = support.require("matplotlib.image")
        png = os.path.join(self.tmp, "plain.png")
        run = run_tool(RENDER, result, "--boundaries", "-o", png)
        self.assertEqual(run.returncode, 0, run.stderr)
        return image.imread(png)

    def test_which_groups_are_drawn(self):
        # A classic result beside its InputMesh keeps the classic groups though a problem file is
        # there too; --problem names one elsewhere.
        case = os.path.join(self.tmp, "classic")
        result = write_case(case, "tri_linear")
        other = os.path.join(self.tmp, "problem")
        write_problem_case(other, "tri_linear")
        with open(os.path.join(case, "problem.toml"), "w") as f:
            f.write(PROBLEM.format(kind="tri_linear"))
        svg = self.svg_text(result, "--boundaries", "-o", os.path.join(self.tmp, "a.svg"))
        self.assertIn("inlet, flux -1 (1 edges)", svg)
        svg = self.svg_text(result, "--problem", os.path.join(other, "problem.toml"), "-o",
                            os.path.join(self.tmp, "b.svg"))
        self.assertIn("heater: flux", svg)
        self.assertNotIn("boundary between", svg, "a classic result holds no regions")

    def test_refusals(self):
        case = os.path.join(self.tmp, "c")
        result = write_problem_case(case, "quad_linear")
        problem = os.path.join(case, "problem.toml")
        air = os.path.join(case, "InputMesh", "air_edges.dat")
        with open(result) as f:
            text = f.read()
        classic = text[:text.index("CELL_DATA")]
        nan_flux = text.replace("-2.00000000e+00 0.00000000e+00 0", "nan 0 0", 1)
        toml = PROBLEM.format(kind="quad_linear")
        cases = [
            # label, the result's text, the problem file's text, options, the message's start
            ("--flux of a classic result", classic, toml, ("--flux",),
             f"Error: {result}: has no cell field 'flux' to draw with --flux"),
            ("a nan flux", nan_flux, toml, ("--flux",), f"Error: {result}: the flux is nan at cell 2"),
            ("another kind", text, toml.replace("quad_linear", "tri_linear"), ("--boundaries",),
             f"Error: {problem}: mesh.kind is 'tri_linear', but the result holds linear quadrilaterals"),
            ("not TOML", text, toml + "[[flux]\n", ("--boundaries",), f"Error: {problem}: is not a TOML file"),
            ("a missing group file", text, toml.replace("air_edges", "wind_edges"), ("--boundaries",),
             f"Error: {os.path.join(case, 'InputMesh', 'wind_edges.dat')}: cannot be read (No such file "
             "or directory): name the result's problem file with --problem"),
            ("no group", text, toml[:toml.index("[[dirichlet]]")], ("--boundaries",),
             f"Error: {problem}: names no boundary group"),
        ]
        for label, result_text, problem_text, options, phrase in cases:
            with self.subTest(label):
                with open(result, "w") as f:
                    f.write(result_text)
                with open(problem, "w") as f:
                    f.write(problem_text)
                run = run_tool(RENDER, result, *options)
                self.assertEqual(run.returncode, 1, run.stdout)
                self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
                self.assertTrue(run.stderr.startswith(phrase), run.stderr)
                self.assertFalse(os.path.exists(os.path.join(case, "MyParaviewFile.png")))
        with open(problem, "w") as f:
            f.write(toml)
        with open(air, "a") as f:
            f.write("1 99\n")
        run = run_tool(RENDER, result, "--boundaries")
        self.assertTrue(run.stderr.startswith(f"Error: {air} line 3: a node number is not a whole number"),
                        run.stderr)


def tetrahedral_case(folder, kind):
    """The two boxes of support.two_boxes_msh imported as a problem, and the result u = x on them,
    every other element's node order turned around. Returns the result's path and the nodes."""
    os.makedirs(folder)
    msh = os.path.join(folder, "boxes.msh")
    support.two_boxes_msh(msh, 1 if kind == "tet_linear" else 2, size=0.5)
    run = run_tool(support.IMPORT_GMSH, msh, "-o", os.path.join(folder, "InputMesh"), "--dirichlet",
                   "cold=0", "--robin", "hot=10,20+z")
    assert run.returncode == 0, run.stderr
    prefix = KINDS[kind].prefix
    X = np.array(support.read_rows(os.path.join(folder, "InputMesh", f"{prefix}_Nodes.dat")))
    T = np.array(support.read_rows(os.path.join(folder, "InputMesh", f"{prefix}_Elements.dat"), int)) - 1
    flip = [1, 0, 2, 3, 4, 6, 5, 8, 7, 9][:T.shape[1]]
    T[::2] = T[::2][:, flip]
    result = os.path.join(folder, "MyParaviewFile.vtk")
    support.write_result(result, kind, X, T, X[:, 0])
    return result, X


class Solid(SvgTest):
    """Three-dimensional results: the surface from a view, a cut, the face groups."""
    KINDS3 = ("tet_linear", "tet_quad")

    def test_outer_faces_turned_outwards(self):
        # By the divergence theorem the outer faces' sum of (n . centre) area / 3 is the volume.
        tool = load_tool()
        meshio = support.require("meshio")
        for kind in self.KINDS3:
            with self.subTest(kind):
                result, _ = tetrahedral_case(os.path.join(self.tmp, kind), kind)
                mesh = meshio.vtk.read(result)
                tris = tool.triangles_of(tool.outer_faces(mesh))
                a, b, c = (mesh.points[tris[:, k]] for k in range(3))
                cross = np.cross(b - a, c - a) / 2
                self.assertAlmostEqual(np.linalg.norm(cross, axis=1).sum(), 10.0, places=9)
                self.assertAlmostEqual(((a + b + c) / 3 * cross).sum() / 3, 2.0, places=9)

    def test_surface_cut_and_groups(self):
        image = support.require("matplotlib.image")
        for kind in self.KINDS3:
            with self.subTest(kind):
                case = os.path.join(self.tmp, f"case-{kind}")
                result, X = tetrahedral_case(case, kind)
                run = run_tool(RENDER, result)
                self.assertEqual(run.returncode, 0, run.stderr)
                plain = image.imread(os.path.join(case, "MyParaviewFile.png"))
                self.assertGreater(len(np.unique(plain[:, :, :3].reshape(-1, 3), axis=0)), 100)
                svg = self.svg_text(result, "--slice", "x=0.7", "-o", os.path.join(case, "a.svg"))
                self.assertIn("the cut x = 0.7: u from 0.7 to 0.7", svg, "a linear u cut exactly")
                n_cells = len(support.read_rows(os.path.join(case, "InputMesh", f"{KINDS[kind].prefix}_Elements.dat")))
                append_cells(result, [(-1.0, 0.0)] * n_cells, [0] * n_cells)
                svg = self.svg_text(result, "--slice", "y=0.5", "--flux", "-o", os.path.join(case, "b.svg"))
                self.assertIn("the cut y = 0.5: u from 0 to 2", svg)
                self.assertIn("flux -k grad u in the cut of 1<", svg)
                for text in (">z<", ">x<"):
                    self.assertIn(text, svg)
                faces = len(support.read_rows(os.path.join(case, "InputMesh", "hot_faces.dat")))
                svg = self.svg_text(result, "--boundaries", "--view", "front", "-o", os.path.join(case, "c.svg"))
                self.assertIn(f"hot: robin, h = 10, u_ext = 20+z ({faces} faces)", svg)
                self.assertRegex(svg, r"in no group: insulated \(\d+ faces\)")
                self.assertIn("the boundary groups seen from front (azimuth -90°, elevation 0°)", svg)
                self.assertNotIn(">u<", svg, "no colour bar of u over faces coloured by group")
                svg = self.svg_text(result, "--slice", "z=0.5", "--contours", "3", "--label", "u (K)",
                                    "-o", os.path.join(case, "d.svg"))
                for text in (">0.5<", ">1<", ">1.5<", ">u (K)<"):
                    self.assertIn(text, svg, "labelled contour lines of u = x on the cut, the bar's label")
                run = run_tool(RENDER, result, "--boundaries", "--view", "0,0", "-o", os.path.join(case, "g.png"))
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn("note: --boundaries: not seen from 0,0: cold (try another --view)", run.stdout)
                seen = image.imread(os.path.join(case, "g.png"))[:, :, :3]
                blue = (seen[:, :, 2] > seen[:, :, 0] + 0.2) & (seen[:, :, 2] > seen[:, :, 1] + 0.1)
                self.assertGreater(int(blue.sum()), 20000, "the hot face in its colour fills the view")
                # Seen from x = +inf only the face x = 2 shows, where u = 2: one colour, nothing behind it.
                run = run_tool(RENDER, result, "--view", "0,0", "-o", os.path.join(case, "h.png"))
                self.assertEqual(run.returncode, 0, run.stderr)
                seen = image.imread(os.path.join(case, "h.png"))[:, :, :3].reshape(-1, 3)
                face = seen[(np.abs(seen - seen.mean(axis=1, keepdims=True)).max(axis=1) > 0.1)]
                colours, counts = np.unique(np.round(face, 2), axis=0, return_counts=True)
                self.assertGreater(counts.max() / counts.sum(), 0.85, colours[np.argsort(counts)[-3:]])

    def test_cut_covers_the_section_on_planes_through_nodes_and_faces(self):
        # The boxes' section is 1 x 1 wherever the plane lies: through no node, through the nodes and
        # faces between the two boxes (x = 1), or on the outer faces (x = 0, x = 2, z = 1).
        tool = load_tool()
        meshio = support.require("meshio")
        for kind in self.KINDS3:
            result, _ = tetrahedral_case(os.path.join(self.tmp, kind), kind)
            mesh = meshio.vtk.read(result)
            block = mesh.cells[0]
            parts = block.data if block.type == "tetra" else block.data[:, tool.TET_PARTS].reshape(-1, 4)
            u = mesh.points[:, 0]
            for axis, at in ((0, 0.7), (0, 1.0), (0, 0.0), (0, 2.0), (2, 1.0)):
                with self.subTest(kind=kind, cut=f"{'xyz'[axis]}={at}"):
                    points, values, tris, owner = tool.cut_polygons(mesh.points, u, parts, axis, at)
                    a, b, c = (points[tris[:, k]] for k in range(3))
                    area = np.abs(np.cross(b - a, c - a)).sum() / 2
                    self.assertAlmostEqual(area, 2.0 if axis == 2 else 1.0, places=6)
                    self.assertEqual(len(points), len(np.unique(np.round(points, 12), axis=0)),
                                     "a point of the cut is shared by the tetrahedra around it")
                    if axis == 0:
                        np.testing.assert_allclose(values, at, atol=1e-6)

    def test_edges_of_a_dense_surface_left_out(self):
        meshio = support.require("meshio")
        result, _ = tetrahedral_case(os.path.join(self.tmp, "dense"), "tet_linear")
        mesh = meshio.vtk.read(result)
        for dpi, shown in ((10, False), (120, True)):
            with self.subTest(dpi=dpi):
                run = run_tool(RENDER, result, "--edges", "--dpi", str(dpi), "-o", os.path.join(self.tmp, "e.png"))
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual("too dense to show; drawn without the mesh edges" in run.stdout, not shown,
                                 f"{len(mesh.cells[0].data)} cells at {dpi} dpi: {run.stdout}")

    def test_refusals(self):
        case = os.path.join(self.tmp, "c")
        result, _ = tetrahedral_case(case, "tet_linear")
        os.rename(os.path.join(case, "problem.toml"), os.path.join(self.tmp, "elsewhere.toml"))
        cases = [(("--slice", "w=1"), "--slice w=1: expected x=VALUE, y=VALUE or z=VALUE"),
                 (("--slice", "x=nan"), "--slice x=nan: expected x=VALUE"),
                 (("--slice", "z=5"), "--slice z=5: the plane does not cut the mesh, which runs from 0 to 1 in z"),
                 (("--view", "10,100"), "--view 10,100: the elevation is from -90 to 90 degrees"),
                 (("--view", "inf,0"), "--view inf,0: the azimuth is a finite number of degrees"),
                 (("--view", "side"), "--view side: expected one of iso, front"),
                 (("--flux",), "--flux draws the flux of a three-dimensional result on a cut: give --slice"),
                 (("--flux", "--slice", "x=1"), "has no cell field 'flux' to draw with --flux"),
                 (("--contours", "4"), "--contours draws the contour lines of a three-dimensional result on a cut"),
                 (("--slice", "x=1", "--problem", os.path.join(self.tmp, "elsewhere.toml")),
                  "--boundaries colours the groups on the surface of a three-dimensional result, not on a cut"),
                 (("--boundaries",), "--boundaries: the groups of a three-dimensional result come from its "
                  "problem file, and there is no problem.toml beside it: name it with --problem")]
        for options, phrase in cases:
            with self.subTest(options):
                run = run_tool(RENDER, result, *options)
                self.assertEqual(run.returncode, 1, run.stdout)
                self.assertTrue(run.stderr.startswith(f"Error: {result}: {phrase}"), run.stderr)
                self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
                self.assertFalse(os.path.exists(os.path.join(case, "MyParaviewFile.png")))
        plane = os.path.join(self.tmp, "plane")
        run = run_tool(RENDER, write_case(plane, "tri_linear"), "--slice", "x=1")
        self.assertEqual(run.stderr.splitlines(), [f"Error: {os.path.join(plane, 'MyParaviewFile.vtk')}: "
                                                   "--slice cuts a three-dimensional result; this one is plane"])


if __name__ == "__main__":
    unittest.main()
