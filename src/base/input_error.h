#pragma once
// A fault in what the user gave the run (a file, an answer, a mesh, a problem without a
// solution): thrown where it is found, carrying the one line that says what is wrong, and
// where; caught once by the run, which writes the line and ends with `exit_status`.
#include <stdexcept>
#include <string>

class InputError : public std::runtime_error {
 public:
  // exit_status: 1, or the errno of a failed open, which the run has always returned.
  explicit InputError(const std::string& line, int exit_status = 1)
      : std::runtime_error(line), exit_status_(exit_status) {}
  int exit_status() const { return exit_status_; }

 private:
  int exit_status_;
};
