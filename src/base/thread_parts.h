#pragma once
// Work cut into contiguous parts, one thread each. Every thread is joined before the call
// returns, so none is left running or waiting during the phases that follow (the solve runs
// its own processes on the same cores).
#include <algorithm>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

// Part p of `parts` contiguous parts of [0, n): [part_begin(n, parts, p), part_begin(n, parts, p +
// 1)).
inline std::size_t part_begin(std::size_t n, int parts, int p) {
  const auto q = static_cast<std::size_t>(parts), k = static_cast<std::size_t>(p);
  return n / q * k + n % q * k / q;  // n * p / parts without overflow
}

// Runs body(p) for p = 0 .. parts-1, part 0 on the calling thread and each other one on a
// thread of its own. A part whose thread cannot be started runs on the calling thread
// instead, so the work is done whatever the system allows. The first exception a part
// throws is rethrown here, after every thread has been joined.
template <class Body>
void run_parts(int parts, Body&& body) {
  if (parts <= 1) {
    body(0);
    return;
  }
  std::vector<std::exception_ptr> failure(static_cast<std::size_t>(parts));
  const auto guarded = [&](int p) {
    try {
      body(p);
    } catch (...) {
      failure[static_cast<std::size_t>(p)] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  std::vector<int> inline_parts;
  threads.reserve(static_cast<std::size_t>(parts - 1));
  for (int p = 1; p < parts; ++p) {
    try {
      threads.emplace_back(guarded, p);
    } catch (const std::system_error&) {
      inline_parts.push_back(p);
    }
  }
  guarded(0);
  for (const int p : inline_parts) guarded(p);
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& e : failure)
    if (e) std::rethrow_exception(e);
}

// body(p, begin, end) on `parts` contiguous parts of [0, n); never more parts than items.
template <class Body>
void for_parts(int parts, std::size_t n, Body&& body) {
  parts =
      static_cast<int>(std::clamp<std::size_t>(n, 1, static_cast<std::size_t>(std::max(parts, 1))));
  run_parts(parts, [&](int p) { body(p, part_begin(n, parts, p), part_begin(n, parts, p + 1)); });
}
