#pragma once

#include <string>

namespace bq {

// How a finished child ended, from the status that waitpid reported, in
// the two forms the program writes.

// As a field of a log line: "exit status: 3", "signal: 9 (SIGKILL)",
// "signal: 6 (SIGABRT) (core dumped)".
std::string exit_status_text(int wait_status);

// As the rest of a sentence that starts with the program's name:
// "exited with status 3", "killed by signal 9".
std::string exit_status_phrase(int wait_status);

// The system's description of an error number, as a log line shows it:
// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

}  // namespace bq
