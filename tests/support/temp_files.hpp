#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Temporary directories and the files the tests put in them.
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
  // The path of `name` inside, as text for command lines and environment values.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Writes `contents` to `path` with the permission bits `mode`; throws when it cannot.
void write_file(const std::filesystem::path& path, std::string_view contents, unsigned mode = 0644);
// The whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// The names of the entries of `directory`, in the order the system lists them.
std::vector<std::string> names_in(const std::filesystem::path& directory);

// Writes a /bin/sh script (the "#!/bin/sh" line is added) with mode 0755.
void write_script(const std::filesystem::path& path, std::string_view body);

}  // namespace bq::test
