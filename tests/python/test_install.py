"""cmake --install into a temporary prefix: the installed tools run from there, beside the
examples and the README."""

import os
import subprocess
import unittest

import support


class Install(support.TempDirTest):
    def test_installed_tools_examples_and_readme(self):
        build = os.environ.get("FEM_BUILD_DIR") or os.path.join(support.ROOT, "build")
        prefix = os.path.join(self.tmp, "usr")
        run = subprocess.run(["cmake", "--install", build, "--prefix", prefix],
                             capture_output=True, text=True, timeout=300)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        doc = os.path.join(prefix, "share", "doc", "fem_diffusion")
        for path in ("bin/fem_diffusion", "bin/fem_meshgen", "bin/fem-import-gmsh", "bin/fem-render"):
            self.assertTrue(os.access(os.path.join(prefix, path), os.X_OK), path)
        for path in ("README.md", "docs/example.png", "examples/rectangle/InputMesh/Tri_Lin_Nodes.dat",
                     "examples/plate-with-hole/plate-with-hole.geo"):
            self.assertTrue(os.path.isfile(os.path.join(doc, path)), path)
        self.assertTrue(os.access(os.path.join(doc, "examples", "make-examples.sh"), os.X_OK))

        # The installed tools find their module of element kinds, away from the source tree.
        msh = os.path.join(self.tmp, "rect.msh")
        support.rectangle_msh(msh)
        case = os.path.join(self.tmp, "case")
        run = support.run_tool(os.path.join(prefix, "bin", "fem-import-gmsh"), msh, "-o",
                               os.path.join(case, "InputMesh"), cwd=self.tmp)
        self.assertEqual(run.returncode, 0, run.stderr)
        solved = subprocess.run([os.path.join(prefix, "bin", "fem_diffusion")], cwd=case, text=True,
                                input=support.menu_answers("tri_linear"), capture_output=True, timeout=300)
        self.assertEqual(solved.returncode, 0, solved.stdout[-2000:])
        run = support.run_tool(os.path.join(prefix, "bin", "fem-render"), "--boundaries", cwd=case)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertTrue(os.path.isfile(os.path.join(case, "MyParaviewFile.png")))


if __name__ == "__main__":
    unittest.main()
