#include "numberlines.h"

#include <iostream>
#include <string>

#include "read_data.h"

int numberlines(const std::string& path, const std::string& label) {
  std::string bytes;
  // A file that cannot be read counts as empty; its callers check the file themselves.
  const int count = read_file(path, bytes) == FileRead::ok ? count_lines(bytes) : 0;
  std::cout << label << " have " << count << " lines" << std::endl;
  return count;
}
