"""fem-import-gmsh on meshes that gmsh makes here and on a small hand-written MSH 2.2 file."""

import os
import shutil
import subprocess
import unittest

import support
from support import np, read_rows, run_tool, IMPORT_GMSH, KINDS

# A unit square at z = 2.5 in two triangles, node tags with gaps, node 99 in no element,
# the second triangle listed clockwise, the left side in two groups.
SQUARE_MSH22 = """$MeshFormat
2.2 0 8
$EndMeshFormat
$PhysicalNames
4
1 1 "inlet"
1 2 "outlet"
1 3 "dirichlet"
2 4 "domain"
$EndPhysicalNames
$Nodes
5
10 0 0 2.5
20 1 0 2.5
30 1 1 2.5
40 0 0.1 2.5
99 0.5 0.5 2.5
$EndNodes
$Elements
5
1 1 2 1 4 40 10
2 1 2 2 2 20 30
3 1 2 3 4 40 10
4 2 2 4 1 10 20 30
5 2 2 4 1 10 40 30
$EndElements
"""


def signed_areas(X, T):
    nc = 3 if T.shape[1] in (3, 6) else 4
    x, y = X[T[:, :nc] - 1, 0], X[T[:, :nc] - 1, 1]
    return 0.5 * (x * np.roll(y, -1, axis=1) - np.roll(x, -1, axis=1) * y).sum(axis=1)


# Mid-side node column and the two corner columns of its edge.
MID_SIDES = {6: [(3, 0, 1), (4, 1, 2), (5, 2, 0)],
             8: [(4, 0, 1), (5, 1, 2), (6, 2, 3), (7, 3, 0)]}


class Fixture(support.TempDirTest):
    def convert(self, msh, *options):
        out = os.path.join(self.tmp, "InputMesh")
        return out, run_tool(IMPORT_GMSH, msh, "-o", out, *options)

    def assert_refused(self, msh, phrase, *options):
        out, run = self.convert(msh, *options)
        self.assertEqual(run.returncode, 1, run.stdout)
        lines = run.stderr.splitlines()
        self.assertEqual(len(lines), 1, run.stderr)
        self.assertTrue(lines[0].startswith(f"Error: {msh}: "), lines[0])
        self.assertIn(phrase, lines[0])
        self.assertFalse(os.path.exists(out), "a refused mesh must write nothing")


class HandWrittenMesh(Fixture):
    def write(self, text):
        path = os.path.join(self.tmp, "square.msh")
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_tags_renumbered_unused_node_dropped_clockwise_turned(self):
        out, run = self.convert(self.write(SQUARE_MSH22))
        self.assertEqual(run.returncode, 0, run.stderr)
        expected = {"Nodes": "0.0 0.0\n1.0 0.0\n1.0 1.0\n0.0 0.1\n",
                    "Elements": "1 2 3\n1 3 4\n",
                    "BCInlet": "4 1\n", "BCOutlet": "2 3\n", "BCDir": "1\n4\n"}
        for key, text in expected.items():
            with open(os.path.join(out, f"Tri_Lin_{key}.dat")) as f:
                self.assertEqual(f.read(), text, key)
        self.assertIn("1 unused node(s) dropped", run.stdout)
        self.assertIn("1 turned counter-clockwise", run.stdout)
        self.assertTrue(run.stdout.endswith("answers: 2 tri 1\n"))

    def test_refusals(self):
        no_inlet_elements = SQUARE_MSH22.replace("5\n1 1 2 1 4 40 10\n", "4\n")
        cases = [
            ("varying z", SQUARE_MSH22.replace("30 1 1 2.5", "30 1 1 2.75"), "not flat"),
            ("a group of no element", no_inlet_elements, "physical group curve 1 'inlet' (inlet) holds no elements"),
            ("MSH 3", SQUARE_MSH22.replace("2.2 0 8", "3.0 0 8"), "is a MSH 3.0 file, which is not read here"),
            ("not a mesh", "hello\n", "is not a gmsh mesh: it does not start with $MeshFormat"),
        ]
        for label, text, phrase in cases:
            with self.subTest(label):
                self.assert_refused(self.write(text), phrase)


