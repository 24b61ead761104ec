#include "common/output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "common/file_descriptor.hpp"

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
  int fd = -1;     // where we write: the standard descriptor or `own`
  Descriptor own;  // our own description, when we reopened one
  bool is_socket = false;
  bool bounded = false;  // a stalled write can be given up on
  bool stuck = false;    // a write was given up on: later lines are dropped
  bool journal = false;  // the systemd journal: each line starts with its syslog priority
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

// The device and inode that JOURNAL_STREAM names ("<device>:<inode>"): the
// stream systemd connected to the journal, which reads a "<n>" at the start
// of each line as its syslog priority.
struct StreamId {
  dev_t device;
  ino_t inode;
};

std::optional<StreamId> journal_stream() {
  static const std::optional<StreamId> id = []() -> std::optional<StreamId> {
    const char* value = std::getenv("JOURNAL_STREAM");
    if (!value) return std::nullopt;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    char end = 0;
    if (std::sscanf(value, "%llu:%llu%c", &device, &inode, &end) != 2) return std::nullopt;
    return StreamId{static_cast<dev_t>(device), static_cast<ino_t>(inode)};
  }();
  return id;
}

// The syslog priority of a line by its level: errors, notices of success
// and previews, debugging; a line without a level is a warning on standard
// error and information on standard output.
char priority_of(std::string_view line, int fd) {
  if (line.starts_with("[ERROR]")) return '3';
  if (line.starts_with("[OK]") || line.starts_with("[DRY-RUN]")) return '6';
  if (line.starts_with("[DEBUG]")) return '7';
  return fd == STDERR_FILENO ? '4' : '6';
}

// Every line of `text` with the priority of its first: the lines of an
// indented payload or a server's body belong to the line they continue,
// and a "<n>" of their own is never read as a priority.
std::string with_priorities(std::string_view text, int fd) {
  const std::string prefix = std::string("<") + priority_of(text, fd) + ">";
  std::string out;
  out.reserve(text.size() + prefix.size());
  bool line_start = true;
  for (char c : text) {
    if (line_start) out += prefix;
    out += c;
    line_start = c == '\n';
  }
  return out;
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
  target = Target{};
  target.device = info.st_dev;
  target.inode = info.st_ino;
  target.fd = fd;
  const std::optional<StreamId> journal = journal_stream();
  target.journal = journal && journal->device == info.st_dev && journal->inode == info.st_ino;
  if (S_ISSOCK(info.st_mode)) {
    target.is_socket = true;
    target.bounded = true;
  } else if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const int own = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own != -1) {
      target.own.reset(own);
      target.fd = own;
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
  const int fd = stream == Stream::out ? STDOUT_FILENO : STDERR_FILENO;
  refresh(state.target, fd);
  if (state.target.journal && !text.empty()) {
    return write_bounded(state.target, with_priorities(text, fd));
  }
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
