#!/usr/bin/env bash
# Runs one libFuzzer target for a given time: scripts/fuzz.sh TARGET SECONDS [libFuzzer flags]
#   TARGET   parse_matrix | run | problem
# Builds the targets with clang into build-fuzz/. The seeds are made from the bundled example
# meshes (parse_matrix) or from small meshes of fem_meshgen (run; problem: problem files of
# tetrahedra with their face and node lists), some of them edited into
# the inputs that broke runs before (every node fixed, empty files, coordinates at the ends
# of the ranges, repeated and folded nodes); each target has a dictionary. The growing corpus
# stays in build-fuzz/corpus/TARGET between runs, and an input that fails is saved in
# build-fuzz/artifacts/TARGET/. Exit status: 0 if nothing was found.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: scripts/fuzz.sh TARGET SECONDS}
seconds=${2:?usage: scripts/fuzz.sh TARGET SECONDS}
shift 2
root=$PWD
out=$root/build-fuzz
CXX=${FUZZ_CXX:-clang++} cmake -S . -B "$out" -DFEM_FUZZ=ON -DBUILD_TESTING=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out" -j "$(nproc)" --target "fuzz_$target" fem_meshgen >/dev/null

seeds=$out/seeds/$target
corpus=$out/corpus/$target
artifacts=$out/artifacts/$target
rm -rf "$seeds"
mkdir -p "$seeds" "$corpus" "$artifacts"
examples=$root/examples/rectangle/InputMesh

le32() {  # the four little-endian bytes of an int, as printf escapes
  local v=$(($1 & 0xffffffff))
  printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((v & 255)) $((v >> 8 & 255)) $((v >> 16 & 255)) $((v >> 24))
}

