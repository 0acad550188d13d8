"""Problems written by fem-import-gmsh from gmsh meshes, solved as they stand by the real program,
against their closed forms."""

import os
import subprocess
import unittest

import support
from support import np, run_tool, IMPORT_GMSH

meshio = support.require("meshio")

SIDES = (("left", "left"), ("right", "right"), ("top", "top"), ("bottom", "bottom"))
MESHES = {
    "tri_linear": dict(),
    "tri_quad": dict(order=2, version=2.2),
    "quad_linear": dict(recombine="all"),
    "quad_quad": dict(order=2, recombine="all", incomplete=True),
}
# The rectangle [0, 2] x [0, 1], top and bottom insulated, and u along x in closed form.
CASES = [
    # label, the importer's options, u(x)
    ("a Dirichlet expression", ("--dirichlet", "left=20", "--dirichlet", "right=20+30*x"),
     lambda x: 20 + 30 * x),
    # k du/dx = -h (u(2) - u_ext) at x = 2 with u = a x: a = h u_ext / (k + 2 h) = 1.
    ("a convecting side", ("--dirichlet", "left=0", "--robin", "right=1,3"), lambda x: x),
    # The flux k du/dx continuous: 1 a1 = 3 a2 with a1 + a2 = 1.
    ("two materials", ("--dirichlet", "left=0", "--dirichlet", "right=1", "--conductivity", "copper=3"),
     lambda x: np.where(x < 1, 0.75 * x, 0.75 + 0.25 * (x - 1))),
    # -u'' = 2 with u(0) = 0 and x = 2 insulated: u = x (4 - x), the source's integral leaving at x = 0.
    ("a source", ("--dirichlet", "left=0", "--source", "steel=2", "--source", "copper=2"),
     lambda x: x * (4 - x)),
]


class SolveProblems(support.TempDirTest):
    def test_closed_forms_on_every_plane_kind(self):
        for kind, options in MESHES.items():
            msh = os.path.join(self.tmp, f"{kind}.msh")
            support.rectangle_msh(msh, width=2.0, height=1.0, size=0.25, split=True, groups=SIDES,
                                  surface_groups=(("steel", (0,)), ("copper", (1,))), **options)
            for label, flags, exact in CASES:
                with self.subTest(kind=kind, case=label):
                    case = os.path.join(self.tmp, kind, label.replace(" ", "-"))
                    run = run_tool(IMPORT_GMSH, msh, "-o", os.path.join(case, "InputMesh"), *flags)
                    self.assertEqual(run.returncode, 0, run.stderr)
                    self.assertTrue(run.stdout.endswith(f"solve with: fem_diffusion --problem "
                                                        f"{os.path.join(case, 'problem.toml')}\n"))
                    solved = subprocess.run([support.solver_exe(), "--problem", "problem.toml"], cwd=case,
                                            capture_output=True, text=True, timeout=300)
                    self.assertEqual(solved.returncode, 0, solved.stdout[-1500:] + solved.stderr)
                    mesh = meshio.vtk.read(os.path.join(case, "MyParaviewFile.vtk"))
                    u = np.ravel(mesh.point_data["Ux"])
                    # The result holds u in single precision. The quadratic u of the source is
                    # exact on 6-node triangles only: gmsh's quadrilaterals are no parallelograms.
                    exactly = label != "a source" or kind == "tri_quad"
                    np.testing.assert_allclose(u, exact(mesh.points[:, 0]), rtol=1e-6,
                                               atol=1e-6 if exactly else 0.05)


if __name__ == "__main__":
    unittest.main()
