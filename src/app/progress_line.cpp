/*
 * Shows a phase and its elapsed time on a terminal that also receives the transcript. A thread
 * redraws the line about every 100 ms, while begin, end and pass erase it; all work under one
 * mutex, so a redraw never falls inside a piece of transcript. ProgressClearingBuffer sends its
 * text through pass, and a piece that ends mid-line holds the redraw back until a later one ends
 * with a newline.
 */
#include "progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

ProgressLine::ProgressLine(int fd, std::chrono::milliseconds delay)
    : fd_(fd), enabled_(::isatty(fd) == 1), delay_(delay) {}

ProgressLine::~ProgressLine() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    erase_locked();
  }
  wake_.notify_all();
  // Joined with the mutex released: the thread must take it again to leave its wait and see
  // `stopping_`.
  if (thread_.joinable()) thread_.join();
}

void ProgressLine::begin(const std::string& phase) {
  if (!enabled_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    erase_locked();
    phase_ = phase;
    phase_start_ = std::chrono::steady_clock::now();
    // Started by the first phase only; the new thread waits for the mutex until this block ends.
    // After a failed start the next phase tries again.
    if (!thread_.joinable()) start_thread();
  }
  wake_.notify_all();
}

// Without a thread (a process at its limit) the run goes on, only without the line.
void ProgressLine::start_thread() {
  try {
    thread_ = std::thread(&ProgressLine::run, this);
  } catch (const std::system_error&) {
  }
}

void ProgressLine::end() {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  erase_locked();
  phase_.clear();
}

void ProgressLine::erase_locked() {
  if (drawn_ == 0) return;
  // Blanks rather than an escape sequence: every terminal understands them.
  const std::string blank = "\r" + std::string(drawn_, ' ') + "\r";
  [[maybe_unused]] const ssize_t ignored = ::write(fd_, blank.data(), blank.size());
  drawn_ = 0;
}

void ProgressLine::run() {
  using namespace std::chrono;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, milliseconds(100));
    if (stopping_ || phase_.empty() || !at_line_start_) continue;
    const duration<double> elapsed = steady_clock::now() - phase_start_;
    if (elapsed < delay_) continue;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "... %.1f s", elapsed.count());
    // A line wider than the terminal would wrap, and the carriage return would then leave
    // its first part standing: the phase is cut to fit.
    std::size_t width = 80;
    winsize size{};
    if (::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) width = size.ws_col;
    const std::size_t room = width - 1;
    const std::size_t suffix = std::char_traits<char>::length(seconds);
    // With "... 1.2 s" (9 characters) a terminal of 10 columns has room for 9 and gets no line, as
    // nothing would be left for the phase.
    if (room <= suffix) continue;
    std::string text = phase_.substr(0, room - suffix) + seconds;
    const std::size_t length = text.size();
    // Blanks cover the tail of a longer line drawn before: 25 characters over 30 get 5 blanks.
    // `drawn_` keeps the larger length, so that an erase reaches all of it.
    if (length < drawn_) text += std::string(drawn_ - length, ' ');
    text = "\r" + text;
    [[maybe_unused]] const ssize_t ignored = ::write(fd_, text.data(), text.size());
    drawn_ = std::max(drawn_, length);
  }
}

ProgressClearingBuffer::int_type ProgressClearingBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  int_type written = traits_type::eof();
  // Flushed inside pass, while the mutex is held: text left in the target's buffer could otherwise
  // reach the terminal after the line is drawn again.
  progress_.pass(traits_type::to_char_type(c) == '\n', [&] {
    written = target_->sputc(traits_type::to_char_type(c));
    target_->pubsync();
  });
  return written;
}

std::streamsize ProgressClearingBuffer::xsputn(const char* s, std::streamsize n) {
  if (n <= 0) return 0;
  std::streamsize written = 0;
  progress_.pass(s[n - 1] == '\n', [&] {
    written = target_->sputn(s, n);
    target_->pubsync();
  });
  return written;
}
