#!/usr/bin/env bash
# Installs the Debian packages that are missing, of one of two sets:
#   scripts/deps.sh example   what building the solver and running it needs
#   scripts/deps.sh [test]    that, and what the tests, the tools, the sanitizers, valgrind, the
#                             fuzzers and the benchmarks need
# Nothing installed is removed: where ParaView is installed, its python3-paraview provides the
# VTK Python modules of the tests in place of python3-vtk9, which conflicts with it.
set -euo pipefail
set_name=${1:-test}

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

packages=(
  g++ cmake make
  libeigen3-dev
  libsuitesparse-dev libopenblas-dev libopenblas0-serial libhypre-dev
  libmuparser-dev libtomlplusplus-dev
)
case $set_name in
  example) ;;
  test)
    # Either VTK Python module will do; ParaView's is the one that does not replace it.
    if installed python3-vtk9 || installed python3-paraview; then vtk=()
    elif installed paraview; then vtk=(python3-paraview)
    else vtk=(python3-vtk9); fi
    packages+=(
      libgtest-dev libbenchmark-dev
      python3-meshio python3-matplotlib "${vtk[@]}" gmsh python3-gmsh
      valgrind clang libclang-rt-14-dev
    )
    ;;
  *)
    echo "Error: unknown package set \"$set_name\" (example or test)" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "Error: missing packages ${missing[*]}; run this script as root or install them" >&2
  exit 1
fi
apt-get update -qq
# --no-remove: stop rather than let apt remove a conflicting package the user installed.
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends --no-remove "${missing[@]}"
