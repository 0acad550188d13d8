/*
 * Checks that usable_cores() gives the CPU count of the affinity mask, lowered by OMP_NUM_THREADS
 * when that holds a valid number. One test varies the variable under a fixed mask, the other
 * narrows the mask with the variable unset. Both settings outlive a test, so each is put back.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "parallelism.h"

namespace {

int affinity_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  return CPU_COUNT(&set);
}

// Sets OMP_NUM_THREADS (or unsets it) for one scope.
class OmpNumThreads {
 public:
  explicit OmpNumThreads(const char* value) {
    // Copied into a string because setenv may invalidate the pointer from getenv.
    if (const char* old = std::getenv("OMP_NUM_THREADS")) saved_ = old;
    if (value)
      setenv("OMP_NUM_THREADS", value, 1);
    else
      unsetenv("OMP_NUM_THREADS");
  }
  ~OmpNumThreads() {
    if (saved_)
      setenv("OMP_NUM_THREADS", saved_->c_str(), 1);
    else
      unsetenv("OMP_NUM_THREADS");
  }

 private:
  std::optional<std::string> saved_;
};

}  // namespace

TEST(UsableCores, OmpNumThreadsCapsTheAffinityWhenValid) {
  const int cores = affinity_count();
  // Only the first item of a list counts: "2,1" gives 2 on eight cores.
  const struct {
    const char* value;
    int expected;
  } cases[] = {
      {nullptr, cores},
      {"1", 1},
      {" 1 ", 1},
      {"2,1", std::min(2, cores)},
      {"100000", cores},
      {"0", cores},
      {"-3", cores},
      {"abc", cores},
      {"2x", cores},
      {"", cores},
      {"99999999999999999999", cores},
  };
  for (const auto& c : cases) {
    OmpNumThreads env(c.value);
    EXPECT_EQ(usable_cores(), c.expected) << (c.value ? c.value : "(unset)");
  }
}

TEST(UsableCores, FollowsTheAffinityMask) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  // CPU 0 may be outside the mask.
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  OmpNumThreads env(nullptr);
  const int cores = usable_cores();
  sched_setaffinity(0, sizeof all, &all);
  EXPECT_EQ(cores, 1);
}
