#include "report/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <vector>

#include "common/spawn_setup.hpp"

extern char** environ;

namespace bq {
namespace {

using Clock = std::chrono::steady_clock;

class Pipe {
 public:
  Pipe() {
    if (pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    close_read();
    close_write();
  }
  bool ok() const { return fds_[0] != -1; }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void close_read() { close_fd(fds_[0]); }
  void close_write() { close_fd(fds_[1]); }

 private:
  static void close_fd(int& fd) {
    if (fd != -1) ::close(fd);
    fd = -1;
  }
  int fds_[2];
};

// The signals that end the process by default and that a session manager or
// a terminal sends; the running child's group goes with us.
constexpr std::array kEndingSignals = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

std::atomic<pid_t> running_group{0};
struct sigaction previous_actions[NSIG];

void kill_group_and_end(int signal) {
  const pid_t group = running_group.load();
  if (group > 0) kill(-group, SIGKILL);
  // The signal's own effect follows: the default, ending the process.
  sigaction(signal, &previous_actions[signal], nullptr);
  raise(signal);
}

// While it lives, the ending signals first kill the process group being
// watched. Only signals left at their default are taken over; probes run on
// one thread, one at a time.
class GroupKillOnSignal {
 public:
  GroupKillOnSignal() {
    struct sigaction action = {};
    action.sa_handler = kill_group_and_end;
    sigemptyset(&action.sa_mask);
    for (int signal : kEndingSignals) {
      struct sigaction previous = {};
      if (sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL) continue;
      previous_actions[signal] = previous;
      if (sigaction(signal, &action, nullptr) == 0) taken_.push_back(signal);
    }
  }
  ~GroupKillOnSignal() {
    for (int signal : taken_) sigaction(signal, &previous_actions[signal], nullptr);
    running_group.store(0);
  }
  void watch(pid_t group) { running_group.store(group); }
  GroupKillOnSignal(const GroupKillOnSignal&) = delete;
  GroupKillOnSignal& operator=(const GroupKillOnSignal&) = delete;

 private:
  std::vector<int> taken_;
};

// Reads both pipes until both report end of file; false when the deadline
// passed first.
bool drain(Pipe& out_pipe, Pipe& err_pipe, ProgramOutput& output, Clock::time_point deadline) {
  pollfd fds[2] = {{out_pipe.read_end(), POLLIN, 0}, {err_pipe.read_end(), POLLIN, 0}};
  std::string* sinks[2] = {&output.out, &output.err};
  char buffer[65536];
  int open_count = 2;
  while (open_count > 0) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    const int ready = poll(fds, 2, static_cast<int>(std::min<long>(left.count(), 1000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        fds[i].fd = -1;  // poll ignores negative descriptors
        --open_count;
      }
    }
  }
  return true;
}

// Waits for the child to end, at most until the deadline, without reaping
// it: while it is a zombie its process group id stays ours to kill.
bool wait_unreaped(pid_t pid, Clock::time_point deadline) {
  while (true) {
    siginfo_t info = {};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return true;  // nothing to wait for; reaping will say so
    }
    if (info.si_pid == pid) return true;
    if (Clock::now() >= deadline) return false;
    usleep(5000);
  }
}

int reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

ProgramRun run_program(const std::string& program, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  Pipe out_pipe;
  Pipe err_pipe;
  if (!out_pipe.ok() || !err_pipe.ok()) return ProgramStartFailure{errno};

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out_pipe.write_end(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err_pipe.write_end(), STDERR_FILENO);
  // A group of its own, so that whatever it starts can be ended with it.
  short flags = 0;
  posix_spawnattr_getflags(&setup.attributes, &flags);
  posix_spawnattr_setflags(&setup.attributes, static_cast<short>(flags | POSIX_SPAWN_SETPGROUP));
  posix_spawnattr_setpgroup(&setup.attributes, 0);

  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  // An ending signal that comes while the child is being started waits
  // until its group is known, then takes the group along. (The child's own
  // mask is set empty by the spawn set-up.)
  GroupKillOnSignal group_kill_on_signal;
  sigset_t ending;
  sigset_t previous_mask;
  sigemptyset(&ending);
  for (int signal : kEndingSignals) sigaddset(&ending, signal);
  pthread_sigmask(SIG_BLOCK, &ending, &previous_mask);
  // glibc's posix_spawnp reports the exec error itself and never falls back to /bin/sh.
  int spawn_error =
      posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attributes, argv, environ);
  if (spawn_error == 0) group_kill_on_signal.watch(pid);
  pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  if (spawn_error != 0) return ProgramStartFailure{spawn_error};

  out_pipe.close_write();
  err_pipe.close_write();
  ProgramOutput output;
  const bool complete = drain(out_pipe, err_pipe, output, deadline) && wait_unreaped(pid, deadline);
  // Whatever of the group is still running goes now, while the group id is
  // still held by the unreaped child.
  kill(-pid, SIGKILL);
  const int status = reap(pid);
  if (!complete) return ProgramTimedOut{};
  if (status == -1) return ProgramStartFailure{errno};
  output.wait_status = status;
  return output;
}

}  // namespace bq
