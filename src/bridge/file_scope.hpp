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
// A path is compared by its spelling and by where it leads: it must be
// absolute, must not contain "..", and after removing "." and repeated or
// trailing separators it must equal an entry; besides, resolving its
// symbolic links now must give the same place as when the entry was made.
// So a "..", or a link put in the path's place after it was admitted, never
// lets an operation out to another file. (The operation itself runs a
// moment later; a link swapped in during that moment is not caught.)
class FileScope {
 public:
  // Admits a path for the rest of the run; relative paths and paths with
  // ".." are ignored.
  void admit(const std::filesystem::path& path);
  bool allows(const std::filesystem::path& path) const;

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
