#pragma once

#include <sys/types.h>

#include <string_view>

namespace bq {

// The system calls by which the outbox changes the disk, in one table so
// that a test can make each of them fail as a full or broken disk would.
// The program only ever uses the real calls; a call through the table costs
// a load next to a system call.
struct OutboxCalls {
  bool (*write_all)(int fd, std::string_view bytes);
  int (*fsync)(int fd);
  int (*mkdir)(const char* path, mode_t mode);
  int (*renameat2)(int old_directory, const char* old_path, int new_directory, const char* new_path,
                   unsigned flags);
  int (*link)(const char* old_path, const char* new_path);
};

// The calls in use: the real ones unless a test has put others in place.
const OutboxCalls& outbox_calls();

// Puts `calls` in place for the life of this object, then the previous ones
// again. For tests, while no keeping or round runs on another thread.
class OutboxCallsInPlace {
 public:
  explicit OutboxCallsInPlace(const OutboxCalls& calls);
  ~OutboxCallsInPlace();
  OutboxCallsInPlace(const OutboxCallsInPlace&) = delete;
  OutboxCallsInPlace& operator=(const OutboxCallsInPlace&) = delete;

 private:
  const OutboxCalls* previous_;
};

}  // namespace bq
