#include "report/child_process.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <vector>

#include "common/child_wait.hpp"
#include "common/file_descriptor.hpp"
#include "common/pipe_drain.hpp"
#include "common/spawn_setup.hpp"

extern char** environ;

namespace bq {
namespace {

using Clock = std::chrono::steady_clock;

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
  const PipeReader readers[] = {{out_pipe.read_end(), &output.out},
                                {err_pipe.read_end(), &output.err}};
  const bool complete = drain_pipes(readers, deadline) && wait_unreaped(pid, deadline);
  // Whatever of the group is still running goes now, while the group id is
  // still held by the unreaped child.
  kill(-pid, SIGKILL);
  const std::optional<int> status = wait_for_child(pid);
  if (!complete) return ProgramTimedOut{};
  if (!status) return ProgramStartFailure{errno};
  output.wait_status = *status;
  return output;
}

}  // namespace bq
