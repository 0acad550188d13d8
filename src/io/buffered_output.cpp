/*
 * Sends text to the descriptor until none is left or an error is recorded.
 */
#include "buffered_output.h"

#include <unistd.h>

#include <cerrno>

void Output::write(const char* p, std::size_t left) {
  if (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed)) error_ = ECANCELED;
  while (left > 0 && error_ == 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      // An interrupted call wrote nothing, so the same bytes are tried again.
      if (errno != EINTR) error_ = errno;
    } else {
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
}
