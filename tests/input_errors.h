#pragma once
// The line of the InputError a call throws, for tables of refusals; "" when it throws none.
#include <string>

#include "input_error.h"

template <class Call>
std::string input_error_line(Call&& call) {
  try {
    call();
  } catch (const InputError& error) {
    return error.what();
  }
  return "";
}
