#!/usr/bin/python3
"""Checks the includes of src/: no file includes a header of a layer above its own, and no
headers include each other in a circle. The build refuses the first as well (a layer sees only
the headers below it); this names the file and line. Exit status 1 on any finding.

  scripts/check-includes.py [SRC_DIR]
"""
import os
import re
import sys

# Lowest first, as src/CMakeLists.txt links them; io and problem see neither ranks nor solvers.
BELOW = {
    "base": set(),
    "mesh": {"base"},
    "fem": {"base", "mesh"},
    "problem": {"base", "mesh", "fem"},
    "solvers": {"base", "mesh", "fem"},
    "ranks": {"base", "mesh", "fem", "solvers"},
    "io": {"base", "mesh", "fem"},
    "app": {"base", "mesh", "fem", "problem", "solvers", "ranks", "io"},
}


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    layer_of, includes = {}, {}
    for layer in sorted(os.listdir(src)):
        folder = os.path.join(src, layer)
        if not os.path.isdir(folder):
            continue
        if layer not in BELOW:
            print(f"Error: {folder}: a folder that is no known layer")
            return 1
        for name in sorted(os.listdir(folder)):
            if name.endswith((".h", ".cpp")):
                layer_of[name] = layer
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    includes[name] = [(i + 1, m.group(1)) for i, line in enumerate(f)
                                      if (m := re.match(r'\s*#\s*include\s+"([^"]+)"', line))]
    findings = []
    for name, lines in includes.items():
        for line, header in lines:
            target = layer_of.get(header)
            if target and target != layer_of[name] and target not in BELOW[layer_of[name]]:
                findings.append(f"{layer_of[name]}/{name}:{line}: includes {target}/{header}, "
                                f"a layer above {layer_of[name]}")
    # Circles among the headers, by depth-first search.
    state = {}

    def visit(name, path):
        state[name] = "open"
        for _, header in includes.get(name, []):
            if header not in includes:
                continue
            if state.get(header) == "open":
                findings.append("a circle of includes: " + " -> ".join(path[path.index(header):] + [header]))
            elif header not in state:
                visit(header, path + [header])
        state[name] = "done"

    for name in includes:
        if name not in state:
            visit(name, [name])
    for finding in findings:
        print("Error: " + finding)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
