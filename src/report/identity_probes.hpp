#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace bq {

inline constexpr const char* kComputerIdProgram = "/usr/bin/migasfree-cid";
inline constexpr const char* kGraphicalUserProgram = "bq-usuario-grafico";
inline constexpr const char* kFallbackGraphicalUser = "MOCK_USER_ZUMELDA";
// How long each probe may run; past it the probe counts as not started, and
// one "[ERROR] <program> timed out after ..." line on standard error says so.
inline constexpr std::chrono::milliseconds kProbeLimit{15000};

// The computer's identifier from /usr/bin/migasfree-cid. Writes one line:
// "[DEBUG] ... exit=... stdout='...' stderr='...'" on standard output, or
// "[ERROR] ... not found: <reason>" on standard error (then returns "").
std::string get_computer_id();

// The name of the graphical session's user from bq-usuario-grafico, searched
// in PATH; "MOCK_USER_ZUMELDA" when it cannot be started, with one line
// "[ERROR] ... not found: <reason>" on standard error (a report under the
// fallback name would otherwise go out with nothing saying why).
std::string get_graphical_user();

// The same probes with the program and limit given, for tests: a path, or a
// name searched in PATH.
std::string get_computer_id_from(const std::string& program,
                                 std::chrono::milliseconds limit = kProbeLimit);
std::string get_graphical_user_from(const std::string& program,
                                    std::chrono::milliseconds limit = kProbeLimit);

// Captured bytes as a probe answer: UTF-8 repaired, Unicode white space
// trimmed at both ends. Bytes cut at the output bound (kKeptOutputBytes) lose
// the character cut in two at their end.
std::string probe_text(std::string_view bytes);

}  // namespace bq
