#!/usr/bin/env bash
# A problem run against the classic run on the same mesh: a distorted rectangle of linear
# triangles, 1M nodes by default, with two regions (a conductivity expression and a tensor), a
# source expression, a Dirichlet expression, a flux expression and a Robin side. Prints each
# run's wall time and the medians of 5, on all cores and with OMP_NUM_THREADS=1.
#
#   bench/problem_speed.sh [BUILD_DIR] [NX NY]     default: build 1000 1000 (1,002,001 nodes)
#
# The mesh is kept in /tmp/fem_problem_speed and reused.
set -euo pipefail
build=${1:-build}
nx=${2:-1000}
ny=${3:-1000}
exe=$(realpath "$build/fem_diffusion")
meshgen=$(realpath "$build/fem_meshgen")
work=/tmp/fem_problem_speed/$nx-$ny
mkdir -p "$work"
cd "$work"
if [ ! -f InputMesh/regions.dat ]; then
  "$meshgen" tri_linear "$nx" "$ny" --size 2 1 --distort 0.2 . >/dev/null
  awk 'NR == FNR { x[NR] = $1; next }
       { print ((x[$1] + x[$2] + x[$3]) / 3 < 1 ? 1 : 2) }' \
    InputMesh/Tri_Lin_Nodes.dat InputMesh/Tri_Lin_Elements.dat >InputMesh/regions.dat
fi
cat >problem.toml <<'EOF'
[mesh]
kind = "tri_linear"
folder = "InputMesh"
regions = "InputMesh/regions.dat"

[[material]]
name = "steel"
region = 1
conductivity = "1+0.5*sin(pi*x)*cos(pi*y)"
source = "10*exp(-((x-0.5)^2+(y-0.5)^2)/0.05)"

[[material]]
name = "copper"
region = 2
conductivity = [[4.0, 0.5], [0.5, 3.0]]

[[dirichlet]]
name = "left"
nodes = "InputMesh/Tri_Lin_BCDir.dat"
value = "20+30*y*y"

[[flux]]
name = "in"
edges = "InputMesh/Tri_Lin_BCInlet.dat"
value = "-1-x*y"

[[robin]]
name = "air"
edges = "InputMesh/Tri_Lin_BCOutlet.dat"
h = "10+y"
u_ext = 20
EOF

seconds() {
  local start end
  start=$(date +%s.%N)
  "$exe" "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
median() { printf '%s\n' "$@" | sort -n | sed -n 3p; }

for threads in all 1; do
  classic=() problem=()
  for _ in 1 2 3 4 5; do  # alternating, so that the load of the machine falls on both
    if [ "$threads" = all ]; then
      classic+=("$(seconds --kind tri_linear --output classic.vtk)")
      problem+=("$(seconds --problem problem.toml --output problem.vtk)")
    else
      classic+=("$(OMP_NUM_THREADS=1 seconds --kind tri_linear --output classic.vtk)")
      problem+=("$(OMP_NUM_THREADS=1 seconds --problem problem.toml --output problem.vtk)")
    fi
  done
  c=$(median "${classic[@]}")
  p=$(median "${problem[@]}")
  echo "threads $threads: classic ${classic[*]} (median $c s)"
  echo "threads $threads: problem ${problem[*]} (median $p s), ratio $(echo "scale=3; $p / $c" | bc)"
done
