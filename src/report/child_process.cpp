#include "report/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "common/child_wait.hpp"
#include "common/file_descriptor.hpp"
#include "common/pipe_drain.hpp"
#include "common/spawn_setup.hpp"

extern char** environ;

namespace bq {
namespace {

// Why a keeper process, and why a subreaper: a probe's child that calls
// setsid leaves the probe's process group and session, so killing the group
// misses it, and a pidfd follows only one process. A child subreaper gets
// every orphan of the processes below it, whatever their group or session,
// and can list and kill them. It cannot be this process: here WebKit's
// processes are children too, and their orphans would come to us as well.
// So a small process forked for each probe is the subreaper, and only of
// the probe's processes. A cgroup would need a delegated subtree, which a
// desktop session does not always give. The keeper runs in the child of a
// fork of a threaded program: it calls only system calls and posix_spawn,
// and allocates nothing of its own.

using Clock = std::chrono::steady_clock;

// What the keeper writes to the caller once the probe has ended and what it
// left has been ended.
struct KeeperNote {
  int spawn_error;  // the exec error; 0 when the probe ran
  int wait_status;
};

// The keeper's descriptors: the numbers are the same on both sides of the fork.
struct KeeperDescriptors {
  int out;      // write end: the probe's standard output
  int err;      // write end: its standard error
  int note;     // write end: the KeeperNote
  int control;  // read end: its end says the caller is gone or gives up
};

// After the probe has exited, what is still in its pipes is read for at most this long.
constexpr std::chrono::milliseconds kDrainGrace{200};
// How long the keeper tries to end leftovers that do not go (ones it may not signal).
constexpr long kEndingTimeMs = 2000;

long monotonic_ms() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

void close_from(unsigned first, unsigned last) {
  if (first > last) return;
  if (close_range(first, last, 0) == 0) return;
  rlimit limit = {};
  const unsigned top = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < last
                           ? static_cast<unsigned>(limit.rlim_cur)
                           : std::min(last, 65536u);
  for (unsigned fd = first; fd <= top; ++fd) close(static_cast<int>(fd));
}

// Closes every descriptor from 3 on but the keeper's four: copies of
// WebKit's sockets and of the pipes' other ends must not live on in it.
void close_all_but(const KeeperDescriptors& kept) {
  int sorted[] = {kept.out, kept.err, kept.note, kept.control};
  std::sort(std::begin(sorted), std::end(sorted));
  unsigned next = 3;
  for (int fd : sorted) {
    if (fd < static_cast<int>(next)) continue;
    if (fd > static_cast<int>(next)) close_from(next, static_cast<unsigned>(fd) - 1);
    next = static_cast<unsigned>(fd) + 1;
  }
  close_from(next, ~0u);
}

// The parent's process id in the /proc/<pid>/stat of `name`, or -1.
pid_t parent_in_stat(int proc, const char* name) {
  char path[32];
  const std::size_t length = strnlen(name, 16);
  if (length > 15) return -1;
  std::memcpy(path, name, length);
  std::memcpy(path + length, "/stat", 6);
  const int fd = openat(proc, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char stat[512];
  const ssize_t count = read(fd, stat, sizeof stat - 1);
  close(fd);
  if (count <= 0) return -1;
  stat[count] = '\0';
  // "<pid> (<name>) <state> <ppid> ...": the name may hold anything, so
  // the fields are found after its last ')'.
  const char* after = std::strrchr(stat, ')');
  if (!after || after[1] != ' ' || after[2] == '\0' || after[3] != ' ') return -1;
  pid_t parent = 0;
  for (const char* c = after + 4; *c >= '0' && *c <= '9'; ++c) parent = parent * 10 + (*c - '0');
  return parent;
}

// Kills every child of this process, and the process group each may lead.
void kill_children() {
  struct Entry {
    ino64_t inode;
    off64_t offset;
    unsigned short length;
    unsigned char type;
    char name[];
  };
  const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return;
  const pid_t self = getpid();
  alignas(8) char buffer[8192];
  long count = 0;
  while ((count = syscall(SYS_getdents64, proc, buffer, sizeof buffer)) > 0) {
    for (long at = 0; at < count;) {
      const auto* entry = reinterpret_cast<const Entry*>(buffer + at);
      at += entry->length;
      if (entry->name[0] < '1' || entry->name[0] > '9') continue;
      if (parent_in_stat(proc, entry->name) != self) continue;
      pid_t child = 0;
      for (const char* c = entry->name; *c != '\0'; ++c) child = child * 10 + (*c - '0');
      // A group of that id can only be the child's own: its id is in use.
      kill(-child, SIGKILL);
      kill(child, SIGKILL);
    }
  }
  close(proc);
}

void drain_signals(int signal_fd) {
  signalfd_siginfo info;
  while (read(signal_fd, &info, sizeof info) > 0) {
  }
}

// Reaps the children that have ended except the probe, which stays
// unreaped so that its process group id stays ours; true once the probe
// has ended.
bool probe_has_ended(pid_t probe) {
  while (true) {
    siginfo_t info = {};
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) {
      return false;
    }
    if (info.si_pid == probe) return true;
    waitpid(info.si_pid, nullptr, 0);
  }
}

// True when the probe exited; false when the caller went away or gave up first.
bool wait_for_probe(pid_t probe, int signal_fd, int control) {
  pollfd fds[] = {{signal_fd, POLLIN, 0}, {control, POLLIN, 0}};
  // Without a signal descriptor, the probe is looked after every 20 ms.
  const int timeout = signal_fd < 0 ? 20 : -1;
  while (!probe_has_ended(probe)) {
    if (poll(fds, 2, timeout) < 0 && errno != EINTR) return false;
    if (fds[1].revents != 0) return false;
    drain_signals(signal_fd);
  }
  return true;
}

// Ends the probe's group, the probe, and then round by round every process
// that has come to this subreaper, until none is left (or only ones that
// refuse to go, once the time is up). The probe's wait status.
int end_everything(pid_t probe, int signal_fd) {
  kill(-probe, SIGKILL);
  kill(probe, SIGKILL);
  int status = 0;
  while (waitpid(probe, &status, 0) < 0 && errno == EINTR) {
  }
  const long give_up = monotonic_ms() + kEndingTimeMs;
  while (true) {
    pid_t reaped = 0;
    while ((reaped = waitpid(-1, nullptr, WNOHANG)) > 0) {
    }
    if ((reaped < 0 && errno == ECHILD) || monotonic_ms() >= give_up) break;
    kill_children();
    pollfd fd = {signal_fd, POLLIN, 0};
    poll(&fd, 1, 20);
    drain_signals(signal_fd);
  }
  return status;
}

[[noreturn]] void keep_probe(const char* program, char* const argv[], const SpawnSetup& setup,
                             const KeeperDescriptors& fds) {
  // Ending signals (a terminal's Ctrl+C reaches our whole group) must not
  // end the keeper before its work is done; the caller's end is what counts.
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &default_action, nullptr);
  close_all_but(fds);
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  sigset_t child_signal;
  sigemptyset(&child_signal);
  sigaddset(&child_signal, SIGCHLD);
  const int signal_fd = signalfd(-1, &child_signal, SFD_CLOEXEC | SFD_NONBLOCK);

