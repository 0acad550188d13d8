#pragma once
// The menu's answers as a stream whose words are bounded: a word (a run of characters other
// than blanks) longer than any answer the menu can take ends the stream there, so that what
// follows it is read as missing and refused as a wrong answer. Below the bound it reads the
// characters of `source` as they come, one at a time, taking none the menu does not read but
// the one after the last answer.
#include <istream>
#include <streambuf>

class BoundedAnswers : public std::streambuf {
 public:
  // Longer than any answer a terminal can send (its line holds 4095 characters), however
  // written ("2", "+0002", "quad").
  static constexpr int kLongestWord = 4096;

  explicit BoundedAnswers(std::streambuf* source) : source_(source) {}

 protected:
  int_type underflow() override;

 private:
  std::streambuf* source_;
  int word_length_ = 0;
  char current_ = 0;
};
