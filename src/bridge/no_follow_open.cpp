#include "bridge/no_follow_open.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/file_descriptor.hpp"

namespace bq {
namespace {

namespace fs = std::filesystem;

// The names below "/", or nothing for a path that is not absolute, holds a
// NUL byte or climbs with "..".
bool components(const fs::path& path, std::vector<std::string>& names) {
  if (!path.is_absolute() || path.native().find('\0') != std::string::npos) return false;
  for (const fs::path& part : path.relative_path()) {
    if (part == "..") return false;
    if (part.empty() || part == ".") continue;
    names.push_back(part.string());
  }
  return true;
}

int open_root() { return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); }

// -errno when openat2 is missing or refused by a system-call filter.
int open_with_openat2(const std::vector<std::string>& names, int flags, mode_t mode) {
  // "/" itself is "." below the root.
  std::string relative(names.empty() ? 1 : 0, '.');
  for (const std::string& name : names) {
    if (!relative.empty()) relative.push_back('/');
    relative.append(name);
  }
  Descriptor root(open_root());
  if (root.get() < 0) return -errno;
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, root.get(), relative.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? -errno : static_cast<int>(fd);
}

// The directory that holds the last name, opened component by component
// with O_NOFOLLOW (a link is no directory: ENOTDIR). With `create`, missing
// directories are made on the way.
int open_parent_by_component(const std::vector<std::string>& names, bool create) {
  Descriptor dir(open_root());
  if (dir.get() < 0) return -errno;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    const char* name = names[i].c_str();
    int next = ::openat(dir.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create) {
      if (::mkdirat(dir.get(), name, 0777) != 0 && errno != EEXIST) return -errno;
      next = ::openat(dir.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) return -errno;
    dir.reset(next);
  }
  return dir.release();
}

int open_by_component(const std::vector<std::string>& names, int flags, mode_t mode) {
  if (names.empty()) {
    int fd = ::open("/", flags | O_CLOEXEC);
    return fd < 0 ? -errno : fd;
  }
  Descriptor parent(open_parent_by_component(names, false));
  if (parent.get() < 0) return parent.release();
  int fd;
  do {
    fd = ::openat(parent.get(), names.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? -errno : fd;
}

}  // namespace

int open_no_follow(const fs::path& path, int flags, mode_t mode, PathWalk walk) {
  std::vector<std::string> names;
  if (!components(path, names)) return -EINVAL;
  if (walk == PathWalk::best) {
    const int fd = open_with_openat2(names, flags, mode);
    // ENOSYS: an older kernel; EPERM: a system-call filter that does not
    // know openat2; E2BIG: a kernel that does not know these fields.
    if (fd != -ENOSYS && fd != -EPERM && fd != -E2BIG) return fd;
  }
  return open_by_component(names, flags, mode);
}

int make_directory_no_follow(const fs::path& path, bool recursive) {
  std::vector<std::string> names;
  if (!components(path, names)) return EINVAL;
  if (names.empty()) return recursive ? 0 : EEXIST;
  Descriptor parent(open_parent_by_component(names, recursive));
  if (parent.get() < 0) return -parent.release();
  const char* name = names.back().c_str();
  if (::mkdirat(parent.get(), name, 0777) == 0) return 0;
  const int error = errno;
  if (error != EEXIST || !recursive) return error;
  // Already there: fine when it is a directory and not a link to one.
  Descriptor existing(::openat(parent.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return existing.get() < 0 ? errno : 0;
}

}  // namespace bq