class GmshMeshes(Fixture):
    W, H = 2.0, 1.0
    CASES = [
        # label, rectangle_msh options, element kind
        ("linear triangles, MSH 4.1 ASCII", dict(), "tri_linear"),
        ("linear triangles saved with SaveAll, MSH 4.1 binary", dict(save_all=True, binary=True),
         "tri_linear"),
        ("6-node triangles, MSH 2.2 binary", dict(order=2, version=2.2, binary=True), "tri_quad"),
        ("6-node triangles clockwise with a lone point, MSH 4.1 binary",
         dict(order=2, clockwise=True, marker=True, binary=True), "tri_quad"),
        ("linear quadrilaterals clockwise, MSH 2.2 ASCII",
         dict(recombine=True, clockwise=True, version=2.2), "quad_linear"),
        ("8-node quadrilaterals, MSH 4.1 binary",
         dict(order=2, recombine=True, incomplete=True, binary=True), "quad_quad"),
        ("8-node quadrilaterals clockwise, MSH 2.2 ASCII",
         dict(order=2, recombine=True, incomplete=True, clockwise=True, version=2.2), "quad_quad"),
    ]

    def test_rectangles(self):
        for label, options, kind in self.CASES:
            with self.subTest(label):
                msh = os.path.join(self.tmp, "rect.msh")
                support.rectangle_msh(msh, width=self.W, height=self.H, **options)
                out, run = self.convert(msh)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertTrue(run.stdout.endswith(f"solve with: fem_diffusion --input {out} --kind {kind}\n"
                                                    f"answers: {KINDS[kind].answers}\n"), run.stdout)
                self.assertEqual("turned counter-clockwise" in run.stdout,
                                 options.get("clockwise", False), run.stdout)
                self.assertEqual("1 unused node(s) dropped" in run.stdout,
                                 options.get("marker", False), run.stdout)
                self.check_folder(out, kind)

    def check_folder(self, out, kind):
        path = lambda key: os.path.join(out, f"{KINDS[kind].prefix}_{key}.dat")  # noqa: E731
        with open(path("Nodes")) as f:
            tokens = f.read().split()
        self.assertEqual(tokens, [repr(float(t)) for t in tokens], "coordinates as shortest round trip")
        X = np.array(read_rows(path("Nodes")))
        T = np.array(read_rows(path("Elements"), int))
        self.assertEqual(X.shape[1], 2)
        self.assertEqual(T.shape[1], KINDS[kind].nodes_per_element)
        self.assertEqual(sorted(set(T.ravel())), list(range(1, len(X) + 1)),
                         "every node used and numbered from 1")
        self.assertTrue((signed_areas(X, T) > 0).all(), "every element counter-clockwise")
        self.assertAlmostEqual(signed_areas(X, T).sum(), self.W * self.H, places=9)
        for mid, a, b in MID_SIDES.get(T.shape[1], []):
            np.testing.assert_allclose(X[T[:, mid] - 1], 0.5 * (X[T[:, a] - 1] + X[T[:, b] - 1]),
                                       atol=1e-12, err_msg="mid-side node order")
        quadratic = KINDS[kind].nodes_per_edge == 3
        for key, x in (("BCInlet", 0.0), ("BCOutlet", self.W)):
            E = np.array(read_rows(path(key), int))
            self.assertEqual(E.shape[1], KINDS[kind].nodes_per_edge)
            ends = X[E[:, [0, -1]] - 1]
            self.assertTrue((ends[:, :, 0] == x).all(), key)
            self.assertAlmostEqual(np.abs(ends[:, 1, 1] - ends[:, 0, 1]).sum(), self.H, places=12)
            if quadratic:  # end, middle, end
                np.testing.assert_allclose(X[E[:, 1] - 1], ends.mean(axis=1), atol=1e-12)
        D = [r[0] for r in read_rows(path("BCDir"), int)]
        self.assertEqual(D, [i + 1 for i in np.flatnonzero(X[:, 0] == 0.0)], "sorted, no repeats")

    def test_groups_by_number_case_and_shared_curves(self):
        # The left side in an unnamed group 7 and in 'wall': an entity of two groups.
        groups = ((7, "left"), ("wall", "left"), ("Outlet", "right"))
        for label, options in (("MSH 4.1 ASCII", dict()), ("MSH 4.1 binary", dict(binary=True)),
                               ("MSH 2.2 binary", dict(version=2.2, binary=True))):
            with self.subTest(label):
                msh = os.path.join(self.tmp, "rect.msh")
                support.rectangle_msh(msh, width=self.W, height=self.H, groups=groups, **options)
                out, run = self.convert(msh, "--inlet", "7", "--dirichlet", "WALL")
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn("inlet edges: 4 (group curve 7)\n", run.stdout)
                self.assertIn("outlet edges: 4 (group curve 9 'Outlet', matched ignoring case)\n", run.stdout)
                self.assertIn("dirichlet nodes: 5 (group curve 8 'wall', matched ignoring case)\n", run.stdout)
                self.check_folder(out, "tri_linear")

    def test_a_surface_in_no_physical_group_is_reported_missing(self):
        # gmsh saves only the elements of physical groups: the left surface is not in the file.
        msh = os.path.join(self.tmp, "rect.msh")
        support.rectangle_msh(msh, split=True, groups=(("inlet", "middle"), ("outlet", "right"), ("dirichlet", "right")),
                              surface_groups=(("domain", (1,)),))
        out, run = self.convert(msh)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("  note: surface 1 of the model is in no physical surface, and gmsh saved none of its "
                      "elements: not part of the domain (add it to a Physical Surface to solve on it)\n", run.stdout)
        X = np.array(read_rows(os.path.join(out, "Tri_Lin_Nodes.dat")))
        self.assertEqual(X[:, 0].min(), 1.0, "the right half only")

    def test_no_inlet_and_no_outlet_write_empty_lists(self):
        msh = os.path.join(self.tmp, "rect.msh")
        support.rectangle_msh(msh, groups=(("dirichlet", "left"),))
        out, run = self.convert(msh, "--no-inlet", "--no-outlet")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("inlet edges: none (--no-inlet: no flux enters)", run.stdout)
        self.assertIn("outlet edges: none (--no-outlet: no flux leaves)", run.stdout)
        for key in ("BCInlet", "BCOutlet"):
            self.assertEqual(os.path.getsize(os.path.join(out, f"Tri_Lin_{key}.dat")), 0)
        self.assertGreater(len(read_rows(os.path.join(out, "Tri_Lin_BCDir.dat"))), 0)

    def test_folder_keeps_only_the_kind_written(self):
        out = os.path.join(self.tmp, "InputMesh")
        os.makedirs(out)
        earlier = ["Tri_Quad_Nodes.dat", "Tri_Quad_BCDir.dat", "Tri_Lin_Nodes.dat", "Tetra_Lin_BCInlet.dat",
                   ".Quad_Lin_Nodes.dat.tmp"]
        for name in earlier + ["notes.txt"]:
            with open(os.path.join(out, name), "w") as f:
                f.write("0 0\n")
        msh = os.path.join(self.tmp, "rect.msh")
        support.rectangle_msh(msh, groups=(("dirichlet", "left"),))
        _, run = self.convert(msh)  # refused for its missing inlet: the folder stays as it was
        self.assertEqual(run.returncode, 1)
        self.assertEqual(sorted(os.listdir(out)), sorted(earlier + ["notes.txt"]))

        _, run = self.convert(msh, "--no-inlet", "--no-outlet")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("removed from " + out + ", as files of another kind: Tri_Quad_Nodes.dat, "
                      "Tri_Quad_BCDir.dat, Tetra_Lin_BCInlet.dat\n", run.stdout)
        lin = [f"Tri_Lin_{p}.dat" for p in ("Nodes", "Elements", "BCInlet", "BCOutlet", "BCDir")]
        self.assertEqual(sorted(os.listdir(out)), sorted(lin + ["notes.txt"]))

        # Tetrahedra: only their nodes and elements; three-dimensional runs stop after assembly.
        msh = os.path.join(self.tmp, "box.msh")
        support.box_msh(msh)
        _, run = self.convert(msh)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("three-dimensional runs stop after assembly", run.stdout)
        self.assertIn("removed from " + out + ", as files of another kind: " + ", ".join(lin), run.stdout)
        self.assertTrue(run.stdout.endswith("answers: 3 1\n"), run.stdout)
        self.assertEqual(sorted(os.listdir(out)), ["Tetra_Lin_Elements.dat", "Tetra_Lin_Nodes.dat", "notes.txt"])
        X = np.array(read_rows(os.path.join(out, "Tetra_Lin_Nodes.dat")))
        T = np.array(read_rows(os.path.join(out, "Tetra_Lin_Elements.dat"), int)) - 1
        self.assertEqual(X.shape[1], 3)
        # The reference corners are e1, e2, e3 and the origin (node 3).
        J = np.stack([X[T[:, i]] - X[T[:, 3]] for i in range(3)], axis=1)
        volumes = np.linalg.det(J) / 6
        self.assertTrue((volumes > 0).all())
        self.assertAlmostEqual(volumes.sum(), 1.0, places=9)

    def test_refusals(self):
        default = (("inlet", "left"), ("outlet", "right"), ("dirichlet", "left"))
        listed = "(groups present: curve 1 'outlet', curve 2 'dirichlet', surface 3 'domain')"
        cases = [
            # label, rectangle_msh options, options of the tool, phrase of the message
            ("9-node quadrilaterals", dict(order=2, recombine=True), (), "Mesh.SecondOrderIncomplete=1"),
            ("triangles and quadrilaterals", dict(split=True, recombine=True), (), "recombine all"),
            ("no dirichlet group", dict(groups=default[:2]), (),
             "no physical group named 'dirichlet' for the dirichlet (groups present: curve 1 'inlet', "
             "curve 2 'outlet', surface 3 'domain'); without Dirichlet nodes the system is singular"),
            ("no inlet group", dict(groups=default[1:]), (),
             f"no physical group named 'inlet' for the inlet {listed}; if the mesh has no inlet, "
             "say so with --no-inlet"),
            ("no outlet group", dict(groups=(("inlet", "left"), ("dirichlet", "left"))), ("--no-inlet",),
             "no physical group named 'outlet' for the outlet (groups present: curve 1 'inlet', "
             "curve 2 'dirichlet', surface 3 'domain'); if the mesh has no outlet, say so with --no-outlet"),
            ("a misspelt inlet", dict(), ("--inlet", "inelt"), "no physical group named 'inelt'"),
            ("names differing only in case", dict(groups=(("Inlet", "left"), ("INLET", "left"))), (),
             "curve 1 'Inlet', curve 2 'INLET' differ from it only in case"),
            ("a number of no group", dict(), ("--dirichlet", "9"), "no physical group numbered 9 among "
             "the points or curves for the dirichlet"),
            ("the surface's number", dict(), ("--dirichlet", "4"), "no physical group numbered 4"),
            ("a surface as inlet", dict(), ("--inlet", "domain"),
             "physical group surface 4 'domain' (inlet) is not one of the curves"),
            ("SaveAll, MSH 2.2", dict(save_all=True, version=2.2), (),
             "was saved with Mesh.SaveAll (-save_all), which in MSH 2.2 keeps no physical group"),
            ("MSH 4.0", dict(version=4.0), (), "is a MSH 4.0 file, which is not read here: save it as MSH 4.1"),
            ("MSH 1", dict(version=1), (), "is a MSH 1.0 file"),
            ("an inlet inside", dict(split=True, groups=(("inlet", "middle"),) + default[1:]), (),
             "physical group curve 1 'inlet' (inlet): 4 of its 4 edges are inside the domain, between two "
             "elements (the first at 1, 0.125): the inlet must lie on the boundary of the domain"),
            ("no physical group at all", dict(groups=(), surface_groups=()), (),
             "(groups present: none); the mesh has no physical groups at all: name the parts in gmsh"),
        ]
        for label, options, cli, phrase in cases:
            with self.subTest(label):
                msh = os.path.join(self.tmp, "bad.msh")
                support.rectangle_msh(msh, **options)
                self.assert_refused(msh, phrase, *cli)

    def test_interpreter_without_the_modules(self):
        # -S leaves out the site packages, where Debian's numpy and meshio are; an interpreter of
        # another path is named and /usr/bin/python3 recommended.
        python = os.path.join(self.tmp, "python3")
        os.symlink(support.PYTHON, python)
        for tool, name in ((IMPORT_GMSH, "fem-import-gmsh"), (support.RENDER, "fem-render")):
            for exe, phrase in ((support.PYTHON, "install the Debian package python3-numpy"),
                                (python, f"is missing from {python}: run the tool with /usr/bin/python3")):
                with self.subTest(tool=name, interpreter=exe):
                    run = subprocess.run([exe, "-S", tool, "input"], cwd=self.tmp,
                                         capture_output=True, text=True, timeout=60)
                    self.assertEqual(run.returncode, 1)
                    self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
                    self.assertTrue(run.stderr.startswith(f"Error: {name}: the Python module numpy "
                                                          "is missing"), run.stderr)
                    self.assertIn(phrase, run.stderr)


