"""The bundled gmsh examples solve as they stand, hold what their READMEs say, and draw."""

import os
import re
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


class SolidExamples(support.TempDirTest):
    """The three-dimensional examples, from gmsh to their pictures by the commands of their pages,
    give the summary their pages show."""

    def test_pages_run_as_shown(self):
        top = os.path.join(self.tmp, "clone")
        shutil.copytree(EXAMPLES, os.path.join(top, "examples"), ignore=shutil.ignore_patterns("*.vtk", "*.png"))
        os.symlink(os.path.join(support.ROOT, "tools"), os.path.join(top, "tools"))
        os.symlink(os.path.dirname(support.solver_exe()), os.path.join(top, "build"))
        for name in ("heat-sink-3d", "cooling-channel"):
            with self.subTest(name):
                with open(os.path.join(EXAMPLES, name, "README.md"), encoding="utf-8") as f:
                    page = f.read()
                commands = re.search(r"```sh\n(.*?)```", page, re.S).group(1).replace("\\\n", " ")
                run = subprocess.run(["bash", "-e", "-c", commands], cwd=top, capture_output=True, text=True,
                                     timeout=600)
                self.assertEqual(run.returncode, 0, run.stdout[-2000:] + run.stderr[-2000:])
                shown = re.search(r"\n\n((?:    .*\n)+)", page[page.index("The summary"):]).group(1)
                for line in shown.splitlines():
                    if "wall time" not in line:
                        self.assertIn(line.strip() + "\n", run.stderr)
                pictures = re.findall(r"-o (\S+\.png)", commands) + [f"{name}.png"]
                for picture in pictures:
                    self.assertTrue(os.path.isfile(os.path.join(top, picture)), picture)


if __name__ == "__main__":
    unittest.main()
