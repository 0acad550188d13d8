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
        cases = [("tetrahedron", text.replace(" %4i \n" % 9, " %4i \n" % 10), "tetra"),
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


class Picture(support.TempDirTest):
    """What the picture shows, read from PNG pixels and from an SVG written with its texts as text."""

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


if __name__ == "__main__":
    unittest.main()
