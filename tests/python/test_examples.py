"""The bundled gmsh examples solve as they stand, hold what their READMEs say, and draw."""

import os
import shutil
import subprocess
import unittest

import support
from support import np, run_tool, RENDER

meshio = support.require("meshio")
EXAMPLES = os.path.join(support.ROOT, "examples")


def solve(case):
    """Solves a copy of the example in a temporary folder; returns the run and the result."""
    result = os.path.join(case, "result.vtk")
    run = subprocess.run([support.solver_exe(), "--problem", "problem.toml", "--output", result], cwd=case,
                         capture_output=True, text=True, timeout=600)
    return run, result


class Examples(support.TempDirTest):
    def copy(self, name):
        case = os.path.join(self.tmp, name)
        shutil.copytree(os.path.join(EXAMPLES, name), case)
        return case

    def test_heat_sink(self):
        # All the chip's heat leaves through the air, and nowhere is cooler than the air.
        case = self.copy("heat-sink")
        run, result = solve(case)
        self.assertEqual(run.returncode, 0, run.stdout[-2000:] + run.stderr)
        self.assertIn("group chip (flux): 29 edges, length 0.02, flux 400\n", run.stderr)
        self.assertIn("group air (robin): 607 edges, length 0.42, flux -400\n", run.stderr)
        mesh = meshio.vtk.read(result)
        u = np.ravel(mesh.point_data["Ux"])
        self.assertGreater(u.min(), 20.0)
        self.assertEqual(set(np.ravel(mesh.cell_data["region"][0])), {3, 4})
        self.draws(result)

    def test_cooled_plate(self):
        case = self.copy("cooled-plate")
        run, result = solve(case)
        self.assertEqual(run.returncode, 0, run.stdout[-2000:] + run.stderr)
        mesh = meshio.vtk.read(result)
        u = np.ravel(mesh.point_data["Ux"])
        x = mesh.points
        channel = np.array(support.read_rows(os.path.join(case, "InputMesh", "channel_nodes.dat"), int))[:, 0] - 1
        np.testing.assert_allclose(u[channel], 15.0, atol=1e-6)
        hot = np.array(support.read_rows(os.path.join(case, "InputMesh", "hot_side_nodes.dat"), int))[:, 0] - 1
        np.testing.assert_allclose(u[hot], 60 + 20 * np.sin(np.pi * x[hot, 1] / 0.1), atol=1e-5)
        self.draws(result)

    def draws(self, result):
        run = run_tool(RENDER, result, "--boundaries", "--flux", "--contours", "8", "-o",
                       os.path.join(self.tmp, "picture.png"))
        self.assertEqual(run.returncode, 0, run.stderr)


if __name__ == "__main__":
    unittest.main()
