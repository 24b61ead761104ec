#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <variant>

namespace bq {

// Of each of a child's output streams, at most this many bytes are kept.
inline constexpr std::size_t kKeptOutputBytes = 64 * 1024;

// A child that ran to its end: how it ended and what it wrote (at most
// kKeptOutputBytes of each stream).
struct ProgramOutput {
  int wait_status = 0;  // as waitpid reports it
  std::string out;
  std::string err;
};

// A child that could not be started (or waited for): the error number.
struct ProgramStartFailure {
  int error_number = 0;
};

// A child that had not ended when its time limit passed: it and everything
// it started were killed and its output dropped.
struct ProgramTimedOut {};

using ProgramRun = std::variant<ProgramOutput, ProgramStartFailure, ProgramTimedOut>;

// Runs `program` without arguments and waits for it, at most `limit`.
// A name without a slash is searched for in PATH; one with a slash is used
// as it is. Standard input reads from /dev/null; standard output and
// standard error are read side by side, so a child that fills both pipes
// cannot stall; beyond kKeptOutputBytes each is read and thrown away.
// Environment and working directory are inherited. Exec failures (missing,
// not executable, refused) come back as ProgramStartFailure with the exec
// error number.
//
// The answer is the child's own: once it has exited, what is already in
// its pipes is read and the run is over, whatever it left running (which
// may hold the pipes open). Nothing it started outlives the run: a keeper
// process between this one and the child is the child subreaper of all it
// starts, also of what leaves its process group or session, and kills every
// one when the child has exited, when the limit passes, and when this
// process ends in any way while the child runs.
ProgramRun run_program(const std::string& program, std::chrono::milliseconds limit);

}  // namespace bq
