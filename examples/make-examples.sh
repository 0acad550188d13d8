#!/usr/bin/env bash
# Regenerates the bundled examples: the meshes of examples/rectangle/InputMesh/ (all five element
# kinds on the 2 x 1 rectangle, or the 2 x 1 x 1 box for tetrahedra, about 300 nodes each), and
# each gmsh example: meshed by gmsh from its .geo file, imported with its problem's values
# (InputMesh/ and problem.toml in its folder), solved, and drawn into docs/<name>.png.
# A three-dimensional example is left undrawn, with a line that says so, by a build that does not
# solve it.
# Usage: examples/make-examples.sh [build folder, default build; or the path of its fem_meshgen]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
[ -f "$build" ] && build="$(dirname "$build")"
out=examples/rectangle
rm -rf "$out/InputMesh"
"$build/fem_meshgen" tri_linear 24 12 --dirichlet bottom-half "$out"
"$build/fem_meshgen" tri_quad 12 6 --dirichlet bottom-half "$out"
"$build/fem_meshgen" quad_linear 24 12 --dirichlet bottom-half "$out"
"$build/fem_meshgen" quad_quad 12 6 --dirichlet bottom-half "$out"
"$build/fem_meshgen" tet_linear 6 3 3 "$out"

# A gmsh example: its name, gmsh's options, the picture's title, then the importer's options.
gmsh_example() {
  local name=$1 options=$2 title=$3 dir=examples/$1
  shift 3
  rm -rf "$dir/InputMesh" "$dir/problem.toml"
  gmsh -2 $options "$dir/$name.geo" -o "$dir/$name.msh" > /dev/null
  tools/fem-import-gmsh "$dir/$name.msh" -o "$dir/InputMesh" "$@" > /dev/null
  rm "$dir/$name.msh"
  "$build/fem_diffusion" --problem "$dir/problem.toml" --output "$dir/MyParaviewFile.vtk" > /dev/null
  tools/fem-render "$dir/MyParaviewFile.vtk" --boundaries --flux --contours 8 --title "$title" \
    -o "docs/$name.png" > /dev/null
}

gmsh_example heat-sink "-order 2" "A heat sink: a chip under a copper base, aluminium fins in air" \
  --flux chip=20000 --robin air=25,20 --conductivity copper=400 --conductivity aluminium=200
gmsh_example cooled-plate "-string Mesh.RecombineAll=1;" \
  "A steel plate: a hot side, a heater on top, air on the right, a cooling channel" \
  --dirichlet "hot side=60+20*sin(pi*y/0.1)" --dirichlet channel=15 --flux heater=2000 \
  --robin air=50,20 --conductivity steel=45

# A three-dimensional gmsh example: its name, gmsh's options, the picture's title, the view of
# its surface, its cut, the view of its boundary groups, then the importer's options. Its mesh
# and problem file are not kept in the tree. Drawn into docs/<name>.png (u on the surface),
# docs/<name>-cut.png and docs/<name>-groups.png.
solid_example() {
  local name=$1 options=$2 title=$3 view=$4 cut=$5 groups_view=$6 dir=examples/$1
  shift 6
  rm -rf "$dir/InputMesh" "$dir/problem.toml"
  gmsh -3 $options "$dir/$name.geo" -o "$dir/$name.msh" > /dev/null
  tools/fem-import-gmsh "$dir/$name.msh" -o "$dir/InputMesh" "$@" > /dev/null
  rm "$dir/$name.msh"
  if ! "$build/fem_diffusion" --problem "$dir/problem.toml" --output "$dir/MyParaviewFile.vtk" > "$dir/run.txt"; then
    echo "$dir: not solved by this build: $(grep -m1 '^Error' "$dir/run.txt" || tail -1 "$dir/run.txt")" >&2
    rm -f "$dir/run.txt"
    return 0
  fi
  rm -f "$dir/run.txt"
  local result=$dir/MyParaviewFile.vtk
  tools/fem-render "$result" --view="$view" --label "u (°C)" --title "$title" -o "docs/$name.png" > /dev/null
  tools/fem-render "$result" --slice "$cut" --contours 8 --label "u (°C)" --title "$title" \
    -o "docs/$name-cut.png" > /dev/null
  tools/fem-render "$result" --boundaries --view="$groups_view" --title "$title" -o "docs/$name-groups.png" > /dev/null
}

solid_example heat-sink-3d "" "A heat sink: a chip under a copper base, aluminium fins in air" iso y=0.02 \
  -60,-30 --flux chip=20000 --robin air=25,20 --conductivity copper=400 --conductivity aluminium=200
solid_example cooling-channel "-order 2" "A steel block: a heater on top, air on the sides, a cooling channel" \
  30,25 x=0.05 30,25 --flux heater=5000 --dirichlet channel=15 --robin air=10,20 --conductivity steel=45
