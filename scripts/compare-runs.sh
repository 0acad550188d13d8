#!/usr/bin/env bash
# Compares two builds of fem_diffusion on a table of classic runs: each case runs with both
# executables in a folder of its own, and the transcript on standard output, the exit status
# and every file the run leaves in its folder (the result file above all) must be the same
# byte for byte; the summary on standard error must be too, once its timings are masked, as
# must the clock line that ends the transcript. One line per case, exit status 1 on any
# difference.
#
#   scripts/compare-runs.sh OLD_EXE NEW_EXE
#
# The meshes come from the fem_meshgen beside NEW_EXE (FEM_MESHGEN names another); when there
# is one beside OLD_EXE too, the two generators' meshes are compared as well. gmsh makes the
# renumbered plate, mpirun runs the two-rank cases; a case whose tool is missing is skipped.
# KEEP=1 keeps the work folder (its path is printed) for a closer look.
set -euo pipefail

usage() { echo "usage: scripts/compare-runs.sh OLD_EXE NEW_EXE" >&2; exit 2; }
[ $# -eq 2 ] || usage
abs() { (cd "$(dirname "$1")" && echo "$PWD/$(basename "$1")"); }
old_exe=$(abs "$1") new_exe=$(abs "$2")
for exe in "$old_exe" "$new_exe"; do
  [ -x "$exe" ] || { echo "compare-runs: $exe is not an executable" >&2; exit 2; }
done
meshgen=${FEM_MESHGEN:-$(dirname "$new_exe")/fem_meshgen}
[ -x "$meshgen" ] || { echo "compare-runs: no fem_meshgen at $meshgen (set FEM_MESHGEN)" >&2; exit 2; }
tools=$(cd "$(dirname "$0")/../tools" && pwd)
examples=$(cd "$(dirname "$0")/../examples" && pwd)
python=/usr/bin/python3

work=$(mktemp -d "${TMPDIR:-/tmp}/compare-runs.XXXXXX")
if [ "${KEEP:-0}" = 1 ]; then echo "work folder: $work"; else trap 'rm -rf "$work"' EXIT; fi
templates=$work/templates
mkdir -p "$templates"
differences=0 cases=0

# --- The inputs: one template folder a case, copied afresh for each run --------------------

prefix() {
  case $1 in
    tri_linear) echo Tri_Lin ;; tri_quad) echo Tri_Quad ;; quad_linear) echo Quad_Lin ;;
    quad_quad) echo Quad_Quad ;; tet_linear) echo Tetra_Lin ;;
  esac
}

# gen NAME KIND NX NY [NZ] [options]: the template NAME with an InputMesh of the generator.
gen() {
  local name=$1; shift
  "$meshgen" "$@" "$templates/$name" >/dev/null
}

# derive NAME FROM: a copy of template FROM, to be changed.
derive() { cp -r "$templates/$2" "$templates/$1"; }

# set_line FILE N TEXT: line N of a file of a template's InputMesh replaced.
set_line() {
  local file=$templates/$1
  awk -v n="$2" -v text="$3" 'NR == n { print text; next } { print }' "$file" >"$file.new"
  mv "$file.new" "$file"
}

# shuffle NAME KIND: the nodes of template NAME numbered in a pseudo-random order, every list
# that names nodes mapped to the new numbers, so that the run renumbers them back.
shuffle() {
  "$python" - "$templates/$1/InputMesh" "$(prefix "$2")" <<'EOF'
import os, random, sys
folder, prefix = sys.argv[1], sys.argv[2]
def lines(kind):
    path = os.path.join(folder, f"{prefix}_{kind}.dat")
    with open(path) as f:
        return path, f.read().splitlines()
path, nodes = lines("Nodes")
order = list(range(len(nodes)))
random.Random(17).shuffle(order)           # new position k holds old node order[k]
new_number = [0] * len(nodes)
for k, old in enumerate(order):
    new_number[old] = k + 1
with open(path, "w") as f:
    f.write("".join(nodes[old] + "\n" for old in order))
for kind in ("Elements", "BCInlet", "BCOutlet", "BCDir"):
    path, rows = lines(kind)
    with open(path, "w") as f:
        f.write("".join(" ".join(str(new_number[int(t) - 1]) for t in row.split()) + "\n" for row in rows))
EOF
}