class ProblemFiles(Fixture):
    """With a value for a group the importer writes a problem: group files, regions, problem.toml."""
    W, H = 2.0, 1.0
    SIDES = (("left", "left"), ("right", "right"), ("top", "top"), ("bottom", "bottom"))
    # Two surfaces, steel on the left half and copper on the right.
    TWO = dict(split=True, groups=SIDES, surface_groups=(("steel", (0,)), ("copper", (1,))))
    DATA = ("--dirichlet", "left=20", "--dirichlet", "bottom=20+30*x", "--flux", "right=-5",
            "--robin", "top=10, min(x, 1)", "--conductivity", "copper=400", "--source", "steel=1e3*exp(-x^2)")

    def problem(self, out):
        tomllib = support.require("tomllib")
        with open(os.path.join(os.path.dirname(out), "problem.toml"), "rb") as f:
            return tomllib.load(f)

    def test_every_flag_on_every_plane_kind(self):
        kinds = [("tri_linear", dict()), ("tri_quad", dict(order=2, version=2.2)),
                 ("quad_linear", dict(recombine="all")),
                 ("quad_quad", dict(order=2, recombine="all", incomplete=True, binary=True))]
        for kind, options in kinds:
            with self.subTest(kind):
                msh = os.path.join(self.tmp, "two.msh")
                support.rectangle_msh(msh, width=self.W, height=self.H, **dict(self.TWO, **options))
                out, run = self.convert(msh, *self.DATA)
                self.assertEqual(run.returncode, 0, run.stderr)
                problem = os.path.join(self.tmp, "problem.toml")
                self.assertTrue(run.stdout.endswith(f"solve with: fem_diffusion --problem {problem}\n"),
                                run.stdout)
                self.assertEqual(self.problem(out), {
                    "mesh": {"kind": kind, "folder": "InputMesh", "regions": "InputMesh/regions.dat"},
                    "dirichlet": [{"name": "left", "nodes": "InputMesh/left_nodes.dat", "value": 20.0},
                                  {"name": "bottom", "nodes": "InputMesh/bottom_nodes.dat", "value": "20+30*x"}],
                    "flux": [{"name": "right", "edges": "InputMesh/right_edges.dat", "value": -5.0}],
                    "robin": [{"name": "top", "edges": "InputMesh/top_edges.dat", "h": 10.0, "u_ext": "min(x, 1)"}],
                    "material": [{"name": "steel", "region": 5, "conductivity": 1.0, "source": "1e3*exp(-x^2)"},
                                 {"name": "copper", "region": 6, "conductivity": 400.0}]})
                prefix = KINDS[kind].prefix
                self.assertEqual(sorted(os.listdir(out)), sorted([
                    f"{prefix}_Nodes.dat", f"{prefix}_Elements.dat", "left_nodes.dat", "bottom_nodes.dat",
                    "right_edges.dat", "top_edges.dat", "regions.dat"]))
                X = np.array(read_rows(os.path.join(out, f"{prefix}_Nodes.dat")))
                T = np.array(read_rows(os.path.join(out, f"{prefix}_Elements.dat"), int))
                for name, axis, at in (("left", 0, 0.0), ("bottom", 1, 0.0)):
                    nodes = np.array(read_rows(os.path.join(out, f"{name}_nodes.dat"), int))[:, 0]
                    self.assertEqual(sorted(nodes), list(np.flatnonzero(np.abs(X[:, axis] - at) < 1e-12) + 1))
                for name, axis, at in (("right", 0, self.W), ("top", 1, self.H)):
                    E = np.array(read_rows(os.path.join(out, f"{name}_edges.dat"), int))
                    self.assertEqual(E.shape[1], KINDS[kind].nodes_per_edge)
                    np.testing.assert_allclose(X[E - 1, axis], at, atol=1e-12)
                    length = np.abs(X[E[:, -1] - 1, 1 - axis] - X[E[:, 0] - 1, 1 - axis]).sum()
                    self.assertAlmostEqual(length, self.H if axis == 0 else self.W, places=12)
                regions = np.array(read_rows(os.path.join(out, "regions.dat"), int))[:, 0]
                self.assertEqual(len(regions), len(T))
                centre = X[T - 1, 0].mean(axis=1)
                np.testing.assert_array_equal(regions, np.where(centre < self.W / 2, 5, 6))
                self.assertIn("region 5 'steel': ", run.stdout)
                self.assertIn("conductivity 1 (not named), source 1e3*exp(-x^2)", run.stdout)

    def test_classic_files_as_before_and_no_problem_file(self):
        msh = os.path.join(self.tmp, "rect.msh")
        support.rectangle_msh(msh)
        out, run = self.convert(msh, "--dirichlet", "dirichlet", "--inlet", "inlet")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "problem.toml")))
        self.assertEqual(sorted(os.listdir(out)),
                         sorted(f"Tri_Lin_{p}.dat" for p in ("Nodes", "Elements", "BCInlet", "BCOutlet", "BCDir")))

        # A problem import into the same folder leaves no classic list for the solver to mistake.
        out, run = self.convert(msh, "--dirichlet", "3=0", "--flux", "1=-1")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("removed from " + out + ", as files the problem does not use: "
                      "Tri_Lin_BCInlet.dat, Tri_Lin_BCOutlet.dat, Tri_Lin_BCDir.dat", run.stdout)
        problem = self.problem(out)
        self.assertEqual([g["name"] for g in problem["dirichlet"] + problem["flux"]], ["dirichlet", "inlet"])

    def test_unnamed_groups_a_folder_elsewhere_and_no_surface_group(self):
        # Curves 7 and 8 without names, the domain saved with SaveAll: its elements in no group.
        msh = os.path.join(self.tmp, "rect.msh")
        support.rectangle_msh(msh, groups=((7, "left"), (8, "right")), save_all=True, surface_groups=())
        out = os.path.join(self.tmp, "case", "mesh")
        run = run_tool(IMPORT_GMSH, msh, "-o", out, "--dirichlet", "7=1", "--robin", "8=2,0")
        self.assertEqual(run.returncode, 0, run.stderr)
        problem = self.problem(out)
        self.assertEqual(problem["mesh"]["folder"], "mesh")
        self.assertEqual(problem["dirichlet"][0]["nodes"], "mesh/curve_7_nodes.dat")
        self.assertEqual(problem["robin"][0]["name"], "curve 8")
        self.assertEqual(problem["material"], [{"name": "no physical surface", "region": 0, "conductivity": 1.0}])
        regions = set(np.array(read_rows(os.path.join(out, "regions.dat"), int))[:, 0])
        self.assertEqual(regions, {0})

    def test_refusals(self):
        sides = dict(groups=self.SIDES)
        shared = dict(groups=self.SIDES, surface_groups=(("domain", (0,)), ("all", (0,))))
        cases = [
            # label, rectangle_msh options, options of the tool, phrase of the message
            ("an unknown name", sides, ("--flux", "rihgt=1"),
             "no physical group named 'rihgt' for the --flux (groups present: curve 1 'left', "),
            ("an unknown number", sides, ("--dirichlet", "9=0"),
             "no physical group numbered 9 among the points or curves for the --dirichlet"),
            ("no value", sides, ("--flux", "right"), "--flux right: expected NAME=VALUE"),
            ("an empty value", sides, ("--source", "domain="), "--source domain=: '' is not a number or an "
             "expression: is empty"),
            ("a bad operator", sides, ("--dirichlet", "left=20+*x"),
             "--dirichlet left=20+*x: '20+*x' is not a number or an expression: unexpected '*' at position 4"),
            ("an unknown variable", sides, ("--flux", "right=2*t"),
             'unknown name "t" at position 3 (the variables are x, y; the constants pi and e)'),
            ("z in the plane", sides, ("--flux", "right=z"), 'unknown name "z"'),
            ("an open parenthesis", sides, ("--flux", "right=sin(x"), "')' expected, found the end at position 6"),
            ("a function's arguments", sides, ("--flux", "right=exp(x,y)"), "exp takes 1 argument, not 2"),
            ("nan", sides, ("--flux", "right=nan"), 'unknown name "nan"'),
            ("an overflow", sides, ("--flux", "right=1e999"), "--flux right=1e999: 1e999 is not a finite number"),
            ("robin with one value", sides, ("--robin", "top=10"), "--robin top=10: expected NAME=H,UEXT"),
            ("a negative h", sides, ("--robin", "top=-1,20"), "h = -1 is negative"),
            ("a conductivity of 0", sides, ("--conductivity", "domain=0"), "the conductivity must be positive"),
            ("a curve as a region", sides, ("--conductivity", "left=2"),
             "physical group curve 1 'left' (--conductivity) is not one of the surfaces: --conductivity "
             "names a region, a physical surface of the domain"),
            ("a surface as a flux", sides, ("--flux", "domain=2"),
             "physical group surface 5 'domain' (--flux) is not one of the curves"),
            ("a group named twice", sides, ("--dirichlet", "left=1", "--robin", "left=1,2"),
             "physical group curve 1 'left' is named twice, by --dirichlet and --robin"),
            ("a source given twice", sides, ("--source", "domain=1", "--source", "domain=2"),
             "physical group surface 5 'domain' is given source twice"),
            ("two values at a corner", sides, ("--dirichlet", "left=20", "--dirichlet", "bottom=80"),
             "node 1 (at 0, 0) is in the Dirichlet groups 'left' (u = 20) and 'bottom' (u = 80)"),
            ("a classic flag", sides, ("--inlet", "left", "--flux", "right=1"),
             "--inlet and --no-inlet write the classic files; a problem names its flux groups with --flux"),
            ("a classic --dirichlet", sides, ("--dirichlet", "left", "--flux", "right=1"),
             "--dirichlet left: expected NAME=VALUE"),
            ("a flux inside", dict(groups=self.SIDES + (("middle", "middle"),), split=True),
             ("--dirichlet", "left=0", "--flux", "middle=1"), "edges are inside the domain, between two "
             "elements (the first at 1, 0.125): a flux or Robin group must lie on the boundary of the domain"),
            ("an element in two surfaces", shared, ("--flux", "right=1"),
             "is in two physical surfaces, surface 5 'domain' and surface 6 'all'"),
        ]
        for label, options, cli, phrase in cases:
            with self.subTest(label):
                msh = os.path.join(self.tmp, "bad.msh")
                support.rectangle_msh(msh, **options)
                self.assert_refused(msh, phrase, *cli)
                self.assertFalse(os.path.exists(os.path.join(self.tmp, "problem.toml")))


