#include "common/output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>
#include <string>

namespace bq {
namespace {

using Clock = std::chrono::steady_clock;

// How long one write may wait for a reader that does not read.
constexpr std::chrono::milliseconds kWriteLimit{2000};

// How we write to one of the standard streams. A pipe, FIFO or terminal is
// reopened through /proc as a description of our own that does not block,
// so a write can be given up on without changing the mode of the
// description we share with our parent; a socket is written with
// MSG_DONTWAIT. A regular file is written as it is: it does not stall.
struct Target {
  dev_t device = 0;  // the identity of what descriptor 1 or 2 is
  ino_t inode = 0;
  int fd = -1;  // where we write: the standard descriptor or our own
  bool own_fd = false;
  bool is_socket = false;
  bool bounded = false;  // a stalled write can be given up on
  bool stuck = false;    // a write was given up on: later lines are dropped
};

struct StreamState {
  std::mutex mutex;
  Target target;
};

StreamState& state_of(Stream stream) {
  static StreamState out;
  static StreamState err;
  return stream == Stream::out ? out : err;
}

// Follows descriptor `fd` when it was redirected since the last write.
void refresh(Target& target, int fd) {
  struct stat info = {};
  if (fstat(fd, &info) != 0) {
    target = Target{};
    target.fd = fd;
    return;
  }
  if (target.fd != -1 && target.device == info.st_dev && target.inode == info.st_ino) return;
  if (target.own_fd) ::close(target.fd);
  target = Target{};
  target.device = info.st_dev;
  target.inode = info.st_ino;
  target.fd = fd;
  if (S_ISSOCK(info.st_mode)) {
    target.is_socket = true;
    target.bounded = true;
  } else if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const int own = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own != -1) {
      target.fd = own;
      target.own_fd = true;
      target.bounded = true;
    }
  }
}

bool write_bounded(Target& target, std::string_view text) {
  if (target.stuck) {
    errno = ETIMEDOUT;
    return false;
  }
  const auto deadline = Clock::now() + kWriteLimit;
  while (!text.empty()) {
    const ssize_t written =
        target.is_socket ? ::send(target.fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                         : ::write(target.fd, text.data(), text.size());
    if (written >= 0) {
      text.remove_prefix(static_cast<size_t>(written));
      continue;
    }
    if (errno == EINTR) continue;
    if (!target.bounded || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      // The log matters less than what the program is doing: give up on
      // this stream rather than wait again at every line.
      target.stuck = true;
      errno = ETIMEDOUT;
      return false;
    }
    pollfd ready = {target.fd, POLLOUT, 0};
    poll(&ready, 1, static_cast<int>(left.count()));
  }
  return true;
}

}  // namespace

void prepare_standard_streams() {
  std::signal(SIGPIPE, SIG_IGN);
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // open() returns the lowest free number, which is `fd` itself here.
      int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (opened != -1 && opened != fd) {
        dup2(opened, fd);
        close(opened);
      }
    }
  }
}

bool write_text(Stream stream, std::string_view text) {
  StreamState& state = state_of(stream);
  std::lock_guard lock(state.mutex);
  refresh(state.target, stream == Stream::out ? STDOUT_FILENO : STDERR_FILENO);
  return write_bounded(state.target, text);
}

bool write_line(Stream stream, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  return write_text(stream, line);
}

}  // namespace bq