# Every plane kind small (dense path, about 100 nodes) and past the dense limit (about 5000).
gen tri_linear_small tri_linear 8 6
gen tri_quad_small tri_quad 4 4 --dirichlet bottom-half
gen quad_linear_small quad_linear 10 8 --distort 0.2
gen quad_quad_small quad_quad 5 5
gen tri_linear_5k tri_linear 70 70 --distort 0.2
gen tri_quad_5k tri_quad 35 35 --dirichlet bottom-half
gen quad_linear_5k quad_linear 70 70
gen quad_quad_5k quad_quad 40 40 --distort 0.2
gen tri_linear_clockwise tri_linear 30 40 --clockwise
# Past 200,000 unknowns a plain run spawns its solving ranks.
gen tri_linear_230k tri_linear 480 480
gen quad_quad_230k quad_quad 340 340 --dirichlet bottom-half
gen tet_small tet_linear 4 4 4
gen tet_2k tet_linear 12 12 12
# Parts without a Dirichlet node: balanced (inlet and outlet of one length) and not.
gen floating_small quad_linear 9 9 --dirichlet none
gen floating_5k tri_quad 35 35 --dirichlet none
derive floating_unbalanced_small floating_small
: >"$templates/floating_unbalanced_small/InputMesh/Quad_Lin_BCOutlet.dat"
derive floating_unbalanced_5k floating_5k
: >"$templates/floating_unbalanced_5k/InputMesh/Tri_Quad_BCOutlet.dat"
# Nodes in an order without locality.
derive shuffled_5k tri_quad_5k
shuffle shuffled_5k tri_quad
derive shuffled_small quad_quad_small
shuffle shuffled_small quad_quad
if command -v gmsh >/dev/null; then
  mkdir -p "$templates/plate"
  gmsh -2 "$examples/plate-with-hole/plate-with-hole.geo" -clscale 0.15 -o "$templates/plate/plate.msh" >/dev/null
  "$python" "$tools/fem-import-gmsh" "$templates/plate/plate.msh" -o "$templates/plate/InputMesh" >/dev/null
  rm "$templates/plate/plate.msh"
fi
# Either side of the dense limit of 1000 nodes; past it with at most 1000 free nodes (the
# sparse system, the dense QR); nodes that no element uses; a node of 1500 neighbours (the
# direct solver); CR LF line ends.
gen tri_linear_1000 tri_linear 39 24
gen tri_linear_1001 tri_linear 6 142
derive few_free_5k tri_linear_5k
seq 1 4100 >"$templates/few_free_5k/InputMesh/Tri_Lin_BCDir.dat"
derive unused_node_small quad_linear_small
echo "5 5" >>"$templates/unused_node_small/InputMesh/Quad_Lin_Nodes.dat"
derive unused_node_5k quad_linear_5k
echo "5 5" >>"$templates/unused_node_5k/InputMesh/Quad_Lin_Nodes.dat"
mkdir -p "$templates/fan/InputMesh"
awk -v n=1500 -v dir="$templates/fan/InputMesh" 'BEGIN {
  pi = atan2(0, -1); print "0 0" >dir "/Tri_Lin_Nodes.dat"
  for (k = 0; k < n; ++k) printf "%.17g %.17g\n", cos(2 * pi * k / n), sin(2 * pi * k / n) >dir "/Tri_Lin_Nodes.dat"
  for (k = 0; k < n; ++k) print 1, k + 2, (k + 1) % n + 2 >dir "/Tri_Lin_Elements.dat"
  print 2, 3 >dir "/Tri_Lin_BCInlet.dat"; print n / 2 + 2, n / 2 + 3 >dir "/Tri_Lin_BCOutlet.dat"
  print n / 4 + 2 >dir "/Tri_Lin_BCDir.dat" }'
