"""gmsh meshes converted, solved by the real program, its result read by VTK's and meshio's readers
and rendered."""

import os
import shlex
import subprocess
import unittest

import support
from support import np, read_rows, run_tool, IMPORT_GMSH, RENDER, KINDS

meshio = support.require("meshio")
UnstructuredGridReader, vtk_to_numpy = support.vtk_legacy_reader()
image = support.require("matplotlib.image")

W, H = 2.0, 1.0
MESHES = {
    "tri_linear": dict(),
    "tri_quad": dict(order=2, version=2.2),
    "quad_linear": dict(recombine=True, binary=True),
    "quad_quad": dict(order=2, recombine=True, incomplete=True),
}
# On the rectangle with the flux entering on the left, leaving on the right and u = 0 on the left,
# u = x. Linear edges are integrated with a single-precision length (a few 1e-8); the quadratic
# edge weights 0.5556, 0.8889, 0.5556 add up to 2.0001, so quadratic fluxes and u come out 5e-5 too
# large.
RELATIVE_TOLERANCE = {"tri_linear": 1e-6, "quad_linear": 1e-6, "tri_quad": 1e-4, "quad_quad": 1e-4}


def read_with_vtk(path):
    reader = UnstructuredGridReader()
    reader.SetFileName(path)
    reader.Update()
    grid = reader.GetOutput()
    cells = [[grid.GetCell(i).GetPointId(j) for j in range(grid.GetCell(i).GetNumberOfPoints())]
             for i in range(grid.GetNumberOfCells())]
    types = {grid.GetCellType(i) for i in range(grid.GetNumberOfCells())}
    ux = grid.GetPointData().GetArray("Ux")
    assert ux is not None, f"VTK's reader finds no point array Ux in {path}"
    points = vtk_to_numpy(grid.GetPoints().GetData())
    return points, cells, types, vtk_to_numpy(ux)


