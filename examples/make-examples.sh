#!/usr/bin/env bash
# Regenerates the bundled example meshes in examples/rectangle/InputMesh/ (all five element
# kinds on the 2 x 1 rectangle, or the 2 x 1 x 1 box for tetrahedra, about 300 nodes each).
# Usage: examples/make-examples.sh [path of fem_meshgen, default build/fem_meshgen]
set -euo pipefail
cd "$(dirname "$0")/.."
meshgen="${1:-build/fem_meshgen}"
out=examples/rectangle
rm -rf "$out/InputMesh"
"$meshgen" tri_linear 24 12 --dirichlet bottom-half "$out"
"$meshgen" tri_quad 12 6 --dirichlet bottom-half "$out"
"$meshgen" quad_linear 24 12 --dirichlet bottom-half "$out"
"$meshgen" quad_quad 12 6 --dirichlet bottom-half "$out"
"$meshgen" tet_linear 6 3 3 "$out"