# The corners of a tetrahedron's mid-edge nodes 4 to 9, and of a face's 3 to 5.
TET_MID_EDGES = [(4, 0, 1), (5, 1, 2), (6, 2, 0), (7, 0, 3), (8, 1, 3), (9, 2, 3)]
FACE_MID_EDGES = [(3, 0, 1), (4, 1, 2), (5, 2, 0)]


class VolumeProblem(Fixture):
    """A problem of a volume mesh: faces of physical surfaces, regions of physical volumes."""

    def test_linear_and_quadratic_tetrahedra(self):
        tomllib = support.require("tomllib")
        for kind, order in (("tet_linear", 1), ("tet_quad", 2)):
            with self.subTest(kind):
                msh = os.path.join(self.tmp, "boxes.msh")
                support.two_boxes_msh(msh, order)
                out, run = self.convert(msh, "--dirichlet", "cold=0", "--dirichlet", "corner=0",
                                        "--robin", "hot=10,20+z", "--conductivity", "copper=400",
                                        "--source", "steel=x*y*z")
                self.assertEqual(run.returncode, 0, run.stderr)
                with open(os.path.join(self.tmp, "problem.toml"), "rb") as f:
                    problem = tomllib.load(f)
                self.assertEqual(problem["mesh"]["kind"], kind)
                self.assertEqual(problem["robin"], [{"name": "hot", "faces": "InputMesh/hot_faces.dat",
                                                     "h": 10.0, "u_ext": "20+z"}])
                self.assertEqual([d["name"] for d in problem["dirichlet"]], ["cold", "corner"])
                self.assertEqual([(m["name"], m["conductivity"], m.get("source")) for m in problem["material"]],
                                 [("steel", 1.0, "x*y*z"), ("copper", 400.0, None)])
                prefix = KINDS[kind].prefix
                X = np.array(read_rows(os.path.join(out, f"{prefix}_Nodes.dat")))
                T = np.array(read_rows(os.path.join(out, f"{prefix}_Elements.dat"), int)) - 1
                self.assertEqual(T.shape[1], KINDS[kind].nodes_per_element)
                J = np.stack([X[T[:, c]] - X[T[:, 3]] for c in range(3)], axis=1)
                volumes = np.linalg.det(J) / 6
                self.assertTrue((volumes > 0).all(), "corners at e1, e2, e3 and the origin (node 3)")
                self.assertAlmostEqual(volumes.sum(), 2.0, places=9)
                for mid, a, b in TET_MID_EDGES[:T.shape[1] - 4]:
                    np.testing.assert_allclose(X[T[:, mid]], (X[T[:, a]] + X[T[:, b]]) / 2, atol=1e-12)
                F = np.array(read_rows(os.path.join(out, "hot_faces.dat"), int)) - 1
                self.assertEqual(F.shape[1], 3 * order)
                np.testing.assert_allclose(X[F, 0], 2.0, atol=1e-12)
                for mid, a, b in FACE_MID_EDGES[:F.shape[1] - 3]:
                    np.testing.assert_allclose(X[F[:, mid]], (X[F[:, a]] + X[F[:, b]]) / 2, atol=1e-12)
                a, b, c = (X[F[:, k]] for k in range(3))
                self.assertAlmostEqual(0.5 * np.linalg.norm(np.cross(b - a, c - a), axis=1).sum(), 1.0, places=9)
                corners = [set(t) for t in T[:, :4].tolist()]
                self.assertTrue(all(any(set(f) <= c for c in corners) for f in F[:, :3].tolist()),
                                "each face a face of an element")
                corner = np.array(read_rows(os.path.join(out, "corner_nodes.dat"), int))[:, 0] - 1
                np.testing.assert_allclose(X[corner], [[0, 0, 0]])
                regions = np.array(read_rows(os.path.join(out, "regions.dat"), int))[:, 0]
                steel = problem["material"][0]["region"]
                np.testing.assert_array_equal(regions == steel, X[T[:, :4], 0].mean(axis=1) < 1)

    def test_refusals(self):
        cases = [
            ("a volume as a flux", ("--flux", "steel=1"),
             "physical group volume 3 'steel' (--flux) is not one of the surfaces"),
            ("a surface as a region", ("--conductivity", "hot=1"),
             "physical group surface 2 'hot' (--conductivity) is not one of the volumes: --conductivity "
             "names a region, a physical volume of the domain"),
            ("a variable w", ("--flux", "hot=w"), 'unknown name "w" at position 1 (the variables are x, y, z;'),
        ]
        msh = os.path.join(self.tmp, "boxes.msh")
        support.two_boxes_msh(msh, 2)
        for label, cli, phrase in cases:
            with self.subTest(label):
                self.assert_refused(msh, phrase, *cli)
        self.assert_refused(msh, "holds quadratic tetrahedra, but only linear tetrahedra can be solved")
        # Faces between the two volumes: a Dirichlet group may hold them, a flux or Robin group not.
        for order in (1, 2):
            support.two_boxes_msh(msh, order, middle=True)
            for flag, value in (("--flux", "1"), ("--robin", "1,0")):
                with self.subTest(order=order, flag=flag):
                    self.assert_refused(msh, "faces are inside the domain, between two elements (the first at 1, ",
                                        "--dirichlet", "cold=0", flag, f"middle={value}")
            out, run = self.convert(msh, "--dirichlet", "middle=0", "--robin", "cold=1,2")
            self.assertEqual(run.returncode, 0, run.stderr)
            shutil.rmtree(out)


if __name__ == "__main__":
    unittest.main()