  pid_t probe = 0;
  // glibc's posix_spawnp reports the exec error itself and never falls back to /bin/sh.
  KeeperNote note{posix_spawnp(&probe, program, &setup.actions, &setup.attributes, argv, environ),
                  0};
  close(fds.out);
  close(fds.err);
  bool ended = true;
  if (note.spawn_error == 0) {
    ended = wait_for_probe(probe, signal_fd, fds.control);
    note.wait_status = end_everything(probe, signal_fd);
  }
  if (ended) {
    while (write(fds.note, &note, sizeof note) < 0 && errno == EINTR) {
    }
  }
  _exit(0);
}

}  // namespace

ProgramRun run_program(const std::string& program, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  Pipe out_pipe;
  Pipe err_pipe;
  Pipe note_pipe;
  Pipe control_pipe;
  if (!out_pipe.ok() || !err_pipe.ok() || !note_pipe.ok() || !control_pipe.ok()) {
    return ProgramStartFailure{errno};
  }

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out_pipe.write_end(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err_pipe.write_end(), STDERR_FILENO);
  // A group of its own, so that most of what it starts can be ended at once.
  short flags = 0;
  posix_spawnattr_getflags(&setup.attributes, &flags);
  posix_spawnattr_setflags(&setup.attributes, static_cast<short>(flags | POSIX_SPAWN_SETPGROUP));
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};

  const KeeperDescriptors fds{out_pipe.write_end(), err_pipe.write_end(), note_pipe.write_end(),
                              control_pipe.read_end()};
  const pid_t keeper = fork();
  if (keeper == 0) keep_probe(program.c_str(), argv, setup, fds);
  if (keeper < 0) return ProgramStartFailure{errno};
  out_pipe.close_write();
  err_pipe.close_write();
  note_pipe.close_write();
  control_pipe.close_read();

  ProgramOutput output;
  std::string note_bytes;
  const PipeReader readers[] = {{out_pipe.read_end(), &output.out, kKeptOutputBytes},
                                {err_pipe.read_end(), &output.err, kKeptOutputBytes},
                                {note_pipe.read_end(), &note_bytes, sizeof(KeeperNote)}};
  // The note pipe ends when the keeper does: the probe has exited and
  // nothing it started is left.
  const bool in_time = drain_pipes(readers, deadline, 2);
  if (in_time) {
    // What the probe wrote is in the pipes already; what it left may hold
    // them open (a process the keeper could not end), so not for long.
    drain_pipes(std::span(readers, 2), std::min(deadline, Clock::now() + kDrainGrace));
  }
  // A keeper still waiting for the probe ends everything when this ends.
  control_pipe.close_write();
  const std::optional<int> keeper_status = wait_for_child(keeper);
  if (!in_time) return ProgramTimedOut{};
  if (!keeper_status) return ProgramStartFailure{errno};
  if (note_bytes.size() != sizeof(KeeperNote)) return ProgramStartFailure{ECHILD};
  KeeperNote note{};
  std::memcpy(&note, note_bytes.data(), sizeof note);
  if (note.spawn_error != 0) return ProgramStartFailure{note.spawn_error};
  output.wait_status = note.wait_status;
  return output;
}

}  // namespace bq
