/*
 * Runs child programs and hands back their output, wait status and peak memory. run_child makes
 * two pipes, has start_child fork and exec with a changed environment, drains the pipes until the
 * child's side closes, then reaps the child through wait_child. start_child and wait_child also
 * work on their own when the caller brings its own descriptors. A failed pipe, fork or wait in the
 * parent becomes a std::system_error built from errno.
 */
#include "support/child_run.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <sstream>
#include <system_error>

#include "common/file_descriptor.hpp"
#include "common/pipe_drain.hpp"

extern char** environ;

namespace bq::test {
namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Inherited entries named in `changes` are dropped before the new values go in, so the old value
// can't shadow the new one: A=1 and B=1 with {A: nullopt, B: "2"} leave just B=2.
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

// The result points into `texts`, which must outlive it unchanged; execve needs the closing null.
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
  // Built before the fork, so the child allocates no memory before execve.
  auto argv_pointers = pointers(arguments);
  auto env_pointers = pointers(entries);
  const pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, STDIN_FILENO);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    // An ignored signal stays ignored across execve, so the default is restored first.
    std::signal(SIGPIPE, SIG_DFL);
    execve(argv_pointers[0], argv_pointers.data(), env_pointers.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent.
    _exit(127);
  }
  return pid;
}

int wait_child(int pid, long* peak_rss_kib) {
  int status = 0;
  rusage usage = {};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) fail("wait4");
  }
  if (peak_rss_kib) *peak_rss_kib = usage.ru_maxrss;
  return status;
}

ChildResult run_child(const std::vector<std::string>& argv, const EnvironmentChanges& environment,
                      ErrorStream error_stream) {
  const bool merged = error_stream == ErrorStream::merged;
  Pipe out_pipe;
  Pipe err_pipe;
  if (!out_pipe.ok() || !err_pipe.ok()) fail("pipe2");
  const int pid = start_child(argv, out_pipe.write_end(),
                              merged ? out_pipe.write_end() : err_pipe.write_end(), environment);
  // While this process holds a write end, reading would not reach end of file.
  out_pipe.close_write();
  err_pipe.close_write();
  ChildResult result;
  const PipeReader readers[] = {{out_pipe.read_end(), &result.out},
                                {err_pipe.read_end(), &result.err}};
  drain_pipes(std::span<const PipeReader>(readers, merged ? 1 : 2));
  // Waiting comes after draining: a child blocked on a full pipe could not exit.
  result.wait_status = wait_child(pid, &result.peak_rss_kib);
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
