#pragma once

#include <optional>
#include <string>
#include <utility>

#include "support/temp_files.hpp"

// Changes to this process's own state that last as long as an object.
namespace bq::test {

// Sets an environment variable of this process (nullopt removes it) for the
// life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Captures what this process writes to standard output and standard error
// (the descriptors themselves) while it lives.
class OutputCapture {
 public:
  OutputCapture();
  ~OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;
  // Ends the capture and returns what was written: standard output, then error.
  std::pair<std::string, std::string> finish();

 private:
  TempDir dir_;
  int saved_out_ = -1;
  int saved_err_ = -1;
  bool finished_ = false;
};

}  // namespace bq::test
