#!/usr/bin/env bash
# Installs what the solver needs, builds it (the program only: no tests, tools or benchmarks)
# and runs it on the bundled example: linear triangles on a rectangle. The result,
# MyParaviewFile.vtk, is left in examples/rectangle.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh example
# A build folder that the test command configured keeps its tests.
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build build -j "$(nproc)" --target fem_diffusion
cd examples/rectangle
printf '2\ntri\n1\n' | ../../build/fem_diffusion