derive crlf tri_quad_small
for f in "$templates/crlf/InputMesh"/*.dat; do sed -i 's/$/\r/' "$f"; done
# A successful run replaces an earlier result, and removes the temporary file that a killed
# run left behind (its process long gone).
derive earlier_result_replaced tri_linear_small
echo "an earlier result" >"$templates/earlier_result_replaced/MyParaviewFile.vtk"
echo "a killed run's part" >"$templates/earlier_result_replaced/MyParaviewFile.vtk.tmp.999999999"
# Refused inputs.
mkdir -p "$templates/empty"
derive missing_inlet tri_linear_small
rm "$templates/missing_inlet/InputMesh/Tri_Lin_BCInlet.dat"
derive missing_nodes quad_quad_small
rm "$templates/missing_nodes/InputMesh/Quad_Quad_Nodes.dat"
derive bad_number tri_linear_small
set_line bad_number/InputMesh/Tri_Lin_Nodes.dat 5 "0.25 1.0x"
derive bad_number_5k tri_linear_5k
set_line bad_number_5k/InputMesh/Tri_Lin_Nodes.dat 4000 "0.25 nan"
derive node_out_of_range tri_quad_small
set_line node_out_of_range/InputMesh/Tri_Quad_Elements.dat 3 "1 2 9999 4 5 6"
derive node_out_of_range_5k quad_linear_5k
set_line node_out_of_range_5k/InputMesh/Quad_Lin_Elements.dat 4900 "1 2 3 0"
derive dirichlet_zero tri_linear_small
set_line dirichlet_zero/InputMesh/Tri_Lin_BCDir.dat 2 "0"
derive edge_no_side quad_linear_small
set_line edge_no_side/InputMesh/Quad_Lin_BCInlet.dat 1 "1 50"
derive short_row tri_linear_small
set_line short_row/InputMesh/Tri_Lin_Elements.dat 7 "1 2"
derive empty_elements tri_linear_small
: >"$templates/empty_elements/InputMesh/Tri_Lin_Elements.dat"
derive folder_as_file tri_linear_small
rm "$templates/folder_as_file/InputMesh/Tri_Lin_BCDir.dat"
mkdir "$templates/folder_as_file/InputMesh/Tri_Lin_BCDir.dat"
# A refused run leaves the earlier result as it was.
derive earlier_result bad_number
echo "an earlier result" >"$templates/earlier_result/MyParaviewFile.vtk"
# Options: another input folder, another result file.
mkdir -p "$templates/options/out"
cp -r "$templates/quad_quad_small/InputMesh" "$templates/options/mesh"

if [ -x "$(dirname "$old_exe")/fem_meshgen" ] && [ "$(dirname "$old_exe")/fem_meshgen" != "$meshgen" ]; then
  old_gen=$work/old_meshgen
  for args in "tri_linear 8 6" "tri_quad 4 4 --dirichlet bottom-half" "quad_linear 10 8 --distort 0.2" \
              "quad_quad 40 40 --distort 0.2" "tet_linear 4 4 4" "quad_linear 9 9 --dirichlet none"; do
    # shellcheck disable=SC2086
    "$(dirname "$old_exe")/fem_meshgen" $args "$old_gen/$args" >/dev/null
    # shellcheck disable=SC2086
    "$meshgen" $args "$work/new_meshgen/$args" >/dev/null
  done
  cases=$((cases + 1))
  if diff -r "$old_gen" "$work/new_meshgen" >"$work/meshgen.diff"; then
    printf '%-34s same\n' "fem_meshgen meshes"
  else
    printf '%-34s DIFFERENT\n' "fem_meshgen meshes"; head -n 8 "$work/meshgen.diff" | sed 's/^/    /'
    differences=$((differences + 1))
  fi
fi

# --- The runs ---------------------------------------------------------------------------------

# The clock: the transcript's last line and the summary's seconds; and the job number in
# mpirun's own report of a rank that stopped.
mask_stdout() { sed -E 's/^Ellapsed [0-9]+ clicks \([0-9.]+ seconds\)\.$/Ellapsed N clicks (T seconds)./' "$1"; }
mask_stderr() {
  sed -E -e 's/(wall time|after|assembled in) [0-9.e+-]+ s/\1 T s/g' \
    -e 's/^  Process name: \[\[[0-9]+,/  Process name: [[J,/' "$1"
}

# run_case NAME TEMPLATE ANSWERS [ARG...]: runs both executables in a fresh copy of TEMPLATE
# (- for an empty folder) with ANSWERS on standard input (printf's escapes; - for none) and
# the arguments; MPIRUN=N in its environment runs it under mpirun with N ranks, RUN_ENV="A=B"
# with that environment.
run_case() {
  local name=$1 template=$2 answers=$3 side exe dir
  shift 3
  if [ "${MPIRUN:-0}" != 0 ] && ! command -v mpirun >/dev/null; then
    printf '%-34s skipped (no mpirun)\n' "$name"; return
  fi
  if [ "$template" != - ] && [ ! -d "$templates/$template" ]; then
    printf '%-34s skipped (no gmsh)\n' "$name"; return
  fi
  cases=$((cases + 1))
  for side in old new; do
    exe=$old_exe; [ $side = new ] && exe=$new_exe
    dir=$work/$side/$name
    mkdir -p "$work/$side"
    if [ "$template" = - ]; then mkdir "$dir"; else cp -r "$templates/$template" "$dir"; fi
    # shellcheck disable=SC2206
    local launch=(env ${RUN_ENV:-} timeout 300)
    if [ "${MPIRUN:-0}" != 0 ]; then
      launch+=(mpirun --allow-run-as-root --oversubscribe --bind-to none -np "$MPIRUN")
    fi
    set +e
    if [ "$answers" = - ]; then
      (cd "$dir" && "${launch[@]}" "$exe" "$@" </dev/null >"$dir.out" 2>"$dir.err")
    else
      # shellcheck disable=SC2059
      (cd "$dir" && printf "$answers" | "${launch[@]}" "$exe" "$@" >"$dir.out" 2>"$dir.err")
    fi
    echo $? >"$dir.status"
    set -e
    mask_stdout "$dir.out" >"$dir.out.masked"
    mask_stderr "$dir.err" >"$dir.err.masked"
  done
  local old=$work/old/$name new=$work/new/$name report=$work/$name.diff
  : >"$report"
  cmp -s "$old.status" "$new.status" ||
    echo "exit status: $(cat "$old.status") against $(cat "$new.status")" >>"$report"
  diff "$old.out.masked" "$new.out.masked" | sed '1s/^/standard output:\n/' >>"$report" || true
  diff "$old.err.masked" "$new.err.masked" | sed '1s/^/standard error:\n/' >>"$report" || true
  (cd "$work" && diff -r "old/$name" "new/$name") >>"$report" 2>&1 || true
  if [ -s "$report" ]; then
    printf '%-34s DIFFERENT\n' "$name"
    head -n 8 "$report" | cut -c1-160 | sed 's/^/    /'
    differences=$((differences + 1))
  else
    printf '%-34s same (exit %s)\n' "$name" "$(cat "$new.status")"
  fi
}

# Classic runs: the menu on standard input, and --kind.
run_case tri_linear_small tri_linear_small '2\ntri\n1\n'
run_case tri_quad_small tri_quad_small '2 tri 2\n'
run_case quad_linear_small quad_linear_small '2\nquad\n1\n'
run_case quad_quad_small quad_quad_small '2 quad 2'
run_case tri_linear_small_kind tri_linear_small - --kind tri_linear
run_case quad_quad_small_kind quad_quad_small - --kind=quad_quad
run_case tri_linear_5k tri_linear_5k '2 tri 1\n'
run_case tri_quad_5k tri_quad_5k - --kind tri_quad
run_case quad_linear_5k quad_linear_5k '2 quad 1\n'
run_case quad_quad_5k quad_quad_5k - --kind quad_quad
run_case tri_linear_clockwise tri_linear_clockwise '2 tri 1\n'
run_case tri_linear_230k tri_linear_230k - --kind tri_linear
run_case quad_quad_230k quad_quad_230k '2 quad 2\n'
run_case tet_small_menu tet_small '3\n1\n'
run_case tet_small_kind tet_small - --kind tet_linear
run_case tet_2k tet_2k '3 1\n'
run_case tri_linear_1000 tri_linear_1000 '2 tri 1\n'
run_case tri_linear_1001 tri_linear_1001 '2 tri 1\n'
run_case few_free_5k few_free_5k - --kind tri_linear
run_case unused_node_small unused_node_small '2 quad 1\n'
run_case unused_node_5k unused_node_5k - --kind quad_linear
run_case fan_1500_neighbours fan '2 tri 1\n'
run_case crlf crlf '2 tri 2\n'
run_case earlier_result_replaced earlier_result_replaced '2 tri 1\n'
# One thread: the solve in one process.
RUN_ENV=OMP_NUM_THREADS=1 run_case one_thread_5k quad_quad_5k - --kind quad_quad
RUN_ENV=OMP_NUM_THREADS=1 run_case one_thread_230k tri_linear_230k '2 tri 1\n'
# Parts without a Dirichlet node.
run_case floating_balanced_small floating_small '2 quad 1\n'
run_case floating_balanced_5k floating_5k '2 tri 2\n'
run_case floating_unbalanced_small floating_unbalanced_small '2 quad 1\n'
run_case floating_unbalanced_5k floating_unbalanced_5k - --kind tri_quad
# Renumbered meshes.
run_case shuffled_5k shuffled_5k '2 tri 2\n'
run_case shuffled_small shuffled_small - --kind quad_quad
run_case plate_gmsh plate '2 tri 1\n'
# Refused menu answers.
run_case menu_dimension_4 tri_linear_small '4\n'
run_case menu_type_hex tri_linear_small '2 hex\n'
run_case menu_order_3 tri_linear_small '2 tri 3\n'
run_case menu_tet_order_2 tet_small '3 2\n'
run_case menu_no_answer tri_linear_small -
run_case menu_cut_short tri_linear_small '2 tri'
# Refused inputs.
run_case missing_folder empty '2 tri 1\n'
run_case missing_input_folder tri_linear_small - --input nowhere --kind tri_linear
run_case missing_inlet missing_inlet '2 tri 1\n'
run_case missing_nodes missing_nodes - --kind quad_quad
run_case bad_number bad_number '2 tri 1\n'
run_case bad_number_5k bad_number_5k - --kind tri_linear
run_case node_out_of_range node_out_of_range '2 tri 2\n'
run_case node_out_of_range_5k node_out_of_range_5k - --kind quad_linear
run_case dirichlet_zero dirichlet_zero '2 tri 1\n'
run_case edge_no_side edge_no_side '2 quad 1\n'
run_case short_row short_row '2 tri 1\n'
run_case empty_elements empty_elements '2 tri 1\n'
run_case folder_as_file folder_as_file '2 tri 1\n'
run_case earlier_result_kept earlier_result '2 tri 1\n'
run_case output_missing_folder tri_linear_small '2 tri 1\n' --output nowhere/result.vtk
# Options.
run_case option_input options - --input mesh --kind quad_quad
run_case option_input_menu options '2 quad 2\n' --input mesh
run_case option_output options - --input mesh --output out/result.vtk --kind quad_quad
run_case option_output_equals options - --input=mesh --output=out/r.vtk --kind=quad_quad
run_case option_help - - --help
run_case option_version - - --version
run_case option_unknown tri_linear_small - --verbose
run_case option_kind_unknown tri_linear_small - --kind hex_linear
run_case option_kind_missing_value tri_linear_small - --kind
run_case option_stray_argument tri_linear_small - InputMesh
# Under mpirun.
MPIRUN=2 run_case mpirun_2_small tri_linear_small '2 tri 1\n'
MPIRUN=2 run_case mpirun_2_5k quad_quad_5k - --kind quad_quad
MPIRUN=2 run_case mpirun_2_230k tri_linear_230k '2 tri 1\n'
MPIRUN=2 run_case mpirun_2_shuffled shuffled_5k - --kind tri_quad
MPIRUN=3 run_case mpirun_3_5k tri_quad_5k '2 tri 2\n'
MPIRUN=2 run_case mpirun_2_refused bad_number_5k - --kind tri_linear

echo "$cases cases, $differences different"
[ "$differences" -eq 0 ]
