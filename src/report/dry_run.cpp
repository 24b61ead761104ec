#include "report/dry_run.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace bq {

std::vector<std::string> process_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string contents{std::istreambuf_iterator<char>(file),
                             std::istreambuf_iterator<char>()};
  // Each argument ends with a NUL byte.
  std::vector<std::string> arguments;
  size_t start = 0;
  while (start < contents.size()) {
    size_t end = contents.find('\0', start);
    if (end == std::string::npos) end = contents.size();
    arguments.push_back(contents.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

bool is_dry_run(const std::vector<std::string>& arguments) {
  return std::find(arguments.begin(), arguments.end(), "--dry-run") != arguments.end();
}

bool is_dry_run() { return is_dry_run(process_arguments()); }

}  // namespace bq
