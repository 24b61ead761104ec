#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bq::test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void write_text_file(const std::filesystem::path& path, std::string_view text,
                     bool executable = false);
std::string read_text_file(const std::filesystem::path& path);

struct ProcessResult {
  int exit_status;     // -1 when it did not exit normally
  std::string output;  // standard output and standard error together
};

// Runs the program (looked up in PATH) with the arguments and waits.
ProcessResult run_process(const std::vector<std::string>& argv);

// The path of node when it is installed.
std::optional<std::string> find_node();

}  // namespace bq::test
