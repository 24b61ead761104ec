/*
 * Runs an external program under a time limit and turns its captured output into one trimmed,
 * valid UTF-8 string. Both probes first deal with a timeout and a failed start, each with a line
 * on standard error and a substitute answer, and after that read the ProgramOutput alternative.
 * The computer probe falls back from standard output to standard error, while the user probe looks
 * at standard output alone.
 */
#include "report/identity_probes.hpp"

#include <variant>

#include "common/output.hpp"
#include "common/process_status.hpp"
#include "common/utf8.hpp"
#include "report/body_text.hpp"
#include "report/child_process.hpp"

namespace bq {
namespace {

// Whole seconds are written as seconds and other limits in milliseconds: 15000 gives "15 s", 1500
// gives "1500 ms".
void write_timed_out_line(const std::string& program, std::chrono::milliseconds limit) {
  const std::string duration = limit.count() % 1000 == 0
                                   ? std::to_string(limit.count() / 1000) + " s"
                                   : std::to_string(limit.count()) + " ms";
  write_line(Stream::err,
             "[ERROR] " + program + " timed out after " + duration + "; its processes were ended");
}

}  // namespace

std::string probe_text(std::string_view bytes) {
  // Cut at the bound: a character cut in two there is left out, not repaired.
  if (bytes.size() >= kKeptOutputBytes) bytes.remove_suffix(incomplete_tail(bytes, ""));
  // Repair comes before trimming, so the trimming works on valid UTF-8.
  return std::string(trim_unicode_whitespace(repair_utf8(bytes)));
}

std::string get_computer_id_from(const std::string& program, std::chrono::milliseconds limit) {
  const ProgramRun run = run_program(program, limit);
  if (std::holds_alternative<ProgramTimedOut>(run)) {
    write_timed_out_line(program, limit);
    return "";
  }
  if (const auto* failure = std::get_if<ProgramStartFailure>(&run)) {
    write_line(Stream::err,
               "[ERROR] " + program + " not found: " + os_error_text(failure->error_number));
    return "";
  }
  const auto& output = std::get<ProgramOutput>(run);
  std::string out = probe_text(output.out);
  std::string err = probe_text(output.err);
  write_line(Stream::out, "[DEBUG] " + program + " exit=" + exit_status_text(output.wait_status) +
                              " stdout='" + out + "' stderr='" + err + "'");
  // The exit status does not matter: a failing command's message is still an answer.
  if (!out.empty()) return out;
  // Reached when standard output was empty or just white space; the result is empty too when the
  // program wrote nothing to either stream.
  return err;
}

std::string get_graphical_user_from(const std::string& program, std::chrono::milliseconds limit) {
  const ProgramRun run = run_program(program, limit);
  if (std::holds_alternative<ProgramTimedOut>(run)) {
    write_timed_out_line(program, limit);
    return kFallbackGraphicalUser;
  }
  if (const auto* failure = std::get_if<ProgramStartFailure>(&run)) {
    write_line(Stream::err,
               "[ERROR] " + program + " not found: " + os_error_text(failure->error_number));
    return kFallbackGraphicalUser;
  }
  // Neither the exit status nor an empty answer leads to the fallback name: a program that ran and
  // printed nothing gives "".
  return probe_text(std::get<ProgramOutput>(run).out);
}

std::string get_computer_id() { return get_computer_id_from(kComputerIdProgram); }

std::string get_graphical_user() { return get_graphical_user_from(kGraphicalUserProgram); }

}  // namespace bq