case $target in
  parse_matrix)
    # Header: mode 0 (rows = line count), cols = the file's column count, node count 100000.
    for f in "$examples"/*.dat; do
      cols=$(head -n1 "$f" | wc -w)
      { printf "\\x00\\x$(printf %02x "$cols")$(le32 100000)$(le32 0)"; cat "$f"; } \
        >"$seeds/$(basename "$f")"
    done
    # Two billion rows claimed by a text that holds nothing.
    printf "\\x01\\x02$(le32 2000000000)$(le32 0)" >"$seeds/claims-rows"
    printf "\\x03\\x00$(le32 2000000000)$(le32 2000000000)\\x0a" >"$seeds/claims-both"
    dict=(-dict="$root/fuzz/fuzz_parse_matrix.dict")
    max_len=65536
    ;;
  run)
    # Header byte (file set), the menu answers, then the five files, each after "@@\n".
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    mesh() {  # mesh MESHGEN-ARGS...: a fresh $work/InputMesh
      rm -rf "$work/InputMesh"
      "$out/fem_meshgen" "$@" "$work" >/dev/null
      prefix=$(cd "$work/InputMesh" && ls | head -n1 | sed 's/_[A-Za-z]*\.dat$//')
    }
    part_file() { echo "$work/InputMesh/${prefix}_$1.dat"; }  # file PART: a file of the mesh
    pack() {  # [extra_nodes=N] pack NAME SET ANSWERS: the mesh in $work as one input
      local name=$1 set=$2 answers=$3
      {
        printf "\\x$(printf %02x "$set")%s\n" "$answers"
        for part in Nodes Elements BCInlet BCOutlet BCDir; do
          printf '@@\n'
          if [ -f "$(part_file $part)" ]; then cat "$(part_file $part)"; fi
          if [ "$part" = Nodes ] && [ "${extra_nodes:-0}" -gt 0 ]; then awk -v n="$extra_nodes" 'BEGIN { while (n-- > 0) print "0 0" }'; fi
        done
      } >"$seeds/$name"
    }
    seed() {  # [extra_nodes=N] seed NAME SET ANSWERS MESHGEN-ARGS...
      local name=$1 set=$2 answers=$3
      shift 3
      mesh "$@"
      pack "$name" "$set" "$answers"
    }
    edit() {  # edit PART AWK-PROGRAM: rewrites one file of the mesh in $work
      awk "$2" "$(part_file $1)" >"$work/edited" && mv "$work/edited" "$(part_file $1)"
    }
    # The example meshes in small: the same kinds and boundary, fewer cells.
    seed tri_linear 0 "2 tri 1" tri_linear 4 2 --dirichlet bottom-half
    seed tri_quad 1 "2 tri 2" tri_quad 2 1 --dirichlet bottom-half
    seed quad_linear 2 "2 quad 1" quad_linear 4 2 --dirichlet bottom-half
    seed quad_quad 3 "2 quad 2" quad_quad 2 1 --dirichlet bottom-half
    seed tet_linear 4 "3 1" tet_linear 1 1 1
    seed tri_linear_distorted 0 "2 tri 1" tri_linear 3 3 --distort 0.3 --clockwise
    seed quad_quad_distorted 3 "2 quad 2" quad_quad 2 2 --distort 0.2 --dirichlet none
    seed refused_order 0 "2 tri 3" tri_linear 1 1
    seed refused_dimension 0 "4" tri_linear 1 1
    # Past the dense limit: a small mesh with unused nodes added, so that the sparse matrix
    # is solved densely (999 free nodes) or by the sparse solver (1002 free nodes).
    extra_nodes=995 seed sparse_dense_solve 0 "2 tri 1" tri_linear 2 1
    extra_nodes=998 seed sparse_solve 0 "2 tri 1" tri_linear 2 1
    # Every node in the Dirichlet list: nothing is free, on either path.
    every_node() { awk -v n="$(($(wc -l <"$(part_file Nodes)") + ${extra_nodes:-0}))" 'BEGIN { for (i = 1; i <= n; ++i) print i }' >"$(part_file BCDir)"; }
    mesh quad_quad 2 1 && every_node && pack every_node_fixed 3 "2 quad 2"
    mesh tri_linear 2 1 && extra_nodes=998 every_node && extra_nodes=998 pack every_node_fixed_sparse 0 "2 tri 1"
    # Empty files: the mesh files are refused, the boundary lists may be empty.
    mesh tri_linear 2 1 && : >"$(part_file Elements)" && pack empty_elements 0 "2 tri 1"
    mesh quad_linear 2 1 && : >"$(part_file Nodes)" && pack empty_nodes 2 "2 quad 1"
    mesh tri_quad 2 1 && : >"$(part_file BCInlet)" && : >"$(part_file BCDir)" && pack empty_inlet_and_dirichlet 1 "2 tri 2"
    mesh tri_linear 2 1 && : >"$(part_file BCDir)" && pack no_dirichlet 0 "2 tri 1"
    # Coordinates at the ends of the ranges of double and of float.
    seed scale_1e300 0 "2 tri 1" tri_linear 3 2 --size 2e300 1e300
    seed scale_1e-300 3 "2 quad 2" quad_quad 2 1 --size 2e-300 1e-300
    seed scale_1e39 2 "2 quad 1" quad_linear 3 2 --size 2e39 1e39
    seed scale_1e-39 1 "2 tri 2" tri_quad 2 1 --size 2e-39 1e-39
    seed scale_1e-320 0 "2 tri 1" tri_linear 2 1 --size 2e-320 1e-320
    # Repeated nodes: every node at one point, an element on one node twice, a Dirichlet
    # node listed twice.
    mesh tri_linear 2 1 && edit Nodes '{ print "0.5 0.5" }' && pack nodes_at_one_point 0 "2 tri 1"
    mesh quad_linear 2 1 && edit Elements 'NR == 1 { $3 = $2 } { print }' && pack element_node_twice 2 "2 quad 1"
    mesh tri_linear 2 1 && edit BCDir '{ print; print }' && pack dirichlet_twice 0 "2 tri 1"
    # Folded elements: a mid-side node far from its side, a bow-tie quadrilateral.
    mesh tri_quad 2 1 && edit Nodes 'NR == 8 { $1 = 1.6 } { print }' && pack folded_mid_side 1 "2 tri 2"
    mesh quad_linear 4 2 && edit Elements 'NR == 1 { t = $3; $3 = $4; $4 = t } { print }' && pack bow_tie 2 "2 quad 1"
    # An inlet edge that is no side of any element: a chord across the domain.
    mesh tri_linear 2 2 && echo "1 $(wc -l <"$(part_file Nodes)")" >>"$(part_file BCInlet)" && pack chord_inlet 0 "2 tri 1"
    dict=(-dict="$root/fuzz/fuzz_run.dict")
    max_len=16384
    ;;
  problem)
    # The problem file, then nodes, elements and the group files a, b, c, each after "@@\n".
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    # box NAME NX NY NZ MESHGEN-OPTIONS...: a fem_meshgen box of tetrahedra; b.dat: its faces
    # on x = 0, c.dat: its nodes on x = max, a.dat: its nodes on x = 0.
    box() {
      local name=$1
      shift
      rm -rf "$work/InputMesh"
      "$out/fem_meshgen" tet_linear "$@" "$work" >/dev/null
      cp "$work/InputMesh/Tetra_Lin_Nodes.dat" "$work/nodes.dat"
      cp "$work/InputMesh/Tetra_Lin_Elements.dat" "$work/elements.dat"
      awk 'NR == FNR { x[FNR] = $1; if ($1 > max) max = $1; next }
           { split("1 2 3,1 2 4,2 3 4,1 3 4", f, ",")
             for (k = 1; k <= 4; ++k) { split(f[k], c, " ")
               if (x[$c[1]] == 0 && x[$c[2]] == 0 && x[$c[3]] == 0) print $c[1], $c[2], $c[3] } }' \
        "$work/nodes.dat" "$work/elements.dat" >"$work/b.dat"
      awk '$1 == 0 { print NR }' "$work/nodes.dat" >"$work/a.dat"
      awk 'NR == FNR { if ($1 > max) max = $1; next } $1 == max { print FNR }' \
        "$work/nodes.dat" "$work/nodes.dat" >"$work/c.dat"
      current=$name
    }
    # pack TOML: the problem file and the current box's files as one input
    pack() {
      { printf '%s' "$1"; for f in nodes elements a b c; do printf '@@\n'; cat "$work/$f.dat"; done; } \
        >"$seeds/$current"
    }
    mesh='[mesh]
kind = "tet_linear"
nodes = "nodes.dat"
elements = "elements.dat"
'
    held='[[dirichlet]]
name = "left"
nodes = "a.dat"
value = 0
[[dirichlet]]
name = "right"
nodes = "c.dat"
value = "1 + x*y - z"
'
    inflow='[[flux]]
name = "in"
faces = "b.dat"
value = -1
'
    box held 2 1 1 --distort 0.2 && pack "$mesh$held"
    box flux_and_held 2 2 1 && pack "${mesh}[[dirichlet]]
name = \"right\"
nodes = \"c.dat\"
value = 0
$inflow"
    box robin_tensor 2 1 2 --clockwise && pack "conductivity = [[3, 1, 0], [1, 2, 0.5], [0, 0.5, 1]]
source = \"10*x*y\"
$mesh[[robin]]
name = \"air\"
faces = \"b.dat\"
h = \"2 + x\"
u_ext = 3
"
    # No Dirichlet node: the fluxes must balance (here they do not).
    box floating 1 1 1 && pack "$mesh$inflow"
    # Every node held; one node left free.
    box every_node 2 1 1 && awk '{ print NR }' "$work/nodes.dat" >"$work/a.dat" && pack "$mesh$held"
    box one_free 2 1 1 && awk 'NR > 1 { print NR }' "$work/nodes.dat" >"$work/a.dat" && pack "$mesh$held"
    # Sides of 1e-200 and of 1e150 (the latter with flux faces of area 1e300).
    box tiny 2 1 1 --size 2e-200 1e-200 1e-200 && pack "$mesh$held"
    box huge 2 1 1 --size 2e150 1e150 1e150 && pack "$mesh$held$inflow"
    # Past the dense limit, with nodes that no element uses: the sparse path.
    box sparse 3 2 2 && awk 'BEGIN { for (i = 0; i < 1000; ++i) print "0 0 0" }' >>"$work/nodes.dat" &&
      pack "$mesh$held$inflow"
    # A face that is no face of any element, an element with a node twice.
    box chord 2 1 1 && echo "1 2 $(wc -l <"$work/nodes.dat")" >>"$work/b.dat" && pack "$mesh$held$inflow"
    box node_twice 2 1 1 && awk 'NR == 1 { $4 = $3 } { print }' "$work/elements.dat" >"$work/e" &&
      mv "$work/e" "$work/elements.dat" && pack "$mesh$held"
    # A single quadratic tetrahedron, its one face a flux face, one corner held.
    printf '%s' '[mesh]
kind = "tet_quad"
nodes = "nodes.dat"
elements = "elements.dat"
[[dirichlet]]
name = "top"
nodes = "a.dat"
value = 1
[[flux]]
name = "base"
faces = "b.dat"
value = 2
@@
0 0 0
1 0 0
0 1 0
0 0 1
0.5 0 0
0.5 0.5 0
0 0.5 0
0 0 0.5
0.5 0 0.5
0 0.5 0.5
@@
1 2 3 4 5 6 7 8 9 10
@@
4
@@
1 2 3 5 6 7
' >"$seeds/single_quadratic"
    dict=(-dict="$root/fuzz/fuzz_problem.dict")
    max_len=65536
    ;;
  *)
    echo "Error: unknown fuzz target \"$target\"" >&2
    exit 2
    ;;
esac

status=0
(cd "$artifacts" && "$out/fuzz/fuzz_$target" "${dict[@]}" -max_total_time="$seconds" \
  -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=10 -max_len="$max_len" \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "$@" "$corpus" "$seeds") \
  >"$out/$target.log" 2>&1 || status=$?
grep -E '^#[0-9]+.*(DONE|INITED)|^stat::|ERROR|SUMMARY|^==' "$out/$target.log" | tail -12
if [ "$status" -ne 0 ]; then
  echo "fuzz $target: failure (status $status); log $out/$target.log, input in $artifacts/" >&2
  tail -40 "$out/$target.log" >&2
fi
exit "$status"
