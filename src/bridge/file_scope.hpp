#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace bq {

// The user's directories that the scope's variables stand for; a directory
// that the desktop does not know is left out.
struct UserDirectories {
  std::optional<std::filesystem::path> desktop;   // "$DESKTOP"
  std::optional<std::filesystem::path> document;  // "$DOCUMENT"
  std::optional<std::filesystem::path> download;  // "$DOWNLOAD"
  std::optional<std::filesystem::path> home;      // "$HOME"
};

// The paths the page's file operations may touch. Each entry admits exactly
// one path, never anything below it.
//
// A path is admitted by its spelling: it must be absolute, must not contain
// ".." or a NUL byte, and after removing "." and repeated or trailing
// separators it must equal an entry. The operation then takes place where
// the entry led when it was admitted (its symbolic links resolved then), and
// the file operations walk that place without following any link (see
// file_operations.hpp): a link put in the path, or anywhere on the way to
// it, later makes the operation fail instead of leading it elsewhere.
class FileScope {
 public:
  // Admits a path for the rest of the run; relative paths and paths with
  // ".." are ignored.
  void admit(const std::filesystem::path& path);
  // Where an operation on the path takes place, or nothing when the path is
  // not admitted. Does not touch the file system.
  std::optional<std::filesystem::path> place_of(const std::filesystem::path& path) const;

 private:
  struct Entry {
    std::filesystem::path spelling;
    std::filesystem::path resolved;
  };
  std::vector<Entry> entries_;
};

// The start-up scope: each configured entry with its variable replaced by the
// user's directory. Entries whose directory is unknown are left out. Throws
// std::invalid_argument for an entry that is neither a known variable nor an
// absolute path: the configuration is broken and start-up must stop.
FileScope build_file_scope(std::span<const std::string_view> entries,
                           const UserDirectories& directories);

}  // namespace bq
