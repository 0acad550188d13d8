"""scripts/deps.sh against a stand-in dpkg and apt: which packages each set asks for, and that
an installed ParaView is neither removed nor fought with."""

import os
import subprocess
import unittest

import support

DEPS = os.path.join(support.ROOT, "scripts", "deps.sh")
EXAMPLE = {"g++", "cmake", "make", "libeigen3-dev", "libsuitesparse-dev", "libopenblas-dev",
           "libopenblas0-serial", "libhypre-dev", "libmuparser-dev", "libtomlplusplus-dev"}
TEST_ONLY = {"libgtest-dev", "libbenchmark-dev", "python3-meshio", "python3-matplotlib", "gmsh",
             "python3-gmsh", "valgrind", "clang", "libclang-rt-14-dev"}


class Deps(support.TempDirTest):
    def run_deps(self, installed, *args):
        """Runs deps.sh as root where exactly `installed` is installed; returns the status and
        the packages given to apt-get install."""
        bin_dir = os.path.join(self.tmp, "bin")
        os.makedirs(bin_dir, exist_ok=True)
        log = os.path.join(self.tmp, "apt.log")
        stand_ins = {
            "dpkg-query": 'grep -qx "${!#}" "$INSTALLED" && printf "install ok installed"; exit 0',
            "apt-get": 'echo "$@" >>"$APT_LOG"',
            "id": "echo 0",
        }
        for name, body in stand_ins.items():
            path = os.path.join(bin_dir, name)
            with open(path, "w") as f:
                f.write(f"#!/bin/bash\n{body}\n")
            os.chmod(path, 0o755)
        with open(os.path.join(self.tmp, "installed"), "w") as f:
            f.writelines(p + "\n" for p in installed)
        if os.path.exists(log):
            os.remove(log)
        env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}", APT_LOG=log,
                   INSTALLED=os.path.join(self.tmp, "installed"))
        run = subprocess.run(["bash", DEPS, *args], env=env, capture_output=True, text=True, timeout=60)
        asked = set()
        if os.path.exists(log):
            with open(log) as f:
                for line in f:
                    words = line.split()
                    if "install" in words:
                        self.assertIn("--no-remove", words)
                        asked |= {w for w in words[words.index("install") + 1:] if not w.startswith("-")}
        return run.returncode, asked

    def test_sets_and_paraview(self):
        everything = EXAMPLE | TEST_ONLY
        cases = [
            # label, installed, arguments, packages asked for
            ("example set on a bare machine", set(), ("example",), EXAMPLE),
            ("test set on a bare machine", set(), (), everything | {"python3-vtk9"}),
            ("nothing missing", everything | {"python3-vtk9"}, (), set()),
            ("ParaView with its Python modules", everything | {"paraview", "python3-paraview"}, (), set()),
            ("ParaView without them", everything | {"paraview"}, ("test",), {"python3-paraview"}),
            ("ParaView without them, python3-vtk9 kept", everything | {"paraview", "python3-vtk9"}, (),
             set()),
        ]
        for label, installed, args, expected in cases:
            with self.subTest(label):
                status, asked = self.run_deps(installed, *args)
                self.assertEqual(status, 0)
                self.assertEqual(asked, expected)
        status, _ = self.run_deps(set(), "everything")
        self.assertEqual(status, 2)


if __name__ == "__main__":
    unittest.main()
