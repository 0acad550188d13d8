#pragma once
// Checks of the program's own invariants, kept in release builds: a broken one is a bug, and
// stopping at it beats computing a wrong result from it. Errors a user can cause are reported
// as input errors instead, never through these.
#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void invariant_failed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "Internal error: %s:%d: %s does not hold\n", file, line, condition);
  std::abort();
}

#define FEM_INVARIANT(condition) \
  ((condition) ? static_cast<void>(0) : invariant_failed(#condition, __FILE__, __LINE__))
