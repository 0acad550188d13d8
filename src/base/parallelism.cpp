#include "parallelism.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

int affinity_cores() {
  // The mask may be wider than cpu_set_t on machines with more than 1024 CPUs: grow it until
  // the kernel accepts it.
  for (int n_cpus = CPU_SETSIZE; n_cpus <= (1 << 20); n_cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(n_cpus);
    if (set == nullptr) return 1;
    const std::size_t size = CPU_ALLOC_SIZE(n_cpus);
    CPU_ZERO_S(size, set);
    const bool ok = sched_getaffinity(0, size, set) == 0;
    const int count = ok ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (ok) return std::max(count, 1);
    if (errno != EINVAL) return 1;
  }
  return 1;
}

// The first entry of OMP_NUM_THREADS when it is a positive whole number, else 0.
int omp_num_threads() {
  const char* text = std::getenv("OMP_NUM_THREADS");
  if (text == nullptr) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  if (*text < '0' || *text > '9') return 0;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  while (*end == ' ' || *end == '\t') ++end;
  if (errno != 0 || value <= 0 || (*end != '\0' && *end != ',')) return 0;
  return value > (1 << 20) ? (1 << 20) : static_cast<int>(value);
}

}  // namespace

int usable_cores() {
  const int cores = affinity_cores();
  const int asked = omp_num_threads();
  return asked > 0 ? std::min(cores, asked) : cores;
}
