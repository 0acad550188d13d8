"""A manufactured solution through the real program: u = sin(x) cos(pi y) on [0,2]x[0,1] from
its source, its values on the left side and its flux on the right (top and bottom insulated, as
du/dy = 0 there), on meshes of every plane kind refined twice. The nodal maximum error
falls at the element's order: second for the linear kinds, third for the quadratic ones."""

import math
import os
import subprocess
import unittest

import support

np = support.np

PROBLEM = """source = "(1+pi^2)*sin(x)*cos(pi*y)"

[mesh]
kind = "{kind}"
folder = "InputMesh"

[[dirichlet]]
name = "left"
nodes = "InputMesh/{prefix}_BCDir.dat"
value = "sin(x)*cos(pi*y)"

[[flux]]
name = "right"
edges = "InputMesh/{prefix}_BCOutlet.dat"
value = "cos(2)*cos(pi*y)"
"""


def nodal_values(path):
    """The points and POINT_DATA of a legacy VTK result file."""
    with open(path) as f:
        lines = f.read().split("\n")
    at = next(i for i, line in enumerate(lines) if line.startswith("POINTS"))
    n = int(lines[at].split()[1])
    points = np.array([[float(v) for v in lines[at + 1 + i].split()] for i in range(n)])
    at = next(i for i, line in enumerate(lines) if line.startswith("POINT_DATA"))
    values = np.array([float(lines[at + 3 + i]) for i in range(n)])
    return points, values


class ManufacturedSolution(support.TempDirTest):
    def test_converges_at_the_elements_order(self):
        meshgen = os.path.join(os.environ.get("FEM_BUILD_DIR", os.path.join(support.ROOT, "build")),
                               "fem_meshgen")
        for kind in support.PLANE_KINDS:
            with self.subTest(kind):
                order = 2 if kind.endswith("quad") else 1
                coarsest = 4 if order == 2 else 8
                # Triangles are straight-sided whatever the distortion; quadrilaterals are kept
                # parallelograms, as a random distortion at every level is no smooth family (the
                # 8-node element loses an order on one). The smooth curved meshes are the unit
                # tests' (test_coefficients).
                distort = "0.05" if kind.startswith("tri") else "0"
                errors = []
                for n in (coarsest, 2 * coarsest, 4 * coarsest):
                    folder = os.path.join(self.tmp, f"{kind}_{n}")
                    os.makedirs(folder)
                    subprocess.run([meshgen, kind, str(2 * n), str(n), "--distort", distort, folder],
                                   check=True, capture_output=True)
                    prefix = support.KINDS[kind].prefix
                    with open(os.path.join(folder, "problem.toml"), "w") as f:
                        f.write(PROBLEM.format(kind=kind, prefix=prefix))
                    run = subprocess.run([support.solver_exe(), "--problem", "problem.toml"], cwd=folder,
                                         capture_output=True, text=True, timeout=300)
                    self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                    X, u = nodal_values(os.path.join(folder, "MyParaviewFile.vtk"))
                    exact = np.sin(X[:, 0]) * np.cos(math.pi * X[:, 1])
                    errors.append(np.abs(u - exact).max())
                rates = [math.log2(errors[i - 1] / errors[i]) for i in (1, 2)]
                for rate in rates:
                    self.assertGreater(rate, order + 1 - 0.3, f"errors {errors}, rates {rates}")


if __name__ == "__main__":
    unittest.main()
