#pragma once

#include <sys/types.h>

#include <filesystem>

namespace bq {

// How a path is walked: openat2(2) with RESOLVE_NO_SYMLINKS and
// RESOLVE_BENEATH from "/" when the kernel has it (Linux 5.6 and later),
// else one component at a time with O_NOFOLLOW. Tests pick the walk to
// cover the older kernels.
enum class PathWalk { best, by_component };

// Opens an absolute path without following a symbolic link anywhere on the
// way, the last component included: whatever is put in the path's place,
// the descriptor is of the file at that very path or the open fails (ELOOP
// or ENOTDIR for a link). `flags` as for open(2); O_CLOEXEC is added.
// Returns the descriptor, or -errno. Paths with ".." are refused (EINVAL).
int open_no_follow(const std::filesystem::path& path, int flags, mode_t mode = 0,
                   PathWalk walk = PathWalk::best);

// Creates the directory at an absolute path (mode 0777 before the umask),
// walking it without following links; with `recursive` also its missing
// parents, and an existing directory is then no error. Returns 0 or errno.
int make_directory_no_follow(const std::filesystem::path& path, bool recursive);

}  // namespace bq
