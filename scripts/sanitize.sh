#!/usr/bin/env bash
# Builds the solver, its tools and its C++ tests with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/ and runs the tests there. Every program the
# tests start is instrumented too; the first report ends that program with status 86, which
# no test expects, so any report fails the suite. Eigen's own index checks stay on (no NDEBUG).
# Usage: scripts/sanitize.sh [extra ctest arguments, e.g. -R Run]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build-asan -DFEM_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" >/dev/null
cmake --build build-asan -j "$(nproc)"
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:exitcode=86:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=86"
export LSAN_OPTIONS="exitcode=86:suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
# Open MPI's plugins are built without frame pointers and unloaded at exit: the slow unwinder
# and loaded plugins give their allocations a module name the suppressions can match.
export ASAN_OPTIONS="$ASAN_OPTIONS:fast_unwind_on_malloc=0"
export OMPI_MCA_mca_base_component_disable_dlclose=1
# The Python tests exercise the Python tools, not our memory use: release build only.
ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$(nproc)" -E '^python_' "$@"
