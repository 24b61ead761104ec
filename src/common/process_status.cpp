/*
 * Puts wait statuses and errno values into words for messages. The two status functions take the
 * raw value from waitpid, not an exit code, and test for a normal exit before a signal; one gives
 * a labelled form with signal names, the other a phrase to place in a sentence.
 */
#include "common/process_status.hpp"

#include <sys/wait.h>

#include <csignal>
#include <cstring>

namespace bq {
namespace {

// The standard signals of Linux; real-time signals have no name here.
const char* signal_name(int signal) {
  // Some signals have two names for one number, such as SIGABRT and SIGIOT; a second label for the
  // same number would not compile.
  switch (signal) {
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGILL:
      return "SIGILL";
    case SIGTRAP:
      return "SIGTRAP";
    case SIGABRT:
      return "SIGABRT";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGKILL:
      return "SIGKILL";
    case SIGUSR1:
      return "SIGUSR1";
    case SIGSEGV:
      return "SIGSEGV";
    case SIGUSR2:
      return "SIGUSR2";
    case SIGPIPE:
      return "SIGPIPE";
    case SIGALRM:
      return "SIGALRM";
    case SIGTERM:
      return "SIGTERM";
    case SIGSTKFLT:
      return "SIGSTKFLT";
    case SIGCHLD:
      return "SIGCHLD";
    case SIGCONT:
      return "SIGCONT";
    case SIGSTOP:
      return "SIGSTOP";
    case SIGTSTP:
      return "SIGTSTP";
    case SIGTTIN:
      return "SIGTTIN";
    case SIGTTOU:
      return "SIGTTOU";
    case SIGURG:
      return "SIGURG";
    case SIGXCPU:
      return "SIGXCPU";
    case SIGXFSZ:
      return "SIGXFSZ";
    case SIGVTALRM:
      return "SIGVTALRM";
    case SIGPROF:
      return "SIGPROF";
    case SIGWINCH:
      return "SIGWINCH";
    case SIGIO:
      return "SIGIO";
    case SIGPWR:
      return "SIGPWR";
    case SIGSYS:
      return "SIGSYS";
    default:
      // The caller then leaves the name out and prints the number alone.
      return nullptr;
  }
}

}  // namespace

// On Linux a raw status of 256 gives "exit status: 1", and 139 gives "signal: 11 (SIGSEGV) (core
// dumped)": the low seven bits hold the signal and 128 marks the dump.
std::string exit_status_text(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    const int signal = WTERMSIG(wait_status);
    std::string text = "signal: " + std::to_string(signal);
    if (const char* name = signal_name(signal)) text += std::string(" (") + name + ")";
    if (WCOREDUMP(wait_status)) text += " (core dumped)";
    return text;
  }
  // waitpid without WUNTRACED reports only ended children; keep the raw value otherwise.
  return "unrecognised wait status: " + std::to_string(wait_status);
}

// The same statuses read "exited with status 1" and "killed by signal 11" here, without signal
// name or core dump.
std::string exit_status_phrase(int wait_status) {
  if (WIFEXITED(wait_status))
    return "exited with status " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) return "killed by signal " + std::to_string(WTERMSIG(wait_status));
  return "ended abnormally";
}

std::string os_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* message = strerror_r(error_number, buffer, sizeof buffer);
  // Copied into a string before `buffer` goes out of scope, since the message may lie in it. Error
  // 2 gives "No such file or directory (os error 2)" in an English locale.
  return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace bq
