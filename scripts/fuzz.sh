#!/usr/bin/env bash
# Runs one libFuzzer target for a given time: scripts/fuzz.sh TARGET SECONDS [libFuzzer flags]
#   TARGET   parse_matrix | run
# Builds the targets with clang into build-fuzz/. The seeds are made from the bundled example
# meshes; the growing corpus stays in build-fuzz/corpus/TARGET between runs, and an input that
# fails is saved in build-fuzz/artifacts/TARGET/. Exit status: 0 if nothing was found.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: scripts/fuzz.sh TARGET SECONDS}
seconds=${2:?usage: scripts/fuzz.sh TARGET SECONDS}
shift 2
root=$PWD
out=$root/build-fuzz
CXX=${FUZZ_CXX:-clang++} cmake -S . -B "$out" -DFEM_FUZZ=ON -DBUILD_TESTING=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out" -j "$(nproc)" --target "fuzz_$target" >/dev/null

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
    ;;
  *)
    echo "Error: unknown fuzz target \"$target\"" >&2
    exit 2
    ;;
esac

status=0
(cd "$artifacts" && "$out/fuzz/fuzz_$target" "${dict[@]}" -max_total_time="$seconds" \
  -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=10 -max_len=65536 \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "$@" "$corpus" "$seeds") \
  >"$out/$target.log" 2>&1 || status=$?
grep -E '^#[0-9]+.*(DONE|INITED)|^stat::|ERROR|SUMMARY|^==' "$out/$target.log" | tail -12
if [ "$status" -ne 0 ]; then
  echo "fuzz $target: failure (status $status); log $out/$target.log, input in $artifacts/" >&2
  tail -40 "$out/$target.log" >&2
fi
exit "$status"
