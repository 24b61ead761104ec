#pragma once

#include <string>

namespace bq {

// How a finished child ended, as a log line shows it: "exit status: 3",
// "signal: 9 (SIGKILL)", "signal: 6 (SIGABRT) (core dumped)". `wait_status`
// is the status that waitpid reported.
std::string exit_status_text(int wait_status);

// The system's description of an error number, as a log line shows it:
// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

}  // namespace bq
