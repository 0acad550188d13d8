#pragma once
#include <string>

// Counts the lines of a file (an empty line counts, so does a last line without a
// newline), reports "<label> have <n> lines" on stdout and returns the count.
int numberlines(const std::string& path, const std::string& label);
