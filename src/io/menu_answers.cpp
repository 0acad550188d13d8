/*
 * Passes the source on through a one-character buffer, so each further read comes back to
 * underflow(), where the word is counted.
 */
#include "menu_answers.h"

#include <cctype>

BoundedAnswers::int_type BoundedAnswers::underflow() {
  // Once passed, the bound stays passed: no later call reads the source.
  if (source_ == nullptr || word_length_ > kLongestWord) return traits_type::eof();
  const int_type c = source_->sbumpc();
  if (traits_type::eq_int_type(c, traits_type::eof())) return c;
  current_ = traits_type::to_char_type(c);
  word_length_ = std::isspace(static_cast<unsigned char>(current_)) ? 0 : word_length_ + 1;
  if (word_length_ > kLongestWord) return traits_type::eof();
  setg(&current_, &current_, &current_ + 1);
  return c;
}
