#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// Child programs run by the tests.
namespace bq::test {

// Changes to this process's environment for a child: a name mapped to
// nullopt is removed.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

struct ChildResult {
  int wait_status = 0;  // as waitpid reports it
  std::string out;
  std::string err;
  // The peak resident memory of the child (and of its own children that it
  // waited for), in KiB, as wait4 reports it.
  long peak_rss_kib = 0;
  bool exited_with(int code) const;
};

// Where a child's standard error goes.
enum class ErrorStream {
  separate,  // into ChildResult::err
  merged,    // into ChildResult::out, interleaved as the child wrote it
};

// Runs argv[0] (a path: PATH is not searched) with the arguments and this
// process's environment changed by `environment`; stdin is /dev/null.
// Waits for it to end.
ChildResult run_child(const std::vector<std::string>& argv,
                      const EnvironmentChanges& environment = {},
                      ErrorStream error_stream = ErrorStream::separate);

// Starts argv[0] as run_child does, with `out_fd` and `err_fd` as its
// standard output and error, and returns its process id without waiting.
int start_child(const std::vector<std::string>& argv, int out_fd, int err_fd,
                const EnvironmentChanges& environment = {});
// Waits for a started child to end; its wait status, and with `peak_rss_kib`
// its peak resident memory in KiB.
int wait_child(int pid, long* peak_rss_kib = nullptr);

// The path of node when it is in PATH.
std::optional<std::string> find_node();

}  // namespace bq::test
