#!/usr/bin/env bash
# Runs the release solver under valgrind's memcheck on small meshes: one completed run of
# each plane kind and one run stopped by a bad input file. Any invalid access, use of an
# undefined value or leaked block makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >/dev/null
root=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

memcheck() {  # memcheck NAME ANSWERS EXPECTED_STATUS [OPTION...], in the current directory
  local status=0
  valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --show-leak-kinds=all \
    --errors-for-leak-kinds=definite,indirect,possible --track-origins=yes \
    --log-file="$work/$1.log" "$root/build/fem_diffusion" "${@:4}" <<<"$2" >"$work/$1.out" 2>"$work/$1.err" || status=$?
  if [ "$status" -ne "$3" ]; then
    echo "valgrind: $1 exited with $status, expected $3" >&2
    cat "$work/$1.log" >&2
    return 1
  fi
  if ! grep -q "ERROR SUMMARY: 0 errors" "$work/$1.log"; then
    cat "$work/$1.log" >&2
    return 1
  fi
  echo "valgrind: $1 clean ($(grep -o 'total heap usage.*' "$work/$1.log"))"
}

for kind in "tri_linear:2 tri 1" "tri_quad:2 tri 2" "quad_linear:2 quad 1" "quad_quad:2 quad 2"; do
  name=${kind%%:*}
  mkdir -p "$work/$name"
  (cd "$work/$name" && "$root/build/fem_meshgen" "$name" 4 3 --distort 0.2 . >/dev/null &&
    memcheck "$name" "${kind#*:}" 0)
done

# A run refused at the elements file: the error path must free what it took too.
mkdir -p "$work/refused"
(cd "$work/refused" && "$root/build/fem_meshgen" tri_linear 3 2 . >/dev/null &&
  echo "1 2 x" >InputMesh/Tri_Lin_Elements.dat && memcheck refused "2 tri 1" 1)

# The options in place of the answers, and a result in another folder.
mkdir -p "$work/options/out"
(cd "$work/options" && "$root/build/fem_meshgen" quad_quad 3 2 . >/dev/null &&
  memcheck options "" 0 --input InputMesh --output out/u.vtk --kind quad_quad)