class SolveGmshMeshes(support.TempDirTest):
    def solve(self, kind, options):
        folder = os.path.join(self.tmp, kind)
        os.makedirs(folder)
        msh = os.path.join(folder, "rect.msh")
        support.rectangle_msh(msh, width=W, height=H, **options)
        run = run_tool(IMPORT_GMSH, msh, "-o", os.path.join(folder, "InputMesh"))
        self.assertEqual(run.returncode, 0, run.stderr)
        prefix = KINDS[kind].prefix
        self.assertIn("answers: " + KINDS[kind].answers, run.stdout)
        solved = support.run_solver(folder, support.menu_answers(kind))
        self.assertEqual(solved.returncode, 0, solved.stdout[-2000:])
        X = np.array(read_rows(os.path.join(folder, "InputMesh", f"{prefix}_Nodes.dat")))
        T = np.array(read_rows(os.path.join(folder, "InputMesh", f"{prefix}_Elements.dat"), int))
        return folder, X, T - 1

    def test_rectangle_reproduces_u_equals_x(self):
        for kind, options in MESHES.items():
            with self.subTest(kind):
                folder, X, T = self.solve(kind, options)
                result = os.path.join(folder, "MyParaviewFile.vtk")
                vtk_type = KINDS[kind].vtk_type

                points, cells, types, ux = read_with_vtk(result)
                self.assertEqual(len(points), len(X))
                np.testing.assert_allclose(points[:, :2], X, rtol=1e-6, atol=1e-6)
                self.assertEqual(cells, T.tolist(), "VTK reads the cells in the solver's node order")
                self.assertEqual(types, {vtk_type})
                np.testing.assert_allclose(ux, X[:, 0], rtol=RELATIVE_TOLERANCE[kind], atol=1e-7)

                mesh = meshio.read(result, file_format="vtk")
                self.assertEqual(len(mesh.points), len(X))
                self.assertEqual([len(b.data) for b in mesh.cells], [len(T)])
                np.testing.assert_array_equal(mesh.cells[0].data, T)
                np.testing.assert_array_equal(np.ravel(mesh.point_data["Ux"]), ux)

                png = os.path.join(folder, "result.png")
                run = run_tool(RENDER, result, "-o", png, "--edges", "--contours", "5")
                self.assertEqual(run.returncode, 0, run.stderr)
                pixels = image.imread(png)
                self.assertGreater(min(pixels.shape[:2]), 300)
                self.assertGreater(len(np.unique(pixels[:, :, :3].reshape(-1, 3), axis=0)), 100)

    def test_values_beyond_float_are_read_as_written(self):
        # u = x at every scale. Readers take a section declared float in single precision: one
        # with a magnitude beyond float's normal range must be declared double to be read back.
        scales = [(1.0, "float"), (1e30, "float"), (1e39, "double"), (1e-39, "double"),
                  (1e300, "double"), (1e-300, "double")]
        for kind in ("tri_linear", "quad_quad"):
            folder, X, T = self.solve(kind, MESHES[kind])
            prefix, answers = KINDS[kind].prefix, support.menu_answers(kind)
            nodes = os.path.join(folder, "InputMesh", f"{prefix}_Nodes.dat")
            for scale, declared in scales:
                with self.subTest(kind=kind, scale=scale):
                    with open(nodes, "w") as f:
                        f.writelines("%r %r\n" % (x * scale, y * scale) for x, y in X)
                    solved = support.run_solver(folder, answers)
                    self.assertEqual(solved.returncode, 0, solved.stdout[-2000:])
                    result = os.path.join(folder, "MyParaviewFile.vtk")
                    with open(result) as f:
                        declarations = [line for line in f if line.startswith(("POINTS", "SCALARS"))]
                    self.assertEqual(declarations, ["POINTS %8i %s\n" % (len(X), declared),
                                                    "SCALARS Ux %s\n" % declared])
                    tolerance = dict(rtol=RELATIVE_TOLERANCE[kind], atol=1e-7 * scale)
                    # Eight decimals written; a float section is read to float's precision.
                    digits = 1e-8 if declared == "double" else 1e-7
                    points, cells, _, ux = read_with_vtk(result)
                    self.assertEqual(cells, T.tolist())
                    np.testing.assert_allclose(points[:, :2], X * scale, rtol=digits)
                    np.testing.assert_allclose(ux, X[:, 0] * scale, **tolerance)
                    mesh = meshio.read(result, file_format="vtk")
                    np.testing.assert_allclose(mesh.points[:, :2], X * scale, rtol=digits)
                    np.testing.assert_allclose(np.ravel(mesh.point_data["Ux"]), X[:, 0] * scale,
                                               **tolerance)

    def test_plate_with_hole_example(self):
        gmsh = support.require_program("gmsh", "gmsh")
        example = os.path.join(support.ROOT, "examples", "plate-with-hole")
        msh = os.path.join(self.tmp, "plate-with-hole.msh")
        subprocess.run([gmsh, "-2", os.path.join(example, "plate-with-hole.geo"), "-o", msh],
                       check=True, capture_output=True, timeout=300)
        run = run_tool(IMPORT_GMSH, msh, cwd=self.tmp)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("answers: 2 tri 1", run.stdout)
        # The command line the importer prints solves the mesh, here from the case folder.
        (line,) = [x for x in run.stdout.splitlines() if x.startswith("solve with: fem_diffusion ")]
        solved = subprocess.run([support.solver_exe(), *shlex.split(line)[3:]], cwd=self.tmp,
                                capture_output=True, text=True, timeout=600)
        self.assertEqual(solved.returncode, 0, solved.stdout[-2000:] + solved.stderr)
        self.assertEqual(shlex.split(line)[3:], ["--input", "InputMesh", "--kind", "tri_linear"])
        mesh = meshio.read(os.path.join(self.tmp, "MyParaviewFile.vtk"), file_format="vtk")
        u = np.ravel(mesh.point_data["Ux"])
        hole = [r[0] - 1 for r in read_rows(os.path.join(self.tmp, "InputMesh", KINDS["tri_linear"].prefix + "_BCDir.dat"), int)]
        self.assertTrue((u[hole] == 0).all())
        # Flux in on the left, out on the right, u = 0 on the hole between them.
        x = mesh.points[:, 0]
        self.assertLess(u[x == 0].max(), 0)
        self.assertGreater(u[x == x.max()].min(), 0)
        run = run_tool(RENDER, "MyParaviewFile.vtk", "--contours", "10", "--boundaries", cwd=self.tmp)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertTrue(os.path.isfile(os.path.join(self.tmp, "MyParaviewFile.png")))


if __name__ == "__main__":
    unittest.main()
