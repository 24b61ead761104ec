#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace bq {

// The page's file operations on a place the file scope admitted. Each
// opens the path once, without following a symbolic link anywhere on it
// (see no_follow_open.hpp), checks what it opened and works on that
// descriptor, so a link swapped into the path never leads elsewhere. Each
// returns what happened; `error` is a sentence for the page.

struct FileError {
  std::string error;
};

std::variant<std::vector<std::uint8_t>, FileError> read_file_bytes(
    const std::filesystem::path& path);

// Only regular files are read. Fails for content that is not valid UTF-8
// rather than altering it.
std::variant<std::string, FileError> read_file_text(const std::filesystem::path& path);

// Creates or truncates the file (mode 0666 before the umask; only a regular
// file is truncated) and writes all of the bytes. Nothing on success.
std::variant<std::monostate, FileError> write_file(const std::filesystem::path& path,
                                                   const std::vector<std::uint8_t>& bytes);

// Creates the directory (mode 0777 before the umask); with `recursive` also
// its missing parents, and an existing directory is then no error.
std::variant<std::monostate, FileError> create_directory(const std::filesystem::path& path,
                                                         bool recursive);

}  // namespace bq
