#include "out_of_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

const char kOutOfMemoryLine[] =
    "Error: out of memory: the run needs more memory than this system lets it use";

void reserve_or_throw(std::size_t bytes) {
  // Mapped but never touched: it counts against the address-space and data limits, takes no
  // page of memory, and goes at once.
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  ::munmap(block, bytes);
}

void reserve_for_blas(std::size_t bytes) {
  constexpr std::size_t kBlasBuffer = std::size_t(160) << 20;  // 128 MB and a margin
  reserve_or_throw(kBlasBuffer + bytes);
}
