/*
 * Keeps the admitted paths, each in two forms: the normal spelling that requests are compared
 * with, and the resolved place where the work happens. Admission and lookup use the same
 * normalisation, so "/a/./b/" finds an entry admitted as "/a/b". Only admission consults the file
 * system; a lookup compares spellings.
 */
#include "bridge/file_scope.hpp"

#include <stdexcept>
#include <string>
#include <system_error>

namespace bq {
namespace {

namespace fs = std::filesystem;

// The path's normal spelling, or nothing when it cannot be admitted.
std::optional<fs::path> normal_spelling(const fs::path& path) {
  if (path.empty() || !path.is_absolute()) return std::nullopt;
  // The system calls would stop reading at a NUL byte.
  if (path.native().find('\0') != std::string::npos) return std::nullopt;
  // Checked before lexically_normal(), which would fold "/a/../b" into "/b" and hide the "..".
  for (const fs::path& part : path) {
    if (part == "..") return std::nullopt;
  }
  fs::path normal = path.lexically_normal();
  // "/a/b/" and "/a/b" name the same directory.
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

std::optional<fs::path> resolved_place(const fs::path& path) {
  std::error_code error;
  // Resolves the part of the path that exists and appends the rest, so a file that is still to be
  // created can be admitted.
  fs::path resolved = fs::weakly_canonical(path, error);
  if (error) return std::nullopt;
  return resolved;
}

}  // namespace

void FileScope::admit(const fs::path& path) {
  std::optional<fs::path> spelling = normal_spelling(path);
  if (!spelling) return;
  std::optional<fs::path> resolved = resolved_place(*spelling);
  if (!resolved) return;
  entries_.push_back({std::move(*spelling), std::move(*resolved)});
}

std::optional<fs::path> FileScope::place_of(const fs::path& path) const {
  std::optional<fs::path> spelling = normal_spelling(path);
  if (!spelling) return std::nullopt;
  for (const Entry& entry : entries_) {
    if (entry.spelling == *spelling) return entry.resolved;
  }
  return std::nullopt;
}

FileScope build_file_scope(std::span<const std::string_view> entries,
                           const UserDirectories& directories) {
  FileScope scope;
  for (std::string_view entry : entries) {
    const std::optional<fs::path>* directory = nullptr;
    if (entry == "$DESKTOP") {
      directory = &directories.desktop;
    } else if (entry == "$DOCUMENT") {
      directory = &directories.document;
    } else if (entry == "$DOWNLOAD") {
      directory = &directories.download;
    } else if (entry == "$HOME") {
      directory = &directories.home;
    } else if (fs::path(entry).is_absolute()) {
      scope.admit(fs::path(entry));
      continue;
    } else {
      throw std::invalid_argument("unknown file scope entry: " + std::string(entry));
    }
    // Only the four variables get here, so the pointer is set; the optional behind it may still be
    // empty.
    if (*directory) scope.admit(**directory);
  }
  return scope;
}

}  // namespace bq
