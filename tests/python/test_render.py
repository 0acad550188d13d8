"""fem-render on small result files of every plane cell kind."""

import importlib.machinery
import importlib.util
import os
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
        cases = [("tetrahedron", text.replace(" %4i \n" % 9, " %4i \n" % 10), "tetra"),
                 ("no Ux", text.replace("SCALARS Ux", "SCALARS Uy"), "no point field 'Ux'")]
        for label, content, phrase in cases:
            with self.subTest(label):
                with open(vtk, "w") as f:
                    f.write(content)
                run = run_tool(RENDER, vtk, "-o", os.path.join(self.tmp, "x.png"))
                self.assertEqual(run.returncode, 1)
                self.assertTrue(run.stderr.startswith(f"Error: {vtk}: "), run.stderr)
                self.assertIn(phrase, run.stderr)
                self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)


if __name__ == "__main__":
    unittest.main()
