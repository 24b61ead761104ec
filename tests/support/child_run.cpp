#include "support/child_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <utility>

extern char** environ;

namespace bq::test {
namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Reads the pipes side by side until all of them end, so that a child
// filling one of them while we wait on another cannot stall.
void drain(const std::vector<std::pair<int, std::string*>>& pipes) {
  std::vector<pollfd> fds;
  for (const auto& [fd, sink] : pipes) fds.push_back({fd, POLLIN, 0});
  char buffer[65536];
  size_t open_count = fds.size();
  while (open_count > 0) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      fail("poll");
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        pipes[i].second->append(buffer, static_cast<size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

std::vector<std::string> environment_with(const EnvironmentChanges& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text(*entry);
    const std::string name = text.substr(0, text.find('='));
    if (changes.count(name) == 0) entries.push_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

bool ChildResult::exited_with(int code) const {
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == code;
}

int start_child(const std::vector<std::string>& argv, int out_fd, int err_fd,
                const EnvironmentChanges& environment) {
  std::vector<std::string> arguments = argv;
  std::vector<std::string> entries = environment_with(environment);
  auto argv_pointers = pointers(arguments);
  auto env_pointers = pointers(entries);
  const pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, STDIN_FILENO);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    std::signal(SIGPIPE, SIG_DFL);
    execve(argv_pointers[0], argv_pointers.data(), env_pointers.data());
    _exit(127);
  }
  return pid;
}

int wait_child(int pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) fail("waitpid");
  }
  return status;
}

ChildResult run_child(const std::vector<std::string>& argv, const EnvironmentChanges& environment,
                      ErrorStream error_stream) {
  const bool merged = error_stream == ErrorStream::merged;
  int out_pipe[2];
  int err_pipe[2] = {-1, -1};
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || (!merged && pipe2(err_pipe, O_CLOEXEC) != 0)) {
    fail("pipe2");
  }
  const int pid = start_child(argv, out_pipe[1], merged ? out_pipe[1] : err_pipe[1], environment);
  ChildResult result;
  std::vector<std::pair<int, std::string*>> pipes = {{out_pipe[0], &result.out}};
  ::close(out_pipe[1]);
  if (!merged) {
    ::close(err_pipe[1]);
    pipes.push_back({err_pipe[0], &result.err});
  }
  drain(pipes);
  result.wait_status = wait_child(pid);
  return result;
}

std::optional<std::string> find_node() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(dir) / "node";
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

}  // namespace bq::test
