#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need, if any is missing.
set -euo pipefail
packages=(
  g++ cmake make
  libeigen3-dev
  libgtest-dev
  libsuitesparse-dev libopenblas-dev libopenblas0-serial libhypre-dev
  libbenchmark-dev
  python3-meshio python3-matplotlib python3-vtk9 gmsh python3-gmsh
  valgrind clang libclang-rt-14-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "Error: missing packages ${missing[*]}; run this script as root or install them" >&2
  exit 1
fi
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
