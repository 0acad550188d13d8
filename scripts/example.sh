#!/usr/bin/env bash
# Builds the solver and runs it on the bundled example: linear triangles on a rectangle.
# The result, MyParaviewFile.vtk, is left in examples/rectangle.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
cd examples/rectangle
printf '2\ntri\n1\n' | ../../build/fem_diffusion
