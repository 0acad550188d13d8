#include "numberlines.h"

#include <iostream>
#include <string>

#include "read_data.h"

int numberlines(const std::string& path, const std::string& label) {
  std::string bytes;
  // A file that cannot be opened counts as empty; its callers check the open themselves.
  const int count = read_file(path, bytes) ? count_lines(bytes) : 0;
  std::cout << label << " have " << count << " lines" << std::endl;
  return count;
}
