#pragma once

#include <chrono>
#include <string>
#include <variant>

namespace bq {

// A child that ran to its end: how it ended and everything it wrote.
struct ProgramOutput {
  int wait_status = 0;  // as waitpid reports it
  std::string out;
  std::string err;
};

// A child that could not be started (or waited for): the error number.
struct ProgramStartFailure {
  int error_number = 0;
};

// A child that had not ended, or whose output was still open, when its time
// limit passed: its whole process group was killed and its output dropped.
struct ProgramTimedOut {};

using ProgramRun = std::variant<ProgramOutput, ProgramStartFailure, ProgramTimedOut>;

// Runs `program` without arguments and waits for it, at most `limit`.
// A name without a slash is searched for in PATH; one with a slash is used
// as it is. Standard input reads from /dev/null; standard output and
// standard error are read side by side until both end, so a child that
// fills both pipes cannot stall. Environment and working directory are
// inherited. Exec failures (missing, not executable, refused) come back as
// ProgramStartFailure with the exec error number.
//
// The child leads a process group of its own, and nothing of it outlives
// the run: the group is killed when the limit passes, after the child has
// ended (whatever it left running in the background), and when this process
// is ended by SIGTERM, SIGINT, SIGHUP or SIGQUIT while the child runs.
ProgramRun run_program(const std::string& program, std::chrono::milliseconds limit);

}  // namespace bq
