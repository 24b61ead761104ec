#pragma once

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

using ProgramRun = std::variant<ProgramOutput, ProgramStartFailure>;

// Runs `program` without arguments and waits for it without a time limit.
// A name without a slash is searched for in PATH; one with a slash is used
// as it is. Standard input reads from /dev/null; standard output and
// standard error are read side by side until both end, so a child that
// fills both pipes cannot stall. Environment and working directory are
// inherited. Exec failures (missing, not executable, refused) come back as
// ProgramStartFailure with the exec error number.
ProgramRun run_program(const std::string& program);

}  // namespace bq
