#pragma once
// Text written to a file descriptor through a large buffer, and formatted on threads.
#include <Eigen/Core>
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "number_text.h"
#include "thread_parts.h"

// Buffered writer on a file descriptor. The first failed write is remembered as its errno and
// ends all later writing; the caller reads it from error() after flush().
class Output {
 public:
  static constexpr std::size_t kCapacity = std::size_t(1) << 22;

  // Writing stops, as after an error (ECANCELED), once *cancel is set.
  explicit Output(int fd, const std::atomic<bool>* cancel = nullptr)
      : fd_(fd), buf_(new char[kCapacity]), cancel_(cancel) {}

  // Room for `n` (at most kCapacity) more characters at the returned pointer; commit() the
  // end of what was put there.
  char* reserve(std::size_t n) {
    if (kCapacity - used_ < n) flush();
    return buf_.get() + used_;
  }
  void commit(char* end) { used_ = static_cast<std::size_t>(end - buf_.get()); }

  void put(const std::string& s) {
    char* p = reserve(s.size());
    commit(number_text::put_text(p, s));
  }

  // Writes out what the buffer holds; false once writing has failed.
  bool flush() {
    write(buf_.get(), used_);
    used_ = 0;
    return error_ == 0;
  }

  // Writes text past the buffer, after what the buffer holds.
  void write_through(const char* p, std::size_t size) {
    flush();
    write(p, size);
  }

  // 0, or the errno of the first failed write.
  int error() const { return error_; }

 private:
  void write(const char* p, std::size_t left);

  int fd_;
  std::unique_ptr<char[]> buf_;
  const std::atomic<bool>* cancel_;
  std::size_t used_ = 0;
  int error_ = 0;
};

// Writes the lines of items 0 .. n-1, each at most max_size characters as put(char* p, i)
// writes them at p (returning their end). With several threads, rounds of blocks of items are
// formatted side by side, each into a buffer of its own, and written in item order: the text
// is the one a single thread writes.
template <class Put>
void put_items(Output& out, Eigen::Index n, std::size_t max_size, int threads, Put&& put) {
  if (threads <= 1) {
    // Once writing has failed (or was cancelled) the rest is not formatted either.
    for (Eigen::Index i = 0; i < n && out.error() == 0;) {
      for (const Eigen::Index end = std::min(n, i + 65536); i < end; ++i)
        out.commit(put(out.reserve(max_size), i));
    }
    return;
  }
  constexpr std::size_t kBlockSize = std::size_t(1) << 20;
  const auto per_block = static_cast<Eigen::Index>(std::max<std::size_t>(1, kBlockSize / max_size));
  std::vector<std::unique_ptr<char[]>> blocks;
  std::vector<std::size_t> used;
  for (Eigen::Index first = 0; first < n && out.error() == 0;) {
    const auto n_blocks =
        static_cast<int>(std::min<Eigen::Index>(threads, (n - first + per_block - 1) / per_block));
    while (blocks.size() < static_cast<std::size_t>(n_blocks))
      blocks.emplace_back(new char[static_cast<std::size_t>(per_block) * max_size]);
    used.assign(static_cast<std::size_t>(n_blocks), 0);
    run_parts(n_blocks, [&](int b) {
      const Eigen::Index begin = first + b * per_block;
      const Eigen::Index end = std::min(n, begin + per_block);
      char* const start = blocks[static_cast<std::size_t>(b)].get();
      char* p = start;
      for (Eigen::Index i = begin; i < end; ++i) p = put(p, i);
      used[static_cast<std::size_t>(b)] = static_cast<std::size_t>(p - start);
    });
    for (int b = 0; b < n_blocks; ++b)
      out.write_through(blocks[static_cast<std::size_t>(b)].get(),
                        used[static_cast<std::size_t>(b)]);
    first = std::min(n, first + n_blocks * per_block);
  }
}
