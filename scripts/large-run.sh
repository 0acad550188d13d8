#!/usr/bin/env bash
# One run of the release solver on a large tri_linear mesh of the 2 x 1 rectangle, timed and
# measured by GNU time: prints the mesh size, the wall time and the peak resident memory of
# the mesh generation and of the run, and the size of the result file.
# Usage: scripts/large-run.sh [NX NY]   (default 4472 2236: 10,006,101 nodes, 20M triangles)
# The mesh and the result (about 3 GB at the default size) go to a temporary folder under
# $LARGE_RUN_DIR (default /tmp), removed at the end; set KEEP=1 to keep it.
set -euo pipefail
cd "$(dirname "$0")/.."
nx=${1:-4472}
ny=${2:-2236}
bash scripts/build.sh >/dev/null
root=$PWD
base=${LARGE_RUN_DIR:-/tmp}
nodes=$(((nx + 1) * (ny + 1)))
# About 100 bytes of mesh files and 150 of result file per node, with room to spare.
need_kb=$((nodes * 300 / 1024))
free_kb=$(df -Pk "$base" | awk 'NR == 2 { print $4 }')
if [ "$free_kb" -lt "$need_kb" ]; then
  echo "Error: $base has $((free_kb / 1024)) MB free, the run needs about $((need_kb / 1024)) MB" >&2
  exit 1
fi
work=$(mktemp -d "$base/fem_large_XXXXXX")
if [ "${KEEP:-0}" != 1 ]; then trap 'rm -rf "$work"' EXIT; fi

# Runs COMMAND in $work with $work/answers on stdin, under GNU time; each line of its output
# is stamped with the moment it arrived, so that the phases can be timed.
measure() {  # measure NAME COMMAND...
  local name=$1 status
  shift
  set +e
  (cd "$work" && /usr/bin/time -v -o "$work/$name.time" "$@" <"$work/answers" 2>"$work/$name.err" |
    while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done >"$work/$name.out")
  status=$?
  set -e
  local wall rss
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/$name.time")
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/$name.time")
  awk -v n="$name" -v s="$status" -v w="$wall" -v r="$rss" \
    'BEGIN { printf "%-8s status %d, wall %s, peak memory %.0f MB\n", n, s, w, r / 1024 }'
  return "$status"
}

# Seconds between the first line starting with FROM and the first one starting with TO.
phase() {  # phase LABEL FROM TO
  awk -v label="$1" -v from="$2" -v to="$3" '
    { line = substr($0, index($0, " ") + 1) }
    !a && index(line, from) == 1 { a = $1 }
    !b && index(line, to) == 1 { b = $1 }
    END { if (a && b) printf "  %-10s %7.2f s\n", label, b - a }' "$work/solver.out"
}

echo "large run: tri_linear $nx x $ny, $nodes nodes, $((2 * nx * ny)) triangles, in $work"
echo "2 tri 1" >"$work/answers"
measure meshgen "$root/build/fem_meshgen" tri_linear "$nx" "$ny" . ||
  { cat "$work/meshgen.err" >&2; exit 1; }
echo "mesh files: $(du -sh "$work/InputMesh" | cut -f1)"
status=0
measure solver "$root/build/fem_diffusion" || status=$?
if ! grep -q " Finished printing results to vtk file$" "$work/solver.out"; then
  echo "Error: the run did not write its result (status $status)" >&2
  tail -5 "$work/solver.out" "$work/solver.err" >&2
  exit 1
fi
phase reading "Reading mesh..." "Start of setting reference element"
phase assembly "Start of creating system matrix" "End of creating system matrix"
phase boundary "End of creating system matrix" "Reducing system..."
phase reduction "Reducing system..." "Started computing the solution..."
phase solve "Started computing the solution..." "Completed the solution"
phase writing "Started printing results to vtk file" "Finished printing results to vtk file"
echo "result file: $(du -h "$work/MyParaviewFile.vtk" | cut -f1)"
sed -n 's/^[0-9.]* \(Ellapsed.*\)/\1/p' "$work/solver.out"
