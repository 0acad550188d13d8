"""cmake --install into a temporary prefix: the installed tools run from there, beside the
examples and the README. The README's runs give what it shows, and its pages' links lead
somewhere."""

import glob
import os
import re
import shutil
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
        pages = [os.path.relpath(p, support.ROOT) for p in glob.glob(os.path.join(support.ROOT, "docs", "*.md"))]
        self.assertTrue(pages)
        for path in ["README.md", "docs/example.png", "examples/rectangle/InputMesh/Tri_Lin_Nodes.dat",
                     "examples/plate-with-hole/plate-with-hole.geo"] + pages:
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


def heading_anchor(heading):
    """The anchor a Markdown renderer gives a heading: lower case, punctuation dropped, blanks to '-'."""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


# Figures that change from run to run: the clock.
TIMINGS = [(re.compile(r"wall time [0-9.e+-]+ s"), "wall time T s"),
           (re.compile(r"Ellapsed [0-9]+ clicks \([0-9.e+-]+ seconds\)"), "Ellapsed C clicks (T seconds)")]


def without_timings(text):
    for pattern, replacement in TIMINGS:
        text = pattern.sub(replacement, text)
    return text


def console_blocks(text):
    """The README's console blocks as lists of (command, expected output lines)."""
    blocks = []
    for block in re.findall(r"```console\n(.*?)```", text, re.S):
        steps = []
        for line in block.split("\n")[:-1]:
            if line.startswith("$ "):
                steps.append((line[2:], []))
            else:
                steps[-1][1].append(line)
        blocks.append(steps)
    return blocks


def output_pattern(lines):
    """A regular expression of a command's shown output, a line '...' standing for any lines."""
    return "".join(r"(?:.*\n)*?" if line.strip() == "..." else re.escape(without_timings(line)) + r"\n"
                   for line in lines)


class Docs(support.TempDirTest):
    def test_links_lead_to_files_and_headings(self):
        pages = [os.path.join(support.ROOT, "README.md")] + glob.glob(os.path.join(support.ROOT, "docs", "*.md"))
        for page in pages:
            with open(page, encoding="utf-8") as f:
                text = f.read()
            for target in re.findall(r"\]\(([^)\s]+)\)", text):
                if re.match(r"[a-z]+:", target):
                    continue
                path, _, anchor = target.partition("#")
                path = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
                where = f"{os.path.relpath(page, support.ROOT)}: {target}"
                self.assertTrue(os.path.exists(path), where)
                if anchor:
                    with open(path, encoding="utf-8") as f:
                        headings = re.findall(r"^#+ (.*)$", f.read(), re.M)
                    self.assertIn(anchor, [heading_anchor(h) for h in headings], where)

    def test_readme_console_blocks_run_as_shown(self):
        # From a copy of the top of a clone: the runs write into the examples.
        build = os.environ.get("FEM_BUILD_DIR") or os.path.join(support.ROOT, "build")
        top = os.path.join(self.tmp, "clone")
        os.makedirs(top)
        shutil.copytree(os.path.join(support.ROOT, "examples"), os.path.join(top, "examples"),
                        ignore=shutil.ignore_patterns("*.vtk", "*.png"))
        os.symlink(os.path.join(support.ROOT, "tools"), os.path.join(top, "tools"))
        os.symlink(build, os.path.join(top, "build"))
        with open(os.path.join(support.ROOT, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        blocks = console_blocks(readme)
        self.assertGreaterEqual(len(blocks), 3)
        for steps in blocks:
            cwd = top
            for command, expected in steps:
                with self.subTest(command=command):
                    where = os.path.join(self.tmp, "cwd")
                    run = subprocess.run(["bash", "-c", 'eval "$1"; status=$?; pwd > "$2"; exit $status',
                                          "bash", command, where],
                                         cwd=cwd, capture_output=True, text=True, timeout=300)
                    self.assertEqual(run.returncode, 0, run.stdout[-2000:] + run.stderr[-2000:])
                    with open(where) as f:
                        cwd = f.read().strip()
                    shown = without_timings(run.stdout + run.stderr)
                    self.assertRegex(shown, "^" + output_pattern(expected) + r"\Z")


if __name__ == "__main__":
    unittest.main()
