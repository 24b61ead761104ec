/*
 * Moves, closes and writes to raw descriptors, with -1 standing for nothing owned.
 */
#include "common/file_descriptor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace bq {

void Descriptor::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int Descriptor::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

int Descriptor::close_now() {
  // Given up first, so the destructor cannot close the same number again, even after a failing
  // close.
  const int fd = release();
  return ::close(fd) == 0 ? 0 : errno;
}

Pipe::Pipe() {
  int fds[2];
  // On failure both ends stay -1, which ok() reports as false.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  read_.reset(fds[0]);
  write_.reset(fds[1]);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace bq
