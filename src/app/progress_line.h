#pragma once
// One line on a terminal that tells which phase of a long run is under way and for how long,
// redrawn in place while the phase lasts and erased when it ends. Nothing is drawn when the
// stream is not a terminal, and no thread is started then.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>

class ProgressLine {
 public:
  // Draws on the file descriptor `fd` if it is a terminal, once a phase has lasted `delay`.
  explicit ProgressLine(int fd, std::chrono::milliseconds delay = std::chrono::seconds(1));
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool enabled() const { return enabled_; }

  // A new phase, timed from now; its name is what the line says ("solving 110 unknowns").
  void begin(const std::string& phase);
  // No phase under way: the line is erased and not drawn again until the next begin.
  void end();

  // Runs `write`, which puts text on the same terminal, with the line erased and not drawn
  // meanwhile; `at_line_start` tells whether that text leaves the terminal at the start of a
  // line, where the line can be drawn again without overwriting it.
  template <class Write>
  void pass(bool at_line_start, Write write) {
    std::lock_guard<std::mutex> lock(mutex_);
    erase_locked();
    write();
    at_line_start_ = at_line_start;
  }

 private:
  void start_thread();
  void run();
  void erase_locked();

  const int fd_;
  const bool enabled_;
  const std::chrono::milliseconds delay_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  bool stopping_ = false;
  std::size_t drawn_ = 0;  // the length of the line on the terminal
  bool at_line_start_ = true;
  std::string phase_;  // empty between phases
  std::chrono::steady_clock::time_point phase_start_;
};

// A stream buffer that passes everything on to `target` at once, erasing the progress line
// first, so that the transcript and the progress line can share one terminal.
class ProgressClearingBuffer : public std::streambuf {
 public:
  ProgressClearingBuffer(std::streambuf* target, ProgressLine& progress)
      : target_(target), progress_(progress) {}

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override { return target_->pubsync(); }

 private:
  std::streambuf* target_;
  ProgressLine& progress_;
};
